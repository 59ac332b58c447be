// The library allocator's heap choice and tags, its diagnostics texts, the
// working directories and the path and number helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "uw/host_root.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/event_counters.h"
#include "opflex_api_double.h"

using namespace opflex;

namespace {

// Fixture for the allocator tests. The double is reset on both sides of a test because lend_heap
// installs hooks that hold a pointer to this object, which must not be called once the fixture is
// gone. With no hook installed a block comes from the system heap and reports origin 2. After
// lend_heap a new block reports origin 1.
class OpflexAlloc : public ::testing::Test {
protected:
    void SetUp() override { opflex_double::api_reset(); }
    void TearDown() override { opflex_double::api_reset(); }

    // Lends a platform heap that records its blocks.
    void lend_heap()
    {
        auto &a = opflex_double::api();
        // The hooks see raw heap addresses, which start at the allocator's tag, so platform_ holds
        // those and not the pointers xmalloc returns.
        a.heap_malloc = [this](size_t n) {
            void *p = malloc(n);
            platform_.insert(p);
            return p;
        };
        a.heap_realloc = [this](void *p, size_t n) {
            // The old address is erased before realloc runs: the block may stay in place, and
            // erasing afterwards would then drop the entry just inserted.
            platform_.erase(p);
            void *q = realloc(p, n);
            platform_.insert(q);
            return q;
        };
        a.heap_free = [this](void *p) {
            platform_.erase(p);
            platform_frees_++;
            free(p);
        };
    }

