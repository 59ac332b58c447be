// The VDP agent's shell: its start and stop, the entry points of the port,
// configuration and bridge-domain agents while EVB is off and on, and the IP
// database notification.
#include "evb_env.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include "codec/hsw_agents_switch_msgs.h"
#include "dpa_doubles.h"
#include "framework/qk_notify.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

using namespace evbt;

namespace {

constexpr uint32_t UPLINK = 18, VETH = 60, VETH2 = 61, VETH3 = 62;
const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};

// Fixture with one uplink and three VM ports, each VM in its own bridge domain with the uplink as
// designated receiver. EVB stays off after SetUp, so a test must call enable() before store() is
// anything but null.
class VdpAgent : public EvbTest {
protected:
    void SetUp() override
    {
        EvbTest::SetUp();
        port up;
        up.mac[5] = 0x18;
        add_port(UPLINK, up);
        // The same port value is changed and added three times, so the mode and the first five MAC
        // bytes carry over. Only the VLAN, the bridge domain and the last MAC byte (1, 2, 3)
        // differ between the VMs.
        port vm;
        vm.vlan = 100;
        vm.mode = 2;
        vm.bd = 5;
        memcpy(vm.mac, VM_MAC, 6);
        add_port(VETH, vm);
        vm.vlan = 101;  // bucket 37
        vm.bd = 6;
        vm.mac[5] = 2;
        add_port(VETH2, vm);
        vm.vlan = 164;  // bucket 36... and 100 again in bucket 36 as well
        vm.bd = 7;
        vm.mac[5] = 3;
        add_port(VETH3, vm);
        // These entries must agree with the bd given to the ports above: VLAN 100 leads to domain
        // 5, and domain 5 leads to UPLINK, which is where the VSI's requests then go.
        w().vlan_bd[100] = 5;
        w().vlan_bd[101] = 6;
        w().vlan_bd[164] = 7;
        w().bd_dr[5] = UPLINK;
        w().bd_dr[6] = UPLINK;
        w().bd_dr[7] = UPLINK;
    }
    vdp_vsi_t *vsi(uint32_t ltl = VETH) { return vdp_get_vsi_from_veth_ltl(store(), ltl); }
    // Cuts the first TLV out of the newest request, behind the 18 bytes that precede it in the
    // payload. The length is nine bits, the low bit of the first byte over the second byte, and
    // does not count the two header bytes: 0 and 33 give 33 + 2 = 35 bytes.
    bytes last_tlv()
    {
        auto r = requests();
        if (r.empty())
            return {};
        const bytes &p = r.back().payload;
        return bytes(p.begin() + 18, p.begin() + 18 + ((p[18] & 1) << 8 | p[19]) + 2);
    }
    // Plays the bridge's part for the newest request: first the ECP acknowledgement, then a VDP
    // response in a request of its own. The sequence number follows the request count (one request
    // so far gives 101), so it changes from answer to answer as requests are added.
    void answer(uint8_t status, uint8_t type = 0)
    {
        auto r = requests();
        // A fatal assertion in a helper leaves only the helper; the calling test goes on.
        ASSERT_FALSE(r.empty());
        ack(r.back().ltl, r.back().seq);
        // last_tlv() reads the requests again after the ack, so if the ack lets a queued frame
        // out, that frame is the one answered. Use this helper with a single request outstanding.
        bytes p = mgr_id(), t = response_to(last_tlv(), status, -1, type);
        p.insert(p.end(), t.begin(), t.end());
        request(r.back().ltl, (uint16_t)(100 + requests().size()), p);
    }
    // Notification 16 as the data path sends it (26 bytes).
    int ipdb(uint8_t op, uint32_t ip, uint32_t ltl, uint32_t bd)
    {
        // Zeroed first, so that the bytes not written below (16, 17 and 19 to 25) have a known
        // value.
        uint8_t rec[26] = {};
        qk_put_host32(rec, ip);
        qk_put_host32(rec + 4, ltl);
        qk_put_host32(rec + 8, ltl);
        qk_put_host32(rec + 12, bd);
        rec[18] = op;
        // Going through the notification table instead of calling the handler also tests the
        // registration: the 26 bytes sent here match the length the agent registers.
        return qk_send_dpa_notify_sized(16, rec, sizeof rec);
    }
    // What a log word says while fn runs, with the debug log file on.
    template <class F> std::string said(uint32_t &word, F fn)
    {
        // Both words are globals, so their values are kept and put back at the end; otherwise the
        // flags of one test would leak into the next.
        const uint32_t log_file = qk_debug_log_file, flags = word;
        qk_debug_log_file = 1;
        word = 0x10;
        // Text still in the stdio buffer would otherwise be written after the capture begins and
        // be taken for output of fn. The flush after fn is the counterpart: without it the end of
        // the output could be missed.
        fflush(stdout);
        testing::internal::CaptureStdout();
        fn();
        fflush(stdout);
        std::string s = testing::internal::GetCapturedStdout();
        qk_debug_log_file = log_file;
        word = flags;
        return s;
    }
};

}  // namespace

