// DHCP snooping counters and syslog events: the DHCP and DAI counters read
// (and cleared) from the data path every 300 seconds and on request and
// sent to the supervisor, their clear requests, and the data path's events
// turned into syslog lines of the "dhcp_snoop" facility.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "agents/dhcps/qk_dhcps.h"
#include "agents/syslog/qk_syslog_agent.h"
#include "dpa_call.h"
#include "if_name.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_mactext.h"

namespace {

// Reads the DHCP and DAI counters from the data path, passes them to the supervisor and turns
// data-path events into syslog lines. The timer handler and the on-request handlers share the same
// two readers, so both routes send the same notifications. Each reader fills a structure, converts
// it to TLV, sends the used part and frees the buffer. The event handler copies a notification,
// renders its addresses as text and picks a catalogue message by type. Sending a line upper-cases
// the facility name into this one static buffer, so calls must not overlap.
char dhcps_fac_upper[100];

// The result points at the static buffer: the caller must not free it, and the next call
// overwrites it.
const char *fac_upper(const char *name)
{
    size_t i = 0;
    // Stops after 99 characters to leave room for the terminator, so a longer name is cut. The
    // cast matters because toupper is undefined for negative char values.
    for (; name[i] && i < sizeof dhcps_fac_upper - 1; i++)
        dhcps_fac_upper[i] = (char)toupper((unsigned char)name[i]);
    dhcps_fac_upper[i] = 0;
    return dhcps_fac_upper;
}

void mac_text(char *out, const uint8_t *m)
{
    // The 18 is a demand on the caller: out must have that many bytes, as both MAC buffers in the
    // event handler do.
    qk_mac_format(out, 18, m);
}

void ip_text(char *out, uint32_t ip_in_memory)
{
    const auto *b = reinterpret_cast<const uint8_t *>(&ip_in_memory);
    snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

}  // namespace

namespace {

// The facility's message catalogue: name, facility, format and severity.
// A format's first two values are the upper-case facility name and the
// severity.
struct dhcps_syslog_msg {
    const char *name;
    // Supplies two things to a line: its code, combined with the severity, and its name, printed
    // in upper case.
    const syslog_fac_t *fac;
    const char *format;
    // Used twice for each line: ORed into the facility code and printed as the format's second
    // value, so the two cannot disagree.
    uint32_t severity;
};

// Builds the format from the token itself: for INVDHCPPKTS with severity 3 a line starts "<<%",
// the upper-case facility name, then "-3-INVDHCPPKTS>> ". Arguments given on sending must follow
// the order and types of the text's own conversions.
#define DHCPS_SYSLOG_MSG(name, sev, text) \
    const dhcps_syslog_msg syslog_msg_##name = {#name, &syslog_fac_LOG_DHCP_SNOOP, "<<%%%s-%d-" #name ">> " text, sev}
DHCPS_SYSLOG_MSG(INVDHCPPKTS, 3,
                 "Validation errors while processing DHCP packet received on interface %s vlan %d Reason:%s. Dropping "
                 "the packet");
DHCPS_SYSLOG_MSG(DHCPHOSTADD, 5,
                 "A new Host is %s connected to interface %s in VLAN %d and is allocated IP address %s for %d secs.");
DHCPS_SYSLOG_MSG(DHCPLEASEEXPIRE, 5,
                 "Lease expired for host %s having IP address %s connected to interface %s in VLAN %d for lease %d "
                 "secs.");
DHCPS_SYSLOG_MSG(DHCPDENIEDARP, 3,
                 "ARP frame denied due to DHCP snooping bindingon interface %s vlan %d sender mac %s sender ip "
                 "%starget mac %s target ip %s.");
DHCPS_SYSLOG_MSG(DHCPPERMITTEDARP, 6,
                 "ARP frame permitted due to DHCP snooping bindingon interface %s vlan %d sender mac %s sender ip "
                 "%starget mac %s target ip %s.");
// The five bracketed values are sender MAC, sender IP, target MAC, target IP and the time text, in
// that order.
DHCPS_SYSLOG_MSG(INVALID_ARP, 4, "%d Invalid ARP messages (%s) on %s, vlan %d. ([%s/%s/%s/%s/%s])");
#undef DHCPS_SYSLOG_MSG

}  // namespace

// One line of a catalogue message with the format's own values.
#define DHCPS_SYSLOG(msg, ...)                                                                                   \
    syslog_send_lc_message_to_sup(1, QK_SYSLOG_NODE, QK_SYSLOG_SAP, (msg).fac->code | (msg).severity, (msg).format, \
                                  fac_upper((msg).fac->name), (int)(msg).severity, __VA_ARGS__)

// A failed read from the data path returns 0 like a success; only a failed conversion or send
// gives the caller a nonzero status.
int qk_dhcp_stats_timer_hdl(void)
{
    const char *fn = "qk_dhcp_stats_timer_hdl";
    DHCPS_LOG(DHCPS_DBG, "%s: Entering\n", fn);
    qk_dhcp_snoop_dhcp_stats_t st{};
    if (qk_dhcps_get_dhcp_stats_wrapper(&st) != 0)
        return 0;
    DHCPS_LOG(DHCPS_DBG, "%s: Pkts processed %d\n", fn, (int)st.processed);
    DHCPS_LOG(DHCPS_DBG, "%s: Pkts fwded %d\n", fn, (int)st.forwarded);
    void *buf = nullptr;
    uint32_t blen = 0, used = 0;
    int rc = qk_dhcp_snoop_dhcp_stats_to_tlv(&st, &buf, &blen, 0, &used, 0);
    DHCPS_LOG(DHCPS_DBG, "%s : allocated_length %d\n", fn, (int)blen);
    DHCPS_LOG(DHCPS_DBG, "%s : num_bytes_filled %d\n", fn, (int)used);
    if (rc) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_STRUCT_TO_TLV_FAIL %s:failed to convert response to TLV %d\n", fn, rc);
        return rc;
    }
    int sent = qk_agent_send_notification(HZQ_OPC_DHCPS_STATS, QK_DHCPS_SAP, buf, used, 0);
    // Freed before the send result is examined, so a failed send releases the buffer too.
    qk_heap_free(qk_agent_heap, buf);
    if (sent < 0) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_HZQ_SEND_FAIL %s: failed to send response %d\n", fn, sent);
        return sent;
    }
    return 0;
}

