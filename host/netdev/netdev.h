// Port backends: what carries the frames of a host port.
//
//   mem                in-process queues (tests): frames sent out of the port
//                      are kept for the test, frames handed in enter the switch
//   tap:IF[@NETNS][/N] a tap device IF, moved into network namespace NETNS
//                      (a "VM") when given, and up; N queues (1 to 16,
//                      default 1), each flow of frames on one of them; it
//                      offers the namespace TCP segmentation and checksum
//                      offload (the packets' marks)
//   afpacket:IF[/N]    an existing interface (one end of a veth pair),
//                      typically an uplink; N switching threads (1 to 16,
//                      default 1), each flow of frames on one of them
//
// The VLAN tag travels as packet metadata inside the host: a backend that
// talks to a real interface takes an 802.1Q tag out of a received frame into
// the metadata and puts the metadata tag into a transmitted frame.
#pragma once
#include <cstdint>
#include <string>

#include <hsw/export.h>

#include "vmk/vmk_pktlist.h"
#include "vmk/vmk_types.h"

struct hsw_netdev;

// Where a backend lost a received frame before the switch.
enum class hsw_netdev_drop : uint8_t {
    ring,       // the kernel found no room in the receive ring (the socket's statistics)
    oversize,   // too long, cut short, or of a large send
    no_packet,  // no packet to copy it into
};

// What a backend calls of the switch port it carries: the frames it hands in
// (to the port's queue), the drops it counts and the link it sees. The
// distributed-switch framework's (dvs/dvs_netdev.cpp), set whole when the
// library is built.
struct hsw_netdev_port_calls {
    VMK_ReturnStatus (*receive)(vmk_SwitchPortID port, vmk_PktList list);
    VMK_ReturnStatus (*receive_queue)(vmk_SwitchPortID port, uint32_t queue, vmk_PktList list);
    void (*count_backend_drops)(vmk_SwitchPortID port, uint64_t n, hsw_netdev_drop why);
    VMK_ReturnStatus (*link_event)(vmk_SwitchPortID port, vmk_Bool up);
    // The headroom the port's received frames get (what its owner asked by
    // vmk_PortSetHeadroomLen; 0 when none or no such port).
    uint32_t (*headroom)(vmk_SwitchPortID port);
};
extern const hsw_netdev_port_calls hsw_netdev_port;
// The receive queues a backend may use (a port's, DVS_PORT_QUEUES).
inline constexpr uint32_t HSW_NETDEV_QUEUES = 16;

// One frame of a burst to send: its bytes (without tag), its tag, and the
// socket priority it leaves with through the interface's queues (0: none;
// such a frame goes straight to the driver).
struct hsw_netdev_frame {
    const uint8_t *data;
    uint32_t len;
    uint16_t tci;
    uint32_t priority;
};

// The offloads a frame asks of what sends it (the packet's marks): a TCP
// segmentation at mss bytes a segment (0: none), the completion of its TCP
// or UDP checksum, whose field holds the pseudo-header sum. encap: both are
// asked of the frame inside the frame's VXLAN header (an uplink that
// offloads VXLAN), each segment then with its own outer headers.
struct hsw_netdev_offload {
    uint32_t mss;
    bool csum;
    bool encap;
};

struct hsw_netdev_ops {
    const char *kind;
    // Sends one frame (without tag) with its tag (id | priority << 13, 0
    // for none).
    VMK_ReturnStatus (*transmit)(hsw_netdev *dev, const uint8_t *frame, uint32_t len, uint16_t tci);
    // Starts and stops handing received frames to the switch.
    VMK_ReturnStatus (*start)(hsw_netdev *dev);
    void (*stop)(hsw_netdev *dev);
    // The link the peer sees (virtual NIC link).
    VMK_ReturnStatus (*set_carrier)(hsw_netdev *dev, vmk_Bool up);
    void (*destroy)(hsw_netdev *dev);
    // Sets the MTU of the interface behind the port (null: the backend has
    // no interface of its own).
    VMK_ReturnStatus (*set_mtu)(hsw_netdev *dev, uint32_t mtu);
    // Sends n frames in as few system calls as it can (null: the host sends
    // them one by one with transmit). Returns how many went; when not all,
    // *st is the status of the first that did not.
    uint32_t (*transmit_burst)(hsw_netdev *dev, const hsw_netdev_frame *frames, uint32_t n, VMK_ReturnStatus *st);
    // Sends one frame with the offloads it asks for, done by the device
    // behind the port (null: the host does them and sends the result with
    // transmit).
    VMK_ReturnStatus (*transmit_offload)(hsw_netdev *dev, const uint8_t *frame, uint32_t len, uint16_t tci,
                                         const hsw_netdev_offload *off);
};

