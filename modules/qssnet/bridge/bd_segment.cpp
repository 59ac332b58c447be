// VXLAN segment bridge domains: VXLAN mode and features with notification 41
// when the last MAC-distribution domain goes, the multicast group's join,
// leave and rejoin (requests to the agent), the MAC-distribution sequence
// numbers, queries by software BD, the VXLAN UDP port, and port segment ids.
#include <cstdio>
#include <cstring>

#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

namespace {

// Nearly everything here walks the list of existing domains with qk_get_next_hwbd and tests the
// records that seg_bd accepts. A VXLAN mode of 0 means the domain floods through its multicast
// group, and a nonzero mode means unicast, where the feature flags start to count. Changing the
// mode therefore drives the group functions, which ask the agent to join or leave depending on
// whether some domain with that group still has ports or VLAN mappings. The two setters change the
// record under qk_bd_tables_lock, while the queries read it without that lock.
constexpr uint32_t NOTIF_MACDISTR_OFF = 41;

const char *dotted(uint32_t ip, char *buf, size_t n)
{
    snprintf(buf, n, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
    return buf;
}

// Gives nullptr for 0, an out-of-range number, an unused domain or a VLAN domain, so callers need
// one test. The range is checked first because qk_bd_get_valid_ptr asserts on it.
qk_bd *seg_bd(uint32_t hwbd)
{
    qk_bd *b = hwbd != 0 && hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    return b != nullptr && qk_bd_type(b) == QK_BD_TYPE_SEGMENT ? b : nullptr;
}

// A relaxed load, since readers run beside the mode setter without its lock; it orders no other
// field of the record.
uint8_t vxlan_mode(const qk_bd *b)
{
    return __atomic_load_n(&b->vxlan_mode, __ATOMIC_RELAXED);
}

// The feature bit counts only together with a nonzero mode, so a bit left on a multicast domain
// does not make it match.
bool in_macdistr(const qk_bd *b)
{
    return vxlan_mode(b) != 0 && (qk_bd_features(b) & QK_BD_FEATURE_MACDISTR);
}

// The other half of the nonzero modes: a domain in mode 0 satisfies neither this test nor
// in_macdistr.
bool in_plain_unicast(const qk_bd *b)
{
    return vxlan_mode(b) != 0 && !(qk_bd_features(b) & QK_BD_FEATURE_MACDISTR);
}

// The first existing segment domain in ascending HWBD order for which
// match holds, 0 for none.
template <typename F>
uint32_t find_segment(F match)
{
    // h is both the key and the result: starting from 0 gives the first domain, and the walk
    // writes 0 and returns 3 after the last.
    uint32_t h = 0;
    while (qk_get_next_hwbd(h, &h) == 0 && h != 0) {
        qk_bd *b = seg_bd(h);
        if (b != nullptr && match(b))
            return h;
    }
    return 0;
}

// Members of context 0. A domain to which no port was ever added answers all
// ones, and so counts as still using its group.
uint32_t port_count(uint32_t hwbd)
{
    // A failed query counts as no ports, so such a domain does not hold its group by this test.
    uint32_t n = 0;
    if (qk_get_bd_port_count(hwbd, &n) != 0)
        return 0;
    return n;
}

// The payload is a single 32-bit zero. A failed send is logged and not reported to the caller.
void notify_macdistr_off(void)
{
    uint32_t zero = 0;
    if (qk_dp_send_notify(NOTIF_MACDISTR_OFF, &zero, sizeof(zero)) != 0)
        BD_LOG(QKDEBUG_LOG, "BD_SEND_NOTIF_FAIL %s: Sending notification to DPA to cancel MAC distr timers failed\n",
                __func__);
}

}  // namespace

// qk_set_vxlan_segment_feature calls this while holding qk_bd_tables_lock, so neither the walk nor
// the test may take that lock.
uint32_t qk_any_macdistr_bd(void)
{
    return find_segment([](const qk_bd *b) { return in_macdistr(b); }) != 0;
}

// The walk looks at the records as they are now, so the caller must have changed or invalidated
// its own domain first, or that domain still counts and nothing is sent.
void qk_bd_macdistr_gone(void)
{
    if (!qk_any_macdistr_bd())
        notify_macdistr_off();
}

// ---------------------------------------------------------------------------
// Groups
// ---------------------------------------------------------------------------

uint32_t qk_vlan_vxlan_bd_has_mapping(const qk_bd *bdp)
{
    // Mappings are looked up by software BD, so a domain without one cannot be found on a port.
    if (bdp == nullptr || bdp->swbd == 0 || qk_bd_type(bdp) != QK_BD_TYPE_SEGMENT) {
        BD_LOG(QKDEBUG_DEBUG, "%s: NULL/Invalid BD or VLAN BD. Hence Returning \n", __func__);
        return 0;
    }
    // The first port in LTL order with a mapping to this domain decides. The answer is its VLAN
    // number, which callers here use simply as a nonzero yes.
    for (uint32_t ltl = QK_LTL_FIRST_VETH; ltl <= QK_LTL_LAST_VETH; ltl++) {
        if (!qk_br_port_valid(ltl) || qk_br_port_vxlan_map_count(ltl) == 0)
            continue;
        BD_LOG(QKDEBUG_DEBUG, "%s: LTL %d has vlan_vxlan mappings\n", __func__, (int)ltl);
        // A port can have mappings that all lead to other segments; it then answers 0 and the scan
        // goes on to the next port.
        uint32_t vlan = qk_br_port_vlan_for_swbd(ltl, bdp->swbd);
        if (vlan != 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s: LTL %d:: vlan %d <--> vxlan %d \n", __func__, (int)ltl, (int)vlan,
                    (int)bdp->swbd);
            return vlan;
        }
    }
    return 0;
}

