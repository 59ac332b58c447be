// The ARP stage's entry in the scheduler's registry (qk_dhcp.h).
#include "dhcp/qk_dhcp.h"
#include "pipeline/qk_stage.h"

void qk_arp_stage_register(void)
{
    qk_sched_register_stage(QK_STAGE_ARP, "ARP", qk_arp_input, nullptr, nullptr);
}
