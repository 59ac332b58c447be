// DHCP snooping configuration: the global switches, the per-port trust,
// rates and policers, IP source guard, the relay's helper addresses,
// option-82 strings and agent record, their getters, and the stage-8 bits
// of ports and domains, each recomputed from all of its users.
#include <cstring>
#include <iterator>

#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "porttable/qk_port_entry.h"

// Both tables are reached through plain pointers that qk_dhcps_reset_config and the setters below
// dereference without a null check, so they must point at their tables before any of those run.
qk_dhcps_policy_table *qk_dhcps_vlan_policy_table_ptr;
qk_dhcps_port_policy_table *qk_dhcps_port_policy_table_ptr;
// Guards the two policy tables and relay_agent_cfg. It is the outer lock: a bucket's own spin lock
// is taken inside it here, and ARP inspection takes the binding table's lock while reading under
// it. Taking them in the opposite order could deadlock.
qk_rwlock_t qk_dhcps_config_lock;
// A vlan of 0 means that no relay VLAN is set, which is what qk_dhcps_vlan_stage_refresh tests
// before comparing domains.
qk_dhcps_relay_agent_cfg_t relay_agent_cfg;

namespace {

constexpr uint64_t STAGE8 = 1ull << QK_STAGE_INGRESS_DHCP;

// The range is tested before the lookup, so an ltl taken straight from a caller's buffer can be
// passed in. Null covers both an ltl out of range and a port without a valid entry.
qk_port_entry_t *valid_port(uint32_t ltl)
{
    return ltl < QK_DHCPS_LTLS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// One atomic operation changes one flag and keeps the others, so an update of another bit of
// dhcps_flags at the same moment is not lost.
void port_flag(qk_port_entry_t *e, uint8_t flag, bool on)
{
    if (on)
        __atomic_fetch_or(&e->dhcps_flags, flag, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&e->dhcps_flags, (uint8_t)~flag, __ATOMIC_RELEASE);
}

// Looks at the first byte alone and folds any nonzero value to 1. Switches that arrive as a 32-bit
// value go through word() instead.
uint8_t switch_byte(const void *buf)
{
    return *static_cast<const uint8_t *>(buf) ? 1 : 0;
}

// Copies the four bytes rather than casting the pointer, because the caller's buffer need not be
// aligned for a uint32_t. The value is taken in host byte order and the length must have been
// checked before.
uint32_t word(const void *buf, uint32_t off = 0)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(buf) + off, 4);
    return v;
}

}  // namespace

// Brings one policer in line with its configured rate and interval: a running one is re-rated in
// place, a stopped one is started, and a zero rate or interval stops it. Callers hold
// qk_dhcps_config_lock for writing.
void qk_dhcps_policer_follow(qk_police_bucket *b, uint8_t *running, uint32_t rate, uint32_t interval, const char *name)
{
    const bool on = rate != 0 && interval != 0;
    if (on && *running) {
        // The refill timer reads the rates and depths under the bucket's lock.
        if (b->lock)
            qk_spin_lock(b->lock);
        // Only the rates and depths are rewritten, so the timer keeps going through a change of
        // rate. A bucket without a lock pointer is updated without locking.
        qk_dhcps_init_bucket(b, rate, interval);
        if (b->lock)
            qk_spin_unlock(b->lock);
    } else if (on) {
        // A bucket that is not running may hold leftovers from an earlier run, so it is zeroed
        // before the rates go in. The clearing would wipe them if it came second.
        memset(b, 0, sizeof *b);
        qk_dhcps_init_bucket(b, rate, interval);
        // running is set only when the timer was really created. After a failed start it stays 0,
        // and the next call with a nonzero rate tries the start again.
        if (qk_police_bucket_start(b, 1000000, name) != QK_PLATFORM_TIMER_INVALID)
            *running = 1;
    } else if (*running) {
        *running = 0;
        // The caller's write lock is given up around the stop and taken back afterwards. Others
        // may change the configuration in between, so a caller must not rely on values it read
        // before this call.
        qk_write_unlock(&qk_dhcps_config_lock);
        qk_police_bucket_stop(b);
        qk_write_lock(&qk_dhcps_config_lock);
    }
}

