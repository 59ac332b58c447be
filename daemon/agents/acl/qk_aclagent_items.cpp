// The ACL agent's per-port items of profiles and interfaces: the six access
// lists (IPv4, IPv6, MAC, each ingress and egress) and the error-disable
// value; the parse of their component, and each item's validation, change
// check, copy of a change, copy into the download record and port detach.
#include <cstddef>
#include <cstring>

#include "agents/acl/aclqos_cfg.h"
#include "agents/acl/qk_acl_agent.h"
#include "agents/acl/qk_aclagent_log.h"
#include "agents/cdm/qk_cdm_items.h"
#include "codec/cfg_items_msgs.h"
#include "dpa_call.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"

namespace {

// Turns a port's access-list commands into stored configuration and carries that configuration on
// to the data path. The parser writes one command into the holder's record and notes the item id;
// the change check then compares that record with the stored one, the copy step applies the marked
// operation to the stored record, and a further copy fills the download record. Six access-list
// items share one set of helpers driven by a table of offsets, while error-disable has its own
// handlers built on the same helpers. Detach is the step that calls the data path itself. On the
// VXLAN gateway card these steps return success without touching a record.
constexpr const char *VXLAN_GW_TEXT = "%s: ACL is not supported on SW_CARD_ID_TQL_VXLAN_GW, returning QK_DPA_STATUS_OK\n";
constexpr uint32_t ERRDIS_ITEM = 66;

// The traces of an access-list item differ by direction and family.
enum acl_trace { TR_IN, TR_OUT, TR_MAC };

// An access-list item: its id, where it lives, its detach codes, its traces.
struct acl_item {
    // Also the index of this item's operation byte in a record's change array, as name_copy_change
    // reads it.
    uint32_t id;
    // Offset within qk_prof_intf_cfg, which both the profile and the interface record embed as
    // cfg, so one offset serves both kinds.
    size_t cfg_off;
    size_t dp_off;
    // 1 for ingress and 2 for egress; name_detach sends it at byte 65 of its request.
    uint8_t dir;
    // 0 for IPv4, 1 for IPv6 and 2 for MAC; name_detach sends it at byte 70 of its request.
    uint8_t proto;
    acl_trace tr;
};
// The row order must match the enum below, because the handlers index this table by IP_IN to
// MAC_OUT. V6_OUT is 3, for instance, and ITEMS[3] is the row with id 26, egress, IPv6.
constexpr acl_item ITEMS[6] = {
    {23, offsetof(qk_prof_intf_cfg, ipacl_in), offsetof(qk_cfg_for_dp_t, ipacl_in), 1, 0, TR_IN},
    {24, offsetof(qk_prof_intf_cfg, ipacl_out), offsetof(qk_cfg_for_dp_t, ipacl_out), 2, 0, TR_OUT},
    {25, offsetof(qk_prof_intf_cfg, ipv6acl_in), offsetof(qk_cfg_for_dp_t, ipv6acl_in), 1, 1, TR_IN},
    {26, offsetof(qk_prof_intf_cfg, ipv6acl_out), offsetof(qk_cfg_for_dp_t, ipv6acl_out), 2, 1, TR_OUT},
    {27, offsetof(qk_prof_intf_cfg, macacl_in), offsetof(qk_cfg_for_dp_t, macacl_in), 1, 2, TR_MAC},
    {28, offsetof(qk_prof_intf_cfg, macacl_out), offsetof(qk_cfg_for_dp_t, macacl_out), 2, 2, TR_MAC},
};
enum { IP_IN, IP_OUT, V6_IN, V6_OUT, MAC_IN, MAC_OUT };
// Command keys 1-6 to their item.
constexpr uint32_t KEY_ITEM[7] = {0, 23, 24, 27, 28, 25, 26};

// The lines of the item handlers: the openings shared, the outcomes of a
// change check by item.
constexpr qk_cdm_item_log log_with(qk_cdm_item_line first, qk_cdm_item_line gone, qk_cdm_item_line added,
                                   qk_cdm_item_line same)
{
    return {
        .word = &qk_debug_print_qkaclagent,
        .no_holder = {QKDEBUG_ERROR, "%s: invalid args\n"},
        .bad_kind = {QKDEBUG_ERROR, "%s: invalid oid_type %d\n"},
        .no_prof = {QKDEBUG_ERROR, "%s: curr prof NULL\n"},
        .no_intf = {QKDEBUG_ERROR, "%s: curr intf NULL\n"},
        .first = first,
        .gone = gone,
        .added = added,
        .changed = {QKDEBUG_DEBUG, nullptr},
        .same = same,
        .copy_args = {QKDEBUG_ERROR, "%s: invalid arg.\n"},
        .copy_cfg = {QKDEBUG_ERROR, "%s: cfg is NULL\n"},
        .dp_args = {QKDEBUG_ERROR, "%s: invalid args\n"},
        .dp_kind = {QKDEBUG_ERROR, "%s: invalid oid_type %d\n"},
    };
}
// The null text stands for an outcome that has no line of its own; the MAC items use it for all
// four change outcomes.
constexpr qk_cdm_item_line NO_LINE = {QKDEBUG_DEBUG, nullptr};
constexpr qk_cdm_item_line OPER_ADD = {QKDEBUG_DEBUG, "%s add pp config as oper_add\n"};
constexpr qk_cdm_item_line OPER_DEL = {QKDEBUG_DEBUG, "%s add pp config as oper_del\n"};
constexpr qk_cdm_item_log LOG_IN =
    log_with(OPER_ADD, OPER_DEL, OPER_ADD, {QKDEBUG_DEBUG, "%s: no change in ip access in\n"});
constexpr qk_cdm_item_log LOG_OUT =
    log_with(NO_LINE, NO_LINE, NO_LINE, {QKDEBUG_DEBUG, "%s: no change in ip access out\n"});
constexpr qk_cdm_item_log LOG_MAC = log_with(NO_LINE, NO_LINE, NO_LINE, NO_LINE);
constexpr qk_cdm_item_log LOG_ERRDIS = log_with({QKDEBUG_DEBUG, "%s old_cfg is null add pp config as oper_add\n"},
                                                OPER_DEL, OPER_ADD, {QKDEBUG_DEBUG, "%s: no change in error disable\n"});

const qk_cdm_item_log &log_of(const acl_item &it)
{
    // IPv4 and IPv6 share a table per direction, while both MAC directions share LOG_MAC.
    return it.tr == TR_IN ? LOG_IN : it.tr == TR_OUT ? LOG_OUT : LOG_MAC;
}

char *name_of(qk_prof_intf_cfg *c, const acl_item &it)
{
    // The offset counts bytes, so the record is viewed as char before adding it. The result points
    // into the record: writing through it changes the configuration in place.
    return reinterpret_cast<char *>(c) + it.cfg_off;
}

bool vxlan_gw(const char *fn)
{
    // A true result tells the handler to return 0 at once, so the caller sees success although no
    // record was read or written.
    if (acl_card_type != QK_ACL_CARD_VXLAN_GW)
        return false;
    ACLAGENT_TRACE(VXLAN_GW_TEXT, fn);
    return true;
}

// The change operation of an item by presence and equality of its value.
template <typename Same>
int change_check(const qk_cdm_item_log &log, uint32_t kind, void *stored, qk_cfg_holder *holder, uint32_t item,
                 Same same, const char *fn)
{
    if (vxlan_gw(fn))
        return 0;
    ACLAGENT_TRACE("%s:\n", fn);
    // The helper sorts out presence on either side and calls back with two record views; the
    // lambda reduces them to their configurations, so each item supplies only its own equality
    // test.
    auto o = qk_cdm_item_check(log, kind, stored, holder, item, nullptr, fn,
                               [&](const qk_cdm_rec_view &ov, const qk_cdm_rec_view &nv) { return same(*ov.cfg, *nv.cfg); });
    // Only a bad argument or record gives 1. Changed and unchanged both give 0, so the return
    // value can't be used to learn whether the item changed.
    return o == QK_CDM_ITEM_BAD ? 1 : 0;
}

int name_changed(uint32_t kind, void *stored, qk_cfg_holder *holder, int i, const char *fn)
{
    const acl_item &it = ITEMS[i];
    return change_check(log_of(it), kind, stored, holder, it.id,
                        [&](qk_prof_intf_cfg &a, qk_prof_intf_cfg &b) {
                            // The whole fixed field is compared, including the bytes after the
                            // terminator. Names must therefore be zero-padded: two fields that
                            // both read "abc" but differ further on count as changed.
                            return memcmp(name_of(&a, it), name_of(&b, it), QK_CFG_ACL_NAME_SIZE) == 0;
                        },
                        fn);
}

// Applies one pending access-list change to the stored record. ov views the record being updated
// and nv the record holding the new name and the operation, so data flows from nv to ov only.
int name_copy_change(uint32_t kind, void *stored, void *scratch, int i, const char *fn)
{
    if (vxlan_gw(fn))
        return 0;
    ACLAGENT_TRACE("%s:\n", fn);
    qk_cdm_rec_view ov, nv;
    const acl_item &it = ITEMS[i];
    if (!qk_cdm_item_open_copy(log_of(it), kind, stored, scratch, &ov, &nv, fn))
        return 1;
    // The operation comes from the record with the change, not from the stored one, and is looked
    // up by item id: 23 for IPv4 ingress, for example.
    uint8_t oper = nv.change[it.id];
    if (it.tr == TR_IN)
        ACLAGENT_TRACE("%s:cfg_change_oper %d\n", fn, oper);
    if (oper == QK_CFG_OPER_ADD) {
        memcpy(name_of(ov.cfg, it), name_of(nv.cfg, it), QK_CFG_ACL_NAME_SIZE);
        if (it.tr == TR_IN)
            ACLAGENT_TRACE(it.proto == 0 ? "%s:add acl name %.65s\n" : "%s: add acl name %.65s\n", fn,
                           name_of(ov.cfg, it));
    } else if (oper == QK_CFG_OPER_DEL) {
        // Traced before the memset, since the old name is gone afterwards.
        if (it.tr != TR_MAC)
            ACLAGENT_TRACE("%s: del acl name %.65s\n", fn, name_of(ov.cfg, it));
        // A zeroed field is the form of "no access list": name_detach tests the first byte, and
        // the zeros keep later whole-field comparisons equal.
        memset(name_of(ov.cfg, it), 0, QK_CFG_ACL_NAME_SIZE);
    } else {
        ACLAGENT_ERR("%s: invalid cfg_change oper %d\n", fn, oper);
    }
    if (it.tr == TR_IN)
        ACLAGENT_TRACE("%s: acl name src=%.65s, dst=%.65s\n", fn, name_of(nv.cfg, it), name_of(ov.cfg, it));
    else
        ACLAGENT_TRACE("%s:done\n", fn);
    return 0;
}

int name_copy_for_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record, int i, const char *fn)
{
    if (vxlan_gw(fn))
        return 0;
    ACLAGENT_TRACE("%s:\n", fn);
    qk_cdm_rec_view v;
    const acl_item &it = ITEMS[i];
    if (!qk_cdm_item_open_dp(log_of(it), kind, dp, record, &v, fn))
        return 1;
    // The download record has its own layout, hence a second offset per item; the source still
    // goes through name_of.
    char *dst = reinterpret_cast<char *>(dp) + it.dp_off;
    memcpy(dst, name_of(v.cfg, it), QK_CFG_ACL_NAME_SIZE);
    if (it.tr == TR_IN)
        ACLAGENT_TRACE(kind == CDM_OID_TYPE_PROFILE ? "%s: profile acl name copied %.65s, dst %.65s\n"
                                                    : "%s: int acl name copied %.65s, dst %.65s\n",
                       fn, name_of(v.cfg, it), dst);
    ACLAGENT_TRACE("%s: done\n", fn);
    return 0;
}

