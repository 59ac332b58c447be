// The call channel and the host facts against a recording data path served
// in-process on the device "qssnet" under the test's host root.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "dpa_call.h"
#include "core/dpa_debug.h"
#include "core/dpa_hostinfo.h"
#include "dpfake.h"
#include "dvs_misc.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uw/host_root.h"
#include "vmk/vmk_module.h"

namespace {

// Each test gets a fresh recording data path. SetUp goes from the module to the device registered
// for it and then to the channel that opens the device; TearDown undoes this in reverse, so the
// channel is closed before its device disappears.
class DpaCall : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    void SetUp() override
    {
        mod = hsw_module_create("dpfake_unit");
        ASSERT_NE(mod, VMK_INVALID_MODULE_ID);
        dpfake_config cfg;
        cfg.version = "9.9(dpfake)";
        // Operation 77 is the one this data path fails, which the refusal test uses to see a
        // handler's error come back.
        cfg.fail_opcode = 77;
        ASSERT_EQ(dpfake_register(mod, cfg), 0);
        ASSERT_EQ(qk_dpa_api_init(), 0);
    }
    void TearDown() override
    {
        qk_dpa_api_exit();
        // Leaves no old descriptor number behind, which the system could since have given to
        // another file.
        qk_dpa_call_fd = -1;
        dpfake_unregister();
        hsw_module_destroy(mod);
    }
};

TEST_F(DpaCall, WrappersFillTheRequestAndMoveTheBuffersTheDataPathSizes)
{
    // A counted read of 128 one-byte elements with no fixed part: exactly 128
    // bytes move, and the count is only read.
    char version[128];
    // Filled with a non-zero byte, so the string comparison holds only if the terminator came from
    // the data path too.
    memset(version, 'z', sizeof version);
    uint32_t count = 128;
    // The size is elements times one byte plus the fixed part: 128 + 0 = 128.
    EXPECT_EQ(qk_dpa_call_indirect1(284, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, version, 0, &count), 0u);
    EXPECT_STREQ(version, "9.9(dpfake)");
    EXPECT_EQ(count, 128u);
    auto c = dpfake_calls_of(284).at(0);
    EXPECT_EQ(c.version, QK_DPA_VERSION);
    EXPECT_EQ(c.elements1, 128u);
    EXPECT_EQ(c.len1, 128u);
    EXPECT_TRUE(c.in.empty());

    // Counted with a fixed part going in: elements + fixed bytes.
    uint8_t in[20] = {1, 2, 3};
    count = 12;
    // Here the fixed part is 8 bytes and the count 12, so 12 + 8 = 20 bytes go in, the full array.
    EXPECT_EQ(qk_dpa_call_indirect1(600, 5, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, in, 8, &count), 0u);
    c = dpfake_calls_of(600).at(0);
    EXPECT_EQ(c.ident, 5u);
    EXPECT_EQ(c.len1, 20u);
    EXPECT_EQ(c.in[2], 3);

    // Request in buffer 1, answer in buffer 2.
    uint8_t req[4] = {0x0F, 0xF0, 0x00, 0xAA}, ans[8] = {};
    EXPECT_EQ(qk_dpa_call_indirect2(601, 9, 0x0B, req, sizeof req, nullptr, ans, sizeof ans, nullptr), 0u);
    // The data path answers with the complement of the request, repeated to fill the second
    // buffer: 0x0F becomes 0xF0, 0xAA becomes 0x55, and the four bytes appear twice.
    const uint8_t want[8] = {0xF0, 0x0F, 0xFF, 0x55, 0xF0, 0x0F, 0xFF, 0x55};
    EXPECT_EQ(memcmp(ans, want, sizeof ans), 0);
    c = dpfake_calls_of(601).at(0);
    EXPECT_EQ(c.len1, 4u);
    EXPECT_EQ(c.len2, 8u);

    // The simple call sends no second buffer even when asked for one.
    uint32_t word = 0x01020304;
    EXPECT_EQ(qk_dpa_call_indirect_simple(602, 1, QK_DPA_FLAG_IN, &word, sizeof word), 0u);
    c = dpfake_calls_of(602).at(0);
    EXPECT_EQ(c.len1, 4u);
    EXPECT_EQ(c.len2, 0u);

    // Counted calls without a count are refused before any call.
    EXPECT_EQ(qk_dpa_call_indirect1(603, 0, QK_DPA_FLAG_COUNT | QK_DPA_FLAG_OUT, version, 0, nullptr), 2u);
    uint32_t one = 1;
    // One missing count is enough: the first buffer has its count, the second has none, and the
    // call is still refused with 2.
    EXPECT_EQ(qk_dpa_call_indirect2(604, 0, 0x0F, req, 4, &one, ans, 4, nullptr), 2u);
    EXPECT_TRUE(dpfake_calls_of(603).empty());
    EXPECT_TRUE(dpfake_calls_of(604).empty());
}

