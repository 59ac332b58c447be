// The QoS agent's download sessions over the real supervisor framework on
// the recording call channel: the supervisor heartbeats of a long commit or
// re-installation, and the operator's message when a host that cannot queue
// refuses a queuing class; the heartbeats of a long statistics report; the
// global objects' compressed blocks.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/qos/qk_qos_agent.h"
#include "agents/qos/qk_qosagent.h"
#include "agents/qos/qos_cfg.h"
#include "agents/table/qk_table_agent.h"
#include "codec/cdm_msgs.h"
#include "fw_env.h"
#include "qk_cpminfo_api.h"
#include "qk_demux_api.h"
#include "agents/pdl/qk_pdl_agent.h"
#include "agents/pfm/qk_pfm_agent.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t CPM = 0x4242;
constexpr uint64_t GPOLICY = 77, GNODE = 91;

bytes hex(const std::string &h)
{
    bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    return b;
}

// A class map of the QoS manager: match operation 2, one RTP range filter.
const std::string CLASSMAP =
    "000000020013000100001400600045005c00000003000f00010200110001010073004a0000000100120042000000040044000400000000"
    "000500010000060001090007002800580024000000020003000400000001000400140000000200010004000040000002000400007fff";

class QosSession : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        // One supervisor, connected, the primary one (API version 0).
        bytes reg(8, 0);
        memcpy(reg.data(), fwt::SUP_MAC, 6);
        dpadbl::dp().out_any[399] = reg;
        qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
        fwt::cpm(fwt::SUP_MAC, QK_CPM_CONN_HB, fwt::SUP_NODE);
        ASSERT_EQ(qk_pdl_agent_init(), 0);
        ASSERT_EQ(qk_qos_agent_init(), 0);
        fwt::sends().clear();
        dpadbl::dp().calls.clear();
    }
    void TearDown() override
    {
        dpadbl::dp().answer = nullptr;
        qk_qos_agent_exit();
        qk_pdl_agent_exit();
        FwTest::TearDown();
    }
    // Messages sent to the supervisors by opcode (HZQ header word 5).
    static size_t sent_with_opcode(uint32_t opcode)
    {
        size_t n = 0;
        for (const fwt::sent &s : fwt::sends())
            n += fwt::be32(s.msg, 20) == opcode;
        return n;
    }
    static size_t heartbeats() { return sent_with_opcode(HZQ_OPC_HSW_MGR_HEARTBEAT); }
    // The syslog lines sent to the supervisor's syslog service (SAP 52).
    static std::vector<std::string> syslog_lines()
    {
        std::vector<std::string> out;
        for (const fwt::sent &s : fwt::sends())
            if (fwt::be32(s.msg, 12) == QK_SYSLOG_LC_SAP)
                out.emplace_back(s.msg.begin() + 44, s.msg.end());
        return out;
    }
    // A data-path operation that takes two seconds of the clock.
    static void slow_op(uint16_t opcode)
    {
        static uint16_t slow;
        slow = opcode;
        dpadbl::dp().answer = [](const dpadbl::call &c, void *, uint32_t, void *, uint32_t, uint32_t *st) {
            static uint32_t now = 100000;
            if (c.opcode != slow)
                return false;
            now = qk_cpm_now() + 2;
            fwt::set_now(now);
            *st = 0;
            return true;
        };
    }
    // A policy row of the session's table.
    static uint32_t policy_row(uint8_t type)
    {
        qk_qos_agent_ses_t *s = qk_qos_get_ses(CPM);
        EXPECT_NE(s, nullptr);
        qk_qos_lpolicy_entry_t &p = policy_id_map[5];
        p.gpolicyid = GPOLICY;
        p.tbl_id = s ? s->tbl_id : 0;
        p.policy_type = type;
        return 5;
    }
    static qk_qos_pinst_item_t *item(uint32_t lp, uint32_t ltl)
    {
        auto *it = static_cast<qk_qos_pinst_item_t *>(qk_qos_zalloc_bytes(sizeof(qk_qos_pinst_item_t)));
        it->policy_id = lp;
        it->stats_pinst_id = ltl;
        it->use = 2;
        it->lltl = ltl;
        return it;
    }
};

