/*
 * Stands in for OpenSSL at link time and forwards to the shared library at run time. One list of
 * functions is expanded three times: into a table of typed pointers, into a definition of each
 * function under its OpenSSL name, and into the lookups that fill the table. `load` opens the
 * library, fills a table of its own and publishes it only when complete; from then on a call to a
 * listed function goes through its pointer. A thread must have seen `load` succeed before it makes
 * such a call. A further function takes one new row in the list.
 */
#include "ovanti-hooks/tls_library.hpp"

#include <dlfcn.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

// The program defines each OpenSSL function that the TLS stream calls, as a
// call through a pointer found in the library once it is loaded. Hidden, so
// that the loaded libraries' own calls to each other never come back here.
#pragma GCC visibility push(hidden)
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

// Every OpenSSL function the program calls: its name, parameters and the
// names passed on. The link fails on one missing here.
#define OVANTI_TLS_FUNCTIONS(X)                                                                  \
  X(BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))                 \
  X(BIO_ctrl_pending, (BIO * b), (b))                                                          \
  X(BIO_free, (BIO * b), (b))                                                                  \
  X(BIO_new_bio_pair, (BIO * *b1, size_t w1, BIO** b2, size_t w2), (b1, w1, b2, w2))           \
  X(BIO_read, (BIO * b, void* data, int n), (b, data, n))                                      \
  X(BIO_write, (BIO * b, const void* data, int n), (b, data, n))                               \
  X(CRYPTO_free, (void* p, const char* file, int line), (p, file, line))                       \
  X(ERR_clear_error, (), ())                                                                   \
  X(ERR_get_error, (), ())                                                                     \
  X(ERR_lib_error_string, (unsigned long e), (e))                                              \
  X(ERR_reason_error_string, (unsigned long e), (e))                                           \
  X(X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* c), (c))                          \
  X(X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* c), (c))                           \
  X(X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* c, int i), (c, i))                     \
  X(X509_check_host, (X509 * x, const char* h, size_t n, unsigned int f, char** p), (x, h, n, f, p)) \
  X(X509_check_ip_asc, (X509 * x, const char* ip, unsigned int f), (x, ip, f))                 \
  X(SSL_CTX_ctrl, (SSL_CTX * c, int cmd, long larg, void* parg), (c, cmd, larg, parg))         \
  X(SSL_CTX_free, (SSL_CTX * c), (c))                                                          \
  X(SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * c), (c))                                \
  X(SSL_CTX_get_ex_data, (const SSL_CTX* c, int i), (c, i))                                    \
  X(SSL_CTX_new, (const SSL_METHOD* m), (m))                                                   \
  X(SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * c, void* u), (c, u))                    \
  X(SSL_CTX_set_default_verify_paths, (SSL_CTX * c), (c))                                      \
  X(SSL_CTX_set_ex_data, (SSL_CTX * c, int i, void* d), (c, i, d))                             \
  X(SSL_CTX_set_options, (SSL_CTX * c, uint64_t o), (c, o))                                    \
  X(SSL_accept, (SSL * s), (s))                                                                \
  X(SSL_connect, (SSL * s), (s))                                                               \
  X(SSL_ctrl, (SSL * s, int cmd, long larg, void* parg), (s, cmd, larg, parg))                 \
  X(SSL_free, (SSL * s), (s))                                                                  \
  X(SSL_get_error, (const SSL* s, int r), (s, r))                                              \
  X(SSL_get_ex_data, (const SSL* s, int i), (s, i))                                            \
  X(SSL_get_ex_data_X509_STORE_CTX_idx, (), ())                                                \
  X(SSL_get_shutdown, (const SSL* s), (s))                                                     \
  X(SSL_get_verify_callback, (const SSL* s), (s))                                              \
  X(SSL_get_verify_mode, (const SSL* s), (s))                                                  \
  X(SSL_new, (SSL_CTX * c), (c))                                                               \
  X(SSL_read, (SSL * s, void* b, int n), (s, b, n))                                            \
  X(SSL_set_bio, (SSL * s, BIO* r, BIO* w), (s, r, w))                                         \
  X(SSL_set_ex_data, (SSL * s, int i, void* d), (s, i, d))                                     \
  X(SSL_set_verify, (SSL * s, int mode, SSL_verify_cb cb), (s, mode, cb))                      \
  X(SSL_write, (SSL * s, const void* b, int n), (s, b, n))                                     \
  X(TLS_client_method, (), ())                                                                 \
  X(TLS_method, (), ())                                                                        \
  X(TLS_server_method, (), ())

