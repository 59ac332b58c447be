// The HZQ message layer: the 44-byte header on the wire, sends and answers
// as AIPC gets them, the receive function (one packet, joined fragments),
// and the blocking receive's end.
#include <cstring>

#include "aipc_qk.h"
#include "aipc_recv.h"
#include "fw_env.h"
#include "qk_hzq.h"
#include "qk_upacket.h"
#include "agents/sample/qk_sample_agent.h"

using namespace fwt;

class Hzq : public FwTest {};

// A request from the supervisor: node 0x0501 SAP 744 to node 0x0602 SAP 747,
// opcode 9001, sequence 7, token 0x12, acknowledgement data 11223344
// 55667788, payload 3 and 4.
const bytes REQUEST = {
    0x00, 0x00, 0x00, 0x04,  // flags 0, version 4
    0x00, 0x00, 0x06, 0x02,  // destination node
    0x00, 0x00, 0x05, 0x01,  // source node
    0x00, 0x00, 0x02, 0xEB,  // destination SAP 747
    0x00, 0x00, 0x02, 0xE8,  // source SAP 744
    0x00, 0x00, 0x23, 0x29,  // opcode 9001
    0x00, 0x00, 0x00, 0x07,  // sequence
    0x00, 0x00, 0x00, 0x12,  // response word: token 0x12
    0x11, 0x22, 0x33, 0x44,  // acknowledgement data
    0x55, 0x66, 0x77, 0x88,
    0x00, 0x00, 0x00, 0x34,  // total length 52
    0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
};

TEST_F(Hzq, HeaderCodecMatchesTheWireLayout)
{
    EXPECT_EQ(hzq(9001, 0x12, {3, 0, 0, 0, 4, 0, 0, 0}), REQUEST);
    hzq_hdr_t h;
    hzq_hdr_decode(&h, REQUEST.data());
    EXPECT_EQ(h.version, 4);
    EXPECT_EQ(h.flags, 0);
    EXPECT_EQ(h.daddr, 0x0602u);
    EXPECT_EQ(h.saddr, 0x0501u);
    EXPECT_EQ(h.dsap, 747u);
    EXPECT_EQ(h.ssap, 744u);
    EXPECT_EQ(h.opcode, 9001u);
    EXPECT_EQ(h.seq, 7u);
    EXPECT_EQ(h.rr_word, 0x12u);
    EXPECT_EQ(h.ack_data[0], 0x11223344u);
    EXPECT_EQ(h.total_len, 52u);
    uint8_t back[44];
    hzq_hdr_encode(back, &h);
    EXPECT_EQ(bytes(back, back + 44), bytes(REQUEST.begin(), REQUEST.begin() + 44));

    qk_upacket_t *p = rx_frame(REQUEST);
    qk_hzq_req_t req = req_of(p);
    EXPECT_EQ(qk_dpa_hzq_opc_get(&req), 9001);
    EXPECT_EQ(qk_dpa_hzq_rrtoken_get(&req), 0x12u);
    EXPECT_EQ(hzq_is_response(&req), 0);
    EXPECT_EQ(qk_dpa_hzq_payload_size(&req), 8u);
    hzq_addr_t a;
    ASSERT_EQ(qk_dpa_hzq_saddr_get(&req, &a), 0);
    EXPECT_EQ(a.node, 0x0501u);
    EXPECT_EQ(a.sap, 744u);
    ASSERT_EQ(qk_dpa_hzq_daddr_get(&req, &a), 0);
    EXPECT_EQ(a.node, 0x0602u);
    EXPECT_EQ(a.sap, 747u);
    uint8_t mac[6];
    ASSERT_EQ(qk_dpa_hzq_mac_saddr_get(&req, mac), 0);
    EXPECT_EQ(memcmp(mac, SUP_MAC, 6), 0);
    EXPECT_EQ(qk_dpa_hzq_saddr_get(&req, nullptr), -22);
    EXPECT_EQ(qk_dpa_hzq_opc_set(&req, 1810), 1810);
    EXPECT_EQ(qk_dpa_hzq_opc_get(&req), 1810);
    qk_dpa_hzq_drop(0, &req);
    EXPECT_EQ(req.pak, nullptr);

    // Without a packet, or with fewer bytes than a header.
    qk_hzq_req_t none = {QK_HZQ_REQ_MARK, nullptr, {0, 0}};
    EXPECT_EQ(qk_dpa_hzq_opc_get(&none), -1);
    EXPECT_EQ(hzq_is_response(&none), -1);
    EXPECT_EQ(qk_dpa_hzq_payload_get(&none), nullptr);
    EXPECT_EQ(qk_dpa_hzq_payload_size(&none), 0u);
    EXPECT_EQ(qk_dpa_hzq_rrtoken_get(&none), 0u);
    qk_upacket_t *s = rx_frame(bytes(REQUEST.begin(), REQUEST.begin() + 43));
    qk_hzq_req_t shortreq = req_of(s);
    EXPECT_EQ(qk_dpa_hzq_opc_get(&shortreq), -1);
    EXPECT_EQ(qk_dpa_hzq_payload_size(&shortreq), 0u);
    qk_dpa_hzq_drop(0, &shortreq);
}

