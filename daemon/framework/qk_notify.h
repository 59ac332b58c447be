// Data-path notifications: a table in which agents register handlers per
// notification id (telling the data path that somebody listens), the
// dispatcher of opcode 9040 and the heap-statistics agent. Main thread only.
#pragma once
#include <cstdint>

#include "qk_hzq.h"

inline constexpr uint32_t QK_DP_NOTIFY_MAX_ID = 50;
inline constexpr uint32_t QK_DP_NOTIFY_IDS = QK_DP_NOTIFY_MAX_ID + 1;
inline constexpr uint32_t QK_DP_NOTIFY_MAX_HANDLERS = 16;
inline constexpr uint32_t QK_DP_NOTIFY_HEAP_STATS = 30;

typedef int (*qk_dpa_notify_fn)(void *data);

struct qk_dpa_notify_reg_t {
    uint32_t id;
    qk_dpa_notify_fn handler;
    uint32_t length;  // payload bytes the registrant expects
};

struct qk_notify_row_t {
    uint8_t count;
    qk_dpa_notify_fn handler[QK_DP_NOTIFY_MAX_HANDLERS];
    uint32_t length[QK_DP_NOTIFY_MAX_HANDLERS];
};

extern qk_notify_row_t qk_notify_table[QK_DP_NOTIFY_IDS];

int qk_dpa_notify_init(void);
int qk_dpa_notify_exit(void);
int qk_dpa_register_notification(qk_dpa_notify_reg_t reg);
int qk_dpa_unregister_notification(qk_dpa_notify_reg_t reg);
int qk_send_dpa_notify(uint32_t id, void *data);
// The same for a payload of length bytes: a handler registered for more is
// not called (logged).
int qk_send_dpa_notify_sized(uint32_t id, void *data, uint32_t length);
// Inside a handler: the payload bytes of the notification it was called
// with (UINT32_MAX when the sender did not say).
uint32_t qk_dpa_notify_length(void);
int qk_dp_notify_agent_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
