// The port-channel attribute: an uplink joins the channel its profile
// defines once its speed, mode and duplex match the channel's members and,
// for LACP channels, LACP has aggregated it; it leaves again when the profile
// no longer says so, and the last member's leave tears the channel port down.
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "channel/qk_pc_table.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_portvlan.h"
#include "porttable/qk_port_addr.h"

namespace {

// Index of this attribute in both the profile's present array and the configuration's
// config_change array, so the copy and apply functions must use the same number.
constexpr uint32_t QK_ATTR_CHANNEL = 14;

// Request of the bridge's removal of a port's MAC entries (operation 20).
struct qk_cfg_ft_port_req {
    uint32_t ltl;
    uint8_t kind;  // 1 static and dynamic
    // Explicit padding, zeroed by the initializer, so no indeterminate bytes are passed on with
    // the request.
    uint8_t pad[3];
};
// 4 bytes of ltl, 1 of kind and 3 of pad make 8. The request is handed over by address, so a
// changed size must stop the build.
static_assert(sizeof(qk_cfg_ft_port_req) == 8);

// Every MAC entry of the channel port in every domain, its global-LTL binding,
// then the port itself.
void qk_cfg_teardown_channel_port(uint32_t pc_ltl, const char *function)
{
    uint32_t hwbd = 0, next = 0;
    // Each call gets the last domain visited and yields the next. The walk ends when the call
    // fails or the number does not grow, so a repeated or wrapped domain cannot loop forever.
    while (qk_get_next_hwbd(hwbd, &next) == 0 && next > hwbd) {
        hwbd = next;
        qk_cfg_ft_port_req req{pc_ltl, 1, {0, 0, 0}};
        qk_remove_bd_ft_port(hwbd, &req);
    }
    uint32_t gltl = 0, unbound = 0;
    // The binding is looked up through the channel port's LTL, so this comes before the port is
    // destroyed. Writing a local LTL of 0 then clears it.
    qk_pixm_lltl_get_gltl(pc_ltl, &gltl);
    QK_CFG_DBG("%s: gltl %x\n", function, gltl);
    qk_pixm_gltl_set_lltl(gltl, &unbound);
    uint32_t status = 0;
    qk_destroy_port(pc_ltl, &status);
}

}  // namespace

// Returns -1 on a missing argument, while the apply function below reports the same case as 1.
int32_t qk_dp_copy_channel_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!vals || !cfg) {
        QK_CFG_ERR("%s: invalid args.\n", __func__);
        return -1;
    }
    QK_CFG_DBG("%s:\n", __func__);
    // Only a delete resets the values to 0; any other operation code takes the copy branch.
    if (cfg->config_change[QK_ATTR_CHANNEL] == QK_CFG_OPER_DEL) {
        QK_CFG_DBG("%s: channel cfg delete\n", __func__);
        vals->chan_mode = 0;
        vals->sg_type = 0;
    } else {
        QK_CFG_DBG("%s: chan_mode %d sg_type %d\n", __func__, cfg->chan_mode, cfg->sg_type);
        vals->chan_mode = cfg->chan_mode;
        vals->sg_type = cfg->sg_type;
    }
    return 0;
}

