// The remote syslog client: one UDP datagram per message to a server over
// IPv4 or IPv6, with the header "<PRI>1 TIMESTAMP HOST APP PROCID MSGID "
// (no structured data) and the text with its terminating zero. A platform
// layer of four operations opens, closes and sends; the daemon's is the UDP
// socket layer and the supervisor-time stamp below.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t SL_HOSTNAME_MAX = 254;
inline constexpr uint32_t SL_APPNAME_MAX = 47;
inline constexpr uint32_t SL_PROCID_MAX = 127;
inline constexpr uint32_t SL_MSGID_MAX = 32;
inline constexpr uint32_t SL_TIMESTAMP_BYTES = 32;
inline constexpr uint32_t SL_MSG_BYTES = 2048;

// A destination in the ACL-logging server record's layout: address type
// (1 IPv4, 2 IPv6), the address in network order (IPv4 in the first four
// bytes), the UDP port in host order, the log level (not read here).
struct sl_dest_t {
    uint32_t addr_type;
    uint8_t addr[16];
    uint16_t port;
    uint16_t log_level;
};
static_assert(sizeof(sl_dest_t) == 24);

// The supervisor time a message carries: seconds and milliseconds.
struct sl_cpm_time_t {
    uint64_t sec;
    uint32_t msec;
    uint32_t rsvd;
};
static_assert(sizeof(sl_cpm_time_t) == 16);

struct sl_ops {
    int (*pOpen)(void **pd);
    void (*pClose)(void *pd);
    int (*pSend)(void *pd, const sl_dest_t *dest, const char *buf, size_t len);
    // Characters written into buf (size bytes) for the argument; 0: none.
    size_t (*getTimeStamp)(char *buf, size_t size, const void *arg);
};

struct sl_obj {
    char *hostname;
    char *appname;
    char *procid;
    void *pd;
    int (*pOpen)(void **pd);
    void (*pClose)(void *pd);
    int (*pSend)(void *pd, const sl_dest_t *dest, const char *buf, size_t len);
    size_t (*getTimeStamp)(char *buf, size_t size, const void *arg);
};

// 0; -1 without pOpen, pClose or pSend; -2 out of memory; -3 pOpen failed.
// *out is null on every failure.
int sl_open(const char *hostname, const char *appname, const char *procid, const sl_ops *ops, sl_obj **out);
// One message: pSend's result; -1 for a priority above 191 or a message id
// longer than 32 characters; -3 when the time stamp overran its buffer.
int sl_send(sl_obj *h, const sl_dest_t *dest, uint8_t facility, uint8_t severity, const char *hostname,
            const char *msgid, const char *msg, const void *ts_arg);
void sl_close(sl_obj *h);

// The UDP socket layer: sockets of both families (IPv6 may be missing).
struct sl_linux_data {
    int v4;
    int v6;
};
// 0; -4 without an IPv4 socket; -2 out of memory.
int sl_sock_open(void **pd);
void sl_sock_close(void *pd);
// 0 when the whole datagram left; -1 for a missing argument; -4 otherwise.
int sl_sock_send(void *pd, const sl_dest_t *dest, const char *buf, size_t len);
// The supervisor time (an sl_cpm_time_t, or null for "-") as local calendar
// time "%FT%T.mmm".
size_t sl_get_cpm_timestamp(char *buf, size_t size, const void *arg);
