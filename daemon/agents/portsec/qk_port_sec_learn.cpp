// Secure MACs the data path learned or aged, the checks a new MAC passes
// (secured on another port, over the port's or VLAN's maximum), the three
// violation modes and the re-check of a port after its maximum changed.
#include <cstdio>
#include <cstring>

#include <hsw/qk_bd_info.h>
#include <hsw/qk_fte.h>
#include <hsw/qk_qssnet_port_info.h>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_errdis.h"
#include "agents/port/qk_port_agent.h"
#include "agents/portsec/qk_port_sec.h"
#include "agents/qos/qk_qos_agent.h"
#include "dpa_call.h"
#include "if_name.h"
#include "qk_cpminfo_api.h"
#include "qk_demux_api.h"
#include "qk_mactext.h"

namespace {

// Keys passed to qk_port_sec_cfg_for: the maximum check looks up ITEM_MAX and the violation action
// looks up ITEM_VIOL, so a port's limit and its violation mode are found by two separate lookups.
enum : uint32_t { ITEM_MAX = 60, ITEM_VIOL = 61 };
// In count mode the DSM bit is set when a port's violation count reaches this value.
constexpr uint32_t VIOL_MODE_COUNT_LIMIT = 100;

const uint8_t *m6(const qk_smac_new_learn_t *r) { return r->mac; }

// Asks the data path for the dv_port of an LTL. The caller must test ok before using the result:
// the record starts zeroed, so two failed requests could both yield 0 and look like the same port.
uint32_t host_dv_port(uint32_t ltl, bool *ok)
{
    qk_qssnet_port_info rec{};
    *ok = qk_psec_dp_call(PSEC_OP_GET_HOST_PORT_INFO, ltl, QK_DPA_FLAG_OUT, &rec, sizeof rec) == 0;
    return rec.dv_port;
}

// Whether a swbd's MAC list of a BD table holds a MAC.
bool holds(qk_int32hash_tbl_t *bd, uint32_t swbd, const uint8_t *mac)
{
    qk_char_list_t *list = qk_port_sec_bd_list(bd, swbd);
    char key[QK_PSEC_KEY_LEN];
    qk_port_sec_mac_node_t *node = nullptr;
    // Evaluation order matters here: the list may be null, and the key is valid only once the
    // generator has returned 0. A lookup that succeeds but leaves a null node counts as not held.
    return list && qk_port_sec_gen_mac_addr_key(mac, key) == 0 && qk_char_list_get_data(list, key, &node) && node;
}

// The operation itself is the request, and the value sent with it is 0. A failure is logged and
// not reported, so the violation action goes on as if the bit had been set.
void set_dsm(uint32_t ltl, const char *fn)
{
    uint32_t value = 0;
    if (qk_psec_dp_call(PSEC_OP_SET_DSM, ltl, QK_DPA_FLAG_IN, &value, sizeof value) != 0)
        PSEC_LOG(PSEC_ERR, "%s: Failed to set the dsm bit\n", fn);
}

}  // namespace

