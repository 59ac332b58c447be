// The LACP port and channel entries, the database built from the data
// path's stored host configuration, headless processing and the host-data
// updates of notification 20.
#include <cstdio>
#include <cstring>

#include "agents/lacp/qk_lacp.h"
#include "qk_lacp_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "dpa_call.h"
#include "qk_agent.h"
#include "agents/lacp/qk_lacp_log.h"

// Owns the port and channel entries, allocated from qk_lacp_heap and reached through two pointer
// tables. When a host switch is added, the data path's stored records become port entries, and
// qk_lacp_process_db then starts the protocol on those that are valid, linked up and on a private
// port. Later host-data notifications change, restart or delete single entries. Removing the
// switch frees the entries but leaves the stored records, so that the next add can rebuild them.
// qk_lacp_db_init must run before the tables are used, and the heap must be set before an entry
// can be created.
qk_heap_t *qk_lacp_heap;
uint8_t lacp_sys_mac_hsw[6];
// Indexed by LTL minus QK_LACP_FIRST_LTL, so an LTL must pass qk_lacp_is_phy_ltl before the
// subtraction. A null slot means that the port has no entry.
qk_lacp_port_entry_t *lacp_port_table[QK_LACP_MAX_PORTS];
qk_lacp_channel_entry_t *lacp_channel_table[QK_LACP_MAX_CHANNELS];

namespace {

// A newly created entry fails this until a configuration is copied in, because its mode is still
// 0.
bool valid_config(const qk_lacp_port_entry_t *p)
{
    return qk_lacp_is_phy_ltl(p->config.ltl) && p->config.channel_no < QK_LACP_MAX_CHANNELS &&
           (p->config.mode == 1 || p->config.mode == 2);
}

// Only a successful query that gives exactly 1 counts as up. A failed query reads as down, so the
// protocol is not started on a link whose state is unknown.
bool link_up(uint32_t ltl)
{
    uint32_t up = 0;
    return qk_lacp_dp_get_u32(QK_LACP_OP_GET_PORT_LINK_STATE, ltl | (1u << 25), &up) == 0 && up == 1;
}

bool headless(void)
{
    uint32_t hb = 0;
    return qk_lacp_dp_get_u32(QK_LACP_OP_GET_DPA_HEARTBEAT, 0, &hb) == 0 && hb != 1;
}

// The event comes first: if it gives -1, the data path's flag and type stay as they were. Type 5
// or 6 for mode 1 or 2 matches what qk_lacp_agent_cfg_change writes.
int start_protocol(qk_lacp_port_entry_t *p)
{
    int rc = qk_lacp_raise_event(p->config.ltl, QK_LACP_EV_LACP_ENABLED_AND_PORT_UP, QK_FSM_EVENT_TXN);
    if (rc == -1)
        return rc;
    qk_lacp_dp_set_u32(QK_LACP_OP_SET_PORT_IS_LACP, p->config.ltl, 1);
    qk_lacp_dp_set_u32(QK_LACP_OP_SET_PORT_CHANNEL_TYPE, p->config.ltl, p->config.mode == 1 ? 5 : 6);
    return rc;
}

}  // namespace

qk_lacp_port_entry_t *qk_lacp_db_get_port(uint32_t ltl)
{
    return qk_lacp_is_phy_ltl(ltl) ? lacp_port_table[ltl - QK_LACP_FIRST_LTL] : nullptr;
}

// Clears the pointers without freeing what they point to, so it may run only while both tables
// hold no entries.
int qk_lacp_db_init(void)
{
    std::memset(lacp_port_table, 0, sizeof lacp_port_table);
    std::memset(lacp_channel_table, 0, sizeof lacp_channel_table);
    DB_LOG(QKDEBUG_DEBUG, "Initialized LACP DB \n");
    return 0;
}

