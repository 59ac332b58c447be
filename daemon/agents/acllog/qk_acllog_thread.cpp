// The ACL-log helper thread: every pass drains the data path's new flows,
// walks the active flows once per interval in batches with a cookie, reports
// the flow table filling up, runs the queued helper notifications and keeps
// its counters in the data path; every message goes to each server that
// takes it.
#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "agents/acllog/qk_acllog_agent.h"
#include "agents/syslog/qk_sl_client.h"
#include "aipc/qk_upacket.h"
#include "dpa_call.h"
#include "core/dpa_helper.h"
#include "core/dpa_thread.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "if_name.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Turns flow records from the data path into syslog text on a helper thread. The thread waits,
// runs one pass and then waits as long as that pass asked: 1000 ms normally, 400 ms while flows
// are left over. A pass refreshes the settings, reports new flows, starts or continues the walk
// over active flows, checks how full the table is and handles queued notifications. What it must
// remember sits in one static structure, while the queue has its own mutex because another thread
// fills it.
#define HLOG(level, ...) QK_LOG(qk_debug_print_qkacllog, (level), __VA_ARGS__)

namespace {

constexpr uint16_t OP_GET_CARD_UUID = 49;
constexpr uint16_t OP_GET_CPM_TIME = 1011;
constexpr uint32_t FLOW_BYTES = 80;
constexpr uint32_t RESP_MAX = 3000;
constexpr uint32_t COOKIE_BYTES = 52;
// The response starts with two words, the record count and a "more waiting" flag, followed by the
// records: 8 + 3000 * 80 = 240008 bytes.
constexpr uint32_t NEW_RESP_BYTES = 8 + RESP_MAX * FLOW_BYTES;
// Here the count is one word and the cookie for the next request follows it, so the records begin
// at byte 56.
constexpr uint32_t ACTIVE_RESP_BYTES = 4 + COOKIE_BYTES + RESP_MAX * FLOW_BYTES;
static_assert(NEW_RESP_BYTES == 240008);
static_assert(ACTIVE_RESP_BYTES == 240056);

// The message and failure entries are bases of one counter per server, which is why they lie three
// apart. A failure at the third server counts in slot 13 + 2 = 15, the last of the 16.
enum : uint32_t {
    DBG_NEW_FLOWS = 0,
    DBG_FLOW_UPDATES = 1,
    DBG_NOTIFY_PROCESSED = 3,
    DBG_NEW_MSGS = 4,
    DBG_FULL_MSGS = 7,
    DBG_PERIODIC_MSGS = 10,
    DBG_FAILURES = 13,
};

struct ntfy_entry {
    uint8_t payload[QK_ACLLOG_NTFY_LEN];
    ntfy_entry *next;
};

// The helper notifications the main thread queued, oldest first.
struct ntfy_queue_t {
    ntfy_entry *head;
    // Points at the link the next entry goes into: head itself while the queue is empty, otherwise
    // the last entry's next. Appending thus needs no special case, but emptying the queue must
    // point it back at head.
    ntfy_entry **tail;
};
ntfy_queue_t ntfy_queue = {nullptr, &ntfy_queue.head};
qkdpa_mutex_t mutex_aclflow_q;

uint64_t acllog_dbgstats[16];
// Set when a counter changes and cleared once the counters are pushed or reset, so an idle pass
// makes no data-path call for them.
bool gacllog_dbgstats;
// The percentage printed for each level that qk_acllog_calc_flow_level returns.
const uint8_t acllog_flowfull_level[4] = {0, 75, 90, 100};
// The highest level already reported for each kind, which keeps one level from being sent on every
// pass.
uint8_t gflowfull_limits[2];  // permit, deny
char card_uuid[48];

// The pass's state between passes.
struct pass_state {
    struct timeval expiry;
    uint32_t prev_interval;
    // The position in the walk over active flows, handed back to the data path with each request.
    // This code reads just the word at byte 48, where nonzero means the walk has more to deliver.
    uint8_t cookie[COOKIE_BYTES];
    // True between the batches of an unfinished walk, so the next pass continues it without
    // waiting for the expiry.
    bool walking;
    qk_acllog_srvr_t servers[QK_ACLLOG_SERVERS];
    // Used until the configuration has been read successfully for the first time.
    uint8_t facility = 4, severity = 6;
    uint16_t max_deny = QK_ACLLOG_MAX_FLOWS, max_permit = QK_ACLLOG_MAX_FLOWS;
    // The two response buffers take 480064 bytes together, a reason to keep this structure in
    // static storage and not on a thread's stack.
    uint8_t new_resp[NEW_RESP_BYTES];
    uint8_t active_resp[ACTIVE_RESP_BYTES];
};
pass_state st_storage;
pass_state *const st = &st_storage;

// Protocol keywords by number (the IANA table of assigned Internet
// protocol numbers, 0-140).
const char *const protocols[141] = {
    "HOPOPT", "ICMP", "IGMP", "GGP", "IP", "ST", "TCP", "CBT", "EGP", "IGP", "BBN-RCC-MON", "NVP-II", "PUP",
    "ARGUS", "EMCON", "XNET", "CHAOS", "UDP", "MUX", "DCN-MEAS", "HMP", "PRM", "XNS-IDP", "TRUNK-1", "TRUNK-2",
    "LEAF-1", "LEAF-2", "RDP", "IRTP", "ISO-TP4", "NETBLT", "MFE-NSP", "MERIT-INP", "DCCP", "3PC", "IDPR", "XTP",
    "DDP", "IDPR-CMTP", "TP++", "IL", "IPv6", "SDRP", "IPv6-Route", "IPv6-Frag", "IDRP", "RSVP", "GRE", "DSR",
    "BNA", "ESP", "AH", "I-NLSP", "SWIPE", "NARP", "MOBILE", "TLSP", "SKIP", "IPv6-ICMP", "IPv6-NoNxt",
    "IPv6-Opts", "", "CFTP", "", "SAT-EXPAK", "KRYPTOLAN", "RVD", "IPPC", "", "SAT-MON", "VISA", "IPCV", "CPNX",
    "CPHB", "WSN", "PVP", "BR-SAT-MON", "SUN-ND", "WB-MON", "WB-EXPAK", "ISO-IP", "VMTP", "SECURE-VMTP", "VINES",
    "TTP", "NSFNET-IGP", "DGP", "TCF", "EIGRP", "OSPFIGP", "Sprite-RPC", "LARP", "MTP", "AX.25", "IPIP", "MICP",
    "SCC-SP", "ETHERIP", "ENCAP", "", "GMTP", "IFMP", "PNNI", "PIM", "ARIS", "SCPS", "QNX", "A/N", "IPComp",
    "SNP", "Compaq-Peer", "IPX-in-IP", "VRRP", "PGM", "", "L2TP", "DDX", "IATP", "STP", "SRP", "UTI", "SMP", "SM",
    "PTP", "ISIS over IPv4", "FIRE", "CRTP", "CRUDP", "SSCOPMCE", "IPLT", "SPS", "PIPE", "SCTP", "FC",
    "RSVP-E2E-IGNORE", "Mobility Header", "UDPLite", "MPLS-in-IP", "manet", "HIP", "Shim6",
};
static_assert(std::size(protocols) == 141);

const char *protocol_name(uint32_t n)
{
    // 6 gives "TCP" and 140, the last entry, "Shim6"; 141 and above give "unknown". Some numbers
    // inside the table have an empty name.
    return n < std::size(protocols) ? protocols[n] : "unknown";
}

// Copies the bytes because a record offset need not be aligned for the type; the value is taken in
// host byte order. The two readers below work the same way.
uint16_t u16_at(const uint8_t *p, size_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}
uint32_t u32_at(const uint8_t *p, size_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
uint64_t u64_at(const uint8_t *p, size_t at)
{
    uint64_t v;
    memcpy(&v, p + at, 8);
    return v;
}

time_t now_sec(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}

// Sends one message to each server that takes it; counts it by kind (its
// counter base, per server) or as a failure.
void send_all(const char *msgid, const char *text, const void *ts, uint32_t kind)
{
    char host[16];
    // The result can be ignored, because the getter fills the buffer with "unknown" when it fails.
    qk_acllog_get_cpm_ip(host, sizeof host);
    for (uint32_t i = 0; i < QK_ACLLOG_SERVERS; i++) {
        const qk_acllog_srvr_t &s = st->servers[i];
        // Type 0 marks an unused entry or one that the configuration getter filtered out by level.
        if (s.addr.addr_type == 0)
            continue;
        sl_dest_t d = {};
        d.addr_type = s.addr.addr_type;
        memcpy(d.addr, s.addr.addr, 16);
        d.port = s.port;
        int rc = sl_send(qk_acllog_sl_handle(), &d, st->facility, st->severity, host, msgid, text, ts);
        // For a new-flow message (base 4) to the second server, a success counts in slot 5 and a
        // failure in slot 13 + 1 = 14.
        acllog_dbgstats[(rc != 0 ? DBG_FAILURES : kind) + i]++;
        gacllog_dbgstats = true;
    }
}

// The messages of a batch of flow records, with the message id of each
// record's action.
void report(const uint8_t *flows, uint32_t n, const char *permit_id, const char *deny_id, uint32_t kind)
{
    // One buffer serves the whole batch; its 2048 bytes match the limit prepare_flow_message
    // writes to.
    char *text = static_cast<char *>(qk_heap_alloc(qk_agent_heap, 2048));
    if (!text)
        return;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *f = flows + i * FLOW_BYTES;
        // A record of unknown type is logged and skipped, and the rest of the batch still goes
        // out.
        if (prepare_flow_message(f, text) != 0) {
            HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog - error in preparing message\n");
            continue;
        }
        // Byte 43 of a record is its action, 0 for permit and 1 for deny. The record's own time,
        // at byte 56, goes along as the message timestamp.
        uint8_t action = f[43];
        const char *id = action == 0 ? permit_id : action == 1 ? deny_id : nullptr;
        send_all(id, text, f + 56, kind);
    }
    qk_heap_free(qk_agent_heap, text);
}

void send_flowfull(uint16_t count, uint16_t maximum, uint32_t which)
{
    uint8_t level = 0;
    // Only a rise is reported. At 80 percent level 1 goes out once, and the next message comes at
    // 90 percent; falling back sends nothing and leaves the remembered level alone.
    if (qk_acllog_calc_flow_level(count, maximum, &level) != 0 || level <= gflowfull_limits[which])
        return;
    char text[128];
    snprintf(text, sizeof text, "The number of ACL log %s has reached %u percent limit (%u)",
             which == 0 ? "permit-flows" : "deny-flows", (unsigned)acllog_flowfull_level[level], (unsigned)count);
    // Zeroed beforehand, since the result of the time call is not checked.
    uint8_t ts[16] = {};
    qk_dpa_call_indirect1(OP_GET_CPM_TIME, 0, QK_DPA_FLAG_OUT, ts, sizeof ts, nullptr);
    send_all(which == 0 ? "ACLLOG-MAX-PERMIT-FLOW-REACHED" : "ACLLOG-MAX-DENY-FLOW-REACHED", text, ts,
             DBG_FULL_MSGS);
    gflowfull_limits[which] = level;
}

}  // namespace

