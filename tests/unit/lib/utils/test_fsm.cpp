// The finite-state-machine engine.
#include <map>
#include <vector>

#include "qk_fsm.h"
#include "qkdebug_flags.h"
#include <hsw/qkdebug_level.h>
#include "utils_lists_fixture.h"

namespace {

// Drives the engine with a small machine of two states, whose tables and actions are defined here.
// A trigger looks up the machine's holder through find, picks a transition from the rows and runs
// its action; ran logs the actions and completed logs how transactions ended, both in order. The
// fixture registers the callbacks as user 0 and creates the machine for RID 7, and the tests
// compare the two logs, the machine's state and the captured messages. The ports and both logs are
// shared by all tests, so SetUp clears them before use.
enum : uint16_t { IDLE = 3, BUSY = 4 };
// The values index event_names, so a new event must take the same place in both.
enum : uint16_t { START = 1, DONE = 2, POKE = 3, FAIL = 4, NOTHING = 5, PURGE = 6, DESTROY = 7, TICK = 8, CHAIN = 9, FINISH = 10, SPAWN = 11 };

struct Port {
    qk_fsm_info_t holder{};
};

// A map keeps its nodes in place, so a holder address given out by find stays good when another
// port is added.
std::map<uint32_t, Port> ports;
std::vector<std::pair<uint32_t, int>> completions;  // (txn id, status)
std::vector<uint16_t> ran;                          // events whose action ran

// Looks up without operator[], which would add an empty port for an unknown RID and turn a missing
// holder into a holder with no machine.
void find(uint32_t rid, qk_fsm_info_t **holder)
{
    auto it = ports.find(rid);
    *holder = it == ports.end() ? nullptr : &it->second.holder;
}

// Keeps plain values and no pointer to the transaction, so the log can be read after the
// transaction is gone.
void completed(qk_fsm_txn_t *t, int status) { completions.push_back({t->txn.id_low, status}); }

// Leaves the out flags alone, so a transaction that runs it stays open until a later event
// completes it.
int act_ok(qk_fsm_event_t *e, uint32_t *, qk_fsm_event_t *)
{
    ran.push_back(e->event);
    return QK_FSM_ACTION_DONE;
}
// Closes the open transaction, which lets the engine go on to the next one in the queue.
int act_done(qk_fsm_event_t *e, uint32_t *flags, qk_fsm_event_t *)
{
    ran.push_back(e->event);
    *flags = QK_FSM_OUT_COMPLETE;
    return QK_FSM_ACTION_DONE;
}
// The negative result closes the event's own transaction as failed; outside a transaction the
// trigger returns -1.
int act_fail(qk_fsm_event_t *e, uint32_t *, qk_fsm_event_t *)
{
    ran.push_back(e->event);
    return -5;
}
int act_purge(qk_fsm_event_t *e, uint32_t *flags, qk_fsm_event_t *)
{
    ran.push_back(e->event);
    *flags = QK_FSM_OUT_PURGE;
    return QK_FSM_ACTION_DONE;
}
// Destroys the machine that is running it. The special result tells the engine so, and it must not
// use the machine after that; the RID is read from the event before the machine goes.
int act_destroy(qk_fsm_event_t *e, uint32_t *, qk_fsm_event_t *)
{
    ran.push_back(e->event);
    qk_fsm_destroy(&ports[e->rid].holder, 1);
    return QK_FSM_ACTION_DESTROYED;
}
int act_chain(qk_fsm_event_t *e, uint32_t *, qk_fsm_event_t *out)
{
    ran.push_back(e->event);
    out->event = POKE;  // a follow-up without a transaction
    return QK_FSM_ACTION_DONE;
}
// Asks for two things at once: the open transaction is completed and a POKE follows.
int act_finish(qk_fsm_event_t *e, uint32_t *flags, qk_fsm_event_t *out)
{
    ran.push_back(e->event);
    *flags = QK_FSM_OUT_COMPLETE;
    out->event = POKE;
    return QK_FSM_ACTION_DONE;
}
// The follow-up asks for a transaction of its own, which the engine refuses; the action itself
// still counts as done.
int act_spawn(qk_fsm_event_t *e, uint32_t *, qk_fsm_event_t *out)
{
    ran.push_back(e->event);
    out->event = START;
    out->flags = QK_FSM_EVENT_TXN;  // not allowed from an action
    return QK_FSM_ACTION_DONE;
}

// DONE is left out on purpose of the queue test, where it must find no transition in IDLE. The 1
// that ends the POKE line is the keep-once flag: repeats share one history entry, while TICK
// without it adds one each time.
const qk_fsm_transition_t idle_row[] = {
    {START, BUSY, act_ok, 0, 0},
    {POKE, QK_FSM_STATE_NO_CHANGE, act_ok, 0, 1},
    {TICK, QK_FSM_STATE_NO_CHANGE, act_ok, 0, 0},
    {FAIL, IDLE, act_fail, 0, 0},
    {CHAIN, BUSY, act_chain, 0, 0},
    {SPAWN, QK_FSM_STATE_NO_CHANGE, act_spawn, 0, 0},
};
// START is accepted here too, so a second START transaction that does not run is held back by the
// queue and not by a missing transition.
const qk_fsm_transition_t busy_row[] = {
    {START, BUSY, act_ok, 0, 0},
    {DONE, IDLE, act_done, 0, 0},
    {FAIL, BUSY, act_fail, 0, 0},
    {POKE, QK_FSM_STATE_NO_CHANGE, act_ok, 0, 0},
    {FINISH, IDLE, act_finish, 0, 0},
};
// Tried whatever the state is: the tests send PURGE in BUSY and DESTROY in IDLE.
const qk_fsm_transition_t any_row[] = {
    {PURGE, IDLE, act_purge, 0, 0},
    {DESTROY, QK_FSM_STATE_NO_CHANGE, act_destroy, 0, 0},
};
// The counts are written by hand and must follow the lengths of the arrays above.
const qk_fsm_row_t rows_idle = {6, idle_row}, rows_busy = {5, busy_row}, rows_any = {2, any_row};
// Indexed by state number, as are the names below. The first three places belong to none,
// no-change and any, which is why IDLE starts at 3.
const qk_fsm_row_t *const rows[] = {nullptr, nullptr, &rows_any, &rows_idle, &rows_busy};
const char *const state_names[] = {"none", "no-change", "any", "IDLE", "BUSY"};
const char *const event_names[] = {"-", "START", "DONE", "POKE", "FAIL", "NOTHING", "PURGE", "DESTROY", "TICK", "CHAIN", "FINISH", "SPAWN"};
// BUSY and SPAWN are the last valid indexes of the state and event arrays.
const qk_fsm_state_table_t table = {"test", event_names, state_names, BUSY, SPAWN, rows};

// Gives each test a fresh engine, one registered user and a machine in IDLE under RID 7. Teardown
// also checks that the test left nothing on the engine's heap.
class Fsm : public UtilsLists {
protected:
    void SetUp() override
    {
        // The base comes first because the engine and the owner heap are set up on top of it.
        UtilsLists::SetUp();
        ASSERT_EQ(qk_fsm_init(), 0);
        ports.clear();
        completions.clear();
        ran.clear();
        qk_fsm_user_reg_t reg = {0, "lacp", find, completed};
        ASSERT_EQ(qk_fsm_register_user(&reg), 0);
        heap = qk_heap_create("fsm-owner", 4096, 1 << 20);
        make(7);
    }
    void TearDown() override
    {
        // Machines go first, since transactions still queued on them would count as objects below.
        // A port whose machine is already gone is fine: destroying it again returns 0.
        for (auto &p : ports)
            qk_fsm_destroy(&p.second.holder, 1);
        // Has to be read before qk_fsm_exit, which ends the engine that owns this heap.
        EXPECT_EQ(qk_fsm_heap->objects, 0u) << "no event or transaction left on the engine's heap";
        qk_fsm_deregister_user(0);
        EXPECT_EQ(qk_fsm_exit(), 0);
        EXPECT_EQ(qk_heap_destroy(heap, 0), 0);
        UtilsLists::TearDown();
    }
    qk_fsm_t *make(uint32_t rid)
    {
        qk_fsm_init_t init = {heap, rid, "port-fsm", &table, IDLE};
        EXPECT_EQ(qk_fsm_create(&ports[rid].holder, &init), 0);
        return ports[rid].holder.fsm_ptr;
    }
    // Returns what the engine returns: 0 when the event was handled, 1 when its transaction is
    // open or queued, -1 on failure. The scratch identity serves callers that do not need it.
    int trigger(uint16_t event, uint32_t flags = 0, qk_fsm_txn_id_t *id = nullptr, uint32_t rid = 7)
    {
        qk_fsm_txn_id_t scratch;
        return qk_fsm_trigger_event(0, rid, event, flags, 0, id ? id : &scratch);
    }
    qk_fsm_t *fsm() { return ports[7].holder.fsm_ptr; }
    qk_heap_t *heap = nullptr;
};

TEST_F(Fsm, NoTransitionIsRecordedAndFails)
{
    // NOTHING is in no row. The attempt still takes a history entry, with 0 as the new state
    // because none was reached.
    EXPECT_EQ(trigger(NOTHING), -1);
    EXPECT_TRUE(cap.logged("No Transition found for Cur State 3, Event 5"));
    EXPECT_EQ(fsm()->hist_index, 1);
    EXPECT_EQ(fsm()->history[0].state, IDLE);
    EXPECT_EQ(fsm()->history[0].event, NOTHING);
    EXPECT_EQ(fsm()->history[0].new_state, 0);
    EXPECT_EQ(fsm()->cur_state, IDLE);
    // RID 99 was not made, so find returns a null holder.
    EXPECT_EQ(qk_fsm_trigger_event(0, 99, START, 0, 0, nullptr), -1);
    EXPECT_TRUE(cap.logged("Failed to get FSM Info for RID 99, User 0"));
    EXPECT_EQ(qk_fsm_trigger_event(1, 7, START, 0, 0, nullptr), -1);
    EXPECT_TRUE(cap.logged("Trigger Event failed: Invalid user 1"));
}

TEST_F(Fsm, TransactionsQueueUntilCompleted)
{
    qk_fsm_txn_id_t t1, t2;
    EXPECT_EQ(trigger(START, QK_FSM_EVENT_TXN, &t1), 1) << "the transaction stays open";
    EXPECT_EQ(fsm()->cur_state, BUSY);
    EXPECT_EQ(trigger(START, QK_FSM_EVENT_TXN, &t2), 1) << "queued behind the open one";
    EXPECT_EQ(t2.id_low, t1.id_low + 1);
    EXPECT_EQ(ran, (std::vector<uint16_t>{START})) << "the second has not run";

    // Sent without a transaction, so it runs at once instead of joining the queue. BUSY goes to
    // IDLE, t1 completes, and the queued START then takes the machine back to BUSY.
    EXPECT_EQ(trigger(DONE), 0);
    // DONE completed the first; the second then ran from the queue and is open.
    EXPECT_EQ(completions, (std::vector<std::pair<uint32_t, int>>{{t1.id_low, QK_FSM_TXN_COMPLETED}}));
    EXPECT_EQ(ran, (std::vector<uint16_t>{START, DONE, START}));
    EXPECT_EQ(fsm()->cur_state, BUSY);
    ASSERT_NE(fsm()->queue, nullptr);
    EXPECT_EQ(fsm()->queue->txn.id_low, t2.id_low);

    EXPECT_EQ(trigger(DONE), 0);
    EXPECT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1], (std::pair<uint32_t, int>{t2.id_low, QK_FSM_TXN_COMPLETED}));
    EXPECT_EQ(fsm()->queue, nullptr);
    uint32_t next_id = 0;
    EXPECT_EQ(qk_fsm_get_info(&ports[7].holder, QK_FSM_INFO_NEXT_TXN_ID, &next_id), 0);
    EXPECT_EQ(next_id, t2.id_low + 1);
}

