// The notification registry, its hand-over to the control-packet device and
// the senders' payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "agent_doubles.h"
#include "agent_test_env.h"
#include "platform_test_env.h"
#include "agent/qk_dpa_ops.h"
#include "attach/qk_attach.h"
#include "card/qk_card.h"

namespace {

int env = (agent_env_register(), 0);

std::vector<int> heard;  // the listeners called, by number, in order
std::vector<uint8_t> heard_first;

// A listener gets no context argument, so each N makes a separate function whose number in heard
// tells which listener ran.
template <int N>
void listener(const void *payload)
{
    heard.push_back(N);
    heard_first.push_back(*static_cast<const uint8_t *>(payload));
}

// One more than the 16 that a type accepts, so the last can serve as the refused one.
const qk_dp_notify_listener_t listeners[17] = {
    listener<0>, listener<1>, listener<2>,  listener<3>,  listener<4>,  listener<5>,  listener<6>,  listener<7>, listener<8>,
    listener<9>, listener<10>, listener<11>, listener<12>, listener<13>, listener<14>, listener<15>, listener<16>,
};

class notify : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Frames and listener records are global, so both are emptied here; otherwise a count in
        // one test would include what an earlier one left.
        agent_doubles_reset();
        ASSERT_EQ(qk_notify_init(), 0u);
        heard.clear();
        heard_first.clear();
    }
    void TearDown() override { qk_notify_exit(); }

    // The payload of the last frame, checked against its header.
    static std::vector<uint8_t> last_payload(uint32_t type)
    {
        EXPECT_FALSE(ad().frames.empty());
        // EXPECT_FALSE does not end the function, and back() on an empty vector is undefined, so
        // an empty result is returned instead.
        if (ad().frames.empty())
            return {};
        const std::vector<uint8_t> &f = ad().frames.back();
        EXPECT_GE(f.size(), QK_DP_NOTIFY_HDR_LEN);
        // The frame carries the type big-endian in the last four header bytes, 106 to 109.
        EXPECT_EQ(qk_get_be32(f.data() + 106), type);
        return std::vector<uint8_t>(f.begin() + QK_DP_NOTIFY_HDR_LEN, f.end());
    }
};

TEST_F(notify, payload_up_to_1024_bytes_reaches_listeners_then_the_device)
{
    ASSERT_EQ(qk_dp_register_notification(25, listeners[0], 32), 0);
    // The factor 7 is odd, so 256 successive bytes are all different and a payload shifted by a
    // few bytes would not compare equal.
    std::vector<uint8_t> payload(1024);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = (uint8_t)(i * 7);
    ad().dpa_mac[0] = 0x02;
    ad().dpa_mac[5] = 0x09;
    ad().port_mac[2][0] = 0x02;
    ad().port_mac[2][5] = 0x02;
    ad().card = 3;
    ad().domain = 77;
    ASSERT_EQ(qk_dp_send_notify(25, payload.data(), 1024), 0);
    EXPECT_EQ(heard, std::vector<int>{0});
    ASSERT_EQ(ad().frames.size(), 1u);
    const std::vector<uint8_t> &f = ad().frames[0];
    // 1134 bytes in all; the 802.3 length checked below leaves out the 14-byte Ethernet header:
    // 1134 - 14 = 1120 = 0x0460.
    ASSERT_EQ(f.size(), 110u + 1024u);
    // Destination the agent's MAC, source LTL 2's, 802.3 length, LLC/SNAP,
    // node address (card + 1) << 8 | 2, domain, type at 106, payload at 110.
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 17),
              (std::vector<uint8_t>{0x02, 0, 0, 0, 0, 0x09, 0x02, 0, 0, 0, 0, 0x02, 0x04, 0x60, 0xAA, 0xAA, 0x03}));
    // Card 3 gives (3 + 1) << 8 | 2 = 0x402.
    EXPECT_EQ(qk_get_be32(f.data() + 30), 0x402u);
    EXPECT_EQ(qk_get_be16(f.data() + 56), 77u);
    EXPECT_EQ(qk_get_be32(f.data() + 82), 9040u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 106, f.begin() + 110), (std::vector<uint8_t>{0, 0, 0, 25}));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 110, f.end()), payload);

    // One byte more reaches neither.
    payload.push_back(0);
    EXPECT_EQ(qk_dp_send_notify(25, payload.data(), 1025), -1);
    EXPECT_EQ(qk_dp_send_notify(25, nullptr, 4), -1);
    // Refused calls also skip the listeners: the count is still the one from the accepted call.
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(ad().frames.size(), 1u);
}

