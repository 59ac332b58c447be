// Security-group tag shows: each port's tag settings, and the addresses
// with their tags (learnt addresses of tagged ports, configured and
// exchanged pairs).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_byteorder.h"
#include "qk_cmd_bd.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_security.h"
#include "qk_log.h"

namespace {

enum : uint16_t {
    OP_IPDB_GET_NEXT_ENTRY = 433,
    OP_ZTG_SXP_GET_SGT = 724,
    OP_ZTG_SXP_GET_CONFIG_STATE = 726,
    OP_ZTG_GET_PORT_CONFIG = 920,
    OP_ZTG_GET_NUM_IPSGTS = 1118,
    OP_ZTG_GET_IPSGT_PAIRS = 1119,
};
constexpr uint32_t ZTG_PORT_CFG_LEN = 6, ZTG_STATE_LEN = 5, IPDB_ENTRY_LEN = 22, IPSGT_PAIR_LEN = 14;
constexpr uint8_t IPDB_REASON_DHCP = 1;

// The learnt addresses of tagged ports: by DHCP always, the others only
// with device tracking on.
void learnt_rows(bool tracking)
{
    uint8_t e[IPDB_ENTRY_LEN] = {};
    uint32_t vlan = 0;
    for (;;) {
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_IPDB_GET_NEXT_ENTRY, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, e, sizeof e, &count) !=
            0)
            break;
        const uint32_t ip = qk_get_le32(e);
        if (ip == 0)
            break;
        const bool dhcp = e[11] == IPDB_REASON_DHCP;
        if (!dhcp && !tracking)
            continue;
        const uint32_t ltl = qk_get_le32(e + 4), hwbd = qk_get_le32(e + 12);
        qk_cmd_bd_info rec;
        if (qk_bd_get_info(hwbd, &rec) == 0 && rec.seg_flag != 1)
            vlan = rec.vlan;
        uint8_t tag[2] = {};
        if (qk_cmd_get(OP_ZTG_SXP_GET_SGT, ltl, tag, sizeof tag) != 0 || qk_get_le16(tag) == 0)
            continue;
        char ipt[16];
        qk_format_ipv4(ip, ipt);
        hsw_rcli_printf("%16s %3d  %5d %5d %5d", ipt, (int)ltl, (int)vlan, (int)hwbd, (int)qk_get_le16(tag));
        if (dhcp)
            hsw_rcli_printf("%9s\n", "DHCP");
        else
            hsw_rcli_printf("%20s\n", "Device Tracking");
    }
}

// The configured and exchanged pairs (count of them).
void pair_rows(uint32_t pairs)
{
    uint32_t bytes = pairs * IPSGT_PAIR_LEN;
    auto *buf = static_cast<uint8_t *>(calloc(pairs, IPSGT_PAIR_LEN));
    if (!buf)
        return;
    // Counted: the count word carries the buffer's length.
    if (qk_dpa_call_indirect1(OP_ZTG_GET_IPSGT_PAIRS, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &bytes) != 0) {
        free(buf);
        return;
    }
    for (uint32_t i = 0; i < pairs; i++) {
        const uint8_t *p = buf + i * IPSGT_PAIR_LEN;
        char ipt[16];
        qk_format_ipv4(qk_get_le32(p + 8), ipt);
        hsw_rcli_printf("%16s %3s %5s %5s %5d", ipt, "x", "x", "x", (int)qk_get_le16(p + 12));
        switch (qk_get_le32(p)) {
        case 1:
            hsw_rcli_printf("%8s\n", "CLI");
            break;
        case 2:
            hsw_rcli_printf("%16s\n", "SXP LEARNED");
            break;
        default:
            hsw_rcli_printf("%12s\n", "INVALID");
            break;
        }
    }
    free(buf);
}

}  // namespace

int qk_show_ztg_port_config(char *)
{
    hsw_rcli_printf("ZTG Port Configuration:\n");
    hsw_rcli_printf("  LTL        SGT   TRU   ENA  ENFO   PROP\n");
    uint32_t ltl = 0;
    for (int32_t prev = -1; qk_port_next(prev, &ltl); prev = (int32_t)ltl) {
        uint8_t c[ZTG_PORT_CFG_LEN] = {};
        qk_cmd_get(OP_ZTG_GET_PORT_CONFIG, ltl, c, sizeof c);
        hsw_rcli_printf("%5d      %5d    %d     %d    %d      %d\n", (int)ltl, (int)qk_get_le16(c), (int)c[3],
                        (int)c[2], (int)c[4], (int)c[5]);
    }
    return 0;
}

int qk_show_ztg_ipsgt(char *)
{
    uint8_t state[ZTG_STATE_LEN] = {};
    qk_cmd_get(OP_ZTG_SXP_GET_CONFIG_STATE, 0, state, sizeof state);
    if (state[0] != 0) {
        hsw_rcli_printf("feature ZTG is turned off! ");
        return 0;
    }
    uint8_t n[4] = {};
    uint32_t pairs = 0;
    if (qk_cmd_get(OP_ZTG_GET_NUM_IPSGTS, 0, n, sizeof n) != 0)
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_ERROR, "[%s] Error in get ipsgt number from DP",
               "qk_show_ztg_ipsgt");
    else
        pairs = qk_get_le32(n);
    hsw_rcli_printf("      IP Address LTL   VLAN    BD    SGT    Learnt\n");
    learnt_rows(state[1] != 0);
    if ((int32_t)pairs > 0)
        pair_rows(pairs);
    return 0;
}