    // Raw addresses of the platform blocks that are live at this moment.
    std::set<void *> platform_;
    // Counts heap_free calls. Resizes through heap_realloc don't add to it, so a test can tell a
    // resize from a free.
    int platform_frees_ = 0;
};

TEST_F(OpflexAlloc, ZeroSizeBlocksAreDistinctAndUsable)
{
    uint8_t *a = (uint8_t *)xmalloc(0);
    uint8_t *b = (uint8_t *)xmalloc(0);
    // Both blocks are still live here, so equal pointers would mean that size 0 shares one block.
    ASSERT_NE(a, b);
    a[0] = 1;  // the one byte behind the tag
    EXPECT_EQ(2, xalloc_origin(a));
    xfree(a);
    xfree(b);
}

TEST_F(OpflexAlloc, TagFollowsTheHeapTheBlockCameFrom)
{
    // The counter may already have moved in earlier tests, so its rise is checked and not its
    // absolute value.
    uint64_t fallbacks = coverage_read("util_xalloc");
    // This block is taken before the platform heap is lent and stays live across the change, so
    // that both kinds exist at once.
    void *before = xmalloc(40);
    EXPECT_EQ(2, xalloc_origin(before));
    EXPECT_EQ(fallbacks + 1, coverage_read("util_xalloc"));

    lend_heap();
    xalloc_track(true);
    char *after = (char *)xmalloc(40);
    EXPECT_EQ(1, xalloc_origin(after));
    // The returned pointer lies OPFLEX_XALLOC_HDR bytes past the start of the heap block, hence
    // the subtraction before the lookup.
    EXPECT_EQ(1u, platform_.count(after - OPFLEX_XALLOC_HDR));
    // The hook uses plain malloc, which promises no contents, so the zero in the last of the 40
    // bytes has to come from the allocator.
    EXPECT_EQ(0, after[39]);

    // Resizing keeps each block in its heap.
    after = (char *)xrealloc(after, 4000);
    EXPECT_EQ(1, xalloc_origin(after));
    EXPECT_EQ(1u, platform_.count(after - OPFLEX_XALLOC_HDR));
    before = xrealloc(before, 4000);
    EXPECT_EQ(2, xalloc_origin(before));

    // The older block goes back to the system heap, the newer to the platform.
    xfree(before);
    // The platform's free hook is installed by now, yet it isn't called: the tag in the block
    // decides, not the heap in use at the time of the free.
    EXPECT_EQ(0, platform_frees_);
    xfree(after);
    EXPECT_EQ(1, platform_frees_);
    EXPECT_TRUE(platform_.empty());
    // Tracking began after the first xmalloc. The two resizes add nothing to the allocation count,
    // and of the two frees one is counted.
    EXPECT_EQ(1, xalloc_track_count());
    EXPECT_EQ(1, xfree_track_count());
    xalloc_track(false);
    // Switching tracking off also sets the count back to zero.
    EXPECT_EQ(0, xalloc_track_count());
}

TEST_F(OpflexAlloc, BlocksAreZeroedAskForTheTagAndGoBackToTheirHeap)
{
    std::vector<size_t> asked;
    auto &a = opflex_double::api();
    a.heap_malloc = [&asked](size_t n) {
        // The size is noted before the refusal, so the hook shows what the allocator asks for
        // while the system heap supplies the blocks.
        asked.push_back(n);
        return (void *)nullptr;  // refused: the system heap serves
    };
    // A block of the system heap goes back to it (a large block is mapped
    // and unmapped, so the mapped total shows the free).
    size_t big = 4u << 20;
    // (An allocator that keeps no mapped total, as the sanitizers' do,
    // reports 0: then only the round trip is seen.)
    size_t mapped = mallinfo2().hblkhd;
    void *p = xmalloc(big);
    // The total is read into a constant while the block is live, because it also decides whether
    // the later check after the free makes sense.
    const size_t held = mallinfo2().hblkhd;
    if (held != 0) {
        // With 4 MiB asked for, the total must rise by at least 4,194,304 bytes. The tag and page
        // rounding can make it more.
        EXPECT_GE(held, mapped + big);
    }
    xfree(p);
    if (held != 0) {
        // Falling below the earlier total plus the block's size shows that the mapping went away
        // with xfree.
        EXPECT_LT(mallinfo2().hblkhd, mapped + big);
    }
    // Size 0 asks for the tag and one byte; others for the tag and the size.
    xfree(xmalloc(0));
    xfree(xmalloc(40));
    // Entry 0 is the 4 MiB request above, so the requests for 0 and 40 bytes are entries 1 and 2.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1], OPFLEX_XALLOC_HDR + 1);
    EXPECT_EQ(asked[2], OPFLEX_XALLOC_HDR + 40);
    // A reused block comes back zeroed.
    uint8_t *d = (uint8_t *)xmalloc(200);
    // Dirtying the block first matters: if the heap hands the same memory out again, bytes that
    // weren't cleared would show as 0xaa.
    memset(d, 0xaa, 200);
    xfree(d);
    uint8_t *e = (uint8_t *)xmalloc(200);
    EXPECT_TRUE(is_all_zeros(e, 200));
    xfree(e);
}

TEST_F(OpflexAlloc, PlatformRefusalFallsBackToSystemHeap)
{
    auto &a = opflex_double::api();
    // A hook that is present but returns null must lead to the same result as having no hook,
    // namely a block of origin 2.
    a.heap_malloc = [](size_t) -> void * { return nullptr; };
    void *p = xmalloc(8);
    EXPECT_EQ(2, xalloc_origin(p));
    xfree(p);
}

TEST_F(OpflexAlloc, ForeignBlockIsLeftAlone)
{
    lend_heap();
    alignas(16) uint8_t fake[64];
    // The bytes in front of the pointer passed below are read as a tag. Filled with 0x5a they
    // match neither heap, which gives origin 0.
    memset(fake, 0x5a, sizeof fake);
    xfree(fake + OPFLEX_XALLOC_HDR);  // neither tag: nothing happens
    EXPECT_EQ(0, platform_frees_);
    EXPECT_EQ(0, xalloc_origin(fake + OPFLEX_XALLOC_HDR));
    // Unlike xfree, xrealloc can't ignore a foreign block, since it would have to return a resized
    // one, so it ends the process. The death test runs it in a child process.
    EXPECT_DEATH(xrealloc(fake + OPFLEX_XALLOC_HDR, 10), "virtual memory exhausted");
}

TEST_F(OpflexAlloc, CopiesAndFormats)
{
    char *s = xasprintf("%s-%d", "ab", 12);
    EXPECT_STREQ("ab-12", s);
    xfree(s);
    // Three bytes are copied and a terminator is added, so the source needn't end at that length.
    char *d = xmemdup0("abcdef", 3);
    EXPECT_STREQ("abc", d);
    xfree(d);
    size_t n = 0;
    // The count is passed by address and updated with each growth: from a null array and 0 it
    // becomes 1, and the next call makes it 2.
    int *v = (int *)x2nrealloc(nullptr, &n, sizeof(int));
    EXPECT_EQ(1u, n);
    v = (int *)x2nrealloc(v, &n, sizeof(int));
    EXPECT_EQ(2u, n);
    xfree(v);
}

TEST(OpflexDiag, RetvalTexts)
{
    // Zero gives an empty text, a positive value the system's errno text and -1 the end of input.
    // Another negative value is quoted in the text itself.
    EXPECT_STREQ("", opflex_retval_to_string(0));
    EXPECT_STREQ(strerror(ECONNRESET), opflex_retval_to_string(ECONNRESET));
    EXPECT_STREQ("End of file", opflex_retval_to_string(-1));
    EXPECT_STREQ("***unknown return value: -2***", opflex_retval_to_string(-2));
}

TEST(OpflexDiag, ErrorLinesNameTheProgramAndTheError)
{
    std::string prefix = std::string(get_program_name()) + ": ";
    struct {
        int error;
        std::string line;
    } rows[] = {{ECONNRESET, prefix + "lost 5 (" + strerror(ECONNRESET) + ")\n"},
                {-1, prefix + "lost 5 (End of file)\n"},
                {0, prefix + "lost 5\n"}};
    for (const auto &row : rows) {
        ::testing::internal::CaptureStderr();
        // EAGAIN differs from the error in each row, so a logger that left its own argument in
        // errno would be noticed.
        errno = EAGAIN;
        opflex_error(row.error, "lost %d", 5);
        // errno is saved at once, because fetching the captured text can change it.
        int after = errno;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line);
        EXPECT_EQ(after, EAGAIN) << "errno is kept";
    }
}

