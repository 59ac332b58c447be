// The SXP state of the data path (enable, device tracking, device SGT,
// RBACL statistics byte), the port SGT reads and reset of SXP, and the
// L3-control port that takes the device SGT.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "card/qk_card.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_ztg.h"

// Keeps the global SXP settings in a five-byte array and carries the device SGT over to the
// L3-control port. The device SGT is stored first and copied to the port if there is one; when the
// port comes up later, the notification copies it again, so either order ends with the same tag.
// Shared state is reached under qk_ztg_config_lock, held exclusively where port tags change.
// Getters collect their values under the lock and copy them to the caller's buffer after releasing
// it.
#define ZTG_CFG_LOG(level, ...) QK_LOG(qk_debug_print_qkztg_config, (level), __VA_ARGS__)

// Byte 0 is SXP enable, byte 1 device tracking, bytes 2 and 3 the device SGT in host byte order,
// and byte 4 the RBACL counting switch. The SGT is moved with memcpy because a byte array promises
// no 16-bit alignment.
uint8_t sxp_global_config[5];

namespace {

// Checks the range before the lookup, so any number a caller passes in ends in an entry or null.
qk_port_entry_t *ztg_port(uint32_t ltl)
{
    return ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

bool l3_control_mode(void)
{
    return qk_is_qvs_mode_l3() == 1;
}

// The L3-control port takes the device SGT (enable 1 while it is set).
void l3_control_take_device_sgt(const char *fn, uint32_t ltl)
{
    qk_port_entry_t *e = ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: No Port Entry Found for L3 Control LTL %d", fn, (int)ltl);
        return;
    }
    uint16_t dev;
    memcpy(&dev, sxp_global_config + 2, 2);
    qk_port_st(e->sgt, dev);
    // A device SGT of 0 therefore turns the port's enable off, and any other value turns it on.
    qk_port_st(e->ztg_enable, (uint8_t)(dev != 0));
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s:  Set L3 Control LTL %d with sgt %d", fn, (int)ltl, (int)dev);
}

}  // namespace

// Returns 2 without a buffer, 1 when the port has no valid entry and 0 on success. The buffer is
// written only on success.
uint32_t qk_ztg_sxp_get_sgt(uint32_t ltl, void *buf)
{
    if (!buf)
        return 2;
    qk_read_lock(&qk_ztg_config_lock);
    qk_port_entry_t *e = ztg_port(ltl);
    uint16_t sgt = e ? qk_port_ld(e->sgt) : 0;
    qk_read_unlock(&qk_ztg_config_lock);
    if (!e)
        return 1;
    memcpy(buf, &sgt, 2);
    return 0;
}

// Clears the tag of every valid port whatever port was passed in. The device SGT and the ports'
// enable fields stay as they are.
uint32_t qk_ztg_sxp_reset_sgt(uint32_t)
{
    qk_write_lock(&qk_ztg_config_lock);
    for (uint32_t ltl = 0; ltl <= QK_PORT_LTL_MAX; ltl++)
        if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl))
            qk_port_st(e->sgt, (uint16_t)0);
    qk_write_unlock(&qk_ztg_config_lock);
    return 0;
}

uint32_t qk_ztg_sxp_get_config_state(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    // Starts zeroed, so sgt reads 0 outside L3 mode, without a control port or when that port has
    // no entry.
    qk_ztg_sxp_state st = {};
    qk_read_lock(&qk_ztg_config_lock);
    st.sxp_enable = sxp_global_config[0];
    st.device_tracking = sxp_global_config[1];
    st.rbacl_stats = sxp_global_config[4];
    if (l3_control_mode() && qk_ltl_l3_ctrl != 0) {
        qk_port_entry_t *e = qk_ltl_l3_ctrl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(qk_ltl_l3_ctrl)
                                                                    : nullptr;
        if (e) {
            // This is the tag the port carries now, not the stored device SGT. The two can differ,
            // for example after qk_ztg_sxp_reset_sgt.
            st.sgt = qk_port_ld(e->sgt);
            ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s:  L3 Control LTL %d with sgt %d", __func__, (int)qk_ltl_l3_ctrl,
                        (int)st.sgt);
        } else {
            ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: No Port Entry Found for L3 Control LTL %d", __func__,
                        (int)qk_ltl_l3_ctrl);
        }
    } else {
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s Exit not in L3 control mdoe", __func__);
    }
    qk_read_unlock(&qk_ztg_config_lock);
    memcpy(buf, &st, sizeof st);
    return 0;
}

uint32_t qk_ztg_sxp_set_enable_state(uint32_t, void *buf)
{
    if (!buf) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTGCONFIG_INV_ARGS %s: Null pointer passed", __func__);
        return 0xFFFFFFFFu;
    }
    qk_read_lock(&qk_ztg_config_lock);
    // The byte is kept as given, unlike the counting switch, which is reduced to 0 or 1.
    __atomic_store_n(&sxp_global_config[0], *static_cast<uint8_t *>(buf), __ATOMIC_RELAXED);
    qk_read_unlock(&qk_ztg_config_lock);
    return 0;
}

uint32_t qk_ztg_sxp_set_device_track_state(uint32_t, void *buf)
{
    if (!buf) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTGCONFIG_INV_ARGS %s: Null pointer passed", __func__);
        return 0xFFFFFFFFu;
    }
    qk_read_lock(&qk_ztg_config_lock);
    __atomic_store_n(&sxp_global_config[1], *static_cast<uint8_t *>(buf), __ATOMIC_RELAXED);
    qk_read_unlock(&qk_ztg_config_lock);
    return 0;
}

uint32_t qk_ztg_set_device_sgt(uint32_t, void *buf)
{
    if (!buf) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTGCONFIG_INV_ARGS %s: Null pointer passed", __func__);
        return 0xFFFFFFFFu;
    }
    uint16_t sgt;
    memcpy(&sgt, buf, 2);
    qk_write_lock(&qk_ztg_config_lock);
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s:  Set Device SGT to %d", __func__, (int)sgt);
    // Stored before the port is touched, because l3_control_take_device_sgt reads the value back
    // from the array.
    memcpy(sxp_global_config + 2, &sgt, 2);
    if (l3_control_mode() && qk_ltl_l3_ctrl != 0)
        l3_control_take_device_sgt(__func__, qk_ltl_l3_ctrl);
    else
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s Exit not in L3 control mdoe", __func__);
    qk_write_unlock(&qk_ztg_config_lock);
    return 0;
}

void qk_l3_control_up_notify_ztg(uint32_t ltl)
{
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s Enter", __func__);
    // Port number 0 means no control port here, as in the other users of qk_ltl_l3_ctrl.
    if (l3_control_mode() && ltl != 0) {
        qk_write_lock(&qk_ztg_config_lock);
        l3_control_take_device_sgt(__func__, ltl);
        qk_write_unlock(&qk_ztg_config_lock);
    } else {
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s Exit not in L3 control mdoe", __func__);
    }
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s Exit", __func__);
}

