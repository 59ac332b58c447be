// The OpFlex attach state machine: every reaction of the six states as one
// table of cases (state, event, the fake agent's answer) against the next
// state, the attach status the data path is given (op 795), the requests
// to the fake, the data-path operations and the result; then the transition,
// the frame's guards and the names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hsw_rcli.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agents/port/qk_ppid.h"
#include "qwpa_env.h"

using namespace qwt;

namespace {

// A marker for the table alone, outside the six states. A row with this value expects the lookup
// to find no record, and its history entry is compared with the DESTROYED state instead.
constexpr uint8_t FREED = 255;
// The six states that have a handler. The neighbouring numbers 0 and 7 have names too, but a
// transition to them is refused, as a later test shows.
constexpr uint8_t S_START = QK_PORT_QWPA_STATE_ATTACH_START, S_ACK = QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK,
                  S_NACK = QK_PORT_QWPA_STATE_ATTACH_NACK_RCVD, S_EPP = QK_PORT_QWPA_STATE_WAIT_FOR_EPP,
                  S_UP = QK_PORT_QWPA_STATE_ATTACHED, S_DET = QK_PORT_QWPA_STATE_DETACHED;
// E_PRINT has no row in the table because its outcome is text, not a move; the guard test runs it
// in each of the six states.
enum : uint32_t {
    E_PRINT = QK_PORT_QWPA_EVENT_PRINT_STATE_REQ,
    E_ATTACH = QK_PORT_QWPA_EVENT_ATTACH_FROM_DP,
    E_DETACH = QK_PORT_QWPA_EVENT_DETACH_FROM_DP,
    E_ACK = QK_PORT_QWPA_EVENT_ATTACH_ACK,
    E_NACK = QK_PORT_QWPA_EVENT_ATTACH_NACK,
    E_EPP = QK_PORT_QWPA_EVENT_EPP_DOWNLOADED,
    E_RETRY = QK_PORT_QWPA_EVENT_QWPA_RETRY,
    E_RECONN = QK_PORT_QWPA_EVENT_QWPA_RECONNECT,
    E_DETRESP = QK_PORT_QWPA_EVENT_DETACH_NTFY_RESP,
    E_STALE = QK_PORT_QWPA_EVENT_STALE_EP,
};
// Selects the answer record built for a row. The two attach answers differ in their last argument,
// 1 for an acknowledgement and 2 for a refusal; NO_RESP hands the handler a null pointer.
enum resp_kind { NO_RESP, ACK_ALIAS, NACK_RESP, DET_OK, DET_OTHER_MAC };

// One reaction. The rows fill the fields by position, so a new field belongs at the end with a
// default value; anywhere else it would shift the values of the rows. A row that sets no_cfg has
// to spell out pending_clone as well.
struct sm_case {
    const char *what;
    kind port;
    uint8_t state;
    uint32_t event;
    // As the attach rows of a vEth show, 1 leads to waiting for the acknowledgement, 2 to waiting
    // for the EPP, 3 straight to the bring-up, and -1 is a failure. Rows whose event sends no
    // attach carry 1 as a filler.
    int add_ep;          // the fake's answer to qk_opflex_add_ep
    bool profile;        // the port's profile exists
    resp_kind resp;
    uint8_t next;        // FREED: the record is gone
    // Compared exactly, so NONE claims that no status was given; it does not mean "don't care".
    // Uplinks are the exception, as their status is not compared.
    std::pair<int, int> status;  // last attach status, {-1, -1} none
    // Checked as "at least once", in no particular order, and a call that is not listed passes
    // unnoticed. An empty list is the stricter case, since it forbids the endpoint add and remove
    // requests.
    std::vector<std::string> requests;  // calls the fake must have seen
    // 0 skips the check; it does not claim that the data path stayed quiet.
    uint16_t dp_op;      // a data-path operation that must have run (0: none asked)
    // 0 also covers events that are ignored or not handled, so the next state has to tell those
    // apart from success. A reconnect that resends the attach gives 1, a failure -1.
    int result;
    // The stale endpoint is re-attached through a second record linked to the old one, which is
    // checked after the event.
    bool pending_clone = false;
    bool no_cfg = false;  // an uplink's attach without its channel configuration
};

// The pairs by situation: AUTH once an attach request was tried, even when it failed; EPP while
// the port waits for its policy; NACKED after a refusal; UP when the port is told it may pass
// traffic.
const std::pair<int, int> NONE{-1, -1}, AUTH{2, 147}, EPP{2, 229}, NACKED{2, 123}, UP{0, 0};

// Reading the first row: a vEth in ATTACH_START gets the attach event, the fake answers 1, so the
// record moves to WAIT_ATTACH_ACK with status {2, 147}, add_ep was called and the result is 0. The
// status is given before the profile is applied: "vEth policy known, no profile" ends with {0, 0}
// although the state stays ATTACH_START and the result is -1.
const sm_case cases[] = {
    // ATTACH_START
    {"vEth attach sent", VETH, S_START, E_ATTACH, 1, true, NO_RESP, S_ACK, AUTH, {"add_ep"}, 0, 0},
    {"vEth waits for its EPG", VETH, S_START, E_ATTACH, 2, false, NO_RESP, S_EPP, EPP, {"add_ep"}, 0, 0},
    {"vEth policy known", VETH, S_START, E_ATTACH, 3, true, NO_RESP, S_UP, UP, {"add_reported_ep"}, 790, 0},
    {"vEth policy known, no profile", VETH, S_START, E_ATTACH, 3, false, NO_RESP, S_START, UP, {"add_ep"}, 0, -1},
    {"vEth attach failed", VETH, S_START, E_ATTACH, -1, true, NO_RESP, S_START, AUTH, {"add_ep"}, 0, -1},
    {"uplink profile from pc_type", UPLINK, S_START, E_ATTACH, 1, false, NO_RESP, S_UP, NONE, {}, 790, 0},
    {"uplink on its existing profile", UPLINK, S_START, E_ATTACH, 1, true, NO_RESP, S_UP, NONE, {}, 790, 0, false,
     true},
    {"uplink without profile or channel cfg", UPLINK, S_START, E_ATTACH, 1, false, NO_RESP, S_START, NONE, {}, 0, 0,
     false, true},
    {"system vmknic from op 1017", SYSPORT, S_START, E_ATTACH, 1, false, NO_RESP, S_UP, NONE,
     {"cfg_bm_alloc", "build_epp_prof_from_sod", "add_vnic_prof", "cfg_bm_free"}, 1017, 0},
    {"start: detach", VETH, S_START, E_DETACH, 1, true, NO_RESP, S_DET, NONE, {"remove_ep"}, 1025, 0},
    {"start: EPP ignored", VETH, S_START, E_EPP, 1, true, NO_RESP, S_START, NONE, {}, 0, 0},
    {"start: reconnect ignored", VETH, S_START, E_RECONN, 1, true, NO_RESP, S_START, NONE, {}, 0, 0},
    {"start: stale ignored", VETH, S_START, E_STALE, 1, true, NO_RESP, S_START, NONE, {}, 0, 0},
    {"start: ack not handled", VETH, S_START, E_ACK, 1, true, ACK_ALIAS, S_START, NONE, {}, 0, 0},
    // WAIT_ATTACH_ACK
    {"ack, profile known", VETH, S_ACK, E_ACK, 1, true, ACK_ALIAS, S_UP, UP, {}, 790, 0},
    {"ack, profile missing", VETH, S_ACK, E_ACK, 1, false, ACK_ALIAS, S_EPP, EPP, {"setup_for_epp"}, 0, 0},
    {"nack", VETH, S_ACK, E_NACK, 1, true, NACK_RESP, S_NACK, NACKED, {}, 0, 0},
    {"wait ack: detach", VETH, S_ACK, E_DETACH, 1, true, NO_RESP, S_DET, NONE, {"remove_ep"}, 0, 0},
    {"wait ack: retry", VETH, S_ACK, E_RETRY, 1, true, NO_RESP, S_ACK, NONE, {}, 0, 0},
    {"wait ack: reconnect", VETH, S_ACK, E_RECONN, 1, true, NO_RESP, S_ACK, NONE, {}, 0, 0},
    {"wait ack: EPP ignored", VETH, S_ACK, E_EPP, 1, true, NO_RESP, S_ACK, NONE, {}, 0, 0},
    {"wait ack: attach not handled", VETH, S_ACK, E_ATTACH, 1, true, NO_RESP, S_ACK, NONE, {}, 0, 0},
    // ATTACH_NACK_RCVD
    {"nacked: reconnect resends", VETH, S_NACK, E_RECONN, 1, true, NO_RESP, S_ACK, AUTH, {"add_ep"}, 0, 1},
    {"nacked: reconnect fails", VETH, S_NACK, E_RECONN, -1, true, NO_RESP, S_NACK, AUTH, {"add_ep"}, 0, -1},
    {"nacked: detach", VETH, S_NACK, E_DETACH, 1, true, NO_RESP, S_DET, NONE, {"remove_ep"}, 0, 0},
    {"nacked: retry not handled", VETH, S_NACK, E_RETRY, 1, true, NO_RESP, S_NACK, NONE, {}, 0, 0},
    // WAIT_FOR_EPP
    {"EPP arrives", VETH, S_EPP, E_EPP, 1, true, NO_RESP, S_UP, UP, {"get_encap_info", "add_reported_ep"}, 790, 0},
    {"EPP arrives, no profile", VETH, S_EPP, E_EPP, 1, false, NO_RESP, S_EPP, UP, {}, 0, -1},
    {"wait EPP: retry", VETH, S_EPP, E_RETRY, 1, true, NO_RESP, S_ACK, AUTH, {}, 0, 0},
    {"wait EPP: reconnect by alias sends nothing", VETH, S_EPP, E_RECONN, 1, true, NO_RESP, S_ACK, AUTH, {}, 0, 0},
    {"wait EPP: stale re-attach", VETH, S_EPP, E_STALE, 1, true, NO_RESP, S_DET, NONE, {"remove_ep"}, 0, 0, true},
    {"wait EPP: detach", VETH, S_EPP, E_DETACH, 1, true, NO_RESP, S_DET, NONE, {"remove_ep"}, 0, 0},
    // ATTACHED
    {"up: stale vEth", VETH, S_UP, E_STALE, 1, true, NO_RESP, S_DET, AUTH, {"remove_ep"}, 30, 0, true},
    {"up: stale uplink ignored", UPLINK, S_UP, E_STALE, 1, true, NO_RESP, S_UP, NONE, {}, 0, 0},
    {"up: stale system port ignored", SYSPORT, S_UP, E_STALE, 1, true, NO_RESP, S_UP, NONE, {}, 0, 0},
    {"up: reconnect resends", VETH, S_UP, E_RECONN, 1, true, NO_RESP, S_ACK, AUTH, {"add_ep"}, 0, 1},
    {"up: reconnect of a system port ignored", SYSPORT, S_UP, E_RECONN, 1, true, NO_RESP, S_UP, NONE, {}, 0, 0},
    {"up: reconnect of a VTEP without address", CTRL, S_UP, E_RECONN, 1, true, NO_RESP, S_UP, NONE, {}, 0, 0},
    {"up: ack ignored", VETH, S_UP, E_ACK, 1, true, ACK_ALIAS, S_UP, NONE, {}, 0, 0},
    {"up: retry", VETH, S_UP, E_RETRY, 1, true, NO_RESP, S_UP, NONE, {}, 0, 0},
    {"up: detach", VETH, S_UP, E_DETACH, 1, true, NO_RESP, S_DET, NONE, {"remove_ep"}, 1025, 0},
    {"up: nack not handled", VETH, S_UP, E_NACK, 1, true, NACK_RESP, S_UP, NONE, {}, 0, 0},
    // DETACHED
    {"detach answer frees", VETH, S_DET, E_DETRESP, 1, true, DET_OK, FREED, NONE, {}, 0, 0},
    {"detach answer for another MAC", VETH, S_DET, E_DETRESP, 1, true, DET_OTHER_MAC, S_DET, NONE, {}, 0, -1},
    {"late ack by alias", VETH, S_DET, E_ACK, 1, true, ACK_ALIAS, S_DET, NONE, {"get_encap_info"}, 0, 0},
    {"detached: nack ignored", VETH, S_DET, E_NACK, 1, true, NACK_RESP, S_DET, NONE, {}, 0, 0},
    {"detached: second detach not handled", VETH, S_DET, E_DETACH, 1, true, NO_RESP, S_DET, NONE, {}, 0, 0},
    {"detached: retry", VETH, S_DET, E_RETRY, 1, true, NO_RESP, S_DET, NONE, {}, 0, 0},
    {"detached: reconnect", VETH, S_DET, E_RECONN, 1, true, NO_RESP, S_DET, NONE, {}, 0, 0},
    {"detached: EPP ignored", VETH, S_DET, E_EPP, 1, true, NO_RESP, S_DET, NONE, {}, 0, 0},
    {"detached: stale ignored", VETH, S_DET, E_STALE, 1, true, NO_RESP, S_DET, NONE, {}, 0, 0},
};

// Has to differ from the MAC the notifies carry, or the answer built with it would match the
// record and free it.
const uint8_t OTHER_MAC[6] = {0x02, 0, 0, 0, 0, 9};

}  // namespace

