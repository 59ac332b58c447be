// The table, the port key, iteration and counts, the port block.
#include "qk_datapath.h"
#include "pt_fixture.h"

using namespace pt;

TEST_F(PortTable, EntryLookupAndKeySelectsCopy)
{
    EXPECT_EQ(qk_get_ltl_port_entry(1048), nullptr);
    ASSERT_NE(qk_get_ltl_port_entry(1047), nullptr);
    EXPECT_EQ(qk_get_ltl_port_entry(1047)->valid, 0);

    create(5, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *e = entry(5);
    e->priv_info.admin_state = 7;
    e->cp_info.admin_state = 8;
    e->admin_state = 9;
    e->priv_info.port_mode = 4;
    e->cp_info.port_mode = 3;
    e->mode = 2;
    struct {
        uint32_t key;
        uint32_t admin, mode;
    } cases[] = {{5, 8, 3}, {5 | QK_PORT_KEY_PRIV, 7, 4}, {5 | QK_PORT_KEY_ACTUAL, 9, 2},
                 {5 | QK_PORT_KEY_PRIV | QK_PORT_KEY_ACTUAL, 7, 4}};
    for (auto &c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(qk_get_port_admin_state(c.key, &v), 0u);
        EXPECT_EQ(v, c.admin) << std::hex << c.key;
        EXPECT_EQ(qk_get_port_mode(c.key, &v), 0u);
        EXPECT_EQ(v, c.mode) << std::hex << c.key;
    }
    uint32_t v;
    EXPECT_EQ(qk_get_port_mode(5, nullptr), 2u);
    EXPECT_EQ(qk_get_port_mode(6, &v), 4u);
    // Plain-LTL accessors compare the whole key.
    EXPECT_EQ(qk_get_port_if_index(5, &v), 0u);
    EXPECT_EQ(qk_get_port_if_index(5 | QK_PORT_KEY_PRIV, &v), 4u);
}

TEST_F(PortTable, IterationAndCounts)
{
    create(2, QK_PORT_TYPE_VIRT);    // no host port: skipped by op 25
    create(80, QK_PORT_TYPE_VIRT);
    create(20, QK_PORT_TYPE_PHYS);
    create(1041, QK_PORT_TYPE_PC);
    int dev;
    qk_set_port_platform_device(80, &dev);
    uint32_t next = 0xdead;
    EXPECT_EQ(qk_get_next_valid_port((uint32_t)-1, &next), 0u);
    EXPECT_EQ(next, 80u);
    EXPECT_EQ(qk_get_next_valid_port(next, &next), 0u);
    EXPECT_EQ(next, 1041u);
    EXPECT_EQ(qk_get_next_valid_port(next, &next), 3u);
    next = 0xdead;
    EXPECT_EQ(qk_get_next_valid_port(1047, &next), 3u);
    EXPECT_EQ(qk_get_next_valid_port((uint32_t)-2, &next), 3u);
    EXPECT_EQ(next, 0xdeadu);

    struct {
        uint32_t type, count;
    } counts[] = {{255, 4}, {2, 2}, {1, 1}, {3, 1}, {7, 0}};
    for (auto &c : counts) {
        uint32_t n = 99;
        EXPECT_EQ(qk_get_number_of_valid_ports(c.type, &n), 0u);
        EXPECT_EQ(n, c.count) << c.type;
    }

    // A filter of no-filter values selects every valid port; a mode selects.
    qk_port_match_t all{};
    all.port_type = 255, all.port_mode = 255, all.port_state = 2, all.admin_state = 2, all.native_vlan = 0xffff;
    uint32_t found = 0;
    EXPECT_EQ(qk_match_next_valid_port((uint32_t)-1, &all, &found), 0u);
    EXPECT_EQ(found, 2u);
    qk_port_match_t trunks = all;
    trunks.port_mode = QK_PORT_MODE_TRUNK;
    trunk(80);
    EXPECT_EQ(qk_match_next_valid_port((uint32_t)-1, &trunks, &found), 0u);
    EXPECT_EQ(found, 80u);
    EXPECT_EQ(qk_match_next_valid_port(80, &trunks, &found), 3u);
}

TEST_F(PortTable, PortBlockOperations)
{
    qk_port_entry_t *e = entry(30);  // the port block ignores `valid`
    uint32_t bits = 0;
    for (uint32_t b : {0u, 2u, 31u})
        qk_portblock_set(30, &b);
    for (uint32_t b : {32u, 100u, 0xffffffffu})
        EXPECT_EQ(qk_portblock_set(30, &b), 0u);
    EXPECT_EQ(qk_portblock_get(30, &bits), 0u);
    EXPECT_EQ(bits, 0x80000005u);
    EXPECT_TRUE(qkportblock_is_enabled(e));
    uint32_t two = 2;
    qk_portblock_clear(30, &two);
    qk_portblock_get(30, &bits);
    EXPECT_EQ(bits, 0x80000001u);
    uint32_t all = 0xffffffffu;
    qk_portblock_clear(30, &all);
    qk_portblock_get(30, &bits);
    EXPECT_EQ(bits, 0u);
    bits = 0x1234;
    EXPECT_EQ(qk_portblock_get(2000, &bits), 0u);
    EXPECT_EQ(bits, 0x1234u);
}

TEST_F(PortTable, ConnectRequestAndDeviceAccessors)
{
    uint32_t one = 1;
    EXPECT_EQ(qk_set_port_connect_request(60, nullptr), 2u);
    EXPECT_EQ(qk_set_port_connect_request(60, &one), 4u);
    create(60, QK_PORT_TYPE_VIRT);
    EXPECT_EQ(qk_set_port_connect_request(60 | QK_PORT_KEY_PRIV, &one), 0u);
    EXPECT_EQ(entry(60)->connect_request, 1);
    int dev;
    EXPECT_EQ(qk_set_port_platform_device(60, &dev), 0u);
    EXPECT_EQ(qk_get_port_platform_device(60 | QK_PORT_KEY_ACTUAL), &dev);
    EXPECT_EQ(qk_get_port_platform_device(61), nullptr);
    EXPECT_EQ(qk_set_port_platform_device(61, &dev), 4u);
}

#include "agent/qk_dpa_ops.h"

// Every row is registered with the size of its record; exit removes them.
TEST_F(PortTable, OperationRowsWithRecordSizes)
{
    struct {
        uint16_t op;
        uint32_t size1;
    } rows[] = {{24, 4},  {25, 4},  {26, 12},  {27, 4},   {29, 4},   {30, 4},    {31, 4},   {32, 4},
                {42, 4},  {43, 4},  {74, 6},   {94, 4},   {96, 6},   {97, 4},    {98, 4},   {137, 4},
                {165, 4}, {169, 0}, {209, 4},  {232, 0},  {237, 4},  {364, 0},   {426, 8},  {429, 4},
                {483, 4101}, {492, 4}, {533, 516}, {556, 8}, {560, 4}, {561, 4}, {562, 4}, {595, 516},
                {880, 4}, {918, 6}, {958, 5}, {1016, 6}, {1120, 4}};
    for (auto &r : rows) {
        const qk_dpa_op_impl *impl = qk_dpa_op_table_lookup(r.op);
        ASSERT_NE(impl, nullptr) << r.op;
        EXPECT_EQ(impl->size1, r.size1) << r.op;
    }
    qk_porttable_exit();
    EXPECT_EQ(qk_dpa_op_table_lookup(74), nullptr);
    qk_datapath_porttable_start();
}

// The stages skip the port-block and SPAN checks on a zero word: it must be
// nonzero exactly when one of those fields is, whoever wrote it, and no
// neighbouring field may reach it.
TEST_F(PortTable, TheBlockAndSpanWordFollowsItsFields)
{
    qk_port_entry_t *e = entry(31);
    e->portblock_bits = 4;
    e->is_span_dest = 1;
    create(31, QK_PORT_TYPE_VIRT);
    EXPECT_EQ(qk_port_block_span(e), 0u);  // creation clears both

    e->pvlan_promis_trunk_table = reinterpret_cast<uint16_t *>(~(uintptr_t)0);
    for (uint32_t &w : e->span_session_id)
        w = ~0u;
    e->port_status = 0xffff;
    EXPECT_EQ(qk_port_block_span(e), 0u);
    e->pvlan_promis_trunk_table = nullptr;

    for (uint32_t b : {0u, 7u, 31u}) {
        EXPECT_EQ(qk_portblock_set(31, &b), 0u);
        EXPECT_NE(qk_port_block_span(e), 0u) << b;
        EXPECT_EQ(qk_portblock_clear(31, &b), 0u);
        EXPECT_EQ(qk_port_block_span(e), 0u) << b;
    }
    uint32_t b = 5, all = 0xffffffffu;
    qk_portblock_set(31, &b);
    qk_portblock_clear(31, &all);
    EXPECT_EQ(qk_port_block_span(e), 0u);

    for (uint8_t *count : {&e->is_spanning_ingress, &e->is_spanning_egress, &e->is_span_dest}) {
        for (uint8_t n : {1, 0x80, 0xff}) {
            *count = n;
            EXPECT_NE(qk_port_block_span(e), 0u);
        }
        *count = 0;
        EXPECT_EQ(qk_port_block_span(e), 0u);
    }
}

// The packet log's word of a destination port is the channel LTL of its entry
// in use; an LTL past the table or without an entry in use gives 0. The
// service-path device's port starts with its two service-binding words zero.
TEST_F(PortTable, ThePacketLogWordIsTheChannelOfAPortInUse)
{
    create(20, QK_PORT_TYPE_PHYS);
    create(21, QK_PORT_TYPE_PHYS);
    entry(20)->pc_ltl = 1041;
    entry(21)->pc_ltl = 0;
    entry(22)->pc_ltl = 1042;  // not in use
    struct {
        uint32_t ltl, word;
    } cases[] = {{20, 1041}, {21, 0}, {22, 0}, {1048, 0}, {0xFFFFFFFFu, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(qk_pktlog_dest_port_word(c.ltl), c.word) << c.ltl;

    create(6, QK_PORT_TYPE_VIRT);
    entry(6)->service_binding[0] = 7;
    entry(6)->service_binding[1] = 9;
    qk_port_entry_clear_service_binding(6);
    EXPECT_EQ(entry(6)->service_binding[0], 0u);
    EXPECT_EQ(entry(6)->service_binding[1], 0u);
    qk_port_entry_clear_service_binding(1048);  // no entry: nothing to do
}
