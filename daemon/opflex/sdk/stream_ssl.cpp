// The TLS stream and listener.
#include "opflex/sdk/stream_ssl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/packet_buffer.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/socket_util.h"
#include "uw/host_root.h"

// Runs TLS over non-blocking TCP sockets behind the generic stream and listener tables, using one
// process-wide OpenSSL context held in ssl_st. The first open initialises that context and loads
// the CA, certificate and key; later streams reuse it. An opened or accepted socket goes through
// new_ssl_stream, then ssl_connect is repeated until the handshake ends, after which data moves
// through ssl_recv and ssl_send. Output that cannot leave at once stays in a per-stream buffer
// that ssl_run drains. With bootstrapping on, the first handshake only stores the peer's CA
// certificate and is then dropped, so that the next one can be verified.
VLOG_DEFINE_THIS_MODULE(stream_ssl);

namespace opflex {

namespace {

// An outgoing stream starts in the first state while its TCP connect is pending. Accepted sockets,
// and connects that finish at once, start in the second.
enum ssl_state { STATE_TCP_CONNECTING = 0, STATE_SSL_CONNECTING = 1 };
enum session_type { CLIENT = 0, SERVER = 1 };

constexpr uint16_t SSL_DEFAULT_PORT = 6633;

// The generic stream must remain the first member, because ssl_stream_cast converts between the
// two pointers. The record must not move either, since OpenSSL callbacks hold its address.
struct ssl_stream {
    stream s;
    int state;
    int type;
    int fd;
    SSL *ssl;
    // The unsent rest of one message, or null when the stream can take a new one.
    ofpbuf *txbuf;
    unsigned int session_nr;
    // What the last SSL_read waited for: SSL_NOTHING, SSL_READING or SSL_WRITING. A read may need
    // the socket writable and a write may need it readable, so each direction keeps its own value.
    int rx_want;
    int tx_want;
    uint8_t peek_buf[2];
    // Number of valid bytes in peek_buf, from 0 to 2.
    int16_t n_peek;
};

struct pssl_pstream {
    pstream p;
    int fd;
};

// Remembers which file was last used for a setting and its modification time, so that
// update_ssl_config can tell whether to load it again.
struct ssl_config_file {
    // True once the contents have been accepted, as opposed to merely named; new_ssl_stream checks
    // this flag.
    bool read;
    char *file_name;
    struct timespec mtime;
};

struct ssl_module {
    SSL_CTX *ctx;
    int init_status;  // -1 until the first initialisation
    bool verify_peer_cert;
    // True while the CA file does not exist yet and is to be written from the first peer's chain.
    bool bootstrap_ca_cert;
    unsigned int next_session_nr;
    ssl_config_file private_key;
    ssl_config_file certificate;
    ssl_config_file ca_cert;
    char *ca_setting;  // host path or "none"; null: the default
    bool ca_setting_bootstrap;
};

// Verification is on from the start. The -1 makes the next ssl_init do the set-up.
ssl_module ssl_st = {nullptr, -1, true, false, 0, {}, {}, {}, nullptr, false};

vlog_rate_limit ssl_rl = VLOG_RATE_LIMIT_INIT(10, 25);

std::string host(const char *host_path)
{
    return hsw_host_path(host_path);
}

bool host_file_exists(const char *host_path)
{
    struct stat st;
    return stat(host(host_path).c_str(), &st) == 0;
}

std::string queued_error_text(void)
{
    // Takes the oldest entry, normally the root cause, and then empties the queue so that the
    // remainder is not blamed on a later call.
    unsigned long e = ERR_get_error();
    if (!e)
        return "";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

const stream_class *ssl_class(void);
const pstream_class *pssl_class(void);

// The record of a stream or listener of the class (any other is a fault).
void *stream_assert_class(stream *s, const stream_class *klass)
{
    if (s->klass != klass)
        abort();
    return s;
}

void *pstream_assert_class(pstream *p, const pstream_class *klass)
{
    if (p->klass != klass)
        abort();
    return p;
}

ssl_stream *ssl_stream_cast(stream *s)
{
    return (ssl_stream *)stream_assert_class(s, ssl_class());
}

pssl_pstream *pssl_pstream_cast(pstream *p)
{
    return (pssl_pstream *)pstream_assert_class(p, pssl_class());
}

// Logs the oldest queued OpenSSL error as a warning of the function: EIO,
// or 0 when none is queued.
int interpret_queued_ssl_error(const char *function)
{
    std::string queued = queued_error_text();
    if (queued.empty())
        return 0;
    VLOG_WARN_RL(&ssl_rl, "%s: %s", function, queued.c_str());
    return EIO;
}

// Translates the result of a failed OpenSSL call into a positive errno. EAGAIN is the only outcome
// that sets want to a direction; the caller stores it so that the wait functions poll for the
// right event.
int interpret_ssl_error(const char *function, int ret, int error, int *want)
{
    *want = SSL_NOTHING;
    switch (error) {
    case SSL_ERROR_NONE:
        VLOG_ERR_RL(&ssl_rl, "%s: unexpected SSL_ERROR_NONE", function);
        break;
    case SSL_ERROR_ZERO_RETURN:
        VLOG_ERR_RL(&ssl_rl, "%s: unexpected SSL_ERROR_ZERO_RETURN", function);
        break;
    case SSL_ERROR_WANT_READ:
        *want = SSL_READING;
        return EAGAIN;
    case SSL_ERROR_WANT_WRITE:
        *want = SSL_WRITING;
        return EAGAIN;
    case SSL_ERROR_WANT_CONNECT:
        VLOG_ERR_RL(&ssl_rl, "%s: unexpected SSL_ERROR_WANT_CONNECT", function);
        break;
    case SSL_ERROR_WANT_ACCEPT:
        VLOG_ERR_RL(&ssl_rl, "%s: unexpected SSL_ERROR_WANT_ACCEPT", function);
        break;
    case SSL_ERROR_WANT_X509_LOOKUP:
        VLOG_ERR_RL(&ssl_rl, "%s: unexpected SSL_ERROR_WANT_X509_LOOKUP", function);
        break;
    case SSL_ERROR_SYSCALL: {
        // Saved first, because reading the error queue and logging may change errno.
        int saved = errno;
        if (int queued = interpret_queued_ssl_error(function))
            return queued;
        // A negative result is a system error, with EIO standing in when errno is 0. A result of 0
        // means the peer closed the connection without a TLS close, which becomes EPROTO.
        if (ret < 0) {
            int status = saved ? saved : EIO;
            VLOG_WARN_RL(&ssl_rl, "%s: system error (%s)", function, strerror(status));
            return status;
        }
        VLOG_WARN_RL(&ssl_rl, "%s: unexpected SSL connection close", function);
        return EPROTO;
    }
    case SSL_ERROR_SSL:
        if (!interpret_queued_ssl_error(function))
            VLOG_ERR_RL(&ssl_rl, "%s: SSL_ERROR_SSL without queued error", function);
        break;
    default:
        VLOG_ERR_RL(&ssl_rl, "%s: bad SSL error code %d", function, error);
        break;
    }
    return EIO;
}

// Must not be called with SSL_NOTHING, which aborts; both callers test for it first.
short want_to_poll_events(int want)
{
    switch (want) {
    case SSL_WRITING: return POLLOUT;
    case SSL_READING: return POLLIN;
    default: abort();
    }
}

bool ssl_wants_io(int ssl_error)
{
    return ssl_error == SSL_ERROR_WANT_WRITE || ssl_error == SSL_ERROR_WANT_READ;
}

const char *ssl_alert_level_to_string(uint8_t level)
{
    return level == 1 ? "warning" : level == 2 ? "fatal" : "<unknown>";
}

const char *ssl_alert_description_to_string(uint8_t d)
{
    switch (d) {
    case 0: return "close_notify";
    case 10: return "unexpected_message";
    case 20: return "bad_record_mac";
    case 21: return "decryption_failed";
    case 22: return "record_overflow";
    case 30: return "decompression_failure";
    case 40: return "handshake_failure";
    case 42: return "bad_certificate";
    case 43: return "unsupported_certificate";
    case 44: return "certificate_revoked";
    case 45: return "certificate_expired";
    case 46: return "certificate_unknown";
    case 47: return "illegal_parameter";
    case 48: return "unknown_ca";
    case 49: return "access_denied";
    case 50: return "decode_error";
    case 51: return "decrypt_error";
    case 60: return "export_restriction";
    case 70: return "protocol_version";
    case 71: return "insufficient_security";
    case 80: return "internal_error";
    case 90: return "user_canceled";
    case 100: return "no_renegotiation";
    default: return "<unknown>";
    }
}

const char *ssl_handshake_type_to_string(uint8_t t)
{
    switch (t) {
    case 0: return "hello_request";
    case 1: return "client_hello";
    case 2: return "server_hello";
    case 11: return "certificate";
    case 12: return "server_key_exchange";
    case 13: return "certificate_request";
    case 14: return "server_hello_done";
    case 15: return "certificate_verify";
    case 16: return "client_key_exchange";
    case 20: return "finished";
    default: return "<unknown>";
    }
}

// Logs one protocol message. new_ssl_stream installs it only if debug logging is enabled when the
// stream is created, so enabling it later does not affect existing streams.
void ssl_protocol_cb(int write_p, int, int content_type, const void *buf, size_t len, SSL *, void *arg)
{
    const ssl_stream *ss = (const ssl_stream *)arg;
    const uint8_t *p = (const uint8_t *)buf;
    char text[128];
    // The length tests guard the bytes read from the message: an alert needs two, level and
    // description, and a handshake message one. Shorter ones fall through to the bare type number.
    if (content_type == 20) {
        snprintf(text, sizeof text, "change_cipher_spec");
    } else if (content_type == 21 && len >= 2) {
        snprintf(text, sizeof text, "alert: %s, %s", ssl_alert_level_to_string(p[0]),
                 ssl_alert_description_to_string(p[1]));
    } else if (content_type == 22 && len >= 1) {
        snprintf(text, sizeof text, "handshake: %s", ssl_handshake_type_to_string(p[0]));
    } else {
        snprintf(text, sizeof text, "type %d", content_type);
    }
    VLOG_DBG("%s%u%s%s %s (%zu bytes)", ss->type == CLIENT ? "client" : "server", ss->session_nr,
             write_p ? "-->" : "<--", ss->s.name, text, len);
}

// Keeps the first two bytes OpenSSL reads from the peer when the peek
// before the handshake step found none yet (they may arrive and be read
// within the same step).
long ssl_first_bytes_cb(BIO *bio, int oper, const char *argp, size_t, int, long, int ret, size_t *processed)
{
    // Acts only after a completed read that returned data; the callback also runs for other
    // operations and before each read.
    if (oper == (BIO_CB_READ | BIO_CB_RETURN) && ret > 0 && processed) {
        ssl_stream *ss = (ssl_stream *)BIO_get_callback_arg(bio);
        // The n_peek bound keeps writes inside peek_buf: if nothing was peeked and a read returns
        // 5 bytes, the first 2 are stored and the other 3 ignored.
        for (size_t i = 0; ss && ss->n_peek < 2 && i < *processed; i++)
            ss->peek_buf[ss->n_peek++] = (uint8_t)argp[i];
    }
    // The value returned here becomes the result of the BIO operation, so ret must pass through
    // unchanged.
    return ret;
}

void log_ca_cert(const char *path, X509 *cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    std::string fp;
    if (X509_digest(cert, EVP_sha1(), digest, &n)) {
        // Writes the digest as colon-separated hex pairs, so the bytes 10 and 255 come out as
        // "0a:ff".
        for (unsigned int i = 0; i < n; i++) {
            char hex[4];
            snprintf(hex, sizeof hex, "%02hhx", digest[i]);
            if (i)
                fp += ':';
            fp += hex;
        }
    } else {
        fp = "<out of memory>";
    }
    // With a null buffer OpenSSL allocates the text, hence the OPENSSL_free below, which also
    // accepts null.
    char *subject = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    VLOG_INFO("Trusting CA cert from %s (%s) (fingerprint %s)", path, subject ? subject : "<out of memory>",
              fp.c_str());
    OPENSSL_free(subject);
}

// Every certificate of a PEM file: 0, or an error with nothing returned.
int read_cert_file(const char *file_name, STACK_OF(X509) **certsp)
{
    *certsp = nullptr;
    FILE *f = fopen(file_name, "r");
    if (!f) {
        int error = errno;
        VLOG_ERR("failed to open %s for reading: %s", file_name, strerror(error));
        return error;
    }
    STACK_OF(X509) *certs = sk_X509_new_null();
    for (;;) {
        // White space is skipped by hand so that a newline after the last certificate counts as
        // the end of the file and not as a failed read. An empty file therefore succeeds with an
        // empty stack.
        int c;
        do {
            c = getc(f);
        } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
        if (c == EOF)
            break;
        // The character belongs to the next PEM block and has to be put back before parsing.
        ungetc(c, f);
        X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        if (!cert) {
            VLOG_ERR("PEM_read_X509 failed reading %s: %s", file_name, queued_error_text().c_str());
            // One bad block rejects the whole file, so the certificates read so far are released
            // with the stack.
            sk_X509_pop_free(certs, X509_free);
            fclose(f);
            return EIO;
        }
        sk_X509_push(certs, cert);
    }
    fclose(f);
    *certsp = certs;
    return 0;
}

bool update_ssl_config(ssl_config_file *config, const char *file_name)
{
    // Reports no change until initialisation has succeeded, as there is no context to load into:
    // init_status is -1 before it and a positive errno after a failure.
    if (ssl_st.init_status || !file_name)
        return false;
    struct stat st;
    // A missing file keeps the time 0, so its later appearance under the same name counts as a
    // change.
    struct timespec mtime = {0, 0};
    if (stat(file_name, &st) == 0) {
        mtime = st.st_mtim;
    } else if (errno != ENOENT) {
        VLOG_ERR_RL(&ssl_rl, "%s: stat failed (%s)", file_name, strerror(errno));
    }
    if (!config->file_name || strcmp(config->file_name, file_name) || mtime.tv_sec != config->mtime.tv_sec ||
        mtime.tv_nsec != config->mtime.tv_nsec) {
        xfree(config->file_name);
        config->file_name = xstrdup(file_name);
        config->mtime = mtime;
        return true;
    }
    return false;
}

void load_private_key(const char *file_name)
{
    if (!SSL_CTX_use_PrivateKey_file(ssl_st.ctx, file_name, SSL_FILETYPE_PEM)) {
        VLOG_ERR("SSL_use_PrivateKey_file: %s", queued_error_text().c_str());
        return;
    }
    // Reached only after a successful load; after a failure the flag keeps its earlier value.
    ssl_st.private_key.read = true;
}

void load_certificate(const char *file_name)
{
    if (!SSL_CTX_use_certificate_chain_file(ssl_st.ctx, file_name)) {
        VLOG_ERR("SSL_use_certificate_file: %s", queued_error_text().c_str());
        return;
    }
    ssl_st.certificate.read = true;
}

// Chooses one of three modes: no verification for the name "none", bootstrapping when that is
// requested and the file is absent, or loading the file. With force set, it goes ahead even if
// name and time are unchanged.
void stream_ssl_set_ca_cert_file__(const char *file_name, bool bootstrap, bool force)
{
    if (!update_ssl_config(&ssl_st.ca_cert, file_name) && !force)
        return;
    struct stat st;
    if (!strcmp(file_name, "none")) {
        ssl_st.verify_peer_cert = false;
        VLOG_WARN("Peer certificate validation disabled (this is a security risk)");
    } else if (bootstrap && stat(file_name, &st) && errno == ENOENT) {
        // Nothing is loaded yet. While this flag is set, new client streams skip verification and
        // ssl_connect stores the CA after the handshake.
        ssl_st.bootstrap_ca_cert = true;
    } else {
        STACK_OF(X509) *certs;
        if (!read_cert_file(file_name, &certs)) {
            for (int i = 0; i < sk_X509_num(certs); i++) {
                X509 *cert = sk_X509_value(certs, i);
                // This fills the list of CA names a server sends when it asks for a client
                // certificate. Only the name is copied, so the stack can be freed afterwards.
                if (SSL_CTX_add_client_CA(ssl_st.ctx, cert))
                    log_ca_cert(file_name, cert);
                else
                    VLOG_ERR("failed to add client certificate %d from %s: %s", i, file_name,
                             queued_error_text().c_str());
            }
            sk_X509_pop_free(certs, X509_free);
        }
        // Loading adds to the existing store, so a fresh one is installed to stop certificates of
        // an earlier CA file from still being accepted. The context owns the new store and
        // releases the old.
        SSL_CTX_set_cert_store(ssl_st.ctx, X509_STORE_new());
        if (SSL_CTX_load_verify_locations(ssl_st.ctx, file_name, nullptr) != 1) {
            VLOG_ERR("SSL_CTX_load_verify_locations: %s", queued_error_text().c_str());
            return;
        }
        ssl_st.bootstrap_ca_cert = false;
    }
    ssl_st.ca_cert.read = true;
}

// The key and certificate of the agent: the securedata pair when its key
// exists, else the /tmp pair.
void choose_key_and_cert(void)
{
    if (host_file_exists(SSL_SECUREDATA_KEY)) {
        VLOG_INFO("Setting securedata certs\n");
        // The temporary strings live until the end of the full call, which keeps both path
        // pointers valid inside it.
        stream_ssl_set_key_and_cert(host(SSL_SECUREDATA_KEY).c_str(), host(SSL_SECUREDATA_CERT).c_str());
    } else {
        VLOG_INFO("Setting SOD certs\n");
        stream_ssl_set_key_and_cert(host(SSL_SOD_KEY).c_str(), host(SSL_SOD_CERT).c_str());
    }
}

int do_ssl_init(void)
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    const SSL_METHOD *method = TLS_method();
    if (!method) {
        VLOG_ERR("TLSv1_method: %s", queued_error_text().c_str());
        return ENOPROTOOPT;
    }
    ssl_st.ctx = SSL_CTX_new(method);
    if (!ssl_st.ctx) {
        VLOG_ERR("SSL_CTX_new: %s", queued_error_text().c_str());
        return ENOPROTOOPT;
    }
    // Peers that offer nothing newer than TLS 1.1 fail the handshake.
    SSL_CTX_set_min_proto_version(ssl_st.ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ssl_st.ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
    SSL_CTX_set_dh_auto(ssl_st.ctx, 1);
    // Partial writes let SSL_write report less than it was given, and ssl_do_tx loops over the
    // rest. The second mode allows a retry to pass the data at a different address.
    SSL_CTX_set_mode(ssl_st.ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // This is the strict default for both roles: a server also demands a client certificate.
    // new_ssl_stream relaxes it per connection.
    SSL_CTX_set_verify(ssl_st.ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return 0;
}

// Does the set-up once and remembers the outcome, failure included: after an error each later call
// returns the same errno without trying again. Opening a stream or a listener goes through here
// first.
int ssl_init(void)
{
    if (ssl_st.init_status < 0) {
        // The status has to be stored before the files are loaded, because the loading functions
        // do nothing while it is non-zero.
        ssl_st.init_status = do_ssl_init();
        if (!ssl_st.init_status) {
            std::string ca = host(stream_ssl_ca_setting());
            const char *setting = stream_ssl_ca_setting();
            // The word "none" is passed on untranslated; as a host path it would no longer match
            // the comparison that turns verification off.
            stream_ssl_set_ca_cert_file(strcmp(setting, "none") ? ca.c_str() : "none", ssl_st.ca_setting_bootstrap);
            choose_key_and_cert();
        }
    }
    return ssl_st.init_status;
}

// Stores the CA certificate from the peer's chain and switches the context over to verifying
// against it. Even success returns EPROTO, because this connection was set up without verification
// and has to be made again.
int do_ca_cert_bootstrap(ssl_stream *ss)
{
    // The chain and its certificates still belong to the SSL object, so nothing here frees them.
    STACK_OF(X509) *chain = SSL_get_peer_cert_chain(ss->ssl);
    if (!chain || !sk_X509_num(chain)) {
        VLOG_ERR("could not bootstrap CA cert: no certificate presented by peer");
        return EPROTO;
    }
    // The last certificate is taken as the CA: with a chain of server, intermediate and root, that
    // is index 2. It must have issued itself, or it is refused.
    X509 *cert = sk_X509_value(chain, sk_X509_num(chain) - 1);
    int issued = X509_check_issued(cert, cert);
    if (issued != X509_V_OK) {
        VLOG_ERR("could not bootstrap CA cert: obtained certificate is not self-signed (%s)",
                 X509_verify_cert_error_string(issued));
        if (sk_X509_num(chain) < 2)
            VLOG_ERR("only one certificate was received, so probably the peer is not configured to send its CA "
                     "certificate");
        return EPROTO;
    }
    const char *file_name = ssl_st.ca_cert.file_name;
    // O_EXCL lets just one of several processes create the file, and O_NOFOLLOW refuses a symbolic
    // link in its place. The others get EEXIST.
    int fd = open(file_name, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0444);
    if (fd < 0) {
        int error = errno;
        if (error == EEXIST) {
            VLOG_INFO_RL(&ssl_rl, "reading CA cert %s created by another process", file_name);
            stream_ssl_set_ca_cert_file__(file_name, true, true);
            return EPROTO;
        }
        VLOG_ERR("could not bootstrap CA cert: creating %s failed: %s", file_name, strerror(error));
        return error;
    }
    FILE *f = fdopen(fd, "w");
    if (!f) {
        int error = errno;
        VLOG_ERR("could not bootstrap CA cert: fdopen failed: %s", strerror(error));
        close(fd);
        unlink(file_name);
        return error;
    }
    if (!PEM_write_X509(f, cert)) {
        VLOG_ERR("could not bootstrap CA cert: PEM_write_X509 to %s failed: %s", file_name,
                 queued_error_text().c_str());
        fclose(f);
        // A partial file must not stay behind: its mere existence would end bootstrapping at the
        // next start, and it would be read as the CA.
        unlink(file_name);
        return EIO;
    }
    // Buffered data may reach the disk only at this point, so a full disk can show up here even
    // though the PEM write succeeded.
    if (fclose(f)) {
        int error = errno;
        VLOG_ERR("could not bootstrap CA cert: writing %s failed: %s", file_name, strerror(error));
        unlink(file_name);
        return error;
    }
    VLOG_INFO("successfully bootstrapped CA cert to %s", file_name);
    log_ca_cert(file_name, cert);
    // From here on, new client streams keep the context's verification mode, and ssl_connect no
    // longer enters the bootstrap.
    ssl_st.bootstrap_ca_cert = false;
    ssl_st.ca_cert.read = true;
    SSL_CTX_add_client_CA(ssl_st.ctx, cert);
    SSL_CTX_set_cert_store(ssl_st.ctx, X509_STORE_new());
    if (SSL_CTX_load_verify_locations(ssl_st.ctx, file_name, nullptr) != 1)
        VLOG_ERR("SSL_CTX_load_verify_locations: %s", queued_error_text().c_str());
    else
        VLOG_INFO("killing successful connection to retry using CA cert");
    return EPROTO;
}

// Wraps a socket in a TLS stream and takes it over: every failure path closes fd, so the caller
// must not. On success the stream still has its handshake ahead of it.
int new_ssl_stream(const char *name, int fd, int type, int state, const struct sockaddr_in *remote,
                   stream **streamp)
{
    // The files may have been installed after start-up, so a missing key triggers another look
    // before the stream is refused.
    if (!ssl_st.private_key.read) {
        VLOG_INFO("Trying to read certificates again..\n");
        choose_key_and_cert();
    }
    int retval = 0;
    if (!ssl_st.private_key.read) {
        VLOG_ERR("Private key must be configured to use SSL");
        retval = ENOPROTOOPT;
    }
    if (!ssl_st.certificate.read) {
        VLOG_ERR("Certificate must be configured to use SSL");
        retval = ENOPROTOOPT;
    }
    // A missing CA is acceptable in two cases only: verification is off, or the CA is still to be
    // obtained by bootstrapping.
    if (ssl_st.verify_peer_cert && !ssl_st.bootstrap_ca_cert && !ssl_st.ca_cert.read) {
        VLOG_ERR("CA certificate must be configured to use SSL");
        retval = ENOPROTOOPT;
    }
    // Catches a key and certificate that each loaded but do not belong together.
    if (!retval && !SSL_CTX_check_private_key(ssl_st.ctx)) {
        VLOG_ERR("Private key does not match certificate public key: %s", queued_error_text().c_str());
        retval = ENOPROTOOPT;
    }
    SSL *ssl = nullptr;
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    if (!retval) {
        socklen_t len = sizeof local;
        // The local address is informational, so a failure just leaves it as zeros.
        if (getsockname(fd, (struct sockaddr *)&local, &len) < 0)
            memset(&local, 0, sizeof local);
        int on = 1;
        // Turns off Nagle's algorithm so that small messages are sent without waiting for earlier
        // data to be acknowledged.
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
            retval = errno;
            VLOG_ERR("%s: setsockopt(TCP_NODELAY): %s", name, strerror(retval));
        }
    }
    if (!retval) {
        ssl = SSL_new(ssl_st.ctx);
        if (!ssl) {
            VLOG_ERR("SSL_new: %s", queued_error_text().c_str());
            retval = ENOPROTOOPT;
        } else if (!SSL_set_fd(ssl, fd)) {
            VLOG_ERR("SSL_set_fd: %s", queued_error_text().c_str());
            retval = ENOPROTOOPT;
        }
    }
    if (retval) {
        // SSL_free does not close the socket, because SSL_set_fd attaches it without ownership;
        // hence the separate close.
        if (ssl)
            SSL_free(ssl);
        close(fd);
        return retval;
    }
    // Bootstrapping relaxes clients only; a server stream goes on demanding a certificate unless
    // verification is off altogether.
    if (!ssl_st.verify_peer_cert || (ssl_st.bootstrap_ca_cert && type == CLIENT))
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);

    ssl_stream *ss = (ssl_stream *)xzalloc(sizeof *ss);
    // Starts as EAGAIN even when TCP is already connected, because the TLS handshake still has to
    // run.
    stream_init(&ss->s, &ssl_stream_class, EAGAIN, name);
    stream_set_remote_ip(&ss->s, remote->sin_addr.s_addr);
    stream_set_remote_port(&ss->s, remote->sin_port);
    stream_set_local_ip(&ss->s, local.sin_addr.s_addr);
    stream_set_local_port(&ss->s, local.sin_port);
    ss->state = state;
    ss->type = type;
    ss->fd = fd;
    ss->ssl = ssl;
    ss->txbuf = nullptr;
    ss->rx_want = ss->tx_want = SSL_NOTHING;
    ss->session_nr = ssl_st.next_session_nr++;
    ss->n_peek = 0;
    BIO *rbio = SSL_get_rbio(ssl);
    // The argument is set before the callback is installed, so the callback finds its stream on
    // the first read.
    BIO_set_callback_arg(rbio, (char *)ss);
    BIO_set_callback_ex(rbio, ssl_first_bytes_cb);
    if (VLOG_IS_DBG_ENABLED()) {
        SSL_set_msg_callback(ssl, ssl_protocol_cb);
        SSL_set_msg_callback_arg(ssl, ss);
    }
    *streamp = &ss->s;
    return 0;
}

// Takes the connection one step further each time it is called: first the TCP connect, then the
// TLS handshake. It returns 0 when the stream is usable, EAGAIN while more I/O is needed, or an
// error.
int ssl_connect(stream *s)
{
    ssl_stream *ss = ssl_stream_cast(s);
    switch (ss->state) {
    case STATE_TCP_CONNECTING: {
        int retval = check_connection_completion(ss->fd);
        if (retval)
            return retval;
        ss->state = STATE_SSL_CONNECTING;
        break;
    }
    case STATE_SSL_CONNECTING:
        break;
    default:
        abort();
    }
    if (!ss->n_peek) {
        // MSG_PEEK leaves the bytes in the socket, so OpenSSL still reads the complete handshake.
        // Having no data yet is no error here.
        ssize_t n = recv(ss->fd, ss->peek_buf, sizeof ss->peek_buf, MSG_PEEK);
        if (n > 0)
            ss->n_peek = (int16_t)n;
    }
    int retval = ss->type == CLIENT ? SSL_connect(ss->ssl) : SSL_accept(ss->ssl);
    if (retval == 1) {
        if (ssl_st.bootstrap_ca_cert)
            return do_ca_cert_bootstrap(ss);
        // A stream created during bootstrapping has verification switched off. If another
        // connection stored the CA in the meantime, this one finished unverified and is turned
        // away, to be retried under the normal rules.
        if (!ssl_st.verify_peer_cert || SSL_get_verify_mode(ss->ssl) != SSL_VERIFY_NONE)
            return 0;
        VLOG_ERR("rejecting SSL connection during bootstrap race window");
        return EPROTO;
    }
    int error = SSL_get_error(ss->ssl, retval);
    // The socket is just not ready; ssl_wait asks OpenSSL for the direction to poll.
    if (retval < 0 && ssl_wants_io(error))
        return EAGAIN;
    int unused;
    interpret_ssl_error(ss->type == CLIENT ? "SSL_connect" : "SSL_accept", retval, error, &unused);
    shutdown(ss->fd, SHUT_RDWR);
    // Passes on the first bytes from the peer, which can show that it was speaking some other
    // protocol than TLS.
    stream_report_content(ss->peek_buf, ss->n_peek, STREAM_SSL, &this_module, s->name);
    return EPROTO;
}

ssize_t ssl_recv(stream *s, void *buffer, size_t n)
{
    ssl_stream *ss = ssl_stream_cast(s);
    int old_state = SSL_get_state(ss->ssl);
    ERR_clear_error();
    // SSL_read takes an int, so larger requests are capped; the caller simply gets fewer bytes.
    int ret = SSL_read(ss->ssl, buffer, n > INT_MAX ? INT_MAX : (int)n);
    // A change of handshake state during the read may have resolved what the last write was
    // waiting for, so that record no longer holds.
    if (old_state != SSL_get_state(ss->ssl))
        ss->tx_want = SSL_NOTHING;
    ss->rx_want = SSL_NOTHING;
    if (ret > 0)
        return ret;
    // An orderly TLS close is the end of the stream and returns 0. Anything else becomes a
    // negative errno, and rx_want records what to wait for.
    int error = SSL_get_error(ss->ssl, ret);
    if (error == SSL_ERROR_ZERO_RETURN)
        return 0;
    return -interpret_ssl_error("SSL_read", ret, error, &ss->rx_want);
}

void ssl_clear_txbuf(ssl_stream *ss)
{
    ofpbuf_delete(ss->txbuf);
    ss->txbuf = nullptr;
}

// Writes txbuf until it is empty (0), the socket is not ready (EAGAIN), or the connection fails.
// The caller must make sure txbuf is set, and also frees it.
int ssl_do_tx(stream *s)
{
    ssl_stream *ss = ssl_stream_cast(s);
    for (;;) {
        int old_state = SSL_get_state(ss->ssl);
        ERR_clear_error();
        int ret = SSL_write(ss->ssl, ss->txbuf->data, (int)ss->txbuf->size);
        if (old_state != SSL_get_state(ss->ssl))
            ss->rx_want = SSL_NOTHING;
        ss->tx_want = SSL_NOTHING;
        if (ret > 0) {
            // Drops the part already written: if SSL_write takes 16384 of 20000 bytes, 3616 remain
            // for the next round.
            ofpbuf_pull(ss->txbuf, (size_t)ret);
            if (ss->txbuf->size == 0)
                return 0;
        } else {
            int error = SSL_get_error(ss->ssl, ret);
            if (error == SSL_ERROR_ZERO_RETURN) {
                VLOG_WARN_RL(&ssl_rl, "SSL_write: connection closed");
                return EPIPE;
            }
            return interpret_ssl_error("SSL_write", ret, error, &ss->tx_want);
        }
    }
}

// Takes a message whole or not at all. The data is copied, so the caller may reuse its buffer as
// soon as this returns.
ssize_t ssl_send(stream *s, const void *buffer, size_t n)
{
    ssl_stream *ss = ssl_stream_cast(s);
    // One message may be pending at a time; until ssl_run has flushed it, further sends get
    // EAGAIN.
    if (ss->txbuf)
        return -EAGAIN;
    ss->txbuf = ofpbuf_new(n);
    ofpbuf_put(ss->txbuf, buffer, n);
    int error = ssl_do_tx(s);
    switch (error) {
    case 0:
        ssl_clear_txbuf(ss);
        return (ssize_t)n;
    case EAGAIN:
        // Counts as sent even though bytes remain: txbuf keeps them, and ssl_run continues from
        // there. Returning -EAGAIN would make the caller send the same message twice.
        return (ssize_t)n;
    default:
        ssl_clear_txbuf(ss);
        return -error;
    }
}

void ssl_run(stream *s)
{
    ssl_stream *ss = ssl_stream_cast(s);
    // The buffer is kept only for EAGAIN. It is released both when the message is out and after a
    // hard error, and no error is returned from here.
    if (ss->txbuf && ssl_do_tx(s) != EAGAIN)
        ssl_clear_txbuf(ss);
}

void ssl_run_wait(stream *s)
{
    ssl_stream *ss = ssl_stream_cast(s);
    // Only a write that stopped for lack of I/O leaves tx_want set, so an idle stream registers
    // nothing.
    if (ss->tx_want != SSL_NOTHING)
        poll_fd_wait(ss->fd, want_to_poll_events(ss->tx_want));
}

void ssl_wait(stream *s, int kind)
{
    ssl_stream *ss = ssl_stream_cast(s);
    switch (kind) {
    case STREAM_CONNECT:
        // This runs a connect step itself; if that settles the outcome, there may be no further
        // socket event to wait for, so the loop is woken at once.
        if (stream_connect(s) != EAGAIN) {
            poll_immediate_wake();
        } else if (ss->state == STATE_TCP_CONNECTING) {
            poll_fd_wait(ss->fd, POLLOUT);
        } else {
            int want = SSL_want(ss->ssl);
            poll_fd_wait(ss->fd, want == SSL_WRITING ? POLLOUT : POLLIN);
        }
        break;
    case STREAM_RECV:
        // With no recorded want, the loop wakes immediately so that ssl_recv is tried. OpenSSL may
        // hold decrypted bytes that polling the socket would not reveal.
        if (ss->rx_want != SSL_NOTHING)
            poll_fd_wait(ss->fd, want_to_poll_events(ss->rx_want));
        else
            poll_immediate_wake();
        break;
    case STREAM_SEND:
        // While a message is pending nothing is registered here; ssl_run_wait polls for its
        // progress.
        if (!ss->txbuf)
            poll_immediate_wake();
        break;
    default:
        abort();
    }
}

void ssl_close(stream *s)
{
    ssl_stream *ss = ssl_stream_cast(s);
    ssl_clear_txbuf(ss);
    // Sends the closing alert if possible without waiting for the peer's answer. Any error it
    // queues is cleared so that it does not surface on another connection.
    SSL_shutdown(ss->ssl);
    ERR_clear_error();
    // Has to come before the record is freed, as the BIO released here still carries a pointer to
    // it.
    SSL_free(ss->ssl);
    close(ss->fd);
    VLOG_INFO("%s: sslv %p fd %d\n", __func__, (void *)ss, ss->fd);
    xfree(ss);
}

void pssl_close(pstream *p)
{
    pssl_pstream *ps = pssl_pstream_cast(p);
    close(ps->fd);
    xfree(ps);
}

int pssl_accept(pstream *p, stream **new_streamp)
{
    pssl_pstream *ps = pssl_pstream_cast(p);
    struct sockaddr_in sin;
    socklen_t len = sizeof sin;
    int fd = accept(ps->fd, (struct sockaddr *)&sin, &len);
    if (fd < 0) {
        int error = errno;
        if (error != EAGAIN)
            VLOG_DBG_RL(&ssl_rl, "accept: %s", strerror(error));
        return error;
    }
    int error = set_nonblocking(fd);
    if (error) {
        close(fd);
        return error;
    }
    uint32_t ip = ntohl(sin.sin_addr.s_addr);
    char name[64];
    int n = snprintf(name, sizeof name, "ssl:%u.%u.%u.%u", ip >> 24, ip >> 16 & 0xff, ip >> 8 & 0xff, ip & 0xff);
    if (ntohs(sin.sin_port) != SSL_DEFAULT_PORT)
        snprintf(name + n, sizeof name - (size_t)n, ":%u", ntohs(sin.sin_port));
    // TCP is already established for an accepted socket, so the stream begins directly with the
    // handshake.
    return new_ssl_stream(name, fd, SERVER, STATE_SSL_CONNECTING, &sin, new_streamp);
}

void pssl_wait(pstream *p)
{
    poll_fd_wait(pssl_pstream_cast(p)->fd, POLLIN);
}

}  // namespace

const stream_class ssl_stream_class = {"ssl", true, ssl_open, ssl_close, ssl_connect, ssl_recv,
                                       ssl_send, ssl_run, ssl_run_wait, ssl_wait};
const pstream_class pssl_pstream_class = {"pssl", true, pssl_open, pssl_close, pssl_accept, pssl_wait};

namespace {

const stream_class *ssl_class(void)
{
    return &ssl_stream_class;
}

const pstream_class *pssl_class(void)
{
    return &pssl_pstream_class;
}

}  // namespace

// Only records the choice. ssl_init reads it during its one-time set-up, so it must be called
// before the first stream or listener is opened to have an effect there.
void stream_ssl_set_ca_setting(const char *host_path, bool bootstrap)
{
    xfree(ssl_st.ca_setting);
    ssl_st.ca_setting = host_path ? xstrdup(host_path) : nullptr;
    ssl_st.ca_setting_bootstrap = bootstrap;
}

const char *stream_ssl_ca_setting(void)
{
    // This pointer belongs to the module and becomes invalid at the next stream_ssl_set_ca_setting
    // or stream_ssl_exit.
    if (ssl_st.ca_setting)
        return ssl_st.ca_setting;
    return host_file_exists(SSL_SECUREDATA_KEY) ? SSL_SECUREDATA_CA : SSL_SOD_CA;
}

void stream_ssl_set_private_key_file(const char *path)
{
    // The first call also runs the whole initialisation, which loads the default files before this
    // path is compared with them.
    if (ssl_init() || !update_ssl_config(&ssl_st.private_key, path))
        return;
    load_private_key(path);
}

void stream_ssl_set_certificate_file(const char *path)
{
    if (ssl_init() || !update_ssl_config(&ssl_st.certificate, path))
        return;
    load_certificate(path);
}

void stream_ssl_set_key_and_cert(const char *key_path, const char *cert_path)
{
    if (ssl_st.init_status)
        return;
    // Both checks run before the test below, so the name and time of each file are recorded even
    // when the first has already changed.
    bool key_changed = update_ssl_config(&ssl_st.private_key, key_path);
    bool cert_changed = update_ssl_config(&ssl_st.certificate, cert_path);
    if (key_changed || cert_changed) {
        // The pair is replaced together. With both flags cleared, a failed load leaves the pair
        // marked unread, and new_ssl_stream refuses to make streams.
        ssl_st.private_key.read = false;
        ssl_st.certificate.read = false;
        // The certificate goes first: OpenSSL drops an old key that does not fit a new
        // certificate, but rejects a new key that does not fit the certificate already loaded.
        load_certificate(cert_path);
        load_private_key(key_path);
    }
}

void stream_ssl_set_ca_cert_file(const char *path, bool bootstrap)
{
    stream_ssl_set_ca_cert_file__(path, bootstrap, false);
}

void stream_ssl_set_peer_ca_cert_file(const char *path)
{
    if (ssl_init())
        return;
    STACK_OF(X509) *certs;
    if (read_cert_file(path, &certs))
        return;
    for (int i = 0; i < sk_X509_num(certs); i++) {
        // The context takes ownership of a certificate it adds, while the stack frees its own
        // below, so each one is duplicated. If adding fails, the duplicate is still ours to free.
        X509 *cert = X509_dup(sk_X509_value(certs, i));
        if (!SSL_CTX_add_extra_chain_cert(ssl_st.ctx, cert)) {
            VLOG_ERR("SSL_CTX_add_extra_chain_cert: %s", queued_error_text().c_str());
            X509_free(cert);
        }
    }
    sk_X509_pop_free(certs, X509_free);
}

bool stream_ssl_is_configured(void)
{
    return ssl_st.private_key.file_name || ssl_st.certificate.file_name || ssl_st.ca_cert.file_name;
}

void stream_ssl_exit(void)
{
    // Open streams hold their own reference to the context, so it lives on until the last of them
    // is freed.
    if (ssl_st.ctx)
        SSL_CTX_free(ssl_st.ctx);
    for (ssl_config_file *c : {&ssl_st.private_key, &ssl_st.certificate, &ssl_st.ca_cert})
        xfree(c->file_name);
    xfree(ssl_st.ca_setting);
    // Returns to the start state, including the -1, so a later ssl_init sets everything up anew.
    ssl_st = ssl_module{nullptr, -1, true, false, 0, {}, {}, {}, nullptr, false};
}

namespace {

// A verified controller's certificate must also name the address the
// target gives ("host:port"): a certificate of the same CA issued for
// another host does not pass the handshake.
void expect_peer_name(SSL *ssl, const char *target)
{
    // Without verification the certificate is not enforced, so there is no point in requiring a
    // name.
    if (SSL_get_verify_mode(ssl) == SSL_VERIFY_NONE)
        return;
    std::string host(target);
    size_t colon = host.rfind(':');
    if (colon != std::string::npos)
        host.erase(colon);
    unsigned char addr[16];
    // An address is matched against the IP entries of the certificate, a name against its DNS
    // names. Only a name is also sent to the server in the SNI extension.
    if (inet_pton(AF_INET, host.c_str(), addr) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else if (!host.empty()) {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
}

}  // namespace

int ssl_open(const char *name, char *suffix, stream **streamp, uint8_t dscp)
{
    int error = ssl_init();
    if (error)
        return error;
    struct sockaddr_in sin;
    int fd;
    error = inet_open_active(suffix, SSL_DEFAULT_PORT, &sin, &fd, dscp);
    // The descriptor decides, not the error: EAGAIN comes with a valid socket whose connect is
    // still running.
    if (fd < 0) {
        VLOG_ERR("%s: connect: %s", name, strerror(error));
        return error;
    }
    int state = error ? STATE_TCP_CONNECTING : STATE_SSL_CONNECTING;
    error = new_ssl_stream(name, fd, CLIENT, state, &sin, streamp);
    // Has to happen before the first ssl_connect, because the expected name is checked during the
    // handshake. On failure the socket is already closed.
    if (!error)
        expect_peer_name(ssl_stream_cast(*streamp)->ssl, suffix);
    return error;
}

int pssl_open(const char *, char *suffix, pstream **pstreamp, uint8_t dscp)
{
    int error = ssl_init();
    if (error)
        return error;
    struct sockaddr_in sin;
    int fd = inet_open_passive(suffix, SSL_DEFAULT_PORT, &sin, dscp);
    // inet_open_passive returns a negated errno, which is turned positive for the caller.
    if (fd < 0)
        return -fd;
    uint32_t ip = ntohl(sin.sin_addr.s_addr);
    char name[64];
    snprintf(name, sizeof name, "pssl:%u:%u.%u.%u.%u", ntohs(sin.sin_port), ip >> 24, ip >> 16 & 0xff,
             ip >> 8 & 0xff, ip & 0xff);
    pssl_pstream *ps = (pssl_pstream *)xzalloc(sizeof *ps);
    pstream_init(&ps->p, &pssl_pstream_class, name);
    ps->fd = fd;
    *pstreamp = &ps->p;
    return 0;
}

}  // namespace opflex
