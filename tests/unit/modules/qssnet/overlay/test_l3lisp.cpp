// L3 LISP through the loaded data path of the in-process test host, with
// real frames: an uplink on the RLOC VLAN, two VM ports made LISP ports by
// operation 439, the RLOC vmknic's port; LISP on (434), the RLOC by
// operation 508, remote mappings by operation 441, the next hop's MAC in
// the ARP table. A VM's frame leaves the uplink in the 36-byte outer header
// (fixed bytes, and tshark's LISP data decoder), a LISP packet to the RLOC
// reaches the VM without it; the preprocess stage's refusals count their
// reasons; TTL, path MTU, the gateway ping, native sends and the control
// punt answer as the data path's own frames.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "ctl_pcap.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_ipdb.h"
#include "dvs/dvs.h"
#include "netdev/netdev_mem.h"
#include "overlay/qk_l3lisp.h"
#include "overlay/qk_lisp_control.h"
#include "overlay/qk_lisp_mapcache.h"
#include "overlay/qk_lisp_mapcache_ops.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "service/qk_service.h"
#include "qkdebug_flags.h"
#include "test_host.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_pkt.h"

using namespace std::chrono_literals;

namespace {

using bytes = std::vector<uint8_t>;

const uint8_t MAC_A[6] = {0x02, 0, 0, 0x73, 0, 0x0a}, MAC_B[6] = {0x02, 0, 0, 0x73, 0, 0x0b};
const uint8_t UP_MAC[6] = {0x00, 0x1b, 0x21, 0x73, 0, 0x12};
const uint8_t RLOC_MAC[6] = {0x02, 0, 0, 0x33, 0, 0x05}, NH_MAC[6] = {0x02, 0, 0, 0x33, 0, 0x09};
const uint8_t GW_MAC[6] = {0x02, 0, 0, 0x33, 0, 0x01}, REAL_GW_MAC[6] = {0x02, 0, 0, 0x10, 0, 0x01};
// The LISP well-known MAC: the card's fixed MAC number 1.
const uint8_t LISP_MAC[6] = {0x02, 0x5a, 0x3d, 0x90, 0x00, 0x01};
constexpr uint32_t RLOC_VLAN = 3001, UPLINK = 18, VM_A = 50, VM_B = 51, VMK = 52;
constexpr uint32_t RLOC = 0x0a210005, RLOC_NET = 0xffffff00, RLOC_GW = 0x0a210001, RRLOC = 0x0a210009;
constexpr uint32_t FAR_RLOC = 0x0a420009;  // off the RLOC subnet: through the gateway
constexpr uint32_t EID_A = 0x0a01010a, EID_B = 0x0a01010b, GW_A = 0x0a010101, REMOTE = 0x0a020214;

uint32_t op(uint16_t opcode, uint32_t key, void *buf)
{
    const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
    return row && row->fn_buf ? row->fn_buf(key, buf) : row && row->fn_key ? row->fn_key(key) : 99;
}

void put16(bytes &b, size_t at, uint32_t v)
{
    b.at(at) = (uint8_t)(v >> 8);
    b.at(at + 1) = (uint8_t)v;
}
void put32(bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.at(at + i) = (uint8_t)(v >> (24 - 8 * i));
}
uint16_t sum(const uint8_t *p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        s += (uint32_t)p[i] << 8 | p[i + 1];
    if (n & 1)
        s += (uint32_t)p[n - 1] << 8;
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    return (uint16_t)~s;
}

// An IPv4 packet: ICMP echo (type 8) or UDP ports, total length len.
bytes ipv4(uint32_t sa, uint32_t da, uint8_t ttl, size_t len, uint8_t proto = 1, uint16_t sport = 0,
           uint16_t dport = 0)
{
    bytes p(len < 28 ? 28 : len, 0);
    p[0] = 0x45;
    put16(p, 2, (uint32_t)len);
    put16(p, 4, 0x1234);
    p[8] = ttl;
    p[9] = proto;
    put32(p, 12, sa);
    put32(p, 16, da);
    put16(p, 10, sum(p.data(), 20));
    if (proto == 1) {
        p[20] = 8;
        put16(p, 24, 0x77);
        put16(p, 26, 1);
        for (size_t i = 28; i < len; i++)
            p[i] = (uint8_t)i;
        put16(p, 22, sum(p.data() + 20, len - 20));
    } else {
        put16(p, 20, sport);
        put16(p, 22, dport);
        put16(p, 24, (uint32_t)len - 20);
    }
    return p;
}

bytes ether(const uint8_t *dst, const uint8_t *src, const bytes &payload, uint16_t type = 0x0800)
{
    bytes f(dst, dst + 6);
    f.insert(f.end(), src, src + 6);
    f.push_back((uint8_t)(type >> 8));
    f.push_back((uint8_t)type);
    f.insert(f.end(), payload.begin(), payload.end());
    while (f.size() < 60)
        f.push_back(0);
    return f;
}

// The 36-byte outer header written by hand from the layout: TTL 255, DF, UDP
// to 4789 with checksum 0, words 0 and 1.
bytes outer(uint32_t src, uint32_t dst, const bytes &inner, uint16_t sport)
{
    bytes h(36, 0);
    h[0] = 0x45;
    h[1] = inner[1];
    put16(h, 2, (uint32_t)inner.size() + 36);
    put16(h, 6, 0x4000);
    h[8] = 255;
    h[9] = 17;
    put32(h, 12, src);
    put32(h, 16, dst);
    put16(h, 10, sum(h.data(), 20));
    put16(h, 20, sport);
    put16(h, 22, 4789);
    put16(h, 24, (uint32_t)inner.size() + 16);
    h[35] = 1;
    return h;
}

std::mutex g_mu;
std::vector<bytes> g_lisp_notes;
void on_lisp_note(const void *p)
{
    std::lock_guard<std::mutex> g(g_mu);
    const uint8_t *b = static_cast<const uint8_t *>(p);
    g_lisp_notes.emplace_back(b, b + QK_LISP_NOTIFY_ONE);
}

qk_lisp_addr a4(uint32_t addr, uint32_t len)
{
    qk_lisp_addr a{};
    a.family = QK_LISP_AF_IPV4;
    a.addr.ipv4 = addr;
    a.prefix_len = len;
    return a;
}

class L3Lisp : public ::testing::Test {
protected:
    static hsw_test_host host;
    static vmk_SwitchPortID up, a, b, vmk;
    hsw_module_scope *scope = nullptr;

