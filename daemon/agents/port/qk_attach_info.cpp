// Attach records and their attach data: creation from a notification, the
// packed copy of the notification's strings, comparison, freeing and lookup.
#include <cstring>
#include <iterator>

#include "dpa_call.h"
#include "aipc/dpa_platform_timer.h"
#include "if_index.h"
#include "if_name.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "qk_assert.h"

// Creates, copies, compares, frees and finds the records that stand for attached ports. The attach
// data of a record is a single heap block: the fixed struct, then its non-empty strings, with the
// struct's pointers aimed into the same block. The builders are called twice, first with a null
// buffer to learn the size and then to fill a block of that size. Creation and cloning need
// qk_attach_info_heap and lookups need attach_info_table; without them they return null.
// qk_free_attach_info takes a record out of its queues, stops its timers and unties it from a
// waiting partner.
qk_heap_t *qk_attach_info_heap;
qk_mempool_t *attach_mem_pool;
qk_int32hash_tbl_t *attach_info_table;
// Each created record takes the current value, so cookies run 1, 2, 3 in order of creation. This
// tells apart two records that share an if_index.
uint32_t attach_cookie_maker = 1;

namespace {

// One string of the attach data: where it comes from and where it goes.
struct string_slot {
    // A pointer to member lets the sizing and packing loops treat all strings alike.
    char *qk_attach_data_t::*field;
    size_t notify_offset;
    // Counts characters without the NUL; the sizing and packing code adds 1 for it.
    uint32_t limit;
};

// In packing order.
const string_slot slots[] = {
    {&qk_attach_data_t::conn_dev_str, offsetof(qk_attach_notify_t, entity_name), QK_ATT_CONN_DEV_STR_MAX},
    {&qk_attach_data_t::vm_uuid, offsetof(qk_attach_notify_t, vm_uuid), QK_ATT_VM_UUID_MAX},
    {&qk_attach_data_t::vm_name, offsetof(qk_attach_notify_t, vm_name), QK_ATT_VM_NAME_MAX},
    {&qk_attach_data_t::ds_uuid, offsetof(qk_attach_notify_t, ds_uuid), QK_ATT_DS_UUID_MAX},
    {&qk_attach_data_t::profile_alias, offsetof(qk_attach_notify_t, profile_alias), QK_ATT_PROFILE_ALIAS_MAX},
    {&qk_attach_data_t::port_key, offsetof(qk_attach_notify_t, text372), QK_ATT_PORT_KEY_MAX},
    {&qk_attach_data_t::pp_guid, offsetof(qk_attach_notify_t, text448), QK_ATT_PP_GUID_MAX},
    {&qk_attach_data_t::network_guid, offsetof(qk_attach_notify_t, text529), QK_ATT_NETWORK_GUID_MAX},
};

// The field widths in the notification bound the source strings.
const uint32_t notify_widths[] = {96, 48, 64, 48, 81, 76, 81, 81};

bool is_named(uint8_t port_type) { return port_type == QK_ATT_PORT_NAMED || port_type == QK_ATT_PORT_NAMED_PHY; }

// Copied length of a source string: up to its NUL, the field's width and the limit.
uint32_t copied_len(const char *s, uint32_t width, uint32_t limit)
{
    // strnlen keeps the read inside a field that is filled to its last byte and so has no NUL.
    uint32_t n = (uint32_t)strnlen(s, width);
    return n < limit ? n : limit;
}

// The notification's source string of slot i (null for an absent one).
const char *notify_string(const qk_attach_notify_t *n, size_t i)
{
    // The entity name counts only for the two named port types; for others the field is ignored
    // even if it holds text.
    if (slots[i].field == &qk_attach_data_t::conn_dev_str && !is_named(n->conn_type))
        return nullptr;
    const char *s = reinterpret_cast<const char *>(n) + slots[i].notify_offset;
    // An empty string is treated as absent, so it takes no room in the block.
    return s[0] ? s : nullptr;
}

// notify_widths is indexed in step with slots, so a change to one table needs the same change in
// the other. Two strings of 4 and 10 characters, both within their limits, need 5 + 11 = 16 bytes.
// pack_strings counts the same way, so a block of this size is always large enough.
uint32_t strings_size(const qk_attach_notify_t *n)
{
    uint32_t size = 0;
    for (size_t i = 0; i < std::size(slots); i++)
        if (const char *s = notify_string(n, i))
            size += copied_len(s, notify_widths[i], slots[i].limit) + 1;
    return size;
}

// Stored strings were already cut to their limit and terminated when packed, so the limit serves
// as the width too.
uint32_t strings_size(const qk_attach_data_t *d)
{
    uint32_t size = 0;
    for (const string_slot &sl : slots) {
        const char *s = d->*sl.field;
        if (s && s[0])
            size += copied_len(s, sl.limit, sl.limit) + 1;
    }
    return size;
}

// Places the strings (sources in slot order, null for absent) behind the
// fixed part: false when the size runs out.
bool pack_strings(qk_attach_data_t *buf, const uint32_t *att_data_sz, const char *const *src, const uint32_t *widths)
{
    uint32_t used_sz = sizeof(qk_attach_data_t);
    char *at = reinterpret_cast<char *>(buf) + sizeof(qk_attach_data_t);
    // All absent strings share this one NUL byte, so after a successful packing no string pointer
    // in the block is null.
    buf->empty = 0;
    for (size_t i = 0; i < std::size(slots); i++) {
        if (!src[i]) {
            buf->*slots[i].field = &buf->empty;
            continue;
        }
        uint32_t n = copied_len(src[i], widths[i], slots[i].limit);
        used_sz += n + 1;
        // Checked before the copy, so a string that does not fit is never written. The remaining
        // pointers are then left as they were, and the caller must discard the block.
        if (QK_ASSERT(*att_data_sz >= used_sz))
            return false;
        memcpy(at, src[i], n);
        at[n] = 0;
        buf->*slots[i].field = at;
        at += n + 1;
    }
    return true;
}

// The result is -1 when the stored value is the smaller one, 1 when it is the larger and 0 when
// both are equal.
int8_t cmp_u(uint64_t stored, uint64_t given) { return stored < given ? -1 : stored > given ? 1 : 0; }

// A null stored string counts as empty. The result is reduced to -1, 0 or 1, because strncmp
// promises only a sign.
int cmp_str(const char *stored, const char *given, size_t n)
{
    int r = strncmp(stored ? stored : "", given, n);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// A notification string field as a bounded text (the field may lack a NUL).
struct bounded {
    // Room for the widest notification string, 96 bytes, plus its NUL. The constructor does not
    // check the width, so a wider field needs a larger array.
    char text[97];
    bounded(const char *field, size_t width)
    {
        size_t n = strnlen(field, width);
        memcpy(text, field, n);
        text[n] = 0;
    }
};

}  // namespace

// Physical port types go through the physical numbering and all others through the virtual one.
// Null data gives 0, which qk_port_get_attach_by_ltl rejects as invalid.
uint32_t qk_attach_data_ltl(const qk_attach_data_t *d)
{
    if (!d)
        return 0;
    if (d->port_type == QK_ATT_PORT_VMNIC || d->port_type == QK_ATT_PORT_NAMED_PHY)
        return qk_pa_phys_port_ltl(d->ls_port_num);
    return qk_pa_veth_port_ltl(d->ls_port_num);
}

// With a null buf, only the needed size is written to att_data_sz. Otherwise att_data_sz is the
// room in buf and is left unchanged.
int qk_build_attach_data_from_notify(const qk_attach_notify_t *n, qk_attach_data_t *buf, uint32_t *att_data_sz)
{
    if (!n || !att_data_sz)
        return -1;
    uint32_t need = sizeof(qk_attach_data_t) + strings_size(n);
    if (!buf) {
        *att_data_sz = need;
        return 0;
    }
    const uint32_t used_sz = sizeof(qk_attach_data_t);
    // Covers only the fixed part, which the memset is about to write; pack_strings checks the room
    // for each string.
    if (QK_ASSERT(*att_data_sz >= used_sz))
        return -1;
    memset(buf, 0, sizeof *buf);
    buf->uuid_type = n->uuid_type;
    buf->alias_type = n->alias_type;
    buf->ds_port_type = n->attached;  // offset 3: the switch port's numbering
    buf->ds_id_type = n->kind;        // offset 4: the kind of the switch UUID
    buf->ds_port_num = n->ds_port;
    buf->ls_port_num = n->port_index;
    memcpy(buf->mac, n->mac, 6);
    buf->port_type = n->conn_type;
    buf->port_num = n->nic_num;
    buf->value1 = n->reserved1010;
    buf->value2 = n->reserved1014;
    const char *src[std::size(slots)];
    for (size_t i = 0; i < std::size(slots); i++)
        src[i] = notify_string(n, i);
    return pack_strings(buf, att_data_sz, src, notify_widths) ? 0 : -1;
}

// Unlike the notification variant, null input is a success here: the size becomes 0 and buf is not
// touched.
int qk_build_attach_data(const qk_attach_data_t *d, qk_attach_data_t *buf, uint32_t *att_data_sz)
{
    if (!att_data_sz)
        return -1;
    if (!d) {
        *att_data_sz = 0;
        return 0;
    }
    uint32_t need = sizeof(qk_attach_data_t) + strings_size(d);
    if (!buf) {
        *att_data_sz = need;
        return 0;
    }
    const uint32_t used_sz = sizeof(qk_attach_data_t);
    if (QK_ASSERT(*att_data_sz >= used_sz))
        return -1;
    // The copied pointers still refer to strings in d's block. pack_strings replaces each of them,
    // and until then buf must not outlive d.
    memcpy(buf, d, sizeof *buf);
    const char *src[std::size(slots)];
    uint32_t widths[std::size(slots)];
    for (size_t i = 0; i < std::size(slots); i++) {
        const char *s = d->*slots[i].field;
        src[i] = s && s[0] ? s : nullptr;
        widths[i] = slots[i].limit;
    }
    return pack_strings(buf, att_data_sz, src, widths) ? 0 : -1;
}

// The caller owns the copy and releases it with qk_free_attach_data. Null comes back for null
// input, a missing heap or a failed allocation.
qk_attach_data_t *qk_clone_attach_data(const qk_attach_data_t *d)
{
    uint32_t size = 0;
    if (!d || !qk_attach_info_heap || qk_build_attach_data(d, nullptr, &size) != 0)
        return nullptr;
    auto *copy = static_cast<qk_attach_data_t *>(qk_heap_alloc(qk_attach_info_heap, size));
    if (!copy)
        return nullptr;
    if (qk_build_attach_data(d, copy, &size) != 0) {
        qk_heap_free(qk_attach_info_heap, copy);
        return nullptr;
    }
    return copy;
}

// One free is enough, since the strings live in the same block as the struct.
void qk_free_attach_data(qk_attach_data_t *d)
{
    if (d && qk_attach_info_heap)
        qk_heap_free(qk_attach_info_heap, d);
}

// A null n gives a record without attach data. The record is not put in any list or table here;
// that is left to the caller.
qk_attach_info *qk_create_attach_info(uint32_t if_index, const qk_attach_notify_t *n, const void *port_stats)
{
    if (!qk_attach_info_heap)
        return nullptr;
    auto *info = static_cast<qk_attach_info *>(qk_heap_alloc(qk_attach_info_heap, sizeof(qk_attach_info)));
    if (!info)
        return nullptr;
    memset(info, 0, sizeof *info);
    uint32_t size = 0;
    if (n) {
        // Only the size is worked out here and the block is filled further down. Both allocations
        // are thus settled before a cookie is used, and a failure has just info to give back.
        qk_build_attach_data_from_notify(n, nullptr, &size);
        info->att_data = static_cast<qk_attach_data_t *>(qk_heap_alloc(qk_attach_info_heap, size));
        if (!info->att_data) {
            qk_heap_free(qk_attach_info_heap, info);
            return nullptr;
        }
    }
    if (port_stats)
        memcpy(info->port_stats, port_stats, sizeof info->port_stats);
    info->cookie = attach_cookie_maker++;
    snprintf_if_index_short(info->short_name, sizeof info->short_name, if_index);
    // This is an assignment, so it has to come before the flags that are OR-ed in from the
    // notification.
    info->flags = QK_ATT_INFO_FLAG_DESIRED_ACTIVE | QK_ATT_INFO_FLAG_NEW;
    info->if_index = if_index;
    info->veth_if_index = 0;
    info->errdis_timer = 0;
    if (n) {
        qk_build_attach_data_from_notify(n, info->att_data, &size);
        PA_LOG(QKDEBUG_DEBUG, "%s: attach notify flags 0x%x", "qk_create_attach_info", n->flags);
        // The notification's bits differ from the record's and are mapped one by one: 0x5, for
        // example, sets NO_ALIAS and CTRL_PROFILE.
        if (n->flags & 0x1)
            info->flags |= QK_ATT_INFO_FLAG_NO_ALIAS;
        if (n->flags & 0x4)
            info->flags |= QK_ATT_INFO_FLAG_CTRL_PROFILE;
        if (n->flags & 0x2)
            info->flags |= QK_ATT_INFO_FLAG_SYSTEM_PORT;
        if (n->flags & 0x8)
            info->flags |= QK_ATT_INFO_FLAG_VTEP_VM;
    }
    // Comes last, so that the transition sees a completely filled record.
    if (qk_dpa_get_cp_type() == QK_DPA_CP_TYPE_POLICY)
        qk_port_state_qwpa_transition(info, QK_PORT_QWPA_STATE_ATTACH_START);
    return info;
}

// Returns 0 when both describe the same attachment, which is how attach() spots a repeated
// notification. Two nulls are equal and a null stored side sorts first. Fields that mean nothing
// for the given type are skipped, and vm_name, conn_dev_str and ls_port_num take no part.
int qk_cmp_attach_data(const qk_attach_data_t *d, const qk_attach_notify_t *n)
{
    if (!d && !n)
        return 0;
    if (!d)
        return -1;
    if (!n)
        return 1;
    int r;
    if ((r = cmp_u(d->ds_port_type, n->attached)))
        return r;
    // The types were found equal just above, so testing the stored one is enough.
    if (d->ds_port_type == 1 && (r = cmp_u(d->ds_port_num, n->ds_port)))
        return r;
    if ((d->ds_port_type == 4 || d->ds_port_type == 5) &&
        (r = cmp_str(d->port_key, bounded(n->text372, sizeof n->text372).text, 76)))
        return r;
    if ((r = cmp_u(d->ds_id_type, n->kind)))
        return r;
    if (d->ds_id_type && (r = cmp_str(d->ds_uuid, bounded(n->ds_uuid, sizeof n->ds_uuid).text, 48)))
        return r;
    if ((r = memcmp(d->mac, n->mac, 6)))
        return r < 0 ? -1 : 1;
    if ((r = cmp_u(d->alias_type, n->alias_type)))
        return r;
    if (d->alias_type &&
        (r = cmp_str(d->profile_alias, bounded(n->profile_alias, sizeof n->profile_alias).text, 81)))
        return r;
    if ((r = cmp_str(d->pp_guid, bounded(n->text448, sizeof n->text448).text, 81)))
        return r;
    if ((r = cmp_str(d->network_guid, bounded(n->text529, sizeof n->text529).text, 81)))
        return r;
    if ((r = cmp_u(d->port_type, n->conn_type)))
        return r;
    // The port number is skipped for type 0 and for named ports.
    if (d->port_type != 0 && !is_named(d->port_type) && (r = cmp_u(d->port_num, n->nic_num)))
        return r;
    if ((r = cmp_u(d->uuid_type, n->uuid_type)))
        return r;
    if (d->uuid_type)
        return cmp_str(d->vm_uuid, bounded(n->vm_uuid, sizeof n->vm_uuid).text, 48);
    return 0;
}

// Returns the waiting partner when an active record was freed; the caller then owns it and has to
// queue it. In all other cases the result is null, whether or not info was freed.
qk_attach_info *qk_free_attach_info(qk_attach_info *info, int force)
{
    const char *fn = "qk_free_attach_info";
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: null attach info ", fn);
        return nullptr;
    }
    qk_attach_info *partner = info->pending;
    // The supervisor still holds this attach, so the record has to stay until the detach is
    // through; force overrides that.
    if (!force && (info->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED)) {
        PA_LOG(QKDEBUG_INFO, "Not freeing attach record: detach pending");
        return nullptr;
    }
    qk_attach_info *result = nullptr;
    if (!(info->flags & QK_ATT_INFO_FLAG_PENDING_ATTACH)) {
        qk_port_dequeue_attach_retry(info);
        qk_port_dequeue_attach(info);
        result = partner;
    } else {
        // In a waiting record the pending field points back to the active one. That link is cut so
        // the active record does not keep a pointer to freed memory.
        qk_attach_info *active_info = partner;
        QK_ASSERT(active_info != NULL);
        if (active_info)
            active_info->pending = nullptr;
        info->pending = nullptr;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Freeing attach info for %s", fn, info->short_name);
    if (info->att_data)
        qk_free_attach_data(info->att_data);
    info->att_data = nullptr;
    // Timers are cancelled before the record is released, so none can fire for freed memory.
    if (info->errdis_timer) {
        dpa_platform_timer_cancel(info->errdis_timer);
        info->errdis_timer = 0;
    }
    if (info->qwpa_resend_timer) {
        dpa_platform_timer_cancel(info->qwpa_resend_timer);
        info->qwpa_resend_timer = 0;
        // A resend timer still set on a record whose vtep_ip is 0 goes with a transmit slot, which
        // has to be given back.
        if (info->vtep_ip == 0)
            qk_qwpa_release_xmit_slot();
    }
    qk_heap_free(qk_attach_info_heap, info);
    return result;
}

// An if_index of 0 is logged as an error, while a missing table or an unknown port gives null
// silently.
qk_attach_info *qk_port_get_attach(uint32_t if_index)
{
    if (if_index == 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid ifindex", "qk_port_get_attach");
        return nullptr;
    }
    qk_attach_info *info = nullptr;
    if (!attach_info_table || qk_int32hash_tbl_read(attach_info_table, if_index, &info) != 0)
        return nullptr;
    return info;
}

qk_attach_info *qk_port_get_attach_by_ltl(uint32_t ltl)
{
    const char *fn = "qk_port_get_attach_by_ltl";
    if (ltl == 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid ltl", fn);
        return nullptr;
    }
    uint32_t if_index = 0;
    uint32_t rc = dpa_qk_get_port_if_index(ltl, &if_index);
    // An if_index of 0 counts as not found even when the call succeeds.
    if (rc == 0 && if_index != 0)
        return qk_port_get_attach(if_index);
    PA_LOG(QKDEBUG_DEBUG, "%s: Couldn't get ifindex for ltl %u; retval: %d, ifindex: %u", fn, ltl, (int)rc,
           if_index);
    return nullptr;
}

// buffer must have room for a record pointer. There is no result to report a miss, so the caller
// should set it to null first.
void qk_attach_table_read(uint32_t if_index, void *buffer)
{
    if (attach_info_table && buffer)
        qk_int32hash_tbl_read(attach_info_table, if_index, buffer);
}
