// The static MAC agent: global forwarding settings and per-domain static
// drop MACs of the forwarding-manager component (SAP 602).
#include "qk_ft_agent.h"

#include <cstring>

#include "fwm_cfg.h"
#include "agents/cdm/qk_cdm_ops.h"
#include "agents/cdm/qk_cdm_table.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "agents/cdm/qk_cdm_log.h"

// Keeps the configured static drop MACs in two levels: a hash table from software BD to its
// qk_bd_mac_cfg, and in that a list from MAC key to a chain of records. qk_parse_fwm_config sends
// a global object to the switch-wide settings and a BD object to the code that brings the stored
// set in line with the received one. The stored set outlives the hardware BD, so qk_create_mac_dp
// can install it again from here. qk_ft_agent_init must have run before any of this.
qk_int32hash_tbl_t *qk_static_mac_cfg_table;
qk_mempool_t *qk_static_mac_mem_pool;
// Entries of the per-domain MAC lists, shared by all domains. The records they point to come from
// qk_agent_heap instead.
qk_mempool_t *bdmac_mempool;

namespace {

constexpr uint32_t PTR = sizeof(void *);
// The lookup record carries the software BD at byte 36 on the way in and the hardware BD at byte 0
// on the way out.
constexpr uint32_t HWBD_REC = 180, HWBD_SWBD_AT = 36;
constexpr uint8_t STATIC_DROP = QK_FTE_F_STATIC | QK_FTE_F_DROP;

// The hardware BD of a software BD (operation 623): false when it has none.
bool hwbd_of(uint32_t swbd, uint32_t *hwbd)
{
    uint8_t rec[HWBD_REC] = {};
    memcpy(rec + HWBD_SWBD_AT, &swbd, 4);
    if (qk_dpa_call_indirect1(CDM_OP_GET_HWBD_FOR_SWBD, swbd, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, sizeof rec,
                              nullptr) != QK_DPA_STATUS_OK)
        return false;
    memcpy(hwbd, rec, 4);
    return true;
}

// Sends a copy, since the call takes a writable buffer and the caller's entry is const. Returns
// the data path's status.
uint32_t ft_call(uint16_t op, uint32_t hwbd, const qk_fte *fte)
{
    qk_fte copy = *fte;
    return qk_dpa_call_indirect1(op, hwbd, QK_DPA_FLAG_IN, &copy, sizeof copy, nullptr);
}

qk_bd_mac_cfg *find_bd(uint32_t swbd) { return qk_cdm_read_ptr<qk_bd_mac_cfg>(qk_static_mac_cfg_table, swbd); }

// Head of the chain stored under the key, or null when the list has no such key. The records in it
// may hold different MACs, so callers compare the MAC as well.
qk_static_mac_rec *chain_of(qk_bd_mac_cfg *bd, uint32_t key)
{
    qk_static_mac_rec *r = nullptr;
    if (!qk_int32_list_get_data(&bd->mac_list, key, &r))
        return nullptr;
    return r;
}

bool mac_zero(const uint8_t *m) { return !(m[0] | m[1] | m[2] | m[3] | m[4] | m[5]); }

// Frees the records, then the list, then the domain itself. The table entry is not touched: the
// caller removes it or destroys the table.
void free_bd(qk_bd_mac_cfg *bd)
{
    for (uint32_t k = qk_int32_list_find_next(&bd->mac_list, 0); k; k = qk_int32_list_find_next(&bd->mac_list, k))
        for (qk_static_mac_rec *r = chain_of(bd, k), *n; r; r = n) {
            // The link has to be read before the record that holds it is freed.
            n = r->next;
            qk_heap_free(qk_agent_heap, r);
        }
    qk_int32_list_remove_entries(&bd->mac_list);
    qk_int32_list_destroy(&bd->mac_list);
    qk_heap_free(qk_agent_heap, bd);
}

// The software BD travels in the entry's reserved field, where qk_configure_static_mac puts it.
uint32_t rec_swbd(const qk_static_mac_rec *r) { return r->fte.reserved; }

// Every record of the domain, in key order (records of one key in chain order).
template <class F> int walk(qk_bd_mac_cfg *bd, F f)
{
    for (uint32_t k = qk_int32_list_find_next(&bd->mac_list, 0); k;) {
        // The next key is fetched before the callback runs, because the callback may delete the
        // last record of this key and with it the list slot.
        uint32_t next = qk_int32_list_find_next(&bd->mac_list, k);
        for (qk_static_mac_rec *r = chain_of(bd, k), *n; r; r = n) {
            n = r->next;
            // The first nonzero result ends the walk and is returned. Records not yet reached stay
            // as they are.
            if (int rc = f(r))
                return rc;
        }
        k = next;
    }
    return 0;
}

// Replays the stored MACs of the given VLANs into the data path, or takes them out of it. The
// stored lists are not changed, so a remove can be followed by a create that installs the same
// set.
int mac_dp(const void *bmp, bool create)
{
    const char *fn = create ? "qk_create_mac_dp" : "qk_remove_mac_dp";
    FT_LOG(QKDEBUG_DEBUG, "Entered %s \n", fn);
    if (!bmp) {
        FT_LOG(QKDEBUG_ERROR, "%s: vlan_bmp NULL\n", fn);
        return -1;
    }
    // The bits start after the 4-byte size word.
    const uint8_t *bits = static_cast<const uint8_t *>(bmp) + 4;
    for (uint32_t v = 0; v < 4096; v++) {
        // The highest bit of a byte is the lowest VLAN: VLAN 10 is byte 1, mask 0x80 >> 2 = 0x20.
        if (!(bits[v / 8] & (0x80u >> (v % 8))))
            continue;
        uint32_t hwbd = 0;
        if (!hwbd_of(v, &hwbd)) {
            FT_LOG(QKDEBUG_ERROR, "Getting hwbd for swbd %d failed. \n", (int)v);
            // A VLAN without a hardware BD is skipped, while a refused MAC further down ends the
            // whole run with an error.
            continue;
        }
        qk_bd_mac_cfg *bd = find_bd(v);
        if (!bd)
            continue;
        int rc = walk(bd, [&](qk_static_mac_rec *r) {
            if (ft_call(create ? CDM_OP_ADD_BD_FT_ENTRY : CDM_OP_REMOVE_BD_FT_ENTRY, hwbd, &r->fte) != QK_DPA_STATUS_OK) {
                if (create)
                    FT_LOG(QKDEBUG_ERROR, "Failure in adding a MAC to DP \n");
                return (int)QK_FWM_ERR_STATIC_MAC;
            }
            FT_LOG(QKDEBUG_DEBUG, create ? "%s Added a MAC to DP \n" : "%s Deleted a MAC from DP \n", fn);
            return 0;
        });
        if (rc)
            return rc;
    }
    return 0;
}

}  // namespace

