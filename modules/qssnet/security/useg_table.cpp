// Micro-segmentation tables and rule sets: the 128-bucket hash of tables,
// their rule sets with MAC, IPv4 and L4 rule blocks, the downloads that
// program them, the lookups of the ingress stage and the data-path cleanup.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_addr.h"
#include "qk_byteorder.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_useg.h"

// Holds the micro-segmentation configuration: tables hashed by id into buckets, each with a list
// of named rule sets that carry rule blocks and the endpoint group they lead to. A download finds
// or creates its table and rule set, swaps the rules in under the write lock and then calls
// qk_useg_invalidate so the bound ports look their traffic up again. The group arrives by a
// separate operation, which needs the rule set to exist already. The ingress stage reads the same
// lists under the read lock. Table entries come from a pool, everything else from one heap, which
// is therefore destroyed last.
#define USEG_LOG(level, ...) QK_LOG(qk_debug_print_qkmicrosegment, (level), __VA_ARGS__)

// Null before start and after stop; the lookups and handlers take null to mean that there are no
// tables.
qk_useg_cfg_bucket *qk_useg_cfg_tbl;
uint32_t qk_useg_tbl_count;
uint32_t qk_useg_ruleset_count;
// Guards the table and rule-set lists, and also a port's binding to its table. Its created flag is
// tested together with the bucket array before either is used.
qk_rwlock_t qk_qwpa_cfg_tbl_lock;
qk_heap_t *qk_useg_heap;
qk_mempool_t *qk_useg_tbl_pool;

