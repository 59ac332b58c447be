// Flow field types: the registry of the 177 flow field ids with their group,
// names, size, key capability, display type and parameter kind, the small
// attributes derived from them, and the registry of field conversions.
// Built by flow_field_init, read-only until flow_field_exit.
#pragma once
#include <cstdint>

#include "qk_glist.h"

// Declares the lookup tables and accessors that describe a flow field by a small numeric id, so
// that matching, merging and record transforms can choose their behaviour from a field's display
// type and size. Field and group descriptions are reached through two global pointer arrays, while
// conversions between fields form one linked list. The arrays have one slot more than the highest
// id, which leaves 177 and 19 usable as indexes. Since filters, merges and transforms ask these
// accessors about each field they handle, flow_field_init has to run before one of them is built.
enum : uint32_t {
    FLOW_FIELD_MAX = 177,
    FLOW_FIELD_SLOTS = 178,
    FLOW_FIELD_GROUP_MAX = 19,
    FLOW_FIELD_GROUP_SLOTS = 20,
    FLOW_FIELD_NAME_MAX = 100,
};

// Field ids the library itself names.
enum : uint32_t {
    // Transform compilation passes over destination fields with this id, so they get neither a
    // conversion nor a zero fill of their own.
    FLOW_FIELD_MISC_RESERVED = 1,
    FLOW_FIELD_IP_TOS = 25,
    FLOW_FIELD_IP_DSCP = 26,
    FLOW_FIELD_IP_PREC = 27,
    FLOW_FIELD_IP_PROT = 28,
    FLOW_FIELD_IPV4_TOS = 61,
    FLOW_FIELD_IPV4_PREC = 62,
    FLOW_FIELD_IPV4_DSCP = 63,
    FLOW_FIELD_IPV4_PROT = 73,
    FLOW_FIELD_IPV4_SRC_ADDR = 74,
    FLOW_FIELD_IPV4_DST_ADDR = 77,
    FLOW_FIELD_IPV6_TRAFFIC_CLASS = 84,
    FLOW_FIELD_IPV6_DSCP = 85,
    FLOW_FIELD_IPV6_PREC = 86,
    FLOW_FIELD_TRNS_SRC_PORT = 111,
    FLOW_FIELD_TRNS_DST_PORT = 112,
    FLOW_FIELD_CNT_BYTES = 157,
    FLOW_FIELD_CNT_BYTES_LONG = 158,
    FLOW_FIELD_CNT_PKTS = 159,
    FLOW_FIELD_CNT_PKTS_LONG = 160,
    FLOW_FIELD_TIME_FIRST = 174,
    FLOW_FIELD_TIME_LAST = 175,
};

// Display types (which also choose comparison, match and merge).
enum : uint32_t {
    // flow_field_get_match_func_from_type switches on these values as bare numbers, so renumbering
    // an entry here also means changing the cases there.
    FLOW_DISP_INVALID = 0,
    FLOW_DISP_DEC_COUNT = 1,
    // Summed when records merge, stopping at the largest value of the width; FLOW_DISP_DEC has no
    // merge routine, so the destination keeps its value.
    FLOW_DISP_DEC = 2,
    FLOW_DISP_DEC_MIN = 3,
    FLOW_DISP_DEC_MAX = 4,
    FLOW_DISP_DECX8 = 5,
    FLOW_DISP_HEX = 6,
    FLOW_DISP_CHUNK = 7,
    // Shares the masked match of FLOW_DISP_HEX, but also merges, by ORing the bits of both
    // records.
    FLOW_DISP_HEX_FLAGS = 8,
    FLOW_DISP_MAC = 9,
    FLOW_DISP_MPLS = 10,
    FLOW_DISP_IP_MASK = 11,
    FLOW_DISP_IPV4 = 12,
    FLOW_DISP_IPV6 = 13,
    FLOW_DISP_FWD_STATUS = 14,
    FLOW_DISP_INTERFACE = 15,
    FLOW_DISP_DIRECTION = 16,
    FLOW_DISP_BOOLEAN = 17,
    FLOW_DISP_TIME_FIRST = 18,
    FLOW_DISP_TIME_LAST = 19,
    FLOW_DISP_STRING = 20,
    FLOW_DISP_NONE = 21,
};

