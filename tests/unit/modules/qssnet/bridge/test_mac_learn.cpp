// MAC learning: the rules of source learning (remote entries seen locally,
// drop, secure, static, moves towards the network, private VLANs, MAC
// distribution), secure learning, micro-segmentation pins and leaf mode.
#include <gtest/gtest.h>

#include <cstring>

#include "bridge/qk_mac_hash.h"
#include "bridge_env.h"

namespace {

constexpr uint32_t VETH_A = 60, VETH_B = 61, UPLINK = 20, UPLINK2 = 21, INTERNAL = 10;

class MacLearn : public ::testing::Test {
protected:
    void SetUp() override
    {
        bt::up();
        bd = bt::vlan_bd(10, 10);
        for (uint32_t l : {VETH_A, VETH_B, UPLINK, UPLINK2, INTERNAL})
            bt::ports(l).valid = true;
        bt::set_uptime(100);
    }
    void TearDown() override { bt::down(); }

    int32_t learn(uint32_t n, uint32_t ltl, uint8_t flags = 0, uint32_t own = 0, uint32_t set_flags = 0,
                  uint32_t remote_ip = 0)
    {
        uint8_t m[6];
        bt::mac_of(n, m);
        return bridge_rtupdate_with_ip(&ft, m, set_flags, flags, ltl, nullptr, own, (uint16_t)bd, remote_ip);
    }
    bool view(uint32_t n, bridge_rtview *v)
    {
        uint8_t m[6];
        bt::mac_of(n, m);
        return bridge_rtnode_lookup(&ft, m, bd, v);
    }
    void set_flags(uint32_t n, uint8_t flags)
    {
        uint8_t m[6];
        bt::mac_of(n, m);
        bridge_rtnode_modify(&ft, m, bd, [](bridge_rtable *, bridge_rtnode *node, void *p) {
            node->brt_flags = *static_cast<uint8_t *>(p);
        }, &flags);
    }
    uint32_t bd = 0;
};

TEST_F(MacLearn, NewAddressRefreshAndFollow)
{
    ASSERT_EQ(learn(1, VETH_A), 0);
    bridge_rtview v;
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.ltl, VETH_A);
    EXPECT_EQ(v.start_time, 100u);
    EXPECT_EQ(v.flags, 0);
    bt::set_uptime(150);
    ASSERT_EQ(learn(1, VETH_B), 0);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.ltl, VETH_B);
    EXPECT_EQ(v.start_time, 150u);
    EXPECT_EQ(qk_bd_entry_count(qk_bd_ptr(bd)), 1u);
    // A source whose port cannot be read learns nothing more.
    EXPECT_EQ(learn(2, 70), 4);
}

// A remote entry's refresh restarts its ageing only for the VTEP it was
// learnt from, and asks again for the pre-ARP of the VTEP named.
TEST_F(MacLearn, RemoteRefreshRestartsAgeingAndResendsPreArp)
{
    ASSERT_EQ(learn(1, UPLINK, 0, 0, 0, 0x0a000001), 0);
    uint8_t m[6];
    bt::mac_of(1, m);
    bt::pre_arps().clear();
    bt::set_uptime(140);
    bridge_rt_refresh_entry(bd, UPLINK, m, 0x0a000002);
    bridge_rtview v;
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.start_time, 100u) << "another VTEP's refresh is skipped";
    bridge_rt_refresh_entry(bd, UPLINK, m, 0x0a000001);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.start_time, 140u);
    bridge_rt_refresh_entry(bd, UPLINK, m, 0);
    bridge_rt_refresh_entry(bd, 70, m, 0x0a000003);  // no port: nothing
    EXPECT_EQ(bt::pre_arps(), (std::vector<uint32_t>{0x0a000002u, 0x0a000001u}));
}

