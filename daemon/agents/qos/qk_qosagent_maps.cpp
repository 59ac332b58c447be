// The QoS agent's start and stop, its global-to-local id maps (policies,
// policy nodes, classes, instances) per supervisor table, the clean-up and
// switch of the data path's QoS tables, the request for the QoS manager's
// global maps, the error report to the supervisor and the debug printers.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "agents/pdl/qk_pdl_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/qos/qk_qosagent.h"
#include "aipc/dpa_platform_timer.h"
#include "codec/qk_agent_heap.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_notify.h"
#include "qk_heap.h"

qk_qos_lpolicy_entry_t policy_id_map[QK_QOS_MAX_LPOLICY];
qk_qos_lnode_entry_t pnode_id_map[QK_QOS_MAX_LNODE];
qk_qos_lclass_entry_t class_id_map[QK_QOS_MAX_LCLASS];
qk_qos_pinst_map_entry_t pinst_id_map[QK_QOS_MAX_PINST];
qk_int32_list_t pinst_list[QK_QOS_TABLES];
uint32_t qos_cpm_id;
uint32_t pinst_id;
uint32_t qk_qos_map_tables_downloaded;
qk_qosagent_session_stats_t qk_qosagent_session_stats;
qk_qosagent_failure_stats_t qk_qosagent_failure_stats;
qk_qosagent_specific_failure_stats_t qk_qosagent_specific_failure_stats;

namespace {

constexpr uint32_t BMP_BYTES = QK_QOS_MAX_LPOLICY / 8;
bool pdl_installed;
bool lists_created;
qk_mempool_t *qos_dpa_pool;
// An entry of the committed-instance lists: the list's head and the item's
// address.
constexpr uint32_t PINST_ENTRY = QK_INT32_LIST_ENTRY_SIZE + sizeof(void *);
uint64_t stat_timer;
uint64_t qrate_timer;
uint32_t stat_timeout;
constexpr uint32_t QRATE_PERIOD_US = 8000000;

// Every policy-download message of user 4 is answered as done: QoS policy
// comes as configuration objects instead.
int qk_qosagent_dummy(int32_t, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, uint8_t **,
                      uint32_t *rsp_size)
{
    QOSAGENT_TRACE("%s DUMMY function FOR Mixed mode\n", "qk_qosagent_dummy");
    if (rsp_size)
        *rsp_size = 0;
    return 0;
}

const qk_pdl_callback_table_t qk_qos_pdl_callback_table_t[QK_QOS_PDL_ROWS] = {
    {4, qk_qosagent_dummy},  {10, qk_qosagent_dummy}, {11, qk_qosagent_dummy}, {12, qk_qosagent_dummy},
    {7, qk_qosagent_dummy},  {8, qk_qosagent_dummy},  {9, qk_qosagent_dummy},  {16, qk_qosagent_dummy},
    {19, qk_qosagent_dummy}, {22, qk_qosagent_dummy}, {13, qk_qosagent_dummy}, {14, qk_qosagent_dummy},
    {15, qk_qosagent_dummy}, {26, qk_qosagent_dummy},
};

bool bmp_ok(const qk_qos_bmppol_t *b)
{
    if (b->size == BMP_BYTES)
        return true;
    QOSAGENT_INTERNAL("QK_ASSERT FAILURE b->size == BITBYTES(BITSIZE)\n");
    qk_qosagent_specific_failure_stats.assert_fail++;
    return false;
}

bool free_id(uint64_t id) { return id == QK_QOS_FREE_ID; }

void node_row_free(qk_qos_lnode_entry_t *n)
{
    n->gnode_id = QK_QOS_FREE_ID;
    n->node_type = 0;
    qk_qos_bmp_clear(&n->refs);
    qk_qos_bmp_clear(&n->added);
    qk_qos_bmp_clear(&n->removed);
}

void class_row_free(qk_qos_lclass_entry_t *c)
{
    qk_qos_free(c->data);
    for (qk_qos_acl_wait_t *w = c->waits; w;) {
        qk_qos_acl_wait_t *next = w->next;
        qk_qos_free(w);
        w = next;
    }
    memset(c, 0, sizeof *c);
    c->gclassid = 0xffffffffu;
}

uint32_t key_call(uint16_t op, uint32_t key)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
}

