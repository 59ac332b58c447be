// The uplink relay port election, the keep-alive countdown and the
// designated-receiver port changes.
#include "evb_env.h"

#include <cstring>

#include "qk_byteorder.h"

using namespace evbt;

namespace {

// Fixture with uplinks 18 to 21 and channel 1040, and with EVB already on. No port has the role
// yet, so a test begins without an active URP.
class Urp : public EvbTest {
protected:
    void SetUp() override
    {
        EvbTest::SetUp();
        port up;
        for (uint32_t l : {18u, 19u, 20u, 21u, 1040u}) {
            up.mac[5] = (uint8_t)l;
            add_port(l, up);
        }
        enable();
    }
    // Writes the role straight into the store's entries, which runs no election. The test thereby
    // chooses the moment of the election, unlike with qk_vdp_URP_enabled().
    void give(std::initializer_list<uint32_t> ltls)
    {
        for (uint32_t l : ltls)
            vdp_urp_entry(store(), l)->ltl = l, vdp_urp_entry(store(), l)->enabled = 1;
    }
};

}  // namespace

TEST_F(Urp, two_eligible_uplinks_elect_the_higher_ltl_and_a_channel_beats_both)
{
    give({18, 20});
    vdp_store_elect_urp(store());
    EXPECT_EQ(store()->urp_ltl, 20u);
    // Cleared so that the channel is measured against a free election and not against an active
    // URP.
    store()->urp_ltl = 0;
    w().ports[19].pc_ltl = 1040;
    w().channel[1040] = {19};
    give({19});
    // The channel was not given the role itself. It gets it here from member 19, and then wins
    // over 18 and 20, which are both still eligible.
    EXPECT_EQ(vdp_store_pc_urp_state_change(store(), 1040), 0);
    EXPECT_EQ(store()->urp_ltl, 1040u);
    // An ineligible port (link down) is passed over.
    store()->urp_ltl = 0;
    vdp_urp_entry(store(), 1040)->enabled = 0;
    w().ports[20].link = 2;
    vdp_store_elect_urp(store());
    // Port 20 is down, the channel's role is withdrawn, and 19 has the role but sits in a channel,
    // which leaves 18.
    EXPECT_EQ(store()->urp_ltl, 18u);
}

TEST_F(Urp, the_entry_points_check_the_ltl_range_and_a_second_uplink_waits)
{
    // Two kinds of refusal: 50 and 1048 lie outside the accepted LTLs and give 2, while 30 at the
    // end is an acceptable number without a port and gives 1.
    EXPECT_EQ(qk_vdp_URP_enabled(50), 2);
    EXPECT_EQ(qk_vdp_URP_enabled(1048), 2);
    EXPECT_EQ(qk_vdp_URP_enabled(18), 0);
    EXPECT_EQ(qk_vdp_URP_enabled(21), 0);
    // Port 21 would win an election against 18, but a working URP is not replaced. Port 21 only
    // keeps the role in its entry for later.
    EXPECT_EQ(store()->urp_ltl, 18u);
    EXPECT_EQ(vdp_urp_entry(store(), 21)->enabled, 1u);
    EXPECT_EQ(qk_vdp_URP_enabled(30), 1);  // no such port
}

TEST_F(Urp, losing_the_urp_reelects_or_raises_the_syslog)
{
    qk_vdp_URP_enabled(18);
    qk_vdp_URP_enabled(21);
    w().ports[18].link = 2;
    qk_vdp_URP_state_update(18);
    // Port 18 keeps its role while its link is down, so 21, which had been waiting, is the only
    // eligible one.
    EXPECT_EQ(store()->urp_ltl, 21u);
    testing::internal::CaptureStderr();
    // Port 18 still has the role but no link. With 21 gone nobody can be elected, which is the
    // case that raises the syslog.
    qk_vdp_URP_disabled(21);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store()->urp_ltl, 0u);
    EXPECT_NE(err.find("VDP_STATION: vdp_store_disable_urp : Uplink Relay Port Lost, VDP Packets will not be going "
                       "to the bridge"),
              std::string::npos)
        << err;
}

