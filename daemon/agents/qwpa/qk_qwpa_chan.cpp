// The controller channels' combined status: the library's reports turned
// into one status for the switch, mirrored into the data path, the agent
// driven through connection and disconnection, the library re-initialised
// when a channel falls from Active, and the channel dump. Main thread only.
#include <cstdio>

#include "hsw_rcli.h"

#include "agents/port/qk_port_policy_profile.h"
#include "agents/port/qk_portagent.h"
#include "agents/span/span_ports.h"
#include "dpa_call.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "agents/qwpa/qk_opflex_ep.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_trans.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "opflex/sdk/opflex_lib.h"

namespace {

constexpr uint16_t QK_OP_SET_OPENFLEX_STATUS = 1021;
constexpr uint16_t QK_OP_CLEAR_ALL_PORT_STATS = 1028;
constexpr uint16_t QK_OP_SET_ALL_PORT_STATS_CLEAR_IND = 1132;
constexpr uint32_t CHAN_BOTH = 2;

uint32_t opflex_status;

const char *const STATUS_NAMES[] = {"Discovering",  "Send discover",      "Receive discover", "Discovered",
                                    "Version mismatch", "Disconnected",   "Connecting",       "Send hello",
                                    "Receive hello", "Send id",           "Send functionality", "Connected",
                                    "Active",        "Inactive",          "Connection attempt", "Invalid DVS"};

bool online(uint32_t s)
{
    return s == opflex::OPFLEX_CHAN_CONNECTED || s == opflex::OPFLEX_CHAN_ACTIVE;
}

void reinit_library(void)
{
    qk_qwpa_set_ctrl_port_ipaddr();
    qk_opflex_initialize(1);
}

// The feature rule on the refreshed feature bits.
void apply_features(uint32_t changed, uint32_t target)
{
    if (changed & 1) {
        QWPA_LOG(QKDEBUG_LOG, "Feature uSeg config reset\n");
        int n = (int)qk_qwpa_remove_profiles_from_pending_q();
        QWPA_LOG(QKDEBUG_LOG, "Flushed %d profiles from pending queue\n", n);
        qk_flush_all_epps();
    }
    if (changed) {
        QWPA_LOG(QKDEBUG_NOTICE, "Reinitializing OpFlex to synchronize feature set...\n");
        qk_opflex_initialize(1);
        return;
    }
    qk_qwpa_channel_connected(target);
}

}  // namespace

qk_opflex_misc_stats_t opflex_misc_stats;

void qk_qwpa_chan_reset(void)
{
    opflex_status = 0;
}

uint32_t qk_qwpa_get_opflex_status(void) { return opflex_status; }

const char *qk_qwpa_chan_status_to_str(uint32_t s)
{
    return s < sizeof STATUS_NAMES / sizeof STATUS_NAMES[0] ? STATUS_NAMES[s] : "Unknown";
}

int quill_moss_is_channel_active(void)
{
    return online(opflex_status);
}

void qk_qwpa_update_ports_need_resp(uint32_t channel, uint32_t value)
{
    if (channel > CHAN_BOTH) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid channel: %d\n", "qk_qwpa_update_ports_need_resp", (int)channel);
        return;
    }
    // A VTEP's transition waits for an answer on every channel flagged
    // here: a channel that goes away no longer holds it up.
    qk_attach_list_head *list = qk_port_get_attach_list();
    for (qk_attach_info *i = list ? list->first : nullptr; i; i = i->list.next)
        for (uint32_t c = 0; c < 2; c++)
            if (channel == CHAN_BOTH || channel == c)
                i->qwpa_chan_pending[c] = value;
}

int qk_clear_all_stats(void)
{
    QWPA_LOG(QKDEBUG_LOG, "Clearing all stats and setting the flag\n");
    if (qk_dpa_call_indirect_simple(QK_OP_CLEAR_ALL_PORT_STATS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0) != 0)
        QWPA_LOG(QKDEBUG_ERROR, "%s: Could not clear port stats\n", "qk_clear_all_stats");
    if (qk_dpa_call_indirect_simple(QK_OP_SET_ALL_PORT_STATS_CLEAR_IND, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0) != 0)
        QWPA_LOG(QKDEBUG_ERROR, "%s: Could not set clear_ind on ports\n", "qk_clear_all_stats");
    return 0;
}

