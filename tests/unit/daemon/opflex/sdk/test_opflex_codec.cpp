// The model runtime and the binary object codec: varints, the live classes'
// layouts and lookups, fixed byte vectors of sent objects and elements, and
// received elements written in the controller's form (its 54-byte element
// header) byte by byte here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_model.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"

using namespace opflex;

namespace {

using bytes = std::vector<uint8_t>;

// Each test gets a fresh model runtime, because class tables, index maps, callbacks and the fvEpP
// cache are process-wide. The varint tests use plain TEST instead, since the stream functions are
// called there without any of this set-up.
class OpflexCodec : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callbacks come last: with mosInit alone the index maps do not exist yet, and
        // moPropIndex answers 0 for properties that are really there.
        mosInit();
        mesInit();
        installSerDeserCallbacks();
    }
    void TearDown() override
    {
        // The count is read before the runtime goes down, so it shows what the test itself left
        // behind. A test that forgets destroyMe on a decoded element with fvEpP objects fails
        // here.
        EXPECT_EQ(opflexFvEpPCount(), 0u) << "every released fvEpP leaves the cache";
        opflex_model_exit();
    }
};

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    // Four bytes hold the longest piece: a space, two hex digits and the terminator. The first
    // byte gets no space, so {0xCF, 0x08} becomes "CF 08".
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}
std::string hex(const bytes &b) { return hex(b.data(), b.size()); }

bytes var(uint64_t v)
{
    bytes b;
    // The body runs once before the test, so 0 still yields one byte, 00. For 300 the low seven
    // bits give 2C with the continuation bit set, AC, and the remaining 2 gives 02.
    do {
        uint8_t x = v & 0x7f;
        v >>= 7;
        b.push_back(x | (v ? 0x80 : 0));
    } while (v);
    return b;
}
void add(bytes &to, const bytes &b) { to.insert(to.end(), b.begin(), b.end()); }
void u32(bytes &to, uint32_t v)
{
    // Shifting writes the low byte first whatever the host's byte order is.
    for (int i = 0; i < 4; i++)
        to.push_back((uint8_t)(v >> (8 * i)));
}
void triple(bytes &to, uint32_t a, uint32_t b, uint32_t k)
{
    // The first and last numbers are varints and the middle one is a fixed four-byte word. With
    // all three zero this is six zero bytes, the end mark used throughout the format.
    add(to, var(a));
    u32(to, b);
    add(to, var(k));
}
// A property entry of the controller's form.
bytes entry(uint32_t gid, uint32_t flags, const bytes &value)
{
    bytes e = var(gid);
    // The size word counts the value alone, not the id before it or the flags after it.
    // entry(1808, 0, var(77)) is 90 0E, 01 00 00 00, 00, 4D.
    u32(e, (uint32_t)value.size());
    add(e, var(flags));
    add(e, value);
    return e;
}
bytes text_value(const std::string &t)
{
    // The text has no terminator; its varint length is part of the value and so of the entry's
    // size word. "ep" becomes 02 65 70, size 3.
    bytes v = var(t.size());
    v.insert(v.end(), t.begin(), t.end());
    return v;
}
// An object of the controller's form: its length word set.
bytes object(uint32_t cid, uint32_t ctrl, const std::vector<bytes> &entries, const std::vector<bytes> &children = {})
{
    bytes o = var(cid);
    // The id is a varint of varying width, so the place of the length word is remembered rather
    // than assumed.
    size_t len_at = o.size();
    u32(o, 0);
    add(o, var(0));
    add(o, var(ctrl));
    o.push_back(0);
    for (const bytes &e : entries)
        add(o, e);
    // This mark ends the properties and the one below ends the children. Both are written even
    // when the lists are empty, so object(569, 0, {}) is 9 header bytes and 12 zero bytes, 21 in
    // all.
    triple(o, 0, 0, 0);
    for (const bytes &c : children)
        add(o, c);
    triple(o, 0, 0, 0);
    // The length covers the object from its id through the second end mark, children included. It
    // can only be filled in once everything is appended; the memcpy relies on a little-endian
    // host.
    uint32_t n = (uint32_t)o.size();
    memcpy(&o[len_at], &n, 4);
    return o;
}
// A policy element of the controller's form: pseudo header, a 54-byte
// element header, subject and data entries, then the config set.
bytes policy(const bytes &subject, const bytes &data, const std::vector<bytes> &config = {})
{
    bytes p = {4, 0, 0, 0, 0, 0};
    u32(p, 0xAAAAAAAA);
    // Class 175 is written as AF 01 at offsets 10 and 11, which puts the length word at offset 12.
    // Tests below patch these offsets directly, so a change to the layout here must be carried
    // over to them.
    add(p, var(175));
    size_t len_at = p.size();
    u32(p, 0);
    // The element header starts after the six pseudo header bytes, so the first entry begins at
    // offset 60.
    while (p.size() < 2 + 4 + 54)
        p.push_back(0);
    triple(p, 502, (uint32_t)subject.size(), 41);
    add(p, subject);
    triple(p, 503, (uint32_t)data.size(), 41);
    add(p, data);
    // This mark ends the subject and data entries. The config set comes after it, and for an empty
    // one nothing at all is written.
    triple(p, 0, 0, 0);
    if (!config.empty()) {
        // The sum covers the objects only. The varint count written after the triple is left out
        // of it, which is also what the encoder's output is checked for.
        uint32_t sum = 0;
        for (const bytes &c : config)
            sum += (uint32_t)c.size();
        triple(p, 505, sum, 40);
        add(p, var(config.size()));
        for (const bytes &c : config)
            add(p, c);
    }
    // The length is that of the whole payload, with the pseudo header included.
    uint32_t n = (uint32_t)p.size();
    memcpy(&p[len_at], &n, 4);
    return p;
}
// The subject's type travels as text, so the decoder has to map the name back to its number:
// subject(11) sends "hb" and is read as 11. The type indexes the table unchecked and must be below
// 14.
bytes subject(uint8_t type)
{
    static const char *const names[] = {"unknown", "identity", "function", "tenant", "np",     "ctxt",     "epg",
                                        "ep",      "extnw",    "all-epg",  "domain", "hb",     "stale-ep", "epcp"};
    return object(1103, 0, {entry(918, 1, text_value(names[type])), entry(919, 1, text_value("in-scope"))});
}

