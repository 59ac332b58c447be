// VXLAN, layer-3 control and tunnel commands: handlers of the main command table.
#pragma once
#include <cstddef>
#include <cstdint>

// The segment worker threads' statistics of operation 679.
inline constexpr uint32_t QK_VXLAN_THREADS_MAX = 17;
struct qk_vxlan_thread_stats_t {
    uint32_t num_threads;  // at most QK_VXLAN_THREADS_MAX
    uint32_t throttle_size;  // the largest packet list
    struct {
        uint32_t lists_in, lists_out, queue_full;
    } thread[QK_VXLAN_THREADS_MAX];
};
static_assert(sizeof(qk_vxlan_thread_stats_t) == 212);

// The control tunnel's security state of operation 989.
struct qk_l3sec_hswcmd_info_t {
    uint8_t state;  // 0 push not sent, 1 push sent, 2 response received, 4 on
    uint8_t reserved[3];
    uint32_t push_count;
};
static_assert(sizeof(qk_l3sec_hswcmd_info_t) == 8 && offsetof(qk_l3sec_hswcmd_info_t, push_count) == 4);

int qk_show_vxlan_threads(char *args);
int qk_show_vxlan_port(char *args);
int qk_show_l3sec_hswcmd_info(char *args);
int qk_show_l3ctrl_ipaddr(char *args);
int qk_show_stun_rate(char *args);
int qk_clear_vxlan_threads(char *args);
// Zeroes every VXLAN counter of the data path (no command row); prints
// nothing, 0.
int qk_clear_vxlan_stats_all(char *args);
