// The receive side of the fd backends.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "netdev/netdev_internal.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_pktlist.h"

namespace {
// Headroom of a large frame: an outer header goes in front without a copy.
constexpr uint16_t LARGE_HEADROOM = 128;
}  // namespace

bool hsw_netdev_rx_put(hsw_netdev_rx *rx, vmk_PktList list, const uint8_t *frame, uint32_t len, uint16_t tci,
                       bool strip_tag, const hsw_netdev_offload *off)
{
    // An 802.1Q tag still in the frame moves into the metadata.
    uint32_t head = len, skip = 0;
    if (strip_tag && len >= 18 && frame[12] == 0x81 && frame[13] == 0x00) {
        tci = (uint16_t)(frame[14] << 8 | frame[15]);
        head = 12;
        skip = 4;
    }
    uint32_t out = len - skip;
    const bool large = off && off->mss != 0;
    if (out > (large ? VMK_PKT_FRAME_MAX : HSW_NETDEV_FRAME_MAX)) {
        rx->oversize.fetch_add(1, std::memory_order_relaxed);
        hsw_netdev_port.count_backend_drops(rx->port, 1, hsw_netdev_drop::oversize);
        return false;
    }
    // As a NIC delivers them: runts padded to the Ethernet minimum (the
    // packet comes zeroed), behind the headroom the port asked for. A large
    // frame gets room for an encapsulation.
    vmk_PktHandle *pkt;
    const uint32_t room = large && rx->headroom < LARGE_HEADROOM ? LARGE_HEADROOM : rx->headroom;
    const uint32_t alloc = !large && out < HSW_NETDEV_FRAME_MIN ? HSW_NETDEV_FRAME_MIN : out;
    VMK_ReturnStatus st = room ? vmk_PktAllocWithHeadroom(alloc, (uint16_t)room, &pkt) : vmk_PktAlloc(alloc, &pkt);
    if (st != VMK_OK) {
        hsw_netdev_port.count_backend_drops(rx->port, 1, hsw_netdev_drop::no_packet);
        return false;
    }
    if (large)
        vmk_PktSetLargeTcp(pkt, off->mss);
    if (off && (off->csum || large))
        vmk_PktSetMustCsum(pkt);
    vmk_PktCopyBytesIn(pkt, 0, frame, head);
    if (skip)
        vmk_PktCopyBytesIn(pkt, head, frame + head + skip, len - head - skip);
    vmk_PktVlanIDSet(pkt, tci & 0xFFF);
    vmk_PktPrioritySet(pkt, (uint8_t)(tci >> 13));
    vmk_PktListAppendPkt(list, pkt);
    return true;
}

// Reads what waits, frame by frame; -1 on an error that ends the receive side.
static int hsw_netdev_rx_frames(hsw_netdev_rx *rx, vmk_PktList list)
{
    static thread_local uint8_t buf[HSW_NETDEV_RX_BUF];
    int got = 0;
    for (uint32_t i = 0; i < HSW_NETDEV_RX_BURST; i++) {
        uint16_t tci = 0;
        int len = rx->read_frame(rx, buf, sizeof(buf), &tci);
        if (len < 0)
            return -1;
        if (len == 0)
            break;
        const hsw_netdev_offload *off = rx->rx_offload.mss || rx->rx_offload.csum ? &rx->rx_offload : nullptr;
        if (hsw_netdev_rx_put(rx, list, buf, (uint32_t)len, tci, false, off))
            got++;
        else if ((uint32_t)len <= (off && off->mss ? VMK_PKT_FRAME_MAX : HSW_NETDEV_FRAME_MAX))
            break;  // no packet
    }
    return got;
}

static void hsw_netdev_rx_loop(hsw_netdev_rx *rx)
{
    char name[16];
    snprintf(name, sizeof(name), "hswrx%u", rx->queue);
    pthread_setname_np(pthread_self(), name);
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
        rx->headroom = hsw_netdev_port.headroom(rx->port);
        bool failed = false;
        // A burst reader goes on while full bursts wait: no poll between them.
        for (;;) {
            int got = rx->read_burst ? rx->read_burst(rx, list, HSW_NETDEV_RX_BURST) : hsw_netdev_rx_frames(rx, list);
            if (got < 0) {
                rx->errors.fetch_add(1);
                failed = true;
            }
            if (!vmk_PktListIsEmpty(list)) {
                hsw_netdev_tx_batch_begin();
                hsw_netdev_port.receive_queue(rx->port, rx->queue, list);
                hsw_netdev_tx_batch_end();
            }
            if (!rx->read_burst || got < (int)HSW_NETDEV_RX_BURST || !rx->running.load(std::memory_order_relaxed))
                break;
        }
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