namespace {

// k has to lie between 1 and 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
inline uint32_t rotl(uint32_t x, int k)
{
    return (x << k) | (x >> (32 - k));
}

// The EPG data of a request as the agent sets it, against a held node.
bool epg_same(const qk_qwpa_epgnode_t *n, const qk_useg_epg_req *r)
{
    return n->seg_vlan == r->inter_vlan && n->sw_mode == r->switch_mode && n->unk_ucast_action == r->epp_unk_flood &&
           n->arp_flood == r->epp_arp_flood && n->encap_type == r->encap_type && n->encap_value == r->vnid &&
           n->group_ip == r->segment_group_ip;
}

// Leaves out segment_group_ip, which epg_same compares as well; qk_useg_add_epg_data sets that
// field itself.
void epg_fill(qk_qwpa_epgnode_t *n, const qk_useg_epg_req *r)
{
    n->seg_vlan = r->inter_vlan;
    n->sw_mode = r->switch_mode;
    n->encap_type = r->encap_type;
    n->encap_value = r->vnid;
    n->unk_ucast_action = r->epp_unk_flood;
    n->arp_flood = r->epp_arp_flood;
}

// A table unlinked from its bucket and returned to the pool (write lock held).
void table_free(qk_useg_tbl_entry *t)
{
    // back points at whichever pointer leads to this entry, the bucket head or the previous
    // entry's next, so the first entry needs no special case. With head, A, B, freeing A sets B's
    // back to the head and the head to B.
    if (t->next)
        t->next->back = t->back;
    *t->back = t->next;
    qk_mempool_free(qk_useg_tbl_pool, t);
    if (qk_useg_tbl_count)
        qk_useg_tbl_count--;
}

// The rule set must be linked, as back is followed without a test. The counters are left to the
// caller, and so is the write lock.
void ruleset_unlink(qk_useg_ruleset *rs)
{
    if (rs->next)
        rs->next->back = rs->back;
    *rs->back = rs->next;
    rs->next = nullptr;
    rs->back = nullptr;
}

bool bucket_ready(void)
{
    return qk_useg_cfg_tbl != nullptr && qk_qwpa_cfg_tbl_lock.created;
}

// Common body of the IP and MAC downloads.
enum class kind { ip, mac };

// Adds or replaces one rule block. An existing rule set gets its block of this kind overwritten
// and keeps its group and its other blocks; an unknown name makes a new rule set, and a new table
// if need be. The request buffer is changed on the way. Returns 0 when the rules are held and 1
// when the download is refused or memory runs out.
uint32_t rule_oper(uint32_t key, void *buf, kind k)
{
    const char *fn = k == kind::ip ? "qk_useg_iprule_oper" : "qk_useg_macrule_oper";
    if (!buf) {
        USEG_LOG(QKDEBUG_ERROR, "%s null check failed\n", fn);
        return 1;
    }
    USEG_LOG(QKDEBUG_DEBUG, "%s entered op: %d\n", fn, (int)key);
    if (key != 0) {
        USEG_LOG(QKDEBUG_WARNING, "%s only add implemented op: %d\n", fn, (int)key);
        return 1;
    }
    if (!bucket_ready())
        return 1;
    // Two views of the same buffer; only the one that matches k is read.
    auto *ipr = static_cast<qk_useg_iprule_set *>(buf);
    auto *macr = static_cast<qk_useg_macrule_set *>(buf);
    uint64_t table_id = k == kind::ip ? ipr->table_id : macr->table_id;
    uint32_t count = k == kind::ip ? ipr->count : macr->count;
    char *eppdn = k == kind::ip ? ipr->eppdn : macr->eppdn;
    // Counts beyond the blocks and unterminated names are refused whole.
    if (count > QK_USEG_MAX_RULES || memchr(eppdn, 0, QK_USEG_EPPDN_LEN) == nullptr) {
        USEG_LOG(QKDEBUG_ERROR, "%s bad request: count %u\n", fn, count);
        return 1;
    }
    if (k == kind::ip)
        for (uint32_t i = 0; i < count; i++) {
            // Prefix length 0 is taken as a host address and becomes 32. Left at 0, the rule would
            // match every address.
            if (ipr->plen[i] == 0) {
                USEG_LOG(QKDEBUG_DEBUG, "Fixing  prefix for 0x%x\n", ipr->addr[i]);
                ipr->plen[i] = 32;
            }
            // Converted in place to host order, the order the lookup and the compare below work
            // in: bytes 0A 00 00 05 become 0x0A000005.
            ipr->addr[i] = qk_get_be32(reinterpret_cast<const uint8_t *>(&ipr->addr[i]));
        }

    qk_useg_ruleset *rs = qk_useg_lookup_eppdn(table_id, eppdn);
    if (rs) {
        USEG_LOG(QKDEBUG_DEBUG, "Updating eppdn entry %s\n", eppdn);
        if (k == kind::ip && rs->ip) {
            // The arrays are compared in full, unused slots included. An identical download only
            // raises the duplicate counter, so the ports keep their resolved groups and are not
            // looked up again.
            if (rs->ip->count == count && memcmp(rs->ip->addr, ipr->addr, sizeof rs->ip->addr) == 0 &&
                memcmp(rs->ip->plen, ipr->plen, sizeof rs->ip->plen) == 0) {
                USEG_LOG(QKDEBUG_DEBUG, "[%s]:ip ruleset is unchanged \n", fn);
                rs->ip_dups++;
                return 0;
            }
        } else if (k == kind::mac && rs->mac) {
            if (rs->mac->count == count && memcmp(rs->mac->mac, macr->mac, sizeof rs->mac->mac) == 0) {
                USEG_LOG(QKDEBUG_DEBUG, "[%s]:mac ruleset is unchanged \n", fn);
                rs->mac_dups++;
                return 0;
            }
        }
        // Allocated before the lock is taken and before the old rules are touched: if it fails,
        // the rule set stays as it was.
        void *block = nullptr;
        if ((k == kind::ip && !rs->ip) || (k == kind::mac && !rs->mac)) {
            block = qk_heap_alloc(qk_useg_heap, k == kind::ip ? sizeof(qk_useg_iprule_cfg) : sizeof(qk_useg_macrule_cfg));
            if (!block) {
                USEG_LOG(QKDEBUG_ERROR, "%s malloc failed\n", fn);
                return 1;
            }
        }
        qk_write_lock(&qk_qwpa_cfg_tbl_lock);
        if (k == kind::ip) {
            if (!rs->ip)
                rs->ip = static_cast<qk_useg_iprule_cfg *>(block);
            else if (block)
                qk_heap_free(qk_useg_heap, block);
            // Cleared and refilled under the write lock, so a lookup sees either the old rules or
            // the new ones, not a mixture.
            memset(rs->ip, 0, sizeof *rs->ip);
            memcpy(rs->ip->addr, ipr->addr, sizeof rs->ip->addr);
            memcpy(rs->ip->plen, ipr->plen, sizeof rs->ip->plen);
            rs->ip->count = count;
            rs->ip_dups = 0;
        } else {
            if (!rs->mac)
                rs->mac = static_cast<qk_useg_macrule_cfg *>(block);
            else if (block)
                qk_heap_free(qk_useg_heap, block);
            memset(rs->mac, 0, sizeof *rs->mac);
            memcpy(rs->mac->mac, macr->mac, sizeof rs->mac->mac);
            rs->mac->count = count;
            rs->mac_dups = 0;
        }
        qk_write_unlock(&qk_qwpa_cfg_tbl_lock);
        // Ports resolved by the old rules would keep their cached group; this makes them resolve
        // again. It runs after the unlock.
        qk_useg_invalidate(table_id);
        return 0;
    }

    if (qk_useg_ruleset_count > QK_USEG_MAX_RULESETS) {
        USEG_LOG(QKDEBUG_ERROR, "[%s]: Max number of rulesets per host reached Max is %d\n", fn,
                 (int)qk_useg_ruleset_count);
        return 1;
    }
    rs = static_cast<qk_useg_ruleset *>(qk_heap_alloc(qk_useg_heap, sizeof(qk_useg_ruleset)));
    void *block =
        qk_heap_alloc(qk_useg_heap, k == kind::ip ? sizeof(qk_useg_iprule_cfg) : sizeof(qk_useg_macrule_cfg));
    // Both allocations are needed; whichever one succeeded is given back.
    if (!rs || !block) {
        USEG_LOG(QKDEBUG_ERROR, "%s rule alloc failed\n", fn);
        if (rs)
            qk_heap_free(qk_useg_heap, rs);
        if (block)
            qk_heap_free(qk_useg_heap, block);
        qk_useg_invalidate(table_id);
        return 1;   // nothing was kept: the agent must not think it held
    }
    // Clears the group and the other block pointers as well. Until qk_useg_program_epg supplies a
    // group, traffic that matches this rule set finds a null one.
    memset(rs, 0, sizeof *rs);
    if (k == kind::ip) {
        rs->ip = static_cast<qk_useg_iprule_cfg *>(block);
        memset(rs->ip, 0, sizeof *rs->ip);
        memcpy(rs->ip->addr, ipr->addr, sizeof rs->ip->addr);
        memcpy(rs->ip->plen, ipr->plen, sizeof rs->ip->plen);
        rs->ip->count = count;
    } else {
        rs->mac = static_cast<qk_useg_macrule_cfg *>(block);
        memset(rs->mac, 0, sizeof *rs->mac);
        memcpy(rs->mac->mac, macr->mac, sizeof rs->mac->mac);
        rs->mac->count = count;
    }
    qk_useg_copy_eppdn(rs->eppdn, eppdn);
    // The first rule set for an id brings its table into being, unless a port was bound to that id
    // earlier and created it.
    qk_useg_tbl_entry *t = qk_useg_find_tbl(table_id);
    if (!t)
        t = qk_useg_create_table(table_id);
    // Also reached for table id 0, which qk_useg_create_table refuses. The rule set is not linked
    // yet, so freeing it with its block is enough.
    if (!t) {
        USEG_LOG(QKDEBUG_ERROR, "table entry alloc failed! \n");
        qk_useg_free_ruleset(rs);
        qk_useg_invalidate(table_id);
        return 1;
    }
    uint32_t b = qk_useg_cfg_calculate_hash(table_id);
    qk_write_lock(&qk_qwpa_cfg_tbl_lock);
    // New rule sets go to the front of the list, and the lookups take the first match: where two
    // rule sets cover the same sender, the one added later wins.
    rs->next = t->rulesets;
    if (rs->next)
        rs->next->back = &rs->next;
    rs->back = &t->rulesets;
    t->rulesets = rs;
    // The bucket's count lets the table listing pass over buckets that never held rules; the
    // table's own count decides whether its ports are armed.
    qk_useg_cfg_tbl[b].ruleset_count++;
    t->ruleset_count++;
    qk_useg_ruleset_count++;
    USEG_LOG(QKDEBUG_DEBUG, "[%s]: Global epcp count %d || Table epcp count : %d\n", fn, (int)qk_useg_ruleset_count,
             (int)t->ruleset_count);
    qk_write_unlock(&qk_qwpa_cfg_tbl_lock);
    qk_useg_invalidate(table_id);
    return 0;
}

}  // namespace

