// Access segment and service-binding apply, and the warning about two
// uplinks that carry the same VLANs, on the real port and bridge-domain
// tables.
#include <gtest/gtest.h>

#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"
#include "porttable/qk_port_addr.h"
#include "qk_hash.h"
#include "qk_mempool.h"
#include "trq_double.h"
#include "vns_sdp_double.h"

namespace {

using ca::cfg;

// Fixture for the access segment, service binding and uplink warning tests. The base class
// supplies the port, VLAN and profile helpers; this class adds the service-path map and trunk
// uplinks. The tests call the apply functions directly, then read back the port entry, the bridge
// domains, the recorded service data path calls or the syslog lines.
class Segment : public ca::Apply {
protected:
    void SetUp() override
    {
        ca::Apply::SetUp();
        // The tests rely on these three VLANs having a bridge domain. A number outside them, such
        // as 5000 below, serves as the unknown segment. A fatal failure here keeps the test body
        // from running.
        for (uint16_t v : {10, 20, 30})
            ASSERT_NE(vlan(v), 0u);
        // The double is shared by the whole program, so recorded calls and a forced result from an
        // earlier test have to be wiped here.
        vns_sdp_double() = vns_sdp_double_state{};
    }
    void TearDown() override
    {
        // The map is made on demand by svcpath(), so many tests have none to destroy. The table
        // goes before the pool it was created with, and the global pointer is cleared so that the
        // next test builds its own.
        if (pp_svcpath_map_tbl)
            qk_int32hash_tbl_destroy(pp_svcpath_map_tbl);
        pp_svcpath_map_tbl = nullptr;
        if (pool)
            qk_mempool_destroy(pool);
        ca::Apply::TearDown();
    }
    // Maps a key to a service-path index, creating the pool and the table on first use. The key is
    // either an interface index or a profile id, as the binding test shows with 0x1c000040 and 11.
    // A failed assertion leaves this helper but does not stop the calling test.
    void svcpath(uint32_t key, uint16_t index)
    {
        if (!pp_svcpath_map_tbl) {
            pool = qk_int32hash_mempool_create("SVCPATH_TEST", sizeof(uint16_t));
            ASSERT_NE(pool, nullptr);
            pp_svcpath_map_tbl = qk_int32hash_tbl_create(qk_datapath_heap, 16, nullptr, sizeof(uint16_t), pool);
            ASSERT_NE(pp_svcpath_map_tbl, nullptr);
        }
        ASSERT_EQ(qk_int32hash_tbl_add(pp_svcpath_map_tbl, key, &index), 0);
    }
    // Makes a trunk port that is administratively up and carries the given name and profile id.
    // LTLs from 1040 upwards get port type 3 and no host device; lower ones get type 1 and a
    // device. Returns null if the port cannot be made, which callers have to check.
    static qk_port_entry_t *uplink(uint32_t ltl, const char *name, uint32_t pp_id)
    {
        qk_port_entry_t *e = port(ltl, ltl >= 1040 ? 3 : 1);
        if (!e)
            return nullptr;
        snprintf(e->ifname, sizeof e->ifname, "%s", name);
        e->pp_id = pp_id;
        uint32_t mode = QK_PORT_MODE_TRUNK, up = 1;
        EXPECT_EQ(qk_set_port_mode(ltl, &mode), 0u);
        EXPECT_EQ(qk_set_port_admin_state(ltl, &up), 0u);
        // A host device (after the mode: no NIC mode to program), as the
        // port walk visits the uplinks that have one.
        // A host device, as the port walk visits uplinks that have one.
        static uint32_t host_port_ids[1048];
        // The entry keeps a pointer to its id, so the ids sit in a static array that outlives this
        // call. LTL 18, for example, gets 0x7000012, and the double reports port type 0 for it.
        if (ltl < 1040) {
            host_port_ids[ltl] = 0x7000000 + ltl;
            trq_double().port_types[host_port_ids[ltl]] = 0;
            e->platform_device = &host_port_ids[ltl];
        }
        return e;
    }
    // Filters the captured syslog by prefix, so unrelated lines logged by the same apply do not
    // disturb the counts.
    static std::vector<std::string> misconfigs()
    {
        std::vector<std::string> out;
        for (const std::string &s : bt::syslogs())
            if (s.rfind("VLAN_MISCONFIG|", 0) == 0)
                out.push_back(s);
        return out;
    }
    qk_mempool_t *pool = nullptr;
};

// Each row uses a fresh port, LTL 60 to 62, so no result can be left over from the row before. The
// second row names a network that was not stored, and the lookup falls through to the profile's
// VLAN 30.
TEST_F(Segment, AccessSegmentComesFromTheNetworkThenTheProfile)
{
    network("net-20", -1, -1, 20);
    struct row {
        const char *what;
        const char *guid;
        uint32_t vlan;
    } rows[] = {
        {"network over profile", "net-20", 20},
        {"a network that is not stored: the profile", "net-gone", 30},
        {"no network", nullptr, 30},
    };
    uint32_t ltl = 60;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        qk_port_entry_t *e = port(ltl);
        if (r.guid)
            guid(ltl, r.guid);
        cfg p, i(false, ltl);
        // Three different VLANs make the source visible in the result: 20 is the network's, 30 the
        // profile's and 10 the interface's.
        p.vxlan(30);
        i.vxlan(10);  // never read for this attribute
        EXPECT_EQ(qk_dp_apply_access_vxlan(e, &p, &i), 0);
        EXPECT_EQ(e->access_seg_id, r.vlan);
        EXPECT_EQ(native_of(ltl), r.vlan);
        // The port has to be in exactly one bridge domain, so an old membership left behind would
        // fail here too.
        EXPECT_EQ(domains_of(ltl), std::vector<uint16_t>{(uint16_t)r.vlan});
        ltl++;
    }
}