TEST_F(DpaCall, RefusalsAndAMissingDeviceComeBackNonZero)
{
    uint32_t word = 0;
    EXPECT_EQ(qk_dpa_call_indirect_simple(77, 0, QK_DPA_FLAG_IN, &word, 4), 1u);  // the handler's failure
    // One byte over the largest size is refused with 2 on the caller's side, unlike the 1 above,
    // which comes from a call that was made.
    std::vector<uint8_t> big(QK_DPA_MAX_DATA_SIZE + 1);
    EXPECT_EQ(qk_dpa_call_indirect_simple(610, 0, QK_DPA_FLAG_IN, big.data(), (uint32_t)big.size()), 2u);
    EXPECT_TRUE(dpfake_calls_of(610).empty());

    // Closes the channel while the device still exists. TearDown calls the exit a second time, so
    // it has to tolerate a channel that is already closed.
    qk_dpa_api_exit();
    qk_dpa_call_fd = -1;
    EXPECT_NE(qk_dpa_call_indirect_simple(611, 0, QK_DPA_FLAG_IN, &word, 4), 0u);
    EXPECT_TRUE(dpfake_calls_of(611).empty());
}

TEST_F(DpaCall, LogLinesGoToTheDataPathsRingAsOperation502)
{
    uint32_t saved = qk_debug_log_file;
    qk_debug_log_file = 0;
    QK_LOG(qk_debug_print_dpa_main, QKDEBUG_ERROR, "forwarded %d\n", 42);
    // Restored before the checks, because a failing ASSERT leaves the test at once.
    qk_debug_log_file = saved;
    auto calls = dpfake_calls_of(QK_LOG_OP_ADD_ENTRY);
    ASSERT_EQ(calls.size(), 1u);
    // The whole fixed-size entry is sent, not just the text, so the text is found at its offset
    // within the record.
    ASSERT_EQ(calls[0].in.size(), sizeof(qk_log_entry_t));
    EXPECT_EQ(calls[0].ident, (uint32_t)QK_LOG_WHICH_EVENT);
    EXPECT_STREQ((const char *)calls[0].in.data() + offsetof(qk_log_entry_t, text), "forwarded 42\n");
}

// Stand-in host commands on PATH for one test.
struct host_commands {
    // Puts a directory of scripts at the front of PATH for the lifetime of the object, so commands
    // started by name find the scripts first. Each test passes its own tag, which keeps the
    // directories apart.
    std::string dir, saved_path;
    explicit host_commands(const std::string &tag)
    {
        // The "/x" tail is a placeholder for a file name, used while the directories are created.
        // Cutting two characters from the resolved path leaves the directory itself.
        std::string host = "/tmp/bin-" + tag + "/x";
        dir = hsw_host_path(host.c_str());
        dir.resize(dir.size() - 2);
        hsw_host_mkdirs(host.c_str());
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir + ":" + saved_path).c_str(), 1);
    }
    ~host_commands() { setenv("PATH", saved_path.c_str(), 1); }
    // Writing a name again replaces the earlier script, which lets a test change a command's
    // answer between calls.
    void script(const std::string &name, const std::string &body)
    {
        std::string p = dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it is made executable and run.
        std::ofstream(p) << "#!/bin/sh\n" << body;
        chmod(p.c_str(), 0755);
    }
};

// Reads the first eight bytes in the host's byte order; the vector must hold at least that many.
uint64_t u64_of(const std::vector<uint8_t> &b)
{
    uint64_t v = 0;
    memcpy(&v, b.data(), sizeof v);
    return v;
}

