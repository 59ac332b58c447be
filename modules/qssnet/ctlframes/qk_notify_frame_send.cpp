// The agent's notification frames (qk_notify_frame.h): the agent's MAC is
// the destination, the agent's own port's MAC (LTL 2) the source, and the
// card number and domain go in the frame.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "ctlframes/qk_ctlframes_log.h"
#include "ctlframes/qk_notify_frame.h"
#include "porttable/qk_porttable.h"

namespace {

// The agent's own port, whose MAC is the frames' source.
constexpr uint32_t QK_LTL_DPA = 2;

}  // namespace

int qk_dpa_api_send_notification(uint32_t type, const void *data, uint32_t length)
{
    QK_NF_LOG(QKDEBUG_DEBUG, "qk_dpa_api_send_notification(%d, 0x%p, %d)\n", (int)type, data, (int)length);
    uint8_t dpa_mac[6] = {};
    uint8_t src_mac[6] = {};
    uint32_t domain = 0, card = 0, mac_len = sizeof(src_mac);
    qk_get_user_dpa_mac(0, dpa_mac);
    qk_get_card_domain(0, &domain);
    if (qk_get_port_mac_addr(QK_LTL_DPA, src_mac, &mac_len) != 0)
        memset(src_mac, 0, sizeof(src_mac));
    qk_get_card_number(0, &card);
    qk_platform_send_notification(type, data, length, src_mac, dpa_mac, card, nullptr, (uint16_t)domain);
    return 0;
}

void qk_notify_frame_init(void)
{
    qk_notify_transport.send = qk_dpa_api_send_notification;
}
