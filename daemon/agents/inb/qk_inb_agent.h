// The inband agent: sets up the in-band ports LTL 1 and 5 (bridge domain of
// the in-band VLAN, interface indexes, MACs, static forwarding entries) and
// answers the supervisor's in-band MAC notification and monitor begin and
// end. Main thread only.
#pragma once
#include <cstdint>

#include <hsw/qk_bd_info.h>

#include "framework/qk_hzq.h"

enum : uint32_t {
    HZQ_OPC_INB_MAC_NOTIFY = 9050,
    HZQ_OPC_INB_MAC_NOTIFY32 = 148509,
    HZQ_OPC_INB_BEGIN_MONITOR = 9052,
    HZQ_OPC_INB_END_MONITOR = 9053,
};

// Data-path operations of the agent.
enum : uint16_t {
    QK_OP_INB_CREATE_BD = 4,
    QK_OP_INB_DESTROY_HWBD = 5,
    QK_OP_INB_ADD_BD_FT_ENTRY = 17,
    QK_OP_INB_SET_PORT_IF_INDEX = 28,
    QK_OP_INB_GET_PORT_NATIVE_VLAN = 42,
    QK_OP_INB_GET_CARD_NAME = 52,
    QK_OP_INB_GET_CARD_NUMBER = 54,
    QK_OP_INB_GET_INB_MAC = 65,
    QK_OP_INB_SET_ZORBA_INB_MAC = 66,
    QK_OP_INB_SET_PORT_MAC_ADDR = 67,
    QK_OP_INB_GET_CARD_MAC_ADDRESS = 75,
    QK_OP_INB_SET_CAPTURE_FLAG_STATE = 76,
    QK_OP_INB_SET_INBAND_VLAN = 79,
    QK_OP_INB_GET_INBAND_VLAN = 80,
    QK_OP_INB_VLAN_LOOKUP_HWBD = 621,
};

inline constexpr uint32_t QK_INB_LTL = 1;     // the in-band port
inline constexpr uint32_t QK_INB_PS_LTL = 5;  // the second in-band port
inline constexpr uint32_t QK_INB_CARD_MAC_KIND = 2;
inline constexpr uint32_t QK_INB_PS_CARD_MAC_KIND = 6;

// The bridge-domain record of operations 4 and 621 (the data path's layout).
struct qk_inb_bd_rec_t {
    uint32_t hwbd;  // returned by the data path
    uint16_t vlan;
    uint16_t version;  // 1
    uint8_t zero8[28];
    uint32_t swbd;
    uint16_t bd_type;  // 0: a VLAN domain
    uint8_t rest[138];
};
static_assert(sizeof(qk_inb_bd_rec_t) == QK_BD_INFO_SIZE);
static_assert(__builtin_offsetof(qk_inb_bd_rec_t, vlan) == QK_BD_INFO_VLAN &&
              __builtin_offsetof(qk_inb_bd_rec_t, version) == QK_BD_INFO_KIND);
static_assert(__builtin_offsetof(qk_inb_bd_rec_t, swbd) == 36 && __builtin_offsetof(qk_inb_bd_rec_t, bd_type) == 40);

// The answers.
inline constexpr uint32_t QK_INB_MAC_REQ_MIN = 12;
inline constexpr uint32_t QK_INB_MAC_ANSWER_SIZE = 284;
inline constexpr uint32_t QK_INB_MAC_ANSWER_ECHO = 24;
inline constexpr uint32_t QK_INB_MAC_ANSWER_NAME = 28;
inline constexpr uint32_t QK_INB_NAME_SIZE = 256;
inline constexpr uint32_t QK_INB_MONITOR_ANSWER_SIZE = 528;
inline constexpr uint32_t QK_INB_MONITOR_VALUE_AT = 516;
static_assert(QK_INB_MAC_ANSWER_NAME + QK_INB_NAME_SIZE == QK_INB_MAC_ANSWER_SIZE);

// The interface indexes of LTL 1 and 5 for a card number.
uint32_t qk_inb_if_index(uint32_t card);
uint32_t qk_inb_ps_if_index(uint32_t card);

int qk_inb_agent_init(void);
void qk_inb_agent_exit(void);
int qk_inb_agent_do_exit(int code);
int qk_inb_handle_mac_notify(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_inb_handle_begin_monitor(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_inb_handle_end_monitor(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
