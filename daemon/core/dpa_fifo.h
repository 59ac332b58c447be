// The debug FIFO "/tmp/dpafifo" and its DPA command table.
#pragma once

// 0, or non-zero when the FIFO cannot be opened.
int qssdpa_debug_init(void);
void qssdpa_debug_exit(void);
// Runs the commands waiting in the FIFO: 0.
int qssdpa_fifo_read(void);
// The FIFO's descriptor, -1 while not open.
extern int dpa_fifo_fd;
