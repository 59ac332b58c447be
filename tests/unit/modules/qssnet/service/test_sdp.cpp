// The service data path in the loaded data path of the in-process test host:
// the control operations and counters, service nodes (refused input, the
// hash, activation by bound ports, the node timer on the virtual clock,
// sticky ARP's news), service paths and the port-profile map, port bindings
// and the L3 service interface table and its operations.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_arp.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "platform/qk_platform_assert.h"
#include "service/qk_sdp.h"
#include "service/qk_vns_flow.h"
#include "test_host.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_time.h"

namespace {

constexpr uint32_t VLAN = 100;
constexpr uint32_t VM1 = 60, VM2 = 61;
constexpr uint32_t NODE_IP = 0x0a006405;  // 10.0.100.5
const uint8_t NODE_MAC[6] = {0x02, 0, 0, 0x21, 0, 0x05};
const uint8_t LTL6_MAC[6] = {0x02, 0, 0, 0x21, 0, 0x06};

class Sdp : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    uint32_t bd = 0;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        hsw_clock_set_virtual(0);
    }
    static void TearDownTestSuite()
    {
        hsw_clock_set_real();
        host.stop();
    }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        if (qk_vlan_to_hwbd(VLAN) == 0) {
            qk_bd_info info{};
            info.vlan = VLAN;
            info.vdc = 1;
            info.swbd = VLAN;
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
        bd = qk_vlan_to_hwbd(VLAN);
        ASSERT_NE(bd, 0u);
        qk_arp_del_table(bd);
        ASSERT_EQ(qk_arp_bd_in_init(bd), 0u);
        for (uint32_t ltl : {VM1, VM2, QK_VNS_SDP_INTERNAL_LTL}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            }
            uint32_t mode = 0, vlan = VLAN, len = 6;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            ASSERT_EQ(qk_set_port_mac_addr(ltl, LTL6_MAC, &len), 0u);
        }
    }
    void TearDown() override
    {
        // Every node and path goes, every port unbinds.
        for (uint32_t ltl : {VM1, VM2})
            unbind(ltl);
        for (uint32_t n = 1; n < QK_VNS_SDP_MAX_VSN; n++) {
            qk_vns_sdp_vsn_rec r{};
            r.index = (uint16_t)n;
            call(702, 0, &r);
        }
        for (uint32_t p = 1; p < QK_VNS_SDP_MAX_SVCPATH; p++)
            memset(&qk_vns_sdp_svcpath_table[p], 0, sizeof(qk_vns_sdp_svcpath));
        qk_arp_del_table(bd);
        qk_arp_bd_in_init(bd);
        delete scope;
    }

    static uint32_t call(uint32_t op, uint32_t key, void *buf = nullptr, uint32_t count = 0)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_NE(o, nullptr) << op;
        if (!o)
            return 0xdead;
        if (o->fn_key)
            return o->fn_key(key);
        if (o->fn_count)
            return o->fn_count(key, buf, &count);
        return o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    static void advance_ms(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms / 250; i++)
            hsw_clock_advance(250000);
    }
    uint32_t add_node(uint16_t index, uint32_t ip, uint16_t node_bd, uint8_t type = 3, uint8_t l3 = 0)
    {
        qk_vns_sdp_vsn_rec r{};
        r.index = index;
        r.valid = 1;
        r.l3_mode = l3;
        r.ip = htonl(ip);
        r.mtu = 1500;
        r.type = type;
        r.bd = node_bd;
        return call(702, 0, &r);
    }
    static uint32_t add_path(uint16_t index, std::initializer_list<uint16_t> nodes, uint8_t cluster = 0)
    {
        vns_agent_dpa_sdp_svcpath_cfg_req_t r{};
        r.index = index;
        r.valid = 1;
        r.update_ver = 3;
        r.path_word = 0x11223344;
        r.no_of_svc = (uint8_t)nodes.size();
        uint32_t i = 0;
        for (uint16_t n : nodes) {
            r.svc[i].node = n;
            r.svc[i].is_cluster = cluster;
            r.svc[i].prof_type = 10 + i;
            r.svc[i].prof_id = 100 + i;
            i++;
        }
        return call(703, 0, &r);
    }
    static uint32_t bind(uint32_t ltl, uint16_t path)
    {
        qk_vns_sdp_ppcfg_req_t r{};
        r.svcpath_index = path;
        r.ltl = ltl;
        return call(456, QK_VNS_SDP_PORT_BIND, &r);
    }
    static uint32_t unbind(uint32_t ltl, uint16_t pp = 0)
    {
        qk_vns_sdp_ppcfg_req_t r{};
        r.svcpath_index = pp;
        r.ltl = ltl;
        return call(456, QK_VNS_SDP_PORT_UNBIND, &r);
    }
    static qk_vns_sdp_vsn_info info(uint32_t node)
    {
        qk_vns_sdp_vsn_info r;
        memset(&r, 0xee, sizeof r);
        EXPECT_EQ(call(459, node, &r), 0u);
        return r;
    }
    static qk_vns_sdp_vsn &vsn(uint32_t n) { return qk_vns_sdp_vsn_table->vsn[n]; }
};
hsw_test_host Sdp::host;

