// The captured packets: display and pcap export. Both pause capturing while
// they read the log and resume it afterwards when it was running.
#include "hsw_pkt_display.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_pkt_capture.h"
#include "hsw_pktlog_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_byteorder.h"
#include "qk_mactext.h"

// Reads captured packets back out of the packet log and either prints them or writes them to a
// pcap file. Both commands go through log_reader, which pauses capturing, holds one entry at a
// time in its buffer and resumes capturing in its destructor. Reading is driven by a cursor: each
// fetch returns the entry after it and moves it on, and all ones starts at the oldest entry. A
// display command from the daemon prints a few entries per call and leaves a value in
// hsw_rcli_more_output from which the next call goes on.
const qk_hzq_str_row qk_hzq_sap_to_str_table[] = {
    {800, "HSW_DPA"},
    {39, "PLATFORM MANAGER"},
    {0, "Invalid Service Access Point(SAP)"},
};
// As in the table above, the row with key 0 ends the search and carries the text for unknown keys,
// so new rows belong before it.
const qk_hzq_str_row qk_hzq_opcode_to_str_table[] = {
    {9005, "CPM Heartbeat Message"},
    {9006, "HSW NODE ID Message"},
    {0, "Invalid HZQ Opcode"},
};

namespace {

constexpr uint32_t QK_DISPLAY_MAX = 10000;
// 1600 bytes make 100 payload lines of 16 bytes.
constexpr uint32_t QK_DISPLAY_PAYLOAD_MAX = 1600;
// The detailed printer looks for an HZQ header only in packets from or to this LTL.
constexpr uint32_t QK_AIPC_LTL = 8;

// Copies the bytes because a field may lie at an offset its type is not aligned for. The offset is
// not checked; the caller must keep off plus the size inside the entry.
template <typename T> T get(const uint8_t *b, uint32_t off)
{
    T v;
    memcpy(&v, b + off, sizeof v);
    return v;
}

// Stops at the matching row or at the end row, so there is a name in either case. At most 50 bytes
// are written, terminator included, and buffer must have room for them.
const char *hzq_lookup(const qk_hzq_str_row *table, uint32_t key, char *buffer)
{
    const qk_hzq_str_row *r = table;
    while (r->key != 0 && r->key != key)
        r++;
    snprintf(buffer, 50, "%.49s", r->name);
    return buffer;
}

// Tells by its text whether a looked-up name was the fallback, so the printer can show the number
// instead. It works because the end texts are shorter than the 49 characters hzq_lookup keeps.
bool is_end_row(const qk_hzq_str_row *table, const char *name)
{
    const qk_hzq_str_row *r = table;
    while (r->key != 0)
        r++;
    return strcmp(r->name, name) == 0;
}

// One reader of the log: the entry buffer and the pause around the reading.
struct log_reader {
    std::vector<uint8_t> buf;
    uint32_t capture_size = 0;
    // What the suspend call returned, handed back unchanged on resume, so a log that was already
    // stopped is not started.
    int was_running = 0;
    // Kept apart from was_running so that a reader destroyed before pause() leaves the log alone.
    bool paused = false;

