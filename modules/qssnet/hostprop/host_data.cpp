// The host text: keyword lines of the host's configuration for this switch,
// of which only the slot is taken.
#include <cstdio>
#include <cstring>

#include "hostprop/qk_switch_data.h"
#include "card/qk_card.h"
#include "qk_cmdparse.h"

namespace {

// Parses the host's keyword text against a command table and writes the card's slot back out as a
// line of the same form. An update validates the text, sets hostdata_in_progress and runs the
// parser over qk_host_data_table, whose rows lead to the slot and port handlers below. While the
// flag is set, a further update returns 1 without parsing.
uint32_t hostdata_in_progress;

#define HOD_ROW(handler, args, help, ...) {QKCMD_COMMAND, handler, nullptr, help, args, {__VA_ARGS__}, 0}
#define HOD_HELP(kind, text) {kind, nullptr, nullptr, text, nullptr, {}, 0}
qkcmd_entry_t qk_host_data_table[] = {
    HOD_HELP(QKCMD_HELP, "qssnet help - host opaque data"),
    HOD_HELP(QKCMD_HELP, ""),
    HOD_ROW(host_cmd_slot, "<2..254>", "Set the slot number", "slot"),
    HOD_ROW(switch_cmd_ignore, "<ifname> <profile-name>", "Set a profile for a port", "port"),
    HOD_ROW(host_cmd_port, "<ifname> <mode> <vlan list>", "Enable a port", "port"),
    HOD_HELP(QKCMD_CONTINUE, "e.g. port vmnic1 trunk 43 44 45"),
    HOD_HELP(QKCMD_CONTINUE, "e.g. port aipc access 44"),
    HOD_HELP(QKCMD_CONTINUE, "e.g. port vmnic1 disable"),
    HOD_HELP(QKCMD_END, nullptr),
};
#undef HOD_ROW
#undef HOD_HELP

}  // namespace

uint32_t qssnet_host_data_update(uint32_t, const char *text, uint32_t length)
{
    // The parser gets this validated length, not the caller's; a negative one ends the update
    // before the flag is touched.
    int text_len = qkcmd_validate_data(text, (int)length);
    if (text_len < 0)
        return 1;
    QK_SWD_LOG(0x10, "host_data_update(data %p, datalen %d, length %d)", (const void *)text, (int)length, text_len);
    if (hostdata_in_progress) {
        QK_SWD_LOG(0x08, "hostdata_in_progress is set");
        return 1;
    }
    hostdata_in_progress = 1;
    qkcmd_parse_multiple(qk_host_data_table, text, text_len, 0);
    // Must follow the parse on the one path that set the flag, or later updates would be refused.
    hostdata_in_progress = 0;
    return 0;
}

int host_cmd_slot(char *args)
{
    if (!args)
        return 0;
    uint32_t slot = switch_read_number(args);
    QK_SWD_LOG(0x10, "%s: slot %u", "host_cmd_slot", slot);
    if (qk_set_card_number(0, &slot) == 0)
        QK_SWD_LOG(0x10, "%s: Set slot %d", "host_cmd_slot", (int)slot);
    return 0;
}

int host_cmd_port(char *args)
{
    return switch_cmd_port(args);
}

uint32_t qssnet_host_data_save(char *buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return 1;
    uint32_t slot = 0;
    if (qk_get_card_number(0, &slot) != 0) {
        buffer[size - 1] = 0;
        return 1;
    }
    int n = snprintf(buffer, size, "slot %d\n", (int)slot);
    buffer[size - 1] = 0;
    // snprintf returns the length it wanted, so a cut text counts as size - 1. The result includes
    // the terminator: "slot 5\n" gives n 7 and returns 8, while a size of 4 gives 3 + 1 = 4.
    uint32_t written = n < 0 ? 0 : ((uint32_t)n < size ? (uint32_t)n : size - 1);
    return written + 1;
}
