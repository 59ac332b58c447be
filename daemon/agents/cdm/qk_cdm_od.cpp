// Object descriptors: the 2048-chain table of the objects held with their
// digests, CDM_SYNC paging over it, and the saved interface objects.
#include "qk_cdm_od.h"

#include <cstring>

#include "qk_cdm_log.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "agents/port/portagent_cfg.h"

// Keeps one entry per object, with its digest, in hash chains, and reports them page by page to a
// peer that sends CDM_SYNC. Entries are found by type, user type, sap and id bytes; updates
// refresh the digest in place or insert at the head of a chain. The table has to be set up before
// updates are accepted, and tearing it down frees the entries along with it. The sync handler
// walks the same chains and remembers between requests which bucket it stopped in. Saved interface
// objects live in a separate table keyed by if_index, which owns the heap blocks its pointers
// refer to.
qk_od_entry **qk_od_table;
// Counts the entries in the chains, interface entries included. The sync handler sizes its
// response from it, so each insert and free has to keep it in step.
uint32_t qk_od_cnt;
// The bucket of the last descriptor sent when a response was cut short. There is one such value
// for the whole process, so two interleaved walks would overwrite each other's position.
uint32_t qk_last_sync_hash;

namespace {

constexpr uint32_t SAP_PORT_CFG = 423;

// The id bytes of an object id: the string, or the number in memory order.
const uint8_t *oid_id_bytes(const cdm_oid_t *oid)
{
    // The pointer returned for a number points into the oid itself, so it is good only as long as
    // the oid is.
    if (oid->flags & CDM_OID_FLAG_STR)
        return oid->id.str;
    return reinterpret_cast<const uint8_t *>(&oid->id.num);
}

uint8_t oid_id_len(const cdm_oid_t *oid) { return (oid->flags & CDM_OID_FLAG_STR) ? oid->id_len : 4; }

// Since back holds the address of whichever pointer leads to this entry, a chain head and a middle
// entry are removed the same way, without hashing again.
void od_unlink(qk_od_entry *e)
{
    if (e->next)
        e->next->back = e->back;
    *e->back = e->next;
}

// Takes the entry out of its chain before freeing it, so callers must not touch the entry
// afterwards. The count is checked first because decrementing an unsigned 0 would wrap.
void od_free(qk_od_entry *e)
{
    od_unlink(e);
    if (qk_od_cnt == 0)
        CDM_LOG(QKDEBUG_ERROR, "%s: Incorrect od_cnt %d\n", "qk_od_remove", (int)qk_od_cnt);
    else
        qk_od_cnt--;
    qk_heap_free(qk_agent_heap, e);
}

}  // namespace

int qk_od_table_init(void)
{
    size_t bytes = sizeof(qk_od_entry *) * QK_OD_TBL_BUCKETS;
    qk_od_table = static_cast<qk_od_entry **>(qk_heap_alloc(qk_agent_heap, (uint32_t)bytes));
    if (!qk_od_table)
        return -1;
    // Chain walks end at a null pointer, so the heads must be cleared before any lookup or insert.
    memset(qk_od_table, 0, bytes);
    qk_od_cnt = 0;
    qk_last_sync_hash = 0;
    return 0;
}

void qk_remove_od_entries(void)
{
    if (!qk_od_table)
        return;
    for (uint32_t b = 0; b < QK_OD_TBL_BUCKETS; b++)
        while (qk_od_table[b]) {
            // Freeing the head moves the next entry into the bucket slot, which is why the loop
            // rereads the slot rather than following next from a freed entry.
            qk_od_entry *e = qk_od_table[b];
            CDM_LOG(QKDEBUG_DEBUG, "%s: type %d sap %d id_len %d\n", __func__, e->type, (int)e->sap, e->id_len);
            od_free(e);
        }
    qk_heap_free(qk_agent_heap, qk_od_table);
    qk_od_table = nullptr;
    qk_od_cnt = 0;
}

