// The transmit and receive paths over the control-packet device double:
// fragments, acknowledgements, retransmission, duplicates, reassembly,
// hostile frames and domains.
#include <cstring>

#include "aipc_test_env.h"

using namespace aipct;

namespace {

// The frame must hold at least the headers, or the range would start behind its end.
bytes data_of(const bytes &f)
{
    return bytes(f.begin() + AIPC_FRAME_DATA_OFF, f.end());
}

// The packet counter is the word at offset 16 of the AIPC header, which itself starts at byte 22
// of the frame.
uint32_t seq_of(const bytes &f)
{
    return aipc_get32(f.data() + 22 + 16);
}

}  // namespace

class AipcPath : public AipcTest {
protected:
    void SetUp() override
    {
        AipcTest::SetUp();
        open_channel();
    }
    // A reliable message from the supervisor, delivered through aipc_rcv.
    void rx(const bytes &f) { aipc_rcv(rx_pak(f), aipc_physical_dev); }
};

TEST_F(AipcPath, MessagesAreCutInto1334ByteFragmentsAtOffsetsOfWholePackets)
{
    // The last argument asks for reliable delivery. These unreliable sends return the number of
    // packets, while the reliable ones below return the message's length in bytes.
    ASSERT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(1334), nullptr, 0), 1);  // one packet sent
    auto one = take_written();
    ASSERT_EQ(one.size(), 1u);
    // 14 bytes of Ethernet header, 8 of LLC/SNAP, 40 of AIPC header and 1334 of data; the AIPC
    // length counts only the last two, 1374.
    EXPECT_EQ(one[0].size(), 1396u);
    EXPECT_EQ(hdr_of(one[0]).total_len, 1374u);

    ASSERT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(1335), nullptr, 1), 1335);
    ASSERT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(1335, 3), nullptr, 1), 1335);
    auto w = take_written();
    // Two messages of two fragments each, so w[2] opens the second message.
    ASSERT_EQ(w.size(), 4u);
    aipc_hdr_t a = hdr_of(w[0]), b = hdr_of(w[1]), c = hdr_of(w[2]);
    EXPECT_EQ(a.flags, AIPC_FLAG_ACK_REQ | AIPC_FLAG_MORE);
    EXPECT_EQ(b.flags, AIPC_FLAG_ACK_REQ);
    EXPECT_EQ(a.offset, 0u);
    // Offsets count the 40-byte headers of earlier fragments: the second one starts at 1374,
    // although only 1334 data bytes came before it.
    EXPECT_EQ(b.offset, 1374u);
    EXPECT_EQ(a.total_len, 1374u);
    // One data byte is left for the second fragment, behind its 40-byte header.
    EXPECT_EQ(b.total_len, 41u);
    EXPECT_EQ(aipc_get16(w[1].data() + 12), 8u + 41u);
    bytes joined = data_of(w[0]);
    bytes tail = data_of(w[1]);
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(joined, pattern(1335));
    // One message id per message; the packet counter runs across messages.
    EXPECT_EQ(a.msg_id, b.msg_id);
    EXPECT_NE(c.msg_id, a.msg_id);
    EXPECT_EQ(seq_of(w[1]), seq_of(w[0]) + 1);
    EXPECT_EQ(seq_of(w[2]), seq_of(w[1]) + 1);
}

// The debug command "aipc error 1": the next frame takes the failed-write
// path, and the value returns to 0 so the frame after it goes out.
TEST_F(AipcPath, AnInjectedErrorFailsTheNextFrameOnly)
{
    aipc_error_inject = 1;
    // The refused message is not handed back, so the leak check in TearDown also proves that this
    // path frees it.
    EXPECT_LT(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(10), nullptr, 0), 0);
    EXPECT_EQ(aipc_error_inject, 0);
    EXPECT_TRUE(take_written().empty());
    EXPECT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(10), nullptr, 0), 1);
    EXPECT_EQ(take_written().size(), 1u);
    // Another value injects nothing.
    aipc_error_inject = 2;
    EXPECT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(10), nullptr, 0), 1);
    EXPECT_EQ(take_written().size(), 1u);
    aipc_error_inject = 0;
}

