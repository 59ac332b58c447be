// The debug FIFO until it is built: nothing to open or read.
#include "core/dpa_fifo.h"

int qssdpa_debug_init(void) { return 0; }
void qssdpa_debug_exit(void) {}
int qssdpa_fifo_read(void) { return 0; }
int dpa_fifo_fd = -1;
