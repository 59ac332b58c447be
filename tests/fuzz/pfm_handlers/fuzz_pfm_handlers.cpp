// The platform-manager agent's thirteen handlers on arbitrary bytes: the
// first input byte chooses the opcode (its value modulo 13) and, with bit
// 7, whether the sending supervisor has a connection (online) before the
// request; the rest is the request body. The agent starts and stops around
// every input, the connection table and the module's state start afresh;
// no host program can start (the update script is missing under the
// temporary host root). The agent heap must hold as many bytes after the
// stop as before the start, and no heap block may have been written past
// its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <vector>

#include "../hzq_request.h"
#include "agents/pfm/qk_pfm_agent.h"
#include "dpa_doubles.h"
#include "qk_agent_heap.h"
#include "qk_cpminfo_api.h"
#include "qk_heap.h"

namespace {

using hzqfuzz::SUP_MAC;

const uint32_t OPCODES[] = {
    HZQ_OPC_HSW_MGR_HEARTBEAT,        HZQ_OPC_HSW_MGR_NODEID,         HZQ_OPC_HSW_MGR_MODINS_START,
    HZQ_OPC_HSW_MGR_MODINS_END,       HZQ_OPC_NFM_SWITCH_TABLE,       HZQ_OPC_NFM_SWITCH_TABLE_NOTIF,
    HZQ_OPC_HSW_MGR_SUP_SWITCHED,     HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS, HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS_UCAST,
    HZQ_OPC_INSTALL_ISSU_LC_SRG_REQ,  HZQ_OPC_HSW_MGR_BEACON_STATE,   HZQ_OPC_SM_SSH_KEY_EXCHG,
    HZQ_OPC_HSW_MGR_SM_GET_MGMT_INT_REQ,
};
constexpr size_t N_OPCODES = sizeof OPCODES / sizeof OPCODES[0];
static_assert(N_OPCODES == 13);

char root[] = "/tmp/hsw-fuzz-pfm-XXXXXX";

int remove_one(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
void remove_root(void) { nftw(root, remove_one, 16, FTW_DEPTH | FTW_PHYS); }

std::vector<uint8_t> word(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

bool start()
{
    if (!mkdtemp(root))
        return false;
    setenv("HSW_HOST_ROOT", root, 1);
    atexit(remove_root);
    if (!hzqfuzz::pools())
        return false;
    dpadbl::reset();
    hzqfuzz::aipc_up();
    if (!hzqfuzz::agents_up())
        return false;
    hzqfuzz::hzq_up();
    // The data path: this supervisor is the primary, the host has a UUID,
    // a channel at index 2 is asymmetric with members.
    auto &dp = dpadbl::dp();
    qk_pfm_hb_info_t info{};
    memcpy(info.pri_cpm_mac, SUP_MAC, 6);
    dp.out_any[QK_OP_GET_PFM_HB_INFO] = std::vector<uint8_t>((uint8_t *)&info, (uint8_t *)&info + sizeof info);
    dp.out_any[QK_OP_GET_PRI_CPM_MAC] = {SUP_MAC[0], SUP_MAC[1], SUP_MAC[2], SUP_MAC[3], SUP_MAC[4], SUP_MAC[5], 0, 0};
    std::vector<uint8_t> uuid(48, 0);
    memcpy(uuid.data(), "host-uuid", 9);
    dp.out_any[QK_OP_GET_CARD_UUID] = uuid;
    dp.out[{124, 2}] = word(0x42);
    dp.out[{526, 0x42}] = word(1);
    dp.out_any[27] = word(0x16000002);
    std::vector<uint8_t> members(1280, 0);
    members[0] = 8;
    for (int i = 0; i < 8; i++)
        members[128 + 4 * i] = (uint8_t)(20 + i);
    dp.out[{120, 0x42}] = members;
    return true;
}

void fresh_state(bool connected)
{
    qk_card_headless_mode = 0;
    max_num_hb_misses = 5;
    first_time = 1;
    heartbeat_last_time = {0, 0};
    qk_dp_init_state = 0;
    qk_dp_reset = 0;
    dvs_created = 0;
    pfm_stats = qk_pfm_stats_t{};
    qk_hsw_rt_info.slot = connected ? 5 : QK_MODULE_NUMBER_UNKNOWN;
    qk_hsw_rt_info.hb_answered = 0;
    if (!connected)
        return;
    qk_cpm_info_t *r = nullptr;
    if (qk_cpm_info_create(SUP_MAC, &r) != 0 || !r)
        abort();
    r->state = QK_CPM_CONN_ONLINE;
    r->type = QK_CPM_TYPE_TQL;
    r->node_id = 0x0501;
    r->hb_countdown = 5;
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
    uint32_t opcode = OPCODES[(data[0] & 0x7f) % N_OPCODES];
    size_t body = size - 1;
    if (body > hzqfuzz::MAX_BODY)
        body = hzqfuzz::MAX_BODY;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    fresh_state(data[0] & 0x80);
    if (qk_pfm_agent_init() != 0)
        abort();
    qk_agent_handler_t handler = nullptr;
    if (qk_agent_lookup_handler(opcode, &handler) != 0 || !handler)
        abort();

    // A copy of exactly the body's length, so reads past it are caught.
    uint8_t *copy = (uint8_t *)malloc(body ? body : 1);
    memcpy(copy, data + 1, body);
    qk_upacket_t *p = hzqfuzz::message(opcode, copy, body, DPA_AIPC_RX_BUF);
    qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
    handler(&req, opcode, copy, (uint32_t)body);
    free(copy);
    qk_dpa_hzq_drop(0, &req);

    qk_pfm_agent_exit();
    qk_cpm_info_delete_all();
    dpadbl::dp().calls.clear();
    dpadbl::log().clear();
    hzqfuzz::check_heaps(before);
    return 0;
}
