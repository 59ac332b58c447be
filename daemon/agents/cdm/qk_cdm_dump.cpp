// Debug dumps of the profile, interface, network, descriptor and global
// tables (debug FIFO "dump" commands).
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "agents/l2mcast/igmp_cfg.h"
#include "agents/port/portagent_cfg.h"
#include "qk_cdm_cfg.h"
#include "qk_cdm_qwpa.h"
#include "qk_cdm_od.h"
#include "qk_cdm_table.h"
#include "core/dpa_cmd_handlers.h"
#include "hsw_rcli.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"
#include "qk_mactext.h"
#include "codec/qk_agent_heap.h"
#include "qk_cdm_log.h"

#define OUT(...) hsw_rcli_printf(__VA_ARGS__)

namespace {

bool bit(const uint8_t *bits, uint32_t n) { return bits[n / 8] & (0x80 >> (n % 8)); }

// The set bits as ranges, at most 127 characters a line: the first line
// under `first`, the others under `more`.
void print_vlans(const uint8_t *bits, const char *first, const char *more)
{
    uint32_t now = qk_cpm_now();
    std::string line;
    bool head = true;
    auto flush = [&] {
        OUT(head ? first : more, line.c_str());
        head = false;
        line.clear();
    };
    for (uint32_t v = 0; v < 4096; v++) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        if (!bit(bits, v))
            continue;
        uint32_t e = v;
        while (e + 1 < 4096 && bit(bits, e + 1))
            e++;
        char item[16];
        snprintf(item, sizeof item, e > v ? "%u-%u" : "%u", v, e);
        if (line.size() + strlen(item) + 1 > 127)
            flush();
        if (!line.empty())
            line += ",";
        line += item;
        v = e;
    }
    if (!line.empty() || head)
        flush();
}

void print_ip(const char *fmt, uint32_t a)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&a);
    OUT(fmt, b[0], b[1], b[2], b[3]);
}

// The lines shared by the profile and interface dumps.
void print_common(const uint8_t *present, const qk_prof_intf_cfg *c)
{
    if (present[QK_CFG_PORT_MODE])
        OUT("\tmode: %s \n", qk_get_mode_string(c->mode) ? qk_get_mode_string(c->mode) : "");
    if (present[QK_CFG_ADMIN_STATE])
        OUT("\tadmin_state: %s \n", qk_get_admin_string(c->admin_state) ? qk_get_admin_string(c->admin_state) : "");
    if (present[QK_CFG_MTU])
        OUT("\tmtu %d \n", (int)c->mtu);
    if (present[QK_CFG_SPEED])
        OUT("\tspeed %d \n", (int)c->speed);
    if (present[QK_CFG_DUPLEX])
        OUT("\tduplex %d \n", c->duplex);
}

void print_vlan_lines(const uint8_t *present, const qk_prof_intf_cfg *c)
{
    if (present[QK_CFG_ACCESS_VLAN])
        OUT("\taccess_vlan %d \n", c->access_vlan);
    if (present[QK_CFG_NATIVE_VLAN])
        OUT("\tnative_vlan %d \n", c->native_vlan);
    if (present[QK_CFG_ALLOWED_VLANS] && c->allowed_vlans)
        print_vlans(c->allowed_vlans->bits, "\tallowed_vlans: %s\n", "\t%s\n");
    if (present[QK_CFG_PVLAN_TRUNK_NATIVE])
        OUT("\tnative_pvlan %d \n", c->pvlan_native);
    if (present[QK_CFG_PVLAN_TRUNK_ALLOWED] && c->pvlan_allowed)
        print_vlans(c->pvlan_allowed->bits, "\tallowed_pvlans: %s\n", "\t%s\n");
    if (present[QK_CFG_PVLAN_MAPPING] && c->mode == QK_PORT_MODE_PVLAN_PROM) {
        OUT("\tprimary vlan: %d\n", c->pvlan_prom_primary);
        print_vlans(c->pvlan_prom_secondaries.bits, "\t\tSecondary vlan(s): %s\n", "\t\t%s\n");
    }
}

