// What the AIPC transport and its device layer call in the rest of the
// daemon, with the provider of each. hswdpa links the providers (or, while
// one is absent, its stand-in under daemon/seams/); tests link doubles.
#pragma once
#include <cstdint>

#include "qk_heap.h"

// Data-path call channel (daemon core). Status 0 on success.
uint32_t qk_dpa_call_indirect1(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf, uint32_t len,
                               uint32_t *count);
uint32_t qk_dpa_call_indirect_simple(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf, uint32_t len);

// Helper threads (daemon core): 1 when a helper took the frame (and its
// buffer), else 0.
int qk_chk_and_ntfy_helper(uint8_t *frame, uint32_t length);
// Agent start (daemon core): 0 when every agent started.
int dpa_module_do_init(void);

// Agent framework.
int qk_dpa_shutdown_flag_is_set(void);
int qk_agent_hzq_bind(uint32_t node_addr);
void qk_agent_hzq_unbind(void);
extern int agent_hzq_queue;

// Platform-manager agent.
int qk_hsw_reset(void);
int qk_verify_dvs_created(void);
void qk_handle_dvs_added(void);
extern int dvs_created;

// Debug FIFO.
extern int dpa_fifo_fd;
int qssdpa_fifo_read(void);

// Port agent.
int qk_vmotion_event_notify(uint32_t kind, uint32_t port, uint32_t count, const char *uuid_text, uint32_t arg);

// Supervisor notification demultiplexer: at most one heartbeat a second per
// caller's time stamp (seconds).
int qk_demux_check_n_send_cpm_heartbeat(uint32_t *last);
