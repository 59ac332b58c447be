// The platform-manager agent: its opcodes, the answer to heartbeat requests
// and the unsolicited heartbeat, the heartbeat budget, the 5-second liveness
// timer that puts the module into headless mode, the module reset and the
// statistics.
#include <cstdio>
#include <cstring>
#include <ctime>

#include <hsw/hsw_version.h>
#include <hsw/qk_dpa_indirect.h>

#include "agents/l2/qk_l2_agent.h"
#include "agents/vxlan/qk_vxlan_agent.h"
#include "agents/lisp/qk_lisp.h"
#include "agents/l2mcast/qk_l2mcast_agent.h"
#include "agents/netflow/qk_monitor_agents.h"
#include "agents/span/span_ports.h"
#include "qk_pfm_agent.h"
#include "agents/port/qk_port_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/table/qk_table_agent.h"
#include "agents/vsim/qk_vsim_agent.h"
#include "agents/ztg/qk_ztg_agent.h"
#include "aipc/dpa_platform_timer.h"
#include "dpa_call.h"
#include "agents/diag/dpa_ccheck.h"
#include "core/dpa_hblog.h"
#include "codec/hsw_mgr_msgs.h"
#include "framework/qk_agent.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "codec/tlvu.h"
#include "framework/qk_framework_log.h"

// Answers the supervisor's heartbeats and watches for their absence. A heartbeat that passes the
// checks refills the sender's hb_countdown from max_num_hb_misses; the periodic nodeid_timer_hdlr
// counts it down, declares the connection failed once it has run out, and asks for node ids again
// when no connection is left alive. qk_pfm_agent_init installs the handler table, starts the timer
// and reports the agent to the DP, and qk_pfm_agent_exit takes these back. The globals here and
// pfm_stats are shared by the request handler, the timer and the statistics dump.
int32_t qk_card_headless_mode = 0;
const uint32_t cap_flags = 1;
// Monotonic time of the last answer that got past the rate limit. The zero start makes the first
// request look long overdue.
struct timespec heartbeat_last_time = {0, 0};
// Stays 1 until the first heartbeat answer has been attempted; it triggers the single syslog
// restart.
int first_time = 1;
// Read from the DP as one byte by the timer. Once it is nonzero the timer stops asking.
uint8_t qk_dp_init_state = 0;
qk_pfm_stats_t pfm_stats;

namespace {

// A gap up to and including this is too short, so an answer needs at least 500000000 ns, half a
// second, since the last one.
constexpr uint32_t HB_MIN_GAP_NS = 499999999;
// Bytes in the module bitmap of a heartbeat, which gives room for 128 * 8 = 1024 module numbers.
constexpr uint32_t HB_BITMAP_SIZE = 128;
constexpr int32_t HB_LOSS_MIN = 6, HB_LOSS_MAX = 30, HB_LOSS_DEFAULT_BUDGET = 6;

struct pfm_opcode_row {
    uint32_t opcode;
    qk_agent_handler_t handler;
};

}  // namespace