namespace {

// Getters of one port's byte or word.
uint32_t get_port_byte(uint32_t ltl, void *buf, uint8_t value)
{
    // A null buffer or an ltl out of range leaves the buffer untouched and still returns 0, so the
    // return value does not tell whether a value was written.
    if (buf && ltl < QK_DHCPS_LTLS)
        *static_cast<uint8_t *>(buf) = value;
    return 0;
}
uint32_t get_port_word(uint32_t ltl, void *buf, uint32_t value)
{
    if (buf && ltl < QK_DHCPS_LTLS)
        memcpy(buf, &value, 4);
    return 0;
}

}  // namespace

// Walks a caller's list of ports: hdr bytes of header whose last word is the number of entries,
// then one 32-bit ltl per entry. Nothing is applied unless the length matches exactly. With hdr 12
// and a count of 3, *len must be 12 + 4 * 3 = 24. The ltls are handed to each unchecked, so the
// callback has to validate them.
uint32_t qk_dhcps_port_list(const char *fn, void *buf, uint32_t *len, uint32_t hdr, uint32_t lock,
                            void (*each)(uint32_t ltl, void *cookie), void *cookie)
{
    if (!buf || !len) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Null pointer(s) passed\n", fn);
        return QK_DHCPS_FAIL;
    }
    // Must come before the count is read, since the count lies in the last four bytes of the
    // header.
    if (*len < hdr) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_SIZE_ERROR %s: Insufficient size of struct ptr passed\n", fn);
        return QK_DHCPS_FAIL;
    }
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    const uint32_t count = word(p, hdr - 4);
    // The sum is formed in 64 bits. In 32 bits a count of 0x40000000 times 4 would wrap to 0, and
    // a bare header would pass for a full list.
    if ((uint64_t)*len != (uint64_t)hdr + 4ull * count) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_SIZE_ERROR %s: Insufficient size of struct ptr passed\n", fn);
        return QK_DHCPS_FAIL;
    }
    // A long list is only logged, not refused: the length check has already shown that the entries
    // are present, and a port may appear twice.
    if (count > QK_DHCPS_LTLS)
        DHCPS_CFG_LOG(QKDEBUG_DEBUG, "%s: num_entries passed is more than num ports\n", fn);
    // With lock set, the whole list is applied under one hold of the write lock, so each must not
    // take qk_dhcps_config_lock itself.
    if (lock)
        qk_write_lock(&qk_dhcps_config_lock);
    for (uint32_t i = 0; i < count; i++)
        each(word(p, hdr + 4 * i), cookie);
    if (lock)
        qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

// Sets committed and peak alike: the refill is the rate, and the depth is what the rate yields
// over the interval. A rate of 15 with an interval of 3 gives a refill of 15 and a depth of 45. An
// interval of 0 counts as 1.
uint32_t qk_dhcps_init_bucket(qk_police_bucket *b, uint32_t rate, uint32_t interval)
{
    const uint64_t depth = (uint64_t)rate * (interval ? interval : 1);
    b->committed_refill = b->peak_refill = rate;
    b->committed_depth = b->peak_depth = depth;
    // The bucket keeps the 64-bit depth, while the return value is its low 32 bits. A rate of
    // 0x80000000 over 2 stores 0x100000000 and returns 0.
    return (uint32_t)depth;
}

// Source guard and the relay helper share the port's one stage bit, so it is derived from both
// flags instead of being switched by either. Turning one off then leaves the stage in place for
// the other. Call it after the flag has been changed.
void qk_dhcps_port_stage_refresh(uint32_t ltl)
{
    qk_port_entry_t *e = valid_port(ltl);
    if (!e)
        return;
    const uint8_t f = qk_port_ld(e->dhcps_flags);
    if (f & (QK_DHCPS_PORT_IPSG | QK_DHCPS_PORT_RELAY_HELPER))
        __atomic_fetch_or(&e->stage_mask, STAGE8, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&e->stage_mask, ~STAGE8, __ATOMIC_RELEASE);
}

