// The packet-capture filters of the capture points: their byte code and text
// per stage, the operations that set and read them (rows of the operation
// table, registered at the filters' start) and the evaluation. The only
// place their functions are declared.
#pragma once
#include <cstdint>

struct qk_packet_context;

uint32_t qk_hsw_filter_init(void);
void qk_hsw_filter_exit(void);
// The packet-capture filter of a capture point (1 ingress, 2 egress, 8
// drop, 11 pre-ingress): 1 match, 0 no match, 2 no context, 4 no slot, -1
// evaluation error. Clearing removes every stage's filter.
int32_t prefix_evaluation(uint32_t stage, qk_packet_context *ctx);
void qk_clear_all_filters(void);
