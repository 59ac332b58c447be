// The command API's VLAN queries and the VLAN table's dump. The queries run
// on the command-API thread while the main loop is held (the server takes
// its lock), so the table does not change under them.
#include <cstring>

#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "qk_vlan_query.h"
#include "core/dpa_cmd_handlers.h"
#include "core/dpa_hswcmd_ops.h"
#include "hsw_rcli.h"
#include "if_name.h"

namespace {

// Serves the profile and the interface query with one body; the member pointer says which of the
// VLAN's lists to page through. Request and answer share the buffer: the caller fills vlan_id and
// offset, and the ids are written back beside them.
int32_t member_page(qk_int32_list_t qk_vlan_cfg::*list, void *buf1)
{
    if (!buf1)
        return QK_HSWCMD_NO_ITEM;
    auto *pg = static_cast<qk_vlan_member_page *>(buf1);
    qk_vlan_cfg *v = qk_find_vlan_cfg(pg->vlan_id);
    if (!v) {
        BD_LOG(QKDEBUG_DEBUG, "No information for vlan id %d\n", (int)pg->vlan_id);
        return QK_HSWCMD_NO_ITEM;
    }
    qk_int32_list_t *l = &(v->*list);
    uint32_t i = 0;
    // The offset is the last id already delivered, not a position, and 0 starts at the first id.
    for (uint32_t id = qk_int32_list_find_next(l, pg->offset); id && i < QK_VLAN_MEMBER_PAGE_IDS;
         id = qk_int32_list_find_next(l, id))
        pg->ids[i++] = id;
    // Only a full page moves the offset. If a page held 4 ids and the list were 3, 5, 8, 9, 12,
    // 14, the first call would return 3 to 9 and set the offset to 9; the second would write 12
    // and 14 and leave it at 9. Slots after the last id keep what the caller sent.
    if (i == QK_VLAN_MEMBER_PAGE_IDS)
        pg->offset = pg->ids[QK_VLAN_MEMBER_PAGE_IDS - 1];
    return 0;
}

}  // namespace

// Looks from the caller's bucket onward for the next one that holds VLANs, so a listing does not
// have to ask about empty buckets one by one.
int32_t qk_get_vlan_count_per_hash(uint32_t, void *buf1)
{
    qk_int32hash_tbl_t *t = qk_vlan_cfg_table;
    if (!t) {
        BD_LOG(QKDEBUG_DEBUG, "vlan cfg table is NULL\n");
        return QK_HSWCMD_NO_ITEM;
    }
    if (!buf1) {
        BD_LOG(QKDEBUG_ERROR, "vlan_count is NULL\n");
        return QK_HSWCMD_NO_ITEM;
    }
    auto *c = static_cast<qk_vlan_hash_count *>(buf1);
    // Every bucket answers its real count: only the end (1024) stops a listing.
    for (uint32_t b = c->hash; b < t->count; b++)
        if (uint32_t n = qk_int32_list_count(&t->buckets[b])) {
            // The bucket found is written back for the caller to continue from. Asked for 5 with 5
            // and 6 empty and two VLANs in 7, the answer is hash 7, count 2, and the next request
            // should start at 8.
            c->hash = b;
            c->count = n;
            return 0;
        }
    // Nothing left: the hash moves to the table size and the count is 0, still with a good return
    // code. A hash already beyond the end is left as it is.
    if (c->hash < t->count)
        c->hash = t->count;
    c->count = 0;
    return 0;
}

// Fills the buffer with the records of one bucket. The bucket number is read from the start of the
// buffer, and the records go in from QK_VLAN_BULK_HEAD on.
int32_t qk_get_vlan_bulk(uint32_t, void *buf1, uint32_t *count)
{
    qk_int32hash_tbl_t *t = qk_vlan_cfg_table;
    if (!t || !buf1)
        return QK_HSWCMD_NO_ITEM;
    auto *buf = static_cast<uint8_t *>(buf1);
    uint32_t bucket;
    memcpy(&bucket, buf, sizeof bucket);
    // A bucket past the end is no error; the buffer goes back unchanged.
    if (bucket >= t->count)
        return 0;
    // Only as many records as the buffer the tool sent holds.
    uint32_t bytes = count ? *count : 0;
    // The comparison comes first because the subtraction is unsigned and would wrap for a buffer
    // shorter than the head. If the head were 8 bytes and a record 12, 100 bytes would give (100 -
    // 8) / 12 = 7 records. Without a count there is room for none.
    uint32_t room = bytes > QK_VLAN_BULK_HEAD ? (bytes - QK_VLAN_BULK_HEAD) / sizeof(qk_vlan_bulk_entry) : 0;
    qk_int32_list_t *l = &t->buckets[bucket];
    uint32_t k = 0;
    for (uint32_t vlan = qk_int32_list_find_next(l, 0); vlan && k < room; vlan = qk_int32_list_find_next(l, vlan)) {
        qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
        if (!v) {
            BD_LOG(QKDEBUG_ERROR, "data is NULL for vlan_id %d \n", (int)vlan);
            // A key without a record still uses up its slot, so positions keep matching the
            // bucket's key count from qk_get_vlan_count_per_hash. The slot keeps the bytes the
            // caller sent.
            k++;
            continue;
        }
        // Built in a local and copied bytewise, so the place in the buffer need not be aligned for
        // the struct.
        qk_vlan_bulk_entry e = {v->vlan_id, v->state, v->flags};
        memcpy(buf + QK_VLAN_BULK_HEAD + sizeof e * k++, &e, sizeof e);
    }
    return 0;
}