TEST_F(Sdp, ControlOperationsAndCounters)
{
    uint8_t b[8] = {};
    for (uint32_t op : {6u, 7u, 8u, 10u, 11u, 15u})
        EXPECT_EQ(call(454, op, b), 2u) << op;
    EXPECT_EQ(call(454, 9, nullptr), 2u);
    EXPECT_EQ(call(454, 9, b), 0u);
    uint64_t stats[QK_VNS_SDP_STATS];
    memset(stats, 0xff, sizeof stats);
    ASSERT_EQ(call(457, 0, stats), 0u);
    for (uint64_t s : stats)
        EXPECT_EQ(s, 0u);

    // Operations 4 and 5 hold and release a domain; kind 15 of 575 lists it.
    uint32_t hbd = 77;
    memcpy(b, &hbd, 4);
    EXPECT_EQ(call(454, 4, b), 0u);
    EXPECT_EQ(qk_vns_sdp_vsnbd(77), 1u);
    static uint16_t refs[QK_VNS_SDP_MAX_BD];
    EXPECT_EQ(call(575, 14, refs, sizeof refs), 2u);
    EXPECT_EQ(call(575, 15, refs, sizeof refs - 1), 2u);
    ASSERT_EQ(call(575, 15, refs, sizeof refs), 0u);
    EXPECT_EQ(refs[77], 1u);
    EXPECT_EQ(call(454, 5, b), 0u);
    EXPECT_EQ(qk_vns_sdp_vsnbd(77), 0u);
    uint16_t sbd = 42;
    memcpy(b, &sbd, 2);
    EXPECT_EQ(call(454, 3, b), 0u);
    EXPECT_EQ(qk_vns_sdp_control.service_bd, 42u);

    // A node's 48 counters: 384 bytes and no fewer; index 0 reads zeros.
    uint64_t node_stats[48];
    EXPECT_EQ(call(564, 0, node_stats, 383), 2u);
    EXPECT_EQ(call(564, 256, node_stats, 384), 2u);
    EXPECT_EQ(call(564, 0, node_stats, 384), 0u);

    // The internal service port's MAC while the data path runs.
    EXPECT_EQ(mac_addr_is_skein_internal_mac(LTL6_MAC), 1u);
    EXPECT_EQ(mac_addr_is_skein_internal_mac(NODE_MAC), 0u);
}

TEST_F(Sdp, NodeRequestsAreCheckedAndARefusedAddChangesNothing)
{
    EXPECT_EQ(add_node(0, NODE_IP, (uint16_t)bd), 2u);
    EXPECT_EQ(add_node(256, NODE_IP, (uint16_t)bd), 2u);
    EXPECT_EQ(add_node(5, NODE_IP, 9300), 2u);
    EXPECT_EQ(info(5).configured, 0u) << "nothing stored by a refused domain";
    EXPECT_EQ(add_node(5, NODE_IP, 9299), 0u);
    EXPECT_EQ(qk_vns_sdp_vsnbd(9299), 1u);
    // Out of type or domain, a change of domain, address and MTU is not
    // applied either.
    EXPECT_EQ(add_node(5, NODE_IP + 1, (uint16_t)bd, 7), 2u);
    EXPECT_EQ(add_node(5, NODE_IP + 1, 9300), 2u);
    qk_vns_sdp_vsn_info i = info(5);
    EXPECT_EQ(i.bd, 9299u);
    EXPECT_EQ(i.type, 3u);
    EXPECT_EQ(ntohl(i.ip), NODE_IP);
    EXPECT_EQ(qk_vns_sdp_vsnbd(9299), 1u);
    EXPECT_EQ(qk_vns_sdp_vsnbd(bd), 0u);
    EXPECT_EQ(qk_vns_sdp_vsn_hash_lookup(NODE_IP, 9299), 5u);
    EXPECT_EQ(qk_vns_sdp_vsn_hash_lookup(NODE_IP + 1, bd), 0u);
    EXPECT_EQ(i.mtu, 1500u);
    EXPECT_EQ(i.ltl_count, 0u);
    EXPECT_EQ(i.active, 0u) << "no bound port";
    EXPECT_EQ(qk_vns_sdp_active_count(), 0u);
    EXPECT_EQ(aid_timer_count(qk_vns_sdp_timer), 0u);
    EXPECT_EQ(memcmp(i.reserved30, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 18), 0) << "the reply is zeroed first";

    // Moved to the VLAN's domain, node 5 leaves 9299; a second node at the
    // same address and domain is refused then.
    EXPECT_EQ(qk_vns_sdp_vsn_hash_lookup(NODE_IP, bd), 0u);
    EXPECT_EQ(add_node(5, NODE_IP, (uint16_t)bd), 0u);
    EXPECT_EQ(qk_vns_sdp_vsnbd(9299), 0u);
    EXPECT_EQ(qk_vns_sdp_vsn_hash_lookup(NODE_IP, 9299), 0u);
    EXPECT_EQ(add_node(6, NODE_IP, (uint16_t)bd), 1u);
    EXPECT_EQ(qk_vns_sdp_vsn_hash_lookup(NODE_IP, bd), 5u);

    qk_vns_sdp_vsn_rec del{};
    del.index = 5;
    EXPECT_EQ(call(702, 0, &del), 0u);
    EXPECT_EQ(call(702, 0, &del), 1u) << "deleted already";
    EXPECT_EQ(qk_vns_sdp_vsn_hash_lookup(NODE_IP, bd), 0u);
    EXPECT_EQ(qk_vns_sdp_vsnbd(bd), 1u) << "node 6 still holds the domain";
    EXPECT_EQ(call(459, 256, &i), 2u);
}