// Returns false when the VLAN is out of range or has no valid bridge domain, and then changes
// nothing. It takes no lock itself; qk_dhcps_set_vmk_info_cfg calls it with the config lock held
// for writing.
bool qk_dhcps_vlan_stage_refresh(uint32_t vlan)
{
    if (vlan >= 4096)
        return false;
    // A domain number of 0 stands for no domain and is not looked up.
    const uint16_t hwbd = qk_dhcps_vlan_bd((uint16_t)vlan);
    qk_bd *bdp = hwbd ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (!bdp)
        return false;
    const qk_dhcps_policy_table *vt = qk_dhcps_vlan_policy_table_ptr;
    const bool list_users = vt->dhcp_vlan[vlan] || vt->dai_vlan[vlan].enable;
    // Domains are compared rather than VLAN numbers, so a relay VLAN that shares this VLAN's
    // domain also keeps the bit.
    const bool relay = relay_agent_cfg.vlan != 0 && qk_dhcps_vlan_bd(relay_agent_cfg.vlan) == hwbd;
    if (list_users || relay)
        __atomic_fetch_or(&bdp->stage_mask, STAGE8, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&bdp->stage_mask, ~STAGE8, __ATOMIC_RELEASE);
    // The relay alone does not count here. A domain used just by the relay has the bit in
    // stage_mask but not in list_stage_mask.
    if (list_users)
        __atomic_fetch_or(&bdp->list_stage_mask, STAGE8, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&bdp->list_stage_mask, ~STAGE8, __ATOMIC_RELEASE);
    return true;
}

void qk_dhcps_reset_config(void)
{
    qk_dhcps_policy_table *vt = qk_dhcps_vlan_policy_table_ptr;
    qk_dhcps_port_policy_table *pt = qk_dhcps_port_policy_table_ptr;
    // The tables' pages that still read zero are left unwritten.
    qk_heap_clear(vt, sizeof *vt);
    qk_heap_clear(pt, sizeof *pt);
    // MAC verification is on by default, so it has to be set after the clear, as do the trust
    // values below.
    vt->verify_mac = 1;
    for (uint32_t l = 0; l < QK_DHCPS_LTLS; l++) {
        pt->dhcp[l].trust = QK_DHCPS_TRUST_NONE;
        pt->dai[l].trust = QK_DHCPS_TRUST_NONE;
    }
    __atomic_store_n(&qk_dhcps_syslog, 2u, __ATOMIC_RELAXED);
    qk_dhcps_relay_config_init();
}

// ---- global switches ----

uint32_t qk_dhcps_enable_dhcp_snoop(uint32_t, void *buf)
{
    if (!buf) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Null pointer passed\n", __func__);
        return QK_DHCPS_FAIL;
    }
    const uint32_t state = word(buf);
    qk_write_lock(&qk_dhcps_config_lock);
    // Any nonzero word counts as on and is stored as 1.
    qk_dhcps_vlan_policy_table_ptr->snoop_on = state ? 1 : 0;
    qk_write_unlock(&qk_dhcps_config_lock);
    // Switching snooping off also drops the learned bindings. The flush runs after the config lock
    // is released, and runs again on each call with 0, even if snooping was already off.
    if (state == 0)
        qk_dhcps_binding_table_flush(&qk_dhcp_bt);
    return 0;
}

uint32_t qk_dhcps_dai_set_validate_on(uint32_t, void *buf)
{
    if (!buf) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "%s: DHCPS_NULL_POINTER\n", __func__);
        return QK_DHCPS_FAIL;
    }
    // The buffer holds three 32-bit words: source MAC at 0, destination MAC at 4 and IP at 8, so
    // 12 bytes must be readable. They are stored under one hold of the lock, which keeps a frame
    // in inspection from seeing half of a change.
    qk_write_lock(&qk_dhcps_config_lock);
    qk_dhcps_policy_table *vt = qk_dhcps_vlan_policy_table_ptr;
    vt->dai_validate_smac = word(buf, 0) ? 1 : 0;
    vt->dai_validate_dmac = word(buf, 4) ? 1 : 0;
    vt->dai_validate_ip = word(buf, 8) ? 1 : 0;
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

