// The port attach table: an agent attaches a port by description (a port
// UUID, its class, MAC address, virtual-machine identity and profile alias);
// the data path picks a free LTL of the class, or updates the port already
// attached under that UUID, creates and brings up the port, keeps the record
// per LTL and announces the attach with notification 2. Detach is by the
// same UUID.
//
// qk_ltl_attach_table holds one slot per LTL 0-1039 with its own lock; the
// key index (attach_info_table) maps the 32-bit FNV hash of a port UUID to
// the LTL of its latest attach. A hash names a port only after its stored
// UUID has been compared, so UUIDs whose hashes collide stay apart.
#include <cstring>
#include <iterator>

#include <hsw/qk_ltl.h>
#include <hsw/qkdebug_level.h>

#include "qk_binheap.h"
#include "agent/qk_dpa_ops.h"
#include "attach/qk_attach.h"
#include "qk_fnv.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qk_platform.h"
#include "qkdebug_flags.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "card/qk_card.h"
#include "switch/qk_hostprop_ops.h"
#include "attach/qk_attach_log.h"

// The attach record (crosses the ioctl as buffer 1 of operations 763, 765).
struct qk_attach_data_t {
    uint64_t caller64;
    uint32_t ltl;           // on entry 0 (choose) or the LTL to use; on return the LTL used
    uint32_t caller32;
    uint32_t ds_port_num;
    uint8_t mac[6];
    uint8_t alias_type;
    uint8_t port_class;     // QK_ATTACH_CLASS_*
    uint8_t byte28;
    char port_uuid[48];
    char vm_uuid[48];
    char vm_name[64];
    char profile_alias[81];
    uint8_t tail[2];
};
// These checks pin the layout at build time. The fields end at byte 270 and the two tail bytes
// bring the size to 272, a multiple of 8, so no hidden padding is copied out.
static_assert(sizeof(qk_attach_data_t) == 272);
static_assert(offsetof(qk_attach_data_t, ltl) == 8);
static_assert(offsetof(qk_attach_data_t, caller32) == 12);
static_assert(offsetof(qk_attach_data_t, ds_port_num) == 16);
static_assert(offsetof(qk_attach_data_t, mac) == 20);
static_assert(offsetof(qk_attach_data_t, alias_type) == 26);
static_assert(offsetof(qk_attach_data_t, port_class) == 27);
static_assert(offsetof(qk_attach_data_t, byte28) == 28);
static_assert(offsetof(qk_attach_data_t, port_uuid) == 29);
static_assert(offsetof(qk_attach_data_t, vm_uuid) == 77);
static_assert(offsetof(qk_attach_data_t, vm_name) == 125);
static_assert(offsetof(qk_attach_data_t, profile_alias) == 189);
static_assert(offsetof(qk_attach_data_t, tail) == 270);

enum : uint8_t {
    QK_ATTACH_CLASS_UPLINK = 1,     // LTL 18-49
    QK_ATTACH_CLASS_VETH = 2,       // LTL 50-1039
    QK_ATTACH_CLASS_INTERNAL = 4,   // LTL 8-17
};

// Attach modes (the key of operation 765).
enum : uint32_t {
    QK_ATTACH_MODE_CREATE = 0,      // also creates the port in the port table
    QK_ATTACH_MODE_NO_LOOKUP = 3,   // skips the lookup by UUID
};

// Being one past the highest LTL, 1040 also serves as the "none found" value in find_uuid and in
// the search for a free LTL.
inline constexpr uint32_t QK_ATTACH_SLOTS = 1040;
inline constexpr uint32_t QK_ATTACH_BUCKETS = 1024;

