// Vzones are inserted and deleted on the agent's thread while frames are
// flooded on another in the loaded data path of the in-process test host:
// the flood's check for vzones reads the count the operations store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "flood/qk_flood.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "service/qk_service.h"
#include "test_host.h"
#include "vmk/vmk_module.h"

namespace {

constexpr uint32_t M1 = 60, M2 = 61, M3 = 62;  // M3 alone is in the vzone
constexpr uint16_t VLAN = 100;

TEST(VsimConcurrency, FramesFloodWhileVzonesComeAndGo)
{
    hsw_test_host host;
    ASSERT_TRUE(host.start());
    {
        hsw_module_scope scope(host.qssnet_id());
        for (uint32_t ltl : {M1, M2, M3}) {
            uint32_t type = QK_PORT_TYPE_VIRT, mode = 0, vlan = VLAN;
            ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            qk_port_st(qk_get_ltl_port_entry_valid(ltl)->cbl_state, QK_CBL_FORWARDING);
        }
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> floods{0};
        std::thread frames([&] {
            hsw_module_scope s(host.qssnet_id());
            qk_packet_context ctx;
            memset(&ctx, 0, sizeof ctx);
            ctx.src_ltl = M1;
            ctx.vlan = VLAN;
            memcpy(ctx.da, "\xff\xff\xff\xff\xff\xff", 6);
            while (!stop.load(std::memory_order_relaxed)) {
                uint32_t first = 1, uplink = 0;
                qk_need_flood_to_dest(&ctx, M2, &first, &uplink);
                floods++;
            }
        });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < 200 || (floods.load() == 0 && std::chrono::steady_clock::now() < until); i++) {
            qk_vsim_vzone r;
            memset(&r, 0, sizeof r);
            r.vzone_id = 2;
            r.num_member_ltls = 1;
            r.member_ltls[0] = M3;
            ASSERT_EQ(qk_vsim_insert_vzone_entry(0, &r), 0u);
            uint16_t id = 2;
            ASSERT_EQ(qk_vsim_delete_vzone_entry(0, &id), 0u);
        }
        stop = true;
        frames.join();
        EXPECT_GT(floods.load(), 0u);
        qk_vsim_dp_cleanup(0);
    }
    host.stop();
}

}  // namespace
