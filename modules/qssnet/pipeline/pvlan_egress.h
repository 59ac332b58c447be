// The private-VLAN check of a frame leaving by a port (pvlan_egress.cpp).
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"

struct qk_port_entry_t;

// 1 deliver, 0 drop; may rewrite the context's VLAN.
uint32_t qk_egress_check_pvlan(qk_packet_context **ctx, qk_port_entry_t *port);
