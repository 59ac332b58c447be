// Configuration item catalogues: access-list, QoS and SPAN items with the
// compressed policies, IGMP snooping items, translated port-profile and
// port-security items with their key dispatch, IP pool and EVB station.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "cfg_items_msgs.h"
#include "codec_fixture.h"
#include "xlate_items_msgs.h"

namespace {

// Drives configuration item codecs with hand-made structures and hand-made TLV arrays, checking
// both the exact bytes and the way back. encode picks the header width through is32, and records
// splits an array into type and value pairs, which can be split again when an item nests another
// array. The dispatch tests let a key record choose the structure. The policy tests encode,
// compress through an outside process and decode the blob. Structures the decoder allocates are
// released with tlvu_free; in-place decodes write to memory the test owns.
class CfgItems : public CodecTest {};

// Tables listed here use 8-byte record headers, a 32-bit type and a 32-bit length; others go the
// 16-bit way. A wide table missing from the list would be encoded and decoded with the wrong
// header. The SPAN node table is listed but the session table is not, so a session is read with
// narrow headers.
bool is32(tlvu_table_t *t)
{
    return t == &igmp_snoop_global_cfg_tbl || t == &igmp_snoop_vlan_cfg_tbl || t == &igmp_snoop_static_grp_info_tbl ||
           t == &igmp_snoop_cdm_if_static_cfg_tbl || t == &eth_span_cdm_config_node_tbl;
}

// Takes the header width from the table, so a caller names only the table. Pass rc where a failure
// is the expected result, as the SPAN test does for bad kinds.
std::vector<uint8_t> encode(tlvu_table_t *t, const void *s, int *rc = nullptr)
{
    return encode_table(t, s, is32(t), rc);
}

// The records of a network-order TLV16 array: {type, value}.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records(const std::vector<uint8_t> &a, bool wide = false)
{
    // Expects a complete array: a four-byte count, then that many whole records. Count and lengths
    // are taken as they stand.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> r;
    // A narrow header is 2 + 2 bytes, a wide one 4 + 4. The first record starts at offset 4,
    // behind the count word.
    size_t hdr = wide ? 8 : 4, off = 4;
    // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
    uint32_t count = (uint32_t)a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3];
    for (uint32_t i = 0; i < count; i++) {
        uint32_t t = wide ? (uint32_t)a[off] << 24 | a[off + 1] << 16 | a[off + 2] << 8 | a[off + 3]
                          : (uint32_t)a[off] << 8 | a[off + 1];
        uint32_t n = wide ? (uint32_t)a[off + 4] << 24 | a[off + 5] << 16 | a[off + 6] << 8 | a[off + 7]
                          : (uint32_t)a[off + 2] << 8 | a[off + 3];
        // The value is copied out, so a nested array can be handed straight back to this function.
        r.push_back({t, std::vector<uint8_t>(a.begin() + off + hdr, a.begin() + off + hdr + n)});
        off += hdr + n;
    }
    // Catches bytes left over after the last record as well as a wrong count. One narrow record
    // with a one-byte value ends at 4 + 4 + 1 = 9, which must be the size of the array.
    EXPECT_EQ(off, a.size());
    return r;
}