TEST_F(VdpAgent, every_entry_point_does_nothing_while_evb_is_off)
{
    ASSERT_EQ(store(), nullptr);
    // A well-formed learn record (operation 1, known port and domain), so the handler's 0 below
    // cannot come from bad input.
    uint8_t rec[26] = {};
    qk_put_host32(rec + 4, VETH);
    qk_put_host32(rec + 12, 5);
    rec[18] = 1;
    qk_dr_port_change_t dr{100, UPLINK};
    qk_vdp_arp_entry_t arp{5, 0x0A000001, {0x00, 0x50, 0x56, 0x00, 0x00, 0x01}};
    // The calls run in order while this array is initialised; the loop below only compares
    // results. Some arguments are bad on purpose: with EVB on, URP_enabled(50) returns 2, so a 0
    // here shows that the off state is decided before the range is checked.
    const std::pair<const char *, int> calls[] = {
        {"URP_enabled 50", qk_vdp_URP_enabled(50)},
        {"URP_disabled 1048", qk_vdp_URP_disabled(1048)},
        {"URP_state_update 7", qk_vdp_URP_state_update(7)},
        {"URP_init", qk_vdp_URP_init()},
        {"URP_pc_member_update", qk_vdp_URP_pc_member_update(1040, 18, 1)},
        {"veth_comingup", qk_vdp_veth_comingup(VETH, nullptr, nullptr)},
        {"veth_detaching", qk_vdp_veth_detaching(VETH, 0, nullptr)},
        {"veth_terminate", qk_vdp_veth_terminate(99, 0, nullptr)},
        {"set_evb_parameter", qk_vdp_set_evb_parameter(31, 31)},
        {"ipdb handler", qk_vdp_ipdb_notify_handler(rec)},
        {"dr handler", qk_vdp_dr_port_change_notif_handler(&dr)},
        {"new_arp_entry_learnt", qk_vdp_new_arp_entry_learnt(&arp)},
    };
    for (auto &c : calls)
        EXPECT_EQ(c.second, 0) << c.first;
    // Returning 0 is not enough: the data path must not have been called, and neither a store nor
    // a heap may have been created on the way.
    EXPECT_TRUE(dpadbl::dp().calls.empty());
    EXPECT_EQ(store(), nullptr);
    EXPECT_EQ(vdp_heap, nullptr);
}

