// Network segments: the supervisor's network-segment component (SAP 890)
// gives a network record its access VLAN, segment bridge domain or allowed
// VLANs; a deleted network's id leaves the VLAN and segment entries it names.
#include <cstring>

#include "bd_cfg.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "codec/qk_agent_heap.h"
#include "codec/nsmgr_msgs.h"
#include "qk_bd_tlv.h"

namespace {

// Returned for absent arguments and for a wrong object type alike; decode and allocation failures
// return -1 instead.
constexpr int QK_CFG_ERR_NO_ARG = 0x419E0001;
// Goes into cfg_type on a delete, where the payload is not decoded and so no segment type is
// known.
constexpr uint32_t QK_CFG_OBJ_NETWORK = 8;
constexpr size_t RANGE_PIECE = 128;

// A missing table, a null or empty name and a failed read all give null, so callers need one test.
// The key leaves out the terminator: "bd1" is looked up with length 3.
qk_vxlan_cfg *find_vxlan(const char *name)
{
    qk_vxlan_cfg *x = nullptr;
    if (!qk_vxlan_cfg_table || !name || !*name ||
        qk_hash_tbl_read(qk_vxlan_cfg_table, name, (uint32_t)strlen(name), &x) != 0)
        return nullptr;
    return x;
}

// Logs the list in pieces because it may not fit one line: the first call passes 1 to start the
// text, later ones 0 to continue it.
void log_allowed(const char *fn, const bmp4096 *set)
{
    char piece[RANGE_PIECE + 1];
    int done = 0;
    bmp4096_snprintf(set, piece, sizeof piece, 1, &done);
    BD_LOG(QKDEBUG_DEBUG, "%s: allowed %s\n", fn, piece);
    // Stopping on a result of 0 or less as well as on done keeps a formatter that makes no
    // progress from looping forever.
    while (!done && bmp4096_snprintf(set, piece, sizeof piece, 0, &done) > 0)
        BD_LOG(QKDEBUG_DEBUG, "%s\n", piece);
}

}  // namespace