// Type 51 is turned away by registering, unregistering and sending, while 50 still goes through,
// which places the limit between them.
TEST_F(notify, type_51_is_refused_by_registration_and_sending)
{
    uint32_t v = 1;
    EXPECT_EQ(qk_dp_register_notification(51, listeners[0], 0), -1);
    EXPECT_EQ(qk_dp_register_notification(25, nullptr, 0), -1);
    EXPECT_EQ(qk_dp_send_notify(51, &v, 4), -1);
    EXPECT_EQ(qk_dp_unregister_notification(51, listeners[0]), -1);
    EXPECT_TRUE(ad().frames.empty());
    // Without a known agent MAC the frame goes to the all-zero address.
    EXPECT_EQ(qk_dp_send_notify(50, &v, 4), 0);
    ASSERT_EQ(ad().frames.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(ad().frames[0].begin(), ad().frames[0].begin() + 6), std::vector<uint8_t>(6, 0));
}

TEST_F(notify, seventeenth_listener_is_refused_and_the_others_keep_their_order)
{
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(qk_dp_register_notification(26, listeners[i], 32), 0) << i;
    EXPECT_EQ(qk_dp_register_notification(26, listeners[16], 32), -1);
    // The refused registration must not have taken a slot or replaced a listener.
    EXPECT_EQ(qk_dp_notify_listener_count(26), 16u);
    uint8_t p = 0x5A;
    ASSERT_EQ(qk_dp_send_notify(26, &p, 1), 0);
    std::vector<int> want;
    for (int i = 0; i < 16; i++)
        want.push_back(i);
    EXPECT_EQ(heard, want);
    EXPECT_EQ(heard_first, std::vector<uint8_t>(16, 0x5A));
}

TEST_F(notify, unregister_removes_the_given_listener)
{
    ASSERT_EQ(qk_dp_register_notification(25, listeners[1], 32), 0);
    ASSERT_EQ(qk_dp_register_notification(25, listeners[2], 32), 0);
    ASSERT_EQ(qk_dp_register_notification(25, listeners[3], 32), 0);
    // Not the most recent one: the listener passed goes, the others stay.
    EXPECT_EQ(qk_dp_unregister_notification(25, listeners[1]), 0);
    EXPECT_EQ(qk_dp_unregister_notification(25, listeners[1]), -1) << "no longer registered";
    EXPECT_EQ(qk_dp_unregister_notification(25, listeners[9]), -1) << "never registered";
    uint8_t p = 1;
    ASSERT_EQ(qk_dp_send_notify(25, &p, 1), 0);
    EXPECT_EQ(heard, (std::vector<int>{2, 3}));
    // The freed slot takes the next registration after the others.
    ASSERT_EQ(qk_dp_register_notification(25, listeners[4], 32), 0);
    heard.clear();
    ASSERT_EQ(qk_dp_send_notify(25, &p, 1), 0);
    EXPECT_EQ(heard, (std::vector<int>{2, 3, 4}));
}

TEST_F(notify, agent_registration_counts_never_go_below_0)
{
    std::vector<uint8_t> b1(4, 0), none;
    // 138 adds a registration for the type held in buffer 1 and 139 takes one away.
    auto op = [&](uint16_t opcode, uint32_t type) {
        memcpy(b1.data(), &type, 4);
        qk_dpa_indirect_req r{};
        r.opcode = opcode;
        r.version = QK_DPA_VERSION;
        r.flags1 = QK_DPA_FLAG_IN;
        r.bsize1 = 4;
        return agent_call(r, b1, none);
    };
    // With nothing registered the removal is refused with 2 and the count stays 0 instead of
    // wrapping.
    EXPECT_EQ(op(139, 36), 2u);
    EXPECT_EQ(qk_dp_notify_dpa_count(36), 0u);
    EXPECT_EQ(op(138, 36), 0u);
    EXPECT_EQ(op(138, 36), 0u);
    EXPECT_EQ(qk_dp_notify_dpa_count(36), 2u);
    EXPECT_EQ(op(139, 36), 0u);
    EXPECT_EQ(qk_dp_notify_dpa_count(36), 1u);
    EXPECT_EQ(op(138, 51), 2u);
    EXPECT_EQ(qk_register_notification(0, nullptr), 2u);
}

TEST_F(notify, syslog_record_cuts_tag_and_message_and_zero_fills)
{
    std::string tag(60, 't'), msg(1000, 'm');
    qk_datapath_syslog_print(5, tag.c_str(), "%s", msg.c_str());
    std::vector<uint8_t> p = last_payload(8);
    // 4 bytes of severity, 50 of tag and 802 of message make 856.
    ASSERT_EQ(p.size(), 856u);
    uint32_t sev;
    memcpy(&sev, p.data(), 4);
    EXPECT_EQ(sev, 5u);
    // The tag field keeps 49 of the 60 characters so that its fiftieth byte can be the terminating
    // zero.
    EXPECT_EQ(std::string((const char *)p.data() + 4), std::string(49, 't'));
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 4 + 49, p.begin() + 54), std::vector<uint8_t>(1, 0));
    // The message is cut to 799 characters; the three bytes after them, 853 to 855, are zeros.
    EXPECT_EQ(std::string((const char *)p.data() + 54), std::string(799, 'm'));
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 54 + 799, p.end()), std::vector<uint8_t>(3, 0));
}

