// Link attributes: MTU, speed, duplex, autonegotiation and link state, and
// the NIC settings records.
#include <cstring>
#include <string>

#include <hsw/qk_dp_notify.h>

#include "pc_fixture.h"
#include "agent/qk_dpa_ops.h"

using namespace pc;

namespace {

// Checks how a port's own copy of a link attribute, its system copy and the host's answers combine
// into the value the port uses. The tests create ports through the Channels fixture, call the
// setters and getters with an LTL key, with or without a flag that picks a copy, and compare
// return codes and entry fields. The host is a table of lambdas over one shared nic object, whose
// flags make it accept or refuse, and syslog records gather in a static list. SetUp resets both,
// so call and record counts start from zero in each test.
std::vector<std::string> &syslogs()
{
    static std::vector<std::string> the;
    return the;
}

// The syslog record: u32 severity, 50-byte tag, 800-byte text.
void on_syslog(const void *payload)
{
    const char *p = static_cast<const char *>(payload);
    // The text begins at 4 + 50 = 54. Both fields are read up to their first NUL, so the record
    // must terminate them.
    syslogs().push_back(std::string(p + 4) + "|" + std::string(p + 54));
}

// The host platform's link calls: a NIC whose answers the test sets.
struct fake_nic {
    bool mtu_ok = true, speed_ok = true, duplex_ok = true, nic_ok = true;
    // mtu_calls also counts refused requests, because the lambda increments it before it picks the
    // answer.
    uint32_t mtu_calls = 0, speed = 10000, duplex = 2, link = 1;
} nic;

// The initializers are positional and must keep the field order of qk_pc_link_platform_t. The MTU
// call answers 1 for success, while the speed, duplex and settings setters answer 0 for success
// and -1 for refusal. A null device gets fixed answers (speed 1000, duplex 2, link 0) instead of
// nic's values.
const qk_pc_link_platform_t fake_platform = {
    [](void *, uint32_t) -> uint32_t { return nic.mtu_calls++, nic.mtu_ok ? 1u : 0u; },
    [](void *dev) -> uint32_t { return dev ? nic.speed : 1000u; },
    [](void *, uint32_t v) -> int { return nic.speed_ok ? (nic.speed = v, 0) : -1; },
    [](void *dev) -> uint32_t { return dev ? nic.duplex : 2u; },
    [](void *, uint32_t v) -> int { return nic.duplex_ok ? (nic.duplex = v, 0) : -1; },
    [](void *) -> uint32_t { return 1u; },
    [](void *, uint32_t) {},
    [](void *dev, uint32_t) -> uint32_t { return dev ? nic.link : 0u; },
    [](void *, const qk_nic_settings_t *) -> int { return nic.nic_ok ? 0 : -1; },
};

uint32_t device = 0x4001;

class Link : public Channels {
  protected:
    void SetUp() override
    {
        Channels::SetUp();
        nic = fake_nic{};
        qk_pc_ops.link_platform = &fake_platform;
        syslogs().clear();
        // Registered after the list is cleared, so it holds this test's records alone; a failed
        // registration keeps the test body from running.
        ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_SYSLOG, on_syslog, 0), 0);
    }
    void TearDown() override
    {
        // Unregistered before the base teardown, so nothing raised while the ports go away reaches
        // on_syslog.
        qk_dp_unregister_notification(QK_DP_NOTIFY_SYSLOG, on_syslog);
        Channels::TearDown();
    }
};

}  // namespace

TEST_F(Link, MtuRangeChannelsAndCopies)
{
    create(60, QK_PORT_TYPE_VIRT);
    create(1040, QK_PORT_TYPE_PC);
    struct {
        // The rows share port 60 and run in order, each building on the one before. The resolved
        // column is port 60's MTU after the call, whatever key the row uses, so the 1048 row still
        // expects 9216.
        uint32_t key, mtu, result, resolved;
    } cases[] = {
        {60, 575, 2, 1},
        {60, 9217, 2, 1},
        {60, 576, 0, 576},
        {60, 9216, 0, 9216},
        {1048, 1500, 4, 9216},
        {60 | QK_PORT_KEY_PRIV, 1600, 0, 1600},
        {60, 2000, 0, 1600},  // the system copy wins while it is set
    };
    for (auto &c : cases) {
        uint32_t v = c.mtu;
        EXPECT_EQ(qk_set_port_mtu(c.key, &v), c.result) << c.key << " " << c.mtu;
        EXPECT_EQ(entry(60)->mtu, c.resolved) << c.key << " " << c.mtu;
    }
    // The three questions are for 576, 9216 and 1600. Out-of-range values and the missing port
    // stop earlier, and 2000 still resolves to 1600.
    EXPECT_EQ(nic.mtu_calls, 3u);  // unchanged values do not ask the host
    uint32_t v = 0;
    EXPECT_EQ(qk_get_port_mtu(60, &v), 0u);
    // The port's own copy keeps 2000 although the system copy hides it; only the resolved view
    // reads 1600.
    EXPECT_EQ(v, 2000u);
    EXPECT_EQ(qk_get_port_mtu(60 | QK_PORT_KEY_ACTUAL, &v), 0u);
    EXPECT_EQ(v, 1600u);
    v = 1500;
    EXPECT_EQ(qk_set_port_mtu(1040, &v), 0u);
    // A channel accepts the request with 0, yet its resolved MTU stays at 1.
    EXPECT_EQ(entry(1040)->mtu, 1u);
    EXPECT_TRUE(syslogs().empty());
}