// A hash, so different MACs can give the same key. Whoever looks up by it must still compare the
// six bytes.
uint32_t qk_static_mac_key(const uint8_t *mac) { return qk_get_mac_hash(mac); }

// Creates the table's pool, the table and the list pool in that order. Each failure undoes the
// earlier steps in reverse and nulls the globals, so that qk_ft_agent_exit can still be called.
int qk_ft_agent_init(void)
{
    const char *fn = __func__;
    FT_LOG(QKDEBUG_DEBUG, "qk_ft_agent_init\n");
    qk_static_mac_mem_pool = qk_int32hash_mempool_create("STATIC_MAC_HASH", PTR);
    if (!qk_static_mac_mem_pool) {
        FT_LOG(QKDEBUG_ERROR, "%s: Allocating mempool for Static MAC hash table failed\n", fn);
        return -1;
    }
    qk_mempool_set_max(qk_static_mac_mem_pool, QK_STATIC_MAC_BD_MAX);
    qk_static_mac_cfg_table =
        qk_int32hash_tbl_create(qk_agent_heap, QK_STATIC_MAC_TBL_BUCKETS, nullptr, PTR, qk_static_mac_mem_pool);
    if (!qk_static_mac_cfg_table) {
        FT_LOG(QKDEBUG_ERROR, "%s: Static MAC hash table create failed\n", fn);
        qk_mempool_destroy(qk_static_mac_mem_pool);
        qk_static_mac_mem_pool = nullptr;
        return -1;
    }
    bdmac_mempool = qk_mempool_create("staticmac", QK_INT32_LIST_ENTRY_SIZE + PTR);
    if (!bdmac_mempool) {
        FT_LOG(QKDEBUG_ERROR, "%s: Allocating mempool for Static MAC list failed\n", fn);
        qk_int32hash_tbl_destroy(qk_static_mac_cfg_table);
        qk_static_mac_cfg_table = nullptr;
        qk_mempool_destroy(qk_static_mac_mem_pool);
        qk_static_mac_mem_pool = nullptr;
        return -1;
    }
    // One limit for the lists of all domains together, as each list is created on this pool.
    qk_mempool_set_max(bdmac_mempool, QK_STATIC_MAC_MAX);
    // Sets only the local copy of the settings. Nothing is sent to the data path here.
    global_config.mac_aging_timer = QK_DEFAULT_MAC_AGING;
    global_config.uufb = 0;
    global_config.storm_control = 0;
    global_config.storm_interval = 0;
    return 0;
}