void qk_segbd_join_mcast_group(uint32_t group)
{
    // Group 0 stands for no group, so there is nothing to join.
    if (group == 0)
        return;
    char g[20];
    // One interested domain is enough to justify the join, so the search stops at the first that
    // shares the group and has a port or a VLAN mapping.
    uint32_t h = find_segment([group](const qk_bd *b) {
        if (b->group != group)
            return false;
        // The matcher receives just the record, so its number is recovered from its position in
        // qk_bd_table.
        uint32_t hwbd = (uint32_t)(b - qk_bd_table);
        BD_LOG(QKDEBUG_DEBUG, "%s: Checking HWBD %d\n", "qk_segbd_join_mcast_group", (int)hwbd);
        return port_count(hwbd) != 0 || qk_vlan_vxlan_bd_has_mapping(b) != 0;
    });
    if (h == 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Noone interested in group %s\n", __func__, dotted(group, g, sizeof(g)));
        return;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: Joining multicast group %s\n", __func__, dotted(group, g, sizeof(g)));
    // Operation 0 joins and 1 leaves. The last argument is the local IP to act on, and 0 names
    // none in particular, unlike in the rejoin below.
    qk_br_port_ops.vxlan_igmp_operation(0, group, 0);
    // Joins are started on h, the domain the search found, not on the other domains that share the
    // group.
    qk_br_port_ops.vxlan_igmp_join_start(h);
}

// Sends the leave only if the walk finds no remaining user of the group. With skip_self equal to
// 1, hwbd itself is left out of that count. For example, if domains 5 and 9 share a group and 5
// moves to unicast, two ports on 9 end the walk there and the group is kept.
void qk_segbd_leave_mcast_group(uint32_t hwbd, uint32_t group, uint8_t skip_self)
{
    if (group == 0)
        return;
    char g[20];
    uint32_t h = 0;
    while (qk_get_next_hwbd(h, &h) == 0 && h != 0) {
        qk_bd *b = seg_bd(h);
        if (b == nullptr || b->group != group || (skip_self == 1 && h == hwbd))
            continue;
        BD_LOG(QKDEBUG_DEBUG, "%s: Checking HWBD %d\n", __func__, (int)h);
        uint32_t n = port_count(h);
        if (n != 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s: HWBD %d still has %d ports using group %s\n", __func__, (int)h, (int)n,
                    dotted(group, g, sizeof(g)));
            return;
        }
        // Mappings are checked after ports because a segment without ports can still receive
        // traffic for a VLAN mapped to it on a virtual port.
        if (qk_vlan_vxlan_bd_has_mapping(b))
            return;
        BD_LOG(QKDEBUG_DEBUG, "%s Stopping Joins on HWBD %d\n", __func__, (int)h);
        qk_br_port_ops.vxlan_igmp_join_stop(h);
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: Leave segment group %s. No ports/mappings using it.\n", __func__,
            dotted(group, g, sizeof(g)));
    // Reached when the walk ran to its end without meeting a user, so the leave goes out once for
    // the group, not once per domain.
    qk_br_port_ops.vxlan_igmp_operation(1, group, 0);
}

