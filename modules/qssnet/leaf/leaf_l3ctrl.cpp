// The L3 control mark of a vmknic in leaf mode: the tunnel is given the
// port's device name.
#include "tunnel/qk_stun_glue.h"
#include "card/card_record.h"
#include "leaf/qk_leaf.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"

void qk_set_l3_ctrl(uint32_t ltl)
{
    QK_CARD_LOG(0x10, "%s:opflex ctrl ltl. Set stun ip address", __func__);
    char name[64] = {};
    void *dev = qk_get_port_platform_device(ltl);
    if (!dev || qk_platform_get_dev_name(dev, name, (int32_t)sizeof(name)) != 0) {
        QK_CARD_LOG(0x80, "SWD_NO_PORT_INFO %s", __func__);
        return;
    }
    name[sizeof(name) - 1] = 0;
    QK_CARD_LOG(0x01, "%s:Setting stun ip address", __func__);
    qssnet_stun_set_l3control_if(name);
    uint32_t one = 1;
    qk_set_l3_control_if(ltl, &one);
}
