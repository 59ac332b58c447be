// Leaf mode on the port-table fixture: the card-wide leaf state, the VTEP
// table and its pinning, VXLAN encapsulation (fixed bytes and tshark) and
// decapsulation, the uplinks' pre-parse, the PreIngress and leaf Layer2
// stages and the discovery receive buffers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <hsw/qk_orvalis.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "capture/qk_hsw_filter.h"
#include "ctl_pcap.h"
#include "leaf/qk_leaf_epg.h"
#include "overlay/qk_overlay.h"
#include "leaf/qk_leaf.h"
#include "pipeline/l2_loop.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_vmk.h"
#include "hostport/qk_hostport.h"
#include "platform/qk_platform_pktlist.h"
#include "channel/qk_pc_table.h"
#include "dhcp/qk_dhcp.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "pt_fixture.h"
#include "pt_leaf_fixture.h"
#include "qk_datapath.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"

namespace {

using bytes = std::vector<uint8_t>;

// Writes the low 16 bits of v in network order: put16(f, 36, 8472) stores 0x21 at 36 and 0x18 at
// 37. The caller makes sure off + 1 is inside the frame.
void put16(bytes &f, size_t off, uint32_t v)
{
    f[off] = (uint8_t)(v >> 8);
    f[off + 1] = (uint8_t)v;
}

// An Ethernet frame of `len` bytes: IPv4 (protocol, ToS, flags word) or, with
// type other than 0x0800, that ethertype and zero payload.
bytes frame(uint32_t len, uint16_t type = 0x0800, uint8_t proto = 17, uint8_t tos = 0, uint16_t frag = 0)
{
    bytes f(len, 0);
    const uint8_t dst[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x02}, src[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, src, 6);
    put16(f, 12, type);
    // The IPv4 branch writes through byte 33, so len must be at least 34 here. The header checksum
    // at 24 and 25 stays zero.
    if (type == 0x0800) {
        f[14] = 0x45;
        f[15] = tos;
        put16(f, 16, len - 14);
        put16(f, 20, frag);
        f[22] = 64;
        f[23] = proto;
        const uint8_t ips[8] = {192, 168, 1, 1, 192, 168, 1, 2};
        memcpy(f.data() + 26, ips, 8);
        // Each byte from 34 on holds its own offset modulo 256, so a shifted or lost piece shows
        // up in a comparison. It also fills the transport header: the destination port reads
        // 0x2425, which is not the VXLAN port 8472.
        for (uint32_t i = 34; i < len; i++)
            f[i] = (uint8_t)i;
    }
    return f;
}

// Returns a packet the caller owns, or null when allocation fails. The default headroom of 64 has
// room for the 50-byte VXLAN outer header; a test passes 0 to take that room away.
qk_platform_pkt_t packet(const bytes &f, uint16_t headroom = 64)
{
    vmk_PktHandle *p = nullptr;
    if (vmk_PktAllocWithHeadroom((uint32_t)f.size(), headroom, &p) != VMK_OK)
        return nullptr;
    memcpy(qk_platform_packet_contents(p), f.data(), f.size());
    return p;
}

bytes contents(qk_platform_pkt_t p)
{
    const uint8_t *c = qk_platform_packet_contents(p);
    return bytes(c, c + qk_platform_packet_length(p));
}

// Owns a packet list and the frames in it. The destructor empties the list first and then releases
// the list itself; tests also call the emptying step alone and go on using the same list.
struct list_holder {
    qk_platform_pktlist_t list{};
    list_holder() { qk_platform_pktlist_init(&list, 0); }
    ~list_holder()
    {
        qk_platform_pktlist_free(list);
        vmk_PktListFree(list);
    }
    std::vector<bytes> frames()
    {
        std::vector<bytes> out;
        for (qk_platform_pkt_t p = qk_platform_pktlist_head(list); p; p = qk_platform_pktlist_next(list, p))
            out.push_back(contents(p));
        return out;
    }
};

// The context is zeroed before each test, and TearDown frees whatever packet is still attached to
// it. A test that frees the packet itself must therefore set platform_pkt to null, or it would be
// freed twice.
class Leaf : public pt::LeafTables {
  protected:
    std::unique_ptr<qk_packet_context> ctx = std::make_unique<qk_packet_context>();
    Leaf() : pt::LeafTables(true) {}
    void SetUp() override
    {
        pt::LeafTables::SetUp();
        qk_datapath_join_stage_calls();  // the stages' calls, as the scheduler step fills them
        memset(ctx.get(), 0, sizeof(qk_packet_context));
    }
    void TearDown() override
    {
        if (ctx->platform_pkt)
            qk_platform_free_packet(ctx->platform_pkt);
        pt::LeafTables::TearDown();
    }
    // The MAC is 00:50:56:aa:00 followed by the given byte. Tests mostly pass the LTL, so port 61
    // ends in 61 (0x3d), and they rebuild that address when they need a frame to or from the port.
    static qk_port_entry_t *port(uint32_t ltl, uint32_t type, uint8_t last_mac_byte)
    {
        create(ltl, type);
        qk_port_entry_t *e = entry(ltl);
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xaa, 0x00, last_mac_byte};
        memcpy(e->mac_addr, mac, 6);
        return e;
    }
    // An uplink in channel 1040 (index 0) with a sub-group.
    static void uplink(uint32_t ltl, uint32_t sgid)
    {
        // The first uplink of a test creates the channel and later ones find it present, so
        // uplinks made here become members of one channel and differ by sub-group.
        if (!qk_get_ltl_port_entry_valid(1040)) {
            create(1040, QK_PORT_TYPE_PC);
            uint32_t index = 0;
            ASSERT_EQ(qk_set_port_pc_entry_index(1040, &index), 0u);
        }
        qk_port_entry_t *e = port(ltl, QK_PORT_TYPE_PHYS, (uint8_t)ltl);
        // Membership is written directly into the port entry. The MTU of 1500 is the limit the
        // fragmentation test holds the outer IPv4 length to.
        e->pc_ltl = 1040;
        e->sub_grp_id = sgid;
        e->mtu = 1500;
    }
    // Passes the address by pointer and casts the signed result, so a refusal of -1 reads as
    // 0xFFFFFFFF. An address of 0 deletes the port's VTEP.
    static uint32_t add_vtep(uint32_t ltl, uint32_t ip)
    {
        return (uint32_t)qk_update_vovad_vtep(ltl, &ip);
    }
    static uint32_t set_uplink(uint32_t ltl, uint32_t state)
    {
        return qk_vovad_uplink_set(ltl, &state);
    }
    // Fills da and sa from the first 12 bytes of the frame, so a test has to patch the frame's
    // addresses before it attaches the packet.
    void attach(qk_platform_pkt_t p)
    {
        qk_packet_set_platform_pkt(ctx.get(), p);
        memcpy(ctx->da, qk_platform_packet_contents(p), 6);
        memcpy(ctx->sa, qk_platform_packet_contents(p) + 6, 6);
    }
    // An EPG of a virtual port.
    static qk_qwpa_epgnode_t *epg(uint32_t ltl, uint32_t type, uint32_t value, uint16_t vlan, uint8_t sw_mode)
    {
        static qk_qwpa_epgnode_t nodes[4];
        static uint32_t next;
        // Four static nodes are handed out in rotation, so a fifth call reuses the storage of the
        // first while a port may still point at it. Static storage keeps the port's pointer valid
        // after the test returns.
        qk_qwpa_epgnode_t *n = &nodes[next++ % 4];
        *n = qk_qwpa_epgnode_t{};
        n->encap_type = type;
        n->encap_value = value;
        n->seg_vlan = vlan;
        n->sw_mode = sw_mode;
        entry(ltl)->epg_node = n;
        return n;
    }
};

// ---- Card-wide leaf state ----

