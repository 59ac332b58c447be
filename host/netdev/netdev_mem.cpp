/*
 * Keeps a port's outgoing frames in a queue in memory and builds packets from injected ones. A
 * global map leads from port id to device state, so the test-side calls need only the port, while
 * transmit reaches the same state through the device's priv pointer. The map has its own mutex and
 * each device has another for its queue and counters. Where both are needed, the map's is taken
 * first.
 */
#include "netdev/netdev_mem.h"

#include <deque>
#include <map>
#include <mutex>
#include <new>

#include "netdev/netdev.h"
#include "vmk/vmk_pktlist.h"

namespace {
struct mem_dev {
    std::mutex lock;
    std::deque<hsw_mem_frame> tx;
    bool refusing = false;
    // Frames still accepted before refusal starts; consulted only while refusing is set.
    uint32_t accept_left = 0;
    VMK_ReturnStatus refuse_status = VMK_OK;
    uint64_t empty_dropped = 0;   // injected frames of 0 bytes, never delivered
};

std::mutex mem_registry_lock;
// Holds plain pointers: the state is freed by mem_destroy, not by the map.
std::map<vmk_SwitchPortID, mem_dev *> mem_registry;

// The caller must hold mem_registry_lock, and keep it for as long as it uses the result, or
// mem_destroy could free the device meanwhile.
mem_dev *mem_find(vmk_SwitchPortID port)
{
    auto it = mem_registry.find(port);
    return it == mem_registry.end() ? nullptr : it->second;
}

VMK_ReturnStatus mem_transmit(hsw_netdev *dev, const uint8_t *frame, uint32_t len, uint16_t tci)
{
    mem_dev *m = static_cast<mem_dev *>(dev->priv);
    std::lock_guard<std::mutex> g(m->lock);
    if (m->refusing) {
        // With accept_left at 2, two frames are queued and the third gets refuse_status, as does
        // each one after it.
        if (m->accept_left == 0)
            return m->refuse_status;
        m->accept_left--;
    }
    hsw_mem_frame f;
    // The frame is copied, so the caller's buffer is not needed after return.
    f.data.assign(frame, frame + len);
    f.tci = tci;
    m->tx.push_back(std::move(f));
    return VMK_OK;
}

VMK_ReturnStatus mem_start(hsw_netdev *)
{
    return VMK_OK;
}

void mem_stop(hsw_netdev *) {}

void mem_destroy(hsw_netdev *dev)
{
    {
        // Unlinked before the delete: a lookup in progress finishes first and later ones find
        // nothing. Transmit does not go through the map, so no transmit may still be running on
        // this device.
        std::lock_guard<std::mutex> g(mem_registry_lock);
        mem_registry.erase(dev->port);
    }
    delete static_cast<mem_dev *>(dev->priv);
    delete dev;
}

const hsw_netdev_ops mem_ops = {"mem", mem_transmit, mem_start, mem_stop, nullptr, mem_destroy, nullptr, nullptr, nullptr};
}  // namespace

VMK_ReturnStatus hsw_netdev_mem_open(vmk_SwitchPortID port, hsw_netdev **out)
{
    mem_dev *m = new (std::nothrow) mem_dev;
    hsw_netdev *dev = new (std::nothrow) hsw_netdev{&mem_ops, port, "mem", m};
    // Both allocations are tested together; deleting the one that is null does nothing.
    if (!m || !dev) {
        delete m;
        delete dev;
        return VMK_NO_MEMORY;
    }
    std::lock_guard<std::mutex> g(mem_registry_lock);
    // One mem backend per port: a second open fails and leaves the first, and *out, untouched.
    if (mem_registry.count(port)) {
        delete m;
        delete dev;
        return VMK_EXISTS;
    }
    mem_registry[port] = m;
    *out = dev;
    return VMK_OK;
}

