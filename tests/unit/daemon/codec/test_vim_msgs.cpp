// The VIM port messages: every table round-trips; defaults, counts, the
// string converters, the fixed widths; the attach-pending codec's entries,
// sizes, refusals and truncations.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec_fixture.h"
#include "vim_msgs.h"

namespace {

using bytes = std::vector<uint8_t>;

tlvu_table_t *const tables[] = {
    &qk_stats_port_tbl, &vim_hsw_att_ack2_req_info_tbl, &vim_hsw_att_ack2_req_pld_tbl,
    &vim_hsw_att_ack2_rsp_info_tbl, &vim_hsw_att_ack2_rsp_pld_tbl, &vim_hsw_det_ack2_req_info_tbl,
    &vim_hsw_det_ack2_req_pld_tbl, &vim_hsw_det_ack2_rsp_info_tbl, &vim_hsw_det_ack2_rsp_pld_tbl,
    &vim_hsw_att_update_info_tbl, &vim_hsw_att_update_notify_pld_tbl, &vim_hsw_att_update_ack_req_info_tbl,
    &vim_hsw_att_update_ack_req_pld_tbl, &vim_hsw_att_update_ack_rsp_info_tbl, &vim_hsw_att_update_ack_rsp_pld_tbl,
    &vim_hsw_port_status_update_info_tbl, &vim_hsw_port_status_update_pld_tbl,
    &vim_hsw_port_status_update_ack_info_tbl, &vim_hsw_port_status_update_ack_pld_tbl,
    &vim_hsw_detach_pending_info_tbl, &vim_hsw_detach_pending_notify_pld_tbl, &vim_hsw_kvm_attach_pending_info_tbl,
    &vim_hsw_hyperv_attach_pending_info_tbl, &vim_hsw_attach_pending_info_tbl,
    &vim_hsw_attach_pending_get_info_req_pld_tbl, &vim_hsw_vmotion_event_notify_tbl, &vim_hsw_pinning_info_req_pld_tbl,
    &vim_hsw_pinning_info_tbl, &vim_hsw_pinning_info_rsp_pld_tbl, &vim_hsw_stats_req_info_tbl,
    &vim_hsw_stats_req_pld_tbl, &vim_hsw_stats_rsp_info_tbl, &vim_hsw_stats_rsp_pld_tbl, &vim_hsw_topn_collect_pld_tbl,
    &vim_hsw_topn_collect_data_info_tbl, &vim_hsw_topn_collect_data_pld_tbl, &vim_xlate_glb_cfg_tbl,
    &vim_hsw_att_ack_req_loop_dis_conf_tbl, &vim_hsw_att_ack_req_vxlan_encap_conf_tbl, &vim_hsw_att_ack_req_info_tbl,
    &vim_hsw_att_ack_req_pld_tbl, &vim_hsw_att_ack_rsp_info_tbl, &vim_hsw_att_ack_rsp_pld_tbl,
};

uint32_t room_for(tlvu_table_t *t, uint32_t count)
{
    uint32_t size = t->struct_size;
    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++)
        if (e->flags & TLVU_COUNTED_LIST)
            size += count * (uint32_t)e->size;
    return size;
}

// Rows filled with random bytes (strings cut short), lists of count entries.
void fill(tlvu_table_t *t, uint8_t *s, uint32_t count, std::mt19937 &rng)
{
    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++) {
        uint8_t *p = s + e->offset;
        if (e->flags & TLVU_COUNTED_LIST) {
            e->set_count(s, (int)count);
            for (uint32_t k = 0; k < count; k++)
                fill(e->sub_table, p + k * e->size, 0, rng);
        } else if (e->sub_table) {
            fill(e->sub_table, p, 0, rng);
        } else if (!(e->flags & TLVU_USER_CONV)) {
            for (int32_t i = 0; i < e->size; i++)
                p[i] = (uint8_t)(rng() | 1);
        }
    }
}

