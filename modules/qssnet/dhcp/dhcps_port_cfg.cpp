// The per-port DHCP snooping settings: trust, rates with their policers
// and IP source guard, as the list operations and the configuration apply
// set them; the port's bindings removed at its destruction.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "porttable/qk_port_entry.h"

namespace {

// Applies per-port settings that arrive either as list operations, walked by qk_dhcps_port_list,
// or one at a time through qk_set_dhcps_config. Both ways end in the same small setters, which
// expect the configuration write lock to be held. Trust and source guard are stored twice, as a
// bit in the port entry for the packet stages and as a value in the policy table. Rates live in
// the policy table alone, and their policers are adjusted at each change.
constexpr uint32_t QK_DHCPS_MAX_RATE = 2048, QK_DHCPS_MAX_BURST = 15;
const char *const OUT_OF_RANGE = "%s : Local ltl %u is out of range\n";

qk_port_entry_t *valid_port(uint32_t ltl)
{
    return ltl < QK_DHCPS_LTLS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// The flags share one byte that packet stages read without taking the configuration lock. The
// atomic OR and AND change one bit and keep a simultaneous change to another from being lost.
void port_flag(qk_port_entry_t *e, uint8_t flag, bool on)
{
    if (on)
        __atomic_fetch_or(&e->dhcps_flags, flag, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&e->dhcps_flags, (uint8_t)~flag, __ATOMIC_RELEASE);
}

// Copies the bytes because the buffer may not be aligned for a 32-bit read. The value is taken in
// host byte order.
uint32_t word(const void *buf, uint32_t off = 0)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(buf) + off, 4);
    return v;
}

// The port number indexes the table unchecked, so callers test it against QK_DHCPS_LTLS first. A
// rate above the limit is stored as 0, not clamped: 2048 is kept, 2049 becomes 0.
void set_dhcp_rate(uint32_t ltl, uint32_t rate)
{
    qk_dhcps_dhcp_port_policy &p = qk_dhcps_port_policy_table_ptr->dhcp[ltl];
    p.rate = rate == 0 || rate > QK_DHCPS_MAX_RATE ? 0 : rate;
    qk_dhcps_policer_follow(&p.bucket, &p.policer_running, p.rate, 1, "DHCPS bucket");
}

// Rate and burst are checked separately, so rate 100 with burst 16 stores 100 and 0.
void set_dai_rate(uint32_t ltl, uint32_t rate, uint32_t burst)
{
    qk_dhcps_dai_port_policy &p = qk_dhcps_port_policy_table_ptr->dai[ltl];
    p.rate = rate == 0 || rate > QK_DHCPS_MAX_RATE ? 0 : rate;
    p.burst = burst == 0 || burst > QK_DHCPS_MAX_BURST ? 0 : burst;
    qk_dhcps_policer_follow(&p.bucket, &p.policer_running, p.rate, p.burst, "DAI bucket");
}

// Per-entry effects of the list operations; false when the port is not
// there (the entry skipped).
bool set_dhcp_trust(uint32_t ltl, uint32_t state, bool unlock_for_delete)
{
    qk_port_entry_t *e = valid_port(ltl);
    if (!e)
        return false;
    // A trusted port gets no bindings from the egress stage, so those it already has are removed.
    // The flag is set before the removal, so an ACK that tests it from then on adds none.
    if (state) {
        port_flag(e, QK_DHCPS_PORT_TRUSTED, true);
        qk_dhcps_port_policy_table_ptr->dhcp[ltl].trust = 1;
        // List operations give up the write lock during the removal, so other configuration
        // changes can come in between. The flag and the table value are both written before that
        // gap.
        if (unlock_for_delete)
            qk_write_unlock(&qk_dhcps_config_lock);
        qk_dhcps_delete_ltl_be(&qk_dhcp_bt, ltl, 0);
        if (unlock_for_delete)
            qk_write_lock(&qk_dhcps_config_lock);
    } else {
        port_flag(e, QK_DHCPS_PORT_TRUSTED, false);
        qk_dhcps_port_policy_table_ptr->dhcp[ltl].trust = 0;
    }
    return true;
}

bool set_dai_trust(uint32_t ltl, uint32_t state)
{
    qk_port_entry_t *e = valid_port(ltl);
    if (!e)
        return false;
    port_flag(e, QK_DHCPS_PORT_DAI_TRUSTED, state != 0);
    qk_dhcps_port_policy_table_ptr->dai[ltl].trust = state ? 1 : 0;
    return true;
}

bool set_ipsg(uint32_t ltl, uint32_t state)
{
    qk_port_entry_t *e = valid_port(ltl);
    if (!e)
        return false;
    port_flag(e, QK_DHCPS_PORT_IPSG, state != 0);
    qk_dhcps_port_policy_table_ptr->ipsg[ltl] = state ? 1 : 0;
    // Refreshed after the flag is written, so that it can see the new setting.
    qk_dhcps_port_stage_refresh(ltl);
    return true;
}

}  // namespace

namespace {

struct list_args {
    uint32_t a, b;
    const char *fn;
};

// A missing or short buffer reads as 0. At offset 4 the length must be at least 8.
uint32_t arg(void *buf, uint32_t *len, uint32_t off)
{
    return buf && len && *len >= off + 4 ? word(buf, off) : 0;
}

}  // namespace

