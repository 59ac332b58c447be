// The stage registry: stage number -> per-packet, list and middle functions.
#include <cstring>

#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_slots.h"

// Static storage starts zeroed, so before any registration each stage has an empty name and null
// list and middle functions, and the table below holds only null pointers.
qk_stage qk_stages[QK_MAX_STAGES];
qk_stage_fn qk_stage_funcs[QK_MAX_STAGES];
// Stays 0 until it is set, a value that matches neither QK_CP_HZQ_AIPC (1) nor QK_CP_QWPA (2).
static uint32_t qk_sched_cp_type;

namespace {

// The Flood stage's list work before its owner puts it in: refused.
int qk_sched_flood_list_refused(qk_packet_context *, qk_ctx_list *)
{
    return -1;
}

}  // namespace

// Starts at the refusing function instead of null, so the pointer can be called before an owner
// has registered.
qk_flood_list_fn qk_stage_flood_list = qk_sched_flood_list_refused;

void qk_sched_register_flood_list(qk_flood_list_fn fn)
{
    // The release store pairs with the acquire load in qk_stage_flood_listfunc: a CPU that sees fn
    // also sees what the owner wrote before registering it.
    __atomic_store_n(&qk_stage_flood_list, fn, __ATOMIC_RELEASE);
}

void qk_stage_stats_clear(uint32_t stage)
{
    if (stage >= QK_MAX_STAGES)
        return;
    // The bound is inclusive, so rows 0 to QK_SCHED_STAT_CPUS are cleared, one more than the
    // constant says.
    for (uint32_t c = 0; c <= QK_SCHED_STAT_CPUS; c++)
        for (uint32_t k = 0; k < 3; k++) {
            qk_stage_stat *s = &qk_sched_stats_pcpu[c].stage[k][stage];
            // Each counter is cleared by its own relaxed store, so a reader on another CPU can
            // meet a stage whose calls are already 0 while its drops are still the old number.
            __atomic_store_n(&s->calls, 0, __ATOMIC_RELAXED);
            __atomic_store_n(&s->reserved, 0, __ATOMIC_RELAXED);
            __atomic_store_n(&s->held, 0, __ATOMIC_RELAXED);
            __atomic_store_n(&s->drops, 0, __ATOMIC_RELAXED);
        }
}

// Keeps at most QK_STAGE_NAME_LEN - 1 characters: of a 20-character name the first 15 remain,
// followed by the terminator. A null name leaves the entry's name empty.
static void qk_stage_set_name(qk_stage *e, const char *name)
{
    memset(e->name, 0, sizeof(e->name));
    if (name) {
        strncpy(e->name, name, sizeof(e->name) - 1);
        e->name[sizeof(e->name) - 1] = '\0';
    }
}

// An occupied stage is not refused: the log notes each function already there, then all three are
// overwritten and 0 is returned. Only a stage number out of range fails, and it changes nothing. A
// null function is accepted and leaves that slot empty.
uint32_t qk_sched_register_stage(uint32_t stage, const char *name, qk_stage_fn func, qk_list_stage_fn listfunc,
                                 qk_mid_stage_fn midfunc)
{
    if (stage >= QK_MAX_STAGES) {
        QK_SCHED_LOG(0x01, "SCHED_INVAL_STAGE Invalid stage %d registered", stage);
        return 0xFFFFFFFFu;
    }
    qk_stage *e = &qk_stages[stage];
    if (qk_stage_funcs[stage])
        QK_SCHED_LOG(0x01, "SCHED_INVAL_STAGE Stage %d function already reg'd", stage);
    if (e->listfunc)
        QK_SCHED_LOG(0x01, "SCHED_INVAL_STAGE Stage %d listfunc already reg'd", stage);
    if (e->midfunc)
        QK_SCHED_LOG(0x01, "SCHED_INVAL_STAGE Stage %d midfunc already reg'd", stage);
    // Cleared before the functions are published, so the new functions do not start on top of the
    // counts of an earlier registration.
    qk_stage_stats_clear(stage);
    qk_stage_set_name(e, name);
    // The three pointers are published one by one, not as a unit; a CPU running at that moment can
    // pair the new per-packet function with the previous list or middle function.
    __atomic_store_n(&qk_stage_funcs[stage], func, __ATOMIC_RELEASE);
    __atomic_store_n(&e->listfunc, listfunc, __ATOMIC_RELEASE);
    __atomic_store_n(&e->midfunc, midfunc, __ATOMIC_RELEASE);
    return 0;
}

