// The control tunnel module loaded in the in-process test host, with its
// thread running and the tunnel's addresses set; frames run through its
// pipeline as if a port had received them. The packet security key file
// is written into the test's host root first when the fixture asks.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <hsw/ctldev.h>
#include <hsw/qk_orvalis.h>

#include "stun_internal.h"
#include "stun_security_values.h"
#include "test_host.h"
#include "uw/host_root.h"

namespace stun_test {

typedef std::vector<uint8_t> bytes;

inline uint32_t addr_of(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint8_t v[4] = {a, b, c, d};
    uint32_t r;
    memcpy(&r, v, 4);
    return r;
}

inline bytes hex(const char *h)
{
    bytes b;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2)
        b.push_back((uint8_t)std::stoi(std::string(h + i, 2), nullptr, 16));
    return b;
}

inline const uint8_t SUP_MAC[6] = {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x01};
inline const uint8_t HOST_MAC[6] = {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x99};

// A daemon frame: Ethernet 802.3 with LLC/SNAP and protocol id pid.
inline bytes inner_frame(uint32_t len, uint16_t pid = 0x0115)
{
    bytes f(len, 0x5C);
    memcpy(f.data(), SUP_MAC, 6);
    memcpy(f.data() + 6, HOST_MAC, 6);
    f[12] = (uint8_t)((len - 14) >> 8);
    f[13] = (uint8_t)(len - 14);
    const uint8_t snap[6] = {0xAA, 0xAA, 0x03, (uint8_t)(ORVALIS_OUI >> 16), (uint8_t)(ORVALIS_OUI >> 8),
                             (uint8_t)ORVALIS_OUI};
    memcpy(f.data() + 14, snap, 6);
    f[20] = (uint8_t)(pid >> 8);
    f[21] = (uint8_t)pid;
    return f;
}

// The test key of version 1 (key 00..0f, IV f0 e1 .. 0f) in its three parts.
inline const char *const TEST_KEY_FILE =
    "# test key\n"
    "part1 = 000102030405 f0e1d2c3b4a5\n"
    "part2 = 060708090a 968778695a\n"
    "part3 = 0b0c0d0e0f 4b3c2d1e0f\n";

// Writes the key file with the given text and mode (no text: removes it).
inline void write_key_file(const char *text, mode_t mode = 0600)
{
    std::string path = hsw_host_path(ISEC_KEY_FILE);
    ASSERT_FALSE(path.empty());
    unlink(path.c_str());
    if (!text)
        return;
    ASSERT_EQ(hsw_host_mkdirs(ISEC_KEY_FILE), 0);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text, strlen(text)), (ssize_t)strlen(text));
    fchmod(fd, mode);
    close(fd);
}

class StunFixture : public ::testing::Test {
protected:
    // with_keys: the key file is there when the module starts.
    explicit StunFixture(bool with_keys = false) : with_keys_(with_keys) {}

    void SetUp() override
    {
        write_key_file(with_keys_ ? TEST_KEY_FILE : nullptr);
        ASSERT_TRUE(host.start());
        load();
    }
    void TearDown() override
    {
        unload();
        EXPECT_EQ(host.stop(), 0u);
        write_key_file(nullptr);
    }
    // Starts the module, its thread and its addresses.
    void load()
    {
        id = hsw_module_create("stun");
        hsw_module_scope s(id);
        ASSERT_EQ(stun_init_module(), 0u);
        for (int i = 0; i < 500 && !__atomic_load_n(&stun_pltfm_info.thread_running, __ATOMIC_ACQUIRE); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stun_info.domain_id = 5;
        // The 2-second refresh reads the address back from the L3 control
        // interface's word.
        strcpy(stun_info.l3control_if, "vmk1");
        __atomic_store_n(&qk_stun_l3_ip, self_ip, __ATOMIC_RELAXED);
        stun_set_self_ip_addr(self_ip);
        stun_arp_table[0] = {1, sup_ip};
        stun_arp_table[1] = {1, addr_of(10, 9, 9, 2)};
        memcpy(stun_cp_mac_info[0], SUP_MAC, 6);
    }
    // Stops it; what it left is released and counted.
    void unload()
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
        EXPECT_EQ(hsw_module_release_all(id, 1, nullptr, nullptr), 0u);
        hsw_module_destroy(id);
    }

    // Runs one frame received on port index through the pipeline in mode.
    int run(uint32_t index, const bytes &frame, uint32_t mode)
    {
        hsw_module_scope s(id);
        vmk_PktHandle *pkt = nullptr;
        EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)frame.size(), 96, &pkt), VMK_OK);
        vmk_PktCopyBytesIn(pkt, 0, frame.data(), (uint32_t)frame.size());
        stun_port *port = &stun_ports[index];
        stun_pkt ctx;
        stun_pkt_init(&ctx, pkt);
        ctx.protocol = port->protocol;
        ctx.direction = port->side;
        ctx.transport = port->transport;
        ctx.tunnel_mode = mode;
        ctx.port = port;
        return stun_process_pkt_rx(&ctx);
    }
    // The frames queued for sending on port index, taken out.
    std::vector<bytes> sent(uint32_t index)
    {
        std::vector<bytes> out;
        while (vmk_PktHandle *p = vmk_PktListPopFirstPkt(stun_ports[index].tx_queue)) {
            bytes b(vmk_PktFrameLenGet(p));
            vmk_PktCopyBytesOut(b.data(), (uint32_t)b.size(), 0, p);
            out.push_back(b);
            vmk_PktRelease(p);
        }
        return out;
    }

    uint32_t self_ip = addr_of(10, 1, 2, 3);
    uint32_t sup_ip = addr_of(10, 9, 9, 1);
    bool with_keys_;
    hsw_test_host host;
    vmk_ModuleID id = 0;
};

}  // namespace stun_test
