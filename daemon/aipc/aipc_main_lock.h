// The main loop's lock: the main thread holds it whenever it is inside an
// agent (a message, a timer, a FIFO command) and gives it up only while it
// waits; other threads that read the agents' tables take it.
#pragma once

void qkdpa_main_lock(void);
void qkdpa_main_unlock(void);
// 0 once taken, non-zero when not taken within ms milliseconds.
int qkdpa_main_lock_timed(int ms);
