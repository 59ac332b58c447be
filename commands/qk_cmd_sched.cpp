/*
 * Prints and changes the packet scheduler's state through indirect calls, each chosen by an
 * operation number. The three counter shows (stats, errors, debug) each start by reading one fresh
 * 1080-byte record and then pick counters out of it by byte offset, so the counters within one
 * show come from a single read. The debug show adds a second call for the clock rate, which turns
 * cycle counts into time. The IDS show reads a single byte, and both changing commands go through
 * one helper whose key selects the action. Nothing is kept here between commands.
 */
#include "qk_cmd_sched.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_log.h"

namespace {

// These numbers, together with the buffer sizes used below, form the contract with the side that
// answers the call; a number and its buffer have to change together.
constexpr uint16_t OP_GET_SCHED_STATS = 274;
constexpr uint16_t OP_SET_SCHED = 276;
constexpr uint16_t OP_GET_SCHED_CYCLES_PER_SEC = 588;
constexpr uint16_t OP_GET_SCHED_IDS_STATE = 608;

// Sub-commands of operation 276, passed as its key: 10 goes out with value 0, 12 with value 1
// (enable) or 0 (disable).
constexpr uint32_t SCHED_SET_CLEAR_STATS = 10;
constexpr uint32_t SCHED_SET_IDS = 12;

// Byte offsets of the printed counters (64-bit unless stated).
enum : uint32_t {
    ST_LISTS_IN = 8,
    ST_PKTS_IN = 16,
    ST_LISTS_OUT = 24,
    ST_PKTS_OUT = 32,
    // The two u32 maxima share one 8-byte slot, 40 to 47. They must be read with qk_sched_stat32:
    // a 64-bit read at 40 would merge both into one number.
    ST_MAX_LIST_IN = 40,   // u32
    ST_MAX_LIST_OUT = 44,  // u32
    ST_LISTS_CLONED = 48,
    ST_PKTS_CLONED = 56,
    ST_PKTS_REMAPPED = 64,
    ST_NEW_CONTEXTS = 256,
    ST_CONTEXTS_REUSED = 264,
    ST_CONTEXTS_ACTIVE = 272,
    ST_CONTEXTS_COMPLETE = 280,
    ST_TX_LISTS_SPLIT = 288,
    ST_TX_PKTS_DROPPED = 424,
    ST_TX_LISTS_DROPPED = 432,
    ST_ACTIVE_TAIL = 440,
    ST_COMPLETE_TAIL = 448,
    ST_ACTIVE_OTHER = 456,
    ST_COMPLETE_OTHER = 464,
    ST_TOTAL_CYCLES = 472,
    ST_MAX_CYCLES = 480,
    ST_UNICAST_FLOODS = 488,
    ST_BROADCAST_FLOODS = 496,
    ST_MULTICAST_FLOODS = 504,
    ST_DA_NOT_FOUND_FLOODS = 520,
    ST_SINGLE_DEST_FLOODS = 528,
    ST_MULTI_DEST_FLOODS = 536,
    ST_ISCSI_UCAST_PINS = 576,
    ST_ISCSI_FLOOD_PINS = 584,
    ST_PERSIST_EXPIRED = 1032,
    ST_PERSIST_ALLOCATED = 1040,
    ST_QUICK_MATCHES = 1048,
    ST_ACK_SUPPRESSIONS = 1056,
    // The last counter of the record: 1072 + 8 = 1080, exactly QK_SCHED_STATS_SIZE. A counter at a
    // higher offset needs a larger record first.
    ST_DROP_REASON = 1072,
};

// One error counter and its output line. The line is used as the printf format itself, so it must
// hold exactly one conversion, %llu, and its own newline.
struct sched_error_line {
    uint32_t offset;
    const char *line;
};
// The table order is the print order and need not follow the offsets (112 comes after 136). Each
// offset is read as a 64-bit counter, so a u32 field cannot be listed here.
constexpr sched_error_line SCHED_ERRORS[] = {
    {72, "IDS Packets too small:           %llu\n"},
    {80, "Remap clone failures:            %llu\n"},
    {88, "Remap packets too small:         %llu\n"},
    {96, "Packets failing VLAN decap:      %llu\n"},
    {120, "IDS Access VLAN mismatch drops:  %llu\n"},
    {128, "BD Injected Packet Drops:        %llu\n"},
    {136, "BD Inj Pkts on Non-Virt Ports:   %llu\n"},
    {112, "Packets w/o mapped header:       %llu\n"},
    {296, "Lists dropped while disabled:    %llu\n"},
    {304, "Out of contexts:                 %llu\n"},
    {312, "Unparseable headers:             %llu\n"},
    {320, "Context lists unavailable:       %llu\n"},
    {328, "No source port entry:            %llu\n"},
    {336, "Stage lost packets:              %llu\n"},
    {344, "Invalid active list:             %llu\n"},
    {352, "Invalid completed list:          %llu\n"},
    {376, "Context clone failures:          %llu\n"},
    {384, "Null packet lists in:            %llu\n"},
    {392, "Null active packet lists:        %llu\n"},
    {400, "Actual src ltl not available:    %llu\n"},
    {408, "Ingress parse failures:          %llu\n"},
    {416, "Egress parse failures:           %llu\n"},
    {544, "Updates with No Table:           %llu\n"},
    {552, "Updates with No Space:           %llu\n"},
    {560, "Updates with No Alloc:           %llu\n"},
    {568, "Updates with No Insert:          %llu\n"},
    {624, "IDS Double tag packet in trunk:  %llu\n"},
    {632, "IDS 803 frame length:            %llu\n"},
    {640, "IDS SNAP with zero OUI + length: %llu\n"},
    {648, "IDS L3 IP version:               %llu\n"},
    {656, "IDS L3 v4 fields consistency:    %llu\n"},
    {664, "IDS L3 v4 IHL < 5:               %llu\n"},
    {672, "IDS L3 v4 payload length:        %llu\n"},
    {680, "IDS L3 v4 frag_offset!=0 & DF=1: %llu\n"},
    {688, "IDS L3 v4 SA is broadcast:       %llu\n"},
    {696, "IDS L3 v4 SA is localhost:       %llu\n"},
    {704, "IDS L3 v4 DA is localhost:       %llu\n"},
    {712, "IDS L3 v4 DA is zero:            %llu\n"},
    {720, "IDS L3 v4 SA is equal to DA:     %llu\n"},
    {728, "IDS L3 v4 SA is class D network: %llu\n"},
    {736, "IDS L3 v4 SA is class E network: %llu\n"},
    {744, "IDS L3 v4 DA is class E network: %llu\n"},
};
// Pins the number of rows, so that a row lost or added by accident stops the build; adding one on
// purpose means raising this number too.
static_assert(sizeof SCHED_ERRORS / sizeof SCHED_ERRORS[0] == 42);

// Whole-number average, rounded down: 1000 packets in 300 lists gives 3. A count of 0 gives 0
// instead of a division by zero, as happens right after the counters are cleared.
unsigned long long avg(unsigned long long total, unsigned long long count) { return count ? total / count : 0; }

// 276 with a sub-command key and a {value, 0} word.
void sched_set(uint32_t key, uint32_t value)
{
    // The second half of the 8-byte argument stays 0. The array is passed for input and output, so
    // it has to be writable even though the reply is not used.
    uint32_t word[2] = {value, 0};
    // One element of sizeof word bytes; the call takes the count by address, hence the variable.
    uint32_t count = 1;
    qk_dpa_call_indirect1(OP_SET_SCHED, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, word, sizeof word, &count);
}

}  // namespace

