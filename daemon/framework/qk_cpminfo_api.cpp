// The supervisor connection table, the host runtime record and the
// supervisor MAC registers of the data path.
#include "qk_cpminfo_api.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "aipc_qk.h"
#include "qk_assert.h"
#include "dpa_call.h"
#include "framework/qk_fw_calls.h"
#include "qk_jhash.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

qk_heap_t *qk_cpm_info_heap;
qk_int32_list_t cpm_list;
qk_hsw_rt_info_t qk_hsw_rt_info;

namespace {

constexpr uint32_t CPM_HEAP_INITIAL = 0x100000;
constexpr uint32_t CPM_HEAP_MAX = 0x800000;
constexpr uint32_t CPM_MAC_INFO_MAX = 2;
constexpr uint32_t CPM_MAC_INFO_ALL_MAX = 10;
const uint8_t zero_mac[6] = {};

qk_mempool_t *cpm_pool;
uint32_t (*cpm_clock)(void);
char cpm_mac_text[20];

uint32_t wall_seconds(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (uint32_t)tv.tv_sec;
}

qk_cpm_info_t *chain_of(uint32_t key)
{
    qk_cpm_info_t *head = nullptr;
    if (!qk_int32_list_get_data(&cpm_list, key, &head))
        return nullptr;
    return head;
}

int table_insert(qk_cpm_info_t *rec)
{
    rec->same_key = nullptr;
    uint32_t key = qk_get_mac_hash(rec->mac);
    if (qk_cpm_info_t *head = chain_of(key)) {
        while (head->same_key)
            head = head->same_key;
        head->same_key = rec;
        return 0;
    }
    return qk_int32_list_add_data(&cpm_list, key, &rec);
}

int table_remove(qk_cpm_info_t *rec)
{
    uint32_t key = qk_get_mac_hash(rec->mac);
    qk_cpm_info_t *head = chain_of(key);
    qk_cpm_info_t **at = &head;
    while (*at && *at != rec)
        at = &(*at)->same_key;
    if (!*at)
        return -1;
    *at = rec->same_key;
    rec->same_key = nullptr;
    if (!head)
        return qk_int32_list_remove(&cpm_list, key);
    return qk_int32_list_add_data(&cpm_list, key, &head);
}

bool is_active(const qk_cpm_info_t *r) { return r->state >= QK_CPM_CONN_NODEID && r->state <= QK_CPM_CONN_ONLINE; }
bool is_connected(const qk_cpm_info_t *r) { return r->state >= QK_CPM_CONN_HB && r->state <= QK_CPM_CONN_ONLINE; }

struct counter {
    bool (*pred)(const qk_cpm_info_t *);
    uint32_t n;
    qk_cpm_info_t *first;
};

int count_one(qk_cpm_info_t *rec, void *arg)
{
    auto *c = (counter *)arg;
    if (c->pred(rec)) {
        if (!c->first)
            c->first = rec;
        c->n++;
    }
    return 0;
}

counter count(bool (*pred)(const qk_cpm_info_t *))
{
    counter c = {pred, 0, nullptr};
    qk_cpm_for_each(count_one, &c);
    return c;
}

// Drops a record from the table (the table agent is told) and frees it.
void drop_record(qk_cpm_info_t *rec)
{
    uint32_t key = qk_get_mac_hash(rec->mac);
    qk_fw_calls.tableagent_notify(key, 6, 0);
    if (table_remove(rec) != 0)
        CPM_LOG(QKDEBUG_ERROR, "Error in removing CPM info(hash %d)", (int)key);
    qk_cpm_info_delete(rec);
}

int read_mac_register(uint16_t op, uint8_t *out, uint8_t *copy, const char *fail_text, const char *got_text)
{
    if (!out) {
        CPM_LOG(QKDEBUG_ERROR, "NULL Arg");
        return -1;
    }
    uint8_t buf[8] = {};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_OUT, buf, sizeof buf, &count) != QK_DPA_STATUS_OK) {
        CPM_LOG(QKDEBUG_ERROR, "%s", fail_text);
        memset(buf, 0, sizeof buf);
    }
    memcpy(out, buf, 6);
    if (copy)
        memcpy(copy, buf, 6);
    CPM_LOG(QKDEBUG_DEBUG, got_text, qk_print_mac(out));
    return 0;
}