TEST_F(Sdp, BindingsActivateNodesAndTheTimerRetriesArp)
{
    ASSERT_EQ(add_node(5, NODE_IP, (uint16_t)bd), 0u);
    ASSERT_EQ(add_path(7, {5}), 0u);
    ASSERT_EQ(bind(VM1, 7), 0u);
    qk_port_entry_t *p = qk_get_ltl_port_entry_valid(VM1);
    EXPECT_TRUE(p->stage_mask & (1ull << 7));
    EXPECT_TRUE(p->flags & (1ull << 28));
    EXPECT_EQ(p->parse_flags & 7u, 7u);
    EXPECT_EQ(p->vns_pp_word, 7u);
    qk_vns_sdp_vsn_info i = info(5);
    EXPECT_EQ(i.active, 1u);
    EXPECT_EQ(i.ltl_count, 1u);
    EXPECT_EQ(i.version, 2u) << "type 3's default";
    EXPECT_EQ(i.version_bitmap, 4u);
    EXPECT_EQ(qk_vns_sdp_active_count(), 1u);
    EXPECT_EQ(aid_timer_count(qk_vns_sdp_timer), 1u);
    EXPECT_FALSE(vsn(5).mac_flags & QK_VSN_MAC_RESOLVED) << "ARP asked, no answer yet";

    // A second port keeps the node active until the last one leaves.
    ASSERT_EQ(bind(VM2, 7), 0u);
    EXPECT_EQ(unbind(VM2), 0u);
    EXPECT_EQ(info(5).active, 1u);
    // Every 24 ticks (6 s) the timer fires, retries ARP and is armed again.
    vsn(5).flags |= QK_VSN_ALIVE;
    advance_ms(6000);
    EXPECT_EQ(vsn(5).arp_retries, 1u);
    EXPECT_FALSE(vsn(5).flags & QK_VSN_ALIVE);
    EXPECT_EQ(aid_timer_count(qk_vns_sdp_timer), 1u);
    advance_ms(6000);
    EXPECT_EQ(vsn(5).arp_retries, 2u);

    // The answer (notification 26 for the node's owner pointer) resolves it;
    // the entry's deletion (25) forgets the MAC.
    qk_arp_entry_notify n{};
    n.bd = bd;
    n.ip = NODE_IP;
    memcpy(n.mac, NODE_MAC, 6);
    n.app = 2;
    n.app_ctxt = reinterpret_cast<uint64_t>(&vsn(5));
    qk_dp_send_notify(QK_NOTIFY_ARP_RESOLVED, &n, sizeof n);
    EXPECT_EQ(info(5).mac[0], 0u) << "another application's news";
    n.app = QK_VNS_SDP_ARP_APP;
    n.app_ctxt = reinterpret_cast<uint64_t>(&vsn(6));
    qk_dp_send_notify(QK_NOTIFY_ARP_RESOLVED, &n, sizeof n);
    EXPECT_EQ(info(5).mac[0], 0u) << "another owner";
    n.app_ctxt = reinterpret_cast<uint64_t>(&vsn(5));
    qk_dp_send_notify(QK_NOTIFY_ARP_RESOLVED, &n, sizeof n);
    EXPECT_EQ(memcmp(info(5).mac, NODE_MAC, 6), 0);
    EXPECT_TRUE(vsn(5).mac_flags & QK_VSN_MAC_RESOLVED);
    uint8_t mac[6];
    EXPECT_EQ(qk_vns_sdp_get_resolved_vsnmac(5, mac), 0u);
    EXPECT_EQ(vns_lookup_vsn(NODE_MAC), 5u);
    qk_dp_send_notify(QK_NOTIFY_ARP_DELETED, &n, sizeof n);
    EXPECT_EQ(info(5).mac[0], 0u);

    // The last port's unbind leaves the node inactive, without a timer.
    EXPECT_EQ(unbind(VM1), 0u);
    EXPECT_FALSE(p->stage_mask & (1ull << 7));
    EXPECT_FALSE(p->flags & (1ull << 28));
    EXPECT_EQ(p->vns_pp_word, 0u);
    i = info(5);
    EXPECT_EQ(i.active, 0u);
    EXPECT_EQ(i.ltl_count, 0u);
    EXPECT_EQ(qk_vns_sdp_active_count(), 0u);
    EXPECT_EQ(aid_timer_count(qk_vns_sdp_timer), 0u);

    // A port moved from path 7 to path 8 {node 6} leaves node 5.
    ASSERT_EQ(add_node(6, NODE_IP + 1, (uint16_t)bd), 0u);
    ASSERT_EQ(add_path(8, {6}), 0u);
    ASSERT_EQ(bind(VM1, 7), 0u);
    ASSERT_EQ(bind(VM1, 8), 0u);
    EXPECT_EQ(info(5).ltl_count, 0u);
    EXPECT_EQ(info(5).active, 0u);
    EXPECT_EQ(info(6).active, 1u);
    EXPECT_EQ(unbind(VM1), 0u);
    EXPECT_EQ(info(6).active, 0u);
}

TEST_F(Sdp, AKnownAddressResolvesTheNodeAtActivation)
{
    qk_arp_entry_rec r{};
    r.ip = NODE_IP;
    memcpy(r.mac, NODE_MAC, 6);
    const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(420);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->fn_buf(VLAN, &r), 0u);
    ASSERT_EQ(add_node(5, NODE_IP, (uint16_t)bd), 0u);
    ASSERT_EQ(add_path(7, {5}), 0u);
    ASSERT_EQ(bind(VM1, 7), 0u);
    EXPECT_EQ(memcmp(info(5).mac, NODE_MAC, 6), 0);
    EXPECT_EQ(vsn(5).arp_retries, 0u);
    // Moving the node to another domain forgets the MAC and moves its hold.
    ASSERT_EQ(add_node(5, NODE_IP, 300), 0u);
    EXPECT_EQ(info(5).mac[0], 0u);
    EXPECT_EQ(qk_vns_sdp_vsnbd(bd), 0u);
    EXPECT_EQ(qk_vns_sdp_vsnbd(300), 1u);
}

