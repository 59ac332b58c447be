// Lookups of profiles, interfaces and networks, port counts, and the
// command-API queries of the profile table (operations 5 to 7).
#include <cstring>

#include "qk_cdm_cfg.h"
#include "qk_cdm_log.h"
#include "qk_cdm_table.h"
#include "core/dpa_hswcmd_ops.h"
#include "agents/port/qk_ppid.h"
#include "framework/qk_hzq.h"

namespace {

// The first profile in walk order (buckets, then pp_ids ascending) that
// matches.
template <class F>
qk_profile_cfg *find_profile(F match)
{
    // The list walk takes 0 to ask for the first key and gives 0 at the end, so 0 cannot serve as
    // a pp_id here. The table is read through the global on entry, and a null table counts as no
    // match.
    qk_int32hash_tbl_t *t = qk_profile_cfg_table;
    if (!t)
        return nullptr;
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k;
             k = qk_int32_list_find_next(&t->buckets[b], k))
            if (qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(t, k); p && match(p))
                return p;
    return nullptr;
}

// A record is the 4-byte pp_id, 80 bytes set aside for the name and the admin state at offset 84,
// padded to 88 bytes.
constexpr uint32_t PP_BULK_RECORD = 88;
constexpr uint32_t PP_BULK_NAME = 80;
constexpr uint32_t ATTACH_PORTS_PER_CALL = 20;

}  // namespace

// A pp_id of 0 stands for no profile and is turned away before the table is read.
qk_profile_cfg *qk_find_prof_by_ppid(uint32_t pp_id)
{
    return pp_id ? qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id) : nullptr;
}

int qk_is_profile_at_cdm(uint32_t pp_id)
{
    if (!qk_profile_cfg_table) {
        CDM_LOG(QKDEBUG_INFO, "%s: qk_profile_cfg_table is NULL.\n", __func__);
        return 0;
    }
    if (qk_find_prof_by_ppid(pp_id)) {
        CDM_LOG(QKDEBUG_DEBUG, "%s: Found matching profile for ppid %d\n", __func__, (int)pp_id);
        return 1;
    }
    CDM_LOG(QKDEBUG_DEBUG, "%s: Did not find matching profile for pp_id %d\n", __func__, (int)pp_id);
    return 0;
}

qk_profile_cfg *qk_find_prof_by_alias(const char *alias)
{
    if (!alias) {
        CDM_LOG(QKDEBUG_ERROR, "%s: inv arg \n", __func__);
        return nullptr;
    }
    // An empty alias would compare equal to the first profile that has none, so it is answered
    // with null instead.
    if (!alias[0])
        return nullptr;
    return find_profile([alias](qk_profile_cfg *p) { return strncmp(p->alias, alias, QK_CFG_ALIAS_SIZE) == 0; });
}

// Works in two steps: the entry kept for eppdn gives a ppid, and that ppid is looked up in the
// profile table. Null can therefore mean either that the entry is missing or that its profile is
// not held.
qk_profile_cfg *qk_find_prof_by_eppdn(const char *eppdn)
{
    if (!eppdn) {
        CDM_LOG(QKDEBUG_ERROR, "%s: eppdn is NULL\n", __func__);
        return nullptr;
    }
    qk_ppid_entry *e = qk_find_vovad_ppid_entry(eppdn);
    return e ? qk_find_prof_by_ppid(e->ppid) : nullptr;
}

// Types 0 and 2 compare the profile's alias and type 3 its name. Any other type, or a null text,
// searches nothing and returns null.
qk_profile_cfg *qk_find_prof_by_alias_type(uint8_t alias_type, const char *text)
{
    qk_profile_cfg *p = nullptr;
    if (text && (alias_type == 0 || alias_type == 2))
        p = find_profile([text](qk_profile_cfg *q) { return strncmp(q->alias, text, QK_CFG_ALIAS_SIZE) == 0; });
    else if (text && alias_type == 3)
        p = find_profile([text](qk_profile_cfg *q) { return strncmp(q->name, text, QK_CFG_ALIAS_SIZE) == 0; });
    if (!p)
        CDM_LOG(QKDEBUG_DEBUG, "%s: prof not found for %s\n", __func__, text ? text : "");
    return p;
}