void reset_maps(void)
{
    for (qk_qos_lpolicy_entry_t &p : policy_id_map) {
        qk_qos_free_active(&p.active);
        memset(&p, 0, sizeof p);
        p.gpolicyid = QK_QOS_FREE_ID;
    }
    for (qk_qos_lnode_entry_t &n : pnode_id_map) {
        n.tbl_id = 0;
        node_row_free(&n);
    }
    for (qk_qos_lclass_entry_t &c : class_id_map)
        class_row_free(&c);
    for (qk_qos_pinst_map_entry_t &e : pinst_id_map)
        e = {0xffffffffu, 0, 0, 0};
    for (qk_qos_agent_ses_t &s : session_map)
        memset(&s, 0, sizeof s);
}

// The names of the three counter blocks, in their fields' order.
const char *const SESSION_NAMES[] = {
    "Session Open", "Session Add Plcy Cnt", "Session Del Plcy Cnt", "Session Replace Plcy Cnt",
    "Session Add Plcy Node Plcy Cnt", "Session Del Plcy Node Cnt", "Session Replace Plcy Node Cnt",
    "Session Add Pinst Cnt", "Session Del Pinst Cnt", "Session Replace Pinst Cnt", "Session Verify Cnt",
    "Session Commit", "Session Abort",
};
const char *const FAILURE_NAMES[] = {
    "Agent Init Failure", "Session Open Failure", "Session Add Plcy Failure", "Session Add Plcy Ignored",
    "Session Del Plcy Failure", "Session Del Plcy Ignored", "Session Replace Plcy Failure",
    "Session Replace Plcy Ignored", "Session Add Plcy Node Failure", "Session Add Plcy Node Ignored",
    "Session Del Plcy Node Failure", "Session Del Plcy Node Ignored", "Session Replace Plcy Node Ignored",
    "Session Replace Plcy Node Failure", "Session Add Pinst Failure", "Session Add Pinst Ignored",
    "Session Del Pinst Failure", "Session Del Pinst Ignored", "Session Replace Pinst Failure",
    "Session Replace Pinst Ignored", "Session Verify Failure", "Session Verify Ignored", "Session Commit Failure",
    "Session Commit Ignored", "Session Abort Failure", "Session Abort Ignored", "Session Stats Failure",
    "Session Stats Ignored", "Malloc Failure",
};
const char *const SPECIFIC_NAMES[] = {
    "Get Ses Failure", "Alloc Ses Failure", "Lplcy id allocate Failure", "Plcy Already Present Failure",
    "Ignore Add Plcy Cnt", "Ignore Del Plcy Cnt", "Get lplcy id Failure", "Add Plcy node data NULL Failure",
    "TLV sz Failure", "Heap Alloc Failure", "Un-TLVize Failure", "Localize Class IDs Failure",
    "Alloc Lnode id Failure", "Parse Failure", "Unknown node Failure", "Ignoring Del Plcy node Failure",
    "Get lnodeid Failure", "Del CMAP Failure", "Ignoring Replace plcy node cnt", "Reinstall Pinst Failure",
    "Ignoring Verify cnt", "Get Channel Member Failure", "Incorrect state or bad tbl id Failure",
    "QK Assert Failure", "Incorrect State Failure", "Init Pinst Failure", "Get Port Lacp Failure",
    "Ignoring Del Pinst cnt", "Ignoring Add Plcy Node",
};
static_assert(sizeof SESSION_NAMES / sizeof *SESSION_NAMES == sizeof(qk_qosagent_session_stats_t) / 4);
static_assert(sizeof FAILURE_NAMES / sizeof *FAILURE_NAMES == sizeof(qk_qosagent_failure_stats_t) / 4);
static_assert(sizeof SPECIFIC_NAMES / sizeof *SPECIFIC_NAMES == sizeof(qk_qosagent_specific_failure_stats_t) / 4);
// The counters' name column ends at 39 (the colon's column).
constexpr int NAME_COLUMN = 39;

