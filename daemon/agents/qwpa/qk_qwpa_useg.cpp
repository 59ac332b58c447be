// The micro-segmentation requests of an attach: when the controller
// acknowledges a port's attach with a table id, the EPCP of the table is
// asked for on the table's ppid entry and, for a port named by its EPP DN,
// the EPP of its EPG.
#include <cstring>

#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_epcp.h"
#include "agents/qwpa/qk_qwpa_svc.h"

namespace {

void copy_dn(char *dst, const char *src, size_t size)
{
    size_t n = src ? strnlen(src, size - 1) : 0;
    memcpy(dst, src, n);
    memset(dst + n, 0, size - n);
}

}  // namespace

int qk_qwpa_request_useg_info(const qk_qwpa_port_trans_resp_t *r)
{
    const char *fn = "qk_qwpa_request_useg_info";
    if (!r)
        return 0;
    if (!r->tableId) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s tableid is 0\n", fn);
        return 0;
    }
    char table[QK_USEG_TABLE_NAME_SIZE];
    qk_get_useg_table_name(r->tableId, table, sizeof table);
    qk_ppid_entry *t = nullptr;
    if (!qk_get_ppid(table, &t) || !t) {
        QWPA_LOG(QKDEBUG_ERROR, "FATAL -- Couldn't get ppid entry for table %s\n", table);
        return 0;
    }
    bool want_epcp = false, want_epp = false;
    if (t->download_state == QK_PPID_DOWNLOAD_STATE_NONE) {
        t->table_id = r->tableId;
        t->obj_class = QK_QWPA_REQ_EPCP;
        want_epcp = true;
    } else {
        QWPA_LOG(QKDEBUG_DEBUG, "%s table %s state: %u not requesting\n", fn, table, t->download_state);
    }
    qk_ppid_entry *g = nullptr;
    if (r->useEppdn) {
        if (!qk_get_ppid(r->eppdn, &g) || !g) {
            QWPA_LOG(QKDEBUG_ERROR, "FATAL -- Couldn't get ppid entry for eppdn %s\n", r->eppdn);
            return 0;
        }
        if (g->download_state == QK_PPID_DOWNLOAD_STATE_NONE) {
            g->table_id = r->tableId;
            copy_dn(g->eppdn, r->eppdn, sizeof g->eppdn);
            g->obj_class = QK_QWPA_REQ_EPP;
            want_epp = true;
        }
    }
    copy_dn(t->eppdn, r->eppdn, sizeof t->eppdn);
    if (want_epcp)
        qk_qwpa_send_request(QK_QWPA_REQ_EPCP, t, 0, 0);
    if (want_epp)
        return qk_qwpa_send_request(QK_QWPA_REQ_EPP, g, 0, 0);
    QWPA_LOG(QKDEBUG_DEBUG, "%s not requesting epp %s\n", fn, r->eppdn);
    return 0;
}

