// The policy controller's SPAN sessions: records of source groups into
// session records, created, replaced and deleted by the group's name, ids
// from the session-id bitmap; group changes rebuild the sessions using them.
#include <cstring>

#include "agents/span/qk_span_agent.h"
#include "agents/span/qk_span_log.h"
#include "agents/span/span_pc.h"

namespace {

void copy_list(qk_int32_list_t *to, qk_int32_list_t *from, const char *what)
{
    for (uint32_t k = qk_int32_list_find_next(from, 0); k; k = qk_int32_list_find_next(from, k)) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, what, k);
        qk_int32_list_add(to, k);
    }
}

void copy_name(char *to, const char *from)
{
    memcpy(to, from, QK_SPAN_GROUP_NAME_LEN);
    to[QK_SPAN_GROUP_NAME_LEN - 1] = 0;
}

void copy_erspan(qk_span_ssn_cfg *c, uint32_t id, uint32_t dest_ip, uint32_t mtu, uint8_t ttl, uint8_t dscp,
                 uint8_t hdrver)
{
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:Copying ERSPAN params\n", __func__);
    c->erspan_id = id;
    c->erspan_dest_ip = dest_ip;
    c->erspan_mtu = mtu;
    c->erspan_ttl = ttl;
    c->erspan_dscp = dscp;
    c->erspan_hdrver = hdrver;
}

// A new record with the session's type and names.
qk_span_ssn_cfg *new_record(uint32_t type, const char *src_name, const char *dest_name)
{
    qk_span_ssn_cfg *c = nullptr;
    if (qk_allocate_span_session_cfg(&c) != 0 || !c) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Failed to allocate session config\n", __func__, __LINE__);
        return nullptr;
    }
    c->ssn_type = type;
    copy_name(c->src_name, src_name);
    copy_name(c->dest_grp_name, dest_name);
    return c;
}

}  // namespace

int qk_opflex_span_ssn_type_changed(const opflex_span_cfg *rec)
{
    const char *fn = __func__;
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: New session %.80s ssn_type %d\n", fn, rec->src_grp_name, (int)rec->ssn_type);
    qk_span_ssn_cfg key{};
    copy_name(key.src_name, rec->src_grp_name);
    qk_span_ssn_cfg *old = qk_find_dpa_span_session_by_name(&key);
    if (!old) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: SPAN session %.80s not found\n", fn, rec->src_grp_name);
        return 0;
    }
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Found the old session %.80s ssn_type %d\n", fn, old->src_name,
                   (int)old->ssn_type);
    if (old->ssn_type != rec->ssn_type) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: ssn_type mismatch!\n", fn);
        return 1;
    }
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: same ssn_type\n", fn);
    return 0;
}

int qk_opflex_new_span_cfg(opflex_span_cfg *rec)
{
    const char *fn = __func__;
    if (!rec) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:opflex_span_cfg = NULL\n", fn);
        return -1;
    }
    qk_span_ssn_cfg *c = new_record(rec->ssn_type, rec->src_grp_name, rec->dest_grp_name);
    if (!c)
        return -1;
    if (rec->ssn_type == QK_SPAN_TYPE_ERSPAN) {
        uint32_t mtu = rec->erspan_mtu;
        if (mtu < QK_SPAN_PC_MIN_MTU) {
            SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:Invalid ERSPAN MTU %d. Defaulting to  %d\n", fn, (int)mtu,
                           (int)QK_SPAN_PC_MIN_MTU);
            mtu = QK_SPAN_PC_MIN_MTU;
        }
        copy_erspan(c, rec->erspan_id, rec->erspan_dest_ip, mtu, rec->erspan_ttl, rec->erspan_dscp,
                    rec->erspan_hdrver);
    }
    if (rec->admin_state) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:Span Session %.80s admin enabled\n", fn, c->src_name);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: ltl_count = %d\n", fn, (int)qk_int32_list_count(&rec->rx_intfs));
        copy_list(&c->rx_intf_srcs, &rec->rx_intfs, "Got rx ifindex 0x%x\n");
        copy_list(&c->tx_intf_srcs, &rec->tx_intfs, "Got tx ifindex 0x%x\n");
        copy_list(&c->rx_pp_srcs, &rec->rx_pps, "pp id= %d\n");
        copy_list(&c->tx_pp_srcs, &rec->tx_pps, "pp id= %d\n");
        if (rec->ssn_type == QK_SPAN_TYPE_LOCAL) {
            copy_list(&c->dst_intfs, &rec->dst_intfs, "Got dst ifindex 0x%x\n");
            copy_list(&c->dst_pps, &rec->dst_pps, "dst pp %d\n");
        }
        qk_opflex_apply_span_config(c);
    } else {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Span Session %.80s admin disabled\n", c->src_name);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Delete the span config\n");
        qk_span_ssn_cfg *old = qk_find_dpa_span_session_by_name(c);
        if (!old)
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: No Span session %.80s found to be deleted. \n", fn, c->src_name);
        else if (qk_span_cfg_delete(old->ssn_id) != 0)
            SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:Failed to delete the span session %.80s\n", fn, c->src_name);
        qk_free_span_session_cfg(c);
    }
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:done\n", fn);
    return 0;
}

