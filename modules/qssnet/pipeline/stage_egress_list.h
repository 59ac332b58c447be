// The Egress list stage (stage_egress_list.cpp).
#pragma once

#include "pipeline/qk_stage.h"

qk_stage_result qk_port_egress_list_stage(qk_packet_context *ctx);
