// LACP records of the uplinks: the PDU cache, the host configuration (under
// qk_lacp_config_table_lock), the offload flag and the upgrade-notify knob,
// with their operations.
#include <cstring>

#include "porttable/qk_porttable.h"
#include "qk_byteorder.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostdata/qk_host_data.h"
#include "uplink/qk_uplink_lacp.h"
#include "uplink/qk_uplink.h"

#include <hsw/qk_dpa_indirect.h>
#include "uplink/qk_uplink_log.h"

const uint8_t qk_lacp_dmac[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};
#include <hsw/qk_ltl.h>

uint32_t lacp_offload_enabled;
qk_spinlock_t qk_lacp_config_table_lock;

namespace {

// One 28-byte block of the port record: fields widened to 32 bits.
void put_block(uint8_t *p, const qk_lacp_port_info &i)
{
    qk_put_host32(p, i.sys_priority);
    std::memcpy(p + 4, i.sys_mac, 6);
    qk_put_host32(p + 12, i.key);
    qk_put_host32(p + 16, i.port_priority);
    qk_put_host32(p + 20, i.port_number);
    p[24] = i.state;
}

}  // namespace

void qk_lacp_db_init(void)
{
    if (qk_lacp_port_table)
        for (uint32_t i = 0; i < QK_LACP_NUM_PORTS; i++) {
            qk_lacp_port_table[i] = qk_lacp_port_t{};
            qk_lacp_port_table[i].channel_number = QK_LACP_NO_CHANNEL;
        }
    lacp_offload_enabled = 0;
}

void qk_lacp_db_clear(void)
{
    if (qk_lacp_port_table)
        for (uint32_t i = 0; i < QK_LACP_NUM_PORTS; i++)
            qk_lacp_port_table[i] = qk_lacp_port_t{};
}

qk_lacp_port_t *qk_lacp_get_port(uint32_t ltl)
{
    if (!qk_ltl_is_physical(ltl) || !qk_lacp_port_table || !qk_port_entry_valid(ltl))
        return nullptr;
    return &qk_lacp_port_table[ltl - QK_LTL_FIRST_PHYSICAL];
}

