// The tunnel module's join: its wrappers without the module, the first hook
// table registered, and the supervisor-traffic policer, in the loaded data
// path of the in-process test host with the switch-data tests' fixture.
#include "switch_data_fixture.h"

#include "qkdebug_flags.h"

namespace {

// Needs a process where no hook table is registered yet. A registered table stays in place, so
// this test has to run before the policer test, which registers one.
TEST_F(SwitchData, WithoutTheTunnelTheWrappersAnswerAbsentAndFramesAreReleased)
{
    uint32_t flags = qk_debug_print_qkcard;
    qk_debug_print_qkcard = flags | QKDEBUG_DEBUG;
    // 7 is not an answer of operation 987, so all ones proves that the operation wrote the buffer.
    // 269 and 270 give all ones as their return value instead.
    uint32_t v = 7;
    op_buf(987, 0, &v);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(op_buf(269, 0, &v), 0xFFFFFFFFu);
    EXPECT_EQ(op_buf(270, 0, &v), 0xFFFFFFFFu);
    vmk_PktHandle *pkt = nullptr;
    ASSERT_EQ(vmk_PktAlloc(64, &pkt), VMK_OK);
    EXPECT_EQ(qssnet_stun_transmit_packet(12, nullptr, pkt), 0);
    vmk_PktList list = nullptr;
    ASSERT_EQ(vmk_PktListAlloc(&list), VMK_OK);
    ASSERT_EQ(vmk_PktAlloc(64, &pkt), VMK_OK);
    vmk_PktListAppendPkt(list, pkt);
    // The result counts the frames released, here 1, and the list comes back empty, so only the
    // list itself is left to free.
    EXPECT_EQ(qssnet_stun_transmit_packet_list(12, nullptr, list, nullptr), 1u);
    EXPECT_TRUE(vmk_PktListIsEmpty(list));
    vmk_PktListFree(list);
    EXPECT_TRUE(logged("QVS STUN transmit packet for ltl (12)"));
    EXPECT_TRUE(logged("QVS STUN transmit packet list for ltl (12)"));
    qk_debug_print_qkcard = flags;
    // Without the hook the card forgets the secondary supervisor address.
    uint32_t ip = 0x01020304;
    // ip still holds the non-zero address when 409 reads into it, so a 0 must come from that read
    // and not from an untouched buffer.
    op_buf(410, 0, &ip);
    op_key(414, 0);
    op_buf(409, 0, &ip);
    EXPECT_EQ(ip, 0u);
}

// Builds n IPv4 UDP frames of 60 bytes. After the 14-byte Ethernet header, 0x45 means version 4
// with a 20-byte header, offset 23 is the protocol and 26 to 29 the source, high byte first:
// 0xC000020A puts 0x0A in byte 29. Checksums, ports and destination stay zero. The caller frees
// the list.
vmk_PktList udp_list(uint32_t n, uint32_t src)
{
    vmk_PktList list = nullptr;
    EXPECT_EQ(vmk_PktListAlloc(&list), VMK_OK);
    for (uint32_t i = 0; i < n; i++) {
        vmk_PktHandle *p = nullptr;
        EXPECT_EQ(vmk_PktAlloc(60, &p), VMK_OK);
        vmk_PktFrameLenSet(p, 60);
        uint8_t *f = vmk_PktFrameMappedPointerGet(p);
        memset(f, 0, 60);
        f[12] = 0x08;
        f[14] = 0x45;
        f[23] = 17;
        f[26] = (uint8_t)(src >> 24);
        f[27] = (uint8_t)(src >> 16);
        f[28] = (uint8_t)(src >> 8);
        f[29] = (uint8_t)src;
        vmk_PktListAppendPkt(list, p);
    }
    return list;
}

TEST_F(SwitchData, PolicerPassesTheRateOfSupervisorPacketsAndDropsTheRest)
{
    switch_cmd_stun_register_hooks(&recording_hooks);
    ASSERT_EQ(apply(kSupervisor), 0u);
    ASSERT_EQ(op_key(944, 0), 0u);
    uint32_t rate = 0;
    op_buf(945, 0, &rate);
    EXPECT_EQ(rate, 1000u);
    // A fresh bucket: its refill is a second away.
    qk_stun_policer_stop();
    qk_stun_policer_init();
    list_packets = 0;
    // 1200 frames meet a bucket of 1000, so 200 are dropped. The loop must finish before the
    // refill.
    for (int i = 0; i < 12; i++) {
        vmk_PktList l = udp_list(100, 0xC000020A);
        qssnet_stun_transmit_packet_list(15, nullptr, l, nullptr);
        vmk_PktListFree(l);
    }
    EXPECT_EQ(list_packets, 1000u);
    // Another address: dropped, and the empty bucket is not what drops it.
    qk_stun_policer_stop();
    qk_stun_policer_init();
    list_packets = 0;
    vmk_PktList other = udp_list(100, 0xC0000299);
    EXPECT_EQ(qssnet_stun_transmit_packet_list(15, nullptr, other, nullptr), 100u);
    vmk_PktListFree(other);
    // These 1000 frames fit only if the 100 refused ones took nothing from the bucket; had they
    // been charged, 900 would be counted.
    for (int i = 0; i < 10; i++) {
        vmk_PktList l = udp_list(100, 0xC000020B);
        qssnet_stun_transmit_packet_list(15, nullptr, l, nullptr);
        vmk_PktListFree(l);
    }
    EXPECT_EQ(list_packets, 1000u);
    // LTL 10 is never policed.
    list_packets = 0;
    // The ten lists above have just used up the bucket and it is not renewed here, so 1200 of 1200
    // shows that this port bypasses it.
    for (int i = 0; i < 12; i++) {
        vmk_PktList l = udp_list(100, 0xC000020A);
        qssnet_stun_transmit_packet_list(10, nullptr, l, nullptr);
        vmk_PktListFree(l);
    }
    EXPECT_EQ(list_packets, 1200u);
}

TEST_F(SwitchData, RegisteringTwiceKeepsTheFirstTable)
{
    qk_log_clear();
    uint32_t flags = qk_debug_print_qkcard;
    qk_debug_print_qkcard = QKDEBUG_INFO | QKDEBUG_DEBUG;  // lines at another level stay out
    qk_stun_hooks other = {};
    // Null and repeated registration both return -1; the log lines below tell the two refusals
    // apart.
    EXPECT_EQ(switch_cmd_stun_register_hooks(nullptr), -1);
    EXPECT_EQ(switch_cmd_stun_register_hooks(&recording_hooks), -1);
    EXPECT_EQ(switch_cmd_stun_register_hooks(&other), -1);
    uint32_t v = 0;
    op_buf(987, 0, &v);
    EXPECT_EQ(v, 1u);
    // What the wrappers log on the way to their slots.
    qssnet_stun_set_domain_id(80);
    qssnet_stun_switch_cpm(3);
    qssnet_stun_set_l3control_if("vmk4");
    for (const char *line : {"switch_cmd_stun_register_hooks : STUN registering switch data hook",
                             "switch_cmd_stun_register_hooks : ERROR : Attempt to register NULL STUN hooks",
                             "switch_cmd_stun_register_hooks : ERROR : STUN hooks already registered",
                             "qssnet_stun_set_domain_id : QVS STUN Domain ID command (80)",
                             "qssnet_stun_set_domain_id : Invoking STUN hook, domain ID (80)",
                             "qssnet_stun_switch_cpm : QVS STUN switching CPMs",
                             "qssnet_stun_switch_cpm : Invoking STUN hook, switch CPM (3)",
                             "QVS STUN l3control IP address command (vmk4)"})
        EXPECT_TRUE(logged(line)) << line;
    qk_debug_print_qkcard = flags;
}

}  // namespace