// Tears down from the inside out: domains, table, then the pools their entries came from. The null
// checks let it run after a failed init or a second time.
void qk_ft_agent_exit(void)
{
    FT_LOG(QKDEBUG_DEBUG, "FT agent exit\n");
    if (qk_static_mac_cfg_table) {
        for (uint32_t b = 0; b < qk_static_mac_cfg_table->count; b++) {
            // Each bucket is itself a list keyed by software BD, so the walk goes over keys and
            // looks the domain up again.
            qk_int32_list_t *l = &qk_static_mac_cfg_table->buckets[b];
            for (uint32_t k = qk_int32_list_find_next(l, 0); k; k = qk_int32_list_find_next(l, k))
                if (qk_bd_mac_cfg *bd = find_bd(k))
                    free_bd(bd);
        }
        qk_int32hash_tbl_destroy(qk_static_mac_cfg_table);
    }
    qk_static_mac_cfg_table = nullptr;
    if (qk_static_mac_mem_pool)
        qk_mempool_destroy(qk_static_mac_mem_pool);
    qk_static_mac_mem_pool = nullptr;
    if (bdmac_mempool)
        qk_mempool_destroy(bdmac_mempool);
    bdmac_mempool = nullptr;
}

// Data may be null except for an add, since a delete is decided by the object id alone. Object
// types other than global and BD are accepted with 0 and nothing is done.
int qk_parse_fwm_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    if (!holder || !op || (!data && op->cmd == CDM_OID_OP_ADD)) {
        FT_LOG(QKDEBUG_ERROR, "%s: invalid args\n", __func__);
        return (int)CDM_ERR_INVALID_ARG;
    }
    if (op->oid.type == CDM_OID_TYPE_GLOBAL) {
        FT_LOG(QKDEBUG_DEBUG, "Object type is CDM_OID_TYPE_GLOBAL \n");
        return qk_parse_fwm_global_cfg(data, len, &op->oid, op, holder);
    }
    if (op->oid.type == CDM_OID_TYPE_BD) {
        FT_LOG(QKDEBUG_DEBUG, "Object type is CDM_OID_TYPE_BD \n");
        return qk_parse_fwm_static_mac_drop_cfg(data, len, &op->oid, op, holder);
    }
    return 0;
}

