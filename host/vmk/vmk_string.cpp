// Memory, string and formatting helpers; random numbers.
#include "vmk_string.h"

#include <cstdio>
#include <cstring>
#include <sys/random.h>

#include "vmk_fault.h"

void *vmk_Memcpy(void *dst, const void *src, size_t len)
{
    return len ? memcpy(dst, src, len) : dst;
}

void *vmk_Memset(void *dst, int byte, size_t len)
{
    return len ? memset(dst, byte, len) : dst;
}

int vmk_Memcmp(const void *a, const void *b, size_t len)
{
    return len ? memcmp(a, b, len) : 0;
}

int vmk_Strncmp(const char *a, const char *b, size_t len)
{
    return strncmp(a, b, len);
}

size_t vmk_Strnlen(const char *s, size_t max)
{
    return strnlen(s, max);
}

VMK_ReturnStatus vmk_StringLCopy(char *dst, const char *src, size_t size, size_t *copied)
{
    if (!dst || !src || size == 0)
        return VMK_BAD_PARAM;
    size_t n = strnlen(src, size);
    bool cut = n == size;
    if (cut)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
    if (copied)
        *copied = n;
    return cut ? VMK_LIMIT_EXCEEDED : VMK_OK;
}

VMK_ReturnStatus vmk_StringFormat(char *buf, size_t size, size_t *written, const char *fmt, ...)
{
    if (!buf || size == 0 || !fmt)
        return VMK_BAD_PARAM;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0) {
        buf[0] = 0;
        return VMK_FAILURE;
    }
    bool cut = (size_t)n >= size;
    if (written)
        *written = cut ? size - 1 : (size_t)n;
    return cut ? VMK_LIMIT_EXCEEDED : VMK_OK;
}

int vmk_Vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    return vsnprintf(buf, size, fmt, ap);
}

int vmk_Snprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int vmk_Sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}

uint32_t vmk_GetRandSeed(void)
{
    uint32_t v = 0;
    if (getrandom(&v, sizeof v, 0) != (ssize_t)sizeof v || v == 0)
        v = 0x2545f491u;
    return v;
}

// xorshift32: a full-period generator over the non-zero words.
uint32_t vmk_Rand(uint32_t seed)
{
    uint32_t x = seed ? seed : 0x9e3779b9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

VMK_ReturnStatus vmk_GetRandomBytes(void *buf, size_t len)
{
    if (!buf && len)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_GetRandomBytes"))
        return st;
    auto *p = (uint8_t *)buf;
    while (len) {
        ssize_t n = getrandom(p, len, 0);
        if (n <= 0)
            return VMK_FAILURE;
        p += n;
        len -= (size_t)n;
    }
    return VMK_OK;
}

VMK_ReturnStatus vmk_NameInitialize(vmk_Name *out, const char *name)
{
    if (!out || !name)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_NameInitialize"))
        return st;
    size_t n = strnlen(name, VMK_MISC_NAME_MAX);
    if (n >= VMK_MISC_NAME_MAX)
        return VMK_BAD_PARAM;
    memset(out->string, 0, sizeof out->string);
    memcpy(out->string, name, n);
    return VMK_OK;
}

const char *vmk_NameToString(const vmk_Name *name)
{
    return name ? name->string : "";
}
