// Frames through the framework: from a port into the switch (packet
// dispatch under an immutable hold, serialised per receive queue of the
// source port), and from the switch out of a port (the port's output
// function or its backend).
#include <cstring>
#include <memory>

#include "dvs/dvs_internal.h"
#include "netdev/netdev.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_pcpu.h"
#include "vmk/vmk_pkt_inline.h"

// A frame the backend refuses for its length (longer than a frame or than
// the interface's MTU) is dropped and counted alone; the frames after it
// still go. Any other failure leaves the rest of the list to the caller.
static void dvs_backend_drop_first(dvs_port &p, vmk_PktList list)
{
    vmk_PktRelease(vmk_PktListPopFirstPkt(list));
    p.tx_dropped.fetch_add(1, std::memory_order_relaxed);
}

// The offloads a packet's marks ask for: false when none.
static bool dvs_pkt_offload(const vmk_PktHandle *pkt, hsw_netdev_offload *off)
{
    off->mss = vmk_PktIsLargeTcp(pkt) ? vmk_PktGetLargeTcpMss(pkt) : 0;
    off->csum = vmk_PktIsMustCsum(pkt);
    off->encap = vmk_PktIsEncapsulated(pkt);
    return off->mss != 0 || off->csum;
}

namespace {
struct dvs_emit {
    hsw_netdev *dev;
    uint16_t tci;
    VMK_ReturnStatus st;
};
}  // namespace

// One packet with its offloads: done by the device when it can, else by
// the host, each resulting frame sent alone. A frame whose headers allow
// no offload is refused for its length.
static VMK_ReturnStatus dvs_backend_output_offload(dvs_port &p, vmk_PktHandle *pkt, const hsw_netdev_offload &off)
{
    uint32_t len = vmk_PktFrameLenGet(pkt);
    const uint8_t *data = vmk_PktFrameMappedPointerGet(pkt);
    std::unique_ptr<uint8_t[]> copy;
    if (!data || vmk_PktFrameMappedLenGet(pkt) < len) {
        copy.reset(new uint8_t[len ? len : 1]);
        if (vmk_PktCopyBytesOut(copy.get(), len, 0, pkt) != VMK_OK)
            return VMK_LIMIT_EXCEEDED;
        data = copy.get();
    }
    uint16_t tci = (uint16_t)(vmk_PktVlanIDGet(pkt) | ((uint16_t)vmk_PktPriorityGet(pkt) << 13));
    // A device's own offloads work on the outermost headers only.
    if (p.dev->ops->transmit_offload && !off.encap)
        return p.dev->ops->transmit_offload(p.dev, data, len, tci, &off);
    dvs_emit e{p.dev, tci, VMK_OK};
    bool ok = hsw_netdev_soft_offload(
        data, len, off,
        [](void *arg, const uint8_t *f, uint32_t n) {
            dvs_emit *x = static_cast<dvs_emit *>(arg);
            x->st = x->dev->ops->transmit(x->dev, f, n, x->tci);
            return x->st == VMK_OK;
        },
        &e);
    return ok ? VMK_OK : e.st == VMK_OK ? VMK_LIMIT_EXCEEDED : e.st;
}

static VMK_ReturnStatus dvs_backend_output_each(dvs_port &p, vmk_PktList list)
{
    uint8_t frame[HSW_NETDEV_FRAME_MAX];
    VMK_ReturnStatus result = VMK_OK;
    while (vmk_PktHandle *pkt = vmk_PktListGetFirstPkt(list)) {
        uint32_t len = vmk_PktFrameLenGet(pkt);
        VMK_ReturnStatus st = VMK_LIMIT_EXCEEDED;
        hsw_netdev_offload off;
        if (dvs_pkt_offload(pkt, &off)) {
            st = dvs_backend_output_offload(p, pkt, off);
        } else if (len <= sizeof(frame) && vmk_PktCopyBytesOut(frame, len, 0, pkt) == VMK_OK) {
            uint16_t tci = (uint16_t)(vmk_PktVlanIDGet(pkt) | ((uint16_t)vmk_PktPriorityGet(pkt) << 13));
            st = p.dev->ops->transmit(p.dev, frame, len, tci);
        }
        uint32_t tag = dvs_respool_priority(p, vmk_PktResPoolTagGet(pkt)) ? vmk_PktResPoolTagGet(pkt) : 0;
        if (st == VMK_LIMIT_EXCEEDED) {
            dvs_respool_count(p, tag, len, false);
            dvs_backend_drop_first(p, list);
            result = st;
            continue;
        }
        if (st != VMK_OK)
            return st;
        dvs_respool_count(p, tag, len, true);
        vmk_PktRelease(vmk_PktListPopFirstPkt(list));
        p.tx_frames.fetch_add(1, std::memory_order_relaxed);
    }
    return result;
}