// A commit whose data-path call outlasts a second sends every connected
// supervisor a heartbeat before the loops behind it; a quick one sends none.
TEST_F(QosSession, a_long_commit_sends_the_supervisors_a_heartbeat)
{
    uint32_t len = 1;
    ASSERT_EQ(qk_qosagent_open(CPM, &len), 0);
    ASSERT_EQ(qk_qosagent_verify(CPM), 0);
    ASSERT_EQ(qk_qosagent_commit(CPM), 0);
    EXPECT_EQ(heartbeats(), 0u) << "within the second of the verify";

    ASSERT_EQ(qk_qosagent_open(CPM, &len), 0);
    ASSERT_EQ(qk_qosagent_verify(CPM), 0);
    slow_op(QK_QOSOP_COMMIT);
    ASSERT_EQ(qk_qosagent_commit(CPM), 0);
    EXPECT_EQ(heartbeats(), 1u);
}

// Re-installing the instances of a policy checks the heartbeat before each:
// the instance after a slow one sends it.
TEST_F(QosSession, a_long_reinstallation_sends_the_supervisors_a_heartbeat)
{
    uint32_t len = 1;
    ASSERT_EQ(qk_qosagent_open(CPM, &len), 0);
    uint32_t lp = policy_row(1);
    qk_qos_pinst_item_t *a = item(lp, 18), *b = item(lp, 19);
    a->next = b;
    policy_id_map[lp].active = a;
    EXPECT_EQ(qk_qos_reinstall_pinst(1, lp), 0);
    EXPECT_EQ(dpadbl::calls_of(QK_QOSOP_ADD_INST).size(), 2u);
    EXPECT_EQ(heartbeats(), 0u);
    slow_op(QK_QOSOP_ADD_INST);
    EXPECT_EQ(qk_qos_reinstall_pinst(1, lp), 0);
    EXPECT_EQ(heartbeats(), 1u) << "before the second instance";
    EXPECT_EQ(policy_id_map[lp].active, a) << "the items stay";
}