namespace {
// Shared body of the one-byte switches; the member pointer selects the field. msg is used as the
// format string and must contain exactly one %s, which receives fn.
uint32_t set_switch(void *buf, uint8_t qk_dhcps_policy_table::*field, const char *msg, const char *fn)
{
    if (!buf) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, msg, fn);
        return QK_DHCPS_FAIL;
    }
    qk_write_lock(&qk_dhcps_config_lock);
    qk_dhcps_vlan_policy_table_ptr->*field = switch_byte(buf);
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}
uint32_t get_switch(void *buf, uint8_t qk_dhcps_policy_table::*field)
{
    // Unlike the setters, a null buffer is not reported here: the call returns 0 and writes
    // nothing.
    if (!buf)
        return 0;
    qk_read_lock(&qk_dhcps_config_lock);
    *static_cast<uint8_t *>(buf) = qk_dhcps_vlan_policy_table_ptr->*field;
    qk_read_unlock(&qk_dhcps_config_lock);
    return 0;
}
const char *const NULL_PASSED = "DHCPS_NULL_POINTER %s: Null pointer passed\n";
}  // namespace

uint32_t qk_dhcps_set_mac_addr_verify(uint32_t, void *buf)
{
    return set_switch(buf, &qk_dhcps_policy_table::verify_mac, NULL_PASSED, __func__);
}
uint32_t qk_dhcps_enable_dhcp_relay(uint32_t, void *buf)
{
    return set_switch(buf, &qk_dhcps_policy_table::relay_on, NULL_PASSED, __func__);
}
uint32_t qk_dhcps_enable_global_opt82(uint32_t, void *buf)
{
    return set_switch(buf, &qk_dhcps_policy_table::global_opt82, NULL_PASSED, __func__);
}
uint32_t qk_dhcps_enable_relay_opt82(uint32_t, void *buf)
{
    return set_switch(buf, &qk_dhcps_policy_table::relay_opt82, "DCHPS_NULL_POINTER %s: Null pointer passed\n",
                      __func__);
}
uint32_t qk_dhcps_set_filter_mode(uint32_t, void *buf)
{
    if (!buf) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPSCONFIG_INV_ARGS %s: Null pointer passed\n", __func__);
        return QK_DHCPS_FAIL;
    }
    qk_write_lock(&qk_dhcps_config_lock);
    // Reads a full word, where the one-byte switches read a single byte. The result is the mode
    // ARP inspection uses: 0 matches IP and MAC, 1 is IP-only.
    qk_dhcps_vlan_policy_table_ptr->filter_mode = word(buf) ? 1 : 0;
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}
uint32_t qk_dhcps_set_syslog_level(uint32_t, void *buf)
{
    if (!buf) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_NULL_PARAM %s: NULL param rxed\n", __func__);
        return QK_DHCPS_FAIL;
    }
    // The level is a lone atomic outside the policy table, so it needs no config lock. The value
    // is stored as given, without a range check.
    __atomic_store_n(&qk_dhcps_syslog, word(buf), __ATOMIC_RELAXED);
    return 0;
}
uint32_t qk_dhcps_get_syslog_level(uint32_t, void *buf)
{
    if (!buf) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_NULL_PARAM %s: NULL param rxed\n", __func__);
        return QK_DHCPS_FAIL;
    }
    uint32_t v = __atomic_load_n(&qk_dhcps_syslog, __ATOMIC_RELAXED);
    memcpy(buf, &v, 4);
    return 0;
}
uint32_t qk_dhcps_relay_get_state(uint32_t, void *buf)
{
    return get_switch(buf, &qk_dhcps_policy_table::relay_on);
}
uint32_t qk_dhcps_get_global_opt82(uint32_t, void *buf)
{
    return get_switch(buf, &qk_dhcps_policy_table::global_opt82);
}
uint32_t qk_dhcps_get_relay_opt82(uint32_t, void *buf)
{
    return get_switch(buf, &qk_dhcps_policy_table::relay_opt82);
}
uint32_t qk_dhcps_get_filter_mode(uint32_t, void *buf)
{
    if (!buf)
        return 0;
    qk_read_lock(&qk_dhcps_config_lock);
    // The field is a byte in the table, but the caller gets a 32-bit value and must provide four
    // bytes.
    uint32_t v = qk_dhcps_vlan_policy_table_ptr->filter_mode;
    qk_read_unlock(&qk_dhcps_config_lock);
    memcpy(buf, &v, 4);
    return 0;
}