// Repeats within one second change nothing; what a repeat does change (the
// second, the port, the remote end point) still reaches the entry.
TEST_F(MacLearn, RepeatedRefreshes)
{
    bt::pre_arps().clear();
    ASSERT_EQ(learn(1, UPLINK, 0, 0, 0, 0x0a000001), 0);
    ASSERT_EQ(learn(1, UPLINK, 0, 0, 0, 0x0a000001), 0);
    bridge_rtview v;
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.start_time, 100u);
    EXPECT_EQ(v.ip, 0x0a000001u);
    ASSERT_EQ(learn(1, UPLINK, 0, 0, 0, 0x0a000002), 0);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.ip, 0x0a000002u);
    // Each new remote end point is pre-ARPed once.
    EXPECT_EQ(bt::pre_arps(), (std::vector<uint32_t>{0x0a000001u, 0x0a000002u}));
    bt::set_uptime(101);
    ASSERT_EQ(learn(1, UPLINK), 0);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.start_time, 101u) << "a refresh in a later second restarts the ageing";
    ASSERT_EQ(learn(1, UPLINK2), 0);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.ltl, UPLINK2);
    // The same second again, from an access virtual port: the remote end
    // point is cleared even though nothing else changes.
    ASSERT_EQ(learn(1, VETH_A), 0);
    ASSERT_EQ(learn(1, VETH_A), 0);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.ltl, VETH_A);
    EXPECT_EQ(v.ip, 0u);
    // A drop entry (exactly static and drop) refuses every refresh; the drop
    // bit alone does not.
    set_flags(1, IFBAF_DROP);
    EXPECT_EQ(learn(1, VETH_B), 0);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.ltl, VETH_B);
    set_flags(1, IFBAF_STATIC_DROP);
    EXPECT_EQ(learn(1, VETH_A), 1);
}

// Addresses of one slot (they differ only in bytes 0-1, which the hash
// leaves out), known at every depth of it: in the first line of its index,
// further in, and past the index. A repeat from the same port in the same
// second writes nothing (the table's generation stays); a learn from another
// port moves exactly the address it names.
TEST_F(MacLearn, RefreshAtEveryDepthOfASlot)
{
    constexpr uint32_t N = BRIDGE_RT_INDEX + 6;
    auto mac = [](uint32_t i, uint8_t *m) {
        const uint8_t base[6] = {0x02, 0, 0, 0x31, 0x40, 0x07};
        memcpy(m, base, 6);
        m[1] = (uint8_t)(i + 1);
    };
    uint8_t m[6];
    mac(0, m);
    const bridge_rtslot *slot = &ft.rt_slots[bridge_rthash(bd, m)];
    // A chain within the index, then one past it.
    for (uint32_t size : {BRIDGE_RT_INDEX - 2, N}) {
        for (uint32_t i = slot->count; i < size; i++) {
            mac(i, m);
            ASSERT_EQ(bridge_rtupdate_with_ip(&ft, m, 0, 0, VETH_A, nullptr, 0, (uint16_t)bd, 0), 0);
        }
        ASSERT_EQ(slot->count, size) << "all in one slot";
        for (uint32_t i = 0; i < size; i++) {
            mac(i, m);
            uint32_t gen = bridge_rtgen_read();
            ASSERT_EQ(bridge_rtupdate_with_ip(&ft, m, 0, 0, VETH_A, nullptr, 0, (uint16_t)bd, 0), 0);
            EXPECT_EQ(bridge_rtgen_read(), gen) << "a repeat of address " << i << " of " << size << " wrote";
        }
    }
    for (uint32_t i = 0; i < N; i++) {
        mac(i, m);
        ASSERT_EQ(bridge_rtupdate_with_ip(&ft, m, 0, 0, VETH_B, nullptr, 0, (uint16_t)bd, 0), 0);
        for (uint32_t j = 0; j < N; j++) {
            uint8_t o[6];
            mac(j, o);
            bridge_rtview v;
            ASSERT_TRUE(bridge_rtnode_lookup(&ft, o, bd, &v));
            EXPECT_EQ(v.ltl, j <= i ? VETH_B : VETH_A) << "address " << j << " after the move of " << i;
        }
    }
}

