#pragma once
// Verification of Ed25519 signatures (pure Ed25519, no context, no
// pre-hashing), written out over big-integer arithmetic so that what is
// accepted is decided here and not by a library's rules:
//   - the signature is 64 bytes and the public key 32 bytes;
//   - A and R must be canonical encodings (y < p; x = 0 never with the sign bit);
//   - S must be below the group order L;
//   - the cofactorless equation S·B = R + k·A, compared projectively;
//   - no order test on A or R.
// Only public data goes through it (signed manifests, their keys).
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk {

// True when `signature` is a valid signature of `message` under `public_key`;
// false for anything else, wrong lengths included. Never throws.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) noexcept;

// Same, over byte strings held in std::string.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) noexcept;

}  // namespace vesk
