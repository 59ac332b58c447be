// The switch-mode wait, the policy-controller start and main loop, the
// shutdown steps, the agent's module start and stop, the agent-level OpFlex
// start (parameters copy, VMM domain name), the distributed-switch clean-up
// and the transmit-slot recovery. Everything on the daemon's main thread.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/port/qk_portagent.h"
#include "agents/port/qk_ppid.h"
#include "agents/port/qk_port_policy_profile.h"
#include "aipc/aipc.h"
#include "aipc/aipc_main_lock.h"
#include "dpa_call.h"
#include "aipc/dpa_timer.h"
#include "core/dpa_fifo.h"
#include "core/dpa_module.h"
#include "framework/aipc_recv_loop.h"
#include "framework/qk_agent.h"
#include "framework/qk_hzq.h"
#include "agents/qwpa/glue/qk_opflexm.h"
#include "agents/qwpa/qk_opflex_cb.h"
#include "agents/qwpa/qk_opflex_fw.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "agents/qwpa/qk_opflex_ep.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_trans.h"
#include "agents/qwpa/qk_qwpa_span.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "opflex/sdk/opflex_lib.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/qwproto.h"
#include "agents/qwpa/switch_mode.h"
#include "qk_heap.h"
#include "qk_platform.h"
#include "uw/host_root.h"