namespace {

// Init and exit both walk this table, so a handler added here is installed and removed without
// further code. The two switch-table opcodes share one handler.
const pfm_opcode_row pfm_opcodes[] = {
    {HZQ_OPC_HSW_MGR_HEARTBEAT, qk_pfm_heartbeat_handler},
    {HZQ_OPC_HSW_MGR_NODEID, qk_nodeid_resp_handler},
    {HZQ_OPC_HSW_MGR_MODINS_START, qk_modins_start_handler},
    {HZQ_OPC_HSW_MGR_MODINS_END, qk_modins_end_handler},
    {HZQ_OPC_NFM_SWITCH_TABLE, qk_nfm_switch_table_handler},
    {HZQ_OPC_NFM_SWITCH_TABLE_NOTIF, qk_nfm_switch_table_handler},
    {HZQ_OPC_HSW_MGR_SUP_SWITCHED, qk_pfm_sup_switched_handler},
    {HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS, qk_pfm_inter_sup_max_hb_loss_update},
    {HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS_UCAST, qk_pfm_inter_sup_max_hb_loss_ucast},
    {HZQ_OPC_INSTALL_ISSU_LC_SRG_REQ, qk_pfm_install_issu_get_srg_handler},
    {HZQ_OPC_HSW_MGR_BEACON_STATE, qk_beacon_get_state_handler},
    {HZQ_OPC_SM_SSH_KEY_EXCHG, qk_pfm_handle_ssh_key_exchg_msg},
    {HZQ_OPC_HSW_MGR_SM_GET_MGMT_INT_REQ, qk_pfmagent_sm_get_mgmt_int_info},
};
constexpr size_t PFM_OPCODES = sizeof pfm_opcodes / sizeof pfm_opcodes[0];
// Adding or removing a row means changing this count too, otherwise the build stops.
static_assert(PFM_OPCODES == 13);

uint32_t set_dp_word(uint16_t op, uint32_t value)
{
    // The operation gets the address of the parameter, which lives only as long as this call.
    return qk_dpa_call_indirect_simple(op, 0, QK_DPA_FLAG_IN, &value, sizeof value);
}

uint32_t now_seconds(void) { return (uint32_t)time(nullptr); }

// The heartbeat record; info null when operation 955 failed.
void build_hb_record(hsw_mgr_dpa_heartbeat_resp_t *rsp, const qk_pfm_hb_info_t *info, uint64_t id)
{
    // Zeroed first, so the fields left unset when info is null go out as 0 and not as stack
    // contents.
    memset(rsp, 0, sizeof *rsp);
    // A reset is requested in each record built until qk_pfm_heartbeat_handler has sent an answer
    // successfully and set hb_answered.
    rsp->reset_req = qk_hsw_rt_info.hb_answered == 0 ? 1 : 0;
    // The slot and max_vports are byte-swapped for the message; hb_id and mgmt_ip are stored
    // exactly as they were received.
    rsp->slot = __builtin_bswap32(qk_hsw_rt_info.slot);
    rsp->hb_id = id;
    if (!info)
        return;
    rsp->max_pports = (uint8_t)info->max_pports;
    rsp->mgmt_ip = info->mgmt_ip;
    rsp->max_vports = __builtin_bswap32(info->max_vports);
    memcpy(rsp->mgmt_ipv6, info->mgmt_ipv6, sizeof rsp->mgmt_ipv6);
    if (!info->inband_mux_valid) {
        PFM_LOG(QKDEBUG_DEBUG, "HSW requesting Inband MAC from CPM");
        rsp->inband_mac_req = 1;
    }
}

int count_active(qk_cpm_info_t *rec, void *arg)
{
    // Counts through arg, which must point to a uint32_t that the caller has set to 0.
    if (rec->state != QK_CPM_CONN_DOWN)
        ++*(uint32_t *)arg;
    return 0;
}

uint32_t active_records(void)
{
    uint32_t n = 0;
    qk_cpm_for_each(count_active, &n);
    return n;
}

bool module_bit_set(const uint8_t *bitmap, uint32_t module)
{
    // The bitmap follows a 4-byte length word, and module 0 is the top bit of its first byte.
    // Module 10 is in byte 4 + 1 = 5 under mask 0x80 >> 2 = 0x20. The bound of 1024 is tested
    // first, so a larger number doesn't read past the bitmap.
    return module < HB_BITMAP_SIZE * 8 && (bitmap[4 + module / 8] & (0x80 >> (module % 8)));
}

void hb_reject(void) { PFM_LOG(QKDEBUG_DEBUG, "Error in proc hb req. Invalid hb req ?? "); }

}  // namespace

int qk_is_card_headless_mode(void) { return qk_card_headless_mode; }
void qk_set_card_mode(int mode) { qk_card_headless_mode = mode; }
void qk_pfm_cleanup_pc(void) {}

const char *qk_get_cpm_role_string(int32_t role)
{
    // The text is in a static buffer, so the pointer stays valid but the next call overwrites it.
    // Copy it if two roles are needed at once.
    static char text[20];
    const char *t = role == QK_CPM_ROLE_STANDALONE  ? "Standalone"
                    : role == QK_CPM_ROLE_DQK_MASTER ? "DQK Master"
                    : role == QK_CPM_ROLE_DQK_SLAVE  ? "DQK Slave"
                                                     : "Unsupported Role";
    snprintf(text, sizeof text, "%s", t);
    return text;
}

