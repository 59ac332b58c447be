// The supervisor connection table, the supervisor version and upgrade
// state, and two-supervisor mode.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aipc_qk.h"
#include "fw_env.h"
#include "qk_cpminfo_api.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

using namespace fwt;

class Cpm : public FwTest {};

namespace {

const uint8_t ZERO[6] = {};
const uint8_t ONES[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t MAC_A[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x0a};
const uint8_t MAC_B[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x0b};
const uint8_t MAC_C[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x0c};
// Two MACs whose keys are equal (576064986).
const uint8_t COLL_1[6] = {0x02, 0x5a, 0x00, 0x29, 0x1f, 0x01};
const uint8_t COLL_2[6] = {0x02, 0x5a, 0x00, 0x41, 0x05, 0x01};

// The registers hold a MAC in eight bytes: the six of the address, then two zeros.
bytes reg8(const uint8_t *mac)
{
    bytes b(8, 0);
    std::copy(mac, mac + 6, b.begin());
    return b;
}

// Sets what the reads of the primary (opcode 399) and secondary (401) supervisor MAC return. Their
// writes are opcodes 400 and 402, which the tests look for among the recorded calls.
void set_registers(const uint8_t *pri, const uint8_t *sec)
{
    dpadbl::dp().out_any[399] = reg8(pri);
    dpadbl::dp().out_any[401] = reg8(sec);
}

// Sets the version string read with opcode 284, padded with zeros to 128 bytes. The copy is not
// bounded, so v has to stay shorter than that to keep a terminator.
void set_version(const char *v)
{
    bytes b(128, 0);
    memcpy(b.data(), v, strlen(v));
    dpadbl::dp().out[{284, 1}] = b;
}

}  // namespace

TEST_F(Cpm, KeysAreLookup2OfTheMacAndEqualKeysKeepSeparateRecords)
{
    EXPECT_EQ(qk_get_mac_hash(ZERO), 821044676u);
    EXPECT_EQ(qk_get_mac_hash(ONES), 323290561u);
    ASSERT_EQ(qk_get_mac_hash(COLL_1), 576064986u);
    ASSERT_EQ(qk_get_mac_hash(COLL_2), 576064986u);

    qk_cpm_info_t *a = nullptr, *b = nullptr, *again = nullptr;
    // The first record gets a state and a node before the second is created, so a second create
    // that returned the first record would show at once.
    ASSERT_EQ(qk_cpm_info_create(COLL_1, &a), 0);
    a->state = QK_CPM_CONN_HB;
    a->node_id = 0x0501;
    ASSERT_EQ(qk_cpm_info_create(COLL_2, &b), 0);
    EXPECT_NE(a, b) << "a MAC with the same key is another supervisor";
    EXPECT_EQ(memcmp(b->mac, COLL_2, 6), 0);
    EXPECT_EQ(b->state, 0u);
    ASSERT_EQ(qk_cpm_info_create(COLL_1, &again), 0);
    EXPECT_EQ(again, a);
    EXPECT_EQ(qk_cpm_info_find(COLL_2), b);
    b->state = QK_CPM_CONN_ONLINE;
    b->node_id = 0x0601;
    EXPECT_EQ(qk_get_active_cpm_connections(), 2u);
    // The lookup has to compare MACs within the shared key; stopping at the first match would give
    // 0x0501.
    EXPECT_EQ(qk_get_dest_cpm_nodeid(nullptr, COLL_2), 0x0601u);
    // The cursor walk finds both, then no more.
    uint32_t cursor = 0, node = 0;
    // The same cursor is passed on from call to call. It starts at 0, and it has to tell apart two
    // records under one key, or the second node would be skipped.
    ASSERT_EQ(qk_cpm_info_get_active_nodeid(&node, &cursor), 0);
    EXPECT_EQ(node, 0x0501u);
    ASSERT_EQ(qk_cpm_info_get_active_nodeid(&node, &cursor), 0);
    EXPECT_EQ(node, 0x0601u);
    EXPECT_EQ(qk_cpm_info_get_active_nodeid(&node, &cursor), -1);
    // Deleting all tells the table agent of each.
    qk_cpm_info_delete_all();
    // The line names the key, so both deletions log the same text and the count must be two.
    EXPECT_EQ(dpadbl::logged("tableagent_notify 576064986 6 0"), 2u);
    EXPECT_EQ(qk_cpm_info_find(COLL_1), nullptr);
    EXPECT_EQ(qk_int32_list_count(&cpm_list), 0u);
}

namespace {

std::vector<std::string> cpm_lines;

uint32_t keep_line(uint32_t, qk_log_entry_t *e)
{
    cpm_lines.emplace_back(e->text);
    return 0;
}

}  // namespace

TEST_F(Cpm, DeleteAllLogsTheKeyItGoesOnWith)
{
    // Keys in ascending order: a, then the two equal keys, then b.
    qk_cpm_info_t *x = nullptr;
    const uint8_t *macs[] = {MAC_A, MAC_B, COLL_1, COLL_2};
    for (const uint8_t *m : macs)
        ASSERT_EQ(qk_cpm_info_create(m, &x), 0);
    std::vector<uint32_t> keys;
    // The walk starts at 0 and ends when it gets 0 back. It steps over keys, not records, so four
    // records give three keys.
    for (uint32_t k = qk_int32_list_find_next(&cpm_list, 0); k; k = qk_int32_list_find_next(&cpm_list, k))
        keys.push_back(k);
    ASSERT_EQ(keys.size(), 3u);
    // The owner is one of the records about to go, so the last check can see that deleting it
    // clears the owner.
    memcpy(qk_hsw_rt_info.cfg_owner_mac, MAC_B, 6);
    uint32_t flags = qk_debug_print_qkcpminfo_api;
    // The lines are debug output, so the flags are raised for this one call and put back
    // afterwards, together with the hook, to leave later tests as they were.
    qk_debug_print_qkcpminfo_api = 0xff;
    cpm_lines.clear();
    qk_log_set_forward(keep_line);
    qk_cpm_info_delete_all();
    qk_log_set_forward(nullptr);
    qk_debug_print_qkcpminfo_api = flags;

    std::vector<std::string> next;
    for (auto &l : cpm_lines)
        if (l.find("Set hash to next_hash(") != std::string::npos)
            next.push_back(l.substr(l.find("next_hash(")));
    // After each record the key the walk takes next: a record of the same key
    // names its own, the last names 0.
    std::vector<std::string> want;
    // In the order given above the lines name 576064986, 576064986, the key of MAC_B and 0: the
    // shared key stands twice, once before its first record and once between its two. Keys are
    // written as signed numbers, hence the cast.
    for (size_t i = 0; i < keys.size(); i++) {
        uint32_t after = i + 1 < keys.size() ? keys[i + 1] : 0;
        if (keys[i] == 576064986u)
            want.push_back("next_hash(" + std::to_string((int)keys[i]) + ")");
        want.push_back("next_hash(" + std::to_string((int)after) + ")");
    }
    EXPECT_EQ(next, want);
    EXPECT_EQ(qk_int32_list_count(&cpm_list), 0u);
    EXPECT_EQ(qk_is_mac_zero(qk_hsw_rt_info.cfg_owner_mac), 1) << "the owner goes with the records";
}

TEST_F(Cpm, ARecordCreatedUnderLayer3ControlNamesItsMacPrimary)
{
    qk_cpm_info_t *r = nullptr;
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_cpm_info_create(MAC_A, &r), 0);
    EXPECT_TRUE(dpadbl::calls_of(400).empty()) << "layer-2 control";
    // The value 3, low byte first, switches the mode to layer-3 control for the second record.
    dpadbl::dp().out_any[390] = {3, 0, 0, 0};
    ASSERT_EQ(qk_cpm_info_create(MAC_B, &r), 0);
    auto w = dpadbl::calls_of(400);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].in, reg8(MAC_B));
    ASSERT_EQ(qk_cpm_info_create(MAC_B, &r), 0);
    EXPECT_EQ(dpadbl::calls_of(400).size(), 1u) << "an existing record changes nothing";
}

