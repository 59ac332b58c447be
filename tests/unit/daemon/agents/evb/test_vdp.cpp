// The VDP station: the associate it sends for a vEth, the bridge's answers
// through the station machine, keep-alives, restarts, de-associates, the
// segment VLAN's provisioning and bad payloads.
#include "evb_env.h"

#include <cstring>

#include "codec/hsw_agents_switch_msgs.h"
#include "qk_byteorder.h"

using namespace evbt;

namespace {

constexpr uint32_t UPLINK = 18, VETH = 60, VETH2 = 61, SEG = 5000;
const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};

class Vdp : public EvbTest {
protected:
    void SetUp() override
    {
        EvbTest::SetUp();
        port up;
        up.mac[5] = 0x18;
        add_port(UPLINK, up);
        add_port(20, up);
        port vm;
        vm.vlan = 100;
        vm.mode = 2;
        memcpy(vm.mac, VM_MAC, 6);
        add_port(VETH, vm);
        w().vlan_bd[100] = 5;
        w().bd_dr[5] = UPLINK;
        enable();
    }
    vdp_vsi_t *vsi(uint32_t ltl = VETH) { return vdp_get_vsi_from_veth_ltl(store(), ltl); }
    // The association TLV of the last request: the payload after the manager ID.
    bytes last_tlv()
    {
        auto r = requests();
        if (r.empty())
            return {};
        const bytes &p = r.back().payload;
        return bytes(p.begin() + 18, p.begin() + 18 + ((p[18] & 1) << 8 | p[19]) + 2);
    }
    // The bridge acks the last request and answers the TLV with a status.
    void answer(uint8_t status, int vid = -1, uint8_t type = 0)
    {
        auto r = requests();
        ASSERT_FALSE(r.empty());
        ack(r.back().ltl, r.back().seq);
        bytes p = mgr_id(), t = response_to(last_tlv(), status, vid, type);
        p.insert(p.end(), t.begin(), t.end());
        request(r.back().ltl, (uint16_t)(100 + requests().size()), p);
    }
};

}  // namespace

TEST_F(Vdp, a_vlan_vm_coming_up_sends_a_35_byte_macvid_associate_to_the_vlans_dr_port)
{
    ASSERT_EQ(qk_vdp_veth_comingup(VETH, nullptr, nullptr), 0);
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ltl, UPLINK);
    EXPECT_EQ(r[0].seq, 1);
    EXPECT_EQ(r[0].dst, (bytes{0x01, 0x80, 0xC2, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes(r[0].payload.begin(), r[0].payload.begin() + 18), mgr_id());
    const bytes expect = {0x06, 0x21, 0x00, 0, 0, 0, 0, 0x04,                   // header, status, type, version, format
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0x00, 0x50, 0x56, 0, 0, 1,  // VSI ID
                          0x02, 0x00, 0x01, 0x00, 0x50, 0x56, 0, 0, 1, 0x00, 0x64};  // MACVID, 1 entry
    EXPECT_EQ(last_tlv(), expect);
    EXPECT_EQ(r[0].payload.size(), 18u + 35u);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_PROCESSING);
}

TEST_F(Vdp, the_bridges_ack_and_response_associate_and_keep_alives_follow_every_period)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_WAIT_SYS_CMD);
    EXPECT_EQ(vsi()->vsi_state, VDP_TLV_ASSOC);
    hsw_agents_evb_stn_vsi_info_data_t info{};
    EXPECT_EQ(qk_vdp_prepare_vsi_info(VETH, &info), 0);
    EXPECT_EQ(info.f291, 7);
    EXPECT_EQ(info.f292, 3);
    EXPECT_EQ(info.f296, 3u);
    EXPECT_EQ(info.f298, 3u);
    // One keep-alive per period, the operational associate again.
    size_t n = requests().size();
    advance_us(10485760 - 5000);
    EXPECT_EQ(requests().size(), n);
    advance_us(5000);
    ASSERT_EQ(requests().size(), n + 1);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_XMIT_KEEPALIVE);
    answer(0);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_WAIT_SYS_CMD);
    advance_us(10485760);
    EXPECT_EQ(requests().size(), n + 2);
}