    // Resuming here covers every return after pause(), including the failing ones.
    ~log_reader()
    {
        if (paused)
            hsw_pktlog_resume_internal(was_running);
    }
    void pause()
    {
        was_running = hsw_pktlog_suspend_internal();
        paused = true;
    }
    // The variable part has a byte at least: the call refuses a count of
    // no elements, and at capture size 0 an entry is its fixed part alone.
    bool allocate(uint32_t size)
    {
        capture_size = size;
        try {
            // For capture size 0 this is the fixed part plus one byte. The catch turns a failed
            // allocation into a message and false.
            buf.assign(QK_PKTLOG_ENTRY_FIXED + (size ? size : 1), 0);
        } catch (...) {
            hsw_rcli_print("Could not allocate memory for packet \n");
            return false;
        }
        return true;
    }
    // The entry after the cursor into buf: true, and *cursor its number.
    bool fetch(uint64_t *cursor)
    {
        // Cleared first, so bytes of a longer entry read before cannot show up behind a shorter
        // one.
        memset(buf.data(), 0, buf.size());
        // The cursor travels in the entry-number field: the number to read after goes in, the
        // number of the entry found comes out. On failure *cursor keeps its old value.
        memcpy(buf.data() + QK_PE_ENTRY, cursor, 8);
        uint32_t count = capture_size ? capture_size : 1;
        if (qk_dpa_call_indirect1(QK_OP_GET_PACKET_ENTRY, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT,
                                  buf.data(), QK_PKTLOG_ENTRY_FIXED, &count) != 0)
            return false;
        *cursor = get<uint64_t>(buf.data(), QK_PE_ENTRY);
        return true;
    }
    // Frame bytes of the entry, never more than the buffer holds.
    uint32_t captured() const
    {
        // The entry's own count is limited to the buffer's variable part: 1500 recorded bytes at a
        // capture size of 128 give 128.
        uint32_t n = get<uint32_t>(buf.data(), QK_PE_CAPTURED);
        return n < capture_size ? n : capture_size;
    }
};

// Whether the selection shows the entry.
bool selected(const qk_hswpkt_args &a, uint32_t kind, const uint8_t *e)
{
    uint32_t stage = get<uint16_t>(e, QK_PE_STAGE);
    uint32_t src = get<uint32_t>(e, QK_PE_SRC_LTL), dst = get<uint32_t>(e, QK_PE_DST_LTL);
    uint32_t vlan = get<uint32_t>(e, QK_PE_VLAN);
    bool stage_ok = a.stage == QK_HSWPKT_ALL_STAGES || a.stage == stage;
    // A port matches as source or as destination.
    bool ltl_ok = src == a.ltl || dst == a.ltl;
    switch (stage) {
    case 1:
    case 2:
        if (!stage_ok)
            return false;
        // kind says which fields were given: 1 none, 2 LTL, 3 VLAN, 4 both. The display command
        // derives it from the zero fields of the parsed record.
        switch (kind) {
        case 1: return true;
        case 2: return ltl_ok;
        case 3: return vlan == a.vlan;
        default: return vlan == a.vlan && ltl_ok;
        }
    // For these stages a typed port or VLAN plays no part; the stage alone decides.
    case 3: case 4: case 5: case 6: case 7: case 10: return stage_ok;
    case 8: case 9: return stage_ok && (kind == 1 || (kind == 2 && ltl_ok));
    // Debug and error entries are shown whatever stage was asked for; the display loop in turn
    // leaves them out of its count.
    case 13: case 14: return true;
    default: return false;
    }
}

// True for a command that came through the daemon. Such a command gets limited output per call and
// may not write to standard output.
bool is_remote()
{
    return hsw_rcli_fromdpa != 0;
}

// Writes all of n bytes: 0 or -1.
int write_all(int fd, const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
        // with what is left.
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

// The export file: appended to only when it is a regular file holding a
// pcap of this log's kind; created new otherwise. Links are never
// followed. The descriptor, or -1 (*said when a message was printed).
int open_export(const std::string &path, uint32_t snaplen, bool *said)
{
    *said = false;
    // O_NONBLOCK keeps the open from waiting on a special file such as a FIFO, which the check
    // below then refuses; it is taken off again once the file is accepted. O_APPEND puts new
    // records behind the old ones.
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st;
        qk_pcap_file_header h = {};
        // A pcap file has one header for all its records, so link type and snap length must equal
        // those of the new ones. pread takes its own offset and leaves the file position alone.
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, &h, sizeof h, 0) == (ssize_t)sizeof h &&
                  h.magic == QK_PCAP_MAGIC && h.linktype == QK_PCAP_LINKTYPE_ETHERNET && h.snaplen == snaplen;
        if (!ok) {
            hsw_rcli_print("%s is not a pcap file of this capture (Ethernet, snap length %u): nothing written\n",
                           path.c_str(), snaplen);
            close(fd);
            *said = true;
            return -1;
        }
        int fl = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        return fd;
    }
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link.
    if (errno == ELOOP) {
        hsw_rcli_print("%s is a symbolic link: nothing written\n", path.c_str());
        *said = true;
        return -1;
    }
    // Only a missing file is created; other errors fall through to the message with their errno.
    // O_EXCL makes the open fail if something has appeared under that name in the meantime.
    if (errno == ENOENT)
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        hsw_rcli_print("Can't create %s: %s\n", path.c_str(), strerror(errno));
        *said = true;
        return -1;
    }
    // 2 and 4 are the pcap format version, 2.4.
    qk_pcap_file_header h = {QK_PCAP_MAGIC, 2, 4, 0, 0, snaplen, QK_PCAP_LINKTYPE_ETHERNET};
    if (write_all(fd, &h, sizeof h) != 0) {
        hsw_rcli_print("Can't write %s: %s\n", path.c_str(), strerror(errno));
        *said = true;
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void qk_get_hzq_sap_str(uint32_t sap, char *buffer)
{
    hzq_lookup(qk_hzq_sap_to_str_table, sap, buffer);
}

// Format 1 prints one line with the first 14 frame bytes, format 2 the full report. Another value,
// such as 0 from an unknown format word, only gets a message.
void hsw_pktlog_print_packet(const uint8_t *e, int format)
{
    if (format == 1) {
        hsw_rcli_print(" Entry  Src-LTL  VLAN  Length  Payload\n");
        hsw_rcli_print(" %5d  %7d  %4d  %6d  ", (int)(uint32_t)get<uint64_t>(e, QK_PE_ENTRY),
                       (int)get<uint32_t>(e, QK_PE_SRC_LTL), (int)get<uint32_t>(e, QK_PE_VLAN),
                       (int)get<uint32_t>(e, QK_PE_PKT_LEN));
        // The line shows a whole Ethernet header, 14 bytes, so a shorter capture is reported as
        // not captured.
        if (get<uint32_t>(e, QK_PE_CAPTURED) <= 13) {
            hsw_rcli_print(" Not captured");
        } else {
            for (int i = 0; i < 14; i++)
                hsw_rcli_print("%02x ", e[QK_PKTLOG_ENTRY_FIXED + i]);
        }
        hsw_rcli_print("\n\n");
    } else if (format == 2) {
        hsw_pktlog_print_packet_detailed(e);
    } else {
        hsw_rcli_print("Packet Format (brief or detail) not specified \n");
    }
}

// e must be a complete entry, the fixed part directly followed by the frame. Sections appear only
// when the entry's flags, valid marks or captured length say their data is there.
void hsw_pktlog_print_packet_detailed(const uint8_t *e)
{
    const uint8_t *f = e + QK_PKTLOG_ENTRY_FIXED;
    uint32_t captured = get<uint32_t>(e, QK_PE_CAPTURED);
    uint32_t stage = get<uint16_t>(e, QK_PE_STAGE);
    uint32_t src = get<uint32_t>(e, QK_PE_SRC_LTL), dst = get<uint32_t>(e, QK_PE_DST_LTL);
    hsw_rcli_print(" ********************** Entry %llu *************************\n",
                   (unsigned long long)get<uint64_t>(e, QK_PE_ENTRY));
    hsw_rcli_print("\n ------Packet Entry Information------ \n");
    char when[32];
    qk_local_ctime(get<uint32_t>(e, QK_PE_SECONDS), when);
    // In ctime's layout, skipping 4 drops the weekday and 15 characters keep the rest up to the
    // seconds: "Wed Jun 30 21:49:08 1993" becomes "Jun 30 21:49:08".
    hsw_rcli_print("               Timestamp   :  %.15s.%06d\n", when + 4, (int)get<uint32_t>(e, QK_PE_MICROSECONDS));
    hsw_rcli_print("            Packet Entry   :  %llu\n", (unsigned long long)get<uint64_t>(e, QK_PE_ENTRY));
    hsw_rcli_print("                     CPU   :  %u\n", (unsigned)get<uint16_t>(e, QK_PE_CPU));
    hsw_rcli_print("          Bytes Captured   :  %u\n", captured);
    if (get<uint16_t>(e, QK_PE_FLAGS) & 1) {
        hsw_rcli_print("\n ------Packet Length Information------ \n");
        hsw_rcli_print("           Packet Length   : %u\n", get<uint32_t>(e, QK_PE_PKT_LEN));
        hsw_rcli_print("    Packet Buffer Length   : %u\n", get<uint32_t>(e, QK_PE_BUF_LEN));
        hsw_rcli_print("    Packet Mapped Length   : %u\n", get<uint32_t>(e, QK_PE_MAPPED_LEN));
    }
    hsw_rcli_print("\n ------QK Packet Information------ \n");
    hsw_rcli_print("           Capture Stage   : %s\n", hsw_pkt_stage_str(stage));
    if (stage == 2)
        hsw_rcli_print("         QK Packet Flags   : %s\n", (get<uint16_t>(e, QK_PE_PKT_FLAGS) & 1) ? "Copied" : "Original");
    uint32_t orig = get<uint32_t>(e, QK_PE_ORIG_SRC_LTL);
    // An original source goes first, with the current one in brackets: 50 and 18 print as "50
    // (18)". The destination below puts its current LTL first.
    if (orig != 0)
        hsw_rcli_print("              Source LTL   : %u (%u)\n", orig, src);
    else
        hsw_rcli_print("              Source LTL   : %u\n", src);
    uint32_t pc = get<uint32_t>(e, QK_PE_DST_PC_LTL);
    if (stage == 2 && pc != 0)
        hsw_rcli_print("         Destination LTL   : %u (%u)\n", dst, pc);
    else
        hsw_rcli_print("         Destination LTL   : %u\n", dst);
    hsw_rcli_print("                    HWBD   : %u\n", (unsigned)get<uint16_t>(e, QK_PE_HWBD));
    uint8_t leaf = 0;
    uint32_t count = 1;
    uint32_t st = qk_dpa_call_indirect1(QK_OP_HSW_IS_LEAF_MODE, 0, QK_DPA_FLAG_OUT, &leaf, 1, &count);
    uint32_t vlan = get<uint32_t>(e, QK_PE_VLAN);
    // A failed query counts as leaf mode, so the VLAN fields are then printed in the encapsulation
    // form.
    if (st != 0 || leaf != 0) {
        uint32_t type = get<uint32_t>(e, QK_PE_ENCAP_TYPE);
        hsw_rcli_print("           Internal Vlan   : %u\n", vlan);
        hsw_rcli_print("              Encap Type   : %s\n", type == 1 ? "VLAN" : type == 2 ? "VXLAN" : "-");
        hsw_rcli_print("              VLAN/VNID    : %d\n", (int)get<uint32_t>(e, QK_PE_ENCAP_ID));
    } else {
        hsw_rcli_print("              Vlan/SegID   : %u\n", vlan);
        hsw_rcli_print("           Is JMD Tagged   : %u\n", (unsigned)e[QK_PE_JMD]);
        hsw_rcli_print("     Is VXLAN JMD Tagged   : %u\n", (unsigned)e[QK_PE_VXLAN_JMD]);
        hsw_rcli_print("            Incoming SGT   : %u\n", (unsigned)get<uint16_t>(e, QK_PE_IN_SGT));
        hsw_rcli_print("             Derived SGT   : %u\n", (unsigned)get<uint16_t>(e, QK_PE_DERIVED_SGT));
    }
    // The precision of 64 bounds the print even when the text fills its field without a
    // terminator.
    if (e[QK_PE_MESSAGE] != 0)
        hsw_rcli_print("           Debug Message   : %.64s\n", (const char *)e + QK_PE_MESSAGE);
    if (e[QK_PE_IPV4_VALID] == 1) {
        char sa[16], da[16];
        qk_format_ipv4(get<uint32_t>(e, QK_PE_IP_SRC), sa);
        qk_format_ipv4(get<uint32_t>(e, QK_PE_IP_DST), da);
        hsw_rcli_print("\n ------Packet L3 Header Information------ \n");
        hsw_rcli_print("        Source IP Address   : %s              \n", sa);
        hsw_rcli_print("   Destination IP Address   : %s         \n", da);
        hsw_rcli_print("        IP Protocol Type:     %d            \n", (int)e[QK_PE_IP_PROTO]);
    }
    if (captured > 13) {
        hsw_rcli_print("\n ------Packet L2 Header Information------ \n");
        hsw_rcli_print("      Source MAC Address   : %s\n", qk_mac_str(f + 6).s);
        hsw_rcli_print(" Destination MAC Address   : %s\n", qk_mac_str(f).s);
        // Ethernet uses these two bytes as a length below 1536 and as a type from there on: 08 00
        // is 2048 and prints as type 0x800, 00 2e is 46 and prints as a length.
        uint32_t type = (uint32_t)f[12] << 8 | f[13];
        if (type < 1536)
            hsw_rcli_print("                  Length   : %u\n", type);
        else
            hsw_rcli_print("                    Type   : 0x%x\n", type);
        if (e[QK_PE_COS] != 0)
            hsw_rcli_print("                     COS   : %u\n", (unsigned)e[QK_PE_COS]);
    }
    // The last HZQ field read below ends at byte 85 of the frame, so 88 captured bytes cover all
    // three.
    if ((src == QK_AIPC_LTL || dst == QK_AIPC_LTL) && captured >= 88) {
        char name[52];
        hsw_rcli_print("\n ------Packet HZQ Header Information------ \n");
        // The three fields are big-endian in the frame, unlike the entry's own fields, which get()
        // reads in host order.
        uint32_t op = qk_get_be32(f + 82), ssap = qk_get_be32(f + 78), dsap = qk_get_be32(f + 74);
        hzq_lookup(qk_hzq_opcode_to_str_table, op, name);
        if (is_end_row(qk_hzq_opcode_to_str_table, name))
            hsw_rcli_print("               HZQ Opcode  : %u\n", op);
        else
            hsw_rcli_print("               HZQ Opcode  : %s\n", name);
        qk_get_hzq_sap_str(ssap, name);
        if (is_end_row(qk_hzq_sap_to_str_table, name))
            hsw_rcli_print("           HZQ Source SAP  : %u\n", ssap);
        else
            hsw_rcli_print("           HZQ Source SAP  : %s\n", name);
        qk_get_hzq_sap_str(dsap, name);
        if (is_end_row(qk_hzq_sap_to_str_table, name))
            hsw_rcli_print("      HZQ Destination SAP  : %u\n", dsap);
        else
            hsw_rcli_print("      HZQ Destination SAP  : %s\n", name);
    }
    if (captured > 0) {
        uint32_t n = captured < QK_DISPLAY_PAYLOAD_MAX ? captured : QK_DISPLAY_PAYLOAD_MAX;
        hsw_rcli_print("\n Payload :\n");
        for (uint32_t off = 0; off < n; off += 16) {
            // A full line needs 11 characters for the offset, 47 for 16 bytes with their spaces
            // and one terminator: 59 of 64.
            char line[16 * 3 + 16];
            int used = snprintf(line, sizeof line, "    %05d: ", (int)off);
            for (uint32_t i = off; i < n && i < off + 16; i++)
                used += snprintf(line + used, sizeof line - (size_t)used, i == off ? "%02x" : " %02x", f[i]);
            hsw_rcli_print("%s\n", line);
        }
    }
    hsw_rcli_print(" *********************************************************\n");
}

// Three ways to read the log: all entries, one entry, or the last n with a selection. Each one
// pauses capturing through the reader, which resumes it on return.
int hsw_pkt_cmd_display(char *args)
{
    if (!args || !*args) {
        hsw_rcli_print("Invalid Syntax. Please type hswpkt help to view syntax.\n");
        return -1;
    }
    qk_pktlog_info info;
    if (hsw_pktlog_get_info(&info) != 0) {
        hsw_rcli_print("Can't get packet log info\n");
        return -1;
    }
    // The daemon's listing spans several calls, and a running log would move between them, so
    // capturing must already be stopped.
    if (is_remote() && info.enabled) {
        hsw_rcli_print("Need to stop hswpkt before show all/show last n\n");
        return 0;
    }
    qk_hswpkt_args a = {};
    a.mode = QK_HSWPKT_MODE_DISPLAY;
    if (qk_hswpkt_parse_cmd(args, &a) != 0) {
        hsw_rcli_print("Invalid Syntax. Please type hswpkt help to view syntax\n");
        return -1;
    }
    // A count of 0, from a stage typed without one, shows a single entry.
    uint32_t n = a.count == 0 ? 1 : a.count > QK_DISPLAY_MAX ? QK_DISPLAY_MAX : a.count;
    // Entries fetched per call: unlimited for the tool, five brief or one detailed for the daemon.
    uint32_t budget = !is_remote() ? UINT32_MAX : a.format == 1 ? 5 : 1;
    int32_t cookie = a.cookie > 0 ? a.cookie : 0;
    log_reader r;

    if (a.all) {
        r.pause();
        // Read again now that capturing is paused, so the buffer is sized from the current state
        // and not from the one before the pause.
        if (hsw_pktlog_get_info(&info) != 0) {
            hsw_rcli_print("Can't get packet log info\n");
            return -1;
        }
        if (!r.allocate(info.capture_size))
            return 0;
        // In this mode the cookie is the number of the last entry printed. If a brief call prints
        // 100 to 104, it leaves 104, and the next call starts at 105.
        uint64_t cursor = is_remote() && cookie > 0 ? (uint64_t)cookie : ~0ull;
        for (uint32_t fetched = 0;;) {
            if (!r.fetch(&cursor)) {
                // 0 tells the caller that nothing follows.
                hsw_rcli_more_output = 0;
                break;
            }
            hsw_pktlog_print_packet(r.buf.data(), a.format);
            if (++fetched >= budget) {
                hsw_rcli_more_output = (uint32_t)cursor;
                break;
            }
        }
        return 0;
    }
    if (a.entry_given) {
        r.pause();
        if (hsw_pktlog_get_info(&info) != 0) {
            hsw_rcli_print("Can't get packet log info\n");
            return -1;
        }
        if (!r.allocate(info.capture_size))
            return 0;
        // Entry 0 cannot be asked for as the one after another number, so the oldest entry is
        // fetched and printed only if its number is 0.
        uint64_t cursor = a.entry_zero ? ~0ull : (uint64_t)a.entry_index;
        if (r.fetch(&cursor) && (!a.entry_zero || cursor == 0))
            hsw_pktlog_print_packet(r.buf.data(), a.format);
        return 0;
    }
    if (!r.allocate(info.capture_size))
        return -1;
    r.pause();
    uint32_t kind = a.ltl == 0 ? (a.vlan == 0 ? 1 : 3) : (a.vlan == 0 ? 2 : 4);
    // The last n entries, or from the oldest when the log holds fewer.
    uint64_t cursor = ~0ull;
    // Entries count from 0, so the newest is total - 1. With 100 written, 50 held and n = 25 the
    // cursor is 74, and entries 75 to 99 are read. The start goes by position in the log, so with
    // a selection fewer than n may match.
    if (info.available >= 1 && n < info.available - 1 && info.total >= (uint64_t)n + 1)
        cursor = info.total - 1 - n;
    if (is_remote() && cookie > 0)
        cursor = cursor == ~0ull ? (uint64_t)cookie - 1 : cursor + (uint64_t)cookie;
    uint32_t shown = 0, fetched = 0;
    while (shown < n) {
        if (!r.fetch(&cursor)) {
            hsw_rcli_more_output = 0;
            break;
        }
        fetched++;
        const uint8_t *e = r.buf.data();
        if (selected(a, kind, e)) {
            hsw_pktlog_print_packet(e, a.format);
            uint32_t stage = get<uint16_t>(e, QK_PE_STAGE);
            // Debug and error entries do not use up the requested count.
            if (stage != 13 && stage != 14)
                shown++;
        }
        // Counts fetched entries, not printed ones, so a call also ends when nothing matched. The
        // cookie then grows by the budget: 5, 10, 15 for brief output.
        if (fetched >= budget) {
            hsw_rcli_more_output = budget + (uint32_t)cookie;
            break;
        }
    }
    return 0;
}

// Exports the whole log from the oldest entry, without a stage or port selection. The output is
// opened and checked before the pause, so a refused name does not interrupt capturing.
int hsw_pkt_cmd_pcap(char *args)
{
    if (!args || !*args) {
        hsw_rcli_print("filename expected as part of the command. Please type hswpkt to see the syntax \n");
        return -1;
    }
    std::string name(args);
    // The argument is the rest of the line, so blanks and a newline at its end would otherwise
    // become part of the file name.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n'))
        name.pop_back();
    if (name.empty()) {
        hsw_rcli_print("filename expected as part of the command. Please type hswpkt to see the syntax \n");
        return -1;
    }
    qk_pktlog_info info;
    if (hsw_pktlog_get_info(&info) != 0) {
        hsw_rcli_print("Can't get packet log info\n");
        return -1;
    }
    // "-" is the tool's standard output; the daemon's is not the operator's.
    bool to_stdout = name == "-";
    if (to_stdout && is_remote()) {
        hsw_rcli_print("Can't use '-' as name of file.\n");
        return -1;
    }
    int fd;
    if (to_stdout) {
        fd = STDOUT_FILENO;
        qk_pcap_file_header h = {QK_PCAP_MAGIC, 2, 4, 0, 0, info.capture_size, QK_PCAP_LINKTYPE_ETHERNET};
        if (write_all(fd, &h, sizeof h) != 0)
            return -1;
    } else {
        bool said = false;
        fd = open_export(name + ".pcap", info.capture_size, &said);
        if (fd < 0)
            return -1;
    }
    // Standard output carries the file: its messages go to standard error.
    auto write_failed = [&] {
        // Called before close, which could replace the errno that the message reports.
        if (to_stdout)
            fprintf(stderr, "Can't write -: %s\n", strerror(errno));
        else
            hsw_rcli_print("Can't write %s.pcap: %s\n", name.c_str(), strerror(errno));
    };
    log_reader r;
    if (!r.allocate(info.capture_size)) {
        close(fd);
        return -1;
    }
    r.pause();
    // Records go out in blocks.
    std::vector<uint8_t> out;
    // 64 KiB, the size at which a block is written below.
    out.reserve(1 << 16);
    uint64_t cursor = ~0ull;
    // Ends when a fetch fails, which is how the end of the log shows.
    while (r.fetch(&cursor)) {
        const uint8_t *e = r.buf.data();
        uint32_t incl = r.captured();
        // The record carries both lengths: the bytes that follow it and the packet's full length,
        // so a reader can tell that a frame was cut.
        qk_pcap_record_header h = {get<uint32_t>(e, QK_PE_SECONDS), get<uint32_t>(e, QK_PE_MICROSECONDS), incl,
                                   get<uint32_t>(e, QK_PE_PKT_LEN)};
        const uint8_t *hb = reinterpret_cast<const uint8_t *>(&h);
        out.insert(out.end(), hb, hb + sizeof h);
        out.insert(out.end(), e + QK_PKTLOG_ENTRY_FIXED, e + QK_PKTLOG_ENTRY_FIXED + incl);
        // Tested only after a whole record was added, so a block can exceed the limit by part of a
        // record but does not split one.
        if (out.size() >= (1 << 16)) {
            if (write_all(fd, out.data(), out.size()) != 0) {
                write_failed();
                close(fd);
                return -1;
            }
            out.clear();
        }
    }
    // Writes the remainder, which for a small log is everything.
    if (!out.empty() && write_all(fd, out.data(), out.size()) != 0) {
        write_failed();
        close(fd);
        return -1;
    }
    FILE *say = to_stdout ? stderr : nullptr;
    // A write error may show up only at close, so success is reported after it.
    if (close(fd) != 0) {
        if (say)
            fprintf(say, "Pcap file didn't close properly \n");
        else
            hsw_rcli_print("Pcap file didn't close properly \n");
        return -1;
    }
    if (say)
        fprintf(say, "Export Complete!\n");
    else
        hsw_rcli_print("Export Complete!\n");
    return 0;
}
