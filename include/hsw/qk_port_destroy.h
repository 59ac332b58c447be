// Operation 95's input word, as the agent's detach of a virtual port sends
// it and the data path checks it: the port the detach means, named by the
// last four bytes of its MAC address. 0 names no port (the LTL's port goes
// whatever it holds), which is what every other caller sends.
#pragma once
#include <cstdint>
#include <cstring>

inline uint32_t qk_destroy_port_name(const uint8_t *mac)
{
    uint32_t w = 0;
    if (mac)
        memcpy(&w, mac + 2, 4);
    return w;
}