// Mixes the two halves of the id with the final rounds of Jenkins' lookup3 hash. Each step uses
// the values the step before has just changed, so the order matters. The mask at the end needs a
// power of two: 128 buckets keep the low 7 bits.
uint32_t qk_useg_cfg_calculate_hash(uint64_t table_id)
{
    const uint32_t K = 0xE7B07FD5u;
    uint32_t a = (uint32_t)table_id + K, b = (uint32_t)(table_id >> 32) + K, c = K;
    c ^= b, c -= rotl(b, 14);
    a ^= c, a -= rotl(c, 11);
    b ^= a, b -= rotl(a, 25);
    c ^= b, c -= rotl(b, 16);
    a ^= c, a -= rotl(c, 4);
    b ^= a, b -= rotl(a, 14);
    c ^= b, c -= rotl(b, 24);
    return c & (QK_USEG_BUCKETS - 1);
}

// A bucket can hold several tables whose ids hash alike, so the full id is compared along the
// chain.
qk_useg_tbl_entry *qk_useg_cfg_search_tbl_bucket(uint64_t table_id, qk_useg_cfg_bucket *bucket)
{
    if (!bucket) {
        USEG_LOG(QKDEBUG_ERROR, "Table entry is NULL");
        return nullptr;
    }
    for (qk_useg_tbl_entry *t = bucket->head; t; t = t->next)
        if (t->table_id == table_id)
            return t;
    return nullptr;
}

// Takes no lock itself. Returns null both for an unknown id and when the bucket array does not
// exist.
qk_useg_tbl_entry *qk_useg_find_tbl(uint64_t table_id)
{
    if (!qk_useg_cfg_tbl)
        return nullptr;
    return qk_useg_cfg_search_tbl_bucket(table_id, &qk_useg_cfg_tbl[qk_useg_cfg_calculate_hash(table_id)]);
}

// Looks for no existing entry, so callers try qk_useg_find_tbl first; a second entry with the same
// id would hide the first. It takes the write lock itself, so it must not be called with the lock
// held. Returns null for id 0, before start, at the table limit and when the pool is exhausted.
qk_useg_tbl_entry *qk_useg_create_table(uint64_t table_id)
{
    USEG_LOG(QKDEBUG_DEBUG, "%s [%lu]\n", __func__, (unsigned long)table_id);
    if (!bucket_ready() || table_id == 0)
        return nullptr;
    if (qk_useg_tbl_count >= QK_USEG_MAX_TABLES) {
        USEG_LOG(QKDEBUG_ERROR, " Max allocated tables reached: %d\n", (int)QK_USEG_MAX_TABLES);
        return nullptr;
    }
    auto *t = static_cast<qk_useg_tbl_entry *>(qk_mempool_alloc(qk_useg_tbl_pool));
    if (!t) {
        USEG_LOG(QKDEBUG_ERROR, "table entry alloc failed \n");
        return nullptr;
    }
    qk_useg_tbl_count++;
    memset(t, 0, sizeof *t);
    t->table_id = table_id;
    // The bitset routines take their length from the set itself, so it has to be given before the
    // first port is bound.
    t->ports.size = QK_USEG_PORT_BYTES;
    qk_useg_cfg_bucket *b = &qk_useg_cfg_tbl[qk_useg_cfg_calculate_hash(table_id)];
    qk_write_lock(&qk_qwpa_cfg_tbl_lock);
    t->next = b->head;
    if (t->next)
        t->next->back = &t->next;
    t->back = &b->head;
    b->head = t;
    qk_write_unlock(&qk_qwpa_cfg_tbl_lock);
    return t;
}

