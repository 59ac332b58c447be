// Error-disable and automatic recovery: ports shut by the data path's BPDU
// guard (notification 43) or by other agents are reported and re-evaluated;
// with recovery on for the cause they wait in the recovery list, from which
// a 5-second timer re-enables them after the configured interval, up to 5
// attempts for a vEth and 8 for an uplink. In OpFlex mode a BPDU-guard shut
// is undone by a 300-second timer per attach record.
#include "qk_errdis.h"

#include <cstdio>
#include <cstring>

#include "agents/syslog/qk_syslog_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "dpa_call.h"
#include "aipc/dpa_platform_timer.h"
#include "hsw_rcli.h"
#include "if_name.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_list.h"

// Keeps error-disabled ports in a list and drives each entry through three states: waiting while
// its countdown runs, attempted once the port has been brought back, and done when the attempt has
// held. A new shut moves an attempted entry back to waiting, and the periodic timer does the
// counting and the final removal. The list, its count and the timer handle change together: the
// timer runs while the list has entries, and a handle of 0 means it is stopped. In an empty list
// last_next points at first, which is why the initialiser refers to the list itself.
qk_errdis_list_head errdis_list = {nullptr, &errdis_list.first};
uint32_t errdis_list_num;
uint64_t errdis_recovery_timer;

namespace {

constexpr uint16_t QK_OP_SET_ERR_DISABLE = 905;
constexpr uint16_t QK_OP_CLEAR_PORT_ERR_DISABLE = 1025;
// The same tick in two units: the timer is started in microseconds, while the entry counters are
// lowered in seconds. Both must change together or the countdown drifts from real time.
constexpr uint32_t QK_ERRDIS_TICK_US = 5000000, QK_ERRDIS_TICK_S = 5;
constexpr uint32_t QK_OPFLEX_BPDU_TIMEOUT_US = 300000000;
// Ports 18 to 49 get the uplink attempt limit and 50 to 1039 the vEth one.
constexpr uint32_t LTL_MIN = 18, LTL_MAX = 1039, UPLINK_MAX = 49;

bool valid_ltl(uint32_t ltl) { return ltl >= LTL_MIN && ltl <= LTL_MAX; }

uint32_t set_err_disable(uint32_t ltl, uint8_t disabled, uint8_t event)
{
    // The byte order is the layout handed to the data path: the state first, then the cause.
    // Clearing passes 0 with QK_ERRDIS_NONE.
    uint8_t buf[2] = {disabled, event};
    return qk_dpa_call_indirect_simple(QK_OP_SET_ERR_DISABLE, ltl, QK_DPA_FLAG_IN, buf, sizeof buf);
}

// The short interface name of a port: its vEth's for internal and virtual
// ports, else its own interface index's.
void intf_name(uint32_t ltl, uint32_t if_index, char (&name)[32])
{
    // A non-zero if_index skips both queries. Otherwise a failed or zero vEth answer falls through
    // to the port's own index, and if that fails too, index 0 is formatted.
    uint32_t idx = if_index, one = 1;
    if (!idx && (ltl == 6 || ltl == 16 || (ltl >= 50 && ltl <= LTL_MAX)))
        if (qk_dpa_call_indirect1(QK_PA_OP_GET_PORT_VETH_IF_INDEX, ltl, QK_DPA_FLAG_OUT, &idx, sizeof idx, &one) !=
            QK_DPA_STATUS_OK)
            idx = 0;
    if (!idx) {
        one = 1;
        if (qk_dpa_call_indirect1(QK_PA_OP_GET_PORT_IF_INDEX, ltl, QK_DPA_FLAG_OUT, &idx, sizeof idx, &one) !=
            QK_DPA_STATUS_OK)
            idx = 0;
    }
    // Terminates the buffer up front, so the messages have a valid string even if the formatter
    // writes nothing.
    name[0] = 0;
    snprintf_if_index_short(name, sizeof name, idx);
}

// Ports to re-initialise once a walk is done, in ascending LTL order.
struct reinit_set {
    // The list is created by the first successful add, so a walk that recovers nothing allocates
    // nothing. Whoever adds must call run afterwards, since that is where the list is destroyed.
    qk_int32_list_t list{};
    bool made = false;

