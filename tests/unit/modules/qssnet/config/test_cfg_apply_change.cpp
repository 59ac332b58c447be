// Operation 790 on the real port table, bridge-domain tables and store: a
// downloaded record (operation 819) applied to a batch of ports, interface
// over profile over default, and the state and reason each port ends in.
#include <gtest/gtest.h>

#include <memory>

#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"
#include "channel/qk_pc_table.h"
#include "feature_calls.h"

namespace {

// The link state is the same for each port asked about: 1 here is up, and the 2 of link_down is
// down. A test switches between them through the fixture's link table.
uint32_t link_up(void *, uint32_t)
{
    return 1;
}
uint32_t link_down(void *, uint32_t)
{
    return 2;
}

// One request and one response buffer serve a whole test. Records are built by record(), stored by
// download() and put on ports by apply(), and the outcome is read from the response and from the
// real tables.
class ApplyChange : public ca::Apply {
protected:
    void SetUp() override
    {
        ca::Apply::SetUp();
        for (uint16_t v : {20, 30})
            ASSERT_NE(vlan(v), 0u);
        // A copy of the platform table with one call replaced, so the shared table is not changed.
        link = qk_pc_link_platform;
        link.get_link_state = link_up;
        qk_pc_ops.link_platform = &link;
        req = std::make_unique<qk_cfg_apply_req_t>();
        rsp = std::make_unique<qk_cfg_apply_rsp_t>();
        memset(req.get(), 0, sizeof *req);
        // The 0xee pattern shows whether a call wrote the response: an untouched count reads
        // 0xeeeeeeee.
        memset(rsp.get(), 0xee, sizeof *rsp);
    }
    void TearDown() override
    {
        // The installed pointer refers to a member of this fixture, so it must be put back before
        // the fixture goes away.
        qk_pc_ops.link_platform = &qk_pc_link_platform;
        ca::Apply::TearDown();
    }
    // A download record with the defaults, of a kind, with these changes.
    static std::unique_ptr<qk_cfg_for_dp_t> record(uint32_t kind)
    {
        auto r = std::make_unique<qk_cfg_for_dp_t>();
        qk_set_prof_intf_cfg_defaults(r.get());
        // Set after the defaults so that they cannot overwrite the kind.
        r->cfg_type = kind;
        return r;
    }
    static void download(uint32_t key, qk_cfg_for_dp_t *r)
    {
        ASSERT_EQ(qk_download_config(key, r), 0u);
    }
    // Only the type, the port count and the LTLs are rewritten. The change bytes, network GUID,
    // resync and flags stay from the call before, so a test that sets one must reset it when the
    // next apply should not see it.
    uint32_t apply(uint32_t type, uint32_t key, std::initializer_list<uint32_t> ltls)
    {
        req->cfg_type = type;
        req->port_cnt = 0;
        for (uint32_t l : ltls)
            req->ltl[req->port_cnt++] = l;
        return qk_apply_config_change(key, req.get(), rsp.get());
    }
    // Null when the port has no record. Use it only after an apply that wrote records: with the
    // 0xee filling still in count, the loop would run far past the array.
    const qk_cfg_apply_port_status_t *record_of(uint32_t ltl) const
    {
        for (uint32_t i = 0; i < rsp->count; i++)
            if (rsp->status[i].ltl == ltl)
                return &rsp->status[i];
        return nullptr;
    }
    qk_pc_link_platform_t link;
    std::unique_ptr<qk_cfg_apply_req_t> req;
    std::unique_ptr<qk_cfg_apply_rsp_t> rsp;
};

TEST_F(ApplyChange, DownloadedRecordsGiveInterfaceOverProfileOverDefault)
{
    // A value takes part when its change byte is set too: index 12 goes with the admin state,
    // index 2 with the access VLAN. Profile 7 brings VLAN 20, interface 60 brings VLAN 30, and
    // profile 8 brings no VLAN, which gives one port for each level of the precedence.
    auto prof = record(QK_PROFILE_CFG);
    prof->admin_state = 1;
    prof->config_change[12] = QK_CFG_OPER_ADD;
    prof->access_vlan = 20;
    prof->config_change[2] = QK_CFG_OPER_ADD;
    download(7, prof.get());
    auto intf = record(QK_INTF_CFG);
    intf->access_vlan = 30;
    intf->config_change[2] = QK_CFG_OPER_ADD;
    download(60, intf.get());
    auto other = record(QK_PROFILE_CFG);
    other->admin_state = 1;
    other->config_change[12] = QK_CFG_OPER_ADD;
    download(8, other.get());

    // A distinct interface index per port, such as 0x1c00003c for port 60, shows below that each
    // record carries its own port's index.
    for (uint32_t l : {60u, 61u})
        port(l)->if_index = 0x1c000000 + l;
    port(62);
    ASSERT_EQ(apply(QK_PROFILE_CFG, 7, {60, 61}), 0u);
    ASSERT_EQ(apply(QK_PROFILE_CFG, 8, {62}), 0u);  // answers only the last call
    // port() did not set this: applying a profile also writes its id into the port.
    EXPECT_EQ(entry(60)->pp_id, 7u);
    EXPECT_EQ(native_of(60), 30u) << "the interface's VLAN";
    EXPECT_EQ(native_of(61), 20u) << "the profile's VLAN";
    EXPECT_EQ(native_of(62), 1u) << "the default VLAN";
    EXPECT_EQ(fwd(60, 30), 1);
    EXPECT_TRUE(member(hw(30), 60));
    EXPECT_TRUE(member(hw(20), 61));
    EXPECT_TRUE(member(hw(1), 62));

    // Applied again because the response now holds port 62's answer. The same request on ports
    // already configured must succeed as well.
    ASSERT_EQ(apply(QK_PROFILE_CFG, 7, {60, 61}), 0u);
    ASSERT_EQ(rsp->count, 2u);
    for (uint32_t l : {60u, 61u}) {
        const qk_cfg_apply_port_status_t *s = record_of(l);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->if_index, 0x1c000000 + l);
        EXPECT_EQ(s->state, 1);
        EXPECT_EQ(s->reason, 2);
        // 255 is reported when no error-disable cause applies.
        EXPECT_EQ(s->errdis_event, 255);
        EXPECT_EQ(entry(l)->port_status, 1);
    }

