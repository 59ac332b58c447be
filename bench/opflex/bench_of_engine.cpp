// The engine against a minimal NUL-framed peer of the benchmark's own over
// loopback (it answers the identity with the three roles and every other
// request with an empty result, and counts endpoint declarations):
// - reconnect: the peer stopped and started again on its port 10 times;
//   time from the restart to READY and to the first declaration again,
//   beside the transport's 1,250 ms retry wake-up;
// - declare: 10,000 local endpoints committed at once; time from the commit
//   call (the objects already built in the mutator) to the last
//   declaration, beside the processor's 250 ms delay; five rounds at
//   commits spread over the processor timer's period: each, the median and
//   the longest.
//   bench_of_engine [endpoints, default 10000] [restarts, default 10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opflex/framework/logging/of_log_handler.h"
#include "opflex/framework/modb/model_metadata.h"
#include "opflex/framework/modb/mutator.h"
#include "opflex/framework/ofcore/of_framework.h"

using namespace opflex;
// Runs an agent framework and a hand-written peer in one process and prints how long declarations
// and reconnects take. MiniPeer answers on its own thread and leaves its counts and timestamps in
// atomics, while Status records the framework's connection events under its mutex; main polls both
// through wait() and subtracts its own start times. The declaration count runs on through the
// whole program, so the rounds and restarts compare against running totals. The peer starts first
// because the framework needs its port, and the root object is committed before endpoints are hung
// under it.
typedef std::chrono::steady_clock Clock;

