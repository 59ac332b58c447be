/*
 * Prints the MAC table of a bridge domain, the port-security rows of its ports and the result of a
 * MAC search. Table data comes from numbered data-path calls that fill raw records, decoded here
 * by byte offset. The MAC dump first settles on a bridge domain, translating a VLAN if asked, then
 * reads its limits and names, and then walks the entries with the last MAC as cursor, using the
 * age helper for each row. The port walk does the same with the last LTL and the row printer.
 * Either walk ends at the first nonzero status, and nothing is kept between calls.
 */
#include "qk_cmd_l2_print.h"

#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_hswcmd_indirect.h"
#include "qk_byteorder.h"
#include "qk_mactext.h"

namespace {

enum : uint16_t {
    OP_GET_NEXT_BD_PORT = 9,
    OP_GET_BD_FT_ENTRY_COUNT = 10,
    OP_GET_BD_FT_ENTRY_MAX = 11,
    OP_GET_BD_FT_TIMEOUT = 13,
    OP_GET_NEXT_BD_FT_ENTRY = 15,
    OP_GET_BD_INFO = 48,
    OP_GET_PORT_SEC_INFO = 222,
    OP_GET_PORT_VETH_IF_INDEX = 281,
    OP_GET_SECURE_PORT_TIMEOUT = 287,
    OP_VLAN_GET_EXACT_HWBD = 689,
};
// Command-API operation of the daemon's port-security settings.
constexpr uint16_t API_GET_PORT_SEC_DATA = 13;
// The port key that asks for the resolved value.
constexpr uint32_t PORT_KEY_RESOLVED = 1u << 25;

// Port-security record (operation 222): offsets.
enum : uint32_t {
    // The name fills bytes 10 to 73 of the 84-byte record and may use all 64, so a reader has to
    // add its own terminator.
    PSEC_NAME = 10,
    PSEC_NAME_LEN = 64,
    PSEC_FLAGS = 80,
};
enum : uint8_t {
    PSEC_DSM = 0x02,
    PSEC_AGING_ABS = 0x04,
    PSEC_AGING_INACTIVE = 0x08,
    PSEC_NO_TIMEOUT = 0x10,
};

// The daemon's port-security settings of a port (command-API 13).
struct __attribute__((packed)) qk_port_sec_data {
    // Packed to 4 + 2 + 1 + 1 + 4 = 12 bytes, the size handed to the daemon call; a changed field
    // shifts everything after it.
    uint32_t if_index;
    uint16_t max_secure;
    uint8_t aging_flags;
    uint8_t sticky_flags;
    uint32_t aging_time;
};
static_assert(sizeof(qk_port_sec_data) == 12);
// These have the values of PSEC_AGING_ABS and PSEC_AGING_INACTIVE but are tested in the daemon's
// aging_flags, not in the record's flags byte; the sticky bit is tested in sticky_flags.
constexpr uint8_t SEC_DATA_AGING_ABSOLUTE = 0x04, SEC_DATA_AGING_INACTIVE = 0x08;
constexpr uint8_t SEC_DATA_STICKY = 0x20;

// Reads one 32-bit value and returns the call's status. The value is cleared beforehand, so it
// starts from 0 even if the call fails.
uint32_t word_get(uint16_t op, uint32_t key, uint32_t *value)
{
    *value = 0;
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, value, sizeof *value, &count);
}

}  // namespace

uint32_t qk_get_mac_age(uint32_t ltl, uint8_t flags, uint32_t last_seen, uint32_t uptime, uint32_t)
{
    if (flags & QK_FTE_STATIC)
        return 0;
    uint8_t psec[QK_PORT_SEC_INFO_SIZE] = {};
    uint32_t count = 1;
    // The status is not looked at: if the call fails and leaves the zeroed record alone, no ageing
    // bit is set and a secure entry gets age 0.
    qk_dpa_call_indirect1(OP_GET_PORT_SEC_INFO, ltl, QK_DPA_FLAG_OUT, psec, sizeof psec, &count);
    if (!(flags & QK_FTE_SECURE))
        return uptime - last_seen;
    uint32_t timeout = 0;
    // Only the success of this call matters, the timeout itself is not used further.
    if (word_get(OP_GET_SECURE_PORT_TIMEOUT, ltl, &timeout) != 0)
        return 0;
    uint8_t f = psec[PSEC_FLAGS];
    // The no-timeout bit overrides both ageing bits: flags 0x08 give the elapsed time, say 500 -
    // 380 = 120, while 0x18 give 0.
    if (!(f & PSEC_NO_TIMEOUT) && (f & (PSEC_AGING_ABS | PSEC_AGING_INACTIVE)))
        return uptime - last_seen;
    return 0;
}

