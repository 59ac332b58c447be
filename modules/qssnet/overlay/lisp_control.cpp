// The ports' IPv4 LISP settings (operation 439): a LISP port is a virtual
// port on the LISP internal VLAN 3970 with its gateway and subnet; the LISP
// notification to the agent (type 15); the agent's map-cache operation
// (operation 441).
#include "overlay/qk_lisp_control.h"

#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "dhcp/qk_ipdb.h"
#include "overlay/qk_lisp_mapcache.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_lisp_mapcache_ops.h"
#include "overlay/qk_vtep.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Applies LISP settings to ports and exchanges mapping messages with the agent. A settings request
// is checked as a whole, then carried out port by port, and the port's lisp_enabled flag tells a
// first enabling from a change of gateway. The senders share one pattern: fill a message on the
// stack, copy it to a data-path heap buffer, send that and free it. They return nothing, so a lost
// message shows up just in the log.
#define LCFG_LOG(level, ...) QK_LOG(qk_debug_print_qklisp_config, (level), __VA_ARGS__)
#define LCTL_LOG(level, ...) QK_LOG(qk_debug_print_qklisp_control, (level), __VA_ARGS__)

namespace {

constexpr uint32_t IPDB_FEATURE_LISP = 0;
constexpr uint32_t LISP_MAX_LTL = 1047;

// Reads word i by memcpy, which asks for no alignment of the buffer. The caller must have checked
// that 4 * i + 4 bytes are there.
uint32_t word_at(const void *buf, uint32_t i)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(buf) + 4 * i, 4);
    return v;
}

// The slot remains 0 if the call does not fill it in.
uint32_t module_id(void)
{
    uint32_t slot = 0;
    qk_get_card_number(0, &slot);
    return slot;
}

void send(qk_lisp_notify_msg_t *m, uint32_t length, const char *fn)
{
    if (qk_dp_send_notify(QK_NOTIFY_LISP, m, length) != 0)
        LCTL_LOG(QKDEBUG_ERROR, "LISPCONFIG_INTERNAL_ERR %s: Failed sending LISP notification message to DPA", fn);
}

// The notification record on the data-path heap, zeroed; null (logged)
// without memory.
uint8_t *notify_buffer(uint32_t length, const char *fn, const char *what)
{
    // The buffer belongs to the caller, who frees it on the same heap after sending.
    auto *b = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, length));
    if (!b) {
        LCTL_LOG(QKDEBUG_ERROR, "LISPCONFIG_NO_MEM %s: Failed to allocate memory for %s", fn, what);
        return nullptr;
    }
    memset(b, 0, length);
    return b;
}

// Turns a port into a LISP port, or updates one that already is. A step that fails is logged and
// the remaining steps still run.
void enable_port(uint32_t ltl, qk_port_entry_t *e, uint32_t gateway, uint32_t mask, const char *fn)
{
    if (!qk_port_ld(e->lisp_enabled)) {
        LCFG_LOG(QKDEBUG_DEBUG, "%s: Disabled -> Enabled: ltl %u", fn, ltl);
        // The reset to defaults has to come first, or it would undo the VLAN, mode and forwarding
        // state set next.
        if (qk_set_port_default_config(ltl) != 0)
            LCFG_LOG(QKDEBUG_ERROR, "%s: Unable to remove VLANs from ltl %d", fn, (int)ltl);
        uint32_t vlan = QK_LISP_INT_VLAN;
        if (qk_set_port_native_vlan(ltl, &vlan) != 0)
            LCFG_LOG(QKDEBUG_ERROR, "%s: Unable to set VLAN to LISP internal, port ltl %d ", fn, (int)ltl);
        uint32_t mode = QK_PORT_MODE_ACCESS;
        if (qk_set_port_mode(ltl, &mode) != 0)
            LCFG_LOG(QKDEBUG_ERROR, "%s: Unable to set Port Mode to Access, port ltl %d ", fn, (int)ltl);
        // State 1 is forwarding; it is set for the LISP VLAN alone.
        qk_cbl_req_t cbl{};
        cbl.vlan = (uint16_t)QK_LISP_INT_VLAN;
        cbl.state = 1;
        if (qk_set_port_cbl_state(ltl, &cbl) != 0)
            LCFG_LOG(QKDEBUG_ERROR, "%s: Unable to set Port CBL state to Forwarding, port ltl %d ", fn, (int)ltl);
        uint32_t hwbd = qk_vlan_to_hwbd(QK_LISP_INT_VLAN);
        if (hwbd == 0) {
            LCFG_LOG(QKDEBUG_ERROR, "%s: Can't find BD for LISP vlan", fn);
        } else {
            uint32_t port = ltl;
            qk_add_bd_port(hwbd, &port);
        }
        // Gateway and mask are written before the flag that makes the preprocess stage treat the
        // port as a LISP port. The renotify comes last, when the settings are in place.
        qk_port_st(e->lisp_gateway, gateway);
        qk_port_st(e->lisp_subnet_mask, mask);
        qk_port_st(e->lisp_enabled, (uint8_t)1);
        qk_ipdb_renotify(IPDB_FEATURE_LISP, ltl);
        return;
    }
    LCFG_LOG(QKDEBUG_DEBUG, "%s: Already Enabled for lltl %u", fn, ltl);
    // A repeated request with the same values ends here, so it deletes no mappings and causes no
    // renotify.
    if (qk_port_ld(e->lisp_gateway) == gateway && qk_port_ld(e->lisp_subnet_mask) == mask)
        return;
    LCFG_LOG(QKDEBUG_DEBUG, "%s: Delete local mappings that don't match new gateway's subnet", fn);
    // Mappings outside the new subnet go before the new values are stored; the renotify follows
    // once both are in the port entry.
    qk_lisp_del_local_mismatch_mappings(&lisp_mapcache, 1, gateway, mask);
    qk_port_st(e->lisp_gateway, gateway);
    qk_port_st(e->lisp_subnet_mask, mask);
    qk_ipdb_renotify(IPDB_FEATURE_LISP, ltl);
}

}  // namespace