// The compare stops at the field's length. A null name or table gives null, which lets
// qk_useg_lookup_eppdn pass on a failed table lookup untested.
qk_useg_ruleset *qk_useg_search_ruleset(const char *name, qk_useg_tbl_entry *tbl)
{
    if (!name || !tbl)
        return nullptr;
    for (qk_useg_ruleset *rs = tbl->rulesets; rs; rs = rs->next)
        if (strncmp(rs->eppdn, name, QK_USEG_EPPDN_LEN) == 0)
            return rs;
    return nullptr;
}

qk_useg_ruleset *qk_useg_lookup_eppdn(uint64_t table_id, const char *name)
{
    return qk_useg_search_ruleset(name, qk_useg_find_tbl(table_id));
}

// Returns the first rule set that lists the address, scanning every rule of each in turn. The
// caller holds the lock, and keeps it while it uses the result.
qk_useg_ruleset *qk_useg_cfg_search_macruleset(qk_useg_tbl_entry *tbl, const uint8_t *mac)
{
    for (qk_useg_ruleset *rs = tbl->rulesets; rs; rs = rs->next) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:Searching Ruleset :%s\n", __func__, rs->eppdn);
        const qk_useg_macrule_cfg *m = rs->mac;
        if (!m || m->count == 0)
            continue;
        for (uint32_t i = 0; i < m->count; i++)
            if (memcmp(m->mac[i], mac, 6) == 0)
                return rs;
    }
    return nullptr;
}

qk_useg_ruleset *qk_useg_cfg_search_ipruleset(qk_useg_tbl_entry *tbl, uint32_t addr)
{
    for (qk_useg_ruleset *rs = tbl->rulesets; rs; rs = rs->next) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:Searching Ruleset :%s\n", __func__, rs->eppdn);
        const qk_useg_iprule_cfg *r = rs->ip;
        if (!r || r->count == 0)
            continue;
        for (uint32_t i = 0; i < r->count; i++) {
            uint64_t mask = ~(0x00000000FFFFFFFFull >> (r->plen[i] % 64));
            USEG_LOG(QKDEBUG_DEBUG, "IP:%0x,IPset IP:%0x /IPprefix :%d\n", addr, r->addr[i], r->plen[i]);
            if ((((uint64_t)r->addr[i] ^ (uint64_t)addr) & mask) == 0) {
                USEG_LOG(QKDEBUG_DEBUG, "IP:0x%x, matched IPset IP:0x%x/%d\n", addr, r->addr[i], r->plen[i]);
                return rs;
            }
        }
    }
    return nullptr;
}

// Returns 0 when a rule matched, even if its rule set has no group and *epg becomes null; callers
// have to test both. With 5, no match, *epg is not written.
uint32_t qk_useg_maclookup(const uint8_t *mac, qk_useg_tbl_entry *tbl, qk_qwpa_epgnode_t **epg)
{
    qk_read_lock(&qk_qwpa_cfg_tbl_lock);
    qk_useg_ruleset *rs = qk_useg_cfg_search_macruleset(tbl, mac);
    // The group pointer is read while the lock is held; rs must not be followed once it is
    // released, as a delete may free it.
    if (rs)
        *epg = rs->epg;
    qk_read_unlock(&qk_qwpa_cfg_tbl_lock);
    if (!rs) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:Mac not found\n", __func__);
        return 5;
    }
    USEG_LOG(QKDEBUG_DEBUG, "[%s]:Mac lookup successful\n", __func__);
    return 0;
}

// Same results as the MAC lookup, and 4 for a null table.
uint32_t qk_useg_iplookup(uint32_t addr, qk_useg_tbl_entry *tbl, qk_qwpa_epgnode_t **epg)
{
    if (!tbl) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]: Table ptr is NULL ", __func__);
        return 4;
    }
    qk_read_lock(&qk_qwpa_cfg_tbl_lock);
    qk_useg_ruleset *rs = qk_useg_cfg_search_ipruleset(tbl, addr);
    if (rs)
        *epg = rs->epg;
    qk_read_unlock(&qk_qwpa_cfg_tbl_lock);
    if (!rs) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:IP not found\n", __func__);
        return 5;
    }
    USEG_LOG(QKDEBUG_DEBUG, "[%s]:IP lookup successful\n", __func__);
    return 0;
}

uint32_t qk_useg_l4lookup(void)
{
    USEG_LOG(QKDEBUG_DEBUG, "%s: not implemented yet\n", __func__);
    return 0;
}

// Builds a node on the stack and hands it to the port table's epg_node_update; the pointer that
// returns is the one the rule set will hold. Fields the request does not carry go in as 0.
qk_qwpa_epgnode_t *qk_useg_add_epg_data(const qk_useg_epg_req *r)
{
    if (!r) {
        USEG_LOG(QKDEBUG_ERROR, "[%s]EPG is NULL\n", __func__);
        return nullptr;
    }
    qk_qwpa_epgnode_t d;
    memset(&d, 0, sizeof d);
    epg_fill(&d, r);
    d.group_ip = r->segment_group_ip;
    return qk_porttable_ops.epg_node_update(&d);
}

