// ECP: frames to the data path, acknowledgements and retries on the virtual
// clock, the receive machine, piece reassembly and bad input from the bridge.
#include "evb_env.h"

#include "codec/hsw_agents_switch_msgs.h"
#include "framework/qk_notify.h"
#include "qk_byteorder.h"
#include "qk_mempool.h"

using namespace evbt;

namespace {

const bytes PAYLOAD = {0x0A, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB};

class Ecp : public EvbTest {
protected:
    std::vector<bytes> got;  // payloads delivered to the ULP
    static Ecp *self;
    static int rx(const qk_ecp_rx_info *info, const uint8_t *p)
    {
        self->got.emplace_back(p, p + info->length);
        self->rx_ltl = info->ltl;
        return 0;
    }
    uint32_t rx_ltl = 0;
    void SetUp() override
    {
        EvbTest::SetUp();
        self = this;
        enable();
        qk_ecp_ulp u{};
        u.rx = rx;
        for (int i = 0; i < 6; i++)
            u.dest_mac[i] = (uint8_t)(0x10 + i);
        ASSERT_EQ(ecp_update_ulp(u, 1), 0);  // VDP's type, the test's callback
    }
};
Ecp *Ecp::self;

}  // namespace

TEST(EcpTimer, the_ack_timer_is_ten_us_shifted_by_the_exponent_capped_at_the_platform_maximum)
{
    struct {
        uint8_t exp;
        uint32_t us;
    } rows[] = {{14, 163840}, {10, 10240}, {0, 10}, {27, 1342177280}, {28, 0x7FFFFFFF}, {29, 0x7FFFFFFF},
                {31, 0x7FFFFFFF}, {255, 0x7FFFFFFF}};
    for (auto &r : rows)
        EXPECT_EQ(ecp_ack_timer_us(r.exp), r.us) << (int)r.exp;
}

TEST_F(Ecp, a_payload_goes_to_the_data_path_as_the_ecp_record_and_is_sent_three_times_without_ack)
{
    EXPECT_EQ(w().ecp_status, 1u);
    ASSERT_EQ(ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 18), 0);
    ASSERT_EQ(w().tx.size(), 1u);
    const bytes &rec = w().tx[0];
    // LTL, VLAN 0, length 22 + n, destination of the ULP, ethertype, version 1
    // request subtype 1, sequence 1 in network order, payload, trailer.
    ASSERT_EQ(rec.size(), 30 + PAYLOAD.size());
    EXPECT_EQ(qk_get_host32(rec.data()), 18u);
    EXPECT_EQ(qk_get_host16(rec.data() + 4), 0u);
    EXPECT_EQ(qk_get_host16(rec.data() + 6), (22 + PAYLOAD.size()) << 1);
    EXPECT_EQ(bytes(rec.begin() + 8, rec.begin() + 14), (bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
    EXPECT_EQ(bytes(rec.begin() + 20, rec.begin() + 26), (bytes{0x89, 0x40, 0x10, 0x01, 0x00, 0x01}));
    EXPECT_EQ(bytes(rec.begin() + 26, rec.begin() + 26 + PAYLOAD.size()), PAYLOAD);

    advance_us(163839);
    EXPECT_EQ(w().tx.size(), 1u);
    advance_us(1);
    EXPECT_EQ(w().tx.size(), 2u);
    advance_us(163840);
    EXPECT_EQ(w().tx.size(), 3u);
    // Given up after the third; the next PDU takes the next sequence.
    advance_us(163840);
    EXPECT_EQ(w().tx.size(), 3u);
    ASSERT_EQ(ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 18), 0);
    auto f = frames();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].seq, 1);
    EXPECT_EQ(f[2].seq, 1);
    EXPECT_EQ(f[3].seq, 2);
    hsw_agents_evb_stn_ecp_sess_data_t s{};
    qk_ecp_prepare_ecp_sess(&s);
    EXPECT_EQ(s.f304, 1u);  // error count
    EXPECT_EQ(s.f316, 2u);  // transmit sequence
}

TEST_F(Ecp, the_supervisors_exponent_and_retry_limit_set_the_timer_and_the_transmissions)
{
    ecp_set_oper_ack_timeout_val(10);
    ecp_set_oper_max_retries(5);
    ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 20);
    for (int i = 0; i < 8; i++)
        advance_us(10240);
    EXPECT_EQ(w().tx.size(), 5u);
    // A limit lowered under the count while waiting gives the PDU up.
    ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 20);
    advance_us(10240);
    advance_us(10240);
    ecp_set_oper_max_retries(1);
    advance_us(10240);
    advance_us(10240);
    EXPECT_EQ(w().tx.size(), 8u);
    ecp_set_oper_max_retries(0);
    ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 20);
    advance_us(10240 * 4);
    EXPECT_EQ(w().tx.size(), 9u);  // limit 0: once
}

TEST_F(Ecp, an_ack_of_the_sequence_sends_the_next_pdu_at_once_and_another_sequence_changes_nothing)
{
    ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 18);
    ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 18);
    ASSERT_EQ(w().tx.size(), 1u);
    ack(18, 7);
    EXPECT_EQ(w().tx.size(), 1u);
    ack(19, 1);  // another port's session
    EXPECT_EQ(w().tx.size(), 1u);
    ack(18, 1);
    auto f = frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1].seq, 2);
}