// Handles one learn record: port state, then a duplicate on another port, then the limits, then
// the data path entry, then the list. Each path returns 0, refusals and failures included, so the
// caller learns nothing from the result; the log is where they show.
int qk_process_smac_new_learn_notif(void *record)
{
    const char *fn = "qk_process_smac_new_learn_notif";
    auto *rec = static_cast<qk_smac_new_learn_t *>(record);
    if (!rec) {
        PSEC_LOG(PSEC_ERR, "%s: Null pointer in notif from DP\n", fn);
        return 0;
    }
    const uint8_t *mac = m6(rec);
    PSEC_LOG(PSEC_DBG,
             "%s: Got secure new learn notif from DP: ifdx(%08x), ltl(%d), swbd(%d), mac(%s)\n",
             fn, rec->if_index, (int)rec->ltl, (int)rec->swbd, qk_mac_str(mac).s);
    qk_psec_port_status_t st;
    if (qk_psec_get_port_status(rec->ltl, &st) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Could not get port_status for ltl(%d)\n", fn, (int)rec->ltl);
        return 0;
    }
    // State 1 is the only one in which a MAC is learnt. The static processing pass uses the same
    // test before it installs anything.
    if (st.state != 1) {
        PSEC_LOG(PSEC_ERR, "%s: Port state down unable to learn the mac addresses\n", fn);
        return 0;
    }
    // This check carries out the violation action itself, so a hit just ends the handling here.
    // The maximum check further down only reports, and its caller has to act.
    if (qk_psec_check_if_mac_exist_violation_action(rec) == 1) {
        PSEC_LOG(PSEC_ERR, "%s VIOLATION hit\n", fn);
        return 0;
    }
    PSEC_LOG(PSEC_DBG, "%s: Mac (%s) not present on ltl(%d), swbd(%d)\n", fn, qk_mac_str(mac).s, (int)rec->ltl,
             (int)rec->swbd);
    // A MAC already filed on this port and swbd is already part of the count. With a maximum of 1
    // and that one MAC filed, learning it again would compare 1 >= 1 and raise a violation for a
    // MAC that holds its own slot. Its entry is still installed again below.
    if (qk_port_sec_get_mac_addr_node(rec->ltl, rec->swbd, mac)) {
        PSEC_LOG(PSEC_DBG, "%s(%d): Mac address already exists, skip violation chk\n", fn, __LINE__);
    } else if (qk_port_sec_count_violation(rec, 0)) {
        qk_psec_violation_t v{};
        v.reason = PSEC_VIOL_MAX_EXCEEDED;
        qk_port_sec_violation_action(rec, v);
        return 0;
    }
    // Burnt-in wins over sticky, and sticky over dynamic. Static and sticky MACs carry the same
    // data path flags and differ only in the type filed in the list; a dynamic MAC lacks the
    // static flag.
    uint8_t type, flags;
    if (rec->burnt_in == 1) {
        type = PSEC_MAC_STATIC;
        flags = QK_FTE_F_SECURE | QK_FTE_F_STATIC;
        PSEC_LOG(PSEC_DBG, "%s: Burnt in mac address being secured\n", fn);
    } else if (qk_port_sec_is_sticky_enabled(rec->ltl)) {
        type = PSEC_MAC_STICKY;
        flags = QK_FTE_F_SECURE | QK_FTE_F_STATIC;
    } else {
        type = PSEC_MAC_DYNAMIC;
        flags = QK_FTE_F_SECURE;
    }
    qk_fte fte{};
    // A port interface index that maps to no LTL installs nothing.
    fte.ltl = qk_ifindex_to_lltl(rec->port_if_index);
    if (fte.ltl == 0) {
        PSEC_LOG(PSEC_ERR, "%s: No ltl for port ifdx(%08x), mac not secured\n", fn, rec->port_if_index);
        return 0;
    }
    // The secondary VLAN is filled in for a private-VLAN host port; for other modes it is 0. The
    // swbd itself travels in the reserved field.
    fte.svlan = rec->port_mode == QK_PORT_MODE_PVLAN_HOST ? rec->pvlan_sec_vlan : 0;
    memcpy(fte.mac, mac, 6);
    fte.flags = flags;
    fte.reserved = rec->swbd;
    // One buffer serves as request and reply: the swbd goes in at its offset and the hardware BD
    // comes back at another. The values are copied with memcpy because the buffer is a plain byte
    // array with no alignment promise for 32-bit access.
    uint8_t hw[QK_BD_INFO_SIZE] = {};
    memcpy(hw + QK_BD_INFO_SWBD, &rec->swbd, 4);
    if (qk_psec_dp_call(PSEC_OP_GET_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, hw, sizeof hw) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Failed to get hwbd for swbd %d\n", fn, (int)rec->swbd);
        return 0;
    }
    uint32_t hwbd = 0;
    memcpy(&hwbd, hw + QK_BD_INFO_BD, 4);
    // The entry is added under the hardware BD just looked up, not under the swbd. It goes in
    // before the list is touched, so a failed install leaves nothing filed or counted.
    if (qk_psec_dp_call(PSEC_OP_ADD_BD_FT_ENTRY, hwbd, QK_DPA_FLAG_IN, &fte, sizeof fte) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Failed to install ft entry for ifdx(%08x), swbd(%d), mac(%s)\n",
                 fn, rec->if_index, (int)rec->swbd, qk_mac_str(mac).s);
        return 0;
    }
    PSEC_LOG(PSEC_DBG, "%s Added dynamic mac to ft, fte.flags(%d)\n", fn, flags);
    PSEC_LOG(PSEC_DBG, "Add mac addr to the list\n");
    // Filed with no operation owed, since the data path already has the entry and a later
    // processing pass need not install it on account of a flag.
    if (qk_port_sec_add_mac_add_to_list(rec->ltl, rec, type, PSEC_MAC_OP_NONE, st) != 0) {
        // Not filed: the entry must not stay in the data path uncounted.
        qk_port_sec_del_ft_entry(mac, rec->swbd, rec->ltl);
    }
    return 0;
}

