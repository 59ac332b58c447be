// The platform notification handlers: registrations in both modes, uplink
// speed settling on the virtual clock, and (as root, in a namespace of the
// test's own) IPv4 multicast membership on a virtual NIC's address, read
// back with "ip maddr", and the virtual-NIC address query. The data path is
// the recording call channel (its answers below); the port agent is its
// stand-in (its re-initialisation shows in the line logged before the call).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agents/cdm/qk_cdm_ops.h"
#include "aipc/aipc.h"
#include "aipc/dpa_timer.h"
#include "framework/dpa_allplatform.h"
#include "framework/qk_agent.h"
#include "dpa_call.h"
#include "core/dpa_hostinfo.h"
#include "dpa_doubles.h"
#include "netns.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qk_notify.h"
#include "qkdebug_flags.h"

namespace {

using bytes = std::vector<uint8_t>;

struct dp_call {
    uint16_t opcode;
    uint32_t key;
    bytes in;
    int64_t at_ms;  // virtual time of the call
};
std::vector<dp_call> calls;
std::map<std::pair<uint16_t, uint32_t>, bytes> answers;  // written back to the out-buffer
std::map<uint16_t, uint32_t> statuses;                   // opcode -> status answered
uint32_t refused_registration = UINT32_MAX;               // a notification id op 138 refuses
dpa_time_t vnow;

void vclock(dpa_time_t *t) { *t = vnow; }
int64_t now_ms() { return (int64_t)vnow.sec * 1000 + vnow.nsec / 1000000; }
void advance_ms(int64_t ms)
{
    int64_t ns = vnow.nsec + (ms % 1000) * 1000000;
    vnow.sec += (int32_t)(ms / 1000 + ns / 1000000000);
    vnow.nsec = (int32_t)(ns % 1000000000);
    check_dpa_timers();
}

std::vector<std::string> logged;
uint32_t capture(uint32_t, qk_log_entry_t *e)
{
    logged.push_back(std::to_string(e->level) + " " + e->text);
    return 0;
}
size_t logs_with(const std::string &needle)
{
    size_t n = 0;
    for (const std::string &l : logged)
        n += l.find(needle) != std::string::npos;
    return n;
}

std::vector<dp_call> calls_of(uint16_t op)
{
    std::vector<dp_call> out;
    for (const dp_call &c : calls)
        if (c.opcode == op)
            out.push_back(c);
    return out;
}

bytes link_rec(uint32_t state, uint32_t speed)
{
    qk_nic_link_rec_t r = {0, 1, speed, state, 1};
    return bytes((uint8_t *)&r, (uint8_t *)&r + sizeof r);
}

}  // namespace

namespace {

// The recording call channel's answers (dpa_doubles.h): each call recorded
// at its virtual time, a programmed status, else the programmed bytes
// written back to the out-buffer.
bool answer(const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t, uint32_t *status)
{
    calls.push_back({c.opcode, c.key, c.in, now_ms()});
    uint32_t id;
    if (c.opcode == QK_OP_REGISTER_NOTIFICATION && c.in.size() == sizeof id &&
        (memcpy(&id, c.in.data(), sizeof id), id == refused_registration)) {
        *status = 1;
        return true;
    }
    auto s = statuses.find(c.opcode);
    if (s != statuses.end()) {
        *status = s->second;
        return true;
    }
    auto a = answers.find({c.opcode, c.key});
    if ((c.flags & QK_DPA_FLAG_OUT) && buf && a != answers.end())
        memcpy(buf, a->second.data(), a->second.size() < len ? a->second.size() : len);
    *status = QK_DPA_STATUS_OK;
    return true;
}

}  // namespace

