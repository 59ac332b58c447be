// The notification demultiplexer: which supervisors a notification reaches,
// through which API table, and the heartbeat's rate.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fw_env.h"
#include "qk_cpminfo_api.h"
#include "qk_demux_api.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

using namespace fwt;

class Demux : public FwTest {};

namespace {

// The three addresses differ only in the last byte, and the tests pair them with node ids 0x0501,
// 0x0601 and 0x0701 in the same order, so a logged id tells which supervisor was reached.
const uint8_t PRI[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x51};
const uint8_t SEC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x61};
const uint8_t OTHER[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x71};

// Pads a six-byte MAC with two zero bytes: PRI becomes 02 5a 3d 00 00 51 00 00.
bytes reg8(const uint8_t *mac)
{
    bytes b(8, 0);
    std::copy(mac, mac + 6, b.begin());
    return b;
}

// Primary and secondary supervisors (API version 0), connected.
void two_connected()
{
    dpadbl::dp().out_any[399] = reg8(PRI);
    dpadbl::dp().out_any[401] = reg8(SEC);
    cpm(PRI, QK_CPM_CONN_HB, 0x0501);
    cpm(SEC, QK_CPM_CONN_ONLINE, 0x0601);
}

}  // namespace

TEST_F(Demux, HeartbeatsGoToEachConnectedSupervisorAtMostOnceASecond)
{
    two_connected();
    // One second behind the clock set below, so the first call is due. It moves the stamp to
    // 100000, and the second call in the same second sends nothing.
    uint32_t stamp = 100000 - 1;
    set_now(100000);
    EXPECT_EQ(qk_demux_check_n_send_cpm_heartbeat(&stamp), 0);
    EXPECT_EQ(qk_demux_check_n_send_cpm_heartbeat(&stamp), 0);
    EXPECT_EQ(stamp, 100000u);
    EXPECT_EQ(dpadbl::logged("heartbeat 0x501"), 1u);
    EXPECT_EQ(dpadbl::logged("heartbeat 0x601"), 1u);
    set_now(100001);
    qk_demux_check_n_send_cpm_heartbeat(&stamp);
    // The log is not cleared between steps, so counts add up: two supervisors times two sending
    // seconds gives 4.
    EXPECT_EQ(dpadbl::logged("heartbeat"), 4u);
    // A stamp in the future (the clock set back) holds them until it passes.
    stamp = 100010;
    set_now(100005);
    qk_demux_check_n_send_cpm_heartbeat(&stamp);
    // Reaching the stamp is not enough: at 100010 nothing goes out, and 100011 is the first second
    // that sends. The call at 100005 must also leave the stamp alone, since pulling it back to
    // 100005 would make 100010 send.
    set_now(100010);
    qk_demux_check_n_send_cpm_heartbeat(&stamp);
    EXPECT_EQ(dpadbl::logged("heartbeat"), 4u);
    set_now(100011);
    qk_demux_check_n_send_cpm_heartbeat(&stamp);
    EXPECT_EQ(dpadbl::logged("heartbeat"), 6u);
}