TEST_F(Fsm, FailedActionClosesItsTransactionAndTheQueueGoesOn)
{
    qk_fsm_txn_id_t t1, t2, t3;
    ASSERT_EQ(trigger(START, QK_FSM_EVENT_TXN, &t1), 1);
    ASSERT_EQ(trigger(FAIL, QK_FSM_EVENT_TXN, &t2), 1);
    ASSERT_EQ(trigger(DONE, QK_FSM_EVENT_TXN, &t3), 1);
    EXPECT_EQ(trigger(DONE), 0);
    // DONE completed t1 (BUSY to IDLE); t2 then failed its action (3); t3 found
    // no DONE in IDLE (2). A failure does not stop the queue.
    EXPECT_EQ(completions, (std::vector<std::pair<uint32_t, int>>{{t1.id_low, QK_FSM_TXN_COMPLETED},
                                                                  {t2.id_low, QK_FSM_TXN_ACTION_FAILED},
                                                                  {t3.id_low, QK_FSM_TXN_NO_TRANSITION}}));
    EXPECT_EQ(fsm()->queue, nullptr);
    EXPECT_EQ(fsm()->cur_state, IDLE);
    EXPECT_EQ(trigger(FAIL), -1) << "a failing first action";
    EXPECT_EQ(fsm()->cur_state, IDLE);
}