const char *qk_get_cpm_type_string(int32_t type)
{
    // A static buffer of its own, so a type string and a role string can appear in the same log
    // call.
    static char text[20];
    const char *t = type == QK_CPM_TYPE_TQL ? "TQL" : type == QK_CPM_TYPE_WKN ? "WKN" : "Unsupported Type";
    snprintf(text, sizeof text, "%s", t);
    return text;
}

// Checks run from cheap to specific: decoding, duplicate, DP information, known sender, MAC,
// module bitmap. Only a request that passes them refills the countdown, and only then is the rate
// limit applied to the answer. The result is 0 in all these cases; -1 is returned just for a
// foreign opcode.
int qk_pfm_heartbeat_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_HEARTBEAT)
        return -1;
    // The variables are declared up here because C++ doesn't allow the jumps to end to pass an
    // initialised declaration. hb and out start as null so that the cleanup knows what to free.
    hsw_mgr_dpa_heartbeat_req_t *hb = nullptr;
    void *out = nullptr;
    uint32_t out_len = 0, enc_len = 0;
    qk_pfm_hb_info_t info;
    qk_cpm_info_t *rec = nullptr;
    uint32_t active = 0;
    hsw_mgr_dpa_heartbeat_resp_t rsp;
    struct timespec now;

    if (qk_pfm_no_payload(payload, length) || hsw_mgr_dpa_heartbeat_req_to_struct(&hb, payload, (int)length, 0) != 0 || !hb) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Failed to De TLV'ize the Heartbeat payload ");
        goto end;
    }
    // An id of 0 is exempt from the duplicate test, so requests without an id are handled each
    // time.
    if (hb->hb_id != 0 && hb->hb_id == pfm_stats.last_hb_id) {
        PFM_LOG(QKDEBUG_DEBUG, "Heartbeat already responded to, ignoring");
        pfm_stats.dup_hb_reqs++;
        goto end;
    }
    // Stored before the remaining checks, so a repeat of a request that was refused below also
    // counts as a duplicate.
    pfm_stats.last_hb_id = hb->hb_id;
    memset(&info, 0, sizeof info);
    if (qk_dpa_call_indirect_simple(QK_OP_GET_PFM_HB_INFO, 0, QK_DPA_FLAG_OUT, &info, sizeof info) !=
        QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Not able to get pfm_hb_info ");
        goto end;
    }
    qk_hsw_rt_info.mct_state = hb->dqk_mode;
    active = active_records();
    PFM_LOG(QKDEBUG_DEBUG, "no of active conns : %d", (int)active);
    rec = qk_cpm_info_find(hb->cpm_id.mac.octet);
    // The sender must already have a record that isn't down and isn't flagged to skip heartbeats;
    // a heartbeat doesn't create a connection.
    if (!rec || rec->state == QK_CPM_CONN_DOWN || (rec->flags & QK_CPM_FLAG_SKIP_HB)) {
        PFM_LOG(QKDEBUG_DEBUG, "This CPM is not active");
        hb_reject();
        goto end;
    }
    // Outside L3 mode the sender's MAC must also match the primary or secondary MAC the DP
    // reports. If neither fits, the record is removed, and rec isn't used after that.
    if (info.tunnel_mode != QK_TUNNEL_MODE_L3) {
        if (memcmp(rec->mac, info.pri_cpm_mac, 6) == 0 || memcmp(rec->mac, info.sec_cpm_mac, 6) == 0) {
            PFM_LOG(QKDEBUG_DEBUG, "This CPM is active");
        } else {
            PFM_LOG(QKDEBUG_DEBUG, "Don't know the MAC of this CPM, removing it...");
            qk_remove_cpm_config(rec);
            hb_reject();
            goto end;
        }
    }
    // As long as the module number is unknown there is no bit to look up, so the bitmap check is
    // skipped.
    if (qk_hsw_rt_info.slot != QK_MODULE_NUMBER_UNKNOWN) {
        const uint8_t *s = hb->slots;
        // The length word is put together byte by byte as little-endian, which works whatever the
        // host's byte order or the field's alignment: bytes 128, 0, 0, 0 give 128, the one size
        // accepted.
        uint32_t le = (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24;
        if (le != HB_BITMAP_SIZE) {
            hb_reject();
            goto end;
        }
        if (!module_bit_set(hb->slots, qk_hsw_rt_info.slot)) {
            PFM_LOG(QKDEBUG_DEBUG, "CPM does not seem to know about this HSW, cleaning up");
            qk_remove_cpm_config(rec);
            hb_reject();
            goto end;
        }
    }
    PFM_LOG(QKDEBUG_DEBUG, "<%d> : Rcvd hb from %s, %s", (int)active, qk_print_mac(rec->mac),
            qk_get_cpm_role_string(hb->cpm_id.role));
    // The sender's own record was found not to be down, so the count is normally at least 1. With
    // two or more active records the request ends here, with neither a refill nor an answer.
    if (active == 1) {
        qk_update_cpm_nodeid_info(rec, hb->cpm_id.role, 0, rec->node_id);
        qk_cpm_info_update(rec, (int32_t)hb->cpm_id.kind, hb->cpm_id.role, QK_CPM_CONN_HB);
    } else if (active >= 2) {
        hb_reject();
        goto end;
    }
    // Refilled before the rate limit is checked: a heartbeat that comes too soon to be answered
    // still keeps the connection alive.
    rec->hb_countdown = max_num_hb_misses;
    qk_cpm_info_update(rec, (int32_t)hb->cpm_id.kind, hb->cpm_id.role, QK_CPM_CONN_HB);
    qk_cpm_info_hb_tstamp(rec);
    qk_cpm_info_hb_sent_tstamp(rec);
    qk_dpa_log_hb(hb);
    pfm_stats.hb_req_rcvd++;
    pfm_stats.last_hb_req = now_seconds();

    build_hb_record(&rsp, &info, hb->hb_id);
    if (qk_hsw_rt_info.hb_answered == 0)
        PFM_LOG(QKDEBUG_INFO, "DPA is requesting a reset");
    // The monotonic clock keeps the gap independent of changes to the wall clock, which the
    // statistics use.
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec < heartbeat_last_time.tv_sec) {
        PFM_LOG(QKDEBUG_DEBUG, "Time moved backwards; sending heartbeat anyway");
    } else {
        // Worked out in 64-bit nanoseconds: from 10 s + 900000000 ns to 11 s + 200000000 ns is
        // 1000000000 - 700000000 = 300000000, so that answer is skipped.
        int64_t diff = (int64_t)(now.tv_sec - heartbeat_last_time.tv_sec) * 1000000000 +
                       (now.tv_nsec - heartbeat_last_time.tv_nsec);
        if (diff <= HB_MIN_GAP_NS) {
            PFM_LOG(QKDEBUG_DEBUG, "Time since last heartbeat %ld nsecs, skip sending response", (long)diff);
            pfm_stats.frequent_hb_reqs++;
            goto end;
        }
    }
    // Set before encoding and sending, so the half second also runs from an attempt that fails.
    heartbeat_last_time = now;
    if (hsw_mgr_dpa_heartbeat_resp_to_tlv(&rsp, &out, &out_len, 0, &enc_len, 0) != 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN payload to tlv  returned error ");
    } else if (qk_agent_send_response(req, out, enc_len) < 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed", __func__);
    } else {
        pfm_stats.hb_rsp_sent++;
        pfm_stats.last_hb_rsp = now_seconds();
        // Set only after a successful send; until then the next answer asks for the reset again.
        qk_hsw_rt_info.hb_answered = 1;
    }
    // Reached after the first answer attempt whether or not the send worked, but not by requests
    // that were refused or rate-limited.
    if (first_time) {
        first_time = 0;
        qk_syslog_restart();
    }
