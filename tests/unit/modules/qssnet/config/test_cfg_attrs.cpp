// The attribute applies of port security, storm control, error-disable,
// DHCP snooping, the feature switches, security tags, BPDU handling,
// pinning, NetFlow monitors, the endpoint policy, access lists and QoS, on
// the real port table with the absent providers' operations recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"
#include "feature_calls.h"
#include "porttable/qk_port_features.h"
#include "switch/qk_hostprop_ops.h"

namespace {

// Both the recorded calls of the feature double and the switch-wide error-disable value are
// global, so this fixture clears them around each test. Its own resets run after the base's SetUp
// and before the base's TearDown, that is, only while the base's environment is up.
class Attrs : public ca::Apply {
protected:
    void SetUp() override
    {
        ca::Apply::SetUp();
        feature_double_reset();
        // ErrorDisableFallsBackToTheSwitchWideValue sets this value to 1 and does not put it back
        // itself. Without the reset here and in TearDown, a later test would resolve an
        // unconfigured port to 1.
        qk_update_no_err_disable_acl(0, &zero);
    }
    void TearDown() override
    {
        qk_update_no_err_disable_acl(0, &zero);
        feature_double_reset();
        ca::Apply::TearDown();
    }
    // Marks attribute id as configured and writes its name. Clearing the field first and copying
    // at most len - 1 bytes keeps it terminated: with len 65, 64 characters fit. The caller must
    // pass the field's true size. An empty text gives an attribute that is present with an empty
    // name, which the applies treat differently from an absent one.
    static void name(qk_intf_cfg_t &c, uint32_t id, char *field, uint32_t len, const char *text)
    {
        c.present[id] = 1;
        memset(field, 0, len);
        strncpy(field, text, len - 1);
    }
    // A member because qk_update_no_err_disable_acl takes the value by address. SetUp and TearDown
    // both pass it, so a test must leave it at 0.
    uint32_t zero = 0;
};

// ---- Storm control ----

TEST_F(Attrs, StormRateTypesMapToTheClassKinds)
{
    qk_port_entry_t *p = port(60);
    // Pointers to members let one loop drive three applies whose rate and type live in different
    // fields of the same struct.
    struct row {
        int32_t (*apply)(qk_port_entry_t *, qk_intf_cfg_t *, qk_intf_cfg_t *);
        uint32_t id;
        uint32_t qk_intf_cfg_vals_t::*type;
        uint64_t qk_intf_cfg_vals_t::*rate;
        // Indexed by rate type - 1. Types 1 and 2 swap places on the way to the kind, and each
        // class starts 3 further on: multicast with type 2 reads kinds[1], which is 4, or
        // broadcast's 1 plus 3.
        uint32_t kinds[3];  // rate types 1, 2, 3
    } rows[] = {
        {qk_dp_apply_storm_bcast, 57, &qk_intf_cfg_vals_t::bcast_rate_type, &qk_intf_cfg_vals_t::bcast_rate, {2, 1, 3}},
        {qk_dp_apply_storm_mcast, 56, &qk_intf_cfg_vals_t::mcast_rate_type, &qk_intf_cfg_vals_t::mcast_rate, {5, 4, 6}},
        {qk_dp_apply_storm_ucast, 58, &qk_intf_cfg_vals_t::ucast_rate_type, &qk_intf_cfg_vals_t::ucast_rate, {8, 7, 9}},
    };
    for (const row &r : rows) {
        for (uint32_t type = 1; type <= 3; type++) {
            ca::cfg prof;
            prof.c.present[r.id] = 1;
            prof.c.vals.*r.type = type;
            // The rate differs in each pass (1001, 1002, 1003), so a rate that ignored the
            // configured one would show up in the comparison below.
            prof.c.vals.*r.rate = 1000 + type;
            // Calls pile up in the double, so without this the count of 1 would hold only for the
            // first pass.
            feature_double_reset();
            EXPECT_EQ(r.apply(p, &prof, nullptr), 0);
            auto calls = feature_calls("qk_set_storm_control_allowed_rate");
            ASSERT_EQ(calls.size(), 1u) << r.id;
            EXPECT_EQ(calls[0].ltl, 60u);
            EXPECT_EQ(calls[0].a, 1000u + type);
            EXPECT_EQ(calls[0].b, r.kinds[type - 1]) << "attribute " << r.id << " rate type " << type;
        }
    }
}

TEST_F(Attrs, StormRateZeroResetsAndAnUnknownTypeIsRefused)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof, intf(false, 60);
    prof.c.present[58] = 1;
    // Type 4 is outside the three known types. Paired with rate 0 it shows that the zero check
    // comes before the type check; with rate 500 below, the same type gives -1.
    prof.c.vals.ucast_rate_type = 4;
    prof.c.vals.ucast_rate = 0;
    EXPECT_EQ(qk_dp_apply_storm_ucast(p, &prof, nullptr), 0);
    auto resets = feature_calls("qk_reset_storm_control_allowed_rate");
    ASSERT_EQ(resets.size(), 1u) << "a zero rate resets whatever the type";
    // A reset names the class, 3 for unicast and 2 for multicast, and not one of the nine kinds
    // used when a rate is set.
    EXPECT_EQ(resets[0].a, 3u);

    // Drops the recorded reset, so that the empty list below proves the refused type reached no
    // provider at all.
    feature_double_reset();
    prof.c.vals.ucast_rate = 500;
    EXPECT_EQ(qk_dp_apply_storm_ucast(p, &prof, nullptr), -1);
    EXPECT_TRUE(feature_double().calls.empty());

