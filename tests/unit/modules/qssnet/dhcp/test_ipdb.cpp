// The IP database in the loaded data path of the in-process test host:
// learning, moves, the clean-up in other domains, the limits, unlearn,
// attach and detach, the keep-alive pass, the operations' records and
// refusals, learning from parsed frames, and the IP query's stage and state
// record. Events are read through the notification listeners.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <hsw/qk_attach_notify.h>
#include <hsw/qkdebug_level.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_ipdb.h"
#include "hostport/qk_hostport.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "test_host.h"
#include "vmk/vmk_module.h"

namespace {

// Two VLANs give two bridge domains, so a test can hold the same address once in each. The
// database tells entries apart by the pair of address and domain, not by address alone.
constexpr uint32_t VLAN = 110, VLAN2 = 120;
// LTLs of the three test ports. A and B hold and exchange addresses, while C stays free for what
// has to start on an untouched port: the restore at attach and the copied state record.
constexpr uint32_t A = 60, B = 61, C = 62;
const uint8_t MAC_A[6] = {0x02, 0, 0, 0x18, 0, 0x60};
const uint8_t MAC_B[6] = {0x02, 0, 0, 0x18, 0, 0x61};
constexpr uint32_t IP1 = 0x0a000001, IP5 = 0x0a000005;

// The packed records read into aligned copies.
struct event {
    // gtest's comparison macros bind their arguments by reference, which a packed field does not
    // allow, so the tests compare these plain members instead.
    uint32_t ip, ltl, old_ltl, bd;
    uint8_t detach, opcode, reason;
    uint8_t mac[6];
};
struct port_query {
    uint32_t count, dvport, reserved;
};

// Guards both lists below. The listeners append under it and the fixture clears and copies under
// it, so no test touches the vectors directly.
std::mutex g_mu;
std::vector<event> g_events;
std::vector<port_query> g_queries;

void on_event(const void *p)
{
    std::lock_guard<std::mutex> g(g_mu);
    // The notification is copied out before a field is read, so p may have any alignment and need
    // not outlive the call.
    qk_ipdb_notify n;
    memcpy(&n, p, sizeof n);
    event e{n.ip, n.ltl, n.old_ltl, n.bd, n.detach, n.opcode, n.reason, {}};
    memcpy(e.mac, n.mac, 6);
    g_events.push_back(e);
}
void on_query(const void *p)
{
    std::lock_guard<std::mutex> g(g_mu);
    qk_ipdb_port_query q;
    memcpy(&q, p, sizeof q);
    g_queries.push_back({q.count, q.dvport, q.reserved});
}

// Builds the argument for learn, unlearn and the restore list. The memset leaves each field not
// named here at zero, so a record made without a MAC carries 00:00:00:00:00:00, which the attach
// tests rely on.
qk_ipdb_entry rec(uint32_t ip, uint32_t ltl, uint32_t bd, uint8_t reason = 0, const uint8_t *mac = nullptr)
{
    qk_ipdb_entry r;
    memset(&r, 0, sizeof r);
    r.ip = ip;
    r.ltl = ltl;
    r.bd = bd;
    r.reason = reason;
    if (mac)
        memcpy(r.mac, mac, 6);
    return r;
}

// Whether the data path's event log holds a line containing what.
bool logged(const std::string &what)
{
    // The record is both cursor and result: each call moves it on and fills in text, and the first
    // nonzero return ends the search. The log is not cleared between tests, so the text looked for
    // should be specific.
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    while (qk_get_log_entry(0, &r) == 0)
        if (std::string(r.text).find(what) != std::string::npos)
            return true;
    return false;
}
std::string mac_text(const uint8_t *m)
{
    char b[20];
    snprintf_mac_address(b, sizeof b, m);
    return b;
}
// The IP database's debug lines on for one scope.
struct ipdb_debug {
    uint8_t saved = qk_debug_print_qkipdb;
    // OR keeps the other debug flags as they were. The destructor puts the saved byte back even
    // when a failed ASSERT leaves the test early.
    ipdb_debug() { qk_debug_print_qkipdb = (uint8_t)(saved | QKDEBUG_DEBUG); }
    ~ipdb_debug() { qk_debug_print_qkipdb = saved; }
};

class Ipdb : public ::testing::Test {
protected:
    // One host serves the whole suite, so ports, domains and port fields outlive a test. SetUp
    // therefore creates only what is absent and resets whatever an earlier test may have changed.
    static hsw_test_host host;
    // Made first in SetUp and deleted last in TearDown, because the calls into the module in
    // between, the final clean-up included, run inside it.
    hsw_module_scope *scope = nullptr;
    uint32_t bd = 0, bd2 = 0;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }

