// The VXLAN agent on the recording call channel: its tables, start and stop,
// reports of learned MACs and their confirmation, installs of distributed
// MACs, delete reports, version publishes, stale clearing, connection
// events, VTEP choice, the update timer's budget, and a property test of the
// report counters. The data path behind the channel is the small one below;
// the supervisor's messages are built and read with the codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agents/vxlan/qk_vxlan_agent.h"
#include "dpa_aipc_platform.h"
#include "fw_env.h"
#include "hsw_agents_msg_api.h"
#include "qk_agent_heap.h"
#include "qk_cpminfo_api.h"
#include "qk_keyhash.h"
#include "qk_notify.h"
#include "qk_upacket.h"
#include "agents/port/qk_portagent.h"
#include "agents/vxlan/qk_vxlan.h"

using bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t CARD = 5, BD = 5001;
constexpr uint32_t VTEP_A = 0x0a000001, VTEP_B = 0x0a000002, VTEP_C = 0x0a000003;

struct mac_t {
    uint8_t b[6];
};
mac_t mac_of(uint32_t n) { return {{0x02, 0x65, 0xaa, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n}}; }
uint32_t lveth(uint32_t port) { return 0x1B000000u | CARD << 16 | port << 4; }
uint32_t veth(uint32_t port) { return 0x1c000000u + port; }

struct install_call {
    uint32_t count, length;
    std::vector<vxlan_install_entry> e;
};

// The data path as the agent calls it.
struct fake_dp {
    uint8_t macdistr = 1;
    std::deque<uint32_t> inform_slots;
    std::map<uint32_t, uint32_t> gltl_lltl;
    std::deque<vxlan_dp_mac_entry> learned, missing;
    std::vector<install_call> installs;
    std::vector<uint32_t> export_asks, missing_asks;
    uint32_t macdistr_status = 0;
    // The IP database's side: hardware domain -> software domain of a
    // segment, and LTL -> the port's interface index.
    std::map<uint32_t, uint32_t> segments, ltl_ifindex;

    bool answer(const dpadbl::call &c, void *b1, uint32_t l1, uint32_t *st)
    {
        auto *p = static_cast<uint8_t *>(b1);
        *st = 0;
        switch (c.opcode) {
        case VXLAN_OP_GET_CARD_NUMBER: memcpy(p, &CARD, 4); return true;
        case VXLAN_OP_FIND_MACDISTR:
            p[0] = macdistr;
            *st = macdistr_status;
            return true;
        case VXLAN_OP_GET_BD_INFO: {
            auto it = segments.find(c.key);
            uint32_t seg = it == segments.end() ? 0 : 1, swbd = it == segments.end() ? 0 : it->second;
            memset(p, 0, l1);
            memcpy(p + 36, &swbd, 4);
            memcpy(p + 40, &seg, 4);
            return true;
        }
        case VXLAN_OP_GET_SEGMENT_FEATURE: p[0] = 1; return true;
        case VXLAN_OP_GET_PORT_IF_INDEX: {
            auto it = ltl_ifindex.find(c.key);
            uint32_t ifx = it == ltl_ifindex.end() ? 0 : it->second;
            memcpy(p, &ifx, 4);
            return true;
        }
        case VXLAN_OP_INFORM_DPA_VXLAN_MACS: {
            uint32_t s = 0;
            if (!inform_slots.empty()) {
                s = inform_slots.front();
                inform_slots.pop_front();
            }
            memcpy(p, &s, 4);
            return true;
        }
        case VXLAN_OP_GLTL_GET_LLTL: {
            auto it = gltl_lltl.find(c.key);
            uint32_t l = it == gltl_lltl.end() ? 0 : it->second;
            memcpy(p, &l, 4);
            return true;
        }
        case VXLAN_OP_MAC_LEARN_BULK_EXPORT:
        case VXLAN_OP_LEARN_GET_MAC_ENTRIES: {
            EXPECT_EQ(l1, 804u);
            auto &q = c.opcode == VXLAN_OP_MAC_LEARN_BULK_EXPORT ? learned : missing;
            auto &asks = c.opcode == VXLAN_OP_MAC_LEARN_BULK_EXPORT ? export_asks : missing_asks;
            vxlan_dp_mac_buf buf;
            memcpy(&buf, p, sizeof buf);
            asks.push_back(buf.count);
            uint32_t n = 0;
            while (n < buf.count && !q.empty()) {
                buf.e[n++] = q.front();
                q.pop_front();
            }
            buf.count = n;
            memcpy(p, &buf, sizeof buf);
            return true;
        }
        case VXLAN_OP_UPDATE_BULK_SWINSTALL: {
            install_call ic;
            memcpy(&ic.count, p, 4);
            ic.length = c.len == 4 ? 0 : c.len;
            ic.e.resize(ic.count);
            memcpy(ic.e.data(), p + 4, ic.count * sizeof(vxlan_install_entry));
            installs.push_back(ic);
            return true;
        }
        default: return false;
        }
    }
};

qk_vxlan_mac_node *node_of(uint32_t n, uint32_t bd = BD)
{
    mac_t m = mac_of(n);
    return vxlan_node_lookup(m.b, bd);
}

// Flagged nodes, counted by walking the table.
uint32_t flagged(uint32_t *bucket_mismatch)
{
    uint32_t total = 0;
    *bucket_mismatch = 0;
    for (uint32_t b = 0; cpm_report_tbl.buckets && b < cpm_report_tbl.count; b++) {
        uint32_t n = 0, c = 0;
        for (qk_vxlan_mac_node *x = cpm_report_tbl.buckets[b].head; x; x = x->next) {
            c++;
            n += (x->flags & REPORT_CPM) ? 1 : 0;
        }
        if (n != cpm_report_tbl.buckets[b].report_count || c != cpm_report_tbl.buckets[b].node_count)
            (*bucket_mismatch)++;
        total += n;
    }
    return total;
}

// A decoded 148558.
struct report {
    uint32_t cookie_tick = 0;
    struct entry {
        uint32_t swbd, subop, if_index, vtep, slot;
        mac_t mac;
    };
    std::vector<entry> e;
};

// The agent's log lines while a capture runs.
std::vector<std::string> &log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}
struct log_capture {
    uint32_t flags = qk_debug_print_qkvxlanagent;
    log_capture()
    {
        log_lines().clear();
        qk_debug_print_qkvxlanagent = 0xff;
        qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
            log_lines().push_back(e->text);
            return 0;
        });
    }
    ~log_capture()
    {
        qk_log_set_forward(nullptr);
        qk_debug_print_qkvxlanagent = flags;
    }
    static bool has(const std::string &text)
    {
        return std::any_of(log_lines().begin(), log_lines().end(),
                           [&](const std::string &l) { return l.find(text) != std::string::npos; });
    }
};

std::string mac_text(const mac_t &m)
{
    char b[24];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m.b[0], m.b[1], m.b[2], m.b[3], m.b[4], m.b[5]);
    return b;
}

}  // namespace

class VxlanTest : public FwTest {
protected:
    fake_dp fdp;
    uint32_t heap_at_start = 0;