// The request is four 32-bit words, enable, gateway, mask and the number of ports, followed by one
// LTL per port. Malformed requests return 0xFFFFFFFF before any port is touched.
uint32_t qk_lisp_set_ipv4_port_config(uint32_t, void *req, uint32_t *len)
{
    const char *fn = __func__;
    if (!req || !len) {
        LCFG_LOG(QKDEBUG_ERROR, "LISPCONFIG_INV_ARGS %s: Null pointer(s) passed", fn);
        return 0xFFFFFFFFu;
    }
    // The four leading words must be present before they are read.
    if (*len < 16) {
        LCFG_LOG(QKDEBUG_ERROR, "LISPCONFIG_INV_ARGS %s: Insufficient size of struct ptr passed", fn);
        return 0xFFFFFFFFu;
    }
    const uint32_t enable = word_at(req, 0), gateway = word_at(req, 1), mask = word_at(req, 2), n = word_at(req, 3);
    // The length has to match exactly, for example 28 bytes for 3 ports. The sum is taken in 64
    // bits because 4 * n can wrap in 32: n = 0x40000000 would otherwise pass with 16 bytes.
    if ((uint64_t)*len != 16 + 4 * (uint64_t)n) {
        LCFG_LOG(QKDEBUG_ERROR, "LISPCONFIG_INV_ARGS %s: Insufficient size of struct ptr passed", fn);
        return 0xFFFFFFFFu;
    }
    if (n > QK_LISP_MAX_PORTS) {
        LCFG_LOG(QKDEBUG_ERROR, "LISPCONFIG_INV_ARGS %s: num_entries passed is more than num ports", fn);
        return 0xFFFFFFFFu;
    }
    // A port that is absent or not virtual is skipped and the rest still get their settings, so
    // the result is 0 even if no port was changed.
    for (uint32_t i = 0; i < n; i++) {
        uint32_t ltl = word_at(req, 4 + i);
        qk_port_entry_t *e = ltl <= LISP_MAX_LTL ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
        if (!e) {
            LCFG_LOG(QKDEBUG_DEBUG,
                     "%s : Local ltl %u doesnt have valid port entry as the LVETH may not exist on this HSW", fn, ltl);
            continue;
        }
        if (qk_port_ld(e->port_type) != QK_PORT_TYPE_VIRT) {
            LCFG_LOG(QKDEBUG_DEBUG, "%s: Cannot enable LISP on a non virtual port, ignoring", fn);
            continue;
        }
        if (enable) {
            enable_port(ltl, e, gateway, mask, fn);
        } else if (qk_port_ld(e->lisp_enabled)) {
            LCFG_LOG(QKDEBUG_DEBUG, "%s: Enabled -> Disabled: ltl %u", fn, ltl);
            // The flag goes down first, so new frames are no longer taken as LISP frames while the
            // port's mappings and settings are removed. Disabling a port that is not enabled does
            // nothing.
            qk_port_st(e->lisp_enabled, (uint8_t)0);
            lisp_delete_local_mappings(ltl);
            if (qk_set_port_default_config(ltl) != 0)
                LCFG_LOG(QKDEBUG_ERROR, "%s: Unable to set default config for ltl %d", fn, (int)ltl);
        }
    }
    return 0;
}