namespace {

// The slot owns its record, which comes from the data-path heap and is freed in release_record.
// The pointer is changed under the lock but also read without it, hence the atomic loads and
// release stores.
struct qk_attach_slot {
    qk_platform_lock_t lock;
    qk_attach_data_t *data;
};

qk_attach_slot qk_ltl_attach_table[QK_ATTACH_SLOTS];
// Values are LTLs. An entry is a hint that find_uuid checks against the slot, since a later attach
// with the same hash can take it over.
qk_int32hash_tbl_t *attach_info_table;
// Supplies the index table's entries, so it is created before the table and destroyed after it.
qk_mempool_t *qk_attach_pool;

// The caller must have checked that ltl is below QK_ATTACH_SLOTS; nothing here checks the array
// index.
void slot_lock(uint32_t ltl, const char *fn, int line)
{
    ATTACH_LOG(QKDEBUG_DEBUG, "Locking attach data ltl %d\n", (int)ltl);
    qk_platform_lock_acquire(qk_ltl_attach_table[ltl].lock, fn, line);
}

void slot_unlock(uint32_t ltl, const char *fn, int line)
{
    qk_platform_lock_release(qk_ltl_attach_table[ltl].lock, fn, line);
    ATTACH_LOG(QKDEBUG_DEBUG, "Unlocking attach data ltl %d\n", (int)ltl);
}

// Macros rather than plain calls, so that __func__ and __LINE__ name the place that takes or
// releases the lock.
#define SLOT_LOCK(ltl) slot_lock((ltl), __func__, __LINE__)
#define SLOT_UNLOCK(ltl) slot_unlock((ltl), __func__, __LINE__)

// Copies a text into a field, cut to the field and terminated within it.
void copy_text(char *dst, size_t dst_len, const char *src, size_t src_len)
{
    size_t n = strnlen(src, src_len);
    if (n > dst_len - 1)
        n = dst_len - 1;
    memset(dst, 0, dst_len);
    memcpy(dst, src, n);
}

bool same_uuid(const qk_attach_data_t *rec, const char *uuid)
{
    return strncmp(rec->port_uuid, uuid, sizeof(rec->port_uuid)) == 0;
}

// Gives the inclusive LTL range in which a new port of the class is placed. For an unknown class
// it returns false and leaves both outputs unset, so the caller must not read them.
bool class_range(uint8_t port_class, uint32_t *first, uint32_t *last)
{
    switch (port_class) {
    case QK_ATTACH_CLASS_VETH:
        *first = QK_LTL_FIRST_VETH;
        *last = QK_ATTACH_SLOTS - 1;
        return true;
    case QK_ATTACH_CLASS_INTERNAL:
        *first = 8;
        *last = 17;
        return true;
    case QK_ATTACH_CLASS_UPLINK:
        *first = 18;
        *last = 49;
        return true;
    default:
        return false;
    }
}

// The LTL whose record carries this UUID, or QK_ATTACH_SLOTS: the key index
// first, then (its entry names another UUID, or none) the slots. Reads the
// slot pointers without their locks, as the announcements do.
uint32_t find_uuid(const char *uuid)
{
    uint32_t key = fnv_32_str_a(uuid, QK_FNV32_BASIS);
    uint32_t ltl;
    // The index answer counts only if the slot still holds a record with this very UUID. Say A at
    // LTL 60 and B at 61 share a hash and the entry says 61: a search for A fails the comparison
    // and finds 60 in the scan below.
    if (qk_int32hash_tbl_read(attach_info_table, key, &ltl) == 0 && ltl < QK_ATTACH_SLOTS) {
        // Acquire pairs with the release store in qk_attach_port, so a reader that sees the
        // pointer also sees the filled-in record.
        const qk_attach_data_t *rec = __atomic_load_n(&qk_ltl_attach_table[ltl].data, __ATOMIC_ACQUIRE);
        if (rec && same_uuid(rec, uuid))
            return ltl;
    }
    for (uint32_t i = 0; i < QK_ATTACH_SLOTS; i++) {
        const qk_attach_data_t *rec = __atomic_load_n(&qk_ltl_attach_table[i].data, __ATOMIC_ACQUIRE);
        if (rec && same_uuid(rec, uuid))
            return i;
    }
    return QK_ATTACH_SLOTS;
}

// Removes the slot's record (the slot is locked): the port's device handle is
// dropped first when it is this record, the key index entry when it names
// this LTL.
void release_record(uint32_t ltl)
{
    qk_attach_data_t *rec = qk_ltl_attach_table[ltl].data;
    if (!rec)
        return;
    // The port's device handle is the record pointer itself, so it must go before the memory is
    // freed. A handle that belongs to something else is left alone.
    if (qk_get_port_platform_device(ltl) == rec)
        qk_set_port_platform_device(ltl, nullptr);
    uint32_t key = fnv_32_str_a(rec->port_uuid, QK_FNV32_BASIS), mapped;
    // The entry may by now name another LTL whose UUID has the same hash; removing it then would
    // take away that port's fast lookup.
    if (qk_int32hash_tbl_read(attach_info_table, key, &mapped) == 0 && mapped == ltl)
        qk_int32hash_tbl_remove(attach_info_table, key);
    // The slot is emptied before the free, so that later readers find null instead of the old
    // pointer.
    __atomic_store_n(&qk_ltl_attach_table[ltl].data, nullptr, __ATOMIC_RELEASE);
    qk_heap_free(qk_datapath_heap, rec);
}

// No record in the slot and no port bound to the LTL: a port entry made
// ahead (every virtual LTL has one from the start) that holds no device is
// free.
bool ltl_free(uint32_t ltl)
{
    return !__atomic_load_n(&qk_ltl_attach_table[ltl].data, __ATOMIC_ACQUIRE) &&
           (!qk_port_entry_valid(ltl) || !qk_get_port_platform_device(ltl));
}

// Detaches the port at ltl (by UUID from operation 766 or the exit).
uint32_t detach_ltl(uint32_t ltl, const char *fn)
{
    SLOT_LOCK(ltl);
    if (!qk_ltl_attach_table[ltl].data) {
        ATTACH_LOG(QKDEBUG_ERROR, "%s: Attach Table data Invalid %d\n", fn, (int)ltl);
        SLOT_UNLOCK(ltl);
        return QK_DPA_STATUS_INVALID;
    }
    // The record stays in its slot in this case; qk_attach_exit relies on the error status to
    // release such a leftover itself.
    if (!qk_port_entry_valid(ltl)) {
        ATTACH_LOG(QKDEBUG_ERROR, "%s: LTL Invalid %d\n", fn, (int)ltl);
        SLOT_UNLOCK(ltl);
        return QK_DPA_STATUS_INVALID;
    }
    // The notification comes before the release because qk_notify_port builds it from the slot's
    // record. It runs with the slot locked, so qk_notify_port must never take that lock.
    qk_notify_port(ltl, QK_ATTACH_OP_DETACH_VM);
    release_record(ltl);
    SLOT_UNLOCK(ltl);
    return QK_DPA_STATUS_OK;
}

// Undoes a new attach whose port could not be set up.
void undo_attach(uint32_t ltl)
{
    ATTACH_LOG(QKDEBUG_WARNING, "qk_attach_port: Attach failed; detaching ltl %d\n", (int)ltl);
    ATTACH_PORTLOG(QKDEBUG_ERROR, ltl, "%s: Attach failed; detaching ltl %d\n", "qk_attach_port", (int)ltl);
    SLOT_LOCK(ltl);
    // Creation may have failed before a port entry existed, so the detach is announced only for a
    // valid entry; the record is released in both cases.
    if (qk_port_entry_valid(ltl))
        qk_notify_port(ltl, QK_ATTACH_OP_DETACH_VM);
    release_record(ltl);
    SLOT_UNLOCK(ltl);
}

// Logs, undoes the attach and returns the failure status, so a setup step can simply return its
// result. The two formats differ: msg takes only the LTL, port_msg takes the function name and
// then the LTL.
uint32_t attach_fail(uint32_t ltl, const char *msg, const char *port_msg)
{
    ATTACH_LOG(QKDEBUG_WARNING, msg, (int)ltl);
    ATTACH_PORTLOG(QKDEBUG_ERROR, ltl, port_msg, "qk_attach_port", (int)ltl);
    undo_attach(ltl);
    return QK_DPA_STATUS_FAIL;
}

// Operations 763 and 765 are registered with the record size because their handlers copy all 272
// bytes and receive no length argument.
const qk_dpa_op_impl qk_attach_ops[] = {
    {763, "qk_get_ltl_attach_data", nullptr, qk_get_ltl_attach_data, nullptr, nullptr, sizeof(qk_attach_data_t), 0},
    {764, "qk_get_attach_data", nullptr, qk_get_attach_data, nullptr, nullptr, 0, 0},
    {765, "qk_attach_port", nullptr, qk_attach_port, nullptr, nullptr, sizeof(qk_attach_data_t), 0},
    {766, "qk_detach_port", nullptr, nullptr, qk_detach_port, nullptr, 0, 0},
    {767, "qk_set_attach_data", nullptr, qk_set_attach_data, nullptr, nullptr, 0, 0},
    {768, "qk_notify_attached_ports", nullptr, qk_notify_attached_ports, nullptr, nullptr, 0, 0},
};

}  // namespace

