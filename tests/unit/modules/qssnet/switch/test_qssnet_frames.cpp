// Notification frames to the agent, frames injected as input, transmit and
// port queries, and the receive hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "hostport/qk_hostport_platform.h"
#include "qs_fixture.h"
#include "ctlframes/qk_notify_frame.h"
#include "platform/qk_platform_tx.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_port_caps.h"
#include "portev/qk_port_bind.h"
#include "switch/qk_switch_hooks.h"

namespace {

const uint8_t AGENT[6] = {0x02, 0xa0, 0x5d, 0x00, 0x00, 0x02};
const uint8_t LTL2[6] = {0x02, 0xa0, 0x5d, 0x00, 0x01, 0x02};

using QssnetFrames = QssnetLoaded;

std::vector<uint8_t> send(uint32_t id, const std::vector<uint8_t> &payload, uint32_t card = 0,
                          uint16_t domain = 0)
{
    size_t before = ctldev_double_frames().size();
    EXPECT_EQ(qk_platform_send_notification(id, payload.data(), (uint32_t)payload.size(), LTL2, AGENT, card,
                                            nullptr, domain),
              0);
    auto frames = ctldev_double_frames();
    EXPECT_EQ(frames.size(), before + 1);
    return frames.empty() ? std::vector<uint8_t>() : frames.back();
}

TEST_F(QssnetFrames, NotificationFrameBytes)
{
    // The first frame after load, empty payload, card 0, domain 0x123.
    std::vector<uint8_t> f = send(12, {}, 0, 0x123);
    const std::vector<uint8_t> expected = {
        0x02, 0xa0, 0x5d, 0x00, 0x00, 0x02,  // agent MAC
        0x02, 0xa0, 0x5d, 0x00, 0x01, 0x02,  // MAC of LTL 2
        0x00, 0x60,                          // 802.3 length 96
        0xaa, 0xaa, 0x03, 0x02, 0x5a, 0x3c, 0x01, 0x20,  // LLC, SNAP OUI, protocol 0x0120
        0x00, 0x00, 0x00, 0x00,              // AIPC: 0, flags, type
        0x00, 0x00, 0x00, 0x58,              // AIPC length 88: the 40-byte header and all behind it
        0x00, 0x00, 0x01, 0x02,              // source node
        0xff, 0xff, 0xff, 0xff,              // destination node
        0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x00, 0x00, 0x01,              // frame sequence 1
        0x00, 0x00, 0x00, 0x00,              // fragment offset
        0x00, 0x00, 0x01, 0x23,              // two zero bytes, domain
        0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x04,              // HZQ flags 0, version 4
        0xff, 0xff, 0xff, 0xff,              // destination node
        0x00, 0x00, 0x01, 0x02,              // source node
        0x00, 0x00, 0x00, 0x00,              // destination SAP
        0x20, 0x03, 0x00, 0x00,              // source SAP 800, LSB first
        0x00, 0x00, 0x23, 0x50,              // opcode 9040
        0x00, 0x00, 0x00, 0x01,              // message sequence 1
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x00, 0x00, 0x0c,              // notification id
    };
    ASSERT_EQ(expected.size(), 110u);
    EXPECT_EQ(f, expected);

    qk_dp_notify_frame_t d;
    ASSERT_EQ(qk_dp_notify_frame_decode(f.data(), (uint32_t)f.size(), &d), 0);
    EXPECT_EQ(d.notify_id, 12u);
    EXPECT_EQ(d.domain, 0x123);
    EXPECT_EQ(d.card, 0u);
}

TEST_F(QssnetFrames, NotificationLengthsNodesAndCounters)
{
    std::vector<uint8_t> payload(1024);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = (uint8_t)i;
    std::vector<uint8_t> f = send(2, payload, 3);
    ASSERT_EQ(f.size(), 1134u);
    EXPECT_EQ(qk_get_be16(&f[12]), 1120u);
    EXPECT_EQ(qk_get_be32(&f[26]), 1112u);
    EXPECT_EQ(qk_get_be32(&f[30]), 0x402u);
    EXPECT_EQ(qk_get_be32(&f[70]), 0x402u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 110, f.end()), payload);

