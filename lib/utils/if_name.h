// Interface names and ranges: print interface indexes in long, short and
// internal form, parse typed names back into indexes, walk and count ranges of
// indexes, and convert to and from FSPF interface numbers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "if_index.h"

// Interface type numbers of the parser: indexes of interface_type_names.
enum : int {
    IF_TYPE_UNKNOWN = 0,
    IF_TYPE_FC = 1,
    IF_TYPE_GIGABITETHERNET = 2,
    IF_TYPE_VSAN = 3,
    IF_TYPE_ISCSI = 4,
    IF_TYPE_PORT_CHANNEL = 5,
    IF_TYPE_CPP = 6,
    IF_TYPE_FCIP = 7,
    IF_TYPE_MGMT = 8,
    IF_TYPE_FV = 9,
    IF_TYPE_FA = 10,
    IF_TYPE_SVC = 11,
    IF_TYPE_SUP_FC = 12,
    IF_TYPE_FC_TUNNEL = 13,
    IF_TYPE_IPC = 14,
    IF_TYPE_LOOPBACK = 15,
    IF_TYPE_VLAN = 16,
    IF_TYPE_NULL = 17,
    IF_TYPE_ENCRYPT = 18,
    IF_TYPE_BAY = 19,
    IF_TYPE_EXT = 20,
    IF_TYPE_SAN_PORT_CHANNEL = 21,
    IF_TYPE_ETHERNET_PORT_CHANNEL = 22,
    IF_TYPE_TUNNEL = 23,
    IF_TYPE_ETHERNET = 24,
    IF_TYPE_SUP_ETH = 25,
    IF_TYPE_APPIF = 26,
    IF_TYPE_VETHERNET = 27,
    IF_TYPE_VFC = 28,
    IF_TYPE_REMOTE_ETHERNET = 29,
    IF_TYPE_ACCEL = 30,
    IF_TYPE_OVERLAY = 31,
    IF_TYPE_LVETH = 32,
    IF_TYPE_VETH = 33,
    IF_TYPE_HSW_ETHERNET = 34,
    IF_TYPE_TUNNEL_TE = 35,
    IF_TYPE_MTI = 36,
    IF_TYPE_CONTROL = 37,
    IF_TYPE_DATA = 38,
    IF_TYPE_VFC_VETH = 39,
    IF_TYPE_VFC_PORT_CHANNEL = 40,
    IF_TYPE_NUM = 69,
};

inline constexpr int IF_INDEX_MAX_COORDINATES = 4;  // coordinates handed on
inline constexpr int IF_INDEX_MAX_NUMBERS = 9;      // numbers a name may carry
inline constexpr size_t IF_INDEX_NAME_SIZE = 32;    // buffer of the sprintf_ forms

extern const char *const interface_type_names[IF_TYPE_NUM];

// Two consecutive indexes of one kind.
struct if_index_range_t {
    if_index_t first;
    if_index_t last;
};
static_assert(sizeof(if_index_range_t) == 8);

// The interface database: never answers on this system.
int if_db_ifindex2str_wrapper(if_index_t i, char *buf, size_t size);
int if_db_str2ifindex_wrapper(const char *text, if_index_t *out);

// Formatters: the buffer is always terminated; the result is the length of
// the whole text (more than size - 1 when it was cut); 0 for an invalid kind.
int snprintf_if_index(char *buf, size_t size, if_index_t i);
int sprintf_if_index(char *buf, if_index_t i);
int snprintf_if_index_short(char *buf, size_t size, if_index_t i);
int sprintf_if_index_short(char *buf, if_index_t i);
int snprintf_if_index_from_if_db(char *buf, size_t size, if_index_t i);
int snprintf_if_index_native(char *buf, size_t size, if_index_t i);
int snprintf_if_index_short_native(char *buf, size_t size, if_index_t i);
int snprintf_if_index_internal(char *buf, size_t size, if_index_t i);
int sprintf_if_index_internal(char *buf, if_index_t i);
int snprintf_if_index_range(char *buf, size_t size, const if_index_range_t *range);
int snprintf_if_index_range_short(char *buf, size_t size, const if_index_range_t *range);

// Parsers: 1 when the text or coordinates were understood, else 0. The index
// is written only when the numbers are within bounds.
int vsh_interface_name_to_ifindex(const char *text, if_index_t *out);
int vsh_interface_coordinates_to_ifindex(int type, int32_t *coords, int count, if_index_t *out);

// Ranges: status codes of if_index.h.
int if_index_get_if_index_in_range(if_index_t first, if_index_t last, if_index_t *out, uint32_t n);
int if_index_get_next_if_index_in_range(if_index_t first, if_index_t last, if_index_t current, if_index_t *next);
int if_index_get_num_ports_in_if_index_range(if_index_t first, if_index_t last, uint32_t *count);

// FSPF interface numbers, stored big-endian in the output.
int convert_if_index_to_fspf_if_index(if_index_t i, uint32_t *out);
int convert_fspf_if_index_to_if_index(uint32_t fspf, if_index_t *out);
int convert_if_index_to_fspf16_if_index(if_index_t i, uint16_t *out);
int convert_fspf16_if_index_to_if_index(uint16_t fspf, if_index_t *out);
