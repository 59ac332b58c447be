// The tap backend: a tap device (typically the network adapter of a "VM"
// network namespace). Frames the switch sends out of the port are written
// to the tap; frames the namespace sends are read from it.
//
// tap:IF[@NETNS]/N makes a tap of N queues, each read by its own thread as a
// receive queue of the port (the kernel puts each flow the namespace sends
// on one queue); a frame for the namespace is written to the queue of the
// sending CPU.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <new>
#include <sys/ioctl.h>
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

int tap_read(hsw_netdev_rx *rx, uint8_t *buf, uint32_t len, uint16_t *tci)
{
    ssize_t n = read(rx->fd, buf, len);
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    uint32_t l = (uint32_t)n;
    *tci = hsw_netdev_untag(buf, &l, nullptr);
    return (int)l;
}

VMK_ReturnStatus tap_transmit(hsw_netdev *dev, const uint8_t *frame, uint32_t len, uint16_t tci)
{
    tap_dev *t = static_cast<tap_dev *>(dev->priv);
    int32_t cpu = hsw_cpu_current();
    int fd = t->fd[cpu >= 0 ? (uint32_t)cpu % t->nqueues : 0];
    uint8_t tagged[HSW_NETDEV_FRAME_MAX + 4];
    const uint8_t *out = frame;
    if (tci) {
        len = hsw_netdev_tag(frame, len, tci, tagged);
        out = tagged;
    }
    ssize_t n = write(fd, out, len);
    if (n < 0)
        return errno == EAGAIN ? VMK_NO_RESOURCES : hsw_netdev_errno_status(errno);
    return VMK_OK;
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

const hsw_netdev_ops tap_ops = {"tap", tap_transmit, tap_start, tap_stop, tap_set_carrier, tap_destroy, nullptr, nullptr};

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
        ifr.ifr_flags = (short)(IFF_TAP | IFF_NO_PI | (n > 1 ? IFF_MULTI_QUEUE : 0));
        strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
        if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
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
