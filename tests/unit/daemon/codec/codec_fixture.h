// Shared by the codec tests: the agent heap (created once per process) and a
// check that every test gives back what it took from it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qk_agent_heap.h"
#include "tlv_array.h"
#include "tlvu.h"

inline void codec_heap_start()
{
    static bool started = [] {
        qk_heap_init();
        qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
        return qk_agent_heap != nullptr;
    }();
    ASSERT_TRUE(started);
}

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        codec_heap_start();
        used_ = qk_heap_get_bytes_used_internal(qk_agent_heap);
    }
    void TearDown() override
    {
        EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_agent_heap), used_) << "agent heap bytes left behind";
    }

private:
    uint32_t used_ = 0;
};

// "01 02 0a" -> bytes
inline std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size() + 1;) {
        while (i < text.size() && text[i] == ' ')
            i++;
        if (i >= text.size())
            break;
        out.push_back((uint8_t)std::stoul(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

inline std::string to_hex(const void *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = static_cast<const uint8_t *>(p)[i];
        if (i)
            s += ' ';
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// A TLV16 array built by hand: {type, value bytes} records, big-endian.
inline std::vector<uint8_t> tlv16(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> &records)
{
    const uint32_t n = (uint32_t)records.size();
    std::vector<uint8_t> a = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    for (auto &r : records) {
        a.push_back(r.first >> 8);
        a.push_back(r.first & 0xFF);
        a.push_back(r.second.size() >> 8);
        a.push_back(r.second.size() & 0xFF);
        a.insert(a.end(), r.second.begin(), r.second.end());
    }
    return a;
}

// A structure of table t encoded in the TLV16 or TLV32 instance; with rc the
// status goes there, else it must be 0.
inline std::vector<uint8_t> encode_table(tlvu_table_t *t, const void *s, bool tlv32, int *rc = nullptr)
{
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    int r = tlv32 ? tlvu32_table_convert_struct_to_tlv(&buf, &len, t, s, 0, &n, 0)
                  : tlvu_table_convert_struct_to_tlv(&buf, &len, t, s, 0, &n, 0);
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(r, 0) << t->type_name;
    std::vector<uint8_t> out;
    if (!r)
        out.assign((uint8_t *)buf, (uint8_t *)buf + n);
    if (buf)
        tlvu_free(buf);
    return out;
}

// Fills every plain row of a structure of table t with pseudo-random bytes
// (list counts 0).
inline void fill_random(tlvu_table_t *t, uint8_t *s, std::mt19937 &rng)
{
    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++) {
        if (e->flags & (TLVU_USER_CONV | TLVU_COUNTED_LIST))
            continue;
        uint32_t n = (e->flags & TLVU_FIXED_ARRAY) ? e->total_size / e->size : 1;
        for (uint32_t k = 0; k < n; k++) {
            uint8_t *p = s + e->offset + k * e->size;
            if (e->sub_table)
                fill_random(e->sub_table, p, rng);
            else
                for (int32_t i = 0; i < e->size; i++)
                    p[i] = (uint8_t)rng();
        }
    }
    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++)
        if ((e->flags & TLVU_COUNTED_LIST) && e->set_count)
            e->set_count(s, 0);
}

// The value of the first record of a type in a TLV16 array, as hex
// ("absent" when there is none).
inline std::string value_hex(const std::vector<uint8_t> &a, uint16_t type)
{
    uint16_t len = 0;
    const void *v = nullptr;
    tlv_array_find_tlv((const tlv_array_t *)a.data(), type, &len, &v, 1);
    return v ? to_hex(v, len) : "absent";
}

// The types of a TLV16 array's records, in order.
inline std::vector<uint16_t> types16(const std::vector<uint8_t> &a)
{
    std::vector<uint16_t> t;
    const void *cur = nullptr;
    for (uint32_t i = 0; i < tlv_array_get_num_tlvs((const tlv_array_t *)a.data(), 1); i++) {
        uint16_t ty, l;
        const void *v;
        tlv_array_get_next_tlv((const tlv_array_t *)a.data(), &ty, &l, &v, 1, &cur);
        t.push_back(ty);
    }
    return t;
}