// Tells whether a port is over its VLAN or port-wide limit, returning 1 if so; the caller takes
// the action. Pass after_add as 0 when the MAC is not yet filed and nonzero when the counts
// already include it. A null record or a non-virtual LTL yields 0.
int qk_port_sec_count_violation(const qk_smac_new_learn_t *rec, uint32_t after_add)
{
    const char *fn = "qk_port_sec_count_violation";
    if (!rec) {
        PSEC_LOG(PSEC_ERR, "%s: Null pointer instance for notification\n", fn);
        return 0;
    }
    // Without configuration tables the answer is 1, so a new MAC is refused. The violation action
    // returns early on the same condition, so the port is neither disabled nor counted against.
    if (!qk_profile_cfg_table || !qk_interface_cfg_table) {
        PSEC_LOG(PSEC_ERR, "%s: prof_cfg_table/intf_cfg_table is(are) null\n", fn);
        return 1;
    }
    if (!qk_psec_is_vltl(rec->ltl)) {
        PSEC_LOG(PSEC_ERR, "%s: Invalid ltl(%d), not a virtual ltl\n", fn, (int)rec->ltl);
        return 0;
    }
    // Before an add, a full port is already a violation because one more MAC would not fit; after
    // an add, being exactly full is fine. With a limit of 3 and 3 MACs filed, after_add 0 gives 3
    // >= 3, a violation, while after_add 1 gives 3 > 3, none.
    auto over = [after_add](int32_t count, int32_t limit) { return after_add ? count > limit : count >= limit; };
    const qk_prof_intf_cfg *c = qk_port_sec_cfg_for(rec->pp_id, rec->if_index, ITEM_MAX);
    // The limit that holds when no configuration is found: one MAC on the port.
    int32_t max = 1;
    if (c) {
        // The second lookup, with profile 0, only chooses which of the two messages is logged; the
        // limits come from c.
        PSEC_LOG(PSEC_DBG, qk_port_sec_cfg_for(0, rec->if_index, ITEM_MAX) ? "%s: Intf instance hit\n"
                                                                            : "%s: Profile instance hit\n",
                 fn);
        max = c->ps_max_count;
        uint32_t vmax = 0;
        // A VLAN limit applies when the list has been set up, has an entry for this swbd and that
        // entry is not 0; a 0 entry means no limit for the VLAN. The cast is there because the
        // list reader takes a non-const pointer.
        if (c->ps_vlan_max_list.pool &&
            qk_int32_list_get_data(const_cast<qk_int32_list_t *>(&c->ps_vlan_max_list), rec->swbd, &vmax) &&
            vmax != 0) {
            int32_t n = (int32_t)qk_port_sec_mac_count_per_bd(rec->ltl, rec->swbd);
            if (over(n, (int32_t)vmax)) {
                PSEC_LOG(PSEC_ERR, "%s: Violation for swbd %d on ltl %d\n", fn, (int)rec->swbd, (int)rec->ltl);
                return 1;
            }
            PSEC_LOG(PSEC_DBG, "%s: No violation for swbd %d\n", fn, (int)rec->swbd);
        }
    } else {
        PSEC_LOG(PSEC_ERR, "%s: Neither profile instance/nor interface hit\n", fn);
    }
    // Passing the VLAN limit is not enough, as the port's total is tested as well. With a port
    // maximum of 5, a VLAN maximum of 2, one MAC in the VLAN and five on the port, a new MAC
    // passes 1 >= 2 but fails on 5 >= 5.
    int32_t n = (int32_t)qk_port_sec_mac_count_per_interface(rec->ltl);
    if (over(n, max)) {
        PSEC_LOG(PSEC_ERR, "%s: Violation on ifdx(0x%x), ltl(%d), max_count = %d, secure_count = %d\n", fn,
                 rec->if_index, (int)rec->ltl, (int)max, (int)n);
        return 1;
    }
    PSEC_LOG(PSEC_DBG, "%s: No violation\n", fn);
    return 0;
}