int write_mac_register(uint16_t op, const uint8_t *mac, uint8_t *copy, const char *fail_text)
{
    uint8_t buf[8] = {};
    if (mac)
        memcpy(buf, mac, 6);
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, buf, sizeof buf, &count) !=
        QK_DPA_STATUS_OK)
        CPM_LOG(QKDEBUG_ERROR, "%s", fail_text);
    if (copy)
        memcpy(copy, mac ? mac : zero_mac, 6);
    return 0;
}

}  // namespace

uint32_t qk_cpm_now(void) { return cpm_clock ? cpm_clock() : wall_seconds(); }
void qk_cpm_set_clock(uint32_t (*now)(void)) { cpm_clock = now; }

void qk_cpm_for_each(int (*fn)(qk_cpm_info_t *rec, void *arg), void *arg)
{
    if (!qk_cpm_info_heap)
        return;
    for (uint32_t key = qk_int32_list_find_next(&cpm_list, 0); key; key = qk_int32_list_find_next(&cpm_list, key)) {
        qk_cpm_info_t *rec = chain_of(key);
        if (!rec) {
            CPM_LOG(QKDEBUG_DEBUG, "No data for hash(%d)", (int)key);
            continue;
        }
        while (rec) {
            qk_cpm_info_t *next = rec->same_key;
            if (fn(rec, arg))
                return;
            rec = next;
        }
    }
}

// ---- lifecycle -------------------------------------------------------------------------------

int qk_cpm_api_init(void)
{
    qk_cpm_info_heap = qk_heap_create("CPM Info", CPM_HEAP_INITIAL, CPM_HEAP_MAX);
    if (!qk_cpm_info_heap) {
        CPM_LOG(QKDEBUG_WARNING, "Failed to create cpm info heap");
        return -1;
    }
    cpm_pool = qk_mempool_create("cpm_info", QK_INT32_LIST_ENTRY_SIZE + sizeof(qk_cpm_info_t *));
    if (!cpm_pool || qk_int32_list_create_data(&cpm_list, sizeof(qk_cpm_info_t *), cpm_pool) != 0) {
        if (cpm_pool)
            qk_mempool_destroy(cpm_pool);
        cpm_pool = nullptr;
        qk_heap_destroy(qk_cpm_info_heap, 1);
        qk_cpm_info_heap = nullptr;
        return -1;
    }
    memset(&qk_hsw_rt_info, 0, sizeof qk_hsw_rt_info);
    qk_hsw_rt_info.slot = 0xffff;
    qk_hsw_rt_info.consistency_check = 1;
    return 0;
}

int qk_cpm_api_exit(void)
{
    if (!qk_cpm_info_heap)
        return 0;
    qk_cpm_info_delete_all();
    qk_int32_list_destroy(&cpm_list);
    if (cpm_pool)
        qk_mempool_destroy(cpm_pool);
    cpm_pool = nullptr;
    qk_heap_destroy(qk_cpm_info_heap, 1);
    qk_cpm_info_heap = nullptr;
    return 0;
}

qk_cpm_info_t *qk_cpm_info_find(const uint8_t *mac)
{
    if (!mac || !qk_cpm_info_heap)
        return nullptr;
    for (qk_cpm_info_t *r = chain_of(qk_get_mac_hash(mac)); r; r = r->same_key)
        if (memcmp(r->mac, mac, 6) == 0)
            return r;
    return nullptr;
}