TEST_F(Fsm, NoChangeKeepsBothStatesAndFollowUpsRun)
{
    ASSERT_EQ(trigger(START), 0);
    ASSERT_EQ(trigger(DONE), 0);
    EXPECT_EQ(fsm()->prev_state, BUSY);
    EXPECT_EQ(fsm()->cur_state, IDLE);
    // A plain IDLE to IDLE transition would make the previous state IDLE as well; BUSY still being
    // there shows that no-change touches neither.
    EXPECT_EQ(trigger(POKE), 0);
    // The engine writes through an untyped pointer, so the variable must fit the item: 16 bits for
    // a state, 32 for the next transaction number.
    uint16_t cur = 0, prev = 0;
    qk_fsm_get_info(&ports[7].holder, QK_FSM_INFO_CUR_STATE, &cur);
    qk_fsm_get_info(&ports[7].holder, QK_FSM_INFO_PREV_STATE, &prev);
    EXPECT_EQ(cur, IDLE);
    EXPECT_EQ(prev, BUSY);
    EXPECT_EQ(qk_fsm_get_info(&ports[7].holder, 3, &cur), -1);

    ran.clear();
    uint32_t flags = qk_debug_print_qkfsm;
    // The two messages checked below need these levels; the old word is restored straight after
    // the trigger.
    qk_debug_print_qkfsm |= QKDEBUG_INFO | QKDEBUG_DEBUG;
    EXPECT_EQ(trigger(CHAIN), 0);
    qk_debug_print_qkfsm = flags;
    EXPECT_EQ(ran, (std::vector<uint16_t>{CHAIN, POKE})) << "the follow-up ran in the new state";
    EXPECT_TRUE(cap.logged("AC FN Returned Event 3"));
    EXPECT_TRUE(cap.logged("port-fsm :: State[IDLE] <- Event[CHAIN] -> New_State[BUSY]"));
}

