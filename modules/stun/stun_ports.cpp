// The tunnel's seven ports, their receive and send queues, the data path's
// frame hooks and the module's kernel thread.
#include <cstring>

#include "stun_internal.h"

stun_port stun_ports[QK_STUN_NUM_PORTS];
uint32_t stun_freed_pkts;

namespace {

struct stun_port_def {
    uint32_t side, transport, protocol, security;
};
const stun_port_def stun_port_defs[QK_STUN_NUM_PORTS] = {
    {0, L2_SNAP_TRANSPORT, STUN_AIPC, 1},   {1, L2_TUNNEL_TRANSPORT, STUN_AIPC, 1},
    {0, L2_SNAP_TRANSPORT, STUN_INBAND, 1}, {1, L2_TUNNEL_TRANSPORT, STUN_INBAND, 1},
    {0, L3_TUNNEL_TRANSPORT, STUN_SPAN, 0}, {1, L3_TUNNEL_TRANSPORT, STUN_SPAN, 0},
    {1, L3_TUNNEL_TRANSPORT, STUN_ANY, 1},
};

// The thread's wake-up: a pending mark set under this lock, which the wait
// releases atomically, so a wake-up during a pass is not lost.
vmk_Lock stun_wake_lock;
uint32_t stun_wake_pending;

vmk_WorldEventID stun_event(void)
{
    return (vmk_WorldEventID)&stun_pltfm_info.thread_id;
}

bool stun_running(void)
{
    return __atomic_load_n(&stun_pltfm_info.run, __ATOMIC_ACQUIRE) != 0;
}

void stun_hook_port_to_switch(stun_port *port)
{
    port->hook = &stun_port_hooks[port->index];
    port->hook->hooked = 1;
}

void stun_unhook_port_from_switch(stun_port *port)
{
    if (port->hook)
        port->hook->hooked = 0;
}

void stun_release_queue(vmk_PktList *q)
{
    if (!*q)
        return;
    stun_freed_pkts += vmk_PktListGetCount(*q);
    stun_pktlist_free(*q);
    *q = nullptr;
}

void stun_cleanup_port(stun_port *port)
{
    uint32_t index = port->index;
    if (port->hooked)
        stun_unhook_port_from_switch(port);
    stun_lock(port->lock);
    vmk_PktList rx = port->rx_queue;
    port->rx_queue = nullptr;
    stun_unlock(port->lock);
    stun_release_queue(&rx);
    stun_release_queue(&port->tx_queue);
    stun_destroy_lock(&port->lock);
    memset(port, 0, sizeof *port);
    port->index = index;
}

int stun_init_port(stun_port *port)
{
    uint32_t index = port->index;
    memset(port, 0, sizeof *port);
    port->index = index;
    if (stun_pktlist_init(&port->rx_queue) != 0 || stun_pktlist_init(&port->tx_queue) != 0) {
        stun_cleanup_port(port);
        return -1;
    }
    const stun_port_def &d = stun_port_defs[index];
    port->side = d.side;
    port->transport = d.transport;
    port->protocol = d.protocol;
    port->security_port = d.security;
    port->send = stun_port_send_fns[index];
    port->hooked = 1;
    port->headroom = stun_info.security_headroom + stun_info.transport_headroom + stun_info.eth_headroom +
                     stun_info.ip_headroom;
    stun_hook_port_to_switch(port);
    if (stun_create_lock(&port->lock) != 0) {
        stun_cleanup_port(port);
        return -1;
    }
    port->initialised = 1;
    return 0;
}

// Appends a copy of every packet of the list, with the headroom in front,
// to the queue; a packet whose copy fails is skipped.
int stun_add_packets_with_headroom(vmk_PktList list, vmk_PktList queue, uint16_t headroom)
{
    for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p; p = vmk_PktListGetNextPkt(list, p)) {
        vmk_PktHandle *copy = nullptr;
        if (vmk_PktCopyWithHeadroom(p, headroom, &copy) != VMK_OK) {
            STUN_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR Packet Copy Failed");
            continue;
        }
        vmk_PktListAppendPkt(queue, copy);
    }
    return 0;
}

