// The switch text's keyword handlers: the control plane, the policy
// controller's parameters, the card's identity and supervisor MACs, the
// tunnel settings and the upgrade line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "leaf/qk_leaf_epg.h"
#include "qk_mactext.h"
#include "tunnel/qk_stun_glue.h"
#include "hostprop/qk_switch_data.h"
#include "card/qk_card.h"
#include "leaf/qk_leaf.h"
#include "porttable/qk_port_features.h"
#include "qk_addr.h"
#include "qk_byteorder.h"
#include "security/qk_security.h"

char qk_switch_old_cpm_release[32] = "4.2(1)SV2(2";

namespace {

// A policy-controller text field: replaced when the word differs.
int switch_qwpa_text(const char *fn, const char *what, char *field, size_t size, const char *args)
{
    if (!args) {
        QK_SWD_LOG(0x10, "%s:args = NULL", fn);
        return 0;
    }
    if (stris(args, field) == 0 && strlen(field) > 0) {
        QK_SWD_LOG(0x10, "QWPA %s hasnt changed. Nothing to do.", what);
        return 0;
    }
    QK_SWD_LOG(0x10, "QWPA %s changed from %s to %s. Update DPA", what, field, args);
    snprintf(field, size, "%s", args);
    qwpa_discovery_changed();
    return 0;
}

typedef uint32_t (*card_mac_setter)(uint32_t key, const uint8_t *mac);

int switch_mac_line(const char *args, const char *tag, card_mac_setter set, const char *parse_fail,
                    const char *store_fail, bool to_stun)
{
    uint8_t mac[6];
    if (!args || qk_parse_mac_address(mac, args) != 0) {
        QK_SWD_LOG(0x80, "%s", parse_fail);
        return -1;
    }
    switch_print_mac(tag, mac);
    uint8_t buf[8] = {};
    memcpy(buf, mac, 6);
    if (set(0, buf) != 0)
        QK_SWD_LOG(0x80, "%s", store_fail);
    if (to_stun)
        switch_cmd_stun_set_cp_aipc_mac(buf);
    return 0;
}

// The state just stored decides whether the address reaches the tunnel.
bool switch_upgrade_blocks(const char *fn, const char *msg, int *rc)
{
    uint32_t state = 0;
    if (qk_get_card_upgrade_state(0, &state) != 0) {
        QK_SWD_LOG(0x80, "SWD_CARD_UPGR Could not get Card Upgrade State from DP");
        *rc = -1;
        return true;
    }
    if (state == 1 && switch_cpm_is_old_release() == 0) {
        QK_SWD_LOG(0x08, "%s", msg);
        (void)fn;
        *rc = -1;
        return true;
    }
    return false;
}

}  // namespace

int switch_cmd_ctrl_protocol(char *)
{
    const char *fn = "switch_cmd_ctrl_protocol";
    QK_SWD_LOG(0x10, "%s:QWPA SOD. Setting card type to QK_CP_QWPA", fn);
    qk_card_set_cp_type(2);
    qk_sched_register_card_stages(2);
    qk_set_port_qwpa_stages(16);
    QK_SWD_LOG(0x10, "%s calling DFW init", fn);
    qk_vovad_dfw_init();
    uint32_t domain = 1;
    QK_SWD_LOG(0x10, "%s:setting domain_id to %d", fn, (int)domain);
    if (qk_set_card_domain(0, &domain) == 0)
        QK_SWD_LOG(0x10, "%s: Set domain %d", fn, (int)domain);
    qk_datapath_card_domain_id_changed(1);
    if (qwpa_discovery.params.mode != 2) {
        QK_SWD_LOG(0x10, "Updating version from %d to %d", qwpa_discovery.params.mode, 2);
        qwpa_discovery.params.mode = 2;
        qwpa_discovery_changed();
    }
    switch_move_port_to_vlan(10, 1);
    switch_move_port_to_vlan(12, 1);
    return 0;
}

int switch_cmd_qwpa_ipaddr(char *args)
{
    return switch_qwpa_text("switch_cmd_qwpa_ipaddr", "ip_addr", qwpa_discovery.params.ctrl_addr,
                            sizeof(qwpa_discovery.params.ctrl_addr), args);
}

int switch_cmd_qwpa_port(char *args)
{
    return switch_qwpa_text("switch_cmd_qwpa_port", "port", qwpa_discovery.params.ctrl_port,
                            sizeof(qwpa_discovery.params.ctrl_port), args);
}

