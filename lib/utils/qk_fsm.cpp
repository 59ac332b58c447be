// Finite-state-machine engine.
#include "qk_fsm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

qk_fsm_user_t fsm_users[QK_FSM_MAX_USERS];
qk_heap_t *qk_fsm_heap;

namespace {

// Messages about a machine are built here and logged after its name.
thread_local char fsm_dbg_buf[QK_FSM_DBG_BUF_SIZE];

#define FSM_LOG(level, format, ...) \
    QK_LOG_QUIET(qk_debug_print_qkfsm, level, format __VA_OPT__(, ) __VA_ARGS__)

__attribute__((format(printf, 3, 4))) void fsm_log(const qk_fsm_t *fsm, uint32_t level, const char *format, ...)
{
    if (!(QK_LOG_FLAGS(qk_debug_print_qkfsm) & 0xFF & level))
        return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(fsm_dbg_buf, sizeof fsm_dbg_buf, format, ap);
    va_end(ap);
    FSM_LOG(level, "%s :: %s", fsm->name, fsm_dbg_buf);
}

// At most 31 characters of a name that need not be terminated.
void copy_name(char *dst, const char *src)
{
    size_t n = 0;
    while (src && n < QK_FSM_NAME_SIZE - 1 && src[n])
        n++;
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

const char *name_of(const char *const *names, uint32_t n, uint32_t highest)
{
    if (!names || n > highest || !names[n])
        return "Unknown";
    return names[n];
}

// ---- the transaction queue

qk_fsm_txn_t *txn_create(qk_fsm_t *fsm, const qk_fsm_event_t *ev)
{
    if (!qk_fsm_heap)
        return nullptr;
    auto *t = static_cast<qk_fsm_txn_t *>(qk_heap_alloc(qk_fsm_heap, sizeof(qk_fsm_txn_t)));
    if (!t)
        return nullptr;
    memset(t, 0, sizeof *t);
    t->user_id = ev->user_id;
    t->event = ev->event;
    t->rid = ev->rid;
    t->user_data = ev->user_data;
    t->txn.id_low = fsm->next_txn_low;
    t->txn.id_high = fsm->next_txn_high;
    if (++fsm->next_txn_low == 0)
        fsm->next_txn_high++;
    qk_platform_current_time(&t->txn.seconds, &t->txn.microseconds);
    return t;
}

void txn_append(qk_fsm_t *fsm, qk_fsm_txn_t *t)
{
    t->next = nullptr;
    if (!fsm->queue) {
        t->prev = fsm;
        fsm->queue = t;
        return;
    }
    qk_fsm_txn_t *last = fsm->queue;
    while (last->next)
        last = last->next;
    last->next = t;
    t->prev = last;
}

void txn_push_head(qk_fsm_t *fsm, qk_fsm_txn_t *t)
{
    t->next = fsm->queue;
    t->prev = fsm;
    if (fsm->queue)
        fsm->queue->prev = t;
    fsm->queue = t;
}

void txn_unlink(qk_fsm_t *fsm, qk_fsm_txn_t *t)
{
    if (t->prev == fsm)
        fsm->queue = t->next;
    else
        static_cast<qk_fsm_txn_t *>(t->prev)->next = t->next;
    if (t->next)
        t->next->prev = t->prev;
    t->next = nullptr;
    t->prev = nullptr;
}

// Unlinks the entry, tells its user (when still registered) and frees it.
void txn_remove(qk_fsm_t *fsm, qk_fsm_txn_t *t, int status)
{
    txn_unlink(fsm, t);
    if (t->user_id < QK_FSM_MAX_USERS && fsm_users[t->user_id].in_use && fsm_users[t->user_id].completion)
        fsm_users[t->user_id].completion(t, status);
    qk_heap_free(qk_fsm_heap, t);
}

void event_from_txn(qk_fsm_event_t *ev, const qk_fsm_txn_t *t)
{
    ev->rid = t->rid;
    ev->event = t->event;
    ev->user_id = t->user_id;
    ev->flags = QK_FSM_EVENT_TXN;
    ev->user_data = t->user_data;
    ev->txn = t->txn;
}

// ---- transitions and history

const qk_fsm_transition_t *lookup(const qk_fsm_t *fsm, const qk_fsm_event_t *ev)
{
    const qk_fsm_state_table_t *tbl = fsm->table;
    uint16_t cur = fsm->cur_state;
    if (!tbl || !tbl->rows || ev->event > tbl->highest_event || cur > tbl->highest_state ||
        cur == QK_FSM_STATE_NO_CHANGE || cur == QK_FSM_STATE_ANY)
        return nullptr;
    const qk_fsm_row_t *rows[2] = {tbl->rows[cur], QK_FSM_STATE_ANY <= tbl->highest_state ? tbl->rows[QK_FSM_STATE_ANY] : nullptr};
    for (const qk_fsm_row_t *row : rows) {
        if (!row || !row->transitions)
            continue;
        for (uint16_t i = 0; i < row->count; i++)
            if (row->transitions[i].event == ev->event)
                return &row->transitions[i];
    }
    return nullptr;
}

void record_history(qk_fsm_t *fsm, uint16_t event, const qk_fsm_transition_t *t)
{
    uint16_t new_state = t ? t->next_state : uint16_t(QK_FSM_STATE_NONE);
    uint16_t idx = fsm->hist_index;
    bool has_last = idx > 0 || fsm->hist_wrapped;
    uint16_t prev_idx = idx > 0 ? idx - 1 : QK_FSM_HISTORY_SIZE - 1;
    qk_fsm_hist_t *last = &fsm->history[prev_idx];
    bool dup = has_last && last->state == fsm->cur_state && last->event == event && last->new_state == new_state;
    bool refresh = dup && t && t->keep_once;
    fsm_log(fsm, QKDEBUG_DEBUG,
            "ADD LOG = curr_entry(%d), prev_entry(%d), dup_log(%d), dup_updt_ts(%d), has rolled(%d)\n", idx, prev_idx,
            dup, refresh, fsm->hist_wrapped);
    if (refresh) {
        qk_platform_current_time(&last->seconds, &last->microseconds);
        return;
    }
    qk_fsm_hist_t *h = &fsm->history[idx];
    qk_platform_current_time(&h->seconds, &h->microseconds);
    h->reserved = 0;
    h->state = fsm->cur_state;
    h->event = event;
    h->new_state = new_state;
    if (++fsm->hist_index >= QK_FSM_HISTORY_SIZE) {
        fsm->hist_index = 0;
        fsm->hist_wrapped = 1;
    }
}

// ---- one trigger call

struct fsm_run {
    qk_fsm_t *fsm;
    qk_fsm_event_t *cur;     // on the engine's heap, null when the loop ends
    qk_fsm_txn_t *aside;     // the trigger's transaction, not yet queued
    int result;
};

void end_run(fsm_run *run)
{
    qk_heap_free(qk_fsm_heap, run->cur);
    run->cur = nullptr;
}

// Closes the current transaction with status s.
void close_txn(fsm_run *run, int s)
{
    qk_fsm_t *fsm = run->fsm;
    fsm_log(fsm, QKDEBUG_DEBUG, "TXN Status(%d), Event Flags(%x)\n", s, run->cur->flags);
    if (s == QK_FSM_TXN_COMPLETED || (run->cur->flags & QK_FSM_EVENT_TXN)) {
        if (qk_fsm_txn_t *head = fsm->queue) {
            fsm_log(fsm, QKDEBUG_DEBUG, "Purging Transaction Entry %p\n", static_cast<void *>(head));
            txn_remove(fsm, head, s);
        }
        if (fsm->queue) {
            event_from_txn(run->cur, fsm->queue);
            return;
        }
    }
    end_run(run);
}

// Makes the follow-up the current event; a transaction-opening follow-up
// gets an entry at the head of the queue. False when that entry cannot be
// had: the follow-up is dropped and the loop ends.
bool take_follow_up(fsm_run *run, qk_fsm_event_t *follow)
{
    qk_fsm_t *fsm = run->fsm;
    follow->rid = run->cur->rid;
    follow->user_id = run->cur->user_id;
    if (follow->flags & QK_FSM_EVENT_TXN) {
        qk_fsm_txn_t *t = txn_create(fsm, follow);
        if (!t) {
            fsm_log(fsm, QKDEBUG_WARNING, "Failed to create TXN Entry\n");
            end_run(run);
            return false;
        }
        follow->txn = t->txn;
        txn_push_head(fsm, t);
    }
    *run->cur = *follow;
    return true;
}

}  // namespace

int qk_fsm_init(void)
{
    memset(fsm_users, 0, sizeof fsm_users);
    qk_fsm_heap = qk_heap_create("FSM Infra", QK_FSM_HEAP_INITIAL, QK_FSM_HEAP_MAX);
    if (!qk_fsm_heap) {
        FSM_LOG(QKDEBUG_WARNING, "Failed to create Heap for FSM Infra\n");
        return -1;
    }
    return 0;
}

int qk_fsm_exit(void)
{
    if (QK_ASSERT(qk_fsm_heap != NULL)) {
        FSM_LOG(QKDEBUG_WARNING, "FSM Infra Heap NULL during Module Exit\n");
        return -1;
    }
    qk_heap_destroy(qk_fsm_heap, 1);
    qk_fsm_heap = nullptr;
    return 0;
}

int qk_fsm_register_user(const qk_fsm_user_reg_t *reg)
{
    if (!reg) {
        FSM_LOG(QKDEBUG_WARNING, "NULL Argument for FSM User Registration\n");
        return -1;
    }
    if (reg->user_id >= QK_FSM_MAX_USERS) {
        FSM_LOG(QKDEBUG_WARNING, "Invalid FSM User %d for registration\n", reg->user_id);
        return -1;
    }
    qk_fsm_user_t *u = &fsm_users[reg->user_id];
    if (u->in_use) {
        FSM_LOG(QKDEBUG_WARNING, "FSM User %d already registered\n", reg->user_id);
        return -1;
    }
    copy_name(u->name, reg->name);
    u->find = reg->find;
    u->completion = reg->completion;
    u->in_use = 1;
    return 0;
}

int qk_fsm_deregister_user(uint16_t user_id)
{
    if (user_id >= QK_FSM_MAX_USERS) {
        FSM_LOG(QKDEBUG_WARNING, "Invalid FSM User %d for de-registration\n", user_id);
        return -1;
    }
    if (!fsm_users[user_id].in_use) {
        FSM_LOG(QKDEBUG_WARNING, "FSM User %d not registered\n", user_id);
        return -1;
    }
    memset(&fsm_users[user_id], 0, sizeof fsm_users[user_id]);
    return 0;
}

static void fsm_fill(qk_fsm_t *fsm, const qk_fsm_init_t *init)
{
    memset(fsm, 0, sizeof *fsm);
    fsm->heap = init->heap;
    fsm->rid = init->rid;
    copy_name(fsm->name, init->name);
    fsm->table = init->table;
    fsm->prev_state = init->initial_state;
    fsm->cur_state = init->initial_state;
}

int qk_fsm_create(qk_fsm_info_t *fsm_info, const qk_fsm_init_t *init)
{
    if (!fsm_info || !init || !init->heap) {
        FSM_LOG(QKDEBUG_WARNING, "Invalid Args (fsm_info (%p), init_arg(%p), heap(%p))\n",
                static_cast<void *>(fsm_info), static_cast<const void *>(init),
                init ? static_cast<void *>(init->heap) : nullptr);
        return -1;
    }
    if (QK_ASSERT(fsm_info->fsm_ptr == NULL)) {
        FSM_LOG(QKDEBUG_WARNING, "FSM Ptr already created for RID %d\n", init->rid);
        return -1;
    }
    auto *fsm = static_cast<qk_fsm_t *>(qk_heap_alloc(init->heap, sizeof(qk_fsm_t)));
    if (!fsm) {
        FSM_LOG(QKDEBUG_ERROR, "Failed to allocate FSM for RID %d\n", init->rid);
        return -1;
    }
    fsm_fill(fsm, init);
    fsm_info->fsm_ptr = fsm;
    return 0;
}

int qk_fsm_create_static(qk_fsm_info_t *fsm_info, const qk_fsm_init_t *init)
{
    if (!fsm_info || !init || !init->heap) {
        FSM_LOG(QKDEBUG_WARNING, "Invalid Args (fsm_info (%p), init_arg(%p), heap(%p))\n",
                static_cast<void *>(fsm_info), static_cast<const void *>(init),
                init ? static_cast<void *>(init->heap) : nullptr);
        return -1;
    }
    if (QK_ASSERT(fsm_info->fsm_ptr != NULL)) {
        FSM_LOG(QKDEBUG_WARNING, "FSM Ptr not set for RID %d\n", init->rid);
        return -1;
    }
    fsm_fill(fsm_info->fsm_ptr, init);
    return 0;
}

int qk_fsm_purge_all_txns(qk_fsm_info_t *fsm_info, int status)
{
    if (!fsm_info || !fsm_info->fsm_ptr)
        return 0;
    qk_fsm_t *fsm = fsm_info->fsm_ptr;
    // Only what is queued now: entries a callback queues stay and fail the purge.
    uint32_t n = 0;
    for (qk_fsm_txn_t *t = fsm->queue; t; t = t->next)
        n++;
    while (n-- > 0 && fsm->queue)
        txn_remove(fsm, fsm->queue, status);
    if (fsm->queue) {
        fsm_log(fsm, QKDEBUG_WARNING, "Failed to purge all txns\n");
        return -1;
    }
    return 0;
}

int qk_fsm_destroy(qk_fsm_info_t *fsm_info, int free_fsm)
{
    if (!fsm_info)
        return -1;
    qk_fsm_t *fsm = fsm_info->fsm_ptr;
    if (!fsm)
        return 0;
    if (qk_fsm_purge_all_txns(fsm_info, QK_FSM_TXN_DESTROYED) != 0)
        return -1;
    if (free_fsm)
        qk_heap_free(fsm->heap, fsm);
    fsm_info->fsm_ptr = nullptr;
    return 0;
}

int qk_fsm_purge_txn_entry(const qk_fsm_txn_id_t *txn, uint16_t user_id, uint32_t rid, int status)
{
    if (!txn || user_id >= QK_FSM_MAX_USERS || !fsm_users[user_id].in_use || !fsm_users[user_id].find)
        return -1;
    qk_fsm_info_t *holder = nullptr;
    fsm_users[user_id].find(rid, &holder);
    if (!holder || !holder->fsm_ptr)
        return -1;
    qk_fsm_t *fsm = holder->fsm_ptr;
    for (qk_fsm_txn_t *t = fsm->queue; t; t = t->next) {
        if (t->txn.id_low == txn->id_low && t->txn.id_high == txn->id_high && t->txn.seconds == txn->seconds &&
            t->txn.microseconds == txn->microseconds) {
            txn_remove(fsm, t, status);
            return 0;
        }
    }
    return -1;
}

int qk_fsm_get_info(const qk_fsm_info_t *fsm_info, int kind, void *out)
{
    if (!fsm_info || !fsm_info->fsm_ptr || !out)
        return -1;
    const qk_fsm_t *fsm = fsm_info->fsm_ptr;
    switch (kind) {
    case QK_FSM_INFO_NEXT_TXN_ID: *static_cast<uint32_t *>(out) = fsm->next_txn_low; return 0;
    case QK_FSM_INFO_CUR_STATE: *static_cast<uint16_t *>(out) = fsm->cur_state; return 0;
    case QK_FSM_INFO_PREV_STATE: *static_cast<uint16_t *>(out) = fsm->prev_state; return 0;
    default: return -1;
    }
}

int qk_fsm_trigger_event(uint16_t user_id, uint32_t rid, uint16_t event, uint32_t flags, uint32_t user_data,
                         qk_fsm_txn_id_t *txn_out)
{
    if (user_id >= QK_FSM_MAX_USERS || !fsm_users[user_id].in_use) {
        FSM_LOG(QKDEBUG_WARNING, "Trigger Event failed: Invalid user %d\n", user_id);
        return -1;
    }
    qk_fsm_event_t ev = {rid, event, user_id, flags, user_data, {}};
    qk_fsm_info_t *holder = nullptr;
    if (fsm_users[user_id].find)
        fsm_users[user_id].find(rid, &holder);
    if (!holder) {
        FSM_LOG(QKDEBUG_WARNING, "Failed to get FSM Info for RID %d, User %d\n", rid, user_id);
        return -1;
    }
    qk_fsm_t *fsm = holder->fsm_ptr;
    if (!fsm) {
        FSM_LOG(QKDEBUG_WARNING, "FSM Not Created for RID %d, User %d\n", rid, user_id);
        return -1;
    }

    fsm_run run = {fsm, nullptr, nullptr, 0};
    if (flags & QK_FSM_EVENT_TXN) {
        qk_fsm_txn_t *t = txn_create(fsm, &ev);
        if (!t) {
            fsm_log(fsm, QKDEBUG_WARNING, "Failed to create TXN Entry\n");
            return -1;
        }
        if (txn_out)
            *txn_out = t->txn;
        ev.txn = t->txn;
        if (fsm->queue) {
            txn_append(fsm, t);
            return 1;
        }
        run.aside = t;
    }

    run.cur = qk_fsm_heap ? static_cast<qk_fsm_event_t *>(qk_heap_alloc(qk_fsm_heap, sizeof(qk_fsm_event_t)))
                          : nullptr;
    if (!run.cur) {
        fsm_log(fsm, QKDEBUG_WARNING, "Alloc Event failed\n");
        if (run.aside)
            qk_heap_free(qk_fsm_heap, run.aside);
        return 0;
    }
    *run.cur = ev;

    bool destroyed = false;
    for (bool first = true; run.cur; first = false) {
        const qk_fsm_state_table_t *tbl = fsm->table;
        const qk_fsm_transition_t *t = lookup(fsm, run.cur);
        if (t) {
            uint16_t hs = tbl->highest_state;
            fsm_log(fsm, QKDEBUG_INFO, "State[%s] <- Event[%s] -> New_State[%s]\n",
                    name_of(tbl->state_names, fsm->cur_state, hs),
                    name_of(tbl->event_names, run.cur->event, tbl->highest_event),
                    name_of(tbl->state_names, t->next_state, hs));
        } else {
            fsm_log(fsm, QKDEBUG_WARNING, "No Transition found for Cur State %d, Event %d\n", fsm->cur_state,
                    run.cur->event);
        }
        record_history(fsm, run.cur->event, t);
        if (!t) {
            if (first)
                run.result = -1;
            close_txn(&run, QK_FSM_TXN_NO_TRANSITION);
            continue;
        }

        uint32_t out_flags = 0;
        qk_fsm_event_t follow;
        memset(&follow, 0, sizeof follow);
        int rc = t->action ? t->action(run.cur, &out_flags, &follow) : QK_FSM_ACTION_DONE;
        if (rc == QK_FSM_ACTION_DESTROYED) {
            FSM_LOG(QKDEBUG_WARNING, "FSM has been deleted in the action func for event %d, RID %d, User %d.\n",
                    run.cur->event, run.cur->rid, run.cur->user_id);
            end_run(&run);
            destroyed = true;
            break;
        }
        if (t->next_state != QK_FSM_STATE_NO_CHANGE) {
            fsm->prev_state = fsm->cur_state;
            fsm->cur_state = t->next_state;
        }
        if (rc != QK_FSM_ACTION_DONE) {
            if (first)
                run.result = -1;
            close_txn(&run, QK_FSM_TXN_ACTION_FAILED);
            continue;
        }

        bool has_follow = follow.event != 0;
        if (out_flags & QK_FSM_OUT_PURGE) {
            if (run.aside) {
                qk_heap_free(qk_fsm_heap, run.aside);
                run.aside = nullptr;
            }
            qk_fsm_purge_all_txns(holder, QK_FSM_TXN_PURGED);
            if (!has_follow)
                end_run(&run);
            else
                take_follow_up(&run, &follow);
        } else if (out_flags & QK_FSM_OUT_COMPLETE) {
            if (!has_follow) {
                close_txn(&run, QK_FSM_TXN_COMPLETED);
            } else {
                if (run.aside) {
                    qk_heap_free(qk_fsm_heap, run.aside);
                    run.aside = nullptr;
                }
                if (fsm->queue)
                    txn_remove(fsm, fsm->queue, QK_FSM_TXN_COMPLETED);
                take_follow_up(&run, &follow);
            }
        } else {
            if (run.aside && !has_follow) {
                txn_append(fsm, run.aside);
                run.aside = nullptr;
                run.result = 1;
            }
            if (!has_follow) {
                end_run(&run);
            } else if (follow.flags & QK_FSM_EVENT_TXN) {
                fsm_log(fsm, QKDEBUG_WARNING, "Action Function not allowed to start transaction.\n");
                end_run(&run);
            } else {
                fsm_log(fsm, QKDEBUG_DEBUG, "AC FN Returned Event %d\n", follow.event);
                take_follow_up(&run, &follow);
            }
        }
    }
    if (run.aside) {
        if (!destroyed)
            fsm_log(fsm, QKDEBUG_DEBUG, "Transaction Entry not added to Queue. Freeing now\n");
        else
            FSM_LOG(QKDEBUG_DEBUG, "Transaction Entry not added to Queue. Freeing now\n");
        qk_heap_free(qk_fsm_heap, run.aside);
    }
    return run.result;
}