int qk_acllog_set_expiry_time(struct timeval *expiry, uint32_t seconds)
{
    if (!expiry) {
        HLOG(QKDEBUG_LOG, "DPAACL_INVALID_ARG %s: invalid args\n", "qk_acllog_set_expiry_time");
        return -1;
    }
    expiry->tv_sec = now_sec() + seconds;
    // Whole seconds are enough, as the pass compares only tv_sec.
    expiry->tv_usec = 0;
    return 0;
}

int qk_acllog_chk_send_flowfull(const qk_aclflow_stats_t *stats)
{
    if (!stats)
        return 0;
    // Index 0 stands for permit and 1 for deny, here, in the remembered levels and in the choice
    // of message text.
    send_flowfull(stats->allow_flows, st->max_permit, 0);
    send_flowfull(stats->deny_flows, st->max_deny, 1);
    return 0;
}

int acllog_process_notification(const uint8_t *payload)
{
    if (!qk_acllog_sl_handle()) {
        HLOG(QKDEBUG_LOG, "DPAACL_INVALID_ARG acllog - can't send message as syslog not initialized\n");
        return -1;
    }
    if (qk_acllog_get_curr_config(st->servers, &st->facility, &st->severity, &st->max_deny, &st->max_permit) != 0)
        HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ARG acllog: failed to get the current configuration\n");
    if (payload[0] == 2) {
        qk_acllog_reset_dbgstats();
        return 0;
    }
    HLOG(QKDEBUG_LOG, "DPAACL_OPCODE_ERR acllog: unknown opcode in ntfy msg\n");
    return 0;
}

