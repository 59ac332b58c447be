// The tap backend: a tap device (typically the network adapter of a "VM"
// network namespace). Frames the switch sends out of the port are written
// to the tap; frames the namespace sends are read from it.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <new>
#include <sys/ioctl.h>
#include <unistd.h>

#include "netdev/netdev_internal.h"

namespace {
struct tap_dev {
    std::string ifname;
    int fd = -1;
    hsw_netdev_rx rx;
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
    uint8_t tagged[HSW_NETDEV_FRAME_MAX + 4];
    const uint8_t *out = frame;
    if (tci) {
        len = hsw_netdev_tag(frame, len, tci, tagged);
        out = tagged;
    }
    ssize_t n = write(t->fd, out, len);
    if (n < 0)
        return errno == EAGAIN ? VMK_NO_RESOURCES : hsw_netdev_errno_status(errno);
    return VMK_OK;
}

VMK_ReturnStatus tap_start(hsw_netdev *dev)
{
    return hsw_netdev_rx_start(&static_cast<tap_dev *>(dev->priv)->rx);
}

void tap_stop(hsw_netdev *dev)
{
    hsw_netdev_rx_stop(&static_cast<tap_dev *>(dev->priv)->rx);
}

VMK_ReturnStatus tap_set_carrier(hsw_netdev *dev, vmk_Bool up)
{
#ifdef TUNSETCARRIER
    tap_dev *t = static_cast<tap_dev *>(dev->priv);
    int on = up ? 1 : 0;
    if (ioctl(t->fd, TUNSETCARRIER, &on) < 0)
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
    if (t->fd >= 0)
        close(t->fd);   // the tap goes away with its last descriptor
    delete t;
    delete dev;
}

const hsw_netdev_ops tap_ops = {"tap", tap_transmit, tap_start, tap_stop, tap_set_carrier, tap_destroy, nullptr, nullptr};
}  // namespace

VMK_ReturnStatus hsw_netdev_tap_open(const std::string &arg, vmk_SwitchPortID port, hsw_netdev **out,
                                     std::string *err, const uint8_t *mac)
{
    size_t at = arg.find('@');
    std::string ifname = arg.substr(0, at);
    std::string netns = at == std::string::npos ? "" : arg.substr(at + 1);
    if (ifname.empty() || ifname.size() >= IFNAMSIZ || ifname.find_first_of("/:") != std::string::npos) {
        if (err)
            *err = "bad interface name \"" + ifname + "\" (tap:IF[@NETNS])";
        return VMK_BAD_PARAM;
    }
    if (at != std::string::npos && netns.empty()) {
        if (err)
            *err = "no network namespace after @ (tap:IF[@NETNS])";
        return VMK_BAD_PARAM;
    }
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (err)
            *err = std::string("/dev/net/tun: ") + strerror(errno);
        return hsw_netdev_errno_status(errno);
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
        int e = errno;
        close(fd);
        if (err)
            *err = "creating tap " + ifname + ": " + strerror(e);
        return hsw_netdev_errno_status(e);
    }
    static const uint8_t none[6] = {};
    VMK_ReturnStatus st = mac && memcmp(mac, none, 6) != 0 ? hsw_link_set_mac(ifname.c_str(), mac, err) : VMK_OK;
    if (st == VMK_OK)
        st = netns.empty() ? hsw_link_set_up(ifname.c_str(), true, err)
                           : hsw_link_move_to_netns(ifname.c_str(), netns.c_str(), err);
    if (st != VMK_OK) {
        close(fd);
        return st;
    }
    tap_dev *t = new (std::nothrow) tap_dev;
    hsw_netdev *dev = new (std::nothrow) hsw_netdev{&tap_ops, port, "", t};
    if (!t || !dev) {
        delete t;
        delete dev;
        close(fd);
        return VMK_NO_MEMORY;
    }
    t->ifname = ifname;
    t->fd = fd;
    t->rx.fd = fd;
    t->rx.port = port;
    t->rx.read_frame = tap_read;
    *out = dev;
    return VMK_OK;
}