// Searches the other virtual LTLs for the record's MAC in the same swbd. On the first conflict it
// runs the violation action against the record's port and returns 1, so callers must not run the
// action again. A null record returns 0.
int qk_psec_check_if_mac_exist_violation_action(const qk_smac_new_learn_t *rec)
{
    const char *fn = "qk_psec_check_if_mac_exist_violation_action";
    if (!rec) {
        PSEC_LOG(PSEC_ERR, "%s: Null pointer in notif\n", fn);
        return 0;
    }
    // The walk's heartbeats count from its start.
    uint32_t hb = qk_cpm_now(), found = 0;
    for (uint32_t ltl = QK_PSEC_FIRST_VLTL; ltl <= QK_PSEC_LAST_VLTL; ltl++) {
        // The walk covers the whole virtual LTL range and holds its caller until it ends, so the
        // heartbeat check runs inside it, at LTLs that are multiples of 500.
        if (ltl % 500 == 0)
            qk_demux_check_n_send_cpm_heartbeat(&hb);
        // The record's own port is left out, otherwise a MAC learnt again where it is already
        // filed would conflict with itself.
        if (ltl == rec->ltl)
            continue;
        if (qk_psec_check_if_mac_exist_per_ltl(ltl, rec->swbd, rec->mac, rec->ltl)) {
            found = ltl;
            break;
        }
    }
    // Zero doubles as no match, which relies on the virtual LTL range starting above 0.
    if (!found)
        return 0;
    const uint8_t *mac = rec->mac;
    PSEC_LOG(PSEC_ERR, "%s: Mac (%s) already learnt on ltl(%d), swbd(%d)\n", fn, qk_mac_str(mac).s, (int)found,
             (int)rec->swbd);
    // The other port's interface index is carried along so that the error-disable message can name
    // the port that already holds the MAC.
    qk_psec_violation_t v{};
    v.other_ltl = found;
    v.swbd = rec->swbd;
    v.reason = PSEC_VIOL_MAC_ELSEWHERE;
    v.other_if_index = qk_psec_veth_if_index(found);
    qk_port_sec_violation_action(rec, v);
    return 1;
}

