// Data-path notifications: registration and removal (told to the data path),
// dispatch of opcode 9040, and the heap-statistics agent's answers.
#include <cstring>
#include <string>

#include <hsw/qk_dp_notify.h>

#include "aipc_recv.h"
#include "dpa_aipc_platform.h"
#include "fw_env.h"
#include "qk_agent.h"
#include "qk_hzq.h"
#include "qk_heap.h"
#include "qk_notify.h"
#include "agents/notify/qk_notify_agent.h"
#include "agents/heap/qk_heap_agent.h"

using namespace fwt;

class Notify : public FwTest {};

namespace {

std::vector<std::string> seen;
int handler_a(void *data)
{
    seen.push_back(std::string("a:") + (const char *)data);
    return 0;
}
int handler_b(void *data)
{
    seen.push_back(std::string("b:") + (const char *)data);
    return 0;
}

// A 9040 payload: the id big-endian, then the data.
bytes notification(uint32_t id, const bytes &data)
{
    bytes b(4 + data.size());
    b[0] = (uint8_t)(id >> 24);
    b[1] = (uint8_t)(id >> 16);
    b[2] = (uint8_t)(id >> 8);
    b[3] = (uint8_t)id;
    if (!data.empty())
        memcpy(b.data() + 4, data.data(), data.size());
    return b;
}

int dispatch(const bytes &payload)
{
    qk_hzq_req_t req = req_of(rx_frame(hzq(9040, 0, payload)));
    int rc = qk_dp_notify_agent_handler(&req, 9040, (void *)qk_dpa_hzq_payload_get(&req), (uint32_t)payload.size());
    qk_dpa_hzq_drop(0, &req);
    return rc;
}

}  // namespace

TEST_F(Notify, HandlersOfAnIdRunInRegistrationOrderAndRemovalTakesTheNamedOne)
{
    seen.clear();
    ASSERT_EQ(qk_dpa_register_notification({16, handler_a, 2}), 0);
    ASSERT_EQ(qk_dpa_register_notification({16, handler_b, 2}), 0);
    auto reg = dpadbl::calls_of(138);
    ASSERT_EQ(reg.size(), 2u);
    EXPECT_EQ(reg[0].in, le32(16));
    EXPECT_EQ(dispatch(notification(16, {'x', 0})), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"a:x", "b:x"}));

    // Removing the first registration leaves the second.
    seen.clear();
    ASSERT_EQ(qk_dpa_unregister_notification({16, handler_a, 0}), 0);
    EXPECT_EQ(dpadbl::calls_of(139).size(), 1u);
    dispatch(notification(16, {'y', 0}));
    EXPECT_EQ(seen, (std::vector<std::string>{"b:y"}));
    // A handler the id does not hold: refused, the data path not told.
    EXPECT_EQ(qk_dpa_unregister_notification({16, handler_a, 0}), -1);
    EXPECT_EQ(dpadbl::calls_of(139).size(), 1u);
    // The data path refuses: the table keeps the handler.
    dpadbl::dp().fail[139] = 2;
    EXPECT_EQ(qk_dpa_unregister_notification({16, handler_b, 0}), -1);
    dpadbl::dp().fail.clear();
    seen.clear();
    dispatch(notification(16, {'z', 0}));
    EXPECT_EQ(seen, (std::vector<std::string>{"b:z"}));
    EXPECT_EQ(qk_dpa_unregister_notification({16, handler_b, 0}), 0);
    EXPECT_EQ(qk_notify_table[16].count, 0);
}