TEST_F(Hzq, AnAnswerCarriesTheTokenWithTheResponseFlagFromTheSapAsked)
{
    // The sample agent answers the request above: 7, in host order.
    qk_upacket_t *p = rx_frame(REQUEST);
    qk_hzq_req_t req = req_of(p);
    ASSERT_EQ(qk_sample_agent_handler(&req, 9001, (void *)qk_dpa_hzq_payload_get(&req), 8), 0);
    ASSERT_EQ(sends().size(), 1u);
    const sent s = sends()[0];
    const bytes expect = {
        0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x05, 0x01,  // version 4; to node 0x0501
        0x00, 0x00, 0x06, 0x02, 0x00, 0x00, 0x02, 0xE8,  // from 0x0602; to SAP 744
        0x00, 0x00, 0x02, 0xEB, 0x00, 0x00, 0x23, 0x29,  // from SAP 747; opcode 9001
        0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x12,  // (sequence); response flag, token 0x12
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // acknowledgement data 0
        0x00, 0x00, 0x00, 0x30, 0x07, 0x00, 0x00, 0x00,  // length 48; the sum
    };
    ASSERT_EQ(s.msg.size(), expect.size());
    bytes got = s.msg;
    memset(got.data() + 24, 0xFF, 4);
    EXPECT_EQ(got, expect);
    EXPECT_EQ(s.daddr, 0x0501u);
    EXPECT_EQ(s.saddr, 0x0602u);
    EXPECT_EQ(s.reliable, 1);
    // The request itself now says response, and its token is unchanged.
    EXPECT_EQ(hzq_is_response(&req), 1);
    EXPECT_EQ(qk_dpa_hzq_rrtoken_get(&req), 0x12u);
    qk_dpa_hzq_drop(0, &req);

    // Token 0: the answer's word is 0x80000000. A payload of 4 bytes gets none.
    p = rx_frame(hzq(9001, 0, {1, 0, 0, 0, 1, 0, 0, 0}));
    req = req_of(p);
    qk_sample_agent_handler(&req, 9001, (void *)qk_dpa_hzq_payload_get(&req), 8);
    ASSERT_EQ(sends().size(), 2u);
    EXPECT_EQ(be32(sends()[1].msg, 28), 0x80000000u);
    EXPECT_EQ(be32(sends()[1].msg, 24), be32(s.msg, 24) + 1) << "the sequence counts every send";
    EXPECT_EQ(qk_sample_agent_handler(&req, 9001, (void *)qk_dpa_hzq_payload_get(&req), 4), -1);
    EXPECT_EQ(sends().size(), 2u);
    qk_dpa_hzq_drop(0, &req);
}

TEST_F(Hzq, TheLayerMarksAnAnswerAndSendsItFromTheSapAsked)
{
    // The request above sent to SAP 800, and the same without a token.
    bytes to800 = REQUEST;
    to800[14] = 0x03;
    to800[15] = 0x20;
    bytes untokened = to800;
    untokened[31] = 0;
    struct {
        const bytes *request;
        uint32_t word7, ssap;
    } cases[] = {{&to800, 0x80000012u, 800u}, {&untokened, 0u, 747u}};
    my_hzq_sap.seq = 0;
    uint32_t seq = 1;  // the first message carries 1
    for (auto &c : cases) {
        sends().clear();
        qk_hzq_req_t req = req_of(rx_frame(*c.request));
        ASSERT_EQ(qk_dpa_hzq_send(0, 0x0501, 744, 9001, "x", 1, nullptr, &req, nullptr), 45);
        ASSERT_EQ(sends().size(), 1u);
        EXPECT_EQ(be32(sends()[0].msg, 28), c.word7);
        EXPECT_EQ(be32(sends()[0].msg, 16), c.ssap);
        EXPECT_EQ(be32(sends()[0].msg, 24), seq++);
        qk_dpa_hzq_drop(0, &req);
    }
}

TEST_F(Hzq, TurningRemoteMacLearningOnForgetsTheReceivedConfiguration)
{
    aipc_cfg_rcvd = 1;
    qk_dpa_hzq_set_remote_mac_learning(0, 0);
    EXPECT_EQ(qk_dpa_hzq_get_aipc_cfg_rcvf(), 1);
    qk_dpa_hzq_set_remote_mac_learning(0, 1);
    EXPECT_EQ(aipc_remote_mac_learning, 1u);
    EXPECT_EQ(aipc_cfg_rcvd, 0u);
    aipc_cfg_rcvd = 1;
    EXPECT_EQ(qk_dpa_hzq_get_aipc_cfg_rcvf(), 0) << "learning on: not reported";
    aipc_cfg_rcvd = 0;
}

