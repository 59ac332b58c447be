// The tap backend: a tap device (typically the network adapter of a "VM"
// network namespace). Frames the switch sends out of the port are written
// to the tap; frames the namespace sends are read from it.
//
// tap:IF[@NETNS]/N makes a tap of N queues, each read by its own thread as a
// receive queue of the port (the kernel puts each flow the namespace sends
// on one queue); a frame for the namespace is written to the queue of the
// sending CPU.
//
// Every frame carries the virtio-net header, and the tap offers the
// namespace TCP segmentation (IPv4 and IPv6) and checksum offload: a large
// TCP frame the namespace sends arrives with the large-TCP mark and its
// segment size, a frame with a partial checksum with the must-checksum
// mark; a frame written to the tap carries its marks the same way (a zero
// header without them).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "netdev/netdev_internal.h"
#include "vmk/vmk_pcpu.h"

namespace {
constexpr uint32_t TAP_MAX_QUEUES = HSW_NETDEV_QUEUES;

struct tap_dev {
    std::string ifname;
    uint32_t nqueues = 1;
    int fd[TAP_MAX_QUEUES];
    hsw_netdev_rx rx[TAP_MAX_QUEUES];
};

// The kernel's virtio-net header in front of each frame (host order).
struct virtio_net_hdr {
    uint8_t flags;
    uint8_t gso_type;
    uint16_t hdr_len;
    uint16_t gso_size;
    uint16_t csum_start;
    uint16_t csum_offset;
};
static_assert(sizeof(virtio_net_hdr) == 10);
constexpr uint8_t VIRTIO_NET_HDR_F_NEEDS_CSUM = 1;
constexpr uint8_t VIRTIO_NET_HDR_GSO_TCPV4 = 1, VIRTIO_NET_HDR_GSO_TCPV6 = 4, VIRTIO_NET_HDR_GSO_ECN = 0x80;

int tap_read(hsw_netdev_rx *rx, uint8_t *buf, uint32_t len, uint16_t *tci)
{
    virtio_net_hdr h;
    iovec iov[2] = {{&h, sizeof h}, {buf, len}};
    ssize_t n = readv(rx->fd, iov, 2);
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    if ((size_t)n < sizeof h)
        return 0;
    uint32_t l = (uint32_t)n - (uint32_t)sizeof h;
    bool tagged = false;
    *tci = hsw_netdev_untag(buf, &l, &tagged);
    const uint8_t gso = h.gso_type & (uint8_t)~VIRTIO_NET_HDR_GSO_ECN;
    rx->rx_offload.mss = (gso == VIRTIO_NET_HDR_GSO_TCPV4 || gso == VIRTIO_NET_HDR_GSO_TCPV6) ? h.gso_size : 0;
    rx->rx_offload.csum = (h.flags & VIRTIO_NET_HDR_F_NEEDS_CSUM) != 0;
    return (int)l;
}

// The header of a frame (untagged, from its MAC header) with its offloads,
// the tag's 4 bytes (shift) in front of its headers when it is written
// tagged: false for a large frame whose headers do not allow segmentation.
bool tap_header(const uint8_t *frame, uint32_t len, const hsw_netdev_offload *off, uint32_t shift, virtio_net_hdr *h)
{
    *h = {};
    if (!off || (!off->csum && !off->mss))
        return true;
    hsw_netdev_l4 g;
    if (!hsw_netdev_l4_of(frame, len, &g))
        return off->mss == 0;  // a checksum it cannot find: a zero header
    if (!g.tcp && off->mss == 0 && frame[g.l4 + 6] == 0 && frame[g.l4 + 7] == 0)
        return true;  // no UDP checksum
    h->flags = VIRTIO_NET_HDR_F_NEEDS_CSUM;
    h->csum_start = (uint16_t)(g.l4 + shift);
    h->csum_offset = (uint16_t)g.csum_field;
    if (off->mss) {
        if (!g.tcp)
            return false;
        h->gso_type = g.ipv6 ? VIRTIO_NET_HDR_GSO_TCPV6 : VIRTIO_NET_HDR_GSO_TCPV4;
        h->gso_size = (uint16_t)off->mss;
        h->hdr_len = (uint16_t)(g.hdr_len + shift);
    }
    return true;
}

VMK_ReturnStatus tap_send(hsw_netdev *dev, const uint8_t *frame, uint32_t len, uint16_t tci,
                          const hsw_netdev_offload *off)
{
    tap_dev *t = static_cast<tap_dev *>(dev->priv);
    int32_t cpu = hsw_cpu_current();
    int fd = t->fd[cpu >= 0 ? (uint32_t)cpu % t->nqueues : 0];
    virtio_net_hdr h;
    if (!tap_header(frame, len, off, tci ? 4 : 0, &h))
        return VMK_LIMIT_EXCEEDED;
    // A tag goes behind the addresses: the frame in three pieces.
    uint8_t tag[4] = {0x81, 0x00, (uint8_t)(tci >> 8), (uint8_t)tci};
    iovec iov[4] = {{&h, sizeof h}, {const_cast<uint8_t *>(frame), len}, {}, {}};
    int n_iov = 2;
    if (tci) {
        if (len < 12)
            return VMK_LIMIT_EXCEEDED;
        iov[1].iov_len = 12;
        iov[2] = {tag, 4};
        iov[3] = {const_cast<uint8_t *>(frame) + 12, len - 12};
        n_iov = 4;
    }
    ssize_t n = writev(fd, iov, n_iov);
    if (n < 0)
        return errno == EAGAIN ? VMK_NO_RESOURCES : hsw_netdev_errno_status(errno);
    return VMK_OK;
}

VMK_ReturnStatus tap_transmit(hsw_netdev *dev, const uint8_t *frame, uint32_t len, uint16_t tci)
{
    return tap_send(dev, frame, len, tci, nullptr);
}

void tap_stop(hsw_netdev *dev)
{
    tap_dev *t = static_cast<tap_dev *>(dev->priv);
    for (uint32_t i = 0; i < t->nqueues; i++)
        hsw_netdev_rx_stop(&t->rx[i]);
}

VMK_ReturnStatus tap_start(hsw_netdev *dev)
{
    tap_dev *t = static_cast<tap_dev *>(dev->priv);
    for (uint32_t i = 0; i < t->nqueues; i++) {
        VMK_ReturnStatus st = hsw_netdev_rx_start(&t->rx[i]);
        if (st != VMK_OK) {
            tap_stop(dev);
            return st;
        }
    }
    return VMK_OK;
}

VMK_ReturnStatus tap_set_carrier(hsw_netdev *dev, vmk_Bool up)
{
#ifdef TUNSETCARRIER
    tap_dev *t = static_cast<tap_dev *>(dev->priv);
    int on = up ? 1 : 0;
    if (ioctl(t->fd[0], TUNSETCARRIER, &on) < 0)
        return hsw_netdev_errno_status(errno);
#else
    (void)dev;
    (void)up;
#endif
    return VMK_OK;
}

void tap_destroy(hsw_netdev *dev)
{
    tap_dev *t = static_cast<tap_dev *>(dev->priv);
    for (uint32_t i = 0; i < t->nqueues; i++)
        close(t->fd[i]);   // the tap goes away with its last descriptor
    delete t;
    delete dev;
}

const hsw_netdev_ops tap_ops = {"tap",       tap_transmit, tap_start, tap_stop, tap_set_carrier,
                                tap_destroy, nullptr,      nullptr,   tap_send};

// Opens queue fds[0..n) of a tap named ifname (one queue: an ordinary tap).
VMK_ReturnStatus tap_open_queues(const std::string &ifname, uint32_t n, int *fds, std::string *err)
{
    for (uint32_t i = 0; i < n; i++) {
        int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            if (err)
                *err = std::string("/dev/net/tun: ") + strerror(e);
            for (uint32_t k = 0; k < i; k++)
                close(fds[k]);
            return hsw_netdev_errno_status(e);
        }
        ifreq ifr{};
        ifr.ifr_flags = (short)(IFF_TAP | IFF_NO_PI | IFF_VNET_HDR | (n > 1 ? IFF_MULTI_QUEUE : 0));
        strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
        int hdr = (int)sizeof(virtio_net_hdr);
        const unsigned offloads = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;
        if (ioctl(fd, TUNSETIFF, &ifr) < 0 || ioctl(fd, TUNSETVNETHDRSZ, &hdr) < 0 ||
            ioctl(fd, TUNSETOFFLOAD, offloads) < 0) {
            int e = errno;
            close(fd);
            for (uint32_t k = 0; k < i; k++)
                close(fds[k]);
            if (err)
                *err = "creating tap " + ifname + ": " + strerror(e);
            return hsw_netdev_errno_status(e);
        }
        fds[i] = fd;
    }
    return VMK_OK;
}
}  // namespace

