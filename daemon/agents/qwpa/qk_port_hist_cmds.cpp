// The debug commands of the port history: an LTL's dump and its clearing.
#include <cstdlib>

#include "agents/qwpa/qk_qwpa_port.h"
#include "core/dpa_cmd_handlers.h"

namespace {

uint32_t number(const char *args) { return args ? (uint32_t)strtoul(args, nullptr, 0) : 0; }

}  // namespace

int qk_dump_port_hist(char *args)
{
    qk_print_port_hist(number(args));
    return 0;
}

int qk_clear_port_hist_cmd(char *args)
{
    qk_clear_port_hist(number(args));
    return 0;
}
