// The TLV16 agent message catalogues: every table round-trips, the row order
// and quirks the wire shows, raw-carried sizes and the defaults that differ
// from zero.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "agents_fixture.h"
#include "hsw_agents_lacp_msgs.h"
#include "hsw_agents_mac_msgs.h"
#include "hsw_agents_port_msgs.h"
#include "hsw_agents_snoop_msgs.h"
#include "hsw_agents_span_msgs.h"
#include "hsw_agents_storm_msgs.h"
#include "hsw_agents_switch_msgs.h"
#include "hsw_agents_vxlan_msgs.h"
#include "port_sec_msgs.h"

namespace {

// Encodes structures of the agent message catalogues, holds the records against expected types,
// values and sizes, and decodes bodies back into structures. One test runs through the listed
// tables without knowing their members: room_for measures the memory a table needs, fill puts
// random data and counts into it, and two encodings with a decode between them must agree. The
// other tests give single messages chosen members and spell out the records, including the two
// tables whose decoded structure differs from the encoded one. Blocks the converters allocate go
// back through tlvu_free.
class AgentMsgs : public CodecTest {};

// Every TLV16 table of the catalogues except the two whose decode is not
// their encode (a type on two members, a count not carried: tested below).
tlvu_table_t *const round_trip_tables[] = {
    &hsw_agents_l2_entry_tbl, &hsw_agents_get_mac_cookie_tbl, &hsw_agents_get_mac_cli_req_tbl,
    &hsw_agents_get_mac_req_msg_tbl, &hsw_agents_get_mac_rsp_msg_tbl, &hsw_agents_get_mac_req_tbl,
    &hsw_agents_static_mac_req_payld_tbl, &hsw_agents_static_mac_rsp_tbl, &hsw_agents_static_mac_rsp_payld_tbl,
    &hsw_agents_smlist_cfg_dnld_req_msg_tbl, &hsw_agents_smlist_cfg_dnld_rsp_msg_tbl,
    &hsw_agents_flush_mac_req_msg_tbl, &hsw_agents_flush_mac_rsp_msg_tbl, &hsw_agents_aging_req_msg_tbl,
    &hsw_agents_aging_rsp_tbl, &hsw_agents_aging_rsp_msg_tbl,
    &hsw_agents_storm_req_msg_tbl, &hsw_agents_storm_rsp_msg_tbl, &hsw_agents_storm_interval_req_msg_tbl,
    &hsw_agents_storm_interval_rsp_msg_tbl, &hsw_agents_uufb_req_msg_tbl, &hsw_agents_uufb_rsp_msg_tbl,
    &hsw_agents_storm_stats_req_tbl, &hsw_agents_storm_control_ltl_stats_tbl,
    &hsw_agents_storm_control_ltl_status_tbl, &hsw_agents_stormcontrol_port_rate_tbl,
    &hsw_agents_storm_stats_all_tbl, &hsw_agents_storm_stats_info_tbl, &hsw_agents_storm_stats_resp_tbl,
    &hsw_agents_vxlan_stats_req_tbl, &hsw_agents_port_l2lisp_stats_tbl, &hsw_agents_vxlan_stats_info_tbl,
    &hsw_agents_vxlan_stats_resp_tbl,
    &port_sec_global_cfg_req_pld_tbl, &port_sec_show_intf_req_pld_tbl, &port_sec_show_intf_rsp_tbl,
    &port_sec_show_mac_addr_req_pld_tbl, &port_sec_mac_addr_info_tbl, &port_sec_mac_addr_intf_info_tbl,
    &port_sec_clear_dynamic_req_pld_tbl, &hsw_agents_secure_new_learn_notif_tbl,
    &hsw_agents_dyn_sec_mac_aged_notif_tbl,
    &hsw_agents_if_info_tbl, &hsw_agents_get_lacp_info_req_tbl, &hsw_agents_lacp_stats_tbl,
    &hsw_agents_lacp_sys_id_tbl, &hsw_agents_lacp_port_id_tbl, &hsw_agents_lacp_element_tbl,
    &hsw_agents_lacp_state_tbl, &hsw_agents_lacp_proto_tbl, &hsw_agents_eth_lacp_info_tbl,
    &hsw_agents_get_lacp_eth_info_rsp_tbl, &hsw_agents_chann_lacp_info_rsp_data_tbl, &hsw_agents_chann_lacp_info_tbl,
    &hsw_agents_lacp_clear_counters_rsp_tbl, &hsw_agents_lacp_state_change_tbl, &hsw_agents_lacp_proto_up_req_tbl,
    &hsw_agents_lacp_proto_up_rsp_tbl, &hsw_agents_lacp_rx_hw_en_req_tbl, &hsw_agents_lacp_rx_hw_en_rsp_tbl,
    &hsw_agents_lacp_tx_hw_en_req_tbl, &hsw_agents_channel_config_notif_tbl, &hsw_agents_pc_bundle_data_tbl,
    &hsw_agents_mod_pc_memb_payld_tbl,
    &hsw_agents_snoop_vlan_config_tbl, &hsw_agents_snoop_config_payld_tbl, &hsw_agents_snoop_rsp_payld_tbl,
    &hsw_agents_snoop_member_tbl, &hsw_agents_snoop_v4_group_info_tbl, &hsw_agents_snoop_data_tbl,
    &hsw_agents_snoop_offload_info_req_tbl, &hsw_agents_snoop_offload_data_tbl,
    &hsw_agents_snoop_offload_member_tbl, &hsw_agents_snoop_offload_group_info_tbl,
    &hsw_agents_snoop_offload_stat_info_req_tbl,
    &hsw_agents_span_ssn_hw_prg_tlvu_info, &hsw_agents_span_ssn_hw_prg_resp_tlvu_info,
    &hsw_agents_span_vlan_bitset_tlvu_info, &hsw_agents_span_ssn_filter_prg_tlvu_info,
    &hsw_agents_span_erspan_src_prg_tlvu_info, &hsw_agents_span_if_hw_prg_item_tlvu_info,
    &hsw_agents_span_if_hw_prg_tlvu_info, &hsw_agents_span_if_hw_prg_resp_item_tlvu_info,
    &hsw_agents_bd_info_tbl, &hsw_agents_bd_config_payld_tbl, &hsw_agents_seg_bd_info_tbl,
    &hsw_agents_seg_bd_config_payld_tbl, &hsw_agents_vlan_vxlan_mapping_config_tbl,
    &hsw_agents_vlan_vxlan_mapping_config_payld_tbl, &hsw_agents_vtep_tbl, &hsw_agents_vtep_info_tbl,
    &hsw_agents_vtep_info_update_tbl, &hsw_agents_vtep_info_update_rsp_tbl, &hsw_agents_swbd_vtep_update_rsp_tbl,
    &hsw_agents_swbd_version_tbl, &hsw_agents_swbd_mark_bgp_notify_tbl,
    &hsw_agents_swbd_clear_stale_entries_notify_tbl, &hsw_agents_segbd_slot_update_tbl,
    &hsw_agents_segbd_slot_bd_sync_tbl, &hsw_agents_ip_list_tbl, &hsw_agents_hsw_mac_cookie_tbl,
    &hsw_agents_cpm_mac_cookie_tbl,
    &hsw_agents_pvlan_assoc_info_tbl, &hsw_agents_pvlan_assoc_req_payld_tbl, &hsw_agents_pvlan_assoc_rsp_payld_tbl,
    &hsw_agents_link_status_entry_tbl, &hsw_agents_link_status_payld_tbl, &hsw_agents_set_cbl_rsp_payld_tbl,
    &hsw_agents_cbl_data_tbl, &hsw_agents_cbl_list_info_tbl, &hsw_agents_cbl_list_data_tbl,
    &hsw_agents_cbl_solo_info_tbl, &hsw_agents_cbl_solo_data_tbl, &hsw_agents_port_cmd_intf_entry_tbl,
    &hsw_agents_port_cmd_data_tbl,
    &hsw_agents_switch_info_update_tbl, &hsw_agents_dpa_profile_update_info_tbl, &hsw_agents_set_bootvars_req_tbl,
    &hsw_agents_set_bootvars_rsp_tbl, &hsw_agents_hamgr_node_info_conf_tbl, &hsw_agents_hamgr_node_info_conf_lp_tbl,
    &hsw_agents_hamgr_node_update_payld_tbl, &hsw_agents_hamgr_conf_status_payld_tbl,
    &hsw_agents_msp_od_update_req_tbl, &hsw_agents_msp_od_update_rsp_tbl, &hsw_agents_vtracker_modv_req_tlvu_info,
    &hsw_agents_vtracker_modv_pnic_data_tbl, &hsw_agents_vtracker_modv_pnic_info_tbl,
    &hsw_agents_vtracker_fabv_req_cookie_tlvu_info, &hsw_agents_vtracker_fabv_req_tlvu_info,
    &hsw_agents_vtracker_fabv_pcinfo_data_tbl, &hsw_agents_vtracker_fabv_pc_pinning_info_data_tbl,
    &hsw_agents_vtracker_fabv_intf_info_tbl, &hsw_agents_vtracker_fabv_sgidinfo_tbl, &hsw_agents_vff_config_data_tbl,
    &hsw_agents_evb_stn_config_params_data_table, &hsw_agents_evb_stn_cmd_data_table,
    &hsw_agents_evb_stn_vsi_info_data_table, &hsw_agents_evb_stn_ecp_sess_data_table,
};

// Counted lists of a structure get count elements, recursively.
uint32_t room_for(tlvu_table_t *t, uint32_t count)
{
    // With count 2, a struct_size of 16 and a list of 12-byte elements give 16 + 2 x 12 = 40. If
    // the element's own table has a list of 4-byte values, each element is reckoned as 12 + 8 and
    // the result is 56. That is more than fill uses, since it leaves the lists inside elements
    // empty.
    uint32_t size = t->struct_size;
    // A row whose size is -1 ends the table. A counted list with a total_size adds nothing here
    // and fill passes over it too; the two conditions must stay alike, or fill would write
    // elements that have no room.
    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++)
        if ((e->flags & TLVU_COUNTED_LIST) && !e->total_size)
            size += count * (e->sub_table ? room_for(e->sub_table, count) : (uint32_t)e->size);
    return size;
}

