// The channel hash: the LFSR's fixed values, the member selection table, and
// for every one of the 20 algorithms (and an invalid one) the RBH of a table
// of flows against a model of the keys and the LFSR written here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "pipeline/qk_packet.h"
#include "channel/qk_pc_table.h"
#include "channel/qk_pc_hash.h"
#include "pipeline/qk_pc_rbh.h"
#include "uplink/qk_uplink.h"

namespace {

// ---- The model ----
uint8_t lfsr(uint64_t k)
{
    // The register is 17 bits wide and starts with all of them set, so a key of 0 does not hash to
    // 0 but to 0x70.
    uint32_t s = 0x1FFFF;
    // The key goes in from bit 63 down to bit 0. Each step drops bit 16 before shifting, which
    // keeps the register within 17 bits, and the new low bit is the key bit XORed with the old
    // bits 16 and 3.
    for (int i = 63; i >= 0; i--)
        s = ((s & 0xFFFF) << 1) | (uint32_t)(((k >> i) ^ (s >> 16) ^ (s >> 3)) & 1);
    return (uint8_t)s;
}

// An 8-byte hash key built by placing fields at byte offsets. Bytes that no field covers stay 0,
// and an offset plus its length must not pass 8 because at() does not check it.
struct key {
    uint8_t b[8] = {};
    void at(int off, const void *v, int n) { memcpy(b + off, v, n); }
    // Byte 0 becomes the lowest byte of the value whatever the host's byte order, so a field at
    // offset 6 ends up in bits 48 to 63.
    uint64_t le() const
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++)
            v |= (uint64_t)b[i] << (8 * i);
        return v;
    }
};

// One test frame. FLOWS fills the fields by position, so a field added or moved here has to be
// added or moved in each row there too.
struct flow {
    const char *name;
    uint8_t rx_type, l3_type, l4_type, ip_frag;
    uint32_t sip, dip;
    uint16_t sport, dport, vlan;
    uint32_t src_ltl;
    uint8_t da[6], sa[6];
    uint8_t sip6[16], dip6[16];
};