int qk_cpm_info_create(const uint8_t *mac, qk_cpm_info_t **out)
{
    if (!mac || !out || !qk_cpm_info_heap)
        return -1;
    if (qk_cpm_info_t *r = qk_cpm_info_find(mac)) {
        *out = r;
        return 0;
    }
    auto *rec = (qk_cpm_info_t *)qk_heap_alloc_internal(qk_cpm_info_heap, sizeof(qk_cpm_info_t), "qk_cpm_info_alloc",
                                                        __LINE__);
    if (!rec)
        return 2;
    memset(rec, 0, sizeof *rec);
    uint32_t mode = 0, count = 1;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_TUNNEL_MODE, 0, QK_DPA_FLAG_OUT, &mode, sizeof mode, &count) ==
            QK_DPA_STATUS_OK &&
        mode == QK_TUNNEL_MODE_L3)
        qk_set_pri_cpm_mac(mac);
    qk_cpm_info_init(rec, mac);
    if (table_insert(rec) != 0) {
        qk_heap_free(qk_cpm_info_heap, rec);
        return 2;
    }
    *out = rec;
    CPM_LOG(QKDEBUG_INFO, "Created CPM info (MAC = %s, hash = %d)", qk_print_mac(mac), (int)qk_get_mac_hash(mac));
    return 0;
}

int qk_cpm_info_init(qk_cpm_info_t *rec, const uint8_t *mac)
{
    if (!rec)
        return -1;
    uint8_t flags = rec->flags;
    qk_cpm_info_t *chain = rec->same_key;
    memset(rec, 0, sizeof *rec);
    if (mac)
        memcpy(rec->mac, mac, 6);
    rec->flags = flags;
    rec->same_key = chain;
    CPM_LOG(QKDEBUG_INFO, "Initialized CPM info (MAC = %s, hash = %d)", qk_print_mac(rec->mac),
            (int)qk_get_mac_hash(rec->mac));
    return 0;
}

qk_cpm_info_t *qk_cpm_info_update(qk_cpm_info_t *rec, int32_t type, int32_t role, uint32_t state)
{
    if (!rec)
        return nullptr;
    rec->type = type;
    rec->role = role;
    if (!(state == QK_CPM_CONN_HB && rec->state != QK_CPM_CONN_NODEID))
        rec->state = state;
    return rec;
}

int qk_cpm_info_move(qk_cpm_info_t *rec, const uint8_t *new_mac, uint32_t new_src_node)
{
    if (!rec || !new_mac)
        return -1;
    CPM_LOG(QKDEBUG_DEBUG, "old_slot = %d, new_slot = %d", (int)rec->node_id, (int)new_src_node);
    if (rec->node_id == new_src_node && memcmp(rec->mac, new_mac, 6) == 0) {
        CPM_LOG(QKDEBUG_DEBUG, "Old and New SUP MAC,Slot equal, nothing to do");
        return 0;
    }
    uint32_t old_key = qk_get_mac_hash(rec->mac), new_key = qk_get_mac_hash(new_mac);
    qk_fw_calls.table_agent_replace_cpm_id_tbl_id_mapping(old_key, new_key);
    table_remove(rec);
    uint32_t old_w[2], new_w[2];
    qk_cpm_mac_words(rec->mac, &old_w[0], &old_w[1]);
    qk_cpm_mac_words(new_mac, &new_w[0], &new_w[1]);
    qk_fw_calls.update_cpm_att_info_switchover(old_w[0], old_w[1], new_w[0], new_w[1]);
    // A stale record of the new MAC gives way: each MAC has one record.
    if (qk_cpm_info_t *other = qk_cpm_info_find(new_mac)) {
        table_remove(other);
        qk_cpm_info_delete(other);
    }
    memcpy(rec->mac, new_mac, 6);
    qk_update_cpm_nodeid_info(rec, rec->role, 1, new_src_node);
    table_insert(rec);
    if (rec->state != QK_CPM_CONN_DOWN)
        rec->hb_countdown = QK_CPM_MOVE_HB_COUNTDOWN;
    memcpy(qk_hsw_rt_info.cfg_owner_mac, new_mac, 6);
    qk_print("Change in Pri CPM\n");
    qk_set_pri_cpm_mac(new_mac);
    aipc_dump_dest_mac_tbl();
    aipc_mux_dump_debug();
    return 0;
}

