// Storm and QoS queue shows: the storm-control counters and drop status of
// the ports, and the QoS queue statistics of the uplinks and port channels
// (shown and cleared).
#include "qk_cmd_storm_qos.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_port_diag.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_qos.h"
#include "qk_log.h"

namespace {

// 895 and 904 take a port's LTL as key; 898 and 899 are global words read with key 0.
enum : uint16_t {
    OP_STORM_LTL_STATS = 895,
    OP_STORM_STATE = 898,
    OP_STORM_INTERVAL = 899,
    OP_STORM_LTL_STATUS = 904,
};
// Both ends are included, which makes 32 uplink LTLs.
constexpr uint32_t UPLINK_FIRST = 18, UPLINK_LAST = 49;

// The reply is copied straight into this struct, so the field order is part of the interface: the
// drops first, then the incoming counts, each as broadcast, multicast, unknown unicast.
struct storm_stats {
    uint64_t bcast_drop, mcast_drop, uucast_drop, bcast_in, mcast_in, uucast_in;
};
static_assert(sizeof(storm_stats) == 48);

uint32_t word_out(uint16_t op)
{
    uint32_t v = 0;
    qk_port_call(op, 0, QK_DPA_FLAG_OUT, &v, sizeof v);
    return v;
}

// The argument's LTL: 1 when there is one, 0 when there is no argument,
// -1 when it is refused.
int arg_number(const char *args, uint32_t *out)
{
    if (!args)
        return 0;
    // Leading blanks are skipped, so an argument of nothing but blanks counts as none and selects
    // all ports.
    while (*args == ' ')
        args++;
    if (!*args)
        return 0;
    // The bounds go to qk_cmd_number. Since -1 also counts as true, callers must test for a
    // negative result before they test for a given number.
    return qk_cmd_number(args, "LTL", 0, QK_CMD_LTL_MAX, out) ? 1 : -1;
}

// Prints one row, or logs and prints nothing when the status or the port's record is not
// available. The walk can therefore ignore the result and go on with the next port.
bool storm_status_row(uint32_t ltl)
{
    uint8_t st[3] = {};
    qk_cmd_port_info_t p;
    if (qk_port_call(OP_STORM_LTL_STATUS, ltl, QK_DPA_FLAG_OUT, st, sizeof st) != 0 ||
        !qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p)) {
        QK_LOG(qk_debug_print_qkdump, QKDEBUG_DEBUG, "%s: could not get status for ltl %d", "qk_show_storm_ltl_status",
               (int)ltl);
        return false;
    }
    // Any nonzero byte means dropped. The bytes follow the heading, broadcast, multicast, unknown
    // unicast, so 1, 0, 0 prints Dropped, Allowed, Allowed.
    auto word = [](uint8_t b) { return b ? "Dropped" : "Allowed"; };
    hsw_rcli_printf("%5d  %s   %s   %s   %10s\n", (int)ltl, word(st[0]), word(st[1]), word(st[2]), p.dev_name);
    return true;
}

// Tells whether an LTL belongs to the two ranges handled by the queue commands, uplinks and port
// channels, with both ends of each included.
bool queued_ltl(uint32_t ltl)
{
    return (ltl >= UPLINK_FIRST && ltl <= UPLINK_LAST) || (ltl >= QK_PORT_CHANNEL_FIRST && ltl <= QK_PORT_CHANNEL_LAST);
}

// Every valid uplink and port channel in order: the walk jumps from the
// last uplink over the virtual ports to the channels.
template <typename Fn>
void each_queued_port(Fn fn)
{
    // The walk continues after prev, so starting from the last internal port leaves the internal
    // ports out.
    int32_t prev = (int32_t)QK_PORT_INTERNAL_LAST;
    uint32_t ltl = 0;
    while (qk_port_next(prev, &ltl)) {
        if (queued_ltl(ltl))
            fn(ltl);
        // The test is a range, not equality with 49, because LTL 49 may not be valid: the walk may
        // then land on a port beyond it, which is not passed to fn but still triggers the jump.
        bool before_channels = ltl >= UPLINK_LAST && ltl < QK_PORT_CHANNEL_FIRST;
        // One less than the first channel, because the search starts after prev; using the first
        // channel itself would miss it.
        prev = before_channels ? (int32_t)QK_PORT_CHANNEL_FIRST - 1 : (int32_t)ltl;
    }
}

}  // namespace