// Returns 4 for a missing argument and 0 otherwise, also when the rule set is not found. As a null
// node is refused, a failed node update leaves the rule set with the group it had.
uint32_t qk_useg_add_epg_to_table(uint64_t table_id, const char *name, qk_qwpa_epgnode_t *node)
{
    if (table_id == 0) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]: Table id  is 0 ", __func__);
        return 4;
    }
    if (!name) {
        USEG_LOG(QKDEBUG_ERROR, "[%s]: EPPDN is NULL ", __func__);
        return 4;
    }
    if (!node) {
        USEG_LOG(QKDEBUG_ERROR, "EPG data is NULL\n");
        return 4;
    }
    USEG_LOG(QKDEBUG_DEBUG, "[%s]: Add EPG data to Table id : %lu, EPPDN entry: %s\n", __func__,
             (unsigned long)table_id, name);
    qk_read_lock(&qk_qwpa_cfg_tbl_lock);
    qk_useg_ruleset *rs = qk_useg_lookup_eppdn(table_id, name);
    qk_read_unlock(&qk_qwpa_cfg_tbl_lock);
    if (!rs) {
        USEG_LOG(QKDEBUG_ERROR, "[%s]:Missing EPPDN %s for epg\n", __func__, name);
        return 0;
    }
    qk_write_lock(&qk_qwpa_cfg_tbl_lock);
    rs->epg = node;
    qk_write_unlock(&qk_qwpa_cfg_tbl_lock);
    return 0;
}

// Frees the rule set and its blocks but not the group node, which came from the port table. The
// rule set must be unlinked already, or never have been linked, as no list is touched here.
uint32_t qk_useg_free_ruleset(qk_useg_ruleset *rs)
{
    if (!rs) {
        USEG_LOG(QKDEBUG_ERROR, "[%s]: Ruleset  NULL \n", __func__);
        return 0xFFFFFFFF;
    }
    USEG_LOG(QKDEBUG_DEBUG, "[%s]: Entering\n", __func__);
    if (rs->ip)
        qk_heap_free(qk_useg_heap, rs->ip);
    if (rs->mac)
        qk_heap_free(qk_useg_heap, rs->mac);
    if (rs->l4)
        qk_heap_free(qk_useg_heap, rs->l4);
    qk_heap_free(qk_useg_heap, rs);
    USEG_LOG(QKDEBUG_DEBUG, "[%s]: Exiting\n", __func__);
    return 0;
}

// Empties the list from the front until the table has none. Both callers hold the write lock and
// free the table straight afterwards, which is why the table's own count is not kept up.
void qk_useg_cleanup_rulesets(qk_useg_tbl_entry *tbl)
{
    while (qk_useg_ruleset *rs = tbl->rulesets) {
        ruleset_unlink(rs);
        qk_useg_free_ruleset(rs);
        if (qk_useg_ruleset_count)
            qk_useg_ruleset_count--;
    }
}

uint32_t qk_useg_program_ruleset(uint32_t, void *, uint32_t *)
{
    return 0;
}

// Sets or changes the group of a rule set. The rules have to be downloaded first: an unknown name
// is refused with 0xFFFFFFFF and not remembered.
uint32_t qk_useg_program_epg(uint32_t, void *buf)
{
    USEG_LOG(QKDEBUG_DEBUG, "[%s]: Entering\n", __func__);
    auto *r = static_cast<qk_useg_epg_req *>(buf);
    if (!r || r->eppdn[0] == 0 || memchr(r->eppdn, 0, QK_USEG_EPPDN_LEN) == nullptr) {
        USEG_LOG(QKDEBUG_ERROR, "[%s]:EPCP name is  NULL \n", __func__);
        return 0xFFFFFFFF;
    }
    if (r->table_id == 0) {
        USEG_LOG(QKDEBUG_ERROR, "[%s]: Table id is 0, config error \n", __func__);
        return 0xFFFFFFFF;
    }
    qk_useg_ruleset *rs = qk_useg_lookup_eppdn(r->table_id, r->eppdn);
    if (!rs) {
        USEG_LOG(QKDEBUG_LOG, "Rule[%s] not present\n", r->eppdn);
        return 0xFFFFFFFF;
    }
    bool had = rs->epg != nullptr;
    if (had) {
        // A repeated download of the same group ends here, so the ports are not sent back to their
        // attach group for nothing.
        if (epg_same(rs->epg, r)) {
            USEG_LOG(QKDEBUG_LOG, "%s %s unchanged\n", __func__, r->eppdn);
            return 0;
        }
        USEG_LOG(QKDEBUG_LOG, "%s update %s\n", __func__, r->eppdn);
    }
    qk_qwpa_epgnode_t *n = qk_useg_add_epg_data(r);
    USEG_LOG(QKDEBUG_DEBUG, "[%s]: Add EPG data to Table id : %lu, EPPDN entry: %s\n", __func__,
             (unsigned long)r->table_id, r->eppdn);
    qk_useg_add_epg_to_table(r->table_id, r->eppdn, n);
    // There was no group before and none was made, so nothing changed for the ports.
    if (!had && !n)
        return 0;
    USEG_LOG(QKDEBUG_LOG, "%s EPG data change %s\n", __func__, r->eppdn);
    qk_useg_invalidate(r->table_id);
    return 0;
}

uint32_t qk_useg_iprule_oper(uint32_t key, void *req)
{
    return rule_oper(key, req, kind::ip);
}

uint32_t qk_useg_macrule_oper(uint32_t key, void *req)
{
    return rule_oper(key, req, kind::mac);
}

