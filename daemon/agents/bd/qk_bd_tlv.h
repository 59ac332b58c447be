// The component parsers' reading of a supervisor TLV array: a big-endian
// count word, then 16-bit type and length words before each value; and the
// decoding of a message into its record with the parsers' refusals.
#pragma once
#include <cstdint>

#include "qk_bd_log.h"
#include "qk_byteorder.h"
#include "codec/tlvu.h"

// The first TLV of the type within len bytes: 0 with its value (length 0
// when absent), -1 for an array that runs past len.
int qk_bd_find_tlv16(const void *data, uint32_t len, uint16_t type, uint16_t *vlen, const uint8_t **value);

// Decodes len bytes into a record of the agent heap: 0 with it in *m, or -1
// with *m null after logging "<fn>: <name> failed" (a part decoded is
// freed) or "<fn>: <null_name> returned NULL".
template <class T>
int qk_bd_decode(const char *fn, int (*to_struct)(T **, const void *, int, int), const void *data, uint32_t len, T **m,
                 const char *name, const char *null_name)
{
    *m = nullptr;
    if (to_struct(m, data, (int)len, 0) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: %s failed\n", fn, name);
        if (*m)
            tlvu_free(*m);
        *m = nullptr;
        return -1;
    }
    if (!*m) {
        BD_LOG(QKDEBUG_ERROR, "%s: %s returned NULL\n", fn, null_name);
        return -1;
    }
    return 0;
}