TEST_F(Vdp, no_response_restarts_the_associate_after_the_response_wait_delay)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    EXPECT_EQ(vdp_get_rwd_timer_val(vsi()), 17448960u);
    ack(UPLINK, 1);
    advance_us(17448960 - 5000);
    EXPECT_EQ(requests().size(), 1u);
    advance_us(5000);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].seq, 2);
    EXPECT_EQ(vsi()->rwd_expiry_count, 1u);
}

TEST_F(Vdp, an_unanswered_keep_alive_times_out_with_the_syslog_and_restarts)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    advance_us(10485760);
    ASSERT_EQ(vsi()->machine_state, VDP_STATION_XMIT_KEEPALIVE);
    testing::internal::CaptureStderr();
    advance_us(17448960);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VDP_STATION: VSI with LTL 60 Segment 100 has timed out: No Valid Response from Leaf on URP 18"),
              std::string::npos)
        << err;
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_PROCESSING);  // the associate again
}

TEST(VdpRwd, the_response_wait_delay_is_computed_in_64_bits_and_capped)
{
    ecp_set_oper_max_retries(3);
    struct {
        uint32_t rwd;
        uint8_t ack_exp;
        uint32_t us;
    } rows[] = {{20, 14, 17448960}, {31, 14, 0x7FFFFFFF}, {20, 26, 0x7FFFFFFF}, {40, 14, 0x7FFFFFFF},
                {0, 0, 120}};
    for (auto &r : rows) {
        vdp_store_t s{};
        s.rwd_exp = r.rwd;
        vdp_vsi_t v{};
        v.store = &s;
        ecp_set_oper_ack_timeout_val(r.ack_exp);
        EXPECT_EQ(vdp_get_rwd_timer_val(&v), r.us) << r.rwd << " " << (int)r.ack_exp;
    }
    ecp_set_oper_ack_timeout_val(0);
    ecp_set_oper_max_retries(0);
}

TEST_F(Vdp, a_detach_deassociates_after_five_seconds_and_a_return_within_them_keeps_the_vsi)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    size_t n = requests().size();
    EXPECT_EQ(qk_vdp_veth_detaching(VETH, 0, nullptr), 0);
    EXPECT_EQ(qk_vdp_veth_detaching(VETH, 0, nullptr), 0);  // already invalid: nothing more
    advance_us(4000000);
    EXPECT_EQ(requests().size(), n);
    ASSERT_EQ(qk_vdp_veth_comingup(VETH, nullptr, nullptr), 0);
    advance_us(2000000);
    ASSERT_NE(vsi(), nullptr);
    EXPECT_EQ(vsi()->invalid, 0);
    EXPECT_EQ(vdp_tlv_type(last_tlv().data()), VDP_TLV_ASSOC);
    answer(0);
    // Gone for good: the de-associate after 5 s, then the VSI is deleted.
    n = requests().size();
    qk_vdp_veth_detaching(VETH, 0, nullptr);
    advance_us(5000000);
    ASSERT_EQ(requests().size(), n + 1);
    EXPECT_EQ(vdp_tlv_type(last_tlv().data()), VDP_TLV_DEASSOC);
    answer(0, -1, VDP_TLV_DEASSOC);
    EXPECT_EQ(vsi(), nullptr);
    EXPECT_EQ(qk_vdp_veth_detaching(VETH, 0, nullptr), 4);
}

TEST_F(Vdp, a_segment_vsi_takes_the_bridges_vlan_through_op_981_and_gives_it_back_at_deassociate)
{
    port seg;
    seg.seg = SEG;
    seg.mode = 2;
    memcpy(seg.mac, VM_MAC, 6);
    seg.mac[5] = 2;
    add_port(VETH2, seg);
    ASSERT_EQ(qk_vdp_URP_enabled(UPLINK), 0);
    EXPECT_EQ(store()->urp_ltl, UPLINK);
    qk_vdp_veth_comingup(VETH2, nullptr, nullptr);
    bytes t = last_tlv();
    ASSERT_EQ(t.size(), 39u);
    EXPECT_EQ(t[24], VDP_FIF_GRPMACVID);
    EXPECT_EQ(qk_get_be32(t.data() + 27), SEG);
    EXPECT_EQ(qk_get_be16(t.data() + 37), 0);
    answer(0, 300);
    EXPECT_EQ(vsi(VETH2)->vsi_xport_vlan, 300);
    ASSERT_EQ(w().provision.size(), 1u);
    uint32_t rec[4];
    memcpy(rec, w().provision[0].data(), 16);
    EXPECT_EQ(rec[0], VETH2);
    EXPECT_EQ(rec[1], UPLINK);
    EXPECT_EQ(rec[2], SEG);
    EXPECT_EQ(rec[3], 300u);
    qk_vdp_veth_terminate(VETH2, 0, nullptr);
    ASSERT_EQ(w().provision.size(), 2u);
    memcpy(rec, w().provision[1].data(), 16);
    EXPECT_EQ(rec[3], 0u);
    EXPECT_EQ(vsi(VETH2), nullptr);
}

