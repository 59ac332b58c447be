// NetFlow configuration sessions: the table of 512 sessions, the open (199),
// the staging of additions (188) and removals (189) of monitors on ports,
// the abort (187), a table's clean-up (224) and the start, stop and table
// routines of the configuration side. Every operation runs under the
// NetFlow call lock.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "monitor/qk_netflow.h"
#include "qk_assert.h"

namespace {

// Null before qk_nf_config_init and after qk_nf_config_exit, which is why the operations test it
// as well as the index. The caller picks the session number, and that number is the index.
qk_nf_dp_ses_t *ses_table;

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Taken by the operations only. The work they share, such as abort_session, takes no lock itself
// and must be called with it held.
struct call_guard {
    call_guard() { qk_nf_call_lock(); }
    ~call_guard() { qk_nf_call_unlock(); }
    call_guard(const call_guard &) = delete;
    call_guard &operator=(const call_guard &) = delete;
};

// Has to run before anything is appended: once at the start for each session, and again after
// release_session has marked the lists unmade.
void make_lists(qk_nf_dp_ses_t *s)
{
    qk_nf_list_make(&s->pol_instances, 0);
    qk_nf_list_make(&s->ses_interfaces, 0);
}

// The link lies inside the record it points to, so it is taken off the list before the record is
// freed.
void free_ses_interfaces(qk_nf_dp_ses_t *s)
{
    while (qk_nf_link *l = s->ses_interfaces.head) {
        qk_nf_list_remove(&s->ses_interfaces, l);
        QK_NF_FREE(l->data);
    }
}

// A monitor this session's verify made goes with the abort, unless a port
// took it up meanwhile.
void drop_created(uint32_t table, qk_nf_pol_inst_t *pol)
{
    // Nothing to undo if verify made no monitor. The id is read from mon_rec, so this must run
    // before the staged operation is freed.
    if (!pol->created || !pol->mon_rec)
        return;
    // Looked up again and not used straight from the pointer, because the monitor may have been
    // deleted since. Only if the id still leads to the very monitor this session made, and no port
    // uses it, is it taken down.
    qk_nf_mont_t *m = qk_get_nf_mon(table, pol->mon_rec->monitor_id);
    if (m == pol->created && !fnf_mon_in_use(m)) {
        qk_nf_monitor_cleanup(m);
        qk_nf_monitor_delete(table, &m);
    }
    pol->created = nullptr;
}

// Drops all that is staged and frees the session for the next open. The lists stay made, so no
// make_lists is needed afterwards. On a session that is already free it finds empty lists and
// changes nothing. The caller has checked n and ses_table.
uint32_t abort_session(uint32_t n)
{
    qk_nf_dp_ses_t *s = &ses_table[n];
    free_ses_interfaces(s);
    while (qk_nf_link *l = s->pol_instances.head) {
        qk_nf_list_remove(&s->pol_instances, l);
        auto *pol = static_cast<qk_nf_pol_inst_t *>(l->data);
        for (qk_nf_link *i = pol->interfaces.head; i; i = i->next) {
            auto *ifc = static_cast<qk_nf_pol_intf_t *>(i->data);
            QK_NF_CFG_LOG(0x10, "Abort Monitor[%d] LTL[%d] OPC[%d]", pol->monitor_id, ifc->ltl, pol->opcode);
        }
        // Comes before the free below, as it reads the operation's mon_rec and its created
        // monitor.
        drop_created(s->table_id, pol);
        qk_nf_pol_inst_free(pol);
    }
    s->state = 0;
    QK_NF_CFG_LOG(0x10, "NetFlow: Returing DPA status OK in qk_nf_ses_abort [%d]", n);
    return 0;
}

// The staged records of a session go, and with them its lists.
void release_session(qk_nf_dp_ses_t *s)
{
    // Unlike abort_session, this leaves monitors made by verify alone and marks both lists unmade,
    // so the session needs make_lists before it can be used again.
    while (qk_nf_link *l = s->pol_instances.head) {
        QK_NF_CFG_LOG(0x10, "Unfreed Pol instance");
        qk_nf_list_remove(&s->pol_instances, l);
        auto *pol = static_cast<qk_nf_pol_inst_t *>(l->data);
        while (qk_nf_link *i = pol->interfaces.head) {
            QK_NF_CFG_LOG(0x10, "Unfree Pol interface");
            qk_nf_list_remove(&pol->interfaces, i);
            qk_nf_if_cfg_free(static_cast<qk_nf_pol_intf_t *>(i->data));
        }
        qk_nf_pol_inst_free(pol);
    }
    s->pol_instances.made = 0;
    free_ses_interfaces(s);
    s->ses_interfaces.made = 0;
    s->state = 0;
}

// The staged operation of the monitor for the opcode: found or made. 0, or
// the failure's code.
uint32_t staged(const char *fn, uint32_t n, uint32_t id, uint32_t supervisor, uint32_t opcode,
                qk_nf_pol_inst_t **out)
{
    // A session keeps one staged operation per monitor id. The messages for a monitor arrive one
    // record at a time, and each finds the same operation again through this lookup.
    qk_nf_dp_ses_t *s = &ses_table[n];
    qk_nf_pol_inst_t *nf_pol = nullptr;
    // The return code is not needed: the pointer starts as null and stays so unless the monitor is
    // found.
    qk_nf_policy_lookup(n, &nf_pol, id);
    if (nf_pol) {
        QK_NF_CFG_LOG(0x10, "Policy EXISTS for monitor ID: %d, session_id: %d", id, n);
        // One session cannot both add and remove the same monitor. The later message is refused
        // with 3, and what the earlier one staged stays as it was.
        bool same = opcode == QK_NF_DP_SES_OPC_ADD_MON_INST
                        ? !QK_ASSERT_FN(nf_pol->opcode == QK_NF_DP_SES_OPC_ADD_MON_INST, fn)
                        : !QK_ASSERT_FN(nf_pol->opcode == QK_NF_DP_SES_OPC_DEL_MON_INST, fn);
        if (!same) {
            QK_NF_CFG_LOG(0x80,
                          "NFCONFIG_INTERNAL_ERR %s: Received multiple opcode for the same monitor[%d]. Current opcode: "
                          "%d, Previous opcode: %d",
                          fn, id, opcode, nf_pol->opcode);
            return 3;
        }
        *out = nf_pol;
        return 0;
    }
    qk_nf_pol_inst_t *pol;
    QK_NF_CFG_LOG(0x10, "Policy created  for monitor ID: %d, session_id: %d", id, n);
    // def, build, mon_rec, timers and created are not set here but are later tested for null, so
    // this relies on the allocation being zeroed.
    pol = static_cast<qk_nf_pol_inst_t *>(QK_NF_ALLOC(sizeof(qk_nf_pol_inst_t)));
    if (!pol) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error allocating policy inst",
                      fn, n, id);
        return 2;
    }
    qk_nf_list_make(&pol->interfaces, 0);
    pol->monitor_id = id;
    pol->supervisor_id = supervisor;
    pol->opcode = opcode;
    if (qk_nf_list_append(&s->pol_instances, &pol->link, pol) != 0) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor[%d]. Error adding to nf_pol list",
                      fn, n, id);
        // Not on any list yet, so it is freed here. Nothing else would find it.
        QK_NF_FREE(pol);
        return 2;
    }
    *out = pol;
    return 0;
}