    void SetUp() override
    {
        FwTest::SetUp();
        dpadbl::dp().answer = [this](const dpadbl::call &c, void *b1, uint32_t l1, void *, uint32_t, uint32_t *st) {
            return fdp.answer(c, b1, l1, st);
        };
        bytes pri(fwt::SUP_MAC, fwt::SUP_MAC + 6);
        pri.resize(8, 0);
        dpadbl::dp().out_any[399] = pri;
        fwt::cpm(fwt::SUP_MAC, QK_CPM_CONN_HB, fwt::SUP_NODE);
        ASSERT_EQ(qk_vxlan_init(), 0);
        vxlan_cpm_online_notification(1);
        ASSERT_EQ(vxlan_add_bd_version_table(BD), 0);
        vxlan_version_node_lookup(BD)->flags |= VXLAN_CREATED_ON_DP;
        dpadbl::dp().calls.clear();
        fwt::sends().clear();
        heap_at_start = qk_agent_heap->objects;
    }
    void TearDown() override
    {
        qk_vxlan_exit();
        detach_all();
        cpm_online = 0;
        dpa_ready = delete_notif_rx = num_intv_no_delete = 0;
        get_mac_txnid = get_vtep_txnid = get_mac_sent = get_vtep_sent = 0;
        mac_mismatch_syslog_sent = vtep_mismatch_syslog_sent = 0;
        vxlan_retry_intvl = 600;
        dpadbl::dp().answer = nullptr;
        FwTest::TearDown();
    }

    void vteps(std::vector<uint32_t> addrs)
    {
        struct {
            uint32_t count;
            qk_vxlan_vtep_entry e[4];
        } l = {};
        l.count = (uint32_t)addrs.size();
        for (size_t i = 0; i < addrs.size() && i < 4; i++)
            l.e[i] = {(uint32_t)(20 + i), addrs[i]};
        vxlan_vtep_ip_update(&l);
    }

    void learn(uint32_t n, uint32_t port, uint32_t bd = BD)
    {
        vxlan_dp_mac_entry e = {};
        e.if_index = lveth(port);
        e.swbd = bd;
        memcpy(e.mac, mac_of(n).b, 6);
        fdp.learned.push_back(e);
    }

    std::vector<report> reports()
    {
        std::vector<report> out;
        for (const fwt::sent &s : fwt::sends()) {
            if (fwt::be32(s.msg, 20) != HZQ_OPC_HSW_MGR_HSW_MAC_UPDATE)
                continue;
            bytes pl(s.msg.begin() + 44, s.msg.end());
            hsw_agents_mac_update_t *m = nullptr;
            EXPECT_EQ(hsw_agents_mac_update_to_struct(&m, pl.data(), (int)pl.size(), 0), 0);
            if (!m)
                continue;
            report r;
            if (m->cookie_kind == 2 && m->cookie)
                r.cookie_tick = static_cast<hsw_agents_hsw_mac_cookie_t *>(m->cookie)->interval;
            for (uint32_t i = 0; i < m->swbd_count; i++)
                for (uint32_t k = 0; m->swbds[i].mac_list && k < m->swbds[i].mac_list->mac_count; k++) {
                    const hsw_agents_mac_entry_t &e = m->swbds[i].mac_list->macs[k];
                    report::entry x = {m->swbds[i].swbd, e.f42, e.if_index, vxlan_ipv4(e.ip), e.f186, {}};
                    memcpy(x.mac.b, e.mac, 6);
                    r.e.push_back(x);
                }
            hsw_agents_free_mac_update(m);
            out.push_back(r);
        }
        return out;
    }

    // Delivers a supervisor message to the agent's handler through the
    // framework's dispatch.
    void deliver(uint32_t opcode, const void *payload, size_t len)
    {
        bytes msg = fwt::hzq(opcode, 0x11, bytes((const uint8_t *)payload, (const uint8_t *)payload + len));
        uint32_t size = std::max<uint32_t>(DPA_AIPC_RX_BUF, (uint32_t)(AIPC_FRAME_DATA_OFF + msg.size()));
        qk_upacket_t *p = qk_alloc_upacket();
        p->pkt = qk_platform_alloc_packet(size);
        p->bufsize = size;
        memset(p->pkt, 0xAA, 6);
        memcpy(p->pkt + 6, fwt::SUP_MAC, 6);
        memcpy(p->pkt + AIPC_FRAME_DATA_OFF, msg.data(), msg.size());
        p->start = p->mac = p->pkt;
        p->cur = p->pkt + AIPC_FRAME_DATA_OFF;
        p->length = (int32_t)(AIPC_FRAME_DATA_OFF + msg.size());
        p->dev = aipc_physical_dev;
        qk_hzq_req_t req = fwt::req_of(p);
        qk_agent_process_msg(&req);
        EXPECT_EQ(qk_agent_heap->objects, heap_at_start) << "agent heap back at its start, opcode " << opcode;
    }

    struct dist {
        uint32_t subop, if_index;
        mac_t mac;
        uint32_t vtep, slot;
        std::vector<uint32_t> ips;
    };
    // One distribution message of one domain.
    void distribute(uint32_t opcode, const std::vector<dist> &d, uint32_t flags = 0, uint32_t version = 0,
                    uint32_t bd = BD)
    {
        size_t size = sizeof(hsw_agents_mac_update_t) + sizeof(hsw_agents_swbd_mac_list_t);
        auto *m = static_cast<hsw_agents_mac_update_t *>(calloc(1, size));
        size_t lsize = sizeof(hsw_agents_mac_list_t) + d.size() * sizeof(hsw_agents_mac_entry_t);
        auto *l = static_cast<hsw_agents_mac_list_t *>(calloc(1, lsize));
        std::vector<hsw_agents_ip_list_t *> ipls;
        l->mac_count = (uint32_t)d.size();
        for (size_t i = 0; i < d.size(); i++) {
            hsw_agents_mac_entry_t &e = l->macs[i];
            e.f42 = d[i].subop;
            e.if_index = d[i].if_index;
            memcpy(e.mac, d[i].mac.b, 6);
            vxlan_set_ipv4(&e.ip, d[i].vtep);
            e.f186 = d[i].slot;
            if (!d[i].ips.empty()) {
                auto *ipl = static_cast<hsw_agents_ip_list_t *>(
                    calloc(1, sizeof(hsw_agents_ip_list_t) + d[i].ips.size() * sizeof(inet_addr_t)));
                ipl->ip_count = (uint32_t)d[i].ips.size();
                for (size_t k = 0; k < d[i].ips.size(); k++)
                    vxlan_set_ipv4(&ipl->ips[k], d[i].ips[k]);
                e.vm_ip_list = ipl;
                ipls.push_back(ipl);
            }
        }
        m->swbd_count = 1;
        m->swbds[0] = {flags, bd, version, l};
        void *buf = nullptr;
        int32_t len = 0;
        ASSERT_EQ(hsw_agents_build_mac_update(m, &buf, &len), 0);
        for (auto *p : ipls)
            free(p);
        free(l);
        free(m);
        uint32_t objects = qk_agent_heap->objects;
        heap_at_start = objects;
        deliver(opcode, buf, (size_t)len);
        hsw_agents_free_msg_data(buf, len);
        heap_at_start = qk_agent_heap->objects;
    }

    int tick() { return vxlan_update_timer_handler(nullptr); }

    // The port agent's attach records: the port's local vEth index maps to
    // the supervisor's vEth index and back.
    std::vector<std::unique_ptr<qk_attach_info>> infos;
    qk_mempool_t *attach_pool = nullptr, *veth_pool = nullptr;
    void attach(uint32_t port)
    {
        if (!attach_info_table) {
            attach_pool = qk_int32hash_mempool_create("ut-attach", sizeof(void *));
            veth_pool = qk_int32hash_mempool_create("ut-veth", 4);
            attach_info_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, sizeof(void *), attach_pool);
            qk_pixm_veth_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, 4, veth_pool);
        }
        infos.push_back(std::make_unique<qk_attach_info>());
        qk_attach_info *i = infos.back().get();
        i->if_index = lveth(port);
        i->veth_if_index = veth(port);
        i->flags = QK_ATT_INFO_FLAG_CPM_ATTACHED;
        uint32_t lv = lveth(port);
        qk_int32hash_tbl_add(attach_info_table, lv, &i);
        qk_int32hash_tbl_add(qk_pixm_veth_table, veth(port), &lv);
        heap_at_start = qk_agent_heap->objects;
    }
    void detach_all()
    {
        for (qk_int32hash_tbl_t **t : {&attach_info_table, &qk_pixm_veth_table})
            if (*t) {
                qk_int32hash_tbl_remove_entries(*t);
                qk_int32hash_tbl_destroy(*t);
                *t = nullptr;
            }
        for (qk_mempool_t **p : {&attach_pool, &veth_pool})
            if (*p) {
                qk_mempool_destroy(*p);
                *p = nullptr;
            }
        infos.clear();
    }
};