TEST_F(Vdp, bad_payloads_from_the_bridge_are_refused_or_skipped)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    ack(UPLINK, 1);
    bytes bad_mgr = mgr_id();
    bad_mgr[1] = 15;
    EXPECT_EQ(vdp_store_demux_vdpdu(store(), (uint32_t)bad_mgr.size(), bad_mgr.data()), -2);
    bytes only = mgr_id();
    EXPECT_EQ(vdp_store_demux_vdpdu(store(), 18, only.data()), 0);
    EXPECT_EQ(vdp_store_demux_vdpdu(store(), 17, only.data()), -2);
    // A response cut to its fixed part: its format needs 8 more bytes.
    bytes t = response_to(last_tlv(), 0);
    bytes cut(t.begin(), t.begin() + 27);
    cut[1] = 25;
    bytes p = mgr_id();
    p.insert(p.end(), cut.begin(), cut.end());
    EXPECT_EQ(vdp_store_demux_vdpdu(store(), (uint32_t)p.size(), p.data()), 0);
    EXPECT_EQ(vsi()->rxResp, nullptr);
    // Without the response bit: ignored. Unknown and longer-than-payload TLVs.
    bytes req = last_tlv();
    p = mgr_id();
    p.insert(p.end(), req.begin(), req.end());
    p.insert(p.end(), {0x14, 0x02, 0xAA, 0xBB});          // type 10, length 2
    p.insert(p.end(), {0x06, 0xFF, 0x40});                 // runs past the end
    EXPECT_EQ(vdp_store_demux_vdpdu(store(), (uint32_t)p.size(), p.data()), 0);
    EXPECT_EQ(vsi()->rxResp, nullptr);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_PROCESSING);
    // A whole response still associates.
    p = mgr_id();
    p.insert(p.end(), t.begin(), t.end());
    EXPECT_EQ(vdp_store_demux_vdpdu(store(), (uint32_t)p.size(), p.data()), 0);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_WAIT_SYS_CMD);
}

TEST_F(Vdp, the_response_match_follows_the_formats_fields)
{
    auto tlv = [](uint8_t fif, uint16_t vid, uint32_t ip, uint8_t mac5) {
        uint32_t entry = vdp_fif_entry_size(fif);
        bytes t(27 + (entry ? entry : 2), 0);  // an unknown format: a bare VID word
        vdp_tlv_set_hdr(t.data(), 3, (uint16_t)(t.size() - 2));
        t[24] = fif;
        uint8_t *e = t.data() + 27;
        if (fif == VDP_FIF_GRPVID || fif == VDP_FIF_GRPMACVID || fif == VDP_FIF_GRPVIDIP || fif == VDP_FIF_GRPMACVIDIP)
            qk_put_be32(e, 5000), e += 4;
        if (fif == VDP_FIF_MACVID || fif == VDP_FIF_GRPMACVID || fif == VDP_FIF_MACVIDIP || fif == VDP_FIF_GRPMACVIDIP)
            e[5] = mac5, e += 6;
        qk_put_be16(e, vid);
        e += 2;
        if (fif >= VDP_FIF_VIDIP)
            e[1] = 1, e[2] = 4, qk_put_be32(e + 3, ip);
        return t;
    };
    struct {
        bytes l, r;
        int m0, m1;
    } rows[] = {
        {tlv(4, 100, 0, 1), tlv(4, 0, 0, 1), 1, 0},        // VID 0 on one side matches in mode 0 only
        {tlv(2, 100, 0, 1), tlv(2, 100, 0, 2), 0, 0},      // MAC differs
        {tlv(0xF1, 7, 1, 0), tlv(0xF1, 7, 2, 0), 0, 0},    // IP differs
        {tlv(1, 7, 0, 0), tlv(1, 7, 0, 0), 1, 1},
        {tlv(3, 7, 0, 0), tlv(3, 8, 0, 0), 0, 0},
        {tlv(9, 7, 0, 0), tlv(9, 8, 0, 0), 1, 1},          // unknown format
    };
    for (auto &r : rows) {
        EXPECT_EQ(vdp_tlv_match_fields(r.l.data(), r.r.data(), 0), r.m0) << (int)r.l[24];
        EXPECT_EQ(vdp_tlv_match_fields(r.l.data(), r.r.data(), 1), r.m1) << (int)r.l[24];
    }
}

