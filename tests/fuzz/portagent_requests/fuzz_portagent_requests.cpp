// The port agent's five supervisor request handlers (attach, detach and
// update acks, the port status ack, the get-info request) on arbitrary
// bytes: the first input byte chooses the handler (its value modulo 5) and,
// with bit 7, whether a supervisor is connected; the rest is the request
// body. Before every input the agent holds three vEth records: one the
// supervisor acknowledged, one it has not, and one that left the host with
// a record waiting behind it. The agent heap must hold as many bytes after
// the input as before, and no heap block may have been written past its
// end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../hzq_request.h"
#include "if_index.h"
#include "agents/port/qk_portagent.h"
#include "qk_list.h"

namespace {

using handler = int (*)(qk_hzq_req_t *, uint32_t, void *, uint32_t);
struct target {
    uint32_t opcode;
    handler fn;
};
const target TARGETS[] = {
    {QK_OPC_VIM_ATT_ACK, qk_port_att_ack_handler},
    {QK_OPC_VIM_DET_ACK, qk_port_det_ack_handler},
    {QK_OPC_VIM_ATT_UPDATE_ACK, qk_port_att_update_ack_handler},
    {QK_OPC_VIM_PORT_STATUS_UPDATE_ACK, qk_port_status_update_ack_handler},
    {QK_OPC_VIM_ATTACH_PENDING_GET_INFO, qk_port_attach_pending_get_info_req_handler},
};
constexpr size_t N_TARGETS = sizeof TARGETS / sizeof TARGETS[0];

std::vector<uint8_t> word(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

qk_attach_notify_t vnic(uint32_t port, const char *uuid)
{
    qk_attach_notify_t n;
    memset(&n, 0, sizeof n);
    n.attach_op = QK_ATTACH_OP_ATTACH_VM;
    n.uuid_type = 1;
    n.alias_type = 2;
    n.attached = 1;
    n.kind = 3;
    n.port_index = port;
    n.mac[5] = (uint8_t)port;
    n.conn_type = QK_ATTACH_CONN_VM;
    strcpy(n.vm_uuid, uuid);
    strcpy(n.profile_alias, "web");
    return n;
}

void records(void)
{
    for (uint32_t p = 0; p < 3; p++) {
        qk_attach_notify_t n = vnic(p, "uuid-a");
        qk_port_process_attach_notify(&n);
    }
    uint32_t idx = 0;
    for (uint32_t p : {0u, 2u}) {
        if_index_lveth_init(&idx, 5, (uint16_t)p, 0);
        if (qk_attach_info *r = qk_port_get_attach(idx)) {
            r->flags |= QK_ATT_INFO_FLAG_CPM_ATTACHED;
            r->veth_if_index = 0x1c010000 | p << 4;
        }
    }
    qk_attach_notify_t gone = vnic(2, "uuid-a");
    gone.attach_op = QK_ATTACH_OP_DETACH_VM;
    qk_port_process_attach_notify(&gone);
    qk_attach_notify_t back = vnic(2, "uuid-b");
    qk_port_process_attach_notify(&back);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    if (!hzqfuzz::pools())
        abort();
    dpadbl::reset();
    hzqfuzz::aipc_up();
    if (!hzqfuzz::agents_up() || qk_int32_list_init() != 0 || qk_char_list_init() != 0)
        abort();
    hzqfuzz::hzq_up();
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
    dpadbl::dp().out_any[QK_PA_OP_GET_CARD_NUMBER] = word(5);
    if (qk_port_agent_init() != 0 || qk_pixm_agent_init() != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const target &t = TARGETS[(data[0] & 0x7f) % N_TARGETS];
    size_t body = size - 1;
    if (body > hzqfuzz::MAX_BODY)
        body = hzqfuzz::MAX_BODY;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    qkpa_flags = 0;
    records();
    if (data[0] & 0x80) {
        qkpa_flags |= QK_PA_FLAG_CPM_IS_CONNECTED;
        cpm_node_addr = 0x0501;
    }
    // A copy of exactly the body's length, so reads past it are caught.
    uint8_t *copy = (uint8_t *)malloc(body ? body : 1);
    memcpy(copy, data + 1, body);
    qk_upacket_t *p = hzqfuzz::message(t.opcode, copy, body, DPA_AIPC_RX_BUF);
    qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
    t.fn(&req, t.opcode, copy, (uint32_t)body);
    free(copy);
    qk_dpa_hzq_drop(0, &req);

    qkpa_flags = 0;
    qk_attach_hsw_reset();
    cpm_sync_state_cntr = 0;
    dpadbl::dp().calls.clear();
    dpadbl::log().clear();
    hzqfuzz::check_heaps(before);
    return 0;
}