TEST_F(Cpm, StateUpdatesAndQueries)
{
    // State 2 (a heartbeat) raises only state 1; any other state is taken as given.
    struct {
        // A heartbeat leaves state 0 alone, so a connection declared dead does not come back
        // through it; 4 to 1 shows that other values may also lower the state.
        uint32_t from, to, result;
    } cases[] = {{1, 2, 2}, {0, 2, 0}, {3, 2, 3}, {4, 2, 4}, {4, 1, 1}, {0, 3, 3}, {2, 0, 0}};
    qk_cpm_info_t *r = cpm(MAC_A, 0);
    for (auto &c : cases) {
        r->state = c.from;
        ASSERT_EQ(qk_cpm_info_update(r, 1, 2, c.to), r);
        EXPECT_EQ(r->state, c.result) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(r->type, 1);
    EXPECT_EQ(r->role, 2);
    EXPECT_EQ(qk_cpm_info_update(nullptr, 1, 1, 1), nullptr);

    // One connected, one in state 1: one MAC; three connected: -1.
    r->state = QK_CPM_CONN_HB;
    cpm(MAC_B, QK_CPM_CONN_NODEID);
    uint8_t macs[2][6];
    uint32_t n = 0;
    ASSERT_EQ(qk_get_cpm_mac_info(macs, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(memcmp(macs[0], MAC_A, 6), 0);
    EXPECT_EQ(qk_get_num_cpm_conns_in_progress(), 2u);
    // State 1 already counts as active here, though the MAC list above left it out.
    EXPECT_EQ(qk_is_cpm_active(nullptr, MAC_B), 1);
    EXPECT_EQ(qk_is_cpm_active(nullptr, MAC_C), 0);
    EXPECT_EQ(qk_is_cpm_active(nullptr, nullptr), -1);
    qk_cpm_info_t *one = nullptr;
    EXPECT_EQ(qk_get_active_cpm_info(&one), -1) << "two are active";
    qk_cpm_info_find(MAC_B)->state = QK_CPM_CONN_ONLINE;
    cpm(MAC_C, QK_CPM_CONN_MODINS_START);
    EXPECT_EQ(qk_get_online_cpm_info(&one), 0);
    EXPECT_EQ(one, qk_cpm_info_find(MAC_B));
    EXPECT_EQ(qk_cpm_in_reconn_mode(MAC_C), 1);
    EXPECT_EQ(qk_get_modins_start_cpm_connections(), 2u);
    n = 0;
    uint32_t asserts = 0, now = 0;
    qk_agent_get_assert_cnt(&asserts);
    // Three connected supervisors do not fit the two places of macs, so the call fails and counts
    // an assertion instead of writing a third.
    EXPECT_EQ(qk_get_cpm_mac_info(macs, &n), -1);
    qk_agent_get_assert_cnt(&now);
    EXPECT_EQ(now, asserts + 1) << "the assertion is counted";
    uint8_t all[10][6];
    n = 0;
    EXPECT_EQ(qk_get_cpm_mac_info_all(all, &n), 0);
    EXPECT_EQ(n, 3u);

    // No owner: no change needed, whatever the MAC.
    EXPECT_EQ(qk_cpm_config_owner_change_needed(MAC_A), 0);
    EXPECT_EQ(qk_cpm_config_owner_change_needed(nullptr), -1);
    memcpy(qk_hsw_rt_info.cfg_owner_mac, MAC_B, 6);
    EXPECT_EQ(qk_cpm_config_owner_change_needed(MAC_A), 1);
    EXPECT_EQ(qk_cpm_config_owner_change_needed(MAC_B), 0);

    EXPECT_EQ(qk_is_valid_mac(ZERO), 0);
    EXPECT_EQ(qk_is_valid_mac(ONES), 0);
    EXPECT_EQ(qk_is_valid_mac(MAC_A), 1);
    EXPECT_STREQ(qk_print_mac(MAC_A), "02:5a:3d:00:00:0a");
}

TEST_F(Cpm, EachQueryCountsItsOwnStates)
{
    qk_cpm_info_t *a = cpm(MAC_A, QK_CPM_CONN_ONLINE, 0x0501);
    qk_cpm_info_t *b = cpm(MAC_B, QK_CPM_CONN_ONLINE, 0x0601);
    qk_cpm_info_t *one = nullptr;
    EXPECT_EQ(qk_get_online_cpm_info(&one), -1) << "two are online";
    EXPECT_EQ(qk_cpm_in_reconn_mode(MAC_A), 0) << "online is not reconnecting";
    // Supervisor type 1 is found whatever its key's place; none gives -1.
    a->type = QK_CPM_TYPE_WKN;
    b->type = QK_CPM_TYPE_WKN;
    EXPECT_EQ(qk_get_tql_cpm_info(&one), -1);
    b->type = QK_CPM_TYPE_TQL;
    ASSERT_EQ(qk_get_tql_cpm_info(&one), 0);
    EXPECT_EQ(one, b);
    // By node id: the record that has it; an unknown one gives none; 0 leaves the place.
    qk_get_cpm_info_by_nodeid(0x0601, &one);
    EXPECT_EQ(one, b);
    qk_get_cpm_info_by_nodeid(0x0701, &one);
    EXPECT_EQ(one, nullptr);
    one = a;
    qk_get_cpm_info_by_nodeid(0, &one);
    EXPECT_EQ(one, a);
    // The three time stamps.
    set_now(4242);
    qk_cpm_info_hb_tstamp(a);
    set_now(4243);
    qk_cpm_info_hb_sent_tstamp(a);
    set_now(4244);
    qk_cpm_info_nodeid_rsp_tstamp(a);
    EXPECT_EQ(a->last_hb_rcvd, 4242u);
    EXPECT_EQ(a->last_hb_sent, 4243u);
    EXPECT_EQ(a->last_nodeid_rsp, 4244u);

    // Every record whatever its state, at most ten.
    for (uint8_t i = 0; i < 8; i++) {
        uint8_t m[6] = {0x02, 0x5a, 0x3d, 0x01, 0x00, i};
        cpm(m, 0);
    }
    uint8_t macs[10][6];
    uint32_t n = 0;
    EXPECT_EQ(qk_get_cpm_mac_info_all(macs, &n), 0);
    EXPECT_EQ(n, 10u);
    const uint8_t eleventh[6] = {0x02, 0x5a, 0x3d, 0x01, 0x00, 0x99};
    cpm(eleventh, 0);
    n = 0;
    // With an eleventh record the call reports failure but still counts ten, so the array is not
    // overrun.
    EXPECT_EQ(qk_get_cpm_mac_info_all(macs, &n), -1);
    EXPECT_EQ(n, 10u);
}

TEST_F(Cpm, RegistersAndTheRequestsSourceMac)
{
    // A failed read gives the all-zero MAC to the caller and the copy.
    set_registers(MAC_A, MAC_B);
    dpadbl::dp().fail[399] = 1;
    // Filled with nines so that zeros afterwards must come from the call.
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    memcpy(qk_hsw_rt_info.pri_cpm_mac, MAC_C, 6);
    // The result is 0 although the read failed; the caller can tell only by the all-zero MAC.
    EXPECT_EQ(qk_get_pri_cpm_mac(out), 0);
    EXPECT_EQ(qk_is_mac_zero(out), 1);
    EXPECT_EQ(qk_is_mac_zero(qk_hsw_rt_info.pri_cpm_mac), 1);
    EXPECT_EQ(qk_get_pri_cpm_mac(nullptr), -1);
    // A failed write still updates the copy.
    dpadbl::dp().fail[402] = 1;
    EXPECT_EQ(qk_set_sec_cpm_mac(MAC_C), 0);
    EXPECT_EQ(memcmp(qk_hsw_rt_info.sec_cpm_mac, MAC_C, 6), 0);
    dpadbl::dp().fail.clear();

    // The key and the node id of a request's source MAC.
    cpm(SUP_MAC, QK_CPM_CONN_HB, 0x0501);
    qk_hzq_req_t req = req_of(rx_frame(hzq(9001, 1, {1, 2, 3, 4})));
    uint32_t key = 0;
    EXPECT_EQ(qk_get_cpm_mac_hash(&req, &key), 0);
    EXPECT_EQ(key, qk_get_mac_hash(SUP_MAC));
    EXPECT_EQ(qk_get_cpm_mac_hash(&req, nullptr), -1);
    EXPECT_EQ(qk_get_dest_cpm_nodeid(&req, MAC_A), 0x0501u) << "the request wins over the MAC";
    EXPECT_EQ(qk_get_dest_cpm_nodeid(nullptr, nullptr), 0u);
    EXPECT_EQ(qk_is_cpm_active(&req, nullptr), 1);
    qk_dpa_hzq_drop(0, &req);
}

TEST_F(Cpm, NodeIdsNameTheSupervisorInTheAipcTables)
{
    qk_cpm_info_t *m = cpm(MAC_A, QK_CPM_CONN_NODEID);
    qk_cpm_info_t *s = cpm(MAC_B, QK_CPM_CONN_NODEID);
    // The master and slave roles store a node id of their own form, 0xE901 for 0x0501 and 0xEA01
    // for 0x0601, while a standalone supervisor further down keeps 0x0502 as given.
    qk_set_cpm_nodeid_info(m, QK_CPM_ROLE_DQK_MASTER, 0x0501);
    qk_set_cpm_nodeid_info(s, QK_CPM_ROLE_DQK_SLAVE, 0x0601);
    EXPECT_EQ(m->node_id, 0xE901u);
    EXPECT_EQ(s->node_id, 0xEA01u);
    uint8_t got[6];
    ASSERT_EQ(qk_get_aipc_mux_sup_mac(0xE901, got), 0);
    EXPECT_EQ(memcmp(got, MAC_A, 6), 0);
    aipc_get_dest_mac_addrs(0xEA01, got);
    EXPECT_EQ(memcmp(got, MAC_B, 6), 0);

    // A heartbeat with the same role, no force: nothing changes, no calls.
    m->role = QK_CPM_ROLE_DQK_MASTER;
    dpadbl::dp().calls.clear();
    // The offered node 0x0777 is ignored because the role is the one already held and force is 0.
    EXPECT_EQ(qk_update_cpm_nodeid_info(m, QK_CPM_ROLE_DQK_MASTER, 0, 0x0777), 0);
    EXPECT_EQ(m->node_id, 0xE901u);
    EXPECT_TRUE(dpadbl::dp().calls.empty());
    // Forced, role standalone: the source node; the primary MAC is written.
    EXPECT_EQ(qk_update_cpm_nodeid_info(m, QK_CPM_ROLE_STANDALONE, 1, 0x0502), 0);
    EXPECT_EQ(m->node_id, 0x0502u);
    auto w = dpadbl::calls_of(400);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].in, reg8(MAC_A));
    // got still holds MAC_B from the lookup above. It is cleared because the next call's result is
    // not checked, and a lookup that writes nothing must read as zero too.
    memset(got, 0, 6);
    qk_get_aipc_mux_sup_mac(0xE901, got);
    EXPECT_EQ(qk_is_mac_zero(got), 1) << "the multiplexer entry was withdrawn";

    // Inband MAC: slot 1 for the slave; the API version byte (2: not primary).
    memcpy(s->inband_mac, MAC_C, 6);
    s->role = QK_CPM_ROLE_DQK_SLAVE;
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_set_cpm_inband_mac(s), 0);
    auto ib = dpadbl::calls_of(416);
    ASSERT_EQ(ib.size(), 1u);
    EXPECT_EQ(ib[0].key, 1u);
    EXPECT_EQ(ib[0].in, (bytes{0x02, 0x5a, 0x3d, 0x00, 0x00, 0x0c, 1, 2}));
}

