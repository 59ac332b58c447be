// MAC table shows: the forwarding table per bridge domain (all, by name, by
// segment id), in hash-slot order with a count per slot, the get-MAC list of
// a domain and the MAC address of every port.
#include "qk_cmd_mac.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_bd.h"
#include "qk_cmd_l2_print.h"
#include "qk_cmd_port_info.h"
#include "qk_byteorder.h"
#include "qk_mactext.h"

namespace {

enum : uint16_t {
    OP_GET_BD_FT_TIMEOUT = 13,
    OP_GET_PORT_MAC_ADDR = 68,
    OP_GET_NEXT_BD_FT_ENTRY_SLOTWISE = 573,
    OP_GET_MAC_DUMP = 931,
};
constexpr size_t ARGS_BUF = 240;

// The slot-order record of operation 573: domain, slot, then the MAC entry.
constexpr uint32_t QK_SLOT_ENTRY_SIZE = 52;
enum : uint32_t {
    SLOT_BD = 0,
    SLOT_SLOT = 4,
    SLOT_LTL = 8,
    SLOT_PVLAN = 12,
    SLOT_STAMP = 16,
    SLOT_UPTIME = 20,
    SLOT_MAC = 24,
    SLOT_FLAGS = 30,
};

// The get-MAC buffer of operation 931.
constexpr uint32_t QK_GET_MAC_ENTRIES = 50;
struct __attribute__((packed)) qk_get_mac_entry {
    uint32_t last_sent;
    uint32_t last_sent_high;
    uint8_t sent;
    uint8_t mac[6];
    uint8_t pad;
};
static_assert(sizeof(qk_get_mac_entry) == 16);
struct qk_get_mac_info {
    uint32_t slot;
    uint32_t count;
    qk_get_mac_entry entry[QK_GET_MAC_ENTRIES];
};
static_assert(sizeof(qk_get_mac_info) == 808);

// The first word of the argument text in a 240-byte copy; null when none.
char *first_word(const char *args, char *text)
{
    if (!args)
        return nullptr;
    strncpy(text, args, ARGS_BUF - 1);
    text[ARGS_BUF - 1] = '\0';
    char *save = nullptr;
    return strtok_r(text, " \n", &save);
}

// The flags field of a slot-order row: P, S and D from column 0, cut after
// column 10 or, for a private-VLAN entry, after the secondary VLAN there.
void flags_text(uint8_t flags, uint32_t pvlan, char *out)
{
    char field[32];
    memset(field, ' ', 31);
    field[31] = '\0';
    int at = 0;
    if (flags & QK_FTE_PVLAN)
        field[at++] = 'P';
    if (flags & QK_FTE_SECURE)
        field[at++] = 'S';
    if (flags & QK_FTE_DROP)
        field[at++] = 'D';
    if (flags & QK_FTE_PVLAN)
        snprintf(field + 10, sizeof field - 10, "%4d", (int)pvlan);
    else
        field[10] = '\0';
    memcpy(out, field, sizeof field);
}

}  // namespace

int qk_cmd_l2_table_dump_all(char *args)
{
    if (!hsw_rcli_fromdpa) {
        for (uint32_t bd = 0; qk_bd_next(bd, &bd);)
            qk_l2_table_dump(bd, 1);
        return 0;
    }
    char text[ARGS_BUF];
    char *w = first_word(args, text);
    uint32_t cookie = 0;
    if (w && !qk_cmd_number(w, "cookie", 0, QK_BD_LIMIT - 1, &cookie)) {
        hsw_rcli_printf("Invalid BD, BD has to be less than %d\n", (int)QK_BD_LIMIT);
        return -1;
    }
    uint32_t bd = cookie;
    for (int i = 0; i < 2; i++) {
        if (!qk_bd_next(bd, &bd)) {
            hsw_rcli_more_output = 0;
            return 0;
        }
        qk_l2_table_dump(bd, 1);
    }
    hsw_rcli_more_output = bd;
    return 0;
}

int qk_l2_table_dump_bdname(char *args)
{
    char text[ARGS_BUF];
    char *w = first_word(args, text);
    // A text of blanks has no name to look up: the same answer as none.
    if (!w) {
        hsw_rcli_printf("Insufficient arguments provided to the command\n");
        return -1;
    }
    qk_cmd_bd_info rec;
    uint32_t bd = qk_bd_lookup_name(w, &rec);
    if (bd == 0) {
        hsw_rcli_printf("No BD found with name %s \n", w);
        return -1;
    }
    qk_l2_table_dump(bd, 1);
    return 0;
}

int qk_l2_table_dump_segid(char *args)
{
    if (!args) {
        hsw_rcli_printf("Syntax: hswcmd show l2 segment <seg-id>\n");
        return -1;
    }
    uint32_t id;
    if (!qk_cmd_number(args, "segment ID", 1, UINT32_MAX, &id)) {
        hsw_rcli_printf("Invalid Segment ID\n");
        return -1;
    }
    qk_cmd_bd_info rec;
    uint32_t bd = qk_bd_lookup_segid(id, &rec);
    if (bd == 0) {
        hsw_rcli_printf("No BD found for Segment ID %d\n", (int)id);
        return -1;
    }
    qk_l2_table_dump(bd, 1);
    return 0;
}