// Tells the agent that a local address is reachable at the locator, or no longer is. Operation 0
// registers; the message type treats any other value as a deregistration.
void qk_lisp_register_ipv4_eid(uint32_t operation, uint32_t eid, uint32_t locator)
{
    LCTL_LOG(QKDEBUG_DEBUG, operation == 1 ? "%s: EID Deregister request received for %x\n"
                                           : "%s: EID Register request received for %x\n",
             __func__, eid);
    uint8_t *b = notify_buffer(QK_LISP_NOTIFY_ONE, __func__, "LISP notification message to DPA");
    if (!b)
        return;
    qk_lisp_notify_msg_t m{};
    m.msg_type = operation ? QK_LISP_MSG_DEREGISTER : QK_LISP_MSG_REGISTER;
    m.module_id = module_id();
    m.num_records = 1;
    m.records[0].eid = eid;
    m.records[0].mask_len = 32;
    m.records[0].locator = locator;
    // Copies just the part of the message that holds one record; the structure has room for two.
    memcpy(b, &m, QK_LISP_NOTIFY_ONE);
    if (qk_dp_send_notify(QK_NOTIFY_LISP, b, QK_LISP_NOTIFY_ONE) != 0)
        LCTL_LOG(QKDEBUG_ERROR, "LISPCONFIG_INTERNAL_MSG %s: Failed sending LISP notification message to DPA",
                 __func__);
    qk_heap_free(qk_datapath_heap, b);
}

// Operation 0 subscribes, any other value unsubscribes. The preprocess stage calls this on a
// map-cache miss, with the frame's destination as the remote EID and its source as the local one.
void qk_lisp_ipv4_cache_subscribe(uint32_t operation, uint32_t remote_eid, uint32_t local_eid)
{
    LCTL_LOG(QKDEBUG_DEBUG, operation == 1 ? "%s: EID Cache Unsubscribe request received for %x\n"
                                           : "%s: EID Cache Subscribe request received for %x\n",
             __func__, remote_eid);
    uint8_t *b = notify_buffer(QK_LISP_NOTIFY_ONE, __func__, "LISP notification message to DPA");
    if (!b)
        return;
    qk_lisp_notify_msg_t m{};
    m.msg_type = operation == 0 ? QK_LISP_MSG_SUBSCRIBE : QK_LISP_MSG_UNSUBSCRIBE;
    m.module_id = module_id();
    m.local_eid = local_eid;
    m.local_mask_len = 32;
    m.num_records = 1;
    m.records[0].eid = remote_eid;
    m.records[0].mask_len = 32;
    memcpy(b, &m, QK_LISP_NOTIFY_ONE);
    send(reinterpret_cast<qk_lisp_notify_msg_t *>(b), QK_LISP_NOTIFY_ONE, __func__);
    qk_heap_free(qk_datapath_heap, b);
}

// Asks the agent to send an SMR. Both records are full /32 entries, the local EID with its RLOC
// first and the remote pair second.
void qk_lisp_send_ipv4_smr(uint32_t local_rloc, uint32_t remote_rloc, uint32_t local_eid, uint32_t remote_eid,
                           uint32_t remote_pkt)
{
    uint8_t *b = notify_buffer(QK_LISP_NOTIFY_SMR, __func__, "LISP sendsmr to DPA");
    if (!b)
        return;
    qk_lisp_notify_msg_t m{};
    // Separates the two triggers: a received packet for an unknown local EID, and a frame sent by
    // a local EID with a fresh mapping.
    m.msg_type = remote_pkt ? QK_LISP_MSG_SMR_REMOTE : QK_LISP_MSG_SMR_LOCAL;
    m.module_id = module_id();
    m.local_eid = local_eid;
    m.local_mask_len = 32;
    m.num_records = 2;
    m.records[0] = {local_eid, 32, local_rloc, {0, 0}};
    m.records[1] = {remote_eid, 32, remote_rloc, {0, 0}};
    memcpy(b, &m, sizeof m);
    if (qk_dp_send_notify(QK_NOTIFY_LISP, b, QK_LISP_NOTIFY_SMR) != 0)
        LCTL_LOG(QKDEBUG_ERROR, "LISPCONFIG_INTERNAL_ERR %s: Failed sending LISP sendmsr msg to DPA", __func__);
    qk_heap_free(qk_datapath_heap, b);
}

uint32_t qk_lisp_process_cache_op(uint32_t, void *buf)
{
    if (!buf) {
        LCFG_LOG(QKDEBUG_ERROR, "LISPCONFIG_INV_ARGS %s: Received null message pointer", __func__);
        return 0xFFFFFFFFu;
    }
    // The handler's outcome is not passed on: any non-null buffer yields 0.
    qk_lisp_mapcache_handle_op(buf);
    return 0;
}