int qk_cpm_info_delete(qk_cpm_info_t *rec)
{
    if (!rec) {
        CPM_LOG(QKDEBUG_ERROR, "%s(%d):Null Arg", "qk_cpm_info_delete", __LINE__);
        return -1;
    }
    qk_heap_free(qk_cpm_info_heap, rec);
    return 0;
}

void qk_cpm_info_delete_all(void)
{
    if (!qk_cpm_info_heap)
        return;
    CPM_LOG(QKDEBUG_DEBUG, "CPM List Count : %d", (int)qk_int32_list_count(&cpm_list));
    // Each next record is taken before the current one is dropped; the log
    // names the key the walk goes on with (0 at the end).
    for (uint32_t key = qk_int32_list_find_next(&cpm_list, 0); key;) {
        qk_cpm_info_t *rec = chain_of(key);
        uint32_t after = qk_int32_list_find_next(&cpm_list, key);
        if (!rec) {
            CPM_LOG(QKDEBUG_DEBUG, "No data for hash(%d)", (int)key);
            key = after;
            continue;
        }
        while (rec) {
            qk_cpm_info_t *next = rec->same_key;
            CPM_LOG(QKDEBUG_DEBUG, "Got CPM info for %s", qk_print_mac(rec->mac));
            drop_record(rec);
            uint32_t next_hash = next ? key : after;
            CPM_LOG(QKDEBUG_DEBUG, "Set hash to next_hash(%d)", (int)next_hash);
            rec = next;
        }
        key = after;
    }
    CPM_LOG(QKDEBUG_DEBUG, "End of list");
    uint32_t left = qk_int32_list_count(&cpm_list);
    CPM_LOG(QKDEBUG_DEBUG, "CPM List Count post delete : %d", (int)left);
    if (left != 0) {
        qk_assert_bad_final("cpm_list.count == 0", __FILE__, __LINE__, "qk_cpm_info_delete_all");
        CPM_LOG(QKDEBUG_WARNING, "%s:num_cpm_info  strcutures  = %d", "qk_cpm_info_delete_all", (int)left);
    }
    memset(qk_hsw_rt_info.cfg_owner_mac, 0, 6);
}

void qk_cpm_info_delete_test(void) { qk_cpm_info_delete_all(); }

void qk_cleanup_unused_cpms(void)
{
    struct macs {
        uint8_t pri[6], sec[6];
    } m;
    qk_get_pri_cpm_mac(m.pri);
    qk_get_sec_cpm_mac(m.sec);
    qk_cpm_for_each(
        [](qk_cpm_info_t *rec, void *arg) {
            auto *m = (macs *)arg;
            if (rec->state == QK_CPM_CONN_DOWN && memcmp(rec->mac, m->pri, 6) != 0 &&
                memcmp(rec->mac, m->sec, 6) != 0 && !qk_cpm_is_current_config_owner(rec->mac)) {
                CPM_LOG(QKDEBUG_DEBUG, "Removing a Stale CPM info %s", qk_print_mac(rec->mac));
                drop_record(rec);
            }
            return 0;
        },
        &m);
}

void qk_remove_cpm_config(qk_cpm_info_t *rec)
{
    qk_declare_cpm_conn_failure(rec);
    qk_cleanup_unused_cpms();
}

void qk_declare_cpm_conn_failure(qk_cpm_info_t *rec)
{
    if (!rec)
        return;
    uint32_t was = rec->state;
    CPM_LOG(QKDEBUG_DEBUG, "Declaring CPM %s dead ", qk_print_mac(rec->mac));
    rec->flags &= (uint8_t)~QK_CPM_FLAG_ALIVE;
    rec->state = QK_CPM_CONN_DOWN;
    qk_cleanup_cpm_nodeid_info(rec);
    uint8_t inband[6];
    memcpy(inband, rec->inband_mac, 6);
    qk_dpa_call_indirect_simple(QK_OP_CLEAR_INB_MUX_MAC, 0, QK_DPA_FLAG_IN, inband, sizeof inband);
    rec->hb_countdown = 0;
    uint32_t w[2];
    qk_cpm_mac_words(rec->mac, &w[0], &w[1]);
    qk_fw_calls.portagent_cpm_disconnected(w[0], w[1]);
    if (was != QK_CPM_CONN_DOWN)
        qk_fw_calls.lacp_process_db();
}

