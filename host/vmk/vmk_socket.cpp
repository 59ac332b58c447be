#include "vmk_socket.h"

#include "vmk_fault.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>

struct vmk_SocketInt {
    int fd;
    int protocol;
    bool hdrincl;
};

static std::atomic<int> vmk_socket_open_count{0};

static VMK_ReturnStatus vmk_socket_errno_status(int err)
{
    switch (err) {
    case EAGAIN:
        return VMK_WOULD_BLOCK;
    case EINVAL:
    case EDESTADDRREQ:
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
        return VMK_BAD_PARAM;
    case ENOBUFS:
    case ENOMEM:
        return VMK_NO_MEMORY;
    case EMSGSIZE:
        return VMK_LIMIT_EXCEEDED;
    default:
        return VMK_FAILURE;
    }
}

VMK_ReturnStatus vmk_SocketCreate(int domain, int type, int protocol, vmk_Socket *sock)
{
    if (sock)
        *sock = nullptr;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_SocketCreate"))
        return st;
    if (!sock)
        return VMK_BAD_PARAM;
    *sock = nullptr;
    if (domain != VMK_SOCKET_AF_INET || type != VMK_SOCKET_SOCK_RAW)
        return VMK_NOT_SUPPORTED;
    if (protocol <= 0 || protocol > 255)
        return VMK_BAD_PARAM;
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return vmk_socket_errno_status(errno);
    vmk_SocketInt *s = new (std::nothrow) vmk_SocketInt{fd, protocol, false};
    if (!s) {
        close(fd);
        return VMK_NO_MEMORY;
    }
    vmk_socket_open_count.fetch_add(1);
    *sock = s;
    return VMK_OK;
}

VMK_ReturnStatus vmk_SocketSetOpt(vmk_Socket sock, int level, int option, const void *value, int len)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_SocketSetOpt"))
        return st;
    if (!sock || !value || len != (int)sizeof(uint32_t))
        return VMK_BAD_PARAM;
    if (level != VMK_SOCKET_IPPROTO_IP || option != VMK_SOCKET_IP_HDRINCL)
        return VMK_NOT_SUPPORTED;
    int on;
    uint32_t v;
    memcpy(&v, value, sizeof(v));
    on = v ? 1 : 0;
    if (setsockopt(sock->fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof(on)) != 0)
        return vmk_socket_errno_status(errno);
    sock->hdrincl = on;
    return VMK_OK;
}

VMK_ReturnStatus vmk_SocketSendTo(vmk_Socket sock, int flags, const void *addr, int addrlen, const void *buf,
                                  int len, int *sent)
{
    if (sent)
        *sent = 0;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_SocketSendTo"))
        return st;
    if (!sock || !addr || addrlen < (int)sizeof(vmk_SocketIPAddr) || !buf || len < 0)
        return VMK_BAD_PARAM;
    if (flags & ~VMK_SOCKET_MSG_DONTWAIT)
        return VMK_NOT_SUPPORTED;
    vmk_SocketIPAddr host_addr;
    memcpy(&host_addr, addr, sizeof(host_addr));
    if (host_addr.sin_family != VMK_SOCKET_AF_INET)
        return VMK_BAD_PARAM;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = host_addr.sin_port;
    to.sin_addr.s_addr = host_addr.sin_addr;

    const void *out = buf;
    std::unique_ptr<uint8_t[]> copy;
    if (sock->hdrincl) {
        // The host takes total length and flags/fragment in host byte order.
        if (len < 20 || len > 65535)
            return VMK_BAD_PARAM;
        copy.reset(new (std::nothrow) uint8_t[len]);
        if (!copy)
            return VMK_NO_MEMORY;
        memcpy(copy.get(), buf, len);
        uint16_t tot_len, frag;
        memcpy(&tot_len, copy.get() + 2, 2);
        memcpy(&frag, copy.get() + 6, 2);
        tot_len = htons(tot_len);
        frag = htons(frag);
        memcpy(copy.get() + 2, &tot_len, 2);
        memcpy(copy.get() + 6, &frag, 2);
        out = copy.get();
    }
    int lflags = MSG_NOSIGNAL;
    if (flags & VMK_SOCKET_MSG_DONTWAIT)
        lflags |= MSG_DONTWAIT;
    ssize_t n;
    do {
        n = sendto(sock->fd, out, len, lflags, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return vmk_socket_errno_status(errno);
    if (sent)
        *sent = (int)n;
    return VMK_OK;
}

VMK_ReturnStatus vmk_SocketClose(vmk_Socket sock)
{
    if (!sock)
        return VMK_BAD_PARAM;
    close(sock->fd);
    delete sock;
    vmk_socket_open_count.fetch_sub(1);
    return VMK_OK;
}

int vmk_SocketOpenCount(void)
{
    return vmk_socket_open_count.load();
}
