// Flow field types: lookups and their defaults, the built names, the
// derived attributes, ordering and the conversion registry; the NetFlow heap.
#include <cstring>

#include "flowrec_fixture.h"

namespace {

using FlowField = FlowRec;

TEST_F(FlowField, UnknownIdsAnswerDefaults)
{
    for (uint32_t id : {0u, 178u}) {
        EXPECT_EQ(flow_field_get_group(id), 0u);
        EXPECT_EQ(flow_field_get_size(id), 0u);
        EXPECT_EQ(flow_field_is_key(id), 0u);
        EXPECT_STREQ(flow_field_get_cli_name(id), "");
        EXPECT_STREQ(flow_field_get_long_name(id), "");
        EXPECT_EQ(flow_field_get_alignment(id, 4), 0u);
        EXPECT_EQ(flow_field_get_display_justification(id), nullptr);
        EXPECT_EQ(flow_field_get_merge_func(id), nullptr);
    }
    EXPECT_STREQ(flow_field_group_get_cli_name(20), "");
}

TEST_F(FlowField, NamesBuiltFromTheWords)
{
    struct {
        uint32_t id;
        const char *cli, *short_name, *long_name;
    } cases[] = {
        {2, "datalink source-vlan-id", "l2 src vlan id", "Layer 2 Source VLAN ID"},
        {55, "ipv4 header-length", "ipv4 header len", "IPv4 Header Length"},
        {111, "transport source-port", "trns src port", "Trns Source Port"},
        {130, "interface name", "intf varname", "Interface Varname"},
        {137, "interface name", "intf name", "Interface Name"},
        {158, "counter bytes long", "bytes long", "Counter Bytes Long"},
        {166, "counter bytes permanent", "bytes long perm", "Counter Bytes Long Permanent"},
        {176, "", "hardware field", "Hardware Field"},
        {177, "datalink vxlan", "datalink vxlan seg id", "Datalink Vxlan Seg ID"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ(flow_field_get_cli_name(c.id), c.cli) << c.id;
        EXPECT_STREQ(flow_field_get_short_name(c.id), c.short_name) << c.id;
        EXPECT_STREQ(flow_field_get_long_name(c.id), c.long_name) << c.id;
    }
    const char *groups[] = {"", "layer2", "mac", "datalink", "mpls", "ip", "ipv4", "ipv6", "trns", "tcp", "udp",
                            "icmp-ipv4", "icmp-ipv6", "igmp", "interface", "misc", "flow", "v9-scope", "counter",
                            "timestamp"};
    for (uint32_t g = 1; g <= 19; g++)
        EXPECT_STREQ(flow_field_group_get_cli_name(g), groups[g]) << g;
    EXPECT_STREQ(flow_field_get_desc(158), "Total number of bytes (64 bit counter)");
}

TEST_F(FlowField, AlignmentWidthAndJustification)
{
    struct {
        uint32_t id, size, align, width;
    } cases[] = {
        {11, 1, 1, 4},   {11, 16, 8, 2 + 32 + 9}, {20, 6, 2, 14}, {158, 8, 8, 20},
        {38, 2, 2, 6},     {125, 1, 1, 4},  {100, 16, 8, 75},        {137, 32, 8, 32}, {87, 3, 1, 8},
    };
    for (auto &c : cases) {
        EXPECT_EQ(flow_field_get_alignment(c.id, c.size), c.align) << c.id << "/" << c.size;
        EXPECT_EQ(flow_field_get_display_width(c.id, c.size), c.width) << c.id << "/" << c.size;
    }
    EXPECT_EQ(flow_field_get_alignment(11, 0), 1u);
    EXPECT_STREQ(flow_field_get_display_justification(2), "-");
    EXPECT_STREQ(flow_field_get_display_justification(74), "");
    EXPECT_STREQ(flow_field_param_to_string(3), "Packet Section Size");
    EXPECT_STREQ(flow_field_param_to_string(7), "None");
}

TEST_F(FlowField, SortByDisplayType)
{
    uint8_t f1 = 0x12, f2 = 0x02;
    EXPECT_EQ(flow_field_sort(125, 1, &f1, &f2), 0);  // flags: always equal
    uint64_t one = 1, big = 1ull << 32;
    EXPECT_LT(flow_field_sort(158, 8, &one, &big), 0);
    EXPECT_GT(flow_field_sort(158, 8, &big, &one), 0);
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 9, 0};
    EXPECT_LT(flow_field_sort(1, 4, a, b), 0);
    EXPECT_EQ(flow_field_sort(1, 2, a, b), 0);
    EXPECT_EQ(flow_field_sort(158, 8, nullptr, &one), 0);
}

TEST_F(FlowField, ConversionRegistryRefusesDuplicates)
{
    flow_field_convert *c = flow_field_get_first_convert();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(flow_field_convert_get_src_field(c), 61u);
    EXPECT_EQ(flow_field_convert_get_dst_field(c), 63u);
    int n = 0;
    for (; c; c = flow_field_get_next_convert(c))
        n++;
    EXPECT_EQ(n, 6);
    EXPECT_EQ(flow_field_add_convert(61, 63, flow_field_tos_to_dscp), 6);
    EXPECT_EQ(flow_field_add_convert(0, 63, flow_field_tos_to_dscp), 2);
    n = 0;
    for (c = flow_field_get_first_convert(); c; c = flow_field_get_next_convert(c))
        n++;
    EXPECT_EQ(n, 6);
    uint8_t tos = 0xB8, out = 0;
    flow_field_convert_get_function(flow_field_get_first_convert())(&tos, &out);
    EXPECT_EQ(out, 0x2E);
}

TEST_F(FlowField, HeapCountsClassesZeroToFour)
{
    int32_t before2 = qk_nf_heap_counters[2];
    void *p = qk_nf_heap_alloc("test", 2, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(p)[39], 0);
    EXPECT_EQ(qk_nf_heap_counters[2], before2 + 1);
    qk_nf_heap_free("test", 2, p);
    EXPECT_EQ(qk_nf_heap_counters[2], before2);
    int32_t all[5];
    memcpy(all, qk_nf_heap_counters, sizeof all);
    p = qk_nf_heap_alloc("test", 7, 8);
    EXPECT_EQ(memcmp(all, qk_nf_heap_counters, sizeof all), 0);
    qk_nf_heap_free("test", 7, p);
}

TEST(FlowHeap, AllocationWithoutHeapAnswersNull)
{
    qk_heap_t *saved = qk_nf_heap;
    qk_nf_heap = nullptr;
    EXPECT_EQ(qk_nf_heap_alloc("test", 0, 8), nullptr);
    qk_nf_heap = saved;
}

}  // namespace
