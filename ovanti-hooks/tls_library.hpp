// OpenSSL, loaded when the first delivery over TLS needs it rather than with
// the program: a hub that sends no webhook to an https receiver never maps
// it (libssl and libcrypto held about 1.7 MB of a hub's memory, most of it
// their relocations and symbol tables, for calls an idle hub never makes).
#pragma once

#include <expected>
#include <string>

namespace ovanti_hooks::tls_library {

// Loads libssl and libcrypto and finds every function the TLS stream calls,
// once; later calls answer at once. Until it has succeeded, no OpenSSL
// function may be called.
std::expected<void, std::string> load();

}  // namespace ovanti_hooks::tls_library
