// trq's host properties through the host's property store: registration of
// the switch's keys, the switch-wide and host-wide handlers, the port and
// host configuration stores and the port property handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "dvs/dvs_prop.h"
#include "trq_prop.h"
#include "trq_test_host.h"
#include "uw/host_root.h"

namespace {

// What the data path's hooks saw, beyond the hook double's record.
struct seen {
    // The text keeps the terminator when the caller's length counted it, so tests compare against
    // strings built with an explicit length.
    std::vector<std::pair<uint32_t, std::string>> switch_events;  // event, text
    std::string alias_name, alias_config, alias_uuid;
    uint32_t config_len = 0;
    // Handle type of probe_port, read while the configuration hook is still running; afterwards it
    // has already gone back to none.
    uint32_t hdl_during_config = 0;
    std::vector<std::pair<uint32_t, std::string>> port_data;       // code, data (as given, length bytes)
    // Runs parallel to port_data: both branches of the hook push to both vectors, so one index
    // serves for the two.
    std::vector<bool> port_data_terminated;
    vmk_Portset *ps = nullptr;
    // When false, the switch comes up without the keys and a test can call the registration itself
    // on ps.
    bool register_props = true;
    int32_t switch_result = 0;
    int32_t port_data_result = 0;
    // Length the hook answers when it is called without data, as a poll does.
    uint32_t port_data_poll_len = 0;
    uint32_t admin_state = 1;
    // Keys that port_state seeds with "init=0" while a port connects; empty means no seeding.
    std::vector<std::string> seed_at_connect;
    // Zero means no port is probed.
    vmk_SwitchPortID probe_port = 0;
};
// The hooks are plain functions with no context argument, so they share this one record; SetUp
// replaces it before each test.
seen S;

// Switch hook of these tests. It ties the keys to the switch's life: registered on creation,
// removed on destruction. Configuration and name changes are recorded and answered with
// switch_result, so a test can play a data path that refuses.
int32_t sw_state(uint32_t event, qvs_switchstate_t *rec)
{
    if (event == QVS_SWITCH_CREATED) {
        // Recorded before the register_props check, so the portset is known even when nothing gets
        // registered.
        S.ps = rec->portset;
        if (S.register_props && qvs_register_dvs_props(rec->portset) != 0)
            return -1;
    } else if (event == QVS_SWITCH_DESTROYED) {
        qvs_unregister_dvs_props();
    } else if (event == QVS_SWITCH_CONFIG_CHANGED) {
        // Built from pointer and length, because the terminator counted in length is part of what
        // the tests compare.
        S.switch_events.emplace_back(event, std::string(rec->config, rec->length));
        S.config_len = rec->length;
        if (S.probe_port)
            S.hdl_during_config = qvs_get_curr_hdl_type(S.probe_port);
        return S.switch_result;
    } else if (event == QVS_SWITCH_NAME_CHANGED) {
        // A null name or config becomes an empty string, since std::string cannot be built from a
        // null pointer.
        S.switch_events.emplace_back(event, rec->name ? rec->name : "");
        S.alias_name = rec->name ? rec->name : "";
        S.alias_config = rec->config ? rec->config : "";
        S.alias_uuid = rec->uuid;
        return S.switch_result;
    }
    return 0;
}

// Port data hook of these tests. A call with both data and len is recorded by its bytes; one
// without data is recorded by code alone and gets port_data_poll_len back through len. Either way
// the answer is port_data_result, so a test can refuse after the call has been recorded.
int32_t port_data(uint32_t code, uint32_t port, void *data, uint32_t *len)
{
    (void)port;
    if (data && len) {
        S.port_data.emplace_back(code, std::string(static_cast<const char *>(data), *len));
        // Only the blob sets (5, 8, 16) hand over a copy with room for a terminator.
        bool blob = code == 5 || code == 8 || code == 16;
        // data[*len] lies one byte past the payload. Testing blob first keeps that read away from
        // the other codes, whose buffers end at the length.
        S.port_data_terminated.push_back(blob && static_cast<const char *>(data)[*len] == 0);
    } else {
        S.port_data.emplace_back(code, "");
        S.port_data_terminated.push_back(false);
        if (len)
            *len = S.port_data_poll_len;
    }
    return S.port_data_result;
}

// The link is always reported up, so admin_state alone makes the difference between the two status
// records the poll test compares.
void port_status(uint32_t, uint32_t *admin, uint32_t *link)
{
    *admin = S.admin_state;
    *link = 1;
}

// Seeds the chosen keys while the port is still connecting, then hands the event to the double so
// that calls_of(3) still sees it. The length 7 is the six characters of "init=0" plus the
// terminator.
int32_t port_state(uint32_t event, qvs_portstate_t *rec)
{
    if (event == QVS_PORT_EVENT_CONNECT)
        for (const std::string &k : S.seed_at_connect)
            qvs_seed_prop(k.c_str(), rec->port_id, "init=0", 7);
    return hook_double::table().port_state(event, rec);
}

// Fixture that starts each test with an empty property store and a fresh record, and puts the
// hooks above over those of the double.
class trq_prop : public trq_host {
protected:
    void SetUp() override
    {
        trq_host::SetUp();
        // The host keeps property values on disk under this directory; left in place, a value from
        // one test would be delivered to the next test's switch.
        std::filesystem::remove_all(hsw_host_path(DVS_PROP_DIR));
        S = seen();
        trq::qk_debug_print_qkdvsprop = 0x87;
    }

