// The data path stood in for the AIPC system test: a module that hswhost
// loads in qssnet's place. Its switch hooks bridge the first control-packet
// device's port and the uplink, so frames the daemon writes to "_$none$l20"
// leave on the uplink and frames from the uplink reach the device; its
// "qssnet" device answers the call requests the AIPC layer makes (domain id
// from the file "/tmp/aipc_domain" under the host root, 0 when absent; card
// number 5; the card's MACs; the management address 10.20.30.40; the L3
// control port "lo" as LTL 77). Every call
// is traced to the host log as "aipcdp: op N key K". The switch-mode record
// (op 1014) says supervisor mode, so hswdpa runs its supervisor loop.
#include <cstdio>
#include <cstring>
#include <fstream>

#include <hsw/ctldev.h>
#include <hsw/export.h>
#include <hsw/qk_dpa_indirect.h>
#include <hsw/qvs_trq.h>

#include "hook_double.h"
#include "uw/host_root.h"
#include "vmk/vmk.h"
#include "vmk/vmk_chardev.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_user.h"

namespace {

vmk_CharDev dp_dev = VMK_INVALID_CHARDEV;
uint32_t uplink_port;
qvs_switch_hooks_t recorded;

uint32_t domain_id()
{
    std::ifstream f(hsw_host_path("/tmp/aipc_domain"));
    uint32_t d = 0;
    f >> d;
    return d;
}

// Copies the frames of a list out of another port.
void forward(uint32_t to, vmk_PktList list)
{
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    vmk_PktList out = reinterpret_cast<vmk_PktList>(space);
    vmk_PktListInit(out);
    for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p; p = vmk_PktListGetNextPkt(list, p)) {
        uint32_t n = vmk_PktFrameLenGet(p);
        vmk_PktHandle *c;
        if (vmk_PktAlloc(n, &c) != VMK_OK)
            continue;
        uint8_t buf[2048];
        if (n > sizeof(buf) || vmk_PktCopyBytesOut(buf, n, 0, p) != VMK_OK) {
            vmk_PktRelease(c);
            continue;
        }
        vmk_PktCopyBytesIn(c, 0, buf, n);
        vmk_PktListAppendPkt(out, c);
    }
    qvs_transmit_packet_list(to, out);
    vmk_PktListReleaseAllPkts(out);
}

uint32_t bridge_to(uint32_t port)
{
    uint32_t dev0 = __atomic_load_n(&qk_l2_devices[0], __ATOMIC_ACQUIRE);
    uint32_t up = __atomic_load_n(&uplink_port, __ATOMIC_ACQUIRE);
    if (port == dev0)
        return up;
    if (port == up)
        return dev0;
    return 0;
}

int32_t bridge_list(uint32_t port, vmk_PktList list, uint32_t)
{
    if (uint32_t to = bridge_to(port))
        forward(to, list);
    vmk_PktListReleaseAllPkts(list);
    return 0;
}

int32_t bridge_packet(uint32_t port, vmk_PktHandle *pkt, uint32_t hdl)
{
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    vmk_PktList list = reinterpret_cast<vmk_PktList>(space);
    vmk_PktListInit(list);
    vmk_PktListAppendPkt(list, pkt);
    return bridge_list(port, list, hdl);
}

int32_t port_state(uint32_t event, qvs_portstate_t *r)
{
    if (r && r->type == QVS_PORT_TYPE_PHYSICAL && event == QVS_PORT_EVENT_CONNECT)
        __atomic_store_n(&uplink_port, r->port_id, __ATOMIC_RELEASE);
    return recorded.port_state(event, r);
}

// One call request: ioctl 0 with the 48-byte request as its argument.
VMK_ReturnStatus dp_ioctl(vmk_CharDevFdAttr *, uint32_t cmd, uint64_t arg, vmk_IoctlCallerSize, int32_t *)
{
    if (cmd != 0)
        return VMK_BAD_PARAM;
    qk_dpa_indirect_req req;
    VMK_ReturnStatus st = vmk_CopyFromUser(&req, (vmk_UserAddr)arg, sizeof(req));
    if (st != VMK_OK)
        return st;
    hsw_hostlog_printf("aipcdp: op %u key %u", req.opcode, req.ident);
    uint8_t out[376] = {};
    uint32_t n = 0;
    switch (req.opcode) {
    case 63: {
        uint32_t d = domain_id();
        memcpy(out, &d, 4);
        n = 4;
        break;
    }
    case 54: {
        uint32_t card = 5;
        memcpy(out, &card, 4);
        n = 4;
        break;
    }
    case 75: {
        const uint8_t m[6] = {0x02, 0x5a, 0x3d, 0x00, (uint8_t)(req.ident == 1 ? 1 : 0), 0x05};
        memcpy(out, m, 6);
        n = 8;
        break;
    }
    case 56: {
        const uint8_t ip[4] = {10, 20, 30, 40};  // the management address
        memcpy(out, ip, 4);
        n = 4;
        break;
    }
    case 956: {
        uint32_t ltl = 77, cap = 1;
        memcpy(out, &ltl, 4);
        memcpy(out + 4, &cap, 4);
        snprintf(reinterpret_cast<char *>(out + 8), 64, "lo");
        n = 72;
        break;
    }
    case 1014:
        out[232] = 1;  // supervisor mode
        n = 376;
        break;
    default:
        break;
    }
    req.status = QK_DPA_STATUS_OK;
    if (n && (req.flags1 & QK_DPA_FLAG_OUT) && req.ptr1) {
        uint32_t len = req.bsize1 < n ? req.bsize1 : n;
        st = vmk_CopyToUser((vmk_UserAddr)req.ptr1, out, len);
        if (st != VMK_OK)
            req.status = QK_DPA_STATUS_INVALID;
    }
    return vmk_CopyToUser((vmk_UserAddr)arg, &req, sizeof(req));
}

const vmk_CharDevOps dp_ops = {nullptr, nullptr, dp_ioctl, nullptr, nullptr, nullptr};

}  // namespace

QK_MODULE_ENTRY int init_module(void)
{
    hook_double::reset();
    recorded = hook_double::table();
    qvs_switch_hooks_t t = recorded;
    t.packet_receive = bridge_packet;
    t.packetlist_receive = bridge_list;
    t.port_state = port_state;
    if (qvs_register_switch_hooks(&t) != 0)
        return -1;
    if (vmk_CharDevRegister(vmk_ModuleCurrentID, "qssnet", &dp_ops, nullptr, &dp_dev) != VMK_OK) {
        qvs_unregister_switch_hooks();
        return -1;
    }
    return 0;
}

QK_MODULE_ENTRY void cleanup_module(void)
{
    vmk_CharDevUnregister(dp_dev);
    qvs_unregister_switch_hooks();
}
