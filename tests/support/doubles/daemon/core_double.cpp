// The daemon core's agent start and debug FIFO as the AIPC receive loop
// calls them: the agents start, the FIFO has nothing, unless the test
// answers (dpadbl::hook()).
#include "core/dpa_fifo.h"
#include "core/dpa_module.h"
#include "dpa_doubles.h"

int dpa_module_do_init(void)
{
    dpadbl::log().push_back("module_do_init");
    auto fn = dpadbl::hook().module_init;
    return fn ? fn() : 0;
}
int dpa_fifo_fd = -1;
int qssdpa_fifo_poll_fd(void)
{
    return dpa_fifo_fd;
}
int qssdpa_fifo_read(void)
{
    auto fn = dpadbl::hook().fifo_read;
    return fn ? fn() : 0;
}
