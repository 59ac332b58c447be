// QoS through its operation rows and stages in the loaded data path of the
// in-process test host (a switch with an uplink and two vNICs): builders of
// the packed policy, node and instance records, a session helper, real
// IPv4 frames as packet contexts, and the notifications 44 it sends.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "qos/qk_qos.h"
#include "qos/qk_qos_table.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_time.h"

using bytes = std::vector<uint8_t>;

// Appends v low byte first whatever the host's byte order: 7000 (0x1b58) becomes 58 1b 00 00. The
// record builders below rest on this.
inline void put32(bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}
// The low word goes first, so the eight bytes together are one little-endian 64-bit value.
inline void put64(bytes &b, uint64_t v)
{
    put32(b, (uint32_t)v);
    put32(b, (uint32_t)(v >> 32));
}

// A set action of a u32 value (kinds 0 to 4).
inline bytes set_action(uint32_t kind, uint32_t value)
{
    bytes b;
    put32(b, kind);
    put32(b, value);
    // Each set action is 25 bytes, whatever its kind. Here 8 are used and 17 stay zero, so that
    // policy_body can lay actions end to end.
    b.resize(25, 0);
    return b;
}

// Node records (qk_qos_policy_node_t): a policer and a class map.
inline bytes policer_node(uint64_t cir, uint64_t pir, uint64_t bc, uint64_t be, uint32_t rate_unit,
                          uint32_t burst_unit, uint8_t flags, const bytes &conform = bytes(25, 0))
{
    // The leading word is 1 for a policer and 0 for a class map. The sizes add up to 4 + 32 + 8 +
    // 1 + 3 + 25 = 73 bytes, the same length that classmap_node pads to.
    bytes b = {1, 0, 0, 0};
    put64(b, cir);
    put64(b, pir);
    put64(b, bc);
    put64(b, be);
    put32(b, rate_unit);
    put32(b, burst_unit);
    b.push_back(flags);
    // Three zero bytes after the flags put the conform action at offset 48.
    b.insert(b.end(), 3, 0);
    b.insert(b.end(), conform.begin(), conform.end());
    return b;
}
inline bytes filter(uint8_t type, const bytes &param, uint8_t negate = 0, uint32_t id = 0)
{
    bytes b;
    put32(b, id);
    b.push_back(negate);
    b.push_back(type);
    b.insert(b.end(), param.begin(), param.end());
    // Pads only, never cuts: the 6-byte head and a short parameter fill 26 bytes, while a longer
    // parameter, such as one from range_filter, keeps its full length.
    if (b.size() < 26)
        b.resize(26, 0);
    return b;
}
inline bytes range_filter(uint8_t type, const std::vector<std::pair<uint32_t, uint32_t>> &r, uint32_t id = 0)
{
    bytes p;
    // The count comes first, then a low and a high word for each range. One range uses 12 bytes
    // and is padded to 28, which makes a filter of 34 bytes with its head.
    put32(p, (uint32_t)r.size());
    for (auto [lo, hi] : r) {
        put32(p, lo);
        put32(p, hi);
    }
    // 26 + 8 bytes per range in all.
    p.resize(20 + 8 * r.size(), 0);
    return filter(type, p, 0, id);
}
// A bitmap parameter of bits/8 bytes with the given values set.
inline bytes bitmap(uint32_t bits, const std::vector<uint32_t> &vals)
{
    bytes p;
    // The parameter begins with its bitmap size in bytes, so bits has to be a multiple of 8.
    put32(p, bits / 8);
    p.resize(4 + bits / 8, 0);
    // The highest bit of a byte stands for its lowest value: 5 sets 0x80 >> 5 = 0x04 in the first
    // bitmap byte. Each value must be below bits, as the index is not checked here.
    for (uint32_t v : vals)
        p[4 + v / 8] |= (uint8_t)(0x80u >> (v % 8));
    return p;
}
inline bytes classmap_node(uint8_t op, const std::vector<bytes> &filters)
{
    // The filter count is a single byte at offset 6, and the filters follow from offset 7 without
    // gaps.
    bytes b = {0, 0, 0, 0, op, 0, (uint8_t)filters.size()};
    for (const bytes &f : filters)
        b.insert(b.end(), f.begin(), f.end());
    // Two 26-byte filters give 7 + 52 = 59 bytes and are padded to 73; three give 85 and stay as
    // they are.
    if (b.size() < 73)
        b.resize(73, 0);
    return b;
}

