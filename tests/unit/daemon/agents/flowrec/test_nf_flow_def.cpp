// NetFlow flow-definition messages: field lists, alternate groups and build
// programs rebuilt through the flow-record library, and a whole flow record
// carried in a five-node wrapper.
#include "codec_fixture.h"
#include "nf_cfg_msgs.h"
#include "flow_def.h"
#include "nf_flow_def_msgs.h"
#include "qk_nf_heap.h"

namespace {

// Checks the flow-record codec by round trip: a test builds structures, encodes them to bytes with
// enc, decodes the bytes and compares members or re-encoded output. The fixture wraps each test in
// a heap balance: SetUp notes the bytes in use on the shared netflow heap and TearDown expects the
// same number. A list, group or program that a test builds or decodes on that heap must therefore
// be released before the test ends, including on paths where a decode is refused.
class NfFlowDef : public CodecTest {
protected:
    void SetUp() override
    {
        CodecTest::SetUp();
        // The static runs its initialiser once per process, so later tests share the heap; if
        // creation fails the false result stays and the assertion stops each test.
        static bool made = [] {
            qk_nf_heap = qk_heap_create("netflow_agent", QK_NF_HEAP_INITIAL, QK_NF_HEAP_MAX);
            return qk_nf_heap != nullptr;
        }();
        ASSERT_TRUE(made);
        // The baseline is read after the heap exists and need not be zero, so bytes left by an
        // earlier test are not charged to this one.
        nf_used_ = qk_heap_get_bytes_used_internal(qk_nf_heap);
    }
    void TearDown() override
    {
        EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_nf_heap), nf_used_) << "netflow heap bytes left behind";
        CodecTest::TearDown();
    }
    uint32_t nf_used_ = 0;
};

// Works with any encoder of this signature. Starting from a null buffer and length 0 makes the
// encoder supply the buffer, and n comes back as the bytes used. They are copied out and the
// buffer freed, so callers own just a vector; if no buffer was made the result is empty.
template <class S>
std::vector<uint8_t> enc(int (*to_tlv)(const S *, void **, uint32_t *, uint32_t, uint32_t *, int), const S *s)
{
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    EXPECT_EQ(to_tlv(s, &buf, &len, 0, &n, 0), 0);
    std::vector<uint8_t> out;
    if (buf) {
        out.assign((uint8_t *)buf, (uint8_t *)buf + n);
        tlvu_free(buf);
    }
    return out;
}

flow_def_field_list_st *make_list(std::initializer_list<uint32_t> ids, uint32_t limit = 0)
{
    flow_def_field_list_st *l = nullptr;
    EXPECT_EQ(flow_def_field_list_create(&l), 0);
    // The limit is set before the adds, so they already run under it. With the default of 0 a list
    // still accepts three fields, so 0 does not mean full.
    l->list.max = limit;
    for (uint32_t id : ids) {
        flow_def_field_st *f = nullptr;
        EXPECT_EQ(flow_def_field_create(&f), 0);
        // The members are derived from the id, so a mixed-up field shows: id 3 gives type 1,
        // offset 12 and param 0xFC.
        f->field_id = id;
        f->field_type = id % 3 + 1;
        f->size = 4;
        f->offset = id * 4;
        f->param = id ^ 0xFF;
        // The list owns the field from here on; deleting the list must free it or the heap balance
        // in TearDown fails.
        EXPECT_EQ(flow_def_field_list_add(l, f, 1), 0);
    }
    return l;
}

// Gives the ids in list order. A null list and an empty list both give an empty vector, so a test
// that must tell them apart checks the pointer itself.
std::vector<uint32_t> ids_of(const flow_def_field_list_st *l)
{
    std::vector<uint32_t> v;
    for (const qklist_element *e = l ? l->list.head : nullptr; e; e = e->next)
        v.push_back(static_cast<const flow_def_field_st *>(e->data)->field_id);
    return v;
}

// Value of the first record of a type in a TLV16 array.
std::vector<uint8_t> value_of(const std::vector<uint8_t> &a, uint16_t type)
{
    // Skips the 4-byte count. Each record is a 2-byte type, a 2-byte length and the value, all
    // big-endian; a type that is not found returns the same empty vector as a record without a
    // value.
    size_t off = 4;
    uint32_t count = (uint32_t)a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3];
    for (uint32_t i = 0; i < count; i++) {
        uint16_t t = a[off] << 8 | a[off + 1], n = a[off + 2] << 8 | a[off + 3];
        if (t == type)
            return std::vector<uint8_t>(a.begin() + off + 4, a.begin() + off + 4 + n);
        off += 4 + n;
    }
    return {};
}

