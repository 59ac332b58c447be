// The Ingress stage and its parse and check of a received frame
// (stage_ingress.cpp).
#pragma once

#include "pipeline/qk_stage.h"

qk_stage_result qk_port_ingress_stage(qk_packet_context *ctx);
// 0 parsed, 1 bad frame.
int qk_parse_n_check_packet(qk_packet_context *ctx);