// A repeat without a remote end point, in the same second from the port the
// entry is on (not an access virtual port): a port's own address drops the
// remote end point it held, any other entry keeps it.
TEST_F(MacLearn, ARepeatClearsTheRemoteEndPointOfAnOwnAddressOnly)
{
    for (uint32_t own : {1u, 0u}) {
        const uint32_t n = 40 + own;
        ASSERT_EQ(learn(n, INTERNAL, 0, own), 0);
        bridge_rtview v;
        ASSERT_TRUE(view(n, &v));
        ASSERT_EQ((v.macflags & BRT_MACF_PORT_ADDR) != 0, own == 1);
        uint8_t m[6];
        bt::mac_of(n, m);
        bridge_rtnode_modify(&ft, m, bd, [](bridge_rtable *, bridge_rtnode *node, void *) {
            node->brt_ip = 0x0a000009;
        }, nullptr);
        ASSERT_EQ(learn(n, INTERNAL), 0);
        ASSERT_TRUE(view(n, &v));
        EXPECT_EQ(v.ip, own ? 0u : 0x0a000009u) << (own ? "own address" : "other entry");
    }
}

TEST_F(MacLearn, RemoteEntrySeenLocally)
{
    ASSERT_EQ(learn(1, UPLINK, IFBAF_SWINSTALL | IFBAF_STATIC, 0, 1), 0);
    ASSERT_EQ(learn(1, VETH_A), 0);
    bridge_rtview v;
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.flags, 0);
    EXPECT_EQ(v.ltl, VETH_A);
    // The port's own address on a port with automatic learning off: gone.
    ASSERT_EQ(learn(2, UPLINK, IFBAF_SWINSTALL, 0, 1), 0);
    bt::ports(VETH_A).automac_off = 1;
    ASSERT_EQ(learn(2, VETH_A, IFBAF_STATIC, 1), 0);
    EXPECT_FALSE(view(2, &v));
    EXPECT_EQ(qk_ft_vnic_entries(&ft), 0u);
}

TEST_F(MacLearn, DomainLimitForwardsUnlearnt)
{
    for (uint32_t n = 0; n < QK_FT_MAX_PER_BD; n++)
        ASSERT_EQ(learn(n, VETH_A), 0);
    EXPECT_EQ(learn(99999, VETH_A), QK_FT_ENOSPC);
    uint8_t m[6];
    bt::mac_of(99999, m);
    bt::ports(VETH_B).psec = QK_PSEC_ENABLED;
    EXPECT_EQ(qk_secure_mac_update(&ft, m, VETH_B, nullptr, (uint16_t)bd), 1);
}