class Allplatform : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        answers.clear();
        statuses.clear();
        refused_registration = UINT32_MAX;
        memset(port_timer_state, 0, sizeof port_timer_state);
        dpadbl::reset();
        dpadbl::dp().answer = answer;
        logged.clear();
        vnow = {1000, 0};
        dpa_timer_set_clock(vclock);
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_aipc_heap_init(), 0);
        o_init(&dpa_timer_q);
        qk_dpa_notify_init();
        saved_flags_ = qk_debug_print_dpa_allplatform;
        qk_debug_print_dpa_allplatform |= QKDEBUG_DEBUG | QKDEBUG_INFO;
        qk_log_set_forward(capture);
    }
    void TearDown() override
    {
        qk_log_set_forward(nullptr);
        qk_debug_print_dpa_allplatform = saved_flags_;
        while (dpa_timer_t *t = dpa_timer_first())
            dpa_timer_del(t, 1);
        dpa_timer_set_clock(nullptr);
        qk_aipc_heap_exit();
        qk_mempool_exit(1);
        qk_heap_exit(1);
    }
    uint32_t saved_flags_ = 0;
};

TEST_F(Allplatform, both_modes_register_and_remove_their_notifications)
{
    ASSERT_EQ(qk_dpa_allplatform_init(), 0);
    EXPECT_EQ(qk_notify_table[23].count, 1);
    EXPECT_EQ(qk_notify_table[23].length[0], 4u);
    EXPECT_EQ(qk_notify_table[27].count, 1);
    EXPECT_EQ(qk_notify_table[28].count, 1);
    EXPECT_EQ(qk_notify_table[28].length[0], 12u);
    EXPECT_GT(igmpsocket, 0);
    int sock = igmpsocket;
    EXPECT_EQ(qk_dpa_allplatform_exit(), 0);
    EXPECT_EQ(igmpsocket, 0);
    EXPECT_EQ(fcntl(sock, F_GETFD), -1) << "the IGMP socket is closed";
    for (uint32_t id : {23u, 27u, 28u})
        EXPECT_EQ(qk_notify_table[id].count, 0) << id;

    ASSERT_EQ(qk_dpa_qwpa_allplatform_init(), 0);
    EXPECT_EQ(qk_notify_table[27].count, 0) << "no IP query in policy-controller mode";
    EXPECT_EQ(qk_notify_table[23].count, 1);
    EXPECT_EQ(qk_dpa_qwpa_allplatform_exit(), 0);
    for (uint32_t id : {23u, 27u, 28u})
        EXPECT_EQ(qk_notify_table[id].count, 0) << id;

    // A failed registration: -1, the earlier ones stay.
    statuses[138] = 1;
    EXPECT_EQ(qk_dpa_allplatform_init(), -1);
    EXPECT_EQ(logs_with("PLFMESX_INTERNAL_ERR qk_dpa_allplatform_init: unable to register "
                        "process_qk_initialize_port_speed"),
              1u);
}