    // Counter A skips 0 when it wraps, counter B wraps through 0.
    qk_notify_seq_set(0xFFFFFFFE, 0xFFFFFFFE);
    f = send(1, {1, 2, 3, 4});
    EXPECT_EQ(qk_get_be32(&f[46]), 0xFFFFFFFFu);
    EXPECT_EQ(qk_get_be32(&f[86]), 0xFFFFFFFFu);
    f = send(1, {1, 2, 3, 4});
    EXPECT_EQ(qk_get_be32(&f[46]), 1u);
    EXPECT_EQ(qk_get_be32(&f[86]), 0u);
}

TEST_F(QssnetFrames, DroppedNotificationsAreReported)
{
    uint8_t p[4] = {};
    // The device refuses: -1, and the counters have moved on.
    ctldev_double().frame_result = 0xbad0014;
    uint32_t a = qk_notify_frame_seq_get();
    EXPECT_EQ(qk_platform_send_notification(2, p, 4, LTL2, AGENT, 0, nullptr, 0), -1);
    EXPECT_EQ(qk_notify_frame_seq_get(), a + 1);
    ctldev_double().frame_result = VMK_OK;
    // No memory: -1, counters unchanged.
    hsw_fault_arm("vmk_HeapAlloc", 1);
    EXPECT_EQ(qk_platform_send_notification(2, p, 4, LTL2, AGENT, 0, nullptr, 0), -1);
    EXPECT_EQ(qk_notify_frame_seq_get(), a + 1);
    EXPECT_TRUE(ctldev_double_frames().empty());

    EXPECT_EQ(qk_platform_send_helper_notify(p, 4), 0);
    ctldev_double().frame_result = 0xbad0014;
    EXPECT_EQ(qk_platform_send_helper_notify(p, 4), -1);
}

TEST_F(QssnetFrames, QueueInputPacket)
{
    uint8_t frame[64] = {1, 2, 3};
    EXPECT_EQ(qk_platform_init_queue_packet(1048, frame, sizeof(frame), 0), -1);
    EXPECT_EQ(qk_platform_init_queue_packet(60, frame, sizeof(frame), 0), -1);  // no device
    ASSERT_EQ(qk_veth_port_table_add(10, 0x4242, nullptr), 60u);
    EXPECT_EQ(qk_platform_init_queue_packet(60, frame, sizeof(frame), 100), 1);
    ASSERT_EQ(trq_double().inputs.size(), 1u);
    EXPECT_EQ(trq_double().inputs[0].port_id, 0x4242u);
    EXPECT_EQ(trq_double().inputs[0].vlan, 100u);
    EXPECT_EQ(trq_double().inputs[0].frame, std::vector<uint8_t>(frame, frame + sizeof(frame)));
}

vmk_PktHandle *packet(uint32_t len = 60)
{
    vmk_PktHandle *p = nullptr;
    EXPECT_EQ(vmk_PktAlloc(len, &p), VMK_OK);
    vmk_PktFrameLenSet(p, len);
    return p;
}

vmk_PktList list_of(uint32_t n)
{
    vmk_PktList l = nullptr;
    EXPECT_EQ(vmk_PktListAlloc(&l), VMK_OK);
    for (uint32_t i = 0; i < n; i++)
        vmk_PktListAppendPkt(l, packet());
    return l;
}

TEST_F(QssnetFrames, TransmitTakesThePacketsInEveryCase)
{
    int64_t pkts = hsw_pkt_outstanding();
    uint32_t dev = 0x77;
    EXPECT_EQ(qk_platform_transmit_packet(50, &dev, packet()), 0);
    ASSERT_EQ(trq_double().tx.size(), 1u);
    EXPECT_EQ(trq_double().tx[0].port_id, 0x77u);
    // No device: the packet is released and the call fails.
    EXPECT_EQ(qk_platform_transmit_packet(50, nullptr, packet()), -1);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);

    vmk_PktList l = list_of(3);
    EXPECT_EQ(qk_platform_pktlist_transmit(50, nullptr, l, nullptr), 3u);
    EXPECT_TRUE(vmk_PktListIsEmpty(l));
    vmk_PktListAppendPkt(l, packet());
    EXPECT_EQ(qk_platform_pktlist_transmit(50, &dev, l, nullptr), 0u);
    EXPECT_TRUE(vmk_PktListIsEmpty(l));

    // Direct transmit: no device, or no portset to lock, releases the list.
    for (uint32_t i = 0; i < 2; i++)
        vmk_PktListAppendPkt(l, packet());
    EXPECT_EQ(qk_platform_direct_tx(nullptr, l), -1);
    EXPECT_TRUE(vmk_PktListIsEmpty(l));
    vmk_PktListAppendPkt(l, packet());
    EXPECT_EQ(qk_platform_direct_tx(&dev, l), -1);
    EXPECT_TRUE(vmk_PktListIsEmpty(l));
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
    vmk_PktListFree(l);

    // A platform packet of another kind is not sent; the caller keeps it.
    vmk_PktHandle *p = packet();
    EXPECT_EQ(qk_platform_transmit_platform_packet(&dev, p, 1), 0);
    EXPECT_TRUE(trq_double().knp.empty());
    EXPECT_EQ(qk_platform_transmit_platform_packet(&dev, p, 0), 0);
    EXPECT_EQ(trq_double().knp.size(), 1u);
    vmk_PktRelease(p);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
}

