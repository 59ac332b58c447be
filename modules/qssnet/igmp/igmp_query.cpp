// The switch's own IGMP membership queries: the injected query through the
// supervisor bus and the leaf-mode query frame, with their checksums.
#include <cstring>

#include "bridge/qk_bd.h"
#include "bridge/qk_l2mcast.h"
#include "ctlframes/qk_notify_frame.h"
#include "igmp/qk_igmp.h"
#include "igmp/qk_igmp_log.h"
#include "ltl/qk_pixmtable.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_uplink.h"

namespace {

// Builds IGMP queries and injects them for a VLAN. Both frame builders share one routine that
// writes the IPv4 header and the IGMP message into a zeroed buffer and finishes with the
// checksums. The sending path checks the snooping state, finds the router port, writes the bus
// encapsulation at the front of a stack buffer, builds the frame behind it and queues the result.
constexpr uint32_t ETH_HDR = 14;
constexpr uint8_t IGMP_QUERY = 0x11;
constexpr uint16_t ETH_P_IP = 0x0800;
constexpr uint32_t ALL_HOSTS = 0xe0000001;     // 224.0.0.1
constexpr uint32_t QUERY_SOURCE = 0x0a000000;  // 10.0.0.0

}  // namespace

// ---------------------------------------------------------------------------
// Checksums
// ---------------------------------------------------------------------------

void qk_ipv4_hdr_checksum(uint8_t *ip)
{
    qk_csum_ip4_set(ip);
}