// Detaches one port from an access list by name. It needs at least one of the two records, and at
// least one of those must hold a name for this item; otherwise it returns 1 without calling the
// data path.
int name_detach(qk_profile_cfg *prof, qk_interface_cfg *intf, uint32_t ltl, int i, const char *fn)
{
    if (vxlan_gw(fn))
        return 0;
    if (!prof && !intf) {
        ACLAGENT_ERR("%s: invalid args.\n", fn);
        return 1;
    }
    const acl_item &it = ITEMS[i];
    if (it.tr == TR_IN)
        ACLAGENT_TRACE("%s: ltl %d\n", fn, (int)ltl);
    else if (it.tr == TR_OUT)
        ACLAGENT_TRACE("%s:%d ltl %d \n", fn, __LINE__, (int)ltl);
    else
        ACLAGENT_TRACE("%s: \n", fn);
    const char *name = nullptr;
    // The interface's own name wins over the profile's. With "A" on the interface and "B" in the
    // profile, "A" is detached; with an empty interface name, "B" is.
    if (intf && name_of(&intf->cfg, it)[0])
        name = name_of(&intf->cfg, it);
    else if (prof && name_of(&prof->cfg, it)[0])
        name = name_of(&prof->cfg, it);
    if (!name) {
        ACLAGENT_ERR("%s: config is NULL\n", fn);
        return 1;
    }
    // The 71 bytes are the name from byte 0, the direction at 65, the port's ltl at 66 to 69 and
    // the protocol at 70.
    auto *req = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, 71));
    if (!req) {
        ACLAGENT_ERR("%s:%d  allocate memory failed for dport\n", fn, __LINE__);
        return 1;
    }
    memset(req, 0, 71);
    memcpy(req, name, QK_CFG_ACL_NAME_SIZE);
    req[65] = it.dir;
    // Byte 66 isn't aligned for a 32-bit value, so the port is copied bytewise rather than stored
    // through a pointer.
    memcpy(req + 66, &ltl, 4);
    req[70] = it.proto;
    if (i == MAC_OUT)
        ACLAGENT_TRACE("%s:%d qk detach port ltl = %d, acl_name = %.65s,dir %d, protocol %d\n", fn, __LINE__,
                       (int)ltl, name, it.dir, it.proto);
    else
        ACLAGENT_TRACE("%s:%d qk detach port ltl = %d, acl_name = %.65s,dir %d\n", fn, __LINE__, (int)ltl, name,
                       it.dir);
    // The session id is the global one that qk_aclagent_open sets after a successful open. The
    // answer comes back in the same buffer, but only the status is used here.
    uint32_t st = qk_dpa_call_indirect1(QK_ACLOP_DETACH_PORT, g_dp_session_id, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, req,
                                        71, nullptr);
    int rc = 0;
    if (st != 0) {
        ACLAGENT_ERR("%s:%d qk detach port failed ltl = %d, acl_name = %.65s,dir %d\n", fn, __LINE__, (int)ltl, name,
                     it.dir);
        // Failure is kept in rc instead of returning here, so that the request buffer is freed on
        // both paths.
        rc = 1;
    }
    qk_heap_free(qk_agent_heap, req);
    return rc;
}

}  // namespace

