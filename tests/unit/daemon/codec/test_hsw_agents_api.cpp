// The agent message API over received HZQ messages: opcode checks, empty and
// missing payloads, build ownership and the frees; the composite payloads:
// wire forms, memory layout, set-CBL item order, encode failures, and
// payloads whose counts or buffers do not match what arrived.
#include <gtest/gtest.h>

#include "agents_fixture.h"
#include "hsw_agents_msg_api.h"

namespace {

// Wraps encoded payloads in received messages made by hand, runs them through the parse calls and
// checks result codes, sizes and ownership; composites also go straight through their codecs. A
// parse call may check the opcode, then decodes the payload and reports the size of the structure
// it hands over, which the test frees. Composite structures keep variable-length entries back to
// back in one block, so the tests work out offsets by hand and compare whole blocks. Later tests
// feed counts, lengths and buffers that do not agree and expect refusal.
class AgentApi : public CodecTest {};

// A received message: a packet holding 8 bytes before the 44-byte header
// (opcode in word 5), then the payload.
struct hzq_msg {
    // The packet points into buf and the request points to the packet, so a copy of a message
    // would still refer to the original. Build messages in place and pass them by reference.
    std::vector<uint8_t> buf;
    qk_upacket_t pak{};
    qk_hzq_req_t req{};
    hzq_msg(uint32_t opcode, const std::vector<uint8_t> &payload, bool with_packet = true)
    {
        buf.assign(8 + QK_HZQ_HDR_SIZE, 0);
        // Word 5 starts 20 bytes into the header and is big-endian: opcode 148515 is 0x24423 and
        // is stored as 00 02 44 23.
        for (int i = 0; i < 4; i++)
            buf[8 + 20 + i] = (uint8_t)(opcode >> (24 - 8 * i));
        buf.insert(buf.end(), payload.begin(), payload.end());
        // Must come after the payload is appended, since growing the vector can move its storage.
        pak.start = buf.data();
        pak.cur = buf.data() + 8;
        // The length covers the whole buffer, the 8 leading bytes included, although cur already
        // points past them.
        pak.length = (int32_t)buf.size();
        req.marker = QK_HZQ_REQ_MARK;
        req.pak = with_packet ? &pak : nullptr;
    }
};

TEST_F(AgentApi, OpcodeAcceptAndReject)
{
    hsw_agents_flush_mac_req_msg_t f{};
    f.token = 77;
    auto a = encode_msg(hsw_agents_flush_mac_req_msg_to_tlv, &f);

    hzq_msg wrong(148515, a);
    // size starts at an odd value and s points at size itself, so any write to either output on
    // refusal would show.
    int32_t size = -5;
    hsw_agents_flush_mac_req_msg_t *s = reinterpret_cast<hsw_agents_flush_mac_req_msg_t *>(&size);
    // The cast matches the unsigned error constant; the parse calls return int.
    EXPECT_EQ((uint32_t)hsw_agents_parse_flush_mac_req_msg_payld(&wrong.req, &size, &s), HSW_AGENTS_ERR_WRONG_MSG);
    EXPECT_EQ(size, -5);   // outputs untouched
    EXPECT_EQ((void *)s, (void *)&size);

    hzq_msg right(HZQ_OPC_L2FMC_FLUSH_BD_MULTI_PORT, a);
    s = nullptr;
    ASSERT_EQ(hsw_agents_parse_flush_mac_req_msg_payld(&right.req, &size, &s), 0);
    // The size handed back is that of the structure in memory, not the length of the payload.
    EXPECT_EQ(size, (int32_t)sizeof(hsw_agents_flush_mac_req_msg_t));
    EXPECT_EQ(s->token, 77u);
    hsw_agents_free_msg_data(s, 0);

    // Opcode sets, accepted and refused.
    struct {
        int (*parse)(const qk_hzq_req_t *, int32_t *, hsw_agents_mac_update_t **);
        uint32_t opcode;
        bool ok;
    } mac[] = {{hsw_agents_parse_mac_update, 148557, true},
               {hsw_agents_parse_mac_update, 148558, true},
               {hsw_agents_parse_mac_update, 148560, true},
               {hsw_agents_parse_mac_update, HZQ_OPC_HSW_MGR_SWBD_VERSION_PUBLISH_PLD, false}};
    hsw_agents_mac_update_t mu{};
    auto ma = encode_msg(hsw_agents_mac_update_to_tlv, &mu);
    for (auto &c : mac) {
        hzq_msg m(c.opcode, ma);
        hsw_agents_mac_update_t *d = nullptr;
        int rc = c.parse(&m.req, &size, &d);
        // Checks only whether the opcode was refused. Another result code on an accepted row would
        // not fail the test.
        EXPECT_EQ(rc == (int)HSW_AGENTS_ERR_WRONG_MSG, !c.ok) << c.opcode;
        // On the refused row d is still null, which the free accepts.
        hsw_agents_free_mac_update(d);
    }
    hsw_agents_swbd_vtep_update_req_t vq{};
    auto va = encode_msg(hsw_agents_swbd_vtep_update_req_to_tlv, &vq);
    // The same message is accepted by the request parser and refused by the response parser, so
    // the two keep separate opcode sets.
    hzq_msg v(200713, va);
    hsw_agents_swbd_vtep_update_req_t *vd = nullptr;
    EXPECT_EQ(hsw_agents_parse_swbd_vtep_update_req_payld(&v.req, &size, &vd), 0);
    hsw_agents_free_swbd_vtep_update_req_payld(vd);
    hsw_agents_swbd_vtep_update_rsp_t *rd = nullptr;
    EXPECT_EQ((uint32_t)hsw_agents_parse_swbd_vtep_update_rsp_payld(&v.req, &size, &rd), HSW_AGENTS_ERR_WRONG_MSG);
    // No opcode check: any opcode decodes.
    hsw_agents_vff_config_data_t vff{};
    vff.flags = 1;
    hzq_msg any(12345, encode_msg(hsw_agents_vff_config_data_to_tlv, &vff));
    hsw_agents_vff_config_data_t *vf = nullptr;
    ASSERT_EQ(hsw_agents_parse_vff_config_data(&any.req, &size, &vf), 0);
    EXPECT_EQ(vf->flags, 1u);
    hsw_agents_free_msg_data(vf, 0);
}

TEST_F(AgentApi, EmptyAndMissingPayloads)
{
    int32_t size = 0;
    // Count 0: a table-driven message is refused by its decoder (73, nothing
    // allocated); a composite decodes to its header.
    hzq_msg empty(HZQ_OPC_L2FMC_FLUSH_BD_MULTI_PORT, {0, 0, 0, 0});
    hsw_agents_flush_mac_req_msg_t *s = nullptr;
    EXPECT_EQ(hsw_agents_parse_flush_mac_req_msg_payld(&empty.req, &size, &s), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(s, nullptr);
    hzq_msg grp(38919, {0, 0, 0, 0});
    hsw_agents_snoop_offload_group_payld_t *g = nullptr;
    ASSERT_EQ(hsw_agents_parse_snoop_offload_grp_payld(&grp.req, &size, &g), 0);
    // Just the fixed header of 8 bytes, with no groups behind it.
    EXPECT_EQ(size, 8);
    hsw_agents_free_msg_data(g, 0);

    // No payload (header only) and no packet.
    hzq_msg none(38919, {});
    g = nullptr;
    // The opcode is the accepted one, yet a message that ends with its header gives the same code
    // as a wrong opcode.
    EXPECT_EQ((uint32_t)hsw_agents_parse_snoop_offload_grp_payld(&none.req, &size, &g), HSW_AGENTS_ERR_WRONG_MSG);
    hzq_msg nopak(HZQ_OPC_L2FMC_FLUSH_BD_MULTI_PORT, {}, false);
    hsw_agents_vff_config_data_t *v = nullptr;
    // This parser has no opcode check, so the missing packet is met as a bad argument instead. The
    // opcode getter answers -1 for it and for a null request.
    EXPECT_EQ(hsw_agents_parse_vff_config_data(&nopak.req, &size, &v), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(qk_dpa_hzq_opc_get(&nopak.req), -1);
    EXPECT_EQ(qk_dpa_hzq_opc_get(nullptr), -1);

    // A table-driven decode that fails after allocating (a swbd count of 2
    // and no versions) hands the partly decoded structure over.
    hzq_msg partial(HZQ_OPC_HSW_MGR_SWBD_VERSION_PUBLISH_PLD,
                    {0, 0, 0, 1, 0, 0, 0, 182, 0, 0, 0, 4, 0, 0, 0, 2});
    hsw_agents_swbd_version_publish_pld_t *vp = nullptr;
    EXPECT_EQ(hsw_agents_parse_swbd_version_publish_pld(&partial.req, &size, &vp), TLVU_ERR_TOO_MANY);
    ASSERT_NE(vp, nullptr);
    // The count was lowered from 2 to the number of versions that arrived. The caller owns the
    // structure despite the error and has to free it.
    EXPECT_EQ(vp->swbd_count, 0u);
    hsw_agents_free_swbd_version_plublish_pld(vp);
}

TEST_F(AgentApi, CallsThatAnnounceThemselves)
{
    const std::vector<uint8_t> empty = {0, 0, 0, 0};
    // Only the first row reads this message; the others ignore the parameter and build or size a
    // zeroed structure.
    hzq_msg storm(148578, empty);
    void *p = nullptr;
    int32_t len = 0, size = 0;
    // The lambdas capture nothing, so they convert to this plain function pointer, and calls with
    // different signatures fit one table.
    struct row {
        const char *text;
        void (*call)(const hzq_msg &, void **, int32_t *, int32_t *);
    } rows[] = {
        {"Inside hsw_agents_parse_storm_req_msg_payld\n",
         [](const hzq_msg &m, void **, int32_t *, int32_t *size) {
             // The result is not checked; d stays null if nothing was decoded, and freeing null
             // does nothing.
             hsw_agents_storm_req_msg_t *d = nullptr;
             hsw_agents_parse_storm_req_msg_payld(&m.req, size, &d);
             hsw_agents_free_msg_data(d, 0);
         }},
        {"Inside hsw_agents_build_uufb_req_msg_payld\n",
         [](const hzq_msg &, void **p, int32_t *len, int32_t *) {
             hsw_agents_uufb_req_msg_t r{};
             hsw_agents_build_uufb_req_msg_payld(&r, p, len);
         }},
        {"hsw_agents_build_pvlan_assoc_req_payld()\nhsw_agents_build_pvlan_assoc_req_payld() return 0\n",
         [](const hzq_msg &, void **p, int32_t *len, int32_t *) {
             hsw_agents_pvlan_assoc_req_payld_t r{};
             hsw_agents_build_pvlan_assoc_req_payld(&r, p, len);
         }},
        {"Inside hsw_agents_build_switch_info_update\n",
         [](const hzq_msg &, void **p, int32_t *len, int32_t *) {
             hsw_agents_switch_info_update_t r{};
             hsw_agents_build_switch_info_update(&r, p, len);
         }},
        {"port_sec_global_cfg_req_pld_get_tlv_size: Entering\n",
         [](const hzq_msg &, void **, int32_t *, int32_t *) {
             port_sec_global_cfg_req_pld_t r{};
             port_sec_global_cfg_req_pld_get_tlv_size(&r);
         }},
        {"inside hsw_agents_dyn_sec_mac_aged_notif_get_tlv_size\n",
         [](const hzq_msg &, void **, int32_t *, int32_t *) {
             hsw_agents_dyn_sec_mac_aged_notif_t r{};
             hsw_agents_dyn_sec_mac_aged_notif_get_tlv_size(&r);
         }},
    };
    for (auto &r : rows) {
        // Rows that build nothing leave p alone. Without the reset they would free the previous
        // row's payload a second time.
        p = nullptr;
        // The capture encloses the call alone, and the text is compared in full, so an additional
        // line printed by the codec would fail the row.
        testing::internal::CaptureStdout();
        r.call(storm, &p, &len, &size);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.text);
        hsw_agents_free_msg_data(p, 0);
    }
}

TEST_F(AgentApi, BuildOwnershipAndFrees)
{
    hsw_agents_lacp_state_change_t sc{};
    sc.if_index = 0x01020304;
    void *p = nullptr;
    int32_t len = 0;
    ASSERT_EQ(hsw_agents_build_lacp_state_change(&sc, &p, &len), 0);
    // The count word, then three records of a 4-byte header and a 4-byte value: 28 bytes.
    EXPECT_EQ(len, 4 + 3 * 8);
    // Three records; the first is type 0x5c with length 4, and the interface index goes out
    // big-endian.
    EXPECT_EQ(to_hex(p, 12), "00 00 00 03 00 5c 00 04 01 02 03 04");
    hsw_agents_free_msg_data(p, 0);

    // An encoder failure leaves a null payload of length 0.
    hsw_agents_mac_update_t mu{};
    hsw_agents_hsw_mac_cookie_t c{};
    // No cookie encoding exists for kind 9, so the encoder fails with a bad argument even though a
    // cookie is present.
    mu.cookie_kind = 9;
    mu.cookie = &c;
    // Both outputs start with something other than the expected null and 0, so the checks show
    // that a failed build resets them.
    p = &len;
    len = 5;
    EXPECT_EQ(hsw_agents_build_mac_update(&mu, &p, &len), TLVU_ERR_BAD_ARG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(len, 0);

    // Null frees do nothing; partly null lists free the others.
    hsw_agents_free_mac_update(nullptr);
    hsw_agents_free_mac_update_rsp(nullptr);
    hsw_agents_free_swbd_vtep_update_req_payld(nullptr);
    EXPECT_EQ(hsw_agents_free_msg_data(nullptr, 0), 0);

    // The switch information: three strings, the encoder writing in place.
    hsw_agents_switch_info_update_t si{};
    strcpy(si.name, "dvs-1");
    ASSERT_EQ(hsw_agents_build_switch_info_update(&si, &p, &len), 0);
    std::vector<uint8_t> a((uint8_t *)p, (uint8_t *)p + len);
    hsw_agents_free_msg_data(p, 0);
    // The three strings are sent even though only the name is set; the empty ones are not left
    // out.
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{319, 320, 321}));
    hsw_agents_switch_info_update_t *d = nullptr;
    int32_t size = 0;
    // This parse call takes the payload bytes and their length directly, without a received
    // message around them.
    ASSERT_EQ(hsw_agents_parse_switch_info_update(a.data(), (int)a.size(), &size, &d), 0);
    EXPECT_EQ(size, (int32_t)sizeof *d);
    EXPECT_STREQ(d->name, "dvs-1");
    hsw_agents_free_msg_data(d, 0);
}

// Composites ---------------------------------------------------------------------

TEST_F(AgentApi, SnoopGroupsWireAndMemory)
{
    // With no groups, the encoding is the header item alone, and it decodes to the 8-byte header.
    hsw_agents_snoop_v4_group_payld_t empty{};
    auto a = encode_msg(hsw_agents_snoop_v4_group_payld_to_tlv, &empty);
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{32}));
    hsw_agents_snoop_v4_group_payld_t *d = nullptr;
    ASSERT_EQ(hsw_agents_snoop_v4_group_payld_to_struct(&d, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(hsw_agents_snoop_v4_group_payld_get_struct_sz(a.data(), (int)a.size()), 8);
    tlvu_free(d);

    // Two groups of 2 and 0 members.
    std::vector<uint8_t> mem(8 + (8 + 2 * 16) + 8);
    auto *p = reinterpret_cast<hsw_agents_snoop_offload_group_payld_t *>(mem.data());
    p->hdr.num_groups = 2;
    p->hdr.f9 = 3;
    auto *g1 = reinterpret_cast<hsw_agents_snoop_offload_group_info_t *>(mem.data() + 8);
    g1->group = 0xEF010101;
    g1->memb_cnt = 2;
    g1->members[1].if_index = 44;
    // 8 + 40 = 48, the first byte behind the two members.
    auto *g2 = reinterpret_cast<hsw_agents_snoop_offload_group_info_t *>(mem.data() + 48);
    g2->vlan = 10;
    a = encode_msg(hsw_agents_snoop_offload_group_payld_to_tlv, p);
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{32, 30, 30}));
    // The size call must agree with the encoder to the byte, with nested arrays and their headers
    // counted in.
    EXPECT_EQ((int)a.size(), hsw_agents_snoop_offload_group_payld_get_tlv_sz(p));
    hsw_agents_snoop_offload_group_payld_t *q = nullptr;
    ASSERT_EQ(hsw_agents_snoop_offload_group_payld_to_struct(&q, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(memcmp(q, mem.data(), mem.size()), 0);
    tlvu_free(q);

    // Allocated with headroom, the length given back is the encoded length.
    void *buf = nullptr;
    uint32_t buf_len = 0, n = 0;
    // buf is null, so the encoder allocates. The array starts 4 bytes into the block, and neither
    // length includes those 4 bytes.
    ASSERT_EQ(hsw_agents_snoop_offload_group_payld_to_tlv(p, &buf, &buf_len, 4, &n, 0), 0);
    EXPECT_EQ(n, (uint32_t)a.size());
    EXPECT_EQ(buf_len, n);
    EXPECT_EQ(memcmp((uint8_t *)buf + 4, a.data(), a.size()), 0);
    tlvu_free(buf);
}

TEST_F(AgentApi, FabricViewLayout)
{
    // Two port channels: one sgid record with one interface, then none.
    std::vector<uint8_t> mem(8 + (8 + 8 + 36) + 8);
    auto *pc = reinterpret_cast<hsw_agents_vtracker_fabv_pcinfo_t *>(mem.data());
    pc->hdr.num_pc = 2;
    auto *pin1 = reinterpret_cast<hsw_agents_vtracker_fabv_pc_pinning_info_t *>(mem.data() + 8);
    pin1->hdr.num_sgid = 1;
    auto *sg = reinterpret_cast<hsw_agents_vtracker_fabv_sgidinfo_t *>(mem.data() + 16);
    sg->cnt10 = 1;
    sg->intfs[0].if_index = 21;
    strcpy(sg->intfs[0].name, "vmnic1");
    auto *pin2 = reinterpret_cast<hsw_agents_vtracker_fabv_pc_pinning_info_t *>(mem.data() + 60);
    pin2->hdr.f4 = 99;
    auto a = encode_msg(hsw_agents_vtracker_fabv_pcinfo_to_tlv, pc);
    // One header item, then one type-3 item for each port channel; sgid records and interfaces are
    // nested inside them.
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{13, 3, 3}));
    hsw_agents_vtracker_fabv_pcinfo_t *d = nullptr;
    ASSERT_EQ(hsw_agents_vtracker_fabv_pcinfo_to_struct(&d, a.data(), (int)a.size(), 0), 0);
    // Steps over the first port channel, 8 + 8 + 36 = 52 bytes. If the decoder left a gap between
    // the entries, the marker 99 would not be found here.
    auto *dp2 = reinterpret_cast<hsw_agents_vtracker_fabv_pc_pinning_info_t *>((uint8_t *)d + 8 + (8 + 8 + 36));
    EXPECT_EQ(dp2->hdr.f4, 99u);
    EXPECT_STREQ(reinterpret_cast<hsw_agents_vtracker_fabv_sgidinfo_t *>((uint8_t *)d + 16)->intfs[0].name, "vmnic1");
    tlvu_free(d);

    // Encode failures: the header (3000) or the second sgid (4000), no buffer.
    std::vector<uint8_t> pm(8 + 2 * 8);
    auto *pin = reinterpret_cast<hsw_agents_vtracker_fabv_pc_pinning_info_t *>(pm.data());
    pin->hdr.num_sgid = 2;
    std::vector<uint8_t> out(200);
    auto *sg0 = reinterpret_cast<hsw_agents_vtracker_fabv_sgidinfo_t *>(pm.data() + 8);
    // The count word, the header item and the first sgid item fit, and the 10 bytes left over are
    // too few for the second. The code tells the failing stage: with a room of 10 in total even
    // the header item does not fit.
    uint32_t two = 4 + (4 + hsw_agents_vtracker_fabv_pc_pinning_info_data_get_tlv_sz(&pin->hdr)) +
                   (4 + hsw_agents_vtracker_fabv_sgidinfo_get_tlv_sz(sg0)) + 10;
    for (auto [room, code] : {std::pair<uint32_t, int>{10, 3000}, {two, 4000}}) {
        void *b = out.data();
        // blen states the room the encoder may use, less than the 200 bytes really there.
        uint32_t blen = room, n = 0;
        EXPECT_EQ(hsw_agents_vtracker_fabv_pc_pinning_info_to_tlv(pin, &b, &blen, 0, &n, TLVU_ENCODE_CALLER_BUFFER),
                  code);
    }
}

