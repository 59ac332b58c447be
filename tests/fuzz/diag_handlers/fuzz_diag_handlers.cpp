// The diagnostics' supervisor handlers on arbitrary bytes: the first input
// byte chooses the handler (module view, fabric view, remote command line),
// the rest is the request body from the connected supervisor. No host
// program can start (an empty PATH); the command tables are small test
// tables. The agent heap must hold as many bytes after the request as
// before, and no heap block may have been written past its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aipc.h"
#include "aipc_qk.h"
#include "core/dpa_cpmdbg.h"
#include "core/dpa_fifo.h"
#include "core/dpa_vtracker.h"
#include "dpa_aipc_platform.h"
#include "dpa_doubles.h"
#include "dpa_timer.h"
#include "hsw_cmd.h"
#include "hsw_log_cmd.h"
#include "hsw_pktlog_cmd.h"
#include "hsw_portlog_cmd.h"
#include "hsw_rcli.h"
#include "hswset_cmd.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_cpminfo_api.h"
#include "qk_heap.h"
#include "qk_hzq.h"
#include "qk_mempool.h"
#include "qk_upacket.h"

namespace {

int print_some(char *args)
{
    hsw_rcli_printf("args %s\n", args ? args : "");
    return 0;
}

const qkcmd_entry_t END = {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0};

}  // namespace

qkcmd_entry_t qssdpa_cmd_list[QSSDPA_CMD_ROWS] = {
    {QKCMD_COMMAND, print_some, nullptr, "Show something", "<text>", {"show"}, 1},
    END,
};
qkcmd_entry_t hsw_cmd_list[] = {{QKCMD_COMMAND, print_some, nullptr, "Show", nullptr, {"show"}, 1}, END};
qkcmd_entry_t qssnet_cmd_list[] = {END};
qkcmd_entry_t hswpkt_cmd_list[] = {END};
qkcmd_entry_t hswset_cmd_list[] = {END};
qkcmd_entry_t hswportlog_cmd_list[] = {END};

namespace {

const uint8_t SUP_MAC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};

int drop_send(uint32_t, uint32_t, uint32_t, qk_upacket_t *pak, aipc_rcp_list_t *, int)
{
    int n = pak->length;
    qk_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    qk_free_upacket(pak);
    return n;
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

bool start()
{
    static aipc_dev_t dev = {"aipc0", 132, 1382, {0x02, 0x5a, 0x3d, 0, 0, 5}};
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_platform_packet_heap_init() != 0 ||
        qk_upacket_init() != 0)
        return false;
    dpadbl::reset();
    setenv("PATH", "/nonexistent-hsw-fuzz", 1);
    o_init(&dpa_timer_q);
    aipc_init();
    aipc_qk_set_device(&dev);
    if (qk_agent_init(0) != 0 || qk_agent_init(1) != 0 || qk_vtracker_agent_init() != 0 ||
        qk_cpmdbg_agent_init() != 0)
        return false;
    qk_dpa_hzq_bind(0, HZQ_AGENT_SAP);
    qk_dpa_hzq_set_my_addr(0, 0x0602);
    qk_dpa_hzq_set_state();
    hzq_aipc_ops->send = drop_send;
    agent_hzq_queue = 0;
    qk_cpm_info_t *r = nullptr;
    if (qk_cpm_info_create(SUP_MAC, &r) != 0 || !r)
        return false;
    r->state = QK_CPM_CONN_ONLINE;
    r->node_id = 0x0501;
    // A data path with two NICs and a channel, whatever the request.
    dpadbl::dp().out_any[24] = {2, 0, 0, 0};
    dpadbl::dp().out[{25, 0xFFFFFFFFu}] = {18, 0, 0, 0};
    dpadbl::dp().out[{25, 18}] = {19, 0, 0, 0};
    std::vector<uint8_t> info(1148, 0);
    info[25] = 1;  // physical NICs
    dpadbl::dp().out_any[44] = info;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    if (!start())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t opcodes[] = {HZQ_OPC_VTRACKER_MODULE_VIEW, HZQ_OPC_VTRACKER_FABRIC_VIEW, HZQ_OPC_REMOTE_CLI};
    uint32_t opcode = opcodes[data[0] % 3];
    size_t body = size - 1;
    if (body > DPA_AIPC_RX_BUF - AIPC_FRAME_DATA_OFF - QK_HZQ_HDR_SIZE)
        body = DPA_AIPC_RX_BUF - AIPC_FRAME_DATA_OFF - QK_HZQ_HDR_SIZE;
    dpadbl::dp().calls.clear();
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);

    qk_upacket_t *p = qk_alloc_upacket();
    p->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
    p->bufsize = DPA_AIPC_RX_BUF;
    uint8_t *f = p->pkt;
    memset(f, 0, AIPC_FRAME_DATA_OFF);
    memset(f, 0xAA, 6);
    memcpy(f + 6, SUP_MAC, 6);
    uint8_t *h = f + AIPC_FRAME_DATA_OFF;
    memset(h, 0, QK_HZQ_HDR_SIZE);
    h[3] = HZQ_VERSION;
    const uint32_t words[] = {0x0602, 0x0501, HZQ_AGENT_SAP, 744, opcode, 1, 0x11, 0, 0,
                              (uint32_t)(QK_HZQ_HDR_SIZE + body)};
    for (size_t i = 0; i < sizeof words / sizeof words[0]; i++)
        put32(h + 4 + 4 * i, words[i]);
    // A copy of exactly the body's length, so reads past it are caught.
    uint8_t *copy = (uint8_t *)malloc(body ? body : 1);
    memcpy(copy, data + 1, body);
    memcpy(h + QK_HZQ_HDR_SIZE, copy, body);
    p->start = p->mac = f;
    p->cur = h;
    p->length = (int32_t)(AIPC_FRAME_DATA_OFF + QK_HZQ_HDR_SIZE + body);
    p->dev = aipc_physical_dev;
    qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
    if (opcode == HZQ_OPC_VTRACKER_MODULE_VIEW)
        qk_vtracker_handle_module_view_pnic_request(&req, opcode, copy, (uint32_t)body);
    else if (opcode == HZQ_OPC_VTRACKER_FABRIC_VIEW)
        qk_vtracker_handle_fabric_view_request(&req, opcode, copy, (uint32_t)body);
    else
        qk_cpmdbg_cmd_handle(&req, opcode, copy, (uint32_t)body);
    free(copy);
    qk_dpa_hzq_drop(0, &req);

    if (hsw_rcli_buffer_ptr != nullptr)
        abort();  // the remote output must end with the request
    if (qk_heap_get_bytes_used_internal(qk_agent_heap) != before)
        abort();
    for (qk_heap_t *hp = qk_heap_find_next(nullptr); hp; hp = qk_heap_find_next(hp))
        if (hp->bad_redzone != 0)
            abort();
    if (qk_upacket_in_use() != 0)
        abort();
    return 0;
}