TEST_F(Notify, IdsAndHandlersAreBounded)
{
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_dpa_register_notification({50, handler_a, 4}), 0);
    EXPECT_EQ(qk_dpa_register_notification({51, handler_a, 4}), -1);
    EXPECT_EQ(qk_dpa_register_notification({5, nullptr, 4}), -1);
    EXPECT_EQ(dpadbl::calls_of(138).size(), 1u) << "refused before the data path is told";
    for (int i = 0; i < 15; i++)
        ASSERT_EQ(qk_dpa_register_notification({50, handler_b, 4}), 0);
    EXPECT_EQ(qk_dpa_register_notification({50, handler_b, 4}), -1) << "a 17th handler";
    EXPECT_EQ(qk_notify_table[50].count, 16);

    // From the data path: an id above 50 and an unregistered id dispatch
    // nothing; another opcode is refused.
    seen.clear();
    EXPECT_EQ(dispatch(notification(51, {'q', 0})), 0);
    EXPECT_EQ(dispatch(notification(0x40000010, {'q', 0})), 0);
    EXPECT_EQ(dispatch(notification(7, {'q', 0})), 0);
    EXPECT_EQ(dispatch({0, 0}), -1) << "no room for the id";
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(qk_dp_notify_agent_handler(nullptr, 9041, nullptr, 0), -1);
    EXPECT_EQ(qk_send_dpa_notify(50, nullptr), -1);

    ASSERT_EQ(qk_notify_agent_init(), 0);
    qk_agent_handler_t h = nullptr;
    ASSERT_EQ(qk_agent_lookup_handler(9040, &h), 0);
    EXPECT_EQ(h, qk_dp_notify_agent_handler);
    qk_notify_agent_exit();
    EXPECT_EQ(qk_agent_lookup_handler(9040, &h), -1);
}

TEST_F(Notify, APayloadShorterThanAHandlerReadsSkipsThatHandler)
{
    seen.clear();
    ASSERT_EQ(qk_dpa_register_notification({28, handler_a, 12}), 0);
    ASSERT_EQ(qk_dpa_register_notification({28, handler_b, 2}), 0);
    bytes eleven = {'s', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(dispatch(notification(28, eleven)), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"b:s"}));
    eleven.push_back(10);
    EXPECT_EQ(dispatch(notification(28, eleven)), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"b:s", "a:s", "b:s"}));

    EXPECT_EQ(qk_dpa_unregister_notification({28, handler_a, 0}), 0);
    EXPECT_EQ(qk_dpa_unregister_notification({28, handler_b, 0}), 0);
}

TEST_F(Notify, ThePolicyControllerPollDispatches9040AndReleasesAnythingElse)
{
    seen.clear();
    ASSERT_EQ(qk_dpa_register_notification({16, handler_a, 2}), 0);
    qk_hzq_req_t req = req_of(rx_frame(hzq(9040, 0, notification(16, {'p', 0}))));
    EXPECT_EQ(qk_agent_handle_polled(&req), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"a:p"}));
    EXPECT_EQ(req.pak, nullptr);
    // Another opcode is not dispatched, and its message is freed (the fixture
    // checks that no descriptor is left).
    req = req_of(rx_frame(hzq(9001, 0, notification(16, {'q', 0}))));
    EXPECT_EQ(qk_agent_handle_polled(&req), 0);
    EXPECT_EQ(req.pak, nullptr);
    EXPECT_EQ(seen.size(), 1u);
}

namespace {

// The heap request of notification 30.
bytes heap_request(uint32_t cursor, const char *name)
{
    bytes r(36, 0);
    memcpy(r.data(), &cursor, 4);
    for (uint8_t i = 0; i < 8; i++)
        r[8 + i] = (uint8_t)(i + 1);
    memcpy(r.data() + 16, name, strnlen(name, 16));
    return r;
}

struct heap_answer {
    uint32_t count, done;
    std::string name;
    bytes ident;
    std::string caller0;
};

heap_answer last_answer()
{
    auto c = dpadbl::calls_of(611);
    EXPECT_FALSE(c.empty());
    heap_answer a = {};
    if (c.empty())
        return a;
    const bytes &b = c.back().in;
    EXPECT_EQ(b.size(), 3036u);
    memcpy(&a.count, b.data(), 4);
    memcpy(&a.done, b.data() + 4, 4);
    a.ident.assign(b.begin() + 8, b.begin() + 16);
    a.name.assign((const char *)b.data() + 3016, strnlen((const char *)b.data() + 3016, 16));
    a.caller0.assign((const char *)b.data() + 16 + 8, strnlen((const char *)b.data() + 16 + 8, 64));
    return a;
}

}  // namespace