    static void access(uint32_t ltl, uint32_t vlan)
    {
        uint32_t mode = 0;
        op(32, ltl, &mode);
        op(43, ltl, &vlan);
        uint8_t cbl[6] = {(uint8_t)vlan, (uint8_t)(vlan >> 8), 1, 0, 0, 0};
        op(74, ltl, cbl);
    }
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", "dvsl3", 1024, "l3lisp"), VMK_OK);
        dvs_port_config c;
        c.name = "vmnic0";
        c.uplink = true;
        memcpy(c.mac, UP_MAC, 6);
        ASSERT_EQ(dvs_port_add("dvsl3", &c, &up), VMK_OK);
        for (auto [name, mac, port] : {std::tuple{"vma", MAC_A, &a}, std::tuple{"vmb", MAC_B, &b},
                                       std::tuple{"vmk2", RLOC_MAC, &vmk}}) {
            c = dvs_port_config{};
            c.name = name;
            memcpy(c.mac, mac, 6);
            ASSERT_EQ(dvs_port_add("dvsl3", &c, port), VMK_OK);
        }
        hsw_module_scope s(host.qssnet_id());
        ASSERT_NE(qk_vlan_to_hwbd(QK_LISP_INT_VLAN), 0u) << "the LISP module's domain of VLAN 3970";
        uint8_t bd[180] = {};
        put_le16(bd + 4, RLOC_VLAN);
        bd[6] = 1;
        put_le16(bd + 36, RLOC_VLAN);
        ASSERT_EQ(op(4, 0, bd), 0u);
        access(UPLINK, RLOC_VLAN);
        access(VMK, RLOC_VLAN);
        for (uint32_t ltl : {UPLINK, VM_A, VM_B, VMK}) {
            uint32_t upst = 1;
            op(30, ltl, &upst);
            op(113, ltl, &upst);
        }
        uint32_t ports[6] = {1, GW_A, 0xffffff00, 2, VM_A, VM_B};
        uint32_t len = sizeof ports;
        ASSERT_EQ(qk_lisp_set_ipv4_port_config(0, ports, &len), 0u);
        qk_dp_register_notification(QK_NOTIFY_LISP, on_lisp_note, 0);
    }
    static void put_le16(uint8_t *p, uint32_t v)
    {
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
    }
    static void TearDownTestSuite()
    {
        {
            hsw_module_scope s(host.qssnet_id());
            qk_dp_unregister_notification(QK_NOTIFY_LISP, on_lisp_note);
        }
        for (vmk_SwitchPortID p : {a, b, vmk, up})
            if (p)
                dvs_port_remove(p);
        dvs_switch_destroy("dvsl3");
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        op(434, 1, nullptr);
        set_rloc(RLOC);
        op(496, 0, nullptr);
        lisp_delete_all_mappings(&lisp_mapcache, 1);
        op(489, 0, nullptr);
        arp_entry(RRLOC, NH_MAC);
        arp_entry(RLOC_GW, GW_MAC);
        // The next hops behind the uplink in the RLOC VLAN's MAC table.
        for (const uint8_t *mac : {NH_MAC, GW_MAC})
            inject(up, ether((const uint8_t *)"\x02\x00\x00\x99\x99\x99", mac, bytes(46, 0), 0x88b5));
        std::this_thread::sleep_for(50ms);
        drain();

        std::lock_guard<std::mutex> g(g_mu);
        g_lisp_notes.clear();
    }
    void TearDown() override
    {
        lisp_delete_all_mappings(&lisp_mapcache, 1);
        delete scope;
    }
    static void set_rloc(uint32_t ip)
    {
        uint8_t r[28] = {};
        put_le16(r + 2, RLOC_VLAN);
        uint8_t be[12];
        for (int i = 0; i < 4; i++) {
            be[i] = (uint8_t)(ip >> (24 - 8 * i));
            be[4 + i] = (uint8_t)(RLOC_NET >> (24 - 8 * i));
            be[8 + i] = (uint8_t)(RLOC_GW >> (24 - 8 * i));
        }
        memcpy(r + 4, be, 12);
        uint32_t ltl = VMK;
        memcpy(r + 16, &ltl, 4);
        memcpy(r + 20, RLOC_MAC, 6);
        ASSERT_EQ(op(508, 0, r), 0u);
    }
    static void arp_entry(uint32_t ip, const uint8_t *mac)
    {
        qk_arp_entry_rec r{};
        r.ip = ip;
        memcpy(r.mac, mac, 6);
        op(420, RLOC_VLAN, &r);
    }
    static void remote(uint32_t eid, uint32_t len, uint32_t action, uint32_t rloc)
    {
        uint32_t w[5] = {QK_LISP_CACHE_OP_ADD, eid, len, action, rloc};
        ASSERT_EQ(op(441, 0, w), 0u);
    }
    static void local(uint32_t eid, const uint8_t *mac, uint32_t ltl)
    {
        qk_lisp_addr k = a4(eid, 32);
        ASSERT_EQ(lisp_add_mapping_local(&lisp_mapcache, &k, mac, qk_vlan_to_hwbd(QK_LISP_INT_VLAN), ltl, 1), 1u);
    }
    static void drain()
    {
        hsw_mem_frame f;
        for (vmk_SwitchPortID p : {up, a, b, vmk})
            while (hsw_netdev_mem_pop(p, &f)) {
            }
    }
    static void inject(vmk_SwitchPortID p, const bytes &frame)
    {
        hsw_mem_frame f;
        f.data = frame;
        ASSERT_EQ(hsw_netdev_mem_inject(p, &f, 1), VMK_OK);
    }
    // The frames that reach the port within the time (the last wait ends
    // the collection).
    static std::vector<bytes> at(vmk_SwitchPortID p, std::chrono::milliseconds within = 300ms)
    {
        std::vector<bytes> got;
        auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            hsw_mem_frame f;
            if (hsw_netdev_mem_pop(p, &f))
                got.push_back(f.data);
            else
                std::this_thread::sleep_for(5ms);
        }
        return got;
    }
    static uint64_t counter(uint32_t i)
    {
        uint64_t s[QK_LISP_DPSTATS];
        EXPECT_EQ(op(473, 0, s), 0u);
        return s[i];
    }
    static std::vector<uint32_t> note_types()
    {
        std::lock_guard<std::mutex> g(g_mu);
        std::vector<uint32_t> t;
        for (const bytes &n : g_lisp_notes) {
            uint32_t v;
            memcpy(&v, n.data(), 4);
            t.push_back(v);
        }
        return t;
    }
    // VM A's frame to the LISP gateway MAC.
    static bytes from_a(const bytes &ip) { return ether(LISP_MAC, MAC_A, ip); }
    // A LISP packet from the remote RLOC to ours, as the uplink delivers it.
    static bytes lisp_in(const bytes &inner, uint32_t src = RRLOC, uint32_t dst = RLOC)
    {
        bytes p = outer(src, dst, inner, 0xf042);
        p.insert(p.end(), inner.begin(), inner.end());
        return ether(RLOC_MAC, NH_MAC, p);
    }
};
hsw_test_host L3Lisp::host;
vmk_SwitchPortID L3Lisp::up, L3Lisp::a, L3Lisp::b, L3Lisp::vmk;

// A VM's ping to a remote EID leaves the uplink to the next hop's MAC from
// the RLOC's, in the outer header of the layout (source port 0xF000 | the
// addresses' XOR), the inner TTL one lower; counted as encapsulated to an
// RLOC and on the entry.
TEST_F(L3Lisp, a_frame_to_a_remote_eid_leaves_in_the_outer_header)
{
    remote(REMOTE, 32, QK_LISP_ACTION_ENCAP, RRLOC);
    bytes inner = ipv4(EID_A, REMOTE, 64, 84);
    inject(a, from_a(inner));
    std::vector<bytes> out = at(up);
    ASSERT_EQ(out.size(), 1u);
    bytes want_inner = inner;
    want_inner[8] = 63;
    put16(want_inner, 10, 0);
    put16(want_inner, 10, sum(want_inner.data(), 20));
    bytes want(NH_MAC, NH_MAC + 6);
    want.insert(want.end(), RLOC_MAC, RLOC_MAC + 6);
    want.push_back(0x08);
    want.push_back(0x00);
    // Fixed bytes: 10.33.0.5 -> 10.33.0.9, 120 bytes, checksum 0x6725;
    // source port 0xF000 | (0x0a01010a ^ 0x0a020214) & 0xff.
    bytes hdr = ctl_hex("4500 0078 0000 4000 ff11 6725 0a210005 0a210009 f01e 12b5 0064 0000 00000000 00000001");
    EXPECT_EQ(outer(RLOC, RRLOC, inner, 0xf01e), hdr);
    want.insert(want.end(), hdr.begin(), hdr.end());
    want.insert(want.end(), want_inner.begin(), want_inner.end());
    EXPECT_EQ(ctl_to_hex(out[0]), ctl_to_hex(want));
    EXPECT_EQ(counter(QK_LISP_STAT_ENCAPS_RLOC), 1u);
    qk_lisp_addr k = a4(REMOTE, 32);
    qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->r.encap_pkts, 1u);
    EXPECT_EQ(m->flags & QK_LISP_MAP_USED, QK_LISP_MAP_USED);
    lisp_unlock_cache_entry(m, 1);

    if (!ctl_have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    std::string path = "/tmp/l3lisp_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(ctl_write_pcap(path, {out[0]}));
    int status = 0;
    std::string line = ctl_run("tshark -r " + path + " -d udp.port==4789,lisp-data -o ip.check_checksum:TRUE"
                               " -T fields -E separator='|' -e ip.ttl -e ip.flags.df -e ip.checksum.status"
                               " -e udp.srcport -e udp.dstport -e udp.checksum -e lisp-data.flags -e lisp-data.lsb"
                               " -e ip.src -e ip.dst -e icmp.type 2>/dev/null",
                               &status);
    unlink(path.c_str());
    EXPECT_EQ(status, 0);
    // Both IPv4 checksums good (1); no LISP flag, so no nonce or status
    // bits are read from the two words.
    EXPECT_EQ(line, "255,63|1,0|1,1|61470|4789|0x0000|0x00||10.33.0.5,10.1.1.10|10.33.0.9,10.2.2.20|8\n");
}