// Random bytes, a quarter of them zero (strings end), lists of count
// elements; element k of a list at offset + k x size.
void fill(tlvu_table_t *t, uint8_t *s, uint32_t count, std::mt19937 &rng)
{
    // The first draw decides between zero and a byte, the second supplies the byte, which may
    // itself be 0. The whole struct_size is covered, padding and count members included, so the
    // loops below have to put the counts right.
    for (uint32_t i = 0; i < t->struct_size; i++)
        s[i] = (rng() & 3) ? (uint8_t)rng() : 0;
    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++) {
        // Nested structures are filled again through their own table with count 0, because the
        // bytes just written also lie in their count members; left random, such a count would send
        // the encoder along a list that is not there.
        if (e->sub_table && !(e->flags & (TLVU_FIXED_ARRAY | TLVU_COUNTED_LIST)))
            fill(e->sub_table, s + e->offset, 0, rng);
        // A fixed array has as many elements as its total_size holds: 48 bytes of 12-byte elements
        // make 4, filled at 0, 12, 24 and 36 from the member.
        if (e->sub_table && (e->flags & TLVU_FIXED_ARRAY))
            for (uint32_t k = 0; k < e->total_size / (uint32_t)e->size; k++)
                fill(e->sub_table, s + e->offset + k * e->size, 0, rng);
    }
    // The counts are set in a second pass so that no nested fill above can put random bytes over
    // them.
    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++) {
        if (!(e->flags & TLVU_COUNTED_LIST) || e->total_size)
            continue;
        e->set_count(s, (int)count);
        for (uint32_t k = 0; k < count; k++) {
            // A constant step of e->size is right even for elements whose table has a list of its
            // own, because they are filled with count 0 and take no further room.
            uint8_t *el = s + e->offset + k * e->size;
            if (e->sub_table)
                fill(e->sub_table, el, 0, rng);
            else
                for (int i = 0; i < e->size; i++)
                    el[i] = (uint8_t)rng();
        }
    }
}

