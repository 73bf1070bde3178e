#include "app/core/ed25519.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <string>

namespace vesk {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string random_bytes(size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
  return s;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPtr key_from_seed(const std::string& seed) {
  return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(seed.data()), seed.size()),
                 EVP_PKEY_free);
}

std::string public_of(EVP_PKEY* key) {
  std::string pub(32, '\0');
  size_t len = pub.size();
  EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &len);
  return pub;
}

// OpenSSL's own Ed25519, the oracle the verifier is checked against.
std::string openssl_sign(EVP_PKEY* key, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key);
  std::string sig(64, '\0');
  size_t len = sig.size();
  EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return sig;
}

bool openssl_verify(const std::string& pub, const std::string& message, const std::string& sig) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub.data()),
                                          pub.size()),
              EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get());
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

struct Rfc8032Vector {
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Rfc8032Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f059"
     "5bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4"
     "302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e971"
     "6ed28dc027beceea1ec40a"},
};

// The group order L, little-endian.
std::string order_le() { return unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"); }

// a + b for 32-byte little-endian numbers (no overflow in the cases used).
std::string add_le(const std::string& a, const std::string& b) {
  std::string out(32, '\0');
  int carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    int v = static_cast<unsigned char>(a[i]) + static_cast<unsigned char>(b[i]) + carry;
    out[i] = static_cast<char>(v & 0xFF);
    carry = v >> 8;
  }
  return out;
}

TEST(Ed25519, Rfc8032VectorsVerifyAndMatchOpenSslSigning) {
  for (const auto& v : kVectors) {
    std::string pub = unhex(v.public_key), msg = unhex(v.message), sig = unhex(v.signature);
    PkeyPtr key = key_from_seed(unhex(v.secret));
    ASSERT_TRUE(key);
    EXPECT_EQ(public_of(key.get()), pub);
    EXPECT_EQ(openssl_sign(key.get(), msg), sig);
    EXPECT_TRUE(ed25519_verify(pub, msg, sig)) << v.public_key;
  }
}

TEST(Ed25519, AnyFlippedBitOfMessageRSOrKeyIsRefused) {
  const auto& v = kVectors[2];
  std::string pub = unhex(v.public_key), msg = unhex(v.message), sig = unhex(v.signature);
  for (size_t bit = 0; bit < msg.size() * 8; ++bit) {
    std::string m = msg;
    m[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    EXPECT_FALSE(ed25519_verify(pub, m, sig)) << "message bit " << bit;
  }
  for (size_t bit = 0; bit < 512; bit += 7) {
    std::string s = sig;
    s[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    EXPECT_FALSE(ed25519_verify(pub, msg, s)) << "signature bit " << bit;
  }
  for (size_t bit = 0; bit < 256; bit += 5) {
    std::string k = pub;
    k[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    EXPECT_FALSE(ed25519_verify(k, msg, sig)) << "key bit " << bit;
  }
}

TEST(Ed25519, MalleableSPlusLIsRefused) {
  const auto& v = kVectors[0];
  std::string pub = unhex(v.public_key), sig = unhex(v.signature);
  std::string s_plus_l = sig.substr(0, 32) + add_le(sig.substr(32), order_le());
  EXPECT_FALSE(ed25519_verify(pub, "", s_plus_l));
  EXPECT_FALSE(openssl_verify(pub, "", s_plus_l));
}

TEST(Ed25519, WrongLengthsGiveFalse) {
  const auto& v = kVectors[1];
  std::string pub = unhex(v.public_key), msg = unhex(v.message), sig = unhex(v.signature);
  EXPECT_FALSE(ed25519_verify(pub, msg, sig.substr(0, 63)));
  EXPECT_FALSE(ed25519_verify(pub, msg, sig + "x"));
  EXPECT_FALSE(ed25519_verify(pub, msg, ""));
  EXPECT_FALSE(ed25519_verify(pub.substr(0, 31), msg, sig));
  EXPECT_FALSE(ed25519_verify(pub + "x", msg, sig));
  // The neutral key takes R = B, S = 1 for any message (see below): one byte
  // more or less in the key refuses it all the same, whatever the hash.
  std::string neutral = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  std::string base_and_one = unhex("5866666666666666666666666666666666666666666666666666666666666666") + neutral;
  EXPECT_TRUE(ed25519_verify(neutral, msg, base_and_one));
  EXPECT_FALSE(ed25519_verify(neutral + std::string(1, '\0'), msg, base_and_one));
  EXPECT_FALSE(ed25519_verify(neutral + "x", msg, base_and_one));
  // Each part is read within its own bytes: a signature and a key that are
  // the front of longer buffers verify as they are.
  std::string sig_buffer = sig + "\x7f", pub_buffer = pub + "\x7f";
  auto front = [](const std::string& buffer, size_t size) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data()), size);
  };
  EXPECT_TRUE(ed25519_verify(front(pub_buffer, 32), front(msg, msg.size()), front(sig_buffer, 64)));
}

