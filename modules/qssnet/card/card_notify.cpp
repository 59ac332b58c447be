// The card data notification (type 3): the card's identity, limits,
// management address, supervisor VLANs and control address, each a host-order
// u32 of a 36-byte record.
#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "agent/qk_agent_log.h"
#include "card/qk_card_log.h"
#include "qk_byteorder.h"

namespace {

constexpr uint32_t QK_DP_NOTIFY_CARD_DATA = 3;
constexpr uint32_t QK_CARD_DATA_SIZE = 36;

}  // namespace

void qk_datapath_card_data_changed(void)
{
    uint8_t rec[QK_CARD_DATA_SIZE] = {};
    uint32_t v = 0;
    qk_get_card_number(0, &v);
    qk_put_host32(rec, v);
    v = 0;
    qk_get_card_domain(0, &v);
    qk_put_host32(rec + 4, v);
    v = 0;
    qk_get_card_max_ports(QK_CARD_MAX_PORTS_PHYS, &v);
    qk_put_host32(rec + 8, v);
    v = 0;
    qk_get_card_max_ports(QK_CARD_MAX_PORTS_VETH, &v);
    qk_put_host32(rec + 12, v);
    v = 0;
    qk_get_card_management_ip(0, &v);
    qk_put_host32(rec + 16, v);
    v = 0;
    qk_get_card_control_vlan(0, &v);
    qk_put_host32(rec + 20, v);
    v = 0;
    qk_get_card_packet_vlan(0, &v);
    qk_put_host32(rec + 24, v);
    v = 0;
    qk_get_card_uuid_type(0, &v);
    qk_put_host32(rec + 28, v);
    v = 0;
    qk_get_card_l3_ctrl_ipaddr(0, &v);
    qk_put_host32(rec + 32, v);
    if (qk_dp_send_notify(QK_DP_NOTIFY_CARD_DATA, rec, sizeof(rec)) != 0)
        CARDNOTIFY_LOG(QKDEBUG_LOG, "CARDNOTIFY_INTERNAL_MSG %s: Failed sending card notify update\n", __func__);
}