// Sends four words in one call: UUFB, storm control, storm interval and MAC aging. The answer has
// one word for each, and global_config takes over a value only where that word is 0, so it mirrors
// what the data path accepted.
int qk_parse_fwm_global_cfg(const void *data, uint32_t len, const cdm_oid_t *, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    holder->cfg_type = 35;
    uint32_t req[4], rsp[4] = {};
    uint32_t one = 1, one2 = 1;
    auto set = [&]() {
        return qk_dpa_call_indirect2(CDM_OP_SET_GLOBAL_CONFIG, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2,
                                     req, sizeof req, &one, rsp, sizeof rsp, &one2);
    };
    if (op->cmd == CDM_OID_OP_DEL) {
        FT_LOG(QKDEBUG_DEBUG, "Global configuration to be deleted. Move over to default values \n");
        // A delete ignores the data and sends the same values that qk_ft_agent_init sets:
        // everything off, aging 300.
        req[0] = 0, req[1] = 0, req[2] = 0, req[3] = QK_DEFAULT_MAC_AGING;
        if (set() != QK_DPA_STATUS_OK) {
            FT_LOG(QKDEBUG_ERROR, "Setting global configuration failed \n");
            return (int)QK_FWM_ERR_GLOBAL;
        }
        if (!rsp[0]) {
            global_config.uufb = 0;
            FT_LOG(QKDEBUG_DEBUG, "UUFB disabled \n");
        }
        if (!rsp[1]) {
            global_config.storm_control = 0;
            FT_LOG(QKDEBUG_DEBUG, "STORM disabled \n");
        }
        if (!rsp[2]) {
            global_config.storm_interval = 0;
            FT_LOG(QKDEBUG_DEBUG, "STORM polling interval disabled \n");
        }
        if (!rsp[3]) {
            global_config.mac_aging_timer = QK_DEFAULT_MAC_AGING;
            FT_LOG(QKDEBUG_DEBUG, "Aging value set to default\n");
        }
        return 0;
    }
    fwm_hsw_global_cfg_t *g = nullptr;
    if (fwm_hsw_global_cfg_to_struct(&g, data, (int)len, 0) != 0) {
        FT_LOG(QKDEBUG_ERROR, "%s: fwm_hsw_global_cfg_to_struct failed\n", fn);
        // A failed decode can still leave a structure behind, which has to be released.
        if (g)
            tlvu_free(g);
        return (int)QK_FWM_ERR_GLOBAL;
    }
    if (!g) {
        FT_LOG(QKDEBUG_ERROR, "%s: fwm_hsw_global_cfg_to_struct returned NULL\n", fn);
        return (int)QK_FWM_ERR_GLOBAL;
    }
    FT_LOG(QKDEBUG_DEBUG, "global configuration update \n");
    // Each flag bit says whether its setting is present. Flags 0xB give UUFB 1, storm control 0,
    // the received interval and the received aging time.
    req[0] = (g->flags & 0x2) ? 1 : 0;
    FT_LOG(QKDEBUG_DEBUG, req[0] ? "UUFB flag set \n" : "UUFB flag not set \n");
    req[1] = (g->flags & 0x4) ? 1 : 0;
    FT_LOG(QKDEBUG_DEBUG, req[1] ? "Enable STORM control config \n" : "Disable STORM control config \n");
    if (g->flags & 0x8) {
        req[2] = g->storm_interval;
        FT_LOG(QKDEBUG_DEBUG, "Enable STORM interval config %u\n", req[2]);
    } else {
        req[2] = 0;
        FT_LOG(QKDEBUG_DEBUG, "Delete STORM interval config \n");
    }
    bool ageing = g->flags & 0x1;
    if (ageing)
        FT_LOG(QKDEBUG_DEBUG, "Aging config set \n");
    // A missing aging time keeps the current one, unlike the interval, which falls back to 0 when
    // its flag is absent.
    req[3] = ageing ? g->ageing : global_config.mac_aging_timer;
    if (set() != QK_DPA_STATUS_OK) {
        FT_LOG(QKDEBUG_ERROR, "Setting global configuration failed \n");
        tlvu_free(g);
        return (int)QK_FWM_ERR_GLOBAL;
    }
    // A nonzero answer word leaves the old local value in place, but the function still returns 0.
    if (!rsp[0]) {
        global_config.uufb = (uint8_t)req[0];
        FT_LOG(QKDEBUG_DEBUG, req[0] ? "Enabled UUFB in DP \n" : "Disabled UUFB in DP \n");
    }
    if (!rsp[1]) {
        global_config.storm_control = (uint8_t)req[1];
        FT_LOG(QKDEBUG_DEBUG, req[1] ? "Enabled STORM in DP \n" : "Disabled STORM in DP \n");
    }
    if (!rsp[2]) {
        global_config.storm_interval = req[2];
        FT_LOG(QKDEBUG_DEBUG, req[2] ? "Enabled STORM interval in DP \n" : "Disabled STORM interval in DP \n");
    }
    // Without the aging flag the value sent was the current one, so there is nothing to store.
    if (!rsp[3] && ageing) {
        global_config.mac_aging_timer = req[3];
        FT_LOG(QKDEBUG_DEBUG, "Aging config updated to %d \n", (int)req[3]);
    }
    tlvu_free(g);
    return 0;
}

