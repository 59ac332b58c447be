// NetFlow configuration items and requests: node wrappers, exporters,
// interface attachments, show answers.
#include <random>

#include "codec_fixture.h"
#include "nf_cfg_msgs.h"

namespace {

class NfCfg : public CodecTest {};

std::vector<uint8_t> enc(tlvu_table_t *t, const void *s, int *rc = nullptr)
{
    return encode_table(t, s, false, rc);
}

// Value of the first record of a type in a TLV16 array.
std::vector<uint8_t> value_of(const std::vector<uint8_t> &a, uint16_t type, int *records = nullptr)
{
    size_t off = 4;
    std::vector<uint8_t> v;
    int seen = 0;
    uint32_t count = (uint32_t)a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3];
    for (uint32_t i = 0; i < count; i++) {
        uint16_t t = a[off] << 8 | a[off + 1], n = a[off + 2] << 8 | a[off + 3];
        if (t == type) {
            if (!seen)
                v.assign(a.begin() + off + 4, a.begin() + off + 4 + n);
            seen++;
        }
        off += 4 + n;
    }
    if (records)
        *records = seen;
    return v;
}

TEST_F(NfCfg, PlainMessagesRoundTrip)
{
    tlvu_table_t *tables[] = {&qk_nf_fnf_policy_tbl, &qk_flow_mon_tbl, &qk_flow_mon_attributes_tbl,
                              &qk_nf_flow_export_table_tbl, &qk_nf_flow_timers_tbl, &qk_nf_hsw_msg_tbl,
                              &qk_nf_show_cookie_tbl, &qk_nf_show_msg_tbl, &qk_nf_show_rsp_tbl};
    std::mt19937 rng(140);
    for (tlvu_table_t *t : tables) {
        std::vector<uint8_t> s(t->struct_size);
        for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++) {
            if (e->flags & TLVU_COUNTED_LIST)
                continue;
            uint32_t n = e->sub_table ? e->sub_table->struct_size : (e->flags & TLVU_FIXED_ARRAY) ? e->total_size : e->size;
            for (uint32_t i = 0; i < n; i++)
                s[e->offset + i] = (uint8_t)rng();
        }
        for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++)
            if (e->set_count)
                e->set_count(s.data(), 0);
        auto a = enc(t, s.data());
        void *back = nullptr;
        EXPECT_EQ(tlvu_table_convert_tlv_to_struct(&back, a.data(), (int)a.size(), t, 0), 0) << t->type_name;
        if (back) {
            EXPECT_EQ(memcmp(back, s.data(), t->struct_size), 0) << t->type_name;
            tlvu_free(back);
        }
    }
}

TEST_F(NfCfg, WrapperNodesAreBoundedByWhatArrived)
{
    // Three nodes of 5, 0 (absent) and 7 bytes; flags, count and data size in
    // host order, the node sizes big-endian.
    std::vector<uint8_t> data(12);
    for (int i = 0; i < 12; i++)
        data[i] = (uint8_t)(0x10 + i);
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> recs = {{1, {0x01, 0x00}}, {2, {0x03, 0x00}}};
    uint16_t sz[7] = {5, 0, 7};
    for (uint16_t s : sz)
        recs.push_back({3, {(uint8_t)(s >> 8), (uint8_t)s}});
    recs.push_back({4, {12, 0, 0, 0}});
    recs.push_back({5, data});
    auto a = tlv16(recs);
    qk_nf_flow_mon_nodes_t *w = nullptr;
    ASSERT_EQ(qk_nf_flow_mon_nodes_from_tlv(a.data(), (int)a.size(), &w), 0);
    EXPECT_EQ(w->flags, 1);
    EXPECT_EQ(w->num_nodes, 3);
    EXPECT_EQ(w->node_sz[2], 7);
    EXPECT_EQ(w->data_size, 12u);
    const void *node;
    uint32_t n;
    ASSERT_EQ(qk_nf_flow_mon_nodes_get_node(w, 2, &node, &n), 0);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(*(const uint8_t *)node, 0x15);
    EXPECT_EQ(qk_nf_flow_mon_nodes_get_node(w, 1, &node, &n), TLVU_ERR_NOT_FOUND);
    EXPECT_EQ(qk_nf_flow_mon_nodes_get_node(w, 3, &node, &n), TLVU_ERR_NOT_FOUND);
    // Sizes from the wire that run past the data, or a count above seven.
    w->node_sz[2] = 8;
    EXPECT_EQ(qk_nf_flow_mon_nodes_get_node(w, 2, &node, &n), TLVU_ERR_TRUNCATED);
    w->num_nodes = 60000;
    EXPECT_EQ(qk_nf_flow_mon_nodes_get_node(w, 7, &node, &n), TLVU_ERR_NOT_FOUND);
    // Encodes back to the same array (within the room it holds).
    w->node_sz[2] = 7;
    w->num_nodes = 3;
    EXPECT_EQ(enc(&qk_nf_flow_mon_nodes_tbl, w), a);
    tlvu_free(w);

    // A second, longer data record than the one the block was sized by.
    recs.push_back({5, std::vector<uint8_t>(300, 0xCD)});
    a = tlv16(recs);
    ASSERT_EQ(qk_nf_flow_mon_nodes_from_tlv(a.data(), (int)a.size(), &w), 0);
    EXPECT_EQ(w->data_len, 12u);
    EXPECT_EQ(w->data[11], 0x1B);
    tlvu_free(w);
    // Decoded by the engine alone (no room): the data is not copied.
    w = nullptr;
    EXPECT_EQ(qk_nf_flow_mon_nodes_to_struct(&w, a.data(), (int)a.size(), 0), 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->data_len, 0u);
    int rc;
    enc(&qk_nf_flow_mon_nodes_tbl, w, &rc);  // 12 data bytes announced, none held
    EXPECT_EQ(rc, TLVU_ERR_BAD_ARG);
    tlvu_free(w);
}