void qk_qwpa_channel_connected(uint32_t channel)
{
    if (channel > CHAN_BOTH) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid channel: %d\n", "qk_qwpa_channel_connected", (int)channel);
        return;
    }
    if (channel == CHAN_BOTH) {
        qk_qwpa_update_ports_need_resp(CHAN_BOTH, 1);
        qk_opflex_resend_attaches();
        return;
    }
    qk_check_dfw_feature();
    qk_ppid_reset_epcp_state();
    qk_qwpa_update_ports_need_resp(channel, 1);
    qk_opflex_resend_attaches();
    qk_qwpa_start_stats_report_timer();
    qk_qwpa_forget_domain_def();
    qk_spanagent_cleanup(1);
    qk_opflex_set_bpdu_config(0);
}

void qk_qwpa_channel_disconnected(uint32_t channel)
{
    if (channel > CHAN_BOTH) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid channel: %d\n", "qk_qwpa_channel_disconnected", (int)channel);
        return;
    }
    qk_qwpa_update_ports_need_resp(channel, 0);
    if (channel == CHAN_BOTH && qk_qwpa_stats_report_timer_handle()) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: stopping the opflex stats report timer\n", "qk_qwpa_channel_disconnected");
        qk_qwpa_stop_stats_report_timer();
    }
}

int quill_moss_status_callback(void *, uint32_t n)
{
    const char *fn = "quill_moss_status_callback";
    uint32_t c0 = 0, c1 = 0;
    int rc = opflex::opflexGetChannelStatus(&c0, &c1);
    if (rc != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to get channel status; error: %d\n", fn, rc);
        c0 = c1 = 0;
    }
    uint32_t s = (c0 == opflex::OPFLEX_CHAN_ACTIVE || c1 == opflex::OPFLEX_CHAN_ACTIVE) ? opflex::OPFLEX_CHAN_ACTIVE : n;
    uint32_t old = opflex_status;
    QWPA_LOG(QKDEBUG_NOTICE, "OpFlex Connection Status:\n");
    QWPA_LOG(QKDEBUG_NOTICE, "\t%s (new=%u, old=%u, notified=%u, chan0=%u, chan1=%u)\n", qk_qwpa_chan_status_to_str(s),
             s, old, n, c0, c1);
    if (s == old) {
        if (n == opflex::OPFLEX_CHAN_INACTIVE) {
            QWPA_LOG(QKDEBUG_LOG, "One OpFlex channel is INACTIVE\n");
            qk_qwpa_channel_disconnected(c0 != opflex::OPFLEX_CHAN_INACTIVE ? 1 : 0);
        } else if (n == opflex::OPFLEX_CHAN_ACTIVE) {
            QWPA_LOG(QKDEBUG_LOG, "Both OpFlex channels are ACTIVE\n");
            qk_clear_all_stats();
            apply_features(qk_qwpa_update_features(), CHAN_BOTH);
        }
        return 0;
    }
    opflex_status = s;
    uint32_t key = s;
    qk_dpa_call_indirect_simple(QK_OP_SET_OPENFLEX_STATUS, key, QK_DPA_FLAG_KEY_ONLY, nullptr, 0);
    if (s == opflex::OPFLEX_CHAN_INACTIVE) {
        QWPA_LOG(QKDEBUG_LOG, "Both OpFlex channels are INACTIVE\n");
        qk_qwpa_channel_disconnected(CHAN_BOTH);
        return 0;
    }
    if ((s <= opflex::OPFLEX_CHAN_DISCONNECTED && old == opflex::OPFLEX_CHAN_ACTIVE) ||
        s == opflex::OPFLEX_CHAN_CONN_ATTEMPT || s == opflex::OPFLEX_CHAN_INVALID_DVS) {
        reinit_library();
        return 0;
    }
    if (s != opflex::OPFLEX_CHAN_ACTIVE)
        return 0;
    QWPA_LOG(QKDEBUG_LOG, "One OpFlex channel is ACTIVE\n");
    qk_clear_all_stats();
    uint32_t changed = qk_qwpa_update_features();
    QWPA_LOG(QKDEBUG_LOG, "Feature uSeg %s\n", qk_opflex_is_useg_enabled() ? "enabled" : "disabled");
    apply_features(changed, c0 == opflex::OPFLEX_CHAN_ACTIVE ? 0 : 1);
    return 0;
}

