// The command handlers' start and stop have nothing to do in the daemon.
#include "core/dpa_neighbours.h"

void hsw_cmd_init(void) {}
void hsw_cmd_exit(void) {}