// ---- node ids and time stamps ----------------------------------------------------------------

void qk_set_cpm_nodeid_info(qk_cpm_info_t *rec, int32_t role, uint32_t src_node)
{
    if (!rec)
        return;
    uint32_t node = role == QK_CPM_ROLE_DQK_MASTER   ? QK_CPM_VNODE_MASTER
                    : role == QK_CPM_ROLE_DQK_SLAVE  ? QK_CPM_VNODE_SLAVE
                    : role == QK_CPM_ROLE_STANDALONE ? src_node
                                                     : 0;
    if (node == QK_CPM_VNODE_MASTER || node == QK_CPM_VNODE_SLAVE)
        qk_set_aipc_mux_sup_node_id(0, rec->mac, node, src_node);
    aipc_set_dest_mac_addrs(node, 0, rec->mac);
    rec->node_id = node;
    rec->src_node = src_node;
}

void qk_cleanup_cpm_nodeid_info(qk_cpm_info_t *rec)
{
    if (!rec)
        return;
    if (rec->node_id == QK_CPM_VNODE_MASTER || rec->node_id == QK_CPM_VNODE_SLAVE) {
        uint8_t m[6] = {};
        qk_get_aipc_mux_sup_mac(rec->node_id, m);
        if (memcmp(m, rec->mac, 6) == 0)
            qk_set_aipc_mux_sup_node_id(0, nullptr, rec->node_id, 0);
    }
    if (rec->node_id != 0) {
        uint8_t m[6];
        aipc_get_dest_mac_addrs(rec->node_id, m);
        if (memcmp(m, rec->mac, 6) == 0)
            aipc_set_dest_mac_addrs(rec->node_id, 2, nullptr);
        rec->node_id = 0;
    }
    rec->src_node = 0;
}

int qk_update_cpm_nodeid_info(qk_cpm_info_t *rec, int32_t role, int force, uint32_t src_node)
{
    if (!rec)
        return -1;
    if (!force && role == rec->role)
        return 0;
    qk_cleanup_cpm_nodeid_info(rec);
    qk_set_cpm_nodeid_info(rec, role, src_node);
    qk_set_pri_cpm_mac(rec->mac);
    if (qk_is_valid_mac(rec->inband_mac)) {
        uint8_t inband[6];
        memcpy(inband, rec->inband_mac, 6);
        qk_dpa_call_indirect_simple(QK_OP_CLEAR_INB_MUX_MAC, 0, QK_DPA_FLAG_IN, inband, sizeof inband);
        return qk_set_cpm_inband_mac(rec);
    }
    return 0;
}

uint32_t qk_get_dest_cpm_nodeid(const qk_hzq_req_t *req, const uint8_t *mac)
{
    uint8_t m[6] = {};
    if (req) {
        if (qk_dpa_hzq_mac_saddr_get(req, m) != 0) {
            CPM_LOG(QKDEBUG_DEBUG, "Unable to extract mac from hzq req");
            memset(m, 0, sizeof m);
        }
    } else if (mac) {
        memcpy(m, mac, 6);
    } else {
        CPM_LOG(QKDEBUG_WARNING, "HZQ REQ and MAC args are NULL");
        return 0;
    }
    const qk_cpm_info_t *rec = qk_cpm_info_find(m);
    return rec ? rec->node_id : 0;
}

// The cursor counts the active records already handed out, in key order, so
// records that share a key are each found once.
int qk_cpm_info_get_active_nodeid(uint32_t *node, uint32_t *cursor)
{
    if (!node || !cursor)
        return -1;
    struct walk {
        uint32_t skip, seen;
        qk_cpm_info_t *found;
    } w = {*cursor, 0, nullptr};
    qk_cpm_for_each(
        [](qk_cpm_info_t *rec, void *arg) {
            auto *w = (walk *)arg;
            if (!is_active(rec))
                return 0;
            if (w->seen++ < w->skip)
                return 0;
            w->found = rec;
            return 1;
        },
        &w);
    if (!w.found)
        return -1;
    *node = w.found->node_id;
    *cursor = w.seen;
    return 0;
}