TEST_F(MacLearn, MovesTowardsTheNetwork)
{
    struct {
        const char *name;
        uint8_t mode;          // of the virtual port the entry is on
        uint8_t entry_flags;
        uint8_t req_flags;
        bool refreshed_now;    // the entry was refreshed in the current second
        int32_t status;
        bool exists;
        uint32_t ltl;
    } cases[] = {
        {"trunk veth: deleted", QK_PORT_MODE_TRUNK, 0, 0, false, 1, false, 0},
        {"access veth: refused", QK_PORT_MODE_ACCESS, 0, 0, false, 1, true, VETH_A},
        {"static on trunk: refused", QK_PORT_MODE_TRUNK, IFBAF_STATIC, 0, false, 1, true, VETH_A},
        {"loop exemption: moves", QK_PORT_MODE_ACCESS, 0, IFBAF_NOLOOPCHECK, false, 0, true, UPLINK},
        {"loop exemption, same second: stays", QK_PORT_MODE_ACCESS, 0, IFBAF_NOLOOPCHECK, true, 0, true, VETH_A},
    };
    uint32_t n = 1;
    for (auto &c : cases) {
        bt::ports(VETH_A).mode = c.mode;
        ASSERT_EQ(learn(n, VETH_A), 0);
        if (c.entry_flags)
            set_flags(n, c.entry_flags);
        if (!c.refreshed_now)
            bt::set_uptime(bt::uptime() + 1);
        // As a decapsulated frame learns it: behind a remote VTEP.
        EXPECT_EQ(learn(n, UPLINK, c.req_flags, 0, 0, 0x0a000009), c.status) << c.name;
        bridge_rtview v;
        EXPECT_EQ(view(n, &v), c.exists) << c.name;
        if (c.exists) {
            EXPECT_EQ(v.ltl, c.ltl) << c.name;
            EXPECT_EQ(v.ip, c.ltl == UPLINK ? 0x0a000009u : 0u) << c.name << ": a local entry keeps no remote VTEP";
        }
        n++;
    }
    // On the uplink side an entry follows the uplink it is seen on, static or not.
    ASSERT_EQ(learn(50, UPLINK), 0);
    set_flags(50, IFBAF_STATIC);
    EXPECT_EQ(learn(50, UPLINK2), 0);
    bridge_rtview v;
    ASSERT_TRUE(view(50, &v));
    EXPECT_EQ(v.ltl, UPLINK2);
}

TEST_F(MacLearn, StaticEntryIsNotMovedLocally)
{
    ASSERT_EQ(learn(1, VETH_A, IFBAF_STATIC, 0, 1), 0);
    bt::clear_log();
    bt::clear_syslogs();
    EXPECT_EQ(learn(1, VETH_B), 0);
    EXPECT_EQ(learn(1, VETH_B), 0);
    bridge_rtview v;
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.ltl, VETH_A);
    EXPECT_TRUE(bt::log_contains("IFBRIDGE_SMAC_ERR: Packet seen on LTL 61"));
    std::vector<std::string> sys = bt::syslogs();
    ASSERT_EQ(sys.size(), 2u) << "one per frame";
    EXPECT_EQ(sys[0], "L2 TABLE|Packet with Source MAC address 0200:0000:0001 received on ltl: 61 is program as "
                      "Static entry for ltl 60");
    bt::clear_log();
    bt::clear_syslogs();
    EXPECT_EQ(learn(1, INTERNAL), 0);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.ltl, VETH_A);
    EXPECT_FALSE(bt::log_contains("IFBRIDGE_SMAC_ERR")) << "internal ports are ignored silently";
    EXPECT_TRUE(bt::syslogs().empty());
}

TEST_F(MacLearn, DropAndSecureEntriesRefuse)
{
    ASSERT_EQ(learn(1, VETH_A), 0);
    set_flags(1, IFBAF_STATIC_DROP);
    EXPECT_EQ(learn(1, VETH_A), 1);
    EXPECT_EQ(learn(1, UPLINK), 1);
    ASSERT_EQ(learn(2, VETH_A), 0);
    set_flags(2, IFBAF_DROP | IFBAF_SECURE_PENDING);
    EXPECT_EQ(learn(2, VETH_A), 0) << "only exactly 0x41 refuses";

    // A secure entry is never re-learnt on a local virtual port, its own included.
    ASSERT_EQ(learn(3, VETH_A), 0);
    set_flags(3, IFBAF_SECURE);
    EXPECT_EQ(learn(3, VETH_A), 1);
    EXPECT_EQ(learn(3, VETH_B), 1);
    EXPECT_EQ(learn(3, UPLINK), 1) << "a local secure MAC is not learnt on an uplink";
    // A secure entry behind an uplink follows the uplinks but no virtual port.
    ASSERT_EQ(learn(4, UPLINK), 0);
    set_flags(4, IFBAF_SECURE);
    EXPECT_EQ(learn(4, UPLINK2), 0);
    EXPECT_EQ(learn(4, VETH_A), 1);
    bridge_rtview v;
    ASSERT_TRUE(view(4, &v));
    EXPECT_EQ(v.ltl, UPLINK2);
}