// An interface record of `size` bytes staged on the operation, its port
// given a session interface record. 0, or 2.
uint32_t stage_interface(const char *fn, uint32_t n, qk_nf_pol_inst_t *pol, const uint8_t *rec, uint32_t size)
{
    // Turns the message's record into a staged one. The port number is at byte 0, the interface
    // type at 4, the direction at 8 and the traffic type at 12. The callers have made sure that
    // `size` bytes are there.
    auto *ifc = static_cast<qk_nf_pol_intf_t *>(QK_NF_ALLOC(sizeof(qk_nf_pol_intf_t)));
    if (!ifc) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error allocating nf_intf", fn,
                      n, pol->monitor_id);
        return 2;
    }
    memcpy(ifc->raw, rec, size);
    ifc->ltl = get32(rec);
    ifc->intf_type = rec[4];
    ifc->direction = get32(rec + 8);
    ifc->traffic = get32(rec + 12);
    // The word at byte 84 is read only from a record long enough for a removal.
    if (size >= QK_NF_IF_CFG_DEL)
        ifc->user_delete = get32(rec + 84);
    if (qk_nf_list_append(&pol->interfaces, &ifc->link, ifc) != 0) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error adding mon_if_cfg", fn,
                      n, pol->monitor_id);
        QK_NF_FREE(ifc);
        return 2;
    }
    // On failure the record is not freed, because it is already on the operation's list and goes
    // with it. Freeing it here would leave a dangling link.
    if (qk_nf_interface_update(n, ifc->ltl) != 0) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Session[%d] Monitor[%d]. Error updating intf list", fn, n,
                      pol->monitor_id);
        return 2;
    }
    QK_NF_CFG_LOG(0x10, "LTL: %d", ifc->ltl);
    return 0;
}

