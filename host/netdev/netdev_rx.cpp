// The receive side of the fd backends.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "dvs/dvs.h"
#include "netdev/netdev_internal.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_pktlist.h"

static void hsw_netdev_rx_loop(hsw_netdev_rx *rx)
{
    static thread_local uint8_t buf[65536];
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    vmk_PktList list = reinterpret_cast<vmk_PktList>(space);
    vmk_PktListInit(list);
    if (rx->on_event)
        rx->on_event(rx, true);
    while (rx->running.load()) {
        pollfd pfd[3] = {{rx->fd, POLLIN, 0}, {rx->stop_fd, POLLIN, 0}, {rx->event_fd, POLLIN, 0}};
        int n = poll(pfd, rx->event_fd >= 0 ? 3 : 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (pfd[1].revents)
            break;
        if (rx->event_fd >= 0 && pfd[2].revents && rx->on_event)
            rx->on_event(rx, false);
        if (!(pfd[0].revents & (POLLIN | POLLERR | POLLHUP)))
            continue;
        bool failed = false;
        for (uint32_t i = 0; i < HSW_NETDEV_RX_BURST; i++) {
            uint16_t tci = 0;
            int len = rx->read_frame(rx, buf, sizeof(buf), &tci);
            if (len < 0) {
                rx->errors.fetch_add(1);
                failed = true;
                break;
            }
            if (len == 0)
                break;
            if ((uint32_t)len > HSW_NETDEV_FRAME_MAX) {
                rx->oversize.fetch_add(1);
                continue;
            }
            // As a NIC delivers them: runts padded to the Ethernet minimum.
            if ((uint32_t)len < HSW_NETDEV_FRAME_MIN) {
                memset(buf + len, 0, HSW_NETDEV_FRAME_MIN - len);
                len = (int)HSW_NETDEV_FRAME_MIN;
            }
            vmk_PktHandle *pkt;
            if (vmk_PktAlloc((uint32_t)len, &pkt) != VMK_OK)
                break;
            vmk_PktCopyBytesIn(pkt, 0, buf, (uint32_t)len);
            vmk_PktVlanIDSet(pkt, tci & 0xFFF);
            vmk_PktPrioritySet(pkt, (uint8_t)(tci >> 13));
            vmk_PktListAppendPkt(list, pkt);
        }
        if (!vmk_PktListIsEmpty(list))
            dvs_port_receive(rx->port, list);
        if (failed) {
            // An interface that went down or away: wait a little and go on.
            pollfd stop = {rx->stop_fd, POLLIN, 0};
            if (poll(&stop, 1, 10) == 1)
                break;
        }
    }
    vmk_PktListReleaseAllPkts(list);
}

VMK_ReturnStatus hsw_netdev_rx_start(hsw_netdev_rx *rx)
{
    if (rx->running.load())
        return VMK_OK;
    if (rx->stop_fd < 0) {
        rx->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (rx->stop_fd < 0)
            return hsw_netdev_errno_status(errno);
    }
    rx->running.store(true);
    try {
        rx->thread = std::thread(hsw_netdev_rx_loop, rx);
    } catch (...) {
        rx->running.store(false);
        return VMK_NO_RESOURCES;
    }
    return VMK_OK;
}

void hsw_netdev_rx_stop(hsw_netdev_rx *rx)
{
    if (rx->thread.joinable()) {
        rx->running.store(false);
        uint64_t one = 1;
        ssize_t w = write(rx->stop_fd, &one, sizeof(one));
        (void)w;
        rx->thread.join();
    }
    if (rx->stop_fd >= 0) {
        close(rx->stop_fd);
        rx->stop_fd = -1;
    }
}