TEST_F(Leaf, ParametersUpdatePartlyOrWholeAndKeepTheStatus)
{
    qk_qwpa_params rec{};
    strcpy(rec.ctrl_addr, "10.1.1.1");
    strcpy(rec.ctrl_port, "8009");
    strcpy(rec.dvs_name, "dvs[dom1]");
    rec.infra_vlan = 4093;
    rec.mode = 2;
    ASSERT_EQ(qk_card_set_qwpa_config(1, &rec), 0u);
    // The status has a setter of its own. Neither the partial nor the whole update below changes
    // it, which is why 12 is still there at the end.
    ASSERT_EQ(qk_card_set_openflex_status(12), 0u);

    qk_qwpa_params part{};
    strcpy(part.ctrl_addr, "10.2.2.2");
    strcpy(part.dvs_name, "other[dom2]");
    // A first argument of 2 merges: empty texts and zero numbers in the record leave the stored
    // values, so port 8009 and mode 2 survive. With 1 the record replaces everything but the
    // status, zeros included.
    ASSERT_EQ(qk_card_set_qwpa_config(2, &part), 0u);
    qk_qwpa_params out{};
    ASSERT_EQ(qk_card_qwpa_params_access(0, &out), 0u);
    EXPECT_STREQ(out.ctrl_addr, "10.2.2.2");
    EXPECT_STREQ(out.ctrl_port, "8009") << "an empty text keeps the stored one";
    EXPECT_STREQ(out.dvs_name, "other[dom2]");
    EXPECT_EQ(out.mode, 2);

    qk_qwpa_params zero{};
    ASSERT_EQ(qk_card_set_qwpa_config(1, &zero), 0u);
    ASSERT_EQ(qk_card_qwpa_params_access(0, &out), 0u);
    EXPECT_EQ(out.ctrl_addr[0], 0);
    EXPECT_EQ(out.infra_vlan, 0u);
    EXPECT_EQ(out.mode, 0);
    EXPECT_EQ(out.status, 12u) << "the status is the agent's";

    // Texts that fill their fields are stored terminated.
    qk_qwpa_params full{};
    memset(full.ctrl_addr, 'a', sizeof(full.ctrl_addr));
    memset(full.dvs_name, 'b', sizeof(full.dvs_name));
    ASSERT_EQ(qk_card_set_qwpa_config(1, &full), 0u);
    ASSERT_EQ(qk_card_qwpa_params_access(0, &out), 0u);
    // The fields were filled to the last byte with no terminator. A length one below the field
    // size shows that the last character gave way to it.
    EXPECT_EQ(strlen(out.ctrl_addr), sizeof(out.ctrl_addr) - 1);
    EXPECT_EQ(strlen(out.dvs_name), sizeof(out.dvs_name) - 1);
    EXPECT_EQ(qk_card_qwpa_params_access(0, nullptr), 2u);

    // The leaf operations are the agent's from the leaf start on.
    for (uint32_t op : {1014u, 1022u, 1040u, 1061u, 1081u, 1086u, 1130u})
        EXPECT_NE(qk_dpa_op_table_lookup(op), nullptr) << op;
}

TEST_F(Leaf, FloodGroupMacLeafModeAndSdkVersion)
{
    // An IPv4 multicast MAC takes the low 23 bits of the group. The top bit of the second octet is
    // lost: 129 is 0x81 and becomes 0x01, so both groups give the same MAC.
    struct {
        uint8_t group[4];
        uint8_t mac[6];
    } cases[] = {
        {{239, 1, 2, 3}, {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}},
        {{239, 129, 2, 3}, {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}},
    };
    for (auto &c : cases) {
        // The group is copied as bytes, which keeps it in network order inside the word; the
        // setter derives the MAC in vovad_ns_gipo from it.
        uint32_t g;
        memcpy(&g, c.group, 4);
        ASSERT_EQ(qk_set_vovad_ns_gipo(g), 0u);
        EXPECT_EQ(memcmp(vovad_ns_gipo.mac, c.mac, 6), 0) << (int)c.group[1];
        uint32_t back = 0;
        ASSERT_EQ(qk_vovad_get_ns_gipo(0, &back), 0u);
        EXPECT_EQ(back, g);
    }

    // 9 is neither of the two answers, so the 0 expected next can only have been written by the
    // call.
    uint8_t leaf = 9;
    ASSERT_EQ(qk_hsw_is_leaf_mode(0, &leaf), 0u);
    EXPECT_EQ(leaf, 0);
    qk_card_set_cp_type(QK_CP_QWPA);
    ASSERT_EQ(qk_hsw_is_leaf_mode(0, &leaf), 0u);
    EXPECT_EQ(leaf, 1);
    EXPECT_EQ(qk_card_get_mode(), 2u);

    // 31 characters plus the terminator make 32 bytes, the longest text accepted; one more
    // character returns 2. Reading back follows the same count: a length of 31 is refused and 32
    // fits.
    std::string v31(31, 'v'), v32(32, 'w');
    uint32_t n = 64;
    EXPECT_EQ(qk_set_vovad_sdk_version(0, v31.data(), &n), 0u);
    EXPECT_EQ(qk_set_vovad_sdk_version(0, v32.data(), &n), 2u);
    char out[64] = {};
    uint32_t len = 31;
    EXPECT_EQ(qk_get_vovad_sdk_version(0, out, &len), 2u) << "no room for the terminator";
    len = 32;
    ASSERT_EQ(qk_get_vovad_sdk_version(0, out, &len), 0u);
    EXPECT_EQ(std::string(out), v31);
}

// ---- VTEP table and pinning ----

TEST_F(Leaf, TwoUplinksPinTwoOfThreeVtepsAndTheHashPicksAmongThem)
{
    uint32_t mode = QK_PC_MODE_MAC_PINNING;
    ASSERT_EQ(qk_qwpa_set_pc_mode(0, &mode), 0u);
    uplink(18, 0);
    uplink(19, 1);
    for (uint32_t ltl : {60u, 61u, 62u})
        port(ltl, QK_PORT_TYPE_VIRT, (uint8_t)ltl);
    ASSERT_EQ(add_vtep(60, 0x0100000a), 0u);
    ASSERT_EQ(add_vtep(61, 0x0200000a), 0u);
    ASSERT_EQ(add_vtep(62, 0x0300000a), 0u);
    // Pairs VTEPs with uplinks. Slots of qk_qwpa_vmk_macpin_info count from LTL 18, so uplink 18
    // is slot 0 and 19 is slot 1; they get ports 60 and 61, and the third VTEP stays idle.
    qk_vovad_repin_vmknics();

    EXPECT_EQ(qk_qwpa_vtep_mp.act_vteps, 3);
    EXPECT_EQ(qk_qwpa_vtep_mp.act_uplinks, 2);
    // Rows 1 and up of this table hold the host's VTEPs, row 0 the OpFlex one. Bit 0 of flags
    // marks a row as usable for encapsulation, and the hash chooses among those rows.
    EXPECT_EQ(qk_qwpa_vxlan_vtep_info[1].flags & 1, 1);
    EXPECT_EQ(qk_qwpa_vxlan_vtep_info[2].flags & 1, 1);
    EXPECT_EQ(qk_qwpa_vxlan_vtep_info[3].flags & 1, 0);
    EXPECT_EQ(qk_qwpa_vmk_macpin_info[0].vmk_ltl, 60u);
    EXPECT_EQ(qk_qwpa_vmk_macpin_info[1].vmk_ltl, 61u);
    EXPECT_EQ(entry(61)->pinned_sub_grp_id, 1u);
    EXPECT_EQ(qk_vovad_get_encap_vtep(10), 1u);  // ((5 + 1 + 10) mod 2) + 1
    EXPECT_EQ(qk_vovad_get_encap_vtep(5), 2u);   // ((2 + 0 + 5) mod 2) + 1
    EXPECT_EQ(qk_is_local_vtep(0x0300000a), 1u);
    EXPECT_EQ(qk_is_local_vtep(0x0400000a), 0u);

    uint8_t mp[8];
    // The counters come back as raw bytes: byte 0 is the 3 VTEPs, byte 1 the 2 uplinks and byte 3
    // the channel mode.
    ASSERT_EQ(qk_get_qwpa_macpin_global(0, mp), 0u);
    EXPECT_EQ(mp[0], 3);
    EXPECT_EQ(mp[1], 2);
    EXPECT_EQ(mp[3], QK_PC_MODE_MAC_PINNING);

    // The first uplink goes down: the VTEP count exceeds the uplinks, so its
    // VTEP moves behind the usable ones and one uplink is left.
    entry(18)->sub_grp_id = QK_SUB_GRP_NONE;
    // With one uplink left the hash is taken modulo 1, so hash 10 gives (16 mod 1) + 1 = row 1.
    // That row is usable because the VTEP that lost its uplink was moved behind the others.
    ASSERT_EQ(set_uplink(18, QK_MACPIN_DOWN), 0u);
    EXPECT_EQ(qk_qwpa_vtep_mp.act_uplinks, 1);
    EXPECT_EQ(qk_qwpa_vmk_macpin_info[0].state, QK_MACPIN_DOWN);
    EXPECT_EQ(qk_vovad_get_encap_vtep(10), 1u);
    // LTL 17 lies just below the first uplink slot. It and a null state are both answered with 1.
    EXPECT_EQ(set_uplink(17, QK_MACPIN_DOWN), 1u);
    EXPECT_EQ(qk_vovad_uplink_set(18, nullptr), 1u);
}