end:
    if (hb)
        tlvu_free(hb);
    if (out)
        tlvu_free(out);
    return 0;
}

void qk_send_cpm_heartbeat(uint32_t node)
{
    PFM_LOG(QKDEBUG_INFO, "Sending CPM Heartbeat to Nodeid 0x%x", (unsigned)node);
    // Counted before the send is tried, whereas qk_pfm_heartbeat_handler counts an answer only
    // once it has gone out.
    pfm_stats.hb_rsp_sent++;
    pfm_stats.last_hb_rsp = now_seconds();
    qk_pfm_hb_info_t info;
    memset(&info, 0, sizeof info);
    bool have = qk_dpa_call_indirect_simple(QK_OP_GET_PFM_HB_INFO, 0, QK_DPA_FLAG_OUT, &info, sizeof info) ==
                QK_DPA_STATUS_OK;
    if (!have)
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Not able to get pfm_hb_info ");
    hsw_mgr_dpa_heartbeat_resp_t rsp;
    // The id is 0 because no request is being answered. If the DP call failed, a reduced record
    // with slot and reset flag is still sent.
    build_hb_record(&rsp, have ? &info : nullptr, 0);
    void *out = nullptr;
    uint32_t out_len = 0, enc_len = 0;
    if (hsw_mgr_dpa_heartbeat_resp_to_tlv(&rsp, &out, &out_len, 0, &enc_len, 0) != 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN payload to tlv  returned error ");
    } else if (qk_agent_send_notification(HZQ_OPC_HSW_MGR_HEARTBEAT, QK_PFM_SUP_SAP, out, enc_len, node) < 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed", __func__);
    }
    if (out)
        tlvu_free(out);
}