int qk_acllog_ipv4_to_a(uint32_t addr, char *buf, uint32_t size)
{
    // Requires room for the longest address and its terminator, and leaves the buffer untouched
    // otherwise.
    if (!buf || size < 16)
        return -1;
    // The most significant byte comes first: 0xC0A80001 prints as 192.168.0.1.
    snprintf(buf, size, "%u.%u.%u.%u", addr >> 24 & 0xff, addr >> 16 & 0xff, addr >> 8 & 0xff, addr & 0xff);
    return 0;
}

int qk_acllog_calc_flow_level(uint16_t count, uint16_t maximum, uint8_t *level)
{
    if (maximum == 0 || !level)
        return -1;
    // The division rounds down, so 899 of 1000 gives 89 percent and level 1, while 900 gives level
    // 2. A count above the maximum is still level 3.
    uint32_t pct = (uint32_t)count * 100 / maximum;
    *level = pct >= 100 ? 3 : pct >= 90 ? 2 : pct >= 75 ? 1 : 0;
    return 0;
}

// Formats by the type in byte 44: 0 prints MAC addresses, 1 and 3 IPv4, 2 IPv6. The hit count sits
// at byte 48 in all of them, but ports and protocol move with the address size. buf must hold 2048
// bytes and is not written for an unknown type.
int prepare_flow_message(const uint8_t *f, char *buf)
{
    char cpm[16];
    qk_acllog_get_cpm_ip(cpm, sizeof cpm);
    uint8_t type = f[44];
    uint64_t hits = u64_at(f, 48);
    uint32_t if_index = u32_at(f, 72);
    char intf[17] = "";
    // The name is looked up for the IP types only and stays empty for index 0; the MAC form prints
    // a number from byte 40 instead.
    if ((type == 1 || type == 2 || type == 3) && if_index != 0)
        snprintf_if_index_short(intf, sizeof intf, (if_index_t)if_index);
    const size_t n = 2048;
    switch (type) {
    case 1:
    // Type 3 has the layout of type 1 and adds two 16-bit tags at bytes 14 and 16.
    case 3: {
        char sa[16], da[16];
        qk_acllog_ipv4_to_a(u32_at(f, 0), sa, sizeof sa);
        qk_acllog_ipv4_to_a(u32_at(f, 4), da, sizeof da);
        uint32_t proto = u16_at(f, 12);
        if (type == 1)
            snprintf(buf, n,
                     "CPM ID: %s, HSW ID: %s\nSource IP: %s, Destination IP: %s\nSource Port: %u, Destination Port: "
                     "%u\nSource Interface: %s, Protocol: \"%s\"(%u), Hit-count = %llu\n",
                     cpm, card_uuid, sa, da, (unsigned)u16_at(f, 8), (unsigned)u16_at(f, 10), intf,
                     protocol_name(proto), (unsigned)proto, (unsigned long long)hits);
        else
            snprintf(buf, n,
                     "CPM ID: %s, HSW ID: %s\nSGT :%u DGT :%u Source IP: %s, Destination IP: %s\nSource Port: %u, "
                     "Destination Port: %u\nSource Interface: %s, Protocol: \"%s\"(%u), Hit-count = %llu\n",
                     cpm, card_uuid, (unsigned)u16_at(f, 14), (unsigned)u16_at(f, 16), sa, da,
                     (unsigned)u16_at(f, 8), (unsigned)u16_at(f, 10), intf, protocol_name(proto), (unsigned)proto,
                     (unsigned long long)hits);
        break;
    }
    case 2: {
        // Two 16-byte addresses come first, which puts the ports at bytes 32 and 34 and the
        // protocol at 36.
        const uint8_t *s = f, *d = f + 16;
        uint32_t proto = u16_at(f, 36);
        snprintf(buf, n,
                 "CPM ID: %s, HSW ID: %s\nSource IP: "
                 "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x\nDestination IP: "
                 "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x\nSource Port: %u, "
                 "Destination Port: %u\nSource Interface: %s, Protocol: \"%s\"(%u), Hit-count = %llu\n",
                 cpm, card_uuid, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12],
                 s[13], s[14], s[15], d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11],
                 d[12], d[13], d[14], d[15], (unsigned)u16_at(f, 32), (unsigned)u16_at(f, 34), intf,
                 protocol_name(proto), (unsigned)proto, (unsigned long long)hits);
        break;
    }
    case 0: {
        // The flow holds the MACs in wire order: printed first byte first.
        const uint8_t *s = f, *d = f + 6;
        snprintf(buf, n,
                 "CPM ID: %s, HSW ID: %s\nSource MAC: %X:%X:%X:%X:%X:%X\nDestination MAC: %X:%X:%X:%X:%X:%X\nSource "
                 "Interface: %u, EtherType: %u, Hit-count = %llu\n",
                 cpm, card_uuid, s[0], s[1], s[2], s[3], s[4], s[5], d[0], d[1], d[2], d[3], d[4], d[5],
                 (unsigned)u16_at(f, 40), (unsigned)u16_at(f, 12), (unsigned long long)hits);
        break;
    }
    default:
        HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: prepare flow - invalid flow type: %d\n", (int)type);
        return -1;
    }
    // Splitting at the newlines is done only when debug logging is on. At most 100 characters of a
    // line are printed, yet p advances by the full length: of a 130-character line the last 30 are
    // dropped, not logged as a new line.
    if (QK_LOG_FLAGS(qk_debug_print_qkacllog) & QKDEBUG_DEBUG) {
        for (const char *p = buf; *p;) {
            const char *e = strchr(p, '\n');
            size_t len = e ? (size_t)(e - p) : strlen(p);
            HLOG(QKDEBUG_DEBUG, "%s: %.*s\n", "prepare_flow_message", (int)(len < 100 ? len : 100), p);
            p += len + (e ? 1 : 0);
        }
    }
    return 0;
}

