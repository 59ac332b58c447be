// The switch text: its two keyword tables, the update that applies it, the
// stored copy and the server-data elements, and the operations that read
// them back (1038, 1039).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "hostprop/qk_pod.h"
#include "tunnel/qk_stun_glue.h"
#include "hostprop/qk_switch_data.h"
#include "leaf/qk_leaf.h"
#include "switch/qk_hostprop_ops.h"
#include "porttable/qk_port_addr.h"
#include "qk_cmdparse.h"
#include "qk_heap.h"
#include "qk_binheap.h"

namespace {

// The state the update, the operations and the version lines share. data, length and stored move
// together: data is a heap copy of the raw bytes exactly as handed in, with no terminator added,
// so readers must go by length. server_data is allocated once by qk_switch_data_init and outlives
// any single text, while data is replaced by each text that differs from the last. The version
// pair is (-1, -1) when no version line is in force.
struct qk_switch_data_t {
    char *data;
    uint32_t length;
    uint32_t stored;
    uint32_t modified;
    qk_server_data_elem *server_data;
    int32_t last_major;
    int32_t last_minor;
};
qk_switch_data_t qk_switch_data;
// Nonzero from the moment an update starts to compare and apply a text until it returns; a call
// arriving in between gets 2 and changes nothing.
uint32_t switchdata_in_progress;

// The keywords come last because their number varies: "active-cpm", "packet", "mac" make one row
// just as "port" does. The macro moves them to their place behind the argument help.
#define SOD_ROW(handler, args, help, ...) {QKCMD_COMMAND, handler, nullptr, help, args, {__VA_ARGS__}, 0}
#define SOD_HELP(kind, text) {kind, nullptr, nullptr, text, nullptr, {}, 0}

constexpr const char *PROFILE_ARGS =
    "<name> <physical|virtual|access <vlan>|trunk <vlan list>|duplex <full|half>|speed <10|100|1000|auto>|"
    "channel-group auto>|port-channel <mode>|vlan <id>|encap-vlan <encap_vlan>";
constexpr const char *UPGRADE_ARGS = "state <1|2|3> mac <macaddr> [l3control-ipv4 <ipaddr>]";

// The table of the second pass, whose handlers change settings. qssnet_switch_data_update runs it
// only after the pass over qk_sod_count_table has found at least one profile line.
qkcmd_entry_t qk_sod_table[] = {
    SOD_HELP(QKCMD_HELP, "qssnet help - switch opaque data"),
    SOD_HELP(QKCMD_HELP, ""),
    SOD_ROW(switch_cmd_data_version, "1.0", "Data version", "data-version"),
    SOD_ROW(switch_cmd_end_version, "1.0", "End version", "end-version"),
    SOD_ROW(switch_cmd_ctrl_protocol, "open-flex", "Control Protocol", "control-protocol"),
    SOD_ROW(switch_cmd_qwpa_ipaddr, "<ipaddr>", "QWPA IP Address", "open-flex", "ipaddr"),
    SOD_ROW(switch_cmd_ftep_ipaddr, "<ipaddr>", "FTEP Address", "ftep", "ipaddr"),
    SOD_ROW(switch_cmd_qwpa_port, "<port>", "QWPA L4 Port", "open-flex", "port"),
    SOD_ROW(switch_cmd_qwpa_dvs_name, "<dvs_name>", "QWPA DVS Name", "dvs-name"),
    SOD_ROW(switch_cmd_switch_domain, "<1..4094>", "Switch domain", "switch-domain"),
    SOD_ROW(switch_cmd_switch_name, "<ascii name>", "Switch name", "switch-name"),
    SOD_ROW(switch_cmd_cp_version, "<version string>", "CP Version", "cp-version"),
    SOD_ROW(switch_cmd_control_vlan, "<1..4094>", "Control VLAN", "control-vlan"),
    SOD_ROW(switch_cmd_primary_mac, "xx:xx:xx:xx:xx:xx", "CP Primary MAC address", "system-primary-mac"),
    SOD_ROW(switch_cmd_active_pkt_mac, "xx:xx:xx:xx:xx:xx", "CP Active packet MAC address", "active-cpm", "packet",
            "mac"),
    SOD_ROW(switch_cmd_active_mgmt_mac, "xx:xx:xx:xx:xx:xx", "CP Active mgmt MAC address", "active-cpm", "mgmt",
            "mac"),
    SOD_ROW(switch_cmd_standby_ctrl_mac, "xx:xx:xx:xx:xx:xx", "CP Standby control MAC address", "standby-cpm", "ctrl",
            "mac"),
    SOD_ROW(switch_cmd_secondary_mac, "xx:xx:xx:xx:xx:xx", "CP Secondary MAC address", "system-secondary-mac"),
    SOD_ROW(switch_cmd_inband_vlan, "<1..4094>", "Inband VLAN", "inband-vlan"),
    SOD_ROW(switch_cmd_port, "<ifname> <mode> <vlan list>", "Enable a port", "port"),
    SOD_ROW(switch_cmd_qvs_mode, "<mode>", "Set Tunnel mode", "qvs-mode"),
    SOD_ROW(switch_cmd_stun_l3control_ipaddr, "<ipaddr>", "Set Tunnel CP IP Address", "l3control-ipaddr"),
    SOD_ROW(switch_cmd_stun_l3control_ipaddr_secondary, "<ipaddr>", "Set Secondary Tunnel CP IP Address",
            "l3control-ipaddr-secondary"),
    SOD_ROW(switch_cmd_cntl_type_multicast, "<0..1>", "Switch multicast type", "cntl-type-mcast"),
    SOD_ROW(switch_cmd_enable_l3sec, "TRUE or FALSE", "L3Sec Enable Disable", "enable_l3sec"),
    SOD_ROW(switch_cmd_l3sec_chunk1, "11bytes len", "L3Sec Master Key chunk1", "chunk1"),
    SOD_ROW(switch_cmd_l3sec_chunk2, "10byte len", "L3Sec Master Key chunk2", "chunk2"),
    SOD_ROW(switch_cmd_l3sec_chunk3, "11bytes len", "L3Sec Master Key chunk3", "chunk3"),
    SOD_HELP(QKCMD_CONTINUE, "e.g. port vmnic1 trunk 43 44 45"),
    SOD_HELP(QKCMD_CONTINUE, "e.g. port aipc access 44"),
    SOD_HELP(QKCMD_CONTINUE, "e.g. port vmnic1 disable"),
    SOD_ROW(switch_cmd_profile, PROFILE_ARGS, "Switch profile", "profile"),
    SOD_ROW(switch_cmd_upgrade, UPGRADE_ARGS, "Upgrade", "upgrade"),
    SOD_HELP(QKCMD_END, nullptr),
};

// The table of the first pass. Its rows lead to switch_cmd_ignore except for "profile", so a text
// can be run through the parser to learn whether it holds profiles before any setting is touched.
qkcmd_entry_t qk_sod_count_table[] = {
    SOD_HELP(QKCMD_HELP, "qssnet help - switch opaque data"),
    SOD_HELP(QKCMD_HELP, ""),
    SOD_ROW(switch_cmd_ignore, "1.0", "Data version", "data-version"),
    SOD_ROW(switch_cmd_ignore, "1.0", "End version", "end-version"),
    SOD_ROW(switch_cmd_ignore, "<1..4094>", "Switch domain", "switch-domain"),
    SOD_ROW(switch_cmd_ignore, "<ascii name>", "Switch name", "switch-name"),
    SOD_ROW(switch_cmd_ignore, "<version string>", "CP Version", "cp-version"),
    SOD_ROW(switch_cmd_ignore, "<1..4094>", "Control VLAN", "control-vlan"),
    SOD_ROW(switch_cmd_ignore, "xx:xx:xx:xx:xx:xx", "CP Primary MAC address", "system-primary-mac"),
    SOD_ROW(switch_cmd_ignore, "xx:xx:xx:xx:xx:xx", "CP Secondary MAC address", "system-secondary-mac"),
    SOD_ROW(switch_cmd_ignore, "xx:xx:xx:xx:xx:xx", "CP Active packet MAC address", "active-cpm", "packet", "mac"),
    SOD_ROW(switch_cmd_ignore, "xx:xx:xx:xx:xx:xx", "CP Active mgmt MAC address", "active-cpm", "mgmt", "mac"),
    SOD_ROW(switch_cmd_ignore, "xx:xx:xx:xx:xx:xx", "CP Standby control MAC address", "standby-cpm", "ctrl", "mac"),
    SOD_ROW(switch_cmd_ignore, "<1..4094>", "Inband VLAN", "inband-vlan"),
    SOD_ROW(switch_cmd_ignore, "<ifname> <mode> <vlan list>", "Enable a port", "port"),
    SOD_ROW(switch_cmd_ignore, "<mode>", "Set Tunnel mode", "qvs-mode"),
    SOD_ROW(switch_cmd_ignore, "<ipaddr>", "Set Tunnel CP IP Address", "l3control-ipaddr"),
    SOD_ROW(switch_cmd_ignore, "<0..1>", "Switch multicast type", "cntl-type-mcast"),
    SOD_ROW(switch_cmd_ignore, "TRUE or FALSE", "L3Sec Enable Disable", "enable_l3sec"),
    SOD_ROW(switch_cmd_ignore, "11bytes len ", "L3Sec Master K chunk1", "chunk1"),
    SOD_ROW(switch_cmd_ignore, "10byte len ", "L3Sec Master K chunk2", "chunk2"),
    SOD_ROW(switch_cmd_ignore, "11bytes len ", "L3Sec Master K chunk3", "chunk3"),
    SOD_HELP(QKCMD_CONTINUE, "e.g. port vmnic1 trunk 43 44 45"),
    SOD_HELP(QKCMD_CONTINUE, "e.g. port aipc access 44"),
    SOD_HELP(QKCMD_CONTINUE, "e.g. port vmnic1 disable"),
    SOD_ROW(switch_count_profile, PROFILE_ARGS, "Switch profile", "profile"),
    SOD_HELP(QKCMD_END, nullptr),
};
#undef SOD_ROW
#undef SOD_HELP

bool is_blank(char c)
{
    // The cast matters because isspace is undefined for negative values, and server-data bytes
    // above 0x7f may be negative as plain char.
    return isspace((unsigned char)c) != 0;
}

// The start of the word after the one at p, or null at the end.
const char *next_word(const char *p, const char *end)
{
    // When p already stands on a blank this loop does nothing and the next one finds the following
    // word. The server-data walk relies on that when an element's last data byte is itself a
    // blank.
    while (p < end && !is_blank(*p))
        p++;
    while (p < end && is_blank(*p))
        p++;
    // Blanks up to the end count as no further word, so a caller that gets a pointer can read at
    // least one byte from it.
    return p < end ? p : nullptr;
}

size_t word_len(const char *p, const char *end)
{
    // The bound is end, not a terminator, since the text and its stored copy are handled by
    // length.
    size_t n = 0;
    while (p + n < end && !is_blank(p[n]))
        n++;
    return n;
}

bool word_is(const char *p, const char *end, const char *word)
{
    // The lengths are compared first, so "types" does not pass for "type" and memcmp stays inside
    // the word.
    size_t n = strlen(word);
    return word_len(p, end) == n && memcmp(p, word, n) == 0;
}

// One server-data element found in the text: its name and its data bytes.
struct server_elem_span {
    // Both pointers point into the walked text and are not terminated; they hold only as long as
    // that text does. name_len is already cut to QK_SERVER_DATA_NAME - 1, leaving room for a
    // terminator in the stored element.
    const char *name;
    size_t name_len;
    const char *data;
    uint32_t length;
};

// What a walk over the server-data block found: whether the text has one,
// and the name of an element whose reading stopped after its name (the
// element at out[count]).
struct server_walk_end {
    bool found;
    const char *partial_name;
    size_t partial_len;
};

// Walks the server-data elements of text[0, length): at most three, each
// "server-data type NAME length N" and N data bytes (at most 1024, never past
// the text). Returns how many were read whole.
uint32_t server_data_walk(const char *text, uint32_t length, server_elem_span *out, server_walk_end *how = nullptr)
{
    // The log lines carry this name also when the walk runs for switch_data_mask.
    const char *fn = "switch_cmd_qwpa_server";
    const char *end = text + length;
    const char *p = nullptr;
    server_walk_end unused;
    // A caller that does not care how the walk ended may pass null; the local stands in, so the
    // code below can write through how without testing it.
    if (!how)
        how = &unused;
    *how = {};
    // Only the first occurrence is searched for, and as plain bytes rather than as a word. Further
    // elements must follow directly on the one before; the loop below does not search again.
    for (const char *s = text; s + 11 <= end; s++)
        if (memcmp(s, "server-data", 11) == 0) {
            p = s;
            break;
        }
    if (!p)
        return 0;
    how->found = true;
    uint32_t n = 0;
    while (n < QK_SERVER_DATA_ELEMS) {
        // The first round passes by the search above. In later rounds this check decides whether
        // the word after the data starts another element or the block is over.
        if ((size_t)(end - p) < 11 || memcmp(p, "server-data", 11) != 0) {
            QK_SWD_LOG(0x10, "%s server-data str %.*s", fn, (int)word_len(p, end), p);
            break;
        }
        const char *w = next_word(p, end);
        if (!w) {
            QK_SWD_LOG(0x10, "%s 1str NULL", fn);
            break;
        }
        if (!word_is(w, end, "type")) {
            QK_SWD_LOG(0x10, "%s type str %.*s", fn, (int)word_len(w, end), w);
            break;
        }
        const char *name = next_word(w, end);
        if (!name) {
            QK_SWD_LOG(0x10, "%s 2str NULL", fn);
            break;
        }
        {
            // The name is noted before the length is read, so that an element breaking off from
            // here on can still be reported through how. The cut to QK_SERVER_DATA_NAME - 1
            // applies to whole elements as well.
            size_t nl = word_len(name, end);
            how->partial_name = name;
            how->partial_len = nl < QK_SERVER_DATA_NAME - 1 ? nl : QK_SERVER_DATA_NAME - 1;
        }
        const char *lw = next_word(name, end);
        if (!lw) {
            QK_SWD_LOG(0x10, "%s 3str NULL", fn);
            break;
        }
        if (!word_is(lw, end, "length")) {
            QK_SWD_LOG(0x10, "%s length str %.*s", fn, (int)word_len(lw, end), lw);
            break;
        }
        const char *nw = next_word(lw, end);
        if (!nw) {
            QK_SWD_LOG(0x10, "%s 4str NULL", fn);
            break;
        }
        // At most 15 characters of the number are taken, so the zeroed buffer stays terminated for
        // strtoul. A word that does not start with a number reads as 0.
        char num[16] = {};
        memcpy(num, nw, word_len(nw, end) < 15 ? word_len(nw, end) : 15);
        uint32_t want = (uint32_t)strtoul(num, nullptr, 10);
        QK_SWD_LOG(0x10, "length read is %d", (int)want);
        // Data starts at the first byte after the number that is not a blank, so an element's data
        // cannot begin with a blank; the bytes after that one may be anything, blanks included.
        const char *data = next_word(nw, end);
        if (!data) {
            QK_SWD_LOG(0x10, "%s 5str NULL", fn);
            break;
        }
        // Two limits apply in turn. With length 2000 and 1500 bytes left, take is 1024 and the
        // element is not cut. With length 100 and 40 bytes left, take becomes 40 and cut is set:
        // the element still counts, but the walk ends after it.
        uint32_t take = want < QK_SERVER_DATA_MAX ? want : QK_SERVER_DATA_MAX;
        bool cut = (size_t)(end - data) < take;
        if (cut)
            take = (uint32_t)(end - data);
        out[n] = {name, how->partial_len, data, take};
        // The element is complete, so its name must no longer be reported as partial; otherwise
        // switch_cmd_qwpa_server would write it a second time, into the slot after it.
        how->partial_name = nullptr;
        n++;
        if (cut) {
            QK_SWD_LOG(0x80, "SWD_SERVER_DATA %s: element %.*s cut short: %u of %u bytes", fn, (int)out[n - 1].name_len,
                       name, take, want);
            break;
        }
        // The next element starts at the word after the last copied byte.
        const char *last = take ? data + take - 1 : data;
        // For "length 4 abcd server-data", last is at the d; next_word leaves that word, skips the
        // blank and lands on the s. Bytes joined to the end of the data without a blank are passed
        // over with it.
        p = next_word(last, end);
        if (!p) {
            QK_SWD_LOG(0x10, "%s 1a-str NULL", fn);
            break;
        }
    }
    return n;
}

void switch_cmd_qwpa_server(const char *text, uint32_t length)
{
    const char *fn = "switch_cmd_qwpa_server";
    // The array exists only between qk_switch_data_init and qk_switch_data_exit; without it there
    // is nowhere to put the elements.
    if (!qk_switch_data.server_data) {
        QK_SWD_LOG(0x80, "%s NULL arg or sever_data", fn);
        return;
    }
    server_elem_span spans[QK_SERVER_DATA_ELEMS];
    server_walk_end how;
    uint32_t n = server_data_walk(text, length, spans, &how);
    // Elements are stored by position, not by name: the first in the text goes to slot 0. Slots
    // the text does not reach keep what they held.
    for (uint32_t i = 0; i < n; i++) {
        qk_server_data_elem *e = &qk_switch_data.server_data[i];
        // The whole field is cleared because qk_get_server_data compares all QK_SERVER_DATA_NAME
        // bytes. Remains of a longer earlier name would make a shorter new one impossible to find.
        memset(e->name, 0, sizeof(e->name));
        memcpy(e->name, spans[i].name, spans[i].name_len);
        memcpy(e->data, spans[i].data, spans[i].length);
        e->length = spans[i].length;
        c_dump(e->name, (const char *)e->data, e->length);
    }
    // An element that stopped after its name has the name written; its
    // length and data stay as they were.
    if (how.partial_name && n < QK_SERVER_DATA_ELEMS) {
        qk_server_data_elem *e = &qk_switch_data.server_data[n];
        memset(e->name, 0, sizeof(e->name));
        memcpy(e->name, how.partial_name, how.partial_len);
    }
    // Having fewer than three elements is logged only if the text has a server-data block at all.
    if (how.found && n < QK_SERVER_DATA_ELEMS)
        QK_SWD_LOG(0x04, "%s only %d server data elements", fn, (int)n);
}

// The argument word of a version line: (major, minor), or (-1, -1) without
// one.
void switch_parse_data_version(const char *args, int32_t *major, int32_t *minor)
{
    *major = *minor = -1;
    // Null leaves (-1, -1), which callers can tell apart from a version that was read.
    if (!args)
        return;
    char *end = nullptr;
    *major = (int32_t)strtoul(args, &end, 0);
    *minor = 0;
    // "2.1" gives (2, 1) and a bare "2" gives (2, 0). Base 0 lets strtoul take hexadecimal with 0x
    // and octal with a leading 0.
    if (end && *end == '.')
        *minor = (int32_t)strtoul(end + 1, nullptr, 0);
}

// After this the next data-version line is compared with (-1, -1), so 1.0 and 2.0 both count as
// newer.
void switch_reset_version(void)
{
    qk_switch_data.last_major = -1;
    qk_switch_data.last_minor = -1;
}

// The stored text as operation 1039 shows it: the master-key chunk lines'
// arguments and the server-data bytes become '*'.
void switch_data_mask(char *copy, uint32_t length)
{
    // Works in place in two passes: first line by line for the chunk keywords, then over the
    // server-data elements. Masking replaces bytes one for one, so lengths and positions stay the
    // same and the second pass still finds its elements.
    uint32_t p = 0;
    while (p < length) {
        while (p < length && is_blank(copy[p]))
            p++;
        uint32_t start = p;
        // A line runs up to a ';' or a byte outside 0x20 to 0x7e, so a newline ends it. p is then
        // the end of the line and start its first byte that is not a blank.
        while (p < length && copy[p] >= 0x20 && copy[p] <= 0x7e && copy[p] != ';')
            p++;
        uint32_t w = start;
        while (w < p && !is_blank(copy[w]))
            w++;
        // The length test comes first, so the byte at start + 5 is known to be inside the word.
        // "chunk1 abc de" becomes "chunk1 *** **", in upper or lower case, while "chunk4" and
        // "chunk10" are left as they are.
        if (w - start == 6 && strncasecmp(copy + start, "chunk", 5) == 0 && copy[start + 5] >= '1' &&
            copy[start + 5] <= '3')
            for (uint32_t i = w; i < p; i++)
                if (!is_blank(copy[i]))
                    copy[i] = '*';
        // Steps over the byte that ended the line. Without it the loop would find an empty line at
        // the same place again and never finish.
        if (p < length)
            p++;
    }
    // The walk goes only as far as the first NUL, or to length if there is none.
    uint32_t text_len = (uint32_t)strnlen(copy, length);
    server_elem_span spans[QK_SERVER_DATA_ELEMS];
    uint32_t n = server_data_walk(copy, text_len, spans);
    // The cast is allowed because the spans point into copy, which the caller owns and may write.
    for (uint32_t i = 0; i < n; i++)
        memset(const_cast<char *>(spans[i].data), '*', spans[i].length);
}

// Brings qk_get_server_data into the form the operation row calls. buf carries the wanted name in
// and the whole element out, which is why the row gives the element's size.
uint32_t op_get_server_data(uint32_t key, void *buf)
{
    return qk_get_server_data(key, buf);
}

// qk_switch_data_init registers this array and qk_switch_data_exit unregisters it with the same
// pointer and count. qk_get_sod sits in another column than the handlers of 1038 and 1017 because
// it also takes a count and fills a buffer of varying size.
const qk_dpa_op_impl qk_switch_data_rows[] = {
    {1038, "qk_get_server_data", nullptr, op_get_server_data, nullptr, nullptr, sizeof(qk_server_data_elem), 0},
    {1039, "qk_get_sod", nullptr, nullptr, qk_get_sod, nullptr, 0, 0},
    {1017, "qk_get_config_from_sys_prof", nullptr, qk_get_config_from_sys_prof, nullptr, nullptr,
     sizeof(qk_sys_prof_cfg), 0},
};

}  // namespace