void qk_calculate_new_max_num_hb_misses(int32_t loss)
{
    if (loss >= HB_LOSS_MIN && loss <= HB_LOSS_MAX) {
        // Adds 12 and divides by 5, with the 4 rounding up. A loss of 6 gives 22 / 5 = 4, 10 gives
        // 26 / 5 = 5 and 30 gives 46 / 5 = 9. The result counts timer runs, and it reaches a
        // connection at its next accepted heartbeat.
        max_num_hb_misses = (loss + 12 + 4) / 5;
    } else {
        PFM_LOG(QKDEBUG_ERROR, "new_inter_sup_max_hb_loss = %d is beyond limits, setting it to default", (int)loss);
        // An out-of-range loss such as 5 or 31 sets the budget itself to 6; the formula isn't
        // applied to the default.
        max_num_hb_misses = HB_LOSS_DEFAULT_BUDGET;
    }
    PFM_LOG(QKDEBUG_INFO, "Updated max_num_hb_misses to %d", (int)max_num_hb_misses);
}

namespace {

// Common body of the two opcode handlers; fn names the caller in the log. A payload that can't be
// decoded leaves the budget as it is and gets no answer, yet returns 0. Only a failed send returns
// -1.
int inter_sup_hb_loss(const char *fn, qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    PFM_LOG(QKDEBUG_DEBUG, "%s(opcode %d, reqlen %d)", fn, (int)opcode, (int)length);
    hsw_mgr_inter_sup_hb_req_t *m = nullptr;
    if (qk_pfm_no_payload(payload, length) || hsw_mgr_inter_sup_hb_req_to_struct(&m, payload, (int)length, 0) != 0 || !m) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Failed to De TLV'ize the MAX HB Misses ");
        if (m)
            tlvu_free(m);
        return 0;
    }
    // The field has to be swapped before the range check, otherwise a loss of 10 would read as
    // 0x0A000000 and fall back to the default.
    m->max_hb_loss = __builtin_bswap32(m->max_hb_loss);
    qk_calculate_new_max_num_hb_misses((int32_t)m->max_hb_loss);
    void *out = nullptr;
    uint32_t out_len = 0, enc_len = 0;
    // The answer is the decoded request encoded again, so it carries the loss value and not the
    // budget computed from it.
    if (hsw_mgr_inter_sup_hb_req_to_tlv(m, &out, &out_len, 0, &enc_len, 0) != 0)
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN payload to tlv  returned error ");
    int rc = 0;
    // If encoding left no buffer, an empty answer is still sent so that the requester hears back.
    if (qk_agent_send_response(req, out, out ? enc_len : 0) < 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed", fn);
        rc = -1;
    }
    tlvu_free(m);
    if (out)
        tlvu_free(out);
    return rc;
}

}  // namespace

int qk_pfm_inter_sup_max_hb_loss_update(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS)
        return -1;
    return inter_sup_hb_loss(__func__, req, opcode, payload, length);
}

