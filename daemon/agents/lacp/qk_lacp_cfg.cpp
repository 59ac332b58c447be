// The LACP channel configuration intake: the change bitmap against the
// uplink's entry, the data path's channel type and LACP flag, and the
// entry's creation, restart or deletion.
#include <cstring>

#include "agents/lacp/qk_lacp.h"
#include "qk_lacp_agent.h"
#include "dpa_call.h"
#include "qk_agent.h"
#include "qk_assert.h"

namespace {

// Turns a requested channel, mode, compat result and protocol state for one physical uplink into
// the creation, restart or deletion of its entry. qk_lacp_agent_cfg_change marks the differing
// fields in a bitmap, writes the channel type and LACP flag to the data path, then deletes the
// entry or passes the change to qk_lacp_trigger_event. That function takes the state machine down,
// has the marked fields copied into the entry and raises the up event. Copying a new channel, mode
// or priority also stores a record in the data path, from which the database can be rebuilt.
uint32_t channel_type(uint32_t mode) { return mode == 1 ? 5 : mode == 2 ? 6 : 0; }

// Logs the result and hands it back unchanged. The failure and trigger paths of
// qk_lacp_agent_cfg_change use it too, not only the deletions.
int deleted(int rc)
{
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "Done processing Channel config with retval = %x\n", rc);
    return rc;
}

}  // namespace

// Stores channel, mode and priority in the word order that qk_lacp_handle_dvs_add reads back. With
// clear set, p is still read for its LTL, so a deletion must call this before it frees the entry.
// Returns -1 without a write if the control plane type is not 1, otherwise the call's result.
int qk_lacp_agent_set_config(int clear, qk_lacp_port_entry_t *p)
{
    const char *fn = "qk_lacp_agent_set_config";
    if (qk_dpa_get_cp_type() != 1)
        return -1;
    // The initial values are the cleared record: qk_lacp_handle_dvs_add skips a port whose first
    // word is QK_LACP_NO_CHANNEL, so it does not recreate the entry.
    uint32_t rec[3] = {QK_LACP_NO_CHANNEL, 0, 0};
    if (!clear) {
        rec[0] = p->config.channel_no;
        rec[1] = p->config.mode;
        rec[2] = p->config.priority;
    }
    uint32_t rc = qk_dpa_call_indirect_simple(QK_LACP_OP_SET_HOST_CONFIG, p->config.ltl, QK_DPA_FLAG_IN, rec, sizeof rec);
    if (rc == 0)
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Successfully programmed DP with LACP config for LTL %d\n", fn, (int)p->config.ltl);
    else
        LACP_AGENT_LOG(QKDEBUG_WARNING, "%s: Failed to set LACP Host Config for LTL %d, retval %d\n", fn, (int)p->config.ltl,
                (int)rc);
    return (int)rc;
}

// Copies a field only if its bit is set and its value differs. With just the channel bit set and
// channel 3 against a stored 2, the entry gets 3, mode and priority stay, and the full record is
// programmed once at the end. Port state and compat result are not in that record, so they never
// cause programming.
void qk_lacp_update_port_config(const qk_lacp_chan_cfg_t *cfg, qk_lacp_port_entry_t *p)
{
    const char *fn = "qk_lacp_update_port_config";
    if (QK_ASSERT(p != NULL)) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: NULL Arg !! \n", fn);
        return;
    }
    bool program = false;
    uint32_t ltl = p->config.ltl;
    if ((cfg->bitmap & QK_LACP_CFG_CHANNEL) && cfg->channel_no != p->config.channel_no) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL  %d :: Channel no changed \n", fn, (int)ltl);
        p->config.channel_no = cfg->channel_no;
        program = true;
    }
    if ((cfg->bitmap & QK_LACP_CFG_MODE) && cfg->mode != p->config.mode) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL  %d :: Channel mode changed \n", fn, (int)ltl);
        p->config.mode = (uint16_t)cfg->mode;
        program = true;
    }
    if ((cfg->bitmap & QK_LACP_CFG_PRIORITY) && cfg->priority != p->config.priority) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL  %d :: priority changed \n", fn, (int)ltl);
        p->config.priority = (uint16_t)cfg->priority;
        program = true;
    }
    if ((cfg->bitmap & QK_LACP_CFG_PORT_STATE) && cfg->port_state != p->config.port_state) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL  %d :: state changed \n", fn, (int)ltl);
        p->config.port_state = (uint16_t)cfg->port_state;
    }
    if ((cfg->bitmap & QK_LACP_CFG_COMPAT) && cfg->compat_chk_failed != p->config.compat_chk_failed) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL  %d :: compat check failed changed \n", fn, (int)ltl);
        p->config.compat_chk_failed = (uint16_t)cfg->compat_chk_failed;
    }
    if (program)
        qk_lacp_agent_set_config(0, p);
}