TEST_F(VdpAgent, the_start_and_stop_report_under_the_agents_own_word)
{
    std::string s = said(qk_debug_print_qk_vdp_agent, [&] { enable(); });
    EXPECT_NE(s.find("Successfully started the VDP Agent"), std::string::npos) << s;
    EXPECT_NE(vdp_heap, nullptr);
    // Notification 16 is registered for its 26 bytes, 50 for 8.
    EXPECT_EQ(qk_notify_table[16].count, 1);
    EXPECT_EQ(qk_notify_table[16].length[0], 26u);
    EXPECT_EQ(qk_notify_table[50].count, 1);
    EXPECT_EQ(qk_notify_table[50].length[0], 8u);
    s = said(qk_debug_print_qk_vdp_agent, [&] { disable(); });
    EXPECT_NE(s.find("VDP Agent is exiting Cleaning up the Content"), std::string::npos) << s;
    EXPECT_NE(s.find("All VSIs have been cleaned up, Stopping KeepAlive timer"), std::string::npos) << s;
    // The stop must withdraw both handlers, since a notification arriving later would reach an
    // agent whose heap is gone.
    EXPECT_EQ(qk_notify_table[16].count, 0);
    EXPECT_EQ(qk_notify_table[50].count, 0);
    EXPECT_EQ(vdp_heap, nullptr);
    // The station API's word does not carry them.
    s = said(qk_debug_print_qkvdp_stn_api, [&] { enable(); disable(); });
    EXPECT_EQ(s.find("Successfully started the VDP Agent"), std::string::npos) << s;
    EXPECT_EQ(s.find("VDP Agent is exiting"), std::string::npos) << s;
}

TEST_F(VdpAgent, the_stop_deassociates_and_frees_every_vsi_of_every_bucket)
{
    enable();
    // Each VSI is answered before the next one starts, so all three are associated when the stop
    // comes. They arrive in the order 100, 101, 164, which differs from the order expected at the
    // end.
    for (uint32_t l : {VETH, VETH2, VETH3}) {
        ASSERT_EQ(qk_vdp_veth_comingup(l, nullptr, nullptr), 0);
        answer(0);
    }
    ASSERT_NE(vsi(VETH3), nullptr);
    // Requests from this index on belong to the stop; the three associates lie before it.
    size_t n = requests().size();
    disable();
    // The VLAN of each de-associate in the order first sent (ECP's stop
    // sends what it still holds once more).
    std::vector<uint8_t> last;
    auto r = requests();
    for (size_t i = n; i < r.size(); i++) {
        const bytes &p = r[i].payload;
        // The TLV type is the upper seven bits of the first byte; the lowest bit belongs to the
        // length.
        EXPECT_EQ(p[18] >> 1, VDP_TLV_DEASSOC);
        // Byte 34 is the last one of a 35-byte TLV and holds the low byte of the VLAN, enough to
        // tell 100, 101 and 164 apart. Skipping values already seen drops the repeats and keeps
        // the order of first sending.
        if (std::find(last.begin(), last.end(), p[18 + 34]) == last.end())
            last.push_back(p[18 + 34]);
    }
    // Bucket 36 (VLANs 100 and 164, the later VSI at its head), then 37.
    EXPECT_EQ(last, (std::vector<uint8_t>{164, 100, 101}));
    EXPECT_EQ(store(), nullptr);
    EXPECT_EQ(vdp_heap, nullptr);
}

