// The debug FIFO until it is built: nothing to open or read.
#include "core/dpa_fifo.h"

int qssdpa_debug_init(void) { return 0; }
void qssdpa_debug_exit(void) {}
void qssdpa_fifo_read(void) {}