TEST_F(Vdp, a_vm_name_tlv_follows_the_associate_and_the_keep_bit_reassociates)
{
    std::string name(63, 'n');
    uint8_t uuid[16];
    memset(uuid, 0xEE, 16);
    qk_vdp_veth_comingup(VETH, uuid, name.c_str());
    bytes p = requests().back().payload;
    ASSERT_EQ(p.size(), 18u + 35u + 103u);
    const uint8_t *n = p.data() + 53;
    EXPECT_EQ(vdp_tlv_type(n), 127);
    EXPECT_EQ(vdp_tlv_len(n), 101);
    EXPECT_EQ(n[5], 0xF1);
    EXPECT_EQ(n[23], 5);
    EXPECT_EQ(n[24], 0xEE);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(n + 40), 63), name);
    answer(0);
    // A keep-alive answered with the keep bit de-associates, then restarts.
    advance_us(10485760);
    answer(0x08);
    EXPECT_EQ(vdp_tlv_type(last_tlv().data()), VDP_TLV_DEASSOC);
}

TEST_F(Vdp, disabling_evb_deassociates_every_vsi_and_turns_ecp_off)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    size_t n = requests().size();
    disable();
    // The de-associate, and once more as ECP's stop flushes its queue.
    ASSERT_EQ(requests().size(), n + 2);
    EXPECT_EQ(vdp_tlv_type(last_tlv().data()), VDP_TLV_DEASSOC);
    EXPECT_EQ(w().ecp_status, 0u);
    EXPECT_EQ(store(), nullptr);
    EXPECT_EQ(qk_vdp_veth_comingup(VETH, nullptr, nullptr), 0);  // off: nothing
    EXPECT_EQ(requests().size(), n + 2);
    uint32_t on = 1;
    EXPECT_EQ(qk_evb_handle_evb_status_notification(nullptr, HZQ_OPC_EVB_STATUS, &on, 3), 1);  // under 4 bytes
    EXPECT_EQ(evb_global.state, QK_EVB_DISABLED);
}

TEST_F(Vdp, a_keep_bit_answer_completes_an_association_only_for_an_associated_vsi)
{
    // Not yet associated (VSI state 4): the keep bit does not associate; the
    // exact match sends the VSI to INIT without its action.
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0x08);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_INIT);
    EXPECT_EQ(vsi()->vsi_state, VDP_TLV_DEASSOC);
    EXPECT_EQ(vsi()->operCmd, nullptr);
    EXPECT_NE(vsi()->rwd_timer, 0u);  // still waiting: no INIT action ran
    EXPECT_EQ(vsi()->wait_flag, 1u);
    // Its response-wait expiry resends the command in progress.
    size_t n = requests().size();
    advance_us(17448960);
    ASSERT_EQ(requests().size(), n + 1);
    answer(0);
    ASSERT_EQ(vsi()->vsi_state, VDP_TLV_ASSOC);
    // Associated: a new associate (the address learnt) answered with the
    // keep bit completes at once.
    vsi()->vsi_ip = 0x0A000001;
    ASSERT_EQ(vdp_vsi_build_and_schedule_associate(vsi()), 0);
    ASSERT_EQ(vsi()->machine_state, VDP_STATION_PROCESSING);
    answer(0x08);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_WAIT_SYS_CMD);
    EXPECT_EQ(vsi()->vsi_state, VDP_TLV_ASSOC);
    EXPECT_EQ(vsi()->new_cmd_flag, 0u);
    EXPECT_EQ(vsi()->rwd_timer, 0u);
}