// The least record of each type: the typed record's bytes behind the
// 12-byte header.
uint32_t type_size(uint32_t type, uint32_t opcode)
{
    // 0 means there is no fixed least length. That covers the flow definition (7) and the flow
    // build (10), whose deserializers are given the length, and unknown types, which are accepted
    // without being read.
    switch (type) {
    case 11:
        return QK_NF_FLOW_MON_SIZE;
    case 12:
        return opcode == QK_NF_DP_SES_OPC_ADD_MON_INST ? QK_NF_IF_CFG_ADD : QK_NF_IF_CFG_DEL;
    case 13:
        return QK_NF_MON_ATTR_SIZE;
    case 15:
        return sizeof(qk_nf_flow_timers_t);
    default:
        return 0;
    }
}

// The typed record of an addition. 0, or the failure's code.
uint32_t apply_add(uint32_t n, qk_nf_pol_inst_t *pol, uint32_t type, const uint8_t *rec, uint32_t len)
{
    // Records for the definition, the build, the monitor and the timers replace an earlier one of
    // the same kind, while interface records add up. The new record is complete before the old one
    // is freed, so a failure leaves the earlier one staged.
    uint32_t id = pol->monitor_id;
    switch (type) {
    case 7: {
        QK_NF_CFG_LOG(0x10, "Rx FLOW_DEF");
        flow_def *def = nullptr;
        // A definition that cannot be read has its own code, 28. A call that reports success but
        // yields no definition counts as failed too.
        if (qk_nf_flow_def_deserialize(&def, rec, len) != 0 || !def) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error deserializing flow_def",
                          "qk_nf_add_monitor_config", n, id);
            return 28;
        }
        if (pol->def)
            flow_def_delete(&pol->def);
        pol->def = def;
        return 0;
    }
    case 10: {
        QK_NF_CFG_LOG(0x10, "Rx FLOW_BUILD");
        auto *build = static_cast<fnf_build *>(QK_NF_ALLOC(sizeof(fnf_build)));
        if (!build) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error allocating fnf_build",
                          "qk_nf_add_monitor_config", n, id);
            return 2;
        }
        if (qk_nf_fnf_build_deserialize(build, rec, len) != 0) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error deserializing flow_build",
                          "qk_nf_add_monitor_config", n, id);
            // The build may be half filled when this runs. The one staged earlier, if any, is not
            // touched.
            qk_nf_build_delete(&build);
            return 3;
        }
        qk_nf_build_delete(&pol->build);
        pol->build = build;
        return 0;
    }
    case 11: {
        QK_NF_CFG_LOG(0x10, "Rx FLOW_MON");
        auto *m = static_cast<qk_nf_flow_mon_t *>(QK_NF_ALLOC(sizeof(qk_nf_flow_mon_t)));
        if (!m) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error allocating nf_mon",
                          "qk_nf_add_monitor_config", n, id);
            return 2;
        }
        // The length was checked against type_size before the call. The two texts come from the
        // message and may lack their end, so the last byte of each is set to zero.
        memcpy(m, rec, sizeof *m);
        m->flow_mon_name[sizeof m->flow_mon_name - 1] = '\0';
        m->flow_mon_desc[sizeof m->flow_mon_desc - 1] = '\0';
        if (pol->mon_rec)
            QK_NF_FREE(pol->mon_rec);
        pol->mon_rec = m;
        return 0;
    }
    case 12:
        QK_NF_CFG_LOG(0x10, "Rx FLOW_MON_IF_CONFIG");
        if (uint32_t rc = stage_interface("qk_nf_add_monitor_config", n, pol, rec, QK_NF_IF_CFG_ADD))
            return rc;
        QK_NF_CFG_LOG(0x10, "DIR: %d", get32(rec + 8));
        return 0;
    case 13:
    // Both types end up in the same timers record, so whichever arrives last counts. Type 13 gives
    // active at byte 64 and inactive at byte 68, and its permanent timeout is only logged. Type 15
    // is the record itself.
    case 15: {
        QK_NF_CFG_LOG(0x10, type == 13 ? "Rx FLOW_MON_ATTR" : "Rx FLOW_TIMERS");
        auto *t = static_cast<qk_nf_flow_timers_t *>(QK_NF_ALLOC(sizeof(qk_nf_flow_timers_t)));
        if (!t) {
            if (type == 13)
                QK_NF_CFG_LOG(0x80,
                              "NFCONFIG_INTERNAL_ERR %s: Session [%d] Monitor [%d]. Error allocating flow_timers",
                              "qk_nf_add_monitor_config", n, id);
            else
                QK_NF_CFG_LOG(0x04, "Session [%d] Monitor [%d]. Error allocating flow_timers", n, id);
            return 2;
        }
        if (type == 13) {
            t->inactive = get32(rec + 68);
            t->active = get32(rec + 64);
            QK_NF_CFG_LOG(0x10, "Inactive timeout: %d", t->inactive);
            QK_NF_CFG_LOG(0x10, "Active timeout: %d", t->active);
            QK_NF_CFG_LOG(0x10, "Permanent timeout: %d", get32(rec + 72));
        } else {
            memcpy(t, rec, sizeof *t);
        }
        if (pol->timers)
            QK_NF_FREE(pol->timers);
        pol->timers = t;
        return 0;
    }
    // An unknown type is not a failure. The operation for the monitor stays staged without it.
    default:
        QK_NF_CFG_LOG(0x10, "Unknown Data type rx : %d", type);
        return 0;
    }
}