// ---- the relay agent record ----

uint32_t qk_dhcps_set_vmk_info_cfg(uint32_t, void *buf)
{
    if (!buf) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, NULL_PASSED, __func__);
        return QK_DHCPS_FAIL;
    }
    qk_dhcps_relay_agent_cfg_t in;
    memcpy(&in, buf, sizeof in);
    qk_write_lock(&qk_dhcps_config_lock);
    // Saved before the record is overwritten, because a clear must refresh the VLAN that the
    // record held until now.
    const uint16_t before = relay_agent_cfg.vlan;
    if (in.op == 0) {
        // op in the input is a command, 0 to set and 1 to clear, not part of the configuration.
        // The stored op is therefore carried over both ways. Any other op changes nothing and
        // still returns 0.
        const uint32_t op = relay_agent_cfg.op;
        relay_agent_cfg = in;
        relay_agent_cfg.op = op;
    } else if (in.op == 1) {
        const uint32_t op = relay_agent_cfg.op;
        memset(&relay_agent_cfg, 0, sizeof relay_agent_cfg);
        relay_agent_cfg.op = op;
    }
    // A set gives the new VLAN's domain stage 8 and leaves the VLAN it
    // replaces as it is; a clear takes the bit from the VLAN held before,
    // unless snooping or ARP inspection still needs it there.
    if (in.op == 0 || in.op == 1) {
        const uint32_t vlan = in.op == 0 ? relay_agent_cfg.vlan : before;
        // The refresh must follow the update, as it reads relay_agent_cfg. When a clear removes
        // VLAN 100, the record's vlan is already 0, so the bit stays only if dhcp_vlan[100] or
        // dai_vlan[100].enable is set. A missing domain is just logged and the record keeps its
        // new contents.
        if (!qk_dhcps_vlan_stage_refresh(vlan))
            DHCPS_CFG_LOG(QKDEBUG_DEBUG, "%s : qk_bd_t invalid for vlan %u\n", __func__, vlan);
    }
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