namespace {

struct Functions {
// The type comes from the declaration in the OpenSSL header. decltype does not evaluate its
// operand, so naming the function here neither calls it nor needs its address.
#define OVANTI_TLS_POINTER(name, params, args) decltype(&::name) name = nullptr;
  OVANTI_TLS_FUNCTIONS(OVANTI_TLS_POINTER)
#undef OVANTI_TLS_POINTER
};

// Written at most once, inside call_once, and read without a lock by every forwarded call, which
// relies on those calls coming after `load` has returned.
Functions functions;
// Empty after a load that succeeded. Once set it is kept, so that each later `load` gives the same
// reason.
std::string failure;
std::once_flag loaded;

// A call before `load` succeeded is the program's own fault, never the input's.
[[noreturn]] void unloaded(const char* name) {
  std::fprintf(stderr, "ovanti-hooks: %s called before OpenSSL was loaded\n", name);
  std::abort();
}

}  // namespace

// The row for BIO_free becomes an extern "C" function BIO_free(BIO * b) that returns
// functions.BIO_free (b). The return type is taken from the call through the pointer, so the list
// need not name it, and since C++ lets a void function return a void call, one form serves every
// row.
#define OVANTI_TLS_DEFINITION(name, params, args)              \
  extern "C" auto name params -> decltype(functions.name args) { \
    if (functions.name == nullptr) unloaded(#name);            \
    return functions.name args;                                \
  }
OVANTI_TLS_FUNCTIONS(OVANTI_TLS_DEFINITION)
#undef OVANTI_TLS_DEFINITION
#pragma GCC visibility pop

namespace ovanti_hooks::tls_library {

std::expected<void, std::string> load() {
  // Threads that arrive during the first load wait for it to end. The lambda returns normally on
  // failure too, which counts as done: a failed load is not tried again in this process.
  std::call_once(loaded, [] {
    // libssl brings libcrypto; looked up through its handle, each name is
    // found in the two libraries, never in the program.
    void* ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    // The handle is not closed after a successful load, because the pointers in the table lead
    // into that library.
    if (ssl == nullptr) {
      failure = std::string("cannot load OpenSSL: ") + ::dlerror();
      return;
    }
    // Filled aside and copied over at the end, so that `functions` holds either every pointer or
    // none; after a failed load, `unloaded` then catches any call.
    Functions found;
    bool whole = true;
// `whole` turns false at the first missing name and the remaining rows are skipped, so `failure`
// tells of that one.
#define OVANTI_TLS_FIND(name, params, args)                                                   \
  if (whole) {                                                                                \
    found.name = reinterpret_cast<decltype(found.name)>(::dlsym(ssl, #name));                 \
    if (found.name == nullptr) {                                                              \
      failure = "cannot load OpenSSL: libssl.so.3 has no " #name;                             \
      whole = false;                                                                          \
    }                                                                                         \
  }
    OVANTI_TLS_FUNCTIONS(OVANTI_TLS_FIND)
#undef OVANTI_TLS_FIND
    if (whole) functions = found;
  });
  // call_once makes the first call's writes visible to every caller that gets here, so `failure`
  // is read without a lock.
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

}  // namespace ovanti_hooks::tls_library