TEST_F(notify, word_and_record_senders)
{
    qk_dvs_status_changed(5);
    std::vector<uint8_t> p = last_payload(12);
    // Little-endian host order, unlike the big-endian frame header: the low byte of 5 comes first.
    EXPECT_EQ(p, (std::vector<uint8_t>{5, 0, 0, 0}));

    qk_datapath_link_state_update(50, 2, 10000, 1);
    p = last_payload(1);
    uint32_t w[4];
    ASSERT_EQ(p.size(), 16u);
    memcpy(w, p.data(), 16);
    EXPECT_EQ(w[0], 50u);
    EXPECT_EQ(w[1], 2u);
    EXPECT_EQ(w[2], 10000u);
    EXPECT_EQ(w[3], 1u);

    // Card data: the physical and the virtual port maxima in their own fields.
    ad().card = 4;
    ad().domain = 9;
    ad().max_phys = 32;
    ad().max_veth = 990;
    qk_datapath_card_data_changed();
    p = last_payload(3);
    // Nine words, of which the first four are compared: card, domain, physical maximum, virtual
    // maximum.
    ASSERT_EQ(p.size(), 36u);
    uint32_t c[9];
    memcpy(c, p.data(), 36);
    EXPECT_EQ(c[0], 4u);
    EXPECT_EQ(c[1], 9u);
    EXPECT_EQ(c[2], 32u);
    EXPECT_EQ(c[3], 990u);

    // The same 364-byte record goes to both senders: the first takes all of it, the second only
    // its first 8 bytes.
    uint8_t rec[364];
    memset(rec, 0xC3, sizeof(rec));
    qk_datapath_batched_smac_new_learn_notif(rec);
    EXPECT_EQ(last_payload(17), std::vector<uint8_t>(rec, rec + 364));
    qk_datapath_dr_port_change_notif(rec);
    EXPECT_EQ(last_payload(50), std::vector<uint8_t>(rec, rec + 8));
    qk_datapath_vsn_port_up();
    EXPECT_EQ(last_payload(42), std::vector<uint8_t>(4, 0));
}

TEST_F(notify, attach_sender_tells_the_card_and_the_ip_database)
{
    qk_attach_notify_t r{};
    r.attach_op = QK_ATTACH_OP_ATTACH_VM;
    r.mac[0] = 0x0A;
    r.port_index = 7;
    EXPECT_EQ(qk_datapath_attach(&r), 0);
    // The record is sent at its full 1022 bytes, however few fields are set.
    EXPECT_EQ(last_payload(2).size(), 1022u);
    ASSERT_EQ(ad().lveth_set.size(), 1u);
    // The card double keeps the first MAC byte and the vEth, here taken from port_index.
    EXPECT_EQ(ad().lveth_set[0], (std::pair<uint8_t, uint32_t>{0x0A, 7}));
    // An update (3) counts as a detach here; it is still sent unchanged.
    r.attach_op = QK_ATTACH_OP_UPDATE_VM;
    // The card double answers 1 when it is told to clear the vEth, yet the sender still returns 0:
    // that status is not passed on.
    EXPECT_EQ(qk_datapath_attach(&r), 0);
    EXPECT_EQ(last_payload(2)[0], 3);
    EXPECT_EQ(ad().lveth_unset, 1u);
    // The IP database gets both records, in the order sent.
    EXPECT_EQ(ad().ipdb_ops, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(qk_datapath_attach(nullptr), -1);
}

// The bodies are empty because the test tells the handlers apart by address and does not call
// them.
void handler_a(void) {}
void handler_b(void) {}

TEST_F(notify, one_handler_per_slot)
{
    using install_fn = int (*)(qk_notify_handler_t);
    struct slot {
        install_fn install, uninstall;
        void (*exit)(void);
    } slots[] = {
        {qk_install_port_notify_handler, qk_uninstall_port_notify_handler, qk_port_notify_exit},
        {qk_install_card_notify_handler, qk_uninstall_card_notify_handler, qk_card_notify_exit},
        {qk_install_attach_notify_handler, qk_uninstall_attach_notify_handler, qk_attach_notify_exit},
    };
    for (const slot &s : slots) {
        EXPECT_EQ(s.install(handler_a), 0);
        EXPECT_EQ(s.install(handler_b), -1);
        // Uninstalling takes the handler that is installed; another one is refused and leaves the
        // slot as it was.
        EXPECT_EQ(s.uninstall(handler_b), -1);
        EXPECT_EQ(s.uninstall(handler_a), 0) << "the first stayed installed";
        EXPECT_EQ(s.install(handler_b), 0);
        s.exit();
        EXPECT_EQ(s.install(handler_a), 0) << "exit empties the slot";
        // Leaves the slot empty for later tests, since it outlives this one.
        s.exit();
    }
}

}  // namespace