TEST_F(DpaCall, HostFactsAndAtMost32NicNamesReachTheDataPath)
{
    host_commands cmds("facts");
    // 33 NICs in the host's key-value listing, with lines around them.
    std::string listing = "printf 'NicList:\\n'\n";
    // The names run from vmnic0 to vmnic32, one more than the data path is given.
    for (int i = 0; i < 33; i++)
        listing += "printf '   Nic.Name.string=vmnic" + std::to_string(i) + "\\n   Nic.Driver.string=e1000\\n'\n";
    cmds.script("esxcli", listing);

    EXPECT_EQ(dpa_platform_init(), 0);

    uint64_t mem;
    uint32_t cores, sockets;
    // The expected facts are read from the host itself, so the test holds on a machine of any
    // size.
    ASSERT_EQ(DVSMisc_GetMemorySize(&mem), 0);
    ASSERT_EQ(DVSMisc_GetCpuCores(&cores), 0);
    ASSERT_EQ(DVSMisc_GetCpuPackages(&sockets), 0);
    auto facts = dpfake_calls_of(QK_OP_SET_CARD_SYSTEM_INFO);
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_EQ(facts[0].ident, QK_CARD_INFO_CORES);
    EXPECT_EQ(u64_of(facts[0].in), cores);
    EXPECT_EQ(facts[1].ident, QK_CARD_INFO_SOCKETS);
    EXPECT_EQ(u64_of(facts[1].in), sockets);
    EXPECT_EQ(facts[2].ident, QK_CARD_INFO_MEMORY);
    EXPECT_EQ(u64_of(facts[2].in), mem);
    EXPECT_GT(mem, 0u);

    auto names = dpfake_calls_of(QK_OP_SET_PORT_PNIC_NAME);
    // vmnic32 is left out, and the count sent below is 32, the number of names passed on rather
    // than the 33 found.
    ASSERT_EQ(names.size(), 32u);
    for (uint32_t i = 0; i < 32; i++) {
        EXPECT_EQ(names[i].ident, i);
        EXPECT_STREQ((const char *)names[i].in.data(), ("vmnic" + std::to_string(i)).c_str());
    }
    auto count = dpfake_calls_of(QK_OP_SET_PORT_PNIC_COUNT);
    ASSERT_EQ(count.size(), 1u);
    // 32 as a 32-bit number with its lowest byte first.
    EXPECT_EQ(count[0].in, (std::vector<uint8_t>{32, 0, 0, 0}));

    // No listing command on the host: no names, a count of 0.
    dpfake_clear();
    unlink((cmds.dir + "/esxcli").c_str());
    // PATH is narrowed to the now empty directory, so a command of that name elsewhere on the
    // machine cannot be found. The destructor of cmds restores the saved value.
    setenv("PATH", cmds.dir.c_str(), 1);
    EXPECT_EQ(dpa_platform_init(), 0);
    EXPECT_TRUE(dpfake_calls_of(QK_OP_SET_PORT_PNIC_NAME).empty());
    EXPECT_EQ(dpfake_calls_of(QK_OP_SET_PORT_PNIC_COUNT).at(0).in, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(DpaCall, ManagementAddressIsTheLastWordOfTheHostsAnswerInNetworkOrder)
{
    host_commands cmds("mgmt");
    struct row {
        const char *answer;
        uint8_t bytes[4];
    };
    // Each part follows C notation: 010 is octal and gives 8, 0x0a gives 10. An empty answer
    // counts as address 0 and is still sent.
    const row rows[] = {
        {"Value of HostIPAddr is 10.1.2.3", {10, 1, 2, 3}},
        {"Value of HostIPAddr is 010.1.2.3", {8, 1, 2, 3}},
        {"Value of HostIPAddr is 0x0a.0.0.1", {10, 0, 0, 1}},
        {"", {0, 0, 0, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.answer);
        cmds.script("esxcfg-advcfg", std::string("echo '") + r.answer + "'\n");
        dpfake_clear();
        uint32_t addr = 0xFFFFFFFF;
        EXPECT_EQ(qk_dpa_platform_get_management_ip(&addr), 0);
        // Comparing bytes in memory checks network order regardless of the host's own byte order.
        EXPECT_EQ(memcmp(&addr, r.bytes, 4), 0);
        auto sent = dpfake_calls_of(QK_OP_SET_CARD_MANAGEMENT_IP);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(memcmp(sent[0].in.data(), r.bytes, 4), 0);
    }
    EXPECT_EQ(qk_dpa_platform_get_management_ip(nullptr), 1);
}

TEST_F(DpaCall, DriverInformationIsAskedOnlyForUplinks)
{
    uint8_t out[196] = {};
    // These LTLs are refused before anything is asked of the data path, while 20 below goes on to
    // the reads.
    for (uint32_t ltl : {17u, 50u, 1047u})
        EXPECT_EQ(qk_port_get_drv_settings(ltl, out), 1) << ltl;
    EXPECT_EQ(qk_port_get_drv_settings(18, nullptr), 1);
    EXPECT_TRUE(dpfake_calls().empty());
    dpfake_clear();

    // An uplink: its record and the device directory are read, then the
    // NIC's device (absent here) cannot be opened.
    EXPECT_EQ(qk_port_get_drv_settings(20, out), 1);
    std::vector<dpfake_call> calls;
    for (const dpfake_call &c : dpfake_calls())
        if (c.opcode != QK_LOG_OP_ADD_ENTRY)  // the error line goes to the data path's log
            calls.push_back(c);
    // The size is asserted first because the lines below index both entries.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].opcode, QK_OP_GET_PORT_INFO);
    EXPECT_EQ(calls[0].ident, 20u);
    EXPECT_EQ(calls[0].len1, QK_PORT_INFO_SIZE);
    EXPECT_EQ(calls[1].opcode, QK_OP_GET_DEVICE_PATH);
    EXPECT_EQ(calls[1].len1, 128u);
}

TEST(DpaHostInfo, DottedTextFoldsEachPartInCNotation)
{
    EXPECT_EQ(conv_ip_address("10.1.2.3"), 0x0A010203u);
    EXPECT_EQ(conv_ip_address("010.1.2.3"), 0x08010203u);
    EXPECT_EQ(conv_ip_address("0x10.0.0.255"), 0x100000FFu);
    // A single part is not moved to the top byte; the folding shifts only when another part
    // follows, so "7" stays 7.
    EXPECT_EQ(conv_ip_address("7"), 7u);
    EXPECT_EQ(conv_ip_address(""), 0u);
}

}  // namespace