bytes encode(tlvu_table_t *t, const void *s)
{
    return encode_table(t, s, false);
}

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// A filled attach-pending entry of a switch port type.
vim_hsw_attach_pending_info_t entry(uint8_t ds_port_type, uint32_t cookie)
{
    vim_hsw_attach_pending_info_t e;
    vim_hsw_attach_pending_info_default_init(&e, sizeof e);
    e.cookie = cookie;
    e.if_index = 0x1b000000 + cookie;
    strcpy(e.profile_alias, "pg-web");
    e.alias_type = 2;
    e.ds_port_num = 17;
    e.ds_port_type = ds_port_type;
    e.ds_id_type = 3;
    strcpy(e.ds_uuid, "ds-1");
    memcpy(e.mac, "\x00\x50\x56\xaa\xbb\x01", 6);
    strcpy(e.vm_name, "vm1");
    strcpy(e.vm_uuid, "vm-uuid-1");
    e.uuid_type = 1;
    e.port_type = 4;
    e.port_num = 0;
    e.flags = 1;
    strcpy(e.hv.port_key, "port-key");
    strcpy(e.hv.pp_guid, "pp-guid");
    strcpy(e.hv.network_guid, "");
    return e;
}

// A payload structure with room for three entries, zeroed.
template <class P>
struct room3 {
    bytes mem = bytes(sizeof(P) + 3 * sizeof(vim_hsw_attach_pending_info_t));
    P *get() { return reinterpret_cast<P *>(mem.data()); }
    P *operator->() { return get(); }
};
using notify2 = room3<vim_hsw_attach_pending_notify_pld_t>;
using rsp3 = room3<vim_hsw_attach_pending_get_info_rsp_pld_t>;

class VimMsgs : public CodecTest {};

}  // namespace

TEST_F(VimMsgs, EveryTableRoundTrips)
{
    std::mt19937 rng(56);
    for (tlvu_table_t *t : tables) {
        SCOPED_TRACE(t->type_name);
        for (uint32_t count : {0u, 3u}) {
            bytes s(room_for(t, count) + 16);
            fill(t, s.data(), count, rng);
            bytes a = encode(t, s.data());
            ASSERT_FALSE(a.empty());
            void *d = nullptr;
            ASSERT_EQ(tlvu_table_convert_tlv_to_struct(&d, a.data(), (int)a.size(), t, TLVU_DECODE_REPORT_UNKNOWN), 0);
            EXPECT_EQ(to_hex(a.data(), a.size()), to_hex(encode(t, d).data(), encode(t, d).size()));
            tlvu_free(d);
        }
    }
}

