// Exporter timers on the daemon's timer queue: one-shot packet timers,
// periodic template and option timers.
#include "aipc/dpa_platform_timer.h"
#include "flow_exp_transport.h"
#include "qk_nf_heap.h"

namespace {

qklist_header flow_exp_timers;
uint32_t flow_exp_timers_made;

int start(flow_exp_timer_st *t, bool periodic, const char *name)
{
    if (!t)
        return 2;
    if (t->handle) {
        qk_nf_exp_dbgs(1, "%s: Attempt to start timer before stopping.", __func__);
        dpa_platform_timer_cancel(t->handle);
        t->handle = 0;
    }
    t->handle = periodic ? dpa_platform_timer_start_periodic(t->callback, t->arg, t->interval_us, name)
                         : dpa_platform_timer_start(t->callback, t->arg, t->interval_us, name);
    return 0;
}

}  // namespace

int flow_exp_timers_init(void)
{
    if (flow_exp_timers_made)
        return 0;
    if (!qk_list_create(&flow_exp_timers, 0, "Flow Exporter Timers list", 0))
        return 1;
    flow_exp_timers_made = 1;
    return 0;
}

void flow_exp_timers_exit(void)
{
    while (flow_exp_timers_made && flow_exp_timers.head) {
        auto *t = static_cast<flow_exp_timer_st *>(flow_exp_timers.head->data);
        flow_exp_timer_delete(&t);
    }
    if (flow_exp_timers_made)
        qk_list_destroy(&flow_exp_timers);
    flow_exp_timers_made = 0;
}

int flow_exp_timer_create(flow_exp_timer_st **out, flow_exp_timer_fn callback, void *arg, uint32_t seconds)
{
    if (!out)
        return 1;
    auto *t = static_cast<flow_exp_timer_st *>(
        qk_nf_heap_alloc("flow_exp_timer_create", QK_NF_MEM_CFG, sizeof(flow_exp_timer_st)));
    if (!t || (!flow_exp_timers_made && flow_exp_timers_init())) {
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, t);
        return 1;
    }
    t->interval_us = seconds * 1000000u;
    t->callback = callback;
    t->arg = arg;
    flow_exp_timers.action->enqueue(&flow_exp_timers, &t->link, t);
    *out = t;
    return 0;
}

int flow_exp_timer_start(flow_exp_timer_st *t) { return start(t, false, "Flow exp timer"); }
int flow_exp_timer_start_aperiodic(flow_exp_timer_st *t) { return start(t, true, "Flow exp timer"); }
int flow_exp_template_timer_start(flow_exp_timer_st *t) { return start(t, true, "Flow exp template timer"); }

int flow_exp_timer_stop(flow_exp_timer_st *t)
{
    if (!t)
        return 2;
    if (t->handle)
        dpa_platform_timer_cancel(t->handle);
    t->handle = 0;
    return 0;
}

int flow_exp_timer_stop_from_timeout(flow_exp_timer_st *t)
{
    if (!t)
        return 2;
    if (t->handle)
        dpa_platform_timer_cancel_from_timeout(t->handle);
    t->handle = 0;
    return 0;
}

int flow_exp_timer_restart(flow_exp_timer_st *t)
{
    flow_exp_timer_stop(t);
    return flow_exp_timer_start_aperiodic(t);
}

int flow_exp_timer_adjust_time(flow_exp_timer_st *t, uint32_t seconds)
{
    if (!t || !seconds)
        return 2;
    flow_exp_timer_stop(t);
    t->interval_us = seconds * 1000000u;
    return flow_exp_timer_start_aperiodic(t);
}

int flow_exp_timer_delete(flow_exp_timer_st **tp)
{
    if (!tp || !*tp)
        return 2;
    flow_exp_timer_st *t = *tp;
    *tp = nullptr;
    if (t->link.list)
        flow_exp_timers.action->remove(&flow_exp_timers, &t->link, t);
    flow_exp_timer_stop(t);
    qk_nf_heap_free("flow_exp_timer_delete", QK_NF_MEM_CFG, t);
    return 0;
}
