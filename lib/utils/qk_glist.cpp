// Generic lists.
#include "qk_glist.h"

#include <cstring>

#include "qk_assert.h"
#include "qk_build.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#if !QK_BUILD_DATAPATH
// The daemon's table has no row for the generic lists: their flag word lives here.
uint32_t qk_debug_print_qklist = QKDEBUG_DEFAULT_FLAGS;
#endif

#define GLIST_LOG(level, format, ...) QK_LOG(qk_debug_print_qklist, level, format __VA_OPT__(, ) __VA_ARGS__)

qk_list_action_vectors_t qk_list_action_vectors_default = {
    qk_list_enqueue_default, qk_list_dequeue_default, qk_list_requeue_default,
    qk_list_insert_default,  qk_list_remove_default,  qk_list_lookup_default,
};
uint32_t qk_list_ID;
uint32_t qk_list_is_vib_unload;

namespace {

qk_mempool_t *qklist_element_pool;
qk_mempool_t *qklist_header_pool;

inline bool initialised(const qklist_header *l) { return l && (l->flags & QKLIST_FLAG_INIT); }
inline bool automatic(const qklist_header *l) { return l->flags & QKLIST_FLAG_AUTOMATIC; }

void give_back(qklist_element *e)
{
    if (e && qklist_element_pool)
        qk_mempool_free(qklist_element_pool, e);
}

// The element of an adding operation: the caller's, or for an automatic list
// one from the element pool (*taken set). Null when the list refuses; an
// element taken here goes back to the pool.
qklist_element *supply(qklist_header *list, qklist_element *element, bool *taken)
{
    *taken = false;
    if (!element && list && automatic(list) && qklist_element_pool) {
        element = static_cast<qklist_element *>(qk_mempool_alloc(qklist_element_pool));
        if (element) {
            memset(element, 0, sizeof *element);
            *taken = true;
        }
    }
    bool ok = initialised(list) && (list->max == 0 || list->count < list->max) && element && !element->list;
    if (!ok) {
        if (*taken)
            give_back(element);
        return nullptr;
    }
    return element;
}

void link_tail(qklist_header *list, qklist_element *e)
{
    e->next = nullptr;
    e->prev = list->tail;
    if (list->tail)
        list->tail->next = e;
    else
        list->head = e;
    list->tail = e;
    e->list = list;
    list->count++;
}

void link_before(qklist_header *list, qklist_element *x, qklist_element *e)
{
    e->next = x;
    e->prev = x->prev;
    if (x->prev)
        x->prev->next = e;
    else
        list->head = e;
    x->prev = e;
    e->list = list;
    list->count++;
}

void unlink(qklist_header *list, qklist_element *e)
{
    if (e->prev)
        e->prev->next = e->next;
    else
        list->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        list->tail = e->prev;
    list->count--;
    e->next = e->prev = nullptr;
    e->list = nullptr;
}

void warn_if_busy(const qklist_header *list)
{
    if (list->count)
        GLIST_LOG(QKDEBUG_WARNING, "List(%u): Change State - warning! non-empty list 0x%p\n", list->id,
                  static_cast<const void *>(list));
}

// Destroys stay allowed until one finds a non-empty list.
bool destroy_allowed = true;
uint32_t destroy_refused;

}  // namespace

int qk_list_init(void)
{
    qklist_element_pool = qk_mempool_create("qklist_elements", sizeof(qklist_element));
    if (!qklist_element_pool) {
        GLIST_LOG(QKDEBUG_ERROR, "Can't create qklist_element pool\n");
        return -1;
    }
    qklist_header_pool = qk_mempool_create("qklist_headers", sizeof(qklist_header));
    if (!qklist_header_pool) {
        GLIST_LOG(QKDEBUG_ERROR, "Can't create qklist_header pool\n");
        qk_mempool_destroy(qklist_element_pool);
        qklist_element_pool = nullptr;
        return -1;
    }
    qk_mempool_set_max(qklist_element_pool, QKLIST_POOL_MAX);
    qk_mempool_set_max(qklist_header_pool, QKLIST_POOL_MAX);
    qk_list_ID = 0;
    return 0;
}