TEST_F(Leaf, NinthVtepIsRefusedAndDeletingTheOpflexVtepPromotesTheFirst)
{
    for (uint32_t i = 0; i < 9; i++)
        port(60 + i, QK_PORT_TYPE_VIRT, (uint8_t)i);
    // The ninth call also returns 0, so the return value does not tell a caller that the table was
    // full. The refusal shows in the count of 8 and in the ninth address not being local.
    for (uint32_t i = 0; i < 9; i++)
        EXPECT_EQ(add_vtep(60 + i, 0x0a000000u + i + 1), 0u);
    EXPECT_EQ(qk_qwpa_vtep_mp.act_vteps, 8) << "the ninth is refused";
    EXPECT_EQ(qk_is_local_vtep(0x0a000008u), 1u);
    EXPECT_EQ(qk_is_local_vtep(0x0a000009u), 0u);
    EXPECT_EQ(add_vtep(1048, 1), 0xFFFFFFFFu);
    EXPECT_EQ(qk_update_vovad_vtep(60, nullptr), -1);

    // Row 0 names the VTEP of LTL 60; deleting it copies the first remaining
    // VTEP into row 0.
    uint8_t req[10] = {};
    // The request is ten packed bytes: the address at 0, the LTL at 4 and a 16-bit infra VLAN at
    // 8, which stays 0 here. The fields are copied in, so their alignment does not matter.
    uint32_t ip = 0x0a000001u, ltl = 60;
    memcpy(req, &ip, 4);
    memcpy(req + 4, &ltl, 4);
    ASSERT_EQ(qk_qwpa_set_vxlan_vtep_config(0, req), 0u);
    EXPECT_EQ(qk_qwpa_vtep_mp.configured, 1);
    EXPECT_EQ(entry(60)->stage_mask & 1, 1u) << "proxy ARP on the VTEP port";
    // Address 0 deletes the VTEP of LTL 60 and takes the count from 8 to 7. Row 0 must not keep
    // naming a deleted port, so it now equals row 1.
    ASSERT_EQ(add_vtep(60, 0), 0u);
    EXPECT_EQ(qk_qwpa_vtep_mp.act_vteps, 7);
    EXPECT_EQ(qk_qwpa_vxlan_vtep_info[0].ltl, qk_qwpa_vxlan_vtep_info[1].ltl);
    EXPECT_NE(qk_qwpa_vxlan_vtep_info[0].ltl, 60u);

    qk_qwpa_vtep_info info{};
    ASSERT_EQ(qk_opflex_get_vtep_info(0, &info), 0u);
    EXPECT_EQ(info.ltl, qk_qwpa_vxlan_vtep_info[1].ltl);
    uint8_t table[180];
    uint32_t count = 180;
    ASSERT_EQ(qk_get_vteps_info(0, table, &count), 0u);
    EXPECT_EQ(memcmp(table, qk_qwpa_vxlan_vtep_info, 180), 0);
    EXPECT_EQ(qk_qwpa_set_vxlan_vtep_config(0, nullptr), 0xFFFFFFFFu);
    ltl = 1048;
    memcpy(req + 4, &ltl, 4);
    EXPECT_EQ(qk_qwpa_set_vxlan_vtep_config(0, req), 0xFFFFFFFFu);
}

TEST_F(Leaf, UnexpectedUplinkReportsRepinAndOtherModesPinNoOpflexVtep)
{
    uplink(18, 0);
    uplink(19, 1);
    port(60, QK_PORT_TYPE_VIRT, 60);
    port(61, QK_PORT_TYPE_VIRT, 61);
    uint8_t req[10] = {};
    uint32_t ip = 0x0a000001u, ltl = 61;
    memcpy(req, &ip, 4);
    memcpy(req + 4, &ltl, 4);
    // No channel mode was set, so it is 0. Configuring port 61 as the OpFlex VTEP also makes it a
    // host VTEP, which is why the re-pin gives it a channel below.
    ASSERT_EQ(qk_qwpa_set_vxlan_vtep_config(0, req), 0u);
    ASSERT_EQ(add_vtep(60, 0x0a000002u), 0u);
    qk_vovad_repin_vmknics();
    EXPECT_EQ(qk_qwpa_vtep_mp.act_uplinks, 2);
    EXPECT_EQ(entry(61)->pc_ltl_used, 1040u) << "a host VTEP is pinned in any mode";

    // Mode 0: re-pinning leaves the OpFlex VTEP's uplink unrecorded.
    EXPECT_EQ(qk_qwpa_vtep_mp.opflex_uplink, 0);
    // A pending report while the VTEPs do not outnumber the uplinks rebuilds
    // every slot from the port table instead.
    port(20, QK_PORT_TYPE_PHYS, 20);
    // Two VTEPs against two uplinks means no idle VTEP to hand out. LTL 20 is slot 2; made without
    // a channel, it ends down, and the pending count is back at 0 rather than 1.
    ASSERT_EQ(set_uplink(20, QK_MACPIN_PENDING), 0u);
    EXPECT_EQ(qk_qwpa_vtep_mp.pending_uplinks, 0);
    EXPECT_EQ(qk_qwpa_vmk_macpin_info[2].state, QK_MACPIN_DOWN);
    EXPECT_EQ(qk_qwpa_vmk_macpin_info[1].state, QK_MACPIN_ACTIVE);
    EXPECT_EQ(qk_qwpa_vtep_mp.act_uplinks, 2);

    // The cleanup empties both tables and the counters but keeps the mode.
    uint32_t mode = QK_PC_MODE_MAC_PINNING;
    // A nonzero mode is set first, since a mode of 0 could not show whether the cleanup kept it or
    // cleared it.
    ASSERT_EQ(qk_qwpa_set_pc_mode(0, &mode), 0u);
    ASSERT_EQ(qk_qwpa_vmknic_cleanup(0), 0u);
    EXPECT_EQ(qk_qwpa_vtep_mp.act_vteps, 0);
    EXPECT_EQ(qk_qwpa_vtep_mp.configured, 0);
    EXPECT_EQ(qk_qwpa_vtep_mp.pc_mode, QK_PC_MODE_MAC_PINNING);
    EXPECT_EQ(qk_qwpa_vxlan_vtep_info[0].ltl, 0u);
    // With no usable row there is nothing to hash over, and the answer is 0xFFFFFFFF. A caller has
    // to test for it before using the result as a row index.
    EXPECT_EQ(qk_vovad_get_encap_vtep(10), 0xFFFFFFFFu);
}

