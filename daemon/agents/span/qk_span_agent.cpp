// The SPAN agent's start and stop (which prepare the data path's SPAN port
// and its bridge domain), its session table and session-id bitmap, the
// clean-up, the helpers the other SPAN files share and the two dumps.
#include "agents/span/qk_span_agent.h"

#include <cstdio>
#include <cstring>

#include "agents/span/span_ports.h"
#include "agents/port/qk_port_agent.h"
#include "agents/span/qk_span_log.h"
#include "bitset.h"
#include "core/dpa_agents.h"
#include "dpa_call.h"
#include "core/dpa_cmd_handlers.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "hsw_rcli.h"
#include "if_index.h"
#include "qk_heap.h"
#include "qk_mempool.h"

qk_int32hash_tbl_t *qk_span_ssn_cfg_table;
qk_mempool_t *qk_span_ssn_mem_pool;

namespace {

// The session-id bitmap: a byte count, then 1024 bits.
struct {
    uint32_t size;
    uint8_t bits[QK_SPAN_ID_BITS / 8];
} qk_span_sess_id_bmp;

bitset *id_bmp(void)
{
    return reinterpret_cast<bitset *>(&qk_span_sess_id_bmp);
}

constexpr uint32_t SPAN_IF_INDEX = 0x15F00020;

uint32_t call_u32(uint16_t op, uint32_t key, uint8_t flags, uint32_t *word)
{
    return qk_dpa_call_indirect1(op, key, flags, word, sizeof *word, nullptr);
}

void put16(uint8_t *b, size_t off, uint16_t v)
{
    memcpy(b + off, &v, 2);
}
void put32(uint8_t *b, size_t off, uint32_t v)
{
    memcpy(b + off, &v, 4);
}

// The SPAN bridge domain of the SPAN VLAN read back from the data path
// removed.
void remove_span_bd(uint32_t vlan)
{
    uint8_t rec[QK_SPAN_BD_REC_LEN] = {};
    put16(rec, 4, (uint16_t)vlan);
    put16(rec, 6, 1);
    if (qk_dpa_call_indirect1(QK_SPAN_OP_LOOKUP_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, sizeof rec, nullptr) !=
        QK_DPA_STATUS_OK)
        return;
    uint32_t hwbd = 0;
    memcpy(&hwbd, rec, 4);
    uint32_t flags = 0;
    call_u32(QK_SPAN_OP_DESTROY_HWBD, hwbd, QK_DPA_FLAG_IN, &flags);
}

uint32_t span_vlan_read_back(void)
{
    uint32_t vlan = 0;
    if (call_u32(QK_SPAN_OP_GET_SPAN_VLAN, 0, QK_DPA_FLAG_OUT, &vlan) != QK_DPA_STATUS_OK)
        vlan = 0;
    return vlan;
}

void print_list(qk_int32_list_t *l, const char *label, const char *fmt)
{
    hsw_rcli_printf("%s", label);
    for (uint32_t k = qk_int32_list_find_next(l, 0); k; k = qk_int32_list_find_next(l, k))
        hsw_rcli_printf(fmt, k);
    hsw_rcli_printf("\n");
}

void log_list(qk_int32_list_t *l, const char *label, const char *fmt)
{
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s", label);
    for (uint32_t k = qk_int32_list_find_next(l, 0); k; k = qk_int32_list_find_next(l, k))
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, fmt, k);
}

qk_int32_list_t *lists_of(qk_span_ssn_cfg *c)
{
    return &c->rx_intf_srcs;
}
constexpr int LIST_COUNT = 8;
static_assert(offsetof(qk_span_ssn_cfg, dst_pps) == offsetof(qk_span_ssn_cfg, rx_intf_srcs) + 7 * sizeof(qk_int32_list_t));

}  // namespace

bool qk_span_pc_mode(void)
{
    return qk_dpa_get_cp_type() == 2;
}

std::vector<uint32_t> qk_span_ssn_ids(void)
{
    std::vector<uint32_t> ids;
    if (!qk_span_ssn_cfg_table)
        return ids;
    for (uint32_t b = 0; b < qk_span_ssn_cfg_table->count; b++) {
        qk_int32_list_t *bucket = &qk_span_ssn_cfg_table->buckets[b];
        if (qk_int32_list_find(bucket, 0))
            ids.push_back(0);
        for (uint32_t k = qk_int32_list_find_next(bucket, 0); k; k = qk_int32_list_find_next(bucket, k))
            ids.push_back(k);
    }
    return ids;
}