TEST_F(Cpm, DeclaringDeadCleaningUpAndMoving)
{
    qk_cpm_info_t *r = cpm(MAC_A, QK_CPM_CONN_HB, 0);
    // Setting the node through this function also enters it in the AIPC tables, which gives the
    // failure below an entry to take out: afterwards 0x0501 resolves to the broadcast MAC.
    qk_set_cpm_nodeid_info(r, QK_CPM_ROLE_STANDALONE, 0x0501);
    r->hb_countdown = 5;
    qk_declare_cpm_conn_failure(r);
    EXPECT_EQ(r->state, 0u);
    EXPECT_EQ(r->node_id, 0u);
    EXPECT_EQ(r->hb_countdown, 0);
    uint8_t got[6];
    aipc_get_dest_mac_addrs(0x0501, got);
    EXPECT_EQ(memcmp(got, ONES, 6), 0);
    EXPECT_EQ(dpadbl::calls_of(419).size(), 1u);
    EXPECT_EQ(dpadbl::logged("cpm_disconnected 02:5a:3d:00:00:0a"), 1u);
    EXPECT_EQ(dpadbl::logged("lacp_process_db"), 1u);
    // Already down: LACP is not asked again.
    qk_declare_cpm_conn_failure(r);
    EXPECT_EQ(dpadbl::logged("lacp_process_db"), 1u);

    // Cleanup keeps the dead records of the primary, the secondary and the
    // owner, and drops the others.
    cpm(MAC_B, 0);
    cpm(MAC_C, 0);
    const uint8_t MAC_D[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x0d};
    cpm(MAC_D, 0);
    const uint8_t MAC_E[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x0e};
    cpm(MAC_E, QK_CPM_CONN_HB);
    set_registers(MAC_A, MAC_B);
    memcpy(qk_hsw_rt_info.cfg_owner_mac, MAC_C, 6);
    // MAC_A is primary and down since the failure above, MAC_B secondary, MAC_C owner, MAC_E
    // alive. Only MAC_D has no claim, so exactly one deletion is announced.
    qk_cleanup_unused_cpms();
    EXPECT_NE(qk_cpm_info_find(MAC_A), nullptr);
    EXPECT_NE(qk_cpm_info_find(MAC_B), nullptr);
    EXPECT_NE(qk_cpm_info_find(MAC_C), nullptr);
    EXPECT_EQ(qk_cpm_info_find(MAC_D), nullptr);
    EXPECT_NE(qk_cpm_info_find(MAC_E), nullptr) << "alive";
    EXPECT_EQ(dpadbl::logged("tableagent_notify"), 1u);

    // Moving to its own MAC and node changes nothing.
    qk_cpm_info_t *e = qk_cpm_info_find(MAC_E);
    // Gives the record the node that the next call names; with the MAC also its own, the move has
    // nothing to do and must log nothing.
    qk_set_cpm_nodeid_info(e, 0, 0x0601);
    dpadbl::log().clear();
    EXPECT_EQ(qk_cpm_info_move(e, MAC_E, 0x0601), 0);
    EXPECT_TRUE(dpadbl::log().empty());
    // A switchover to a new MAC: re-keyed, countdown 7, the new MAC owns the
    // configuration and is primary.
    const uint8_t NEW[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x7f};
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_cpm_info_move(e, NEW, 0x0602), 0);
    EXPECT_EQ(qk_cpm_info_find(MAC_E), nullptr);
    // The same record is found under the new MAC, so pointers to it stay valid across the move.
    EXPECT_EQ(qk_cpm_info_find(NEW), e);
    EXPECT_EQ(e->hb_countdown, 7);
    EXPECT_EQ(e->node_id, 0x0602u);
    EXPECT_EQ(qk_cpm_is_current_config_owner(NEW), 1);
    EXPECT_EQ(dpadbl::logged("switchover 02:5a:3d:00:00:0e 02:5a:3d:00:00:7f"), 1u);
    EXPECT_EQ(dpadbl::logged("replace_mapping " + std::to_string(qk_get_mac_hash(MAC_E)) + " " +
                             std::to_string(qk_get_mac_hash(NEW))),
              1u);
    EXPECT_EQ(dpadbl::calls_of(400).back().in, reg8(NEW));
}

