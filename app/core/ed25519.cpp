/*
 * Checks a signature by decoding the key A and the signature's first half R into curve points,
 * hashing R, A and the message into a scalar k, and comparing S·B with R + k·A. Curve holds the
 * field arithmetic and constants, built on first use and only read afterwards; each verification
 * brings its own BN_CTX as scratch space. Numbers are owned by smart pointers, so an exception
 * part-way frees them. Allocation and arithmetic failures travel as exceptions up to the public
 * functions, which answer false.
 */
#include "app/core/ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <new>
#include <optional>

namespace vesk {
namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

// The OpenSSL calls wrapped in this return 0 on failure; throwing here keeps a half-computed
// number out of the formulas.
void check(int ok) {
  if (!ok) throw std::bad_alloc();
}

Bn new_bn() {
  Bn b(BN_new());
  if (!b) throw std::bad_alloc();
  return b;
}

Bn bn_word(BN_ULONG w) {
  Bn b = new_bn();
  check(BN_set_word(b.get(), w));
  return b;
}

Bn bn_copy(const BIGNUM* a) {
  Bn b(BN_dup(a));
  if (!b) throw std::bad_alloc();
  return b;
}

// Ed25519 stores numbers with the lowest byte first: the bytes 01 02 read as 513.
Bn bn_le(const std::uint8_t* bytes, int len) {
  Bn b(BN_lebin2bn(bytes, len, nullptr));
  if (!b) throw std::bad_alloc();
  return b;
}

// Points in extended homogeneous coordinates (X, Y, Z, T): x = X/Z, y = Y/Z, xy = T/Z.
// Single capitals here and in the formulas below are the standard's (RFC 8032).
struct Point {
  Bn X, Y, Z, T;
};

// Arithmetic modulo p = 2^255 - 19 and the curve constants, built once.
class Curve {
 public:
  // A static local is built by one thread while others wait; if the constructor throws, the next
  // call tries again.
  static const Curve& get() {
    static const Curve curve;
    return curve;
  }

  const BIGNUM* p() const { return p_.get(); }
  const BIGNUM* order() const { return order_.get(); }
  const Point& base_point() const { return base_point_; }

  Bn mul(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) const {
    Bn r = new_bn();
    check(BN_mod_mul(r.get(), a, b, p(), ctx));
    return r;
  }
  Bn add(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) const {
    Bn r = new_bn();
    check(BN_mod_add(r.get(), a, b, p(), ctx));
    return r;
  }
  Bn sub(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) const {
    Bn r = new_bn();
    check(BN_mod_sub(r.get(), a, b, p(), ctx));
    return r;
  }
  Bn pow(const BIGNUM* a, const BIGNUM* e, BN_CTX* ctx) const {
    Bn r = new_bn();
    check(BN_mod_exp(r.get(), a, e, p(), ctx));
    return r;
  }
  // By Fermat's little theorem a^(p-2) is 1/a for a nonzero modulo p. Zero gives zero and not an
  // error, so callers must not rely on it to detect a zero divisor.
  Bn inverse(const BIGNUM* a, BN_CTX* ctx) const { return pow(a, p_minus_2_.get(), ctx); }

  // The x coordinate for y and the sign bit (lowest bit of x), or nothing
  // when y is not canonical or not the y of a curve point.
  std::optional<Bn> recover_x(const BIGNUM* y, bool sign, BN_CTX* ctx) const {
    if (BN_cmp(y, p()) >= 0) return std::nullopt;
    Bn yy = mul(y, y, ctx);
    Bn one = bn_word(1);
    Bn num = sub(yy.get(), one.get(), ctx);
    Bn den = add(mul(d_.get(), yy.get(), ctx).get(), one.get(), ctx);
    // The curve equation -x² + y² = 1 + d·x²·y² solved for x² gives (y² - 1) / (d·y² + 1). The
    // divisor is never zero, because -1/d has no square root modulo p.
    Bn x2 = mul(num.get(), inverse(den.get(), ctx).get(), ctx);
    // With x = 0 (y = 1, for example) there is no odd counterpart to choose, so a set sign bit
    // would be a second encoding of the same point.
    if (BN_is_zero(x2.get())) {
      if (sign) return std::nullopt;
      return new_bn();
    }
    Bn x = pow(x2.get(), p_plus_3_over_8_.get(), ctx);
    // Since p leaves 5 when divided by 8, the power squares to x2 or to -x2 whenever x2 has a
    // root. In the second case multiplying by sqrt(-1) flips the sign of the square; if the next
    // test still fails, x2 has no root and y belongs to no point.
    if (!BN_is_zero(sub(mul(x.get(), x.get(), ctx).get(), x2.get(), ctx).get())) x = mul(x.get(), sqrt_m1_.get(), ctx);
    if (!BN_is_zero(sub(mul(x.get(), x.get(), ctx).get(), x2.get(), ctx).get())) return std::nullopt;
    // The roots are x and p - x, and as p is odd exactly one of them is odd. The sign bit
    // therefore picks one without ambiguity.
    if (static_cast<bool>(BN_is_odd(x.get())) != sign) {
      Bn neg = new_bn();
      check(BN_sub(neg.get(), p(), x.get()));
      x = std::move(neg);
    }
    return x;
  }

