// VXLAN statistics shows: handlers of the main command table and the
// printer of one counter block.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_vxlan_port_stats.h>

// The counter block of operations 615 and 636: thirteen u32 (host order),
// the drop-reason bits in the last.
inline constexpr uint32_t QK_VXLAN_STATS_LEN = 52;
static_assert(sizeof(qk_vxlan_port_stats) == QK_VXLAN_STATS_LEN);
inline constexpr uint32_t QK_VXLAN_DROP_REASONS = 20;

// The block's counter lines, then a Y/N line per drop reason.
void qk_vxlan_stats_dump(const uint8_t *block);

int qk_vxlan_stats_dump_all(char *args);
int qk_vxlan_stats_dump_bd_all(char *args);
int qk_vxlan_stats_dump_ltl_all(char *args);
int qk_vxlan_stats_dump_ltl(char *args);
// One VXLAN interface's blocks: in every VXLAN segment domain (rest: the
// text after "bd-all"; the remote form one domain a call, the cookie the
// domain), in the named domain, in the numbered one (1-9300).
int qk_vxlan_stats_dump_ltl_bd_all(uint32_t ltl, char *rest);
int qk_vxlan_stats_dump_ltl_bd_dpa_all(uint32_t ltl, char *rest);
int qk_vxlan_stats_dump_ltl_bd_name(uint32_t ltl, const char *name);
int qk_vxlan_stats_dump_ltl_bd_num(uint32_t ltl, int hwbd);
