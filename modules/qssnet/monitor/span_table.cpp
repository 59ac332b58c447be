// The SPAN session table and the VLAN map: the module state and the
// look-ups the frame path makes in them.
#include "ltl/qk_pixmtable.h"
#include "monitor/qk_span.h"

qk_int32hash_tbl_t *span_ssns;
qk_int32hash_tbl_t *vlan_span_ssns;

namespace {

// The table's record of each number, as the frame path reads it: stored
// after the table's entry is made and cleared before it is removed, so that
// a look-up takes no bucket lock.
qk_span_session *ssn_slot[QK_SPAN_MAX_SSN + 1];

}  // namespace

void qk_span_publish_session(uint32_t ssn_id, qk_span_session *s)
{
    if (ssn_id <= QK_SPAN_MAX_SSN)
        __atomic_store_n(&ssn_slot[ssn_id], s, __ATOMIC_RELEASE);
}

qk_span_session *qk_span_get_session(uint32_t ssn_id)
{
    if (ssn_id > QK_SPAN_MAX_SSN || !__atomic_load_n(&span_ssns, __ATOMIC_ACQUIRE))
        return nullptr;
    return __atomic_load_n(&ssn_slot[ssn_id], __ATOMIC_ACQUIRE);
}

qk_int32_list_t *qk_span_get_vlan_ssns(uint32_t vlan)
{
    qk_int32hash_tbl_t *t = __atomic_load_n(&vlan_span_ssns, __ATOMIC_ACQUIRE);
    if (!t)
        return nullptr;
    // Most frames' VLANs have no session: a bucket without entries answers
    // without taking its lock.
    const uint32_t b = t->hash(t, vlan);
    if (b < t->count && qk_int32_list_count(&t->buckets[b]) == 0)
        return nullptr;
    qk_int32_list_t *l = nullptr;
    if (qk_int32hash_tbl_read(t, vlan, &l) != 0)
        return nullptr;
    return l;
}

uint32_t qk_is_vlan_span_ssn_src(uint32_t list_ltl, uint32_t vlan)
{
    if (vlan == 0)
        return 1;
    qk_int32_list_t *l = qk_pixm_get_md_list(list_ltl, 0);
    return l && qk_int32_list_find(l, vlan) ? 1 : 0;
}