// Attach, lookup and release must all hash with this function and the same start value; otherwise
// an index entry is not found again, neither for a lookup nor for its removal.
uint32_t fnv_32_str_a(const char *text, uint32_t start)
{
    return qk_fnv1_32_str(text, start);
}

// Sets up locks, pool, index and then the operations; returns 0, or 1 after undoing the steps
// already done. Registration comes last so that no request arrives before the table is usable.
uint32_t qk_attach_init(void)
{
    for (uint32_t i = 0; i < QK_ATTACH_SLOTS; i++) {
        qk_ltl_attach_table[i].data = nullptr;
        if (qk_platform_lock_create(&qk_ltl_attach_table[i].lock, "hsw_qk_spin_lock_init", 0) != 0) {
            // Destroys only the locks made so far: a failure at i = 3 destroys 2, 1 and 0.
            while (i-- > 0)
                qk_platform_lock_destroy(qk_ltl_attach_table[i].lock);
            return 1;
        }
    }
    qk_attach_pool = qk_int32hash_mempool_create("PORT_ATTACH", sizeof(uint32_t));
    attach_info_table = qk_attach_pool && qk_datapath_heap
                            ? qk_int32hash_tbl_create(qk_datapath_heap, QK_ATTACH_BUCKETS, nullptr, sizeof(uint32_t),
                                                      qk_attach_pool)
                            : nullptr;
    if (!attach_info_table || qk_dpa_op_register(qk_attach_ops, std::size(qk_attach_ops)) != 0) {
        if (attach_info_table)
            qk_int32hash_tbl_destroy(attach_info_table);
        attach_info_table = nullptr;
        if (qk_attach_pool)
            qk_mempool_destroy(qk_attach_pool);
        qk_attach_pool = nullptr;
        for (qk_attach_slot &s : qk_ltl_attach_table)
            qk_platform_lock_destroy(s.lock);
        return 1;
    }
    return 0;
}

