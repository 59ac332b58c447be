// Base64 (RFC 4648 alphabet, '=' padding) with the results of OpenSSL's
// EVP_EncodeBlock and EVP_DecodeBlock.
#pragma once
#include <cstddef>
#include <cstdint>

// Characters qk_base64_encode writes for count bytes (terminator not counted).
inline constexpr size_t qk_base64_encoded_length(size_t count) { return (count + 2) / 3 * 4; }

// Writes the text and a terminator into dst (room for
// qk_base64_encoded_length(count) + 1); returns the characters written.
int qk_base64_encode(char *dst, const uint8_t *src, int count);
// Decodes length characters of text into dst, which holds capacity bytes.
// Returns the bytes written (three per group of four, padding not
// subtracted), or -1 for malformed text or a result larger than capacity
// (nothing written then).
int qk_base64_decode(uint8_t *dst, size_t capacity, const char *text, int length);
// -1 for invalid text; else the decoded size when the text ends in a line feed
// after its last group, 1 otherwise.
int qk_base64_is_encode_valid(const char *text, int length);
