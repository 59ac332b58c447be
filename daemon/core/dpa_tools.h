// The check of the tools' table hswdpa runs (<hsw/dpa_tools_table.h>), which
// the tools' folder defines from its own headers; the start checks it whole.
#pragma once
#include <hsw/dpa_tools_table.h>

// Every member of tools set: 0, else 1 with a line naming each one that is
// not.
int dpa_tools_check(const dpa_tools_t *tools);