int qk_pfm_inter_sup_max_hb_loss_ucast(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS_UCAST)
        return -1;
    return inter_sup_hb_loss(__func__, req, opcode, payload, length);
}

namespace {

// Tally of one timer run: connections not yet down, those that failed in this run, and whether at
// least one is still being counted down.
struct liveness_pass {
    int known;
    int inactive;
    bool alive;
};

int liveness_one(qk_cpm_info_t *rec, void *arg)
{
    auto *p = (liveness_pass *)arg;
    if (rec->state == QK_CPM_CONN_DOWN)
        return 0;
    p->known++;
    // Tested before the decrement, so a budget of 6 lasts six runs (6 to 0) and the seventh
    // declares the failure: at 5 seconds a run, about 30 to 35 seconds after the last heartbeat.
    if (rec->hb_countdown <= 0) {
        PFM_LOG(QKDEBUG_DEBUG, "hb rcvd cnt for %s <= 0", qk_print_mac(rec->mac));
        p->inactive++;
        pfm_stats.last_conn_lost = now_seconds();
        // The record may be gone after this call, so the log line, which needs its MAC, comes
        // before it.
        qk_declare_cpm_conn_failure(rec);
    } else {
        PFM_LOG(QKDEBUG_DEBUG, "Decrementing hb rcvd cnt for %s", qk_print_mac(rec->mac));
        rec->hb_countdown--;
        p->alive = true;
    }
    return 0;
}

void request_for_mac(const uint8_t *mac)
{
    // Skips an invalid MAC and one that already has an active connection, so only the missing
    // supervisor is asked for its node id.
    if (qk_is_valid_mac(mac) && !qk_is_cpm_active(nullptr, mac))
        qk_demux_send_nodeid_req(mac);
}

}  // namespace

int nodeid_timer_hdlr(void *)
{
    // Until the DP reports that it is initialized, each run ends here, so no countdown is reduced
    // and no connection can fail.
    if (qk_dp_init_state == 0) {
        if (qk_dpa_call_indirect_simple(QK_OP_GET_DP_INIT_STATE, 0, QK_DPA_FLAG_OUT, &qk_dp_init_state, 1) !=
            QK_DPA_STATUS_OK) {
            PFM_LOG(QKDEBUG_ERROR, "Failed to get DP init state");
            return 0;
        }
        if (qk_dp_init_state == 0) {
            PFM_LOG(QKDEBUG_INFO, "DP not initialized yet");
            return 0;
        }
        PFM_LOG(QKDEBUG_INFO, "DP initialized");
    }
    liveness_pass p = {0, 0, false};
    // Failing a connection may delete its record: walk a snapshot of the MACs.
    uint8_t macs[10][6];
    uint32_t n = 0;
    qk_get_cpm_mac_info_all(macs, &n);
    // Each MAC is looked up afresh, because failing an earlier one may have deleted a later
    // record; those no longer found are passed over.
    for (uint32_t i = 0; i < n; i++)
        if (qk_cpm_info_t *rec = qk_cpm_info_find(macs[i]))
            liveness_one(rec, &p);
    PFM_LOG(QKDEBUG_DEBUG, "Old cpm cnt = %d, inactive cpm cnt = %d", p.known, p.inactive);
    if (!p.alive) {
        // With no connection known at all, 0 == 0 holds too, so a module that hasn't connected yet
        // is treated like one that has lost its connections.
        bool headless = p.known == p.inactive;
        if (headless) {
            qk_dpa_log_headless();
            vxlan_cpm_online_notification(0);
        }
        if (qk_get_cpm_type() != QK_CPM_TYPE_TQL) {
            PFM_LOG(QKDEBUG_LOG, "DPA_CPM_ERR Invalid CPM Type Initialized");
            return -1;
        }
        uint32_t mode = 0;
        // If the mode can't be read, the MAC-based requests in the else branch are used.
        if (qk_dpa_call_indirect_simple(QK_OP_GET_CARD_TUNNEL_MODE, 0, QK_DPA_FLAG_OUT, &mode, sizeof mode) ==
                QK_DPA_STATUS_OK &&
            mode == QK_TUNNEL_MODE_L3) {
            uint32_t ip = 0;
            qk_dpa_call_indirect_simple(QK_OP_GET_CARD_MANAGEMENT_IP, 0, QK_DPA_FLAG_OUT, &ip, sizeof ip);
            if (ip == 0) {
                PFM_LOG(QKDEBUG_WARNING, "%s: Nodeid request skipped - no mgmt IP", __func__);
                qk_ccheck_run();
                return 0;
            }
            // In L3 mode the request carries an all-zero MAC and depends on a management IP
            // instead; without one it is skipped for this run.
            const uint8_t zero[6] = {};
            qk_demux_send_nodeid_req(zero);
        } else {
            uint8_t mac[6];
            if (qk_get_pri_cpm_mac(mac) == 0)
                request_for_mac(mac);
            if (qk_get_sec_cpm_mac(mac) == 0)
                request_for_mac(mac);
        }
        if (headless) {
            qk_set_card_mode(0);
            if (set_dp_word(QK_OP_SET_DPA_HEARTBEAT, 0) != QK_DPA_STATUS_OK)
                PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN %s: Failed to reset the DP heartbeat indicator", __func__);
        }
    }
    qk_ccheck_run();
    return 0;
}