uint32_t qk_l2_table_dump(uint32_t id, uint32_t by_bd)
{
    uint32_t bd = id;
    uint32_t count = 1;
    if (by_bd == 0) {
        uint8_t look[QK_BD_INFO_SIZE] = {};
        // The lookup record goes in with just the VLAN and kind 1 set and comes back with the
        // bridge domain filled in.
        uint16_t vlan = (uint16_t)id, kind = 1;
        memcpy(look + QK_BD_INFO_VLAN, &vlan, 2);
        memcpy(look + QK_BD_INFO_KIND, &kind, 2);
        if (qk_dpa_call_indirect1(OP_VLAN_GET_EXACT_HWBD, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, look, sizeof look,
                                  &count) != 0) {
            hsw_rcli_printf("Can't find BD for VLAN %d\n", (int)id);
            return QK_DPA_STATUS_NOPORT;
        }
        bd = qk_get_host32(look + QK_BD_INFO_BD);
    }
    uint32_t max = 0, cnt = 0, timeout = 0, st;
    // The chain stops at the first failing read and st then holds that call's status, so nothing
    // has been printed when it is returned.
    if ((st = word_get(OP_GET_BD_FT_ENTRY_MAX, bd, &max)) != 0 || (st = word_get(OP_GET_BD_FT_ENTRY_COUNT, bd, &cnt)) != 0 ||
        (st = word_get(OP_GET_BD_FT_TIMEOUT, bd, &timeout)) != 0)
        return st;
    // The spare last byte is not offered to the call and stays 0, so a name that ran to the end of
    // the record would still be terminated for %s.
    uint8_t info[QK_BD_INFO_SIZE + 1] = {};
    if ((st = qk_dpa_call_indirect1(OP_GET_BD_INFO, bd, QK_DPA_FLAG_OUT, info, QK_BD_INFO_SIZE, &count)) != 0)
        return st;
    const char *name = (const char *)info + QK_BD_INFO_NAME;
    const bool segment = qk_get_host16(info + QK_BD_INFO_SEG_FLAG) == 1;
    const bool native = qk_get_host32(info + QK_BD_INFO_ENCAP) == 1;
    const bool leaf = qk_cmd_hsw_is_leaf_mode() != 0;
    hsw_rcli_printf("Bridge domain %4d brtmax %d, brtcnt %d, timeout %d\n", (int)bd, (int)max, (int)cnt, (int)timeout);
    if (segment)
        hsw_rcli_printf("Segment ID %d, swbd %d, \"%s\"\n", (int)qk_get_host32(info + QK_BD_INFO_SEG_ID),
                        (int)qk_get_host32(info + QK_BD_INFO_SWBD), name);
    else
        hsw_rcli_printf("VLAN %d, swbd %d, \"%s\"\n", qk_get_host16(info + QK_BD_INFO_VLAN), (int)qk_get_host32(info + QK_BD_INFO_SWBD),
                        name);

    // Cursor of the walk: it starts as all zeros and then holds the MAC of the row printed last.
    uint8_t mac[6] = {};
    bool first = true;
    for (;;) {
        uint8_t e[QK_MAC_ENTRY_SIZE] = {};
        uint32_t c1 = 1, c2 = 1;
        // The cursor goes in as the first buffer and the entry comes back in the second. An error
        // part way looks the same as the end of the table, and the dump still returns 0.
        if (qk_dpa_call_indirect2(OP_GET_NEXT_BD_FT_ENTRY, bd, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2, mac,
                                  sizeof mac, &c1, e, sizeof e, &c2) != 0)
            break;
        // The heading waits for the first entry, so an empty table prints none.
        if (first) {
            hsw_rcli_printf("Flags:  P - PVLAN  S - Secure  D - Drop\n");
            if (segment && !native)
                hsw_rcli_printf("       Type         MAC Address   LTL   timeout   Flags    PVLAN    Remote IP    DSN    "
                                "Slot\n");
            else if (leaf)
                hsw_rcli_printf("       Type         MAC Address   LTL   timeout   Flags    PVLAN              Encapid\n");
            else
                hsw_rcli_printf("       Type         MAC Address   LTL   timeout   Flags    PVLAN\n");
            first = false;
        }
        const uint8_t *m = e + 16;
        const uint8_t flags = e[22];
        char text[32];
        snprintf(text, sizeof text, "%s%s%s", (flags & QK_FTE_PVLAN) ? "P" : "", (flags & QK_FTE_SECURE) ? "S" : "",
                 (flags & QK_FTE_DROP) ? "D" : "");
        size_t n = strlen(text);
        // The letters are padded to ten characters so that the PVLAN number starts in a fixed
        // column: flags 0x0C give "PS", eight blanks, then the number in four places. Ten
        // characters plus at most eleven for the number fit the 32 bytes.
        while (n < 10)
            text[n++] = ' ';
        text[n] = '\0';
        if (flags & QK_FTE_PVLAN)
            snprintf(text + n, sizeof text - n, "%4d", (int)qk_get_host32(e + 4));
        char remote[20];
        snprintf_ip_address(remote, sizeof remote, qk_get_host32(e + 28));
        // The software-install bit wins over the static one, so flags 0x41 count as SW_INSTALL.
        // The %7.7s below cuts that word to "SwInsta".
        enum { DYNAMIC, STATIC, SW_INSTALL } type =
            (flags & QK_FTE_SW_INSTALL) ? SW_INSTALL : (flags & QK_FTE_STATIC) ? STATIC : DYNAMIC;
        const char *word = type == SW_INSTALL ? "SwInstall" : type == STATIC ? "Static" : "Dynamic";
        // A dynamic entry shows its remote address in every segment domain, the other types only
        // where the encapsulation is not native.
        bool show_remote = type == DYNAMIC ? segment : segment && !native;
        const uint32_t ltl = qk_get_host32(e);
        hsw_rcli_printf("    %7.7s   %s %5d %9d   %10s   %15s", word, qk_mac_str(m).s, (int)ltl,
                        (int)qk_get_mac_age(ltl, flags, qk_get_host32(e + 8), qk_get_host32(e + 12), timeout),
                        text, show_remote ? remote : "");
        if (segment)
            hsw_rcli_printf("   %3d ", e[23]);
        if (type == STATIC && leaf)
            hsw_rcli_printf("0x%x\n", qk_get_host32(e + 40));
        else if (type == SW_INSTALL)
            hsw_rcli_printf("   %3d \n", (int)qk_get_host32(e + 36));
        else
            hsw_rcli_printf("\n");
        // Moves the cursor on; without this the next call would ask for the same entry again.
        memcpy(mac, m, sizeof mac);
    }
    hsw_rcli_printf("\n");
    return 0;
}