    void TearDown() override
    {
        dvs_prop_sync();
        trq_host::TearDown();
    }

    // Starts from the double's table and replaces four entries. The untouched ones, such as the
    // host hook read with calls_of(2), are still recorded by the double.
    qvs_switch_hooks_t hooks()
    {
        qvs_switch_hooks_t t = hook_double::table();
        t.switch_state = sw_state;
        t.port_data = port_data;
        t.port_status = port_status;
        t.port_state = port_state;
        return t;
    }

    // Brings up "dvs1" with the keys registered. The hooks have to be in place before the switch
    // is created, because the creation event is what calls qvs_register_dvs_props.
    void up_props(const char *uuid = "50 1a 2b")
    {
        load_both();
        register_hooks(hooks());
        ASSERT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 1024, uuid), VMK_OK);
    }
};

// The order matters to a reader: the key numbers in the comments below are positions in this list,
// counted from 1. Key 3 is the alias, 17 the uplink configuration and 19 the host proxy state.
const char *const ALL_KEYS[] = {
    QVS_PROP_SWITCH_DOMAIN, QVS_PROP_SWITCH_CONFIG, QVS_PROP_ALIAS, QVS_PROP_HOST_PORTSET, QVS_PROP_HOST_STATE,
    QVS_PROP_HOST_CONFIG, QVS_PROP_UPLINK_PORTS, QVS_PROP_PORT_SHOW, QVS_PROP_PORT_STATUS, QVS_PROP_PORT_VLAN,
    QVS_PROP_PORT_STATISTICS, QVS_PROP_PORT_CONNECTID, QVS_PROP_PORT_PGID, QVS_PROP_PORT_IFINDEX,
    QVS_PROP_PORT_CONFIG, QVS_PROP_PORT_STATE, QVS_PROP_UPLINK_CONFIG, QVS_PROP_PORT_DFW, QVS_PROP_HOST_PROXY_STATE,
};

// Takes one key away from trq to show that a failed registration leaves none of the others behind,
// then frees it and registers on the same portset.
TEST_F(trq_prop, registration_is_all_or_nothing)
{
    S.register_props = false;
    up_props();
    ASSERT_NE(S.ps, nullptr);
    for (const char *k : ALL_KEYS)
        EXPECT_FALSE(dvs_prop_registered("dvs1", k)) << k;

    // Key 17 taken by someone else: trq registers nothing.
    vmk_VDSClientHandle other;
    vmk_VDSPortPropOps ops = {};
    ASSERT_EQ(vmk_VDSClientPortRegister(&other, "dvs1", QVS_PROP_UPLINK_CONFIG, &ops), VMK_OK);
    EXPECT_EQ(qvs_register_dvs_props(S.ps), -1);
    for (const char *k : ALL_KEYS) {
        // The taken key is skipped because it does read as registered, by the other client.
        if (strcmp(k, QVS_PROP_UPLINK_CONFIG) != 0) {
            EXPECT_FALSE(dvs_prop_registered("dvs1", k)) << k;
        }
    }
    EXPECT_NE(test_hostlog().find("Failed reg uplink portConfig."), std::string::npos);

    ASSERT_EQ(vmk_VDSClientPortUnregister(other), VMK_OK);
    // The same portset registers cleanly now, so the failed attempt left nothing that blocks a
    // second one.
    EXPECT_EQ(qvs_register_dvs_props(S.ps), 0);
    for (const char *k : ALL_KEYS)
        EXPECT_TRUE(dvs_prop_registered("dvs1", k)) << k;
    EXPECT_EQ(qvs_unregister_dvs_props(), 0);
    for (const char *k : ALL_KEYS)
        EXPECT_FALSE(dvs_prop_registered("dvs1", k)) << k;
    EXPECT_EQ(qvs_register_dvs_props(nullptr), -1);
}