TEST_F(Demux, FanOutReachesConnectedSupervisorsOfAKnownVersion)
{
    two_connected();
    // A supervisor in state 1 and one of unknown version (neither primary nor
    // secondary) get no fan-out.
    cpm(OTHER, QK_CPM_CONN_HB, 0x0701);
    // This leaves two supervisors connected, PRI and OTHER, so the list can still be built. OTHER
    // is then passed over for its version, and the call still returns 0.
    qk_cpm_info_find(SEC)->state = QK_CPM_CONN_NODEID;
    EXPECT_EQ(qk_demux_send_vmotion_event_notify(2, 12, 0x101, "uuid", 3), 0);
    // The last field is the node id of the supervisor reached, not the 0x101 passed in. The total
    // on the next line rules out a second recipient.
    EXPECT_EQ(dpadbl::logged("vmotion 2 12 0x501"), 1u);
    EXPECT_EQ(dpadbl::logged("vmotion"), 1u);
    // Addressed by MAC, attach and detach still reach the state-1 supervisor.
    EXPECT_EQ(qk_demux_send_attach_pending_notify(nullptr, SEC), 0);
    EXPECT_EQ(qk_demux_send_detach_pending_notify(nullptr, SEC), 0);
    EXPECT_EQ(dpadbl::logged("attach 0x601"), 1u);
    EXPECT_EQ(dpadbl::logged("detach 0x601"), 1u);
    EXPECT_EQ(qk_demux_send_attach_pending_notify(nullptr, OTHER), -1);

    // Secure-MAC learn: filter 1 reaches nobody; 0 and 2 each connected v0.
    qk_cpm_info_find(SEC)->state = QK_CPM_CONN_HB;
    // With SEC connected again, OTHER has to drop out, or three would be connected and the list
    // would fail.
    qk_cpm_info_find(OTHER)->state = 0;
    qk_demux_send_smac_new_learn_notify(nullptr, 1);
    EXPECT_EQ(dpadbl::logged("smac_learn"), 0u);
    qk_demux_send_smac_new_learn_notify(nullptr, 0);
    EXPECT_EQ(dpadbl::logged("smac_learn"), 2u);
    qk_demux_send_smac_new_learn_notify(nullptr, 2);
    EXPECT_EQ(dpadbl::logged("smac_learn"), 4u);
    qk_demux_send_smac_aged_notify(nullptr);
    EXPECT_EQ(dpadbl::logged("smac_aged"), 2u);
    EXPECT_EQ(qk_demux_send_link_notif(), 0);

    // Three connected: the list fails and nothing is sent.
    qk_cpm_info_find(OTHER)->state = QK_CPM_CONN_HB;
    // Emptied so that the check below sees only what the failing call does.
    dpadbl::log().clear();
    EXPECT_EQ(qk_demux_send_vmotion_event_notify(1, 12, 1, "uuid", 3), -1);
    EXPECT_TRUE(dpadbl::log().empty());
}

TEST_F(Demux, NodeIdRequestsFollowTheVersionOrTheLayer3Tunnel)
{
    // Only the primary's address is answered, so OTHER matches neither role and counts as version
    // 2.
    dpadbl::dp().out_any[399] = reg8(PRI);
    qk_demux_send_nodeid_req(PRI);
    EXPECT_EQ(dpadbl::logged("nodeid_req"), 1u);
    qk_demux_send_nodeid_req(OTHER);
    EXPECT_EQ(dpadbl::logged("nodeid_req"), 1u) << "version 2: nothing";
    // The bytes read as 3 in little-endian order. OTHER is still neither primary nor secondary,
    // yet its request now goes out.
    dpadbl::dp().out_any[390] = {3, 0, 0, 0};
    qk_demux_send_nodeid_req(OTHER);
    EXPECT_EQ(dpadbl::logged("nodeid_req"), 2u) << "layer-3 control: version 0";
}

