// Wire formats and the numbers the transport derives from its device: fixed
// byte vectors for a data frame, both configuration packets and the header
// codec; node slots, destination MACs, clients and groups.
#include <string>
#include <vector>
#include <cstring>

#include "aipc_test_env.h"
#include "qk_log.h"

using namespace aipct;

namespace {

bytes hex(const char *s)
{
    bytes b;
    for (const char *p = s; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        unsigned v;
        sscanf(p, "%2x", &v);
        b.push_back((uint8_t)v);
        p += 2;
    }
    return b;
}

}  // namespace

TEST(AipcHeader, CodecIsBigEndianAndKeepsAckDataOpaque)
{
    const bytes wire = hex("7f 21 00 03 00000574 00000602 00000501 a1a2a3a4 b1b2b3b4 00000009 0000055e"
                           " fe 01 00 05 c1c2c3c4");
    aipc_hdr_t h;
    ntoh_aipc_hdr(&h, wire.data());
    EXPECT_EQ(h.reserved0, 0x7f);
    EXPECT_EQ(h.flags, AIPC_FLAG_ACK_REQ | AIPC_FLAG_MORE);
    EXPECT_EQ(h.type, 3);
    EXPECT_EQ(h.total_len, 1396u);
    EXPECT_EQ(h.saddr, 0x602u);
    EXPECT_EQ(h.daddr, 0x501u);
    EXPECT_EQ(memcmp(h.ack_data, wire.data() + 16, 8), 0);
    EXPECT_EQ(h.msg_id, 9u);
    EXPECT_EQ(h.offset, 1374u);
    EXPECT_EQ(h.status, -2);
    EXPECT_EQ(h.remote_mac_learning, 1);
    EXPECT_EQ(h.domain_id, 5);
    uint8_t back[40];
    hton_aipc_hdr(back, &h);
    EXPECT_EQ(bytes(back, back + 40), wire);
}

TEST_F(AipcTest, ADataFrameMatchesItsByteVector)
{
    aipc_domain_id = 5;
    ASSERT_EQ(qk_dpa_platform_aipc_init(), 0);
    take_written();
    EXPECT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(1, 0xab), nullptr, 1), 1);
    auto w = take_written();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], hex("025a3d000099 025a3d000005 0031 aaaa03 025a3c 0120"
                        "00 01 0000 00000029 00000602 00000501 00000001 00000000 00000001 00000000 00 01 0005 00000000"
                        "ab"));

    // Above 0xFFFFFF a node goes to the broadcast MAC whatever its slot's entry.
    const uint8_t sup[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x05};
    aipc_set_dest_mac_addrs(0x0501, 0, sup);
    for (uint32_t node : {0x0501u, 0x1000501u}) {
        ASSERT_EQ(aipc_generate_cfg_pkt(node, 0), 0);
        w = take_written();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(bytes(w[0].begin(), w[0].begin() + 6), node == 0x0501 ? bytes(sup, sup + 6) : bytes(6, 0xff))
            << std::hex << node;
    }
}

TEST_F(AipcTest, ConfigurationPacketsMatchTheirByteVectors)
{
    aipc_domain_id = 5;
    ASSERT_EQ(qk_dpa_platform_aipc_init(), 0);
    take_written();
    ASSERT_EQ(aipc_qk_send_config_packet(), 0);
    ASSERT_EQ(aipc_generate_mcast_cfg_pkt(HOST_NODE, 0xFF000001, AIPC_MCAST_JOIN), 0);
    auto w = take_written();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], hex("ffffffffffff 025a3d000005 0040 aaaa03 025a3c 0120"
                        "00 00 0010 00000028 00000602 ffffffff 000000000000000000000000 00000000 00 01 0005 00000000"
                        "00000001 00000602 00000000 00000000"));
    EXPECT_EQ(w[1], hex("ffffffffffff 025a3d000005 0030 aaaa03 025a3c 0120"
                        "00 00 0010 00000028 ff000001 00000602 000000000000000000000000 40084134 00 01 0005 00000000"));
    // A node whose MAC is unknown is addressed as broadcast, on the broadcast MAC.
    ASSERT_EQ(aipc_generate_cfg_pkt(0x0A01, 0), 0);
    w = take_written();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(bytes(w[0].begin(), w[0].begin() + 6), bytes(6, 0xff));
    EXPECT_EQ(hdr_of(w[0]).daddr, AIPC_BCAST_ADDR);
}