TEST_F(QssnetFrames, PortTypesByClientName)
{
    struct {
        const char *name;
        uint32_t type;
    } cases[] = {{"vmk0", 2}, {"vmk12", 2}, {"vmk", 2}, {"vmk1a", 1}, {"vmnic0", 1}, {"", 1}};
    uint32_t dev = 0x10;
    for (const auto &c : cases) {
        trq_double().port_names[0x10] = c.name;
        uint32_t type = 0;
        EXPECT_EQ(qk_platform_get_port_type(&dev, &type), 0);
        EXPECT_EQ(type, c.type) << c.name;
    }
    uint32_t type = 9;
    EXPECT_EQ(qk_platform_get_port_type(nullptr, &type), -1);
    EXPECT_EQ(type, 9u);
    char name[64];
    EXPECT_EQ(qk_platform_get_dev_name(&dev, name, sizeof(name)), 0);
    EXPECT_EQ(qk_platform_get_dev_name(nullptr, name, sizeof(name)), -1);

    ASSERT_EQ(qk_veth_port_table_add(1, 0x10, nullptr), 51u);
    trq_double().port_names[0x10] = "vmk3";
    EXPECT_EQ(qk_platform_allow_port_cap_vxlan(51), 1u);
    EXPECT_EQ(qk_platform_allow_port_cap_vxlan(52), 0u);
}

TEST_F(QssnetFrames, ReceiveFindsTheSourceLtl)
{
    int64_t pkts = hsw_pkt_outstanding();
    ASSERT_EQ(qk_veth_port_table_add(0, 0x61, nullptr), 50u);
    ASSERT_EQ(qk_phys_port_table_add(0x62, nullptr, "vmnic4"), 22u);

    vmk_PktList l = list_of(2);
    EXPECT_EQ(qvs_packet_list_receive(0x61, l, 2), 0);
    EXPECT_EQ(qvs_packet_list_receive(0x62, l, 2), 0);
    auto rx = mr::received();
    ASSERT_EQ(rx.size(), 2u);
    EXPECT_EQ(rx[0].src_ltl, 50u);
    EXPECT_EQ(rx[0].count, 2u);
    EXPECT_EQ(rx[0].thread, 0u);
    EXPECT_EQ(rx[1].src_ltl, 22u);

    // An uplink slot in use with LTL 0 falls through to the virtual ports.
    qk_phys_port_table[5].in_use = 1;
    qk_phys_port_table[5].port_id = 0x61;
    EXPECT_EQ(qk_platform_source_ltl(0x61), 50u);
    // Found nowhere: -1, the caller keeps the frames.
    vmk_PktListAppendPkt(l, packet());
    EXPECT_EQ(qvs_packet_list_receive(0x999, l, 2), -1);
    EXPECT_EQ(vmk_PktListGetCount(l), 1u);
    vmk_PktListReleaseAllPkts(l);
    vmk_PktListFree(l);

    // Per packet.
    vmk_PktHandle *p = packet();
    EXPECT_EQ(veth_recv(0x62, p, 2), 0);
    ASSERT_EQ(mr::st().sched_single.size(), 1u);
    EXPECT_EQ(mr::st().sched_single[0], 22u);
    p = packet();
    EXPECT_EQ(veth_recv(0x999, p, 2), -1);
    mr::st().contexts_exhausted = true;
    EXPECT_EQ(veth_recv(0x62, p, 2), -1);
    vmk_PktRelease(p);
    EXPECT_EQ(mr::st().contexts_live, 0u);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts);
}

}  // namespace