TEST(OpflexVarint, WritesAndReadsTheGroupsLeastSignificantFirst)
{
    // The values sit on the edges where the encoding grows: 127 is the last to fit one byte, 128
    // needs two, 16384 needs three, and the largest 32-bit value needs five, with four bits left
    // in the last.
    struct {
        uint64_t v;
        bytes b;
    } cases[] = {{0, {0x00}},
                 {127, {0x7F}},
                 {128, {0x80, 0x01}},
                 {16384, {0x80, 0x80, 0x01}},
                 {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}};
    for (auto &c : cases) {
        uint8_t buf[16] = {}, *w = buf;
        ASSERT_TRUE(writeToStreamUInt32(&w, buf + sizeof buf, (uint32_t)c.v));
        EXPECT_EQ(hex(buf, (size_t)(w - buf)), hex(c.b)) << c.v;
        const uint8_t *r = buf;
        // Starting from 1 makes the case of value 0 prove that the reader really stores its
        // result.
        uint32_t got = 1;
        ASSERT_TRUE(readFromStreamUInt32(&r, w, &got));
        EXPECT_EQ(got, c.v);
        EXPECT_EQ(r, w);
        // One byte short: not read.
        r = buf;
        EXPECT_FALSE(readFromStreamUInt32(&r, w - 1, &got));
    }
    // 128 needs two bytes and only one is offered. The writer must refuse and leave the cursor
    // where it was, so a caller can go on from a known place.
    uint8_t small[1], *w = small;
    EXPECT_FALSE(writeToStreamUInt32(&w, small + 1, 128));
    EXPECT_EQ(w, small);
}