// flag goes on to the port deletion: 0 keeps the stored host configurations, as the host switch
// removal needs, and any other value clears them. Ports go before channels, so the channel entries
// still exist while a port is torn down.
int qk_lacp_db_exit(int flag)
{
    for (uint32_t ltl = QK_LACP_FIRST_LTL; ltl <= QK_LACP_LAST_LTL; ltl++)
        if (lacp_port_table[ltl - QK_LACP_FIRST_LTL])
            qk_lacp_db_port_delete(ltl, (uint32_t)flag);
    for (uint32_t c = 0; c < QK_LACP_MAX_CHANNELS; c++)
        if (lacp_channel_table[c])
            qk_lacp_db_pc_delete(c);
    DB_LOG(QKDEBUG_DEBUG, "LACP DB Exit completed\n");
    return 0;
}

// Returns an existing entry as it is, so callers must not expect defaults in it. A new one is put
// into the table only after its state machine and all five timers exist, so a lookup never finds a
// half-built entry. Returns null for a non-physical LTL or on any failure.
qk_lacp_port_entry_t *qk_lacp_db_port_create(uint32_t ltl)
{
    const char *fn = "qk_lacp_db_port_create";
    if (!qk_lacp_is_phy_ltl(ltl)) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Invalid LTL(%d) passed to LACP Port Create\n", fn,
                       (int)ltl);
        return nullptr;
    }
    qk_lacp_port_entry_t *&slot = lacp_port_table[ltl - QK_LACP_FIRST_LTL];
    if (slot) {
        DB_LOG(QKDEBUG_DEBUG, "LTL(%d): Entry Not NULL during LACP Port Create \n", (int)ltl);
        return slot;
    }
    auto *p = static_cast<qk_lacp_port_entry_t *>(qk_lacp_heap ? qk_heap_alloc(qk_lacp_heap, sizeof(qk_lacp_port_entry_t)) : nullptr);
    if (!p) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to allocate lacp port entry for LTL %d\n",
                       fn, (int)ltl);
        return nullptr;
    }
    std::memset(p, 0, sizeof *p);
    p->fsm_ptr.fsm_ptr = &p->fsm;
    // The zero left by memset would be a valid channel number, so "no channel" has to be set
    // explicitly.
    p->config.channel_no = QK_LACP_NO_CHANNEL;
    p->config.priority = QK_LACP_DEFAULT_PRIORITY;
    p->config.ltl = ltl;
    qk_fsm_init_t init{};
    init.heap = qk_lacp_heap;
    init.rid = ltl;
    std::snprintf(init.name, sizeof init.name, "LACP FSM - LTL %d\n", (int)ltl);
    init.table = &qk_lacp_fsm_table;
    init.initial_state = QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED;
    const char *fail = nullptr;
    if (qk_fsm_create_static(&p->fsm_ptr, &init) != 0) {
        fail = "LACP_AGENT_INTERNAL_ERR %s: Failed to initialize LACP FSM for LTL %d\n";
    } else {
        static const char *const timer_fail[] = {
            "LACP_AGENT_INTERNAL_ERR %s: Failed to create periodic tx timer for ltl %d\n",
            "LACP_AGENT_INTERNAL_ERR %s: Failed to create partner rx timer for ltl %d\n",
            "LACP_AGENT_INTERNAL_ERR %s: Failed to create partner in sync timer for ltl %d\n",
            "LACP_AGENT_INTERNAL_ERR %s: Failed to create partner hw wait timer for ltl %d\n",
            "LACP_AGENT_INTERNAL_ERR %s: Failed to create hw prog timer for ltl %d\n",
        };
        // Timer ids run one ahead of the slots: timers[0] gets id 1 and timers[4] id 5. The
        // messages must keep the same order, and each must take a string and then a number, as
        // fail is used as the format below.
        for (uint32_t t = 0; t < 5 && !fail; t++)
            if (qk_lacp_timer_create(&p->timers[t], t + 1, p) != 0)
                fail = timer_fail[t];
    }
    if (fail) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, fail, fn, (int)ltl);
        qk_fsm_destroy(&p->fsm_ptr, 0);
        qk_heap_free(qk_lacp_heap, p);
        return nullptr;
    }
    slot = p;
    DB_LOG(QKDEBUG_DEBUG, "Created LACP Port Entry for LTL %d\n", (int)ltl);
    return p;
}

