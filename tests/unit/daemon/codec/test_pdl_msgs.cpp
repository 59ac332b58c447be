// Policy-download messages against fixed byte vectors in both TLV forms:
// the header as one record holding its own array, the payload as raw bytes
// (an empty record when there is none), and the decoder's payload block.
#include "codec_fixture.h"
#include "pdl_msgs.h"

namespace {

using bytes = std::vector<uint8_t>;

void put(bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
}

// One record of a TLV array in the given width (2: TLV16, 4: TLV32).
void rec(bytes &b, int w, uint32_t type, const bytes &value)
{
    put(b, type, w);
    put(b, value.size(), w);
    b.insert(b.end(), value.begin(), value.end());
}

bytes num(uint64_t v, int n)
{
    bytes b;
    put(b, v, n);
    return b;
}

bytes wire(int w, const bytes &payload, uint32_t size)
{
    bytes h;
    put(h, 7, 4);
    rec(h, w, 1, num(1, 4));
    rec(h, w, 2, num(0, 4));
    rec(h, w, 3, num(4, 4));
    rec(h, w, 4, num(8, 4));
    rec(h, w, 5, num(0x0102030405060708ull, 8));
    rec(h, w, 6, num(9, 8));
    rec(h, w, 7, num(0, 8));
    bytes m;
    put(m, 3, 4);
    rec(m, w, 1, h);
    rec(m, w, 2, num(size, 4));
    rec(m, w, 3, payload);
    return m;
}

class PdlMsgs : public CodecTest {};

}  // namespace

TEST_F(PdlMsgs, both_forms_encode_to_the_fixed_vectors)
{
    uint8_t data[2] = {0xAB, 0xCD};
    pdl_msg_t m;
    pdl_msg_init(&m, sizeof m);
    EXPECT_EQ(m.header.version, 1u);
    m.header.opcode = 4;
    m.header.user = 8;
    m.header.session_id = 0x0102030405060708ull;
    m.header.policy_id = 9;
    for (bool with_payload : {true, false}) {
        m.payload = with_payload ? data : nullptr;
        m.payload_held = with_payload ? 2 : 0;
        m.payload_size = with_payload ? 2 : 0;
        bytes p = with_payload ? bytes{0xAB, 0xCD} : bytes{};
        for (int w : {2, 4}) {
            void *buf = nullptr;
            uint32_t len = 0, enc = 0;
            int rc = w == 2 ? pdl_msg_to_tlv(&m, &buf, &len, 0, &enc, 0) : pdl_msg32_to_tlv(&m, &buf, &len, 0, &enc, 0);
            ASSERT_EQ(rc, 0);
            bytes want = wire(w, p, m.payload_size);
            EXPECT_EQ(bytes((uint8_t *)buf, (uint8_t *)buf + enc), want) << "width " << w;
            EXPECT_EQ(enc, (w == 2 ? 94u : 134u) - (with_payload ? 0 : 2));
            tlvu_free(buf, len);
        }
    }
}

TEST_F(PdlMsgs, decoding_holds_the_bytes_that_arrived)
{
    for (int w : {2, 4}) {
        // The size word says 100, four bytes came.
        bytes in = wire(w, {1, 2, 3, 4}, 100);
        pdl_msg_t m;
        pdl_msg_init(&m, sizeof m);
        pdl_msg_t *p = &m;
        int rc = w == 2 ? pdl_msg_to_struct(&p, in.data(), (int)in.size(), TLVU_DECODE_IN_PLACE)
                        : pdl_msg32_to_struct(&p, in.data(), (int)in.size(), TLVU_DECODE_IN_PLACE);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(m.header.opcode, 4u);
        EXPECT_EQ(m.header.user, 8u);
        EXPECT_EQ(m.header.session_id, 0x0102030405060708ull);
        EXPECT_EQ(m.payload_size, 100u);
        ASSERT_NE(m.payload, nullptr);
        EXPECT_EQ(m.payload_held, 4u);
        EXPECT_EQ(bytes(m.payload, m.payload + 4), (bytes{1, 2, 3, 4}));
        pdl_msg_free_payload(&m);

        // An empty payload record leaves the payload absent.
        in = wire(w, {}, 5);
        pdl_msg_init(&m, sizeof m);
        rc = w == 2 ? pdl_msg_to_struct(&p, in.data(), (int)in.size(), TLVU_DECODE_IN_PLACE)
                    : pdl_msg32_to_struct(&p, in.data(), (int)in.size(), TLVU_DECODE_IN_PLACE);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(m.payload, nullptr);
        EXPECT_EQ(m.payload_size, 5u);

        // A repeated payload record replaces the first block.
        in = wire(w, {7}, 1);
        rec(in, w, 3, {8, 9});
        in[3] = 4;
        pdl_msg_init(&m, sizeof m);
        rc = w == 2 ? pdl_msg_to_struct(&p, in.data(), (int)in.size(), TLVU_DECODE_IN_PLACE)
                    : pdl_msg32_to_struct(&p, in.data(), (int)in.size(), TLVU_DECODE_IN_PLACE);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(m.payload_held, 2u);
        EXPECT_EQ(m.payload[1], 9);
        pdl_msg_free_payload(&m);

        // A cut array is refused.
        in = wire(w, {1, 2, 3, 4}, 4);
        pdl_msg_init(&m, sizeof m);
        rc = w == 2 ? pdl_msg_to_struct(&p, in.data(), (int)in.size() - 1, TLVU_DECODE_IN_PLACE)
                    : pdl_msg32_to_struct(&p, in.data(), (int)in.size() - 1, TLVU_DECODE_IN_PLACE);
        EXPECT_NE(rc, 0);
        pdl_msg_free_payload(&m);
    }
}

TEST_F(PdlMsgs, the_node_wrapper_round_trips)
{
    uint8_t data[3] = {5, 6, 7};
    pdl_usr_node_wrap_t w{};
    w.word = 0x11223344;
    w.data_len = 3;
    w.data = data;
    w.data_held = 3;
    void *buf = nullptr;
    uint32_t len = 0, enc = 0;
    ASSERT_EQ(pdl_usr_node32_to_tlv(&w, &buf, &len, 0, &enc, 0), 0);
    bytes want;
    put(want, 3, 4);
    rec(want, 4, 1, num(0x11223344, 4));
    rec(want, 4, 2, num(3, 4));
    rec(want, 4, 3, {5, 6, 7});
    EXPECT_EQ(bytes((uint8_t *)buf, (uint8_t *)buf + enc), want);
    pdl_usr_node_wrap_t *back = nullptr;
    ASSERT_EQ(pdl_usr_node32_to_struct(&back, buf, (int)enc, 0), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->word, 0x11223344u);
    ASSERT_EQ(back->data_held, 3u);
    EXPECT_EQ(back->data[2], 7);
    tlvu_free(back->data, back->data_held);
    tlvu_free(back, 0);
    tlvu_free(buf, len);
}