TEST_F(Demux, OnlyVersionsZeroAndOneRegisterOnce)
{
    // The table stores the pointer it is given, as the api_info check below shows, so a table that
    // registers must outlive the call; hence static.
    static const qk_demux_api_info_t v2 = {2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    static const qk_demux_api_info_t vneg = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr};
    static const qk_demux_api_info_t v1 = {1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(qk_demux_api_register(&v2), -1);
    EXPECT_EQ(qk_demux_api_register(&vneg), -1);
    EXPECT_EQ(qk_demux_api_register(&api_info), -1) << "version 0 is registered at start";
    // The refused second registration leaves the first table in place.
    EXPECT_EQ(api_info_tbl[0], &api_info);
    EXPECT_EQ(qk_demux_api_register(&v1), 0);
    EXPECT_EQ(qk_demux_api_register(&v1), -1);
}

namespace {

std::vector<std::string> demux_lines;

// The text is copied into a string, so a kept line does not depend on the entry after the call
// returns.
uint32_t keep_line(uint32_t, qk_log_entry_t *e)
{
    demux_lines.emplace_back(e->text);
    return 0;
}

// Counts lines, not occurrences: a line holding the text twice still counts once.
size_t lines_with(const std::string &text)
{
    return (size_t)std::count_if(demux_lines.begin(), demux_lines.end(),
                                 [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

}  // namespace

TEST_F(Demux, TheAgedFanOutLogsItsProgressAndTheLinkFanOutSendsNothing)
{
    // The primary (version 0) and a supervisor of no known version, both connected.
    dpadbl::dp().out_any[399] = reg8(PRI);
    cpm(PRI, QK_CPM_CONN_HB, 0x0501);
    cpm(OTHER, QK_CPM_CONN_HB, 0x0701);
    // The saved flags and the forwarding hook are put back at the end. The checks in between are
    // EXPECTs, which carry on after a failure, so the restoring lines are still reached.
    uint32_t flags = qk_debug_print_qkdemux_api;
    qk_debug_print_qkdemux_api = 0xff;
    demux_lines.clear();
    qk_log_set_forward(keep_line);

    EXPECT_EQ(qk_demux_send_smac_aged_notify(nullptr), 0);
    EXPECT_EQ(dpadbl::logged("smac_aged 0x501"), 1u);
    EXPECT_EQ(lines_with("DPA_INTERNAL_WARN in qk_demux_send_smac_aged_notify"), 1u);
    EXPECT_EQ(lines_with("DPA_INTERNAL_WARN cpm mac info is fine"), 1u);
    EXPECT_EQ(lines_with("DPA_INTERNAL_WARN num_conns is 2"), 1u);
    EXPECT_EQ(lines_with("DPA_INTERNAL_WARN api_version is 0"), 1u);
    EXPECT_EQ(lines_with("DPA_INTERNAL_WARN api_version is 2"), 1u);
    // 1281 is 0x0501 in decimal, the primary's id.
    EXPECT_EQ(lines_with("DPA_INTERNAL_WARN cpm nodeid is 1281"), 1u);
    EXPECT_EQ(lines_with("DPA_INVALID_ARG qk_demux_send_smac_aged_notify : Invalid API version for "
                         "02:5a:3d:00:00:71"),
              1u);

    // A table without the aged sender: the node id is not even looked up.
    qk_demux_api_info_t no_aged = api_info;
    no_aged.send_smac_aged = nullptr;
    const qk_demux_api_info_t *registered = api_info_tbl[0];
    api_info_tbl[0] = &no_aged;
    demux_lines.clear();
    qk_demux_send_smac_aged_notify(nullptr);
    EXPECT_EQ(lines_with("cpm nodeid is"), 0u);
    // no_aged is a local, so the table must stop pointing at it before the test returns.
    api_info_tbl[0] = registered;

    // The link fan-out sends nothing and passes over the unknown version quietly.
    demux_lines.clear();
    dpadbl::log().clear();
    EXPECT_EQ(qk_demux_send_link_notif(), 0);
    EXPECT_EQ(lines_with("Invalid API version"), 0u);
    EXPECT_TRUE(dpadbl::log().empty() || dpadbl::logged("link") == 0u);

    qk_log_set_forward(nullptr);
    qk_debug_print_qkdemux_api = flags;
}

TEST_F(Demux, ASupervisorOfVersionOneHasNoTableHere)
{
    // The primary speaks the older release's version 1: no table of this
    // system serves it.
    dpadbl::dp().out_any[399] = reg8(PRI);
    // Zero filled, so the release string copied to its front stays terminated.
    bytes v(128, 0);
    memcpy(v.data(), QK_CPM_V1_RELEASE, strlen(QK_CPM_V1_RELEASE));
    dpadbl::dp().out[{284, 1}] = v;
    cpm(PRI, QK_CPM_CONN_HB, 0x0501);
    // The assertion count is compared as a difference, so earlier assertions do not matter.
    uint32_t before = 0, after = 0;
    qk_agent_get_assert_cnt(&before);
    EXPECT_EQ(qk_demux_send_vmotion_event_notify(2, 12, 1, "uuid", 3), 0);
    qk_agent_get_assert_cnt(&after);
    EXPECT_EQ(after, before + 1) << "the missing table is an assertion";
    EXPECT_EQ(dpadbl::logged("vmotion"), 0u);
    // Addressed by MAC, the missing table is reported as -1, while the fan-out above returned 0
    // with nothing sent.
    EXPECT_EQ(qk_demux_send_attach_pending_notify(nullptr, PRI), -1);
    EXPECT_EQ(qk_demux_send_detach_pending_notify(nullptr, PRI), -1);
    EXPECT_EQ(dpadbl::logged("attach"), 0u);
}