TEST_F(NfFlowDef, FieldListsEncodeAndRebuild)
{
    // The empty list covers a header with no fields behind it; 7, 3, 9 is unsorted, so a decoder
    // that reordered the fields would be noticed.
    for (auto ids : {std::vector<uint32_t>{}, std::vector<uint32_t>{7, 3, 9}}) {
        flow_def_field_list_st *l = make_list({});
        for (uint32_t id : ids) {
            flow_def_field_st *f = nullptr;
            flow_def_field_create(&f);
            f->field_id = id;
            flow_def_field_list_add(l, f, 1);
        }
        auto a = enc(qk_nf_flow_def_field_list_to_tlv, l);
        auto hdr = value_of(a, 1);
        // The header takes 14 bytes (identifier 4, flags 2, count 4, limit 4) and each field adds
        // 44: no fields give 14, three give 146.
        ASSERT_EQ(hdr.size(), 14 + 44 * ids.size());
        EXPECT_EQ(hdr[9], ids.size());  // the header's element count
        flow_def_field_list_st *back = nullptr;
        ASSERT_EQ(flow_def_field_list_create(&back), 0);
        // Decoding in place fills the list created just before instead of allocating another, so
        // back remains the one pointer to delete.
        ASSERT_EQ(qk_nf_flow_def_field_list_to_struct(&back, a.data(), (int)a.size(), TLVU_DECODE_IN_PLACE), 0);
        EXPECT_EQ(ids_of(back), ids);
        // The list's own count and num_fields are separate members, and both must follow the
        // decoded fields.
        EXPECT_EQ(back->list.count, ids.size());
        EXPECT_EQ(back->num_fields, ids.size());
        EXPECT_EQ(back->list.id, l->list.id);
        flow_def_field_list_delete(&back);
        flow_def_field_list_delete(&l);
    }
}