int print_ltl_found(const char *label, int port)
{
    char line[256];
    if (port == -1) {
        // The result is snprintf's count, newline included: the label "Static" gives 29.
        int n = snprintf(line, sizeof line, "%s MAC Address not found\n", label);
        hsw_rcli_printf("%s", line);
        return n;
    }
    snprintf(line, sizeof line, "Found %s MAC Address on port %d   MORE TBD\n", label, port);
    hsw_rcli_printf("%s", line);
    int n = snprintf(line, sizeof line, "    Last heard from %d seconds ago\n", 2);
    hsw_rcli_printf("%s", line);
    return n;
}

void qk_show_portsec_stats_header(void)
{
    hsw_rcli_printf("  LTL   if_index  Max         Aging   Aging     DSM  Sticky   VM\n"
                    "                  Secure      Time    Type      Bit  Enabled  Name\n"
                    "                  Addresses\n");
}

void qk_show_portsec_stats_row(uint32_t ltl, bool per_bd)
{
    uint32_t count = 1;
    uint8_t psec[QK_PORT_SEC_INFO_SIZE + 1] = {};
    // Only this read uses the resolved key; the next two pass the plain LTL. All three must
    // succeed before anything is printed, so a row is never partial.
    if (qk_dpa_call_indirect1(OP_GET_PORT_SEC_INFO, ltl | PORT_KEY_RESOLVED, QK_DPA_FLAG_OUT, psec,
                              QK_PORT_SEC_INFO_SIZE, &count) != 0)
        return;
    uint32_t if_index = 0;
    if (word_get(OP_GET_PORT_VETH_IF_INDEX, ltl, &if_index) != 0)
        return;
    qk_port_sec_data d = {};
    d.if_index = if_index;
    if (qk_hswcmd_call_indirect1(API_GET_PORT_SEC_DATA, ltl, QK_DPA_FLAG_OUT, &d, sizeof d, &count) != 0)
        return;
    const uint8_t f = psec[PSEC_FLAGS];
    // A domain's listing takes inactivity ageing from the data path's
    // flags, the all-ports listing from the daemon's ageing type.
    const bool inactive = per_bd ? (f & PSEC_AGING_INACTIVE) != 0 : (d.aging_flags & SEC_DATA_AGING_INACTIVE) != 0;
    // Absolute ageing is tested first, so a port with both bits, aging_flags 0x0C, shows
    // "Absolute".
    const char *aging = (d.aging_flags & SEC_DATA_AGING_ABSOLUTE) ? "Absolute" : inactive ? "Inactive" : "None";
    char name[PSEC_NAME_LEN + 1] = {};
    // The copy has one byte more than the field, which keeps a full 64-character name terminated.
    memcpy(name, psec + PSEC_NAME, PSEC_NAME_LEN);
    hsw_rcli_printf(per_bd ? "%5d   %8x  %9d   %5d   %8s  %3s  %7s  %7s\n"
                           : "%5d   %8x  %9d   %5d  %8s  %3s  %7s  %7s\n",
                    (int)ltl, if_index, d.max_secure, (int)d.aging_time, aging, (f & PSEC_DSM) ? "Set" : "Clr",
                    (d.sticky_flags & SEC_DATA_STICKY) ? "Yes" : "No", name[0] ? name : "None");
}

int qk_show_portsec_stats_bd(uint32_t bd)
{
    qk_show_portsec_stats_header();
    // Start value of the cursor; the call reads the previous LTL from this variable and writes the
    // next one into it.
    uint32_t ltl = 0xFFFFFFFFu;
    for (;;) {
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_GET_NEXT_BD_PORT, bd, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, &ltl, sizeof ltl,
                                  &count) != 0)
            break;
        qk_show_portsec_stats_row(ltl, true);
    }
    return 0;
}
