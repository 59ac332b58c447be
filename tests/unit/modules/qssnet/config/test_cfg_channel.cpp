// The port-channel attribute on the real port and channel tables: the
// compatibility check against the channel's first member, the LACP states
// that refuse a join, the join itself and the leave.
#include <gtest/gtest.h>

#include <memory>

#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"
#include "porttable/qk_pc_table.h"

namespace {

using ca::cfg;

class Channel : public ca::Apply {
protected:
    void SetUp() override
    {
        ca::Apply::SetUp();
        create(1040, QK_PORT_TYPE_PC);
        uint32_t pc_ltl = 0;
        ASSERT_EQ(qk_alloc_pc_for_ppid(5, &pc_ltl), 0u);
        ASSERT_EQ(pc_ltl, 1040u);
        member = uplink(18);
        ASSERT_EQ(qk_set_port_pc_ltl(18, &pc_ltl), 0u);
        ASSERT_EQ(qk_add_port_to_channel(0, 18, 0), 0u);
        ASSERT_EQ(member->pc_ltl, 1040u);
    }
    static qk_port_entry_t *uplink(uint32_t ltl)
    {
        qk_port_entry_t *e = port(ltl, 1);
        e->port_speed = 10000;
        e->port_duplex = 1;
        uint32_t mode = QK_PORT_MODE_TRUNK;
        EXPECT_EQ(qk_set_port_mode(ltl, &mode), 0u);
        e->sub_grp_id = 1;
        return e;
    }
    static cfg &profile(cfg &p, uint8_t chan_mode = 2)
    {
        p.c.key = 5;
        p.c.present[14] = 1;
        p.c.vals.chan_mode = chan_mode;
        return p;
    }
    qk_port_entry_t *member = nullptr;
};

TEST_F(Channel, CandidateMustMatchTheFirstMember)
{
    struct row {
        const char *what;
        uint32_t speed, duplex, mode;
        int32_t result;
    } rows[] = {
        {"speed", 1000, 1, QK_PORT_MODE_TRUNK, 34},
        {"mode", 10000, 1, QK_PORT_MODE_ACCESS, 33},
        {"duplex", 10000, 2, QK_PORT_MODE_TRUNK, 14},
    };
    qk_port_entry_t *c = uplink(19);
    cfg p;
    profile(p);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        c->port_speed = r.speed;
        c->port_duplex = r.duplex;
        uint32_t mode = r.mode;
        ASSERT_EQ(qk_set_port_mode(19, &mode), 0u);
        EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), r.result);
        EXPECT_EQ(c->pc_ltl, 0u) << "not joined";
    }
    EXPECT_EQ(qk_dp_oper_compat_check(&qk_portchannel_table[1], c, 0, 0), 2u) << "a channel without members";
    EXPECT_EQ(qk_dp_oper_compat_check(nullptr, c, 0, 0), 1u);
}

TEST_F(Channel, MatchingUplinkJoinsOnceAndLeaves)
{
    qk_port_entry_t *c = uplink(19);
    cfg p;
    profile(p);
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), 0);
    EXPECT_EQ(c->pc_ltl, 1040u);
    uint32_t n = 0;
    ASSERT_EQ(qk_get_num_ports_in_pc(0, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), 0) << "already a member";
    ASSERT_EQ(qk_get_num_ports_in_pc(0, &n), 0u);
    EXPECT_EQ(n, 2u);

    cfg none;
    none.c.key = 5;
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &none, nullptr), 0);
    EXPECT_EQ(c->pc_ltl, 0u);
    EXPECT_EQ(c->sub_grp_id, QK_SUB_GRP_NONE);
    ASSERT_EQ(qk_get_num_ports_in_pc(0, &n), 0u);
    EXPECT_EQ(n, 1u);
}

TEST_F(Channel, LacpStatesThatRefuseOrKeepTheUplinkOut)
{
    qk_port_entry_t *c = uplink(19);
    cfg p;
    profile(p, 5);
    struct row {
        uint8_t state;
        int32_t result;
    } rows[] = {{0, 15}, {4, 6}, {5, 199}, {6, 1}, {3, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.state);
        c->lacp_state = r.state;
        EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), r.result);
        EXPECT_EQ(c->pc_ltl, 0u);
    }
    c->lacp_state = 2;
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), 0) << "aggregated";
    EXPECT_EQ(c->pc_ltl, 1040u);
}