// Follows a value from the host's set to the hook and checks both ends of the length rule, the
// terminator rule and the handle type during the call.
TEST_F(trq_prop, switch_configuration_reaches_the_switch_state_hook)
{
    up_props();
    static const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    // Set only once the port exists, so that the hook has a port to ask about.
    S.probe_port = add_vnic("vm1.eth0", mac);

    // The longest value accepted: 8191 characters plus the terminator make 8192 bytes.
    std::string ok(8191, 'c');
    ok.push_back('\0');
    ASSERT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_SWITCH_CONFIG, ok.data(), (uint32_t)ok.size()), VMK_OK);
    ASSERT_EQ(S.switch_events.size(), 1u);
    EXPECT_EQ(S.switch_events[0].second, ok);
    EXPECT_EQ(S.config_len, 8192u);
    // The hook runs under a mutable handle, and the port is back to none once the set has
    // returned.
    EXPECT_EQ(S.hdl_during_config, (uint32_t)QVS_PSHDL_MUTABLE);
    EXPECT_EQ(qvs_get_curr_hdl_type(S.probe_port), QVS_PSHDL_NONE);

    // One byte more, 8193 with its terminator, is refused.
    std::string big(8192, 'd');
    big.push_back('\0');
    EXPECT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_SWITCH_CONFIG, big.data(), (uint32_t)big.size()), 0xbad0007u);
    std::string unterminated(100, 'e');
    EXPECT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_SWITCH_CONFIG, unterminated.data(), 100), 0xbad0007u);
    // Neither refused value reached the hook, and the store still holds the earlier one.
    EXPECT_EQ(S.switch_events.size(), 1u);
    std::string kept;
    ASSERT_EQ(dvs_prop_portset_get("dvs1", QVS_PROP_SWITCH_CONFIG, &kept), VMK_OK);
    EXPECT_EQ(kept, ok);

    // The data path refusing is logged; the host is told it was accepted.
    S.switch_result = -1;
    EXPECT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_SWITCH_CONFIG, "x=1", 4), VMK_OK);
    EXPECT_NE(test_hostlog().find("Switch config data was not applied"), std::string::npos);
}

// Sets a value, destroys the switch and creates it again under the same name and identifier; the
// host must then deliver the kept value without a new set.
TEST_F(trq_prop, kept_switch_configuration_is_delivered_when_the_switch_comes_up)
{
    load_both();
    register_hooks(hooks());
    // The host keeps a value from before; the switch is created after.
    ASSERT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 1024, "u-1"), VMK_OK);
    ASSERT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_SWITCH_CONFIG, "profile=a", 10), VMK_OK);
    ASSERT_EQ(dvs_switch_destroy("dvs1"), VMK_OK);
    // Drops the event of the first set, so the single event expected below can only come from the
    // second creation.
    S.switch_events.clear();
    ASSERT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 1024, "u-1"), VMK_OK);
    // Kept values are checked after this sync, not straight after the creation call.
    dvs_prop_sync();
    ASSERT_EQ(S.switch_events.size(), 1u);
    EXPECT_EQ(S.switch_events[0].second, std::string("profile=a", 10));
}