    // The interface wins; neither configuring it resets the class.
    intf.c.present[57] = 1;
    intf.c.vals.bcast_rate_type = 2;
    intf.c.vals.bcast_rate = 77;
    prof.c.present[57] = 1;
    prof.c.vals.bcast_rate_type = 1;
    prof.c.vals.bcast_rate = 88;
    // An entry in result is the status the double answers for that operation. The apply has to
    // return this 1 unchanged.
    feature_double().result["qk_set_storm_control_allowed_rate"] = 1;
    EXPECT_EQ(qk_dp_apply_storm_bcast(p, &prof, &intf), 1) << "the refusal is handed on";
    ASSERT_EQ(feature_calls("qk_set_storm_control_allowed_rate").size(), 1u);
    // 77 is the interface's rate; the profile's 88 is never sent, as there is exactly one call.
    EXPECT_EQ(feature_calls("qk_set_storm_control_allowed_rate")[0].a, 77u);
    ca::cfg none;
    EXPECT_EQ(qk_dp_apply_storm_mcast(p, &none, nullptr), 0);
    EXPECT_EQ(feature_calls("qk_reset_storm_control_allowed_rate").back().a, 2u);
    // The profile and the port are required, and a null for either gives -1. A null interface is
    // allowed and means that only the profile counts.
    EXPECT_EQ(qk_dp_apply_storm_mcast(p, nullptr, nullptr), -1);
    EXPECT_EQ(qk_dp_apply_storm_mcast(nullptr, &prof, nullptr), -1);
}

// ---- Port security and error-disable ----

TEST_F(Attrs, PortSecurityEnableAppliesAgingTypeAndTime)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof;
    prof.c.present[59] = 1;
    prof.c.vals.ps_enable_disable = 1;
    prof.c.present[62] = 1;
    prof.c.vals.ps_aging_type = 2;
    prof.c.present[63] = 1;
    prof.c.vals.ps_aging_time = 300;
    // One enable call also applies the aging type and time found in the same configuration, so
    // neither aging apply is called here.
    ASSERT_EQ(qk_dp_apply_port_sec_en_dis_cfg(p, &prof, nullptr), 0);
    EXPECT_TRUE(p->psec_flags & QK_PORT_PSEC_ENABLED);
    EXPECT_TRUE(p->psec_flags & QK_PORT_PSEC_AGE_INACTIVE);
    EXPECT_FALSE(p->psec_flags & QK_PORT_PSEC_AGE_NONE);
    EXPECT_EQ(p->psec_aging_time, 300u);

    // An interface that sets aging time 0 takes it to "no aging".
    ca::cfg intf(false, 60);
    // Presence decides, not the value: the interface's 0 overrides the profile's 300 because the
    // interface marks attribute 63 as configured.
    intf.c.present[63] = 1;
    intf.c.vals.ps_aging_time = 0;
    ASSERT_EQ(qk_dp_apply_port_sec_aging_time_cfg(p, &prof, &intf), 0);
    EXPECT_EQ(p->psec_aging_time, 0u);
    EXPECT_TRUE(p->psec_flags & QK_PORT_PSEC_AGE_NONE);

    // Deleted everywhere: port security goes off; applied again, nothing changes.
    ca::cfg none;
    // An enable attribute found in neither configuration counts as disable, so the flag set above
    // has to be cleared.
    ASSERT_EQ(qk_dp_apply_port_sec_en_dis_cfg(p, &none, nullptr), 0);
    EXPECT_FALSE(p->psec_flags & QK_PORT_PSEC_ENABLED);
    const uint8_t flags = p->psec_flags;
    ASSERT_EQ(qk_dp_apply_port_sec_en_dis_cfg(p, &none, nullptr), 0);
    EXPECT_EQ(p->psec_flags, flags);
    // Aging applies leave a port without port security alone.
    ASSERT_EQ(qk_dp_apply_port_sec_aging_time_cfg(p, &prof, nullptr), 0);
    // The profile still carries 300, but the port has been switched off above, so the time stays
    // at the 0 left by the interface step.
    EXPECT_EQ(p->psec_aging_time, 0u);
    // An absent port: the enable's refusal is handed on.
    qk_port_entry_t gone = *p;
    // Only the local copy gets the unused LTL, so the entry in the port table is not disturbed.
    // The 4 returned is the enable's own status, not the -1 that the applies give for null
    // arguments.
    gone.ltl = 900;
    EXPECT_EQ(qk_dp_apply_port_sec_en_dis_cfg(&gone, &prof, nullptr), 4);
}

TEST_F(Attrs, ErrorDisableFallsBackToTheSwitchWideValue)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof, intf(false, 60);
    uint32_t one = 1;
    // Neither configuration marks attribute 66 at this point, so the switch-wide 1 is the only
    // source left. The steps below then add the profile's 0 and the interface's 1, each overriding
    // the source before it.
    ASSERT_EQ(qk_update_no_err_disable_acl(0, &one), 0u);
    EXPECT_EQ(qk_dp_apply_err_disable_acl(p, &prof, &intf), 0);
    EXPECT_EQ(p->acl_err_disable, 1) << "operation 960's value";
    prof.c.present[66] = 1;
    prof.c.vals.acl_errdisable = 0;
    EXPECT_EQ(qk_dp_apply_err_disable_acl(p, &prof, &intf), 0);
    EXPECT_EQ(p->acl_err_disable, 0) << "the profile's";
    intf.c.present[66] = 1;
    intf.c.vals.acl_errdisable = 1;
    EXPECT_EQ(qk_dp_apply_err_disable_acl(p, &prof, &intf), 0);
    EXPECT_EQ(p->acl_err_disable, 1) << "the interface's";
    EXPECT_EQ(qk_dp_apply_err_disable_acl(p, nullptr, nullptr), -1);
}

// ---- DHCP snooping and the IP address ----

