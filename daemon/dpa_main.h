// The daemon's process entry: start-up, the mode wait, the supervisor-mode
// loop and the exit sequence.
#pragma once
#include <cstdint>

#include "aipc/aipc.h"
#include "core/dpa_options.h"

inline constexpr uint32_t DPA_LOG_BUFFER_SIZE = 0x100000;
inline constexpr uint16_t QK_OP_GET_CARD_VERSION = 284;

extern char aipc_interface[DPA_AIPC_NAME_SIZE];
extern void *dpa_log_buffer;
extern void *dpa_portlog_buffer;

// 0 after an orderly exit, -1 on a start-up failure.
int dpa_main(int argc, char **argv);
