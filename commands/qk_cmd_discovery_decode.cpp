#include "qk_cmd_discovery_decode.h"

#include <cstdio>
#include <cstring>

#include <hsw/qk_orvalis.h>

#include "hsw_rcli.h"
#include "qk_byteorder.h"

namespace {

constexpr uint32_t KNP_LENGTH_FIELD = 12;
constexpr uint32_t KNP_TLVS = 26;
constexpr uint32_t KNP_TEXT = 200;
constexpr uint32_t LLDP_TLVS = 14;
constexpr uint32_t LLDP_CHASSIS_MAX = 26;
constexpr uint32_t LLDP_TEXT = 80;
constexpr uint32_t EXTRA_MAX = 84;

enum : uint16_t {
    KNP_DEVICE_ID = 1,
    KNP_ADDRESSES = 2,
    KNP_PORT_ID = 3,
    KNP_CAPABILITIES = 4,
    KNP_VERSION = 5,
    KNP_PLATFORM = 6,
    KNP_PREFIXES = 7,
};

constexpr uint8_t LLDP_GROUPS[3][6] = {
    {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E},
    {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03},
    {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00},
};

constexpr const char *CAPABILITIES[7] = {
    "Performs level 3 routing for at least one network layer protocol. ",
    "Performs level 2 transparent bridging. ",
    "Performs level 2 source-route bridging. ",
    "Performs level 2 switching. ",
    "Sends and receives packets for at least one network layer protocol. ",
    "The bridge or switch does not forward IGMP Reportpackets on nonrouter ports. ",
    "Provides level 1 functionality. ",
};

// A text value cut to KNP_TEXT - 1 characters.
void knp_text(const char *format, const uint8_t *v, uint32_t n)
{
    char text[KNP_TEXT];
    uint32_t k = n < KNP_TEXT - 1 ? n : KNP_TEXT - 1;
    memcpy(text, v, k);
    text[k] = '\0';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    hsw_rcli_printf(format, text);
#pragma GCC diagnostic pop
}

// The address records of a type-2 value of n bytes.
void knp_addresses(const uint8_t *v, uint32_t n)
{
    if (n < 4)
        return;
    uint32_t count = qk_get_be32(v);
    uint32_t at = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (at + 2 > n)
            return;
        uint32_t plen = v[at + 1];
        if (at + 2 + plen + 2 > n)
            return;
        const uint8_t *proto = v + at + 2;
        uint32_t alen = qk_get_be16(v + at + 2 + plen);
        const uint8_t *addr = v + at + 4 + plen;
        if (at + 4 + plen + alen > n)
            return;
        char name[8], text[40];
        int kind = qk_knp_get_protocol_type(proto, plen, name);
        qk_knp_format_address(addr, alen, kind, text);
        hsw_rcli_printf("Address : %s Protocol : %s\n", text, name);
        at += 4 + plen + alen;
    }
}

}  // namespace

int qk_knp_get_protocol_type(const uint8_t *proto, uint32_t len, char *name)
{
    static const uint8_t IPV6[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x80, 0x00};
    if (len >= 1 && proto[0] == 0xCC) {
        strcpy(name, "IP");
        return 1;
    }
    if (len >= 8 && memcmp(proto, IPV6, 8) == 0) {
        strcpy(name, "IPv6");
        return 2;
    }
    name[0] = '\0';
    return 3;
}

void qk_knp_format_address(const uint8_t *addr, uint32_t len, int kind, char *out)
{
    out[0] = '\0';
    if (kind == 1) {
        if (len >= 4)
            snprintf(out, 40, "%u.%u.%u.%u", addr[0], addr[1], addr[2], addr[3]);
    } else if (kind == 2) {
        if (len >= 16)
            snprintf(out, 40, "%08x %08x %08x %08x", qk_get_be32(addr), qk_get_be32(addr + 4), qk_get_be32(addr + 8), qk_get_be32(addr + 12));
    } else {
        uint32_t k = len < 39 ? len : 39;
        memcpy(out, addr, k);
        out[k] = '\0';
    }
}

void qk_knp_print_device_capabilities(uint32_t caps)
{
    hsw_rcli_printf("Capabilities : ");
    for (uint32_t bit = 0; bit < 7; bit++)
        if (caps & (1u << bit))
            hsw_rcli_printf("%s", CAPABILITIES[bit]);
    hsw_rcli_printf("\n");
}

