// The pipeline's entry points as the platform layer reaches them: the
// pipeline registers them when its scheduler starts and withdraws them when
// it stops, so that the receive hooks and the segment worker threads hand
// frames on without depending on the pipeline.
#pragma once
#include <cstdint>

#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"

// Takes the list's packets (the list stays usable, empty).
typedef void (*qk_platform_list_entry_fn)(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread,
                                          uint32_t arg);
// Takes the packet: 0; -1 when it could not, the caller keeps the packet.
typedef int (*qk_platform_pkt_entry_fn)(uint32_t src_ltl, qk_platform_pkt_t pkt);

// Null entries withdraw them.
void qk_platform_set_sched_entries(qk_platform_list_entry_fn list_entry, qk_platform_pkt_entry_fn pkt_entry);

// Hands a list to the pipeline: 0, or -1 with the packets still in the list
// when no scheduler runs.
int qk_platform_sched_list(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread, uint32_t arg);
// Hands one packet to the pipeline: 0, or -1 when it did not take it.
int qk_platform_sched_pkt(uint32_t src_ltl, qk_platform_pkt_t pkt);

// The host's delivery mode: frames one at a time (old) or as lists (new).
// The two values are not used.
void qk_platform_sched_old(uint32_t a, uint32_t b);
void qk_platform_sched_new(uint32_t a, uint32_t b);