TEST_F(Fsm, CompletionWithAFollowUpAndActionsThatOpenTransactions)
{
    qk_fsm_txn_id_t t1;
    ASSERT_EQ(trigger(START, QK_FSM_EVENT_TXN, &t1), 1);
    EXPECT_EQ(trigger(FINISH), 0);
    // FINISH completed the open transaction and handed back POKE, which ran.
    EXPECT_EQ(completions, (std::vector<std::pair<uint32_t, int>>{{t1.id_low, QK_FSM_TXN_COMPLETED}}));
    EXPECT_EQ(ran, (std::vector<uint16_t>{START, FINISH, POKE}));
    EXPECT_EQ(fsm()->queue, nullptr);
    EXPECT_EQ(fsm()->cur_state, IDLE);

    ran.clear();
    // The result is 0 because SPAWN's own action succeeded; only its follow-up is dropped.
    EXPECT_EQ(trigger(SPAWN), 0);
    EXPECT_EQ(ran, (std::vector<uint16_t>{SPAWN})) << "a follow-up that opens a transaction is refused";
    EXPECT_TRUE(cap.logged("Action Function not allowed to start transaction."));
    EXPECT_EQ(fsm()->queue, nullptr);
}

TEST_F(Fsm, AnExhaustedEngineHeapRunsNothing)
{
    std::vector<void *> fill;
    // Takes small blocks until the heap refuses one, so no room is left for a transaction or an
    // event copy.
    while (void *p = qk_heap_alloc(qk_fsm_heap, 8))
        fill.push_back(p);
    EXPECT_EQ(trigger(START, QK_FSM_EVENT_TXN), -1) << "no transaction entry";
    EXPECT_TRUE(cap.logged("Failed to create TXN Entry"));
    // Unlike the transaction case, a lost event copy shows only in the log and in the empty list
    // of actions, not in the result.
    EXPECT_EQ(trigger(START), 0) << "no copy of the event";
    EXPECT_TRUE(cap.logged("Alloc Event failed"));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(fsm()->cur_state, IDLE);
    // Given back here because teardown expects the engine's heap to hold no objects.
    for (void *p : fill)
        qk_heap_free(qk_fsm_heap, p);
}

