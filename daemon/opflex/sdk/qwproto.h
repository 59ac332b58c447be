// The protocol object (one per switch towards the policy controllers) and
// the switch unit that chooses its controllers: the discovery target, the
// discovered controllers, the management listener, the fail mode and
// rediscovery. Received IFM data messages of the two policy channels are
// decoded and handed to their element's callback; the library's encoded
// elements are framed and sent on the requested channels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "opflex/sdk/connmgr.h"
#include "opflex/sdk/qwp_util.h"

namespace opflex {

struct qwproto {
    char *name;
    char *type;
    connmgr *mgr;
};

int qwproto_create(const char *name, const char *type, qwproto **out);
void qwproto_destroy(qwproto *p);
int qwproto_delete(const char *name, const char *type);
int qwproto_run(qwproto *p);
void qwproto_wait(qwproto *p);
int qwproto_run_fast(qwproto *p);
void qwproto_set_controllers(qwproto *p, const qwproto_controller *controllers, size_t n);
void qwproto_set_fail_mode(qwproto *p, int mode);
void qwproto_reconnect_controllers(qwproto *p);
bool qwproto_is_alive(const qwproto *p);
// The protocol object of that name, or null.
qwproto *qwproto_lookup(const char *name);

// The connection manager's handler: a data message of the size its length
// word gives, on one of the two policy channels, goes up; true in every case.
bool handle_opflex_message(ofconn *conn, ofpbuf *msg);
// Decodes a method from a channel and runs its element's callback.
void opflexReceive(const uint8_t *payload, uint32_t length, int channel);
// Frames an encoding as an IFM data message on channel 0, 1 or both (-1).
void qwproto_send(const uint8_t *payload, uint32_t length, int channel);

// The switch unit.
typedef int (*qwproto_cfg_setup_fn)(const char *name, const char *data, qwproto **out);
typedef int (*qwproto_host_state_fn)(const char *name, const char *data);
int qwproto_register_dp_cfg_setup(qwproto_cfg_setup_fn fn);
int qwproto_register_host_state_setup(qwproto_host_state_fn fn);

void bridge_init(const char *name);
// The discovery target ("dtcp:IP:PORT"); the text stays the caller's.
void bridge_controller_set(const char *target);
void bridge_run(void);
void bridge_wait(void);
void bridge_exit(void);
// Discovery completed with this list (the discovery connection's trigger).
int bridge_add_controller_trigger(const qwp_controller_list *list);
// 0 when a rediscovery is scheduled, 1 while discovery is still running.
int bridge_retrigger_discovery(void);
int bridge_cfg_setup(const char *name, const char *data, qwproto **out);
int bridge_host_state_setup(const char *name, const char *data);
// The first controller target of configuration data ("type#k=v,...#..."),
// copied into out; -1 without one.
int bridge_parse_config_target(const char *data, char *out, size_t size);
// The "_dummy" switch's protocol object, or null.
qwproto *bridge_dummy_qwproto(void);
// Whether discovery of the "_dummy" switch completed.
bool bridge_discovery_complete(void);

}  // namespace opflex
