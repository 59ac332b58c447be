// Port capabilities the host asks of a port (qk_port_caps.cpp).
#pragma once
#include <cstdint>

// 1 when the uplink, or every member of the port channel, offloads
// receive-side scaling (VXLAN) to its NIC; a channel whose members cannot be
// read answers 1; other LTLs 0.
uint32_t qkplatform_rss_offload_supported(uint32_t ltl);
uint32_t qkplatform_vxlan_offload_supported(uint32_t ltl);

// 1 when the LTL's port is a host VMkernel interface ("vmk" and digits),
// which may carry VXLAN traffic; else 0.
uint32_t qk_platform_allow_port_cap_vxlan(uint32_t ltl);
