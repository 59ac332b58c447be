// The fuzz target's user memory: regions 0 (the request), 1 and 2 (the
// buffers), each exactly as long as the input gave it.
#pragma once
#include <cstdint>

struct fuzz_region {
    uint8_t *data;
    uint32_t len;
};
extern fuzz_region fuzz_regions[3];