TEST_F(Cpm, SupervisorTypeAndApiVersionComeFromTheVersionString)
{
    struct {
        const char *version;
        int32_t type;
    } types[] = {{"4.2(1)SV2(1.1)", 1}, {"5.0(3)N1(1)", 2}, {"S1 V2", 1}, {"", 1}, {"SNV", 1}, {"xNx", 2}};
    // Of these strings, SNV holds an N and is still type 1, so S and V outweigh N; an empty string
    // gives 1 as well.
    for (auto &t : types) {
        set_version(t.version);
        EXPECT_EQ(qk_get_cpm_type(), t.type) << t.version;
    }
    dpadbl::dp().fail[284] = 1;
    EXPECT_EQ(qk_get_cpm_type(), -1);
    // With no version to read the API version is 2, the value also given to a MAC that is neither
    // primary nor secondary.
    EXPECT_EQ(qk_get_pri_cpm_api(), 2);
    dpadbl::dp().fail.clear();

    // A MAC that is both primary and secondary takes the primary's version.
    set_registers(MAC_A, MAC_A);
    set_version(QK_CPM_V1_RELEASE);
    EXPECT_EQ(qk_get_cpm_api_version(MAC_A), 1);
    set_version("7.0(1)QV1(1)");
    EXPECT_EQ(qk_get_cpm_api_version(MAC_A), 0);
    set_registers(MAC_A, MAC_B);
    EXPECT_EQ(qk_get_cpm_api_version(MAC_B), 0);
    EXPECT_EQ(qk_get_cpm_api_version(MAC_C), 2);
    // No av record, primary of version 0: no rule forbids any MAC.
    EXPECT_EQ(qk_upgrade_config_check(MAC_C), 0);
    EXPECT_EQ(qk_hsw_in_av_mode(), 0);
    EXPECT_EQ(qk_is_av_and_bl_cpm_present(), 0);

    // Upgrade completion with an all-zero secondary writes zero as primary.
    set_registers(MAC_A, ZERO);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_upgrade_complete(), 0u);
    // The old secondary moves up: it is written as primary and the secondary register is zeroed.
    // at(0) throws if the call was never made, so a missing write fails the test rather than
    // passing unseen.
    EXPECT_EQ(dpadbl::calls_of(402).at(0).in, reg8(ZERO));
    EXPECT_EQ(dpadbl::calls_of(400).at(0).in, reg8(ZERO));
    EXPECT_EQ(dpadbl::calls_of(408).at(0).in, le32(0));
    EXPECT_EQ(dpadbl::calls_of(414).size(), 1u);
    EXPECT_TRUE(dpadbl::calls_of(285).empty()) << "the primary is not of version 1";
    // A primary of version 1 and an upgrade supervisor at the secondary MAC:
    // the version string is emptied and the secondary becomes primary.
    set_registers(MAC_A, MAC_B);
    set_version(QK_CPM_V1_RELEASE);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_upgrade_complete(), 0u);
    ASSERT_EQ(dpadbl::calls_of(285).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(285).at(0).in, bytes(128, 0));
    EXPECT_EQ(dpadbl::calls_of(402).at(0).in, reg8(ZERO));
    EXPECT_EQ(dpadbl::calls_of(400).at(0).in, reg8(MAC_B));

    dpadbl::dp().out_any[407] = le32(1);
    EXPECT_EQ(qk_is_upgrade_in_progress(), 1);
    EXPECT_EQ(qk_hsw_rt_info.upgrade_in_progress, 1u);
    dpadbl::dp().fail[407] = 1;
    // The caller is told no upgrade while the shared word keeps 1, so the two can differ after a
    // failed read.
    EXPECT_EQ(qk_is_upgrade_in_progress(), 0);
    EXPECT_EQ(qk_hsw_rt_info.upgrade_in_progress, 1u) << "a failed read leaves the word";
}

