// The leaf-mode IP query through the loaded data path of the in-process test
// host, with real frames: an uplink and two VM ports on in-process backends,
// stage 39 on their stage masks as leaf mode sets them. A VM's ARP reply
// fills both ports' fields; the querier then sends a VM the 60-byte
// broadcast request for its own address, once from its last peer in a
// normal pass, and in four forced passes as the gateway after a MAC move.
// The IP database's keep-alive probes are read on a VM's port here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "dhcp/qk_ipdb.h"
#include "dvs/dvs.h"
#include "hostport/qk_hostport_info.h"
#include "netdev/netdev_mem.h"
#include "overlay/qk_overlay.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable_ops.h"
#include "test_host.h"
#include "vmk/vmk_module.h"

using namespace std::chrono_literals;

namespace {

const uint8_t MAC_A[6] = {0x02, 0, 0, 0x19, 0, 1}, MAC_B[6] = {0x02, 0, 0, 0x19, 0, 2};
const uint8_t UP_MAC[6] = {0x00, 0x1b, 0x21, 0x19, 0, 0x18};
constexpr uint32_t IP_A = 0x0a130001, IP_B = 0x0a130002, GW = 0x0a1300fe;
constexpr uint32_t VLAN = 140, UPLINK = 18, VM_A = 50, VM_B = 51;

uint32_t op(uint16_t opcode, uint32_t key, void *buf)
{
    const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
    return row && row->fn_buf ? row->fn_buf(key, buf) : 99;
}

void access(uint32_t ltl)
{
    uint32_t mode = 0, vlan = VLAN;
    op(32, ltl, &mode);
    op(43, ltl, &vlan);
    uint8_t cbl[6] = {(uint8_t)VLAN, (uint8_t)(VLAN >> 8), 1, 0, 0, 0};
    op(74, ltl, cbl);
}

std::vector<uint8_t> arp(uint16_t opcode, const uint8_t *dst, const uint8_t *sha, uint32_t spa, const uint8_t *tha,
                         uint32_t tpa)
{
    std::vector<uint8_t> f(60, 0);
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, sha, 6);
    f[12] = 0x08, f[13] = 0x06, f[15] = 1, f[16] = 0x08, f[18] = 6, f[19] = 4, f[21] = (uint8_t)opcode;
    memcpy(f.data() + 22, sha, 6);
    for (int i = 0; i < 4; i++)
        f[28 + i] = (uint8_t)(spa >> (24 - 8 * i)), f[38 + i] = (uint8_t)(tpa >> (24 - 8 * i));
    memcpy(f.data() + 32, tha, 6);
    return f;
}

uint32_t uplink_ltl()
{
    return UPLINK;
}