    // The interface deletes its VLAN: the port falls back to the profile's.
    intf->config_change[2] = QK_CFG_OPER_DEL;
    download(60, intf.get());
    memset(req->change, 0, sizeof req->change);
    req->change[2] = QK_CFG_OPER_DEL;
    ASSERT_EQ(apply(QK_INTF_CFG, 60, {60}), 0u);
    EXPECT_EQ(native_of(60), 20u);
    EXPECT_FALSE(member(hw(30), 60));
}

TEST_F(ApplyChange, RequestsThatAreRefusedOrEmpty)
{
    auto prof = record(QK_PROFILE_CFG);
    download(7, prof.get());
    // A missing request or response gives 2, as does an unknown type; an object that is not stored
    // gives 4.
    EXPECT_EQ(qk_apply_config_change(7, nullptr, rsp.get()), 2u);
    EXPECT_EQ(qk_apply_config_change(7, req.get(), nullptr), 2u);
    EXPECT_EQ(apply(3, 7, {}), 2u) << "unknown object type";
    EXPECT_EQ(apply(QK_PROFILE_CFG, 9, {}), 4u) << "no such profile";
    EXPECT_EQ(apply(QK_INTF_CFG, 60, {}), 4u) << "no such interface";
    snprintf(req->nw_guid, sizeof req->nw_guid, "net-none");
    EXPECT_EQ(apply(QK_NETWORK_CFG, 0, {}), 4u) << "no such network";
    // This has to come before the first accepted apply, which writes count even for an empty port
    // list.
    EXPECT_EQ(rsp->count, 0xeeeeeeeeu) << "nothing written on a refusal";

    req->cfg_type = QK_PROFILE_CFG;
    // Set by hand, since apply() would have to write that many LTLs into an array too small for
    // them. The count alone must cause the refusal.
    req->port_cnt = QK_CFG_APPLY_MAX_LTLS + 1;
    EXPECT_EQ(qk_apply_config_change(7, req.get(), rsp.get()), 2u) << "more LTLs than the request holds";

    EXPECT_EQ(apply(QK_PROFILE_CFG, 7, {}), 0u);
    EXPECT_EQ(rsp->count, 0u);
    port(60);
    // LTL 2000 and the never created port 61 are passed over without failing the call. Records are
    // packed: port 60 is third in the request but first in the response.
    EXPECT_EQ(apply(QK_PROFILE_CFG, 7, {2000, 61, 60}), 0u);
    ASSERT_EQ(rsp->count, 1u) << "only the port in use has a record";
    EXPECT_EQ(rsp->status[0].ltl, 60u);
}

