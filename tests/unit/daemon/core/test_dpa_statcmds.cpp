// The heap and pool statistics and the heartbeat log, run as lines through
// the DPA command table in-process.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "codec/hsw_mgr_msgs.h"
#include "core/dpa_fifo.h"
#include "core/dpa_hblog.h"
#include "hsw_rcli.h"
#include "qk_heap.h"
#include "qk_mempool.h"

namespace {

// The command's output: what went through the output routine, then what
// went to standard output.
std::string run(const std::string &line)
{
    // The result is read as a C string, so the buffer is cleared to end the text right after this
    // command's output and not in that of a longer one before it.
    memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    // The parser takes a writable line, hence the copy. Its null terminator is not part of the
    // length passed.
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    testing::internal::CaptureStdout();
    qkcmd_parse_single(qssdpa_cmd_list, text.data(), (int)line.size(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    hsw_rcli_buffer_ptr = nullptr;
    // The two outputs are joined one after the other, so how their lines were interleaved cannot
    // be seen in the result.
    return std::string(hsw_rcli_buffer) + out;
}

// Returns the matching lines in order, without their newlines; a last line that has none counts as
// well.
std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    return out;
}

// The heaps are set up before the pools and taken down after them. Each test gets them afresh and
// must give back what it creates.
class DpaStatCmds : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(qk_mempool_exit(0), 0);
        qk_heap_exit(1);
    }
};

TEST_F(DpaStatCmds, HeapLinesWarningsAndBlocksInBatches)
{
    qk_heap_t *h = qk_heap_create("ut-blocks", 4096, 100000);
    qk_heap_t *w = qk_heap_create("ut-warn", 0, 5000);
    ASSERT_TRUE(h && w);
    std::vector<void *> blocks;
    // Sizes 10 to 39, a different one for each block, so a listed size tells which block it is.
    // They add up to 30 * 49 / 2 = 735, the ObjBytes figure expected below.
    for (int i = 0; i < 30; i++)
        blocks.push_back(qk_heap_alloc(h, 10 + i));
    // The counters are set by hand, which spares the test any real misuse of a pointer.
    w->bad_magic = 3;
    w->wrong_heap = 7;

    std::string heap = run("show heap");
    EXPECT_EQ(heap.rfind("      Heap Name   Objs  ObjBytes Denied  DenBytes    Min      Max   MaxObj\n", 0), 0u);
    EXPECT_NE(heap.find("      ut-blocks     30       735      0         0   4096   100000   100000\n"),
              std::string::npos)
        << heap;
    // Only the non-zero counters warn, in their fixed order.
    EXPECT_NE(heap.find("        ut-warn      0         0      0         0      0     5000     5000\n"
                        "      Warning : Attempted to check or free 3 bad magic pointers\n"
                        "      Warning : Attempted to check or free 7 wrong heap pointers\n"),
              std::string::npos)
        << heap;
    EXPECT_EQ(lines_with(heap, "Warning").size(), 2u);

    // 30 blocks: a full batch of 25 and one of 5, numbered 0 to 29, newest first.
    std::string usage = run("SHOW HEAP USAGE ut-blocks");
    std::vector<std::string> rows = lines_with(usage, " Sz: ");
    ASSERT_EQ(rows.size(), 30u) << usage;
    // Newest first means row 0 is the last block, of size 39, and row 29 the first, of size 10.
    // Rows 25 to 29 come from the second batch and carry on the numbering. The command word was
    // given in capitals, which the parser accepts.
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(rows[i].rfind("    " + std::to_string(i) + " Sz: " + std::to_string(39 - i) + " ", 0), 0u) << rows[i];
    EXPECT_EQ(usage.rfind("Name: ut-blocks Allocated: 30 \n", 0), 0u);
    // The listing of a heap closes with an empty line.
    EXPECT_EQ(usage.substr(usage.size() - 2), "\n\n");
    EXPECT_EQ(run("show heap usage no-such-heap"), "");
    // Without a name every heap is listed.
    EXPECT_EQ(lines_with(run("show heap usage"), "Name: ut-").size(), 2u);
    // The trace dump reads its start and count in C notation; a name alone
    // means from the first block, all of them.
    EXPECT_NE(run("dump heap trace ut-blocks 0x3 010").find(">> Heap: ut-blocks objects: 30, print 8 from 3 <<\n"),
              std::string::npos);
    // With no numbers given the header shows 0 from 0, so a count of 0 stands for all the blocks.
    // In the call before, 0x3 was read as 3 and 010, being octal, as 8.
    EXPECT_NE(run("dump heap trace ut-blocks").find(">> Heap: ut-blocks objects: 30, print 0 from 0 <<\n"),
              std::string::npos);
    EXPECT_NE(run("dump heap trace no-such-heap 1").find("heap no-such-heap not found\n"), std::string::npos);
    // The blocks go back to their heap before it is destroyed.
    for (void *b : blocks)
        qk_heap_free(h, b);
    qk_heap_destroy(h, 1);
    qk_heap_destroy(w, 1);
}

TEST_F(DpaStatCmds, PoolLines)
{
    qk_mempool_t *p = qk_mempool_create("ut-pool", 40);
    ASSERT_NE(p, nullptr);
    // One object is kept out while the pool is listed, so the line is checked on a pool in use.
    void *o = qk_mempool_alloc(p);
    ASSERT_NE(o, nullptr);
    std::string pools = run("show mempool");
    EXPECT_EQ(pools.rfind("      Pool Name  OSize  Pages    Min      Max    LWM    HWM  Total  Avail\n", 0), 0u);
    char want[128];
    // The expected line is built from the pool's own fields, so page and object counts need not be
    // written into the test. This works because the pool does not change between the command and
    // this call.
    snprintf(want, sizeof want, "%15s %6u %6u %6u %8u %6u %6u %6u %6u\n", "ut-pool", p->objsize, p->total_pages, p->min,
             p->max, p->lwm, p->hwm, p->total_objects, p->avail_objects);
    EXPECT_NE(pools.find(want), std::string::npos) << pools;
    qk_mempool_free(p, o);
    qk_mempool_destroy(p);
}