// Encodings around the neutral element (0, 1): with A = neutral, R = B and
// S = 1 the equation holds (S·B = B = R + k·0).
TEST(Ed25519, CanonicalEncodingRules) {
  std::string neutral = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  std::string neutral_signed = neutral;
  neutral_signed[31] = static_cast<char>(0x80);
  // The base point's encoding: y = 4/5.
  std::string base = unhex("5866666666666666666666666666666666666666666666666666666666666666");
  std::string one = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  // y = p and y = p + 1: non-canonical encodings of 0 and 1.
  std::string y_p = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  std::string y_p1 = unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // y = 2 is not the y of a curve point.
  std::string y_2 = unhex("0200000000000000000000000000000000000000000000000000000000000000");

  struct Case {
    const char* what;
    std::string key, sig;
    bool ok;
  };
  const Case cases[] = {
      {"neutral key, R = B, S = 1", neutral, base + one, true},
      {"neutral key with the sign bit", neutral_signed, base + one, false},
      {"key with y = p + 1", y_p1, base + one, false},
      {"key with y = p", y_p, base + one, false},
      {"R with y = p + 1", neutral, y_p1 + one, false},
      {"key not on the curve", y_2, base + one, false},
      {"R not on the curve", neutral, y_2 + one, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ed25519_verify(c.key, "any message", c.sig), c.ok) << c.what;
  // Where OpenSSL differs: it takes the non-canonical keys.
  EXPECT_TRUE(openssl_verify(neutral_signed, "any message", base + one));
}

// k = SHA-512(R || A || M) mod L, the factor of the key in the check.
int key_factor_mod_4(const std::string& r, const std::string& key, const std::string& message) {
  std::string all = r + key + message;
  unsigned char digest[64];
  SHA512(reinterpret_cast<const unsigned char*>(all.data()), all.size(), digest);
  std::string order = order_le();
  using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
  BnPtr h(BN_lebin2bn(digest, 64, nullptr), BN_free);
  BnPtr l(BN_lebin2bn(reinterpret_cast<const unsigned char*>(order.data()), 32, nullptr), BN_free);
  BnPtr k(BN_new(), BN_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  BN_mod(k.get(), h.get(), l.get(), ctx.get());
  return static_cast<int>(BN_mod_word(k.get(), 4));
}

// Signatures whose equation holds, or holds in part, that only one rule of
// the verifier refuses: each case fails through that rule alone.
TEST(Ed25519, EachRuleAloneRefusesAnAlmostValidSignature) {
  std::string neutral = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  std::string base = unhex("5866666666666666666666666666666666666666666666666666666666666666");
  std::string one = neutral;
  // S = L with R = neutral and A = neutral: L·B = neutral = R + k·A, so only
  // the range of S refuses it.
  std::string zero(32, '\0');
  EXPECT_TRUE(ed25519_verify(neutral, "any message", neutral + zero)) << "S = 0";
  EXPECT_FALSE(ed25519_verify(neutral, "any message", neutral + order_le())) << "S = L";

  // y = p encodes y = 0, a point of order 4: with a message whose k is a
  // multiple of 4, k·A is neutral and S = 1, R = B satisfy the equation.
  std::string y_p = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  auto message_with_k_of_order_4 = [&](const std::string& key) {
    for (int i = 0; i < 200; ++i) {
      std::string m = "message " + std::to_string(i);
      if (key_factor_mod_4(base, key, m) == 0) return m;
    }
    return std::string();
  };
  std::string message = message_with_k_of_order_4(y_p);
  ASSERT_FALSE(message.empty());
  EXPECT_FALSE(ed25519_verify(y_p, message, base + one)) << "key with y = p";
  // The same point written canonically (y = 0) passes.
  std::string canonical_message = message_with_k_of_order_4(zero);
  ASSERT_FALSE(canonical_message.empty());
  EXPECT_TRUE(ed25519_verify(zero, canonical_message, base + one)) << "key with y = 0";

  // R = (x_B, -y_B) shares its X with B = 1·B but not its Y: with A neutral
  // only the comparison of Y refuses it. -y_B = p - y_B.
  std::string minus_y_b = unhex("9599999999999999999999999999999999999999999999999999999999999919");
  EXPECT_FALSE(ed25519_verify(neutral, "any message", minus_y_b + one)) << "R with B's X and -Y";
}

TEST(Ed25519, AgreesWithOpenSslOnRandomKeysAndMessages) {
  for (int round = 0; round < 24; ++round) {
    PkeyPtr key = key_from_seed(random_bytes(32));
    ASSERT_TRUE(key);
    std::string pub = public_of(key.get());
    std::string msg = random_bytes(static_cast<size_t>(round * 13));
    std::string sig = openssl_sign(key.get(), msg);
    EXPECT_TRUE(ed25519_verify(pub, msg, sig)) << "round " << round;
    // One flipped bit anywhere: both refuse.
    unsigned char pick[2];
    RAND_bytes(pick, 2);
    std::string all = pub + sig + msg;
    size_t bit = (pick[0] << 8 | pick[1]) % (all.size() * 8);
    all[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    std::string p2 = all.substr(0, 32), s2 = all.substr(32, 64), m2 = all.substr(96);
    EXPECT_EQ(ed25519_verify(p2, m2, s2), openssl_verify(p2, m2, s2)) << "round " << round << " bit " << bit;
    EXPECT_FALSE(ed25519_verify(p2, m2, s2));
  }
}

}  // namespace
}  // namespace vesk
