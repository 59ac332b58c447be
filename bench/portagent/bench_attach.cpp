// An attach storm: 990 vEth attach notifications through the port agent in
// supervisor mode with a connected supervisor and no sync delay, each
// announced at once (the last 141332 encoded and handed to the transport,
// whose sends are dropped). Counters: "attaches/s" and "Att_info bytes", the attach heap in use with all 990 records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "../../tests/fuzz/hzq_request.h"
#include "agents/port/qk_portagent.h"
#include "qk_cpminfo_api.h"
#include "qk_list.h"

namespace {

const uint8_t SUP_MAC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};

struct Setup {
    bool ok = false;
    Setup()
    {
        if (!hzqfuzz::pools())
            return;
        dpadbl::reset();
        hzqfuzz::aipc_up();
        if (!hzqfuzz::agents_up() || qk_int32_list_init() != 0 || qk_char_list_init() != 0)
            return;
        hzqfuzz::hzq_up();
        qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
        uint32_t five = 5;
        dpadbl::dp().out_any[QK_PA_OP_GET_CARD_NUMBER] = std::vector<uint8_t>((uint8_t *)&five, (uint8_t *)&five + 4);
        qk_cpm_info_t *r = nullptr;
        if (qk_cpm_info_create(SUP_MAC, &r) != 0 || !r)
            return;
        r->state = QK_CPM_CONN_ONLINE;
        r->node_id = 0x0501;
        ok = qk_port_agent_init() == 0 && qk_pixm_agent_init() == 0;
    }
};

qk_attach_notify_t vnic(uint32_t port)
{
    qk_attach_notify_t n;
    memset(&n, 0, sizeof n);
    n.attach_op = QK_ATTACH_OP_ATTACH_VM;
    n.uuid_type = 1;
    n.alias_type = 2;
    n.attached = 1;
    n.kind = 3;
    n.ds_port = 100 + port;
    n.port_index = port;
    n.mac[0] = 0x02;
    n.mac[4] = (uint8_t)(port >> 8);
    n.mac[5] = (uint8_t)port;
    n.conn_type = QK_ATTACH_CONN_VM;
    snprintf(n.vm_uuid, sizeof n.vm_uuid, "42030000-0000-0000-0000-%012u", port);
    snprintf(n.vm_name, sizeof n.vm_name, "vm%u", port);
    strcpy(n.ds_uuid, "50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8");
    strcpy(n.profile_alias, "pg-web-tier");
    return n;
}

void BM_AttachStorm(benchmark::State &st)
{
    static Setup setup;
    if (!setup.ok) {
        st.SkipWithError("port agent did not start");
        return;
    }
    std::vector<qk_attach_notify_t> notes;
    for (uint32_t p = 0; p < QK_VETH_MAX; p++)
        notes.push_back(vnic(p));
    uint32_t heap = 0;
    for (auto _ : st) {
        qkpa_flags |= QK_PA_FLAG_CPM_IS_CONNECTED;
        cpm_node_addr = 0x0501;
        cpm_sync_state_cntr = 0;
        for (qk_attach_notify_t n : notes)
            qk_port_process_attach_notify(&n);
        st.PauseTiming();
        heap = qk_heap_get_bytes_used_internal(qk_attach_info_heap);
        if (attach_list_num != QK_VETH_MAX)
            st.SkipWithError("not every attach made a record");
        qkpa_flags = 0;
        qk_attach_hsw_reset();
        dpadbl::dp().calls.clear();
        st.ResumeTiming();
    }
    st.counters["attaches/s"] = benchmark::Counter((double)QK_VETH_MAX, benchmark::Counter::kIsIterationInvariantRate);
    st.counters["Att_info bytes"] = heap;
}
BENCHMARK(BM_AttachStorm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