// Setting the alias calls the hook with three things: the alias as name, the portset's name in
// config, and the switch identifier. It also makes the identifier available through
// qvs_get_switch_uuid.
TEST_F(trq_prop, alias_gives_the_switch_uuid)
{
    std::string uuid60(60, 'u');
    up_props(uuid60.c_str());
    char buf[64];
    ASSERT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_ALIAS, "dvSwitch-A", 11), VMK_OK);
    EXPECT_EQ(S.alias_name, "dvSwitch-A");
    EXPECT_EQ(S.alias_config, "dvs1");
    EXPECT_EQ(S.alias_uuid, uuid60);
    ASSERT_EQ(qvs_get_switch_uuid(buf), 0);
    // The hook saw all 60 characters, but the getter hands out at most 47 plus a terminator, which
    // fits the 64-byte buffer.
    EXPECT_EQ(std::string(buf), uuid60.substr(0, 47));
    EXPECT_EQ(qvs_get_switch_uuid(nullptr), -1);

    // No identifier from the host: refused, the hook not called.
    hsw_fault_arm("vmk_PortsetLookupVDSID", 1);
    size_t before = S.switch_events.size();
    EXPECT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_ALIAS, "dvSwitch-B", 11), 0xbad0007u);
    EXPECT_EQ(S.switch_events.size(), before);
    // Clearing key 3, 4 or 19 changes nothing.
    EXPECT_EQ(dvs_prop_portset_clear("dvs1", QVS_PROP_ALIAS), VMK_OK);
    EXPECT_EQ(dvs_prop_portset_clear("dvs1", QVS_PROP_HOST_PROXY_STATE), VMK_OK);
    EXPECT_EQ(dvs_prop_portset_state("dvs1", QVS_PROP_HOST_PROXY_STATE, 2), VMK_OK);
}

// Host state and host configuration both go to the host hook, recorded by the double as 2, but
// they differ in how a failure is reported and in what follows a success.
TEST_F(trq_prop, host_state_and_configuration)
{
    up_props();
    std::string big(4096, 's');
    big.push_back('\0');
    // 4096 characters plus the terminator is one byte too many; the next value is short enough but
    // has no terminator.
    EXPECT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_HOST_STATE, big.data(), 4097), 0xbad0007u);
    EXPECT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_HOST_STATE, "abc", 3), 0xbad0007u);
    EXPECT_NE(test_hostlog().find("host data sanity failed"), std::string::npos);
    // Both values were turned away before the hook.
    EXPECT_EQ(hook_double::count(2), 0u);
    EXPECT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_HOST_STATE, "st=1", 5), VMK_OK);
    auto hs = hook_double::calls_of(2);
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].event, (uint32_t)QVS_HOST_CONFIG);
    EXPECT_EQ(hs[0].name, std::string("st=1", 5));

    // Host configuration: a refusal is the host's failure; an accepted one
    // notifies the portset on the helper world. The host counts a portset's
    // notifications for the life of the process, so count from here.
    hsw_helper_drain(trq::helper);
    const uint32_t notified = dvs_prop_portset_notify_count("dvs1");
    hook_double::set_result(2, -1);
    // A refusal by the hook reads as 0xbad0001, unlike the 0xbad0007 given above for malformed
    // data.
    EXPECT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_HOST_CONFIG, "hc=1", 5), 0xbad0001u);
    hook_double::set_result(2, 0);
    EXPECT_EQ(dvs_prop_portset_set("dvs1", QVS_PROP_HOST_CONFIG, "hc=2", 5), VMK_OK);
    // The notification is work for the helper world, so the count is settled only after this
    // drain. It rises by one, not two: the refused "hc=1" notifies nobody.
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(dvs_prop_portset_notify_count("dvs1"), notified + 1);
    std::string kept;
    ASSERT_EQ(dvs_prop_portset_get("dvs1", QVS_PROP_HOST_CONFIG, &kept), VMK_OK);
    EXPECT_EQ(kept, std::string("hc=2", 5));
}

