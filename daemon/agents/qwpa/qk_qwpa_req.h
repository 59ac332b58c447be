// The OpFlex policy agent's request engine: one sequence counter for every
// request, at most ten transmit slots outstanding towards the controller,
// the pending queue of held requests, the resend window and the profile
// request timers. Main thread only.
#pragma once
#include <cstdint>

#include <hsw/qk_attach_notify.h>

#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qwpa_cfg.h"

struct qk_attach_info;
struct qk_ppid_entry;

// Transition codes of a port request: QK_ATTACH_OP_ATTACH_VM and
// QK_ATTACH_OP_DETACH_VM. The transition filter matching any transition.
inline constexpr uint32_t QK_ATTACH_OP_ANY = 4;

inline constexpr uint32_t QK_QWPA_MAX_XMIT_SLOTS = 10;
inline constexpr uint32_t QK_QWPA_VTEP_RESEND_US = 30000000;

enum : uint32_t {
    QK_QWPA_PENDING_ELEM_TYPE_IFINDEX = 1,
    QK_QWPA_PENDING_ELEM_TYPE_PPID = 2,
};
struct qk_qwpa_pending_elem {
    uint32_t type;
    uint32_t ifindex;
    uint32_t ppid;
    uint32_t notif_opc;
    qk_qwpa_pending_elem *next;
};

// Results of qk_qwpa_send_request.
enum : int {
    QK_QWPA_REQ_SENT = 0,
    QK_QWPA_REQ_FAILED = 1,
    QK_QWPA_REQ_HELD = 5,
};

// The next sequence number: 2 to 4294967295, then 2 again.
uint32_t qk_qwpa_next_seq_num(void);
// The counter as it stands (tests set it).
uint32_t qk_qwpa_get_seq_num(void);
void qk_qwpa_set_seq_num(uint32_t value);

// 1 when a slot was taken, 0 when all ten are in use.
int qk_qwpa_reserve_xmit_slot(void);

// 0 queued (or not needed), 1 refused, 2 out of memory.
int qk_qwpa_enqueue_elem_to_pending_q(uint32_t req_type, uint32_t ifindex, uint32_t notif_opc, uint32_t ppid);
// (The queue's dump, the resend window's commands: qk_qwpa_agent.h; a
// profile's removal: qwpa_cfg.h.)
// Sends held requests while the channel is up and slots are free.
void qk_qwpa_dequeue_elem_from_pending_q(void);
// 1 when at least one element went.
int qk_qwpa_remove_elem_from_pending_q(uint32_t ifindex, uint32_t notif_opc, uint32_t ppid);
// The profile elements removed: their number.
uint32_t qk_qwpa_remove_profiles_from_pending_q(void);
void qk_qwpa_cleanup_pending_q(void);
void qk_qwpa_get_pending_count(uint32_t *interfaces, uint32_t *profiles);
uint32_t qk_qwpa_pending_attach_count(void);
uint32_t qk_qwpa_pending_other_count(void);
// The queue's head (the dump walks it).
const qk_qwpa_pending_elem *qk_qwpa_pending_first(void);
// The resend window in milliseconds: its lower end and width.
void qk_qwpa_resend_window(uint32_t *min_ms, uint32_t *rng_ms);
void qk_qwpa_set_resend_window(uint32_t min_ms, uint32_t rng_ms);

// Microseconds of a random resend timeout inside the window.
uint32_t qk_qwpa_get_rand_resend_timeout(void);

// Profile request timers: 0, or 1 for a null entry or a failed start.
int qk_qwpa_start_req_timer(qk_ppid_entry *entry, int (*handler)(void *), uint32_t timeout_us);
int qk_qwpa_stop_req_timer(qk_ppid_entry *entry);
int qk_qwpa_req_timeout_hdlr(qk_ppid_entry *entry);

void qk_qwpa_cleanup_opflex_attach_info(qk_attach_info *info);

const char *qk_qwpa_req_type_to_str(uint32_t type);
const char *qk_qwpa_download_state_to_str(uint32_t state);
