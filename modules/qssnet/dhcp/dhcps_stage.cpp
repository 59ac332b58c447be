// Stage 8 "Ingress DHCP": ARP frames to ARP inspection, DHCP messages of a
// snooped VLAN to their validation, other IPv4 frames to IP source guard;
// its list function counts the results, charges the ports' policers and
// error-disables a port that floods. The port trust test of the flood path,
// the port error-disable and the small lookups the checks share.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_port_stage_inline.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "service/qk_service.h"

namespace {

// Sorting and counting are split between two functions that share bits in the packet context.
// qk_ingress_dhcps picks the check for a frame, marks a recognised DHCP message in dhcp_result and
// turns the check's answer into drop or continue. qk_ingress_dhcps_list later reads arp_result and
// dhcp_result and, through count_arp and count_dhcp, updates the counters and policers, which can
// lead to qk_dhcps_intf_shut_notify. The policy tables are covered by qk_dhcps_config_lock: the
// sorting reads them, the counting writes them. Both functions let a frame pass when there is no
// VLAN policy table or its VLAN is 0.
constexpr uint32_t QK_DHCPS_L2_GROUPS = 0x3;
constexpr uint32_t QK_DHCPS_UDP_GROUPS = 0x80 | 0x800 | 0x400;

// The ARP-inspection counter of each result bit, and the syslog type and
// severity of the bits that send one.
struct arp_bit {
    // Mask tested against ctx->arp_result; a frame with several bits set is handled once for each
    // matching row.
    uint16_t bit;
    uint8_t counter;
    // Zero means the bit is counted but sends no syslog record.
    uint8_t type;
    // A record goes out when the qk_dhcps_syslog level is at least this number: at level 4,
    // severities 3 and 4 are sent and 6 is not.
    uint8_t severity;
};
// The counter numbers have gaps (0x010 is counter 4, 0x020 is 7, 0x040 is 10), so a row's position
// or bit number cannot stand in for its counter.
constexpr arp_bit QK_DHCPS_ARP_BITS[] = {
    {0x001, 0, 0, 0},  {0x002, 1, 0, 0},  {0x004, 2, 0, 0},  {0x008, 3, 0, 0},
    {0x010, 4, 4, 3},  {0x020, 7, 5, 6},  {0x040, 10, 6, 4}, {0x080, 11, 6, 4},
    {0x100, 12, 6, 4}, {0x200, 13, 6, 4}, {0x400, 14, 6, 4},
};

// Runs with the config write lock held by qk_ingress_dhcps_list, which the plain read-add-write of
// the counters depends on. The VLAN and the port are checked against their table sizes before
// either table is indexed; a value out of range counts nothing.
void count_arp(qk_packet_context *ctx, uint16_t pvlan, uint32_t n)
{
    qk_dhcps_policy_table *vt = qk_dhcps_vlan_policy_table_ptr;
    qk_dhcps_port_policy_table *pt = qk_dhcps_port_policy_table_ptr;
    const uint32_t ltl = ctx->src_ltl;
    if (pvlan >= QK_DHCPS_VLAN_SLOTS) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_VLAN_CONFIG_FAIL %s: Could not get VLAN DAI plcy for VLAN %d\n",
                  "qk_ingress_dhcps_list", (int)pvlan);
        return;
    }
    if (ltl >= QK_DHCPS_LTLS) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_INTF_CONFIG_FAIL %s: Could not get Intf DAI plcy for ltl %d\n",
                  "qk_ingress_dhcps_list", (int)ltl);
        return;
    }
    qk_dhcps_dai_port_policy &pp = pt->dai[ltl];
    // Only untrusted ports are rate limited, and only for frames with one of the four low result
    // bits: 0x001 is charged to the bucket, while 0x040 alone gives 0x040 & 0xf = 0 and is not.
    if (pp.policer_running && pp.trust == 0 && (ctx->arp_result & 0xf)) {
        uint32_t r = qk_police_list(ctx, &pp.bucket, 0);
        if (r == QK_POLICE_EXCEED || r == QK_POLICE_VIOLATE) {
            DHCPS_LOG(QKDEBUG_INFO, "%s: ARP Policer Violation detected, ltl %u\n", "qk_ingress_dhcps_list", ltl);
            // A port that is not a veth is logged as exceeding its rate but stays open.
            if (qk_ltl_is_veth(ltl))
                qk_dhcps_intf_shut_notify(ltl, QK_DHCPS_SHUT_ARP_RATE);
        }
    }
    qk_dhcps_syslog_rec rec{};
    qk_dhcp_snoop_dai_stats_t &st = vt->dai_vlan[pvlan].stats;
    for (const arp_bit &b : QK_DHCPS_ARP_BITS) {
        if (!(ctx->arp_result & b.bit))
            continue;
        uint64_t c;
        // Copying the counter out and back as bytes keeps the addition independent of how the
        // statistics are aligned.
        memcpy(&c, &st.c[b.counter], 8);
        c += n;
        memcpy(&st.c[b.counter], &c, 8);
        // This test comes after the addition, so a syslog level that holds back the record does
        // not hold back the count.
        if (b.type == 0 || __atomic_load_n(&qk_dhcps_syslog, __ATOMIC_RELAXED) < b.severity)
            continue;
        rec.type = b.type;
        rec.severity = b.severity;
        rec.count = n;
        uint32_t ifx = 0;
        // An interface index of 0 in the record means that the lookup for this port failed.
        rec.if_index = qk_get_port_veth_if_index(ltl, &ifx) == 0 ? ifx : 0;
        rec.ip = ctx->arp_spa;
        rec.lease_or_tip = ctx->arp_tpa;
        memcpy(rec.mac, ctx->arp_sha, 6);
        memcpy(rec.tmac, ctx->arp_tha, 6);
        rec.op = (uint8_t)ctx->arp_op;
        if (b.type == QK_DHCPS_SYSLOG_ARP_INVALID)
            rec.time = qk_platform_uptime();
        rec.vlan = pvlan;
        qk_dhcps_send_syslog(&rec);
    }
}

