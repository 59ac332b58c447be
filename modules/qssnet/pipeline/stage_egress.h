// The EgressSetup and Egress stages (stage_egress.cpp).
#pragma once

#include "pipeline/qk_stage.h"

qk_stage_result qk_egress_setup_stage(qk_packet_context *ctx);
qk_stage_result qk_port_egress_stage(qk_packet_context *ctx);
