// The Flood stage's entry in the scheduler's registry, with its list work
// (qk_flood.h).
#include "flood/qk_flood.h"
#include "pipeline/qk_stage.h"

void qk_flood_stages_register(void)
{
    qk_sched_register_stage(QK_STAGE_FLOOD, "Flood", qk_flood_stage, nullptr, nullptr);
    qk_sched_register_flood_list(qk_flood_list_stage);
}
