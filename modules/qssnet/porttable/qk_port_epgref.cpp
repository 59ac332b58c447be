// A port's effective endpoint group and its fields, read by the frame path
// and the operations without a lock, and the leaf-mode default uplink.
#include <cstring>

#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"

// Zero means no default uplink. The config call accepts any LTL while this is zero, and the
// unconfig call stores zero when no uplink qualifies.
uint32_t qk_opflex_default_uplink_ltl;

qk_qwpa_epgnode_t *qk_get_port_encapinfo(uint32_t ltl, uint8_t *useg)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return nullptr;
    // The micro-segmentation group is asked for first because it overrides the port's own. The
    // getters below come through here, so they share this precedence.
    qk_qwpa_epgnode_t *n = qk_porttable_ops.get_useg_epg(e);
    // This flag tells which source answered, not whether a group was found: a port with neither
    // group gives null and 0.
    if (useg)
        *useg = n ? 1 : 0;
    return n ? n : static_cast<qk_qwpa_epgnode_t *>(qk_port_ld(e->epg_node));
}

qk_qwpa_epgnode_t *qk_get_port_epg(uint32_t ltl)
{
    return qk_get_port_encapinfo(ltl, nullptr);
}

int qk_port_get_qwpa_segment_group_ip(uint32_t ltl, uint32_t *out)
{
    qk_qwpa_epgnode_t *n = qk_get_port_encapinfo(ltl, nullptr);
    if (!n || !out)
        return -1;
    *out = n->group_ip;
    return 0;
}

// The value means something only together with the encap type. A caller that needs both should use
// qk_get_epg_encap_info, which takes them from a single lookup.
int qk_port_get_qwpa_encap_value(uint32_t ltl, uint32_t *out)
{
    qk_qwpa_epgnode_t *n = qk_get_port_encapinfo(ltl, nullptr);
    if (!n || !out)
        return -1;
    *out = n->encap_value;
    return 0;
}

int qk_port_get_qwpa_encap_type(uint32_t ltl, uint32_t *out)
{
    qk_qwpa_epgnode_t *n = qk_get_port_encapinfo(ltl, nullptr);
    if (!n || !out)
        return -1;
    *out = n->encap_type;
    return 0;
}

uint32_t qk_get_epg_encap_info(uint32_t key, void *info)
{
    if (!info)
        return QK_PT_INVALID;
    uint8_t *out = static_cast<uint8_t *>(info);
    // Clearing before the lookup means a port without a group leaves nine zero bytes, not old
    // data.
    memset(out, 0, QK_EPG_ENCAP_INFO_SIZE);
    uint8_t useg = 0;
    qk_qwpa_epgnode_t *n = qk_get_port_encapinfo(qk_port_key_ltl(key), &useg);
    if (!n)
        return QK_PT_INVALID;
    // Packed layout: type at 0, value at 4, useg at 8. The fields are copied by offset because
    // sizeof(qk_epg_encap_info_t) is padded beyond the nine bytes cleared here.
    memcpy(out, &n->encap_type, 4);
    memcpy(out + 4, &n->encap_value, 4);
    out[8] = useg;
    return QK_PT_OK;
}

void qk_opflex_config_default_uplink_ltl(uint32_t ltl)
{
    // The first uplink configured stays, but a port channel replaces it. With 18 stored, a
    // non-channel 19 is ignored.
    if (qk_opflex_default_uplink_ltl && !qk_ltl_is_pc(ltl)) {
        QK_PTBL_DBG("%s: Not updating default (%d) to %d\n", __func__, (int)qk_opflex_default_uplink_ltl, (int)ltl);
        return;
    }
    QK_PTBL_DBG("%s:Setting QK_OPFLEX_DEFAULT_UPLINK_LTL = %d\n", __func__, (int)ltl);
    qk_port_st(qk_opflex_default_uplink_ltl, ltl);
    QK_PTBL_DBG("%s:done\n", __func__);
}

void qk_opflex_unconfig_default_uplink_ltl(uint32_t ltl)
{
    if (ltl != qk_opflex_default_uplink_ltl) {
        QK_PTBL_DBG("%s:No change (ltl %d, qk_opflex_default_uplink_ltl %d)\n", __func__, (int)ltl,
                    (int)qk_opflex_default_uplink_ltl);
        return;
    }
    // The scan ascends, so the lowest LTL that is link-up and forwarding on VLAN 1 wins.
    for (uint32_t u = QK_UPLINK_LTL_FIRST; u <= QK_UPLINK_LTL_LAST; u++) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(u);
        if (!e || qk_port_feature_platform()->get_uplink_link_state(u) != 1)
            continue;
        qk_cbl_req_t req{1, 0, 0, 0};
        if (qk_port_feature_cbl_state(u, &req) != 0) {
            QK_PTBL_ERR("%s: Can't get CBL state for VLAN %d\n", __func__, 1);
            continue;
        }
        if (req.state != QK_CBL_FORWARDING) {
            QK_PTBL_DBG("%s: cbl is down for ltl %d vlan %d\n", __func__, (int)u, 1);
            continue;
        }
        // A channel member is represented by its channel's LTL.
        uint32_t chosen = e->pc_ltl ? e->pc_ltl : u;
        QK_PTBL_DBG("%s:Updating qk_opflex_default_uplink_ltl= %d\n", __func__, (int)chosen);
        qk_port_st(qk_opflex_default_uplink_ltl, chosen);
        return;
    }
    QK_PTBL_DBG("%s:No port is UP. qk_opflex_default_uplink_ltl= %d\n", __func__, 0);
    qk_port_st(qk_opflex_default_uplink_ltl, 0u);
    QK_PTBL_DBG("%s:done\n", __func__);
}

// Succeeds even when no default is set, so the caller must test for an LTL of zero.
uint32_t qk_opflex_get_default_ltl(uint32_t, uint32_t *ltl)
{
    if (!ltl)
        return QK_PT_INVALID;
    *ltl = qk_port_ld(qk_opflex_default_uplink_ltl);
    return QK_PT_OK;
}