const uint64_t *qk_acllog_dbgstats(void)
{
    return acllog_dbgstats;
}

// Clears the data path's copy and the local one together, so nothing is left to push and the flag
// goes down too.
void qk_acllog_reset_dbgstats(void)
{
    qk_dpa_call_indirect1(QK_ACLLOG_OP_CLEAR_DBGSTATS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    memset(acllog_dbgstats, 0, sizeof acllog_dbgstats);
    gacllog_dbgstats = false;
}

void qk_acllog_update_dbgstats(void)
{
    if (!gacllog_dbgstats)
        return;
    qk_dpa_call_indirect1(QK_ACLLOG_OP_SET_DBGSTATS, 0, QK_DPA_FLAG_IN, acllog_dbgstats, sizeof acllog_dbgstats,
                          nullptr);
    gacllog_dbgstats = false;
}

void qk_acllog_reset_flowfull_limits(void)
{
    gflowfull_limits[0] = gflowfull_limits[1] = 0;
}

void qk_acllog_init(void)
{
    memset(card_uuid, 0, sizeof card_uuid);
    // The operation copies the text as an array of its bytes.
    uint32_t count = sizeof card_uuid;
    // With the count flag the room is given as a number of elements in count, which is why the
    // size argument is 0.
    if (qk_dpa_call_indirect1(OP_GET_CARD_UUID, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, card_uuid, 0, &count) != 0)
        card_uuid[0] = 0;
    // Forces a terminator in case all 48 bytes were filled, since the messages print this with %s.
    card_uuid[sizeof card_uuid - 1] = 0;
    HLOG(QKDEBUG_DEBUG, "Card UUID %s\n", card_uuid);
    qk_acllog_reset_flowfull_limits();
    qk_acllog_reset_dbgstats();
}

int qk_acllog_queue_init(void)
{
    ntfy_queue = {nullptr, &ntfy_queue.head};
    return qkdpa_mutex_create(&mutex_aclflow_q);
}

int qk_acllog_queue_exit(void)
{
    // Drains without the lock; the agent's stop calls this after it has cleaned up the helper
    // thread.
    while (ntfy_entry *e = ntfy_queue.head) {
        ntfy_queue.head = e->next;
        qk_heap_free(qk_agent_heap, e);
    }
    ntfy_queue.tail = &ntfy_queue.head;
    int rc = 0;
    if (mutex_aclflow_q)
        rc = qkdpa_mutex_destroy(mutex_aclflow_q);
    // A null handle makes a later qk_acllog_ntfy_queue refuse the message and free its entry.
    mutex_aclflow_q = nullptr;
    return rc;
}

int qk_acllog_ntfy_queue(const uint8_t *frame)
{
    if (!frame) {
        HLOG(QKDEBUG_LOG, "DPAACL_NULL_ARG acllog: ntfy - NULL message received\n");
        return -1;
    }
    // The frame carries its payload length at byte 2 and the payload from byte 16, so an accepted
    // frame must span 16 + 88 = 104 bytes.
    uint16_t len = u16_at(frame, 2);
    if (len != QK_ACLLOG_NTFY_LEN) {
        HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: ntfy - message length incorrect msg_len %d exp %d\n",
             (int)len, (int)QK_ACLLOG_NTFY_LEN);
        return -1;
    }
    // The entry is allocated and filled before the lock is taken, which keeps the locked part down
    // to two pointer writes.
    auto *e = static_cast<ntfy_entry *>(qk_heap_alloc(qk_agent_heap, sizeof(ntfy_entry)));
    if (!e) {
        HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: ntfy - failed to allocate memory for message\n");
        return -1;
    }
    memcpy(e->payload, frame + 16, QK_ACLLOG_NTFY_LEN);
    e->next = nullptr;
    if (!mutex_aclflow_q || qkdpa_mutex_lock(mutex_aclflow_q) != 0) {
        HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: ntfy - failed to acquire the lock\n");
        qk_heap_free(qk_agent_heap, e);
        return -1;
    }
    *ntfy_queue.tail = e;
    ntfy_queue.tail = &e->next;
    // The entry is already linked here, so it is not freed on this error; the queue owns it.
    if (qkdpa_mutex_unlock(mutex_aclflow_q) != 0) {
        HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllogagent: commit - failed to release the lock\n");
        return -1;
    }
    return 0;
}