// An uplink reported pending takes the next idle VTEP, and its report as
// active makes that VTEP usable: the slot moves 1 -> 2 -> 3.
TEST_F(Leaf, APendingUplinkTakesTheNextVtepAndItsActiveReportMakesItUsable)
{
    uint32_t mode = QK_PC_MODE_MAC_PINNING;
    ASSERT_EQ(qk_qwpa_set_pc_mode(0, &mode), 0u);
    uplink(18, 0);
    uplink(19, 1);
    for (uint32_t ltl : {60u, 61u, 62u})
        port(ltl, QK_PORT_TYPE_VIRT, (uint8_t)ltl);
    for (uint32_t ltl : {60u, 61u, 62u})
        ASSERT_EQ(add_vtep(ltl, 0x0a000000u + ltl), 0u);
    qk_vovad_repin_vmknics();
    port(20, QK_PORT_TYPE_PHYS, 20);

    // Three VTEPs outnumber two active uplinks, so this report takes the direct path: slot 20 - 18
    // = 2 gets the idle VTEP of port 62. Encapsulation ignores it until the uplink is reported
    // active, so the hash still works modulo 2.
    ASSERT_EQ(set_uplink(20, QK_MACPIN_PENDING), 0u);
    EXPECT_EQ(qk_qwpa_vmk_macpin_info[2].state, QK_MACPIN_PENDING);
    EXPECT_EQ(qk_qwpa_vmk_macpin_info[2].vmk_ltl, 62u);
    EXPECT_EQ(qk_qwpa_vtep_mp.pending_uplinks, 1);
    EXPECT_EQ(qk_vovad_get_encap_vtep(10), 1u) << "still two usable";

    ASSERT_EQ(set_uplink(20, QK_MACPIN_ACTIVE), 0u);
    EXPECT_EQ(qk_qwpa_vmk_macpin_info[2].state, QK_MACPIN_ACTIVE);
    EXPECT_EQ(qk_qwpa_vtep_mp.act_uplinks, 3);
    EXPECT_EQ(qk_qwpa_vtep_mp.pending_uplinks, 0);
    EXPECT_EQ(qk_qwpa_vxlan_vtep_info[3].flags & 1, 1);
    EXPECT_EQ(qk_vovad_get_encap_vtep(10), 2u);  // ((5 + 1 + 10) mod 3) + 1
}

// The table's accessors: the policy-controller VTEP's infra VLAN, the next
// active slot, and the vmknic recorded for an uplink.
TEST_F(Leaf, TheVtepAccessorsReadTheInfraVlanTheActiveSlotsAndTheVmknicOfAnUplink)
{
    // Uplinks 18 and 20 occupy slots 0 and 2 and leave slot 1 empty. The search for the next
    // active slot includes its starting index: from 1 it finds 2, from 2 it finds 2 again, and
    // from 3 it finds none and returns -1.
    uplink(18, 0);
    uplink(20, 1);
    port(61, QK_PORT_TYPE_VIRT, 61);
    uint8_t req[10] = {};
    uint32_t ip = 0x0a000001u, ltl = 61;
    uint16_t infra = 4093;
    memcpy(req, &ip, 4);
    memcpy(req + 4, &ltl, 4);
    memcpy(req + 8, &infra, 2);
    ASSERT_EQ(qk_qwpa_set_vxlan_vtep_config(0, req), 0u);
    EXPECT_EQ(qk_get_vovad_vmknic_infra_vlan(), 4093);
    qk_vovad_repin_vmknics();
    EXPECT_EQ(qk_next_p2vmk_index(0), 0);
    EXPECT_EQ(qk_next_p2vmk_index(1), 2);
    EXPECT_EQ(qk_next_p2vmk_index(2), 2);
    EXPECT_EQ(qk_next_p2vmk_index(3), -1);
    EXPECT_EQ(qk_next_p2vmk_index(31), -1);

    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xaa, 0x00, 61}, other[6] = {0x00, 0x50, 0x56, 0xaa, 0x00, 62};
    // A frame from vmknic port 61 towards uplink 19 records 61 in slot 19 - 18 = 1. The second
    // call has a destination that is no uplink and must leave that record alone.
    ctx->src_ltl = 61;
    ctx->dest_ltl = 19;
    memcpy(ctx->sa, mac, 6);
    qk_vovad_set_vmk_mapping(ctx.get());
    ctx->dest_ltl = 62;  // not an uplink: nothing recorded
    memcpy(ctx->sa, other, 6);
    qk_vovad_set_vmk_mapping(ctx.get());
    EXPECT_EQ(qk_qwpa_vmk_macpin_info[1].vmk_ltl, 61u);
    // The reverse direction: the frame arrives on uplink 19, and its destination MAC is matched
    // with the vmknic recorded there. A match gives its LTL, another MAC gives 0, and a source
    // that is no uplink gives -1.
    ctx->src_ltl = 19;
    memcpy(ctx->da, mac, 6);
    EXPECT_EQ(qk_vovad_get_vmk_mapping(ctx.get()), 61);
    memcpy(ctx->da, other, 6);
    EXPECT_EQ(qk_vovad_get_vmk_mapping(ctx.get()), 0);
    ctx->src_ltl = 61;
    EXPECT_EQ(qk_vovad_get_vmk_mapping(ctx.get()), -1);
}

// ---- VXLAN encapsulation ----

class LeafVxlan : public Leaf {
  protected:
    // The list owns the test's frames and, being a member, is destroyed after TearDown has run;
    // the context just borrows it through pkt_list.
    list_holder l;
    void SetUp() override
    {
        Leaf::SetUp();
        uplink(18, 0);
        trunk(18);
        const uint8_t dmac[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}, smac[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc};
        // These fields become the outer header: leaf_mac and leaf_word are the destination MAC and
        // address, encap_src_mac and encap_src_ip the source.
        memcpy(ctx->leaf_mac, dmac, 6);
        memcpy(ctx->encap_src_mac, smac, 6);
        const uint8_t sip[4] = {10, 0, 0, 1}, dip[4] = {239, 1, 2, 3};
        memcpy(&ctx->encap_src_ip, sip, 4);
        memcpy(&ctx->leaf_word, dip, 4);
        // The top byte is the kind of encapsulation, 2 for VXLAN and 1 for VLAN or none; the low
        // 24 bits are the VNI, here 0xABCDEF.
        ctx->encap_id = (2u << 24) | 0xABCDEF;
        ctx->dest_ltl = 18;
        ctx->pkt_list = l.list;
    }
    void TearDown() override
    {
        // Frames belong to the list here. Clearing the pointer keeps the base TearDown from
        // freeing one that the list frees again in its destructor.
        ctx->platform_pkt = nullptr;
        Leaf::TearDown();
    }
    void add(const bytes &f, uint16_t headroom = 64)
    {
        qk_platform_pktlist_enqueue(l.list, packet(f, headroom), nullptr);
    }
};

TEST_F(LeafVxlan, OuterHeaderIsTheFixedFiftyBytes)
{
    bytes inner = frame(1400, 0x0800, 17, 0x10);
    add(inner);
    ASSERT_EQ(vxlan_delayed_encap(ctx.get()), 0u);
    auto out = l.frames();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 1450u);
    bytes h(out[0].begin(), out[0].begin() + 50);
    // The lengths follow from the 1400-byte inner frame: 1450 - 14 = 1436 (0x059c) for IPv4 and
    // 1436 - 20 = 1416 (0x0588) for UDP. The inner ToS 0x10 is carried to the outer header,
    // don't-fragment is set and the UDP checksum is 0.
    bytes want = ctl_hex("01005e010203 005056aabbcc 0800"
                         "4510 059c 0000 4000 4011 3a3c 0a000001 ef010203"
                         "0000 2118 0588 0000"
                         "08000000 abcdef00");
    // The source port is the flow's hash: 0xF000 | (h mod 4093).
    uint32_t sport = (uint32_t)h[34] << 8 | h[35];
    // h mod 4093 is at most 4092 (0xFFC), so the OR never carries and the ports run from 0xF000 to
    // 0xFFFC. The two bytes are zeroed afterwards to let the rest be compared with fixed text.
    EXPECT_EQ(sport & 0xF000, 0xF000u);
    EXPECT_LT(sport & 0x0FFF, 4093u);
    h[34] = h[35] = 0;
    EXPECT_EQ(ctl_to_hex(h), ctl_to_hex(want));
    EXPECT_EQ(bytes(out[0].begin() + 50, out[0].end()), inner);
    EXPECT_EQ(qk_l2lisp_alloc_udp_sport(ctx.get(), inner.data(), 1400), sport) << "the same flow, the same port";
}

