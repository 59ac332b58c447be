// Record transforms: a flat instruction list compiled once from a source and
// a destination flow definition, copying, converting or zeroing the
// destination record's fields from a source record.
#pragma once
#include <cstdint>

#include "flow_convert.h"
#include "flow_def.h"

struct flow_transform_instr_st {
    uint32_t opcode;  // 0-36
    uint32_t src_offset;
    uint32_t dst_offset;
    uint64_t mask;
    uint32_t left_shift;
    uint32_t right_shift;
    uint32_t bitwise;
    uint32_t length;
    void *complex_arg;
    flow_convert_simple_fn simple_fn;
    flow_convert_complex_fn complex_fn;
};

struct flow_transform_st {
    flow_def_st *src;
    flow_def_st *dst;
    uint8_t zero;
    uint16_t count;
    flow_transform_instr_st *instructions;
};

enum : uint32_t {
    FLOW_TRANSFORM_NOP = 0,
    FLOW_TRANSFORM_ZERO = 1,
    FLOW_TRANSFORM_SIMPLE = 2,
    FLOW_TRANSFORM_COMPLEX = 3,
    FLOW_TRANSFORM_COPY = 4,
    FLOW_TRANSFORM_MAX_OPCODE = 36,
};

int flow_transform_create(flow_transform_st **out, flow_def_st *src, flow_def_st *dst);
int flow_transform_set_to_zero(flow_transform_st *t, uint8_t flag);
int flow_transform_delete(flow_transform_st **t);
int flow_transform(const flow_transform_st *t, const uint8_t *src, uint8_t *dst);
void flow_transform_show_internal(const flow_transform_st *t);
int flow_transform_action_is_simple_copy(const flow_convert_action_st *a);
