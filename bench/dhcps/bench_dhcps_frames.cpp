// Frames per second through the forwarding stages with ARP inspection (ARP
// replies) and IP source guard (IPv4/UDP) on, beside the same frames with
// both off: the data-path module in the process (the test host), two
// virtual NICs on in-process backends on one access VLAN, 64-byte frames of
// 64 flows (second arg; or of 1) from one to the other in lists of 64. With
// the checks on (first arg 1), the VLAN is snooped with ARP inspection, the
// sender's port untrusted and guarded, and the binding table full (2,048
// static bindings, the sender's among them), so each frame costs a binding
// lookup.
//
// `bench_dhcps_frames --callgrind LISTS` sends LISTS lists of each case at
// 64 flows under callgrind's collection (valgrind --tool=callgrind
// --collect-atstart=no), one dump "case=C flows=64 frames=F" each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_callgrind.h"
#include "bench_world.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcps.h"

namespace {

const bench_mac MAC_A = {0x02, 0, 0, 0xd5, 0, 1}, MAC_B = {0x02, 0, 0, 0xd5, 0, 2};
constexpr uint32_t VLAN = 100, SENDER = 50, RECEIVER = 51;
constexpr uint32_t SENDER_IP = 0x0a000001;
enum : uint16_t {
    OP_SNOOP = 319,
    OP_TRUST = 321,
    OP_DAI_TRUST = 325,
    OP_IPSG = 327,
    OP_BINDINGS = 328,
    OP_SNOOP_VLAN = 424,
    OP_DAI_VLAN = 425,
};

uint32_t count_op(uint16_t op, std::vector<uint32_t> words)
{
    uint32_t n = (uint32_t)(words.size() * 4);
    return bench_op_count(op, 0, words.data(), &n);
}

// Snooping, ARP inspection of the VLAN and the sender's guard on or off.
bool checks(bool on)
{
    uint32_t global = on ? 1 : 0;
    qk_dhcp_snoop_cfg_vlan_new_t v;
    memset(&v, 0, sizeof v);
    qk_bmp_init(&v.vlans);
    qk_bmp_set(&v.vlans, VLAN);
    v.action = on ? 0 : 1;
    return bench_op(OP_SNOOP, 0, &global) == 0 && bench_op(OP_SNOOP_VLAN, 0, &v) == 0 &&
           bench_op(OP_DAI_VLAN, 0, &v) == 0 && count_op(OP_IPSG, {on ? 1u : 0u, 1, SENDER}) == 0;
}

struct world : bench_world {
    world() : bench_world("dvsd", {MAC_A, MAC_B}, VLAN)
    {
        if (!ok)
            return;
        hsw_module_scope scope(host.qssnet_id());
        // Both ports untrusted for DHCP and ARP; the receiver is never
        // checked (the checks are at ingress).
        ok = count_op(OP_TRUST, {0, 2, SENDER, RECEIVER}) == 0 && count_op(OP_DAI_TRUST, {0, 2, SENDER, RECEIVER}) == 0;
        // 2,048 static bindings: the sender's, the rest on LTLs 100-163.
        std::vector<uint8_t> req(4 + QK_DHCPS_BT_MAX * sizeof(qk_dhcps_be_t));
        const uint32_t n = QK_DHCPS_BT_MAX;
        memcpy(req.data(), &n, 4);
        for (uint32_t i = 0; i < n; i++) {
            qk_dhcps_be_t be;
            memset(&be, 0, sizeof be);
            const uint32_t ip = i == 0 ? SENDER_IP : 0x0b000000 + i;
            be.ip = __builtin_bswap32(ip);
            be.vlan = VLAN;
            if (i == 0) {
                memcpy(be.mac, MAC_A.data(), 6);
            } else {
                const uint8_t mac[6] = {0x02, 0x11, 0, 0, (uint8_t)(i >> 8), (uint8_t)i};
                memcpy(be.mac, mac, 6);
            }
            be.ltl = i == 0 ? SENDER : 100 + i % 64;
            be.lease = QK_DHCPS_LEASE_INFINITE;
            be.type = QK_DHCPS_BE_STATIC;
            be.state = QK_DHCPS_ACTION_ADD;
            memcpy(req.data() + 4 + i * sizeof be, &be, sizeof be);
        }
        uint32_t len = (uint32_t)req.size();
        ok = ok && bench_op_count(OP_BINDINGS, 0, req.data(), &len) == 0 && checks(true);
    }
};

// An ARP reply from the sender (its bound MAC and address) to the
// receiver, for target address 10.0.0.(2 + flow).
std::vector<uint8_t> arp_reply(uint32_t flow)
{
    std::vector<uint8_t> f(64, 0);
    memcpy(f.data(), MAC_B.data(), 6);
    memcpy(f.data() + 6, MAC_A.data(), 6);
    const uint8_t head[8] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4};
    memcpy(f.data() + 12, head, 8);
    f[21] = 2;
    memcpy(f.data() + 22, MAC_A.data(), 6);
    const uint8_t sip[4] = {10, 0, 0, 1}, tip[4] = {10, 0, 0, (uint8_t)(2 + flow)};
    memcpy(f.data() + 28, sip, 4);
    memcpy(f.data() + 32, MAC_B.data(), 6);
    memcpy(f.data() + 38, tip, 4);
    return f;
}