int qk_allocate_span_session_cfg(qk_span_ssn_cfg **out)
{
    if (!out) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Invalid argument\n", __func__, __LINE__);
        return -1;
    }
    auto *c = static_cast<qk_span_ssn_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_span_ssn_cfg)));
    if (!c) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Alloc failed \n", __func__, __LINE__);
        return -1;
    }
    memset(c, 0, sizeof *c);
    for (int i = 0; i < LIST_COUNT; i++)
        qk_int32_list_create_data(&lists_of(c)[i], 0, nullptr);
    *out = c;
    return 0;
}

void qk_destroy_span_session_lists(qk_span_ssn_cfg *cfg)
{
    for (int i = 0; i < LIST_COUNT; i++)
        qk_int32_list_destroy(&lists_of(cfg)[i]);
}

void qk_free_span_session_cfg(qk_span_ssn_cfg *cfg)
{
    if (!cfg)
        return;
    qk_destroy_span_session_lists(cfg);
    qk_heap_free(qk_agent_heap, cfg);
}

qk_span_ssn_cfg *qk_get_span_session_cfg(uint32_t ssn_id)
{
    qk_span_ssn_cfg *c = nullptr;
    if (!qk_span_ssn_cfg_table || qk_int32hash_tbl_read(qk_span_ssn_cfg_table, ssn_id, &c) != 0)
        return nullptr;
    return c;
}

qk_span_ssn_cfg *qk_find_dpa_span_session_by_name(const qk_span_ssn_cfg *key)
{
    for (uint32_t id : qk_span_ssn_ids()) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: sess_id %d \n", __func__, (int)id);
        qk_span_ssn_cfg *c = qk_get_span_session_cfg(id);
        if (!c)
            continue;
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: name = %.80s, name-1 = %.80s\n", __func__, key->src_name, c->src_name);
        if (strncmp(key->src_name, c->src_name, sizeof c->src_name) == 0) {
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Found the Session %.80s\n", c->src_name);
            return c;
        }
    }
    return nullptr;
}

int qk_get_new_span_session_id(void)
{
    int id = bitset_first_free_bit(id_bmp());
    if (id < 0) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:No free sessions.\n", __func__);
        return -1;
    }
    bitset_set_bit(id_bmp(), id);
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:free session id = %d\n", __func__, id);
    return id;
}

int qk_clear_span_session_id(uint32_t ssn_id)
{
    if (ssn_id < 1 || ssn_id >= QK_SPAN_ID_BITS) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "Invalid session id %d\n", (int)ssn_id);
        return -1;
    }
    bitset_clear_bit(id_bmp(), (int)ssn_id);
    return 0;
}

bool qk_span_is_port_up(uint32_t if_index, uint32_t ltl)
{
    if (if_index)
        ltl = qk_ifindex_to_lltl(if_index);
    if (ltl == 0)
        return false;
    if (qk_span_pc_mode())
        return true;
    uint8_t status[6] = {};
    if (qk_dpa_call_indirect1(QK_SPAN_OP_GET_PORT_STATUS, ltl, QK_DPA_FLAG_OUT, status, sizeof status, nullptr) !=
        QK_DPA_STATUS_OK) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s: dpa_qk_get_port_status failed for if_idx (0x%x) ltl (%d)\n", __func__,
                       if_index, (int)ltl);
        return false;
    }
    uint16_t state;
    memcpy(&state, status, 2);
    return state == 1;
}

int qk_is_port_type_valid_for_span(uint32_t if_index)
{
    uint8_t kind = 0;
    if (if_index_get_type(if_index, &kind) != 0)
        return 0;
    return kind == 22 || kind == 28 || kind == 37;
}