// A large TCP frame is encapsulated whole and handed to the uplink's
// offload: the software one cuts it into tagged encapsulated segments, the
// hardware one tags it and leaves it whole for the host.
TEST_F(LeafVxlan, LargeTcpFramesGoToTheUplinksOffload)
{
    for (bool hw : {false, true}) {
        // The offload is a function pointer on the uplink's port entry, so one encapsulation call
        // covers both variants and this line alone selects between them.
        entry(18)->offload_fn = hw ? qk_vovad_vxlan_offload_hw : qk_vovad_vxlan_offload_sw;
        ctx->tag_needed = 1;
        ctx->cos = 3;
        ctx->vlan_word = 4093;
        bytes inner = frame(3000, 0x0800, 6);
        // Byte 46 is 34 + 12, the TCP data offset. The filler there would be 46 (0x2e), a header
        // of 2 words, which is too short for TCP.
        inner[46] = 0x50;  // TCP header of 20 bytes
        qk_platform_pkt_t p = packet(inner);
        ASSERT_NE(p, nullptr);
        qk_platform_packet_set_large_tcp(p, 1400);
        qk_platform_pktlist_enqueue(l.list, p, nullptr);
        ASSERT_EQ(vxlan_delayed_encap(ctx.get()), 0u) << hw;
        std::vector<bytes> out = l.frames();
        // The TCP payload is 3000 - 54 = 2946 bytes. At 1400 per segment the software offload
        // produces 1400, 1400 and 146, hence three frames.
        ASSERT_EQ(out.size(), hw ? 1u : 3u) << hw;
        for (const bytes &f : out) {
            EXPECT_EQ(bytes(f.begin(), f.begin() + 6), bytes(ctx->leaf_mac, ctx->leaf_mac + 6)) << hw;
            EXPECT_EQ((uint32_t)f[36] << 8 | f[37], 8472u) << hw;
        }
        // The tag travels beside the frame, not in its bytes, which is why the UDP port above is
        // still found at 36. The TCI is priority 3 in the top three bits over VLAN 4093.
        uint16_t tci = 0;
        ASSERT_EQ(qk_platform_get_hw_vlan_tag(qk_platform_pktlist_head(l.list), &tci), 0) << hw;
        EXPECT_EQ(tci, (3 << 13) | 4093) << hw;
        // Empties the list so that the second pass counts just its own frame.
        qk_platform_pktlist_free(l.list);
    }
}

TEST_F(LeafVxlan, TsharkShowsTheOuterHeaders)
{
    if (!ctl_have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    add(frame(1400, 0x0800, 17));
    ASSERT_EQ(vxlan_delayed_encap(ctx.get()), 0u);
    // The process id in the name keeps test runs that share a temporary directory from overwriting
    // each other's capture.
    std::string path =
        (std::filesystem::temp_directory_path() / ("leaf-vxlan-" + std::to_string(getpid()) + ".pcap")).string();
    ASSERT_TRUE(ctl_write_pcap(path, l.frames()));
    // Port 8472 has to be mapped to VXLAN by hand, as tshark expects 4789. The inner frame is IPv4
    // as well and repeats some fields, so the first occurrence is asked for. VNI 11259375 is
    // 0xABCDEF.
    std::string out = ctl_run("tshark -n -r '" + path +
                              "' -d udp.port==8472,vxlan -T fields -E separator='|' -E occurrence=f -e ip.len -e ip.flags.df "
                              "-e ip.ttl -e ip.checksum.status -e udp.dstport -e udp.length -e udp.checksum "
                              "-e vxlan.flags -e vxlan.vni -e ip.src -e ip.dst -o ip.check_checksum:TRUE 2>/dev/null");
    std::filesystem::remove(path);
    // The outer headers (first occurrences); checksum status 1 is "Good".
    EXPECT_EQ(out, "1436|1|64|1|8472|1416|0x0000|0x0800|11259375|10.0.0.1|239.1.2.3\n");
}

TEST_F(LeafVxlan, TooLargeIpv4FrameLeavesAsTwoFragmentsUnlessDontFragment)
{
    ctx->rx_type = QK_RX_IPV4;  // as the parse leaves an IPv4 frame
    // The outer IPv4 packet would be 1480 + 36 = 1516 bytes, 16 over the MTU. The inner packet is
    // split before encapsulation, so both results carry a full outer header of their own.
    add(frame(1480, 0x0800, 17));
    ASSERT_EQ(vxlan_delayed_encap(ctx.get()), 0u);
    auto out = l.frames();
    ASSERT_EQ(out.size(), 2u);
    for (auto &f : out) {
        uint32_t outer_len = (uint32_t)f[16] << 8 | f[17];
        EXPECT_EQ(outer_len, f.size() - 14);
        EXPECT_LE(outer_len, 1500u);
        EXPECT_EQ((uint32_t)f[38] << 8 | f[39], f.size() - 34) << "UDP length";
    }
    // Inner IP: 165 blocks (1320 bytes) of payload with more-fragments, 96
    // bytes below the MTU, then the rest at offset 165 (x 8).
    EXPECT_EQ((uint32_t)out[0][66] << 8 | out[0][67], 20u + 1320);
    // The inner Ethernet header starts at byte 50 and the inner IPv4 header at 64, which puts its
    // total length at 66 and its flags and offset at 70. 0x2000 is more-fragments with offset 0.
    EXPECT_EQ((uint32_t)out[0][70] << 8 | out[0][71], 0x2000u);
    EXPECT_EQ((uint32_t)out[1][66] << 8 | out[1][67], 20u + 1446 - 1320);
    EXPECT_EQ((uint32_t)out[1][70] << 8 | out[1][71], 165u);
    bytes orig = frame(1480);
    // Fragment payload begins at 50 + 34 = 84. The second one holds the last 1446 - 1320 = 126
    // bytes, compared with the original frame from the point where the first stopped.
    EXPECT_TRUE(std::equal(out[1].begin() + 84, out[1].end(), orig.begin() + 34 + 1320));

    // Don't-fragment drops the whole list, and so does a non-IPv4 frame that
    // does not fit.
    for (bytes f : {frame(1480, 0x0800, 17, 0, 0x4000), frame(1480, 0x88b5)}) {
        qk_platform_pktlist_free(l.list);
        // This small frame would fit by itself. Putting it ahead of the one that cannot be sent
        // shows that the drop takes the entire list and not just the offender.
        add(frame(100));
        add(f);
        EXPECT_EQ(vxlan_delayed_encap(ctx.get()), 1u);
        EXPECT_EQ(qk_platform_pktlist_size(l.list), 0u);
    }
}

TEST_F(LeafVxlan, FramesWithoutHeadroomAreCopiedAndTagged)
{
    ctx->tag_needed = 1;
    ctx->vlan_word = 4093;
    ctx->cos = 5;
    // With no headroom the 50 outer bytes cannot be put in front of the data in place. The new
    // length is 200 + 50 = 250; the VLAN tag is kept beside the frame and adds nothing to it.
    add(frame(200), 0);
    ASSERT_EQ(vxlan_delayed_encap(ctx.get()), 0u);
    ASSERT_EQ(qk_platform_pktlist_size(l.list), 1u);
    qk_platform_pkt_t p = qk_platform_pktlist_head(l.list);
    EXPECT_EQ(qk_platform_packet_length(p), 250u);
    uint16_t tci = 0;
    ASSERT_EQ(qk_platform_get_hw_vlan_tag(p, &tci), 0);
    EXPECT_EQ(tci, (5u << 13) | 4093u);
}

TEST_F(Leaf, DecapsulatingASharedFrameGivesAPrivateCopy)
{
    bytes inner = frame(100);
    bytes outer = ctl_hex("005056aa0012 005056aabbcc 0800 4500 0082 0000 4000 4011 0000 0a000002 0a000001"
                          "c000 2118 006e 0000 08000000 00138800");
    outer.insert(outer.end(), inner.begin(), inner.end());
    qk_platform_pkt_t orig = packet(outer);
    vmk_PktHandle *shared = nullptr;
    // A clone shares its data buffer with the original and is therefore not writable, so stripping
    // the header in place would alter what the original's owner sees.
    ASSERT_EQ(vmk_PktClone(orig, &shared), VMK_OK);
    ASSERT_FALSE(qk_platform_packet_is_writable(shared));
    // The decapsulation is called without any parsing before it, so the test supplies the offset
    // of the outer IPv4 header itself.
    ctx->l3_offset = 14;
    uint32_t vnid = 0, dip = 0;
    qk_platform_pkt_t p = qk_qwpa_vxlan_decap_one_pkt(ctx.get(), shared, &vnid, &dip);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, shared);
    EXPECT_EQ(vnid, 0x1388u);
    const uint8_t want_dip[4] = {10, 0, 0, 1};
    EXPECT_EQ(memcmp(&dip, want_dip, 4), 0);
    EXPECT_EQ(contents(p), inner);
    EXPECT_EQ(contents(orig), outer) << "the shared buffer is untouched";
    // Freed here are the private copy and the original; the clone was given to the decapsulation
    // and must not be freed again.
    qk_platform_free_packet(p);
    qk_platform_free_packet(orig);
}