// Runs each row on a record of its own: build the port, force it into the starting state, deliver
// one event, then compare state, status, requests, operations and history. The trace names the row
// in a failure message.
TEST_F(QwpaTest, EveryReactionOfTheSixStates)
{
    uint32_t n_case = 0;
    for (const sm_case &c : cases) {
        SCOPED_TRACE(c.what);
        n_case++;
        // Keeps the port within 1 to 28: row 1 gets port 2, row 27 port 28, row 28 port 1. Row 29
        // is back on port 2, which is why each row has to free its record at the end.
        uint32_t port = n_case % 28 + 1;
        qwpafake::reset();
        // Set after the reset, so that the reset cannot undo it.
        qwpafake::fake().add_ep = c.add_ep;
        dpadbl::dp().calls.clear();
        // Ports repeat but aliases do not, so a row without a profile cannot find one that an
        // earlier row made under the same name.
        std::string alias = std::string("pg-") + std::to_string(n_case);
        if (c.profile)
            profile(alias);
        qk_attach_notify_t n = notify(c.port, port, alias);
        uint32_t ifx = if_index_of(c.port, port);
        // The record is created and queued by hand, not through the notify entry point, which
        // would already deliver an attach event and move the state on.
        qk_attach_info *info = qk_create_attach_info(ifx, &n, nullptr);
        ASSERT_NE(info, nullptr);
        qk_port_queue_attach(info);
        // A detached port is no longer wanted active, so the flag is cleared to match the state;
        // the stale rows check the same pairing after their own move to DETACHED.
        if (c.state == S_DET)
            info->flags &= ~QK_ATT_INFO_FLAG_DESIRED_ACTIVE;
        qk_port_state_qwpa_transition(info, c.state);
        // Without this check a refused transition would leave another state's handler in place and
        // the row would test the wrong reaction.
        ASSERT_EQ(info->qwpa_state, c.state);

        // The answer lives on this frame until the row ends, so the pointer handed to the handler
        // stays valid throughout the delivery.
        qk_qwpa_port_trans_resp_t r{};
        qk_qwpa_port_trans_resp_t *resp = nullptr;
        if (c.resp == ACK_ALIAS)
            r = qwpafake::attach_resp(ifx, MAC, alias, 1);
        else if (c.resp == NACK_RESP)
            r = qwpafake::attach_resp(ifx, MAC, alias, 2);
        else if (c.resp == DET_OK)
            r = qwpafake::detach_resp(ifx, MAC, alias);
        else if (c.resp == DET_OTHER_MAC)
            r = qwpafake::detach_resp(ifx, OTHER_MAC, alias);
        if (c.resp != NO_RESP)
            resp = &r;
        uint8_t phys_block[8] = {};
        void *data = nullptr;
        // Bytes 7 to 14 of the notify serve as the uplink's channel configuration. With neither
        // this block nor a profile the uplink stays in ATTACH_START with result 0; with a profile
        // already there it comes up without the block.
        if (c.port == UPLINK && c.event == E_ATTACH && !c.no_cfg) {
            memcpy(phys_block, reinterpret_cast<uint8_t *>(&n) + 7, sizeof phys_block);
            data = phys_block;
        }
        // Read before the event, because a detach answer can free the record and its attach data,
        // while the status and history checks below still need the LTL.
        uint32_t ltl = qk_attach_data_ltl(info->att_data);

        int result = deliver(info, c.event, resp, data);
        EXPECT_EQ(result, c.result);
        // Looked up afresh by interface index: once the record is freed, info dangles and must not
        // be followed.
        qk_attach_info *after = qk_port_get_attach(ifx);
        if (c.next == FREED) {
            EXPECT_EQ(after, nullptr);
        } else {
            // Has to stop the test on a mismatch, since the checks that follow read through info.
            ASSERT_EQ(after, info);
            EXPECT_EQ((int)info->qwpa_state, (int)c.next);
        }
        if (c.port != UPLINK) {
            EXPECT_EQ(attach_status(ltl), c.status);
        }
        for (const std::string &req : c.requests) {
            EXPECT_GE(qwpafake::called(req), 1u) << req;
        }
        // A row that lists nothing must have sent no endpoint request at all. A row that lists
        // some other call, such as the late acknowledgement with get_encap_info, does not get this
        // check.
        if (c.requests.empty()) {
            EXPECT_EQ(qwpafake::called("add_ep") + qwpafake::called("remove_ep") + qwpafake::called("add_tunnel_ep"),
                      0u);
        }
        if (c.dp_op) {
            EXPECT_GE(dp_calls(c.dp_op), 1u) << c.dp_op;
        }
        // Picks the rows where an uplink or a system port came up with no profile beforehand, so
        // the attach itself must have made one and entered it under the port's alias.
        if (c.event == E_ATTACH && c.port != VETH && !c.profile && c.next == S_UP) {
            // A profile made on the host is of class SOD.
            qk_ppid_entry *e = nullptr;
            EXPECT_NE(qk_lookup_ppid(alias.c_str(), &e), 0u);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->obj_class, (uint32_t)QK_QWPA_REQ_SOD);
        }
        // The two records point at each other. The new one waits in ATTACH_START, marked as
        // pending, while the old one goes through its detach and is no longer wanted active.
        if (c.pending_clone && after) {
            ASSERT_NE(info->pending, nullptr);
            EXPECT_EQ(info->pending->pending, info);
            EXPECT_TRUE(info->pending->flags & QK_ATT_INFO_FLAG_PENDING_ATTACH);
            EXPECT_EQ(info->pending->qwpa_state, S_START);
            EXPECT_FALSE(info->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE);
        }
        // The history noted the event with the states around it.
        const qk_port_hist_entry &h = port_hist[ltl];
        // The events form a ring of 16 and event_idx is the next slot to write. Adding 15 steps
        // back by one without going negative: index 5 gives 4, index 0 gives 15.
        const qk_port_hist_event_t &e = h.events[(h.event_idx + 15) % 16];
        EXPECT_EQ((uint32_t)e.event, c.event);
        EXPECT_EQ(e.state_before, c.state);
        // A freed record has no state left to read, so the history records DESTROYED as the state
        // after the event.
        EXPECT_EQ(e.state_after, c.next == FREED ? (uint8_t)QK_PORT_QWPA_STATE_DESTROYED : c.next);
        // The pending record goes first, because its only pointer here is inside the record freed
        // next.
        if (after && after->pending)
            qk_free_attach_info(after->pending, 1);
        if (after)
            qk_free_attach_info(after, 1);
    }
}

