// LISP commands: the global configuration, the 36 packet counters (two
// pages for the remote command line), their clear, the remote entries'
// packet counts, the delete of map-cache entries, the map-cache listing
// of the remote command line (one entry per call) and what the map-cache
// shows share.
#include "qk_cmd_lisp.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"

namespace {

enum : uint16_t {
    OP_GET_CONFIG = 438,
    OP_GET_MAPCACHE = 460,
    OP_DELETE_MAPCACHE = 471,
    OP_GET_STATS = 473,
    OP_CLEAR_STATS = 489,
};
// Every index in the two page tables below must stay under STATS_COUNT, as print_lines does not
// check it.
constexpr uint32_t CFG_LEN = 48, STATS_COUNT = 36, QUERY_LEN = QK_LISP_QUERY_LEN, STATUS_NONE = QK_LISP_STATUS_NONE;
constexpr size_t ARGS_BUF = QK_LISP_ARGS_BUF;

// With an index of 0 or more the text is used as a printf format and must hold exactly one %llu; a
// header's text is printed as it is.
struct stat_line {
    int index;  // -1: a section header
    const char *text;
};
// Lines come out in table order, not by counter index: 14 comes before 13, and 16 is followed by
// 30. Counter 15 has no line on either page.
const stat_line FIRST_PAGE[] = {
    {-1, "LISP HSW STATS:\n"},
    {0, "Decapsulations: %llu\n"},
    {1, "Encapsulations to remote RLOC: %llu\n"},
    {2, "Native sends to non-LISP destinations: %llu\n"},
    {3, "PETR encapsulations to non-LISP destinations: %llu\n"},
    {4, "Native sends to local receivers on this HSW: %llu\n"},
    {-1, "\nLISP PROCESSING STATS:\n"},
    {5, "Subscribes to CPM for remote EIDs: %llu\n"},
    {6, "Unsubscribes to CPM for remote EIDs: %llu\n"},
    {7, "Control packets punted to CPM: %llu\n"},
    {8, "ICMP Unreachable: Packet Too Big: sent: %llu\n"},
    {-1, "\nVSEGMENT PROCESSING STATS:\n"},
    {9, "VXLAN Decapsulations: %llu\n"},
    {10, "VXLAN Unicast Encapsulations: %llu\n"},
    {11, "VXLAN Multicast Encapsulations: %llu\n"},
    {12, "VXLAN Local Floods: %llu\n"},
    {14, "VXLAN NO ENCAP Pkts Received: %llu\n"},
    {13, "VXLAN ICMP Too Big Received: %llu\n"},
    {-1, "\nCOMMON PROCESSING FAILURE STATS:\n"},
    {16, "Can't map enough of packet: %llu\n"},
    {30, "No port entry for incoming port: %llu\n"},
    {31, "Encapsulating interface is down: %llu\n"},
};
// The leading newline of the first header separates this page from the first when both are printed
// in one call.
const stat_line SECOND_PAGE[] = {
    {-1, "\nENCAPSULATION FAILURE STATS:\n"},
    {24, "Pkts dropped due to Path MTU exceeded: %llu\n"},
    {25, "Multicast/broadcast pkts on LISP internal VLAN: %llu\n"},
    {26, "Map Cache Misses (Remote Entries): %llu\n"},
    {27, "No port entry for local receiver: %llu\n"},
    {28, "ARP Miss for DRLOC/native send: %llu\n"},
    {29, "Encap packet manipulation failed: %llu\n"},
    {32, "Non-IP packets: %llu\n"},
    {33, "Packets with DMAC not LISP well-known MAC: %llu\n"},
    {35, "BD Lookup/Config Error: %llu\n"},
    {-1, "\nDECAPSULATION FAILURE STATS:\n"},
    {17, "LISP Encap'ed pkt received on non-RLOC VLAN: %llu\n"},
    {18, "Cannot map enough packet memory: %llu\n"},
    {19, "Drop encapsulated multicast/broadcast on RLOC VLAN: %llu\n"},
    {20, "Outer IP header checksum bad: %llu\n"},
    {21, "Map Cache Misses (Local Entries): %llu\n"},
    {22, "Decap for EID with remote RLOC: %llu\n"},
    {23, "No port entry for local receiver: %llu\n"},
    {34, "Decapsulation routine failed: %llu\n"},
};

// The continuation record of the remote map-cache listing.
uint8_t remote_walk[QUERY_LEN];

void ip_text(uint32_t host_order, char *out, size_t n)
{
    snprintf_ip_address(out, n, __builtin_bswap32(host_order));
}

void print_lines(const stat_line *lines, size_t n, const uint64_t *c)
{
    for (size_t i = 0; i < n; i++) {
        if (lines[i].index < 0) {
            hsw_rcli_printf("%s", lines[i].text);
        } else {
            hsw_rcli_printf(lines[i].text, (unsigned long long)c[lines[i].index]);
        }
    }
}

}  // namespace

