#pragma once
// An Ed25519 key pair made at test time (OpenSSL), to sign manifests the way
// the maker's server does: the signature covers the canonical form of the
// payload.
#include <memory>
#include <string>
#include <string_view>

#include "app/core/json.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace vesk::test {

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh random key
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  // The 32-byte public key in standard Base64 (44 characters).
  std::string public_key_b64() const;
  // 64-byte signature of `message`.
  std::string sign(std::string_view message) const;
  // {"payload": payload, "signature": Base64 of the signature of its canonical form}
  Json signed_document(const Json& payload) const;

 private:
  EVP_PKEY* key_;
};

}  // namespace vesk::test