// A LISP packet to the RLOC for a local EID reaches its VM without the outer
// header, from the LISP MAC to the VM's, TTL one lower, and counts as a
// decapsulation on the sender's entry.
TEST_F(L3Lisp, a_lisp_packet_to_a_local_eid_reaches_its_vm_decapsulated)
{
    local(EID_A, MAC_A, VM_A);
    remote(REMOTE, 32, QK_LISP_ACTION_ENCAP, RRLOC);
    bytes inner = ipv4(REMOTE, EID_A, 9, 84);
    inject(up, lisp_in(inner));
    std::vector<bytes> got = at(a);
    ASSERT_EQ(got.size(), 1u);
    bytes want_inner = inner;
    want_inner[8] = 8;
    put16(want_inner, 10, 0);
    put16(want_inner, 10, sum(want_inner.data(), 20));
    EXPECT_EQ(ctl_to_hex(got[0]), ctl_to_hex(ether(MAC_A, LISP_MAC, want_inner)));
    EXPECT_EQ(counter(QK_LISP_STAT_DECAPS), 1u);
    qk_lisp_addr k = a4(REMOTE, 32);
    qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->r.decap_pkts, 1u);
    lisp_unlock_cache_entry(m, 1);
}

// The refusals: each drops the frame, nothing leaves, and its reason counts
// in counter 15 + reason once.
TEST_F(L3Lisp, refused_frames_count_their_reasons)
{
    local(EID_A, MAC_A, VM_A);
    bytes ok = ipv4(REMOTE, EID_A, 9, 84);
    bytes bad_csum = lisp_in(ok);
    bad_csum[14 + 10] ^= 0xff;
    bytes ihl0 = lisp_in(ok);
    ihl0[14] = 0x40;
    bytes mcast = lisp_in(ok);
    memcpy(mcast.data(), "\x01\x00\x5e\x01\x02\x03", 6);
    bytes unknown_dst = lisp_in(ipv4(REMOTE, EID_B, 9, 84));
    remote(0x0a050505, 32, QK_LISP_ACTION_ENCAP, RRLOC);
    bytes to_remote = lisp_in(ipv4(EID_A, 0x0a050505, 9, 84));
    bytes short_pkt = lisp_in(ok);
    short_pkt.resize(14 + 20 + 8 + 8 + 10);
    put16(short_pkt, 14 + 2, 20 + 8 + 8 + 10);
    put16(short_pkt, 14 + 10, 0);
    put16(short_pkt, 14 + 10, sum(short_pkt.data() + 14, 20));
    short_pkt.resize(60, 0);
    bytes arp(60, 0);
    struct {
        const char *what;
        vmk_SwitchPortID port;
        bytes frame;
        uint32_t reason;
    } cases[] = {
        {"bad outer checksum", up, bad_csum, QK_LISP_DROP_DECAP_BAD_CSUM},
        {"multicast on the RLOC VLAN", up, mcast, QK_LISP_DROP_DECAP_MCAST},
        {"no entry for the destination", up, unknown_dst, QK_LISP_DROP_DECAP_LOCAL_MISS},
        {"destination's entry is remote", up, to_remote, QK_LISP_DROP_DECAP_REMOTE_RLOC},
        {"too short to map", up, short_pkt, QK_LISP_DROP_DECAP_MAP_FAIL},
        {"not the LISP MAC", a, ether(REAL_GW_MAC, MAC_A, ipv4(EID_A, REMOTE, 64, 84)),
         QK_LISP_DROP_DMAC_NOT_LISP},
        {"broadcast from a LISP port", a,
         ether((const uint8_t *)"\xff\xff\xff\xff\xff\xff", MAC_A, ipv4(EID_A, REMOTE, 64, 84)),
         QK_LISP_DROP_ENCAP_MCAST},
        {"not IP", a, ether(LISP_MAC, MAC_A, bytes(46, 0), 0x88b5), QK_LISP_DROP_NON_IP},
        {"unknown remote EID", a, from_a(ipv4(EID_A, REMOTE, 64, 84)), QK_LISP_DROP_ENCAP_REMOTE_MISS},
    };
    // An outer header length of 0 is no IPv4 header for the parse: the
    // frame is not LISP data, and goes nowhere.
    inject(up, ihl0);
    EXPECT_TRUE(at(a, 150ms).empty());
    for (const auto &c : cases) {
        const uint64_t before = counter(QK_LISP_STAT_DROP_BASE + c.reason);
        inject(c.port, c.frame);
        size_t out = at(up, 150ms).size() + at(a, 50ms).size() + at(b, 50ms).size();
        EXPECT_EQ(out, 0u) << c.what;
        EXPECT_EQ(counter(QK_LISP_STAT_DROP_BASE + c.reason), before + 1) << c.what;
    }
    // The unknown EID was subscribed (type 3, 60 bytes: local EID, one
    // record for the remote EID) and holds an incomplete placeholder; the
    // packet from an unknown pair asked for a solicit-map-request (type 7).
    std::vector<uint32_t> types = note_types();
    EXPECT_NE(std::find(types.begin(), types.end(), QK_LISP_MSG_SMR_REMOTE), types.end());
    ASSERT_NE(std::find(types.begin(), types.end(), QK_LISP_MSG_SUBSCRIBE), types.end());
    {
        std::lock_guard<std::mutex> g(g_mu);
        for (const bytes &n : g_lisp_notes) {
            qk_lisp_notify_msg_t m;
            memcpy(&m, n.data(), sizeof m);
            if (m.msg_type != QK_LISP_MSG_SUBSCRIBE)
                continue;
            EXPECT_EQ(m.local_eid, EID_A);
            EXPECT_EQ(m.local_mask_len, 32u);
            EXPECT_EQ(m.num_records, 1u);
            EXPECT_EQ(m.records[0].eid, REMOTE);
            EXPECT_EQ(m.records[0].locator, 0u);
        }
    }
    EXPECT_EQ(counter(QK_LISP_STAT_SUBSCRIBES), 1u);
    qk_lisp_addr k = a4(REMOTE, 32);
    qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->r.state, QK_LISP_CACHE_INCOMPLETE);
    lisp_unlock_cache_entry(m, 1);
    // While the /32 is incomplete, a complete covering /16 carries it.
    remote(0x0a020000, 16, QK_LISP_ACTION_ENCAP, RRLOC);
    inject(a, from_a(ipv4(EID_A, REMOTE, 64, 84)));
    EXPECT_EQ(at(up).size(), 1u);
    // The RLOC unusable (operation 509): both directions refuse with 16.
    const uint64_t down = counter(QK_LISP_STAT_DROP_BASE + QK_LISP_DROP_IF_DOWN);
    uint8_t rec[28] = {};
    ASSERT_EQ(op(509, 0, rec), 0u);
    inject(a, from_a(ipv4(EID_A, REMOTE, 64, 84)));
    EXPECT_TRUE(at(up, 150ms).empty());
    EXPECT_EQ(counter(QK_LISP_STAT_DROP_BASE + QK_LISP_DROP_IF_DOWN), down + 1);
}

