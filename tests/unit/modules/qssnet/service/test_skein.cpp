// The service-chaining header in the loaded data path of the in-process test
// host: the PDUs of versions 0, 1 and 2 against fixed byte vectors (the
// version-1 CRC from python3-crcmod's 'modbus' over host word order), data
// PDUs, and the decapsulation of frames from a node: lengths, flags and
// options that lie, fragments, ports outside the table, the version
// negotiation and frames that are not the node's.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_module.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t VLAN = 100;
constexpr uint32_t VM1 = 60, VM2 = 61;
constexpr uint32_t NODE_IP = 0x0a006405;
const uint8_t NODE_MAC[6] = {0x02, 0, 0, 0x22, 0, 0x05};
const uint8_t LTL6_MAC[6] = {0x02, 0, 0, 0x22, 0, 0x06};

// Sender identity of domain 0x123, slot 0x45.
constexpr uint32_t SENDER = 0x12345;

// The fields hold distinct values, so a builder that swaps two of them or writes one at the wrong
// offset changes the expected ping bytes. Only the address is stored in network order; seq 7, for
// example, must come out on the wire as 00 00 00 07.
qk_vns_sdp_ping_rec ping_rec()
{
    qk_vns_sdp_ping_rec r{};
    r.filler_size = 10;
    r.node = 5;
    r.seq = 7;
    r.cmd_id = 0x0203;
    r.bd = 0x64;
    r.ip = htonl(NODE_IP);
    r.send_time_us = 0x11223344;
    return r;
}

// A packet context on plain zeroed memory, for calling the encap and decap functions without the
// host's packet pool. The context holds the addresses of this object's own state and counters, so
// the object must stay where it was built: a moved one would leave the context pointing into the
// old object.
struct ctx_buf {
    // The trailing parentheses zero the bytes, so each context field a test does not set reads as
    // 0.
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    vns_svc_state state{};
    uint8_t counters[QK_VNS_SVC_COUNTERS] = {};
    // Members are initialised in declaration order, so mem has to stay declared above ctx.
    qk_packet_context *ctx = reinterpret_cast<qk_packet_context *>(mem.get());
    ctx_buf()
    {
        ctx->vns.state = &state;
        ctx->vns.counters = counters;
    }
};