TEST_F(Attrs, DhcpSnoopingPushesTheResolvedValueEveryTime)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof, intf(false, 60);
    prof.c.present[43] = 1;
    prof.c.vals.dhcp_trust = 1;
    intf.c.present[43] = 1;
    intf.c.vals.dhcp_trust = 0;
    // The second pass applies the same value again and must still reach the provider: the apply
    // does not compare with what it pushed before.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(qk_dp_apply_dhcps_dhcp_trust_cfg(p, &prof, &intf), 0);
    EXPECT_EQ(qk_dp_apply_dhcps_dhcp_rate_cfg(p, &prof, &intf), 0);
    prof.c.present[47] = 1;
    prof.c.vals.ipsg_enable = 1;
    EXPECT_EQ(qk_dp_apply_dhcps_ipsg_enable_cfg(p, &prof, &intf), 0);
    // Set only after the first four applies, so the status 3 is met by the ARP inspection trust
    // call alone, which still returns 0.
    feature_double().result["qk_set_dhcps_config"] = 3;
    EXPECT_EQ(qk_dp_apply_dhcps_dai_trust_cfg(p, &prof, nullptr), 0) << "the snooping answer is not looked at";

    auto calls = feature_calls("qk_set_dhcps_config");
    // Five calls are two DHCP trust pushes, then DHCP rate, source guard and ARP inspection trust.
    // The first field is the kind: 1, 1, 2, 5, 3. Kind 4 belongs to the ARP inspection rate, which
    // the next test covers.
    ASSERT_EQ(calls.size(), 5u);
    // kind, value, value2 per call
    EXPECT_EQ(std::make_tuple(calls[0].a, calls[0].b, calls[0].c), std::make_tuple(1ull, 0ull, 0ull))
        << "the interface's 0 wins over the profile's 1";
    EXPECT_EQ(std::make_tuple(calls[1].a, calls[1].b), std::make_tuple(1ull, 0ull)) << "pushed again";
    EXPECT_EQ(std::make_tuple(calls[2].a, calls[2].b, calls[2].c), std::make_tuple(2ull, 0ull, 10000ull))
        << "the DHCP rate defaults to 10000";
    EXPECT_EQ(std::make_tuple(calls[3].a, calls[3].b), std::make_tuple(5ull, 1ull));
    // Trust for ARP inspection is configured nowhere, so 0 is pushed; the call is made and not
    // skipped.
    EXPECT_EQ(std::make_tuple(calls[4].a, calls[4].b), std::make_tuple(3ull, 0ull));
    EXPECT_EQ(qk_dp_apply_dhcps_dhcp_rate_cfg(p, nullptr, nullptr), -1);
}

TEST_F(Attrs, ArpInspectionRateFallsBackBySystemPort)
{
    ASSERT_NE(vlan(20), 0u);
    qk_port_entry_t *vm = port(60), *pinned = port(61), *uplink = port(20, 1);
    // This flag alone turns a virtual port into a system port for the fallback: port 61 gets rate
    // 0 and interval 0 where port 60 gets 15 and 5.
    pinned->cp_info.veth_pinning = 1;
    ca::cfg prof;
    struct {
        qk_port_entry_t *p;
        uint64_t rate, interval;
    } cases[] = {{vm, 15, 5}, {pinned, 0, 0}, {uplink, 0, 0}};
    for (auto &c : cases) {
        feature_double_reset();
        EXPECT_EQ(qk_dp_apply_dhcps_dai_rate_cfg(c.p, &prof, nullptr), 0);
        auto calls = feature_calls("qk_set_dhcps_config");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].a, 4u);
        EXPECT_EQ(calls[0].c, c.rate) << "ltl " << c.p->ltl;
        // The double records the interval as decimal text in name, hence to_string: 5 is compared
        // as "5".
        EXPECT_EQ(calls[0].name, std::to_string(c.interval)) << "ltl " << c.p->ltl;
    }
    // A configured rate applies on a system port too.
    prof.c.present[46] = 1;
    // With attribute 46 present the system-port rule no longer matters: the uplink, given 0 and 0
    // above, now gets 30 and 2.
    prof.c.vals.dai_rate = 30;
    prof.c.vals.dai_interval = 2;
    feature_double_reset();
    EXPECT_EQ(qk_dp_apply_dhcps_dai_rate_cfg(uplink, &prof, nullptr), 0);
    EXPECT_EQ(feature_calls("qk_set_dhcps_config")[0].c, 30u);
    EXPECT_EQ(feature_calls("qk_set_dhcps_config")[0].name, "2");
}

TEST_F(Attrs, IpAddressStatusComesFromThePortTable)
{
    ca::cfg prof;
    prof.c.present[55] = 1;
    prof.c.vals.ip_addr[0] = 0;
    // The apply hands on the port table's own status, 0 for a virtual port and 2 for a physical
    // one. Only that status is checked here, not the stored address.
    EXPECT_EQ(qk_dp_apply_ip_addr(port(60), &prof, nullptr), 0);
    EXPECT_EQ(qk_dp_apply_ip_addr(port(20, 1), &prof, nullptr), 2) << "a physical port is refused";
}

// ---- Feature switches, security tags, BPDU ----

TEST_F(Attrs, SecurityTagsTakeTheInterfaceOverrideFirst)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof, intf(false, 60);
    prof.c.present[51] = 1;
    prof.c.vals.ztg_enable = 1;
    intf.c.present[51] = 1;
    intf.c.vals.ztg_enable = 0;
    prof.c.present[52] = 1;
    // Enforcement is set in the profile alone while the interface configures two other attributes.
    // The fallback therefore works attribute by attribute, not for the whole interface
    // configuration at once.
    prof.c.vals.ztg_enforce = 1;
    prof.c.present[50] = 1;
    prof.c.vals.sgt = 20;
    intf.c.present[50] = 1;
    intf.c.vals.sgt = 30;
    EXPECT_EQ(qk_dp_ztg_apply_enable_cfg(p, &prof, &intf), 0);
    EXPECT_EQ(qk_dp_ztg_apply_enforce_cfg(p, &prof, &intf), 0);
    EXPECT_EQ(qk_dp_ztg_sxp_apply_sgt_cfg(p, &prof, &intf), 0);
    feature_double().result["qk_ztg_set_port_propagate"] = 1;
    EXPECT_EQ(qk_dp_ztg_apply_propagate_cfg(p, &prof, &intf), 1);
    EXPECT_EQ(feature_calls("qk_ztg_set_port_enable")[0].a, 0u) << "the interface's 0 wins";
    EXPECT_EQ(feature_calls("qk_ztg_set_port_enforcement")[0].a, 1u) << "the profile's when the interface has none";
    // Propagation is configured nowhere, so 0 is sent, and the status 1 scripted for the call
    // comes back from the apply.
    EXPECT_EQ(feature_calls("qk_ztg_set_port_propagate")[0].a, 0u);
    auto sgt = feature_calls("qk_ztg_sxp_set_sgt");
    ASSERT_EQ(sgt.size(), 1u);
    // Guards the index below. The tag takes bytes 6 and 7 with the low byte first, so 30 sits
    // entirely in byte 6.
    ASSERT_GE(sgt[0].record.size(), 8u);
    EXPECT_EQ(sgt[0].record[6], 30) << "the interface's tag";
}