// The framework's stop runs both modes' exits, and a failed start is unwound
// by the policy-controller mode's exit: what the platform never registered
// is skipped, not reported as a failed removal.
TEST_F(Allplatform, an_exit_removes_only_what_its_platform_registered)
{
    ASSERT_EQ(qk_dpa_allplatform_init(), 0);
    EXPECT_EQ(qk_dpa_allplatform_exit(), 0);
    calls.clear();
    EXPECT_EQ(qk_dpa_qwpa_allplatform_exit(), 0) << "nothing left to remove";
    EXPECT_EQ(qk_dpa_allplatform_exit(), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(logs_with("unable to unregister"), 0u);

    // Policy-controller mode, stopped by both exits in the framework's order.
    ASSERT_EQ(qk_dpa_qwpa_allplatform_init(), 0);
    EXPECT_EQ(qk_dpa_allplatform_exit(), 0);
    EXPECT_EQ(qk_dpa_qwpa_allplatform_exit(), 0);
    EXPECT_EQ(logs_with("unable to unregister"), 0u);

    // A start refused at its IP-query registration keeps the port-speed
    // handler; the unwinding exit removes it.
    refused_registration = QK_NOTIFY_QUERY_IP;
    ASSERT_EQ(qk_dpa_allplatform_init(), -1);
    EXPECT_EQ(qk_notify_table[23].count, 1);
    refused_registration = UINT32_MAX;
    EXPECT_EQ(qk_dpa_qwpa_allplatform_exit(), 0);
    for (uint32_t id : {23u, 27u, 28u})
        EXPECT_EQ(qk_notify_table[id].count, 0) << id;
    EXPECT_EQ(logs_with("unable to unregister"), 0u);

    // The data path refusing a removal is still a failure.
    ASSERT_EQ(qk_dpa_qwpa_allplatform_init(), 0);
    statuses[QK_OP_DEREGISTER_NOTIFICATION] = 1;
    EXPECT_EQ(qk_dpa_qwpa_allplatform_exit(), -1);
    EXPECT_EQ(logs_with("PLFMESX_INTERNAL_ERR qk_dpa_allplatform_exit: unable to unregister qk_notify_igmp_handler"),
              1u);
    statuses.clear();
    EXPECT_EQ(qk_dpa_qwpa_allplatform_exit(), 0);
}

TEST_F(Allplatform, an_uplink_whose_link_stays_down_is_read_five_times_then_settled)
{
    answers[{986, 20}] = link_rec(2, 65535);
    uint32_t ltl = 20;
    process_qk_initialize_port_speed(&ltl);
    for (int i = 0; i < 20; i++)
        advance_ms(1000);
    std::vector<dp_call> reads = calls_of(986);
    ASSERT_EQ(reads.size(), 5u);
    for (size_t i = 0; i < reads.size(); i++)
        EXPECT_EQ(reads[i].at_ms, 1000000 + 3000 * (int64_t)i) << "reading " << i;
    EXPECT_EQ(calls_of(672).size(), 5u) << "each reading is handed back";
    EXPECT_EQ(calls_of(672)[0].in, link_rec(2, 65535));
    EXPECT_EQ(logs_with("PLFMESX_INTERNAL_WARN speed_timer_handler: The port with ltl 20 hasn't come up in 12 "
                        "seconds"),
              1u);
    EXPECT_EQ(qk_platform_get_speed_timer_state(20), 2u);
    EXPECT_EQ(dpa_timer_first(), nullptr);
    EXPECT_EQ(logs_with("Sending linkup notification"), 0u);

    // Settled: a later notification starts no timer.
    process_qk_initialize_port_speed(&ltl);
    EXPECT_EQ(dpa_timer_first(), nullptr);
}

// A link down between expiries resets the count: the next wait reads the
// uplink five times again before it settles.
TEST_F(Allplatform, a_link_down_during_the_retries_starts_the_next_wait_afresh)
{
    answers[{986, 20}] = link_rec(2, 65535);
    uint32_t ltl = 20;
    process_qk_initialize_port_speed(&ltl);
    advance_ms(3000);
    advance_ms(3000);
    EXPECT_EQ(port_timer_state[20 - 18].retries, 2);
    EXPECT_EQ(qk_stop_speed_timer(20, 0), 0);
    EXPECT_EQ(port_timer_state[20 - 18].retries, 0);
    EXPECT_EQ(dpa_timer_first(), nullptr);
    calls.clear();
    process_qk_initialize_port_speed(&ltl);
    for (int i = 0; i < 20; i++)
        advance_ms(1000);
    EXPECT_EQ(calls_of(986).size(), 5u);
    EXPECT_EQ(qk_platform_get_speed_timer_state(20), 2u);
}

TEST_F(Allplatform, the_link_coming_up_during_a_retry_reinitialises_the_port_once)
{
    answers[{986, 18}] = link_rec(2, 65535);
    uint32_t ltl = 18;
    process_qk_initialize_port_speed(&ltl);
    EXPECT_EQ(qk_platform_get_speed_timer_state(18), 1u);
    answers[{986, 18}] = link_rec(1, 1000);
    for (int i = 0; i < 20; i++)
        advance_ms(1000);
    EXPECT_EQ(calls_of(986).size(), 2u);
    EXPECT_EQ(calls_of(672).back().in, link_rec(1, 1000));
    EXPECT_EQ(logs_with("speed_timer_handler: Sending linkup notification for ltl 18"), 1u) << "before qk_reinit_port";
    ASSERT_EQ(calls_of(CDM_OP_GET_PPID_FROM_LTL).size(), 1u) << "the distribution agent re-initialises the port";
    EXPECT_EQ(calls_of(CDM_OP_GET_PPID_FROM_LTL)[0].key, 18u);
    EXPECT_EQ(qk_platform_get_speed_timer_state(18), 2u);
    EXPECT_EQ(dpa_timer_first(), nullptr);
}

// In policy-controller mode an uplink applied before its speed was known
// (down for no other reason, with a profile) is re-initialised by the first
// reading that settles its speed; an up one, one without a profile, an
// administratively down one, a later reading of a settled one and any in
// supervisor mode are not.
TEST_F(Allplatform, a_first_reading_that_settles_a_down_uplinks_speed_reinitialises_it)
{
    uint32_t mode = qk_dpa_get_cp_type();
    qk_dpa_set_cp_type(2);
    struct row {
        uint32_t ltl;
        uint16_t status, reason;
        uint32_t pp_id;
        size_t applies;
    };
    const row rows[] = {
        {23, 2, 2, 7, 1},   // down with a profile: re-applied once
        {24, 1, 0, 7, 0},   // up
        {25, 2, 2, 0, 0},   // down, no profile yet (its attach comes later)
        {26, 2, 12, 7, 0},  // administratively down
    };
    for (const row &c : rows) {
        calls.clear();
        port_timer_state[c.ltl - 18] = {};
        answers[{986, c.ltl}] = link_rec(1, 10000);
        uint8_t st[6] = {(uint8_t)c.status, 0, (uint8_t)c.reason, 0, 0, 0};
        answers[{794, c.ltl}] = bytes(st, st + 6);
        answers[{CDM_OP_GET_PPID_FROM_LTL, c.ltl}] = bytes((const uint8_t *)&c.pp_id, (const uint8_t *)&c.pp_id + 4);
        uint32_t ltl = c.ltl;
        process_qk_initialize_port_speed(&ltl);
        EXPECT_EQ(qk_platform_get_speed_timer_state(c.ltl), 2u) << c.ltl;
        EXPECT_EQ(calls_of(672).size(), 1u) << c.ltl;
        EXPECT_EQ(calls_of(CDM_OP_APPLY_CONFIG_CHANGE).size(), c.applies) << c.ltl;
        process_qk_initialize_port_speed(&ltl);
        EXPECT_EQ(calls_of(CDM_OP_APPLY_CONFIG_CHANGE).size(), c.applies) << "settled: " << c.ltl;
    }
    EXPECT_EQ(dpa_timer_first(), nullptr);

    qk_dpa_set_cp_type(1);
    calls.clear();
    port_timer_state[23 - 18] = {};
    uint32_t ltl = 23;
    process_qk_initialize_port_speed(&ltl);
    EXPECT_EQ(qk_platform_get_speed_timer_state(23), 2u);
    EXPECT_TRUE(calls_of(CDM_OP_APPLY_CONFIG_CHANGE).empty()) << "supervisor mode";
    qk_dpa_set_cp_type(mode);
}

TEST_F(Allplatform, first_readings_and_stopping)
{
    struct row {
        uint32_t ltl;
        bytes reading;
        uint32_t status;
        uint32_t state;
        bool timer;
    };
    const row rows[] = {
        {19, link_rec(1, 1000), 0, 2, false},  // up with a speed: settled at once
        {21, link_rec(1, 0), 0, 0, false},     // up without a speed: applied, still idle
        {17, link_rec(2, 0), 0, 4, false},     // not an uplink: ignored
        {50, link_rec(2, 0), 0, 4, false},
        {22, link_rec(1, 1000), 1, 1, true},   // unreadable: waiting
    };
    for (const row &c : rows) {
        calls.clear();
        answers[{986, c.ltl}] = c.reading;
        if (c.status)
            statuses[986] = c.status;
        uint32_t ltl = c.ltl;
        process_qk_initialize_port_speed(&ltl);
        statuses.clear();
        EXPECT_EQ(qk_platform_get_speed_timer_state(c.ltl), c.state) << c.ltl;
        EXPECT_EQ(dpa_timer_first() != nullptr, c.timer) << c.ltl;
        EXPECT_EQ(calls_of(672).size(), c.state == 4 ? 0u : 1u) << c.ltl;
    }
    EXPECT_EQ(logs_with("Sending linkup notification"), 0u);
    EXPECT_EQ(logs_with("PLFMESX_INTERNAL_ERR process_qk_initialize_port_speed: could not get nic settings for "
                        "ltl 22"),
              1u);

    // A link down cancels the waiting timer; stopping an idle uplink warns.
    EXPECT_EQ(qk_stop_speed_timer(22, 0), 0);
    EXPECT_EQ(dpa_timer_first(), nullptr);
    EXPECT_EQ(qk_platform_get_speed_timer_state(22), 0u);
    EXPECT_EQ(port_timer_state[22 - 18].retries, 0);
    EXPECT_EQ(port_timer_state[22 - 18].timer, 0u);
    calls.clear();
    advance_ms(10000);
    EXPECT_TRUE(calls_of(986).empty());
    EXPECT_EQ(qk_stop_speed_timer(21, 0), 0);
    EXPECT_EQ(logs_with("PLFMESX_INTERNAL_WARN qk_stop_speed_timer: The timer can't be stopped"), 1u);
    EXPECT_EQ(qk_stop_speed_timer(50, 0), 0);
    qk_platform_set_speed_timer_state(30, 2);
    EXPECT_EQ(qk_platform_get_speed_timer_state(30), 2u);
    qk_platform_set_speed_timer_state(50, 2);
    EXPECT_EQ(qk_platform_get_speed_timer_state(50), 4u);
    process_qk_initialize_port_speed(nullptr);
    EXPECT_EQ(logs_with("PLFMESX_INV_PARAMS process_qk_initialize_port_speed: NULL ltl found"), 1u);
}

TEST_F(Allplatform, a_notification_shorter_than_its_handler_reads_is_not_handed_on)
{
    ASSERT_EQ(qk_dpa_allplatform_init(), 0);
    answers[{986, 20}] = link_rec(1, 1000);
    uint8_t three[3] = {20, 0, 0};
    qk_send_dpa_notify_sized(23, three, 3);
    qk_send_dpa_notify_sized(27, three, 3);
    qk_send_dpa_notify_sized(28, three, 3);
    EXPECT_TRUE(calls_of(986).empty());
    EXPECT_TRUE(calls_of(44).empty());
    EXPECT_EQ(logs_with("DPA_NOTIFY_ERR qk_send_dpa_notify: notification 28 of 3 bytes, its handler reads 12"), 1u);
    uint8_t four[4] = {20, 0, 0, 0};
    qk_send_dpa_notify_sized(23, four, 4);
    EXPECT_EQ(calls_of(986).size(), 1u);
    EXPECT_EQ(qk_dpa_allplatform_exit(), 0);
}

// ---- as root, in a namespace of the test's own

namespace {

// Runs fn with this thread in the namespace (sockets made there stay there).
template <typename F> void in_namespace(const std::string &ns, F fn)
{
    int here = open("/proc/self/ns/net", O_RDONLY);
    int there = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
    ASSERT_GE(here, 0);
    ASSERT_GE(there, 0);
    ASSERT_EQ(setns(there, CLONE_NEWNET), 0);
    fn();
    EXPECT_EQ(setns(here, CLONE_NEWNET), 0);
    close(here);
    close(there);
}

}  // namespace

class AllplatformNs : public Allplatform {
protected:
    netns::scope net;
    std::string ns;
    netns::veth_pair vnic;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        Allplatform::SetUp();
        ns = net.add_namespace("ap");
        vnic = net.add_veth("av", ns);
        ASSERT_FALSE(ns.empty() || vnic.there.empty());
        ASSERT_EQ(net.in(ns, "ip addr add 10.1.2.3/24 dev " + vnic.there), 0);
    }

    std::string maddr() { return netns::output("ip -n " + ns + " maddr show dev " + vnic.there); }

    void igmp(uint32_t op, uint32_t group, uint32_t local)
    {
        qk_igmp_notify_t n = {op, group, local};
        bytes b(4 + sizeof n);
        memcpy(b.data() + 4, &n, sizeof n);
        qk_send_dpa_notify_sized(28, b.data() + 4, sizeof n);
    }
};

