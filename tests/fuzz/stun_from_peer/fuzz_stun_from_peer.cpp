// Arbitrary frames received on the control tunnel's external ports, run
// through its pipeline in each tunnel mode. An input is one byte (bits 0-1:
// mode 1 to 3; bits 2-3: port 1, 3, 5 or 6; bit 4: an encrypted-payload
// domain of 0) and the frame, received as a packet of exactly its length.
// Whatever reaches a send queue is taken off after each input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hsw/ctldev.h>

#include "stun_internal.h"
#include "test_host.h"

namespace {

hsw_test_host *host;
vmk_ModuleID stun_id;

uint32_t addr_of(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint8_t v[4] = {a, b, c, d};
    uint32_t r;
    memcpy(&r, v, 4);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    host = new hsw_test_host();
    if (!host->start())
        __builtin_trap();
    stun_id = hsw_module_create("stun");
    hsw_module_scope s(stun_id);
    if (stun_init_module() != 0)
        __builtin_trap();
    // The thread stays asleep: nothing wakes it, and the inputs run the
    // pipeline on this thread.
    strcpy(stun_info.l3control_if, "vmk1");
    __atomic_store_n(&qk_stun_l3_ip, addr_of(10, 1, 2, 3), __ATOMIC_RELAXED);
    stun_set_self_ip_addr(addr_of(10, 1, 2, 3));
    stun_arp_table[0] = {1, addr_of(10, 9, 9, 1)};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 10000)
        return 0;
    static const uint32_t ext_ports[4] = {STUN_PORT_AIPC_EXT, STUN_PORT_INBD_EXT, STUN_PORT_SOCKET_GRE_EXT,
                                          STUN_PORT_SOCKET_EXT};
    uint32_t mode = (data[0] & 3) ? (data[0] & 3) : 2;
    stun_port *port = &stun_ports[ext_ports[(data[0] >> 2) & 3]];
    stun_info.domain_id = (data[0] & 0x10) ? 0 : 5;
    hsw_module_scope s(stun_id);
    vmk_PktHandle *pkt = nullptr;
    if (vmk_PktAllocWithHeadroom((uint32_t)(size - 1), 96, &pkt) != VMK_OK)
        return 0;
    if (size > 1)
        vmk_PktCopyBytesIn(pkt, 0, data + 1, (uint32_t)(size - 1));
    stun_pkt ctx;
    stun_pkt_init(&ctx, pkt);
    ctx.protocol = port->protocol;
    ctx.direction = port->side;
    ctx.transport = port->transport;
    ctx.tunnel_mode = mode;
    ctx.port = port;
    stun_process_pkt_rx(&ctx);
    for (auto &p : stun_ports)
        if (p.tx_queue)
            vmk_PktListReleaseAllPkts(p.tx_queue);
    return 0;
}
