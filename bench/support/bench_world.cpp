/*
 * Builds a one-switch data path inside the process and gives the frame benches the means to
 * configure it, push frames through it and count what comes out. The constructor goes from host to
 * switch, ports, VLAN domain and access ports and sets ok only at the end, so bench_ready must
 * pass before port is indexed. Configuration goes through the operation table, traffic through the
 * ports' in-memory backends. The entries mac[i] and port[i] belong together, and the destructor
 * takes down what port and sw record.
 */
#include "bench_world.h"

#include <cstring>

uint32_t bench_op(uint16_t opcode, uint32_t key, void *buf)
{
    const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
    return row && row->fn_buf ? row->fn_buf(key, buf) : 99;
}

uint32_t bench_op_count(uint16_t opcode, uint32_t key, void *buf, uint32_t *count)
{
    const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
    return row && row->fn_count ? row->fn_count(key, buf, count) : 99;
}

uint32_t bench_op_key(uint16_t opcode, uint32_t key)
{
    const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
    return row && row->fn_key ? row->fn_key(key) : 99;
}

void bench_access_port(uint32_t ltl, uint32_t vlan)
{
    uint32_t mode = 0;
    bench_op(32, ltl, &mode);
    bench_op(43, ltl, &vlan);
    uint8_t cbl[6] = {(uint8_t)vlan, (uint8_t)(vlan >> 8), 1, 0, 0, 0};
    bench_op(74, ltl, cbl);
}

bench_world::bench_world(const char *name, const std::vector<bench_mac> &macs, uint32_t vlan) : sw(name), mac(macs)
{
    if (!host.start())
        return;
    if (dvs_switch_create("orvalis_tarrow_480q", sw.c_str(), 1024, "bench") != VMK_OK) {
        // An empty name tells the destructor that there is no switch to destroy.
        sw.clear();
        return;
    }
    for (size_t i = 0; i < macs.size(); i++) {
        dvs_port_config c;
        c.name = "vm" + std::to_string(i);
        memcpy(c.mac, macs[i].data(), 6);
        vmk_SwitchPortID id = 0;
        if (dvs_port_add(sw.c_str(), &c, &id) != VMK_OK)
            return;
        // Recorded only once the port exists, so the destructor removes just the ports that were
        // made.
        port.push_back(id);
    }
    // The VLAN's domain: VLAN, vdc 1, software domain of the same number.
    uint8_t bd[180] = {};
    // The VLAN is stored low byte first: 300 would give 0x2c, 0x01.
    bd[4] = (uint8_t)vlan;
    bd[5] = (uint8_t)(vlan >> 8);
    bd[6] = 1;
    bd[36] = (uint8_t)vlan;
    bd[37] = (uint8_t)(vlan >> 8);
    bench_op(4, 0, bd);
    // The LTL is worked out from the position and not read back, so this relies on the data path
    // numbering the ports from 50 in the order of creation.
    for (size_t i = 0; i < port.size(); i++)
        bench_access_port(50 + (uint32_t)i, vlan);
    ok = true;
}

bench_world::~bench_world()
{
    for (vmk_SwitchPortID p : port)
        dvs_port_remove(p);
    if (!sw.empty())
        dvs_switch_destroy(sw.c_str());
    host.stop();
}

void bench_world::drain()
{
    hsw_mem_frame out;
    for (vmk_SwitchPortID p : port)
        while (hsw_netdev_mem_pop(p, &out)) {
        }
}

void bench_world::learn()
{
    hsw_mem_frame f;
    for (size_t i = 1; i < port.size(); i++) {
        f.data = bench_udp_frame(mac[0], mac[i], 1);
        hsw_netdev_mem_inject(port[i], &f, 1);
    }
    if (port.size() > 1) {
        f.data = bench_udp_frame(mac[1], mac[0], 1);
        hsw_netdev_mem_inject(port[0], &f, 1);
    }
    drain();
}

std::vector<uint8_t> bench_udp_frame(const bench_mac &dst, const bench_mac &src, uint16_t sport, size_t size,
                                     uint32_t src_ip)
{
    // 42 is the Ethernet (14), IPv4 (20) and UDP (8) headers; a 64-byte frame gets an IP length of
    // 50 and a UDP length of 30.
    std::vector<uint8_t> f(size < 42 ? 42 : size, 0);
    memcpy(f.data(), dst.data(), 6);
    memcpy(f.data() + 6, src.data(), 6);
    f[12] = 0x08;
    const uint16_t ip_len = (uint16_t)(f.size() - 14);
    uint8_t ip[20] = {0x45, 0, (uint8_t)(ip_len >> 8), (uint8_t)ip_len, 0, 1, 0, 0, 64, 17, 0, 0,
                      (uint8_t)(src_ip >> 24), (uint8_t)(src_ip >> 16), (uint8_t)(src_ip >> 8), (uint8_t)src_ip,
                      10, 0, 0, 2};
    // Bytes 10 and 11 are still zero here, as the IP checksum requires. With the default size and
    // source the words add up to 0x9947 and the field becomes 0x66b8.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
    sum = (sum & 0xffff) + (sum >> 16);
    sum = ~sum & 0xffff;
    ip[10] = (uint8_t)(sum >> 8);
    ip[11] = (uint8_t)sum;
    memcpy(f.data() + 14, ip, 20);
    const uint16_t udp_len = (uint16_t)(ip_len - 20);
    // The UDP checksum, bytes 40 and 41, stays zero, which over IPv4 means that none was computed.
    f[34] = (uint8_t)(sport >> 8);
    f[35] = (uint8_t)sport;
    f[36] = 0x30;
    f[37] = 0x39;
    f[38] = (uint8_t)(udp_len >> 8);
    f[39] = (uint8_t)udp_len;
    return f;
}

bool bench_ready(benchmark::State &state, const bench_world &w)
{
    // SkipWithError does not leave the calling bench, so the caller must return when this gives
    // false.
    if (!w.ok)
        state.SkipWithError("the in-process host did not start");
    return w.ok;
}

// Needs at least two ports. Injecting and popping are both timed, and frames that reach a port
// other than the second are neither counted nor taken off here. With 1000 iterations of a 32-frame
// list, 16000 frames popped give "delivered" 0.5.
void bench_pump(benchmark::State &state, bench_world &w, std::vector<hsw_mem_frame> &list)
{
    uint64_t delivered = 0;
    hsw_mem_frame out;
    for (auto _ : state) {
        hsw_netdev_mem_inject(w.port[0], list.data(), (uint32_t)list.size());
        while (hsw_netdev_mem_pop(w.port[1], &out))
            delivered++;
    }
    const double sent = (double)state.iterations() * (double)list.size();
    state.counters["frames/s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / sent;
}
