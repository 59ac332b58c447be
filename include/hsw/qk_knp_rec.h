// The discovery (KNP) announcement record of operation 1114: what the
// discovery agent fills and the data path's transmit reads into the frame of
// each uplink (host byte order but the management address).
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_KNP_NAME_LEN = 300;
inline constexpr uint32_t QK_KNP_PORT_ID_LEN = 16;

struct qk_knp_port_info {
    char dvs_name[QK_KNP_NAME_LEN];
    uint32_t mgmt_ip;  // network byte order
    char port_id[QK_KNP_PORT_ID_LEN];
    uint32_t capabilities;
};
static_assert(sizeof(qk_knp_port_info) == 324 && offsetof(qk_knp_port_info, mgmt_ip) == 300 &&
              offsetof(qk_knp_port_info, port_id) == 304 && offsetof(qk_knp_port_info, capabilities) == 320);
