// Filters, matches and merges over whole flow records: a match tests one
// field against a range, a filter is a set of matches, a merge folds one
// record into another (counters add, flags combine, extremes and times keep
// the right value).
#pragma once
#include <cstdint>

#include "flow_def.h"
#include "flow_field.h"

typedef int (*flow_field_match_fn)(const struct flow_field_match_st *match, const uint8_t *value);

struct flow_field_match_st {
    uint32_t field;
    flow_field_match_fn match;
    uint8_t *mask;
    uint8_t *low;
    uint8_t *high;
    uint32_t users;
    uint32_t length;  // bytes of each stored value
};

struct flow_filter_entry_st {
    flow_field_match_st *match;
    uint32_t offset;
    uint32_t size;
};

struct flow_filter_st {
    flow_filter_entry_st *entries;
    uint32_t count;
    char name[64];
    flow_def_st *def;
    uint32_t users;
};

struct flow_merge_entry_st {
    qklist_element link;
    flow_field_merge_fn merge;
    uint32_t offset;
    uint32_t size;
};

struct flow_merge_st {
    flow_def_st *def;
    uint16_t count;
    flow_merge_entry_st *entries;
};

flow_field_merge_fn flow_field_get_merge_func_from_type(uint32_t display_type, uint32_t size);
flow_field_match_fn flow_field_get_match_func_from_type(uint32_t display_type, uint32_t size);

int flow_field_match_create(flow_field_match_st **out, uint32_t field, const void *mask_or_length, const void *low,
                            const void *high);
int flow_field_match(const flow_field_match_st *match, const void *value);
int flow_field_match_lock(flow_field_match_st *match);
int flow_field_match_delete(flow_field_match_st **match);
uint32_t flow_field_match_get_field(const flow_field_match_st *match);

int flow_filter_create(flow_filter_st **out, flow_def_st *def, const char *name);
int flow_filter_delete(flow_filter_st **filter);
int flow_filter_add_match(flow_filter_st *filter, flow_field_match_st *match);
int flow_filter_remove_match(flow_filter_st *filter, flow_field_match_st *match);
int flow_filter_matches(const flow_filter_st *filter, const void *record);

int flow_field_merge(uint32_t field, uint32_t spare, uint32_t op, void *dst, const void *src);
int flow_merge_create(flow_merge_st **out, flow_def_st *def);
int flow_merge(const flow_merge_st *merge, void *dst, const void *src, uint32_t op);
void flow_merge_show(const flow_merge_st *merge);
int flow_merge_delete(flow_merge_st **merge);