// The main path of a vEth: sent, acknowledged without its profile, the EPP
// downloaded and the port brought up on its profile.
TEST_F(QwpaTest, VethAttachAckThenEppBringsItUp)
{
    // In these tests the LTL of a local vEth is its port number plus 50: port 3 gives 53 here, and
    // ports 7, 8 and 9 give 57, 58 and 59 further down.
    uint32_t ltl = 53;
    qk_attach_notify_t n = notify(VETH, 3, "pg-web");
    qwpafake::fake().add_ep = 1;
    // One call creates the record, queues it and delivers the attach event; the fake's answer 1
    // leaves it waiting for the acknowledgement.
    qk_qwpa_port_process_attach_notify(&n);
    qk_attach_info *info = qk_port_get_attach(pat::lveth(3));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->qwpa_state, S_ACK);
    EXPECT_EQ(attach_status(ltl), AUTH);

    qk_qwpa_port_trans_resp_t ack = qwpafake::attach_resp(info->if_index, MAC, "pg-web", 1);
    EXPECT_EQ(qk_qwpa_port_process_attach_resp(&ack), 0);
    EXPECT_EQ(info->qwpa_state, S_EPP);
    EXPECT_EQ(attach_status(ltl), EPP);
    EXPECT_EQ((uint32_t)port_hist[ltl].trans[0].event, (uint32_t)QK_QWPA_TE_ATTACH_ACK_RECV);

    // Made only now: had the profile existed earlier, the acknowledgement would have brought the
    // port up directly. It must exist before the download, since an EPP that finds no profile
    // fails and leaves the port waiting.
    uint32_t ppid = profile("pg-web");
    size_t applies = dp_calls(790);
    // The EPP of another EPG passes the port by; its own brings it up.
    qk_opflex_epp_spec other = qwpafake::epp_spec("pg-db"), web = qwpafake::epp_spec("pg-web");
    qk_qwpa_process_epp_download(&other);
    EXPECT_EQ(info->qwpa_state, S_EPP);
    qk_qwpa_process_epp_download(&web);
    // Two EPPs were downloaded but only the matching one reached a port, so the count is 1.
    EXPECT_EQ(qwpafake::called("epp_download_per_intf"), 1u);
    EXPECT_EQ(info->qwpa_state, S_UP);
    EXPECT_EQ(info->pp_id, ppid);
    EXPECT_EQ(attach_status(ltl), UP);
    EXPECT_GT(dp_calls(790), applies);
    EXPECT_EQ(info->encap_type, 1u);
    EXPECT_EQ(info->encap_value, 300u);
    // A bring-up through the EPP download leaves the count at 0, unlike an acknowledgement that
    // finds the profile ready, which the EPP DN test below expects to count 1.
    EXPECT_EQ(qk_find_prof_by_ppid(ppid)->port_ref_cnt, 0u);
}

