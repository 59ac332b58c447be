// The TLS transport: contexts from files the openssl command line makes, and
// sessions against policyctl's TLS listener and openssl s_server, which must
// see the client's certificate; a server certificate of another CA ends the
// connection as a transport failure; tshark on lo sees only TLS records, and
// in plain text the NUL after each message.
#include <fcntl.h>
#include <sys/prctl.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "of_rpc_fixture.h"
#include "opflex/framework/comms/zero_copy_openssl.h"

using namespace ofrpc;
using namespace zuve::StateChange;
using zuve::transport::ZeroCopyOpenSSL;
using opflex::engine::internal::SendIdentityReq;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(d[c >> 4]);
        h.push_back(d[c & 15]);
    }
    return h;
}

// A CA, a second CA, a server certificate of each for 127.0.0.1 and a client
// key and certificate of the first in one file.
class Certs {
public:
    Certs() {
        char tmpl[] = "/tmp/ofrpctlsXXXXXX";
        dir = mkdtemp(tmpl);
        std::string k = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256";
        std::string cmd = "cd " + dir + " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext && " +
                          "openssl req -x509 " + k + " -keyout ca.key -out ca.crt -days 2 -subj /CN=of-test-ca && " +
                          "openssl req -x509 " + k + " -keyout ca2.key -out ca2.crt -days 2 -subj /CN=of-other-ca && " +
                          sign("srv", "ca", "/CN=127.0.0.1", k) + " && " + sign("srv2", "ca2", "/CN=127.0.0.1", k) +
                          " && " + sign("cli", "ca", "/CN=agent", k) + " && cat cli.key cli.crt > cli.pem";
        ok = netns::shell("(" + cmd + ") >log 2>&1") == 0;
    }
    ~Certs() { netns::shell("rm -rf " + dir); }
    std::string path(const std::string& f) const { return dir + "/" + f; }
    std::string dir;
    bool ok;

private:
    static std::string sign(const std::string& name, const std::string& ca, const std::string& subj,
                            const std::string& k) {
        return "openssl req " + k + " -keyout " + name + ".key -out " + name + ".csr -subj " + subj +
               " && openssl x509 -req -in " + name + ".csr -CA " + ca + ".crt -CAkey " + ca +
               ".key -CAcreateserial -out " + name + ".crt -days 2 -sha256 -extfile ext";
    }
};

// The owner attaches TLS when the connection comes up, as an OpFlex
// connection does.
class TlsConn : public TestConn {
public:
    TlsConn(uv_loop_t* l, ZeroCopyOpenSSL::Ctx* c) : TestConn(l), ctx(c) {}
    ZeroCopyOpenSSL::Ctx* ctx;
    bool attached = false;
    static void onState(zuve::Peer* p, void* data, zuve::StateChange::To to, int error) {
        TestConn::onState(p, data, to, error);
        TlsConn* c = static_cast<TlsConn*>(data);
        if (to == CONNECT) c->attached = ZeroCopyOpenSSL::attachTransport(p, c->ctx);
    }
};

class OfRpcTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZeroCopyOpenSSL::initOpenSSL(true); }
    void SetUp() override { ASSERT_TRUE(certs.ok) << slurp(certs.path("log")); }
    void TearDown() override {
        if (conn && conn->peer) conn->peer->destroy();
        loop.fini();
        delete ctx;
    }
    void connect(int port) {
        ctx = ZeroCopyOpenSSL::Ctx::createCtx(certs.path("ca.crt").c_str(), certs.path("cli.pem").c_str());
        ASSERT_NE(nullptr, ctx);
        conn = std::make_unique<TlsConn>(&loop.loop, ctx);
        conn->peer = zuve::Peer::create("127.0.0.1", std::to_string(port), &TlsConn::onState, conn.get(),
                                        &TestConn::select);
        ASSERT_TRUE(loop.run_until([&] { return conn->count(CONNECT) > 0; }));
        EXPECT_TRUE(conn->attached);
    }
    std::vector<Policyctl::Frame> frames(Policyctl& ctl, size_t n) {
        std::vector<Policyctl::Frame> f;
        loop.run_until([&] { return (f = ctl.frames()).size() >= n; });
        return f;
    }

    Certs certs;
    Loop loop;
    ZeroCopyOpenSSL::Ctx* ctx = nullptr;
    std::unique_ptr<TlsConn> conn;
};

