// Address and string helpers.
#include "qk_addr.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qk_assert.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

#define STR_LOG(level, ...) QK_LOG_QUIET(qk_debug_print_qkstrings, level, __VA_ARGS__)

static inline bool qk_is_space(char c) { return isspace((unsigned char)c) != 0; }
static inline bool qk_is_digit(char c) { return c >= '0' && c <= '9'; }

static int qk_hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int qk_parse_ip_address(uint32_t *out, const char *text)
{
    if (!out || !text)
        return -1;
    const char *p = text;
    while (qk_is_space(*p))
        p++;
    if (strlen(p) <= 4)
        return -1;
    for (const char *q = p; *q && !qk_is_space(*q); q++)
        if (!qk_is_digit(*q) && *q != '.')
            return -1;
    uint8_t bytes[4];
    for (int part = 0; part < 4; part++) {
        if (!qk_is_digit(*p))
            return -1;
        char *end;
        unsigned long v = strtoul(p, &end, 10);
        if (v > 255)
            return -1;
        bytes[part] = (uint8_t)v;
        p = end;
        if (part < 3) {
            if (*p != '.')
                return -1;
            p++;
        }
    }
    if (*p != '\0' && !qk_is_space(*p))
        return -1;
    memcpy(out, bytes, sizeof bytes);
    return 0;
}

// A dotted IPv4 part of an IPv6 text: four decimal parts 0-255 without
// leading zeros, running to the end of the text.
static int qk_parse_ipv6_dotted(const char *p, uint8_t out[4])
{
    for (int part = 0; part < 4; part++) {
        if (!qk_is_digit(*p))
            return -1;
        if (p[0] == '0' && qk_is_digit(p[1]))
            return -1;
        unsigned v = 0;
        int digits = 0;
        while (qk_is_digit(*p)) {
            v = v * 10 + (unsigned)(*p++ - '0');
            if (v > 255 || ++digits > 3)
                return -1;
        }
        out[part] = (uint8_t)v;
        if (part < 3 && *p++ != '.')
            return -1;
    }
    return *p == '\0' ? 0 : -1;
}

int qk_parse_ipv6_address(uint8_t out[16], const char *text)
{
    if (!out || !text || !*text)
        return -1;
    uint8_t addr[16] = {};
    int filled = 0;  // bytes of groups written so far
    int gap = -1;    // byte position of "::"
    const char *p = text;
    if (p[0] == ':') {
        if (p[1] != ':')
            return -1;
        gap = 0;
        p += 2;
        if (*p == '\0') {
            memcpy(out, addr, sizeof addr);
            return 0;
        }
    }
    for (;;) {
        // One group: 1-4 hex digits, or the dotted IPv4 tail.
        const char *start = p;
        unsigned v = 0;
        int digits = 0;
        while (qk_hex_value(*p) >= 0) {
            if (++digits > 4)
                return -1;
            v = (v << 4) | (unsigned)qk_hex_value(*p++);
        }
        if (*p == '.') {
            if (filled + 4 > 16 || qk_parse_ipv6_dotted(start, addr + filled) != 0)
                return -1;
            filled += 4;
            break;
        }
        if (digits == 0)
            return -1;
        if (filled + 2 > 16)
            return -1;
        addr[filled++] = (uint8_t)(v >> 8);
        addr[filled++] = (uint8_t)v;
        if (*p == '\0')
            break;
        if (*p != ':')
            return -1;
        p++;
        if (*p == ':') {
            if (gap >= 0)
                return -1;
            gap = filled;
            p++;
            if (*p == '\0')
                break;
        } else if (*p == '\0') {
            return -1;  // a trailing single colon
        }
    }
    if (gap >= 0) {
        if (filled == 16)
            return -1;  // "::" must stand for at least one group
        int tail = filled - gap;
        memmove(addr + 16 - tail, addr + gap, (size_t)tail);
        memset(addr + gap, 0, (size_t)(16 - tail - gap));
    } else if (filled != 16) {
        return -1;
    }
    memcpy(out, addr, sizeof addr);
    return 0;
}