int qk_opflex_apply_span_config(qk_span_ssn_cfg *cfg)
{
    const char *fn = __func__;
    if (!cfg) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:new_session_cfg is NULL\n", fn);
        return -1;
    }
    qk_span_ssn_cfg *old = qk_find_dpa_span_session_by_name(cfg);
    int id;
    if (old) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Found the old sessions %.80s. Compare with the new session.\n", old->src_name);
        id = (int)old->ssn_id;
    } else {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "No old session %.80s found. Create a new one. \n", cfg->src_name);
        id = qk_get_new_span_session_id();
        if (id < 1 || id > 1024) {
            SPAN_AGENT_LOG(QKDEBUG_ERROR, "Invalid Session id %d\n", id);
            qk_free_span_session_cfg(cfg);
            return -1;
        }
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "New session id = %d\n", id);
    }
    cfg->ssn_id = (uint32_t)id;
    if (qk_update_span_hashtable((uint32_t)id, cfg) != 0) {
        // The table took nothing: a new session's id goes back.
        if (!old)
            qk_clear_span_session_id((uint32_t)id);
        return -1;
    }
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Updated Session %d to hashtable\n", fn, __LINE__, id);
    qk_print_span_session_cfg(cfg);
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:done\n", fn);
    return 0;
}

int qk_opflex_find_span_sess(const opflex_span_cfg *rec, const qk_span_ssn_cfg *cfg, int kind)
{
    const char *fn = __func__;
    if (!rec || !cfg)
        return 0;
    const char *mine, *theirs;
    if (kind == QK_SPAN_SRC_GROUP) {
        mine = rec->src_grp_name;
        theirs = cfg->src_name;
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:(SRC) name = %.80s, name-1 = %.80s\n", fn, mine, theirs);
    } else if (kind == QK_SPAN_DEST_GROUP) {
        mine = rec->dest_grp_name;
        theirs = cfg->dest_grp_name;
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:(DEST) name = %.80s, name-1 = %.80s\n", fn, mine, theirs);
    } else {
        return 0;
    }
    if (strncmp(mine, theirs, QK_SPAN_GROUP_NAME_LEN) != 0)
        return 0;
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Found the src session %.80s\n", fn, cfg->src_name);
    return 1;
}