// Sends the counters page by page, one notification each. With a page size of N, 2N+1 entries take
// three rounds (N, N, 1); exactly 2N also take three, the last coming back empty.
int qk_dai_stats_timer_hdl(void)
{
    const char *fn = "qk_dai_stats_timer_hdl";
    DHCPS_LOG(DHCPS_DBG, "%s: Entering\n", fn);
    // The call moves the byte size plus the 8 bytes of the length each way.
    auto *req = static_cast<qk_dhcps_get_dai_stats_t *>(qk_heap_alloc(qk_agent_heap, QK_DHCPS_DAI_REQ_BYTES + 8));
    if (!req) {
        DHCPS_LOG(DHCPS_DBG, "%s: failed to allocate dai_stats\n", fn);
        return 0;
    }
    memset(req, 0, QK_DHCPS_DAI_REQ_BYTES + 8);
    int result = 0;
    uint32_t next = 1;
    for (;;) {
        // The count goes in as the number wanted and comes back as the number found, so it must be
        // set again each round.
        req->count = QK_DHCPS_DAI_PER_MSG;
        req->next_vlan = next;
        // A failed read ends the loop but leaves the result at 0; pages already sent stand.
        if (qk_dhcps_get_dai_stats_wrapper(req, QK_DHCPS_DAI_REQ_BYTES) != 0) {
            DHCPS_LOG(DHCPS_DBG, "%s: failed to get stats from DP\n", fn);
            break;
        }
        if (req->count == 0) {
            DHCPS_LOG(DHCPS_DBG, "%s: no entries\n", fn);
            break;
        }
        // Keeps the converter and the full-page test below from seeing more entries than were
        // asked for.
        if (req->count > QK_DHCPS_DAI_PER_MSG)
            req->count = QK_DHCPS_DAI_PER_MSG;
        DHCPS_LOG(DHCPS_DBG, "%s: TLV stats\n", fn);
        void *buf = nullptr;
        uint32_t blen = 0, used = 0;
        int rc = qk_dhcps_get_dai_stats_to_tlv(req, &buf, &blen, 0, &used, 0);
        if (rc) {
            DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_STRUCT_TO_TLV_FAIL %d\n", fn, rc);
            result = rc;
            break;
        }
        DHCPS_LOG(DHCPS_DBG, "%s: sending stats to CPM\n", fn);
        int sent = qk_agent_send_notification(HZQ_OPC_DAI_STATS, QK_DHCPS_SAP, buf, used, 0);
        qk_heap_free(qk_agent_heap, buf);
        if (sent < 0) {
            DHCPS_LOG(DHCPS_FAIL, "DHCPS_HZQ_SEND_FAIL %s: failed to send response %d\n", fn, sent);
            result = sent;
            break;
        }
        // A short page is the last one; only a full page can have more behind it.
        if (req->count != QK_DHCPS_DAI_PER_MSG)
            break;
        next = req->next_vlan;
    }
    qk_heap_free(qk_agent_heap, req);
    return result;
}