namespace {

// Waits until the host's switch mode is known and, in policy mode, runs the whole life of the
// OpFlex agent from start to shutdown. The start brings up the kernel interface, waits for the
// control port, creates the agent heap and then the library on it; the main loop polls the
// library, notifications and timers and runs periodic tasks. Leaving the loop, or failing on the
// way, leads to one common set of shutdown steps. The main lock is held while working and released
// only around the waits. The remaining functions start, stop and reset the agent's tables and keep
// a copy of the switch parameters.
constexpr uint16_t QK_OP_SET_CARD_DOMAIN = 64;
constexpr uint16_t QK_OP_DATAPATH_CLEANUP = 1029;
constexpr uint16_t QK_OP_DATAPATH_CLEANUP_FLAG = 1031;
constexpr uint16_t QK_OP_VMKNIC_CLEANUP = 1082;
constexpr uint32_t QK_QWPA_PARAMS_VMM_OFFSET = 236;
constexpr uint32_t QK_VMM_NAME_LEN = 128;
constexpr uint32_t HEAP_INITIAL = 8388608;
constexpr uint32_t HEAP_MAX = 67108864;
constexpr const char *OPFLEX_LOG = "/var/log/opflexSdk.log";

// Filled by qk_opflex_init; the VMM domain name extracted there is kept inside this same block and
// read back by qk_get_vmm_domain_name.
uint8_t opflex_global_params[QK_QWPA_PARAMS_SIZE];

// The main loop's clock (ms of its sleeps) and the periodic tasks' deadlines.
uint64_t elapsed_ms;
// Deadlines are counted in elapsed_ms, not in clock time, and main_loop sets them afresh on entry.
uint64_t next_slot_recovery, next_port_audit, next_prof_audit, next_prof_collection;

// One row of main_loop's task table: first is the delay before the first run, period the distance
// from one run to the next.
struct periodic {
    uint64_t *next;
    uint64_t first, period;
    void (*task)(void);
};

// The waits of the start loops: a command written into the debug FIFO
// ends them at once.
void sleep_ms(uint32_t ms)
{
    // The caller must hold the main lock. It is given up for the wait, so other threads needing it
    // can run, and is held again on return.
    qkdpa_main_unlock();
    qssdpa_fifo_wait(ms);
    qkdpa_main_lock();
}

uint64_t monotonic_ms(void)
{
    // The monotonic clock does not jump when the system time is set, so differences are true
    // durations. For example, 2 s and 500000000 ns give 2500.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// The main loop's sleep: at most ms, ended early when a controller channel
// has input, so that an answer is read in the next pass rather than after
// the whole sleep. Returns the ms actually slept (ms at most).
uint32_t sleep_for_input(uint32_t ms)
{
    opflex::bridge_wait();
    int n = 0;
    const struct pollfd *reg = opflex::poll_fds(&n);
    // The wanted descriptors are copied because the library's list is cleared before the poll.
    // With none registered, the poll is a plain sleep of ms.
    std::vector<struct pollfd> fds;
    for (int i = 0; i < n; i++)
        if (reg[i].events & POLLIN)
            fds.push_back({reg[i].fd, POLLIN, 0});
    // Only the sockets are taken: the loop keeps its own pace for the
    // library's timers and wake-ups, as it did without the wait.
    opflex::poll_loop_clear();
    uint64_t start = monotonic_ms();
    qkdpa_main_unlock();
    // The result is not needed: time-out, input and an interrupting signal all just end the wait,
    // and the caller goes by the time slept.
    poll(fds.data(), fds.size(), (int)ms);
    qkdpa_main_lock();
    uint64_t slept = monotonic_ms() - start;
    // The measured time includes waiting to get the lock back, hence the cap. With ms at 100,
    // input after 30 ms returns about 30, while 130 ms returns 100.
    return slept < ms ? (uint32_t)slept : ms;
}

int aipc_hzq_basic_init(void)
{
    uint32_t domain = 1;
    qk_dpa_call_indirect_simple(QK_OP_SET_CARD_DOMAIN, 0, QK_DPA_FLAG_IN, &domain, sizeof domain);
    qk_dpa_hzq_init();
    qk_dpa_hzq_set_state();
    aipc_init();
    return aipc_poll_init(domain);
}

void datapath_cleanup_if_flagged(void)
{
    // Starts at 0, so the clean-up is skipped if the call leaves the flag untouched.
    uint32_t flag = 0;
    qk_dpa_call_indirect_simple(QK_OP_DATAPATH_CLEANUP_FLAG, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &flag, sizeof flag);
    if (flag) {
        qk_dpa_call_indirect_simple(QK_OP_DATAPATH_CLEANUP, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0);
        qk_dpa_call_indirect_simple(QK_OP_VMKNIC_CLEANUP, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0);
    }
}

// Sends the library's log to its own file (under the host root), off the
// system log and the console.
void route_sdk_log(void)
{
    hsw_host_mkdirs(OPFLEX_LOG);
    std::string path = hsw_host_path(OPFLEX_LOG);
    int rc = opflex::vlog_set_log_file(path.c_str());
    if (rc != 0)
        QWPA_LOG(QKDEBUG_WARNING, "Failed to set OpFlex logfile name; error: %d\n", rc);
    // On failure the call returns an allocated message that the caller must free. No failure in
    // this function stops the agent; it only leaves a warning.
    if (char *err = opflex::vlog_set_levels_from_string("SYSLOG:OFF")) {
        QWPA_LOG(QKDEBUG_WARNING, "Failed to disable OpFlex syslog; %s\n", err);
        free(err);
    }
    if (char *err = opflex::vlog_set_levels_from_string("CONSOLE:OFF")) {
        QWPA_LOG(QKDEBUG_WARNING, "Failed to disable OpFlex console log; %s\n", err);
        free(err);
    }
}

// Steps after the main loop or a failed start.
void shutdown_steps(void)
{
    // Also reached from failed starts and from an unknown switch mode, so some parts may never
    // have been started. A step that fails is logged and the next one still runs.
    const char *fn = "qk_qwpa_opflex_exit";
    qk_qwpa_span_exit();
    qk_qwpa_inject_exit();
    qk_opflex_cb_exit();
    qk_dpa_hzq_exit();
    qk_dpa_api_exit();
    int rc;
    // The same version test as at the start and in the main loop: the framework is initialized,
    // polled and stopped only above version 2.
    if (qk_dpa_get_cp_ver() > 2 && (rc = qk_opflexm_exit()) != 0)
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to cleanup opflex framework; retval: %d\n", fn, rc);
    rc = opflex::opflexShutdown(static_cast<opflex::opflexHdl>(qk_opflex_handle()));
    if (rc != 0)
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to cleanup opflex framework; retval: %d\n", fn, rc);
    rc = qk_opflex_exit();
    if (rc != 0)
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to cleanup opflex; retval: %d\n", fn, rc);
    // The pending queue (on the daemon's agent heap) goes first.
    qk_qwpa_cleanup_pending_q();
    if (qk_opflex_agent_heap_get()) {
        // The log file is closed and the library shut down before the heap goes, since the OpFlex
        // parts were started on that heap. Clearing the pointer keeps the rule that policy_mode
        // checks: no heap exists before it creates one.
        opflex::vlog_set_log_file(nullptr);
        qk_heap_destroy(qk_opflex_agent_heap_get(), 1);
        qk_opflex_agent_heap_set(nullptr);
    }
}

void main_loop(void)
{
    // Times are in ms: slot recovery every 5 minutes, port audit every 10 s, profile collection
    // every half second. The profile audit first runs at 5 s and then every 10 s, which keeps it
    // about halfway between two port audits.
    periodic tasks[] = {{&next_slot_recovery, 300000, 300000, qk_qwpa_recover_xmit_slot},
                        {&next_port_audit, 10000, 10000, qk_qwpa_audit_ports},
                        {&next_prof_audit, 5000, 10000, qk_qwpa_audit_profiles},
                        {&next_prof_collection, 500, 500, vovad_prof_garbage_collector}};
    elapsed_ms = 0;
    for (periodic &t : tasks)
        *t.next = t.first;
    QWPA_LOG(QKDEBUG_NOTICE, "Entering OpFlex main loop...\n");
    do {
        // Cleared before the polls, so that the flag tested further down tells of this pass alone.
        qk_qwpa_clear_busy();
        int rc;
        if (qk_dpa_get_cp_ver() > 2 && (rc = qk_opflexm_process_events()) != 0)
            QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to poll opflex; retval: %d\n", "qk_qwpa_opflex_poll", rc);
        rc = opflex::opflexRun(static_cast<opflex::opflexHdl>(qk_opflex_handle()));
        if (rc != 0)
            QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to poll opflex; retval: %d\n", "qk_qwpa_opflex_poll", rc);
        qk_qwpa_validate_ctrl_port();
        qk_opflex_cb_run();
        int handled = qk_agent_poll_notifications();
        // Combined with |= so the timers are checked even when a notification was already handled.
        handled |= check_dpa_timers();
        qssdpa_fifo_read();
        // In a do-while loop this jumps to the shutdown test, so a steady stream of work cannot
        // hide a shutdown request. It skips the injects, the periodic tasks and the sleep, which
        // wait for a pass with nothing handled.
        if (handled)
            continue;
        // The condition covers both tests: either a busy agent or an occupied transmit slot
        // shortens the sleep to 10 ms.
        uint32_t sleep = qk_qwpa_is_busy() || qk_qwpa_get_xmit_slot_count() ? 10 : 100;
        opflex_misc_stats.injects_processed += qk_qwpa_inject_drain();
        // At most one task runs per pass, the earlier row first; others that are due wait for a
        // later pass. The next deadline counts from the actual run: one due at 10000 but run at
        // 10040 with a period of 10000 comes again at 20040.
        for (periodic &t : tasks)
            if (*t.next <= elapsed_ms) {
                *t.next = elapsed_ms + t.period;
                t.task();
                break;
            }
        // The clock advances only by time slept, so time spent working delays the periodic tasks.
        elapsed_ms += sleep_for_input(sleep);
    } while (!qk_dpa_shutdown_flag_is_set());
}

// The policy-controller start; 0 (the daemon exits after it).
int policy_mode(void)
{
    const char *fn = "qk_qwpa_opflex_init";
    // Type and version are set before anything else, as the later steps read the version back to
    // decide whether the framework is used.
    qk_dpa_set_cp_type(2);
    qk_dpa_set_cp_ver(qk_qwpa_policy_cp_ver());
    aipc_hzq_basic_init();
    qk_agent_init(2);
    datapath_cleanup_if_flagged();
    if (dpa_module_do_init() != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "Failed to initialize DPA module\n");
        shutdown_steps();
        return 0;
    }
    QWPA_LOG(QKDEBUG_NOTICE, "Entering read loop to wait for OpFlex ctrl vmknic...\n");
    // Waits for the control port while still serving notifications, timers and debug commands, and
    // sleeps only when a pass handled nothing. A shutdown request ends the wait too; the start
    // then goes on, and main_loop leaves after its first pass.
    for (;;) {
        if (qk_qwpa_is_ctrl_port_ready()) {
            QWPA_LOG(QKDEBUG_NOTICE, "OpFlex ctrl vmknic is ready\n");
            break;
        }
        int handled = qk_agent_poll_notifications();
        handled |= check_dpa_timers();
        qssdpa_fifo_read();
        if (!handled)
            sleep_ms(1000);
        if (qk_dpa_shutdown_flag_is_set())
            break;
    }
    uint32_t cp_ver = qk_dpa_get_cp_ver();
    // An existing heap would mean an earlier run was not shut down, so the start stops here
    // instead of replacing the pointer.
    if (qk_opflex_agent_heap_get()) {
        qk_assert_bad_final("qk_opflex_agent_heap == QK_HEAP_NULL", __FILE__, __LINE__, "qk_opflex_heap_create");
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to create opflex heap; retval: %d\n", fn, -1);
        shutdown_steps();
        return 0;
    }
    qk_heap_t *heap = qk_heap_create("opflex_agent", HEAP_INITIAL, HEAP_MAX);
    if (!heap) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to create opflex heap; retval: %d\n", fn, -1);
        shutdown_steps();
        return 0;
    }
    qk_opflex_agent_heap_set(heap);
    // This comes first on the new heap: it creates the pending EPP list and reads the switch
    // parameters before the framework and the library start.
    int rc = qk_opflex_init(heap);
    if (rc != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to initialize opflex; retval: %d\n", fn, rc);
        shutdown_steps();
        return 0;
    }
    if (cp_ver > 2 && (rc = qk_opflexm_init(heap)) != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to initialize opflex framework; retval: %d\n", fn, rc);
        shutdown_steps();
        return 0;
    }
    rc = qk_opflex_initialize(0);
    if (rc != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to initialize opflex framework; retval: %d\n", fn, rc);
        shutdown_steps();
        return 0;
    }
    route_sdk_log();
    qk_qwpa_span_init();
    qk_qwpa_inject_init();
    qk_opflex_cb_init();
    main_loop();
    shutdown_steps();
    return 0;
}

}  // namespace