TEST_F(Sdp, PathsClustersAndProfileMaps)
{
    // At most three services; every node index within the table.
    EXPECT_EQ(add_path(0, {5}), 2u);
    EXPECT_EQ(add_path(512, {5}), 2u);
    EXPECT_EQ(add_path(9, {1, 2, 3, 4}), 2u);
    EXPECT_EQ(add_path(9, {0}), 2u);
    EXPECT_EQ(add_path(9, {256}), 2u);
    ASSERT_EQ(add_path(9, {5, 6, 8}), 0u);
    qk_vns_svcpath_info r;
    memset(&r, 0xee, sizeof r);
    ASSERT_EQ(call(707, 9, &r), 0u);
    EXPECT_EQ(r.valid, 1u);
    EXPECT_EQ(r.no_of_svc, 3u);
    EXPECT_EQ(r.path_word, 0x11223344u);
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&r);
    for (uint32_t s = 0; s < 3; s++) {
        uint16_t node;
        uint32_t type, id;
        memcpy(&node, raw + 8 + 16 * s, 2);
        memcpy(&type, raw + 8 + 16 * s + 8, 4);
        memcpy(&id, raw + 8 + 16 * s + 12, 4);
        EXPECT_EQ(node, (uint16_t)(s == 0 ? 5 : s == 1 ? 6 : 8));
        EXPECT_EQ(type, 10 + s);
        EXPECT_EQ(id, 100 + s);
    }
    for (uint32_t b = 56; b < 72; b++)
        EXPECT_EQ(raw[b], 0u) << "no fourth service";
    // Valid 0 keeps the services.
    vns_agent_dpa_sdp_svcpath_cfg_req_t off{};
    off.index = 9;
    ASSERT_EQ(call(703, 0, &off), 0u);
    ASSERT_EQ(call(707, 9, &r), 0u);
    EXPECT_EQ(r.valid, 0u);
    EXPECT_EQ(r.no_of_svc, 3u);
    EXPECT_EQ(call(707, 512, &r), 2u);

    // A path of cluster services never activates its node.
    ASSERT_EQ(add_node(5, NODE_IP, (uint16_t)bd), 0u);
    ASSERT_EQ(add_path(8, {5}, 1), 0u);
    ASSERT_EQ(bind(VM1, 8), 0u);
    EXPECT_EQ(info(5).active, 0u);
    EXPECT_EQ(unbind(VM1), 0u);

    // Profile maps: add, replace, remove; profile 0 refused.
    qk_vns_sdp_pp_map_req m{};
    m.add = 1;
    m.pp_id = 0;
    EXPECT_EQ(call(963, 0, &m), 2u);
    m.pp_id = 4000;
    m.path = 8;
    EXPECT_EQ(call(963, 0, &m), 0u);
    m.path = 7;
    EXPECT_EQ(call(963, 0, &m), 0u);
    uint8_t data[4];
    ASSERT_EQ(qk_int32hash_tbl_read(pp_svcpath_map_tbl, 4000, data), 0);
    uint16_t mapped;
    memcpy(&mapped, data, 2);
    EXPECT_EQ(mapped, 7u) << "replaced";

    // Unbinding by a profile: its mapped path's bitmaps lose the port; an
    // unmapped profile takes the path the port was bound to.
    ASSERT_EQ(add_path(7, {5}), 0u);
    ASSERT_EQ(bind(VM1, 7), 0u);
    EXPECT_EQ(info(5).active, 1u);
    EXPECT_EQ(unbind(VM1, 4000), 0u);
    EXPECT_EQ(info(5).active, 0u);
    ASSERT_EQ(bind(VM1, 7), 0u);
    EXPECT_EQ(unbind(VM1, 4001), 0u);
    EXPECT_EQ(info(5).active, 0u);
    m.add = 0;
    EXPECT_EQ(call(963, 0, &m), 0u);
    EXPECT_EQ(call(963, 0, &m), 0xFFFFFFFFu) << "nothing left to remove";
}

TEST_F(Sdp, BindRefusalsAndTheSecondMac)
{
    EXPECT_EQ(bind(1048, 7), 1u) << "no port";
    EXPECT_EQ(unbind(1048), 1u);
    ASSERT_EQ(add_node(5, NODE_IP, (uint16_t)bd), 0u);
    ASSERT_EQ(add_path(7, {5}), 0u);
    ASSERT_EQ(bind(VM1, 7), 0u);
    // Path 0 (or one beyond the table) undoes the port's binding.
    EXPECT_EQ(bind(VM1, 0), 2u);
    EXPECT_EQ(info(5).active, 0u);
    EXPECT_EQ(qk_get_ltl_port_entry_valid(VM1)->vns_pp_word, 0u);
    EXPECT_EQ(bind(VM1, 512), 2u);
    EXPECT_EQ(call(456, 7, nullptr), 2u);
    qk_vns_sdp_ppcfg_req_t r{};
    EXPECT_EQ(call(456, 9, &r), 0u) << "other operations do nothing";

    // Operation 6: a node's second MAC, which also makes it addressable.
    uint8_t req[16] = {};
    uint16_t n = 256;
    memcpy(req, &n, 2);
    EXPECT_EQ(call(456, QK_VNS_SDP_SECOND_MAC, req), 2u);
    n = 5;
    memcpy(req, &n, 2);
    memcpy(req + 8, NODE_MAC, 6);
    EXPECT_EQ(call(456, QK_VNS_SDP_SECOND_MAC, req), 0u);
    qk_vns_sdp_vsn_info i = info(5);
    EXPECT_EQ(i.mac2_known, 1u);
    EXPECT_EQ(memcmp(i.mac2, NODE_MAC, 6), 0);
    uint8_t mac[6];
    EXPECT_EQ(qk_vns_sdp_get_resolved_vsnmac(5, mac), 0u);
    EXPECT_EQ(qk_vns_sdp_get_resolved_vsnmac(256, mac), 0xFFFFFFFFu);
    memset(req + 8, 0, 6);
    EXPECT_EQ(call(456, QK_VNS_SDP_SECOND_MAC, req), 0u);
    EXPECT_EQ(info(5).mac2_known, 0u);
}