int qk_pfm_agent_timer_init(void)
{
    // A nonzero handle means the timer is running. A second timer would count the connections down
    // twice as fast, so a repeated call just returns 0.
    if (qk_hsw_rt_info.pfm_timer)
        return 0;
    qk_hsw_rt_info.pfm_timer =
        dpa_platform_timer_start_periodic(nodeid_timer_hdlr, nullptr, QK_PFM_TIMER_PERIOD_US, "nodeid_timer");
    return qk_hsw_rt_info.pfm_timer ? 0 : -1;
}

// Only a handler that can't be installed makes this fail. The DP calls after that are logged when
// they fail, and the result is still 0.
int qk_pfm_agent_init(void)
{
    for (size_t i = 0; i < PFM_OPCODES; i++) {
        if (qk_install_agent_handler(pfm_opcodes[i].opcode, pfm_opcodes[i].handler) != 0) {
            if (pfm_opcodes[i].opcode == HZQ_OPC_HSW_MGR_SM_GET_MGMT_INT_REQ)
                PFM_LOG(QKDEBUG_ERROR, "Error qk_install_agent_handler HZQ_OPC_HSW_MGR_SM_GET_MGMT_INT_REQ");
            return -1;
        }
    }
    qk_pfm_agent_timer_init();
    qk_pfm_card_notify_register();
    if (set_dp_word(QK_OP_SET_DPA_STATUS, 1) != QK_DPA_STATUS_OK)
        PFM_LOG(QKDEBUG_ERROR, "%s: Failed setting DPA status in DP", __func__);
    // The operation is declared with output data, so it gets a word to write to; the value isn't
    // used.
    uint32_t unused = 0;
    if (qk_dpa_call_indirect_simple(QK_OP_NOTIFY_ALL_CONNECTED_PORTS, 2, QK_DPA_FLAG_OUT, &unused, sizeof unused) !=
        QK_DPA_STATUS_OK)
        PFM_LOG(QKDEBUG_ERROR, "%s: Cannot notify for connected ports", __func__);
    char version[HSW_RELEASE_VERSION_SIZE];
    // The whole array is handed to the DP, not just the string, so the bytes after the text must
    // be zero.
    memset(version, 0, sizeof version);
    snprintf(version, 128, "%s", HSW_RELEASE_VERSION);
    uint32_t count = sizeof version;
    if (qk_dpa_call_indirect1(QK_OP_SET_CARD_VERSION, 1, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, version, 0,
                              &count) != QK_DPA_STATUS_OK)
        PFM_LOG(QKDEBUG_ERROR, "%s: ERROR: Failed to get the CPM version", __func__);
    return 0;
}