// The buffer holds the session number and then the table id. The caller gets only 0 or 1, and
// every failure is counted under code 3.
uint32_t qk_nf_ses_open(uint32_t, void *buf)
{
    call_guard g;
    QK_NF_CFG_LOG(0x10, "NETFLOW: Open session");
    qk_nf_stat_inc(QK_NF_STAT_OPENS);
    const auto *b = static_cast<const uint8_t *>(buf);
    uint32_t n = b ? get32(b) : 0, table = b ? get32(b + 4) : 0;
    bool ok = false;
    if (!b || !ses_table) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid argument", __func__);
    } else if (table > 3) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid session info passed table_id %d cpm_id %d", __func__,
                      table, n);
    } else if (n >= QK_NF_SESSIONS || ses_table[n].state != 0) {
        // Tells the two cases apart for the log. The condition above tests the range first, so
        // ses_table is not read beyond its end.
        if (n >= QK_NF_SESSIONS)
            QK_NF_CFG_LOG(0x01, "%s: Invalid session ID: %d passed from DPA", "qk_nf_alloc_dp_ses", n);
        else
            QK_NF_CFG_LOG(0x01, "%s: Session ID: %d is not free, ignoring open", "qk_nf_alloc_dp_ses", n);
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Could not get DP session for cpm id %d", __func__, n);
    } else {
        qk_nf_dp_ses_t *s = &ses_table[n];
        s->table_id = table;
        bool left = false;
        // A free session should have empty lists. Leftovers are reported through the assertion,
        // then dropped, and the open goes on.
        if (s->pol_instances.count) {
            qk_assert_bad_final("QK_LIST_EMPTY( &dp_ses->pol_instances)", __FILE__, __LINE__, __func__);
            left = true;
        }
        if (s->ses_interfaces.count) {
            qk_assert_bad_final("QK_LIST_EMPTY( &dp_ses->ses_interfaces)", __FILE__, __LINE__, __func__);
            left = true;
        }
        if (left) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Session not cleaned up.", __func__);
            abort_session(n);
        }
        // Set after the clean-up, because abort_session puts the state back to 0.
        s->state = 1;
        ok = true;
    }
    if (ok)
        return 0;
    qk_nf_stat_fail(QK_NF_STAT_OPEN_FAIL, 3);
    return 1;
}