int stun_receive(stun_port_hook_t *hook, vmk_PktList list)
{
    stun_port *port = nullptr;
    for (auto &p : stun_ports)
        if (p.hook == hook) {
            port = &p;
            break;
        }
    if (!port) {
        STUN_LOG(QKDEBUG_DEBUG, "Packet received from Unknown device");
        return -1;
    }
    STUN_LOG(QKDEBUG_DEBUG, "Packet received on port (%s)", stun_port_names[port->index]);
    uint16_t headroom =
        (uint16_t)(__atomic_load_n(&stun_info.enable_l3sec, __ATOMIC_RELAXED) == 1 ? 96 : port->headroom);
    stun_lock(port->lock);
    // The thread's exit takes the queue away under this lock.
    if (!stun_running() || !port->rx_queue) {
        stun_unlock(port->lock);
        return -2;
    }
    stun_add_packets_with_headroom(list, port->rx_queue, headroom);
    stun_unlock(port->lock);
    return 0;
}

uint32_t stun_deliver(uint32_t index, vmk_PktList list, const char *fn)
{
    STUN_LOG(QKDEBUG_DEBUG, "%s : Entered for port %d", fn, (int)index);
    uint32_t status = 0;
    int rc = index < QK_STUN_NUM_PORTS ? stun_receive(&stun_port_hooks[index], list) : -1;
    if (rc == -2)
        return QK_STUN_STOPPED;
    if (rc < 0) {
        STUN_LOG(QKDEBUG_DEBUG, "STUN Receive processing error for port %d", (int)index);
        status = 0xFFFFFFFFu;
    }
    vmk_PktListReleaseAllPkts(list);
    if (__atomic_load_n(&stun_pltfm_info.thread_id, __ATOMIC_ACQUIRE))
        stun_wake_thread();
    return status;
}

void stun_process_port_rx(stun_port *port)
{
    if (!port->initialised || !port->rx_queue)
        return;
    uint32_t counter = 0;
    for (;;) {
        stun_lock(port->lock);
        vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(port->rx_queue);
        stun_unlock(port->lock);
        if (!pkt)
            break;
        uint32_t mode = __atomic_load_n(&stun_info.tunnel_mode, __ATOMIC_RELAXED);
        if (counter > 1000) {
            STUN_LOG(QKDEBUG_ERROR, "%s: The CPU hasn't been yielded in sometime, yielding now ",
                     "stun_process_port_rx");
            vmk_WorldYield();
            counter = 0;
        } else {
            counter++;
        }
        stun_pkt ctx;
        stun_pkt_init(&ctx, pkt);
        ctx.protocol = port->protocol;
        ctx.direction = port->side;
        ctx.transport = port->transport;
        ctx.tunnel_mode = mode;
        ctx.port = port;
        stun_process_pkt_rx(&ctx);
    }
}

void stun_process_port_tx(stun_port *port)
{
    if (!port->initialised || !port->tx_queue || vmk_PktListIsEmpty(port->tx_queue))
        return;
    STUN_LOG(QKDEBUG_DEBUG, "\nProcessing TX queue on port (%s) packets (%d)", stun_port_names[port->index],
             (int)vmk_PktListGetCount(port->tx_queue));
    if (port->send)
        port->send(port->index, port->tx_queue, VMK_LOCK_INVALID);
}

void stun_process_message_q(void)
{
    for (auto &p : stun_ports)
        stun_process_port_rx(&p);
    for (auto &p : stun_ports)
        stun_process_port_tx(&p);
    STUN_LOG(QKDEBUG_DEBUG, "Freed (%d)", (int)stun_freed_pkts);
}

void stun_empty_message_q(void)
{
    for (auto &p : stun_ports) {
        stun_lock(p.lock);
        vmk_PktList rx = p.rx_queue;
        p.rx_queue = nullptr;
        stun_unlock(p.lock);
        stun_release_queue(&rx);
        stun_release_queue(&p.tx_queue);
    }
}

