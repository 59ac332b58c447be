// The global segment settings: the VXLAN UDP port, programmed into the data
// path, and the default segment flags and encapsulation mode, re-applied to
// every bridge domain that follows them.
#include <ctime>

#include "agents/vxlan/qk_vxlan_agent.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "dpa_call.h"
#include "codec/qk_agent_heap.h"
#include "codec/seg_bd_msgs.h"

namespace {

// Operation 884 with the port: 0, or non-zero when the data path refused it.
uint32_t set_udp_port(uint32_t port)
{
    return qk_dpa_call_indirect1(QK_OP_SET_VXLAN_UDP_PORT, 0, QK_DPA_FLAG_IN, &port, sizeof port, nullptr);
}

// Step 4 for one bridge domain that follows the global flags.
void apply_global_flags(qk_vxlan_cfg *v, uint32_t flags)
{
    const char *fn = "qk_add_vxlan_global_cfg_bd";
    if (!(v->cfg_flags & QK_VXLAN_CFG_NO_OVERRIDE) || (v->flags & QK_VXLAN_NOT_ON_CPM))
        return;
    BD_LOG(QKDEBUG_DEBUG, "Config flags of the BD %s changed. Should apply %d \n", v->name, (int)flags);
    uint32_t now = (uint32_t)time(nullptr);
    uint32_t stored = v->cfg_flags & ~QK_VXLAN_CFG_NO_OVERRIDE;
    BD_LOG(QKDEBUG_DEBUG, "Received global cfg flags %d \n", (int)flags);
    BD_LOG(QKDEBUG_DEBUG, "Cfg_flags value stored %d \n", (int)stored);
    // Unchanged flags send nothing, the mappings included.
    if (stored == flags) {
        BD_LOG(QKDEBUG_DEBUG, "No change in configuration \n");
        return;
    }
    v->flags &= ~QK_VXLAN_CREATED_ON_DP;
    v->cfg_flags = flags | QK_VXLAN_CFG_NO_OVERRIDE;
    if ((stored ^ flags) & QK_VXLAN_CFG_UNICAST) {
        if (flags & QK_VXLAN_CFG_UNICAST)
            vxlan_add_bd_version_table(v->swbd);
        else
            vxlan_remove_bd_version_table(v->swbd);
    }
    if (qk_is_vxlan_with_ports(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: creating vxlan %s\n", fn, v->name);
        qk_create_vxlan_on_dp(v->name);
        vxlan_macdistr_handle(v, (int)stored, 1);
        vxlan_bd_feature_change(v->swbd, flags & QK_VXLAN_CFG_UNICAST, vxlan_find_feat_flag(v->cfg_flags));
        qk_vxlan_mac_flush(v->swbd, fn, &now);
    }
    qk_push_encap_prof_mappings_of_vxlan(v, 0);
}

struct walk {
    uint32_t flags;
    bool encap_changed;
};

}  // namespace

int qk_vxlan_udp_port_cfg(const void *data, uint32_t len, int del)
{
    BD_LOG(QKDEBUG_DEBUG, "global %d \n", (int)global_config.vxlan_udp_port);
    if (del) {
        if (set_udp_port(QK_VXLAN_UDP_PORT_DEFAULT) != 0) {
            BD_LOG(QKDEBUG_ERROR, "Configuring VXLAN UDP port to default failed \n");
            return QK_VXLAN_ERR_UDP_PORT;
        }
        BD_LOG(QKDEBUG_DEBUG, "VXLAN UDP Port set to default\n");
        global_config.vxlan_udp_port = QK_VXLAN_UDP_PORT_DEFAULT;
        return 0;
    }
    seg_bd_cdm_udp_port_t *m = nullptr;
    int rc = seg_bd_cdm_udp_port_to_struct(&m, data, (int)len, 0);
    BD_LOG(QKDEBUG_DEBUG, "Received config %d \n", m ? (int)m->udp_port : 0);
    if (rc != 0 || !m) {
        // Nothing changes: the object is refused, not taken silently.
        BD_LOG(QKDEBUG_ERROR, "failed to convert udp_port to tlv 0x%x \n", (unsigned)rc);
        if (m)
            tlvu_free(m);
        return -1;
    }
    uint32_t port = m->udp_port;
    tlvu_free(m);
    if (set_udp_port(port) != 0) {
        BD_LOG(QKDEBUG_ERROR, "Configuring VXLAN UDP port to %d failed \n", (int)port);
        return QK_VXLAN_ERR_UDP_PORT;
    }
    global_config.vxlan_udp_port = (uint16_t)port;
    BD_LOG(QKDEBUG_DEBUG, "global %d \n", (int)global_config.vxlan_udp_port);
    return 0;
}

int qk_add_vxlan_global_cfg(const seg_bd_global_cfg_data_t *m, uint32_t op)
{
    const char *fn = __func__;
    uint32_t now = (uint32_t)time(nullptr);
    walk w = {QK_VXLAN_CFG_FLAGS_DEFAULT, false};
    if (op == CDM_OID_OP_DEL) {
        global_config.vxlan_cfg_flags = QK_VXLAN_CFG_FLAGS_DEFAULT;
        BD_LOG(QKDEBUG_DEBUG, "VXLAN Global config changed to default 0x%x \n", global_config.vxlan_cfg_flags);
        if (global_config.encap_mode != QK_ENCAP_MODE_VXLAN) {
            global_config.encap_mode = QK_ENCAP_MODE_VXLAN;
            BD_LOG(QKDEBUG_DEBUG, "Gloabl Encap Mode has changed to default VXLAN \n");
            w.encap_changed = true;
        }
    } else {
        if (!m) {
            BD_LOG(QKDEBUG_ERROR, "%s: Invalid parameters\n", fn);
            return -1;
        }
        global_config.vxlan_cfg_flags = m->cfg_flags;
        BD_LOG(QKDEBUG_DEBUG, "VXLAN Global config changed to 0x%x \n", global_config.vxlan_cfg_flags);
        if (m->encap_mode != global_config.encap_mode) {
            global_config.encap_mode = m->encap_mode;
            BD_LOG(QKDEBUG_DEBUG, "Gloabl Encap Mode has changed to %d\n", (int)m->encap_mode);
            w.encap_changed = true;
        }
        w.flags = m->cfg_flags;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: Global Vxlan Config %d %d \n", fn, (int)global_config.vxlan_cfg_flags,
           (int)global_config.encap_mode);
    if (!qk_vxlan_cfg_table)
        return 0;
    if (op == CDM_OID_OP_DEL)
        BD_LOG(QKDEBUG_DEBUG, "Global config delete. Should apply the default \n");
    qk_vxlan_for_each(
        [](qk_vxlan_cfg *v, void *a) {
            auto *w = static_cast<walk *>(a);
            apply_global_flags(v, w->flags);
            if (w->encap_changed && v->encap_mode_override == 0)
                qk_bd_handle_global_encap_mode_change(v);
        },
        &w, &now);
    return 0;
}