TEST_F(AgentMsgs, EveryTableRoundTrips)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. The generator
    // is shared by all tables: a table added in the middle changes the data of those after it.
    std::mt19937 rng(30);
    for (tlvu_table_t *t : round_trip_tables) {
        SCOPED_TRACE(t->type_name);
        // Count 0 sends the lists empty; with count 2 a wrong step between elements shows at the
        // second one.
        for (uint32_t count : {0u, 2u}) {
            std::vector<uint8_t> s(room_for(t, count) + 64);
            fill(t, s.data(), count, rng);
            void *a = nullptr;
            uint32_t alen = 0, an = 0;
            // Starting from a null pointer, the encoder allocates the block and reports in an the
            // bytes it wrote. The separate size function must arrive at the same number, since a
            // caller who brings a buffer sizes it that way.
            ASSERT_EQ(tlvu_table_convert_struct_to_tlv(&a, &alen, t, s.data(), 0, &an, 0), 0);
            EXPECT_EQ(an, tlvu_table_size(t, s.data()));
            void *d = nullptr;
            EXPECT_EQ(tlvu_table_convert_tlv_to_struct(&d, a, (int)an, t, TLVU_DECODE_REPORT_UNKNOWN), 0);
            void *b = nullptr;
            uint32_t blen = 0, bn = 0;
            ASSERT_EQ(tlvu_table_convert_struct_to_tlv(&b, &blen, t, d, 0, &bn, 0), 0);
            // The encodings are compared, not the structures: fill also made padding and the bytes
            // behind a string's end random, and what no record carries cannot come back from a
            // decode.
            EXPECT_EQ(to_hex(a, an), to_hex(b, bn));
            tlvu_free(a);
            tlvu_free(b);
            tlvu_free(d);
        }
    }
}