TEST_F(AgentApi, EntriesTooLargeForTheirItem)
{
    // An sgid record of 2000 interfaces does not fit a 16-bit item: 4000 with
    // the codec's own buffer released; its size wraps as an item's does.
    std::vector<uint8_t> pm(8 + 8 + 36 * 2000);
    auto *pin = reinterpret_cast<hsw_agents_vtracker_fabv_pc_pinning_info_t *>(pm.data());
    pin->hdr.num_sgid = 1;
    auto *sg = reinterpret_cast<hsw_agents_vtracker_fabv_sgidinfo_t *>(pm.data() + 8);
    sg->cnt10 = 2000;
    uint32_t ent = hsw_agents_vtracker_fabv_sgidinfo_get_tlv_sz(sg);
    // An item with its 4-byte header must stay within 65535, so 65531 is the largest entry that
    // fits.
    ASSERT_GT(ent, 65531u);
    // Only the entry item is cut to 16 bits, not the sum. An entry of 70000 bytes would add 70004
    // - 65536 = 4468.
    EXPECT_EQ(hsw_agents_vtracker_fabv_pc_pinning_info_get_tlv_sz(pin),
              (int)(4 + (4 + hsw_agents_vtracker_fabv_pc_pinning_info_data_get_tlv_sz(&pin->hdr)) +
                    ((ent + 4) & 0xFFFF)));
    void *buf = nullptr;
    uint32_t blen = 0, n = 0;
    EXPECT_EQ(hsw_agents_vtracker_fabv_pc_pinning_info_to_tlv(pin, &buf, &blen, 0, &n, 0), 4000);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(blen, 0u);

    // The port-security report answers 1 for an interface that cannot be
    // encoded.
    std::vector<uint8_t> rm(8 + 8 + 11 * 6000);
    // One interface with 6000 addresses of 11 bytes, 66000 bytes of entries before any item header
    // is added.
    auto *r = reinterpret_cast<port_sec_mac_addr_mod_info_t *>(rm.data());
    r->intf_count = 1;
    reinterpret_cast<port_sec_mac_addr_intf_info_t *>(rm.data() + 8)->mac_count = 6000;
    EXPECT_EQ(port_sec_mac_addr_mod_info_to_tlv(r, &buf, &blen, 0, &n, 0), TLVU_ERR_NOMEM);
    EXPECT_EQ(buf, nullptr);

    int32_t size = 5;
    // A null payload gives size 0, and the stale 5 shows that the output is written even then.
    EXPECT_EQ(hsw_agents_cbl_req_payld_get_tlv_sz(nullptr, &size), 0);
    EXPECT_EQ(size, 0);
}

