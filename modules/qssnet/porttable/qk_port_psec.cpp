// Port security settings of a port: the flags, the maximum number of secure
// addresses and their aging time, with the accessors the MAC table reads
// and the agent's summary.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// The entry for a setter: 2 without a buffer, 4 for no such port.
uint32_t qk_psec_entry(uint32_t ltl, const void *buf, qk_port_entry_t **out)
{
    if (!buf)
        return QK_PT_INVALID;
    *out = qk_get_ltl_port_entry_valid(ltl);
    return *out ? QK_PT_OK : QK_PT_NOPORT;
}

bool qk_psec_on(const qk_port_entry_t *e)
{
    return e->psec_flags & QK_PORT_PSEC_ENABLED;
}

void qk_psec_assign(qk_port_entry_t *e, uint8_t bit, bool on)
{
    e->psec_flags = on ? (uint8_t)(e->psec_flags | bit) : (uint8_t)(e->psec_flags & ~bit);
}

// Names of the system ports in the summary.
const char *qk_psec_system_name(uint32_t ltl)
{
    switch (ltl) {
    case 1:
        return "inband";
    case 2:
        return "aipc";
    case 3:
        return "span";
    case 5:
        return "inband port security";
    case 8:
        return "l2";
    default:
        return nullptr;
    }
}

uint32_t qk_op_u32(uint32_t (*fn)(uint32_t, uint32_t *), uint32_t key, void *buf)
{
    return fn(key, static_cast<uint32_t *>(buf));
}

template <uint32_t (*F)(uint32_t, uint32_t *)> uint32_t qk_psec_op(uint32_t key, void *buf)
{
    return qk_op_u32(F, key, buf);
}

uint32_t qk_op_aging(uint32_t key, void *buf)
{
    return qk_set_ps_aging_time_type_dyn_sec_addr_port(key, static_cast<qk_psec_aging_req_t *>(buf));
}

const qk_dpa_op_impl qk_port_psec_rows[] = {
    {217, "qk_set_clear_ps_enable", nullptr, qk_psec_op<qk_set_clear_ps_enable>, nullptr, nullptr, 4, 0},
    {218, "qk_set_clear_ps_dsm", nullptr, qk_psec_op<qk_set_clear_ps_dsm>, nullptr, nullptr, 4, 0},
    {969, "qk_set_clear_ps_dsm_all_ports", nullptr, qk_psec_op<qk_set_clear_ps_dsm_all_ports>, nullptr, nullptr, 4, 0},
    {219, "qk_set_ps_max_sec_addr_port", nullptr, qk_psec_op<qk_set_ps_max_sec_addr_port>, nullptr, nullptr, 4, 0},
    {220, "qk_set_ps_aging_time_type_dyn_sec_addr_port", nullptr, qk_op_aging, nullptr, nullptr,
     QK_PSEC_AGING_REQ_SIZE, 0},
    {221, "qk_ps_enable_disable_sticky_sec_addr_port", nullptr, qk_psec_op<qk_ps_enable_disable_sticky_sec_addr_port>,
     nullptr, nullptr, 4, 0},
    {287, "qk_get_secure_port_timeout", nullptr, qk_psec_op<qk_get_secure_port_timeout>, nullptr, nullptr, 4, 0},
    {222, "qk_get_port_sec_info", nullptr, qk_get_port_sec_info, nullptr, nullptr, QK_PSEC_INFO_SIZE, 0},
    {229, "qk_psec_init", nullptr, qk_psec_init, nullptr, nullptr, 0, 0},
};

}  // namespace

uint32_t qk_port_psec_init(void)
{
    return qk_dpa_op_register(qk_port_psec_rows, std::size(qk_port_psec_rows)) == 0 ? 0 : 1;
}

void qk_port_psec_exit(void)
{
    qk_dpa_op_unregister(qk_port_psec_rows, std::size(qk_port_psec_rows));
}

uint32_t qk_set_clear_ps_enable(uint32_t ltl, uint32_t *value)
{
    qk_port_entry_t *e = nullptr;
    if (uint32_t r = qk_psec_entry(ltl, value, &e))
        return r;
    qk_psec_assign(e, QK_PORT_PSEC_ENABLED, *value != 0);
    qk_porttable_ops.feature_conflict_check(e->ltl);
    return QK_PT_OK;
}

uint32_t qk_set_clear_ps_dsm(uint32_t ltl, uint32_t *value)
{
    qk_port_entry_t *e = nullptr;
    if (uint32_t r = qk_psec_entry(ltl, value, &e))
        return r;
    if (qk_psec_on(e))
        qk_psec_assign(e, QK_PORT_PSEC_DSM, *value == 0);
    return QK_PT_OK;
}

uint32_t qk_set_clear_ps_dsm_all_ports(uint32_t, uint32_t *value)
{
    if (!value)
        return QK_PT_INVALID;
    for (uint32_t ltl = QK_VETH_LTL_FIRST; ltl <= QK_VETH_LTL_LAST; ltl++)
        qk_set_clear_ps_dsm(ltl, value);
    return QK_PT_OK;
}

