// The notification frames' sender and the ports' input queue as the data
// path answers without them (see the header), with the fixture's hooks.
#include "notify_frame_double.h"

hsw_notify_frame_double &hsw_notify_frame()
{
    static hsw_notify_frame_double hooks;
    return hooks;
}

void hsw_notify_frame_reset()
{
    hsw_notify_frame().send = nullptr;
    hsw_notify_frame().queue = nullptr;
    hsw_notify_frame().helper = nullptr;
}

int qk_platform_send_notification(uint32_t id, const void *payload, uint32_t length, const uint8_t *src_mac,
                                  const uint8_t *dst_mac, uint32_t card, void *, uint16_t domain)
{
    auto fn = hsw_notify_frame().send.load();
    return fn ? fn(id, payload, length, src_mac, dst_mac, card, domain) : 0;
}

int qk_platform_send_helper_notify(const void *frame, uint32_t length)
{
    auto fn = hsw_notify_frame().helper.load();
    return fn ? fn(frame, length) : -1;
}

int qk_platform_init_queue_packet(uint32_t ltl, const void *frame, uint32_t length, uint32_t vlan)
{
    auto fn = hsw_notify_frame().queue.load();
    return fn ? fn(ltl, frame, length, vlan) : -1;
}
