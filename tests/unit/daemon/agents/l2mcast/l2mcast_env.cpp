#include "l2mcast_env.h"

#include <algorithm>
#include <cstring>

#include "agents/bd/qk_bdagent.h"
#include "core/dpa_agents.h"
#include "qk_list.h"

namespace mct {

uint32_t now_s = 1000000;

namespace {

void manual_clock(qk_igmp_time_t *t)
{
    t->sec = now_s;
    t->usec = 0;
}

void put16(bytes &b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)(v >> 8);
    b[at + 1] = (uint8_t)v;
}

void put32(bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}

}  // namespace

bytes packet(uint32_t src, const bytes &igmp, uint32_t opts)
{
    bytes p(14, 0);
    p[12] = 0x08;
    uint32_t hl = 20 + opts;
    bytes ip(hl, 0);
    ip[0] = (uint8_t)(0x40 | hl / 4);
    put16(ip, 2, (uint16_t)(hl + igmp.size()));
    ip[8] = 1;
    ip[9] = 2;
    for (int i = 0; i < 4; i++)
        ip[12 + i] = (uint8_t)(src >> (24 - 8 * i));
    ip[16] = 224, ip[19] = 1;
    if (opts >= 4)
        ip[20] = 0x94, ip[21] = 4;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < hl; i += 2)
        sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    put16(ip, 10, (uint16_t)~sum);
    p.insert(p.end(), ip.begin(), ip.end());
    p.insert(p.end(), igmp.begin(), igmp.end());
    return p;
}

bytes query(uint32_t group, uint8_t code, bool v3)
{
    bytes q = {0x11, code, 0, 0};
    put32(q, group);
    if (v3)
        q.insert(q.end(), {0x02, 0x7d, 0, 0});
    return q;
}

bytes report(uint8_t type, uint32_t group)
{
    bytes r = {type, 0, 0, 0};
    put32(r, group);
    return r;
}

bytes v3report(const std::vector<v3rec> &records, int count)
{
    bytes r = {0x22, 0, 0, 0, 0, 0, 0, 0};
    put16(r, 6, (uint16_t)(count < 0 ? records.size() : (size_t)count));
    for (const v3rec &x : records) {
        r.insert(r.end(), {x.type, x.aux, (uint8_t)(x.sources.size() >> 8), (uint8_t)x.sources.size()});
        put32(r, x.group);
        for (uint32_t s : x.sources)
            put32(r, s);
        r.insert(r.end(), 4u * x.aux, 0);
    }
    return r;
}

bytes notify36(uint32_t ltl, uint32_t gltl, uint16_t bd, const bytes &pkt)
{
    bytes n(12 + pkt.size());
    memcpy(n.data(), &ltl, 4);
    memcpy(n.data() + 4, &gltl, 4);
    memcpy(n.data() + 8, &bd, 2);
    uint16_t len = (uint16_t)pkt.size();
    memcpy(n.data() + 10, &len, 2);
    std::copy(pkt.begin(), pkt.end(), n.begin() + 12);
    return n;
}

void deliver(uint32_t ltl, uint16_t bd, const bytes &pkt)
{
    bytes n = notify36(ltl, 0x1000 + ltl, bd, pkt);
    qk_igmp_snoop_v4_pkt_notify_handler(n.data());
}

bool programmed(uint32_t group, std::vector<uint32_t> *ltls, uint16_t bd)
{
    bool found = false;
    for (const dpadbl::call &c : dpadbl::dp().calls) {
        if (c.opcode != QK_OP_L2MCAST_SET_GROUP || c.key != bd || c.in.size() < 12)
            continue;
        uint32_t g;
        uint16_t n;
        memcpy(&g, c.in.data(), 4);
        memcpy(&n, c.in.data() + 10, 2);
        if (g != group)
            continue;
        found = true;
        ltls->assign(n, 0);
        memcpy(ltls->data(), c.in.data() + 12, 4u * n);
    }
    return found;
}

size_t set_group_calls() { return dpadbl::calls_of(QK_OP_L2MCAST_SET_GROUP).size(); }

}  // namespace mct

void McTest::SetUp()
{
    FwTest::SetUp();
    ASSERT_EQ(qk_int32_list_init(), 0);
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
    mct::now_s = 1000000;
    qk_igmp_snoop_clock = mct::manual_clock;
    ASSERT_EQ(qk_char_list_init(), 0);
    ASSERT_EQ(qk_l2mcast_agent_init(), 0);
    started = true;
    ASSERT_EQ(qk_bd_agent_init(), 0);
    dpadbl::dp().calls.clear();
}

void McTest::TearDown()
{
    if (started) {
        qk_bd_agent_exit();
        qk_l2mcast_agent_exit();
    }
    qk_char_list_exit();
    qk_int32_list_exit();
    FwTest::TearDown();
}

void McTest::vlan(uint32_t v)
{
    // As the VLAN agent does: the entry, and once the data path made the
    // VLAN, its settings pushed.
    qk_vlan_cfg *e = qk_alloc_add_vlan_cfg_entry(v);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(qk_vlan_igmp_snp_cfg_push_dp(v, &e->igmp_snp_cfg), 0);
    ASSERT_NE(bd((uint16_t)v), nullptr);
}

void McTest::ifindex(uint32_t if_index, uint32_t ltl)
{
    dpadbl::bytes b(4);
    memcpy(b.data(), &ltl, 4);
    dpadbl::dp().out[{QK_OP_PIXM_GLTL_GET_LLTL, if_index}] = b;
}