bool qk_sched_stats_read(qk_sched_stats_rec *rec)
{
    // Cleared first, so that bytes the call does not fill read as counters of 0 and not as stack
    // contents.
    memset(rec->bytes, 0, sizeof rec->bytes);
    uint32_t count = 1;
    return qk_dpa_call_indirect1(OP_GET_SCHED_STATS, 0, QK_DPA_FLAG_OUT, rec->bytes, sizeof rec->bytes, &count) == 0;
}

unsigned long long qk_sched_stat(const qk_sched_stats_rec &rec, uint32_t offset)
{
    // Copying the bytes avoids reading a byte array through a uint64_t pointer. The offset is used
    // as given: the caller must keep offset + 8 within 1080.
    uint64_t v;
    memcpy(&v, rec.bytes + offset, sizeof v);
    return v;
}

unsigned long long qk_sched_stat32(const qk_sched_stats_rec &rec, uint32_t offset)
{
    // Widened on return, so that both readers fit the same %llu format. Here offset + 4 must stay
    // within the record.
    uint32_t v;
    memcpy(&v, rec.bytes + offset, sizeof v);
    return v;
}

// When the record cannot be read, nothing is printed and the result is still 0; the errors and
// debug shows do the same.
int qk_show_sched_stats(char *)
{
    qk_sched_stats_rec s;
    if (!qk_sched_stats_read(&s))
        return 0;
    hsw_rcli_printf("Packet lists in:                 %llu\n", qk_sched_stat(s, ST_LISTS_IN));
    hsw_rcli_printf("Packets in:                      %llu\n", qk_sched_stat(s, ST_PKTS_IN));
    hsw_rcli_printf("Max packet list size in:         %llu\n", qk_sched_stat32(s, ST_MAX_LIST_IN));
    // The averages are worked out here from two counters of the same record, while the maxima are
    // stored values.
    hsw_rcli_printf("Average packet list size in:     %llu\n", avg(qk_sched_stat(s, ST_PKTS_IN), qk_sched_stat(s, ST_LISTS_IN)));
    hsw_rcli_printf("Packet lists out:                %llu\n", qk_sched_stat(s, ST_LISTS_OUT));
    hsw_rcli_printf("Packets out:                     %llu\n", qk_sched_stat(s, ST_PKTS_OUT));
    hsw_rcli_printf("Max packet list size out:        %llu\n", qk_sched_stat32(s, ST_MAX_LIST_OUT));
    hsw_rcli_printf("Average packet list size out:    %llu\n", avg(qk_sched_stat(s, ST_PKTS_OUT), qk_sched_stat(s, ST_LISTS_OUT)));
    hsw_rcli_printf("Packet lists cloned:             %llu\n", qk_sched_stat(s, ST_LISTS_CLONED));
    hsw_rcli_printf("Packets cloned:                  %llu\n", qk_sched_stat(s, ST_PKTS_CLONED));
    hsw_rcli_printf("Packets remapped:                %llu\n", qk_sched_stat(s, ST_PKTS_REMAPPED));
    hsw_rcli_printf("Transmit lists split:            %llu\n", qk_sched_stat(s, ST_TX_LISTS_SPLIT));
    hsw_rcli_printf("Unicast Flood Decisions:         %llu\n", qk_sched_stat(s, ST_UNICAST_FLOODS));
    hsw_rcli_printf("Multicast Flood Decisions:       %llu\n", qk_sched_stat(s, ST_MULTICAST_FLOODS));
    hsw_rcli_printf("Broadcast Flood Decisions:       %llu\n", qk_sched_stat(s, ST_BROADCAST_FLOODS));
    hsw_rcli_printf("Single Destination Floods:       %llu\n", qk_sched_stat(s, ST_SINGLE_DEST_FLOODS));
    hsw_rcli_printf("Multiple Destination Floods:     %llu\n", qk_sched_stat(s, ST_MULTI_DEST_FLOODS));
    hsw_rcli_printf("Floods due to DA not found:      %llu\n", qk_sched_stat(s, ST_DA_NOT_FOUND_FLOODS));
    hsw_rcli_printf("iSCSI Unicast Pin Decisions:     %llu\n", qk_sched_stat(s, ST_ISCSI_UCAST_PINS));
    hsw_rcli_printf("iSCSI Flood Pin Decisions:       %llu\n", qk_sched_stat(s, ST_ISCSI_FLOOD_PINS));
    return 0;
}

