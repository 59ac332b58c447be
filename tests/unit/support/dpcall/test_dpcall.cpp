// The call client's operation lines: names and opcodes, buffers from hex,
// named records and typed fields, and the request each line makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpcall.h"

namespace {

TEST(dpcall, names_modes_and_the_request_block)
{
    EXPECT_EQ(dpcall::opcode_of("qk_attach_port"), 765);
    EXPECT_EQ(dpcall::opcode_of("qk_no_such_op"), -1);
    EXPECT_STREQ(dpcall::name_of(844), "qk_get_dpaop_stats");
    EXPECT_EQ(dpcall::name_of(3), nullptr);

    dpcall::op o;
    std::string err;
    // Two buffers: bsize1 and bsize2 are the buffers' lengths.
    ASSERT_TRUE(dpcall::parse("qk_get_dpaop_stats u32@0=846 out2=4 key=9", &o, &err)) << err;
    qk_dpa_indirect_req r = dpcall::request_of(o);
    EXPECT_EQ(r.opcode, 844);
    EXPECT_EQ(r.version, QK_DPA_VERSION);
    EXPECT_EQ(r.flags1, 11);
    EXPECT_EQ(r.ident, 9u);
    EXPECT_EQ(r.bsize1, 4u);
    EXPECT_EQ(r.bsize2, 4u);
    EXPECT_EQ(o.buf1, (std::vector<uint8_t>{0x4e, 0x03, 0, 0}));

    // With the count flag the buffer's length is a byte count.
    ASSERT_TRUE(dpcall::parse("766 str@0=port-a  # detach", &o, &err)) << err;
    r = dpcall::request_of(o);
    EXPECT_EQ(r.flags1, 6);
    EXPECT_EQ(r.bsize1, 0u);
    EXPECT_EQ(r.elements1, 7u);
    EXPECT_EQ(r.esize1, 1u);

    ASSERT_TRUE(dpcall::parse("1 mode=2 version=3 in=01:02-0304 out=8 expect=6", &o, &err)) << err;
    r = dpcall::request_of(o);
    EXPECT_EQ(r.flags1, 2);
    EXPECT_EQ(r.version, 3);
    EXPECT_EQ(o.buf1, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_TRUE(o.has_expect);
    EXPECT_EQ(o.expect, 6u);
}

TEST(dpcall, named_record_fields_land_at_their_offsets)
{
    dpcall::op o;
    std::string err;
    ASSERT_TRUE(dpcall::parse("qk_attach_port key=3 rec=attach ltl=50 class=2 port_uuid=p-1 "
                              "mac=00:50:56:aa:bb:cc alias=pg",
                              &o, &err))
        << err;
    ASSERT_EQ(o.buf1.size(), 272u);
    uint32_t ltl;
    memcpy(&ltl, &o.buf1[8], 4);
    EXPECT_EQ(ltl, 50u);
    EXPECT_EQ(o.buf1[27], 2);
    EXPECT_STREQ((const char *)&o.buf1[29], "p-1");
    EXPECT_EQ(o.buf1[25], 0xcc);
    EXPECT_STREQ((const char *)&o.buf1[189], "pg");
    dpcall::result res;
    res.buf1 = o.buf1;
    EXPECT_NE(dpcall::describe(o, res).find("ltl=50 caller32=0 ds_port=0 mac=00:50:56:aa:bb:cc"), std::string::npos);
}

TEST(dpcall, bad_lines_say_why)
{
    dpcall::op o;
    std::string err;
    EXPECT_FALSE(dpcall::parse("   # nothing", &o, &err));
    EXPECT_EQ(err, "");
    struct bad {
        const char *line, *why;
    } cases[] = {
        {"qk_nope", "no such operation"},
        {"765 rec=nope", "no such record"},
        {"765 rec=attach port_uuid=" "0123456789012345678901234567890123456789012345678", "longer than its field"},
        {"765 rec=attach colour=red", "unknown word"},
        {"765 u32@x=1", "bad offset"},
        {"765 in=abc", "bad hex"},
        {"765 key", "expected NAME=VALUE"},
        {"765 mac@0=00:11", "not a MAC"},
        // Sizes are bounded by what the device takes.
        {"765 out=4294967295", "out=4294967295 is 4294967295 bytes, above the device's limit of 524288 bytes"},
        {"765 out=-1", "not a number: out=-1"},
        {"765 out2=524289", "above the device's limit of 524288 bytes per buffer"},
        {"765 out=524288 out2=524288", "above the device's limit of 786432 bytes per call"},
        {"765 in=@/dev/zero", "/dev/zero holds more than the device's limit of 524288 bytes per buffer"},
        {"765 in=@/nonexistent/file", "cannot read /nonexistent/file"},
        // A value is refused unless it fits its field whole.
        {"765 u8@0=300", "does not fit 1 byte (0..255): 300"},
        {"765 u16@0=70000", "does not fit 2 bytes (0..65535): 70000"},
        {"765 u32@0=0x100000000", "does not fit 4 bytes (0..4294967295): 0x100000000"},
        {"765 u64@0=18446744073709551616", "not a number: 18446744073709551616"},
        {"765 u16@0=-5", "not a number: -5"},
        {"765 key=4294967296", "does not fit 4 bytes (0..4294967295): key=4294967296"},
        {"765 mode=256", "does not fit 1 byte (0..255): mode=256"},
        {"765 version=65536", "does not fit 2 bytes (0..65535): version=65536"},
        {"765 expect=0x1ffffffff", "does not fit 4 bytes"},
        {"765 rec=attach ltl=4294967296", "does not fit 4 bytes"},
        {"765 in=0g", "bad hex"},
        {"765 in=+1", "bad hex"},
    };
    for (const bad &c : cases) {
        EXPECT_FALSE(dpcall::parse(c.line, &o, &err)) << c.line;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.line << ": " << err;
    }
    std::string long_hex = "765 in=" + std::string(2 * 524289, '0');
    EXPECT_FALSE(dpcall::parse(long_hex, &o, &err));
    EXPECT_NE(err.find("above the device's limit of 524288 bytes per buffer"), std::string::npos) << err;
    // The largest value of each field is taken whole.
    ASSERT_TRUE(dpcall::parse("765 u8@0=255 u16@1=0xffff u32@3=4294967295 u64@7=0xffffffffffffffff key=0xffffffff",
                              &o, &err))
        << err;
    EXPECT_EQ(o.buf1, std::vector<uint8_t>(15, 0xff));
    EXPECT_EQ(o.key, 0xffffffffu);
    // At the limit itself the buffer is made.
    ASSERT_TRUE(dpcall::parse("765 out=524288", &o, &err)) << err;
    EXPECT_EQ(o.buf1.size(), 524288u);
}

}  // namespace