int switch_cmd_qwpa_dvs_name(char *args)
{
    return switch_qwpa_text("switch_cmd_qwpa_dvs_name", "dvs_name", qwpa_discovery.params.dvs_name,
                            sizeof(qwpa_discovery.params.dvs_name), args);
}

int switch_cmd_ftep_ipaddr(char *args)
{
    const char *fn = "switch_cmd_ftep_ipaddr";
    if (!args) {
        QK_SWD_LOG(0x10, "%s:args = NULL", fn);
        return 0;
    }
    QK_SWD_LOG(0x10, "%s:FTEP ip %s", fn, args);
    uint32_t ip = 0;
    if (qk_parse_ip_address(&ip, args) == 0) {
        qwpa_discovery.params.ftep_ip = ip;
        QK_SWD_LOG(0x08, "Setting FTEP IP to %d", (int)ip);
        qwpa_discovery_changed();
    }
    return 0;
}

int switch_cmd_switch_domain(char *args)
{
    const char *fn = "switch_cmd_switch_domain";
    uint32_t old = 0;
    if (qk_get_card_domain(0, &old) != 0) {
        QK_SWD_LOG(0x80, "SWD_CARD_DOM %s: Failed getting existing card domain, not setting new card domain", fn);
        return 0;
    }
    if (!args)
        return 0;
    uint32_t domain = switch_read_number(args);
    QK_SWD_LOG(0x10, "%s: domain %u", fn, domain);
    qk_datapath_card_domain_id_changed(domain);
    if (qk_set_card_domain(0, &domain) != 0)
        qk_datapath_card_domain_id_changed(old);
    return 0;
}

int switch_cmd_switch_name(char *)
{
    QK_SWD_LOG(0x10, "%s: switch name", "switch_cmd_switch_name");
    return 0;
}

int switch_cmd_cp_version(char *args)
{
    QK_SWD_LOG(0x10, "%s: cp version", "switch_cmd_cp_version");
    if (!args)
        return 0;
    size_t len = strlen(args);
    if (len >= 1 && len <= 128) {
        QK_SWD_LOG(0x10, "Setting CPM Version: %s", args);
        uint32_t n = (uint32_t)len + 1;
        qk_set_card_version(1, args, &n);
    } else {
        QK_SWD_LOG(0x10, "Set CPM version - invalid length %d", (int)len);
    }
    return 0;
}

int switch_cmd_primary_mac(char *args)
{
    QK_SWD_LOG(0x10, "Primary MAC command (%s)", args ? args : "NULL");
    return switch_mac_line(args, "primary", qk_set_card_pri_cpm_mac,
                           "SWD_PRI_CPM_MAC Failed to parse primary cpm ctrl mac address",
                           "Problem in setting Primary CPM MAC Address", true);
}

int switch_cmd_active_pkt_mac(char *args)
{
    QK_SWD_LOG(0x10, "Active pkt MAC command (%s)", args ? args : "NULL");
    return switch_mac_line(args, "active-pkt", qk_set_card_active_cpm_pkt_mac,
                           "SWD_PRI_CPM_PKT Failed to parse primary cpm pkt mac address",
                           "SWD_ACT_PWD_MAC Problem setting Active CPM PKT MAC Addr", false);
}

int switch_cmd_active_mgmt_mac(char *args)
{
    QK_SWD_LOG(0x10, "Active mgmt MAC command (%s)", args ? args : "NULL");
    return switch_mac_line(args, "active-mgmt", qk_set_card_active_cpm_mgmt_mac,
                           "SWD_PRI_CPM_MGMT Failed to parse primary cpm mgmt mac addr",
                           "SWD_ACT_MGMT_MAC Problem setting Active CPM MGMT MAC Addr", false);
}

int switch_cmd_standby_ctrl_mac(char *args)
{
    QK_SWD_LOG(0x10, "Standby control MAC command (%s)", args ? args : "NULL");
    return switch_mac_line(args, "standby-control", qk_set_card_stby_cpm_ctrl_mac,
                           "SWD_STBDY_MAC Failed to parse standby cpm ctrl mac address",
                           "SWD_STBD_MAC_SET Problem setting Standby CPM CTRL MAC Addr", false);
}

int switch_cmd_secondary_mac(char *args)
{
    uint8_t mac[6];
    if (args && qk_parse_mac_address(mac, args) == 0)
        switch_print_mac("secondary", mac);
    return 0;
}