// Walks SCHED_ERRORS and prints just the counters that are not 0, so the output stays short on a
// host with few errors.
int qk_show_sched_errors(char *)
{
    qk_sched_stats_rec s;
    if (!qk_sched_stats_read(&s))
        return 0;
    // Counts printed lines, not errors: one counter at 500 adds 1.
    int printed = 0;
    for (const sched_error_line &e : SCHED_ERRORS) {
        unsigned long long v = qk_sched_stat(s, e.offset);
        if (v == 0)
            continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The format comes from the table, which the compiler cannot check, so its warning is
        // switched off around this one call. The argument is an unsigned long long to match the
        // %llu in each row.
        hsw_rcli_printf(e.line, v);
#pragma GCC diagnostic pop
        printed++;
    }
    // Reached only after a successful read, so this message means that the listed counters were
    // all 0, not that they were unavailable.
    if (printed == 0)
        hsw_rcli_printf("No errors found!\n");
    return 0;
}

int qk_show_sched_debug(char *)
{
    qk_sched_stats_rec s;
    if (!qk_sched_stats_read(&s))
        return 0;
    hsw_rcli_printf("Active tail matches:             %llu\n", qk_sched_stat(s, ST_ACTIVE_TAIL));
    hsw_rcli_printf("Completion tail matches:         %llu\n", qk_sched_stat(s, ST_COMPLETE_TAIL));
    hsw_rcli_printf("Active other matches:            %llu\n", qk_sched_stat(s, ST_ACTIVE_OTHER));
    hsw_rcli_printf("Completion other matches:        %llu\n", qk_sched_stat(s, ST_COMPLETE_OTHER));
    hsw_rcli_printf("Persistent contexts allocated:   %llu\n", qk_sched_stat(s, ST_PERSIST_ALLOCATED));
    hsw_rcli_printf("Persistent contexts expired:     %llu\n", qk_sched_stat(s, ST_PERSIST_EXPIRED));
    hsw_rcli_printf("New contexts allocated:          %llu\n", qk_sched_stat(s, ST_NEW_CONTEXTS));
    hsw_rcli_printf("Contexts re-used:                %llu\n", qk_sched_stat(s, ST_CONTEXTS_REUSED));
    hsw_rcli_printf("Contexts added to active:        %llu\n", qk_sched_stat(s, ST_CONTEXTS_ACTIVE));
    hsw_rcli_printf("Contexts added to complete:      %llu\n", qk_sched_stat(s, ST_CONTEXTS_COMPLETE));
    hsw_rcli_printf("Quick context matches:           %llu\n", qk_sched_stat(s, ST_QUICK_MATCHES));
    hsw_rcli_printf("Ack suppressions:                %llu\n", qk_sched_stat(s, ST_ACK_SUPPRESSIONS));
    hsw_rcli_printf("Transmit lists dropped:          %llu\n", qk_sched_stat(s, ST_TX_LISTS_DROPPED));
    hsw_rcli_printf("Transmit packets dropped:        %llu\n", qk_sched_stat(s, ST_TX_PKTS_DROPPED));
    hsw_rcli_printf("Drop reason code:              0x%llx\n", qk_sched_stat(s, ST_DROP_REASON));
    // Kept for the whole function: the same total feeds the time line and the four averages below.
    const unsigned long long cycles = qk_sched_stat(s, ST_TOTAL_CYCLES);
    // Starts at 0, the value that the test below treats as no known rate.
    uint64_t per_sec = 0;
    uint32_t count = 1;
    // The order matters: the rate is looked at after the call has succeeded, and a rate of 0 must
    // not reach the division. In either failing case the raw cycle total is printed instead.
    if (qk_dpa_call_indirect1(OP_GET_SCHED_CYCLES_PER_SEC, 0, QK_DPA_FLAG_OUT, &per_sec, sizeof per_sec, &count) ==
            0 &&
        per_sec != 0) {
        // Multiplying by 1000 before dividing keeps the milliseconds: 5,000,000,000 cycles at
        // 2,000,000,000 per second give 2500 ms, where dividing first would give 2 s and lose the
        // half.
        unsigned long long ms = (unsigned long long)((uint64_t)cycles * 1000 / per_sec);
        // Less than one millisecond would print as a row of zeros, so the cycles are shown:
        // 1,000,000 cycles at 2,000,000,000 per second round down to 0 ms.
        if (ms != 0) {
            unsigned long long sec = ms / 1000;
            // Each unit is the remainder of the next larger one. For 90,061,001 ms, sec is 90,061:
            // 1 day leaves 3661 s, which is 1 hour, 1 minute and 1 second, and the last field is 1
            // ms.
            hsw_rcli_printf("\nTotal cpu usage: %llu days %llu hours %llu mins %llu secs %llu millisecs\n", sec / 86400,
                            (sec % 86400) / 3600, (sec % 3600) / 60, sec % 60, ms % 1000);
        } else {
            hsw_rcli_printf("Total cpu usage (cycles):        %llu\n", cycles);
        }
        hsw_rcli_printf("Cycles per second:               %llu\n", (unsigned long long)per_sec);
    } else {
        hsw_rcli_printf("Total cpu cycles:                %llu\n", cycles);
    }
    hsw_rcli_printf("Max cycles in one sched run:     %llu\n", qk_sched_stat(s, ST_MAX_CYCLES));
    // All four averages divide the same cycle total, so the in and out figures are two views of
    // one cost and must not be added up.
    hsw_rcli_printf("Average cycles/pktlist in:       %llu\n", avg(cycles, qk_sched_stat(s, ST_LISTS_IN)));
    hsw_rcli_printf("Average cycles/packet in:        %llu\n", avg(cycles, qk_sched_stat(s, ST_PKTS_IN)));
    hsw_rcli_printf("Average cycles/pktlist out:      %llu\n", avg(cycles, qk_sched_stat(s, ST_LISTS_OUT)));
    hsw_rcli_printf("Average cycles/packet out:       %llu\n", avg(cycles, qk_sched_stat(s, ST_PKTS_OUT)));
    return 0;
}

