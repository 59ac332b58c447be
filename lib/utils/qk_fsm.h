// Finite-state-machine engine: table-driven machines, one per resource of an
// owner ("user" of the engine), fed with events by resource id. Each machine
// keeps a history of its last 64 transitions and a queue of transactions: while
// one transaction is open, further transaction-opening events wait and run in
// arrival order when it completes or fails; the owner hears the outcome of
// every queued transaction through its completion callback.
//
// No lock inside: the owner serialises all calls for a machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qk_heap.h"

inline constexpr uint32_t QK_FSM_MAX_USERS = 2;
inline constexpr uint32_t QK_FSM_NAME_SIZE = 32;
inline constexpr uint32_t QK_FSM_HISTORY_SIZE = 64;
inline constexpr uint32_t QK_FSM_DBG_BUF_SIZE = 500;
inline constexpr uint32_t QK_FSM_HEAP_INITIAL = 51200;
inline constexpr uint32_t QK_FSM_HEAP_MAX = 512000;

// Reserved state numbers; owners start their own states at 3.
enum : uint16_t {
    QK_FSM_STATE_NONE = 0,       // no transition (recorded in the history)
    QK_FSM_STATE_NO_CHANGE = 1,  // as a next state: the state stays
    QK_FSM_STATE_ANY = 2,        // the row searched when the current state's row has nothing
    QK_FSM_STATE_FIRST_USER = 3,
};

// Event flags.
enum : uint32_t {
    QK_FSM_EVENT_TXN = 0x1,  // the event opens a transaction
};

// Out flags of an action.
enum : uint32_t {
    QK_FSM_OUT_COMPLETE = 0x1,  // completes the open transaction
    QK_FSM_OUT_PURGE = 0x2,     // purges every queued transaction
};

// Action results.
enum : int {
    QK_FSM_ACTION_DONE = 0,
    QK_FSM_ACTION_DESTROYED = 1,  // the action destroyed the machine
};

// Outcomes told to the completion callback.
enum : int {
    QK_FSM_TXN_COMPLETED = 0,
    QK_FSM_TXN_DESTROYED = 1,
    QK_FSM_TXN_NO_TRANSITION = 2,
    QK_FSM_TXN_ACTION_FAILED = 3,
    QK_FSM_TXN_PURGED = 4,
};

// qk_fsm_get_info kinds.
enum : int {
    QK_FSM_INFO_NEXT_TXN_ID = 0,  // u32, low word
    QK_FSM_INFO_CUR_STATE = 1,    // u16
    QK_FSM_INFO_PREV_STATE = 2,   // u16
};

// A transaction's identity: what the trigger hands back and purge matches.
struct qk_fsm_txn_id_t {
    uint32_t id_low;
    uint32_t id_high;
    uint32_t seconds;
    uint32_t microseconds;
};
static_assert(sizeof(qk_fsm_txn_id_t) == 16);

struct qk_fsm_event_t {
    uint32_t rid;
    uint16_t event;
    uint16_t user_id;
    uint32_t flags;      // QK_FSM_EVENT_TXN; set on an event taken from the queue
    uint32_t user_data;
    qk_fsm_txn_id_t txn;
};
static_assert(sizeof(qk_fsm_event_t) == 32);

struct qk_fsm_t;

// A queued transaction, on the engine's heap.
struct qk_fsm_txn_t {
    qk_fsm_txn_t *next;
    void *prev;  // the previous entry, or the machine itself for the head
    uint16_t user_id;
    uint16_t event;
    uint32_t rid;
    uint32_t user_data;
    qk_fsm_txn_id_t txn;
};

// Action: (event, out flags, out event) -> QK_FSM_ACTION_DONE,
// QK_FSM_ACTION_DESTROYED or a failure. The out event is zeroed before the
// call; an event number other than 0 is the follow-up event.
typedef int (*qk_fsm_action_t)(qk_fsm_event_t *event, uint32_t *out_flags, qk_fsm_event_t *out_event);