TEST_F(Sdp, PingsAndProbesThatCannotBeSentAnswerTheirFailure)
{
    ASSERT_EQ(add_node(5, NODE_IP, (uint16_t)bd), 0u);
    qk_vns_sdp_ping_cmd ping{};
    ping.ip = htonl(NODE_IP);
    ping.bd = (uint16_t)bd;
    EXPECT_EQ(call(606, 0, &ping), 1u) << "no MAC learnt for the address";
    ping.bd = 0;
    EXPECT_EQ(call(606, 0, &ping), 1u) << "no L3 interface to send from";
    qk_vsn_probe_target probe{5, (uint16_t)bd, htonl(NODE_IP)};
    EXPECT_EQ(call(704, 0, &probe), 0u) << "no bound port: nothing sent";
    probe.node = 0;
    EXPECT_EQ(call(704, 0, &probe), 2u);
    probe.node = 256;
    EXPECT_EQ(call(704, 0, &probe), 2u);
}

TEST_F(Sdp, L3ServiceInterfaceTableAndOperations)
{
    // The table's four entries; the listing skips free ones.
    // (LTLs 1044-1047: channel ports not made.)
    for (uint32_t l = 1044; l <= 1047; l++)
        ASSERT_EQ(qk_get_ltl_port_entry_valid(l), nullptr);
    qk_write_lock(&qk_vns_sdp_l3_xface_lock);
    qk_vns_sdp_l3_xface *e[5] = {};
    for (uint32_t i = 0; i < 4; i++) {
        ASSERT_EQ(qk_vns_sdp_alloc_l3_xface_locked(1044 + i, &e[i]), 1u);
        e[i]->ltl = 1044 + i;
    }
    EXPECT_EQ(qk_vns_sdp_alloc_l3_xface_locked(VM1, &e[4]), 0u) << "a fifth";
    qk_vns_sdp_free_l3_xface_locked(e[1]);
    qk_vns_sdp_free_l3_xface_locked(e[3]);
    qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
    EXPECT_EQ(qk_l3vnservice_match_ip(0), 0u) << "free entries have no address";

    uint32_t rec[3] = {0, 0, 0};
    ASSERT_EQ(call(691, 0, rec), 0u);
    EXPECT_EQ(rec[0], 1u);
    EXPECT_EQ(rec[1], 1044u);
    ASSERT_EQ(call(691, 0, rec), 0u);
    EXPECT_EQ(rec[0], 3u);
    EXPECT_EQ(rec[1], 1046u);
    EXPECT_EQ(call(691, 0, rec), 4u);
    int32_t bad = 4;
    memcpy(rec, &bad, 4);
    EXPECT_EQ(call(691, 0, rec), 4u);

    // Operation 682 addresses an entry; the address matches then.
    qk_vns_sdp_l3_ip_req ip{0x0a000042, 0};
    EXPECT_EQ(call(682, 1044, &ip), 0u);
    EXPECT_EQ(qk_l3vnservice_match_ip(0x0a000042), 1u);
    EXPECT_EQ(call(682, 99, &ip), 0u) << "no entry, still 0";

    // Operation 966: a detached port leaves the table.
    EXPECT_EQ(call(966, 1048), 2u);
    qk_get_ltl_port_entry_valid(VM1)->l3vnservice_if = 1;
    EXPECT_EQ(call(966, VM1), 0u) << "a valid port not in the table";
    EXPECT_EQ(qk_get_ltl_port_entry_valid(VM1)->l3vnservice_if, 0u);
    EXPECT_EQ(call(966, 1044), 1u) << "left the table, but no port";
    EXPECT_EQ(qk_l3vnservice_match_ip(0x0a000042), 0u);
    EXPECT_EQ(call(966, 1046), 1u);
    EXPECT_EQ(call(691, 0, rec), 4u);

    // Operation 916: a period of 0 or one past 32 bits of microseconds is
    // refused; the timer runs on.
    for (uint32_t v : {0u, 4295u}) {
        EXPECT_EQ(call(916, 0, &v), 2u) << v;
    }
    uint32_t v = 4294;
    EXPECT_EQ(call(916, 0, &v), 0u);
    v = 180;
    EXPECT_EQ(call(916, 0, &v), 0u);
    EXPECT_EQ(call(916, 0, nullptr), 2u);
    uint32_t probe_ltl = 0;
    EXPECT_EQ(call(692, 0, &probe_ltl), 4u) << "no interface in the L3 module";

    // Marked as an L3 service interface, a port is announced (its MAC-move
    // repetition started) unless automatic learning is off on it.
    qk_port_entry_t *p = qk_get_ltl_port_entry_valid(VM2);
    for (uint8_t off : {1, 0}) {
        qk_port_mac_move_cancel(VM2);
        p->automac_learning_disable = off;
        qk_set_port_l3vnservice(p, 1);
        EXPECT_EQ(p->l3vnservice_if, 1u);
        EXPECT_EQ(p->mac_move_count != 0, off == 0) << "learning off " << (int)off;
        qk_set_port_l3vnservice(p, 0);
    }
    qk_port_mac_move_cancel(VM2);
}