int qk_list_exit(void)
{
    int rc = 0;
    if (QK_ASSERT(qklist_element_pool != NULL))
        rc = -1;
    else
        qk_mempool_destroy(qklist_element_pool);
    if (QK_ASSERT(qklist_header_pool != NULL))
        rc = -1;
    else
        qk_mempool_destroy(qklist_header_pool);
    qklist_element_pool = nullptr;
    qklist_header_pool = nullptr;
    return rc;
}

qklist_header *qk_list_create(qklist_header *list, uint32_t max, const char *name, uint32_t flags)
{
    uint16_t own = 0;
    if (!list) {
        list = qklist_header_pool ? static_cast<qklist_header *>(qk_mempool_alloc(qklist_header_pool)) : nullptr;
        if (!list)
            return nullptr;
        own = QKLIST_FLAG_POOL;
    }
    memset(list, 0, sizeof *list);
    list->flags = own;
    list->id = qk_list_ID++;
    list->max = max & 0xFFFF;
    list->name = name ? name : "(unknown)";
    list->flags |= flags & QKLIST_FLAG_CREATE_MASK;
    list->info = qk_list_info_default;
    list->action = &qk_list_action_vectors_default;
    list->flags |= QKLIST_FLAG_INIT;
    GLIST_LOG(QKDEBUG_DEBUG, "List(%u): Create - list 0x%p, flags 0x%x, name %s\n", list->id,
              static_cast<void *>(list), list->flags, list->name);
    return list;
}

void qk_list_destroy(qklist_header *list)
{
    if (!list)
        return;
    if (qk_list_is_vib_unload && !destroy_allowed) {
        if (destroy_refused++ % 100 == 0)
            GLIST_LOG(QKDEBUG_ERROR, "%s : %d Destroy list failed %d times due to memory corruption \n", __func__,
                      __LINE__, destroy_refused);
        return;
    }
    GLIST_LOG(QKDEBUG_DEBUG, "List(%u): Destroy - list 0x%p\n", list->id, static_cast<void *>(list));
    if (list->count) {
        destroy_allowed = false;
        GLIST_LOG(QKDEBUG_ERROR, "Removed a non-empty list(%p, name: %s), having %u elements\n",
                  static_cast<void *>(list), list->name, list->count);
        GLIST_LOG(QKDEBUG_ERROR,
                  "%s:%d Subsequent calls to this function will return without removing list elements because "
                  "of a memory corruption\n",
                  __func__, __LINE__);
    }
    if (list->flags & QKLIST_FLAG_POOL)
        qk_mempool_free(qklist_header_pool, list);
    else
        list->flags = 0;
}

int qk_list_set_action(qklist_header *list, qk_list_action_vectors_t *table)
{
    if (!list)
        return 0;
    if (!table) {
        list->action = &qk_list_action_vectors_default;
        return 1;
    }
    const qk_list_action_vectors_t &d = qk_list_action_vectors_default;
    if (!table->enqueue) table->enqueue = d.enqueue;
    if (!table->dequeue) table->dequeue = d.dequeue;
    if (!table->requeue) table->requeue = d.requeue;
    if (!table->insert) table->insert = d.insert;
    if (!table->remove) table->remove = d.remove;
    if (!table->lookup) table->lookup = d.lookup;
    list->action = table;
    return 1;
}

qk_list_action_vectors_t *qk_list_get_action(const qklist_header *list) { return list ? list->action : nullptr; }

int qk_list_set_info(qklist_header *list, qk_list_info_t info)
{
    if (!list)
        return 0;
    list->info = info ? info : qk_list_info_default;
    return 1;
}

qk_list_info_t qk_list_get_info(const qklist_header *list) { return list ? list->info : nullptr; }

