// The profile requests of the ppid entries against the fake policy agent:
// the audit of lost requests, the EPP download fan-out to the ports, and the
// resets after a profile deletion, a reconnect and a feature change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "aipc/dpa_timer.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/cdm/qk_cdm_table.h"
#include "dpa_platform_timer.h"
#include "agents/port/qk_ppid.h"
#include "agents/port/qk_port_policy_profile.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qwpa_env.h"

using namespace qwt;

namespace {

int no_op_timer(void *) { return 0; }

qk_ppid_entry *entry(const std::string &name, uint32_t obj_class, uint8_t state, uint64_t table_id = 9)
{
    qk_ppid_entry *e = nullptr;
    EXPECT_NE(qk_get_ppid(name.c_str(), &e), 0u) << name;
    if (e) {
        e->obj_class = obj_class;
        e->download_state = state;
        e->table_id = table_id;
    }
    return e;
}

// Runs fn with the port agent's messages on and returns what it printed.
template <typename F>
std::string logged(F fn)
{
    uint32_t was = qk_debug_print_qkportagent, file = qk_debug_log_file;
    qk_debug_print_qkportagent = 0xFFFFFFFF;
    qk_debug_log_file = 1;
    testing::internal::CaptureStdout();
    fn();
    std::string out = testing::internal::GetCapturedStdout();
    qk_debug_print_qkportagent = was;
    qk_debug_log_file = file;
    return out;
}

uint32_t asserts()
{
    uint32_t n = 0;
    qk_agent_get_assert_cnt(&n);
    return n;
}

}  // namespace

class QwpaPolicy : public QwpaTest {
protected:
    void TearDown() override
    {
        qk_free_all_ppid_entries();
        QwpaTest::TearDown();
    }
};