TEST_F(VimMsgs, DefaultsFixedWidthsStringsAndCounts)
{
    vim_hsw_attach_pending_info_t *e = nullptr;
    bytes empty = {0, 0, 0, 1, 0, 23, 0, 4, 0, 0, 0, 9};
    ASSERT_EQ(vim_hsw_attach_pending_info_to_struct(&e, empty.data(), (int)empty.size(), 0), 0);
    EXPECT_EQ(e->cookie, 9u);
    EXPECT_EQ(e->ds_port_num, 0xFFFFFFFFu);
    EXPECT_EQ(e->port_num, 255);
    EXPECT_EQ(e->duplex, 3);
    EXPECT_EQ(e->value1, 255u);
    EXPECT_EQ(e->value2, 255u);
    tlvu_free(e);
    // The status entries of the notification and the attach answer: duplex 3.
    vim_hsw_port_status_update_info_t ps;
    memset(&ps, 0xee, sizeof ps);
    ASSERT_EQ(vim_hsw_port_status_update_info_default_init(&ps, 0), 0);
    EXPECT_EQ(ps.duplex, 3);
    EXPECT_EQ(ps.speed, 0u);
    vim_hsw_att_ack2_rsp_info_t ar;
    memset(&ar, 0xee, sizeof ar);
    ASSERT_EQ(vim_hsw_att_ack2_rsp_info_default_init(&ar, 0), 0);
    EXPECT_EQ(ar.duplex, 3);
    EXPECT_EQ(ar.speed, 0u);

    // The alias travels as 81 bytes, the connected-device string as its length + 1.
    vim_hsw_attach_pending_info_t f = entry(1, 1);
    strcpy(f.conn_dev_str, "dev");
    bytes a = encode(&vim_hsw_attach_pending_info_tbl, &f);
    EXPECT_EQ(value_hex(a, 6).size(), 81u * 3 - 1);
    EXPECT_EQ(value_hex(a, 36), "64 65 76 00");
    EXPECT_EQ(value_hex(a, 45).size(), 48u * 3 - 1);
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{23, 8, 6, 7, 37, 38, 46, 45, 5, 9, 2, 3, 4, 39, 24, 36, 1029, 1021,
                                                 1035, 1037, 1022, 1060, 1011, 1012}));
    f.conn_dev_str[0] = 0;
    EXPECT_EQ(value_hex(encode(&vim_hsw_attach_pending_info_tbl, &f), 36), "") << "an empty string: a zero-length TLV";

    // A GUID of 48 characters or more keeps 47.
    std::string g(60, 'g');
    bytes gv(g.begin(), g.end());
    gv.push_back(0);
    bytes k = tlv16({{110, bytes(76, 'k')}, {1014, gv}, {1015, {}}});
    vim_hsw_kvm_attach_pending_info_t *kv = nullptr;
    ASSERT_EQ(vim_hsw_kvm_attach_pending_info_to_struct(&kv, k.data(), (int)k.size(), 0), 0);
    EXPECT_EQ(std::string(kv->pp_guid), std::string(47, 'g'));
    EXPECT_STREQ(kv->network_guid, "");
    tlvu_free(kv);

    // A count above the entries that arrived is lowered and refused.
    bytes one = tlv16({{8, {0, 0, 0, 1}}, {23, {0, 0, 0, 2}}, {1007, {0, 0, 0, 3}}});
    bytes lie = tlv16({{18, {0, 0, 0, 5}}, {1009, one}});
    vim_hsw_att_update_ack_req_pld_t *u = nullptr;
    EXPECT_EQ(vim_hsw_att_update_ack_req_pld_to_struct(&u, lie.data(), (int)lie.size(), 0), TLVU_ERR_TOO_MANY);
    if (u) {
        EXPECT_EQ(vim_hsw_att_update_ack_req_pld_get_num_entries(u), 1);
        tlvu_free(u);
    }

    // The port status acknowledgement holds the event before the reason but
    // sends the reason first.
    vim_hsw_port_status_update_ack_info_t ack{};
    ack.reason = 229;
    ack.errdis_event = 7;
    EXPECT_LT(offsetof(vim_hsw_port_status_update_ack_info_t, errdis_event),
              offsetof(vim_hsw_port_status_update_ack_info_t, reason));
    EXPECT_EQ(types16(encode(&vim_hsw_port_status_update_ack_info_tbl, &ack)),
              (std::vector<uint16_t>{8, 23, 1029, 1021, 1022, 1060, 11}));
    vim_hsw_att_ack_req_info_t *first = nullptr;
    bytes none = {0, 0, 0, 1, 0, 8, 0, 4, 0, 0, 0, 1};
    ASSERT_EQ(vim_hsw_att_ack_req_info_to_struct(&first, none.data(), (int)none.size(), 0), 0);
    EXPECT_EQ(first->f41, 32u);
    EXPECT_EQ(std::string((const char *)first->f1006, 31), std::string(31, ' '));
    tlvu_free(first);
}

