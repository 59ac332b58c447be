// Module records: ids, the current module, use counts, heap binding, reboot
// handlers and the release hooks the loader uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vmk/vmk_module.h"

namespace {

TEST(Module, CurrentIdFollowsTheScopeAndRegistrationNeedsAModule)
{
    vmk_ModuleID a = hsw_module_create("mod_a");
    ASSERT_NE(a, VMK_INVALID_MODULE_ID);
    EXPECT_EQ(hsw_module_create("mod_a"), VMK_INVALID_MODULE_ID);
    EXPECT_EQ(hsw_module_create(""), VMK_INVALID_MODULE_ID);
    EXPECT_EQ(hsw_module_create(std::string(32, 'x').c_str()), VMK_INVALID_MODULE_ID);
    EXPECT_EQ(hsw_module_find("mod_a"), a);
    EXPECT_STREQ(hsw_module_name(a), "mod_a");
    EXPECT_STREQ(hsw_module_name(VMK_INVALID_MODULE_ID), "host");

    vmk_ModuleID id = 0;
    EXPECT_EQ(vmk_ModuleCurrentID, VMK_INVALID_MODULE_ID);
    EXPECT_EQ(vmk_ModuleRegister(&id, VMK_API_REVISION), VMK_BAD_PARAM);  // host code
    {
        hsw_module_scope s(a);
        EXPECT_EQ(vmk_ModuleCurrentID, a);
        EXPECT_EQ(vmk_ModuleRegister(&id, VMK_REVISION_FROM_NUMBERS(3, 0, 0, 0)), VMK_NOT_SUPPORTED);
        ASSERT_EQ(vmk_ModuleRegister(&id, VMK_API_REVISION), VMK_OK);
        EXPECT_EQ(id, a);
        EXPECT_EQ(vmk_ModuleRegister(&id, VMK_API_REVISION), VMK_EXISTS);
    }
    EXPECT_EQ(vmk_ModuleCurrentID, VMK_INVALID_MODULE_ID);
    EXPECT_TRUE(hsw_module_is_registered(a));
    EXPECT_EQ(vmk_ModuleUnregister(a), VMK_OK);
    EXPECT_FALSE(hsw_module_is_registered(a));
    EXPECT_EQ(hsw_module_destroy(a), VMK_OK);
    EXPECT_EQ(vmk_ModuleUnregister(a), VMK_NOT_FOUND);
}

TEST(Module, UseCountBlocksTheUnload)
{
    vmk_ModuleID m = hsw_module_create("mod_use");
    ASSERT_EQ(vmk_ModuleIncUseCount(m), VMK_OK);
    EXPECT_EQ(hsw_module_use_count(m), 1);
    EXPECT_EQ(hsw_module_begin_unload(m), VMK_BUSY);
    EXPECT_EQ(hsw_module_destroy(m), VMK_BUSY);
    EXPECT_EQ(vmk_ModuleDecUseCount(m), VMK_OK);
    EXPECT_EQ(vmk_ModuleDecUseCount(m), VMK_FAILURE);  // never below 0
    ASSERT_EQ(hsw_module_begin_unload(m), VMK_OK);
    EXPECT_EQ(vmk_ModuleIncUseCount(m), VMK_BUSY);  // going away
    hsw_module_cancel_unload(m);
    EXPECT_EQ(vmk_ModuleIncUseCount(m), VMK_OK);
    EXPECT_EQ(vmk_ModuleDecUseCount(m), VMK_OK);
    EXPECT_EQ(hsw_module_destroy(m), VMK_OK);
    EXPECT_EQ(vmk_ModuleIncUseCount(m), VMK_NOT_FOUND);
    EXPECT_EQ(hsw_module_use_count(m), -1);
}

TEST(Module, HeapBindingIsKeptPerModule)
{
    vmk_ModuleID m = hsw_module_create("mod_heap");
    EXPECT_EQ(vmk_ModuleGetHeapID(m), VMK_INVALID_HEAP_ID);
    auto heap = reinterpret_cast<vmk_HeapID>(0x1000);
    ASSERT_EQ(vmk_ModuleSetHeapID(m, heap), VMK_OK);
    EXPECT_EQ(vmk_ModuleGetHeapID(m), heap);
    EXPECT_EQ(vmk_ModuleSetHeapID(m + 1000, heap), VMK_NOT_FOUND);
    EXPECT_EQ(hsw_module_destroy(m), VMK_OK);
}

std::vector<std::pair<std::string, vmk_ModuleID>> reboots;

void on_reboot(void *data)
{
    reboots.push_back({static_cast<const char *>(data), vmk_ModuleCurrentID});
}

TEST(Module, RebootHandlersRunNewestModuleFirstAsTheirModule)
{
    reboots.clear();
    vmk_ModuleID a = hsw_module_create("mod_r1");
    vmk_ModuleID b = hsw_module_create("mod_r2");
    ASSERT_EQ(vmk_ModuleRegisterRebootHandler(a, on_reboot, (void *)"a"), VMK_OK);
    ASSERT_EQ(vmk_ModuleRegisterRebootHandler(b, on_reboot, (void *)"b"), VMK_OK);
    hsw_module_reboot();
    ASSERT_EQ(reboots.size(), 2u);
    EXPECT_EQ(reboots[0], std::make_pair(std::string("b"), b));
    EXPECT_EQ(reboots[1], std::make_pair(std::string("a"), a));
    EXPECT_EQ(vmk_ModuleUnregisterRebootHandler(a), VMK_OK);
    EXPECT_EQ(vmk_ModuleUnregisterRebootHandler(a), VMK_NOT_FOUND);
    EXPECT_EQ(hsw_module_destroy(a), VMK_OK);
    EXPECT_EQ(hsw_module_destroy(b), VMK_OK);
}

uint32_t widgets_held = 0;

uint32_t widget_hook(vmk_ModuleID, int release)
{
    uint32_t n = widgets_held;
    if (release)
        widgets_held = 0;
    return n;
}

TEST(Module, ReleaseAllReportsAndReleasesWhatAModuleLeft)
{
    hsw_module_add_release_hook("widget", widget_hook);
    vmk_ModuleID m = hsw_module_create("mod_leak");
    {
        hsw_module_scope s(m);
        vmk_ModuleID id;
        ASSERT_EQ(vmk_ModuleRegister(&id, VMK_API_REVISION), VMK_OK);
    }
    ASSERT_EQ(vmk_ModuleRegisterRebootHandler(m, on_reboot, nullptr), VMK_OK);
    widgets_held = 3;
    std::vector<std::pair<std::string, uint32_t>> seen;
    auto report = [](const char *kind, uint32_t n, void *ctx) {
        static_cast<std::vector<std::pair<std::string, uint32_t>> *>(ctx)->push_back({kind, n});
    };
    EXPECT_EQ(hsw_module_release_all(m, 0, report, &seen), 5u);  // counting only
    EXPECT_EQ(widgets_held, 3u);
    seen.clear();
    EXPECT_EQ(hsw_module_release_all(m, 1, report, &seen), 5u);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{
                        {"module registration", 1}, {"reboot handler", 1}, {"widget", 3}}));
    EXPECT_FALSE(hsw_module_is_registered(m));
    EXPECT_EQ(widgets_held, 0u);
    EXPECT_EQ(hsw_module_release_all(m, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(hsw_module_destroy(m), VMK_OK);
}

}  // namespace