// TTL: a frame with TTL 1 (and one with 0) is not encapsulated; the sender
// gets an ICMP time exceeded from its gateway on VLAN 3970. A packet that
// does not fit the uplink's MTU of 1,500 gets fragmentation needed with
// 1,464 (once: the pair is rate-limited).
TEST_F(L3Lisp, ttl_and_path_mtu_are_answered_to_the_sender)
{
    remote(REMOTE, 32, QK_LISP_ACTION_ENCAP, RRLOC);
    for (uint8_t ttl : {1, 0}) {
        bytes inner = ipv4(EID_A, REMOTE, ttl, 84);
        inject(a, from_a(inner));
        EXPECT_TRUE(at(up, 150ms).empty()) << (int)ttl;
        std::vector<bytes> back = at(a);
        ASSERT_EQ(back.size(), 1u) << (int)ttl;
        const bytes &f = back[0];
        ASSERT_GE(f.size(), 14u + 28 + 28);
        EXPECT_EQ(bytes(f.begin(), f.begin() + 6), bytes(MAC_A, MAC_A + 6));
        EXPECT_EQ(bytes(f.begin() + 6, f.begin() + 12), bytes(LISP_MAC, LISP_MAC + 6));
        const uint8_t *ip = f.data() + 14;
        EXPECT_EQ(ip[9], 1);
        EXPECT_EQ((uint32_t)ip[12] << 24 | (uint32_t)ip[13] << 16 | (uint32_t)ip[14] << 8 | ip[15], GW_A);
        EXPECT_EQ(ip[20], 11) << "time exceeded";
        EXPECT_EQ(sum(ip, 20), 0);
        EXPECT_EQ(ip[28 + 8], 0) << "the quoted header's TTL";
    }
    const uint64_t sent = counter(QK_LISP_STAT_TOO_BIG_SENT);
    inject(a, from_a(ipv4(EID_A, REMOTE, 64, 1500)));
    EXPECT_TRUE(at(up, 150ms).empty());
    std::vector<bytes> back = at(a);
    ASSERT_EQ(back.size(), 1u);
    const uint8_t *ip = back[0].data() + 14;
    EXPECT_EQ(ip[20], 3);
    EXPECT_EQ(ip[21], 4);
    EXPECT_EQ((uint32_t)ip[26] << 8 | ip[27], 1464u);
    EXPECT_EQ(counter(QK_LISP_STAT_TOO_BIG_SENT), sent + 1);
    inject(a, from_a(ipv4(EID_A, REMOTE, 64, 1500)));
    EXPECT_TRUE(at(a, 150ms).empty()) << "rate-limited";
}

// The gateway ping is answered with type 0, TTL kept, the addresses swapped;
// a request whose total length claims more than the frame holds is not, nor
// is an echo reply.
TEST_F(L3Lisp, the_gateway_ping_is_answered_when_it_fits_the_frame)
{
    bytes req = ipv4(EID_A, GW_A, 7, 84);
    inject(a, from_a(req));
    std::vector<bytes> back = at(a);
    ASSERT_EQ(back.size(), 1u);
    bytes want = req;
    put32(want, 12, GW_A);
    put32(want, 16, EID_A);
    want[20] = 0;
    put16(want, 22, 0);
    put16(want, 22, sum(want.data() + 20, want.size() - 20));
    put16(want, 10, 0);
    put16(want, 10, sum(want.data(), 20));
    EXPECT_EQ(ctl_to_hex(back[0]), ctl_to_hex(ether(MAC_A, LISP_MAC, want)));
    EXPECT_TRUE(at(up, 100ms).empty());

    bytes lying = req;
    put16(lying, 2, 1400);
    put16(lying, 10, 0);
    put16(lying, 10, sum(lying.data(), 20));
    inject(a, from_a(lying));
    EXPECT_TRUE(at(a, 200ms).empty());

    // An echo reply to the gateway is no request: not answered.
    bytes reply = req;
    reply[20] = 0;
    put16(reply, 22, 0);
    put16(reply, 22, sum(reply.data() + 20, reply.size() - 20));
    inject(a, from_a(reply));
    EXPECT_TRUE(at(a, 200ms).empty()) << "echo reply";
}

// Native sends change only the MAC header: forward-native goes to the
// destination's next hop (the RLOC gateway off the subnet), with a proxy
// ETR it is encapsulated to the proxy ETR instead; a local EID gets the
// frame on VLAN 3970 with its port's MAC.
TEST_F(L3Lisp, native_sends_and_the_proxy_etr)
{
    remote(0x0a030000, 16, QK_LISP_ACTION_NATIVE, 0);
    bytes inner = ipv4(EID_A, 0x0a030303, 64, 84);
    inject(a, from_a(inner));
    std::vector<bytes> out = at(up);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ctl_to_hex(out[0]), ctl_to_hex(ether(GW_MAC, RLOC_MAC, inner)));
    EXPECT_EQ(counter(QK_LISP_STAT_NATIVE_OUT), 1u);

    op(496, FAR_RLOC, nullptr);
    inject(a, from_a(inner));
    out = at(up);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_GE(out[0].size(), 14u + 36);
    EXPECT_EQ(bytes(out[0].begin(), out[0].begin() + 6), bytes(GW_MAC, GW_MAC + 6));
    EXPECT_EQ(bytes(out[0].begin() + 14 + 16, out[0].begin() + 14 + 20), ctl_hex("0a420009"));
    EXPECT_EQ(counter(QK_LISP_STAT_ENCAPS_PETR), 1u);
    EXPECT_EQ(counter(QK_LISP_STAT_ENCAPS_RLOC), 0u);

    local(EID_B, MAC_B, VM_B);
    bytes to_b = ipv4(EID_A, EID_B, 64, 84);
    inject(a, from_a(to_b));
    std::vector<bytes> at_b = at(b);
    ASSERT_EQ(at_b.size(), 1u);
    EXPECT_EQ(ctl_to_hex(at_b[0]), ctl_to_hex(ether(MAC_B, RLOC_MAC, to_b)));
    EXPECT_EQ(counter(QK_LISP_STAT_NATIVE_LOCAL), 1u);
}

// A LISP control packet (port 4342) to the RLOC is punted and counted; to
// the VXLAN port the same packet is LISP data.
TEST_F(L3Lisp, control_packets_to_the_rloc_are_punted)
{
    bytes ctl = ipv4(RRLOC, RLOC, 64, 60, 17, 4342, 5000);
    inject(up, ether(RLOC_MAC, NH_MAC, ctl));
    at(vmk, 150ms);
    EXPECT_EQ(counter(QK_LISP_STAT_CTRL_PUNTS), 1u);
    bytes data = ipv4(RRLOC, RLOC, 64, 60, 17, 4342, 4789);
    inject(up, ether(RLOC_MAC, NH_MAC, data));
    at(vmk, 150ms);
    EXPECT_EQ(counter(QK_LISP_STAT_CTRL_PUNTS), 1u);
}

