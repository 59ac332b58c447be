// VXLAN, layer-3 control and tunnel commands: the VXLAN UDP port, the
// segment worker threads' statistics and their clear, the control tunnel's
// security state, the layer-3 control address and the tunnel policer's
// rate.
#include "qk_cmd_vxlan_l3.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"

namespace {

enum : uint16_t {
    OP_VXLAN_THREAD_INFO = 679,
    OP_GET_CARD_L3_CTRL_IPADDR = 771,
    OP_L2LISP_CLEAR_PORT_STATS_ALL = 862,
    OP_GET_VXLAN_UDP_PORT = 885,
    OP_GET_STUN_RATE = 945,
    OP_GET_L3SEC_HSWCMD_INFO = 989,
};

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t read_u32(uint16_t op, uint32_t *value)
{
    uint8_t b[4] = {};
    uint32_t st = qk_dpa_call_indirect_simple(op, 0, QK_DPA_FLAG_OUT, b, sizeof b);
    *value = le32(b);
    return st;
}

uint32_t thread_info(uint32_t clear, qk_vxlan_thread_stats_t *rec)
{
    memset(rec, 0, sizeof *rec);
    return qk_dpa_call_indirect_simple(OP_VXLAN_THREAD_INFO, clear, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec,
                                       sizeof *rec);
}

}  // namespace

int qk_show_vxlan_port(char *)
{
    uint32_t port = 0;
    if (read_u32(OP_GET_VXLAN_UDP_PORT, &port) != QK_DPA_STATUS_OK)
        return -1;
    hsw_rcli_printf("VXLAN UDP Port Number:      %d\n", (int)port);
    return 0;
}

int qk_show_vxlan_threads(char *)
{
    qk_vxlan_thread_stats_t rec;
    if (thread_info(0, &rec) != QK_DPA_STATUS_OK)
        return 0;
    hsw_rcli_printf("Max packet list size (thread throttle size): %d\n", (int)rec.throttle_size);
    // The reply's count bounds the loop: never more threads than the record holds.
    uint32_t n = rec.num_threads;
    if (n > QK_VXLAN_THREADS_MAX)
        n = QK_VXLAN_THREADS_MAX;
    for (uint32_t i = 0; i < n; i++)
        hsw_rcli_printf("Thread_%d lists in: %u lists out: %u queue full: %u\n", (int)i, rec.thread[i].lists_in,
                        rec.thread[i].lists_out, rec.thread[i].queue_full);
    return 0;
}

int qk_clear_vxlan_threads(char *)
{
    qk_vxlan_thread_stats_t rec;
    if (thread_info(1, &rec) != QK_DPA_STATUS_OK)
        hsw_rcli_printf("Failed to clear\n");
    return 0;
}

int qk_show_l3sec_hswcmd_info(char *)
{
    qk_l3sec_hswcmd_info_t rec = {};
    if (qk_dpa_call_indirect_simple(OP_GET_L3SEC_HSWCMD_INFO, 0, QK_DPA_FLAG_OUT, &rec, sizeof rec) !=
        QK_DPA_STATUS_OK)
        return 0;
    const char *state = "UNDEFINED";
    switch (rec.state) {
    case 0:
        state = "L3SEC_PUSH_NOT_SENT";
        break;
    case 1:
        state = "L3SEC_PUSH_SENT";
        break;
    case 2:
        state = "L3SEC_PUSH_RESP_RECD";
        break;
    case 4:
        state = "L3SEC_ON";
        break;
    default:
        break;
    }
    hsw_rcli_printf("l3sec state: %s\n", state);
    hsw_rcli_printf("l3sec k push cnt: %d\n", (int)rec.push_count);
    return 0;
}

int qk_show_l3ctrl_ipaddr(char *)
{
    uint8_t b[4] = {};
    uint32_t st = qk_dpa_call_indirect_simple(OP_GET_CARD_L3_CTRL_IPADDR, 0, QK_DPA_FLAG_OUT, b, sizeof b);
    uint32_t addr;
    memcpy(&addr, b, 4);
    if (st != QK_DPA_STATUS_OK || addr == 0) {
        hsw_rcli_printf("0.0.0.0\n");
        return 0;
    }
    char text[20];
    snprintf_ip_address(text, sizeof text, addr);
    hsw_rcli_printf("%s\n", text);
    return 0;
}

int qk_show_stun_rate(char *)
{
    uint32_t rate = 0;
    if (read_u32(OP_GET_STUN_RATE, &rate) != QK_DPA_STATUS_OK || rate == 0) {
        hsw_rcli_printf("STUN ALLOWED RATE FETCH FAILED\n");
        return 0;
    }
    hsw_rcli_printf("STUN ALLOWED RATE:: %u\n", rate);
    return 0;
}

int qk_clear_vxlan_stats_all(char *)
{
    qk_dpa_call_indirect_simple(OP_L2LISP_CLEAR_PORT_STATS_ALL, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0);
    return 0;
}
