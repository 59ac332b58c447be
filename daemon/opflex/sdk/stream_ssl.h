// The TLS stream ("ssl") and listener ("pssl") over OpenSSL: one shared
// context, the agent's key and certificate, the CA certificate setting
// (with its bootstrap), the non-blocking handshake, send and receive.
#pragma once
#include "opflex/sdk/opflex_stream.h"

namespace opflex {

extern const stream_class ssl_stream_class;
extern const pstream_class pssl_pstream_class;

// Host paths of the agent's key and certificate: the securedata pair when
// its key exists, else the pair the library writes under /tmp.
constexpr const char *SSL_SECUREDATA_KEY = "/var/core/securedata/qssl/server.key";
constexpr const char *SSL_SECUREDATA_CERT = "/var/core/securedata/qssl/server.crt";
constexpr const char *SSL_SECUREDATA_CA = "/var/core/securedata/qssl/ca.crt";
constexpr const char *SSL_SOD_KEY = "/tmp/server.key";
constexpr const char *SSL_SOD_CERT = "/tmp/server.crt";
constexpr const char *SSL_SOD_CA = "/tmp/ca.crt";

// The CA setting the first initialisation applies: a host path (or "none")
// and whether to bootstrap it from the first peer. Default: "ca.crt" beside
// the agent's key, no bootstrap.
void stream_ssl_set_ca_setting(const char *host_path, bool bootstrap);
// The host path of the CA setting initialisation would apply now.
const char *stream_ssl_ca_setting(void);

// Real paths (already under the host root), loaded when changed.
void stream_ssl_set_private_key_file(const char *path);
void stream_ssl_set_certificate_file(const char *path);
void stream_ssl_set_key_and_cert(const char *key_path, const char *cert_path);
void stream_ssl_set_ca_cert_file(const char *path, bool bootstrap);
void stream_ssl_set_peer_ca_cert_file(const char *path);
bool stream_ssl_is_configured(void);
// Frees the context and forgets the configuration (the next open
// initialises again).
void stream_ssl_exit(void);

int ssl_open(const char *name, char *suffix, stream **streamp, uint8_t dscp);
int pssl_open(const char *name, char *suffix, pstream **pstreamp, uint8_t dscp);

}  // namespace opflex