TEST_F(AipcPath, SendsThatCannotGoOutAreRefusedAndFreed)
{
    // The slot is the address shifted right by 8, so 0x0002 lies in slot 0. None of the
    // descriptors here is freed by the test; the leak check at the end shows that refused sends
    // free them.
    EXPECT_EQ(aipc_send(0, HOST_NODE, 0x0002, msg_pak(10), nullptr, 1), -107);            // slot 0
    EXPECT_EQ(aipc_send(0, HOST_NODE, (235 << 8) | 1, msg_pak(10), nullptr, 1), -107);    // slot 235
    EXPECT_EQ(aipc_send(0, HOST_NODE, 0xFF000001, msg_pak(10), nullptr, 1), -22);         // group, no list
    EXPECT_EQ(aipc_send(7, HOST_NODE, SUP_NODE, msg_pak(10), nullptr, 1), -22);           // no client 7
    EXPECT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(907085), nullptr, 1), -22);       // too long
    EXPECT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, nullptr, nullptr, 1), -22);
    EXPECT_TRUE(take_written().empty());
    // Broadcast is never reliable: no entry, no retransmission.
    EXPECT_EQ(aipc_send(0, HOST_NODE, AIPC_BCAST_ADDR, msg_pak(10), nullptr, 1), 1);
    auto w = take_written();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(hdr_of(w[0]).flags, 0);
    // Twice the one-second retry interval, so a waiting entry would have shown itself.
    clock_advance_us(2000000);
    run_timers();
    EXPECT_TRUE(take_written().empty());
    // A group address past 0x100 names no group.
    aipc_rcp_t r[2] = {};
    aipc_rcp_list_t l = {0, r};
    // A recipient list is given this time, so the result differs from the -22 of a group send
    // without one.
    EXPECT_EQ(aipc_send(0, HOST_NODE, 0xFF000200, msg_pak(10), &l, 1), -107);
    // No domain id, and the data path has none either.
    aipc_domain_id = 0;
    // Both sources of the domain are now 0. A message of one fragment and one of two are tried, as
    // both must be refused.
    dp().domain = 0;
    EXPECT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(10), nullptr, 1), -22);
    EXPECT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(1335), nullptr, 1), -22);
    EXPECT_TRUE(take_written().empty());
    // aipc_domain_id stays 0, so the send below depends on the data path for its domain.
    dp().domain = 5;
    // Source 0 is the first local address.
    EXPECT_EQ(aipc_send(0, 0, SUP_NODE, msg_pak(10), nullptr, 0), 1);
    w = take_written();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(hdr_of(w[0]).saddr, HOST_NODE);
}

TEST_F(AipcPath, AnUnansweredReliableMessageGoesOutSevenTimes)
{
    ASSERT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(1335), nullptr, 1), 1335);
    uint32_t id = hdr_of(take_written()[0]).msg_id;
    int transmissions = 1;
    // Each round is 999000 us and then 1000 us, which brackets the expiry at one second: nothing
    // early, everything on time.
    for (int expiry = 1; expiry <= 7; expiry++) {
        clock_advance_us(999000);
        run_timers();
        EXPECT_TRUE(take_written().empty()) << "early at expiry " << expiry;
        clock_advance_us(1000);
        run_timers();
        auto w = take_written();
        // Six expiries resend both fragments, which makes seven transmissions with the first. The
        // seventh expiry sends nothing and drops the entry.
        if (expiry < 7) {
            ASSERT_EQ(w.size(), 2u) << "expiry " << expiry;
            EXPECT_EQ(hdr_of(w[0]).msg_id, id);
            transmissions++;
        } else {
            EXPECT_TRUE(w.empty());
        }
    }
    EXPECT_EQ(transmissions, 7);
    // Counted per message and not per frame: twelve frames were sent again, but the counter says
    // 6.
    EXPECT_EQ(aipc_stats[AIPC_TX_RETRANS], 6u);
    EXPECT_EQ(aipc_stats[AIPC_TX_UCAST_RETRANS], 6u);
    EXPECT_EQ(aipc_tx_find(id), nullptr);
}

TEST_F(AipcPath, EightFragmentsWaitTwentyMillisecondsLonger)
{
    struct {
        uint32_t frags, delay_us;
    } cases[] = {{7, 1000000}, {8, 1020000}};
    for (auto &c : cases) {
        // One byte more than the fragments before the last can hold: 6 * 1334 + 1 = 8005 bytes
        // need seven fragments, 9339 need eight.
        ASSERT_GT(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak((c.frags - 1) * 1334 + 1), nullptr, 1), 0);
        EXPECT_EQ(take_written().size(), c.frags);
        clock_advance_us(c.delay_us - 1000);
        run_timers();
        EXPECT_TRUE(take_written().empty()) << c.frags << " fragments";
        clock_advance_us(1000);
        run_timers();
        EXPECT_EQ(take_written().size(), c.frags) << c.frags << " fragments";
        // Drops the pending entry, so that its later retransmissions do not mix into the next
        // case.
        cleanup_ack_timers();
    }
}

