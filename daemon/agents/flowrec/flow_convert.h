// Field conversions: the registry of checks, keyed by the exported field,
// that derive a field a record lacks from another one, the conversion
// actions a record transform is compiled from, and the thin block allocator
// ("chunks") both come from.
#pragma once
#include <cstdint>

#include "flow_def.h"
#include "qk_glist.h"

struct chunk_st {
    uint32_t size;
    uint32_t count;
    uint32_t w1;
    uint32_t w2;
    const char *name;
};

chunk_st *chunk_create(uint32_t size, uint32_t count, uint32_t w1, uint32_t w2, const char *name);
// A zeroed block of the pool's element size, or null.
void *chunk_malloc(chunk_st *pool);
int chunk_free(chunk_st *pool, void *block);
void chunk_destroy(chunk_st *pool);

enum : uint32_t {
    FLOW_CONVERT_ACTION_INVALID = 0,
    FLOW_CONVERT_ACTION_ZERO = 1,
    FLOW_CONVERT_ACTION_SIMPLE_FUNC = 2,
    FLOW_CONVERT_ACTION_COMPLEX_FUNC = 3,
    FLOW_CONVERT_ACTION_COPY = 4,
};
enum : uint32_t { FLOW_CONVERT_BITWISE_AND = 0, FLOW_CONVERT_BITWISE_OR = 1 };

// A simple function reads the source field and writes the destination field.
typedef void (*flow_convert_simple_fn)(const uint8_t *src, uint8_t *dst);
typedef void (*flow_convert_complex_fn)(const flow_def_st *src_def, const flow_def_st *dst_def, const uint8_t *src,
                                        uint8_t *dst, void *arg);

struct flow_convert_action_st {
    qklist_element link;
    uint32_t action;
    uint32_t src_offset;
    uint32_t dst_offset;
    uint32_t size;
    uint32_t left_shift;
    uint32_t right_shift;
    uint64_t mask;
    uint32_t bitwise;
    void *complex_arg;
    flow_convert_simple_fn simple_fn;
    flow_convert_complex_fn complex_fn;
};

struct flow_convert_action_list_st {
    qklist_header list;
};

// (exported field, action list, source definition, export definition): 0
// with one action added, 4 when it does not apply, else an error.
typedef int (*flow_convert_check_fn)(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                                     const flow_def_st *dst);

struct flow_convert_list_entry_st {
    qklist_element link;
    uint32_t field;
    flow_convert_check_fn check;
};

int flow_convert_register(uint32_t field, flow_convert_check_fn check);
int flow_convert_unregister(uint32_t field, flow_convert_check_fn check);
void flow_convert_exit(void);
int flow_convert_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                       const flow_def_st *dst);

int flow_convert_action_create(flow_convert_action_st **out);
int flow_convert_action_delete(flow_convert_action_st **action);
int flow_convert_action_set_zero(flow_convert_action_st *a, uint32_t dst, uint32_t size);
int flow_convert_action_set_copy(flow_convert_action_st *a, uint32_t src, uint32_t dst, uint32_t size);
int flow_convert_action_set_simple_func(flow_convert_action_st *a, flow_convert_simple_fn fn, uint32_t src,
                                        uint32_t dst);
int flow_convert_action_set_complex_func(flow_convert_action_st *a, flow_convert_complex_fn fn, void *arg);
int flow_convert_action_set_copy_mask(flow_convert_action_st *a, uint64_t mask);
int flow_convert_action_set_copy_left_shift(flow_convert_action_st *a, uint32_t n);
int flow_convert_action_set_copy_right_shift(flow_convert_action_st *a, uint32_t n);
int flow_convert_action_set_copy_bitwise(flow_convert_action_st *a, uint32_t mode);
uint32_t flow_convert_action_get_action(const flow_convert_action_st *a);
int flow_convert_action_get_simple_func(const flow_convert_action_st *a, flow_convert_simple_fn *fn, uint32_t *src,
                                        uint32_t *dst);
int flow_convert_action_get_complex_func(const flow_convert_action_st *a, flow_convert_complex_fn *fn, void **arg);
int flow_convert_action_get_copy(const flow_convert_action_st *a, uint32_t *src, uint32_t *dst, uint32_t *size);
int flow_convert_action_get_copy_mask(const flow_convert_action_st *a, uint64_t *mask);
int flow_convert_action_get_copy_left_shift(const flow_convert_action_st *a, uint32_t *n);
int flow_convert_action_get_copy_right_shift(const flow_convert_action_st *a, uint32_t *n);
int flow_convert_action_get_copy_bitwise(const flow_convert_action_st *a, uint32_t *mode);
int flow_convert_action_get_zero(const flow_convert_action_st *a, uint32_t *dst, uint32_t *size);
int flow_convert_action_list_create(flow_convert_action_list_st **out);
int flow_convert_action_list_delete(flow_convert_action_list_st **list);
int flow_convert_action_list_add_action(flow_convert_action_list_st *list, flow_convert_action_st *a);
int flow_convert_action_list_remove_action(flow_convert_action_list_st *list, flow_convert_action_st *a);
flow_convert_action_st *flow_convert_action_list_walk(const flow_convert_action_list_st *list,
                                                      const flow_convert_action_st *previous);
void flow_convert_action_show(const flow_convert_action_st *a);
void flow_convert_action_list_show(const flow_convert_action_list_st *list);
const char *flow_convert_action_type_en_get_string_short(uint32_t n);
const char *flow_convert_bitwise_copy_en_get_string_short(uint32_t n);

void flow_convert_uptime_to_abs(const uint8_t *src, uint8_t *dst);
void flow_convert_abs_to_uptime(const uint8_t *src, uint8_t *dst);
int flow_convert_default_init(void);
int flow_convert_default_exit(void);
int flow_convert_default_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                               const flow_def_st *dst);
int flow_convert_time_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                            const flow_def_st *dst);
// A copy action of size bytes from the source field to the exported field,
// right-shifted by shift when non-zero, added to the list: 0 or the status.
int flow_convert_add_copy(flow_convert_action_list_st *list, const flow_def_st *src, uint32_t src_field,
                          const flow_def_st *dst, uint32_t dst_field, uint32_t size, uint32_t shift);
// A simple-function action from the source field to the exported field.
int flow_convert_add_simple(flow_convert_action_list_st *list, const flow_def_st *src, uint32_t src_field,
                            const flow_def_st *dst, uint32_t dst_field, flow_convert_simple_fn fn);