// The trunk mapping regrouped into one VLAN set per primary VLAN, each
// printed under its primary. False when a set cannot be allocated: the
// dump stops there.
bool print_trunk_mapping(const qk_prof_intf_cfg *c)
{
    if (!c->pvlan_trunk_map)
        return true;
    OUT("\ttrunk_mapping_pvlans: ");
    constexpr uint32_t SET_BYTES = 512;
    uint8_t *sets[QK_CFG_PVLAN_MAP_ENTRIES] = {};
    bool ok = true;
    uint32_t now = qk_cpm_now();
    for (uint32_t s = 0; s < QK_CFG_PVLAN_MAP_ENTRIES && ok; s++) {
        qk_demux_check_n_send_cpm_heartbeat(&now);
        uint16_t primary = c->pvlan_trunk_map[s];
        if (!primary || primary >= QK_CFG_PVLAN_MAP_ENTRIES)
            continue;
        if (!sets[primary]) {
            sets[primary] = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, SET_BYTES));
            if (!sets[primary]) {
                CDM_LOG(QKDEBUG_ERROR, "%s: Failed to alloc memory\n", "qk_cdm_dump_profile");
                ok = false;
                break;
            }
            memset(sets[primary], 0, SET_BYTES);
        }
        sets[primary][s / 8] |= (uint8_t)(0x80 >> (s % 8));
    }
    for (uint32_t primary = 1; primary < QK_CFG_PVLAN_MAP_ENTRIES; primary++) {
        if (!sets[primary])
            continue;
        if (ok) {
            OUT("\tprimary vlan: %d\n", (int)primary);
            print_vlans(sets[primary], "\t\tsecondary vlan(s): %s\n", "\t\t%s\n");
        }
        qk_heap_free(qk_agent_heap, sets[primary]);
    }
    return ok;
}

void print_tail(const uint8_t *present, const qk_prof_intf_cfg *c)
{
    if (present[QK_CFG_PVLAN_HOST_ASSOC])
        OUT("\thost association: %d  %d\n", c->pvlan_primary, c->pvlan_secondary);
}

void print_pinning(const uint8_t *present, const qk_prof_intf_cfg *c)
{
    if (present[QK_CFG_PINNING]) {
        OUT("\tpinning id: %d \n", c->pinning_id);
        if (c->bkup_cnt) {
            OUT("\tBackup pinning ids are: ");
            for (uint32_t i = 0; i < c->bkup_cnt && i < QK_CFG_MAX_BKUP_PINNING; i++)
                OUT("%2d ", c->bkup_pinning[i]);
            OUT("\n");
        }
    }
}

void print_uufb_to_ip(const uint8_t *present, const qk_prof_intf_cfg *c)
{
    if (present[QK_CFG_UUFB])
        OUT("\tuufb_disabled: %s\n", c->uufb_disabled ? "true" : "false");
    if (present[QK_CFG_AUTO_MAC_LEARN])
        OUT("\tauto_mac_learn_disabled: %s\n", c->auto_mac_learn_disabled ? "true" : "false");
    if (present[QK_CFG_DIS_LOOP_DETECT]) {
        OUT("\tdisable_loop_detect: ");
        if (c->dis_loop_detect & 2)
            OUT("vrrp ");
        if (c->dis_loop_detect & 4)
            OUT("carp ");
        if (c->dis_loop_detect & 8)
            OUT("hsrp ");
        if (c->dis_loop_detect & 1) {
            const uint8_t *a = c->ld_smac_first, *b = c->ld_smac_last;
            OUT("custom-rp: ");
            OUT("\tSrc MAC Range: %s-%s\n", qk_mac_str(a).s, qk_mac_str(b).s);
            print_ip("\tDest IP:  %d.%d.%d.%d\n", c->ld_dip);
            OUT("\tIP Proto: %d, Dest Port No: %d", c->ld_ip_proto, c->ld_dport);
        }
        OUT("\n");
    }
    if (present[QK_CFG_IP_ADDR]) {
        OUT("\tip_flag: %u\n", c->ip_flag);
        print_ip("\tip_addr: %u.%u.%u.%u\n", c->ip_addr);
        print_ip("\tip_netmask: %u.%u.%u.%u\n", c->ip_netmask);
        print_ip("\tgw_ip_addr: %u.%u.%u.%u\n", c->gw_ip_addr);
    }
}