TEST_F(MacLearn, OwnAddressAndRemoteEndPoint)
{
    bt::ports(VETH_A).mode = QK_PORT_MODE_TRUNK;
    ASSERT_EQ(learn(1, VETH_A, 0, 0, 0, 0x0a000001), 0);
    bridge_rtview v;
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.ip, 0x0a000001u);
    // The port's own address never keeps a remote address.
    ASSERT_EQ(learn(2, VETH_A, IFBAF_STATIC, 1, 0, 0x0a000002), 0);
    ASSERT_TRUE(view(2, &v));
    EXPECT_EQ(v.ip, 0u);
    EXPECT_EQ(v.macflags, BRT_MACF_PORT_ADDR | BRT_MACF_VNIC);
    EXPECT_EQ(v.flags, IFBAF_STATIC);
    EXPECT_EQ(qk_ft_vnic_entries(&ft), 1u);
    ASSERT_EQ(learn(2, VETH_A, 0, 0, 0, 0x0a000003), 0);
    ASSERT_TRUE(view(2, &v));
    EXPECT_EQ(v.ip, 0u);
    ASSERT_EQ(learn(1, VETH_A, IFBAF_STATIC, 1, 0, 0x0a000005), 0);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.ip, 0u);
    // An access port clears a remote address.
    ASSERT_EQ(learn(3, UPLINK, 0, 0, 0, 0x0a000004), 0);
    ASSERT_TRUE(view(3, &v));
    EXPECT_EQ(v.ip, 0x0a000004u);
    bt::ports(VETH_B).mode = QK_PORT_MODE_ACCESS;
    ASSERT_EQ(learn(3, VETH_B), 0);
    ASSERT_TRUE(view(3, &v));
    EXPECT_EQ(v.ip, 0u);
    EXPECT_EQ(v.ltl, VETH_B);
}

