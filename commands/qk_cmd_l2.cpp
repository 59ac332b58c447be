/*
 * Shows MAC table contents, counters and port-security statistics, and removes a single MAC entry
 * from a bridge domain. Handlers that take a VLAN check its range first; those that work on a
 * bridge domain then translate the VLAN or name through a lookup record that serves as both
 * request and reply. The bridge domain found this way selects what the next call shows or removes.
 * Printing of the table and of port-security statistics is left to the shared L2 printers.
 */
#include "qk_cmd_l2.h"

#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_bd_info.h>
#include <hsw/qk_fte.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_l2_print.h"
#include "qk_log.h"

namespace {

enum : uint16_t {
    OP_REMOVE_BD_FT_ENTRY = 18,
    OP_GET_FT_EMERGENCY_AGING_STATS = 574,
    OP_GET_NUM_FT_ENTRIES = 598,
    OP_VLAN_LOOKUP_HWBD = 621,
    OP_GET_HWBD_FOR_BDNAME = 629,
    OP_COUNT_L2_MD_ENTRIES = 848,
};
constexpr uint32_t VLAN_LIMIT = 4095;

// Packed to 12 bytes, as the data path call fills it raw; natural alignment of the 64-bit total
// could pad it to 16.
struct __attribute__((packed)) qk_num_ft_entries {
    uint64_t total;
    uint32_t vnic;
};
static_assert(sizeof(qk_num_ft_entries) == 12);

// The bridge domain of a lookup record sent to op: 0 when the call fails.
uint32_t bd_lookup(uint16_t op, uint8_t *rec)
{
    // rec must hold QK_BD_INFO_SIZE bytes with the request already filled in; the reply overwrites
    // it. Zero means "not found" to the callers, whether the call failed or the record came back
    // with 0.
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, rec, QK_BD_INFO_SIZE, &count) != 0)
        return 0;
    uint32_t bd;
    // Copied bytewise because a field inside a byte array need not be aligned for a 32-bit read.
    memcpy(&bd, rec + QK_BD_INFO_BD, sizeof bd);
    return bd;
}

// The bridge domain of a VLAN (operation 621): 0 when there is none.
uint32_t bd_of_vlan(uint32_t vlan)
{
    uint8_t rec[QK_BD_INFO_SIZE];
    qk_bd_info_vlan_request(rec, (uint16_t)vlan);
    return bd_lookup(OP_VLAN_LOOKUP_HWBD, rec);
}

}  // namespace

int qk_l2_table_dump_vlan(char *args)
{
    if (!args)
        return -1;
    uint32_t vlan;
    if (!qk_cmd_number(args, "VLAN", 0, VLAN_LIMIT - 1, &vlan)) {
        hsw_rcli_printf("Invalid VLAN, VLAN has to be less than %d\n", (int)VLAN_LIMIT);
        return -1;
    }
    // Any non-zero status from the dump becomes a refusal naming the VLAN and the status, and the
    // command returns -1.
    if (uint32_t st = qk_l2_table_dump(vlan, 0)) {
        qkcmd_refusal("no MAC table for VLAN %u (status %u)", vlan, st);
        return -1;
    }
    return 0;
}

int qk_l2_table_num_entries_dump(char *)
{
    qk_num_ft_entries n = {};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_GET_NUM_FT_ENTRIES, 0, QK_DPA_FLAG_OUT, &n, sizeof n, &count) == 0)
        hsw_rcli_printf("VNIC Entries %u Total FT Entries %llu\n", n.vnic, (unsigned long long)n.total);
    // The aging counters are printed even if the entry count could not be read, and the command
    // returns 0 either way.
    qk_l2_table_aging_stats();
    return 0;
}

void qk_l2_table_aging_stats(void)
{
    // The call fills six words, of which only words 1 and 5 are shown. On failure nothing is
    // printed.
    uint32_t aging[6] = {};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_GET_FT_EMERGENCY_AGING_STATS, 0, QK_DPA_FLAG_OUT, aging, sizeof aging, &count) != 0)
        return;
    hsw_rcli_printf("Aged entries %u\n", aging[1]);
    hsw_rcli_printf("Rejected entries %u\n", aging[5]);
}

int qk_show_l2_md_num(char *)
{
    // Must start zeroed and live outside the loop: each call takes the whole record back in, with
    // slot as the position to go on from. A fresh record per round would start the count over.
    qk_l2_md_count c = {};
    do {
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_COUNT_L2_MD_ENTRIES, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, &c, sizeof c,
                                  &count) != 0) {
            QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "%s: Failed to send Mac distribution entries\n",
                   "qk_show_l2_md_num");
            // Counts gathered before the failure are dropped, and the result is 1 here, not -1.
            return 1;
        }
    } while (c.slot != 0);
    hsw_rcli_printf("Local L2 Mac Distribution entries = %d\n", (int)c.local);
    hsw_rcli_printf("Remote L2 Mac Distribution entries = %d\n", (int)c.remote);
    hsw_rcli_printf("Total L2 Mac Distribution entries = %d\n", (int)c.total);
    return 0;
}