void print_ports(qk_int32_list_t *ports)
{
    OUT("\tPorts: cnt %d\n\t", (int)qk_int32_list_count(ports));
    for (uint32_t l = qk_int32_list_find_next(ports, 0); l; l = qk_int32_list_find_next(ports, l))
        OUT("%d ", (int)l);
    OUT("\n");
}

}  // namespace

void qk_cdm_dump_profile(void)
{
    qk_int32hash_tbl_t *t = qk_profile_cfg_table;
    if (!t) {
        OUT("profile cfg table is NULL\n");
        return;
    }
    if (gc_total)
        OUT("vOvad garbage collection count: %u\n", gc_total);
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k;
             k = qk_int32_list_find_next(&t->buckets[b], k)) {
            qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(t, k);
            if (!p) {
                OUT("data is NULL for pp_id %d \n", (int)k);
                continue;
            }
            const qk_prof_intf_cfg *c = &p->cfg;
            const uint8_t *pr = p->present;
            OUT("Profile: %s\n", p->name);
            OUT("\talias: %s\n", p->alias);
            OUT("\teppdn: %s\n", p->eppdn);
            OUT("\tpp_id %d flags %x \n", (int)p->pp_id, p->flags);
            print_common(pr, c);
            print_vlan_lines(pr, c);
            if (pr[QK_CFG_PVLAN_TRUNK_MAPPING] && !print_trunk_mapping(c))
                return;
            print_tail(pr, c);
            if (pr[QK_CFG_ACCESS_VXLAN])
                OUT("\tVXLAN swbd: %d \n", (int)c->swbd);
            if (pr[QK_CFG_EPP_SW_ENCAP]) {
                OUT("\t EPP Switching mode: ");
                OUT(c->epp_sw_mode == 1 ? "LS " : c->epp_sw_mode == 2 ? "NS " : "Invalid ");
                OUT("\t EPP Encap : ");
                if (c->epp_encap_type == 1) {
                    OUT("VLAN %d \n", (int)(uint16_t)c->epp_encap_val);
                } else if (c->epp_encap_type == 2) {
                    char ip[INET_ADDRSTRLEN] = "";
                    inet_ntop(AF_INET, &c->epp_encap_grp, ip, sizeof ip);
                    OUT("VXLAN %d, %s\n", (int)c->epp_encap_val, ip);
                } else {
                    OUT("Invalid ");
                }
                OUT("\t EPP seg id %d\n", (int)c->epp_seg_id);
                OUT("\t EPP reused %d\n", (int)p->epp_reused);
                OUT("\t EPP pending %d\n", p->opflex_pending_acks);
                OUT("\t EPP seg unk unicast %d\n", c->epp_unk_ucast);
                OUT("\t EPP seg arp flood %d\n", c->epp_arp_flood);
                OUT("\t EPP IP/MAC profile %s\n", p->epp_ip_mac_profile ? "TRUE" : "FALSE");
                OUT("\t Microsegment table id %llu\n", (unsigned long long)c->useg_table_id);
            }
            if (pr[QK_CFG_CHANNEL])
                OUT("\tchan: mode %s sg_type %s\n", qk_get_chan_mode_string(c->chan_mode),
                    qk_get_sg_type_string(c->sg_type));
            print_pinning(pr, c);
            if (pr[QK_CFG_CTRL_PINNING])
                OUT("\tCtrl VLAN pinning id: %d\n", c->ctrl_pinning_id);
            if (pr[QK_CFG_PKT_PINNING])
                OUT("\tPkt VLAN pinning id: %d\n", c->pkt_pinning_id);
            if (pr[QK_CFG_CAPABILITY])
                qk_print_capability_flags(c->capability);
            print_uufb_to_ip(pr, c);
            print_ports(&p->port_list);
        }
}

