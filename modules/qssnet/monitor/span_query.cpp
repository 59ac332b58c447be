// SPAN's read-only queries: the session summary with the host's ERSPAN
// source address, a session's destinations, filter, port and VLAN sources
// (operations 305, 576, 631-633, 697, 890, 891), and what ARP and the ERSPAN
// encapsulation ask about the L3-control port.
#include <cstddef>
#include <cstring>

#include "card/qk_card.h"
#include "ltl/qk_pixmtable.h"
#include "monitor/qk_erspan.h"
#include "monitor/qk_monitor.h"
#include "monitor/qk_span.h"
#include "monitor/qk_span_log.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"

namespace {

// Copies SPAN state out to callers and changes none of it. The destination, port and VLAN source
// queries check their arguments, fill a local array, pad it with END and copy it out in one piece,
// so a refused call leaves the caller's buffer as it was. Ports are found by scanning the port
// table for slots that name the session, while destinations and VLAN sources come from walking a
// list. The questions about the L3-control port read either the span_local_xface record or the
// entry of the port marked in qk_ltl_l3_ctrl.
constexpr uint32_t END = 0xFFFFFFFFu;

bool size_is(const uint32_t *size, uint32_t want)
{
    // The size must match exactly: a larger buffer is refused like a smaller one, and a null size
    // counts as a mismatch.
    return size && *size == want;
}

// The members of a list in order, at most cap; 1 when there were more.
// each: the debug line per member, or null.
bool list_members(uint32_t list, uint32_t *out, uint32_t cap, const char *each = nullptr)
{
    uint32_t n = 0, prev = 0;
    bool more = false;
    while (true) {
        // 0 serves three ends here: as list it means there is none, as prev it starts the walk,
        // and as the result it finishes it.
        uint32_t next = list ? qk_pixm_next_list_entry(list, prev, 0) : 0;
        if (next == 0)
            break;
        // Tested after the next member is fetched, so a list that just fits is not reported as too
        // long: with a cap of 32, the 32nd member is stored and only a 33rd sets more.
        if (n == cap) {
            more = true;
            break;
        }
        if (each)
            QK_SPAN_LOG(QKDEBUG_DEBUG, each, "qk_get_span_ssn_dests", (int)next);
        out[n++] = next;
        prev = next;
    }
    // The arrays carry no count; the reader finds the end by the first END.
    for (uint32_t i = n; i < cap; i++)
        out[i] = END;
    return more;
}

uint32_t port_sources(uint32_t ssn_id, void *buf, uint32_t *size, uint32_t want, bool rx)
{
    if (ssn_id == END) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, rx ? "Requested rx src info for invalid span session id"
                                      : "Requested tx src info for invalid span session id");
        return QK_SPAN_INVALID;
    }
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "src_ltl argument passed is NULL");
        return QK_SPAN_INVALID;
    }
    // 128 ports of 4 bytes make the 512.
    if (!size_is(size, 512)) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "Invalid src_ltl array size passed");
        return QK_SPAN_INVALID;
    }
    uint32_t out[128];
    uint32_t n = 0, prev = END, ltl = 0;
    // END as prev asks for the first port. The test that ltl has grown ends the loop should the
    // walk fail to move forward.
    while (qk_get_next_valid_port(prev, &ltl) == 0 && (prev == END || ltl > prev)) {
        // Set before the skips below, so that a continue goes on to the next port and not back to
        // the same one.
        prev = ltl;
        if (ltl >= QK_LTL_NUM_PORTS)
            break;
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (!e)
            continue;
        bool named = false;
        for (uint32_t i = 0; i < QK_SPAN_SLOTS; i++) {
            // Number and direction must match in the same slot. A port with session 3 as TX in one
            // slot and session 4 as RX in another is no RX source of session 3; a BI slot counts
            // for both directions.
            uint32_t d = __atomic_load_n(&e->span_session_dir[i], __ATOMIC_RELAXED);
            named |= __atomic_load_n(&e->span_session_id[i], __ATOMIC_RELAXED) == ssn_id &&
                     (d == want || d == QK_SPAN_DIR_BI);
        }
        if (!named)
            continue;
        // Reached by the 129th matching port, so exactly 128 give no message.
        if (n == 128) {
            QK_SPAN_LOG(QKDEBUG_DEBUG, rx ? "SPAN_RX_SRC_EXCEEDED Exceeded max allowed rx sources"
                                          : "SPAN_MAX_TX_SRC_EXCEEDED Exceeded max allowed tx sources");
            break;
        }
        out[n++] = ltl;
    }
    for (uint32_t i = n; i < 128; i++)
        out[i] = END;
    memcpy(buf, out, sizeof out);
    return QK_SPAN_OK;
}