class IpQuery : public ::testing::Test {
protected:
    static hsw_test_host host;
    static vmk_SwitchPortID up, a, b;
    hsw_module_scope *scope = nullptr;
    uint32_t (*saved_pnic)(void) = nullptr;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", "dvsq", 1024, "ipquery"), VMK_OK);
        dvs_port_config c;
        c.name = "vmnic0";
        c.uplink = true;
        memcpy(c.mac, UP_MAC, 6);
        ASSERT_EQ(dvs_port_add("dvsq", &c, &up), VMK_OK);
        c = dvs_port_config{};
        c.name = "vma";
        memcpy(c.mac, MAC_A, 6);
        ASSERT_EQ(dvs_port_add("dvsq", &c, &a), VMK_OK);
        c.name = "vmb";
        memcpy(c.mac, MAC_B, 6);
        ASSERT_EQ(dvs_port_add("dvsq", &c, &b), VMK_OK);
        hsw_module_scope s(host.qssnet_id());
        uint8_t bd[180] = {};
        bd[4] = (uint8_t)VLAN;
        bd[6] = 1;
        bd[36] = (uint8_t)VLAN;
        op(4, 0, bd);
        for (uint32_t ltl : {UPLINK, VM_A, VM_B}) {
            access(ltl);
            qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
            ASSERT_NE(e, nullptr) << ltl;
            qk_port_st(e->stage_mask, qk_port_ld(e->stage_mask) | (1ull << 39));
        }
    }
    static void TearDownTestSuite()
    {
        for (vmk_SwitchPortID p : {a, b, up})
            if (p)
                dvs_port_remove(p);
        dvs_switch_destroy("dvsq");
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        saved_pnic = qk_porttable_ops.opflex_pnic;
        qk_porttable_ops.opflex_pnic = uplink_ltl;
        drain();
    }
    void TearDown() override
    {
        qk_port_ip_query_set_count(0);
        qk_porttable_ops.opflex_pnic = saved_pnic;
        delete scope;
    }
    static void drain()
    {
        hsw_mem_frame f;
        for (vmk_SwitchPortID p : {up, a, b})
            while (hsw_netdev_mem_pop(p, &f)) {
            }
    }
    static void inject(vmk_SwitchPortID p, const std::vector<uint8_t> &frame)
    {
        hsw_mem_frame f;
        f.data = frame;
        ASSERT_EQ(hsw_netdev_mem_inject(p, &f, 1), VMK_OK);
    }
    // The ARP requests for the VM's own address that reach VM A within the
    // time (frames that the query sent; others ignored).
    static std::vector<std::vector<uint8_t>> queries_at_a(size_t want, std::chrono::milliseconds within)
    {
        std::vector<std::vector<uint8_t>> got;
        auto end = std::chrono::steady_clock::now() + within;
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            hsw_mem_frame f;
            if (!hsw_netdev_mem_pop(a, &f)) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (f.data.size() >= 42 && f.data[12] == 0x08 && f.data[13] == 0x06 && f.data[21] == 1 &&
                memcmp(f.data.data() + 38, "\x0a\x13\x00\x01", 4) == 0)
                got.push_back(f.data);
        }
        return got;
    }
    // The keep-alive probes (ARP requests with sender 0.0.0.0 for VM A's
    // address) that reach VM A: wait for want of them, then a little more
    // for any extra one.
    static std::vector<std::vector<uint8_t>> probes_at_a(size_t want, std::chrono::milliseconds within)
    {
        std::vector<std::vector<uint8_t>> got;
        auto end = std::chrono::steady_clock::now() + within;
        auto settle = std::chrono::steady_clock::time_point::max();
        while (std::chrono::steady_clock::now() < std::min(end, settle)) {
            hsw_mem_frame f;
            if (!hsw_netdev_mem_pop(a, &f)) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (f.data.size() >= 42 && f.data[12] == 0x08 && f.data[13] == 0x06 && f.data[21] == 1 &&
                memcmp(f.data.data() + 28, "\0\0\0\0", 4) == 0 && memcmp(f.data.data() + 38, "\x0a\x13\x00\x01", 4) == 0)
                got.push_back(f.data);
            if (got.size() >= want && settle == std::chrono::steady_clock::time_point::max())
                settle = std::chrono::steady_clock::now() + (want == 0 ? 400ms : 200ms);
        }
        return got;
    }
    // B answers A's request: both ports take their peer from the reply.
    static void reply_b_to_a()
    {
        inject(a, arp(1, (const uint8_t *)"\xff\xff\xff\xff\xff\xff", MAC_A, IP_A, (const uint8_t *)"\0\0\0\0\0\0", IP_B));
        inject(b, arp(2, MAC_A, MAC_B, IP_B, MAC_A, IP_A));
        drain();
    }
};
hsw_test_host IpQuery::host;
vmk_SwitchPortID IpQuery::up, IpQuery::a, IpQuery::b;

TEST_F(IpQuery, a_reply_fills_both_ports_and_a_normal_pass_asks_the_vm_once_as_its_peer)
{
    qk_port_entry_t *pa = qk_get_ltl_port_entry(VM_A), *pb = qk_get_ltl_port_entry(VM_B);
    pa->tip = pa->sip = pb->tip = pb->sip = 0;
    pa->pgw_ip = pb->pgw_ip = 0;
    reply_b_to_a();
    EXPECT_EQ(pa->pgw_ip, 0u) << "a peer that is not the gateway";
    EXPECT_EQ(pb->pgw_ip, 0u);
    EXPECT_EQ(pa->tip, IP_A);
    EXPECT_EQ(pa->sip, IP_B);
    EXPECT_EQ(memcmp(pa->smac, MAC_B, 6), 0);
    EXPECT_EQ(pb->tip, IP_B);
    EXPECT_EQ(pb->sip, IP_A);
    EXPECT_EQ(memcmp(pb->smac, MAC_A, 6), 0);

    // Unresolved endpoint group: queried once, about 100 ms after the add.
    pa->useg_state = 1;
    pa->useg_flags = 0;
    qk_port_ip_query_add(VM_A);
    std::vector<std::vector<uint8_t>> q = queries_at_a(2, 1500ms);
    ASSERT_EQ(q.size(), 1u);
    std::vector<uint8_t> want = arp(1, (const uint8_t *)"\xff\xff\xff\xff\xff\xff", MAC_B, IP_B,
                                    (const uint8_t *)"\0\0\0\0\0\0", IP_A);
    EXPECT_EQ(q[0], want);
    // A left the list with its pass: another port's add does not ask A.
    qk_port_ip_query_add(VM_B);
    EXPECT_TRUE(queries_at_a(1, 400ms).empty()) << "A stayed in the list";
    // A port neither in access mode nor forwarding its native VLAN is skipped.
    const uint8_t mode = pa->mode, cbl = pa->cbl_state;
    pa->mode = 2;
    pa->cbl_state = 0;
    qk_port_ip_query_add(VM_A);
    EXPECT_TRUE(queries_at_a(1, 400ms).empty()) << "a trunk port that does not forward";
    pa->mode = mode;
    pa->cbl_state = cbl;
    // Resolved: the next add sends nothing.
    pa->useg_flags = 0x08;
    qk_port_ip_query_add(VM_A);
    EXPECT_TRUE(queries_at_a(1, 400ms).empty());
    // A reply from the proxy-ARP gateway's MAC gives A its gateway address.
    std::vector<uint8_t> gw = arp(2, MAC_A, qk_get_parp_mac(), GW, MAC_A, IP_A);
    memcpy(gw.data() + 6, MAC_B, 6);  // sent by B's VM
    inject(b, gw);
    drain();
    EXPECT_EQ(pa->pgw_ip, GW);
    EXPECT_EQ(pa->sip, GW);
}