TEST_F(AgentApi, SetCblItemsInAnyOrder)
{
    hsw_agents_cbl_data_t data{};
    data.token = 0x55;
    // A count field of 4 bytes, then two records of 8.
    std::vector<uint8_t> solo_m(4 + 2 * 8);
    auto *solo = reinterpret_cast<hsw_agents_cbl_solo_data_t *>(solo_m.data());
    solo->cnt = 2;
    solo->items[1].vlan = 100;
    solo->items[1].state = 1;
    std::vector<uint8_t> list_m(4 + 1036);
    auto *list = reinterpret_cast<hsw_agents_cbl_list_data_t *>(list_m.data());
    list->cnt = 1;
    // Must run before the fields are set, as it initialises the whole entry and would overwrite
    // them.
    hsw_agents_cbl_list_info_default_init(&list->items[0], sizeof list->items[0]);
    list->items[0].if_index = 9;
    // As in the SPAN filter, the bitmap starts behind a four-byte count, and the highest bit of
    // its first byte is VLAN 0.
    list->items[0].vlans5[4] = 0x80;   // VLAN 0
    auto d144 = encode_msg(hsw_agents_cbl_data_to_tlv, &data);
    auto d55 = encode_msg(hsw_agents_cbl_solo_data_to_tlv, solo);
    auto d56 = encode_msg(hsw_agents_cbl_list_data_to_tlv, list);

    // The request holds the first part by value but only points to the other two, so both vectors
    // must outlive the encode call.
    hsw_agents_set_cbl_req_payld_t req{data, solo, list};
    auto a = encode_msg(hsw_agents_set_cbl_req_payld_to_tlv, &req);
    EXPECT_EQ(a, tlv16({{144, d144}, {55, d55}, {56, d56}}));

    // The reverse of the encoder's order: the list data arrives before the solo data it is placed
    // behind in memory.
    auto w = tlv16({{56, d56}, {55, d55}, {144, d144}});
    hzq_msg m(148510, w);
    int32_t size = 0;
    hsw_agents_set_cbl_req_payld_t *r = nullptr;
    ASSERT_EQ(hsw_agents_parse_set_cbl_req_payld(&m.req, &size, &r), 0);
    EXPECT_EQ(r->data.token, 0x55u);
    ASSERT_EQ(r->solo->cnt, 2);
    EXPECT_EQ(r->solo->items[1].vlan, 100);
    ASSERT_NE(r->list, nullptr);
    // Solo and list data sit in the same block as the request. Two solo records put the list 4 + 8
    // * 2 = 20 bytes after the start of the solo data, whatever the order on the wire.
    EXPECT_EQ((uint8_t *)r->list, (uint8_t *)r->solo + 4 + 8 * 2);
    EXPECT_EQ(r->list->items[0].if_index, 9u);
    EXPECT_EQ(r->list->items[0].vlans5[4], 0x80);
    // The end of the one list entry lies within the size reported. Since the parts share a block,
    // a single free releases them.
    EXPECT_LE((uint8_t *)&r->list->items[1], (uint8_t *)r + size);
    hsw_agents_free_msg_data(r, 0);

    // Solo data of 8 records arriving after the list data decoded behind a
    // smaller one would overwrite it: the list-data pointer is then null.
    std::vector<uint8_t> big_m(4 + 8 * 8);
    reinterpret_cast<hsw_agents_cbl_solo_data_t *>(big_m.data())->cnt = 8;
    auto big = encode_msg(hsw_agents_cbl_solo_data_to_tlv, reinterpret_cast<hsw_agents_cbl_solo_data_t *>(big_m.data()));
    // The list is decoded 20 bytes behind the solo data, but eight records need 4 + 8 * 8 = 68
    // bytes and would reach into it.
    w = tlv16({{55, d55}, {56, d56}, {55, big}});
    r = nullptr;
    ASSERT_EQ(hsw_agents_set_cbl_req_payld_to_struct(&r, w.data(), (int)w.size(), 0), 0);
    EXPECT_EQ(r->solo->cnt, 8);
    EXPECT_EQ(r->list, nullptr);
    tlvu_free(r);
    // Without solo data, or without list data, the list-data pointer is null.
    for (auto items : {tlv16({{144, d144}, {56, d56}}), tlv16({{144, d144}, {55, d55}})}) {
        r = nullptr;
        ASSERT_EQ(hsw_agents_set_cbl_req_payld_to_struct(&r, items.data(), (int)items.size(), 0), 0);
        // The list's place is worked out from the solo data, so a list that arrives alone is not
        // handed over.
        EXPECT_EQ(r->list, nullptr);
        tlvu_free(r);
    }
}

