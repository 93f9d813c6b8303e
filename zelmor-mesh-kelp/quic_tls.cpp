// The TLS layer of every connection: the hub's self-signed Ed25519
// certificate, the check of the peer's, and a session under TLS 1.3 alone with
// the one application protocol.
#include <fmt/format.h>

#include <cstring>

#include "zelmor-mesh-kelp/quic_state.hpp"
#include "zelmor-mesh/crypto.hpp"

namespace zelmor_mesh_kelp::quic {

namespace {

// TLS 1.3 alone, Ed25519 signatures alone.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-SIGN-ALL:+SIGN-EDDSA-ED25519:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1";

std::string gnutls_text(int code) { return gnutls_strerror(code); }

// The crypto helpers hold just the session's pointer, a ref, and come through here to reach the
// connection; `conn` is read at each call, not stored in the ref.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnState*>(ref->user_data)->conn; }

// The peer's certificate must carry an Ed25519 key, and when dialling, the
// key dialled.
int verify_peer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto& c = *static_cast<ConnState*>(ref->user_data);
  // GnuTLS gets a bare error code, so the reason is left on the connection first, where it
  // outlives the callback.
  auto refuse = [&](std::string text) {
    c.auth_failed = true;
    c.auth_text = std::move(text);
    return GNUTLS_E_CERTIFICATE_ERROR;
  };
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (!certs || count == 0) return refuse("the peer sent no certificate");
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) < 0) return refuse("the peer's certificate does not read");
  // Built once init has succeeded, so that every later return, refusals included, releases the
  // certificate.
  struct Free {
    gnutls_x509_crt_t crt;
    ~Free() { gnutls_x509_crt_deinit(crt); }
  } free_it{crt};
  if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) < 0)
    return refuse("the peer's certificate does not read");
  if (gnutls_x509_crt_get_pk_algorithm(crt, nullptr) != GNUTLS_PK_EDDSA_ED25519)
    return refuse("the peer's certificate is not an Ed25519 key");
  gnutls_ecc_curve_t curve;
  // Both start out null, so the frees below do no harm when the call fails; the size test guards
  // the 32-byte copy.
  gnutls_datum_t x{}, y{};
  if (gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) < 0 || x.size != 32) {
    gnutls_free(x.data);
    gnutls_free(y.data);
    return refuse("the peer's certificate is not an Ed25519 key");
  }
  PeerId key;
  std::memcpy(key.bytes.data(), x.data, 32);
  gnutls_free(x.data);
  gnutls_free(y.data);
  // With no key expected, any Ed25519 key passes and is simply recorded.
  if (c.expected && *c.expected != key)
    return refuse(fmt::format("the peer proved key {}, not the key dialled ({})", key.segment(), c.expected->segment()));
  // Set after the last check: `handshake_completed_cb` fails a handshake whose `remote_key` is
  // still empty.
  c.remote_key = key;
  return 0;
}

}  // namespace

