// Kernel sockets of the stand-in host: the host's raw IPv4 sockets, carried
// on Linux raw sockets of the host process's network namespace.
//
// The constants and the address layout are the host's; the stand-in
// translates them (header-included option 2 -> IP_HDRINCL, don't-wait flag
// 0x80 -> MSG_DONTWAIT). Like the host stack, a raw socket with the
// header-included option takes the IPv4 total-length and flags/fragment
// fields in host byte order; the stand-in puts them into network order on
// the way out.
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "vmk_status.h"

typedef struct vmk_SocketInt *vmk_Socket;

enum : int {
    VMK_SOCKET_AF_INET = 2,
    VMK_SOCKET_SOCK_RAW = 3,
    VMK_SOCKET_IPPROTO_IP = 0,
    VMK_SOCKET_IPPROTO_UDP = 17,
    VMK_SOCKET_IPPROTO_GRE = 47,
    VMK_SOCKET_IP_HDRINCL = 2,       // option at level VMK_SOCKET_IPPROTO_IP
    VMK_SOCKET_MSG_DONTWAIT = 0x80,  // send flag
};

// The host's IPv4 socket address: length, family, port and address in
// network byte order, eight zero bytes.
struct vmk_SocketIPAddr {
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    uint8_t sin_zero[8];
};
static_assert(sizeof(vmk_SocketIPAddr) == 16);

// Creates a socket. Only raw IPv4 sockets exist on this host.
HSW_HOST_API VMK_ReturnStatus vmk_SocketCreate(int domain, int type, int protocol, vmk_Socket *sock);
// Sets an option; only the header-included option is known.
HSW_HOST_API VMK_ReturnStatus vmk_SocketSetOpt(vmk_Socket sock, int level, int option, const void *value,
                                               int len);
// Sends len bytes to addr (a vmk_SocketIPAddr); *sent gets the bytes sent.
// VMK_WOULD_BLOCK when the don't-wait flag is given and the socket is full.
HSW_HOST_API VMK_ReturnStatus vmk_SocketSendTo(vmk_Socket sock, int flags, const void *addr, int addrlen,
                                               const void *buf, int len, int *sent);
// Closes the socket; VMK_BAD_PARAM for none.
HSW_HOST_API VMK_ReturnStatus vmk_SocketClose(vmk_Socket sock);
// Number of sockets open (tests check that nothing leaks).
HSW_HOST_API int vmk_SocketOpenCount(void);