int qk_cleanup_dpa_span_sessions(void)
{
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:Cleaning up dpa sessions\n", __func__);
    if (!qk_span_ssn_cfg_table) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "span cfg table is NULL\n");
        return -1;
    }
    bool pc = qk_span_pc_mode();
    for (uint32_t id : qk_span_ssn_ids()) {
        qk_span_ssn_cfg *c = qk_get_span_session_cfg(id);
        if (!c)
            SPAN_AGENT_LOG(QKDEBUG_ERROR, "Data is NULL for span session - %d\n", (int)id);
        qk_free_span_session_cfg(c);
        if (pc) {
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:Clear span session id %d\n", __func__, (int)id);
            qk_clear_span_session_id(id);
        }
        qk_int32hash_tbl_remove(qk_span_ssn_cfg_table, id);
    }
    return 0;
}

void qk_spanagent_cleanup(int all)
{
    if (all) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s: Cleaning up SPAN Sessions.\n", __func__);
        qk_dpa_call_indirect1(QK_SPAN_OP_CLEANUP, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    } else {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Skipping SPAN Cleanup\n");
    }
    qk_cleanup_dpa_span_sessions();
}

// ---- Start and stop ----

int qk_span_agent_do_exit(uint32_t code)
{
    const char *fn = __func__;
    if (code > 8) {
        SPAN_AGENT_LOG(QKDEBUG_LOG, "SPAN_AGENT_EXIT_CODE_ERROR Invalid failure code %d given to %s\n", (int)code, fn);
        return 1;
    }
    if (code == 0) {
        qk_spanagent_cleanup(0);
        qk_int32hash_tbl_destroy(qk_span_ssn_cfg_table);
        qk_span_ssn_cfg_table = nullptr;
    }
    if (code == 0 || code == 8) {
        qk_mempool_destroy(qk_span_ssn_mem_pool);
        qk_span_ssn_mem_pool = nullptr;
    }
    // The SPAN bridge domain of the VLAN the data path holds, for every
    // failure after its creation.
    if (code == 0 || code == 8 || code == 7 || code == 4 || code == 3 || code == 2 || code == 1)
        remove_span_bd(span_vlan_read_back());
    return code == 0 ? 0 : 1;
}