TEST(OpflexVarint, OverlongThirtyTwoBitReadsUpToTenBytesAndReportsAllContinued)
{
    FILE *log = tmpfile();
    // The log goes to a temporary file because the readers' complaint is visible only there; their
    // return value does not show it.
    vlog_set_file(log);
    // Nine groups of seven bits and a final 1 make a 64-bit value of all ones. The 32-bit reader
    // consumes all ten bytes and keeps the low 32 bits.
    const uint8_t nine_then_one[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    const uint8_t *r = nine_then_one;
    uint32_t v = 0;
    ASSERT_TRUE(readFromStreamUInt32(&r, nine_then_one + 10, &v));
    EXPECT_EQ(r - nine_then_one, 10);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    const uint8_t all_continued[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    r = all_continued;
    // Even with the continuation bit set on the tenth byte the reader returns true. Success
    // therefore does not mean the number was well formed.
    ASSERT_TRUE(readFromStreamUInt32(&r, all_continued + 10, &v));
    uint64_t v64 = 0;
    r = all_continued;
    ASSERT_TRUE(readFromStreamUInt64(&r, all_continued + 10, &v64));
    // The log is detached before the file is rewound and closed, so nothing more is written to it.
    vlog_set_file(nullptr);
    fflush(log);
    rewind(log);
    std::string text;
    char line[512];
    while (fgets(line, sizeof line, log))
        text += line;
    fclose(log);
    EXPECT_EQ(text.find("Value"), std::string::npos) << "debug lines are off by default";
    EXPECT_NE(text.find("readFromStreamUInt32:  Stream Data is corrupt"), std::string::npos) << text;
    EXPECT_NE(text.find("readFromStreamUInt64:  We overrun the max size"), std::string::npos) << text;
    // A second search from just past the first hit shows that the message appears exactly once,
    // from the all-continued input. The 64-bit reader words its message differently and does not
    // disturb the count.
    size_t first = text.find("Stream Data is corrupt");
    EXPECT_EQ(text.find("Stream Data is corrupt", first + 1), std::string::npos) << "nine and one bytes: no error";
}

TEST_F(OpflexCodec, LiveClassesAreLaidOutAfterTheHeaderWithATail)
{
    int with_decoder = 0, with_encoder = 0;
    for (const mo_class_def &c : mo_live_classes) {
        void *mo = factoryMo(c.id);
        ASSERT_NE(mo, nullptr) << c.name;
        auto *h = static_cast<opflexMoHdr *>(mo);
        EXPECT_EQ(h->class_id, c.id);
        // Properties end where the tail begins, so the header's end_of_props and the class size
        // must agree for each live class.
        EXPECT_EQ(h->end_of_props + MO_TAIL, moClassSize(c.id)) << c.name;
        if (c.n_props) {
            EXPECT_EQ(getMoPropertyOffset(c.id, 1), MO_HDR_LEN) << c.name;
        }
        // Local indexes count from 1, which leaves 0 free to mean "no such property". The class
        // table itself counts from 0, hence the l - 1.
        for (uint32_t l = 1; l <= c.n_props; l++) {
            EXPECT_EQ(moPropIndex(c.id, c.props[l - 1].gid), l) << c.name;
            EXPECT_EQ(moPropGlobalId(c.id, l), c.props[l - 1].gid);
        }
        EXPECT_EQ(moPropIndex(c.id, 22087), 0u);
        // An id far beyond the maps must give 0 rather than be used as an index.
        EXPECT_EQ(moPropIndex(c.id, 0xFFFFFFFF), 0u);
        with_decoder += c.decoder;
        with_encoder += c.encoder;
        destroyMo(mo);
    }
    EXPECT_EQ(with_decoder, 42);
    EXPECT_EQ(with_encoder, 8);
    // The model's sizes (pointer slots of type 19 widened to 8 bytes; the
    // header 20 bytes longer for its 64-bit child set).
    constexpr uint32_t wide = MO_HDR_LEN - 44;
    // Sizes are written as a base plus the header's growth over 44 bytes. Classes 1105 and 1871
    // have 4 more for a slot that grew from 4 to 8 bytes.
    struct {
        uint32_t id, number, size;
    } sizes[] = {{1103, 561, 327 + wide}, {1104, 562, 525 + wide}, {1102, 560, 472 + wide}, {1107, 567, 353 + wide},
                 {1105, 564, 495 + 4 + wide}, {1106, 566, 376 + wide}, {6367, 3665, 376 + wide},
                 {1110, 569, 345 + wide}, {1936, 991, 445 + wide}, {1871, 980, 440 + 4 + wide},
                 {4193, 2709, 477 + wide}};
    for (auto &s : sizes) {
        EXPECT_EQ(moClassSize(s.id), s.size) << s.id;
        void *mo = factoryMo(s.id);
        EXPECT_EQ(static_cast<opflexMoHdr *>(mo)->class_number, s.number);
        destroyMo(mo);
    }
    // opflexIDEp keeps its positions: pcIfId (15334) at 152.
    EXPECT_EQ(getMoPropertyOffset(1104, moPropIndex(1104, 15334)), 152u + wide);
    EXPECT_EQ(getMoPropertyOffset(1105, moPropIndex(1105, 941)), 118u + wide);
    // A class that is not live: the header and the tail, no properties.
    for (uint32_t id : {2u, 5000u, 7476u}) {
        void *mo = factoryMo(id);
        ASSERT_NE(mo, nullptr) << id;
        EXPECT_EQ(static_cast<opflexMoHdr *>(mo)->class_id, id);
        EXPECT_EQ(static_cast<opflexMoHdr *>(mo)->end_of_props, MO_HDR_LEN);
        EXPECT_EQ(moClassSize(id), MO_HDR_LEN + MO_TAIL);
        EXPECT_EQ(moPropIndex(id, 9), 0u);
        EXPECT_EQ(moPropGlobalId(id, 1), 0u);
        destroyMo(mo);
    }
    // Ids 2 and 7476, made above, lie just inside the accepted range, and the ids here lie outside
    // it. They give null, which a caller must check before using the header.
    EXPECT_EQ(factoryMo(7477), nullptr);
    EXPECT_EQ(factoryMo(1), nullptr);
    EXPECT_EQ(factoryMo(0), nullptr);
}

TEST_F(OpflexCodec, IndexMapsAndTriggersNeedTheirSetUp)
{
    // The set-up is undone and repeated in stages to see what each stage provides. It has to end
    // complete again, because TearDown expects a running model.
    opflex_model_exit();
    mosInit();
    EXPECT_EQ(moPropIndex(1103, 918), 0u) << "no index map before the callbacks are installed";
    EXPECT_EQ(OpflexfvEpPIndex, nullptr);
    EXPECT_EQ(propIndexOpflexfvEpP(1811), 0u);
    mesInit();
    installSerDeserCallbacks();
    EXPECT_EQ(moPropIndex(1103, 918), 1u);
    // One class's members by name: fvEpP (25 properties, largest id 15231).
    ASSERT_NE(OpflexfvEpPIndex, nullptr);
    EXPECT_EQ(OpflexfvEpPIndex[1811], 1u);
    EXPECT_EQ(propIndexOpflexfvEpP(1736), 25u);
    // 15231 is the class's largest id, so 15232 in the next check is the first one past its map
    // and must give 0.
    EXPECT_EQ(propIndexOpflexfvEpP(15231), 21u);
    EXPECT_EQ(propIndexOpflexfvEpP(15232), 0u);
    EXPECT_EQ(propGlobalIdOpflexfvEpP(25), 1736u);
    // The array is indexed by the same 1-based local index as the function, so entry 10 is the
    // tenth property.
    EXPECT_EQ(OpflexfvEpPGlobalId[10], 1738u);
    EXPECT_EQ(propGlobalIdOpflexfvEpP(26), 0u);
    void *epp = factoryOpflexfvEpP();
    EXPECT_EQ(static_cast<opflexMoHdr *>(epp)->class_id, 1936u);
    EXPECT_EQ(static_cast<opflexMoHdr *>(epp)->class_number, 991u);
    EXPECT_EQ(static_cast<opflexMoHdr *>(epp)->end_of_props + MO_TAIL, moClassSize(1936));
    destroyOpflexfvEpP(epp);
    // Static storage lets the lambda reach the counter without a capture. It is reset separately
    // because the value outlives one run of the test.
    static int calls;
    calls = 0;
    void *pol = factoryOpflexPolicyMe();
    void *req = factoryOpflexCmdReqMe();
    triggerCbOpflexPolicyMe(pol);
    installOpflexPolicyMeCallback([](void *) { calls++; });
    // The trigger checks what it is handed: an element of another class and a null pointer both
    // leave the callback uncalled. The earlier call, made before any callback was installed, does
    // nothing either.
    triggerCbOpflexPolicyMe(req);
    triggerCbOpflexPolicyMe(nullptr);
    EXPECT_EQ(calls, 0);
    // Here the element's own class selects the callback, so the caller does not name the type.
    callbackMe(pol);
    EXPECT_EQ(calls, 1);
    destroyOpflexPolicyMe(pol);
    destroyOpflexCmdReqMe(req);
}

TEST_F(OpflexCodec, SubjectEncodesItsSentPropertiesInIndexOrder)
{
    void *s = factoryMo(1103);
    moSetU8(s, 918, 7);
    moSetU8(s, 919, 1);
    uint8_t buf[128] = {}, *c = buf;
    uint32_t len = 0;
    ASSERT_EQ(mySerializeMo(s, &c, buf + sizeof buf, &len), 63);
    EXPECT_EQ(len, 63u);
    // CF 08 is class 1103 and 3F the length, 63. Type 7 goes out as "ep" and code 1 as "in-scope".
    // The two entries after them were not set and are sent as 0; D2 2B (5586) stands before C9 2B
    // (5577), so the order is by local index, not by id.
    EXPECT_EQ(hex(buf, 63), "CF 08 3F 00 00 00 00 00 00 "
                            "96 07 03 00 00 00 01 02 65 70 "
                            "97 07 09 00 00 00 01 08 69 6E 2D 73 63 6F 70 65 "
                            "D2 2B 01 00 00 00 00 00 "
                            "C9 2B 01 00 00 00 00 00 "
                            "00 00 00 00 00 00 00 00 00 00 00 00");
    // Too small a buffer: nothing is counted.
    c = buf;
    len = 0;
    // The object needs 63 bytes and gets 62.
    EXPECT_EQ(mySerializeMo(s, &c, buf + 62, &len), -1);
    EXPECT_EQ(len, 0u);
    destroyMo(s);
}

TEST_F(OpflexCodec, PropertyValueForms)
{
    void *dev = factoryMo(1105);
    moSetEncap(dev, 943, 1, 300);
    moSetAddr(dev, 941, 0x0A000001, 24);
    // 130 characters are just enough to push the length prefix past 127 and into a second byte.
    std::string long_text(130, 'x');
    moSetText(dev, 940, long_text.c_str());
    moSetU32(dev, 938, 0x0a000005);
    uint8_t buf[256], *c;
    uint32_t len;
    struct {
        uint32_t gid;
        std::string want;
    } cases[] = {
        {943, "AF 07 03 00 00 00 00 01 AC 02"},                                     // encapsulation {1, 300}
        {941, "AD 07 09 00 00 00 00 08 31 30 2E 30 2E 30 2E 31"},                   // 10.0.0.1, prefix unsent
        {938, "AA 07 04 00 00 00 00 85 80 80 50"},                                  // devId as a varint
        {947, "B3 07 01 00 00 00 00 00"},                                           // numHB unset: 0
        {950, "B6 07 01 00 00 00 00 00"},                                           // a null text
        {8, ""},                                                                    // u16 raw: 2 bytes
    };
    for (auto &k : cases) {
        // Property 8 has no expected text in the table; it is checked on its own after the loop.
        if (k.gid == 8)
            continue;
        c = buf;
        len = 0;
        ASSERT_GT(serializeProp(k.gid, moSlot(dev, k.gid), &c, buf + sizeof buf, &len), 0) << k.gid;
        EXPECT_EQ(hex(buf, len), k.want) << k.gid;
    }
    c = buf;
    len = 0;
    ASSERT_GT(serializeProp(8, moSlot(dev, 8), &c, buf + sizeof buf, &len), 0);
    EXPECT_EQ(hex(buf, len), "08 02 00 00 00 00 00 00");
    c = buf;
    len = 0;
    ASSERT_GT(serializeProp(940, moSlot(dev, 940), &c, buf + sizeof buf, &len), 0);
    uint32_t vlen;
    memcpy(&vlen, buf + 2, 4);
    EXPECT_EQ(vlen, 132u) << "130 text bytes and a 2-byte length prefix";
    // The value starts at offset 7: two bytes of id, four of size, one of flags. 130 is then 82
    // 01.
    EXPECT_EQ(hex(buf + 7, 2), "82 01");
    // Enumerations outside the sent set, timestamps and unset names: nothing.
    c = buf;
    len = 0;
    // A return of 0 means the property was left out, which is different from the -1 given for a
    // full buffer. The cursor and length can be reused across these calls because nothing is
    // written.
    EXPECT_EQ(serializeProp(948, moSlot(dev, 948), &c, buf + sizeof buf, &len), 0);
    EXPECT_EQ(serializeProp(7, moSlot(dev, 7), &c, buf + sizeof buf, &len), 0);
    void *s = factoryMo(1103);
    moSetU8(s, 918, 14);
    EXPECT_EQ(serializeProp(918, moSlot(s, 918), &c, buf + sizeof buf, &len), 0) << "index past the name table";
    EXPECT_EQ(len, 0u);
    destroyMo(s);
    destroyMo(dev);
}

TEST_F(OpflexCodec, TransitionElementWithTwoCountersCarriesTheirLengths)
{
    auto *el = static_cast<OpflexFaeTransitionMe *>(factoryOpflexFaeTransitionMe());
    el->subject = factoryMo(1103);
    moSetU8(el->subject, 918, 7);
    moSetU8(el->subject, 919, 2);
    el->data = factoryMo(1104);
    void *c1 = factoryMo(1102), *c2 = factoryMo(1102);
    moSetU8(c2, 917, 1);
    configSetAddMo(&el->config, c1);
    configSetAddMo(&el->config, c2);
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    opflexSerialize(el, &buf, &len);
    ASSERT_NE(buf, nullptr);
    // The last two bytes, AE 01, are class 174, which pushes the length word to offset 12 as in
    // the received form.
    EXPECT_EQ(hex(buf, 12), "04 00 00 00 00 00 AA AA AA AA AE 01");
    uint32_t elen;
    memcpy(&elen, buf + 12, 4);
    EXPECT_EQ(elen, len);
    // Stimulus code 4, then the 22 zero bytes of the rest of its header.
    EXPECT_EQ(buf[16], 0);
    EXPECT_EQ(buf[17], 4);
    EXPECT_EQ(hex(buf + 40, 10), "AA AA AA AA 00 00 00 00 00 00");
    // Entries begin at offset 50 here, ten bytes earlier than in the received form that policy()
    // builds, so the two layouts cannot share offsets.
    const uint8_t *p = buf + 50;
    for (uint32_t id : {498u, 499u}) {
        uint32_t got, olen, kind;
        ASSERT_TRUE(readFromStreamUInt32(&p, buf + len, &got));
        EXPECT_EQ(got, id);
        memcpy(&olen, p, 4);
        p += 4;
        ASSERT_TRUE(readFromStreamUInt32(&p, buf + len, &kind));
        EXPECT_EQ(kind, 41u);
        uint32_t own;
        // A second cursor steps over the object's class id to reach its own length word, leaving p
        // at the object's start. The entry's length and the object's must agree, or a reader would
        // lose its place.
        const uint8_t *q = p;
        readFromStreamUInt32(&q, buf + len, &got);
        memcpy(&own, q, 4);
        EXPECT_EQ(own, olen);
        p += olen;
    }
    uint32_t id, sum, kind, count;
    ASSERT_TRUE(readFromStreamUInt32(&p, buf + len, &id));
    EXPECT_EQ(id, 501u);
    memcpy(&sum, p, 4);
    p += 4;
    readFromStreamUInt32(&p, buf + len, &kind);
    EXPECT_EQ(kind, 40u);
    readFromStreamUInt32(&p, buf + len, &count);
    EXPECT_EQ(count, 2u);
    uint32_t l1, l2;
    // Class 1102 takes two varint bytes, so each object's length word lies two bytes in. The
    // second object starts l1 bytes after the first.
    memcpy(&l1, p + 2, 4);
    memcpy(&l2, p + l1 + 2, 4);
    EXPECT_EQ(sum, l1 + l2);
    EXPECT_EQ(p + sum + 6, buf + len) << "the closing triple ends the element";
    // The buffer is allocated by opflexSerialize and belongs to the caller.
    xfree(buf);
    // A heartbeat subject gives stimulus 32; an element without an encoder
    // gives nothing.
    moSetU8(el->subject, 918, 11);
    len = 0;
    opflexSerialize(el, &buf, &len);
    EXPECT_EQ(buf[17], 32);
    xfree(buf);
    void *pol = factoryOpflexPolicyMe();
    buf = nullptr;
    len = 0;
    opflexSerialize(pol, &buf, &len);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf, nullptr);
    destroyOpflexPolicyMe(pol);
    // An element built by hand is taken apart by hand: the set first, then the objects put into
    // it, the subject, the data and the element. A decoded element needs just destroyMe.
    destroyConfigSet(&el->config);
    destroyMo(c1);
    destroyMo(c2);
    destroyMo(el->subject);
    destroyMo(el->data);
    destroyOpflexFaeTransitionMe(el);
}

TEST_F(OpflexCodec, PolicyElementDecodesSubjectDataAndConfigSet)
{
    bytes dev = object(1105, 0,
                       {entry(948, 1, text_value("invalid-dvs")), entry(941, 0, text_value("10.0.0.1/24")),
                        entry(940, 0, text_value("dvs1[prod]")), entry(15335, 0, var(0x1234)),
                        entry(99999, 1, text_value("unknown property")), entry(950, 0, var(0))});
    // A list of names is read as bits combined into one number, so the two names here give 3.
    bytes stp = object(569, 0, {entry(748, 1, text_value("bpdu-guard,bpdu-filter"))});
    // "maybe" is not a known word for this property; it is read as 0 and does not fail the object.
    bytes bd = object(1871, 0, {entry(1692, 1, text_value("yes")), entry(1693, 1, text_value("maybe"))});
    bytes lacp = object(153, 0, {entry(281, 1, text_value("fast"))});
    bytes epp = object(1936, 8, {entry(1735, 1, text_value("sw-mode")), entry(1738, 0, text_value("uni/tn-a/ap-b/epg-w")),
                                 entry(1808, 0, var(77))});
    bytes pl = policy(subject(11), dev, {stp, bd, lacp, epp});
    auto *el = static_cast<OpflexPolicyMe *>(opflexDeserialize(pl.data(), (uint32_t)pl.size()));
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(moGetU8(el->subject, 918), 11);
    EXPECT_EQ(moGetU8(el->subject, 919), 1);
    EXPECT_EQ(moGetU8(el->data, 948), 1);
    // The prefix after the slash is read on receipt, although the encoder leaves it out when
    // sending an address.
    mo_addr a = moGetAddr(el->data, 941);
    EXPECT_EQ(a.ip, 0x0A000001u);
    EXPECT_EQ(a.prefix, 24);
    EXPECT_STREQ(moGetText(el->data, 940), "dvs1[prod]");
    EXPECT_EQ(moGetU32(el->data, 15335), 0x1234u);
    EXPECT_EQ(moGetText(el->data, 950), nullptr) << "an empty text stays null";
    ASSERT_EQ(el->config.count, 4u);
    // Passing null starts the walk at the first object. The nodes come in the order in which the
    // objects were sent.
    config_node *n = configSetNext(&el->config, nullptr);
    EXPECT_EQ(moGetU8(n->mo, 748), 3);
    n = configSetNext(&el->config, n);
    EXPECT_EQ(moGetU8(n->mo, 1692), 1);
    EXPECT_EQ(moGetU8(n->mo, 1693), 0);
    n = configSetNext(&el->config, n);
    EXPECT_EQ(moGetU8(n->mo, 281), 0);
    n = configSetNext(&el->config, n);
    EXPECT_EQ(moGetU8(n->mo, 1735), 1);
    EXPECT_EQ(getMoControlBits(n->mo), 8u);
    // The search looks for a cached DN inside the given text, so surrounding words do not matter.
    // The reverse does not match: "uni/tn-a" is only a part of the DN and finds nothing.
    void *e = findInopflexfvEpPMoSet("reply for uni/tn-a/ap-b/epg-w please");
    EXPECT_EQ(e, n->mo);
    EXPECT_EQ(moGetU32(e, 1808), 77u);
    EXPECT_EQ(findInopflexfvEpPMoSet("uni/tn-a"), nullptr);
    // One call releases the subject, data, config set and their texts. The counters that follow
    // must fall to 0, and the fvEpP object must leave the cache so that no stale pointer can be
    // found.
    destroyMe(el);
    EXPECT_EQ(cs_mo_count(), 0u);
    EXPECT_EQ(gc_string_count(), 0u);
    EXPECT_EQ(findInopflexfvEpPMoSet("uni/tn-a/ap-b/epg-w"), nullptr) << "a released object is not handed out";
}

TEST_F(OpflexCodec, ElementsRunningPastTheirBoundsAreDroppedWhole)
{
    bytes dev = object(1105, 0, {entry(940, 0, text_value("dvs1"))});
    bytes pl = policy(subject(1), dev);
    // Declared longer than the payload: decoded within the payload.
    uint32_t big = 5000;
    memcpy(&pl[12], &big, 4);
    void *el = opflexDeserialize(pl.data(), (uint32_t)pl.size());
    ASSERT_NE(el, nullptr);
    destroyMe(el);
    // Every cut of the payload inside the data object: nothing, nothing held.
    size_t data_at = pl.size() - dev.size() - 6;
    // The cuts run from one byte of the object to one byte short of it. The length word still says
    // 5000, so only the size argument can stop the decoder.
    for (size_t cut = data_at + 1; cut < pl.size() - 6; cut++) {
        el = opflexDeserialize(pl.data(), (uint32_t)cut);
        EXPECT_EQ(el, nullptr) << cut;
        EXPECT_EQ(gc_string_count(), 0u);
        EXPECT_EQ(cs_mo_count(), 0u);
    }
    // A text whose length runs past its value.
    bytes bad = object(1105, 0, {entry(940, 0, bytes{0x40, 'd', 'v', 's'})});
    // The text claims 0x40, 64 bytes, while its entry holds three more. The entry's own bounds
    // must win, and the whole element is refused.
    bytes pl2 = policy(subject(1), bad);
    EXPECT_EQ(opflexDeserialize(pl2.data(), (uint32_t)pl2.size()), nullptr);
    // Short payloads and other element classes.
    EXPECT_EQ(opflexDeserialize(pl.data(), 3), nullptr);
    bytes ours = pl;
    ours[10] = 0xAE;  // class 174: no decoder
    EXPECT_EQ(opflexDeserialize(ours.data(), (uint32_t)ours.size()), nullptr);
}

TEST_F(OpflexCodec, ChildrenOfClassesThatAreNotLiveAreKeptWithoutProperties)
{
    // A child of a class without index maps is made and kept (its
    // properties skipped), so the live sibling after it is still decoded.
    bytes epp = object(1936, 0, {entry(1738, 0, text_value("uni/epg-a"))},
                       {object(5000, 0, {entry(1738, 0, text_value("skipped"))}),
                        object(1936, 0, {entry(1808, 0, var(9))})});
    // A config-set object of a class without a decoder ends the set.
    bytes pl = policy(subject(6), object(1105, 0, {}), {epp, object(5000, 0, {}), object(569, 0, {})});
    // Class 5000 is treated differently by place: as a child it is kept bare, but in the config
    // set it stops the decoding, so the object of class 569 behind it is never reached.
    auto *el = static_cast<OpflexPolicyMe *>(opflexDeserialize(pl.data(), (uint32_t)pl.size()));
    ASSERT_NE(el, nullptr);
    ASSERT_EQ(el->config.count, 1u);
    auto *h = static_cast<opflexMoHdr *>(el->config.first->mo);
    ASSERT_EQ(h->children.count, 2u);
    auto *bare = static_cast<opflexMoHdr *>(h->children.first->mo);
    EXPECT_EQ(bare->class_id, 5000u);
    EXPECT_EQ(moGetText(bare, 1738), nullptr);
    EXPECT_EQ(moGetU32(h->children.first->next->mo, 1808), 9u);
    // The three are the config-set object and its two children; the element's subject and data are
    // not in this count.
    EXPECT_EQ(cs_mo_count(), 3u);
    destroyMe(el);
}

TEST_F(OpflexCodec, ChildrenDeeperThanSixteenAreRefused)
{
    // A config-set object (depth 0) whose child chain goes depth levels down.
    auto chain = [](int depth) {
        bytes inner = object(2027, 0, {});
        // The innermost object already counts as level 1, so the loop wraps it depth - 1 times and
        // the chain has exactly depth levels.
        for (int i = 1; i < depth; i++)
            inner = object(2027, 0, {}, {inner});
        return object(1936, 0, {}, {inner});
    };
    auto depth_of = [](void *mo) {
        // Following the first child is enough, since chain() gives each object at most one.
        int d = 0;
        while (static_cast<opflexMoHdr *>(mo)->children.count) {
            mo = static_cast<opflexMoHdr *>(mo)->children.first->mo;
            d++;
        }
        return d;
    };
    for (int depth : {16, 17}) {
        bytes pl = policy(subject(6), object(1105, 0, {}), {chain(depth), object(569, 0, {})});
        auto *el = static_cast<OpflexPolicyMe *>(opflexDeserialize(pl.data(), (uint32_t)pl.size()));
        ASSERT_NE(el, nullptr);
        ASSERT_EQ(el->config.count, 2u) << "the next config-set object still follows";
        // Both chains end up 16 deep: the first fits exactly, and the second loses its 17th level
        // while the rest of it is kept.
        EXPECT_EQ(depth_of(el->config.first->mo), 16) << depth;
        destroyMe(el);
    }
}

TEST_F(OpflexCodec, EndpointGroupCacheHoldsTheFirst128OfAnElement)
{
    // One element with 130 fvEpP objects in its config set: the first 128
    // are cached in order, the 129th and 130th are not.
    std::vector<bytes> config;
    // The slash after the number matters because the search matches parts of text: without it
    // "epg-1" would also be found inside "x/epg-12/".
    for (int i = 0; i < 130; i++)
        config.push_back(object(1936, 0,
                                {entry(1738, 0, text_value("epg-" + std::to_string(i) + "/")),
                                 entry(1808, 0, var((uint64_t)i))}));
    bytes pl = policy(subject(6), object(1105, 0, {}), config);
    void *el = opflexDeserialize(pl.data(), (uint32_t)pl.size());
    ASSERT_NE(el, nullptr);
    // A full cache does not drop objects from the element; the last two are decoded and can be
    // reached through the config set.
    ASSERT_EQ(static_cast<OpflexPolicyMe *>(el)->config.count, 130u);
    EXPECT_EQ(opflexFvEpPCount(), 128u);
    ASSERT_NE(findInopflexfvEpPMoSet("x/epg-0/"), nullptr);
    EXPECT_EQ(moGetU32(findInopflexfvEpPMoSet("x/epg-127/"), 1808), 127u);
    EXPECT_EQ(findInopflexfvEpPMoSet("x/epg-128/"), nullptr);
    EXPECT_EQ(findInopflexfvEpPMoSet("x/epg-129/"), nullptr);
    destroyMe(el);
    EXPECT_EQ(opflexFvEpPCount(), 0u);
    // The next element's objects are cached again; one without a DN is
    // passed over by the search.
    bytes pl2 = policy(subject(6), object(1105, 0, {}),
                       {object(1936, 0, {entry(1808, 0, var(5))}),
                        object(1936, 0, {entry(1738, 0, text_value("epg-129/")), entry(1808, 0, var(129))})});
    el = opflexDeserialize(pl2.data(), (uint32_t)pl2.size());
    ASSERT_NE(el, nullptr);
    // The object without a DN still takes a place in the cache. epg-129 is found this time because
    // destroyMe gave the earlier places back.
    EXPECT_EQ(opflexFvEpPCount(), 2u);
    EXPECT_EQ(moGetU32(findInopflexfvEpPMoSet("x/epg-129/"), 1808), 129u);
    destroyMe(el);
}

}  // namespace