TEST_F(AgentApi, CompositeCountsAndBuffersBounded)
{
    // A group whose member count says 200 while one member arrived, and a
    // header that promises more groups than arrived: refused, nothing kept.
    auto member = encode_msg(hsw_agents_snoop_offload_member_to_tlv, std::vector<hsw_agents_snoop_offload_member_t>(1).data());
    // Type 31 carries the member count as a big-endian 16-bit value, and each type-18 item is one
    // member.
    auto grp = tlv16({{31, {0, 200}}, {18, member}});
    hsw_agents_snoop_offload_data_t h{};
    h.num_groups = 1;
    auto hdr = encode_msg(hsw_agents_snoop_offload_data_to_tlv, &h);
    auto w = tlv16({{32, hdr}, {30, grp}});
    hsw_agents_snoop_offload_group_payld_t *d = nullptr;
    EXPECT_EQ(hsw_agents_snoop_offload_group_payld_to_struct(&d, w.data(), (int)w.size(), 0), TLVU_ERR_TOO_MANY);
    EXPECT_EQ(d, nullptr);
    h.num_groups = 5;
    hdr = encode_msg(hsw_agents_snoop_offload_data_to_tlv, &h);
    grp = tlv16({{31, {0, 1}}, {18, member}});
    // One group arrives where five were promised. The type-99 item adds to the item count of the
    // array, but must not be taken for a group.
    w = tlv16({{32, hdr}, {30, grp}, {99, {1}}});
    EXPECT_EQ(hsw_agents_snoop_offload_group_payld_to_struct(&d, w.data(), (int)w.size(), 0), TLVU_ERR_TOO_MANY);
    EXPECT_EQ(d, nullptr);

    // A set-CBL whose solo data counts far more records than arrived.
    auto solo = tlv16({{10, {0xFF, 0xFF}}, {12, tlv16({{2, {0, 0, 0, 1}}})}});
    w = tlv16({{55, solo}, {56, tlv16({{11, {0, 1}}})}});
    hsw_agents_set_cbl_req_payld_t *r = nullptr;
    // Any non-zero code will do here; what matters is the refusal and the null pointer.
    EXPECT_NE(hsw_agents_set_cbl_req_payld_to_struct(&r, w.data(), (int)w.size(), 0), 0);
    EXPECT_EQ(r, nullptr);

    // A caller's memory (of the length given) shorter than the structure:
    // refused, not overrun.
    grp = tlv16({{31, {0, 1}}, {18, member}});
    h.num_groups = 1;
    w = tlv16({{32, encode_msg(hsw_agents_snoop_offload_data_to_tlv, &h)}, {30, grp}});
    // Header 8, group 8 and one member of 16: 32 bytes.
    EXPECT_EQ(hsw_agents_snoop_offload_group_payld_get_struct_sz(w.data(), (int)w.size()), 8 + 8 + 16);
    std::vector<uint8_t> small = {0, 0, 0, 0};
    auto *sp = reinterpret_cast<hsw_agents_snoop_offload_group_payld_t *>(small.data());
    // The four bytes serve as both the array, holding a count of 0, and the memory to decode into.
    // The header alone needs 8 bytes, so the call must fail before writing, as the next check
    // confirms.
    EXPECT_EQ(hsw_agents_snoop_offload_group_payld_to_struct(&sp, small.data(), 4, TLVU_DECODE_IN_PLACE),
              TLVU_ERR_BAD_ARG);
    EXPECT_EQ(small, (std::vector<uint8_t>{0, 0, 0, 0}));
    // An empty entry item holds no array: refused, and read within the item.
    w = tlv16({{32, encode_msg(hsw_agents_snoop_offload_data_to_tlv, &h)}, {30, {}}});
    EXPECT_EQ(hsw_agents_snoop_offload_group_payld_to_struct(&d, w.data(), (int)w.size(), 0), TLVU_ERR_BAD_ARG);
    // The size call passes over the empty entry and reports the header alone, so only the decoder
    // gives the error.
    EXPECT_EQ(hsw_agents_snoop_offload_group_payld_get_struct_sz(w.data(), (int)w.size()), 8);
    // A truncated payload: 72.
    EXPECT_EQ(hsw_agents_snoop_offload_group_payld_to_struct(&d, w.data(), (int)w.size() - 1, 0), TLVU_ERR_TRUNCATED);
}