TEST_F(Ecp, a_request_is_acked_before_delivery_and_a_repeat_is_acked_not_delivered)
{
    request(18, 41, {1, 2, 3});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (bytes{1, 2, 3}));
    EXPECT_EQ(rx_ltl, 18u);
    auto f = frames();
    ASSERT_EQ(f.size(), 1u);
    // The ack: length 68, back to the sender, operation 1, same sequence.
    const bytes &rec = w().tx[0];
    ASSERT_EQ(rec.size(), 76u);
    EXPECT_EQ(qk_get_host16(rec.data() + 6), 0x88u);
    EXPECT_EQ(bytes(rec.begin() + 8, rec.begin() + 14), (bytes{0x02, 0, 0, 0, 0, 0x77}));
    EXPECT_EQ(f[0].hdr, 0x1401);
    EXPECT_EQ(f[0].seq, 41);
    request(18, 41, {1, 2, 3});
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(w().tx.size(), 2u);
    // A version 2 request is handled like version 1 and its ack keeps it.
    deliver(18, bridge_frame(0x2001, 42, {4}));
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(frames().back().hdr, 0x2401);
}

TEST_F(Ecp, a_frame_in_two_pieces_is_delivered_once_whole)
{
    bytes payload(1382);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = (uint8_t)i;
    deliver(18, bridge_frame(0x1001, 5, payload));  // 1400 frame bytes: 1015 + 385
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], payload);
}

TEST_F(Ecp, bad_pieces_from_the_bridge_are_dropped_and_nothing_is_read_outside)
{
    bytes big(1382, 0x55);
    bytes whole = bridge_frame(0x1001, 5, big);
    // A first piece whose end piece is lost, then a new frame's first piece:
    // the incomplete frame is dropped, the new one delivered.
    bytes first(8 + 1015 + 1, 0);
    qk_put_host32(first.data(), 18);
    qk_put_host16(first.data() + 6, (uint16_t)(1015 << 1));
    memcpy(first.data() + 8, whole.data(), 1015);
    qk_ecp_proto_rx_pdu(first.data());
    request(18, 9, {7});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], bytes{7});
    // A piece claiming more bytes than a notification holds, then a frame
    // shorter than its header.
    bytes huge(8 + 1024, 0);
    qk_put_host16(huge.data() + 6, (uint16_t)(1020 << 1 | 1));
    qk_ecp_proto_rx_pdu(huge.data());
    bytes tiny(8 + 10, 0);
    qk_put_host16(tiny.data() + 6, (uint16_t)(10 << 1 | 1));
    qk_ecp_proto_rx_pdu(tiny.data());
    // A whole frame in a notification delivered one byte shorter than the
    // piece it names (a supervisor's relayed body): dropped.
    bytes f = bridge_frame(0x1001, 12, {8});
    bytes cut(8 + f.size(), 0);
    qk_put_host32(cut.data(), 18);
    qk_put_host16(cut.data() + 6, (uint16_t)(f.size() << 1 | 1));
    memcpy(cut.data() + 8, f.data(), f.size());
    EXPECT_EQ(qk_send_dpa_notify_sized(47, cut.data(), (uint32_t)cut.size() - 1), 0);
    EXPECT_EQ(got.size(), 1u);
    // Unknown ULP: neither acked nor delivered; operations 2 and 3 ignored.
    size_t sent = w().tx.size();
    deliver(18, bridge_frame(0x1002, 10, {1}));
    deliver(18, bridge_frame(0x1801, 11, {1}));
    EXPECT_EQ(w().tx.size(), sent);
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(Ecp, pieces_are_dropped_while_evb_is_off_and_a_stop_flushes_the_queue_once)
{
    ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 1045);
    ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 1045);
    ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 1045);
    EXPECT_EQ(ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 50), 1);  // no session
    ASSERT_EQ(w().tx.size(), 1u);
    disable();
    auto f = frames();
    // The three queued (the head included) went out once each with the next
    // sequences.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[1].seq, 2);
    EXPECT_EQ(f[3].seq, 4);
    EXPECT_EQ(f[3].ltl, 1045u);
    EXPECT_EQ(w().ecp_status, 0u);
    EXPECT_EQ(next_timer_us(), -1);
}

TEST_F(Ecp, sessions_ulps_and_queues_live_in_the_agents_named_pools_and_a_full_queue_refuses_the_next_pdu)
{
    qk_mempool_t *sess = qk_mempool_find("ECP SESS"), *ulp = qk_mempool_find("ECP ULP");
    ASSERT_NE(sess, nullptr);
    ASSERT_NE(ulp, nullptr);
    EXPECT_EQ(sess->total_objects - sess->avail_objects, 40u);
    EXPECT_EQ(ulp->total_objects - ulp->avail_objects, 1u);  // VDP's entry
    // The head waits for its acknowledgement; 256 are queued in all.
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 20), 0) << i;
    EXPECT_EQ(ecp_send_ulp_payload(1, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 20), -1);
    // Types: an update of an unknown type, a removal of one.
    qk_ecp_ulp u{};
    EXPECT_EQ(ecp_update_ulp(u, 7), 4);
    EXPECT_EQ(ecp_unregister_ulp(7), -1);
    EXPECT_EQ(ecp_send_ulp_payload(7, PAYLOAD.data(), (uint16_t)PAYLOAD.size(), 20), -1);
    disable();
    EXPECT_EQ(qk_mempool_find("ECP SESS"), nullptr) << "the stop destroys its pools";
    EXPECT_EQ(qk_mempool_find("ECP ULP"), nullptr);
}