TEST_F(AipcPath, AnAcknowledgementEndsRetransmission)
{
    ASSERT_EQ(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(20), nullptr, 1), 20);
    uint32_t id = hdr_of(take_written()[0]).msg_id;
    // An ACK for another message is ignored.
    rx(frame(hdr(AIPC_FLAG_ACK, SUP_NODE, HOST_NODE, id + 100, 0, 0), {}));
    ASSERT_NE(aipc_tx_find(id), nullptr);
    aipc_hdr_t ack = hdr(AIPC_FLAG_ACK, SUP_NODE, HOST_NODE, id, 0, 0);
    // A negative status still answers the message and ends the waiting.
    ack.status = -3;
    rx(frame(ack, {}));
    EXPECT_EQ(aipc_tx_find(id), nullptr);
    // Both acknowledgements are counted, including the one that matched no entry.
    EXPECT_EQ(aipc_stats[AIPC_RX_ACKS], 2u);
    take_written();  // the membership announcement of the first data-path frame
    clock_advance_us(3000000);
    run_timers();
    EXPECT_TRUE(take_written().empty());
    EXPECT_TRUE(clnt().messages.empty());  // acknowledgements are never delivered
}

TEST_F(AipcPath, AReliableMessageIsDeliveredOnceAndReacknowledged)
{
    bytes f = frame(hdr(AIPC_FLAG_ACK_REQ, SUP_NODE, HOST_NODE, 77, 0, 5), pattern(5));
    rx(f);
    ASSERT_EQ(clnt().messages.size(), 1u);
    EXPECT_EQ(clnt().messages[0], pattern(5));
    EXPECT_EQ(aipc_stats[AIPC_RX_PKTS], 1u);
    auto w = take_written();
    // The first data frame also announces the host's membership of 0xFF000001.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(hdr_of(w[0]).type, AIPC_TYPE_CFG);
    aipc_hdr_t a = hdr_of(w[1]);
    EXPECT_EQ(a.flags, AIPC_FLAG_ACK);
    EXPECT_EQ(a.msg_id, 77u);
    EXPECT_EQ(a.saddr, HOST_NODE);
    EXPECT_EQ(a.daddr, SUP_NODE);
    EXPECT_EQ(a.domain_id, 5);
    // These are the two words client_rx filled in, carried back unchanged to the sender.
    EXPECT_EQ(bytes(a.ack_data, a.ack_data + 8), bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(bytes(w[1].begin(), w[1].begin() + 6), bytes(SUP_MAC, SUP_MAC + 6));
    // Within 12 s: acknowledged again with the same verdict, not delivered.
    clock_advance_us(11000000);
    run_timers();
    rx(f);
    EXPECT_EQ(clnt().messages.size(), 1u);
    w = take_written();
    // Only the acknowledgement this time, since the membership was announced with the first frame.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(hdr_of(w[0]).flags, AIPC_FLAG_ACK);
    EXPECT_EQ(aipc_stats[AIPC_RX_DUP_PKTS], 1u);
    // A duplicate raises its own counter and leaves the count of received packets alone.
    EXPECT_EQ(aipc_stats[AIPC_RX_PKTS], 1u);
    // After 12 s it is a new message again.
    clock_advance_us(1000000);
    run_timers();
    rx(f);
    EXPECT_EQ(clnt().messages.size(), 2u);
}

TEST_F(AipcPath, ARefusedMessageIsNackedAndNotRemembered)
{
    clnt().status = -5;
    clnt().result = -1;
    bytes f = frame(hdr(AIPC_FLAG_ACK_REQ, SUP_NODE, HOST_NODE, 8, 0, 3), pattern(3));
    rx(f);
    rx(f);
    // Delivered twice: a refused message leaves no record behind, so the sender's repeat gets
    // another chance with the client.
    EXPECT_EQ(clnt().messages.size(), 2u);
    auto w = take_written();
    // One membership announcement and two negative acknowledgements.
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(hdr_of(w[2]).flags, AIPC_FLAG_NACK);
    EXPECT_EQ(hdr_of(w[2]).status, -5);
}

TEST_F(AipcPath, FragmentsInReverseOrderAreReassembledInOffsetOrder)
{
    const uint32_t sizes[3] = {1334, 1334, 100};
    std::vector<bytes> frags;
    // Two running positions: off includes a 40-byte header per fragment, from counts data alone.
    // The third fragment has offset 2748 but continues the pattern at byte 2668.
    uint32_t off = 0, from = 0;
    for (int i = 0; i < 3; i++) {
        uint8_t fl = AIPC_FLAG_ACK_REQ | (i < 2 ? AIPC_FLAG_MORE : 0);
        frags.push_back(frame(hdr(fl, SUP_NODE, HOST_NODE, 42, off, sizes[i]), pattern(sizes[i], 1, from)));
        off += 40 + sizes[i];
        from += sizes[i];
    }
    rx(frags[2]);
    rx(frags[1]);
    rx(frags[1]);  // repeated: dropped
    // The repeat is dropped as an error and not counted as a duplicate message, because the
    // message is still incomplete.
    EXPECT_EQ(aipc_stats[AIPC_RX_ERRORS], 1u);
    EXPECT_TRUE(clnt().messages.empty());
    rx(frags[0]);
    ASSERT_EQ(clnt().messages.size(), 1u);
    EXPECT_EQ(clnt().messages[0], pattern(2768));
    // The client receives the fragments as separate descriptors, sorted by offset though they came
    // last first.
    EXPECT_EQ(clnt().fragments, (std::vector<uint32_t>{1334, 1334, 100}));
    auto w = take_written();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(hdr_of(w.back()).flags, AIPC_FLAG_ACK);
    // The whole message again within 12 s: acknowledged, not delivered.
    for (auto &f : frags)
        rx(f);
    // Even fragments of a finished message are recognised, so the repeat does not start a second
    // reassembly.
    EXPECT_EQ(clnt().messages.size(), 1u);
    EXPECT_EQ(hdr_of(take_written().back()).flags, AIPC_FLAG_ACK);
}

// In order, each fragment joins behind the last one; a repeat of the last
// one and one that overlaps its end are still dropped.
TEST_F(AipcPath, FragmentsInOrderJoinBehindTheLastAndItsRepeatIsDropped)
{
    const uint32_t sizes[3] = {1334, 1334, 100};
    std::vector<bytes> frags;
    uint32_t off = 0, from = 0;
    for (int i = 0; i < 3; i++) {
        uint8_t fl = AIPC_FLAG_ACK_REQ | (i < 2 ? AIPC_FLAG_MORE : 0);
        frags.push_back(frame(hdr(fl, SUP_NODE, HOST_NODE, 43, off, sizes[i]), pattern(sizes[i], 1, from)));
        off += 40 + sizes[i];
        from += sizes[i];
    }
    rx(frags[0]);
    rx(frags[1]);
    rx(frags[1]);  // repeated
    // Overlaps the end of the last one.
    rx(frame(hdr(AIPC_FLAG_ACK_REQ | AIPC_FLAG_MORE, SUP_NODE, HOST_NODE, 43, 1374 + 1000, 100), pattern(100)));
    // One for the repeat and one for the overlap: the second fragment covers offsets 1374 to 2748,
    // and 2374 lies inside it.
    EXPECT_EQ(aipc_stats[AIPC_RX_ERRORS], 2u);
    EXPECT_TRUE(clnt().messages.empty());
    rx(frags[2]);
    ASSERT_EQ(clnt().messages.size(), 1u);
    // The two dropped frames left no bytes behind; the data is exactly 1334 + 1334 + 100 long.
    EXPECT_EQ(clnt().messages[0], pattern(2768));
    EXPECT_EQ(clnt().fragments, (std::vector<uint32_t>{1334, 1334, 100}));
}

TEST_F(AipcPath, AMessageMissingAFragmentVanishesAfterTwelveSeconds)
{
    // Header and data together cover offsets 0 to 140. The next fragment starts at 280, so a gap
    // of exactly one fragment remains.
    rx(frame(hdr(AIPC_FLAG_MORE, SUP_NODE, HOST_NODE, 9, 0, 100), pattern(100)));
    clock_advance_us(6000000);
    run_timers();
    rx(frame(hdr(AIPC_FLAG_MORE, SUP_NODE, HOST_NODE, 9, 280, 100), pattern(100)));  // later ones do not extend it
    // Twelve seconds after the first fragment but only six after the second, which shows that the
    // time runs from the first.
    clock_advance_us(6000000);
    run_timers();
    EXPECT_EQ(aipc_stats[AIPC_FRAG_CLEANUP_TOS], 1u);
    EXPECT_EQ(aipc_stats[AIPC_FRAG_CLEANUP_ERRORS], 1u);
    // The missing piece comes too late: what it belonged to is gone, and alone it does not start
    // at offset 0, so nothing is delivered.
    rx(frame(hdr(0, SUP_NODE, HOST_NODE, 9, 140, 100), pattern(100)));
    EXPECT_TRUE(clnt().messages.empty());
}

TEST_F(AipcPath, HostileFramesAreDroppedAndCounted)
{
    struct hostile {
        const char *what;
        bytes f;
    };
    // With 20 data bytes the frame has 82 bytes, an AIPC length of 60 and an 802.3 length of 68.
    // The cases below bend one of these at a time.
    bytes good = frame(hdr(AIPC_FLAG_ACK_REQ, SUP_NODE, HOST_NODE, 5, 0, 20), pattern(20));
    bytes short_len = good;
    // Byte 26 is the AIPC length, 4 bytes into the header. 39 is one less than the header alone.
    aipc_put32(short_len.data() + 26, 39);
    bytes long_len = good;
    // 61 is one more than the 60 bytes that are there.
    aipc_put32(long_len.data() + 26, 61);
    bytes huge_len = good;
    // So large that adding a small offset to it overflows 32 bits, which a plain sum compared with
    // the frame size would miss.
    aipc_put32(huge_len.data() + 26, 0xFFFFFFF0);
    bytes eth_short = good;
    aipc_put16(eth_short.data() + 12, 20);
    bytes eth_long = good;
    aipc_put16(eth_long.data() + 12, 2000);
    std::vector<hostile> cases = {
        {"too short for the headers", bytes(good.begin(), good.begin() + 61)},
        {"AIPC length below 40", short_len},
        {"AIPC length past the frame", long_len},
        {"AIPC length wraps", huge_len},
        {"802.3 length below the packet", eth_short},
        {"802.3 length past the frame", eth_long},
    };
    for (auto &c : cases) {
        // Compared case by case, so that a frame counted twice or not at all is tied to its
        // description.
        uint32_t before = aipc_stats[AIPC_RX_ERRORS];
        rx(c.f);
        EXPECT_EQ(aipc_stats[AIPC_RX_ERRORS], before + 1) << c.what;
    }
    // Overlapping fragments: the second covers bytes of the first.
    rx(frame(hdr(AIPC_FLAG_MORE, SUP_NODE, HOST_NODE, 6, 0, 100), pattern(100)));
    uint32_t before = aipc_stats[AIPC_RX_ERRORS];
    // The first fragment reaches offset 140 with its header, so one at 100 overlaps it. The frame
    // after this starts at 0 again and overlaps as well.
    rx(frame(hdr(0, SUP_NODE, HOST_NODE, 6, 100, 10), pattern(10)));
    rx(frame(hdr(AIPC_FLAG_MORE, SUP_NODE, HOST_NODE, 6, 0, 50), pattern(50)));
    EXPECT_EQ(aipc_stats[AIPC_RX_ERRORS], before + 2);
    EXPECT_TRUE(clnt().messages.empty());
    for (auto &f : take_written())
        EXPECT_EQ(hdr_of(f).type, AIPC_TYPE_CFG);  // nothing acknowledged
    // Padding behind the packet is not data.
    bytes padded = frame(hdr(0, SUP_NODE, HOST_NODE, 7, 0, 2), pattern(2));
    padded.resize(100, 0xEE);
    // 8 bytes of LLC/SNAP and 42 of AIPC packet, so the frame proper ends at byte 64 of 100 and
    // the 0xEE bytes behind it must be ignored.
    aipc_put16(padded.data() + 12, 8 + 42);
    rx(padded);
    ASSERT_EQ(clnt().messages.size(), 1u);
    EXPECT_EQ(clnt().messages[0], pattern(2));
}

TEST_F(AipcPath, FramesOfAnotherDomainOrWithoutALocalDomainAreDropped)
{
    rx(frame(hdr(AIPC_FLAG_ACK_REQ, SUP_NODE, HOST_NODE, 1, 0, 4, 9), pattern(4)));
    EXPECT_EQ(aipc_stats[AIPC_RX_WRONG_DOMAIN], 1u);
    // With no local domain, a frame carrying domain 0 is equal to the local value and must still
    // be dropped, and so must an announcement.
    aipc_domain_id = 0;
    rx(frame(hdr(AIPC_FLAG_ACK_REQ, SUP_NODE, HOST_NODE, 2, 0, 4, 0), pattern(4)));
    aipc_hdr_t cfg = hdr(0, AIPC_BCAST_ADDR, AIPC_BCAST_ADDR, 0, 0, 0, 0, AIPC_TYPE_CFG);
    rx(frame(cfg, bytes(16)));
    EXPECT_EQ(aipc_stats[AIPC_RX_WRONG_DOMAIN], 3u);
    EXPECT_TRUE(clnt().messages.empty());
    EXPECT_TRUE(take_written().empty());  // nothing acknowledged
}

TEST_F(AipcPath, TheFirstBroadcastAnnouncementIsAnsweredOnce)
{
    aipc_hdr_t cfg = hdr(0, 0x0501, AIPC_BCAST_ADDR, 0, 0, 0, 5, AIPC_TYPE_CFG);
    rx(frame(cfg, bytes(16), (const uint8_t *)"\xff\xff\xff\xff\xff\xff"));
    auto w = take_written();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(hdr_of(w[0]).daddr, SUP_NODE);               // our address, to the announcer
    EXPECT_EQ(hdr_of(w[1]).offset, AIPC_MCAST_JOIN);       // our membership of 0xFF000001
    EXPECT_EQ(hdr_of(w[1]).saddr, 0xFF000001u);
    // The same announcement again finds its sender already answered, which keeps two nodes from
    // replying to each other without end.
    rx(frame(cfg, bytes(16), (const uint8_t *)"\xff\xff\xff\xff\xff\xff"));
    EXPECT_TRUE(take_written().empty());
    // Membership packets of other nodes join and leave groups.
    rx(frame(hdr(0, 0xFF000004, 0x0A02, 0, AIPC_MCAST_JOIN, 0, 5, AIPC_TYPE_CFG), {}));
    // In these packets the header fields have other uses: the source holds the group, the
    // destination the member and the offset the action, join or leave.
    EXPECT_EQ(is_in_aipc_mcast(0xFF000004, 0x0A02), 1);
    rx(frame(hdr(0, 0xFF000004, 0x0A02, 0, AIPC_MCAST_LEAVE, 0, 5, AIPC_TYPE_CFG), {}));
    EXPECT_EQ(is_in_aipc_mcast(0xFF000004, 0x0A02), 0);
    EXPECT_EQ(aipc_stats[AIPC_RX_ERRORS], 0u);
}

TEST_F(AipcPath, UnknownClientsAndForeignDestinationsAreNotAcknowledged)
{
    // Type 9 has no registered client; the next frame is addressed to a node that is not local.
    // Both ask for an acknowledgement and get none.
    rx(frame(hdr(AIPC_FLAG_ACK_REQ, SUP_NODE, HOST_NODE, 3, 0, 4, 5, 9), pattern(4)));
    rx(frame(hdr(AIPC_FLAG_ACK_REQ, SUP_NODE, 0x0A02, 4, 0, 4), pattern(4)));
    EXPECT_TRUE(clnt().messages.empty());
    for (auto &f : take_written())
        EXPECT_EQ(hdr_of(f).type, AIPC_TYPE_CFG);
}

TEST_F(AipcPath, TheMultiplexerShowsVirtualSupervisorAddresses)
{
    // Ties the virtual address to the real node SUP_NODE behind SUP_MAC. From here on the daemon's
    // side sees AIPC_VSUP_SLAVE while the wire carries 0x0501.
    ASSERT_EQ(qk_set_aipc_mux_sup_node_id(0, SUP_MAC, AIPC_VSUP_SLAVE, SUP_NODE), 0);
    aipc_set_dest_mac_addrs(AIPC_VSUP_SLAVE, 0, SUP_MAC);
    // The payload carries addresses of its own, the destination at byte 4 and the source at byte
    // 8, which the multiplexer rewrites together with the header.
    bytes hzq(44, 0);
    aipc_put32(hzq.data() + 4, HOST_NODE);
    aipc_put32(hzq.data() + 8, SUP_NODE);
    rx(frame(hdr(AIPC_FLAG_ACK_REQ, SUP_NODE, HOST_NODE, 11, 0, 44), hzq));
    ASSERT_EQ(clnt().messages.size(), 1u);
    EXPECT_EQ(aipc_get32(clnt().messages[0].data() + 8), AIPC_VSUP_SLAVE);
    // The acknowledgement to 0xEA01 leaves with the real address.
    aipc_hdr_t a = hdr_of(take_written().back());
    EXPECT_EQ(a.daddr, SUP_NODE);
    // Filled with 9 so that it shows whether the lookup wrote anything: for the master address it
    // succeeds but leaves the bytes alone, and a real node address is refused.
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(qk_get_aipc_mux_sup_mac(AIPC_VSUP_MASTER, out), 0);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(qk_get_aipc_mux_sup_mac(0x0501, out), -1);

    // The receive hook rewrites the HZQ source of a first type-0 fragment
    // only: a later fragment's data and another type's stay as they came.
    struct {
        uint32_t offset;
        uint16_t type;
        uint32_t hzq_src;
    } cases[] = {{0, 0, AIPC_VSUP_SLAVE}, {1334, 0, SUP_NODE}, {0, 3, SUP_NODE}};
    for (auto &c : cases) {
        bytes f = frame(hdr(0, SUP_NODE, HOST_NODE, 12, c.offset, 44, 5, c.type), hzq);
        qk_upacket_t pak{};
        pak.mac = f.data();
        pak.cur = f.data() + 22;
        // On receive cur stands at the AIPC header and the length counts from there; the transmit
        // hook further down gets the whole frame.
        pak.length = (int32_t)f.size() - 22;
        aipc_mux_rcv(&pak);
        // Byte 30 is the header's source, rewritten in all three cases. Byte 70 is the payload's
        // source, rewritten only in the first.
        EXPECT_EQ(aipc_get32(f.data() + 22 + 8), AIPC_VSUP_SLAVE) << c.offset << " " << c.type;
        EXPECT_EQ(aipc_get32(f.data() + 70), c.hzq_src) << c.offset << " " << c.type;
    }
    // From the supervisor's MAC but another source node: left as it came.
    {
        bytes other(44, 0);
        aipc_put32(other.data() + 8, 0x0777);
        bytes f = frame(hdr(0, 0x0777, HOST_NODE, 14, 0, 44), other);
        qk_upacket_t pak{};
        pak.mac = f.data();
        pak.cur = f.data() + 22;
        pak.length = (int32_t)f.size() - 22;
        aipc_mux_rcv(&pak);
        // The MAC alone does not decide: the source node must also be the one registered for it.
        EXPECT_EQ(aipc_get32(f.data() + 22 + 8), 0x0777u);
        EXPECT_EQ(aipc_get32(f.data() + 70), 0x0777u);
    }
    // The transmit hook the same way round, on frames to the supervisor's MAC.
    bytes to_sup(44, 0);
    aipc_put32(to_sup.data() + 4, AIPC_VSUP_SLAVE);
    for (auto &c : cases) {
        bytes f = frame(hdr(0, HOST_NODE, AIPC_VSUP_SLAVE, 13, c.offset, 44, 5, c.type), to_sup, SUP_MAC, HOST_MAC);
        qk_upacket_t pak{};
        pak.mac = f.data();
        pak.cur = f.data();
        pak.length = (int32_t)f.size();
        aipc_mux_xmt(&pak);
        EXPECT_EQ(aipc_get32(f.data() + 22 + 12), SUP_NODE) << c.offset << " " << c.type;
        // The table is read the other way round here: SUP_NODE as the payload source marks a case
        // whose payload stays untouched, so the virtual address must still be there.
        EXPECT_EQ(aipc_get32(f.data() + 66), c.hzq_src == SUP_NODE ? AIPC_VSUP_SLAVE : SUP_NODE)
            << c.offset << " " << c.type;
    }
}

TEST_F(AipcPath, AFrameFromTheWrongMacIsNotSentAndResetsTheModule)
{
    // The device now disagrees with the address HOST_NODE, whose slot 6 calls for a last MAC byte
    // of 5.
    dev.mac[5] = 9;  // slot 6 expects MAC byte 5
    rx(frame(hdr(AIPC_FLAG_ACK_REQ, SUP_NODE, HOST_NODE, 12, 0, 1), pattern(1)));
    EXPECT_EQ(dbl().hsw_resets, 1);  // the ACK (byte 33 is 0 in acknowledgements)
    // The membership announcement has learning on and passes the source check; the acknowledgement
    // has it off and was stopped.
    for (auto &f : take_written())
        EXPECT_EQ(hdr_of(f).remote_mac_learning, 1);  // only frames with learning on left
    EXPECT_GE(dp_calls(QK_OP_SET_CARD_NUMBER), 1u);
}

TEST_F(AipcPath, TheSourceCheckCoversSlots3To66UnlessRemoteMacLearningIsOn)
{
    struct {
        uint32_t slot;
        uint8_t mac3, mac5, learning;
        uint16_t domain;
        bool resets;
    } cases[] = {
        {2, 0, 0, 0, 5, false},    {3, 0, 0, 0, 5, true},    {66, 0, 0, 0, 5, true},
        {67, 0, 0, 0, 5, false},   {10, 0, 9, 0, 5, false},  {10, 0, 8, 1, 5, false},
        {10, 0x04, 9, 0, 0, true},  // without a domain MAC byte 3 bits 2-3 are slot bits 8-9
        {10, 0x04, 9, 0, 5, false},
    };
    // The last MAC byte must be the slot less 1, so slot 10 passes with 9. In the case without a
    // domain, 0x04 in byte 3 adds 256 to the slot the MAC stands for, which no longer matches 10.
    for (auto &c : cases) {
        uint8_t src[6] = {0x02, 0x5a, 0x3d, c.mac3, 0x00, c.mac5};
        aipc_hdr_t h = hdr(0, (c.slot << 8) | 2, SUP_NODE, 1, 0, 4, c.domain);
        h.remote_mac_learning = c.learning;
        qk_upacket_t *p = rx_pak(frame(h, pattern(4), SUP_MAC, src));
        // rx_pak leaves cur at the AIPC header, but a transmit starts at the first byte of the
        // frame.
        p->cur = p->start;
        int before = dbl().hsw_resets;
        int rc = aipc_xmt(p);
        EXPECT_EQ(dbl().hsw_resets - before, c.resets ? 1 : 0) << "slot " << c.slot;
        EXPECT_EQ(rc < 0, c.resets) << "slot " << c.slot;
        EXPECT_EQ(take_written().size(), c.resets ? 0u : 1u) << "slot " << c.slot;
    }
}

TEST_F(AipcPath, ExitFreesPendingEntriesAndTheirTimers)
{
    // Leaves three kinds of state behind: a sent message waiting for its acknowledgement, then a
    // reassembly with a gap, then a delivered message that is still remembered.
    ASSERT_GT(aipc_send(0, HOST_NODE, SUP_NODE, msg_pak(3000), nullptr, 1), 0);
    rx(frame(hdr(AIPC_FLAG_MORE, SUP_NODE, HOST_NODE, 19, 0, 10), pattern(10)));
    rx(frame(hdr(AIPC_FLAG_ACK_REQ, SUP_NODE, HOST_NODE, 20, 0, 10), pattern(10)));
    // TearDown checks that no descriptor is left.
}

TEST_F(AipcPath, TheDeviceWriteTakesFramesOfAtMost1514Bytes)
{
    for (int32_t len : {1514, 1515}) {
        qk_upacket_t *p = qk_alloc_upacket();
        p->pkt = qk_platform_alloc_packet(1600);
        p->bufsize = 1600;
        p->start = p->cur = p->mac = p->pkt;
        p->length = len;
        p->dev = aipc_physical_dev;
        int rc = aipc_qk_send_pak(p);
        // Ownership depends on the result: a frame that was sent is gone, while a refused one
        // stays with the caller, who must free packet and descriptor.
        if (len == 1515) {
            EXPECT_EQ(rc, -1);
            EXPECT_NE(p->pkt, nullptr);  // still the caller's
            dpa_platform_free_packet(p->pkt);
            qk_free_upacket(p);
        } else {
            EXPECT_EQ(rc, 0);
        }
    }
    auto w = take_written();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].size(), 1514u);
}