// An add carries the domain's complete set, not a change to it. With A and B stored and B and C
// received, A is removed, B is kept and blanked in the received set, and C is added by
// qk_configure_static_mac. An empty set therefore removes every MAC but leaves the domain's entry
// in the table. A delete removes the entry too.
int qk_parse_fwm_static_mac_drop_cfg(const void *data, uint32_t len, const cdm_oid_t *oid, cdm_od_op_t *op,
                                     qk_cfg_holder *holder)
{
    const char *fn = __func__;
    holder->cfg_type = 34;
    uint32_t swbd = oid->id.num;
    FT_LOG(QKDEBUG_DEBUG, "Static MAC configuration update received for swbd %d \n", (int)swbd);
    uint32_t hwbd = 0;
    // A missing hardware BD is not an error: the lists are still updated, and qk_create_mac_dp
    // installs them once the domain exists.
    bool known = hwbd_of(swbd, &hwbd);
    if (!known)
        FT_LOG(QKDEBUG_DEBUG, "Getting hwbd for swbd %d failed. Probably the BD is yet to be configured\n", (int)swbd);
    qk_bd_mac_cfg *bd = find_bd(swbd);
    if (op->cmd == CDM_OID_OP_DEL) {
        FT_LOG(QKDEBUG_DEBUG, "Walk the MACs in DROP list and delete from FT table \n");
        if (!bd) {
            FT_LOG(QKDEBUG_DEBUG, "%s: BD specified doesn't have any  MAC\n", fn);
            return 0;
        }
        int rc = walk(bd, [&](qk_static_mac_rec *r) {
            // The data path goes first. If it refuses, the record is still stored and a repeated
            // delete can try again.
            if (known && ft_call(CDM_OP_REMOVE_BD_FT_ENTRY, hwbd, &r->fte) != QK_DPA_STATUS_OK) {
                FT_LOG(QKDEBUG_ERROR, "Failure in deleting a MAC from DP \n");
                return (int)QK_FWM_ERR_STATIC_MAC;
            }
            if (qk_delete_static_mac_list(bd, r) != 0) {
                FT_LOG(QKDEBUG_ERROR, "Deleting static MAC from DPA drop list failed \n");
                return (int)QK_FWM_ERR_STATIC_MAC;
            }
            return 0;
        });
        if (rc)
            return rc;
        // Out of the table before it is freed, so that no lookup can return a released domain.
        qk_int32hash_tbl_remove(qk_static_mac_cfg_table, swbd);
        free_bd(bd);
        return 0;
    }
    fwm_hsw_mac_cfg_t *set = nullptr;
    if (fwm_hsw_mac_cfg_to_struct(&set, data, (int)len, 0) != 0 || !set) {
        if (set)
            tlvu_free(set);
        return (int)QK_FWM_ERR_STATIC_MAC;
    }
    FT_LOG(QKDEBUG_DEBUG, "Received CDM_OID_OP_ADD \n");
    int rc = 0;
    if (bd) {
        rc = walk(bd, [&](qk_static_mac_rec *r) {
            uint32_t at = 0;
            if (qk_check_mac_pushed_list(r, set, &at)) {
                // An all-zero MAC marks an entry as already installed, and qk_configure_static_mac
                // passes over it.
                memset(set->macs[at].mac, 0, 6);
                return 0;
            }
            FT_LOG(QKDEBUG_DEBUG, "MAC not found in pushed list \n");
            if (known) {
                FT_LOG(QKDEBUG_DEBUG, "Remove the MAC from DP \n");
                if (ft_call(CDM_OP_REMOVE_BD_FT_ENTRY, hwbd, &r->fte) != QK_DPA_STATUS_OK) {
                    FT_LOG(QKDEBUG_ERROR, "Failure in deleting a MAC from DP \n");
                    return (int)QK_FWM_ERR_STATIC_MAC;
                }
            }
            FT_LOG(QKDEBUG_DEBUG, "Remove the MAC from DPA BD MAC list \n");
            if (qk_delete_static_mac_list(bd, r) != 0) {
                FT_LOG(QKDEBUG_ERROR, "Deleting static MAC from DPA drop list failed \n");
                return (int)QK_FWM_ERR_STATIC_MAC;
            }
            return 0;
        });
    } else {
        FT_LOG(QKDEBUG_DEBUG, "%s: allocating entry for swbd %d\n", fn, (int)swbd);
        if (qk_alloc_add_bd_mac_cfg_entry(swbd) != 0) {
            FT_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_bd_cfg_entry failed\n", fn);
            tlvu_free(set);
            return -1;
        }
    }
    // After a failed removal nothing new is added, but the decoded set is released either way.
    if (!rc && qk_configure_static_mac(set, swbd) != 0) {
        FT_LOG(QKDEBUG_ERROR, "Deleting static MAC from DPA drop list failed \n");
        rc = (int)QK_FWM_ERR_STATIC_MAC;
    }
    tlvu_free(set);
    return rc;
}