// A counter block, two counters a call; heading opens the first call. The
// failure block prints its two Replace Plcy Node counters Failure first.
void print_block(const char *heading, const char *const *names, const void *block, uint32_t n, int indent,
                 bool swap_replace_node)
{
    uint32_t v[32];
    memcpy(v, block, n * 4);
    uint32_t order[32];
    for (uint32_t i = 0; i < n; i++)
        order[i] = i;
    if (swap_replace_node) {
        order[12] = 13;
        order[13] = 12;
    }
    for (uint32_t i = 0; i < n; i += 2) {
        char lines[256];
        int at = snprintf(lines, sizeof lines, "\n%s", i == 0 && heading ? heading : "");
        for (uint32_t k = i; k < n && k < i + 2; k++)
            at += snprintf(lines + at, sizeof lines - at, "%*s%-*s:  %d\n", indent, "", NAME_COLUMN - indent,
                           names[order[k]], (int)v[order[k]]);
        qk_print("%s", lines);
    }
}

// The agent's one supervisor syslog message: the data path's refusals.
struct qk_qos_syslog_msg_t {
    const char *name;
    const syslog_fac_t *fac;
    const char *format;
    uint32_t severity;
};
const qk_qos_syslog_msg_t syslog_msg_QOSMGR_DPA_MSG = {
    "QOSMGR_DPA_MSG", &syslog_fac_LOG_IPQOS_MGR, "<<%%%s-%d-QOSMGR_DPA_MSG>> DPA returned error message - %s \n", 3};

}  // namespace

void qk_qos_bmp_clear(qk_qos_bmppol_t *b)
{
    b->size = BMP_BYTES;
    memset(b->bits, 0, sizeof b->bits);
}
void qk_qos_bmp_set(qk_qos_bmppol_t *b, uint32_t bit)
{
    bmp_ok(b);
    if (bit < QK_QOS_MAX_LPOLICY)
        b->bits[bit / 8] |= (uint8_t)(1u << (bit % 8));
}
bool qk_qos_bmp_test(const qk_qos_bmppol_t *b, uint32_t bit)
{
    bmp_ok(b);
    return bit < QK_QOS_MAX_LPOLICY && (b->bits[bit / 8] >> (bit % 8) & 1);
}
uint32_t qk_qos_bmp_count(const qk_qos_bmppol_t *b)
{
    bmp_ok(b);
    uint32_t n = 0;
    for (uint8_t v : b->bits)
        n += (uint32_t)__builtin_popcount(v);
    return n;
}

void *qk_qos_zalloc_bytes(uint32_t size)
{
    void *p = qk_heap_alloc(qk_agent_heap, size);
    if (p)
        memset(p, 0, size);
    else
        qk_qosagent_failure_stats.malloc++;
    return p;
}
void *qk_qos_zalloc(void *, unsigned items, unsigned size)
{
    const uint64_t n = (uint64_t)items * size;
    return n <= 0xffffffffu ? qk_heap_alloc(qk_agent_heap, (uint32_t)n) : nullptr;
}

void qk_qos_zfree(void *, void *block)
{
    if (block)
        qk_heap_free(qk_agent_heap, block);
}

void qk_qos_free(void *p)
{
    if (p)
        qk_heap_free(qk_agent_heap, p);
}

void qk_qos_free_active(qk_qos_pinst_item_t **head)
{
    for (qk_qos_pinst_item_t *i = *head; i;) {
        qk_qos_pinst_item_t *next = i->next;
        qk_qos_free(i);
        i = next;
    }
    *head = nullptr;
}