int qk_show_portsec_stats_vlan(char *args)
{
    if (!args) {
        hsw_rcli_printf("Insufficient arguments provided to the command\n");
        return -1;
    }
    uint32_t vlan;
    // No message is printed here, because qk_cmd_number has already given the reason for the
    // refusal.
    if (!qk_cmd_number(args, "VLAN", 1, VLAN_LIMIT, &vlan))
        return -1;
    uint8_t rec[QK_BD_INFO_SIZE];
    qk_bd_info_vlan_request(rec, (uint16_t)vlan);
    uint32_t count = 1;
    // Unlike bd_lookup, this keeps a failed call apart from the value in the record, so the
    // failure gets its own message.
    if (qk_dpa_call_indirect1(OP_VLAN_LOOKUP_HWBD, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, rec, sizeof rec, &count) !=
        0) {
        hsw_rcli_printf("Unable to lookup HWBD for vlan %d\n", (int)vlan);
        return -1;
    }
    uint32_t bd;
    memcpy(&bd, rec + QK_BD_INFO_BD, sizeof bd);
    qk_show_portsec_stats_bd(bd);
    return 0;
}

// For "<mac> vlan 10" the MAC goes into the entry, "vlan" selects the lookup, 10 is translated to
// its bridge domain, and the removal is sent with that domain as key. With "bd-name" the domain is
// looked up by name instead.
int qk_clear_portsec_entry(char *args)
{
    // Every argument error ends the command before anything is sent: a
    // request with BD 0 and the zero MAC would clear what nobody asked for.
    if (!args) {
        hsw_rcli_printf("Incorrect MAC Address \n");
        return -1;
    }
    char text[QK_CMD_ARGS_MAX + 1];
    strncpy(text, args, QK_CMD_ARGS_MAX);
    text[QK_CMD_ARGS_MAX] = '\0';
    char mac_word[QK_CMD_ARGS_MAX + 1];
    strncpy_until_space(mac_word, sizeof mac_word, text);
    // The MAC sits at offset 16 of the entry; all other bytes stay zero in the request.
    uint8_t entry[QK_MAC_ENTRY_SIZE] = {};
    if (qk_parse_mac_address(entry + 16, mac_word) != 0) {
        hsw_rcli_printf("Incorrect MAC Address \n");
        return -1;
    }
    char *kind = qk_find_next_arg(text);
    uint32_t bd = 0;
    // Only the first six characters are compared, so a longer word such as "bd-names" also selects
    // the lookup by name.
    if (kind && strncmp(kind, "bd-name", 6) == 0) {
        char *name = qk_find_next_arg(kind);
        if (!name) {
            hsw_rcli_printf("Missing bd-name\n");
            return -1;
        }
        char word[QK_BD_NAME_MAX + 1];
        strncpy_until_space(word, sizeof word, name);
        // Zeroed first, because the copy below brings the name without its terminator.
        uint8_t rec[QK_BD_INFO_SIZE] = {};
        memcpy(rec + QK_BD_INFO_NAME, word, strlen(word));
        bd = bd_lookup(OP_GET_HWBD_FOR_BDNAME, rec);
        if (bd == 0) {
            hsw_rcli_printf("Could not find bd %s. Command failed\n", word);
            return -1;
        }
    } else if (kind && strncmp(kind, "vlan", 4) == 0) {
        char *vlan = qk_find_next_arg(kind);
        if (!vlan) {
            hsw_rcli_printf("Missing vlan id. Command failed\n");
            return -1;
        }
        // This short copy serves only the messages; the number is parsed from the argument text
        // itself.
        char word[16];
        strncpy_until_space(word, sizeof word, vlan);
        uint32_t id;
        if (!qk_cmd_number(vlan, "VLAN", 1, VLAN_LIMIT, &id)) {
            hsw_rcli_printf("Could not find vlan %s. Command failed\n", word);
            return -1;
        }
        bd = bd_of_vlan(id);
        // Bridge domain 0 means that the lookup gave nothing, so the command stops before the
        // removal is sent.
        if (bd == 0) {
            hsw_rcli_printf("Could not find vlan %s. Command failed\n", word);
            return -1;
        }
    } else {
        hsw_rcli_printf("Specify a vlan or bd-name\n");
        return -1;
    }
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_REMOVE_BD_FT_ENTRY, bd, QK_DPA_FLAG_IN, entry, sizeof entry, &count) == 0)
        hsw_rcli_printf("Secure mac entry cleared\n");
    else {
        hsw_rcli_printf("Command failed\n");
        return -1;
    }
    return 0;
}
