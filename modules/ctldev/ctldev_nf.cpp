// The NetFlow export device "_$none$l210": the daemon's NetFlow exporter
// writes whole IPv4/UDP datagrams to it, one per write, and the module sends
// each through its kernel NetFlow socket. Writes are refused until the
// device is enabled with the enable code.
#include <cstdio>
#include <cstring>

#include "ctldev_internal.h"

namespace ctldev {

namespace {

constexpr uint16_t CTLDEV_NF_MINOR = 11;

struct ctldev_nf_device_t {
    char name[32];
    uint16_t major;
    uint16_t minor;
    uint8_t in_use;
    uint8_t enabled;
    vmk_CharDev handle;
};

ctldev_nf_device_t ctldev_nf_device;
vmk_HeapID ctldev_nf_heap;

ctldev_nf_device_t *nf_device(vmk_CharDevFdAttr *attr, const char *fn, bool tagged)
{
    ctldev_nf_device_t *dev = attr ? static_cast<ctldev_nf_device_t *>(attr->deviceData) : nullptr;
    if (!dev || dev != &ctldev_nf_device || dev->minor != CTLDEV_NF_MINOR) {
        if (tagged)
            CTLDEV_ERR(qk_debug_print_ctldev_nf, "PLFMESX_INV_PARAMS %s: No device for major %u, minor %u", fn,
                       dev ? dev->major : 0, dev ? dev->minor : 0);
        else
            CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: No device for major %u, minor %u", fn, dev ? dev->major : 0,
                       dev ? dev->minor : 0);
        return nullptr;
    }
    return dev;
}

// Reads a 16-bit header field in host byte order.
uint16_t nf_field16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

bool nf_valid_datagram(const uint8_t *d, uint32_t n)
{
    return d[0] == 0x45 && d[9] == 17 && nf_field16(d + 2) == n && (nf_field16(d + 6) & 0x1fff) == 0;
}

VMK_ReturnStatus nfOpen(vmk_CharDevFdAttr *attr)
{
    const char *fn = "nfOpen";
    ctldev_nf_device_t *dev = nf_device(attr, fn, true);
    if (!dev)
        return CTLDEV_FAILURE;
    uint8_t expected = 0;
    if (!__atomic_compare_exchange_n(&dev->in_use, &expected, (uint8_t)1, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Device in use for major %u, minor %u", fn, dev->major, dev->minor);
        return CTLDEV_IN_USE;
    }
    if (qk_socket_nf_init() != 0) {
        CTLDEV_ERR(qk_debug_print_ctldev_nf, "PLFMESX_INTERNAL_ERR %s: Couldn't initialize device for major %u, minor %u",
                   fn, dev->major, dev->minor);
        __atomic_store_n(&dev->in_use, (uint8_t)0, __ATOMIC_RELEASE);
        return CTLDEV_FAILURE;
    }
    if (vmk_ModuleIncUseCount(l2.module_id) != VMK_OK) {
        CTLDEV_ERR(qk_debug_print_ctldev_nf,
                   "PLFMESX_INTERNAL_ERR %s: Couldn't increment device use count for major %u, minor %u", fn, dev->major,
                   dev->minor);
        qk_socket_nf_cleanup();
        __atomic_store_n(&dev->in_use, (uint8_t)0, __ATOMIC_RELEASE);
        return CTLDEV_FAILURE;
    }
    CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Opened device for major %u, minor %u", fn, dev->major, dev->minor);
    return VMK_OK;
}

VMK_ReturnStatus nfClose(vmk_CharDevFdAttr *attr)
{
    const char *fn = "nfClose";
    ctldev_nf_device_t *dev = nf_device(attr, fn, true);
    if (!dev)
        return CTLDEV_FAILURE;
    if (!__atomic_load_n(&dev->in_use, __ATOMIC_ACQUIRE)) {
        CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Device not in use for major %u, minor %u", fn, dev->major,
                   dev->minor);
        return CTLDEV_NOT_OPEN;
    }
    __atomic_store_n(&dev->enabled, (uint8_t)0, __ATOMIC_RELEASE);
    qk_socket_nf_cleanup();
    vmk_ModuleDecUseCount(l2.module_id);
    __atomic_store_n(&dev->in_use, (uint8_t)0, __ATOMIC_RELEASE);
    CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Closed device for major %u, minor %u", fn, dev->major, dev->minor);
    return VMK_OK;
}

VMK_ReturnStatus nfIoctl(vmk_CharDevFdAttr *attr, uint32_t cmd, uint64_t arg, vmk_IoctlCallerSize, int32_t *)
{
    const char *fn = "nfIoctl";
    ctldev_nf_device_t *dev = nf_device(attr, fn, true);
    if (!dev)
        return CTLDEV_FAILURE;
    if (cmd != CTLDEV_NF_IOCTL_ENABLE && cmd != CTLDEV_NF_IOCTL_DISABLE)
        return CTLDEV_FAILURE;
    uint32_t code;
    if (vmk_CopyFromUser(&code, (vmk_UserAddr)arg, sizeof(code)) != VMK_OK) {
        CTLDEV_ERR(qk_debug_print_ctldev_nf, "PLFMESX_VMW_ERR %s: Couldn't copy from user space", fn);
        return CTLDEV_FAILURE;
    }
    if (cmd == CTLDEV_NF_IOCTL_ENABLE && code == CTLDEV_NF_ENABLE_CODE) {
        __atomic_store_n(&dev->enabled, (uint8_t)1, __ATOMIC_RELEASE);
        return VMK_OK;
    }
    if (cmd == CTLDEV_NF_IOCTL_DISABLE && code == CTLDEV_NF_DISABLE_CODE) {
        __atomic_store_n(&dev->enabled, (uint8_t)0, __ATOMIC_RELEASE);
        return VMK_OK;
    }
    return CTLDEV_FAILURE;
}

VMK_ReturnStatus nfWrite(vmk_CharDevFdAttr *attr, vmk_UserAddr buffer, uint32_t nbytes, int32_t *count)
{
    const char *fn = "nfWrite";
    *count = 0;
    ctldev_nf_device_t *dev = nf_device(attr, fn, false);
    if (!dev)
        return CTLDEV_FAILURE;
    if (!__atomic_load_n(&dev->enabled, __ATOMIC_ACQUIRE))
        return CTLDEV_FAILURE;
    if (!buffer || nbytes < CTLDEV_NF_MIN_DATAGRAM || nbytes > CTLDEV_NF_MAX_DATAGRAM) {
        CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Invalid parameter; buffer: %p, nbytes: %u", fn,
                   (void *)(uintptr_t)buffer, nbytes);
        return CTLDEV_FAILURE;
    }
    uint8_t *buf = static_cast<uint8_t *>(vmk_HeapAlloc(ctldev_nf_heap, nbytes));
    if (!buf) {
        CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Failed to allocate kernel space buffer", fn);
        return CTLDEV_FAILURE;
    }
    VMK_ReturnStatus st = CTLDEV_FAILURE;
    if (vmk_CopyFromUser(buf, buffer, nbytes) != VMK_OK) {
        CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Failed to copy buffer from user space", fn);
    } else if (!nf_valid_datagram(buf, nbytes)) {
        CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Failed to validate buffer", fn);
    } else {
        int sent = qk_socket_nf_send(buf, nbytes);
        if (sent == (int)nbytes) {
            CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Successfully wrote buffer to device %s; wrote all %u bytes", fn,
                       dev->name, nbytes);
            *count = (int32_t)nbytes;
            st = VMK_OK;
        } else if (sent >= 0) {
            CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Failed to write entire buffer to device %s; wrote %d of %u bytes",
                       fn, dev->name, sent, nbytes);
        } else {
            CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Failed to write buffer to device %s", fn, dev->name);
        }
    }
    vmk_HeapFree(ctldev_nf_heap, buf);
    return st;
}

