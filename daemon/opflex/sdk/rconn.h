// The reliable connection: keeps one controller channel (a controller
// connection, or a discovery connection for discovery targets) alive with
// a linear backoff, watches for silence, queues outgoing messages, copies
// traffic to monitors and reports the channel's progress. An unreliable
// one wraps an accepted connection and is given up when it fails.
#pragma once
#include <cstdint>

#include "opflex/sdk/dconn.h"
#include "opflex/sdk/packet_buffer.h"
#include "opflex/sdk/vconn.h"

namespace opflex {

enum rconn_state { S_VOID = 1, S_BACKOFF = 2, S_CONNECTING = 4, S_ACTIVE = 8, S_IDLE = 16 };

// Library times: ticks; never and the far future.
constexpr long RCONN_TIME_NEVER = -2147483647L - 1;
constexpr long RCONN_TIME_FAR = 2147483647L;
constexpr int RCONN_MAX_MONITORS = 8;

// The channel statuses the reliable connection reports.
constexpr int OPFLEX_STATUS_SEND_ID = 9;
constexpr int OPFLEX_STATUS_CONNECTING = 6;
constexpr int OPFLEX_STATUS_CONN_ATTEMPT = 14;

struct rconn_packet_counter {
    unsigned int n;
    unsigned int ref_cnt;
};

struct rconn {
    int state;
    long state_entered;
    vconn *vc;
    dconn *dc;
    char *name;
    char *target;
    bool reliable;
    ofpbuf_list txq;
    int backoff;
    int max_backoff;
    long backoff_deadline;
    long last_received;
    long last_connected;
    long last_disconnected;
    unsigned int packets_sent;
    unsigned int seqno;
    int last_error;
    bool probably_admitted;
    long last_admitted;
    unsigned int packets_received;
    unsigned int n_attempted_connections;
    unsigned int n_successful_connections;
    long creation_time;
    unsigned long total_time_connected;
    int probe_interval;
    uint32_t local_ip;
    uint32_t remote_ip;
    uint16_t remote_port;
    uint8_t dscp;
    vconn *monitors[RCONN_MAX_MONITORS];
    int n_monitors;
    int stats_mode;
};

rconn *rconn_create(int probe_interval, int max_backoff, uint8_t dscp);
void rconn_connect(rconn *rc, const char *target, const char *name);
void rconn_connect_unreliably(rconn *rc, vconn *vc, dconn *dc, const char *name);
void rconn_reconnect(rconn *rc);
void rconn_disconnect(rconn *rc);
void rconn_destroy(rconn *rc);
void rconn_set_max_backoff(rconn *rc, int max_backoff);
void rconn_set_probe_interval(rconn *rc, int probe_interval);
void rconn_set_dscp(rconn *rc, uint8_t dscp);
void rconn_set_name(rconn *rc, const char *name);
void rconn_add_monitor(rconn *rc, vconn *vc);
void rconn_set_stats_mode(rconn *rc, int mode);

void rconn_run(rconn *rc);
void rconn_run_wait(rconn *rc);
ofpbuf *rconn_recv(rconn *rc);
void rconn_recv_wait(rconn *rc);
int rconn_send(rconn *rc, ofpbuf *msg, rconn_packet_counter *counter);
int rconn_send_with_limit(rconn *rc, ofpbuf *msg, rconn_packet_counter *counter, int queue_limit);

const char *rconn_get_name(const rconn *rc);
const char *rconn_get_target(const rconn *rc);
const char *rconn_get_state(const rconn *rc);
bool rconn_is_alive(const rconn *rc);
bool rconn_is_connected(const rconn *rc);
bool rconn_is_admitted(const rconn *rc);
long rconn_failure_duration(const rconn *rc);
int rconn_get_probe_interval(const rconn *rc);
int rconn_get_max_backoff(const rconn *rc);
int rconn_get_backoff(const rconn *rc);
uint32_t rconn_get_remote_ip(const rconn *rc);
uint32_t rconn_get_local_ip(const rconn *rc);
uint16_t rconn_get_remote_port(const rconn *rc);
uint16_t rconn_get_local_port(const rconn *rc);
int rconn_get_version(const rconn *rc);
unsigned int rconn_packets_sent(const rconn *rc);
unsigned int rconn_packets_received(const rconn *rc);
unsigned int rconn_get_attempted_connections(const rconn *rc);
unsigned int rconn_get_successful_connections(const rconn *rc);
long rconn_get_last_connection(const rconn *rc);
long rconn_get_last_disconnect(const rconn *rc);
long rconn_get_last_received(const rconn *rc);
long rconn_get_creation_time(const rconn *rc);
unsigned long rconn_get_total_time_connected(const rconn *rc);
long rconn_get_state_elapsed(const rconn *rc);
unsigned int rconn_get_connection_seqno(const rconn *rc);
int rconn_get_last_error(const rconn *rc);
int rconn_is_stats_mode(const rconn *rc);

rconn_packet_counter *rconn_packet_counter_create(void);
void rconn_packet_counter_destroy(rconn_packet_counter *c);
void rconn_packet_counter_inc(rconn_packet_counter *c);
void rconn_packet_counter_dec(rconn_packet_counter *c);
unsigned int rconn_packet_counter_read(const rconn_packet_counter *c);

}  // namespace opflex