// Returns 0 rather than QKCMD_STOP, which is what the version handlers return to end a pass early.
int switch_cmd_ignore(char *)
{
    return 0;
}

// The pair is a real version only while a text is being applied: qssnet_switch_data_update resets
// it before and after the second pass, and an end-version line resets it too. At other times both
// are -1.
void switch_last_data_version(int32_t *major, int32_t *minor)
{
    *major = qk_switch_data.last_major;
    *minor = qk_switch_data.last_minor;
}

// Decides whether the rest of the text is applied: 0 lets the parser go on, QKCMD_STOP ends it.
// Only 1.0 and 2.0 get through, and only if newer than the version in force.
int switch_cmd_data_version(char *args)
{
    const char *fn = "switch_cmd_data_version";
    int32_t major, minor;
    switch_parse_data_version(args, &major, &minor);
    if (!args) {
        QK_SWD_LOG(0x80, "SWD_DATA_VER %s: Bad data version (%s)", fn, "NULL");
        switch_reset_version();
        return QKCMD_STOP;
    }
    QK_SWD_LOG(0x10, "%s: version %d.%d", fn, major, minor);
    QK_SWD_LOG(0x10, "Setting card_type to QK_CP_HZQ_AIPC");
    // The card type, its stages and the discovery mode are set for any version line that has an
    // argument, before the version itself is judged. A line refused below has already made these
    // changes.
    qk_card_set_cp_type(1);
    qk_sched_register_card_stages(1);
    // The change is only marked here; the update passes the parameters to the card once, after all
    // lines have run, if qwpa_discovery.changed is set.
    if (qwpa_discovery.params.mode != 1) {
        QK_SWD_LOG(0x10, "Updating version from %d to %d", qwpa_discovery.params.mode, 1);
        qwpa_discovery.params.mode = 1;
        qwpa_discovery_changed();
    }
    // The version in force can only come from an earlier data-version line of the same text. After
    // 2.0, a second 2.0 or a 1.0 without an end-version between them stops the parse.
    if (major < qk_switch_data.last_major ||
        (major == qk_switch_data.last_major && minor <= qk_switch_data.last_minor)) {
        switch_reset_version();
        return QKCMD_STOP;
    }
    qk_switch_data.last_major = major;
    qk_switch_data.last_minor = minor;
    // A version such as 1.5 is newer than (-1, -1) and gets this far, but is logged as invalid
    // below and reset.
    if ((major == 1 || major == 2) && minor == 0) {
        QK_SWD_LOG(0x10, "%s: Entered.", "qk_profile_delete_all");
        // The old profiles and the inband table are emptied before the following lines are
        // applied, so the data-version line has to stand ahead of the profile lines in the text.
        qk_profile_delete_all();
        qk_inb_phys_table_clear();
        return 0;
    }
    QK_SWD_LOG(0x80, "SWD_INVALID_VER Invalid switch data version (%d, %d)", major, minor);
    switch_reset_version();
    return QKCMD_STOP;
}