std::expected<std::unique_ptr<Identity>, Failure> make_identity(const HubKey& key) {
  auto fail = [](std::string_view what, int code) {
    return std::unexpected(Failure::of(Kind::Io, fmt::format("the hub's certificate: {}: {}", what, gnutls_text(code))));
  };
  gnutls_x509_privkey_t priv = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  auto identity = std::make_unique<Identity>();
  // The members are references because both handles are still null here; copies would stay null
  // and free nothing.
  struct Free {
    gnutls_x509_privkey_t& priv;
    gnutls_x509_crt_t& crt;
    ~Free() {
      if (priv) gnutls_x509_privkey_deinit(priv);
      if (crt) gnutls_x509_crt_deinit(crt);
    }
  } free_them{priv, crt};
  int rv = gnutls_x509_privkey_init(&priv);
  if (rv < 0) return fail("key", rv);
  // GnuTLS takes an Ed25519 key only with its public half beside the seed.
  zelmor_mesh::crypto::PublicKey public_key;
  zelmor_mesh::crypto::SecretKey secret_key;
  zelmor_mesh::crypto::seed_keypair(key.seed(), public_key, secret_key);
  // Just the public half is needed from the derivation, so the secret half is cleared at once.
  zelmor_mesh::crypto::wipe(secret_key);
  auto seed = key.seed();
  const gnutls_datum_t x{public_key.data(), 32};
  const gnutls_datum_t k{seed.data(), 32};
  rv = gnutls_x509_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  // The import has to come first, as `k` points into `seed`; wiping before the check of `rv`
  // clears it on failure too.
  zelmor_mesh::crypto::wipe(seed);
  if (rv < 0) return fail("key", rv);
  rv = gnutls_x509_crt_init(&crt);
  if (rv < 0) return fail("certificate", rv);
  std::array<std::uint8_t, 16> serial;
  zelmor_mesh::crypto::random_bytes(serial);
  // A certificate's serial is a signed integer and must be positive, so the top bit is cleared: a
  // first byte of 0xC3 becomes 0x43.
  serial[0] &= 0x7f;
  const std::string name = key.id().to_hex();
  const auto now = std::time(nullptr);
  // The chain stops at the first failure with its code in `rv`. Signing comes last because the
  // signature covers every field set before it, and `crt` stands as its own issuer. Validity
  // starts a day back, which lets a peer whose clock runs somewhat behind still find it current.
  if ((rv = gnutls_x509_crt_set_version(crt, 3)) < 0 || (rv = gnutls_x509_crt_set_serial(crt, serial.data(), 16)) < 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt, now - 24 * 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt, now + 3650L * 24 * 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(), name.size())) < 0 ||
      (rv = gnutls_x509_crt_set_key(crt, priv)) < 0 || (rv = gnutls_x509_crt_sign2(crt, crt, priv, GNUTLS_DIG_SHA512, 0)) < 0)
    return fail("certificate", rv);
  if ((rv = gnutls_certificate_allocate_credentials(&identity->cred)) < 0) return fail("credentials", rv);
  if ((rv = gnutls_certificate_set_x509_key(identity->cred, &crt, 1, priv)) < 0) return fail("credentials", rv);
  // The check hangs on the credentials, so each session given them by `setup_tls` runs it, dialled
  // or accepted.
  gnutls_certificate_set_verify_function(identity->cred, verify_peer);
  return identity;
}


// `c.conn` must exist already, since the session is handed to it at the end; `accept_new` creates
// it just before calling.
std::expected<void, Failure> setup_tls(ConnState& c) {
  auto fail = [](int rv) { return std::unexpected(Failure::of(Kind::Io, "TLS: " + gnutls_text(rv))); };
  // QUIC does without TLS's EndOfEarlyData message, hence the flag.
  int rv = gnutls_init(&c.tls, (c.server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv < 0) return fail(rv);
  rv = c.server ? ngtcp2_crypto_gnutls_configure_server_session(c.tls) : ngtcp2_crypto_gnutls_configure_client_session(c.tls);
  // This helper's result is no GnuTLS error code, so it gets a fixed text.
  if (rv != 0) return std::unexpected(Failure::of(Kind::Io, "TLS: the QUIC layer refused the session"));
  if ((rv = gnutls_priority_set_direct(c.tls, kPriority, nullptr)) < 0) return fail(rv);
  if ((rv = gnutls_credentials_set(c.tls, GNUTLS_CRD_CERTIFICATE, c.ep->identity->cred)) < 0) return fail(rv);
  // A server does not ask for a client certificate by default; without this, `verify_peer` would
  // have no key to read from a dialling peer.
  if (c.server) gnutls_certificate_server_set_request(c.tls, GNUTLS_CERT_REQUIRE);
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn.data())),
                      static_cast<unsigned>(kAlpn.size())};
  if ((rv = gnutls_alpn_set_protocols(c.tls, &alpn, 1, GNUTLS_ALPN_MANDATORY)) < 0) return fail(rv);
  c.ref.get_conn = get_conn;
  c.ref.user_data = &c;
  // The session keeps the address of `c.ref`, which in turn points to `c`, so the connection must
  // not move while the session lives. `verify_peer` and `get_conn` both follow this path.
  gnutls_session_set_ptr(c.tls, &c.ref);
  ngtcp2_conn_set_tls_native_handle(c.conn, c.tls);
  return {};
}

}  // namespace zelmor_mesh_kelp::quic