// Decodes one port access-list command into the holder's profile or interface record. The command
// key is read first and picks the field; the full decode then supplies the name and the is_set
// flag. The checks on key length, object type and holder all come before the decode, so those
// error returns have nothing to free.
int qk_parse_prof_intf_acl_cfg(const void *data, uint32_t len, cdm_oid_t *oid, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_prof_intf_acl_cfg";
    ACLAGENT_TRACE("%s: \n", fn);
    const void *v = nullptr;
    uint32_t klen = 0;
    int rc = cfg_record_find(16, data, (int)len, 1, &v, &klen);
    if (rc == TLVU_ERR_NOT_FOUND) {
        // A missing key is treated as one of length 0, so it falls into the length check below and
        // fails there.
        klen = 0;
    } else if (rc != 0) {
        ACLAGENT_ERR("%s: cmd key not found \n", fn);
        return 1;
    }
    // This check also guards the read of the key byte: when no key was found, v is still null.
    if (klen != 1) {
        ACLAGENT_ERR("%s: invalid cmd key length %d\n", fn, (int)klen);
        return 1;
    }
    uint8_t key = *static_cast<const uint8_t *>(v);
    qk_prof_intf_cfg *cfg;
    if (oid->type == CDM_OID_TYPE_PROFILE) {
        if (!holder || !holder->cfg) {
            ACLAGENT_ERR("%s: prof_cfg is NULL\n", fn);
            return 1;
        }
        ACLAGENT_TRACE("%s: CDM_OID_TYPE_PROFILE\n", fn);
        // Both branches end up with a pointer to the same embedded type, so the code after them no
        // longer depends on the object kind, except for the unset case.
        cfg = &static_cast<qk_profile_cfg *>(holder->cfg)->cfg;
    } else if (oid->type == CDM_OID_TYPE_INTF) {
        if (!holder || !holder->cfg) {
            ACLAGENT_ERR("%s: intf_cfg is NULL\n", fn);
            return 1;
        }
        ACLAGENT_TRACE("%s: CDM_OID_TYPE_INTF\n", fn);
        cfg = &static_cast<qk_interface_cfg *>(holder->cfg)->cfg;
    } else {
        ACLAGENT_ERR("%s: invalid oid_type %d\n", fn, (int)oid->type);
        return 1;
    }
    aclmgr_xlate_port_acl_t *cmd = nullptr;
    if (aclmgr_xlate_port_acl_to_struct(&cmd, data, (int)len, 0) != 0) {
        ACLAGENT_ERR("%s: acl_to_struct failed\n", fn);
        // cmd starts out null, and whatever a failed decode left in it is released here.
        tlvu_free(cmd);
        return 1;
    }
    if (!cmd) {
        ACLAGENT_ERR("%s: acl_to_struct returned NULL\n", fn);
        return 1;
    }
    ACLAGENT_TRACE("%s: acl_to_struct SUCCESS \n", fn);
    if (key >= 1 && key <= 6) {
        // Leaves the item id in the holder, so its user can tell which field this command touched.
        holder->cfg_type = KEY_ITEM[key];
        const acl_item *it = nullptr;
        // Looked up by id because keys and table rows are ordered differently: key 3 gives id 27,
        // which is row 4. Each id in KEY_ITEM for keys 1 to 6 has a row, so the pointer is set
        // when the loop ends.
        for (const acl_item &x : ITEMS)
            if (x.id == KEY_ITEM[key])
                it = &x;
        char *field = name_of(cfg, *it);
        // A profile takes the name from the command whatever is_set says. An interface takes it
        // only when is_set is nonzero, and otherwise has its field cleared.
        if (cmd->is_set || oid->type == CDM_OID_TYPE_PROFILE) {
            memcpy(field, cmd->acl_name, QK_CFG_ACL_NAME_SIZE);
            ACLAGENT_TRACE("%s:%d acl name %.65s\n", fn, __LINE__, field);
        } else {
            memset(field, 0, QK_CFG_ACL_NAME_SIZE);
            ACLAGENT_TRACE("%d:delete config in empty intf config\n", __LINE__);
        }
    } else if (key == 7) {
        holder->cfg_type = ERRDIS_ITEM;
        // The stored value is the inverse of the flag: is_set 1 stores 0, and is_set 0 stores 1.
        cfg->acl_errdisable = cmd->is_set ? 0 : 1;
        ACLAGENT_TRACE("%s:error disable in intf config is_set: %d acl_errdisable %d\n", fn, cmd->is_set,
                       cfg->acl_errdisable);
    } else {
        ACLAGENT_ERR("%s: invalid cmd_key_val %d\n", fn, key);
    }
    tlvu_free(cmd);
    ACLAGENT_TRACE("%s: done\n", fn);
    return 0;
}

