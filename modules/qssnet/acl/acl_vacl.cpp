// VLAN ACLs: definitions, replacements, deletions and policy instances
// staged in an ACL session (operations 181-183, 191, 192). Nothing applies
// them: they never change the forwarding of a frame.
#include <cstring>

#include "acl/qk_acl_table.h"
#include "platform/qk_platform_vmk.h"

namespace {

// Stages VLAN ACL work in the session whose id arrives as the key. The exported calls mostly
// forward to two internal helpers: one copies a definition together with its member array, the
// other copies a small instance record, and each stores the resulting pointer in one of the
// session's lists under a 32-bit key. The lists own what is stored in them: staging the same key
// again frees the earlier record first, and qk_vacl_release_staged frees what the lists still
// hold.
struct __attribute__((packed)) qk_vacl_def_t {
    char name[65];
    uint32_t vacl_id;
    uint32_t unused;
    uint8_t stats;
    uint32_t count;
    uint64_t members;  // address of the member entries in the caller's memory
};
// The struct is copied straight out of the caller's buffer, so its layout is fixed byte for byte:
// count starts at 65 + 4 + 4 + 1 = 74, members at 78, and the whole takes 86 bytes.
static_assert(sizeof(qk_vacl_def_t) == 86);
static_assert(offsetof(qk_vacl_def_t, count) == 74);
static_assert(offsetof(qk_vacl_def_t, members) == 78);

// Copied whole from the caller's buffer, 4 + 2 + 1 + 4 = 11 bytes. The staging function gets no
// length, so the caller must supply all 11.
struct __attribute__((packed)) qk_vacl_pinst_t {
    uint32_t ltl;
    uint16_t vlan;
    uint8_t unused;
    uint32_t vacl_id;
};
static_assert(sizeof(qk_vacl_pinst_t) == 11);

constexpr uint32_t QK_VACL_MEMBER_SIZE = 270;

// The module's own copy of a definition. It owns members, an array of count * 270 bytes, so both
// blocks have to be freed together.
struct qk_vacl_t {
    uint32_t count;
    uint32_t pinsts;
    uint8_t *members;
};

// Indexed by VACL id. A deletion is accepted only for an id whose slot here is set.
qk_vacl_t *qk_vacls[QK_ACL_MAX];

qk_acl_session_t *qk_vacl_ses(uint32_t ses_id)
{
    return ses_id < QK_ACL_SESSIONS ? qk_acl_sessions[ses_id] : nullptr;
}

// Builds the two blocks of a qk_vacl_t and hands them to the caller through out, which is written
// on success only. Each failure path frees what was allocated up to that point.
uint32_t qk_add_vacl_guts(uint32_t ses_id, const qk_vacl_def_t *d, uint32_t len, qk_vacl_t **out)
{
    (void)len;  // the definition was checked against it
    auto *v = static_cast<qk_vacl_t *>(QK_ACL_ZALLOC(sizeof(qk_vacl_t)));
    if (!v) {
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR Add ACL guts ses_id %u failed cannot alloc acl_struct", ses_id);
        return QK_ACL_EINVAL;
    }
    v->count = d->count;
    // The product is formed in 64 bits so that a large count cannot wrap: 16,000,000 members need
    // 4,320,000,000 bytes, which would shrink to 25,032,704 in 32 bits and pass the limit below.
    // The limit also keeps the size within the signed length of the user copy. A count of 0
    // allocates no array.
    uint64_t bytes = (uint64_t)d->count * QK_VACL_MEMBER_SIZE;
    if (bytes > 0x7fffffff || (bytes && !(v->members = static_cast<uint8_t *>(QK_ACL_ZALLOC((uint32_t)bytes))))) {
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR Add VACL guts ses_id %u failed cannot alloc stats base", ses_id);
        qk_acl_free_mem(v);
        return QK_ACL_EINVAL;
    }
    // The copy routine takes a 32-bit user address, so a higher one is refused instead of being
    // cut down to a different address.
    if (bytes && (d->members > 0xffffffffull ||
                  qk_platform_copy_from_user(v->members, (uint32_t)d->members, (int32_t)bytes) != VMK_OK)) {
        qk_acl_free_mem(v->members);
        qk_acl_free_mem(v);
        return QK_ACL_EINVAL;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Add VACL guts ses_id %u  lacl_id %u acl_struct %p", __func__, ses_id, d->vacl_id,
            (void *)v);
    *out = v;
    return 0;
}

void qk_vacl_free(qk_vacl_t *v)
{
    if (!v)
        return;
    qk_acl_free_mem(v->members);
    qk_acl_free_mem(v);
}

// Shared by add and replace, which differ in the target list and the log texts. The buffer must
// hold at least the 86-byte definition; the members are fetched separately through the address
// inside it.
uint32_t qk_vacl_stage_def(uint32_t ses_id, void *buf, uint32_t *len, bool replace)
{
    qk_acl_session_t *s = qk_vacl_ses(ses_id);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR %s ACL invalid ses_id %u", replace ? "Replace" : "Add", ses_id);
        return QK_ACL_EINVAL;
    }
    if (!buf || !len || *len < sizeof(qk_vacl_def_t)) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR %s plcy data NULL", __func__);
        return QK_ACL_EINVAL;
    }
    qk_vacl_def_t d;
    memcpy(&d, buf, sizeof d);
    if (replace)
        ACL_LOG(QKDEBUG_DEBUG, "%s: Replaced VACL calling with acl guts it %u", __func__, d.vacl_id);
    qk_vacl_t *v = nullptr;
    // The new copy is complete before the list is touched, so a bad count or a failed user copy
    // leaves an earlier definition of the same id staged.
    if (qk_add_vacl_guts(ses_id, &d, *len, &v) != 0)
        return QK_ACL_EINVAL;
    if (replace)
        ACL_LOG(QKDEBUG_DEBUG, "%s: Replaced ACL calling replace_acl it %u", __func__, d.vacl_id);
    qk_int32_list_t *l = replace ? &s->vacl_replace_list : &s->vacl_add_list;
    qk_vacl_t *earlier = nullptr;
    // A result of 1 means that the key is present. The list holds bare pointers, so the old
    // definition must be freed before its pointer is overwritten.
    if (qk_int32_list_get_data(l, d.vacl_id, &earlier) == 1)
        qk_vacl_free(earlier);
    if (qk_int32_list_add_data(l, d.vacl_id, &v) != 0) {
        qk_vacl_free(v);
        return QK_ACL_EINVAL;
    }
    // Cannot overflow here: qk_add_vacl_guts has already refused counts whose size exceeds
    // 0x7fffffff.
    uint32_t bytes = d.count * QK_VACL_MEMBER_SIZE;
    if (replace)
        ACL_LOG(QKDEBUG_DEBUG,
                "%s: Received replace acl with sesid %u plcy id %u stats%u num-acls-in-vacl %u acl-size %u", __func__,
                ses_id, d.vacl_id, d.stats, d.count, bytes);
    else
        ACL_LOG(QKDEBUG_DEBUG,
                "%s: Returning Temp2 on add vacl with sesid %u plcy id %u stats %u num-acls-in-vacl %u vacl-size %u",
                __func__, ses_id, d.vacl_id, d.stats, d.count, bytes);
    return 0;
}