TEST_F(VxlanTest, TablesHashOrderAndCounters)
{
    const uint8_t zero[6] = {}, one[6] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(polyhash(0, 0, 0), 0xca0u);
    EXPECT_EQ(vxlan_hash(0, zero), 32u);
    EXPECT_EQ(vxlan_hash(0, one), 33u);
    // MACs that differ in their first two bytes share a bucket, ordered by
    // the first byte; a second insert of the same (bd, MAC) is refused.
    uint8_t a[6] = {0x04, 0, 1, 2, 3, 4}, b[6] = {0x02, 9, 1, 2, 3, 4};
    EXPECT_EQ(vxlan_hash(7, a), vxlan_hash(7, b));
    for (const uint8_t *m : {a, b}) {
        qk_vxlan_mac_node *n = vxlan_node_alloc();
        ASSERT_NE(n, nullptr);
        memcpy(n->mac, m, 6);
        n->bd = 7;
        ASSERT_EQ(vxlan_node_insert(n, 7), 0);
    }
    qk_vxlan_mac_node *dup = vxlan_node_alloc();
    ASSERT_NE(dup, nullptr);
    memcpy(dup->mac, a, 6);
    dup->bd = 7;
    EXPECT_EQ(vxlan_node_insert(dup, 7), 17);
    vxlan_node_free(dup);
    qk_vxlan_mac_bucket &bk = cpm_report_tbl.buckets[vxlan_hash(7, a)];
    ASSERT_EQ(bk.node_count, 2u);
    EXPECT_EQ(bk.head->mac[0], 0x02);
    EXPECT_EQ(bk.head->next->mac[0], 0x04);
    // Flagging twice counts once and restarts the report; the delete undoes it.
    qk_vxlan_mac_node *n = vxlan_node_lookup(a, 7);
    n->report_tick = 9;
    n->retries = 3;
    vxlan_set_report_cpm_flag(n);
    vxlan_set_report_cpm_flag(n);
    EXPECT_EQ(total_report_cpm_count, 1u);
    EXPECT_EQ(bk.report_count, 1u);
    EXPECT_EQ(n->report_tick, 0u);
    EXPECT_EQ(n->retries, 0);
    int due = 0;
    for (uint32_t ip = 1; ip <= 11; ip++)
        EXPECT_EQ(vxlan_add_vm_ip(n, ip, &due), 0);
    EXPECT_EQ(n->vm_ip_count, 10) << "the eleventh is ignored";
    vxlan_node_delete(a, 7);
    EXPECT_EQ(total_report_cpm_count, 0u);
    EXPECT_EQ(bk.node_count, 1u);
    EXPECT_EQ(bk.report_count, 0u);

    // Version nodes: a feature change without MAC distribution zeroes the
    // MAC version; mode 0 removes the node.
    ASSERT_EQ(vxlan_add_bd_version_table(300), 0);
    vxlan_version_node_lookup(300)->mac_version = 4;
    vxlan_version_node_lookup(300)->vtep_version = 6;
    EXPECT_EQ(vxlan_bd_feature_change(300, 1, 1), 0);
    EXPECT_EQ(vxlan_version_node_lookup(300)->mac_version, 4u);
    EXPECT_EQ(vxlan_bd_feature_change(300, 1, 0), 0);
    EXPECT_EQ(vxlan_version_node_lookup(300)->mac_version, 0u);
    EXPECT_EQ(vxlan_version_node_lookup(300)->vtep_version, 6u);
    EXPECT_EQ(vxlan_bd_feature_change(300, 0, 0), 0);
    EXPECT_EQ(vxlan_version_node_lookup(300), nullptr);
    // The segment leaves the data path: MAC version 0, created_on_dp
    // cleared; the version check is asked for only while disconnected.
    qk_vxlan_version_node *v = vxlan_version_node_lookup(BD);
    v->mac_version = 8;
    vxlan_reset_macbd_version_node(BD);
    EXPECT_EQ(v->mac_version, 0u);
    EXPECT_EQ(v->flags & VXLAN_CREATED_ON_DP, 0);
    EXPECT_EQ(v->need_version_check, 0);
    cpm_online = 0;
    vxlan_reset_macbd_version_node(BD);
    EXPECT_EQ(v->need_version_check, 1);
    cpm_online = 1;

    // An exhausted version pool: -12 and the allocation failure's line.
    qk_mempool_set_max(vxlan_version_mempool, 1);
    std::vector<void *> taken;
    while (void *o = vxlan_pool_take(vxlan_version_mempool)) {
        taken.push_back(o);
        ASSERT_LT(taken.size(), 100000u);
    }
    {
        log_capture logs;
        EXPECT_EQ(vxlan_add_bd_version_table(301), -12);
        EXPECT_TRUE(log_capture::has("VXLAN_NO_MEM vxlan_version_node_alloc failed, size"));
        ASSERT_FALSE(log_lines().empty());
        EXPECT_EQ(log_lines().back(), "Node Alloc failed for swbd 301");
        EXPECT_EQ(vxlan_bd_feature_change(302, 1, 1), -12);
        EXPECT_EQ(log_lines().back(), "vxlan_bd_feature_change:Node Alloc failed for swbd 302");
    }
    for (void *o : taken)
        vxlan_pool_give(vxlan_version_mempool, o);
    qk_mempool_set_max(vxlan_version_mempool, 6144);
}

