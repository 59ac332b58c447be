// Stand-in for pipeline/'s leaf-mode stages and per-packet scheduler until they are built: delete each as it lands.
// Answers as the pipeline does without them: every stage lets the frame go
// on, and a single frame is dropped.
#include "pipeline/qk_forwarding.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"

qk_stage_result qk_port_pre_ingress_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
qk_stage_result qk_layer2_qwpa_lookup(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