// An acknowledgement naming the port by a 512-character EPP DN: the attach
// data keeps it terminated at 511 characters.
TEST_F(QwpaTest, LongEppDnStaysTerminated)
{
    qk_attach_notify_t n = notify(VETH, 4, "pg-dn");
    qk_qwpa_port_process_attach_notify(&n);
    qk_attach_info *info = qk_port_get_attach(pat::lveth(4));
    ASSERT_NE(info, nullptr);
    // An empty alias makes the DN the port's identity, which the use_eppdn check below confirms.
    qk_qwpa_port_trans_resp_t ack = qwpafake::attach_resp(info->if_index, MAC, "", 1);
    memset(ack.eppdn, 'd', sizeof ack.eppdn);  // no NUL at all
    EXPECT_EQ(deliver(info, E_ACK, &ack), 0);
    EXPECT_EQ(info->att_data->use_eppdn, 1);
    // strnlen stops at the size of the field, so a lost terminator shows up as a wrong length and
    // not as a read past the end.
    EXPECT_EQ(strnlen(info->att_data->eppdn, sizeof info->att_data->eppdn), 511u);

    // The same in a late acknowledgement while detached.
    qk_port_state_qwpa_transition(info, S_DET);
    // Overwrites the terminator left by the first acknowledgement; the length below can then be
    // right only if the late one writes its own.
    memset(info->att_data->eppdn, 'x', sizeof info->att_data->eppdn);
    EXPECT_EQ(deliver(info, E_ACK, &ack), 0);
    EXPECT_EQ(strnlen(info->att_data->eppdn, sizeof info->att_data->eppdn), 511u);

    // An EPP DN identity with an empty DN is refused.
    qk_qwpa_port_trans_resp_t empty = qwpafake::attach_resp(info->if_index, MAC, "", 1);
    EXPECT_EQ(deliver(info, E_ACK, &empty), -1);
}

