// Decoding of arbitrary payloads as QoS policy nodes in both layouts: the
// size calculator, then the decoder into a room of that size and into a
// room one byte, two bytes and half of it short (the decoder must stay
// inside every room); and as policy instances (both layouts) and a
// statistics request. Input: the TLV16 array.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qos_node_msgs.h"

namespace {

using sizer = int64_t (*)(const void *, uint32_t);
using decoder = uint32_t (*)(void *, uint32_t, const void *, uint32_t);

void rooms(sizer sz_of, decoder dec, int64_t least, const uint8_t *data, size_t size)
{
    int64_t sz = sz_of(data, (uint32_t)size);
    if (sz < least || sz > (1 << 20))
        return;
    for (int64_t room : {sz, sz - 1, sz - 2, sz / 2}) {
        if (room < least)
            continue;
        std::vector<uint8_t> out((size_t)room);
        dec(out.data(), (uint32_t)room, data, (uint32_t)size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    rooms(qk_qos_policy_node_get_struct_sz_sup1qk, qk_qos_policy_node_to_struct, QK_QOS_NODE_FIXED, data, size);
    rooms(qk_qos_policy_node_get_struct_sz_av, qk_qos_policy_node_to_struct_av, QK_QOS_NODE_FIXED, data, size);
    rooms(qk_qos_stats_req_get_struct_sz, qk_qos_stats_req_to_struct, QK_QOS_STATS_REQ_HEAD, data, size);
    uint8_t p[QK_QOS_PINST_SIZE];
    qk_qos_pinst_to_struct(p, sizeof p, data, (uint32_t)size);
    qk_qos_pinst_to_struct_av(p, sizeof p, data, (uint32_t)size);
    return 0;
}
