// JSON-RPC peers over loopback: requests of 100 B, 4 KB and 64 KB payloads
// answered by a reflector thread (plain TCP or TLS through OpenSSL's own
// blocking sockets), as round trips one at a time (p50, p99) and pipelined
// (64 in flight: messages/s, MB/s of requests sent), beside socat carrying
// the same NUL-framed stream over TCP and over OpenSSL.
//   bench_of_jsonrpc [seconds per case, default 2]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "opflex/framework/comms/active_peer.h"
#include "opflex/framework/comms/zero_copy_openssl.h"
#include "opflex/framework/engine/handler_factory.h"
#include "opflex/framework/engine/opflex_handler.h"
#include "opflex/framework/engine/opflex_message.h"
#include "opflex/framework/logging/of_log_handler.h"

using namespace opflex::engine::internal;
using zuve::transport::ZeroCopyOpenSSL;
// Measures request round trips and pipelined throughput of the JSON-RPC transport, then pushes
// similar frames one way through a pair of socat processes for comparison. In ours() the calling
// thread drives a libuv loop: a Blob goes out through Bench, the Reflector thread answers with the
// same id, and the Handler that Factory made raises the answered count the timing loops watch.
// main creates a throwaway CA and server certificate first, because both the TLS runs and the
// socat listener read them from the temporary directory.
typedef std::chrono::steady_clock Clock;