// An acknowledgement naming the port by its EPP DN: the bring-up finds the
// profile through the DN's ppid entry.
TEST_F(QwpaTest, AckByEppDnBringsThePortUpOnThatProfile)
{
    const std::string dn = "uni/tn-t1/ap-app/epg-web";
    // Two profiles exist, one under the DN and one under the port's alias. Both could serve the
    // port, so the pp_id check below proves that the DN decides.
    uint32_t ppid = profile(dn);
    qk_profile_cfg *alias_prof = qk_find_prof_by_ppid(profile("pg-seven"));
    qk_attach_notify_t n = notify(VETH, 7, "pg-seven");
    qk_qwpa_port_process_attach_notify(&n);
    qk_attach_info *info = qk_port_get_attach(pat::lveth(7));
    ASSERT_NE(info, nullptr);
    // The request out: the port holds its alias's profile.
    EXPECT_EQ(info->qwpa_prof_reserved & 1, 1u);
    EXPECT_EQ(alias_prof->opflex_pending_acks, 1);
    // The table id 0x55 travels with the answer and has to arrive in two places, the port's attach
    // data and the ppid entry of the DN.
    qk_qwpa_port_trans_resp_t ack = qwpafake::attach_resp(info->if_index, MAC, "", 1, dn, 0x55);
    EXPECT_EQ(qk_qwpa_port_process_attach_resp(&ack), 0);
    EXPECT_EQ(info->qwpa_state, S_UP);
    EXPECT_EQ(info->qwpa_prof_reserved & 1, 0u) << "released once up";
    // The reservation sits on the alias's profile while the port came up on the DN's, so the
    // release has to reach the profile that was reserved, not the one now in use.
    EXPECT_EQ(alias_prof->opflex_pending_acks, 0);
    EXPECT_EQ(info->pp_id, ppid);
    // An acknowledgement that finds the profile ready counts a port on it.
    EXPECT_EQ(qk_find_prof_by_ppid(ppid)->port_ref_cnt, 1u);
    EXPECT_EQ(info->att_data->table_id, 0x55u);
    EXPECT_EQ(qk_retrieve_ppid_entry(ppid)->table_id, 0x55u);
    EXPECT_EQ(qwpafake::called("request_useg_info"), 1u);
    EXPECT_EQ(attach_status(57), UP);
}

