// The component parsers' reading of a supervisor TLV array: a big-endian
// count word, then 16-bit type and length words before each value.
#pragma once
#include <cstdint>

#include "qk_byteorder.h"

// The first TLV of the type within len bytes: 0 with its value (length 0
// when absent), -1 for an array that runs past len.
int qk_bd_find_tlv16(const void *data, uint32_t len, uint16_t type, uint16_t *vlen, const uint8_t **value);
