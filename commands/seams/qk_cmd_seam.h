// Stand-ins of command handlers not built yet: each says so and fails.
#pragma once
#include "hsw_rcli.h"

#define QK_CMD_ABSENT(fn)                                                                          \
    int fn(char *)                                                                                 \
    {                                                                                              \
        hsw_rcli_printf("%s: not built\n", #fn);                                                   \
        return -1;                                                                                 \
    }