// One class of a policy as the tests write it; policy_body turns it into its packed form. class_id
// and policer_id name nodes by the ids given to add_node.
struct qos_class {
    uint32_t class_id;
    // The default means that the class has no policer. policy_body widens it to 64 bits with a
    // zero high word, not as all ones.
    uint32_t policer_id = 0xffffffff;
    // Holds at most two actions of 25 bytes each, since policy_body has two slots per class but
    // writes the full size as the count.
    std::vector<bytes> sets;
};
inline bytes policy_body(const std::vector<qos_class> &classes)
{
    // A 4-byte class count, then 82 bytes per class: three 64-bit words, two 32-bit words and two
    // 25-byte action slots. Two classes take 168 bytes.
    bytes b;
    put32(b, (uint32_t)classes.size());
    for (const qos_class &c : classes) {
        put64(b, c.class_id);
        put64(b, c.policer_id);
        put64(b, 0);
        put32(b, (uint32_t)c.sets.size());
        put32(b, 0);
        // Both slots are written even when unused, because the next class is found by a fixed
        // stride.
        for (size_t i = 0; i < 2; i++) {
            bytes s = i < c.sets.size() ? c.sets[i] : bytes(25, 0);
            b.insert(b.end(), s.begin(), s.end());
        }
    }
    return b;
}

// Queuing set actions: a bandwidth share, a queue length.
inline bytes bw_action(uint64_t bw)
{
    // The fields add up to 25 bytes with no padding: 4 + 1 + 4 + 8 + 8. The single byte after the
    // kind leaves bw unaligned at offset 9.
    bytes b;
    put32(b, QK_QOS_SET_BW);
    b.push_back(0);
    put32(b, 0);
    put64(b, bw);
    put64(b, 0);
    return b;
}
inline bytes qlen_action(uint64_t q)
{
    // The length sits at offset 12, unlike the bandwidth in bw_action; 20 bytes are used and 5 are
    // padding.
    bytes b;
    put32(b, QK_QOS_SET_QLEN);
    put32(b, 0);
    put32(b, 0);
    put64(b, q);
    b.resize(25, 0);
    return b;
}
// A queuing class map matching one CoS value.
inline bytes cos_queue_node(uint32_t cos)
{
    // cos must be below 32, the width of the bitmap. CoS 3 sets 0x10 in its first byte.
    return classmap_node(QK_QOS_OP_OR, {filter(QK_QOS_MATCH_QUEUE, bitmap(32, {cos}))});
}

inline bytes pinst_record(uint32_t policy, uint32_t id, uint8_t use, uint32_t ltl, uint8_t kind = 0,
                          uint8_t flags = 0)
{
    // Packed to 19 bytes: the three single bytes after the id put ltl at offset 15.
    bytes b;
    put64(b, policy);
    put32(b, id);
    b.push_back(use);
    b.push_back(kind);
    b.push_back(flags);
    put32(b, ltl);
    return b;
}
inline bytes inst_req(uint32_t id, const bytes &pinst)
{
    // The request has a 40-byte head that holds only the id, followed by the instance record: 59
    // bytes with one from pinst_record.
    bytes b;
    put32(b, id);
    put32(b, 0);
    b.resize(40, 0);
    b.insert(b.end(), pinst.begin(), pinst.end());
    return b;
}

