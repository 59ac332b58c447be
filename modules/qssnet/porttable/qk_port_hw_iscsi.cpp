// The NICs that do iSCSI in hardware: an uplink on one carries at most one
// vmknic per VLAN. Kept apart from the pinning, which the uplink set-up does
// not need.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "porttable/qk_port_features.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

char qk_hw_iscsi_nics[QK_HW_ISCSI_NICS][QK_HW_ISCSI_NAME];

// The name of ops 490 and 567: 2 without one or for more than 63 characters.
uint32_t qk_hw_iscsi_name(const void *buf, const uint32_t *length, char out[QK_HW_ISCSI_NAME])
{
    if (!buf || !length)
        return QK_PT_INVALID;
    const char *s = static_cast<const char *>(buf);
    size_t n = strnlen(s, *length < QK_HW_ISCSI_NAME ? *length : QK_HW_ISCSI_NAME);
    if (n >= QK_HW_ISCSI_NAME)
        return QK_PT_INVALID;
    memset(out, 0, QK_HW_ISCSI_NAME);
    memcpy(out, s, n);
    return QK_PT_OK;
}

const qk_dpa_op_impl qk_port_hw_iscsi_rows[] = {
    {490, "qk_set_port_hw_iscsi", nullptr, nullptr, qk_set_port_hw_iscsi, nullptr, 0, 0},
    {567, "qk_clear_port_hw_iscsi", nullptr, nullptr, qk_clear_port_hw_iscsi, nullptr, 0, 0},
};

}  // namespace

uint32_t qk_port_hw_iscsi_init(void)
{
    qk_hw_iscsi_list_clear();
    return qk_dpa_op_register(qk_port_hw_iscsi_rows, std::size(qk_port_hw_iscsi_rows)) == 0 ? 0 : 1;
}

void qk_port_hw_iscsi_exit(void)
{
    qk_dpa_op_unregister(qk_port_hw_iscsi_rows, std::size(qk_port_hw_iscsi_rows));
    qk_hw_iscsi_list_clear();
}

void qk_hw_iscsi_list_clear(void)
{
    memset(qk_hw_iscsi_nics, 0, sizeof qk_hw_iscsi_nics);
}

uint32_t qk_is_port_hw_iscsi(const char *name)
{
    if (!name)
        return 0;
    char want[QK_HW_ISCSI_NAME] = {};
    memcpy(want, name, strnlen(name, QK_HW_ISCSI_NAME - 1));
    for (const auto &slot : qk_hw_iscsi_nics)
        if (slot[0] && memcmp(slot, want, QK_HW_ISCSI_NAME) == 0)
            return 1;
    return 0;
}

uint32_t qk_set_port_hw_iscsi(uint32_t, void *buf, uint32_t *length)
{
    char name[QK_HW_ISCSI_NAME];
    if (uint32_t r = qk_hw_iscsi_name(buf, length, name))
        return r;
    QK_PTBL_DBG("%s: qkiscsi: nic %s length %d\n", __func__, name, (int)*length);
    if (qk_is_port_hw_iscsi(name))
        return QK_PT_OK;
    for (auto &slot : qk_hw_iscsi_nics)
        if (!slot[0]) {
            memcpy(slot, name, QK_HW_ISCSI_NAME);
            return QK_PT_OK;
        }
    return QK_PT_FAIL;
}

uint32_t qk_clear_port_hw_iscsi(uint32_t, void *buf, uint32_t *length)
{
    char name[QK_HW_ISCSI_NAME];
    if (uint32_t r = qk_hw_iscsi_name(buf, length, name))
        return r;
    QK_PTBL_DBG("%s: qkiscsi: nic %s length %d\n", __func__, name, (int)*length);
    for (auto &slot : qk_hw_iscsi_nics) {
        if (!slot[0] || memcmp(slot, name, QK_HW_ISCSI_NAME) != 0)
            continue;
        memset(slot, 0, QK_HW_ISCSI_NAME);
        for (uint32_t prev = QK_UPLINK_LTL_FIRST - 1, next = 0; qk_get_next_valid_port(prev, &next) == 0;
             prev = next) {
            if (!qk_ltl_is_uplink(next))
                return QK_PT_OK;
            qk_port_entry_t *e = qk_get_ltl_port_entry(next);
            char dev[QK_HW_ISCSI_NAME] = {};
            if (e && e->platform_device &&
                qk_port_feature_platform()->get_dev_name(e->platform_device, dev, sizeof dev) == 0 &&
                memcmp(dev, name, QK_HW_ISCSI_NAME) == 0) {
                QK_PTBL_DBG("%s: qkiscsi: Found uplink ltl %d for device %s\n", __func__, (int)next, name);
                e->hw_iscsi = 0;
                return QK_PT_OK;
            }
        }
    }
    return QK_PT_FAIL;
}

uint32_t qk_set_port_cap_hw_iscsi(uint32_t ltl, const char *name, uint32_t *flag)
{
    if (!flag)
        return QK_PT_INVALID;
    QK_PTBL_DBG("%s: qkiscsi: ltl %d nic %s hw_iscsi %d\n", __func__, (int)ltl, name ? name : "", (int)*flag);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    if (*flag == 0) {
        e->hw_iscsi = 0;
        return QK_PT_OK;
    }
    if (!name)
        return QK_PT_FAIL;
    e->hw_iscsi = qk_is_port_hw_iscsi(name) ? 1 : 0;
    return QK_PT_OK;
}

