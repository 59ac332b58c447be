// VDP on vEths: which virtual ports the adjacent bridge must be told about
// (a segment whose bridge domain runs encapsulation mode 1, or a native VLAN
// in the VDP VLAN set), and the VDP agent's start, detach and terminate of
// them when ports come up, EVB is switched on or the VDP VLAN set changes.
#include <cstring>

#include "qk_port_agent.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "agents/diag/dpa_ccheck.h"
#include "agents/evb/qk_evb.h"
#include "agents/l2/qk_l2agent.h"
#include "if_index.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include <hsw/qkbmp_template.h>

namespace {

constexpr uint16_t OP_GET_ENCAP_MODE_FOR_SWBD = 980;
// Size of the port record and the byte offsets of the three fields taken from it; the furthest, at
// 752, ends at byte 756, inside the 1148.
constexpr uint32_t INFO_BYTES = 1148, INFO_NATIVE = 32, INFO_SWBD = 744, INFO_SEG_ID = 752;

// The range holds 990 LTLs, as many as QK_VETH_MAX: local port 0 has LTL 50 and local port 989 has
// LTL 1039.
bool is_veth(uint32_t ltl) { return ltl >= 50 && ltl <= 1039; }

struct vdp_port {
    uint32_t seg_id;
    uint32_t swbd;
    uint16_t native;
};

// When this returns false, p has not been filled in and must not be used.
bool read_port(uint32_t ltl, vdp_port *p)
{
    uint8_t info[INFO_BYTES] = {};
    if (dpa_qk_get_port_info(ltl, info) != QK_DPA_STATUS_OK)
        return false;
    // Copied with memcpy because a byte buffer promises no alignment for the wider fields.
    memcpy(&p->native, info + INFO_NATIVE, 2);
    memcpy(&p->swbd, info + INFO_SWBD, 4);
    memcpy(&p->seg_id, info + INFO_SEG_ID, 4);
    return true;
}

// The attach record of a port, found through its interface index.
qk_attach_info *attach_of(const char *fn, uint32_t ltl, bool log)
{
    uint32_t if_index = 0;
    if (dpa_qk_get_port_if_index(ltl, &if_index) != QK_DPA_STATUS_OK) {
        if (log)
            PA_LOG(QKDEBUG_DEBUG, "%s: Fail to fetch if_index for ltl %d\n", fn, (int)ltl);
        // Callers take null as a port without VM data and still go on to VDP, so this is not an
        // error for them.
        return nullptr;
    }
    qk_attach_info *info = qk_port_get_attach(if_index);
    if (!info && log)
        PA_LOG(QKDEBUG_DEBUG, "%s: Fail to fetch attach_info for if_index %d\n", fn, (int)if_index);
    return info;
}

// Maps the VDP agent's negative result to 1 and anything else to 0. A port without an attach
// record or attach data is still announced, with null for both UUID and name.
int coming_up(uint32_t ltl, qk_attach_info *info)
{
    const qk_attach_data_t *d = info ? info->att_data : nullptr;
    // VDP takes 16 bytes of VM UUID: the string's first 16 characters,
    // zero-padded, never the bytes behind a shorter string.
    uint8_t uuid[16] = {};
    // A 5-character string gives 5 bytes and 11 zeros, a 36-character one its first 16 characters.
    // An absent string points at the empty character of the block, so strnlen gets a valid
    // pointer.
    if (d)
        memcpy(uuid, d->vm_uuid, strnlen(d->vm_uuid, sizeof uuid));
    if (qk_vdp_veth_comingup(ltl, d ? uuid : nullptr, d ? d->vm_name : nullptr) < 0) {
        PA_LOG(QKDEBUG_ERROR, "VDP Exchange initiation failed");
        return 1;
    }
    return 0;
}

// An index whose type cannot be read counts as not local, so the list walks pass over it.
bool local_veth(const qk_attach_info *info)
{
    uint8_t type = 0;
    return if_index_get_type(info->if_index, &type) == IF_INDEX_OK && type == IF_INDEX_TYPE_LVETH;
}

// Returns 1 when the port information or encapsulation mode cannot be read or VDP fails to start.
// 0 covers a started port as well as one with nothing to start, so it does not prove that VDP
// runs.
int start_if_required(uint32_t ltl)
{
    const char *fn = "qk_port_start_vdp_if_required";
    if (!is_veth(ltl)) {
        PA_LOG(QKDEBUG_ERROR, "%s : %d is NOT virtual ltl", fn, (int)ltl);
        return 0;
    }
    vdp_port p;
    if (!read_port(ltl, &p)) {
        PA_LOG(QKDEBUG_ERROR, "Error fetching Port information for LTL %d", (int)ltl);
        return 1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s : ltl %d segment_id %d native_vlan %d", fn, (int)ltl, (int)p.seg_id, (int)p.native);
    bool eligible;
    // A segment ID settles the question alone: a port with segment 5000 and native VLAN 100 is
    // judged by its bridge domain's mode, even when VLAN 100 is in the VDP set.
    if (p.seg_id) {
        uint32_t mode = 0, one = 1;
        uint32_t st = qk_dpa_call_indirect1(OP_GET_ENCAP_MODE_FOR_SWBD, p.swbd, QK_DPA_FLAG_OUT, &mode, sizeof mode, &one);
        if (st != QK_DPA_STATUS_OK) {
            PA_LOG(QKDEBUG_ERROR, "Get encap mode for ltl %d swbd %d segId %d err %d\n", (int)ltl, (int)p.swbd,
                   (int)p.seg_id, (int)st);
            return 1;
        }
        eligible = mode == 1;
    } else {
        // Native VLAN 0 is ruled out first, so the VDP set is not asked about it.
        eligible = p.native != 0 && qk_vdp_is_enabled_on_vlan(p.native);
    }
    if (!eligible) {
        PA_LOG(QKDEBUG_DEBUG, "NOT Invoking VDP VETH coming up for LTL %d\n", (int)ltl);
        return 0;
    }
    qk_attach_info *info = attach_of(fn, ltl, true);
    PA_LOG(QKDEBUG_DEBUG, "Invoking VDP VETH coming up for LTL %d\n", (int)ltl);
    return coming_up(ltl, info);
}

}  // namespace

int qk_port_start_vdp_if_required(uint32_t ltl) { return start_if_required(ltl); }

void qk_port_start_vdp_on_eligible_veths(void)
{
    const char *fn = __func__;
    qk_vdp_URP_init();
    for (qk_attach_info *i = attach_list.first; i; i = i->list.next) {
        if (!local_veth(i))
            continue;
        uint32_t ltl = qk_ifindex_to_lltl(i->if_index);
        if (!ltl) {
            PA_LOG(QKDEBUG_ERROR, "Error Retrieving the veth_ltl for the ifindex 0x%x", i->if_index);
            continue;
        }
        if (start_if_required(ltl) == 0)
            PA_LOG(QKDEBUG_DEBUG, "%s : Started VDP on If 0x%x LTL %d\n", fn, i->if_index, (int)ltl);
    }
}

// The old set is passed in and the current one is asked for, so the new set must be in force
// before this call. If VLAN 100 is only in the old set and 200 only in the new, ports native on
// 100 are terminated and those on 200 started; a VLAN in both or neither changes nothing.
void qk_vdp_restart_on_eligible_vlans(const void *previous)
{
    const char *fn = __func__;
    const auto *prev = static_cast<const bmp4096 *>(previous);
    if (!prev)
        return;
    for (qk_attach_info *i = attach_list.first; i; i = i->list.next) {
        if (!local_veth(i))
            continue;
        uint32_t ltl = qk_ifindex_to_lltl(i->if_index);
        if (!ltl) {
            PA_LOG(QKDEBUG_ERROR, "Error Retrieving the veth_ltl for the ifindex 0x%x", i->if_index);
            continue;
        }
        vdp_port p;
        if (!read_port(ltl, &p)) {
            PA_LOG(QKDEBUG_ERROR, "Error fetching port information for LTL(%d)", (int)ltl);
            continue;
        }
        // Ports with a segment depend on the encapsulation mode, which a change of the VLAN set
        // does not alter.
        if (p.seg_id)
            continue;
        bool now = qk_vdp_is_enabled_on_vlan(p.native) != 0, before = bmp4096_is_bit_set(prev, p.native) != 0;
        if (now == before)
            continue;
        // When VDP has to stop, the VLAN is already out of the set, and
        // qk_portagent_stop_vlan_vdp_on_port does nothing for such a VLAN; hence the direct
        // terminate in the other branch.
        if (now) {
            if (start_if_required(ltl) != 0)
                PA_LOG(QKDEBUG_ERROR, "%s : Error to Start VDP on If )x%x LTL %d\n", fn, i->if_index, (int)ltl);
            else
                PA_LOG(QKDEBUG_DEBUG, "%s : Started VDP on If 0x%x LTL %d\n", fn, i->if_index, (int)ltl);
        } else if (qk_vdp_veth_terminate(ltl, 0, nullptr) != 0) {
            PA_LOG(QKDEBUG_ERROR, "%s : Error to Stop VDP on If 0x%x LTL %d\n", fn, i->if_index, (int)ltl);
        } else {
            PA_LOG(QKDEBUG_DEBUG, "%s : Stop VDP on If 0x%x LTL %d\n", fn, i->if_index, (int)ltl);
        }
    }
}

// Tests neither segment nor VLAN set: the caller must already have decided that the port needs
// VDP.
int qk_portagent_start_vdp_on_ltl(uint32_t ltl)
{
    if (!is_veth(ltl))
        return 0;
    qk_attach_info *info = attach_of(__func__, ltl, false);
    const qk_attach_data_t *d = info ? info->att_data : nullptr;
    PA_LOG(QKDEBUG_DEBUG, "Invoking VDP VETH coming up for LTL %d VM Name %s\n", (int)ltl,
           d && d->vm_name ? d->vm_name : "");
    return coming_up(ltl, info);
}

int qk_portagent_stop_vlan_vdp_on_port(uint32_t ltl, uint32_t vlan)
{
    const char *fn = __func__;
    if (!is_veth(ltl)) {
        PA_LOG(QKDEBUG_ERROR, "%s : %d is NOT virtual ltl", fn, (int)ltl);
        return 0;
    }
    // A VLAN must still be in the set here, or the port is not detached and 0 is returned; a
    // caller taking a VLAN out has to stop its ports first.
    if (!qk_vdp_is_enabled_on_vlan(vlan)) {
        PA_LOG(QKDEBUG_DEBUG, "%s NOT Invoking VDP VETH detaching for LTL %d\n", fn, (int)ltl);
        return 0;
    }
    uint32_t if_index = 0;
    if (dpa_qk_get_port_if_index(ltl, &if_index) != QK_DPA_STATUS_OK) {
        PA_LOG(QKDEBUG_DEBUG, "%s dpa_qk_get_port_if_index failed.\n", fn);
        return 1;
    }
    qk_attach_info *info = qk_port_get_attach(if_index);
    PA_LOG(QKDEBUG_DEBUG, "%s: Invoking VDP VETH detaching for LTL %d\n", fn, (int)ltl);
    // A missing attach record does not prevent the detach, it only leaves the MAC null.
    if (qk_vdp_veth_detaching(ltl, vlan, info && info->att_data ? info->att_data->mac : nullptr) < 0) {
        PA_LOG(QKDEBUG_ERROR, "%s VDP Detach Failed\n", fn);
        return 1;
    }
    return 0;
}