// The checksum field is zeroed first because it lies inside the bytes being summed.
void qk_igmp_checksum(uint8_t *igmp, uint32_t len)
{
    igmp[2] = igmp[3] = 0;
    // An odd last byte is not summed.
    qk_put_be16(igmp + 2, qk_csum(igmp, len & ~1u));
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

namespace {

// The 24-byte IPv4 header with the router-alert option and the IGMP query
// behind it; returns the IGMP length.
uint32_t put_query(uint8_t *ip, uint32_t version, uint32_t group, uint32_t source, uint8_t max_resp)
{
    // A version 3 query has 12 bytes, giving an IPv4 total length of 24 + 12 = 36; version 2 gives
    // 32.
    uint32_t igmp_len = version == 3 ? 12 : 8;
    // IPv4 with a header of 6 words, 24 bytes: the sixth word holds the router-alert option.
    ip[0] = 0x46;
    ip[1] = 0xc0;
    qk_put_be16(ip + 2, (uint16_t)(24 + igmp_len));
    // A TTL of 1 keeps the query on the local link; protocol 2 is IGMP.
    ip[8] = 1;
    ip[9] = 2;
    qk_put_be32(ip + 12, source != 0 ? source : QUERY_SOURCE);
    qk_put_be32(ip + 16, group != 0 ? group : ALL_HOSTS);
    ip[20] = 0x94;
    ip[21] = 0x04;
    uint8_t *q = ip + 24;
    q[0] = IGMP_QUERY;
    q[1] = max_resp;
    // This field stays 0 for a general query, although the destination address became 224.0.0.1.
    qk_put_be32(q + 4, group);
    if (version == 3) {
        q[8] = QK_IGMP_V3_QRV;  // reserved and S flag clear, QRV in bits 0-2
        q[9] = 30;
        qk_put_be16(q + 10, 0);
    }
    qk_ipv4_hdr_checksum(ip);
    qk_igmp_checksum(q, igmp_len);
    return igmp_len;
}

}  // namespace

void qk_igmp_build_query(uint8_t *buf, uint32_t version, uint32_t group, uint32_t source)
{
    // Clearing starts behind the injection header, so an encapsulation already written there
    // survives.
    uint8_t *eth = buf + QK_IGMP_INJECT_HDR;
    memset(eth, 0, QK_IGMP_QUERY_LEN - QK_IGMP_INJECT_HDR);
    eth[0] = 0x01;
    qk_put_be16(eth + 12, ETH_P_IP);
    put_query(eth + ETH_HDR, version, group, source, 50);
}

void qk_igmp_build_leaf_query(uint8_t *buf, const uint8_t *src_mac, uint32_t group)
{
    memset(buf, 0, QK_IGMP_LEAF_QUERY_LEN);
    uint32_t g = group != 0 ? group : ALL_HOSTS;
    buf[0] = 0x01;
    buf[1] = 0x00;
    buf[2] = 0x5e;
    buf[3] = (uint8_t)((g >> 16) & 0x7f);
    buf[4] = (uint8_t)(g >> 8);
    buf[5] = (uint8_t)g;
    memcpy(buf + 6, src_mac, 6);
    qk_put_be16(buf + 12, ETH_P_IP);
    put_query(buf + ETH_HDR, 3, group, QUERY_SOURCE, 10);
}

// Returns 0 once the query is queued, but also when the VLAN has no router port and nothing is
// sent. It returns -1 when snooping is off, the group list is empty, or encapsulation or queueing
// fails.
int32_t qk_l2mcast_send_gen_or_gs_query(uint32_t vlan, uint32_t ltl, uint32_t group, uint32_t source)
{
    IG_LOG(QKDEBUG_DEBUG, "send_query: for VLAN %d, LTL %d . \n", (int)vlan, (int)ltl);
    uint32_t hwbd = qk_l2mcast_vlan_to_hwbd(vlan);
    qk_bd_mcast *m = hwbd != 0 && qk_multicast_table != nullptr ? &qk_multicast_table[hwbd] : nullptr;
    if (m == nullptr || !__atomic_load_n(&m->snoop_enabled, __ATOMIC_RELAXED)) {
        IG_LOG(QKDEBUG_DEBUG, "send_query: Snooping is disabled for BD %d... \n", (int)hwbd);
        return -1;
    }
    IG_LOG(QKDEBUG_DEBUG, "send_query: Snooping is enabled for BD %d... \n", (int)hwbd);
    // Any configured version other than 3 is sent as version 2.
    uint32_t version = __atomic_load_n(&m->igmp_version, __ATOMIC_RELAXED) == 3 ? 3 : 2;
    qk_read_lock(&m->lock);
    if (m->group_list == nullptr) {
        qk_read_unlock(&m->lock);
        return -1;
    }
    qk_read_unlock(&m->lock);
    uint32_t def = 0;
    // The router port is looked up even when ltl is given, so without one no query goes out in
    // either case.
    if (qk_l2mcast_group_ltl(vlan, 0, &def) != 0) {
        IG_LOG(QKDEBUG_DEBUG, "send_query: No router port found for vlan %d. \n", (int)vlan);
        return 0;
    }
    uint32_t router = qk_pixm_next_list_entry(def, 0, 0);
    IG_LOG(QKDEBUG_DEBUG, "send_query: Found router port 0x%x for vlan %d. \n", router, (int)vlan);
    uint8_t buf[QK_IGMP_QUERY_LEN] = {};
    int rc = ltl != 0 ? qk_dbus_injected_encap(buf, QK_IGMP_QUERY_LEN, 1, ltl, vlan, 0)
                      : qk_dbus_injected_encap(buf, QK_IGMP_QUERY_LEN, router, 1, vlan, 1);
    if (rc < 0) {
        IG_LOG(QKDEBUG_DEBUG, "dbus_encap failed.\n");
        return -1;
    }
    IG_LOG(QKDEBUG_DEBUG, "Sending query for version %d\n", (int)version);
    qk_igmp_build_query(buf, version, group, source);
    if (qk_platform_init_queue_packet(QK_IGMP_INJECT_LTL, buf, QK_IGMP_QUERY_LEN, 0) != 1) {
        IG_LOG(QKDEBUG_DEBUG, "qk_platform_init_queue_packet failed for BD %d... \n", (int)hwbd);
        return -1;
    }
    IG_LOG(QKDEBUG_DEBUG, "Query sent on BD %d to LTL %d... \n", (int)hwbd, (int)ltl);
    return 0;
}

int32_t qk_l2mcast_send_query(uint32_t vlan, uint32_t ltl)
{
    return qk_l2mcast_send_gen_or_gs_query(vlan, ltl, 0, 0);
}