// Returns 0 when the port's state agrees with the profile and a nonzero reason code otherwise. The
// interface configuration is unnamed and ignored: the profile alone decides between joining and
// leaving.
int32_t qk_dp_apply_channel_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *)
{
    if (!port || !prof) {
        QK_CFG_ERR("%s: invalid args\n", __func__);
        return 1;
    }
    const uint32_t ltl = port->ltl, pp_id = prof->key;
    // A failed lookup may have touched its output, so both are set back: QK_PC_ENTRY_NONE means no
    // channel entry, 0 means the port is in no channel.
    uint32_t pce_ind = QK_PC_ENTRY_NONE, mbr_pc_ltl = 0;
    if (qk_get_pce_ind_from_ppid(pp_id, &pce_ind) != 0)
        pce_ind = QK_PC_ENTRY_NONE;
    if (qk_get_port_pc_ltl(ltl, &mbr_pc_ltl) != 0)
        mbr_pc_ltl = 0;
    QK_CFG_DBG("%s: ltl %d pp_id %d mbr_pc_ltl %d pce_ind %d\n", __func__, ltl, pp_id, mbr_pc_ltl, pce_ind);

    if (prof->present[QK_ATTR_CHANNEL]) {
        uint32_t pc_ltl = 0;
        if (qk_get_pc_ltl_from_ppid(pp_id, &pc_ltl) != 0 || pc_ltl == 0) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:PC does not exist for pp_id %d\n", __func__, pp_id);
            QK_CFG_ERR("%s: pc does not exist for pp_id %d\n", __func__, pp_id);
            return 1;
        }
        if (pce_ind == QK_PC_ENTRY_NONE) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:PCE does not exist for pp_id %d\n", __func__, pp_id);
            QK_CFG_ERR("%s: PCE does not exist for pp_id %d\n", __func__, pp_id);
            return 1;
        }
        // With the equality test above, this lets only indexes below QK_PC_ENTRY_NONE reach the
        // table access that follows.
        if (pce_ind > QK_PC_ENTRY_NONE) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:PCE NULL for pce_ind %d\n", __func__, pce_ind);
            QK_CFG_ERR("%s: PCE NULL for pce_ind %d\n", __func__, pce_ind);
            return 1;
        }
        // Only 2 lets the join go on. Any other result is passed to the caller unchanged, so a 7
        // here becomes the return value 7.
        uint32_t compat = qk_dp_oper_compat_check(&qk_portchannel_table[pce_ind], port, 0, 0);
        if (compat != 2)
            return (int32_t)compat;
        // Modes 5 and 6 depend on the LACP state; other modes skip the switch. Within it, states
        // such as 1 and 2 reach the default and continue to the join.
        if (prof->vals.chan_mode == 5 || prof->vals.chan_mode == 6) {
            switch (port->lacp_state) {
            case 0:
                QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:LACP negotiation not completed\n", __func__);
                QK_CFG_DBG("%s: ltl %d LACP negotiation not completed\n", __func__, ltl);
                return 15;
            case 3: {
                QK_CFG_DBG("%s: ltl %d LACP individual port\n", __func__, ltl);
                // An individual port runs outside the channel, so an existing membership is
                // dropped, and the result is still success.
                if (mbr_pc_ltl) {
                    uint32_t out = 0;
                    qk_remove_port_from_channel(ltl, &out);
                }
                QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:CHANNEL_GROUP_CFG Success: LACP individual port\n", __func__);
                return 0;
            }
            case 4:
                QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:LACP negotiation failed\n", __func__);
                QK_CFG_ERR("%s: ltl %d LACP negotiation failed\n", __func__, ltl);
                return 6;
            case 5:
                QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:LACP port suspended\n", __func__);
                QK_CFG_ERR("%s: ltl %d LACP port suspended\n", __func__, ltl);
                return 199;
            case 6:
                QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:LACP port in hot standby\n", __func__);
                QK_CFG_ERR("%s: ltl %d LACP port in hot standby\n", __func__, ltl);
                return 1;
            default:
                break;
            }
        }
        // Applying the same profile again changes nothing. A port in channel 40 whose profile now
        // gives 41 does not match and goes on.
        if (mbr_pc_ltl && mbr_pc_ltl == pc_ltl) {
            QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "%s:CHANNEL_GROUP_CFG Success, ltl %d already mbr of pc_ltl %d\n",
                           __func__, ltl, pc_ltl);
            QK_CFG_DBG("%s: ltl %d already mbr of pc_ltl %d\n", __func__, ltl, pc_ltl);
            return 0;
        }
        qk_set_port_pc_ltl(ltl, &pc_ltl);
        const uint32_t sgid = qk_port_ld(port->sub_grp_id);
        // The sub-group id is an argument of the add below, so a port without one returns 227
        // before reaching it.
        if (sgid == QK_SUB_GRP_NONE) {
            QK_CFG_PORTLOG(QKDEBUG_ERROR, ltl, "%s:SGID not assigned.\n", __func__);
            QK_CFG_DBG("%s: SGID not assigned.\n", __func__);
            return 227;
        }
        qk_add_port_to_channel(pce_ind, ltl, sgid);
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "CHANNEL_GROUP_CFG Success \n");
        return 0;
    }

    // With no membership there is nothing to undo, so removing the attribute repeatedly succeeds.
    if (!mbr_pc_ltl) {
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "CHANNEL_GROUP_CFG Success \n");
        return 0;
    }
    QK_CFG_DBG("%s: delete chan cfg ltl %d pc_ltl %d\n", __func__, ltl, mbr_pc_ltl);
    uint32_t out = 0, none = QK_SUB_GRP_NONE;
    qk_remove_port_from_channel(ltl, &out);
    // With the sub-group id cleared, a later join returns 227 until a new one is assigned.
    qk_set_port_sub_grp_id(ltl, &none);
    // The members left in the profile's channel; without a channel entry of
    // the profile there is nothing to count and the agent's channel removal
    // tears the channel port down.
    uint32_t n = 0;
    // Counted after the removal, so this port is no longer included: leaving a channel of two
    // gives 1 and keeps the channel port, and the second leave gives 0 and tears it down.
    // mbr_pc_ltl was read before the removal and still names that port.
    if (qk_get_num_ports_in_pc(pce_ind, &n) == 0) {
        QK_CFG_DBG("%s: num_ports %d\n", __func__, n);
        if (n == 0)
            qk_cfg_teardown_channel_port(mbr_pc_ltl, __func__);
    }
    QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "CHANNEL_GROUP_CFG Success \n");
    return 0;
}