TEST_F(Vdp, a_deassociate_answer_in_processing_leaves_a_valid_vsi_in_init_with_its_timer_running)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    vsi()->vsi_ip = 0x0A000001;
    vdp_vsi_build_and_schedule_associate(vsi());
    answer(0, -1, VDP_TLV_DEASSOC);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_INIT);
    EXPECT_EQ(vsi()->prev_machine_state, VDP_STATION_PROCESSING);
    EXPECT_NE(vsi()->rwd_timer, 0u);
    ASSERT_NE(vsi()->operCmd, nullptr);  // the operational associate stays
    EXPECT_EQ(vsi()->new_sys_cmd, nullptr);
    EXPECT_EQ(vsi()->vsi_state, VDP_TLV_ASSOC);
}

TEST_F(Vdp, a_vsi_in_xmit_deassoc_goes_to_init_on_any_answer_with_its_restart_pending)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    advance_us(10485760);
    // The keep bit to the keep-alive: the de-associate goes out, and the
    // keep-alive's answer still stored takes the VSI on to INIT at once.
    size_t n = requests().size();
    answer(0x08);
    ASSERT_EQ(requests().size(), n + 1);
    EXPECT_EQ(vdp_tlv_type(last_tlv().data()), VDP_TLV_DEASSOC);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_INIT);
    EXPECT_EQ(vsi()->prev_machine_state, VDP_STATION_XMIT_DEASSOC);
    ASSERT_NE(vsi()->new_sys_cmd, nullptr);
    EXPECT_EQ(vdp_tlv_type(vdp_tlv_bytes(vsi()->new_sys_cmd)), VDP_TLV_ASSOC);
    EXPECT_EQ(vsi()->operCmd, nullptr);
    // Waiting in XMIT_DEASSOC without an answer: it stays; the first answer
    // of any type takes it to INIT, where it stops.
    vdp_vsi_t *v = vsi();
    vdp_tlv_free(&v->rxResp);
    v->machine_state = VDP_STATION_XMIT_DEASSOC;
    v->wait_flag = 1;
    vdp_store_vsi_machine(store(), v);
    EXPECT_EQ(v->machine_state, VDP_STATION_XMIT_DEASSOC);
    n = requests().size();
    answer(0x01, -1, VDP_TLV_PREASSOC);
    EXPECT_EQ(v->machine_state, VDP_STATION_INIT);
    EXPECT_EQ(requests().size(), n);
}

TEST_F(Vdp, a_confirmed_pre_associate_becomes_the_operational_command)
{
    vdp_vsi_t *v = vdp_create_vsi_from_ltl(store(), VETH, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    // The associate in progress answered, then a pre-associate scheduled.
    answer(0);
    bytes pre = last_tlv();
    vdp_tlv_set_hdr(pre.data(), VDP_TLV_PREASSOC, vdp_tlv_len(pre.data()));
    v->new_sys_cmd = vdp_tlv_dup(pre.data(), (uint32_t)pre.size());
    ASSERT_EQ(vdp_store_vsi_machine(store(), v), 0);
    ASSERT_EQ(v->machine_state, VDP_STATION_PROCESSING);
    EXPECT_EQ(vdp_tlv_type(last_tlv().data()), VDP_TLV_PREASSOC);
    answer(0);
    EXPECT_EQ(v->machine_state, VDP_STATION_WAIT_SYS_CMD);
    EXPECT_EQ(v->vsi_state, VDP_TLV_PREASSOC);
    EXPECT_EQ(v->prev_vsi_state, VDP_TLV_ASSOC);
    ASSERT_NE(v->operCmd, nullptr);
    EXPECT_EQ(vdp_tlv_type(vdp_tlv_bytes(v->operCmd)), VDP_TLV_PREASSOC);
    EXPECT_EQ(v->sys_cmd, nullptr);
    EXPECT_EQ(v->new_cmd_flag, 0u);
    EXPECT_EQ(vdp_store_vsi_machine(nullptr, v), -1);
}

TEST_F(Vdp, an_error_keep_or_hard_error_status_never_associates_a_new_vsi)
{
    for (uint8_t status : {0x01, 0x08, 0x10}) {
        qk_vdp_veth_comingup(VETH, nullptr, nullptr);
        answer(status);
        EXPECT_EQ(vsi()->machine_state, VDP_STATION_INIT) << (int)status;
        EXPECT_EQ(vsi()->vsi_state, VDP_TLV_DEASSOC) << (int)status;
        EXPECT_EQ(vsi()->operCmd, nullptr) << (int)status;
        qk_vdp_veth_terminate(VETH, 0, nullptr);
        ASSERT_EQ(vsi(), nullptr);
    }
}

TEST_F(Vdp, a_segment_vsi_without_a_urp_sends_nothing_until_one_is_elected_then_resends_there)
{
    port seg;
    seg.seg = SEG;
    seg.mode = 2;
    memcpy(seg.mac, VM_MAC, 6);
    add_port(VETH2, seg);
    ASSERT_EQ(qk_vdp_veth_comingup(VETH2, nullptr, nullptr), 0);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(vsi(VETH2)->machine_state, VDP_STATION_PROCESSING);  // counts as sent
    EXPECT_EQ(vsi(VETH2)->urp_ltl, 0u);
    ASSERT_EQ(qk_vdp_URP_enabled(UPLINK), 0);
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ltl, UPLINK);
    EXPECT_EQ(vsi(VETH2)->urp_ltl, UPLINK);
}

