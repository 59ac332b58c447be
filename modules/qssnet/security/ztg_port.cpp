// Security-group port and SXP settings: the six ZTG bytes of every port
// entry, the global SXP state with the device SGT, the L3-control port's
// tag, the operations that set and read them, and the feature's start and
// stop (locks, the IP-to-SGT maps, the frame path's members of
// qk_pipeline_ops and the operation rows).
#include <cstring>
#include <iterator>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq_link.h>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "dhcp/qk_ipdb.h"
#include "pipeline/qk_pipeline_ops.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_ztg.h"
#include "security/qk_ztg_rbacl.h"

#define ZTG_CFG_LOG(level, ...) QK_LOG(qk_debug_print_qkztg_config, (level), __VA_ARGS__)

namespace {

// The range test comes first, so an LTL above QK_PORT_LTL_MAX never reaches the port table; it
// gets the same null as a port without a valid entry. Callers look the entry up and use it inside
// one hold of qk_ztg_config_lock.
qk_port_entry_t *ztg_port(uint32_t ltl)
{
    return ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// A setter of one port byte under the lock taken exclusively (921-925).
template <typename F> uint32_t ztg_set(const char *fn, uint32_t ltl, const void *buf, uint32_t missing, F store)
{
    // Setters that take their value by value pass its address here, so this test concerns only the
    // ones handed a request buffer.
    if (!buf)
        return 2;
    // The lookup lies inside the lock together with the store, so both happen in one exclusive
    // section; each way out below has to release it.
    qk_write_lock(&qk_ztg_config_lock);
    qk_port_entry_t *e = ztg_port(ltl);
    if (!e) {
        qk_write_unlock(&qk_ztg_config_lock);
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: No Port Entry Found for LTL %d", fn, (int)ltl);
        return missing;
    }
    // The store runs with the exclusive lock held, so a callback must not take qk_ztg_config_lock
    // itself.
    store(e);
    qk_write_unlock(&qk_ztg_config_lock);
    return 0;
}

}  // namespace

// Copies the port's tag and its four option bytes as one consistent set: the setters take the same
// lock exclusively, so none can change a byte between two of these loads. The buffer is written
// only when the port exists; a missing port also answers 0 and leaves it as it was.
uint32_t qk_ztg_get_port_config(uint32_t ltl, void *buf)
{
    if (!buf)
        return 2;
    qk_read_lock(&qk_ztg_config_lock);
    qk_port_entry_t *e = ztg_port(ltl);
    if (!e) {
        qk_read_unlock(&qk_ztg_config_lock);
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: No Port Entry Found for LTL %d", __func__, (int)ltl);
        return 0;
    }
    qk_ztg_port_cfg c;
    c.sgt = qk_port_ld(e->sgt);
    c.enable = qk_port_ld(e->ztg_enable);
    c.trust = qk_port_ld(e->ztg_trust);
    c.enforcement = qk_port_ld(e->ztg_enforcement);
    c.propagate = qk_port_ld(e->ztg_propagate);
    qk_read_unlock(&qk_ztg_config_lock);
    // The local copy lets the caller's buffer be filled after the lock is released, and memcpy
    // asks no alignment of it.
    memcpy(buf, &c, sizeof c);
    return 0;
}

uint32_t qk_ztg_set_port_sgt(uint32_t ltl, void *buf)
{
    // The value is fetched before the lock is taken. With a null buffer the 0 is never stored,
    // since ztg_set answers 2 before it runs the callback.
    uint16_t sgt = 0;
    if (buf)
        memcpy(&sgt, buf, 2);
    return ztg_set(__func__, ltl, buf, 0, [&](qk_port_entry_t *e) {
        qk_port_st(e->sgt, sgt);
        // The name is spelled out because __func__ inside a lambda names the lambda's call
        // operator, not the setter around it.
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s:  Set LTL %d with sgt %d", "qk_ztg_set_port_sgt", (int)ltl, (int)sgt);
    });
}

uint32_t qk_ztg_set_port_enable(uint32_t ltl, uint8_t value)
{
    // A missing port answers 1 here only.
    uint32_t rc = ztg_set(__func__, ltl, &value, 1, [&](qk_port_entry_t *e) {
        qk_port_st(e->ztg_enable, value);
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s:  Set LTL %d with enable %d", "qk_ztg_set_port_enable", (int)ltl, (int)value);
    });
    // A virtual port's frames come with room for the tag (a tag that finds
    // none takes a copy of the frame); a larger headroom the port already
    // has (a segment's) stays.
    if (rc == 0 && ltl >= QK_LTL_FIRST_VETH && ltl <= QK_LTL_LAST_VETH)
        if (const auto *dev = static_cast<const uint32_t *>(qk_get_port_platform_device(ltl))) {
            uint32_t now = 0;
            // The headroom is set when the query fails or reports less than the tag needs. A port
            // that reports exactly QK_ZTG_TAG_LEN or more is left alone.
            if (qk_platform_get_headroom_on_veth(dev, &now) != 0 || now < QK_ZTG_TAG_LEN)
                qk_platform_set_headroom_on_veth(dev, QK_ZTG_TAG_LEN);
        }
    return rc;
}

uint32_t qk_ztg_set_port_trust(uint32_t ltl, void *buf)
{
    uint8_t value = buf ? *static_cast<uint8_t *>(buf) : 0;
    return ztg_set(__func__, ltl, buf, 0, [&](qk_port_entry_t *e) {
        qk_port_st(e->ztg_trust, value);
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s:  Set LTL %d with trust %d", "qk_ztg_set_port_trust", (int)ltl, (int)value);
    });
}

uint32_t qk_ztg_set_port_enforcement(uint32_t ltl, uint8_t value)
{
    // Keeps two things in step under one lock: the enforcement byte that qk_ztg_get_port_config
    // reports, and the stage bit in the entry's flags. The packet function qk_port_egress_rbacl
    // does not read the byte, so the bit must follow every change of it.
    return ztg_set(__func__, ltl, &value, 0, [&](qk_port_entry_t *e) {
        qk_port_st(e->ztg_enforcement, value);
        // Packets leaving through the port pass stage 32 while it is set.
        if (value)
            __atomic_fetch_or(&e->flags, 1ull << QK_ZTG_STAGE_EGRESS_RBACL, __ATOMIC_RELEASE);
        else
            __atomic_fetch_and(&e->flags, ~(1ull << QK_ZTG_STAGE_EGRESS_RBACL), __ATOMIC_RELEASE);
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s:  Set LTL %d with enforcement %d", "qk_ztg_set_port_enforcement", (int)ltl,
                    (int)value);
    });
}

