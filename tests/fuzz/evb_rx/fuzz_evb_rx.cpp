// The EVB agent's receive side on arbitrary bytes, with EVB on and one VLAN
// VSI (LTL 60, VLAN 100, behind uplink 18) waiting for the bridge's answer.
// fuzz_ecp_pieces: the input is a run of notification 47 pieces, each a
// 2-byte length and that many bytes (the piece's record, padded into the
// 1024 bytes a notification holds). fuzz_vdp_payload: the input is one VDP
// payload, handed to the parse as ECP delivers it (a copy of exactly its
// length, so reads past it are caught).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aipc/aipc.h"
#include "aipc/dpa_timer.h"
#include "dpa_doubles.h"
#include "agents/evb/vdp.h"
#include "framework/qk_notify.h"
#include "qk_byteorder.h"
#include "codec/qk_agent_heap.h"
#include "qk_glist.h"
#include "qk_mempool.h"

namespace {

const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};

// The data path of one uplink, one VM port and VLAN 100's domain.
bool answer(const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t, uint32_t *status)
{
    uint8_t *b = static_cast<uint8_t *>(buf);
    *status = 0;
    switch (c.opcode) {
    case 44:
        memset(b, 0, len);
        b[24] = c.key == 60 ? 0 : 1;
        qk_put_host16(b + 32, c.key == 60 ? 100 : 1);
        return true;
    case 68:
        memcpy(b, VM_MAC, 6);
        return true;
    case 621:
        qk_put_host32(b, 5);
        return true;
    case 48:
        memset(b, 0, len);
        qk_put_host32(b + 8, 18);
        return true;
    default:
        return false;
    }
}

vdp_vsi_t *the_vsi() { return vdp_get_vsi_from_veth_ltl(evb_global.store, 60); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    dpadbl::reset();
    dpadbl::dp().answer = answer;
    // The daemon's start before its agents: heaps, pools, lists, the agent heap.
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_list_init() != 0 || qk_aipc_heap_init() != 0 ||
        !(qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX)))
        abort();
    o_init(&dpa_timer_q);
    qk_dpa_notify_init();
    uint32_t on = 1;
    if (qk_evb_handle_evb_status_notification(nullptr, HZQ_OPC_EVB_STATUS, &on, 4) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A VSI that has sent its associate and waits for the response.
    if (!the_vsi() && qk_vdp_veth_comingup(60, nullptr, nullptr) != 0)
        abort();
    dpadbl::dp().calls.clear();
#if EVB_FUZZ_PIECES
    size_t off = 0;
    while (off + 2 <= size) {
        size_t n = (size_t)data[off] << 8 | data[off + 1];
        off += 2;
        if (n > size - off)
            n = size - off;
        uint8_t piece[1024] = {};
        memcpy(piece, data + off, n < sizeof piece ? n : sizeof piece);
        qk_ecp_proto_rx_pdu(piece);
        off += n;
    }
#else
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    memcpy(copy, data, size);
    vdp_store_demux_vdpdu(evb_global.store, (uint32_t)size, copy);
    free(copy);
#endif
    // An answered VSI starts over, so every input meets the same station.
    if (vdp_vsi_t *v = the_vsi())
        if (v->machine_state != VDP_STATION_PROCESSING)
            vdp_vsi_terminate(v, 0);
    return 0;
}