int qk_show_sched_ids_state(char *)
{
    // The reply is a single byte; any value other than 0 is shown as enabled.
    uint8_t state = 0;
    uint32_t count = 1;
    // Unlike the counter shows, a failed read here is reported and returns -1.
    if (qk_dpa_call_indirect1(OP_GET_SCHED_IDS_STATE, 0, QK_DPA_FLAG_OUT, &state, sizeof state, &count) != 0) {
        hsw_rcli_printf("%s: Error getting IDS state\n", "qk_show_sched_ids_state");
        return -1;
    }
    hsw_rcli_printf("Intrusion Detection System (IDS) state: %s\n", state ? "Enabled" : "Disabled");
    return 0;
}

// Turns the word in args into 1 or 0 and sends it as sub-command 12. A missing argument, or a word
// that is neither option, returns before the call and leaves the state as it was.
int qk_set_sched_ids_state(char *args)
{
    static const char *fn = "qk_set_sched_ids_state";
    QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "%s\n", fn);
    if (!args) {
        hsw_rcli_printf("Enable/disable missing from the command\n");
        return -1;
    }
    uint32_t value;
    // Three characters are compared, so "ena" is enough and "enabled" matches too, while "en" does
    // not. The match is case-sensitive and starts at the first character, so a leading blank makes
    // the word unknown.
    if (strncmp(args, "enable", 3) == 0) {
        value = 1;
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "Enable IDS sched checks\n");
    } else if (strncmp(args, "disable", 3) == 0) {
        value = 0;
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "Disable IDS sched checks\n");
    } else {
        hsw_rcli_printf("%s: Error: Unknown option", fn);
        return 0;
    }
    // Both branches that get here have set value.
    sched_set(SCHED_SET_IDS, value);
    return 0;
}

int qk_clear_sched_stats(char *)
{
    // The value is 0 because the key alone carries the request. No copy of the counters is held
    // here, so the next show reads them anew.
    sched_set(SCHED_SET_CLEAR_STATS, 0);
    return 0;
}
