// SPAN policies from the controller: the SPAN source and destination groups
// of a switch-wide update are staged as session records, then paired and
// applied through the SPAN agent at the end of the update; every apply
// discards what was staged. Main thread only.
#pragma once
#include <cstdint>

#include "agents/span/span_pc.h"

// Classes and properties (global ids) of the SPAN groups.
enum : uint32_t {
    QK_QWPA_CLASS_SPAN_LBL_DEF = 4157,
    QK_QWPA_CLASS_SPAN_SRC_DEF = 4179,
    QK_QWPA_CLASS_SPAN_DEST_DEF = 4192,
    QK_QWPA_CLASS_SPAN_EPG_SUMMARY_DEF = 4193,
    QK_QWPA_CLASS_SPAN_CEP_DEF = 4197,
    QK_QWPA_GID_SPAN_NAME = 5579,          // every group, source, destination and label
    QK_QWPA_GID_SPAN_SRC_ADMIN = 4721,     // "unknown", "start", "stop", "suspend"
    QK_QWPA_GID_SPAN_SRC_DIR = 4706,       // "unknown", "in", "out", "both"
    QK_QWPA_GID_SPAN_SRC_EPG_ALIAS = 4720,
    QK_QWPA_GID_SPAN_CEP_IF_INDEX = 16505, // 64 bits, the low 32 used
    QK_QWPA_GID_SPAN_CEP_MAC = 1774,
    QK_QWPA_GID_SPAN_SUM_DEST_IP = 4707,
    QK_QWPA_GID_SPAN_SUM_ID = 4710,        // 16 bits
    QK_QWPA_GID_SPAN_SUM_MTU = 4713,       // 16 bits
    QK_QWPA_GID_SPAN_SUM_TTL = 4711,
    QK_QWPA_GID_SPAN_SUM_DSCP = 4714,
    QK_QWPA_GID_SPAN_SUM_VERSION = 4709,   // "unknown", "ver1", "ver2", "ver3"
};

inline constexpr uint32_t QK_SPAN_LIST_POOL_MAX = 64;
inline constexpr uint32_t QK_SPAN_SSN_TYPE_LOCAL = 0, QK_SPAN_SSN_TYPE_ERSPAN = 2, QK_SPAN_SSN_TYPE_NONE = 3;

// The staged record of one group: the SPAN agent's policy record, then the
// pairing marks.
struct qk_opflex_span_cfg_t {
    opflex_span_cfg cfg;
    uint8_t paired;
    uint8_t applied;
};

// The staging pools and lists (the agent's start and stop).
void qk_qwpa_span_init(void);
void qk_qwpa_span_exit(void);
// (qk_span_store_srcgrp, qk_span_store_destgrp and qk_apply_span_policies:
// agents/qwpa/qk_qwpa_dispatch.h.)