// Applies cfg to an existing entry. p must not be used after the return, as an invalid cfg deletes
// the entry. Returns 0 after a deletion or a plain copy, -1 if the entry is gone after the down
// event, otherwise an event's result, where 1 from the up event means queued.
int qk_lacp_trigger_event(int reinit, qk_lacp_port_entry_t *p, qk_fsm_txn_id_t *status, const qk_lacp_chan_cfg_t *cfg)
{
    const char *fn = "qk_lacp_trigger_event";
    if (QK_ASSERT(p != NULL)) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: NULL Arg !! \n", fn);
        return -1;
    }
    uint32_t ltl = p->config.ltl;
    if (reinit) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: INIT LACP FSM for LTL %d\n", fn, (int)ltl);
        qk_fsm_purge_all_txns(&p->fsm_ptr, 5);
        int rc = qk_fsm_trigger_event(QK_LACP_FSM_USER, ltl, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, 0, nullptr);
        if (rc != 0) {
            LACP_AGENT_LOG(QKDEBUG_WARNING, "LTL %d : LACP FSM Event(%d) failed(%d) \n", (int)ltl,
                    QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN, rc);
            return rc;
        }
    }
    // Catches what qk_lacp_agent_cfg_change lets through. Channel 9, unless it equals
    // QK_LACP_NO_CHANNEL, passes the checks there but is above 7 here, so the entry and its stored
    // record are deleted and 0 is returned.
    if (!qk_lacp_is_phy_ltl(cfg->ltl) || cfg->channel_no > 7 || (cfg->mode != 1 && cfg->mode != 2)) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LACP CONFIG invalid for LTL %d : Channel(%d), Mode (%d)\n", fn, (int)ltl,
                (int)cfg->channel_no, (int)cfg->mode);
        qk_lacp_db_port_delete(ltl, 1);
        return 0;
    }
    uint16_t state = qk_lacp_port_cur_state(p);
    // An uplink that is already aggregated is not disturbed: the marked fields are copied and the
    // data path is told the state again, but no event is raised.
    if (state == QK_LACP_ST_COLLECTING_AND_DISTRIBUTING) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: No Events to trigger for LTL %d. Copy config\n", fn, (int)ltl);
        qk_lacp_update_port_config(cfg, p);
        uint32_t dp = qk_lacp_state_to_dp(state);
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Setting lacp_state to %u for LTL %d\n", fn, dp, (int)ltl);
        qk_lacp_set_dp_lacp_state(ltl, dp);
        return 0;
    }
    if (!reinit) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Re Initializing FSM for LTL %d\n", fn, (int)ltl);
        qk_fsm_purge_all_txns(&p->fsm_ptr, 5);
        qk_lacp_raise_event(ltl, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0);
        if (!(p = qk_lacp_db_get_port(ltl)))
            return -1;
    }
    // The copy must stay between the down and the up event, so that the protocol starts with the
    // new channel, mode and priority.
    qk_lacp_update_port_config(cfg, p);
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Triggering LACP_PORT_UP Event for LTL %d\n", fn, (int)ltl);
    qk_fsm_txn_id_t st{};
    int rc = qk_fsm_trigger_event(QK_LACP_FSM_USER, ltl, QK_LACP_EV_LACP_ENABLED_AND_PORT_UP, QK_FSM_EVENT_TXN, 0, &st);
    if (status)
        *status = st;
    if (rc == 1)
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Event queued\n", fn);
    return rc;
}

