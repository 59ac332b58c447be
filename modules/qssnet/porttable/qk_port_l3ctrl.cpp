// Operation 956: the layer-3 control port with its host device name.
#include <cstring>

#include "card/qk_card.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_addr.h"

uint32_t qk_get_l3_cap_control_ltl(uint32_t, void *info)
{
    if (!info)
        return QK_PT_INVALID;
    auto *rec = static_cast<qk_l3_ctrl_info_t *>(info);
    rec->ltl = 0;
    rec->l3_control_if = 0;
    uint32_t ltl = __atomic_load_n(&qk_ltl_l3_ctrl, __ATOMIC_RELAXED);
    if (ltl == 0)
        return QK_PT_OK;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    char name[sizeof(rec->dev_name)] = {};
    void *dev = qk_port_ld(e->platform_device);
    if (!dev || qk_platform_get_dev_name(dev, name, sizeof(name)) != 0) {
        rec->dev_name[0] = 0;
        return QK_PT_NOPORT;
    }
    name[sizeof(name) - 1] = 0;
    memcpy(rec->dev_name, name, sizeof(name));
    rec->ltl = ltl;
    rec->l3_control_if = e->l3_control_if;
    return QK_PT_OK;
}