TEST_F(AgentApi, LacpChannelsAndPortCommands)
{
    // The channel records start 8-aligned after the 12-byte header.
    std::vector<uint8_t> mem(16 + 8 + 280);
    auto *p = reinterpret_cast<hsw_agents_get_lacp_channel_info_rsp_t *>(mem.data());
    p->hdr.num_entries = 1;
    auto *ch = reinterpret_cast<hsw_agents_chann_lacp_info_t *>(mem.data() + 16);
    ch->num_mbrs = 1;
    // Eight different bytes, so a swapped half or a reversed order would not compare equal.
    ch->mbrs[0].since_change = 0x0102030405060708ull;
    strcpy(ch->mbrs[0].lag_id, "[(8000, 1, 1), (8000, 2, 2)]");
    auto a = encode_msg(hsw_agents_get_lacp_channel_info_rsp_to_tlv, p);
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{138, 139}));
    hsw_agents_get_lacp_channel_info_rsp_t *d = nullptr;
    ASSERT_EQ(hsw_agents_get_lacp_channel_info_rsp_to_struct(&d, a.data(), (int)a.size(), 0), 0);
    EXPECT_EQ(memcmp(d, mem.data(), mem.size()), 0);
    tlvu_free(d);

    // Port commands: sizes for n entries as large as the first.
    std::vector<uint8_t> pm(8 + 12 + 528 + 12);
    auto *pc = reinterpret_cast<hsw_agents_port_cmd_payld_t *>(pm.data());
    pc->hdr.num_entries = 2;
    auto *e1 = reinterpret_cast<hsw_agents_port_cmd_intf_entry_t *>(pm.data() + 8);
    e1->num_cmds = 1;
    e1->cmds[0].cmd = 7;
    // In little-endian memory the parameter bytes become 12 34 56 78.
    uint32_t v = 0x78563412;
    memcpy(e1->cmds[0].param, &v, 4);
    int32_t size = 0;
    // The number of entries comes from the last argument, 3, and not from the 2 in the header.
    // Only the first entry is measured.
    hsw_agents_port_cmd_payload_get_tlv_size(pc, &size, 3);
    int hdr_item = 4 + (int)hsw_agents_port_cmd_data_get_tlv_sz(&pc->hdr);
    int ent_item = 4 + (int)hsw_agents_port_cmd_intf_entry_get_tlv_sz(e1);
    // The count word, the header item and three times the first entry's item, with 4 bytes of item
    // header in each.
    EXPECT_EQ(size, 4 + hdr_item + 3 * ent_item);
    a = encode_msg(hsw_agents_port_cmd_payld_to_tlv, pc);
    hzq_msg m(HZQ_OPC_HSW_MGR_PSEC_CONFIG, a);
    hsw_agents_port_cmd_payld_t *q = nullptr;
    ASSERT_EQ(hsw_agents_parse_port_cmd_payld(&m.req, &size, &q), 0);
    // Covers both entries, so the second one has to follow the first's command directly, 548 bytes
    // into the block.
    EXPECT_EQ(memcmp(q, pm.data(), pm.size()), 0);
    hsw_agents_free_msg_data(q, 0);
}

