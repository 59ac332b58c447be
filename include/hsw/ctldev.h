// What the control-packet device module (ctldev) exports to the host
// binding module, the data path and the control tunnel module, and the
// constants its devices share with the daemon.
#pragma once
#include <cstdint>

#include <hsw/export.h>
#include <hsw/qvs_log_registration.h>

#include "dvs/vmk_portset.h"

// Devices: "_$none$l2" followed by 0 to 9, and the NetFlow export device
// "_$none$l210", under "/vmfs/devices/char/vmkdriver/".
#define CTLDEV_NAME_PREFIX "_$none$l2"
#define CTLDEV_NUM_DEVICES 10

// Ioctls of the control-packet devices (argument: 6 bytes of MAC address).
enum : uint32_t {
    L2_DEVICE_SET_MAC_ADDR = 1,
    L2_DEVICE_UPDATE_ETH_FRP = 5,
};

// Ioctls of the NetFlow export device (argument: a 32-bit code).
enum : uint32_t {
    CTLDEV_NF_IOCTL_ENABLE = 0,
    CTLDEV_NF_IOCTL_DISABLE = 1,
};
inline constexpr uint32_t CTLDEV_NF_ENABLE_CODE = 0x4e464531;   // "NFE1"
inline constexpr uint32_t CTLDEV_NF_DISABLE_CODE = 0x4e464430;  // "NFD0"
inline constexpr uint32_t CTLDEV_NF_MIN_DATAGRAM = 28;
inline constexpr uint32_t CTLDEV_NF_MAX_DATAGRAM = 1500;

// Connects the first free device's port to the portset; its name goes into
// name (at least 32 bytes). The port ID, 0 on failure.
QK_EXPORT uint32_t ctldev_add_device(vmk_Portset *ps, char *name, const char *unused);
// Disconnects the device whose port has that ID (the device stays
// registered). 0 always.
QK_EXPORT int ctldev_remove_device(const char *ps_name, uint32_t port_id, int direct);
// Queues a notification frame on the first device.
QK_EXPORT VMK_ReturnStatus ctldev_notify_write_packet(const void *bytes, uint32_t length);

QK_EXPORT void qvs_l2_log_registration(qvs_log_registration_t *reg);
QK_EXPORT void qvs_l2_log_deregistration(void);
QK_EXPORT int qvs_set_l2_logging(int on);
QK_EXPORT int qvs_l2_log_check(void);

// Kernel sockets: datagrams with their IPv4 header built by the caller, sent
// to the header's destination.
QK_EXPORT int qk_socket_init(void);
QK_EXPORT int qk_socket_send(const void *datagram, uint32_t size);
QK_EXPORT int qk_socket_send_dont_wait(const void *datagram, uint32_t size);
QK_EXPORT void qk_socket_cleanup(void);
QK_EXPORT int qk_socket_gre_init(void);
QK_EXPORT int qk_socket_gre_send(const void *packet, uint32_t size);
QK_EXPORT void qk_socket_gre_cleanup(void);
QK_EXPORT uint32_t qk_net_if_ip_addr(void);
// The control tunnel's own IPv4 address, as the tunnel module stores it.
extern QK_EXPORT uint32_t qk_stun_l3_ip;