void qk_get_cpm_info_by_nodeid(uint32_t node, qk_cpm_info_t **out)
{
    if (!out || node == 0)
        return;
    struct walk {
        uint32_t node;
        qk_cpm_info_t *found;
    } w = {node, nullptr};
    qk_cpm_for_each(
        [](qk_cpm_info_t *rec, void *arg) {
            auto *w = (walk *)arg;
            if (rec->node_id != w->node)
                return 0;
            w->found = rec;
            return 1;
        },
        &w);
    *out = w.found;
}

void qk_cpm_info_hb_tstamp(qk_cpm_info_t *rec)
{
    if (rec)
        rec->last_hb_rcvd = qk_cpm_now();
}

void qk_cpm_info_hb_sent_tstamp(qk_cpm_info_t *rec)
{
    if (rec)
        rec->last_hb_sent = qk_cpm_now();
}

void qk_cpm_info_nodeid_rsp_tstamp(qk_cpm_info_t *rec)
{
    if (rec)
        rec->last_nodeid_rsp = qk_cpm_now();
}

// ---- inband MAC ------------------------------------------------------------------------------

int qk_program_cpm_inband_mac(const qk_hzq_req_t *req, const uint8_t *inband_mac)
{
    uint8_t m[6];
    if (qk_dpa_hzq_mac_saddr_get(req, m) != 0) {
        CPM_LOG(QKDEBUG_WARNING, "qk_dpa_hzq_mac_saddr_get() failed ");
        return -1;
    }
    qk_cpm_info_t *rec = qk_cpm_info_find(m);
    if (!rec) {
        CPM_LOG(QKDEBUG_DEBUG, "Can't get CPM info for MAC %s", qk_print_mac(m));
        return -1;
    }
    if (inband_mac)
        memcpy(rec->inband_mac, inband_mac, 6);
    return qk_set_cpm_inband_mac(rec);
}

int qk_set_cpm_inband_mac(qk_cpm_info_t *rec)
{
    if (!rec || !qk_is_valid_mac(rec->inband_mac))
        return 0;
    uint32_t slot = rec->role == QK_CPM_ROLE_DQK_SLAVE ? 1 : 0;
    uint8_t buf[8];
    memcpy(buf, rec->inband_mac, 6);
    buf[6] = 1;
    buf[7] = (uint8_t)qk_get_cpm_api_version(rec->mac);
    CPM_LOG(QKDEBUG_DEBUG, "Setting CPM[%d] inband MAC to %s", (int)slot, qk_print_mac(rec->inband_mac));
    return (int)qk_dpa_call_indirect_simple(QK_OP_SET_INB_MUX_MAC, slot, QK_DPA_FLAG_IN, buf, sizeof buf);
}

// ---- queries ---------------------------------------------------------------------------------

uint32_t qk_get_active_cpm_connections(void)
{
    uint32_t n = count(is_active).n;
    CPM_LOG(QKDEBUG_DEBUG, "# of Active CPM Connections : %d ", (int)n);
    return n;
}

uint32_t qk_get_online_cpm_connections(void)
{
    uint32_t n = count([](const qk_cpm_info_t *r) { return r->state == QK_CPM_CONN_ONLINE; }).n;
    CPM_LOG(QKDEBUG_DEBUG, "# of Online CPM Connections : %d ", (int)n);
    return n;
}

uint32_t qk_get_modins_start_cpm_connections(void)
{
    uint32_t n = count([](const qk_cpm_info_t *r) {
                     return r->state == QK_CPM_CONN_MODINS_START || r->state == QK_CPM_CONN_ONLINE;
                 }).n;
    CPM_LOG(QKDEBUG_DEBUG, "# of Mod ins start CPM Connections : %d ", (int)n);
    return n;
}

