// Copy and apply functions of the access-list (IPv4, IPv6, MAC; in and out)
// and QoS and queuing policy attributes. The configuration carries names;
// an apply works out the name the port should carry and moves the port from
// its applied name (kept in the port entry) to it: the applied name is
// detached, then the chosen one attached, also when the two are the same.
// The port entry takes the chosen name before either operation runs.
#include <cstring>

#include "acl/qk_acl.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_attr.h"
#include "porttable/qk_port_entry.h"
#include "qos/qk_qos.h"

namespace {

// Serves nine name attributes with one copy and one apply routine, each driven by a constant row
// of offsets, codes and trace texts. Copy moves a name from the download record into a value
// block; a later apply weighs the interface's and the profile's blocks against the name in the
// port entry, then calls the access-list or QoS functions. Both lengths include the terminator,
// leaving 64 and 40 usable characters. The access-list length sizes the buffers of both families,
// so it must stay the larger one.
constexpr uint32_t QK_ACL_NAME_LEN = 65, QK_QOS_NAME_LEN = 41;

// Trace texts of an apply's choice of names.
struct qk_name_texts {
    const char *intf_first;    // (function, line, interface name, applied name)
    const char *intf_detach;   // (line, applied name): detach, in every branch but the two below
    const char *intf_attach;   // (line, name): the interface's name
    const char *intf_pp_attach;  // (line, name): the profile's, with an interface entry
    const char *intf_only_detach;  // (line, name): an interface entry without the attribute
    const char *pp_attach;     // (function, line, name): the profile's, no interface entry
    const char *pp_detach;     // (line, name): detach before the profile's name
    const char *none_detach;   // (line, name): configured nowhere
    const char *nothing1, *nothing2;  // (function): configured nowhere, nothing carried
    const char *zero;          // detach without attach
    bool zero_named;           // zero takes (function, line); else (line)
};

// These are format strings, and the apply passes the arguments listed beside each member above. A
// replacement must keep their order and types, or a line number would be read as a text pointer.
const qk_name_texts qk_acl_texts_base = {
    "%s:%d add_acl_name=%s port acl out name=%s\n", "line %d delete previous intface acl = %s\n",
    "line %d copy new ip acl in name %s into port\n", "line %d intface override add PP acl name %s\n",
    "%d line interface delete acl = %s\n", "%s:%d PP adding add_acl_name=%s \n",
    "line %d delete previous acl = %s\n", "line %d delete acl = %s\n", "%s nothing to apply config for acl\n",
    "%s nothing config for acl\n", "%d zero port acl config\n", false};

// Starts from the base texts and replaces the three that are always given; a null for either of
// the last two keeps the base text. The base must stay defined above the tables that are built
// with this function.
qk_name_texts qk_acl_texts(const char *first, const char *intf_detach, const char *intf_attach,
                           const char *intf_pp_attach = nullptr, const char *pp_detach = nullptr)
{
    qk_name_texts t = qk_acl_texts_base;
    t.intf_first = first;
    t.intf_detach = intf_detach;
    t.intf_attach = intf_attach;
    if (intf_pp_attach)
        t.intf_pp_attach = intf_pp_attach;
    if (pp_detach)
        t.pp_detach = pp_detach;
    return t;
}

const qk_name_texts qk_ipacl_in_texts =
    qk_acl_texts("%s:%d add_acl_name=%s port acl in name=%s\n", "line %d delete previous intface acl = %s\n",
                 "line %d copy new ip acl in namei %s into port\n");
const qk_name_texts qk_ipacl_out_texts =
    qk_acl_texts("%s:%d add_acl_name=%s port acl out name=%s\n", "line %d delete previous intface acl = %s\n",
                 "line %d copy new ip acl out name %s into port\n");
const qk_name_texts qk_ipv6acl_in_texts =
    qk_acl_texts("%s:%d add_acl_name=%s port ipv6 acl in name=%s\n",
                 "line %d delete previous intface ipv6 acl = %s\n", "line %d copy new ipv6 acl in name %s into port\n",
                 "line %d intface override add PP ipv6 acl name %s\n", "line %d delete previous ipv6 acl = %s\n");
const qk_name_texts qk_ipv6acl_out_texts =
    qk_acl_texts("%s:%d add_acl_name=%s port ipv6 acl out name=%s\n",
                 "line %d delete previous intface ipv6 acl = %s\n", "line %d copy new ipv6 acl out name %s into port\n");
const qk_name_texts qk_macacl_in_texts =
    qk_acl_texts("%s:%d add_acl_name=%s port acl in name=%s\n", "line %d delete previous intface acl = %s\n",
                 "line %d copy new ip acl in namei %s into port\n");
const qk_name_texts qk_macacl_out_texts = qk_acl_texts_base;
// Policies have no first text, so the apply tests it for null. Their attach text for an interface
// name starts with the function, unlike the access lists' text, which is why the apply prints it
// in two ways.
const qk_name_texts qk_qos_texts = {
    nullptr, "line %d delete previous intface qos = %s\n", "%s:%d add_qos_name=%s \n",
    "line %d add PP qos name %s\n", "line %d delete previous intface qos = %s\n",
    "%s:%d PP adding add_qos_name=%s \n", "line %d delete previous intface qos = %s\n", "line %d delete qos = %s\n",
    "%s nothing to apply config for QoS\n", "%s No Config for QoS\n", "%s %d Zero QoS config\n", true};
const qk_name_texts qk_queue_texts = {
    nullptr, "line %d delete previous intface queue = %s\n", "%s:%d add_queue_name=%s \n",
    "line %d add PP queue name %s\n", "line %d delete previous intface queue = %s\n",
    "%s:%d PP adding add_queue_name=%s \n", "line %d delete previous intface queue = %s\n",
    "line %d delete queue = %s\n", "%s nothing to apply config for queue\n", "%s No Config for QUEUE OUT\n",
    "%s %d Zero Queue Out config\n", true};

// One member of either family.
struct qk_name_attr {
    // The number under which qk_cfg_sets and qk_cfg_deleted look for the attribute.
    uint32_t id;
    uint32_t len;         // 65 access list, 41 policy
    size_t field;         // offset of the name in the value block
    size_t rec;           // offset of the name in the download record
    // Counts within its own family: slot 0 is the first access list or the first policy, depending
    // on qos. Two rows of one family must not share a slot, or each would overwrite the other's
    // applied name.
    uint32_t slot;        // index of the applied name in the port entry
    // Handed on unchanged, and the families number it differently: access lists use 1 for in and 2
    // for out, policies 2 for in and 1 for out.
    uint8_t dir;
    // For access lists 0 is IPv4, 1 IPv6 and 2 MAC; for policies 1 marks queuing and 0 plain QoS.
    uint8_t code;         // access-list protocol or queuing flag
    // Selects the array of applied names, the pair of attach and detach functions and the way
    // their results are handled.
    bool qos;
    const char *entry_trace;
    const char *src_trace;
    const char *stored_trace;
    const char *del_ok_log;     // port log on a detach (null none)
    const char *add_ok_log;     // port log on an attach (null none)
    const char *del_fail_err;   // error on a refused detach (null none)
    const char *add_fail_err;   // error on a refused attach (null none)
    const char *del_ok_dbg;     // debug on a detach (null none)
    const char *add_ok_dbg;     // debug on an attach (null none)
    const char *add_fail_dbg;   // debug on a refused attach (null none)
    const qk_name_texts *texts;
};

// One field name yields both offsets and the text table, so the value block and the download
// record must use the same member name and a matching table must exist: ipacl_in needs
// qk_ipacl_in_texts.
#define QK_ACL_ROW(id, field, slot, dir, proto, entry, src, stored, del_ok, add_ok, del_fail, add_fail, del_dbg,   \
                   add_dbg, add_fail_dbg)                                                                          \
    {id,     QK_ACL_NAME_LEN, offsetof(qk_intf_cfg_vals_t, field), offsetof(qk_cfg_for_dp_t, field), slot, dir,     \
     proto,  false,           entry,                               src,                              stored, del_ok, \
     add_ok, del_fail,        add_fail,                            del_dbg,                          add_dbg,         \
     add_fail_dbg,            &qk_##field##_texts}

const qk_name_attr qk_ip_in_acl = QK_ACL_ROW(23, ipacl_in, 0, 1, 0, "%s:%d entering \n", "%s: src name=%s\n",
                                             "%s: added acl_name = %s,\n", "IP ACL IN cfg success: Delete ACL :%s \n",
                                             "IP ACL IN cfg success: Add ACL :%s \n", nullptr, nullptr, nullptr,
                                             nullptr, nullptr);
const qk_name_attr qk_ip_out_acl =
    QK_ACL_ROW(24, ipacl_out, 1, 2, 0, "%s:%d entering \n", "%s: src ip acl out name %s\n",
               "%s: pre added dst name =  %s\n", "IP ACL OUT success: Delete ACL :%s \n",
               "IP ACL OUT cfg success: Add ACL :%s \n", nullptr, nullptr, nullptr, nullptr, nullptr);
const qk_name_attr qk_ipv6_in_acl =
    QK_ACL_ROW(25, ipv6acl_in, 2, 1, 1, "%s:%d entering \n", "%s: src name=%s\n", "%s: added ipv6 acl_name = %s,\n",
               "IP ACL IN cfg success: Delete ACL :%s \n", "IP ACL IN cfg success: Add ACL :%s \n", nullptr, nullptr,
               nullptr, nullptr, nullptr);
const qk_name_attr qk_ipv6_out_acl =
    QK_ACL_ROW(26, ipv6acl_out, 3, 2, 1, "%s:%d entering \n", "%s: src ip acl out name %s\n",
               "%s: pre added dst name =  %s\n", "IP ACL OUT cfg success: Delete ACL :%s \n",
               "IP ACL OUT cfg success: Add ACL :%s \n", nullptr, nullptr, nullptr,
               "IP ACL iPv6 out cfg success: ADD ACL :%s \n", "IP ACL IPv6 out cfg add failed: ADD ACL :%s \n");
const qk_name_attr qk_mac_in_acl =
    QK_ACL_ROW(27, macacl_in, 4, 1, 2, "%s:%d entering acl copy fn\n", "%s: src name=%s\n",
               "%s: added acl_name = %s\n", nullptr, nullptr, "MAC ACL cfg del failed: Delete ACL :%s \n",
               "MAC ACL cfg add failed: ADD ACL :%s \n", "MAC ACL cfg success: Delete ACL :%s \n",
               "MAC ACL cfg success: ADD ACL :%s \n", nullptr);
const qk_name_attr qk_mac_out_acl =
    QK_ACL_ROW(28, macacl_out, 5, 2, 2, "%s:%d entering acl copy fn\n", "%s: src name=%s\n",
               "%s: added acl_name = %s\n", "MAC_ACL_OUT config, del_acl_name = %s\n",
               "MAC_ACL_OUT config, add_acl_name = %s\n", "MAC ACL cfg del failed: Delete ACL :%s \n",
               "MAC ACL cfg add failed: ADD ACL :%s \n", "MAC ACL cfg success: Delete ACL :%s \n",
               "MAC ACL cfg success: ADD ACL :%s \n", nullptr);

// Leaves every result text null, so a policy's detach and attach print none of the success or
// failure lines that access lists have.
#define QK_QOS_ROW(id, field, slot, dir, queuing, stored, texts)                                                    \
    {id,      QK_QOS_NAME_LEN, offsetof(qk_intf_cfg_vals_t, field), offsetof(qk_cfg_for_dp_t, field), slot, dir,     \
     queuing, true,            "%s:%d entering \n",                 "%s: src name=%s\n",             stored, nullptr, \
     nullptr, nullptr,         nullptr,                             nullptr,                         nullptr,         \
     nullptr, &texts}

// Direction 2 for the inbound policy is the reverse of the access-list rows; copying the value
// from one of those would swap the directions.
const qk_name_attr qk_qos_in = QK_QOS_ROW(29, qos_in, 0, 2, 0, "%s: added qos_name = %s\n", qk_qos_texts);
const qk_name_attr qk_qos_out = QK_QOS_ROW(30, qos_out, 1, 1, 0, "%s: added qos_name = %s\n", qk_qos_texts);
const qk_name_attr qk_queue_out = QK_QOS_ROW(32, queue_out, 2, 1, 1, "%s: added queue_name = %s\n", qk_queue_texts);

// The name length of a member: 41 or 65.
uint32_t qk_name_len(const qk_name_attr &a)
{
    // Yields one of the two constants whatever the row holds, so that an index of length minus one
    // stays inside the 65-byte buffers.
    return a.len == QK_QOS_NAME_LEN ? QK_QOS_NAME_LEN : QK_ACL_NAME_LEN;
}

// Finds the name by its byte offset in the block. The const is cast away because the copy writes
// through this pointer; the apply uses it only to read.
char *qk_name_in(const qk_name_attr &a, const qk_intf_cfg_vals_t &vals)
{
    return reinterpret_cast<char *>(const_cast<qk_intf_cfg_vals_t *>(&vals)) + a.field;
}

// The applied name of the port.
char *qk_name_applied(const qk_name_attr &a, qk_port_entry_t *port)
{
    return a.qos ? port->qos_policy_names[a.slot] : port->acl_names[a.slot];
}

// Looks at the whole field and not just the first byte, so a name counts as empty only when all
// its bytes are zero. This is why a removed name is cleared over its full length.
bool qk_name_empty(const char *name, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++)
        if (name[i])
            return false;
    return true;
}