// Fills one segment field of the caller's record in holder->cfg and names that field in cfg_type.
// Except on a delete, holder->cfg must already point to a qk_network_cfg.
int qk_parse_network_config(const void *app_data, uint32_t length, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    if (!holder || !op) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid args\n", fn);
        return QK_CFG_ERR_NO_ARG;
    }
    // Handled ahead of the payload check because a delete may come without data; holder->cfg is
    // not touched.
    if (op->cmd == CDM_OID_OP_DEL) {
        holder->cfg_type = QK_CFG_OBJ_NETWORK;
        return 0;
    }
    if (!app_data) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return QK_CFG_ERR_NO_ARG;
    }
    if (op->oid.type != CDM_OID_TYPE_NETWORK) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid oid type %d\n", fn, (int)op->oid.type);
        return QK_CFG_ERR_NO_ARG;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: tlv_len %d\n", fn, (int)length);
    auto *nw = static_cast<qk_network_cfg *>(holder->cfg);
    if (!nw) {
        BD_LOG(QKDEBUG_ERROR, "%s: nw_cfg is NULL\n", fn);
        return -1;
    }
    // A decoded message belongs to this function, so each path after a successful decode has to
    // free it.
    nsmgr_cdm_cfg_t *m;
    if (qk_bd_decode(fn, nsmgr_cdm_cfg_to_struct, app_data, length, &m, "nsmgr_cdm_cfg_to_struct",
                     "nsmgr_cdm_cfg_to_struct") != 0)
        return -1;
    nw->pp_override = m->pp_override;
    switch (m->segment_type) {
    case NSMGR_SEG_ACCESS_VLAN:
        holder->cfg_type = QK_CFG_ACCESS_VLAN;
        nw->access_vlan = m->access_vlan;
        BD_LOG(QKDEBUG_DEBUG, "%s: access_vlan %d\n", fn, (int)nw->access_vlan);
        break;
    case NSMGR_SEG_BRIDGE_DOMAIN: {
        holder->cfg_type = QK_CFG_ACCESS_VXLAN;
        BD_LOG(QKDEBUG_DEBUG, "%s: bd name %s\n", fn, m->bridge_domain);
        // An unknown bridge domain is no error: swbd stays as it was and the name is still stored
        // below.
        if (qk_vxlan_cfg *x = find_vxlan(m->bridge_domain))
            nw->swbd = x->swbd;
        else
            BD_LOG(QKDEBUG_DEBUG, "%s: forward reference\n", fn);
        // The record owns bd_name, so a leftover name is freed before the pointer is replaced.
        if (nw->bd_name) {
            BD_LOG(QKDEBUG_ERROR, "%s: This should not happen\n", fn);
            qk_heap_free(qk_agent_heap, nw->bd_name);
            nw->bd_name = nullptr;
        }
        // The name is copied, terminator included, because m is freed at the end: "bd10" takes 5
        // bytes.
        size_t n = strlen(m->bridge_domain) + 1;
        nw->bd_name = static_cast<char *>(qk_heap_alloc(qk_agent_heap, (uint32_t)n));
        if (nw->bd_name)
            memcpy(nw->bd_name, m->bridge_domain, n);
        else
            BD_LOG(QKDEBUG_ERROR, "%s: Alloc failed for bd_name\n", fn);
        break;
    }
    case NSMGR_SEG_ALLOWED_VLANS:
        holder->cfg_type = QK_CFG_ALLOWED_VLANS;
        // A record that already has a bitmap keeps the buffer; the copy below overwrites it whole,
        // so a new list replaces the old one and is not merged with it.
        if (!nw->allowed_vlans) {
            BD_LOG(QKDEBUG_DEBUG, "%s: alloc allowed\n", fn);
            nw->allowed_vlans = static_cast<qk_cfg_vlan_bmp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_vlan_bmp_t)));
            if (!nw->allowed_vlans) {
                BD_LOG(QKDEBUG_ERROR, "%s: alloc failed \n", fn);
                // This return bypasses the shared free at the end.
                qk_heap_free(qk_agent_heap, m);
                return -1;
            }
            memset(nw->allowed_vlans, 0, sizeof(qk_cfg_vlan_bmp_t));
        }
        // Guards the copy below and also the cast in qk_bd_remove_nw_ref, which reads this buffer
        // as a bmp4096.
        static_assert(sizeof(qk_cfg_vlan_bmp_t) == sizeof(bmp4096));
        memcpy(nw->allowed_vlans, &m->vlan_bitmap, sizeof(bmp4096));
        log_allowed(fn, &m->vlan_bitmap);
        break;
    default:
        BD_LOG(QKDEBUG_ERROR, "%s: invalid segment_type %d\n", fn, (int)m->segment_type);
        break;
    }
    qk_heap_free(qk_agent_heap, m);
    BD_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
    return 0;
}

// Takes the network's id out of the nw_list of each entry the record names. The record itself is
// neither changed nor freed, and a null record counts as done. The three checks are independent,
// since several present flags may be set.
int qk_bd_remove_nw_ref(qk_network_cfg *nw)
{
    const char *fn = __func__;
    if (!nw)
        return 0;
    BD_LOG(QKDEBUG_DEBUG, "%s: removing nwref id %d \n", fn, (int)nw->nw_id);
    if (nw->present[QK_CFG_ACCESS_VLAN])
        if (qk_vlan_cfg *v = qk_find_vlan_cfg(nw->access_vlan)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: remove nwid ref from vlan %d\n", fn, (int)nw->access_vlan);
            qk_int32_list_remove(&v->nw_list, nw->nw_id);
        }
    // The entry is looked up again by name, as its nw_list is needed; if it is gone there is no
    // list to clean.
    if (nw->present[QK_CFG_ACCESS_VXLAN] && nw->bd_name)
        if (qk_vxlan_cfg *x = find_vxlan(nw->bd_name)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: remove nwid ref from bd %s\n", fn, nw->bd_name);
            qk_int32_list_remove(&x->nw_list, nw->nw_id);
        }
    if (nw->present[QK_CFG_ALLOWED_VLANS] && nw->allowed_vlans) {
        BD_LOG(QKDEBUG_DEBUG, "%s: remove nwid ref from allowed_vlans\n", fn);
        auto *set = reinterpret_cast<const bmp4096 *>(nw->allowed_vlans);
        // The search begins after bit 0, so VLAN 0 is passed over; ~0u marks the end.
        for (uint32_t v = bmp4096_next_bit(set, 0); v != ~0u; v = bmp4096_next_bit(set, (int)v)) {
            qk_vlan_cfg *vc = qk_find_vlan_cfg(v);
            if (vc && qk_int32_list_count(&vc->nw_list))
                qk_int32_list_remove(&vc->nw_list, nw->nw_id);
        }
    }
    return 0;
}
