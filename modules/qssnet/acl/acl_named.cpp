// A port's ACL items by name, as the configuration apply hands them over:
// the attachment of a named ACL to a port and direction, kept as a forward
// reference while no ACL of that name exists, and its detachment.
#include <cstring>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"
#include "porttable/qk_port_entry.h"

namespace {

// Merges the direction into the node's LTL node of the LTL or appends the
// new one: false when it could not be appended (the new node is freed).
bool qk_acl_merge_ltl_node(qk_acl_name_node_t *node, qk_acl_ltl_node_t *ln)
{
    // A node keeps one entry per LTL, so a second direction is ORed into the entry found: {ingress
    // 1, egress 0} merged with {0, 1} becomes {1, 1}. The passed ln is used up on each path,
    // linked or freed, so callers must not touch it afterwards.
    if (qk_acl_ltl_node_t *have = qk_get_acl_ltl_node(node, ln->ltl)) {
        have->ingressValid |= ln->ingressValid;
        have->egressValid |= ln->egressValid;
        qk_acl_free_mem(ln);
        return true;
    }
    if (!qk_list_enqueue_default(&node->ltl_list, &ln->elem, ln)) {
        ACL_LOG(QKDEBUG_ERROR, "%s:%d adding ltlNode into list failed", __func__, __LINE__);
        qk_acl_free_mem(ln);
        return false;
    }
    return true;
}

// True while a protocol still has a forward-reference flag for this LTL in this direction.
// qk_dp_delete_acl asks it before clearing port bits that the protocols share.
bool any_flag(uint8_t dir, uint32_t ltl)
{
    return qk_acl_fwref(dir, QK_ACL_PROTO_IPV4)[ltl] || qk_acl_fwref(dir, QK_ACL_PROTO_IPV6)[ltl] ||
           qk_acl_fwref(dir, QK_ACL_PROTO_MAC)[ltl];
}

}  // namespace