// Unregisters the operations first so that no new attach arrives through them, then detaches the
// remaining ports while locks and index still exist, since both are needed to release a record.
uint32_t qk_attach_exit(void)
{
    qk_dpa_op_unregister(qk_attach_ops, std::size(qk_attach_ops));
    for (uint32_t i = 0; i < QK_ATTACH_SLOTS; i++) {
        if (!qk_ltl_attach_table[i].data)
            continue;
        if (detach_ltl(i, "qk_attach_exit") != QK_DPA_STATUS_OK) {
            // A record whose port has gone: released all the same.
            SLOT_LOCK(i);
            release_record(i);
            SLOT_UNLOCK(i);
        }
    }
    for (qk_attach_slot &s : qk_ltl_attach_table) {
        qk_platform_lock_destroy(s.lock);
        s.lock = nullptr;
    }
    if (attach_info_table)
        qk_int32hash_tbl_destroy(attach_info_table);
    attach_info_table = nullptr;
    // The pool follows the table that draws on it, and its destroy result becomes the return
    // value.
    int r = qk_attach_pool ? qk_mempool_destroy(qk_attach_pool) : 0;
    qk_attach_pool = nullptr;
    return (uint32_t)r;
}

// 765.
uint32_t qk_attach_port(uint32_t mode, void *buffer)
{
    const char *fn = "qk_attach_port";
    if (!buffer) {
        ATTACH_LOG(QKDEBUG_ERROR, "qk_attach_port: data is NULL\n");
        return QK_DPA_STATUS_INVALID;
    }
    qk_attach_data_t req;
    // Working on a copy keeps the request stable; the caller's buffer is written again only on
    // success, and then only in its ltl field.
    memcpy(&req, buffer, sizeof(req));
    uint32_t ltl = req.ltl;
    bool update = false;
    // A nonzero LTL is taken as the caller's choice, with no lookup by UUID and no search. Zero
    // asks for one to be chosen, so LTL 0 itself can never be attached.
    if (ltl != 0) {
        if (ltl >= QK_ATTACH_SLOTS)
            return QK_DPA_STATUS_INVALID;
        SLOT_LOCK(ltl);
        // A record already in the slot is replaced.
        release_record(ltl);
    } else {
        uint32_t first, last;
        if (!class_range(req.port_class, &first, &last)) {
            ATTACH_LOG(QKDEBUG_WARNING, "qk_attach_port: LTL type %d invalid\n", (int)req.port_class);
            ATTACH_PORTLOG(QKDEBUG_ERROR, 0, "%s: LTL type %d invalid\n", fn, (int)req.port_class);
            return QK_DPA_STATUS_INVALID;
        }
        uint32_t found = QK_ATTACH_SLOTS;
        // One byte longer than the field, so that a UUID filling it completely is still terminated
        // for hashing.
        char uuid[sizeof(req.port_uuid) + 1] = {};
        memcpy(uuid, req.port_uuid, sizeof(req.port_uuid));
        if (mode != QK_ATTACH_MODE_NO_LOOKUP)
            found = find_uuid(uuid);
        if (found < QK_ATTACH_SLOTS) {
            ltl = found;
            // find_uuid ran without this lock, so the slot has to be looked at again below before
            // its record is trusted to be the one found.
            SLOT_LOCK(ltl);
            if (ltl > last) {
                SLOT_UNLOCK(ltl);
                ATTACH_LOG(QKDEBUG_WARNING, "qk_attach_port: Out of LTLs\n");
                ATTACH_PORTLOG(QKDEBUG_ERROR, ltl, "%s: Out of LTLs\n", fn);
                return QK_DPA_STATUS_NOPORT;
            }
            // Detached meanwhile: a new record; another port now: a new LTL.
            const qk_attach_data_t *rec = qk_ltl_attach_table[ltl].data;
            if (rec && !same_uuid(rec, uuid)) {
                SLOT_UNLOCK(ltl);
                found = QK_ATTACH_SLOTS;
            } else {
                // With the record gone, the now empty slot is reused for a new record and stays
                // locked.
                update = rec != nullptr;
            }
        }
        if (found >= QK_ATTACH_SLOTS) {
            ltl = QK_ATTACH_SLOTS;
            for (uint32_t c = first; c <= last; c++) {
                // Tested first without the lock, so that taken LTLs are passed over cheaply, and
                // again with it, because another attach may have claimed the LTL in between.
                if (!ltl_free(c))
                    continue;
                SLOT_LOCK(c);
                if (ltl_free(c)) {
                    ltl = c;
                    // Leaves the loop with the slot still locked; slots that were not chosen are
                    // unlocked.
                    break;
                }
                SLOT_UNLOCK(c);
            }
            if (ltl >= QK_ATTACH_SLOTS) {
                ATTACH_LOG(QKDEBUG_WARNING, "qk_attach_port: Out of LTLs\n");
                ATTACH_PORTLOG(QKDEBUG_ERROR, 0, "%s: Out of LTLs\n", fn);
                return QK_DPA_STATUS_NOPORT;
            }
        }
    }

    // On every path that arrives here, slot ltl is locked and update tells whether it already
    // holds this UUID's record.
    qk_attach_data_t *rec;
    if (!update) {
        ATTACH_LOG(QKDEBUG_DEBUG, "%s: Allocating LTL %d\n", fn, (int)ltl);
        rec = qk_datapath_heap ? static_cast<qk_attach_data_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(*rec)))
                               : nullptr;
        if (!rec) {
            ATTACH_LOG(QKDEBUG_WARNING, "Can't allocate attach data for ltl %d\n", (int)ltl);
            ATTACH_PORTLOG(QKDEBUG_ERROR, ltl, "%s: Can't allocate attach data for ltl %d\n", fn, (int)ltl);
            SLOT_UNLOCK(ltl);
            return QK_DPA_STATUS_FAIL;
        }
        // The ltl field stays 0 until the port is created, and qk_notify_attached_ports skips such
        // records.
        memset(rec, 0, sizeof(*rec));
        rec->caller64 = req.caller64;
        rec->caller32 = req.caller32;
        rec->ds_port_num = req.ds_port_num;
        memcpy(rec->mac, req.mac, sizeof(rec->mac));
        rec->alias_type = req.alias_type;
        rec->port_class = req.port_class;
        copy_text(rec->port_uuid, sizeof(rec->port_uuid), req.port_uuid, sizeof(req.port_uuid));
        copy_text(rec->vm_uuid, sizeof(rec->vm_uuid), req.vm_uuid, sizeof(req.vm_uuid));
        copy_text(rec->vm_name, sizeof(rec->vm_name), req.vm_name, sizeof(req.vm_name));
        copy_text(rec->profile_alias, sizeof(rec->profile_alias), req.profile_alias, sizeof(req.profile_alias));
        // Published only when complete, as readers without the lock may use it at once.
        __atomic_store_n(&qk_ltl_attach_table[ltl].data, rec, __ATOMIC_RELEASE);
    } else {
        rec = qk_ltl_attach_table[ltl].data;
        ATTACH_LOG(QKDEBUG_DEBUG, "%s: Updating ltl %d\n", fn, (int)ltl);
        ATTACH_PORTLOG(QKDEBUG_INFO, ltl, "%s: No need to create LTL, just update ltl %d\n", fn, (int)ltl);
        // In an update a zero number, an all-zero MAC or an empty text means "keep the stored
        // value", so a field cannot be cleared this way. The port class is not taken from the
        // request at all.
        if (req.caller64)
            rec->caller64 = req.caller64;
        if (req.caller32)
            rec->caller32 = req.caller32;
        if (req.ds_port_num)
            rec->ds_port_num = req.ds_port_num;
        if (req.alias_type)
            rec->alias_type = req.alias_type;
        static const uint8_t zero_mac[6] = {};
        if (memcmp(req.mac, zero_mac, sizeof(zero_mac)) != 0)
            memcpy(rec->mac, req.mac, sizeof(rec->mac));
        if (req.port_uuid[0])
            copy_text(rec->port_uuid, sizeof(rec->port_uuid), req.port_uuid, sizeof(req.port_uuid));
        if (req.vm_uuid[0])
            copy_text(rec->vm_uuid, sizeof(rec->vm_uuid), req.vm_uuid, sizeof(req.vm_uuid));
        if (req.vm_name[0])
            copy_text(rec->vm_name, sizeof(rec->vm_name), req.vm_name, sizeof(req.vm_name));
        if (req.profile_alias[0])
            copy_text(rec->profile_alias, sizeof(rec->profile_alias), req.profile_alias, sizeof(req.profile_alias));
    }
    SLOT_UNLOCK(ltl);

    if (update) {
        ATTACH_LOG(QKDEBUG_DEBUG, "qk_attach_port: updating ltl %d\n", (int)ltl);
    } else {
        ATTACH_LOG(QKDEBUG_DEBUG, "%s: Creating ltl %d\n", fn, (int)ltl);
        // In the other modes the port entry is not created here; the steps below then work on
        // whatever entry the LTL already has.
        if (mode == QK_ATTACH_MODE_CREATE) {
            uint32_t type = rec->port_class;
            if (qk_create_port(ltl, &type) != 0)
                return attach_fail(ltl, "qk_attach_port: Can't create ltl %d\n", "%s: Can't create ltl %d\n");
        }
        // From here on a re-announcement by operation 768 includes this port.
        rec->ltl = ltl;
        // Binding the record as the port's device also marks the LTL as taken for ltl_free.
        if (qk_set_port_platform_device(ltl, rec) != 0)
            return attach_fail(ltl, "qk_attach_port: Can't set platform device for ltl %d\n",
                               "%s: Can't set platform device for ltl %d\n");
        uint32_t up = 1;
        if (qk_set_port_admin_state(ltl, &up) != 0)
            return attach_fail(ltl, "qk_attach_port: Can't set admin state for %d\n",
                               "%s: Can't set admin state for ltl %d\n");
        uint32_t mac_len = sizeof(rec->mac);
        if (qk_set_port_mac_addr(ltl, rec->mac, &mac_len) != 0)
            return attach_fail(ltl, "qk_attach_port: Can't MAC address %d\n", "%s: Can't set MAC address %d\n");
        // The scan in find_uuid already finds the published record before this point, so the entry
        // only makes later lookups faster.
        qk_int32hash_tbl_add(attach_info_table, fnv_32_str_a(rec->port_uuid, QK_FNV32_BASIS), &ltl);
        // Announced last, once the device, admin state and MAC address are in place.
        qk_notify_port(ltl, QK_ATTACH_OP_ATTACH_VM);
    }
    rec->byte28 = 0;
    // Runs for new and updated ports alike, with the stored alias, so an update that leaves the
    // alias empty passes on the earlier one.
    qk_hostprop_ops.port_pg_data_update(ltl, rec->profile_alias);
    // Tells the caller which LTL was used; the other fields of its buffer stay as they were sent.
    memcpy(static_cast<uint8_t *>(buffer) + offsetof(qk_attach_data_t, ltl), &ltl, sizeof(ltl));
    ATTACH_LOG(QKDEBUG_DEBUG, "%s: Success LTL %d Port UUID %.48s\n", fn, (int)ltl, rec->port_uuid);
    ATTACH_PORTLOG(QKDEBUG_INFO, ltl, "%s Success \n", fn);
    return QK_DPA_STATUS_OK;
}