class Skein : public ::testing::Test {
protected:
    // One host serves the whole suite, so ports, the bridge domain and the service tables outlive
    // a single test. SetUp therefore creates only what is missing, and TearDown takes back nodes
    // and paths.
    static hsw_test_host host;
    // Null until SetUp creates it, so the delete in TearDown does nothing when SetUp stops at its
    // first assertion; gtest runs TearDown even then.
    hsw_module_scope *scope = nullptr;
    uint32_t bd = 0;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        // The two values form the sender identity carried in the headers: 0x123 << 8 | 0x45 =
        // 0x12345, the constant SENDER.
        uint32_t domain = 0x123, slot = 0x45;
        ASSERT_EQ(qk_set_card_domain(0, &domain), 0u);
        ASSERT_EQ(qk_set_card_number(0, &slot), 0u);
        if (qk_vlan_to_hwbd(VLAN) == 0) {
            qk_bd_info info{};
            info.vlan = VLAN;
            info.vdc = 1;
            info.swbd = VLAN;
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
        bd = qk_vlan_to_hwbd(VLAN);
        // The two machine ports and the internal service port share LTL6_MAC, the address that
        // frame() uses as destination. The MAC is set on each run, the port itself only once.
        for (uint32_t ltl : {VM1, VM2, QK_VNS_SDP_INTERNAL_LTL}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            }
            uint32_t len = 6;
            ASSERT_EQ(qk_set_port_mac_addr(ltl, LTL6_MAC, &len), 0u);
        }
    }
    void TearDown() override
    {
        // A record whose valid field stays 0 takes the node out through the same operation that
        // adds it. Results are ignored because most tests configure no such node.
        for (uint32_t n : {5u, 6u}) {
            qk_vns_sdp_vsn_rec r{};
            r.index = (uint16_t)n;
            call(702, 0, &r);
        }
        // Paths are wiped directly in the table, from index 1 on; index 0 is what a context holds
        // when it has no path.
        for (uint32_t p = 1; p < QK_VNS_SDP_MAX_SVCPATH; p++)
            memset(&qk_vns_sdp_svcpath_table[p], 0, sizeof(qk_vns_sdp_svcpath));
        delete scope;
    }
    // Runs an agent operation through the dispatch table, as configuration would. An unknown
    // operation, or one without a buffer handler, gives 0xdead, so a caller that expects 0 fails
    // instead of passing unnoticed.
    static uint32_t call(uint32_t op, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        return o && o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    // Node 5 in VLAN 100 with its MAC resolved, and path 7 {node 5}.
    void node5_on_path7()
    {
        qk_vns_sdp_vsn_rec r{};
        r.index = 5;
        r.valid = 1;
        r.ip = htonl(NODE_IP);
        r.type = 1;
        r.bd = (uint16_t)bd;
        ASSERT_EQ(call(702, 0, &r), 0u);
        // The record carries no MAC, so address and resolved flag are written into the table
        // entry, and only after operation 702 has set the entry up.
        qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[5];
        memcpy(v.mac, NODE_MAC, 6);
        v.mac_flags |= QK_VSN_MAC_RESOLVED;
        // One service means position 0 is the only valid one. In a version-2 header the path sits
        // above a four-bit position: path 7 at position 0 is 0x0070, while 0x0071 already points
        // past the services.
        vns_agent_dpa_sdp_svcpath_cfg_req_t p{};
        p.index = 7;
        p.valid = 1;
        p.no_of_svc = 1;
        p.svc[0].node = 5;
        ASSERT_EQ(call(703, 0, &p), 0u);
    }
};
hsw_test_host Skein::host;

bytes built(uint32_t version, qk_skein_encap_params &p, int32_t *len)
{
    // The 0xee filling makes a byte that the builder skips visible in the comparison, where a
    // zeroed buffer would hide it.
    bytes b(128, 0xee);
    *len = version == 0 ? vs_add_skeinencap_version_probe(b.data(), &p) : vs_skeinencap_ops.add[version](b.data(), &p);
    // Version 1's add function reports 0 on success, not a length, so the size is summed from the
    // base header and the type's block. The other versions return their length; a negative result
    // gives an empty vector and stays readable in len.
    const int32_t n = version == 1 ? (int32_t)(QK_SKEIN_V1_BASE + vs1_block_size(p.pdu_type)) : *len;
    b.resize(n > 0 ? (size_t)n : 0);
    return b;
}

