// The system's own IEEE identifiers: one value each for every deliverable.
// Locally administered, so no real vendor's frames carry them.
#pragma once
#include <cstdint>

// OUI of the system's SNAP frames (Ethernet decoder: encapsulation type 4).
inline constexpr uint32_t ORVALIS_OUI = 0x02A05C;

// First three bytes of the card's derived MAC addresses.
inline constexpr uint8_t ORVALIS_MAC_PREFIX[3] = {0x02, 0xA0, 0x5D};

// Group addresses under the OUI (group bit set in the first byte).
inline constexpr uint8_t KNP_GROUP_MAC[6] = {0x03, 0xA0, 0x5C, 0x00, 0x00, 0x0E};
inline constexpr uint8_t STP_VLAN_GROUP_MAC[6] = {0x03, 0xA0, 0x5C, 0xCC, 0xCC, 0xCD};
