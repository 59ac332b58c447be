// The node-id exchange and module insertion of the platform-manager agent:
// the broadcast node-id request, the supervisor's node-id response that
// assigns the module number and makes it a connection, and the two steps of
// module insertion that take the connection online.
#include <cstdio>
#include <cstring>
#include <ctime>

#include <hsw/hsw_version.h>
#include <hsw/qk_dpa_indirect.h>

#include "agents/cdm/qk_cdm_agent.h"
#include "agents/dhcps/qk_dhcps_agent.h"
#include "agents/vxlan/qk_vxlan_agent.h"
#include "agents/lisp/qk_lisp.h"
#include "agents/l2mcast/qk_l2mcast_agent.h"
#include "agents/lacp/qk_lacp_agent.h"
#include "qk_pfm_agent.h"
#include "agents/port/qk_port_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/ztg/qk_ztg_agent.h"
#include "agents/cdm/qk_cdm_update.h"
#include "dpa_call.h"
#include "codec/hsw_mgr_msgs.h"
#include "framework/qk_agent.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "codec/tlvu.h"
#include "framework/qk_framework_log.h"

int qk_dp_reset = 0;

namespace {

constexpr uint32_t UUID_LEN = 48;
constexpr uint32_t BEACON_ONLINE = 0x20;

uint32_t now_seconds(void) { return (uint32_t)time(nullptr); }

void send_modins_resp(qk_hzq_req_t *req, const hsw_mgr_dpa_modins_resp_t *rsp, const char *fn, int *rc,
                      bool send_on_encode_failure)
{
    void *out = nullptr;
    uint32_t out_len = 0, enc_len = 0;
    bool encoded = hsw_mgr_dpa_modins_resp_to_tlv(rsp, &out, &out_len, 0, &enc_len, 0) == 0;
    if (!encoded) {
        PFM_LOG(QKDEBUG_LOG, send_on_encode_failure ? "DPA_INTERNAL_WARN payload to tlv  returned error "
                                                    : "DPA_INTERNAL_ERR %s: payload to tlv returned error ",
                fn);
        if (!send_on_encode_failure) {
            *rc = 0;
            return;
        }
    }
    if (qk_agent_send_response(req, encoded ? out : nullptr, encoded ? enc_len : 0) < 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed", fn);
        *rc = -1;
    } else {
        *rc = 0;
    }
    if (out)
        tlvu_free(out);
}

// The attach steps of an accepted response; new_stby (the standby case's
// old primary MAC, else null) becomes the standby MAC once the response is
// applied.
void attach(uint32_t node, qk_cpm_info_t *rec, const uint8_t *mac, const hsw_mgr_dpa_nodeid_resp_t *rsp,
            const char *indicator_fail, const uint8_t *new_stby)
{
    qk_proc_nodeid_rsp(node, rec, rsp);
    if (new_stby)
        qk_set_stby_cpm_mac(new_stby);
    uint32_t module = __builtin_bswap32(rsp->slot);
    qk_hsw_update_slot_id((int32_t)module);
    // Bytes 1 to 4 in the first word (byte 1 lowest), 5 and 6 in the second.
    uint32_t hi = (uint32_t)mac[0] | (uint32_t)mac[1] << 8 | (uint32_t)mac[2] << 16 | (uint32_t)mac[3] << 24;
    uint32_t lo = (uint32_t)mac[4] | (uint32_t)mac[5] << 8;
    qk_portagent_cpm_connected(hi, lo, node, qk_hsw_rt_info.slot);
    qk_set_card_mode(1);
    uint32_t one = 1;
    if (qk_dpa_call_indirect_simple(QK_OP_SET_DPA_HEARTBEAT, 0, QK_DPA_FLAG_IN, &one, sizeof one) !=
        QK_DPA_STATUS_OK)
        PFM_LOG(QKDEBUG_WARNING, indicator_fail, "qk_nodeid_resp_handler");
    qk_bring_up_pvlan_ports_locally();
}

}  // namespace