// A class map the data path refuses: for a queuing policy on a host that
// cannot queue (operation 553 nonzero) the supervisor is told why; a host
// that can queue, or a policy that does not queue, gets no such line.
TEST_F(QosSession, a_refused_queuing_class_on_a_host_that_cannot_queue_tells_the_supervisor)
{
    const std::string text = "QOS Failure: Queuing policy can only be installed on a ESX/ESXi 4.1.0 host.";
    bytes cmap = hex(CLASSMAP);
    struct row {
        uint8_t policy_type;
        uint32_t cannot_queue;
        size_t asked, lines;
    } rows[] = {
        {2, 1, 1, 1},
        {2, 0, 1, 0},
        {1, 1, 0, 0},
    };
    for (const row &r : rows) {
        uint32_t len = 1;
        ASSERT_EQ(qk_qosagent_open(CPM, &len), 0);
        policy_row(r.policy_type);
        dpadbl::dp().fail[QK_QOSOP_ADD_PNODE] = 3;
        dpadbl::dp().fail[QK_QOSOP_QUEUING_UNSUPPORTED] = r.cannot_queue;
        fwt::sends().clear();
        dpadbl::dp().calls.clear();
        EXPECT_EQ(qk_qosagent_add_plcy_node(CPM, GPOLICY, GNODE, cmap.data(), (uint32_t)cmap.size()), 1);
        EXPECT_EQ(dpadbl::calls_of(QK_QOSOP_QUEUING_UNSUPPORTED).size(), r.asked) << (int)r.policy_type;
        std::vector<std::string> lines = syslog_lines();
        ASSERT_EQ(lines.size(), r.lines) << (int)r.policy_type << " " << r.cannot_queue;
        if (r.lines) {
            EXPECT_NE(lines[0].find("<<%IPQOSMGR-SLOT"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("-3-QOSMGR_DPA_MSG>> DPA returned error message - " + text), std::string::npos)
                << lines[0];
        }
        EXPECT_EQ(qk_qos_get_ses(CPM)->state, QK_QOSSES_FAILED);
        EXPECT_EQ(qk_get_lnode_id(qk_qos_get_ses(CPM)->tbl_id, GNODE), -1) << "the new node id given back";
        dpadbl::dp().fail.clear();
        qk_qos_cleanup_session(qk_qos_get_ses(CPM));
        policy_id_map[5].gpolicyid = QK_QOS_FREE_ID;
    }
}

// A periodic report of 16 port entries whose first counter read outlasts a
// second sends the supervisors a heartbeat before its 15th entry; one of 14
// entries never reaches the check.
TEST_F(QosSession, a_long_statistics_report_sends_the_supervisors_a_heartbeat)
{
    const uint32_t tbl = qk_tableagent_get_tbl_id(qk_qos_get_cpmid());
    ASSERT_LT(tbl, QK_QOS_TABLES);
    struct row {
        uint32_t ports;
        size_t heartbeats;
    } rows[] = {{16, 1}, {14, 0}};
    for (const row &r : rows) {
        static uint32_t ports;
        static bool slowed;
        ports = r.ports;
        slowed = false;
        std::vector<qk_qos_pinst_item_t *> items;
        for (uint32_t i = 0; i < r.ports; i++) {
            qk_qos_pinst_item_t *it = item(5, 50 + i);
            it->stats_pinst_id = i + 1;
            it->use = 1;
            items.push_back(it);
            pinst_id_map[i] = {i + 1, 50 + i, 5, 1};
            ASSERT_EQ(qk_int32_list_add_data(&pinst_list[tbl], i + 1, &it), 0);
        }
        dpadbl::dp().answer = [](const dpadbl::call &c, void *b1, uint32_t, void *b2, uint32_t, uint32_t *st) {
            *st = 0;
            switch (c.opcode) {
            case 25: {  // the next valid port
                uint32_t next = c.key == 0xffffffffu ? 50 : c.key + 1;
                if (next >= 50 + ports) {
                    *st = 1;
                    return true;
                }
                memcpy(b1, &next, 4);
                return true;
            }
            case 993: {  // one class for the input instance only
                uint32_t kind;
                memcpy(&kind, b1, 4);
                uint16_t counts[4] = {1, 0, 0, 0};
                if (kind != 1)
                    *st = 1;
                else
                    memcpy(b2, counts, sizeof counts);
                return true;
            }
            case 281:
                memcpy(b1, &c.key, 4);
                return true;
            case 240: {  // a class without policer; the first read is slow
                uint32_t none = 0xffffffffu;
                memcpy(static_cast<uint8_t *>(b1) + QK_QOS_PINST_DESC + 56, &none, 4);
                if (!slowed) {
                    slowed = true;
                    fwt::set_now(qk_cpm_now() + 2);
                }
                return true;
            }
            default:
                return false;
            }
        };
        fwt::sends().clear();
        qkqosagent_init_stat_session();
        EXPECT_EQ(sent_with_opcode(QK_OPC_QOSMGR_STATS), 1u) << r.ports;
        EXPECT_EQ(heartbeats(), r.heartbeats) << r.ports;
        dpadbl::dp().answer = nullptr;
        qk_int32_list_remove_entries(&pinst_list[tbl]);
        for (uint32_t i = 0; i < r.ports; i++)
            pinst_id_map[i] = {0xffffffffu, 0, 0, 0};
        for (qk_qos_pinst_item_t *it : items)
            qk_qos_free(it);
    }
}

// A global object's block: the inflated length announced big-endian, then
// the zlib stream of its TLV32 array. The statistics switch (kind 5) only
// needs the object to decode; a stream needing more room than announced,
// an announced length of 0 and a corrupt stream fail, a stream that
// inflates to less than announced leaves zeros behind it and decodes.
TEST_F(QosSession, a_global_objects_block_is_inflated_to_its_announced_length_and_decoded)
{
    // One element: the global id (TLV 18), 1234.
    const bytes tlv = hex("00000001" "00000012" "00000004" "000004d2");
    bytes z(compressBound((uLong)tlv.size()));
    uLongf zlen = (uLongf)z.size();
    ASSERT_EQ(compress2(z.data(), &zlen, tlv.data(), (uLong)tlv.size(), 9), Z_OK);
    z.resize(zlen);
    struct row {
        const char *what;
        int64_t announce_delta;  // to the array's length; -1000 announces 0
        bool corrupt;
        uint8_t kind;
        int rc;
    } rows[] = {
        {"exact", 0, false, 5, 0},
        {"room to spare", 8, false, 5, 0},
        {"too little room", -1, false, 5, 1},
        {"announced 0", -1000, false, 5, 1},
        {"corrupt", 0, true, 5, 1},
        {"an unknown kind", 0, false, 6, 1},
    };
    for (const row &r : rows) {
        uint32_t announce = r.announce_delta == -1000 ? 0 : (uint32_t)((int64_t)tlv.size() + r.announce_delta);
        bytes blk = {(uint8_t)(announce >> 24), (uint8_t)(announce >> 16), (uint8_t)(announce >> 8),
                     (uint8_t)announce};
        blk.insert(blk.end(), z.begin(), z.end());
        if (r.corrupt)
            blk[4 + 2] ^= 0xff;
        stat_disable = 1;
        cdm_od_op_t op = {};
        op.cmd = 1;
        op.oid.type = 5;
        op.oid.user_type = r.kind;
        qk_cfg_holder holder = {};
        EXPECT_EQ(qk_parse_qos_config(blk.data(), (uint32_t)blk.size(), &op, &holder), r.rc) << r.what;
        EXPECT_EQ(stat_disable, r.rc == 0 ? 0 : 1) << r.what;
    }
}

// A statistics request that clears: the instance's counters are read with
// key 4 and no records, the queue statistics of every queued port are
// cleared (the uplink the port walk finds, class by class), and no answer
// goes to the QoS manager.
TEST_F(QosSession, a_clearing_statistics_request_clears_every_ports_queue_statistics_and_sends_nothing)
{
    const uint32_t tbl = qk_tableagent_get_tbl_id(qk_qos_get_cpmid());
    ASSERT_LT(tbl, QK_QOS_TABLES);
    qk_qos_pinst_item_t *it = item(5, 1040);
    it->stats_pinst_id = 1;
    it->use = 1;
    pinst_id_map[0] = {1, 1040, 5, 1};
    ASSERT_EQ(qk_int32_list_add_data(&pinst_list[tbl], 1, &it), 0);
    dpadbl::dp().answer = [](const dpadbl::call &c, void *b1, uint32_t, void *b2, uint32_t, uint32_t *st) {
        *st = 0;
        switch (c.opcode) {
        case 145: {  // the channel's local LTL
            uint32_t ltl = 1040;
            memcpy(b1, &ltl, 4);
            return true;
        }
        case 239: {  // one class, no match-any
            uint16_t counts[4] = {1, 0, 0, 0};
            memcpy(b2, counts, sizeof counts);
            return true;
        }
        case 25: {  // the port walk: uplink 18 only
            if (c.key != 17) {
                *st = 1;
                return true;
            }
            uint32_t next = 18;
            memcpy(b1, &next, 4);
            return true;
        }
        default:
            return false;
        }
    };
    for (uint32_t clear : {1u, 0u}) {
        // {count 1, clear, 0, type 7} then {use 1, 0, 0, if_index as stored, root}.
        bytes req = {0, 1, 0, (uint8_t)clear, 0, 0, 0, 7, 1, 0, 0, 0};
        const uint32_t ifx = 0x16000001u, root = 0x01020304u;
        req.insert(req.end(), reinterpret_cast<const uint8_t *>(&ifx), reinterpret_cast<const uint8_t *>(&ifx) + 4);
        req.insert(req.end(), reinterpret_cast<const uint8_t *>(&root), reinterpret_cast<const uint8_t *>(&root) + 4);
        fwt::sends().clear();
        dpadbl::dp().calls.clear();
        EXPECT_EQ(qk_qosmgr_stats_req_handler(nullptr, QK_OPC_QOSMGR_STATS_REQ, req.data(), (uint32_t)req.size()), 0);
        std::vector<dpadbl::call> reads = dpadbl::calls_of(240);
        ASSERT_EQ(reads.size(), 1u) << clear;
        EXPECT_EQ(reads[0].key, clear ? 4u : 3u);
        EXPECT_EQ(sent_with_opcode(QK_OPC_QOSMGR_STATS), clear ? 0u : 1u) << clear;
        size_t cleared = 0;
        for (const dpadbl::call &c : dpadbl::calls_of(721))
            cleared += c.key == 18;
        if (clear)
            EXPECT_GT(cleared, 0u) << "the uplink's queue statistics";
        else
            EXPECT_EQ(dpadbl::calls_of(721).size(), 0u);
    }
    dpadbl::dp().answer = nullptr;
    qk_int32_list_remove_entries(&pinst_list[tbl]);
    pinst_id_map[0] = {0xffffffffu, 0, 0, 0};
    qk_qos_free(it);
}

// An answer of 16 entries (the same instance asked for 16 times) whose
// first counter read outlasts a second sends the supervisors a heartbeat
// before its 15th entry; one of 14 entries does not.
TEST_F(QosSession, a_long_statistics_answer_sends_the_supervisors_a_heartbeat)
{
    const uint32_t tbl = qk_tableagent_get_tbl_id(qk_qos_get_cpmid());
    ASSERT_LT(tbl, QK_QOS_TABLES);
    qk_qos_pinst_item_t *it = item(5, 1040);
    it->stats_pinst_id = 1;
    it->use = 1;
    pinst_id_map[0] = {1, 1040, 5, 1};
    ASSERT_EQ(qk_int32_list_add_data(&pinst_list[tbl], 1, &it), 0);
    static bool slowed;
    dpadbl::dp().answer = [](const dpadbl::call &c, void *b1, uint32_t, void *b2, uint32_t, uint32_t *st) {
        *st = 0;
        if (c.opcode == 145) {
            uint32_t ltl = 1040;
            memcpy(b1, &ltl, 4);
            return true;
        }
        if (c.opcode == 239) {
            uint16_t counts[4] = {1, 0, 0, 0};
            memcpy(b2, counts, sizeof counts);
            return true;
        }
        if (c.opcode == 240) {
            uint32_t none = 0xffffffffu;
            memcpy(static_cast<uint8_t *>(b1) + QK_QOS_PINST_DESC + 56, &none, 4);
            if (!slowed) {
                slowed = true;
                fwt::set_now(qk_cpm_now() + 2);
            }
            return true;
        }
        return false;
    };
    for (auto [n, beats] : {std::pair<uint8_t, size_t>{16, 1}, {14, 0}}) {
        slowed = false;
        bytes req = {0, n, 0, 0, 0, 0, 0, 7};
        for (uint8_t i = 0; i < n; i++) {
            const uint32_t ifx = 0x16000001u, root = i;
            req.push_back(1);
            req.insert(req.end(), 3, 0);
            req.insert(req.end(), reinterpret_cast<const uint8_t *>(&ifx), reinterpret_cast<const uint8_t *>(&ifx) + 4);
            req.insert(req.end(), reinterpret_cast<const uint8_t *>(&root),
                       reinterpret_cast<const uint8_t *>(&root) + 4);
        }
        fwt::sends().clear();
        EXPECT_EQ(qk_qosmgr_stats_req_handler(nullptr, QK_OPC_QOSMGR_STATS_REQ, req.data(), (uint32_t)req.size()), 0);
        EXPECT_EQ(sent_with_opcode(QK_OPC_QOSMGR_STATS), 1u) << (int)n;
        EXPECT_EQ(heartbeats(), beats) << (int)n;
        // Every entry carries the root of the first request entry of its
        // port and use.
        for (const fwt::sent &m : fwt::sends())
            if (fwt::be32(m.msg, 20) == QK_OPC_QOSMGR_STATS) {
                ASSERT_EQ(m.msg.size(), 44u + 4 + (20u + 56) * n);
                for (uint32_t e = 0; e < n; e++)
                    EXPECT_EQ(fwt::be32(m.msg, 44 + 4 + (20 + 56) * e + 12), 0u) << e;
            }
    }
    dpadbl::dp().answer = nullptr;
    qk_int32_list_remove_entries(&pinst_list[tbl]);
    pinst_id_map[0] = {0xffffffffu, 0, 0, 0};
    qk_qos_free(it);
}

// The committed-instance lists of the four tables draw on the agent's own
// pool.
TEST_F(QosSession, the_instance_lists_draw_on_the_agents_own_pool)
{
    for (const qk_int32_list_t &l : pinst_list) {
        ASSERT_NE(l.pool, nullptr);
        EXPECT_STREQ(l.pool->name, "qos_dpa_pool");
    }
}

// An answer that passes 102,200 bytes only once its policer records are
// written (1,400 classes, each with a policer) is not sent: the supervisor's
// syslog is told why.
TEST_F(QosSession, a_statistics_answer_written_past_its_limit_is_refused_with_the_syslog_line)
{
    const uint32_t tbl = qk_tableagent_get_tbl_id(qk_qos_get_cpmid());
    ASSERT_LT(tbl, QK_QOS_TABLES);
    qk_qos_pinst_item_t *it = item(5, 1040);
    it->stats_pinst_id = 1;
    it->use = 1;
    pinst_id_map[0] = {1, 1040, 5, 1};
    ASSERT_EQ(qk_int32_list_add_data(&pinst_list[tbl], 1, &it), 0);
    static uint16_t classes;
    dpadbl::dp().answer = [](const dpadbl::call &c, void *b1, uint32_t, void *b2, uint32_t, uint32_t *st) {
        *st = 0;
        if (c.opcode == 145) {
            uint32_t ltl = 1040;
            memcpy(b1, &ltl, 4);
            return true;
        }
        if (c.opcode == 239) {
            uint16_t counts[4] = {classes, 0, 0, 0};
            memcpy(b2, counts, sizeof counts);
            return true;
        }
        return c.opcode == 240;  // zeroed class records: policer 0 each
    };
    for (auto [n, sent] : {std::pair<uint16_t, size_t>{1400, 0}, {1000, 1}}) {
        classes = n;
        bytes req = {0, 1, 0, 0, 0, 0, 0, 7, 1, 0, 0, 0};
        const uint32_t ifx = 0x16000001u, root = 9;
        req.insert(req.end(), reinterpret_cast<const uint8_t *>(&ifx), reinterpret_cast<const uint8_t *>(&ifx) + 4);
        req.insert(req.end(), reinterpret_cast<const uint8_t *>(&root), reinterpret_cast<const uint8_t *>(&root) + 4);
        fwt::sends().clear();
        qk_qosmgr_stats_req_handler(nullptr, QK_OPC_QOSMGR_STATS_REQ, req.data(), (uint32_t)req.size());
        EXPECT_EQ(sent_with_opcode(QK_OPC_QOSMGR_STATS), sent) << n;
        size_t told = 0;
        for (const std::string &l : syslog_lines())
            told += l.find("QoS Agent: Configured QoS stats exceed limit that can be retrieved") != std::string::npos;
        EXPECT_EQ(told, 1 - sent) << n;
    }
    dpadbl::dp().answer = nullptr;
    qk_int32_list_remove_entries(&pinst_list[tbl]);
    pinst_id_map[0] = {0xffffffffu, 0, 0, 0};
    qk_qos_free(it);
}

// A table holds at most 128 policies and 1,024 nodes, though other rows are
// free: the next one is refused with the error report to the supervisor (and
// a policy's session fails).
TEST_F(QosSession, a_table_holds_128_policies_and_1024_nodes)
{
    uint32_t len = 1;
    ASSERT_EQ(qk_qosagent_open(CPM, &len), 0);
    qk_qos_agent_ses_t *s = qk_qos_get_ses(CPM);
    ASSERT_NE(s, nullptr);
    const uint32_t other = s->tbl_id == 0 ? 1 : 0;
    bytes obj(offsetof(qk_qos_info_t, data), 0);
    auto told = [](const char *what) {
        size_t n = 0;
        for (const std::string &l : syslog_lines())
            n += l.find(what) != std::string::npos;
        return n;
    };
    for (uint32_t used : {127u, 128u}) {
        for (uint32_t i = 0; i < QK_QOS_MAX_LPOLICY; i++) {
            policy_id_map[i].gpolicyid = i < used || i >= 200 ? 1000 + i : QK_QOS_FREE_ID;
            policy_id_map[i].tbl_id = i < used ? s->tbl_id : other;
        }
        s->state = QK_QOSSES_OPEN;
        fwt::sends().clear();
        EXPECT_EQ(qk_qosagent_add_plcy(CPM, 5000, obj.data()), used < 128 ? 0 : 1) << used;
        EXPECT_EQ(s->state, used < 128 ? QK_QOSSES_OPEN : QK_QOSSES_FAILED) << used;
        EXPECT_EQ(told("Hit the max limit on number of policies per HSW."), used < 128 ? 0u : 1u) << used;
    }
    for (uint32_t used : {1023u, 1024u}) {
        for (uint32_t i = 0; i < QK_QOS_MAX_LNODE; i++) {
            pnode_id_map[i].gnode_id = i < used || i >= 2000 ? 1000 + i : QK_QOS_FREE_ID;
            pnode_id_map[i].tbl_id = i < used ? s->tbl_id : other;
        }
        fwt::sends().clear();
        EXPECT_EQ(qk_alloc_lnode_id(s->tbl_id, 99999) >= 0, used < 1024) << used;
        EXPECT_EQ(told("Hit the max limit on number of classmaps/policers per HSW"), used < 1024 ? 0u : 1u) << used;
    }
    for (qk_qos_lpolicy_entry_t &p : policy_id_map)
        p.gpolicyid = QK_QOS_FREE_ID;
    for (qk_qos_lnode_entry_t &n : pnode_id_map)
        n.gnode_id = QK_QOS_FREE_ID;
    qk_qos_cleanup_session(s);
}

// The clean-up of table 4 does nothing; that of table 0 on a fresh agent
// deletes every policy and node id of the data path (the rows carry 0).
TEST_F(QosSession, the_clean_up_of_a_table_deletes_its_rows_ids_in_the_data_path)
{
    EXPECT_EQ(qk_qosagent_cleanup_tbl(4), 0);
    EXPECT_TRUE(dpadbl::dp().calls.empty());
    qk_qosagent_cleanup_tbl(0);
    EXPECT_EQ(dpadbl::calls_of(QK_QOSOP_DEL_POLICY).size(), QK_QOS_MAX_LPOLICY);
    EXPECT_EQ(dpadbl::calls_of(QK_QOSOP_DEL_PNODE).size(), QK_QOS_MAX_LNODE);
    EXPECT_EQ(dpadbl::calls_of(QK_QOSOP_CLEANUP_TBL).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(QK_QOSOP_CLEAR_DEBUG).size(), 1u);
}

// The data path's policy-instance requests (notification 44), in order: an
// attach opens a session and stages the instance; the same attach again does
// nothing but uses up a statistics id; a detach naming another policy is
// refused; a queuing attach for which the pools do not suffice (operation
// 1045 not 1) opens no session; the detach of the attached policy frees its
// row.
TEST_F(QosSession, the_data_paths_instance_requests_open_sessions_only_for_what_they_change)
{
    uint32_t len = 1;
    ASSERT_EQ(qk_qosagent_open(CPM, &len), 0);
    uint32_t lp = policy_row(1);
    qk_qos_cleanup_session(qk_qos_get_ses(CPM));
    policy_id_map[lp].gpolicyid = GPOLICY;
    struct row {
        const char *what;
        uint32_t policy;
        uint8_t use, operation;
        uint32_t pools;  // operation 1045's answer
        size_t opens;
        uint32_t next_id;  // the statistics id drawn last
        bool row_used;
    } rows[] = {
        {"attach", lp, 1, 1, 1, 1, 1, true},
        {"the same attach", lp, 1, 1, 1, 0, 2, true},
        {"detach of another policy", lp + 1, 1, 0, 1, 0, 2, true},
        {"queuing attach without pools", lp, 5, 1, 0, 0, 3, true},
        {"detach", lp, 1, 0, 1, 1, 3, false},
    };
    for (const row &r : rows) {
        dpadbl::dp().calls.clear();
        dpadbl::dp().fail[QK_QOSOP_RESPOOL_AVAILABLE] = r.pools;
        qk_qos_pinst_event ev = {};
        ev.lltl = 18;
        ev.policy_id = r.policy;
        ev.type = 2;
        ev.use_flags = r.use;
        ev.operation = r.operation;
        qkqosagent_pinst_event_hndl(&ev);
        EXPECT_EQ(dpadbl::calls_of(QK_QOSOP_OPEN).size(), r.opens) << r.what;
        EXPECT_EQ(pinst_id, r.next_id) << r.what;
        EXPECT_EQ(qk_get_pinst_id(18, 1) != 0, r.row_used) << r.what;
    }
    dpadbl::dp().fail.clear();
}

// A verify of a session that is not open answers 1 and touches neither the
// session nor the data path; a commit of a failed session, or of one whose
// table is above 3, answers 1, aborts it in the data path and frees it.
TEST_F(QosSession, a_session_not_open_is_not_verified_and_its_commit_frees_it)
{
    struct row {
        const char *what;
        uint32_t state, tbl;
    } rows[] = {{"failed", QK_QOSSES_FAILED, 0}, {"table 4", QK_QOSSES_OPEN, 4}};
    for (const row &r : rows) {
        uint32_t len = 1;
        ASSERT_EQ(qk_qosagent_open(CPM, &len), 0);
        qk_qos_agent_ses_t *s = qk_qos_get_ses(CPM);
        s->state = r.state;
        s->tbl_id = r.tbl;
        dpadbl::dp().calls.clear();
        if (r.state != QK_QOSSES_OPEN) {
            EXPECT_EQ(qk_qosagent_verify(CPM), 1) << r.what;
            EXPECT_TRUE(dpadbl::dp().calls.empty()) << r.what;
            EXPECT_EQ(s->state, r.state) << r.what;
        }
        EXPECT_EQ(qk_qosagent_commit(CPM), 1) << r.what;
        EXPECT_EQ(dpadbl::calls_of(QK_QOSOP_ABORT).size(), 1u) << r.what;
        EXPECT_EQ(dpadbl::calls_of(QK_QOSOP_COMMIT).size(), 0u) << r.what;
        EXPECT_EQ(qk_qos_get_ses(CPM), nullptr) << r.what;
    }
}

}  // namespace