TEST_F(Vdp, the_bridges_deassociate_restarts_an_associated_vsi_waiting_or_in_its_keep_alive)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    ASSERT_EQ(vsi()->machine_state, VDP_STATION_WAIT_SYS_CMD);
    // Unasked, while it waits: the associate again at once.
    size_t n = requests().size();
    bytes p = mgr_id(), t = response_to(last_tlv(), 0, -1, VDP_TLV_DEASSOC);
    p.insert(p.end(), t.begin(), t.end());
    request(UPLINK, 200, p);
    ASSERT_EQ(requests().size(), n + 1);
    EXPECT_EQ(vdp_tlv_type(last_tlv().data()), VDP_TLV_ASSOC);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_PROCESSING);
    answer(0);
    // As the answer to a keep-alive: the same.
    advance_us(10485760);
    ASSERT_EQ(vsi()->machine_state, VDP_STATION_XMIT_KEEPALIVE);
    n = requests().size();
    answer(0, -1, VDP_TLV_DEASSOC);
    ASSERT_EQ(requests().size(), n + 1);
    EXPECT_EQ(vdp_tlv_type(last_tlv().data()), VDP_TLV_ASSOC);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_PROCESSING);
}

TEST_F(Vdp, a_segment_vsi_with_an_address_sends_a_46_byte_grpmacvidip_associate)
{
    port seg;
    seg.seg = SEG;
    seg.mode = 2;
    memcpy(seg.mac, VM_MAC, 6);
    add_port(VETH2, seg);
    qk_vdp_URP_enabled(UPLINK);
    qk_vdp_veth_comingup(VETH2, nullptr, nullptr);
    answer(0, 300);
    vsi(VETH2)->vsi_ip = 0x0A000005;
    vdp_vsi_build_and_schedule_associate(vsi(VETH2));
    bytes t = last_tlv();
    ASSERT_EQ(t.size(), 46u);
    EXPECT_EQ(vdp_tlv_len(t.data()), 44);
    EXPECT_EQ(t[24], VDP_FIF_GRPMACVIDIP);
    EXPECT_EQ(qk_get_be32(t.data() + 27), SEG);
    EXPECT_EQ(qk_get_be16(t.data() + 37), 300);  // the VLAN the bridge gave
    EXPECT_EQ(bytes(t.begin() + 39, t.begin() + 42), (bytes{0, 1, 4}));
    EXPECT_EQ(qk_get_be32(t.data() + 42), 0x0A000005u);
}

TEST_F(Vdp, payloads_are_counted_on_their_urp_entries_and_a_command_without_urp_counts_as_sent)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    EXPECT_EQ(vdp_urp_entry(store(), UPLINK)->tx_count, 1u);
    EXPECT_EQ(vdp_urp_entry(store(), UPLINK)->rx_count, 1u);
    // No URP: nothing goes out, the time of the command is still taken.
    vsi()->urp_ltl = 0;
    vsi()->vsi_ip = 0x0A000001;
    vsi()->last_cmd_time = {};
    size_t n = requests().size();
    vdp_vsi_build_and_schedule_associate(vsi());
    EXPECT_EQ(requests().size(), n);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_PROCESSING);
    EXPECT_NE(vsi()->last_cmd_time.tv_sec, 0);
    EXPECT_EQ(vdp_urp_entry(store(), UPLINK)->tx_count, 1u);
}

