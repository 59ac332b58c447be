// The OpFlex library API as the channel layers call it, for their tests:
// statuses and identity requests recorded, the tick count and the slot id
// set by the test, a platform heap the test may lend.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace opflex_double {

struct api_state {
    std::vector<std::pair<int, int>> statuses;  // (status, channel) in call order
    std::vector<int> identities;                // channels
    long ticks = 0;
    int timer_result = 0;
    uint32_t slot_id = 1000;
    uint32_t transport = 0;  // 1: TLS
    // The platform heap; unset: none lent.
    std::function<void *(size_t)> heap_malloc;
    std::function<void *(void *, size_t)> heap_realloc;
    std::function<void(void *)> heap_free;
    // Called with each status after it is recorded.
    std::function<void(int status, int channel)> on_status;
    std::function<void(int channel)> on_identity;
};

api_state &api();
// Everything back to the defaults above.
void api_reset();

}  // namespace opflex_double