void qk_qos_error_report(const char *tag, const char *format, ...)
{
    char text[200];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    QOSAGENT_INTERNAL(tag ? tag : "DPAQOS_INTERNAL_ERR %s\n", text);
    qk_qos_send_dpa_msg(text);
}

void qk_qos_send_dpa_msg(const char *text)
{
    const qk_qos_syslog_msg_t &m = syslog_msg_QOSMGR_DPA_MSG;
    syslog_send_lc_message_to_sup(0, 0, QK_SYSLOG_LC_SAP, m.fac->code | m.severity, m.format,
                                  syslog_convert_to_upper(m.fac->name), (int)m.severity, text);
}

uint32_t qk_qos_get_cpmid(void)
{
    uint8_t mac[6] = {};
    qk_get_pri_cpm_mac(mac);
    return qk_get_mac_hash(mac);
}

int32_t qk_get_lpolicy_id(uint32_t tbl_id, uint64_t gpolicyid)
{
    QOSAGENT_TRACE("qosagent: get lpolicy id - tblid: %d, gpolicyid: %llu \n", (int)tbl_id,
                   (unsigned long long)gpolicyid);
    for (uint32_t i = 0; i < QK_QOS_MAX_LPOLICY; i++)
        if (policy_id_map[i].tbl_id == tbl_id && policy_id_map[i].gpolicyid == gpolicyid && !free_id(gpolicyid))
            return (int32_t)i;
    return -1;
}

// Only a row of the given table goes: the other supervisor's row with the
// same global id stays.
void qk_free_lpolicy_id(uint32_t tbl_id, uint64_t gpolicyid)
{
    for (uint32_t i = 0; i < QK_QOS_MAX_LPOLICY; i++) {
        qk_qos_lpolicy_entry_t &p = policy_id_map[i];
        if (p.gpolicyid != gpolicyid || p.tbl_id != tbl_id)
            continue;
        if (!p.active) {
            QOSAGENT_TRACE("qosagent: freeing lpolicyid: %d, gpolicyid: %lu \n", (int)i, (unsigned long)gpolicyid);
            p.gpolicyid = QK_QOS_FREE_ID;
            p.del_pending = 0;
            return;
        }
        QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR %s: Cannot  delete policy mapping, Pinstreference is present for "
                          "Gpolicy %u,Lpolicy %d\n",
                          __func__, (unsigned)gpolicyid, (int)i);
    }
    qk_qos_error_report(nullptr, "QoS Agent: Failed to find an entryfor global to local policy id");
}

int32_t qk_get_lnode_id(uint32_t tbl_id, uint64_t gnode_id)
{
    if (gnode_id == 0)
        return -1;
    QOSAGENT_TRACE("qosagent: get lnode_id - tbl_id %d gnode_id %llu\n", (int)tbl_id, (unsigned long long)gnode_id);
    for (uint32_t i = 0; i < QK_QOS_MAX_LNODE; i++)
        if (pnode_id_map[i].tbl_id == tbl_id && pnode_id_map[i].gnode_id == gnode_id && !free_id(gnode_id)) {
            QOSAGENT_TRACE("qosagent: get lnodeid - found lnode id: %d, for gnodeid %llu\n", (int)i,
                           (unsigned long long)gnode_id);
            return (int32_t)i;
        }
    return -1;
}

int32_t qk_alloc_lnode_id(uint32_t tbl_id, uint64_t gnode_id)
{
    uint32_t used = 0;
    int32_t first = -1;
    for (uint32_t i = 0; i < QK_QOS_MAX_LNODE; i++) {
        if (free_id(pnode_id_map[i].gnode_id)) {
            if (first < 0)
                first = (int32_t)i;
        } else if (pnode_id_map[i].tbl_id == tbl_id) {
            used++;
        }
    }
    QOSAGENT_TRACE("%s node_count %u\n", __func__, used);
    if (used >= QK_QOS_NODES_PER_TBL || first < 0) {
        qk_qos_error_report(nullptr, "Qos Agent: Failed to get a free entry for global to local class idHit the max "
                                     "limit on number of classmaps/policers per HSW");
        return -1;
    }
    qk_qos_lnode_entry_t &n = pnode_id_map[first];
    n.gnode_id = gnode_id;
    n.tbl_id = tbl_id;
    qk_qos_bmp_clear(&n.refs);
    QOSAGENT_TRACE("qosagent: Alloc lnodeid %u %x tbl id %d\n", (unsigned)first, (unsigned)gnode_id, (int)tbl_id);
    return first;
}

