// The record a table of the agent holds under key (the tables store
// pointers), or null when the table or the key is absent.
#pragma once
#include <cstdint>

#include "qk_hash.h"

template <class T>
T *qk_cdm_read_ptr(qk_int32hash_tbl_t *t, uint32_t key)
{
    T *p = nullptr;
    if (!t || qk_int32hash_tbl_read(t, key, &p) != 0)
        return nullptr;
    return p;
}