TEST_F(ApplyChange, StatesAndReasons)
{
    auto up = record(QK_PROFILE_CFG);
    up->admin_state = 1;
    up->config_change[12] = QK_CFG_OPER_ADD;
    download(7, up.get());
    auto shut = record(QK_PROFILE_CFG);
    download(8, shut.get());  // no admin state: shut

    // Port 60 has no error, while 61 and 62 are error-disabled with event 9. Port 62 is left out
    // of the first apply so that its error-disable is still there for the second.
    qk_port_entry_t *a = port(60), *b = port(61), *c = port(62);
    b->err_disabled = 1;
    b->err_disable_event = 9;
    c->err_disabled = 1;
    c->err_disable_event = 9;
    // Profile 8 is shut, so both ports report reason 12, and on port 61 the shutdown also clears
    // the error-disable.
    ASSERT_EQ(apply(QK_PROFILE_CFG, 8, {60, 61}), 0u);
    EXPECT_EQ(record_of(60)->reason, 12);
    EXPECT_EQ(record_of(61)->reason, 12) << "a shutdown wins over error-disable";
    EXPECT_EQ(record_of(61)->errdis_event, 255);
    EXPECT_EQ(b->err_disabled, 0) << "cleared by the shutdown";
    EXPECT_EQ(record_of(60)->state, 2);

    // Profile 7 is up, so the error-disable is what holds port 62 down: reason 5 with the event
    // stored in the port.
    ASSERT_EQ(apply(QK_PROFILE_CFG, 7, {62}), 0u);
    EXPECT_EQ(record_of(62)->state, 2);
    EXPECT_EQ(record_of(62)->reason, 5);
    EXPECT_EQ(record_of(62)->errdis_event, 9) << "the port's own cause";

    // Port 60 moves from the shut profile to one that is up and has no error-disable, which leaves
    // the link as the cause: reason 7.
    link.get_link_state = link_down;
    ASSERT_EQ(apply(QK_PROFILE_CFG, 7, {60}), 0u);
    EXPECT_EQ(record_of(60)->reason, 7);
    EXPECT_EQ(a->port_status, 2);
    EXPECT_NE(fwd(60, 1), 1);
}

TEST_F(ApplyChange, InterfaceOfAPortWithoutStoredProfile)
{
    auto intf = record(QK_INTF_CFG);
    intf->admin_state = 1;
    intf->config_change[12] = QK_CFG_OPER_ADD;
    intf->access_vlan = 20;
    intf->config_change[2] = QK_CFG_OPER_ADD;
    download(60, intf.get());
    // Profile 99 is never downloaded. The interface's own admin state and VLAN must be enough to
    // bring the port up.
    port(60)->pp_id = 99;
    ASSERT_EQ(apply(QK_INTF_CFG, 60, {60}), 0u);
    ASSERT_EQ(rsp->count, 1u);
    EXPECT_EQ(rsp->status[0].state, 1);
    EXPECT_EQ(native_of(60), 20u);
}