// Covers writing and reading a port's configuration, whose length leaves out the terminator that
// must follow it.
TEST_F(trq_prop, port_configuration_store)
{
    up_props();
    static const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x04};
    vmk_SwitchPortID p = add_vnic("vm2.eth0", mac);
    int ctx = 0;
    // Ten characters plus the terminator at text[10]; the length passed is 10, and the stored
    // value is those ten bytes.
    char text[11] = "abcdefghij";
    ASSERT_EQ(qvs_write_port_config(&ctx, p, text, 10), 0);
    std::string kept;
    ASSERT_EQ(dvs_prop_port_get(p, QVS_PROP_PORT_CONFIG, &kept), VMK_OK);
    EXPECT_EQ(kept, "abcdefghij");

    // Filled with 'x' so that both written zeros and untouched bytes can be told apart.
    std::vector<char> buf(5000, 'x');
    // Returns the full 4096, not the 10 stored bytes; the rest of that span reads as zero.
    EXPECT_EQ(qvs_read_port_config(&ctx, p, buf.data(), 4096), 4096);
    EXPECT_EQ(std::string(buf.data(), 10), "abcdefghij");
    EXPECT_EQ(buf[10], 0);
    EXPECT_EQ(buf[4095], 0);
    // A larger buffer changes nothing: the read stops at 4096 and byte 4096 keeps its 'x'.
    EXPECT_EQ(qvs_read_port_config(&ctx, p, buf.data(), 5000), 4096);
    EXPECT_EQ(buf[4096], 'x');

    // No terminator within length + 1: refused.
    char unterminated[12] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
    EXPECT_EQ(qvs_write_port_config(&ctx, p, unterminated, 10), -1);
    EXPECT_EQ(qvs_write_port_config(nullptr, p, text, 10), -1);
    // A stored value longer than 4096: refused, the buffer untouched.
    std::string big(4097, 'b');
    // Written straight to the host's store, since the aim is to test the read against a value of
    // this size.
    ASSERT_EQ(vmk_VDSPortDataSet(p, QVS_PROP_PORT_CONFIG, big.data(), 4097), VMK_OK);
    std::fill(buf.begin(), buf.end(), 'x');
    EXPECT_EQ(qvs_read_port_config(&ctx, p, buf.data(), 4096), -1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_NE(test_hostlog().find("data len invalid, exp(4096) rcvd(4097)"), std::string::npos);

    // A port without a DV port has no store.
    static const uint8_t umac[6] = {0x00, 0x1b, 0x21, 0, 0, 1};
    // An uplink serves as the port without a DV port.
    vmk_SwitchPortID up = add_uplink("vmnic1", umac);
    EXPECT_EQ(qvs_write_port_config(&ctx, up, text, 10), -1);
    EXPECT_EQ(qvs_read_port_config(&ctx, up, buf.data(), 4096), -1);
}