void qk_opflex_copy_span_src(qk_span_ssn_cfg *cfg, qk_span_ssn_cfg *old, opflex_span_cfg *rec, int from_policy)
{
    if (from_policy) {
        copy_list(&cfg->rx_intf_srcs, &rec->rx_intfs, "Got rx ifindex 0x%x\n");
        copy_list(&cfg->tx_intf_srcs, &rec->tx_intfs, "Got tx ifindex 0x%x\n");
        copy_list(&cfg->rx_pp_srcs, &rec->rx_pps, "pp id= %d\n");
        copy_list(&cfg->tx_pp_srcs, &rec->tx_pps, "pp id= %d\n");
    } else {
        copy_list(&cfg->rx_intf_srcs, &old->rx_intf_srcs, "Got rx ifindex 0x%x\n");
        copy_list(&cfg->tx_intf_srcs, &old->tx_intf_srcs, "Got tx ifindex 0x%x\n");
        copy_list(&cfg->rx_pp_srcs, &old->rx_pp_srcs, "pp id= %d\n");
        copy_list(&cfg->tx_pp_srcs, &old->tx_pp_srcs, "pp id= %d\n");
    }
}

void qk_opflex_copy_span_dest(qk_span_ssn_cfg *cfg, qk_span_ssn_cfg *old, opflex_span_cfg *rec, int from_policy)
{
    if (old->ssn_type == QK_SPAN_TYPE_LOCAL) {
        copy_list(&cfg->dst_intfs, from_policy ? &rec->dst_intfs : &old->dst_intfs, "Got dst ifindex 0x%x\n");
        copy_list(&cfg->dst_pps, from_policy ? &rec->dst_pps : &old->dst_pps, "dst pp %d\n");
    } else if (old->ssn_type == QK_SPAN_TYPE_ERSPAN) {
        // No MTU check here, unlike a session's creation.
        if (from_policy)
            copy_erspan(cfg, rec->erspan_id, rec->erspan_dest_ip, rec->erspan_mtu, rec->erspan_ttl, rec->erspan_dscp,
                        rec->erspan_hdrver);
        else
            copy_erspan(cfg, old->erspan_id, old->erspan_dest_ip, old->erspan_mtu, old->erspan_ttl, old->erspan_dscp,
                        old->erspan_hdrver);
    }
}

int qk_opflex_span_update(opflex_span_cfg *rec, int kind)
{
    const char *fn = __func__;
    if (!rec) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:opflex_span_cfg = NULL\n", fn);
        return -1;
    }
    for (uint32_t id : qk_span_ssn_ids()) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: sess_id %d \n", fn, (int)id);
        qk_span_ssn_cfg *old = qk_get_span_session_cfg(id);
        if (!old || !qk_opflex_find_span_sess(rec, old, kind))
            continue;
        qk_span_ssn_cfg *c = new_record(old->ssn_type, old->src_name, old->dest_grp_name);
        if (!c)
            return -1;
        qk_opflex_copy_span_src(c, old, rec, kind == QK_SPAN_SRC_GROUP);
        qk_opflex_copy_span_dest(c, old, rec, kind == QK_SPAN_DEST_GROUP);
        qk_opflex_apply_span_config(c);
    }
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:Returning\n", fn);
    return 0;
}

int qk_opflex_span_dest_delete(opflex_span_cfg *rec)
{
    const char *fn = __func__;
    if (!rec) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:opflex_span_cfg = NULL\n", fn);
        return -1;
    }
    for (uint32_t id : qk_span_ssn_ids()) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: sess_id %d \n", fn, (int)id);
        qk_span_ssn_cfg *c = qk_get_span_session_cfg(id);
        if (!c)
            continue;
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: name = %.80s, name-1 = %.80s\n", fn, rec->dest_grp_name, c->dest_grp_name);
        if (strncmp(rec->dest_grp_name, c->dest_grp_name, QK_SPAN_GROUP_NAME_LEN) != 0)
            continue;
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:Found the Dest Session %.80s\n", fn, c->dest_grp_name);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Found the src session %.80s\n", fn, c->src_name);
        // A disabled record of the session's own: its delete.
        opflex_span_cfg off{};
        off.ssn_type = c->ssn_type;
        copy_name(off.src_grp_name, c->src_name);
        copy_name(off.dest_grp_name, c->dest_grp_name);
        qk_opflex_new_span_cfg(&off);
    }
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:Returning\n", fn);
    return 0;
}