void qk_acllog_ntfy(void *message)
{
    // The payload is copied into the queue entry, so the frame can be freed below whether or not
    // queueing worked.
    qk_acllog_ntfy_queue(static_cast<const uint8_t *>(message));
    if (message)
        dpa_platform_free_packet(static_cast<uint8_t *>(message));
}

uint32_t qk_acllog_pass(void)
{
    // If the lock cannot be taken, the settings of the previous pass stay in use.
    if (qk_acllog_get_curr_config(st->servers, &st->facility, &st->severity, &st->max_deny, &st->max_permit) != 0)
        HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: failed to get the current configuration\n");
    qk_aclflow_stats_t stats = {};
    // One snapshot serves the whole pass: it decides whether new flows are fetched and feeds the
    // flow-full check near the end.
    qk_dpa_call_indirect1(QK_ACLFLOW_OP_STATS, 0, QK_DPA_FLAG_OUT, &stats, sizeof stats, nullptr);
    uint32_t waiting = stats.new_flows;

    // New flows.
    bool pending = false;
    uint32_t handled = 0;
    if (waiting) {
        uint32_t req[2] = {QK_ACLLOG_BATCH, 0};
        uint32_t rc = qk_dpa_call_indirect2(QK_ACLFLOW_OP_NEW, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2,
                                            req, sizeof req, nullptr, st->new_resp, NEW_RESP_BYTES, nullptr);
        if (rc != 0) {
            HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: failure in getting new flows - %d\n", (int)rc);
        } else {
            handled = u32_at(st->new_resp, 0);
            // The count comes from the response, so it is capped at the number of records the
            // buffer can hold before report reads them.
            if (handled > RESP_MAX)
                handled = RESP_MAX;
            pending = u32_at(st->new_resp, 4) != 0;
            report(st->new_resp + 8, handled, "ACLLOG-PERMIT-FLOW-CREATE", "ACLLOG-DENY-FLOW-CREATE", DBG_NEW_MSGS);
            acllog_dbgstats[DBG_NEW_FLOWS] += handled;
            gacllog_dbgstats = true;
        }
    }

    // The reporting interval.
    uint32_t interval = qk_acllog_get_curr_config_timeout();
    // The walk runs at once if the interval has changed or an earlier walk is unfinished.
    // Otherwise it waits for the expiry, and a new walk then starts from a zeroed cookie.
    bool walk = true;
    if (interval != st->prev_interval) {
        qk_acllog_set_expiry_time(&st->expiry, interval);
    } else if (!st->walking) {
        if (now_sec() < st->expiry.tv_sec) {
            walk = false;
        } else {
            HLOG(QKDEBUG_DEBUG, "%s: time expired\n", "qk_acllog_thread");
            // The next expiry counts from the start of the walk, so a walk spread over several
            // passes does not stretch the interval.
            qk_acllog_set_expiry_time(&st->expiry, interval);
            memset(st->cookie, 0, sizeof st->cookie);
        }
    }
    if (walk) {
        // New and active flows share one budget of 1000 per pass: after 300 new flows up to 700
        // active ones are requested, and after 1000 none.
        uint32_t batch = QK_ACLLOG_BATCH > handled ? QK_ACLLOG_BATCH - handled : 0;
        if (batch) {
            uint8_t req[4 + COOKIE_BYTES];
            memcpy(req, &batch, 4);
            memcpy(req + 4, st->cookie, COOKIE_BYTES);
            uint32_t n = 0;
            uint32_t rc = qk_dpa_call_indirect2(QK_ACLFLOW_OP_ACTIVE, 0,
                                                QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2, req, sizeof req,
                                                nullptr, st->active_resp, ACTIVE_RESP_BYTES, nullptr);
            if (rc != 0) {
                HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: failed to get active flow list - %d\n", (int)rc);
            } else {
                n = u32_at(st->active_resp, 0);
                if (n > RESP_MAX)
                    n = RESP_MAX;
                // Replaced only on success; after a failed call the old cookie stays, and the next
                // request asks from the same position.
                memcpy(st->cookie, st->active_resp + 4, COOKIE_BYTES);
                acllog_dbgstats[DBG_FLOW_UPDATES] += n;
                gacllog_dbgstats = true;
            }
            // The walk has come to its end. Forgetting the reported levels lets a table that is
            // still full be reported again, once per walk instead of once per pass.
            if (u32_at(st->cookie, 48) == 0)
                qk_acllog_reset_flowfull_limits();
            report(st->active_resp + 4 + COOKIE_BYTES, n, "ACLLOG-PERMIT-FLOW-INTERVAL", "ACLLOG-DENY-FLOW-INTERVAL",
                   DBG_PERIODIC_MSGS);
        }
        st->walking = true;
    }
    uint32_t next_ms = 1000;
    // Leftover new flows or an unfinished walk bring the next pass forward; with neither, the walk
    // counts as done and the expiry applies again.
    if (pending || u32_at(st->cookie, 48) != 0)
        next_ms = 400;
    else
        st->walking = false;

    // Comes after the walk, so levels forgotten there can be reported in this same pass.
    qk_acllog_chk_send_flowfull(&stats);

    // The queued helper notifications, in arrival order.
    ntfy_entry *list = nullptr;
    bool taken = false;
    if (mutex_aclflow_q && qkdpa_mutex_lock(mutex_aclflow_q) == 0) {
        // The whole list is detached under the lock and worked through afterwards, so the queueing
        // thread does not wait while entries are processed.
        list = ntfy_queue.head;
        ntfy_queue = {nullptr, &ntfy_queue.head};
        taken = qkdpa_mutex_unlock(mutex_aclflow_q) == 0;
        if (!taken)
            HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: failed to release the lock\n");
    } else {
        HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: failed to acquire the lock\n");
    }
    while (ntfy_entry *e = list) {
        list = e->next;
        if (acllog_process_notification(e->payload) != 0)
            HLOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog - error while sending syslog message\n");
        // Counted after the entry is handled, so a request to clear the counters leaves this one
        // at 1.
        acllog_dbgstats[DBG_NOTIFY_PROCESSED]++;
        gacllog_dbgstats = true;
        qk_heap_free(qk_agent_heap, e);
    }
    // Placed last so that a single push covers everything counted during the pass.
    if (taken)
        qk_acllog_update_dbgstats();
    st->prev_interval = interval;
    return next_ms;
}