// Ends the parse in every case. A missing or differing version is only logged; what the lines
// before it have set stays in place.
int switch_cmd_end_version(char *args)
{
    const char *fn = "switch_cmd_end_version";
    int32_t major, minor;
    switch_parse_data_version(args, &major, &minor);
    if (!args)
        QK_SWD_LOG(0x80, "SWD_DATA_VER %s: Bad data version (%s)", fn, "NULL");
    else if (major != qk_switch_data.last_major || minor != qk_switch_data.last_minor)
        QK_SWD_LOG(0x80, "SWD_DATA_VER_LAST %s: Mismatch with last seen data-version. (%d, %d) vs. (%d, %d)", fn,
                   qk_switch_data.last_major, qk_switch_data.last_minor, major, minor);
    switch_reset_version();
    return QKCMD_STOP;
}

// Returns 0 when the text was applied, 1 when it is empty, invalid or without profiles, 2 when
// another update is running and 3 when it equals the stored text. The steps run in a fixed order:
// compare, store, server data, counting pass, applying pass, then the card.
uint32_t qssnet_switch_data_update(uint32_t, const char *text, uint32_t length)
{
    const char *fn = "qssnet_switch_data_update";
    if (length == 0) {
        QK_SWD_LOG(0x80, "SWD_INVAL_ARGS %s: Switch config data has zero length.", fn);
        return 1;
    }
    // Two lengths are in use from here on: length covers the raw bytes that are stored and
    // compared, text_len is what the validation gives back and the parsers work on.
    int text_len = qkcmd_validate_data(text, (int)length);
    if (text_len < 0)
        return 1;
    if (switchdata_in_progress) {
        QK_SWD_LOG(0x08, "switchdata_in_progress is set");
        return 2;
    }
    // Each return below this line has to clear the flag first, or all later updates would be
    // refused with 2.
    switchdata_in_progress = 1;
    qk_switch_data.modified = 1;
    // The lengths are compared before the bytes, so memcmp never reads past either text. A text
    // sent again unchanged does not delete and rebuild the profiles.
    if (qk_switch_data.stored && qk_switch_data.data && qk_switch_data.length == length &&
        memcmp(qk_switch_data.data, text, length) == 0) {
        qk_switch_data.modified = 0;
        switchdata_in_progress = 0;
        QK_SWD_LOG(0x10, "%s: Old OD matched new OD", fn);
        return 3;
    }
    if (qk_switch_data.data) {
        qk_heap_free(qk_datapath_heap, qk_switch_data.data);
        qk_switch_data.data = nullptr;
        qk_switch_data.length = 0;
        qk_switch_data.stored = 0;
    }
    QK_SWD_LOG(0x10, "%s: Old OD doesn't match new OD ", fn);
    // Running out of memory does not stop the update, since everything below reads the caller's
    // text. Only the copy is missing: qk_get_sod then fails, and the same text sent again is
    // applied again instead of returning 3.
    qk_switch_data.data = static_cast<char *>(qk_heap_alloc_internal(qk_datapath_heap, length, fn, __LINE__));
    if (qk_switch_data.data) {
        memcpy(qk_switch_data.data, text, length);
        qk_switch_data.length = length;
        qk_switch_data.stored = 1;
    } else {
        QK_SWD_LOG(0x80, "PLFMESX_NO_MEMORY %s: Could not alloc memory ", fn);
        qk_switch_data.stored = 0;
    }
    QK_SWD_LOG(0x10, "%s: New data being applied ", fn);
    // Server data is read on its own because it is counted by length and may hold bytes that are
    // not keyword lines. It is stored before the profiles are counted, so it is taken even from a
    // text that then ends with 1.
    switch_cmd_qwpa_server(text, (uint32_t)text_len);
    // Ids restart between texts, not in the middle of one: 992 is carried on into this text, 993
    // starts again at 0.
    if (qk_profile_id > 992) {
        QK_SWD_LOG(0x10, "%s: Wrapping around the profile id at %u ", fn, qk_profile_id);
        qk_profile_id = 0;
    }
    // The count is cleared first because the check below must see this text's profiles alone. If
    // there are none, the update ends before a data-version line could delete the profiles now in
    // use.
    qk_switch_profile_count = 0;
    qkcmd_parse_multiple(qk_sod_count_table, text, text_len, 0);
    if (qk_switch_profile_count == 0) {
        QK_SWD_LOG(0x80, "SWD_NO_SYS_PRO %s: No system profiles in switch config data", fn);
        switchdata_in_progress = 0;
        return 1;
    }
    QK_SWD_LOG(0x10, "%s: %d system profiles seen in switch config data", fn, (int)qk_switch_profile_count);
    // Starting from (-1, -1) lets each text carry the same version as the one before. The reset
    // after the pass covers a text that has no end-version line.
    switch_reset_version();
    qkcmd_parse_multiple(qk_sod_table, text, text_len, 0);
    switch_reset_version();
    // Handlers may change several discovery parameters; the card gets them here in one call, and
    // clearing the mark keeps the next update from sending them again.
    if (qwpa_discovery.changed) {
        QK_SWD_LOG(0x10, "Setting QWPA params on DPA");
        qk_card_set_qwpa_config(1, &qwpa_discovery.params);
        qwpa_discovery.changed = 0;
    }
    if (qk_switch_data.modified) {
        QK_SWD_LOG(0x08, "switch data has been modified");
        qk_datapath_card_data_changed();
    }
    switchdata_in_progress = 0;
    return 0;
}