TEST_F(Fsm, HistoryKeepOnceAndWrap)
{
    uint32_t before_sec, before_usec;
    trigger(POKE);
    trigger(POKE);
    // Read between the second and third POKE, so an entry that kept an earlier time can be told
    // from one refreshed by the third.
    qk_platform_current_time(&before_sec, &before_usec);
    trigger(POKE);
    EXPECT_EQ(fsm()->hist_index, 1) << "keep-once: one entry for three";
    const qk_fsm_hist_t &h = fsm()->history[0];
    EXPECT_TRUE(h.seconds > before_sec || (h.seconds == before_sec && h.microseconds >= before_usec))
        << "with the time of the third";
    for (int i = 0; i < 3; i++)
        trigger(TICK);
    EXPECT_EQ(fsm()->hist_index, 4) << "without the flag, three entries";
    // One entry for the POKEs and three TICKs make 4; sixty more make 64, which brings the index
    // back to 0 and sets the wrapped mark.
    for (int i = 0; i < 60; i++)
        trigger(TICK);
    EXPECT_EQ(fsm()->hist_index, 0);
    EXPECT_EQ(fsm()->hist_wrapped, 1);
}

TEST_F(Fsm, DestroyAndPurgeTellEveryQueuedTransaction)
{
    qk_fsm_txn_id_t ids[3];
    ASSERT_EQ(trigger(START, QK_FSM_EVENT_TXN, &ids[0]), 1);
    ASSERT_EQ(trigger(START, QK_FSM_EVENT_TXN, &ids[1]), 1);
    ASSERT_EQ(trigger(START, QK_FSM_EVENT_TXN, &ids[2]), 1);
    EXPECT_EQ(qk_fsm_destroy(&ports[7].holder, 1), 0);
    EXPECT_EQ(ports[7].holder.fsm_ptr, nullptr);
    ASSERT_EQ(completions.size(), 3u);
    // Completions arrive in queue order, the open transaction first.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(completions[i], (std::pair<uint32_t, int>{ids[i].id_low, QK_FSM_TXN_DESTROYED}));
    EXPECT_EQ(qk_fsm_destroy(&ports[7].holder, 1), 0) << "no machine";
    EXPECT_EQ(trigger(START), -1);
    EXPECT_TRUE(cap.logged("FSM Not Created for RID 7, User 0"));

    make(7);
    completions.clear();
    ASSERT_EQ(trigger(START, QK_FSM_EVENT_TXN, &ids[0]), 1);
    ASSERT_EQ(trigger(START, QK_FSM_EVENT_TXN, &ids[1]), 1);
    // Carries no transaction, so it is not queued and reaches both the open START and the one
    // waiting behind it.
    EXPECT_EQ(trigger(PURGE), 0);
    EXPECT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1].second, QK_FSM_TXN_PURGED);
    EXPECT_EQ(fsm()->cur_state, IDLE);

    // Purge of one entry by its identity.
    completions.clear();
    ASSERT_EQ(trigger(START, QK_FSM_EVENT_TXN, &ids[0]), 1);
    ASSERT_EQ(trigger(START, QK_FSM_EVENT_TXN, &ids[1]), 1);
    qk_fsm_txn_id_t other_time = ids[1];
    // Flipping one bit makes the time differ for certain while the number stays the same.
    other_time.microseconds ^= 1;
    EXPECT_EQ(qk_fsm_purge_txn_entry(&other_time, 0, 7, 9), -1) << "the whole identity must match";
    // The last argument is the caller's own status and reaches the completion callback unchanged.
    EXPECT_EQ(qk_fsm_purge_txn_entry(&ids[1], 0, 7, 9), 0);
    EXPECT_EQ(completions, (std::vector<std::pair<uint32_t, int>>{{ids[1].id_low, 9}}));
    EXPECT_EQ(qk_fsm_purge_txn_entry(&ids[1], 0, 7, 9), -1);
    EXPECT_EQ(qk_fsm_purge_txn_entry(&ids[0], 0, 8, 9), -1) << "no such machine";
    // ids[0] is still open here, so this call has one transaction left to purge.
    EXPECT_EQ(qk_fsm_purge_all_txns(&ports[7].holder, 5), 0);
}

