// The SPAN tests' fixture: the loaded data path of the in-process host, four
// access ports of VLAN 100 whose list transmit records what leaves them,
// the SPAN operations through their rows and frames injected from a port
// (packet-list or per-packet scheduling).
#pragma once
#include <gtest/gtest.h>
#include <hsw/qvs_trq.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "ltl/qk_pixmtable.h"
#include "monitor/qk_monitor.h"
#include "monitor/qk_span.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched.h"
#include "pipeline/stage_ingress.h"
#include "pipeline/sched_packet.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_porttable.h"
#include "switch/qk_datapath_enabled.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_pkt.h"

namespace {

// Frames enter through inject(), run through the data path's scheduler and, when they leave one of
// the four ports, end in record_tx(), which copies their bytes into g_sent. Tests then read that
// shared record by port with sent_to(), under g_mu. SetUp() builds the VLAN, the ports and the
// SPAN port before it enables the data path. TearDown() waits for deferred work before it unhooks
// the ports. Sessions, sources, destinations and filters are set up in between by operation
// number, and learn_b() comes before a test that needs known unicast.
constexpr uint32_t A = 60, B = 61, D = 62, E = 63;
constexpr uint32_t PORTS[] = {A, B, D, E};
const uint8_t MAC_A[6] = {0x02, 0, 0, 0x26, 0x60, 0x01};
const uint8_t MAC_B[6] = {0x02, 0, 0, 0x26, 0x61, 0x01};
const uint8_t MAC_D[6] = {0x02, 0, 0, 0x26, 0x62, 0x01};

// The Ethernet II and IPv4 decoders' fields of a context, its headers as
// offsets into its frame (-1: none).
struct decode_view {
    // Holds just the L2 and IPv4 bits, so what other decoders parsed does not affect a comparison.
    uint32_t parsed;
    uint8_t rx_type, l2_valid, l3_type, mcast, encap_type, ip_proto, ip_frag, ip_tos, ip_newtos;
    uint16_t ethertype, l3_offset, l4_offset, ip_frag_word, ip_hdr_len, ip_total_len;
    uint32_t oui, ip_sa, ip_da;
    uint64_t key0, key1;
    // Offsets, not pointers, so two contexts over different buffers compare equal when their
    // headers start at the same place.
    long nh, h;
    bool operator==(const decode_view &) const = default;
};
inline decode_view decode_of(const qk_packet_context *c)
{
    const uint8_t *mac = c->platform_pkt ? qk_platform_packet_mac_header(c->platform_pkt) : nullptr;
    auto at = [mac](const uint8_t *p) { return p && mac ? (long)(p - mac) : -1L; };
    // The values follow the members' declaration order, so a new member needs its value at the
    // same position here.
    return {c->parsed_mask & (QK_HF_L2 | QK_HF_IPV4), c->rx_type, c->l2_valid, c->l3_type, c->mcast, c->encap_type,
            c->ip_proto, c->ip_frag, c->ip_tos, c->ip_newtos, c->ethertype, c->l3_offset, c->l4_offset,
            c->ip_frag_word, c->ip_hdr_len, c->ip_total_len, c->oui, c->ip_sa, c->ip_da, c->quick_key[0],
            c->quick_key[1], at(c->nh.raw), at(c->h.raw)};
}

struct sent {
    uint32_t ltl;
    std::vector<uint8_t> bytes;
    decode_view decode;  // of the context that sent it
};
std::mutex g_mu;
std::vector<sent> g_sent;

// Takes every packet off the list and frees it, so only the copied bytes outlive the call. All
// frames of one call share the decode of the one context passed. Without a context the view is all
// zero, its header offsets 0 and not -1.
uint32_t record_tx(uint32_t ltl, void *, qk_platform_pktlist_t list, qk_packet_context *ctx)
{
    std::lock_guard<std::mutex> g(g_mu);
    // Taken before the loop, because decode_of() reads the context's packet, which may be among
    // those freed below.
    const decode_view d = ctx ? decode_of(ctx) : decode_view{};
    while (qk_platform_pkt_t p = qk_platform_pktlist_dequeue(list, nullptr)) {
        sent s{ltl, std::vector<uint8_t>(qk_platform_packet_length(p)), d};
        vmk_PktCopyBytesOut(s.bytes.data(), (uint32_t)s.bytes.size(), 0, p);
        g_sent.push_back(std::move(s));
        qk_platform_free_packet(p);
    }
    return 0;
}

class Span : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        qk_bd_info info;
        memset(&info, 0, sizeof(info));
        info.vlan = 100;
        info.vdc = 1;
        info.swbd = 100;
        // The bridge domain and the ports outlive a test, so they are created only when absent,
        // while the port settings below are applied afresh each time.
        if (qk_vlan_to_hwbd(100) == 0) {
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
        for (uint32_t ltl : PORTS) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u);
            }
            uint32_t mode = 0, vlan = 100, admin = 1;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            qk_cbl_req_t r{100, 1, 0, 0};
            ASSERT_EQ(qk_set_port_cbl_state(ltl, &r), 0u);
            ASSERT_EQ(qk_set_port_admin_state(ltl, &admin), 0u);
            qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
            ASSERT_NE(e, nullptr);
            e->tx_list_fn = record_tx;
            e->platform_device = e;
        }
        // The SPAN port forwards on the SPAN VLAN, as the agent sets it.
        uint32_t one = 1;
        qk_cbl_req_t r{1, 1, 0, 0};
        ASSERT_EQ(qk_set_port_native_vlan(QK_SPAN_LTL, &one), 0u);
        ASSERT_EQ(qk_set_port_cbl_state(QK_SPAN_LTL, &r), 0u);
        qk_datapath_enable();
        clear_sent();
    }
    void TearDown() override
    {
        // Runs while the ports are still hooked; the barrier then lets deferred work finish before
        // the hooks and the module scope go.
        EXPECT_EQ(call_key(246, 0), 0u);
        qk_dp_defer_barrier();
        for (uint32_t ltl : PORTS)
            if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl)) {
                e->tx_list_fn = nullptr;
                e->platform_device = nullptr;
            }
        // A per-packet inject() leaves this global at 0; the next test starts with packet lists
        // again.
        __atomic_store_n(&qvs_do_packet_list, 1u, __ATOMIC_RELAXED);
        delete scope;
    }

    static void clear_sent()
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_sent.clear();
    }
    // Returns a copy, so callers can walk the frames without holding the lock.
    static std::vector<sent> sent_frames()
    {
        std::lock_guard<std::mutex> g(g_mu);
        return g_sent;
    }
    static std::vector<sent> sent_to(uint32_t ltl)
    {
        std::vector<sent> out;
        // The lock is taken inside sent_frames(); holding g_mu here as well would deadlock, as
        // std::mutex is not recursive.
        for (const sent &s : sent_frames())
            if (s.ltl == ltl)
                out.push_back(s);
        return out;
    }

    static const qk_dpa_op_impl *row(uint32_t op)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_NE(o, nullptr) << op;
        return o;
    }
    static uint32_t call_key(uint32_t op, uint32_t key)
    {
        const qk_dpa_op_impl *o = row(op);
        // 0xdead tells a missing operation or handler apart from the small status codes the tests
        // expect.
        return o && o->fn_key ? o->fn_key(key) : 0xdead;
    }
    static uint32_t call(uint32_t op, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    static uint32_t call_list(uint32_t op, uint32_t key, std::vector<uint32_t> words, uint32_t size = 0)
    {
        const qk_dpa_op_impl *o = row(op);
        // The size is in bytes: three words give 12 unless the caller names another size, such as
        // an odd one to test the size check.
        uint32_t n = size ? size : (uint32_t)(4 * words.size());
        // Rounds up and adds a spare word, so a size of 10 gets four words and the handler has
        // room for the whole size it is told. The words are a by-value copy, so a reply written
        // there is dropped.
        words.resize((n + 3) / 4 + 1);
        return o && o->fn_count ? o->fn_count(key, words.data(), &n) : 0xdead;
    }
    static uint32_t add_session(uint32_t id, uint32_t type = 0)
    {
        qk_span_ssn_data d{};
        d.ssn_id = id;
        d.ssn_type = type;
        return call(99, 0, &d);
    }
    static uint32_t src(uint32_t op, uint32_t id, uint32_t item, uint32_t dir)
    {
        qk_span_src_req r{id, item, dir};
        return call(op, id, &r);
    }
    static uint32_t dest(uint32_t op, uint32_t id, uint32_t ltl)
    {
        qk_span_dest_req r{};
        r.dest_ltl = ltl;
        return call(op, id, &r);
    }
    static uint32_t filter(uint32_t id, std::vector<uint32_t> vlans)
    {
        // The request is the session id in four bytes, then one bit per VLAN: VLAN 10 is bit 2 of
        // byte 5, VLAN 20 bit 4 of byte 6. A VLAN must lie within the bitmap, as nothing here
        // checks it.
        uint8_t b[QK_SPAN_FILTER_REQ_SIZE] = {};
        memcpy(b, &id, 4);
        for (uint32_t v : vlans)
            b[4 + v / 8] |= (uint8_t)(1u << (v % 8));
        return call(168, 0, b);
    }
    static qk_port_entry_t *entry(uint32_t ltl) { return qk_get_ltl_port_entry_valid(ltl); }

    // A UDP frame; the tag is the last byte of its source address, so that
    // frames of another tag are another flow (no decision of the list
    // scheduler carries over).
    static std::vector<uint8_t> frame(const uint8_t *da, const uint8_t *sa, uint8_t tag)
    {
        // 14 bytes of Ethernet header and the 50 that the IPv4 total length states; the bytes
        // behind the IPv4 header stay zero.
        std::vector<uint8_t> f(64, 0);
        memcpy(f.data(), da, 6);
        memcpy(f.data() + 6, sa, 6);
        f[12] = 0x08;
        const uint8_t ip[20] = {0x45, 0, 0, 50, 0, 1, 0, 0, 64, 17, 0, 0, 10, 26, 0, tag, 10, 26, 0, 200};
        memcpy(f.data() + 14, ip, 20);
        // The IPv4 header checksum, summed with its own field still zero. For tag 1 the words add
        // to 0x9a41, whose complement 0x65be goes to bytes 24 and 25. One fold is enough for ten
        // words.
        uint32_t s = 0;
        for (int i = 0; i < 20; i += 2)
            s += (uint32_t)(ip[i] << 8 | ip[i + 1]);
        s = (s & 0xffff) + (s >> 16);
        s = ~s & 0xffff;
        f[24] = (uint8_t)(s >> 8);
        f[25] = (uint8_t)s;
        return f;
    }
    static vmk_PktHandle *packet(const std::vector<uint8_t> &bytes)
    {
        vmk_PktHandle *pkt = nullptr;
        EXPECT_EQ(vmk_PktAlloc((uint32_t)bytes.size(), &pkt), VMK_OK);
        EXPECT_EQ(vmk_PktCopyBytesIn(pkt, 0, bytes.data(), (uint32_t)bytes.size()), VMK_OK);
        return pkt;
    }
    // One frame from a port, scheduled as a packet list or per packet.
    static void inject(const std::vector<uint8_t> &f, uint32_t from, bool lists)
    {
        // Set before scheduling, and it stays in force until the next inject() or TearDown().
        __atomic_store_n(&qvs_do_packet_list, lists ? 1u : 0u, __ATOMIC_RELAXED);
        if (lists) {
            qk_platform_pktlist_t l = nullptr;
            qk_platform_pktlist_init(&l, 0);
            qk_platform_pktlist_enqueue(l, packet(f), nullptr);
            qk_sched_packet_list(from, l, 0, 0);
            // The list itself remains the caller's after scheduling, so it is released here.
            qk_platform_pktlist_free(l);
            vmk_PktListFree(l);
        } else {
            qk_packet_context *ctx = qk_alloc_packet();
            ASSERT_NE(ctx, nullptr);
            // The context and its packet go to the scheduler together and are not freed here.
            qk_packet_set_platform_pkt(ctx, packet(f));
            ctx->src_ltl = from;
            // A reader section, as the receive entry opens one.
            qk_dp_read_begin();
            qk_datapath_sched(ctx);
            qk_dp_read_end();
        }
    }
    // B speaks, so that A's frames to B are known unicast.
    static void learn_b(bool lists)
    {
        // Teaches B's address on port B; what this frame sends out is then cleared, so that tests
        // count only their own frames. Tag 0 keeps it a flow apart from the tests' tags from 1 up.
        inject(frame(MAC_A, MAC_B, 0), B, lists);
        clear_sent();
    }
};

}  // namespace
