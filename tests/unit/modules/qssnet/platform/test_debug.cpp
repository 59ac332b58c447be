// Debug printing to the host log, fixed answers, the no-op hooks and the
// procfs-style entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/qk_platform_debug.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_proc.h"
#include "platform_test_env.h"
#include "qk_heap.h"
#include "qkdebug_flags.h"

namespace {

std::string lines_of(const std::string &log, const std::string &prefix)
{
    std::string out;
    size_t p = 0;
    while ((p = log.find('\n', p)) != std::string::npos) {
        size_t start = p + 1;
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string line = log.substr(start, end - start);
        // Each host-log line starts with the host's time stamp and a blank.
        size_t blank = line.find(' ');
        if (blank != std::string::npos && line.compare(blank + 1, prefix.size(), prefix) == 0)
            out += line.substr(blank + 1) + "|";
        p = start;
    }
    return out;
}

}  // namespace

TEST(DebugPrint, Hexprint)
{
    uint8_t data[17];
    for (int i = 0; i < 17; i++)
        data[i] = (uint8_t)(0xa0 + i);
    size_t mark = hostlog_size();
    hexprint(data, 17, 2, 1);
    std::string log = std::string("\n").append(hostlog_since(mark));
    EXPECT_EQ(lines_of(log, "  000"),
              "  00000: a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af |  00016: b0 |");
    mark = hostlog_size();
    hexprint(data, 3, 25, 30);  // indent and gap at most 10
    log = std::string("\n").append(hostlog_since(mark));
    EXPECT_EQ(lines_of(log, "          00000:"), "          00000:          a0 a1 a2 |");
    mark = hostlog_size();
    hexprint(data, 0, 0, 0);
    EXPECT_EQ(hostlog_since(mark), "");
}

// The dump reads only mapped bytes, however long the frame and the maximum.
TEST(DebugPrint, PacketDumpStaysWithinTheMappedBytes)
{
    vmk_PktHandle *p = nullptr;
    ASSERT_EQ(vmk_PktAlloc(100, &p), VMK_OK);
    uint8_t bytes[100];
    for (int i = 0; i < 100; i++)
        bytes[i] = (uint8_t)i;
    vmk_PktCopyBytesIn(p, 0, bytes, 100);
    ASSERT_EQ(hsw_pkt_set_mapped_len(p, 20), VMK_OK);
    size_t mark = hostlog_size();
    printk_platform_packet(p, 64, 1);
    std::string log = std::string("\n").append(hostlog_since(mark));
    EXPECT_NE(log.find("len      100 buflen        20"), std::string::npos) << log;
    EXPECT_EQ(lines_of(log, "    000"),
              "    00000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f |    00016: 10 11 12 13 |");
    EXPECT_EQ(check_platform_packet(p), 0);

    mark = hostlog_size();
    printk_platform_packet_mac_header(p, 4, 0);
    log = hostlog_since(mark);
    EXPECT_NE(log.find("DA 00:01:02:03:04:05  SA 06:07:08:09:0a:0b  type 0c0d"), std::string::npos) << log;
    vmk_PktRelease(p);

    // A frame of 14 bytes has its addresses and type: the header line.
    ASSERT_EQ(vmk_PktAlloc(14, &p), VMK_OK);
    mark = hostlog_size();
    printk_platform_packet_mac_header(p, 64, 0);
    EXPECT_NE(hostlog_since(mark).find("type 0000"), std::string::npos);
    vmk_PktRelease(p);

    ASSERT_EQ(vmk_PktAlloc(10, &p), VMK_OK);
    mark = hostlog_size();
    printk_platform_packet_mac_header(p, 64, 0);
    log = hostlog_since(mark);
    EXPECT_NE(log.find("length 10 too small"), std::string::npos);
    EXPECT_EQ(log.find("00000:"), std::string::npos);
    vmk_PktRelease(p);

    mark = hostlog_size();
    printk_platform_packet(nullptr, 1, 1);
    printk_platform_packet_list(nullptr, 1, 1);
    printk_platform_packet_mac_header(nullptr, 1, 1);
    printk_platform_device(nullptr);
    log = hostlog_since(mark);
    EXPECT_NE(log.find("BUG: printk_platform_packet(NULL)"), std::string::npos);
    EXPECT_NE(log.find("BUG: printk_platform_packet_list(NULL)"), std::string::npos);
    EXPECT_NE(log.find("BUG: printk_platform_packet_mac_header(NULL)"), std::string::npos);
    EXPECT_NE(log.find("Nothing dumped here yet"), std::string::npos);
}

TEST(FixedAnswers, Constants)
{
    EXPECT_EQ(qk_platform_page_size(), 4096u);
    EXPECT_EQ(qk_platform_cpu_sockets(), 1u);
    EXPECT_EQ(qk_platform_physical_memory(), 0u);
    EXPECT_EQ(qk_platform_proc_entry_size(), sizeof(void *));
    EXPECT_EQ(qk_platform_create_proc(nullptr), 0);
    EXPECT_EQ(qk_platform_destroy_proc(nullptr), 0);
    EXPECT_EQ(qk_platform_start_kernel_thread("x"), 0);
    EXPECT_EQ(qk_platform_start_user_process("x"), 0);
    EXPECT_EQ(qk_platform_check_user_pointer(0xdeadbeef, 100, 1), 0);
}

TEST(NopHooks, ZeroHooksAnswerZero)
{
#define CALL_ZERO(name) EXPECT_EQ(name(1u, (void *)nullptr, 2u), 0) << #name;
#define CALL_VOID(name) name(1u, (void *)nullptr);
    QK_PLATFORM_NOP_ZERO_HOOKS(CALL_ZERO)
    QK_PLATFORM_NOP_VOID_HOOKS(CALL_VOID)
#undef CALL_ZERO
#undef CALL_VOID
    size_t before = ring_count(0, "cbridge rebooting...");
    qk_debug_print_qssnet |= QKDEBUG_NOTICE;
    cbridge_reboot_handler(nullptr);
    EXPECT_EQ(ring_count(0, "cbridge rebooting..."), before + 1);
}

TEST(ProcEntries, NamesParentsAndTheInfraHeap)
{
    qk_heap_t *infra = qk_heap_infra();
    ASSERT_NE(infra, nullptr);
    uint32_t used = qk_heap_get_bytes_used_internal(infra);
    std::string n63(63, 'p'), n64(64, 'p');
    qk_proc_entry_t *dir = qk_create_proc_dir(nullptr, n63.c_str());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->is_dir, 1u);
    EXPECT_EQ(qk_create_proc(nullptr, n64.c_str(), nullptr, nullptr, nullptr), nullptr);
    static int data;
    auto rd = [](char *, int, int *, void *) { return 0; };
    qk_proc_entry_t *file = qk_create_proc(dir, "cbridge", &data, rd, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->parent, dir);
    EXPECT_STREQ(file->name, "cbridge");
    EXPECT_EQ(file->data, &data);
    EXPECT_EQ(file->read, (qk_proc_read_fn)rd);
    // A file is no parent: nothing is kept.
    uint32_t mid = qk_heap_get_bytes_used_internal(infra);
    EXPECT_EQ(qk_create_proc(file, "child", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(infra), mid);
    EXPECT_EQ(qk_destroy_proc(file), 0);
    EXPECT_EQ(qk_destroy_proc_dir(dir), 0);
    EXPECT_EQ(qk_destroy_proc(nullptr), -1);
    EXPECT_EQ(qk_destroy_proc_dir(nullptr), -1);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(infra), used);
}