TEST_F(AipcTest, ConfigurationPacketsWaitForTheDomainId)
{
    ASSERT_EQ(qk_dpa_platform_aipc_init(), 0);
    take_written();
    aipc_domain_id = 0;
    dp().domain = 0;
    EXPECT_EQ(aipc_qk_send_config_packet(), -22);
    EXPECT_EQ(aipc_generate_mcast_cfg_pkt(HOST_NODE, 0xFF000001, AIPC_MCAST_JOIN), -22);
    EXPECT_TRUE(take_written().empty());
    // A write that reports 0 bytes forgets the domain; the next packet asks op 63 again.
    dp().domain = 7;
    ASSERT_EQ(aipc_qk_send_config_packet(), 0);
    ctl().write_result = 0;
    ASSERT_EQ(aipc_qk_send_config_packet(), 0);
    EXPECT_EQ(aipc_domain_id, 0u);
    ctl().write_result = -1;
    size_t before = dp_calls(QK_OP_GET_CARD_DOMAIN);
    ASSERT_EQ(aipc_qk_send_config_packet(), 0);
    EXPECT_EQ(dp_calls(QK_OP_GET_CARD_DOMAIN), before + 1);
    EXPECT_EQ(hdr_of(take_written().back()).domain_id, 7);
}

TEST_F(AipcTest, StartUpGoesOnWithoutADomainIdAndSaysSo)
{
    struct {
        bool fail;
        uint32_t domain;
        const char *line;
    } cases[] = {{true, 0, "aipc_init: ERROR: Cannot get domain ID, exiting\n"},
                 {false, 5, "aipc_init: AIPC Domain ID set to 5\n"}};
    for (auto &c : cases) {
        aipc_exit();
        dp().fail.clear();
        if (c.fail)
            dp().fail[QK_OP_GET_CARD_DOMAIN] = 1;
        testing::internal::CaptureStdout();
        int rc = aipc_init();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(aipc_domain_id, c.domain);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

TEST(AipcAddress, SlotsDestinationMacsAndGroups)
{
    struct {
        uint32_t node, slot;
    } slots[] = {{0x101, 1}, {0x201, 2}, {0xE901, 233}, {0xEA01, 234}, {0x0A02, 10}, {0x00C2 | 0xFF00, 1023}};
    for (auto &s : slots)
        EXPECT_EQ(aipc_addr_slot(s.node), s.slot) << std::hex << s.node;
    aipc_qk_reset_tables();
    const uint8_t m[6] = {1, 2, 3, 4, 5, 6};
    aipc_set_dest_mac_addrs(0xFFC2, 0, m);  // slot 1023 shares the entry of 235
    uint8_t out[6];
    aipc_get_dest_mac_addrs((235 << 8) | 1, out);
    EXPECT_EQ(memcmp(out, m, 6), 0);
    aipc_get_dest_mac_addrs(0xEA01, out);
    EXPECT_EQ(bytes(out, out + 6), bytes(6, 0xff)) << "slot 234 has its own entry";
    aipc_set_dest_mac_addrs(0xFFC2, 2, m);
    aipc_get_dest_mac_addrs(0xFFC2, out);
    EXPECT_EQ(bytes(out, out + 6), bytes(6, 0xff));
    EXPECT_TRUE(aipc_names_group(0xFF000001));
    EXPECT_TRUE(aipc_names_group(0xFF000021));
    EXPECT_EQ(aipc_mcast_group_of(0xFF000021), aipc_mcast_group_of(0xFF000001));
    EXPECT_FALSE(aipc_names_group(0xFF000101));
    EXPECT_FALSE(aipc_names_group(0xFF000200));
    EXPECT_FALSE(aipc_names_group(AIPC_BCAST_ADDR));
}

TEST(AipcAddress, ActiveNodesRefuseDuplicatesAndAFullTable)
{
    aipc_qk_reset_tables();
    EXPECT_EQ(aipc_del_node(1), -22);
    for (uint32_t i = 0; i < AIPC_MAX_ACTIVE_NODES; i++)
        ASSERT_EQ(aipc_add_node(i + 1), 0);
    EXPECT_EQ(aipc_add_node(5000), -22);
    EXPECT_EQ(aipc_add_node(5), -22);
    EXPECT_EQ(aipc_num_active_nodes, AIPC_MAX_ACTIVE_NODES);
    EXPECT_EQ(aipc_del_node(1), 0);
    EXPECT_EQ(aipc_active_nodes[0], 2u);
    EXPECT_EQ(aipc_active_nodes[AIPC_MAX_ACTIVE_NODES - 1], 0u);
    aipc_qk_reset_tables();
}

TEST_F(AipcTest, ClientsTakeTheirSizesFromTheDevice)
{
    aipc_clnt_t *c = aipc_services[0];
    EXPECT_EQ(c->datalink_hdr_len, 180u);
    EXPECT_EQ(c->max_msg_len, 907084u);
    EXPECT_EQ(dev.hard_header_len + dev.mtu - c->datalink_hdr_len, 1334u);
    EXPECT_EQ(register_aipc_client(0, [](qk_upacket_queue_t *, aipc_rcp_list_t *) { return 0; }), nullptr);
    EXPECT_EQ(register_aipc_client(16, [](qk_upacket_queue_t *, aipc_rcp_list_t *) { return 0; }), nullptr);
    dev.mtu = 1231;
    ASSERT_EQ(aipc_qk_set_device(&dev), 0);
    EXPECT_EQ(c->max_msg_len, 889084u);
    EXPECT_EQ(dev.hard_header_len + dev.mtu - c->datalink_hdr_len, 1183u);
    auto rx = [](qk_upacket_queue_t *, aipc_rcp_list_t *) { return 0; };
    dev.mtu = 575;
    EXPECT_EQ(register_aipc_client(3, rx), nullptr);
    dev.mtu = 576;
    EXPECT_NE(register_aipc_client(3, rx), nullptr);
    EXPECT_EQ(unregister_aipc_client(3), 0);
    EXPECT_EQ(unregister_aipc_client(3), -22);
}

TEST_F(AipcTest, IoctlGroupsAndLocalAddresses)
{
    EXPECT_EQ(aipc_ioctl(0x12345678, 0, nullptr), -95);
    uint32_t a = 0x0A02;
    EXPECT_EQ(aipc_ioctl(HZQIOC_AIPC_REFUSED1, 0, &a), -14);
    EXPECT_EQ(aipc_ioctl(HZQIOC_AIPC_REFUSED2, 0, nullptr), -22);
    // A then B: only B is local; the active nodes keep both and their partners.
    EXPECT_EQ(aipc_ioctl(HZQIOC_AIPC_SETADDR, 0, &a), 0);
    uint32_t b = 0x0902;
    EXPECT_EQ(aipc_ioctl(HZQIOC_AIPC_SETADDR, 0, &b), 0);
    EXPECT_FALSE(aipc_my_addr_srch(0x0A02));
    EXPECT_TRUE(aipc_my_addr_srch(0x0902));
    for (uint32_t n : {0x0A02u, 0x0902u, 0x0602u, 0x0502u})
        EXPECT_TRUE(aipc_is_node_active(n)) << std::hex << n;
    uint32_t first = 0;
    EXPECT_EQ(aipc_ioctl(HZQIOC_AIPC_GETADDR, 0, &first), 0);
    EXPECT_EQ(first, 0x0902u);
    // A remote member's join is announced; a local member's join and leave are not.
    open_channel();
    aipc_mcast_arg_t m = {0xFF000003, 0x0101};
    EXPECT_EQ(aipc_ioctl(HZQIOC_AIPC_ADD_MCAST, 0, &m), 0);
    auto w = take_written();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(hdr_of(w[0]).type, AIPC_TYPE_CFG);
    EXPECT_EQ(hdr_of(w[0]).saddr, 0xFF000003u);
    EXPECT_EQ(hdr_of(w[0]).daddr, 0x0101u);
    EXPECT_EQ(hdr_of(w[0]).offset, HZQIOC_AIPC_ADD_MCAST);
    aipc_mcast_arg_t local = {0xFF000003, 0x0902};
    EXPECT_EQ(aipc_ioctl(HZQIOC_AIPC_ADD_MCAST, 0, &local), 0);
    EXPECT_EQ(aipc_ioctl(HZQIOC_AIPC_DEL_MCAST, 0, &local), 0);
    EXPECT_TRUE(take_written().empty());
    EXPECT_EQ(aipc_ioctl(HZQIOC_AIPC_ADD_MCAST, 0, &m), -98);
    EXPECT_EQ(aipc_mcast_group_of(m.group)->num_mcast_members, 1);
    for (uint32_t i = 1; i < AIPC_MAX_MCAST_MEMBERS; i++) {
        aipc_mcast_arg_t x = {0xFF000003, 0x1000 + i};
        ASSERT_EQ(aipc_add_mcast_member(&x), 0);
    }
    aipc_mcast_arg_t over = {0xFF000003, 0x9999};
    EXPECT_EQ(aipc_add_mcast_member(&over), -22);
    // Removing the first keeps the joining order of the rest.
    EXPECT_EQ(aipc_ioctl(HZQIOC_AIPC_DEL_MCAST, 0, &m), 0);
    EXPECT_EQ(aipc_mcast_group_of(m.group)->members[0], 0x1001u);
    EXPECT_EQ(aipc_remove_mcast_member(&m), -22);
}

namespace {

std::vector<std::string> send_fn_lines;

uint32_t keep_send_fn_line(uint32_t, qk_log_entry_t *e)
{
    send_fn_lines.emplace_back(e->text);
    return 0;
}

int send_a(qk_upacket_t *) { return 0; }
int send_b(qk_upacket_t *) { return 0; }

}  // namespace

TEST(AipcDevice, ASecondSendFunctionOrAMismatchedRemovalIsLoggedAndTheRegistrationFollowsTheCall)
{
    aipc_send_pak_fn was = aipc_send_pak;
    aipc_send_pak = nullptr;
    send_fn_lines.clear();
    qk_log_set_forward(keep_send_fn_line);
    EXPECT_EQ(aipc_register_send_function(send_a), 0);
    EXPECT_TRUE(send_fn_lines.empty());
    EXPECT_EQ(aipc_register_send_function(send_b), 0);
    EXPECT_EQ(aipc_send_pak, send_b);
    ASSERT_EQ(send_fn_lines.size(), 1u);
    EXPECT_EQ(send_fn_lines[0].rfind("ERROR: aipc_send_pak already set to ", 0), 0u) << send_fn_lines[0];
    send_fn_lines.clear();
    EXPECT_EQ(aipc_unregister_send_function(send_a), 0);
    EXPECT_EQ(aipc_send_pak, nullptr) << "cleared in every case";
    ASSERT_EQ(send_fn_lines.size(), 1u);
    EXPECT_NE(send_fn_lines[0].find(" - expected "), std::string::npos) << send_fn_lines[0];
    qk_log_set_forward(nullptr);
    aipc_send_pak = was;
}
