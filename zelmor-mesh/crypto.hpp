// The few cryptographic operations of the mesh, over libsodium: Ed25519 key
// pairs from a seed, detached signatures and their checks, the point check,
// SHA-256, constant-time comparison, and the system's random source.
// Nothing here fails on a working system; the two failures that can only
// come from a broken one stop the hub (`stop`).
//
// `crypto` is the one small header over libsodium (seed key pairs, detached
// signatures, the point check, SHA-256, constant-time comparison; randomness
// from getrandom, which reports a failure: the hub then stops with "the
// system's randomness").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zelmor_mesh::crypto {

using Bytes = std::span<const std::uint8_t>;
using Seed = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
// The expanded signing key in libsodium's form (seed, then public key).
using SecretKey = std::array<std::uint8_t, 64>;
using Signature = std::array<std::uint8_t, 64>;
using Digest = std::array<std::uint8_t, 32>;

// Stops the hub at once with the message: for failures no caller can mend
// ("the system's randomness", "signature operation failed", "a wait takes
// the lock").
[[noreturn]] void stop(std::string_view message);

// Fills `out` from the system's random source; stops the hub with "the
// system's randomness" when the source cannot deliver. Nothing else stands
// in for it.
void random_bytes(std::span<std::uint8_t> out);

// The key pair of RFC 8032 key generation from a 32-byte seed; every seed is
// valid.
void seed_keypair(const Seed& seed, PublicKey& public_key, SecretKey& secret_key);

// The detached Ed25519 signature of `message`; stops the hub with "signature
// operation failed" should signing fail.
Signature sign(const SecretKey& secret_key, Bytes message);

// Whether `key` is an Ed25519 point fit to check signatures with.
bool is_valid_point(const PublicKey& key);

// Whether `signature` verifies over `message` under `key` (a key that is no
// valid point never verifies).
bool verify(const PublicKey& key, Bytes message, Bytes signature);

// SHA-256 of the parts joined in order.
Digest sha256(std::span<const Bytes> parts);
inline Digest sha256(std::initializer_list<Bytes> parts) {
  return sha256(std::span(parts.begin(), parts.size()));
}

// Whether the two equally long byte strings are equal, comparing every byte
// whatever the first difference (a secret's check must not tell where it
// failed by how long it took).
bool equal_constant_time(Bytes a, Bytes b);

// Overwrites the bytes with zeros in a way the compiler cannot leave out.
void wipe(std::span<std::uint8_t> bytes);

// Views text as bytes.
inline Bytes bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zelmor_mesh::crypto