int qk_parse_mac_address(uint8_t out[6], const char *text)
{
    if (!out || !text)
        return -1;
    const char *p = text;
    while (qk_is_space(*p))
        p++;
    if (strlen(p) < 5)
        return -1;
    char mac[21] = {};
    if (qk_hex_value(p[0]) >= 0 && p[1] == ':') {
        mac[0] = '0';
        strncpy(mac + 1, p, 19);
        STR_LOG(QKDEBUG_INFO, "Adjusted MAC String from %s to %s\n", p, mac);
    } else {
        strncpy(mac, p, 20);
        STR_LOG(QKDEBUG_DEBUG, "No adjustment in MAC String needed %s\n", p);
    }
    if (mac[17] != '\0' && !qk_is_space(mac[17])) {
        STR_LOG(QKDEBUG_WARNING, "%s: Mac[%s] parsed has extra characters\n",
                "qk_get_adjusted_mac_string", mac);
        return -1;
    }
    if (mac[2] == '-' || mac[2] == ':') {
        for (int g = 0; g < 6; g++) {
            const char *s = mac + g * 3;
            int hi = qk_hex_value(s[0]), lo = qk_hex_value(s[1]);
            if (hi < 0 || lo < 0)
                return -1;
            if (g < 5 && s[2] != '-' && s[2] != ':')
                return -1;
            out[g] = (uint8_t)(hi << 4 | lo);
        }
        return 0;
    }
    if (mac[4] == '.' || mac[4] == '-') {
        for (int g = 0; g < 3; g++) {
            const char *s = mac + g * 5;
            unsigned v = 0;
            for (int i = 0; i < 4; i++) {
                int d = qk_hex_value(s[i]);
                if (d < 0)
                    return -1;
                v = v << 4 | (unsigned)d;
            }
            if (g < 2 && s[4] != '.' && s[4] != '-')
                return -1;
            // Nothing but the end or white space after the last group.
            if (g == 2 && s[4] != '\0' && !qk_is_space(s[4]))
                return -1;
            out[g * 2] = (uint8_t)(v >> 8);
            out[g * 2 + 1] = (uint8_t)v;
        }
        return 0;
    }
    STR_LOG(QKDEBUG_WARNING, "Couldn't parse MAC address %s\n", mac);
    return -1;
}

int qk_parse_intf_uuid(char *dst, const char *text)
{
    size_t n = 0;
    if (text)
        while (n < QK_INTF_UUID_SIZE - 1 && text[n]) {
            dst[n] = text[n];
            n++;
        }
    dst[n] = '\0';
    if (n > 0 && dst[n - 1] == '\n')
        dst[n - 1] = '\0';
    return 0;
}

int snprintf_ip_address(char *buf, size_t size, uint32_t address)
{
    const uint8_t *b = (const uint8_t *)&address;
    return snprintf(buf, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

int snprintf_ipv6_address(char *buf, size_t size, const uint8_t *a)
{
    if (!a)
        return -1;
    return snprintf(buf, size,
                    "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", a[0],
                    a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13],
                    a[14], a[15]);
}

int snprintf_mac_address(char *buf, size_t size, const uint8_t *m)
{
    return qk_mac_format(buf, size, m);
}

void qk_format_mac_address(void) {}

char *qk_find_next_arg(const char *text)
{
    if (!text || !*text)
        return nullptr;
    const char *p = text;
    while (*p && !qk_is_space(*p))
        p++;
    while (*p && qk_is_space(*p))
        p++;
    return *p ? (char *)p : nullptr;
}

int strncpy_until_space(char *dst, size_t n, const char *text)
{
    if (n == 0)
        return 0;
    size_t i = 0;
    while (i < n && text[i] && !qk_is_space(text[i])) {
        dst[i] = text[i];
        i++;
    }
    dst[i < n ? i : n - 1] = '\0';
    return 0;
}

static inline bool qk_word_end(char c) { return c == '\0' || c == ';' || qk_is_space(c); }

int qk_parse_number(const char *word, int base, int64_t min, int64_t max, int64_t *out)
{
    if (!word || qk_word_end(*word))
        return QK_NUM_MISSING;
    size_t n = 0;
    while (!qk_word_end(word[n]))
        n++;
    char text[32];
    if (n >= sizeof text) {
        // Longer than any number of 64 bits: too large when it is all digits.
        for (size_t i = (word[0] == '-' || word[0] == '+'); i < n; i++)
            if (!qk_is_digit(word[i]))
                return QK_NUM_NOT_A_NUMBER;
        return QK_NUM_OUT_OF_RANGE;
    }
    memcpy(text, word, n);
    text[n] = '\0';
    // The sign and the digits are the whole word: strtoll's own leading
    // blanks cannot occur, a lone sign or "0x" converts nothing.
    const char *digits = text + (text[0] == '-' || text[0] == '+');
    if (!isalnum((unsigned char)*digits))
        return QK_NUM_NOT_A_NUMBER;
    bool hex_prefix = (base == 0 || base == 16) && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (hex_prefix && !isxdigit((unsigned char)digits[2]))
        return QK_NUM_NOT_A_NUMBER;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, base);
    if (end == text || *end != '\0')
        return QK_NUM_NOT_A_NUMBER;
    if (errno == ERANGE || v < min || v > max)
        return QK_NUM_OUT_OF_RANGE;
    *out = v;
    return QK_NUM_OK;
}