// tshark on lo for one port, until stop().
class Capture {
public:
    Capture(Loop& loop, const std::string& dir, int port) : file(dir + "/cap.pcap"), log(dir + "/tshark.log") {
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid = netns::spawn({"tshark", "-i", "lo", "-f", "tcp port " + std::to_string(port), "-w", file}, "", {}, err,
                           err);
        close(err);
        started = pid > 0 && loop.run_until([&] { return slurp(log).find("Capture started") != std::string::npos; });
    }
    ~Capture() { stop(); }
    void stop() {
        if (pid > 0) {
            usleep(300000);  // the last segments reach the capture
            kill(pid, SIGINT);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    // The client's bytes of the first stream, as hex.
    std::string followed() {
        std::string out;
        netns::shell("tshark -r " + file + " -q -z follow,tcp,raw,0", &out);
        return out;
    }
    std::string file, log;
    pid_t pid = 0;
    bool started = false;
};

const std::string kIdentity =
    "{\"id\":[\"send_identity\",1],\"method\":\"send_identity\",\"params\":[{\"proto_version\":\"1.0\","
    "\"name\":\"agent1\",\"domain\":\"dom\",\"my_role\":[\"policy_element\"]}]}";

TEST_F(OfRpcTls, ContextsFromFilesAndTheirFailures) {
    TimedLog log(&loop.loop, 0);
    EXPECT_EQ(UV_EEXIST, ZeroCopyOpenSSL::initOpenSSL(true));
    EXPECT_EQ(1u, log.find(11, "OpenSSL was already initialized").size());

    EXPECT_EQ(nullptr, ZeroCopyOpenSSL::Ctx::createCtx("/nonexistent/of-ca.pem"));
    EXPECT_EQ(1u, log.find(11, "Error [2] (\"No such file or directory\") on path \"/nonexistent/of-ca.pem\" does not exist").size());
    EXPECT_EQ(1u, log.find(11, "Encountered 1 failure(s)").size());
    // A key-and-certificate file holding neither: two failures.
    EXPECT_EQ(nullptr, ZeroCopyOpenSSL::Ctx::createCtx(certs.path("ca.crt").c_str(), certs.path("ext").c_str()));
    EXPECT_EQ(1u, log.find(11, "Encountered 2 failure(s)").size());
    // A directory of CAs, and the key and certificate in one file.
    ZeroCopyOpenSSL::Ctx* c = ZeroCopyOpenSSL::Ctx::createCtx(certs.dir.c_str(), certs.path("cli.pem").c_str());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(c->getSslCtx()));
    EXPECT_EQ(SSL_VERIFY_PEER, SSL_CTX_get_verify_mode(c->getSslCtx()));
    delete c;

    ZeroCopyOpenSSL::Ctx pass(SSL_CTX_new(TLS_method()), "secret"), none(SSL_CTX_new(TLS_method()), nullptr);
    char buf[8];
    EXPECT_EQ(-1, ZeroCopyOpenSSL::Ctx::pwdCb(buf, 5, 0, &pass));
    EXPECT_EQ(6, ZeroCopyOpenSSL::Ctx::pwdCb(buf, 8, 0, &pass));
    EXPECT_EQ("secret", std::string(buf, 6));
    EXPECT_EQ(0, ZeroCopyOpenSSL::Ctx::pwdCb(buf, 8, 0, &none));
    EXPECT_EQ(0, ZeroCopyOpenSSL::Ctx::pwdCb(buf, 8, 0, nullptr));

    // No context: the peer keeps its transport.
    TestConn tc(&loop.loop);
    zuve::Peer* p = zuve::Peer::create("127.0.0.1", "9", &TestConn::onState, &tc, &TestConn::select);
    auto* cp = dynamic_cast<zuve::comms::internal::CommunicationPeer*>(p);
    const void* before = &cp->transport().cb();
    EXPECT_FALSE(ZeroCopyOpenSSL::attachTransport(p, nullptr));
    EXPECT_EQ(before, &cp->transport().cb());
    p->destroy();
}

TEST_F(OfRpcTls, SessionWithPolicyctlThatChecksTheClientAndOnlyTlsOnTheWire) {
    Policyctl ctl({"--tls", "127.0.0.1:0", "--cert", certs.path("srv.crt"), "--key", certs.path("srv.key"), "--ca",
                   certs.path("ca.crt")});
    ASSERT_EQ(1u, ctl.ports.size());
    bool root = geteuid() == 0;
    std::unique_ptr<Capture> cap;
    if (root) {
        cap = std::make_unique<Capture>(loop, certs.dir, ctl.ports[0]);
        ASSERT_TRUE(cap->started) << slurp(cap->log);
    }
    connect(ctl.ports[0]);
    conn->sendMessage(new SendIdentityReq("agent1", "dom", 1), true);
    dynamic_cast<zuve::Peer*>(conn->peer)->startKeepAlive(100000, 100000, 8000);
    ASSERT_TRUE(loop.run_until([&] { return conn->rec().calls.size() == 1; }));
    auto f = frames(ctl, 2);
    ASSERT_EQ(2u, f.size());
    EXPECT_EQ(kIdentity, f[0].bytes);
    EXPECT_EQ(0u, f[1].bytes.find("{\"id\":[\"echo\",0],\"method\":\"echo\""));
    // policyctl's echo request, answered through TLS.
    ASSERT_TRUE(ctl.cmd("{\"cmd\":\"echo\",\"id\":77}"));
    f = frames(ctl, 3);
    ASSERT_EQ(3u, f.size());
    EXPECT_EQ(0u, f[2].bytes.find("{\"id\":77,\"result\":["));
    EXPECT_EQ(1, ctl.events("tls"));
    EXPECT_EQ(0, conn->count(TRANSPORT_FAILURE));
    EXPECT_EQ(0, conn->count(DISCONNECT));
    if (!root) GTEST_SKIP() << "not root: tshark on lo not run";
    cap->stop();
    std::string out = cap->followed();
    EXPECT_NE(std::string::npos, out.find("Follow: tcp,raw")) << out.substr(0, 400);
    EXPECT_EQ(std::string::npos, out.find(hex("send_identity")));
    std::string records;
    ASSERT_EQ(0, netns::shell("tshark -r " + cap->file + " -d tcp.port==" + std::to_string(ctl.ports[0]) +
                                  ",tls -Y tls.app_data -T fields -e frame.number",
                              &records));
    EXPECT_FALSE(records.empty()) << out.substr(0, 600);  // the messages went as TLS application data
}

TEST_F(OfRpcTls, PlainTextOnTheWireEndsEachMessageWithANul) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: tshark on lo not run";
    Policyctl ctl({"--tcp", "127.0.0.1:0"});
    ASSERT_EQ(1u, ctl.ports.size());
    Capture cap(loop, certs.dir, ctl.ports[0]);
    ASSERT_TRUE(cap.started) << slurp(cap.log);
    TestConn plain(&loop.loop);
    plain.peer = zuve::Peer::create("127.0.0.1", std::to_string(ctl.ports[0]), &TestConn::onState, &plain,
                                    &TestConn::select);
    ASSERT_TRUE(loop.run_until([&] { return plain.count(CONNECT) > 0; }));
    plain.sendMessage(new SendIdentityReq("agent1", "dom", 1), true);
    ASSERT_TRUE(loop.run_until([&] { return plain.rec().calls.size() == 1; }));
    loop.run_for(200);
    cap.stop();
    std::string out = cap.followed();
    // Follow prints each direction's bytes as hex lines.
    std::string flat;
    for (char c : out)
        if (c != '\n' && c != '\t' && c != ' ') flat.push_back(c);
    EXPECT_NE(std::string::npos, flat.find(hex(kIdentity) + "00")) << out.substr(0, 400);
    plain.peer->destroy();
    loop.run_until([&] { return plain.count(DELETE) == 1; });
}

