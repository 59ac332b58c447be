// Micro-segmentation port shows: every virtual port's table, last source
// address and MAC, and whether its endpoint group is still unresolved.
// They print on standard output, never through the remote sink.
#include "qk_cmd_useg_ports.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/dpa_call.h"
#include "qk_addr.h"

namespace {

enum : uint16_t { OP_GET_LTL_USEG = 1106 };

struct useg_port_rec {
    uint64_t table_id;
    uint32_t ltl;
    uint32_t last_ip;
    uint8_t state;
    uint8_t flags;
    uint8_t mac[6];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(useg_port_rec) == 24);

int qk_show_useg(int all)
{
    printf(" %s  %s  %s  %s\n", "LTL", "      TableId       ", "    Last IP    ", "       Mac       ");
    printf("--------------------------------------------------------------\n");
    bool starred = false;
    uint32_t key = 0;
    for (;;) {
        useg_port_rec r;
        memset(&r, 0, sizeof r);
        uint32_t count = 1;
        if (qk_dpa_call_indirect1(OP_GET_LTL_USEG, key, 1, &r, sizeof r, &count) != 0)
            break;
        key = r.ltl;
        bool unresolved = r.state & 0x01;
        if (r.table_id == 0 || (!all && !unresolved) || (r.flags & 0x08))
            continue;
        const uint8_t ip[4] = {(uint8_t)(r.last_ip >> 24), (uint8_t)(r.last_ip >> 16), (uint8_t)(r.last_ip >> 8),
                               (uint8_t)r.last_ip};
        uint32_t ip_net;
        memcpy(&ip_net, ip, 4);
        char ip_text[20], mac_text[24];
        snprintf_ip_address(ip_text, sizeof ip_text, ip_net);
        snprintf(mac_text, sizeof mac_text, "%02x:%02x:%02x:%02x:%02x:%02x", r.mac[0], r.mac[1], r.mac[2], r.mac[3],
                 r.mac[4], r.mac[5]);
        if (all && unresolved) {
            printf("*");
            starred = true;
        }
        printf("%4u  %llu  %15s  %17s\n", r.ltl, (unsigned long long)r.table_id, ip_text, mac_text);
    }
    if (starred)
        printf("\n * indicates unresolved\n");
    fflush(stdout);
    return 0;
}

}  // namespace

int qk_show_useg_all(char *)
{
    return qk_show_useg(1);
}

int qk_show_useg_unres(char *)
{
    return qk_show_useg(0);
}