void qk_free_lnode_id(uint32_t tbl_id, uint64_t gnode_id)
{
    for (uint32_t i = 0; i < QK_QOS_MAX_LNODE; i++) {
        qk_qos_lnode_entry_t &n = pnode_id_map[i];
        if (n.gnode_id != gnode_id || n.tbl_id != tbl_id || free_id(gnode_id))
            continue;
        if (qk_qos_pnodeid_ref_cnt(i) == 0)
            node_row_free(&n);
        return;
    }
    QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: Failed freeing lnode id. Failed to find an entry for global to "
                      "local class id\n");
}

uint32_t qk_qos_pnodeid_ref_cnt(uint32_t lnode_id)
{
    if (lnode_id >= QK_QOS_MAX_LNODE || free_id(pnode_id_map[lnode_id].gnode_id))
        return 0;
    return qk_qos_bmp_count(&pnode_id_map[lnode_id].refs);
}

int32_t qk_get_lclass_id(uint32_t tbl_id, uint32_t gclassid)
{
    QOSAGENT_TRACE("qosagent: get lclass id - tblid %d gclassid %u\n", (int)tbl_id, gclassid);
    for (uint32_t i = 0; i < QK_QOS_MAX_LCLASS; i++)
        if (class_id_map[i].gclassid != 0xffffffffu && class_id_map[i].tbl_id == tbl_id &&
            class_id_map[i].gclassid == gclassid) {
            QOSAGENT_TRACE("Node found %u\n", i);
            return (int32_t)i;
        }
    return -1;
}

uint32_t qk_is_lpolicy_lclassid_set(uint32_t lclassid, uint32_t lpolicyid)
{
    QOSAGENT_TRACE("%s lpolicyid %u lclassid %u\n", __func__, lpolicyid, lclassid);
    if (lclassid >= QK_QOS_MAX_LCLASS || lpolicyid >= QK_QOS_MAX_LPOLICY ||
        class_id_map[lclassid].gclassid == 0xffffffffu) {
        QOSAGENT_ERR("Invalid classid %u\n", lclassid);
        return 0;
    }
    return class_id_map[lclassid].refpolicer_id[lpolicyid];
}

uint32_t qk_reset_lpolicy_lclassid(uint32_t lclassid, uint32_t lpolicyid)
{
    QOSAGENT_TRACE("%s lpolicyid %u lclassid %u\n", __func__, lpolicyid, lclassid);
    if (lclassid >= QK_QOS_MAX_LCLASS || lpolicyid >= QK_QOS_MAX_LPOLICY ||
        class_id_map[lclassid].gclassid == 0xffffffffu) {
        QOSAGENT_ERR("Invalid classid %u\n", lclassid);
        return 1;
    }
    class_id_map[lclassid].refpolicer_id[lpolicyid] = 0;
    return 0;
}

uint32_t qk_get_pinst_id(uint32_t lltl, uint8_t use)
{
    for (uint32_t i = 0; i < QK_QOS_MAX_PINST; i++)
        if (pinst_id_map[i].stats_pinst_id != 0xffffffffu && pinst_id_map[i].lltl == lltl &&
            pinst_id_map[i].use_flags == use) {
            QOSAGENT_TRACE("Entry obtained %u PINST ID %u\n", i, pinst_id_map[i].stats_pinst_id);
            return pinst_id_map[i].stats_pinst_id;
        }
    return 0;
}

