// The afpacket backend: an existing interface (one end of a veth pair, a
// physical neighbour behind it), as an uplink NIC. The kernel may hand us a
// received frame's 802.1Q tag out of band (auxiliary data, the ring's frame
// header) or in the frame; either way it becomes packet metadata, and a
// metadata tag goes into the frame on transmit.
//
// Frames are received from a TPACKET_V3 ring (blocks of frames, no system
// call per frame; recvmsg frame by frame where the ring cannot be set up) and
// sent in bursts with sendmmsg.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "dvs/dvs.h"
#include "netdev/netdev_internal.h"

namespace {
constexpr unsigned AFP_IFF_LOWER_UP = 0x10000;

// Receive ring: blocks the kernel fills and hands over whole (full, or
// retired after AFP_BLOCK_TIMEOUT_MS); frames are read from the oldest
// block on.
constexpr uint32_t AFP_BLOCK_SIZE = 1u << 17;  // holds a jumbo frame with its header
constexpr uint32_t AFP_BLOCK_NR = 32;
constexpr uint32_t AFP_FRAME_SIZE = 2048;      // a nominal slot: the ring's frame count
constexpr uint32_t AFP_BLOCK_TIMEOUT_MS = 1;

struct afp_ring {
    uint8_t *map = nullptr;
    size_t size = 0;
    uint32_t block = 0;                 // the block read next
    uint32_t left = 0;                  // frames of it not read yet (0: not started)
    const uint8_t *frame = nullptr;     // the next of them
};

struct afp_dev {
    std::string ifname;
    int fd = -1;
    int ifindex = 0;
    int nl_fd = -1;   // link events of the interface
    afp_ring ring;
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

tpacket_block_desc *afp_block(afp_ring *r, uint32_t i)
{
    return reinterpret_cast<tpacket_block_desc *>(r->map + (size_t)i * AFP_BLOCK_SIZE);
}

// Up to max frames from the ring; a block goes back to the kernel once read.
int afp_ring_burst(hsw_netdev_rx *rx, vmk_PktList list, uint32_t max)
{
    afp_ring *r = &static_cast<afp_dev *>(rx->ctx)->ring;
    uint32_t got = 0;
    while (got < max) {
        tpacket_block_desc *b = afp_block(r, r->block);
        if (r->left == 0) {
            if (!(__atomic_load_n(&b->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER))
                break;
            r->left = b->hdr.bh1.num_pkts;
            r->frame = reinterpret_cast<const uint8_t *>(b) + b->hdr.bh1.offset_to_first_pkt;
            if (r->left == 0) {
                __atomic_store_n(&b->hdr.bh1.block_status, (uint32_t)TP_STATUS_KERNEL, __ATOMIC_RELEASE);
                r->block = (r->block + 1) % AFP_BLOCK_NR;
                continue;
            }
        }
        const tpacket3_hdr *h = reinterpret_cast<const tpacket3_hdr *>(r->frame);
        const sockaddr_ll *from =
            reinterpret_cast<const sockaddr_ll *>(r->frame + TPACKET_ALIGN(sizeof(tpacket3_hdr)));
        if (from->sll_pkttype != PACKET_OUTGOING) {
            if (h->tp_snaplen < h->tp_len) {
                rx->oversize.fetch_add(1, std::memory_order_relaxed);
            } else {
                bool aux = h->tp_status & TP_STATUS_VLAN_VALID;
                if (hsw_netdev_rx_put(rx, list, r->frame + h->tp_mac, h->tp_snaplen,
                                      aux ? (uint16_t)h->hv1.tp_vlan_tci : 0, !aux))
                    got++;
            }
        }
        r->frame += h->tp_next_offset;
        if (--r->left == 0) {
            __atomic_store_n(&b->hdr.bh1.block_status, (uint32_t)TP_STATUS_KERNEL, __ATOMIC_RELEASE);
            r->block = (r->block + 1) % AFP_BLOCK_NR;
        }
    }
    return (int)got;
}

// The receive ring on the (not yet bound) socket; false: frame by frame.
bool afp_ring_setup(int fd, afp_ring *r)
{
    int v = TPACKET_V3;
    if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &v, sizeof(v)) != 0)
        return false;
    tpacket_req3 req{};
    req.tp_block_size = AFP_BLOCK_SIZE;
    req.tp_block_nr = AFP_BLOCK_NR;
    req.tp_frame_size = AFP_FRAME_SIZE;
    req.tp_frame_nr = AFP_BLOCK_SIZE / AFP_FRAME_SIZE * AFP_BLOCK_NR;
    req.tp_retire_blk_tov = AFP_BLOCK_TIMEOUT_MS;
    if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof(req)) != 0)
        return false;
    size_t size = (size_t)AFP_BLOCK_SIZE * AFP_BLOCK_NR;
    void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        tpacket_req3 none{};
        setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &none, sizeof(none));
        return false;
    }
    r->map = static_cast<uint8_t *>(m);
    r->size = size;
    return true;
}