// The port is first moved to VLAN 20, so the return to 1 is a real change and not just the initial
// state.
TEST_F(Segment, WithoutASourceThePortGoesBackToVlan1)
{
    qk_port_entry_t *e = port(60);
    cfg p;
    p.vxlan(20);
    ASSERT_EQ(qk_dp_apply_access_vxlan(e, &p, nullptr), 0);
    cfg none;
    EXPECT_EQ(qk_dp_apply_access_vxlan(e, &none, nullptr), 0);
    EXPECT_EQ(e->access_seg_id, 1u);
    EXPECT_EQ(domains_of(60), std::vector<uint16_t>{1});
}

TEST_F(Segment, UnknownOrUnchangedSegmentLeavesThePortAlone)
{
    qk_port_entry_t *e = port(60), *trunk = port(61);
    cfg p;
    p.vxlan(20);
    ASSERT_EQ(qk_dp_apply_access_vxlan(e, &p, nullptr), 0);
    // Forwarding is set by hand as a marker. If the second apply took the port out of its domain
    // and put it back, the marker could be lost, and the check below would notice.
    cbl(60, 20, QK_CBL_FORWARDING);
    EXPECT_EQ(qk_dp_apply_access_vxlan(e, &p, nullptr), 0);
    EXPECT_EQ(fwd(60, 20), 1) << "the same segment again is no change";

    cfg unknown;
    unknown.vxlan(5000);
    // An unknown segment fails before anything is changed: the port keeps segment 20 and its
    // membership.
    EXPECT_EQ(qk_dp_apply_access_vxlan(e, &unknown, nullptr), -1);
    EXPECT_EQ(e->access_seg_id, 20u);
    EXPECT_EQ(domains_of(60), std::vector<uint16_t>{20});

    uint32_t mode = QK_PORT_MODE_TRUNK;
    ASSERT_EQ(qk_set_port_mode(61, &mode), 0u);
    // On a trunk port the call succeeds but does nothing. The same profile that moved port 60 to
    // VLAN 20 leaves port 61 without a domain.
    EXPECT_EQ(qk_dp_apply_access_vxlan(trunk, &p, nullptr), 0);
    EXPECT_TRUE(domains_of(61).empty());
}