// The middle functions on contexts made here, a frame each: the encapsulation
// towards a unicast and a multicast RLOC of an Ethernet II and an 802.3
// (LLC/SNAP) frame, whose length field grows by the 36 outer bytes; only the
// multicast one asks for its L4 fields again. The decapsulation of an 802.3
// frame shrinks the field by 36. A context whose every packet fails is freed
// and counted in encap_fail, and nothing as encapsulated.
TEST_F(L3Lisp, the_middle_functions_keep_802_3_lengths_and_count_failures)
{
    const uint8_t snap[8] = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00};
    // A frame of the L2 header (Ethernet II or 802.3 with SNAP) and payload.
    auto l2_frame = [&](bool dot3, const bytes &payload) {
        bytes f(RLOC_MAC, RLOC_MAC + 6);
        f.insert(f.end(), MAC_A, MAC_A + 6);
        if (dot3) {
            f.push_back((uint8_t)((8 + payload.size()) >> 8));
            f.push_back((uint8_t)(8 + payload.size()));
            f.insert(f.end(), snap, snap + 8);
        } else {
            f.push_back(0x08);
            f.push_back(0x00);
        }
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    };
    // Runs the middle function on a context of the frames: the frames it
    // leaves (none when the context was freed).
    auto run = [&](bool encap, uint32_t l3_offset, uint32_t dip, const std::vector<bytes> &frames,
                   uint32_t *match = nullptr) {
        qk_packet_context *ctx = qk_alloc_packet_context();
        EXPECT_NE(ctx, nullptr);
        if (!ctx)
            return std::vector<bytes>{};
        ctx->pkt_list = qk_packet_own_list(ctx);
        for (const bytes &f : frames) {
            vmk_PktHandle *p = nullptr;
            EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 64, &p), VMK_OK);
            memcpy(qk_platform_packet_contents(p), f.data(), f.size());
            qk_platform_pktlist_enqueue(ctx->pkt_list, p, nullptr);
        }
        qk_packet_set_platform_pkt(ctx, qk_platform_pktlist_head(ctx->pkt_list));
        ctx->l3_offset = (uint16_t)l3_offset;
        ctx->ip_da = REMOTE;
        ctx->lisp.outer_dip = dip;
        memcpy(ctx->lisp.outer_dmac, NH_MAC, 6);
        ctx->lisp.outer_vlan = RLOC_VLAN;
        ctx->lisp.flags = encap ? LISP_ENCAP_NEEDED : (LISP_DECAP_NEEDED | LISP_DECAP_STARTED);
        qk_ctx_list list;
        qk_ctx_list_init(&list);
        EXPECT_EQ(encap ? qk_lisp_encap_list_stage(ctx, &list) : qk_lisp_decap_list_stage(ctx, &list), 0u);
        std::vector<bytes> out;
        if (!list.head)
            return out;
        EXPECT_EQ(list.head, ctx);
        for (qk_platform_pkt_t q = qk_platform_pktlist_head(ctx->pkt_list); q;
             q = qk_platform_pktlist_next(ctx->pkt_list, q)) {
            const uint8_t *c = qk_platform_packet_contents(q);
            out.emplace_back(c, c + qk_platform_packet_length(q));
        }
        if (match)
            *match = ctx->match_mask;
        qk_platform_pktlist_free(ctx->pkt_list);
        qk_free_packet(ctx);
        return out;
    };
    auto logged = [](const std::string &what) {
        qk_log_entry_rec_t r{};
        r.cursor = ~0ull;
        while (qk_get_log_entry(0, &r) == 0)
            if (std::string(r.text).find(what) != std::string::npos)
                return true;
        return false;
    };
    const uint8_t flags = qk_debug_print_qklisp;
    qk_debug_print_qklisp = flags | 0x40;

    const bytes inner = ipv4(EID_A, REMOTE, 64, 84);
    struct {
        const char *what;
        bool dot3;
        uint32_t dip;
    } cases[] = {{"Ethernet II to an RLOC", false, RRLOC},
                 {"802.3 to an RLOC", true, RRLOC},
                 {"802.3 to a multicast RLOC", true, 0xe1010101}};
    for (auto &c : cases) {
        qk_log_clear();
        uint32_t match = 0;
        const uint32_t l2 = c.dot3 ? 22 : 14;
        std::vector<bytes> out = run(true, l2, c.dip, {l2_frame(c.dot3, inner)}, &match);
        ASSERT_EQ(out.size(), 1u) << c.what;
        ASSERT_EQ(out[0].size(), l2 + 36 + inner.size()) << c.what;
        const uint32_t field = (uint32_t)out[0][12] << 8 | out[0][13];
        EXPECT_EQ(field, c.dot3 ? 8 + 36 + inner.size() : 0x0800u) << c.what;
        EXPECT_EQ(bytes(out[0].begin() + l2 + 16, out[0].begin() + l2 + 20),
                  bytes({(uint8_t)(c.dip >> 24), (uint8_t)(c.dip >> 16), (uint8_t)(c.dip >> 8), (uint8_t)c.dip}))
            << c.what;
        const bool mcast = (c.dip >> 28) == 0xe;
        EXPECT_EQ((match & QK_HF_L4) == QK_HF_L4, mcast) << c.what;
        EXPECT_EQ(logged("Reparsed for multicast encap"), mcast) << c.what;
    }

    // An 802.3 LISP packet loses the 36 outer bytes, and its length field
    // with them.
    bytes lisp = outer(RRLOC, RLOC, inner, 0xf042);
    lisp.insert(lisp.end(), inner.begin(), inner.end());
    std::vector<bytes> out = run(false, 22, 0, {l2_frame(true, lisp)});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 22 + inner.size());
    EXPECT_EQ((uint32_t)out[0][12] << 8 | out[0][13], 8 + inner.size());
    EXPECT_EQ(bytes(out[0].begin() + 14, out[0].begin() + 22), bytes(snap, snap + 8));

    // Two packets too short for an IPv4 header: both fail.
    op(489, 0, nullptr);
    const bytes stub = l2_frame(false, bytes(10, 0));
    EXPECT_TRUE(run(true, 14, RRLOC, {stub, stub}).empty()) << "the context is freed";
    EXPECT_EQ(counter(qk_lisp_stat::encap_fail), 2u);
    EXPECT_EQ(counter(QK_LISP_STAT_ENCAPS_RLOC), 0u);
    qk_debug_print_qklisp = flags;
}

// A frame from a local EID registered less than 61 seconds ago asks for a
// solicit-map-request (type 8: {source, 32, our RLOC}, {destination, 32,
// its RLOC}); one registered 2 minutes ago does not. The remote entry keeps
// the time of its last encapsulation.
TEST_F(L3Lisp, a_fresh_local_eid_solicits_a_map_request_for_its_peer)
{
    local(EID_A, MAC_A, VM_A);
    remote(REMOTE, 32, QK_LISP_ACTION_ENCAP, RRLOC);
    // The source's registration time moved by the given seconds.
    auto age_by = [](uint32_t eid, uint32_t seconds) {
        qk_lisp_addr k = a4(eid, 32);
        qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1);
        ASSERT_NE(m, nullptr);
        m->l.created -= seconds;
        lisp_unlock_cache_entry(m, 1);
    };
    auto smrs = [] {
        std::lock_guard<std::mutex> g(g_mu);
        std::vector<qk_lisp_notify_msg_t> v;
        for (const bytes &n : g_lisp_notes) {
            qk_lisp_notify_msg_t m;
            memcpy(&m, n.data(), QK_LISP_NOTIFY_ONE);
            if (m.msg_type == QK_LISP_MSG_SMR_LOCAL)
                v.push_back(m);
        }
        return v;
    };
    age_by(EID_A, 120);
    {
        qk_lisp_addr k = a4(REMOTE, 32);
        qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1);
        ASSERT_NE(m, nullptr);
        m->r.last_encap = qk_platform_uptime() + 1000;
        lisp_unlock_cache_entry(m, 1);
    }
    inject(a, from_a(ipv4(EID_A, REMOTE, 64, 84)));
    ASSERT_EQ(at(up).size(), 1u);
    EXPECT_TRUE(smrs().empty()) << "registered 2 minutes ago";
    {
        qk_lisp_addr k = a4(REMOTE, 32);
        qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1);
        ASSERT_NE(m, nullptr);
        const uint32_t last = m->r.last_encap, now = qk_platform_uptime();
        lisp_unlock_cache_entry(m, 1);
        EXPECT_LE(now - last, 1u) << "the last encapsulation's time";
    }
    age_by(EID_A, (uint32_t)-90);  // registered 30 seconds ago
    inject(a, from_a(ipv4(EID_A, REMOTE, 64, 84)));
    ASSERT_EQ(at(up).size(), 1u);
    std::vector<qk_lisp_notify_msg_t> v = smrs();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].local_eid, EID_A);
    EXPECT_EQ(v[0].records[0].eid, EID_A);
    EXPECT_EQ(v[0].records[0].locator, RLOC);
    EXPECT_EQ(v[0].records[1].eid, REMOTE);
    EXPECT_EQ(v[0].records[1].locator, RRLOC);
}