// Splits args at blanks and newlines into at most max words and returns their number. The caller's
// text must have room for ARGS_BUF bytes and must outlive w, whose pointers point into it. A null
// args gives 0 words, and words beyond max are ignored.
int qk_lisp_words(const char *args, char *text, char **w, int max)
{
    text[0] = '\0';
    if (args) {
        strncpy(text, args, ARGS_BUF - 1);
        // strncpy adds no terminator when the arguments fill the buffer.
        text[ARGS_BUF - 1] = '\0';
    }
    char *save = nullptr;
    int n = 0;
    for (char *t = strtok_r(text, " \n", &save); t && n < max; t = strtok_r(nullptr, " \n", &save))
        w[n++] = t;
    return n;
}

// One buffer of QUERY_LEN bytes serves as request and reply, so whatever a caller still needs from
// the old contents must be saved before the call.
uint32_t qk_lisp_mapcache_query(uint8_t *q)
{
    return qk_dpa_call_indirect1(OP_GET_MAPCACHE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, q, QUERY_LEN, nullptr);
}

// Steps a walk: the eight bytes of continuation at 52 in the last reply become the request's
// position at 12. The word at 52 is saved first because the reply overwrites it.
uint32_t qk_lisp_mapcache_next(uint8_t *q)
{
    uint32_t sent = qk_cmd_rd32(q + 52);
    qk_cmd_wr32(q + 4, 1);
    memcpy(q + 12, q + 52, 8);
    uint32_t st = qk_lisp_mapcache_query(q);
    // A continuation that did not move marks the end: sent 7 and 7 again gives STATUS_NONE,
    // whatever the status was, while 9 passes the status on. A failing call that leaves the buffer
    // alone therefore ends the walk too.
    return qk_cmd_rd32(q + 52) == sent ? STATUS_NONE : st;
}

// Judges the first reply of a listing and prints the message for it. ROWS means that an entry is
// there to show, NONE that nothing matched, STOP that the cache could not be used; the remote
// listing clears its cookie only for NONE.
qk_lisp_first qk_lisp_mapcache_first(const uint8_t *q, uint32_t st, bool errors, bool count)
{
    // STATUS_NONE is left out because it is a normal answer, dealt with further down.
    if (errors && st != 0 && st != STATUS_NONE) {
        hsw_rcli_printf("Error retrieving map-cache.\n");
        return QK_LISP_FIRST_STOP;
    }
    // Tested before the count at 24, so that no number of entries is reported for a cache that is
    // not set up.
    if (!(q[20] & 1)) {
        hsw_rcli_printf("Mapcache not initialised.\n");
        return QK_LISP_FIRST_STOP;
    }
    if (count)
        hsw_rcli_printf("Mapcache contains %d entries\n", (int)qk_cmd_rd32(q + 24));
    if (st == STATUS_NONE || qk_cmd_rd32(q + 24) == 0) {
        hsw_rcli_printf("No matching entry found.\n");
        return QK_LISP_FIRST_NONE;
    }
    return QK_LISP_FIRST_ROWS;
}

bool qk_lisp_eid_arg(const char *word, uint32_t *eid)
{
    if (qk_lisp_parse_eid(word, eid))
        return true;
    hsw_rcli_printf("Bad argument.\n");
    return false;
}

bool qk_lisp_parse_eid(const char *word, uint32_t *eid)
{
    uint32_t parts[4];
    int n = 0;
    const char *p = word;
    while (*p) {
        if (*p == '.') {
            p++;
            continue;
        }
        // Tested where a new piece begins, before parts could be written past its end.
        if (n == 4)
            return false;  // a fifth piece
        uint32_t x = 0;
        bool big = false;
        while (*p >= '0' && *p <= '9') {
            x = x * 10 + (uint32_t)(*p - '0');
            // Remembered rather than tested at the end, because x can wrap: 4294967296 would come
            // out as 0, but big was set when x reached 429.
            big = big || x > 255;
            p++;
        }
        while (*p && *p != '.')
            p++;  // a piece's text after its leading digits
        if (big)
            return false;
        parts[n++] = x;
    }
    // Catches empty text and addresses with fewer than four pieces.
    if (n != 4)
        return false;
    *eid = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
    return true;
}

