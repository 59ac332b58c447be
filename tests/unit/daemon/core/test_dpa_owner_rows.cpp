// The DPA rows that hand their work to the supervisor-connection table: the
// records they delete and the upgrade stage they give the data path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dpa_fifo.h"
#include "dpa_call.h"
#include "dpfake.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "vmk/vmk_module.h"

namespace {

int run(const std::string &line)
{
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    return qkcmd_parse_single(qssdpa_cmd_list, text.data(), (int)line.size(), 0);
}

std::vector<uint32_t> stages()
{
    std::vector<uint32_t> out;
    for (const dpfake_call &c : dpfake_calls_of(QK_OP_SET_UPGRADE_STAGE)) {
        uint32_t v = 0xffffffff;
        if (c.in.size() >= 4)
            memcpy(&v, c.in.data(), 4);
        out.push_back(v);
    }
    return out;
}

class DpaOwnerRows : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    // The runtime record that the table's start resets, as the other
    // tests of this process left it.
    decltype(qk_hsw_rt_info) saved_rt = qk_hsw_rt_info;
    void SetUp() override
    {
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        mod = hsw_module_create("dpfake_rows");
        ASSERT_NE(mod, VMK_INVALID_MODULE_ID);
        ASSERT_EQ(dpfake_register(mod, dpfake_config{}), 0);
        ASSERT_EQ(qk_dpa_api_init(), 0);
        ASSERT_EQ(qk_cpm_api_init(), 0);
    }
    void TearDown() override
    {
        qk_cpm_api_exit();
        qk_dpa_api_exit();
        qk_dpa_call_fd = -1;
        dpfake_unregister();
        hsw_module_destroy(mod);
        qk_mempool_exit(1);
        qk_heap_exit(1);
        qk_hsw_rt_info = saved_rt;
    }
};

TEST_F(DpaOwnerRows, DeleteAndUpgradeReachTheConnectionTable)
{
    const uint8_t a[6] = {0x02, 0x5a, 0x3d, 0, 0, 1}, b[6] = {0x02, 0x5a, 0x3d, 0, 0, 2};
    qk_cpm_info_t *r = nullptr;
    ASSERT_EQ(qk_cpm_info_create(a, &r), 0);
    ASSERT_EQ(qk_cpm_info_create(b, &r), 0);
    EXPECT_EQ(run("delete cpm info"), 0);
    EXPECT_EQ(qk_cpm_info_find(a), nullptr);
    EXPECT_EQ(qk_cpm_info_find(b), nullptr);

    dpfake_clear();
    EXPECT_EQ(run("upgrade start"), 0);
    EXPECT_EQ(stages(), std::vector<uint32_t>{1});
    EXPECT_EQ(run("upgrade cpm mac 02:5a:3d:40:05:01"), 0);
    std::vector<dpfake_call> sec = dpfake_calls_of(QK_OP_SET_SEC_CPM_MAC);
    ASSERT_EQ(sec.size(), 1u);
    ASSERT_GE(sec[0].in.size(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(sec[0].in.begin(), sec[0].in.begin() + 6),
              (std::vector<uint8_t>{0x02, 0x5a, 0x3d, 0x40, 0x05, 0x01}));
    EXPECT_EQ(run("upgrade cpm mac"), -1);
    EXPECT_EQ(run("upgrade complete"), 0);
    EXPECT_EQ(stages(), (std::vector<uint32_t>{1, 0}));
}

}  // namespace