TEST_F(ApplyChange, NetworkConfigurationAppliesToItsPorts)
{
    auto prof = record(QK_PROFILE_CFG);
    prof->admin_state = 1;
    prof->config_change[12] = QK_CFG_OPER_ADD;
    download(7, prof.get());
    // The profile names no VLAN, so the 30 read at the end can come only from the network.
    network("net-30", -1, 30);
    port(60)->pp_id = 7;
    // The port is tied to the network by GUID, and the request finds the network by the same
    // string; the key passed is 0.
    guid(60, "net-30");
    snprintf(req->nw_guid, sizeof req->nw_guid, "net-30");
    ASSERT_EQ(apply(QK_NETWORK_CFG, 0, {60}), 0u);
    ASSERT_EQ(rsp->count, 1u);
    EXPECT_EQ(rsp->status[0].state, 1);
    EXPECT_EQ(native_of(60), 30u);
}

// A resync request compares the stored object with the agent's new copy (the
// change bytes): the first one for an object only marks it; later ones reset
// what the copy lacks and apply it to the listed ports. A network's resync
// skips a port without a profile.
TEST_F(ApplyChange, ResyncOfAProfileAndOfANetworkResetsWhatTheNewCopyLacks)
{
    auto prof = record(QK_PROFILE_CFG);
    prof->admin_state = 1;
    prof->config_change[12] = QK_CFG_OPER_ADD;
    prof->access_vlan = 20;
    prof->config_change[2] = QK_CFG_OPER_ADD;
    download(7, prof.get());
    port(60);
    // The new copy has the admin state, not the access VLAN.
    req->resync = 1;
    // change[2] stays 0, which tells the resync that the new copy lacks the access VLAN.
    req->change[12] = QK_CFG_OPER_ADD;
    ASSERT_EQ(apply(QK_PROFILE_CFG, 7, {60}), 0u);
    EXPECT_NE(qk_get_prof_cfg(7)->flags & qk_cfg_changed, 0u) << "the first resync only marks the profile";
    EXPECT_EQ(native_of(60), 20u);
    // change[5] is 0 too, so a presence byte of 1 would be reset here like the access VLAN's. The
    // 2 must survive; it is then set back to 0 because no allowed list was stored.
    qk_get_prof_cfg(7)->present[5] = 2;  // only a presence byte of exactly 1 is compared
    ASSERT_EQ(apply(QK_PROFILE_CFG, 7, {60}), 0u);
    EXPECT_EQ(qk_get_prof_cfg(7)->present[5], 2);
    qk_get_prof_cfg(7)->present[5] = 0;
    EXPECT_EQ(qk_get_prof_cfg(7)->present[2], 0);
    // A reset restores the default, VLAN 1, along with clearing the presence byte.
    EXPECT_EQ(qk_get_prof_cfg(7)->vals.access_vlan, 1);
    EXPECT_EQ(native_of(60), 1u) << "reset and applied to the port";
    EXPECT_EQ(record_of(60)->state, 1);

    // Network net-30 gives VLAN 30 to port 61 (profile 7) and to port 62
    // (no stored profile, its own configuration up).
    network("net-30", -1, 30);
    port(61)->pp_id = 7;
    port(62)->pp_id = 99;
    auto intf = record(QK_INTF_CFG);
    intf->admin_state = 1;
    intf->config_change[12] = QK_CFG_OPER_ADD;
    download(62, intf.get());
    for (uint32_t l : {61u, 62u})
        guid(l, "net-30");
    snprintf(req->nw_guid, sizeof req->nw_guid, "net-30");
    // Drops the admin-state mark left from the profile's resync, so that the network is compared
    // with a copy that has nothing.
    memset(req->change, 0, sizeof req->change);
    req->resync = 0;
    // A plain apply first puts VLAN 30 on both ports. Without it, port 62 still showing 30 after
    // the resync would not prove that it was skipped.
    ASSERT_EQ(apply(QK_NETWORK_CFG, 0, {61, 62}), 0u);
    ASSERT_EQ(native_of(61), 30u);
    ASSERT_EQ(native_of(62), 30u);
    // One resync request is enough to reset the network here, where the profile above took two.
    req->resync = 1;
    ASSERT_EQ(apply(QK_NETWORK_CFG, 0, {61, 62}), 0u);
    qk_nw_cfg_t *nw = qk_get_nw_cfg("net-30");
    ASSERT_NE(nw, nullptr);
    EXPECT_EQ(nw->present[2], 0);
    EXPECT_EQ(nw->access_vlan, 1);
    EXPECT_EQ(native_of(61), 1u) << "reset and applied to the port";
    EXPECT_EQ(native_of(62), 30u) << "a port without a profile is skipped";
}