// IF[@NETNS][/N] (N queues and switching threads, 1 to 16).
VMK_ReturnStatus hsw_netdev_tap_open(const std::string &spec, vmk_SwitchPortID port, hsw_netdev **out,
                                     std::string *err, const uint8_t *mac)
{
    // A count only when all digits; another slash is left to the name check.
    size_t slash = spec.rfind('/');
    bool counted = slash != std::string::npos && slash + 1 < spec.size() &&
                   spec.find_first_not_of("0123456789", slash + 1) == std::string::npos;
    std::string arg = counted ? spec.substr(0, slash) : spec;
    uint32_t nq = 1;
    if (counted) {
        std::string n = spec.substr(slash + 1);
        unsigned long v = n.size() > 3 ? 0 : strtoul(n.c_str(), nullptr, 10);
        if (v < 1 || v > TAP_MAX_QUEUES) {
            if (err)
                *err = "bad queue count \"" + n + "\" (tap:IF[@NETNS][/N], N 1 to " + std::to_string(TAP_MAX_QUEUES) + ")";
            return VMK_BAD_PARAM;
        }
        nq = (uint32_t)v;
    }
    size_t at = arg.find('@');
    std::string ifname = arg.substr(0, at);
    std::string netns = at == std::string::npos ? "" : arg.substr(at + 1);
    if (ifname.empty() || ifname.size() >= IFNAMSIZ || ifname.find_first_of("/:") != std::string::npos) {
        if (err)
            *err = "bad interface name \"" + ifname + "\" (tap:IF[@NETNS][/N])";
        return VMK_BAD_PARAM;
    }
    if (at != std::string::npos && netns.empty()) {
        if (err)
            *err = "no network namespace after @ (tap:IF[@NETNS][/N])";
        return VMK_BAD_PARAM;
    }
    int fds[TAP_MAX_QUEUES];
    VMK_ReturnStatus st = tap_open_queues(ifname, nq, fds, err);
    if (st != VMK_OK)
        return st;
    auto close_all = [&] {
        for (uint32_t i = 0; i < nq; i++)
            close(fds[i]);
    };
    static const uint8_t none[6] = {};
    st = mac && memcmp(mac, none, 6) != 0 ? hsw_link_set_mac(ifname.c_str(), mac, err) : VMK_OK;
    if (st == VMK_OK)
        st = netns.empty() ? hsw_link_set_up(ifname.c_str(), true, err)
                           : hsw_link_move_to_netns(ifname.c_str(), netns.c_str(), err);
    if (st != VMK_OK) {
        close_all();
        return st;
    }
    tap_dev *t = new (std::nothrow) tap_dev;
    hsw_netdev *dev = new (std::nothrow) hsw_netdev{&tap_ops, port, "", t};
    if (!t || !dev) {
        delete t;
        delete dev;
        close_all();
        return VMK_NO_MEMORY;
    }
    t->ifname = ifname;
    t->nqueues = nq;
    for (uint32_t i = 0; i < nq; i++) {
        t->fd[i] = fds[i];
        t->rx[i].fd = fds[i];
        t->rx[i].port = port;
        t->rx[i].queue = i;
        t->rx[i].read_frame = tap_read;
    }
    *out = dev;
    return VMK_OK;
}