// ---- Pre-parse ----

// With the pre-ingress capture on, the pre-parse hands each frame whose
// VLAN tag it removed to the capture filter, which logs it for its port.
TEST_F(Leaf, PreParseCapturesFramesForThePreIngressFilter)
{
    uplink(18, 0);
    qk_datapath_join_features();  // the capture program's calls
    qk_clear_all_filters();       // no capture program: every frame is taken
    constexpr uint32_t ring = 1u << 16;
    // The log area is counted in 64-bit words, which also aligns it: (65536 + 64) / 8 = 8200. It
    // must be handed over before qk_pktlog_init and stay alive until qk_pktlog_exit.
    std::vector<uint64_t> area((ring + 64) / 8);
    qk_pktlog_set_buffer_ptr(area.data(), ring);
    ASSERT_EQ(qk_pktlog_init(256, ring), 0u);
    // The capture filter matches either the member port 18 or its channel 1040. Another LTL, or
    // the switch being off, logs nothing.
    struct {
        uint32_t on, ltl;
        uint64_t logged;
    } cases[] = {{1, 18, 1}, {1, 1040, 1}, {1, 19, 0}, {0, 18, 0}};
    for (const auto &c : cases) {
        qk_fwd.print_preingress = c.on;
        qk_fwd.print_preingress_ltl = c.ltl;
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        ctx->src_ltl = 18;
        attach(packet(frame(100)));
        // The written count keeps growing from row to row, so the rows compare its difference
        // around the call.
        qk_pktlog_info_t before{}, after{};
        qk_pktlog_get_info(&before);
        qk_port_pre_parse_basic(ctx.get());
        qk_pktlog_get_info(&after);
        EXPECT_EQ(after.written - before.written, c.logged) << c.on << " " << c.ltl;
        // The packet is released and the pointer cleared now, because the memset at the top of the
        // next row would lose it.
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
    }
    qk_fwd.print_preingress = qk_fwd.print_preingress_ltl = 0;
    qk_pktlog_exit();
    qk_pktlog_set_buffer_ptr(nullptr, 0);
}

TEST_F(Leaf, PreParseTakesOnlyIhl5UdpTo8472AsVxlanAndMapsTheEpg)
{
    uplink(18, 0);
    qk_qwpa_vxlan_vtep_info[0].infra_vlan = 0;  // untagged infrastructure
    qk_qwpa_epgnode_t tmpl{};
    tmpl.seg_vlan = 300;
    tmpl.sw_mode = 2;
    tmpl.unk_ucast_action = 1;
    tmpl.arp_flood = 1;
    tmpl.encap_type = QK_EPG_ENCAP_VXLAN;
    tmpl.encap_value = 5000;
    port(60, QK_PORT_TYPE_VIRT, 60);
    // Gives port 60 the EPG, so a VXLAN frame with VNI 5000 that arrives on uplink 18 can be
    // mapped to segment VLAN 300.
    ASSERT_EQ(qk_set_port_qwpa_epp_config(entry(60), tmpl), 1u);

    // Builds 50 outer bytes and a 100-byte inner frame, then patches the version and header length
    // at 14, the UDP port at 36 and the VNI at 46 to 48. An ihl_byte of 0x46 claims options
    // without adding any bytes.
    auto vxlan = [](uint16_t dport, uint8_t ihl_byte, uint32_t vni) {
        bytes inner = frame(100);
        bytes f = ctl_hex("005056aa0012 005056aabbcc 0800 4500 0082 0000 4000 4011 0000 0a000002 0a000001"
                          "c000 2118 006e 0000 08000000 00000000");
        f[14] = ihl_byte;
        put16(f, 36, dport);
        f[46] = (uint8_t)(vni >> 16);
        f[47] = (uint8_t)(vni >> 8);
        f[48] = (uint8_t)vni;
        f.insert(f.end(), inner.begin(), inner.end());
        return f;
    };
    // Frames not taken as VXLAN pass untouched with kind 1 and VNI 0 in encap_id. An unknown VNI
    // is still decapsulated into kind 2 but gets no VLAN, whereas VNI 0 and the 55-byte frame are
    // rejected with 1.
    struct {
        const char *what;
        bytes f;
        int result;
        uint32_t encap_id;
        uint16_t vlan;
    } cases[] = {
        {"55 bytes", frame(55), 1, 0, 0},
        {"56 bytes", frame(56), 0, 1u << 24, 0},
        {"UDP 4789", vxlan(4789, 0x45, 5000), 0, 1u << 24, 0},
        {"IPv4 options", vxlan(8472, 0x46, 5000), 0, 1u << 24, 0},
        {"VXLAN of the EPG", vxlan(8472, 0x45, 5000), 0, (2u << 24) | 5000, 300},
        {"VXLAN without EPG", vxlan(8472, 0x45, 6000), 0, (2u << 24) | 6000, 0},
        {"VNID 0", vxlan(8472, 0x45, 0), 1, 0, 0},
    };
    for (auto &c : cases) {
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        ctx->src_ltl = 18;
        qk_packet_set_platform_pkt(ctx.get(), packet(c.f));
        EXPECT_EQ(qk_port_pre_parse_basic(ctx.get()), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(ctx->encap_id, c.encap_id) << c.what;
            EXPECT_EQ(ctx->vlan, c.vlan) << c.what;
            EXPECT_EQ(ctx->leaf_marks[0], 1) << c.what;
        }
        // Just the row with an EPG has a VLAN. Its length is that of the inner frame, and
        // leaf_marks[3] carries the EPG's sw_mode of 2.
        if (c.vlan) {
            EXPECT_EQ(ctx->len, 100u) << "decapsulated";
            EXPECT_EQ(ctx->leaf_marks[3], 2);
            EXPECT_EQ(ctx->leaf_marks[1], 1);
        }
        if (ctx->platform_pkt)
            qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
    }
    EXPECT_NE(qk_sched_stats_get(QK_SS_DROP_REASON) & 0x42, 0u);
}

// ---- PreIngress and the discovery buffers ----

TEST_F(Leaf, LldpFramesAreSavedPerUplinkAndReadBack)
{
    uplink(18, 0);
    port(60, QK_PORT_TYPE_VIRT, 60);
    qk_setup_lldp_rx(18);
    qk_setup_lldp_rx(60);
    const uint8_t lldp_mac[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e};
    // At most 128 bytes of a frame are kept: 200 is cut to 128, and 64 leaves the other half zero.
    // A frame from virtual port 60 is consumed as well but never reaches the uplink's buffer.
    struct {
        uint32_t src, len;
        uint32_t saved;
    } cases[] = {{18, 200, 128}, {18, 64, 64}, {60, 100, 0}};
    for (auto &c : cases) {
        // Without this the 64-byte row would find the tail of the 200-byte frame from the row
        // before it.
        qk_clear_lldp(18);
        bytes f = frame(c.len, 0x88cc);
        memcpy(f.data(), lldp_mac, 6);
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        ctx->src_ltl = c.src;
        attach(packet(f));
        EXPECT_EQ(qk_port_pre_ingress_stage(ctx.get()), QK_STAGE_DROP) << "consumed";
        uint8_t buf[200];
        // n goes in as the room in buf and comes out as the bytes copied: 200 becomes 128, and
        // further down 10 stays 10. The 0xee fill makes sure that expected zeros were really
        // written.
        uint32_t n = sizeof(buf);
        memset(buf, 0xee, sizeof(buf));
        ASSERT_EQ(qk_get_lldp(18, buf, &n), 0u);
        EXPECT_EQ(n, 128u);
        bytes want(128, 0);
        std::copy(f.begin(), f.begin() + c.saved, want.begin());
        EXPECT_EQ(bytes(buf, buf + 128), want) << "len " << c.len << " src " << c.src;
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
    }
    uint8_t buf[16];
    uint32_t n = 10;
    ASSERT_EQ(qk_get_lldp(18, buf, &n), 0u);
    EXPECT_EQ(n, 10u);
    for (uint32_t ltl : {17u, 50u}) {
        n = 10;
        EXPECT_EQ(qk_get_lldp(ltl, buf, &n), 2u);
        EXPECT_EQ(qk_clear_lldp(ltl), 2u);
        EXPECT_EQ(qk_get_knp(ltl, buf, &n), 2u);
        EXPECT_EQ(qk_clear_knp(ltl), 2u);
    }
    EXPECT_EQ(qk_clear_knp(19), 2u) << "no buffer set up";
}