VMK_ReturnStatus hsw_netdev_mem_inject(vmk_SwitchPortID port, const hsw_mem_frame *frames, uint32_t count)
{
    {
        // Held for the existence check only, so neither mutex is held while the switch processes
        // the list.
        std::lock_guard<std::mutex> g(mem_registry_lock);
        if (!mem_find(port))
            return VMK_NOT_FOUND;
    }
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    vmk_PktList list = reinterpret_cast<vmk_PktList>(space);
    vmk_PktListInit(list);
    uint32_t empty = 0;
    const uint32_t room = hsw_netdev_port.headroom(port);
    for (uint32_t i = 0; i < count; i++) {
        vmk_PktHandle *pkt;
        const hsw_mem_frame &f = frames[i];
        // A read of 0 bytes carries no frame: dropped and counted.
        if (f.data.empty()) {
            empty++;
            continue;
        }
        const uint32_t len = (uint32_t)f.data.size();
        if ((room ? vmk_PktAllocWithHeadroom(len, (uint16_t)room, &pkt) : vmk_PktAlloc(len, &pkt)) != VMK_OK) {
            // One failed allocation gives up the whole call: packets built so far are released and
            // none is delivered.
            vmk_PktListReleaseAllPkts(list);
            return VMK_NO_PACKETS;
        }
        vmk_PktCopyBytesIn(pkt, 0, f.data.data(), (uint32_t)f.data.size());
        // The low 12 bits are the VLAN id, the top 3 the priority: 0x6005 gives VLAN 5, priority
        // 3.
        vmk_PktVlanIDSet(pkt, f.tci & 0xFFF);
        vmk_PktPrioritySet(pkt, (uint8_t)(f.tci >> 13));
        vmk_PktListAppendPkt(list, pkt);
    }
    if (empty) {
        std::lock_guard<std::mutex> g(mem_registry_lock);
        // Looked up again, since the device may have been destroyed after the first check released
        // the lock.
        if (mem_dev *m = mem_find(port)) {
            std::lock_guard<std::mutex> g2(m->lock);
            m->empty_dropped += empty;
        }
    }
    // With count 0 or nothing but empty frames, receive is not called.
    if (vmk_PktListIsEmpty(list))
        return VMK_OK;
    return hsw_netdev_port.receive(port, list);
}

uint64_t hsw_netdev_mem_empty_dropped(vmk_SwitchPortID port)
{
    std::lock_guard<std::mutex> g(mem_registry_lock);
    mem_dev *m = mem_find(port);
    if (!m)
        return 0;
    std::lock_guard<std::mutex> g2(m->lock);
    return m->empty_dropped;
}

bool hsw_netdev_mem_pop(vmk_SwitchPortID port, hsw_mem_frame *out)
{
    std::lock_guard<std::mutex> g(mem_registry_lock);
    mem_dev *m = mem_find(port);
    if (!m)
        return false;
    std::lock_guard<std::mutex> g2(m->lock);
    if (m->tx.empty())
        return false;
    // A null out discards the oldest frame.
    if (out)
        *out = std::move(m->tx.front());
    m->tx.pop_front();
    return true;
}

uint32_t hsw_netdev_mem_pending(vmk_SwitchPortID port)
{
    std::lock_guard<std::mutex> g(mem_registry_lock);
    mem_dev *m = mem_find(port);
    if (!m)
        return 0;
    std::lock_guard<std::mutex> g2(m->lock);
    return (uint32_t)m->tx.size();
}

VMK_ReturnStatus hsw_netdev_mem_refuse_after(vmk_SwitchPortID port, uint32_t accept_n, VMK_ReturnStatus status)
{
    std::lock_guard<std::mutex> g(mem_registry_lock);
    mem_dev *m = mem_find(port);
    if (!m)
        return VMK_NOT_FOUND;
    std::lock_guard<std::mutex> g2(m->lock);
    // Frames already queued stay. A new call replaces the remaining count, it does not add to it.
    m->refusing = status != VMK_OK;
    m->accept_left = accept_n;
    m->refuse_status = status;
    return VMK_OK;
}