uint16_t qk_list_set_flags_user(qklist_header *list, uint16_t flags)
{
    if (!list)
        return 0;
    warn_if_busy(list);
    list->flags |= flags & QKLIST_FLAG_USER_MASK;
    return list->flags & QKLIST_FLAG_USER_MASK;
}

uint16_t qk_list_clear_flags_user(qklist_header *list, uint16_t flags)
{
    if (!list)
        return 0;
    warn_if_busy(list);
    list->flags &= ~(flags & QKLIST_FLAG_USER_MASK);
    return list->flags & QKLIST_FLAG_USER_MASK;
}

uint16_t qk_list_get_flags_user(const qklist_header *list, uint16_t mask)
{
    return list ? list->flags & QKLIST_FLAG_USER_MASK & mask : 0;
}

uint16_t qk_list_set_interrupt_safe(qklist_header *list, int on)
{
    if (!list)
        return 0;
    warn_if_busy(list);
    if (on)
        list->flags |= QKLIST_FLAG_INTR_SAFE;
    else
        list->flags &= ~QKLIST_FLAG_INTR_SAFE;
    return list->flags;
}

uint16_t qk_list_set_automatic(qklist_header *list, int on)
{
    if (!list)
        return 0;
    warn_if_busy(list);
    if (on)
        list->flags |= QKLIST_FLAG_AUTOMATIC;
    else
        list->flags &= ~QKLIST_FLAG_AUTOMATIC;
    return list->flags;
}

int qk_list_is_automatic(const qklist_header *list) { return list && automatic(list); }

// ---- default operations

int qk_list_enqueue_default(qklist_header *list, qklist_element *element, void *data)
{
    bool taken;
    qklist_element *e = supply(list, element, &taken);
    if (!e)
        return 0;
    e->data = data;
    link_tail(list, e);
    return 1;
}

int qk_list_requeue_default(qklist_header *list, qklist_element *element, void *data)
{
    bool taken;
    qklist_element *e = supply(list, element, &taken);
    if (!e)
        return 0;
    e->data = data;
    if (list->head)
        link_before(list, list->head, e);
    else
        link_tail(list, e);
    return 1;
}

int qk_list_insert_default(qklist_header *list, qklist_element *element, void *data, qk_list_compare_t compare)
{
    bool taken;
    qklist_element *e = supply(list, element, &taken);
    if (!e)
        return 0;
    if (!compare) {
        if (taken)
            give_back(e);
        return 0;
    }
    for (qklist_element *x = list->head; x; x = x->next) {
        int c = compare(x->data, data);
        if (c == 0) {
            if (taken)
                give_back(e);
            return 0;
        }
        if (c > 0) {
            e->data = data;
            link_before(list, x, e);
            return 1;
        }
    }
    e->data = data;
    link_tail(list, e);
    return 1;
}

void *qk_list_dequeue_default(qklist_header *list)
{
    if (!initialised(list) || !list->count || !list->head)
        return nullptr;
    qklist_element *e = list->head;
    void *data = e->data;
    unlink(list, e);
    if (automatic(list))
        give_back(e);
    return data;
}

void *qk_list_remove_default(qklist_header *list, qklist_element *element, void *data)
{
    if (!initialised(list) || !list->count)
        return nullptr;
    qklist_element *e = element;
    if (!e) {
        for (e = list->head; e && e->data != data; e = e->next) {
        }
        if (!e)
            return nullptr;
    }
    if (e->list != list)
        return nullptr;
    void *d = e->data;
    unlink(list, e);
    if (automatic(list))
        give_back(e);
    return d;
}

void *qk_list_lookup_default(qklist_header *list, qklist_element *element, void *data, qk_list_compare_t compare)
{
    if (!initialised(list))
        return nullptr;
    qklist_element *scratch = element;
    bool taken = false;
    if (!scratch) {
        if (!automatic(list) || !qklist_element_pool)
            return nullptr;
        scratch = static_cast<qklist_element *>(qk_mempool_alloc(qklist_element_pool));
        if (!scratch)
            return nullptr;
        memset(scratch, 0, sizeof *scratch);
        taken = true;
    }
    void *found = nullptr;
    if (compare) {
        for (qklist_element *x = list->head; x; x = x->next) {
            if (compare(x->data, data) == 0) {
                found = x->data;
                break;
            }
        }
    }
    if (taken)
        give_back(scratch);
    return found;
}