void qk_cpm_info_print(const char *text, const qk_cpm_info_t *rec)
{
    if (!text || !rec)
        return;
    qk_print("%s\n", text);
    qk_print("CPM : Type = %s, Role = %s, MAC = %s\n", qk_get_cpm_type_string(rec->type),
             qk_get_cpm_role_string(rec->role), qk_print_mac(rec->mac));
    PFM_LOG(QKDEBUG_INFO, "%s", text);
    PFM_LOG(QKDEBUG_INFO, "CPM : Type = %s, Role = %s, MAC = %s", qk_get_cpm_type_string(rec->type),
            qk_get_cpm_role_string(rec->role), qk_print_mac(rec->mac));
}

int qk_send_nodeid_req(void)
{
    hsw_mgr_dpa_nodeid_req_t r;
    memset(&r, 0, sizeof r);
    r.card_type = QK_CARD_TYPE_UNKNOWN;
    qk_nodeid_card_info_t info;
    memset(&info, 0, sizeof info);
    bool have = qk_dpa_call_indirect_simple(QK_OP_GET_NODEID_CARD_INFO, 0, QK_DPA_FLAG_OUT, &info, sizeof info) ==
                QK_DPA_STATUS_OK;
    if (!have)
        PFM_LOG(QKDEBUG_ERROR, "%s: Could not get card info ", __func__);
    if (have) {
        r.uuid_type = (uint8_t)info.uuid_type;
        memcpy(r.uuid, info.uuid, sizeof r.uuid - 1);
        memcpy(r.card_name, info.name, sizeof r.card_name - 1);
        r.card_num = info.slot;
        r.mgmt_ip = info.mgmt_ip;
        r.card_type = info.card_type;
        r.max_vports = __builtin_bswap32(info.max_vports);
        r.num_sockets = info.sockets;
        r.update_level = info.upd_lvl;
    }
    char platform[129];
    memcpy(platform, info.version, 128);
    platform[128] = 0;
    char version[sizeof platform + 32];
    memset(version, 0, sizeof version);
    if (have && info.version_valid)
        snprintf(version, sizeof version, "%s (%s)", platform, HSW_RELEASE_LABEL);
    else
        snprintf(version, sizeof version, "%s", HSW_RELEASE_LABEL);
    memcpy(r.version, version, sizeof r.version - 1);
    snprintf(r.sw_release, sizeof r.sw_release, "%s", HSW_RELEASE_VERSION);
    r.capability = cap_flags;
    void *out = nullptr;
    uint32_t out_len = 0, enc_len = 0;
    if (hsw_mgr_dpa_nodeid_req_to_tlv(&r, &out, &out_len, 0, &enc_len, 0) != 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_PFM_ERR Failed to TLV'ize NODE ID Request ");
        if (out)
            tlvu_free(out);
        return 0;
    }
    if (qk_agent_send_notification(HZQ_OPC_HSW_MGR_NODEID, QK_PFM_SUP_SAP, out, enc_len, 0) < 0) {
        PFM_LOG(QKDEBUG_DEBUG, "%s: sending nodeid request failed", __func__);
    } else {
        pfm_stats.nodeid_req_sent++;
        pfm_stats.last_nodeid_req = now_seconds();
    }
    tlvu_free(out);
    return 0;
}

void qk_proc_nodeid_rsp(uint32_t node, qk_cpm_info_t *rec, const hsw_mgr_dpa_nodeid_resp_t *rsp)
{
    qk_cpm_info_nodeid_rsp_tstamp(rec);
    qk_cpm_info_update(rec, (int32_t)rsp->cpm_id.kind, rsp->cpm_id.role, QK_CPM_CONN_NODEID);
    qk_calculate_new_max_num_hb_misses((int32_t)__builtin_bswap32(rsp->max_hb_loss));
    rec->hb_countdown = max_num_hb_misses;
    qk_cpm_info_print("Accepted NODEID response", rec);
    qk_update_cpm_nodeid_info(rec, rec->role, 1, node);
}

