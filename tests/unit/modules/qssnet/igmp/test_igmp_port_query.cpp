// The leaf-mode general query into one virtual port, through the loaded data
// path of the in-process test host: an uplink and two VM ports on in-process
// backends. The query leaves from the proxy-ARP gateway's MAC straight to the
// port's device, and only with both the gateway and the OpFlex uplink known.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_store.h"
#include "dhcp/qk_arp.h"
#include "dvs/dvs.h"
#include "igmp/qk_igmp.h"
#include "leaf/qk_leaf.h"
#include "netdev/netdev_mem.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable_ops.h"
#include "test_host.h"

using namespace std::chrono_literals;

namespace {

const uint8_t MAC_A[6] = {0x02, 0, 0, 0x1a, 0, 1}, MAC_B[6] = {0x02, 0, 0, 0x1a, 0, 2};
const uint8_t UP_MAC[6] = {0x00, 0x1b, 0x21, 0x1a, 0, 0x18};
const uint8_t GW_MAC[6] = {0x00, 0x22, 0xbd, 0xf8, 0x19, 0xff};
// The tests look the ports up by these LTLs instead of deriving them from the ids dvs_port_add
// returns, so they rely on the uplink sitting at 18 and the first VM port at 50.
constexpr uint32_t UPLINK = 18, VM_A = 50;

// What the replacement hook below answers. A test writes it before a query to choose the OpFlex
// uplink; 0 plays the part of none known.
uint32_t pnic;
uint32_t opflex_pnic()
{
    return pnic;
}

class IgmpPortQuery : public ::testing::Test {
protected:
    // Host, switch and ports live for the whole suite, so whatever a test changes in them, such as
    // a port mode or a stored profile, has to be put back before it ends.
    static hsw_test_host host;
    static vmk_SwitchPortID up, a, b;
    hsw_module_scope *scope = nullptr;
    uint32_t (*saved_pnic)(void) = nullptr;
    uint8_t saved_gw[6] = {};

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", "dvsg", 1024, "igmpq"), VMK_OK);
        dvs_port_config c;
        c.name = "vmnic0";
        c.uplink = true;
        memcpy(c.mac, UP_MAC, 6);
        ASSERT_EQ(dvs_port_add("dvsg", &c, &up), VMK_OK);
        // Starting from defaults again drops the uplink flag. The second VM port reuses this
        // record and replaces just its name and MAC.
        c = dvs_port_config{};
        c.name = "vma";
        memcpy(c.mac, MAC_A, 6);
        ASSERT_EQ(dvs_port_add("dvsg", &c, &a), VMK_OK);
        c.name = "vmb";
        memcpy(c.mac, MAC_B, 6);
        ASSERT_EQ(dvs_port_add("dvsg", &c, &b), VMK_OK);
    }
    static void TearDownTestSuite()
    {
        // Ports go before their switch. The ids are static and start at 0, so one that is still 0
        // was never handed out and is skipped.
        for (vmk_SwitchPortID p : {a, b, up})
            if (p)
                dvs_port_remove(p);
        dvs_switch_destroy("dvsg");
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        // The hook and the gateway MAC are globals of the data path. Both are saved before the
        // test overwrites them, and TearDown restores them while the module scope is still held.
        saved_pnic = qk_porttable_ops.opflex_pnic;
        qk_porttable_ops.opflex_pnic = opflex_pnic;
        memcpy(saved_gw, parp_info.gw_mac, 6);
        drain();
    }
    void TearDown() override
    {
        qk_porttable_ops.opflex_pnic = saved_pnic;
        memcpy(parp_info.gw_mac, saved_gw, 6);
        delete scope;
    }
    static void drain()
    {
        hsw_mem_frame f;
        for (vmk_SwitchPortID p : {up, a, b})
            while (hsw_netdev_mem_pop(p, &f)) {
            }
    }
    // The IGMP frames that reach a port within the time.
    static std::vector<std::vector<uint8_t>> igmp_at(vmk_SwitchPortID p, std::chrono::milliseconds within)
    {
        // Keeps polling until the deadline even after a match, so a surplus query is returned too
        // and the callers' exact counts can catch it.
        std::vector<std::vector<uint8_t>> got;
        auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            hsw_mem_frame f;
            if (!hsw_netdev_mem_pop(p, &f)) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            // 34 bytes are the Ethernet header (14) plus a minimal IPv4 header (20). Testing the
            // size first keeps the later reads inside the frame; the protocol byte is at 14 + 9 =
            // 23, and 2 is IGMP.
            if (f.data.size() >= 34 && f.data[12] == 0x08 && f.data[13] == 0x00 && f.data[23] == 2)
                got.push_back(f.data);
        }
        return got;
    }
};
hsw_test_host IgmpPortQuery::host;
vmk_SwitchPortID IgmpPortQuery::up, IgmpPortQuery::a, IgmpPortQuery::b;

