// A DPA command whose owner is not built: one line of output and -1.
#pragma once
#include "hsw_rcli.h"

#define QSSDPA_CMD_ABSENT(fn, feature)                                                             \
    int fn(char *)                                                                                 \
    {                                                                                              \
        hsw_rcli_printf("%s: %s is not built in this daemon\n", #fn, feature);                     \
        return -1;                                                                                 \
    }

// The same line from an owner's entry point that a command calls.
#define QSSDPA_ABSENT_SAY(feature) hsw_rcli_printf("%s: %s is not built in this daemon\n", __func__, feature)