int qk_opflex_dump_channel(void)
{
    uint32_t c0 = 0, c1 = 0;
    opflex::opflexGetChannelStatus(&c0, &c1);
    hsw_rcli_printf("OpFlex Status: %u (%s)\n", opflex_status, online(opflex_status) ? "ONLINE" : "OFFLINE");
    hsw_rcli_printf("  Channel0: %u, Channel1: %u\n", c0, c1);
    uint64_t f = 0, f0 = 0, f1 = 0;
    opflex::opflexGetFeatures(&f);
    opflex::opflexGetChannelFeatures(0, &f0);
    opflex::opflexGetChannelFeatures(1, &f1);
    hsw_rcli_printf("OpFlex Features: 0x%llx\n", (unsigned long long)f);
    hsw_rcli_printf("  Channel0: 0x%llx, Channel1: 0x%llx\n", (unsigned long long)f0, (unsigned long long)f1);
    const opflex::opflexDeviceParams *p = qk_opflex_params();
    hsw_rcli_printf("OpFlex Discovery Params:");
    hsw_rcli_printf("  IP, Port: %.64s:%.32s\n", p->controller_ip, p->controller_port);
    hsw_rcli_printf("  DVS Name: %.128s\n", p->dvs_name);
    const qk_opflex_misc_stats_t &m = opflex_misc_stats;
    char mac[20];
    hsw_rcli_printf("\nMisc stats");
    hsw_rcli_printf("stale_ep updates/detaches: %u/%u\n", m.stale_ep_updates, m.stale_ep_detaches);
    hsw_rcli_printf("bad_epcp_updates: %u\n", m.bad_epcp_updates);
    hsw_rcli_printf("unknown_stale_eps: %u\n", m.unknown_stale_eps);
    hsw_rcli_printf("bad_mac_stale_eps: %u\n", m.bad_mac_stale_eps);
    hsw_rcli_printf("last_unknown_ifind: %d\n", m.last_unknown_ifind);
    hsw_rcli_printf("last_bad_mac: %s\n", qk_util_print_mac(m.last_bad_mac, mac));
    hsw_rcli_printf("requests/responses: %u / %u \n", m.requests, m.responses);
    hsw_rcli_printf("seq errors/pending{attaches | others} :%u /{%u | %u}\n", m.seq_errors, qk_qwpa_pending_attach_count(),
           qk_qwpa_pending_other_count());
    hsw_rcli_printf("stale timestamps: %u\n", m.stale_timestamps);
    hsw_rcli_printf("duplicate timestamps: %u\n", m.duplicate_timestamps);
    hsw_rcli_printf("outstanding requests: %u\n", qk_qwpa_get_xmit_slot_count());
    hsw_rcli_printf("epcp request sent: %u\n", m.epcp_requests);
    hsw_rcli_printf("ruleset verify requests/responses: %u / %u\n", m.ruleset_verify_requests, m.ruleset_verify_responses);
    hsw_rcli_printf("epp request sent: %u\n", m.epp_requests);
    hsw_rcli_printf("unsolicited epcp updates: %u\n", m.unsolicited_epcp_updates);
    hsw_rcli_printf("unsolicited epp updates: %u\n", m.unsolicited_epp_updates);
    hsw_rcli_printf("base epg attaches: %u\n", m.base_epg_attaches);
    hsw_rcli_printf("invalid pending queue orderings: %u\n", m.invalid_pending_q_orderings);
    hsw_rcli_printf("repaired port notifications: %u\n", m.repaired_port_notifications);
    hsw_rcli_printf("repaired profile requests: %u\n", m.repaired_prof_reqs);
    hsw_rcli_printf("filtered detaches: %u, injects processed: %u\n", m.filtered_detaches, m.injects_processed);
    hsw_rcli_printf("test mask/drops: 0x%x / %u\n", qk_opflex_get_drop_mask(), m.test_drops);
    return 0;
}