// The buffer starts with a 12-byte header: monitor id, supervisor id at 4 and record type at 8,
// with the typed record behind it. count gives the length of the whole, and a null count is read
// as 0 and refused. The caller sees 0 or 1, while the code behind a 1 goes to the statistics.
uint32_t qk_nf_add_monitor_config(uint32_t n, void *buf, uint32_t *count)
{
    call_guard g;
    qk_nf_stat_inc(QK_NF_STAT_ADD_MON);
    const auto *b = static_cast<const uint8_t *>(buf);
    uint32_t len = count ? *count : 0;
    uint32_t rc = 0;
    if (n >= QK_NF_SESSIONS || !ses_table) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid session id %d", __func__, n);
        rc = 3;
    } else if (!b || len < QK_NF_SES_HDR) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid argument", __func__);
        rc = 3;
    } else {
        // The branch above has made sure of a full header, so the subtraction of QK_NF_SES_HDR
        // below cannot wrap.
        uint32_t id = get32(b), type = get32(b + 8), size = type_size(type, QK_NF_DP_SES_OPC_ADD_MON_INST);
        QK_NF_CFG_LOG(0x10, "NETFLOW: Add config: Session [%d] Monitor [%d]", n, id);
        qk_nf_pol_inst_t *pol = nullptr;
        // A typed record shorter than its type is refused before anything
        // is staged for it.
        if (len - QK_NF_SES_HDR < size) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Session [%d] Monitor [%d]. Record type %d of %u bytes", __func__,
                          n, id, type, len - QK_NF_SES_HDR);
            rc = 3;
        } else if ((rc = staged(__func__, n, id, get32(b + 4), QK_NF_DP_SES_OPC_ADD_MON_INST, &pol)) == 0) {
            // If this fails, the operation itself stays staged, and a later message for the
            // monitor can go on with it.
            rc = apply_add(n, pol, type, b + QK_NF_SES_HDR, len - QK_NF_SES_HDR);
        }
    }
    if (rc == 0) {
        QK_NF_CFG_LOG(0x10, "NetFlow: Returing DPA status OK in qk_nf_add_monitor_config");
        return 0;
    }
    qk_nf_stat_fail(QK_NF_STAT_ADD_MON_FAIL, rc);
    return 1;
}

