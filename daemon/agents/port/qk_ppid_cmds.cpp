// The debug commands of the ppid table: its dump and an entry's history.
#include <cstdlib>

#include "core/dpa_cmd_handlers.h"
#include "qk_ppid.h"

namespace {

uint32_t number(const char *args) { return args ? (uint32_t)strtoul(args, nullptr, 0) : 0; }

}  // namespace

int qk_ppid_table_dump_cmd(char *)
{
    qk_portagent_dump_ppid_table();
    return 0;
}

int qk_dump_ppid_hist(char *args)
{
    qk_print_ppid_hist(number(args));
    return 0;
}

int qk_clear_ppid_hist_cmd(char *args)
{
    qk_clear_ppid_hist(number(args));
    return 0;
}
