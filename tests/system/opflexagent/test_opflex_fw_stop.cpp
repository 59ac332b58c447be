// The OpFlex framework's start and stop in a running hswdpa-fw, short
// enough for the ThreadSanitizer build: the framework connects to
// policyctl's JSON-RPC face on TLS, the domain's platform configuration
// comes through the store's thread and the glue's event queue to the main
// loop (the BPDU filter set in the data path), and SIGTERM stops it: the
// connection closes, no stop step fails, the agent heap holds nothing when
// it is released, hswdpa-fw ends with 0 (a
// sanitizer's report would end it otherwise). hswdpa-fw runs on the real
// clock: nothing here moves it, and the clock library's own threads race
// under ThreadSanitizer.
#include "opflex_fw_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;
using namespace opflex_fw;

namespace {

class opflex_fw_stop : public opflex_fw_host {
protected:
    opflex_fw_stop() { clock_moved = false; }
};

TEST_F(opflex_fw_stop, the_framework_takes_its_platform_configuration_and_stops_cleanly_at_sigterm)
{
    ASSERT_NO_FATAL_FAILURE(start_face(dir));
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflexm all", "#byeBye#");
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    ASSERT_TRUE(until([&] { return !requests("policy_resolve", "/PolicyUniverse/PlatformConfig/prod/").empty(); }, 90))
        << slurp(face_record) << logs();
    auto bpdu_filter = [&] {
        std::vector<uint8_t> b = read_named("qk_card_get_bpdu_filter_config in=00 out=1");
        return b.empty() ? -1 : (int)b[0];
    };
    EXPECT_TRUE(until([&] { return bpdu_filter() == 1; }, 90)) << logs();
    std::string log = dpa_logs();
    EXPECT_NE(log.find("qk_opflexm_process_events: Dequeued event"), std::string::npos) << log;

    log = stop_cleanly();
    EXPECT_EQ(log.find("ThreadSanitizer"), std::string::npos) << log;
    // The agent heap is empty when the daemon releases it (else it lists
    // each block left).
    EXPECT_EQ(log.find("Heap opflex_agent"), std::string::npos) << log;
}

}  // namespace
