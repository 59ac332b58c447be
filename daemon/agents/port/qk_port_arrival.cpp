// Ports that attached before their profile or network: brought up when it
// arrives; an OpFlex port leaving its previous profile; the attach records
// of port-channel interfaces; the data path's uplink-channel notification.
#include <cstring>

#include "agents/evb/evb_cfg.h"
#include "portagent_cfg.h"
#include "agents/span/span_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/cdm/qk_cdm_table.h"
#include "if_index.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "qk_assert.h"

namespace {

// Walks the attach list when a network or profile arrives and brings up the ports whose attach
// data names it, keeping the bring-up's result as the record's pp_id. It also creates and ends the
// attach records of port channels. A new record is queued and checked at once, unless an older one
// for the same interface is still leaving; then the two are linked and the new one waits. A delete
// drops a waiting partner, frees a record that was not yet attached at the supervisor, or starts
// the detach check.
constexpr uint32_t ERRPATH = QKDEBUG_LOG;
// Comparison stops after 81 characters, so strings that differ only beyond that count as equal.
constexpr size_t QK_ATT_CMP_LEN = 81;
constexpr uint8_t qk_sw_trunk_dynamic_urp = 2;

// A null or empty name matches nothing, not even another empty one; otherwise ports without a name
// would match a profile without one.
bool same(const char *a, const char *b) { return a && b && *a && strncmp(a, b, QK_ATT_CMP_LEN) == 0; }

// Both ranges include their ends: 49 and 1040 qualify, 50 and 1048 do not.
bool uplink_or_channel(uint32_t ltl) { return (ltl >= 18 && ltl <= 49) || (ltl >= 1040 && ltl <= 1047); }

void stats_snapshot(uint32_t ltl, uint8_t (&snap)[QK_ATTACH_PORT_STATS_SIZE])
{
    memset(snap, 0, sizeof snap);
    // A failed call may have written part of the buffer, so it is zeroed again. LTL 0 skips the
    // call and leaves zeros as well.
    if (ltl == 0 || dpa_qk_get_port_stats(ltl, snap) != 0)
        memset(snap, 0, sizeof snap);
}

}  // namespace

// Expects a network that has a GUID and no ports yet. Ports that cannot be brought up are passed
// over, and the walk still returns 0.
int qk_find_and_add_ports_to_nw(qk_network_cfg *nw)
{
    const char *fn = __func__;
    // The record's GUID member is reported under its wire name.
    if ((nw == NULL || nw->guid == NULL || qk_int32_list_count(&nw->port_list) != 0) &&
        qk_assert_bad_final("nw != NULL && nw->nw_guid != NULL && qk_int32_list_count(&nw->port_list) == 0", __FILE__,
                            __LINE__, fn)) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args. \n", fn);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: nw_guid %s\n", fn, nw->guid);
    for (qk_attach_info *i = attach_list.first, *next; i; i = next) {
        next = i->list.next;
        const qk_attach_data_t *d = i->att_data;
        // Skips records without attach data, ports that are already leaving and ports of other
        // networks.
        if (!d || !(i->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE) || !same(d->network_guid, nw->guid))
            continue;
        uint32_t ltl = qk_ifindex_to_lltl(i->if_index);
        if (!ltl)
            continue;
        // Bring-up needs both the profile and the network. If the profile is not there yet, the
        // port is left alone, and qk_find_and_add_ports_to_prof can pick it up when the profile
        // arrives.
        qk_profile_cfg *p = qk_find_prof_by_alias_type(d->alias_type, d->pp_guid);
        if (!p)
            continue;
        i->pp_id = (uint32_t)qk_bring_up_ltl_locally(ltl, p, nw);
    }
    return 0;
}