// The two readers are independent: DAI counters are still read after a DHCP failure, and failures
// are logged, not returned.
int qkdhcpsagent_stats_timer_hdl(void *)
{
    const char *fn = "qkdhcpsagent_stats_timer_hdl";
    if (qk_dhcp_stats_timer_hdl() != 0)
        DHCPS_LOG(DHCPS_DBG, "%s DHCP stats request failed\n", fn);
    if (qk_dai_stats_timer_hdl() != 0)
        DHCPS_LOG(DHCPS_DBG, "%s DAI stats request failed\n", fn);
    return 0;
}

// Ignores the request and its payload. The counters leave as a notification, and the return value
// is just the reader's status.
int qk_dhcp_stats_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    DHCPS_LOG(DHCPS_DBG, "%s called to request stats\n", "qk_dhcp_stats_handler");
    return qk_dhcp_stats_timer_hdl();
}

int qk_dai_stats_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    DHCPS_LOG(DHCPS_DBG, "%s called to request stats\n", "qk_dai_stats_handler");
    return qk_dai_stats_timer_hdl();
}

int qk_dhcps_clear_stats_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    DHCPS_LOG(DHCPS_DBG, "%s: clearing stats\n", "qk_dhcps_clear_stats_handler");
    return (int)qk_dhcps_clear_dhcp_stats_wrapper();
}

int qk_dai_clear_stats_handler(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    const char *fn = "qk_dai_clear_stats_handler";
    DHCPS_LOG(DHCPS_DBG, "%s: clearing stats requested\n", fn);
    qk_dhcp_snoop_clear_dai_stats_t rec;
    qk_dhcp_snoop_clear_dai_stats_init(&rec, sizeof rec);
    qk_dhcp_snoop_clear_dai_stats_t *p = &rec;
    // A null or empty payload never reaches the decoder; it gets status 73 and takes the same
    // failure path, so nothing is cleared.
    int rc = payload && length ? qk_dhcp_snoop_clear_dai_stats_to_struct(&p, payload, (int)length, 1) : 73;
    if (rc) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_TLV_TO_STRUCT_FAIL %s: Failed in TLV to struct %d\n", fn, rc);
        return rc;
    }
    DHCPS_LOG(DHCPS_DBG, "%s: clearing stats\n", fn);
    return (int)qk_dhcps_clear_dai_stats_wrapper(&rec);
}

int qk_dhcps_syslog_notify_handler(void *data)
{
    const char *fn = "qk_dhcps_syslog_notify_handler";
    if (!data) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_NULL_POINTER %s called with NULL pointer\n", fn);
        return 0;
    }
    qk_dhcps_syslog_notify_t n;
    // Works on a copy, so data needs no particular alignment, but it must point to at least a
    // whole notification.
    memcpy(&n, data, sizeof n);
    char port[16], mac[18], tmac[18], ip[16], tip[16];
    snprintf_if_index_short(port, sizeof port, n.if_index);
    mac_text(mac, n.mac);
    mac_text(tmac, n.target_mac);
    ip_text(ip, n.ip);
    // One field has two meanings: the target IP for types 4 to 6, and lease seconds for types 2
    // and 3, which print it as a number and ignore this text.
    ip_text(tip, n.lease_or_target_ip);
    const int vlan = n.vlan;
    switch (n.type) {
    case 1:
        DHCPS_SYSLOG(syslog_msg_INVDHCPPKTS, port, vlan, "");
        break;
    case 2:
        DHCPS_SYSLOG(syslog_msg_DHCPHOSTADD, mac, port, vlan, ip, (int)n.lease_or_target_ip);
        break;
    case 3:
        DHCPS_SYSLOG(syslog_msg_DHCPLEASEEXPIRE, mac, ip, port, vlan, (int)n.lease_or_target_ip);
        break;
    case 4:
        DHCPS_SYSLOG(syslog_msg_DHCPDENIEDARP, port, vlan, mac, ip, tmac, tip);
        break;
    case 5:
        DHCPS_SYSLOG(syslog_msg_DHCPPERMITTEDARP, port, vlan, mac, ip, tmac, tip);
        break;
    case 6: {
        char when[32];
        time_t t = (time_t)n.time;
        struct tm tmv;
        // In the C locale a four-digit year makes 24 characters, well within 32. If either call
        // fails the buffer is not usable, so the time is printed as empty.
        if (!localtime_r(&t, &tmv) || !strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tmv))
            when[0] = 0;
        // Any value other than 1 is printed as a response.
        DHCPS_SYSLOG(syslog_msg_INVALID_ARP, (int)n.count, n.is_request == 1 ? "req" : "res", port, vlan, mac, ip,
                     tmac, tip, when);
        break;
    }
    // Type 7 is known and dropped silently, unlike an unknown type, which is logged as an error.
    case 7:
        break;
    default:
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_INVALID_SYSLOG %s: syslog notification rxed with type %u\n", fn, n.type);
        break;
    }
    return 0;
}
