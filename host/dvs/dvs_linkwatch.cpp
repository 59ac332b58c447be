// The link watcher: rtnetlink link messages of the interfaces behind
// afpacket uplinks become the uplinks' link changes.
#include "dvs/dvs_linkwatch.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dvs/dvs.h"
#include "dvs/dvs_internal.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"

// <linux/if.h> has it but clashes with <net/if.h>.
#ifndef IFF_LOWER_UP
#define IFF_LOWER_UP 0x10000
#endif

namespace {

// One thread sleeps in poll on a netlink socket and an eventfd, turns each RTM_NEWLINK message
// into an interface name and an up or down value, and applies it to the uplinks whose backend spec
// is this prefix plus that name. An uplink is changed only when its stored state differs, so
// repeated messages for an unchanged link do nothing. linkwatch_lock serialises start and stop,
// which own the thread and both descriptors; the thread works on its own copies of the
// descriptors, so stop can join it while holding that lock.
constexpr const char *LINKWATCH_BACKEND = "afpacket:";

std::mutex linkwatch_lock;
std::thread linkwatch_thread;
int linkwatch_fd = -1;
int linkwatch_wake = -1;
std::atomic<uint32_t> linkwatch_count{0};

// Uplinks whose backend is the interface.
std::vector<vmk_SwitchPortID> linkwatch_ports_of(const std::string &ifname)
{
    std::vector<vmk_SwitchPortID> out;
    std::string spec = LINKWATCH_BACKEND + ifname;
    // Only IDs leave this lock: the caller looks each port up again, and dvs_port_lookup may take
    // the same lock itself.
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    for (auto &kv : dvs_ports)
        if (kv.second->uplink && kv.second->backend_spec == spec && !kv.second->removing.load())
            out.push_back(kv.first);
    return out;
}

void linkwatch_carrier(const std::string &ifname, bool up)
{
    for (vmk_SwitchPortID port : linkwatch_ports_of(ifname)) {
        std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
        if (!p)
            continue;
        bool was;
        {
            std::lock_guard<std::mutex> g(p->attr_lock);
            was = p->link.state == 1;
        }
        if (was == up)
            continue;
        // The new state is stored even though the switch is not told, so a later message with the
        // same carrier compares equal above and is skipped.
        if (hsw_fault_check("dvs_linkwatch_notify") != VMK_OK) {
            dvs_port_set_link_quiet(port, up);
            hsw_hostlog_printf("dvs: %s link %s, not told to the switch (fault)", ifname.c_str(), up ? "up" : "down");
            continue;
        }
        hsw_hostlog_printf("dvs: %s link %s (port %u)", ifname.c_str(), up ? "up" : "down", port);
        dvs_port_set_link(port, up, 0, 0);
        linkwatch_count.fetch_add(1);
    }
}

void linkwatch_message(const nlmsghdr *nh)
{
    if (nh->nlmsg_type != RTM_NEWLINK)
        return;
    const ifinfomsg *ifi = static_cast<const ifinfomsg *>(NLMSG_DATA(nh));
    int len = (int)nh->nlmsg_len - (int)NLMSG_LENGTH(sizeof(*ifi));
    // A message too short for its ifinfomsg leaves a negative length and is ignored.
    if (len < 0)
        return;
    std::string name;
    // The name is cut at the attribute's payload length, so it need not end in a zero byte.
    for (const rtattr *a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len))
        if (a->rta_type == IFLA_IFNAME)
            name.assign(static_cast<const char *>(RTA_DATA(a)), strnlen(static_cast<const char *>(RTA_DATA(a)),
                                                                         RTA_PAYLOAD(a)));
    if (name.empty())
        return;
    // Both flags are needed: an interface set up by the administrator but without carrier counts
    // as down.
    bool up = (ifi->ifi_flags & IFF_UP) && (ifi->ifi_flags & IFF_LOWER_UP);
    linkwatch_carrier(name, up);
}

void linkwatch_main(int fd, int wake)
{
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        pollfd pfd[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake-up is checked before the socket, so a stop is not held up by link messages
        // still queued.
        if (pfd[1].revents)
            return;
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0) {
            // ENOBUFS means the kernel dropped messages for a full socket buffer; the socket still
            // works, so the loop goes on.
            if (errno == EINTR || errno == EAGAIN || errno == ENOBUFS)
                continue;
            return;
        }
        int left = (int)n;
        for (const nlmsghdr *nh = reinterpret_cast<const nlmsghdr *>(buf); NLMSG_OK(nh, left);
             nh = NLMSG_NEXT(nh, left))
            linkwatch_message(nh);
    }
}

}  // namespace

VMK_ReturnStatus dvs_linkwatch_start(void)
{
    std::lock_guard<std::mutex> g(linkwatch_lock);
    if (linkwatch_thread.joinable())
        return VMK_OK;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return VMK_FAILURE;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return VMK_FAILURE;
    }
    int wake = eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        close(fd);
        return VMK_FAILURE;
    }
    linkwatch_fd = fd;
    linkwatch_wake = wake;
    linkwatch_thread = std::thread(linkwatch_main, fd, wake);
    return VMK_OK;
}

void dvs_linkwatch_stop(void)
{
    std::lock_guard<std::mutex> g(linkwatch_lock);
    if (!linkwatch_thread.joinable())
        return;
    // Nothing reads the eventfd, so once written it stays readable until the thread sees it.
    uint64_t one = 1;
    if (write(linkwatch_wake, &one, sizeof(one)) < 0)
        hsw_hostlog_printf("dvs: link watcher wake-up failed: %s", strerror(errno));
    // Joined before the descriptors are closed, so the thread cannot poll a number the process has
    // reused.
    linkwatch_thread.join();
    close(linkwatch_fd);
    close(linkwatch_wake);
    linkwatch_fd = linkwatch_wake = -1;
}

uint32_t dvs_linkwatch_events(void)
{
    return linkwatch_count.load();
}

VMK_ReturnStatus dvs_port_set_link_quiet(vmk_SwitchPortID port, vmk_Bool up)
{
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    if (!p->uplink)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(p->attr_lock);
    p->link.state = up ? 1 : 0;
    return VMK_OK;
}
