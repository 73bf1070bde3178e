/*
 * Makes a throwaway Ed25519 key pair with OpenSSL and signs with its private half. A signed
 * document holds the payload beside the Base64 signature of its canonical JSON, so whoever checks
 * it must rebuild that same canonical text first.
 */
#include "tests/support/test_signing.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "app/core/base64.h"
#include "app/core/json_forms.h"

namespace vesk::test {

TestSigningKey::TestSigningKey() : key_(nullptr) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                  EVP_PKEY_CTX_free);
  // Keygen stores the new key in key_, which the object then owns until its destructor frees it.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key_) != 1)
    throw std::runtime_error("cannot make an Ed25519 key");
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(key_); }

std::string TestSigningKey::public_key_b64() const {
  unsigned char pub[32];
  size_t len = sizeof pub;
  EVP_PKEY_get_raw_public_key(key_, pub, &len);
  return encode_base64(std::string_view(reinterpret_cast<const char*>(pub), len));
}

std::string TestSigningKey::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  // The digest argument is null because Ed25519 hashes the message itself, and it has to be given
  // the whole message in one call.
  if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_) != 1 ||
      EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("cannot sign");
  return sig;
}

Json TestSigningKey::signed_document(const Json& payload) const {
  Json doc = Json::object();
  doc["payload"] = payload;
  doc["signature"] = encode_base64(sign(to_canonical_json(payload)));
  return doc;
}

}  // namespace vesk::test