TEST_F(Cpm, TheAvMarkStandsForASupervisorOfVersionOne)
{
    set_registers(MAC_A, MAC_B);
    set_version("7.0(1)QV1(1)");
    qk_cpm_info_t *a = cpm(MAC_A, QK_CPM_CONN_HB);
    qk_cpm_info_t *b = cpm(MAC_B, 0);
    qk_cpm_info_t *c = cpm(MAC_C, 0);
    // Only MAC_A is connected; the mark is set on a record in state 0 and is still found.
    c->flags |= QK_CPM_FLAG_AV;
    uint8_t out[6] = {};
    EXPECT_EQ(qk_is_av_cpm_present(out), 1);
    EXPECT_EQ(memcmp(out, MAC_C, 6), 0);
    EXPECT_EQ(qk_hsw_in_av_mode(), 1);
    EXPECT_EQ(qk_get_cpm_api_version(MAC_C), 1) << "neither primary nor secondary, but marked";
    EXPECT_EQ(qk_is_av_and_bl_cpm_present(), 0) << "the marked one is not at the primary MAC";
    // Only the marked supervisor may own the configuration, unless the check is skipped.
    EXPECT_EQ(qk_upgrade_config_check(MAC_C), 0);
    EXPECT_NE(qk_upgrade_config_check(MAC_A), 0);
    // The second argument skips the upgrade check, which is the only thing that holds MAC_A back:
    // it is the sole active supervisor.
    EXPECT_EQ(qk_cpm_is_config_owner_change_allowed(MAC_A, 0), 0);
    EXPECT_EQ(qk_cpm_is_config_owner_change_allowed(MAC_A, 1), 1);

    // Marked at the primary, unmarked at the secondary: both present.
    c->flags = 0;
    a->flags |= QK_CPM_FLAG_AV;
    EXPECT_EQ(qk_is_av_and_bl_cpm_present(), 1);
    b->flags |= QK_CPM_FLAG_AV;
    EXPECT_EQ(qk_is_av_and_bl_cpm_present(), 0) << "the secondary is marked too";

    // An upgrade stage other than 1 is no upgrade.
    dpadbl::dp().out_any[407] = le32(2);
    EXPECT_EQ(qk_is_upgrade_in_progress(), 0);
    EXPECT_EQ(qk_hsw_rt_info.upgrade_in_progress, 0u);
}