TEST_F(IgmpPortQuery, a_general_query_from_the_gateway_mac_reaches_the_port_alone_when_both_are_known)
{
    qk_port_entry_t *pa = qk_get_ltl_port_entry_valid(VM_A);
    ASSERT_NE(pa, nullptr);
    // The first three rows each spoil one condition and expect silence; LTL 30 is a nonzero uplink
    // number at which the fixture added no port.
    struct {
        const char *what;
        bool gw;
        uint32_t pnic;
        size_t sent;
    } cases[] = {
        {"no gateway MAC", false, UPLINK, 0},
        {"no OpFlex uplink", true, 0, 0},
        {"an uplink without a port", true, 30, 0},
        {"both known", true, UPLINK, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        memcpy(parp_info.gw_mac, c.gw ? GW_MAC : (const uint8_t *)"\0\0\0\0\0\0", 6);
        pnic = c.pnic;
        qk_l2mcast_port_query(pa);
        std::vector<std::vector<uint8_t>> q = igmp_at(a, 300ms);
        EXPECT_TRUE(igmp_at(b, 0ms).empty());
        ASSERT_EQ(q.size(), c.sent);
        if (!c.sent)
            continue;
        const std::vector<uint8_t> &f = q[0];
        // The datagram ends at 14 + 36 = 50, so the last 24 bytes of the frame lie beyond its IPv4
        // total length.
        ASSERT_EQ(f.size(), 74u);
        const uint8_t head[14] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01, 0x00, 0x22, 0xbd, 0xf8, 0x19, 0xff, 0x08, 0x00};
        EXPECT_EQ(memcmp(f.data(), head, 14), 0);
        // IPv4 with the Router Alert option, 36 bytes, 10.0.0.0 to 224.0.0.1.
        EXPECT_EQ(f[14], 0x46);
        // A header length of 6 words is 24 bytes, and 12 bytes of IGMPv3 query without sources
        // make 36. IGMP therefore starts at 14 + 24 = 38, its group at 42 and QQIC at 47.
        EXPECT_EQ(f[17], 36);
        const uint8_t addrs[8] = {10, 0, 0, 0, 224, 0, 0, 1};
        EXPECT_EQ(memcmp(f.data() + 26, addrs, 8), 0);
        // An IGMPv3 general query, maximum response 1.0 s, QQIC 30.
        EXPECT_EQ(f[38], 0x11);
        EXPECT_EQ(f[39], 10);
        EXPECT_EQ(memcmp(f.data() + 42, "\0\0\0\0", 4), 0);
        EXPECT_EQ(f[47], 30);
    }
}

// Operation 790 in policy-controller leaf mode ends with the general query
// into the last listed port, when that port has an entry, is a virtual port
// and is an access port; never outside leaf mode.
TEST_F(IgmpPortQuery, configuration_apply_in_leaf_mode_queries_its_last_port_when_a_virtual_access_port)
{
    qk_port_entry_t *pa = qk_get_ltl_port_entry_valid(VM_A), *pu = qk_get_ltl_port_entry_valid(UPLINK);
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pu, nullptr);
    // Gateway and uplink are both known throughout, which leaves the card type, the last LTL and
    // the port mode to decide the outcome.
    memcpy(parp_info.gw_mac, GW_MAC, 6);
    pnic = UPLINK;
    // The uplink an access port too: only its LTL keeps it from the query.
    const uint8_t uplink_mode = __atomic_load_n(&pu->mode, __ATOMIC_RELAXED);
    __atomic_store_n(&pu->mode, (uint8_t)QK_PORT_MODE_ACCESS, __ATOMIC_RELAXED);
    auto rec = std::make_unique<qk_cfg_for_dp_t>();
    qk_set_prof_intf_cfg_defaults(rec.get());
    rec->cfg_type = QK_PROFILE_CFG;
    // Stores the profile under id 77, which the apply calls below name. It is deleted at the end
    // because the host is shared.
    ASSERT_EQ(qk_download_config(77, rec.get()), 0u);
    auto req = std::make_unique<qk_cfg_apply_req_t>();
    auto rsp = std::make_unique<qk_cfg_apply_rsp_t>();
    const uint32_t cp_type = qk_card_get_cp_type();
    // Position counts, not membership: {UPLINK, VM_A} sends one query while {VM_A, UPLINK} sends
    // none.
    struct {
        const char *what;
        uint32_t cp;
        std::vector<uint32_t> ltls;
        uint8_t mode;
        size_t sent;
    } cases[] = {
        {"leaf mode, the access port last", QK_CP_QWPA, {UPLINK, VM_A}, QK_PORT_MODE_ACCESS, 1},
        {"supervisor mode", QK_CP_HZQ_AIPC, {VM_A}, QK_PORT_MODE_ACCESS, 0},
        {"no port for the last LTL", QK_CP_QWPA, {VM_A, 2000}, QK_PORT_MODE_ACCESS, 0},
        {"an uplink last", QK_CP_QWPA, {VM_A, UPLINK}, QK_PORT_MODE_ACCESS, 0},
        {"a trunk last", QK_CP_QWPA, {VM_A}, QK_PORT_MODE_TRUNK, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qk_card_set_cp_type(c.cp);
        __atomic_store_n(&pa->mode, c.mode, __ATOMIC_RELAXED);
        // The request is reused, so clearing it keeps LTLs of a longer earlier list from lingering
        // behind a shorter one.
        memset(req.get(), 0, sizeof *req);
        req->cfg_type = QK_PROFILE_CFG;
        req->port_cnt = (uint32_t)c.ltls.size();
        std::copy(c.ltls.begin(), c.ltls.end(), req->ltl);
        drain();
        // The apply succeeds in every row, including the one whose last LTL has no port; the
        // missing query is not reported as an error.
        EXPECT_EQ(qk_apply_config_change(77, req.get(), rsp.get()), 0u);
        EXPECT_EQ(igmp_at(a, 300ms).size(), c.sent);
        EXPECT_TRUE(igmp_at(up, 100ms).empty()) << "a query into the uplink";
    }
    qk_card_set_cp_type(cp_type);
    __atomic_store_n(&pa->mode, (uint8_t)QK_PORT_MODE_ACCESS, __ATOMIC_RELAXED);
    __atomic_store_n(&pu->mode, uplink_mode, __ATOMIC_RELAXED);
    uint32_t kind = QK_PROFILE_CFG;
    EXPECT_EQ(qk_delete_dp_config(77, &kind), 0u);
}

}  // namespace