TEST_F(VimMsgs, AnEntryCarriesItsHypervisorSubRecordOnlyForKvmAndHyperV)
{
    for (uint8_t type : {1, 4, 5}) {
        SCOPED_TRACE(type);
        vim_hsw_attach_pending_info_t e = entry(type, 1);
        std::vector<uint8_t> v(1024);
        uint32_t len = 0;
        ASSERT_EQ(vim_hsw_build_attach_pending_info_tlv(&e, v.data(), &len), 0);
        v.resize(len);
        std::vector<uint16_t> expect = {19};
        if (type != 1)
            expect.push_back(1017);
        EXPECT_EQ(types16(v), expect);
        uint32_t hv_size = type == 4 ? 4 + 4 + 76 + 4 + 8 + 4 : type == 5 ? 4 + 3 * 4 + 76 + 48 + 48 : 0;
        EXPECT_EQ(vim_hsw_hypervisor_attach_pending_info_get_tlv_sz(&e), hv_size);
        vim_hsw_attach_pending_info_t back{};
        ASSERT_EQ(vim_hsw_parse_attach_pending_info(&back, v.data(), len), 0);
        EXPECT_EQ(memcmp(&back, &e, offsetof(vim_hsw_attach_pending_info_t, hv)), 0);
        if (type != 1) {
            EXPECT_STREQ(back.hv.port_key, "port-key");
            EXPECT_STREQ(back.hv.pp_guid, "pp-guid");
        }
    }
    EXPECT_EQ(vim_hsw_hypervisor_attach_pending_info_get_tlv_sz(nullptr), 0u);

    // Three inner TLVs, the sub-record first or on another port type: 73.
    vim_hsw_attach_pending_info_t e = entry(1, 1);
    bytes info = encode(&vim_hsw_attach_pending_info_tbl, &e);
    bytes hv = tlv16({{110, bytes(76, 0)}});
    vim_hsw_attach_pending_info_t back{};
    for (const bytes &bad : {tlv16({{19, info}, {1017, hv}, {1017, hv}}), tlv16({{1017, hv}, {19, info}}),
                             tlv16({{19, info}, {1017, hv}}), tlv16({{20, info}}), tlv16({{19, {}}}),
                             tlv16({{19, info}, {1017, {}}})}) {
        EXPECT_EQ(vim_hsw_parse_attach_pending_info(&back, bad.data(), (uint32_t)bad.size()), TLVU_ERR_BAD_ARG);
    }
    bytes nothing = tlv16({});
    EXPECT_EQ(vim_hsw_parse_attach_pending_info(&back, nothing.data(), (uint32_t)nothing.size()), 0);
}