// One tick is 10485760 microseconds, 10 times 2^20. Exponent 22 stands for 10 times 2^22, four
// times as long, so eight ticks must contain two sweeps, at ticks 1 and 5.
TEST_F(Urp, a_keep_alive_exponent_of_22_sweeps_every_fourth_tick)
{
    port vm;
    vm.vlan = 100;
    vm.mac[5] = 1;
    add_port(60, vm);
    w().vlan_bd[100] = 5;
    w().bd_dr[5] = 18;
    qk_vdp_veth_comingup(60, nullptr, nullptr);
    vdp_vsi_t *v = vdp_get_vsi_from_veth_ltl(store(), 60);
    ASSERT_NE(v, nullptr);
    // Associated by hand: the sweep counts keep-alive requests.
    ack(18, 1);
    // Time is moved forward by many seconds below; a response timer left running would expire and
    // add requests that are not keep-alives.
    vdp_cancel_timer(&v->rwd_timer);
    // The associate changes hands and sys_cmd is cleared, so that exactly one of the two pointers
    // owns it.
    v->operCmd = v->sys_cmd;
    v->sys_cmd = nullptr;
    v->machine_state = VDP_STATION_WAIT_SYS_CMD;
    v->wait_flag = 1;
    vdp_store_set_evb_parameters(store(), 20, 22);
    size_t n = requests().size();
    int sweeps = 0;
    for (int tick = 1; tick <= 8; tick++) {
        advance_us(10485760);
        if (requests().size() > n) {
            sweeps++;
            n = requests().size();
            // Without the acknowledgement the frame would stay outstanding on uplink 18 and hold
            // back the next sweep's request, which would spoil the count.
            ack(18, requests().back().seq);
            vdp_cancel_timer(&v->rwd_timer);  // confirmed
            v->machine_state = VDP_STATION_WAIT_SYS_CMD;
            v->wait_flag = 1;
            EXPECT_EQ(tick % 4, 1) << tick;  // the first tick reloads the count
        }
    }
    EXPECT_EQ(sweeps, 2);
}

TEST_F(Urp, a_dr_change_moves_the_vlans_vsis_and_confirms_them_at_once_in_one_payload)
{
    port vm;
    vm.vlan = 100;
    vm.mode = 2;
    w().vlan_bd[100] = 5;
    w().bd_dr[5] = 18;
    for (uint32_t l : {60u, 61u}) {
        vm.mac[5] = (uint8_t)l;
        add_port(l, vm);
        qk_vdp_veth_comingup(l, nullptr, nullptr);
    }
    // Both confirmed: the first one's PDU goes, then the second's.
    for (int i = 0; i < 2; i++) {
        // The list is taken before the ack, so r.back() stays the frame being confirmed even when
        // the ack releases the second VSI's associate. The next round then picks that one up.
        auto r = requests();
        ack(18, r.back().seq);
        const bytes &p = r.back().payload;
        bytes t(p.begin() + 18, p.begin() + 18 + 35);
        bytes resp = mgr_id(), rt = response_to(t, 0);
        resp.insert(resp.end(), rt.begin(), rt.end());
        request(18, (uint16_t)(200 + i), resp);
    }
    size_t n = requests().size();
    qk_dr_port_change_t c{100, 20};
    ASSERT_EQ(qk_vdp_dr_port_change_notif_handler(&c), 0);
    auto r = requests();
    // Both VSIs share VLAN 100 and now port 20, so their two 35-byte TLVs travel together: 18 + 70
    // = 88 bytes in a single request.
    ASSERT_EQ(r.size(), n + 1);
    EXPECT_EQ(r.back().ltl, 20u);
    EXPECT_EQ(r.back().payload.size(), 18u + 2 * 35u);
    for (uint32_t l : {60u, 61u}) {
        vdp_vsi_t *v = vdp_get_vsi_from_veth_ltl(store(), l);
        EXPECT_EQ(v->urp_ltl, 20u);
        EXPECT_EQ(v->machine_state, VDP_STATION_XMIT_KEEPALIVE);
    }
}

