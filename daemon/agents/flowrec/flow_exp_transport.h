// Export transports and timers: the "HZQ" layer (packets to the supervisor's
// NetFlow manager as notifications) and the "UDP" layer (IPv4/UDP datagrams
// written to ctldev's NetFlow export device), the exporter timers on the
// daemon's timer queue, and the exporter's debug messages.
#pragma once
#include <cstdint>

#include "qk_glist.h"

struct flow_exp;
struct qk_upacket_t;

enum : uint32_t {
    FLOW_EXP_ADDR_IPV4 = 1,
    FLOW_EXP_ADDR_IPV6 = 2,
    FLOW_EXP_UDP_SRC_PORT = 9960,
    FLOW_EXP_UDP_ENCAP = 28,
    FLOW_EXP_HZQ_OPCODE = 55299,
    FLOW_EXP_HZQ_SAP = 0,
    FLOW_EXP_ENCAP_MAX = 150,
};

inline constexpr const char *FLOW_EXP_NF_DEVICE = "/vmfs/devices/char/vmkdriver/_$none$l210";

// Type (1 IPv4, 2 IPv6), then 16 address bytes; an IPv4 address is the first
// 4 bytes as a host-order 32-bit integer.
struct flow_exp_addr_st {
    uint8_t type;
    uint8_t addr[16];
} __attribute__((packed));
static_assert(sizeof(flow_exp_addr_st) == 17);

struct flow_exp_transport_layer_st;

struct flow_exp_transport_st {
    flow_exp *exp;
    flow_exp_transport_layer_st *layer;
    int (*send)(qk_upacket_t *pak, flow_exp *exp, void *handle);
    void *handle;
    flow_exp_addr_st dest_addr;
    char dest_vrf[33];
    uint16_t dest_port;
    uint32_t src_interface;
    uint32_t use_out_features;
    uint8_t dscp;
    uint8_t ttl;
    flow_exp_addr_st src_addr;
};

struct flow_exp_transport_ft {
    const char *name;
    const char *cli_name;
    const char *cli_help;
    int (*initialise)(flow_exp *exp, void **handle);
    int (*update)(flow_exp *exp, void **handle);
    void (*cleanup)(void *handle);
    uint32_t (*get_encap_size)(void);
    int (*send)(qk_upacket_t *pak, flow_exp *exp, void *handle);
};

struct flow_exp_transport_layer_st {
    qklist_element link;
    flow_exp_transport_ft ft;
};

struct flow_exp_hzq_handle_st {
    uint32_t opcode;
    uint32_t sap;
};

struct flow_exp_udp_handle_st {
    int32_t fd;
    flow_exp_addr_st src;
    flow_exp_addr_st dst;
    uint16_t src_port;
    uint16_t dst_port;
};

// The shared descriptor of the export device and its users.
extern int32_t flow_exp_udp_shared_sock;
extern uint32_t flow_exp_udp_shared_users;

int flow_exp_transport_init(void);
void flow_exp_transport_exit(void);
int flow_exp_transport_layer_create(flow_exp_transport_layer_st **out, const flow_exp_transport_ft *ft);
int flow_exp_transport_layer_destroy(flow_exp_transport_layer_st **layer);
flow_exp_transport_layer_st *flow_exp_transport_get_layer(const char *name);
int flow_exp_transport_layer_lookup(const char *name, flow_exp_transport_layer_st **out);
flow_exp_transport_layer_st *flow_exp_transport_layer_walk(const flow_exp_transport_layer_st *previous);
const char *flow_exp_transport_layer_get_name(const flow_exp_transport_layer_st *layer);
const char *flow_exp_transport_layer_get_cli_name(const flow_exp_transport_layer_st *layer);
const char *flow_exp_transport_layer_get_cli_help(const flow_exp_transport_layer_st *layer);
int flow_exp_transport_initialise(flow_exp_transport_st *t, const char *layer_name);
int flow_exp_transport_setup(flow_exp *exp);
int flow_exp_transport_send_pak(qk_upacket_t *pak, flow_exp *exp);
void flow_exp_transport_close(flow_exp_transport_st *t);
flow_exp *flow_exp_transport_get_exporter(const flow_exp_transport_st *t);
int flow_exp_transport_none(qk_upacket_t *pak, flow_exp *exp, void *handle);

struct flow_exp_transport_debug_st {
    uint32_t words[3];
};
void flow_exp_transport_debugs(flow_exp_transport_debug_st *record, uint32_t word1, uint32_t word2, uint32_t word3);
int flow_exp_set_send_pak_function(int (*send)(void));
int flow_exp_send_packet(void);
uint16_t flow_exp_find_unused_src_port(void);
void flow_exp_free_src_port(void);

int qk_nf_exp_ipv4_udp_socket_open(flow_exp_udp_handle_st *handle);
int qk_nf_exp_ipv4_udp_socket_sendto(flow_exp_udp_handle_st *handle, qk_upacket_t *pak);
void qk_nf_exp_ipv4_udp_socket_close(void);

// Timers: interval in microseconds, listed when created, started on demand.
typedef int (*flow_exp_timer_fn)(void *arg);
struct flow_exp_timer_st {
    qklist_element link;
    uint32_t interval_us;
    void *arg;
    flow_exp_timer_fn callback;
    uint64_t handle;
};

int flow_exp_timers_init(void);
void flow_exp_timers_exit(void);
int flow_exp_timer_create(flow_exp_timer_st **out, flow_exp_timer_fn callback, void *arg, uint32_t seconds);
int flow_exp_timer_start(flow_exp_timer_st *t);
int flow_exp_timer_start_aperiodic(flow_exp_timer_st *t);
int flow_exp_template_timer_start(flow_exp_timer_st *t);
int flow_exp_timer_stop(flow_exp_timer_st *t);
int flow_exp_timer_stop_from_timeout(flow_exp_timer_st *t);
int flow_exp_timer_restart(flow_exp_timer_st *t);
int flow_exp_timer_adjust_time(flow_exp_timer_st *t, uint32_t seconds);
int flow_exp_timer_delete(flow_exp_timer_st **t);

// Level 0 a debug trace, any other level an error ("qknfexport").
void qk_nf_exp_dbgs(uint32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