// Stages one policy instance, for removal when del is set and for addition otherwise. On success
// the list owns the new record; if the insert fails it is freed here.
uint32_t qk_vacl_stage_pinst(uint32_t ses_id, void *buf, bool del)
{
    qk_acl_session_t *s = qk_vacl_ses(ses_id);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR %s ACL pinst invalid ses_id %u", del ? "Del" : "Add", ses_id);
        return QK_ACL_EINVAL;
    }
    if (!buf)
        return QK_ACL_EINVAL;
    auto *p = static_cast<qk_vacl_pinst_t *>(QK_ACL_ZALLOC(sizeof(qk_vacl_pinst_t)));
    if (!p) {
        ACL_LOG(QKDEBUG_LOG, del ? "ACL_MALLOC_ERROR Del VACL pinst cannot alloc pinst"
                                 : "ACL_MALLOC_ERROR Add ACL pinst cannot alloc pinst ");
        return QK_ACL_EINVAL;
    }
    memcpy(p, buf, sizeof *p);
    // The list key is the sum of VLAN and VACL id, so VLAN 100 with VACL 7 is stored under 107.
    uint32_t key = (uint32_t)p->vlan + p->vacl_id;
    qk_int32_list_t *l = del ? &s->vacl_del_list : &s->vacl_pinst_list;
    void *earlier = nullptr;
    if (qk_int32_list_get_data(l, key, &earlier) == 1)
        qk_acl_free_mem(earlier);
    if (qk_int32_list_add_data(l, key, &p) != 0) {
        qk_acl_free_mem(p);
        return QK_ACL_EINVAL;
    }
    if (del)
        ACL_LOG(QKDEBUG_DEBUG, "%s: Del ACL pinst ses_id %u acl_id %u ltl %u", __func__, ses_id, p->vacl_id, p->ltl);
    else
        ACL_LOG(QKDEBUG_DEBUG, "%s: Add VACL pinst ses_id %u vacl_id %u ltl %u vlan %u", __func__, ses_id,
                p->vacl_id, p->ltl, p->vlan);
    return 0;
}

}  // namespace