    // Gives the VLAN's domain, creating it on first use; a lookup of 0 means there is none yet. A
    // failed creation is only an EXPECT here, since ASSERT cannot be used in a function that
    // returns a value; SetUp stops on the 0 instead.
    uint32_t make_bd(uint32_t vlan)
    {
        if (qk_vlan_to_hwbd(vlan) == 0) {
            qk_bd_info info{};
            info.vlan = (uint16_t)vlan;
            info.vdc = 1;
            info.swbd = vlan;
            EXPECT_EQ(qk_create_bd(0, &info), 0u);
        }
        return qk_vlan_to_hwbd(vlan);
    }

    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        bd = make_bd(VLAN);
        bd2 = make_bd(VLAN2);
        ASSERT_NE(bd, 0u);
        ASSERT_NE(bd2, 0u);
        for (uint32_t ltl : {A, B, C}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            }
            uint32_t mode = 0, vlan = VLAN, len = 6;
            ASSERT_EQ(qk_set_port_mode(ltl, &mode), 0u);
            ASSERT_EQ(qk_set_port_native_vlan(ltl, &vlan), 0u);
            ASSERT_EQ(qk_set_port_mac_addr(ltl, ltl == A ? MAC_A : MAC_B, &len), 0u);
            qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
            // The whole field is cleared before the short text goes in, because all its bytes
            // count in a UUID comparison and one test fills 48 of them. Afterwards the ports read
            // "uuid-60", "uuid-61" and "uuid-62", three different VMs.
            memset(e->vm_uuid, 0, sizeof e->vm_uuid);
            snprintf(e->vm_uuid, sizeof e->vm_uuid, "uuid-%u", ltl);
        }
        // Leftovers go before the listeners are registered, so their delete events are not
        // recorded against the coming test.
        empty_table();
        ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_IPDB_EVENT, on_event, 0), 0);
        ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_IPDB_PORT_QUERY, on_query, 0), 0);
        clear();
    }
    void TearDown() override
    {
        // The listeners go first, so the deletes that empty_table causes are not recorded.
        qk_dp_unregister_notification(QK_DP_NOTIFY_IPDB_EVENT, on_event);
        qk_dp_unregister_notification(QK_DP_NOTIFY_IPDB_PORT_QUERY, on_query);
        empty_table();
        delete scope;
    }

    // Every entry unlearnt on its own port, every restore list emptied.
    static void empty_table()
    {
        // An all-zero record asks for the first entry. It is zeroed again after each unlearn
        // because the entry it names has just gone, and a cursor that is no longer in the table
        // ends the walk instead of continuing it.
        uint8_t r[QK_IPDB_REC_LEN] = {};
        while (qk_ipdb_get_next_ip_table_entry(0, r) == 0) {
            qk_ipdb_entry e = rec(0, 0, 0);
            // Offsets in the packed record: address at 0, LTL at 4, domain at 12. The LTL has to
            // be the entry's own: an unlearn naming another port leaves the entry in place, and
            // this loop would then find it again for ever.
            memcpy(&e.ip, r, 4);
            memcpy(&e.ltl, r + 4, 4);
            memcpy(&e.bd, r + 12, 4);
            qk_ipdb_unlearn_ip(&e);
            memset(r, 0, sizeof r);
        }
        // The restore lists are separate from the address table, so the walk above does not reach
        // them; each port slot is cleaned by itself.
        for (uint32_t l = 0; l < QK_IPDB_PORT_SLOTS; l++)
            qk_ipdb_port_pod_table_cleanup(l);
    }
    static void clear()
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_events.clear();
        g_queries.clear();
    }
    // Returns a copy, so a test can go through the events without holding the lock.
    static std::vector<event> events()
    {
        std::lock_guard<std::mutex> g(g_mu);
        return g_events;
    }
    static std::vector<port_query> queries()
    {
        std::lock_guard<std::mutex> g(g_mu);
        return g_queries;
    }
    // The entry of (ip, bd): found, and its fields.
    static bool find(uint32_t ip, uint32_t bd, qk_ipdb_entry *out)
    {
        // The entry is valid only under its bucket's lock, so it is copied out before the unlock;
        // afterwards the pointer is only compared with null. When nothing is found, *out keeps its
        // old content.
        qk_ipdb_read_lock_table_entry(ip);
        const qk_ipdb_entry *e = qk_ipdb_find_nolock(ip, bd);
        if (e)
            *out = *e;
        qk_ipdb_read_unlock_table_entry(ip);
        return e != nullptr;
    }
    // The port's pairs as operation 849 gives them (status, count).
    static std::vector<qk_ipdb_port_table_rec> port_pairs(uint32_t ltl, uint32_t *status = nullptr)
    {
        // Zeroed records matter: those the operation does not fill keep address 0, which is how
        // the loop below tells them from real pairs. The length goes in as bytes, and the status
        // is 0 for a port with pairs and 4 for one with none.
        qk_ipdb_port_table_rec recs[QK_IPDB_PORT_TABLE_RECS] = {};
        for (auto &r : recs)
            r.ltl = ltl;
        uint32_t n = QK_IPDB_PORT_TABLE_LEN;
        uint32_t s = qk_ipdb_get_port_table(0, recs, &n);
        if (status)
            *status = s;
        std::vector<qk_ipdb_port_table_rec> out;
        for (auto &r : recs)
            if (r.ip_addr != 0)
                out.push_back(r);
        return out;
    }
    static void attach_op(uint32_t ltl, uint8_t op)
    {
        qk_attach_notify_t a;
        memset(&a, 0, sizeof a);
        a.attach_op = op;
        // The notification counts ports from the first vEth, so the LTL is turned into that index.
        // The LTL must not be below QK_LTL_FIRST_VETH, or the unsigned subtraction wraps.
        a.port_index = ltl - QK_LTL_FIRST_VETH;
        a.conn_type = QK_ATTACH_CONN_VM;
        qk_ipdb_attach_notify(&a);
    }
};
hsw_test_host Ipdb::host;

