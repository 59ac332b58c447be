// SIGTERM asks the daemon to stop.
#pragma once

// Installs the SIGTERM handler (empty mask, no restart, so waits return
// early): the sigaction result, negative on failure.
int qk_dpa_sig_init(void);
void qk_dpa_sigterm_handler(int sig);
// 1 once SIGTERM was received.
int qk_dpa_sigterm_seen(void);