namespace {

class Quiet : public opflex::logging::OFLogHandler {
public:
    Quiet() : OFLogHandler(12) {}
    void handleMessage(const std::string&, const int, const std::string&, const Level, const std::string&) override {}
};

// A request carrying a string of n bytes.
class Blob : public OpflexMessage {
public:
    // Keeps a pointer and no copy, so the string must outlive the message and its clones; ours()
    // holds one payload for all its requests.
    Blob(const std::string* s) : OpflexMessage("policy_resolve", REQUEST), s_(s) {}
    OpflexMessage* clone() override { return new Blob(s_); }
    void serializePayload(StringWriter& w) override { write(w); }
    void serializePayload(zuve::rpc::Writer& w) override { write(w); }

private:
    // One body for both writer types, so the two overloads cannot drift apart. The params become
    // an array holding one string.
    template <typename W>
    void write(W& w) {
        w.StartArray();
        w.String(s_->data(), static_cast<rapidjson::SizeType>(s_->size()));
        w.EndArray();
    }
    const std::string* s_;
};

struct Bench;
// Counts answers to policy_resolve on its Bench and ignores their content; that count is the sole
// completion signal of the timing loops.
class Handler : public OpflexHandler {
public:
    Handler(OpflexConnection* c, Bench* b) : OpflexHandler(c), b_(b) {}
    void handlePolicyResolveRes(const rapidjson::Value&) override;
    Bench* b_;
};

struct Factory : HandlerFactory {
    Bench* bench = nullptr;
    OpflexHandler* newHandler(OpflexConnection* c) override;
};

// The client end of the connection. Its fields are plain, not atomic, because the loop's callbacks
// run on the thread that calls runOnce().
struct Bench : public OpflexConnection {
    explicit Bench(Factory& f) : OpflexConnection(f) {}
    uv_loop_t loop;
    zuve::Peer* peer = nullptr;
    ZeroCopyOpenSSL::Ctx* ctx = nullptr;
    bool up = false;
    uint64_t answered = 0;
    std::string name = "b", remote = "r";
    const std::string& getName() override { return name; }
    const std::string& getDomain() override { return name; }
    const std::string& getRemotePeer() override { return remote; }
    void messagesReady() override {}
    zuve::Peer* getPeer() override { return peer; }
    static uv_loop_t* select(void* d) { return &static_cast<Bench*>(d)->loop; }
    // Acts on CONNECT alone. TLS is attached before up is set, so ours() cannot send its first
    // request ahead of it.
    static void onState(zuve::Peer* p, void* d, zuve::StateChange::To to, int) {
        Bench* b = static_cast<Bench*>(d);
        if (to == zuve::StateChange::CONNECT) {
            b->peer = p;
            if (b->ctx) ZeroCopyOpenSSL::attachTransport(p, b->ctx);
            b->up = true;
        }
    }
    // Blocks until there is something to handle when nothing is pending, so the waiting loops
    // around it do not spin.
    void runOnce() { uv_run(&loop, UV_RUN_ONCE); }
};

void Handler::handlePolicyResolveRes(const rapidjson::Value&) { ++b_->answered; }
// The downcast holds because ours() gives this factory to a Bench and to no other kind of
// connection.
OpflexHandler* Factory::newHandler(OpflexConnection* c) { return new Handler(c, static_cast<Bench*>(c)); }

// Answers each frame {"id":I,"method":M,"params":P} with {"id":I,"result":0}.
struct Reflector {
    int ls;
    int port;
    SSL_CTX* tls = nullptr;
    std::thread t;
    // The address is zeroed, so the port is 0 and the kernel picks a free one. listen() runs
    // before the constructor returns, so a client can connect as soon as it reads port, even if
    // the thread has not reached accept().
    Reflector(SSL_CTX* ctx) : tls(ctx) {
        ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(ls, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
        listen(ls, 4);
        t = std::thread([this] { serve(); });
    }
    // The shutdown releases a serve() still waiting in accept(). With a client connected, the join
    // waits until that client closes, so the peer must be torn down before the Reflector is
    // destroyed.
    ~Reflector() {
        shutdown(ls, SHUT_RDWR);
        ::close(ls);
        t.join();
    }
    // Serves one connection and then ends, so each case needs a Reflector of its own.
    void serve() {
        int s = accept(ls, nullptr, nullptr);
        if (s < 0) return;
        int one = 1;
        // The answers are small, and Nagle's algorithm could hold them back and distort the
        // round-trip times.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = nullptr;
        if (tls) {
            ssl = SSL_new(tls);
            SSL_set_fd(ssl, s);
            if (SSL_accept(ssl) != 1) return;
        }
        std::vector<char> buf(1 << 20);
        // frame lives outside the read loop because a request may be split over several reads.
        std::string frame, out;
        for (;;) {
            int n = ssl ? SSL_read(ssl, buf.data(), static_cast<int>(buf.size()))
                        : static_cast<int>(read(s, buf.data(), buf.size()));
            if (n <= 0) break;
            out.clear();
            for (int i = 0; i < n; ++i) {
                if (buf[i]) {
                    // Keeps just the first 64 bytes of a request, which is enough as the id comes
                    // first: the text before the number takes 24 bytes and a 64-bit number at most
                    // 20. The payload is skipped without being stored.
                    if (frame.size() < 64) frame.push_back(buf[i]);
                    continue;
                }
                // The id is the first array: ["policy_resolve",N].
                size_t end = frame.find(']');
                // {"id":["policy_resolve",7],"method":... becomes
                // {"id":["policy_resolve",7],"result":0}.
                out += frame.substr(0, end + 1) + ",\"result\":0}";
                out.push_back('\0');
                frame.clear();
            }
            // All answers to one read leave in a single write, so pipelined requests do not cost a
            // system call each. A read that completed no frame sends nothing.
            if (!out.empty()) {
                if (ssl)
                    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
                else if (write(s, out.data(), out.size()) < 0)
                    break;
            }
        }
        if (ssl) SSL_free(ssl);
        ::close(s);
    }
};

// Sorts the caller's vector in place and picks by rank: 5 samples at p = 0.5 give index 2. The
// min() keeps p = 1 inside the vector, and an empty one gives 0.
double pct(std::vector<double>& v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Runs one case, with half of the time for round trips and half for the pipelined part. The
// Reflector is declared first and so destroyed last, after the client's connection has been closed
// below.
void ours(bool tlsMode, size_t size, double seconds, SSL_CTX* server, ZeroCopyOpenSSL::Ctx* client) {
    Reflector r(tlsMode ? server : nullptr);
    Factory f;
    Bench b(f);
    uv_loop_init(&b.loop);
    zuve::initLoop(&b.loop);
    b.ctx = tlsMode ? client : nullptr;
    zuve::Peer::create("127.0.0.1", std::to_string(r.port), &Bench::onState, &b, &Bench::select);
    while (!b.up) b.runOnce();
    std::string payload(size, 'p');
    auto* cp = dynamic_cast<zuve::comms::internal::CommunicationPeer*>(b.peer);
    // Round trips, one at a time.
    std::vector<double> rtt;
    auto end = Clock::now() + std::chrono::duration<double>(seconds / 2);
    while (Clock::now() < end) {
        auto t0 = Clock::now();
        // With one request outstanding, the next answer is the one to this request, so a plain
        // count is enough to match them.
        uint64_t want = b.answered + 1;
        b.sendMessage(new Blob(&payload), true);
        while (b.answered < want) b.runOnce();
        rtt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // Pipelined, 64 in flight.
    uint64_t start = b.answered, sent = 0;
    auto t0 = Clock::now();
    end = t0 + std::chrono::duration<double>(seconds / 2);
    while (Clock::now() < end) {
        // Refills the window to 64. With 100 sent and 40 answered since start, 60 are in flight
        // and 4 more go out.
        while (sent - (b.answered - start) < 64) {
            b.sendMessage(new Blob(&payload), true);
            ++sent;
        }
        b.runOnce();
    }
    while (b.answered - start < sent) b.runOnce();
    // Read after the last answers have come in, so the rate divides all requests sent by the time
    // it took to get them all answered.
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // Requests alone are counted, each as its payload plus a fixed 60 bytes: a 100-byte payload
    // counts as 160.
    double frameBytes = size + 60;
    std::printf("%-5s %7zu  rtt p50 %8.1f us  p99 %8.1f us  %8.0f rt/s | pipelined %9.0f msg/s %8.1f MB/s\n",
                tlsMode ? "tls" : "plain", size, pct(rtt, 0.5), pct(rtt, 0.99), rtt.size() / (seconds / 2),
                sent / secs, sent * frameBytes / secs / 1e6);
    (void)cp;
    b.peer->destroy();
    zuve::finiLoop(&b.loop);
    // Closing finishes in callbacks, so the loop runs until uv_run() reports nothing active;
    // uv_loop_close() refuses a loop that still has open handles.
    while (uv_run(&b.loop, UV_RUN_ONCE)) {
    }
    uv_loop_close(&b.loop);
}

// The same frames through socat (plain) or openssl s_client/s_server (TLS).
void baseline(bool tlsMode, size_t size, const std::string& dir) {
    std::string frame = "{\"id\":[\"policy_resolve\",1],\"method\":\"policy_resolve\",\"params\":[\"" +
                        std::string(size, 'p') + "\"]}";
    frame.push_back('\0');
    // About 64 MiB of whole frames, and at least one. A 100-byte payload makes a 168-byte frame,
    // so 399,457 of them.
    size_t count = std::max<size_t>(1, (64u << 20) / frame.size());
    std::string file = dir + "/frames";
    FILE* f = std::fopen(file.c_str(), "wb");
    for (size_t i = 0; i < count; ++i) std::fwrite(frame.data(), 1, frame.size(), f);
    std::fclose(f);
    static int next = 0;
    // The counter moves the port on by one per call, so a case does not reuse the port of the one
    // before; the process id spreads separate runs over 20000 to 39999.
    int port = 20000 + (getpid() * 7 + ++next) % 20000;
    // socat at both ends, over TCP or over OpenSSL (openssl s_client stops at
    // the end of its input before sending it all, so it cannot carry a file).
    std::string p = std::to_string(port);
    std::string server = tlsMode ? "socat -u OPENSSL-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr,cert=" + dir +
                                       "/srv.crt,key=" + dir + "/srv.key,verify=0 OPEN:/dev/null &"
                                 : "socat -u TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr OPEN:/dev/null &";
    std::string client = tlsMode ? "socat -u OPEN:" + file + " OPENSSL:127.0.0.1:" + p + ",verify=0"
                                 : "socat -u OPEN:" + file + " TCP:127.0.0.1:" + p;
    // The listener goes to the background, and the half second lets it bind before the client
    // starts. It lies outside the timed part.
    if (std::system((server + " sleep 0.5").c_str()) != 0) return;
    auto t0 = Clock::now();
    // The timed span is the whole client process, including its start and any TLS handshake.
    // Nothing is answered, so the figure compares with the pipelined rate and not with the round
    // trips.
    int rc = std::system(client.c_str());
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%-5s %7zu  %s: %8.1f MB/s (%zu frames, rc %d)\n", tlsMode ? "tls" : "plain", size,
                tlsMode ? "socat OPENSSL -> socat OPENSSL-LISTEN" : "socat -> socat", count * frame.size() / secs / 1e6, count,
                rc);
    // The listener exits by itself once its single connection closes; this pause gives it time
    // before the next case.
    std::system("sleep 0.3");
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    static Quiet quiet;
    opflex::logging::OFLogHandler::registerHandler(quiet);
    ZeroCopyOpenSSL::initOpenSSL(true);
    // A writable array, because mkdtemp() replaces the X characters in place.
    char tmpl[] = "/tmp/ofbenchXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string k = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256";
    std::string mk = "cd " + dir + " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext && openssl req -x509 " + k +
                     " -keyout ca.key -out ca.crt -days 2 -subj /CN=bench-ca && openssl req " + k +
                     " -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 && openssl x509 -req -in srv.csr -CA ca.crt"
                     " -CAkey ca.key -CAcreateserial -out srv.crt -days 2 -extfile ext";
    if (std::system(("(" + mk + ") > /dev/null 2>&1").c_str()) != 0) return 1;
    SSL_CTX* server = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(server, (dir + "/srv.crt").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(server, (dir + "/srv.key").c_str(), SSL_FILETYPE_PEM);
    // The client's trust comes from the CA created for this run, the one that signed srv.crt.
    ZeroCopyOpenSSL::Ctx* client = ZeroCopyOpenSSL::Ctx::createCtx((dir + "/ca.crt").c_str());
    for (bool tlsMode : {false, true})
        for (size_t size : {100u, 4096u, 65536u}) {
            ours(tlsMode, size, seconds, server, client);
            baseline(tlsMode, size, dir);
        }
    delete client;
    SSL_CTX_free(server);
    // Removes the keys, the certificates and the frames file, which each baseline() call had
    // overwritten.
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