uint32_t vlan_sources(uint32_t ssn_id, void *buf, uint32_t *size, bool rx)
{
    if (ssn_id == END) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "Requested rx src vlan info for invalid span session id");
        return QK_SPAN_INVALID;
    }
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "src_vlan argument passed is NULL");
        return QK_SPAN_INVALID;
    }
    if (!size_is(size, 128)) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "Invalid src_vlan array size passed");
        return QK_SPAN_INVALID;
    }
    // Unlike the port query, this one needs the session to exist, because its lists hang off the
    // record. The 128 bytes asked for above hold 32 VLANs of 4 bytes.
    qk_span_session *s = qk_span_get_session(ssn_id);
    if (!s)
        return QK_SPAN_INVALID;
    uint32_t out[32];
    if (list_members(__atomic_load_n(rx ? &s->src_rx_vlan : &s->src_tx_vlan, __ATOMIC_ACQUIRE), out, 32))
        QK_SPAN_LOG(QKDEBUG_DEBUG, rx ? "SPAN_RX_SRC_VLAN_EXCEEDED Exceeded max allowed rx vlansources"
                                      : "SPAN_RX_SRC_VLAN_EXCEEDED Exceeded max allowed tx vlansources");
    memcpy(buf, out, sizeof out);
    return QK_SPAN_OK;
}

// The L3-control port marked by operation 238, when its entry says so.
qk_port_entry_t *l3ctrl_entry(uint32_t *ltl)
{
    // Loaded once, so that the number checked is the number returned. It is handed back before the
    // checks, which lets a caller tell "no port marked" (0) from a marked port whose entry does
    // not qualify.
    uint32_t l = __atomic_load_n(&qk_ltl_l3_ctrl, __ATOMIC_RELAXED);
    *ltl = l;
    if (l == 0 || l >= QK_LTL_NUM_PORTS)
        return nullptr;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(l);
    return e && qk_port_ld(e->l3_control_if) == 1 ? e : nullptr;
}

}  // namespace

uint32_t qk_span_get_all_sessions_info(uint32_t, void *buf, uint32_t *size)
{
    // Here the size is a minimum, not an exact match.
    if (!buf || !size || *size < QK_SPAN_ALL_INFO_LEN)
        return QK_SPAN_INVALID;
    uint8_t *b = static_cast<uint8_t *>(buf);
    uint32_t src = __atomic_load_n(&dp_ipAddr, __ATOMIC_RELAXED);
    memcpy(b + offsetof(qk_span_all_ssn_info, src_ip), &src, 4);
    // The row's place is the session number, so absent sessions keep their row and are marked by
    // END in ssn_id. A reader must look at ssn_id before the rest of the row.
    for (uint32_t n = 0; n <= QK_SPAN_MAX_SSN; n++) {
        uint8_t *e = b + offsetof(qk_span_all_ssn_info, ssn) + sizeof(qk_span_ssn_info) * n;
        qk_span_session *s = qk_span_get_session(n);
        if (!s) {
            uint32_t none = END;
            memcpy(e + offsetof(qk_span_ssn_info, ssn_id), &none, 4);
            continue;
        }
        // Built in a local and copied by bytes, as the caller's buffer comes with no promise of
        // alignment.
        qk_span_ssn_info w{.ssn_id = s->ssn_id,
                           .dest_ip = __atomic_load_n(&s->dest_ip, __ATOMIC_RELAXED),
                           .dest_lltl = __atomic_load_n(&s->dest_lltl, __ATOMIC_RELAXED),
                           .ssn_type = __atomic_load_n(&s->ssn_type, __ATOMIC_RELAXED),
                           .erspan_id = __atomic_load_n(&s->erspan_id, __ATOMIC_RELAXED),
                           .hdrver = __atomic_load_n(&s->hdrver, __ATOMIC_RELAXED)};
        memcpy(e, &w, sizeof w);
    }
    return QK_SPAN_OK;
}