  // The unified addition (also used for doubling).
  Point add_points(const Point& P, const Point& Q, BN_CTX* ctx) const {
    Bn A = mul(sub(P.Y.get(), P.X.get(), ctx).get(), sub(Q.Y.get(), Q.X.get(), ctx).get(), ctx);
    Bn B = mul(add(P.Y.get(), P.X.get(), ctx).get(), add(Q.Y.get(), Q.X.get(), ctx).get(), ctx);
    Bn C = mul(mul(two_.get(), mul(P.T.get(), Q.T.get(), ctx).get(), ctx).get(), d_.get(), ctx);
    Bn D = mul(two_.get(), mul(P.Z.get(), Q.Z.get(), ctx).get(), ctx);
    Bn E = sub(B.get(), A.get(), ctx);
    Bn F = sub(D.get(), C.get(), ctx);
    Bn G = add(D.get(), C.get(), ctx);
    Bn H = add(B.get(), A.get(), ctx);
    return {mul(E.get(), F.get(), ctx), mul(G.get(), H.get(), ctx), mul(F.get(), G.get(), ctx),
            mul(E.get(), H.get(), ctx)};
  }

  // s·P by right-to-left double-and-add.
  Point multiply(const BIGNUM* s, const Point& P, BN_CTX* ctx) const {
    // The neutral point: x = 0/1, y = 1/1.
    Point Q{new_bn(), bn_word(1), bn_word(1), new_bn()};
    Point R{bn_copy(P.X.get()), bn_copy(P.Y.get()), bn_copy(P.Z.get()), bn_copy(P.T.get())};
    int bits = BN_num_bits(s);
    for (int i = 0; i < bits; ++i) {
      if (BN_is_bit_set(s, i)) Q = add_points(Q, R, ctx);
      R = add_points(R, R, ctx);
    }
    return Q;
  }

  // The point of a 32-byte encoding, or nothing.
  std::optional<Point> decompress(std::span<const std::uint8_t> b, BN_CTX* ctx) const {
    if (b.size() != 32) return std::nullopt;
    Bn y = bn_le(b.data(), 32);
    bool sign = BN_is_bit_set(y.get(), 255);
    // Bit 255 carries the sign of x and is no part of y; left in place, it would make y larger
    // than p and the point would be refused.
    if (sign) check(BN_clear_bit(y.get(), 255));
    std::optional<Bn> x = recover_x(y.get(), sign, ctx);
    if (!x) return std::nullopt;
    Bn t = mul(x->get(), y.get(), ctx);
    return Point{std::move(*x), std::move(y), bn_word(1), std::move(t)};
  }