// Empties the whole entry whichever functions are passed. func serves only to log a stage that had
// no per-packet function, and the call still returns 0 then. The statistics keep their values
// until the stage is registered again.
uint32_t qk_sched_deregister_stage(uint32_t stage, qk_stage_fn func, qk_list_stage_fn listfunc,
                                   qk_mid_stage_fn midfunc)
{
    (void)listfunc;
    (void)midfunc;
    if (stage >= QK_MAX_STAGES) {
        QK_SCHED_LOG(0x01, "SCHED_INVAL_STAGE Invalid stage %d registered", stage);
        return 0xFFFFFFFFu;
    }
    qk_stage *e = &qk_stages[stage];
    if (func && !qk_stage_funcs[stage])
        QK_SCHED_LOG(0x01, "SCHED_INVAL_STAGE Stage %d func not registered", stage);
    __atomic_store_n(&qk_stage_funcs[stage], (qk_stage_fn) nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&e->listfunc, (qk_list_stage_fn) nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&e->midfunc, (qk_mid_stage_fn) nullptr, __ATOMIC_RELEASE);
    memset(e->name, 0, sizeof(e->name));
    return 0;
}

// Replaces the per-packet function of a registered stage in place, so that a
// frame running on another CPU sees either the old or the new function and
// never an empty stage.
void qk_sched_replace_stage_func(uint32_t stage, qk_stage_fn func)
{
    if (stage >= QK_MAX_STAGES)
        return;
    // The counts start over for the new function; the stage's name and its list and middle
    // functions stay as they are.
    qk_stage_stats_clear(stage);
    __atomic_store_n(&qk_stage_funcs[stage], func, __ATOMIC_RELEASE);
}

void qk_sched_set_card_cp_type(uint32_t cp_type)
{
    // Relaxed is enough for the atomic access itself, as the type is a single word; it publishes
    // no other data to its readers.
    __atomic_store_n(&qk_sched_cp_type, cp_type, __ATOMIC_RELAXED);
}

uint32_t qk_sched_card_cp_type(void)
{
    return __atomic_load_n(&qk_sched_cp_type, __ATOMIC_RELAXED);
}

void qk_sched_registry_clear(void)
{
    for (uint32_t s = 0; s < QK_MAX_STAGES; s++) {
        __atomic_store_n(&qk_stage_funcs[s], (qk_stage_fn) nullptr, __ATOMIC_RELEASE);
        __atomic_store_n(&qk_stages[s].listfunc, (qk_list_stage_fn) nullptr, __ATOMIC_RELEASE);
        __atomic_store_n(&qk_stages[s].midfunc, (qk_mid_stage_fn) nullptr, __ATOMIC_RELEASE);
        memset(qk_stages[s].name, 0, sizeof(qk_stages[s].name));
    }
    // Puts the refusal back instead of null, so a CPU that still loads the pointer gets a function
    // it can call.
    __atomic_store_n(&qk_stage_flood_list, (qk_flood_list_fn) qk_sched_flood_list_refused, __ATOMIC_RELEASE);
}

// Returns the registry to its state before any registration, control-plane type included; the
// stage statistics are not touched.
void qk_sched_registry_reset(void)
{
    qk_sched_registry_clear();
    __atomic_store_n(&qk_sched_cp_type, 0, __ATOMIC_RELAXED);
}