// Single fields of the relay record, each stored under the lock.
uint32_t qk_dhcps_set_relay_ip_mac(uint32_t ip, const uint8_t *mac, const void *more)
{
    // more only has to be non-null; nothing is read through it.
    if (!mac || !more)
        return QK_DPA_STATUS_INVALID;
    qk_write_lock(&qk_dhcps_config_lock);
    relay_agent_cfg.ip = ip;
    // The address and MAC change under one hold of the lock, so a reader such as
    // qk_dhcps_relay_get_config gets a matching pair.
    memcpy(relay_agent_cfg.mac, mac, sizeof relay_agent_cfg.mac);
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

uint32_t qk_dhcps_set_relay_netmask(uint32_t mask)
{
    qk_write_lock(&qk_dhcps_config_lock);
    relay_agent_cfg.mask = mask;
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

uint32_t qk_dhcps_set_relay_defgw(uint32_t gateway)
{
    qk_write_lock(&qk_dhcps_config_lock);
    relay_agent_cfg.gateway = gateway;
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

uint32_t qk_dhcps_set_relay_ltl(uint32_t ltl)
{
    qk_write_lock(&qk_dhcps_config_lock);
    relay_agent_cfg.ltl = ltl;
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

// Every frame of the relay VLAN is snooped: its domain gets stage 8.
uint32_t qk_dhcps_set_relay_vlan(uint16_t vlan)
{
    qk_write_lock(&qk_dhcps_config_lock);
    relay_agent_cfg.vlan = vlan;
    // IDs outside 1 to 4094 have no domain here. Others are first mapped to their primary VLAN,
    // whose domain gets the bit. The VLAN is stored even when no domain is found, and the call
    // still returns 0.
    const uint16_t hwbd = vlan >= 1 && vlan <= 4094 ? qk_dhcps_vlan_bd(qk_dhcps_primary_vlan(vlan)) : 0;
    qk_bd *bdp = hwbd ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (bdp)
        __atomic_fetch_or(&bdp->stage_mask, STAGE8, __ATOMIC_RELEASE);
    else
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_INVALID_BD %s : qk_bd_t invalid for vlan %u\n", __func__, (unsigned)vlan);
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

uint32_t qk_dhcps_relay_get_config(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_read_lock(&qk_dhcps_config_lock);
    // Copies the entire record, so the buffer must have room for a full
    // qk_dhcps_relay_agent_cfg_t.
    memcpy(buf, &relay_agent_cfg, sizeof relay_agent_cfg);
    qk_read_unlock(&qk_dhcps_config_lock);
    return 0;
}

// ---- per-port list operations ----

uint32_t qk_dhcps_set_relay_helper_addr(uint32_t, void *buf, uint32_t *len)
{
    const char *fn = __func__;
    // Layout: state at 0, helper address at 4, count at 8, ltls from 12. These words are read
    // before qk_dhcps_port_list has checked the buffer, hence the tests here; a short buffer
    // yields zeros and is then refused there.
    uint32_t state = buf && len && *len >= 8 ? word(buf) : 0, helper = buf && len && *len >= 8 ? word(buf, 4) : 0;
    struct args {
        uint32_t state, helper;
    } a{state, helper};
    // The callback is a plain function pointer, so the lambda cannot capture and gets state and
    // helper through the cookie. An ltl without a port is logged and skipped, and the rest of the
    // list still applies.
    return qk_dhcps_port_list(fn, buf, len, 12, 1, [](uint32_t ltl, void *c) {
        const args *x = static_cast<const args *>(c);
        qk_port_entry_t *e = valid_port(ltl);
        if (!e) {
            DHCPS_CFG_LOG(QKDEBUG_INFO, QK_DHCPS_NO_PORT, "qk_dhcps_set_relay_helper_addr", ltl);
            return;
        }
        port_flag(e, QK_DHCPS_PORT_RELAY_HELPER, x->state != 0);
        qk_port_st(e->dhcps_word, x->state ? x->helper : 0);
        // Must follow port_flag, since the stage bit is computed from the flag just written.
        qk_dhcps_port_stage_refresh(ltl);
    }, &a);
}

uint32_t qk_dhcps_update_dhcp_relay_opt82_str(uint32_t, void *buf, uint32_t *len)
{
    const char *fn = __func__;
    // The string takes 80 bytes from offset 4, after the state word. Its last byte, at offset 83,
    // is forced to zero so that an unterminated string ends inside its field. The count follows at
    // 84 and the ltls at 88.
    if (buf && len && *len >= 84)
        static_cast<char *>(buf)[4 + 79] = 0;
    uint32_t state = buf && len && *len >= 4 ? word(buf) : 0;
    const char *str = buf ? static_cast<const char *>(buf) + 4 : nullptr;
    struct args {
        uint32_t state;
        const char *str;
    } a{state, str};
    return qk_dhcps_port_list(fn, buf, len, 88, 0, [](uint32_t ltl, void *c) {
        const args *x = static_cast<const args *>(c);
        qk_port_entry_t *e = valid_port(ltl);
        if (!e) {
            DHCPS_CFG_LOG(QKDEBUG_INFO, "%s: No Port Entry Found for LTL\n", "qk_dhcps_update_dhcp_relay_opt82_str");
            return;
        }
        // A state of exactly 1 copies the string; any other value empties it by zeroing its first
        // character.
        if (x->state == 1)
            memcpy(e->dhcp_option82, x->str, sizeof e->dhcp_option82);
        else
            e->dhcp_option82[0] = 0;
    }, &a);
}

// ---- per-port getters ----

uint32_t qk_dhcps_get_dhcp_intf_status(uint32_t ltl, void *buf)
{
    // The range test is repeated in the argument because the table is indexed before get_port_byte
    // can check ltl.
    return get_port_byte(ltl, buf, ltl < QK_DHCPS_LTLS ? qk_dhcps_port_policy_table_ptr->dhcp[ltl].trust : 0);
}
uint32_t qk_dhcps_get_dhcp_intf_rate(uint32_t ltl, void *buf)
{
    return get_port_word(ltl, buf, ltl < QK_DHCPS_LTLS ? qk_dhcps_port_policy_table_ptr->dhcp[ltl].rate : 0);
}
uint32_t qk_dhcps_get_dai_intf_status(uint32_t ltl, void *buf)
{
    return get_port_byte(ltl, buf, ltl < QK_DHCPS_LTLS ? qk_dhcps_port_policy_table_ptr->dai[ltl].trust : 0);
}
uint32_t qk_dhcps_get_dai_intf_rate(uint32_t ltl, void *buf)
{
    // Internal ports always report 0 here, whatever their table entry holds; the burst getter
    // below does the same.
    const bool real = ltl < QK_DHCPS_LTLS && !qk_ltl_is_internal(ltl);
    return get_port_word(ltl, buf, real ? qk_dhcps_port_policy_table_ptr->dai[ltl].rate : 0);
}
uint32_t qk_dhcps_get_dai_intf_burst(uint32_t ltl, void *buf)
{
    const bool real = ltl < QK_DHCPS_LTLS && !qk_ltl_is_internal(ltl);
    return get_port_word(ltl, buf, real ? qk_dhcps_port_policy_table_ptr->dai[ltl].burst : 0);
}
uint32_t qk_dhcps_get_ipsg_intf_status(uint32_t ltl, void *buf)
{
    qk_port_entry_t *e = valid_port(ltl);
    return get_port_byte(ltl, buf, e && (qk_port_ld(e->dhcps_flags) & QK_DHCPS_PORT_IPSG) ? 1 : 0);
}
uint32_t qk_dhcps_get_dhcp_intf_opt82_str(uint32_t ltl, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    if (ltl >= QK_DHCPS_LTLS)
        return 0;
    qk_port_entry_t *e = valid_port(ltl);
    if (!e)
        return QK_DPA_STATUS_FAIL;
    // The string goes to offset 4 and the first four bytes of the buffer are left as they were. An
    // ltl out of range returns 0 with nothing written, while a port without a valid entry returns
    // a failure.
    memcpy(static_cast<uint8_t *>(buf) + 4, e->dhcp_option82, sizeof e->dhcp_option82);
    return 0;
}

// ---- the interface clean-ups of the feature's removal and the exit ----

void qk_dhcps_cleanup_intf_config(void)
{
    qk_write_lock(&qk_dhcps_config_lock);
    qk_dhcps_port_policy_table *pt = qk_dhcps_port_policy_table_ptr;
    for (uint32_t l = 0; l < QK_DHCPS_LTLS; l++) {
        pt->dhcp[l].rate = 0;
        pt->dhcp[l].trust = 0;
        pt->dai[l].rate = 0;
        pt->dai[l].burst = 0;
        pt->dai[l].trust = 0;
        pt->ipsg[l] = 0;
        if (qk_port_entry_t *e = valid_port(l)) {
            qk_port_st(e->dhcps_flags, 0);
            // No refresh is needed: the flags were just zeroed, so neither user of the stage bit
            // remains. The policers are not touched in this loop; qk_dhcps_cleanup_config stops
            // them.
            __atomic_fetch_and(&e->stage_mask, ~STAGE8, __ATOMIC_RELEASE);
            qk_port_st(e->dhcps_word, 0);
            e->dhcp_option82[0] = 0;
        }
    }
    qk_write_unlock(&qk_dhcps_config_lock);
}

void qk_dhcps_cleanup_config(void)
{
    qk_write_lock(&qk_dhcps_config_lock);
    qk_dhcps_port_policy_table *pt = qk_dhcps_port_policy_table_ptr;
    for (uint32_t l = 0; l < QK_DHCPS_LTLS; l++) {
        // A rate of 0 selects the stopping branch, which does nothing for a policer that is not
        // running. The config lock is released during each real stop, so this pass is not one
        // atomic change.
        qk_dhcps_policer_follow(&pt->dhcp[l].bucket, &pt->dhcp[l].policer_running, 0, 0, "DHCPS bucket");
        qk_dhcps_policer_follow(&pt->dai[l].bucket, &pt->dai[l].policer_running, 0, 0, "DAI bucket");
    }
    qk_write_unlock(&qk_dhcps_config_lock);
}
