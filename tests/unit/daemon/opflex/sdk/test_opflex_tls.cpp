// The TLS stream over the loopback: the agent's key, certificate and CA
// files, a handshake between the listener and a client of one process, a
// plain peer on a TLS target, the accepted stream's name, and the library's
// shutdown giving back what the TLS configuration took of the platform heap.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "opflex/sdk/logging.h"
#include "opflex/sdk/opflex_lib.h"
#include "opflex/sdk/opflex_stream.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/qwproto.h"
#include "opflex/sdk/socket_util.h"
#include "opflex/sdk/stream_ssl.h"
#include "uw/host_root.h"

using namespace opflex;

namespace {

struct log_capture {
    char *text = nullptr;
    size_t len = 0;
    FILE *f = nullptr;
    log_capture()
    {
        f = open_memstream(&text, &len);
        vlog_set_file(f);
    }
    std::string lines()
    {
        fflush(f);
        return std::string(text, len);
    }
    ~log_capture()
    {
        vlog_set_file(nullptr);
        fclose(f);
        free(text);
    }
};

// A self-signed certificate for 127.0.0.1 that is also its own CA: the
// agent's key and certificate, and the CA both ends trust.
void write_tls_files(bool with_ca = true)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    ASSERT_NE(nullptr, key);
    X509 *x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)"agent-test", -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
        X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        ASSERT_NE(nullptr, e);
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    }
    ASSERT_GT(X509_sign(x, key, EVP_sha256()), 0);
    hsw_host_mkdirs("/tmp/server.key");
    FILE *f = fopen(hsw_host_path("/tmp/server.key").c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    for (const char *p : {"/tmp/server.crt", "/tmp/ca.crt"}) {
        if (!with_ca && !strcmp(p, "/tmp/ca.crt"))
            continue;
        f = fopen(hsw_host_path(p).c_str(), "w");
        PEM_write_X509(f, x);
        fclose(f);
    }
    X509_free(x);
    EVP_PKEY_free(key);
}

void remove_tls_files()
{
    for (const char *p : {"/tmp/server.key", "/tmp/server.crt", "/tmp/ca.crt"})
        unlink(hsw_host_path(p).c_str());
}

uint16_t listener_port(const char *name)
{
    return (uint16_t)atoi(strchr(name, ':') + 1);
}

// Both ends' steps until both return other than EAGAIN (a few seconds).
bool handshake(stream *a, stream *b, int *ra, int *rb)
{
    for (int i = 0; i < 500; i++) {
        *ra = stream_connect(a);
        *rb = stream_connect(b);
        if (*ra != EAGAIN && *rb != EAGAIN)
            return true;
        usleep(5000);
    }
    return false;
}

class Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        remove_tls_files();
        stream_ssl_exit();
    }
    void TearDown() override
    {
        poll_loop_clear();
        stream_ssl_exit();
        remove_tls_files();
    }
    // A client stream to the listener and the listener's side of it.
    void connect_pair(pstream *ps, stream **client, stream **server)
    {
        std::string target = "ssl:127.0.0.1:" + std::to_string(listener_port(pstream_get_name(ps)));
        ASSERT_EQ(0, stream_open(target.c_str(), client, 0));
        int rc = EAGAIN;
        for (int i = 0; i < 200 && rc == EAGAIN; i++) {
            stream_connect(*client);
            rc = pstream_accept(ps, server);
            if (rc == EAGAIN)
                usleep(5000);
        }
        ASSERT_EQ(0, rc);
    }
};

TEST_F(Tls, AListenerAndAClientOfTheAgentsCertificateShakeHands)
{
    write_tls_files();
    log_capture log;
    pstream *ps = nullptr;
    ASSERT_EQ(0, pstream_open("pssl:0:127.0.0.1", &ps, 0));
    std::string lines = log.lines();
    EXPECT_NE(std::string::npos, lines.find("stream_ssl|INFO|Setting SOD certs")) << lines;
    EXPECT_NE(std::string::npos, lines.find("stream_ssl|INFO|Trusting CA cert from " + hsw_host_path("/tmp/ca.crt") +
                                            " (/CN=agent-test) (fingerprint "))
        << lines;
    stream *client = nullptr, *server = nullptr;
    ASSERT_NO_FATAL_FAILURE(connect_pair(ps, &client, &server));
    // The client's port is not 6633: the name keeps it.
    std::string sname = stream_get_name(server);
    EXPECT_EQ(0u, sname.find("ssl:127.0.0.1:")) << sname;
    EXPECT_NE("ssl:127.0.0.1", sname);
    int rc = EAGAIN, rs = EAGAIN;
    ASSERT_TRUE(handshake(client, server, &rc, &rs));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, rs);

    ASSERT_EQ(5, stream_send(client, "hello", 5));
    char buf[16];
    ssize_t n = -EAGAIN;
    for (int i = 0; i < 200 && n == -EAGAIN; i++) {
        stream_run(client);
        n = stream_recv(server, buf, sizeof buf);
        if (n == -EAGAIN)
            usleep(5000);
    }
    ASSERT_EQ(5, n);
    EXPECT_EQ(0, memcmp(buf, "hello", 5));

    // More than the sockets hold while the peer does not read: the stream
    // keeps the rest, and refuses a second message until it is sent.
    std::string big(32u << 20, 'x');
    ASSERT_EQ((ssize_t)big.size(), stream_send(client, big.data(), big.size()));
    EXPECT_EQ(-EAGAIN, stream_send(client, "more", 4));
    stream_close(client);
    stream_close(server);
    pstream_close(ps);
}

