// The command-API server thread "hswcmd-API" on the listening socket.
#pragma once

// 0, or non-zero when the thread could not be started.
int dpa_api_create_thread(int listen_fd);
// Asks the server thread to stop and waits for it to end (nothing when it
// does not run); the listening socket stays open. Runs before anything the
// thread uses is torn down.
void dpa_api_exit_thread(void);
