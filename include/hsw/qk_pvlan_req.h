// The private-VLAN record of the data path's operations 148, 149, 241 and
// 360: a secondary VLAN, its primary and its type (3 primary, 4 isolated, 5
// community), host byte order.
#pragma once
#include <cstddef>
#include <cstdint>

struct qk_pvlan_req {
    uint16_t primary;
    uint16_t vlan;
    uint32_t type;
};
static_assert(sizeof(qk_pvlan_req) == 8 && offsetof(qk_pvlan_req, vlan) == 2 && offsetof(qk_pvlan_req, type) == 4);