// XORs type and id bytes into the sap and keeps the low 11 bits. With sap 423 (0x1A7), type 2 and
// id bytes 5, 0, 0, 0 the result is 0x1A7 ^ 2 ^ 5 = 0x1A0, bucket 416. Type and id bytes change
// only the low 8 bits, so objects sharing a sap spread over at most 256 buckets. The mask keeps
// the result non-negative, leaving -1 free to mean a null id.
int32_t qk_od_entry_hash(uint8_t type, uint32_t sap, uint8_t id_len, const uint8_t *id)
{
    if (!id) {
        CDM_LOG(QKDEBUG_ERROR, "%s: Invalid args. \n", __func__);
        return -1;
    }
    uint32_t h = sap ^ type;
    for (uint8_t i = 0; i < id_len; i++)
        h ^= id[i];
    return (int32_t)(h & (QK_OD_TBL_BUCKETS - 1));
}

// The user type is not part of the hash, so objects that differ only in it share a bucket and are
// told apart by the comparison here. The lengths are compared before the bytes, which keeps memcmp
// within the stored id.
qk_od_entry *qk_od_lookup(uint8_t type, uint8_t user_type, uint32_t sap, uint8_t id_len, const uint8_t *id)
{
    int32_t b = qk_od_entry_hash(type, sap, id_len, id);
    if (b < 0 || !qk_od_table)
        return nullptr;
    for (qk_od_entry *e = qk_od_table[b]; e; e = e->next)
        if (e->sap == sap && e->type == type && e->user_type == user_type && e->id_len == id_len &&
            memcmp(e->id, id, id_len) == 0) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: entry found \n", __func__);
            return e;
        }
    return nullptr;
}

int qk_od_update(const cdm_od_op_t *op)
{
    if (!op) {
        CDM_LOG(QKDEBUG_ERROR, "%s: NULL arg.\n", __func__);
        return -1;
    }
    const cdm_oid_t *oid = &op->oid;
    const uint8_t *id = oid_id_bytes(oid);
    uint8_t len = oid_id_len(oid);
    if (!id || !qk_od_table) {
        CDM_LOG(QKDEBUG_ERROR, "%s: id is NULL\n", __func__);
        return -1;
    }
    qk_od_entry *e = qk_od_lookup(oid->type, oid->user_type, oid->sap, len, id);
    if (e) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: OD exists, updating sign\n", __func__);
        // For a known object only the digest changes; the flags stored when it was first inserted
        // stay.
        memcpy(e->md5, op->md5, 16);
        return 0;
    }
    // The id is stored in the same block, directly behind the fixed part, so a single free
    // releases both.
    e = static_cast<qk_od_entry *>(qk_heap_alloc(qk_agent_heap, (uint32_t)sizeof(qk_od_entry) + len));
    if (!e) {
        CDM_LOG(QKDEBUG_ERROR, "%s: entry alloc failed \n", __func__);
        return -1;
    }
    memset(e, 0, sizeof *e);
    memcpy(e->md5, op->md5, 16);
    e->type = oid->type;
    e->user_type = oid->user_type;
    e->flags = oid->flags;
    e->id_len = len;
    e->sap = oid->sap;
    memcpy(e->id, id, len);
    int32_t b = qk_od_entry_hash(e->type, e->sap, len, e->id);
    e->next = qk_od_table[b];
    // The old head must now be reached through the new entry's next, so its back pointer is moved
    // there before the bucket slot is overwritten. Skipping this would make a later unlink of the
    // old head write to the bucket instead.
    if (e->next)
        e->next->back = &e->next;
    e->back = &qk_od_table[b];
    qk_od_table[b] = e;
    qk_od_cnt++;
    CDM_LOG(QKDEBUG_DEBUG, "%s: qk_od_cnt %d \n", __func__, (int)qk_od_cnt);
    CDM_LOG(QKDEBUG_DEBUG, "%s: qk_od_insert success \n", __func__);
    return 0;
}