TEST_F(Skein, ControlPdusOfEachVersionAreTheBytesOfTheirLayouts)
{
    EXPECT_EQ(vs_sender_id(), SENDER);
    // CRC-16/MODBUS: "12345678" as two host-order words.
    const uint32_t words[2] = {0x34333231, 0x38373635};
    EXPECT_EQ(vns_tun_crc16_words(words, 2), 0x37DD);

    const qk_vns_sdp_ping_rec rec = ping_rec();
    const uint8_t note_desc[4] = {0, 0, 1, 0};
    // The result column is what the add function returns: the header length for versions 0 and 2,
    // 0 for version 1. In version 2 the second byte counts header words: the ping's 0x09 is 9
    // words, 36 bytes.
    struct row {
        const char *name;
        uint32_t version, type, payload;
        const void *data;
        int32_t result;
        bytes want;
    } rows[] = {
        {"v0 probe", 0, 7, 0, nullptr, 8, {0x00, 0x07, 0x06, 0x00, 0x00, 0x01, 0x23, 0x45}},
        {"v1 ping", 1, 5, 10, &rec, 0,
         {0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x00, 0x09, 0x00, 0x0a, 0x00,
          0x00, 0x1d, 0xcc, 0x00, 0x00, 0x00, 0x05, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x07, 0x00, 0x64,
          0x02, 0x03, 0x0a, 0x00, 0x64, 0x05, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x00}},
        {"v1 notification of 2 records", 1, 4, 64, note_desc, 0,
         {0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x00, 0x09, 0x00, 0x40,
          0x00, 0x00, 0x9b, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        {"v2 ping", 2, 5, 10, &rec, 36,
         {0x12, 0x09, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x00, 0x05, 0x00, 0x0a, 0x00, 0x00,
          0x00, 0x07, 0x00, 0x64, 0x02, 0x03, 0x0a, 0x00, 0x64, 0x05, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x00}},
        {"v2 notification of 2 records", 2, 4, 72, note_desc, 12,
         {0x12, 0x03, 0x00, 0x00, 0x04, 0x00, 0x01, 0x02, 0x00, 0x01, 0x23, 0x45}},
    };
    for (const row &r : rows) {
        qk_skein_encap_params p{};
        p.pdu_type = (uint8_t)r.type;
        p.version = r.version == 0 ? 0 : (uint8_t)r.version;
        p.seqno = 9;
        p.payload_len = (uint16_t)r.payload;
        p.svcpath_id = 0x071;  // not carried but by data PDUs
        p.pdu_data = r.data;
        p.flags = QK_SKEIN_F_NEW | QK_SKEIN_F_FINISH;
        int32_t len = 0;
        // built() has to run before the next check, because it is what fills len.
        EXPECT_EQ(built(r.version, p, &len), r.want) << r.name;
        EXPECT_EQ(len, r.result) << r.name;
        // The overhead function must predict the size of the bytes just built. Version 0 is left
        // out since its entry answers -1, as checked further down.
        if (r.version) {
            EXPECT_EQ(vs_skeinencap_ops.overhead[r.version](r.type, 0, 0), (int32_t)r.want.size()) << r.name;
        }
    }

    // A receiver that checksums the wire bytes in their order gets another
    // value than the one carried.
    bytes v1 = rows[1].want;
    // Bytes 16 and 17 are the CRC field, which counts as 0 while the CRC is computed. The 44
    // header bytes are then read as 11 words without byte swapping, which on a little-endian host
    // gives other words than the sender summed.
    v1[16] = v1[17] = 0;
    uint32_t wire[11];
    memcpy(wire, v1.data(), sizeof wire);
    EXPECT_NE(vns_tun_crc16_words(wire, 11), 0x1dcc);

    // Version 0 reaches the neutral entries; type 9 is written as type 1.
    qk_skein_encap_params p{};
    uint8_t h[64] = {};
    EXPECT_EQ(vs_skeinencap_ops.retrieve[0](h, &p), 0);
    EXPECT_EQ(vs_skeinencap_ops.add[0](h, &p), -1);
    EXPECT_EQ(vs_skeinencap_ops.overhead[0](5, 0, 0), -1);
    EXPECT_EQ(vs_skeinencap_ops.decap[0](nullptr, 64, h, nullptr, nullptr), -1);
    p.pdu_type = QK_SKEIN_PDU_DATA_V1;
    p.version = 1;
    p.flags = QK_SKEIN_F_FINISH;
    vs1_add_skeinencap(h, &p);
    EXPECT_EQ(h[1], 1u);
}

TEST_F(Skein, DataPdusCarryThePathBlockOfTheirDirection)
{
    ctx_buf c;
    qk_packet_context *ctx = c.ctx;
    ctx->src_ltl = VM1;
    ctx->vlan = VLAN;
    ctx->vns.vns_path_tag = 0x77;
    ctx->service_flags = QK_SVC_F_INGRESS | QK_SVC_F_NEW_CONN;
    qk_skein_encap_params p{};
    p.pdu_type = QK_SKEIN_PDU_DATA;
    p.version = 2;
    p.profile_id = 0x42;
    p.svcpath_id = 0x071;
    p.ctx = ctx;
    p.flags = QK_SKEIN_F_NEW | QK_SKEIN_F_FINISH;
    int32_t len = 0;
    // Ingress: 6 words, no destination and no incarnations in P1.
    EXPECT_EQ(built(2, p, &len),
              (bytes{0x32, 0x06, 0x00, 0x71, 0x01, 0x08, 0x00, 0x42, 0x00, 0x01, 0x23, 0x45, 0x13, 0x00, 0x00, 0x77,
                     0x00, 0x00, 0x03, 0xc0, 0x00, 0x00, 0x00, 0x64}));
    EXPECT_EQ(len, 24);
    // With the extended block: 18 words.
    p.flags = QK_SKEIN_F_NEW | QK_SKEIN_F_FINISH | QK_SKEIN_F_L2FRAG | QK_SKEIN_F_MOREFRAG;
    // Offsets travel in units of 16 bytes: 1408 / 16 = 88 = 0x58, and the length 600 is 0x0258.
    // With the more-fragments bit 28 set, the word reads 0x10580258. The extended block adds 12
    // words to the plain 6, hence 72 bytes.
    p.frag_offset = 1408;
    p.payload_len = 600;
    bytes ext = built(2, p, &len);
    EXPECT_EQ(len, 72);
    EXPECT_EQ(ext[1], 18u);
    EXPECT_EQ(ext[4] & 0x40, 0x40);
    // Braces around two iterators still select the range constructor, since iterators do not
    // convert to byte values.
    EXPECT_EQ((bytes{ext.begin() + 12, ext.begin() + 16}), (bytes{0x10, 0x58, 0x02, 0x58}));

    // Egress: both ports and their incarnations; a destination without a
    // port entry builds nothing.
    qk_port_st(qk_get_ltl_port_entry_valid(VM1)->uuid_incarnation, (uint8_t)6);
    qk_port_st(qk_get_ltl_port_entry_valid(VM2)->uuid_incarnation, (uint8_t)1);
    // A plain assignment, so the ingress and new-connection flags of the first part are gone.
    ctx->service_flags = QK_SVC_F_EGRESS;
    p.flags = QK_SKEIN_F_NEW | QK_SKEIN_F_FINISH;
    p.src_ltl = VM1;
    p.dst_ltl = VM2;
    bytes eg = built(2, p, &len);
    ASSERT_EQ(len, 24);
    // Only the low two bits of an incarnation are carried: 6 becomes 2 and 1 stays 1. The port
    // word is 61 << 20 | 1 << 18 | 60 << 4 | 2 << 2 = 0x03d403c8. Bit 23 of the word before it
    // marks that both ports are present.
    EXPECT_EQ((bytes{eg.begin() + 12, eg.end()}),
              (bytes{0x13, 0x80, 0x00, 0x77, 0x03, 0xd4, 0x03, 0xc8, 0x00, 0x00, 0x00, 0x64}));
    EXPECT_EQ(eg[5] & 0x04, 0x04);  // word 1 bit 18: egress
    // Ports are created by other code too, so a free LTL is searched for instead of assumed.
    uint32_t none = 200;
    while (qk_get_ltl_port_entry_valid(none))
        none++;
    p.dst_ltl = none;
    built(2, p, &len);
    EXPECT_EQ(len, -3);

    // Version 1 without a VLAN carries 0x1000.
    qk_port_st(qk_get_ltl_port_entry_valid(VM1)->veth_if_index, 0x4001u);
    ctx->vlan = 0;
    ctx->service_flags = QK_SVC_F_INGRESS;
    p.version = 1;
    bytes v1 = built(1, p, &len);
    ASSERT_EQ(v1.size(), 52u);
    // Bytes 38 and 39 are the low half of word 9, where a version-1 header has its VLAN.
    EXPECT_EQ((bytes{v1.begin() + 38, v1.begin() + 40}), (bytes{0x10, 0x00}));
}

// A version-2 response for path 7 position 0 from the header words given.
bytes v2_response(std::initializer_list<uint32_t> words)
{
    bytes b;
    // Callers write header words in host order; each is swapped here, so a vector holds the bytes
    // as they arrive from the wire.
    for (uint32_t w : words) {
        const uint32_t n = htonl(w);
        const auto *p = reinterpret_cast<const uint8_t *>(&n);
        b.insert(b.end(), p, p + 4);
    }
    return b;
}

TEST_F(Skein, Version2HeadersWhoseLengthsFlagsOrOptionsLieAreRefused)
{
    // A fatal assertion inside the helper only leaves the helper. The wrapper ends the test as
    // well, so nothing runs against a half-configured node.
    ASSERT_NO_FATAL_FAILURE(node5_on_path7());
    // Flags that announce which blocks follow: PDU and PATH belong to word 0, EXT and OPT to word
    // 1. Bits 16 to 23 of word 0 give the total in words, so 0x02060070 is version 2, 6 words,
    // path 7, position 0.
    constexpr uint32_t PDU = 1u << 28, PATH = 1u << 29, EXT = 1u << 30, OPT = 1u << 31;
    const uint32_t p0 = 0x13000000, p1 = VM1 << 4, p2 = VLAN;
    const uint32_t w2 = SENDER;
    // Starting from one valid header, each further row breaks a single claim. A block that is
    // announced must fit the stated length: PDU header and path block take 6 words together, so a
    // length of 3 with PATH set is refused although the bytes are there.
    struct row {
        const char *name;
        bytes hdr;
        uint32_t avail;  // 0: the header's size
        bool ok;
    } rows[] = {
        {"plain response", v2_response({0x02060070 | PDU | PATH, 2u << 24, w2, p0, p1, p2}), 0, true},
        {"length beyond the frame", v2_response({0x02070070 | PDU | PATH, 2u << 24, w2, p0, p1, p2}), 0, false},
        {"length 0", v2_response({0x02000070 | PDU, 2u << 24, w2}), 0, false},
        {"PDU header past the length", v2_response({0x02010070 | PDU, 2u << 24, w2}), 0, false},
        {"path block past the length", v2_response({0x02030070 | PDU | PATH, 2u << 24, w2, p0, p1, p2}), 0, false},
        {"extended block past the length", v2_response({0x02060070 | PDU | PATH, EXT | 2u << 24, w2, p0, p1, p2}), 0,
         false},
        {"options area past the length",
         v2_response({0x02070070 | PDU | PATH, OPT | 2u << 24, w2, 0x00090000, p0, p1, p2}), 0, false},
        {"path block of another kind", v2_response({0x02060070 | PDU | PATH, 2u << 24, w2, 0x14000000, p1, p2}), 0,
         false},
        {"location type 2", v2_response({0x02060070 | PDU | PATH, 2u << 24, w2, p0, p1, 0x02000064}), 0, false},
        {"path 512", v2_response({0x02062000 | PDU | PATH, 2u << 24, w2, p0, p1, p2}), 0, false},
        {"deleted path 8", v2_response({0x02060080 | PDU | PATH, 2u << 24, w2, p0, p1, p2}), 0, false},
        {"position past the services", v2_response({0x02060071 | PDU | PATH, 2u << 24, w2, p0, p1, p2}), 0, false},
        {"ping answer shorter than its block", v2_response({0x02050000 | PDU, 6u << 24, w2, 0, 0}), 0, false},
        {"unknown type", v2_response({0x02030000 | PDU, 9u << 24, w2}), 0, false},
    };
    for (const row &r : rows) {
        // A fresh context for each row keeps the path, node or flags set by one header from
        // satisfying the checks of the next.
        ctx_buf c;
        uint8_t t = 0;
        qk_vns_sdp_ping_rec ping{};
        bytes h = r.hdr;
        const int32_t got =
            vs2_decap_skeinencap(c.ctx, r.avail ? r.avail : (uint32_t)h.size(), h.data(), &t, &ping);
        if (r.ok) {
            // The result is the number of bytes to strip, here 6 words. Node 5 comes from service
            // 0 of path 7, and the bridge domain from VLAN 100 in the last word.
            EXPECT_EQ(got, 24) << r.name;
            EXPECT_EQ(c.ctx->vns.path_index, 7u) << r.name;
            EXPECT_EQ(c.ctx->vns.vsn_index, 5u) << r.name;
            EXPECT_EQ(c.ctx->src_ltl, VM1) << r.name;
            EXPECT_EQ(c.ctx->bd, bd) << r.name;
        } else {
            EXPECT_LT(got, 0) << r.name;
        }
    }
    {
        // Path 512 and deleted paths leave no path in the context.
        ctx_buf c;
        // A value other than 0 is planted first, so the check below shows that the refusal clears
        // it.
        c.ctx->vns.path_index = 9;
        uint8_t t = 0;
        // Index 10 is the "deleted path 8" row; a row inserted above it shifts this index.
        bytes h = rows[10].hdr;
        vs2_decap_skeinencap(c.ctx, (uint32_t)h.size(), h.data(), &t, nullptr);
        EXPECT_EQ(c.ctx->vns.path_index, 0u);
    }
    {
        // An option of length 1 ends the walk with no flag; a window-scale
        // option before it counts.
        ctx_buf c;
        uint8_t t = 0;
        // Area: kind 0, 4 words: type 2 length 10 (scales 5 and 6), then
        // type 3 with length 1.
        bytes h = v2_response({0x020a0070 | PDU | PATH, OPT | 2u << 24, w2, 0x0004020a, 0x00000605, 0, 0x03010000,
                               p0, p1, p2});
        // 10 words are stripped: 3 of header, 4 of options, 3 of path block. The bad second option
        // does not refuse the packet. The scales sit in one word, 0x0605, with the low byte 5
        // going to entry 0 and 6 to entry 1.
        EXPECT_EQ(vs2_decap_skeinencap(c.ctx, (uint32_t)h.size(), h.data(), &t, nullptr), 40);
        EXPECT_TRUE(c.ctx->service_flags & QK_SVC_F_WSCALE);
        EXPECT_FALSE(c.ctx->service_flags & QK_SVC_F_IPFRAG_SZ);
        EXPECT_EQ(c.state.wscale[0], 5u);
        EXPECT_EQ(c.state.wscale[1], 6u);
    }
    {
        // Fragments: the first (offset 0, more to come) is stripped whole; a
        // later one strips 20 bytes and leaves its residue.
        bytes first = v2_response({0x02120070 | PDU | PATH, EXT | 2u << 24, w2, 0x10000258, 33, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, p0, p1, p2});
        ctx_buf c;
        uint8_t t = 0;
        // Length 0x12 is 18 words, 72 bytes. Word 3, 0x10000258, says more to come, offset 0, 600
        // bytes.
        EXPECT_EQ(vs2_decap_skeinencap(c.ctx, (uint32_t)first.size(), first.data(), &t, nullptr), 72);
        EXPECT_TRUE(c.ctx->service_flags & QK_SVC_F_FRAG);
        EXPECT_FALSE(c.ctx->service_flags & QK_SVC_F_NONFIRST);
        // Word 3 is now 0x00580100: no more to come, offset 0x58 * 16 = 1408, 256 bytes. Only 20
        // of the 72 header bytes are stripped, so 72 - 20 = 52 remain in front of the data as
        // residue.
        bytes second = v2_response({0x02120070 | PDU | PATH, EXT | 2u << 24, w2, 0x00580100, 33, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, p0, p1, p2});
        ctx_buf d;
        EXPECT_EQ(vs2_decap_skeinencap(d.ctx, (uint32_t)second.size(), second.data(), &t, nullptr), 20);
        EXPECT_TRUE(d.ctx->service_flags & QK_SVC_F_NONFIRST);
        EXPECT_EQ(d.state.frag_offset, 1408u);
        EXPECT_EQ(d.state.residue_len, 52u);
    }
    {
        // An egress response toward a port of another incarnation goes to
        // LTL 0; source LTLs past the table are refused.
        qk_port_st(qk_get_ltl_port_entry_valid(VM2)->uuid_incarnation, (uint8_t)1);
        ctx_buf c;
        uint8_t t = 0;
        // The destination's incarnation is given as 2 while the port has 1. The header is still
        // accepted and stripped; only the destination is cleared. The second header differs in
        // that field alone and reaches VM2.
        bytes h = v2_response({0x02060070 | PDU | PATH, 1u << 18 | 2u << 24, w2, p0 | 1u << 23,
                               p1 | VM2 << 20 | 2u << 18, p2});
        EXPECT_EQ(vs2_decap_skeinencap(c.ctx, (uint32_t)h.size(), h.data(), &t, nullptr), 24);
        EXPECT_EQ(c.ctx->dest_ltl, 0u);
        h = v2_response({0x02060070 | PDU | PATH, 1u << 18 | 2u << 24, w2, p0 | 1u << 23, p1 | VM2 << 20 | 1u << 18,
                         p2});
        ctx_buf d;
        EXPECT_EQ(vs2_decap_skeinencap(d.ctx, (uint32_t)h.size(), h.data(), &t, nullptr), 24);
        EXPECT_EQ(d.ctx->dest_ltl, VM2);
        h = v2_response({0x02060070 | PDU | PATH, 2u << 24, w2, p0, 2000u << 4, p2});
        ctx_buf e;
        EXPECT_LT(vs2_decap_skeinencap(e.ctx, (uint32_t)h.size(), h.data(), &t, nullptr), 0);
    }
}

TEST_F(Skein, Version1ResponsesAreCheckedByCrcAndPorts)
{
    ASSERT_NO_FATAL_FAILURE(node5_on_path7());
    // A response: word 7 the source (global LTLs below 18 are local), word 8
    // LTL 6, word 9 node 5 and VLAN 100, word 12 the flow id.
    auto make = [](uint32_t src) {
        uint32_t w[13] = {0x01020000, SENDER, 1, 0, 0, 0, 0, src, 6, 5u << 16 | VLAN, 0, 0, 0x99};
        // The CRC is taken while word 4 is still 0 and the words are in host order, then placed in
        // its upper half. Swapping to network order must come afterwards.
        w[4] = (uint32_t)vns_tun_crc16_words(w, 13) << 16;
        bytes b;
        for (uint32_t x : w) {
            const uint32_t n = htonl(x);
            b.insert(b.end(), reinterpret_cast<const uint8_t *>(&n), reinterpret_cast<const uint8_t *>(&n) + 4);
        }
        return b;
    };
    uint8_t t = 0;
    // Kept intact for the length check at the end of the test.
    bytes ok = make(5);
    {
        ctx_buf c;
        bytes h = make(5);
        EXPECT_EQ(vs1_decap_skeinencap(c.ctx, (uint32_t)h.size(), h.data(), &t, nullptr), 52);
        EXPECT_EQ(t, 2u);
        EXPECT_EQ(c.state.flow_id, 0x99u);
        EXPECT_EQ(c.ctx->src_ltl, 5u);
        EXPECT_TRUE(c.ctx->service_flags & QK_SVC_F_INGRESS);
    }
    {
        // Global LTL 0x40 maps past the port table: refused.
        ctx_buf c;
        bytes h = make(0x40);
        EXPECT_EQ(vs1_decap_skeinencap(c.ctx, (uint32_t)h.size(), h.data(), &t, nullptr), -1);
    }
    {
        // The CRC computed over the wire order is refused.
        ctx_buf c;
        bytes h = make(5);
        // The CRC field is cleared before summing and then filled with a value that is consistent,
        // but over words in wire order, so only the word order can cause the refusal.
        h[16] = h[17] = 0;
        uint32_t wire[13];
        memcpy(wire, h.data(), sizeof wire);
        const uint16_t crc = vns_tun_crc16_words(wire, 13);
        h[16] = (uint8_t)(crc >> 8);
        h[17] = (uint8_t)crc;
        EXPECT_EQ(vs1_decap_skeinencap(c.ctx, (uint32_t)h.size(), h.data(), &t, nullptr), -1);
        // The CRC of this header is right, but 51 bytes are one short of its 13 words, so the
        // length alone has to refuse it.
        EXPECT_EQ(vs1_decap_skeinencap(c.ctx, 51, ok.data(), &t, nullptr), -1);
    }
}

// An L2 service frame from `from` to LTL 6's MAC with the header given.
qk_platform_pkt_t frame(const uint8_t *from, const bytes &hdr)
{
    bytes f(LTL6_MAC, LTL6_MAC + 6);
    f.insert(f.end(), from, from + 6);
    // The 802.3 length covers the 8 SNAP bytes and the header, not the padding added below. A
    // probe reply of 8 bytes gives 16, in a frame of 14 + 16 = 30 bytes padded to 60.
    const uint16_t l = (uint16_t)(8 + hdr.size());
    f.push_back((uint8_t)(l >> 8));
    f.push_back((uint8_t)l);
    const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x02, 0x5A, 0x3C, 0x01, 0x36};
    f.insert(f.end(), snap, snap + 8);
    f.insert(f.end(), hdr.begin(), hdr.end());
    f.resize(std::max<size_t>(f.size(), 60), 0);
    qk_platform_pkt_t pkt = nullptr;
    // The packet belongs to the caller, who has to free it.
    EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &pkt), VMK_OK);
    memcpy(qk_platform_packet_contents(pkt), f.data(), f.size());
    return pkt;
}

