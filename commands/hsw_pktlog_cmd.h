// The packet-capture table of hswpkt, its module functions and the
// packet log's control commands.
#pragma once
#include <cstdint>

#include "qk_cmdparse.h"

extern qkcmd_entry_t hswpkt_cmd_list[];

// The table's debug-flag word (0x87 at start).
extern uint32_t qk_debug_print_hsw_pkt;

// Data-path operations of the packet log and the capture stages.
inline constexpr uint16_t QK_OP_GET_PACKET_LOG_INFO = 261;
inline constexpr uint16_t QK_OP_GET_PACKET_ENTRY = 262;
inline constexpr uint16_t QK_OP_SET_PACKET_LOG = 264;
inline constexpr uint16_t QK_OP_GET_PACKET_CAPTURE_FIELDS = 265;
inline constexpr uint16_t QK_OP_SET_PACKET_CAPTURE_FIELDS = 266;
inline constexpr uint16_t QK_OP_CONTROL_HSWLOG_PACKET_CAPTURE = 267;
inline constexpr uint16_t QK_OP_GET_PORT_INFO_FROM_IFNAME = 268;
inline constexpr uint16_t QK_OP_SET_PACKET_FILTER = 661;
inline constexpr uint16_t QK_OP_SET_FILTER_STRING = 662;
inline constexpr uint16_t QK_OP_GET_FILTER_STRING = 663;

// Keys of operation 264.
enum : uint32_t {
    QK_PKTLOG_KEY_START = 1,
    QK_PKTLOG_KEY_STOP = 2,
    QK_PKTLOG_KEY_RESUME = 3,
    QK_PKTLOG_KEY_CLEAR = 4,
    QK_PKTLOG_KEY_CAPTURE_SIZE = 5,
    QK_PKTLOG_KEY_BUFFER_SIZE = 7,
};

// The log's information record (operation 261), little-endian.
struct qk_pktlog_info {
    uint32_t available;
    uint32_t capture_size;
    uint32_t enabled;
    uint32_t mode;
    uint64_t total;
    uint64_t wrapped;
    uint64_t lost;
    uint64_t skipped;
    uint64_t stop_after;
};
static_assert(sizeof(qk_pktlog_info) == 56);

inline constexpr uint32_t QK_PKTLOG_CAPTURE_DEFAULT = 88;
inline constexpr uint32_t QK_PKTLOG_CAPTURE_MAX = 1600;
inline constexpr uint32_t QK_PKTLOG_BUFFER_MIN = 0x400000;
inline constexpr uint32_t QK_PKTLOG_BUFFER_MAX = 0x2000000;

// Nothing to set up or tear down: 0.
int hsw_pktlog_init(void);
void hsw_pktlog_exit(void);
// The table's help into buffer: its length, or size when it was cut.
int hsw_pktlog_help(char *buffer, int size);
// Runs the commands of buffer (';'-separated), never as from the daemon;
// returns the length.
int hsw_pktlog_run(char *buffer, int length);

// The log's information: 0, or the call's status.
uint32_t hsw_pktlog_get_info(qk_pktlog_info *info);
// Pauses capturing: 1 when it was running (resume it later), else 0.
int hsw_pktlog_suspend_internal(void);
// Resumes capturing when was_running is not 0.
void hsw_pktlog_resume_internal(int was_running);

int hsw_pkt_cmd_show_empty(char *args);
int hsw_pkt_cmd_show_info(char *args);
int hsw_pkt_cmd_start(char *args);
int hsw_pkt_cmd_suspend(char *args);
int hsw_pkt_cmd_resume(char *args);
int hsw_pkt_cmd_clear(char *args);
int hsw_pkt_cmd_capture_size(char *args);
int hsw_pkt_cmd_buffer_size(char *args);
int hsw_pkt_cmd_logging_control(char *args);