namespace {

class Quiet : public logging::OFLogHandler {
public:
    Quiet() : OFLogHandler(12) {}
    // Drops the messages handed to it, so logging neither mixes with the printed results nor adds
    // terminal writes to the timings.
    void handleMessage(const std::string&, const int, const std::string&, const Level, const std::string&) override {}
};

enum : uint64_t { ROOT = 1, EP = 2 };
// A property id is its class id shifted left by 15 plus a number within the class: EP_UUID is (2
// << 15) + 1 = 65537. The composite property adds 0x80000000 and uses the child's class id as that
// number, giving 0x80008002.
const uint64_t EP_UUID = (EP << 15) + 1, ROOT_EP = 0x80000000ull + (ROOT << 15) + EP;

// The owner strings "policy" and "local" are the ones main passes to its mutators, so a change
// here has to be made there too. The model is static, so the returned reference stays valid after
// the call.
const modb::ModelMetadata& model() {
    using namespace modb;
    static const ModelMetadata m("bench",
                                 {ClassInfo(ROOT, ClassInfo::POLICY, "Root", "policy",
                                            {PropertyInfo(ROOT_EP, "Ep", PropertyInfo::COMPOSITE, EP,
                                                          PropertyInfo::VECTOR)},
                                            {}),
                                  ClassInfo(EP, ClassInfo::LOCAL_ENDPOINT, "Ep", "local",
                                            {PropertyInfo(EP_UUID, "uuid", PropertyInfo::STRING, PropertyInfo::SCALAR)},
                                            {EP_UUID})});
    return m;
}

// One connection at a time; counts endpoint_declare requests.
class MiniPeer {
public:
    // Port 0 lets the kernel choose, and getsockname() reads the choice back into port; a restart
    // passes that number again so the agent finds the peer where it was.
    void start(int wantPort) {
        ls = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Without this, binding the same port again could fail while connections of the previous
        // run linger in TIME_WAIT.
        setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(wantPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 4) != 0) {
            perror("bind");
            exit(1);
        }
        socklen_t l = sizeof a;
        getsockname(ls, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
        // Set before the thread exists, since serve() tests it first and would return at once on
        // false.
        running = true;
        firstDeclareNs = 0;
        th = std::thread([this] { serve(); });
    }
    void stop() {
        running = false;
        // On Linux the shutdown wakes a serve() blocked in accept(), which closing the descriptor
        // alone does not do.
        shutdown(ls, SHUT_RDWR);
        ::close(ls);
        int c = conn.exchange(-1);
        // A shutdown makes the blocked read() return; serve() then closes the connection itself.
        if (c >= 0) shutdown(c, SHUT_RDWR);
        // After the join no thread touches the counters, and start() may assign th again;
        // assigning to a thread still joinable would terminate the program.
        th.join();
    }
    int port = 0;
    // Never reset, neither between rounds nor by a restart.
    std::atomic<int> declares{0};
    std::atomic<int64_t> lastDeclareNs{0};
    // Steady-clock nanoseconds; 0 means no declaration since the last reset.
    std::atomic<int64_t> firstDeclareNs{0};

private:
    // Cuts the id out as text instead of parsing JSON, and echoes it unchanged. In
    // {"id":["m",7],... i is 1 and j is 12, so 7 characters from position 6 give ["m",7]. A frame
    // without an id or a closing bracket gets no answer.
    void reply(int c, const std::string& frame) {
        size_t i = frame.find("\"id\":");
        size_t j = frame.find(']', i);
        if (i == std::string::npos || j == std::string::npos) return;
        std::string id = frame.substr(i + 5, j - i - 4);
        std::string out;
        // The match is on exact text, so it relies on the sender writing no space after the colon.
        if (frame.find("\"method\":\"send_identity\"") != std::string::npos) {
            out = "{\"id\":" + id +
                  ",\"result\":{\"name\":\"bench\",\"my_role\":[\"policy_repository\",\"endpoint_registry\","
                  "\"observer\"],\"peers\":[{\"connectivity_info\":\"127.0.0.1:" +
                  std::to_string(port) + "\"}]}}";
        } else {
            if (frame.find("\"method\":\"endpoint_declare\"") != std::string::npos) {
                // Both times are stored before the count goes up, so when main sees the count it
                // waits for, the times of those declarations are already there.
                lastDeclareNs = Clock::now().time_since_epoch().count();
                int64_t zero = 0;
                // Succeeds only while the value is 0, so later declarations leave the first time
                // alone.
                firstDeclareNs.compare_exchange_strong(zero, lastDeclareNs.load());
                ++declares;
            }
            out = "{\"id\":" + id + ",\"result\":{}}";
        }
        // The NUL ends the frame; the receiver has no other length information.
        out.push_back('\0');
        ssize_t n = write(c, out.data(), out.size());
        (void)n;
    }
    void serve() {
        while (running) {
            int c = accept(ls, nullptr, nullptr);
            if (c < 0) return;
            conn = c;
            std::string buf;
            char b[65536];
            while (true) {
                ssize_t n = read(c, b, sizeof b);
                if (n <= 0) break;
                buf.append(b, n);
                size_t start = 0, z;
                // Answers every complete frame in the buffer, then removes them in one erase. From
                // "a\0b\0c" it answers a and b, start ends at 4, and "c" waits for the next read.
                while ((z = buf.find('\0', start)) != std::string::npos) {
                    reply(c, buf.substr(start, z - start));
                    start = z + 1;
                }
                buf.erase(0, start);
            }
            ::close(c);
            conn = -1;
        }
    }
    int ls = -1;
    std::atomic<int> conn{-1};
    std::atomic<bool> running{false};
    std::thread th;
};

class Status : public ofcore::PeerStatusListener {
public:
    void peerStatusUpdated(const std::string&, int, PeerStatus s) override {
        std::lock_guard<std::mutex> g(m);
        last = s;
        // The time is taken here, in the callback, so main's polling interval does not enter the
        // reconnect figure. The comma keeps both updates under the if.
        if (s == READY) ++readies, readyAt = Clock::now();
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    int last = 0, readies = 0;
    Clock::time_point readyAt;
};

// Polls f every 200 microseconds and gives up once f is still false after ms milliseconds. The
// printed latencies come from timestamps taken elsewhere, so the sleep does not add to them.
template <typename F>
bool wait(F f, int ms = 30000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Both arguments must come from the same steady clock with nanosecond ticks: t0 at 5,000,000 and
// ns at 7,500,000 give 2.5.
double ms_since(Clock::time_point t0, int64_t ns) {
    return (ns - t0.time_since_epoch().count()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int endpoints = argc > 1 ? atoi(argv[1]) : 10000;
    int restarts = argc > 2 ? atoi(argv[2]) : 10;
    // The peer's own writes to an agent gone fail instead of ending the program.
    signal(SIGPIPE, SIG_IGN);
    Quiet quiet;
    logging::OFLogHandler::registerHandler(quiet);
    MiniPeer peer;
    peer.start(0);
    // Declared outside the framework's block so that it outlives the framework, which holds a
    // pointer to it.
    Status st;
    {
        ofcore::OFFramework fw;
        fw.setModel(model());
        fw.setOpflexIdentity("bench-agent", "bench");
        fw.registerPeerStatusListener(&st);
        fw.start();
        fw.addPeer("127.0.0.1", peer.port);
        if (!wait([&] { std::lock_guard<std::mutex> g(st.m); return st.readies == 1; })) return 1;
        {
            modb::Mutator m(fw, "policy");
            m.modify(ROOT, modb::URI::ROOT);
            m.commit();
        }
        // Declare latency: from the commit of the 10,000 (their objects
        // built in the mutator first). The processor's 250 ms timer runs
        // from its start, so where a commit falls in its period decides the
        // wait: five rounds, each a fifth of the period later than the one
        // before.
        std::vector<double> lasts;
        for (int r = 0; r < 5; ++r) {
            // The sleeps of 300, 350, 400, 450 and 500 ms amount to 50, 100, 150, 200 and 0 ms
            // past a whole number of 250 ms periods.
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + 50 * r));
            peer.firstDeclareNs = 0;
            auto t0 = Clock::now();
            Clock::time_point tCommit;
            {
                modb::Mutator m(fw, "local");
                for (int i = 0; i < endpoints; ++i) {
                    // The round number keeps the URIs distinct: ep0-7 and ep1-7 are two objects,
                    // so each round creates new endpoints rather than touching old ones.
                    std::string u = "ep" + std::to_string(r) + "-" + std::to_string(i);
                    m.addChild(ROOT, modb::URI::ROOT, ROOT_EP, EP, modb::URI("/Ep/" + u + "/"))->setString(EP_UUID, u);
                }
                tCommit = Clock::now();
                m.commit();
            }
            double buildMs = std::chrono::duration<double, std::milli>(tCommit - t0).count();
            // Read after the mutator's scope has closed, so it includes the mutator's destruction.
            double commitMs = std::chrono::duration<double, std::milli>(Clock::now() - tCommit).count();
            // The target is cumulative: with 10,000 endpoints, round 2 waits for 30,000.
            if (!wait([&] { return peer.declares == (r + 1) * endpoints; }, 120000)) {
                fprintf(stderr, "only %d declarations\n", peer.declares.load());
                return 1;
            }
            double firstMs = ms_since(tCommit, peer.firstDeclareNs), lastMs = ms_since(tCommit, peer.lastDeclareNs);
            lasts.push_back(lastMs);
            printf("declare: %d endpoints, built in the mutator in %.1f ms, commit %.1f ms, first endpoint_declare "
                   "%.1f ms and last %.1f ms after the commit call (floor 250 ms: %.2fx)\n",
                   endpoints, buildMs, commitMs, firstMs, lastMs, lastMs / 250.0);
        }
        std::sort(lasts.begin(), lasts.end());
        printf("declare: median %.1f ms (%.2fx), max %.1f ms (%.2fx) over %zu phases of the timer\n", lasts[2],
               lasts[2] / 250.0, lasts.back(), lasts.back() / 250.0, lasts.size());

        // Reconnects.
        std::vector<double> toReady, toDeclare;
        int port = peer.port;
        for (int r = 0; r < restarts; ++r) {
            peer.stop();
            // The serving thread has been joined, so this count cannot move until the peer starts
            // again.
            int before = peer.declares;
            // Until the agent has noticed the loss, its last status may still be the old READY;
            // waiting for CONNECTING makes the READY counted next belong to the new connection.
            if (!wait([&] { std::lock_guard<std::mutex> g(st.m); return st.last == ofcore::PeerStatusListener::CONNECTING; })) return 1;
            int readies;
            {
                std::lock_guard<std::mutex> g(st.m);
                readies = st.readies;
            }
            // Taken before start(), so creating and binding the socket is part of the measured
            // time.
            auto t1 = Clock::now();
            peer.start(port);
            if (!wait([&] { std::lock_guard<std::mutex> g(st.m); return st.readies > readies; })) return 1;
            {
                std::lock_guard<std::mutex> g(st.m);
                toReady.push_back(std::chrono::duration<double, std::milli>(st.readyAt - t1).count());
            }
            // The endpoints of the earlier rounds are what gets declared again. start() zeroed
            // firstDeclareNs, so the time read next belongs to this restart.
            if (!wait([&] { return peer.declares > before; })) return 1;
            toDeclare.push_back(ms_since(t1, peer.firstDeclareNs));
        }
        std::sort(toReady.begin(), toReady.end());
        std::sort(toDeclare.begin(), toDeclare.end());
        // Takes the upper middle value, index 5 of 10, and gives 0 when no restarts were asked
        // for.
        auto med = [](const std::vector<double>& v) { return v.empty() ? 0.0 : v[v.size() / 2]; };
        printf("reconnect: %d restarts, to READY median %.0f ms max %.0f ms; to the first declaration again "
               "median %.0f ms max %.0f ms (floor 1250 ms: %.2fx at the max)\n",
               restarts, med(toReady), toReady.empty() ? 0 : toReady.back(), med(toDeclare),
               toDeclare.empty() ? 0 : toDeclare.back(), toDeclare.empty() ? 0 : toDeclare.back() / 1250.0);
        // The framework stops while the peer is still serving, so its shutdown is not mixed with
        // another lost connection.
        fw.stop();
    }
    peer.stop();
    logging::OFLogHandler::registerHandler(quiet);
    return 0;
}
