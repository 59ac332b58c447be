// A libuv loop of the test's own with the framework's loop data, an OpFlex
// connection double with a recording handler (the peer's owner), a log
// handler that stamps each line with the loop's time, and policyctl's
// JSON-RPC face as the other end.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "child.h"
#include "opflex/framework/comms/active_peer.h"
#include "opflex/framework/comms/zuve_peer.h"
#include "opflex/framework/engine/handler_factory.h"
#include "opflex/framework/engine/opflex_handler.h"
#include "opflex/framework/engine/opflex_message.h"
#include "opflex/framework/logging/of_log_handler.h"

namespace ofrpc {

using opflex::engine::internal::OpflexConnection;
using opflex::engine::internal::OpflexHandler;
using opflex::engine::internal::OpflexMessage;

// Lets a test drive OpFlex peers on its own libuv loop against a python process and see what both
// ends saw. TestConn's static callbacks and factory turn state changes and dispatched messages
// into recorded lists; compact writes JSON without whitespace, so entries compare as strings.
// Policyctl starts the other end, sends it commands over a socket and reads its frames back from a
// file. The loop turns only inside run_until, run_for and fini, so its callbacks happen during
// those calls.
inline std::string compact(const rapidjson::Value& v) {
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    v.Accept(w);
    return b.GetString();
}

// Log lines with the loop time they were made at.
class TimedLog : public opflex::logging::OFLogHandler {
public:
    struct Line {
        uint64_t at;
        int level;
        std::string message;
    };
    // The previous handler is fetched before this one registers; the other way round it would be
    // this one. Nested logs must be destroyed in reverse order for the right handler to come back.
    TimedLog(uv_loop_t* loop, Level threshold) : OFLogHandler(threshold), loop_(loop), previous_(&getHandler()) {
        registerHandler(*this);
    }
    ~TimedLog() override { registerHandler(*previous_); }
    void handleMessage(const std::string&, const int, const std::string&, const Level level,
                       const std::string& message) override {
        std::lock_guard<std::mutex> g(mutex_);
        // uv_now returns the time the loop has cached, so lines logged within one round can share
        // a stamp although real time passed between them.
        lines_.push_back({uv_now(loop_), level, message});
    }
    std::vector<Line> lines() {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_;
    }
    // Lines at level whose text holds part.
    std::vector<Line> find(int level, const std::string& part) {
        std::vector<Line> out;
        // lines() takes the lock and returns a copy; holding mutex_ here as well would deadlock,
        // as it is not recursive.
        for (const Line& l : lines())
            if (l.level == level && l.message.find(part) != std::string::npos) out.push_back(l);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mutex_);
        lines_.clear();
    }

private:
    uv_loop_t* loop_;
    OFLogHandler* previous_;
    std::mutex mutex_;
    std::vector<Line> lines_;
};

class TestConn;

// Records what the dispatch hands it; requests it does not serve get the
// base class's answers.
class RecordingHandler : public OpflexHandler {
public:
    explicit RecordingHandler(OpflexConnection* c) : OpflexHandler(c) {}
    std::vector<std::string> calls;
    // Payloads become text at once, so no entry refers to the message's document later. An update
    // with id ["m",3] and payload [] is kept as: policy_update req ["m",3] [].
    void handleSendIdentityRes(const rapidjson::Value& p) override { calls.push_back("identity res " + compact(p)); }
    void handlePolicyUpdateReq(const rapidjson::Value& id, const rapidjson::Value& p) override {
        calls.push_back("policy_update req " + compact(id) + " " + compact(p));
    }
    void handlePolicyResolveErr(const rapidjson::Value& p) override { calls.push_back("resolve err " + compact(p)); }
};

struct Event {
    int to;
    int error;
    uint64_t at;
};

struct RecordingFactory : opflex::engine::internal::HandlerFactory {
    OpflexHandler* newHandler(OpflexConnection* c) override { return new RecordingHandler(c); }
};

class TestConn : public OpflexConnection {
public:
    explicit TestConn(uv_loop_t* l) : OpflexConnection(factory()), loop(l) {}
    // Static because the base class's constructor needs it before any member of TestConn exists.
    // It makes only RecordingHandler objects, which is what the cast in rec() relies on.
    static RecordingFactory& factory() {
        static RecordingFactory f;
        return f;
    }
    RecordingHandler& rec() { return *static_cast<RecordingHandler*>(handler); }
    uv_loop_t* loop;
    zuve::Peer* peer = nullptr;
    std::vector<Event> events;
    int wakeUps = 0;
    std::string name = "agent", domain = "dom", remote = "policyctl";

    // An error of 1 matches any error. After events (2, 0) and (2, -5), count(2) is 2 and count(2,
    // 0) is 1.
    int count(int to, int error = 1) const {
        int n = 0;
        for (const Event& e : events)
            if (e.to == to && (error == 1 || e.error == error)) ++n;
        return n;
    }

    static uv_loop_t* select(void* data) { return static_cast<TestConn*>(data)->loop; }
    static void onState(zuve::Peer* p, void* data, zuve::StateChange::To to, int error) {
        TestConn* c = static_cast<TestConn*>(data);
        c->events.push_back({to, error, uv_now(c->loop)});
        // Forgets a deleted peer, so that disconnect and getPeer do not use a dangling pointer.
        // The comparison leaves another peer that has taken its place.
        if (to == zuve::StateChange::DELETE && c->peer == p) c->peer = nullptr;
    }

