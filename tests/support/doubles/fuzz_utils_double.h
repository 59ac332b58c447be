// The utility library's heap, log and assertion under the fuzz targets:
// heap blocks malloc'd at exactly their size (AddressSanitizer reports any
// access past them), messages formatted and dropped, assertions counted.
#pragma once
#include <cstdint>

#include "qk_assert.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"

// Assertions failed since the start.
extern uint32_t fuzz_asserts;
