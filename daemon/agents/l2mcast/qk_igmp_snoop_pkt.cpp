// IGMP packet intake: notification 36, its checks and dispatch, and query
// handling (router ports, query times, leave timers).
#include <cstddef>
#include <cstring>
#include <vector>

#include <arpa/inet.h>

#include "agents/bd/qk_bdagent.h"
#include "qk_csum.h"
#include "qk_igmp_snoop.h"
#include "framework/qk_notify.h"
#include "qk_byteorder.h"

namespace {

// The code takes the IPv4 header to start 14 bytes into the frame, and the offsets used in this
// file are built on that.
constexpr uint32_t ETH_HDR = 14;
// A packet that passes has at least 46 bytes, so the header length at offset 14 and the total
// length at offset 16 can be read before any finer check.
constexpr uint32_t MIN_PKT = 45;  // this size and below is refused

// Indexed by record type minus one, so the order must follow types 1 to 6; the quotes are part of
// the logged text.
const char *const RECORD_TYPES[6] = {"\"mode-is-include\"",        "\"mode-is-exclude\"",
                                     "\"change-to-include-mode\"", "\"change-to-exclude-mode\"",
                                     "\"allow-new-sources\"",      "\"block-old-sources\""};

}  // namespace

// The low nibble of the first IPv4 byte counts 32-bit words: a nibble of 6 puts the IGMP message
// at 14 + 24 = 38. No length is known here, so the caller must already have checked that the
// headers fit.
const uint8_t *qk_igmp_get_igmp_header(const uint8_t *pkt)
{
    if (!pkt) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param...\n", __func__);
        return nullptr;
    }
    return pkt + ETH_HDR + 4u * (pkt[ETH_HDR] & 0x0F);
}

// The address is returned in network byte order, exactly as it lies in the packet, unlike group
// addresses, which the handlers convert to host order. It is copied bytewise because offset 26
// need not be aligned. A NULL packet gives 0, the same value as source 0.0.0.0.
uint32_t qk_igmp_get_src_ip(const uint8_t *pkt)
{
    if (!pkt) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param...\n", __func__);
        return 0;
    }
    uint32_t w;
    memcpy(&w, pkt + ETH_HDR + 12, 4);
    return w;
}

// The length comes from the IPv4 total length rather than the frame size, so Ethernet padding is
// not counted: a total of 36 with a 24-byte header gives 12. The result is signed and would be
// negative for a total below the header length, which the notification handler refuses beforehand.
int qk_igmp_get_igmp_len(const uint8_t *pkt)
{
    if (!pkt) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param...\n", __func__);
        return 0;
    }
    return (int)qk_get_be16(pkt + ETH_HDR + 2) - 4 * (pkt[ETH_HDR] & 0x0F);
}

const char *qk_igmp_v3_record_type_to_str(uint8_t type)
{
    return type >= 1 && type <= 6 ? RECORD_TYPES[type - 1] : "unknown-record-type";
}

