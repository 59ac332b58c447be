// Frames per second through the control tunnel towards the supervisor at
// 64, 512 and 1,500 bytes: plain (the packet security layer off), with the
// packet security header (AES-128-CBC and SHA-1) and as L3 security frames
// (AES-128-GCM). The ceiling to compare with is OpenSSL's own speed on the
// same sizes: `openssl speed -evp aes-128-cbc`, `-evp aes-128-gcm` and
// `sha1` (CBC and SHA-1 together for the packet security header).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <hsw/ctldev.h>
#include <hsw/qk_orvalis.h>

#include "stun_internal.h"
#include "stun_security.h"
#include "stun_security_values.h"
#include "test_host.h"
#include "uw/host_root.h"

namespace {

enum { PLAIN, ISEC, L3SEC };

struct bench_env {
    hsw_test_host host;
    vmk_ModuleID id = 0;

    bench_env()
    {
        static char dir[] = "/tmp/hsw-bench-stun-XXXXXX";
        if (!mkdtemp(dir))
            abort();
        // The environment lives until the process ends: its host root goes then.
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        setenv("HSW_HOST_ROOT", dir, 1);
        hsw_host_mkdirs(ISEC_KEY_FILE);
        std::string path = hsw_host_path(ISEC_KEY_FILE);
        FILE *f = fopen(path.c_str(), "w");
        fputs("part1 = 000102030405 f0e1d2c3b4a5\npart2 = 060708090a 968778695a\npart3 = 0b0c0d0e0f 4b3c2d1e0f\n",
              f);
        fclose(f);
        chmod(path.c_str(), 0600);
        if (!host.start())
            abort();
        id = hsw_module_create("stun");
        hsw_module_scope s(id);
        if (stun_init_module() != 0)
            abort();
        uint32_t self = 0x0302010a, sup = 0x0109090a;
        strcpy(stun_info.l3control_if, "vmk1");
        __atomic_store_n(&qk_stun_l3_ip, self, __ATOMIC_RELAXED);
        stun_set_self_ip_addr(self);
        stun_arp_table[0] = {1, sup};
        const uint8_t mac[6] = {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x01};
        memcpy(stun_cp_mac_info[0], mac, 6);
        stun_info.domain_id = 5;
        // The master key's first push makes the session key (its send
        // fails: no socket; the retry in 2 s ends once the mode is on).
        stun_set_enable_l3sec("TRUE");
        stun_set_master_k(1, "EBESExQVFhcYGRob");
        stun_set_master_k(2, "oKGio6Slpqeoqaqr");
        stun_set_master_k(3, "WltYWV5fXF1SU1BR");
        for (int i = 0; i < 500 && !l3sec_sk_info.k_valid; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~bench_env()
    {
        {
            hsw_module_scope s(id);
            stun_run_command("quit");
        }
        for (int i = 0; i < 500 && hsw_module_use_count(id) > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            hsw_module_scope s(id);
            stun_cleanup_module();
        }
        hsw_module_release_all(id, 1, nullptr, nullptr);
        hsw_module_destroy(id);
        host.stop();
    }
};

bench_env *env;

void set_mode(int kind)
{
    uint32_t on = kind == ISEC;
    isec_set(0, &on);
    if (kind == L3SEC) {
        __atomic_store_n(&stun_info.enable_l3sec, 1u, __ATOMIC_RELAXED);
        // Frames to the supervisor leave once it has answered.
        __atomic_store_n(&stun_info.l3sec_state, (uint32_t)L3SEC_ON, __ATOMIC_RELAXED);
    } else {
        __atomic_store_n(&stun_info.enable_l3sec, 0u, __ATOMIC_RELAXED);
    }
}

void BM_StunToSupervisor(benchmark::State &state)
{
    if (!env)
        env = new bench_env();
    int kind = (int)state.range(0);
    uint32_t len = (uint32_t)state.range(1);
    hsw_module_scope s(env->id);
    set_mode(kind);
    std::vector<uint8_t> frame(len, 0x5C);
    const uint8_t head[22] = {0x02, 0x5A, 0x3C, 0, 0, 1, 0x02, 0x5A, 0x3C, 0, 0, 0x99, (uint8_t)((len - 14) >> 8),
                              (uint8_t)(len - 14), 0xAA, 0xAA, 0x03, (uint8_t)(ORVALIS_OUI >> 16),
                              (uint8_t)(ORVALIS_OUI >> 8), (uint8_t)ORVALIS_OUI, 0x01, 0x15};
    memcpy(frame.data(), head, 22);
    uint32_t mode = kind == L3SEC ? 3 : 2;
    uint32_t out_port = kind == L3SEC ? STUN_PORT_SOCKET_EXT : STUN_PORT_AIPC_EXT;
    stun_port *port = &stun_ports[STUN_PORT_AIPC_INT];
    for (auto _ : state) {
        vmk_PktHandle *pkt = nullptr;
        vmk_PktAllocWithHeadroom(len, 96, &pkt);
        vmk_PktCopyBytesIn(pkt, 0, frame.data(), len);
        stun_pkt ctx;
        stun_pkt_init(&ctx, pkt);
        ctx.protocol = port->protocol;
        ctx.direction = port->side;
        ctx.transport = port->transport;
        ctx.tunnel_mode = mode;
        ctx.port = port;
        if (stun_process_pkt_rx(&ctx) != 0) {
            state.SkipWithError("the frame was dropped");
            break;
        }
        vmk_PktHandle *out = vmk_PktListPopFirstPkt(stun_ports[out_port].tx_queue);
        benchmark::DoNotOptimize(out);
        vmk_PktRelease(out);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * len);
    state.SetLabel(kind == PLAIN ? "plain" : kind == ISEC ? "isec" : "l3sec");
}

BENCHMARK(BM_StunToSupervisor)->ArgsProduct({{PLAIN, ISEC, L3SEC}, {64, 512, 1500}});

}  // namespace

BENCHMARK_MAIN();