TEST_F(Hzq, SendOptionsChooseReliability)
{
    const qk_hzq_send_opts_t no_ack = {1, 1, {0, 0}}, ack = {1, 0, {0, 0}};
    struct {
        const qk_hzq_send_opts_t *opts;
        int reliable;
    } cases[] = {{nullptr, 1}, {&ack, 1}, {&no_ack, 0}};
    for (auto &c : cases) {
        sends().clear();
        qk_hzq_req_t clear = {QK_HZQ_REQ_MARK, (qk_upacket_t *)&c, {0, 0}};
        ASSERT_EQ(qk_dpa_hzq_send(0, 0x0501, 744, 148504, "abc", 3, &clear, nullptr, c.opts), 47);
        EXPECT_EQ(clear.pak, nullptr);
        ASSERT_EQ(sends().size(), 1u);
        EXPECT_EQ(sends()[0].reliable, c.reliable);
        EXPECT_EQ(be32(sends()[0].msg, 28), 0u) << "no request: response word 0";
        EXPECT_EQ(be32(sends()[0].msg, 16), 747u);
    }
    // Without a client nothing is sent.
    aipc_clnt_t *ops = hzq_aipc_ops;
    hzq_aipc_ops = nullptr;
    EXPECT_EQ(qk_dpa_hzq_send(0, 0x0501, 744, 1, nullptr, 0, nullptr, nullptr, nullptr), -1);
    hzq_aipc_ops = ops;
}

TEST_F(Hzq, ReceiveQueuesOneMessageAndReturnsItsAcknowledgementData)
{
    qk_upacket_queue_t q;
    qk_upacket_queue_init(&q);
    qk_upacket_enqueue(&q, rx_frame(REQUEST));
    aipc_rcp_t rcp[3] = {};
    aipc_rcp_list_t rcv = {0, rcp};
    ASSERT_EQ(qk_dpa_hzq_rx(&q, &rcv), 0);
    EXPECT_EQ(rcv.count, 1u);
    EXPECT_EQ(rcp[0].addr, HOST_NODE);
    EXPECT_EQ(rcp[0].status, 0);
    EXPECT_EQ(memcmp(rcp[0].ack_data, REQUEST.data() + 32, 8), 0);
    EXPECT_EQ(qk_upacket_queue_len(&hzq_recv_q), 1);

    // A message shorter than its header is refused.
    qk_upacket_enqueue(&q, rx_frame(bytes(REQUEST.begin(), REQUEST.begin() + 40)));
    EXPECT_LT(qk_dpa_hzq_rx(&q, &rcv), 0);
    EXPECT_EQ(qk_upacket_queue_len(&hzq_recv_q), 1);

    // Receiving stopped: -1 at once, the queued message stays queued.
    hzq_receiving = 0;
    qk_hzq_req_t req = {};
    EXPECT_EQ(qk_dpa_hzq_recv(0, &req, 0), -1);
    EXPECT_EQ(req.pak, nullptr);
    hzq_receiving = 1;
    qk_agent_shutdown();
    EXPECT_EQ(qk_dpa_hzq_recv(0, &req, 0), -1);
    EXPECT_EQ(qk_upacket_queue_len(&hzq_recv_q), 1);
}

TEST_F(Hzq, FragmentsOfOneMessageAreJoinedBehindOneMacHeader)
{
    // 1291 payload bytes: 1335 bytes of HZQ message, in fragments of 1334 and 1.
    bytes payload(1291);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = (uint8_t)(i * 13 + 5);
    bytes msg = hzq(1810, 0x21, payload);
    ASSERT_EQ(msg.size(), 1335u);
    qk_upacket_queue_t q;
    qk_upacket_queue_init(&q);
    qk_upacket_enqueue(&q, rx_frame(bytes(msg.begin(), msg.begin() + 1334)));
    qk_upacket_enqueue(&q, rx_frame(bytes(msg.begin() + 1334, msg.end()), (const uint8_t *)"\x02\x00\x00\x00\x00\x01"));
    aipc_rcp_t rcp[3] = {};
    aipc_rcp_list_t rcv = {0, rcp};
    ASSERT_EQ(qk_dpa_hzq_rx(&q, &rcv), 0);
    EXPECT_EQ(qk_upacket_queue_len(&q), 0) << "the fragments were freed";
    EXPECT_EQ(rcv.count, 1u);
    qk_upacket_t *m = qk_upacket_dequeue(&hzq_recv_q);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->length, 1335);
    EXPECT_EQ(m->cur, m->start);
    EXPECT_TRUE(m->flags & QK_UPACKET_MAC_ON_AGENT_HEAP);
    qk_hzq_req_t req = req_of(m);
    EXPECT_EQ(qk_dpa_hzq_opc_get(&req), 1810);
    ASSERT_EQ(qk_dpa_hzq_payload_size(&req), 1291u);
    EXPECT_EQ(bytes((const uint8_t *)qk_dpa_hzq_payload_get(&req), (const uint8_t *)qk_dpa_hzq_payload_get(&req) + 1291),
              payload);
    uint8_t mac[6];
    ASSERT_EQ(qk_dpa_hzq_mac_saddr_get(&req, mac), 0);
    EXPECT_EQ(memcmp(mac, SUP_MAC, 6), 0) << "the first fragment's MAC header";
    qk_dpa_hzq_drop(0, &req);
}