int qk_show_ip_lisp(char *)
{
    // The title is printed before the call, so it also stands above the error message. The result
    // is 0 in both cases.
    hsw_rcli_printf("LISP Configuration:\n");
    uint8_t c[CFG_LEN] = {};
    if (qk_dpa_call_indirect1(OP_GET_CONFIG, 0, QK_DPA_FLAG_OUT, c, CFG_LEN, nullptr) != 0) {
        hsw_rcli_printf("Error retrieving LISP configuration\n");
        return 0;
    }
    char a[20], mac[20];
    hsw_rcli_printf("LISP HSW knob is %s. This will be removed.\n", c[0] ? "enabled" : "disabled");
    hsw_rcli_printf("LISP ITR/ETR is globally %s\n", c[1] ? "enabled" : "disabled");
    ip_text(qk_cmd_rd32(c + 20), a, sizeof a);
    hsw_rcli_printf("RLOC IP: %s\n", a);
    snprintf_mac_address(mac, sizeof mac, c + 9);
    hsw_rcli_printf("RLOC MAC: %s\n", mac);
    uint16_t vlan;
    // Copied out bytewise, since a plain byte buffer gives no promise of 16-bit alignment.
    memcpy(&vlan, c + 16, 2);
    hsw_rcli_printf("RLOC VLAN: %d\n", (int)vlan);
    ip_text(qk_cmd_rd32(c + 28), a, sizeof a);
    hsw_rcli_printf("RLOC Default Gateway: %s\n", a);
    hsw_rcli_printf("RLOC vmknic LTL: %d\n", (int)qk_cmd_rd32(c + 32));
    hsw_rcli_printf("RLOC vmknic link state: %s\n", qk_cmd_rd32(c + 36) == 1 ? "Up" : "Down");
    hsw_rcli_printf("RLOC vmknic admin state: %s\n", qk_cmd_rd32(c + 40) == 1 ? "Up" : "Down");
    ip_text(qk_cmd_rd32(c + 44), a, sizeof a);
    hsw_rcli_printf("PETR IP: %s\n", a);
    hsw_rcli_printf("LISP Gleaning is globally %s\n", c[2] ? "enabled" : "disabled");
    return 0;
}

int qk_show_ip_lisp_stats(char *args)
{
    // Remote output takes two calls: the first, without arguments, prints the first page and
    // leaves cookie 1, and the second brings that cookie back and gets the rest. A local call
    // without arguments prints both pages at once.
    bool second = false;
    if (args) {
        char text[ARGS_BUF];
        char *w[1];
        if (qk_lisp_words(args, text, w, 1) == 0) {
            hsw_rcli_printf("No argument supplied for cookie\n");
            return -1;
        }
        int64_t cookie;
        if (!qk_cmd_number_base(w[0], 10, "cookie", 1, 1, &cookie)) {
            // A decimal cookie other than 1 is named by its value, any other word as typed.
            if (qk_parse_number(w[0], 10, INT32_MIN, INT32_MAX, &cookie) == QK_NUM_OK)
                hsw_rcli_printf("Invalid cookie %d \n", (int)cookie);
            else
                hsw_rcli_printf("Invalid cookie %s \n", w[0]);
            hsw_rcli_more_output = 0;
            return -1;
        }
        second = true;
        // Cleared before the counters are fetched, so a failed fetch cannot leave an old cookie
        // that asks for another page.
        hsw_rcli_more_output = 0;
    }
    uint64_t c[STATS_COUNT] = {};
    if (qk_dpa_call_indirect1(OP_GET_STATS, 0, QK_DPA_FLAG_OUT, c, sizeof c, nullptr) != 0) {
        hsw_rcli_printf("Could not retrieve LISP HSW stats\n");
        return 0;
    }
    if (!second) {
        print_lines(FIRST_PAGE, std::size(FIRST_PAGE), c);
        // The counters are read anew for the second page, so its values can be later than those of
        // the first.
        if (hsw_rcli_fromdpa) {
            hsw_rcli_more_output = 1;
            return 0;
        }
    }
    print_lines(SECOND_PAGE, std::size(SECOND_PAGE), c);
    return 0;
}