TEST_F(VdpAgent, the_ip_database_binds_and_unbinds_a_vms_address_by_its_operation)
{
    enable();
    ASSERT_EQ(qk_vdp_veth_comingup(VETH, nullptr, nullptr), 0);
    answer(0);
    size_t n = requests().size();
    // Learnt: an associate carrying the address (MACVIDIP, 42 bytes).
    ipdb(1, 0x0A000001, VETH, 5);
    ASSERT_EQ(requests().size(), n + 1);
    bytes t = last_tlv();
    // 42 is the length field of 40 plus two header bytes. The address fills the last four bytes,
    // 38 to 41, in network order.
    ASSERT_EQ(t.size(), 42u);
    EXPECT_EQ(t[24], VDP_FIF_MACVIDIP);
    EXPECT_EQ(qk_get_be32(t.data() + 38), 0x0A000001u);
    // Each change is answered before the next notification, so the request counts below are not
    // blurred by a command still in progress.
    answer(0);
    // Learnt again elsewhere (3) acts as 1; an unknown operation (4) does nothing.
    ipdb(3, 0x0A000002, VETH, 5);
    ASSERT_EQ(requests().size(), n + 2);
    EXPECT_EQ(qk_get_be32(last_tlv().data() + 38), 0x0A000002u);
    answer(0);
    ipdb(4, 0x0A000003, VETH, 5);
    EXPECT_EQ(requests().size(), n + 2);
    EXPECT_EQ(vsi()->vsi_ip, 0x0A000002u);
    // The same address again schedules nothing.
    ipdb(1, 0x0A000002, VETH, 5);
    EXPECT_EQ(requests().size(), n + 2);
    // Removed: the associate without it (MACVID, 35 bytes).
    ipdb(2, 0x0A000002, VETH, 5);
    ASSERT_EQ(requests().size(), n + 3);
    EXPECT_EQ(last_tlv().size(), 35u);
    // Checked ahead of the answer: the address is dropped from the VSI as soon as the notification
    // is handled, not when the bridge confirms it.
    EXPECT_EQ(vsi()->vsi_ip, 0u);
    answer(0);
    // An unreadable bridge domain changes nothing.
    ipdb(1, 0x0A000009, VETH, 99);
    // Domain 99 was never set up in this fixture, and neither a request nor a stored address may
    // result.
    EXPECT_EQ(requests().size(), n + 3);
    EXPECT_EQ(vsi()->vsi_ip, 0u);
}

TEST_F(VdpAgent, a_terminate_after_a_detach_leaves_the_vsi_to_its_pending_deassociate)
{
    enable();
    ASSERT_EQ(qk_vdp_veth_comingup(VETH, nullptr, nullptr), 0);
    answer(0);
    size_t n = requests().size();
    // A zero segment and a null MAC make the agent read both from the port, which works for VETH
    // but not for port 99 further down.
    ASSERT_EQ(qk_vdp_veth_detaching(VETH, 0, nullptr), 0);
    EXPECT_EQ(qk_vdp_veth_terminate(VETH, 0, nullptr), 0);
    // The detach only starts the delay timer, so no de-associate is out yet. The terminate must
    // neither send one early nor free the VSI, whose timer still has to run.
    EXPECT_EQ(requests().size(), n);
    ASSERT_NE(vsi(), nullptr);
    EXPECT_EQ(vsi()->invalid, 1);
    EXPECT_NE(vsi()->deassoc_delay_timer, 0u);
    // Unknown ports: 4; an unreadable port: -1.
    EXPECT_EQ(qk_vdp_veth_terminate(VETH2, 0, nullptr), 4);
    EXPECT_EQ(qk_vdp_veth_detaching(99, 0, nullptr), -1);
    EXPECT_EQ(qk_vdp_veth_detaching(99, 100, nullptr), -1);
    EXPECT_EQ(qk_vdp_veth_detaching(99, 100, VM_MAC), 0);  // given both: found without a read
}

TEST_F(VdpAgent, the_urp_init_evaluates_the_eight_channels_in_order_and_then_elects)
{
    enable();
    port up;
    for (uint32_t l : {19u, 20u, 1041u, 1047u})
        add_port(l, up);
    // Membership is entered on both sides, as the member's pc_ltl and in the channel's member
    // list; the tests keep the two in step when a port joins a channel.
    w().ports[19].pc_ltl = 1041;
    w().ports[20].pc_ltl = 1047;
    w().channel[1041] = {19};
    w().channel[1047] = {20};
    // Members with the role in two channels, the channels down; uplink 18
    // holds the role without being active.
    for (uint32_t l : {18u, 19u, 20u})
        vdp_urp_entry(store(), l)->ltl = l, vdp_urp_entry(store(), l)->enabled = 1;
    w().ports[1041].link = 2;
    w().ports[1047].link = 2;
    // Drops the calls made by the setup, so that the keys collected below come from URP_init
    // alone.
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_vdp_URP_init(), 0);
    std::vector<uint32_t> keys;
    for (auto &c : dpadbl::calls_of(120))
        keys.push_back(c.key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Ports 19 and 20 hold the role as well, and an election prefers the higher LTL. That 18 wins
    // shows that ports inside a channel are passed over even when their channel is down.
    EXPECT_EQ(store()->urp_ltl, UPLINK);
    // Channel 1047 up again: it holds a member with the role and takes it.
    w().ports[1047].link = 1;
    // With no active URP the next init has to elect again; uplink 18 would otherwise still be in
    // place.
    store()->urp_ltl = 0;
    EXPECT_EQ(qk_vdp_URP_init(), 0);
    EXPECT_EQ(store()->urp_ltl, 1047u);
    EXPECT_EQ(qk_vdp_URP_enabled(1047), 0);
    // 1048 is one past the last channel, 1047, and is refused with 2.
    EXPECT_EQ(qk_vdp_URP_state_update(1048), 2);
}