// A non-zero flag also clears the stored host configuration. Pass 0 if the port is to come back
// from it at the next host switch add. Pointers to the entry are invalid afterwards.
int qk_lacp_db_port_delete(uint32_t ltl, uint32_t flag)
{
    const char *fn = "qk_lacp_db_port_delete";
    if (!qk_lacp_is_phy_ltl(ltl)) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Invalid LTL (%d) passed to LACP Port Delete\n", fn,
                       (int)ltl);
        return -1;
    }
    // Done before the slot is checked, so the data path is cleared even for a port without an
    // entry. qk_lacp_agent_cfg_change relies on this when it refuses a configuration for a new
    // port.
    qk_lacp_dp_set_u32(QK_LACP_OP_SET_PORT_IS_LACP, ltl, 0);
    qk_lacp_set_dp_lacp_state(ltl, 0);
    qk_lacp_port_entry_t *&slot = lacp_port_table[ltl - QK_LACP_FIRST_LTL];
    if (!slot) {
        DB_LOG(QKDEBUG_DEBUG, "LACP Port Entry NULL for LTL %d during Port Delete\n", (int)ltl);
        return -1;
    }
    qk_lacp_port_entry_t *p = slot;
    qk_lacp_utils_clear_port(p);
    qk_fsm_destroy(&p->fsm_ptr, 0);
    if (flag) {
        DB_LOG(QKDEBUG_INFO, "%s: Deleting LACP Host config for LTL %d\n", fn, (int)ltl);
        // Has to come before the free, because it reads the LTL from the entry.
        qk_lacp_agent_set_config(1, p);
    }
    slot = nullptr;
    qk_heap_free(qk_lacp_heap, p);
    DB_LOG(QKDEBUG_DEBUG, "Destroyed LACP Port Entry for LTL %d\n", (int)ltl);
    return 0;
}

qk_lacp_channel_entry_t *qk_lacp_db_pc_create(uint32_t channel_no)
{
    const char *fn = "qk_lacp_db_pc_create";
    if (channel_no >= QK_LACP_MAX_CHANNELS) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Invalid Channel No (%d) for LACP PC Create\n", fn,
                       (int)channel_no);
        return nullptr;
    }
    qk_lacp_channel_entry_t *&slot = lacp_channel_table[channel_no];
    if (slot) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Channel(%d): Entry Not NULL during Create \n", fn,
                       (int)channel_no);
        return slot;
    }
    auto *c = static_cast<qk_lacp_channel_entry_t *>(qk_lacp_heap ? qk_heap_alloc(qk_lacp_heap, sizeof(qk_lacp_channel_entry_t)) : nullptr);
    if (!c) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_E2 %s: Failed to alloc LACP Channel %d\n", fn,
                       (int)channel_no);
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    c->channel_no = channel_no;
    if (qk_lacp_timer_create(&c->sel_timer, QK_LACP_TIMER_PC_SELECTION, c) != 0) {
        qk_heap_free(qk_lacp_heap, c);
        return nullptr;
    }
    slot = c;
    DB_LOG(QKDEBUG_DEBUG, "Created LACP Channel Entry for Channel No %d\n", (int)channel_no);
    return c;
}