TEST_F(Channel, UplinkWithoutSubGroupKeepsTheChannelLtlAndIsRefused)
{
    qk_port_entry_t *c = uplink(19);
    c->sub_grp_id = QK_SUB_GRP_NONE;
    cfg p;
    profile(p);
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &p, nullptr), 227);
    EXPECT_EQ(c->pc_ltl, 1040u);
    cfg other;
    profile(other);
    other.c.key = 6;  // a profile without a channel
    c->pc_ltl = 0;
    EXPECT_EQ(qk_dp_apply_channel_cfg(c, &other, nullptr), 1);
}

uint32_t link_up(void *, uint32_t)
{
    return 1;
}

// Operation 790 for the channel's profile on its uplinks and its port.
class ChannelApply : public Channel {
protected:
    void SetUp() override
    {
        Channel::SetUp();
        link = qk_pc_link_platform;
        link.get_link_state = link_up;
        qk_pc_ops.link_platform = &link;
        auto r = std::make_unique<qk_cfg_for_dp_t>();
        qk_set_prof_intf_cfg_defaults(r.get());
        r->cfg_type = QK_PROFILE_CFG;
        r->admin_state = 1;
        r->config_change[12] = QK_CFG_OPER_ADD;
        r->chan_mode = 2;
        r->config_change[14] = QK_CFG_OPER_ADD;
        ASSERT_EQ(qk_download_config(5, r.get()), 0u);
        req = std::make_unique<qk_cfg_apply_req_t>();
        rsp = std::make_unique<qk_cfg_apply_rsp_t>();
        memset(req.get(), 0, sizeof *req);
    }
    void TearDown() override
    {
        qk_pc_ops.link_platform = nullptr;
        Channel::TearDown();
    }
    const qk_cfg_apply_port_status_t &apply(uint32_t ltl)
    {
        req->cfg_type = QK_PROFILE_CFG;
        req->port_cnt = 1;
        req->ltl[0] = ltl;
        EXPECT_EQ(qk_apply_config_change(5, req.get(), rsp.get()), 0u);
        EXPECT_EQ(rsp->count, 1u);
        return rsp->status[0];
    }
    qk_pc_link_platform_t link;
    std::unique_ptr<qk_cfg_apply_req_t> req;
    std::unique_ptr<qk_cfg_apply_rsp_t> rsp;
};

TEST_F(ChannelApply, UplinkRefusedByItsChannelIsDownWithTheRefusal)
{
    qk_port_entry_t *c = uplink(19);
    c->port_speed = 1000;
    const qk_cfg_apply_port_status_t &down = apply(19);
    EXPECT_EQ(down.state, 2);
    EXPECT_EQ(down.reason, 34);
    c->port_speed = 10000;
    const qk_cfg_apply_port_status_t &up = apply(19);
    EXPECT_EQ(up.state, 1 | 0x80) << "up, and a channel member";
    EXPECT_EQ(up.reason, 2);
}

TEST_F(ChannelApply, ChannelWithoutOperationalMembersIsDown)
{
    EXPECT_EQ(apply(1040).state, 1);
    uint32_t out = 0;
    ASSERT_EQ(qk_remove_port_from_channel(18, &out), 0u);
    const qk_cfg_apply_port_status_t &s = apply(1040);
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.reason, 43);
}

TEST_F(ChannelApply, MemberOfAShutChannelIsDownForTheChannel)
{
    auto chan = std::make_unique<qk_cfg_for_dp_t>();
    qk_set_prof_intf_cfg_defaults(chan.get());
    chan->cfg_type = QK_INTF_CFG;
    chan->admin_state = 2;
    chan->config_change[12] = QK_CFG_OPER_ADD;
    ASSERT_EQ(qk_download_config(1040, chan.get()), 0u);
    member->pp_id = 5;
    const qk_cfg_apply_port_status_t &s = apply(18);
    EXPECT_EQ(s.state & 0x7f, 2);
    EXPECT_EQ(s.reason, 13);
}

}  // namespace
