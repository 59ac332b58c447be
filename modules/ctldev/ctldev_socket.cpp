// Kernel raw IPv4 sockets (UDP and GRE for the control tunnel module, one
// for the NetFlow export device), each sending datagrams whose IPv4 header
// the caller built, and the control tunnel's own address.
#include <cstring>

#include "ctldev_internal.h"

uint32_t qk_stun_l3_ip;

namespace ctldev {

namespace {

vmk_Socket udp_sock;
vmk_Socket gre_sock;
vmk_Socket nf_sock;

// The destination of a datagram: its header's destination address.
void qk_socket_dest(const void *datagram, vmk_SocketIPAddr *addr)
{
    memset(addr, 0, sizeof(*addr));
    addr->sin_len = sizeof(*addr);
    addr->sin_family = VMK_SOCKET_AF_INET;
    addr->sin_port = 0;
    memcpy(&addr->sin_addr, static_cast<const uint8_t *>(datagram) + 16, 4);
}

VMK_ReturnStatus qk_socket_create(int protocol, vmk_Socket *sock)
{
    hsw_module_scope scope(l2.module_id);
    return vmk_SocketCreate(VMK_SOCKET_AF_INET, VMK_SOCKET_SOCK_RAW, protocol, sock);
}

VMK_ReturnStatus qk_socket_hdrincl(vmk_Socket sock)
{
    hsw_module_scope scope(l2.module_id);
    uint32_t on = 1;
    return vmk_SocketSetOpt(sock, VMK_SOCKET_IPPROTO_IP, VMK_SOCKET_IP_HDRINCL, &on, sizeof(on));
}

VMK_ReturnStatus qk_socket_close(vmk_Socket sock)
{
    hsw_module_scope scope(l2.module_id);
    return vmk_SocketClose(sock);
}

VMK_ReturnStatus qk_socket_sendto(vmk_Socket sock, int flags, const void *datagram, uint32_t size, int *sent)
{
    vmk_SocketIPAddr addr;
    qk_socket_dest(datagram, &addr);
    hsw_module_scope scope(l2.module_id);
    return vmk_SocketSendTo(sock, flags, &addr, sizeof(addr), datagram, (int)size, sent);
}

int _qk_socket_send(const void *datagram, uint32_t size, int dont_wait)
{
    const char *fn = dont_wait ? "qk_socket_send_dont_wait" : "qk_socket_send";
    if (!datagram || size < 20) {
        CTLDEV_ERR(qk_debug_print_ctldev_socket, "PLFMESX_INTERNAL_WARN %s: Failed to send packet of size (%u) reason (%s)",
                   fn, size, vmk_StatusToString(VMK_BAD_PARAM));
        return -1;
    }
    uint32_t ip;
    memcpy(&ip, static_cast<const uint8_t *>(datagram) + 16, 4);
    CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Sending packet to IP address %d (0x%x)", fn, ip, ip);
    int sent = 0;
    VMK_ReturnStatus st = qk_socket_sendto(__atomic_load_n(&udp_sock, __ATOMIC_ACQUIRE),
                                           dont_wait ? VMK_SOCKET_MSG_DONTWAIT : 0, datagram, size, &sent);
    if (st != VMK_OK) {
        CTLDEV_ERR(qk_debug_print_ctldev_socket, "PLFMESX_INTERNAL_WARN %s: Failed to send packet of size (%u) reason (%s)",
                   fn, size, vmk_StatusToString(st));
        return -1;
    }
    CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Successfully sent a packet (%s) of size (%u)", fn,
               vmk_StatusToString(st), size);
    return 0;
}

}  // namespace

void qk_socket_initialize(void)
{
    udp_sock = nullptr;
    gre_sock = nullptr;
    nf_sock = nullptr;
    __atomic_store_n(&qk_stun_l3_ip, 0u, __ATOMIC_RELAXED);
}

int qk_socket_open_count(void)
{
    return (__atomic_load_n(&udp_sock, __ATOMIC_ACQUIRE) != nullptr) +
           (__atomic_load_n(&gre_sock, __ATOMIC_ACQUIRE) != nullptr) + (nf_sock != nullptr);
}

int qk_socket_nf_init(void)
{
    const char *fn = "qk_socket_nf_init";
    vmk_WorldID w = vmk_WorldGetID();
    CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Initializing socket from world %d (0x%x)", fn, w, w);
    VMK_ReturnStatus st = qk_socket_create(VMK_SOCKET_IPPROTO_UDP, &nf_sock);
    if (st != VMK_OK) {
        nf_sock = nullptr;
        CTLDEV_ERR(qk_debug_print_ctldev_socket, "PLFMESX_VMW_ERR %s: Failed to create socket; (%d) %s", fn, st,
                   vmk_StatusToString(st));
        return -1;
    }
    CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Successfully created socket", fn);
    st = qk_socket_hdrincl(nf_sock);
    if (st != VMK_OK) {
        CTLDEV_ERR(qk_debug_print_ctldev_socket, "PLFMESX_VMW_ERR %s: Failed to set socket option; (%d) %s", fn, st,
                   vmk_StatusToString(st));
        qk_socket_close(nf_sock);
        nf_sock = nullptr;
        return -1;
    }
    CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Successfully set socket option", fn);
    return 0;
}