// Shares the header and the staging with the addition, but accepts only the interface record, type
// 12, in its longer form for removals. The operation is staged with supervisor id 0.
uint32_t qk_nf_del_monitor_from_intf(uint32_t n, void *buf, uint32_t *count)
{
    call_guard g;
    qk_nf_stat_inc(QK_NF_STAT_DEL_MON);
    const auto *b = static_cast<const uint8_t *>(buf);
    uint32_t len = count ? *count : 0;
    uint32_t rc = 0;
    if (n >= QK_NF_SESSIONS || !ses_table) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid session id %d", __func__, n);
        rc = 3;
    } else if (!b || len < QK_NF_SES_HDR) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid argument", __func__);
        rc = 3;
    } else {
        uint32_t id = get32(b), type = get32(b + 8);
        QK_NF_CFG_LOG(0x10, "NETFLOW: Del config: Session [%d] Monitor [%d]", n, id);
        qk_nf_pol_inst_t *pol = nullptr;
        // Checked before staging, so a short record leaves no operation behind.
        if (type == 12 && len - QK_NF_SES_HDR < QK_NF_IF_CFG_DEL) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Session [%d] Monitor [%d]. Record type %d of %u bytes", __func__,
                          n, id, type, len - QK_NF_SES_HDR);
            rc = 3;
        } else if ((rc = staged(__func__, n, id, 0, QK_NF_DP_SES_OPC_DEL_MON_INST, &pol)) != 0) {
        } else if (type != 12) {
            QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Unknown data type %d in del mon from intf", __func__, type);
            rc = 3;
        } else {
            QK_NF_CFG_LOG(0x10, "NETFLOW: DELETE MON:Rx FLOW_MON_IF_CONFIG");
            rc = stage_interface(__func__, n, pol, b + QK_NF_SES_HDR, QK_NF_IF_CFG_DEL);
        }
    }
    if (rc == 0) {
        QK_NF_CFG_LOG(0x10, "NetFlow: Returing DPA status OK in qk_nf_del_montor_from_intf");
        return 0;
    }
    qk_nf_stat_fail(QK_NF_STAT_DEL_MON_FAIL, rc);
    return 1;
}

// Answers 10 for a bad session, not the 1 of the other operations. A session that was never opened
// may be aborted without harm.
uint32_t qk_nf_ses_abort(uint32_t n, void *)
{
    call_guard g;
    QK_NF_CFG_LOG(0x10, "NETFLOW: Abort session [%d]", n);
    qk_nf_stat_inc(QK_NF_STAT_ABORTS);
    if (n >= QK_NF_SESSIONS || !ses_table) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid session id %d", __func__, n);
        qk_nf_stat_fail(QK_NF_STAT_ABORT_FAIL, 3);
        return 10;
    }
    return abort_session(n);
}

// Holds the call lock around the verify, which fills the reply in buf.
uint32_t op_verify(uint32_t n, void *buf)
{
    call_guard g;
    return qk_nf_ses_verify(n, static_cast<uint8_t *>(buf));
}

uint32_t op_commit(uint32_t n, void *buf)
{
    call_guard g;
    return qk_nf_ses_commit(n, static_cast<uint8_t *>(buf));
}

// Aborts the table's sessions first, while its monitors can still be looked up, so that monitors
// made by a verify are taken down properly. The table is then stopped and started again, which
// leaves it empty but ready for use. The answer is 0 even if the id is bad or a step fails.
uint32_t qk_nf_cleanup(uint32_t table)
{
    call_guard g;
    qk_nf_stat_inc(QK_NF_STAT_CLEANUPS);
    QK_NF_CFG_LOG(0x10, "%s: Cleaning up ALL DP Netflow states. ID[%d]", __func__, table);
    if (ses_table)
        for (uint32_t n = 0; n < QK_NF_SESSIONS; n++)
            if (ses_table[n].table_id == table)
                abort_session(n);
    qk_netflow_exit_table(table);
    qk_netflow_init_table(table);
    return 0;
}