// Fills each structure with random values, encodes it, decodes the result and compares the memory.
// Failures are reported with the table's name and the loop goes on, so one broken table does not
// hide the others.
TEST_F(CfgItems, EveryPlainItemRoundTrips)
{
    tlvu_table_t *tables[] = {
        &aclmgr_xlate_port_acl_tbl, &qosmgr_xlate_port_qos_tbl, &aclmgr_xlate_errdisable_acl_tbl,
        &eth_span_erspan_src_config_tbl, &igmp_snoop_global_cfg_tbl, &igmp_snoop_vlan_cfg_tbl,
        &igmp_snoop_static_grp_info_tbl, &igmp_snoop_cdm_if_static_cfg_tbl, &vim_xlate_pinning_tbl,
        &vim_xlate_capability_tbl, &vim_xlate_custom_rp_tbl, &vim_xlate_ip_addr_tbl, &vim_xlate_bpdu_config_tbl,
        &hsw_mgr_xlate_pinned_sgid_tbl, &ethpm_cdm_vlan_tag_native_tbl, &ethpm_cdm_err_dis_cfg_tbl,
        &vff_global_cfg_data_tbl, &port_sec_xlate_enable_cmd_tbl, &port_sec_xlate_max_value_cmd_tbl,
        &port_sec_xlate_viol_mode_cmd_tbl, &port_sec_if_static_mac_tbl, &port_sec_cdm_if_cfg_tbl,
        &port_sec_xlate_aging_type_cmd_tbl, &port_sec_xlate_aging_time_cmd_tbl, &port_sec_xlate_sticky_mac_cmd_tbl,
        &ippool_vmknic_notify_info_tbl, &ippool_hsw_ip_map_rsp_tbl, &evb_stn_cfg_params_table};
    // The fixed seed makes a failure repeatable. The tables share one generator, so adding or
    // moving an entry changes the values the later ones get.
    std::mt19937 rng(31);
    for (tlvu_table_t *t : tables) {
        // The vector starts zeroed, which matters because the comparison below covers the full
        // struct_size, padding included.
        std::vector<uint8_t> s(t->struct_size);
        fill_random(t, s.data(), rng);
        std::vector<uint8_t> a = encode(t, s.data());
        // Null together with flags 0 makes the decoder allocate the structure, which this loop
        // then has to free.
        void *back = nullptr;
        int rc = is32(t) ? tlvu32_table_convert_tlv_to_struct(&back, a.data(), (int)a.size(), t, 0)
                         : tlvu_table_convert_tlv_to_struct(&back, a.data(), (int)a.size(), t, 0);
        EXPECT_EQ(rc, 0) << t->type_name;
        // A failed EXPECT does not leave the test, so a missing structure must be skipped here.
        if (back) {
            EXPECT_EQ(memcmp(back, s.data(), t->struct_size), 0) << t->type_name;
            tlvu_free(back);
        }
    }
}

// VIM items ------------------------------------------------------------------------

TEST_F(CfgItems, VimKeyDispatch)
{
    // Each row gives a payload and the key expected back, 0 meaning refused. The type-1 record
    // selects the structure, and it need not come first: the second row sends it after a type-2
    // record.
    struct {
        std::vector<uint8_t> payload;
        uint8_t key;
    } cases[] = {
        {tlv16({{1, {1}}, {3, {9}}}), 1},
        {tlv16({{2, {4}}, {1, {2}}}), 2},
        {tlv16({{1, {3}}, {9, {3, 2, 1, 10}}}), 3},
        {tlv16({{1, {4}}, {14, {1, 2, 3, 4}}}), 4},
        {tlv16({{1, {5}}, {17, {0, 0, 0, 1}}}), 5},
        {tlv16({{1, {1, 0}}}), 0},  // key record of length 2
        {tlv16({{1, {0}}}), 0},
        {tlv16({{1, {6}}}), 0},
        {tlv16({{2, {1}}}), 0},     // no key
        {tlv16({{1, {1}}, {4, {3}}}), 0},  // three backup groups announced, none sent
    };
    for (auto &c : cases) {
        // Starting from a non-null pointer shows that the call clears it on refusal. The
        // port-security dispatcher differs: it declines to work when the pointer is already set.
        void *s = (void *)1;
        EXPECT_EQ(vim_payload_to_struct(c.payload.data(), (int)c.payload.size(), &s), c.key)
            << to_hex(c.payload.data(), c.payload.size());
        EXPECT_EQ(s != nullptr, c.key != 0);
        if (c.key) {
            EXPECT_EQ(*(uint8_t *)s, c.key);  // the structure holds its own key
        }
        if (s)
            tlvu_free(s);
    }
    // The key record lies beyond the given length: not looked at.
    auto p = tlv16({{2, {7}}, {1, {1}}});
    void *s = nullptr;
    // The array is 4 + 5 + 5 = 14 bytes, so a length of 13 ends just before the key's single value
    // byte. A negative length also finds no key.
    EXPECT_EQ(vim_payload_to_struct(p.data(), (int)p.size() - 1, &s), 0);
    EXPECT_EQ(vim_payload_to_struct(p.data(), -1, &s), 0);
    EXPECT_EQ(s, nullptr);
}