// Covers the host-wide store, where the length counts the terminator, unlike the port
// configuration above.
TEST_F(trq_prop, host_configuration_store)
{
    up_props();
    std::string v(4096, 'h');
    v.push_back('\0');
    // The write accepts 4097 bytes of host state; it is the read that refuses them. The 8000-byte
    // buffer would hold them, so the refusal comes from the key's own limit.
    ASSERT_EQ(qvs_write_host_config(QVS_PROP_HOST_STATE, "dvs1", v.data(), 4097), 0);
    std::vector<char> buf(8000, 'x');
    EXPECT_EQ(qvs_read_host_config(QVS_PROP_HOST_STATE, "dvs1", buf.data(), 8000), -1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_NE(test_hostlog().find("Host data len too large"), std::string::npos);

    // Host configuration has more room: 7999 characters plus the terminator fill 8000 bytes, and
    // the read returns that same count.
    std::string hc(7999, 'c');
    hc.push_back('\0');
    ASSERT_EQ(qvs_write_host_config(QVS_PROP_HOST_CONFIG, "dvs1", hc.data(), 8000), 0);
    EXPECT_EQ(qvs_read_host_config(QVS_PROP_HOST_CONFIG, "dvs1", buf.data(), 8000), 8000);
    EXPECT_EQ(std::string(buf.data()), hc.substr(0, 7999));

    // An empty value reads as 0, the buffer untouched.
    std::fill(buf.begin(), buf.end(), 'x');
    // Set through the host directly, as is the unterminated value further down, to put the store
    // in the state the read has to cope with.
    ASSERT_EQ(vmk_VDSHostPropSet("dvs1", QVS_PROP_HOST_CONFIG, nullptr, 0), VMK_OK);
    EXPECT_EQ(qvs_read_host_config(QVS_PROP_HOST_CONFIG, "dvs1", buf.data(), 8000), 0);
    EXPECT_EQ(buf[0], 'x');
    // Unterminated stored value: refused, untouched.
    ASSERT_EQ(vmk_VDSHostPropSet("dvs1", QVS_PROP_HOST_CONFIG, "abc", 3), VMK_OK);
    EXPECT_EQ(qvs_read_host_config(QVS_PROP_HOST_CONFIG, "dvs1", buf.data(), 8000), -1);
    EXPECT_EQ(buf[0], 'x');
    // Neither of the two bytes covered by the length is a terminator.
    char noterm[3] = {'a', 'b', 'c'};
    EXPECT_EQ(qvs_write_host_config(QVS_PROP_HOST_CONFIG, "dvs1", noterm, 2), -1);
}

// Seeding a port during its connect stores a default without delivering the configuration; the
// next connect delivers what is kept.
TEST_F(trq_prop, kept_port_values_reach_the_port_data_hook_at_connect)
{
    up_props();
    S.seed_at_connect = {QVS_PROP_PORT_CONFIG, QVS_PROP_PORT_STATE};
    static const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x05};
    vmk_SwitchPortID p = add_vnic("vm3.eth0", mac);
    std::string kept;
    ASSERT_EQ(dvs_prop_port_get(p, QVS_PROP_PORT_STATE, &kept), VMK_OK);
    EXPECT_EQ(kept, std::string("init=0", 7));
    // The configuration seeded during this connect was stored, yet the hook got no configuration
    // set (code 5) for it.
    for (auto &pd : S.port_data)
        EXPECT_NE(pd.first, 5u);

    // Seeding again leaves what is kept; the next connect delivers it
    // (configuration set, code 5) while the port connects.
    int ctx = 0;
    ASSERT_EQ(qvs_write_port_config(&ctx, p, "cfg=7", 5), 0);
    // Seeding over an existing value succeeds and changes nothing, so "cfg=7" survives. The second
    // connect relies on this, since port_state seeds again there.
    EXPECT_EQ(qvs_seed_prop(QVS_PROP_PORT_CONFIG, p, "init=0", 7), 0);
    ASSERT_EQ(dvs_prop_port_get(p, QVS_PROP_PORT_CONFIG, &kept), VMK_OK);
    EXPECT_EQ(kept, "cfg=7");
    ASSERT_EQ(dvs_port_remove(p), VMK_OK);
    // Forgets the first connect, so what follows was delivered by the second one.
    S.port_data.clear();
    p = add_vnic("vm3.eth0", mac);
    // Keeps the last value per code. A code that never arrived reads as an empty string and fails
    // the comparison.
    std::map<uint32_t, std::string> sets;
    for (auto &pd : S.port_data)
        if (pd.first == 5 || pd.first == 8)
            sets[pd.first] = pd.second;
    EXPECT_EQ(sets[5], "cfg=7");
    // The state was not written in between, so the seeded default comes back with its terminator,
    // 7 bytes in all.
    EXPECT_EQ(sets[8], std::string("init=0", 7));
}

