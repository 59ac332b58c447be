// A supervisor MAC kept as two words (bytes 1 to 4 in the first, byte 1
// lowest; 5 and 6 in the second) as text.
#include <cstdio>

#include "qk_mactext.h"
#include "qk_portagent.h"

const char *qk_print_mac(uint32_t first, uint32_t second)
{
    static char text[20];
    const uint8_t mac[6] = {(uint8_t)first, (uint8_t)(first >> 8), (uint8_t)(first >> 16), (uint8_t)(first >> 24),
                            (uint8_t)second, (uint8_t)(second >> 8)};
    qk_mac_format(text, sizeof text, mac);
    return text;
}