TEST_F(Fsm, ActionThatDestroysTheMachineEndsTheRun)
{
    qk_fsm_txn_id_t id;
    ASSERT_EQ(trigger(START, QK_FSM_EVENT_TXN, &id), 1);
    completions.clear();
    EXPECT_EQ(trigger(DESTROY, QK_FSM_EVENT_TXN), 1) << "queued behind the open transaction";
    EXPECT_EQ(trigger(DONE), 0);
    // DONE completed START; DESTROY ran from the queue and destroyed the machine.
    EXPECT_EQ(ports[7].holder.fsm_ptr, nullptr);
    EXPECT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1].second, QK_FSM_TXN_DESTROYED);

    make(7);
    // With nothing queued ahead, the same event runs inside the trigger itself, which returns 0
    // although the machine is gone.
    EXPECT_EQ(trigger(DESTROY, QK_FSM_EVENT_TXN), 0);
    EXPECT_EQ(ports[7].holder.fsm_ptr, nullptr);
    EXPECT_TRUE(cap.logged("FSM has been deleted in the action func for event 7, RID 7, User 0."));
}

TEST_F(Fsm, RegistrationAndCreationErrors)
{
    qk_fsm_user_reg_t reg = {0, "again", find, completed};
    EXPECT_EQ(qk_fsm_register_user(&reg), -1);
    EXPECT_TRUE(cap.logged("FSM User 0 already registered"));
    // User 2 is refused as out of range, while user 1 below is a valid number that nobody
    // registered.
    reg.user_id = 2;
    EXPECT_EQ(qk_fsm_register_user(&reg), -1);
    EXPECT_TRUE(cap.logged("Invalid FSM User 2 for registration"));
    EXPECT_EQ(qk_fsm_register_user(nullptr), -1);
    EXPECT_EQ(qk_fsm_deregister_user(1), -1);
    EXPECT_TRUE(cap.logged("FSM User 1 not registered"));
    EXPECT_EQ(qk_fsm_deregister_user(5), -1);

    qk_fsm_init_t init = {heap, 7, "dup", &table, IDLE};
    EXPECT_EQ(qk_fsm_create(&ports[7].holder, &init), -1);
    EXPECT_TRUE(cap.logged("FSM Ptr already created for RID 7"));
    init.heap = nullptr;
    qk_fsm_info_t fresh{};
    EXPECT_EQ(qk_fsm_create(&fresh, &init), -1);
    EXPECT_TRUE(cap.logged("Invalid Args"));

    // The static form over caller storage.
    qk_fsm_t storage;
    qk_fsm_info_t st{};
    init.heap = heap;
    // The static form creates nothing: the holder must already point at storage, so the first call
    // fails and the second, after the pointer is set, succeeds.
    EXPECT_EQ(qk_fsm_create_static(&st, &init), -1);
    EXPECT_TRUE(cap.logged("FSM Ptr not set for RID 7"));
    st.fsm_ptr = &storage;
    EXPECT_EQ(qk_fsm_create_static(&st, &init), 0);
    EXPECT_EQ(storage.cur_state, IDLE);
    EXPECT_STREQ(storage.name, "dup");
    // Passes 0 where machines from qk_fsm_create get 1, because this one lives on the stack.
    EXPECT_EQ(qk_fsm_destroy(&st, 0), 0);

    // A name of 32 characters keeps 31.
    qk_fsm_init_t longname = {heap, 8, {}, &table, IDLE};
    // Fills the whole array and leaves no terminator, so the engine has to cut the name itself.
    memset(longname.name, 'n', sizeof longname.name);
    EXPECT_EQ(qk_fsm_create(&ports[8].holder, &longname), 0);
    EXPECT_EQ(strlen(ports[8].holder.fsm_ptr->name), 31u);

    // An exit without the engine's heap is refused with a warning.
    qk_heap_t *engine = qk_fsm_heap;
    qk_fsm_heap = nullptr;
    cap.clear();
    EXPECT_EQ(qk_fsm_exit(), -1);
    qk_fsm_heap = engine;
    bool warned = false;
    // Searches the entries directly because the level matters here as well as the text.
    for (const auto &e : cap.entries())
        if (e.text.find("FSM Infra Heap NULL during Module Exit") != std::string::npos)
            warned = e.level == QKDEBUG_WARNING;
    EXPECT_TRUE(warned);
}

}  // namespace