// The audit re-sends a lost request (no timer, not queued) with a fresh
// sequence number and its resend count back at 0, and leaves alone entries
// whose request is in flight or queued, entries of another class (SOD),
// without a table id or not waiting for an answer. Inconsistent states are
// reported as assertions and not changed.
TEST_F(QwpaPolicy, TheAuditSendsLostRequestsAgainAndOnlyThose)
{
    qk_ppid_entry *lost = entry("uni/epp-lost", QK_QWPA_REQ_EPP, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    lost->seqnum = 7;
    lost->resend_cnt = 4;
    qk_ppid_entry *sod = entry("uni/sod", QK_QWPA_REQ_SOD, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    qk_ppid_entry *flying = entry("uni/epcp-flying", QK_QWPA_REQ_EPCP, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    flying->resend_timer = dpa_platform_timer_start(no_op_timer, nullptr, 30000000, "ppid_resend");
    qk_ppid_entry *queued = entry("uni/rsv-queued", QK_QWPA_REQ_RULESET_VERIFY, QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q);
    qk_ppid_entry *no_table = entry("uni/epp-no-table", QK_QWPA_REQ_EPP, QK_PPID_DOWNLOAD_STATE_REQ_SENT, 0);
    qk_ppid_entry *done = entry("uni/epp-done", QK_QWPA_REQ_EPP, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    qk_ppid_entry *queued_but_sent = entry("uni/epp-odd", QK_QWPA_REQ_EPP, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    qk_ppid_entry *queued_but_timed = entry("uni/epp-odd-timer", QK_QWPA_REQ_EPP, QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q);
    queued_but_timed->resend_timer = dpa_platform_timer_start(no_op_timer, nullptr, 30000000, "ppid_resend");
    qwpafake::fake().pending_ppids = {queued->ppid, queued_but_sent->ppid};

    uint32_t asserts_before = asserts();
    std::string out = logged([] { qk_qwpa_audit_profiles(); });

    EXPECT_EQ(qwpafake::called("send_request"), 1u) << out;
    EXPECT_EQ(qwpafake::called("send_request 7 0 0"), 1u);
    char cleanup[48];
    snprintf(cleanup, sizeof cleanup, "cleanup_opflex_ppid_entry 0x%x", lost->ppid);
    EXPECT_EQ(qwpafake::called(cleanup), 1u);
    EXPECT_EQ(lost->seqnum, qwpafake::fake().seqnum);
    EXPECT_NE(lost->seqnum, 7u);
    EXPECT_EQ(lost->resend_cnt, 0);
    EXPECT_EQ(lost->download_state, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    EXPECT_EQ(opflex_misc_stats.repaired_prof_reqs, 1u);
    EXPECT_NE(out.find("Sending missing OpFlex EPP request"), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid object class (8) for ppid " + std::to_string(sod->ppid) + "; skipping"),
              std::string::npos)
        << out;
    EXPECT_EQ(sod->download_state, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    EXPECT_EQ(asserts(), asserts_before + 2) << "REQ_SENT yet queued, IN_PENDING_Q yet timed";
    for (qk_ppid_entry *e : {flying, no_table, queued_but_sent})
        EXPECT_EQ(e->download_state, QK_PPID_DOWNLOAD_STATE_REQ_SENT) << e->name;
    for (qk_ppid_entry *e : {queued, queued_but_timed})
        EXPECT_EQ(e->download_state, QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q) << e->name;
    EXPECT_EQ(done->download_state, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    for (qk_ppid_entry *e : {flying, queued_but_timed}) {
        dpa_platform_timer_cancel(e->resend_timer);
        e->resend_timer = 0;
    }
}

// A finished EPP reaches every port that uses it, by alias or by EPP DN,
// and no other; with control-plane version 2 the ports' EPP wait is closed
// first, above 2 it is not.
TEST_F(QwpaPolicy, AnEppDownloadDrivesEveryMatchingPort)
{
    ASSERT_NE(profile("pg-web"), 0u);
    ASSERT_NE(profile("uni/tn-a/epp-web"), 0u);
    struct port {
        uint32_t number;
        std::string alias, eppdn;
        bool matches;
    } ports[] = {{3, "pg-web", "", true}, {4, "", "uni/tn-a/epp-web", true}, {5, "pg-db", "uni/tn-a/epp-db", false}};
    qk_opflex_epp_spec spec = qwpafake::epp_spec("pg-web");
    strcpy(spec.eppdn, "uni/tn-a/epp-web");
    for (uint32_t cp_ver : {2u, 3u}) {
        SCOPED_TRACE(cp_ver);
        qwpafake::reset();
        qk_attach_info *info[3];
        for (int i = 0; i < 3; i++) {
            qk_attach_notify_t n = notify(VETH, ports[i].number + cp_ver * 10, ports[i].alias);
            info[i] = qk_create_attach_info(if_index_of(VETH, ports[i].number + cp_ver * 10), &n, nullptr);
            ASSERT_NE(info[i], nullptr);
            qk_port_queue_attach(info[i]);
            snprintf(info[i]->att_data->eppdn, sizeof info[i]->att_data->eppdn, "%s", ports[i].eppdn.c_str());
            info[i]->att_data->use_eppdn = ports[i].alias.empty();
            qk_port_state_qwpa_transition(info[i], QK_PORT_QWPA_STATE_WAIT_FOR_EPP);
        }
        qk_dpa_set_cp_ver(cp_ver);
        qk_qwpa_process_epp_download(&spec);
        for (int i = 0; i < 3; i++) {
            qk_attach_info *a = qk_port_get_attach(if_index_of(VETH, ports[i].number + cp_ver * 10));
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->qwpa_state, ports[i].matches ? QK_PORT_QWPA_STATE_ATTACHED : QK_PORT_QWPA_STATE_WAIT_FOR_EPP)
                << i;
        }
        EXPECT_EQ(qwpafake::called("epp_download_per_intf"), cp_ver <= 2 ? 2u : 0u);
    }
    qk_qwpa_process_epp_download(nullptr);
}

// A deleted profile's entry, found by EPP DN or else by alias, goes back
// to NONE with its timestamps cleared; an entry of another ppid is not
// touched.
TEST_F(QwpaPolicy, AProfileDeletionResetsItsEntry)
{
    qk_ppid_entry *by_alias = entry("pg-app", QK_QWPA_REQ_EPP, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    by_alias->epcp_timestamp[0] = by_alias->epcp_timestamp[1] = 77;
    qk_ppid_entry *other = entry("uni/epp-other", QK_QWPA_REQ_EPP, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    qk_profile_cfg p{};
    p.pp_id = by_alias->ppid;
    strcpy(p.alias, "pg-app");
    strcpy(p.eppdn, "uni/epp-other");  // another entry's name: not this profile's
    qk_qwpa_reset_ppid_download_state(&p);
    EXPECT_EQ(by_alias->download_state, QK_PPID_DOWNLOAD_STATE_NONE);
    EXPECT_EQ(by_alias->epcp_timestamp[0] + by_alias->epcp_timestamp[1], 0u);
    EXPECT_EQ(other->download_state, QK_PPID_DOWNLOAD_STATE_COMPLETE);

    p.pp_id = 4000;  // no entry has it
    by_alias->download_state = QK_PPID_DOWNLOAD_STATE_COMPLETE;
    qk_qwpa_reset_ppid_download_state(&p);
    EXPECT_EQ(by_alias->download_state, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    qk_qwpa_reset_ppid_download_state(nullptr);
}

// After a reconnect only finished entries with a table id are fetched again.
TEST_F(QwpaPolicy, AReconnectResetsFinishedEntriesWithATableId)
{
    qk_ppid_entry *with_table = entry("uni/epcp-1", QK_QWPA_REQ_EPCP, QK_PPID_DOWNLOAD_STATE_COMPLETE, 5);
    qk_ppid_entry *no_table = entry("uni/epp-2", QK_QWPA_REQ_EPP, QK_PPID_DOWNLOAD_STATE_COMPLETE, 0);
    qk_ppid_entry *sent = entry("uni/epcp-3", QK_QWPA_REQ_EPCP, QK_PPID_DOWNLOAD_STATE_REQ_SENT, 6);
    std::string out = logged([] { EXPECT_EQ(qk_ppid_reset_epcp_state(), 0); });
    EXPECT_EQ(with_table->download_state, QK_PPID_DOWNLOAD_STATE_NONE);
    EXPECT_EQ(no_table->download_state, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    EXPECT_EQ(sent->download_state, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    EXPECT_NE(out.find("qk_ppid_reset_epcp_state  Reset ppid: " + std::to_string(with_table->ppid) + ", tableId: 5"),
              std::string::npos)
        << out;
}

// The flush over an EPCP entry with IP/MAC rules, a SOD entry, an EPP entry
// without a profile and one whose profile still has a port: the rule set is
// removed from the data path (op 1103), the EPCP and the unused EPP entries
// are freed, the SOD entry stays, the EPP entry in use stays reset and its
// profile is marked stale; the counts are logged.
TEST_F(QwpaPolicy, TheFlushFreesPolicyButKeepsSodAndProfilesInUse)
{
    qk_ppid_entry *epcp = entry("uni/epcp-f", QK_QWPA_REQ_EPCP, QK_PPID_DOWNLOAD_STATE_COMPLETE, 0x1122334455);
    epcp->ipmac_epp = 1;
    epcp->resend_timer = dpa_platform_timer_start(no_op_timer, nullptr, 30000000, "ppid_resend");
    uint32_t epcp_ppid = epcp->ppid;
    qk_ppid_entry *sod = entry("uni/sod-f", QK_QWPA_REQ_SOD, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    uint32_t sod_ppid = sod->ppid;
    qk_ppid_entry *epp = entry("uni/epp-f", QK_QWPA_REQ_EPP, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    uint32_t epp_ppid = epp->ppid;
    uint32_t used = profile("pg-used");
    qk_ppid_entry *used_entry = qk_retrieve_ppid_entry(used);
    ASSERT_NE(used_entry, nullptr);
    used_entry->obj_class = QK_QWPA_REQ_EPP;
    used_entry->download_state = QK_PPID_DOWNLOAD_STATE_COMPLETE;
    qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, used);
    ASSERT_NE(p, nullptr);
    qk_int32_list_add(&p->port_list, 60);

    std::string out = logged([] { qk_flush_all_epps(); });

    EXPECT_NE(out.find("Flushed 1 EPCPs, 2 EPPs, 1 IP/MAC rulesets"), std::string::npos) << out;
    EXPECT_EQ(qk_retrieve_ppid_entry(epcp_ppid), nullptr);
    EXPECT_EQ(qk_retrieve_ppid_entry(epp_ppid), nullptr);
    EXPECT_NE(qk_retrieve_ppid_entry(sod_ppid), nullptr);
    ASSERT_EQ(qk_retrieve_ppid_entry(used), used_entry);
    EXPECT_EQ(used_entry->download_state, QK_PPID_DOWNLOAD_STATE_NONE);
    EXPECT_NE(p->flags & QK_CFG_FLAG_STALE, 0u);
    EXPECT_EQ(find_timer_by_name("ppid_resend"), 0);

    std::vector<dpadbl::call> del = dpadbl::calls_of(QK_PA_OP_USEG_DEL_RULESET);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].key, 0u);
    ASSERT_EQ(del[0].in.size(), 524u);
    const uint8_t head[12] = {0x55, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(memcmp(del[0].in.data(), head, sizeof head), 0);
    EXPECT_EQ(std::string((const char *)del[0].in.data() + 12), "uni/epcp-f");
    EXPECT_EQ(del[0].in[523], 0);
    qk_int32_list_remove(&p->port_list, 60);
}
