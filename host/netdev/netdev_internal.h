// Internals of the port backends.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <linux/filter.h>

#include "netdev/netdev.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"

// A received frame's buffer: the largest packet and a tag.
inline constexpr uint32_t HSW_NETDEV_RX_BUF = VMK_PKT_FRAME_MAX + 4;

VMK_ReturnStatus hsw_netdev_mem_open(vmk_SwitchPortID port, hsw_netdev **out);
VMK_ReturnStatus hsw_netdev_tap_open(const std::string &arg, vmk_SwitchPortID port, hsw_netdev **out,
                                     std::string *err, const uint8_t *mac);
VMK_ReturnStatus hsw_netdev_afpacket_open(const std::string &arg, vmk_SwitchPortID port, hsw_netdev **out,
                                          std::string *err);

VMK_ReturnStatus hsw_netdev_errno_status(int err);

// The receive side of a backend on a file descriptor: a thread that waits
// for frames, reads what is there (up to HSW_NETDEV_RX_BURST) and hands it to
// the switch as one list, as one receive queue of the port.
struct hsw_netdev_rx {
    int fd = -1;
    int stop_fd = -1;
    vmk_SwitchPortID port = 0;
    uint32_t queue = 0;   // the port's receive queue it feeds
    // The port's receive headroom, read again at each wake-up.
    uint32_t headroom = 0;
    // Reads one frame without waiting: its length (tag removed, tci set), 0
    // when none waits, -1 on an error that ends the receive side.
    int (*read_frame)(hsw_netdev_rx *rx, uint8_t *buf, uint32_t len, uint16_t *tci) = nullptr;
    // The offloads of the frame read_frame returned last (a tap's header).
    hsw_netdev_offload rx_offload{};
    // Instead of read_frame: appends up to max waiting frames to the list
    // (through hsw_netdev_rx_put) without waiting; how many, -1 on an error
    // that ends the receive side.
    int (*read_burst)(hsw_netdev_rx *rx, vmk_PktList list, uint32_t max) = nullptr;
    // A second descriptor the thread watches (the interface's link events),
    // and what it does when that one is readable; and once at start.
    int event_fd = -1;
    void (*on_event)(hsw_netdev_rx *rx, bool at_start) = nullptr;
    void *ctx = nullptr;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> oversize{0};
    std::atomic<uint64_t> errors{0};
};

VMK_ReturnStatus hsw_netdev_rx_start(hsw_netdev_rx *rx);
// A received frame as a NIC delivers it: a runt padded to the Ethernet
// minimum, the tag (tci) as metadata; strip_tag: the frame still carries
// its 802.1Q tag, which moves into the metadata. False when it was dropped
// (oversize, no packet).
// off: the offloads the sender asked for (null: none), which become the
// packet's marks; a large TCP frame may pass the frame limit.
bool hsw_netdev_rx_put(hsw_netdev_rx *rx, vmk_PktList list, const uint8_t *frame, uint32_t len, uint16_t tci,
                       bool strip_tag, const hsw_netdev_offload *off = nullptr);
void hsw_netdev_rx_stop(hsw_netdev_rx *rx);

// Around a receive thread's hand-over of a burst to the switch: what the
// burst's transmits put into a backend's transmit ring is sent with one
// system call a ring at the end, not with one for each transmit (frames of
// different flows each go out with their own).
HSW_HOST_API void hsw_netdev_tx_batch_begin();
HSW_HOST_API void hsw_netdev_tx_batch_end();

// Link helpers (netdev_link.cpp): interface up or down in the host's own
// network namespace; moves an interface into a named network namespace.
VMK_ReturnStatus hsw_link_set_up(const char *ifname, bool up, std::string *err);
// The interface is up in the namespace.
VMK_ReturnStatus hsw_link_move_to_netns(const char *ifname, const char *netns, std::string *err);
VMK_ReturnStatus hsw_link_set_mac(const char *ifname, const uint8_t mac[6], std::string *err);

// The afpacket fanout group's program: a hash of each frame's flow, which
// picks its socket (the kernel takes it modulo the group's size). The flow
// is the MAC addresses and VLAN tag, and for IPv4 and IPv6 the addresses
// and, for TCP and UDP, the ports (none for an IPv4 fragment, so that all
// fragments of a datagram go one way). Cheaper for the CPU that delivers
// the frame than the kernel's own flow hash (a dissection and a keyed hash).
HSW_HOST_API std::vector<sock_filter> hsw_netdev_flow_program();

// Of n queues, the one of a frame's flow (the frame from its MAC header on,
// tci its tag when out of band): a hash of its MAC addresses and tags and,
// for IPv4 and IPv6, its addresses and the ports of TCP and UDP (none for an
// IPv4 fragment, so that all fragments of a datagram go one way).
HSW_HOST_API uint32_t hsw_netdev_flow_queue(const uint8_t *frame, uint32_t len, uint16_t tci, uint32_t n);
