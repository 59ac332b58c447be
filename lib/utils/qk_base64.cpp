// Base64.
#include "qk_base64.h"

#include "qk_log.h"
#include "qkdebug_flags.h"

#define B64_LOG(level, ...) QK_LOG(qk_debug_print_qkbase64, level, __VA_ARGS__)

static const char qk_base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Classes of the decoder.
enum : uint8_t {
    B64_WS = 0xE0,      // blank, tab
    B64_EOLN = 0xF0,    // line feed
    B64_CR = 0xF1,      // carriage return
    B64_EOF = 0xF2,     // '-'
    B64_ERROR = 0xFF,
};

static constexpr uint8_t qk_base64_class_of(unsigned c)
{
    if (c >= 'A' && c <= 'Z')
        return (uint8_t)(c - 'A');
    if (c >= 'a' && c <= 'z')
        return (uint8_t)(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return (uint8_t)(c - '0' + 52);
    switch (c) {
    case '+':
        return 62;
    case '/':
        return 63;
    case '=':
        return 0;  // padding decodes as zero bits
    case ' ':
    case '\t':
        return B64_WS;
    case '\n':
        return B64_EOLN;
    case '\r':
        return B64_CR;
    case '-':
        return B64_EOF;
    default:
        return B64_ERROR;  // every other byte, and every byte above 0x7F
    }
}

struct qk_base64_table_t {
    uint8_t cls[256];
    constexpr qk_base64_table_t() : cls()
    {
        for (unsigned c = 0; c < 256; c++)
            cls[c] = qk_base64_class_of(c);
    }
};
static constexpr qk_base64_table_t qk_base64_table;

static inline uint8_t qk_base64_class(unsigned char c) { return qk_base64_table.cls[c]; }

// White space, end of line, carriage return and end of data.
static inline bool qk_base64_trailer(uint8_t cls) { return (cls | 0x13) == 0xF3; }

int qk_base64_encode(char *dst, const uint8_t *src, int count)
{
    int out = 0;
    int i = 0;
    for (; i + 2 < count; i += 3) {
        uint32_t v = (uint32_t)src[i] << 16 | (uint32_t)src[i + 1] << 8 | src[i + 2];
        dst[out++] = qk_base64_alphabet[v >> 18 & 0x3F];
        dst[out++] = qk_base64_alphabet[v >> 12 & 0x3F];
        dst[out++] = qk_base64_alphabet[v >> 6 & 0x3F];
        dst[out++] = qk_base64_alphabet[v & 0x3F];
    }
    int left = count - i;
    if (left > 0) {
        uint32_t v = (uint32_t)src[i] << 16 | (left == 2 ? (uint32_t)src[i + 1] << 8 : 0);
        dst[out++] = qk_base64_alphabet[v >> 18 & 0x3F];
        dst[out++] = qk_base64_alphabet[v >> 12 & 0x3F];
        dst[out++] = left == 2 ? qk_base64_alphabet[v >> 6 & 0x3F] : '=';
        dst[out++] = '=';
    }
    dst[out] = '\0';
    return out;
}

int qk_base64_decode(uint8_t *dst, size_t capacity, const char *text, int length)
{
    B64_LOG(QKDEBUG_DEBUG, "%s: dst=%p src=%p len=%d\n", __func__, (void *)dst, (const void *)text,
            length);
    const unsigned char *f = (const unsigned char *)text;
    int n = length;
    while (n > 0 && qk_base64_class(*f) == B64_WS) {
        f++;
        n--;
    }
    B64_LOG(QKDEBUG_DEBUG, "%s: After trimming start: n=%d\n", __func__, n);
    while (n > 3 && qk_base64_trailer(qk_base64_class(f[n - 1])))
        n--;
    B64_LOG(QKDEBUG_DEBUG, "%s: After trimming at end: n=%d\n", __func__, n);
    if (n % 4 != 0)
        return -1;
    if (n == 0)
        return 0;
    size_t needed = (size_t)n / 4 * 3;
    if (needed > capacity) {
        B64_LOG(QKDEBUG_WARNING, "%s: %d characters need %zu bytes, room for %zu\n", __func__, n,
                needed, capacity);
        return -1;
    }
    int ret = 0;
    for (int i = 0; i < n; i += 4) {
        uint8_t a = qk_base64_class(f[i]), b = qk_base64_class(f[i + 1]);
        uint8_t c = qk_base64_class(f[i + 2]), d = qk_base64_class(f[i + 3]);
        if ((a | b | c | d) & 0x80) {
            B64_LOG(QKDEBUG_WARNING, "%s: i=%d a=0x%x b=0x%x c=0x%x d=0x%x\n", __func__, i, a, b, c,
                    d);
            return -1;
        }
        uint32_t v = (uint32_t)a << 18 | (uint32_t)b << 12 | (uint32_t)c << 6 | d;
        dst[ret++] = (uint8_t)(v >> 16);
        dst[ret++] = (uint8_t)(v >> 8);
        dst[ret++] = (uint8_t)v;
    }
    return ret;
}

int qk_base64_is_encode_valid(const char *text, int length)
{
    if (!text || length <= 0)
        return -1;
    const unsigned char *f = (const unsigned char *)text;
    int n = length;
    while (n > 0 && qk_base64_class(*f) == B64_WS) {
        f++;
        n--;
    }
    if (n == 0)
        return -1;
    int sum = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; k++)
            if (qk_base64_class(f[i + k]) & 0x80)
                return -1;
        sum += 3 - (f[i + 2] == '=') - (f[i + 3] == '=');
    }
    int rest = n - i;
    if ((rest == 1 || rest == 2) && f[i] == '\n')
        return sum;
    return 1;
}