TEST(OpflexDiag, HexDumpLines)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    // Seventeen bytes are one more than a line holds, so the dump must start a second line at
    // offset 0x10 and pad it to keep the text column aligned.
    const uint8_t bytes[] = {'A', 'B', 0x00, 0x7f, 'x', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 'z'};
    opflex_hex_dump(f, bytes, sizeof bytes, 0, true);
    // The stream must be closed before text and len are read, as open_memstream sets them on a
    // flush or close. The buffer is then released with free, not xfree.
    fclose(f);
    EXPECT_EQ("00000000  41 42 00 7f 78 01 02 03-04 05 06 07 08 09 0a 0b |AB..x...........|\n"
              "00000010  7a                                              |z               |\n",
              std::string(text, len));
    free(text);
}

TEST(OpflexDirs, EnvironmentElseDefaultUnderHostRoot)
{
    // Drops directory names cached by earlier tests so that the variables are read again. The call
    // at the end does the same for later tests.
    opflex_util_exit();
    // An empty variable counts as unset, so the default directory is expected.
    setenv("opflex_RUNDIR", "", 1);
    EXPECT_EQ(hsw_host_path("/tmp/opflex1.1/var/run/openflex"), opflex_rundir());
    setenv("opflex_LOGDIR", "/var/log/x", 1);
    EXPECT_EQ(hsw_host_path("/var/log/x"), opflex_logdir());
    // Cached: a later change of the variable is not seen.
    setenv("opflex_LOGDIR", "/var/log/y", 1);
    EXPECT_EQ(hsw_host_path("/var/log/x"), opflex_logdir());
    unsetenv("opflex_RUNDIR");
    unsetenv("opflex_LOGDIR");
    opflex_util_exit();
}

TEST(OpflexHelpers, PathNames)
{
    // The edge cases are roots, the empty string and trailing slashes: "/a/b/" is split as if it
    // were "/a/b", giving "/a" and "b".
    struct {
        const char *in, *dir, *base;
    } cases[] = {
        {"/", "/", "/"},         {"//", "//", "/"},     {"", ".", "."},
        {"name", ".", "name"},   {"/a/b/", "/a", "b"}, {"a/b", "a", "b"},
        {"/a", "/", "a"},
    };
    for (auto &c : cases) {
        // Both helpers return newly allocated strings that the caller frees with xfree.
        char *d = dir_name(c.in);
        char *b = base_name(c.in);
        EXPECT_STREQ(c.dir, d) << c.in;
        EXPECT_STREQ(c.base, b) << c.in;
        xfree(d);
        xfree(b);
    }
    // The slash that ends the directory isn't doubled when the name is appended.
    char *abs = abs_file_name("/etc/", "x.conf");
    EXPECT_STREQ("/etc/x.conf", abs);
    xfree(abs);
}

TEST(OpflexHelpers, NumberConversions)
{
    // Starting from 7 makes the zero stored by a failed conversion visible.
    int i = 7;
    // Trailing characters make the whole conversion fail, so the leading 12 isn't returned.
    EXPECT_FALSE(str_to_int("12a", 10, &i));
    EXPECT_EQ(0, i);
    EXPECT_FALSE(str_to_int("", 10, &i));
    EXPECT_TRUE(str_to_int("-42", 10, &i));
    EXPECT_EQ(-42, i);
    unsigned int u = 0;
    EXPECT_TRUE(str_to_uint("ff", 16, &u));
    EXPECT_EQ(255u, u);
    long long ll = 1;
    // The number, about 1e20, is beyond the long long limit of about 9.2e18. The result is 0 and
    // not the clamped limit that strtoll would give.
    EXPECT_FALSE(str_to_llong("99999999999999999999", 10, &ll));
    EXPECT_EQ(0, ll);
    double d = 1;
    EXPECT_TRUE(str_to_double("1e-400", &d));  // underflow to zero is accepted
    EXPECT_EQ(0.0, d);
    bool ok = false;
    EXPECT_EQ(0xabcu, hexits_value("aBc", 3, &ok));
    EXPECT_TRUE(ok);
    hexits_value("1g", 2, &ok);
    EXPECT_FALSE(ok);
}