// Port settings (operation 439): a request whose length is not 16 + 4 x n
// is refused before any port changes, however large n is; an LTL that is
// no virtual port is skipped and the ports after it still set; a new mask
// for an enabled port drops the local EIDs outside it; disabling clears
// the flag and the port's local EIDs.
TEST_F(L3Lisp, port_settings_skip_what_is_no_lisp_port_and_follow_the_subnet)
{
    // Whether the EID has an entry (unlocked again at once).
    auto has = [](uint32_t eid) {
        qk_lisp_addr k = a4(eid, 32);
        qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1);
        if (m)
            lisp_unlock_cache_entry(m, 1);
        return m != nullptr;
    };
    auto set = [](std::vector<uint32_t> w) {
        uint32_t len = (uint32_t)(4 * w.size());
        return qk_lisp_set_ipv4_port_config(0, w.data(), &len);
    };
    qk_port_entry_t *vb = qk_get_ltl_port_entry_valid(VM_B), *upl = qk_get_ltl_port_entry_valid(UPLINK);
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(upl, nullptr);
    uint32_t len = 20;
    uint32_t two[5] = {0, GW_A, 0xffffff00, 2, VM_B};
    EXPECT_EQ(qk_lisp_set_ipv4_port_config(0, two, &len), 0xFFFFFFFFu) << "n = 2 in 20 bytes";
    uint32_t huge[5] = {0, GW_A, 0xffffff00, 0x40000001, VM_B};
    EXPECT_EQ(qk_lisp_set_ipv4_port_config(0, huge, &len), 0xFFFFFFFFu) << "16 + 4 x n wraps to 20";
    // The length is judged before the count.
    qk_log_clear();
    uint32_t many[5] = {0, GW_A, 0xffffff00, 1049, VM_B};
    EXPECT_EQ(qk_lisp_set_ipv4_port_config(0, many, &len), 0xFFFFFFFFu);
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    std::string texts;
    while (qk_get_log_entry(0, &r) == 0)
        texts += r.text;
    EXPECT_NE(texts.find("LISPCONFIG_INV_ARGS qk_lisp_set_ipv4_port_config: Insufficient size"), std::string::npos)
        << texts;
    EXPECT_EQ(texts.find("num_entries"), std::string::npos) << texts;
    EXPECT_EQ(qk_port_ld(vb->lisp_enabled), 1);

    local(EID_B, MAC_B, VM_B);
    EXPECT_EQ(set({0, 0, 0, 1, VM_B}), 0u);
    EXPECT_EQ(qk_port_ld(vb->lisp_enabled), 0);
    EXPECT_FALSE(has(EID_B)) << "the port's local EID";

    EXPECT_EQ(set({1, GW_A, 0xffffff00, 2, UPLINK, VM_B}), 0u);
    EXPECT_EQ(qk_port_ld(upl->lisp_enabled), 0) << "an uplink is no LISP port";
    EXPECT_EQ(qk_port_ld(vb->lisp_enabled), 1) << "the port after it";
    EXPECT_EQ(qk_port_ld(vb->native_vlan), QK_LISP_INT_VLAN);
    EXPECT_EQ(qk_port_ld(vb->lisp_gateway), GW_A);

    // 10.1.1.11 lies outside 10.1.1.0/29: dropped with the new mask.
    local(EID_B, MAC_B, VM_B);
    EXPECT_EQ(set({1, GW_A, 0xfffffff8, 1, VM_B}), 0u);
    EXPECT_EQ(qk_port_ld(vb->lisp_subnet_mask), 0xfffffff8u);
    EXPECT_FALSE(has(EID_B)) << "outside the new subnet";
    EXPECT_EQ(set({1, GW_A, 0xffffff00, 1, VM_B}), 0u);
    local(EID_B, MAC_B, VM_B);
    EXPECT_EQ(set({1, GW_A, 0xffffff00, 1, VM_B}), 0u);
    EXPECT_TRUE(has(EID_B)) << "the same settings again change nothing";
}

// The LISP notifications: a subscription is type 3 with the local EID /32
// and one record for the remote EID; a solicit-map-request caused by a
// remote RLOC's packet is type 7, by a local one type 8, each with the two
// records {local EID, 32, local RLOC} and {remote EID, 32, remote RLOC}.
TEST_F(L3Lisp, notifications_carry_their_types_and_records)
{
    auto last = [] {
        std::lock_guard<std::mutex> g(g_mu);
        qk_lisp_notify_msg_t m{};
        if (!g_lisp_notes.empty())
            memcpy(&m, g_lisp_notes.back().data(), QK_LISP_NOTIFY_ONE);
        return m;
    };
    qk_lisp_ipv4_cache_subscribe(0, 0x0a010101, 0x0a020202);
    qk_lisp_notify_msg_t m = last();
    EXPECT_EQ(m.msg_type, (uint32_t)QK_LISP_MSG_SUBSCRIBE);
    EXPECT_EQ(m.local_eid, 0x0a020202u);
    EXPECT_EQ(m.local_mask_len, 32u);
    EXPECT_EQ(m.num_records, 1u);
    EXPECT_EQ(m.records[0].eid, 0x0a010101u);
    EXPECT_EQ(m.records[0].mask_len, 32u);
    EXPECT_EQ(m.records[0].locator, 0u);
    EXPECT_EQ(m.records[1].eid, 0u) << "zero after the last record";
    qk_lisp_ipv4_cache_subscribe(1, 0x0a010101, 0x0a020202);
    EXPECT_EQ(last().msg_type, (uint32_t)QK_LISP_MSG_UNSUBSCRIBE);
    for (uint32_t remote_pkt : {1u, 0u}) {
        qk_lisp_send_ipv4_smr(RLOC, RRLOC, EID_A, REMOTE, remote_pkt);
        m = last();
        EXPECT_EQ(m.msg_type, remote_pkt ? (uint32_t)QK_LISP_MSG_SMR_REMOTE : (uint32_t)QK_LISP_MSG_SMR_LOCAL);
        EXPECT_EQ(m.local_eid, EID_A);
        EXPECT_EQ(m.num_records, 2u);
        EXPECT_EQ(m.records[0].eid, EID_A);
        EXPECT_EQ(m.records[0].locator, RLOC);
        EXPECT_EQ(m.records[1].eid, REMOTE);
        EXPECT_EQ(m.records[1].mask_len, 32u);
        EXPECT_EQ(m.records[1].locator, RRLOC);
    }
    qk_lisp_register_ipv4_eid(0, EID_A, RLOC);
    m = last();
    EXPECT_EQ(m.msg_type, (uint32_t)QK_LISP_MSG_REGISTER);
    EXPECT_EQ(m.local_eid, 0u);
    EXPECT_EQ(m.records[0].eid, EID_A);
    EXPECT_EQ(m.records[0].locator, RLOC);
    qk_lisp_register_ipv4_eid(1, EID_A, RLOC);
    EXPECT_EQ(last().msg_type, (uint32_t)QK_LISP_MSG_DEREGISTER);
}

// The path MTU towards a port: a virtual port that is up answers 100,000,
// an uplink its own MTU, a port that is down or an LTL without a port
// 0xFFFFFFFF.
TEST_F(L3Lisp, the_path_mtu_of_a_port_in_a_vlan)
{
    EXPECT_EQ(qk_lisp_getmtu(VM_A, QK_LISP_INT_VLAN), 100000u);
    EXPECT_EQ(qk_lisp_getmtu(UPLINK, RLOC_VLAN), 1500u);
    EXPECT_EQ(qk_lisp_getmtu(1048, RLOC_VLAN), 0xFFFFFFFFu) << "above the ports";
    EXPECT_EQ(qk_lisp_getmtu(700, RLOC_VLAN), 0xFFFFFFFFu) << "no port entry";
    uint32_t state = 2;
    ASSERT_EQ(op(30, UPLINK, &state), 0u);
    EXPECT_EQ(qk_lisp_getmtu(UPLINK, RLOC_VLAN), 0xFFFFFFFFu) << "down";
    state = 1;
    op(30, UPLINK, &state);
}