// Bursts of the list to a backend that sends several frames at once: a frame
// mapped whole is sent from the packet itself, another one from a copy.
static VMK_ReturnStatus dvs_backend_output(dvs_port &p, vmk_PktList list)
{
    if (!p.dev->ops->transmit_burst)
        return dvs_backend_output_each(p, list);
    using frame_copies = uint8_t[HSW_NETDEV_TX_BURST][HSW_NETDEV_FRAME_MAX];
    static thread_local std::unique_ptr<frame_copies[]> copies __attribute__((tls_model("initial-exec")));
    hsw_netdev_frame frames[HSW_NETDEV_TX_BURST];
    VMK_ReturnStatus result = VMK_OK;
    while (vmk_PktHandle *head = vmk_PktListGetFirstPkt(list)) {
        // A packet with offloads goes alone.
        hsw_netdev_offload off;
        if (dvs_pkt_offload(head, &off)) {
            uint32_t len = vmk_PktFrameLenGet(head);
            uint32_t tag = dvs_respool_priority(p, vmk_PktResPoolTagGet(head)) ? vmk_PktResPoolTagGet(head) : 0;
            VMK_ReturnStatus st = dvs_backend_output_offload(p, head, off);
            if (st == VMK_LIMIT_EXCEEDED) {
                dvs_respool_count(p, tag, len, false);
                dvs_backend_drop_first(p, list);
                result = st;
                continue;
            }
            if (st != VMK_OK)
                return st;
            dvs_respool_count(p, tag, len, true);
            vmk_PktRelease(vmk_PktListPopFirstPkt(list));
            p.tx_frames.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        uint32_t n = 0;
        for (vmk_PktHandle *pkt = head; pkt && n < HSW_NETDEV_TX_BURST; pkt = vmk_PktListGetNextPkt(list, pkt)) {
            if (n > 0 && dvs_pkt_offload(pkt, &off))
                break;
            uint32_t len = vmk_PktFrameLenGet(pkt);
            const uint8_t *data = vmk_PktFrameMappedPointerGet(pkt);
            if (!data || vmk_PktFrameMappedLenGet(pkt) < len) {
                if (!copies)
                    copies.reset(new frame_copies[1]);
                if (len > HSW_NETDEV_FRAME_MAX || vmk_PktCopyBytesOut(copies[0][n], len, 0, pkt) != VMK_OK)
                    break;
                data = copies[0][n];
            }
            frames[n].data = data;
            frames[n].len = len;
            frames[n].tci = (uint16_t)(vmk_PktVlanIDGet(pkt) | ((uint16_t)vmk_PktPriorityGet(pkt) << 13));
            frames[n].priority = dvs_respool_priority(p, vmk_PktResPoolTagGet(pkt));
            n++;
        }
        if (n == 0) {
            // The first frame is too long to copy.
            dvs_backend_drop_first(p, list);
            result = VMK_LIMIT_EXCEEDED;
            continue;
        }
        VMK_ReturnStatus st = VMK_OK;
        uint32_t sent = p.dev->ops->transmit_burst(p.dev, frames, n, &st);
        for (uint32_t i = 0; i < sent; i++) {
            if (frames[i].priority)
                dvs_respool_count(p, frames[i].priority & 0xFFFF, frames[i].len, true);
            vmk_PktRelease(vmk_PktListPopFirstPkt(list));
        }
        p.tx_frames.fetch_add(sent, std::memory_order_relaxed);
        if (sent < n && st == VMK_LIMIT_EXCEEDED) {
            // Frame `sent` was refused for its length.
            dvs_backend_drop_first(p, list);
            result = st;
            continue;
        }
        if (sent < n)
            return st == VMK_OK ? VMK_FAILURE : st;
    }
    return result;
}

VMK_ReturnStatus vmk_PortOutput(vmk_SwitchPortID port, vmk_PktList list, vmk_Bool mayModify)
{
    (void)mayModify;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortOutput"))
        return st;
    if (!list)
        return VMK_BAD_PARAM;
    // The pin keeps the port alive across the output call.
    dvs_port_pinned pin(port);
    dvs_port *p = pin.p;
    if (!p)
        return VMK_NOT_FOUND;
    if (!p->output_active.load(std::memory_order_acquire))
        return VMK_PORT_INACTIVE;
    if (vmk_PktListGetCountInline(list) == 0)
        return VMK_OK;
    if (p->output) {
        uint32_t n = vmk_PktListGetCountInline(list);
        VMK_ReturnStatus st;
        {
            hsw_module_scope scope(p->output_module);
            st = p->output(p->output_data, list);
        }
        if (st != VMK_OK)
            return st;
        p->tx_frames.fetch_add(n, std::memory_order_relaxed);
        vmk_PktListReleaseAllPkts(list);
        return VMK_OK;
    }
    bool held = dvs_portset_held_kind(p->ps) != 0;
    if (!held) {
        p->unheld_tx.fetch_add(1, std::memory_order_seq_cst);
        if (p->removing.load(std::memory_order_seq_cst)) {
            p->unheld_tx.fetch_sub(1, std::memory_order_release);
            return VMK_PORT_INACTIVE;
        }
    }
    VMK_ReturnStatus st = VMK_NOT_SUPPORTED;
    if (p->dev) {
        st = dvs_backend_output(*p, list);
        if (st != VMK_OK)
            p->tx_dropped.fetch_add(vmk_PktListGetCountInline(list), std::memory_order_relaxed);
    }
    if (!held)
        p->unheld_tx.fetch_sub(1, std::memory_order_release);
    return st;
}

VMK_ReturnStatus dvs_port_dispatch(const std::shared_ptr<dvs_port> &p, vmk_PktList list, uint32_t queue)
{
    {
        std::lock_guard<std::mutex> g(p->attr_lock);
        if (!p->connected || !p->enabled || p->blocked)
            return VMK_PORT_INACTIVE;
    }
    vmk_Portset *ps = p->ps;
    std::recursive_mutex &input = p->input_lock[queue];
    if (!input.try_lock()) {
        uint32_t tok = hsw_cpu_block_begin();
        input.lock();
        hsw_cpu_block_end(tok);
    }
    uint32_t n = 0;
    for (vmk_PktHandle *pkt = vmk_PktListGetFirstPkt(list); pkt; pkt = vmk_PktListGetNextPkt(list, pkt)) {
        vmk_PktSrcPortIDSet(pkt, p->id);
        if (p->traffic_tag)
            vmk_PktResPoolTagSet(pkt, (uint32_t)p->traffic_tag);
        n++;
    }
    p->rx_frames.fetch_add(n, std::memory_order_relaxed);
    if (ps->ops_set && ps->ops.dispatch) {
        hsw_cpu_run_begin();
        {
            hsw_module_scope scope(ps->module);
            ps->ops.dispatch(ps, list, p->id);
        }
        hsw_cpu_run_end();
    }
    // What the switch left in the list is the host's to release.
    uint32_t left = vmk_PktListGetCount(list);
    if (left) {
        p->rx_dropped.fetch_add(left, std::memory_order_relaxed);
        vmk_PktListReleaseAllPkts(list);
    }
    input.unlock();
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortInput(vmk_SwitchPortID port, vmk_PktList list)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortInput"))
        return st;
    if (!list)
        return VMK_BAD_PARAM;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    // Callers hold the portset; one that does not gets it for the call.
    bool held = vmk_PortsetHeldKind(p->ps) != 0;
    if (!held) {
        VMK_ReturnStatus st = dvs_portset_acquire(p->ps, VMK_PORTSET_HANDLE_IMMUTABLE);
        if (st != VMK_OK)
            return st;
    }
    VMK_ReturnStatus st = dvs_port_dispatch(p, list);
    if (!held)
        dvs_portset_release(p->ps);
    return st;
}

VMK_ReturnStatus dvs_port_receive(vmk_SwitchPortID port, vmk_PktList list)
{
    return dvs_port_receive_queue(port, 0, list);
}

VMK_ReturnStatus dvs_port_receive_queue(vmk_SwitchPortID port, uint32_t queue, vmk_PktList list)
{
    if (queue >= DVS_PORT_QUEUES) {
        vmk_PktListReleaseAllPkts(list);
        return VMK_BAD_PARAM;
    }
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p) {
        vmk_PktListReleaseAllPkts(list);
        return VMK_NOT_FOUND;
    }
    VMK_ReturnStatus st = dvs_portset_acquire_unless(p->ps, VMK_PORTSET_HANDLE_IMMUTABLE, p->removing);
    if (st == VMK_OK) {
        if (p->removing.load() || !dvs_port_lookup(port))
            st = VMK_NOT_FOUND;
        else
            st = dvs_port_dispatch(p, list, queue);
        dvs_portset_release(p->ps);
    }
    if (st != VMK_OK) {
        p->rx_dropped.fetch_add(vmk_PktListGetCount(list), std::memory_order_relaxed);
        vmk_PktListReleaseAllPkts(list);
    }
    return st;
}

VMK_ReturnStatus vmk_PortsetSchedBillToPort(vmk_SwitchPortID port, uint32_t count)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetSchedBillToPort"))
        return st;
    std::shared_ptr<dvs_port> hold;
    dvs_port *p = dvs_port_peek(port, hold);
    if (!p)
        return VMK_NOT_FOUND;
    p->billed.fetch_add(count, std::memory_order_relaxed);
    return VMK_OK;
}