TEST_F(VdpAgent, the_vsi_views_report_the_command_in_progress_and_a_response_only_once_stored)
{
    // Unlike said(), this leaves the log words alone: the views must print without a debug flag
    // being set.
    auto shown = [](auto fn) {
        fflush(stdout);
        testing::internal::CaptureStdout();
        fn();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    };
    std::string s = shown([] { qkvdp_show_vsi_info(VETH); });
    EXPECT_NE(s.find("EVB is not enabled\n"), std::string::npos) << s;
    EXPECT_NE(s.find("No Such VSI(60) present\n"), std::string::npos) << s;
    enable();
    // No command yet: only the identity and the states.
    vdp_vsi_t *v = vdp_create_vsi_from_ltl(store(), VETH2, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    hsw_agents_evb_stn_vsi_info_data_t info{};
    // A leftover value that the call has to overwrite, since a VSI without a command must report 0
    // here.
    info.f296 = 9;
    // The result is 1 while the VSI has no command to report and 0 once it has one, as the later
    // calls show.
    EXPECT_EQ(qk_vdp_prepare_vsi_info(VETH2, &info), 1);
    EXPECT_EQ(info.f287, VETH2);
    EXPECT_EQ(info.f288, 101u);
    EXPECT_EQ(info.f291, VDP_STATION_INIT);
    EXPECT_EQ(info.f292, VDP_TLV_DEASSOC);
    EXPECT_EQ(info.f296, 0u);
    s = shown([] { qkvdp_show_vsi_info(VETH2); });
    EXPECT_NE(s.find("\t There is no valid command on this VSI"), std::string::npos) << s;
    EXPECT_EQ(s.find("CMD TLV"), std::string::npos) << s;
    // The associate in progress, no response: no RSP lines, types 295, 298, 299 zero.
    ASSERT_EQ(qk_vdp_veth_comingup(VETH, nullptr, nullptr), 0);
    EXPECT_EQ(qk_vdp_prepare_vsi_info(VETH, &info), 0);
    EXPECT_EQ(info.f296, 3u);
    // The reported length leaves out the two header bytes: a 35-byte associate shows as 33, and
    // the 42-byte one with an address shows as 40.
    EXPECT_EQ(info.f297, 33u);
    EXPECT_EQ(info.f298, 0u);
    EXPECT_EQ(info.f299, 0u);
    s = shown([] { qkvdp_show_vsi_info(VETH); });
    // Each line behind the daemon's time stamp.
    EXPECT_TRUE(std::regex_search(s, std::regex("(^|\n)[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: "
                                                "VDP VSI Information\n")))
        << s;
    EXPECT_NE(s.find(": \t LTL 60 Segment 100 MAC 0050:5600:0001 IP:0x0\n"), std::string::npos) << s;
    EXPECT_NE(s.find(": \t VSI State 4 State Machine State 3\n"), std::string::npos) << s;
    EXPECT_NE(s.find(": \t CMD TLV Type: 3 TLV Len 33\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("RSP TLV"), std::string::npos) << s;
    EXPECT_EQ(s.find("Rwd Expiry"), std::string::npos) << s;
    answer(0);
    EXPECT_EQ(qk_vdp_prepare_vsi_info(VETH, &info), 0);
    EXPECT_EQ(info.f298, 3u);
    EXPECT_EQ(info.f299, 33u);
    s = shown([] { qkvdp_show_vsi_info(VETH); });
    EXPECT_NE(s.find(": \t RSP TLV Type: 3 TLV Len 33\n"), std::string::npos) << s;
    EXPECT_NE(s.find(": \t Last RSP Time : 0 seconds ago\n"), std::string::npos) << s;
    // A new associate in progress (the address learnt) is reported, not the
    // operational one.
    ipdb(1, 0x0A000001, VETH, 5);
    EXPECT_EQ(qk_vdp_prepare_vsi_info(VETH, &info), 0);
    EXPECT_EQ(info.f297, 40u);
    // The earlier associate was answered, so a value of 3 here would mean that its response is
    // being shown against the new command.
    EXPECT_EQ(info.f298, 0u);
    s = shown([] { qkvdp_show_vsi_info(VETH); });
    EXPECT_NE(s.find(": \t CMD TLV Type: 3 TLV Len 40\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("RSP TLV"), std::string::npos) << s;
}

TEST_F(VdpAgent, the_urp_dump_prints_only_the_entries_that_hold_the_role)
{
    enable();
    port up;
    add_port(19, up);
    // The first uplink to get the role becomes active. Port 19 has the higher LTL but arrives
    // while a URP exists, so it holds the role without being active.
    ASSERT_EQ(qk_vdp_URP_enabled(UPLINK), 0);
    ASSERT_EQ(qk_vdp_URP_enabled(19), 0);
    fflush(stdout);
    testing::internal::CaptureStdout();
    for (uint32_t l : {18u, 19u, 20u, 1040u})
        qk_vdp_show_urp_info(l);
    fflush(stdout);
    std::string s = testing::internal::GetCapturedStdout();
    // The whole output is compared, so a single line for 20 or 1040, which never got the role,
    // fails the test. The number in brackets counts from LTL 18.
    EXPECT_EQ(s, "\tVDP URP(0) LTL 18(is active)\n\t\t TX Count 0\n\t\t RX Count 0\n"
                 "\tVDP URP(1) LTL 19(is not active)\n\t\t TX Count 0\n\t\t RX Count 0\n");
}

namespace {
int other_listener(void *) { return 0; }
}  // namespace

// Start and stop treat a failed registration differently: the start goes on without the port
// change handler, while the stop gives up and keeps its state if the address handler cannot be
// withdrawn.
TEST_F(VdpAgent, a_full_dr_port_row_still_starts_vdp_and_a_station_api_that_cannot_be_withdrawn_keeps_the_store)
{
    // Notification 50 has no room left: the start still counts as done.
    for (uint32_t i = 0; i < QK_DP_NOTIFY_MAX_HANDLERS; i++)
        ASSERT_EQ(qk_dpa_register_notification({50, other_listener, 8}), 0);
    enable();
    EXPECT_NE(store(), nullptr);
    EXPECT_EQ(qk_notify_table[16].count, 1);
    // Notification 16's handler gone from under the agent: the stop fails
    // and leaves the store and the heap.
    const qk_dpa_notify_reg_t ipdb{16, qk_vdp_ipdb_notify_handler, 26};
    ASSERT_EQ(qk_dpa_unregister_notification(ipdb), 0);
    EXPECT_EQ(qk_vdp_agent_exit(0), -1);
    EXPECT_NE(store(), nullptr);
    EXPECT_NE(vdp_heap, nullptr);
    // Put back so that a later stop finds the handler that the failed one missed.
    ASSERT_EQ(qk_dpa_register_notification(ipdb), 0);
    for (uint32_t i = 0; i < QK_DP_NOTIFY_MAX_HANDLERS; i++)
        qk_dpa_unregister_notification({50, other_listener, 8});
    // The agent could not enter this handler at its start because the row was full. It fits only
    // now that the fillers are out, and completes the pair a normal start leaves behind.
    ASSERT_EQ(qk_dpa_register_notification({50, qk_vdp_dr_port_change_notif_handler, 8}), 0);
}