uint32_t qk_get_num_cpm_conns_in_progress(void)
{
    uint32_t n = count([](const qk_cpm_info_t *r) {
                     return r->state >= QK_CPM_CONN_NODEID && r->state <= QK_CPM_CONN_MODINS_START;
                 }).n;
    CPM_LOG(QKDEBUG_DEBUG, "# of CPM Connections in progress: %d ", (int)n);
    return n;
}

int qk_get_online_cpm_info(qk_cpm_info_t **out)
{
    if (!out)
        return -1;
    counter c = count([](const qk_cpm_info_t *r) { return r->state == QK_CPM_CONN_ONLINE; });
    if (c.n != 1)
        return -1;
    *out = c.first;
    return 0;
}

int qk_get_active_cpm_info(qk_cpm_info_t **out)
{
    if (!out)
        return -1;
    counter c = count(is_active);
    if (c.n != 1)
        return -1;
    *out = c.first;
    return 0;
}

namespace {

struct mac_list {
    uint8_t (*macs)[6];
    uint32_t *count;
    uint32_t room;
    bool all;
    bool overflow;
};

int collect_mac(qk_cpm_info_t *rec, void *arg)
{
    auto *l = (mac_list *)arg;
    if (!l->all && !is_connected(rec))
        return 0;
    if (*l->count >= l->room) {
        qk_assert_bad_final("0", __FILE__, __LINE__, "qk_get_cpm_mac_info");
        l->overflow = true;
        return 1;
    }
    memcpy(l->macs[(*l->count)++], rec->mac, 6);
    return 0;
}

int mac_info(uint8_t (*macs)[6], uint32_t *count, uint32_t room, bool all)
{
    if (!macs || !count) {
        qk_assert_bad_final("0", __FILE__, __LINE__, "qk_get_cpm_mac_info");
        return -1;
    }
    mac_list l = {macs, count, room, all, false};
    qk_cpm_for_each(collect_mac, &l);
    CPM_LOG(QKDEBUG_DEBUG, "Num conns = %d", (int)*count);
    return l.overflow ? -1 : 0;
}

}  // namespace

int qk_get_cpm_mac_info(uint8_t (*macs)[6], uint32_t *count)
{
    return mac_info(macs, count, CPM_MAC_INFO_MAX, false);
}

int qk_get_cpm_mac_info_all(uint8_t (*macs)[6], uint32_t *count)
{
    return mac_info(macs, count, CPM_MAC_INFO_ALL_MAX, true);
}

int qk_get_tql_cpm_info(qk_cpm_info_t **out)
{
    if (!out)
        return -1;
    counter c = count([](const qk_cpm_info_t *r) { return r->type == QK_CPM_TYPE_TQL; });
    if (!c.first)
        return -1;
    *out = c.first;
    return 0;
}

int qk_is_cpm_active(const qk_hzq_req_t *req, const uint8_t *mac)
{
    if (!req && !mac) {
        CPM_LOG(QKDEBUG_ERROR, "NULL Argument");
        return -1;
    }
    uint8_t m[6];
    if (mac)
        memcpy(m, mac, 6);
    else if (qk_dpa_hzq_mac_saddr_get(req, m) != 0)
        return -1;
    const qk_cpm_info_t *rec = qk_cpm_info_find(m);
    int active = rec && is_active(rec) ? 1 : 0;
    CPM_LOG(QKDEBUG_DEBUG, "CPM for MAC %s is %s", qk_print_mac(m), active ? "Active" : "Inactive");
    return active;
}

int qk_cpm_in_reconn_mode(const uint8_t *mac)
{
    const qk_cpm_info_t *rec = qk_cpm_info_find(mac);
    return rec && rec->state == QK_CPM_CONN_MODINS_START ? 1 : 0;
}

int qk_get_cpm_mac_hash(const qk_hzq_req_t *req, uint32_t *key)
{
    if (!req || !key) {
        CPM_LOG(QKDEBUG_ERROR, "NULL Argument");
        return -1;
    }
    uint8_t m[6];
    if (qk_dpa_hzq_mac_saddr_get(req, m) != 0) {
        CPM_LOG(QKDEBUG_WARNING, "qk_dpa_hzq_mac_saddr_get() failed ");
        return -1;
    }
    *key = qk_get_mac_hash(m);
    CPM_LOG(QKDEBUG_DEBUG, "Got CPM MAC Hash = %d for hzq req", (int)*key);
    return 0;
}

