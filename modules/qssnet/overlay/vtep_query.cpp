// The read side of the VTEP interface tables: operations 613 and 614, the
// lookups and predicates of the frame path, ARP, the gateway role and leaf
// mode, the outer UDP source port of a VXLAN frame, and the tables' start
// and exit helpers.
#include <cstring>

#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "qk_addr.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_keyhash.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Answers lookups over a shared array of active VTEP interfaces, whose live part is the first
// count() entries, and over a separate linked list of interface records. MAC address and native
// VLAN are not in the array: they are reached through an entry's LTL and the port table. Entry 0
// has a special role as the interface for multicast and as the source of the first VTEP VLAN. The
// operations that copy data out hold the read lock, while the frame-path predicates and the
// _nolock lookups scan without it. Writers here store the count with release order and then
// refresh the ports' decapsulation stage, which depends on that count.
#define VX_LOG(level, ...) QK_LOG(qk_debug_print_qkvxlan_pod, (level), __VA_ARGS__)

namespace {

// The acquire load pairs with the release store of the count: a reader that sees 1 from
// qk_vovad_l2lisp_set_mcast_xface also sees the LTL and address written to entry 0 before it.
uint32_t count(void)
{
    return __atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_ACQUIRE);
}

qk_port_entry_t *valid_port(uint32_t ltl)
{
    return ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

uint32_t le16(const uint8_t *p)
{
    return (uint32_t)p[0] + 256u * p[1];
}

}  // namespace

// Works as a cursor: start with 0xFFFFFFFF, then pass back the LTL just received. With active LTLs
// 5 and 9 the calls give 5, then 9, then return code 3. An empty table or a prev that is no longer
// active also gives 3, so a walk can end early when the table changes between calls.
uint32_t qk_get_next_l2lisp_xface(uint32_t prev, void *buf)
{
    if (!buf)
        return 2;
    uint32_t rc = 3, out = 0;
    qk_read_lock(&qk_l2lisp_act_xface_lock);
    uint32_t n = count();
    if (n != 0) {
        if (prev == 0xFFFFFFFFu) {
            out = qk_l2lisp_act_xfaces[0].ltl;
            rc = 0;
        } else {
            // Stopping one short of n keeps i + 1 inside the live entries, so the last LTL has no
            // successor.
            for (uint32_t i = 0; i + 1 < n; i++)
                if (qk_l2lisp_act_xfaces[i].ltl == prev) {
                    out = qk_l2lisp_act_xfaces[i + 1].ltl;
                    rc = 0;
                    break;
                }
        }
    }
    qk_read_unlock(&qk_l2lisp_act_xface_lock);
    if (rc == 0)
        memcpy(buf, &out, 4);
    return rc;
}

uint32_t qk_get_l2lisp_xface_info(uint32_t ltl, void *buf)
{
    if (!buf)
        return 2;
    qk_l2lisp_act_xface_t e = {};
    uint32_t rc = 3;
    qk_read_lock(&qk_l2lisp_act_xface_lock);
    for (uint32_t i = 0; i < count(); i++)
        if (qk_l2lisp_act_xfaces[i].ltl == ltl) {
            e = qk_l2lisp_act_xfaces[i];
            rc = 0;
            break;
        }
    qk_read_unlock(&qk_l2lisp_act_xface_lock);
    // The table holds the uptime of the last query and the caller gets its age: stamped at 470 and
    // read at 500 gives 30. Only the local copy changes. On a miss the caller's buffer is filled
    // with zeros and the code is 3.
    if (rc == 0)
        e.query_time = qk_platform_uptime() - e.query_time;
    memcpy(buf, &e, sizeof e);
    return rc;
}

// The array's capacity is not passed in, so it must have room for every active entry. An empty
// table is a success with *n set to 0.
uint32_t qk_get_l2lisp_vteps(uint32_t *addresses, uint32_t *n)
{
    if (!addresses || !n) {
        VX_LOG(QKDEBUG_DEBUG, "%s: Ret INVAL\n", "qk_get_l2lisp_vteps");
        return 2;
    }
    qk_read_lock(&qk_l2lisp_act_xface_lock);
    *n = count();
    for (uint32_t i = 0; i < *n; i++)
        addresses[i] = qk_l2lisp_act_xfaces[i].ip;
    qk_read_unlock(&qk_l2lisp_act_xface_lock);
    if (*n == 0)
        VX_LOG(QKDEBUG_DEBUG, "%s: Zero interfaces\n", "qk_get_l2lisp_vteps");
    return 0;
}

