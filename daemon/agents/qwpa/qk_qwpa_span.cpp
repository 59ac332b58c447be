// SPAN policies from the controller: each SPAN destination group (local
// destination ports or an ERSPAN tunnel) and source group (ports and EPGs by
// direction, and the label naming its destination group) of one update is
// staged as a session record; the apply pairs the source groups with their
// destination groups, hands the sessions to the SPAN agent, deletes the
// sessions of destination groups gone or without a destination here,
// updates the sessions of groups that came alone, and discards every record.
#include "agents/qwpa/qk_qwpa_span.h"

#include <cstring>

#include "agents/port/qk_portagent.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace {

qk_mempool_t *span_src_pool, *span_dest_pool;
qk_int32_list_t span_src_grp_list, span_dest_grp_list;
bool span_lists_made;
uint32_t src_count = 1, dest_count = 1;

constexpr const char *SRC_PREFIX = "vsrcgrpdef-";
constexpr const char *DEST_PREFIX = "vdestgrpdef-";

uint32_t class_of(const void *mo) { return static_cast<const opflex::opflexMoHdr *>(mo)->class_id; }

// At most 79 characters and the NUL: the SPAN agent reads the fields as texts.
void copy_name(char *dst, const char *src)
{
    size_t n = strnlen(src, QK_SPAN_GROUP_NAME_LEN - 1);
    memcpy(dst, src, n);
    memset(dst + n, 0, QK_SPAN_GROUP_NAME_LEN - n);
}

// A withdrawn group's name is its relative name: the prefix dropped where
// the name begins with it.
void strip_prefix(const char *fn, char *name, const char *prefix)
{
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) == 0) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s:Stripping the prefix\n", fn);
        memmove(name, name + n, QK_SPAN_GROUP_NAME_LEN - n);
        memset(name + QK_SPAN_GROUP_NAME_LEN - n, 0, n);
    } else {
        QWPA_LOG(QKDEBUG_LOG, "%s:Unknown span session without prefix: %s\n", fn, name);
    }
}

qk_opflex_span_cfg_t *new_record(void)
{
    auto *r = static_cast<qk_opflex_span_cfg_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_opflex_span_cfg_t)));
    if (r)
        memset(r, 0, sizeof *r);
    return r;
}

qk_int32_list_t *src_lists(opflex_span_cfg *c, int i)
{
    qk_int32_list_t *l[] = {&c->rx_intfs, &c->tx_intfs, &c->rx_pps, &c->tx_pps, &c->dst_intfs, &c->dst_pps};
    return l[i];
}

// Makes lists [from, to) of the record: true, or false with none left made.
bool make_lists(opflex_span_cfg *c, int from, int to)
{
    for (int i = from; i < to; i++)
        if (qk_int32_list_create_data(src_lists(c, i), 0, nullptr) != 0) {
            for (int j = from; j < i; j++)
                qk_int32_list_destroy(src_lists(c, j));
            return false;
        }
    return true;
}

void destroy_lists(opflex_span_cfg *c, int from, int to)
{
    for (int i = from; i < to; i++) {
        qk_int32_list_remove_entries(src_lists(c, i));
        qk_int32_list_destroy(src_lists(c, i));
    }
}

void free_record(qk_opflex_span_cfg_t *r) { qk_heap_free(qk_agent_heap, r); }

// A staging list takes at most QK_SPAN_LIST_POOL_MAX groups of one update
// (the first page of its pool holds more entries than that).
int stage(qk_int32_list_t *l, uint32_t key, qk_opflex_span_cfg_t **r)
{
    if (qk_int32_list_count(l) >= QK_SPAN_LIST_POOL_MAX)
        return -1;
    return qk_int32_list_add_data(l, key, r);
}

qk_opflex_span_cfg_t *record_of(qk_int32_list_t *l, uint32_t key)
{
    qk_opflex_span_cfg_t *r = nullptr;
    if (!qk_int32_list_get_data(l, key, &r))
        return nullptr;
    return r;
}

