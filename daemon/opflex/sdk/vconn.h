// The controller connection: an IFM channel over a "tcp:", "ssl:" or
// "unix:" stream that sends one IFM hello when the stream is up and then
// carries IFM messages, reporting its progress as the status of its
// channel. The stream adapter frames IFM messages over the byte stream.
#pragma once
#include <cstdint>

#include "opflex/sdk/opflex_stream.h"
#include "opflex/sdk/packet_buffer.h"

namespace opflex {

enum vconn_state { VCS_CONNECTING = 0, VCS_SEND_HELLO = 1, VCS_CONNECTED = 2, VCS_DISCONNECTED = 3 };

// The channel statuses the connection reports.
constexpr int OPFLEX_STATUS_DISCONNECTED = 5;
constexpr int OPFLEX_STATUS_SEND_HELLO = 7;
constexpr int OPFLEX_STATUS_CONNECTED = 11;

struct vconn_class;
struct pvconn_class;

struct vconn {
    const vconn_class *klass;
    int state;
    int error;
    int min_version;
    int version;
    int channel;
    uint32_t remote_ip;
    uint16_t remote_port;
    uint32_t local_ip;
    uint16_t local_port;
    char *name;
};

struct vconn_class {
    const char *name;
    int (*open)(const char *name, char *suffix, vconn **vconnp, uint8_t dscp);
    void (*close)(vconn *vconn);
    int (*connect)(vconn *vconn);
    int (*recv)(vconn *vconn, ofpbuf **msgp);
    int (*send)(vconn *vconn, ofpbuf *msg);
    void (*run)(vconn *vconn);
    void (*run_wait)(vconn *vconn);
    void (*wait)(vconn *vconn, int kind);
};

struct pvconn {
    const pvconn_class *klass;
    char *name;
};

struct pvconn_class {
    const char *name;
    int (*listen)(const char *name, char *suffix, pvconn **pvconnp, uint8_t dscp);
    void (*close)(pvconn *pvconn);
    int (*accept)(pvconn *pvconn, vconn **new_vconnp);
    void (*wait)(pvconn *pvconn);
};

int vconn_open(const char *name, int min_version, vconn **vconnp, uint8_t dscp);
int vconn_verify_name(const char *name);
int vconn_connect(vconn *vconn);
int vconn_recv(vconn *vconn, ofpbuf **msgp);
int vconn_send(vconn *vconn, ofpbuf *msg);
void vconn_set_channel(vconn *vconn, int channel);
void vconn_run(vconn *vconn);
void vconn_run_wait(vconn *vconn);
void vconn_wait(vconn *vconn, int kind);
void vconn_connect_wait(vconn *vconn);
void vconn_recv_wait(vconn *vconn);
void vconn_send_wait(vconn *vconn);
void vconn_close(vconn *vconn);
const char *vconn_get_name(const vconn *vconn);
uint32_t vconn_get_remote_ip(const vconn *vconn);
uint16_t vconn_get_remote_port(const vconn *vconn);
uint32_t vconn_get_local_ip(const vconn *vconn);
uint16_t vconn_get_local_port(const vconn *vconn);
int vconn_get_version(const vconn *vconn);
int vconn_open_block(const char *name, int min_version, vconn **vconnp);
int vconn_send_block(vconn *vconn, ofpbuf *msg);
int vconn_recv_block(vconn *vconn, ofpbuf **msgp);
void vconn_usage(bool active, bool passive, bool bootstrap);

int pvconn_open(const char *name, pvconn **pvconnp, uint8_t dscp);
int pvconn_verify_name(const char *name);
int pvconn_accept(pvconn *pvconn, int min_version, vconn **new_vconnp);
void pvconn_wait(pvconn *pvconn);
void pvconn_close(pvconn *pvconn);
const char *pvconn_get_name(const pvconn *pvconn);

// For the adapter.
void vconn_init(vconn *vconn, const vconn_class *klass, int connect_status, const char *name);
void vconn_set_remote_ip(vconn *vconn, uint32_t ip);
void vconn_set_remote_port(vconn *vconn, uint16_t port);
void vconn_set_local_ip(vconn *vconn, uint32_t ip);
void vconn_set_local_port(vconn *vconn, uint16_t port);
void pvconn_init(pvconn *pvconn, const pvconn_class *klass, const char *name);
void check_vconn_classes(void);

}  // namespace opflex
