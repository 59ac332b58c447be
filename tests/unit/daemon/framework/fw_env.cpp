/*
 * Starts and stops the framework around each test and supplies the messages and the clock it runs
 * on. A test turns the bytes of hzq into a descriptor with rx_frame, wraps that with req_of and
 * passes it to the code under test; what is sent in return ends in record_send, whose copies sends
 * exposes. Recorded messages and the clock are shared by the file, so SetUp resets both. SetUp
 * also brings up heap, pools and AIPC before the framework, and TearDown takes them down after it.
 */
#include "fw_env.h"

#include <cstdlib>
#include <cstring>

#include "aipc_qk.h"
#include "aipc_recv.h"
#include "aipc_send.h"
#include "dpa_aipc_platform.h"
#include "dpa_timer.h"
#include "qk_demux_api.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "qk_upacket.h"

namespace fwt {

const uint8_t SUP_MAC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};

namespace {

std::vector<sent> the_sends;
uint32_t now_s = 100000;

uint32_t virtual_now(void) { return now_s; }

// Owns the descriptor it is given: it copies the message, then frees the frame and the descriptor,
// so the leak check in TearDown counts only what the code under test kept. The length is saved
// first because the descriptor is gone by the return.
int record_send(uint32_t, uint32_t saddr, uint32_t daddr, qk_upacket_t *pak, aipc_rcp_list_t *, int reliable)
{
    the_sends.push_back({saddr, daddr, reliable, bytes(pak->cur, pak->cur + pak->length)});
    int n = pak->length;
    dpa_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    qk_free_upacket(pak);
    return n;
}

void put32(bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}

}  // namespace

std::vector<sent> &sends() { return the_sends; }

bytes hzq(uint32_t opcode, uint32_t rr_word, const bytes &payload, uint8_t flags, uint32_t seq)
{
    bytes b = {0, 0, flags, 4};
    // Ten words after the 4-byte start make the 44-byte header, with the opcode at offset 20 and
    // the response word at 28. The last word is the total length: 48 for a 4-byte payload.
    for (uint32_t w : {HOST_NODE, SUP_NODE, HZQ_AGENT_SAP, SUP_SAP, opcode, seq, rr_word, 0x11223344u, 0x55667788u,
                       (uint32_t)(44 + payload.size())})
        put32(b, w);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

qk_upacket_t *rx_frame(const bytes &msg, const uint8_t *src_mac)
{
    qk_upacket_t *p = qk_alloc_upacket();
    if (!p || !(p->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF)))
        std::abort();  // no frame to test with
    p->bufsize = DPA_AIPC_RX_BUF;
    uint8_t *f = p->pkt;
    memset(f, 0xAA, 6);
    memcpy(f + 6, src_mac, 6);
    uint32_t l8023 = (uint32_t)(AIPC_FRAME_DATA_OFF + msg.size() - 14);
    f[12] = (uint8_t)(l8023 >> 8);
    f[13] = (uint8_t)l8023;
    memcpy(f + AIPC_FRAME_DATA_OFF, msg.data(), msg.size());
    p->start = p->mac = f;
    p->cur = f + AIPC_FRAME_DATA_OFF;
    // Counts from the start of the frame, although cur already stands at the message.
    p->length = (int32_t)(AIPC_FRAME_DATA_OFF + msg.size());
    p->dev = aipc_physical_dev;
    return p;
}

qk_hzq_req_t req_of(qk_upacket_t *p) { return {QK_HZQ_REQ_MARK, p, {0, 0}}; }

uint32_t be32(const bytes &b, size_t off)
{
    return (uint32_t)b.at(off) << 24 | (uint32_t)b.at(off + 1) << 16 | (uint32_t)b.at(off + 2) << 8 | b.at(off + 3);
}

bytes le32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

void set_now(uint32_t seconds) { now_s = seconds; }

qk_cpm_info_t *cpm(const uint8_t *mac, uint32_t state, uint32_t node, int32_t role)
{
    qk_cpm_info_t *r = nullptr;
    EXPECT_EQ(qk_cpm_info_create(mac, &r), 0);
    if (r) {
        r->state = state;
        r->node_id = node;
        r->role = role;
    }
    return r;
}

}  // namespace fwt

using namespace fwt;

void FwTest::SetUp()
{
    dpadbl::reset();
    the_sends.clear();
    now_s = 100000;
    qk_cpm_set_clock(virtual_now);
    qk_demux_api_clear();
    ASSERT_EQ(qk_heap_init(), 0);
    ASSERT_EQ(qk_mempool_init(), 0);
    ASSERT_EQ(qk_platform_packet_heap_init(), 0);
    ASSERT_EQ(qk_upacket_init(), 0);
    o_init(&dpa_timer_q);
    ASSERT_EQ(aipc_init(), 0);
    dev = aipc_dev_t{};
    snprintf(dev.name, sizeof dev.name, "aipc0");
    dev.hard_header_len = 132;
    dev.mtu = 1382;
    ASSERT_EQ(aipc_qk_set_device(&dev), 0);
    ASSERT_EQ(qk_agent_init(0), 0);
    ASSERT_EQ(qk_agent_init(1), 0);
    qk_dpa_hzq_bind(0, HZQ_AGENT_SAP);
    qk_dpa_hzq_set_my_addr(0, HOST_NODE);
    ASSERT_EQ(qk_dpa_hzq_set_state(), 0);
    ASSERT_NE(hzq_aipc_ops, nullptr);
    hzq_aipc_ops->send = record_send;
    agent_hzq_queue = 0;
    // Start-up calls are dropped last, so a test counts only its own.
    dpadbl::dp().calls.clear();
    dpadbl::log().clear();
}

void FwTest::TearDown()
{
    qk_agent_exit();
    aipc_exit();
    o_init(&dpa_timer_q);
    EXPECT_EQ(qk_upacket_in_use(), 0u) << "descriptors leaked";
    qk_upacket_exit();
    qk_platform_packet_heap_exit();
    EXPECT_EQ(qk_mempool_exit(0), 0) << "memory pools left";
    qk_heap_exit(1);
    qk_cpm_set_clock(nullptr);
    agent_hzq_queue = -1;
}