// The endpoint is this host's when the port behind its interface index has its MAC.
bool local_cep(const char *fn, const void *cep, const char *what, uint32_t *if_index)
{
    uint64_t ifx = opflex::moGetU64(cep, QK_QWPA_GID_SPAN_CEP_IF_INDEX);
    uint64_t m = opflex::moGetU64(cep, QK_QWPA_GID_SPAN_CEP_MAC);
    uint8_t mac[8];
    memcpy(mac, &m, sizeof m);
    char text[20];
    QWPA_LOG(QKDEBUG_DEBUG, what, fn, (unsigned long long)ifx);
    QWPA_LOG(QKDEBUG_DEBUG, "%s:mac = %s\n", fn, qk_util_print_mac(mac, text));
    *if_index = (uint32_t)ifx;
    if (qk_match_ifindex_mac_addr(*if_index, mac) == 0)
        return true;
    QWPA_LOG(QKDEBUG_DEBUG, "%s:Mac %s is not ifindex 0x%llx. \n", fn, text, (unsigned long long)ifx);
    return false;
}

void add_by_direction(qk_int32_list_t *rx, qk_int32_list_t *tx, uint8_t dir, uint32_t key)
{
    if (dir == 1 || dir == 3)
        qk_int32_list_add(rx, key);
    if (dir == 2 || dir == 3)
        qk_int32_list_add(tx, key);
}

void hand_over(const char *fn, qk_opflex_span_cfg_t *r)
{
    if (qk_opflex_new_span_cfg(&r->cfg) != 0)
        QWPA_LOG(QKDEBUG_ERROR, "%s:Failed to configure span %s\n", fn, r->cfg.src_grp_name);
}

void copy_list(qk_int32_list_t *to, qk_int32_list_t *from, const char *fn, const char *what)
{
    for (uint32_t k = qk_int32_list_find_next(from, 0); k; k = qk_int32_list_find_next(from, k)) {
        QWPA_LOG(QKDEBUG_DEBUG, what, fn, k);
        qk_int32_list_add(to, k);
    }
}

// Frees the staged records of a list (their lists [from, to) too) and empties it.
void discard(qk_int32_list_t *l, int from, int to)
{
    for (uint32_t k = qk_int32_list_find_next(l, 0); k; k = qk_int32_list_find_next(l, k))
        if (qk_opflex_span_cfg_t *r = record_of(l, k)) {
            destroy_lists(&r->cfg, from, to);
            free_record(r);
        }
    qk_int32_list_remove_entries(l);
}

void discard_all(void)
{
    discard(&span_src_grp_list, 0, 6);
    discard(&span_dest_grp_list, 4, 6);
    src_count = dest_count = 1;
}

}  // namespace

void qk_qwpa_span_init(void)
{
    const char *fn = "qk_span_init";
    if (span_lists_made)
        return;
    uint32_t size = QK_INT32_LIST_ENTRY_SIZE + sizeof(void *);
    span_src_pool = qk_mempool_create("SRC SPAN LIST", size);
    if (!span_src_pool) {
        QWPA_LOG(QKDEBUG_ERROR, "%s:Failed to alloc memory for span src list\n", fn);
        return;
    }
    qk_mempool_set_max(span_src_pool, QK_SPAN_LIST_POOL_MAX);
    span_dest_pool = qk_mempool_create("DEST SPAN LIST", size);
    if (!span_dest_pool) {
        QWPA_LOG(QKDEBUG_ERROR, "%s:Failed to alloc memory for span dest list\n", fn);
        qk_mempool_destroy(span_src_pool);
        span_src_pool = nullptr;
        return;
    }
    qk_mempool_set_max(span_dest_pool, QK_SPAN_LIST_POOL_MAX);
    if (qk_int32_list_create_data(&span_src_grp_list, sizeof(void *), span_src_pool) != 0 ||
        qk_int32_list_create_data(&span_dest_grp_list, sizeof(void *), span_dest_pool) != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s:Failed to create the span group lists\n", fn);
        return;
    }
    span_lists_made = true;
    src_count = dest_count = 1;
}

