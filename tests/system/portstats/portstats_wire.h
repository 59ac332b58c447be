// TLV16 bodies the port-statistics tests send and read: big-endian count,
// then {type, length, value} entries, written and read here apart from the
// host's codec.
#pragma once
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace pswire {

inline std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    return out;
}

inline std::vector<uint8_t> unhex(const std::string &h)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return b;
}

inline uint64_t be(const std::vector<uint8_t> &b, size_t at, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = (v << 8) | b.at(at + i);
    return v;
}

inline std::string hex32(uint32_t v)
{
    char b[9];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}

inline std::string tlv(uint16_t type, const std::string &value_hex)
{
    char h[9];
    snprintf(h, sizeof h, "%04x%04x", type, (unsigned)(value_hex.size() / 2));
    return h + value_hex;
}

inline std::string array(int count, const std::string &tlvs) { return hex32((uint32_t)count) + tlvs; }

// The values (hex) of one type in a TLV array, in order.
inline std::vector<std::string> values_of(const std::vector<uint8_t> &b, uint16_t type)
{
    std::vector<std::string> out;
    if (b.size() < 4)
        return out;
    size_t at = 4;
    for (uint64_t n = be(b, 0, 4); n > 0 && at + 4 <= b.size(); n--) {
        uint16_t t = (uint16_t)be(b, at, 2), len = (uint16_t)be(b, at + 2, 2);
        if (at + 4 + len > b.size())
            break;
        if (t == type) {
            std::string h;
            char x[3];
            for (size_t i = 0; i < len; i++) {
                snprintf(x, sizeof x, "%02x", b[at + 4 + i]);
                h += x;
            }
            out.push_back(h);
        }
        at += 4 + len;
    }
    return out;
}

inline uint64_t value_of(const std::vector<uint8_t> &b, uint16_t type)
{
    std::vector<std::string> v = values_of(b, type);
    return v.empty() ? UINT64_MAX : std::stoull(v[0], nullptr, 16);
}

// A counter record (the nested array of nineteen 64-bit counters) by type.
inline std::vector<uint64_t> counters_of(const std::vector<uint8_t> &rec)
{
    std::vector<uint64_t> by_type(24, UINT64_MAX);
    for (uint16_t t = 5; t < 24; t++)
        by_type[t] = value_of(rec, t);
    return by_type;
}

}  // namespace pswire
