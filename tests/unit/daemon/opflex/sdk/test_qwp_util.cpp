// Openflex and IFM framing against fixed byte vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/qwp_util.h"
#include "opflex_api_double.h"

using namespace opflex;

namespace {

// Copies the message out of the buffer, so the result stays valid after the buffer is deleted and
// a mismatch is printed byte by byte.
std::vector<uint8_t> bytes_of(const ofpbuf *b)
{
    return std::vector<uint8_t>(b->data, b->data + b->size);
}

// Fixture that resets the API double and initialises the message code before each test. The tests
// rely on transaction ids starting over: the first discovery request and the first IFM header of a
// test are both expected to carry id 1.
class Framing : public ::testing::Test {
protected:
    void SetUp() override
    {
        opflex_double::api_reset();
        qwputil_init();
    }
};

TEST_F(Framing, DiscoverRequestBytes)
{
    qwp_controller_list empty;
    memset(&empty, 0, sizeof empty);
    ofpbuf *first = qwputil_encode_discover(&empty);
    ofpbuf *second = qwputil_encode_discover(&empty);
    // An empty request still has the full 120 bytes. Its header is big-endian: version 1, type 0,
    // length 0x0078 = 120 in bytes 2 and 3, and the transaction id in bytes 4 to 7.
    std::vector<uint8_t> want(120, 0);
    want[0] = 0x01;
    want[3] = 0x78;
    want[7] = 0x01;
    EXPECT_EQ(want, bytes_of(first));
    // The second request differs from the first in its transaction id alone.
    want[7] = 0x02;
    EXPECT_EQ(want, bytes_of(second));

    char *text = qwp_to_string(first->data, first->size, 0);
    EXPECT_STREQ("opflex_HELLO (xid=0x1): num_controllers=0\n", text);
    xfree(text);
    ofpbuf_delete(first);
    ofpbuf_delete(second);
}

TEST_F(Framing, DiscoverWithControllers)
{
    qwp_controller_list list;
    memset(&list, 0, sizeof list);
    list.num_controllers = 1;
    list.ctlr[0].ip = 0x0a000001;  // 10.0.0.1
    list.ctlr[0].port = 8002;
    ofpbuf *b = qwputil_encode_discover(&list);
    const uint8_t *m = b->data;
    const uint8_t want[] = {0x01, 0, 0, 0, 0x01, 0x00, 0x00, 0x0a, 0x42, 0x1f, 0, 0};
    EXPECT_EQ(0, memcmp(want, m + 8, sizeof want));
    char *text = qwp_to_string(m, b->size, 0);
    EXPECT_STREQ("opflex_HELLO (xid=0x1): num_controllers=1  [0] (10.0.0.1:8002)\n", text);
    xfree(text);

    qwp_controller_list back;
    uint32_t if_id = 0;
    m = b->data;
    // The interface id sits behind the controller entries at offset 116 and is little-endian, so
    // 34 12 reads back as 0x1234.
    b->data[116] = 0x34;
    b->data[117] = 0x12;
    ASSERT_EQ(0, qwputil_decode_discover(b->data, b->size, &back, &if_id));
    EXPECT_EQ(1u, back.num_controllers);
    EXPECT_EQ(0x0a000001u, back.ctlr[0].ip);
    EXPECT_EQ(8002, back.ctlr[0].port);
    EXPECT_EQ(0x1234u, if_id);
    b->data[8] = 14;  // more controllers than the list holds
    // The size is still right here, so the count by itself must cause the refusal.
    EXPECT_EQ(QWPERR_BAD_LEN, qwputil_decode_discover(b->data, b->size, &back, &if_id));
    ofpbuf_delete(b);
}

TEST_F(Framing, IfmHelloAndDataHeaders)
{
    opflex_double::api().slot_id = 0x0a010102;  // device 10.1.1.2
    ofpbuf *hello;
    // The size passed includes the 32-byte header, so a bare header gets a length word of 0.
    make_ifm(32, IFMP_TYPE_HELLO, &hello);
    const std::vector<uint8_t> want = {0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // version, type, length 0
                                       0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // first IFM xid
                                       0x02, 0x01, 0x1a, 0x80, 0x0d, 0x00, 0x00, 0x04,  // source id
                                       0x00, 0x00, 0x1b, 0x80, 0x0d, 0x00, 0x00, 0x01}; // destination id
    EXPECT_EQ(want, bytes_of(hello));
    ofpbuf_delete(hello);

    ofpbuf *data;
    make_ifm_xid(100, IFMP_TYPE_DATA, 0, &data);
    ASSERT_EQ(100u, data->size);
    // The length word counts what follows the header: 100 - 32 = 68 = 0x44, little-endian.
    const uint8_t len[] = {0x44, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, memcmp(len, data->data + 4, 4));
    EXPECT_EQ(IFMP_TYPE_DATA, data->data[1]);
    EXPECT_EQ(0, data->data[11]);  // xid 0
    // Appending bytes leaves the length word as it was. update_ifm_length derives it again from
    // the buffer's size: 108 - 32 = 76.
    ofpbuf_put_zeros(data, 8);
    update_ifm_length(data);
    EXPECT_EQ(76u, ifm_hdr_length(data->data));
    ofpbuf_delete(data);

    ofpbuf *next;
    make_ifm(32, IFMP_TYPE_HELLO, &next);
    // An id given explicitly doesn't use up a number: after the data header with id 0, the next
    // automatic id is 2.
    EXPECT_EQ(0x02, next->data[11]);
    ofpbuf_delete(next);
}

TEST_F(Framing, OpenflexTypeAndLengthCheck)
{
    // The length may exceed 120 but not fall below it, and both version and type must fit for the
    // message to be known.
    struct {
        uint8_t version, type;
        uint16_t length;
        int error;
    } cases[] = {
        {1, 0, 120, 0},
        {1, 0, 200, 0},
        {1, 0, 119, QWPERR_BAD_LEN},
        {2, 0, 120, QWPERR_BAD_TYPE},
        {1, 1, 120, QWPERR_BAD_TYPE},
        {0, 1, 120, QWPERR_BAD_TYPE},
    };
    for (auto &c : cases) {
        // The length is split into its high and low byte, as the header is big-endian: 200 becomes
        // 0x00 0xc8.
        uint8_t h[8] = {c.version, c.type, (uint8_t)(c.length >> 8), (uint8_t)c.length, 0, 0, 0, 9};
        const qwputil_msg_type *t = nullptr;
        EXPECT_EQ(c.error, qwputil_decode_msg_type(h, &t)) << (int)c.version << "/" << (int)c.type << "/" << c.length;
        // A refused header still sets the type, to the invalid entry and not to null, so callers
        // can ask for its name.
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.error ? QWPUTIL_MSG_INVALID : QWPUTIL_OPFLEX_HELLO, qwputil_msg_type_code(t));
    }
    const uint8_t h[8] = {1, 0, 0, 120, 0, 0, 0, 1};
    const qwputil_msg_type *t = nullptr;
    // Seven bytes are one short of the header, which is a length error although the fields present
    // are fine.
    EXPECT_EQ(QWPERR_BAD_LEN, qwputil_decode_msg_type_partial(h, 7, &t));
    EXPECT_STREQ("QWPUTIL_MSG_INVALID", qwputil_msg_type_name(t));
    EXPECT_EQ(0, qwputil_decode_msg_type_partial(h, 8, &t));
    EXPECT_STREQ("opflex_HELLO", qwputil_msg_type_name(t));
}

