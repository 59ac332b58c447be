// Stand-in for the QoS policy attach until qos/ builds it: delete this file
// when it lands. Without it no request reaches the agent; attach and detach
// answer 0.
#include "qos/qk_qos.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("QoS policy attach");

uint32_t qk_dp_add_qos(const char *, uint8_t, uint32_t, uint8_t)
{
    return 0;
}

uint32_t qk_dp_delete_qos(const char *, uint8_t, uint32_t, uint8_t)
{
    return 0;
}

void qk_del_all_pinst(uint32_t) {}
void qk_del_pinst_queue(uint32_t) {}
