// Stand-in for ERSPAN until it is built: delete this file when it lands.
// Answers as a host without ERSPAN: no source address, no collector MAC,
// a copy handed over is freed.
#include "monitor/qk_erspan.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("ERSPAN");

uint32_t dp_ipAddr;

void qk_span_set_dp_ip_addr(uint32_t) {}

int qk_erspan_encap(qk_packet_context *copy, qk_packet_context *, uint32_t)
{
    if (!copy)
        return -1;
    if (copy->platform_pkt)
        qk_platform_free_packet(copy->platform_pkt);
    copy->platform_pkt = nullptr;
    qk_free_packet(copy);
    return -1;
}

uint32_t qk_span_register_arp_entry(void)
{
    return 0;
}

uint32_t qk_span_get_mac_from_ip(uint32_t, uint8_t *)
{
    return 1;
}

uint32_t qk_span_remove_mac_ip_entry(uint32_t)
{
    return 0;
}