TEST_F(Urp, a_member_change_on_the_active_channel_urp_carries_the_segment_vlan_to_the_member)
{
    w().ports[19].pc_ltl = 1040;
    w().channel[1040] = {19};
    // The role is given to the member, yet it is the channel that becomes URP.
    qk_vdp_URP_enabled(19);
    ASSERT_EQ(store()->urp_ltl, 1040u);
    port seg;
    seg.seg = 7000;
    seg.mac[5] = 9;
    add_port(62, seg);
    qk_vdp_veth_comingup(62, nullptr, nullptr);
    vdp_vsi_t *v = vdp_get_vsi_from_veth_ltl(store(), 62);
    ASSERT_NE(v, nullptr);
    // Set by hand, since no response is played here that could bring a VLAN for segment 7000.
    v->vsi_xport_vlan = 300;
    // A second VSI of the same VLAN: the member is told once.
    seg.mac[5] = 10;
    add_port(63, seg);
    qk_vdp_veth_comingup(63, nullptr, nullptr);
    vdp_vsi_t *v2 = vdp_get_vsi_from_veth_ltl(store(), 63);
    ASSERT_NE(v2, nullptr);
    v2->vsi_xport_vlan = 300;
    w().provision.clear();
    // The last argument is 0 for a member that joined and 1 for one that left. Both VSIs carry
    // segment 7000 and VLAN 300, so one record covers them.
    qk_vdp_URP_pc_member_update(1040, 21, 0);
    ASSERT_EQ(w().provision.size(), 1u);
    uint32_t rec[4];
    memcpy(rec, w().provision[0].data(), 16);
    EXPECT_EQ(rec[0], 0xFFFFFFFFu);
    EXPECT_EQ(rec[1], 21u);
    EXPECT_EQ(rec[2], 7000u);
    EXPECT_EQ(rec[3], 300u);
    qk_vdp_URP_pc_member_update(1040, 21, 1);  // the member left: VLAN 0
    memcpy(rec, w().provision[1].data(), 16);
    EXPECT_EQ(rec[3], 0u);
    v->vsi_xport_vlan = 0;
    v2->vsi_xport_vlan = 0;
}

// The role given to an uplink while EVB is off (the uplink's profile comes
// up before the supervisor turns EVB on) is applied when EVB comes on, and
// survives EVB going off and on again; a role taken away again is not.
TEST_F(EvbTest, an_uplink_given_the_urp_role_while_evb_is_off_is_the_urp_once_it_is_on)
{
    // Built on EvbTest directly because the Urp fixture turns EVB on in its SetUp, too late for a
    // role given beforehand.
    port up;
    for (uint32_t l : {19u, 20u}) {
        up.mac[5] = (uint8_t)l;
        add_port(l, up);
    }
    EXPECT_EQ(qk_vdp_URP_enabled(19), 0);
    EXPECT_EQ(qk_vdp_URP_enabled(20), 0);
    EXPECT_EQ(qk_vdp_URP_disabled(20), 0);
    enable();
    // Port 20 would have won by its higher LTL had its role not been taken away again before the
    // start.
    EXPECT_EQ(store()->urp_ltl, 19u);
    EXPECT_EQ(vdp_urp_entry(store(), 20)->enabled, 0u);
    disable();
    enable();
    EXPECT_EQ(store()->urp_ltl, 19u);
}

TEST_F(Urp, an_uplink_leaving_the_urp_role_of_the_active_channel_reevaluates_the_channel)
{
    w().ports[19].pc_ltl = 1040;
    w().channel[1040] = {19};
    qk_vdp_URP_enabled(19);
    // Port 21 gets the role while the channel is active and only waits, ready to take over below.
    qk_vdp_URP_enabled(21);
    ASSERT_EQ(store()->urp_ltl, 1040u);
    EXPECT_EQ(qk_vdp_URP_disabled(19), 0);
    // Port 19 was the channel's only member with the role, so the channel loses it too and the
    // election falls to 21.
    EXPECT_EQ(vdp_urp_entry(store(), 1040)->enabled, 0u);
    EXPECT_EQ(store()->urp_ltl, 21u);
}

TEST_F(Urp, a_channel_whose_urp_member_left_loses_the_role_and_the_member_is_elected)
{
    w().ports[19].pc_ltl = 1040;
    w().channel[1040] = {19};
    qk_vdp_URP_enabled(19);
    ASSERT_EQ(store()->urp_ltl, 1040u);
    // The port leaves the channel on both sides, but its own role is untouched. That is why it can
    // be elected as a plain uplink once the channel has been evaluated again.
    w().ports[19].pc_ltl = 0;
    w().channel[1040] = {};
    EXPECT_EQ(qk_vdp_URP_state_update(1040), 0);
    EXPECT_EQ(vdp_urp_entry(store(), 1040)->enabled, 0u);
    EXPECT_EQ(store()->urp_ltl, 19u);
}