uint32_t qk_dhcps_set_dhcp_trust_state(uint32_t, void *buf, uint32_t *len)
{
    // The arguments are read before the walker has checked the buffer, which is why arg tests the
    // length itself. The lambda captures nothing and gets x through its context pointer; x lives
    // on this stack frame, so the callback is valid only during the call.
    list_args x{arg(buf, len, 0), 0, __func__};
    return qk_dhcps_port_list(__func__, buf, len, 8, 1, [](uint32_t ltl, void *c) {
        const list_args *x = static_cast<const list_args *>(c);
        if (!set_dhcp_trust(ltl, x->a, true))
            DHCPS_CFG_LOG(QKDEBUG_INFO, QK_DHCPS_NO_PORT, x->fn, ltl);
    }, &x);
}

uint32_t qk_dhcps_set_dhcp_rate_limit(uint32_t, void *buf, uint32_t *len)
{
    list_args x{arg(buf, len, 0), 0, __func__};
    return qk_dhcps_port_list(__func__, buf, len, 8, 1, [](uint32_t ltl, void *c) {
        const list_args *x = static_cast<const list_args *>(c);
        if (ltl >= QK_DHCPS_LTLS)
            DHCPS_CFG_LOG(QKDEBUG_DEBUG, OUT_OF_RANGE, x->fn, ltl);
        else
            set_dhcp_rate(ltl, x->a);
    }, &x);
}

uint32_t qk_dhcps_set_dai_trust_state(uint32_t, void *buf, uint32_t *len)
{
    list_args x{arg(buf, len, 0), 0, __func__};
    return qk_dhcps_port_list(__func__, buf, len, 8, 1, [](uint32_t ltl, void *c) {
        const list_args *x = static_cast<const list_args *>(c);
        if (!set_dai_trust(ltl, x->a))
            DHCPS_CFG_LOG(QKDEBUG_INFO, QK_DHCPS_NO_PORT, x->fn, ltl);
    }, &x);
}

uint32_t qk_dhcps_set_dai_rate_limit(uint32_t, void *buf, uint32_t *len)
{
    // Two leading words are read here, rate and then burst, and the size passed on is 12 instead
    // of 8.
    list_args x{arg(buf, len, 0), arg(buf, len, 4), __func__};
    return qk_dhcps_port_list(__func__, buf, len, 12, 1, [](uint32_t ltl, void *c) {
        const list_args *x = static_cast<const list_args *>(c);
        if (ltl >= QK_DHCPS_LTLS)
            DHCPS_CFG_LOG(QKDEBUG_DEBUG, OUT_OF_RANGE, x->fn, ltl);
        else
            set_dai_rate(ltl, x->a, x->b);
    }, &x);
}

uint32_t qk_dhcps_enable_ipsg_intf(uint32_t, void *buf, uint32_t *len)
{
    list_args x{arg(buf, len, 0), 0, __func__};
    return qk_dhcps_port_list(__func__, buf, len, 8, 1, [](uint32_t ltl, void *c) {
        const list_args *x = static_cast<const list_args *>(c);
        if (!set_ipsg(ltl, x->a))
            DHCPS_CFG_LOG(QKDEBUG_INFO, QK_DHCPS_NO_PORT, x->fn, ltl);
    }, &x);
}

void qk_dhcps_delete_ltl_bindings(uint32_t ltl)
{
    if (qk_ltl_is_veth(ltl))
        qk_dhcps_delete_ltl_be(&qk_dhcp_bt, ltl, 0);
}

uint32_t qk_set_dhcps_config(uint32_t kind, uint32_t ltl, uint32_t state, uint32_t rate, uint32_t interval)
{
    // The table pointer is null before start and after stop, when the lock is not usable either,
    // so the test has to come before the lock is taken.
    if (!qk_dhcps_vlan_policy_table_ptr)
        return 0;
    qk_write_lock(&qk_dhcps_config_lock);
    switch (kind) {
    case QK_DHCPS_DHCP_TRUST:
        // Passing false keeps the write lock held through the removal of bindings, unlike the list
        // operation.
        if (!set_dhcp_trust(ltl, state, false))
            DHCPS_CFG_LOG(QKDEBUG_INFO, QK_DHCPS_NO_PORT, __func__, ltl);
        break;
    case QK_DHCPS_DHCP_RATE:
        if (ltl < QK_DHCPS_LTLS)
            set_dhcp_rate(ltl, rate);
        else
            DHCPS_CFG_LOG(QKDEBUG_DEBUG, OUT_OF_RANGE, __func__, ltl);
        break;
    case QK_DHCPS_DAI_TRUST:
        if (!set_dai_trust(ltl, state))
            DHCPS_CFG_LOG(QKDEBUG_INFO, QK_DHCPS_NO_PORT, __func__, ltl);
        break;
    case QK_DHCPS_DAI_RATE:
        if (ltl < QK_DHCPS_LTLS)
            set_dai_rate(ltl, rate, interval);
        else
            DHCPS_CFG_LOG(QKDEBUG_DEBUG, OUT_OF_RANGE, __func__, ltl);
        break;
    case QK_DHCPS_IPSG:
        if (!set_ipsg(ltl, state))
            DHCPS_CFG_LOG(QKDEBUG_INFO, QK_DHCPS_NO_PORT, __func__, ltl);
        break;
    default:
        DHCPS_CFG_LOG(QKDEBUG_DEBUG, "%s:Invalid Config Type\n", __func__);
        break;
    }
    qk_write_unlock(&qk_dhcps_config_lock);
    // The result is 0 even for an unknown kind or a missing port; those cases show only in the
    // log.
    return 0;
}