// A domain's count never goes below zero: releasing one that holds no
// reference is reported as an assertion and leaves it at 0.
TEST_F(Sdp, ReleasingAnUnheldDomainIsReportedAndKeepsItsCountAtZero)
{
    ASSERT_EQ(qk_vns_sdp_vsnbd(88), 0u);
    uint32_t before = 0, after = 0;
    qk_datapath_get_assert_cnt(0, &before);
    qk_vns_sdp_update_vsnbd(88, 0);
    qk_datapath_get_assert_cnt(0, &after);
    EXPECT_EQ(after - before, 1u);
    EXPECT_EQ(qk_vns_sdp_vsnbd(88), 0u);
    qk_vns_sdp_update_vsnbd(0, 88);
    qk_vns_sdp_update_vsnbd(88, 0);
    qk_datapath_get_assert_cnt(0, &before);
    EXPECT_EQ(before, after) << "a held domain is released silently";
    EXPECT_EQ(qk_vns_sdp_vsnbd(88), 0u);
}

// The node's only port bound again restarts its control traffic: the
// version goes back to the type's default and the timer is armed anew.
TEST_F(Sdp, TheOnlyPortBoundAgainRestartsTheNodesControlTraffic)
{
    ASSERT_EQ(add_node(5, NODE_IP, (uint16_t)bd, 1), 0u);
    ASSERT_EQ(add_path(7, {5}), 0u);
    ASSERT_EQ(bind(VM1, 7), 0u);
    EXPECT_EQ(info(5).version, 1u) << "type 1's default";
    vsn(5).version = 2;
    vsn(5).version_bitmap = 0x6;
    ASSERT_EQ(bind(VM1, 7), 0u);
    qk_vns_sdp_vsn_info i = info(5);
    EXPECT_EQ(i.version, 1u);
    EXPECT_EQ(i.version_bitmap, 2u);
    EXPECT_EQ(i.ltl_count, 1u);
    EXPECT_EQ(qk_vns_sdp_active_count(), 1u);
    EXPECT_EQ(aid_timer_count(qk_vns_sdp_timer), 1u);
    // With a second port bound the node goes on as it was.
    vsn(5).version = 2;
    ASSERT_EQ(bind(VM2, 7), 0u);
    ASSERT_EQ(bind(VM2, 7), 0u);
    EXPECT_EQ(info(5).version, 2u);
}

// Control operations 12 and 13 clear one node's flow and packet counters
// (an index beyond the table clears nothing and still answers 0); the
// internal port's MAC is not recognised while the data path is not running.
TEST_F(Sdp, ControlOperationsClearANodesCountersAndTheInternalMacNeedsARunningPath)
{
    ASSERT_EQ(add_node(5, NODE_IP, (uint16_t)bd), 0u);
    ASSERT_EQ(add_node(6, NODE_IP + 1, (uint16_t)bd), 0u);
    for (uint32_t n : {5u, 6u}) {
        vsn(n).stats[0] = 3;
        vsn(n).stats[47] = 4;
        vns_fm.stats[n]->c[30] = 5;
    }
    uint8_t b[8] = {};
    uint32_t key = 0x10005;  // the low 16 bits name the node
    memcpy(b, &key, 4);
    EXPECT_EQ(call(454, 13, b), 0u);
    EXPECT_EQ(vsn(5).stats[0], 0u);
    EXPECT_EQ(vsn(5).stats[47], 0u);
    EXPECT_EQ(vns_fm.stats[5]->c[30], 5u) << "13 leaves the flow counters";
    EXPECT_EQ(call(454, 12, b), 0u);
    EXPECT_EQ(vns_fm.stats[5]->c[30], 0u);
    EXPECT_EQ(vsn(6).stats[0], 3u);
    EXPECT_EQ(vns_fm.stats[6]->c[30], 5u);
    uint16_t far = 256;
    memcpy(b, &far, 2);
    EXPECT_EQ(call(454, 13, b), 0u);
    EXPECT_EQ(vns_clear_pktstats(256), 0xFFFFFFFFu);
    EXPECT_EQ(vns_clear_pktstats(0x10006), 0u);
    EXPECT_EQ(vsn(6).stats[47], 0u);
    vns_fm.stats[6]->c[30] = 0;

    ASSERT_EQ(mac_addr_is_skein_internal_mac(LTL6_MAC), 1u);
    qk_vns_sdp_control.enabled = 0;
    EXPECT_EQ(mac_addr_is_skein_internal_mac(LTL6_MAC), 0u);
    qk_vns_sdp_control.enabled = 1;
}

// Decapsulation's look-up by MAC names the lowest configured node; sticky
// ARP's keep-alive reads a node's alive bit by its record (all alive while
// the data path stops).
TEST_F(Sdp, TheLowestNodeOfAMacAndTheKeepAliveOfARecord)
{
    ASSERT_EQ(add_node(8, NODE_IP + 8, (uint16_t)bd), 0u);
    ASSERT_EQ(add_node(5, NODE_IP, (uint16_t)bd), 0u);
    for (uint16_t n : {8, 5}) {
        uint8_t req[16] = {};
        memcpy(req, &n, 2);
        memcpy(req + 8, NODE_MAC, 6);
        ASSERT_EQ(call(456, QK_VNS_SDP_SECOND_MAC, req), 0u);
    }
    EXPECT_EQ(vns_lookup_vsn(NODE_MAC), 5u);
    qk_vns_sdp_vsn_rec del{};
    del.index = 5;
    ASSERT_EQ(call(702, 0, &del), 0u);
    EXPECT_EQ(vns_lookup_vsn(NODE_MAC), 8u) << "a deleted node is not configured";

    const uint64_t rec8 = reinterpret_cast<uint64_t>(&vsn(8));
    vsn(8).flags |= QK_VSN_ALIVE;
    EXPECT_EQ(qk_vns_sdp_vsn_is_alive(rec8), 1);
    vsn(8).flags &= ~QK_VSN_ALIVE;
    EXPECT_EQ(qk_vns_sdp_vsn_is_alive(rec8), 0);
    vsn(0).flags |= QK_VSN_ALIVE;
    EXPECT_EQ(qk_vns_sdp_vsn_is_alive(reinterpret_cast<uint64_t>(&vsn(0))), 0) << "index 0 names no node";
    vsn(0).flags = 0;
    EXPECT_EQ(qk_vns_sdp_vsn_is_alive(rec8 + 4), 0);
    EXPECT_EQ(qk_vns_sdp_vsn_is_alive(0), 0);
    qk_vns_sdp_control.exiting = 1;
    EXPECT_EQ(qk_vns_sdp_vsn_is_alive(rec8), 1);
    EXPECT_EQ(qk_vns_sdp_vsn_is_alive(0), 1);
    qk_vns_sdp_control.exiting = 0;
}