TEST_F(Ipdb, learning_refreshing_upgrading_and_moving_send_one_event_each)
{
    // Four learns, two events: the first adds the entry, the second repeats it silently, the third
    // sends an update because the reason changed, and the fourth is again a silent repeat.
    qk_ipdb_entry r = rec(IP1, A, bd, 0, MAC_A);
    qk_ipdb_learn_ip(&r);
    qk_ipdb_learn_ip(&r);
    r.reason = QK_IPDB_REASON_DHCPS;
    qk_ipdb_learn_ip(&r);
    qk_ipdb_learn_ip(&r);
    std::vector<event> ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].opcode, QK_IPDB_OP_ADD);
    EXPECT_EQ(ev[0].ip, IP1);
    EXPECT_EQ(ev[0].ltl, A);
    EXPECT_EQ(ev[0].bd, bd);
    EXPECT_EQ(memcmp(ev[0].mac, MAC_A, 6), 0);
    EXPECT_EQ(ev[1].opcode, QK_IPDB_OP_UPDATE);
    EXPECT_EQ(ev[1].reason, QK_IPDB_REASON_DHCPS);
    EXPECT_EQ(qk_ipdb_total_ips(), 1u);
    ASSERT_EQ(port_pairs(A).size(), 1u);

    // To port B: one update with old_ltl; A's list loses the pair, B's gains it.
    clear();
    // The new record has reason 0 although the entry was last learnt with the DHCPS reason; the
    // move to B goes through all the same.
    qk_ipdb_entry m = rec(IP1, B, bd, 0, MAC_B);
    qk_ipdb_learn_ip(&m);
    ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].opcode, QK_IPDB_OP_UPDATE);
    EXPECT_EQ(ev[0].ltl, B);
    EXPECT_EQ(ev[0].old_ltl, A);
    EXPECT_TRUE(port_pairs(A).empty());
    EXPECT_EQ(port_pairs(B).size(), 1u);
    qk_ipdb_entry e;
    ASSERT_TRUE(find(IP1, bd, &e));
    EXPECT_EQ(e.ltl, B);
}

TEST_F(Ipdb, an_address_in_a_new_domain_replaces_the_old_one_only_for_the_same_port_uuid)
{
    // A and B have different UUIDs, so the address may belong to two VMs and both entries stay,
    // one in each domain.
    qk_ipdb_entry r = rec(IP1, A, bd);
    qk_ipdb_learn_ip(&r);
    qk_ipdb_entry other = rec(IP1, B, bd2);  // B has another UUID
    qk_ipdb_learn_ip(&other);
    EXPECT_EQ(qk_ipdb_total_ips(), 2u);
    // UUIDs that differ only in their last byte are other VMs' too.
    empty_table();
    qk_ipdb_learn_ip(&r);
    // Both UUIDs become 48 'u' characters, then B's byte 47 is changed. A comparison that stopped
    // at 47 bytes would take the ports for one VM, remove the first entry and leave a total of 1.
    memset(qk_get_ltl_port_entry(A)->vm_uuid, 'u', 48);
    memset(qk_get_ltl_port_entry(B)->vm_uuid, 'u', 48);
    qk_get_ltl_port_entry(B)->vm_uuid[47] = 'v';
    qk_ipdb_learn_ip(&other);
    EXPECT_EQ(qk_ipdb_total_ips(), 2u) << "the whole UUID is compared";
    empty_table();
    qk_ipdb_learn_ip(&r);
    // With equal UUIDs the address counts as the same VM's in a new domain. The old entry's
    // delete, with its own domain and port, has to come before the add, so a listener never holds
    // both.
    memcpy(qk_get_ltl_port_entry(B)->vm_uuid, qk_get_ltl_port_entry(A)->vm_uuid, 48);
    clear();
    qk_ipdb_learn_ip(&other);
    std::vector<event> ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].opcode, QK_IPDB_OP_DELETE);
    EXPECT_EQ(ev[0].bd, bd);
    EXPECT_EQ(ev[0].ltl, A);
    EXPECT_EQ(ev[1].opcode, QK_IPDB_OP_ADD);
    EXPECT_EQ(ev[1].bd, bd2);
    qk_ipdb_entry e;
    EXPECT_FALSE(find(IP1, bd, &e));
    EXPECT_TRUE(port_pairs(A).empty());
    EXPECT_EQ(qk_ipdb_total_ips(), 1u);
}

TEST_F(Ipdb, the_port_and_host_limits_refuse_and_a_move_to_a_full_port_deletes)
{
    // Eleven learns for i = 0 to 10 on a port that takes ten. The last, 0x0a01000a, is refused and
    // the ten before it stay.
    for (uint32_t i = 0; i < 11; i++) {
        qk_ipdb_entry r = rec(0x0a010000 + i, A, bd);
        qk_ipdb_learn_ip(&r);
    }
    uint32_t status = 0;
    EXPECT_EQ(port_pairs(A, &status).size(), 10u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(qk_ipdb_total_ips(), 10u);
    qk_ipdb_entry e;
    EXPECT_FALSE(find(0x0a01000a, bd, &e));

    // An address of B moving to the full port A leaves both tables, and LISP
    // and the agent hear a delete on B.
    qk_ipdb_entry b = rec(IP5, B, bd);
    qk_ipdb_learn_ip(&b);
    clear();
    // The total goes from 11 to 10: A has no room for the pair and B no longer has the address, so
    // the entry is dropped. The event names B, the port that lost it.
    qk_ipdb_entry to_a = rec(IP5, A, bd);
    qk_ipdb_learn_ip(&to_a);
    EXPECT_FALSE(find(IP5, bd, &e));
    EXPECT_TRUE(port_pairs(B).empty());
    EXPECT_EQ(port_pairs(A).size(), 10u);
    std::vector<event> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].opcode, QK_IPDB_OP_DELETE);
    EXPECT_EQ(ev[0].ltl, B);
    EXPECT_EQ(qk_ipdb_total_ips(), 10u);

    // The host's 1,025th address: 10 per port on ports 50..151.
    empty_table();
    // Remembers only the ports created here, so the end of the test destroys those and leaves
    // ports that already existed.
    std::vector<uint32_t> made;
    for (uint32_t ltl = 150; ltl < 253; ltl++)
        if (!qk_get_ltl_port_entry_valid(ltl)) {
            uint32_t type = QK_PORT_TYPE_VIRT;
            ASSERT_EQ(qk_create_port(ltl, &type), 0u);
            made.push_back(ltl);
        }
    for (uint32_t i = 0; i < 1030; i++) {
        // i / 10 puts ten addresses on each port, for example i = 0 to 9 on LTL 150 and i = 1029
        // on LTL 252. No port goes over its own limit, so any refusal comes from the host's limit:
        // i = 0 to 1023 fit, i = 1024 is the first refused.
        qk_ipdb_entry r = rec(0x0b000000 + i, 150 + i / 10, bd);
        qk_ipdb_learn_ip(&r);
    }
    EXPECT_EQ(qk_ipdb_total_ips(), QK_IPDB_MAX_IPS);
    EXPECT_FALSE(find(0x0b000000 + 1024, bd, &e));
    // The entries go while their ports still exist, so none is left naming a destroyed port.
    empty_table();
    for (uint32_t ltl : made)
        qk_destroy_port(ltl, nullptr);
}

