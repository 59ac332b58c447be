// The OpFlex policy agent's per-port side that the port agent's state
// machine needs: feeding one event to a port's machine, the per-LTL port
// history (events with the states around them, state changes and
// transaction events) and the LTL of a port. Main thread only.
#pragma once
#include <cstdint>

struct qk_attach_info;
struct qk_attach_data_t;
struct qk_qwpa_port_event_info;

// Transaction events of the port and profile histories.
enum qk_qwpa_trans_event : uint16_t {
    QK_QWPA_TE_NO_EVENT = 0,
    QK_QWPA_TE_ATTACH_NOTIF_SENT = 1,
    QK_QWPA_TE_ATTACH_NOTIF_SENT_FAIL = 2,
    QK_QWPA_TE_DETACH_NOTIF_SENT = 3,
    QK_QWPA_TE_DETACH_NOTIF_SENT_FAIL = 4,
    QK_QWPA_TE_ACK_CB_BAD_SEQNUM = 5,
    QK_QWPA_TE_ACK_CB_BAD_TIMESTAMP = 6,
    QK_QWPA_TE_ATTACH_ACK_RECV = 7,
    QK_QWPA_TE_ATTACH_NACK_RECV = 8,
    QK_QWPA_TE_DETACH_ACK_RECV = 9,
    QK_QWPA_TE_TIMER_EXPIRED = 10,
    QK_QWPA_TE_EPCP_REQUEST_SENT = 11,
    QK_QWPA_TE_EPCP_REQUEST_SENT_FAILURE = 12,
    QK_QWPA_TE_EPCP_UPDATE_RECV = 13,
    QK_QWPA_TE_EPCP_UPDATE_RECV_UNSOLICITED = 14,
    QK_QWPA_TE_EPCP_UPDATE_RECV_BAD_SEQNUM = 15,
    QK_QWPA_TE_EPCP_UPDATE_RECV_STALE_TIMESTAMP = 16,
    QK_QWPA_TE_EPCP_UPDATE_RECV_DUP_TIMESTAMP = 17,
    QK_QWPA_TE_EPP_REQUEST_SENT = 18,
    QK_QWPA_TE_EPP_REQUEST_SENT_FAILURE = 19,
    QK_QWPA_TE_EPP_UPDATE_RECV = 20,
    QK_QWPA_TE_EPP_UPDATE_RECV_UNSOLICITED = 21,
    QK_QWPA_TE_EPP_UPDATE_RECV_BAD_SEQNUM = 22,
    QK_QWPA_TE_EPP_UPDATE_RECV_STALE_TIMESTAMP = 23,
    QK_QWPA_TE_EPP_UPDATE_RECV_DUP_TIMESTAMP = 24,
};
// The events' names, then "EVENT_MAX" (never returned by the lookup).
inline constexpr uint32_t QK_QWPA_TRANS_EVENT_STRS = 26;
extern const char *const qk_qwpa_trans_event_str[QK_QWPA_TRANS_EVENT_STRS];
// The name of the event in the low 16 bits; "_UNDEFINED_" above 24.
const char *qk_qwpa_trans_event_to_str(uint32_t event);

// Feeds one event to the port's state machine and records it in the port
// history. The handler may free the record (DETACHED on the detach answer):
// nothing of it is read afterwards but by a new lookup.
void qk_qwpa_port_fsm(uint32_t event, qk_qwpa_port_event_info *rec);

// ---- port history ------------------------------------------------------------

inline constexpr uint32_t QK_PORT_HIST_LTLS = 1040;  // LTLs 1-1039 recorded
inline constexpr uint32_t QK_PORT_HIST_RING = 16;

#pragma pack(push, 1)
struct qk_port_hist_event_t {
    uint16_t event;
    uint8_t state_before;
    uint8_t state_after;
    uint32_t sec;
    uint32_t usec;
};
struct qk_port_hist_trans_t {
    uint16_t event;
    uint32_t sec;
    uint32_t usec;
};
struct qk_port_hist_entry {
    uint8_t event_idx;
    uint8_t state_idx;
    uint8_t trans_idx;
    qk_port_hist_event_t events[QK_PORT_HIST_RING];
    uint8_t states[QK_PORT_HIST_RING];
    qk_port_hist_trans_t trans[QK_PORT_HIST_RING];
};
#pragma pack(pop)
static_assert(sizeof(qk_port_hist_event_t) == 12);
static_assert(sizeof(qk_port_hist_trans_t) == 10);
static_assert(sizeof(qk_port_hist_entry) == 3 + 16 * 12 + 16 + 16 * 10);

extern qk_port_hist_entry port_hist[QK_PORT_HIST_LTLS];

void qk_port_rec_event(uint8_t state_before, uint32_t event, uint32_t ltl, uint32_t if_index);
void qk_port_rec_opflex_event(uint32_t ltl, uint32_t event);
void qk_print_port_hist(uint32_t ltl);
void qk_clear_port_hist(uint32_t ltl);
uint32_t qk_get_ltl_from_attdata(const qk_attach_data_t *data);
uint32_t qk_get_ltl_from_attinfo(const qk_attach_info *info);
int qk_dump_port_hist(char *args);
int qk_clear_port_hist_cmd(char *args);