qk_profile_cfg *qk_find_prof_by_epp_vnid(uint32_t seg_id)
{
    qk_profile_cfg *p = find_profile([seg_id](qk_profile_cfg *q) {
        // With encapsulation type 1 only the low 16 bits of the value count: a stored 0x10064 is
        // compared as 0x0064 and matches seg_id 100. Other types compare all 32 bits.
        uint32_t id = q->cfg.epp_encap_type == 1 ? (uint16_t)q->cfg.epp_encap_val : q->cfg.epp_encap_val;
        return id == seg_id;
    });
    if (!p)
        CDM_LOG(QKDEBUG_WARNING, "%s: prof not found for %u \n", __func__, seg_id);
    return p;
}

qk_interface_cfg *qk_find_intf_by_if_index(uint32_t if_index)
{
    return qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index);
}

qk_network_cfg *qk_find_nw_by_guid(const char *guid)
{
    if (!guid || !guid[0]) {
        CDM_LOG(QKDEBUG_ERROR, "%s: no nw_guid\n", __func__);
        return nullptr;
    }
    qk_network_cfg *nw = nullptr;
    // The key is the guid's characters without the terminator, so entries have to be added with
    // the same length to be found.
    if (!qk_network_cfg_table || qk_hash_tbl_read(qk_network_cfg_table, guid, (uint32_t)strlen(guid), &nw) != 0)
        return nullptr;
    return nw;
}

qk_network_cfg *qk_find_nw_by_id(uint32_t nw_id) { return qk_cdm_read_ptr<qk_network_cfg>(qk_nwid_table, nw_id); }

// Stops at the first profile that has a port. Ids with no profile behind them are passed over.
int qk_are_profiles_with_ports(qk_int32_list_t *pp_ids)
{
    if (!pp_ids)
        return 0;
    for (uint32_t k = qk_int32_list_find_next(pp_ids, 0); k; k = qk_int32_list_find_next(pp_ids, k))
        if (qk_profile_cfg *p = qk_find_prof_by_ppid(k); p && qk_int32_list_count(&p->port_list))
            return 1;
    // Also reached with a non-null list when none of its profiles has a port, so the message does
    // not prove a null pointer.
    CDM_LOG(QKDEBUG_ERROR, "%s: list is NULL \n", __func__);
    return 0;
}

// Adds up the list sizes of the profiles named. A port that sits in two of those profiles is
// counted twice, and an empty list is logged but still gives 0.
uint32_t qk_get_port_profile_port_count(qk_int32_list_t *pp_ids)
{
    if (!pp_ids)
        return 0;
    if (qk_int32_list_count(pp_ids) == 0)
        CDM_LOG(QKDEBUG_ERROR, "%s: list is NULL \n", __func__);
    uint32_t n = 0;
    for (uint32_t k = qk_int32_list_find_next(pp_ids, 0); k; k = qk_int32_list_find_next(pp_ids, k)) {
        qk_profile_cfg *p = qk_find_prof_by_ppid(k);
        if (!p)
            CDM_LOG(QKDEBUG_DEBUG, "%s: prof NULL for pp_id %d \n", __func__, (int)k);
        else
            n += qk_int32_list_count(&p->port_list);
    }
    return n;
}

uint32_t qk_get_port_profile_eth_port_count(qk_int32_list_t *pp_ids)
{
    if (!pp_ids)
        return 0;
    if (qk_int32_list_count(pp_ids) == 0)
        CDM_LOG(QKDEBUG_ERROR, "%s: list is NULL \n", __func__);
    uint32_t n = 0;
    for (uint32_t k = qk_int32_list_find_next(pp_ids, 0); k; k = qk_int32_list_find_next(pp_ids, k)) {
        qk_profile_cfg *p = qk_find_prof_by_ppid(k);
        if (!p)
            continue;
        // The first port decides for the whole profile: from 18 to 49 its full list is counted,
        // otherwise none of it. A list of 20 and 21 adds 2, while one starting at 60 adds 0.
        uint32_t first = qk_int32_list_find_next(&p->port_list, 0);
        if (first >= 18 && first <= 49)
            n += qk_int32_list_count(&p->port_list);
    }
    return n;
}

int qk_are_networks_with_ports(qk_int32_list_t *nw_ids)
{
    if (!nw_ids)
        return 0;
    for (uint32_t k = qk_int32_list_find_next(nw_ids, 0); k; k = qk_int32_list_find_next(nw_ids, k))
        if (qk_network_cfg *nw = qk_find_nw_by_id(k); nw && qk_int32_list_count(&nw->port_list))
            return 1;
    CDM_LOG(QKDEBUG_ERROR, "%s: list is NULL \n", __func__);
    return 0;
}