// Adds each nonzero MAC of the set to the data path, when the domain has a hardware BD, and to the
// stored list. It stops at the first failure, and MACs handled before it stay in place.
int qk_configure_static_mac(fwm_hsw_mac_cfg_t *set, uint32_t swbd)
{
    const char *fn = __func__;
    uint32_t hwbd = 0;
    bool known = hwbd_of(swbd, &hwbd);
    if (!known)
        FT_LOG(QKDEBUG_DEBUG, "Getting hwbd for swbd %d failed. Probably the BD is yet to be configured\n", (int)swbd);
    if (!set || set->count == 0)
        return 0;
    for (uint32_t i = 0; i < set->count; i++) {
        const uint8_t *m = set->macs[i].mac;
        if (mac_zero(m))
            continue;
        qk_fte fte;
        memset(&fte, 0, sizeof fte);
        memcpy(fte.mac, m, 6);
        fte.flags = STATIC_DROP;
        fte.reserved = swbd;
        FT_LOG(QKDEBUG_DEBUG, "%s: %s MAC flags 0x%08x MAC %s LTL %d SWBD %d svlan %d\n", fn,
               "Insert", STATIC_DROP, qk_mac_str(m).s, 0, (int)swbd, 0);
        // The order matters: a MAC the data path refuses is not recorded. Without a hardware BD
        // only the list is written.
        if ((known && ft_call(CDM_OP_ADD_BD_FT_ENTRY, hwbd, &fte) != QK_DPA_STATUS_OK) ||
            qk_add_static_mac_list(&fte, swbd) != 0) {
            FT_LOG(QKDEBUG_ERROR, "Error during processing of STATIC MAC DROP creation\n");
            return (int)QK_FWM_ERR_STATIC_MAC;
        }
    }
    return 0;
}

// Stores a copy of the entry, creating the domain first when it is new. It does not look for the
// MAC among the stored ones; the set comparison has blanked those beforehand.
int qk_add_static_mac_list(const qk_fte *entry, uint32_t swbd)
{
    const char *fn = __func__;
    qk_bd_mac_cfg *bd = find_bd(swbd);
    if (!bd) {
        FT_LOG(QKDEBUG_DEBUG, "%s: allocating entry for swbd %d\n", fn, (int)swbd);
        if (qk_alloc_add_bd_mac_cfg_entry(swbd) != 0 || !(bd = find_bd(swbd))) {
            FT_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_bd_cfg_entry failed\n", fn);
            return -1;
        }
    }
    auto *r = static_cast<qk_static_mac_rec *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_static_mac_rec)));
    if (!r) {
        FT_LOG(QKDEBUG_ERROR, "%s: alloc failed\n", fn);
        return -1;
    }
    r->fte = *entry;
    uint32_t key = qk_static_mac_key(entry->mac);
    // A MAC of the same key joins the chain of the slot.
    r->next = chain_of(bd, key);
    // The list holds the pointer, not the record, hence the address of r.
    if (qk_int32_list_add_data(&bd->mac_list, key, &r) != 0) {
        FT_LOG(QKDEBUG_ERROR, "Failed to add mac-address the mac_list\n");
        qk_heap_free(qk_agent_heap, r);
        return -1;
    }
    const uint8_t *m = entry->mac;
    FT_LOG(QKDEBUG_DEBUG, "Added MAC %s to %d Static MAC list \n", qk_mac_str(m).s, (int)swbd);
    return 0;
}