TEST_F(Cpm, ConfigurationOwnerChangeNeedsTheOnlyOrTheMasterSupervisor)
{
    EXPECT_EQ(qk_cpm_is_config_owner_change_allowed(MAC_A, 0), 0) << "no record";
    qk_cpm_info_t *a = cpm(MAC_A, QK_CPM_CONN_HB);
    // One active supervisor may take ownership with role 0; with two the role decides, and the
    // slave is refused.
    EXPECT_EQ(qk_cpm_is_config_owner_change_allowed(MAC_A, 0), 1);
    a->role = QK_CPM_ROLE_DQK_SLAVE;
    cpm(MAC_B, QK_CPM_CONN_HB, 0, QK_CPM_ROLE_DQK_MASTER);
    EXPECT_EQ(qk_cpm_is_config_owner_change_allowed(MAC_A, 0), 0);
    EXPECT_EQ(qk_cpm_is_config_owner_change_allowed(MAC_B, 0), 1);
    // With both down, even skipping the upgrade check does not help.
    a->state = 0;
    qk_cpm_info_find(MAC_B)->state = 0;
    EXPECT_EQ(qk_cpm_is_config_owner_change_allowed(MAC_B, 1), 0) << "none active";
}

// The call returns 0 for the master and -1 for the other. MAC_A is the smaller address, 0a against
// 0b in the last byte, so it wins every row except the one where only MAC_B has role 1.
TEST_F(Cpm, TheDesignatedMasterIsTheRoleOneOrTheSmallerMac)
{
    struct {
        const char *name;
        int32_t role_a, role_b;
        const uint8_t *master;
    } cases[] = {
        {"roles 1 and 2", 1, 2, MAC_A},
        {"roles 2 and 1", 2, 1, MAC_B},
        {"both 0", 0, 0, MAC_A},
        {"both 1", 1, 1, MAC_A},
        {"both 2", 2, 2, MAC_A},
        {"2 and 0: the MAC decides", 2, 0, MAC_A},
        {"0 and 2", 0, 2, MAC_A},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        qk_cpm_info_delete_all();
        qk_cpm_info_t *a = cpm(MAC_A, QK_CPM_CONN_HB, 0, c.role_a);
        qk_cpm_info_t *b = cpm(MAC_B, QK_CPM_CONN_HB, 0, c.role_b);
        // Both heartbeats carry the current time of the test clock, so neither record is stale and
        // only role and MAC decide.
        a->last_hb_rcvd = b->last_hb_rcvd = 100000;
        EXPECT_EQ(qk_designate_dqk_master(a), c.master == MAC_A ? 0 : -1);
        EXPECT_EQ(qk_designate_dqk_master(b), c.master == MAC_B ? 0 : -1);
    }
}