TEST_F(VxlanTest, StartAsksTheDataPathForItsMacsWhenNoDomainDistributes)
{
    qk_vxlan_exit();
    EXPECT_EQ(qk_notify_table[VXLAN_NOTIFY_MAC_DELETE].count, 0u);
    qk_agent_handler_t h = nullptr;
    EXPECT_NE(qk_agent_lookup_handler(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, &h), 0);
    fdp.macdistr = 0;
    fdp.inform_slots = {17, 900, 0};
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_vxlan_init(), 0);
    std::vector<dpadbl::call> inform = dpadbl::calls_of(VXLAN_OP_INFORM_DPA_VXLAN_MACS);
    ASSERT_EQ(inform.size(), 3u);
    std::vector<uint32_t> slots;
    for (auto &c : inform) {
        uint32_t s;
        memcpy(&s, c.in.data(), 4);
        slots.push_back(s);
    }
    EXPECT_EQ(slots, (std::vector<uint32_t>{0, 17, 900}));
    EXPECT_EQ(vxlan_update_timer, 0u) << "no timer without a distributing domain";
    EXPECT_EQ(qk_notify_table[VXLAN_NOTIFY_MAC_DELETE].length[0], 16u);
    EXPECT_EQ(qk_notify_table[VXLAN_NOTIFY_BD_MAC_DELETE].length[0], 4u);
    EXPECT_EQ(qk_notify_table[VXLAN_NOTIFY_MACDISTR_CANCEL].length[0], 4u);
    for (uint32_t op : {148557u, 148560u, 148564u, 148566u, 148559u, 148580u})
        EXPECT_EQ(qk_agent_lookup_handler(op, &h), 0) << op;
    // A stop with the state at 0 leaves it 0 (a clearing of the mode leaves
    // the state at 2).
    vxlan_timer_state = 0;
    vxlan_stop_macdistr_timers();
    EXPECT_EQ(vxlan_timer_state, 0u);
    // Segments start the timer (a second start keeps its tick count);
    // notification 41 stops it only when no domain distributes any more.
    EXPECT_EQ(vxlan_start_macdistr_timers(), 0);
    EXPECT_NE(vxlan_update_timer, 0u);
    num_update_timer_interval = 7;
    vxlan_timer_state = 2;
    EXPECT_EQ(vxlan_start_macdistr_timers(), 0);
    EXPECT_EQ(vxlan_timer_state, 1u);
    EXPECT_EQ(num_update_timer_interval, 7u);
    fdp.macdistr = 1;
    uint32_t word = 0;
    qk_process_macdistr_timers_cancel_notif(&word);
    EXPECT_EQ(vxlan_timer_state, 1u);
    fdp.macdistr = 0;
    qk_process_macdistr_timers_cancel_notif(&word);
    EXPECT_EQ(vxlan_timer_state, 2u);
    EXPECT_EQ(vxlan_set_retry_timer_interval(15), 0);
    EXPECT_EQ(vxlan_retry_intvl, 150u);

    // The mode's setters answer: a failed question to the data path is 1
    // (tables made, no timer); a distributing domain starts the timer, 0.
    EXPECT_EQ(vxlan_clear_mac_distribution_mode(), 0);
    EXPECT_EQ(vxlan_update_timer, 0u);
    fdp.macdistr = 1;
    fdp.macdistr_status = 1;
    EXPECT_EQ(vxlan_set_mac_distribution_mode(), 1);
    EXPECT_NE(cpm_report_tbl.buckets, nullptr);
    EXPECT_EQ(vxlan_update_timer, 0u);
    EXPECT_EQ(vxlan_clear_mac_distribution_mode(), 0);
    fdp.macdistr_status = 0;
    EXPECT_EQ(vxlan_set_mac_distribution_mode(), 0);
    EXPECT_NE(vxlan_update_timer, 0u);
    EXPECT_EQ(vxlan_timer_state, 1u);
}

// A report list whose domain entry holds no record is inconsistent: the
// node is not queued, 1, and nothing is counted.
TEST_F(VxlanTest, AnInconsistentReportListRefusesTheNode)
{
    vxlan_report_bd *none = nullptr;
    ASSERT_EQ(qk_int32_list_add_data(&vxlan_report_list, BD, &none), 0);
    qk_vxlan_mac_node *n = vxlan_node_alloc();
    ASSERT_NE(n, nullptr);
    memcpy(n->mac, mac_of(9).b, 6);
    n->bd = BD;
    {
        log_capture logs;
        EXPECT_EQ(vxlan_add_node_report_list(n), 1);
        EXPECT_TRUE(log_capture::has("VXLAN_SWBD_GET_FAIL vxlan_add_node_report_list Error getting swbd 5001 from list"));
    }
    EXPECT_EQ(num_swbds, 0u);
    qk_int32_list_remove(&vxlan_report_list, BD);
    // A consistent list takes it.
    EXPECT_EQ(vxlan_add_node_report_list(n), 0);
    EXPECT_EQ(num_swbds, 1u);
    vxlan_destroy_list();
    vxlan_node_free(n);
}

// A learned MAC goes out as INSERT with its VTEP, the supervisor's vEth
// index and the host's slot; the supervisor's distribution back confirms it
// and it is not reported again.
TEST_F(VxlanTest, LearnedMacIsReportedAndConfirmed)
{
    vteps({VTEP_A});
    attach(1);
    learn(1, 1);
    EXPECT_EQ(tick(), 0);
    std::vector<report> r = reports();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].e.size(), 1u);
    EXPECT_EQ(r[0].e[0].subop, VXLAN_SUBOP_INSERT);
    EXPECT_EQ(r[0].e[0].if_index, veth(1));
    EXPECT_EQ(r[0].e[0].vtep, VTEP_A);
    EXPECT_EQ(r[0].e[0].slot, CARD);
    EXPECT_EQ(r[0].e[0].swbd, BD);
    EXPECT_EQ(r[0].cookie_tick, 1u);
    EXPECT_EQ(total_report_cpm_count, 1u);

    fdp.gltl_lltl[veth(1)] = 51;
    fwt::sends().clear();
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, {{1, veth(1), mac_of(1), VTEP_A, CARD, {}}}, 0x2, 1);
    EXPECT_TRUE(fdp.installs.empty()) << "a local MAC is not installed";
    EXPECT_EQ(total_report_cpm_count, 0u);
    EXPECT_EQ(node_of(1)->flags & REPORT_CPM, 0);
    EXPECT_EQ(vxlan_version_node_lookup(BD)->mac_version, 1u);
    // The retry walk finds nothing to send.
    num_update_timer_interval = 49;
    tick();
    EXPECT_TRUE(reports().empty());
}

// Remote MACs go to the data path in calls of at most 50; VM IP lists are
// cut to ten, the IP count is always ten.
TEST_F(VxlanTest, DistributedMacsInstallInBatchesOfFifty)
{
    std::vector<dist> d;
    for (uint32_t i = 1; i <= 120; i++)
        d.push_back({1, veth(200 + i), mac_of(1000 + i), VTEP_B, 7, {}});
    d[0].ips = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    d[1].ips = {21, 22, 23};
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, d);
    ASSERT_EQ(fdp.installs.size(), 3u);
    std::vector<uint32_t> counts, lengths;
    for (const dpadbl::call &c : dpadbl::calls_of(VXLAN_OP_UPDATE_BULK_SWINSTALL))
        lengths.push_back(c.len);
    for (auto &ic : fdp.installs)
        counts.push_back(ic.count);
    EXPECT_EQ(counts, (std::vector<uint32_t>{50, 50, 20}));
    const vxlan_install_entry &e0 = fdp.installs[0].e[0], &e1 = fdp.installs[0].e[1];
    EXPECT_EQ(e0.add, 1u);
    EXPECT_EQ(e0.swbd, BD);
    EXPECT_EQ(e0.vtep, VTEP_B);
    EXPECT_EQ(e0.slot, 7);
    EXPECT_EQ(e0.ip_count, 10u);
    EXPECT_EQ(e0.vm_ip[9], 10u);
    EXPECT_EQ(e1.vm_ip[2], 23u);
    EXPECT_EQ(e1.vm_ip[3], 0u);
    EXPECT_EQ(e1.ip_count, 10u);
    EXPECT_TRUE(reports().empty());
}

// A distributed MAC of this host's slot that the table lacks is reported as
// a delete; the delete is sent at most five times, then the node is dropped.
TEST_F(VxlanTest, UnconfirmedDeleteGoesFiveTimesThenTheNodeIsDropped)
{
    num_update_timer_interval = 1;
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, {{1, veth(9), mac_of(9), VTEP_A, CARD, {}}});
    ASSERT_NE(node_of(9), nullptr);
    std::vector<report> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].e[0].subop, VXLAN_SUBOP_DELETE);
    int sent = 1;
    vxlan_retry_intvl = 10;
    for (int i = 0; i < 20 && node_of(9); i++) {
        fwt::sends().clear();
        num_update_timer_interval += 10;
        vxlan_retry_timer_handler();
        sent += (int)reports().size();
    }
    EXPECT_EQ(node_of(9), nullptr);
    EXPECT_EQ(sent, 5);
    EXPECT_EQ(total_report_cpm_count, 0u);
}

