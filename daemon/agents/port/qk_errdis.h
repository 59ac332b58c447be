// Error-disable and automatic recovery: the recovery list of error-disabled
// ports, its 5-second timer, the data path's notification 43 and the
// OpFlex BPDU-guard timer. Main thread only.
#pragma once
#include <cstdint>

#include "qk_portagent.h"

// Causes beyond the numbered ones.
enum : uint8_t { QK_ERRDIS_CONFIG_APPLY = 253, QK_ERRDIS_OTHER = 254, QK_ERRDIS_NONE = 255 };
// Entry states.
enum : uint8_t { QK_ERRDIS_REC_WAITING = 0, QK_ERRDIS_REC_ATTEMPTED = 1, QK_ERRDIS_REC_DONE = 2 };
inline constexpr uint8_t QK_ERRDIS_MAX_UPLINK = 8, QK_ERRDIS_MAX_VETH = 5;

// Notification 43.
struct qk_err_disable_status_t {
    uint32_t ltl;
    uint32_t if_index;
    uint8_t disabled;
    uint8_t event;
    uint8_t pad[2];
};
static_assert(sizeof(qk_err_disable_status_t) == 12);

struct qk_errdis_rec_t {
    qk_errdis_rec_t *next;
    qk_errdis_rec_t **prev_next;  // the previous entry's next pointer
    uint32_t ltl;
    int32_t counter;              // seconds left before the next attempt
    uint8_t event;
    uint8_t attempts;
    uint8_t max;
    uint8_t flag;
};
struct qk_errdis_list_head {
    qk_errdis_rec_t *first;
    qk_errdis_rec_t **last_next;
};

extern qk_errdis_list_head errdis_list;
extern uint32_t errdis_list_num;
extern uint64_t errdis_recovery_timer;

const char *qk_get_errdis_event_str(uint8_t cause);
bool qk_is_errdis_detect_enabled(uint8_t cause);
bool qk_is_errdis_recovery_enabled(uint8_t cause);
// Error-disables a port for a cause (reason: appended to the messages, may be
// null): 0, or -1 when the data path refuses.
int qk_errdisable_port(uint32_t ltl, uint8_t cause, const char *reason);
int qk_add_to_errdis_recover_list(uint32_t ltl, uint8_t cause);
void qk_dequeue_errdis_recover_list(qk_errdis_rec_t *e);
int qk_is_mem_errdis_recover_list(uint32_t ltl, qk_errdis_rec_t **out);
// Applies switched-off detection and recovery masks and an interval change
// (old minus new, seconds) to the entries.
void qk_update_errdis_recover_list(uint32_t det_disable, uint32_t rec_disable, int32_t intv_change);
int qk_errdis_recovery_timer_hdlr(void);
int qk_opflex_bpdu_err_disable_timeout_hdl(qk_attach_info *info);
int qk_dump_errdis_rec_list(void);
