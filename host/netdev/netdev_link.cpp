// Interface helpers of the backends: link up or down, and moving an
// interface into a network namespace (rtnetlink).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netdev/netdev_internal.h"

// Changes an interface's state through short-lived kernel sockets: flags and hardware address by
// ioctl, the move into another network namespace by one rtnetlink request. Each call opens its own
// descriptors and closes them on every return path, so nothing is kept between calls. Failed
// system calls end in one shared helper that fills the optional error text and turns the errno
// value into a status.
static VMK_ReturnStatus hsw_link_fail(std::string *err, const std::string &what, int e)
{
    if (err)
        *err = what + ": " + strerror(e);
    return hsw_netdev_errno_status(e);
}

VMK_ReturnStatus hsw_link_set_up(const char *ifname, bool up, std::string *err)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // There is no descriptor to close yet, so errno can go straight to the helper.
    if (fd < 0)
        return hsw_link_fail(err, "socket", errno);
    ifreq ifr{};
    // The struct starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated.
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    // The set request replaces the whole flag word, so the current flags are read first and only
    // IFF_UP is altered.
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) {
        int e = errno;
        close(fd);
        return hsw_link_fail(err, std::string("flags of ") + ifname, e);
    }
    if (up)
        ifr.ifr_flags |= IFF_UP;
    else
        ifr.ifr_flags &= ~IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) < 0) {
        // Saved before close(), which may overwrite errno.
        int e = errno;
        close(fd);
        return hsw_link_fail(err, std::string("setting flags of ") + ifname, e);
    }
    close(fd);
    return VMK_OK;
}

VMK_ReturnStatus hsw_link_set_mac(const char *ifname, const uint8_t mac[6], std::string *err)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return hsw_link_fail(err, "socket", errno);
    ifreq ifr{};
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
    int rc = ioctl(fd, SIOCSIFHWADDR, &ifr);
    // Read whatever the result, because close() comes before the test; it has meaning only when rc
    // is negative.
    int e = errno;
    close(fd);
    return rc < 0 ? hsw_link_fail(err, std::string("address of ") + ifname, e) : VMK_OK;
}

VMK_ReturnStatus hsw_link_move_to_netns(const char *ifname, const char *netns, std::string *err)
{
    // The name becomes one path component below, so a slash, "." or ".." would lead out of the
    // namespace directory.
    if (!netns || !netns[0] || strchr(netns, '/') || strcmp(netns, ".") == 0 || strcmp(netns, "..") == 0) {
        if (err)
            *err = "bad network namespace name";
        return VMK_BAD_PARAM;
    }
    unsigned ifindex = if_nametoindex(ifname);
    if (!ifindex)
        return hsw_link_fail(err, std::string("interface ") + ifname, errno);
    std::string path = std::string("/var/run/netns/") + netns;
    int nsfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0)
        return hsw_link_fail(err, "network namespace " + std::string(netns), errno);
    int nl = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (nl < 0) {
        int e = errno;
        close(nsfd);
        return hsw_link_fail(err, "netlink", e);
    }
    struct {
        nlmsghdr nh;
        ifinfomsg ifi;
        char attrs[64];
    } req{};
    req.nh.nlmsg_type = RTM_NEWLINK;
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    req.nh.nlmsg_seq = 1;
    req.ifi.ifi_family = AF_UNSPEC;
    req.ifi.ifi_index = (int)ifindex;
    // Moving takes the interface down; it comes up in its new namespace.
    req.ifi.ifi_flags = IFF_UP;
    // The change mask limits the request to IFF_UP; the other flags stay as they are.
    req.ifi.ifi_change = IFF_UP;
    rtattr *rta = reinterpret_cast<rtattr *>(req.attrs);
    rta->rta_type = IFLA_NET_NS_FD;
    rta->rta_len = RTA_LENGTH(sizeof(uint32_t));
    uint32_t fdv = (uint32_t)nsfd;
    memcpy(RTA_DATA(rta), &fdv, sizeof(fdv));
    // Header 16 + ifinfomsg 16 + attribute 8 (4 of header, 4 of descriptor) = 40 bytes; the rest
    // of attrs is not sent.
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_ALIGN(rta->rta_len);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    VMK_ReturnStatus st = VMK_OK;
    if (sendto(nl, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) < 0) {
        st = hsw_link_fail(err, "netlink send", errno);
    } else {
        char reply[512];
        ssize_t n = recv(nl, reply, sizeof(reply), 0);
        // A reply too short to hold an nlmsgerr is reported as EPROTO, since recv set no errno for
        // it.
        if (n < (ssize_t)NLMSG_LENGTH(sizeof(nlmsgerr))) {
            st = hsw_link_fail(err, "netlink reply", n < 0 ? errno : EPROTO);
        } else {
            nlmsghdr *rh = reinterpret_cast<nlmsghdr *>(reply);
            if (rh->nlmsg_type == NLMSG_ERROR) {
                nlmsgerr *e = static_cast<nlmsgerr *>(NLMSG_DATA(rh));
                // An acknowledgement is also an NLMSG_ERROR message, with error 0. A failure
                // carries a negative errno, so -1 is passed on as 1 (EPERM).
                if (e->error)
                    st = hsw_link_fail(err, "moving " + std::string(ifname) + " to " + netns, -e->error);
            }
        }
    }
    close(nl);
    // The request names the namespace by descriptor number, so nsfd stays open until the kernel
    // has answered.
    close(nsfd);
    return st;
}