TEST_F(Attrs, SgtRequestLayout)
{
    qk_port_entry_t *p = port(77);
    ca::cfg prof;
    prof.c.present[50] = 1;
    // Two different bytes make the byte order visible: 0x1234 is expected as 0x34 at offset 6 and
    // 0x12 at offset 7.
    prof.c.vals.sgt = 0x1234;
    prof.c.vals.sgt_trust = 1;
    ASSERT_EQ(qk_dp_ztg_sxp_apply_sgt_cfg(p, &prof, nullptr), 0);
    ca::cfg none;
    ASSERT_EQ(qk_dp_ztg_sxp_apply_sgt_cfg(p, &none, nullptr), 0);
    auto calls = feature_calls("qk_ztg_sxp_set_sgt");
    ASSERT_EQ(calls.size(), 2u);
    // tag u16 at 6, trust at 8, action u32 at 11, count u32 at 19, LTL at 23
    const std::vector<uint8_t> set = {0, 0, 0, 0, 0, 0, 0x34, 0x12, 1, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 1, 0, 0,    0,    77, 0, 0, 0};
    // Here byte 11 carries the action and the trust byte is 0 as well, while count and LTL are the
    // same as in the set request.
    const std::vector<uint8_t> clear = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                                        0, 0, 0, 0, 0, 1, 0, 0, 0, 77, 0, 0, 0};
    // Comparing whole vectors also fixes the length at 27 bytes and requires the bytes between the
    // fields to be 0.
    EXPECT_EQ(calls[0].record, set);
    EXPECT_EQ(calls[1].record, clear) << "no tag: action 1 with tag 0";
}

TEST_F(Attrs, CapabilityReadsTheProfileOnly)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof, intf(false, 60);
    intf.c.present[13] = 1;
    // Every interface byte is 1, so if the apply ever read them, the run with an empty profile
    // below would send 1 instead of 0.
    memset(intf.c.vals.capability, 1, 6);
    prof.c.present[13] = 1;
    const uint8_t caps[6] = {0xff, 1, 0, 1, 0, 1};  // flags, L3 control, iSCSI, VXLAN, multi-MAC, VNS L3
    memcpy(prof.c.vals.capability, caps, 6);
    // This provider's status 2 must not become the result of the apply, which stays 0.
    feature_double().result["qk_l2lisp_set_interface"] = 2;
    EXPECT_EQ(qk_dp_apply_capability(p, &prof, &intf), 0) << "only the multi-MAC status counts";
    // Exactly two provider calls are expected and their order is fixed, since the checks below go
    // by index.
    ASSERT_EQ(feature_double().calls.size(), 2u);
    EXPECT_EQ(feature_double().calls[0].op, "qk_l2lisp_set_interface");
    EXPECT_EQ(feature_double().calls[0].a, 1u);
    EXPECT_EQ(feature_double().calls[1].op, "qk_vns_sdp_set_l3_interface");
    EXPECT_EQ(feature_double().calls[1].a, 1u);

    ca::cfg none;
    feature_double_reset();
    EXPECT_EQ(qk_dp_apply_capability(p, &none, &intf), 0);
    EXPECT_EQ(feature_double().calls[0].a, 0u) << "the interface's bytes are not read";
    EXPECT_EQ(qk_dp_apply_capability(p, nullptr, nullptr), -1);
}

// ---- Speed, duplex, MTU, admin state ----

TEST_F(Attrs, BasicSettingsResolveToInterfaceProfileOrTheirDefault)
{
    qk_port_entry_t *p = port(60);
    ca::cfg none, prof, intf(false, 60);
    // With the attribute in neither configuration the apply writes a default instead of keeping
    // the old value: speed 0, duplex 2, MTU 1500.
    EXPECT_EQ(qk_dp_apply_port_speed(p, &none, nullptr), 0);
    EXPECT_EQ(p->cp_info.port_speed, 0u) << "the apply's default, not the delete's 1000";
    EXPECT_EQ(qk_dp_apply_port_duplex(p, &none, nullptr), 0);
    EXPECT_EQ(p->cp_info.port_duplex, 2u);
    EXPECT_EQ(qk_dp_apply_port_mtu(p, &none, nullptr), 0);
    EXPECT_EQ(p->cp_info.mtu, 1500u);

    prof.c.present[21] = prof.c.present[20] = 1;
    prof.c.vals.speed = 100;
    prof.c.vals.mtu = 9000;
    intf.c.present[21] = 1;
    intf.c.vals.speed = 10;
    EXPECT_EQ(qk_dp_apply_port_speed(p, &prof, &intf), 0);
    EXPECT_EQ(p->cp_info.port_speed, 10u);
    // The same port goes from the interface's 10 back to the profile's 100 once no interface is
    // passed. Each apply resolves afresh and nothing of the earlier override sticks.
    EXPECT_EQ(qk_dp_apply_port_speed(p, &prof, nullptr), 0);
    EXPECT_EQ(p->cp_info.port_speed, 100u);

    // Leaf mode: the host-given copy and the port group's uplink MTU.
    static std::vector<std::pair<uint32_t, uint32_t>> profile_mtu;
    // The list is static so that the lambda can reach it without a capture. It also outlives the
    // test body, so it is emptied before use.
    profile_mtu.clear();
    // The operations table is global. The copy is put back right after the one call that needs the
    // recorder, before the checks that follow.
    auto ops = qk_hostprop_ops;
    qk_hostprop_ops.set_profile_mtu = [](uint32_t ltl, uint32_t mtu) -> uint32_t {
        profile_mtu.emplace_back(ltl, mtu);
        return 0;
    };
    pt::w().card_mode = 2;
    EXPECT_EQ(qk_dp_apply_port_mtu(p, &prof, nullptr), 0);
    pt::w().card_mode = 1;
    qk_hostprop_ops = ops;
    EXPECT_EQ(p->priv_info.mtu, 9000u);
    // Still the default written by the first MTU apply in this test: in leaf mode the 9000 goes to
    // priv_info and the host operation, and cp_info is not touched.
    EXPECT_EQ(p->cp_info.mtu, 1500u);
    EXPECT_EQ(profile_mtu, (std::vector<std::pair<uint32_t, uint32_t>>{{60, 9000}}));
    // With card mode back at 1, the same configuration writes cp_info instead.
    EXPECT_EQ(qk_dp_apply_port_mtu(p, &prof, nullptr), 0);
    EXPECT_EQ(p->cp_info.mtu, 9000u) << "otherwise the supervisor-given copy";
}