int switch_cmd_qvs_mode(char *args)
{
    QK_SWD_LOG(0x08, "QVS STUN mode command (%s)", args ? args : "NULL");
    auto f = qk_stun_slot(&qk_stun_hooks::set_tunnel_mode);
    return f ? (int)f(args) : -1;
}

int switch_cmd_stun_l3control_ipaddr(char *args)
{
    const char *fn = "switch_cmd_stun_l3control_ipaddr";
    if (!args)
        return -1;
    QK_SWD_LOG(0x08, "%s QVS STUN l3control IP address command (%s)", fn, args);
    uint32_t ip = 0;
    if (qk_parse_ip_address(&ip, args) == 0) {
        __atomic_store_n(&qk_stun_l3control_ip, qk_get_be32(&ip), __ATOMIC_RELAXED);
        qk_set_card_pri_l3control_ip(0, &ip);
    } else {
        QK_SWD_LOG(0x10, "%s qk_parse_ip_address failed", fn);
    }
    int rc = 0;
    if (switch_upgrade_blocks(fn, "Wrong OD Version during upgrade, ignoring L3 Control IP field.", &rc))
        return rc;
    auto f = qk_stun_slot(&qk_stun_hooks::set_cp_ip_addr);
    return f ? (int)f(args) : -1;
}

int switch_cmd_stun_l3control_ipaddr_secondary(char *args)
{
    const char *fn = "switch_cmd_stun_l3control_ipaddr_secondary";
    if (!args)
        return -1;
    QK_SWD_LOG(0x08, "%s QVS STUN l3control Secondary IP address command (%s)", fn, args);
    uint32_t ip = 0;
    if (qk_parse_ip_address(&ip, args) == 0)
        __atomic_store_n(&qk_stun_l3control_ip_secondary, qk_get_be32(&ip), __ATOMIC_RELAXED);
    else
        QK_SWD_LOG(0x10, "%s qk_parse_ip_address failed", fn);
    int rc = 0;
    if (switch_upgrade_blocks(fn, "Wrong OD Version during upgrade.", &rc))
        return rc;
    auto f = qk_stun_slot(&qk_stun_hooks::set_cp_ip_addr_secondary);
    return f ? (int)f(args) : -1;
}

int switch_cmd_cntl_type_multicast(char *args)
{
    const char *fn = "switch_cmd_cntl_type_multicast";
    if (!args)
        return 0;
    uint8_t mcast = (uint8_t)switch_read_number(args);
    if (qk_set_card_mcast(0, &mcast) == 0) {
        if (mcast == 1)
            QK_SWD_LOG(0x10, "%s: cntl_type_multicast", fn);
        else
            QK_SWD_LOG(0x10, "%s: no cntl_type_multicast", fn);
    }
    return 0;
}

int switch_cmd_l3sec_chunk(uint32_t chunk, char *args)
{
    if (!args)
        return -1;
    if (auto f = qk_stun_slot(&qk_stun_hooks::set_master_k))
        f(chunk, args);
    return 0;
}

int switch_cmd_l3sec_chunk1(char *args)
{
    return switch_cmd_l3sec_chunk(1, args);
}

int switch_cmd_l3sec_chunk2(char *args)
{
    return switch_cmd_l3sec_chunk(2, args);
}

int switch_cmd_l3sec_chunk3(char *args)
{
    return switch_cmd_l3sec_chunk(3, args);
}

