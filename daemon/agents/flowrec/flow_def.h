// Flow definitions: fields, field lists, alternates and alternate groups,
// templates, masters and the flow definitions made of one master and one
// template; the flow library's status codes, name rules and debug switches.
// The objects are the NetFlow messages' structures (codec/nf_flow_def_msgs.h),
// every one a zeroed block of the NetFlow heap. Main thread only.
#pragma once
#include <cstdint>

#include "nf_flow_def_msgs.h"

// Flow status codes of every flow-library and exporter operation.
enum : int {
    FLOW_STATUS_SUCCESS = 0,
    FLOW_STATUS_NO_MEMORY = 1,
    FLOW_STATUS_INVALID_ARGS = 2,
    FLOW_STATUS_IN_USE = 3,
    FLOW_STATUS_NOT_FOUND = 4,
    FLOW_STATUS_NO_ROUTING_TABLE = 5,
    FLOW_STATUS_ALREADY_EXISTS = 6,
    FLOW_STATUS_OVERFLOW = 7,
    FLOW_STATUS_FAILURE = 8,
    FLOW_STATUS_UNSUPPORTED = 9,
    FLOW_STATUS_PERMANENT_UNSUPPORTED = 10,
    FLOW_STATUS_FIELD_UNSUPPORTED = 11,
    FLOW_STATUS_FIELD_CONFLICT = 12,
    FLOW_STATUS_FIELD_SUBSET = 13,
    FLOW_STATUS_TOO_LONG = 14,
    FLOW_STATUS_NO_CREDIT = 15,
    FLOW_STATUS_STOP = 16,
    FLOW_STATUS_NO_SOCKET = 17,
};

// Field kinds.
enum : uint32_t {
    FLOW_DEF_FIELD_UNSET = 0,
    FLOW_DEF_FIELD_KEY = 1,
    FLOW_DEF_FIELD_NON_KEY = 2,
    FLOW_DEF_FIELD_INTERNAL = 3,
};

// Field list add modes.
enum : int { FLOW_DEF_LIST_APPEND = 1, FLOW_DEF_LIST_SORTED = 2 };

enum : uint32_t { FLOW_NAME_MAX = 63, FLOW_DESC_MAX = 80 };

// Debug kinds 0 standard, 1 error, 2 detailed; message flags.
enum : uint32_t { FLOW_DBG_SUCCESS = 1, FLOW_DBG_FAILURE = 2, FLOW_DBG_LIFECYCLE = 4 };

extern uint32_t flow_def_master_current_id;
extern uint32_t debug_config_flags;
extern uint32_t debug_buginf_flags;
extern char flow_def_enums_short_illegal_str[12];
extern const char *flow_def_enums_empty_str;

// Fields.
int flow_def_field_create(flow_def_field_st **field);
int flow_def_field_delete(flow_def_field_st **field);
int flow_def_field_clone(const flow_def_field_st *field, flow_def_field_st **out);
int flow_def_field_set_size(flow_def_field_st *field);
int flow_def_field_get_field(const flow_def_field_st *field, uint32_t *id);
int flow_def_field_get_size(const flow_def_field_st *field, uint32_t *size);
int flow_def_field_get_param(const flow_def_field_st *field, uint32_t *param);
int flow_def_field_get_offset(const flow_def_field_st *field, uint32_t *offset);
int flow_def_field_set_offset(flow_def_field_st *field, uint32_t offset);
int flow_def_field_set_as_key(flow_def_field_st *field);
int flow_def_field_set_as_non_key(flow_def_field_st *field);
int flow_def_field_is_key(const flow_def_field_st *field);
int flow_def_field_is_non_key(const flow_def_field_st *field);
int flow_def_field_is_internal(const flow_def_field_st *field);
int flow_def_field_type_is_valid(uint32_t kind);

// Field lists.
int flow_def_field_list_create(flow_def_field_list_st **list);
int flow_def_field_list_add(flow_def_field_list_st *list, flow_def_field_st *field, int mode);
int flow_def_field_list_remove(flow_def_field_list_st *list, flow_def_field_st *field);
flow_def_field_st *flow_def_field_list_lookup(const flow_def_field_list_st *list, uint32_t id, uint32_t kind);
flow_def_field_st *flow_def_field_list_walk(const flow_def_field_list_st *list, const flow_def_field_st *previous,
                                            uint32_t kind);
uint32_t flow_def_field_list_get_size(const flow_def_field_list_st *list);
int flow_def_field_list_matches_array(const flow_def_field_list_st *list, const uint32_t *ids);
int flow_def_field_list_is_sub_list(const flow_def_field_list_st *list, const flow_def_field_list_st *other);
int flow_def_field_list_copy(flow_def_field_list_st **out, const flow_def_field_list_st *list);
int flow_def_field_list_merge(flow_def_field_list_st **out, const flow_def_field_list_st *first,
                              const flow_def_field_list_st *second, int mode);