TEST_F(Ipdb, an_unlearn_on_a_port_that_no_longer_holds_the_address_leaves_the_new_ports_entry)
{
    // The second learn moves the entry to B, which makes a's record out of date: it names a port
    // that no longer holds the address.
    qk_ipdb_entry a = rec(IP1, A, bd, QK_IPDB_REASON_DHCPS);
    qk_ipdb_learn_ip(&a);
    qk_ipdb_entry b = rec(IP1, B, bd, QK_IPDB_REASON_DHCPS);
    qk_ipdb_learn_ip(&b);
    clear();
    qk_ipdb_unlearn_ip(&a);
    qk_ipdb_entry e;
    ASSERT_TRUE(find(IP1, bd, &e));
    EXPECT_EQ(e.ltl, B);
    EXPECT_EQ(port_pairs(B).size(), 1u);
    std::vector<event> ev = events();
    // The late unlearn leaves B's entry alone but still reports a delete for A, so a listener has
    // to look at the event's LTL and not only at its address.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].opcode, QK_IPDB_OP_DELETE);
    EXPECT_EQ(ev[0].ltl, A);
    // B's own unlearn removes it; an absent address still sends its event.
    qk_ipdb_unlearn_ip(&b);
    EXPECT_FALSE(find(IP1, bd, &e));
    EXPECT_TRUE(port_pairs(B).empty());
    clear();
    qk_ipdb_unlearn_ip(&b);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(Ipdb, detach_deletes_the_ports_addresses_and_attach_learns_its_restore_list)
{
    for (uint32_t ip : {IP1, IP1 + 1, IP1 + 2}) {
        qk_ipdb_entry r = rec(ip, A, bd, 0, MAC_A);
        qk_ipdb_learn_ip(&r);
    }
    // Pairs read from the port's opaque data wait in the restore list
    // without marking the opaque data changed (the writer would store the
    // port's list over them).
    uint32_t &changed = qk_veth_entry(A - QK_LTL_FIRST_VETH)->prop_flags[QKPOD_PROP_STATE];
    // This is the port's live flag, not a copy. It is set to 0 before each step, so a 1 seen
    // afterwards comes from that step alone.
    changed = 0;
    qk_ipdb_entry restore = rec(IP5, A, bd);
    qk_ipdb_add_to_port_pod_table(&restore);
    restore.ip = IP5 + 1;
    qk_ipdb_add_to_port_pod_table(&restore);
    qk_ipdb_add_to_port_pod_table(&restore);  // a pair once only
    EXPECT_EQ(changed, 0u) << "the restore list marked the opaque data changed";
    clear();
    // Only the learnt addresses are deleted. The two restore pairs are not in the table yet, so
    // they send no event and have to survive the detach for the attach to find them.
    attach_op(A, QK_ATTACH_OP_DETACH_VM);
    std::vector<event> ev = events();
    ASSERT_EQ(ev.size(), 3u);
    for (const event &n : ev) {
        EXPECT_EQ(n.opcode, QK_IPDB_OP_DELETE);
        EXPECT_EQ(n.detach, 1);
        EXPECT_EQ(memcmp(n.mac, MAC_A, 6), 0);
    }
    EXPECT_EQ(qk_ipdb_total_ips(), 0u);
    EXPECT_EQ(qk_ipdb_port_pod_table[A].count, 2u);
    EXPECT_EQ(changed, 1u) << "the detach emptied the port's list";
    changed = 0;
    clear();
    // The attach turns the waiting pairs into entries and empties the restore list. The entries
    // start with reason 0 and a zero MAC, as no frame from the VM has been seen yet.
    attach_op(A, QK_ATTACH_OP_ATTACH_VM);
    ev = events();
    ASSERT_EQ(ev.size(), 2u);
    static const uint8_t zero[6] = {};
    for (const event &n : ev) {
        EXPECT_EQ(n.opcode, QK_IPDB_OP_ADD);
        EXPECT_EQ(n.reason, 0);
        EXPECT_EQ(memcmp(n.mac, zero, 6), 0);
    }
    EXPECT_EQ(qk_ipdb_port_pod_table[A].count, 0u);
    EXPECT_EQ(port_pairs(A).size(), 2u);
    EXPECT_EQ(changed, 1u) << "the learnt pairs are the port's to write";
}

// The counts only: these ports have no host device, so the probes go
// nowhere here (IpQuery's keep-alive test reads them on a VM's port).
TEST_F(Ipdb, keep_alive_counts_passes_one_to_four_and_removes_at_five_but_never_dhcp_entries)
{
    qk_ipdb_entry r = rec(IP1, A, bd);
    qk_ipdb_learn_ip(&r);
    qk_ipdb_entry d = rec(IP5, B, bd, QK_IPDB_REASON_DHCPS);
    qk_ipdb_learn_ip(&d);
    clear();
    qk_ipdb_entry e;
    // Each pass without traffic raises the entry's count by one and sends nothing, so after this
    // loop the count is 4 and the next pass is the one that removes.
    for (uint8_t pass = 1; pass <= 4; pass++) {
        EXPECT_EQ(qk_ipdb_timer_notify(0), 0u);
        ASSERT_TRUE(find(IP1, bd, &e));
        EXPECT_EQ(e.ka, pass);
    }
    EXPECT_TRUE(events().empty());
    {
        // The inner braces limit debug output to the fifth pass, whose removal line is checked
        // below.
        ipdb_debug on;
        EXPECT_EQ(qk_ipdb_timer_notify(0), 0u);
    }
    EXPECT_TRUE(logged("qkipdb: qk_ipdb_timer_notify: Removing port table entry: ltl 60 IP 10.0.0.1 bd " +
                       std::to_string(bd) + "\n"));
    EXPECT_FALSE(find(IP1, bd, &e));
    EXPECT_TRUE(port_pairs(A).empty());
    std::vector<event> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].opcode, QK_IPDB_OP_DELETE);
    EXPECT_EQ(ev[0].ltl, A);
    // The five passes send one port query in all, from the pass that removed A's entry, and it
    // names the port by its DV port number instead of its LTL.
    std::vector<port_query> q = queries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].count, 1u);
    EXPECT_EQ(q[0].dvport, qk_veth_ltl_to_dvport(A));
    EXPECT_EQ(q[0].reserved, 0u);
    ASSERT_TRUE(find(IP5, bd, &e));
    // B's entry went through the same five passes. Its count is still 0, so an entry with the
    // DHCPS reason is not counted at all, rather than counted and spared.
    EXPECT_EQ(e.ka, 0);
}

