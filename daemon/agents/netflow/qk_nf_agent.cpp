// The NetFlow agent's frame: start and stop with its opcodes, and the table
// clean-up and switch the table agent and the platform manager ask for.
#include <cstring>

#include "agents/netflow/qk_nf_agent.h"
#include "agents/netflow/qk_monitor_agents.h"
#include "dpa_call.h"
#include "flow_exp_option.h"
#include "qk_agent.h"

namespace {

struct opcode_row {
    uint32_t opcode;
    qk_agent_handler_t handler;
};
// Install and uninstall both stop at the row with opcode 0, so new rows go before it.
const opcode_row nf_opcodes[] = {
    {9100, qk_nf_handle_show_cli_request},
    {55303, qk_nf_handle_nfm_request},
    {0, nullptr},
};

// Table switch: 0 none requested, 1 requested, 2 switched.
uint32_t tbl_switch_state;
// Arguments of a postponed switch, kept from the request until qk_nfagent_get_tblswitch_status
// carries it out.
uint32_t pending_new_tbl, pending_old_tbl, pending_delete_old;

// The range check guards the per-table arrays. The agent's own configuration goes first, then the
// data path is told to clean the same table.
void clean_table(uint32_t t)
{
    if (t >= QK_NF_CFG_TABLES) {
        qk_nf_agent_dbgs(1, "%s():%d Invalid table id %d\n", "qk_nfagent_cleanup_table", __LINE__, (int)t);
        return;
    }
    QK_NF_DBG("Cleaning up DPA config for config table id %d", (int)t);
    qk_nf_dpa_cleanup_config(t);
    QK_NF_DBG("Calling dp cleanup func for config table id %d", (int)t);
    qk_dpa_call_indirect1(QK_NF_OP_CLEAN_TABLE, t, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    QK_NF_DBG("All Cleanup done for config table id %d, returning", (int)t);
}

// Also the way back when a handler cannot be installed, so it may run before the ageing maps and
// buffer exist. The maps go before their pool, the timer stops before its buffer is freed, and the
// heap goes last because the maps and the buffer come from it. Map removals during the clean-up
// find no map and do nothing.
int agent_exit(void)
{
    // The exporters' options go with the exporters the clean-up deletes.
    qk_nf_age_maps_exit();
    qk_nf_dpa_cleanup_config(0);
    flow_exp_stats_option_feature_exit();
    qk_nf_age_notify_unregister();
    for (const opcode_row *r = nf_opcodes; r->opcode; r++)
        qk_uninstall_agent_handler(r->opcode);
    qk_nf_dpa_mon_exit();
    qk_nf_dpa_flow_rec_exit();
    qk_nf_agent_timer_exit();
    qk_nf_map_pool_exit();
    qk_nf_age_buf_exit();
    qk_nf_heap_exit();
    tbl_switch_state = 0;
    return 0;
}

}  // namespace

// The heap comes first and the map pool before the maps, as each later step draws on the earlier
// ones. The ageing timer is not started here.
int qk_nf_agent_init(void)
{
    QK_NF_DBG("NF agent init getting called");
    if (qk_nf_heap_init() != 0) {
        QK_NF_ERR("Netflow error in allocating the heap");
        return -1;
    }
    if (qk_nf_map_pool_init() != 0)
        return -1;
    if (qk_nf_dpa_mon_init() != 0 || qk_nf_dpa_flow_rec_init() != 0)
        return -1;
    for (const opcode_row *r = nf_opcodes; r->opcode; r++)
        if (qk_install_agent_handler(r->opcode, r->handler) != 0) {
            agent_exit();
            return -1;
        }
    qk_nf_age_notify_register();
    uint32_t card = 0;
    // Not fatal: without a card number the exporters get source id 0 and the start goes on.
    if (qk_dpa_call_indirect1(QK_NF_OP_CARD_NUM, 0, QK_DPA_FLAG_OUT, &card, sizeof card, nullptr) != 0) {
        QK_NF_DBG("ERROR: Cannot get local card number");
        card = 0;
    }
    QK_NF_DBG("CARD NUM %u", card);
    flow_exp_set_source_id(card);
    if (qk_nf_age_maps_init() != 0)
        return -1;
    // A failure here is logged but does not fail the agent's start.
    if (int rc = flow_exp_stats_option_feature_init())
        QK_NF_ERR("Could not initialize stats option feature, status: %d", rc);
    return 0;
}

void qk_nf_agent_exit(void) { agent_exit(); }

int qk_nfagent_cleanup_table(uint32_t t)
{
    clean_table(t);
    return 0;
}

void qk_nfagent_cleanup(void)
{
    QK_NF_DBG("%s:[E]\n\n", __func__);
    clean_table(0);
    QK_NF_DBG("%s:[X]\n\n", __func__);
}

// With now 0 the tables are only remembered: (0, 2, 1, 1) stores new 2, old 1, delete 1, and the
// later status call repeats it as (1, 2, 1, 1), which does the work.
int qk_nfagent_switch_lookup_tbl(uint32_t now, uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old)
{
    QK_NF_DBG("[E]");
    tbl_switch_state = 1;
    if (!now) {
        pending_new_tbl = new_tbl;
        pending_old_tbl = old_tbl;
        pending_delete_old = delete_old;
        QK_NF_DBG("Wait for NFM_MOD_INS_END to switch from %d to %d", (int)old_tbl, (int)new_tbl);
        return 0;
    }
    // The status function passes these very variables as arguments; clearing them is harmless
    // because the parameters are copies.
    pending_new_tbl = pending_old_tbl = pending_delete_old = 0;
    uint32_t old_word = old_tbl;
    // The new table travels as the call's key and the old one as its data word.
    uint32_t rc = qk_dpa_call_indirect1(QK_NF_OP_SWITCH_TABLE, new_tbl, QK_DPA_FLAG_IN, &old_word, sizeof old_word,
                                        nullptr);
    if (rc == 0) {
        tbl_switch_state = 2;
        QK_NF_DBG("Rcvd NFM_MOD_INS_END: switching from %d to %d", (int)old_tbl, (int)new_tbl);
    } else {
        QK_NF_DBG("qknfagent: Error in switching tables to new table id %d from old table id %d", (int)new_tbl,
                  (int)old_tbl);
    }
    if (delete_old)
        clean_table(old_tbl);
    // The timer is only ever stopped here, when the new table holds no monitors; a timer that is
    // not running stays off.
    if (qk_nf_agent_timer_running()) {
        uint32_t n = 0;
        if (qk_nf_dpa_mon_count(&n, new_tbl) != 0)
            QK_NF_ERR("Couldn't get monitor count for table id %d", (int)new_tbl);
        else if (n == 0)
            qk_nf_agent_timer_exit();
    }
    QK_NF_DBG("[X]");
    return (int)rc;
}

// Runs a switch only in state 1. With none requested (0) or one already done (2) it returns 0, so
// a repeated notification does not switch twice.
int qk_nfagent_get_tblswitch_status(void)
{
    if (tbl_switch_state == 0) {
        QK_NF_DBG("%s: no table support; ignoring notification", __func__);
        return 0;
    }
    if (tbl_switch_state == 2) {
        QK_NF_ERR("%s: duplicate table switch notification; ignoring", __func__);
        return 0;
    }
    int rc = qk_nfagent_switch_lookup_tbl(1, pending_new_tbl, pending_old_tbl, pending_delete_old);
    if (rc) {
        QK_NF_DBG("Error in switching tables to new table id %d from old table id %d", (int)pending_new_tbl,
                  (int)pending_old_tbl);
        QK_NF_DBG("%s: failed to switch table", __func__);
    }
    return rc;
}