TEST_F(AgentApi, PortSecurityReport)
{
    // Header 8, first interface 8 + 2 * 11 = 30, second interface 8: 46 bytes.
    std::vector<uint8_t> mem(8 + (8 + 2 * 11) + 8);
    auto *r = reinterpret_cast<port_sec_mac_addr_mod_info_t *>(mem.data());
    r->intf_count = 2;
    r->word2 = 0xA5;
    auto *i1 = reinterpret_cast<port_sec_mac_addr_intf_info_t *>(mem.data() + 8);
    i1->mac_count = 2;
    i1->if_index = 3;
    i1->macs[1].mac[5] = 0x66;
    // The macro steps by the address count, so mac_count must be set before it is used. With no
    // addresses it moves on by the 8 fixed bytes alone.
    auto *i2 = GET_NEXT_INTF_INFO2(i1);
    EXPECT_EQ((uint8_t *)i2, mem.data() + 8 + 30);
    i2->if_index = 4;
    EXPECT_EQ((uint8_t *)GET_NEXT_INTF_INFO2(i2), (uint8_t *)i2 + 8);
    auto a = encode_msg(port_sec_mac_addr_mod_info_to_tlv, r);
    EXPECT_EQ(types16(a), (std::vector<uint16_t>{11, 12, 13, 13}));
    // Four items; the first has type 11 and length 4 and carries the interface count of 2 in
    // big-endian.
    EXPECT_EQ(to_hex(a.data(), 12), "00 00 00 04 00 0b 00 04 00 00 00 02");
    EXPECT_EQ((int)a.size(), port_sec_mac_addr_mod_info_get_tlv_size(r));
    // The call that fills out is given no size for it, so the memory has to be measured first from
    // the same array.
    std::vector<uint8_t> out(port_sec_mac_addr_mod_info_get_struct_size(a.data(), (int)a.size()));
    ASSERT_EQ(out.size(), mem.size());
    ASSERT_LE(out.size(), a.size());
    ASSERT_EQ(port_sec_mac_addr_mod_info_to_struct_w(out.data(), a.data(), (int)a.size()), 0);
    EXPECT_EQ(out, mem);

    // A report cut short: the walker's failure is printed by both calls.
    a.resize(a.size() - 1);
    port_sec_mac_addr_mod_info_t *d = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(port_sec_mac_addr_mod_info_to_struct(&d, a.data(), (int)a.size(), 0), TLVU_ERR_TRUNCATED);
    // Items are counted from 0, so iteration 3 is the second interface, the item that lost its
    // last byte.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error for iteration 3\nport_sec_mac_addr_mod_info_to_struct: To tlv has failed err = 72\n");
    EXPECT_EQ(d, nullptr);
}

}  // namespace