// Accepts any configuration; the holder isn't looked at, so nothing is rejected at this stage.
int qk_is_acl_valid(qk_cfg_holder *)
{
    ACLAGENT_TRACE("%s: No-op\n", __func__);
    return 0;
}
int qk_is_err_disable_acl_valid(qk_cfg_holder *)
{
    ACLAGENT_TRACE("%s: No-op\n", __func__);
    return 0;
}
int qk_acl_mark_prof_intf_modified(cdm_oid_t *, qk_cfg_holder *)
{
    ACLAGENT_TRACE("%s: No-op\n", __func__);
    return 0;
}
// Only traces the object id, and tolerates a null one. No record or data-path state changes here.
int qk_acl_process_prof_intf_delete(cdm_oid_t *oid)
{
    ACLAGENT_TRACE("%s: No-op\n", __func__);
    if (oid)
        ACLAGENT_TRACE("%s: oid type %d user_type %d sap %d\n", __func__, oid->type, oid->user_type, (int)oid->sap);
    return 0;
}

// The index i binds the four generated functions to one row of ITEMS. The stringized names are
// passed down because __func__ inside the shared helpers would print the helper's name instead of
// the handler's.
#define QK_ACL_NAME_ITEM(i, check, copy, copy_dp, detach)                                              \
    int check(uint32_t kind, void *stored, qk_cfg_holder *holder)                                       \
    {                                                                                                   \
        return name_changed(kind, stored, holder, i, #check);                                           \
    }                                                                                                   \
    int copy(uint32_t kind, void *stored, void *scratch) { return name_copy_change(kind, stored, scratch, i, #copy); } \
    int copy_dp(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)                                       \
    {                                                                                                   \
        return name_copy_for_dp(kind, dp, record, i, #copy_dp);                                         \
    }                                                                                                   \
    int detach(qk_profile_cfg *prof, qk_interface_cfg *intf, qk_network_cfg *, uint32_t ltl)            \
    {                                                                                                   \
        return name_detach(prof, intf, ltl, i, #detach);                                                \
    }

// The generated functions have external linkage, so their signatures must stay in step with their
// declarations. The first argument alone decides family and direction.
QK_ACL_NAME_ITEM(IP_IN, qk_is_ipacl_in_changed, qk_ipacl_copy_cfg_in_change, qk_copy_ipacl_in, qk_ipacl_in_detach_hdlr)
QK_ACL_NAME_ITEM(IP_OUT, qk_is_ipacl_out_changed, qk_ipacl_copy_cfg_out_change, qk_copy_ipacl_out,
                 qk_ipacl_out_detach_hdlr)
QK_ACL_NAME_ITEM(V6_IN, qk_is_ipv6acl_in_changed, qk_ipv6acl_copy_cfg_in_change, qk_copy_ipv6acl_in,
                 qk_ipv6acl_in_detach_hdlr)
QK_ACL_NAME_ITEM(V6_OUT, qk_is_ipv6acl_out_changed, qk_ipv6acl_copy_cfg_out_change, qk_copy_ipv6acl_out,
                 qk_ipv6acl_out_detach_hdlr)
QK_ACL_NAME_ITEM(MAC_IN, qk_is_macacl_in_changed, qk_macacl_copy_cfg_in_change, qk_copy_macacl_in,
                 qk_macacl_in_detach_hdlr)
QK_ACL_NAME_ITEM(MAC_OUT, qk_is_macacl_out_changed, qk_macacl_copy_cfg_out_change, qk_copy_macacl_out,
                 qk_macacl_out_detach_hdlr)

int qk_is_err_disable_acl_changed(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    // Taken outside the lambda, where __func__ would name the lambda's call operator instead.
    const char *fn = __func__;
    return change_check(LOG_ERRDIS, kind, stored, holder, ERRDIS_ITEM,
                        [fn](qk_prof_intf_cfg &a, qk_prof_intf_cfg &b) {
                            if (a.acl_errdisable == b.acl_errdisable)
                                return true;
                            ACLAGENT_TRACE("%s Not equal prev %d curr %d \n", fn, a.acl_errdisable, b.acl_errdisable);
                            return false;
                        },
                        fn);
}

// The error-disable counterpart of name_copy_change, with the same direction of flow: the new
// record's value and operation are applied to the stored record.
int qk_err_disable_acl_copy_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    const char *fn = __func__;
    if (vxlan_gw(fn))
        return 0;
    ACLAGENT_TRACE("%s:\n", fn);
    qk_cdm_rec_view ov, nv;
    if (!qk_cdm_item_open_copy(LOG_ERRDIS, kind, stored, scratch, &ov, &nv, fn))
        return 1;
    uint8_t oper = nv.change[ERRDIS_ITEM];
    ACLAGENT_TRACE("%s:cfg_change_oper %d\n", fn, oper);
    if (oper == QK_CFG_OPER_ADD) {
        ov.cfg->acl_errdisable = nv.cfg->acl_errdisable;
        ACLAGENT_TRACE("%s:%d add errdisable %d\n", fn, __LINE__, ov.cfg->acl_errdisable);
    } else if (oper == QK_CFG_OPER_DEL) {
        ACLAGENT_TRACE("%s:del errdisable %d\n", fn, ov.cfg->acl_errdisable);
        // Deleting puts back 0, the same value the parser stores for a command with is_set
        // nonzero.
        ov.cfg->acl_errdisable = 0;
    } else {
        ACLAGENT_ERR("%s: invalid cfg_change oper %d\n", fn, oper);
    }
    ACLAGENT_TRACE("%s:%d acl err disable src=%d, dst=%d\n", fn, __LINE__, nv.cfg->acl_errdisable,
                   ov.cfg->acl_errdisable);
    return 0;
}

int qk_copy_err_disable_acl(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    const char *fn = __func__;
    if (vxlan_gw(fn))
        return 0;
    ACLAGENT_TRACE("%s:\n", fn);
    qk_cdm_rec_view v;
    if (!qk_cdm_item_open_dp(LOG_ERRDIS, kind, dp, record, &v, fn))
        return 1;
    // Copied by field name, since this single item needs no offset table.
    dp->acl_errdisable = v.cfg->acl_errdisable;
    ACLAGENT_TRACE(kind == CDM_OID_TYPE_PROFILE ? "%s: profile acl errdisable copied %d, dst %d\n"
                                                : "%s: int acl errdisable copied %d, dst %d\n",
                   fn, v.cfg->acl_errdisable, dp->acl_errdisable);
    return 0;
}

// Error-disable has nothing to detach per port, so no request goes to the data path and the result
// is 0 even without records.
int qk_err_disable_acl_detach_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t)
{
    ACLAGENT_TRACE("%s:\n", __func__);
    return 0;
}
