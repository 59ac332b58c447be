// What the configuration store and apply read of the port table and the
// platform: port entries, the switch-wide port lock and the rows of the
// operations that act on port entries.
#pragma once
#include <cstdint>

struct qk_port_entry_t;

// The port entry of an LTL (0-1047) when it is in use, else null.
qk_port_entry_t *qk_cfg_port_entry(uint32_t ltl);
// The port's profile id.
uint32_t qk_cfg_port_pp_id(const qk_port_entry_t *port);

// The switch-wide port lock in its mutable form: 0 with *acquired 1 when this
// call took it (0 when the caller held it already), nonzero when it cannot be
// had. The release frees only what the lock call took.
int qk_cfg_lock_switch(void **ctx, uint32_t *acquired);
void qk_cfg_unlock_switch(void *ctx, uint32_t acquired);

// The rows of the operations that act on port entries (919), registered
// with the store's own rows.
int qk_cfg_port_ops_register(void);
void qk_cfg_port_ops_unregister(void);
