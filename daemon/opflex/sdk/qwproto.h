// The protocol object (one per switch towards the policy controllers) and
// the switch unit that chooses its controllers: the discovery target, the
// discovered controllers, the management listener, the fail mode and
// rediscovery. Received IFM data messages of the two policy channels are
// decoded and handed to their element's callback; the library's encoded
// elements are framed and sent on the requested channels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
// The status of each primary controller, keyed by target.
void qwproto_get_qwproto_controller_info(qwproto *p, std::map<std::string, qwproto_controller_info> *info);
void qwproto_free_qwproto_controller_info(std::map<std::string, qwproto_controller_info> *info);
// The type, or "system" when it is null or empty.
const char *qwproto_normalize_type(const char *type);
// The protocol object of that name, or null.
qwproto *qwproto_lookup(const char *name);

// A protocol class: the datapath types it serves, the instance names of
// one type, and the deletion of a named instance (a class that cannot
// delete names qwproto_class_no_delete).
struct qwproto_class {
    void (*enumerate_types)(std::set<std::string> *types);
    int (*enumerate_names)(const char *type, std::set<std::string> *names);
    int (*del)(const char *type, const char *name);
};
// The deletion of a class that cannot delete: EACCES.
int qwproto_class_no_delete(const char *type, const char *name);
// EEXIST when already registered, else 0.
int qwproto_class_register(const qwproto_class *cls);
// 0 when removed, else EAFNOSUPPORT.
int qwproto_class_unregister(const qwproto_class *cls);
// Every class adds its types; the number of classes.
int qwproto_enumerate_types(std::set<std::string> *types);
// The serving class adds the names of that type; EAFNOSUPPORT without one.
int qwproto_enumerate_names(const char *type, std::set<std::string> *names);

// A data message of the size its length word gives, on one of the two
// policy channels, goes up.
void handle_opflex_message(ofconn *conn, ofpbuf *msg);
// The connection manager's handler: true in every case (always consumed).
bool handle_openflex(ofconn *conn, ofpbuf *msg);
// Decodes a method from a channel and runs its element's callback.
void opflexReceive(const uint8_t *payload, uint32_t length, int channel);
// Frames an encoding as an IFM data message on channel 0, 1 or both (-1).
void qwproto_send(const uint8_t *payload, uint32_t length, int channel);

// The switch unit.
typedef int (*qwproto_cfg_setup_fn)(const char *name, const char *data, qwproto **out);
typedef int (*qwproto_host_state_fn)(const char *name, const char *data);
typedef int (*qwproto_dp_iface_fn)(const char *switch_name, const char *iface_name);
int qwproto_register_dp_cfg_setup(qwproto_cfg_setup_fn fn);
int qwproto_register_host_state_setup(qwproto_host_state_fn fn);
int qwproto_register_dp_iface_create(qwproto_dp_iface_fn fn);
int qwproto_register_dp_iface_destroy(qwproto_dp_iface_fn fn);
// The functions the four setup slots hold (the library never calls them).
qwproto_cfg_setup_fn qwproto_dp_cfg_setup_hook(void);
qwproto_host_state_fn qwproto_host_state_setup_hook(void);
qwproto_dp_iface_fn qwproto_dp_iface_create_hook(void);
qwproto_dp_iface_fn qwproto_dp_iface_destroy_hook(void);

// A controller's configuration (the configured ones and the discovered
// ones); only the target is ever filled in here, the rest stays absent.
struct bridge_controller_rec {
    std::optional<std::string> connection_mode;  // "in-band" or absent: in-band
    std::optional<int32_t> burst_limit;
    std::optional<int32_t> rate_limit;
    std::optional<bool> enable_async_msgs;       // absent: true
    std::optional<int64_t> inactivity_probe;     // ms
    std::optional<int64_t> max_backoff;          // ms
    std::string target;
};
// A switch's configuration.
struct bridge_switch_cfg {
    std::vector<bridge_controller_rec> controllers;
    std::string datapath_type;
    std::optional<std::string> fail_mode;
    std::string name;
};
// The description of a configured controller (its target stays the
// record's): backoff 8 and probe 5 unless given, DSCP 48.
qwproto_controller bridge_qwproto_controller_from_opflexrec(const bridge_controller_rec &rec);
// The management listener "punix:RUNDIR/NAME.mgmt"; its target is owned by
// *target.
qwproto_controller bridge_qwproto_controller_for_mgmt(const char *name, std::string *target);

int bridge_init(const char *name);
// The discovery target ("dtcp:IP:PORT"); the text stays the caller's.
void bridge_controller_set(const char *target);
int bridge_run(void);
void bridge_wait(void);
void bridge_exit(void);
// Discovery completed with this list (the discovery connection's trigger).
int bridge_add_controller_trigger(const qwp_controller_list *list);
// 0 when a rediscovery is scheduled, 1 while discovery is still running.
int bridge_retrigger_discovery(void);
int bridge_cfg_setup(const char *name, const char *data, qwproto **out);
int bridge_host_state_setup(const char *name, const char *data);
// Configuration data is "type#k=v,...#type#k=v,...".
// 0 with a copy of the first "target" value in *target, else -1.
int bridge_configdata_get_discovery_target(const char *data, std::string *target);
constexpr size_t BRIDGE_TARGET_SLOT = 512;
constexpr int BRIDGE_MAX_HOST_TARGETS = 16;
// Every "target" value (at most BRIDGE_MAX_HOST_TARGETS, each shorter than
// a slot) copied into the slots; 0 when at least one was, else -1.
int bridge_host_configdata_get_controller_target(const char *data, char (*slots)[BRIDGE_TARGET_SLOT], int *count);
// The "_dummy" switch's protocol object, or null.
qwproto *bridge_dummy_qwproto(void);
// Whether discovery of the "_dummy" switch completed.
bool bridge_discovery_complete(void);

}  // namespace opflex
