// Interface index helpers: an index's port information, the supervisor's
// vEth index of a local vEth, the record's MAC and attach data, the interface
// of a VM port UUID, and one-call wrappers of data-path operations.
#include <cstring>

#include "dpa_call.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/pcm/qk_pcm.h"
#include "agents/diag/dpa_ccheck.h"
#include "if_index.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"

namespace {

// Answers questions about an interface index from two sources: the attach record table of the
// daemon and indirect calls into the data path. The table lookups go through table_record, which
// turns a missing table and a missing key into the same null result, so callers test one pointer.
// The data-path reads go through get, which passes an output buffer and its length for the given
// LTL. Records found here stay owned by the table; callers receive an index, a copy or a
// comparison result.
qk_attach_info *table_record(uint32_t if_index)
{
    qk_attach_info *info = nullptr;
    if (!attach_info_table || qk_int32hash_tbl_read(attach_info_table, if_index, &info) != 0)
        return nullptr;
    return info;
}

// Returns the data path's status unchanged, so callers compare it with QK_DPA_STATUS_OK before
// they use the buffer. The length must match what the operation writes, such as 4 for a single
// index.
uint32_t get(uint16_t op, uint32_t ltl, void *out, uint32_t len)
{
    return qk_dpa_call_indirect1(op, ltl, QK_DPA_FLAG_OUT, out, len, nullptr);
}

}  // namespace

uint32_t dpa_qk_get_port_veth_if_index(uint32_t ltl, uint32_t *out)
{
    return get(QK_PA_OP_GET_PORT_VETH_IF_INDEX, ltl, out, 4);
}

uint32_t dpa_qk_get_port_stats(uint32_t ltl, void *out)
{
    return get(QK_PA_OP_GET_PORT_STATS, ltl, out, QK_ATTACH_PORT_STATS_SIZE);
}

uint32_t dpa_qk_get_port_if_index(uint32_t ltl, uint32_t *out) { return get(QK_PA_OP_GET_PORT_IF_INDEX, ltl, out, 4); }