int qk_clear_ip_lisp_stats(char *)
{
    uint32_t count = 0;
    // A key-only call carries no data, hence the null buffer with size and count 0.
    if (qk_dpa_call_indirect1(OP_CLEAR_STATS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, &count) != 0)
        hsw_rcli_printf("Error clearing LISP HSW statistics.\n");
    return 0;
}

int qk_clear_ip_lisp_mapcache(char *args)
{
    char text[ARGS_BUF];
    char *w[1];
    qk_lisp_mapcache_del_req req = {};
    if (qk_lisp_words(args, text, w, 1) == 1) {
        // A bad address returns before the delete call, so a typing error is never sent as a
        // request without an EID.
        if (!qk_lisp_eid_arg(w[0], &req.eid))
            return -1;
        // Kind 1 goes with a given EID; without an argument the request is sent with kind and EID
        // both 0.
        req.kind = 1;
    }
    if (qk_dpa_call_indirect1(OP_DELETE_MAPCACHE, 0, QK_DPA_FLAG_IN, &req, sizeof req, nullptr) == STATUS_NONE)
        hsw_rcli_printf("No matching entry found.\n");
    return 0;
}

int qk_show_ip_lisp_mapcache_stats(char *args)
{
    char text[ARGS_BUF];
    char *w[1];
    uint8_t q[QUERY_LEN] = {};
    bool single = qk_lisp_words(args, text, w, 1) == 1;
    if (single) {
        uint32_t eid = 0;
        if (!qk_lisp_eid_arg(w[0], &eid))
            return -1;
        // The word at 4 holds the EID for a single lookup, with byte 8 left at 0; a walk sets byte
        // 8 to 1 instead.
        qk_cmd_wr32(q + 4, eid);
    } else {
        q[8] = 1;
    }
    if (qk_lisp_mapcache_first(q, qk_lisp_mapcache_query(q), false, false) != QK_LISP_FIRST_ROWS)
        return 0;
    hsw_rcli_printf("%-15.15s %-6.6s %-10.10s %-12.12s %-12.12s\n", "EID", "Type", "Locator", "Packets In",
                    "Packets Out");
    for (;;) {
        // A zero at 32 marks a remote entry. Local ones get no row, but the walk still steps over
        // them.
        if (qk_cmd_rd32(q + 32) == 0) {
            char eid[20], loc[20];
            ip_text(qk_cmd_rd32(q + 28), eid, sizeof eid);
            ip_text(qk_cmd_rd32(q + 36), loc, sizeof loc);
            hsw_rcli_printf("%-15.15s %-6.6s ", eid, "Remote");
            hsw_rcli_printf("%-10.10s ", loc);
            // The precision pads with zeros: 345 packets print as 000000000345.
            hsw_rcli_printf("%12.12u %12.12u\n", qk_cmd_rd32(q + 44), qk_cmd_rd32(q + 48));
        }
        // A single lookup has just one reply, so it must not step on to the following entry.
        if (single || qk_lisp_mapcache_next(q) == STATUS_NONE)
            return 0;
    }
}