// Host, switch and ports are built once per suite and shared by its tests, so policy state
// outlives a test unless TearDown resets it. The module scope, the event list and the virtual
// clock are renewed for each test. Tests normally open a session, add nodes and then a policy,
// verify and commit, and run frames from udp().
class QosOps : public ::testing::Test {
protected:
    static hsw_test_host host;
    // Held by pointer because it has to last from SetUp to TearDown, across the test body.
    hsw_module_scope *scope = nullptr;
    // Port numbers of the two vNICs in ascending order, found by the scan in SetUpTestSuite.
    static uint32_t vm[2];
    // Static because the notification callback is a plain function that gets no fixture object.
    static std::vector<qk_qos_pinst_event> events;

    static void on_pinst_event(const void *p)
    {
        qk_qos_pinst_event e;
        memcpy(&e, p, sizeof e);
        events.push_back(e);
    }

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", "dvsqos", 64, "48 48 48 48"), VMK_OK);
        const char *names[3] = {"vmnic0", "vm1.eth0", "vm2.eth0"};
        // Port 0 is the uplink, and the others are vNICs with a dvport and a VM id. The MAC
        // addresses end in i + 1, so vm1.eth0 has 02, the destination that udp() uses.
        for (uint8_t i = 0; i < 3; i++) {
            dvs_port_config c;
            c.name = names[i];
            c.uplink = i == 0;
            const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x98, 0x00, (uint8_t)(i + 1)};
            memcpy(c.mac, mac, 6);
            c.port_group = i == 0 ? "pg-up" : "pg-vm";
            if (i) {
                c.dvport = std::to_string(400 + i);
                c.vm_bios_uuid = "4298-00-" + std::to_string(i);
            }
            vmk_SwitchPortID id = 0;
            std::string err;
            ASSERT_EQ(dvs_port_add("dvsqos", &c, &id, &err), VMK_OK) << err;
        }
        dvs_prop_sync();
        hsw_module_scope s(host.qssnet_id());
        uint32_t n = 0;
        // The bound on n also keeps the writes inside vm[2]; the assertion after the loop catches
        // a scan that found fewer than two ports.
        for (uint32_t ltl = 50; ltl < 1040 && n < 2; ltl++)
            if (qk_get_ltl_port_entry_valid(ltl))
                vm[n++] = ltl;
        ASSERT_EQ(n, 2u);
        ASSERT_EQ(qk_dp_register_notification(44, on_pinst_event, 0), 0);
    }
    static void TearDownTestSuite()
    {
        {
            // The inner block ends the module scope before the switch is destroyed and the host
            // stopped.
            hsw_module_scope s(host.qssnet_id());
            qk_dp_unregister_notification(44, on_pinst_event);
        }
        dvs_prop_sync();
        dvs_switch_destroy("dvsqos");
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        // The list is static, so events of the previous test would otherwise still be in it.
        events.clear();
        // Refills happen when a test moves the clock.
        hsw_clock_set_virtual(0);
    }
    void TearDown() override
    {
        // Both resets have to succeed, and they run while the module scope still exists; it is
        // deleted last.
        uint32_t zero = 0;
        EXPECT_EQ(op_buf(242, 0, &zero), 0u);
        EXPECT_EQ(op_buf(374, 255, &zero), 0u);
        hsw_clock_set_real();
        delete scope;
    }

    static const qk_dpa_op_impl *row(uint32_t op)
    {
        // A missing row is reported here without ending the test, as ASSERT cannot be used in a
        // function that returns a value. The callers therefore check for null.
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_NE(o, nullptr) << op;
        return o;
    }
    static uint32_t op_key(uint32_t op, uint32_t key)
    {
        const qk_dpa_op_impl *o = row(op);
        // 0xdead stands for a missing row or a row without this kind of function, so it cannot
        // pass for the 0 of a successful call.
        return o && o->fn_key ? o->fn_key(key) : 0xdead;
    }
    static uint32_t op_buf(uint32_t op, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    static uint32_t op_len(uint32_t op, uint32_t key, bytes buf, uint32_t *len = nullptr, bytes *out = nullptr)
    {
        const qk_dpa_op_impl *o = row(op);
        // A nonzero *len replaces the buffer size as the length passed in, which lets a test state
        // a length that differs from the record. With null or 0 the real size is used.
        uint32_t l = len && *len ? *len : (uint32_t)buf.size();
        uint32_t rc = o && o->fn_count ? o->fn_count(key, buf.data(), &l) : 0xdead;
        if (len)
            *len = l;
        // buf is the function's own copy, so what the operation wrote is seen only through out. It
        // keeps its original size and is not cut to the returned length.
        if (out)
            *out = buf;
        return rc;
    }
    static uint32_t op_two(uint32_t op, uint32_t key, void *a, void *b)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_buf2 ? o->fn_buf2(key, a, b) : 0xdead;
    }

    static uint32_t open(uint32_t ses, uint32_t table)
    {
        return op_buf(230, ses, &table);
    }
    static uint32_t add_node(uint32_t ses, uint32_t id, const bytes &node)
    {
        // An 8-byte head of id and zero word precedes the node, so a 73-byte node is sent as 81
        // bytes.
        bytes r;
        put32(r, id);
        put32(r, 0);
        r.insert(r.end(), node.begin(), node.end());
        return op_len(203, ses, r);
    }
    static uint32_t add_policy(uint32_t ses, uint32_t id, const std::string &name, const bytes &body,
                               uint8_t type = 0)
    {
        bytes r;
        put32(r, id);
        // The name field is 41 bytes, zero-filled: up to 40 characters leave a terminator. The
        // type follows at offset 45 and the body at 46.
        bytes n(41, 0);
        memcpy(n.data(), name.data(), name.size());
        r.insert(r.end(), n.begin(), n.end());
        r.push_back(type);
        r.insert(r.end(), body.begin(), body.end());
        return op_len(200, ses, r);
    }
    static uint32_t add_inst(uint32_t ses, uint32_t id, const bytes &pinst, qk_qos_dp_status *st = nullptr)
    {
        bytes r = inst_req(id, pinst);
        // Takes the status when the caller does not want it, since the operation is given a buffer
        // either way.
        qk_qos_dp_status s = {};
        return op_two(205, ses, r.data(), st ? st : &s);
    }
    static uint32_t verify_commit(uint32_t ses)
    {
        qk_qos_dp_status st = {};
        // Operation 207 runs only if 231 returned 0. Otherwise 208 is run on the session, its
        // result is dropped and the caller gets the code of 231. A failure of 207 is returned
        // without running 208.
        uint32_t rc = op_buf(231, ses, &st);
        if (rc == 0)
            rc = op_buf(207, ses, &st);
        else
            op_key(208, ses);
        return rc;
    }

    // The policy 1 "voice": class 10 (UDP 16384-32767) sets DSCP
    // 46; class 11 (the default) is policed by node 20.
    static void load_voice(uint32_t ses, const bytes &policer, uint32_t table = 0)
    {
        // The nodes go in before the policy that names them by id. The session is left
        // uncommitted, so the caller goes on with verify_commit.
        ASSERT_EQ(open(ses, table), 0u);
        ASSERT_EQ(add_node(ses, 10, classmap_node(QK_QOS_OP_AND, {range_filter(9, {{16384, 32767}})})), 0u);
        ASSERT_EQ(add_node(ses, 11, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
        ASSERT_EQ(add_node(ses, 20, policer), 0u);
        ASSERT_EQ(add_policy(ses, 1, "voice", policy_body({{10, 0xffffffff, {set_action(0, 46)}}, {11, 20, {}}})),
                  0u);
    }

    // An Ethernet/IPv4/UDP frame of total length len from src with the
    // given type-of-service, as a context with its list of one frame.
    static qk_packet_context *udp(uint32_t src, uint16_t dport, uint8_t tos = 0, uint32_t len = 100,
                                  bool bcast = false)
    {
        // len must be at least 38, as the writes below reach the UDP ports: 14 + 20 + 4 bytes.
        bytes f(len, 0);
        const uint8_t da[6] = {0x02, 0x00, 0x00, 0x98, 0x00, 0x02};
        const uint8_t sa[6] = {0x02, 0x00, 0x00, 0x98, 0x00, 0x01};
        if (bcast)
            memset(f.data(), 0xff, 6);
        else
            memcpy(f.data(), da, 6);
        memcpy(f.data() + 6, sa, 6);
        f[12] = 0x08;
        uint8_t *ip = f.data() + 14;
        ip[0] = 0x45;
        ip[1] = tos;
        // The IPv4 total length leaves out the Ethernet header: a frame of 100 bytes gives 86.
        uint16_t tl = (uint16_t)(len - 14);
        ip[2] = (uint8_t)(tl >> 8);
        ip[3] = (uint8_t)tl;
        ip[8] = 64;
        ip[9] = 17;
        const uint8_t s[4] = {10, 98, 0, 1}, d[4] = {10, 98, 0, 2};
        memcpy(ip + 12, s, 4);
        memcpy(ip + 16, d, 4);
        // The checksum field is still zero while the header is summed, as the algorithm requires.
        // The tos and length bytes must therefore be set before this point.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (uint32_t)((ip[i] << 8) | ip[i + 1]);
        // Carries above 16 bits are added back in until none is left, which gives the one's
        // complement sum.
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        ip[10] = (uint8_t)(~sum >> 8);
        ip[11] = (uint8_t)~sum;
        uint8_t *u = ip + 20;
        // Source port 0x3039, which is 12345; the destination port is the caller's.
        u[0] = 0x30;
        u[1] = 0x39;
        u[2] = (uint8_t)(dport >> 8);
        u[3] = (uint8_t)dport;
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAlloc((uint32_t)f.size(), &pkt) != VMK_OK)
            return nullptr;
        vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
        qk_packet_context *ctx = qk_alloc_packet();
        // The packet is attached before the list is built and the header parsed, since both work
        // on the context's frame.
        qk_packet_set_platform_pkt(ctx, pkt);
        ctx->src_ltl = src;
        ctx->pkt_list = qk_packet_own_list(ctx);
        qk_platform_pktlist_enqueue(ctx->pkt_list, pkt, nullptr);
        ctx->list_count = 1;
        ctx->list_bytes = ctx->len;
        qk_packet_parse_header(ctx, QK_HF_L2);
        // The addresses as the scheduler's basic parse leaves them.
        memcpy(ctx->da, f.data(), 6);
        memcpy(ctx->sa, f.data() + 6, 6);
        return ctx;
    }
    static void release(qk_packet_context *ctx)
    {
        // The list is released first, while the context it was obtained from still exists; a
        // context without a list is accepted.
        if (ctx->pkt_list)
            qk_platform_pktlist_free(ctx->pkt_list);
        qk_free_packet(ctx);
    }
    // The IPv4 header bytes of a frame.
    static bytes ip_of(qk_platform_pkt_t pkt)
    {
        const uint8_t *m = qk_platform_packet_mac_header(pkt);
        // Takes the 20 bytes after a 14-byte Ethernet header, so the frame must be untagged; IPv4
        // options would be left out.
        return bytes(m + 14, m + 34);
    }
    static bool checksum_ok(const bytes &ip)
    {
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (uint32_t)((ip[i] << 8) | ip[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        // The stored checksum is part of the sum here, so an intact header folds to 0xffff. ip
        // must hold at least 20 bytes, as ip_of returns.
        return sum == 0xffff;
    }
};
// Inline definitions let several test sources include this header without defining the static
// members twice.
inline hsw_test_host QosOps::host;
inline uint32_t QosOps::vm[2];
inline std::vector<qk_qos_pinst_event> QosOps::events;