    bool add(const char *fn, uint32_t ltl)
    {
        if (!made && qk_int32_list_create_data(&list, 0, nullptr) == 0)
            made = true;
        if (!made || qk_int32_list_add(&list, ltl) != 0) {
            PA_LOG(QKDEBUG_ERROR, "%s: Failed to add LTL %d to recover list\n", fn, (int)ltl);
            return false;
        }
        PA_LOG(QKDEBUG_DEBUG, "%s: Added LTL %d to recover list\n", fn, (int)ltl);
        return true;
    }
    void run(const char *fn)
    {
        if (!made)
            return;
        // 0 serves both as the start and as the end mark, which works because queued ports have
        // passed valid_ltl and are at least 18.
        for (uint32_t ltl = qk_int32_list_find_next(&list, 0); ltl; ltl = qk_int32_list_find_next(&list, ltl)) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Calling qk_reinit_port(%d)\n", fn, (int)ltl);
            qk_reinit_port(ltl);
        }
        qk_int32_list_destroy(&list);
        made = false;
    }
};

// A recovery attempt: the state cleared, the port set to be re-initialised.
void recover(const char *fn, qk_errdis_rec_t *e, reinit_set &set)
{
    // On failure the entry is left as it was, still waiting with a counter below zero, so the next
    // timer tick tries again and no attempt is used up.
    if (set_err_disable(e->ltl, 0, QK_ERRDIS_NONE) != QK_DPA_STATUS_OK) {
        PA_LOG(QKDEBUG_ERROR, "%s: Could not clear err_disable flag on LTL %d\n", fn, (int)e->ltl);
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: LTL %d, event %u, counter %d will be recovered\n", fn, (int)e->ltl, e->event,
           (int)e->counter);
    e->attempts++;
    // From here the timer leaves the entry alone until a new shut sets it waiting again or a
    // removal marks it done.
    e->flag = QK_ERRDIS_REC_ATTEMPTED;
    if (!set.add(fn, e->ltl))
        return;
    char name[32];
    intf_name(e->ltl, 0, name);
    const char *cause = qk_get_errdis_event_str(e->event);
    dpa_syslog_print(5, "ERRDIS_RECOVERY", "LTL(%d), Intf(%s) (Last error-disable reason: %s violation), Attempt %d",
                     (int)e->ltl, name, cause, (int)e->attempts);
    qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_INFO, e->ltl, "Auto-recovery attempt %d for %s violation\n",
                         (int)e->attempts, cause);
}

void stop_timer_if_empty(const char *fn)
{
    if (errdis_list.first || !errdis_recovery_timer)
        return;
    PA_LOG(QKDEBUG_DEBUG, "%s: List is empty. Canceling timeout for errdis recovery timer\n", fn);
    dpa_platform_timer_cancel(errdis_recovery_timer);
    errdis_recovery_timer = 0;
}

void queue(qk_errdis_rec_t *e)
{
    const char *fn = "qk_queue_errdis_recover_list";
    PA_LOG(QKDEBUG_DEBUG, "%s: Adding LTL %d to err-disable recovery list for event %u\n", fn, (int)e->ltl, e->event);
    e->next = nullptr;
    // Appends through the tail pointer. With an empty list last_next is the address of first, so
    // the same store sets the head and needs no special case.
    e->prev_next = errdis_list.last_next;
    *errdis_list.last_next = e;
    errdis_list.last_next = &e->next;
    errdis_list_num++;
    // Only the entry that finds no timer running starts it; later ones join the running tick, so
    // their first step may come less than 5 seconds after they were queued.
    if (!errdis_recovery_timer) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Starting errdis recovery timer\n", fn);
        errdis_recovery_timer = dpa_platform_timer_start_periodic(
            [](void *) { return qk_errdis_recovery_timer_hdlr(); }, nullptr, QK_ERRDIS_TICK_US, "errdis_recovery_timer");
    }
}

void dequeue_free(qk_errdis_rec_t *e)
{
    qk_dequeue_errdis_recover_list(e);
    qk_heap_free(qk_agent_heap, e);
}

}  // namespace

const char *qk_get_errdis_event_str(uint8_t cause)
{
    // Causes without a name give an empty string rather than null, so callers can pass the result
    // straight to %s.
    switch (cause) {
    case 0: return "link-flap";
    case 1: return "udld";
    case 2: return "bpduguard";
    case 3: return "loopback";
    case 4: return "storm-control";
    case 5: return "dhcp-rate-limit";
    case 6: return "arp-inspection";
    case 7: return "security";
    case 8: return "psecure";
    case 9: return "dqk-peerlink";
    case 10: return "failed-port-state";
    case 12: return "jaq-error";
    case 13: return "dcbx-error";
    case 14: return "pause-rate-limit";
    case 19: return "ip-addr-conflict";
    case 22: return "ipqos-dcbxp-compat-failed";
    case 23: return "software-failure";
    case 24: return "inline-power";
    case 253: return "config-apply";
    case 254: return "other error";
    case 255: return "none";
    default: return "";
    }
}

