// The system profiles read on other threads while switch texts replace
// them: readers copy a profile under the list's read lock, so an update
// that frees the profiles never leaves a reader with a freed one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostprop/qk_switch_data.h"
#include "test_host.h"
#include "vmk/vmk.h"

namespace {

TEST(ProfileConcurrency, ReadersSeeWholeProfilesWhileTextsReplaceThem)
{
    hsw_test_host host;
    ASSERT_TRUE(host.start());
    std::atomic<bool> done{false};
    std::atomic<uint64_t> seen{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; r++)
        readers.emplace_back([&] {
            hsw_module_scope scope(host.qssnet_id());
            std::vector<qk_profile_sys_data> recs(4);
            while (!done.load()) {
                uint8_t flags = 0;
                uint32_t mtu = 0;
                if (qk_is_system_port("up", &flags) == 1 && qk_get_uplink_mtu_from_profile(&mtu, "up") == 1) {
                    EXPECT_TRUE(mtu == 1500 || mtu == 9000) << mtu;
                }
                qk_get_system_profile_data(recs.data(), (uint32_t)recs.size());
                seen.fetch_add(1);
                std::this_thread::yield();
            }
        });
    // The readers are running before the updates start, however loaded the
    // machine.
    while (seen.load() < 2)
        std::this_thread::yield();
    {
        hsw_module_scope scope(host.qssnet_id());
        for (int i = 0; i < 50; i++) {
            std::string t = "data-version 1.0\nprofile up trunk 10,20-22\nprofile up mtu 9000\nprofile vm access " +
                            std::to_string(2 + i % 100) + "\nend-version 1.0\n";
            EXPECT_EQ(qssnet_switch_data_update(1, t.c_str(), (uint32_t)t.size() + 1), 0u);
        }
    }
    done = true;
    for (auto &t : readers)
        t.join();
    EXPECT_GT(seen.load(), 0u);
    EXPECT_EQ(host.stop(), 0u);
}

}  // namespace