TEST_F(NfCfg, ExporterAddresses)
{
    qk_nf_flow_export_t e = {};
    e.saddr.family = 1;
    const uint8_t v4[4] = {10, 0, 0, 1};
    memcpy(e.saddr.addr, v4, 4);
    e.daddr.family = 2;
    for (int i = 0; i < 16; i++)
        e.daddr.addr[i] = (uint8_t)i;
    auto a = enc(&qk_nf_flow_export_tbl, &e);
    auto s = value_of(a, 10);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0], 1);
    uint32_t host;
    memcpy(&host, v4, 4);
    EXPECT_EQ((uint32_t)s[1] << 24 | s[2] << 16 | s[3] << 8 | s[4], host);  // the host integer, big-endian
    EXPECT_EQ(value_of(a, 11).size(), 17u);
    qk_nf_flow_export_t *back = nullptr;
    ASSERT_EQ(qk_nf_flow_export_to_struct(&back, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(back->saddr.family, 1);
    EXPECT_EQ(back->daddr.family, 2);
    EXPECT_EQ(back->daddr.addr[15], 15);
    EXPECT_EQ(memcmp(back->saddr.addr, s.data() + 1, 4), 0);  // kept in wire order
    tlvu_free(back);
    e.saddr.family = 3;
    EXPECT_EQ(qk_nf_flow_export_saddr_get_tlv_data_sz(&e), 1u);  // the family byte alone
    int rc;
    enc(&qk_nf_flow_export_tbl, &e, &rc);
    EXPECT_EQ(rc, TLVU_ERR_BAD_ARG);
}

TEST_F(NfCfg, AttachmentInterfaceKinds)
{
    qk_flow_mon_if_config_t c;
    ASSERT_EQ(qk_flow_mon_if_config_init(&c, sizeof c), 0);
    EXPECT_EQ(c.f2, 2u);
    EXPECT_EQ(qk_flow_mon_if_config_init(&c, sizeof c - 1), TLVU_ERR_BAD_ARG);
    qk_flow_mon_if_config_back_compatable_t old;
    ASSERT_EQ(qk_flow_mon_if_config_back_compatable_init(&old, sizeof old), 0);
    EXPECT_EQ(old.f2, 2u);
    struct {
        uint8_t kind;
        uint32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {{2, 0x12345, {0x02, 0x23, 0x45}}, {1, 0x1A000001, {0x01, 0x1A, 0, 0, 0x01}},
                 {0, 0x00010203, {0x00, 0x00, 0x01, 0x02, 0x03}}, {7, 9, {0x07}}};
    for (auto &k : cases) {
        c.intf = {k.value, k.kind};
        auto a = enc(&qk_flow_mon_if_config_tbl, &c);
        EXPECT_EQ(value_of(a, 1), k.bytes);
        qk_flow_mon_if_config_t *back = nullptr;
        ASSERT_EQ(qk_flow_mon_if_config_to_struct(&back, a.data(), (int)a.size(), 0), 0);
        EXPECT_EQ(back->intf.kind, k.kind);
        EXPECT_EQ(back->intf.value, k.kind == 2 ? 0x2345u : k.kind <= 1 ? k.value : 0u);
        tlvu_free(back);
    }
}

TEST_F(NfCfg, ShowAnswerAndNames)
{
    std::vector<uint8_t> mem(sizeof(qk_nf_show_rsp_t) + 1000);
    auto *r = reinterpret_cast<qk_nf_show_rsp_t *>(mem.data());
    r->data_len = 1000;
    strcpy((char *)r->data, "Cache summary");
    auto a = enc(&qk_nf_show_rsp_tbl, r);
    int n3;
    value_of(a, 3, &n3);
    EXPECT_EQ(n3, 1000);
    EXPECT_EQ(a[3], 1002 & 0xFF);
    EXPECT_EQ(a[2], 1002 >> 8);

    qk_nf_flow_mon_t m = {};
    memset(m.flow_mon_name, 'm', 64);
    a = enc(&qk_flow_mon_tbl, &m);
    int n1;
    EXPECT_EQ(value_of(a, 1, &n1), std::vector<uint8_t>{'m'});
    EXPECT_EQ(n1, 64);
    EXPECT_EQ(sizeof(qk_nf_flow_timers_t), 19u);
}

}  // namespace