// Additions and removals sit in the column for handlers that are given the message length, since
// their records vary in size. The open takes exactly its two words, 8 bytes, and the clean-up only
// its table id.
const qk_dpa_op_impl qk_nf_ses_ops[] = {
    {185, "qk_nf_ses_verify", nullptr, op_verify, nullptr, nullptr, QK_NF_SES_REPLY_SIZE, 0},
    {186, "qk_nf_ses_commit", nullptr, op_commit, nullptr, nullptr, QK_NF_SES_REPLY_SIZE, 0},
    {187, "qk_nf_ses_abort", nullptr, qk_nf_ses_abort, nullptr, nullptr, 0, 0},
    {188, "qk_nf_add_monitor_config", nullptr, nullptr, qk_nf_add_monitor_config, nullptr, 0, 0},
    {189, "qk_nf_del_monitor_from_intf", nullptr, nullptr, qk_nf_del_monitor_from_intf, nullptr, 0, 0},
    {199, "qk_nf_ses_open", nullptr, qk_nf_ses_open, nullptr, nullptr, 8, 0},
    {224, "qk_nf_cleanup", qk_nf_cleanup, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

// Null for a number out of range as well as before the start, so callers have one thing to test.
qk_nf_dp_ses_t *qk_nf_session(uint32_t n)
{
    return ses_table && n < QK_NF_SESSIONS ? &ses_table[n] : nullptr;
}

// Frees the prepared array if the record still holds one. Whoever hands that array on to a port
// must clear the pointer first, or it would be freed while in use.
void qk_nf_if_cfg_free(qk_nf_pol_intf_t *ifc)
{
    if (ifc->prepared_array)
        QK_NF_FREE(ifc->prepared_array);
    QK_NF_FREE(ifc);
}

// Frees the operation with all it owns. It must be off the session's list already, since its link
// lies inside it. A monitor made by verify is not touched here, so abort_session calls
// drop_created first.
void qk_nf_pol_inst_free(qk_nf_pol_inst_t *pol)
{
    while (qk_nf_link *l = pol->interfaces.head) {
        qk_nf_list_remove(&pol->interfaces, l);
        qk_nf_if_cfg_free(static_cast<qk_nf_pol_intf_t *>(l->data));
    }
    if (pol->mon_rec)
        QK_NF_FREE(pol->mon_rec);
    if (pol->timers)
        QK_NF_FREE(pol->timers);
    if (pol->def)
        flow_def_delete(&pol->def);
    qk_nf_build_delete(&pol->build);
    QK_NF_FREE(pol);
}

// Gives 0 when found, 9 when not and 3 for bad arguments. With 3 the result pointer is left
// unwritten, so callers should set it to null themselves.
uint32_t qk_nf_policy_lookup(uint32_t n, qk_nf_pol_inst_t **out, uint32_t id)
{
    if (n >= QK_NF_SESSIONS || !out || !ses_table) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid session id %d", __func__, n);
        return 3;
    }
    *out = nullptr;
    for (qk_nf_link *l = ses_table[n].pol_instances.head; l; l = l->next)
        if (static_cast<qk_nf_pol_inst_t *>(l->data)->monitor_id == id) {
            *out = static_cast<qk_nf_pol_inst_t *>(l->data);
            return 0;
        }
    return 9;
}

// The same search and codes as qk_nf_policy_lookup, over the ports the session touches.
uint32_t qk_nf_interface_lookup(uint32_t n, qk_nf_ses_intf_t **out, uint32_t ltl)
{
    if (n >= QK_NF_SESSIONS || !out || !ses_table) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid session id %d", __func__, n);
        return 3;
    }
    *out = nullptr;
    for (qk_nf_link *l = ses_table[n].ses_interfaces.head; l; l = l->next)
        if (static_cast<qk_nf_ses_intf_t *>(l->data)->ltl == ltl) {
            *out = static_cast<qk_nf_ses_intf_t *>(l->data);
            return 0;
        }
    return 9;
}

