// The packet-log and capture operations (ops 261-267) and the capture-filter
// match the stages use. The only place their functions are declared.
#pragma once
#include <cstdint>

#include <hsw/qk_pktlog_entry.h>

// Capture-filter record (ops 265, 266): u16 id, u16 LTL, u16 VLAN, u16
// state, u32 VXLAN identifier.
inline constexpr uint32_t QK_CAPTURE_FILTER_SIZE = 12;
inline constexpr uint16_t QK_CAPTURE_STATE_ON = 1, QK_CAPTURE_STATE_OFF = 3;
inline constexpr uint16_t QK_CAPTURE_ALL = 12;
// Packet-log state record (op 261) and the header of an entry record (op
// 262), which the captured frame bytes follow.
inline constexpr uint32_t QK_PKTLOG_STATE_SIZE = 56;
inline constexpr uint32_t QK_PKTLOG_ENTRY_HEADER_SIZE = sizeof(qk_pktlog_entry);

// Registers and withdraws the rows of the operations: 0 or non-zero.
uint32_t qk_capture_ops_init(void);
void qk_capture_ops_exit(void);

// The LTL and VLAN filters of a capture point against a frame in `vlan`
// whose LTL is a (or b, when not 0): with a filter VLAN the VLAN must equal
// it and a filter LTL, when set, match; without one a filter LTL must be set
// and match.
uint32_t qk_capture_ltl_match(uint32_t filter_ltl, uint32_t filter_vlan, uint32_t vlan, uint32_t a, uint32_t b);