uint32_t qk_get_span_ssn_dests(uint32_t list_ltl, void *buf, uint32_t *size)
{
    const char *fn = __func__;
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "ssn_dests argument passed is NULL");
        return QK_SPAN_INVALID;
    }
    if (!size_is(size, 128)) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "Invalid ssn_dests array size passed");
        return QK_SPAN_INVALID;
    }
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s:dest_lltl = %d", fn, (int)list_ltl);
    uint32_t out[32];
    // Takes the number of the list itself, not of the session; a list of 0 gives 32 times END.
    if (list_members(list_ltl, out, 32, "%s:next_dest_ltl = %d"))
        QK_SPAN_LOG(QKDEBUG_DEBUG, "SPAN_MAX_DEST_EXCEEDED Exceeded max allowed destinations");
    memcpy(buf, out, sizeof out);
    return QK_SPAN_OK;
}

uint32_t qk_get_span_ssn_filter(uint32_t ssn_id, void *buf, uint32_t *size)
{
    if (ssn_id == END) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "Requested filter info for invalid span session id");
        return QK_SPAN_INVALID;
    }
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "ssn_filter argument passed is NULL");
        return QK_SPAN_INVALID;
    }
    if (!size_is(size, 512)) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "Invalid ssn_filter array size passed");
        return QK_SPAN_INVALID;
    }
    qk_span_session *s = qk_span_get_session(ssn_id);
    if (!s) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "No such session exists %d", (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    // One bit per VLAN, in the layout the frame path tests: VLAN 100 is byte 12, bit 4.
    memcpy(buf, s->ssn_filter, sizeof s->ssn_filter);
    return QK_SPAN_OK;
}

uint32_t qk_get_span_ssn_rx_sources(uint32_t ssn_id, void *buf, uint32_t *size)
{
    return port_sources(ssn_id, buf, size, QK_SPAN_DIR_RX, true);
}

uint32_t qk_get_span_ssn_tx_sources(uint32_t ssn_id, void *buf, uint32_t *size)
{
    return port_sources(ssn_id, buf, size, QK_SPAN_DIR_TX, false);
}

uint32_t qk_get_span_ssn_rx_vlan_sources(uint32_t ssn_id, void *buf, uint32_t *size)
{
    return vlan_sources(ssn_id, buf, size, true);
}

uint32_t qk_get_span_ssn_tx_vlan_sources(uint32_t ssn_id, void *buf, uint32_t *size)
{
    return vlan_sources(ssn_id, buf, size, false);
}

uint32_t qk_span_get_hsw_source_ip(uint32_t, void *buf)
{
    uint32_t a = __atomic_load_n(&dp_ipAddr, __ATOMIC_RELAXED);
    if (!buf)
        return QK_SPAN_INVALID;
    // Address 0 means that none is set, and the caller's buffer is then left alone.
    if (a == 0) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "dp_ipAddr not set. HSW not erspan-capable");
        return QK_SPAN_INVALID;
    }
    memcpy(buf, &a, 4);
    return QK_SPAN_OK;
}

uint32_t qk_span_get_l3ctrl_port_info(uint32_t *ltl, uint32_t *bd, uint32_t *ip)
{
    const qk_span_local_xface &x = span_local_xface;
    // The record counts as usable when its port, bridge domain and address are all set and its
    // state is 1. Short of that, the outputs are not written.
    if (!ltl || !bd || !ip || x.ltl == 0 || x.hwbd == 0 || x.ip == 0 || x.state != 1)
        return QK_SPAN_INVALID;
    *ltl = x.ltl;
    *bd = x.hwbd;
    *ip = x.ip;
    return QK_SPAN_OK;
}

uint32_t qk_span_is_erspan_vmknic_vlan(uint32_t vlan)
{
    uint32_t ltl = 0;
    qk_port_entry_t *e = l3ctrl_entry(&ltl);
    // Without a qualifying port the answer is 0 for any VLAN, 0 included.
    return e && qk_port_ld(e->native_vlan) == (uint16_t)vlan ? 1 : 0;
}

uint32_t qk_get_erspan_vmknic_details(uint32_t *ltl, uint32_t *vlan, uint8_t *mac)
{
    const char *fn = __func__;
    if (!ltl || !vlan || !mac) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Invalid arguments passed", fn);
        return 1;
    }
    uint32_t l = 0;
    qk_port_entry_t *e = l3ctrl_entry(&l);
    // l is 0 when no port is marked, which is worth a message; a marked port that does not qualify
    // fails below without one.
    if (l == 0) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: No L3-capable vmknic", fn);
        return 1;
    }
    if (!e)
        return 1;
    *ltl = l;
    *vlan = qk_port_ld(e->native_vlan);
    memcpy(mac, e->mac_addr, 6);
    return 0;
}

uint32_t qk_dump_span_sessions(void)
{
    return 0;
}