void qk_hostprop_ops_fill(void)
{
    // The table is built in a zeroed local and assigned in one go, so entries not named here are
    // null.
    qk_hostprop_ops_t o{};
    o.port_pg_data_update = qssnet_port_pg_data_update;
    o.apply_profile_to_port = qk_apply_profile_to_port;
    o.get_pc_type_from_profile = qk_get_pc_type_from_profile;
    o.get_uplink_mtu_from_profile = qk_get_uplink_mtu_from_profile;
    o.is_system_port = qk_is_system_port;
    o.is_vtep_vm_port = qk_is_vtep_vm_port;
    o.set_profile_mtu = qk_set_profile_mtu;
    o.set_port_to_vlan = qk_set_port_to_vlan;
    o.pod_config_poll = qkpod_config_poll;
    o.pod_config_get = qkpod_config_get;
    o.pod_config_set = qkpod_config_set;
    o.pod_state_get = qkpod_state_get;
    o.pod_state_set = qkpod_state_set;
    o.remove_interface_od_from_dp = qk_remove_interface_od_from_dp;
    qk_hostprop_ops = o;
}

// Each step that can fail undoes the ones before it, in reverse order, and returns 1 with
// server_data null again. Heap memory comes first, then the pod stores, then the profile list.
uint32_t qk_switch_data_init(void)
{
    const char *fn = "qk_switch_data_init";
    QK_SWD_LOG(0x10, "%s: Initialization ", fn);
    uint32_t size = QK_SERVER_DATA_ELEMS * sizeof(qk_server_data_elem);
    qk_switch_data.server_data =
        static_cast<qk_server_data_elem *>(qk_heap_alloc_internal(qk_datapath_heap, size, fn, __LINE__));
    if (!qk_switch_data.server_data) {
        QK_SWD_LOG(0x80, "%s mem alloc failure", fn);
        return 1;
    }
    memset(qk_switch_data.server_data, 0, size);
    qk_switch_data.data = nullptr;
    qk_switch_data.length = 0;
    qk_switch_data.stored = 0;
    switchdata_in_progress = 0;
    switch_reset_version();
    memset(&qwpa_discovery, 0, sizeof(qwpa_discovery));
    qk_profile_id = 0;
    if (qkpod_stores_init() != 0) {
        qk_heap_free(qk_datapath_heap, qk_switch_data.server_data);
        qk_switch_data.server_data = nullptr;
        return 1;
    }
    if (qk_profile_list_init() != 0) {
        qkpod_stores_exit();
        qk_heap_free(qk_datapath_heap, qk_switch_data.server_data);
        qk_switch_data.server_data = nullptr;
        return 1;
    }
    switch_cmd_stun_clear_registered_hooks();
    // Failing to register the operations is logged but does not fail the start: the update path
    // works without them. The tunnel's rows are tried only when the first registration succeeds.
    if (qk_dpa_op_register(qk_switch_data_rows, (uint32_t)std::size(qk_switch_data_rows)) != 0 ||
        qk_stun_op_rows_register() != 0)
        QK_SWD_LOG(0x80, "SWD_INTERNAL_ERR %s: operation rows not registered", fn);
    // The hooks are published last, when the stores and the profile list behind them exist.
    qk_hostprop_ops_fill();
    return 0;
}

