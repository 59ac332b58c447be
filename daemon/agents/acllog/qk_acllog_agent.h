// The ACL-logging agent and its helper thread: the supervisor's ACL-logging
// configuration (opcode 148540 and SAP 425 objects) checked, kept and pushed
// into the data path, the ACL-log commands (148542, 148581), the remote
// syslog client, and the helper thread that turns the data path's flow
// table into syslog messages for up to three servers.
#pragma once
#include <sys/time.h>

#include <cstdint>

#include <hsw/qk_aclflow_stats.h>

#include "codec/acllog_msgs.h"
#include "framework/qk_hzq.h"

struct sl_obj;

inline constexpr uint32_t HZQ_OPC_HSW_MGR_ACLLOG_CONFIG_HSW = 148540;
inline constexpr uint32_t HZQ_OPC_HSW_MGR_ACLLOG_CMD_HSW = 148542;
inline constexpr uint32_t HZQ_OPC_HSW_MGR_ACLLOG_CMD2_HSW = 148581;

enum : uint16_t {
    QK_ACLLOG_CMD_FLOWS_CLEAR = 1,
    QK_ACLLOG_CMD_FLOWS_QUERY_SUMMARY = 2,
    QK_ACLLOG_CMD_ENABLE = 3,
    QK_ACLLOG_CMD_DISABLE = 4,
};

// Answer statuses.
enum : uint16_t {
    QK_ACLLOG_OK = 0,
    QK_ACLLOG_BAD_OPCODE = 1,
    QK_ACLLOG_BAD_CMD = 2,
    QK_ACLLOG_BAD_MAX_DENY = 3,
    QK_ACLLOG_BAD_MAX_PERMIT = 4,
    QK_ACLLOG_BAD_INTERVAL = 5,
    QK_ACLLOG_BAD_FACILITY = 7,
    QK_ACLLOG_BAD_SEVERITY = 8,
    QK_ACLLOG_LOCK_ERR = 9,
    QK_ACLLOG_NO_MEMORY = 11,
    QK_ACLLOG_SIZE_ERR = 12,
    QK_ACLLOG_DECODE_ERR = 13,
};

// Data-path operations of the flow table and the logging settings.
enum : uint16_t {
    QK_ACLFLOW_OP_STATS = 650,
    QK_ACLFLOW_OP_FLUSH = 651,
    QK_ACLFLOW_OP_DETAIL = 652,
    QK_ACLFLOW_OP_ACTIVE = 653,
    QK_ACLFLOW_OP_NEW = 654,
    QK_ACLLOG_OP_SET_CONFIG = 666,
    QK_ACLLOG_OP_GET_CONFIG = 667,
    QK_ACLFLOW_OP_DBGSTATS = 668,
    QK_ACLFLOW_OP_CLEAR_DBGSTATS = 669,
    QK_ACLLOG_OP_SET_DBGSTATS = 683,
    QK_ACLLOG_OP_CLEAR_DBGSTATS = 684,
    QK_ACLLOG_OP_GET_DBGSTATS = 685,
    QK_ACLLOG_OP_ENABLE = 907,
    QK_ACLLOG_OP_DISABLE = 908,
};

// The agent's start (0, or the failure) and stop.
int qk_acllog_agent_init(void);
void qk_acllog_agent_exit(void);
// The handlers of 148540 and of 148542/148581: 0 (every request answered).
int qk_acllog_hdl_config(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_acllog_hdl_cmd(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
// The status of the first range a record breaks (maximum deny, maximum
// permit, interval, facility, severity), 0 when none.
int qk_acllog_verify_config(const qk_acllog_config_t *cfg);
// Takes the record (its on/off flag only with apply_state), pushes it to the
// data path and sets the supervisor address text: 0, 9 or 11.
int qk_acllog_copy_config(qk_acllog_config_t *cfg, uint16_t apply_state);
// Stores the on/off flag: 0, or 9.
int qk_acllog_disable(uint8_t value);
void qk_acllogagent_print_config(const qk_acllog_config_t *cfg);
void init_acllog_conf(void);
// The supervisor address text: replaced (copied) under the configuration
// mutex; read as a copy into out (size bytes) under it, so the helper thread
// never prints a text the main thread frees. 0, or -1.
int qk_acllog_set_cpm_ip(const char *text);
int qk_acllog_get_cpm_ip(char *out, uint32_t size);
uint32_t qk_acllog_get_curr_config_timeout(void);
// Under the configuration mutex: the servers that receive messages (others
// with type 0), the facility, severity and both maxima (any may be null):
// 0, or -1.
int qk_acllog_get_curr_config(qk_acllog_srvr_t *servers, uint8_t *facility, uint8_t *severity, uint16_t *max_deny,
                              uint16_t *max_permit);
// The agent's syslog client (null before the start).
sl_obj *qk_acllog_sl_handle(void);

// ---- The helper thread (qk_acllog_thread.cpp) ----
inline constexpr uint32_t QK_ACLLOG_NTFY_LEN = 88;
inline constexpr uint32_t QK_ACLLOG_BATCH = 1000;
// Its body on its helper's thread information; returns at the shutdown.
void *qk_acllog_thread(void *arg);
// The helper's notify function (main thread): queues the frame's 88 payload
// bytes and frees the frame.
void qk_acllog_ntfy(void *message);
int qk_acllog_ntfy_queue(const uint8_t *frame);
// The queue's start and end (the agent's start and stop): 0, or the
// mutex's error.
int qk_acllog_queue_init(void);
int qk_acllog_queue_exit(void);
// One pass of the thread (its state kept between passes): the pass interval
// it asks for next, in milliseconds.
uint32_t qk_acllog_pass(void);
void qk_acllog_init(void);
void qk_acllog_reset_dbgstats(void);
void qk_acllog_update_dbgstats(void);
void qk_acllog_reset_flowfull_limits(void);
// The expiry {now + seconds, 0}: 0, or -1 for a null expiry.
int qk_acllog_set_expiry_time(struct timeval *expiry, uint32_t seconds);
// The flow-full messages of the counts, permit flows then deny flows: a
// level above the one last reported for its kind is sent and remembered.
// Always 0.
int qk_acllog_chk_send_flowfull(const qk_aclflow_stats_t *stats);
// One queued helper notification's 88 payload bytes: type 2 clears the
// counters; 0, or -1 without a syslog client.
int acllog_process_notification(const uint8_t *payload);
// Level 0-3 of count against maximum (0, 75, 90, 100 %): 0, or -1 for a
// maximum of 0.
int qk_acllog_calc_flow_level(uint16_t count, uint16_t maximum, uint8_t *level);
// The message text of one 80-byte flow record into buf (2048 bytes): 0, or
// -1 for an unknown flow type.
int prepare_flow_message(const uint8_t *flow, char *buf);
int qk_acllog_ipv4_to_a(uint32_t addr, char *buf, uint32_t size);
// The thread's counters (16 u64).
const uint64_t *qk_acllog_dbgstats(void);