// Returns 1 when the MAC filed on ltl belongs to a different port than new_ltl. The list lookup
// comes first and the two data path requests are made only after a match, which keeps the walk
// over the LTLs cheap.
int qk_psec_check_if_mac_exist_per_ltl(uint32_t ltl, uint32_t swbd, const uint8_t *mac, uint32_t new_ltl)
{
    const char *fn = "qk_psec_check_if_mac_exist_per_ltl";
    qk_port_sec_mac_hash_info_t *info = nullptr;
    if (!qk_port_sec_l2_hash_tbl || qk_int32hash_tbl_read(qk_port_sec_l2_hash_tbl, ltl, &info) != 0 || !info ||
        !info->bd_tbl)
        return 0;
    qk_char_list_t *list = qk_port_sec_bd_list(info->bd_tbl, swbd);
    if (!list) {
        PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), bd table entry does not exist for bd(%d)\n", fn, (int)ltl, (int)swbd);
        return 0;
    }
    char key[QK_PSEC_KEY_LEN];
    if (qk_port_sec_gen_mac_addr_key(mac, key) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Could not gen char key for the mac address\n", fn);
        return 0;
    }
    qk_port_sec_mac_node_t *node = nullptr;
    if (!qk_char_list_get_data(list, key, &node) || !node)
        return 0;
    PSEC_LOG(PSEC_DBG,
             "%s(%d): Identical Mac(%s) seen on ltl(%d) and new_ltl(%d) for vlan (%d). "
             "Checking dv_port_ids\n",
             fn, __LINE__, qk_mac_str(mac).s, (int)ltl, (int)new_ltl, (int)swbd);
    bool ok1 = false, ok2 = false;
    uint32_t dv1 = host_dv_port(ltl, &ok1), dv2 = host_dv_port(new_ltl, &ok2);
    // If either dv_port cannot be read, a re-attach cannot be shown, so the match is treated as a
    // conflict.
    if (!ok1 || !ok2) {
        PSEC_LOG(PSEC_ERR, "%s(%d): unable to get port info\n", fn, __LINE__);
        return 1;
    }
    // The same dv_port behind two LTLs is one port that came back under a new LTL while the list
    // of the old one still holds its MACs. Without this test such a port would violate with its
    // own address.
    if (dv1 == dv2) {
        PSEC_LOG(PSEC_DBG, "%s(%d): Re-attach of existing port since dv_port_ids are identical. No violation.\n", fn,
                 __LINE__);
        return 0;
    }
    PSEC_LOG(PSEC_DBG, "%s(%d): Entry for ltl(%d), swbd %d, mac(%s) is PRESENT in list\n", fn,
             __LINE__, (int)ltl, (int)swbd, qk_mac_str(mac).s);
    return 1;
}

// Applies the configured mode to rec->ltl, the port where the MAC turned up, and leaves the port
// already holding it alone. It reads just the LTL, interface index and profile from the record, so
// callers may pass one with little else filled in. A port with no node in the l2 table gets no
// action in any mode.
void qk_port_sec_violation_action(const qk_smac_new_learn_t *rec, qk_psec_violation_t viol)
{
    const char *fn = "qk_port_sec_violation_action";
    if (!qk_profile_cfg_table || !qk_interface_cfg_table) {
        PSEC_LOG(PSEC_ERR, "%s: prof_cfg_table/intf_cfg_table is(are) null\n", fn);
        return;
    }
    const qk_prof_intf_cfg *c = qk_port_sec_cfg_for(rec->pp_id, rec->if_index, ITEM_VIOL);
    // Error-disable is the mode when no configuration is found.
    uint8_t mode = c ? c->ps_viol_mode : (uint8_t)PSEC_VIOL_MODE_ERRDISABLE;
    PSEC_LOG(PSEC_DBG, "%s: viol_mode = %d\n", fn, mode);
    qk_port_sec_mac_hash_info_t *info = qk_port_sec_get_mac_hash_node(rec->ltl);
    if (!info) {
        PSEC_LOG(PSEC_ERR, "%s: for ltl(%d), no entry exists in l2 table\n", fn, (int)rec->ltl);
        return;
    }
    if (mode == PSEC_VIOL_MODE_ERRDISABLE) {
        qk_port_sec_increase_violation_count(rec->ltl);
        char text[100] = "";
        if (viol.reason == PSEC_VIOL_MAX_EXCEEDED) {
            snprintf(text, sizeof text, " because MAC addr count has been exceeded on secured port");
        } else if (viol.reason == PSEC_VIOL_MAC_ELSEWHERE) {
            // The name stays empty when the other port has no interface index, and the message
            // then ends after "on".
            char name[32] = "";
            if (viol.other_if_index)
                snprintf_if_index_short(name, sizeof name, viol.other_if_index);
            snprintf(text, sizeof text, " because MAC addr seen on port is already present on %s", name);
        }
        // The cause given here is the one qk_port_sec_scan_for_violation_per_interface looks for
        // when it decides whether to bring the port back up.
        qk_errdisable_port(rec->ltl, QK_PSEC_ERRDIS_CAUSE, text);
    } else if (mode == PSEC_VIOL_MODE_COUNT) {
        qk_port_sec_increase_violation_count(rec->ltl);
        PSEC_LOG(PSEC_DBG, " %s got the violation count as %d\n", fn, (int)info->viol_count);
        // Tested for equality and after the increase, so the bit is requested once, at the 100th
        // violation; the 101st and later ones only raise the count.
        if (info->viol_count == VIOL_MODE_COUNT_LIMIT) {
            PSEC_LOG(PSEC_DBG, "%s If the violation count is 100 DSM bit is set\n", fn);
            set_dsm(rec->ltl, fn);
        }
    } else if (mode == PSEC_VIOL_MODE_STOP_LEARNING) {
        // In this mode the count is a mark and not a tally: it goes from 0 to 1 and stays there,
        // while the DSM request is repeated at each violation.
        if (info->viol_count == 0) {
            info->viol_count = 1;
            PSEC_LOG(PSEC_DBG, "%s Increased the count violation to 1\n", fn);
        }
        PSEC_LOG(PSEC_DBG, "%s: in case of violation DSM bit is set\n", fn);
        set_dsm(rec->ltl, fn);
    }
}