TEST_F(CfgItems, VimPinningAndCustomRpBytes)
{
    // Room for the fixed part and two one-byte group entries behind it, aligned for the cast to
    // the structure.
    alignas(8) uint8_t buf[sizeof(vim_xlate_pinning_t) + 2] = {};
    auto *pin = reinterpret_cast<vim_xlate_pinning_t *>(buf);
    pin->cmd_key = 1;
    pin->sgid = 3;
    pin->num_bsg = 2;
    pin->bsg[0] = 4;
    pin->bsg[1] = 7;
    // Five one-byte values make 4 + 5 * (4 + 1) = 29 bytes. The groups have no array record of
    // their own; each is sent as a separate type-5 record.
    EXPECT_EQ(to_hex(encode(&vim_xlate_pinning_tbl, pin).data(), 29),
              to_hex(tlv16({{1, {1}}, {3, {3}}, {4, {2}}, {5, {4}}, {5, {7}}}).data(), 29));
    pin->num_bsg = 0;
    // A count of 0 is still sent, but no type-5 record follows it.
    EXPECT_EQ(encode(&vim_xlate_pinning_tbl, pin), tlv16({{1, {1}}, {3, {3}}, {4, {0}}}));
    EXPECT_EQ(vim_xlate_pinning_bsg_get_num_entries(nullptr), 0);

    vim_xlate_custom_rp_t rp = {};
    rp.cmd_key = 3;
    const uint8_t ip[4] = {10, 1, 2, 3};  // first octet at the lowest address
    memcpy(&rp.dip, ip, 4);
    auto recs = records(encode(&vim_xlate_custom_rp_tbl, &rp));
    ASSERT_EQ(recs[4].first, 9u);
    // The four octets in memory read as the little-endian word 0x0302010A, and the encoder sends
    // that word from its most significant byte. The octets therefore come out reversed, unlike the
    // IP pool address further down, which is kept with the first octet on top.
    EXPECT_EQ(recs[4].second, (std::vector<uint8_t>{0x03, 0x02, 0x01, 0x0A}));
}

