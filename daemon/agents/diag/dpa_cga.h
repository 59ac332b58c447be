// The cloud-gateway relay: on a cloud-gateway card (types 245 and 246) a
// local client process takes part in the supervisor's conversation through
// the Unix stream socket "/var/tmp/cga_hzq_msg_soc" (under the host root).
// Supervisor requests of seven opcodes and two local records go to the
// client; the client's frames go to the supervisors as notifications. The
// main thread queues and wakes; helper thread 2 serves the socket.
#pragma once
#include <cstdint>

#include "core/dpa_platform_uw.h"
#include "core/dpa_thread.h"
#include "framework/qk_hzq.h"

inline constexpr const char *QK_CGA_SOCKET_PATH = "/var/tmp/cga_hzq_msg_soc";
inline constexpr uint32_t QK_CGA_HDR_SIZE = 20;
inline constexpr uint32_t QK_CGA_MAX_FRAME = 115712;  // 0x1C400, the header included
inline constexpr uint32_t QK_CGA_WAKEUP_OPCODE = 0xFFFF;
inline constexpr uint32_t QK_CGA_CLIENT_ID = 0xCACA;
inline constexpr uint32_t QK_CGA_DPA_ID = 0xDADA;
inline constexpr uint32_t QK_CGA_TIMER_US = 200000;
inline constexpr uint32_t QK_CGA_MAX_RETRIES = 10;
inline constexpr uint32_t QK_CARD_TYPE_CLOUD_GATEWAY = 245;
inline constexpr uint32_t QK_CARD_TYPE_CLOUD_SWITCH = 246;
inline constexpr uint32_t QK_DP_NOTIFY_CARD_TYPE = 35;
inline constexpr uint32_t HZQ_OPC_CGA_VSVC_INFO = 245795;
inline constexpr uint32_t HZQ_OPC_CGA_EXT_SVR_IP = 245785;
inline constexpr uint32_t QK_CGA_VSVC_RECORD_SIZE = 108;
inline constexpr uint32_t QK_CGA_EXT_SVR_RECORD_SIZE = 136;
inline constexpr int QK_CGA_POLL_ENTRIES = 4;

// One queued message. Frames on the socket are this header's first five
// words (native byte order) and the payload.
struct cga_hzq_msg {
    uint32_t hzq_opcode;
    uint32_t nodeid;
    uint32_t dsap;
    uint32_t size;  // payload + 20
    uint8_t *pyld;  // size - 20 bytes of the agent heap, owned by the message
    uint32_t retries;
    cga_hzq_msg *next;
};

struct cga_hzq_queue {
    cga_hzq_msg *head;
    cga_hzq_msg *tail;
};

extern cga_hzq_queue qk_cga_hzq_req_q;   // towards the client
extern cga_hzq_queue qk_cga_hzq_ntfy_q;  // towards the supervisors
extern qkdpa_mutex_t qk_cga_hzq_req_mutex;
extern qkdpa_mutex_t qk_cga_hzq_ntfy_mutex;
extern uint32_t qk_cga_agent_initialized;
extern uint64_t qk_cga_hzq_timer;
extern uint64_t qk_cga_socket_timer;
extern int qk_cga_sock_fd;
extern uint32_t qk_cga_socket_created;

// ---- main thread
int qk_cga_agent_init(void);
void qk_cga_agent_exit(void);
int qk_cga_hzq_do_init(void);
int qk_cga_hzq_do_exit(int level);
// Notification 35: data is the 4-byte card type.
int qk_cgahzq_process_card_type_upd(void *data);
bool qk_is_cloud_gateway_card(void);
// 1 when the card type is 246 (declared with the platform layer).
int qk_cga_hzq_req_msg_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_cga_notify_vsvc_info(const char *vm_uuid, const char *port_uuid, uint8_t is_vsvc_bound);
int qk_cga_notify_external_svr_ip_info(uint8_t kind, const char *name, uint32_t ipv4);
int qk_cga_hzq_enqueue_req_msg(uint32_t opcode, const void *payload, uint32_t length);
int qk_cga_hzq_send_wakeup_req(void);
int qk_cga_hzq_open_socket(void *arg = nullptr);
int qk_cga_hzq_close_socket(void);
int qk_cga_hzq_timer_hdlr(void *arg);
// Frees a message and its payload.
void qk_cga_hzq_free_msg(cga_hzq_msg *m);
// A queue's tail append, and the removal of one message (a queueing whose
// lock could not be released takes its message out again). The caller
// holds the queue's mutex.
void qk_cga_queue_append(cga_hzq_queue *q, cga_hzq_msg *m);
void qk_cga_queue_take_back(cga_hzq_queue *q, cga_hzq_msg *m);

// ---- helper thread 2
void *qk_cga_thread(void *arg);
// 1 asks the thread to end at its next poll (the helper stop then joins
// it); 0 before it is started.
void qk_cga_thread_stop(int stop);
void qk_cga_ntfy(void *message);
int qk_cga_init(void);
int qk_cga_open_local_socket(const char *path);
int qk_cga_read(int fd);
int qk_cga_hzq_dequeue_req_msg(void);
int qk_cga_send_buffer(const cga_hzq_msg *msg);
int qk_cga_hzq_enqueue_ntfy_msg(cga_hzq_msg *msg);
uint32_t print_header(const cga_hzq_msg *msg);
void print_payload(const uint8_t *bytes, uint32_t length);
int qk_is_cloud_switch_card(void);
