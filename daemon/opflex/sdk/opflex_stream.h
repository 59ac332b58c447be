// Named non-blocking byte streams and listeners ("scheme:rest"): the scheme
// tables, opening with default ports, the connection state, the
// non-blocking operations with their poll-loop waits, and the check that
// reports data of the wrong kind on a channel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/types.h>

#include "opflex/sdk/logging.h"

namespace opflex {

enum stream_state { SCS_CONNECTING = 0, SCS_CONNECTED = 1, SCS_DISCONNECTED = 2 };
enum stream_content_type { STREAM_UNKNOWN = 0, STREAM_OPENFLEX = 1, STREAM_SSL = 2, STREAM_JSONRPC = 3 };
enum stream_wait_type { STREAM_CONNECT = 0, STREAM_RECV = 1, STREAM_SEND = 2 };

struct stream_class;
struct pstream_class;

// Every scheme's record begins with this one.
struct stream {
    const stream_class *klass;
    int state;
    int error;
    uint32_t remote_ip;    // network order
    uint16_t remote_port;  // network order
    uint32_t local_ip;
    uint16_t local_port;
    char *name;
};

struct stream_class {
    const char *name;
    bool needs_probes;
    int (*open)(const char *name, char *suffix, stream **streamp, uint8_t dscp);
    void (*close)(stream *stream);
    int (*connect)(stream *stream);
    ssize_t (*recv)(stream *stream, void *buffer, size_t n);
    ssize_t (*send)(stream *stream, const void *buffer, size_t n);
    void (*run)(stream *stream);
    void (*run_wait)(stream *stream);
    void (*wait)(stream *stream, int kind);
};

struct pstream {
    const pstream_class *klass;
    char *name;
};

struct pstream_class {
    const char *name;
    bool needs_probes;
    int (*listen)(const char *name, char *suffix, pstream **pstreamp, uint8_t dscp);
    void (*close)(pstream *pstream);
    int (*accept)(pstream *pstream, stream **new_stream);
    void (*wait)(pstream *pstream);
};

int stream_open(const char *name, stream **streamp, uint8_t dscp);
int pstream_open(const char *name, pstream **pstreamp, uint8_t dscp);
int stream_open_with_default_ports(const char *name, uint16_t default_tcp_port, uint16_t default_ssl_port,
                                   stream **streamp, uint8_t dscp);
int pstream_open_with_default_ports(const char *name, uint16_t default_ptcp_port, uint16_t default_pssl_port,
                                    pstream **pstreamp, uint8_t dscp);
bool stream_parse_target_with_default_ports(const char *target, uint16_t default_tcp_port,
                                            uint16_t default_ssl_port, struct sockaddr_in *sin);
int stream_verify_name(const char *name);
int pstream_verify_name(const char *name);
int stream_or_pstream_needs_probes(const char *name);
void stream_usage(const char *name, bool active, bool passive, bool bootstrap);
int count_fields(const char *s);
// The name a default port completes (the caller frees it).
char *stream_name_with_default_ports(const char *name, uint16_t default_tcp_port, uint16_t default_ssl_port);
char *pstream_name_with_default_ports(const char *name, uint16_t default_ptcp_port, uint16_t default_pssl_port);

int stream_connect(stream *stream);
ssize_t stream_recv(stream *stream, void *buffer, size_t n);
ssize_t stream_send(stream *stream, const void *buffer, size_t n);
void stream_run(stream *stream);
void stream_run_wait(stream *stream);
void stream_wait(stream *stream, int kind);
void stream_connect_wait(stream *stream);
void stream_recv_wait(stream *stream);
void stream_send_wait(stream *stream);
int stream_open_block(int error, stream **streamp);
void stream_close(stream *stream);
const char *stream_get_name(const stream *stream);
uint32_t stream_get_remote_ip(const stream *stream);
uint16_t stream_get_remote_port(const stream *stream);
uint32_t stream_get_local_ip(const stream *stream);
uint16_t stream_get_local_port(const stream *stream);

int pstream_accept(pstream *pstream, stream **new_stream);
int pstream_accept_block(pstream *pstream, stream **new_stream);
void pstream_wait(pstream *pstream);
void pstream_close(pstream *pstream);
const char *pstream_get_name(const pstream *pstream);

int stream_guess_content(const uint8_t *data, ssize_t size);
const char *stream_content_type_to_string(int type);
void stream_report_content(const void *data, ssize_t size, int expected, vlog_module *module,
                           const char *stream_name);

// For the schemes.
void stream_init(stream *stream, const stream_class *klass, int connect_status, const char *name);
void stream_set_remote_ip(stream *stream, uint32_t ip);
void stream_set_remote_port(stream *stream, uint16_t port);
void stream_set_local_ip(stream *stream, uint32_t ip);
void stream_set_local_port(stream *stream, uint16_t port);
void pstream_init(pstream *pstream, const pstream_class *klass, const char *name);
void scs_connecting(stream *stream);
void check_stream_classes(void);

}  // namespace opflex
