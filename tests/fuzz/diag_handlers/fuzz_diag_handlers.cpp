// The diagnostics' supervisor handlers on arbitrary bytes: the first input
// byte chooses the handler (module view, fabric view, remote command line),
// the rest is the request body from the connected supervisor. No host
// program can start (an empty PATH); the command tables are small test
// tables. The agent heap must hold as many bytes after the request as
// before, and no heap block may have been written past its end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "../hzq_request.h"
#include "agents/diag/dpa_cpmdbg.h"
#include "core/dpa_fifo.h"
#include "agents/diag/dpa_vtracker.h"
#include "dpa_doubles.h"
#include "hsw_cmd.h"
#include "hsw_log_cmd.h"
#include "hsw_pktlog_cmd.h"
#include "hsw_portlog_cmd.h"
#include "hsw_rcli.h"
#include "hswset_cmd.h"
#include "qk_agent_heap.h"
#include "qk_cpminfo_api.h"
#include "qk_heap.h"

namespace {

int print_some(char *args)
{
    hsw_rcli_printf("args %s\n", args ? args : "");
    return 0;
}

const qkcmd_entry_t END = {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0};

// The command tables, filled with the target's own rows.
const qkcmd_entry_t dpa_rows[] = {
    {QKCMD_COMMAND, print_some, nullptr, "Show something", "<text>", {"show"}, 1},
    END,
};
const qkcmd_entry_t hsw_rows[] = {{QKCMD_COMMAND, print_some, nullptr, "Show", nullptr, {"show"}, 1}, END};

void fill_tables()
{
    std::copy(std::begin(dpa_rows), std::end(dpa_rows), qssdpa_cmd_list);
    std::copy(std::begin(hsw_rows), std::end(hsw_rows), hsw_cmd_list);
    qssnet_cmd_list[0] = END;
    hswpkt_cmd_list[0] = END;
    hswset_cmd_list[0] = END;
    hswportlog_cmd_list[0] = END;
}

}  // namespace

namespace {

using hzqfuzz::SUP_MAC;

bool start()
{
    if (!hzqfuzz::pools())
        return false;
    dpadbl::reset();
    fill_tables();
    setenv("PATH", "/nonexistent-hsw-fuzz", 1);
    hzqfuzz::aipc_up();
    if (!hzqfuzz::agents_up() || qk_vtracker_agent_init() != 0 || qk_cpmdbg_agent_init() != 0)
        return false;
    hzqfuzz::hzq_up();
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
    if (body > hzqfuzz::MAX_BODY)
        body = hzqfuzz::MAX_BODY;
    dpadbl::dp().calls.clear();
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);

    // A copy of exactly the body's length, so reads past it are caught.
    uint8_t *copy = (uint8_t *)malloc(body ? body : 1);
    memcpy(copy, data + 1, body);
    qk_upacket_t *p = hzqfuzz::message(opcode, copy, body, DPA_AIPC_RX_BUF);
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
    hzqfuzz::check_heaps(before);
    return 0;
}