int qk_lacp_db_pc_delete(uint32_t channel_no)
{
    const char *fn = "qk_lacp_db_pc_delete";
    if (channel_no >= QK_LACP_MAX_CHANNELS) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Invalid Channel (%d) for LACP Channel delete\n", fn,
                       (int)channel_no);
        return -1;
    }
    qk_lacp_channel_entry_t *&slot = lacp_channel_table[channel_no];
    if (!slot) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Channel(%d): NULL during LACP Channel Delete\n",
                       fn, (int)channel_no);
        return -1;
    }
    qk_lacp_channel_entry_t *c = slot;
    // The timer was created with this entry as its argument, so it must be stopped before the
    // memory is freed, or it could fire on a freed entry.
    qk_lacp_timer_stop(&c->sel_timer);
    slot = nullptr;
    qk_heap_free(qk_lacp_heap, c);
    DB_LOG(QKDEBUG_DEBUG, "Destroyed LACP Channel Entry for Channel %d\n", (int)channel_no);
    return 0;
}

// With an invalid channel number *out is left untouched, so callers set it to null beforehand, as
// channel_exists does. An empty slot gives null.
void qk_lacp_db_get_pc(uint32_t channel_no, qk_lacp_channel_entry_t **out)
{
    const char *fn = "qk_lacp_db_get_pc";
    if (!out) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: NULL Args !!\n", fn);
        return;
    }
    if (channel_no >= QK_LACP_MAX_CHANNELS) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Invalid Channel No (%d) for GET LACP PC\n", fn,
                       (int)channel_no);
        return;
    }
    *out = lacp_channel_table[channel_no];
}

// Asks the data path for one valid port after another and creates an entry for each that has a
// stored channel. A port that cannot be read or created is logged and passed over. If the control
// plane type is not 1, nothing is built and the type minus 1 is returned: type 0 gives -1, type 2
// gives 1.
int qk_lacp_handle_dvs_add(void)
{
    const char *fn = "qk_lacp_build_db";
    uint32_t cp = qk_dpa_get_cp_type();
    if (cp != 1)
        return (int)cp - 1;
    DB_LOG(QKDEBUG_DEBUG, "LACP Handle called for DVS ADD Event\n");
    // The query returns the port after the one given, so the walk starts one below the first LTL
    // to include it.
    uint32_t ltl = QK_LACP_FIRST_LTL - 1;
    for (;;) {
        uint32_t next = 0;
        if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_NEXT_VALID_PORT, ltl, &next) != 0 || !qk_lacp_is_phy_ltl(next)) {
            DB_LOG(QKDEBUG_DEBUG, "%s: No more physical ports, last phy port %d\n", fn, (int)ltl);
            break;
        }
        ltl = next;
        uint32_t cfg[3] = {};
        if (qk_dpa_call_indirect_simple(QK_LACP_OP_GET_HOST_CONFIG, ltl, QK_DPA_FLAG_OUT, cfg, sizeof cfg) != 0) {
            DB_LOG(QKDEBUG_WARNING, "%s: Failed to get LACP Host config for LTL %d\n", fn, (int)ltl);
        } else if (cfg[0] == QK_LACP_NO_CHANNEL) {
            DB_LOG(QKDEBUG_DEBUG, "%s: Skipping LTL %d for LACP Channel config\n", fn, (int)ltl);
        } else if (qk_lacp_port_entry_t *p = qk_lacp_db_port_create(ltl)) {
            p->config.channel_no = cfg[0];
            p->config.mode = (uint16_t)cfg[1];
            p->config.priority = (uint16_t)cfg[2];
            // The stored record has no port state, so the port is taken as up. A later request
            // with is_proto_up set then sees no change in that field.
            p->config.port_state = 1;
            DB_LOG(QKDEBUG_INFO, "%s: Constructed LACP Port (DPA) for LTL %d :: Channel(%d), Mode(%d), Priority(%d)\n",
                   fn, (int)ltl, (int)cfg[0], (int)cfg[1], (int)cfg[2]);
            qk_lacp_handle_offload_enable();
        } else {
            DB_LOG(QKDEBUG_WARNING, "%s: Failed to create LACP Port for LTL %d\n", fn, (int)ltl);
        }
        if (ltl == QK_LACP_LAST_LTL)
            break;
    }
    return qk_lacp_process_db();
}

