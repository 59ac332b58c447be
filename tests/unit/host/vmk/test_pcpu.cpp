#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vmk_test_util.h"

namespace {

constexpr uint32_t ncpus = 2;

struct per_cpu {
    uint32_t cpu;
    uint64_t runs;     // written only inside runs on that CPU, without atomics
    bool busy;
};

std::vector<uint32_t> constructed, destructed;

void ctor(vmk_PCPUID cpu, void *obj)
{
    auto *p = (per_cpu *)obj;
    p->cpu = cpu;
    constructed.push_back(cpu);
}

void dtor(vmk_PCPUID cpu, void *)
{
    destructed.push_back(cpu);
}

vmk_PCPUStorageHandle make_storage()
{
    vmk_PCPUStorageProps p{};
    p.name = vmk_test_name("HSW-CPU-INFO");
    p.size = sizeof(per_cpu);
    p.align = 64;
    p.constructor = ctor;
    p.destructor = dtor;
    vmk_PCPUStorageHandle h = VMK_PCPU_STORAGE_INVALID;
    EXPECT_EQ(vmk_PCPUStorageCreate(&p, &h), VMK_OK);
    return h;
}

TEST(VmkPcpu, StorageConstructedPerCpuAndFoundByCurrentCpu)
{
    ASSERT_EQ(hsw_cpu_set_count(ncpus), VMK_OK);
    EXPECT_EQ(vmk_NumPCPUs(), ncpus);
    constructed.clear();
    destructed.clear();
    vmk_PCPUStorageHandle h = make_storage();
    EXPECT_EQ(constructed, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(hsw_cpu_set_count(4), VMK_BUSY);   // storage sized for 2 exists
    std::thread([&] {
        ASSERT_EQ(hsw_cpu_set_home(1), VMK_OK);
        hsw_cpu_run_begin();
        EXPECT_EQ(vmk_PCPUGet(), 1u);
        void *obj = nullptr;
        ASSERT_EQ(vmk_PCPUStorageLookup(h, &obj), VMK_OK);
        EXPECT_EQ(((per_cpu *)obj)->cpu, 1u);
        EXPECT_EQ(((uintptr_t)obj) % 64, 0u);
        EXPECT_EQ(vmk_PCPUStorageRelease(h), VMK_OK);
        hsw_cpu_run_end();
        EXPECT_EQ(hsw_cpu_current(), -1);
    }).join();
    ASSERT_EQ(hsw_fault_arm("vmk_PCPUStorageCreate", 1), VMK_OK);
    vmk_PCPUStorageProps p{};
    p.size = 8;
    vmk_PCPUStorageHandle h2;
    EXPECT_EQ(vmk_PCPUStorageCreate(&p, &h2), VMK_FAILURE);
    hsw_fault_clear();
    EXPECT_EQ(vmk_PCPUStorageDestroy(h), VMK_OK);
    EXPECT_EQ(destructed, (std::vector<uint32_t>{0, 1}));
}

// Eight threads on two CPUs: a run on a CPU never overlaps another run on
// the same CPU, also across yields inside a run; the per-CPU counters,
// touched without atomics, add up.
TEST(VmkPcpu, RunsOnOneCpuNeverInterleave)
{
    ASSERT_EQ(hsw_cpu_set_count(ncpus), VMK_OK);
    constructed.clear();
    destructed.clear();
    vmk_PCPUStorageHandle h = make_storage();
    constexpr int nthreads = 8, runs = 500;
    std::atomic<int> overlaps{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < nthreads; t++)
        ts.emplace_back([&, t] {
            ASSERT_EQ(hsw_cpu_set_home((uint32_t)t % ncpus), VMK_OK);
            for (int i = 0; i < runs; i++) {
                hsw_cpu_run_begin();
                void *obj;
                ASSERT_EQ(vmk_PCPUStorageLookup(h, &obj), VMK_OK);
                auto *pc = (per_cpu *)obj;
                if (pc->busy)
                    overlaps++;
                pc->busy = true;
                pc->runs++;
                std::this_thread::yield();
                if (i % 10 == 0) {
                    pc->busy = false;
                    vmk_WorldYield();   // gives the CPU up and takes it back
                    if (pc->busy)
                        overlaps++;
                    pc->busy = true;
                }
                EXPECT_EQ(hsw_cpu_current(), (int32_t)(t % ncpus));
                pc->busy = false;
                vmk_PCPUStorageRelease(h);
                hsw_cpu_run_end();
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    uint64_t total = 0;
    for (uint32_t c = 0; c < ncpus; c++) {
        void *obj;
        ASSERT_EQ(vmk_PCPUStorageLookupCPU(h, c, &obj), VMK_OK);
        total += ((per_cpu *)obj)->runs;
    }
    EXPECT_EQ(total, (uint64_t)nthreads * runs);
    EXPECT_EQ(vmk_PCPUStorageDestroy(h), VMK_OK);
}

// A blocking call inside a run gives the CPU up: a thread waiting on an
// event does not hold off another run on its CPU.
TEST(VmkPcpu, BlockingCallsGiveTheCpuUp)
{
    ASSERT_EQ(hsw_cpu_set_count(1), VMK_OK);
    std::atomic<bool> waiting{false};
    static int event;
    std::thread sleeper([&] {
        hsw_cpu_run_begin();
        waiting = true;
        EXPECT_EQ(vmk_WorldWait((vmk_WorldEventID)&event, VMK_LOCK_INVALID, VMK_TIMEOUT_UNLIMITED_US, "WaitMisc"),
                  VMK_OK);
        EXPECT_EQ(hsw_cpu_current(), 0);
        hsw_cpu_run_end();
    });
    while (hsw_world_waiters((vmk_WorldEventID)&event) == 0)
        std::this_thread::yield();
    hsw_cpu_run_begin();   // would hang if the sleeper kept CPU 0
    EXPECT_EQ(vmk_WorldWakeup((vmk_WorldEventID)&event), VMK_OK);
    hsw_cpu_run_end();
    sleeper.join();
    ASSERT_EQ(hsw_cpu_set_count(ncpus), VMK_OK);
}

}  // namespace
