// The system's own IEEE identifiers: one value each for every deliverable.
// Locally administered, so no real vendor's frames carry them. The OUI and the
// discovery group address are what peers expect in the system's layer-2
// control frames.
#pragma once
#include <cstdint>

// OUI of the system's SNAP frames (Ethernet decoder: encapsulation type 4).
inline constexpr uint32_t ORVALIS_OUI = 0x025A3C;

// First three bytes of the card's derived MAC addresses.
inline constexpr uint8_t ORVALIS_MAC_PREFIX[3] = {0x02, 0x5A, 0x3D};

// Group addresses under the OUI (group bit set in the first byte).
inline constexpr uint8_t KNP_GROUP_MAC[6] = {0x03, 0x5A, 0x3C, 0x99, 0x99, 0x99};
inline constexpr uint8_t STP_VLAN_GROUP_MAC[6] = {0x03, 0x5A, 0x3C, 0xCC, 0xCC, 0xCD};
