// Decoding of arbitrary payloads as QoS policy nodes: the size calculator,
// then the decoder into a room of that size and into a room one byte, two
// bytes and half of it short (the decoder must stay inside every room).
// Input: the node's TLV16 array.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qos_node_msgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    int64_t sz = qk_qos_policy_node_get_struct_sz_sup1qk(data, (uint32_t)size);
    if (sz < (int64_t)QK_QOS_NODE_FIXED || sz > (1 << 20))
        return 0;
    for (int64_t room : {sz, sz - 1, sz - 2, sz / 2}) {
        if (room < (int64_t)QK_QOS_NODE_FIXED)
            continue;
        std::vector<uint8_t> out((size_t)room);
        qk_qos_policy_node_to_struct(out.data(), (uint32_t)room, data, (uint32_t)size);
    }
    return 0;
}