// Clears the whole record first, so fields not set here are zero. The address is the one listed()
// searches for, and the two must be changed together.
hsw_mgr_dpa_heartbeat_req_t heartbeat(uint64_t id, uint32_t role)
{
    hsw_mgr_dpa_heartbeat_req_t hb;
    memset(&hb, 0, sizeof hb);
    hb.hb_id = id;
    hb.cpm_id.role = role;
    const uint8_t mac[6] = {0x02, 0x5a, 0x3d, 0, 0, 0x99};
    memcpy(hb.cpm_id.mac.octet, mac, 6);
    return hb;
}

// The ids of the listed heartbeats, in order, checking their numbering.
std::vector<uint64_t> listed(const std::string &text)
{
    std::vector<uint64_t> ids;
    // The sender's address marks the heartbeat rows, which keeps headings and messages out of the
    // result.
    for (const std::string &row : lines_with(text, "02:5a:3d:00:00:99")) {
        std::istringstream in(row);
        int no = 0;
        // The row number is read as decimal and the id as hexadecimal, because std::hex applies
        // from there on: an id printed as 3c is 60.
        uint64_t id = 0;
        in >> no >> std::hex >> id;
        EXPECT_EQ(no, (int)ids.size() + 1) << row;
        ids.push_back(id);
    }
    return ids;
}

// Both ends are included, so range(11, 60) has 50 ids.
std::vector<uint64_t> range(uint64_t first, uint64_t last)
{
    std::vector<uint64_t> v;
    for (uint64_t i = first; i <= last; i++)
        v.push_back(i);
    return v;
}

// One process-wide ring: the cases run in order on it.
TEST(DpaHbLog, RingHeadlessLogAndCommand)
{
    // Has to run before any heartbeat is logged in this process, as it expects the ring to be
    // empty.
    std::string none = run("show hb_log");
    EXPECT_NE(none.find("show hb_log .\nCard slot: "), std::string::npos) << none;
    EXPECT_NE(none.find("Command execution time: "), std::string::npos);
    EXPECT_NE(none.find("Trying to retrieve last 50 heart beat logs.\nNo heartbeat log found.\n"
                        "=====================================\n\n"),
              std::string::npos)
        << none;

    // The ids 1 to 3 carry the roles 0 to 2. The check below adds up the rows for the three role
    // names, so it wants each row to have a known role without fixing which number has which name.
    for (uint64_t id = 1; id <= 3; id++) {
        hsw_mgr_dpa_heartbeat_req_t hb = heartbeat(id, (uint32_t)id - 1);
        qk_dpa_log_hb(&hb);
    }
    std::string three = run("show hb_log");
    EXPECT_EQ(listed(three), range(1, 3)) << three;
    EXPECT_NE(three.find("No.           ReqID   Timestamp    CPM Role           MAC\n"), std::string::npos);
    EXPECT_EQ(lines_with(three, "Standalone").size() + lines_with(three, "DQK Master").size() +
                  lines_with(three, "DQK Slave").size(),
              3u);
    EXPECT_NE(three.find("\n Only 3 heartbeat logs found.n"), std::string::npos);

    // Brings the total to 60 in a ring that keeps 50, so ids 1 to 10 are overwritten and 11 to 60
    // remain. Role 7 has no name.
    for (uint64_t id = 4; id <= 60; id++) {
        hsw_mgr_dpa_heartbeat_req_t hb = heartbeat(id, 7);
        qk_dpa_log_hb(&hb);
    }
    std::string all = run("show hb_log");
    EXPECT_EQ(listed(all), range(11, 60));
    EXPECT_NE(all.find("Unsupported Role"), std::string::npos);
    // With 50 to show, the note about finding fewer than asked for must be gone.
    EXPECT_EQ(all.find("Only"), std::string::npos);
    EXPECT_EQ(listed(run("show hb_log LAST 5")), range(56, 60));
    // Asking for one more than the ring holds gives the message and then the full 50, not an empty
    // list.
    std::string over = run("show hb_log last 51");
    EXPECT_NE(over.find("Invalid last value (51) passed to command \"show hb_log [last<last>]\"\n"
                        "Logs can be displayed for last 50 heartbeats only.\n"),
              std::string::npos);
    EXPECT_EQ(listed(over), range(11, 60));
    EXPECT_NE(run("show hb_log first 5").find("Invalid arguments (first 5) to command \"show hb_log\"\n"),
              std::string::npos);
    EXPECT_NE(run("show hb_log last").find("Value not specified for 'last' parameter of the command."),
              std::string::npos);
    EXPECT_NE(run("show hb_log last 0").find("Zero heart beat logs are requested to be displayed"), std::string::npos);

    // The headless log: once per headless period, the last 15.
    testing::internal::CaptureStdout();
    // The second call falls in the same headless period and must add nothing, hence one heading
    // and one list of the ids 46 to 60.
    qk_dpa_log_headless();
    qk_dpa_log_headless();
    std::string headless = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines_with(headless, "HSW has gone headless at ").size(), 1u);
    EXPECT_EQ(listed(headless), range(46, 60));
    // A null heartbeat ends the headless period, so the next call prints its heading again.
    qk_dpa_log_hb(nullptr);
    testing::internal::CaptureStdout();
    qk_dpa_log_headless();
    EXPECT_EQ(lines_with(testing::internal::GetCapturedStdout(), "HSW has gone headless at ").size(), 1u);
}

}  // namespace
