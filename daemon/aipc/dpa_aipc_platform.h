// The daemon's side of the host binding in supervisor mode: the first
// control-packet device "_$none$l20" (AIPC frames), the control MACs, the
// HZQ binding to the host's node address, the control tunnel device "stun"
// with the layer-3 control address every 2 seconds, and the host's port
// events. Main thread only.
#pragma once
#include <cstdint>

#include "dpa_timer.h"
#include "qk_upacket.h"

inline constexpr const char *DPA_AIPC_DEVICE = "/vmfs/devices/char/vmkdriver/_$none$l20";
inline constexpr const char *DPA_STUN_DEVICE = "/vmfs/devices/char/vmkdriver/stun";
inline constexpr uint32_t DPA_L3_IP_PERIOD_US = 2000000;
inline constexpr uint32_t DPA_L3IP_RECORD_LEN = 98;
inline constexpr uint32_t DPA_AIPC_RX_BUF = 2048;

// Data-path operations this layer and the AIPC binding use.
enum : uint16_t {
    QK_OP_SET_PORT_ADMIN_STATE = 30,
    QK_OP_GET_CARD_NUMBER = 54,
    QK_OP_SET_CARD_NUMBER = 55,
    QK_OP_GET_CARD_DOMAIN = 63,
    QK_OP_SET_PORT_MAC_ADDR = 67,
    QK_OP_GET_CARD_MAC_ADDRESS = 75,
    QK_OP_SET_USER_DPA_MAC = 152,
    QK_OP_GET_L3_CAP_CONTROL_LTL = 956,
};

// Host events.
enum : int {
    DVS_EVENT_VMOTION_TO_HOST = 1001,
    DVS_EVENT_VMOTION_AWAY = 1002,
};

// The 72-byte record of operation 956.
struct qk_l3_cap_ctrl_t {
    uint32_t ltl;
    uint32_t l3cap;
    char nic[64];
};
static_assert(sizeof(qk_l3_cap_ctrl_t) == 72);

extern int aipc_socket;
extern int platform_fd;
extern int stunfd;
extern int l3_timer_started;
extern dpa_timer_t *l3_ip_timer;

// The host's node address for a card number (0 counts as 1022: 0xFFC2).
uint32_t qk_dpa_node_addr_of_card(uint32_t card);

int qk_dpa_platform_aipc_init(void);
int qk_dpa_platform_aipc_set_mac(void);
int qk_dpa_platform_clear_aipc_mac(void);
int qk_dpa_platform_read(void);
int qk_dpa_get_l3_ip_addr(void *arg);
int qk_dpa_platform_aipc_exit(void);
int qk_dpa_platform_aipc_send(qk_upacket_t *pak, const uint8_t *bytes, uint32_t length);
int qk_dpa_aipc_recover_select_error(void);
int qk_dpa_init_notify_socket(void);
// Reads one frame from the control-packet device: bytes, 0 or -1.
int qk_dpa_platform_aipc_read(uint8_t *buf, uint32_t size);
// Closes the control-packet device (the daemon's exit sequence).
void qk_dpa_platform_aipc_close(void);
// The switch UUID text of a host event: 16 bytes as lower-case hex pairs
// separated by blanks, "-" between the eighth and ninth (48 bytes with NUL).
void qk_dpa_uuid_text(const uint8_t uuid[16], char out[48]);
// 1 when a frame waits on the control-packet device; otherwise the device
// descriptor becomes readable when one arrives.
int qk_dpa_platform_aipc_ready(void);