int qk_nodeid_resp_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_NODEID)
        return -1;
    PFM_LOG(QKDEBUG_DEBUG, "%s", __func__);
    pfm_stats.nodeid_rsp_rcvd++;
    pfm_stats.last_nodeid_rsp = now_seconds();
    hzq_addr_t from;
    if (qk_dpa_hzq_saddr_get(req, &from) != 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: cannot retrieve saddr from nodeid resp msg", __func__);
        return 0;
    }
    if ((from.node & 3) != 1) {
        PFM_LOG(QKDEBUG_DEBUG, "%s: ignoring NodeID response from 0x%04x", __func__, (unsigned)from.node);
        return 0;
    }
    hsw_mgr_dpa_nodeid_resp_t *rsp = nullptr;
    if (qk_pfm_no_payload(payload, length) || hsw_mgr_dpa_nodeid_resp_to_struct(&rsp, payload, (int)length, 0) != 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR payload to struct returned error ");
        if (rsp)
            tlvu_free(rsp);
        return 0;
    }
    if (!rsp)
        return 0;
    char uuid[UUID_LEN];
    memset(uuid, 0, sizeof uuid);
    uint32_t count = UUID_LEN;
    const uint8_t *sup_mac = rsp->cpm_id.mac.octet;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_UUID, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, uuid, 0, &count) !=
        QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN No UUID available");
    } else if (strncmp(rsp->uuid, uuid, UUID_LEN) == 0) {
        qk_print("Received NODE ID response\n");
        qk_print("CPM : Type = %s, Role = %s, MAC = %s\n", qk_get_cpm_type_string((int32_t)rsp->cpm_id.kind),
                 qk_get_cpm_role_string(rsp->cpm_id.role), qk_print_mac(sup_mac));
        PFM_LOG(QKDEBUG_INFO, "Received NODE ID response");
        PFM_LOG(QKDEBUG_INFO, "CPM : Type = %s, Role = %s, MAC = %s", qk_get_cpm_type_string((int32_t)rsp->cpm_id.kind),
                qk_get_cpm_role_string(rsp->cpm_id.role), qk_print_mac(sup_mac));
        uint32_t mode = 0;
        bool known = true;
        if (qk_dpa_call_indirect_simple(QK_OP_GET_CARD_TUNNEL_MODE, 0, QK_DPA_FLAG_OUT, &mode, sizeof mode) ==
                QK_DPA_STATUS_OK &&
            mode != QK_TUNNEL_MODE_L3) {
            uint8_t pri[6], sec[6];
            bool is_pri = qk_get_pri_cpm_mac(pri) == 0 && memcmp(pri, sup_mac, 6) == 0;
            bool is_sec = qk_get_sec_cpm_mac(sec) == 0 && memcmp(sec, sup_mac, 6) == 0;
            known = is_pri || is_sec;
        }
        if (known) {
            qk_cpm_info_t *rec = nullptr;
            if (qk_get_active_cpm_connections() != 0) {
                PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Dropping NODE ID response from MAC %s", qk_print_mac(sup_mac));
                goto end;
            }
            if (qk_cpm_info_create(sup_mac, &rec) != 0 || !rec) {
                PFM_LOG(QKDEBUG_LOG, "DPA_CPM_ERR Could not create CPM Info for MAC %s", qk_print_mac(sup_mac));
                goto end;
            }
            uint32_t ulen = (uint32_t)strnlen(rsp->dvs_uuid, sizeof rsp->dvs_uuid);
            PFM_LOG(QKDEBUG_DEBUG, "%s: SWITCH UUID len=%d", __func__, (int)ulen);
            if (ulen) {
                char text[sizeof rsp->dvs_uuid + 1];
                memcpy(text, rsp->dvs_uuid, ulen);
                text[ulen] = 0;
                uint32_t n = ulen + 1;
                qk_dpa_call_indirect1(QK_OP_SET_CARD_SWITCH_UUID, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, text, 0, &n);
                PFM_LOG(QKDEBUG_DEBUG, "%s: SET SWITCH UUID %s", __func__, text);
            }
            attach(from.node, rec, sup_mac, rsp, "%s: Failed to SET the DP heartbeat indicator", nullptr);
        } else {
            PFM_LOG(QKDEBUG_LOG, "DPA_CPMID_ERR Received nodeid resp from wrong CPM MAC %s", qk_print_mac(sup_mac));
            if (qk_is_upgrade_in_progress())
                goto end;
            uint8_t sender[6], stby[6], pri[6];
            if (qk_dpa_hzq_mac_saddr_get(req, sender) != 0) {
                PFM_LOG(QKDEBUG_LOG, "DPA_MAC_ERR %s:Could not extract MAC from HZQ msg", __func__);
                goto end;
            }
            if (qk_get_stby_cpm_mac(stby) == 0 && memcmp(stby, sender, 6) == 0) {
                memset(pri, 0, sizeof pri);
                qk_get_pri_cpm_mac(pri);
                qk_cpm_info_t *rec = nullptr;
                if (qk_get_tql_cpm_info(&rec) != 0 || !rec) {
                    PFM_LOG(QKDEBUG_INFO, "Accepting nodeid rsp from Stdby MAC %s", qk_print_mac(stby));
                    if (qk_cpm_info_create(sup_mac, &rec) != 0 || !rec) {
                        PFM_LOG(QKDEBUG_LOG, "DPA_CPM_INFO Could not create CPM Info for MAC %s",
                                qk_print_mac(sup_mac));
                        goto end;
                    }
                    qk_set_pri_cpm_mac(stby);
                } else {
                    PFM_LOG(QKDEBUG_INFO, "Switching Stdby MAC %s with node %08x as active", qk_print_mac(stby),
                            (unsigned)from.node);
                    if (qk_cpm_info_move(rec, stby, from.node) != 0) {
                        PFM_LOG(QKDEBUG_LOG, "DPA_CPM_ERR Failed to switch the CPM info");
                        goto end;
                    }
                }
                attach(from.node, rec, sender, rsp, "%s: Failed to set the DP heartbeat indicator", pri);
            }
        }
    }
    if (!qk_dp_reset) {
        PFM_LOG(QKDEBUG_INFO, "%s: About to cleanup DP on hsw restart and cpm reconnect", __func__);
        if (qk_dpa_call_indirect_simple(QK_OP_CLEANUP_DP_HSW_RESET, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0) !=
            QK_DPA_STATUS_OK)
            PFM_LOG(QKDEBUG_ERROR, "%s: Failed to cleanup DP on hsw restart.DPA and DP may go out of sync", __func__);
        qk_mark_intf_for_dp();
        qk_dp_reset = 1;
    }