struct flow_field_info {
    uint32_t group;
    uint32_t id;
    const char *cli_name;
    const char *long_name;
    const char *short_name;
    const char *desc;
    uint32_t key_capable;
    uint32_t non_key_capable;
    uint32_t display_type;
    uint32_t param;
    // Zero marks a field without a fixed size, for which flow_field_match_create takes the length
    // from its caller.
    uint32_t size;
};

struct flow_field_group_info {
    uint32_t id;
    const char *cli_name;
    const char *desc;
};

// No lengths are passed, so a routine has to know the width of both fields itself.
typedef void (*flow_field_convert_fn)(const uint8_t *src, uint8_t *dst);

struct flow_field_convert {
    qklist_element link;
    uint32_t src_field;
    uint32_t dst_field;
    flow_field_convert_fn convert;
};

// A merge routine: (operation 1 apply or 2 check, spare word, destination
// value, source value) -> flow status.
typedef int (*flow_field_merge_fn)(uint32_t op, uint32_t spare, uint8_t *dst, const uint8_t *src);

extern flow_field_info *flow_field_info_list[FLOW_FIELD_SLOTS];
extern flow_field_group_info *flow_field_group_info_list[FLOW_FIELD_GROUP_SLOTS];
extern qklist_header flow_field_convert_list;
extern uint32_t flow_field_convert_list_initialised;

int flow_field_init(void);
void flow_field_exit(void);

// Matching and merging take a zero group as an unknown id and refuse the field.
uint32_t flow_field_get_group(uint32_t id);
uint32_t flow_field_get_size(uint32_t id);
uint32_t flow_field_get_param(uint32_t id);
uint32_t flow_field_is_key(uint32_t id);
uint32_t flow_field_is_non_key(uint32_t id);
uint32_t flow_field_get_display_type(uint32_t id);
const char *flow_field_get_cli_name(uint32_t id);
const char *flow_field_get_long_name(uint32_t id);
const char *flow_field_get_short_name(uint32_t id);
const char *flow_field_get_desc(uint32_t id);
const char *flow_field_group_get_cli_name(uint32_t group);
const char *flow_field_group_get_desc(uint32_t group);
uint32_t flow_field_get_alignment(uint32_t id, uint32_t size);
uint32_t flow_field_get_display_width(uint32_t id, uint32_t size);
const char *flow_field_get_display_justification(uint32_t id);
// A null result means the field cannot be merged: flow_field_merge answers 8 and flow_merge_create
// leaves the field out.
flow_field_merge_fn flow_field_get_merge_func(uint32_t id);
const char *flow_field_param_to_string(uint32_t kind);
const char *flow_field_display_type_to_string(uint32_t type);
// A positive result means a sorts above b; flow_field_match_create uses this to refuse a range
// whose low end exceeds its high end.
int flow_field_sort(uint32_t id, uint32_t length, const void *a, const void *b);
void flow_field_show(uint32_t id);
void flow_field_show_internal(uint32_t id);

// Name builders (at most 100 characters into out).
void field_to_cli_name(const char *word, char *out);
void field_to_short_name(const char *prefix, const char *name, char *out);
void field_to_long_name(const char *prefix, const char *name, char *out);
const char *flow_field_resolve_abbrev(const char *lower_word);

int flow_field_add_convert(uint32_t src, uint32_t dst, flow_field_convert_fn fn);
flow_field_convert *flow_field_get_first_convert(void);
flow_field_convert *flow_field_get_next_convert(flow_field_convert *entry);
uint32_t flow_field_convert_get_src_field(const flow_field_convert *entry);
uint32_t flow_field_convert_get_dst_field(const flow_field_convert *entry);
flow_field_convert_fn flow_field_convert_get_function(const flow_field_convert *entry);
void flow_field_tos_to_dscp(const uint8_t *src, uint8_t *dst);
void flow_field_tos_to_prec(const uint8_t *src, uint8_t *dst);