bool qk_is_errdis_detect_enabled(uint8_t cause)
{
    // The mask covers causes 0 to 24, one bit each: cause 2 tests 0x4. Higher causes have no
    // switch and count as detected.
    return cause > 24 || (global_config.errdis_detect & (1u << (cause % 32)));
}

bool qk_is_errdis_recovery_enabled(uint8_t cause)
{
    // Unlike detection, causes above 24 are never recovered automatically, so they do not reach
    // the list.
    return cause <= 24 && (global_config.errdis_recover & (1u << (cause % 32)));
}

int qk_is_mem_errdis_recover_list(uint32_t ltl, qk_errdis_rec_t **out)
{
    if (!errdis_list.first) {
        PA_LOG(QKDEBUG_DEBUG, "%s: List is empty\n", __func__);
        return 0;
    }
    for (qk_errdis_rec_t *e = errdis_list.first; e; e = e->next)
        if (e->ltl == ltl) {
            // Written only on a match, so callers set their pointer to null first. The entry still
            // belongs to the list and is valid only until it is dequeued and freed.
            if (out)
                *out = e;
            return 1;
        }
    return 0;
}

// Returns 0 also when nothing was queued because recovery is off for the cause or the attempts are
// used up; -1 means a port out of range or no memory. A port has at most one entry, which is
// reused for repeated shuts so that its attempt count carries over.
int qk_add_to_errdis_recover_list(uint32_t ltl, uint8_t cause)
{
    const char *fn = __func__;
    if (!valid_ltl(ltl)) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid LTL %d passed\n", fn, (int)ltl);
        return -1;
    }
    if (!global_config.errdis_auto_recovery) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Auto recovery is not enabled.\n", fn);
        return 0;
    }
    if (!qk_is_errdis_recovery_enabled(cause)) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Auto recovery not configured for event %u\n", fn, cause);
        return 0;
    }
    qk_errdis_rec_t *e = nullptr;
    if (qk_is_mem_errdis_recover_list(ltl, &e)) {
        PA_LOG(QKDEBUG_DEBUG, "%s: LTL %d already exists in errdis recovery list\n", fn, (int)ltl);
        // A second shut during the countdown changes neither the cause nor the counter, so
        // repeated notices cannot postpone the recovery.
        if (e->flag == QK_ERRDIS_REC_WAITING) {
            PA_LOG(QKDEBUG_INFO, "%s: Received unexpected errdis add for LTL %d (event %u). Skipping\n", fn, (int)ltl,
                   cause);
        } else if (e->event != cause) {
            PA_LOG(QKDEBUG_DEBUG, "%s: LTL %d errdis reason changed (new %u/old %u). Reset recover count\n", fn,
                   (int)ltl, cause, e->event);
            // Attempts are counted per cause: a port that used 3 for one cause starts again at 0
            // with a full interval when another shuts it.
            e->event = cause;
            e->attempts = 0;
            e->counter = (int32_t)global_config.errdis_interval;
            e->flag = QK_ERRDIS_REC_WAITING;
        } else if (e->attempts < e->max) {
            // The same cause again: the interval restarts but attempts is kept. With a limit of 5,
            // the shut after the fifth attempt lands in the branch below, and the port stays down.
            e->counter = (int32_t)global_config.errdis_interval;
            e->flag = QK_ERRDIS_REC_WAITING;
        } else {
            char name[32];
            intf_name(ltl, 0, name);
            const char *c = qk_get_errdis_event_str(cause);
            dpa_syslog_print(2, "ERRDIS_NO_AUTO_RECOVERY",
                             "LTL(%d), Intf(%s) has reached max auto-recovery attempts (%u) for %s violation. Port "
                             "has to be manually recovered using 'shut/no shut'",
                             (int)ltl, name, e->max, c);
            qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_ERROR, ltl,
                                 "No more auto-recovery. Maximum attempts (%u) already made for %s violation\n", e->max,
                                 c);
            PA_LOG(QKDEBUG_ERROR,
                   "%s: LTL %d (event %u) will not be auto-recovered as max recovery attempts (%u) have been made.\n",
                   fn, (int)ltl, cause, e->max);
        }
        return 0;
    }
    e = static_cast<qk_errdis_rec_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_errdis_rec_t)));
    if (!e) {
        PA_LOG(QKDEBUG_ERROR, "%s: No memory\n", fn);
        return -1;
    }
    memset(e, 0, sizeof *e);
    e->ltl = ltl;
    e->event = cause;
    e->counter = (int32_t)global_config.errdis_interval;
    e->max = ltl <= UPLINK_MAX ? QK_ERRDIS_MAX_UPLINK : QK_ERRDIS_MAX_VETH;
    e->flag = QK_ERRDIS_REC_WAITING;
    queue(e);
    return 0;
}