// Keeps one record per port and session, however many monitors are staged on the port. A port that
// is already there is a success with nothing to do, so its policy counts stay as first taken.
uint32_t qk_nf_interface_update(uint32_t n, uint32_t ltl)
{
    if (n >= QK_NF_SESSIONS || !ses_table)
        return 3;
    qk_nf_ses_intf_t *s = nullptr;
    if (qk_nf_interface_lookup(n, &s, ltl) == 0)
        return 0;
    s = static_cast<qk_nf_ses_intf_t *>(QK_NF_ALLOC(sizeof(qk_nf_ses_intf_t)));
    if (!s) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_NO_MEM %s: Malloc failure: Error allocation qk_nf_ses_intf_t. LTL[%d]", __func__,
                      ltl);
        return 2;
    }
    s->ltl = ltl;
    // Done before the record joins the list, and taken from the table the session was opened for.
    qk_nf_set_intf_policy_count(ses_table[n].table_id, s);
    if (qk_nf_list_append(&ses_table[n].ses_interfaces, &s->link, s) != 0) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Error enqueuing LTL[%d] to interface list", __func__, ltl);
        QK_NF_FREE(s);
        return 1;
    }
    return 0;
}

// Answers 3 for success and 0 for failure, which is what qk_netflow_init compares with. Only the
// lists are set up here. The states must already read 0, or no session could be opened, so the
// memory has to come zeroed.
uint32_t qk_nf_config_init(void)
{
    ses_table = static_cast<qk_nf_dp_ses_t *>(QK_NF_ALLOC(sizeof(qk_nf_dp_ses_t) * QK_NF_SESSIONS));
    if (!ses_table) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INTERNAL_ERR %s: Error creating Session table", __func__);
        return 0;
    }
    for (uint32_t n = 0; n < QK_NF_SESSIONS; n++)
        make_lists(&ses_table[n]);
    return 3;
}

// Without a table there is nothing to release and the answer is still 3, so it can follow a start
// that failed early. The pointer is cleared last, and from then on the operations refuse every
// session.
uint32_t qk_nf_config_exit(void)
{
    if (!ses_table)
        return 3;
    for (uint32_t n = 0; n < QK_NF_SESSIONS; n++)
        release_session(&ses_table[n]);
    QK_NF_FREE(ses_table);
    ses_table = nullptr;
    return 3;
}

uint32_t qk_nf_config_init_table(uint32_t table)
{
    memset(&glbl_flow_timers, 0, sizeof glbl_flow_timers);
    // The timers are shared by all tables, so starting one table resets them for the others as
    // well.
    glbl_flow_timers.inactive = 15;
    glbl_flow_timers.active = 1800;
    if (table > 3) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalid table id %d", __func__, table);
        return (uint32_t)-1;
    }
    if (ses_table)
        for (uint32_t n = 0; n < QK_NF_SESSIONS; n++)
            if (ses_table[n].table_id == table) {
                // Release empties the lists and marks them unmade, so they are made again at once.
                // The session is then free for an open.
                release_session(&ses_table[n]);
                make_lists(&ses_table[n]);
            }
    return 3;
}

// Leaves the lists of the table's sessions unmade. In qk_nf_cleanup the start of the table follows
// directly and makes them again.
uint32_t qk_nf_config_exit_table(uint32_t table)
{
    if (table > 3) {
        QK_NF_CFG_LOG(0x80, "NFCONFIG_INV_ARGS %s: Invalide table id %d", __func__, table);
        return (uint32_t)-1;
    }
    if (ses_table)
        for (uint32_t n = 0; n < QK_NF_SESSIONS; n++)
            if (ses_table[n].table_id == table)
                release_session(&ses_table[n]);
    return 3;
}

// Any failure to register is reported as 1.
uint32_t qk_nf_ses_rows_init(void)
{
    return qk_dpa_op_register(qk_nf_ses_ops, std::size(qk_nf_ses_ops)) == 0 ? 0 : 1;
}

void qk_nf_ses_rows_exit(void)
{
    qk_dpa_op_unregister(qk_nf_ses_ops, std::size(qk_nf_ses_ops));
}
