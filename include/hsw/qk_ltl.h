// Local target index: names every destination in the data path.
#pragma once
#include <cstdint>

typedef uint32_t qk_ltl;

enum : uint32_t {
    QK_LTL_INBAND = 1,             // in-band port
    QK_LTL_AIPC = 2,               // the agent's AIPC port
    QK_LTL_SPAN = 3,
    QK_LTL_INBAND_PSEC = 5,        // in-band port-security port
    QK_LTL_VNS = 6,                // service-path device
    QK_SEG_LTL = 7,                // pseudo-port of the segment threads
    QK_LTL_FIRST_CTLDEV = 8,       // control-packet device slot s is LTL 8 + s
    QK_LTL_INJECT = 11,            // port through which the data path injects frames it builds
    QK_LTL_LACP_INDEX = 16,        // "arp": frames queued as input re-enter the pipeline here
    QK_LTL_LAST_CTLDEV = 17,
    QK_LTL_NUM_INTERNAL = 18,      // 0-17 are internal ports

    QK_LTL_FIRST_PHYSICAL = 18,
    QK_LTL_LAST_PHYSICAL = 49,
    QK_LTL_NUM_PHYSICAL = 32,

    QK_LTL_FIRST_VETH = 50,
    QK_LTL_LAST_VETH = 1039,
    QK_LTL_NUM_VETH = 990,

    QK_LTL_FIRST_PC = 1040,        // port channels
    QK_LTL_LAST_PC = 1047,
    QK_LTL_NUM_PORTS = 1048,       // port-table entries 0-1047

    QK_LTL_FIRST_BD_FLOOD = 1048,  // 1048 + bridge-domain number: a domain's flood list
    QK_LTL_MAX = 24063,            // last dynamic multi-destination list
};

inline constexpr bool qk_ltl_is_internal(qk_ltl l) { return l < QK_LTL_NUM_INTERNAL; }
inline constexpr bool qk_ltl_is_physical(qk_ltl l) { return l >= QK_LTL_FIRST_PHYSICAL && l <= QK_LTL_LAST_PHYSICAL; }
inline constexpr bool qk_ltl_is_veth(qk_ltl l) { return l >= QK_LTL_FIRST_VETH && l <= QK_LTL_LAST_VETH; }
inline constexpr bool qk_ltl_is_pc(qk_ltl l) { return l >= QK_LTL_FIRST_PC && l <= QK_LTL_LAST_PC; }
