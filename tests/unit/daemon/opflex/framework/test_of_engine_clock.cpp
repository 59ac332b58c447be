// The processor's 15- and 30-minute rules with the clock moved: the test
// runs itself again under libfaketime, whose offset it moves through a
// timestamp file, so that the processor's loop sees the time jump.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "of_engine_fixture.h"
#include "opflex/framework/engine/processor.h"

using namespace ofeng;
using opflex::modb::Mutator;

namespace {

const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

void set_offset(const std::string& file, int seconds) {
    std::ofstream(file + ".tmp") << "+" << seconds << "\n";
    rename((file + ".tmp").c_str(), file.c_str());
}

// Log lines with the (moved) wall-clock second they were made at.
class StampedLog : public opflex::logging::OFLogHandler {
public:
    StampedLog() : OFLogHandler(6), previous(&getHandler()) { registerHandler(*this); }
    ~StampedLog() override { registerHandler(*previous); }
    void handleMessage(const std::string&, const int, const std::string&, const Level level,
                       const std::string& message) override {
        std::lock_guard<std::mutex> g(m);
        lines.push_back({time(nullptr), level, message});
    }
    // Lines at level with exactly text, made at or after since.
    int count(int level, const std::string& text, time_t since = 0) {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (const Line& l : lines)
            if (l.level == level && l.message == text && l.at >= since) ++n;
        return n;
    }

private:
    struct Line {
        time_t at;
        int level;
        std::string message;
    };
    OFLogHandler* previous;
    std::mutex m;
    std::vector<Line> lines;
};

// Waits until count() stays the same for a second.
bool settled(const std::function<int()>& count) {
    int last = -1, same = 0;
    return wait_until([&] {
        int n = count();
        same = n == last ? same + 1 : 0;
        last = n;
        return same >= 100;
    });
}

// The scenario, in the process the clock is moved for.
void scenario(const std::string& offsetFile) {
    // policyctl keeps the real clock.
    unsetenv("LD_PRELOAD");
    StampedLog log;
    time_t start = time(nullptr);
    ofrpc::Policyctl pc({"--tcp", "127.0.0.1:0"});
    ASSERT_EQ(1u, pc.ports.size());
    int port = pc.ports[0];
    ASSERT_TRUE(pc.cmd("{\"cmd\":\"objects\",\"set\":{\"/PolicySpace/ps1/\":[" + space_mo("ps1", {}) + "]}}"));
    Agent a;
    a.start();
    ASSERT_EQ(OF_ESUCCESS, offramework_add_peer(a.fw, "127.0.0.1", port));
    ASSERT_TRUE(wait_until([&] { return a.ready("127.0.0.1", port); }));
    {
        Mutator m(a.framework(), "policy");
        m.modify(UNIVERSE, URI::ROOT);
        m.commit();
        Mutator l(a.framework(), "local");
        auto& ep = l.addChild(UNIVERSE, URI::ROOT, UNIVERSE_EP, EP, ep_uri("e5"));
        ep->setString(EP_UUID, "e5");
        ep->setReference(EP_SPACE, SPACE, space_uri("ps1"));
        l.commit();
    }
    const std::string processing = "Processing nonlocal item /PolicySpace/ps1/ of class PolicySpace and type 0 in state 5";
    // The resolve, its answer stored and processed without a second one.
    ASSERT_TRUE(wait_until([&] { return log.count(6, processing) >= 1; }));
    ASSERT_TRUE(wait_until([&] { return frames_of(pc, "endpoint_declare").size() == 1u; }));
    EXPECT_EQ(1u, frames_of(pc, "policy_resolve").size());

    // 14 minutes on the space is pushed again: processed, not resolved.
    set_offset(offsetFile, 14 * 60);
    std::string changed = space_mo("ps1", {});
    changed.replace(changed.find("\"data\":\"ps1\""), 12, "\"data\":\"ps1b\"");
    EXPECT_TRUE(pc.cmd("{\"cmd\":\"push\",\"method\":\"policy_update\",\"params\":[{\"replace\":[" + changed +
                       "]}]}"));
    // (Processed once or twice: for the update and for the store's
    // notification of it.)
    ASSERT_TRUE(wait_until([&] { return log.count(6, processing, start + 14 * 60) >= 1; }));
    ASSERT_TRUE(settled([&] { return log.count(6, processing); }));
    EXPECT_EQ(1u, frames_of(pc, "policy_resolve").size());
    EXPECT_EQ(1, log.count(8, "Resolving policy /PolicySpace/ps1/"));

    // 43 minutes: the endpoint's refresh (30 minutes after its processing)
    // declares it again; the space, processed at 14, is not due yet.
    set_offset(offsetFile, 43 * 60);
    ASSERT_TRUE(wait_until([&] { return frames_of(pc, "endpoint_declare").size() == 2u; }));
    EXPECT_EQ(1u, frames_of(pc, "policy_resolve").size());

    // 45 minutes: the space's refresh, 31 minutes after the resolve.
    set_offset(offsetFile, 45 * 60);
    ASSERT_TRUE(wait_until([&] { return frames_of(pc, "policy_resolve").size() == 2u; }));
    EXPECT_EQ(2, log.count(8, "Resolving policy /PolicySpace/ps1/"));
    EXPECT_EQ(2u, frames_of(pc, "endpoint_declare").size());
}

}  // namespace

TEST(OfEngineClock, AResolveIsNotRepeatedWithin15MinutesAndIsRefreshedAfter30) {
    if (const char* child = getenv("OF_ENGINE_CLOCK_CHILD")) {
        scenario(child);
        return;
    }
    if (access(kFaketime, R_OK) != 0) GTEST_SKIP() << "libfaketime is not installed (" << kFaketime << ")";
    char tmpl[] = "/tmp/ofclockXXXXXX";
    std::string dir = mkdtemp(tmpl), offset = dir + "/offset";
    set_offset(offset, 0);
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    std::string cmd = "env LD_PRELOAD=" + std::string(kFaketime) + " FAKETIME_TIMESTAMP_FILE=" + offset +
                      " FAKETIME_NO_CACHE=1 OF_ENGINE_CLOCK_CHILD=" + offset + " ASAN_OPTIONS=" + asan +
                      (asan.empty() ? "" : ":") + "verify_asan_link_order=0 /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=OfEngineClock.* > " + dir + "/child.log 2>&1";
    int rc = netns::shell(cmd);
    std::string out;
    netns::shell("cat " + dir + "/child.log", &out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_TRUE(has(out, "[  PASSED  ] 1 test")) << out;
    netns::shell("rm -rf " + dir);
}