TEST_F(AgentMsgs, RawCarriedSizes)
{
    // A structure that is sent as plain memory has its size as its record length, so a member
    // added or packed differently would change the wire as well as these numbers.
    EXPECT_EQ(sizeof(hsw_agents_get_mac_cli_req_t), 40u);
    EXPECT_EQ(sizeof(hsw_agents_get_mac_cookie_t), 11u);
    // A four-byte length word and 512 bytes of bits, enough for 4096 VLANs. The list structure
    // below holds two such bitmaps and four bytes more: 2 x 516 + 4 = 1036.
    EXPECT_EQ(sizeof(vlan_bitset_t), 516u);
    EXPECT_EQ(sizeof(hsw_agents_cbl_list_info_t), 1036u);
    EXPECT_EQ(sizeof(hsw_agents_eth_lacp_info_t), 280u);
    EXPECT_EQ(sizeof(port_sec_mac_addr_info_t), 11u);

    // The filter and the cookie travel byte for byte (sender's byte order).
    hsw_agents_get_mac_req_msg_t req{};
    hsw_agents_get_mac_cli_req_t f{};
    f.vlan = 0x0102;
    f.by_vlan = 1;
    // The structure is copied into the byte field of the request as it lies in memory, with no
    // conversion of its integers.
    memcpy(req.filter, &f, sizeof f);
    auto a = encode_msg(hsw_agents_get_mac_req_msg_to_tlv, &req);
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{9, 83, 80, 67, 84, 85, 154, 149, 155, 156, 166}));
    // The first 8 bytes take 8 x 3 - 1 = 23 characters. The flag shows as 01 at byte 4 and the
    // VLAN 0x0102 as 02 01 at bytes 6 and 7, the order of a little-endian sender; a converted
    // integer would read 01 02.
    EXPECT_EQ(values16(a, 84)[0].substr(0, 23), "00 00 00 00 01 00 02 01");
    EXPECT_EQ(values16(a, 149)[0], "");   // empty name: empty value
}