int qk_socket_nf_send(const void *datagram, uint32_t size)
{
    const char *fn = "qk_socket_nf_send";
    if (!datagram || size < CTLDEV_NF_MIN_DATAGRAM) {
        CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Invalid parameter; buf: %p, buf_len: %u", fn, datagram, size);
        return -1;
    }
    int sent = 0;
    VMK_ReturnStatus st = qk_socket_sendto(nf_sock, 0, datagram, size, &sent);
    if (st != VMK_OK) {
        const uint8_t *d = static_cast<const uint8_t *>(datagram) + 16;
        CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Failed to send packet of size %u to ip %u.%u.%u.%u; (%d) %s", fn,
                   size, d[0], d[1], d[2], d[3], st, vmk_StatusToString(st));
        return -1;
    }
    return sent;
}

void qk_socket_nf_cleanup(void)
{
    vmk_WorldID w = vmk_WorldGetID();
    CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Cleaning up socket from world %d (0x%x)", "qk_socket_nf_cleanup", w,
               w);
    if (nf_sock)
        qk_socket_close(nf_sock);
    nf_sock = nullptr;
}

}  // namespace ctldev

using namespace ctldev;

int qk_socket_init(void)
{
    const char *fn = "qk_socket_init";
    vmk_WorldID w = vmk_WorldGetID();
    CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Executing from world %d (%x)", fn, w, w);
    // Senders on other threads (the tunnel's timers) see the socket only
    // once it is made and set up.
    vmk_Socket sock = nullptr;
    VMK_ReturnStatus st = qk_socket_create(VMK_SOCKET_IPPROTO_UDP, &sock);
    if (st != VMK_OK) {
        __atomic_store_n(&udp_sock, nullptr, __ATOMIC_RELEASE);
        CTLDEV_ERR(qk_debug_print_ctldev_socket, "PLFMESX_VMW_ERR %s: Failed to Create UDP Socket (%s)", fn,
                   vmk_StatusToString(st));
        return -1;
    }
    CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Successfully created the UDP Socket(%s)", fn, vmk_StatusToString(st));
    st = qk_socket_hdrincl(sock);
    if (st != VMK_OK) {
        qk_socket_close(sock);
        __atomic_store_n(&udp_sock, nullptr, __ATOMIC_RELEASE);
        CTLDEV_ERR(qk_debug_print_ctldev_socket, "PLFMESX_VMW_ERR %s: Failed to set UDP Socket Options (%s)", fn,
                   vmk_StatusToString(st));
        return -1;
    }
    __atomic_store_n(&udp_sock, sock, __ATOMIC_RELEASE);
    return 0;
}

int qk_socket_send(const void *datagram, uint32_t size)
{
    return _qk_socket_send(datagram, size, 0);
}

int qk_socket_send_dont_wait(const void *datagram, uint32_t size)
{
    return _qk_socket_send(datagram, size, 1);
}

void qk_socket_cleanup(void)
{
    if (vmk_Socket sock = __atomic_exchange_n(&udp_sock, nullptr, __ATOMIC_ACQ_REL))
        qk_socket_close(sock);
}

int qk_socket_gre_init(void)
{
    const char *fn = "qk_socket_gre_init";
    vmk_Socket sock = nullptr;
    VMK_ReturnStatus st = qk_socket_create(VMK_SOCKET_IPPROTO_GRE, &sock);
    if (st != VMK_OK) {
        __atomic_store_n(&gre_sock, nullptr, __ATOMIC_RELEASE);
        CTLDEV_ERR(qk_debug_print_ctldev_socket, "PLFMESX_VMW_ERR %s: Failed to Create GRE Socket (%s)", fn,
                   vmk_StatusToString(st));
        return -1;
    }
    CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Successfully created the GRE Socket(%s)", fn, vmk_StatusToString(st));
    st = qk_socket_hdrincl(sock);
    if (st != VMK_OK) {
        CTLDEV_ERR(qk_debug_print_ctldev_socket, "PLFMESX_VMW_ERR %s: Failed to set GRE Socket Options (%s)", fn,
                   vmk_StatusToString(st));
        if (qk_socket_close(sock) != VMK_OK)
            CTLDEV_ERR(qk_debug_print_ctldev_socket, "PLFMESX_VMW_ERR %s: Failed closing socket", fn);
        __atomic_store_n(&gre_sock, nullptr, __ATOMIC_RELEASE);
        return -1;
    }
    __atomic_store_n(&gre_sock, sock, __ATOMIC_RELEASE);
    return 0;
}

int qk_socket_gre_send(const void *packet, uint32_t size)
{
    const char *fn = "qk_socket_gre_send";
    if (!packet || size < 20) {
        CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Failed to send GRE packet of size (%u) reason (%s)", fn, size,
                   vmk_StatusToString(VMK_BAD_PARAM));
        return -1;
    }
    int sent = 0;
    VMK_ReturnStatus st = qk_socket_sendto(__atomic_load_n(&gre_sock, __ATOMIC_ACQUIRE), 0, packet, size, &sent);
    if (st != VMK_OK) {
        CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Failed to send GRE packet of size (%u) reason (%s)", fn, size,
                   vmk_StatusToString(st));
        return -1;
    }
    CTLDEV_DBG(qk_debug_print_ctldev_socket, "%s: Successfully sent a GRE packet (%s) of size (%u)", fn,
               vmk_StatusToString(st), size);
    return 0;
}

void qk_socket_gre_cleanup(void)
{
    vmk_Socket sock = __atomic_exchange_n(&gre_sock, nullptr, __ATOMIC_ACQ_REL);
    if (sock && qk_socket_close(sock) != VMK_OK)
        CTLDEV_ERR(qk_debug_print_ctldev_socket, "PLFMESX_VMW_ERR %s: Failed closing socket", "qk_socket_gre_cleanup");
}

uint32_t qk_net_if_ip_addr(void)
{
    return __atomic_load_n(&qk_stun_l3_ip, __ATOMIC_RELAXED);
}