// Checks the 100-byte status record that a poll stores and the fixed size the statistics poll
// reports.
TEST_F(trq_prop, port_status_and_statistics_polls)
{
    up_props();
    static const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x06};
    vmk_SwitchPortID p = add_vnic("vm4.eth0", mac);
    S.admin_state = 2;
    ASSERT_EQ(dvs_prop_port_poll(p), VMK_OK);
    std::string st;
    ASSERT_EQ(dvs_prop_port_get(p, QVS_PROP_PORT_STATUS, &st), VMK_OK);
    ASSERT_EQ(st.size(), 100u);
    uint64_t flags;
    uint32_t id;
    // The record has flags in its first 8 bytes, the port at offset 16 and the text from offset
    // 20. memcpy is used because the string's bytes carry no alignment promise for these types.
    memcpy(&flags, st.data(), 8);
    memcpy(&id, st.data() + 16, 4);
    EXPECT_EQ(flags, 7u);
    EXPECT_EQ(id, p);
    EXPECT_STREQ(st.data() + 20, "Port blocked by admin");
    S.admin_state = 1;
    ASSERT_EQ(dvs_prop_port_poll(p), VMK_OK);
    ASSERT_EQ(dvs_prop_port_get(p, QVS_PROP_PORT_STATUS, &st), VMK_OK);
    memcpy(&flags, st.data(), 8);
    // Blocked gave 7 and unblocked gives 3, so the bit worth 4 marks the administrative block.
    EXPECT_EQ(flags, 3u);
    // The earlier text must be gone after the second poll, not left behind from the blocked state.
    EXPECT_EQ(st[20], 0);

    // The statistics poll always reports 128 bytes (here the hook answers 0).
    uint32_t size = 0;
    EXPECT_TRUE(trq::qvs_port_statistics_ops.poll(nullptr, p, QVS_PROP_PORT_STATISTICS, &size));
    EXPECT_EQ(size, 128u);
    // One byte short of the record, so the get refuses rather than writing part of it.
    char b99[99];
    EXPECT_EQ(trq::qvs_port_status_ops.get(nullptr, p, QVS_PROP_PORT_STATUS, b99, 99, 0), 0xbad0007u);
    // An unblocked port's text is emptied whatever the host's buffer held.
    char b100[100];
    memset(b100, 'x', sizeof(b100));
    EXPECT_EQ(trq::qvs_port_status_ops.get(nullptr, p, QVS_PROP_PORT_STATUS, b100, 100, 0), VMK_OK);
    EXPECT_EQ(b100[20], 0);
}

// Text values need their terminator, while blobs are copied and terminated by the handler; the
// data path's refusal is hidden for the blob sets but reported for statistics and for gets.
TEST_F(trq_prop, port_sets_check_and_terminate_what_comes_from_outside)
{
    up_props();
    static const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x07};
    vmk_SwitchPortID p = add_vnic("vm5.eth0", mac);
    // Clears what the connect itself recorded, so the indices below count from the first set in
    // this test.
    S.port_data.clear();
    S.port_data_terminated.clear();

    // Interface index without a terminator: refused, never passed on.
    EXPECT_EQ(dvs_prop_port_set(p, QVS_PROP_PORT_IFINDEX, "0x1a0", 5), 0xbad0007u);
    EXPECT_TRUE(S.port_data.empty());
    // Five characters plus the terminator; the same text with length 5 was refused above.
    EXPECT_EQ(dvs_prop_port_set(p, QVS_PROP_PORT_IFINDEX, "0x1a0", 6), VMK_OK);
    ASSERT_EQ(S.port_data.size(), 1u);
    EXPECT_EQ(S.port_data[0].first, 2u);

    // A configuration blob without one is passed on, terminated after its
    // length; the data path's refusal still reads as accepted.
    S.port_data_result = -1;
    // Exactly five bytes are allocated, so the zero the hook finds after the payload can only be
    // in a copy made by the handler, not in this buffer.
    std::unique_ptr<char[]> blob(new char[5]{'T', 'L', 'V', 'x', 'y'});
    EXPECT_EQ(dvs_prop_port_set(p, QVS_PROP_PORT_CONFIG, blob.get(), 5), VMK_OK);
    ASSERT_EQ(S.port_data.size(), 2u);
    EXPECT_EQ(S.port_data[1].first, 5u);
    EXPECT_EQ(S.port_data[1].second, "TLVxy");
    EXPECT_TRUE(S.port_data_terminated[1]);
    EXPECT_EQ(dvs_prop_port_set(p, QVS_PROP_PORT_STATE, blob.get(), 5), VMK_OK);
    EXPECT_EQ(dvs_prop_port_set(p, QVS_PROP_PORT_DFW, blob.get(), 5), VMK_OK);
    // Index 0 is the interface index, 1 the configuration, then 2 the port state and 3 the DFW
    // blob.
    EXPECT_EQ(S.port_data[2].first, 8u);
    EXPECT_EQ(S.port_data[3].first, 16u);
    EXPECT_TRUE(S.port_data_terminated[2] && S.port_data_terminated[3]);
    // The statistics set reports the data path's refusal; a status set is
    // exactly 100 bytes.
    EXPECT_EQ(trq::qvs_port_statistics_ops.set(nullptr, p, QVS_PROP_PORT_STATISTICS, blob.get(), 5, 0), 0xbad0007u);
    char st99[99] = {};
    EXPECT_EQ(trq::qvs_port_status_ops.set(nullptr, p, QVS_PROP_PORT_STATUS, st99, 99, 0), 0xbad0007u);
    // Gets report the data path's refusal.
    char buf[64];
    EXPECT_EQ(trq::qvs_port_config_ops.get(nullptr, p, QVS_PROP_PORT_CONFIG, buf, sizeof(buf), 0), 0xbad0007u);
    EXPECT_EQ(trq::qvs_port_config_ops.get(nullptr, p, QVS_PROP_PORT_CONFIG, buf, 0, 0), 0xbad0007u);
}

