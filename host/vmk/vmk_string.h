// Memory, string and formatting helpers of the kernel API, and random numbers.
#pragma once
#include <cstdarg>

#include "vmk_types.h"

HSW_HOST_API void *vmk_Memcpy(void *dst, const void *src, size_t len);
HSW_HOST_API void *vmk_Memset(void *dst, int byte, size_t len);
HSW_HOST_API int vmk_Memcmp(const void *a, const void *b, size_t len);
HSW_HOST_API int vmk_Strncmp(const char *a, const char *b, size_t len);
HSW_HOST_API size_t vmk_Strnlen(const char *s, size_t max);
// Copies at most size-1 characters, always terminated; *copied (may be null)
// receives the characters copied. VMK_LIMIT_EXCEEDED when src was cut.
HSW_HOST_API VMK_ReturnStatus vmk_StringLCopy(char *dst, const char *src, size_t size, size_t *copied);
// Formats into buf (always terminated); *written (may be null) receives the
// characters written. VMK_LIMIT_EXCEEDED when the text was cut.
HSW_HOST_API VMK_ReturnStatus vmk_StringFormat(char *buf, size_t size, size_t *written, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
HSW_HOST_API int vmk_Snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
HSW_HOST_API int vmk_Vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
HSW_HOST_API int vmk_Sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// A seed from the host's entropy; the next value of a fast generator from a
// seed (never 0 from a non-zero seed); strong random bytes.
HSW_HOST_API uint32_t vmk_GetRandSeed(void);
HSW_HOST_API uint32_t vmk_Rand(uint32_t seed);
HSW_HOST_API VMK_ReturnStatus vmk_GetRandomBytes(void *buf, size_t len);