TEST_F(AllplatformNs, a_join_and_a_leave_on_the_virtual_nics_address_show_in_ip_maddr)
{
    in_namespace(ns, [] { ASSERT_EQ(qk_dpa_allplatform_init(), 0); });
    const uint32_t group = 0xEF010203, local = 0x0A010203;  // 239.1.2.3 on 10.1.2.3
    EXPECT_EQ(maddr().find("239.1.2.3"), std::string::npos);
    igmp(0, group, local);
    EXPECT_NE(maddr().find("inet  239.1.2.3"), std::string::npos) << maddr();
    igmp(1, group, local);
    EXPECT_EQ(maddr().find("239.1.2.3"), std::string::npos) << maddr();
    EXPECT_EQ(logs_with("Couldn't"), 0u);

    // The kernel's EINVAL (a group that is no multicast address) is a
    // debug line only; another refusal (a group not joined) an error.
    igmp(0, 0x0A000001, local);
    EXPECT_EQ(logs_with("16 qk_notify_igmp_handler: Couldn't Join multicast group! errno " + std::to_string(EINVAL)),
              1u);
    igmp(7, group, local);
    EXPECT_EQ(logs_with("128 PLFMESX_INTERNAL_ERR qk_notify_igmp_handler: Couldn't Leave multicast group! errno"), 1u);

    // A missing socket is made again (in this thread's namespace, as the
    // daemon's own).
    close(igmpsocket);
    igmpsocket = 0;
    in_namespace(ns, [&] { igmp(0, group, local); });
    EXPECT_EQ(logs_with("qk_notify_igmp_handler: IGMP socket was not created. Try again!"), 1u);
    EXPECT_NE(maddr().find("inet  239.1.2.3"), std::string::npos) << maddr();
    EXPECT_EQ(qk_dpa_allplatform_exit(), 0);
}