// The port group's name arrives as a port event rather than through the port data hook, and runs
// under a mutable handle that is released afterwards.
TEST_F(trq_prop, port_group_id_goes_to_the_port_state_hook)
{
    up_props();
    static const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x08};
    vmk_SwitchPortID p = add_vnic("vm6.eth0", mac);
    // Discards the connect events recorded by the double, leaving the name event as the only one.
    hook_double::reset();
    std::string pg(100, 'g');
    pg.push_back('\0');
    ASSERT_EQ(dvs_prop_port_set(p, QVS_PROP_PORT_PGID, pg.data(), (uint32_t)pg.size()), VMK_OK);
    auto ev = hook_double::calls_of(3);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, (uint32_t)QVS_PORT_EVENT_PGNAME);
    // The event keeps at most 79 characters; the 100-character name is cut, not refused.
    EXPECT_EQ(std::string(ev[0].portstate.pg_name), pg.substr(0, 79));
    EXPECT_EQ(ev[0].portstate.type, (uint32_t)QVS_PORT_TYPE_VIRTUAL);
    EXPECT_EQ(ev[0].qvs_hdl_type, (uint32_t)QVS_PSHDL_MUTABLE);
    EXPECT_EQ(qvs_get_curr_hdl_type(p), QVS_PSHDL_NONE);

    // A short value without a terminator: its bytes only.
    std::unique_ptr<char[]> shortpg(new char[5]{'p', 'g', '-', 'a', 'b'});
    hook_double::reset();
    ASSERT_EQ(dvs_prop_port_set(p, QVS_PROP_PORT_PGID, shortpg.get(), 5), VMK_OK);
    ev = hook_double::calls_of(3);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_STREQ(ev[0].portstate.pg_name, "pg-ab");

    hook_double::set_result(3, -1);
    // A refusing port state hook is reported to the host as 0xbad0001.
    EXPECT_EQ(dvs_prop_port_set(p, QVS_PROP_PORT_PGID, "pg-b", 5), 0xbad0001u);
}

// Calls the handlers directly with no port data hook registered: they must answer with a refusal
// instead of calling through a null pointer.
TEST_F(trq_prop, without_the_port_data_hook)
{
    load_both();
    qvs_switch_hooks_t t = hooks();
    t.port_data = nullptr;
    register_hooks(t);
    ASSERT_EQ(dvs_switch_create(TRQ_CLASS, "dvs1", 1024, "u"), VMK_OK);
    static const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x09};
    vmk_SwitchPortID p = add_vnic("vm7.eth0", mac);
    // The handlers for which both poll and get are expected to fail without the hook.
    const vmk_VDSPortPropOps *hooked[] = {&trq::qvs_port_vlan_ops, &trq::qvs_port_ifindex_ops,
                                          &trq::qvs_port_config_ops, &trq::qvs_port_state_ops,
                                          &trq::qvs_port_dfw_ops};
    char buf[128];
    for (const vmk_VDSPortPropOps *ops : hooked) {
        uint32_t size = 0;
        EXPECT_FALSE(ops->poll(nullptr, p, "k", &size));
        EXPECT_EQ(ops->get(nullptr, p, "k", buf, sizeof(buf), 0), 0xbad0007u);
    }
    // Statistics stands apart from the list because only its get is checked here.
    EXPECT_EQ(trq::qvs_port_statistics_ops.get(nullptr, p, "k", buf, sizeof(buf), 0), 0xbad0007u);
}

}  // namespace
