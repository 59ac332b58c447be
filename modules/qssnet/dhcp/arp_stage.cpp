// The ARP stages' entries in the scheduler's registry (qk_dhcp.h).
#include "dhcp/qk_dhcp.h"
#include "pipeline/qk_stage.h"

namespace {
constexpr uint32_t QK_STAGE_PROXY_ARP = 0;
}  // namespace

void qk_arp_stage_register(void)
{
    qk_sched_register_stage(QK_STAGE_PROXY_ARP, "Proxy-ARP", qk_proxy_arp, nullptr, nullptr);
    qk_sched_register_stage(QK_STAGE_ARP, "ARP", qk_arp_input, nullptr, nullptr);
}
