// The afpacket backend: an existing interface (one end of a veth pair, a
// physical neighbour behind it), as an uplink NIC. The kernel may hand us a
// received frame's 802.1Q tag out of band (auxiliary data) or in the frame;
// either way it becomes packet metadata, and a metadata tag goes into the
// frame on transmit.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "dvs/dvs.h"
#include "netdev/netdev_internal.h"

namespace {
constexpr unsigned AFP_IFF_LOWER_UP = 0x10000;

struct afp_dev {
    std::string ifname;
    int fd = -1;
    int ifindex = 0;
    int nl_fd = -1;   // link events of the interface
    hsw_netdev_rx rx;
};

// Carrier changes of the interface become the uplink's link state.
void afp_link_event(hsw_netdev_rx *rx, bool at_start)
{
    afp_dev *a = static_cast<afp_dev *>(rx->ctx);
    if (at_start) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        strncpy(ifr.ifr_name, a->ifname.c_str(), IFNAMSIZ - 1);
        int rc = s < 0 ? -1 : ioctl(s, SIOCGIFFLAGS, &ifr);
        if (s >= 0)
            close(s);
        if (rc == 0)
            dvs_port_link_event(rx->port, (ifr.ifr_flags & IFF_UP) && (ifr.ifr_flags & IFF_RUNNING));
        return;
    }
    char buf[8192];
    ssize_t n;
    while ((n = recv(a->nl_fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
        int len = (int)n;
        for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, (unsigned)len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type != RTM_NEWLINK)
                continue;
            ifinfomsg *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(h));
            if (ifi->ifi_index != a->ifindex)
                continue;
            dvs_port_link_event(rx->port, (ifi->ifi_flags & IFF_UP) && (ifi->ifi_flags & AFP_IFF_LOWER_UP));
        }
    }
}

int afp_read(hsw_netdev_rx *rx, uint8_t *buf, uint32_t len, uint16_t *tci)
{
    for (;;) {
        sockaddr_ll from{};
        char cbuf[CMSG_SPACE(sizeof(tpacket_auxdata))];
        iovec iov = {buf, len};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof(from);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = cbuf;
        msg.msg_controllen = sizeof(cbuf);
        ssize_t n = recvmsg(rx->fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0)
            return (errno == EAGAIN || errno == EINTR || errno == ENETDOWN) ? 0 : -1;
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        if ((size_t)n > len) {
            rx->oversize.fetch_add(1);
            continue;
        }
        uint32_t l = (uint32_t)n;
        *tci = 0;
        bool aux_tag = false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA)
                continue;
            tpacket_auxdata aux;
            memcpy(&aux, CMSG_DATA(c), sizeof(aux));
            if (aux.tp_status & TP_STATUS_VLAN_VALID) {
                *tci = aux.tp_vlan_tci;
                aux_tag = true;
            }
        }
        if (!aux_tag)
            *tci = hsw_netdev_untag(buf, &l, nullptr);
        return (int)l;
    }
}

VMK_ReturnStatus afp_transmit(hsw_netdev *dev, const uint8_t *frame, uint32_t len, uint16_t tci)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    uint8_t tagged[HSW_NETDEV_FRAME_MAX + 4];
    const uint8_t *out = frame;
    if (tci) {
        len = hsw_netdev_tag(frame, len, tci, tagged);
        out = tagged;
    }
    ssize_t n = send(a->fd, out, len, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN ? VMK_NO_RESOURCES : hsw_netdev_errno_status(errno);
    return VMK_OK;
}

VMK_ReturnStatus afp_start(hsw_netdev *dev)
{
    return hsw_netdev_rx_start(&static_cast<afp_dev *>(dev->priv)->rx);
}

void afp_stop(hsw_netdev *dev)
{
    hsw_netdev_rx_stop(&static_cast<afp_dev *>(dev->priv)->rx);
}

void afp_destroy(hsw_netdev *dev)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    if (a->fd >= 0)
        close(a->fd);
    if (a->nl_fd >= 0)
        close(a->nl_fd);
    delete a;
    delete dev;
}

VMK_ReturnStatus afp_set_mtu(hsw_netdev *dev, uint32_t mtu)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return hsw_netdev_errno_status(errno);
    ifreq ifr{};
    strncpy(ifr.ifr_name, a->ifname.c_str(), IFNAMSIZ - 1);
    ifr.ifr_mtu = (int)mtu;
    int rc = ioctl(s, SIOCSIFMTU, &ifr);
    int e = errno;
    close(s);
    return rc == 0 ? VMK_OK : hsw_netdev_errno_status(e);
}

const hsw_netdev_ops afp_ops = {"afpacket", afp_transmit, afp_start, afp_stop, nullptr, afp_destroy, afp_set_mtu};

VMK_ReturnStatus afp_fail(std::string *err, const std::string &what, int e, int fd)
{
    if (fd >= 0)
        close(fd);
    if (err)
        *err = what + ": " + strerror(e);
    return hsw_netdev_errno_status(e);
}
}  // namespace

VMK_ReturnStatus hsw_netdev_afpacket_open(const std::string &arg, vmk_SwitchPortID port, hsw_netdev **out,
                                          std::string *err)
{
    if (arg.empty() || arg.size() >= IFNAMSIZ) {
        if (err)
            *err = "bad interface name";
        return VMK_BAD_PARAM;
    }
    int ifindex = (int)if_nametoindex(arg.c_str());
    if (!ifindex)
        return afp_fail(err, "interface " + arg, errno, -1);
    // Up before the socket binds to it (a packet socket bound to a down
    // interface starts with an error).
    VMK_ReturnStatus st = hsw_link_set_up(arg.c_str(), true, err);
    if (st != VMK_OK)
        return st;
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        return afp_fail(err, "packet socket", errno, -1);
    int one = 1;
    if (setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof(one)) < 0)
        return afp_fail(err, "PACKET_AUXDATA", errno, fd);
#ifdef PACKET_IGNORE_OUTGOING
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one));
#endif
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = ifindex;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)) < 0)
        return afp_fail(err, "binding to " + arg, errno, fd);
    packet_mreq mr{};
    mr.mr_ifindex = ifindex;
    mr.mr_type = PACKET_MR_PROMISC;
    if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof(mr)) < 0)
        return afp_fail(err, "promiscuous mode on " + arg, errno, fd);
    afp_dev *a = new (std::nothrow) afp_dev;
    hsw_netdev *dev = new (std::nothrow) hsw_netdev{&afp_ops, port, "", a};
    if (!a || !dev) {
        delete a;
        delete dev;
        close(fd);
        return VMK_NO_MEMORY;
    }
    a->ifname = arg;
    a->fd = fd;
    a->ifindex = ifindex;
    a->rx.fd = fd;
    a->rx.port = port;
    a->rx.read_frame = afp_read;
    a->nl_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (a->nl_fd >= 0) {
        sockaddr_nl nl{};
        nl.nl_family = AF_NETLINK;
        nl.nl_groups = RTMGRP_LINK;
        if (bind(a->nl_fd, reinterpret_cast<sockaddr *>(&nl), sizeof(nl)) != 0) {
            close(a->nl_fd);
            a->nl_fd = -1;
        }
    }
    a->rx.event_fd = a->nl_fd;
    a->rx.on_event = afp_link_event;
    a->rx.ctx = a;
    *out = dev;
    return VMK_OK;
}
