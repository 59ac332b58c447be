// Helpers of the agent message tests: encode into a vector, values of a
// TLV16 array's records.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "codec_fixture.h"
#include "tlv_array.h"

template <class T, class F>
std::vector<uint8_t> encode_msg(F to_tlv, const T *s, int expect = 0)
{
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    EXPECT_EQ(to_tlv(s, &buf, &len, 0, &n, 0), expect);
    std::vector<uint8_t> out;
    if (buf)
        out.assign((uint8_t *)buf, (uint8_t *)buf + n);
    if (buf)
        tlvu_free(buf);
    return out;
}

// Values of every record of a type, as hex.
inline std::vector<std::string> values16(const std::vector<uint8_t> &a, uint16_t type)
{
    std::vector<std::string> out;
    const void *cur = nullptr;
    for (uint32_t i = 0; i < tlv_array_get_num_tlvs((const tlv_array_t *)a.data(), 1); i++) {
        uint16_t ty, l;
        const void *v;
        tlv_array_get_next_tlv((const tlv_array_t *)a.data(), &ty, &l, &v, 1, &cur);
        if (ty == type)
            out.push_back(to_hex(v, l));
    }
    return out;
}