// Without force, removal takes two steps: an attempted entry is first marked done, and the timer,
// or a second call, then frees it. The timer's way also logs the completed recovery.
int qk_remove_from_errdis_recover_list(uint32_t ltl, uint8_t cause, int force)
{
    const char *fn = __func__;
    if (!valid_ltl(ltl)) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid LTL %d passed\n", fn, (int)ltl);
        return -1;
    }
    qk_errdis_rec_t *e = nullptr;
    if (!qk_is_mem_errdis_recover_list(ltl, &e))
        return 0;
    // A waiting port is still shut, so an unforced removal must not drop the entry that would
    // bring it back.
    if (!force && e->flag == QK_ERRDIS_REC_WAITING) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Not removing LTL %d, err_event %u elem->event %u\n", fn, (int)ltl, cause, e->event);
        return 0;
    }
    // Applies to forced removals too: a cause other than the entry's own leaves it in place, while
    // QK_ERRDIS_NONE matches whatever cause it has.
    if (cause != QK_ERRDIS_NONE && cause != e->event)
        return 0;
    if (force || e->flag == QK_ERRDIS_REC_DONE) {
        dequeue_free(e);
    } else {
        e->flag = QK_ERRDIS_REC_DONE;
        PA_LOG(QKDEBUG_DEBUG, "%s: Marked LTL %d, event %u for deletion\n", fn, (int)ltl, e->event);
    }
    return 0;
}

// Unlinks without freeing, so the caller keeps ownership of the entry. It must be in the list at
// the time, as prev_next is followed unchecked.
void qk_dequeue_errdis_recover_list(qk_errdis_rec_t *e)
{
    const char *fn = __func__;
    if (!e) {
        PA_LOG(QKDEBUG_ERROR, "%s: NULL elem passed\n", fn);
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Removing LTL %d (event: %u) from err-disable recovery list\n", fn, (int)e->ltl,
           e->event);
    // The successor takes over the back pointer; for the last entry the tail moves back instead.
    // Removing the only entry thus returns last_next to the address of first.
    if (e->next)
        e->next->prev_next = e->prev_next;
    else
        errdis_list.last_next = e->prev_next;
    *e->prev_next = e->next;
    e->next = nullptr;
    e->prev_next = nullptr;
    if (errdis_list_num)
        errdis_list_num--;
    // Taking out the last entry cancels the timer, also when the removal comes from the timer's
    // own walk.
    stop_timer_if_empty(fn);
}

void qk_errdis_free_recover_list(void)
{
    // Each pass removes the head, so first moves on until it is null, and the last removal stops
    // the timer.
    while (errdis_list.first)
        dequeue_free(errdis_list.first);
}

int qk_errdis_recovery_timer_hdlr(void)
{
    const char *fn = __func__;
    if (!errdis_list.first) {
        stop_timer_if_empty(fn);
        return 0;
    }
    reinit_set set;
    for (qk_errdis_rec_t *e = errdis_list.first, *next; e; e = next) {
        // Saved before the body, which may free the entry.
        next = e->next;
        if (e->flag == QK_ERRDIS_REC_ATTEMPTED || e->attempts == e->max) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Skipping LTL %d, flag 0x%x, count %d\n", fn, (int)e->ltl, e->flag,
                   (int)e->counter);
            continue;
        }
        if (e->flag == QK_ERRDIS_REC_DONE) {
            char name[32];
            intf_name(e->ltl, 0, name);
            const char *c = qk_get_errdis_event_str(e->event);
            dpa_syslog_print(5, "ERRDIS_RECOVERY_DONE", "LTL(%d), Intf(%s) (Last error-disable reason: %s violation)",
                             (int)e->ltl, name, c);
            qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_INFO, e->ltl, "Auto-recovery completed for %s violation\n",
                                 c);
            PA_LOG(QKDEBUG_DEBUG, "%s: Deleting LTL %d from errdis recover list\n", fn, (int)e->ltl);
            dequeue_free(e);
            continue;
        }
        // Recovery needs the counter below zero, not at it. An interval of 30 reaches 0 on the
        // sixth tick and -5 on the seventh, and only then is the port recovered.
        e->counter -= (int32_t)QK_ERRDIS_TICK_S;
        if (e->counter >= 0)
            continue;
        recover(fn, e, set);
    }
    // Ports are re-initialised after the walk, so list changes made on the way cannot invalidate
    // the saved next pointer.
    set.run(fn);
    return 0;
}

