// The discovery connection: one openflex discover message to the discovery
// service, its reply (up to 13 controllers and the interface id), each step
// reported as the status of channel 0; afterwards openflex messages with a
// version check. The stream adapter carries it over a byte stream.
#pragma once
#include <cstdint>

#include "opflex/sdk/packet_buffer.h"
#include "opflex/sdk/qwp_util.h"

namespace opflex {

enum dconn_state {
    DCS_DISCOVERING = 0,
    DCS_SEND_DISCOVER = 1,
    DCS_RECV_DISCOVER = 2,
    DCS_DISCOVERED = 3,
    DCS_SEND_ERROR = 4,
    DCS_DISCONNECTED = 5,
};

struct dconn_class;
struct pdconn_class;

struct dconn {
    const dconn_class *klass;
    int state;
    int error;
    int min_version;
    int version;
    uint32_t remote_ip;
    uint16_t remote_port;
    uint32_t local_ip;
    uint16_t local_port;
    char *name;
    qwp_controller_list controllers;
    uint32_t if_id;
};

struct dconn_class {
    const char *name;
    int (*open)(const char *name, char *suffix, dconn **dconnp, uint8_t dscp);
    void (*close)(dconn *dconn);
    int (*connect)(dconn *dconn);
    int (*recv)(dconn *dconn, ofpbuf **msgp);
    int (*send)(dconn *dconn, ofpbuf *msg);
    void (*run)(dconn *dconn);
    void (*run_wait)(dconn *dconn);
    void (*wait)(dconn *dconn, int kind);
};

struct pdconn {
    const pdconn_class *klass;
    char *name;
};

struct pdconn_class {
    const char *name;
    int (*listen)(const char *name, char *suffix, pdconn **pdconnp, uint8_t dscp);
    void (*close)(pdconn *pdconn);
    int (*accept)(pdconn *pdconn, dconn **new_dconnp);
    void (*wait)(pdconn *pdconn);
};

// The receiver of the controller list when discovery succeeds.
typedef void (*dconn_add_controller_trigger)(const qwp_controller_list *list);
void dconn_register_add_controller_trigger(dconn_add_controller_trigger trigger);

int dconn_open(const char *name, int min_version, dconn **dconnp, uint8_t dscp);
int dconn_verify_name(const char *name);
int dconn_discover(dconn *dconn);
int dconn_recv(dconn *dconn, ofpbuf **msgp);
int dconn_send(dconn *dconn, ofpbuf *msg);
void dconn_run(dconn *dconn);
void dconn_run_wait(dconn *dconn);
void dconn_wait(dconn *dconn, int kind);
void dconn_discover_wait(dconn *dconn);
void dconn_recv_wait(dconn *dconn);
void dconn_send_wait(dconn *dconn);
void dconn_close(dconn *dconn);
const char *dconn_get_name(const dconn *dconn);
uint32_t dconn_get_remote_ip(const dconn *dconn);
uint16_t dconn_get_remote_port(const dconn *dconn);
uint32_t dconn_get_local_ip(const dconn *dconn);
uint16_t dconn_get_local_port(const dconn *dconn);
int dconn_get_version(const dconn *dconn);
int dconn_open_block(const char *name, int min_version, dconn **dconnp);
int dconn_send_block(dconn *dconn, ofpbuf *msg);
int dconn_recv_block(dconn *dconn, ofpbuf **msgp);
int dconn_transact(dconn *dconn, ofpbuf *request, ofpbuf **replyp);
void dconn_usage(bool active, bool passive, bool bootstrap);

int pdconn_open(const char *name, pdconn **pdconnp, uint8_t dscp);
int pdconn_verify_name(const char *name);
int pdconn_accept(pdconn *pdconn, int min_version, dconn **new_dconnp);
void pdconn_wait(pdconn *pdconn);
void pdconn_close(pdconn *pdconn);
const char *pdconn_get_name(const pdconn *pdconn);

// For the adapter.
void dconn_init(dconn *dconn, const dconn_class *klass, int connect_status, const char *name);
void dconn_set_remote_ip(dconn *dconn, uint32_t ip);
void dconn_set_remote_port(dconn *dconn, uint16_t port);
void dconn_set_local_ip(dconn *dconn, uint32_t ip);
void dconn_set_local_port(dconn *dconn, uint16_t port);
void pdconn_init(pdconn *pdconn, const pdconn_class *klass, const char *name);
void check_dconn_classes(void);

}  // namespace opflex