int switch_cmd_upgrade(char *args)
{
    const char *fn = "switch_cmd_upgrade";
    if (!args) {
        QK_SWD_LOG(0x80, "SWD_INVAL_ARGS %s: Null args", fn);
        return -1;
    }
    QK_SWD_LOG(0x10, "%s:Args:%s.", fn, args);
    uint32_t current = 0;
    if (qk_get_card_upgrade_state(0, &current) != 0) {
        QK_SWD_LOG(0x80, "SWD_CARD_UPGR Could not get Card Upgrade State from DP");
        return -1;
    }
    if (current == 1 && switch_cpm_is_old_release() == 0) {
        QK_SWD_LOG(0x08, "Wrong OD Version during upgrade, ignoring upgrade fields.");
        return 0;
    }
    char *w = args;
    char word[32];
    strncpy_until_space(word, sizeof(word), w);
    if (stris(word, "state") != 0) {
        QK_SWD_LOG(0x80, "SWD_UPGRADE_FAIL2 Upgrade OPD line doesn't have state attribute, hence ignoring the "
                         "upgrade line.");
        return -1;
    }
    w = qk_find_next_arg(w);
    if (!w) {
        QK_SWD_LOG(0x80, "%s: No upgrade state.", fn);
        return -1;
    }
    uint32_t state = switch_read_number(w);
    if (state >= 4) {
        QK_SWD_LOG(0x80, "SWD_UPGRADE_FAIL1 Upgrade OPD line state value is not correct:%d", (int)state);
        return -1;
    }
    uint8_t mac[6] = {};
    uint32_t ip = 0;
    if (state == 1) {
        w = qk_find_next_arg(w);
        if (w)
            strncpy_until_space(word, sizeof(word), w);
        if (!w || stris(word, "mac") != 0) {
            QK_SWD_LOG(0x80, "SWD_UPGRADE_FAIL4 Not able to get the mac argument and ignoring the upgrade line.");
            return -1;
        }
        w = qk_find_next_arg(w);
        if (w) {
            strncpy_until_space(word, sizeof(word), w);
            if (qk_parse_mac_address(mac, word) != 0) {
                QK_SWD_LOG(0x80, "SWD_UPGRADE_FAIL3 Upgrade OPD line Mac address parsing is failed.");
                return -1;
            }
            w = qk_find_next_arg(w);
            if (w) {
                strncpy_until_space(word, sizeof(word), w);
                if (stris(word, "l3control-ipv4") == 0) {
                    w = qk_find_next_arg(w);
                    char addr[32] = {};
                    if (w)
                        strncpy_until_space(addr, sizeof(addr), w);
                    if (!w || qk_parse_ip_address(&ip, addr) != 0) {
                        QK_SWD_LOG(0x80, "SWD_UPGRADE_FAIL5 Upgrade OPD line IP address parsing is failed.");
                        return -1;
                    }
                }
            }
        }
    }
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    char mac_text[24];
    snprintf_mac_address(mac_text, sizeof(mac_text), mac);
    if (memcmp(mac, bcast, 6) != 0) {
        if (qk_set_card_sec_cpm_mac(0, mac) != 0)
            QK_SWD_LOG(0x80, "SWD_SEC_CPM_MAC Not able to set the secondary CPM mac address in the card.");
        switch_cmd_stun_set_cp_aipc_mac_secondary(mac);
        QK_SWD_LOG(0x10, "%s:Secondary CPM Mac adddress:%s.", fn, mac_text);
    } else {
        QK_SWD_LOG(0x80, "SWD_UPGRADE_FAIL6 Ignoring invalid secondary MAC.");
    }
    if (qk_set_card_sec_l3control_ip(0, &ip) != 0)
        QK_SWD_LOG(0x80, "SWD_SEC_L3_IP Not able to set the secondary L3 control address in the card.");
    if (qk_set_card_upgrade_state(0, &state) != 0)
        QK_SWD_LOG(0x80, "SWD_CARD_UPG Not able to set the upgrade state in card.");
    QK_SWD_LOG(0x10, "%s:Upgrade state:%d.", fn, (int)state);
    char addr[20] = "0.0.0.0";
    if (state == 1)
        snprintf_ip_address(addr, sizeof(addr), ip);
    QK_SWD_LOG(0x10, "%s:L3 control secondary ip address:%s.", fn, addr);
    if (switch_cmd_stun_l3control_ipaddr_secondary(addr) < 0) {
        QK_SWD_LOG(0x80, "SWD_UPGRADE_FAIL7 Stun l3control secondary ip address update failed.");
        return -1;
    }
    return 0;
}

int switch_cpm_is_old_release(void)
{
    char version[128] = {};
    uint32_t n = sizeof(version);
    if (qk_get_card_version(1, version, &n) != 0) {
        QK_SWD_LOG(0x80, "SWD_CARD_VER Could not get Card Version from DP");
        return 0;
    }
    char word[128] = {};
    strncpy_until_space(word, sizeof(word), version);
    QK_SWD_LOG(0x08, "Extracted CPM Version %s", word);
    return strncmp(word, qk_switch_old_cpm_release, 11) == 0 ? 1 : 0;
}

void switch_print_mac(const char *tag, const uint8_t *mac)
{
    QK_SWD_LOG(0x10, "%s: %s mac %s", "switch_print_mac", tag, qk_mac_str(mac).s);
}