void qk_update_errdis_recover_list(uint32_t det_disable, uint32_t rec_disable, int32_t intv_change)
{
    const char *fn = __func__;
    reinit_set set;
    for (qk_errdis_rec_t *e = errdis_list.first, *next; e; e = next) {
        next = e->next;
        // Entries are queued only for causes up to 24, so the remainder leaves the number
        // unchanged and each bit stands for one cause.
        uint32_t m = 1u << (e->event % 32);
        if (det_disable & m) {
            // With detection off the port has no reason to stay shut, so it is brought back at
            // once without counting an attempt. If the flag cannot be cleared, the entry is kept.
            if (set_err_disable(e->ltl, 0, QK_ERRDIS_NONE) != QK_DPA_STATUS_OK) {
                PA_LOG(QKDEBUG_ERROR, "%s: Could not clear err_disable flag on LTL %d\n", fn, (int)e->ltl);
                continue;
            }
            PA_LOG(QKDEBUG_DEBUG, "%s: Errdis detection (event: %u) disabled. Removing LTL %d from list and recovering\n",
                   fn, e->event, (int)e->ltl);
            // Copied out because the entry is freed before the port is added to the set.
            uint32_t ltl = e->ltl;
            dequeue_free(e);
            set.add(fn, ltl);
        } else if (rec_disable & m) {
            // Only the automatic recovery ends here; the port itself stays error-disabled.
            PA_LOG(QKDEBUG_DEBUG, "%s: Errdis recovery (event: %u) disabled. Removing LTL %d from list\n", fn, e->event,
                   (int)e->ltl);
            dequeue_free(e);
        } else if (intv_change && e->flag == QK_ERRDIS_REC_WAITING && e->attempts < e->max) {
            // The change is old minus new. Going from 300 to 100 gives 200, so an entry with 120
            // seconds left drops to -80 and is recovered now; going from 100 to 300 adds 200
            // seconds.
            e->counter -= intv_change;
            if (e->counter < 0)
                recover(fn, e, set);
        }
    }
    set.run(fn);
}

int qk_errdisable_port(uint32_t ltl, uint8_t cause, const char *reason)
{
    const char *fn = __func__;
    const char *c = qk_get_errdis_event_str(cause);
    if (!qk_is_errdis_detect_enabled(cause)) {
        PA_LOG(QKDEBUG_DEBUG, "%s: LTL %d errdisable detection is not enabled for %s (%u)\n", fn, (int)ltl, c, cause);
        return 0;
    }
    // The flag goes to the data path before the port is re-initialised, and a refusal ends the
    // call with no message to syslog and nothing queued.
    if (set_err_disable(ltl, 1, cause) != QK_DPA_STATUS_OK) {
        PA_LOG(QKDEBUG_ERROR, "%s: Could not set err_disable flag on LTL %d (event: %u)\n", fn, (int)ltl, cause);
        return -1;
    }
    const char *why = reason ? reason : "";
    char name[32];
    intf_name(ltl, 0, name);
    // The reason follows "violation" directly, so it has to bring its own leading space or
    // punctuation.
    dpa_syslog_print(2, "ERROR_DISABLE", "LTL(%d), Intf(%s) %s violation%s", (int)ltl, name, c, why);
    qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_INFO, ltl, "Error-disable for %s violation%s\n", c, why);
    PA_LOG(QKDEBUG_DEBUG, "%s: Err disable LTL %d, %s violation(%u)%s\n", fn, (int)ltl, c, cause, why);
    qk_reinit_port(ltl);
    qk_add_to_errdis_recover_list(ltl, cause);
    return 0;
}