// A plain openflex peer on a TLS target: the handshake fails and the bytes
// it sent are named.
TEST_F(Tls, APlainPeerOnATlsTargetIsNamedWhenTheHandshakeFails)
{
    write_tls_files();
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(l, (sockaddr *)&sin, sizeof sin));
    listen(l, 1);
    socklen_t len = sizeof sin;
    getsockname(l, (sockaddr *)&sin, &len);
    std::string target = "ssl:127.0.0.1:" + std::to_string(ntohs(sin.sin_port));
    stream *client = nullptr;
    ASSERT_EQ(0, stream_open(target.c_str(), &client, 0));
    pollfd p{l, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    int peer = accept(l, nullptr, nullptr);
    uint8_t discover[120] = {1, 0, 0, 120, 0, 0, 0, 1};
    ASSERT_EQ(120, write(peer, discover, sizeof discover));
    log_capture log;
    int rc = EAGAIN;
    for (int i = 0; i < 500 && rc == EAGAIN; i++) {
        rc = stream_connect(client);
        if (rc == EAGAIN)
            usleep(5000);
    }
    EXPECT_EQ(EPROTO, rc);
    std::string lines = log.lines();
    EXPECT_NE(std::string::npos, lines.find("stream_ssl|WARN|" + target + ": received openflex data on SSL channel"))
        << lines;
    stream_close(client);
    close(peer);
    close(l);
}

// Without the files the stream is refused, one line per missing item; once
// they exist the next stream reads them.
TEST_F(Tls, MissingMaterialIsReadAgainOnTheNextStream)
{
    {
        log_capture log;
        stream *s = nullptr;
        EXPECT_EQ(ENOPROTOOPT, stream_open("ssl:127.0.0.1:9", &s, 0));
        EXPECT_EQ(nullptr, s);
        std::string lines = log.lines();
        for (const char *want :
             {"stream_ssl|INFO|Setting SOD certs", "stream_ssl|INFO|Trying to read certificates again..",
              "stream_ssl|ERR|Private key must be configured to use SSL",
              "stream_ssl|ERR|Certificate must be configured to use SSL",
              "stream_ssl|ERR|CA certificate must be configured to use SSL"})
            EXPECT_NE(std::string::npos, lines.find(want)) << want << "\n" << lines;
    }
    write_tls_files();
    // The key and certificate are read again; the CA was set at the first
    // initialisation and stays missing.
    {
        log_capture log;
        stream *s = nullptr;
        EXPECT_EQ(ENOPROTOOPT, stream_open("ssl:127.0.0.1:9", &s, 0));
        std::string lines = log.lines();
        EXPECT_NE(std::string::npos, lines.find("Trying to read certificates again..")) << lines;
        EXPECT_EQ(std::string::npos, lines.find("Private key must be configured")) << lines;
        EXPECT_EQ(std::string::npos, lines.find("Certificate must be configured")) << lines;
        EXPECT_NE(std::string::npos, lines.find("CA certificate must be configured to use SSL")) << lines;
    }
}

// A CA setting of "none" turns peer validation off with one warning.
TEST_F(Tls, ACaSettingOfNoneDisablesValidation)
{
    write_tls_files(false);
    stream_ssl_set_ca_setting("none", false);
    log_capture log;
    pstream *ps = nullptr;
    ASSERT_EQ(0, pstream_open("pssl:0:127.0.0.1", &ps, 0));
    stream *client = nullptr, *server = nullptr;
    ASSERT_NO_FATAL_FAILURE(connect_pair(ps, &client, &server));
    std::string lines = log.lines();
    EXPECT_NE(std::string::npos,
              lines.find("stream_ssl|WARN|Peer certificate validation disabled (this is a security risk)"))
        << lines;
    int rc = EAGAIN, rs = EAGAIN;
    ASSERT_TRUE(handshake(client, server, &rc, &rs));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, rs);
    stream_close(client);
    stream_close(server);
    pstream_close(ps);
    stream_ssl_set_ca_setting(nullptr, false);
}