// A node queued for a report and removed by a later entry of the same
// message leaves the report list with it: nothing of it is sent.
TEST_F(VxlanTest, NodeRemovedWhileQueuedIsNotReported)
{
    num_update_timer_interval = 1;
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE,
               {{1, veth(9), mac_of(9), VTEP_A, CARD, {}}, {2, veth(9), mac_of(9), VTEP_A, CARD, {}}});
    EXPECT_EQ(node_of(9), nullptr);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(total_report_cpm_count, 0u);
}

// An aged MAC that the supervisor had becomes a delete report; the
// supervisor's delete confirms and removes it. One it never had just goes.
TEST_F(VxlanTest, AgedMacIsReportedDeletedAndConfirmed)
{
    vteps({VTEP_A});
    attach(1);
    learn(1, 1);
    tick();
    fdp.gltl_lltl[veth(1)] = 51;
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, {{1, veth(1), mac_of(1), VTEP_A, CARD, {}}});
    uint8_t n39[16] = {};
    uint32_t l = lveth(1);
    uint16_t bd = BD;
    memcpy(n39 + 4, &l, 4);
    memcpy(n39 + 8, &bd, 2);
    memcpy(n39 + 10, mac_of(1).b, 6);
    fwt::sends().clear();
    qk_process_vxlan_mac_delete_notif(n39);
    qk_process_vxlan_mac_delete_notif(n39);  // a duplicate changes nothing
    EXPECT_EQ(delete_notif_rx, 1u);
    tick();
    std::vector<report> r = reports();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].e.size(), 1u);
    EXPECT_EQ(r[0].e[0].subop, VXLAN_SUBOP_DELETE);
    EXPECT_EQ(delete_notif_rx, 0u);
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, {{2, veth(1), mac_of(1), VTEP_A, CARD, {}}});
    EXPECT_EQ(node_of(1), nullptr);
    // Never reported (no VTEP): deleted at once.
    vteps({});
    learn(2, 1);
    tick();
    ASSERT_NE(node_of(2), nullptr);
    memcpy(n39 + 10, mac_of(2).b, 6);
    qk_process_vxlan_mac_delete_notif(n39);
    EXPECT_EQ(node_of(2), nullptr);
    EXPECT_EQ(delete_notif_rx, 0u);
}

// A segment removed from the data path: its learned MACs with a VTEP become
// delete reports sent at the next tick, those without one go at once;
// while disconnected every node of the domain goes.
TEST_F(VxlanTest, SegmentRemovalTurnsItsLearnedMacsIntoDeleteReports)
{
    vteps({VTEP_A});
    attach(1);
    learn(1, 1);
    tick();
    fdp.gltl_lltl[veth(1)] = 51;
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, {{1, veth(1), mac_of(1), VTEP_A, CARD, {}}});
    ASSERT_EQ(total_report_cpm_count, 0u);
    vteps({});
    learn(2, 1);
    tick();
    ASSERT_NE(node_of(2), nullptr);
    vteps({VTEP_A});
    vxlan_set_ipv4(&node_of(1)->vtep_addr, VTEP_A);
    vxlan_clear_report_flag(node_of(1));
    vxlan_set_ipv4(&node_of(2)->vtep_addr, 0);
    vxlan_clear_report_flag(node_of(2));
    fwt::sends().clear();
    vxlan_mark_delete_macs(BD);
    EXPECT_EQ(node_of(2), nullptr) << "no VTEP: never reported, just goes";
    ASSERT_NE(node_of(1), nullptr);
    EXPECT_EQ(node_of(1)->flags & (LOCAL_ADD | REPORT_CPM), REPORT_CPM);
    EXPECT_EQ(delete_notif_rx, 1u);
    tick();
    std::vector<report> r = reports();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].e.size(), 1u);
    EXPECT_EQ(r[0].e[0].subop, VXLAN_SUBOP_DELETE);
    EXPECT_EQ(delete_notif_rx, 0u);
    // Disconnected: the pending delete goes too, the counters with it.
    cpm_online = 0;
    vxlan_mark_delete_macs(BD);
    EXPECT_EQ(node_of(1), nullptr);
    uint32_t bad = 0;
    EXPECT_EQ(flagged(&bad), total_report_cpm_count);
    EXPECT_EQ(total_report_cpm_count, 0u);
    EXPECT_EQ(bad, 0u);
}

