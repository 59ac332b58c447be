// Helper threads: the main thread hands work to three threads of their own
// (ACL logging, the cloud-gateway relay, IGMP snooping offload) through a
// notify function and each helper's condition variable.
#pragma once
#include <cstdint>

#include "core/dpa_thread.h"

inline constexpr unsigned QK_DPA_MAX_HELPERS = 10;
inline constexpr uint16_t QK_HELPER_NTFY_MAGIC = 8209;  // bytes 14-15 of a helper frame
inline constexpr uint32_t QK_HELPER_NTFY_FRAME_LEN = 272;

enum : uint16_t {
    QK_HELPER_ACLLOG = 1,
    QK_HELPER_CGA = 2,
    QK_HELPER_IGMP = 3,
};

// What a helper thread gets as its argument: its own thread, mutex and
// condition variable.
struct dpa_helper_thread_info_t {
    qkdpa_thread_t thread;
    qkdpa_mutex_t mutex;
    qkdpa_cond_t cond;
};

typedef void (*dpa_helper_ntfy_fn)(void *message);

struct dpa_helper_t {
    uint16_t id;  // 0: empty row
    char name[18];
    qkdpa_thread_fn start;
    dpa_helper_ntfy_fn notify;  // null: the condition variable alone wakes it
    dpa_helper_thread_info_t info;
};

extern dpa_helper_t dpa_helper[QK_DPA_MAX_HELPERS];

// 0, -1 for an unknown id, or the failing wrapper's error.
int qk_launch_helper(uint16_t id);
int qk_cleanup_helper(uint16_t id);
void qk_launch_helpers(void);
void qk_cleanup_helpers(void);
// Calls the helper's notify function with the message, then signals its
// condition variable: 0, or -1 for an unknown id.
int qkdpa_thread_notify(uint16_t id, void *message);
// 1 when the frame (from the control-packet device, length bytes) was a
// helper notification and was delivered: the helper then owns the buffer (a
// packet buffer), else 0.
int qk_chk_and_ntfy_helper(uint8_t *frame, uint32_t length);