void qk_cdm_dump_intf(void)
{
    qk_int32hash_tbl_t *t = qk_interface_cfg_table;
    if (!t) {
        OUT("intf cfg table is NULL\n");
        return;
    }
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k;
             k = qk_int32_list_find_next(&t->buckets[b], k)) {
            qk_interface_cfg *i = qk_cdm_read_ptr<qk_interface_cfg>(t, k);
            if (!i) {
                OUT("data is NULL for if_ind %x \n", k);
                continue;
            }
            const qk_prof_intf_cfg *c = &i->cfg;
            const uint8_t *pr = i->present;
            OUT("if_ind: 0x%x \n", i->if_index);
            OUT("\tflags 0x%x \n", i->flags);
            print_common(pr, c);
            if (pr[QK_CFG_STORM_MCAST])
                OUT("Mcast type %u\nMcast rate %llu\n", c->mcast_type, (unsigned long long)c->mcast_rate);
            if (pr[QK_CFG_STORM_BCAST])
                OUT("Bcast type %u\nBcast rate %llu\n", c->bcast_type, (unsigned long long)c->bcast_rate);
            if (pr[QK_CFG_STORM_UCAST])
                OUT("Ucast type %u\nUcast rate %llu\n", c->ucast_type, (unsigned long long)c->ucast_rate);
            print_vlan_lines(pr, c);
            if (pr[QK_CFG_PVLAN_TRUNK_MAPPING] && !print_trunk_mapping(c))
                return;
            print_tail(pr, c);
            print_pinning(pr, c);
            print_uufb_to_ip(pr, c);
            OUT("\n");
            OUT("\tPort Security: %s.\n", c->psec_enable ? "ENABLED" : "DISABLED");
            OUT("\tPort Security: Max # of Secure MACs: %d.\n", c->ps_max_count);
            OUT("\tPort Security: Violation Mode: %d.\n", c->ps_viol_mode);
            OUT("\tPort Security: Aging type: %d.\n", c->ps_aging_type);
            OUT("\tPort Security: Aging Time %d.\n", (int)c->ps_aging_time);
            OUT("\tPort Security: Sticky mode %s.\n", c->sticky_flag ? "ON" : "OFF");
            OUT("\tPort Security: Static MAC count %d.\n", c->static_mac_count);
            for (uint32_t m = 0; m < c->static_mac_count && m < QK_CFG_MAX_PS_STATIC_MACS; m++) {
                const uint8_t *a = c->static_macs[m].mac;
                OUT("\t\t\t%s\n", qk_mac_str(a).s);
            }
            OUT("\n");
        }
}

void qk_cdm_dump_nw_cfg(void)
{
    qk_hash_tbl_t *t = qk_network_cfg_table;
    if (!t) {
        OUT("nw cfg table is NULL\n");
        return;
    }
    for (uint32_t b = 0; b < t->count; b++) {
        // The bucket's GUIDs in case-insensitive sorted order.
        std::string last;
        for (;;) {
            const char *best = nullptr;
            for (const char *g = qk_char_list_find_next(&t->buckets[b], nullptr); g;
                 g = qk_char_list_find_next(&t->buckets[b], g))
                if ((last.empty() || strcasecmp(g, last.c_str()) > 0) && (!best || strcasecmp(g, best) < 0))
                    best = g;
            if (!best)
                break;
            last = best;
            qk_network_cfg *nw = nullptr;
            if (!qk_char_list_get_data(&t->buckets[b], last.c_str(), &nw) || !nw) {
                OUT("data is NULL for nw_guid %s\n", last.c_str());
                continue;
            }
            OUT("NW_GUID: %s\n", nw->guid ? nw->guid : "");
            OUT("\tpp_override: %d\n", nw->pp_override);
            if (nw->present[QK_CFG_ACCESS_VLAN])
                OUT("\taccess_vlan %d \n", nw->access_vlan);
            if (nw->present[QK_CFG_ACCESS_VXLAN]) {
                OUT("\tVXLAN swbd: %d \n", (int)nw->swbd);
                OUT("\tBD name: %s \n", nw->bd_name ? nw->bd_name : "");
            }
            if (nw->present[QK_CFG_ALLOWED_VLANS] && nw->allowed_vlans)
                print_vlans(nw->allowed_vlans->bits, "\tallowed_vlans: %s\n", "\t%s\n");
            OUT("\tMode: %d (%d-Access/%d-Trunk)\n", nw->mode, 0, 1);
            print_ports(&nw->port_list);
        }
    }
}

