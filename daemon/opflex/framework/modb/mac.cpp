#include "opflex/framework/modb/mac.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace opflex {
namespace modb {

namespace {

// The octets of word as a number, octet 0 lowest.
uint64_t octets_word(const uint8_t o[6]) {
    uint64_t w = 0;
    for (int i = 5; i >= 0; --i) w = (w << 8) | o[i];
    return w;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The usual form "hh:hh:hh:hh:hh:hh" read directly; any other text goes
// through sscanf, which decides what else is taken.
bool parseCanonical(const std::string& text, uint8_t o[6]) {
    if (text.size() != 17) return false;
    for (int i = 0; i < 6; ++i) {
        int hi = hex_digit(text[3 * i]), lo = hex_digit(text[3 * i + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && text[3 * i + 2] != ':')) return false;
        o[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

void parseMac(const std::string& text, uint8_t o[6]) {
    if (parseCanonical(text, o)) return;
    unsigned int v[6];
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        throw std::invalid_argument(text + " is not a valid MAC address");
    for (int i = 0; i < 6; ++i) o[i] = static_cast<uint8_t>(v[i] & 0xff);
}

}  // namespace

MAC::MAC() : word(0) {}

MAC::MAC(const std::string& mac) : word(0) {
    uint8_t o[6];
    parseMac(mac, o);
    word = octets_word(o);
}

MAC::MAC(uint64_t mac) : word(0) {
    uint8_t o[6];
    for (int i = 0; i < 6; ++i) o[i] = static_cast<uint8_t>((mac >> (40 - 8 * i)) & 0xff);
    word = octets_word(o);
}

MAC::MAC(const uint8_t mac[6]) : word(0) { word = octets_word(mac); }

void MAC::toUIntArray(uint8_t mac[6]) const {
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(word >> (8 * i));
}

std::string MAC::toString() const {
    uint8_t o[6];
    toUIntArray(o);
    static const char digits[] = "0123456789abcdef";
    std::string out(17, ':');
    for (int i = 0; i < 6; ++i) {
        out[3 * i] = digits[o[i] >> 4];
        out[3 * i + 1] = digits[o[i] & 0xf];
    }
    return out;
}

bool operator==(const MAC& lhs, const MAC& rhs) { return lhs.word == rhs.word; }

bool operator!=(const MAC& lhs, const MAC& rhs) { return !(lhs == rhs); }

std::size_t hash_value(const MAC& mac) {
    std::size_t seed = 0;
    seed ^= static_cast<std::size_t>(mac.word) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
    return seed;
}

std::ostream& operator<<(std::ostream& os, const MAC& mac) { return os << mac.toString(); }

}  // namespace modb
}  // namespace opflex