int qk_od_remove(const cdm_od_op_t *op)
{
    if (!op) {
        CDM_LOG(QKDEBUG_ERROR, "%s: NULL arg.\n", __func__);
        return -1;
    }
    const uint8_t *id = oid_id_bytes(&op->oid);
    if (!id) {
        CDM_LOG(QKDEBUG_ERROR, "%s: id is NULL\n", __func__);
        return -1;
    }
    qk_od_entry *e = qk_od_lookup(op->oid.type, op->oid.user_type, op->oid.sap, oid_id_len(&op->oid), id);
    if (!e) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: entry doesn't exist\n", __func__);
        // Removing an object that is not held counts as success, so repeating a removal does no
        // harm.
        return 0;
    }
    od_free(e);
    return 0;
}

// Looks up the digest under the key an update would have used: the if_index as a 4-byte numeric
// id, user type 0 and sap 423. When there is no entry md5 is left untouched, so a caller that must
// notice a miss has to fill it beforehand.
void qk_get_sign_from_if_index(uint32_t kind, uint32_t if_index, uint8_t *md5)
{
    if (kind == 4 && !is_auto_config_purge_enabled())
        CDM_LOG(QKDEBUG_DEBUG, "%s Auto config Purge Disabled \n", __func__);
    if (!if_index || !md5)
        return;
    qk_od_entry *e = qk_od_lookup(CDM_OID_TYPE_INTF, 0, SAP_PORT_CFG, 4, reinterpret_cast<const uint8_t *>(&if_index));
    if (e)
        memcpy(md5, e->md5, 16);
}

void qk_get_sign_from_pp_id(uint32_t pp_id, uint8_t *md5)
{
    if (!pp_id || !md5)
        return;
    qk_od_entry *e = qk_od_lookup(CDM_OID_TYPE_PROFILE, 0, SAP_PORT_CFG, 4, reinterpret_cast<const uint8_t *>(&pp_id));
    if (e)
        memcpy(md5, e->md5, 16);
}

void qk_delete_sign_from_if_index(uint32_t if_index)
{
    if (!if_index)
        return;
    qk_od_entry *e = qk_od_lookup(CDM_OID_TYPE_INTF, 0, SAP_PORT_CFG, 4, reinterpret_cast<const uint8_t *>(&if_index));
    if (!e) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: entry doesn't exist \n", __func__);
        return;
    }
    od_free(e);
}

// ---- saved interface objects

qk_intf_od *qk_find_interface_od(uint32_t if_index)
{
    qk_intf_od *od = nullptr;
    if (!qk_intf_od_table || qk_int32hash_tbl_read(qk_intf_od_table, if_index, &od) != 0)
        return nullptr;
    return od;
}

// Saves a copy of the object's data and digest under if_index, replacing any earlier one. The old
// copy goes first, so if the allocation or the add then fails, nothing is saved for the interface.
void qk_alloc_save_interface_od(uint32_t if_index, const cdm_od_op_t *op, uint32_t len)
{
    if (!op || !qk_intf_od_table || (len && !op->data))
        return;
    if (qk_intf_od *old = qk_find_interface_od(if_index)) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: found existing OD, overwrite \n", __func__);
        if (qk_int32hash_tbl_remove(qk_intf_od_table, if_index) != 0) {
            CDM_LOG(QKDEBUG_ERROR, "%s: Error removing if_index 0x%x from OD table.\n", __func__, if_index);
            return;
        }
        // Freed only after the table has let go of it; the failure path above keeps the block
        // because the table may still point to it.
        qk_heap_free(qk_agent_heap, old);
    }
    qk_intf_od *od = static_cast<qk_intf_od *>(qk_heap_alloc(qk_agent_heap, (uint32_t)sizeof(qk_intf_od) + len));
    if (!od) {
        CDM_LOG(QKDEBUG_ERROR, "%s: alloc failed for intf OD\n", __func__);
        return;
    }
    memcpy(od->md5, op->md5, 16);
    od->len = len;
    if (len)
        memcpy(od->data, op->data, len);
    // The table stores the pointer, not the block, so a failed add leaves the block with this
    // function to free.
    if (qk_int32hash_tbl_add(qk_intf_od_table, if_index, &od) != 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s: can't add OD for intf 0x%x.\n", __func__, if_index);
        qk_heap_free(qk_agent_heap, od);
        return;
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: Successfully saved OD of size %d for if_index 0x%x\n", __func__, (int)len, if_index);
}

