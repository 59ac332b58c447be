// The assertion macro: a failed check is reported through qk_assert_bad_final
// (logged and counted) and the caller then takes its failure path:
//
//     if (QK_ASSERT(name != NULL))
//         return NULL;
//
// The expression text is reported as written, so write checks in the form the
// messages should show.
#pragma once
#include "qk_platform.h"

// Nonzero when expr is false and the report asks the caller to leave. The
// text is taken here, before the expression's macros (QK_HEAP_NULL, ...)
// are expanded.
#define QK_ASSERT(expr) QK_ASSERT_AS(expr, #expr, __func__)

// The same, reported under another function name.
#define QK_ASSERT_FN(expr, function) QK_ASSERT_AS(expr, #expr, function)

#define QK_ASSERT_AS(expr, text, function)                                                        \
    (__builtin_expect(!!(expr), 1) ? 0 : qk_assert_bad_final((text), __FILE__, __LINE__, (function)))
