// QoS policy attach and detach of a port, recorded.
#include "feature_calls.h"
#include "qos/qk_qos.h"

// Attach and detach pass their arguments, port first, to feature_record and return its answer; the
// two pinst deletions leave no record and report 0.
uint32_t qk_dp_add_qos(const char *name, uint8_t dir, uint32_t ltl, uint8_t queuing)
{
    return feature_record({"qk_dp_add_qos", ltl, name, dir, queuing});
}

uint32_t qk_dp_delete_qos(const char *name, uint8_t dir, uint32_t ltl, uint8_t queuing)
{
    return feature_record({"qk_dp_delete_qos", ltl, name, dir, queuing});
}

uint32_t qk_del_all_pinst(uint32_t)
{
    return 0;
}
uint32_t qk_del_pinst_queue(uint32_t)
{
    return 0;
}