// Takes one name from the download record into the value block. Returns -1 only when the arguments
// are refused; a deletion counts as success.
int32_t qk_name_copy(const qk_name_attr &a, qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg, const char *function)
{
    QK_CFG_DBG(a.entry_trace, function, __LINE__);
    if (!qk_cfg_copy_ok(vals, cfg, function))
        return -1;
    const uint32_t len = qk_name_len(a);
    // A copy for the trace alone: the name in the record may fill its field without a terminator,
    // and the record is const.
    char src[QK_ACL_NAME_LEN] = {};
    memcpy(src, reinterpret_cast<const uint8_t *>(cfg) + a.rec, len);
    src[len - 1] = '\0';
    QK_CFG_DBG(a.src_trace, function, src);
    char *stored = qk_name_in(a, *vals);
    // A deletion clears the stored name and returns before the store below, so a name that comes
    // with it in the record has no effect.
    if (qk_cfg_deleted(cfg, a.id)) {
        memset(stored, 0, a.len);
        return 0;
    }
    // An access-list name that fills all 65 bytes is kept as its first 64 characters, a policy
    // name of 41 as its first 40.
    memcpy(stored, reinterpret_cast<const uint8_t *>(cfg) + a.rec, len);
    stored[len - 1] = '\0';  // kept as text: the last byte is the terminator
    QK_CFG_DBG(a.stored_trace, function, stored);
    return 0;
}