// 250 domains whose VTEP versions disagree: one request of all of them, the
// sequence numbers bumped in calls of 100, 100 (op 972) and 50 (ops 850 and
// 901); one consistency syslog per episode and one "resolved".
TEST_F(VxlanTest, VersionPublishAsksAgainAndBumpsSequenceNumbers)
{
    dpa_ready = 1;
    for (uint32_t s = 1; s <= 250; s++) {
        ASSERT_EQ(vxlan_add_bd_version_table(s), 0);
        vxlan_version_node_lookup(s)->flags |= VXLAN_CREATED_ON_DP;
    }
    auto publish = [&](uint32_t vtep_version, uint32_t mac_version) {
        size_t size = sizeof(hsw_agents_swbd_version_publish_pld_t) + 250 * sizeof(hsw_agents_swbd_version_t);
        auto *p = static_cast<hsw_agents_swbd_version_publish_pld_t *>(calloc(1, size));
        p->swbd_count = 250;
        for (uint32_t i = 0; i < 250; i++)
            p->versions[i] = {i + 1, mac_version, vtep_version};
        void *buf = nullptr;
        int32_t len = 0;
        ASSERT_EQ(hsw_agents_build_swbd_version_publish_pld(p, &buf, &len), 0);
        free(p);
        heap_at_start = qk_agent_heap->objects;
        deliver(HZQ_OPC_HSW_MGR_SWBD_VERSION_PUBLISH_PLD, buf, (size_t)len);
        hsw_agents_free_msg_data(buf, len);
        heap_at_start = qk_agent_heap->objects;
    };
    get_vtep_txnid = 0xffffffffu;
    testing::internal::CaptureStderr();
    publish(3, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VXLAN_CONSISTENCY_CHECK"), std::string::npos);
    EXPECT_EQ(dpadbl::calls_of(VXLAN_OP_INC_VTEP_DSNS_BATCHED).size(), 2u);
    ASSERT_EQ(dpadbl::calls_of(VXLAN_OP_INC_VTEP_BD_DSN_BATCHED).size(), 1u);
    ASSERT_EQ(dpadbl::calls_of(VXLAN_OP_INC_VTEP_BD_BGP_DSN_BATCHED).size(), 1u);
    uint32_t n;
    memcpy(&n, dpadbl::calls_of(VXLAN_OP_INC_VTEP_BD_DSN_BATCHED)[0].in.data(), 4);
    EXPECT_EQ(n, 50u);
    EXPECT_EQ(get_vtep_txnid, 1u) << "a token is never 0";
    EXPECT_EQ(get_vtep_sent, 1u);
    size_t asked = 0;
    for (const fwt::sent &s : fwt::sends())
        if (fwt::be32(s.msg, 20) == HZQ_OPC_HSW_MGR_GET_SWBD_VTEP) {
            asked++;
            bytes pl(s.msg.begin() + 44, s.msg.end());
            hsw_agents_get_swbd_info_req_t *q = nullptr;
            ASSERT_EQ(hsw_agents_get_swbd_info_req_to_struct(&q, pl.data(), (int)pl.size(), 0), 0);
            EXPECT_EQ(q->flags, 2u);
            EXPECT_EQ(q->token, 1u);
            EXPECT_EQ(q->swbd_count, 250u);
            tlvu_free(q);
        }
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(vxlan_version_node_lookup(7)->flags & VXLAN_VTEP_NEEDS_RESYNC, VXLAN_VTEP_NEEDS_RESYNC);
    // An incremental VTEP update is ignored while waiting; the full
    // download is taken.
    vxlan_vtep_version_update(7, 1, 148553);
    EXPECT_EQ(vxlan_version_node_lookup(7)->vtep_version, 0u);
    for (uint32_t s = 1; s <= 250; s++)
        vxlan_vtep_version_update(s, 3, 148561);
    EXPECT_EQ(vxlan_version_node_lookup(7)->vtep_version, 3u);
    // In step: no request, the resolved syslog once.
    fwt::sends().clear();
    testing::internal::CaptureStderr();
    publish(3, 0);
    publish(3, 0);
    err = testing::internal::GetCapturedStderr();
    size_t first = err.find("VXLAN_CONSISTENCY_RESTORED");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(err.find("VXLAN_CONSISTENCY_RESTORED", first + 1), std::string::npos);
    EXPECT_TRUE(fwt::sends().empty());
    // MAC versions: a domain marked for a version check is asked for all.
    vxlan_set_need_version_check(9);
    publish(3, 0);
    bool mac_asked = false;
    for (const fwt::sent &s : fwt::sends())
        if (fwt::be32(s.msg, 20) == HZQ_OPC_HSW_MGR_GET_SWBD_MAC) {
            bytes pl(s.msg.begin() + 44, s.msg.end());
            hsw_agents_get_swbd_info_req_t *q = nullptr;
            ASSERT_EQ(hsw_agents_get_swbd_info_req_to_struct(&q, pl.data(), (int)pl.size(), 0), 0);
            ASSERT_EQ(q->swbd_count, 1u);
            EXPECT_EQ(q->flags, 4u);
            EXPECT_EQ(q->versions[0].swbd, 9u);
            EXPECT_EQ(q->versions[0].mac_version, 0u);
            tlvu_free(q);
            mac_asked = true;
        }
    EXPECT_TRUE(mac_asked);
}

// Clears: an automatic clear puts its offline slots into the request and
// closes the outstanding MAC request with its token; domains waiting for a
// full download stay out; 100 domains a call.
TEST_F(VxlanTest, StaleClearsGoOutAHundredDomainsACall)
{
    for (uint32_t s = 1; s <= 250; s++) {
        ASSERT_EQ(vxlan_add_bd_version_table(s), 0);
        vxlan_version_node_lookup(s)->flags |= VXLAN_CREATED_ON_DP;
    }
    vxlan_version_node_lookup(5)->flags |= VXLAN_MAC_NEEDS_RESYNC;
    vxlan_version_node_lookup(6)->flags &= (uint8_t)~VXLAN_CREATED_ON_DP;
    auto clear = [&](uint32_t opcode, uint32_t flags, uint32_t token, std::vector<uint32_t> slots) {
        size_t size = sizeof(hsw_agents_swbd_clear_stale_entries_notify_t) + slots.size() * 4;
        auto *m = static_cast<hsw_agents_swbd_clear_stale_entries_notify_t *>(calloc(1, size));
        m->flags = flags;
        m->token = token;
        m->num_offline_slot = (uint32_t)slots.size();
        for (size_t i = 0; i < slots.size(); i++)
            m->slots[i] = slots[i];
        void *buf = nullptr;
        int32_t len = 0;
        ASSERT_EQ(hsw_agents_build_swbd_clear_stale_entries_notify_pld(m, &buf, &len), 0);
        free(m);
        heap_at_start = qk_agent_heap->objects;
        dpadbl::dp().calls.clear();
        deliver(opcode, buf, (size_t)len);
        hsw_agents_free_msg_data(buf, len);
        heap_at_start = qk_agent_heap->objects;
    };
    get_mac_txnid = 44;
    get_mac_sent = 1;
    clear(HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_MAC, 0, 43, {3, 2000});
    EXPECT_EQ(get_mac_sent, 1u) << "another token";
    clear(HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_MAC, 0, 44, {3, 2000});
    EXPECT_EQ(get_mac_sent, 0u);
    std::vector<dpadbl::call> c = dpadbl::calls_of(VXLAN_OP_SET_CLEAR_STALE);
    ASSERT_EQ(c.size(), 3u);
    std::vector<uint32_t> counts;
    std::set<uint32_t> listed;
    for (auto &x : c) {
        ASSERT_EQ(x.in.size(), 544u);
        qk_vxlan_clear_stale_req r;
        memcpy(&r, x.in.data(), sizeof r);
        counts.push_back(r.count);
        uint32_t ids[100];
        memcpy(ids, x.in.data() + 8, sizeof ids);
        listed.insert(ids, ids + r.count);
        EXPECT_EQ(r.manual, 0);
        EXPECT_EQ(r.slot_size, 128u);
        EXPECT_EQ(r.slots[0], 0x10) << "slot 3; slot 2000 ignored";
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{100, 100, 49}));
    EXPECT_EQ(listed.count(5) + listed.count(6), 0u);
    // A manual clear ignores slots.
    clear(HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_MAC, 0x2, 0, {3});
    qk_vxlan_clear_stale_req r;
    memcpy(&r, dpadbl::calls_of(VXLAN_OP_SET_CLEAR_STALE)[0].in.data(), sizeof r);
    EXPECT_EQ(r.manual, 1);
    EXPECT_EQ(r.slots[0], 0);
    // VTEPs: kind from the flags, the key is the number of domains.
    clear(HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_VTEP, 0xC, 0, {1});
    std::vector<dpadbl::call> v = dpadbl::calls_of(VXLAN_OP_REMOVE_DIRTY_VTEPS);
    ASSERT_EQ(v.size(), 3u);
    memcpy(&r, v[2].in.data(), sizeof r);
    EXPECT_EQ(r.kind, 3u);
    EXPECT_EQ(v[0].key, 100u);
    EXPECT_EQ(v[2].key, r.count);
    // Undecodable: nothing reaches the data path.
    uint8_t junk[3] = {0, 0, 9};
    dpadbl::dp().calls.clear();
    deliver(HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_MAC, junk, sizeof junk);
    deliver(HZQ_OPC_HSW_MGR_SWBD_VERSION_PUBLISH_PLD, junk, sizeof junk);
    deliver(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, junk, sizeof junk);
    EXPECT_TRUE(dpadbl::calls_of(VXLAN_OP_SET_CLEAR_STALE).empty());
    EXPECT_TRUE(dpadbl::calls_of(VXLAN_OP_UPDATE_BULK_SWINSTALL).empty());
}

// Losing the supervisor keeps only the host's own MACs; a reattach with
// flap 0 reports every MAC with a VTEP and waits for full downloads; a flap
// re-arms the pending reports behind the attach wait.
TEST_F(VxlanTest, ConnectionEvents)
{
    vteps({VTEP_A});
    attach(1);
    learn(1, 1);
    learn(2, 1);
    tick();
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, {{1, veth(77), mac_of(70), VTEP_A, CARD, {}}});
    ASSERT_NE(node_of(70), nullptr);
    EXPECT_EQ(total_report_cpm_count, 3u);
    vxlan_cpm_online_notification(0);
    EXPECT_EQ(node_of(70), nullptr);
    EXPECT_NE(node_of(1), nullptr);
    EXPECT_EQ(vxlan_version_node_lookup(BD)->need_version_check, 1);
    uint32_t bad = 0;
    EXPECT_EQ(flagged(&bad), total_report_cpm_count);
    EXPECT_EQ(bad, 0u);

    fdp.gltl_lltl[veth(1)] = 51;
    vxlan_cpm_online_notification(1);
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE,
               {{1, veth(1), mac_of(1), VTEP_A, CARD, {}}, {1, veth(1), mac_of(2), VTEP_A, CARD, {}}});
    EXPECT_EQ(total_report_cpm_count, 0u);
    dpadbl::dp().calls.clear();
    vxlan_cpm_attach_notification(0);
    EXPECT_EQ(total_report_cpm_count, 2u);
    EXPECT_EQ(node_of(1)->flags & ATTACH_WAIT, ATTACH_WAIT);
    EXPECT_EQ(vxlan_version_node_lookup(BD)->flags & (VXLAN_MAC_NEEDS_RESYNC | VXLAN_VTEP_NEEDS_RESYNC),
              VXLAN_MAC_NEEDS_RESYNC | VXLAN_VTEP_NEEDS_RESYNC);
    EXPECT_EQ(dpadbl::calls_of(VXLAN_OP_UNSET_CLEAR_STALE).size(), 1u);
    // The retry clears the attach wait and reports both.
    fwt::sends().clear();
    num_update_timer_interval = 49;
    tick();
    std::vector<report> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].e.size(), 2u);
    EXPECT_EQ(node_of(1)->flags & ATTACH_WAIT, 0);
    vxlan_cpm_attach_notification(3);
    EXPECT_EQ(node_of(1)->flags & ATTACH_WAIT, ATTACH_WAIT);
    EXPECT_EQ(node_of(1)->report_tick, 0u);
}

