// The supervisors' in-band MAC table and the in-band settings, with their
// operations.
#include <cstring>

#include "tunnel/qk_stun_glue.h"
#include "porttable/qk_porttable.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_inband.h"

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>
#include "uplink/qk_uplink_log.h"

qk_inb_mux_mac_t qk_inb_mux_mac_tbl[QK_INB_MUX_ENTRIES];
uint32_t inband_vlan;
uint32_t inband_capture;
uint8_t zorba_inb_mac[6];

uint8_t qk_inb_mux_is_valid(uint32_t entry)
{
    return entry < QK_INB_MUX_ENTRIES ? __atomic_load_n(&qk_inb_mux_mac_tbl[entry].valid, __ATOMIC_RELAXED) : 0;
}

uint8_t qk_inb_mux_version_get(uint32_t entry)
{
    return entry < QK_INB_MUX_ENTRIES ? __atomic_load_n(&qk_inb_mux_mac_tbl[entry].version, __ATOMIC_RELAXED) : 0;
}

uint32_t qk_inb_mux_is_mac_valid(const uint8_t *mac)
{
    if (!mac)
        return 0;
    for (uint32_t i = 0; i < QK_INB_MUX_ENTRIES; i++)
        if (qk_inb_mux_is_valid(i) && std::memcmp(qk_inb_mux_mac_tbl[i].mac, mac, 6) == 0)
            return 1;
    return 0;
}

uint8_t qk_inb_mux_get_version_from_mac(const uint8_t *mac)
{
    if (!mac)
        return 0;
    for (uint32_t i = 0; i < QK_INB_MUX_ENTRIES; i++)
        if (qk_inb_mux_is_valid(i) && std::memcmp(qk_inb_mux_mac_tbl[i].mac, mac, 6) == 0)
            return qk_inb_mux_version_get(i);
    return 0;
}

int qk_inb_mux_mac_get(uint32_t entry, uint8_t *mac)
{
    if (entry >= QK_INB_MUX_ENTRIES || !mac) {
        INB_DBG("Invalid params (%s/%d)\n", __FILE__, __LINE__);
        return -1;
    }
    if (!qk_inb_mux_is_valid(entry)) {
        INB_DBG("Entry not valid (%s/%d)\n", __FILE__, __LINE__);
        return -1;
    }
    std::memcpy(mac, qk_inb_mux_mac_tbl[entry].mac, 6);
    return 0;
}

void qk_inband_mux_tbl_init(void)
{
    __atomic_store_n(&qk_inb_mux_mac_tbl[0].valid, 0, __ATOMIC_RELAXED);
}

uint32_t qk_get_inb_mac(uint32_t, void *mac)
{
    if (!mac) {
        INB_DBG("mac pointer is NULL (%s/%d)\n", __FILE__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t len = 6;
    if (!qk_port_entry_valid(QK_LTL_INBAND) ||
        qk_get_port_mac_addr(QK_LTL_INBAND, static_cast<uint8_t *>(mac), &len) != 0) {
        INB_LOG(QKDEBUG_LOG, "INBAND_INTERNAL_ERR %s: qk_get_inb_mac: port_entry is NULL or invalid\n",
                "qk_get_inb_mac");
        return QK_DPA_STATUS_INVALID;
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_zorba_inb_mac(uint32_t, void *mac)
{
    if (!mac) {
        INB_DBG("mac pointer is NULL (%s/%d)\n", __FILE__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    std::memcpy(zorba_inb_mac, mac, 6);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_capture_flag_state(uint32_t, void *flag)
{
    if (!flag) {
        INB_DBG("flag pointer is NULL (%s/%d)\n", __FILE__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    if (qk_get_host32(flag) != 0)
        inband_capture++;
    else if (inband_capture != 0)
        inband_capture--;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_inband_vlan(uint32_t, void *vlan)
{
    if (!vlan) {
        INB_DBG("VLAN pointer is NULL (%s/%d)\n", __FILE__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t v = qk_get_host32(vlan);
    INB_DBG("%s: Setting Inband VLAN to %d\n", "qk_set_inband_vlan", (int)v);
    __atomic_store_n(&inband_vlan, v, __ATOMIC_RELAXED);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_inband_vlan(uint32_t, void *vlan)
{
    if (!vlan) {
        INB_DBG("VLAN pointer is NULL (%s/%d)\n", __FILE__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t v = __atomic_load_n(&inband_vlan, __ATOMIC_RELAXED);
    std::memcpy(vlan, &v, 4);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_inb_mux_mac(uint32_t entry, void *buf)
{
    if (!buf || entry >= QK_INB_MUX_ENTRIES) {
        INB_DBG("Invalid entry (%s/%d)\n", __FILE__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    qk_inb_mux_mac_t &e = qk_inb_mux_mac_tbl[entry];
    std::memcpy(e.mac, in, 6);
    __atomic_store_n(&e.version, in[7], __ATOMIC_RELAXED);
    __atomic_store_n(&e.valid, in[6], __ATOMIC_RELEASE);
    // The tunnel learns the supervisors' in-band MACs.
    if (entry == 0)
        switch_cmd_stun_set_cp_inb_mac(in);
    else if (entry == 1)
        switch_cmd_stun_set_cp_inb_mac_secondary(in);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_clear_inb_mux_mac(uint32_t, void *mac)
{
    if (!mac) {
        INB_DBG("Invalid entry (%s/%d)\n", __FILE__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    for (uint32_t i = 0; i < QK_INB_MUX_ENTRIES; i++) {
        qk_inb_mux_mac_t &e = qk_inb_mux_mac_tbl[i];
        if (std::memcmp(e.mac, mac, 6) != 0)
            continue;
        INB_DBG("Clearing inband entry[%d]\n", (int)i);
        __atomic_store_n(&e.valid, 0, __ATOMIC_RELEASE);
        std::memset(e.mac, 0, 6);
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_inb_mux_mac(uint32_t entry, void *buf)
{
    if (!buf || entry >= QK_INB_MUX_ENTRIES) {
        INB_DBG("Invalid entry (%s/%d)\n", __FILE__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    std::memcpy(buf, &qk_inb_mux_mac_tbl[entry], sizeof(qk_inb_mux_mac_t));
    return QK_DPA_STATUS_OK;
}