TEST_F(AipcPath, AGroupSendWaitsForTheMembersTheCallerDidNotServe)
{
    for (uint32_t m : {0x0101u, 0x0A01u, 0x0B01u, HOST_NODE, 0xFFFFu}) {
        aipc_mcast_arg_t a = {0xFF000003, m};
        ASSERT_EQ(aipc_add_mcast_member(&a), 0);
    }
    // Larger than the one entry in use, because the send appends the members it waits for to the
    // caller's array.
    aipc_rcp_t rcp[8] = {};
    rcp[0].addr = 0x0101;  // served by the caller
    aipc_rcp_list_t list = {1, rcp};
    ASSERT_EQ(aipc_send(0, HOST_NODE, 0xFF000003, msg_pak(30), &list, 1), 30);
    EXPECT_EQ(list.count, 3u);  // 0x0101 answered, 0x0A01 and 0x0B01 waiting; local and 0xFFFF left out
    EXPECT_EQ(rcp[0].state, AIPC_RCP_ACKED);
    EXPECT_EQ(rcp[1].addr, 0x0A01u);
    EXPECT_EQ(rcp[2].addr, 0x0B01u);
    auto w = take_written();
    ASSERT_EQ(w.size(), 1u);
    // One broadcast frame serves the whole group on the first transmission.
    EXPECT_EQ(bytes(w[0].begin(), w[0].begin() + 6), bytes(6, 0xff));
    EXPECT_EQ(aipc_stats[AIPC_TX_MCAST_PKTS], 1u);
    uint32_t id = hdr_of(w[0]).msg_id;
    // Retransmission goes to each waiting member; the entry ends with the last ACK.
    clock_advance_us(1000000);
    run_timers();
    w = take_written();
    // One frame for each waiting member, both still carrying the group address as destination.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(hdr_of(w[0]).daddr, 0xFF000003u);
    rx(frame(hdr(AIPC_FLAG_ACK, 0x0A01, HOST_NODE, id, 0, 0), {}));
    // One member has answered, the other has not, so the entry must stay.
    ASSERT_NE(aipc_tx_find(id), nullptr);
    rx(frame(hdr(AIPC_FLAG_ACK, 0x0B01, HOST_NODE, id, 0, 0), {}));
    EXPECT_EQ(aipc_tx_find(id), nullptr);
    // Every member already served by the caller: nothing goes out, nothing waits.
    take_written();
    aipc_rcp_t all[8] = {};
    all[0].addr = 0x0101;
    all[1].addr = 0x0A01;
    all[2].addr = HOST_NODE;
    all[3].addr = 0xFFFF;
    all[4].addr = 0x0B01;
    // The list names all five members, in another order than they were added.
    aipc_rcp_list_t served = {5, all};
    ASSERT_EQ(aipc_send(0, HOST_NODE, 0xFF000003, msg_pak(30), &served, 1), 30);
    // aipc_msg_id is the id used last, so a waiting entry of this send would be found under it.
    EXPECT_EQ(aipc_tx_find(aipc_msg_id), nullptr);
    for (auto &f : take_written())
        EXPECT_EQ(hdr_of(f).type, AIPC_TYPE_CFG);
}