void qk_switch_data_cleanup(void)
{
    const char *fn = "qk_switch_data_cleanup";
    // With no stored text this returns at once, so the discovery parameters and the card are left
    // alone as well.
    if (!qk_switch_data.stored && !qk_switch_data.data) {
        QK_SWD_LOG(0x80, "PLFMESX_INTERNAL_MSG %s: Switch opaque data already cleaned up ", fn);
        return;
    }
    QK_SWD_LOG(0x80, "PLFMESX_NO_MEMORY %s: Freeing memory of len - %u ", fn, qk_switch_data.length);
    qk_switch_data.stored = 0;
    qk_switch_data.length = 0;
    if (qk_switch_data.data)
        qk_heap_free(qk_datapath_heap, qk_switch_data.data);
    qk_switch_data.data = nullptr;
    // The parameters are cleared before they are handed over, so the card receives zeros in place
    // of the last text's values.
    memset(&qwpa_discovery, 0, sizeof(qwpa_discovery));
    qk_card_set_qwpa_config(1, &qwpa_discovery.params);
    uint8_t vmm[64] = {};
    qk_card_update_vmm_dom_config(0, vmm);
    qk_set_vovad_ns_gipo(0);
}

uint32_t qk_switch_data_exit(void)
{
    // The operations come off their tables before the memory they read is freed.
    qk_stun_op_rows_unregister();
    qk_dpa_op_unregister(qk_switch_data_rows, (uint32_t)std::size(qk_switch_data_rows));
    qk_profile_delete_all();
    qk_profile_list_destroy();
    qk_switch_data_cleanup();
    if (qk_switch_data.server_data)
        qk_heap_free(qk_datapath_heap, qk_switch_data.server_data);
    // qk_switch_data_cleanup frees only the text, so the server data is freed here. The null makes
    // qk_get_server_data and switch_cmd_qwpa_server refuse instead of using the old pointer.
    qk_switch_data.server_data = nullptr;
    qkpod_stores_exit();
    return 0;
}