// Returns 0 when attached or kept as a forward reference, 1 on failure. A registered name is
// applied at once through its laclid; an unknown one is recorded in qk_acl_forward_ref_list, where
// qk_ses_commit picks it up once an ACL of that name is installed.
uint32_t qk_dp_add_acl(const char *name_in, uint8_t dir, uint32_t ltl, uint32_t proto_in)
{
    char name[QK_ACL_NAME_LEN] = {};
    // strncpy writes no terminator when it truncates; the zeroed buffer and the length less one
    // keep the last byte 0.
    strncpy(name, name_in, QK_ACL_NAME_LEN - 1);
    uint8_t proto = (uint8_t)proto_in;
    ACL_LOG(QKDEBUG_DEBUG, "%s add_acl_name = %s, acl_dir %d,acl_ltl %d", __func__, name, dir, ltl);
    // Both paths below need this entry, so it is allocated before the name is looked up.
    auto *ln = static_cast<qk_acl_ltl_node_t *>(QK_ACL_ZALLOC(sizeof(qk_acl_ltl_node_t)));
    if (!ln) {
        ACL_LOG(QKDEBUG_ERROR, "%s ltlNode creation failed", __func__);
        return 1;
    }
    ln->ltl = ltl;
    ln->ingressValid = dir == QK_ACL_DIR_IN;
    ln->egressValid = dir == QK_ACL_DIR_OUT;
    if (qk_acl_name_node_t *node = qk_get_acl_id_node(name, 0, &qk_acl_name_laclid_list)) {
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d calling apply to add ACL", __func__, __LINE__);
        // No free on failure here, since the merge has already released ln.
        if (!qk_acl_merge_ltl_node(node, ln))
            return 1;
        // Tells qk_dp_delete_acl and qk_del_acl that the node's LTL list has ports to look at.
        node->ltlListValid = 1;
        if (qk_acl_apply_to_port(node->laclid, dir, ltl) != 0) {
            ACL_LOG(QKDEBUG_ERROR, "%s: ERROR in apply acl to port ", __func__);
            return 1;
        }
        return 0;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s ACL NOT EXIST, forward reference case ", __func__);
    qk_acl_name_node_t *fr = qk_get_acl_id_node(name, 0, &qk_acl_forward_ref_list);
    if (!fr) {
        ACL_LOG(QKDEBUG_DEBUG, "new fr node,acl_name %s, ltl %d, dir %d", name, ltl, dir);
        // The id is 0 because no ACL exists yet; forward references are found by name alone.
        fr = qk_acl_new_name_node(name, 0, proto);
        if (!fr) {
            ACL_LOG(QKDEBUG_ERROR, "%s  unable to allocate memory", __func__);
            qk_acl_free_mem(ln);
            return 1;
        }
        // A fresh node has no entry to merge with, so ln is linked directly. If that fails, ln
        // belongs to no list and has to be freed apart from fr.
        if (!qk_list_enqueue_default(&fr->ltl_list, &ln->elem, ln)) {
            ACL_LOG(QKDEBUG_ERROR, "%s:%d adding ltlNode into list failed", __func__, __LINE__);
            qk_acl_free_mem(ln);
            qk_acl_free_name_node(fr);
            return 1;
        }
        if (!qk_add_aclName_laclid_entry(fr, &qk_acl_forward_ref_list)) {
            ACL_LOG(QKDEBUG_ERROR, "%s  ERROR in adding aclName and laclid pair", __func__);
            qk_acl_free_name_node(fr);
            return 1;
        }
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d end", __func__, __LINE__);
    } else if (!qk_acl_merge_ltl_node(fr, ln)) {
        return 1;
    }
    if (!qk_get_ltl_port_entry_valid(ltl)) {
        ACL_LOG(QKDEBUG_ERROR, "can not find port entry ltl %d", ltl);
        return 1;
    }
    // The last argument 1 sets the flow mask; the detachment passes 0 to clear it.
    if (qk_acl_fwref_config_flowmask(ltl, proto, dir, 1) != 0) {
        ACL_LOG(QKDEBUG_ERROR, "%s: can not config flow_mask for the ltl %d", __func__, ltl);
        return 1;
    }
    if (dir == QK_ACL_DIR_IN || dir == QK_ACL_DIR_OUT) {
        static const char *const set_in[3] = {"%s:%d set FR ip ingress bit", "%s: set FR ipv6 ingress bit",
                                              "%s:%d set FR mac ingress bit"};
        static const char *const set_out[3] = {"%s:%d set FR ip egress bit", "%s:%d set FR ipv6 egress bit",
                                               "%s:%d set FR mac egress bit"};
        // The message tables are indexed by protocol, and this check keeps a value above MAC from
        // reading past their three entries.
        if (proto <= QK_ACL_PROTO_MAC)
            ACL_LOG(QKDEBUG_DEBUG, (dir == QK_ACL_DIR_IN ? set_in : set_out)[proto], __func__, __LINE__);
        qk_acl_fwref_port_set(ltl, proto, dir);
        ACL_LOG(QKDEBUG_DEBUG, dir == QK_ACL_DIR_IN ? "set stage bit got ingress" : "set stage bit got egress");
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s return from forward reference case ", __func__);
    return 0;
}

// Looks in the registered names first and then in the forward references, the same order as the
// attachment. A name found in neither gives 0, so detaching twice is no error.
uint32_t qk_dp_delete_acl(const char *name_in, uint8_t dir, uint32_t ltl, uint32_t proto_in)
{
    char name[QK_ACL_NAME_LEN] = {};
    strncpy(name, name_in, QK_ACL_NAME_LEN - 1);
    uint8_t proto = (uint8_t)proto_in;
    ACL_LOG(QKDEBUG_DEBUG, "%s del_acl_name = %s", __func__, name);
    if (qk_acl_name_node_t *node = qk_get_acl_id_node(name, 0, &qk_acl_name_laclid_list)) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: delete port laclid = %d, acl_dir = %d, ltl = %d", __func__, node->laclid, dir, ltl);
        uint32_t rc = qk_acl_remove_from_port(node->laclid, dir, ltl);
        // A result of 4 is accepted like 0, and the LTL list is still brought up to date.
        if (rc != 0 && rc != 4) {
            ACL_LOG(QKDEBUG_ERROR, "%s: ERROR in remove acl from port ", __func__);
            return 1;
        }
        if (!node->ltlListValid)
            return 0;
        ACL_LOG(QKDEBUG_DEBUG, "%d line try to remove ltl node", __LINE__);
        if (qk_acl_ltl_node_t *l = qk_get_acl_ltl_node(node, ltl)) {
            // Only the given direction is dropped. An entry {ingress 1, egress 1} detached on
            // egress becomes {1, 0} and stays; it is unlinked and freed once both are 0.
            if (dir == QK_ACL_DIR_IN)
                l->ingressValid = 0;
            else if (dir == QK_ACL_DIR_OUT)
                l->egressValid = 0;
            if (!l->ingressValid && !l->egressValid) {
                if (!qk_list_remove_default(&node->ltl_list, &l->elem, l)) {
                    ACL_LOG(QKDEBUG_ERROR, "%s:%d remove node from list failed", __func__, __LINE__);
                    return 1;
                }
                qk_acl_free_mem(l);
            }
        }
        // With the last port gone the mark is taken back, so that qk_del_acl does not build a
        // forward reference for a name without ports.
        if (!node->ltl_list.head)
            node->ltlListValid = 0;
        return 0;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s del forward reference case ", __func__);
    qk_acl_name_node_t *fr = qk_get_acl_id_node(name, 0, &qk_acl_forward_ref_list);
    if (!fr) {
        ACL_LOG(QKDEBUG_DEBUG, "No fr node error,acl_name %s, ltl %d, dir %d", name, ltl, dir);
        return 0;
    }
    ACL_LOG(QKDEBUG_DEBUG, "node->name %s acl_ltl %d acl_dir %d ", fr->acl_name, ltl, dir);
    ACL_LOG(QKDEBUG_DEBUG, "get port entry");
    // The port's flag words are changed further down, so the entry is fetched before the reference
    // is altered; a missing port returns with the reference intact.
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
    if (!port) {
        ACL_LOG(QKDEBUG_ERROR, "can not find port entry ltl %d", ltl);
        return 1;
    }
    // A failure is only logged, and the detachment goes on.
    if (qk_acl_fwref_config_flowmask(ltl, proto, dir, 0) != 0)
        ACL_LOG(QKDEBUG_ERROR, "%s: can not config clr flow_mask for the ltl %d", __func__, ltl);
    if (qk_acl_ltl_node_t *l = qk_get_acl_ltl_node(fr, ltl)) {
        ACL_LOG(QKDEBUG_DEBUG, "found ltl node acl_dir %d ", dir);
        if (dir == QK_ACL_DIR_IN || dir == QK_ACL_DIR_OUT) {
            static const char *const clr_in[3] = {"clear ipport ingress bit %d ", "clear ipv6 port ingress bit %d ",
                                                  "clear mac ingress bit %d "};
            static const char *const clr_out[3] = {"%s:%d reset FR ipport egress to 0",
                                                   "%s:%d reset FR ipv6 port egress to 0",
                                                   "%s:%d reset FR macport egress to 0"};
            (dir == QK_ACL_DIR_IN ? l->ingressValid : l->egressValid) = 0;
            if (proto <= QK_ACL_PROTO_MAC) {
                // This protocol's flag has to be cleared before any_flag is asked, or the answer
                // would still count the reference being removed.
                __atomic_store_n(&qk_acl_fwref(dir, proto)[ltl], 0, __ATOMIC_RELEASE);
                if (dir == QK_ACL_DIR_IN)
                    ACL_LOG(QKDEBUG_DEBUG, clr_in[proto], ltl);
                else
                    ACL_LOG(QKDEBUG_DEBUG, clr_out[proto], __func__, __LINE__);
            }
            // With IPv4 and MAC references on one port and direction, removing IPv4 leaves the MAC
            // flag set and this block is skipped; removing MAC afterwards enters it.
            if (!any_flag(dir, ltl)) {
                ACL_LOG(QKDEBUG_DEBUG, "line %d clearing stage bits here", __LINE__);
                // Stays 0 for an unknown protocol, and the AND with ~0 then changes nothing. With
                // bits 4, a parse_flags of 0x0f becomes 0x0b.
                uint32_t bits = 0;
                switch (proto) {
                case QK_ACL_PROTO_IPV4:
                    ACL_LOG(QKDEBUG_DEBUG, "%s:%d: In IPv4 protocol clear parse", __func__, __LINE__);
                    bits = 4;
                    break;
                case QK_ACL_PROTO_IPV6:
                    ACL_LOG(QKDEBUG_DEBUG, "%s:%d: In IPv6 protocol clear parse", __func__, __LINE__);
                    bits = 4;
                    break;
                case QK_ACL_PROTO_MAC:
                    ACL_LOG(QKDEBUG_DEBUG, "%s:%d: In L2 protocol clear parse", __func__, __LINE__);
                    bits = 7;
                    break;
                default: ACL_LOG(QKDEBUG_DEBUG, "unknown value"); break;
                }
                __atomic_fetch_and(&port->parse_flags, ~bits, __ATOMIC_RELEASE);
                __atomic_fetch_and(&port->egress_flags, ~bits, __ATOMIC_RELEASE);
                if (dir == QK_ACL_DIR_IN) {
                    __atomic_fetch_and(&port->stage_mask, ~(1ull << QK_STAGE_INGRESS_ACL), __ATOMIC_RELEASE);
                    ACL_LOG(QKDEBUG_DEBUG, "%s: In clear stage bit", __func__);
                } else {
                    __atomic_fetch_and(&port->flags, ~(1ull << QK_STAGE_EGRESS_ACL), __ATOMIC_RELEASE);
                    ACL_LOG(QKDEBUG_DEBUG, "%s: In ACLCOMP_EGRESS clear", __func__);
                }
            }
        }
        if (!l->ingressValid && !l->egressValid) {
            ACL_LOG(QKDEBUG_DEBUG, "remove ltl from ltlnode list");
            // The list element is embedded in the entry, so the entry is freed only after it has
            // been unlinked; on failure it is still linked and is kept.
            if (!qk_list_remove_default(&fr->ltl_list, &l->elem, l)) {
                ACL_LOG(QKDEBUG_ERROR, "%s:%d remove node from list failed", __func__, __LINE__);
                return 1;
            }
            ACL_LOG(QKDEBUG_DEBUG, "line %d free ltlNode", __LINE__);
            qk_acl_free_mem(l);
        }
    }
    // Checked even when no entry matched the LTL. A forward reference without ports has nothing
    // left to attach, so it leaves the global list and is then freed.
    if (!fr->ltl_list.head) {
        ACL_LOG(QKDEBUG_DEBUG, "list empty, delete fr node");
        if (qk_list_remove_default(&qk_acl_forward_ref_list, &fr->elem, fr))
            qk_acl_free_name_node(fr);
        else
            ACL_LOG(QKDEBUG_ERROR, "%s:%d Failed to remove acl %s from list", __func__, __LINE__, name);
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s return from del forward reference case ", __func__);
    return 0;
}