// Takes no lock. The index pointer may be null when only membership matters, as in the
// decapsulation stage, and *index is left alone on a miss.
uint32_t qk_l2lisp_lookup_active_xface_nolock(uint32_t ltl, uint32_t *index)
{
    for (uint32_t i = 0; i < count(); i++)
        if (qk_l2lisp_act_xfaces[i].ltl == ltl) {
            if (index)
                *index = i;
            return 1;
        }
    return 0;
}

// Searches the linked list of records, not the active array, so a hit does not say that the
// interface is active.
uint32_t qk_l2lisp_lookup_interface_nolock(uint32_t ltl, qk_l2lisp_xface_t **rec)
{
    for (qk_l2lisp_xface_t *r = qk_l2lisp_xfaces; r; r = r->next)
        if (r->ltl == ltl) {
            *rec = r;
            return 1;
        }
    *rec = nullptr;
    return 0;
}

uint32_t qk_l2lisp_is_our_ip(uint32_t ip)
{
    for (uint32_t i = 0; i < count(); i++)
        if (qk_l2lisp_act_xfaces[i].ip == ip)
            return 1;
    return 0;
}

uint32_t qk_l2lisp_is_our_mac(const uint8_t *mac)
{
    for (uint32_t i = 0; i < count(); i++) {
        // An active entry whose port is not valid is skipped and cannot match.
        qk_port_entry_t *e = valid_port(qk_l2lisp_act_xfaces[i].ltl);
        if (e && memcmp(e->mac_addr, mac, 6) == 0)
            return 1;
    }
    return 0;
}

uint32_t qk_l2lisp_is_transport_vlan(uint32_t vlan)
{
    for (uint32_t i = 0; i < count(); i++) {
        qk_port_entry_t *e = valid_port(qk_l2lisp_act_xfaces[i].ltl);
        if (e && qk_port_ld(e->native_vlan) == (uint16_t)vlan)
            return 1;
    }
    return 0;
}

// A result of 0 can mean no active VTEP, no valid port behind entry 0, or a native VLAN of 0; the
// caller cannot tell these apart.
uint32_t qk_l2lisp_get_first_vtep_vlan(void)
{
    if (count() == 0)
        return 0;
    qk_port_entry_t *e = valid_port(qk_l2lisp_act_xfaces[0].ltl);
    return e ? qk_port_ld(e->native_vlan) : 0;
}

// Zero in both outputs is the "none" answer, which qk_vxlan_encap_local_pkt tests for.
void qk_l2lisp_get_mcast_xface(uint32_t *ip, uint32_t *ltl)
{
    if (count() == 0) {
        *ip = 0;
        *ltl = 0;
        VX_LOG(QKDEBUG_DEBUG, "VXLAN_NO_ENCAP_XFACE %s: No L2 LISP intf to join multicast groups on\n",
               "qk_l2lisp_get_mcast_xface");
        return;
    }
    *ip = qk_l2lisp_act_xfaces[0].ip;
    *ltl = qk_l2lisp_act_xfaces[0].ltl;
}

uint32_t qk_l2lisp_is_mcast_xface(uint32_t ltl)
{
    return count() != 0 && qk_l2lisp_act_xfaces[0].ltl == ltl;
}

void qk_vovad_l2lisp_set_mcast_xface(uint32_t ip, uint32_t ltl)
{
    qk_l2lisp_act_xfaces[0].ltl = ltl;
    qk_l2lisp_act_xfaces[0].ip = ip;
    // The count is published after the fields of entry 0, and any entries beyond it drop out of
    // the live range. The port update has to follow, because it reads this count to decide whether
    // ports keep stage 25.
    __atomic_store_n(&l2lisp_num_act_xfaces, (uint8_t)1, __ATOMIC_RELEASE);
    qk_l2lisp_decap_ports_update();
}

uint32_t qk_vxlan_get_gw_netmask(uint32_t ltl, uint32_t *gateway, uint32_t *netmask)
{
    *gateway = 0;
    *netmask = 0;
    uint32_t i;
    if (!qk_l2lisp_lookup_active_xface_nolock(ltl, &i))
        return 0;
    *gateway = qk_l2lisp_act_xfaces[i].gateway;
    *netmask = qk_l2lisp_act_xfaces[i].netmask;
    return 1;
}

int32_t qk_vxlan_get_vtep_fwd_info(uint32_t index, qk_vtep_fwd_info_t *out)
{
    qk_read_lock(&qk_l2lisp_act_xface_lock);
    uint32_t n = count();
    if (index >= n) {
        qk_read_unlock(&qk_l2lisp_act_xface_lock);
        memset(out, 0, sizeof *out);
        VX_LOG(QKDEBUG_DEBUG, "%s: Requested index %d, but only %d active VTEPs.\n", "qk_vxlan_get_vtep_fwd_info",
               (int)index, (int)n);
        return -1;
    }
    // The entry is copied under the lock, so the port lookup and the output below work on one
    // consistent snapshot after the unlock.
    qk_l2lisp_act_xface_t a = qk_l2lisp_act_xfaces[index];
    qk_read_unlock(&qk_l2lisp_act_xface_lock);
    qk_port_entry_t *e = valid_port(a.ltl);
    if (!e)
        return -1;
    out->vlan = qk_port_ld(e->native_vlan);
    out->ip = a.ip;
    out->netmask = a.netmask;
    out->gateway = a.gateway;
    out->flood_mtu = a.flood_mtu;
    out->ltl = a.ltl;
    memcpy(out->mac, e->mac_addr, 6);
    return 0;
}