void qk_remove_interface_od(uint32_t if_index)
{
    qk_intf_od *od = qk_find_interface_od(if_index);
    if (!od)
        return;
    CDM_LOG(QKDEBUG_DEBUG, "%s: found OD, remove \n", __func__);
    // If the table keeps its entry the object is not freed, since a later lookup would otherwise
    // return freed memory.
    if (qk_int32hash_tbl_remove(qk_intf_od_table, if_index) != 0) {
        CDM_LOG(QKDEBUG_ERROR, "%s: Error removing if_index 0x%x from OD table.\n", __func__, if_index);
        return;
    }
    qk_heap_free(qk_agent_heap, od);
}

// Frees the objects first, while the table can still be walked, then destroys the table and after
// it the pool. The global pointer has to stay set until the loop is done, because the lookup
// inside reads the table through it.
void qk_free_all_interface_ods(void)
{
    qk_int32hash_tbl_t *t = qk_intf_od_table;
    if (t) {
        for (uint32_t b = 0; b < t->count; b++)
            for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k;
                 k = qk_int32_list_find_next(&t->buckets[b], k))
                if (qk_intf_od *od = qk_find_interface_od(k))
                    qk_heap_free(qk_agent_heap, od);
        qk_int32hash_tbl_destroy(t);
    }
    qk_intf_od_table = nullptr;
    if (qk_intf_od_mem_pool)
        qk_mempool_destroy(qk_intf_od_mem_pool);
    qk_intf_od_mem_pool = nullptr;
}

// ---- CDM_SYNC