// Both families take the same four arguments, which lets one row's code stand for the protocol or
// for the queuing flag. The apply reads 0 as success.
uint32_t qk_name_attach(const qk_name_attr &a, const char *name, uint32_t ltl)
{
    return a.qos ? qk_dp_add_qos(name, a.dir, ltl, a.code) : qk_dp_add_acl(name, a.dir, ltl, a.code);
}

uint32_t qk_name_detach(const qk_name_attr &a, const char *name, uint32_t ltl)
{
    return a.qos ? qk_dp_delete_qos(name, a.dir, ltl, a.code) : qk_dp_delete_acl(name, a.dir, ltl, a.code);
}

// First settles on two flags and two names, then updates the port entry, then detaches and
// attaches. An interface name wins over the profile's. Returns -1 for refused arguments and 1 when
// an access-list operation fails; for a policy the result of the attach is passed on as it is.
int32_t qk_name_apply(const qk_name_attr &a, qk_port_entry_t *port, const qk_intf_cfg_t *prof,
                      const qk_intf_cfg_t *intf, const char *function)
{
    const char *entry = a.qos ? (a.code ? "%s:%d entering qk applying queue fn\n" : "%s:%d entering qk applying qos fn\n")
                        : a.code == 2 ? "%s:%d entering qk applying acl fn\n"
                                      : "%s:%d entering \n";
    QK_CFG_DBG(entry, function, __LINE__);
    if (!qk_cfg_apply_ok(port, prof, intf, function, "%s: invalid args\n"))
        return -1;
    const uint32_t ltl = port->ltl;
    if (a.qos)
        QK_CFG_DBG("%s ltl %u pc_ltl %u\n", function, ltl, port->pc_ltl);
    char *applied = qk_name_applied(a, port);
    // Both buffers have the larger length and start as zeros, so a 41-byte policy name fits and
    // has zeros after it.
    char target[QK_ACL_NAME_LEN] = {}, current[QK_ACL_NAME_LEN] = {};
    // The old name is saved here because the port entry is overwritten before the detach, which
    // still needs it.
    memcpy(current, applied, a.len);
    bool detach = false, attach = false;
    const bool has_current = !qk_name_empty(current, a.len);

    const qk_name_texts &t = *a.texts;
    // With A applied and B set on the interface, current is A and target is B: A is detached, then
    // B attached. The profile's name is not looked at in this branch.
    if (qk_cfg_sets(intf, a.id)) {
        // Interface override: only a non-empty name is attached.
        const char *name = qk_name_in(a, intf->vals);
        if (t.intf_first)
            QK_CFG_DBG(t.intf_first, function, __LINE__, name, current);
        if (has_current) {
            detach = true;
            QK_CFG_DBG(t.intf_detach, __LINE__, current);
        }
        // An empty name on the interface is an override too and means no name at all: with A
        // applied, only the detach of A remains, even if the profile has a name.
        if (!qk_name_empty(name, a.len)) {
            memcpy(target, name, a.len);
            attach = true;
            if (a.qos)
                QK_CFG_DBG(t.intf_attach, function, __LINE__, name);
            else
                QK_CFG_DBG(t.intf_attach, __LINE__, name);
        }
    } else if (intf) {
        if (has_current) {
            detach = true;
            QK_CFG_DBG(t.intf_only_detach, __LINE__, current);
        }
        // The interface entry says nothing about this attribute, so the profile's name is taken.
        // If the profile has none either, just the detach of the old name is left.
        if (qk_cfg_sets(prof, a.id)) {
            memcpy(target, qk_name_in(a, prof->vals), a.len);
            attach = true;
            QK_CFG_DBG(t.intf_pp_attach, __LINE__, qk_name_in(a, prof->vals));
        }
    } else if (qk_cfg_sets(prof, a.id)) {
        // Without an interface entry the outcome is the same as for an entry that lacks the
        // attribute; the two branches differ in their trace texts.
        memcpy(target, qk_name_in(a, prof->vals), a.len);
        QK_CFG_DBG(t.pp_attach, function, __LINE__, qk_name_in(a, prof->vals));
        if (has_current) {
            detach = true;
            QK_CFG_DBG(t.pp_detach, __LINE__, current);
        }
        attach = true;
    } else if (!has_current) {
        // Nothing is configured and nothing is carried, so the port entry stays untouched and
        // neither module is called.
        QK_CFG_DBG(t.nothing1, function);
        QK_CFG_DBG(t.nothing2, function);
        return 0;
    } else {
        // The name was applied earlier and is now configured nowhere, so it has to go.
        detach = true;
        QK_CFG_DBG(t.none_detach, __LINE__, current);
    }
    if (detach && !attach) {
        if (t.zero_named)
            QK_CFG_DBG(t.zero, function, __LINE__);
        else
            QK_CFG_DBG(t.zero, __LINE__);
        // The whole field is cleared, since the next apply judges by all its bytes whether the
        // port carries a name.
        memset(applied, 0, a.len);
    } else if (attach) {
        // Copying the full length also removes the tail of a longer old name.
        memcpy(applied, target, a.len);
    }
    const uint32_t len = qk_name_len(a);
    // The names go to the calls below as text, so both are ended here at the length of their
    // family.
    target[len - 1] = '\0';
    current[len - 1] = '\0';

    // Reached with neither flag when the port carries nothing and the interface's name is empty,
    // or when an interface entry lacks the attribute and the profile has none.
    if (!attach && !detach)
        return 0;

    // The detach has to come first: when both names are the same, the other order would take off
    // what was just attached.
    if (detach) {
        if (a.qos) {
            // The policy's detach goes to the agent whatever it answers.
            QK_CFG_DBG(" %s Delete operation, send notification qos_dir %uprotocol  %u\n", function, a.dir, a.code);
            qk_name_detach(a, current, ltl);
        } else if (qk_name_detach(a, current, ltl) != 0) {
            if (a.del_fail_err)
                QK_CFG_ERR(a.del_fail_err, current);
            // A refused detach ends the apply, so the new list is not attached on top of the old
            // one.
            return 1;
        } else {
            if (a.del_ok_log)
                QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, a.del_ok_log, current);
            if (a.del_ok_dbg)
                QK_CFG_DBG(a.del_ok_dbg, current);
        }
    }
    if (!attach)
        return 0;
    if (a.qos) {
        // Tested only after the detach, so a channel member still sheds a policy it carried
        // itself. The port entry already holds the chosen name at this point, although nothing is
        // attached.
        if (port->pc_ltl != 0) {
            // A channel member gets its policy through the channel.
            QK_CFG_DBG("%s Member ADD dropped\n", function);
            return 0;
        }
        QK_CFG_DBG(" %s Add operation, send notification\n", function);
        return (int32_t)qk_name_attach(a, target, ltl);
    }
    // Whatever code the access-list module answers with, the caller sees 1.
    if (qk_name_attach(a, target, ltl) != 0) {
        if (a.add_fail_err)
            QK_CFG_ERR(a.add_fail_err, target);
        if (a.add_fail_dbg)
            QK_CFG_DBG(a.add_fail_dbg, target);
        return 1;
    }
    if (a.add_ok_log)
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, a.add_ok_log, target);
    if (a.add_ok_dbg)
        QK_CFG_DBG(a.add_ok_dbg, target);
    return 0;
}

}  // namespace