TEST_F(Vdp, a_response_one_byte_short_of_its_length_ends_the_walk)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    ack(UPLINK, 1);
    bytes p = mgr_id(), t = response_to(last_tlv(), 0);
    p.insert(p.end(), t.begin(), t.end());
    EXPECT_EQ(vdp_store_demux_vdpdu(store(), (uint32_t)p.size() - 1, p.data()), 0);
    EXPECT_EQ(vsi()->rxResp, nullptr);
    EXPECT_EQ(vdp_store_demux_vdpdu(store(), (uint32_t)p.size(), p.data()), 0);
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_WAIT_SYS_CMD);
}

TEST_F(Vdp, a_command_scheduled_while_one_waits_replaces_the_one_not_yet_sent)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    // While the associate waits for its answer, two addresses in turn: only
    // the later one is sent once the first associate is answered.
    vsi()->vsi_ip = 0x0A000001;
    vdp_vsi_build_and_schedule_associate(vsi());
    vsi()->vsi_ip = 0x0A000002;
    vdp_vsi_build_and_schedule_associate(vsi());
    ASSERT_EQ(requests().size(), 1u);
    answer(0);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(qk_get_be32(last_tlv().data() + 38), 0x0A000002u);
}

TEST_F(Vdp, a_payload_ecp_refuses_is_not_counted_and_its_command_not_timed)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    ASSERT_EQ(qk_vdp_deregister_with_ecp(), 0);
    EXPECT_EQ(qk_vdp_deregister_with_ecp(), 1);
    const uint8_t p[] = {0x0A, 0x10};
    EXPECT_EQ(vdp_transmit_pdu_to_bridge(store(), UPLINK, p, sizeof p), -1);
    EXPECT_EQ(vdp_transmit_pdu_to_bridge(store(), 0, p, sizeof p), 0);  // no URP: nothing to hand over
    vsi()->last_cmd_time = {};
    vsi()->vsi_ip = 0x0A000001;
    vdp_vsi_build_and_schedule_associate(vsi());
    EXPECT_EQ(vsi()->machine_state, VDP_STATION_PROCESSING);
    EXPECT_EQ(vsi()->last_cmd_time.tv_sec, 0);
    EXPECT_EQ(vdp_urp_entry(store(), UPLINK)->tx_count, 1u);
    EXPECT_NE(vsi()->rwd_timer, 0u);  // its expiry restarts the exchange
    ASSERT_EQ(qk_vdp_register_with_ecp(), 0);
}

TEST_F(Vdp, a_vsi_needs_a_segment_or_a_vlan_and_two_vsis_of_one_mac_are_kept_apart)
{
    port none;
    none.mode = 2;
    add_port(VETH2, none);
    EXPECT_EQ(qk_vdp_veth_comingup(VETH2, nullptr, nullptr), -1);
    EXPECT_EQ(vdp_get_vsi_from_veth_ltl(store(), VETH2), nullptr);
    // The same MAC on VLANs 100 and 164 (one bucket): two VSIs.
    port other;
    other.vlan = 164;
    other.mode = 2;
    memcpy(other.mac, VM_MAC, 6);
    add_port(VETH2, other);
    w().vlan_bd[164] = 7;
    w().bd_dr[7] = UPLINK;
    std::string name(70, 'x');
    ASSERT_EQ(qk_vdp_veth_comingup(VETH, nullptr, name.c_str()), 0);
    ASSERT_EQ(qk_vdp_veth_comingup(VETH2, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(vsi()->vm_name), std::string(63, 'x'));
    vdp_vsi_t *a = vdp_get_vsi_from_seg_mac(store(), 100, VM_MAC), *b = vdp_get_vsi_from_seg_mac(store(), 164, VM_MAC);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->vsi_ltl, VETH);
    EXPECT_EQ(b->vsi_ltl, VETH2);
    EXPECT_EQ(store()->vsi_table[36], b);  // the newer at the head
    qk_vdp_veth_terminate(VETH2, 0, nullptr);
    EXPECT_EQ(vdp_get_vsi_from_seg_mac(store(), 164, VM_MAC), nullptr);
    EXPECT_EQ(vdp_get_vsi_from_seg_mac(store(), 100, VM_MAC), a);
}