// Stores L4 rules with a rule set that exists already; it creates neither a rule set nor a table.
// The ports are not re-armed, as the ingress stage looks only at MAC and IP rules.
uint32_t qk_useg_l4rule_oper(uint32_t key, void *buf)
{
    auto *r = static_cast<qk_useg_l4rule_set *>(buf);
    if (!r) {
        USEG_LOG(QKDEBUG_ERROR, "%s null check failed\n", __func__);
        return 1;
    }
    USEG_LOG(QKDEBUG_DEBUG, "%s entered op: %d\n", __func__, (int)key);
    if (key != 0) {
        USEG_LOG(QKDEBUG_WARNING, "%s only add implemented op: %d\n", __func__, (int)key);
        return 1;
    }
    if (r->num_entries > QK_USEG_MAX_L4 || memchr(r->eppdn, 0, QK_USEG_EPPDN_LEN) == nullptr) {
        USEG_LOG(QKDEBUG_ERROR, "%s bad request: %u entries\n", __func__, r->num_entries);
        return 1;
    }
    // Port numbers are turned to host order in place before they are logged or stored: bytes 00 50
    // become 80. The entry count was checked above, so the loop stays inside the array.
    for (uint32_t i = 0; i < r->num_entries; i++)
        r->port[i] = qk_get_be16(reinterpret_cast<const uint8_t *>(&r->port[i]));
    qk_useg_ruleset *rs = qk_useg_lookup_eppdn(r->table_id, r->eppdn);
    if (!rs) {
        USEG_LOG(QKDEBUG_DEBUG, "%s: received L4 ruleset:\n", __func__);
        USEG_LOG(QKDEBUG_DEBUG, "\teppdn: %s\n", r->eppdn);
        USEG_LOG(QKDEBUG_DEBUG, "\ttableId: %lu\n", (unsigned long)r->table_id);
        USEG_LOG(QKDEBUG_DEBUG, "\tnum_entries: %d\n", (int)r->num_entries);
        USEG_LOG(QKDEBUG_DEBUG, "\tprotocol[0]: %d\n", r->protocol[0]);
        USEG_LOG(QKDEBUG_DEBUG, "\tport[0]: %d\n", r->port[0]);
        USEG_LOG(QKDEBUG_DEBUG, "%s: not implemented yet\n", __func__);
        return 0;
    }
    USEG_LOG(QKDEBUG_DEBUG, "Updating eppdn entry %s\n", r->eppdn);
    void *block = nullptr;
    if (!rs->l4) {
        block = qk_heap_alloc(qk_useg_heap, sizeof(qk_useg_l4rule_cfg));
        if (!block) {
            USEG_LOG(QKDEBUG_ERROR, "%s malloc failed\n", __func__);
            return 1;
        }
    }
    qk_write_lock(&qk_qwpa_cfg_tbl_lock);
    if (!rs->l4)
        rs->l4 = static_cast<qk_useg_l4rule_cfg *>(block);
    else if (block)
        qk_heap_free(qk_useg_heap, block);
    // The block keeps the request as a whole, so a new download replaces the earlier one
    // completely.
    memcpy(rs->l4->req, r, sizeof rs->l4->req);
    qk_write_unlock(&qk_qwpa_cfg_tbl_lock);
    return 0;
}

// Deletes one rule block or the whole rule set, as the mask says. A table or rule set that is not
// there counts as done and returns 0, so a delete can be repeated; a malformed request returns 4.
uint32_t qk_useg_del_ruleset(uint32_t, void *buf)
{
    auto *r = static_cast<qk_useg_del_ruleset_t *>(buf);
    if (!r) {
        USEG_LOG(QKDEBUG_ERROR, "%s: qk_useg_del_ruleset_t is NULL\n", __func__);
        return 4;
    }
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    if (r->table_id == 0) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]: Table id  is 0 ", __func__);
        return 4;
    }
    // Neither block named: nothing to delete.
    if (r->mask != QK_USEG_DEL_ALL && (r->mask & (QK_USEG_DEL_IP | QK_USEG_DEL_MAC)) == 0)
        return 4;
    if (!bucket_ready() || memchr(r->eppdn, 0, QK_USEG_EPPDN_LEN) == nullptr)
        return 4;
    qk_read_lock(&qk_qwpa_cfg_tbl_lock);
    qk_useg_tbl_entry *t = qk_useg_find_tbl(r->table_id);
    qk_useg_ruleset *rs = t ? qk_useg_search_ruleset(r->eppdn, t) : nullptr;
    qk_read_unlock(&qk_qwpa_cfg_tbl_lock);
    if (!t) {
        USEG_LOG(QKDEBUG_ERROR, "[%s]: Table id [%lu] not found; exiting\n", __func__, (unsigned long)r->table_id);
        return 0;
    }
    if (!rs) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]: Ruleset [%s] not found; exiting\n", __func__, r->eppdn);
        return 0;
    }
    // The rule blocks the request takes away; the rule set goes when none
    // would remain.
    bool drop_ip = r->mask == QK_USEG_DEL_ALL || (r->mask & QK_USEG_DEL_IP);
    bool drop_mac = r->mask == QK_USEG_DEL_ALL || (r->mask & QK_USEG_DEL_MAC);
    bool has_ip = rs->ip != nullptr, has_mac = rs->mac != nullptr;
    // Example: with only an IP block, a mask of QK_USEG_DEL_IP removes the whole rule set, group
    // and L4 rules included. With an IP and a MAC block, the same mask removes just the IP block.
    bool whole = r->mask == QK_USEG_DEL_ALL || ((drop_ip || !has_ip) && (drop_mac || !has_mac));
    // The mask names only a block this rule set does not have, such as MAC on a set with IP rules
    // alone; the ports are left undisturbed.
    if (!whole && !(drop_ip && has_ip) && !(drop_mac && has_mac))
        return 0;
    qk_write_lock(&qk_qwpa_cfg_tbl_lock);
    if (whole) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:Removing ruleset %s \n", __func__, r->eppdn);
        ruleset_unlink(rs);
        if (t->ruleset_count) {
            t->ruleset_count--;
            if (qk_useg_ruleset_count)
                qk_useg_ruleset_count--;
            USEG_LOG(QKDEBUG_DEBUG, "[%s]: Global epcp count %d || Table epcp count : %d\n", __func__,
                     (int)qk_useg_ruleset_count, (int)t->ruleset_count);
        } else {
            USEG_LOG(QKDEBUG_ERROR, "epcp count error: %d\n", (int)t->ruleset_count);
        }
        rs->eppdn[0] = 0;
        qk_useg_free_ruleset(rs);
    } else if (drop_ip && has_ip) {
        // At this point exactly one block goes and the other stays; if both were present and
        // named, whole would be set. The pointer is cleared under the lock because the lookups
        // take null as no rules of that kind.
        qk_heap_free(qk_useg_heap, rs->ip);
        rs->ip = nullptr;
    } else {
        qk_heap_free(qk_useg_heap, rs->mac);
        rs->mac = nullptr;
    }
    qk_write_unlock(&qk_qwpa_cfg_tbl_lock);
    // The table stays with its ports bound. If this was its last rule set, they fall back to their
    // attach group and the off state.
    qk_useg_invalidate(r->table_id);
    USEG_LOG(QKDEBUG_DEBUG, "Exiting [%s]\n", __func__);
    return 0;
}

