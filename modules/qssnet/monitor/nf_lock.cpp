// NetFlow's locks (host spin locks, plain and read-write, of the data
// path's lock class, every take and release reported to the lock-count
// hook), the call path's serialisation and the plain lists of monitors,
// applied records and cached flows.
#include <mutex>

#include <hsw/qvs_trq.h>

#include "monitor/qk_netflow.h"
#include "vmk/vmk.h"

namespace {

// Wraps the host's spin locks, a mutex for the call path and intrusive lists for the monitor code.
// Lock creation, plain or in a room, goes through one helper that fills in the properties, and
// each spin-lock take and release also adjusts the host's lock count. The lists take no lock
// themselves, so callers must serialise changes to them. A link records the list that holds it,
// which is how double insertion and removal from the wrong list are refused.
std::mutex qk_nf_call_mutex;

vmk_Lock host(qk_nf_lock_t l)
{
    return static_cast<vmk_Lock>(l);
}

}  // namespace

namespace {

// A lock made by create (the host's call with the properties filled in).
template <typename Create>
int lock_make(qk_nf_lock_t *lock, uint32_t rank, bool rw, Create create)
{
    // The handle is cleared right after this test, so each later failure leaves null, which the
    // destroy function accepts.
    if (!lock)
        return -1;
    *lock = nullptr;
    vmk_SpinlockCreateProps props = {};
    // Name, heap and lock are tied to the calling module's identity, so the heap is looked up from
    // the ID set here.
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(props.moduleID);
    if (vmk_NameInitialize(&props.name, rw ? "hsw_qk_rwlock_init" : "hsw_qk_spin_hash_lock_init") != VMK_OK)
        return -1;
    props.type = rw ? VMK_SPINLOCK_RW : VMK_SPINLOCK;
    // Every lock made here shares one domain, and the caller's rank gives its place in the locking
    // order within it.
    props.domain = qk_dp_lock_class;
    props.rank = rank;
    vmk_Lock l = VMK_LOCK_INVALID;
    if (create(&props, &l) != VMK_OK)
        return -1;
    *lock = l;
    return 0;
}

}  // namespace

int qk_nf_lock_create(qk_nf_lock_t *lock, uint32_t rank, bool rw)
{
    return lock_make(lock, rank, rw, [](const vmk_SpinlockCreateProps *p, vmk_Lock *l) {
        return vmk_SpinlockCreate(p, l);
    });
}

int qk_nf_lock_room_create(qk_nf_lock_room_t *room, uint32_t slots)
{
    vmk_LockRoom r = nullptr;
    // The null test comes first, so no room is created that could not be handed back.
    if (!room || vmk_LockRoomCreate(slots, &r) != VMK_OK)
        return -1;
    *room = r;
    return 0;
}

void qk_nf_lock_room_destroy(qk_nf_lock_room_t *room)
{
    if (room && *room) {
        vmk_LockRoomDestroy(static_cast<vmk_LockRoom>(*room));
        *room = nullptr;
    }
}

// Differs from plain creation only in the host call: the lock is placed in the given slot of a
// room made beforehand.
int qk_nf_lock_create_in_room(qk_nf_lock_t *lock, qk_nf_lock_room_t room, uint32_t slot, uint32_t rank, bool rw)
{
    return lock_make(lock, rank, rw, [&](const vmk_SpinlockCreateProps *p, vmk_Lock *l) {
        return vmk_SpinlockCreateInRoom(p, static_cast<vmk_LockRoom>(room), slot, l);
    });
}

void qk_nf_lock_destroy(qk_nf_lock_t *lock)
{
    // Null pointers and empty handles are ignored, and the handle is cleared afterwards, so a
    // second destroy does nothing.
    if (lock && *lock) {
        vmk_SpinlockDestroy(host(*lock));
        *lock = nullptr;
    }
}

void qk_nf_spin_lock_at(qk_nf_lock_t lock, const char *fn, int line)
{
    // The count goes up before the lock is taken and down after it is released, so it is not lower
    // than the number of locks held through these wrappers. The caller's function and line go with
    // it.
    qvs_platform_incr_tql_lock_count(1, fn, (uint32_t)line);
    vmk_SpinlockLock(host(lock));
}

void qk_nf_spin_unlock_at(qk_nf_lock_t lock, const char *fn, int line)
{
    vmk_SpinlockUnlock(host(lock));
    qvs_platform_incr_tql_lock_count(-1, fn, (uint32_t)line);
}

void qk_nf_rd_lock_at(qk_nf_lock_t lock, const char *fn, int line)
{
    qvs_platform_incr_tql_lock_count(1, fn, (uint32_t)line);
    vmk_SpinlockReadLock(host(lock));
}

void qk_nf_rd_unlock_at(qk_nf_lock_t lock, const char *fn, int line)
{
    vmk_SpinlockReadUnlock(host(lock));
    qvs_platform_incr_tql_lock_count(-1, fn, (uint32_t)line);
}

void qk_nf_wr_lock_at(qk_nf_lock_t lock, const char *fn, int line)
{
    qvs_platform_incr_tql_lock_count(1, fn, (uint32_t)line);
    vmk_SpinlockWriteLock(host(lock));
}

void qk_nf_wr_unlock_at(qk_nf_lock_t lock, const char *fn, int line)
{
    vmk_SpinlockWriteUnlock(host(lock));
    qvs_platform_incr_tql_lock_count(-1, fn, (uint32_t)line);
}

void qk_nf_call_lock(void)
{
    // A std::mutex is not recursive: a thread that already holds the call lock must not take it
    // again.
    qk_nf_call_mutex.lock();
}

void qk_nf_call_unlock(void)
{
    qk_nf_call_mutex.unlock();
}

void qk_nf_list_make(qk_nf_list *l, uint32_t max)
{
    l->head = l->tail = nullptr;
    l->count = 0;
    // A maximum of 0 means no limit. Setting up a list that still has elements would forget them
    // without clearing their links.
    l->max = max;
    l->made = 1;
}

int qk_nf_list_push_head(qk_nf_list *l, qk_nf_link *e, void *data)
{
    // A link can be on one list at a time, so its list field must be null before insertion; new
    // links therefore have to start zeroed. A full list or one not made refuses as well.
    if (!l || !l->made || !e || e->list || (l->max && l->count >= l->max))
        return -1;
    e->data = data;
    e->prev = nullptr;
    e->next = l->head;
    // In an empty list the new element is also the tail.
    if (l->head)
        l->head->prev = e;
    else
        l->tail = e;
    l->head = e;
    e->list = l;
    l->count++;
    return 0;
}

// The same rules as for insertion at the head, but the element goes last, so a walk from the head
// meets elements in the order they were appended.
int qk_nf_list_append(qk_nf_list *l, qk_nf_link *e, void *data)
{
    if (!l || !l->made || !e || e->list || (l->max && l->count >= l->max))
        return -1;
    e->data = data;
    e->next = nullptr;
    e->prev = l->tail;
    if (l->tail)
        l->tail->next = e;
    else
        l->head = e;
    l->tail = e;
    e->list = l;
    l->count++;
    return 0;
}

int qk_nf_list_remove(qk_nf_list *l, qk_nf_link *e)
{
    // Ownership is checked by the link's list field, not by a walk, so removal takes constant
    // time.
    if (!l || !e || e->list != l)
        return -1;
    if (e->prev)
        e->prev->next = e->next;
    else
        l->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        l->tail = e->prev;
    e->next = e->prev = nullptr;
    // With its owner cleared the link can be inserted again, and a second removal returns -1.
    e->list = nullptr;
    l->count--;
    return 0;
}
