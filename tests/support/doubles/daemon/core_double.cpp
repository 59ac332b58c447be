// The daemon core's helper routing, agent start and debug FIFO as the AIPC
// receive loop calls them: no helper takes a frame, the agents start.
#include "core/dpa_fifo.h"
#include "core/dpa_helper.h"
#include "core/dpa_module.h"
#include "dpa_doubles.h"

int qk_chk_and_ntfy_helper(uint8_t *, uint32_t) { return 0; }
int dpa_module_do_init(void)
{
    dpadbl::log().push_back("module_do_init");
    return 0;
}
int dpa_fifo_fd = -1;
int qssdpa_fifo_read(void) { return 0; }