TEST_F(NfFlowDef, FieldListLimitTwoKeepsTwo)
{
    flow_def_field_list_st *l = make_list({1, 2, 3});
    auto a = enc(qk_nf_flow_def_field_list_to_tlv, l);
    flow_def_field_list_delete(&l);
    // The header's limit (bytes 10..13 of the type-1 value) set to 2.
    size_t at = 4 + 4 + 10;
    // The value starts after the 4-byte count and 4-byte record header, so the limit is at 18..21.
    // The list was encoded with limit 0, so writing the low byte at 21 makes it 2.
    a[at + 3] = 2;
    flow_def_field_list_st *back = nullptr;
    ASSERT_EQ(flow_def_field_list_create(&back), 0);
    qk_nf_flow_def_field_list_to_struct(&back, a.data(), (int)a.size(), TLVU_DECODE_IN_PLACE);
    EXPECT_EQ(ids_of(back), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(back->list.max, 2u);
    flow_def_field_list_delete(&back);  // the refused third field was freed (heap balance)

    // Flags from the wire: only the caller's bits are taken.
    l = make_list({1});
    a = enc(qk_nf_flow_def_field_list_to_tlv, l);
    flow_def_field_list_delete(&l);
    a[4 + 4 + 4] = 0xAB;
    a[4 + 4 + 5] = 0x06;  // "from the pool" bits
    back = nullptr;
    ASSERT_EQ(flow_def_field_list_create(&back), 0);
    qk_nf_flow_def_field_list_to_struct(&back, a.data(), (int)a.size(), TLVU_DECODE_IN_PLACE);
    // The wire carries 0xAB06. The high byte is taken over and the low bits 0x06 are dropped,
    // while the init flag is set on the decoded list whatever the wire says.
    EXPECT_EQ(back->list.flags, 0xAB00 | QKLIST_FLAG_INIT);
    flow_def_field_list_delete(&back);
    // The header: identifier, flags, count and limit, big-endian.
    l = make_list({1, 2}, 7);
    // Four different bytes make a wrong byte order visible, which a small identifier would not.
    l->list.id = 0x01020304;
    auto hdr = value_of(enc(qk_nf_flow_def_field_list_to_tlv, l), 1);
    flow_def_field_list_delete(&l);
    ASSERT_GE(hdr.size(), 14u);
    EXPECT_EQ(std::vector<uint8_t>(hdr.begin(), hdr.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    // Bytes 4 and 5, the flags, are passed over; the rest is count 2 followed by limit 7.
    EXPECT_EQ(std::vector<uint8_t>(hdr.begin() + 6, hdr.begin() + 14),
              (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 7}));

    flow_def_field_list_st fl;
    // A value other than 0 beforehand proves that the init call clears the member. It does so only
    // when the size given matches the structure; 3 is refused.
    fl.num_fields = 9;
    EXPECT_EQ(qk_flow_def_field_list_init(&fl, 3), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(qk_flow_def_field_list_init(&fl, sizeof fl), 0);
    EXPECT_EQ(fl.num_fields, 0u);
}

TEST_F(NfFlowDef, TemplateWithoutPartsAndProgramCodes)
{
    flow_def_template_st t = {};
    strcpy((char *)t.name, "tmpl");
    auto a = enc(qk_nf_flow_def_template_to_tlv, &t);
    // An absent part is still sent, as a single zero byte, which keeps it apart from a list that
    // is present but empty.
    for (uint16_t type : {1, 2, 3})
        EXPECT_EQ(value_of(a, type), std::vector<uint8_t>{0});
    flow_def_template_st *back = nullptr;
    // Without the in-place flag the decoder allocates the structure, so the test frees it; with no
    // parts attached one free is enough.
    ASSERT_EQ(qk_nf_flow_def_template_to_struct(&back, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(back->internal_fields, nullptr);
    EXPECT_EQ(back->alts, nullptr);
    EXPECT_STREQ((char *)back->name, "tmpl");
    tlvu_free(back);
    // Decoded over a template that has parts: absent ones are dropped.
    flow_def_template_st held = {};
    held.internal_fields = make_list({4});
    flow_def_alternate_group_create(&held.alts, nullptr);
    // In-place decoding needs a pointer to a pointer, here to a stack structure. The old list and
    // group must be freed as well as unlinked, since the heap balance counts them.
    flow_def_template_st *hp = &held;
    ASSERT_EQ(qk_nf_flow_def_template_to_struct(&hp, a.data(), (int)a.size(), TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(held.internal_fields, nullptr);
    EXPECT_EQ(held.alts, nullptr);

    fnf_build_program_st p = {};
    auto pa = enc(qk_nf_fnf_build_program_to_tlv, &p);
    EXPECT_EQ(value_of(pa, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    fnf_build_cmd_st cmds[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
    // No commands on the wire: the code member keeps its value.
    fnf_build_program_st keep = {};
    keep.code = cmds;
    const uint8_t none[4] = {};
    EXPECT_EQ(qk_nf_fnf_build_program_code_tlv_to_struct(&keep, none, 4, 1), 0);
    EXPECT_EQ(keep.code, cmds);
    p.code = cmds;
    // A command takes 16 bytes, so 40 / 16 gives two and 8 bytes are left over. On the wire each
    // takes 36 bytes after a 4-byte count, 76 in all.
    p.code_size = 40;  // two commands, the remainder not carried
    pa = enc(qk_nf_fnf_build_program_to_tlv, &p);
    EXPECT_EQ(value_of(pa, 0).size(), 4u + 2 * 36);
    fnf_build_program_st *pb = nullptr;
    ASSERT_EQ(qk_nf_fnf_build_program_to_struct(&pb, pa.data(), (int)pa.size(), 0), 0);
    ASSERT_EQ(pb->code_cnt, 2u);
    EXPECT_EQ(pb->code[1].param, 8u);
    // More commands announced than the record holds: no array made.
    fnf_build_program_code_free(pb);
    // Byte 11 is the low byte of the command count, after the array count and the record header.
    // Three commands are now announced over bytes for two.
    pa[4 + 4 + 3] = 3;
    EXPECT_EQ(qk_nf_fnf_build_program_code_tlv_to_struct(pb, pa.data() + 8, 4 + 2 * 36, 1), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(pb->code, nullptr);
    pa[4 + 4 + 0] = 0x10;  // 0x10000003 commands: n * 16 would wrap 32 bits
    // 0x10000003 * 16 is 0x100000030, which cut to 32 bits is 48, the size of three commands; the
    // count must be refused before such a product is used.
    EXPECT_EQ(qk_nf_fnf_build_program_code_tlv_to_struct(pb, pa.data() + 8, 4 + 2 * 36, 1), TLVU_ERR_BAD_ARG);
    // A code size above the commands decoded is not encoded past them.
    pa[4 + 4 + 0] = 0;
    pa[4 + 4 + 3] = 2;
    ASSERT_EQ(qk_nf_fnf_build_program_code_tlv_to_struct(pb, pa.data() + 8, 4 + 2 * 36, 1), 0);
    // 48 bytes claim three commands while code_cnt is 2. The earlier encode had code_cnt 0 and
    // went by the size alone, so the two are compared when a count is present.
    pb->code_size = 48;
    void *buf = nullptr;
    uint32_t blen = 0, n = 0;
    EXPECT_EQ(qk_nf_fnf_build_program_to_tlv(pb, &buf, &blen, 0, &n, 0), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(buf, nullptr);
    // The command array hangs from the structure, so it goes first; afterwards its pointer would
    // be lost.
    fnf_build_program_code_free(pb);
    tlvu_free(pb);
}

TEST_F(NfFlowDef, FiveNodeFlowRecordDecodes)
{
    qk_nf_fnf_policy_t pol = {};
    strcpy((char *)pol.name1, "rec-v4");
    flow_def_master_st m = {};
    m.master_id = 11;
    strcpy((char *)m.name, "rec-v4");
    m.record_size = 64;
    m.fields = make_list({1, 2, 3});
    flow_def_template_st t = {};
    strcpy((char *)t.name, "rec-v4-t");
    t.internal_fields = make_list({20, 21});
    flow_def_alternate_group_create(&t.propagated_alts, nullptr);
    flow_def_alternate_st *alt = nullptr;
    flow_def_alternate_create(&alt);
    // A new alternate comes with its own src and dst lists. They are deleted before the pointers
    // are replaced, or they would leak.
    flow_def_field_list_delete(&alt->src);
    alt->src = make_list({5});
    flow_def_field_list_delete(&alt->dst);
    alt->dst = make_list({6, 7});
    // The group now owns the alternate, so releasing the template frees it with its two lists.
    flow_def_alternate_group_add(t.propagated_alts, alt);
    flow_def_st d = {};
    d.num_key_fields = 2;
    d.record_size = 64;
    d.fields = make_list({1, 2});
    fnf_build_st b = {};
    fnf_build_cmd_st in_cmds[2] = {{1, 0, 4, 7}, {2, 4, 4, 8}}, out_cmd = {3, 8, 2, 9};
    // The sizes are in bytes: 32 for two commands, 16 for one. These arrays are on the stack, so b
    // is never released, unlike the decoded rb.
    b.inp[0] = {in_cmds, 32, 0};
    b.out[5] = {&out_cmd, 16, 0};
    b.f2 = 0x55;

    std::vector<std::vector<uint8_t>> nodes = {enc(qk_nf_fnf_policy_to_tlv, &pol), enc(qk_nf_flow_def_master_to_tlv, &m),
                                               enc(qk_nf_flow_def_template_to_tlv, &t), enc(qk_nf_flow_def_to_tlv, &d),
                                               enc(qk_nf_fnf_build_to_tlv, &b)};
    // The encoded nodes are copies, so the sources can go before anything is decoded.
    flow_def_master_release(&m);
    flow_def_template_release(&t);
    flow_def_release(&d);

    // The wrapper: flags, count and data size in host order, sizes big-endian.
    std::vector<uint8_t> data;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> recs = {{1, {0, 0}}, {2, {5, 0}}};
    // There are seven size records for five nodes; the last two carry 0 and add no data.
    for (size_t k = 0; k < 7; k++) {
        uint16_t sz = k < nodes.size() ? (uint16_t)nodes[k].size() : 0;
        recs.push_back({3, {(uint8_t)(sz >> 8), (uint8_t)sz}});
        if (k < nodes.size())
            data.insert(data.end(), nodes[k].begin(), nodes[k].end());
    }
    uint32_t dsz = (uint32_t)data.size();
    // Unlike the node sizes, the total is written low byte first, and its upper two bytes are
    // fixed at 0, which holds for data below 65536 bytes.
    recs.push_back({4, {(uint8_t)dsz, (uint8_t)(dsz >> 8), 0, 0}});
    recs.push_back({5, data});
    auto wire = tlv16(recs);
    qk_nf_flow_mon_nodes_t *w = nullptr;
    ASSERT_EQ(qk_nf_flow_mon_nodes_from_tlv(wire.data(), (int)wire.size(), &w), 0);
    // The node pointers are obtained from w, so w is kept until all the decodes are done.
    const void *node[5];
    uint32_t nsz[5];
    for (uint32_t k = 0; k < 5; k++)
        ASSERT_EQ(qk_nf_flow_mon_nodes_get_node(w, k, &node[k], &nsz[k]), 0) << k;

    // Each node decoded in place into a zeroed block, as the agent does.
    qk_nf_fnf_policy_t rp = {}, *rpp = &rp;
    ASSERT_EQ(qk_nf_fnf_policy_to_struct(&rpp, node[0], (int)nsz[0], TLVU_DECODE_IN_PLACE), 0);
    EXPECT_STREQ((char *)rp.name1, "rec-v4");
    flow_def_master_st rm = {}, *rmp = &rm;
    ASSERT_EQ(qk_nf_flow_def_master_to_struct(&rmp, node[1], (int)nsz[1], TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(rm.master_id, 11u);
    EXPECT_EQ(ids_of(rm.fields), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(static_cast<flow_def_field_st *>(rm.fields->list.tail->data)->param, 3u ^ 0xFF);
    flow_def_template_st rt = {}, *rtp = &rt;
    ASSERT_EQ(qk_nf_flow_def_template_to_struct(&rtp, node[2], (int)nsz[2], TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(ids_of(rt.internal_fields), (std::vector<uint32_t>{20, 21}));
    ASSERT_NE(rt.propagated_alts, nullptr);
    // The groups are told apart on decoding: one was sent as propagated_alts, and alts must stay
    // null.
    EXPECT_EQ(rt.alts, nullptr);
    ASSERT_EQ(rt.propagated_alts->list.count, 1u);
    auto *ra = static_cast<flow_def_alternate_st *>(rt.propagated_alts->list.head->data);
    EXPECT_EQ(ids_of(ra->src), (std::vector<uint32_t>{5}));
    EXPECT_EQ(ids_of(ra->dst), (std::vector<uint32_t>{6, 7}));
    flow_def_st rd = {}, *rdp = &rd;
    ASSERT_EQ(qk_nf_flow_def_to_struct(&rdp, node[3], (int)nsz[3], TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(rd.num_key_fields, 2u);
    EXPECT_EQ(ids_of(rd.fields), (std::vector<uint32_t>{1, 2}));
    fnf_build_st rb = {}, *rbp = &rb;
    ASSERT_EQ(qk_nf_fnf_build_to_struct(&rbp, node[4], (int)nsz[4], TLVU_DECODE_IN_PLACE), 0);
    EXPECT_EQ(rb.f2, 0x55u);
    ASSERT_EQ(rb.inp[0].code_cnt, 2u);
    EXPECT_EQ(rb.inp[0].code[1].param, 8u);
    EXPECT_EQ(rb.inp[0].code_size, 32u);
    ASSERT_EQ(rb.out[5].code_cnt, 1u);
    EXPECT_EQ(rb.out[5].code[0].op, 3u);
    // A program slot that was empty at the sender gets no array, so the release has nothing to
    // free there.
    EXPECT_EQ(rb.inp[1].code, nullptr);

    // What was rebuilt encodes to the same nodes.
    EXPECT_EQ(enc(qk_nf_flow_def_master_to_tlv, &rm), nodes[1]);
    EXPECT_EQ(enc(qk_nf_flow_def_template_to_tlv, &rt), nodes[2]);
    EXPECT_EQ(enc(qk_nf_fnf_build_to_tlv, &rb), nodes[4]);

    flow_def_master_release(&rm);
    flow_def_template_release(&rt);
    flow_def_release(&rd);
    fnf_build_release(&rb);
    tlvu_free(w);
}

}  // namespace