int qk_qos_send_global_info_reqest(void)
{
    uint8_t zero[32] = {};
    qk_agent_send_notification(QK_OPC_QOSMGR_GLOBAL_INFO_REQ, QK_SAP_QOSMGR, zero, sizeof zero, 0);
    qk_qos_map_tables_downloaded = 1;
    return 1;
}

int qk_qosagent_cleanup_tbl(uint32_t tbl_id)
{
    if (tbl_id >= QK_QOS_TABLES)
        return 0;
    QOSAGENT_TRACE("qosagent: cleanup tbl -  start, old tbld id: %d\n", (int)tbl_id);
    key_call(QK_QOSOP_CLEANUP_TBL, tbl_id);
    if (lists_created)
        qk_int32_list_remove_entries(&pinst_list[tbl_id]);
    for (uint32_t i = 0; i < QK_QOS_MAX_LPOLICY; i++) {
        qk_qos_lpolicy_entry_t &p = policy_id_map[i];
        if (p.tbl_id != tbl_id)
            continue;
        qk_qos_resp_t rsp = {};
        qk_dpa_call_indirect1(QK_QOSOP_DEL_POLICY, i, QK_DPA_FLAG_OUT, &rsp, sizeof rsp, nullptr);
        p.gpolicyid = QK_QOS_FREE_ID;
        p.del_pending = 0;
        qk_qos_free_active(&p.active);
    }
    for (uint32_t i = 0; i < QK_QOS_MAX_LNODE; i++) {
        if (pnode_id_map[i].tbl_id != tbl_id)
            continue;
        key_call(QK_QOSOP_DEL_PNODE, i);
        node_row_free(&pnode_id_map[i]);
    }
    uint32_t st = key_call(QK_QOSOP_CLEAR_DEBUG, 0);
    qk_qos_map_tables_downloaded = 0;
    return (int)st;
}

int qk_qosagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old)
{
    QOSAGENT_TRACE("qosagent: switch lookup table - new tbl id: %d, old_tbl_id: %d \n", (int)new_tbl, (int)old_tbl);
    uint32_t old = old_tbl;
    uint32_t st = qk_dpa_call_indirect1(QK_QOSOP_SWITCH_TBL, new_tbl, QK_DPA_FLAG_IN, &old, sizeof old, nullptr);
    if (st != 0)
        QOSAGENT_TRACE("qkqosagent: Error in switching tables new tbl id %d old tbl id %d\n", (int)new_tbl,
                       (int)old_tbl);
    if (delete_old) {
        QOSAGENT_TRACE("qosagent: switch lookup tbl - cleanup tbl \n");
        qk_qosagent_cleanup_tbl(old_tbl);
    }
    return (int)st;
}

int qk_qosagent_cleanup_datapath(void)
{
    QOSAGENT_TRACE("qosagent: cleanup dp - set lookup tbl_id to invalid\n");
    uint32_t old = 0;
    if (qk_dpa_call_indirect1(QK_QOSOP_SWITCH_TBL, 255, QK_DPA_FLAG_IN, &old, sizeof old, nullptr) != 0)
        QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: Unable to switch DP tables to %d\n", 255);
    else
        QOSAGENT_TRACE("qosagent: DP table switched to %d\n", 255);
    QOSAGENT_TRACE("qosagent: cleanup dp - cleanup all the datapath tables\n");
    for (uint32_t t = 0; t < QK_QOS_TABLES; t++)
        qk_qosagent_cleanup_tbl(t);
    QOSAGENT_TRACE("%s: Cleanup queues\n", __func__);
    return (int)key_call(QK_QOSOP_REMOVE_QUEUES, 0);
}

int qk_qos_cleanup_queues(void)
{
    QOSAGENT_TRACE("qosagent: remove installed queues - DVS Destroyed \n");
    return (int)key_call(QK_QOSOP_REMOVE_QUEUES, 1);
}