TEST_F(VimMsgs, TheNotificationAndTheAnswerEncodeTheirEntriesAndDecodeBack)
{
    notify2 n{};
    n->count = 2;
    n->entries[0] = entry(1, 1);
    n->entries[1] = entry(4, 2);
    uint32_t size = vim_hsw_attach_pending_notify_pld_get_tlv_sz(n.get());
    bytes buf(size);
    void *b = buf.data();
    uint32_t len = 0;
    EXPECT_EQ(vim_hsw_attach_pending_notify_pld_to_tlv(n.get(), &b, size - 1, 0, &len, 1), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(vim_hsw_attach_pending_notify_pld_to_tlv(n.get(), &b, size, 0, &len, 0), TLVU_ERR_BAD_ARG)
        << "the caller's buffer only";
    ASSERT_EQ(vim_hsw_attach_pending_notify_pld_to_tlv(n.get(), &b, size, 0, &len, 1), 0);
    EXPECT_EQ(len, size);
    EXPECT_EQ(types16(buf), (std::vector<uint16_t>{18, 1016, 1016}));
    EXPECT_EQ(be32(buf.data() + 8), 2u);
    ASSERT_EQ(vim_hsw_attach_pending_notify_pld_get_struct_sz(buf.data(), len), (int)(sizeof(vim_hsw_attach_pending_notify_pld_t) + 2 * sizeof(vim_hsw_attach_pending_info_t)));
    notify2 d{};
    ASSERT_EQ(vim_hsw_attach_pending_notify_pld_to_struct(d.get(), buf.data(), len), 0);
    EXPECT_EQ(d->count, 2u);
    EXPECT_EQ(memcmp(&d->entries[0], &n->entries[0], offsetof(vim_hsw_attach_pending_info_t, hv)), 0)
        << "a numbered port carries no sub-record";
    EXPECT_EQ(memcmp(&d->entries[1], &n->entries[1], sizeof n->entries[1]), 0);

    // No entries: the notification cannot be encoded, the answer can.
    notify2 z{};
    EXPECT_EQ(vim_hsw_attach_pending_notify_pld_get_tlv_sz(z.get()), 0u);
    EXPECT_EQ(vim_hsw_attach_pending_notify_pld_to_tlv(z.get(), &b, size, 0, &len, 1), TLVU_ERR_BAD_ARG);
    rsp3 r{};
    r->more = 1;
    r->slot = 5;
    EXPECT_EQ(vim_hsw_attach_pending_get_info_rsp_pld_get_tlv_sz(r.get()), 4u + 5 + 5 + 6 + 8);
    bytes rb(64);
    void *rp = rb.data();
    ASSERT_EQ(vim_hsw_attach_pending_get_info_rsp_pld_to_tlv(r.get(), &rp, 64, 0, &len, 1), 0);
    rb.resize(len);
    EXPECT_EQ(to_hex(rb.data(), rb.size()),
              "00 00 00 04 00 15 00 01 00 00 1d 00 01 01 04 14 00 02 00 05 00 12 00 04 00 00 00 00");

    // The flat form of an entry is read too.
    bytes flat = tlv16({{18, {0, 0, 0, 1}}, {19, encode(&vim_hsw_attach_pending_info_tbl, &n->entries[0])}});
    notify2 f{};
    ASSERT_EQ(vim_hsw_attach_pending_notify_pld_to_struct(f.get(), flat.data(), (uint32_t)flat.size()), 0);
    EXPECT_EQ(f->count, 1u);
    EXPECT_EQ(f->entries[0].cookie, 1u);
}

TEST_F(VimMsgs, ATruncatedNotificationIsRefusedATruncatedAnswerKeepsTheEntriesThatFit)
{
    rsp3 r{};
    r->count = 3;
    r->slot = 5;
    for (uint32_t i = 0; i < 3; i++)
        r->entries[i] = entry(5, i + 1);
    uint32_t size = vim_hsw_attach_pending_get_info_rsp_pld_get_tlv_sz(r.get());
    bytes buf(size);
    void *b = buf.data();
    uint32_t len = 0;
    ASSERT_EQ(vim_hsw_attach_pending_get_info_rsp_pld_to_tlv(r.get(), &b, size, 0, &len, 1), 0);
    uint32_t cut = len - 10;
    EXPECT_EQ(vim_hsw_attach_pending_get_info_rsp_pld_get_struct_sz(buf.data(), cut),
              (int)(sizeof(vim_hsw_attach_pending_get_info_rsp_pld_t) + 2 * sizeof(vim_hsw_attach_pending_info_t)));
    rsp3 d{};
    ASSERT_EQ(vim_hsw_attach_pending_get_info_rsp_pld_to_struct(d.get(), buf.data(), cut), 0);
    EXPECT_EQ(d->slot, 5);
    EXPECT_EQ(d->count, 2u) << "never more than the entries decoded";
    EXPECT_EQ(d->entries[1].cookie, 2u);
    EXPECT_STREQ(d->entries[1].hv.port_key, "port-key");

    notify2 n{};
    n->count = 2;
    n->entries[0] = entry(1, 1);
    n->entries[1] = entry(1, 2);
    size = vim_hsw_attach_pending_notify_pld_get_tlv_sz(n.get());
    buf.assign(size, 0);
    b = buf.data();
    ASSERT_EQ(vim_hsw_attach_pending_notify_pld_to_tlv(n.get(), &b, size, 0, &len, 1), 0);
    notify2 t{};
    EXPECT_EQ(vim_hsw_attach_pending_notify_pld_to_struct(t.get(), buf.data(), len - 1), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(vim_hsw_attach_pending_notify_pld_to_struct(t.get(), buf.data(), 3), TLVU_ERR_BAD_ARG);
    bytes no = tlv16({});
    EXPECT_EQ(vim_hsw_attach_pending_notify_pld_to_struct(t.get(), no.data(), 4), 0);
    EXPECT_EQ(t->count, 0u);
    // A count above the entries: lowered to them.
    bytes lie = tlv16({{18, {0, 0, 0, 9}}, {19, encode(&vim_hsw_attach_pending_info_tbl, &n->entries[0])}});
    EXPECT_EQ(vim_hsw_attach_pending_notify_pld_to_struct(t.get(), lie.data(), (uint32_t)lie.size()), TLVU_ERR_TOO_MANY);
    EXPECT_EQ(t->count, 1u);
    // An entry value too short for its array is refused, never read unbounded.
    bytes hollow = tlv16({{18, {0, 0, 0, 1}}, {1016, {}}});
    EXPECT_EQ(vim_hsw_attach_pending_notify_pld_to_struct(t.get(), hollow.data(), (uint32_t)hollow.size()),
              TLVU_ERR_BAD_ARG);
    bytes odd = tlv16({{18, {0, 0, 0, 1}}, {77, {1}}});
    EXPECT_EQ(vim_hsw_attach_pending_notify_pld_to_struct(t.get(), odd.data(), (uint32_t)odd.size()), TLVU_ERR_BAD_ARG);
}