// Five misses of 5 seconds make 25: an age of 25 still passes and 26 does not. In the last row the
// unsigned -5 puts the heartbeat at 200005, five seconds ahead of the clock, and that counts as
// stale too.
TEST_F(Cpm, AMasterIsStaleAfterItsBudgetOfFiveSecondPeriods)
{
    // max_num_hb_misses 5: 25 s. ages in seconds of master and other.
    struct {
        const char *name;
        uint32_t age_m, age_o;
        int result_m, result_o;
        uint32_t state_m, state_o;
    } cases[] = {
        {"fresh", 3, 3, 0, -1, 2, 2},
        {"ten seconds is within the budget", 10, 1, 0, -1, 2, 2},
        {"at the budget", 25, 1, 0, -1, 2, 2},
        {"stale master: the other is designated", 26, 1, -1, 0, 0, 2},
        {"both stale", 40, 30, -1, -1, 0, 0},
        {"clock set back", (uint32_t)-5, 1, -1, 0, 0, 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        qk_cpm_info_delete_all();
        set_now(200000);
        qk_cpm_info_t *m = cpm(MAC_A, QK_CPM_CONN_HB, 0, QK_CPM_ROLE_DQK_MASTER);
        qk_cpm_info_t *o = cpm(MAC_B, QK_CPM_CONN_HB, 0, QK_CPM_ROLE_DQK_SLAVE);
        m->last_hb_rcvd = 200000 - c.age_m;
        o->last_hb_rcvd = 200000 - c.age_o;
        // One call judges both records: a stale master is put to state 0, and so is the other if
        // it has also run out.
        int rm = qk_designate_dqk_master(m);
        EXPECT_EQ(rm, c.result_m);
        EXPECT_EQ(m->state, c.state_m);
        EXPECT_EQ(o->state, c.state_o);
        if (c.state_m == 2) {
            // Asked only while the master is up, so result_o is not compared in rows where the
            // master went stale.
            EXPECT_EQ(qk_designate_dqk_master(o), c.result_o);
        }
    }
    // With one active connection every record is told 0.
    qk_cpm_info_delete_all();
    // Role 2 would lose against a master, but alone it is told 0.
    qk_cpm_info_t *a = cpm(MAC_A, QK_CPM_CONN_HB, 0, 2);
    EXPECT_EQ(qk_designate_dqk_master(a), 0);
    EXPECT_EQ(qk_designate_dqk_master(nullptr), 0);
}

TEST_F(Cpm, TwoSupervisorModeNeedsTheMctUpAndAMasterAndASlave)
{
    cpm(MAC_A, QK_CPM_CONN_HB, 0, QK_CPM_ROLE_DQK_MASTER);
    EXPECT_EQ(qk_is_hsw_in_dqk_mode(), 0) << "one active";
    // State 1 is enough to count as the second active supervisor, so what is missing next is only
    // the MCT.
    cpm(MAC_B, QK_CPM_CONN_NODEID, 0, QK_CPM_ROLE_DQK_SLAVE);
    qk_hsw_rt_info.mct_state = 0;
    EXPECT_EQ(qk_is_hsw_in_dqk_mode(), 0) << "MCT not up";
    qk_hsw_rt_info.mct_state = 1;
    EXPECT_EQ(qk_is_hsw_in_dqk_mode(), 1);
    // Two active supervisors and the MCT up are not enough once the slave's role is gone.
    qk_cpm_info_find(MAC_B)->role = QK_CPM_ROLE_STANDALONE;
    EXPECT_EQ(qk_is_hsw_in_dqk_mode(), 0);
    // Called outside two-supervisor mode; no expectation follows, it only has to return.
    qk_exec_dqk_switchover_if_needed();
}