TEST_F(Ipdb, the_operations_walk_the_tables_and_refuse_bad_input)
{
    // Buckets 3 and 9, newest first within a bucket.
    const uint32_t ips[] = {0x0a000003, 0x0a000013, 0x0a000009};
    // 0x0a000003 and 0x0a000013 lie 16 apart and share bucket 3. The second is learnt later, so
    // the walk should give it first.
    for (uint32_t ip : ips) {
        qk_ipdb_entry r = rec(ip, A, bd, 0, MAC_A);
        qk_ipdb_learn_ip(&r);
    }
    // One buffer is both input and output: each call reads the entry it holds as the cursor and
    // writes the next one over it. Zeros start the walk and status 4 ends it.
    uint8_t cur[QK_IPDB_REC_LEN] = {};
    std::vector<uint32_t> order;
    uint32_t s;
    while ((s = qk_ipdb_get_next_ip_table_entry(0, cur)) == 0) {
        uint32_t ip, ltl;
        memcpy(&ip, cur, 4);
        memcpy(&ltl, cur + 4, 4);
        EXPECT_EQ(ltl, A);
        EXPECT_EQ(memcmp(cur + 16, MAC_A, 6), 0);
        order.push_back(ip);
    }
    EXPECT_EQ(s, 4u);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x0a000013, 0x0a000003, 0x0a000009}));
    // A cursor that left the table ends the walk.
    uint8_t gone[QK_IPDB_REC_LEN] = {};
    // This address was not learnt, so the walk has no place to go on from. It has to answer 4 and
    // not start over, or a reader whose entry was just removed could loop without end.
    const uint32_t gone_ip = 0x0a000023;
    memcpy(gone, &gone_ip, 4);
    memcpy(gone + 12, &bd, 4);
    EXPECT_EQ(qk_ipdb_get_next_ip_table_entry(0, gone), 4u);

    // 432: the port's address in the domain; none leaves the caller's ip.
    uint8_t q[QK_IPDB_REC_LEN] = {};
    // The caller names port and domain at offsets 4 and 12 and gets the address back at offset 0.
    // Of the port's three addresses it is the one learnt last, 0x0a000009.
    memcpy(q + 4, &A, 4);
    memcpy(q + 12, &bd, 4);
    EXPECT_EQ(qk_ipdb_get_ip_table_info(0, q), 0u);
    uint32_t got;
    memcpy(&got, q, 4);
    EXPECT_EQ(got, 0x0a000009u);
    // The status is 0 whether or not an address was found. A caller can tell only by presetting
    // the address and checking whether it changed, as this mark does.
    const uint32_t mark = 0x01020304;
    memcpy(q, &mark, 4);
    memcpy(q + 12, &bd2, 4);
    EXPECT_EQ(qk_ipdb_get_ip_table_info(0, q), 0u);
    memcpy(&got, q, 4);
    EXPECT_EQ(got, mark);

    // Refusals change nothing.
    uint32_t n = QK_IPDB_PORT_TABLE_LEN;
    qk_ipdb_port_table_rec recs[QK_IPDB_PORT_TABLE_RECS] = {};
    recs[0].ltl = 1048;
    const uint32_t far = 1048;
    uint8_t bad[QK_IPDB_REC_LEN] = {};
    memcpy(bad + 4, &far, 4);
    struct bad_case {
        const char *name;
        uint32_t status, want;
    };
    uint32_t zero = 0, twelve = 12;
    qk_ipdb_cpm_rec unknown = {0x7fffffff, IP5};
    // The operations run while the array is being built, in the order listed; the loop below only
    // compares results. Bad input gives 1 from operation 432 and 2 from the others, while a 501
    // response with nothing to learn counts as success.
    const bad_case cases[] = {
        {"432 null", qk_ipdb_get_ip_table_info(0, nullptr), 1},
        {"432 LTL 1048", qk_ipdb_get_ip_table_info(0, bad), 1},
        {"433 null", qk_ipdb_get_next_ip_table_entry(0, nullptr), 2},
        {"849 null", qk_ipdb_get_port_table(0, nullptr, &n), 2},
        {"849 LTL 1048", qk_ipdb_get_port_table(0, recs, &n), 2},
        {"501 null", qk_ipdb_cpm_resp_port_info(0, nullptr, &twelve), 2},
        {"501 count 0", qk_ipdb_cpm_resp_port_info(0, &unknown, &zero), 0},
        {"501 unknown DV port", qk_ipdb_cpm_resp_port_info(0, &unknown, &twelve), 0},
    };
    for (const bad_case &c : cases)
        EXPECT_EQ(c.status, c.want) << c.name;
    // The count catches an entry added or lost in any domain, which the lookup in domain 0 alone
    // would miss.
    EXPECT_EQ(qk_ipdb_total_ips(), 3u);
    qk_ipdb_entry e;
    EXPECT_FALSE(find(IP5, 0, &e));
    uint32_t st = 0;
    EXPECT_TRUE(port_pairs(B, &st).empty());
    EXPECT_EQ(st, 4u);

    // Replays: one add per address of the port to the agent.
    clear();
    qk_ipdb_renotify(1, A);
    std::vector<event> ev = events();
    ASSERT_EQ(ev.size(), 3u);
    for (const event &x : ev) {
        EXPECT_EQ(x.opcode, QK_IPDB_OP_ADD);
        EXPECT_EQ(x.old_ltl, 0u);
    }
    clear();
    qk_ipdb_renotify(1, B);
    // Feature 0 replays to LISP only: every address, none as notification 16.
    static std::vector<qk_ipdb_notify> to_lisp;
    // The hook below has to be a plain function pointer, so its lambda can capture nothing and
    // writes to a static list. The list is emptied here because a static keeps its content if the
    // test runs again in one process.
    to_lisp.clear();
    void (*const lisp)(const qk_ipdb_notify *) = qk_arp_overlay_ops.notify_local_ip;
    // No ASSERT stands between this swap and the restore, so an early return cannot leave the
    // test's hook in the shared table.
    qk_arp_overlay_ops.notify_local_ip = [](const qk_ipdb_notify *n) { to_lisp.push_back(*n); };
    qk_ipdb_renotify(0, 0);
    // B has no addresses and adds nothing, so the three records counted below all come from the
    // call before.
    qk_ipdb_renotify(0, B);
    qk_arp_overlay_ops.notify_local_ip = lisp;
    EXPECT_TRUE(events().empty());
    ASSERT_EQ(to_lisp.size(), 3u);
    for (const qk_ipdb_notify &n : to_lisp) {
        EXPECT_EQ(n.opcode, QK_IPDB_OP_ADD);
        EXPECT_EQ((uint32_t)n.ltl, A) << "a packed field, read by value";
    }
}