TEST_F(Attrs, AdminStateOfALinkDownPortIsOnlyRecorded)
{
    qk_port_entry_t *p = port(60);  // no host device: its link is down
    ca::cfg prof;
    prof.c.present[12] = 1;
    prof.c.vals.admin_state = 1;
    // The requested state and the running state are separate fields. The apply records the request
    // and returns 0 even though the port cannot come up yet.
    EXPECT_EQ(qk_dp_apply_admin_state(p, &prof, nullptr), 0);
    EXPECT_EQ(qk_port_ld(p->admin_state), QK_PORT_STATE_UP);
    EXPECT_NE(qk_port_ld(p->port_state), QK_PORT_STATE_UP) << "not brought up";

    prof.c.vals.admin_state = 3;
    EXPECT_EQ(qk_dp_apply_admin_state(p, &prof, nullptr), 0);
    EXPECT_EQ(qk_port_ld(p->admin_state), QK_PORT_STATE_DOWN) << "anything but 1 is shut";

    qk_port_entry_t *pc = port(1040, 3);
    // The profile still holds the 3 from the shut step, so it has to be set back to 1 for the
    // channel.
    prof.c.vals.admin_state = 1;
    EXPECT_EQ(qk_dp_apply_admin_state(pc, &prof, nullptr), 0);
    EXPECT_EQ(qk_port_ld(pc->admin_state), QK_PORT_STATE_UP);
    EXPECT_EQ(qk_port_ld(pc->port_state), QK_PORT_STATE_UP) << "a channel's link counts as up";
}

TEST_F(Attrs, PortSwitchesBpduAndOrganisation)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof, intf(false, 60);
    // One attribute comes from the interface and the other from the profile, with both
    // configurations passed to both applies.
    intf.c.present[37] = 1;
    intf.c.vals.auto_mac_learn = 1;
    prof.c.present[36] = 1;
    prof.c.vals.uufb = 1;
    EXPECT_EQ(qk_dp_apply_auto_mac_learn(p, &prof, &intf), 0);
    EXPECT_EQ(qk_dp_apply_uufb(p, &prof, &intf), 0);
    // The configured value is stored as it is and not inverted: auto_mac_learn 1 gives
    // automac_learning_disable 1.
    EXPECT_EQ(p->automac_learning_disable, 1);
    EXPECT_EQ(p->uufb_override, 1);
    ca::cfg none;
    // Configured nowhere means 0 is written, so the override from the step before does not
    // survive.
    EXPECT_EQ(qk_dp_apply_uufb(p, &none, nullptr), 0);
    EXPECT_EQ(p->uufb_override, 0);

    // BPDU: only bits 0 and 1 are the attribute's.
    p->bpdu_guard = 0x4 | 0x1;
    // The port starts at 0x5. Clearing bits 0 and 1 leaves 0x4, a bit that this apply has to
    // preserve for its other user.
    EXPECT_EQ(qk_dp_apply_bpdu_cfg(p, &none, nullptr), 0);
    EXPECT_EQ(p->bpdu_guard, 0x4u);
    prof.c.present[54] = 1;
    prof.c.vals.bpdu_config = 0x2;
    EXPECT_EQ(qk_dp_apply_bpdu_cfg(p, &prof, nullptr), 0);
    EXPECT_EQ(p->bpdu_guard, 0x6u);
    intf.c.present[54] = 1;
    intf.c.vals.bpdu_config = 0x1;
    // The two bits are replaced, not merged: 0x6 loses the profile's 0x2 and gains the interface's
    // 0x1, giving 0x5 with bit 2 still kept.
    EXPECT_EQ(qk_dp_apply_bpdu_cfg(p, &prof, &intf), 0);
    EXPECT_EQ(p->bpdu_guard, 0x5u);

    // Organisation: the interface's value, and nothing for LTL 0.
    intf.c.present[42] = 1;
    intf.c.vals.org_enabled = 9;
    EXPECT_EQ(qk_dp_apply_org(p, &prof, &intf), 0);
    ASSERT_EQ(feature_calls("qk_vns_sdp_orgcfg").size(), 1u);
    EXPECT_EQ(feature_calls("qk_vns_sdp_orgcfg")[0].a, 10u);
    EXPECT_EQ(feature_calls("qk_vns_sdp_orgcfg")[0].b, 9u);
    qk_port_entry_t ltl0 = *p;
    // Only the copy gets LTL 0. The apply returns 0 without calling the provider, so the count
    // stays at the 1 from the step before.
    ltl0.ltl = 0;
    EXPECT_EQ(qk_dp_apply_org(&ltl0, &prof, &intf), 0);
    EXPECT_EQ(feature_calls("qk_vns_sdp_orgcfg").size(), 1u);
}

// ---- Pinning ----