TEST_F(Notify, HeapStatisticsAreAnsweredPageByPageThroughOperation611)
{
    // A new heap with 30 blocks (new heaps go first in the list): two pages.
    qk_heap_t *big = qk_heap_create("fwtest-heap", 4096, 1 << 20);
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(qk_heap_find_next(nullptr), big);
    qk_heap_t *second = qk_heap_find_next(big);
    ASSERT_NE(second, nullptr);
    std::vector<void *> blocks;
    for (int i = 0; i < 30; i++)
        blocks.push_back(qk_heap_alloc_internal(big, 16, "fwtest_block", 7));

    ASSERT_EQ(qk_heap_agent_init(), 0);
    EXPECT_EQ(qk_notify_table[30].count, 1);
    EXPECT_EQ(qk_notify_table[30].length[0], 36u);

    // 9040 with 00 00 00 1E: an empty name and cursor 0 ask about the first heap.
    dispatch(notification(0x1E, heap_request(0, "")));
    heap_answer a = last_answer();
    EXPECT_EQ(a.name, "fwtest-heap");
    EXPECT_EQ(a.ident, (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(a.count, 25u);
    EXPECT_EQ(a.done, 0u);
    EXPECT_EQ(a.caller0, "fwtest_block");
    // Naming it with cursor 25 continues the same heap.
    qk_heap_hndl(heap_request(25, "fwtest-heap").data());
    a = last_answer();
    EXPECT_EQ(a.name, "fwtest-heap");
    EXPECT_EQ(a.count, 5u);
    // With a cursor of 24 or less it moves on to the next heap.
    for (uint32_t cursor : {5u, 24u}) {
        qk_heap_hndl(heap_request(cursor, "fwtest-heap").data());
        EXPECT_EQ(last_answer().name, std::string(second->name)) << cursor;
    }

    // After the last heap: no more heaps.
    qk_heap_t *last = big;
    while (qk_heap_find_next(last))
        last = qk_heap_find_next(last);
    qk_heap_hndl(heap_request(3, last->name).data());
    a = last_answer();
    EXPECT_EQ(a.done, 1u);
    EXPECT_EQ(a.count, 0u);

    for (void *b : blocks)
        qk_heap_free(big, b);
    qk_heap_destroy(big, 0);
}

namespace {

bytes whole;
int handler_whole(void *data)
{
    whole.assign((const uint8_t *)data, (const uint8_t *)data + qk_dpa_notify_length());
    return 0;
}

}  // namespace

// A frame as the data path writes it crosses AIPC and the HZQ layer, and its
// handler gets every payload byte: the AIPC length counts the 40-byte header
// and all behind it.
TEST_F(Notify, ADataPathFrameReachesItsHandlerWhole)
{
    ASSERT_EQ(qk_dpa_register_notification({28, handler_whole, 0}), 0);
    aipc_domain_id = 7;
    const bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    qk_dp_notify_frame_t f = {};
    memcpy(f.dst_mac, "\x02\xa0\x5d\x00\x00\x02", 6);
    memcpy(f.src_mac, "\x02\xa0\x5d\x00\x01\x02", 6);
    f.card = 4;
    f.domain = 7;
    f.frame_seq = 1;
    f.msg_seq = 1;
    f.notify_id = 28;
    f.payload_len = (uint32_t)payload.size();
    bytes frame(QK_DP_NOTIFY_HDR_LEN + payload.size());
    qk_dp_notify_frame_encode(frame.data(), &f);
    memcpy(frame.data() + QK_DP_NOTIFY_HDR_LEN, payload.data(), payload.size());
    EXPECT_EQ(be32(frame, 26), 40u + 44u + 4u + payload.size());

    qk_upacket_t *p = qk_alloc_upacket();
    ASSERT_NE(p, nullptr);
    p->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
    ASSERT_NE(p->pkt, nullptr);
    p->bufsize = DPA_AIPC_RX_BUF;
    memcpy(p->pkt, frame.data(), frame.size());
    p->start = p->mac = p->pkt;
    p->cur = p->pkt + AIPC_FRAME_HDR_OFF;
    p->length = (int32_t)frame.size();
    p->dev = aipc_physical_dev;
    aipc_rcv(p, aipc_physical_dev);
    qk_upacket_t *m = qk_upacket_dequeue(&hzq_recv_q);
    ASSERT_NE(m, nullptr) << "the notification was not delivered";
    qk_hzq_req_t req = req_of(m);
    whole.clear();
    EXPECT_EQ(qk_agent_handle_polled(&req), 1);
    EXPECT_EQ(whole, payload);
    EXPECT_EQ(qk_dpa_unregister_notification({28, handler_whole, 0}), 0);
}
