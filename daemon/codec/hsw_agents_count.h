// Count accessors of the agent messages' counted lists: each returns the
// count member as stored (0 for a null structure), widened to int.
#pragma once

#define HSW_AGENTS_COUNT_DECL(fn) int fn(const void *structure);
#define HSW_AGENTS_COUNT_DEF(fn, st, m)                                                       \
    int fn(const void *structure)                                                             \
    {                                                                                         \
        return structure ? static_cast<int>(static_cast<const st *>(structure)->m) : 0;       \
    }
