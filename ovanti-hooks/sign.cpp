/*
 * Computes keyed and plain digests and random ids with libsodium, returned as lower-case hex; each
 * public function calls ready() before it uses the library.
 */
#include "ovanti-hooks/sign.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>

namespace ovanti_hooks {
namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  // One byte more than the digits, for the NUL that sodium_bin2hex writes; it is popped before
  // returning.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

void ready() {
  // A static's initialiser runs once, even when several threads arrive together.
  [[maybe_unused]] static const int once = sodium_init();
}

}  // namespace

std::string signature(std::string_view secret, std::string_view timestamp, std::string_view body) {
  ready();
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(timestamp.data()),
                                timestamp.size());
  // Marks where the timestamp ends: without it, "12" with "3x" and "123" with "x" would sign
  // alike.
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>("."), 1);
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  // Clears key-derived data from the stack.
  sodium_memzero(&state, sizeof state);
  return "sha256=" + hex(mac.data(), mac.size());
}

std::string sha256_hex(std::string_view text) {
  ready();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return hex(digest.data(), digest.size());
}

std::string random_hex16() {
  ready();
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return hex(bytes.data(), bytes.size());
}

}  // namespace ovanti_hooks