int qk_port_sec_increase_violation_count(uint32_t ltl)
{
    const char *fn = "qk_port_sec_increase_violation_count";
    qk_port_sec_mac_hash_info_t *info = qk_port_sec_get_mac_hash_node(ltl);
    if (!info) {
        PSEC_LOG(PSEC_ERR, "%s: for ltl(%d), no entry exists in l2 table\n", fn, (int)ltl);
        return -1;
    }
    info->viol_count++;
    PSEC_LOG(PSEC_DBG, "%s: after incrementing, viol_count(%d) for ltl(%d)\n", fn, (int)info->viol_count, (int)ltl);
    return 0;
}

// Clears the count and nothing else; a DSM bit set earlier is not touched here. In count mode the
// next request for the bit then comes after another 100 violations.
int qk_port_sec_reset_violation_count(uint32_t ltl)
{
    const char *fn = "qk_port_sec_reset_violation_count";
    qk_port_sec_mac_hash_info_t *info = qk_port_sec_get_mac_hash_node(ltl);
    if (!info) {
        PSEC_LOG(PSEC_DBG, "%s: for ltl(%d), no entry exists in l2 table\n", fn, (int)ltl);
        return -1;
    }
    info->viol_count = 0;
    PSEC_LOG(PSEC_DBG, "%s: reset viol_count for ltl(%d)\n", fn, (int)ltl);
    return 0;
}

