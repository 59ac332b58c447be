// The command-API server's check of one request, run in place: what its
// debug lines show of the header, and the refusal of an oversized buffer 1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dpa_api_server.h"
#include "hsw/qk_dpa_indirect.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

std::vector<std::string> lines;

uint32_t capture(uint32_t, qk_log_entry_t *e)
{
    // The text is copied into a string, so the entry need not outlive the call.
    lines.emplace_back(e->text);
    return 0;
}

bool logged(const std::string &text)
{
    // Looks for the text anywhere in a line, so whatever the logger puts before or after it does
    // not matter.
    for (const std::string &l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Turns on the debug bits that print the request header and diverts log lines into the vector
// above. The old mask is kept and put back, because it is a global that other tests share.
struct DpaApiChecks : testing::Test {
    uint32_t saved = 0;
    void SetUp() override
    {
        saved = qk_debug_print_qkcmd_indirect;
        qk_debug_print_qkcmd_indirect = 0xff;
        lines.clear();
        qk_log_set_forward(capture);
    }
    void TearDown() override
    {
        // The forward is taken out so that log lines of later tests no longer land in this vector.
        qk_log_set_forward(nullptr);
        qk_debug_print_qkcmd_indirect = saved;
    }
};

TEST_F(DpaApiChecks, TheHeaderIsLoggedAndAnOversizedBufferIsDumped)
{
    // The four bytes after the header are the room for buffer 1, matching bsize1 below.
    std::vector<uint8_t> buf(sizeof(qk_dpa_indirect_req) + 4);
    qk_dpa_indirect_req r = {};
    r.opcode = 10;  // an empty operation
    r.version = QK_DPA_API_VERSION;
    r.flags1 = QK_DPA_FLAG_OUT;
    r.bsize1 = 4;
    r.esize2 = 6;
    r.elements2 = 7;
    r.ptr2 = 0x1000;
    memcpy(buf.data(), &r, sizeof r);
    EXPECT_EQ(qk_handle_hswcmd_call_contiguous(buf.data(), buf.size()), 0);
    EXPECT_TRUE(logged("HSWCMD API ptr1 (nil) bsize1 4\n"));
    EXPECT_TRUE(logged("HSWCMD API ptr2 0x1000 bsize 0\n"));
    EXPECT_TRUE(logged("HSWCMD API esize1 0  elements1 0\n"));
    EXPECT_TRUE(logged("HSWCMD API esize2 6  elements2 7\n"));
    // The field-by-field dump belongs to the refusal, so an accepted request must not print it.
    EXPECT_FALSE(logged("Opcode:"));

    // Buffer 1 one byte over 256 KiB: refused with the header's fields.
    r.flags1 = QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN;
    r.elements1 = 1;
    // The length is elements1 * esize1 + bsize1. With the limit at 262144 that is 1 * 262141 + 4 =
    // 262145, the smallest size that is refused.
    r.esize1 = QK_HSWCMD_BUF1_MAX - 3;
    memcpy(buf.data(), &r, sizeof r);
    // Forgets the first request's lines, so the matches below can come from the second request
    // alone.
    lines.clear();
    EXPECT_EQ(qk_handle_hswcmd_call_contiguous(buf.data(), buf.size()), QK_HSWCMD_BAD_REQUEST);
    EXPECT_TRUE(logged("Error: copylen is 262145\n"));
    for (const char *field : {"Opcode:                 10\n", "Version:                3\n", "Flags:                  3\n",
                              "bsize1:                 4\n", "elements1:              1\n", "esize1:                 262141\n",
                              "elements2:              7\n", "esize2:                 6\n"})
        EXPECT_TRUE(logged(field)) << field;
}

}  // namespace