bool count_dhcp(qk_packet_context *ctx, uint32_t n)
{
    qk_dhcps_policy_table *vt = qk_dhcps_vlan_policy_table_ptr;
    const uint32_t ltl = ctx->src_ltl;
    if (ltl >= QK_DHCPS_LTLS) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_INTF_CONFIG_FAIL %s: Could not get Intf dhcp plcy for ltl %d\n",
                  "qk_ingress_dhcps_list", (int)ltl);
        return false;
    }
    qk_dhcps_dhcp_port_policy &pp = qk_dhcps_port_policy_table_ptr->dhcp[ltl];
    // Bit k feeds counter k directly. A message whose port entry is missing carries 0x01 and 0x44,
    // together 0x45, and so adds n to counters 0, 2 and 6.
    for (uint32_t k = 0; k < 8; k++) {
        if (!(ctx->dhcp_result & (1u << k)))
            continue;
        vt->dhcp_stats.c[k] += n;
        // Bit 0 is set for every recognised DHCP message before it is validated, so the policer is
        // charged once per call and messages that validation drops count towards the rate too.
        if (k == 0 && pp.policer_running && pp.trust == 0) {
            uint32_t r = qk_police_list(ctx, &pp.bucket, 0);
            if (r == QK_POLICE_EXCEED || r == QK_POLICE_VIOLATE) {
                DHCPS_LOG(QKDEBUG_INFO, "%s: DHCP Policer Voilation detected, ltl %u\n", "qk_ingress_dhcps_list",
                          ltl);
                qk_dhcps_intf_shut_notify(ltl, QK_DHCPS_SHUT_DHCP_RATE);
            }
        }
    }
    return true;
}

}  // namespace

// A VLAN above 4094 gives 0 instead of reaching the private-VLAN lookup.
uint16_t qk_dhcps_primary_vlan(uint32_t vlan)
{
    return vlan <= 4094 ? (uint16_t)qk_pvlan_primary(vlan) : 0;
}

uint16_t qk_dhcps_vlan_bd(uint16_t vlan)
{
    return vlan >= 1 && vlan <= 4094 ? (uint16_t)qk_vlan_to_hwbd(vlan) : 0;
}