int qk_span_agent_init(void)
{
    const char *fn = __func__;
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    uint32_t vlan = 0;
    if (call_u32(QK_SPAN_OP_GET_NATIVE_VLAN, QK_SPAN_LTL, QK_DPA_FLAG_OUT, &vlan) != QK_DPA_STATUS_OK) {
        SPAN_AGENT_LOG(QKDEBUG_LOG, "SPAN_AGENT_INIT_ERROR (%s) Error getting SPAN port native VLAN\n", fn);
        vlan = 1;
    } else if (call_u32(QK_SPAN_OP_SET_SPAN_VLAN, 0, QK_DPA_FLAG_IN, &vlan) != QK_DPA_STATUS_OK) {
        SPAN_AGENT_LOG(QKDEBUG_LOG, "SPAN_AGENT_INIT_ERROR (%s) Error setting SPAN VLAN\n", fn);
        return qk_span_agent_do_exit(6);
    }
    uint8_t bd[QK_SPAN_BD_REC_LEN] = {};
    put16(bd, 4, (uint16_t)vlan);
    put16(bd, 6, 1);
    put32(bd, 36, vlan);
    put16(bd, 40, 0);
    if (qk_dpa_call_indirect1(QK_SPAN_OP_CREATE_BD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, bd, sizeof bd, nullptr) !=
        QK_DPA_STATUS_OK) {
        SPAN_AGENT_LOG(QKDEBUG_LOG, "SPAN_AGENT_INIT_ERROR (%s) Failed creating SPAN BD\n", fn);
        return qk_span_agent_do_exit(5);
    }
    uint32_t hwbd = 0;
    memcpy(&hwbd, bd, 4);
    if (qk_pixm_set_cbl_state(QK_SPAN_LTL, vlan, 1, 0) != 0) {
        SPAN_AGENT_LOG(QKDEBUG_LOG, "SPAN_AGENT_INIT_ERROR (%s) Cannot set CBL state for SPAN LTL\n", fn);
        return qk_span_agent_do_exit(5);
    }
    uint32_t card = 0;
    if (call_u32(QK_SPAN_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &card) != QK_DPA_STATUS_OK) {
        SPAN_AGENT_LOG(QKDEBUG_LOG, "SPAN_AGENT_INIT_ERROR (%s) Cannot get card number\n", fn);
        return qk_span_agent_do_exit(4);
    }
    uint32_t if_index = SPAN_IF_INDEX | ((card & 0x3FF) << 8);
    if (call_u32(QK_SPAN_OP_SET_IF_INDEX, QK_SPAN_LTL, QK_DPA_FLAG_IN, &if_index) != QK_DPA_STATUS_OK) {
        SPAN_AGENT_LOG(QKDEBUG_LOG, "SPAN_AGENT_INIT_ERROR (%s) Failed to set SPAN LTL if_index\n", fn);
        return qk_span_agent_do_exit(4);
    }
    uint8_t mac[8] = {};
    if (qk_dpa_call_indirect1(QK_SPAN_OP_GET_CARD_MAC, QK_SPAN_LTL, QK_DPA_FLAG_OUT, mac, sizeof mac, nullptr) !=
        QK_DPA_STATUS_OK) {
        SPAN_AGENT_LOG(QKDEBUG_LOG, "SPAN_AGENT_INIT_ERROR (%s) Cannot get SPAN MAC address\n", fn);
        return qk_span_agent_do_exit(3);
    }
    uint32_t mac_len = 6;
    if (qk_dpa_call_indirect1(QK_SPAN_OP_SET_PORT_MAC, QK_SPAN_LTL, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, mac, 0,
                              &mac_len) != QK_DPA_STATUS_OK) {
        SPAN_AGENT_LOG(QKDEBUG_LOG, "SPAN_AGENT_INIT_ERROR (%s) Failed to set port mac addr\n", fn);
        return qk_span_agent_do_exit(2);
    }
    // The static entry goes into the bridge domain just created.
    uint8_t entry[QK_SPAN_FT_ENTRY_LEN] = {};
    put32(entry, 0, QK_SPAN_LTL);
    put32(entry, 8, 0);
    memcpy(entry + 16, mac, 6);
    entry[22] = 1;
    qk_dpa_call_indirect1(QK_SPAN_OP_ADD_FT_ENTRY, hwbd, QK_DPA_FLAG_IN, entry, sizeof entry, nullptr);
    qk_span_ssn_mem_pool = qk_int32hash_mempool_create("SPAN_SSN_CFG", sizeof(qk_span_ssn_cfg *));
    if (!qk_span_ssn_mem_pool) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s: Allocating mempool for Span sessions failed\n", fn);
        return qk_span_agent_do_exit(7);
    }
    qk_span_ssn_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, QK_SPAN_CFG_BUCKETS, nullptr,
                                                    sizeof(qk_span_ssn_cfg *), qk_span_ssn_mem_pool);
    if (!qk_span_ssn_cfg_table) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s: Span sessions hash table create failed\n", fn);
        return qk_span_agent_do_exit(8);
    }
    qk_span_sess_id_bmp.size = sizeof qk_span_sess_id_bmp.bits;
    bitset_clear(id_bmp());
    bitset_set_bit(id_bmp(), 0);
    return 0;
}

void qk_span_agent_exit(void)
{
    qk_span_agent_do_exit(0);
}

// ---- Dumps ----