// The lock-free answer to "is LISP on" (the Layer2 stage's) is the locked
// getter's: either on byte with the stage up, nothing with it down.
// The map cache's face: a cache operation naming our own RLOC asks for a
// solicit-map-request and caches or deletes nothing; a dynamic-EID delete
// registers the EID again; operation 482 registers every local EID and
// refuses (2) while the RLOC is unusable; operation 460's lookup honours
// its filter; the IP database's events make and remove a local /32 with a
// zero MAC (registered and deregistered) unless the address lies outside
// the port's LISP subnet or its domain is not the LISP one.
TEST_F(L3Lisp, cache_operations_and_ip_database_events)
{
    auto notes = [](uint32_t type) {
        std::lock_guard<std::mutex> g(g_mu);
        std::vector<qk_lisp_notify_msg_t> out;
        for (const bytes &n : g_lisp_notes) {
            qk_lisp_notify_msg_t m;
            memcpy(&m, n.data(), sizeof m);
            if (m.msg_type == type)
                out.push_back(m);
        }
        return out;
    };
    auto cached = [](uint32_t eid, uint32_t len) {
        qk_lisp_addr k = a4(eid, len);
        qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1);
        if (m)
            lisp_unlock_cache_entry(m, 1);
        return m != nullptr;
    };
    local(EID_A, MAC_A, VM_A);
    uint32_t add[5] = {QK_LISP_CACHE_OP_ADD, REMOTE, 32, QK_LISP_ACTION_ENCAP, RLOC};
    ASSERT_EQ(op(441, 0, add), 0u);
    EXPECT_FALSE(cached(REMOTE, 32)) << "nothing cached";
    qk_lisp_addr rk = a4(REMOTE, 32), rl = a4(RLOC, 0);
    ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &rk, &rl, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 1u);
    uint32_t del[5] = {QK_LISP_CACHE_OP_DEL, REMOTE, 32, 0, RLOC};
    ASSERT_EQ(op(441, 0, del), 0u);
    EXPECT_TRUE(cached(REMOTE, 32)) << "nor deleted";
    std::vector<qk_lisp_notify_msg_t> smr = notes(QK_LISP_MSG_SMR_LOCAL);
    ASSERT_EQ(smr.size(), 2u) << "one per operation naming our RLOC";
    EXPECT_EQ(smr[0].records[0].eid, EID_A) << "any local EID";
    EXPECT_EQ(smr[0].records[0].locator, RLOC);
    EXPECT_EQ(smr[0].records[1].eid, REMOTE);
    EXPECT_EQ(smr[0].records[1].locator, RLOC);
    lisp_delete_all_remote_mappings(&lisp_mapcache, 1);
    remote(REMOTE, 32, QK_LISP_ACTION_ENCAP, RRLOC);

    uint32_t dyn[5] = {QK_LISP_CACHE_DEL_DYN_EID, EID_A, 32, 0, 0};
    ASSERT_EQ(op(441, 0, dyn), 0u);
    std::vector<qk_lisp_notify_msg_t> reg = notes(QK_LISP_MSG_REGISTER);
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].records[0].eid, EID_A);
    EXPECT_EQ(reg[0].records[0].locator, RLOC);
    dyn[1] = EID_B;
    ASSERT_EQ(op(441, 0, dyn), 0u);
    EXPECT_EQ(notes(QK_LISP_MSG_REGISTER).size(), 1u) << "no entry, no registration";

    local(EID_B, MAC_B, VM_B);
    uint8_t family = 1;
    EXPECT_EQ(op(482, 0, &family), 0u);
    reg = notes(QK_LISP_MSG_REGISTER);
    ASSERT_EQ(reg.size(), 3u) << "both local EIDs, not the remote one";
    EXPECT_EQ(reg[1].records[0].eid, EID_A);
    EXPECT_EQ(reg[2].records[0].eid, EID_B);
    EXPECT_EQ(op(482, 0, nullptr), 2u);

    qk_lisp_mapcache_query q{};
    q.eid = EID_A;
    q.filter = 2;
    EXPECT_EQ(op(460, 0, &q), 4u) << "a local entry under the remote filter";
    q.filter = 1;
    EXPECT_EQ(op(460, 0, &q), 0u);
    EXPECT_EQ(q.local, 1u);
    q.eid = REMOTE;
    EXPECT_EQ(op(460, 0, &q), 4u) << "a remote entry under the local filter";

    const uint32_t lisp_bd = qk_vlan_to_hwbd(QK_LISP_INT_VLAN), other_bd = qk_vlan_to_hwbd(RLOC_VLAN);
    const uint32_t vm = 0x0a010177, outside = 0x0a010277;
    struct {
        uint32_t ip, ltl, bd;
        uint8_t opcode;
        bool entry;
        size_t regs, deregs;
    } events[] = {
        {outside, VM_A, lisp_bd, 1, false, 0, 0},  // not in the port's LISP subnet
        {vm, VM_A, other_bd, 1, false, 0, 0},      // not the LISP domain
        {vm, UPLINK, lisp_bd, 1, false, 0, 0},     // LISP off on the port
        {vm, VM_A, lisp_bd, 1, true, 1, 0},
        {vm, VM_A, lisp_bd, 3, true, 1, 0},        // learnt again: cached, not registered
        {vm, VM_A, lisp_bd, 2, false, 1, 1},
    };
    const size_t regs0 = notes(QK_LISP_MSG_REGISTER).size();
    for (const auto &e : events) {
        SCOPED_TRACE(testing::Message() << std::hex << e.ip << " ltl " << std::dec << e.ltl << " op " << (int)e.opcode);
        qk_ipdb_notify n{};
        n.ip = e.ip;
        n.ltl = e.ltl;
        n.bd = e.bd;
        n.opcode = e.opcode;
        lisp_notify_local_ip(&n);
        EXPECT_EQ(cached(vm, 32) || cached(outside, 32), e.entry);
        EXPECT_EQ(notes(QK_LISP_MSG_REGISTER).size() - regs0, e.regs);
        EXPECT_EQ(notes(QK_LISP_MSG_DEREGISTER).size(), e.deregs);
        if (e.entry) {
            qk_lisp_addr k = a4(vm, 32);
            qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1);
            ASSERT_NE(m, nullptr);
            const uint8_t zero[6] = {};
            EXPECT_EQ(m->local, 1u);
            EXPECT_EQ(memcmp(m->l.mac, zero, 6), 0);
            EXPECT_EQ(m->l.ltl, VM_A);
            lisp_unlock_cache_entry(m, 1);
        }
    }

    set_rloc(0);
    EXPECT_EQ(op(482, 0, &family), 2u) << "the RLOC is unusable";
    qk_ipdb_notify n{};
    n.ip = vm;
    n.ltl = VM_A;
    n.bd = lisp_bd;
    n.opcode = 1;
    lisp_notify_local_ip(&n);
    EXPECT_FALSE(cached(vm, 32)) << "not cached while the RLOC is unusable";
}

TEST_F(L3Lisp, the_lock_free_lisp_on_answer_is_the_locked_getters)
{
    struct {
        uint8_t up;
        uint32_t on, itr_etr, want;
    } cases[] = {{1, 1, 0, 1}, {1, 0, 1, 1}, {1, 0, 0, 0}, {0, 1, 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "up " << (int)c.up << " on " << c.on << " itr/etr " << c.itr_etr);
        op(434, c.on, nullptr);
        op(495, c.itr_etr, nullptr);
        __atomic_store_n(&lisp_stage_is_up, c.up, __ATOMIC_RELEASE);
        EXPECT_EQ(qk_lisp_get_enable_nolock(), c.want);
        EXPECT_EQ(qk_lisp_get_enable(), c.want);
    }
    __atomic_store_n(&lisp_stage_is_up, (uint8_t)1, __ATOMIC_RELEASE);
    op(495, 0, nullptr);
    op(434, 1, nullptr);
}