// A TLS server of the test's own (no client certificate asked) on a
// listening socket; step() runs its side of one handshake.
struct plain_tls_server {
    SSL_CTX *ctx = nullptr;
    int l = -1, fd = -1;
    SSL *ssl = nullptr;
    uint16_t port = 0;
    plain_tls_server()
    {
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, hsw_host_path("/tmp/server.crt").c_str());
        SSL_CTX_use_PrivateKey_file(ctx, hsw_host_path("/tmp/server.key").c_str(), SSL_FILETYPE_PEM);
        l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, (sockaddr *)&sin, sizeof sin);
        listen(l, 4);
        socklen_t len = sizeof sin;
        getsockname(l, (sockaddr *)&sin, &len);
        port = ntohs(sin.sin_port);
    }
    void step()
    {
        if (!ssl) {
            pollfd p{l, POLLIN, 0};
            if (poll(&p, 1, 0) != 1)
                return;
            fd = accept(l, nullptr, nullptr);
            set_nonblocking(fd);
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
        }
        SSL_accept(ssl);
    }
    void drop()
    {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            close(fd);
        ssl = nullptr;
        fd = -1;
    }
    ~plain_tls_server()
    {
        drop();
        close(l);
        SSL_CTX_free(ctx);
    }
};

// With bootstrap on and no CA file yet, the first controller's own CA
// certificate is saved (read-only) and that connection dropped; the next
// one is verified against it.
TEST_F(Tls, TheFirstPeersCaIsSavedWhenBootstrapping)
{
    write_tls_files(false);
    stream_ssl_set_ca_setting("/tmp/ca.crt", true);
    plain_tls_server server;
    std::string target = "ssl:127.0.0.1:" + std::to_string(server.port);
    std::string ca = hsw_host_path("/tmp/ca.crt");
    for (int round = 0; round < 2; round++) {
        log_capture log;
        stream *client = nullptr;
        ASSERT_EQ(0, stream_open(target.c_str(), &client, 0)) << round;
        int rc = EAGAIN;
        for (int i = 0; i < 500 && rc == EAGAIN; i++) {
            server.step();
            rc = stream_connect(client);
            if (rc == EAGAIN)
                usleep(5000);
        }
        std::string lines = log.lines();
        if (round == 0) {
            EXPECT_EQ(EPROTO, rc);
            EXPECT_NE(std::string::npos, lines.find("stream_ssl|INFO|successfully bootstrapped CA cert to " + ca))
                << lines;
            EXPECT_NE(std::string::npos, lines.find("killing successful connection to retry using CA cert")) << lines;
            struct stat st;
            ASSERT_EQ(0, stat(ca.c_str(), &st));
            EXPECT_EQ(0444u, st.st_mode & 0777);
        } else {
            EXPECT_EQ(0, rc) << lines;
        }
        stream_close(client);
        server.drop();
    }
    stream_ssl_set_ca_setting(nullptr, false);
}

// The platform heap of the shutdown test: every live block.
std::map<void *, size_t> live;
void *h_malloc(size_t n)
{
    void *p = malloc(n);
    live[p] = n;
    return p;
}
void *h_calloc(size_t c, size_t n)
{
    void *p = calloc(c, n);
    live[p] = c * n;
    return p;
}
void *h_realloc(void *p, size_t n)
{
    live.erase(p);
    void *q = realloc(p, n);
    live[q] = n;
    return q;
}
int h_free(void *p)
{
    live.erase(p);
    free(p);
    return 0;
}
int t_create(opflex_timer_t *out, int, const opflex_timespec *, void *, opflex_timer_handler)
{
    *out = reinterpret_cast<opflex_timer_t>(0x100);
    return 0;
}
int t_other(opflex_timer_t) { return 0; }
int no_cert(const char *, uint32_t *, uint8_t *) { return -1; }
const opflexPlatformCbs heap_platform = {t_create, t_other, t_other, t_other, no_cert,
                                         h_realloc, h_malloc, h_calloc, h_free};

// What a TLS stream took of the platform heap (the names of the key,
// certificate and CA files the shared context loaded) is given back by the
// library's shutdown, before the host destroys that heap.
TEST_F(Tls, TheShutdownGivesBackTheTlsConfigurationsBlocks)
{
    write_tls_files();
    opflex_lib_reset();
    opflexHdl h = nullptr;
    const uint8_t addr[OPFLEX_ADDR_LEN] = {0, 0, 5, 0, 0, 10};
    const uint8_t mac[8] = {2, 0, 0, 0x12, 0x60, 5};
    ASSERT_EQ(0, opflexInit(&h, OPFLEX_BASE_ID, addr, mac, 1, 100, "orvalis_trq", 0));
    opflexPlatformCbsRegister(h, &heap_platform);
    std::map<void *, size_t> before = live;
    pstream *ps = nullptr;
    ASSERT_EQ(0, pstream_open("pssl:0:127.0.0.1", &ps, 0));
    pstream_close(ps);
    size_t taken = 0;
    for (auto &b : live)
        taken += !before.count(b.first);
    EXPECT_GE(taken, 3u);  // the three file names at least
    ASSERT_EQ(0, opflexShutdown(h));
    for (auto &b : live)
        EXPECT_TRUE(before.count(b.first)) << "a block of " << b.second << " bytes is left";
    opflex_lib_reset();
}

}  // namespace