// sendmmsg in bursts; the tag goes in through the frame's iovec.
uint32_t afp_transmit_burst(hsw_netdev *dev, const hsw_netdev_frame *frames, uint32_t n, VMK_ReturnStatus *st)
{
    afp_dev *a = static_cast<afp_dev *>(dev->priv);
    mmsghdr msgs[HSW_NETDEV_TX_BURST];
    iovec iov[HSW_NETDEV_TX_BURST][3];
    uint8_t tags[HSW_NETDEV_TX_BURST][4];
    uint32_t sent = 0;
    while (sent < n) {
        uint32_t k = n - sent < HSW_NETDEV_TX_BURST ? n - sent : HSW_NETDEV_TX_BURST;
        for (uint32_t i = 0; i < k; i++) {
            const hsw_netdev_frame &f = frames[sent + i];
            msghdr &m = msgs[i].msg_hdr;
            m = msghdr{};
            m.msg_iov = iov[i];
            if (f.tci && f.len >= 12) {
                tags[i][0] = 0x81;
                tags[i][1] = 0x00;
                tags[i][2] = (uint8_t)(f.tci >> 8);
                tags[i][3] = (uint8_t)f.tci;
                iov[i][0] = {const_cast<uint8_t *>(f.data), 12};
                iov[i][1] = {tags[i], 4};
                iov[i][2] = {const_cast<uint8_t *>(f.data) + 12, f.len - 12};
                m.msg_iovlen = 3;
            } else {
                iov[i][0] = {const_cast<uint8_t *>(f.data), f.len};
                m.msg_iovlen = 1;
            }
        }
        int r = sendmmsg(a->fd, msgs, k, MSG_DONTWAIT);
        if (r <= 0) {
            if (st)
                *st = r == 0 || errno == EAGAIN || errno == ENOBUFS ? VMK_NO_RESOURCES : hsw_netdev_errno_status(errno);
            return sent;
        }
        sent += (uint32_t)r;
    }
    return sent;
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
    if (a->ring.map)
        munmap(a->ring.map, a->ring.size);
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

const hsw_netdev_ops afp_ops = {"afpacket", afp_transmit,  afp_start,         afp_stop,
                                 nullptr,    afp_destroy,   afp_set_mtu,       afp_transmit_burst};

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
#ifdef PACKET_QDISC_BYPASS
    // Straight to the driver, as a NIC's own queue would take them.
    setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof(one));
#endif
    afp_ring ring;
    bool ringed = afp_ring_setup(fd, &ring);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = ifindex;
    auto unmap = [&ring] {
        if (ring.map)
            munmap(ring.map, ring.size);
    };
    if (bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)) < 0) {
        int e = errno;
        unmap();
        return afp_fail(err, "binding to " + arg, e, fd);
    }
    packet_mreq mr{};
    mr.mr_ifindex = ifindex;
    mr.mr_type = PACKET_MR_PROMISC;
    if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof(mr)) < 0) {
        int e = errno;
        unmap();
        return afp_fail(err, "promiscuous mode on " + arg, e, fd);
    }
    afp_dev *a = new (std::nothrow) afp_dev;
    hsw_netdev *dev = new (std::nothrow) hsw_netdev{&afp_ops, port, "", a};
    if (!a || !dev) {
        delete a;
        delete dev;
        unmap();
        close(fd);
        return VMK_NO_MEMORY;
    }
    a->ifname = arg;
    a->ring = ring;
    a->fd = fd;
    a->ifindex = ifindex;
    a->rx.fd = fd;
    a->rx.port = port;
    a->rx.read_frame = afp_read;
    if (ringed)
        a->rx.read_burst = afp_ring_burst;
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