// Operations 498-500 on the shared debug area: 498 encodes the port's
// state record, 499 puts its pairs on the port's restore list, 500 only
// prints them; after a failed 498 the others refuse and log it.
TEST_F(Ipdb, the_state_record_debug_operations_encode_restore_and_only_show)
{
    // Looks the operation up by number, as the agent's table lists it. A missing row or one
    // without a key handler gives 99, which no check here expects, so it fails the test instead of
    // crashing it.
    auto key_op = [](uint16_t opcode, uint32_t key) {
        const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
        return row && row->fn_key ? row->fn_key(key) : 99u;
    };
    for (uint32_t ip : {IP1, IP5}) {
        qk_ipdb_entry r = rec(ip, A, bd, 0, MAC_A);
        qk_ipdb_learn_ip(&r);
    }
    // The order matters: 498 fills the shared area that the other two read, and 500 runs before
    // 499 so that a restore list still empty proves the show did not write.
    EXPECT_EQ(key_op(498, A), 0u);
    EXPECT_EQ(key_op(500, A), 0u);
    EXPECT_EQ(qk_ipdb_port_pod_table[A].count, 0u) << "a show changes nothing";
    EXPECT_EQ(key_op(499, A), 0u);
    EXPECT_EQ(qk_ipdb_port_pod_table[A].count, 2u);
    std::vector<uint32_t> restored;
    for (const qk_ipdb_port_entry *p = qk_ipdb_port_pod_table[A].head; p; p = p->next) {
        EXPECT_EQ(p->bd, bd);
        restored.push_back(p->ip_addr);
    }
    EXPECT_EQ(restored.size(), 2u);
    // 498 for an LTL past the tables fails and leaves no length: 499 and
    // 500 refuse under their own names.
    qk_ipdb_port_pod_table_cleanup(A);
    // All three calls return 0 even when they fail. The failure shows only in the log lines and in
    // the restore list, which was emptied just before so that a count of 0 means something.
    EXPECT_EQ(key_op(498, QK_IPDB_PORT_SLOTS), 0u);
    EXPECT_EQ(key_op(499, A), 0u);
    EXPECT_EQ(key_op(500, A), 0u);
    EXPECT_EQ(qk_ipdb_port_pod_table[A].count, 0u);
    EXPECT_TRUE(logged("IPDB_INTERNAL_ERR qkipdb: qk_ipdb_pod_set returned error\n"));
    EXPECT_TRUE(logged("IPDB_INTERNAL_ERR qkipdb: qk_ipdb_pod_show returned error\n"));
}