void qk_cdm_dump_od(void)
{
    if (!qk_od_table) {
        OUT("OD table is NULL\n");
        return;
    }
    for (uint32_t b = 0; b < QK_OD_TBL_BUCKETS; b++)
        for (qk_od_entry *e = qk_od_table[b]; e; e = e->next) {
            uint32_t id = 0;
            memcpy(&id, e->id, e->id_len < 4 ? e->id_len : 4);
            uint32_t w[4];
            for (int i = 0; i < 4; i++)
                w[i] = (uint32_t)e->md5[4 * i] << 24 | (uint32_t)e->md5[4 * i + 1] << 16 |
                       (uint32_t)e->md5[4 * i + 2] << 8 | e->md5[4 * i + 3];
            OUT("type %d flags %d sap %d len %d id %d sign(%x%x%x%x)\n", e->type, e->flags, (int)e->sap, e->id_len,
                (int)id, w[0], w[1], w[2], w[3]);
            OUT("\n");
        }
}

void qk_dump_global_cfg(void)
{
    const qk_global_config &g = global_config;
    OUT("Global config:");
    OUT("\tpc_lb_algo %d, dhcp_snooping %d, uufb %d,mac_aging_timer %d, ctrl vlan pinn id %d,pkt vlan pinn id %d \n",
        g.pc_lb_algo, g.dhcp_snooping, g.uufb, (int)g.mac_aging_timer, (int)g.ctrl_vlan_pinning_id,
        (int)g.pkt_vlan_pinning_id);
    OUT("\ttag_native_vlan %d\n", (int)g.tag_native_vlan);
    OUT("\tstorm control %d, storm interval %d\n", g.storm_control, (int)g.storm_interval);
    OUT("\t");
    qk_print_igmp_snp_glb_cfg(&g.igmp_snp_enabled);
    OUT("\n");
    OUT("\tVXLAN UDP port %d \n", g.vxlan_udp_port);
    OUT("\tVXLAN Mode %s \n", (g.vxlan_cfg_flags & 1) ? "Unicast" : "Multicast");
    OUT("\tVXLAN MAC distribution %s \n", (g.vxlan_cfg_flags & 2) ? "Enable" : "Disable");
    OUT("\tVXLAN BGP %s \n", (g.vxlan_cfg_flags & 8) ? "Enable" : "Disable");
    OUT("\tErrDis detect flags 0x%x\n", g.errdis_detect);
    OUT("\tErrDis recover flags 0x%x\n", g.errdis_recover);
    OUT("\tErrDis recovery timer interval %d\n", (int)g.errdis_interval);
    OUT("\tErrDis auto recovery %s\n", g.errdis_auto_recovery ? "Enabled" : "Disabled");
}

void qk_cdm_dump_grp_ip_from_vnid(uint32_t seg_id)
{
    qk_int32hash_tbl_t *t = qk_profile_cfg_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k;
             k = qk_int32_list_find_next(&t->buckets[b], k)) {
            qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(t, k);
            if (p && p->cfg.epp_encap_type == 2 && p->cfg.epp_encap_val == seg_id) {
                char ip[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &p->cfg.epp_encap_grp, ip, sizeof ip);
                OUT(" Multicast IP : %s\n", ip);
                return;
            }
        }
}

int qssdpa_cmd_dump_profile(char *)
{
    qk_cdm_dump_profile();
    return 0;
}
int qssdpa_cmd_dump_intf(char *)
{
    qk_cdm_dump_intf();
    return 0;
}
int qssdpa_cmd_dump_nw_cfg(char *)
{
    qk_cdm_dump_nw_cfg();
    return 0;
}
int qssdpa_cmd_dump_od(char *)
{
    qk_cdm_dump_od();
    return 0;
}
int qssdpa_cmd_dump_global_cfg(char *)
{
    qk_dump_global_cfg();
    return 0;
}