TEST_F(Segment, ServiceBindingFromTheInterfaceOrTheProfileOrNone)
{
    qk_port_entry_t *e = port(60);
    e->veth_if_index = 0x1c000040;
    svcpath(0x1c000040, 7);
    svcpath(11, 9);
    // The profile's id 11 is also its key in the service-path map, while the interface's path is
    // found through veth_if_index. The different indexes 9 and 7 show which key was used.
    cfg p(true, 11), i(false, 60), none;
    p.vsn();
    i.vsn();
    EXPECT_EQ(qk_dp_apply_vsn(e, &p, &i), 0);
    EXPECT_EQ(qk_dp_apply_vsn(e, &p, nullptr), 0);
    EXPECT_EQ(qk_dp_apply_vsn(e, &none, nullptr), 0);
    // This is a reference to the double's own list, so later calls appear in it and clear()
    // empties the double as well. Op 7 is the bind request and op 8 the unbind.
    auto &calls = vns_sdp_double().calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, 7u);
    EXPECT_EQ(calls[0].req.svcpath_index, 7) << "the interface index's path";
    EXPECT_EQ(calls[1].op, 7u);
    EXPECT_EQ(calls[1].req.svcpath_index, 9) << "the profile's path";
    EXPECT_EQ(calls[2].op, 8u);
    // The whole structure is compared byte by byte, so a stale service-path index in an unbind
    // request would fail the test.
    qk_vns_sdp_ppcfg_req_t unbind{};
    unbind.ltl = 60;
    EXPECT_EQ(memcmp(&calls[2].req, &unbind, sizeof unbind), 0) << "a zero request with the LTL";
    for (auto &c : calls)
        EXPECT_EQ(c.req.ltl, 60u);

    // A VSN byte of 0 unbinds, the interface's over the profile's.
    calls.clear();
    // Three cases follow: interface 0 over profile 1 unbinds, interface 1 over profile 0 binds
    // path 7, and profile 0 without an interface unbinds.
    i.c.vals.vsn_enabled = 0;
    EXPECT_EQ(qk_dp_apply_vsn(e, &p, &i), 0);
    p.c.vals.vsn_enabled = 0;
    i.c.vals.vsn_enabled = 1;
    EXPECT_EQ(qk_dp_apply_vsn(e, &p, &i), 0);
    EXPECT_EQ(qk_dp_apply_vsn(e, &p, nullptr), 0);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, 8u);
    EXPECT_EQ(calls[1].op, 7u);
    EXPECT_EQ(calls[1].req.svcpath_index, 7);
    EXPECT_EQ(calls[2].op, 8u);
    EXPECT_EQ(memcmp(&calls[2].req, &unbind, sizeof unbind), 0);
    // Binding is switched on again, so the forced status 2 below is returned from a bind request.
    p.c.vals.vsn_enabled = 1;

    vns_sdp_double().result = 2;
    EXPECT_EQ(qk_dp_apply_vsn(e, &p, nullptr), 2) << "the service data path's status";
}

