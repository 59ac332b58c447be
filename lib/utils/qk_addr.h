// Address and string helpers: IPv4, IPv6 and MAC parsing and printing, the
// words of a command line, keyword comparison, and two dump helpers that write
// into the log. Parsers return 0 or -1.
#pragma once
#include <cstddef>
#include <cstdint>

// IPv4 in network order (the first dotted part in the lowest-addressed byte).
int qk_parse_ip_address(uint32_t *out, const char *text);
// Exactly the forms inet_pton(AF_INET6) accepts; 16 bytes in network order.
int qk_parse_ipv6_address(uint8_t out[16], const char *text);
// xx:xx:xx:xx:xx:xx (':' or '-', mixed), a one-digit first group, or
// xxxx.xxxx.xxxx (or '-'). Earlier groups may be written when a later fails.
int qk_parse_mac_address(uint8_t out[6], const char *text);
// Interface UUID text of at most 48 bytes with its terminator; one trailing
// line feed removed. 0.
int qk_parse_intf_uuid(char *dst, const char *text);

inline constexpr size_t QK_INTF_UUID_SIZE = 48;

int snprintf_ip_address(char *buf, size_t size, uint32_t address);
// Eight groups of four lower-case hex digits, no compression; -1 for null.
int snprintf_ipv6_address(char *buf, size_t size, const uint8_t *address);
int snprintf_mac_address(char *buf, size_t size, const uint8_t *mac);
void qk_format_mac_address(void);

// A number word: the whole word (up to white space, ';' or the end) read in
// the base (0: decimal, "0x" hexadecimal or 0-prefixed octal), within
// [min, max]. QK_NUM_OK and *out set, or why it is refused (*out untouched).
enum qk_num_result : int {
    QK_NUM_OK = 0,
    QK_NUM_MISSING = 1,   // null or empty: no word
    QK_NUM_NOT_A_NUMBER = 2,  // a sign alone, a character that is no digit of the base
    QK_NUM_OUT_OF_RANGE = 3,  // below min or above max (also past what 64 bits hold)
};
int qk_parse_number(const char *word, int base, int64_t min, int64_t max, int64_t *out);
// Why a number word was refused, for a message: "<what> missing",
// "<what> 'abc' is not a number", "<what> 5000 is out of range 1-4094".
// The length written (snprintf's).
int qk_number_refusal(char *buf, size_t size, int result, const char *what, const char *word, int64_t min,
                      int64_t max);

// The next word after the current one, or null.
char *qk_find_next_arg(const char *text);
// Copies up to white space or n characters, then terminates (at most n-1
// characters survive when n were taken). 0.
int strncpy_until_space(char *dst, size_t n, const char *text);
// 0 when the typed word (ending at white space, ';' or the end) equals the
// keyword, case-insensitively and in full; 1 otherwise.
int stris(const char *typed, const char *keyword);
// 0 when the first n characters are equal case-insensitively, 1 otherwise;
// stops at the first mismatch or at a NUL in both.
int qk_strncasecmp(const char *a, const char *b, size_t n);

// Dumps into the log (module 2, debug level).
void qkprint_ethernet_header(const uint8_t *frame, int length, int indent);
void qkprint_hex(const uint8_t *data, uint16_t length, int indent, int gap);