// Finds the record by its MAC, not by its address. The record freed may be the one passed in, so
// the caller must not use rec afterwards. A MAC that is not stored counts as success.
int qk_delete_static_mac_list(qk_bd_mac_cfg *bd, const qk_static_mac_rec *rec)
{
    if (!bd || !rec)
        return -1;
    uint32_t key = qk_static_mac_key(rec->fte.mac);
    qk_static_mac_rec *head = chain_of(bd, key), *prev = nullptr, *r = head;
    while (r && memcmp(r->fte.mac, rec->fte.mac, 6) != 0) {
        prev = r;
        r = r->next;
    }
    if (!r) {
        FT_LOG(QKDEBUG_DEBUG, "MAC not found \n");
        return 0;
    }
    int rc;
    // Three cases: a record further down the chain is unlinked from its predecessor, a head with
    // followers hands the slot to the next record, and a lone record takes the slot with it.
    if (prev) {
        prev->next = r->next;
        rc = 0;
    } else if (r->next) {
        // This call reports success as 1, the others as 0, so the result is converted.
        rc = qk_int32_list_set_data(&bd->mac_list, key, &r->next) == 1 ? 0 : -1;
    } else {
        rc = qk_int32_list_remove(&bd->mac_list, key);
    }
    // The record is not freed here, because the slot may still point to it.
    if (rc != 0)
        return -1;
    const uint8_t *m = r->fte.mac;
    FT_LOG(QKDEBUG_DEBUG, "Removed MAC %s from %d Static MAC list \n", qk_mac_str(m).s, (int)rec_swbd(r));
    qk_heap_free(qk_agent_heap, r);
    return 0;
}

// Adds an empty domain to the table and returns only a status, so callers fetch the pointer with
// find_bd. They call it only after a lookup has found no entry.
int qk_alloc_add_bd_mac_cfg_entry(uint32_t swbd)
{
    const char *fn = __func__;
    FT_LOG(QKDEBUG_DEBUG, "%s: swbd %d \n", fn, (int)swbd);
    auto *bd = static_cast<qk_bd_mac_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_bd_mac_cfg)));
    if (!bd) {
        FT_LOG(QKDEBUG_ERROR, "%s: alloc failed\n", fn);
        return -1;
    }
    memset(bd, 0, sizeof *bd);
    bd->swbd = swbd;
    if (qk_int32_list_create_data(&bd->mac_list, PTR, bdmac_mempool) != 0) {
        qk_heap_free(qk_agent_heap, bd);
        return -1;
    }
    if (qk_int32hash_tbl_add(qk_static_mac_cfg_table, swbd, &bd) != 0) {
        FT_LOG(QKDEBUG_ERROR, "%s: add swbd %d to table failed\n", fn, (int)swbd);
        FT_LOG(QKDEBUG_DEBUG, "%s:\n", "qk_free_bd_mac_cfg_entry");
        // The domain never reached the table, so freeing it here leaves nothing pointing to it.
        free_bd(bd);
        return -1;
    }
    FT_LOG(QKDEBUG_DEBUG, "%s: added swbd %d to table \n", fn, (int)swbd);
    return 0;
}

// Returns 1 with the position of the first equal MAC, else 0 with *index unchanged. The position
// is optional.
int qk_check_mac_pushed_list(const qk_static_mac_rec *rec, const fwm_hsw_mac_cfg_t *set, uint32_t *index)
{
    if (!rec || !set)
        return 0;
    for (uint32_t i = 0; i < set->count; i++)
        if (memcmp(set->macs[i].mac, rec->fte.mac, 6) == 0) {
            if (index)
                *index = i;
            FT_LOG(QKDEBUG_DEBUG, "MAC found at %d \n", (int)i);
            return 1;
        }
    return 0;
}

int qk_create_mac_dp(const void *vlan_bmp) { return mac_dp(vlan_bmp, true); }
// Clears the data path only. The configuration stays stored for the next create.
int qk_remove_mac_dp(const void *vlan_bmp) { return mac_dp(vlan_bmp, false); }
