// The stored KNP and LLDP frame decoders on arbitrary frames, as the shows
// get them: zero-filled buffers of their stored sizes with the input in
// front. No read past the buffer, no sanitizer report.
// Input: 1 byte selector (bit 0: LLDP), then the frame.
#include <cstdint>
#include <cstring>
#include <vector>

#include "hsw_rcli.h"
#include "qk_cmd_discovery_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool lldp = data[0] & 1;
    const size_t cap = lldp ? QK_LLDP_FRAME_SIZE : QK_KNP_FRAME_SIZE;
    const size_t n = size - 1 < cap ? size - 1 : cap;
    // Exactly the stored size, so that a read past it is reported.
    std::vector<uint8_t> frame(cap, 0);
    memcpy(frame.data(), data + 1, n);
    // The output goes to the remote buffer, not to the terminal.
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    if (lldp)
        qk_lldp_decode(frame.data(), frame.size());
    else
        qk_knp_decode(frame.data(), frame.size());
    hsw_rcli_buffer_ptr = nullptr;
    return 0;
}