int stun_reserve_cpu(uint32_t min, uint32_t max)
{
    vmk_WorldID id = vmk_WorldGetID();
    STUN_LOG(QKDEBUG_INFO, "%s: Reserving shares (min=%d, max=%d) for world (%d)", "stun_reserve_cpu", (int)min,
             (int)max, (int)id);
    if (vmk_WorldSetCPUMinMax(id, min, max) != VMK_OK) {
        STUN_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s:Failed setting CPU shares for world ID (%d)", "stun_reserve_cpu",
                 (int)id);
        return -1;
    }
    return 0;
}

}  // namespace

void stun_wake_thread(void)
{
    stun_lock(stun_wake_lock);
    stun_wake_pending = 1;
    vmk_WorldWakeup(stun_event());
    stun_unlock(stun_wake_lock);
}

int stun_thread_sync_init(void)
{
    stun_wake_pending = 0;
    return stun_create_lock(&stun_wake_lock);
}

void stun_thread_sync_exit(void)
{
    stun_destroy_lock(&stun_wake_lock);
}

uint32_t stun_callback_pkt(uint32_t index, vmk_PktHandle *pkt)
{
    if (!stun_running())
        return QK_STUN_STOPPED;
    alignas(16) uint8_t mem[128];
    vmk_PktList list = (vmk_PktList)mem;
    vmk_PktListInit(list);
    vmk_PktListAppendPkt(list, pkt);
    return stun_deliver(index, list, "stun_callback_pkt");
}

uint32_t stun_callback(uint32_t index, vmk_PktList list)
{
    if (!stun_running())
        return QK_STUN_STOPPED;
    return stun_deliver(index, list, "stun_callback");
}

VMK_ReturnStatus stun_thread(void *)
{
    vmk_ModuleIncUseCount(stun_pltfm_info.module_id);
    __atomic_store_n(&stun_pltfm_info.thread_id, vmk_WorldGetID(), __ATOMIC_RELEASE);
    stun_reserve_cpu(50, 0xFFFFFFFFu);
    __atomic_store_n(&stun_pltfm_info.thread_running, 1u, __ATOMIC_RELEASE);
    while (stun_running()) {
        stun_lock(stun_wake_lock);
        while (!stun_wake_pending && stun_running()) {
            vmk_WorldWait(stun_event(), stun_wake_lock, VMK_TIMEOUT_UNLIMITED_US, "WaitMisc");
            stun_lock(stun_wake_lock);
        }
        stun_wake_pending = 0;
        stun_unlock(stun_wake_lock);
        STUN_LOG(QKDEBUG_DEBUG, "STUN: Thread Wokeup");
        if (!stun_running()) {
            STUN_LOG(QKDEBUG_NOTICE, "STUN: Thread exiting");
            break;
        }
        stun_process_message_q();
    }
    __atomic_store_n(&stun_pltfm_info.run, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&stun_pltfm_info.thread_id, VMK_INVALID_WORLD_ID, __ATOMIC_RELEASE);
    stun_empty_message_q();
    __atomic_store_n(&stun_pltfm_info.thread_running, 0u, __ATOMIC_RELEASE);
    vmk_ModuleDecUseCount(stun_pltfm_info.module_id);
    return VMK_OK;
}

int stun_init_ports(void)
{
    for (uint32_t i = 0; i < QK_STUN_NUM_PORTS; i++) {
        stun_ports[i].index = i;
        if (stun_init_port(&stun_ports[i]) != 0) {
            STUN_LOG(QKDEBUG_ERROR, "Failed to initialize port %d", (int)i);
            for (uint32_t j = 0; j < i; j++)
                stun_cleanup_port(&stun_ports[j]);
            return -1;
        }
    }
    return 0;
}

void stun_cleanup_ports(void)
{
    for (auto &p : stun_ports)
        stun_cleanup_port(&p);
}