TEST_F(Attrs, PinningListFromPrimaryAndBackups)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof;
    prof.c.present[18] = 1;
    prof.c.vals.sub_grp_id = 4;
    // Slot 0 of the port's table holds the primary and the backups follow, so three backups fill
    // slots 1 to 3. The value 32 marks an unused slot in the table.
    prof.c.vals.bkup_cnt = 3;
    const uint8_t backups[3] = {7, 8, 9};
    memset(prof.c.vals.bkup_sgids, 32, sizeof prof.c.vals.bkup_sgids);
    memcpy(prof.c.vals.bkup_sgids, backups, 3);
    ASSERT_EQ(qk_dp_apply_pinning_sub_group_id(p, &prof, nullptr), 0);
    EXPECT_EQ(p->pinned_sgid_table[0], 4u);
    EXPECT_EQ(p->pinned_sgid_table[1], 7u);
    EXPECT_EQ(p->pinned_sgid_table[3], 9u);
    for (uint32_t i = 4; i < 32; i++)
        EXPECT_EQ(p->pinned_sgid_table[i], 32u) << i;

    // A count above the list's 31 backups is cut to it.
    prof.c.vals.bkup_cnt = 200;
    // The table has 32 slots and the primary takes one, so only 31 of the 200 claimed backups fit.
    // Slot 31 must hold the last of them, and going by the raw count would write past the table.
    memset(prof.c.vals.bkup_sgids, 5, sizeof prof.c.vals.bkup_sgids);
    ASSERT_EQ(qk_dp_apply_pinning_sub_group_id(p, &prof, nullptr), 0);
    EXPECT_EQ(p->pinned_sgid_table[31], 5u);

    ca::cfg none;
    // An absent attribute empties the whole table, the primary's slot 0 included.
    ASSERT_EQ(qk_dp_apply_pinning_sub_group_id(p, &none, nullptr), 0);
    for (uint32_t i = 0; i < 32; i++)
        EXPECT_EQ(p->pinned_sgid_table[i], 32u) << i;
}

TEST_F(Attrs, SystemVlanPinningLeavesVirtualPortsAlone)
{
    qk_port_entry_t *vm = port(60);
    ca::cfg prof;
    prof.c.present[17] = 1;
    prof.c.vals.pkt_pinning_sgid = 3;
    EXPECT_EQ(qk_dp_apply_pkt_vlan_pinning_sgid(vm, &prof, nullptr), 0);
    EXPECT_EQ(qk_dp_apply_ctrl_vlan_pinning_sgid(vm, &prof, nullptr), 0);
    // Both applies return 0, so success alone would not show that the port was skipped. The group
    // must appear in none of the slots.
    for (uint32_t i = 0; i < 32; i++)
        EXPECT_NE(vm->pinned_sgid_table[i], 3u);
    // The interface does configure the attribute here, and the result is still -1, because it
    // cannot stand in for a missing profile.
    EXPECT_EQ(qk_dp_apply_pkt_vlan_pinning_sgid(vm, nullptr, &prof), -1) << "the profile is required";
}

// ---- NetFlow ----

TEST_F(Attrs, NetflowMonitorMovesOnlyWhenTheNameChanges)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof, intf(false, 60);
    name(prof.c, 40, prof.c.vals.mon_out_name, 65, "monA");
    ASSERT_EQ(qk_dp_apply_nf_mon_out_cfg(p, &prof, nullptr), 0);
    // The double keeps the installed monitors by LTL and direction, where 1 is egress.
    EXPECT_EQ((feature_double().monitors[{60, 1}]), "monA");
    feature_double_reset();
    // Written back after the reset so that this step starts with monA on the port, whatever the
    // reset cleared.
    feature_double().monitors[{60, 1}] = "monA";
    ASSERT_EQ(qk_dp_apply_nf_mon_out_cfg(p, &prof, nullptr), 0);
    EXPECT_TRUE(feature_calls("qk_nf_monitor_install_on_intf").empty()) << "the same monitor is kept";
    EXPECT_TRUE(feature_calls("qk_nf_monitor_uninstall_from_intf").empty());

    name(intf.c, 40, intf.c.vals.mon_out_name, 65, "monB");
    // Only the call list is emptied. The monitor itself must stay in the double, or there would be
    // nothing to uninstall when the name changes to monB.
    feature_double().calls.clear();
    ASSERT_EQ(qk_dp_apply_nf_mon_out_cfg(p, &prof, &intf), 0);
    // Uninstall has to come before install, so the positions matter.
    ASSERT_EQ(feature_double().calls.size(), 3u);
    EXPECT_EQ(feature_double().calls[1].op, "qk_nf_monitor_uninstall_from_intf");
    EXPECT_EQ(feature_double().calls[1].name, "monA");
    EXPECT_EQ(feature_double().calls[2].op, "qk_nf_monitor_install_on_intf");
    EXPECT_EQ(feature_double().calls[2].name, "monB");

    // Configured nowhere: the port loses its monitor; failures stay unreported.
    ca::cfg none;
    feature_double().result["qk_nf_monitor_uninstall_from_intf"] = 5;
    EXPECT_EQ(qk_dp_apply_nf_mon_out_cfg(p, &none, nullptr), 0);
    EXPECT_EQ(feature_calls("qk_nf_monitor_uninstall_from_intf").back().name, "monB");
    // The single install is still the one for monB, because the calls were not cleared since.
    // Losing the configuration adds an uninstall and no install.
    EXPECT_EQ(feature_calls("qk_nf_monitor_install_on_intf").size(), 1u);
    // Ingress uses direction 0.
    name(prof.c, 39, prof.c.vals.mon_in_name, 65, "monI");
    EXPECT_EQ(qk_dp_apply_nf_mon_in_cfg(p, &prof, nullptr), 0);
    EXPECT_EQ(feature_calls("qk_nf_monitor_install_on_intf").back().a, 0u);
}

// ---- Endpoint policy ----