TEST_F(Urp, an_uplink_state_change_makes_a_new_urp_or_loses_one_that_joined_a_channel)
{
    w().ports[18].link = 2;
    // The call succeeds although the link is down: the role is recorded, and only the election
    // passes the port over.
    ASSERT_EQ(qk_vdp_URP_enabled(18), 0);
    EXPECT_EQ(store()->urp_ltl, 0u);
    w().ports[18].link = 1;
    EXPECT_EQ(qk_vdp_URP_state_update(18), 0);
    EXPECT_EQ(store()->urp_ltl, 18u);
    // The active uplink joins a channel that cannot be URP: lost, with the
    // syslog ending in a new line.
    w().ports[18].pc_ltl = 1040;
    testing::internal::CaptureStderr();
    // Channel 1040 has no member list here, so it gains nothing from the port, and no other uplink
    // has the role. The URP is therefore lost, not handed over.
    EXPECT_EQ(qk_vdp_URP_state_update(18), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store()->urp_ltl, 0u);
    EXPECT_NE(err.find("vdp_store_urp_state_change : Uplink Relay Port Lost, VDP Packets will not be going to the "
                       "bridge\n"),
              std::string::npos)
        << err;
}

TEST_F(Urp, the_active_uplink_joining_a_channel_hands_the_role_to_it_and_sweeps_at_once)
{
    port vm;
    vm.vlan = 100;
    vm.mode = 2;
    vm.mac[5] = 1;
    add_port(60, vm);
    w().vlan_bd[100] = 5;
    // The VM's VLAN goes out through the designated receiver 18 although the URP is 19, which is
    // why the frames below are acknowledged on 18.
    w().bd_dr[5] = 18;
    qk_vdp_URP_enabled(19);
    ASSERT_EQ(store()->urp_ltl, 19u);
    qk_vdp_veth_comingup(60, nullptr, nullptr);
    auto r = requests();
    ack(18, r.back().seq);
    bytes t(r.back().payload.begin() + 18, r.back().payload.begin() + 18 + 35);
    bytes resp = mgr_id(), rt = response_to(t, 0);
    resp.insert(resp.end(), rt.begin(), rt.end());
    request(18, 200, resp);
    ASSERT_EQ(vdp_get_vsi_from_veth_ltl(store(), 60)->machine_state, VDP_STATION_WAIT_SYS_CMD);
    size_t n = requests().size();
    w().ports[19].pc_ltl = 1040;
    w().channel[1040] = {19};
    EXPECT_EQ(vdp_store_pc_urp_state_change(store(), 1040), 0);
    EXPECT_EQ(store()->urp_ltl, 1040u);
    // The keep-alive now; the refresh that follows counts it as timed out
    // and the associate waits in ECP's queue behind it.
    r = requests();
    // Only the keep-alive shows up as a new request. The associate stays in the queue because the
    // keep-alive in front of it is not acknowledged.
    ASSERT_EQ(r.size(), n + 1);
    EXPECT_EQ(r[n].payload.size(), 18u + 35u);
    EXPECT_EQ(r[n].payload[18 + 2], 0);
    EXPECT_EQ(vdp_get_vsi_from_veth_ltl(store(), 60)->machine_state, VDP_STATION_PROCESSING);
}

TEST_F(Urp, a_urp_change_leaves_a_detached_vsis_deassociate_waiting)
{
    port vm;
    vm.vlan = 100;
    vm.mode = 2;
    vm.mac[5] = 1;
    add_port(60, vm);
    w().vlan_bd[100] = 5;
    w().bd_dr[5] = 18;
    qk_vdp_veth_comingup(60, nullptr, nullptr);
    vdp_vsi_t *v = vdp_get_vsi_from_veth_ltl(store(), 60);
    auto r = requests();
    ack(18, r.back().seq);
    bytes t(r.back().payload.begin() + 18, r.back().payload.begin() + 18 + 35);
    bytes resp = mgr_id(), rt = response_to(t, 0);
    resp.insert(resp.end(), rt.begin(), rt.end());
    request(18, 200, resp);
    ASSERT_EQ(v->machine_state, VDP_STATION_WAIT_SYS_CMD);
    qk_vdp_veth_detaching(60, 0, nullptr);
    advance_us(5000000);  // the de-associate goes out and waits
    // Looked up by VLAN and MAC, and compared with the earlier pointer: the detached VSI is still
    // the same object in the store.
    ASSERT_EQ(vdp_get_vsi_from_seg_mac(store(), 100, vm.mac), v);
    ASSERT_EQ(v->machine_state, VDP_STATION_PROCESSING);
    ASSERT_NE(v->rwd_timer, 0u);
    // This is the first uplink with the role, so it is elected at once and the change of URP runs
    // over the stored VSIs.
    ASSERT_EQ(qk_vdp_URP_enabled(20), 0);
    EXPECT_EQ(store()->urp_ltl, 20u);
    EXPECT_EQ(vdp_get_vsi_from_seg_mac(store(), 100, vm.mac), v);
    // The response timer has to survive the change, as it bounds the wait for the answer to the
    // de-associate.
    EXPECT_NE(v->rwd_timer, 0u);
}

