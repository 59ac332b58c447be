// Shared by the codec tests: the agent heap (created once per process) and a
// check that every test gives back what it took from it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qk_agent_heap.h"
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
    std::vector<uint8_t> a = {0, 0, 0, (uint8_t)records.size()};
    for (auto &r : records) {
        a.push_back(r.first >> 8);
        a.push_back(r.first & 0xFF);
        a.push_back(r.second.size() >> 8);
        a.push_back(r.second.size() & 0xFF);
        a.insert(a.end(), r.second.begin(), r.second.end());
    }
    return a;
}