uint32_t qk_get_sod(uint32_t, void *buf, uint32_t *count)
{
    // The caller must set *count to the size of buf beforehand. It is not written back; the return
    // value gives the bytes copied, or 0xFFFFFFFF on failure.
    if (!buf || !count || !qk_switch_data.stored || !qk_switch_data.data) {
        QK_SWD_LOG(0x10, "%s switchdata.data is NULL", "qk_get_sod");
        return 0xFFFFFFFFu;
    }
    // With 5000 bytes stored and room for 4096, 4096 are returned. No terminator is added in
    // either case.
    uint32_t n = *count < qk_switch_data.length ? *count : qk_switch_data.length;
    // The masking needs a copy because it writes in place, and the stored bytes must stay as they
    // came for the update to compare the next text with them.
    char *copy = static_cast<char *>(qk_heap_alloc_internal(qk_datapath_heap, qk_switch_data.length, "qk_get_sod",
                                                            __LINE__));
    if (!copy)
        return 0xFFFFFFFFu;
    memcpy(copy, qk_switch_data.data, qk_switch_data.length);
    switch_data_mask(copy, qk_switch_data.length);
    memcpy(buf, copy, n);
    qk_heap_free(qk_datapath_heap, copy);
    return n;
}

uint32_t qk_get_server_data(uint32_t, void *buf)
{
    const char *fn = "qk_get_server_data";
    // buf is both request and answer: the name in it selects the element, and the element then
    // overwrites all of it. Returns the element's data length, or 0xFFFFFFFF if no name fits.
    if (!buf || !qk_switch_data.server_data) {
        QK_SWD_LOG(0x80, "%s failure", fn);
        return 0xFFFFFFFFu;
    }
    auto *want = static_cast<qk_server_data_elem *>(buf);
    for (uint32_t i = 0; i < QK_SERVER_DATA_ELEMS; i++) {
        const qk_server_data_elem *e = &qk_switch_data.server_data[i];
        // All QK_SERVER_DATA_NAME bytes are compared, so the caller has to fill the rest of the
        // name field with zeros. If two elements share a name, the first is returned.
        if (memcmp(e->name, want->name, QK_SERVER_DATA_NAME) == 0) {
            memcpy(buf, e, sizeof(*e));
            return e->length;
        }
    }
    // The caller's name need not be terminated, so a local copy with a forced terminator is
    // logged.
    char name[QK_SERVER_DATA_NAME];
    memcpy(name, want->name, sizeof(name));
    name[sizeof(name) - 1] = 0;
    QK_SWD_LOG(0x10, "%s - name: %s not found", fn, name);
    return 0xFFFFFFFFu;
}

// Gives out no data and returns -1 unconditionally; qk_get_sod is the way to read the stored text.
int qssnet_switch_data_get(void)
{
    return -1;
}

// Logs the title and the length: the bytes may be certificates or keys.
void c_dump(const char *title, const char *, uint32_t length)
{
    QK_SWD_LOG(0x10, "%s: %u bytes", title ? title : "", length);
}

void od_dump(const char *title, const char *data, uint32_t length)
{
    QK_SWD_LOG(0x10, "%s", title ? title : "");
    if (!data)
        return;
    uint32_t p = 0;
    while (p < length) {
        uint32_t n = 0;
        // A piece ends at a CR, LF or NUL or after 80 characters, so a line of 200 is logged as
        // 80, 80 and 40.
        while (p + n < length && n < 80 && data[p + n] != '\r' && data[p + n] != '\n' && data[p + n] != 0)
            n++;
        QK_SWD_LOG(0x04, "%.*s", (int)n, data + p);
        p += n;
        // A piece shorter than 80 ended at a separator, which is skipped. A full piece may be
        // followed by ordinary text, so nothing is skipped; if a separator does follow, the next
        // round logs an empty line and then passes it.
        if (p < length && n < 80)
            p++;
    }
}
