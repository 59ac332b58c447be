// Module state and internal calls of the control-packet device module,
// shared by its units (device table, device file operations, kernel
// sockets, NetFlow export device). hsw/ctldev.h lists what it exports.
#pragma once
#include <cstdint>

#include <hsw/ctldev.h>
#include <hsw/qvs_call_count.h>
#include <hsw/qvs_log_registration.h>

#include "dvs/vmk_portset.h"
#include "vmk/vmk.h"
#include "vmk/vmk_chardev.h"
#include "vmk/vmk_socket.h"

namespace ctldev {

inline constexpr const char *CTLDEV_VERSION = "1.0.0";
inline constexpr uint16_t CTLDEV_MAJOR = 95;

// Statuses.
inline constexpr VMK_ReturnStatus CTLDEV_FAILURE = 0x0bad0001;
inline constexpr VMK_ReturnStatus CTLDEV_IN_USE = 0x0bad0004;
inline constexpr VMK_ReturnStatus CTLDEV_NO_PACKET = 0x0bad0014;
inline constexpr VMK_ReturnStatus CTLDEV_COPY_FAILED = 0x0bad0017;
inline constexpr VMK_ReturnStatus CTLDEV_NOT_OPEN = 0x0bad0030;

// Notification frames the first device holds at most: while nobody reads
// them (no daemon) the newer ones are refused, so the list stays bounded.
inline constexpr uint32_t CTLDEV_NOTIFY_LIST_MAX = 1024;

// One control-packet device.
struct ctldev_device_t {
    char name[32];
    uint16_t major;
    uint16_t minor;
    uint8_t in_use;
    uint8_t connected;
    uint32_t port_id;
    vmk_Lock lock;
    vmk_PktList cp_list;
    vmk_PktList notify_list;
    uint8_t mac[6];
    vmk_CharDev handle;
};

// The module record.
struct l2_module_t {
    vmk_ModuleID module_id;
    vmk_LogComponent log;
    vmk_LockDomainID lock_domain;
};

extern l2_module_t l2;
extern vmk_HeapID ctldev_heap;
extern ctldev_device_t ctldev_devices[CTLDEV_NUM_DEVICES];
extern uint32_t qk_debug_print_ctldev;
extern uint32_t qk_debug_print_ctldev_socket;
extern uint32_t qk_debug_print_ctldev_nf;

// --- Module (ctldev_module.cpp) ----------------------------------------------------

VMK_ReturnStatus init_module(void);
void cleanup_module(void);
// The module's print routine.
void qk_log_print(uint32_t module, uint32_t level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
#define CTLDEV_LOG(flags, level, ...)                         \
    do {                                                      \
        if (__atomic_load_n(&(flags), __ATOMIC_RELAXED) & (level)) \
            ::ctldev::qk_log_print(1, (level), __VA_ARGS__);  \
    } while (0)
#define CTLDEV_ERR(flags, ...) CTLDEV_LOG((flags), 0x80, __VA_ARGS__)
#define CTLDEV_DBG(flags, ...) CTLDEV_LOG((flags), 0x10, __VA_ARGS__)

// Removal of one device: the unload form (name null) or the switch-remove
// form.
void l2Remove(ctldev_device_t *dev, const char *name, int direct);

// --- Device file operations and port traffic (ctldev_dev.cpp) -------------------------

extern const vmk_CharDevOps ctldev_l2_ops;
// The module-wide read preference: 1 notifications first, 0 control-plane
// frames first.
extern uint32_t ctldev_read_pref;
VMK_ReturnStatus l2Rx(void *device, vmk_PktList list);
// Disconnects a device's port: acquires its portset mutably (nested under a
// hold of the caller's), disconnects, releases.
VMK_ReturnStatus ctldev_disconnect_port(uint32_t port_id);
// Appends n bytes to a packet's frame (the frame grows by n), from kernel
// memory when kernel_src is set, else from user memory at user_src.
VMK_ReturnStatus your_AppendBytes(vmk_PktHandle *pkt, const void *kernel_src, vmk_UserAddr user_src, uint32_t n);

// --- Kernel sockets (ctldev_socket.cpp) ---------------------------------------------

void qk_socket_initialize(void);
int qk_socket_nf_init(void);
int qk_socket_nf_send(const void *datagram, uint32_t size);
void qk_socket_nf_cleanup(void);
// Open sockets (tests).
int qk_socket_open_count(void);

// --- NetFlow export device (ctldev_nf.cpp) -------------------------------------------

VMK_ReturnStatus init_module_nf(void);
void cleanup_module_nf(void);

}  // namespace ctldev