// Each setting flushes the map cache only when its answer (LISP on, the RLOC
// usable) changes, or the RLOC's address goes or changes; operation 497
// clears its three settings without a flush; a LISP port going down loses
// only its own local mappings.
TEST_F(L3Lisp, the_settings_flush_the_map_cache_only_when_their_answer_changes)
{
    auto has = [](uint32_t eid) {
        qk_lisp_addr k = a4(eid, 32);
        qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 1);
        if (m)
            lisp_unlock_cache_entry(m, 1);
        return m != nullptr;
    };
    auto cfg = [] {
        qk_lisp_cfg_t c{};
        EXPECT_EQ(qk_lisp_get_config(0, &c), 0u);
        return c;
    };
    uint8_t mac[6];
    memcpy(mac, RLOC_MAC, 6);
    struct {
        const char *what;
        std::function<void()> act;
        bool flushed;
    } cases[] = {
        {"434 on again", [] { op(434, 1, nullptr); }, false},
        {"434 off", [] { op(434, 0, nullptr); }, true},
        {"495 on while 434 is on", [] { op(495, 1, nullptr); }, false},
        {"435 address 0", [&] { uint32_t n = 6; qk_lisp_set_rloc_ip_mac(0, mac, &n); }, true},
        {"435 the same address", [&] { uint32_t n = 6; qk_lisp_set_rloc_ip_mac(RLOC, mac, &n); }, false},
        {"508 the same record", [] { set_rloc(RLOC); }, false},
        {"508 another address", [] { set_rloc(RLOC + 1); }, true},
        {"509", [] { uint8_t r[28] = {}; qk_lisp_del_rloc_ip_pool_cfg(0, r); }, true},
        {"497", [] { qk_lisp_cleanup(0); }, false},
        {"444 the same port", [] { qk_lisp_set_rloc_ltl(VMK); }, false},
        {"the RLOC port going down", [] { qk_lisp_set_lisp_port_state(VMK, 2); }, true},
    };
    for (auto &c : cases) {
        op(495, 0, nullptr);
        op(434, 1, nullptr);
        set_rloc(RLOC);
        qk_lisp_set_rloc_ltl(VMK);
        ASSERT_EQ(qk_lisp_get_rloc_usability(), 1u) << c.what;
        remote(REMOTE, 32, QK_LISP_ACTION_ENCAP, RRLOC);
        ASSERT_TRUE(has(REMOTE)) << c.what;
        c.act();
        EXPECT_EQ(!has(REMOTE), c.flushed) << c.what;
    }
    // The same record again reads no port states: they stay as the event
    // left them.
    set_rloc(RLOC);
    qk_lisp_cfg_t c = cfg();
    EXPECT_EQ(c.rloc_link_state, 2u) << "the RLOC port's event sets both states";
    EXPECT_EQ(c.rloc_admin_state, 2u);
    qk_lisp_set_rloc_ltl(VMK);

    // 497 clears the ITR/ETR role, glean mapping and the proxy ETR.
    uint32_t all[4] = {1, 1, RRLOC, 1};
    EXPECT_EQ(qk_lisp_set_global_config(0, all), 0u);
    c = cfg();
    EXPECT_EQ(c.itr_etr_enabled + c.glean_mapping, 2);
    EXPECT_EQ(c.petr_ip, RRLOC);
    qk_lisp_cleanup(0);
    c = cfg();
    EXPECT_EQ(c.itr_etr_enabled + c.glean_mapping, 0);
    EXPECT_EQ(c.petr_ip, 0u);
    EXPECT_EQ(c.lisp_is_on, 1);

    // Operation 440 by kind: 3 only the proxy ETR, 5 nothing, no buffer an
    // error.
    const qk_lisp_cfg_t before = cfg();
    uint32_t kind3[4] = {3, 1, RRLOC, 1}, kind5[4] = {5, 1, RRLOC, 1};
    EXPECT_EQ(qk_lisp_set_global_config(0, kind5), 0u);
    c = cfg();
    EXPECT_EQ(memcmp(&before, &c, sizeof c), 0) << "kind 5";
    EXPECT_EQ(qk_lisp_set_global_config(0, kind3), 0u);
    c = cfg();
    EXPECT_EQ(c.petr_ip, RRLOC);
    c.petr_ip = before.petr_ip;
    EXPECT_EQ(memcmp(&before, &c, sizeof c), 0) << "kind 3 changes only the proxy ETR";
    EXPECT_EQ(qk_lisp_set_global_config(0, nullptr), 0xFFFFFFFFu);
    op(496, 0, nullptr);

    // Operation 473 reports the segment code's count in place of counter 14.
    qk_write_lock(&qk_lisp_dpstats_lock);
    qk_lisp_dpstats[QK_LISP_STAT_NOENCAP] = 5;
    qk_write_unlock(&qk_lisp_dpstats_lock);
    const uint64_t noencap = __atomic_load_n(&lisp_noencap_pkts_cntr, __ATOMIC_RELAXED);
    __atomic_store_n(&lisp_noencap_pkts_cntr, (uint64_t)9, __ATOMIC_RELAXED);
    EXPECT_EQ(counter(QK_LISP_STAT_NOENCAP), 9u);
    __atomic_store_n(&lisp_noencap_pkts_cntr, noencap, __ATOMIC_RELAXED);
    op(489, 0, nullptr);

    // A LISP port going down: its local mappings go, another port's stay.
    local(EID_A, MAC_A, VM_A);
    local(EID_B, MAC_B, VM_B);
    qk_lisp_set_lisp_port_state(VM_A, 2);
    EXPECT_FALSE(has(EID_A));
    EXPECT_TRUE(has(EID_B));
    qk_lisp_set_lisp_port_state(VM_A, 1);
}

// LISP's stages go on a frame from a regular port; a service VM's inside
// port gets none of them and the answer 1; LISP off sets nothing.
TEST_F(L3Lisp, a_service_vms_inside_port_gets_no_lisp_stages)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(VM_A);
    ASSERT_NE(e, nullptr);
    const uint8_t kind = qk_port_ld(e->vzone_port_type);
    struct {
        uint8_t port_type;
        uint32_t on, want_rc;
        uint64_t want_stages, want_list;
    } cases[] = {{QK_VZONE_PORT_REGULAR, 1, 0, 0xC2000, 0xC0000},
                 {QK_VZONE_PORT_OUTSIDE, 1, 0, 0xC2000, 0xC0000},
                 {QK_VZONE_PORT_INSIDE, 1, 1, 0, 0},
                 {QK_VZONE_PORT_REGULAR, 0, 0, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "port type " << (int)c.port_type << " on " << c.on);
        op(434, c.on, nullptr);
        qk_port_st(e->vzone_port_type, c.port_type);
        qk_packet_context *ctx = qk_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        ctx->src_ltl = VM_A;
        ctx->stage_mask = 0;
        ctx->list_stage_mask = 0;
        EXPECT_EQ(qk_lisp_enable_stages(ctx), c.want_rc);
        EXPECT_EQ(ctx->stage_mask, c.want_stages);
        EXPECT_EQ(ctx->list_stage_mask, c.want_list);
        qk_free_packet(ctx);
    }
    // A frame from the inside port to a remote EID is not encapsulated.
    op(434, 1, nullptr);
    remote(REMOTE, 32, QK_LISP_ACTION_ENCAP, RRLOC);
    qk_port_st(e->vzone_port_type, QK_VZONE_PORT_INSIDE);
    inject(a, from_a(ipv4(EID_A, REMOTE, 64, 84)));
    for (const bytes &f : at(up, 200ms))
        EXPECT_FALSE(f.size() >= 14 + 36 && f[14 + 9] == 17 && f[14 + 22] == 0x12 && f[14 + 23] == 0xb5)
            << "left in the LISP header";
    EXPECT_EQ(counter(QK_LISP_STAT_ENCAPS_RLOC), 0u);
    qk_port_st(e->vzone_port_type, kind);
    drain();
    EXPECT_EQ(qk_lisp_enable_stages(nullptr), 1u);
}
}  // namespace

namespace {

// The outer header of an inner UDP packet: the type of service copied, the
// source port's 8 bits from the addresses, the protocol and both ports (a
// flow differing only in its source port gets another one).
TEST(LispHeader, TheOuterHeaderCarriesTheInnerFlowsHash)
{
    const uint16_t saved = qk_global_vxlan_udp_port;
    qk_global_vxlan_udp_port = 4789;
    bytes inner = ipv4(EID_A, REMOTE, 64, 100, 17, 1234, 80);
    inner[1] = 0x28;
    uint8_t h[36];
    qk_lisp_encap_lisp_header(h, RLOC, RRLOC, inner.data());
    // (0x0a01010a ^ 0x0a020214 ^ 17 ^ 1234 ^ 80) & 0xff = 0x8d.
    EXPECT_EQ(ctl_to_hex(bytes(h, h + 36)),
              ctl_to_hex(ctl_hex("4528 0088 0000 4000 ff11 66ed 0a210005 0a210009 f08d 12b5 0074 0000 00000000 "
                                 "00000001")));
    inner = ipv4(EID_A, REMOTE, 64, 100, 17, 1235, 80);
    qk_lisp_encap_lisp_header(h, RLOC, RRLOC, inner.data());
    EXPECT_EQ(h[20] << 8 | h[21], 0xf08c);
    // The destination port follows the configured VXLAN port.
    qk_global_vxlan_udp_port = 8472;
    qk_lisp_encap_lisp_header(h, RLOC, RRLOC, inner.data());
    EXPECT_EQ(h[22] << 8 | h[23], 8472);
    qk_global_vxlan_udp_port = saved;
}

}  // namespace