TEST_F(Leaf, KnpBufferKeepsItsFirstSetUpAndReadsAtMost1500Bytes)
{
    uplink(18, 0);
    qk_setup_knp_rx(18);
    uint8_t *first = knp_last_pkt[0];
    // The marker shows that a second set-up neither replaces the buffer nor clears it. Index 0
    // belongs to LTL 18, the first uplink.
    first[0] = 0x42;
    qk_setup_knp_rx(18);
    EXPECT_EQ(knp_last_pkt[0], first);
    std::vector<uint8_t> buf(2000);
    uint32_t n = 2000;
    ASSERT_EQ(qk_get_knp(18, buf.data(), &n), 0u);
    EXPECT_EQ(n, 1500u);
    EXPECT_EQ(buf[0], 0x42);

    // A KNP frame from a channel member goes into the member's buffer.
    qk_clear_knp(18);
    bytes f = frame(300, 0x0111);
    memcpy(f.data(), KNP_GROUP_MAC, 6);
    // By this point in the path the source is the channel, so the buffer has to be chosen by
    // orig_src_ltl, the member that received the frame: 18 gives index 0.
    ctx->src_ltl = 1040;
    ctx->orig_src_ltl = 18;
    attach(packet(f));
    qk_process_knp_packet(ctx.get());
    EXPECT_EQ(memcmp(knp_last_pkt[0], f.data(), 300), 0);
}

TEST_F(Leaf, LacpPdusAreConsumedByTheStage)
{
    uplink(18, 0);
    bytes f = frame(124, 0x8809);
    const uint8_t lacp[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};
    memcpy(f.data(), lacp, 6);
    ctx->src_ltl = 18;
    attach(packet(f));
    EXPECT_EQ(qk_port_pre_ingress_stage(ctx.get()), QK_STAGE_DROP);
    EXPECT_NE(qk_sched_stats_get(QK_SS_DROP_REASON) & 0x1, 0u);

    // Under the pre-ingress capture of its port, the member's channel by now
    // (and no capture VLAN), the PDU is logged before it is consumed.
    constexpr uint32_t ring = 1u << 16;
    std::vector<uint64_t> area((ring + 64) / 8);
    qk_pktlog_set_buffer_ptr(area.data(), ring);
    ASSERT_EQ(qk_pktlog_init(256, ring), 0u);
    // The capture LTL has to be the channel 1040, and a capture VLAN of 5 does not match the
    // untagged PDU. The stage's verdict is the same in every row, so capturing does not change
    // what happens to the PDU.
    struct {
        uint32_t on, ltl, vlan;
        uint64_t logged;
    } cases[] = {{1, 1040, 0, 1}, {1, 19, 0, 0}, {1, 1040, 5, 0}, {0, 1040, 0, 0}};
    for (const auto &c : cases) {
        qk_fwd.print_preingress = c.on;
        qk_fwd.print_preingress_ltl = c.ltl;
        qk_fwd.print_preingress_vlan = c.vlan;
        // Frees the packet of the previous row, or on the first pass the one attached above,
        // before the memset wipes the pointer. The last row's packet is left to TearDown.
        qk_platform_free_packet(ctx->platform_pkt);
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        ctx->src_ltl = 18;
        attach(packet(f));
        qk_pktlog_info_t before{}, after{};
        qk_pktlog_get_info(&before);
        EXPECT_EQ(qk_port_pre_ingress_stage(ctx.get()), QK_STAGE_DROP);
        qk_pktlog_get_info(&after);
        EXPECT_EQ(after.written - before.written, c.logged) << c.on << " " << c.ltl << " " << c.vlan;
    }
    qk_fwd.print_preingress = qk_fwd.print_preingress_ltl = qk_fwd.print_preingress_vlan = 0;
    qk_pktlog_exit();
    qk_pktlog_set_buffer_ptr(nullptr, 0);
}

// A broadcast received on a channel whose two sub-groups have members passes
// on the designated one; on the other only an ARP of a VLAN EPG that does not
// flood ARP itself passes, everything else is a duplicate counted on the member.
TEST_F(Leaf, BroadcastsOnTheNonDesignatedSubGroupAreDuplicatesExceptVlanArp)
{
    uplink(18, 0);
    uplink(19, 1);
    // Both members point at channel table row 0, whose two sub-groups are marked as populated
    // below. Sub-group 0 is the designated one, so 18 is on it and 19 is not.
    entry(18)->pc_entry_index = entry(19)->pc_entry_index = 0;
    qk_portchannel_entry_t *pce = &qk_portchannel_table[0];
    pce->sg_pnics[0] = 1;
    pce->sg_pnics[1] = 1;
    pce->designated_sub_group = 0;
    struct {
        uint32_t member, encap_kind;
        uint16_t type;
        uint8_t arp_mode;
        bool duplicate;
    } cases[] = {
        {18, 2, 0x0800, 0, false},  // designated sub-group
        {19, 1, 0x0806, 0, false},  // ARP on a VLAN encapsulation
        {19, 2, 0x0806, 0, true},   // ARP on VXLAN
        {19, 1, 0x0806, 1, true},   // the EPG floods ARP itself
        {19, 1, 0x0800, 0, true},   // not ARP
    };
    for (auto &c : cases) {
        bytes f = frame(100, c.type);
        memset(f.data(), 0xff, 6);
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        ctx->src_ltl = c.member;
        // The encapsulation kind goes into the top byte, 1 for VLAN and 2 for VXLAN, over an
        // arbitrary id of 5. The stage reads it from here, as no pre-parse has run.
        ctx->encap_id = (c.encap_kind << 24) | 5;
        ctx->leaf_marks[2] = c.arp_mode;
        memset(ctx->outer_da, 0xff, 6);
        attach(packet(f));
        uint64_t blk = qk_sched_stats_get(QK_SS_DQK_BCAST_BLK), fwd = qk_sched_stats_get(QK_SS_DQK_BCAST_FWD);
        uint64_t drops = entry(c.member)->stats.rx_drops;
        qk_port_pre_ingress_stage(ctx.get());
        EXPECT_EQ(qk_sched_stats_get(QK_SS_DQK_BCAST_BLK) - blk, c.duplicate ? 1u : 0u) << c.member << " " << c.type;
        EXPECT_EQ(qk_sched_stats_get(QK_SS_DQK_BCAST_FWD) - fwd, c.duplicate ? 0u : 1u) << c.member << " " << c.type;
        // The stage replaces the source with the channel and keeps the member in orig_src_ltl, in
        // the forwarded and the dropped rows alike. That is how the drop can still be charged to
        // the member.
        EXPECT_EQ(ctx->orig_src_ltl, c.member);
        EXPECT_EQ(ctx->src_ltl, 1040u);
        if (c.duplicate) {
            EXPECT_EQ(entry(c.member)->stats.rx_drops - drops, 1u);
        }
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
    }
    // The channel table outlives the loop's contexts, so the member marks are taken out again.
    pce->sg_pnics[0] = pce->sg_pnics[1] = 0;
}