TEST_F(IpQuery, after_a_mac_move_four_forced_passes_ask_as_the_gateway_and_none_without_its_address)
{
    reply_b_to_a();
    qk_port_entry_t *pa = qk_get_ltl_port_entry(VM_A);
    pa->pgw_ip = GW;
    qk_port_ip_query_set_count(4);
    qk_port_ip_query_add(VM_A);
    std::vector<std::vector<uint8_t>> q = queries_at_a(4, 4000ms);
    ASSERT_EQ(q.size(), 4u);
    EXPECT_TRUE(queries_at_a(1, 1200ms).empty()) << "the port left the list in the fourth pass";
    std::vector<uint8_t> want = arp(1, (const uint8_t *)"\xff\xff\xff\xff\xff\xff", qk_get_parp_mac(), GW,
                                    (const uint8_t *)"\0\0\0\0\0\0", IP_A);
    for (const auto &f : q)
        EXPECT_EQ(f, want);
    EXPECT_EQ(qk_ip_query_count, 0);
    // No gateway peer seen: a forced pass skips the port.
    pa->pgw_ip = 0;
    qk_port_ip_query_set_count(1);
    qk_port_ip_query_add(VM_A);
    EXPECT_TRUE(queries_at_a(1, 500ms).empty());
    EXPECT_EQ(qk_ip_query_count, 0);
}

// The IP database's keep-alive pass probes an address its VM does not
// refresh: no probe at the first pass, one unicast request from the card's
// MAC (sender 0.0.0.0, asking for the address) at each of passes 2-4, the
// address gone at the fifth. The probes enter through the ARP control
// device and reach the VM's port.
// In a segment's bridge domain the probe is injected into the domain.
TEST_F(IpQuery, the_keep_alive_pass_probes_the_vm_at_passes_two_to_four_from_the_cards_mac)
{
    ASSERT_NE(qssnet_get_l2arp_ltl(), 0u) << "the switch's ARP control device sends the probes";
    const uint32_t bd = qk_vlan_to_hwbd(VLAN);
    ASSERT_NE(bd, 0u);
    qk_ipdb_entry r;
    memset(&r, 0, sizeof r);
    r.ip = IP_A;
    r.ltl = VM_A;
    r.bd = bd;
    memcpy(r.mac, MAC_A, 6);
    qk_ipdb_learn_ip(&r);
    // The entry's keep-alive count, -1 when it is gone.
    auto ka = [&] {
        qk_ipdb_read_lock_table_entry(IP_A);
        const qk_ipdb_entry *e = qk_ipdb_find_nolock(IP_A, bd);
        const int k = e ? e->ka : -1;
        qk_ipdb_read_unlock_table_entry(IP_A);
        return k;
    };
    qk_ipdb_write_lock_table_entry(IP_A);
    qk_ipdb_entry *e = qk_ipdb_find_nolock(IP_A, bd);
    ASSERT_NE(e, nullptr);
    e->ka = 0;
    qk_ipdb_write_unlock_table_entry(IP_A);
    drain();
    uint8_t card[6];
    ASSERT_EQ(qk_get_card_mac_address(2, card), 0u);
    std::vector<uint8_t> want = arp(1, MAC_A, card, 0, MAC_A, IP_A);
    for (int pass = 1; pass <= 5; pass++) {
        EXPECT_EQ(qk_ipdb_timer_notify(0), 0u);
        EXPECT_EQ(ka(), pass <= 4 ? pass : -1) << "pass " << pass;
        std::vector<std::vector<uint8_t>> got = probes_at_a(pass >= 2 && pass <= 4 ? 1 : 0, 1500ms);
        ASSERT_EQ(got.size(), pass >= 2 && pass <= 4 ? 1u : 0u) << "pass " << pass;
        if (!got.empty()) {
            got[0].resize(42);
            want.resize(42);
            EXPECT_EQ(memcmp(got[0].data(), want.data(), 32), 0) << "pass " << pass;
            EXPECT_EQ(memcmp(got[0].data() + 38, want.data() + 38, 4), 0) << "pass " << pass;
        }
    }
    // In a segment's bridge domain the probe goes as a request injected
    // into the domain (the domain's VLAN is not used).
    qk_ipdb_learn_ip(&r);
    qk_ipdb_write_lock_table_entry(IP_A);
    e = qk_ipdb_find_nolock(IP_A, bd);
    ASSERT_NE(e, nullptr);
    e->ka = 1;
    qk_ipdb_write_unlock_table_entry(IP_A);
    qk_bd *bdp = qk_bd_ptr(bd);
    const uint32_t type = bdp->bd_type;
    const uint16_t vlan = bdp->vlan;
    bdp->bd_type = QK_BD_TYPE_SEGMENT;
    bdp->vlan = 0;
    drain();
    EXPECT_EQ(qk_ipdb_timer_notify(0), 0u);
    std::vector<std::vector<uint8_t>> got = probes_at_a(1, 1500ms);
    bdp->bd_type = type;
    bdp->vlan = vlan;
    ASSERT_EQ(got.size(), 1u) << "the segment's probe";
    got[0].resize(42);
    want.resize(42);
    EXPECT_EQ(memcmp(got[0].data(), want.data(), 32), 0);
    r.reason = QK_IPDB_REASON_DEFAULT;
    qk_ipdb_unlearn_ip(&r);
}

