// The module-manager catalogue: wire bytes, defaults, converters, lists and a
// round trip of every message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "codec_fixture.h"
#include "hsw_mgr_msgs.h"
#include "tlv_array.h"

namespace {

// Holds the module-manager converters against literal wire bytes, in both directions. A body is a
// four-byte record count followed by records of a two-byte type, a two-byte length and the value;
// the tests build bodies by hand or through encode_with and decode them again. Plain integers go
// out with the most significant byte first and h32 members in memory order, so the expected bytes
// depend on the member. Decoded structures are freed with tlvu_free, after any version lists they
// point to, unless the caller supplied the structure.
class HswMgr : public CodecTest {};

// Runs one converter with a null buffer, so that it allocates, and returns a copy of the n bytes
// written; len is the size of the block, not of the message. The result is checked with EXPECT
// because a fatal assertion cannot be used in a function that returns a value.
template <class T, class F>
std::vector<uint8_t> encode_with(F to_tlv, const T *s)
{
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    EXPECT_EQ(to_tlv(s, &buf, &len, 0, &n, 0), 0);
    std::vector<uint8_t> out((uint8_t *)buf, (uint8_t *)buf + n);
    tlvu_free(buf);
    return out;
}

// A received body is read within its length: a remote command line request
// (request type 0, word 22, length 6, "hswdpa" in its 240-byte field),
// copied to a heap block of exactly the length given, decodes whole; every
// shorter length (the empty body, the count word cut, each header and each
// value one byte short) is refused with 72 and nothing is decoded, even with
// the whole message lying behind the body, as in a receive buffer that held
// an earlier frame.
TEST_F(HswMgr, ReceivedBodyIsReadWithinItsLength)
{
    // Four records: types 19, 22 and 20 with four-byte values, then the header of type 21
    // announcing 0xf0 = 240 bytes. Together that is 4 + 3 x 8 + 4 = 32 bytes before the text.
    std::vector<uint8_t> v = hex("00 00 00 04  00 13 00 04 00 00 00 00  00 16 00 04 00 00 00 00"
                                 "  00 14 00 04 00 00 00 06  00 15 00 f0");
    const char text[] = "hswdpa";
    v.insert(v.end(), text, text + 6);
    // The text record always has its full width, so the six characters are padded with 234 zeros
    // and 38 bytes become 272.
    v.resize(v.size() + 240 - 6, 0);
    ASSERT_EQ(v.size(), 272u);
    // The pointer is cleared before each call, so a null result below comes from that call and is
    // not left over from an earlier one.
    auto decode = [](const uint8_t *body, int length, hsw_mgr_hsw_remote_cli_req_t **r) {
        *r = nullptr;
        return hsw_mgr_hsw_remote_cli_req_to_struct(r, body, length, 0);
    };
    hsw_mgr_hsw_remote_cli_req_t *r = nullptr;
    {
        std::vector<uint8_t> exact(v);
        ASSERT_EQ(decode(exact.data(), (int)exact.size(), &r), 0);
        EXPECT_EQ(r->cmd_len, 6u);
        EXPECT_EQ(std::string(r->cmd), "hswdpa");
        tlvu_free(r);
    }
    // Record starts: 4, 12, 20, 28; each header ends 4 bytes in, each value
    // at the next start (the text's at 272).
    std::vector<int> cuts = {0, 1, 3};
    // Two cuts for each record, one byte before the end of its header and one before the end of
    // its value: the record at 12 gives 15 and 19, the text record at 28 gives 31 and 271.
    for (int start : {4, 12, 20, 28}) {
        cuts.push_back(start + 3);
        cuts.push_back((start == 28 ? 272 : start + 8) - 1);
    }
    for (int len : cuts) {
        SCOPED_TRACE("length " + std::to_string(len));
        // For length 0 one byte is allocated, because malloc(0) may return null and the body
        // pointer should be a real one.
        uint8_t *body = (uint8_t *)malloc(len ? (size_t)len : 1);  // no byte beyond the body
        memcpy(body, v.data(), (size_t)len);
        EXPECT_EQ(decode(body, len, &r), TLVU_ERR_TRUNCATED);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(hsw_mgr_hsw_remote_cli_req_get_struct_sz(body, len), -1);
        uint32_t cmd_len = 0;
        // Looking up one field needs less than a full decode. Record 20 lies at bytes 20 to 27, so
        // the cuts at 31 and 271 still find it though the message as a whole is refused, while 27
        // misses its last byte.
        EXPECT_EQ(hsw_mgr_hsw_remote_cli_req_get_field(&cmd_len, body, len, 20, 0),
                  len >= 28 ? 0 : TLVU_ERR_NOT_FOUND);
        free(body);
        // The whole message behind the cut is not read.
        EXPECT_EQ(decode(v.data(), len, &r), TLVU_ERR_TRUNCATED);
        EXPECT_EQ(r, nullptr);
    }
}

TEST_F(HswMgr, ByteReversedAndPlainIntegers)
{
    hsw_mgr_dpa_heartbeat_resp_t hb{};
    // Swapping 5 gives 0x05000000, which the encoder sends most significant byte first as 05 00 00
    // 00. The member is a plain integer; the reversal on the wire comes from this assignment
    // alone.
    hb.slot = __builtin_bswap32(5);  // the sender reverses the slot
    EXPECT_EQ(value_hex(encode_with(hsw_mgr_dpa_heartbeat_resp_to_tlv, &hb), 1), "05 00 00 00");
    hsw_mgr_dpa_nodeid_req_t req{};
    req.card_num = 5;
    EXPECT_EQ(value_hex(encode_with(hsw_mgr_dpa_nodeid_req_to_tlv, &req), 1), "00 00 00 05");

    // Heartbeat loss 10: byte-reversed in the inter-supervisor message, most
    // significant byte first (an h32 swapped after the copy) in the node-id
    // response; the echo carries the bytes it received.
    auto isup = tlv16({{97, {0x0A, 0, 0, 0}}});
    hsw_mgr_inter_sup_hb_req_t *i = nullptr;
    ASSERT_EQ(hsw_mgr_inter_sup_hb_req_to_struct(&i, isup.data(), (int)isup.size(), 0), 0);
    EXPECT_EQ(__builtin_bswap32(i->max_hb_loss), 10u);
    EXPECT_EQ(encode_with(hsw_mgr_inter_sup_hb_req_to_tlv, i), isup);
    tlvu_free(i);
    auto resp = tlv16({{97, {0, 0, 0, 0x0A}}});
    hsw_mgr_dpa_nodeid_resp_t *r = nullptr;
    ASSERT_EQ(hsw_mgr_dpa_nodeid_resp_to_struct(&r, resp.data(), (int)resp.size(), 0), 0);
    // Both members hold 0x0A000000 after decoding on a little-endian machine: the first because 0A
    // 00 00 00 was converted, the second because 00 00 00 0A was copied unchanged. The reader
    // needs the same swap for both, although their wire bytes differ.
    EXPECT_EQ(__builtin_bswap32(r->max_hb_loss), 10u);
    tlvu_free(r);
}

TEST_F(HswMgr, NodeIdRequestRowOrderAndRepeatedCardType)
{
    hsw_mgr_dpa_nodeid_req_t req{};
    req.card_type = 120;
    auto a = encode_with(hsw_mgr_dpa_nodeid_req_to_tlv, &req);
    // Type 67 stands at two places, and type 1 comes after 5. A receiver that relies on the order
    // would break if the rows were sorted.
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{2, 3, 4, 5, 1, 6, 67, 7, 15, 16, 17, 34, 84, 67, 85, 101}));
    EXPECT_EQ(value_hex(a, 67), "00 00 00 78");
    // The count word, 16 headers of 4 bytes and 460 bytes of values make 528; the repeated card
    // type is counted twice.
    EXPECT_EQ(a.size(), 4u + 16 * 4 + 1 + 6 + 48 + 256 + 4 + 4 + 4 + 4 + 64 + 32 + 4 + 16 + 8 + 4 + 4 + 1);
}