TEST_F(OfRpcTls, SessionWithOpensslServerThatRequiresTheClientCertificate) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    close(s);
    int port = ntohs(a.sin_port);
    // s_server's input stays open (a pipe the test keeps) so that it does not end.
    int in[2];
    ASSERT_EQ(0, pipe(in));
    std::string out = certs.path("s_server.out");
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        if (!netns::tie_to(parent)) _exit(127);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in[0], 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execlp("openssl", "openssl", "s_server", "-accept", ("127.0.0.1:" + std::to_string(port)).c_str(), "-cert",
               certs.path("srv.crt").c_str(), "-key", certs.path("srv.key").c_str(), "-CAfile",
               certs.path("ca.crt").c_str(), "-Verify", "1", "-naccept", "1", (char*)nullptr);
        _exit(127);
    }
    close(in[0]);
    ASSERT_TRUE(loop.run_until([&] { return slurp(out).find("ACCEPT") != std::string::npos; }));
    connect(port);
    conn->sendMessage(new SendIdentityReq("agent1", "dom", 1), true);
    ASSERT_TRUE(loop.run_until([&] { return slurp(out).find("\"my_role\":[\"policy_element\"]}]}") != std::string::npos; }))
        << slurp(out);
    EXPECT_NE(std::string::npos, slurp(out).find(kIdentity));
    EXPECT_NE(std::string::npos, slurp(out).find("CN = agent"));  // it saw our certificate
    EXPECT_EQ(0, conn->count(TRANSPORT_FAILURE));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(in[1]);
}

TEST_F(OfRpcTls, AServerCertificateOfAnotherCaIsATransportFailure) {
    Policyctl ctl({"--tls", "127.0.0.1:0", "--cert", certs.path("srv2.crt"), "--key", certs.path("srv2.key")});
    ASSERT_EQ(1u, ctl.ports.size());
    connect(ctl.ports[0]);
    ASSERT_TRUE(loop.run_until([&] { return conn->count(DISCONNECT) > 0; }));
    EXPECT_GE(conn->count(TRANSPORT_FAILURE), 1);
    EXPECT_TRUE(ctl.frames().empty());
}

}  // namespace