// An acknowledgement by alias for a port acknowledged by EPP DN before, with
// no usable profile, asks again under the new identity and ends there: the
// port stays waiting for its acknowledgement with its attach status as it
// was. The same by alias again waits for the EPP.
TEST_F(QwpaTest, AnAliasAckAfterAnEppDnAsksAgainAndKeepsWaiting)
{
    qk_attach_notify_t n = notify(VETH, 8, "pg-eight");
    qk_qwpa_port_process_attach_notify(&n);
    qk_attach_info *info = qk_port_get_attach(pat::lveth(8));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->qwpa_state, S_ACK);
    // Set by hand to stand for an earlier acknowledgement by EPP DN, so that the next one by alias
    // counts as a change of identity.
    info->att_data->use_eppdn = 1;
    // {2, 77} is none of the pairs the state machine gives in the table, so finding it again later
    // proves that no status was given in between.
    qk_port_set_port_attach_status(info, 2, 77);
    qk_qwpa_port_trans_resp_t ack = qwpafake::attach_resp(info->if_index, MAC, "pg-eight", 1);
    EXPECT_EQ(deliver(info, E_ACK, &ack), 0);
    EXPECT_EQ(info->qwpa_state, S_ACK);
    EXPECT_EQ(info->att_data->use_eppdn, 0);
    EXPECT_EQ(attach_status(58), std::make_pair(2, 77));
    EXPECT_EQ(qwpafake::called("setup_for_epp changed"), 1u);
    EXPECT_EQ(deliver(info, E_ACK, &ack), 0);
    // Both acknowledgements call setup_for_epp, but only the first as a change. That one cleared
    // use_eppdn, so the second finds the same identity and moves on to WAIT_FOR_EPP.
    EXPECT_EQ(qwpafake::called("setup_for_epp"), 2u);
    EXPECT_EQ(info->qwpa_state, S_EPP);
    EXPECT_EQ(attach_status(58), EPP);
}