TEST_F(AgentMsgs, GetMacCountOnlyAnswerAndSeventhMacByte)
{
    hsw_agents_get_mac_rsp_msg_t rsp{};
    rsp.last = 1;
    rsp.counted = 7;
    rsp.count_max = HSW_AGENTS_GET_MAC_COUNT_MAX;
    auto a = encode_msg(hsw_agents_get_mac_rsp_msg_to_tlv, &rsp);
    // An answer without entries has no entry record at all; the count and its limit still travel.
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{80, 67, 82, 52, 9, 154, 3, 167, 168}));
    // The limit is 32000, 0x7d00, sent as a plain integer with its most significant byte first.
    EXPECT_EQ(values16(a, 168)[0], "00 00 7d 00");

    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> recs;
    // This entry takes its address as one record of type 47 for each byte. Six fill the array, and
    // the seventh has to be refused, not written into the member behind it.
    for (int i = 0; i < 7; i++)
        recs.push_back({47, {(uint8_t)i}});
    auto e = tlv16(recs);
    hsw_agents_l2_entry_t *s = nullptr;
    EXPECT_EQ(hsw_agents_l2_entry_to_struct(&s, e.data(), (int)e.size(), 0), TLVU_ERR_TOO_MANY);
    // A structure left behind by the refused decode is still the caller's to free.
    tlvu_free(s);
}

TEST_F(AgentMsgs, TypeRepeatedOnTwoRows)
{
    // Two counters carry type 255: both records land in the first member.
    hsw_agents_snoop_offload_stat_info_t st{};
    st.c255 = 1;
    st.c255b = 2;
    // The encoder goes row by row, so each row sends its own member and the type appears twice, 1
    // and then 2.
    auto a = encode_msg(hsw_agents_snoop_offload_stat_info_to_tlv, &st);
    EXPECT_EQ(values16(a, 255), (std::vector<std::string>{"00 00 00 00 00 00 00 01", "00 00 00 00 00 00 00 02"}));
    hsw_agents_snoop_offload_stat_info_t *d = nullptr;
    ASSERT_EQ(hsw_agents_snoop_offload_stat_info_to_struct(&d, a.data(), (int)a.size(), 0), 0);
    // The decoder finds a row by its type and stops at the first match: the value 2 overwrites the
    // 1, and the second counter keeps its zero. Encoding the result would give 2 and 0, which is
    // why this table is not in the round-trip list.
    EXPECT_EQ(d->c255, 2u);
    EXPECT_EQ(d->c255b, 0u);
    tlvu_free(d);

    // The clear request's interface index on two rows: two equal records.
    port_sec_clear_dynamic_req_pld_t c{};
    c.if_index = 0x11223344;
    a = encode_msg(port_sec_clear_dynamic_req_pld_to_tlv, &c);
    // Here both rows of type 15 read the same member, so it does not matter which of them a decode
    // picks, and the table can stay in the round-trip list.
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{14, 15, 16, 15, 17}));
    EXPECT_EQ(values16(a, 15), (std::vector<std::string>{"11 22 33 44", "11 22 33 44"}));
    // Six bytes print as 6 x 3 - 1 = 17 characters. Unlike the entry above with its record for
    // each byte, this address is a single value.
    EXPECT_EQ(values16(a, 16)[0].size(), 17u);   // one record of six bytes
}

TEST_F(AgentMsgs, RowsOutOfMemberOrder)
{
    hsw_agents_vxlan_stats_req_t v{};
    v.token = 1;
    v.veth = 2;
    auto a = encode_msg(hsw_agents_vxlan_stats_req_to_tlv, &v);
    // The wire order is that of the table's rows. It is neither sorted by type, as 149 comes last,
    // nor the order in which the members were set.
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{324, 325, 326, 345, 347, 348, 149}));
    // The first record carries veth, not token.
    EXPECT_EQ(values16(a, 324)[0], "00 00 00 02");

    hsw_agents_vlan_vxlan_mapping_config_t m{};
    strcpy(m.bd_name, "bd-10");
    m.vlan = 10;
    a = encode_msg(hsw_agents_vlan_vxlan_mapping_config_to_tlv, &m);
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{198, 207, 199, 200}));
    // Five characters and the NUL: a text is sent up to its end, not over the full width of its
    // field.
    EXPECT_EQ(values16(a, 200)[0], "62 64 2d 31 30 00");

    hsw_agents_vlan_vxlan_mapping_config_payld_t p{};
    // The mapping array has a fixed length, so all 50 elements are sent even though none of them
    // is filled.
    EXPECT_EQ(values16(encode_msg(hsw_agents_vlan_vxlan_mapping_config_payld_to_tlv, &p), 206).size(), 50u);
}