struct qk_fsm_transition_t {
    uint16_t event;
    uint16_t next_state;
    qk_fsm_action_t action;
    uint32_t owner_word;  // not read by the engine
    uint8_t keep_once;    // a repeat of the last recorded transition only refreshes its time
};

struct qk_fsm_row_t {
    uint16_t count;
    const qk_fsm_transition_t *transitions;
};

// The machine description, supplied by the owner and never copied.
struct qk_fsm_state_table_t {
    const char *name;
    const char *const *event_names;  // by event number
    const char *const *state_names;  // by state number
    uint16_t highest_state;
    uint16_t highest_event;
    const qk_fsm_row_t *const *rows;  // by state number; null for a state without transitions
};

struct qk_fsm_hist_t {
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t reserved;  // written 0
    uint16_t state;
    uint16_t event;
    uint16_t new_state;
};
static_assert(sizeof(qk_fsm_hist_t) == 20);

// The machine instance.
struct qk_fsm_t {
    qk_fsm_txn_t *queue;  // first queued transaction (the open one)
    qk_heap_t *heap;      // heap the instance was allocated on
    uint32_t next_txn_low;
    uint32_t next_txn_high;
    uint32_t rid;
    char name[QK_FSM_NAME_SIZE];
    const qk_fsm_state_table_t *table;
    uint16_t prev_state;
    uint16_t cur_state;
    uint16_t hist_index;    // next history slot
    uint16_t hist_wrapped;  // 1 once the history has filled
    qk_fsm_hist_t history[QK_FSM_HISTORY_SIZE];
};

// The holder: a field inside the owner's per-resource structure.
struct qk_fsm_info_t {
    qk_fsm_t *fsm_ptr;
};

// Users of the engine.
typedef void (*qk_fsm_find_cb_t)(uint32_t rid, qk_fsm_info_t **holder);
typedef void (*qk_fsm_completion_cb_t)(qk_fsm_txn_t *entry, int status);

struct qk_fsm_user_t {
    uint32_t in_use;
    char name[QK_FSM_NAME_SIZE];
    qk_fsm_find_cb_t find;
    qk_fsm_completion_cb_t completion;
};

struct qk_fsm_user_reg_t {
    uint16_t user_id;
    char name[QK_FSM_NAME_SIZE];
    qk_fsm_find_cb_t find;
    qk_fsm_completion_cb_t completion;
};

struct qk_fsm_init_t {
    qk_heap_t *heap;
    uint32_t rid;
    char name[QK_FSM_NAME_SIZE];
    const qk_fsm_state_table_t *table;
    uint16_t initial_state;
};

extern qk_fsm_user_t fsm_users[QK_FSM_MAX_USERS];
extern qk_heap_t *qk_fsm_heap;

int qk_fsm_init(void);
int qk_fsm_exit(void);

int qk_fsm_register_user(const qk_fsm_user_reg_t *reg);
int qk_fsm_deregister_user(uint16_t user_id);

int qk_fsm_create(qk_fsm_info_t *holder, const qk_fsm_init_t *init);
int qk_fsm_create_static(qk_fsm_info_t *holder, const qk_fsm_init_t *init);
int qk_fsm_destroy(qk_fsm_info_t *holder, int free_fsm);

int qk_fsm_purge_all_txns(qk_fsm_info_t *holder, int status);
int qk_fsm_purge_txn_entry(const qk_fsm_txn_id_t *txn, uint16_t user_id, uint32_t rid, int status);
int qk_fsm_get_info(const qk_fsm_info_t *holder, int kind, void *out);

// -1 when the first event fails, 1 when a transaction was queued or stays
// open, 0 otherwise. txn (may be null) receives a new transaction's identity.
int qk_fsm_trigger_event(uint16_t user_id, uint32_t rid, uint16_t event, uint32_t flags, uint32_t user_data,
                         qk_fsm_txn_id_t *txn);
