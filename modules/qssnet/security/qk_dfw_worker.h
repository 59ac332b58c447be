// Firewall worker threads ("DFWThread%d"): one set of write and read threads
// for one LTL, woken every 100 ms or on demand, each calling the firewall's
// hook of its kind. The firewall's port-globals operation starts, stops and
// reports them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/qk_platform_timer.h"
#include "platform/qk_dp_world.h"

inline constexpr uint32_t QK_DFW_WAKEUP_PERIOD_US = 100000;

enum : uint8_t {
    QK_DFW_THREAD_WRITE = 1,  // calls dfw_thread_entry_add
    QK_DFW_THREAD_READ = 2,   // calls dfw_thread_entry_read
};

struct qk_platform_dfw_thread_t {
    uint32_t check;        // QK_THREAD_CHECK_WORD while valid
    uint32_t state;        // QK_THREAD_*
    uint16_t index;
    uint16_t started;      // 1 while the start function runs
    uint32_t module_id;
    vmk_WorldID world_id;  // set by the thread; its address is its wait and wake-up event; 0 once ended
    uint32_t ltl;
    uint8_t kind;          // QK_DFW_THREAD_*
    vmk_WorldID host_world;  // the world as created, kept to reap it
};

// One thread as the firewall's information record reports it. Records lie 24
// bytes apart; the last 4 bytes of each are unused, so the last record may
// end in the count field that follows the table.
struct qk_dfw_thread_rec {
    uint32_t state;
    uint16_t index;
    uint8_t unused1[2];
    uint32_t module_id;
    uint32_t ltl;
    uint8_t kind;
    uint8_t unused2;
    uint16_t started;
    uint8_t unused3[4];
};
static_assert(sizeof(qk_dfw_thread_rec) == 24);
static_assert(offsetof(qk_dfw_thread_rec, module_id) == 8);
static_assert(offsetof(qk_dfw_thread_rec, kind) == 16);
static_assert(offsetof(qk_dfw_thread_rec, started) == 18);
inline constexpr uint32_t QK_DFW_THREAD_REC_USED = 20;  // bytes written of a record

// The firewall's request and reply of its global and port operations, of
// which the worker threads fill the thread table and count.
struct qk_dfw_globals_req {
    uint8_t feature_state;
    uint8_t unused0[3];
    uint32_t total_flows;
    uint32_t max_flows;
    uint8_t port_table_ready;
    uint8_t unused1[3];
    uint32_t port_flow_count;
    uint8_t action;
    uint8_t unused2[3];
    uint32_t read_threads;
    uint32_t write_threads;
    uint8_t unused3[4];
    uint8_t threads[476];  // qk_dfw_thread_rec k at 24 * k
    uint32_t num_threads;
    uint32_t tick;
    uint32_t free_list_len;
    uint32_t requested_pod_size;
};
static_assert(sizeof(qk_dfw_globals_req) == 528);
static_assert(offsetof(qk_dfw_globals_req, read_threads) == 24);
static_assert(offsetof(qk_dfw_globals_req, threads) == 36);
static_assert(offsetof(qk_dfw_globals_req, num_threads) == 512);

// Thread records the information record has room for: the most threads a
// start makes.
inline constexpr uint32_t QK_DFW_MAX_THREADS =
    (sizeof(qk_dfw_globals_req::threads) - QK_DFW_THREAD_REC_USED) / sizeof(qk_dfw_thread_rec) + 1;
static_assert(QK_DFW_MAX_THREADS == 20);

// Record k of the table.
void qk_dfw_thread_rec_get(const qk_dfw_globals_req *info, uint32_t k, qk_dfw_thread_rec *rec);

// Module state.
extern qk_platform_dfw_thread_t *dfw_thr_pltfm_info;
extern int32_t dfw_num_threads;
extern qk_platform_timer_t dfw_thr_wkup_timer;

// Starts write + read threads for the LTL (the total is capped at
// QK_DFW_MAX_THREADS); 0, or -1. With threads in place only traces and
// returns 0.
int qk_platform_dfw_dp_thread_init(uint32_t ltl, int32_t write_count, int32_t read_count);
int qk_platform_dfw_dp_thread_wakeup(uint8_t index);
void qk_platform_dfw_dp_thread_wakeup_all(void);
void qk_platform_dfw_dp_thread_stop(void);
int qk_platform_dfw_dp_thread_cleanup(void);
int qk_platform_dfw_dp_thread_exit(void);
int qk_dfw_thread_info(qk_dfw_globals_req *info);
VMK_ReturnStatus dfw_thread_entry(void *data);

