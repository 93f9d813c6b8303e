// ngtcp2 and GnuTLS, opened when a kelp mesh first binds its endpoint (or a
// relay first speaks TLS) rather than at every start: a hub that runs no kelp
// mesh never maps them (with the libraries GnuTLS brings they held about
// 2.4 MB of an idle hub). The transport calls their functions by their own
// names (see ovanti-base/module.hpp), listed here; ngtcp2's GnuTLS crypto
// library brings the other two, and every name is found through it.
#pragma once

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "ovanti-base/module.hpp"

// clang-format off
#define ZELMOR_KELP_FUNCTIONS(F) \
  F(gnutls_alert_get_name) \
  F(gnutls_alpn_get_selected_protocol) \
  F(gnutls_alpn_set_protocols) \
  F(gnutls_certificate_allocate_credentials) \
  F(gnutls_certificate_free_credentials) \
  F(gnutls_certificate_get_peers) \
  F(gnutls_certificate_server_set_request) \
  F(gnutls_certificate_set_verify_function) \
  F(gnutls_certificate_set_x509_key) \
  F(gnutls_certificate_set_x509_key_file) \
  F(gnutls_certificate_set_x509_system_trust) \
  F(gnutls_certificate_set_x509_trust_file) \
  F(gnutls_certificate_verification_status_print) \
  F(gnutls_credentials_set) \
  F(gnutls_deinit) \
  F(gnutls_error_is_fatal) \
  F(gnutls_free) \
  F(gnutls_handshake) \
  F(gnutls_handshake_set_timeout) \
  F(gnutls_init) \
  F(gnutls_priority_set_direct) \
  F(gnutls_record_get_direction) \
  F(gnutls_record_recv) \
  F(gnutls_record_send) \
  F(gnutls_server_name_set) \
  F(gnutls_session_get_ptr) \
  F(gnutls_session_get_verify_cert_status) \
  F(gnutls_session_set_ptr) \
  F(gnutls_session_set_verify_cert) \
  F(gnutls_set_default_priority) \
  F(gnutls_strerror) \
  F(gnutls_transport_set_int2) \
  F(gnutls_x509_crt_deinit) \
  F(gnutls_x509_crt_get_pk_algorithm) \
  F(gnutls_x509_crt_get_pk_ecc_raw) \
  F(gnutls_x509_crt_import) \
  F(gnutls_x509_crt_init) \
  F(gnutls_x509_crt_set_activation_time) \
  F(gnutls_x509_crt_set_dn_by_oid) \
  F(gnutls_x509_crt_set_expiration_time) \
  F(gnutls_x509_crt_set_key) \
  F(gnutls_x509_crt_set_serial) \
  F(gnutls_x509_crt_set_version) \
  F(gnutls_x509_crt_sign2) \
  F(gnutls_x509_privkey_deinit) \
  F(gnutls_x509_privkey_import_ecc_raw) \
  F(gnutls_x509_privkey_init) \
  F(ngtcp2_accept) \
  F(ngtcp2_conn_client_new_versioned) \
  F(ngtcp2_conn_del) \
  F(ngtcp2_conn_extend_max_offset) \
  F(ngtcp2_conn_extend_max_stream_offset) \
  F(ngtcp2_conn_get_connection_close_error) \
  F(ngtcp2_conn_get_expiry) \
  F(ngtcp2_conn_get_path) \
  F(ngtcp2_conn_get_pto) \
  F(ngtcp2_conn_get_remote_transport_params) \
  F(ngtcp2_conn_get_tls_alert) \
  F(ngtcp2_conn_handle_expiry) \
  F(ngtcp2_conn_initiate_immediate_migration) \
  F(ngtcp2_conn_initiate_migration) \
  F(ngtcp2_conn_is_in_closing_period) \
  F(ngtcp2_conn_is_in_draining_period) \
  F(ngtcp2_conn_open_bidi_stream) \
  F(ngtcp2_conn_read_pkt_versioned) \
  F(ngtcp2_conn_server_new_versioned) \
  F(ngtcp2_conn_set_keep_alive_timeout) \
  F(ngtcp2_conn_set_tls_native_handle) \
  F(ngtcp2_conn_update_pkt_tx_time) \
  F(ngtcp2_conn_write_connection_close_versioned) \
  F(ngtcp2_conn_writev_datagram_versioned) \
  F(ngtcp2_conn_writev_stream_versioned) \
  F(ngtcp2_connection_close_error_default) \
  F(ngtcp2_connection_close_error_set_application_error) \
  F(ngtcp2_connection_close_error_set_transport_error_liberr) \
  F(ngtcp2_connection_close_error_set_transport_error_tls_alert) \
  F(ngtcp2_crypto_client_initial_cb) \
  F(ngtcp2_crypto_decrypt_cb) \
  F(ngtcp2_crypto_delete_crypto_aead_ctx_cb) \
  F(ngtcp2_crypto_delete_crypto_cipher_ctx_cb) \
  F(ngtcp2_crypto_encrypt_cb) \
  F(ngtcp2_crypto_get_path_challenge_data_cb) \
  F(ngtcp2_crypto_gnutls_configure_client_session) \
  F(ngtcp2_crypto_gnutls_configure_server_session) \
  F(ngtcp2_crypto_hp_mask_cb) \
  F(ngtcp2_crypto_recv_client_initial_cb) \
  F(ngtcp2_crypto_recv_crypto_data_cb) \
  F(ngtcp2_crypto_recv_retry_cb) \
  F(ngtcp2_crypto_update_key_cb) \
  F(ngtcp2_crypto_version_negotiation_cb) \
  F(ngtcp2_path_storage_zero) \
  F(ngtcp2_pkt_decode_version_cid) \
  F(ngtcp2_settings_default_versioned) \
  F(ngtcp2_strerror) \
  F(ngtcp2_transport_params_default_versioned)
// clang-format on

namespace zelmor_mesh_kelp {
namespace quic_library {
OVANTI_SYSTEM_FUNCTIONS(ZELMOR_KELP_FUNCTIONS)
}  // namespace quic_library
using namespace quic_library;
}  // namespace zelmor_mesh_kelp