struct hsw_netdev {
    const hsw_netdev_ops *ops;
    vmk_SwitchPortID port;   // the host port it serves
    std::string spec;
    void *priv;
};

// Opens a backend by its spec text for a port. VMK_BAD_PARAM for an unknown
// kind or a bad text, the failing system call's status otherwise (err gets
// the reason). mac (null or all-zero: none) is the address of the port: a
// tap gets it before it comes up, in its namespace when it has one.
HSW_HOST_API VMK_ReturnStatus hsw_netdev_open(const char *spec, vmk_SwitchPortID port, hsw_netdev **out,
                                              std::string *err, const uint8_t *mac = nullptr);
HSW_HOST_API void hsw_netdev_close(hsw_netdev *dev);

// Frame buffers: a frame with its tag, as backends move them.
inline constexpr uint32_t HSW_NETDEV_FRAME_MAX = 9216 + 4;
// Received frames shorter than this are padded with zeros (no FCS).
inline constexpr uint32_t HSW_NETDEV_FRAME_MIN = 60;
inline constexpr uint32_t HSW_NETDEV_RX_BURST = 64;
// Frames a port's output hands to transmit_burst at a time.
inline constexpr uint32_t HSW_NETDEV_TX_BURST = 64;

// The offloads in software: calls emit with each segment of a large TCP
// frame (IPv4 or IPv6; lengths, identifications, sequence numbers, FIN and
// PSH on the last only, complete checksums), or once with the frame's
// checksum completed (as it is when its headers show no TCP or UDP checksum
// to complete). With encap the frame behind the outer IP, UDP and VXLAN
// headers is the one cut or completed; each segment's outer IP and UDP
// lengths, outer IPv4 identification and checksum follow it, and an outer
// UDP checksum that was not 0 is computed again. False for a large frame it
// cannot cut (emit not called), or when emit returned false.
HSW_HOST_API bool hsw_netdev_soft_offload(const uint8_t *frame, uint32_t len, const hsw_netdev_offload &off,
                                          bool (*emit)(void *arg, const uint8_t *frame, uint32_t len), void *arg);
// Where a frame's offloads work (untagged frame from its MAC header): the
// L4 header's offset, the checksum field's offset in it, the length of all
// headers and whether it is IPv6 TCP or IPv4 TCP (tcp) or UDP. False when
// it is not IPv4 or IPv6 with TCP or UDP directly behind the IP header.
struct hsw_netdev_l4 {
    uint32_t l3, l4, csum_field, hdr_len;
    bool ipv6, tcp;
};
HSW_HOST_API bool hsw_netdev_l4_of(const uint8_t *frame, uint32_t len, hsw_netdev_l4 *out);

// 802.1Q helpers. hsw_netdev_untag: when the frame carries a tag, removes it
// in place and returns the TCI (len shrinks by 4); 0 otherwise (len kept).
// A tag of VLAN 0 priority 0 is removed and reported as 0.
HSW_HOST_API uint16_t hsw_netdev_untag(uint8_t *frame, uint32_t *len, bool *tagged);
// Writes frame with tci inserted after the addresses into out (len + 4
// bytes); returns the new length.
HSW_HOST_API uint32_t hsw_netdev_tag(const uint8_t *frame, uint32_t len, uint16_t tci, uint8_t *out);