const vmk_CharDevOps ctldev_nf_ops = {nfOpen, nfClose, nfIoctl, nullptr, nullptr, nfWrite};

}  // namespace

VMK_ReturnStatus init_module_nf(void)
{
    const char *fn = "init_module_nf";
    vmk_HeapCreateProps hp = {};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    hp.module = l2.module_id;
    vmk_NameInitialize(&hp.name, "ctldev_nf");
    hp.initial = 1500;
    hp.max = 7500;
    if (vmk_HeapCreate(&hp, &ctldev_nf_heap) != VMK_OK) {
        ctldev_nf_heap = VMK_INVALID_HEAP_ID;
        return CTLDEV_FAILURE;
    }
    memset(&ctldev_nf_device, 0, sizeof(ctldev_nf_device));
    snprintf(ctldev_nf_device.name, sizeof(ctldev_nf_device.name), "%s%u", CTLDEV_NAME_PREFIX, 10u);
    // Complete before it is registered: an opener may come at once.
    ctldev_nf_device.major = CTLDEV_MAJOR;
    ctldev_nf_device.minor = CTLDEV_NF_MINOR;
    CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Registering char device %s", fn, ctldev_nf_device.name);
    if (vmk_CharDevRegister(l2.module_id, ctldev_nf_device.name, &ctldev_nf_ops, &ctldev_nf_device,
                            &ctldev_nf_device.handle) != VMK_OK) {
        CTLDEV_ERR(qk_debug_print_ctldev_nf, "PLFMESX_VMW_ERR %s: Couldn't register char device %s", fn,
                   ctldev_nf_device.name);
        memset(&ctldev_nf_device, 0, sizeof(ctldev_nf_device));
        vmk_HeapDestroy(ctldev_nf_heap);
        ctldev_nf_heap = VMK_INVALID_HEAP_ID;
        return CTLDEV_FAILURE;
    }
    return VMK_OK;
}

void cleanup_module_nf(void)
{
    const char *fn = "cleanup_module_nf";
    if (ctldev_nf_device.major) {
        CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Unregistering char device %s", fn, ctldev_nf_device.name);
        vmk_CharDevUnregister(ctldev_nf_device.handle);
    }
    if (__atomic_load_n(&ctldev_nf_device.in_use, __ATOMIC_ACQUIRE)) {
        CTLDEV_DBG(qk_debug_print_ctldev_nf, "%s: Warning: char device %s removed while still in use", fn,
                   ctldev_nf_device.name);
        vmk_ModuleDecUseCount(l2.module_id);
    }
    memset(&ctldev_nf_device, 0, sizeof(ctldev_nf_device));
    qk_socket_nf_cleanup();
    if (ctldev_nf_heap) {
        vmk_HeapDestroy(ctldev_nf_heap);
        ctldev_nf_heap = VMK_INVALID_HEAP_ID;
    }
}

}  // namespace ctldev
