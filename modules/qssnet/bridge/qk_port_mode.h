// A port's mode: the port table stores it; the MAC table's learning, the
// designated receivers and VDP decide on it.
#pragma once
#include <cstdint>

enum : uint8_t {
    QK_PORT_MODE_ACCESS = 0,
    QK_PORT_MODE_TRUNK = 1,
    QK_PORT_MODE_PVLAN_PROMISCUOUS = 2,
    QK_PORT_MODE_PVLAN_HOST = 3,
    QK_PORT_MODE_1Q_TAG_NATIVE = 4,
    QK_PORT_MODE_ANY = 255,
};
inline constexpr uint32_t QK_PORT_MODE_MAX = 5;