// Does its checks without the data mutex, which the dispatched handlers take for themselves. It
// returns 0 on every path, so a dropped packet shows up in counters or the log and not in the
// result.
int qk_igmp_snoop_v4_pkt_notify_handler(void *payload)
{
    const char *fn = __func__;
    IGMP_LOG(QKDEBUG_DEBUG, "%s: IGMP notify message from DP:\n", fn);
    if (!payload) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL IGMP notify message from DP.\n", fn);
        return 0;
    }
    // The packet must lie inside the notification that was delivered.
    uint16_t plen;
    // Copied out bytewise because the payload's alignment has not been tested yet.
    memcpy(&plen, static_cast<const uint8_t *>(payload) + offsetof(qk_igmp_pkt_notify_t, pkt_len), sizeof plen);
    uint32_t delivered = qk_dpa_notify_length();
    // A delivered length of UINT32_MAX skips this test. The subtraction is unsigned, so it relies
    // on the delivered length being at least QK_IGMP_NOTIFY_HEAD.
    if (delivered != UINT32_MAX && plen > delivered - QK_IGMP_NOTIFY_HEAD) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: IGMP pkt size %d beyond the notification's %d bytes.\n", fn, (int)plen,
                 (int)delivered);
        qk_igmp_snoop_global_cfg.errors++;
        return 0;
    }
    // The notification may start at any address: a misaligned one is read
    // from an aligned copy of its head and packet.
    std::vector<uint64_t> aligned;
    if ((uintptr_t)payload % alignof(qk_igmp_pkt_notify_t) != 0) {
        size_t total = sizeof(qk_igmp_pkt_notify_t) + plen;
        // Rounds up to whole 8-byte words, so 61 bytes take 8 words. The vector lives until this
        // function returns, which keeps p valid through the dispatch below but no longer.
        aligned.resize((total + 7) / 8);
        memcpy(aligned.data(), payload, total);
        payload = aligned.data();
    }
    auto *p = static_cast<qk_igmp_pkt_notify_t *>(payload);
    qk_igmp_snoop_global_t &g = qk_igmp_snoop_global_cfg;
    // Counted after the delivery check and before the others: a notification refused above is
    // missing from this counter, while one that is ignored or refused below is included.
    g.rx_notifications++;
    if (!(__atomic_load_n(&g.flags, __ATOMIC_RELAXED) & QK_IGMP_FLAG_SNOOP)) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: IGMP Snooping is OFF, ignoring...\n", fn);
        g.ignored++;
        return 0;
    }
    uint32_t len = p->pkt_len;
    if (len <= MIN_PKT) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got BAD IGMP pkt size: %d.\n", fn, (int)len);
        g.errors++;
        return 0;
    }
    IGMP_LOG(QKDEBUG_DEBUG, "%s: SRC_LTL: %d, SWBD: %d, pkt_size: %d\n", fn, (int)p->ltl, (int)p->bd, (int)len);
    const uint8_t *pkt = p->pkt;
    uint32_t h = pkt[ETH_HDR] & 0x0F;
    // The IPv4 header, the IGMP message's head and the IPv4 total length
    // must lie inside the notified packet.
    uint32_t ip_total = qk_get_be16(pkt + ETH_HDR + 2);
    // With a header of h = 6 words and a 46-byte packet, 14 + 24 + 8 = 46 just fits, and the total
    // length must then be exactly 32: less would not hold 8 IGMP bytes, more would run past the
    // packet. The later length arithmetic in the handlers depends on this test.
    if (h != 0 && (ETH_HDR + 4 * h + 8 > len || ip_total < 4 * h + 8 || ETH_HDR + ip_total > len)) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: IGMP pkt of %d bytes is shorter than its headers.\n", fn, (int)len);
        g.errors++;
        return 0;
    }
    if (!qk_csum_ip4_ok(pkt + ETH_HDR)) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: IP checksum error in IGMP packet.\n", fn);
        g.errors++;
        return 0;
    }
    uint8_t type = pkt[ETH_HDR + 4 * h];
    // A result of 0 means there is nothing to convert. The BD is rewritten in the message itself,
    // before dispatch, because the handlers look up their record by p->bd and so work on the
    // primary's state.
    if (uint16_t primary = qk_pvlan_get_primary_if_secondary(p->bd)) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Converting secondary PVLAN %d to primary %d.\n", fn, (int)p->bd, (int)primary);
        p->bd = primary;
    }
    // Leaves (0x17) share the v1/v2 report handler, which gets the type to tell them apart. An
    // unsupported type is logged but raises no error counter.
    switch (type) {
    case 0x11:
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Got IGMP Query.\n", fn);
        qk_igmp_snoop_handle_query(p);
        break;
    case 0x12:
    case 0x16:
    case 0x17:
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Got IGMP v1/v2 Report\n", fn);
        qk_igmp_snoop_handle_v1_v2_report(p, type);
        break;
    case 0x22:
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Got IGMP v3 Report.\n", fn);
        qk_igmp_snoop_handle_v3_report(p);
        break;
    default:
        IGMP_LOG(QKDEBUG_ERROR, "%s: Unsupported IGMP pkt type %x.\n", fn, (unsigned)type);
        break;
    }
    return 0;
}

