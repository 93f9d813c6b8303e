/*
 * Wraps the system's randomness and libsodium's Ed25519, SHA-256 and memory helpers. Failures that
 * leave no usable result end the process through `stop`, while `verify` and `equal_constant_time`
 * answer false for input that does not match.
 */
#include "zelmor-mesh/crypto.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zelmor_mesh::crypto {

namespace {

// libsodium picks its fastest implementations once; every entry point below
// passes here first.
void ready() {
  // A local static is set up once even when threads race here. `sodium_init` returns 1 if it had
  // already run, so only a negative result is a failure.
  static const bool initialised = sodium_init() >= 0;
  if (!initialised) stop("the system's randomness");
}

}  // namespace

void stop(std::string_view message) {
  // The explicit length is needed because a string view need not end in a zero byte.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// getrandom(2) is the system's source itself, and unlike libsodium's
// randombytes_buf it reports a failure instead of aborting without a word.
void random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // May deliver fewer bytes than asked for or be interrupted by a signal, hence the loop.
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      stop("the system's randomness");
    }
    filled += static_cast<std::size_t>(n);
  }
}

void seed_keypair(const Seed& seed, PublicKey& public_key, SecretKey& secret_key) {
  ready();
  // libsodium gets bare pointers without lengths, so its sizes must match the ones expected here.
  static_assert(crypto_sign_SEEDBYTES == 32 && crypto_sign_PUBLICKEYBYTES == 32 &&
                crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_BYTES == 64);
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
}

Signature sign(const SecretKey& secret_key, Bytes message) {
  ready();
  Signature out{};
  if (crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), secret_key.data()) != 0)
    stop("signature operation failed");
  return out;
}

bool is_valid_point(const PublicKey& key) {
  ready();
  return crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

bool verify(const PublicKey& key, Bytes message, Bytes signature) {
  ready();
  // The length is checked first because the call below reads 64 signature bytes whatever the span
  // holds.
  if (signature.size() != crypto_sign_BYTES || !is_valid_point(key)) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

Digest sha256(std::span<const Bytes> parts) {
  ready();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // Parts are joined without separators: "ab", "c" hashes like "a", "bc".
  for (const Bytes part : parts) crypto_hash_sha256_update(&state, part.data(), part.size());
  Digest out{};
  crypto_hash_sha256_final(&state, out.data());
  return out;
}

bool equal_constant_time(Bytes a, Bytes b) {
  // Only the contents are compared in constant time; a difference in length returns at once.
  if (a.size() != b.size()) return false;
  ready();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> bytes) {
  // Unlike a plain `memset`, this is not optimised away when the bytes are not read again.
  sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace zelmor_mesh::crypto