TEST_F(Vdp, a_segment_vsi_answered_with_vid_0_is_not_provisioned)
{
    port seg;
    seg.seg = SEG;
    seg.mode = 2;
    memcpy(seg.mac, VM_MAC, 6);
    add_port(VETH2, seg);
    qk_vdp_URP_enabled(UPLINK);
    qk_vdp_veth_comingup(VETH2, nullptr, nullptr);
    answer(0, 0);
    EXPECT_EQ(vsi(VETH2)->vsi_state, VDP_TLV_ASSOC);
    EXPECT_EQ(vsi(VETH2)->vsi_xport_vlan, 0);
    EXPECT_TRUE(w().provision.empty());
}

TEST_F(Vdp, a_changed_keep_alive_exponent_restarts_the_countdown_and_the_same_one_changes_nothing)
{
    store()->reInitKeepAliveTime = 3;
    EXPECT_EQ(qk_vdp_set_evb_parameter(21, 20), 0);
    EXPECT_EQ(store()->reInitKeepAliveTime, 3);
    EXPECT_EQ(store()->rwd_exp, 21u);
    EXPECT_EQ(qk_vdp_set_evb_parameter(21, 22), 0);
    EXPECT_EQ(store()->reInitKeepAliveTime, 0);
    EXPECT_EQ(store()->rka_exp, 22u);
}

TEST_F(Vdp, a_detached_vsi_is_deassociated_at_once_when_the_agent_stops)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    qk_vdp_veth_detaching(VETH, 0, nullptr);
    size_t n = requests().size();
    disable();
    ASSERT_GT(requests().size(), n);
    EXPECT_EQ(vdp_tlv_type(requests()[n].payload.data() + 18), VDP_TLV_DEASSOC);
    EXPECT_EQ(store(), nullptr);
}

TEST_F(Vdp, an_address_removed_that_is_not_the_vsis_changes_nothing)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    answer(0);
    vdp_vsi_new_mac_ip_binding(store(), 100, 0x0A000001, VM_MAC);
    answer(0);
    size_t n = requests().size();
    vdp_vsi_del_mac_ip_binding(store(), 100, 0x0A000002, VM_MAC);
    EXPECT_EQ(requests().size(), n);
    EXPECT_EQ(vsi()->vsi_ip, 0x0A000001u);
    vdp_vsi_del_mac_ip_binding(store(), 100, 0x0A000001, VM_MAC);
    EXPECT_EQ(requests().size(), n + 1);
    EXPECT_EQ(vsi()->vsi_ip, 0u);
}

TEST_F(Vdp, a_detach_while_the_associate_waits_ends_the_wait_and_the_vsi_goes_with_the_delay)
{
    qk_vdp_veth_comingup(VETH, nullptr, nullptr);
    ASSERT_NE(vsi()->rwd_timer, 0u);
    qk_vdp_veth_detaching(VETH, 0, nullptr);
    EXPECT_EQ(vsi()->rwd_timer, 0u);
    EXPECT_EQ(vsi()->wait_flag, 0u);
    advance_us(5000000);
    EXPECT_EQ(vsi(), nullptr);
}

TEST_F(Vdp, a_detached_segment_vsi_gives_its_vlan_back_when_the_deassociate_goes_out)
{
    port seg;
    seg.seg = SEG;
    seg.mode = 2;
    memcpy(seg.mac, VM_MAC, 6);
    add_port(VETH2, seg);
    qk_vdp_URP_enabled(UPLINK);
    qk_vdp_veth_comingup(VETH2, nullptr, nullptr);
    answer(0, 300);
    ASSERT_EQ(w().provision.size(), 1u);
    qk_vdp_veth_detaching(VETH2, 0, nullptr);
    size_t n = requests().size();
    advance_us(5000000);
    ASSERT_EQ(requests().size(), n + 1);
    EXPECT_EQ(vdp_tlv_type(last_tlv().data()), VDP_TLV_DEASSOC);
    EXPECT_EQ(qk_get_be16(last_tlv().data() + 37), 0);  // the VID word given back
    // The de-associate's buffer is the delay expiry's own.
    ASSERT_NE(vsi(VETH2)->sys_cmd, nullptr);
    EXPECT_STREQ(reinterpret_cast<const qk_heap_block_t *>(vsi(VETH2)->sys_cmd)[-1].caller,
                 "vdp_vsi_deassoc_delay_tmr_exp_hdlr");
    ASSERT_EQ(w().provision.size(), 2u);
    uint32_t rec[4];
    memcpy(rec, w().provision[1].data(), 16);
    EXPECT_EQ(rec[3], 0u);
}