uint32_t qk_get_mac_hash(const uint8_t *mac)
{
    return qk_jhash_mac(mac);
}

// ---- configuration owner ---------------------------------------------------------------------

int qk_cpm_is_current_config_owner(const uint8_t *mac)
{
    return mac && memcmp(mac, qk_hsw_rt_info.cfg_owner_mac, 6) == 0 ? 1 : 0;
}

int qk_cpm_config_owner_change_needed(const uint8_t *mac)
{
    if (!mac)
        return -1;
    if (qk_is_mac_zero(qk_hsw_rt_info.cfg_owner_mac) || qk_cpm_is_current_config_owner(mac))
        return 0;
    return 1;
}

// ---- supervisor MAC registers ----------------------------------------------------------------

int qk_get_pri_cpm_mac(uint8_t *out)
{
    return read_mac_register(QK_OP_GET_PRI_CPM_MAC, out, qk_hsw_rt_info.pri_cpm_mac,
                             "Could not get Pri CPM MAC from DP", "Got Pri CPM MAC %s");
}

int qk_set_pri_cpm_mac(const uint8_t *mac)
{
    write_mac_register(QK_OP_SET_PRI_CPM_MAC, mac, qk_hsw_rt_info.pri_cpm_mac, "Could not set Pri CPM MAC in DP");
    const char *text = qk_print_mac(mac ? mac : zero_mac);
    qk_print("Set Pri CPM MAC to %s\n", text);
    CPM_LOG(QKDEBUG_INFO, "Set Pri CPM MAC to %s", text);
    return 0;
}

int qk_get_sec_cpm_mac(uint8_t *out)
{
    return read_mac_register(QK_OP_GET_SEC_CPM_MAC, out, qk_hsw_rt_info.sec_cpm_mac,
                             "Could not get Sec CPM MAC from DP", "Got Sec CPM MAC %s");
}

int qk_set_sec_cpm_mac(const uint8_t *mac)
{
    write_mac_register(QK_OP_SET_SEC_CPM_MAC, mac, qk_hsw_rt_info.sec_cpm_mac, "Could not set Sec CPM MAC in DP");
    CPM_LOG(QKDEBUG_INFO, "Set Sec CPM MAC to %s", qk_print_mac(mac ? mac : zero_mac));
    return 0;
}

int qk_get_stby_cpm_mac(uint8_t *out)
{
    return read_mac_register(QK_OP_GET_STBY_CPM_MAC, out, nullptr, "Could not get Secondary CPM MAC from DP",
                             "Got Secondary CPM MAC %s");
}

int qk_set_stby_cpm_mac(const uint8_t *mac)
{
    write_mac_register(QK_OP_SET_STBY_CPM_MAC, mac, nullptr, "Could not set Standby CPM MAC in DP");
    return 0;
}

// ---- MAC helpers -----------------------------------------------------------------------------

int qk_is_mac_zero(const uint8_t *mac) { return mac && memcmp(mac, zero_mac, 6) == 0 ? 1 : 0; }

int qk_is_valid_mac(const uint8_t *mac)
{
    static const uint8_t ones[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (!mac || qk_is_mac_zero(mac) || memcmp(mac, ones, 6) == 0)
        return 0;
    return 1;
}

void qk_cpm_mac_words(const uint8_t *mac, uint32_t *first, uint32_t *second)
{
    *first = (uint32_t)mac[0] | (uint32_t)mac[1] << 8 | (uint32_t)mac[2] << 16 | (uint32_t)mac[3] << 24;
    *second = (uint32_t)mac[4] | (uint32_t)mac[5] << 8;
}

const char *qk_print_mac(const uint8_t *mac)
{
    const uint8_t *m = mac ? mac : zero_mac;
    qk_mac_format(cpm_mac_text, sizeof cpm_mac_text, m);
    return cpm_mac_text;
}