// A failing access list takes the port down, error-disabled by the apply
// (event 253), unless the port's or the switch-wide no-err-disable value is
// set; the ARP-inspection rate is programmed though no configuration has it.
TEST_F(ApplyChange, FailingAccessListTakesThePortDownUnlessNoErrDisableIsSet)
{
    auto prof = record(QK_PROFILE_CFG);
    prof->admin_state = 1;
    prof->config_change[12] = QK_CFG_OPER_ADD;
    snprintf(prof->ipacl_in, sizeof prof->ipacl_in, "web-in");
    prof->config_change[23] = QK_CFG_OPER_ADD;
    download(7, prof.get());
    qk_port_entry_t *p = port(60);
    const struct {
        uint32_t global;
        uint8_t own;
        uint16_t state, reason;
        uint8_t event;
    } cases[] = {{0, 0, 2, 5, 253}, {1, 0, 1, 2, 255}, {0, 1, 1, 2, 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "global " << c.global << " port " << (int)c.own);
        // The reset comes before the failing result is set, and it drops the calls recorded in the
        // row before, so the search below sees this row's calls.
        feature_double_reset();
        feature_double().result["qk_dp_add_acl"] = 1;
        uint32_t global = c.global;
        ASSERT_EQ(qk_update_no_err_disable_acl(0, &global), 0u);
        p->acl_err_disable = c.own;
        ASSERT_EQ(apply(QK_PROFILE_CFG, 7, {60}), 0u);
        ASSERT_EQ(rsp->count, 1u);
        EXPECT_EQ(rsp->status[0].state, c.state);
        EXPECT_EQ(rsp->status[0].reason, c.reason);
        EXPECT_EQ(rsp->status[0].errdis_event, c.event);
        // The event is reported in the response only. As the port's own flag stays 0, the next row
        // does not start with an error-disabled port.
        EXPECT_EQ(p->err_disabled, 0) << "the apply does not error-disable the port itself";
        if (c.state == 1) {
            bool dai = false;
            for (const feature_call &f : feature_calls("qk_set_dhcps_config"))
                dai = dai || f.a == 4;
            EXPECT_TRUE(dai) << "the ARP-inspection rate's default programmed";
        }
    }
    // The value is switch-wide and not part of the port, so it is put back to 0 for the tests that
    // follow.
    uint32_t zero = 0;
    ASSERT_EQ(qk_update_no_err_disable_acl(0, &zero), 0u);
    feature_double_reset();
}

TEST_F(ApplyChange, PortThatCannotJoinItsDomainIsReportedDown)
{
    auto prof = record(QK_PROFILE_CFG);
    prof->admin_state = 1;
    prof->config_change[12] = QK_CFG_OPER_ADD;
    download(7, prof.get());
    port(60);
    uint32_t creator = 0;
    // The profile has no access VLAN, so the port would join VLAN 1, whose domain SetUp created.
    // With that domain gone the apply itself still answers 0, and the failure shows only in the
    // port's record: state 2, reason 1.
    ASSERT_EQ(qk_destroy_hwbd(hw(1), &creator), 0u);  // VLAN 1's domain is gone
    ASSERT_EQ(apply(QK_PROFILE_CFG, 7, {60}), 0u);
    ASSERT_EQ(rsp->count, 1u);
    EXPECT_EQ(rsp->status[0].state, 2);
    EXPECT_EQ(rsp->status[0].reason, 1);
    EXPECT_EQ(entry(60)->port_status, 2);
}

