// Policy-download messages against fixed byte vectors in both TLV forms:
// the header as one record holding its own array, the payload as raw bytes
// (an empty record when there is none), and the decoder's payload block.
#include <algorithm>
#include <string>

#include "codec_fixture.h"
#include "pdl_msgs.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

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

std::vector<std::string> conv_lines;

uint32_t keep_line(uint32_t, qk_log_entry_t *e)
{
    conv_lines.emplace_back(e->text);
    return 0;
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
        // The size word says 100, four bytes came: the size is what came.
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
        EXPECT_EQ(m.payload_size, 4u);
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
        EXPECT_EQ(m.payload_size, 2u);
        EXPECT_EQ(m.payload[1], 9);
        pdl_msg_free_payload(&m);

        // An empty payload record after one with bytes leaves those bytes.
        in = wire(w, {7, 6, 5}, 3);
        rec(in, w, 3, {});
        in[3] = 4;
        pdl_msg_init(&m, sizeof m);
        rc = w == 2 ? pdl_msg_to_struct(&p, in.data(), (int)in.size(), TLVU_DECODE_IN_PLACE)
                    : pdl_msg32_to_struct(&p, in.data(), (int)in.size(), TLVU_DECODE_IN_PLACE);
        ASSERT_EQ(rc, 0);
        ASSERT_NE(m.payload, nullptr);
        EXPECT_EQ(m.payload_held, 3u);
        EXPECT_EQ(m.payload_size, 3u);
        EXPECT_EQ(m.payload[2], 5);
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
    EXPECT_EQ(back->data_len, 3u);
    tlvu_free(back->data, back->data_held);
    tlvu_free(back, 0);
    tlvu_free(buf, len);

    // The encoder hands the engine a copy of its own, which the engine frees;
    // the decoder leaves the data length to its record.
    void *value = nullptr;
    uint32_t n = 0;
    int owned = 0;
    ASSERT_EQ(pdl_usr_node_struct_to_tlv(&w, 0, &value, &n, &owned), 0);
    EXPECT_NE(value, (void *)data);
    EXPECT_EQ(owned, 1);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(bytes((uint8_t *)value, (uint8_t *)value + n), (bytes{5, 6, 7}));
    tlvu_free(value, n);
    pdl_usr_node_wrap_t d{};
    d.data_len = 9;
    ASSERT_EQ(pdl_usr_node_tlv_to_struct(&d, data, 2, 0), 0);
    EXPECT_EQ(d.data_len, 9u);
    ASSERT_EQ(d.data_held, 2u);
    EXPECT_EQ(d.data[1], 6);
    tlvu_free(d.data, d.data_held);

    // The payload's encoder lends the record's own block.
    pdl_msg_t m;
    pdl_msg_init(&m, sizeof m);
    m.payload = data;
    m.payload_held = 3;
    m.payload_size = 2;
    ASSERT_EQ(pdl_msg_payload_struct_to_tlv(&m, 0, &value, &n, &owned), 0);
    EXPECT_EQ(value, (void *)data);
    EXPECT_EQ(owned, 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(pdl_msg_payload_tlv_data_sz(&m), 2u);
}

TEST_F(PdlMsgs, the_default_inits_take_only_their_records_size_and_the_converters_refuse_missing_places)
{
    pdl_msg_t m;
    pdl_msg_header_t h;
    pdl_usr_node_wrap_t w;
    uint32_t flags = qk_debug_print_misc;
    qk_debug_print_misc = 0xff;
    conv_lines.clear();
    qk_log_set_forward(keep_line);
    EXPECT_EQ(pdl_msg_init(&m, sizeof m), 0);
    EXPECT_EQ(pdl_msg_init(&m, sizeof m - 1), 73);
    EXPECT_EQ(pdl_msg_init(&m, sizeof m + 8), 73);
    EXPECT_EQ(pdl_msg_init(nullptr, sizeof m), 73);
    EXPECT_EQ(pdl_msg_hdr_init(&h, sizeof h), 0);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(pdl_msg_hdr_init(&h, sizeof m), 73);
    EXPECT_EQ(pdl_usr_node_wrap_init(&w, sizeof w), 0);
    EXPECT_EQ(pdl_usr_node_wrap_init(&w, sizeof w - 1), 73);

    void *value = nullptr;
    uint32_t n = 0;
    int owned = 0;
    uint8_t byte = 1;
    EXPECT_EQ(pdl_msg_payload_struct_to_tlv(&m, 0, nullptr, &n, &owned), 73);
    EXPECT_EQ(pdl_msg_payload_struct_to_tlv(nullptr, 0, &value, &n, &owned), 73);
    EXPECT_EQ(pdl_msg_payload_tlv_to_struct(nullptr, &byte, 1, 0), 73);
    EXPECT_EQ(pdl_usr_node_struct_to_tlv(&w, 0, &value, nullptr, &owned), 73);
    EXPECT_EQ(pdl_usr_node_tlv_to_struct(nullptr, &byte, 1, 0), 73);
    EXPECT_EQ(pdl_msg_payload_tlv_data_sz(nullptr), 0u);
    EXPECT_EQ(pdl_usr_node_tlv_data_sz(nullptr), 0u);
    qk_log_set_forward(nullptr);
    qk_debug_print_misc = flags;

    // Each refusal is logged with its function's name.
    auto lines = [](const std::string &text) {
        return std::count_if(conv_lines.begin(), conv_lines.end(),
                             [&](const std::string &l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_EQ(lines("pdl_msg_init("), 3);
    EXPECT_EQ(lines("): Invalid argument passed for initialization"), 5);
    EXPECT_EQ(lines("pdl_msg_payload_struct_to_tlv("), 2);
    EXPECT_EQ(lines("): Invalid argument passed during conversion"), 5);
    EXPECT_EQ(lines("): Invalid argument passed for calculating length"), 2);
}