// Without a MAC or a valid bridge domain the answer is the domain's flood LTL, so a caller gets a
// destination without having to handle a failed lookup.
uint32_t qk_dhcps_mac_dest_ltl(uint16_t bd, const uint8_t *mac)
{
    if (bd >= QK_MAX_HWBDS) {
        DHCPS_LOG(QKDEBUG_ERROR, "%s: assertion hwbd < QK_MAX_HWBDS\n", "qk_bd_get_valid_ptr");
        return QK_LTL_FIRST_BD_FLOOD + bd;
    }
    if (!mac || !qk_bd_get_valid_ptr(bd))
        return QK_LTL_FIRST_BD_FLOOD + bd;
    return bridge_rtlookup(&ft, mac, bd);
}

uint32_t qk_dhcps_ip_prefix_martian(uint32_t ip)
{
    if ((ip >> 24) == 127 || ip == 0xffffffffu)
        return 1;
    if (ip == 0)
        return 0;
    return (ip >> 24) == 0 ? 1 : 0;
}

qk_stage_result qk_ingress_dhcps(qk_packet_context *ctx)
{
    if (!qk_dhcps_vlan_policy_table_ptr)
        return QK_STAGE_CONTINUE;
    if (ctx->vlan == 0) {
        DHCPS_LOG(QKDEBUG_PACKET, "%s : segment packets will be bypassed\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    const uint16_t pvlan = qk_dhcps_primary_vlan(ctx->vlan);
    // Cleared before the checks because validation sets these marks anew and qk_decision_dhcps
    // acts on them; a leftover value could relay a frame that was not marked this time.
    ctx->relay_flags = 0;
    memset(ctx->relay_next_hop_mac, 0, 6);
    qk_packet_require_fields(ctx, QK_DHCPS_L2_GROUPS);
    if (ctx->rx_type == QK_RX_ARP)
        return qk_dhcps_verify_arp_pkt(ctx) == 1 ? QK_STAGE_DROP : QK_STAGE_CONTINUE;
    if (ctx->rx_type != QK_RX_IPV4)
        return QK_STAGE_CONTINUE;
    qk_read_lock(&qk_dhcps_config_lock);
    const qk_dhcps_policy_table *vt = qk_dhcps_vlan_policy_table_ptr;
    bool snoop = false;
    if (vt->snoop_on) {
        if (pvlan >= QK_DHCPS_VLAN_SLOTS) {
            DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: VLAN policy null, shudnt happen\n", __func__);
            qk_read_unlock(&qk_dhcps_config_lock);
            return QK_STAGE_CONTINUE;
        }
        snoop = vt->dhcp_vlan[pvlan] == 1;
        if (!snoop)
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: snoop not enabled on vlan %d\n", __func__, (int)pvlan);
    }
    // With the relay on, DHCP messages are validated even on a VLAN that is not snooped.
    if (!snoop)
        snoop = vt->relay_on == 1;
    if (snoop) {
        qk_packet_require_fields(ctx, QK_DHCPS_UDP_GROUPS);
        const uint16_t sp = ctx->l4_sport, dp = ctx->l4_dport;
        // Server to client is 67 to 68, client to server 68 to 67, and traffic between a relay
        // agent and a server 67 to 67. Other IPv4 frames fall through to the source guard.
        if (ctx->ip_proto == 17 && ((sp == 67 && dp == 68) || (sp == 68 && dp == 67) || (sp == 67 && dp == 67))) {
            ctx->dhcp_result |= 0x01;
            // The lock is released first because validation takes the same lock itself to read the
            // relay configuration.
            qk_read_unlock(&qk_dhcps_config_lock);
            return qk_dhcps_snoop_pkt(ctx) != 0 ? QK_STAGE_DROP : QK_STAGE_CONTINUE;
        }
    }
    qk_read_unlock(&qk_dhcps_config_lock);
    return qk_dhcps_ipsg_check(ctx) == 1 ? QK_STAGE_DROP : QK_STAGE_CONTINUE;
}

qk_stage_result qk_ingress_dhcps_list(qk_packet_context *ctx)
{
    if (!qk_dhcps_vlan_policy_table_ptr)
        return QK_STAGE_CONTINUE;
    if (ctx->vlan == 0) {
        DHCPS_LOG(QKDEBUG_PACKET, "%s : Segment packets will be bypassed\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    const uint16_t pvlan = qk_dhcps_primary_vlan(ctx->vlan);
    if (ctx->flags & QK_PKT_FLAG_REPLICA)
        return QK_STAGE_CONTINUE;
    // A list count of 0 stands for a single frame.
    const uint32_t n = ctx->list_count ? ctx->list_count : 1;
    // The write lock is needed, since both the counters and the policer buckets change below.
    qk_write_lock(&qk_dhcps_config_lock);
    bool go_on = true;
    if (ctx->arp_result) {
        const uint32_t ltl = ctx->src_ltl;
        // Repeats the range checks of count_arp, so a frame whose VLAN or port it refuses is not
        // counted for DHCP either.
        go_on = pvlan < QK_DHCPS_VLAN_SLOTS && ltl < QK_DHCPS_LTLS;
        count_arp(ctx, pvlan, n);
    }
    if (go_on && ctx->dhcp_result)
        count_dhcp(ctx, n);
    qk_write_unlock(&qk_dhcps_config_lock);
    return QK_STAGE_CONTINUE;
}

// count_arp and count_dhcp call this with the config write lock held, so it must not take that
// lock.
void qk_dhcps_intf_shut_notify(uint32_t ltl, uint32_t cause)
{
    qk_port_entry_t *e = ltl < QK_DHCPS_LTLS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Cannot find port entry for ltl %d \n", __func__, (int)ltl);
        return;
    }
    DHCPS_LOG(QKDEBUG_DEBUG, "Violation seen. Blocking the port.\n");
    // The port is blocked here at once; the notification that follows only reports it and does not
    // decide whether traffic stops.
    qkportblock_enable(e, 0);
    qk_dhcps_port_shut_msg m{};
    uint32_t ifx = 0;
    m.if_index = qk_get_port_veth_if_index(ltl, &ifx) == 0 ? ifx : 0;
    m.cause = cause & 0xff;
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: Sending port shut notification to DPA for ltl %d & cause %d\n", __func__, (int)ltl,
              (int)cause);
    qk_dp_send_notify(QK_DP_NOTIFY_DHCPS_PORT_SHUT, &m, sizeof m);
}

// Port channels, physical ports and vsim ports count as trusted whatever their flags say. A port
// without a valid entry counts as untrusted, so a failed lookup ends on the strict side.
uint32_t qk_dhcps_is_port_untrusted(uint32_t ltl)
{
    if (qk_ltl_is_pc(ltl) || qk_ltl_is_physical(ltl))
        return 0;
    uint8_t vsim = 0;
    if (ltl < QK_DHCPS_LTLS) {
        qk_vsim_is_vsim_port_lltl(ltl, &vsim);
        if (vsim)
            return 0;
    }
    qk_port_entry_t *e = ltl < QK_DHCPS_LTLS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Port entry invalid\n", __func__);
        return 1;
    }
    if (qk_port_ld(e->dhcps_flags) & QK_DHCPS_PORT_TRUSTED) {
        DHCPS_LOG(QKDEBUG_DEBUG, "%s: Port is trusted\n", __func__);
        return 0;
    }
    DHCPS_LOG(QKDEBUG_DEBUG, "%s: Port is untrusted\n", __func__);
    return 1;
}

void qk_dhcps_stage_register(void)
{
    // Of the three stages only this one has a list function. The other two are switched on for a
    // frame by validation, which sets their bits in stage_mask.
    qk_sched_register_stage(QK_STAGE_INGRESS_DHCP, "Ingress DHCP", qk_ingress_dhcps, qk_ingress_dhcps_list, nullptr);
    qk_sched_register_stage(QK_STAGE_DECISION_DHCP, "Decision DHCP", qk_decision_dhcps, nullptr, nullptr);
    qk_sched_register_stage(QK_STAGE_EGRESS_DHCP, "Egress DHCP", qk_egress_dhcps, nullptr, nullptr);
}