TEST_F(AllplatformNs, the_ip_query_gives_the_virtual_nics_address_to_the_data_path)
{
    ASSERT_EQ(qk_dpa_allplatform_init(), 0);
    bytes info(QK_PORT_INFO_SIZE, 0);
    memcpy(info.data() + QK_PORT_INFO_HOST_NAME_OFFSET, vnic.there.c_str(), vnic.there.size());
    answers[{44, 40}] = info;
    answers[{44, 41}] = bytes(QK_PORT_INFO_SIZE, 0);  // no device name
    uint32_t ltl = 40;
    in_namespace(ns, [&] { qk_send_dpa_notify_sized(27, &ltl, 4); });
    const bytes want = {0x03, 0x02, 0x01, 0x0A, 0, 0, 0, 0};  // 0x0A010203, then 0
    ASSERT_EQ(calls_of(612).size(), 1u);
    EXPECT_EQ(calls_of(612)[0].key, 40u);
    EXPECT_EQ(calls_of(612)[0].in, want);
    ASSERT_EQ(calls_of(682).size(), 1u);
    EXPECT_EQ(calls_of(682)[0].in, want);

    uint32_t addr = 1;
    in_namespace(ns, [&] { EXPECT_EQ(qk_platform_get_vmknic_ip_addr(40, &addr), 0u); });
    EXPECT_EQ(addr, 0x0302010Au) << "first octet in the lowest byte";
    EXPECT_EQ(qk_platform_get_vmknic_ip_addr(40, nullptr), 0u);

    calls.clear();
    ltl = 41;
    in_namespace(ns, [&] { qk_send_dpa_notify_sized(27, &ltl, 4); });
    EXPECT_EQ(logs_with("PLFMESX_VMW_ERR qk_query_ip_handler: Cannot get IP for vmknic"), 1u);
    EXPECT_TRUE(calls_of(612).empty());
    EXPECT_TRUE(calls_of(682).empty());
    in_namespace(ns, [&] { EXPECT_NE(qk_platform_get_vmknic_ip_addr(41, &addr), 0u); });
    EXPECT_EQ(addr, 0u);
    statuses[44] = 3;
    EXPECT_EQ(qk_platform_get_vmknic_ip_addr(42, &addr), 3u);
    EXPECT_EQ(logs_with("qk_platform_get_vmknic_ip_addr: port info not found for ltl 42"), 1u);
    EXPECT_EQ(qk_dpa_allplatform_exit(), 0);
}