TEST_F(Attrs, EndpointPolicyOnlyInLeafMode)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof;
    prof.c.present[67] = 1;
    prof.c.vals.epp_encap_type = 1;
    prof.c.vals.encap_val = 100;
    prof.c.vals.useg_table_id = 9;
    EXPECT_EQ(qk_dp_apply_qwpa_epp_sw_encap(p, &prof, nullptr), 0);
    EXPECT_TRUE(feature_double().calls.empty()) << "not leaf mode";

    pt::w().card_mode = 2;
    // Leaf mode is on from here, so the values are now checked: type 3 gives -1, and so does VLAN
    // 4095 with the valid type 1. Both are refused before any provider is called.
    prof.c.vals.epp_encap_type = 3;
    EXPECT_EQ(qk_dp_apply_qwpa_epp_sw_encap(p, &prof, nullptr), -1);
    prof.c.vals.epp_encap_type = 1;
    prof.c.vals.encap_val = 4095;
    EXPECT_EQ(qk_dp_apply_qwpa_epp_sw_encap(p, &prof, nullptr), -1) << "no VLAN of the 4096-bit set";
    EXPECT_TRUE(feature_double().calls.empty());

    // The profile's table id; an interface that sets the attribute gives the defaults.
    prof.c.vals.encap_val = 100;
    EXPECT_EQ(qk_dp_apply_qwpa_epp_sw_encap(p, &prof, nullptr), 0);
    ca::cfg intf(false, 60);
    intf.c.present[67] = 1;
    // The interface's attribute replaces the profile's as a whole: table id 9 is not carried over,
    // yet the call is still made.
    EXPECT_EQ(qk_dp_apply_qwpa_epp_sw_encap(p, &prof, &intf), 0);
    auto useg = feature_calls("qk_useg_set_tbl_id_status");
    ASSERT_EQ(useg.size(), 2u);
    EXPECT_EQ(std::make_tuple(useg[0].ltl, useg[0].a, useg[0].b), std::make_tuple(60u, 1ull, 9ull));
    EXPECT_EQ(useg[1].b, 0u) << "the default table id";
    // Leaf mode is a global setting, so it goes back to 1, the value the MTU test also uses for
    // the other mode.
    pt::w().card_mode = 1;
}

// ---- Access lists ----

class Acl : public Attrs {
protected:
    // The MAC out-bound member: port-entry slot 5, direction 2, protocol 2.
    static char *applied(qk_port_entry_t *p) { return p->acl_names[5]; }
    // Attribute 28 is the out-bound MAC list, the same member whose name applied() reads from the
    // port entry, so configuration and result can be compared directly.
    static void with(qk_intf_cfg_t &c, const char *text) { name(c, 28, c.vals.macacl_out, 65, text); }
    // Turns the recorded calls into short strings in call order, so one comparison checks
    // operation, name and order. It cuts the six characters of "qk_dp_", so it suits only tests
    // whose recorded operations all start with that prefix.
    static std::vector<std::string> ops()
    {
        std::vector<std::string> out;
        for (const feature_call &c : feature_double().calls)
            out.push_back(c.op.substr(6) + " " + c.name);  // "add_acl A", "delete_acl B"
        return out;
    }
};

TEST_F(Acl, AppliedNameFollowsInterfaceProfileAndNone)
{
    qk_port_entry_t *p = port(60);
    struct row {
        const char *what;
        const char *current;
        // A null interface and one that lacks the attribute both lead to the profile. Only an
        // interface that configures it, even with an empty name, takes over.
        int intf;      // -1 none, 0 exists without the attribute, 1 configures it
        const char *intf_name;
        int prof;      // 0 does not configure, 1 configures
        const char *prof_name;
        std::vector<std::string> ops;
        const char *after;
    } rows[] = {
        {"unchanged profile list is attached again", "A", -1, "", 1, "A", {"delete_acl A", "add_acl A"}, "A"},
        {"profile list replaces", "A", -1, "", 1, "B", {"delete_acl A", "add_acl B"}, "B"},
        {"interface empty name detaches", "A", 1, "", 1, "B", {"delete_acl A"}, ""},
        {"interface over profile", "A", 1, "C", 1, "B", {"delete_acl A", "add_acl C"}, "C"},
        {"interface without it, profile's empty name", "A", 0, "", 1, "", {"delete_acl A", "add_acl "}, ""},
        {"nothing configured, nothing carried", "", -1, "", 0, "", {}, ""},
        {"nothing configured detaches", "A", -1, "", 0, "", {"delete_acl A"}, ""},
    };
    for (const row &r : rows) {
        feature_double_reset();
        // The entry is reused by all rows, so the name left by the row before is wiped before this
        // row's starting name goes in.
        memset(applied(p), 0, 65);
        strcpy(applied(p), r.current);
        ca::cfg prof, intf(false, 60);
        if (r.prof)
            with(prof.c, r.prof_name);
        if (r.intf == 1)
            with(intf.c, r.intf_name);
        EXPECT_EQ(qk_dp_apply_mac_out_acl(p, &prof, r.intf >= 0 ? &intf : nullptr), 0) << r.what;
        // The rows differ on empty names: the interface's stops after the detach, while the
        // profile's goes on to an attach with an empty name, seen as "add_acl " with its trailing
        // space.
        EXPECT_EQ(ops(), r.ops) << r.what;
        EXPECT_STREQ(applied(p), r.after) << r.what;
    }
}

TEST_F(Acl, RefusalsLeaveThePortEntryOnTheNewName)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof;
    with(prof.c, "B");
    strcpy(applied(p), "A");
    // The attach is refused after A has been detached. The entry still moves to B, and the apply
    // returns the provider's 1.
    feature_double().result["qk_dp_add_acl"] = 1;
    EXPECT_EQ(qk_dp_apply_mac_out_acl(p, &prof, nullptr), 1);
    EXPECT_EQ(ops(), (std::vector<std::string>{"delete_acl A", "add_acl B"}));
    EXPECT_STREQ(applied(p), "B") << "the next apply detaches B";

    feature_double_reset();
    feature_double().result["qk_dp_delete_acl"] = 1;
    ca::cfg c;
    with(c.c, "C");
    EXPECT_EQ(qk_dp_apply_mac_out_acl(p, &c, nullptr), 1);
    // The detach names B because the entry kept it from the refused attach above; each step here
    // builds on the name the previous one left.
    EXPECT_EQ(ops(), std::vector<std::string>{"delete_acl B"}) << "a refused detach stops before the attach";
    EXPECT_STREQ(applied(p), "C");

    feature_double_reset();
    feature_double().result["qk_dp_delete_acl"] = 1;
    ca::cfg none;
    EXPECT_EQ(qk_dp_apply_mac_out_acl(p, &none, nullptr), 1);
    // With nothing configured the name is cleared even though the detach was refused, and the 1 is
    // still returned.
    EXPECT_STREQ(applied(p), "");
}