 private:
  // The order matters: p_ comes before any field operation, p_minus_2_ before the first inverse,
  // and d_, sqrt_m1_ and p_plus_3_over_8_ before recover_x derives the base point.
  Curve() {
    Ctx ctx(BN_CTX_new());
    if (!ctx) throw std::bad_alloc();
    BIGNUM* raw = nullptr;
    // p = 2^255 - 19
    p_ = new_bn();
    check(BN_set_bit(p_.get(), 255));
    check(BN_sub_word(p_.get(), 19));
    p_minus_2_ = bn_copy(p_.get());
    check(BN_sub_word(p_minus_2_.get(), 2));
    p_plus_3_over_8_ = bn_copy(p_.get());
    check(BN_add_word(p_plus_3_over_8_.get(), 3));
    // The division is exact: p + 3 = 2^255 - 16, so the result is 2^252 - 2.
    check(BN_rshift(p_plus_3_over_8_.get(), p_plus_3_over_8_.get(), 3));
    two_ = bn_word(2);
    // d = -121665 / 121666
    Bn minus_121665 = new_bn();
    check(BN_sub(minus_121665.get(), p_.get(), bn_word(121665).get()));
    d_ = mul(minus_121665.get(), inverse(bn_word(121666).get(), ctx.get()).get(), ctx.get());
    // sqrt(-1) = 2^((p-1)/4)
    Bn quarter = bn_copy(p_.get());
    check(BN_sub_word(quarter.get(), 1));
    check(BN_rshift(quarter.get(), quarter.get(), 2));
    // 2 has no square root modulo p, so 2^((p-1)/2) is -1 and half that exponent gives a root of
    // -1.
    sqrt_m1_ = pow(two_.get(), quarter.get(), ctx.get());
    // The group order L = 2^252 + 27742317777372353535851937790883648493
    check(BN_dec2bn(&raw, "27742317777372353535851937790883648493"));
    // BN_dec2bn allocated the number because raw was null; order_ owns it from here.
    order_.reset(raw);
    Bn two_252 = new_bn();
    check(BN_set_bit(two_252.get(), 252));
    check(BN_add(order_.get(), order_.get(), two_252.get()));
    // The base point B: y = 4/5, x from y with sign 0
    Bn by = mul(bn_word(4).get(), inverse(bn_word(5).get(), ctx.get()).get(), ctx.get());
    std::optional<Bn> bx = recover_x(by.get(), false, ctx.get());
    if (!bx) throw std::bad_alloc();
    Bn bt = mul(bx->get(), by.get(), ctx.get());
    base_point_ = Point{std::move(*bx), std::move(by), bn_word(1), std::move(bt)};
  }

  Bn p_, p_minus_2_, p_plus_3_over_8_, two_, d_, sqrt_m1_, order_;
  Point base_point_;
};

// The order R, A, message is fixed by the signature scheme; another order gives another k, and
// valid signatures would fail.
bool sha512_k(std::span<const std::uint8_t> r, std::span<const std::uint8_t> a, std::span<const std::uint8_t> m,
              std::uint8_t (&digest)[64]) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned len = 0;
  return md && EVP_DigestInit_ex(md.get(), EVP_sha512(), nullptr) == 1 &&
         EVP_DigestUpdate(md.get(), r.data(), r.size()) == 1 && EVP_DigestUpdate(md.get(), a.data(), a.size()) == 1 &&
         EVP_DigestUpdate(md.get(), m.data(), m.size()) == 1 && EVP_DigestFinal_ex(md.get(), digest, &len) == 1 &&
         len == 64;
}

bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  if (signature.size() != 64) return false;
  const Curve& curve = Curve::get();
  Ctx ctx(BN_CTX_new());
  if (!ctx) return false;
  std::span<const std::uint8_t> r_bytes = signature.first(32);
  // Both points are decoded before either result is looked at.
  std::optional<Point> A = curve.decompress(public_key, ctx.get());
  std::optional<Point> R = curve.decompress(r_bytes, ctx.get());
  if (!A || !R) return false;
  Bn S = bn_le(signature.data() + 32, 32);
  // S and S + L give the same multiple of B, so without this bound one signature could be
  // rewritten into a second accepted one.
  if (BN_cmp(S.get(), curve.order()) >= 0) return false;

  std::uint8_t digest[64];
  if (!sha512_k(r_bytes, public_key, message, digest)) return false;
  Bn h = bn_le(digest, 64);
  Bn k = new_bn();
  // Reducing the 512-bit hash below L leaves multiply at most 253 bits to walk.
  check(BN_nnmod(k.get(), h.get(), curve.order(), ctx.get()));

  Point left = curve.multiply(S.get(), curve.base_point(), ctx.get());
  Point right = curve.add_points(*R, curve.multiply(k.get(), *A, ctx.get()), ctx.get());
  // Compares l/left.Z with r/right.Z by cross-multiplying, which saves two inversions: 6/2 and 9/3
  // agree because 6·3 = 9·2.
  auto cross_equal = [&](const BIGNUM* l, const BIGNUM* r) {
    Bn diff =
        curve.sub(curve.mul(l, right.Z.get(), ctx.get()).get(), curve.mul(r, left.Z.get(), ctx.get()).get(), ctx.get());
    return BN_is_zero(diff.get());
  };
  return cross_equal(left.X.get(), right.X.get()) && cross_equal(left.Y.get(), right.Y.get());
}

}  // namespace

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) noexcept {
  try {
    return verify(public_key, message, signature);
  } catch (...) {
    // Running out of memory also ends here, so false does not prove that the signature is wrong.
    return false;
  }
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) noexcept {
  auto bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  return ed25519_verify(bytes(public_key), bytes(message), bytes(signature));
}

}  // namespace vesk
