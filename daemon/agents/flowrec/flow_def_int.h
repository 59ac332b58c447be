// What the flow-definition files share: their blocks of the NetFlow heap,
// the small checks of ids and names, the library's messages and the list
// of masters.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "flow_def.h"
#include "flow_field.h"
#include "qk_nf_heap.h"

template <class T>
inline T *fdef_new(const char *caller)
{
    return static_cast<T *>(qk_nf_heap_alloc(caller, QK_NF_MEM_CFG, sizeof(T)));
}

inline void fdef_free(void *p)
{
    qk_nf_heap_free("flow_def", QK_NF_MEM_CFG, p);
}

inline flow_def_field_st *fdef_field_of(const qklist_element *e)
{
    return static_cast<flow_def_field_st *>(e->data);
}

// A field type's size, or the parameter for a type of variable size.
inline uint32_t fdef_type_size(uint32_t id, uint32_t param)
{
    uint32_t s = flow_field_get_size(id);
    return s ? s : param;
}

inline bool fdef_valid_id(uint32_t id)
{
    return id >= 1 && id <= FLOW_FIELD_MAX;
}

inline bool fdef_text_eq(const uint8_t *stored, const char *given)
{
    return strncmp(reinterpret_cast<const char *>(stored), given, 64) == 0;
}

inline void fdef_copy_name(uint8_t *dst, const char *src, uint32_t bound)
{
    snprintf(reinterpret_cast<char *>(dst), bound + 1, "%s", src);
}

// The message bits that a debug configuration word enables.
inline uint32_t fdef_message_flags(uint32_t c)
{
    if (c & 4)
        return 7;
    if (c & 1)
        return 3;
    return c & 2;
}

// A library message when the flags word enables it (flow_def_rules.cpp).
void fdef_msg(uint32_t flags, uint32_t bit, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The configuration bit of each debug kind (flow_def_rules.cpp).
extern const uint32_t debug_config_flag_array[3];
// The masters (flow_def_masters.cpp), made at the first master.
extern qklist_header fdef_master_list;
extern uint32_t fdef_master_list_made;
// Turns a debug configuration bit of one master on or off (flow_def_masters.cpp).
void fdef_set_master_debug(flow_def_master_st *m, uint32_t bit, bool on);