// Resolves the index to an LTL and, for LTLs 18 to 1047, reads the port information. out->ltl is
// set only after a successful read and is not reset here, so a caller passes a zeroed entry and
// takes a remaining 0 as failure. For example, LTL 50 is read and stored, while LTL 2000 is only
// logged and leaves out->ltl as it was.
void qk_get_tbl_entry_from_ifindex(uint32_t if_index, qk_port_tbl_entry_t *out)
{
    const char *fn = "qk_get_tbl_entry_from_ifindex";
    if (!out) {
        PA_LOG(QKDEBUG_LOG, "DPA_NULL_ARG entries pointer is NULL ");
        return;
    }
    // Clears just the first four bytes of the information; the rest keeps the caller's contents if
    // the read does not happen.
    memset(out->info, 0, 4);
    uint32_t ltl = qk_ifindex_to_lltl(if_index);
    if (ltl == 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_LTL_ERR if_index to ltl failed ");
        return;
    }
    int ltl_type;
    if (ltl >= 18 && ltl <= 1047) {
        ltl_type = 0;
        if (dpa_qk_get_port_info(ltl, out->info) != QK_DPA_STATUS_OK)
            PA_LOG(QKDEBUG_DEBUG, "Failed getting port_entry!");
        else
            out->ltl = ltl;
    } else if (ltl >= 1048 && ltl <= 24063) {
        ltl_type = 1;
        PA_LOG(QKDEBUG_DEBUG, "ltl_type is %d ", ltl_type);
    } else {
        PA_LOG(QKDEBUG_LOG, "DPA_LTL_ERR get ltl_type failed ");
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: if_index 0x%x, LTL_TYPE %d LTL %d ", fn, if_index, ltl_type, (int)ltl);
}

// Gives the vEth index of a local vEth if its record has one and shares at least one flag bit with
// mask. Returns 0 on success, 1 when there is no record, vEth or matching flag, and 2 for a null
// output pointer. The output is written only on success, so a caller must check the result before
// using it.
int qk_lveth_to_veth_flags(uint32_t lveth_if_index, uint32_t *veth_if_index, uint32_t mask)
{
    const char *fn = "qk_lveth_to_veth_flags";
    if (!veth_if_index)
        return 2;
    qk_attach_info *info = table_record(lveth_if_index);
    if (!info || info->veth_if_index == 0) {
        PA_LOG(QKDEBUG_DEBUG, "%s: no attach info for lveth 0x%x; info=%p, veth=0x0", fn, lveth_if_index,
               (void *)info);
        return 1;
    }
    if (info->flags & mask) {
        *veth_if_index = info->veth_if_index;
        return 0;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: no matching flags for veth 0x%x; flags=%x, state=%x, reason=%d errdisable event=%u",
           fn, info->veth_if_index, info->flags, info->port_state, (int)info->state_reason,
           (unsigned)info->errdis_event);
    return 1;
}

int qk_lveth_to_veth(uint32_t lveth_if_index, uint32_t *veth_if_index)
{
    return qk_lveth_to_veth_flags(lveth_if_index, veth_if_index, QK_ATT_INFO_FLAG_CPM_ATTACHED);
}

int qk_lveth_to_veth_active(uint32_t lveth_if_index, uint32_t *veth_if_index)
{
    return qk_lveth_to_veth_flags(lveth_if_index, veth_if_index,
                                  QK_ATT_INFO_FLAG_DESIRED_ACTIVE | QK_ATT_INFO_FLAG_CPM_ATTACHED);
}

int qk_match_ifindex_mac_addr(uint32_t if_index, const uint8_t *mac)
{
    // A zero index or a null MAC skips the lookup and ends in the same error as a missing record.
    qk_attach_info *info = if_index && mac ? table_record(if_index) : nullptr;
    if (!info || !info->att_data) {
        PA_LOG(QKDEBUG_ERROR, "%s:No port for ifindex 0x%x", "qk_match_ifindex_mac_addr", if_index);
        return -1;
    }
    // Reduces memcmp's result to -1, 0 or 1. Since -1 is also the answer for a missing record,
    // only 0 carries a single meaning: the six bytes are equal.
    int r = memcmp(info->att_data->mac, mac, 6);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Scans the whole table, because it is keyed by index and not by UUID. The output is set to 0
// before the search, so 0 means not found; the first match ends the scan.
void qk_port_uuid_to_ifindex(const char *uuid, uint32_t *if_index)
{
    const char *fn = "qk_port_uuid_to_ifindex";
    if (!if_index) {
        PA_LOG(QKDEBUG_ERROR, "%s: ifindex is null ", fn);
        return;
    }
    *if_index = 0;
    if (!uuid) {
        PA_LOG(QKDEBUG_ERROR, "%s: port uuid is null ", fn);
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Entering for uuid: %s", fn, uuid);
    qk_int32hash_tbl_t *t = attach_info_table;
    if (!t)
        return;
    // Within a bucket the search starts from key 0 and continues from the last key found; a
    // returned 0 ends the bucket.
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k; k = qk_int32_list_find_next(&t->buckets[b], k)) {
            PA_LOG(QKDEBUG_DEBUG, "%s: ifindex 0x%x ", fn, k);
            qk_attach_info *info = table_record(k);
            // Compares at most 48 characters and stops earlier at a terminator.
            if (info && info->att_data && strncmp(info->att_data->vm_uuid, uuid, 48) == 0) {
                PA_LOG(QKDEBUG_DEBUG, "Found the match ifx 0x%x", k);
                *if_index = k;
                return;
            }
        }
}

int qk_portagent_get_vm_attach_info(uint32_t veth_if_index, qk_attach_data_t *out)
{
    const char *fn = "qk_portagent_get_vm_attach_info";
    uint8_t type = 0;
    // The type is checked before the lookup, so an index of another type is refused with 2 even if
    // the table holds a record for it.
    if (if_index_get_type(veth_if_index, &type) != IF_INDEX_OK || type != IF_INDEX_TYPE_VETH) {
        PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s: unsupported interface ifindex 0x%08x", fn, veth_if_index);
        return 2;
    }
    qk_attach_info *info = table_record(veth_if_index);
    if (!info || !info->att_data || !out) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid If Index, no Attach info exists 0x%08x", fn, veth_if_index);
        return 2;
    }
    memcpy(out, info->att_data, sizeof *out);
    return 0;
}

void qk_get_phy_port_oper_info(qk_phy_port_oper_info_t *out, uint32_t ltl)
{
    if (!out)
        return;
    uint8_t a[20] = {};
    // The 20-byte reply holds duplex at byte 4, speed at 8 and auto-negotiation at 16. If the call
    // fails, the caller's fields stay as they were and are logged as such, so they need values
    // beforehand.
    if (get(QK_PA_OP_GET_NIC_SETTINGS, ltl, a, sizeof a) == QK_DPA_STATUS_OK) {
        uint32_t speed, duplex, autoneg;
        memcpy(&duplex, a + 4, 4);
        memcpy(&speed, a + 8, 4);
        memcpy(&autoneg, a + 16, 4);
        // An all-ones speed is not copied; the caller's earlier speed remains.
        if (speed != 0xFFFFFFFFu)
            out->speed = speed;
        out->auto_neg = autoneg ? 1 : 0;
        out->duplex = (uint8_t)duplex;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: ltl=%u, auto-neg=%u, duplex=%u, speed=%u", "qk_get_phy_port_oper_info", ltl,
           (unsigned)out->auto_neg, (unsigned)out->duplex, out->speed);
}

bool qk_is_vovad_macpin(void)
{
    const qk_profile_cfg *p = qk_get_uplink_profile();
    // The presence flag is tested before the channel mode is read, and a null profile gives false.
    return p && p->present[QK_CFG_CHANNEL] && p->cfg.chan_mode == QK_CHAN_MODE_ON &&
           p->cfg.sg_type == QK_SG_MAC_PINNING && qk_dpa_get_cp_type() == QK_DPA_CP_TYPE_POLICY;
}