// A frame's learn of its port's own address skips the full update only
// where the update would change nothing: from each starting entry, the
// frame path's learn leaves the same entry and answer as the full update.
TEST_F(MacLearn, OwnAddressRefreshOfTheFramePathMatchesTheFullUpdate)
{
    struct start {
        const char *name;
        uint32_t ltl;        // the port learning its own address
        uint8_t learn_flags;
        uint8_t flags_set;   // the entry's flags become these (0xff: as learnt)
        uint8_t macflags_clear;
        uint32_t ip;
        uint64_t start_time; // 0: as learnt
    };
    const start cases[] = {
        {"current", VETH_A, IFBAF_STATIC, 0xff, 0, 0, 0},
        {"loop-exempt flag added", VETH_A, IFBAF_STATIC | IFBAF_NOLOOPCHECK, 0xff, 0, 0, 0},
        {"remote end point cleared", VETH_A, IFBAF_STATIC, 0xff, 0, 0x0a000009, 0},
        {"dynamic entry becomes own", VETH_A, IFBAF_STATIC, 0, BRT_MACF_PORT_ADDR, 0, 0},
        {"static on another port kept", VETH_B, IFBAF_STATIC, 0xff, 0, 0, 0},
        {"dynamic on another port moves", VETH_B, IFBAF_STATIC, 0, 0, 0, 0},
        {"software install seen locally", VETH_A, IFBAF_STATIC, IFBAF_SWINSTALL, 0, 0, 0},
        {"secure", VETH_A, IFBAF_STATIC, IFBAF_SECURE | IFBAF_STATIC, 0, 0, 0},
        {"private VLAN", VETH_A, IFBAF_STATIC, IFBAF_PVLAN | IFBAF_STATIC, 0, 0, 0},
        {"drop entry", VETH_A, IFBAF_STATIC, IFBAF_STATIC_DROP, 0, 0, 0},
        {"not static, an older second", VETH_A, 0, 0xff, 0, 0, 90},
        {"not static, this second", VETH_A, 0, 0xff, 0, 0, 100},
        {"from an uplink", UPLINK, IFBAF_STATIC, 0xff, 0, 0, 0},
    };
    struct mutate {
        const start *c;
    };
    uint32_t n = 10;
    for (const start &c : cases) {
        SCOPED_TRACE(c.name);
        // Two copies of one entry: the frame path's learn on the first, the
        // full update on the second.
        const uint32_t fast = n++, full = n++;
        for (uint32_t m : {fast, full}) {
            ASSERT_EQ(learn(m, VETH_A, IFBAF_STATIC, 1), 0);
            uint8_t mac[6];
            bt::mac_of(m, mac);
            mutate mu{&c};
            bridge_rtnode_modify(&ft, mac, bd, [](bridge_rtable *, bridge_rtnode *node, void *p) {
                const start *s = static_cast<mutate *>(p)->c;
                if (s->flags_set != 0xff)
                    node->brt_flags = s->flags_set;
                node->brt_macflags &= (uint8_t)~s->macflags_clear;
                node->brt_ip = s->ip;
                if (s->start_time)
                    node->brt_start_time = s->start_time;
            }, &mu);
        }
        uint8_t mf[6], mu6[6];
        bt::mac_of(fast, mf);
        bt::mac_of(full, mu6);
        uint32_t sv_fast = 0, sv_full = 0;
        const int32_t r_fast = bridge_rtupdate_src(&ft, mf, c.learn_flags, c.ltl, &sv_fast, 1, (uint16_t)bd,
                                                   bt::ports(c.ltl).mode);
        const int32_t r_full =
            bridge_rtupdate_with_ip(&ft, mu6, 0, c.learn_flags, c.ltl, &sv_full, 1, (uint16_t)bd, 0);
        EXPECT_EQ(r_fast, r_full);
        bridge_rtview a{}, b{};
        const bool ha = view(fast, &a), hb = view(full, &b);
        ASSERT_EQ(ha, hb);
        if (!ha)
            continue;
        EXPECT_EQ(a.ltl, b.ltl);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.macflags, b.macflags);
        EXPECT_EQ(a.ip, b.ip);
        EXPECT_EQ(a.start_time, b.start_time);
        EXPECT_EQ(a.svlan, b.svlan);
        EXPECT_EQ(sv_fast, sv_full);
    }
}

TEST_F(MacLearn, PrivateVlanEntries)
{
    uint8_t m[6];
    bt::mac_of(1, m);
    uint32_t svlan = 101;
    ASSERT_EQ(bridge_rtupdate(&ft, m, 1, IFBAF_PVLAN, VETH_A, &svlan, 0, (uint16_t)bd), 0);
    bridge_rtview v;
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.svlan, 101u);
    EXPECT_EQ(v.flags, IFBAF_PVLAN | IFBAF_STATIC) << "repaired to static";
    uint32_t out = 0;
    ASSERT_EQ(bridge_rtupdate(&ft, m, 0, 0, VETH_A, &out, 0, (uint16_t)bd), 0);
    EXPECT_EQ(out, 101u) << "the secondary VLAN comes back to the caller";
    std::vector<std::string> sys = bt::syslogs();
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0], "PVLAN-HSW|L2 SET Non-Static PVLAN MAC entry -- 0200:0000:0001");

    // A private-VLAN entry that is not static: at most ten syslogs in the module's life.
    bt::clear_syslogs();
    for (uint32_t n = 10; n < 25; n++) {
        uint8_t x[6];
        bt::mac_of(n, x);
        ASSERT_EQ(bridge_rtupdate(&ft, x, 1, IFBAF_PVLAN | IFBAF_SECURE, VETH_A, &svlan, 0, (uint16_t)bd), 0);
        set_flags(n, IFBAF_PVLAN);
        ASSERT_EQ(bridge_rtupdate(&ft, x, 0, 0, VETH_A, nullptr, 0, (uint16_t)bd), 0);
    }
    uint32_t budget = 0;
    for (auto &r : bt::syslogs())
        budget += r.find("please shut/no shut the Veth") != std::string::npos;
    EXPECT_EQ(budget, 10u);
    EXPECT_EQ(qk_pvlan_syslog_mac_error, 0);
}