TEST_F(ApplyChange, DeletedProfileIsTakenBackFromItsPorts)
{
    auto prof = record(QK_PROFILE_CFG);
    prof->admin_state = 1;
    prof->config_change[12] = QK_CFG_OPER_ADD;
    prof->access_vlan = 20;
    prof->config_change[2] = QK_CFG_OPER_ADD;
    download(7, prof.get());
    auto intf = record(QK_INTF_CFG);
    intf->access_vlan = 30;
    intf->config_change[2] = QK_CFG_OPER_ADD;
    port(60);
    port(61);
    // Both ports take VLAN 20 here. Interface 61's record is downloaded only afterwards, and a
    // download alone does not touch the port, so its VLAN 30 first shows when the profile is taken
    // back.
    ASSERT_EQ(apply(QK_PROFILE_CFG, 7, {60, 61}), 0u);
    download(61, intf.get());
    // Refilled because the apply above wrote two records; the pattern must still be there after
    // the de-inherit call.
    memset(rsp.get(), 0xee, sizeof *rsp);
    req->flags = QK_CFG_APPLY_DEINHERIT;
    ASSERT_EQ(apply(QK_PROFILE_CFG, 7, {60, 61}), 0u);
    EXPECT_EQ(rsp->count, 0xeeeeeeeeu) << "no records";
    EXPECT_EQ(native_of(60), 1u) << "the default";
    EXPECT_EQ(native_of(61), 30u) << "the interface's value";
    EXPECT_NE(fwd(61, 30), 1) << "forwarding blocked";
    // The native VLAN is set to the fallback, yet the port is not put in that VLAN's domain; port
    // 61 is checked the same way for VLAN 30.
    EXPECT_FALSE(member(hw(1), 60)) << "out of its VLAN's domain";
    EXPECT_FALSE(member(hw(30), 61));
    qk_intf_cfg_t *p = qk_get_prof_cfg(7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->present[2], 1) << "the profile is left as it was";
    EXPECT_EQ(p->present[12], 1);
}

TEST_F(ApplyChange, PortStatusOperations)
{
    qk_port_entry_t *e = port(60);
    qk_port_status_rec_t rec{1, 2, 0, 0};
    EXPECT_EQ(qk_set_port_status(60, &rec), 0u);
    // An LTL that is refused gives 4, a missing record 2.
    EXPECT_EQ(qk_set_port_status(1048, &rec), 4u);
    EXPECT_EQ(qk_set_port_status(60, nullptr), 2u);
    // A non-zero channel LTL makes the port a member, and the state read back has the high bit
    // added: 0x80 | 1 = 0x81. The reason is returned unchanged.
    e->pc_ltl = 1040;
    qk_port_status_rec_t out{};
    EXPECT_EQ(qk_get_port_status(60, &out), 0u);
    EXPECT_EQ(out.state, 0x81) << "a channel member";
    EXPECT_EQ(out.reason, 2);
    e->pc_ltl = 0;

    auto intf = record(QK_INTF_CFG);
    download(60, intf.get());
    // Stored under key 0 as well, to show that marking does not leave out the first key.
    download(0, intf.get());
    EXPECT_EQ(qk_mark_all_intfs_as_dirty(0, nullptr), 0u);
    EXPECT_TRUE(qk_get_intf_list(60)->flags & qk_cfg_dirty);
    EXPECT_TRUE(qk_get_intf_list(0)->flags & qk_cfg_dirty) << "key 0 too";
}

}  // namespace