// Field group, direction, VLAN, source LTL of algorithms 0..20.
const int ALGO[21][4] = {{1, 3, 0, 0}, {0, 1, 0, 0}, {0, 2, 0, 0}, {0, 3, 0, 0}, {1, 1, 1, 0}, {1, 2, 1, 0},
                         {1, 3, 1, 0}, {2, 1, 0, 0}, {2, 2, 0, 0}, {2, 3, 0, 0}, {3, 1, 0, 0}, {3, 2, 0, 0},
                         {3, 3, 0, 0}, {3, 1, 1, 0}, {3, 2, 1, 0}, {3, 3, 1, 0}, {1, 1, 0, 0}, {1, 2, 0, 0},
                         {1, 3, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

// Picks the fields by algorithm and frame, hashes the non-zero keys, XORs the results and reduces
// them to an RBH. The algorithm must be 0 to 20 and n must be 1 to 8: a larger n makes 8 / n zero
// and the final modulo would divide by it.
uint8_t model_rbh(int algo, const flow &f, uint32_t n)
{
    int g = ALGO[algo][0], dir = ALGO[algo][1], vl = ALGO[algo][2], lt = ALGO[algo][3];
    // Direction is a bit mask: 1 takes the destination, 2 the source, 3 both, and 0 leaves only
    // the VLAN or the source LTL.
    bool d = dir & 1, s = dir & 2;
    key dk, sk;
    uint64_t v6[4] = {0, 0, 0, 0};  // source 0-7, 8-15, destination 0-7, 8-15
    // An IPv6 address does not fit one key, so its two halves become two separate words that are
    // hashed on their own.
    auto v6words = [&](bool src) {
        key a, b;
        a.at(0, src ? f.sip6 : f.dip6, 8);
        b.at(0, (src ? f.sip6 : f.dip6) + 8, 8);
        v6[src ? 0 : 2] = a.le();
        v6[src ? 1 : 3] = b.le();
    };
    bool ip = f.l3_type != 0, l4 = f.l4_type == QK_L4_TCPUDP;
    // The lowest bit of the first address byte marks a group address: 0x01 and 0x33 have it, 0x02
    // does not.
    bool mcast = f.da[0] & 1;
    // Multicast is settled before the algorithm is looked at, so such a flow gets the same RBH
    // under all of them.
    if (mcast) {
        if (f.rx_type == QK_RX_IPV4) {
            if (l4 && !f.ip_frag) {
                dk.at(0, &f.dport, 2);
                sk.at(0, &f.sport, 2);
            }
            dk.at(4, &f.dip, 4);
            sk.at(4, &f.sip, 4);
        } else {
            dk.at(2, f.da, 6);
            sk.at(2, f.sa, 6);
        }
    } else if (f.rx_type == QK_RX_IPV4 && g == 3 && ip && l4 && !f.ip_frag && dir) {
        // The port sits in bytes 0-1 and the address in bytes 4-7, so both share one key. The VLAN
        // is not mixed in here, and algorithms 13 to 15 give such a flow the same result as 10 to
        // 12.
        if (d) { dk.at(0, &f.dport, 2); dk.at(4, &f.dip, 4); }
        if (s) { sk.at(0, &f.sport, 2); sk.at(4, &f.sip, 4); }
    } else if (f.rx_type == QK_RX_IPV4 && g >= 2 && l4 && !f.ip_frag && dir) {
        // Ports alone go to bytes 6-7. A fragment does not get here even for the port algorithms;
        // it falls through to the addresses below.
        if (d) dk.at(6, &f.dport, 2);
        if (s) sk.at(6, &f.sport, 2);
    } else if (f.rx_type == QK_RX_IPV4 && g >= 1 && ip && dir) {
        if (d) dk.at(4, &f.dip, 4);
        if (s) sk.at(4, &f.sip, 4);
        // The VLAN enters one key only, the destination's if that is used and otherwise the
        // source's. Put into both, it would reach the XOR twice.
        if (vl) (d ? dk : sk).at(2, &f.vlan, 2);
    } else if (f.rx_type == QK_RX_IPV6 && g == 3 && ip && l4 && dir) {
        // The address travels in v6 and the port in a key of its own, so up to three hashes per
        // direction are combined. Unlike IPv4, the fragment flag is not consulted.
        if (d) { v6words(false); dk.at(0, &f.dport, 2); }
        if (s) { v6words(true); sk.at(0, &f.sport, 2); }
    } else if (f.rx_type == QK_RX_IPV6 && g >= 2 && l4 && dir) {
        if (d) dk.at(6, &f.dport, 2);
        if (s) sk.at(6, &f.sport, 2);
    } else if (f.rx_type == QK_RX_IPV6 && g >= 1 && ip && dir) {
        if (d) v6words(false);
        if (s) v6words(true);
        if (vl) (d ? dk : sk).at(2, &f.vlan, 2);
    } else if (dir) {
        // MAC addresses serve the group 0 algorithms and also frames that lack the wanted headers,
        // such as ARP under an IP algorithm. The VLAN is left out even if the algorithm names it.
        if (d) dk.at(2, f.da, 6);
        if (s) sk.at(2, f.sa, 6);
    } else {
        if (vl) sk.at(6, &f.vlan, 2);
        if (lt) sk.at(4, &f.src_ltl, 4);
    }
    uint32_t h = 0;
    // An all-zero key is skipped, not hashed, because its hash of 0x70 would change the result.
    // The "vlan 0 arp" flow under algorithm 19 therefore gives 0; with 0x70 mixed in, three
    // members would give 112 % 6 = 4.
    if (sk.le()) h ^= lfsr(sk.le());
    if (dk.le()) h ^= lfsr(dk.le());
    // The two halves are tested together: if just one of them is zero it still contributes its
    // 0x70.
    if (v6[0] || v6[1]) h ^= lfsr(v6[0]) ^ lfsr(v6[1]);
    if (v6[2] || v6[3]) h ^= lfsr(v6[2]) ^ lfsr(v6[3]);
    // The largest multiple of n within 8 slots: 3 members give 6, 5 give 5, and 2 give 8.
    uint32_t m = 8 / n * n;
    return (uint8_t)((h & 0xFF) % m);
}

// The rows are chosen to reach different branches of the model: a fragment, IP without ports, a
// non-IP frame, and multicast in both IP versions. The second ARP row has VLAN and source LTL 0 so
// that algorithms 19 and 20 meet an empty key.
const flow FLOWS[] = {
    {"ipv4 tcp", QK_RX_IPV4, QK_L3_IPV4, QK_L4_TCPUDP, 0, 0x0a000001, 0x0a000102, 40000, 443, 100, 52,
     {0x02, 0, 0, 0, 0, 2}, {0x02, 0, 0, 0, 0, 1}, {}, {}},
    {"ipv4 udp", QK_RX_IPV4, QK_L3_IPV4, QK_L4_TCPUDP, 0, 0xc0a80a07, 0xc0a81409, 5353, 53, 200, 77,
     {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, {0x02, 0x66, 0x77, 0x88, 0x99, 0xaa}, {}, {}},
    {"ipv4 fragment", QK_RX_IPV4, QK_L3_IPV4, QK_L4_TCPUDP, 1, 0x0a0a0a0a, 0x0b0b0b0b, 1234, 80, 7, 60,
     {0x02, 1, 2, 3, 4, 5}, {0x02, 5, 4, 3, 2, 1}, {}, {}},
    {"ipv4 icmp", QK_RX_IPV4, QK_L3_IPV4, QK_L4_ICMP, 0, 0x01020304, 0x05060708, 0, 0, 4094, 1039,
     {0x02, 9, 9, 9, 9, 9}, {0x02, 8, 8, 8, 8, 8}, {}, {}},
    {"ipv6 tcp", QK_RX_IPV6, QK_L3_IPV6, QK_L4_TCPUDP, 0, 0, 0, 33000, 22, 300, 99,
     {0x02, 0xab, 0, 0, 0, 1}, {0x02, 0xcd, 0, 0, 0, 2},
     {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11},
     {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x22, 0x33}},
    {"ipv6 no l4", QK_RX_IPV6, QK_L3_IPV6, QK_L4_NONE, 0, 0, 0, 0, 0, 12, 51,
     {0x02, 0xab, 0, 0, 0, 3}, {0x02, 0xcd, 0, 0, 0, 4}, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
     {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"arp", QK_RX_ARP, QK_L3_ARP, QK_L4_NONE, 0, 0, 0, 0, 0, 100, 53, {0x02, 0x42, 0, 0, 0, 7},
     {0x02, 0x42, 0, 0, 0, 8}, {}, {}},
    {"vlan 0 arp", QK_RX_ARP, QK_L3_ARP, QK_L4_NONE, 0, 0, 0, 0, 0, 0, 0, {0x02, 0x42, 0, 0, 0, 7},
     {0x02, 0x42, 0, 0, 0, 8}, {}, {}},
    {"ipv4 mcast udp", QK_RX_IPV4, QK_L3_IPV4, QK_L4_TCPUDP, 0, 0x0a000001, 0xe0000112, 9999, 9000, 100, 50,
     {0x01, 0x00, 0x5e, 0x00, 0x01, 0x12}, {0x02, 0, 0, 0, 0, 1}, {}, {}},
    {"ipv6 mcast", QK_RX_IPV6, QK_L3_IPV6, QK_L4_TCPUDP, 0, 0, 0, 1, 2, 100, 50, {0x33, 0x33, 0, 0, 0, 1},
     {0x02, 0, 0, 0, 0, 9}, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
};

std::unique_ptr<qk_packet_context> context_of(const flow &f)
{
    auto c = std::make_unique<qk_packet_context>();
    memset(c.get(), 0, sizeof(qk_packet_context));
    c->parsed_mask = 0x7FFF;  // every header group the hash may ask for
    c->rx_type = f.rx_type;
    c->l3_type = f.l3_type;
    c->l4_type = f.l4_type;
    c->ip_frag = f.ip_frag;
    c->ip_sa = f.sip;
    c->ip_da = f.dip;
    c->l4_sport = f.sport;
    c->l4_dport = f.dport;
    c->vlan = f.vlan;
    c->src_ltl = f.src_ltl;
    memcpy(c->da, f.da, 6);
    memcpy(c->sa, f.sa, 6);
    memcpy(c->ip6_sa, f.sip6, 16);
    memcpy(c->ip6_da, f.dip6, 16);
    return c;
}

// The algorithm is a global, so the fixture saves it before each test and puts it back afterwards.
// Each change is followed by qk_set_bndl_hash_sel(), in algo() as in TearDown().
class PcHash : public ::testing::Test {
protected:
    uint32_t saved = 0;
    void SetUp() override
    {
        saved = qk_pc_load_balance_algo;
        qk_init_bem_tbl();
    }
    void TearDown() override
    {
        qk_pc_load_balance_algo = saved;
        qk_set_bndl_hash_sel();
    }
    static void algo(uint32_t a)
    {
        qk_pc_load_balance_algo = a;
        qk_set_bndl_hash_sel();
    }
};

TEST_F(PcHash, TheLfsrGivesItsFixedValues)
{
    for (uint64_t k : {0ull, 1ull, ~0ull}) {
        EXPECT_EQ(qk_compute_hash_value(&k), lfsr(k)) << k;
    }
    // The literals pin the function itself, since the loop above would also pass if model and code
    // were wrong in the same way. Keys 0 and 1 differ in the last bit shifted in, hence 0x70 and
    // 0x71.
    uint64_t zero = 0, one = 1, ones = ~0ull;
    EXPECT_EQ(qk_compute_hash_value(&zero), 0x70);
    EXPECT_EQ(qk_compute_hash_value(&one), 0x71);
    EXPECT_EQ(qk_compute_hash_value(&ones), 0xFF);
}

TEST_F(PcHash, TheSelectionTableSpreadsHashesOverTheLargestMultipleOfTheMembers)
{
    // Members -> the RBHs that occur and how many hash values each gets.
    struct row {
        uint32_t n, used;
        std::vector<uint32_t> share;
    };
    // With 3 members, 256 hash values over 6 RBHs are 42 each with 4 left over, so the first four
    // RBHs get 43. In the same way 5 members leave 1 over and 7 leave 4.
    const row rows[] = {{1, 8, {32, 32, 32, 32, 32, 32, 32, 32}}, {3, 6, {43, 43, 43, 43, 42, 42}},
                        {5, 5, {52, 51, 51, 51, 51}}, {7, 7, {37, 37, 37, 37, 36, 36, 36}}};
    for (const row &r : rows) {
        std::vector<uint32_t> count(8, 0);
        // The table has a row per member count, with n members in row n - 1.
        for (uint32_t c = 0; c < 256; c++)
            count[qk_rbh_bem_tbl[(r.n - 1) & 7][c]]++;
        for (uint32_t k = 0; k < 8; k++)
            EXPECT_EQ(count[k], k < r.used ? r.share[k] : 0u) << r.n << " members, rbh " << k;
    }
}

TEST_F(PcHash, EveryAlgorithmPicksTheModelsMemberForEveryFlow)
{
    for (uint32_t a : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u,
                       20u, 21u}) {
        algo(a);
        // Algorithm 21 is outside the table and is expected to behave as algorithm 0.
        int row = a > 20 ? 0 : (int)a;
        for (const flow &f : FLOWS) {
            for (uint32_t n : {2u, 3u, 5u, 8u}) {
                auto c = context_of(f);
                EXPECT_EQ(qk_pc_get_rbh(c.get(), n), model_rbh(row, f, n))
                    << "algorithm " << a << " flow " << f.name << " members " << n;
            }
        }
    }
}

TEST_F(PcHash, TheSameFlowAlwaysLeavesThroughTheSameMemberOfAThreeMemberSubGroup)
{
    qk_portchannel_entry_t pce{};
    pce.sg_pnics[4] = 3;
    // Slot k holds member k % 3. Slots 6 and 7 would favour 18 and 19, but the RBH stays below 6,
    // so each member is reachable through exactly two slots.
    const uint32_t slots[8] = {18, 19, 20, 18, 19, 20, 18, 19};
    memcpy(pce.sg_members[4], slots, sizeof slots);
    algo(12);
    for (const flow &f : FLOWS) {
        auto c = context_of(f);
        uint32_t n = 0, rbh = 0;
        uint32_t m = qk_pc_select_member(c.get(), &pce, 4, &n, &rbh, qk_pc_get_rbh);
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(rbh, model_rbh(12, f, 3)) << f.name;
        EXPECT_EQ(m, slots[rbh]) << f.name;
        EXPECT_LT(rbh, 6u);
    }
    // One member: slot 0 without hashing; a sub-group id of 32 has none.
    pce.sg_pnics[5] = 1;
    pce.sg_members[5][0] = 21;
    // The 9 is neither a valid RBH nor the expected one, so the check for 0 proves that the call
    // wrote it.
    uint32_t n = 0, rbh = 9;
    auto c = context_of(FLOWS[0]);
    EXPECT_EQ(qk_pc_select_member(c.get(), &pce, 5, &n, &rbh, qk_pc_get_rbh), 21u);
    EXPECT_EQ(rbh, 0u);
    EXPECT_EQ(qk_pc_select_member(c.get(), &pce, 32, &n, &rbh, qk_pc_get_rbh), 0u);
}

}  // namespace