TEST_F(Segment, TwoUplinksCarryingTheSameVlanAreReportedOnce)
{
    qk_port_entry_t *a = uplink(18, "vmnic0", 5), *b = uplink(19, "vmnic1", 5);
    ASSERT_TRUE(a && b);
    cfg p(true, 5);
    p.allow({10, 20});
    // Lines logged while the ports were being set up are dropped, so the count covers the two
    // apply calls alone.
    bt::clear_syslogs();
    ASSERT_EQ(qk_dp_set_cbl_states(a, &p, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    EXPECT_TRUE(misconfigs().empty()) << "the other uplink carries nothing yet";
    cfg q(true, 5);
    // The lists {10, 20} and {10, 30} share just VLAN 10, and that is the one the message has to
    // name. The uplink being applied, vmnic1, comes first in the text, followed by the one already
    // carrying the VLAN.
    q.allow({10, 30});
    ASSERT_EQ(qk_dp_set_cbl_states(b, &q, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    ASSERT_EQ(misconfigs().size(), 1u);
    EXPECT_EQ(misconfigs()[0],
              "VLAN_MISCONFIG|vmnic1 and vmnic0 are carrying vlans[10].Configure a port-channel on a port-profile "
              "carrying multiple uplinks on the same HSW to avoid network loops.(Ignore if any of these ports are "
              "configured as local SPAN destination)\n");
}

TEST_F(Segment, AChannelAndAnUplinkOfOneProfileAreNotReported)
{
    qk_port_entry_t *a = uplink(18, "vmnic0", 5);
    ASSERT_NE(a, nullptr);
    qk_port_entry_t *po = uplink(1040, "Po1", 5);
    // Creating a channel port can fail in this environment, and the test is then skipped rather
    // than failed.
    if (!po)
        GTEST_SKIP() << "no channel port without its channel entry";
    cfg p(true, 5);
    p.allow({10});
    ASSERT_EQ(qk_dp_set_cbl_states(a, &p, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    // The log is cleared after the uplink's own apply, so the check looks at the channel's apply,
    // where VLAN 10 is already carried by vmnic0.
    bt::clear_syslogs();
    ASSERT_EQ(qk_dp_set_cbl_states(po, &p, nullptr, nullptr, QK_CBL_FORWARDING), 0);
    EXPECT_TRUE(misconfigs().empty());
}

}  // namespace

namespace {

// The L3-control capability of a profile on VMkernel and VM ports.
class L3Control : public ca::Apply {
protected:
    void TearDown() override
    {
        qk_ltl_l3_ctrl = 0;
        ca::Apply::TearDown();
    }
    // Gives a port a host device whose client name the double reports. The name is what differs
    // between the accepted ports (vmk0, vmk1) and the refused one (vm-web-1). The id array is
    // static because the entry keeps a pointer into it.
    static qk_port_entry_t *host_port(uint32_t ltl, const char *client)
    {
        qk_port_entry_t *e = port(ltl);
        static uint32_t ids[1048];
        ids[ltl] = 0x5000000 + ltl;
        trq_double().port_types[ids[ltl]] = 1;
        trq_double().port_names[ids[ltl]] = client;
        e->platform_device = &ids[ltl];
        return e;
    }
    // Marks the capability as present and sets its value. With on = 0 it is still present, so that
    // is an explicit "off" and not a missing attribute.
    static void l3(cfg &p, uint8_t on)
    {
        p.c.present[13] = 1;
        p.c.vals.capability[1] = on;
    }
};

TEST_F(L3Control, MovesBetweenVmkernelPortsAndIsDroppedWithTheCapability)
{
    qk_port_entry_t *a = host_port(60, "vmk0"), *b = host_port(61, "vmk1");
    cfg on, off;
    l3(on, 1);
    l3(off, 0);
    qk_dp_apply_l3control_capability(a, &on);
    EXPECT_EQ(qk_ltl_l3_ctrl, 60u);
    EXPECT_EQ(a->l3_control_if, 1u);
    qk_dp_apply_l3control_capability(b, &on);
    EXPECT_EQ(qk_ltl_l3_ctrl, 61u);
    EXPECT_EQ(b->l3_control_if, 1u);
    EXPECT_EQ(a->l3_control_if, 1u) << "the previous port's own mark is left as it was";
    // Port 60 still carries its own mark here, but the global names 61. Switching the capability
    // off is therefore decided by the global and not by the port's mark.
    qk_dp_apply_l3control_capability(a, &off);
    EXPECT_EQ(qk_ltl_l3_ctrl, 61u) << "not the L3-control port: nothing";
    qk_dp_apply_l3control_capability(b, &off);
    EXPECT_EQ(qk_ltl_l3_ctrl, 0u);
    EXPECT_EQ(b->l3_control_if, 0u);
}

TEST_F(L3Control, VmPortAndDeviceLessPortAreRefusedWithASyslog)
{
    qk_port_entry_t *vm = host_port(60, "vm-web-1"), *bare = port(62);
    bare->platform_device = nullptr;
    cfg on;
    l3(on, 1);
    const struct {
        qk_port_entry_t *port;
        std::string syslog;
    } cases[] = {
        {vm, "qkswitchdata|L3 Control can be applied only VMKernel port not for vethernet port[" +
                 std::to_string(0x5000000 + 60) + "] with ltl[60]"},
        {bare, "qkswitchdata|L3 Control can be applied only VMKernel port not for vethernet port with ltl[62]"},
    };
    for (const auto &c : cases) {
        bt::clear_syslogs();
        qk_dp_apply_l3control_capability(c.port, &on);
        EXPECT_EQ(qk_ltl_l3_ctrl, 0u);
        ASSERT_EQ(bt::syslogs().size(), 1u);
        EXPECT_EQ(bt::syslogs()[0], c.syslog);
    }
}

}  // namespace