uint32_t qk_ztg_set_port_propagate(uint32_t ltl, uint8_t value)
{
    return ztg_set(__func__, ltl, &value, 0, [&](qk_port_entry_t *e) {
        qk_port_st(e->ztg_propagate, value);
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s:  Set LTL %d with propagate %d", "qk_ztg_set_port_propagate", (int)ltl,
                    (int)value);
    });
}

uint32_t qk_ztg_sxp_set_sgt(uint32_t, void *req, uint32_t *count)
{
    if (!req || !count) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTGCONFIG_INV_ARGS %s: Null pointer(s) passed", __func__);
        return 2;
    }
    const uint8_t *r = static_cast<const uint8_t *>(req);
    uint16_t sgt;
    uint32_t action, n;
    memcpy(&sgt, r + QK_ZTG_SXP_OFF_SGT, 2);
    const uint8_t trust = r[QK_ZTG_SXP_OFF_TRUST];
    memcpy(&action, r + QK_ZTG_SXP_OFF_ACTION, 4);
    memcpy(&n, r + QK_ZTG_SXP_OFF_COUNT, 4);
    // The first test keeps the subtraction from wrapping, and the division bounds n before it is
    // multiplied. With n = 0x40000001, 4 * n would wrap to 4 in 32 bits and could pass the
    // equality alone. What remains is an exact length: three entries need the header plus 12
    // bytes.
    if (*count < QK_ZTG_SXP_SGT_HDR || n > (*count - QK_ZTG_SXP_SGT_HDR) / 4 ||
        *count != QK_ZTG_SXP_SGT_HDR + 4 * n) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTGCONFIG_INV_ARGS %s: Insufficient size of struct ptr passed", __func__);
        return 1;
    }
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: Received: Action <%d> num_entries <%d> sgt <%d> trust <%d>", __func__,
                (int)action, (int)n, (int)sgt, (int)trust);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t ltl;
        memcpy(&ltl, r + QK_ZTG_SXP_SGT_HDR + 4 * i, 4);
        ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: Received: ifindex <%d>", __func__, (int)ltl);
        // The lock is taken anew for each entry, so a long list does not hold up other users of
        // the port settings for its whole length. An unknown LTL is skipped and the rest of the
        // list still applies.
        qk_write_lock(&qk_ztg_config_lock);
        qk_port_entry_t *e = ztg_port(ltl);
        if (!e) {
            ZTG_CFG_LOG(QKDEBUG_INFO, "%s: No Port Entry Found for LTL", __func__);
            qk_write_unlock(&qk_ztg_config_lock);
            continue;
        }
        // Actions 0 and 2 store alike and differ only in their log text; any other value deletes.
        if (action == 0 || action == 2) {
            uint16_t dev;
            memcpy(&dev, sxp_global_config + 2, 2);
            // The L3-control port takes the device's own SGT in place of the requested one, is
            // enabled along with it, and keeps its trust byte. While the device SGT is still 0,
            // the port is treated like the others and takes the request's tag and trust.
            if (ltl != 0 && ltl == qk_ltl_l3_ctrl && e->l3_control_if == 1 && dev != 0) {
                qk_port_st(e->sgt, dev);
                qk_port_st(e->ztg_enable, (uint8_t)1);
                ZTG_CFG_LOG(QKDEBUG_DEBUG,
                            action == 0
                                ? "%s: setting the sgt for L3 control port  %d for                             ltl %d"
                                : "%s: overwriting the sgt for L3 control port  %d for                         ltl %d",
                            __func__, (int)dev, (int)ltl);
            } else {
                qk_port_st(e->sgt, sgt);
                qk_port_st(e->ztg_trust, trust);
                ZTG_CFG_LOG(QKDEBUG_DEBUG, action == 0 ? "%s: setting the sgt %d for ltl %d"
                                                       : "%s: overwriting the sgt %d for ltl %d",
                            __func__, (int)sgt, (int)ltl);
            }
        } else {
            ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: Deleting the sgt config in port entry ", __func__);
            ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: the current sgt is %d ", __func__, (int)e->sgt);
            qk_port_st(e->sgt, (uint16_t)0);
            qk_port_st(e->ztg_trust, (uint8_t)0);
        }
        qk_write_unlock(&qk_ztg_config_lock);
        // The notification goes out after the unlock, once the new tag can be read by others.
        qk_ipdb_renotify(1, ltl);
    }
    return 0;
}