void dump_extra_ascii(const char *title, const uint8_t *bytes, uint32_t count)
{
    hsw_rcli_printf("%s\n", title);
    uint32_t i = 0;
    while (i < count && (bytes[i] < 32 || bytes[i] > 127))
        i++;
    char text[EXTRA_MAX + 1];
    uint32_t n = 0;
    while (i < count && n < EXTRA_MAX && bytes[i] != 0)
        text[n++] = (char)bytes[i++];
    text[n] = '\0';
    hsw_rcli_printf("%s\n", text);
}

int qk_knp_decode(const uint8_t *frame, size_t len)
{
    if (len < KNP_TLVS || memcmp(frame, KNP_GROUP_MAC, 6) != 0)
        return -1;
    // The 802.3 length counts the bytes after the MAC header: the TLVs end
    // 14 bytes past it.
    uint32_t end = KNP_LENGTH_FIELD + 2 + qk_get_be16(frame + KNP_LENGTH_FIELD);
    if (end > len)
        end = (uint32_t)len;
    uint32_t at = KNP_TLVS;
    uint16_t expect = KNP_DEVICE_ID;
    while (at + 4 <= end && expect <= KNP_PREFIXES) {
        uint16_t type = qk_get_be16(frame + at);
        uint16_t tlen = qk_get_be16(frame + at + 2);
        // A TLV is decoded only in order; one that does not fit, or comes
        // out of order, ends the decoding.
        while (expect < type && expect < KNP_PREFIXES)
            expect++;
        if (type != expect || tlen < 4 || at + tlen > end)
            break;
        const uint8_t *v = frame + at + 4;
        uint32_t n = tlen - 4u;
        switch (type) {
        case KNP_DEVICE_ID: knp_text("Device Id : %s\n", v, n); break;
        case KNP_ADDRESSES: knp_addresses(v, n); break;
        case KNP_PORT_ID: knp_text("Port Id : %s\n", v, n); break;
        case KNP_CAPABILITIES: qk_knp_print_device_capabilities(n >= 4 ? qk_get_be32(v) : 0); break;
        case KNP_VERSION: knp_text("Version : %s\n", v, n); break;
        case KNP_PLATFORM: knp_text("Platform : %s\n", v, n); break;
        case KNP_PREFIXES:
            for (uint32_t i = 0; i + 5 <= n; i += 5)
                hsw_rcli_printf("IP Prefix: %u.%u.%u.%u/%d\n", v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4]);
            break;
        }
        at += tlen;
        expect++;
    }
    return 0;
}

int qk_lldp_decode(const uint8_t *frame, size_t len)
{
    bool group = false;
    for (const auto &g : LLDP_GROUPS)
        group |= len >= 6 && memcmp(frame, g, 6) == 0;
    if (!group)
        return -1;
    uint32_t at = LLDP_TLVS;
    if (at + 2 > len)
        return 0;
    uint16_t h = qk_get_be16(frame + at);
    uint32_t n = h & 0x1FF;
    if ((h >> 9) != 1 || n < 1 || at + 2 + n > len)
        return 0;
    uint32_t id = n - 1 < LLDP_CHASSIS_MAX ? n - 1 : LLDP_CHASSIS_MAX;
    char text[LLDP_TEXT] = "";
    size_t t = 0;
    for (uint32_t i = 0; i < id; i++)
        t += (size_t)snprintf(text + t, sizeof text - t, "%02x:", frame[at + 3 + i]);
    if (t)
        text[t - 1] = '\0';
    hsw_rcli_printf("Chassis Id = %s\n", text);
    at += 2 + n;
    if (at + 2 > len)
        return 0;
    h = qk_get_be16(frame + at);
    n = h & 0x1FF;
    if ((h >> 9) != 2 || n < 1 || at + 2 + n > len)
        return 0;
    uint32_t k = n - 1 < LLDP_TEXT - 1 ? n - 1 : LLDP_TEXT - 1;
    memcpy(text, frame + at + 3, k);
    text[k] = '\0';
    hsw_rcli_printf("Port Id = %s\n", text);
    at += 2 + n;
    dump_extra_ascii("Extras:", frame + at, (uint32_t)(len - at));
    return 0;
}