int qk_show_storm_stats(char *)
{
    uint32_t state = word_out(OP_STORM_STATE);
    // A state other than 0 or 1 prints no line about it.
    if (state == 0)
        hsw_rcli_printf("Storm control is disabled\n");
    else if (state == 1)
        hsw_rcli_printf("Storm control is enabled\n");
    hsw_rcli_printf("Periodic interval %u\n", word_out(OP_STORM_INTERVAL));
    hsw_rcli_printf("   LTL  UUcast_Drop Mcast_Drop Bcast_Drop UUcast_in   Mcast_in    Bcast_in  Name\n");
    int32_t prev = (int32_t)QK_PORT_INTERNAL_LAST;
    uint32_t ltl = 0;
    while (qk_port_next(prev, &ltl)) {
        // Moved on before the calls below, so that the continue on failure goes to the next port
        // and does not repeat this one.
        prev = (int32_t)ltl;
        storm_stats s = {};
        qk_cmd_port_info_t p;
        if (qk_port_call(OP_STORM_LTL_STATS, ltl, QK_DPA_FLAG_OUT, &s, sizeof s) != 0 ||
            !qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p)) {
            QK_LOG(qk_debug_print_qkdump, QKDEBUG_DEBUG, "%s: could not get stats for ltl %d", "qk_show_storm_stats",
                   (int)ltl);
            continue;
        }
        // The columns run unknown unicast, multicast, broadcast, the reverse of the struct, so the
        // arguments must follow the heading and not the field order.
        hsw_rcli_printf("%5d %9lld %12lld   %10lld %9lld%12lld %10lld %12s\n", (int)ltl, (long long)s.uucast_drop,
                        (long long)s.mcast_drop, (long long)s.bcast_drop, (long long)s.uucast_in,
                        (long long)s.mcast_in, (long long)s.bcast_in, p.dev_name);
    }
    return 0;
}

int qk_show_storm_ltl_status(char *args)
{
    uint32_t ltl = 0;
    int given = arg_number(args, &ltl);
    if (given < 0)
        return -1;
    if (given) {
        qk_cmd_port_info_t p;
        // Refuses LTLs below the first uplink, ports that cannot be fetched and ports without a
        // name. The name is tested last, since p is filled only by a successful fetch.
        if (ltl < UPLINK_FIRST || !qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p) || !p.dev_name[0]) {
            QK_LOG(qk_debug_print_qkdump, QKDEBUG_DEBUG, "%s: invalid ltl %d", "qk_show_storm_ltl_status", (int)ltl);
            qkcmd_refusal("no port with LTL %u", ltl);
            return -1;
        }
        uint8_t st[3] = {};
        // Read once ahead of the heading, so that a failure gives a refusal and no empty table;
        // storm_status_row then reads the status again for the row.
        if (qk_port_call(OP_STORM_LTL_STATUS, ltl, QK_DPA_FLAG_OUT, st, sizeof st) != 0) {
            QK_LOG(qk_debug_print_qkdump, QKDEBUG_DEBUG, "%s: could not get status for ltl %d",
                   "qk_show_storm_ltl_status", (int)ltl);
            qkcmd_refusal("no storm-control status for LTL %u", ltl);
            return -1;
        }
        hsw_rcli_printf("   LTL  Bcast     Mcast    UUcast       Name\n");
        storm_status_row(ltl);
        return 0;
    }
    hsw_rcli_printf("   LTL  Bcast     Mcast    UUcast       Name\n");
    // Without an argument, ports whose status cannot be read are left out of the table and the
    // result stays 0.
    int32_t prev = (int32_t)QK_PORT_INTERNAL_LAST;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        storm_status_row(ltl);
    }
    return 0;
}

int qk_show_qos_queue_stats(char *args)
{
    static const char *const rule =
        "=====================================================================================\n";
    hsw_rcli_printf("%s", rule);
    hsw_rcli_printf("classid    pkts           bytes       pktsIn      bytesIn      pktsOut      bytesOut\n");
    hsw_rcli_printf("          taildrop       taildrop      \n");
    hsw_rcli_printf("%s", rule);
    uint32_t ltl = 0;
    int given = arg_number(args, &ltl);
    if (given < 0)
        return -1;
    if (given) {
        // A number outside the two ranges, such as 17, passes the argument check but selects no
        // port; the closing line is printed all the same.
        if (queued_ltl(ltl))
            qk_show_qos_queue_stats_ltl(ltl);
    } else {
        each_queued_port([](uint32_t l) { qk_show_qos_queue_stats_ltl(l); });
    }
    hsw_rcli_printf("queueing stats display done\n");
    return 0;
}

int qk_clear_qos_queue_stats(char *args)
{
    uint32_t ltl = 0;
    int given = arg_number(args, &ltl);
    if (given < 0)
        return -1;
    if (given) {
        // Same selection as in the show, so a given LTL clears the queues that the show would
        // print for it.
        if (queued_ltl(ltl))
            qk_clear_qos_queue_stats_ltl(ltl);
        return 0;
    }
    // The status of each port's clearing is dropped, so one port does not stop the walk.
    each_queued_port([](uint32_t l) { qk_clear_qos_queue_stats_ltl(l); });
    return 0;
}