TEST_F(CfgItems, AbsentRecordsKeepDefaults)
{
    ethpm_cdm_err_dis_cfg_t *e = nullptr;
    // Only the recover field is sent, as a big-endian 5.
    auto a = tlv16({{2, {0, 0, 0, 5}}});
    ASSERT_EQ(ethpm_cdm_err_dis_cfg_to_struct(&e, a.data(), (int)a.size(), 0), 0);
    // A field without its record takes a default that need not be zero: all ones here, 300 for the
    // interval, and 32 for the sgid below.
    EXPECT_EQ(e->detect, 0xFFFFFFFFu);
    EXPECT_EQ(e->recover, 5u);
    EXPECT_EQ(e->interval, 300u);
    tlvu_free(e);

    hsw_mgr_xlate_pinned_sgid_t *p = nullptr;
    a = tlv16({{1, {2}}});
    ASSERT_EQ(hsw_mgr_xlate_pinned_sgid_to_struct(&p, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(p->cmd_key, 2);
    EXPECT_EQ(p->sgid, 32);
    tlvu_free(p);

    // VFF: sized, allocated and decoded in place by the caller, with the length.
    a = tlv16({{0, {0, 0, 0, 2}}, {1, {0, 1, 2, 3, 4, 5}}});
    int sz = vff_global_cfg_data_get_struct_sz(a.data(), (int)a.size());
    ASSERT_EQ(sz, (int)sizeof(vff_global_cfg_data_t));
    vff_global_cfg_data_t v;
    // Filling with 0xEE makes a field the decoder skips visible. The zero byte count expected
    // below can only be there if the decoder wrote it.
    memset(&v, 0xEE, sizeof v);
    vff_global_cfg_data_t *vp = &v;
    // The flag tells the decoder to use the memory vp points to, so there is nothing to free
    // afterwards.
    ASSERT_EQ(vff_global_cfg_data_to_struct(&vp, a.data(), (int)a.size(), TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(v.flags, 2u);
    EXPECT_EQ(v.gw_mac[5], 5);
    uint32_t bytes;
    // The first four bytes of the bitmap field are its byte count; memcpy reads them without
    // assuming alignment.
    memcpy(&bytes, v.vdp_vlans, 4);
    EXPECT_EQ(bytes, 0u);  // no bitmap record: byte count 0
    // A blob cut short is refused within its length.
    EXPECT_EQ(vff_global_cfg_data_to_struct(&vp, a.data(), (int)a.size() - 1, TLVU_DECODE_IN_PLACE),
              TLVU_ERR_TRUNCATED);

    // Left uncleared on purpose of the last check: no record carries the address, so its zeros
    // have to come from the decoder.
    evb_config_params_t ev;
    evb_config_params_t *evp = &ev;
    a = tlv16({{1, {3}}, {2, {4}}, {3, {5}}, {4, {6}}});
    ASSERT_EQ(evb_stn_cfg_params_get_struct_sz(a.data(), (int)a.size()), (int)sizeof ev);
    ASSERT_EQ(evb_stn_cfg_params_to_struct(&evp, a.data(), (int)a.size(), TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(ev.rwd, 3);
    EXPECT_EQ(ev.max_retries, 6);
    EXPECT_EQ(to_hex(ev.vdp_dmac, 6), "00 00 00 00 00 00");
}

// Port-security items -------------------------------------------------------------

TEST_F(CfgItems, PortSecurityKeyDispatch)
{
    // Two key records: the first decides.
    auto a = tlv16({{1, {6}}, {27, {0, 0, 1, 0}}, {1, {2}}});
    void *s = nullptr;
    EXPECT_EQ(port_sec_payload_to_struct(a.data(), (int)a.size(), &s), 6);
    ASSERT_NE(s, nullptr);
    // The value bytes 0, 0, 1, 0 are big-endian for 256. That this member is filled shows that key
    // 6 chose the structure and the later key 2 did not.
    EXPECT_EQ(static_cast<port_sec_xlate_aging_time_cmd_t *>(s)->time, 256u);
    // A structure already there: nothing decoded, the pointer untouched.
    void *kept = s;
    EXPECT_EQ(port_sec_payload_to_struct(a.data(), (int)a.size(), &s), 0);
    EXPECT_EQ(s, kept);
    tlvu_free(s);

    // Keys 1 to 7 decode even when the key is the only record, the other fields being optional; 8
    // is the first value past the range.
    for (uint8_t key = 1; key <= 8; key++) {
        a = tlv16({{1, {key}}});
        // Has to be reset on each pass, because the dispatcher returns 0 when it is given a
        // non-null pointer.
        s = nullptr;
        EXPECT_EQ(port_sec_payload_to_struct(a.data(), (int)a.size(), &s), key <= 7 ? key : 0);
        if (s)
            tlvu_free(s);
    }
}

TEST_F(CfgItems, PortSecurityStaticAddresses)
{
    // The fixed part plus two address entries behind it, zeroed so that the whole buffer can be
    // compared after decoding.
    alignas(8) uint8_t buf[sizeof(port_sec_cdm_if_cfg_t) + 2 * sizeof(port_sec_if_static_mac_t)] = {};
    auto *c = reinterpret_cast<port_sec_cdm_if_cfg_t *>(buf);
    c->cmd_key = 4;
    c->if_index = 0x1A000000;
    c->addr_cnt = 2;
    c->addrs[0].bd = 10;
    c->addrs[1].bd = 20;
    // Both entries get the address A0 to A5; only bd tells them apart.
    for (int i = 0; i < 6; i++)
        c->addrs[0].mac[i] = c->addrs[1].mac[i] = (uint8_t)(0xA0 + i);
    auto a = encode(&port_sec_cdm_if_cfg_tbl, c);
    auto recs = records(a);
    // Key, interface index and address count come first, then one record for each address.
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[2].first, 19u);
    EXPECT_EQ(recs[2].second, (std::vector<uint8_t>{0, 0, 0, 2}));
    for (int k : {3, 4}) {
        EXPECT_EQ(recs[k].first, 20u);
        // An address record holds a narrow array of its own: one type-21 record for bd, then six
        // type-22 records with one octet each. Octet i of the address is inner record i + 1, so
        // record 1 carries A0 and record 6 carries A5.
        auto inner = records(recs[k].second);
        ASSERT_EQ(inner.size(), 7u);
        EXPECT_EQ(inner[0].first, 21u);
        for (int i = 1; i < 7; i++) {
            EXPECT_EQ(inner[i].first, 22u);
            EXPECT_EQ(inner[i].second, std::vector<uint8_t>{(uint8_t)(0xA0 + i - 1)});
        }
    }
    void *s = nullptr;
    ASSERT_EQ(port_sec_payload_to_struct(a.data(), (int)a.size(), &s), 4);
    // Comparing the full buffer covers the two entries behind the fixed part too, not just the
    // header.
    EXPECT_EQ(memcmp(s, buf, sizeof buf), 0);
    EXPECT_EQ(port_sec_cdm_if_cfg_get_addr_cnt(s), 2);
    tlvu_free(s);

    // A count above the addresses sent: refused, nothing left behind.
    ASSERT_EQ(a[24], 2);  // type 19's value: 4 + (4 + 1) + (4 + 4) + 4 bytes in
    // The count now says 3 while two address records follow, and the dispatcher reports this as 0,
    // the same answer as for an unknown key.
    a[24] = 3;
    s = nullptr;
    EXPECT_EQ(port_sec_payload_to_struct(a.data(), (int)a.size(), &s), 0);
    EXPECT_EQ(s, nullptr);
}

// IP pool ----------------------------------------------------------------------------

TEST_F(CfgItems, IpPoolAddressesAndEmptyMap)
{
    ippool_vmknic_notify_info_t n = {};
    n.oper = 2;
    n.ip = 0x0A010203;  // 10.1.2.3, first octet most significant
    auto a = encode(&ippool_vmknic_notify_info_tbl, &n);
    auto recs = records(a);
    ASSERT_EQ(recs[2].first, 5u);
    // This address is a host word with the first octet on top, so sending it big-endian keeps the
    // octets in reading order.
    EXPECT_EQ(recs[2].second, (std::vector<uint8_t>{0x0A, 0x01, 0x02, 0x03}));
    ippool_vmknic_notify_info_t back;
    ippool_vmknic_notify_info_t *bp = &back;
    ASSERT_EQ(ippool_vmknic_notify_info_to_struct(&bp, a.data(), (int)a.size(), TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(back.oper, 2);
    EXPECT_EQ(back.ip, 0x0A010203u);

    ippool_hsw_ip_map_rsp_t m = {};
    // With no entries the count record alone is sent, so a receiver can tell an empty map from a
    // missing one.
    EXPECT_EQ(encode(&ippool_hsw_ip_map_rsp_tbl, &m), tlv16({{10, {0, 0, 0, 0}}}));
}

// IGMP snooping --------------------------------------------------------------------

TEST_F(CfgItems, IgmpStaticGroups)
{
    alignas(8) uint8_t buf[sizeof(igmp_snoop_cdm_if_static_cfg_t) + 2 * sizeof(igmp_snoop_static_grp_info_t)] = {};
    auto *c = reinterpret_cast<igmp_snoop_cdm_if_static_cfg_t *>(buf);
    c->num_grps = 2;
    c->grps[0] = {10, 0xEF010101};
    // 0x10014 does not fit in 16 bits, so the round trip would fail if the first word were
    // narrowed on the way.
    c->grps[1] = {0x10014, 0xEF000001};
    auto a = encode(&igmp_snoop_cdm_if_static_cfg_tbl, c);
    auto recs = records(a, true);
    ASSERT_EQ(recs.size(), 3u);
    // The group records nest wide arrays, so the inner split needs the wide header as well.
    auto g = records(recs[1].second, true);
    EXPECT_EQ(g[1].first, 6u);
    EXPECT_EQ(g[1].second, (std::vector<uint8_t>{0xEF, 0x01, 0x01, 0x01}));
    igmp_snoop_cdm_if_static_cfg_t *s = nullptr;
    ASSERT_EQ(igmp_snoop_cdm_if_static_cfg_to_struct(&s, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(memcmp(s, buf, sizeof buf), 0);
    tlvu_free(s);

    // The VLAN and global words and the query interval travel big-endian.
    igmp_snoop_vlan_cfg_t v = {0x14, 5};
    auto vr = records(encode(&igmp_snoop_vlan_cfg_tbl, &v), true);
    ASSERT_EQ(vr.size(), 2u);
    EXPECT_EQ(vr[0].first, 1u);
    EXPECT_EQ(vr[0].second, (std::vector<uint8_t>{0, 0, 0, 0x14}));
    EXPECT_EQ(vr[1].first, 2u);
    // The second field takes two bytes although its header is the wide one; the header width says
    // nothing about the value width.
    EXPECT_EQ(vr[1].second, (std::vector<uint8_t>{0, 5}));
    igmp_snoop_global_cfg_t gl = {3};
    auto gr = records(encode(&igmp_snoop_global_cfg_tbl, &gl), true);
    ASSERT_EQ(gr.size(), 1u);
    EXPECT_EQ(gr[0].first, 0u);
    EXPECT_EQ(gr[0].second, (std::vector<uint8_t>{0, 0, 0, 3}));

    // Count 0 and no groups: the fixed part alone.
    c->num_grps = 0;
    a = encode(&igmp_snoop_cdm_if_static_cfg_tbl, c);
    // The entries are still in memory behind the structure, but the count decides what is sent and
    // so what size is reported.
    EXPECT_EQ(igmp_snoop_cdm_if_static_cfg_get_struct_sz(a.data(), (int)a.size()),
              (int)sizeof(igmp_snoop_cdm_if_static_cfg_t));

    // A count above the group records: lowered to the groups that arrived.
    std::vector<uint8_t> hand = {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5};
    std::vector<uint8_t> grp = encode(&igmp_snoop_static_grp_info_tbl, &c->grps[0]);
    // Header of the single type-4 record. The group is short enough for its length to fit the
    // lowest byte.
    const uint8_t h4[] = {0, 0, 0, 4, 0, 0, 0, (uint8_t)grp.size()};
    hand.insert(hand.end(), h4, h4 + 8);
    hand.insert(hand.end(), grp.begin(), grp.end());
    s = nullptr;
    // Here the decoder reports the error and still hands the structure over, so the caller must
    // free it. The port-security decoder above leaves nothing behind in the like case.
    EXPECT_EQ(igmp_snoop_cdm_if_static_cfg_to_struct(&s, hand.data(), (int)hand.size(), 0), TLVU_ERR_TOO_MANY);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->num_grps, 1u);
    EXPECT_EQ(s->grps[0].group, 0xEF010101u);
    tlvu_free(s);
}

// SPAN --------------------------------------------------------------------------------

TEST_F(CfgItems, SpanNodeIdentifierAndVlanFilter)
{
    eth_span_cdm_config_node_t n = {2, 3, 2, 100};
    auto recs = records(encode(&eth_span_cdm_config_node_tbl, &n), true);
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[3].first, 16u);
    EXPECT_EQ(recs[3].second, (std::vector<uint8_t>{0, 0, 0, 0x64}));
    // The encoder refuses these kinds outright. Only the result code is looked at, so the returned
    // bytes are dropped.
    for (uint32_t kind : {0u, 4u, 5u}) {
        n.kind = kind;
        int rc;
        encode(&eth_span_cdm_config_node_tbl, &n, &rc);
        EXPECT_EQ(rc, TLVU_ERR_BAD_ARG) << kind;
    }

    // Identifier before the kind: the identifier stays 0.
    std::vector<uint8_t> a = {0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0, 4, 0, 0, 0, 100, 0, 0, 0, 15, 0, 0, 0, 4, 0, 0, 0, 2};
    eth_span_cdm_config_node_t *p = nullptr;
    ASSERT_EQ(eth_span_cdm_config_node_to_struct(&p, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(p->kind, 2u);
    // The identifier is interpreted by the kind decoded so far, so a kind that arrives later does
    // not bring it back. The call still returns 0. The encoder keeps to the order needed by
    // sending the identifier last.
    EXPECT_EQ(p->id, 0u);
    tlvu_free(p);
    // An identifier of three bytes is not taken.
    a = {0, 0, 0, 2, 0, 0, 0, 15, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 3, 0, 0, 7};
    p = nullptr;
    ASSERT_EQ(eth_span_cdm_config_node_to_struct(&p, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(p->kind, 1u);
    EXPECT_EQ(p->id, 0u);
    tlvu_free(p);

    alignas(8) uint8_t buf[sizeof(eth_span_cdm_session_cfg_t) + sizeof(eth_span_cdm_config_node_t)] = {};
    auto *s = reinterpret_cast<eth_span_cdm_session_cfg_t *>(buf);
    s->type = 1;
    s->erspan.mtu = 1500;
    // The filter field begins with its byte count, followed by the bitmap: 512 bytes hold 4096
    // bits, the highest bit of each byte being the lowest VLAN.
    uint32_t bytes = 512;
    memcpy(s->vlan_filter, &bytes, 4);
    s->vlan_filter[4] = 0x40;  // VLAN 1
    s->num_nodes = 1;
    s->nodes[0] = {1, 3, 1, 0x1A000000};
    a = encode(&eth_span_cdm_session_cfg_tbl, s);
    recs = records(a);
    ASSERT_EQ(recs[2].first, 3u);
    ASSERT_EQ(recs[2].second.size(), 516u);
    // 512 is 0x200, and its bytes go out as they lie in little-endian memory, 00 02 00 00, not as
    // 00 00 02 00. The bitmap follows at once, which is why the record is 4 + 512 = 516 bytes
    // long.
    EXPECT_EQ(to_hex(recs[2].second.data(), 6), "00 02 00 00 40 00");
    auto er = records(recs[1].second);
    EXPECT_EQ(er[2].first, 8u);  // rows 6 7 8 9 10 11 12, members 6 7 11 8 9 10 12
    EXPECT_EQ(er[5].first, 11u);
    EXPECT_EQ(er[5].second, (std::vector<uint8_t>{0, 0, 0x05, 0xDC}));  // MTU 1500, big-endian
    eth_span_cdm_session_cfg_t *back = nullptr;
    ASSERT_EQ(eth_span_cdm_session_cfg_to_struct(&back, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(memcmp(back, buf, sizeof buf), 0);
    tlvu_free(back);
}

// Compressed policies --------------------------------------------------------------

// zlib-compresses with python's zlib, an independent compressor; the blob is
// the big-endian inflated length, then the stream.
std::vector<uint8_t> compress_blob(const std::vector<uint8_t> &raw)
{
    // mkstemp replaces the X characters and creates the file, so test processes running at once do
    // not share a name.
    char in[] = "/tmp/hsw_cfg_items_XXXXXX";
    int fd = mkstemp(in);
    EXPECT_GE(fd, 0);
    close(fd);
    std::string out = std::string(in) + ".z";
    {
        // The inner block closes the stream and so flushes it before the command below reads the
        // file.
        std::ofstream f(in, std::ios::binary);
        f.write((const char *)raw.data(), (std::streamsize)raw.size());
    }
    // Needs python3 at this path. For 300 raw bytes the blob starts 00 00 01 2C.
    std::string cmd = std::string("/usr/bin/python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                                  "open(sys.argv[2],'wb').write(len(d).to_bytes(4,'big')+zlib.compress(d,9))\" ") +
                      in + " " + out;
    EXPECT_EQ(system(cmd.c_str()), 0);
    std::ifstream f(out, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    std::vector<uint8_t> blob((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    unlink(in);
    unlink(out.c_str());
    return blob;
}

TEST_F(CfgItems, CompressedAclPolicyDecodes)
{
    // Two nodes of 40 bytes behind 18 leading bytes make 98. The value has to stay below 256,
    // because the size record is compared further down with data_len as a single byte.
    const uint32_t data_len = 18 + 2 * 40;
    std::vector<uint8_t> mem(sizeof(aclmgr_policy_t) + data_len);
    auto *p = reinterpret_cast<aclmgr_policy_t *>(mem.data());
    p->f5 = 1;
    strcpy((char *)p->acl_name, "web-in");
    p->flags = 1;
    p->num_nodes = 2;
    p->node_sz[0] = p->node_sz[1] = 40;
    // data_size sets how much the encoder sends; putting it to 0 at the end of the test empties
    // the data record.
    p->data_size = data_len;
    p->data_room = data_len;
    for (uint32_t i = 0; i < data_len; i++)
        p->data[i] = (uint8_t)(i * 7);
    void *buf = nullptr;
    uint32_t blen = 0, n = 0;
    ASSERT_EQ(aclmgr_policy_to_tlv(p, &buf, &blen, 0, &n, 0), 0);
    // The encoder allocated buf and n is the encoded length, so the bytes are copied before the
    // buffer is freed.
    std::vector<uint8_t> raw((uint8_t *)buf, (uint8_t *)buf + n);
    tlvu_free(buf);

    // Node count and data size travel in host order, the node sizes big-endian.
    auto prec = records(raw, true);
    // The 65 name bytes and the 256 node sizes each get a record of their own, used or not: 327 in
    // all. The node count is therefore at 1 + 65 + 2 = 68 and the node sizes start at 69.
    ASSERT_EQ(prec.size(), 1u + 65 + 1 + 1 + 1 + 256 + 1 + 1);
    EXPECT_EQ(prec[68].first, 8u);
    EXPECT_EQ(prec[68].second, (std::vector<uint8_t>{2, 0}));
    EXPECT_EQ(prec[69].first, 9u);
    EXPECT_EQ(prec[69].second, (std::vector<uint8_t>{0, 40}));
    EXPECT_EQ(prec[prec.size() - 2].first, 10u);
    EXPECT_EQ(prec[prec.size() - 2].second, (std::vector<uint8_t>{data_len, 0, 0, 0}));

    auto blob = compress_blob(raw);
    aclmgr_policy_t *got = nullptr;
    ASSERT_EQ(aclmgr_policy_from_blob(blob.data(), (uint32_t)blob.size(), &got), 0);
    EXPECT_STREQ((const char *)got->acl_name, "web-in");
    EXPECT_EQ(got->flags, 1);
    EXPECT_EQ(got->num_nodes, 2);
    EXPECT_EQ(got->node_sz[1], 40);
    EXPECT_EQ(got->data_len, data_len);
    EXPECT_EQ(memcmp(got->data, p->data, data_len), 0);
    tlvu_free(got);

    // Corrupt, cut short, or announcing another length: refused, nothing kept.
    auto bad = blob;
    bad[bad.size() / 2] ^= 0xFF;
    EXPECT_EQ(aclmgr_policy_from_blob(bad.data(), (uint32_t)bad.size(), &got), TLVU_ERR_BAD_ARG);
    // got still held the address freed above, so null here shows that a refusal clears the
    // caller's pointer.
    EXPECT_EQ(got, nullptr);
    // A zlib stream ends with a four-byte checksum; dropping three bytes leaves it incomplete even
    // if the data itself can be inflated.
    EXPECT_EQ(aclmgr_policy_from_blob(blob.data(), (uint32_t)blob.size() - 3, &got), TLVU_ERR_BAD_ARG);
    bad = blob;
    // Raises the low byte of the announced length, so it no longer equals what the stream inflates
    // to.
    bad[3]++;
    EXPECT_EQ(aclmgr_policy_from_blob(bad.data(), (uint32_t)bad.size(), &got), TLVU_ERR_BAD_ARG);

    // Data size 0: an empty type-11 record.
    p->data_size = 0;
    // Null again, so that the encoder allocates rather than writing to the freed buffer.
    buf = nullptr;
    ASSERT_EQ(aclmgr_policy_to_tlv(p, &buf, &blen, 0, &n, 0), 0);
    raw.assign((uint8_t *)buf, (uint8_t *)buf + n);
    tlvu_free(buf);
    auto recs = records(raw, true);
    EXPECT_EQ(recs.back().first, 11u);
    EXPECT_TRUE(recs.back().second.empty());
}

TEST_F(CfgItems, PolicyDataBeyondTheRoomIsRefused)
{
    // A second, longer data record than the first one the block was sized by.
    std::vector<uint8_t> a = {0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0, 4, 1, 2, 3, 4};
    const uint8_t h[] = {0, 0, 0, 16, 0, 0, 0, 200};
    a.insert(a.end(), h, h + 8);
    a.insert(a.end(), 200, 0xAB);
    auto blob = compress_blob(a);
    qk_qos_info_t *q = nullptr;
    EXPECT_EQ(qk_qos_info_from_blob(blob.data(), (uint32_t)blob.size(), &q), 0);  // the engine ignores converter results
    ASSERT_NE(q, nullptr);
    // The block keeps the room of the first record. The 200-byte record is dropped whole, so the
    // first four bytes and their length survive.
    EXPECT_EQ(q->data_room, 4u);
    EXPECT_EQ(q->data_len, 4u);
    EXPECT_EQ(q->data[3], 4);
    tlvu_free(q);
}

TEST_F(CfgItems, CompressedQosPolicyDecodes)
{
    // 65 bytes that begin with the ACL name, then the 24 bytes of the one node.
    const uint32_t data_len = 65 + 24;
    // Zeroed memory supplies the NUL at position 40 of the name.
    std::vector<uint8_t> mem(sizeof(qk_qos_info_t) + data_len);
    auto *q = reinterpret_cast<qk_qos_info_t *>(mem.data());
    q->global_id = 77;
    q->map_type = 1;
    q->f7 = 9;
    memset(q->name, 'q', 40);  // 40 characters and the NUL
    q->num_nodes = 1;
    q->node_sz[0] = 24;
    q->node_ids[0] = 0x11223344;
    q->class_ids[0] = 0x55;
    q->num_class = 1;
    q->num_acl = 1;
    q->data_size = data_len;
    q->data_room = data_len;
    strcpy((char *)q->data, "acl-1");
    void *buf = nullptr;
    uint32_t blen = 0, n = 0;
    ASSERT_EQ(qk_qos_info_to_tlv(q, &buf, &blen, 0, &n, 0), 0);
    std::vector<uint8_t> raw((uint8_t *)buf, (uint8_t *)buf + n);
    tlvu_free(buf);
    auto recs = records(raw, true);
    int name_recs = 0;
    for (auto &r : recs)
        if (r.first == 15) {
            // The name is sent one character to a record, so records 0 to 39 carry q and record 40
            // the closing NUL.
            EXPECT_EQ(r.second[0], name_recs < 40 ? 'q' : 0);
            name_recs++;
        }
    EXPECT_EQ(name_recs, 41);
    EXPECT_EQ(recs[3].first, 7u);  // row order 14 18 5 7 8 ...
    EXPECT_EQ(recs[4].first, 8u);

    auto blob = compress_blob(raw);
    qk_qos_info_t *got = nullptr;
    ASSERT_EQ(qk_qos_info_from_blob(blob.data(), (uint32_t)blob.size(), &got), 0);
    EXPECT_EQ(got->global_id, 77u);
    EXPECT_EQ(got->map_type, 1);
    EXPECT_EQ(got->f7, 9);
    EXPECT_EQ(got->node_ids[0], 0x11223344u);
    EXPECT_EQ(got->class_ids[0], 0x55u);
    EXPECT_EQ(got->data_len, data_len);
    EXPECT_STREQ((const char *)got->data, "acl-1");
    tlvu_free(got);
}

}  // namespace
