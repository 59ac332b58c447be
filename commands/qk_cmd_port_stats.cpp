// Port packet statistics: the traffic counters of every port (show stats,
// show packets) and its BPDU guard and filter drops (show bpdu-stats).
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_port_stats.h"
#include "qk_byteorder.h"

namespace {

constexpr uint16_t QK_OP_GET_PORT_STATS = 45;
constexpr uint32_t QK_PORT_STATS_SIZE = 400;
constexpr uint32_t QK_PORT_FIRST_UPLINK = 18;
constexpr int QK_STATS_PAGE = 2;

// The counters of the 400-byte statistics record (little-endian u64) that
// the listings print.
struct qk_cmd_port_stats_t {
    uint64_t rx_pkts, rx_ucast, rx_bcast, rx_jumbo, rx_mcast, rx_bytes, rx_drops;
    uint64_t tx_pkts, tx_ucast, tx_bcast, tx_jumbo, tx_mcast, tx_bytes, tx_drops, tx_flood, bpdu_drops;
};

bool qk_port_stats_fetch(uint32_t ltl, qk_cmd_port_stats_t *s)
{
    uint8_t raw[QK_PORT_STATS_SIZE] = {};
    if (qk_port_call(QK_OP_GET_PORT_STATS, ltl, QK_DPA_FLAG_OUT, raw, sizeof raw) != 0)
        return false;
    *s = {qk_get_le64(raw),   qk_get_le64(raw + 8),   qk_get_le64(raw + 24),  qk_get_le64(raw + 32),
          qk_get_le64(raw + 40),  qk_get_le64(raw + 48),  qk_get_le64(raw + 88),  qk_get_le64(raw + 120),
          qk_get_le64(raw + 128), qk_get_le64(raw + 136), qk_get_le64(raw + 144), qk_get_le64(raw + 152),
          qk_get_le64(raw + 160), qk_get_le64(raw + 192), qk_get_le64(raw + 200), qk_get_le64(raw + 248)};
    return true;
}

// The port's device name, empty when its record cannot be read.
void qk_port_name(uint32_t ltl, char *name)
{
    qk_cmd_port_info_t info;
    name[0] = '\0';
    if (qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &info))
        memcpy(name, info.dev_name, sizeof info.dev_name);
}

}  // namespace

int qk_cmd_porttable_print_stats(char *args)
{
    bool remote = hsw_rcli_fromdpa == 1;
    bool continued = remote && args && *args;
    int32_t prev = 0;
    if (continued && !qk_cmd_number(args, "cookie", QK_CMD_COOKIE_MIN, INT32_MAX, &prev))
        return -1;
    if (!continued)
        hsw_rcli_printf("  LTL  Received        Bytes      Sent        Bytes   Txflood    Rxdrop    Txdrop  Name\n");
    int ended = 0;
    uint32_t ltl = 0;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        qk_cmd_port_stats_t s;
        if (!qk_port_stats_fetch(ltl, &s)) {
            if (remote && ++ended == QK_STATS_PAGE) {
                hsw_rcli_more_output = ltl;
                return 0;
            }
            continue;
        }
        if ((s.rx_pkts | s.rx_bytes | s.tx_pkts | s.tx_bytes | s.tx_flood | s.rx_drops | s.tx_drops) == 0)
            continue;
        char name[QK_PORT_DEV_NAME_SIZE + 1];
        qk_port_name(ltl, name);
        hsw_rcli_printf("%5d %9lld %12lld %9lld %12lld %9lld %9lld %9lld  %s\n", (int)ltl, (long long)s.rx_pkts,
                        (long long)s.rx_bytes, (long long)s.tx_pkts, (long long)s.tx_bytes, (long long)s.tx_flood,
                        (long long)s.rx_drops, (long long)s.tx_drops, name);
        if (remote && ++ended == QK_STATS_PAGE) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    if (remote)
        hsw_rcli_more_output = 0;
    hsw_rcli_printf("\n");
    return 0;
}

int qk_porttable_print_bpdu_stats(char *)
{
    hsw_rcli_printf("  LTL     BPDU Guard/Filter Drops\n");
    int32_t prev = 0;
    uint32_t ltl = 0;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        qk_cmd_port_stats_t s;
        if (ltl < QK_PORT_FIRST_UPLINK || !qk_port_stats_fetch(ltl, &s))
            continue;
        hsw_rcli_printf("%5u   %25u\n", ltl, (unsigned)s.bpdu_drops);
    }
    return 0;
}

int qk_porttable_print_packet_stats(char *)
{
    hsw_rcli_printf("  LTL   RxUcast   TxUcast   RxMcast   TxMcast   RxBcast   TxBcast   Txflood    Rxdrop    Txdrop    "
                    "RxJumbo     TxJumbo    Name\n");
    int32_t prev = 0;
    uint32_t ltl = 0;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        qk_cmd_port_stats_t s;
        if (!qk_port_stats_fetch(ltl, &s))
            continue;
        bool quiet = (s.rx_pkts | s.tx_pkts | s.tx_flood | s.rx_drops | s.tx_drops) == 0;
        if (!qk_port_is_channel(ltl) && (ltl < QK_PORT_FIRST_UPLINK || quiet))
            continue;
        char name[QK_PORT_DEV_NAME_SIZE + 1];
        qk_port_name(ltl, name);
        hsw_rcli_printf("%5d %9lld %9lld %9lld %9lld %9lld %9lld %9lld %9lld %9lld %9lld %9lld %s\n", (int)ltl,
                        (long long)s.rx_ucast, (long long)s.tx_ucast, (long long)s.rx_mcast, (long long)s.tx_mcast,
                        (long long)s.rx_bcast, (long long)s.tx_bcast, (long long)s.tx_flood, (long long)s.rx_drops,
                        (long long)s.tx_drops, (long long)s.rx_jumbo, (long long)s.tx_jumbo, name);
    }
    hsw_rcli_printf("\n");
    return 0;
}