TEST_F(AgentMsgs, BitmapsAsSingleRecordsWithLengthWord)
{
    hsw_agents_mod_pc_memb_payld_t m;
    // The structure starts uninitialised on purpose of this check: what is encoded below comes
    // from the defaults function, including the bitmap's length word.
    hsw_agents_mod_pc_memb_payld_default_init(&m, sizeof m);
    auto a = encode_msg(hsw_agents_mod_pc_memb_payld_to_tlv, &m);
    ASSERT_EQ(values16(a, 5).size(), 1u);
    EXPECT_EQ(values16(a, 5)[0].substr(0, 11), "00 02 00 00");   // 512, sender's order
    // The length word and the 512 bytes, 516 in all, share one value and print as 1547 characters.
    EXPECT_EQ(values16(a, 5)[0].size(), 516u * 3 - 1);

    hsw_agents_cbl_list_info_t c;
    hsw_agents_cbl_list_info_default_init(&c, sizeof c);
    a = encode_msg(hsw_agents_cbl_list_info_to_tlv, &c);
    // Both bitmaps need their own length word from the defaults; a zeroed structure would send 0
    // in its place.
    EXPECT_EQ(values16(a, 5)[0].substr(0, 11), "00 02 00 00");
    EXPECT_EQ(values16(a, 6)[0].substr(0, 11), "00 02 00 00");

    // The session filter's bitmap: one record holding 513 records.
    hsw_agents_span_ssn_filter_prg_t f{};
    a = encode_msg(hsw_agents_span_ssn_filter_prg_to_tlv, &f);
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
    uint16_t len = 0;
    const void *v = nullptr;
    // The value of record 4 is itself a record array with its own count in front, so it can be
    // handed to the array functions as it is.
    tlv_array_find_tlv((const tlv_array_t *)a.data(), 4, &len, &v, 1);
    // One record for the length word and one for each of the 512 bytes. They are sent although the
    // structure is all zero.
    EXPECT_EQ(tlv_array_get_num_tlvs((const tlv_array_t *)v, 1), 513u);
}

TEST_F(AgentMsgs, CountsOfTheirOwnKind)
{
    // The interface answer of a mirroring session carries no count.
    auto a = tlv16({{3, {0, 0, 0, 1}}, {5, tlv16({{1, {0, 0, 0, 9}}})}, {5, tlv16({{2, {0, 0, 0, 8}}})}});
    hsw_agents_span_if_hw_prg_resp_t *r = nullptr;
    ASSERT_EQ(hsw_agents_span_if_hw_prg_resp_to_struct(&r, a.data(), (int)a.size(), 0), 0);
    // The decoder makes room for both items from the records it meets but has nothing to set the
    // count from. A reader has to know the number in another way, and encoding this structure
    // again would send no items.
    EXPECT_EQ(r->num_items, 0u);
    // Each item sets the one member its record names; the decoder places the second item right
    // behind the first.
    EXPECT_EQ(r->items[0].f1, 9u);
    EXPECT_EQ(r->items[1].f2, 8u);
    tlvu_free(r);
    // The items lie behind the structure, so the block is sized for it and two items; the vector
    // also zeroes it.
    std::vector<uint8_t> rm(sizeof(hsw_agents_span_if_hw_prg_resp_t) + 2 * sizeof(hsw_agents_span_if_hw_prg_resp_item_t));
    auto *rp = reinterpret_cast<hsw_agents_span_if_hw_prg_resp_t *>(rm.data());
    rp->num_items = 2;
    // The count steers the encoder, which sends two items, but no record tells the receiver how
    // many.
    EXPECT_EQ(types16(encode_msg(hsw_agents_span_if_hw_prg_resp_to_tlv, rp)), (std::vector<uint16_t>{3, 5, 5}));

    // A pinning-group record counts its interfaces by two members added.
    hsw_agents_vtracker_fabv_sgidinfo_t sg{};
    EXPECT_EQ(types16(encode_msg(hsw_agents_vtracker_fabv_sgidinfo_to_tlv, &sg)), (std::vector<uint16_t>{8, 9, 10}));
    // Room for three interfaces, the sum of the two counts set below; sizing by the larger count
    // alone would be one short.
    std::vector<uint8_t> mem(sizeof sg + 3 * sizeof(hsw_agents_vtracker_fabv_intf_info_t));
    auto *sp = reinterpret_cast<hsw_agents_vtracker_fabv_sgidinfo_t *>(mem.data());
    sp->cnt9 = 1;
    sp->cnt10 = 2;
    // 1 + 2 = 3 interface records, while the zeroed structure above sends none.
    EXPECT_EQ(values16(encode_msg(hsw_agents_vtracker_fabv_sgidinfo_to_tlv, sp), 11).size(), 3u);
}