int qk_lacp_handle_dvs_remove(void)
{
    DB_LOG(QKDEBUG_DEBUG, "LACP Handle called for DVS Remove Event\n");
    return qk_lacp_db_exit(0);
}

// Uplinks that are already aggregated are left alone. The other valid ones get a down event in any
// case, and the up event only if the link is up and the port is private. The result is that of the
// last event raised, or 0 if there was none, so it does not speak for each port.
int qk_lacp_process_db(void)
{
    const char *fn = "qk_lacp_process_db";
    int rc = 0;
    for (uint32_t ltl = QK_LACP_FIRST_LTL; ltl <= QK_LACP_LAST_LTL; ltl++) {
        qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
        if (!p)
            continue;
        if (!valid_config(p)) {
            DB_LOG(QKDEBUG_DEBUG, "Proc LACP DB:LTL %d Channel(%d) Mode(%d) invalid\n", (int)ltl,
                   (int)p->config.channel_no, (int)p->config.mode);
            continue;
        }
        if (qk_lacp_port_cur_state(p) == QK_LACP_ST_COLLECTING_AND_DISTRIBUTING) {
            DB_LOG(QKDEBUG_DEBUG, "Proc LACP DB:LTL %d's Protocol State already UP\n", (int)ltl);
            continue;
        }
        // Drops waiting transactions, so that none of them runs after the down event. The entry is
        // then looked up again, as it may be gone.
        qk_fsm_purge_all_txns(&p->fsm_ptr, 5);
        rc = qk_lacp_raise_event(ltl, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0);
        p = qk_lacp_db_get_port(ltl);
        if (!p)
            continue;
        if (!link_up(ltl)) {
            DB_LOG(QKDEBUG_DEBUG, "Proc LACP DB:Link not UP for LTL %d\n", (int)ltl);
            continue;
        }
        uint32_t priv = 0;
        if (qk_lacp_dp_get_u32(QK_LACP_OP_IS_PRIV_PORT, ltl, &priv) != 0 || priv == 0) {
            DB_LOG(QKDEBUG_DEBUG, "%s: LTL %d not System Port\n", fn, (int)ltl);
            continue;
        }
        rc = start_protocol(p);
        if (rc == -1)
            LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Proc LACP DB:Failed to start protocol for LTL %d\n",
                           fn, (int)ltl);
        else
            DB_LOG(QKDEBUG_DEBUG, "Proc LACP DB:Started protocol for LTL %d\n", (int)ltl);
    }
    return rc;
}