world &the_world()
{
    static world w;
    return w;
}

// A list of 64 frames of the flows: ARP replies or IPv4/UDP.
std::vector<hsw_mem_frame> frames(bool arp, uint32_t flows)
{
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = arp ? arp_reply(i % flows)
                           : bench_udp_frame(MAC_B, MAC_A, (uint16_t)(1000 + i % flows), 64, SENDER_IP);
    return list;
}

void pump(benchmark::State &state, bool arp)
{
    world &w = the_world();
    if (!bench_ready(state, w))
        return;
    {
        hsw_module_scope scope(w.host.qssnet_id());
        if (!checks(state.range(0) != 0)) {
            state.SkipWithError("the checks could not be set");
            return;
        }
    }
    w.learn();
    std::vector<hsw_mem_frame> list = frames(arp, (uint32_t)state.range(1));
    bench_pump(state, w, list);
    hsw_module_scope scope(w.host.qssnet_id());
    state.counters["bindings"] = (double)qk_dhcp_bt.cur_cnt;
}

void BM_ForwardArpInspection(benchmark::State &state) { pump(state, true); }
void BM_ForwardIpSourceGuard(benchmark::State &state) { pump(state, false); }
BENCHMARK(BM_ForwardArpInspection)->ArgsProduct({{0, 1}, {64, 1}})->UseRealTime();
BENCHMARK(BM_ForwardIpSourceGuard)->ArgsProduct({{0, 1}, {64, 1}})->UseRealTime();

// The callgrind run: each case at 64 flows, 16 lists to warm it.
int callgrind_run(uint64_t lists)
{
    world &w = the_world();
    if (!w.ok) {
        fprintf(stderr, "bench_dhcps_frames: the host did not start\n");
        return 1;
    }
    const struct {
        const char *name;
        bool arp, on;
    } cases[] = {{"ArpOff", true, false}, {"ArpOn", true, true}, {"IpOff", false, false}, {"IpOn", false, true}};
    for (const auto &c : cases) {
        {
            hsw_module_scope scope(w.host.qssnet_id());
            if (!checks(c.on)) {
                fprintf(stderr, "bench_dhcps_frames: %s: the checks could not be set\n", c.name);
                return 1;
            }
        }
        w.learn();
        std::vector<hsw_mem_frame> list = frames(c.arp, 64);
        uint64_t delivered = 0;
        hsw_mem_frame out;
        auto send = [&] {
            hsw_netdev_mem_inject(w.port[0], list.data(), (uint32_t)list.size());
            while (hsw_netdev_mem_pop(w.port[1], &out))
                delivered++;
        };
        for (int i = 0; i < 16; i++)
            send();
        delivered = 0;
        const std::string dump = bench_callgrind_count(lists, send, [&] {
            return std::string("case=") + c.name + " flows=64 frames=" + std::to_string(lists * 64);
        });
        if (delivered != lists * 64) {
            fprintf(stderr, "bench_dhcps_frames: %s: %lu of %lu delivered\n", dump.c_str(), (unsigned long)delivered,
                    (unsigned long)(lists * 64));
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    return bench_callgrind_main(argc, argv, callgrind_run);
}