TEST_F(AgentMsgs, SwitchInfoTextsAtTheirLongest)
{
    // Identifier up to 80 characters, name and alias up to 127, each sent with its NUL.
    hsw_agents_switch_info_update_t si{};
    // The structure was zeroed, so the byte after each filled stretch is the NUL; the texts are
    // one byte shorter than what is sent.
    memset(si.guid, 'g', 80);
    memset(si.name, 'n', 127);
    memset(si.alias, 'a', 127);
    auto a = encode_msg(hsw_agents_switch_info_update_to_tlv, &si);
    // 81 bytes print as 242 characters and 128 bytes as 383; a converter that cut the text at its
    // last character would give three fewer.
    EXPECT_EQ(values16(a, 319)[0].size(), 81u * 3 - 1);
    EXPECT_EQ(values16(a, 320)[0].size(), 128u * 3 - 1);
    EXPECT_EQ(values16(a, 321)[0].size(), 128u * 3 - 1);
    hsw_agents_switch_info_update_t *d = nullptr;
    ASSERT_EQ(hsw_agents_switch_info_update_to_struct(&d, a.data(), (int)a.size(), 0), 0);
    // Reading the members as C strings also shows that the NUL arrived, since a missing one would
    // let the text run on.
    EXPECT_EQ(std::string(d->guid), std::string(80, 'g'));
    EXPECT_EQ(std::string(d->name), std::string(127, 'n'));
    EXPECT_EQ(std::string(d->alias), std::string(127, 'a'));
    tlvu_free(d);
}

TEST_F(AgentMsgs, DefaultsThatRefuseASize)
{
    std::vector<uint8_t> s(16384, 0xAA);
    // A refused size must leave the memory alone, so the 0xAA pattern is still there afterwards;
    // with the accepted size the same byte turns to 0.
    EXPECT_EQ(hsw_agents_msp_od_update_req_init(s.data(), 100), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(s[0], 0xAA);
    EXPECT_EQ(hsw_agents_msp_od_update_req_init(s.data(), 16384), 0);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(hsw_agents_msp_od_update_rsp_init(s.data(), 2), TLVU_ERR_BAD_ARG);

    // The backup pinning text defaults to spaces: a short record keeps them.
    auto pin = tlv16({{146, {'u', 'p'}}});
    hsw_agents_bkup_pin_cfg_t *bp = nullptr;
    ASSERT_EQ(hsw_agents_bkup_pin_cfg_to_struct(&bp, pin.data(), (int)pin.size(), 0), 0);
    // The length is given explicitly, so the comparison covers 2 + 29 = 31 characters and does not
    // depend on a NUL.
    EXPECT_EQ(std::string((const char *)bp->text, 31), "up" + std::string(29, ' '));
    tlvu_free(bp);
    // The decoder sizes the structure by its records and ignores the step.
    auto a = tlv16({{232, {7}}});
    hsw_agents_msp_od_update_rsp_t *r = nullptr;
    // One record with a single byte is enough for a decode to succeed, although the defaults
    // function refuses a size of 2.
    ASSERT_EQ(hsw_agents_msp_od_update_rsp_to_struct(&r, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(r->f232, 7);
    tlvu_free(r);
}

}  // namespace