TEST_F(Acl, MembersUseTheirDirectionProtocolAndSlot)
{
    qk_port_entry_t *p = port(60);
    struct row {
        int32_t (*apply)(qk_port_entry_t *, qk_intf_cfg_t *, qk_intf_cfg_t *);
        uint32_t id;
        // The byte offset of the name within the values, added to their start below, so that one
        // loop can fill six different fields.
        size_t field;
        uint32_t slot;
        // Direction is 1 for in and 2 for out, and protocol is 0, 1 or 2 in table order. The slot
        // follows as 2 * proto + dir - 1: out-bound MAC gives 2 * 2 + 2 - 1 = 5.
        uint64_t dir, proto;
    } rows[] = {
        {qk_dp_apply_ip_in_acl, 23, offsetof(qk_intf_cfg_vals_t, ipacl_in), 0, 1, 0},
        {qk_dp_apply_ip_out_acl, 24, offsetof(qk_intf_cfg_vals_t, ipacl_out), 1, 2, 0},
        {qk_dp_apply_ipv6_in_acl, 25, offsetof(qk_intf_cfg_vals_t, ipv6acl_in), 2, 1, 1},
        {qk_dp_apply_ipv6_out_acl, 26, offsetof(qk_intf_cfg_vals_t, ipv6acl_out), 3, 2, 1},
        {qk_dp_apply_mac_in_acl, 27, offsetof(qk_intf_cfg_vals_t, macacl_in), 4, 1, 2},
        {qk_dp_apply_mac_out_acl, 28, offsetof(qk_intf_cfg_vals_t, macacl_out), 5, 2, 2},
    };
    for (const row &r : rows) {
        feature_double_reset();
        // A fresh configuration per row, so only this row's attribute is present and an apply that
        // read another member's id would attach nothing.
        ca::cfg prof;
        prof.c.present[r.id] = 1;
        strcpy(reinterpret_cast<char *>(&prof.c.vals) + r.field, "L");
        ASSERT_EQ(r.apply(p, &prof, nullptr), 0) << r.id;
        auto calls = feature_calls("qk_dp_add_acl");
        ASSERT_EQ(calls.size(), 1u) << r.id;
        EXPECT_EQ(calls[0].a, r.dir) << r.id;
        EXPECT_EQ(calls[0].b, r.proto) << r.id;
        EXPECT_STREQ(p->acl_names[r.slot], "L") << r.id;
    }
}

// ---- QoS and queuing ----

TEST_F(Acl, QosPolicies)
{
    qk_port_entry_t *p = port(60);
    ca::cfg prof;
    // QoS names have 41-byte fields, so at most 40 characters plus the terminator. The entry's
    // slots are 0 for in-bound, 1 for out-bound and 2 for out-bound queuing.
    name(prof.c, 30, prof.c.vals.qos_out, 41, "P2");
    strcpy(p->qos_policy_names[1], "P1");
    EXPECT_EQ(qk_dp_apply_qos_out(p, &prof, nullptr), 0);
    EXPECT_EQ(ops(), (std::vector<std::string>{"delete_qos P1", "add_qos P2"})) << "the agent hears the delete first";
    // The numbering runs opposite to the access lists: here out-bound is 1 and in-bound 2, while
    // there in-bound is 1 and out-bound 2.
    EXPECT_EQ(feature_calls("qk_dp_add_qos")[0].a, 1u) << "out-bound is direction 1";
    EXPECT_STREQ(p->qos_policy_names[1], "P2");

    // Unknown policy: 1, the old one detached all the same, a refused
    // detach unnoticed.
    feature_double_reset();
    feature_double().result["qk_dp_add_qos"] = 1;
    // Both operations are refused. In contrast to the access lists, the attach still goes ahead
    // after a refused detach, and only the attach's status is returned.
    feature_double().result["qk_dp_delete_qos"] = 1;
    name(prof.c, 32, prof.c.vals.queue_out, 41, "Q");
    strcpy(p->qos_policy_names[2], "Q0");
    EXPECT_EQ(qk_dp_apply_queue_out(p, &prof, nullptr), 1);
    EXPECT_EQ(ops(), (std::vector<std::string>{"delete_qos Q0", "add_qos Q"}));
    EXPECT_EQ(feature_calls("qk_dp_add_qos")[0].b, 1u) << "the queuing flag";
    EXPECT_STREQ(p->qos_policy_names[2], "Q");
    feature_double().result.clear();

    // A channel member: the old policy detached, none attached.
    feature_double_reset();
    ASSERT_NE(vlan(20), 0u);
    qk_port_entry_t *up = port(20, 1);
    // A non-zero pc_ltl makes the port a channel member. The apply then records P3 as the port's
    // name although no add_qos is sent for it.
    up->pc_ltl = 1040;
    strcpy(up->qos_policy_names[0], "P1");
    name(prof.c, 29, prof.c.vals.qos_in, 41, "P3");
    EXPECT_EQ(qk_dp_apply_qos_in(up, &prof, nullptr), 0);
    EXPECT_EQ(ops(), std::vector<std::string>{"delete_qos P1"});
    EXPECT_EQ(feature_calls("qk_dp_delete_qos")[0].a, 2u) << "in-bound is direction 2";
    EXPECT_STREQ(up->qos_policy_names[0], "P3");
    up->pc_ltl = 0;

    // An interface with an empty name: detached and cleared; in-bound queuing does nothing.
    feature_double_reset();
    ca::cfg intf(false, 60);
    name(intf.c, 30, intf.c.vals.qos_out, 41, "");
    // The port has carried P2 since the first step. The interface's empty name beats the profile's
    // P2, so it is detached and nothing is attached.
    EXPECT_EQ(qk_dp_apply_qos_out(p, &prof, &intf), 0);
    EXPECT_EQ(ops(), std::vector<std::string>{"delete_qos P2"});
    EXPECT_STREQ(p->qos_policy_names[1], "");
    EXPECT_EQ(qk_dp_apply_queue_in(p, &prof, &intf), 0);
    EXPECT_EQ(qk_dp_copy_queue_in(nullptr, nullptr), 0);
    // Still only the detach of P2: neither in-bound queuing function made a provider call, and the
    // copy accepts null for both arguments.
    EXPECT_EQ(feature_double().calls.size(), 1u);
}

}  // namespace