int process_errdis_status_update(void *payload)
{
    const char *fn = __func__;
    if (!payload) {
        PA_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return 0;
    }
    qk_err_disable_status_t st;
    memcpy(&st, payload, sizeof st);
    PA_LOG(QKDEBUG_DEBUG, "%s: Got errdisable status update for LTL %d, disabled(%u) event(%u)\n", fn, (int)st.ltl,
           st.disabled, st.event);
    if (!st.disabled) {
        // Forced, because the data path reports the port as no longer disabled: even a waiting
        // entry goes, provided the cause matches.
        qk_remove_from_errdis_recover_list(st.ltl, st.event, 1);
        qk_reinit_port(st.ltl);
        return 0;
    }
    if (qk_dpa_get_cp_type() == 2) {
        qk_reinit_port(st.ltl);
        qk_attach_info *info = qk_port_get_attach(st.if_index);
        // One timer per record: further notices while it runs neither start another nor extend it.
        // The record is the timer's argument, so it must stay allocated while errdis_timer is set.
        if (info && !info->errdis_timer) {
            PA_LOG(QKDEBUG_DEBUG, "%s:Starting the timer. att_info = %p\n", fn, (void *)info);
            info->errdis_timer = dpa_platform_timer_start(
                [](void *a) { return qk_opflex_bpdu_err_disable_timeout_hdl(static_cast<qk_attach_info *>(a)); }, info,
                QK_OPFLEX_BPDU_TIMEOUT_US, "qk_opflex_bpdu_err_disable_timeout_hdl");
        }
        return 0;
    }
    const char *c = qk_get_errdis_event_str(st.event);
    // The data path has already shut the port, so unlike qk_errdisable_port this does not set the
    // flag, only reports, re-initialises and queues.
    if (qk_is_errdis_detect_enabled(st.event)) {
        char name[32];
        intf_name(st.ltl, st.if_index, name);
        dpa_syslog_print(2, "ERROR_DISABLE", "LTL(%d), Intf(%s) %s violation", (int)st.ltl, name, c);
        qk_portlog_print_ltl(QK_LOG_MODULE_NORMAL, QKDEBUG_INFO, st.ltl, "Error-disable for %s violation\n", c);
        qk_reinit_port(st.ltl);
        qk_add_to_errdis_recover_list(st.ltl, st.event);
        return 0;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: errdisable detection is not enabled for %s (%u)\n", fn, c, st.event);
    // Detection is off for this cause, so the shut already made by the data path is undone.
    if (set_err_disable(st.ltl, 0, QK_ERRDIS_NONE) != QK_DPA_STATUS_OK)
        PA_LOG(QKDEBUG_ERROR, "%s: Could not clear err_disable flag on LTL %d\n", fn, (int)st.ltl);
    return 0;
}

int qk_opflex_bpdu_err_disable_timeout_hdl(qk_attach_info *info)
{
    const char *fn = __func__;
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s:att_info is NULL\n", fn);
        return -1;
    }
    uint32_t ltl = qk_ifindex_to_lltl(info->if_index);
    PA_LOG(QKDEBUG_DEBUG, "%s:BPDU Timer expired for ltl %d.Bringup the port\n", fn, (int)ltl);
    // Zeroed before the call that can fail, so a later notification can start a new timer either
    // way.
    info->errdis_timer = 0;
    uint32_t l = ltl;
    // This operation takes the port number in the buffer and 0 as its port argument, whereas
    // set_err_disable passes the port as the argument.
    if (qk_dpa_call_indirect_simple(QK_OP_CLEAR_PORT_ERR_DISABLE, 0, QK_DPA_FLAG_IN, &l, sizeof l) != QK_DPA_STATUS_OK) {
        PA_LOG(QKDEBUG_ERROR, "%s:Could not clear err_disable flag on ltl %d\n", fn, (int)ltl);
        return -1;
    }
    qk_reinit_port(ltl);
    return 0;
}

int qk_dump_errdis_rec_list(void)
{
    // An empty list prints nothing, not even the header.
    if (!errdis_list.first)
        return 0;
    hsw_rcli_printf("%-5s %7s %8s %3s %4s %-30s\n", "LTL", "Counter", "Attempts", "Max", "Flag", "Event");
    for (qk_errdis_rec_t *e = errdis_list.first; e; e = e->next)
        hsw_rcli_printf("%-5d %7d %8u %3u %4u %-30s\n", (int)e->ltl, (int)e->counter, e->attempts, e->max, e->flag,
                        qk_get_errdis_event_str(e->event));
    return 0;
}