// Returns 1 in supervisor mode. It returns 0 for an unknown mode, for a shutdown during the wait,
// and after policy mode has run to its end.
int quill_moss_init(void)
{
    uint8_t params[QK_QWPA_PARAMS_SIZE];
    memset(params, 0, sizeof params);
    QWPA_LOG(QKDEBUG_NOTICE, "Entering read loop to wait for switch mode...\n");
    for (;;) {
        // Debug commands are read on each pass, as no other loop serves them while the mode is
        // unset.
        qssdpa_fifo_read();
        qk_dpa_call_indirect_simple(QK_OP_CARD_QWPA_PARAMS_ACCESS, 0, QK_DPA_FLAG_OUT, params, sizeof params);
        if (params[QK_QWPA_PARAMS_MODE_OFFSET] != QK_SWITCH_MODE_UNSET)
            break;
        if (qk_dpa_shutdown_flag_is_set())
            return 0;
        sleep_ms(1000);
    }
    uint8_t mode = params[QK_QWPA_PARAMS_MODE_OFFSET];
    if (mode == QK_SWITCH_MODE_SUPERVISOR) {
        QWPA_LOG(QKDEBUG_NOTICE, "Switch Mode:\n");
        QWPA_LOG(QKDEBUG_NOTICE, "\tTrq - HSW with HZQ\n");
        return 1;
    }
    if (mode != QK_SWITCH_MODE_POLICY) {
        QWPA_LOG(QKDEBUG_ERROR, "Unknown switch mode\n");
        shutdown_steps();
        return 0;
    }
    QWPA_LOG(QKDEBUG_NOTICE, "Switch Mode:\n");
    QWPA_LOG(QKDEBUG_NOTICE, "\tFBX - LRX with OpFlex\n");
    QWPA_LOG(QKDEBUG_NOTICE, "OpFlex Params:\n");
    // The precisions are the field widths: address at 0 (64 bytes), port at 64 (32 bytes), switch
    // name at 96 (128 bytes). They keep a field that fills its space without a terminator from
    // running into the next.
    QWPA_LOG(QKDEBUG_NOTICE, "\tversion=%d, discovery_ip=%.64s, discovery_port=%.32s\n", mode,
             reinterpret_cast<char *>(params), reinterpret_cast<char *>(params + 64));
    QWPA_LOG(QKDEBUG_NOTICE, "\tdvs_name=%.128s\n", reinterpret_cast<char *>(params + 96));
    return policy_mode();
}

