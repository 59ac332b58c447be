// Operation 790: a stored profile, interface or network configuration
// applied to a batch of ports. Under the switch-wide port lock each listed
// port is resolved (profile, interface, network), its deleted attributes are
// un-applied, every present attribute is applied in a fixed order, and the
// port ends up or down with a reason; its state goes into the port entry and
// the answer, and its per-VLAN forwarding states follow.
#include <cstdio>
#include <cstring>

#include "igmp/qk_igmp.h"
#include "leaf/qk_leaf.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_port.h"
#include "config/qk_cfg_portvlan.h"
#include "platform/qk_platform_nop.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable_ops.h"
#include "hostport/qk_hostport.h"

namespace {

// These values go into a port's status record and into the answer. Not every reason stored comes
// from this list, because the channel step stores its own status as the reason. QK_REASON_NONE is
// the reason of a port that is up, and also of an uplink held down by its speed or duplex.
enum : uint16_t {
    QK_REASON_OTHER = 1,
    QK_REASON_NONE = 2,
    QK_REASON_ERROR_DISABLED = 5,
    QK_REASON_LINK_FAILURE = 7,
    QK_REASON_INACTIVE = 11,
    QK_REASON_ADMIN_DOWN = 12,
    QK_REASON_CHANNEL_ADMIN_DOWN = 13,
    QK_REASON_PC_MEMBERS_DOWN = 43,
    QK_REASON_VLAN_DOES_NOT_EXIST = 230,
};
// 255 stands for no event and is written whenever the final reason is not error-disabled. 253 is
// the event of a port that a failing attribute step error-disabled.
constexpr uint8_t QK_ERRDIS_NONE = 255;
constexpr uint8_t QK_ERRDIS_CFG_APPLY = 253;

// Which configurations a step's attribute may come from.
enum : uint8_t {
    QK_SRC_IP = 0,   // interface or profile
    QK_SRC_INP = 1,  // interface, network or profile
    QK_SRC_P = 2,    // the profile only (it must exist)
    QK_SRC_ANY = 3,  // an interface or profile configuration exists
};
// Every failure is logged. CONTINUE then goes on with the next step and DOWN ends the sequence
// with the port down. ACL acts as DOWN unless the port's own acl_err_disable or the global
// no-err-disable value is nonzero.
enum : uint8_t {
    QK_ON_FAIL_CONTINUE = 0,
    QK_ON_FAIL_DOWN = 1,
    QK_ON_FAIL_ACL = 2,
};

// One step of the fixed attribute sequence.
struct qk_cfg_seq_step {
    // The row number in the attribute table, or the channel-member marker, which has no apply
    // function and is handled before any table lookup.
    uint32_t id;
    uint8_t src;
    uint8_t on_fail;
    // Used only when the step takes the port down, so CONTINUE rows carry 0. The channel row also
    // carries 0, as its reason is the status its apply returns.
    uint16_t reason;
    // A format that is given the operation's name and the LTL. It is null for the two rows that
    // write their own log lines and never reach the common error path.
    const char *err;
};

constexpr uint32_t QK_SEQ_CHANNEL_MEMBERS = 0xffff;  // not an attribute: the channel's operational members
constexpr uint32_t QK_ATTR_CHANNEL = 14;

// The array order is the execution order. Mode comes first because a mode change puts the port
// back on native VLAN 1 and outside its old domains, which would undo VLAN steps run before it.
// The first failure that ends the sequence leaves every later row unapplied: if row 2 fails, the
// port is down with reason 230 and no ACL or QoS row runs. Attributes 12, 20, 21 and 22 are not
// listed, since qk_cfg_apply_port runs them beforehand.
const qk_cfg_seq_step qk_cfg_apply_seq[] = {
    {1, QK_SRC_INP, QK_ON_FAIL_DOWN, QK_REASON_OTHER, "%s: port_mode cfg failure\n"},
    {3, QK_SRC_INP, QK_ON_FAIL_DOWN, QK_REASON_OTHER, "%s: access_vxlan cfg failure\n"},
    {2, QK_SRC_INP, QK_ON_FAIL_DOWN, QK_REASON_VLAN_DOES_NOT_EXIST, "%s: access_vlan cfg failure\n"},
    {4, QK_SRC_IP, QK_ON_FAIL_CONTINUE, 0, "%s: native_vlan cfg failure\n"},
    {9, QK_SRC_IP, QK_ON_FAIL_CONTINUE, 0, "%s: PVLAN trunk native cfg failure\n"},
    {7, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_OTHER, "%s: PVLAN trunk mapping cfg failure\n"},
    {10, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_INACTIVE, "%s: PVLAN host assoc cfg failure\n"},
    {11, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_OTHER, "%s: PVLAN Mapping cfg failure\n"},
    {18, QK_SRC_IP, QK_ON_FAIL_CONTINUE, 0, "%s: ltl %d apply pinning cfg failed\n"},
    {16, QK_SRC_P, QK_ON_FAIL_CONTINUE, 0, "%s: ltl %d apply ctrl vlan pinning cfg failed\n"},
    {17, QK_SRC_P, QK_ON_FAIL_CONTINUE, 0, "%s: ltl %d apply pkt vlan pinning cfg failed\n"},
    {67, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: epp sw mode, encap apply failed\n"},
    {13, QK_SRC_IP, QK_ON_FAIL_CONTINUE, 0, "%s: capability cfg failure\n"},
    {55, QK_SRC_IP, QK_ON_FAIL_CONTINUE, 0, "%s: ip address cfg failure\n"},
    {56, QK_SRC_IP, QK_ON_FAIL_CONTINUE, 0, "%s: Storm Mcast cfg failure\n"},
    {57, QK_SRC_IP, QK_ON_FAIL_CONTINUE, 0, "%s: Storm Bcast cfg failure\n"},
    {58, QK_SRC_IP, QK_ON_FAIL_CONTINUE, 0, "%s: Storm Ucast cfg failure\n"},
    {QK_SEQ_CHANNEL_MEMBERS, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_PC_MEMBERS_DOWN, nullptr},
    {23, QK_SRC_IP, QK_ON_FAIL_ACL, QK_REASON_ERROR_DISABLED, "%s: IP ACL IN cfg failure\n"},
    {24, QK_SRC_IP, QK_ON_FAIL_ACL, QK_REASON_ERROR_DISABLED, "%s: IP ACL OUT cfg failure\n"},
    {25, QK_SRC_IP, QK_ON_FAIL_ACL, QK_REASON_ERROR_DISABLED, "%s: IP V6 ACL IN cfg failure\n"},
    {26, QK_SRC_IP, QK_ON_FAIL_ACL, QK_REASON_ERROR_DISABLED, "%s: IPV6 ACL OUT cfg failure\n"},
    {27, QK_SRC_IP, QK_ON_FAIL_ACL, QK_REASON_ERROR_DISABLED, "%s: MAC ACL IN cfg failure\n"},
    {28, QK_SRC_IP, QK_ON_FAIL_ACL, QK_REASON_ERROR_DISABLED, "%s: MAC ACL OUT cfg failure\n"},
    {66, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: err_disable_acl cfg failure\n"},
    {39, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: NF Mon In cfg failure\n"},
    {40, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: NF Mon Out cfg failure\n"},
    {43, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: DHCPS trust cfg failure\n"},
    {44, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: DHCPS rate cfg failure\n"},
    {45, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: DHCPS dai trust cfg failure\n"},
    {46, QK_SRC_ANY, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: DHCPS DAI rate cfg failure\n"},
    {47, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: DHCPS IPSG cfg failure\n"},
    {41, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: vsn cfg failure\n"},
    {42, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: org cfg failure\n"},
    {54, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: bpdu_cfg failure\n"},
    {36, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: uufb_cfg failure\n"},
    {38, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: disable_loop_detect cfg failure\n"},
    {37, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: auto_mac_learn failure\n"},
    {50, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: ztg sgt failure\n"},
    {51, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: ztg enable failure\n"},
    {53, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: ztg propagate failure\n"},
    {52, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: ztg enforce failure\n"},
    {59, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: QK_PORT_SEC_ENABLE_DISABLE cfg failure\n"},
    {QK_ATTR_CHANNEL, QK_SRC_P, QK_ON_FAIL_DOWN, 0, nullptr},
    {29, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: QOS IN cfg failure\n"},
    {30, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: QOS OUT cfg failure\n"},
    {31, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: QUEUE IN cfg failure\n"},
    {32, QK_SRC_IP, QK_ON_FAIL_DOWN, QK_REASON_ERROR_DISABLED, "%s: QUEUE OUT cfg failure\n"},
};

// The names of the reasons this operation writes (port-log text).
const char *qk_port_state_reason_name(uint16_t reason)
{
    // Channel refusals can arrive here with values that have no case. A refusal of 33, for
    // example, gives the bare default text, and the caller logs the number beside it.
    switch (reason) {
    case QK_REASON_OTHER:
        return "PORT_STATE_REASON_OTHER";
    case QK_REASON_NONE:
        return "PORT_STATE_REASON_NONE";
    case QK_REASON_ERROR_DISABLED:
        return "PORT_STATE_REASON_ERROR_DISABLED";
    case QK_REASON_LINK_FAILURE:
        return "PORT_STATE_REASON_LINK_FAILURE";
    case QK_REASON_INACTIVE:
        return "PORT_STATE_REASON_INACTIVE";
    case QK_REASON_ADMIN_DOWN:
        return "PORT_STATE_REASON_ADMIN_DOWN";
    case QK_REASON_CHANNEL_ADMIN_DOWN:
        return "PORT_STATE_REASON_CHANNEL_ADMIN_DOWN";
    case QK_REASON_PC_MEMBERS_DOWN:
        return "PORT_STATE_REASON_PORT_CHANNEL_MEMBERS_DOWN";
    case QK_REASON_VLAN_DOES_NOT_EXIST:
        return "PORT_STATE_REASON_VLAN_DOES_NOT_EXIST";
    default:
        return "PORT_STATE_REASON";
    }
}

bool qk_ltl_uplink(uint32_t ltl)
{
    return ltl >= QK_UPLINK_LTL_FIRST && ltl <= QK_UPLINK_LTL_LAST;
}
bool qk_ltl_virtual(uint32_t ltl)
{
    return ltl >= QK_VETH_LTL_FIRST && ltl <= QK_VETH_LTL_LAST;
}
bool qk_ltl_channel(uint32_t ltl)
{
    return ltl >= QK_PC_LTL_FIRST && ltl <= QK_PC_LTL_LAST;
}

// A null configuration or an id beyond the table counts as not present, so callers can ask without
// checking first.
bool qk_cfg_has(const qk_intf_cfg_t *c, uint32_t id)
{
    return c && id < QK_CFG_ATTR_COUNT && c->present[id];
}

// The network object has its own attribute count, so the steps can ask it about any id and simply
// get false for those it cannot hold.
bool qk_cfg_nw_has(const qk_nw_cfg_t *nw, uint32_t id)
{
    return nw && id < QK_NW_CFG_ATTR_COUNT && nw->present[id];
}

const char *qk_cfg_state_name(uint16_t state)
{
    return state == 0 ? "PORT_STATE_INVAL" : state == 1 ? "PORT_STATE_UP" : "PORT_STATE_DOWN";
}

// What one port's apply decided.
struct qk_cfg_port_result {
    // On entry to the apply these hold the port's previous status. Each way out of
    // qk_cfg_apply_port sets both.
    uint16_t state, reason;
    uint8_t event;
    // 1 only when the whole sequence passed. The caller hands it on as the state for the port's
    // VLANs.
    uint8_t forwarding;
};

// Request-wide data shared by the whole port loop. req_prof is set only for a profile request and
// req_nw only for a network request. An interface request leaves both null, and each port looks up
// its own.
struct qk_cfg_apply_ctx {
    uint8_t type;
    qk_intf_cfg_t *req_prof;
    qk_nw_cfg_t *req_nw;
    const qk_cfg_apply_req_t *req;
};

// A missing row answers 0, so callers treat the attribute as applied. Either configuration may be
// passed as null.
int32_t qk_cfg_call(uint32_t id, qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    const qk_dp_cfg_util_t *row = qk_dp_cfg_util_find(id);
    // An attribute whose feature has no row yet programs nothing.
    if (!row || !row->apply)
        return 0;
    return row->apply(port, prof, intf);
}

// Sets state and reason but leaves the event alone. A caller that error-disables the port sets the
// event itself, and for other reasons qk_apply_config_change resets it to 255.
void qk_cfg_down(qk_cfg_port_result &r, uint16_t reason, uint32_t ltl)
{
    r.state = QK_PORT_STATE_DOWN;
    r.reason = reason;
    QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "State: QK_PORT_STATE_DOWN\n");
    QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "Down Reason: %s\n", qk_port_state_reason_name(reason));
}

// The fixed attribute sequence: true when every step passed.
bool qk_cfg_run_sequence(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf, qk_nw_cfg_t *nw,
                         qk_cfg_port_result &r)
{
    static const char *const fn = "qk_apply_config_change";
    const uint32_t ltl = port->ltl;
    for (const qk_cfg_seq_step &s : qk_cfg_apply_seq) {
        // Only a port-channel LTL is tested; other ports pass over this row. It stands before the
        // access-list, QoS and queuing rows, so a channel without operational members goes down
        // with reason 43 before any of them is applied.
        if (s.id == QK_SEQ_CHANNEL_MEMBERS) {
            if (!qk_ltl_channel(ltl))
                continue;
            uint32_t n = 0;
            // A failed count is treated like a count of zero.
            if (qk_get_num_ports_in_pc(port->pc_entry_index, &n) != 0 || n == 0) {
                QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "NO operational mbrs in pc_ltl\n");
                qk_cfg_down(r, s.reason, ltl);
                return false;
            }
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Number of MBR Ports = %d\n", n);
            continue;
        }
        // Only an uplink whose profile holds the attribute joins a channel here. The interface
        // configuration is deliberately passed as null, because the channel apply works from port
        // and profile only.
        if (s.id == QK_ATTR_CHANNEL) {
            if (!qk_ltl_uplink(ltl) || !qk_cfg_has(prof, s.id))
                continue;
            int32_t rc = qk_cfg_call(s.id, port, prof, nullptr);
            if (rc != 0) {
                QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "CHANNEL_GROUP_CFG config apply failure\n");
                QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "State: QK_PORT_STATE_DOWN\n");
                r.state = QK_PORT_STATE_DOWN;
                // The refusal status itself becomes the reason, so a refusal of 34 is stored as
                // reason 34. The event stays untouched here and is cleared later, as none of the
                // documented refusals equals the error-disabled reason.
                r.reason = (uint16_t)rc;
                QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Down Reason =%s(%d)\n", qk_port_state_reason_name(r.reason),
                               r.reason);
                return false;
            }
            continue;
        }
        bool runs;
        // Decides whether the step has a source at all. A network configuration can only cause a
        // step to run; it is not among the arguments of the apply.
        switch (s.src) {
        case QK_SRC_INP:
            runs = qk_cfg_has(intf, s.id) || qk_cfg_nw_has(nw, s.id) || qk_cfg_has(prof, s.id);
            break;
        case QK_SRC_P:
            runs = qk_cfg_has(prof, s.id);
            break;
        case QK_SRC_ANY:
            // Runs the step even when neither configuration marks the attribute present, as long
            // as one of them exists.
            runs = intf || prof;
            break;
        default:
            runs = qk_cfg_has(intf, s.id) || qk_cfg_has(prof, s.id);
            break;
        }
        if (!runs)
            continue;
        if (s.id == 59)
            QK_CFG_DBG("%s: QK_PORT_SEC_ENABLE_DISABLE config apply\n", fn);
        // Profile-only steps get a null interface, so an interface value cannot override the
        // profile for them.
        int32_t rc = qk_cfg_call(s.id, port, prof, s.src == QK_SRC_P ? nullptr : intf);
        if (rc == 0) {
            if (s.id == 13)
                QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Capability configuration apply Success\n");
            continue;
        }
        QK_CFG_ERR(s.err, fn, ltl);
        if (s.on_fail == QK_ON_FAIL_CONTINUE)
            continue;
        // Concerns the six access-list rows, 23 to 28. With either value nonzero, the failed list
        // is logged and the port carries on towards up.
        if (s.on_fail == QK_ON_FAIL_ACL && (port->acl_err_disable != 0 || qk_get_no_err_disable_acl() != 0))
            continue;
        if (s.id == 23)
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "IP ACL IN config apply failure\n");
        qk_cfg_down(r, s.reason, ltl);
        // The event accompanies reason 5 only. If row 41 fails, the port gets reason 5 and event
        // 253; if row 2 fails, it gets reason 230 and ends with event 255.
        if (s.reason == QK_REASON_ERROR_DISABLED)
            r.event = QK_ERRDIS_CFG_APPLY;
        return false;
    }
    return true;
}

// The port's profile, interface and network and the state they give it.
void qk_cfg_apply_port(const qk_cfg_apply_ctx &ctx, qk_port_entry_t *port, qk_cfg_port_result &r, qk_intf_cfg_t **prof_out,
                       qk_intf_cfg_t **intf_out, qk_nw_cfg_t **nw_out)
{
    static const char *const fn = "qk_apply_config_change";
    const uint32_t ltl = port->ltl;

    // The buffer is zeroed and its last byte is forced to zero afterwards, so the text is
    // terminated whatever the lookup wrote.
    char pg[82] = {0};
    qk_get_pg_name(ltl, pg, sizeof pg);
    pg[sizeof pg - 1] = '\0';
    char name[17];
    // The precision stops the read after 16 characters, so the interface name need not be
    // terminated. The seventeenth byte holds the terminator.
    snprintf(name, sizeof name, "%.16s", port->ifname);
    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "CPM Port:%s, PP_ID:%s(%d)\n",
                   port->port_type == QK_PORT_TYPE_PC ? "Port Channel" : name, pg, port->pp_id);
    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "FSM_STATE:%s, STATE_REASON:%s(%d)\n", qk_cfg_state_name(r.state),
                   qk_port_state_reason_name(r.reason), r.reason);

    qk_intf_cfg_t *prof = nullptr;
    if (ctx.type == QK_PROFILE_CFG) {
        // A profile request also binds the port to that profile. pp_id must be written before the
        // channel lookup below, which uses it, and later interface or network requests find the
        // profile through it.
        prof = ctx.req_prof;
        port->pp_id = prof->key;
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Configuration is for Profile, PP_ID:%d\n", prof->key);
    } else {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, ctx.type == QK_INTF_CFG ? "Configuration is for Interface (QK_INTF_CFG)"
                                                                    : "Configuration is for Network (QK_NETWORK_CFG)");
        // A missing profile does not stop the apply. The port continues with a null profile and
        // whatever its interface and network configurations give.
        prof = qk_get_prof_cfg(port->pp_id);
        if (!prof) {
            QK_CFG_ERR("%s: prof not found for pp_id %d\n", fn, port->pp_id);
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "No Profile found for pp_id:\n");
        }
    }
    *prof_out = prof;

    // A dirty interface configuration is dropped.
    qk_intf_cfg_t *intf = qk_get_intf_list(ltl);
    if (intf && (intf->flags & qk_cfg_dirty)) {
        QK_CFG_DBG("%s: deleting intf cfg %d\n", fn, ltl);
        qk_free_remove_from_intf_tbl(ltl);
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Interface conf dirty, deleted intf cfg\n");
        // The table entry has just been removed and freed, so the pointer must not be used again.
        intf = nullptr;
    }
    uint32_t pc_ltl = 0;
    // 0 means that the profile has no channel. A failed lookup and an LTL outside the channel
    // range both end up as 0.
    if (qk_get_pc_ltl_from_ppid(port->pp_id, &pc_ltl) != 0 || !qk_ltl_channel(pc_ltl))
        pc_ltl = 0;
    if (pc_ltl) {
        // The result can be null, either argument or a shared merged copy that the next call
        // overwrites. It is therefore good only while this port is being handled and must not be
        // kept for the next one. Either stored configuration may have been freed by the call.
        intf = qk_resolve_intf_config(intf, qk_get_intf_list(pc_ltl));
        if (intf)
            QK_CFG_DBG("%s: intf cfg exist for ltl %d\n", fn, ltl);
    }
    *intf_out = intf;

    // Deleted attributes are un-applied before the link and admin checks, so this happens even for
    // a port that then stays down. It goes in ascending id order, not in the order of the sequence
    // table, and the statuses are not used.
    const qk_cfg_apply_req_t *req = ctx.req;
    for (uint32_t id = 0; id < QK_CFG_ATTR_COUNT; id++)
        if (req->change[id] == QK_CFG_OPER_DEL)
            qk_cfg_call(id, port, prof, intf);

    // A network request supplies the object for all its ports. Otherwise the port's own GUID is
    // looked up, and a port without a GUID, or with an unknown one, continues with a null network.
    qk_nw_cfg_t *nw = nullptr;
    if (ctx.type == QK_NETWORK_CFG) {
        nw = ctx.req_nw;
    } else if (const char *guid = port->network_guid) {
        nw = qk_get_nw_cfg(guid);
        if (nw) {
            QK_CFG_DBG("%s: entry found for nw_guid %s\n", fn, guid);
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Entry found for nw_guid:%s\n", guid);
        } else {
            QK_CFG_ERR("%s: entry not found for nw_guid %s\n", fn, guid);
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "Entry not found for nw_guid:%s\n", guid);
        }
    }
    *nw_out = nw;

    if (qk_ltl_uplink(ltl) || qk_ltl_virtual(ltl)) {
        QK_CFG_DBG("%s: checking link_state ltl %d\n", fn, ltl);
        // Starts at a value other than 1, so a lookup that writes nothing counts as not connected.
        // Channel LTLs skip this check and are judged by their members in the sequence.
        uint32_t link = 2;
        uint32_t rc = qk_get_port_link_state(ltl | QK_PORT_KEY_ACTUAL, &link);
        if (rc == 1 || link != 1) {
            QK_CFG_DBG("%s: link not connected for ltl %d\n", fn, ltl);
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "Link not connected\n");
            // From here on no present attribute is applied. Forwarding is still 0, so the caller
            // does not open the port's VLANs.
            qk_cfg_down(r, QK_REASON_LINK_FAILURE, ltl);
            return;
        }
    }

    // Attribute 20 runs for uplinks and virtual ports whether or not a configuration holds it,
    // while speed and duplex need a holder. Their statuses are not tested here; for an uplink, the
    // values in the port entry are checked further down.
    if (qk_ltl_uplink(ltl)) {
        qk_cfg_call(20, port, prof, intf);
        if (qk_cfg_has(intf, 21) || qk_cfg_has(prof, 21)) {
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Apply Speed:%d\n", intf ? intf->vals.speed : prof->vals.speed);
            qk_cfg_call(21, port, prof, intf);
        }
        if (qk_cfg_has(intf, 22) || qk_cfg_has(prof, 22)) {
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Apply Duplex:%d\n", intf ? intf->vals.duplex : prof->vals.duplex);
            qk_cfg_call(22, port, prof, intf);
        }
    } else if (qk_ltl_virtual(ltl)) {
        qk_cfg_call(20, port, prof, intf);
    }

    if ((qk_cfg_has(intf, 12) || qk_cfg_has(prof, 12)) && qk_cfg_call(12, port, prof, intf) != 0) {
        QK_CFG_ERR("%s: admin_state cfg failure\n", fn);
        QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "Admin_state conf. apply failure\n");
        qk_cfg_down(r, QK_REASON_ADMIN_DOWN, ltl);
        return;
    }
    // The interface's value wins over the profile's, and a port with neither counts as shut. With
    // 1 on the interface and 2 in the profile the port goes on; with no value in either it goes
    // down.
    uint8_t admin = qk_cfg_has(intf, 12) ? intf->vals.admin_state : qk_cfg_has(prof, 12) ? prof->vals.admin_state : 2;
    if (admin == 2) {
        QK_CFG_DBG("%s: admin is down bring down port\n", fn);
        // A shutdown clears the error-disabled condition. This must come before the err_disabled
        // test below, so that shutting a port and opening it again brings it back instead of
        // leaving it stuck there.
        port->err_disabled = 0;
        port->err_disable_event = QK_ERRDIS_NONE;
        r.state = QK_PORT_STATE_DOWN;
        r.reason = QK_REASON_ADMIN_DOWN;
        r.event = QK_ERRDIS_NONE;
        // The channel's shutdown, when the port's own configuration does not
        // shut it (it says up, or nothing): both are looked up again, as the
        // resolution may have freed either.
        if (pc_ltl) {
            // Channel shut and nothing on the port gives reason 13. Channel and port both shut
            // gives reason 12, because the port would be down without the channel.
            qk_intf_cfg_t *chan = qk_get_intf_list(pc_ltl), *own = qk_get_intf_list(ltl);
            bool own_shut = qk_cfg_has(own, 12) && own->vals.admin_state == 2;
            if (qk_cfg_has(chan, 12) && chan->vals.admin_state == 2 && !own_shut)
                r.reason = QK_REASON_CHANNEL_ADMIN_DOWN;
        }
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "State = QK_PORT_STATE_DOWN,\n");
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Down Reason: %s\n", qk_port_state_reason_name(r.reason));
        return;
    }
    // An error-disabled port stays down whatever the request changes. Its recorded event is
    // carried over, as the result starts with 253 and would otherwise replace the real cause.
    if (port->err_disabled) {
        QK_CFG_DBG("%s: error_disable %d (event %u)\n", fn, ltl, port->err_disable_event);
        r.state = QK_PORT_STATE_DOWN;
        r.reason = QK_REASON_ERROR_DISABLED;
        r.event = port->err_disable_event;
        return;
    }
    if (qk_ltl_uplink(ltl)) {
        // Read after attributes 21 and 22 have run, so the test sees the values this request
        // produced. An uplink with speed 0 or 65535, or duplex 255, stays down with QK_REASON_NONE
        // and does not enter the sequence.
        uint32_t speed = qk_port_ld(port->port_speed), duplex = qk_port_ld(port->port_duplex);
        if (speed == 0 || speed == 65535 || duplex == 255) {
            QK_CFG_ERR("%s: ltl %d invalid speed (%u) or duplex (%u)\n", fn, ltl, speed, duplex);
            r.state = QK_PORT_STATE_DOWN;
            r.reason = QK_REASON_NONE;
            return;
        }
    }

    // Only the profile is consulted here. An attribute 13 held by the interface alone reaches the
    // port through the sequence, not through this call.
    if (qk_ltl_virtual(ltl) && qk_cfg_has(prof, 13))
        qk_dp_apply_l3control_capability(port, prof);

    // The failing step has already filled in state and reason, and forwarding is still 0.
    if (!qk_cfg_run_sequence(port, prof, intf, nw, r))
        return;
    // The one place where a port is declared up and forwarding is set to 1.
    r.state = QK_PORT_STATE_UP;
    r.reason = QK_REASON_NONE;
    r.forwarding = 1;
    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "State = QK_PORT_STATE_UP, Port State = QK_CBL_FORWARDING\n");
}

void qk_cfg_store_status(uint32_t ltl, const qk_cfg_port_result &r)
{
    qk_port_status_rec_t rec;
    // Clears the pad byte too, so the whole six-byte record is defined.
    memset(&rec, 0, sizeof rec);
    rec.state = r.state;
    rec.reason = r.reason;
    rec.errdis_event = r.event;
    qk_set_port_status(ltl, &rec);
}

}  // namespace

// Takes the switch lock itself, which is why qk_apply_config_change calls it before taking its
// own. A null argument or a failed lock only logs, and the caller gets no status.
void qk_dp_deinherit_prof(const qk_cfg_apply_req_t *req, qk_intf_cfg_t *prof)
{
    if (!req || !prof) {
        QK_CFG_ERR("%s: invalid args \n", __func__);
        return;
    }
    void *lock = nullptr;
    uint32_t acquired = 0;
    if (qk_cfg_lock_switch(&lock, &acquired) != 0) {
        QK_CFG_ERR("%s: unable to lock the switch\n", __func__);
        return;
    }
    QK_CFG_DBG("%s: \n", __func__);
    // A count above the capacity of the LTL array is cut to it, so the loop cannot read past the
    // request.
    const uint32_t n = req->port_cnt < QK_CFG_APPLY_MAX_LTLS ? req->port_cnt : QK_CFG_APPLY_MAX_LTLS;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t ltl = req->ltl[i];
        // The range is tested before the table is asked. A port without an entry is skipped and
        // the others still lose the profile.
        qk_port_entry_t *port = ltl <= QK_PORT_LTL_MAX ? qk_cfg_port_entry(ltl) : nullptr;
        if (!port) {
            QK_CFG_ERR("%s: port_entry NULL ltl %d\n", __func__, ltl);
            continue;
        }
        QK_CFG_DBG("%s: ltl %d\n", __func__, ltl);
        qk_intf_cfg_t *intf = qk_get_intf_list(ltl);
        // Each attribute the profile gives is applied as if the profile did
        // not hold it: the interface's value or the default.
        for (uint32_t id = 0; id < QK_CFG_ATTR_COUNT; id++) {
            if (!prof->present[id])
                continue;
            // Hiding the attribute makes the apply fall back by its own rules. If the profile
            // gives access VLAN 100 and neither interface nor network gives one, the apply finds
            // no value and uses VLAN 1.
            prof->present[id] = 0;
            qk_cfg_call(id, port, prof, intf);
            // Restored at once, so one attribute is hidden at a time and the stored profile is
            // whole again for the next port. The value must be 1, since the resync accepts only
            // exactly 1 as present.
            prof->present[id] = 1;
        }
        qk_dp_set_cbl_states(port, prof, intf, nullptr, QK_CBL_DISABLED);
    }
    qk_cfg_unlock_switch(lock, acquired);
    QK_CFG_DBG("%s: done\n", __func__);
}

uint32_t qk_apply_config_change(uint32_t key, void *req_buf, void *rsp_buf)
{
    static const char *const fn = "qk_apply_config_change";
    auto *req = static_cast<const qk_cfg_apply_req_t *>(req_buf);
    auto *rsp = static_cast<qk_cfg_apply_rsp_t *>(rsp_buf);
    if (!req || !rsp) {
        QK_CFG_ERR("%s: invalid args \n", fn);
        return QK_DPA_STATUS_INVALID;
    }
    // Only the low byte of the configuration type counts.
    qk_cfg_apply_ctx ctx = {(uint8_t)(req->cfg_type & 0xff), nullptr, nullptr, req};
    if (ctx.type != QK_NETWORK_CFG)
        QK_CFG_DBG("%s: id %d cfg_type %d port_cnt %d\n", fn, key, ctx.type, req->port_cnt);
    // The request holds 990 LTLs: a longer count is refused before anything.
    if (req->port_cnt > QK_CFG_APPLY_MAX_LTLS) {
        QK_CFG_ERR("%s: port_cnt %d above %d\n", fn, req->port_cnt, QK_CFG_APPLY_MAX_LTLS);
        return QK_DPA_STATUS_INVALID;
    }
    char guid[QK_CFG_NW_GUID_SIZE];
    switch (ctx.type) {
    case QK_PROFILE_CFG:
        ctx.req_prof = qk_get_prof_cfg(key);
        if (!ctx.req_prof) {
            QK_CFG_DBG("%s: no profile cfg for pp_id %d \n", fn, key);
            return QK_DPA_STATUS_NOPORT;
        }
        // Taking a profile back is a separate path: it returns without running the port loop and
        // writes no records into the answer.
        if (req->flags & QK_CFG_APPLY_DEINHERIT) {
            QK_CFG_DBG("%s: deinherit prof pp_id %d \n", fn, key);
            qk_dp_deinherit_prof(req, ctx.req_prof);
            return QK_DPA_STATUS_OK;
        }
        break;
    case QK_INTF_CFG:
        // The key is an LTL here, and only the existence of its configuration is checked. Each
        // listed port later looks up its own.
        if (!qk_get_intf_list(key)) {
            QK_CFG_ERR("%s: no intf cfg for ltl %d \n", fn, key);
            return QK_DPA_STATUS_NOPORT;
        }
        break;
    case QK_NETWORK_CFG:
        // One byte less than the buffer is copied and the terminator added, so the GUID in the
        // request need not be terminated.
        memcpy(guid, req->nw_guid, sizeof guid - 1);
        guid[sizeof guid - 1] = '\0';
        QK_CFG_DBG("%s: port_cnt %d\n", fn, req->port_cnt);
        QK_CFG_DBG("%s: nw_guid %s\n", fn, guid);
        ctx.req_nw = qk_get_nw_cfg(guid);
        if (!ctx.req_nw) {
            QK_CFG_ERR("%s: no NW cfg for nw_guid %s \n", fn, guid);
            return QK_DPA_STATUS_NOPORT;
        }
        break;
    default:
        QK_CFG_ERR("%s: invalid cfg_type %d \n", fn, ctx.type);
        return QK_DPA_STATUS_INVALID;
    }

    void *lock = nullptr;
    uint32_t acquired = 0;
    if (qk_cfg_lock_switch(&lock, &acquired) != 0) {
        QK_CFG_ERR("%s: unable to lock the switch\n", fn);
        return QK_DPA_STATUS_FAIL;
    }
    // Runs before the port loop, so attributes dropped from the stored object are back at their
    // defaults before the remaining ones are applied. An interface request does nothing here, as
    // the interface resync is a separate function that takes the lock itself.
    if (req->resync) {
        if (ctx.type == QK_PROFILE_CFG)
            qk_perform_prof_cfg_sync(ctx.req_prof, req);
        else if (ctx.type == QK_NETWORK_CFG)
            qk_perform_nw_cfg_sync(ctx.req_nw, req);
    }
    memset(rsp, 0, sizeof *rsp);

    qk_port_entry_t *last = nullptr;
    for (uint32_t i = 0; i < req->port_cnt; i++) {
        const uint32_t ltl = req->ltl[i];
        // Reset on every pass, so after the loop it is set only if the final listed port had an
        // entry.
        last = nullptr;
        qk_port_entry_t *port = ltl <= QK_PORT_LTL_MAX ? qk_cfg_port_entry(ltl) : nullptr;
        if (!port) {
            QK_CFG_ERR("%s: port_entry NULL ltl %d\n", fn, ltl);
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "No Port Entry\n");
            // A port without an entry gets no record. With three ports listed and the second
            // missing, count ends at 2, so callers must match records by LTL and not by position.
            continue;
        }
        // Starts from the stored status for the log lines. Event 253 is only provisional: it
        // survives if the port ends error-disabled by a failing step and is replaced in the other
        // cases.
        qk_cfg_port_result r = {port->port_status, port->port_status_reason, QK_ERRDIS_CFG_APPLY, 0};
        qk_intf_cfg_t *prof = nullptr, *intf = nullptr;
        qk_nw_cfg_t *nw = nullptr;
        qk_cfg_apply_port(ctx, port, r, &prof, &intf, &nw);

        if (qk_ltl_virtual(ltl)) {
            uint32_t clear = 1;
            qk_set_clear_ps_dsm(ltl, &clear);
        }
        if (r.reason != QK_REASON_ERROR_DISABLED) {
            QK_CFG_DBG("%s: Clearing port_errdis_event\n", fn);
            r.event = QK_ERRDIS_NONE;
        }
        qk_cfg_store_status(ltl, r);
        // In card mode 1, and for virtual ports in any mode, the states are worked out per VLAN
        // from the configurations. Other ports get every VLAN forwarding or none.
        if (qk_porttable_card_mode() == 1 || qk_ltl_virtual(ltl)) {
            // A port that cannot join its bridge domain does not forward:
            // it is reported down.
            if (qk_dp_set_cbl_states(port, prof, intf, nw, r.forwarding) != 0 && r.state == QK_PORT_STATE_UP) {
                r.state = QK_PORT_STATE_DOWN;
                r.reason = QK_REASON_OTHER;
                r.forwarding = 0;
                QK_CFG_ERR("%s: forwarding states of ltl %d failed\n", fn, ltl);
                // The status was already stored as up, so it is written a second time to make the
                // port entry agree with the answer.
                qk_cfg_store_status(ltl, r);
            }
        } else {
            qk_opflex_dp_set_uplink_cbl_states(port, r.forwarding);
        }
        // An uplink that did not come up must not stay in its channel. This comes before the
        // record is filled, because the member flag there is read from pc_ltl afterwards.
        if (qk_ltl_uplink(ltl) && r.state != QK_PORT_STATE_UP && port->pc_ltl) {
            uint32_t out = 0;
            qk_remove_port_from_channel(ltl, &out);
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Removed port from channel\n");
        }
        // At most one record is added per listed port, so the limit of 990 checked on entry also
        // bounds this index.
        qk_cfg_apply_port_status_t &rec = rsp->status[rsp->count++];
        rec.ltl = ltl;
        rec.if_index = port->if_index;
        // The member flag goes only into the answer. The status kept in the port entry was stored
        // from r without it, and the down test below also uses r.state for that reason.
        rec.state = (uint16_t)(r.state | (port->pc_ltl ? QK_CFG_APPLY_STATE_PC_MEMBER : 0));
        rec.reason = r.reason;
        rec.errdis_event = r.event;
        if (r.state == QK_PORT_STATE_DOWN)
            qk_platform_fastpath_del_ltl(ltl, 3);
        last = port;
    }
    qk_cfg_unlock_switch(lock, acquired);
    // The query runs after the lock is released. At most one is made per request, for the final
    // listed port, and only in leaf mode when that port is a virtual access port.
    uint8_t leaf = 0;
    qk_hsw_is_leaf_mode(0, &leaf);
    if (leaf && last && qk_ltl_virtual(last->ltl) && qk_port_ld(last->mode) == QK_PORT_MODE_ACCESS)
        qk_l2mcast_port_query(last);
    return QK_DPA_STATUS_OK;
}