void flow_def_field_list_clear_destroy(flow_def_field_list_st *list);
int flow_def_field_list_delete(flow_def_field_list_st **list);
void flow_def_field_list_show(const flow_def_field_list_st *list);
void fdef_print_fdef_field(const flow_def_field_st *field, int with_offset);

// Alternates and alternate groups.
int flow_def_alternate_create(flow_def_alternate_st **alternate);
int flow_def_alternate_delete(flow_def_alternate_st **alternate);
int flow_def_alternate_add_src_field(flow_def_alternate_st *alternate, uint32_t id);
int flow_def_alternate_add_dest_field(flow_def_alternate_st *alternate, uint32_t id);
uint32_t flow_def_alternate_walk_src_fields(const flow_def_alternate_st *alternate, uint32_t previous);
uint32_t flow_def_alternate_walk_dest_fields(const flow_def_alternate_st *alternate, uint32_t previous);
int flow_def_alternate_copy(flow_def_alternate_st **out, const flow_def_alternate_st *alternate);
void flow_def_alternate_show(const flow_def_alternate_st *alternate);
int flow_def_alternate_group_create(flow_def_alternate_group_st **group, const char *name);
int flow_def_alternate_group_add(flow_def_alternate_group_st *group, flow_def_alternate_st *alternate);
int flow_def_alternate_group_remove(flow_def_alternate_group_st *group, flow_def_alternate_st *alternate);
int flow_def_alternate_group_delete(flow_def_alternate_group_st **group);
int flow_def_alternate_group_lookup_alt(const flow_def_alternate_group_st *group, const flow_def_alternate_st *alt,
                                        flow_def_alternate_st **out);
flow_def_alternate_st *flow_def_alternate_src_lookup(const flow_def_alternate_group_st *group, const uint32_t *ids);
flow_def_alternate_st *flow_def_alternate_dst_lookup_walk(const flow_def_alternate_group_st *group,
                                                          const flow_def_alternate_st *previous, const uint32_t *ids);
int flow_def_alternate_group_merge(flow_def_alternate_group_st *group, const flow_def_alternate_group_st *other);
int flow_def_alternate_group_split(flow_def_alternate_group_st *group, const flow_def_alternate_group_st *other);
int flow_def_alternate_group_apply(flow_def_alternate_group_st *group, flow_def_field_list_st *list);
void flow_def_alternate_group_show(const flow_def_alternate_group_st *group);

// Templates.
int flow_def_template_create(flow_def_template_st **out, const char *name);
int flow_def_template_delete(flow_def_template_st **tmpl);
int flow_def_template_set_format_function(flow_def_template_st *tmpl, flow_def_format_fn fn);
int flow_def_template_add_internal(flow_def_template_st *tmpl, uint32_t id, uint32_t param);
int flow_def_template_remove_internal(flow_def_template_st *tmpl, uint32_t id);
int flow_def_template_add_alts(flow_def_template_st *tmpl, const flow_def_alternate_group_st *group);
int flow_def_template_add_propagated_alts(flow_def_template_st *tmpl, const flow_def_alternate_group_st *group);
int flow_def_template_remove_alts(flow_def_template_st *tmpl, const flow_def_alternate_group_st *group);
int flow_def_template_remove_propagated_alts(flow_def_template_st *tmpl, const flow_def_alternate_group_st *group);
int flow_def_template_get_internal(const flow_def_template_st *tmpl, flow_def_field_list_st **out);
int flow_def_template_get_alts(const flow_def_template_st *tmpl, flow_def_alternate_group_st **out);
int flow_def_template_get_propagated_alts(const flow_def_template_st *tmpl, flow_def_alternate_group_st **out);
int flow_def_template_lookup(flow_def_template_st **out, const char *name);
void flow_def_template_show(const flow_def_template_st *tmpl);
void flow_def_template_show_internal(const flow_def_template_st *tmpl);
void flow_def_template_show_all(void);