TEST_F(Framing, TextFormOfBadMessages)
{
    // The message is shorter than the 8-byte header, so no field can be decoded and the raw bytes
    // are shown.
    const uint8_t five[5] = {1, 0, 0, 5, 0x41};
    char *text = qwp_to_string(five, sizeof five, 0);
    EXPECT_STREQ("openflex packet too short (only 5 bytes):\n"
                 "00000000  01 00 00 05 41                                  |....A           |\n",
                 text);
    xfree(text);
    uint8_t bad[8] = {1, 7, 0, 8, 0, 0, 0, 1};
    text = qwp_to_string(bad, sizeof bad, 0);
    // The comparison stops after the first line, which is 31 characters with its newline.
    EXPECT_EQ(0, strncmp(text, "***decode error: 1073741829***\n", 31)) << text;
    xfree(text);
    // A size of 0 is reported as an empty message, even though the pointer is valid.
    text = qwp_to_string(bad, 0, 0);
    EXPECT_STREQ("openflex message is empty\n", text);
    xfree(text);
}

// A message whose length disagrees with what is at hand, and the hex dump
// a high verbosity adds to a good one.
TEST_F(Framing, TextFormOfLengthsAndVerbosity)
{
    // A valid empty hello with id 3. The cases below vary the size passed in while the header goes
    // on saying 120.
    std::vector<uint8_t> m(120, 0);
    m[0] = 1;
    m[3] = 120;
    m[7] = 3;
    struct {
        size_t size;
        int verbosity;
        const char *head;
        bool dump;
    } cases[] = {
        {100, 0, "(***truncated to 100 bytes from 120***)\n", true},
        {120, 0, "opflex_HELLO (xid=0x3): num_controllers=0\n", false},
        {120, 5, "opflex_HELLO (xid=0x3): num_controllers=0\n", true},
    };
    for (auto &c : cases) {
        char *text = qwp_to_string(m.data(), c.size, c.verbosity);
        std::string t = text;
        xfree(text);
        // Position 0 means that the text starts with the expected line, and a dump may follow it.
        EXPECT_EQ(0u, t.find(c.head)) << t;
        EXPECT_EQ(c.dump, t.find("00000000  01 00 00 78 00 00 00 03") != std::string::npos) << t;
    }
    // Ten bytes more than the header's length. The surplus is reported and the bytes are dumped
    // even at verbosity 0.
    m.resize(130);
    char *text = qwp_to_string(m.data(), m.size(), 0);
    EXPECT_EQ(0, strncmp(text, "(***only uses 120 bytes out of 130***)\n00000000  01 00 00 78", 51)) << text;
    xfree(text);

    char *out = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&out, &len);
    // The stream variant must write the same text as the string variant for the same message.
    qwp_print(f, m.data(), 120, 0);
    fclose(f);
    EXPECT_STREQ("opflex_HELLO (xid=0x3): num_controllers=0\n", out);
    free(out);
}

TEST_F(Framing, StateNames)
{
    EXPECT_STREQ("VOID", state_name(1));
    EXPECT_STREQ("IDLE", state_name(16));
    // A value that names no state gives an error text, not a null pointer.
    EXPECT_STREQ("***ERROR***", state_name(3));
}

}  // namespace