TEST_F(MacLearn, MacDistributionMarks)
{
    uint32_t seg = bt::segment_bd(5000, 500, QK_BD_FEATURE_MACDISTR);
    ASSERT_NE(seg, 0u);
    uint8_t dyn[6], own[6];
    bt::mac_of(1, dyn);
    bt::mac_of(2, own);
    memset(bridge_vxlan_macd_flags, 0, BRIDGE_RT_NSLOTS);
    bt::ports(VETH_A).gltl = 0x12345a;  // named Veth 0x12346 (74566)
    ASSERT_EQ(bridge_rtupdate(&ft, dyn, 0, 0, VETH_A, nullptr, 0, (uint16_t)seg), 0);
    EXPECT_EQ(bridge_vxlan_macd_flags[bridge_rthash(seg, dyn)], 0) << "dynamic addresses are not distributed";
    std::vector<std::string> sys = bt::syslogs();
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].rfind("MAC_DISTRIBUTION|Dynamic MAC 0200:0000:0001 learnt on Veth74566 for  BD seg-5000.", 0), 0u)
        << sys[0];
    ASSERT_EQ(bridge_rtupdate(&ft, dyn, 0, 0, VETH_A, nullptr, 0, (uint16_t)seg), 0);
    EXPECT_EQ(bt::syslogs().size(), 1u) << "only when first learnt";
    ASSERT_EQ(bridge_rtupdate(&ft, own, 1, IFBAF_STATIC, VETH_A, nullptr, 1, (uint16_t)seg), 0);
    EXPECT_EQ(bridge_vxlan_macd_flags[bridge_rthash(seg, own)], 1);
}

TEST_F(MacLearn, SecureLearning)
{
    bt::port &p = bt::ports(VETH_A);
    p.psec = QK_PSEC_ENABLED | QK_PSEC_AGE_INACTIVITY;
    p.secure_timeout = 60;
    uint8_t m[6];
    bt::mac_of(1, m);
    auto update = [&](uint32_t ltl) { return qk_secure_mac_update(&ft, m, ltl, nullptr, (uint16_t)bd); };
    EXPECT_EQ(update(VETH_A), 2) << "new: pending, reported";
    bridge_rtview v;
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.flags, IFBAF_SECURE_PENDING);
    // Reported again only strictly more than 5 seconds after the last report.
    bt::set_uptime(105);
    EXPECT_EQ(update(VETH_A), 1);
    bt::set_uptime(106);
    EXPECT_EQ(update(VETH_A), 2);
    bt::set_uptime(111);
    EXPECT_EQ(update(VETH_A), 1);

    // Approved (agent insert on the secure port): known address, refreshed.
    ASSERT_EQ(bridge_rtinsert(&ft, m, IFBAF_SECURE, VETH_A, nullptr, bd), 0);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.flags, IFBAF_SECURE);
    bt::set_uptime(130);
    EXPECT_EQ(update(VETH_A), 0);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.start_time, 130u);
    // Seen on another port: a move the agent is told of.
    bt::ports(VETH_B).psec = QK_PSEC_ENABLED;
    EXPECT_EQ(update(VETH_B), 2);
    bt::ports(VETH_B).psec = QK_PSEC_ENABLED | QK_PSEC_NO_DYNAMIC;
    EXPECT_EQ(update(VETH_B), 1);

    // A dynamic entry on a port that takes no more dynamic secure addresses goes.
    uint8_t d[6];
    bt::mac_of(2, d);
    ASSERT_EQ(bridge_rtupdate(&ft, d, 0, 0, VETH_B, nullptr, 0, (uint16_t)bd), 0);
    EXPECT_EQ(qk_secure_mac_update(&ft, d, VETH_B, nullptr, (uint16_t)bd), 1);
    EXPECT_FALSE(bridge_rtexist(&ft, d, bd));
    // A static entry becomes pending without its static bit.
    ASSERT_EQ(bridge_rtupdate(&ft, d, 1, IFBAF_STATIC, VETH_A, nullptr, 0, (uint16_t)bd), 0);
    EXPECT_EQ(qk_secure_mac_update(&ft, d, VETH_A, nullptr, (uint16_t)bd), 2);
    ASSERT_TRUE(view(2, &v));
    EXPECT_EQ(v.flags, IFBAF_SECURE_PENDING);
}

