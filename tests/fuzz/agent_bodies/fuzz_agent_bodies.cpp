// Every opcode handler the daemon's agents install and every data-path
// notification handler they register, on arbitrary bodies. The 39 agents
// start once, as the daemon starts them, over the recorded call channel with
// no helper thread and no host program (an empty PATH); the installed
// opcodes are found by asking the opcode table for each number (the data
// path's walks end after a bounded number of calls). Input: the
// first byte chooses an opcode handler (bit 7 clear) or a notification
// (bit 7 set), the second byte is the choice's high bits, the rest is the
// body: a request from the connected supervisor, or a notification of
// exactly that many bytes delivered as a supervisor's opcode 9040 relays it.
// Each body is a heap copy of exactly its length, so any read past it is a
// heap overflow the sanitizer sees; no heap block may be written past its
// end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <vector>

#include "../hzq_request.h"
#include "core/dpa_module.h"
#include "framework/qk_notify.h"
#include "qk_cpminfo_api.h"

namespace {

using hzqfuzz::SUP_MAC;

constexpr uint32_t OPCODE_PROBE = 1u << 18;  // every opcode the agents use is below
// The recorded data path answers every walk's "next" with the same entry; a
// real one ends. After this many calls in one input every call fails.
constexpr size_t CALLS_PER_INPUT = 4096;

std::vector<uint32_t> opcodes;
std::vector<uint32_t> notify_ids;

char root[] = "/tmp/hsw-fuzz-bodies-XXXXXX";

int remove_one(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
void remove_root(void) { nftw(root, remove_one, 16, FTW_DEPTH | FTW_PHYS); }

// The supervisor at node 0x0501, connected.
void connect_supervisor()
{
    qk_cpm_info_t *r = qk_cpm_info_find(SUP_MAC);
    if (!r && (qk_cpm_info_create(SUP_MAC, &r) != 0 || !r))
        abort();
    r->state = QK_CPM_CONN_ONLINE;
    r->type = QK_CPM_TYPE_TQL;
    r->node_id = 0x0501;
    r->hb_countdown = 5;
}

bool start()
{
    if (!mkdtemp(root))
        return false;
    setenv("HSW_HOST_ROOT", root, 1);
    setenv("PATH", "/nonexistent-hsw-fuzz", 1);
    atexit(remove_root);
    if (!hzqfuzz::pools())
        return false;
    dpadbl::reset();
    dpadbl::dp().answer = [](const dpadbl::call &, void *, uint32_t, void *, uint32_t, uint32_t *status) {
        if (dpadbl::dp().calls.size() <= CALLS_PER_INPUT)
            return false;
        *status = 1;
        return true;
    };
    hzqfuzz::aipc_up();
    if (!hzqfuzz::agents_up())
        return false;
    hzqfuzz::hzq_up();
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
    if (dpa_module_do_init() != 0)
        return false;
    connect_supervisor();
    for (uint32_t op = 0; op < OPCODE_PROBE; op++) {
        qk_agent_handler_t h = nullptr;
        if (qk_agent_lookup_handler(op, &h) == 0 && h)
            opcodes.push_back(op);
    }
    for (uint32_t id = 0; id < QK_DP_NOTIFY_IDS; id++)
        if (qk_notify_table[id].count)
            notify_ids.push_back(id);
    fprintf(stderr, "fuzz_agent_bodies: %zu opcode handlers, %zu notification ids\n", opcodes.size(),
            notify_ids.size());
    return !opcodes.empty() && !notify_ids.empty();
}

void check_redzones()
{
    for (qk_heap_t *hp = qk_heap_find_next(nullptr); hp; hp = qk_heap_find_next(hp))
        if (hp->bad_redzone != 0)
            abort();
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
    if (size < 2)
        return 0;
    uint32_t pick = (uint32_t)(data[0] & 0x7f) | (uint32_t)data[1] << 7;
    size_t body = size - 2;
    if (body > hzqfuzz::MAX_BODY)
        body = hzqfuzz::MAX_BODY;
    connect_supervisor();
    dpadbl::dp().calls.clear();
    dpadbl::log().clear();

    if (data[0] & 0x80) {
        // A notification: the 9040 body is its id word and then the data.
        uint32_t id = notify_ids[pick % notify_ids.size()];
        uint8_t *copy = (uint8_t *)malloc(4 + body);
        hzqfuzz::put32(copy, id);
        memcpy(copy + 4, data + 2, body);
        qk_dp_notify_agent_handler(nullptr, HZQ_OPC_DP_NOTIFY, copy, (uint32_t)(4 + body));
        free(copy);
    } else {
        uint32_t opcode = opcodes[pick % opcodes.size()];
        qk_agent_handler_t handler = nullptr;
        if (qk_agent_lookup_handler(opcode, &handler) != 0 || !handler)
            abort();
        uint8_t *copy = (uint8_t *)malloc(body ? body : 1);
        memcpy(copy, data + 2, body);
        qk_upacket_t *p = hzqfuzz::message(opcode, copy, body, DPA_AIPC_RX_BUF);
        qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
        handler(&req, opcode, copy, (uint32_t)body);
        free(copy);
        if (req.marker != QK_HZQ_REQ_KEEP)
            qk_dpa_hzq_drop(0, &req);
    }
    check_redzones();
    return 0;
}