int qk_dump_span_cfg(void)
{
    if (!qk_span_ssn_cfg_table) {
        hsw_rcli_printf("span cfg table is NULL\n");
        return 0;
    }
    bool pc = qk_span_pc_mode();
    for (uint32_t id : qk_span_ssn_ids()) {
        qk_span_ssn_cfg *c = qk_get_span_session_cfg(id);
        if (!c) {
            hsw_rcli_printf("Data is NULL for span session - %d\n", (int)id);
            continue;
        }
        hsw_rcli_printf("\n");
        hsw_rcli_printf("Session id : %d\n", (int)c->ssn_id);
        if (pc) {
            hsw_rcli_printf("SPAN src name: %.80s\n", c->src_name);
            hsw_rcli_printf("SPAN dest group name: %.80s\n", c->dest_grp_name);
        }
        if (c->ssn_type == QK_SPAN_TYPE_LOCAL) {
            hsw_rcli_printf("Session type : LOCAL\n");
        } else if (c->ssn_type == QK_SPAN_TYPE_ERSPAN) {
            hsw_rcli_printf("Session type : ERSPAN_SRC\n");
            hsw_rcli_printf("ERSPAN ID : %d\n", (int)c->erspan_id);
            char ip[16];
            uint32_t a = c->erspan_dest_ip;
            snprintf(ip, sizeof ip, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
            hsw_rcli_printf("ERSPAN Dest IP : %s\n", ip);
            hsw_rcli_printf("ERSPAN ttl : %d\n", (int)c->erspan_ttl);
            hsw_rcli_printf("ERSPAN ipp : %d\n", (int)c->erspan_ipp);
            hsw_rcli_printf("ERSPAN dscp : %d\n", (int)c->erspan_dscp);
            hsw_rcli_printf("ERSPAN mtu : %d\n", (int)c->erspan_mtu);
            hsw_rcli_printf("ERSPAN hdrver : %d\n", (int)c->erspan_hdrver);
        } else {
            hsw_rcli_printf("Session type : INVALID\n");
        }
        hsw_rcli_printf("Filter : ");
        for (uint32_t v = 1; v < 4096; v++)
            if ((c->filter[v / 8] >> (v % 8)) & 1)
                hsw_rcli_printf("%d, ", (int)v);
        hsw_rcli_printf("\n");
        print_list(&c->rx_intf_srcs, "RX Interface sources: ", "0x%x, ");
        print_list(&c->tx_intf_srcs, "TX Interface sources: ", "0x%x, ");
        print_list(&c->rx_vlan_srcs, "RX vlan sources: ", "%d, ");
        print_list(&c->tx_vlan_srcs, "TX vlan sources: ", "%d, ");
        print_list(&c->rx_pp_srcs, "RX pp sources: ", "%d, ");
        print_list(&c->tx_pp_srcs, "TX pp sources: ", "%d, ");
        print_list(&c->dst_intfs, "Destination interfaces: ", "0x%x, ");
        print_list(&c->dst_pps, "Destination Port-profiles: ", "%d, ");
        hsw_rcli_printf("=======================\n");
        hsw_rcli_printf("\n");
    }
    return 0;
}

int qssdpa_cmd_dump_span_cfg(char *)
{
    return qk_dump_span_cfg();
}

void qk_print_span_session_cfg(const qk_span_ssn_cfg *cfg)
{
    if (!cfg) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Invalid argument\n", __func__, __LINE__);
        return;
    }
    qk_span_ssn_cfg *c = const_cast<qk_span_ssn_cfg *>(cfg);
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session id : %d\n", (int)c->ssn_id);
    if (c->ssn_type == QK_SPAN_TYPE_LOCAL) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session type : LOCAL\n");
    } else if (c->ssn_type == QK_SPAN_TYPE_ERSPAN) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session type : ERSPAN_SRC\n");
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "ERSPAN ID : %d\n", (int)c->erspan_id);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "ERSPAN Dest IP : %d\n", (int)c->erspan_dest_ip);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "ERSPAN ttl : %d\n", (int)c->erspan_ttl);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "ERSPAN ipp : %d\n", (int)c->erspan_ipp);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "ERSPAN dscp : %d\n", (int)c->erspan_dscp);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "ERSPAN mtu : %d\n", (int)c->erspan_mtu);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "ERSPAN hdrver : %d\n", (int)c->erspan_hdrver);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Filter :\n");
    } else {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Session type : INVALID\n");
    }
    for (uint32_t v = 1; v < 4096; v++)
        if ((c->filter[v / 8] >> (v % 8)) & 1)
            SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%d, \n", (int)v);
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "\n");
    log_list(&c->rx_intf_srcs, "RX Interface sources:\n", "0x%x, \n");
    log_list(&c->tx_intf_srcs, "TX Interface sources:\n", "0x%x, \n");
    log_list(&c->rx_vlan_srcs, "RX vlan sources:\n", "%d, \n");
    log_list(&c->tx_vlan_srcs, "TX vlan sources:", "%d, \n");
    log_list(&c->rx_pp_srcs, "RX pp sources:\n", "%d, \n");
    log_list(&c->tx_pp_srcs, "TX pp sources:\n", "%d, \n");
    log_list(&c->dst_intfs, "Destination interfaces:\n", "0x%x, \n");
    log_list(&c->dst_pps, "Destination Port-profiles:\n", "%d, \n");
}
