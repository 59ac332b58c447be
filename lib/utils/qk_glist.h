// Generic lists: doubly linked lists of elements that point at the callers'
// objects. Each list has an id, a name, flags, an optional maximum length and
// a table of six operations that callers invoke through the list
// (list->action->enqueue(list, element, data) and so on). An automatic list
// takes its elements from a shared pool and returns them itself; a plain list
// links elements its callers own, typically embedded at the start of their
// objects. Walkers may read head and each element's next and data directly.
//
// No lock inside: callers serialise access to each list.
#pragma once
#include <cstdint>

#include "qk_mempool.h"

struct qklist_header;

struct qklist_element {
    qklist_element *next;
    qklist_element *prev;
    void *data;           // the caller's object
    qklist_header *list;  // the list the element is on, null when on none
};
static_assert(sizeof(qklist_element) == 32);

// 0 for equal, > 0 when the listed element sorts after the given data, < 0
// otherwise.
typedef int (*qk_list_compare_t)(const void *listed, const void *given);
// The information callback (the default returns 0).
typedef int (*qk_list_info_t)(qklist_header *list, void *arg);

struct qk_list_action_vectors_t {
    int (*enqueue)(qklist_header *list, qklist_element *element, void *data);
    void *(*dequeue)(qklist_header *list);
    int (*requeue)(qklist_header *list, qklist_element *element, void *data);
    int (*insert)(qklist_header *list, qklist_element *element, void *data, qk_list_compare_t compare);
    void *(*remove)(qklist_header *list, qklist_element *element, void *data);
    void *(*lookup)(qklist_header *list, qklist_element *element, void *data, qk_list_compare_t compare);
};

enum : uint16_t {
    QKLIST_FLAG_INIT = 0x0001,       // initialised
    QKLIST_FLAG_POOL = 0x0002,       // header taken from the header pool
    QKLIST_FLAG_AUTOMATIC = 0x0004,  // elements from the element pool
    QKLIST_FLAG_INTR_SAFE = 0x0008,  // stored and reported only
    QKLIST_FLAG_USER_MASK = 0xff00,
    QKLIST_FLAG_CREATE_MASK = 0xff0c,  // flags a creator may give
};

struct qklist_header {
    qklist_element *head;
    qklist_element *tail;
    uint32_t id;
    uint16_t flags;
    uint32_t count;
    uint32_t max;  // 0: no limit
    const char *name;
    qk_list_info_t info;
    qk_list_action_vectors_t *action;
};
static_assert(sizeof(qklist_header) == 56);

inline constexpr uint32_t QKLIST_POOL_MAX = 1000000;

extern qk_list_action_vectors_t qk_list_action_vectors_default;
extern uint32_t qk_list_ID;
// Set by the data path when its exit begins.
extern uint32_t qk_list_is_vib_unload;

int qk_list_init(void);
int qk_list_exit(void);

// Header storage or null (from the header pool); max is taken as 16 bits.
qklist_header *qk_list_create(qklist_header *list, uint32_t max, const char *name, uint32_t flags);
void qk_list_destroy(qklist_header *list);

int qk_list_set_action(qklist_header *list, qk_list_action_vectors_t *table);
qk_list_action_vectors_t *qk_list_get_action(const qklist_header *list);
int qk_list_set_info(qklist_header *list, qk_list_info_t info);
qk_list_info_t qk_list_get_info(const qklist_header *list);

uint16_t qk_list_set_flags_user(qklist_header *list, uint16_t flags);
uint16_t qk_list_clear_flags_user(qklist_header *list, uint16_t flags);
uint16_t qk_list_get_flags_user(const qklist_header *list, uint16_t mask);
uint16_t qk_list_set_interrupt_safe(qklist_header *list, int on);
uint16_t qk_list_set_automatic(qklist_header *list, int on);
int qk_list_is_automatic(const qklist_header *list);

// Element primitives: no flag, owner or maximum checks; nothing allocated.
void qk_list_insert_element(qklist_header *list, qklist_element *after, qklist_element *element);
void qk_list_remove_element(qklist_header *list, qklist_element *element);
// Unlinks an element of the list whose own links may be damaged; returns its
// successor.
qklist_element *qk_list_excise(qklist_header *list, qklist_element *element);
qklist_element *qk_list_move(qklist_header *dst, qklist_element *element);
int qk_list_merge(qklist_header *dst, qklist_header *src);
// One step of a guarded walk: 1 (advanced, or the walk ended with a null
// element cursor) or 0 (the list changed under the walk).
int qk_list_check(qklist_element **element, qklist_element **next, void **data);

uint32_t qk_list_get_qk_list_ID(void);
int qk_list_get_listQ(void);

// The default operations.
int qk_list_enqueue_default(qklist_header *list, qklist_element *element, void *data);
void *qk_list_dequeue_default(qklist_header *list);
int qk_list_requeue_default(qklist_header *list, qklist_element *element, void *data);
int qk_list_insert_default(qklist_header *list, qklist_element *element, void *data, qk_list_compare_t compare);
void *qk_list_remove_default(qklist_header *list, qklist_element *element, void *data);
void *qk_list_lookup_default(qklist_header *list, qklist_element *element, void *data, qk_list_compare_t compare);
int qk_list_info_default(qklist_header *list, void *arg);