// An ARP request in a VXLAN encapsulation of a segment, queued as input of a
// port: built only with a VTEP interface, refused by a port that takes no
// input; its bytes read back from the builder the queueing uses.
TEST_F(IpQuery, a_vxlan_wrapped_arp_request_needs_a_vtep_interface_and_a_port_that_takes_input)
{
    reply_b_to_a();
    constexpr uint32_t VTEP_IP = 0x0a1300f0, SEG = 5001;
    qk_vovad_l2lisp_set_mcast_xface(0, 0);
    EXPECT_EQ(qk_ipdb_vxlan_encap_arp_request(VM_A, IP_A, IP_B, SEG, MAC_A, nullptr), 0);
    qk_vovad_l2lisp_set_mcast_xface(VTEP_IP, VM_B);
    uint8_t card[6];
    ASSERT_EQ(qk_get_card_fixed_mac_address(1, card), 0u);
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, zero[6] = {};
    for (const uint8_t *dmac : {(const uint8_t *)nullptr, MAC_B}) {
        EXPECT_EQ(qk_ipdb_vxlan_encap_arp_request(VM_A, IP_A, IP_B, SEG, MAC_A, dmac), 1);
        // The frame: outer headers from the card's fixed MAC 1 to the VTEP
        // interface's port on its VLAN, the request at byte 50.
        uint8_t f[114];
        uint32_t vlan = 0;
        ASSERT_EQ(qk_ipdb_build_vxlan_arp_request(f, IP_A, IP_B, SEG, MAC_A, dmac, &vlan), 92u);
        EXPECT_EQ(vlan, VLAN);
        EXPECT_EQ(memcmp(f, MAC_B, 6), 0);
        EXPECT_EQ(memcmp(f + 6, card, 6), 0);
        EXPECT_EQ(f[12] << 8 | f[13], 0x0800);
        EXPECT_EQ(f[16] << 8 | f[17], 78) << "IP total length";
        EXPECT_EQ(f[23], 17);
        EXPECT_EQ(memcmp(f + 30, "\x0a\x13\x00\xf0", 4), 0) << "to the VTEP";
        EXPECT_EQ(f[38] << 8 | f[39], 58) << "UDP length";
        EXPECT_EQ(std::vector<uint8_t>(f + 42, f + 50), (std::vector<uint8_t>{0x08, 0, 0, 0, 0, 0x13, 0x89, 0}));
        std::vector<uint8_t> inner = arp(1, dmac ? dmac : bcast, MAC_A, IP_A, zero, IP_B);
        inner.resize(42);
        EXPECT_EQ(std::vector<uint8_t>(f + 50, f + 92), inner) << (dmac ? "unicast" : "broadcast");
    }
    EXPECT_EQ(qk_ipdb_vxlan_encap_arp_request(1000, IP_A, IP_B, SEG, MAC_A, nullptr), -1);
    qk_vovad_l2lisp_set_mcast_xface(0, 0);
    drain();
}

}  // namespace