void qk_pfm_agent_exit(void)
{
    // If the unregistration fails, the exit stops here and leaves the handlers, the timer and the
    // DP status as they are.
    if (qk_pfm_card_notify_unregister() != 0)
        return;
    for (size_t i = 0; i < PFM_OPCODES; i++)
        qk_uninstall_agent_handler(pfm_opcodes[i].opcode);
    if (qk_hsw_rt_info.pfm_timer) {
        dpa_platform_timer_cancel(qk_hsw_rt_info.pfm_timer);
        // Cleared so that a later qk_pfm_agent_timer_init starts a new timer instead of taking the
        // old handle for a running one.
        qk_hsw_rt_info.pfm_timer = 0;
    }
    // The heartbeat indicator is taken back before the status; if that fails, the status word
    // stays set.
    if (set_dp_word(QK_OP_SET_DPA_HEARTBEAT, 0) != QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Failed setting DP heartbeat indicator", __func__);
        return;
    }
    if (set_dp_word(QK_OP_SET_DPA_STATUS, 0) != QK_DPA_STATUS_OK)
        PFM_LOG(QKDEBUG_ERROR, "%s: Failed setting DPA status in DP", __func__);
}

// Runs the cleanup of one agent after another, then switches DHCPS off in the DP. Results of the
// individual steps aren't looked at, and the return value is 0.
int qk_hsw_reset(void)
{
    qk_pixm_hsw_reset();
    qk_pa_port_agent_cleanup();
    qk_spanagent_cleanup(1);
    qk_pvlan_cleanup(1);
    qk_psec_cleanup(1);
    qk_vsim_cleanup(1);
    qk_drop_cleanup(1);
    qk_l2mcast_agent_cleanup();
    qk_lisp_cleanup();
    qk_dpa_call_indirect_simple(QK_OP_DHCPS_DISABLE_FEATURE, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0);
    qk_tableagent_notify(0, 5, 0);
    // Clearing and then setting leaves the MAC distribution mode freshly set up after the reset,
    // not merely switched off.
    vxlan_clear_mac_distribution_mode();
    vxlan_set_mac_distribution_mode();
    return 0;
}

void qk_pfmagent_dump_stats(void)
{
    // Formats one timestamp into the caller's buffer. asctime_r ends its text with a newline,
    // which is why the formats using it have none and why the fallback adds its own. It needs at
    // least 26 bytes.
    auto when = [](uint32_t t, char *buf, size_t n) -> const char * {
        time_t v = (time_t)t;
        struct tm tm;
        if (!localtime_r(&v, &tm) || !asctime_r(&tm, buf))
            snprintf(buf, n, "?\n");
        return buf;
    };
    // One buffer serves all the lines, which works because each print uses at most one timestamp
    // before the next overwrites it.
    char b[64];
    qk_print("Node id Requests Sent Cnt : %d\n", (int)pfm_stats.nodeid_req_sent);
    qk_print("Node id last req sent at  : %s", when(pfm_stats.last_nodeid_req, b, sizeof b));
    qk_print("Node id Respones Rcvd Cnt : %d\n", (int)pfm_stats.nodeid_rsp_rcvd);
    qk_print("Node id last resp rcvd at : %s", when(pfm_stats.last_nodeid_rsp, b, sizeof b));
    // Zero is shown as "Never" for this field only; the other times print as the start of the Unix
    // epoch while they are still 0.
    qk_print("Last lost conn to CPM at  : %s",
             pfm_stats.last_conn_lost ? when(pfm_stats.last_conn_lost, b, sizeof b) : "Never\n");
    qk_print("Number of HB reqs rcvd cnt: %lld\n", (long long)pfm_stats.hb_req_rcvd);
    qk_print("Last HB req rcvd  CPM at  : %s", when(pfm_stats.last_hb_req, b, sizeof b));
    qk_print("Number of HB resp sent cnt: %lld\n", (long long)pfm_stats.hb_rsp_sent);
    qk_print("Last HB resp sent CPM at  : %s", when(pfm_stats.last_hb_rsp, b, sizeof b));
    qk_print("Last HB req ID            : %llu\n", (unsigned long long)pfm_stats.last_hb_id);
    qk_print("Number of Dup HB reqs     : %llu\n", (unsigned long long)pfm_stats.dup_hb_reqs);
    qk_print("Frequent HB reqs dropped  : %llu\n", (unsigned long long)pfm_stats.frequent_hb_reqs);
}