TEST_F(Link, RefusedMtuIsReportedAndAskedAgain)
{
    create(60, QK_PORT_TYPE_VIRT);
    memcpy(entry(60)->ifname, "vmnic-sixteen-ch", 16);  // not terminated
    nic.mtu_ok = false;
    uint32_t v = 1500;
    EXPECT_EQ(qk_set_port_mtu(60, &v), 1u);
    // Since the refusal leaves the resolved value at 1, the same 1500 still counts as a change,
    // and the second call asks and reports again.
    EXPECT_EQ(entry(60)->mtu, 1u);
    EXPECT_EQ(qk_set_port_mtu(60, &v), 1u);
    EXPECT_EQ(nic.mtu_calls, 2u);
    ASSERT_EQ(syslogs().size(), 2u);
    // The name fills 16 bytes without a NUL, so the message has to bound it by length; otherwise
    // it would run on into the bytes that follow.
    EXPECT_EQ(syslogs()[0], "qssnet|qk_set_port_mtu: Failed setting MTU for interface vmnic-sixteen-ch.\n");
    nic.mtu_ok = true;
    EXPECT_EQ(qk_set_port_mtu(60, &v), 0u);
    EXPECT_EQ(entry(60)->mtu, 1500u);
}

TEST_F(Link, ChangeMtuFollowsSystemVlans)
{
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t v = 1600;
    EXPECT_EQ(qk_change_port_mtu(1048, &v), 0xFFFFFFFFu);
    EXPECT_EQ(qk_change_port_mtu(61, &v), 0xFFFFFFFFu);
    entry(60)->priv_info.cbl_state = QK_CBL_FORWARDING;  // a system VLAN
    EXPECT_EQ(qk_change_port_mtu(60, &v), 0u);
    // With the system copy forwarding, the change lands in priv_info, and the 9000 set next on the
    // port's own copy cannot override it.
    EXPECT_EQ(entry(60)->priv_info.mtu, 1600u);
    v = 9000;
    EXPECT_EQ(qk_set_port_mtu(60, &v), 0u);
    EXPECT_EQ(entry(60)->mtu, 1600u);
}

TEST_F(Link, SpeedAndDuplexReportWhatTheHostDid)
{
    create(60, QK_PORT_TYPE_PHYS);
    ASSERT_EQ(qk_set_port_platform_device(60, &device), 0u);
    uint32_t v = 25000;
    EXPECT_EQ(qk_set_port_speed(60 | QK_PORT_KEY_PRIV, &v), 1u);  // stored only
    EXPECT_EQ(entry(60)->priv_info.port_speed, 25000u);
    EXPECT_EQ(qk_set_port_speed(60, &v), 1u);  // the system copy is set
    EXPECT_EQ(entry(60)->port_speed, 0u);
    entry(60)->priv_info.port_speed = QK_SPEED_NOT_SET;
    nic.speed_ok = false;
    EXPECT_EQ(qk_set_port_speed(60, &v), 0u);  // refused: silent, the old speed kept
    // The field held 0 and 25000 was asked for, so 10000 can only be the host's own speed, read
    // back after the request.
    EXPECT_EQ(entry(60)->port_speed, 10000u);
    nic.speed_ok = true;
    EXPECT_EQ(qk_set_port_speed(60, &v), 0u);
    EXPECT_EQ(entry(60)->port_speed, 25000u);
    v = 1;
    nic.duplex_ok = false;
    EXPECT_EQ(qk_set_port_duplex(60, &v), 0u);
    EXPECT_EQ(entry(60)->port_duplex, 2u);
    nic.duplex_ok = true;
    EXPECT_EQ(qk_set_port_duplex(60, &v), 0u);
    EXPECT_EQ(entry(60)->port_duplex, 1u);
    EXPECT_EQ(qk_set_port_duplex(60 | QK_PORT_KEY_PRIV, &v), 1u);
    v = 1;
    // Zero counts as a set value in the system copy and blocks the port's own setting;
    // QK_AUTONEG_NOT_SET is what gives way to it.
    entry(60)->priv_info.port_auto_neg = 0;
    EXPECT_EQ(qk_set_port_auto_neg(60, &v), 1u);
    entry(60)->priv_info.port_auto_neg = QK_AUTONEG_NOT_SET;
    EXPECT_EQ(qk_set_port_auto_neg(60, &v), 0u);
    EXPECT_EQ(entry(60)->port_auto_neg, 1u);
    EXPECT_EQ(qk_set_port_speed(60, nullptr), 2u);
    EXPECT_EQ(qk_set_port_speed(1048, &v), 4u);
    qk_set_port_platform_device(60, nullptr);
}

