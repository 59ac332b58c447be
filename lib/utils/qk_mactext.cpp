#include "qk_mactext.h"

#include <cstring>

int qk_mac_format(char *buf, size_t size, const uint8_t *mac, uint32_t style)
{
    const char *digits = (style & QK_MAC_UPPER) ? "0123456789ABCDEF" : "0123456789abcdef";
    char t[QK_MAC_TEXT_LEN];
    size_t n = 0;
    for (int i = 0; i < 6; i++) {
        if (i != 0) {
            switch (style & 0xff) {
            case QK_MAC_COLON4:
            case QK_MAC_DOT4:
                if (i % 2 == 0)
                    t[n++] = (style & 0xff) == QK_MAC_COLON4 ? ':' : '.';
                break;
            case QK_MAC_PLAIN:
                break;
            case QK_MAC_DASH:
                t[n++] = '-';
                break;
            case QK_MAC_DOTS:
                t[n++] = '.';
                break;
            default:
                t[n++] = ':';
                break;
            }
        }
        t[n++] = digits[mac[i] >> 4];
        t[n++] = digits[mac[i] & 0xf];
    }
    t[n] = 0;
    if (size != 0) {
        const size_t k = n < size - 1 ? n : size - 1;
        memcpy(buf, t, k);
        buf[k] = 0;
    }
    return (int)n;
}

qk_mac_text qk_mac_str(const uint8_t *mac, uint32_t style)
{
    qk_mac_text t;
    qk_mac_format(t.s, sizeof t.s, mac, style);
    return t;
}