// 766: the port UUID as text; the count is its length in bytes.
uint32_t qk_detach_port(uint32_t key, void *buffer, uint32_t *count)
{
    (void)key;
    const char *fn = "qk_detach_port";
    if (!buffer || !count || *count == 0)
        return QK_DPA_STATUS_INVALID;
    char uuid[sizeof(qk_attach_data_t::port_uuid) + 1] = {};
    // The text may come without a terminator, so the length is bounded by the count; the zeroed
    // local buffer then terminates the copy.
    size_t n = strnlen(static_cast<const char *>(buffer), *count);
    if (n > sizeof(uuid) - 1)
        n = sizeof(uuid) - 1;
    memcpy(uuid, buffer, n);
    uint32_t ltl = 0;
    // An empty text skips the lookup and goes on with LTL 0, whose slot never holds a record, so
    // detach_ltl answers QK_DPA_STATUS_INVALID.
    if (n) {
        uint32_t key32 = fnv_32_str_a(uuid, QK_FNV32_BASIS);
        ATTACH_LOG(QKDEBUG_DEBUG, "%s: HashTbl Lookup key %d\n", fn, (int)key32);
        ltl = find_uuid(uuid);
        if (ltl >= QK_ATTACH_SLOTS) {
            ATTACH_LOG(QKDEBUG_ERROR, "%s: Ltl Lookup fail %d\n", fn, (int)key32);
            return QK_DPA_STATUS_INVALID;
        }
    }
    ATTACH_LOG(QKDEBUG_DEBUG, "%s: Ltl Lookup val %d\n", fn, (int)ltl);
    return detach_ltl(ltl, fn);
}