end:
    tlvu_free(rsp);
    return 0;
}

int qk_modins_start_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_MODINS_START)
        return -1;
    PFM_LOG(QKDEBUG_INFO, "%s(opcode %d, reqlen %d)", __func__, (int)opcode, (int)length);
    hsw_mgr_dpa_modins_start_req_t *m = nullptr;
    if (qk_pfm_no_payload(payload, length) || hsw_mgr_dpa_modins_start_req_to_struct(&m, payload, (int)length, 0) != 0 || !m) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: payload to struct returned error ", __func__);
        if (m)
            tlvu_free(m);
        return -1;
    }
    if (m->flap_count)
        PFM_LOG(QKDEBUG_INFO, "Module has flapped %d times", (int)m->flap_count);
    else
        PFM_LOG(QKDEBUG_INFO, "Module is attaching for the first time");
    vxlan_cpm_attach_notification(m->flap_count);
    tlvu_free(m);
    uint8_t mac[6];
    if (qk_dpa_hzq_mac_saddr_get(req, mac) != 0)
        memset(mac, 0, sizeof mac);
    PFM_LOG(QKDEBUG_INFO, "rcv'd MOD INS start from %s", qk_print_mac(mac));
    qk_cpm_info_t *rec = qk_cpm_info_find(mac);
    if (!rec || rec->state == QK_CPM_CONN_DOWN) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Unexpected mod ins start from %s", qk_print_mac(mac));
        return -1;
    }
    qk_update_cpm_nodeid_info(rec, rec->role, 1, rec->node_id);
    qk_lacp_handle_offload_enable();
    hsw_mgr_dpa_modins_resp_t rsp;
    memset(&rsp, 0, sizeof rsp);
    rsp.slot = __builtin_bswap32(qk_hsw_rt_info.slot);
    int rc = 0;
    send_modins_resp(req, &rsp, __func__, &rc, true);
    if (rc != 0)
        return -1;
    qk_pfm_agent_timer_init();
    rec->state = QK_CPM_CONN_MODINS_START;
    qk_cpm_info_print("processed MOD_INS_START", rec);
    return 0;
}

