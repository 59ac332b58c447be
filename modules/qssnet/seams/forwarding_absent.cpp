// Stand-in for pipeline/'s leaf-mode stages, local-target index map, Flood stages and per-packet scheduler until they are built: delete each as it lands.
// Answers as the pipeline does without them: every stage lets the frame go
// on, a flood-list context goes on as any other, and a single frame is
// dropped.
#include "pipeline/qk_forwarding.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"

uint32_t qk_pixmtable_init(void)
{
    return 0;
}
void qk_pixmtable_exit(void) {}
uint32_t qk_flood_init(void)
{
    return 0;
}
void qk_flood_exit(void) {}

qk_stage_result qk_flood_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

int qk_flood_list_stage(qk_packet_context *, qk_ctx_list *)
{
    return 1;
}

// The per-packet flood step: no multi-destination list, the frame goes on.
qk_stage_result qk_flood_if_needed(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