// 763.
uint32_t qk_get_ltl_attach_data(uint32_t ltl, void *buffer)
{
    if (!buffer) {
        ATTACH_LOG(QKDEBUG_WARNING, "get_ltl_attach_data NULL\n");
        return QK_DPA_STATUS_INVALID;
    }
    if (ltl >= QK_ATTACH_SLOTS) {
        ATTACH_LOG(QKDEBUG_WARNING, "get_ltl_attach_data ltl too large %d\n", (int)ltl);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t status = QK_DPA_STATUS_OK;
    // The lock is held across the copy so that the record can be neither freed nor updated halfway
    // through it.
    SLOT_LOCK(ltl);
    const qk_attach_data_t *rec = qk_ltl_attach_table[ltl].data;
    if (!rec) {
        ATTACH_LOG(QKDEBUG_WARNING, "get_ltl_attach_data NULL for ltl %d\n", (int)ltl);
        status = QK_DPA_STATUS_INVALID;
    } else if (!qk_port_entry_valid(ltl)) {
        // A record whose port entry is no longer valid is refused, and the buffer stays untouched.
        ATTACH_LOG(QKDEBUG_WARNING, "get_ltl_attach_data invalid for ltl %d\n", (int)ltl);
        status = QK_DPA_STATUS_INVALID;
    } else {
        memcpy(buffer, rec, sizeof(*rec));
    }
    SLOT_UNLOCK(ltl);
    return status;
}

// 764 and 767 are kept for the agent's numbering and always refuse.
uint32_t qk_get_attach_data(uint32_t key, void *buffer)
{
    (void)key;
    (void)buffer;
    return QK_DPA_STATUS_INVALID;
}

uint32_t qk_set_attach_data(uint32_t key, void *buffer)
{
    (void)key;
    (void)buffer;
    return QK_DPA_STATUS_INVALID;
}

// 768: announces every attached port of the class again.
uint32_t qk_notify_attached_ports(uint32_t port_class, void *buffer)
{
    (void)buffer;
    uint32_t first, last;
    if (port_class == QK_ATTACH_CLASS_UPLINK) {
        first = 18;
        last = 49;
    } else if (port_class == QK_ATTACH_CLASS_VETH) {
        first = QK_LTL_FIRST_VETH;
        last = QK_ATTACH_SLOTS - 1;
    } else {
        return QK_DPA_STATUS_OK;
    }
    for (uint32_t ltl = first; ltl <= last; ltl++) {
        const qk_attach_data_t *rec = __atomic_load_n(&qk_ltl_attach_table[ltl].data, __ATOMIC_ACQUIRE);
        if (rec && rec->ltl && rec->port_class == port_class)
            qk_notify_port(ltl, QK_ATTACH_OP_ATTACH_VM);
    }
    return QK_DPA_STATUS_OK;
}

// Builds notification 2 from the slot's record and hands it to qk_datapath_attach. The record must
// still be in its slot, for a detach as well. LTLs outside the uplink and vEth ranges, such as the
// internal 8-17, get -1 and no notification.
int qk_notify_port(uint32_t ltl, uint32_t event)
{
    const char *fn = "qk_notify_port";
    uint8_t dpa = 0;
    if (qk_get_dpa_status(0, &dpa) != 0) {
        ATTACH_LOG(QKDEBUG_WARNING, "%s: Failed getting DPA status, not sending notification\n", fn);
        return -1;
    }
    // While the agent is not ready nothing is sent and the result is still 0; an attach stays in
    // the table for operation 768 to announce later. A detach leaves no record behind, so only the
    // port's connect-reuse setting is cleared.
    if (dpa == 0) {
        ATTACH_LOG(QKDEBUG_INFO, "%s: Defering attach as DPA is not yet ready\n", fn);
        if (event == QK_ATTACH_OP_DETACH_VM) {
            uint32_t reuse = 0;
            qk_set_port_connect_reuse(ltl, &reuse);
        }
        return 0;
    }
    qk_attach_notify_t n;
    // Fields not set below must reach the agent as zero, since the structure is sent whole.
    memset(&n, 0, sizeof(n));
    bool uplink;
    if (ltl >= 18 && ltl <= 49) {
        uplink = true;
        n.conn_type = QK_ATTACH_CONN_UPLINK;
        uint32_t pc = 0;
        if (qk_get_port_pc_ltl(ltl, &pc) != 0) {
            ATTACH_LOG(QKDEBUG_ERROR, "%s: Get PC ltl failed for ltl %d\n", fn, (int)ltl);
            // A failed lookup does not stop the notification; the uplink is then announced with a
            // pc_ltl of 0.
            pc = 0;
        } else {
            ATTACH_LOG(QKDEBUG_DEBUG, "%s: ltl %d PC ltl %d\n", fn, (int)ltl, (int)pc);
        }
        n.pc_ltl = pc;
    } else if (ltl >= QK_LTL_FIRST_VETH && ltl < QK_ATTACH_SLOTS) {
        uplink = false;
        n.conn_type = QK_ATTACH_CONN_VM;
    } else {
        return -1;
    }
    const qk_attach_data_t *rec = __atomic_load_n(&qk_ltl_attach_table[ltl].data, __ATOMIC_ACQUIRE);
    if (!rec) {
        ATTACH_LOG(QKDEBUG_ERROR, "%s: Attach table for LTL (%d) is NULL\n", fn, (int)ltl);
        return -1;
    }
    uint32_t len = sizeof(n.ds_uuid);
    qk_get_card_switch_uuid(0, n.ds_uuid, &len);
    // Terminates the text whatever the getter wrote; the UUID and name of an uplink are treated
    // the same way.
    n.ds_uuid[sizeof(n.ds_uuid) - 1] = 0;
    n.kind = QK_ATTACH_RECORD_KIND;
    // For an uplink the two vm_ fields carry the card's UUID and name instead of a virtual
    // machine's.
    if (uplink) {
        n.uuid_type = QK_ATTACH_UUID_HOST;
        len = sizeof(n.vm_uuid);
        qk_get_card_uuid(0, n.vm_uuid, &len);
        n.vm_uuid[sizeof(n.vm_uuid) - 1] = 0;
        len = sizeof(n.vm_name);
        qk_get_card_name(0, n.vm_name, &len);
        n.vm_name[sizeof(n.vm_name) - 1] = 0;
        // Zero-based within the class: LTL 18 gives 0 and LTL 49 gives 31.
        n.port_index = ltl - 18;
    } else {
        n.uuid_type = QK_ATTACH_UUID_VM;
        n.port_index = ltl - QK_LTL_FIRST_VETH;
        // The limits include the terminator, so at most 62 characters of the name and 46 of the
        // UUID are sent.
        copy_text(n.vm_name, 63, rec->vm_name, sizeof(rec->vm_name));
        copy_text(n.vm_uuid, 47, rec->vm_uuid, sizeof(rec->vm_uuid));
    }
    n.alias_type = rec->alias_type;
    // Bit 0 of the flags marks a record without an alias type.
    if (rec->alias_type == 0)
        n.flags |= 0x01;
    n.attach_op = (uint8_t)event;
    // Set for a detach too; attach_op is what tells the two apart.
    n.attached = 1;
    n.ds_port = rec->ds_port_num;
    memcpy(n.mac, rec->mac, sizeof(n.mac));
    copy_text(n.profile_alias, 80, rec->profile_alias, sizeof(rec->profile_alias));
    ATTACH_LOG(QKDEBUG_DEBUG, "%s:Attach Data mac %x:%x:%x:%x:%x:%x of LTL %d\n", fn, n.mac[0], n.mac[1], n.mac[2],
               n.mac[3], n.mac[4], n.mac[5], (int)ltl);
    qk_datapath_attach(&n);
    return 0;
}