uint32_t qk_get_lacp_port_info(uint32_t ltl, void *buf)
{
    if (!buf) {
        LACP_DBG("NULL Argument for GET LACP INFO\n");
        return QK_DPA_STATUS_NOPORT;
    }
    qk_lacp_port_t *p = qk_lacp_get_port(ltl);
    if (!p) {
        LACP_DBG("No LACP info for LTL %d\n", (int)ltl);
        return QK_DPA_STATUS_NOPORT;
    }
    uint8_t *out = static_cast<uint8_t *>(buf);
    std::memset(out, 0, QK_LACP_PORT_RECORD_LEN);
    put_block(out, p->sup_pdu.actor);
    put_block(out + 28, p->sup_pdu.partner);
    put_block(out + 56, p->upstream_pdu.actor);
    put_block(out + 84, p->upstream_pdu.partner);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_lacp_offload_state(uint32_t, void *buf)
{
    if (!buf) {
        LACP_DBG("LACP State Argument NULL !! \n");
        return QK_DPA_STATUS_INVALID;
    }
    __atomic_store_n(&lacp_offload_enabled, qk_get_host32(buf), __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_lacp_offload_state(uint32_t, void *buf)
{
    if (!buf) {
        LACP_DBG("LACP State Argument NULL !! \n");
        return QK_DPA_STATUS_INVALID;
    }
    qk_put_host32(static_cast<uint8_t *>(buf), __atomic_load_n(&lacp_offload_enabled, __ATOMIC_RELAXED));
    return QK_DPA_STATUS_OK;
}

uint32_t qk_lacp_set_host_config(uint32_t ltl, void *buf)
{
    const char *fn = "qk_lacp_set_host_config";
    if (!buf) {
        LACP_DBG("%s: NULL Arg for LTL %d\n", fn, (int)ltl);
        return QK_DPA_STATUS_INVALID;
    }
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    uint32_t number = qk_get_host32(in), mode = qk_get_host32(in + 4), prio = qk_get_host32(in + 8);
    qk_spin_lock(&qk_lacp_config_table_lock);
    qk_lacp_port_t *p = qk_lacp_get_port(ltl);
    if (!p) {
        qk_spin_unlock(&qk_lacp_config_table_lock);
        LACP_DBG("%s: Failed to get LACP Port for LTL %d\n", fn, (int)ltl);
        return QK_DPA_STATUS_FAIL;
    }
    bool changed = false;
    if (p->channel_number != number) {
        LACP_INFO("%s: Channel number new(%u)/old(%u) changed for LTL %d\n", fn, (unsigned)number,
                  (unsigned)p->channel_number, (int)ltl);
        changed = true;
    }
    if (p->channel_mode != mode) {
        LACP_INFO("%s: Channel mode new(%u)/old(%u) changed for LTL %d\n", fn, (unsigned)mode,
                  (unsigned)p->channel_mode, (int)ltl);
        changed = true;
    }
    if (p->port_priority != prio) {
        LACP_INFO("%s: Channel port priority new(%u)/old(%u) changed for LTL %d\n", fn, (unsigned)prio,
                  (unsigned)p->port_priority, (int)ltl);
        changed = true;
    }
    p->channel_number = number;
    p->channel_mode = mode;
    p->port_priority = prio;
    qk_spin_unlock(&qk_lacp_config_table_lock);
    if (changed) {
        LACP_INFO("%s: Need to update host data for LTL %d\n", fn, (int)ltl);
        qkplatform_update_host_data();
    } else {
        LACP_DBG("%s: No change in LACP Config for LTL %d\n", fn, (int)ltl);
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_lacp_get_host_config(uint32_t ltl, void *buf)
{
    const char *fn = "qk_lacp_get_host_config";
    if (!buf) {
        LACP_DBG("%s: NULL Arg for LTL %d\n", fn, (int)ltl);
        return QK_DPA_STATUS_INVALID;
    }
    uint8_t *out = static_cast<uint8_t *>(buf);
    qk_spin_lock(&qk_lacp_config_table_lock);
    qk_lacp_port_t *p = qk_lacp_get_port(ltl);
    if (!p) {
        qk_spin_unlock(&qk_lacp_config_table_lock);
        LACP_DBG("%s: Failed to get LACP Port for LTL %d\n", fn, (int)ltl);
        return QK_DPA_STATUS_NOPORT;
    }
    qk_put_host32(out, p->channel_number);
    qk_put_host32(out + 4, p->channel_mode);
    qk_put_host32(out + 8, p->port_priority);
    qk_spin_unlock(&qk_lacp_config_table_lock);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_lacp_upgrade_notify(uint32_t ltl, void *buf)
{
    if (!buf) {
        LACP_DBG("Upgrade Notify Argument is NULL\n");
        return QK_DPA_STATUS_FAIL;
    }
    qk_lacp_port_t *p = qk_lacp_get_port(ltl);
    if (!p) {
        LACP_DBG("LTL %d not found :: failed to set Upgrade notify knob\n", (int)ltl);
        return QK_DPA_STATUS_NOPORT;
    }
    p->upgrade_notify = (uint8_t)qk_get_host32(buf);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_lacp_upgrade_notify(uint32_t ltl, void *buf)
{
    if (!buf) {
        LACP_DBG("Upgrade Notify Argument is NULL\n");
        return QK_DPA_STATUS_FAIL;
    }
    qk_lacp_port_t *p = qk_lacp_get_port(ltl);
    if (!p) {
        LACP_DBG("LTL %d not found :: failed to get Upgrade notify knob\n", (int)ltl);
        return QK_DPA_STATUS_NOPORT;
    }
    qk_put_host32(static_cast<uint8_t *>(buf), p->upgrade_notify);
    return QK_DPA_STATUS_OK;
}