int qk_l2_table_dump_slotwise(char *)
{
    uint32_t key = 0, groups = 0, count = 0, prev_slot = 0;
    bool have_prev = false;
    uint8_t mac[6] = {};
    for (;;) {
        uint8_t e[QK_SLOT_ENTRY_SIZE] = {};
        uint32_t c1 = 1, c2 = 1;
        if (qk_dpa_call_indirect2(OP_GET_NEXT_BD_FT_ENTRY_SLOTWISE, key,
                                  QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2, mac, sizeof mac, &c1, e, sizeof e,
                                  &c2) != 0)
            break;
        const uint32_t bd = qk_get_le32(e + SLOT_BD), slot = qk_get_le32(e + SLOT_SLOT);
        uint32_t timeout = 0;
        qk_cmd_bd_info rec = {};
        if (qk_port_call(OP_GET_BD_FT_TIMEOUT, bd, QK_DPA_FLAG_OUT, &timeout, sizeof timeout) != 0 ||
            qk_bd_get_info(bd, &rec) != 0)
            return 0;
        const bool segment = rec.seg_flag == 1;
        if (!have_prev || slot != prev_slot) {
            groups++;
            if (have_prev)
                hsw_rcli_printf("Slot count:%d\n", (int)count);
            count = 1;
            hsw_rcli_printf("\nL2 Table Slot::%d\n", (int)groups);
            hsw_rcli_printf("Flags:  P - PVLAN  S - Secure  D - Drop\n");
            hsw_rcli_printf(segment ? "SegID      Type         MAC Address   LTL   timeout   Flags    PVLAN\n"
                                    : "VLAN       Type         MAC Address   LTL   timeout   Flags    PVLAN\n");
        } else {
            count++;
        }
        have_prev = true;
        prev_slot = slot;
        const uint8_t flags = e[SLOT_FLAGS];
        const uint8_t *m = e + SLOT_MAC;
        const uint32_t ltl = qk_get_le32(e + SLOT_LTL);
        char text[32];
        flags_text(flags, qk_get_le32(e + SLOT_PVLAN), text);
        const char *type = (flags & QK_FTE_SW_INSTALL) ? "SwInstall" : (flags & QK_FTE_STATIC) ? "Static" : "Dynamic";
        hsw_rcli_printf("%4d    %7.7s   %s %5d %9d   %10s\n",
                        segment ? (int)rec.seg_id : (int)rec.vlan, type, qk_mac_str(m).s, (int)ltl,
                        (int)qk_get_mac_age(ltl, flags, qk_get_le32(e + SLOT_STAMP), qk_get_le32(e + SLOT_UPTIME),
                                            timeout),
                        text);
        memcpy(mac, m, sizeof mac);
        key = bd;
    }
    if (count != 0)
        hsw_rcli_printf("Slot count:%d\n", (int)count);
    return 0;
}

int qk_get_mac_table_dump(char *args)
{
    if (!args) {
        hsw_rcli_printf("Insufficient arguments provided to the command\n");
        return -1;
    }
    char text[ARGS_BUF];
    char *w = first_word(args, text);
    if (!w) {
        hsw_rcli_printf("Insufficient arguments provided to the command\n");
        return -1;
    }
    qk_cmd_bd_info rec;
    const uint32_t bd = qk_bd_lookup_name(w, &rec);
    if (bd == 0) {
        qkcmd_refusal("no bridge domain named %s", w);
        return -1;
    }
    hsw_rcli_printf("Printing get-mac for BD %s\n", w);
    std::unique_ptr<qk_get_mac_info> info(new (std::nothrow) qk_get_mac_info);
    if (!info) {
        hsw_rcli_printf("Error allocating get mac info struct\n");
        return -1;
    }
    memset(info.get(), 0, sizeof *info);
    hsw_rcli_printf("BD       MAC Address     Sent flag    Last sent time\n");
    for (;;) {
        // The whole buffer goes as the count: the cursor and count words and
        // the room for 50 entries.
        uint32_t count = sizeof *info;
        if (qk_dpa_call_indirect1(OP_GET_MAC_DUMP, bd, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, info.get(),
                                  0, &count) != 0)
            break;
        // An answer never holds more than the buffer's 50 entries.
        const uint32_t n = info->count < QK_GET_MAC_ENTRIES ? info->count : QK_GET_MAC_ENTRIES;
        for (uint32_t i = 0; i < n; i++) {
            const qk_get_mac_entry &g = info->entry[i];
            hsw_rcli_printf("%d  %s    %d        %u\n", (int)rec.swbd, qk_mac_str(g.mac).s, g.sent, g.last_sent);
        }
        if (n == 0)
            break;
    }
    return 0;
}

int qk_cmd_port_table_mac_dump(char *)
{
    hsw_rcli_printf("  LTL     Mac Address\n");
    int32_t prev = -1;
    uint32_t ltl = 0;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        uint8_t m[6] = {};
        uint32_t count = sizeof m;
        if (qk_dpa_call_indirect1(OP_GET_PORT_MAC_ADDR, ltl, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, m, 0, &count) != 0)
            continue;
        hsw_rcli_printf("%5d     %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", (int)ltl, m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    return 0;
}