// Masters.
int flow_def_master_create(flow_def_master_st **out, const char *client_name, const char *name);
int flow_def_master_delete(flow_def_master_st **master);
int flow_def_master_add_key(flow_def_master_st *master, uint32_t id, uint32_t param);
int flow_def_master_add_non_key(flow_def_master_st *master, uint32_t id, uint32_t param);
int flow_def_master_remove_key(flow_def_master_st *master, uint32_t id);
int flow_def_master_remove_non_key(flow_def_master_st *master, uint32_t id);
int flow_def_master_update_fields(flow_def_master_st *master, const flow_def_field_list_st *list);
int flow_def_master_lock(flow_def_master_st *master);
int flow_def_master_unlock(flow_def_master_st *master);
int flow_def_master_lookup(flow_def_master_st **out, const char *client_name, const char *name);
flow_def_master_st *flow_def_master_lookup_id(uint32_t id);
flow_def_master_st *flow_def_master_list_walk(const flow_def_master_st *previous, const char *client_name);
uint32_t flow_def_master_get_id(const flow_def_master_st *master);
const char *flow_def_master_get_name(const flow_def_master_st *master);
const char *flow_def_master_get_client_name(const flow_def_master_st *master);
const char *flow_def_master_get_desc(const flow_def_master_st *master);
uint32_t flow_def_master_get_properties(const flow_def_master_st *master);
uint32_t flow_def_master_get_refcount(const flow_def_master_st *master);
uint32_t flow_def_master_get_record_size(const flow_def_master_st *master);
flow_def_field_list_st *flow_def_master_get_field_list(const flow_def_master_st *master);
int flow_def_master_set_properties(flow_def_master_st *master, uint32_t bits);
int flow_def_master_remove_properties(flow_def_master_st *master, uint32_t bits);
int flow_def_master_set_config(flow_def_master_st *master, uint32_t word);
int flow_def_master_set_desc(flow_def_master_st *master, const char *text);
int flow_def_master_fdef_list_add(flow_def_master_st *master, flow_def_st *def);
flow_def_st *flow_def_master_fdef_list_lookup(const flow_def_master_st *master, const flow_def_template_st *tmpl);
int flow_def_master_fdef_list_remove(flow_def_master_st *master, flow_def_st *def);
void flow_def_master_show(const flow_def_master_st *master);
void flow_def_master_show_internal(const flow_def_master_st *master);
void flow_def_master_show_all(void);
int flow_def_master_debug_enable(flow_def_master_st *master, uint32_t kind);
int flow_def_master_debug_disable(flow_def_master_st *master, uint32_t kind);

// Flow definitions.
int flow_def_create(flow_def_st **out, flow_def_master_st *master, flow_def_template_st *tmpl);
int flow_def_delete(flow_def_st **def);
int flow_def_lock(flow_def_st *def);
int flow_def_lookup(flow_def_st **out, const flow_def_master_st *master, const flow_def_template_st *tmpl);
flow_def_field_st *flow_def_get_field(const flow_def_st *def, uint32_t id);
int flow_def_get_field_offset(const flow_def_st *def, uint32_t id, uint32_t *offset);
int flow_def_get_field_size(const flow_def_st *def, uint32_t id, uint32_t *size);
int flow_def_get_field_param(const flow_def_st *def, uint32_t id, uint32_t *param);
flow_def_field_st *flow_def_get_field_from_offset(const flow_def_st *def, uint32_t offset);
flow_def_template_st *flow_def_get_template(const flow_def_st *def);
flow_def_master_st *flow_def_get_master(const flow_def_st *def);
flow_def_field_list_st *flow_def_get_field_list(const flow_def_st *def);
int flow_def_get_alts(const flow_def_st *def, flow_def_alternate_group_st **out);
int flow_def_get_record_size(const flow_def_st *def, uint32_t *out);
int flow_def_get_key_offset(const flow_def_st *def, uint32_t *out);
int flow_def_get_key_size(const flow_def_st *def, uint32_t *out);
int flow_def_get_non_key_size(const flow_def_st *def, uint32_t *out);
int flow_def_get_num_of_key_fields(const flow_def_st *def, uint32_t *out);
int flow_def_get_num_of_non_key_fields(const flow_def_st *def, uint32_t *out);
int flow_def_get_num_of_internal_fields(const flow_def_st *def, uint32_t *out);
uint32_t *flow_def_get_platform_space(flow_def_st *def);
int flow_def_set_record_size(flow_def_st *def, uint32_t size);
void flow_def_show(const flow_def_st *def);
void flow_def_show_internal(const flow_def_st *def);
int flow_def_init(void);
int flow_def_exit(void);

// Checks, texts and debug switches.
int flow_name_is_valid(const char *text);
int flow_desc_is_valid(const char *text);
uint32_t flow_strnlen(const char *text, uint32_t n);
const char *flow_status_to_string(int code);
int flow_def_debug_is_valid(uint32_t kind);
int flow_def_debug_enable(uint32_t kind);
int flow_def_debug_disable(uint32_t kind);
void flow_def_debug_show(void);

// Layout routines (flow_def_format.cpp).
int flow_def_default_formatter(flow_def_st *def);
int flow_def_packed_formatter(flow_def_st *def);
int flow_def_in_order_formatter(flow_def_st *def);