    void disconnect() override {
        OpflexConnection::disconnect();
        if (peer) peer->disconnect();
    }
    const std::string& getName() override { return name; }
    const std::string& getDomain() override { return domain; }
    const std::string& getRemotePeer() override { return remote; }
    void messagesReady() override { ++wakeUps; }
    zuve::Peer* getPeer() override { return peer; }
};

// A loop with loop data and a 5 ms tick, so that running it once returns soon.
class Loop {
public:
    Loop() {
        uv_loop_init(&loop);
        EXPECT_EQ(0, zuve::initLoop(&loop));
        uv_timer_init(&loop, &tick);
        // Without a repeating timer UV_RUN_ONCE could block with nothing due, and run_until would
        // not get back to its deadline check.
        uv_timer_start(&tick, [](uv_timer_t*) {}, 5, 5);
    }
    ~Loop() { fini(); }
    // Runs the loop until pred holds (true) or ms passed (false).
    bool run_until(const std::function<bool()>& pred, int ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            uv_run(&loop, UV_RUN_ONCE);
        }
        return true;
    }
    void run_for(int ms) {
        run_until([] { return false; }, ms);
    }
    void fini() {
        if (done) return;
        done = true;
        zuve::finiLoop(&loop);
        // Gives close callbacks their turn until uv_run returns 0, when nothing active is left.
        // The bound keeps a handle that stays open from hanging the test.
        for (int i = 0; i < 100000 && uv_run(&loop, UV_RUN_ONCE); ++i) {
        }
        EXPECT_EQ(nullptr, loop.data);
        // uv_loop_close fails while a handle is open. tick is not closed here, so this holds only
        // if finiLoop has closed it too.
        EXPECT_EQ(0, uv_loop_close(&loop));
    }
    uv_loop_t loop;
    uv_timer_t tick;
    bool done = false;
};

// policyctl's JSON-RPC face in a folder of its own.
class Policyctl {
public:
    explicit Policyctl(std::vector<std::string> args) {
        // A writable array, because mkdtemp puts the chosen name over the X's.
        char tmpl[] = "/tmp/ofrpcXXXXXX";
        dir = mkdtemp(tmpl);
        record = dir + "/rec.jsonl";
        control = dir + "/ctl";
        std::string ready = dir + "/ready";
        std::vector<std::string> argv = {"python3", POLICYCTL_PY, "--jsonrpc", "--record", record,
                                         "--ready",  ready,        "--control", control};
        argv.insert(argv.end(), args.begin(), args.end());
        int err = open((dir + "/policyctl.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid = netns::spawn(argv, "", {}, err, err);
        ::close(err);
        pid_t p = pid;
        // The lambda turns true once the child has exited. ports stays empty unless the wait
        // succeeds, so a test can tell from it whether policyctl came up.
        if (pid > 0 && netns::wait_file(ready, [p] { return waitpid(p, nullptr, WNOHANG) == p; })) {
            std::ifstream in(ready);
            int port;
            while (in >> port) ports.push_back(port);
        }
    }
    ~Policyctl() {
        // The process goes first, so it cannot write into the folder during the removal.
        kill();
        netns::shell("rm -rf " + dir);
    }
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            // Reaps the child so that no zombie is left; pid 0 then makes a later call, such as
            // the destructor's, do nothing.
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    // One control command: true when policyctl said ok.
    bool cmd(const std::string& json) {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", control.c_str());
        bool ok = false;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            // The newline ends the command. The answer is taken from a single read of up to 511
            // bytes, and a failed connect, write or read gives false.
            std::string l = json + "\n";
            if (write(s, l.data(), l.size()) == static_cast<ssize_t>(l.size())) {
                char buf[512];
                ssize_t n = read(s, buf, sizeof buf - 1);
                ok = n > 0 && std::string(buf, n).find("\"ok\":true") != std::string::npos;
            }
        }
        ::close(s);
        return ok;
    }
    // The frames recorded so far: their bytes and what python's json made of them.
    struct Frame {
        std::string bytes;
        std::string json;  // compact, "" when python could not parse it
    };
    std::vector<Frame> frames() {
        std::vector<Frame> out;
        std::ifstream in(record);
        std::string line;
        while (std::getline(in, line)) {
            rapidjson::Document d;
            d.Parse(line.c_str());
            // A line that does not parse to an object, such as one still being written, is
            // skipped; each call reads the file from its start, so a later one can pick it up.
            if (!d.IsObject() || std::string(d["event"].GetString()) != "frame") continue;
            std::string hex = d["hex"].GetString(), bytes;
            // Two hex digits make one byte: "7b7d" gives 0x7b and 0x7d, the text {}.
            for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out.push_back({bytes, d["valid"].GetBool() ? compact(d["json"]) : ""});
        }
        return out;
    }
    // Searches the raw text, so it depends on the space after the colon in the record, unlike the
    // reply check in cmd.
    int events(const std::string& kind) {
        std::ifstream in(record);
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            if (line.find("\"event\": \"" + kind + "\"") != std::string::npos) ++n;
        return n;
    }
    pid_t pid = 0;
    std::string dir, record, control;
    std::vector<int> ports;
};

}  // namespace ofrpc