int32_t qk_get_vlan_info(uint32_t, void *buf1)
{
    if (!buf1)
        return QK_HSWCMD_NO_ITEM;
    auto *info = static_cast<qk_vlan_info *>(buf1);
    qk_vlan_cfg *v = qk_find_vlan_cfg(info->vlan_id);
    if (!v) {
        BD_LOG(QKDEBUG_DEBUG, "No information for vlan id %d\n", (int)info->vlan_id);
        return QK_HSWCMD_NO_ITEM;
    }
    info->state = v->state;
    info->type = v->type;
    // Cleared because the buffer came from the caller and would otherwise carry its old bytes
    // back.
    info->reserved = 0;
    info->igmp_state = v->igmp_snp_cfg.enabled;
    info->igmp_ll_grp_supp = v->igmp_snp_cfg.ll_grp_supp;
    info->igmp_fast_leave = v->igmp_snp_cfg.fast_leave;
    info->igmp_expl_tracking = v->igmp_snp_cfg.expl_tracking;
    // These are full totals, whatever the page size, so a caller can tell how many ids to expect
    // from the paged queries.
    info->pp_count = qk_int32_list_count(&v->pp_list);
    info->encap_prof_count = qk_char_list_count(&v->encap_prof_list);
    info->if_count = qk_int32_list_count(&v->if_list);
    info->nw_count = qk_int32_list_count(&v->nw_list);
    return 0;
}

int32_t qk_get_pp_in_vlan(uint32_t, void *buf1) { return member_page(&qk_vlan_cfg::pp_list, buf1); }
int32_t qk_get_intf_in_vlan(uint32_t, void *buf1) { return member_page(&qk_vlan_cfg::if_list, buf1); }

// Prints the whole table to the command output. Neither a missing table nor a key without a record
// is a failure; each gets a line of text and the result is 0.
int qk_dump_vlan_tbl(void)
{
    qk_int32hash_tbl_t *t = qk_vlan_cfg_table;
    if (!t) {
        hsw_rcli_printf("vlan cfg table is NULL\n");
        return 0;
    }
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k; k = qk_int32_list_find_next(&t->buckets[b], k)) {
            qk_vlan_cfg *v = qk_find_vlan_cfg(k);
            if (!v) {
                hsw_rcli_printf("data is NULL for vlan_id %d \n", (int)k);
                continue;
            }
            hsw_rcli_printf("VLAN: %d\n", (int)v->vlan_id);
            // Any state other than QK_VLAN_STATE_ACTIVE is shown as DOWN.
            hsw_rcli_printf("\tstate %s type %s flags %x\n", v->state == QK_VLAN_STATE_ACTIVE ? "UP" : "DOWN",
                            qk_vlan_type_name(v->type), v->flags);
            hsw_rcli_printf("\t");
            qk_print_vlan_igmp_snp_cfg(&v->igmp_snp_cfg);
            hsw_rcli_printf("\tPP_ID list: cnt %d\n\t", (int)qk_int32_list_count(&v->pp_list));
            for (uint32_t id = qk_int32_list_find_next(&v->pp_list, 0); id; id = qk_int32_list_find_next(&v->pp_list, id))
                hsw_rcli_printf("%d ", (int)id);
            hsw_rcli_printf("\n");
            hsw_rcli_printf("\tINTF list: cnt %d\n\t", (int)qk_int32_list_count(&v->if_list));
            for (uint32_t id = qk_int32_list_find_next(&v->if_list, 0); id; id = qk_int32_list_find_next(&v->if_list, id)) {
                char name[16];
                snprintf_if_index_short(name, sizeof name, id);
                hsw_rcli_printf("%s ", name);
            }
            hsw_rcli_printf("\n");
            hsw_rcli_printf("\tNW list: cnt %d\n\t", (int)qk_int32_list_count(&v->nw_list));
            for (uint32_t id = qk_int32_list_find_next(&v->nw_list, 0); id; id = qk_int32_list_find_next(&v->nw_list, id)) {
                qk_network_cfg *n = qk_find_nw_by_id(id);
                hsw_rcli_printf("nw_guid %s\n", n && n->guid ? n->guid : "???");
            }
            hsw_rcli_printf("\n");
        }
    return 0;
}

int qssdpa_cmd_dump_vlan_tbl(char *)
{
    qk_dump_vlan_tbl();
    return 0;
}