namespace {

// VLAN VSIs (VLAN -> DR port) associated by hand: their associates acked,
// each waiting in WAIT_SYS_CMD with its associate operational.
class Sweep : public Urp {
protected:
    // Ports count up from 60 and bridge domains from 10 in the order of the list, so {100, 18},
    // {101, 18} become ports 60 and 61 in domains 10 and 11. The VSIs are returned in that same
    // order.
    std::vector<vdp_vsi_t *> vlan_vsis(const std::vector<std::pair<uint16_t, uint32_t>> &vlans)
    {
        std::vector<vdp_vsi_t *> out;
        uint32_t ltl = 60, bd = 10;
        for (auto &[vlan, dr] : vlans) {
            port vm;
            vm.vlan = vlan;
            vm.mode = 2;
            vm.mac[5] = (uint8_t)ltl;
            add_port(ltl, vm);
            w().vlan_bd[vlan] = bd;
            w().bd_dr[bd] = dr;
            EXPECT_EQ(qk_vdp_veth_comingup(ltl, nullptr, nullptr), 0);
            vdp_vsi_t *v = vdp_get_vsi_from_veth_ltl(store(), ltl);
            out.push_back(v);
            ltl++, bd++;
        }
        // An uplink lets one frame out at a time, so each round acknowledges what has been sent so
        // far and frees the next. As many rounds as VSIs, plus one, empty the queue even if all
        // share an uplink.
        for (int k = 0; k < (int)vlans.size() + 1; k++)
            for (auto &f : requests())
                ack(f.ltl, f.seq);
        for (vdp_vsi_t *v : out)
            hand_associate(v);
        return out;
    }
    // Puts a VSI where a positive response would leave it, without playing one: timer off,
    // associate operational, waiting for the next command. If no command is in progress, the
    // operational one is kept.
    static void hand_associate(vdp_vsi_t *v)
    {
        vdp_cancel_timer(&v->rwd_timer);
        if (v->sys_cmd) {
            // The older operational TLV has to go before its pointer is overwritten, or nothing
            // would own it any more.
            vdp_tlv_free(&v->operCmd);
            v->operCmd = v->sys_cmd;
            v->sys_cmd = nullptr;
        }
        v->new_cmd_flag = 0;
        v->vsi_state = VDP_TLV_ASSOC;
        v->machine_state = VDP_STATION_WAIT_SYS_CMD;
        v->wait_flag = 1;
    }
};

}  // namespace

