// File operations of the control-packet devices and the traffic of their
// ports: frames the switch sends to a device's port and the data path's
// notifications are read one whole frame at a time; each write enters the
// switch as a frame received on the device's port.
#include <atomic>
#include <cstring>

#include "ctldev_internal.h"

namespace ctldev {

uint32_t ctldev_read_pref = 1;

namespace {

ctldev_device_t *l2_device(vmk_CharDevFdAttr *attr, const char *fn)
{
    ctldev_device_t *dev = attr ? static_cast<ctldev_device_t *>(attr->deviceData) : nullptr;
    uint16_t minor = dev ? dev->minor : 0;
    if (!dev || minor < 1 || minor > CTLDEV_NUM_DEVICES || &ctldev_devices[minor - 1] != dev) {
        CTLDEV_ERR(qk_debug_print_ctldev, "%s: No device for major %d, minor %d", fn, dev ? dev->major : 0, minor);
        return nullptr;
    }
    return dev;
}

// A new packet with room for n bytes and an empty frame.
VMK_ReturnStatus l2_new_packet(const char *fn, uint32_t n, vmk_PktHandle **out)
{
    if (vmk_PktAlloc(n, out) != VMK_OK) {
        CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_NO_MEMORY %s: Failed to alloc pkt", fn);
        return CTLDEV_NO_PACKET;
    }
    VMK_ReturnStatus st = vmk_PktFrameLenSet(*out, 0);
    if (st != VMK_OK)
        vmk_PktRelease(*out);
    return st;
}

}  // namespace

// Appends n bytes to the packet's frame, which grows by n: from user memory
// (a write) or from kernel memory (a notification). A new packet's buffer is
// writable; one that is not is an internal fault and nothing is appended.
VMK_ReturnStatus your_AppendBytes(vmk_PktHandle *pkt, const void *kernel_src, vmk_UserAddr user_src, uint32_t n)
{
    const char *fn = "your_AppendBytes";
    if (!vmk_PktIsBufDescWritable(pkt)) {
        CTLDEV_ERR(qk_debug_print_ctldev, "ASSERT: %s Packet buffer not writable", fn);
        return CTLDEV_FAILURE;
    }
    uint32_t at = vmk_PktFrameLenGet(pkt);
    VMK_ReturnStatus st = vmk_PktFrameLenSet(pkt, at + n);
    if (st != VMK_OK || n == 0)
        return st;
    uint8_t *to = vmk_PktFrameMappedPointerGet(pkt) + at;
    if (kernel_src) {
        memcpy(to, kernel_src, n);
        return VMK_OK;
    }
    return vmk_CopyFromUser(to, user_src, n);
}

namespace {

// Copies the first n bytes of a frame to user memory.
VMK_ReturnStatus l2_copy_frame_to_user(vmk_UserAddr buf, vmk_PktHandle *pkt, uint32_t n)
{
    if (vmk_PktFrameMappedLenGet(pkt) >= n)
        return vmk_CopyToUser(buf, vmk_PktFrameMappedPointerGet(pkt), n);
    uint8_t *tmp = static_cast<uint8_t *>(vmk_HeapAlloc(ctldev_heap, n));
    if (!tmp)
        return CTLDEV_FAILURE;
    VMK_ReturnStatus st = vmk_PktCopyBytesOut(tmp, n, 0, pkt);
    if (st == VMK_OK)
        st = vmk_CopyToUser(buf, tmp, n);
    vmk_HeapFree(ctldev_heap, tmp);
    return st;
}

VMK_ReturnStatus l2Open(vmk_CharDevFdAttr *attr)
{
    const char *fn = "l2Open";
    ctldev_device_t *dev = l2_device(attr, fn);
    if (!dev)
        return CTLDEV_FAILURE;
    uint8_t expected = 0;
    if (!__atomic_compare_exchange_n(&dev->in_use, &expected, (uint8_t)1, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        CTLDEV_DBG(qk_debug_print_ctldev, "%s: Device in use for major %d, minor %d", fn, dev->major, dev->minor);
        return CTLDEV_IN_USE;
    }
    CTLDEV_DBG(qk_debug_print_ctldev, "%s: Opened device for major %d, minor %d", fn, dev->major, dev->minor);
    VMK_ReturnStatus st = vmk_ModuleIncUseCount(l2.module_id);
    if (st != VMK_OK) {
        __atomic_store_n(&dev->in_use, (uint8_t)0, __ATOMIC_RELEASE);
        return st;
    }
    return VMK_OK;
}

VMK_ReturnStatus l2Close(vmk_CharDevFdAttr *attr)
{
    const char *fn = "l2Close";
    ctldev_device_t *dev = l2_device(attr, fn);
    if (!dev)
        return CTLDEV_FAILURE;
    if (!__atomic_load_n(&dev->in_use, __ATOMIC_ACQUIRE))
        return CTLDEV_NOT_OPEN;
    __atomic_store_n(&dev->in_use, (uint8_t)0, __ATOMIC_RELEASE);
    vmk_SpinlockLock(dev->lock);
    vmk_PktListReleaseAllPkts(dev->cp_list);
    vmk_PktListReleaseAllPkts(dev->notify_list);
    vmk_SpinlockUnlock(dev->lock);
    CTLDEV_DBG(qk_debug_print_ctldev, "%s: Closed device for major %d, minor %d", fn, dev->major, dev->minor);
    return vmk_ModuleDecUseCount(l2.module_id);
}

VMK_ReturnStatus l2Read(vmk_CharDevFdAttr *attr, vmk_UserAddr buffer, uint32_t nbytes, int32_t *count)
{
    const char *fn = "l2Read";
    *count = 0;
    ctldev_device_t *dev = l2_device(attr, fn);
    if (!dev)
        return CTLDEV_FAILURE;
    vmk_SpinlockLock(dev->lock);
    vmk_PktList from = nullptr;
    vmk_PktHandle *pkt = nullptr;
    if (__atomic_load_n(&ctldev_read_pref, __ATOMIC_RELAXED) == 1 || vmk_PktListIsEmpty(dev->cp_list)) {
        pkt = vmk_PktListGetFirstPkt(dev->notify_list);
        if (pkt) {
            __atomic_store_n(&ctldev_read_pref, 0u, __ATOMIC_RELAXED);
            CTLDEV_DBG(qk_debug_print_ctldev, "Notification packet (0x%p)", (void *)pkt);
            from = dev->notify_list;
        }
    }
    if (!pkt) {
        pkt = vmk_PktListGetFirstPkt(dev->cp_list);
        if (!pkt) {
            vmk_SpinlockUnlock(dev->lock);
            return CTLDEV_FAILURE;
        }
        __atomic_store_n(&ctldev_read_pref, 1u, __ATOMIC_RELAXED);
        CTLDEV_DBG(qk_debug_print_ctldev, "CP packet (0x%p)", (void *)pkt);
        from = dev->cp_list;
    }
    uint32_t len = vmk_PktFrameLenGet(pkt);
    uint32_t n = nbytes < len ? nbytes : len;
    VMK_ReturnStatus st = l2_copy_frame_to_user(buffer, pkt, n);
    vmk_PktRelease(vmk_PktListPopFirstPkt(from));
    *count = st == VMK_OK ? (int32_t)n : 0;
    vmk_SpinlockUnlock(dev->lock);
    return st;
}

// Hands one frame to the switch's input for the device's port.
VMK_ReturnStatus l2Tx(ctldev_device_t *dev, uint32_t port, vmk_PktHandle *pkt)
{
    const char *fn = "l2Tx";
    (void)dev;
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    vmk_PktList list = reinterpret_cast<vmk_PktList>(space);
    vmk_PktListInit(list);
    vmk_PktListAppendPkt(list, pkt);
    vmk_Portset *ps;
    VMK_ReturnStatus st = vmk_PortsetAcquireByPortID(port, VMK_PORTSET_HANDLE_IMMUTABLE, &ps);
    if (st == VMK_OK) {
        st = vmk_PortInput(port, list);
        vmk_PortsetRelease(ps);
    }
    if (st != VMK_OK)
        CTLDEV_DBG(qk_debug_print_ctldev, "%s: Failed Port_Input: %d", fn, st);
    vmk_PktListReleaseAllPkts(list);
    return st;
}

VMK_ReturnStatus l2CommonWrite(ctldev_device_t *dev, vmk_UserAddr buffer, uint32_t nbytes, int32_t *count)
{
    const char *fn = "l2Write";
    *count = 0;
    uint32_t port = __atomic_load_n(&dev->port_id, __ATOMIC_ACQUIRE);
    if (port == 0) {
        CTLDEV_DBG(qk_debug_print_ctldev, "%s: Invalid port ID, not sending packet", fn);
        return VMK_OK;
    }
    // A frame has at least its addresses; an empty write carries none.
    if (nbytes == 0)
        return VMK_BAD_PARAM;
    vmk_PktHandle *pkt;
    VMK_ReturnStatus st = l2_new_packet(fn, nbytes, &pkt);
    if (st != VMK_OK)
        return st;
    vmk_PktSrcPortIDSet(pkt, port);
    st = your_AppendBytes(pkt, nullptr, buffer, nbytes);
    if (st != VMK_OK) {
        vmk_PktRelease(pkt);
        return st;
    }
    st = l2Tx(dev, port, pkt);
    *count = (int32_t)nbytes;
    if (st == VMK_OK)
        CTLDEV_DBG(qk_debug_print_ctldev, "%s: L2 device : Write succeeded for device (%s) bytes (%d)", fn, dev->name,
                   nbytes);
    return st;
}

VMK_ReturnStatus l2Write(vmk_CharDevFdAttr *attr, vmk_UserAddr buffer, uint32_t nbytes, int32_t *count)
{
    *count = 0;
    ctldev_device_t *dev = l2_device(attr, "l2Write");
    if (!dev)
        return CTLDEV_FAILURE;
    return l2CommonWrite(dev, buffer, nbytes, count);
}

VMK_ReturnStatus l2Poll(vmk_CharDevFdAttr *attr, vmk_PollContext ctx, uint32_t *mask)
{
    *mask = 0;
    ctldev_device_t *dev = l2_device(attr, "l2Poll");
    if (!dev)
        return CTLDEV_FAILURE;
    vmk_SpinlockLock(dev->lock);
    if (!vmk_PktListIsEmpty(dev->cp_list) || !vmk_PktListIsEmpty(dev->notify_list))
        *mask |= VMK_POLL_READ;
    else
        vmk_CharDevPollContextSet(ctx, &l2);
    vmk_SpinlockUnlock(dev->lock);
    return VMK_OK;
}

// Reads the 6-byte MAC of an ioctl from user memory and stores it in the
// device's record.
VMK_ReturnStatus l2_copy_mac(ctldev_device_t *dev, uint64_t arg, const char *what)
{
    const char *fn = "l2Ioctl";
    uint8_t mac[6];
    if (vmk_CopyFromUser(mac, (vmk_UserAddr)arg, sizeof(mac)) != VMK_OK) {
        CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_VMW_ERR %s: Failed copying MAC from user memory", fn);
        return CTLDEV_FAILURE;
    }
    CTLDEV_DBG(qk_debug_print_ctldev, "%s: %s", fn, what);
    CTLDEV_DBG(qk_debug_print_ctldev, "%s: Setting srcMAC of device %s to %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", fn,
               dev->name, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    memcpy(dev->mac, mac, sizeof(mac));
    return VMK_OK;
}

// Code 1: the MAC the port gets when it is next connected.
VMK_ReturnStatus l2_device_set_mac_addr(ctldev_device_t *dev, uint64_t arg)
{
    return l2_copy_mac(dev, arg, "L2_DEVICE_SET_MAC_ADDR");
}

// Code 5: the MAC stored and, on a connected port, made the unicast address
// of the port's frame-routing policy at once. A port whose portset or policy
// is refused is forgotten (and disconnected when the policy was refused).
VMK_ReturnStatus l2_device_update_eth_frp(ctldev_device_t *dev, uint64_t arg)
{
    const char *fn = "l2Ioctl";
    VMK_ReturnStatus st = l2_copy_mac(dev, arg, "L2_DEVICE_UPDATE_ETH_FRP");
    if (st != VMK_OK)
        return st;
    uint32_t port = __atomic_load_n(&dev->port_id, __ATOMIC_ACQUIRE);
    if (port == 0) {
        CTLDEV_DBG(qk_debug_print_ctldev, "%s: Port not yet connected. Storing Mac address", fn);
        return VMK_OK;
    }
    vmk_EthFilter filter;
    memset(&filter, 0, sizeof(filter));
    memcpy(filter.unicastAddr, dev->mac, 6);
    vmk_Portset *ps;
    st = vmk_PortsetAcquireByPortID(port, VMK_PORTSET_HANDLE_MUTABLE, &ps);
    if (st != VMK_OK) {
        CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle %s %d ", fn,
                   vmk_StatusToString(st), port);
        __atomic_store_n(&dev->port_id, 0u, __ATOMIC_RELEASE);
        __atomic_store_n(&dev->connected, (uint8_t)0, __ATOMIC_RELEASE);
        return CTLDEV_FAILURE;
    }
    st = vmk_PortUpdateEthFRP(port, &filter);
    vmk_PortsetRelease(ps);
    if (st == VMK_OK)
        return VMK_OK;
    CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_VMW_ERR %s: Failed to set FRPolicy", fn);
    CTLDEV_DBG(qk_debug_print_ctldev, "%s: Disconnecting port %s", fn, dev->name);
    st = ctldev_disconnect_port(port);
    if (st != VMK_OK)
        CTLDEV_DBG(qk_debug_print_ctldev, "%s: Error in disconnecting port %s ", fn, vmk_StatusToString(st));
    __atomic_store_n(&dev->port_id, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&dev->connected, (uint8_t)0, __ATOMIC_RELEASE);
    return CTLDEV_FAILURE;
}

// Codes other than 1 and 5 do nothing and succeed.
VMK_ReturnStatus l2Ioctl(vmk_CharDevFdAttr *attr, uint32_t cmd, uint64_t arg, vmk_IoctlCallerSize, int32_t *)
{
    ctldev_device_t *dev = l2_device(attr, "l2Ioctl");
    if (!dev)
        return CTLDEV_FAILURE;
    if (cmd == L2_DEVICE_SET_MAC_ADDR)
        return l2_device_set_mac_addr(dev, arg);
    if (cmd == L2_DEVICE_UPDATE_ETH_FRP)
        return l2_device_update_eth_frp(dev, arg);
    return VMK_OK;
}

}  // namespace

const vmk_CharDevOps ctldev_l2_ops = {l2Open, l2Close, l2Ioctl, l2Poll, l2Read, l2Write};

VMK_ReturnStatus ctldev_disconnect_port(uint32_t port_id)
{
    vmk_Portset *ps;
    VMK_ReturnStatus st = vmk_PortsetAcquireByPortID(port_id, VMK_PORTSET_HANDLE_MUTABLE, &ps);
    if (st != VMK_OK)
        return st;
    st = vmk_PortsetDisconnectPort(ps, port_id);
    vmk_PortsetRelease(ps);
    return st;
}

VMK_ReturnStatus l2Rx(void *device, vmk_PktList list)
{
    const char *fn = "l2Rx";
    ctldev_device_t *dev = static_cast<ctldev_device_t *>(device);
    if (!__atomic_load_n(&dev->in_use, __ATOMIC_ACQUIRE)) {
        CTLDEV_DBG(qk_debug_print_ctldev, "%s: Device not in use (%d, %d)", fn, dev->major, dev->minor);
        return CTLDEV_FAILURE;
    }
    VMK_ReturnStatus st = VMK_OK;
    vmk_SpinlockLock(dev->lock);
    for (vmk_PktHandle *pkt = vmk_PktListGetFirstPkt(list); pkt; pkt = vmk_PktListGetNextPkt(list, pkt)) {
        vmk_PktHandle *copy;
        if (vmk_PktClone(pkt, &copy) != VMK_OK) {
            st = CTLDEV_COPY_FAILED;
            break;
        }
        vmk_PktListAppendPkt(dev->cp_list, copy);
    }
    vmk_CharDevWakePollers(&l2);
    vmk_SpinlockUnlock(dev->lock);
    return st;
}

}  // namespace ctldev

using namespace ctldev;

VMK_ReturnStatus ctldev_notify_write_packet(const void *bytes, uint32_t length)
{
    const char *fn = "ctldev_notify_write_packet";
    if (!bytes && length)
        return CTLDEV_FAILURE;
    vmk_PktHandle *pkt;
    VMK_ReturnStatus st = l2_new_packet(fn, length, &pkt);
    if (st != VMK_OK)
        return st;
    st = your_AppendBytes(pkt, bytes, 0, length);
    if (st != VMK_OK) {
        vmk_PktRelease(pkt);
        return st;
    }
    ctldev_device_t *dev = &ctldev_devices[0];
    vmk_SpinlockLock(dev->lock);
    bool full = vmk_PktListGetCount(dev->notify_list) >= CTLDEV_NOTIFY_LIST_MAX;
    if (!full)
        vmk_PktListAppendPkt(dev->notify_list, pkt);
    vmk_SpinlockUnlock(dev->lock);
    // Logged when the list fills, again only after it had room.
    static std::atomic<bool> full_logged{false};
    if (!full) {
        full_logged.store(false, std::memory_order_relaxed);
        return VMK_OK;
    }
    vmk_PktRelease(pkt);
    if (!full_logged.exchange(true, std::memory_order_relaxed))
        CTLDEV_ERR(qk_debug_print_ctldev, "PLFMESX_INTERNAL_WARN %s: %u notifications wait unread on %s; newer ones are dropped",
                   fn, CTLDEV_NOTIFY_LIST_MAX, dev->name);
    return CTLDEV_NO_PACKET;
}
