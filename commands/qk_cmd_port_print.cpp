#include "qk_cmd_port_print.h"

#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_mactext.h"

namespace {

constexpr uint16_t OP_GET_PORT_CBL_STATE = 96;
constexpr uint16_t OP_SET_SCHED = 276;
constexpr uint32_t SCHED_SET_CLEAR_PORT_DROPS = 11;
constexpr uint32_t COLUMN = 16;

void drops_row(char *line, const qk_port_stage_drops *rec, uint32_t from, uint32_t to)
{
    if (!line || !rec)
        return;
    memset(line, 0, QK_PORT_DROPS_LINE);
    size_t n = 0;
    for (uint32_t s = from; s < to; s++) {
        if (!rec->stage[s].valid)
            continue;
        if (QK_PORT_DROPS_LINE - n < COLUMN)
            break;
        n += (size_t)snprintf(line + n, QK_PORT_DROPS_LINE - n, "%15u ", rec->stage[s].drops);
    }
}

}  // namespace

void qk_port_print_dis_loop_cfg(const qk_port_dis_loop_cfg *cfg)
{
    const uint8_t p = cfg->protocols;
    hsw_rcli_printf("Protocols: %s%s%s%s%s\n", (p & 0x02) ? "VRRP " : "", (p & 0x04) ? "CARP " : "",
                    (p & 0x08) ? "HSRP " : "", (p & 0x10) ? "RIRA " : "", (p & 0x01) ? "CUST-RP:" : "");
    if (!(p & 0x01))
        return;
    const uint8_t *a = cfg->mac_start, *b = cfg->mac_end;
    hsw_rcli_printf("\tmac_range: %s-%s\n", qk_mac_str(a).s, qk_mac_str(b).s);
    hsw_rcli_printf("\tdest_ip: %d.%d.%d.%d\n", cfg->dest_ip[0], cfg->dest_ip[1], cfg->dest_ip[2], cfg->dest_ip[3]);
    hsw_rcli_printf("\tip_proto: %d, port_no: %d\n", cfg->ip_proto, cfg->port_no);
}

uint32_t dpa_qk_get_port_cbl_state(uint32_t key, qk_port_cbl_rec *rec)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(OP_GET_PORT_CBL_STATE, key, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, rec, sizeof *rec,
                                 &count);
}

void qk_port_drops_in_counters_to_str(char *line, const qk_port_stage_drops *rec)
{
    drops_row(line, rec, 0, QK_PORT_INGRESS_STAGES);
}

void qk_port_drops_out_counters_to_str(char *line, const qk_port_stage_drops *rec)
{
    drops_row(line, rec, QK_PORT_INGRESS_STAGES, QK_PORT_STAGES);
}

int qk_port_drops_clear(void)
{
    uint32_t word[2] = {0, 0};
    uint32_t count = 1;
    qk_dpa_call_indirect1(OP_SET_SCHED, SCHED_SET_CLEAR_PORT_DROPS, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, word,
                          sizeof word, &count);
    return 0;
}