TEST_F(HswMgr, MacAsSixOneByteRecords)
{
    mac_t m{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
    auto a = encode_with(hsw_mgr_cpm_mac_to_tlv, &m);
    // Each octet has a record of its own with type 0x1c and length 1, so six octets take 4 + 6 x 5
    // = 34 bytes.
    EXPECT_EQ(to_hex(a.data(), a.size()),
              "00 00 00 06 00 1c 00 01 00 00 1c 00 01 11 00 1c 00 01 22 00 1c 00 01 33 00 1c 00 01 44 00 1c 00 01 55");
    mac_t *back = nullptr;
    ASSERT_EQ(hsw_mgr_cpm_mac_to_struct(&back, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(memcmp(back, &m, 6), 0);
    tlvu_free(back);
    // A seventh octet: 74, here and inside the supervisor id.
    a[3] = 7;
    // The count word was raised from 6 to 7 first, which makes this appended record part of the
    // message.
    a.insert(a.end(), {0x00, 0x1c, 0x00, 0x01, 0x66});
    back = nullptr;
    EXPECT_EQ(hsw_mgr_cpm_mac_to_struct(&back, a.data(), (int)a.size(), 0), TLVU_ERR_TOO_MANY);
    tlvu_free(back);
    // The value of record 29 is the complete inner array with its count word. The refusal inside
    // it must come out as the result of the outer decode.
    auto id = tlv16({{29, a}, {30, {0, 0, 0, 1}}});
    hsw_mgr_cpm_id_t *cpm = nullptr;
    EXPECT_EQ(hsw_mgr_cpm_id_to_struct(&cpm, id.data(), (int)id.size(), 0), TLVU_ERR_TOO_MANY);
    tlvu_free(cpm);
}

TEST_F(HswMgr, HeartbeatRequestBitmapDefaults)
{
    auto a = tlv16({{33, {0, 0, 0, 1}}});
    hsw_mgr_dpa_heartbeat_req_t *hb = nullptr;
    ASSERT_EQ(hsw_mgr_dpa_heartbeat_req_to_struct(&hb, a.data(), (int)a.size(), 0), 0);
    // The bitmaps are byte arrays that start with a length word in memory order; memcpy reads it
    // without depending on their alignment.
    uint32_t n42, n61, n93;
    memcpy(&n42, hb->bmp42, 4);
    memcpy(&n61, hb->bmp61, 4);
    memcpy(&n93, hb->slots, 4);
    EXPECT_EQ(n42, 32u);
    EXPECT_EQ(n61, 32u);
    EXPECT_EQ(n93, 128u);
    // After the length word come 128 bytes, offsets 4 to 131, and each must be zero by default.
    for (int k = 4; k < 132; k++)
        ASSERT_EQ(hb->slots[k], 0);
    // Not every absent member becomes zero: this one defaults to 1.
    EXPECT_EQ(hb->dqk_mode, 1u);
    tlvu_free(hb);
    std::vector<uint8_t> empty = {0, 0, 0, 0};
    // tlvu_free leaves the pointer as it was, so it is cleared before it can serve as evidence
    // that nothing was decoded.
    hb = nullptr;
    // A complete body that announces no records is refused as a bad argument, not as truncated,
    // and does not yield a structure of defaults.
    EXPECT_EQ(hsw_mgr_dpa_heartbeat_req_to_struct(&hb, empty.data(), 4, 0), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(hb, nullptr);
}

TEST_F(HswMgr, BeaconStateAnswer)
{
    hsw_mgr_beacon_state_resp_t none{};
    // With no entries the count record is all that is sent: type 0x2e, length 4, value 0.
    auto a = encode_with(hsw_mgr_beacon_state_resp_to_tlv, &none);
    EXPECT_EQ(to_hex(a.data(), a.size()), "00 00 00 01 00 2e 00 04 00 00 00 00");

    const uint32_t n = 3;
    // The entries lie behind the structure, so the zeroed block has room for it and all three.
    std::vector<uint8_t> mem(sizeof(hsw_mgr_beacon_state_resp_t) + n * sizeof(hsw_mgr_beacon_state_t));
    auto *r = reinterpret_cast<hsw_mgr_beacon_state_resp_t *>(mem.data());
    r->num_entries = n;
    for (uint32_t e = 0; e < n; e++) {
        r->entries[e].if_index = 0x1000 + e;
        // The last elements of two arrays are marked with the entry's number; an array sent short
        // or a wrong step between entries would show in the comparison of the memory.
        r->entries[e].members[511] = e;
        r->entries[e].member_counts[0][127] = (uint8_t)e;
    }
    // An entry takes its header and inner count word, 8 bytes, then 24 + 512 + 132 + 4096, in all
    // 4772. Three of them with the outer count word and the count record make 14328.
    a = encode_with(hsw_mgr_beacon_state_resp_to_tlv, r);
    // Each entry: 3 + 32 + 32 + 1 + 512 records.
    EXPECT_EQ(a.size(), 4u + 8 + n * (4 + 4 + 3 * 8 + 64 * 8 + (4 + 128) + 512 * 8));
    hsw_mgr_beacon_state_resp_t *back = nullptr;
    ASSERT_EQ(hsw_mgr_beacon_state_resp_to_struct(&back, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(memcmp(back, r, mem.size()), 0);
    tlvu_free(back);
    // The request decodes into the agent's own structure.
    hsw_mgr_beacon_state_req_t q{99};
    auto qa = tlv16({{45, {0, 0, 0, 7}}});
    // With TLVU_DECODE_IN_PLACE the pointer names the caller's structure. It must come back
    // unchanged, and there is no block to free; the 99 set before shows that the 7 was really
    // written.
    hsw_mgr_beacon_state_req_t *qp = &q;
    ASSERT_EQ(hsw_mgr_beacon_state_req_to_struct(&qp, qa.data(), (int)qa.size(), TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(qp, &q);
    EXPECT_EQ(q.if_index, 7u);
}

TEST_F(HswMgr, RemoteCommandLineOutput)
{
    // The output area is 50,000 bytes, so the message is kept on the heap; the braces zero it.
    auto *rsp = new hsw_mgr_hsw_remote_cli_rsp_t{};
    rsp->more = 1;
    // The length counts the NUL as well, five characters and one.
    rsp->out_len = 6;
    strcpy(rsp->data, "hello");
    // This is the other way to encode: the caller asks for the size, brings the buffer and passes
    // its length in len. The bytes written must equal the size asked for.
    uint32_t size = hsw_mgr_hsw_remote_cli_rsp_get_tlv_sz(rsp);
    std::vector<uint8_t> buf(size);
    void *p = buf.data();
    uint32_t len = size, n = 0;
    ASSERT_EQ(hsw_mgr_hsw_remote_cli_rsp_to_tlv(rsp, &p, &len, 0, &n, 1), 0);
    EXPECT_EQ(n, size);
    EXPECT_EQ(value_hex(buf, 21), "68 65 6c 6c 6f 00");
    EXPECT_EQ(value_hex(buf, 22), "01 00 00 00");  // h32
    hsw_mgr_hsw_remote_cli_rsp_t *back = nullptr;
    ASSERT_EQ(hsw_mgr_hsw_remote_cli_rsp_to_struct(&back, buf.data(), (int)n, 0), 0);
    EXPECT_STREQ(back->data, "hello");
    tlvu_free(back);

    // Decoding copies as many output bytes as member 23 says, and no more
    // than the record holds.
    const std::vector<uint8_t> hello = {'h', 'e', 'l', 'l', 'o', 0};
    // With 3 the copy ends after "hel"; with 10 it ends at the six bytes the record has.
    for (const auto &[count, want] : std::vector<std::pair<uint8_t, std::string>>{{3, "hel"}, {10, "hello"}}) {
        auto rec = tlv16({{22, {0, 0, 0, 0}}, {23, {count, 0, 0, 0}}, {21, hello}});
        back = nullptr;
        ASSERT_EQ(hsw_mgr_hsw_remote_cli_rsp_to_struct(&back, rec.data(), (int)rec.size(), 0), 0);
        // The count is kept as received even when fewer bytes were copied: with 10 the member says
        // 10 though the record held 6.
        EXPECT_EQ(back->out_len, count);
        EXPECT_EQ(std::string(back->data), want);
        EXPECT_EQ(back->data[6], 0);
        tlvu_free(back);
    }

    rsp->out_len = 0;
    auto a = encode_with(hsw_mgr_hsw_remote_cli_rsp_to_tlv, rsp);
    // The data area still holds the text, but the length decides, and with 0 none of it is sent.
    EXPECT_EQ(value_hex(a, 21), "");
    // An output length past the 50,000-byte area is not read beyond it.
    rsp->out_len = 60000;
    // The count word, three headers, two four-byte values and a full area make 50024. The size
    // function and the encoder have to limit the length alike, or a buffer sized by one would not
    // fit the other.
    EXPECT_EQ(hsw_mgr_hsw_remote_cli_rsp_get_tlv_sz(rsp), 4u + 3 * 4 + 8 + 50000);
    a = encode_with(hsw_mgr_hsw_remote_cli_rsp_to_tlv, rsp);
    EXPECT_EQ(a.size(), 4u + 3 * 4 + 8 + 50000);
    delete rsp;
}

TEST_F(HswMgr, CompatibleVersionLists)
{
    // Two compatible versions, the first with a list of two versions.
    mt_ver_list_t *list = (mt_ver_list_t *)tlvu_malloc(sizeof(mt_ver_list_t) + 2 * sizeof(hsw_mgr_version_t));
    // The block is cleared over its whole length, two versions included, because the texts set
    // below fill their fields only in part.
    memset(list, 0, sizeof(mt_ver_list_t) + 2 * sizeof(hsw_mgr_version_t));
    list->num_entries = 2;
    strcpy(list->versions[0].text, "5.2(1)SV3");
    strcpy(list->versions[1].text, "5.2(1)SV5");
    std::vector<uint8_t> mem(sizeof(hsw_mgr_global_db_data_t) + 2 * sizeof(compat_version_t));
    auto *g = reinterpret_cast<hsw_mgr_global_db_data_t *>(mem.data());
    g->f66 = 1;
    g->num_compat = 2;
    compat_version_t *v = hsw_mgr_global_db_compat(g);
    strcpy(v[0].version.text, "A");
    // The element merely points to the list, which stays with this test: it is encoded again below
    // and freed at the end. The second element keeps the null pointer of the zeroed block.
    v[0].list = list;
    strcpy(v[1].version.text, "B");
    auto a = encode_with(hsw_mgr_global_db_data_to_tlv, g);
    // The size function must follow the list pointers too, or it would come out smaller than the
    // encoding.
    EXPECT_EQ(a.size(), hsw_mgr_global_db_data_get_tlv_sz(g));

    hsw_mgr_global_db_data_t *back = nullptr;
    ASSERT_EQ(hsw_mgr_global_db_data_to_struct(&back, a.data(), (int)a.size(), 0), 0);
    ASSERT_EQ(back->num_compat, 2);
    compat_version_t *bv = hsw_mgr_global_db_compat(back);
    EXPECT_STREQ(bv[1].version.text, "B");
    // An element without a list record decodes to a null pointer, not to an empty list.
    EXPECT_EQ(bv[1].list, nullptr);
    ASSERT_NE(bv[0].list, nullptr);
    EXPECT_EQ(bv[0].list->num_entries, 2);
    EXPECT_STREQ(bv[0].list->versions[1].text, "5.2(1)SV5");
    // The lists are blocks of their own and the pointers to them lie inside back, so they have to
    // be released before it.
    hsw_mgr_global_db_free_lists(back);
    tlvu_free(back);

    // A count below the elements that arrived: the lists of every element are
    // freed (the fixture checks the heap).
    auto one_list = encode_with(mt_ver_list_to_tlv, list);
    auto cv = tlv16({{91, one_list}});
    // Record 88 says one element, but two elements follow, each with a list.
    auto few = tlv16({{88, {0, 1}}, {92, cv}, {92, cv}});
    back = nullptr;
    ASSERT_EQ(hsw_mgr_global_db_data_to_struct(&back, few.data(), (int)few.size(), 0), 0);
    EXPECT_EQ(back->num_compat, 1);
    // The second list exists although num_compat is 1; a release that went by that count would
    // leak it.
    EXPECT_NE(hsw_mgr_global_db_compat(back)[1].list, nullptr);
    hsw_mgr_global_db_free_lists(back);
    tlvu_free(back);

    // A repeated list record replaces the first list instead of leaking it.
    mt_ver_list_t one{};
    auto la = encode_with(mt_ver_list_to_tlv, &one);
    auto elem = tlv16({{91, la}, {91, la}});
    compat_version_t *c = nullptr;
    ASSERT_EQ(compat_version_to_struct(&c, elem.data(), (int)elem.size(), 0), 0);
    ASSERT_NE(c->list, nullptr);
    // A single element has its list freed by hand, again before the structure that holds the
    // pointer.
    tlvu_free(c->list);
    tlvu_free(c);
    tlvu_free(list);
}

TEST_F(HswMgr, DefaultsFunctions)
{
    uint8_t b[64];
    memset(b, 0xAB, sizeof b);
    // The size has to match exactly: 8 is refused although it is larger than the 4 that is
    // accepted, and the pattern stays in place.
    EXPECT_EQ(vms_hsw_host_update_list_init(b, 8), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(vms_hsw_host_update_list_init(b, 4), 0);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(vms_hsw_host_update_init(b, 4), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(vms_hsw_host_update_init(b, 52), 0);
    EXPECT_EQ(hsw_mgr_service_moddb_data_default_init(b, 15), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(hsw_mgr_service_moddb_data_default_init(b, 16), 0);
    memset(b, 0xAB, sizeof b);
    // Exactly ten bytes are written: byte 9 is cleared, byte 10 keeps the pattern.
    EXPECT_EQ(hsw_mgr_mod_state_chg_pld_default_init(b, 10), 0);
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(b[10], 0xAB);
    hsw_mgr_beacon_cfg_t bc;
    // The structure is uninitialised, so both values checked here must come from the call, the
    // non-zero default 2 among them.
    hsw_mgr_beacon_cfg_init(&bc, sizeof bc);
    EXPECT_EQ(bc.f41, 2);
    EXPECT_EQ(bc.f37, 0u);

    // Two of the count accessors also print the count.
    hsw_mgr_beacon_state_resp_t r{};
    r.num_entries = 3;
    vms_hsw_host_update_list_t l{};
    l.num_hosts = 2;
    // Text still waiting in the stdio buffer would otherwise land in the captured output; the
    // second flush brings the accessors' own text out before it is read.
    fflush(stdout);
    testing::internal::CaptureStdout();
    // The two calls stand in separate statements because the expected text depends on their order.
    EXPECT_EQ(hsw_mgr_beacon_resp_get_num(&r), 3);
    EXPECT_EQ(vms_hsw_host_update_get_num_host(&l), 2);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "num_entries: 3 While TLVising returning the number of aliases as 2\n");
}

TEST_F(HswMgr, EveryMessageRoundTrips)
{
    tlvu_table_t *tables[] = {
        &hsw_mgr_cpm_mac_tbl, &hsw_mgr_cpm_id_tbl, &hsw_mgr_dpa_nodeid_req_tbl, &hsw_mgr_dpa_nodeid_resp_tbl,
        &hsw_mgr_dpa_heartbeat_req_tbl, &hsw_mgr_dpa_heartbeat_resp_tbl, &hsw_mgr_inter_sup_hb_req_tbl,
        &hsw_mgr_beacon_cfg_tbl, &hsw_mgr_dpa_modins_start_req_tbl, &hsw_mgr_dpa_modins_end_req_tbl,
        &hsw_mgr_dpa_modins_resp_tbl, &hsw_mgr_beacon_state_req_tbl, &hsw_mgr_beacon_state_tbl,
        &hsw_mgr_beacon_state_resp_tbl, &hsw_mgr_sm_mgmt_info_get_resp_tbl, &hsw_mgr_hsw_remote_cli_req_tbl,
        &hsw_mgr_hsw_remote_cli_rsp_tbl, &hsw_mgr_sm_mgmt_info_set_req_tbl, &hsw_mgr_sm_mgmt_info_set_resp_tbl,
        &vms_hsw_host_update_tbl, &vms_hsw_host_update_list_tbl, &hsw_mgr_mod_status_updt_tbl,
        &hsw_mgr_lacp_get_info_rsp_tbl, &hsw_mgr_is_all_modules_up_resp_tbl, &hsw_mgr_version_tbl,
        &mt_ver_list_tbl, &compat_version_tbl, &hsw_mgr_global_db_data_tbl, &hsw_mgr_mod_state_chg_pld_tbl,
        &hsw_mgr_moddb_data_tbl, &hsw_mgr_service_moddb_data_tbl, &hsw_mgr_hsw_inb_mac_notify_tbl,
        &hsw_mgr_lvv_notification_tbl};
    std::mt19937 rng(15);
    for (tlvu_table_t *t : tables) {
        // The block has struct_size bytes and no more, so there is no room for elements of lists
        // behind the structure; those are covered by the tests above.
        std::vector<uint8_t> s(t->struct_size);
        fill_random(t, s.data(), rng);
        void *buf = nullptr;
        uint32_t len = 0, n = 0;
        ASSERT_EQ(tlvu_table_convert_struct_to_tlv(&buf, &len, t, s.data(), 0, &n, 0), 0) << t->type_name;
        void *back = nullptr;
        int rc = tlvu_table_convert_tlv_to_struct(&back, buf, (int)n, t, 0);
        EXPECT_EQ(rc, 0) << t->type_name;
        if (back) {
            // Here the structures themselves are compared, so fill_random must leave in each byte,
            // padding included, something a decode reproduces.
            EXPECT_EQ(memcmp(back, s.data(), t->struct_size), 0) << t->type_name;
            tlvu_free(back);
        }
        tlvu_free(buf);
    }
}

}  // namespace