int qk_modins_end_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_MODINS_END)
        return -1;
    PFM_LOG(QKDEBUG_INFO, "%s(opcode %d, reqlen %d)", __func__, (int)opcode, (int)length);
    hsw_mgr_dpa_modins_end_req_t *m = nullptr;
    if (qk_pfm_no_payload(payload, length) || hsw_mgr_dpa_modins_end_req_to_struct(&m, payload, (int)length, 0) != 0 || !m) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: payload to struct returned error ", __func__);
        if (m)
            tlvu_free(m);
        return -1;
    }
    hsw_mgr_dpa_modins_resp_t rsp;
    memset(&rsp, 0, sizeof rsp);
    rsp.slot = __builtin_bswap32(qk_hsw_rt_info.slot);
    uint8_t mac[6];
    if (qk_dpa_hzq_mac_saddr_get(req, mac) != 0)
        memset(mac, 0, sizeof mac);
    qk_cpm_info_t *rec = qk_cpm_info_find(mac);
    if (!rec) {
        PFM_LOG(QKDEBUG_LOG, "DPA_CPM_ERR Failed to get CPM INFO for %s during MOD_INS_END processing",
                qk_print_mac(mac));
        tlvu_free(m);
        return 0;
    }
    PFM_LOG(QKDEBUG_INFO, "rcv'd MOD INS end from %s, (type = %s, role = %s)", qk_print_mac(mac),
            qk_get_cpm_type_string(rec->type), qk_get_cpm_role_string(rec->role));
    if (m->timed_out) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR HSW MGR timedout modins event");
        qk_hsw_rt_info.hb_answered = 0;
    }
    PFM_LOG(QKDEBUG_INFO, "%s: value of cpm_uptime received from CPM = %llu (%llu)", __func__,
            (unsigned long long)m->uptime, (unsigned long long)m->start_time);
    uint64_t v = m->uptime;
    qk_dpa_call_indirect_simple(QK_OP_SET_CPM_UPTIME, 0, QK_DPA_FLAG_IN, &v, sizeof v);
    v = m->start_time;
    qk_dpa_call_indirect_simple(QK_OP_SET_CPM_TIME_AT_STARTUP, 0, QK_DPA_FLAG_IN, &v, sizeof v);
    tlvu_free(m);
    rsp.beacon_cfg.f37 |= BEACON_ONLINE;
    rec->state = QK_CPM_CONN_ONLINE;
    qk_lisp_agent_register_local_eids();
    qk_l2mcastagent_mod_ins_end();
    qk_dpa_call_indirect_simple(QK_OP_DHCPS_DELETE_STATIC_INVALID, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0);
    int bulk = qk_dhcp_bt_bulk_export_handler();
    if (bulk < 0)
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Bulktransfer of DHCP snoop binding table Failed %d", __func__, bulk);
    qk_lisp_agent_register_local_eids();
    vxlan_cpm_online_notification(1);
    qk_ztg_sxp_bulk_exp_on_global();
    qk_qos_send_global_info_reqest();
    qk_port_start_vdp_on_eligible_veths();
    int rc = 0;
    send_modins_resp(req, &rsp, __func__, &rc, false);
    return 0;
}