TEST_F(Leaf, FloodedVxlanCopiesAreTakenFromTheOpflexUplinkOnly)
{
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, ucast[6] = {0x00, 0x50, 0x56, 0, 0, 9};
    qk_qwpa_vtep_mp.opflex_uplink = 19;
    ctx->encap_id = (2u << 24) | 5000;
    // A broadcast outer destination is accepted on 19, the OpFlex uplink, and is a duplicate on
    // 18. A unicast outer destination was sent to this host alone and is accepted on 18 too. The
    // check goes by orig_src_ltl.
    struct {
        const uint8_t *outer_da;
        uint32_t member;
        uint32_t duplicate;
    } cases[] = {{bcast, 19, 0}, {bcast, 18, 1}, {ucast, 18, 0}};
    for (auto &c : cases) {
        memcpy(ctx->outer_da, c.outer_da, 6);
        ctx->orig_src_ltl = c.member;
        EXPECT_EQ(qk_check_apc_duplicate_encap_packet(ctx.get()), c.duplicate) << c.member;
    }
}

// ---- Leaf Layer2 ----

TEST_F(Leaf, Layer2SendsEverythingToTheDefaultUplinkInNsMode)
{
    port(60, QK_PORT_TYPE_VIRT, 60);
    trunk(60);
    uplink(18, 0);
    epg(60, QK_EPG_ENCAP_VXLAN, 5000, 300, 2);
    // The lookup goes from VLAN 300 through qk_vlan_hwbd_table to domain 77, which must be marked
    // valid. VLAN 301 has no such entry and serves as the failing case further down.
    qk_bd_table[77].valid = 1;
    qk_vlan_hwbd_table[300] = 77;
    qk_pvlan_table[300].primary = 300;
    qk_opflex_default_uplink_ltl = 18;

    // A unicast from the port's own MAC is not learned.
    bytes f = frame(100);
    memcpy(f.data() + 6, entry(60)->mac_addr, 6);
    ctx->src_ltl = 60;
    ctx->vlan = 300;
    attach(packet(f));
    ASSERT_EQ(qk_layer2_qwpa_lookup(ctx.get()), QK_STAGE_CONTINUE);
    EXPECT_EQ(ctx->dest_ltl, 18u);
    EXPECT_EQ(ctx->bd, 77u);
    EXPECT_EQ(ctx->encap_id, (2u << 24) | 5000);
    EXPECT_NE(ctx->feature_flags & QK_LEAF_ENCAP_FLAG, 0u);

    // In this mode there is no local delivery to fall back on, so a missing default uplink means a
    // drop with its own reason bit.
    qk_opflex_default_uplink_ltl = 0;
    EXPECT_EQ(qk_layer2_qwpa_lookup(ctx.get()), QK_STAGE_DROP);
    EXPECT_NE(qk_sched_stats_get(QK_SS_DROP_REASON) & 0x200000, 0u);

    // VLAN 0, 4095 and a VLAN without a valid domain: no bridge domain.
    for (uint16_t vlan : {0, 4095, 301}) {
        ctx->vlan = vlan;
        // Preset to a nonzero domain, so that the 0 expected after the call shows the lookup
        // cleared it and left no stale domain behind.
        ctx->bd = 9;
        EXPECT_EQ(qk_layer2_qwpa_lookup(ctx.get()), QK_STAGE_DROP) << vlan;
        EXPECT_EQ(ctx->bd, 0u) << vlan;
    }
    // An access port that does not forward drops everything.
    entry(60)->mode = QK_PORT_MODE_ACCESS;
    entry(60)->cbl_state = 0;
    ctx->vlan = 300;
    EXPECT_EQ(qk_layer2_qwpa_lookup(ctx.get()), QK_STAGE_DROP);

    // A VLAN EPG gives its VLAN and no encapsulation flag.
    entry(60)->mode = QK_PORT_MODE_TRUNK;
    epg(60, QK_EPG_ENCAP_VLAN, 200, 300, 2);
    // Earlier lookups on this context set the encapsulation flag. It is cleared so that its
    // absence says something about the VLAN EPG; the EPG's value 200 then arrives in vlan_word.
    ctx->feature_flags = 0;
    qk_opflex_default_uplink_ltl = 18;
    ASSERT_EQ(qk_layer2_qwpa_lookup(ctx.get()), QK_STAGE_CONTINUE);
    EXPECT_EQ(ctx->feature_flags & QK_LEAF_ENCAP_FLAG, 0u);
    EXPECT_EQ(ctx->vlan_word, 200u);
    qk_opflex_default_uplink_ltl = 0;
    entry(60)->epg_node = nullptr;
    qk_vlan_hwbd_table[300] = 0;
    qk_pvlan_table[300].primary = 0;
}

// Local switching: a broadcast floods the domain; an unknown unicast goes to
// the default uplink unless the EPG floods unknown unicast (then it floods
// and is counted), and a unicast leaves towards the FTEP and the proxy-ARP
// gateway MAC.
TEST_F(Leaf, Layer2LocalSwitchingFloodsOrSendsUnknownUnicastToTheUplink)
{
    port(60, QK_PORT_TYPE_VIRT, 60);
    trunk(60);
    uplink(18, 0);
    // The last argument, sw_mode 1, selects local switching, where the test above used 2. The node
    // is kept because the rows change its unknown-unicast action in place.
    qk_qwpa_epgnode_t *n = epg(60, QK_EPG_ENCAP_VXLAN, 5000, 300, 1);
    qk_bd_table[77].valid = 1;
    qk_vlan_hwbd_table[300] = 77;
    qk_pvlan_table[300].primary = 300;
    qk_opflex_default_uplink_ltl = 18;
    qk_qwpa_params cfg{};
    strcpy(cfg.ctrl_addr, "10.0.0.30");
    cfg.ftep_ip = 0x0a00000a;
    ASSERT_EQ(qk_card_set_qwpa_config(1, &cfg), 0u);

    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // A domain floods through the LTL 1048 plus its number, here 1048 + 77 = 1125. The flood
    // counter rises just for the unknown unicast, not for the broadcast that goes to the same LTL.
    struct row {
        bool broadcast;
        uint8_t uu_flood;
        uint32_t dest;
        uint64_t ucast_floods;
    } rows[] = {{true, 0, 1048 + 77, 0}, {false, 0, 18, 0}, {false, 1, 1048 + 77, 1}};
    for (const row &r : rows) {
        n->unk_ucast_action = r.uu_flood;
        bytes f = frame(100);
        if (r.broadcast)
            memcpy(f.data(), bcast, 6);
        if (ctx->platform_pkt)
            qk_platform_free_packet(ctx->platform_pkt);
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        ctx->src_ltl = 60;
        ctx->vlan = 300;
        attach(packet(f));
        uint64_t before = qk_sched_stats_get(QK_SS_UCAST_FLOOD);
        ASSERT_EQ(qk_layer2_qwpa_lookup(ctx.get()), QK_STAGE_CONTINUE) << r.broadcast << r.uu_flood;
        EXPECT_EQ(ctx->dest_ltl, r.dest) << r.broadcast << r.uu_flood;
        EXPECT_EQ(qk_sched_stats_get(QK_SS_UCAST_FLOOD) - before, r.ucast_floods) << r.broadcast << r.uu_flood;
        // The tunnel destination is checked for both unicast rows, the flooded one included: the
        // address is the configured FTEP, and the MAC is the proxy-ARP gateway's.
        if (!r.broadcast) {
            EXPECT_EQ(ctx->leaf_word, 0x0a00000au);
            EXPECT_EQ(memcmp(ctx->leaf_mac, qk_get_parp_mac(), 6), 0);
        }
    }
    // The default uplink, the EPG pointer, the VLAN mapping and the card parameters were written
    // by the test itself and are reset by hand; argument 1 with a zero record clears the
    // parameters.
    qk_opflex_default_uplink_ltl = 0;
    entry(60)->epg_node = nullptr;
    qk_vlan_hwbd_table[300] = 0;
    qk_pvlan_table[300].primary = 0;
    cfg = qk_qwpa_params{};
    qk_card_set_qwpa_config(1, &cfg);
}

}  // namespace