TEST(OpflexHelpers, BitsAndCopies)
{
    // Zero has no set bit, and the helper defines the answer as the full width of 32.
    EXPECT_EQ(32, ctz(0));
    EXPECT_EQ(3, ctz(8));
    // 17 lies between 16 and 32, so the floor is 4 and the ceiling 5. For the exact power 16 the
    // ceiling stays at 4.
    EXPECT_EQ(4, log_2_floor(17));
    EXPECT_EQ(5, log_2_ceil(17));
    EXPECT_EQ(4, log_2_ceil(16));
    uint8_t be[4] = {0, 0, 0, 0};
    bitwise_put(0x5, be, sizeof be, 4, 3);  // bits 4..6 from the least significant end
    EXPECT_EQ(0x50, be[3]);
    EXPECT_EQ(0x5u, bitwise_get(be, sizeof be, 4, 3));
    // Bits count from the end of the array: be[3] holds bits 0 to 7, so four ones from bit 8 fill
    // the low half of be[2].
    bitwise_one(be, sizeof be, 8, 4);
    EXPECT_EQ(0x0f, be[2]);
    EXPECT_FALSE(bitwise_is_all_zeros(be, sizeof be, 0, 32));
    bitwise_zero(be, sizeof be, 0, 32);
    EXPECT_TRUE(bitwise_is_all_zeros(be, sizeof be, 0, 32));
    const uint8_t wire[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint64_t raw;
    // Copying the wire bytes into raw keeps the check independent of the host's byte order.
    memcpy(&raw, wire, 8);
    EXPECT_EQ(0x0102030405060708ull, ntohll(raw));
    EXPECT_EQ(raw, htonll(0x0102030405060708ull));
    char buf[6];
    memset(buf, 'x', sizeof buf);
    // A six-byte buffer takes five characters and the terminator, so the source is cut to "abcde".
    opflex_strzcpy(buf, "abcdefgh", sizeof buf);
    EXPECT_STREQ("abcde", buf);
    opflex_strzcpy(buf, "ab", sizeof buf);
    EXPECT_EQ(0, buf[5]);
    const char *names[] = {"one", "Two"};
    // The match ignores case and gives the index. A name that isn't found gives the array's size,
    // here 2.
    EXPECT_EQ(1, search_name_array("two", names, 2));
    EXPECT_EQ(2, search_name_array("six", names, 2));
    EXPECT_STREQ(" and ", english_list_delimiter(1, 2));
    EXPECT_STREQ(", and ", english_list_delimiter(2, 3));
}

}  // namespace

namespace {

VLOG_DEFINE_THIS_MODULE(vlogTest);

// Returns the whole file, or an empty string when it can't be opened. Lines longer than the buffer
// arrive in pieces and are joined again.
std::string read_all(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, f))
            text += line;
        fclose(f);
    }
    return text;
}

// The log file by name, the destination settings and their error texts;
// with the console off, lines without a file go nowhere.
TEST(OpflexVlog, TheLogFileAndTheDestinationSettings)
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/vlogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/sdk.log";
    ASSERT_EQ(vlog_set_log_file(path.c_str()), 0);
    VLOG_ERR("first %d", 1);
    // The file is read while the log still has it open, so a line must have reached it by the time
    // VLOG_ERR returns.
    EXPECT_EQ(read_all(path), "vlogTest|ERR|first 1\n");
    EXPECT_NE(vlog_set_log_file((std::string(dir) + "/no/such/dir").c_str()), 0);
    VLOG_ERR("second");
    EXPECT_EQ(read_all(path), "vlogTest|ERR|first 1\nvlogTest|ERR|second\n") << "a failed open keeps the file";

    // A null result means success. Destination and level are accepted in either case, as this call
    // and the next one show.
    EXPECT_EQ(vlog_set_levels_from_string("SYSLOG:OFF"), nullptr);
    EXPECT_EQ(vlog_set_levels_from_string("console:off"), nullptr);
    // The three settings lack a level, name an unknown destination and name an unknown level.
    for (const char *bad : {"CONSOLE", "PRINTER:OFF", "CONSOLE:LOUD"}) {
        char *err = vlog_set_levels_from_string(bad);
        EXPECT_NE(err, nullptr) << bad;
        free(err);
    }
    // A null name stops logging to the file. The console is already off, so the next line has no
    // destination left.
    ASSERT_EQ(vlog_set_log_file(nullptr), 0);
    testing::internal::CaptureStderr();
    VLOG_ERR("nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_all(path), "vlogTest|ERR|first 1\nvlogTest|ERR|second\n");
    // Turns the console on again, which also keeps the setting from silencing later tests in this
    // process.
    EXPECT_EQ(vlog_set_levels_from_string("CONSOLE:DBG"), nullptr);
    testing::internal::CaptureStderr();
    VLOG_ERR("back");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vlogTest|ERR|back\n");
    std::string rm = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