// A VTEP VM port goes down locally without an endpoint detach, its
// error-disabled state cleared by LTL; a control-profile vmknic's detach
// leaves the VTEP count at 0 when it is 0. A detach answer naming another
// EPP DN for the same MAC warns and still frees the record.
TEST_F(QwpaTest, VtepVmDetachAndAnAnswerNamingAnotherPolicy)
{
    profile("pg-vm");
    qk_attach_notify_t n = notify(VETH, 9, "pg-vm");
    qk_attach_info *info = qk_create_attach_info(pat::lveth(9), &n, nullptr);
    ASSERT_NE(info, nullptr);
    qk_port_queue_attach(info);
    info->flags |= QK_ATT_INFO_FLAG_VTEP_VM;
    qk_port_state_qwpa_transition(info, S_UP);
    // Clears what creating and placing the record may have caused, so the counts below belong to
    // the detach alone.
    qwpafake::reset();
    dpadbl::dp().calls.clear();
    EXPECT_EQ(deliver(info, E_DETACH), 0);
    EXPECT_EQ(info->qwpa_state, S_DET);
    EXPECT_EQ(qwpafake::called("remove_ep"), 0u);
    std::vector<dpadbl::call> c1025 = dpadbl::calls_of(QK_PA_OP_CLEAR_PORT_ERR_DISABLE);
    ASSERT_EQ(c1025.size(), 1u);
    // The operation carries the LTL in the first four bytes of its input and leaves the key at 0.
    // The bytes are copied out because the buffer is not typed.
    EXPECT_EQ(c1025[0].key, 0u);
    uint32_t ltl = 0;
    memcpy(&ltl, c1025[0].in.data(), 4);
    EXPECT_EQ(ltl, 59u);

    strcpy(info->att_data->eppdn, "uni/tn-a/epg-one");
    qk_qwpa_port_trans_resp_t r = qwpafake::detach_resp(info->if_index, MAC, "pg-vm");
    // MAC and alias still match the record and only the DN differs. A wrong MAC is refused with -1
    // and keeps the record, whereas a wrong DN only produces the warning.
    strcpy(r.eppdn, "uni/tn-a/epg-two");
    uint32_t file = qk_debug_log_file, was = qk_debug_print_qkportagent;
    // The warning reaches stdout for the capture only with the log switch and the port agent's
    // warning bit set. Both are globals, so their old values are put back right after the capture.
    qk_debug_log_file = 1;
    qk_debug_print_qkportagent |= QKDEBUG_WARNING;
    testing::internal::CaptureStdout();
    EXPECT_EQ(deliver(info, E_DETRESP, &r), 0);
    std::string out = testing::internal::GetCapturedStdout();
    qk_debug_log_file = file;
    qk_debug_print_qkportagent = was;
    EXPECT_EQ(qk_port_get_attach(pat::lveth(9)), nullptr);
    EXPECT_NE(out.find("qk_port_state_qwpa_port_detached: detach ack received for wrong epp uni/tn-a/epg-two, "
                       "expected for uni/tn-a/epg-one\n"),
              std::string::npos)
        << out;

    qk_attach_notify_t c = notify(CTRL, 6, "vtep-pg");
    qk_attach_info *vtep = qk_create_attach_info(pat::lveth(6), &c, nullptr);
    ASSERT_NE(vtep, nullptr);
    qk_port_queue_attach(vtep);
    qk_port_state_qwpa_transition(vtep, S_UP);
    // Set after the move to ATTACHED, so the detach starts from exactly 0, where a further
    // decrement would no longer compare equal to 0.
    no_of_qwpa_vteps = 0;
    opflex_ltl = 51;
    EXPECT_EQ(deliver(vtep, E_DETACH), 0);
    EXPECT_EQ(no_of_qwpa_vteps, 0u);
    opflex_ltl = 0;
    // The detached record would stay queued for an answer that this test does not send, so it is
    // freed by hand.
    qk_free_attach_info(vtep, 1);
}

// The profile reservation follows the outstanding attach request: taken
// when it goes out and again on a retry, released on a refusal and on a
// detach while waiting, taken again by the resend after a reconnect.
TEST_F(QwpaTest, TheProfileIsReservedWhileAnAttachAwaitsItsAnswer)
{
    qk_profile_cfg *p = qk_find_prof_by_ppid(profile("pg-res"));
    ASSERT_NE(p, nullptr);
    qwpafake::fake().add_ep = 1;
    qk_attach_notify_t n = notify(VETH, 10, "pg-res");
    qk_qwpa_port_process_attach_notify(&n);
    qk_attach_info *info = qk_port_get_attach(pat::lveth(10));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->qwpa_state, S_ACK);
    // Reads the port's reserved bit and the profile's count together, fresh at each call. With a
    // single port on the profile the two must move in step, 1 and 1 or 0 and 0.
    auto held = [&] { return std::make_pair(info->qwpa_prof_reserved & 1, (uint32_t)p->opflex_pending_acks); };
    EXPECT_EQ(held(), std::make_pair(1u, 1u));
    // Dropped by hand first; otherwise the check after the retry would read 1 and 1 whether or not
    // the retry reserved anything.
    qk_qwpa_port_release_profile(info);
    EXPECT_EQ(deliver(info, E_RETRY), 0);
    EXPECT_EQ(held(), std::make_pair(1u, 1u)) << "a retry reserves again";
    qk_qwpa_port_trans_resp_t nack = qwpafake::attach_resp(info->if_index, MAC, "pg-res", 2);
    EXPECT_EQ(deliver(info, E_NACK, &nack), 0);
    EXPECT_EQ(held(), std::make_pair(0u, 0u)) << "a refusal releases";
    // Starts from the refused state with nothing held. Result 1 means that the attach was sent
    // again, and with it the reservation is taken anew.
    EXPECT_EQ(deliver(info, E_RECONN), 1);
    EXPECT_EQ(info->qwpa_state, S_ACK);
    EXPECT_EQ(held(), std::make_pair(1u, 1u)) << "the resend reserves";
    EXPECT_EQ(deliver(info, E_DETACH), 0);
    EXPECT_EQ(held(), std::make_pair(0u, 0u)) << "a detach while waiting releases";
}