// Each MAC's VTEP is the data path's hash pick; a third VTEP re-reports
// exactly the MACs that moved; no VTEP at all withdraws every learned MAC.
TEST_F(VxlanTest, VtepChoiceFollowsTheList)
{
    vteps({VTEP_A, VTEP_B});
    attach(1);
    for (uint32_t i = 1; i <= 40; i++)
        learn(i, 1);
    tick();
    auto pick = [](uint32_t i, std::vector<uint32_t> list) {
        mac_t m = mac_of(i);
        uint8_t key[8] = {0, 0, m.b[0], m.b[1], m.b[2], m.b[3], m.b[4], m.b[5]};
        uint64_t k;
        memcpy(&k, key, 8);
        return list[qk_compute_hash_value(&k) % list.size()];
    };
    for (uint32_t i = 1; i <= 40; i++)
        EXPECT_EQ(vxlan_ipv4(node_of(i)->vtep_addr), pick(i, {VTEP_A, VTEP_B})) << i;
    // Confirm all, then add a third VTEP.
    fdp.gltl_lltl[veth(1)] = 51;
    std::vector<dist> d;
    for (uint32_t i = 1; i <= 40; i++)
        d.push_back({1, veth(1), mac_of(i), pick(i, {VTEP_A, VTEP_B}), CARD, {}});
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, d);
    ASSERT_EQ(total_report_cpm_count, 0u);
    vteps({VTEP_A, VTEP_B, VTEP_C});
    std::set<uint32_t> moved, flagged_now;
    for (uint32_t i = 1; i <= 40; i++) {
        if (pick(i, {VTEP_A, VTEP_B}) != pick(i, {VTEP_A, VTEP_B, VTEP_C}))
            moved.insert(i);
        if (node_of(i)->flags & REPORT_CPM)
            flagged_now.insert(i);
    }
    EXPECT_FALSE(moved.empty());
    EXPECT_EQ(flagged_now, moved);
    // The same entries in another order are a change: every MAC remapped.
    vteps({VTEP_C, VTEP_A, VTEP_B});
    for (uint32_t i = 1; i <= 40; i++)
        EXPECT_EQ(vxlan_ipv4(node_of(i)->vtep_addr), pick(i, {VTEP_C, VTEP_A, VTEP_B})) << i;
    // A node that is not learned here loses its VTEP with the last one but
    // is not flagged for a report.
    qk_vxlan_mac_node *other = vxlan_node_alloc();
    ASSERT_NE(other, nullptr);
    memcpy(other->mac, mac_of(70).b, 6);
    other->bd = BD;
    vxlan_set_ipv4(&other->vtep_addr, VTEP_A);
    ASSERT_EQ(vxlan_node_insert(other, BD), 0);
    vteps({});
    EXPECT_EQ(vxlan_ipv4(node_of(70)->vtep_addr), 0u);
    EXPECT_EQ(node_of(70)->flags & (NO_VTEP_REPORT | REPORT_CPM), 0);
    for (uint32_t i = 1; i <= 40; i++) {
        EXPECT_EQ(vxlan_ipv4(node_of(i)->vtep_addr), 0u);
        EXPECT_EQ(node_of(i)->flags & (NO_VTEP_REPORT | REPORT_CPM), NO_VTEP_REPORT | REPORT_CPM);
    }
    fwt::sends().clear();
    num_update_timer_interval = 49;
    tick();
    std::vector<report> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].e.size(), 40u);
    for (auto &e : r[0].e)
        EXPECT_EQ(e.subop, VXLAN_SUBOP_DELETE);
}

// A tick takes at most 50 missing MACs and 300 in all, 50 a call, and the
// timer stops itself once asked and idle.
TEST_F(VxlanTest, TickBudgetAndSelfStop)
{
    vteps({VTEP_A});
    attach(1);
    for (uint32_t i = 1; i <= 40; i++) {
        vxlan_dp_mac_entry e = {0, BD, {}, {}};
        memcpy(e.mac, mac_of(5000 + i).b, 6);
        fdp.missing.push_back(e);
    }
    for (uint32_t i = 1; i <= 400; i++)
        learn(i, 1);
    {
        log_capture logs;
        tick();
        EXPECT_TRUE(log_capture::has(" 1 Number of MACs in missing list for swbd 5001"));
        EXPECT_TRUE(log_capture::has(" 1 Number of SWBDs in missing list "));
    }
    EXPECT_EQ(fdp.missing_asks, (std::vector<uint32_t>{50, 10}));
    EXPECT_EQ(fdp.export_asks, (std::vector<uint32_t>{50, 50, 50, 50, 50, 10}));
    std::vector<report> r = reports();
    ASSERT_EQ(r.size(), 1u);
    size_t inserts = 0, gets = 0;
    for (auto &e : r[0].e) {
        inserts += e.subop == VXLAN_SUBOP_INSERT;
        gets += e.subop == VXLAN_SUBOP_GET_MAC;
    }
    EXPECT_EQ(gets, 40u);
    EXPECT_EQ(inserts, 260u);
    EXPECT_EQ(vxlan_timer_state, 1u);
    // Confirmed and idle: a requested stop ends the timer at the next tick.
    fdp.learned.clear();
    fdp.gltl_lltl[veth(1)] = 51;
    std::vector<dist> d;
    for (uint32_t i = 1; i <= 260; i++)
        d.push_back({1, veth(1), mac_of(i), VTEP_A, CARD, {}});
    distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, d);
    ASSERT_EQ(total_report_cpm_count, 0u);
    vxlan_stop_macdistr_timers();
    tick();
    EXPECT_EQ(vxlan_timer_state, 0u);
    EXPECT_EQ(vxlan_update_timer, 0u);
}

// The data path is ready from the first tick at 20 or later that exports
// nothing; a batch that queued one MAC queues the unchanged ones after it;
// pending deletes squeezed out by full ticks get a walk of their own on the
// fifth.
TEST_F(VxlanTest, ReadinessBatchMarkAndDeleteRoom)
{
    vteps({VTEP_A});
    attach(1);
    for (int i = 1; i <= 19; i++)
        tick();
    EXPECT_EQ(dpa_ready, 0u);
    tick();
    EXPECT_EQ(dpa_ready, 1u);

    learn(1, 1);
    tick();
    fwt::sends().clear();
    learn(2, 1);
    learn(1, 1);
    tick();
    std::vector<report> r = reports();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].e.size(), 2u) << "the unchanged MAC after a queued one goes too";
    fwt::sends().clear();

    // A delete waits while five ticks take 300 MACs each.
    qk_vxlan_mac_node *gone = node_of(2);
    ASSERT_NE(gone, nullptr);
    gone->flags &= (uint16_t)~LOCAL_ADD;
    vxlan_set_report_cpm_flag(gone);
    delete_notif_rx = 1;
    for (uint32_t i = 100; i < 100 + 5 * 300; i++)
        learn(i, 1);
    auto deletes = [this] {
        size_t d = 0;
        for (const report &x : reports())
            for (const report::entry &e : x.e)
                d += e.subop == VXLAN_SUBOP_DELETE;
        return d;
    };
    for (int t = 1; t <= 4; t++) {
        tick();
        EXPECT_EQ(deletes(), 0u) << "tick " << t;
    }
    EXPECT_EQ(num_intv_no_delete, 4u);
    tick();
    EXPECT_EQ(deletes(), 1u);
    EXPECT_EQ(num_intv_no_delete, 0u);
}