// Gets the bucket array from the heap and creates the pool for table entries. The array's contents
// are not set here; qk_useg_cfg_tbl_hashtable_init clears it before use.
uint32_t qk_useg_cfg_tbl_alloc_hashtable(void)
{
    uint32_t bytes = QK_USEG_BUCKETS * sizeof(qk_useg_cfg_bucket);
    USEG_LOG(QKDEBUG_DEBUG, "Allocating a total of %d bytes [%s]\n", (int)bytes, __func__);
    qk_useg_cfg_tbl = static_cast<qk_useg_cfg_bucket *>(qk_heap_alloc(qk_useg_heap, bytes));
    if (!qk_useg_cfg_tbl) {
        USEG_LOG(QKDEBUG_ERROR, "USEG heap allocation failed!\n");
        return 2;
    }
    qk_useg_tbl_pool = qk_mempool_create("qkusegruleset", sizeof(qk_useg_tbl_entry));
    if (!qk_useg_tbl_pool) {
        USEG_LOG(QKDEBUG_ERROR, "USEG mempool allocation failed!\n");
        // The array is given back and the pointer cleared, since a non-null pointer would tell the
        // lookups that the tables exist.
        qk_heap_free(qk_useg_heap, qk_useg_cfg_tbl);
        qk_useg_cfg_tbl = nullptr;
        return 2;
    }
    qk_mempool_set_max(qk_useg_tbl_pool, QK_USEG_POOL_MAX);
    qk_mempool_prealloc(qk_useg_tbl_pool, QK_USEG_POOL_PREALLOC);
    return 0;
}

// Needs the bucket array in place. Without a lock it returns before clearing it, and the caller
// then frees the array.
uint32_t qk_useg_cfg_tbl_hashtable_init(void)
{
    if (qk_rwlock_init(&qk_qwpa_cfg_tbl_lock, QK_USEG_LOCK_RANK) != 0) {
        USEG_LOG(QKDEBUG_ERROR, "[%s]: lock not made\n", __func__);
        return 2;
    }
    memset(qk_useg_cfg_tbl, 0, QK_USEG_BUCKETS * sizeof(qk_useg_cfg_bucket));
    qk_useg_tbl_count = 0;
    qk_useg_ruleset_count = 0;
    return 0;
}

// The order is fixed: the bucket array comes from the heap, and the lock step clears that array.
// After a later step fails, the heap, and the pool if it was made, stay until
// qk_useg_hashtables_exit, which checks each one separately.
uint32_t qk_useg_hashtables_init(void)
{
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    qk_useg_heap = qk_heap_create("useg", QK_USEG_HEAP_INITIAL, QK_USEG_HEAP_MAX);
    if (!qk_useg_heap) {
        USEG_LOG(QKDEBUG_ERROR, "USEG heap allocation failed!\n");
        return 2;
    }
    if (uint32_t rc = qk_useg_cfg_tbl_alloc_hashtable(); rc != 0) {
        USEG_LOG(QKDEBUG_ERROR, "USEG macrule table  allocation failed!\n");
        return rc;
    }
    // Without its lock the table is not used: the buckets go again.
    if (uint32_t rc = qk_useg_cfg_tbl_hashtable_init(); rc != 0) {
        qk_heap_free(qk_useg_heap, qk_useg_cfg_tbl);
        qk_useg_cfg_tbl = nullptr;
        return rc;
    }
    USEG_LOG(QKDEBUG_DEBUG, "Exiting [%s]\n", __func__);
    return 0;
}