// Shows one entry per call. The arguments are an EID, or an optional "local" or "remote" followed
// by "cookie" and a number. For entries A, B and C the first call shows A and probes B, whose EID
// becomes the cookie; the next call shows B and probes C. The probe's state lives in remote_walk
// between calls.
int qk_show_ip_lisp_mapcache_fromdpa(char *args)
{
    char text[ARGS_BUF];
    char *w[3];
    int n = qk_lisp_words(args, text, w, 3);
    uint8_t q[QUERY_LEN] = {};
    uint32_t kind = 0;
    bool walk = true, have_cookie = false, user_eid = false;
    uint32_t cookie = 0;
    if (n > 0) {
        const char *cookie_text = nullptr;
        if (strncmp(w[0], "local", 5) == 0 || strncmp(w[0], "remote", 6) == 0 || strncmp(w[0], "cookie", 6) == 0) {
            // Kind 1 selects local entries, 2 remote ones and 0 both.
            kind = w[0][0] == 'l' ? 1 : w[0][0] == 'r' ? 2 : 0;
            // Two words are valid only as "cookie" and its number; after "local" or "remote" the
            // number needs the word "cookie" before it.
            if (n == 2) {
                if (strncmp(w[0], "cookie", 6) != 0) {
                    hsw_rcli_printf("Error: no cookie param found \n");
                    return -1;
                }
                cookie_text = w[1];
            } else if (n == 3) {
                if (strcmp(w[1], "cookie") != 0) {
                    hsw_rcli_printf("Invalid argument %s \n", w[1]);
                    return -1;
                }
                cookie_text = w[2];
            }
        } else {
            uint32_t eid = 0;
            if (!qk_lisp_eid_arg(w[0], &eid))
                return -1;
            walk = false;
            user_eid = true;
            qk_cmd_wr32(q + 4, eid);
        }
        if (cookie_text) {
            int64_t v;
            if (!qk_cmd_number_base(cookie_text, 10, "cookie", 0, UINT32_MAX, &v))
                return -1;
            cookie = (uint32_t)v;
            have_cookie = true;
            // A cookie is looked up like a typed EID, not as a walk: 3232235777 is 0xC0A80101, the
            // entry 192.168.1.1.
            walk = false;
            qk_cmd_wr32(q + 4, cookie);
        }
    }
    qk_cmd_wr32(q, kind);
    q[8] = walk ? 1 : 0;
    // The probe has to ask for the same kind as the page, or the cookie could name an entry that
    // this listing leaves out.
    qk_cmd_wr32(remote_walk, kind);
    uint32_t st = qk_lisp_mapcache_query(q);
    // The cookie is the EID of the entry the last probe found, looked up as
    // a host route: an entry of a shorter prefix is not found that way, so
    // the page shows the probe's copy of it and the walk goes on from there.
    if (have_cookie && st == STATUS_NONE && cookie != 0 && qk_cmd_rd32(remote_walk + 28) == cookie) {
        // Only the reply part from byte 20 on is taken over; the request fields in front keep the
        // values of this call.
        memcpy(q + 20, remote_walk + 20, QUERY_LEN - 20);
        st = 0;
    }
    // The entry count belongs to the first page, as does the heading below, so a call with a
    // cookie prints neither.
    qk_lisp_first first = qk_lisp_mapcache_first(q, st, true, !have_cookie);
    if (first == QK_LISP_FIRST_NONE)
        hsw_rcli_more_output = 0;
    if (first != QK_LISP_FIRST_ROWS)
        return 0;
    if (!have_cookie)
        hsw_rcli_printf("%-15.15s %-6.6s %-17.17s %-10.10s %-8.8s\n", "EID", "Type", "Locator/MAC", "State/VLAN",
                        "LTL");
    char eid[20], other[20];
    ip_text(qk_cmd_rd32(q + 28), eid, sizeof eid);
    // The word at 32 decides the row's form, and an entry of a kind that was not asked for prints
    // no row.
    if (qk_cmd_rd32(q + 32) == 0 && kind != 1) {
        ip_text(qk_cmd_rd32(q + 36), other, sizeof other);
        hsw_rcli_printf("%-15.15s %-6.6s ", eid, "Remote");
        hsw_rcli_printf("%-17.17s %-10.10s\n", other, q[40] == 1 ? "Incomplete" : "Complete");
    } else if (qk_cmd_rd32(q + 32) != 0 && kind != 2) {
        snprintf_mac_address(other, sizeof other, q + 36);
        uint16_t vlan;
        memcpy(&vlan, q + 42, 2);
        hsw_rcli_printf("%-15.15s %-6.6s ", eid, "Local");
        hsw_rcli_printf("%17.17s %10.10d 0x%08x\n", other, (int)vlan, qk_cmd_rd32(q + 44));
    }
    // A typed EID is complete with its one row; leaving here keeps the probe from offering a next
    // page.
    if (user_eid) {
        hsw_rcli_more_output = 0;
        return 0;
    }
    // Probe for the entry of the next page.
    if (!have_cookie)
        memcpy(remote_walk + 12, q + 52, 8);
    remote_walk[8] = 1;
    qk_cmd_wr32(remote_walk + 4, 1);
    // Saved because the reply overwrites the record; an unchanged word at 52 means that the walk
    // has ended, as in qk_lisp_mapcache_next.
    uint32_t sent = qk_cmd_rd32(remote_walk + 12);
    uint32_t pst = qk_lisp_mapcache_query(remote_walk);
    if (pst != STATUS_NONE && qk_cmd_rd32(remote_walk + 52) != sent) {
        hsw_rcli_more_output = qk_cmd_rd32(remote_walk + 28);
        // Moves the position past the entry just found, so the probe of the next page starts
        // behind the entry which that page shows. With a cookie the position is therefore already
        // in place, and only a first page takes it from q.
        memcpy(remote_walk + 12, remote_walk + 52, 8);
    } else {
        hsw_rcli_more_output = 0;
    }
    return 0;
}
