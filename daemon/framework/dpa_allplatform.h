// The platform notification handlers of both modes: uplink speed settling
// (notification 23), the virtual-NIC address query (27) and IPv4 multicast
// membership on a host virtual NIC (28) through the daemon's IGMP socket.
// Main thread only.
#pragma once
#include <cstdint>

enum : uint32_t {
    QK_NOTIFY_PORT_SPEED = 23,
    QK_NOTIFY_QUERY_IP = 27,
    QK_NOTIFY_IGMP = 28,
};

// Data-path operations of these handlers.
enum : uint16_t {
    QK_OP_L2LISP_SET_XFACE_IP = 612,
    QK_OP_SET_NIC_SETTINGS = 672,
    QK_OP_VNS_SDP_SET_L3_INTERFACE_IP = 682,
    QK_OP_GET_PORT_STATUS = 794,
    QK_OP_GET_PPID_FROM_LTL = 797,
    QK_OP_GET_NIC_LINK_PARAMS = 986,
};

// Operation 794's port status record: status 1 up, 2 down; reason 2 none
// (the apply's own: an uplink without a speed), 12 administratively down.
struct qk_speed_port_status_t {
    uint16_t status;
    uint16_t reason;
    uint8_t errdis_event;
    uint8_t pad;
};
static_assert(sizeof(qk_speed_port_status_t) == 6);
inline constexpr uint16_t QK_SPEED_PORT_DOWN = 2, QK_SPEED_REASON_NONE = 2;
inline constexpr uint32_t QK_CP_POLICY_CONTROLLER = 2;  // qk_dpa_get_cp_type

// Uplinks 18 to 49, one speed-settling entry each.
inline constexpr uint32_t QK_SPEED_FIRST_LTL = 18;
inline constexpr uint32_t QK_SPEED_LTLS = 32;
inline constexpr uint32_t QK_SPEED_TIMER_US = 3000000;
inline constexpr uint32_t QK_SPEED_MAX_RETRIES = 4;

enum : uint8_t {
    QK_SPEED_IDLE = 0,
    QK_SPEED_WAITING = 1,
    QK_SPEED_SETTLED = 2,
};

struct qk_port_timer_state_t {
    uint32_t ltl;
    uint8_t state;
    uint8_t retries;
    uint64_t timer;  // the DPA timer record, 0 when none
};

// The NIC link record of operations 986 and 672.
struct qk_nic_link_rec_t {
    uint32_t word0;
    uint32_t duplex;
    uint32_t speed;       // 65535 when not known
    uint32_t link_state;  // 1 up, 2 down
    uint32_t autoneg;     // 255 when not known
};
static_assert(sizeof(qk_nic_link_rec_t) == 20);
inline constexpr uint32_t QK_NIC_LINK_DOWN = 2;

// Notification 28: operation (0 join, else leave), group, local address,
// each a host-order u32 with the first octet most significant.
struct qk_igmp_notify_t {
    uint32_t operation;
    uint32_t group;
    uint32_t local;
};
static_assert(sizeof(qk_igmp_notify_t) == 12);

// The address record of operations 612 and 682.
struct qk_xface_ip_t {
    uint32_t ip;  // first octet most significant
    uint32_t zero;
};
static_assert(sizeof(qk_xface_ip_t) == 8);

extern qk_port_timer_state_t port_timer_state[QK_SPEED_LTLS];
extern int igmpsocket;

int qk_dpa_allplatform_init(void);
int qk_dpa_allplatform_exit(void);
int qk_dpa_qwpa_allplatform_init(void);
int qk_dpa_qwpa_allplatform_exit(void);

// Notification handlers (payload: the notification's bytes).
int process_qk_initialize_port_speed(void *payload);
int qk_query_ip_handler(void *payload);
int qk_notify_igmp_handler(void *payload);

// Speed settling: the port agent's link up and link down, the timer step,
// the entry's state.
void qk_platform_initialize_port_speed(void *payload);
int qk_stop_speed_timer(uint32_t ltl, uint32_t new_state);
int speed_timer_handler(void *entry);
void qk_platform_set_speed_timer_state(uint32_t ltl, uint32_t state);
uint32_t qk_platform_get_speed_timer_state(uint32_t ltl);

// The IPv4 address of the host virtual NIC behind an LTL (first octet in the
// lowest-addressed byte): 0, or the failing call's status with 0.
uint32_t qk_platform_get_vmknic_ip_addr(uint32_t ltl, uint32_t *addr);