// Frees all rule sets and tables, then the buckets, the lock and the pool. Ports are not detached
// here; qk_cleanup_useg_table is the routine that does that.
void qk_useg_cfg_tbl_hashtable_exit(void)
{
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    if (qk_useg_cfg_tbl && qk_qwpa_cfg_tbl_lock.created) {
        qk_write_lock(&qk_qwpa_cfg_tbl_lock);
        for (uint32_t b = 0; b < QK_USEG_BUCKETS; b++)
            while (qk_useg_tbl_entry *t = qk_useg_cfg_tbl[b].head) {
                // The rule sets go first, as their list hangs off the table entry that is returned
                // to the pool next.
                qk_useg_cleanup_rulesets(t);
                table_free(t);
            }
        qk_heap_free(qk_useg_heap, qk_useg_cfg_tbl);
        // Cleared while the write lock is still held, so code that tests the pointer under the
        // lock finds no tables.
        qk_useg_cfg_tbl = nullptr;
        qk_write_unlock(&qk_qwpa_cfg_tbl_lock);
        qk_rwlock_destroy(&qk_qwpa_cfg_tbl_lock);
    }
    // Outside the test above, because the pool can exist without a lock after a start that failed
    // half-way.
    if (qk_useg_tbl_pool) {
        qk_mempool_destroy(qk_useg_tbl_pool);
        qk_useg_tbl_pool = nullptr;
    }
    qk_useg_tbl_count = 0;
    qk_useg_ruleset_count = 0;
    USEG_LOG(QKDEBUG_DEBUG, "Exiting [%s]\n", __func__);
}

void qk_useg_hashtables_exit(void)
{
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    qk_useg_cfg_tbl_hashtable_exit();
    if (qk_useg_heap) {
        // Comes last: rule sets, their blocks and the bucket array all belong to this heap and are
        // freed into it by the call above.
        qk_heap_destroy(qk_useg_heap, 1);
        qk_useg_heap = nullptr;
    }
    USEG_LOG(QKDEBUG_DEBUG, "Exiting [%s]\n", __func__);
}

// ---- debug printing of a rule-set download (log only) ----

void qk_useg_print_ip_ruleset(const qk_useg_iprule_set *r)
{
    if (!r || r->count == 0)
        return;
    USEG_LOG(QKDEBUG_DEBUG, "Number of entries in iprule_cfg is %d\n", (int)r->count);
    // Capped at the block size, so a count larger than the arrays does not read past them.
    const uint32_t n = r->count < QK_USEG_MAX_RULES ? r->count : QK_USEG_MAX_RULES;
    for (uint32_t i = 0; i < n; i++) {
        char text[16];
        snprintf_ip_address(text, sizeof text, r->addr[i]);   // network order, as downloaded
        USEG_LOG(QKDEBUG_DEBUG, "IP rule %s /%u \n", text, (unsigned)r->plen[i]);
    }
}

void qk_useg_print_mac_ruleset(const qk_useg_macrule_set *r)
{
    if (!r || r->count == 0)
        return;
    const uint32_t n = r->count < QK_USEG_MAX_RULES ? r->count : QK_USEG_MAX_RULES;
    for (uint32_t i = 0; i < n; i++) {
        // Six pairs of hex digits with five separators make 17 characters, plus the terminator.
        char text[18];
        snprintf_mac_address(text, sizeof text, r->mac[i]);
        USEG_LOG(QKDEBUG_DEBUG, "MAC rule %s \n", text);
    }
}

// Either rule block may be absent: the two print routines accept null and then log nothing.
void qk_useg_print_ruleset(const qk_useg_ruleset_dl *d)
{
    if (!d) {
        USEG_LOG(QKDEBUG_ERROR, "Ruleset is NULL !\n");
        return;
    }
    USEG_LOG(QKDEBUG_DEBUG, "[%s]:Table id is %lu\n", __func__, (unsigned long)d->table_id);
    if (d->eppdn[0] == 0)
        USEG_LOG(QKDEBUG_ERROR, "EPPDN string is NULL \n");
    else
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:EPPDN is %.*s\n", __func__, (int)QK_USEG_EPPDN_LEN - 1, d->eppdn);
    qk_useg_print_ip_ruleset(d->ip);
    qk_useg_print_mac_ruleset(d->mac);
}

// Empties the configuration but keeps the bucket array, pool and lock, so new downloads can follow
// at once. Unlike the stop, it also takes the ports out of their tables. Without tables it does
// nothing and returns 0.
uint32_t qk_cleanup_useg_table(void)
{
    if (!bucket_ready())
        return 0;
    qk_write_lock(&qk_qwpa_cfg_tbl_lock);
    for (uint32_t b = 0; b < QK_USEG_BUCKETS; b++)
        while (qk_useg_tbl_entry *t = qk_useg_cfg_tbl[b].head) {
            USEG_LOG(QKDEBUG_WARNING, "[%s]: Cleanup Table:%lu ", __func__, (unsigned long)t->table_id);
            // Has to come before the table is freed: it walks the table's port bitmap and clears
            // the ports' pointers to the table and to the group.
            qk_useg_port_cleanup(t);
            qk_useg_cleanup_rulesets(t);
            table_free(t);
        }
    qk_write_unlock(&qk_qwpa_cfg_tbl_lock);
    return 0;
}
