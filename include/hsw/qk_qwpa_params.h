// The controller parameters the data path hands the agent (op 1014), as both
// sides see them: the controller's address and port as text, the switch
// name, the infra VLAN and the FTEP address, the switch mode byte, the
// channel status the agent reports and the switching mode. Integers in host
// order except the FTEP address.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_QWPA_PARAMS_SIZE = 376;
inline constexpr uint32_t QK_QWPA_PARAMS_CFG_LEN = 368;  // what the switch data fills
struct qk_qwpa_params {
    char ctrl_addr[64];
    char ctrl_port[32];
    char dvs_name[128];
    uint32_t infra_vlan;
    uint32_t ftep_ip;       // network byte order
    uint8_t mode;           // 0 not known, 1 supervisor, 2 policy controller
    uint8_t zero[135];
    uint32_t status;        // policy-controller channel status
    uint8_t sw_mode;        // 1 local switching
    uint8_t zero2[3];
};
static_assert(sizeof(qk_qwpa_params) == QK_QWPA_PARAMS_SIZE);
static_assert(offsetof(qk_qwpa_params, ctrl_port) == 64 && offsetof(qk_qwpa_params, dvs_name) == 96);
static_assert(offsetof(qk_qwpa_params, infra_vlan) == 224 && offsetof(qk_qwpa_params, ftep_ip) == 228);
static_assert(offsetof(qk_qwpa_params, mode) == 232);
static_assert(offsetof(qk_qwpa_params, status) == QK_QWPA_PARAMS_CFG_LEN);
static_assert(offsetof(qk_qwpa_params, sw_mode) == 372);