int qk_number_refusal(char *buf, size_t size, int result, const char *what, const char *word, int64_t min,
                      int64_t max)
{
    size_t n = 0;
    if (word)
        while (!qk_word_end(word[n]))
            n++;
    switch (result) {
    case QK_NUM_MISSING:
        return snprintf(buf, size, "%s missing", what);
    case QK_NUM_NOT_A_NUMBER:
        return snprintf(buf, size, "%s '%.*s' is not a number", what, (int)n, word);
    case QK_NUM_OUT_OF_RANGE:
        return snprintf(buf, size, "%s %.*s is out of range %lld-%lld", what, (int)n, word, (long long)min,
                        (long long)max);
    default:
        return snprintf(buf, size, "%s", what);
    }
}

int stris(const char *str, const char *cmpstr)
{
    if (QK_ASSERT(str != NULL && cmpstr != NULL))
        return 1;
    size_t i = 0;
    for (; cmpstr[i]; i++) {
        if (qk_word_end(str[i]))
            return 1;
        if (tolower((unsigned char)str[i]) != tolower((unsigned char)cmpstr[i]))
            return 1;
    }
    return qk_word_end(str[i]) ? 0 : 1;
}

int qk_strncasecmp(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return 1;
        if (a[i] == '\0')
            return 0;
    }
    return 0;
}

static inline int qk_clamp10(int v) { return v < 0 ? 0 : v > 10 ? 10 : v; }

void qkprint_ethernet_header(const uint8_t *buf, int length, int indent)
{
    if (QK_ASSERT(buf != NULL))
        return;
    if (length < 14) {
        qk_log_emit(QK_LOG_ROUTE_EVENT_QUIET, QK_LOG_MODULE_DUMP, QKDEBUG_DEBUG,
                    "Ethernet header %p length %d too small\n", (const void *)buf, length);
        return;
    }
    qk_log_emit(QK_LOG_ROUTE_EVENT_QUIET, QK_LOG_MODULE_DUMP, QKDEBUG_DEBUG,
                "%*sDA %s  SA %s  type %04x\n",
                qk_clamp10(indent), " ", qk_mac_str(buf).s, qk_mac_str(buf + 6).s, (unsigned)(buf[12] << 8 | buf[13]));
}

void qkprint_hex(const uint8_t *data, uint16_t length, int indent, int gap)
{
    if (!data)
        return;
    int in = qk_clamp10(indent), gp = qk_clamp10(gap);
    for (uint32_t off = 0; off < length; off += 16) {
        char line[128];
        int n = snprintf(line, sizeof line, "%*s%05u:%*s", in, "", off, gp, "");
        uint32_t end = off + 16 < length ? off + 16 : length;
        for (uint32_t i = off; i < end; i++)
            n += snprintf(line + n, sizeof line - (size_t)n, i == off ? "%02x" : " %02x", data[i]);
        qk_log_emit(QK_LOG_ROUTE_EVENT_QUIET, QK_LOG_MODULE_DUMP, QKDEBUG_DEBUG, "%s\n", line);
    }
}