// ---- command-API queries (run under the main loop's lock, see dpa_api_server)

int32_t qk_get_pp_count_per_hash(uint32_t, void *buf1)
{
    qk_int32hash_tbl_t *t = qk_profile_cfg_table;
    if (!t) {
        CDM_LOG(QKDEBUG_DEBUG, "profile cfg table is NULL\n");
        return 1;
    }
    if (!buf1) {
        CDM_LOG(QKDEBUG_DEBUG, "pp_count is NULL\n");
        return 1;
    }
    // The buffer is both cursor and answer: w[0] comes in as the bucket to start from and goes out
    // as the bucket found, with its profile count in w[1]. To go on, the caller passes the found
    // bucket plus one. With profiles only in buckets 3 and 9, starting at 0 gives 3, starting at 4
    // gives 9, and starting at 10 gives the table's bucket count with a count of 0, which marks
    // the end.
    uint32_t *w = static_cast<uint32_t *>(buf1);
    for (uint32_t b = w[0]; b < t->count; b++)
        if (uint32_t n = qk_int32_list_count(&t->buckets[b])) {
            w[0] = b;
            w[1] = n;
            return 0;
        }
    w[0] = t->count;
    w[1] = 0;
    return 0;
}

// Copies the profiles of one bucket. The first 4 bytes of the buffer name the bucket on entry and
// are left in place, the records follow them, and *count is the buffer size in bytes.
int32_t qk_get_pp_bulk(uint32_t, void *buf1, uint32_t *count)
{
    qk_int32hash_tbl_t *t = qk_profile_cfg_table;
    if (!t || !buf1 || !count || *count < 4)
        return 1;
    uint8_t *buf = static_cast<uint8_t *>(buf1);
    uint32_t bucket;
    memcpy(&bucket, buf, 4);
    // Within the table, and within the records the buffer holds.
    if (bucket >= t->count)
        return 1;
    // Only whole records are counted: 400 bytes leave 396 after the bucket number, which is room
    // for 4 records.
    uint32_t room = (*count - 4) / PP_BULK_RECORD;
    uint32_t k = 0;
    qk_int32_list_t *l = &t->buckets[bucket];
    for (uint32_t pp = qk_int32_list_find_next(l, 0); pp && k < room; pp = qk_int32_list_find_next(l, pp), k++) {
        qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(t, pp);
        if (!p) {
            CDM_LOG(QKDEBUG_ERROR, "data is NULL for pp_id %d \n", (int)pp);
            // The loop step still advances k, so the slot of an id without data is left as the
            // caller supplied it.
            continue;
        }
        uint8_t *r = buf + 4 + PP_BULK_RECORD * k;
        memcpy(r, &p->pp_id, 4);
        // At most 78 characters are taken, so the terminator lands no later than offset 82, clear
        // of the admin state at 84.
        size_t n = strnlen(p->name, 78);
        memcpy(r + 4, p->name, n);
        r[4 + n] = 0;
        if (p->present[QK_CFG_ADMIN_STATE])
            r[4 + PP_BULK_NAME] = p->cfg.admin_state;
    }
    return 0;
}

// Hands out the ports after w[0] in w[1] onwards, up to 20 a call, so the buffer needs 21 words.
// Returns 2 without a buffer and 1 for an unknown profile.
int32_t qk_get_next_attach_port(uint32_t pp_id, void *buf1)
{
    if (!buf1)
        return 2;
    qk_profile_cfg *p = qk_find_prof_by_ppid(pp_id);
    if (!p)
        return 1;
    uint32_t *w = static_cast<uint32_t *>(buf1);
    uint32_t i = 0;
    for (uint32_t ltl = qk_int32_list_find_next(&p->port_list, w[0]); ltl && i < ATTACH_PORTS_PER_CALL;
         ltl = qk_int32_list_find_next(&p->port_list, ltl))
        w[1 + i++] = ltl;
    // A full batch leaves its last port in w[0], so passing the same buffer again continues right
    // after it.
    if (i == ATTACH_PORTS_PER_CALL)
        w[0] = w[ATTACH_PORTS_PER_CALL];
    return 0;
}