int qk_find_and_add_ports_to_prof(qk_profile_cfg *p)
{
    const char *fn = __func__;
    if (!p) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args. \n", fn);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: pp_id %d\n", fn, (int)p->pp_id);
    // A bring-up may change the attach list's records (an override download,
    // a state report): the next record is kept before each.
    for (qk_attach_info *i = attach_list.first, *next; i; i = next) {
        next = i->list.next;
        const qk_attach_data_t *d = i->att_data;
        if (!d)
            continue;
        PA_LOG(QKDEBUG_DEBUG, "%s: alias_type %d\n", fn, (int)d->alias_type);
        qk_network_cfg *nw = nullptr;
        // The alias type says which name ties the port to a profile: 2 uses the profile alias,
        // unless use_eppdn is set, 3 the profile name, and 0 the GUID, compared with the profile's
        // alias. Only type 0 also needs its network; for 2 and 3 nw stays null. The continue
        // statements go on with the next record.
        switch (d->alias_type) {
        case 2:
            if (d->use_eppdn || !same(d->profile_alias, p->alias))
                continue;
            break;
        case 3:
            if (!same(d->profile_alias, p->name))
                continue;
            break;
        case 0:
            if (!same(d->pp_guid, p->alias))
                continue;
            nw = qk_find_nw_by_guid(d->network_guid);
            if (!nw)
                continue;
            break;
        default: continue;
        }
        uint32_t ltl = qk_ifindex_to_lltl(i->if_index);
        if (!ltl)
            continue;
        // Added to the new profile before it leaves the old one, so a failed add leaves the port
        // where it was.
        if (qk_int32_list_add(&p->port_list, ltl) != 0) {
            PA_LOG(ERRPATH, "DPA_LTL_ERR %s: fail to add ltl %d to port_list\n", fn, (int)ltl);
            continue;
        }
        // Without this test, a port that already has this profile's id would be removed from the
        // list it was just added to.
        if (i->pp_id != p->pp_id)
            qk_remove_port_from_pp_id(i->pp_id, ltl);
        PA_LOG(QKDEBUG_DEBUG, "%s: added ltl %d to port_list\n", fn, (int)ltl);
        i->pp_id = (uint32_t)qk_bring_up_ltl_locally(ltl, p, nw);
        // Gets the profile's own id, not the bring-up result just stored in the record.
        qk_span_agent_port_bringup(i->veth_if_index, ltl, p->pp_id);
        // Only an uplink or channel LTL with the dynamic trunk value 2 is enabled as URP: LTL 20
        // is, LTL 60 with the same profile is not. A failure here is only logged.
        if (uplink_or_channel(ltl) && p->cfg.trunk_dynamic == qk_sw_trunk_dynamic_urp) {
            if (qk_vdp_URP_enabled(ltl) == 0)
                PA_LOG(QKDEBUG_DEBUG, "%s: LTL %d is Configured as VDP URP\n", fn, (int)ltl);
            else
                PA_LOG(QKDEBUG_DEBUG, "%s:Error when enabling ltl %d as URP\n", fn, (int)ltl);
        }
    }
    return 0;
}

int qk_portagent_pc_attach_create(uint32_t if_index)
{
    const char *fn = __func__;
    uint8_t type = 0;
    if (if_index_get_type(if_index, &type) != IF_INDEX_OK || type != IF_INDEX_TYPE_ETH_PORT_CHANNEL) {
        PA_LOG(ERRPATH, "DPA_IFINDX_ERR %s: unsupported PC interface ifindex 0x%08x\n", fn, if_index);
        return -1;
    }
    qk_attach_info *old = qk_port_get_attach(if_index);
    // A record that already has a partner or is still wanted makes this a duplicate. What remains
    // is no record, or one that is on its way out.
    if (old && (old->pending || (old->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE))) {
        PA_LOG(ERRPATH, "DPA_INTERNAL_ERR Received duplicate attach for %s\n", old->short_name);
        return -1;
    }
    uint8_t snap[QK_ATTACH_PORT_STATS_SIZE];
    stats_snapshot(qk_ifindex_to_lltl(if_index), snap);
    qk_attach_info *info = qk_create_attach_info(if_index, nullptr, snap);
    if (!info) {
        PA_LOG(ERRPATH, "DPA_NO_MEMORY %s: no mem to create ifindex 0x%08x attach\n", fn, if_index);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Created attach info for %s (cookie=%u)\n", fn, info->short_name, info->cookie);
    if (old) {
        // Linked both ways, so either record leads to the other. The new one is not queued here;
        // it takes the old one's place when that is freed.
        old->pending = info;
        info->pending = old;
        info->flags |= QK_ATT_INFO_FLAG_PENDING_ATTACH;
        return 0;
    }
    qk_port_queue_attach(info);
    if (qk_dpa_get_cp_type() == 2)
        qk_port_state_qwpa_transition(info, QK_PORT_QWPA_STATE_ATTACHED);
    qk_port_check_attach(info);
    return 0;
}

void qk_portagent_pc_attach_delete(uint32_t if_index)
{
    const char *fn = __func__;
    qk_attach_info *info = qk_port_get_attach(if_index);
    // With two linked records, the detach cancels the partner of the one found and leaves that one
    // as it is.
    if (info && info->pending) {
        qk_free_attach_info(info->pending, 1);
        return;
    }
    if (!info || !(info->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE)) {
        PA_LOG(QKDEBUG_DEBUG, "%s: ignoring detach of ifindex 0x%08x\n", fn, if_index);
        return;
    }
    info->flags &= ~QK_ATT_INFO_FLAG_DESIRED_ACTIVE;
    // The supervisor has not attached this port, so there is no detach to wait for and the record
    // goes at once.
    if (!(info->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED)) {
        qk_free_attach_info(info, 0);
        return;
    }
    // Takes the last counters while the interface still resolves to an LTL; without one the stored
    // counters stay as they were.
    if (uint32_t ltl = qk_ifindex_to_lltl(if_index))
        dpa_qk_get_port_stats(ltl, info->port_stats);
    qk_port_check_attach(info);
}