int qk_cdm_sync_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    // Returns -1 only for a missing payload or a wrong opcode. Later failures are logged and
    // return 0, and when decoding or the response allocation fails no response is sent.
    const char *fn = __func__;
    if (!payload || opcode != HZQ_OPC_CDM_SYNC) {
        CDM_LOG(QKDEBUG_ERROR, "%s: opc %d reqdata %p\n", fn, (int)opcode, payload);
        return -1;
    }
    cdm_sync_req_payload_t *rq = nullptr;
    // A length of 0 would read without a bound: shorter than a count is no array.
    int rc = length < 4 ? TLVU_ERR_TRUNCATED : cdm_sync_req_payload_to_struct(&rq, payload, (int)length, 0);
    if (rc != 0 || !rq) {
        CDM_LOG(QKDEBUG_ERROR, "%s: payload to struct failed\n", fn);
        if (rq)
            tlvu_free(rq);
        return 0;
    }
    // Room for what the table can give, not for what was asked.
    uint32_t room = rq->max_od_cnt < qk_od_cnt ? rq->max_od_cnt : qk_od_cnt;
    uint32_t size = (uint32_t)sizeof(cdm_sync_rsp_payload_t) + room * (uint32_t)sizeof(cdm_od_desc_t);
    cdm_sync_rsp_payload_t *rsp = static_cast<cdm_sync_rsp_payload_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (!rsp) {
        CDM_LOG(QKDEBUG_ERROR, "%s: Alloc failed for resp size %d\n", fn, (int)size);
        tlvu_free(rq);
        return 0;
    }
    // Starts count and more at 0 and makes unfilled descriptors all zero, which the release loop
    // at the end depends on.
    memset(rsp, 0, size);

    // An oid of type 0 begins a new walk at the first bucket. Any other oid names the last
    // descriptor the peer received, and if it is no longer held the walk also starts from the
    // beginning.
    uint32_t start_bucket = 0;
    qk_od_entry *start = qk_od_table ? qk_od_table[0] : nullptr;
    bool walk = qk_od_table != nullptr;
    if (rq->oid.type != 0 && walk) {
        const uint8_t *id = oid_id_bytes(&rq->oid);
        qk_od_entry *found = id ? qk_od_lookup(rq->oid.type, rq->oid.user_type, rq->oid.sap, oid_id_len(&rq->oid), id)
                                : nullptr;
        if (found) {
            CDM_LOG(QKDEBUG_DEBUG, "%s: OD lookup successful\n", fn);
            start_bucket = qk_last_sync_hash;
            qk_last_sync_hash = 0;
            if (start_bucket >= QK_OD_TBL_BUCKETS)
                walk = false;
            else {
                // Resume after the named descriptor when it is still in the saved
                // bucket, else from that bucket's head.
                start = qk_od_table[start_bucket];
                for (qk_od_entry *e = start; e; e = e->next)
                    if (e == found) {
                        start = found->next;
                        break;
                    }
            }
        } else {
            CDM_LOG(QKDEBUG_DEBUG, "%s: OD lookup failed\n", fn);
        }
    }
    uint32_t last_bucket = 0;
    for (uint32_t b = start_bucket; walk && b < QK_OD_TBL_BUCKETS; b++) {
        for (qk_od_entry *e = b == start_bucket ? start : qk_od_table[b]; e; e = e->next) {
            // Interface objects are left out of the response, though the entry count includes
            // them. The room taken from that count is therefore an upper limit.
            if (e->type == CDM_OID_TYPE_INTF) {
                uint32_t ifi = 0;
                memcpy(&ifi, e->id, e->id_len < 4 ? e->id_len : 4);
                CDM_LOG(QKDEBUG_DEBUG, "%s: skipping if_ind %x\n", fn, ifi);
                continue;
            }
            // Checked only once another entry is ready to go out, so more is set just when
            // something is left. With A, B and C chained in bucket 5 and room for 2, A and B are
            // sent, C sets more and 5 is saved; a request naming B then resumes at C.
            if (rsp->count >= room) {
                rsp->more = 1;
                qk_last_sync_hash = last_bucket;
                walk = false;
                break;
            }
            cdm_od_desc_t *d = &rsp->od[rsp->count++];
            last_bucket = b;
            if (e->flags & CDM_OID_FLAG_STR) {
                uint8_t *copy = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, e->id_len ? e->id_len : 1));
                if (!copy) {
                    CDM_LOG(QKDEBUG_ERROR, "%s: id alloc failed %d\n", fn, e->id_len);
                    // The slot is already counted but keeps flags of 0, so the release loop does
                    // not take it for one with a string to free.
                    continue;
                }
                memcpy(copy, e->id, e->id_len);
                d->oid.id.str = copy;
            } else {
                memcpy(&d->oid.id.num, e->id, 4);
            }
            d->oid.type = e->type;
            d->oid.flags = e->flags;
            d->oid.id_len = e->id_len;
            d->oid.user_type = e->user_type;
            d->oid.sap = e->sap;
            memcpy(d->md5, e->md5, 16);
        }
    }
    // Must come after the lookup above, which reads the id from the decoded request.
    tlvu_free(rq);
    CDM_LOG(QKDEBUG_DEBUG, "%s: number of ODs filled %d\n", fn, (int)rsp->count);

    void *buf = nullptr;
    uint32_t buf_len = 0, enc = 0;
    if (cdm_sync_rsp_payload_to_tlv(rsp, &buf, &buf_len, 0, &enc, 0) != 0 || !buf) {
        CDM_LOG(QKDEBUG_ERROR, "cdm_sync_rsp_payload_to_tlv failed \n");
    } else if (qk_agent_send_response(req, buf, enc) < 0) {
        CDM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed\n", fn);
    }
    if (buf)
        tlvu_free(buf);
    CDM_LOG(QKDEBUG_DEBUG, "%s:resp od_cnt %d\n", fn, (int)rsp->count);
    // The string ids are separate heap copies and are needed until the response is encoded, so
    // they are released here, before the structure that points to them.
    for (uint32_t i = 0; i < rsp->count; i++)
        if ((rsp->od[i].oid.flags & CDM_OID_FLAG_STR) && rsp->od[i].oid.id.str)
            qk_heap_free(qk_agent_heap, const_cast<uint8_t *>(rsp->od[i].oid.id.str));
    qk_heap_free(qk_agent_heap, rsp);
    return 0;
}
