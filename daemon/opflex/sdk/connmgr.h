// The connection manager of a protocol object: the primary controllers
// (reliable connections to active or discovery targets), the services
// (listeners whose accepted connections become service connections), the
// snoop listeners (monitors of a primary connection) and the fail-open
// watcher; which two connections carry the two policy channels.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "opflex/sdk/packet_buffer.h"
#include "opflex/sdk/rconn.h"

namespace opflex {

struct qwproto;  // the protocol object that owns a manager
struct connmgr;
struct fail_open;

enum ofconn_type { OFCONN_PRIMARY = 0, OFCONN_SERVICE = 1 };
enum qwproto_fail_mode { QWPROTO_FAIL_SECURE = 0, QWPROTO_FAIL_STANDALONE = 1 };

// A pending operation group of a connection (the caller's node).
struct ofconn_opgroup {
    ofconn_opgroup *next;
};

struct ofconn {
    ofconn *next_all;       // in the manager's list of all connections
    bool in_controllers;    // a primary connection in the controllers map
    connmgr *mgr;
    rconn *rc;
    int type;
    int band;
    bool enable_async_msgs;
    ofpbuf *blocked;
    bool retry;
    rconn_packet_counter *reply_counter;
    rconn_packet_counter *packet_in_counter;
    int role;
    int protocol;
    ofconn_opgroup *opgroups;
    int miss_send_len;
    uint16_t controller_id;
    uint32_t master_async_config[3];
    uint32_t slave_async_config[3];
};

struct qwproto_controller {
    const char *target;
    int max_backoff;
    int probe_interval;
    int band;
    bool enable_async_msgs;
    int rate_limit;
    int burst_limit;
    uint8_t dscp;
};

// A primary connection's status record.
struct qwproto_controller_info {
    bool is_connected;
    int role;
    std::vector<std::pair<std::string, std::string>> pairs;
};

// The handler of received messages: true when it consumed the message.
typedef bool (*connmgr_msg_handler)(ofconn *ofconn, ofpbuf *msg);

// The two policy channels: the connections whose targets contain "8002".
extern ofconn *ofconn_opflex;
extern ofconn *ofconn_opflex_other;

connmgr *connmgr_create(qwproto *qwp, const char *name, const char *local_port_name);
void connmgr_destroy(connmgr *mgr);
void connmgr_run(connmgr *mgr, connmgr_msg_handler handler);
void connmgr_wait(connmgr *mgr, bool handling);
void connmgr_set_controllers(connmgr *mgr, const qwproto_controller *controllers, size_t n);
void connmgr_set_fail_mode(connmgr *mgr, int mode);
int connmgr_get_fail_mode(const connmgr *mgr);
bool connmgr_has_controllers(const connmgr *mgr);
void connmgr_reconnect(connmgr *mgr);
void connmgr_retry(connmgr *mgr);
int connmgr_get_max_probe_interval(const connmgr *mgr);
long connmgr_failure_duration(const connmgr *mgr);
bool connmgr_is_any_controller_connected(const connmgr *mgr);
bool connmgr_is_any_controller_admitted(const connmgr *mgr);
void connmgr_flushed(connmgr *mgr);
void connmgr_get_controller_info(connmgr *mgr, std::map<std::string, qwproto_controller_info> *info);
void connmgr_free_controller_info(std::map<std::string, qwproto_controller_info> *info);
int connmgr_set_snoops(connmgr *mgr, const std::set<std::string> &snoops);
void connmgr_get_snoops(const connmgr *mgr, std::set<std::string> *snoops);
bool connmgr_has_snoops(const connmgr *mgr);
// The manager's connections in run order (for status displays and tests).
std::vector<ofconn *> connmgr_connections(const connmgr *mgr);
size_t connmgr_n_services(const connmgr *mgr);
fail_open *connmgr_fail_open(const connmgr *mgr);

int connmgr_send_port_status(connmgr *mgr, const void *port, int reason);
void connmgr_send_flow_removed(connmgr *mgr, const void *flow);
void connmgr_send_packet_in(connmgr *mgr, const void *packet);
void connmgr_send_switch_created(connmgr *mgr);
void connmgr_send_switch_destroyed(connmgr *mgr);
void connmgr_send_port_connected(connmgr *mgr, const void *port);
void connmgr_send_port_disconnected(connmgr *mgr, const void *port);
void connmgr_set_extra_in_band_remotes(connmgr *mgr, const void *remotes, size_t n);
void connmgr_set_in_band_queue(connmgr *mgr, int queue_id);

int ofconn_send(ofconn *ofconn, ofpbuf *msg, rconn_packet_counter *counter);
int ofconn_send_reply(ofconn *ofconn, ofpbuf *msg);
void ofconn_send_replies(ofconn *ofconn, ofpbuf_list *replies);
void ofconn_send_error(ofconn *ofconn, const void *request, int error);
const char *ofconn_get_target(const ofconn *ofconn);
qwproto *ofconn_get_qwproto(const ofconn *ofconn);
int rconn_channel(const rconn *rc);
void ofconn_learn(ofconn *conn, ofconn **slot);
void ofconn_set_stats_mode(ofconn *ofconn);
int ofconn_get_type(const ofconn *ofconn);
int ofconn_get_protocol(const ofconn *ofconn);
void ofconn_set_protocol(ofconn *ofconn, int protocol);
void ofconn_set_controller_id(ofconn *ofconn, uint16_t id);
int ofconn_get_miss_send_len(const ofconn *ofconn);
void ofconn_set_miss_send_len(ofconn *ofconn, int len);
void ofconn_set_async_config(ofconn *ofconn, const uint32_t master[3], const uint32_t slave[3]);
bool ofconn_has_pending_opgroups(const ofconn *ofconn);
void ofconn_add_opgroup(ofconn *ofconn, ofconn_opgroup *group);

}  // namespace opflex
