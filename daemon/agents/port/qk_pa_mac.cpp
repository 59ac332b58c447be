// A supervisor MAC kept as two words (bytes 1 to 4 in the first, byte 1
// lowest; 5 and 6 in the second) as text.
#include <cstdio>

#include "qk_portagent.h"

const char *qk_print_mac(uint32_t first, uint32_t second)
{
    static char text[20];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", first & 0xff, (first >> 8) & 0xff,
             (first >> 16) & 0xff, (first >> 24) & 0xff, second & 0xff, (second >> 8) & 0xff);
    return text;
}
