// What the handlers of the main command table share: the bare "show" row
// and the small readers and formatters many of them call.
#pragma once
#include <cstdint>
#include <cstring>

#include "bitset.h"
#include "qk_cmdparse.h"

inline constexpr uint16_t QK_OP_HSW_IS_LEAF_MODE = 1033;
// Characters of an argument text the two readers look at.
inline constexpr int QK_CMD_ARGS_MAX = 239;

// A number argument of a command: the whole word (base 0: decimal, "0x"
// hexadecimal, 0-prefixed octal) within [min, max] into *out. False when it
// is missing, not a number or out of range; why ("<what> 5000 is out of
// range 1-4094") goes with the command's failure, the caller prints its own
// message, if any, and fails.
bool qk_cmd_number_i64(const char *word, const char *what, int64_t min, int64_t max, int64_t *out);
// The same in one base (10: decimal only, "010" is ten).
bool qk_cmd_number_base(const char *word, int base, const char *what, int64_t min, int64_t max, int64_t *out);
template <typename T>
bool qk_cmd_number(const char *word, const char *what, int64_t min, int64_t max, T *out)
{
    int64_t v;
    if (!qk_cmd_number_i64(word, what, min, max, &v))
        return false;
    *out = (T)v;
    return true;
}
// The ranges of the commands' common numbers: a port's LTL, a VLAN.
inline constexpr int64_t QK_CMD_LTL_MIN = 1, QK_CMD_LTL_MAX = 1047;
inline constexpr int64_t QK_CMD_VLAN_MIN = 1, QK_CMD_VLAN_MAX = 4094;
// A cookie of the remote command line's paging (all ones: none).
inline constexpr int64_t QK_CMD_COOKIE_MIN = -1, QK_CMD_COOKIE_MAX = 0xffffffffLL;

// A word that is none of a command's choices: why goes with its failure.
void qk_cmd_refuse_word(const char *what, const char *word);

// The bare "show" row: refused (-1) with what it lacks; words after it
// that no row matched are said.
int qk_show_empty(char *args);

// The number of an "ltl" command's argument text: each word read as an
// unsigned number (base 0) while the value is not 0, a word beginning
// "ltl" setting it to 1; -1 for a null or empty text.
int qk_get_ltl_from_args(char *args);
// The number after the word "cookie" (the last such word wins); -1 for a
// null text or one without "cookie" and a word after it.
int qk_get_ltl_cookie_frm_args(char *args);

// 1 when the data path runs in policy-controller (leaf) mode; 0 otherwise
// or when the call fails.
uint8_t qk_cmd_hsw_is_leaf_mode(void);

// Short name of an error-disable cause (its low 8 bits); "" when unknown.
const char *qk_get_errdis_event_short_str(uint32_t cause);
// "Dropped" for a non-zero flag, else "Allowed".
const char *qk_storm_status_int_to_string(uint32_t flag);
// "Www Mmm dd hh:mm:ss" of the seconds into buffer (32 bytes); null for a
// null buffer.
char *qk_local_ctime(uint32_t seconds, char *buffer);
// First set bit of a 4096-bit bitmap, or -1; a size word other than 512
// is reported as an assertion and the search goes on.
int bmp4096_first_bit(const bitset *bitmap);
// "%u.%u.%u.%u" of a host-order address (first octet most significant) into
// buffer (16 bytes); -1 for a null buffer, else 0.
int qk_format_ipv4(uint32_t address, char *buffer);

// A record read back from (get) or handed to (put) the data path's
// operation with the key, a count of one; the call's status.
uint32_t qk_cmd_get(uint16_t op, uint32_t key, void *buf, uint32_t len);
uint32_t qk_cmd_put(uint16_t op, uint32_t key, void *buf, uint32_t len);

// Host-order words of the records the data path's calls copy back.
inline uint16_t qk_cmd_rd16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline uint32_t qk_cmd_rd32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint64_t qk_cmd_rd64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline void qk_cmd_wr32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}