// Makes the public pair for one attribute, for example qk_dp_copy_ip_in_acl and
// qk_dp_apply_ip_in_acl. The function name is taken inside each generated body, so the shared
// routines trace under the name that was called.
#define QK_NAME_FUNCS(name, attr)                                                                                   \
    int32_t qk_dp_copy_##name(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)                               \
    {                                                                                                               \
        return qk_name_copy(attr, vals, cfg, __func__);                                                             \
    }                                                                                                               \
    int32_t qk_dp_apply_##name(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)                    \
    {                                                                                                               \
        return qk_name_apply(attr, port, prof, intf, __func__);                                                     \
    }

QK_NAME_FUNCS(ip_in_acl, qk_ip_in_acl)
QK_NAME_FUNCS(ip_out_acl, qk_ip_out_acl)
QK_NAME_FUNCS(ipv6_in_acl, qk_ipv6_in_acl)
QK_NAME_FUNCS(ipv6_out_acl, qk_ipv6_out_acl)
QK_NAME_FUNCS(mac_in_acl, qk_mac_in_acl)
QK_NAME_FUNCS(mac_out_acl, qk_mac_out_acl)
QK_NAME_FUNCS(qos_in, qk_qos_in)
QK_NAME_FUNCS(qos_out, qk_qos_out)
QK_NAME_FUNCS(queue_out, qk_queue_out)

// The in-bound queuing policy is carried but not valid: nothing is stored
// or applied.
int32_t qk_dp_copy_queue_in(qk_intf_cfg_vals_t *, const qk_cfg_for_dp_t *)
{
    QK_CFG_DBG("%s:%d This is not a valid config \n", __func__, __LINE__);
    return 0;
}

// Answers 0, so the attribute does not count as a failed apply.
int32_t qk_dp_apply_queue_in(qk_port_entry_t *, qk_intf_cfg_t *, qk_intf_cfg_t *)
{
    QK_CFG_DBG("%s:%d This is not a valid config \n", __func__, __LINE__);
    return 0;
}