// Moves the multicast-mode segments from one local IP to another. An old_ip of 0 skips the leaving
// half and a new_ip of 0 the joining half, so the same walk serves when an address first appears
// or goes away.
uint32_t qk_segbd_rejoin_mcast_groups(uint32_t old_ip, uint32_t new_ip)
{
    char o[20], n[20], g[20];
    BD_LOG(QKDEBUG_DEBUG, "%s: Leave all groups on old IP %s. Rejoin on new IP %s\n", __func__,
            dotted(old_ip, o, sizeof(o)), dotted(new_ip, n, sizeof(n)));
    uint32_t h = 0, r = 0;
    while ((r = qk_get_next_hwbd(h, &h)) == 0 && h != 0) {
        // Domains with a nonzero mode gave up their group when the mode was set, so they have
        // nothing to move.
        qk_bd *b = seg_bd(h);
        if (b == nullptr || vxlan_mode(b) != 0)
            continue;
        BD_LOG(QKDEBUG_DEBUG, "%s: Processing HWBD %d Group IP %s\n", __func__, (int)h, dotted(b->group, g, sizeof(g)));
        // The leave comes before the join and names the old IP, because the membership belongs to
        // that address.
        if (old_ip != 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Leave segment group %s on old IP %s\n", __func__, g, o);
            qk_br_port_ops.vxlan_igmp_operation(1, b->group, old_ip);
            qk_br_port_ops.vxlan_igmp_join_stop(h);
        }
        // Leaving does not depend on use, but joining again does: a domain with neither ports nor
        // mappings stays out of its group on the new IP.
        if (new_ip != 0 && (port_count(h) != 0 || qk_vlan_vxlan_bd_has_mapping(b))) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Join segment group %s.\n", __func__, g);
            BD_LOG(QKDEBUG_DEBUG, "Adding bd %d to the VXLAN bd list\n", (int)h);
            qk_br_port_ops.vxlan_igmp_operation(0, b->group, new_ip);
            qk_br_port_ops.vxlan_igmp_join_start(h);
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Mode and features
// ---------------------------------------------------------------------------

uint32_t qk_set_vxlan_segment_mode(uint32_t hwbd, void *buf)
{
    // A missing buffer answers 2 and a number that is no segment domain answers 4; the other mode
    // and feature calls below follow the same codes.
    if (buf == nullptr)
        return 2;
    uint8_t mode = *static_cast<uint8_t *>(buf);
    // The lock covers the check, the store and the reads of group and vtep_list, so that they
    // belong to one state of the record. It is released before the group functions run.
    qk_spin_lock(&qk_bd_tables_lock);
    qk_bd *b = seg_bd(hwbd);
    if (b == nullptr) {
        qk_spin_unlock(&qk_bd_tables_lock);
        BD_LOG(QKDEBUG_LOG, "BD_INVAL_BD_PORT Failed to update mode for BD %d\n", (int)hwbd);
        return 4;
    }
    // Setting the present mode again returns early, so it causes no group requests and does not
    // clear the features.
    if (vxlan_mode(b) == mode) {
        qk_spin_unlock(&qk_bd_tables_lock);
        return 0;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s setting vxlan mode: %d\n", __func__, mode);
    __atomic_store_n(&b->vxlan_mode, mode, __ATOMIC_RELAXED);
    uint32_t group = b->group;
    // On the way to unicast the record keeps its group and ports, so the domain would count as a
    // user of the group itself; the 1 takes it out of the count.
    if (mode != 0) {
        qk_spin_unlock(&qk_bd_tables_lock);
        qk_segbd_leave_mcast_group(hwbd, group, 1);
        return 0;
    }
    // The flags mean something only in unicast mode. Left set, they would take effect again as
    // soon as the mode next became nonzero.
    qk_bd_store(&b->feature_flags, 0);
    void *vteps = b->vtep_list;
    qk_spin_unlock(&qk_bd_tables_lock);
    qk_segbd_join_mcast_group(group);
    qk_br_port_ops.vtep_list_clean(vteps);
    // Runs after the mode and flags are stored, so this domain no longer counts. The notification
    // depends on no such domain being left, not on whether this one was in MAC distribution.
    if (!qk_any_macdistr_bd()) {
        uint32_t zero = 0;
        if (qk_dp_send_notify(NOTIF_MACDISTR_OFF, &zero, sizeof(zero)) != 0)
            BD_LOG(QKDEBUG_LOG,
                    "BD_SNED_NOTIF_FAIL %s: Sending notification to DPA to cancel MAC distr timers failed\n", __func__);
    }
    return 0;
}

uint32_t qk_get_vxlan_segment_mode(uint32_t hwbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    qk_bd *b = seg_bd(hwbd);
    if (b == nullptr) {
        BD_LOG(QKDEBUG_LOG, "BD_INVAL_BD_PORT Failed to get mode for BD %d\n", (int)hwbd);
        return 4;
    }
    *static_cast<uint8_t *>(buf) = vxlan_mode(b);
    BD_LOG(QKDEBUG_DEBUG, "%s getting vxlan mode: %d\n", __func__, vxlan_mode(b));
    return 0;
}

uint32_t qk_set_vxlan_segment_feature(uint32_t hwbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    // The byte replaces all the feature flags; it is not merged, so a caller must pass the bits it
    // wants to keep.
    uint8_t flags = *static_cast<uint8_t *>(buf);
    qk_spin_lock(&qk_bd_tables_lock);
    qk_bd *b = seg_bd(hwbd);
    if (b == nullptr) {
        qk_spin_unlock(&qk_bd_tables_lock);
        BD_LOG(QKDEBUG_LOG, "BD_INVAL_BD_PORT Failed to update feature for BD %d\n", (int)hwbd);
        return 4;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s setting vxlan mode: %d\n", __func__, flags);
    uint8_t old = qk_bd_features(b);
    qk_bd_store(&b->feature_flags, flags);
    // Sends on the change from set to clear, and only when the last such domain went. The new
    // flags must be stored before this test, or the walk would find this domain still in MAC
    // distribution.
    if ((old & QK_BD_FEATURE_MACDISTR) && !(flags & QK_BD_FEATURE_MACDISTR) && !qk_any_macdistr_bd()) {
        BD_LOG(QKDEBUG_DEBUG, "No MAC distribution in BD. Notify DPA %s\n", __func__);
        notify_macdistr_off();
    }
    qk_spin_unlock(&qk_bd_tables_lock);
    return 0;
}

uint32_t qk_get_vxlan_segment_feature(uint32_t hwbd, void *buf)
{
    if (buf == nullptr)
        return 2;
    qk_bd *b = seg_bd(hwbd);
    if (b == nullptr) {
        BD_LOG(QKDEBUG_LOG, "BD_INVAL_BD_PORT Failed to get feature for BD %d\n", (int)hwbd);
        return 4;
    }
    *static_cast<uint8_t *>(buf) = qk_bd_features(b);
    BD_LOG(QKDEBUG_DEBUG, "%s getting vxlan feature flags: %x\n", __func__, qk_bd_features(b));
    return 0;
}

// The key is ignored: the answer, one byte of 1 or 0, concerns all domains together.
uint32_t qk_find_macdistr_vxlan(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint8_t found = qk_any_macdistr_bd() ? 1 : 0;
    BD_LOG(QKDEBUG_DEBUG, "BD is %s present with MAC distribution \n", found ? " " : "not");
    *static_cast<uint8_t *>(buf) = found;
    return 0;
}

// Asks for a segment in unicast mode without the MAC-distribution bit; multicast domains do not
// count.
uint32_t qk_find_unicast_vxlan(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint8_t found = find_segment([](const qk_bd *b) { return in_plain_unicast(b); }) != 0 ? 1 : 0;
    BD_LOG(QKDEBUG_DEBUG, "BD is %s present in plain unicast mode \n", found ? " " : "not");
    *static_cast<uint8_t *>(buf) = found;
    return 0;
}

uint32_t qk_get_swbd_macdistr(uint32_t, void *ids, void *count_buf)
{
    BD_LOG(QKDEBUG_DEBUG, "Entered %s \n", __func__);
    if (ids == nullptr || count_buf == nullptr) {
        BD_LOG(QKDEBUG_LOG, "BD_INVAL_ARGS swbd is null\n");
        return 2;
    }
    // The first buffer holds one id per domain (its row's least size).
    uint32_t *count = static_cast<uint32_t *>(count_buf);
    *count = 0;
    uint32_t h = 0;
    while (qk_get_next_hwbd(h, &h) == 0 && h != 0) {
        qk_bd *b = seg_bd(h);
        if (b == nullptr || !in_macdistr(b))
            continue;
        // The count doubles as the next free index, so ids are packed from 0: two matches fill
        // ids[0] and ids[1] and leave the count at 2.
        static_cast<uint32_t *>(ids)[(*count)++] = b->swbd;
        BD_LOG(QKDEBUG_DEBUG, "Total SWBD in MAC distr mode = %u\n", *count);
    }
    return 0;
}

namespace {

// Judges by a nonzero segment id and not by the domain type as seg_bd does. An unknown software BD
// maps to 0 and gives nullptr.
qk_bd *swbd_segment(uint32_t swbd)
{
    uint32_t h = qk_swbd_to_hwbd(swbd);
    qk_bd *b = h != 0 && h < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(h) : nullptr;
    return b != nullptr && b->seg_id != 0 ? b : nullptr;
}

}  // namespace

// An unknown domain and a missing buffer both answer 3 here, unlike the calls by HWBD above.
uint32_t qk_get_encap_mode_for_swbd(uint32_t swbd, void *buf)
{
    qk_bd *b = swbd_segment(swbd);
    if (b == nullptr || buf == nullptr)
        return 3;
    *static_cast<uint32_t *>(buf) = b->encap_mode;
    return 0;
}

uint32_t qk_get_vff_mode_for_swbd(uint32_t swbd, void *buf)
{
    qk_bd *b = swbd_segment(swbd);
    if (b == nullptr || buf == nullptr)
        return 3;
    *static_cast<uint32_t *>(buf) = b->vff_mode;
    return 0;
}

uint32_t qk_bd_is_mac_distr_on(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    *static_cast<uint32_t *>(buf) = 1;
    return 0;
}

uint32_t qk_set_vxlan_udp_port(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    // The buffer holds 32 bits but the port is 16, so the upper half is dropped.
    uint16_t port = (uint16_t)*static_cast<uint32_t *>(buf);
    __atomic_store_n(&qk_global_vxlan_udp_port, port, __ATOMIC_RELAXED);
    BD_LOG(QKDEBUG_DEBUG, "Global udp port configured to %d \n", port);
    // The global is what qk_get_vxlan_udp_port reports and this call hands the port to the bridge
    // ports; the two must change together, as they do in qk_bd_init.
    qk_br_set_vxlan_dport(port);
    return 0;
}

uint32_t qk_get_vxlan_udp_port(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    *static_cast<uint32_t *>(buf) = __atomic_load_n(&qk_global_vxlan_udp_port, __ATOMIC_RELAXED);
    return 0;
}

// ---------------------------------------------------------------------------
// Sequence numbers
// ---------------------------------------------------------------------------

namespace {

// Returns 1 without touching the record unless the software BD leads to a segment in MAC
// distribution.
uint32_t increment_dsn(uint32_t swbd, bool clear_flag, const char *caller)
{
    uint32_t h = qk_swbd_to_hwbd(swbd);
    qk_bd *b = seg_bd(h);
    if (h == 0)
        return 1;
    if (b == nullptr || !in_macdistr(b)) {
        BD_LOG(QKDEBUG_DEBUG, "BD - %u either not SEG BD, MAC DISTR mode,or in MCAST mode\n", h);
        return 1;
    }
    // The number is one byte and wraps from 255 to 0, so it can be compared for change but not for
    // size.
    qk_bd_store(&b->bd_dsn, (uint8_t)(qk_bd_dsn(b) + 1));
    if (clear_flag) {
        // Clears bit 0 and leaves the other bits of clear_stale as they are. It follows the store
        // of the new number.
        __atomic_fetch_and(&b->clear_stale, (uint8_t)~1u, __ATOMIC_RELAXED);
        BD_LOG(QKDEBUG_INFO, "bd_dsn %d clear_stale flag %d for swbd %d \n", qk_bd_dsn(b), qk_bd_clear_stale(b),
                (int)swbd);
    } else {
        BD_LOG(QKDEBUG_INFO, "bd_dsn %d for swbd %d \n", qk_bd_dsn(b), (int)swbd);
    }
    (void)caller;
    return 0;
}

}  // namespace

uint32_t qk_increment_bd_dsn(uint32_t swbd)
{
    BD_LOG(QKDEBUG_INFO, "Entered %s with %d \n", __func__, (int)swbd);
    return increment_dsn(swbd, false, __func__);
}

uint32_t qk_increment_dsn_unset_clearflag(uint32_t swbd)
{
    BD_LOG(QKDEBUG_DEBUG, "Entered %s with %d \n", __func__, (int)swbd);
    return increment_dsn(swbd, true, __func__);
}

// The payload is a little-endian 32-bit count followed by that many 32-bit software BD ids, and
// *count is its size in bytes.
uint32_t qk_increment_mac_bd_dsn_batched(uint32_t, void *buf, uint32_t *count)
{
    const auto *p = static_cast<const uint8_t *>(buf);
    if (p == nullptr || count == nullptr || *count < 4) {
        BD_LOG(QKDEBUG_ERROR, "Payload/Size == NULL or size = 0\n");
        return 2;
    }
    uint32_t n = qk_get_le32(p);
    BD_LOG(QKDEBUG_DEBUG, "Num_bds in payload = %d\n", (int)n);
    // Computed in 64 bits because n comes from the payload: for n = 0x40000000, 4 * n would wrap
    // to 0 in 32 bits and pass the check. Three ids need 16 bytes.
    if ((uint64_t)4 + 4ull * n > *count) {
        BD_LOG(QKDEBUG_ERROR, "%s: %u ids do not fit %u bytes\n", __func__, n, *count);
        return 2;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint32_t swbd = qk_get_le32(p + 4 + 4 * i);
        uint32_t h = qk_swbd_to_hwbd(swbd);
        // An id without a domain is skipped and the batch goes on, so 0 is returned even if some
        // ids were unknown.
        if (h == 0) {
            BD_LOG(QKDEBUG_DEBUG, "BD_NO_HWBD %s: hwbd not found for swbd %d\n", __func__, (int)swbd);
            continue;
        }
        BD_LOG(QKDEBUG_DEBUG, "swbd %d \n", (int)swbd);
        qk_bd *b = h < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(h) : nullptr;
        if (b == nullptr) {
            BD_LOG(QKDEBUG_LOG, "BD_DR_NOBD %s: BD not found for hw_bd %d\n", __func__, (int)h);
            continue;
        }
        // Unlike increment_dsn, this accepts a domain of whatever type, mode or features, as long
        // as it exists.
        qk_bd_store(&b->bd_dsn, (uint8_t)(qk_bd_dsn(b) + 1));
        BD_LOG(QKDEBUG_DEBUG, "DSN for swbd %u = %u \n", swbd, qk_bd_dsn(b));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------

uint32_t qk_create_qzgw_vlan_vxlan_mappings(const qk_qzgw_vlan_vxlan_req *req)
{
    if (req == nullptr)
        return 0;
    for (uint32_t i = 0; i < req->count; i++) {
        const qk_qzgw_vlan_vxlan_map *m = &req->maps[i];
        BD_LOG(QKDEBUG_DEBUG, "Mapping Rcvd: vlan_swbd-%d <---> vxlan_swbd-%d\n", (int)m->vlan_swbd,
               (int)m->vxlan_swbd);
        BD_LOG(QKDEBUG_DEBUG, "Mapping Rcvd: vlan_hwbd-%d <---> vxlan_hwbd-%d\n", (int)qk_swbd_to_hwbd(m->vlan_swbd),
               (int)qk_swbd_to_hwbd(m->vxlan_swbd));
        if (m->opcode == 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s, Opcode ADD Mapping\n", __func__);
        } else if (m->opcode == 1) {
            BD_LOG(QKDEBUG_DEBUG, "%s, Opcode DEL Mapping\n", __func__);
            if (qk_ltl_is_physical(req->ltl))
                BD_LOG(QKDEBUG_DEBUG, "%s, Deleting mapping for qzgw\n", __func__);
        }
    }
    return 0;
}

uint32_t qk_update_port_segment_id(uint32_t)
{
    // Copies the segment id of each virtual port's domain onto the port; the argument is ignored,
    // since all such ports are visited.
    for (uint32_t ltl = QK_LTL_FIRST_VETH; ltl <= QK_LTL_LAST_VETH; ltl++) {
        if (!qk_br_port_valid(ltl))
            continue;
        // The HWBD is taken from the low 16 bits of the port's value.
        uint32_t h = qk_br_port_hwbd(ltl) & 0xffff;
        qk_bd *b = seg_bd(h);
        if (b == nullptr)
            continue;
        BD_LOG(QKDEBUG_DEBUG, "%s, ltl %u, hw_bd %u, segment_id %u\n", __func__, ltl, h, b->seg_id);
        // A port that refuses the id is logged and the rest are still updated, so the return value
        // does not show the failure.
        if (qk_br_port_set_segment_id(ltl, b->seg_id) < 0)
            BD_LOG(QKDEBUG_LOG, "%s: Update segment_id %d on the port ltl %d failed\n", __func__, (int)b->seg_id,
                    (int)ltl);
    }
    return 0;
}