// Keeps the last three query times, oldest first: with 10, 20, 30 stored, a query at 40 leaves 20,
// 30, 40. The caller holds the data mutex, and the ageing scan zeroes the array when the router
// entry goes.
void qk_igmp_snoop_store_query_time(qk_igmp_snoop_bd_cfg_t *b)
{
    b->query_times[0] = b->query_times[1];
    b->query_times[1] = b->query_times[2];
    b->query_times[2] = qk_igmp_now();
}

// Expects a packet that has passed the notification handler's checks, since the header offsets are
// used here without testing them again. Once the lock is taken, all branches run down to the
// single unlock at the end, so a new early return would have to release it.
void qk_igmp_snoop_handle_query(qk_igmp_pkt_notify_t *p)
{
    const char *fn = __func__;
    qk_igmp_snoop_global_t &gl = qk_igmp_snoop_global_cfg;
    if (!p) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param...\n", fn);
        gl.errors++;
        return;
    }
    if (qk_igmp_lock(fn) != 0)
        return;
    // The record may be used only while the lock is held, because deleting a BD frees it under the
    // same lock.
    qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(p->bd);
    if (!b) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Can't find IGMP cfg for BD %d.\n", fn, (int)p->bd);
        gl.ignored++;
    } else if (!(qk_igmp_bd_flags(b) & QK_IGMP_FLAG_SNOOP)) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: IGMP Snooping is OFF, ignoring...\n", fn);
        gl.ignored++;
    } else {
        uint32_t src = qk_igmp_get_src_ip(p->pkt);
        const uint8_t *igmp = qk_igmp_get_igmp_header(p->pkt);
        int len = qk_igmp_get_igmp_len(p->pkt);
        if (!igmp) {
            IGMP_LOG(QKDEBUG_ERROR, "%s: Can't parse IGMP header.\n", fn);
            gl.errors++;
            b->cnt.query_errors++;
        } else {
            b->cnt.pkts++;
            uint8_t code = igmp[1];
            uint8_t version;
            // The version follows from length and code: 12 IGMP bytes mean v3, 8 bytes with a
            // nonzero code mean v2, and 8 bytes with code 0 mean v1. Length must be tested first,
            // as a v3 query may carry any code.
            if (len > 8) {
                version = 3;
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Received v3 query.\n", fn);
                b->cnt.v3_queries++;
            } else if (code != 0) {
                version = 2;
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Received v2 query.\n", fn);
                b->cnt.v2_queries++;
            } else {
                version = 1;
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Received v1 query.\n", fn);
                b->cnt.v1_queries++;
            }
            uint32_t word;
            memcpy(&word, igmp + 4, 4);
            // Zero reads the same in either byte order, so the raw word is enough to tell a
            // general query from a group-specific one; it is converted to host order only for the
            // timers.
            if (word != 0) {
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Got group specific query for 0x%x.\n", fn, word);
                // A v3 query starts no leave timers under explicit tracking, where the v3 record
                // handling takes hosts out itself when they report an empty include list.
                if (!(version == 3 && (qk_igmp_bd_flags(b) & QK_IGMP_FLAG_EXPL_TRACK)))
                    qk_igmp_snoop_start_leave_timers(b, ntohl(word), code);
            } else {
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Adding v%d router entry in BD %d (len: %d).\n", fn, (int)version,
                         (int)b->bd, len);
                b->querier_version = version;
                qk_igmp_snoop_store_query_time(b);
                // The router entry is stored as group 0 in the BD's ordinary group list. Reports
                // are ignored until it exists, and its expiry clears the BD's dynamic groups, so
                // each general query has to come through here to refresh it.
                qk_igmp_snoop_add_update_v4_grp(b, 0, src, p->ltl, p->gltl, version, 0);
            }
        }
    }
    qk_igmp_unlock(fn);
}