// Each record is handled by itself: a bad or refused one is logged and skipped, and the rest still
// run. Hence the result is 0 even if single ports failed, and -1 only for a null payload.
int qk_lacp_proc_host_data_update(void *payload)
{
    const char *fn = "qk_lacp_proc_host_data_update";
    if (qk_dpa_get_cp_type() != 1) {
        DB_LOG(QKDEBUG_DEBUG, "%s: Skip host data notification for QWPA mode.\n", fn);
        return 0;
    }
    if (!payload) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: NULL Arg !!\n", fn);
        return -1;
    }
    qk_lacp_host_cfg_notify_t n;
    std::memcpy(&n, payload, sizeof n);
    // Limits the loop to 32 records whatever the payload claims: a count of 40 is handled as 32.
    uint32_t count = n.count > 32 ? 32 : n.count;
    for (uint32_t i = 0; i < count; i++) {
        const qk_lacp_host_cfg_rec_t &r = n.rec[i];
        uint32_t ltl = r.ltl;
        if (!qk_lacp_is_phy_ltl(ltl)) {
            LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Rcvd Host data update for non-phy LTL %d\n", fn,
                           (int)ltl);
            continue;
        }
        uint32_t ppid = 0;
        // If the port's profile is held on this side, it wins over the data path's record. A
        // failed lookup or a ppid of 0 lets the record through.
        if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_PPID_FROM_LTL, ltl, &ppid) == 0 && ppid != 0 &&
            qk_is_profile_at_cdm(ppid)) {
            DB_LOG(QKDEBUG_DEBUG, "%s: LTL %d Prof (ppid %d) exists on DPA. Skip host data update from DP\n", fn,
                   (int)ltl, (int)ppid);
            continue;
        }
        if (r.channel_no == QK_LACP_NO_CHANNEL) {
            DB_LOG(QKDEBUG_DEBUG, "%s: LTL %d with invalid channel no\n", fn, (int)ltl);
            qk_lacp_db_port_delete(ltl, 1);
            continue;
        }
        qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
        if (p) {
            // Only the first difference is logged, but any one of them leads to the restart below.
            // Three equal fields end the work on this record, so a repeated notification does not
            // interrupt a running session.
            if (p->config.channel_no != r.channel_no)
                DB_LOG(QKDEBUG_DEBUG, "%s: LTL(%d) - Channel changed (%d --> %d)\n", fn, (int)ltl,
                       (int)p->config.channel_no, (int)r.channel_no);
            else if (p->config.mode != r.mode)
                DB_LOG(QKDEBUG_DEBUG, "%s: LTL(%d) - Mode changed (%d --> %d)\n", fn, (int)ltl, (int)p->config.mode,
                       (int)r.mode);
            else if (p->config.priority != r.priority)
                DB_LOG(QKDEBUG_DEBUG, "%s: LTL(%d) - Priority changed (%d --> %d)\n", fn, (int)ltl,
                       (int)p->config.priority, (int)r.priority);
            else {
                DB_LOG(QKDEBUG_DEBUG, "%s: No change in LACP Config for LTL %d\n", fn, (int)ltl);
                continue;
            }
            DB_LOG(QKDEBUG_INFO, "%s: Re initializing protocol on LTL %d\n", fn, (int)ltl);
            qk_lacp_raise_event(ltl, QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0);
            p = qk_lacp_db_get_port(ltl);
        }
        // Covers both a port that had no entry and one whose entry is gone after the down event.
        if (!p && !(p = qk_lacp_db_port_create(ltl))) {
            LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to create LACP Port(DPA) for LTL %d\n",
                           fn, (int)ltl);
            continue;
        }
        // Written straight into the entry and not through qk_lacp_update_port_config, as the
        // values come from the data path and need not be programmed there again. They are kept
        // even if the protocol is not started below.
        p->config.channel_no = r.channel_no;
        p->config.mode = (uint16_t)r.mode;
        p->config.priority = (uint16_t)r.priority;
        if (!link_up(ltl)) {
            DB_LOG(QKDEBUG_DEBUG, "%s: Link not UP for LTL %d\n", fn, (int)ltl);
            continue;
        }
        uint32_t priv = 0;
        // Either condition is enough to go on: a headless host switch starts any uplink, otherwise
        // the port must be private. With a heartbeat of 1 and priv 0 the port is skipped.
        if (!headless() && !(qk_lacp_dp_get_u32(QK_LACP_OP_IS_PRIV_PORT, ltl, &priv) == 0 && priv != 0)) {
            DB_LOG(QKDEBUG_DEBUG, "%s: HSW is not Headless or LTL %d is not a System Port\n", fn, (int)ltl);
            continue;
        }
        qk_lacp_handle_offload_enable();
        // Set only when the protocol is about to start. A new entry that was skipped above keeps
        // 0, so a later qk_lacp_agent_cfg_change with the protocol up sees a changed state and
        // restarts it.
        p->config.port_state = 1;
        if (start_protocol(p) == -1)
            LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to start protocol for LTL %d\n", fn,
                           (int)ltl);
        else
            DB_LOG(QKDEBUG_INFO, "%s: Started protocol for LTL %d\n", fn, (int)ltl);
    }
    return 0;
}