TEST_F(Sweep, one_keep_alive_payload_goes_per_change_of_urp_along_the_walk)
{
    auto v = vlan_vsis({{100, 18}, {101, 18}, {102, 20}, {103, 20}, {104, 18}});
    // A segment VSI off the active URP is released without being sent.
    port seg;
    seg.seg = 7000;
    seg.mode = 2;
    seg.mac[5] = 0x77;
    add_port(70, seg);
    // Port 21 becomes the URP under which the segment VSI is brought up. Setting urp_ltl to 19
    // further down leaves that VSI on a port that is no longer active.
    qk_vdp_URP_enabled(21);
    qk_vdp_veth_comingup(70, nullptr, nullptr);
    for (auto &f : requests())
        ack(f.ltl, f.seq);
    vdp_vsi_t *s = vdp_get_vsi_from_veth_ltl(store(), 70);
    ASSERT_NE(s, nullptr);
    hand_associate(s);
    store()->urp_ltl = 19;
    size_t n = requests().size();
    // The VLANs are met in the order 100 to 104 with ports 18, 18, 20, 20, 18. The payload is
    // closed at each change of port, giving groups of two, two and one.
    vdp_store_vsi_urp_lost(store());
    auto r = requests();
    ASSERT_EQ(r.size(), n + 2);  // the third waits behind the first on uplink 18
    EXPECT_EQ(r[n].ltl, 18u);
    EXPECT_EQ(r[n].payload.size(), 18u + 2 * 35u);
    EXPECT_EQ(r[n + 1].ltl, 20u);
    EXPECT_EQ(r[n + 1].payload.size(), 18u + 2 * 35u);
    // Acknowledging the first payload on 18 releases the one queued behind it, which carries VLAN
    // 104 alone.
    ack(18, r[n].seq);
    r = requests();
    ASSERT_EQ(r.size(), n + 3);
    EXPECT_EQ(r[n + 2].ltl, 18u);
    EXPECT_EQ(r[n + 2].payload.size(), 18u + 35u);
    EXPECT_EQ(r[n + 2].payload[18 + 34], 104);
    for (vdp_vsi_t *x : v)
        EXPECT_EQ(x->machine_state, VDP_STATION_XMIT_KEEPALIVE);
    EXPECT_EQ(s->machine_state, VDP_STATION_XMIT_KEEPALIVE);  // released, not sent
}

TEST_F(Sweep, losing_the_urp_sweeps_at_once_whatever_the_countdown)
{
    auto v = vlan_vsis({{100, 18}});
    vdp_store_set_evb_parameters(store(), 20, 22);
    advance_us(10485760);  // a sweep, and the count reloads to four ticks
    // Four ticks remain until the next regular sweep, so a keep-alive seen after this point can
    // only come from the loss of the URP.
    ASSERT_EQ(store()->reInitKeepAliveTime, 4);
    for (auto &f : requests())
        ack(f.ltl, f.seq);
    hand_associate(v[0]);
    size_t n = requests().size();
    vdp_store_vsi_urp_lost(store());
    EXPECT_EQ(requests().size(), n + 1);
    EXPECT_EQ(v[0]->machine_state, VDP_STATION_XMIT_KEEPALIVE);
}

TEST_F(Sweep, a_dr_change_sends_the_vm_names_and_resends_a_command_in_progress_to_the_new_port)
{
    auto v = vlan_vsis({{100, 18}, {100, 18}});
    strcpy(v[1]->vm_name, "vm-one");
    // A third VSI of the VLAN whose associate is still unanswered.
    port vm;
    vm.vlan = 100;
    vm.mode = 2;
    vm.mac[5] = 0x55;
    add_port(65, vm);
    qk_vdp_veth_comingup(65, nullptr, nullptr);
    vdp_vsi_t *p = vdp_get_vsi_from_veth_ltl(store(), 65);
    ASSERT_EQ(p->machine_state, VDP_STATION_PROCESSING);
    // These are ECP acknowledgements only. The third VSI's associate still has no VDP response and
    // stays in progress.
    for (auto &f : requests())
        ack(f.ltl, f.seq);
    size_t n = requests().size();
    qk_dr_port_change_t c{100, 20};
    qk_process_dr_port_change_notif(&c);
    auto r = requests();
    ASSERT_GE(r.size(), n + 1);
    // The command in progress goes again to port 20 at once (first in the
    // bucket: the newest VSI heads it), then the keep-alive payload waits
    // behind it; both VSIs and the VM name TLV of the named one.
    EXPECT_EQ(r[n].ltl, 20u);
    EXPECT_EQ(r[n].payload.size(), 18u + 35u);
    EXPECT_EQ(p->urp_ltl, 20u);
    EXPECT_EQ(p->machine_state, VDP_STATION_PROCESSING);
    ack(20, r[n].seq);
    r = requests();
    ASSERT_EQ(r.size(), n + 2);
    EXPECT_EQ(r[n + 1].ltl, 20u);
    // Two 35-byte associate TLVs and one name TLV of 40 bytes plus the six letters of vm-one: 18 +
    // 70 + 46 = 134. The unnamed VSI adds no name TLV.
    EXPECT_EQ(r[n + 1].payload.size(), 18u + 2 * 35u + 40u + 6u);
}