// Unbinding by a mapped port profile removes the port from the nodes of the
// profile's path, not of the path the port is bound to; operation 552's
// organisation flag.
TEST_F(Sdp, AProfilesUnbindFollowsItsMappedPathAndTheOrganisationFlag)
{
    ASSERT_EQ(add_node(5, NODE_IP, (uint16_t)bd), 0u);
    ASSERT_EQ(add_node(6, NODE_IP + 1, (uint16_t)bd), 0u);
    ASSERT_EQ(add_path(7, {5}), 0u);
    ASSERT_EQ(add_path(8, {6}), 0u);
    ASSERT_EQ(bind(VM1, 8), 0u);
    ASSERT_EQ(updt_vsn_ltls(7, VM1, 1), 0u);
    ASSERT_EQ(info(5).active, 1u);
    qk_vns_sdp_pp_map_req m{};
    m.add = 1;
    m.pp_id = 4100;
    m.path = 7;
    ASSERT_EQ(call(963, 0, &m), 0u);
    EXPECT_EQ(unbind(VM1, 4100), 0u);
    EXPECT_EQ(info(5).active, 0u) << "the profile's path";
    EXPECT_EQ(info(6).ltl_count, 1u) << "the bound path's node keeps the port";
    EXPECT_EQ(qk_get_ltl_port_entry_valid(VM1)->vns_pp_word, 0u);
    updt_vsn_ltls(8, VM1, 0);
    m.add = 0;
    ASSERT_EQ(call(963, 0, &m), 0u);

    uint8_t req[8] = {};
    uint32_t ltl = VM1;
    memcpy(req, &ltl, 4);
    req[4] = 1;
    qk_port_entry_t *p = qk_get_ltl_port_entry_valid(VM1);
    p->org_enabled = 0;
    EXPECT_EQ(call(552, 11, req), 0u);
    EXPECT_EQ(p->org_enabled, 0u) << "only operation 10 acts";
    EXPECT_EQ(call(552, 10, req), 0u);
    EXPECT_EQ(p->org_enabled, 1u);
    req[4] = 0;
    EXPECT_EQ(call(552, 10, req), 0u);
    EXPECT_EQ(p->org_enabled, 0u);
    ltl = 1048;
    memcpy(req, &ltl, 4);
    EXPECT_EQ(call(552, 10, req), 1u);
    EXPECT_EQ(call(552, 10, nullptr), 2u);
}

// A layer-3 node is up from a ping answer; each timer period without a
// frame or an answer counts down from 3, and the fourth such period takes it
// down. A period in which it was alive changes nothing.
TEST_F(Sdp, ALayer3NodeGoesDownAfterFourSilentPeriods)
{
    ASSERT_EQ(add_node(5, NODE_IP, 0, 3, 1), 0u);
    ASSERT_EQ(add_path(7, {5}), 0u);
    ASSERT_EQ(bind(VM1, 7), 0u);
    ASSERT_EQ(info(5).active, 1u);
    EXPECT_EQ(info(5).up, 0u);
    qk_vns_sdp_vsn_ping_answered(5);
    EXPECT_EQ(info(5).up, 1u);
    EXPECT_EQ(vsn(5).down_countdown, 3u);
    vsn(5).flags |= QK_VSN_ALIVE;
    advance_ms(6000);
    EXPECT_EQ(vsn(5).down_countdown, 3u) << "alive";
    for (uint32_t left : {2u, 1u, 0u}) {
        advance_ms(6000);
        EXPECT_EQ(vsn(5).down_countdown, left);
        EXPECT_EQ(info(5).up, 1u) << left;
    }
    advance_ms(6000);
    EXPECT_EQ(info(5).up, 0u);
    EXPECT_EQ(aid_timer_count(qk_vns_sdp_timer), 1u) << "the timer goes on pinging";
    qk_vns_sdp_vsn_ping_answered(5);
    EXPECT_EQ(info(5).up, 1u);
    EXPECT_EQ(vsn(5).down_countdown, 3u);
}