// Contexts as the Layer2 stage hands them over, with their fields parsed.
struct frame_ctx {
    qk_packet_context c;
    frame_ctx(uint32_t ltl, uint32_t bd, const uint8_t *sa)
    {
        memset(&c, 0, sizeof c);
        c.src_ltl = ltl;
        c.bd = (uint16_t)bd;
        memcpy(c.sa, sa, 6);
        // Marks all fields as already parsed. The context has no packet behind it, so the values
        // set by the methods below are the only source.
        c.parsed_mask = 0xffffffff;
    }
    frame_ctx &ipv4(uint32_t sa, uint32_t da = 0x0a0000fe)
    {
        c.rx_type = QK_RX_IPV4;
        c.l3_type = QK_L3_IPV4;
        c.ip_sa = sa;
        c.ip_da = da;
        return *this;
    }
    frame_ctx &arp(uint32_t spa, uint32_t tpa, uint16_t op = 1)
    {
        c.rx_type = QK_RX_ARP;
        c.l3_type = QK_L3_ARP;
        c.arp_op = op;
        const uint32_t s = __builtin_bswap32(spa), t = __builtin_bswap32(tpa);
        memcpy(&c.arp_spa, &s, 4);
        memcpy(&c.arp_tpa, &t, 4);
        return *this;
    }
    frame_ctx &discover(const uint8_t *chaddr)
    {
        ipv4(0, 0xffffffff);
        c.ip_proto = 17;
        c.l4_sport = 68;
        c.l4_dport = 67;
        c.dhcp_op = 1;
        memcpy(c.dhcp_chaddr, chaddr, 6);
        return *this;
    }
};

// The entry must exist: the lookup's result is used without a null check. The write lock is needed
// because the count is changed in place.
void set_ka(uint32_t ip, uint32_t bd, uint8_t ka)
{
    qk_ipdb_write_lock_table_entry(ip);
    qk_ipdb_find_nolock(ip, bd)->ka = ka;
    qk_ipdb_write_unlock_table_entry(ip);
}

TEST_F(Ipdb, frames_learn_their_sender_and_a_rebooting_vms_frames_only_refresh)
{
    // An ARP request from 10.0.0.5 for 10.0.0.1 learns the sender only.
    ipdb_debug on;
    // The temporary context lives until the end of the full expression, so the pointer to its c is
    // valid for the whole call.
    qk_ipdb_parse_ip(&frame_ctx(A, bd, MAC_A).arp(IP5, IP1).c);
    EXPECT_TRUE(logged("qk_ipdb_parse_ip SA 10.0.0.5 TA  10.0.0.1\n"));
    qk_ipdb_entry e;
    ASSERT_TRUE(find(IP5, bd, &e));
    EXPECT_EQ(e.ltl, A);
    EXPECT_EQ(memcmp(e.mac, MAC_A, 6), 0);
    EXPECT_FALSE(find(IP1, bd, &e));
    ASSERT_EQ(events().size(), 1u);

    struct refresh_case {
        const char *name;
        frame_ctx frame;
        bool resets;
        // The domain's number is known only at run time, so the expected line is kept as two parts
        // with the number put between them. The pointers refer to literals or to the strings
        // below, which have to outlive the cases.
        const char *line = nullptr, *tail = "";  // the refresh's debug line: its text up to and after the domain
    };
    const std::string garp_mac = " ip: 10.0.0.5 mac:" + mac_text(MAC_A), dhcp_mac = " mac: " + mac_text(MAC_A);
    const uint8_t other[6] = {0x02, 9, 9, 9, 9, 9};
    // A rebooting VM is recognised only on the entry's own port: the same gratuitous ARP from B
    // neither resets the count nor moves the address. A discover has to carry the VM's own MAC and
    // go to broadcast.
    const refresh_case cases[] = {
        {"IPv4 frame", frame_ctx(A, bd, MAC_A).ipv4(IP5), true},
        {"gratuitous ARP", frame_ctx(A, bd, MAC_A).arp(IP5, IP5), true,
         "qk_ipdb_handle_vm_reload: Rcvd GARP from VM. Ltl 60 bd: ", garp_mac.c_str()},
        {"ARP probe", frame_ctx(A, bd, MAC_A).arp(0, IP5), true},
        {"gratuitous ARP from another port", frame_ctx(B, bd, MAC_B).arp(IP5, IP5), false},
        {"DHCP discover with the VM's MAC", frame_ctx(A, bd, MAC_A).discover(MAC_A), true,
         "qk_ipdb_handle_vm_reload: Rcvd DHCP discovery pkt. Ltl 60 ip 10.0.0.5 bd ", dhcp_mac.c_str()},
        {"DHCP discover with another MAC", frame_ctx(A, bd, MAC_A).discover(other), false},
        {"DHCP to a unicast address", frame_ctx(A, bd, MAC_A).discover(MAC_A).ipv4(0, 0x0a0000fe), false},
    };
    for (const refresh_case &rc : cases) {
        // 3 is below the removal count and differs from 0, so afterwards 0 means the frame reset
        // the count and 3 means it was ignored.
        set_ka(IP5, bd, 3);
        clear();
        // The parser takes a context it may write to, while the case is const, so each run works
        // on a copy.
        frame_ctx f = rc.frame;
        qk_ipdb_parse_ip(&f.c);
        if (rc.line) {
            EXPECT_TRUE(logged(std::string(rc.line) + std::to_string(bd) + rc.tail + "\n")) << rc.name;
        }
        ASSERT_TRUE(find(IP5, bd, &e)) << rc.name;
        EXPECT_EQ(e.ka, rc.resets ? 0 : 3) << rc.name;
        EXPECT_EQ(e.ltl, A) << rc.name;
        EXPECT_TRUE(events().empty()) << rc.name;
        EXPECT_EQ(qk_ipdb_total_ips(), 1u) << rc.name;
    }
    // A gratuitous ARP for an unknown address teaches nothing; a frame from
    // another port moves the address.
    qk_ipdb_parse_ip(&frame_ctx(A, bd, MAC_A).arp(IP1, IP1).c);
    EXPECT_FALSE(find(IP1, bd, &e));
    qk_ipdb_parse_ip(&frame_ctx(B, bd, MAC_B).ipv4(IP5).c);
    // The list was last cleared in the loop's final round, so the single event also shows that the
    // gratuitous ARP for the unknown address sent nothing.
    std::vector<event> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].opcode, QK_IPDB_OP_UPDATE);
    EXPECT_EQ(ev[0].old_ltl, A);

    // An entry restored at attach takes the MAC of its first frame.
    qk_ipdb_entry restore = rec(IP1, C, bd);
    qk_ipdb_add_to_port_pod_table(&restore);
    attach_op(C, QK_ATTACH_OP_ATTACH_VM);
    ASSERT_TRUE(find(IP1, bd, &e));
    static const uint8_t zero[6] = {};
    EXPECT_EQ(memcmp(e.mac, zero, 6), 0);
    qk_ipdb_parse_ip(&frame_ctx(C, bd, MAC_B).ipv4(IP1).c);
    ASSERT_TRUE(find(IP1, bd, &e));
    EXPECT_EQ(memcmp(e.mac, MAC_B, 6), 0);
}