// State number and handler pointer must change together. A refused number leaves both as they
// were, an accepted one replaces both, so an event cannot reach the handler of a different state.
TEST_F(QwpaTest, TransitionRefusesStatesWithoutHandler)
{
    qk_attach_notify_t n = notify(VETH, 5);
    qk_attach_info *info = qk_create_attach_info(pat::lveth(5), &n, nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->qwpa_state, S_START);
    // 0 and 7 are named states without a handler, 8 is the first number past the names, and 200 is
    // far outside.
    for (uint8_t bad : {0, 7, 8, 200}) {
        qk_port_state_qwpa_transition(info, bad);
        EXPECT_EQ(info->qwpa_state, S_START) << (int)bad;
        EXPECT_EQ(info->port_state_fn, qk_port_state_qwpa_attach_start);
    }
    qk_port_state_qwpa_transition(info, S_UP);
    EXPECT_EQ(info->port_state_fn, qk_port_state_qwpa_port_attached);
    qk_free_attach_info(info, 1);
}

// Covers what the handlers check before they react: the event's range, the answer that some events
// need, and the records themselves.
TEST_F(QwpaTest, FrameGuardsAndEventsBeyondTheTable)
{
    qk_attach_notify_t n = notify(VETH, 6);
    qk_attach_info *info = qk_create_attach_info(pat::lveth(6), &n, nullptr);
    qk_port_queue_attach(info);
    // Events 10 and 11: not handled, result 0, nothing changed.
    for (uint32_t ev : {10u, 11u}) {
        // The result starts at 7, so the 0 expected afterwards must have been written by the
        // handler. Event 10 lies just below the event count of 11 but has no name; 11 is the first
        // past the count.
        qk_qwpa_port_event_rec_t rec = {info, nullptr, nullptr, 7};
        EXPECT_EQ(qk_port_state_qwpa_attach_start(ev, &rec), 0);
        EXPECT_EQ(rec.result, 0);
        EXPECT_EQ(info->qwpa_state, S_START);
    }
    // An acknowledgement or a detach answer without the answer.
    qk_port_state_qwpa_transition(info, S_ACK);
    EXPECT_EQ(deliver(info, E_ACK), -1);
    EXPECT_EQ(info->qwpa_state, S_ACK);
    qk_port_state_qwpa_transition(info, S_DET);
    EXPECT_EQ(deliver(info, E_DETRESP), -1);
    // A detach answer event without its answer must not free the record, as nothing shows which
    // endpoint was answered.
    ASSERT_EQ(qk_port_get_attach(info->if_index), info);
    // No event record, no attach record.
    EXPECT_EQ(qk_port_state_qwpa_port_detached(E_RETRY, nullptr), -1);
    qk_qwpa_port_event_rec_t none = {nullptr, nullptr, nullptr, 0};
    // With an event record at hand the refusal is also stored in its result field; with none, the
    // return value is all the caller gets.
    EXPECT_EQ(qk_port_state_qwpa_port_detached(E_RETRY, &none), -1);
    EXPECT_EQ(none.result, -1);

    // PRINT_STATE_REQ on a record without attach data: the 12-character label.
    qk_attach_info bare{};
    for (uint8_t s : {S_START, S_ACK, S_NACK, S_EPP, S_UP, S_DET}) {
        qk_port_state_qwpa_transition(&bare, s);
        // The print writes at this global pointer and moves it forward, so the distance from the
        // buffer's start is the length of the output. It is rewound for each state and set to null
        // afterwards.
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        qk_qwpa_port_event_rec_t rec = {&bare, nullptr, nullptr, 5};
        EXPECT_EQ(bare.port_state_fn(E_PRINT, &rec), 0);
        EXPECT_EQ(rec.result, 0);
        std::string out(hsw_rcli_buffer, (size_t)(hsw_rcli_buffer_ptr - hsw_rcli_buffer));
        hsw_rcli_buffer_ptr = nullptr;
        // The label has a fixed width: "NEW-ATTACH" has 10 characters and gets two blanks,
        // "WAIT_ATT_ACK" fills the 12 exactly.
        EXPECT_EQ(out.size(), 12u) << out;
        if (s == S_START) {
            EXPECT_EQ(out, "NEW-ATTACH  ");
        }
        if (s == S_ACK) {
            EXPECT_EQ(out, "WAIT_ATT_ACK");
        }
    }
    // Other events on a record without attach data are refused.
    qk_qwpa_port_event_rec_t rec = {&bare, nullptr, nullptr, 0};
    // The loop left the record in DETACHED, so that state's handler answers. On a record with
    // attach data the same retry gives 0, as the table shows.
    EXPECT_EQ(bare.port_state_fn(E_RETRY, &rec), -1);
}

// Checks the names at both ends of the ranges: state 7 and event 9 are the last with a name, and
// the next number already falls back to the common text. The event count is 11, one more than the
// named events 0 to 9 would give.
TEST_F(QwpaTest, StateAndEventNames)
{
    EXPECT_STREQ(qk_get_qwpa_state_str(0), "INITIAL");
    EXPECT_STREQ(qk_get_qwpa_state_str(7), "DESTROYED");
    EXPECT_STREQ(qk_get_qwpa_state_str(8), "_UNDEFINED_");
    EXPECT_STREQ(qk_get_qwpa_event_str(9), "STALE_EP");
    EXPECT_STREQ(qk_get_qwpa_event_str(10), "_UNDEFINED_");
    EXPECT_EQ(qk_port_get_qwpa_event_count(), 11u);
}