// The stop gives back what the start took of the neighbours: sticky ARP's
// two notifications and the ages of service chaining's entries (60 s again),
// the agent's operations; while it stops every node counts as alive. A
// start takes them again.
TEST_F(Sdp, AStopReleasesTheArpListenersAndAgesAndAStartTakesThemAgain)
{
    EXPECT_EQ(qk_arp_get_sticky_age(1, 0), 6u);
    const uint32_t l25 = qk_dp_notify_listener_count(25), l26 = qk_dp_notify_listener_count(26);
    ASSERT_GE(l25, 1u);
    ASSERT_GE(l26, 1u);
    qk_vns_sdp_exit();
    EXPECT_EQ(qk_dp_notify_listener_count(25), l25 - 1);
    EXPECT_EQ(qk_dp_notify_listener_count(26), l26 - 1);
    EXPECT_EQ(qk_arp_get_sticky_age(1, 0), 60u);
    EXPECT_EQ(qk_dpa_op_table_lookup(702), nullptr);
    EXPECT_EQ(qk_vns_sdp_vsn_table, nullptr);
    EXPECT_EQ(qk_vns_sdp_vsn_is_alive(0), 1) << "exiting";
    EXPECT_EQ(mac_addr_is_skein_internal_mac(LTL6_MAC), 0u);
    ASSERT_EQ(qk_vns_sdp_init(), 0u);
    EXPECT_EQ(qk_vns_sdp_control.exiting, 0u);
    EXPECT_EQ(qk_vns_sdp_control.local_version, 2u);
    EXPECT_EQ(qk_vns_sdp_control.local_version_bitmap, 0x06u);
    EXPECT_EQ(qk_dp_notify_listener_count(25), l25);
    EXPECT_EQ(qk_dp_notify_listener_count(26), l26);
    EXPECT_EQ(qk_arp_get_sticky_age(1, 0), 6u);
    EXPECT_NE(qk_dpa_op_table_lookup(702), nullptr);
    EXPECT_EQ(mac_addr_is_skein_internal_mac(LTL6_MAC), 1u);
    EXPECT_EQ(add_node(5, NODE_IP, (uint16_t)bd), 0u);
}


// An L3 service interface follows its port's administrative state: up with
// an address it is registered with the L3 module (the probe interface), down
// it is not but stays listed; the same state twice changes nothing; up
// without an address it is marked but not registered; its release
// unregisters it. ARP of its port's VLAN and frames to its port are the
// service's.
TEST_F(Sdp, AnL3InterfaceIsRegisteredWhileItsPortIsUpWithAnAddress)
{
    const uint8_t was_enabled = qk_vns_sdp_control.enabled;
    qk_vns_sdp_control.enabled = 1;
    qk_port_entry_t *p = qk_get_ltl_port_entry_valid(VM1);
    ASSERT_NE(p, nullptr);
    uint32_t probe_ltl = 0;
    ASSERT_EQ(call(692, 0, &probe_ltl), 4u) << "nothing registered yet";
    const uint8_t registered = vmknic_count;
    qk_write_lock(&qk_vns_sdp_l3_xface_lock);
    qk_vns_sdp_l3_xface *e = nullptr;
    const uint16_t count = qk_vns_sdp_l3_xface_table->count;
    ASSERT_EQ(qk_vns_sdp_alloc_l3_xface_locked(VM1, &e), 1u);
    EXPECT_EQ(qk_vns_sdp_l3_xface_table->count, count + 1);
    e->ltl = VM1;
    qk_write_unlock(&qk_vns_sdp_l3_xface_lock);

    qk_vns_sdp_set_port_state(VM1, 1);
    EXPECT_EQ(e->state, 1u);
    EXPECT_EQ(p->l3vnservice_if, 1u) << "marked";
    EXPECT_EQ(vmknic_count, registered) << "no address: not registered";
    EXPECT_EQ(call(692, 0, &probe_ltl), 4u);
    qk_vns_sdp_set_port_state(VM1, 2);
    EXPECT_EQ(p->l3vnservice_if, 0u);
    e->ip = 0x0a000042;
    qk_vns_sdp_set_port_state(VM1, 1);
    EXPECT_EQ(vmknic_count, registered + 1);
    ASSERT_EQ(call(692, 0, &probe_ltl), 0u);
    EXPECT_EQ(probe_ltl, VM1);
    p->l3vnservice_if = 0;
    qk_vns_sdp_set_port_state(VM1, 1);
    EXPECT_EQ(p->l3vnservice_if, 0u) << "the same state again changes nothing";
    EXPECT_EQ(vmknic_count, registered + 1);
    qk_vns_sdp_set_port_state(VM1, 2);
    EXPECT_EQ(vmknic_count, registered) << "down: unregistered";
    EXPECT_EQ(call(692, 0, &probe_ltl), 4u);
    uint32_t rec[3] = {0, 0, 0};
    ASSERT_EQ(call(691, 0, rec), 0u) << "still listed";
    EXPECT_EQ(rec[1], VM1);
    qk_vns_sdp_set_port_state(VM1, 1);
    ASSERT_EQ(vmknic_count, registered + 1);

    // ARP on the port's VLAN and frames to the port.
    qk_packet_context *ctx = qk_alloc_packet();
    for (uint32_t vlan : {VLAN, 0u, VLAN + 1}) {
        ctx->vlan = (uint16_t)vlan;
        EXPECT_EQ(qk_l3vnservice_match_arp(ctx), vlan == VLAN ? 1u : 0u) << vlan;
    }
    // A frame of VLAN 0 is no interface's, even of a port without a VLAN.
    p->native_vlan = 0;
    ctx->vlan = 0;
    EXPECT_EQ(qk_l3vnservice_match_arp(ctx), 0u);
    p->native_vlan = VLAN;
    for (uint32_t dest : {VM1, VM2}) {
        ctx->stage_mask = 0;
        ctx->dest_ltl = dest;
        EXPECT_EQ(qk_vns_sdp_l3_app_cb(ctx), 0);
        EXPECT_EQ((ctx->stage_mask >> 27) & 1, dest == VM1 ? 1u : 0u) << dest;
    }
    qk_free_packet(ctx);

    // Released (the port detached): unregistered and gone from the table.
    EXPECT_EQ(call(966, VM1), 0u);
    EXPECT_EQ(vmknic_count, registered);
    EXPECT_EQ(call(692, 0, &probe_ltl), 4u);
    EXPECT_EQ(qk_vns_sdp_l3_xface_table->count, count);
    EXPECT_EQ(p->l3vnservice_if, 0u);
    qk_port_mac_move_cancel(VM1);
    qk_vns_sdp_control.enabled = was_enabled;
}

}  // namespace