// Nothing is created until the checks are through, so a new port with an invalid mode never gets
// an entry. Example: an entry that is up with channel 2 and mode 1 gets a request for channel 3,
// with the rest unchanged. Only the channel bit is set, reinit becomes true and the protocol is
// restarted on channel 3. Returns -1 for a non-physical LTL or if no entry can be had, 0 after a
// deletion, otherwise the result of qk_lacp_trigger_event.
int qk_lacp_agent_cfg_change(uint32_t ltl, uint32_t channel_no, uint32_t mode, uint32_t compat_chk_failed,
                             uint32_t is_proto_up)
{
    const char *fn = "qk_lacp_agent_cfg_change";
    if (!qk_lacp_is_phy_ltl(ltl)) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s/%d: LTL %u is an invalid phy port on this HSW\n", fn,
                __LINE__, ltl);
        return -1;
    }
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL (%u) chan (%u) mode (%u) compat_chk_failed (%u) is_proto_up (%u)\n", fn, ltl,
            channel_no, mode, compat_chk_failed, is_proto_up);
    // Both flags are brought to the values that the entry stores. A caller's compat_chk_failed of
    // 4 becomes 1 and so does not look like a change against a stored 1.
    uint32_t port_state = is_proto_up ? 1 : 2, compat = compat_chk_failed ? 1 : 0;

    // qk_lacp_agent_set_hsw_chan_config
    qk_lacp_chan_cfg_t cfg{};
    cfg.ltl = ltl;
    cfg.offload = 1;
    qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
    if (!p) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LACP port entry doesn't exist\n", fn);
        cfg.bitmap = QK_LACP_CFG_NEW_PORT | QK_LACP_CFG_CHANNEL | QK_LACP_CFG_MODE | QK_LACP_CFG_PRIORITY |
                     QK_LACP_CFG_COMPAT | QK_LACP_CFG_PORT_STATE;
        cfg.channel_no = channel_no;
        cfg.mode = mode;
        cfg.compat_chk_failed = compat;
        cfg.port_state = port_state;
        cfg.priority = QK_LACP_DEFAULT_PRIORITY;
    } else {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LACP port entry exists\n", fn);
        // cfg starts as a copy of the entry, and only differing fields are overwritten and marked.
        // An unchanged request leaves the bitmap at 0, so the checks below are passed over and
        // reinit stays false.
        cfg.channel_no = p->config.channel_no;
        cfg.mode = p->config.mode;
        cfg.priority = p->config.priority;
        cfg.compat_chk_failed = p->config.compat_chk_failed;
        cfg.port_state = p->config.port_state;
        if (channel_no != cfg.channel_no) {
            LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Channel number changed new(%d)/old(%d)\n", fn, (int)channel_no,
                    (int)cfg.channel_no);
            cfg.bitmap |= QK_LACP_CFG_CHANNEL;
            cfg.channel_no = channel_no;
        }
        if (mode != cfg.mode) {
            LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Channel mode changed new(%d)/old(%d)\n", fn, (int)mode, (int)cfg.mode);
            cfg.bitmap |= QK_LACP_CFG_MODE;
            cfg.mode = mode;
        }
        if (compat != cfg.compat_chk_failed) {
            LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Compat check changed new(%d)/old(%d)\n", fn, (int)compat,
                    (int)cfg.compat_chk_failed);
            cfg.bitmap |= QK_LACP_CFG_COMPAT;
            cfg.compat_chk_failed = compat;
        }
        if (port_state != cfg.port_state) {
            LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Port state changed new(%d)/old(%d)\n", fn, (int)port_state,
                    (int)cfg.port_state);
            cfg.bitmap |= QK_LACP_CFG_PORT_STATE;
            cfg.port_state = port_state;
        }
    }

    // Type and flag are written even if nothing changed. They must stay ahead of the checks,
    // because a deletion there writes the flag back to 0, and a later write would set it again.
    qk_lacp_dp_set_u32(QK_LACP_OP_SET_PORT_CHANNEL_TYPE, ltl, channel_type(mode));
    uint32_t is_lacp = mode == 1 || mode == 2 ? 1 : 0;
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: %s LACP Flag for LTL %d\n", fn, is_lacp ? "Setting" : "Clearing", (int)ltl);
    qk_lacp_dp_set_u32(QK_LACP_OP_SET_PORT_IS_LACP, ltl, is_lacp);

    bool create = false, reinit = false;
    if (cfg.bitmap & QK_LACP_CFG_NEW_PORT) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL %d :: Offload new(%d)\n", "qk_lacp_agent_process_offload_knob", (int)ltl,
                (int)cfg.offload);
        if (!p) {
            LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Offload enabled, Creating LACP Port obj for LTL %d\n",
                    "qk_lacp_agent_process_offload_knob", (int)ltl);
            create = true;
        }
        qk_lacp_handle_offload_enable();
        qk_lacp_dp_set_u32(QK_LACP_OP_SET_UPGRADE_NOTIFY, ltl, 0);
    }
    if (cfg.bitmap & QK_LACP_CFG_CHANNEL) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL %d :: Channel new/old(%d/%d)\n", "qk_lacp_agent_process_channel_no", (int)ltl,
                (int)cfg.channel_no, p ? (int)p->config.channel_no : 8);
        if (cfg.channel_no == QK_LACP_NO_CHANNEL) {
            // Called even if the port has no entry, since the delete still clears the LACP flag
            // and state in the data path. Its -1 for an empty slot is dropped and the request
            // counts as handled.
            qk_lacp_db_port_delete(ltl, 1);
            return deleted(0);
        }
        if (!p)
            create = true;
        else
            reinit = cfg.channel_no != p->config.channel_no;
    }
    if (cfg.bitmap & QK_LACP_CFG_MODE) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL %d :: mode new/old(%d/%d)\n", "qk_lacp_agent_process_channel_mode", (int)ltl,
                (int)cfg.mode, p ? (int)p->config.mode : 0);
        if (cfg.mode != 1 && cfg.mode != 2) {
            qk_lacp_db_port_delete(ltl, 1);
            return deleted(0);
        }
        if (!p)
            create = true;
        else if (cfg.mode != p->config.mode)
            reinit = true;
    }
    if (cfg.bitmap & QK_LACP_CFG_PRIORITY) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL %d :: priority new/old(%d/%d)\n", "qk_lacp_agent_process_port_priority",
                (int)ltl, (int)cfg.priority, p ? (int)p->config.priority : 32768);
        if (!p)
            create = true;
        else if (cfg.priority != p->config.priority)
            reinit = true;
    }
    if (cfg.bitmap & QK_LACP_CFG_PORT_STATE) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL %d :: state new/old(%d/%d)\n", "qk_lacp_agent_process_port_state", (int)ltl,
                (int)cfg.port_state, p ? (int)p->config.port_state : 2);
        if (cfg.port_state == 2) {
            qk_lacp_db_port_delete(ltl, 1);
            return deleted(0);
        }
        if (!p)
            create = true;
        else if (cfg.port_state != p->config.port_state)
            reinit = true;
    }
    if (cfg.bitmap & QK_LACP_CFG_COMPAT) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: LTL %d :: cmpt chk new/old(%d/%d)\n", "qk_lacp_agent_process_compat_chk", (int)ltl,
                (int)cfg.compat_chk_failed, p ? (int)p->config.compat_chk_failed : 0);
        if (!p)
            create = true;
        else if (cfg.compat_chk_failed != p->config.compat_chk_failed)
            reinit = true;
    }

    // qk_lacp_agent_process_channel_config
    if (create) {
        // The new entry holds only defaults. reinit is false for it, so qk_lacp_trigger_event
        // raises the down event itself before it copies the marked fields.
        p = qk_lacp_db_port_create(ltl);
        if (!p) {
            LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to create LACP Port for LTL %d\n", fn, (int)ltl);
            return deleted(-1);
        }
    } else if (!(p = qk_lacp_db_get_port(ltl))) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to get LACP Port for LTL %d\n", fn, (int)ltl);
        return deleted(-1);
    }
    return deleted(qk_lacp_trigger_event(reinit ? 1 : 0, p, nullptr, &cfg));
}