// Returns 1 when a limit is still exceeded, after running the violation action. It returns 0 when
// the port is within its limits, and also when the port is not virtual, has no BD table or a
// request failed, so 0 does not prove that the port was checked or recovered.
int qk_port_sec_scan_for_violation_per_interface(uint32_t ltl)
{
    const char *fn = "qk_port_sec_scan_for_violation_per_interface";
    PSEC_LOG(PSEC_DBG, "%s: Entering\n", fn);
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "%s: Not a virtual ltl(%d)\n", fn, (int)ltl);
        return 0;
    }
    uint32_t if_index = qk_psec_veth_if_index(ltl), pp_id = qk_psec_ppid(ltl);
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl fox 0x%x, ltl(%d), NULL\n", fn, if_index, (int)ltl);
        return 0;
    }
    int found = qk_port_sec_each_swbd(bd, [&](uint32_t swbd) {
        PSEC_LOG(PSEC_DBG, "%s: Process swbd %d\n", fn, (int)swbd);
        if (!qk_port_sec_bd_list(bd, swbd)) {
            PSEC_LOG(PSEC_ERR, "%s: For 0x%x, ltl(%d), swbd %d, no hash entry\n", fn, if_index, (int)ltl, (int)swbd);
            return -1;
        }
        // A made-up record holding the four fields that the limit check and the violation action
        // read. The check is called with after_add 1 because the MACs are already filed: a maximum
        // lowered to exactly the present count is no violation.
        qk_smac_new_learn_t r{};
        r.ltl = ltl;
        r.if_index = if_index;
        r.swbd = swbd;
        r.pp_id = pp_id;
        if (qk_port_sec_count_violation(&r, 1)) {
            qk_psec_violation_t v{};
            v.reason = PSEC_VIOL_MAX_EXCEEDED;
            qk_port_sec_violation_action(&r, v);
            return 1;
        }
        return 0;
    });
    if (found == 1)
        return 1;
    // An swbd without a list means the limits were not fully checked, so the port is not
    // recovered.
    if (found < 0)
        return 0;
    // Within its limits: a port that port security error-disabled comes back.
    uint8_t ed[2] = {};
    if (qk_psec_dp_call(PSEC_OP_GET_ERRDIS, ltl, QK_DPA_FLAG_OUT, ed, sizeof ed) != 0) {
        PSEC_LOG(PSEC_ERR, "%s Unable to get error disable status for ltl %d\n", "qk_port_sec_recover_port_if_down",
                 (int)ltl);
        return 0;
    }
    // Both the state and the cause must match, so a port disabled for some other cause stays down.
    if (ed[0] == 1 && ed[1] == QK_PSEC_ERRDIS_CAUSE) {
        PSEC_LOG(PSEC_DBG, "%s Port err-disabled, recover port now\n", "qk_port_sec_recover_port_if_down");
        if (qk_dpa_call_indirect_simple(PSEC_OP_ERRDIS_PORT_UP, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0) != 0) {
            PSEC_LOG(PSEC_ERR, "%s unable to recover port ltl %d\n", "qk_port_sec_recover_port_if_down", (int)ltl);
            return 0;
        }
        dpa_syslog_print(2, "ERRDIS_RECOVERY", "LTL(%d) (Port recovered from Max count violaton)", (int)ltl);
        PSEC_LOG(PSEC_DBG, "%s Port recover successful ltl %d\n", "qk_port_sec_recover_port_if_down", (int)ltl);
    } else {
        PSEC_LOG(PSEC_DBG, "%s port already up or not err-disabled by psec\n", "qk_port_sec_recover_port_if_down");
    }
    return 0;
}

// Removes an aged MAC from its port. It returns 0 whether or not the delete worked; the outcome is
// only logged.
int qk_process_smac_aged_notfn(void *record)
{
    const char *fn = "qk_process_smac_aged_notfn";
    auto *rec = static_cast<qk_smac_aged_t *>(record);
    if (!rec) {
        PSEC_LOG(PSEC_ERR, "%s: NULL mac aged notification from DP\n", fn);
        return 0;
    }
    // A private-VLAN host port's MAC ages under its secondary VLAN but is
    // filed under its domain's: take it from the port's swbd that holds it.
    uint32_t swbd = rec->swbd;
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(rec->ltl);
    // The search runs only if the reported swbd does not hold the MAC. If no swbd of the port
    // does, the variable keeps the reported value and the delete is tried with that.
    if (bd && !holds(bd, swbd, rec->mac))
        qk_port_sec_each_swbd(bd, [&](uint32_t s) {
            if (!holds(bd, s, rec->mac))
                return 0;
            swbd = s;
            return 1;
        });
    if (qk_port_sec_del_mac_address(rec->ltl, rec->mac, swbd) != 0)
        PSEC_LOG(PSEC_ERR, "%s: Coudl not delete aged mac address on ltl(%d)\n", fn, (int)rec->ltl);
    else
        PSEC_LOG(PSEC_DBG, "%s: Deleted mac address on ltl(%d)\n", fn, (int)rec->ltl);
    return 0;
}