void qk_qwpa_span_exit(void)
{
    if (span_lists_made) {
        discard_all();
        qk_int32_list_destroy(&span_src_grp_list);
        qk_int32_list_destroy(&span_dest_grp_list);
        span_lists_made = false;
    }
    if (span_src_pool)
        qk_mempool_destroy(span_src_pool);
    if (span_dest_pool)
        qk_mempool_destroy(span_dest_pool);
    span_src_pool = span_dest_pool = nullptr;
}

int qk_span_store_destgrp(const void *grp)
{
    const char *fn = "qk_span_store_destgrp";
    if (!grp) {
        QWPA_LOG(QKDEBUG_ERROR, "%s:dest_grp is NULL\n", fn);
        return -1;
    }
    const char *name = opflex::moGetText(grp, QK_QWPA_GID_SPAN_NAME);
    if (!span_lists_made) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: dest add_data failed. Returning\n", fn);
        return -1;
    }
    qk_opflex_span_cfg_t *r = new_record();
    if (!r) {
        QWPA_LOG(QKDEBUG_ERROR, "%s:span_dest_cfg = NULL\n", fn);
        return -1;
    }
    if (!name) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: dest_grp->span_name is NULL\n", fn);
        free_record(r);
        return -1;
    }
    opflex_span_cfg &c = r->cfg;
    copy_name(c.dest_grp_name, name);
    QWPA_LOG(QKDEBUG_DEBUG, "%s:span_dest_name = %s\n", fn, c.dest_grp_name);
    c.admin_state = (opflex::getMoControlBits(grp) & opflex::MO_CTRL_OUT_OF_SCOPE) ? 0 : 1;
    QWPA_LOG(QKDEBUG_DEBUG, "%s:admin state = %d\n", fn, c.admin_state);
    if (!c.admin_state)
        strip_prefix(fn, c.dest_grp_name, DEST_PREFIX);
    if (!make_lists(&c, 4, 6)) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: dest add_data failed. Returning\n", fn);
        free_record(r);
        return -1;
    }
    if (stage(&span_dest_grp_list, dest_count, &r) != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: dest add_data failed. Returning\n", fn);
        destroy_lists(&c, 4, 6);
        free_record(r);
        return -1;
    }
    dest_count++;
    c.ssn_type = QK_SPAN_SSN_TYPE_NONE;
    for (opflex::config_node *n = static_cast<const opflex::opflexMoHdr *>(grp)->children.first; n; n = n->next) {
        if (!n->mo || class_of(n->mo) != QK_QWPA_CLASS_SPAN_DEST_DEF)
            continue;
        QWPA_LOG(QKDEBUG_DEBUG, "%s:Found the Dest\n", fn);
        for (opflex::config_node *d = static_cast<const opflex::opflexMoHdr *>(n->mo)->children.first; d;
             d = d->next) {
            if (!d->mo)
                continue;
            if (class_of(d->mo) == QK_QWPA_CLASS_SPAN_CEP_DEF) {
                uint32_t ifx;
                if (local_cep(fn, d->mo, "%s:Found the CEP 0x%llx. LSPAN\n", &ifx)) {
                    c.ssn_type = QK_SPAN_SSN_TYPE_LOCAL;
                    qk_int32_list_add(&c.dst_intfs, ifx);
                }
            } else if (class_of(d->mo) == QK_QWPA_CLASS_SPAN_EPG_SUMMARY_DEF) {
                QWPA_LOG(QKDEBUG_DEBUG, "%s:Found the Summary. ERSPAN\n", fn);
                c.ssn_type = QK_SPAN_SSN_TYPE_ERSPAN;
                c.erspan_id = opflex::moGetU16(d->mo, QK_QWPA_GID_SPAN_SUM_ID);
                c.erspan_dest_ip = opflex::moGetAddr(d->mo, QK_QWPA_GID_SPAN_SUM_DEST_IP).ip;
                c.erspan_mtu = opflex::moGetU16(d->mo, QK_QWPA_GID_SPAN_SUM_MTU);
                c.erspan_ttl = opflex::moGetU8(d->mo, QK_QWPA_GID_SPAN_SUM_TTL);
                c.erspan_dscp = opflex::moGetU8(d->mo, QK_QWPA_GID_SPAN_SUM_DSCP);
                c.erspan_hdrver = opflex::moGetU8(d->mo, QK_QWPA_GID_SPAN_SUM_VERSION);
                QWPA_LOG(QKDEBUG_DEBUG, "%s: erspan_id: %d\n", fn, (int)c.erspan_id);
                QWPA_LOG(QKDEBUG_DEBUG, "%s: dst_ip: %d\n", fn, (int)c.erspan_dest_ip);
                QWPA_LOG(QKDEBUG_DEBUG, "%s: mtu: %d\n", fn, (int)c.erspan_mtu);
                QWPA_LOG(QKDEBUG_DEBUG, "%s: ttl: %d\n", fn, c.erspan_ttl);
                QWPA_LOG(QKDEBUG_DEBUG, "%s: dscp: %d\n", fn, c.erspan_dscp);
                QWPA_LOG(QKDEBUG_DEBUG, "%s:hdrver: %d\n", fn, c.erspan_hdrver);
            }
        }
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

int qk_span_store_srcgrp(const void *grp)
{
    const char *fn = "qk_span_store_srcgrp";
    if (!grp) {
        QWPA_LOG(QKDEBUG_ERROR, "%s:src_grp is NULL\n", fn);
        return -1;
    }
    if (!span_lists_made) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: src add_data failed. Returning\n", fn);
        return -1;
    }
    qk_opflex_span_cfg_t *r = new_record();
    if (!r) {
        QWPA_LOG(QKDEBUG_ERROR, "%s:span_ssn_cfg = NULL\n", fn);
        return -1;
    }
    const char *name = opflex::moGetText(grp, QK_QWPA_GID_SPAN_NAME);
    if (!name) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: src_grp->span_name is NULL\n", fn);
        free_record(r);
        return -1;
    }
    opflex_span_cfg &c = r->cfg;
    copy_name(c.src_grp_name, name);
    QWPA_LOG(QKDEBUG_DEBUG, "%s:span_src_cfg name = %s, src_count = %d\n", fn, c.src_grp_name, (int)src_count);
    if (!make_lists(&c, 0, 6)) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: src add_data failed. Returning\n", fn);
        free_record(r);
        return -1;
    }
    uint32_t key = src_count;
    if (stage(&span_src_grp_list, key, &r) != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: src add_data failed. Returning\n", fn);
        destroy_lists(&c, 0, 6);
        free_record(r);
        return -1;
    }
    src_count++;
    uint8_t admin = opflex::moGetU8(grp, QK_QWPA_GID_SPAN_SRC_ADMIN);
    QWPA_LOG(QKDEBUG_DEBUG, "%s:admin state = %d\n", fn, admin);
    if (admin == 0)
        strip_prefix(fn, c.src_grp_name, SRC_PREFIX);
    else if (admin == 1)
        c.admin_state = 1;
    QWPA_LOG(QKDEBUG_DEBUG, "%s:span_src_cfg name = %s\n", fn, c.src_grp_name);
    for (opflex::config_node *n = static_cast<const opflex::opflexMoHdr *>(grp)->children.first; n; n = n->next) {
        if (!n->mo)
            continue;
        switch (class_of(n->mo)) {
        case QK_QWPA_CLASS_SPAN_SRC_DEF: {
            uint8_t dir = opflex::moGetU8(n->mo, QK_QWPA_GID_SPAN_SRC_DIR);
            QWPA_LOG(QKDEBUG_DEBUG, "%s:Found the Src, direction = %d\n", fn, dir);
            for (opflex::config_node *d = static_cast<const opflex::opflexMoHdr *>(n->mo)->children.first; d;
                 d = d->next) {
                uint32_t ifx;
                if (d->mo && class_of(d->mo) == QK_QWPA_CLASS_SPAN_CEP_DEF &&
                    local_cep(fn, d->mo, "%s:Found the CEP 0x%llx.\n", &ifx))
                    add_by_direction(&c.rx_intfs, &c.tx_intfs, dir, ifx);
            }
            const char *alias = opflex::moGetText(n->mo, QK_QWPA_GID_SPAN_SRC_EPG_ALIAS);
            if (alias && alias[0]) {
                uint32_t ppid = qk_get_ppid(alias, nullptr);
                QWPA_LOG(QKDEBUG_DEBUG, "%s:epg_alias = %s, ppid = %d\n", fn, alias, (int)ppid);
                if (ppid)
                    add_by_direction(&c.rx_pps, &c.tx_pps, dir, ppid);
            }
            break;
        }
        case QK_QWPA_CLASS_SPAN_LBL_DEF: {
            QWPA_LOG(QKDEBUG_DEBUG, "%s:Got the Label\n", fn);
            const char *dest = opflex::moGetText(n->mo, QK_QWPA_GID_SPAN_NAME);
            if (!dest || !dest[0]) {
                QWPA_LOG(QKDEBUG_ERROR, "%s:Label without a destination group; src group %s refused\n", fn,
                         c.src_grp_name);
                qk_int32_list_remove(&span_src_grp_list, key);
                destroy_lists(&c, 0, 6);
                free_record(r);
                return -1;
            }
            QWPA_LOG(QKDEBUG_DEBUG, "%s:Label pointing to dest_grp = %s\n", fn, dest);
            copy_name(c.dest_grp_name, dest);
            break;
        }
        default:
            QWPA_LOG(QKDEBUG_LOG, "%s:Unknown config\n", fn);
            break;
        }
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

int qk_apply_span_policies(void)
{
    const char *fn = "qk_apply_span_policies";
    if (!span_lists_made)
        return 0;
    // Pairing: every source group with the first destination group its label names.
    for (uint32_t k = qk_int32_list_find_next(&span_src_grp_list, 0); k;
         k = qk_int32_list_find_next(&span_src_grp_list, k)) {
        qk_opflex_span_cfg_t *s = record_of(&span_src_grp_list, k);
        if (!s) {
            QWPA_LOG(QKDEBUG_ERROR, "%s:Could not find the src data for entry %d\n", fn, (int)k);
            continue;
        }
        opflex_span_cfg &sc = s->cfg;
        QWPA_LOG(QKDEBUG_DEBUG, "%s:span_src_cfg %s looking for dst_cfg %s\n", fn, sc.src_grp_name,
                 sc.dest_grp_name);
        if (!sc.admin_state) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: span = %s is being deleted. Ignore dest_grp and directly delete\n", fn,
                     sc.src_grp_name);
            hand_over(fn, s);
            continue;
        }
        qk_opflex_span_cfg_t *d = nullptr;
        for (uint32_t j = qk_int32_list_find_next(&span_dest_grp_list, 0); j;
             j = qk_int32_list_find_next(&span_dest_grp_list, j)) {
            qk_opflex_span_cfg_t *x = record_of(&span_dest_grp_list, j);
            if (!x) {
                QWPA_LOG(QKDEBUG_ERROR, "%s:Could not find the dest data for entry %d\n", fn, (int)j);
                continue;
            }
            QWPA_LOG(QKDEBUG_DEBUG, "%s:span_dest_cfg %s\n", fn, x->cfg.dest_grp_name);
            if (strncmp(x->cfg.dest_grp_name, sc.dest_grp_name, QK_SPAN_GROUP_NAME_LEN) == 0) {
                d = x;
                break;
            }
        }
        if (!d)
            continue;
        QWPA_LOG(QKDEBUG_DEBUG, "src = dest\n");
        d->paired = d->applied = 1;
        s->applied = 1;
        opflex_span_cfg &dc = d->cfg;
        if (dc.ssn_type == QK_SPAN_SSN_TYPE_ERSPAN) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s:ssn_type = ERSPAN\n", fn);
            sc.ssn_type = QK_SPAN_SSN_TYPE_ERSPAN;
            sc.erspan_dest_ip = dc.erspan_dest_ip;
            sc.erspan_id = dc.erspan_id;
            sc.erspan_mtu = dc.erspan_mtu;
            sc.erspan_ttl = dc.erspan_ttl;
            sc.erspan_dscp = dc.erspan_dscp;
            sc.erspan_hdrver = dc.erspan_hdrver;
        } else if (dc.ssn_type == QK_SPAN_SSN_TYPE_LOCAL) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s:ssn_type = LSPAN\n", fn);
            sc.ssn_type = QK_SPAN_SSN_TYPE_LOCAL;
            copy_list(&sc.dst_intfs, &dc.dst_intfs, fn, "%s:k = 0x%x\n");
            copy_list(&sc.dst_pps, &dc.dst_pps, fn, "%s:k(ppid) = %d\n");
        } else {
            QWPA_LOG(QKDEBUG_DEBUG, "%s:Unknown ssn_type/dest is deleted. Remove SPAN Src\n", fn);
            sc.admin_state = 0;
        }
        if (sc.admin_state && qk_opflex_span_ssn_type_changed(&sc)) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: ssn_type changed for span session %s\n", fn, sc.src_grp_name);
            QWPA_LOG(QKDEBUG_DEBUG, "%s:Deleting the old one and reconfiguring the new one\n", fn);
            sc.admin_state = 0;
            hand_over(fn, s);
            sc.admin_state = 1;
        }
        hand_over(fn, s);
    }
    // Destination groups alone that are gone or have no destination here.
    for (uint32_t j = qk_int32_list_find_next(&span_dest_grp_list, 0); j;
         j = qk_int32_list_find_next(&span_dest_grp_list, j)) {
        qk_opflex_span_cfg_t *d = record_of(&span_dest_grp_list, j);
        if (!d || d->paired || (d->cfg.admin_state && d->cfg.ssn_type != QK_SPAN_SSN_TYPE_NONE))
            continue;
        d->applied = 1;
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Delete for destgrp(or dest) %s\n", fn, d->cfg.dest_grp_name);
        qk_opflex_span_dest_delete(&d->cfg);
    }
    // Source groups alone: the sessions of their names take their sources.
    for (uint32_t k = qk_int32_list_find_next(&span_src_grp_list, 0); k;
         k = qk_int32_list_find_next(&span_src_grp_list, k))
        if (qk_opflex_span_cfg_t *s = record_of(&span_src_grp_list, k); s && !s->applied)
            qk_opflex_span_update(&s->cfg, QK_SPAN_SRC_GROUP);
    // Destination groups alone: the sessions pointing to them take their destinations.
    for (uint32_t j = qk_int32_list_find_next(&span_dest_grp_list, 0); j;
         j = qk_int32_list_find_next(&span_dest_grp_list, j))
        if (qk_opflex_span_cfg_t *d = record_of(&span_dest_grp_list, j); d && !d->applied)
            qk_opflex_span_update(&d->cfg, QK_SPAN_DEST_GROUP);
    discard_all();
    QWPA_LOG(QKDEBUG_DEBUG, "%s:done\n", fn);
    return 0;
}