// Fails on a null heap, on the pending list or on the parameters. A switch name without a VMM
// domain is no failure: it returns 0 and the stored domain stays empty. The list made here is
// released by qk_opflex_exit, which shutdown_steps calls after a failed start as well.
int qk_opflex_init(qk_heap_t *heap)
{
    const char *fn = "qk_opflex_init";
    if (!heap) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid opflex heap\n", fn);
        return -1;
    }
    if (qk_opflex_pending_epp_init() != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to create the pending epp list\n", fn);
        return -1;
    }
    memset(opflex_global_params, 0, sizeof opflex_global_params);
    if (qk_dpa_call_indirect_simple(QK_OP_CARD_QWPA_PARAMS_ACCESS, 0, QK_DPA_FLAG_OUT, opflex_global_params,
                                    sizeof opflex_global_params) != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to get qwpa params\n", fn);
        return -1;
    }
    // The VMM domain: the text between "[" and "]" of the DVS name's first
    // "]"-token.
    char *vmm = reinterpret_cast<char *>(opflex_global_params + QK_QWPA_PARAMS_VMM_OFFSET);
    memset(vmm, 0, QK_VMM_NAME_LEN + 1);
    // strtok_r writes into its input, so it works on a copy. The extra zero byte ends a name that
    // uses all 128.
    char dvs[129] = {};
    memcpy(dvs, opflex_global_params + 96, 128);
    const char *xf = "qk_opflex_extract_vmm_domain_from_dvs";
    if (!dvs[0]) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: original_str is presently empty\n", xf);
        return 0;
    }
    char *save = nullptr;
    char *t1 = strtok_r(dvs, "]", &save);
    if (!t1) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: could not get ] delimiter\n", xf);
        return 0;
    }
    char *save2 = nullptr;
    // For the name "sw[domA]1", the first split leaves "sw[domA"; this one returns "sw" and leaves
    // save2 at "domA".
    char *t2 = strtok_r(t1, "[", &save2);
    if (!t2) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: could not get [ delimiter\n", xf);
        return 0;
    }
    // Without a "[" the rest is either null or an empty string, depending on the C library, so
    // both are tested.
    char *t3 = save2 && *save2 ? save2 : nullptr;
    if (!t3) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: could not get vmm name token\n", xf);
        return 0;
    }
    // Copies at most 128 bytes into an area of 129 cleared above, so the last byte stays zero and
    // the name is always terminated.
    strncpy(vmm, t3, QK_VMM_NAME_LEN);
    return 0;
}