// Spreads ports over n interfaces by a hash of their MAC: for a given n exactly one index from 0
// to n - 1 matches. A hash of 10 with n = 3 selects index 1. The check for n == 0 also prevents a
// division by zero.
uint32_t qk_l2lisp_hash_to_xface(const qk_port_entry_t *entry, uint8_t index, uint8_t n)
{
    if (n == 0)
        return 0;
    // The hash takes an 8-byte key: two zero bytes, then the six MAC bytes.
    uint8_t k[8] = {0, 0};
    memcpy(k + 2, entry->mac_addr, 6);
    uint64_t key;
    memcpy(&key, k, 8);
    return qk_compute_hash_value(&key) % n == index;
}

uint16_t qk_l2lisp_alloc_udp_sport(qk_packet_context *ctx, const uint8_t *frame, uint32_t len)
{
    uint32_t h = 0;
    uint32_t l3 = ctx->l3_offset;
    if (ctx->l3_type == QK_L3_IPV4 && len >= l3 + 20) {
        const uint8_t *b = frame + l3 + 12;
        // Bytes 0 to 3 are the source address and 4 to 7 the destination. Packets with the same
        // hashed fields get the same port, which keeps a flow on one path where the network hashes
        // on UDP ports.
        h = 1025u * b[0] + 767u * b[1] + 97u * b[2] + 19u * b[3] + 2053u * b[4] + 509u * b[5] + 67u * b[6] + b[7];
        if ((ctx->ip_proto == 6 || ctx->ip_proto == 17) && len >= l3 + 24)
            h += 17u * le16(frame + l3 + 20) + 11u * le16(frame + l3 + 22);
    } else if (len >= 12) {
        // Anything else, including an IPv4 frame too short for its header, is hashed on its two
        // MAC addresses. Below 12 bytes h stays 0 and the port is 0xF000.
        h = 1025u * le16(frame) + 767u * le16(frame + 2) + 97u * le16(frame + 4) + 509u * le16(frame + 6) +
            67u * le16(frame + 8) + 19u * le16(frame + 10);
    }
    // The remainder is at most 4092 (0xFFC), so it never overlaps the 0xF000 bits and the port
    // lies in 61440 to 65532. For h = 5000 the remainder is 907 (0x38B) and the port 0xF38B.
    return (uint16_t)(0xF000u | (h % 4093u));
}

int32_t qk_vxlan_vtep_setup(const void *in, void *, void *out)
{
    if (!in || !out) {
        VX_LOG(QKDEBUG_ERROR, "%s: Got NULL params.\n", "qk_vxlan_vtep_setup");
        return -1;
    }
    memcpy(out, in, 4);
    uint32_t ip;
    memcpy(&ip, in, 4);
    char text[20];
    snprintf_ip_address(text, sizeof text, ip);
    VX_LOG(QKDEBUG_DEBUG, "%s: VTEP %s\n", "qk_vxlan_vtep_setup", text);
    return 0;
}

void qk_l2lisp_init_act_xfaces(void)
{
    // The count drops to 0 before the slots are cleared, so a reader that loads it afterwards does
    // not walk them. Just the LTL and address are reset; the other fields keep their old values.
    __atomic_store_n(&l2lisp_num_act_xfaces, (uint8_t)0, __ATOMIC_RELEASE);
    qk_l2lisp_decap_ports_update();
    for (auto &a : qk_l2lisp_act_xfaces) {
        a.ltl = 0;
        a.ip = 0;
    }
}

// Drops the list head without freeing records; qk_l2lisp_clear_xfaces frees them first and then
// calls this.
void qk_l2lisp_init_xfaces(void)
{
    qk_l2lisp_init_act_xfaces();
    qk_l2lisp_xfaces = nullptr;
}

void qk_l2lisp_clear_xfaces(void)
{
    for (qk_l2lisp_xface_t *r = qk_l2lisp_xfaces; r;) {
        // The link is read before the record that holds it is freed.
        qk_l2lisp_xface_t *next = r->next;
        qk_heap_free(qk_datapath_heap, r);
        r = next;
    }
    qk_l2lisp_init_xfaces();
}
