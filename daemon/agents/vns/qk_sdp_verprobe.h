// The service nodes' version probe.
#pragma once
#include <cstdint>

// A node's version probe every period_us (BD 0 for a layer-3 node; IPv4 in
// host order): the new timer handle, 0 when none was started; and its stop.
uint64_t qk_sdp_verprobe_start(uint32_t vsn, uint32_t hwbd, uint32_t ip, uint32_t period_us);
void qk_sdp_verprobe_stop(uint32_t vsn);