int qk_opflex_exit(void)
{
    qk_opflex_pending_epp_exit();
    return 0;
}

// The buffer must hold 129 bytes: 128 of name and the terminator. Before qk_opflex_init has found
// a domain it receives an empty string.
int qk_get_vmm_domain_name(char *buf)
{
    if (!buf) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid arg; vmm_domain_str: %p\n", "qk_get_vmm_domain_name", (void *)buf);
        return 0;
    }
    memcpy(buf, opflex_global_params + QK_QWPA_PARAMS_VMM_OFFSET, QK_VMM_NAME_LEN);
    buf[QK_VMM_NAME_LEN] = '\0';
    return 0;
}

int qk_qwpa_agent_init(void)
{
    uint32_t sec = 0, usec = 0;
    qk_platform_current_time(&sec, &usec);
    // Seeded from the microseconds of the current time, so that runs started at different moments
    // draw different random sequences.
    srandom(usec);
    qk_qwpa_ctrl_port_reset();
    qk_qwpa_forget_domain_def();
    qk_qwpa_forget_stats_report_timer();
    qk_qwpa_chan_reset();
    int rc = qk_qwpa_cfg_bm_init();
    if (rc != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: error %d initializing qwpa cfg bm\n", "qk_qwpa_agent_init", rc);
        return rc;
    }
    if (qk_qwpa_local_vlan_init() != 0)
        return -1;
    QWPA_LOG(QKDEBUG_DEBUG, "%s done, retval %d\n", "qk_qwpa_agent_init", 0);
    return 0;
}

void qk_qwpa_agent_exit(void)
{
    qk_qwpa_cleanup_pending_q();
    qk_qwpa_cfg_bm_exit();
    qk_qwpa_local_vlan_exit();
    QWPA_LOG(QKDEBUG_DEBUG, "%s done\n", "qk_qwpa_agent_exit");
}

// Acts only when the switch is gone. Queue, attachments, profiles, ports and VLANs are emptied,
// but the local VLAN table and its pool stay allocated, so new entries can be added later without
// another agent init.
void qk_qwpa_handle_dvs_status(int created)
{
    if (created)
        return;
    qk_qwpa_cleanup_pending_q();
    qk_attach_hsw_reset();
    qk_free_all_prof_entries();
    qk_free_all_ppid_entries();
    // Frees local VLANs without asking whether they are in use, which fits here because the
    // profiles and ports went first.
    qk_qwpa_free_all_local_vlan_entries();
    qk_free_all_vlan_entries();
    datapath_cleanup_if_flagged();
    QWPA_LOG(QKDEBUG_LOG, "DVS delete - DPA clean up complete");
}