uint32_t qk_add_vacl(uint32_t key, void *buf, uint32_t *len)
{
    return qk_vacl_stage_def(key, buf, len, false);
}

uint32_t qk_replace_vacl(uint32_t key, void *buf, uint32_t *len)
{
    return qk_vacl_stage_def(key, buf, len, true);
}

uint32_t qk_del_vacl(uint32_t key, void *buf)
{
    qk_acl_session_t *s = qk_vacl_ses(key);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR Del ACL invalid ses_id %u", key);
        return QK_ACL_EINVAL;
    }
    // Stays 0 when there is no buffer, which gives the log line below a defined value.
    uint32_t id = 0;
    if (buf)
        memcpy(&id, buf, 4);
    // The range test has to come before the table lookup, because the id comes unchecked from the
    // caller.
    if (!buf || id >= QK_ACL_MAX || !qk_vacls[id]) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR Del VACL invalid Vacl-id %u", id);
        return QK_ACL_EINVAL;
    }
    // Instances still using the VACL are logged but do not block the deletion.
    if (qk_vacls[id]->pinsts)
        ACL_LOG(QKDEBUG_DEBUG, "%s: deleted VACL invoked with pinsts using it %u", __func__, qk_vacls[id]->pinsts);
    // A deletion needs no data beyond its id, so the entry carries a null pointer.
    void *none = nullptr;
    return qk_int32_list_add_data(&s->vacl_del_list, id, &none) == 0 ? 0 : QK_ACL_EINVAL;
}

uint32_t qk_add_vacl_pinst(uint32_t key, void *buf)
{
    return qk_vacl_stage_pinst(key, buf, false);
}

uint32_t qk_del_vacl_pinst(uint32_t key, void *buf)
{
    return qk_vacl_stage_pinst(key, buf, true);
}

// Frees the staged records but leaves the list entries in place, which is why each walk can
// continue from the key it has just handled. A key of 0 ends a walk.
void qk_vacl_release_staged(qk_acl_session_t *s)
{
    qk_int32_list_t *defs[2] = {&s->vacl_add_list, &s->vacl_replace_list};
    for (qk_int32_list_t *l : defs)
        for (uint32_t key = qk_int32_list_find_next(l, 0); key; key = qk_int32_list_find_next(l, key)) {
            qk_vacl_t *v = nullptr;
            if (qk_int32_list_get_data(l, key, &v) == 1)
                qk_vacl_free(v);
        }
    qk_int32_list_t *pinsts[2] = {&s->vacl_del_list, &s->vacl_pinst_list};
    for (qk_int32_list_t *l : pinsts)
        for (uint32_t key = qk_int32_list_find_next(l, 0); key; key = qk_int32_list_find_next(l, key)) {
            void *p = nullptr;
            if (qk_int32_list_get_data(l, key, &p) == 1)
                qk_acl_free_mem(p);
        }
}
