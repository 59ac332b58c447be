// The readers of a serialised flow definition and build object on the
// loaded data path's NetFlow heap: a table of well-formed and damaged
// streams for each, with what is left in the object after a failure.
#include "nf_fixture.h"

namespace {

using namespace nf_test;

void put32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

// A build object of twelve programs with these code lengths; `claim`
// overrides the length word of one slot, `cut` drops bytes from the end and
// the header's total length follows what is kept unless `total` is given.
std::vector<uint8_t> build_stream(const std::vector<uint32_t> &lens, int claim_slot = -1, uint32_t claim = 0,
                                  size_t cut = 0, int64_t total = -1)
{
    std::vector<uint8_t> b;
    put32(b, 10);
    put32(b, 0);
    for (uint32_t k = 0; k < 12; k++) {
        put32(b, 9);
        put32(b, (int)k == claim_slot ? claim : lens[k]);
        for (uint32_t i = 0; i < lens[k]; i++)
            b.push_back((uint8_t)(k * 16 + i));
    }
    b.resize(b.size() - cut);
    uint32_t t = total < 0 ? (uint32_t)b.size() : (uint32_t)total;
    memcpy(b.data() + 4, &t, 4);
    return b;
}

void release(fnf_build *b)
{
    qk_nf_build_delete(&b);
}

TEST_F(NetFlow, BuildObjectStreamsAndWhatAFailureLeaves)
{
    std::vector<uint32_t> empty(12, 0), slot7(12, 0), last(12, 0);
    for (uint32_t k = 0; k < 7; k++)
        slot7[k] = 16;
    slot7[7] = 16;
    last[11] = 16;
    struct row {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t status;
        int coded;  // slots 0..coded-1 hold code; the rest none
        int failed; // the slot holding its length without code, or -1
    } rows[] = {
        {"twelve empty programs", build_stream(empty), 0, 12, -1},
        {"total length above the length given", build_stream(empty, -1, 0, 0, 105), 1, 0, -1},
        {"smaller total length accepted", build_stream(empty, -1, 0, 0, 8), 0, 12, -1},
        {"slot 7 longer than the bytes left", build_stream(slot7, 7, 4096), 1, 7, 7},
        // The last program claims its 8-byte header as code: the code may
        // only use what follows the header.
        {"code reaching into the header's room", build_stream(last, -1, 0, 8), 1, 11, 11},
        {"code exactly filling the stream", build_stream(last), 0, 12, -1},
        {"a program header cut short", build_stream(empty, -1, 0, 4), 1, 11, -1},
    };
    ASSERT_EQ(rows[0].bytes.size(), 104u);
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        auto *b = static_cast<fnf_build *>(QK_NF_ALLOC(sizeof(fnf_build)));
        ASSERT_NE(b, nullptr);
        memset(b, 0, sizeof *b);
        // A heap copy of exactly the stream's length.
        std::vector<uint8_t> bytes(r.bytes);
        EXPECT_EQ(qk_nf_fnf_build_deserialize(b, bytes.data(), (uint32_t)bytes.size()), r.status);
        for (int k = 0; k < 12; k++) {
            SCOPED_TRACE(k);
            if (k < r.coded) {
                EXPECT_NE(b->programs[k].code, nullptr);
            } else {
                EXPECT_EQ(b->programs[k].code, nullptr);
            }
            if (k == r.failed) {
                EXPECT_NE(b->programs[k].length, 0u);
            }
        }
        if (r.status == 0 && r.coded == 12 && b->programs[11].length == 16) {
            EXPECT_EQ(b->programs[11].code[15], (uint8_t)(11 * 16 + 15));
        }
        release(b);
    }
    EXPECT_EQ(qk_nf_fnf_build_deserialize(nullptr, rows[0].bytes.data(), 104), 1u);
}

// A flow definition of `n` fields (tags given), with a record of 28 + 4·n.
std::vector<uint8_t> def_stream(uint32_t n, uint32_t def_tag = 7, uint32_t field_tag = 1, int64_t count = -1,
                                uint32_t max = 0)
{
    std::vector<uint8_t> b;
    put32(b, def_tag);
    uint32_t words[9] = {28, n, 0, 0, 4 * n, 0, 0, 28 + 4 * n, 40};
    for (uint32_t w : words)
        put32(b, w);
    put32(b, 2);
    put32(b, 3);
    b.push_back(0);
    b.push_back(0);
    put32(b, n);
    put32(b, max);
    put32(b, count < 0 ? n : (uint32_t)count);
    for (uint32_t i = 0; i < n; i++) {
        put32(b, i == n - 1 ? field_tag : 1);
        put32(b, 8 + i);
        put32(b, 1);
        put32(b, 4);
        put32(b, 28 + 4 * i);
        put32(b, 0);
    }
    return b;
}

TEST_F(NetFlow, FlowDefinitionStreams)
{
    struct row {
        const char *name;
        std::vector<uint8_t> bytes;
        size_t cut;
        int32_t status;
        uint32_t fields;
    } rows[] = {
        {"zero fields", def_stream(0), 0, 0, 0},
        {"two fields", def_stream(2), 0, 0, 2},
        {"definition tag not checked", def_stream(1, 5), 0, 0, 1},
        {"count beyond the length", def_stream(2, 7, 1, 3), 0, -1, 0},
        {"last field one byte short", def_stream(2), 1, -1, 0},
        {"field tag 3", def_stream(2, 7, 3), 0, -1, 0},
        {"the writer's maximum held", def_stream(2, 7, 1, -1, 2), 0, 0, 2},
        {"more fields than the writer's maximum", def_stream(3, 7, 1, -1, 2), 0, -1, 0},
    };
    ASSERT_EQ(rows[0].bytes.size(), 62u);
    // Nothing a refused stream allocated stays on the NetFlow heap.
    std::vector<uint8_t> pool(16, 0);
    ASSERT_EQ(call(701, 0, pool.data()), 0u);
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> bytes(r.bytes.begin(), r.bytes.end() - (long)r.cut);
        flow_def *def = nullptr;
        EXPECT_EQ(qk_nf_flow_def_deserialize(&def, bytes.data(), (uint32_t)bytes.size()), r.status);
        if (r.status != 0) {
            EXPECT_EQ(def, nullptr);
            continue;
        }
        ASSERT_NE(def, nullptr);
        ASSERT_NE(def->field_list, nullptr);
        EXPECT_EQ(def->field_list->count, r.fields);
        EXPECT_EQ(def->record_size, 28 + 4 * r.fields);
        EXPECT_EQ(def->field_list->list_number, 3u);
        flow_def_delete(&def);
    }
    std::vector<uint8_t> after(16, 0);
    ASSERT_EQ(call(701, 0, after.data()), 0u);
    EXPECT_EQ(rd32(after, 8), rd32(pool, 8)) << "heap bytes";
}

}  // namespace