TEST_F(MacLearn, MicroSegmentationPins)
{
    uint8_t m[6];
    bt::mac_of(1, m);
    EXPECT_EQ(bridge_insert_update(bd, m, 0x01000064, VETH_A), 0u);
    bridge_rtview v;
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.flags, IFBAF_STATIC);
    EXPECT_EQ(v.encapid, 0x01000064u);
    EXPECT_EQ(v.ltl, VETH_A);
    // Existing: new encapsulation, static, not moved.
    EXPECT_EQ(bridge_insert_update(bd, m, 0x010000c8, VETH_B), 0x01000064u);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.encapid, 0x010000c8u);
    EXPECT_EQ(v.ltl, VETH_A);
    EXPECT_EQ(bridge_fetch_and_clear_encapid(bd, m), 0x010000c8u);
    ASSERT_TRUE(view(1, &v));
    EXPECT_EQ(v.flags, 0);
    EXPECT_EQ(v.start_time, 0u);
    bt::set_uptime(1000);
    bridge_rtage(&ft, 0);
    EXPECT_FALSE(view(1, &v)) << "the released entry ages out";
    EXPECT_EQ(bridge_fetch_and_clear_encapid(bd, m), 0u);
    EXPECT_EQ(bridge_insert_update(4000, m, 1, VETH_A), 0u) << "no such domain";
    EXPECT_EQ(qk_ft_total_entries(&ft), 0u);
}

TEST_F(MacLearn, LeafMode)
{
    uint8_t m[6];
    bt::mac_of(1, m);
    const uint32_t epg1 = 0x0100000a, epg2 = 0x0100000b;
    EXPECT_EQ(bridge_qwpa_rtupdate(&ft, m, 0, 0, UPLINK, nullptr, 0, (uint16_t)bd, epg1), 1);
    EXPECT_FALSE(bridge_rtexist(&ft, m, bd)) << "an uplink never creates an entry";
    ASSERT_EQ(bridge_qwpa_rtupdate(&ft, m, 0, 0, VETH_A, nullptr, 0, (uint16_t)bd, epg1), 0);
    EXPECT_EQ(bridge_qwpa_rtlookup(&ft, m, bd, epg1), VETH_A);
    EXPECT_EQ(bridge_qwpa_rtlookup(&ft, m, bd, epg2), 1048 + bd);
    // Static entries follow the port in leaf mode; a new encapsulation replaces the old.
    set_flags(1, IFBAF_STATIC);
    ASSERT_EQ(bridge_qwpa_rtupdate(&ft, m, 0, 0, VETH_B, nullptr, 0, (uint16_t)bd, epg2), 0);
    EXPECT_EQ(bridge_qwpa_rtlookup(&ft, m, bd, epg2), VETH_B);
    EXPECT_EQ(bridge_qwpa_rtlookup(&ft, m, bd, epg1), 1048 + bd);
    set_flags(1, IFBAF_STATIC_DROP);
    EXPECT_EQ(bridge_qwpa_rtlookup(&ft, m, bd, epg2), 0u);
}

}  // namespace