TEST_F(Link, ChannelSpeedIsTheSumOfItsMembers)
{
    channel(0, {2, 1});
    channel(1, {});
    for (uint32_t ltl : {18u, 19u, 20u})
        ASSERT_EQ(qk_set_port_platform_device(ltl, &device), 0u);
    uint32_t v = 9;
    EXPECT_EQ(qk_get_port_speed(1040, &v), 0u);
    // Three members with a device at 10000 each give 30000; channel 1 has no members and gives 0.
    EXPECT_EQ(v, 30000u);
    EXPECT_EQ(qk_get_port_speed(1041, &v), 0u);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(qk_get_port_speed(18, &v), 0u);  // a member counts alone
    EXPECT_EQ(v, 10000u);
    // An index that leads to no channel turns the answer into 4, unlike an empty channel, which
    // succeeds with 0.
    entry(1041)->pc_entry_index = 9;
    EXPECT_EQ(qk_get_port_speed(1041, &v), 4u);
    qk_nic_settings_rec_t rec{};
    EXPECT_EQ(qk_get_nic_settings(1040, nullptr), 1u);
    EXPECT_EQ(qk_get_nic_settings(1040, &rec), 0u);
    EXPECT_EQ(rec.speed, 30000u);
    for (uint32_t ltl : {18u, 19u, 20u})
        qk_set_port_platform_device(ltl, nullptr);
}

TEST_F(Link, LinkStateAndNicSettings)
{
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t v = QK_PORT_STATE_UP;
    EXPECT_EQ(qk_set_port_link_state(60 | QK_PORT_KEY_PRIV, &v), 0u);
    v = QK_PORT_STATE_DOWN;
    EXPECT_EQ(qk_set_port_link_state(60, &v), 0u);
    EXPECT_EQ(entry(60)->port_state, QK_PORT_STATE_UP);  // the other copy is up
    EXPECT_EQ(qk_get_port_link_state(60, &v), 0u);
    EXPECT_EQ(v, (uint32_t)QK_PORT_STATE_DOWN);
    EXPECT_EQ(qk_get_port_link_state(60 | QK_PORT_KEY_PRIV, &v), 0u);
    EXPECT_EQ(v, (uint32_t)QK_PORT_STATE_UP);
    // The resolved state is the host's; without a device it cannot tell.
    EXPECT_EQ(qk_get_port_link_state(60 | QK_PORT_KEY_ACTUAL, &v), 1u);
    EXPECT_EQ(v, 2u);
    ASSERT_EQ(qk_set_port_platform_device(60, &device), 0u);
    EXPECT_EQ(qk_get_port_link_state(60 | QK_PORT_KEY_ACTUAL, &v), 0u);
    EXPECT_EQ(v, 1u);
    qk_nic_settings_rec_t rec{0, 0, 10000, 0, 0};
    EXPECT_EQ(qk_set_nic_settings(60, &rec), 0u);
    // The record is zero apart from its speed, and nic.duplex is 2, yet the port ends up with
    // duplex 1.
    EXPECT_EQ(entry(60)->port_duplex, 1u);
    EXPECT_EQ(entry(60)->port_speed, 10000u);
    nic.nic_ok = false;
    rec.speed = 1000;
    EXPECT_EQ(qk_set_nic_settings(60, &rec), 1u);
    // A refused record leaves the port's earlier speed in place instead of the 1000 it carried.
    EXPECT_EQ(entry(60)->port_speed, 10000u);
    qk_set_port_platform_device(60, nullptr);
    EXPECT_EQ(qk_get_nic_link_params(60, &rec), 2u);  // not an uplink
}