void *qk_acllog_thread(void *arg)
{
    auto *info = static_cast<dpa_helper_thread_info_t *>(arg);
    HLOG(QKDEBUG_INFO, "%s: launched\n", "qk_acllog_thread");
    // Cancelled only while it waits: a pass holds the configuration and
    // queue mutexes and the agent heap's lock at times.
    int old_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    // The storage is static and would otherwise carry a cookie or walk from an earlier run of the
    // thread into this one.
    st_storage = pass_state();
    qk_acllog_init();
    // Set before the loop so that the first pass sees no change of interval; the first walk then
    // comes after a full interval.
    st->prev_interval = qk_acllog_get_curr_config_timeout();
    qk_acllog_set_expiry_time(&st->expiry, st->prev_interval);
    uint32_t wait_ms = 1000;
    while (!qk_dpa_shutdown_flag_is_set()) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        // The wait takes an absolute time, and adding in microseconds carries into the seconds by
        // itself: 10.7 s plus 400 ms is 11100000 us, split into 11 s and 100000000 ns.
        uint64_t until_us = (uint64_t)now.tv_sec * 1000000 + (uint64_t)now.tv_usec + (uint64_t)wait_ms * 1000;
        struct timespec until = {(time_t)(until_us / 1000000), (long)(until_us % 1000000) * 1000};
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old_state);
        // The result is not needed, as a timeout and a wake-up both lead to the shutdown check
        // below.
        qkdpa_cond_timedwait(info->cond, info->mutex, &until);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
        // Checked again after the wait, so a stop that arrives meanwhile does not start another
        // pass.
        if (qk_dpa_shutdown_flag_is_set())
            break;
        wait_ms = qk_acllog_pass();
    }
    return nullptr;
}
