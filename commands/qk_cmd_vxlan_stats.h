// VXLAN statistics shows: handlers of the main command table and the
// printer of one counter block.
#pragma once
#include <cstdint>

// The counter block of operations 615 and 636: thirteen u32 (host order),
// the drop-reason bits in the last.
inline constexpr uint32_t QK_VXLAN_STATS_LEN = 52;
inline constexpr uint32_t QK_VXLAN_DROP_REASONS = 20;

// The block's counter lines, then a Y/N line per drop reason.
void qk_vxlan_stats_dump(const uint8_t *block);

int qk_vxlan_stats_dump_all(char *args);
int qk_vxlan_stats_dump_bd_all(char *args);
int qk_vxlan_stats_dump_ltl_all(char *args);
int qk_vxlan_stats_dump_ltl(char *args);