uint32_t qk_set_ps_max_sec_addr_port(uint32_t ltl, uint32_t *value)
{
    qk_port_entry_t *e = nullptr;
    if (uint32_t r = qk_psec_entry(ltl, value, &e))
        return r;
    if (qk_psec_on(e))
        e->psec_max_addr = (uint16_t)(*value & 0xffff);
    return QK_PT_OK;
}

uint32_t qk_set_ps_aging_time_type_dyn_sec_addr_port(uint32_t ltl, qk_psec_aging_req_t *req)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    if (!req)
        return QK_PT_INVALID;
    if (!qk_psec_on(e))
        return QK_PT_OK;
    if (req->kind == 0) {
        e->psec_aging_time = req->aging_time;
        qk_psec_assign(e, QK_PORT_PSEC_AGE_NONE, req->aging_time == 0);
    } else if (req->kind == 1 && req->type == 1) {
        qk_psec_assign(e, QK_PORT_PSEC_AGE_ABSOLUTE, true);
        qk_psec_assign(e, QK_PORT_PSEC_AGE_INACTIVE, false);
    } else if (req->kind == 1 && req->type == 2) {
        qk_psec_assign(e, QK_PORT_PSEC_AGE_INACTIVE, true);
        qk_psec_assign(e, QK_PORT_PSEC_AGE_ABSOLUTE, false);
    }
    return QK_PT_OK;
}

uint32_t qk_ps_enable_disable_sticky_sec_addr_port(uint32_t ltl, uint32_t *value)
{
    qk_port_entry_t *e = nullptr;
    if (uint32_t r = qk_psec_entry(ltl, value, &e))
        return r;
    if (qk_psec_on(e) && (*value == 1 || *value == 2))
        qk_psec_assign(e, QK_PORT_PSEC_STICKY, *value == 1);
    return QK_PT_OK;
}

uint32_t qk_get_secure_port_timeout(uint32_t ltl, uint32_t *timeout)
{
    qk_port_entry_t *e = nullptr;
    if (uint32_t r = qk_psec_entry(ltl, timeout, &e))
        return r;
    if (!qk_psec_on(e) || (e->psec_flags & (QK_PORT_PSEC_AGE_NONE | QK_PORT_PSEC_STICKY)))
        return QK_PT_NOPORT;
    *timeout = e->psec_aging_time;
    return QK_PT_OK;
}

uint32_t qk_get_port_sec_info(uint32_t key, void *info)
{
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = nullptr;
    if (uint32_t r = qk_psec_entry(ltl, info, &e))
        return r;
    if (!qk_psec_on(e))
        return QK_PT_NOPORT;
    uint8_t *out = static_cast<uint8_t *>(info);
    memset(out, 0, 81);
    uint32_t vlan = 0;
    qk_port_feature_native_vlan(key, &vlan);
    uint16_t vlan16 = (uint16_t)vlan;
    memcpy(out + 0, &ltl, 4);
    memcpy(out + 4, &e->if_index, 4);
    memcpy(out + 8, &vlan16, 2);
    char *name = reinterpret_cast<char *>(out + 10);
    if (const char *sys = qk_psec_system_name(ltl)) {
        strncpy(name, sys, 63);
    } else if (e->platform_device) {
        char dev[64] = {};
        if (qk_port_feature_platform()->get_dev_name(e->platform_device, dev, sizeof dev) == 0) {
            dev[63] = 0;
            memcpy(name, dev, strlen(dev));
        }
    }
    memcpy(out + 74, &e->psec_max_addr, 2);
    memcpy(out + 76, &e->psec_aging_time, 4);
    out[80] = e->psec_flags;
    return QK_PT_OK;
}

uint32_t qk_psec_init(uint32_t key, void *)
{
    uint32_t hwbd = 0;
    while (qk_get_next_hwbd(hwbd, &hwbd) == 0)
        qk_clear_secure_macs(hwbd);
    if (key != 0)
        return QK_PT_OK;
    for (uint32_t prev = (uint32_t)-1, next = 0; qk_get_next_valid_port(prev, &next) == 0; prev = next) {
        qk_port_entry_t *e = qk_get_ltl_port_entry(next);
        if (!e)
            continue;
        e->psec_flags = QK_PORT_PSEC_AGE_ABSOLUTE | QK_PORT_PSEC_AGE_NONE;
        e->psec_aging_time = 0;
        e->psec_max_addr = 1;
    }
    return QK_PT_OK;
}

uint32_t qk_is_port_secure(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    return e ? (e->psec_flags & QK_PORT_PSEC_ENABLED) : 0;
}

void qk_get_portsec_flags(uint32_t ltl, uint8_t *flags)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (flags && e)
        *flags = e->psec_flags;
}