int qk_qos_agent_init(void)
{
    QOSAGENT_TRACE("qosagent: init invoked\n");
    qk_qosagent_clear_debug_stats();
    qk_dpa_register_notification({QK_QOS_NOTIF_DFQ, qkqosagent_dfq_timer_handler, 4});
    qk_dpa_register_notification({QK_QOS_NOTIF_PORT, qkqosagent_port_event_hndl, 4});
    qk_dpa_register_notification({QK_QOS_NOTIF_PINST, qkqosagent_pinst_event_hndl, 16});
    int rc = qk_install_pdl_callback_table(QK_QOS_PDL_USER, 1, QK_QOS_PDL_ROWS, qk_qos_pdl_callback_table_t);
    if (rc != 0) {
        QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: init - Installing PDL callback table failed\n");
        qk_qosagent_failure_stats.init++;
        return rc;
    }
    pdl_installed = true;
    qk_qosagent_cleanup_datapath();
    if (qk_install_agent_handler(QK_OPC_QOSMGR_SEND_GLOBAL_INFO, qk_qos_process_global_info) != 0 ||
        qk_install_agent_handler(QK_OPC_QOSMGR_GLOBAL_INFO_REQ, qk_qos_process_global_info) != 0 ||
        qk_install_agent_handler(QK_OPC_QOSMGR_DFQ, qk_qos_process_dfq_flag) != 0 ||
        qk_install_agent_handler(QK_OPC_QOSMGR_STATS_REQ, qk_qosmgr_stats_req_handler) != 0) {
        qk_qosagent_failure_stats.init++;
        return -1;
    }
    reset_maps();
    qos_dpa_pool = qk_mempool_create("qos_dpa_pool", PINST_ENTRY);
    if (!qos_dpa_pool) {
        qk_qosagent_failure_stats.init++;
        return -1;
    }
    QOSAGENT_TRACE("qosagent: init -  mempool allocated - init list now\n");
    for (qk_int32_list_t &l : pinst_list)
        qk_int32_list_create_data(&l, sizeof(void *), qos_dpa_pool);
    lists_created = true;
    qk_qos_map_tables_downloaded = 0;
    qk_qosagent_stats_reset();
    qrate_timer = dpa_platform_timer_start_periodic(qkqosagent_qrate_timer_hdl, nullptr, QRATE_PERIOD_US, "QRATE Timer");
    srand((unsigned)time(nullptr));
    stat_timeout = (uint32_t)(rand() % 30);
    if (stat_timeout < 20) {
        QOSAGENT_ERR("%s: Setting stat_timeout %u to 20\n", "qk_qos_agent_init", stat_timeout);
        stat_timeout = 20;
    }
    QOSAGENT_ERR("%s stat_timeout %u\n", "qk_qos_agent_init", stat_timeout);
    stat_timer = dpa_platform_timer_start_periodic(qkqosagent_stat_timer_hdl, nullptr, stat_timeout * 1000000u,
                                                   "Stats Timer");
    return 0;
}

