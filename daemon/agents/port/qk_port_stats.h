// The port agent's statistics beyond one counter read: the push of every
// vEth's counters, the supervisor's VIM statistics requests, top-N
// collections, pinning information and the OpFlex port report. Main thread
// only.
#pragma once
#include <cstdint>

#include "codec/vim_msgs.h"
#include "aipc/dpa_timer.h"
#include "framework/qk_hzq.h"

inline constexpr uint32_t QK_VIM_SAP = 403;
inline constexpr uint32_t QK_STATS_PUSH_BATCH = 200;
// VIM statuses of an answer entry.
inline constexpr uint32_t QK_VIM_ERR_BASE = 0x418f0000;
enum : uint32_t {
    QK_VIM_ERR_NOT_READ = QK_VIM_ERR_BASE + 0x00,
    QK_VIM_ERR_NO_ATTACH = QK_VIM_ERR_BASE + 0x0c,
    QK_VIM_ERR_VETH_MISMATCH = QK_VIM_ERR_BASE + 0x12,
};
enum : uint16_t {
    QK_PA_OP_GET_NEXT_VALID_PORT = 25,
    QK_PA_OP_RESET_STATS_CLEAR_IND = 1052,
    QK_PA_OP_GET_EPG_ENCAP_INFO = 1129,
};

// ---- push (qk_port_stats_push.cpp) -------------------------------------------

// Monotonic time at which the last push run completed; zero at start.
extern dpa_time_t stats_push_last_time;
int qk_stats_collect(void);
int qk_send_stats_push(vim_hsw_stats_req_pld_t *batch, uint32_t size, uint32_t count);
int qk_agent_port_stats_push_collect(vim_hsw_stats_req_pld_t *batch, vim_hsw_stats_rsp_pld_t *rsp);

// ---- top-N collections (qk_port_topn.cpp) -------------------------------------

struct qk_topn_rec_t {
    qk_topn_rec_t *next;
    qk_topn_rec_t **prev;  // the previous record's next link, or the head's
    uint8_t kind_filter;
    uint32_t cookie;
    uint64_t timer;
    // Seconds still to wait after the running timer: intervals longer than
    // one timer can hold run as a chain.
    uint32_t wait_left;
};

struct qk_topn_list_t {
    qk_topn_rec_t *first;
    qk_topn_rec_t **last;  // the last record's next link, or &first
};
extern qk_topn_list_t topn_list;

qk_topn_rec_t *qk_port_create_topn(uint32_t cookie, uint8_t kind_filter);
void qk_port_delete_topn(qk_topn_rec_t *rec);
qk_topn_rec_t *qk_port_get_topn(uint32_t cookie);
void qk_port_send_topn_data(qk_topn_rec_t *rec, bool final);
int qk_port_topn_timer_hdlr(void *rec);
// Deletes every collection and its timer (the agent's stop).
void qk_port_topn_delete_all(void);

// ---- OpFlex report (qk_port_opflex_stats.cpp) ---------------------------------

void qk_qwpa_port_stats_report(void);