int qk_list_info_default(qklist_header *, void *) { return 0; }

// ---- element primitives

void qk_list_insert_element(qklist_header *list, qklist_element *after, qklist_element *element)
{
    if (!list || !element)
        return;
    if (after) {
        element->prev = after;
        element->next = after->next;
        if (after->next)
            after->next->prev = element;
        after->next = element;
        if (list->tail == after)
            list->tail = element;
    } else {
        element->prev = nullptr;
        element->next = list->head;
        if (list->head)
            list->head->prev = element;
        list->head = element;
        if (!list->tail)
            list->tail = element;
    }
    element->list = list;
    list->count++;
}

void qk_list_remove_element(qklist_header *list, qklist_element *element)
{
    if (!list || !element)
        return;
    if (element->prev)
        element->prev->next = element->next;
    if (element->next)
        element->next->prev = element->prev;
    if (list->head == element)
        list->head = element->next;
    if (list->tail == element)
        list->tail = element->prev;
    if (element->list)
        element->list->count--;
    element->next = element->prev = nullptr;
    element->list = nullptr;
}

qklist_element *qk_list_excise(qklist_header *list, qklist_element *element)
{
    if (!initialised(list) || !list->count || !element)
        return nullptr;
    // The neighbours come from the other elements' links, walked at most
    // count steps each way.
    qklist_element *pred = nullptr;
    bool found = list->head == element;
    uint32_t steps = 0;
    for (qklist_element *x = list->head; !found && x && steps <= list->count; x = x->next, steps++) {
        if (x->next == element) {
            pred = x;
            found = true;
        }
    }
    if (!found)
        return nullptr;
    qklist_element *succ = nullptr;
    steps = 0;
    if (list->tail != element) {
        for (qklist_element *x = list->tail; x && steps <= list->count; x = x->prev, steps++) {
            if (x->prev == element) {
                succ = x;
                break;
            }
        }
    }
    if (pred)
        pred->next = succ;
    else
        list->head = succ;
    if (succ)
        succ->prev = pred;
    else
        list->tail = pred;
    list->count--;
    return succ;
}

qklist_element *qk_list_move(qklist_header *dst, qklist_element *element)
{
    if (!element)
        return nullptr;
    qklist_header *src = element->list;
    if (initialised(dst) && initialised(src) && src->count) {
        unlink(src, element);
        link_tail(dst, element);
    }
    return element;
}

int qk_list_merge(qklist_header *dst, qklist_header *src)
{
    if (!initialised(dst) || !initialised(src) || automatic(dst) != automatic(src) ||
        dst->action != &qk_list_action_vectors_default || src->action != &qk_list_action_vectors_default)
        return 0;
    if (!src->count)
        return 1;
    if (dst->max && dst->max < dst->count + src->count)
        return 0;
    for (qklist_element *e = src->head; e; e = e->next)
        e->list = dst;
    if (dst->tail) {
        dst->tail->next = src->head;
        src->head->prev = dst->tail;
    } else {
        dst->head = src->head;
    }
    dst->tail = src->tail;
    dst->count += src->count;
    src->head = src->tail = nullptr;
    src->count = 0;
    return 1;
}

int qk_list_check(qklist_element **element, qklist_element **next, void **data)
{
    if (!element || !next || !data)
        return 0;
    qklist_element *el = *element, *nx = *next;
    if (nx && el && el->data == *data && el->next == nx && nx->prev == el && el->list == nx->list) {
        *element = nx;
        *data = nx->data;
        *next = nx->next;
        return 1;
    }
    *element = nullptr;
    return nx == nullptr;
}

uint32_t qk_list_get_qk_list_ID(void) { return qk_list_ID; }
int qk_list_get_listQ(void) { return 0; }