void qk_qos_agent_exit(void)
{
    QOSAGENT_TRACE("%s\n", __func__);
    for (uint64_t *t : {&qrate_timer, &stat_timer})
        if (*t) {
            dpa_platform_timer_cancel(*t);
            *t = 0;
        }
    key_call(QK_QOSOP_REMOVE_QUEUES, 0);
    qk_qosagent_cleanup_datapath();
    if (pdl_installed) {
        qk_uninstall_pdl_callback_table(QK_QOS_PDL_USER);
        pdl_installed = false;
    }
    for (qk_qos_agent_ses_t &s : session_map)
        if (s.cpm_id && s.state != QK_QOSSES_IDLE)
            qk_qos_cleanup_session(&s);
    if (lists_created) {
        for (qk_int32_list_t &l : pinst_list) {
            qk_int32_list_remove_entries(&l);
            qk_int32_list_destroy(&l);
        }
        lists_created = false;
    }
    if (qos_dpa_pool) {
        qk_mempool_destroy(qos_dpa_pool);
        qos_dpa_pool = nullptr;
    }
    for (qk_qos_def_pol_t *d = def_policy_list; d;) {
        qk_qos_def_pol_t *next = d->next;
        for (qk_qos_def_class_t *c = d->classes; c;) {
            qk_qos_def_class_t *cn = c->next;
            qk_qos_free(c);
            c = cn;
        }
        qk_qos_free(d->info);
        qk_qos_free(d);
        d = next;
    }
    def_policy_list = nullptr;
    reset_maps();
    qk_qosagent_stats_reset();
    qk_qos_dq_timer_stop();
    qk_dpa_unregister_notification({QK_QOS_NOTIF_DFQ, qkqosagent_dfq_timer_handler, 4});
    qk_dpa_unregister_notification({QK_QOS_NOTIF_PORT, qkqosagent_port_event_hndl, 4});
    qk_dpa_unregister_notification({QK_QOS_NOTIF_PINST, qkqosagent_pinst_event_hndl, 16});
    pinst_id = 0;
}

void qk_qosagent_dump_pid(void)
{
    qk_print("\npolicy_id  gnode_id tbl\n---------- -------- ----\n");
    for (uint32_t i = 0; i < QK_QOS_MAX_LPOLICY; i++)
        if (!free_id(policy_id_map[i].gpolicyid))
            qk_print("%8d %10ld %3d\n", (int)i, (long)(uint32_t)policy_id_map[i].gpolicyid,
                            (int)policy_id_map[i].tbl_id);
    qk_print("Debug stats:\nStats req - instance not found: %u\nStats req - instance mismatch: %u\n",
             qos_debug_stats[0], qos_debug_stats[1]);
}

void qk_qosagent_dump_pnode_id(void)
{
    qk_print("\nnode_id  gnode_id refs  tbl\n-------- -------- ---- ----\n");
    for (uint32_t i = 0; i < QK_QOS_MAX_LNODE; i++)
        if (qk_qos_pnodeid_ref_cnt(i))
            qk_print("%8d %8ld %4d %3d\n", (int)i, (long)(uint32_t)pnode_id_map[i].gnode_id,
                            (int)qk_qos_pnodeid_ref_cnt(i), (int)pnode_id_map[i].tbl_id);
}

int qk_qosagent_dump_pid_cmd(char *)
{
    qk_qosagent_dump_pid();
    return 0;
}

int qk_qosagent_dump_pnode_id_cmd(char *)
{
    qk_qosagent_dump_pnode_id();
    return 0;
}

void qk_qosagent_display_dbg_stats(void)
{
    print_block("QOS Agent Session Stats: \n", SESSION_NAMES, &qk_qosagent_session_stats,
                sizeof(qk_qosagent_session_stats_t) / 4, 4, false);
    print_block("QOS Agent Failure Stats: \n", FAILURE_NAMES, &qk_qosagent_failure_stats,
                sizeof(qk_qosagent_failure_stats_t) / 4, 4, true);
    print_block(nullptr, SPECIFIC_NAMES, &qk_qosagent_specific_failure_stats,
                sizeof(qk_qosagent_specific_failure_stats_t) / 4, 2, false);
}

void qk_qosagent_clear_debug_stats(void)
{
    memset(&qk_qosagent_session_stats, 0, sizeof qk_qosagent_session_stats);
    memset(&qk_qosagent_failure_stats, 0, sizeof qk_qosagent_failure_stats);
    memset(&qk_qosagent_specific_failure_stats, 0, sizeof qk_qosagent_specific_failure_stats);
}

int qk_qosagent_display_dbg_stats_cmd(char *)
{
    qk_qosagent_display_dbg_stats();
    return 0;
}

int qk_qosagent_clear_debug_stats_cmd(char *)
{
    qk_qosagent_clear_debug_stats();
    return 0;
}
