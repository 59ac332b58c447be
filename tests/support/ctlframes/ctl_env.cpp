#include "ctl_env.h"

#include <cstring>
#include <thread>

#include "platform/qk_platform_timer.h"
#include "qk_heap.h"
#include "qk_binheap.h"

namespace {

vmk_ModuleID g_module;

class ctl_environment : public ::testing::Environment {
public:
    void SetUp() override { ctl_env_up(); }
};

[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new ctl_environment);

}  // namespace

vmk_ModuleID ctl_test_module()
{
    return g_module;
}

void ctl_env_up()
{
    if (g_module != VMK_INVALID_MODULE_ID)
        return;
    g_module = hsw_module_create("qssnet");
    ASSERT_NE(g_module, VMK_INVALID_MODULE_ID);
    hsw_module_set_current(g_module);
    vmk_HeapCreateProps hp = {};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    hp.module = g_module;
    vmk_NameInitialize(&hp.name, "qssnet_default_heap");
    hp.initial = 1 << 20;
    hp.max = 256u << 20;
    vmk_HeapID heap = VMK_INVALID_HEAP_ID;
    ASSERT_EQ(vmk_HeapCreate(&hp, &heap), VMK_OK);
    ASSERT_EQ(vmk_ModuleSetHeapID(g_module, heap), VMK_OK);
    vmk_TimerQueueCreateProps tp = {};
    tp.moduleID = g_module;
    tp.heapID = heap;
    vmk_NameInitialize(&tp.name, QK_PLATFORM_TIMER_QUEUE_NAME);
    ASSERT_EQ(vmk_TimerQueueCreate(&tp, &qk_timer_queue), VMK_OK);
    qk_datapath_heap = qk_heap_create("datapath", 20480000, 73728000);
    ASSERT_NE(qk_datapath_heap, nullptr);
}

bool ctl_wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout, bool advance)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (advance && hsw_clock_is_virtual())
            hsw_clock_advance(100000);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void ctl_fill_list(vmk_PktList list, uint32_t n, uint32_t len, uint8_t tag)
{
    std::vector<uint8_t> f(len, 0);
    for (uint32_t i = 0; i < n; i++) {
        vmk_PktHandle *p = nullptr;
        ASSERT_EQ(vmk_PktAlloc(len, &p), VMK_OK);
        f[0] = tag;
        vmk_PktCopyBytesIn(p, 0, f.data(), len);
        vmk_PktListAppendPkt(list, p);
    }
}