TEST_F(Skein, ProbeRepliesNegotiateTheVersionOnlyFromTheNode)
{
    ASSERT_NO_FATAL_FAILURE(node5_on_path7());
    qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[5];
    const uint8_t forged[6] = {0x02, 0, 0, 0x22, 0, 0x99};
    // The rows run in order against the same node entry and build on each other. The highest
    // common version wins: 0x06 offers 1 and 2 and gives 2, then 0x02 lowers it to 1, and 0x01
    // offers only 0, which sets the no-common flag. The last two rows offer 0x06 again but are
    // refused, so they must still find version 0 and the flag left by the third.
    struct row {
        uint8_t bitmap;
        const uint8_t *from;
        // A switch rather than a domain number: 0 puts the frame in the node's own domain,
        // anything else in the one after it.
        uint32_t in_bd;
        int32_t result;
        uint8_t version;
        bool no_common;
    } rows[] = {
        {0x06, NODE_MAC, 0, 0, 2, false},  {0x02, NODE_MAC, 0, 0, 1, false},
        {0x01, NODE_MAC, 0, 0, 0, true},   {0x06, forged, 0, -1, 0, true},
        {0x06, NODE_MAC, 1, -1, 0, true},  // the node's MAC in another domain
    };
    for (const row &r : rows) {
        ctx_buf c;
        // The reply follows the probe's layout: version 0, a type byte, then the bitmap of
        // supported versions as third byte.
        qk_platform_pkt_t pkt = frame(r.from, {0x00, 0x08, r.bitmap, 0x00, 0x0a, 0x0b, 0x0c, 0x0d});
        qk_packet_set_platform_pkt(c.ctx, pkt);
        c.ctx->bd = (uint16_t)(r.in_bd ? bd + 1 : bd);
        uint8_t t = 0;
        qk_vns_sdp_ping_rec ping{};
        EXPECT_EQ(vs_tun_decap(c.ctx, &t, &ping), r.result) << (int)r.bitmap;
        EXPECT_EQ(v.version & 7, r.version) << (int)r.bitmap;
        EXPECT_EQ((v.flags & QK_VSN_NO_COMMON_VER) != 0, r.no_common) << (int)r.bitmap;
        // The stored bitmap is compared only for accepted replies, since a refused one leaves the
        // bitmap of an earlier row in place.
        if (r.result == 0) {
            EXPECT_EQ(v.version_bitmap, r.bitmap);
        }
        // The context is raw memory and releases nothing itself, so the packet is freed here, for
        // refused replies as well.
        qk_platform_packet_free(pkt);
    }
}

}  // namespace