// After any sequence of events the report counters equal the flagged nodes.
TEST_F(VxlanTest, ReportCountersFollowTheFlagsUnderRandomEvents)
{
    std::mt19937 rng(66);
    attach(1);
    attach(2);
    fdp.gltl_lltl[veth(1)] = 51;
    for (int step = 0; step < 600; step++) {
        uint32_t m = rng() % 30 + 1, port = rng() % 2 + 1;
        switch (rng() % 11) {
        case 0: learn(m, port); tick(); break;
        case 1: {
            uint8_t n39[16] = {};
            uint32_t l = lveth(port);
            uint16_t bd = BD;
            memcpy(n39 + 4, &l, 4);
            memcpy(n39 + 8, &bd, 2);
            memcpy(n39 + 10, mac_of(m).b, 6);
            qk_process_vxlan_mac_delete_notif(n39);
            break;
        }
        case 2: {
            uint32_t subop = (uint32_t)(1 + rng() % 3), vtep = rng() % 4 ? VTEP_A : 0;
            distribute(HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, {{subop, veth(port), mac_of(m), vtep, CARD, {}}});
            break;
        }
        case 3: vteps(rng() % 3 == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{VTEP_A, VTEP_B}); break;
        case 4: vxlan_cpm_online_notification((int)(rng() % 2)); break;
        case 5: vxlan_cpm_attach_notification(rng() % 2 ? 0 : 3); break;
        case 6: num_update_timer_interval += 50 + rng() % 700; tick(); break;
        case 7: vxlan_mark_delete_macs(BD); break;
        case 8: if (rng() % 4 == 0) vxlan_delete_bd_macs(BD); break;
        case 9: { int due = 0; if (qk_vxlan_mac_node *n = node_of(m)) vxlan_add_vm_ip(n, rng() % 5, &due); break; }
        default: if (qk_vxlan_mac_node *n = node_of(m)) vxlan_remove_vm_ip(n, rng() % 5); break;
        }
        uint32_t bad = 0;
        ASSERT_EQ(flagged(&bad), total_report_cpm_count) << "step " << step;
        ASSERT_EQ(bad, 0u) << "step " << step;
    }
}

// The retry walk that queues all the flagged nodes starts over next time;
// one that stops short resumes after its last node. A learned node whose
// vEth index is unknown fails the whole report, and the lists are emptied.
TEST_F(VxlanTest, RetryWalkCursorAndAFailedFill)
{
    attach(1);
    std::vector<qk_vxlan_mac_node *> nodes;
    for (uint32_t i = 1; i <= 3; i++) {
        qk_vxlan_mac_node *n = vxlan_node_alloc();
        ASSERT_NE(n, nullptr);
        memcpy(n->mac, mac_of(i).b, 6);
        n->bd = BD;
        n->lif = lveth(1);
        n->gif = veth(1);
        n->flags = LOCAL_ADD;
        ASSERT_EQ(vxlan_node_insert(n, BD), 0);
        vxlan_set_report_cpm_flag(n);
        nodes.push_back(n);
    }
    qk_vxlan_cursor c = {};
    uint32_t count = 0;
    ASSERT_EQ(vxlan_get_macs(3, &c, &count, VXLAN_WALK_RETRY), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(c.bucket, 0u);
    EXPECT_EQ(std::count(c.mac, c.mac + 6, 0), 6) << "every flagged node read: from the start next time";
    vxlan_destroy_list();
    c = {};
    ASSERT_EQ(vxlan_get_macs(2, &c, &count, VXLAN_WALK_RETRY), 0);
    EXPECT_EQ(count, 2u);
    bool at_a_node = false;
    for (qk_vxlan_mac_node *n : nodes)
        at_a_node |= c.bucket == vxlan_hash(BD, n->mac) && memcmp(c.mac, n->mac, 6) == 0;
    EXPECT_TRUE(at_a_node) << "resumes after the last queued node";
    vxlan_destroy_list();

    // Node 3 loses its vEth index: the report fails whole.
    nodes[2]->gif = 0;
    nodes[2]->lif = lveth(9);
    for (qk_vxlan_mac_node *n : nodes)
        ASSERT_EQ(vxlan_add_node_report_list(n), 0);
    hsw_agents_mac_update_t *msg = nullptr;
    EXPECT_EQ(vxlan_copy_list_request(&msg), 1);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(num_swbds, 0u);
    EXPECT_EQ(qk_int32_list_count(&vxlan_report_list), 0u);
}

// An IP-database notification adds the VM IP to a new MAC's node and reports
// it at once; on another port it takes the MAC over; a removal drops the IP.
TEST_F(VxlanTest, IpDatabaseNotificationKeepsTheVmIps)
{
    vteps({VTEP_A});
    attach(1);
    attach(2);
    constexpr uint32_t HWBD = 12;
    fdp.segments[HWBD] = BD;
    fdp.ltl_ifindex[31] = lveth(1);
    fdp.ltl_ifindex[32] = lveth(2);
    fdp.gltl_lltl[veth(1)] = 31;
    fdp.gltl_lltl[veth(2)] = 32;
    const mac_t m = mac_of(99);
    auto notification = [&](uint32_t ip, uint32_t ltl, uint8_t op) {
        bytes n(32, 0);
        memcpy(n.data(), &ip, 4);
        memcpy(n.data() + 4, &ltl, 4);
        memcpy(n.data() + 12, &HWBD, 4);
        n[18] = op;
        memcpy(n.data() + 20, m.b, 6);
        return n;
    };
    const std::string where = mac_text(m) + " bd 5001";
    {
        log_capture logs;
        EXPECT_EQ(vxlan_ipdbagent_notify_handler(notification(0x0b000001, 31, 1).data()), 0);
        EXPECT_TRUE(log_capture::has("for new MAC  " + where));
    }
    qk_vxlan_mac_node *n = node_of(99);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->vm_ip_count, 1);
    EXPECT_EQ(n->lif, lveth(1));
    std::vector<report> r = reports();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].e.size(), 1u);
    EXPECT_EQ(r[0].e[0].subop, VXLAN_SUBOP_INSERT);
    EXPECT_EQ(r[0].e[0].if_index, veth(1));
    {
        log_capture logs;
        EXPECT_EQ(vxlan_ipdbagent_notify_handler(notification(0x0b000002, 32, 3).data()), 0);
        EXPECT_TRUE(log_capture::has("IPDB Agent notification (Add/ Modify) for IP 0xb000002"));
        EXPECT_TRUE(log_capture::has("for  " + where));
        EXPECT_TRUE(log_capture::has("VM IP already present for MAC. But if_index is different " + where));
    }
    EXPECT_EQ(n->vm_ip_count, 2);
    EXPECT_EQ(vxlan_ipdbagent_notify_handler(notification(0x0b000001, 31, 2).data()), 0);
    EXPECT_EQ(n->vm_ip_count, 1);
    EXPECT_EQ(vxlan_ipdbagent_notify_handler(nullptr), 1);
}
