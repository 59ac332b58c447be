// A 48-bit Ethernet address by value: the six octets in written order in
// the first six bytes of one word, the last two zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace opflex {
namespace modb {

class MAC {
public:
    MAC();
    // "00:50:56:0a:bc:ff"; throws std::invalid_argument on a bad text.
    explicit MAC(const std::string& mac);
    // The low 48 bits, most significant octet first.
    explicit MAC(uint64_t mac);
    // Six octets.
    explicit MAC(const uint8_t mac[6]);

    void toUIntArray(uint8_t mac[6]) const;
    std::string toString() const;

private:
    uint64_t word;

    friend bool operator==(const MAC& lhs, const MAC& rhs);
    friend std::size_t hash_value(const MAC& mac);
};

bool operator==(const MAC& lhs, const MAC& rhs);
bool operator!=(const MAC& lhs, const MAC& rhs);
std::size_t hash_value(const MAC& mac);
std::ostream& operator<<(std::ostream& os, const MAC& mac);

}  // namespace modb
}  // namespace opflex