TEST_F(Ipdb, the_ip_learn_stage_keeps_both_sides_of_a_reply_and_the_state_record_round_trips)
{
    qk_port_entry_t *a = qk_get_ltl_port_entry(A), *b = qk_get_ltl_port_entry(B);
    // The ports are shared with the earlier tests, so old values are removed first; otherwise the
    // checks for "unchanged" and "filled" could pass on leftovers.
    a->tip = a->sip = a->pgw_ip = 0;
    b->tip = b->sip = b->pgw_ip = 0;
    // A request changes nothing; a reply from A to B fills both ports.
    frame_ctx req = frame_ctx(A, bd, MAC_A).arp(IP1, IP5, 1);
    req.c.dest_ltl = B;
    qk_port_iplearn_stage(&req.c);
    EXPECT_EQ(a->tip, 0u);
    // Each port stores its own address in tip and the other side's address and MAC in sip and
    // smac. With IP1 at A and IP5 at B, A gets tip IP1 and sip IP5, and B the mirror image.
    frame_ctx rep = frame_ctx(A, bd, MAC_A).arp(IP1, IP5, 2);
    rep.c.dest_ltl = B;
    memcpy(rep.c.arp_sha, MAC_A, 6);
    memcpy(rep.c.arp_tha, MAC_B, 6);
    qk_port_iplearn_stage(&rep.c);
    EXPECT_EQ(a->tip, IP1);
    EXPECT_EQ(a->sip, IP5);
    EXPECT_EQ(memcmp(a->smac, MAC_B, 6), 0);
    EXPECT_EQ(b->tip, IP5);
    EXPECT_EQ(b->sip, IP1);
    EXPECT_EQ(memcmp(b->smac, MAC_A, 6), 0);
    EXPECT_EQ(a->pgw_ip, 0u);  // no gateway MAC is known

    uint8_t buf[QK_IPQUERY_POD_REC_LEN];
    // The record takes 28 bytes. One byte less is refused with -1, and a buffer that fits returns
    // the length written.
    EXPECT_EQ(qkpod_ipquery_state_get(A, buf, 27), -1);
    ASSERT_EQ(qkpod_ipquery_state_get(A, buf, sizeof buf), 28);
    const uint8_t want[28] = {8, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 10, 5, 0, 0, 10, 0x02, 0, 0, 0x18, 0, 0x61,
                              0, 0, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(memcmp(buf, want, 28), 0);
    // The store hands the header and the value's length (20).
    EXPECT_EQ(qkpod_ipquery_state_set(C, buf, 19), -1);
    EXPECT_EQ(qkpod_ipquery_state_set(C, nullptr, 20), -1);
    uint8_t short_rec[28];
    memcpy(short_rec, buf, sizeof short_rec);
    // The length word and the argument both say 12, so the refusal is for a value that is too
    // short and not for two lengths that disagree. A complete value has 20 bytes.
    short_rec[4] = 12;  // a length word that ends before smac
    EXPECT_EQ(qkpod_ipquery_state_set(C, short_rec, 12), -1);
    // The record is stored on C, a port that took no part in the reply, so the values checked
    // below can only have come from the record.
    ASSERT_EQ(qkpod_ipquery_state_set(C, buf, 20), 0);
    const qk_port_entry_t *c = qk_get_ltl_port_entry(C);
    EXPECT_EQ(c->tip, IP1);
    EXPECT_EQ(c->sip, IP5);
    EXPECT_EQ(memcmp(c->smac, MAC_B, 6), 0);
}

}  // namespace
