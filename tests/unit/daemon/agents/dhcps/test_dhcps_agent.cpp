// The DHCP snooping agent on the recording call channel: the binding list's
// bytes, batching by 20, the bulk export's window over the data path's
// positions, notification 22, the supervisor's binding requests and port
// shuts for ports that are not local, the port items' defaults and the
// configuration parse's refusals; the relay handlers; the syslog lines.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include <hsw/qk_cfg_dp.h>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/dhcps/dhcps_cfg.h"
#include "agents/dhcps/qk_dhcps.h"
#include "agents/dhcps/qk_dhcps_agent.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_doubles.h"
#include "framework/qk_cpminfo_api.h"
#include "fw_env.h"
#include "if_name.h"
#include "qk_agent.h"
#include "tlvu.h"

using namespace fwt;

namespace {

// The refused add, the shut that reaches no port and the zero if_index in the clear test all
// depend on no local port having this index. Registering a port for it in the fixture would change
// their results.
constexpr uint32_t IFX = 0x1C010010;

// The argument last ends both the IP and the MAC, so a test can recognise an entry by mac[5] after
// it went through the agent. VLAN 10 and lease 120 are repeated as literals in the expected bytes,
// so a change here must be made there too.
qk_dhcps_be_t binding(uint8_t last, uint32_t if_index = IFX, uint32_t action = 1)
{
    qk_dhcps_be_t b{};
    const uint8_t ip[4] = {10, 0, 10, last};
    // Copying bytes rather than assigning a number keeps the address in network order in memory on
    // any host.
    memcpy(&b.ip, ip, 4);
    b.vlan = 10;
    const uint8_t mac[6] = {0x02, 0, 0, 0x19, 0, last};
    memcpy(b.mac, mac, 6);
    b.if_index = if_index;
    b.lease = 120;
    b.learn_time = 7;
    b.type = 1;
    b.action = action;
    return b;
}

void put32be(bytes &b, uint32_t v)
{
    // The most significant byte goes first: 13 is appended as 00 00 00 0d.
    for (int s = 24; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
// A TLV32 record whose value is given.
void rec32(bytes &b, uint32_t type, const bytes &v)
{
    // Type and length are both big-endian words, and the length counts the value alone. Type 1
    // with the value 0a 00 0a 05 becomes 12 bytes: 00000001, 00000004, 0a000a05.
    put32be(b, type);
    put32be(b, (uint32_t)v.size());
    b.insert(b.end(), v.begin(), v.end());
}
// The least significant byte goes first, so le(10, 2) is 0a 00. n may be at most 4, as a larger
// one would shift a 32-bit value by 32 or more.
bytes le(uint32_t v, int n) { bytes b; for (int i = 0; i < n; i++) b.push_back((uint8_t)(v >> (8 * i))); return b; }

class Dhcps : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        // The supervisor's connection is up before the agent starts. A fatal failure here makes
        // GoogleTest skip the test body, so the tests can take both for granted.
        ASSERT_NE(cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE), nullptr);
        ASSERT_EQ(qk_dhcps_agent_init(), 0);
    }
    void TearDown() override
    {
        // The agent stops first, while the environment it was started in still exists; this is the
        // reverse of SetUp.
        qk_dhcps_agent_exit();
        FwTest::TearDown();
    }
    // The payloads of the agent's messages of an opcode.
    static std::vector<bytes> sent(uint32_t opcode)
    {
        std::vector<bytes> out;
        // A message counts when it has the full 44-byte header and the opcode, big-endian, at byte
        // 20. What follows byte 44 is the payload and may be empty. The recording accumulates over
        // a test, so a later result contains the earlier messages unless sends() was cleared.
        for (const auto &s : sends())
            if (s.msg.size() >= 44 && be32(s.msg, 20) == opcode)
                out.emplace_back(s.msg.begin() + 44, s.msg.end());
        return out;
    }
    // The codec allocates the list and the caller releases it with tlvu_free. A failed decode is
    // recorded without stopping the test and may leave the pointer null, hence the null assertion
    // after the calls.
    static qk_dhcps_be_list_t *decode(const bytes &b)
    {
        qk_dhcps_be_list_t *l = nullptr;
        EXPECT_EQ(qk_dhcps_be_list_to_struct(&l, b.data(), (int)b.size(), 0), 0);
        return l;
    }
};

// The list carries count and entries as TLV32 records, each entry a TLV32
// array of its fields in table order with the lease twice; host order values.
TEST_F(Dhcps, OneBindingChangeGoesOutAtTheTickAsTheListBytes)
{
    qk_dhcps_be_t b = binding(5);
    qk_dhcp_bt_dynamic_export_handler(&b);
    // The change is only buffered at this point; the timer handler called next is what sends it.
    EXPECT_TRUE(sent(HZQ_OPC_DHCPS_BINDING).empty());
    qk_dhcps_export_timer_handler(nullptr);
    auto msgs = sent(HZQ_OPC_DHCPS_BINDING);
    ASSERT_EQ(msgs.size(), 1u);

    bytes entry;
    // The array opens with its number of records: IP, VLAN, six MAC bytes, interface index, lease
    // twice, type and action make 13.
    put32be(entry, 13);
    rec32(entry, 1, {10, 0, 10, 5});
    rec32(entry, 2, le(10, 2));
    // The MAC is not one record of six bytes but six records of type 3 with one byte each, which
    // is why it counts six times in the 13.
    for (uint8_t m : {0x02, 0x00, 0x00, 0x19, 0x00, 0x05})
        rec32(entry, 3, {m});
    rec32(entry, 5, le(IFX, 4));
    rec32(entry, 6, le(120, 4));
    // Record 9 repeats the lease, 120, and not the learn time, which is 7 in binding(). It also
    // stands before records 7 and 8; the comparison is byte for byte, so this order is part of
    // what is checked.
    rec32(entry, 9, le(120, 4));
    rec32(entry, 7, {1});
    rec32(entry, 8, le(1, 4));
    bytes want;
    // The outer array has two records: the count, and the entries, whose value is the whole nested
    // array built above.
    put32be(want, 2);
    rec32(want, 1, le(1, 4));
    rec32(want, 2, entry);
    EXPECT_EQ(msgs[0], want);
    for (const auto &s : sends())
        if (be32(s.msg, 20) == HZQ_OPC_DHCPS_BINDING) {
            // Byte 12 of the header carries the service the message is addressed to.
            EXPECT_EQ(be32(s.msg, 12), QK_DHCPS_SAP);
        }
    // The buffer was emptied: the next tick sends nothing.
    qk_dhcps_export_timer_handler(nullptr);
    // The recording was not cleared, so a total of 1 is still the first tick's message.
    EXPECT_EQ(sent(HZQ_OPC_DHCPS_BINDING).size(), 1u);
}

TEST_F(Dhcps, TheTwentiethChangeSendsAtOnceAndAnIndexlessOneAsksForABulkExport)
{
    // Changes 1 to 19 stay in the buffer, number 20 sends the full batch without a timer tick, and
    // number 21 opens a new batch, so the total stays at one message.
    for (uint8_t i = 1; i <= 21; i++) {
        qk_dhcps_be_t b = binding(i);
        qk_dhcp_bt_dynamic_export_handler(&b);
        EXPECT_EQ(sent(HZQ_OPC_DHCPS_BINDING).size(), i >= 20 ? 1u : 0u) << (int)i;
    }
    qk_dhcps_be_list_t *l = decode(sent(HZQ_OPC_DHCPS_BINDING)[0]);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->count, 20u);
    // The twentieth change is the last entry: the batch includes the change that triggered it and
    // keeps the order of arrival.
    EXPECT_EQ(l->entries[19].mac[5], 20);
    tlvu_free(l);
    EXPECT_EQ(qk_dhcps_export_data->count, 1u);

    EXPECT_EQ(bulk_send_wait, 0);
    // A binding with interface index 0 is not buffered, so the count remains 1 from the
    // twenty-first change. It starts the wait for a bulk export instead.
    qk_dhcps_be_t none = binding(30, 0);
    qk_dhcp_bt_dynamic_export_handler(&none);
    EXPECT_EQ(bulk_send_wait, QK_DHCPS_BULK_WAIT);
    EXPECT_EQ(qk_dhcps_export_data->count, 1u);
}

// The data path skips the statics it holds: 45 dynamic bindings among 25
// statics come back 20 + 20 + 5, each once, from the positions it returns.
TEST_F(Dhcps, TheBulkExportGoesOnFromThePositionTheDataPathReturns)
{
    // Positions 0-69; every position p with p % 14 >= 9 is static.
    std::vector<bool> dynamic;
    // The 70 positions are five groups of 14, each with nine dynamic positions followed by five
    // static ones: 45 and 25.
    for (int p = 0; p < 70; p++)
        dynamic.push_back(p % 14 < 9);
    std::vector<std::pair<uint32_t, uint32_t>> asked;  // (wanted, start)
    // This stands in for the data path. Returning false declines an opcode, and returning true
    // says the buffer and the status have been filled in. It holds the locals by reference, so it
    // is usable only while this test's body runs.
    dpadbl::dp().answer = [&](const dpadbl::call &c, void *buf, uint32_t, void *, uint32_t, uint32_t *status) {
        if (c.opcode != QK_DHCPS_OP_BULK_EXPORT)
            return false;
        auto *p = static_cast<uint8_t *>(buf);
        uint32_t want, start;
        // On the way in, the first word is the number of bindings wanted and the second the
        // position to start from. The same buffer carries the reply, so both are read before
        // anything is written over them.
        memcpy(&want, p, 4);
        memcpy(&start, p + 4, 4);
        asked.emplace_back(want, start);
        // From 0, positions 0-8, 14-22, 28 and 29 make 20 and the scan stops at 30. From 30,
        // positions 30-36, 42-50 and 56-59 make the next 20 and it stops at 60. From 60, positions
        // 60-64 give the last 5 and it runs out at 70.
        uint32_t n = 0, pos = start;
        for (; pos < dynamic.size() && n < want; pos++)
            if (dynamic[pos]) {
                qk_dhcps_be_t b = binding((uint8_t)pos);
                // Entries begin at byte 13 of the buffer and follow each other every 29 bytes
                // without padding.
                memcpy(p + 13 + n++ * 29, &b, 29);
            }
        uint32_t remaining = (uint32_t)dynamic.size() - pos;
        // The reply starts with three words: bindings returned, the position to go on from, and
        // the positions still left, which is 0 once the scan reaches 70.
        memcpy(p, &n, 4);
        memcpy(p + 4, &pos, 4);
        memcpy(p + 8, &remaining, 4);
        *status = 0;
        return true;
    };
    uint32_t w = 1;
    qk_dhcp_clear_bt_bulk_export_handler(&w);
    std::vector<uint32_t> counts;
    std::vector<int> seen(70, 0);
    for (const bytes &m : sent(HZQ_OPC_DHCPS_BINDING)) {
        qk_dhcps_be_list_t *l = decode(m);
        ASSERT_NE(l, nullptr);
        counts.push_back(l->count);
        for (uint32_t i = 0; i < l->count; i++) {
            seen[l->entries[i].mac[5]]++;
            EXPECT_EQ(l->entries[i].action, QK_DHCPS_ADD);
        }
        tlvu_free(l);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{20, 20, 5}));
    for (int p = 0; p < 70; p++)
        EXPECT_EQ(seen[p], dynamic[p] ? 1 : 0) << p;
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], std::make_pair(20u, 0u));
    // Going on from 20, the number received, would be wrong: positions 20-22, 28 and 29 would be
    // sent a second time. The agent has to use the returned position.
    EXPECT_EQ(asked[1].second, 30u);  // 20 dynamic in positions 0-29
}

// Word 1 re-sends as adds and keeps; 0 sends deletes and flushes; 2 sends
// deletes and keeps.
TEST_F(Dhcps, NotificationTwentyTwoResendsThenFlushesOnlyForWordZero)
{
    struct row {
        uint32_t word, action;
        size_t flushes;
    } rows[] = {{1, QK_DHCPS_ADD, 0}, {0, QK_DHCPS_DELETE, 1}, {2, QK_DHCPS_DELETE, 0}};
    // One binding comes back with nothing remaining, so each run ends in a single message.
    dpadbl::dp().answer = [&](const dpadbl::call &c, void *buf, uint32_t, void *, uint32_t, uint32_t *status) {
        if (c.opcode != QK_DHCPS_OP_BULK_EXPORT)
            return false;
        auto *p = static_cast<uint8_t *>(buf);
        uint32_t one = 1, next = 1, zero = 0;
        // The data path hands over the same action, 1, for every row. The differing actions
        // expected below must therefore come from the notification's word.
        qk_dhcps_be_t b = binding(3);
        memcpy(p + 13, &b, 29);
        memcpy(p, &one, 4);
        memcpy(p + 4, &next, 4);
        memcpy(p + 8, &zero, 4);
        *status = 0;
        return true;
    };
    for (const row &r : rows) {
        // Both recordings accumulate, so they are emptied for each row; otherwise the single
        // message and the flush count would include the rows before.
        sends().clear();
        dpadbl::dp().calls.clear();
        qk_dhcp_clear_bt_bulk_export_handler((void *)&r.word);
        auto msgs = sent(HZQ_OPC_DHCPS_BINDING);
        ASSERT_EQ(msgs.size(), 1u) << r.word;
        qk_dhcps_be_list_t *l = decode(msgs[0]);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->entries[0].action, r.action) << r.word;
        tlvu_free(l);
        EXPECT_EQ(dpadbl::calls_of(QK_DHCPS_OP_FLUSH_DYNAMIC).size(), r.flushes) << r.word;
    }
}

// Nothing names a local port for IFX here: an add of it, its static
// bindings and its port shut are refused; a delete goes down (by MAC and
// VLAN).
TEST_F(Dhcps, RequestsForAPortThatIsNotLocalAreRefusedExceptDeletes)
{
    // The list is laid out by hand as a count word directly followed by one 29-byte entry, then
    // encoded. enc is the length actually encoded, and the bytes are copied out before the codec's
    // buffer is released.
    auto list_of = [](const qk_dhcps_be_t &b) {
        uint8_t raw[4 + 29];
        uint32_t one = 1;
        memcpy(raw, &one, 4);
        memcpy(raw + 4, &b, 29);
        void *buf = nullptr;
        uint32_t len = 0, enc = 0;
        EXPECT_EQ(qk_dhcps_be_list_to_tlv(reinterpret_cast<qk_dhcps_be_list_t *>(raw), &buf, &len, 0, &enc, 0), 0);
        bytes out((uint8_t *)buf, (uint8_t *)buf + enc);
        tlvu_free(buf);
        return out;
    };
    bytes add = list_of(binding(9));
    EXPECT_EQ(qk_dhcps_handler(nullptr, HZQ_OPC_DHCPS_BINDING, add.data(), (uint32_t)add.size()), -1);
    EXPECT_TRUE(dpadbl::calls_of(QK_DHCPS_OP_UPDATE_BIND).empty());
    bytes del = list_of(binding(9, IFX, QK_DHCPS_DELETE));
    EXPECT_EQ(qk_dhcps_handler(nullptr, HZQ_OPC_DHCPS_BINDING, del.data(), (uint32_t)del.size()), 0);
    auto calls = dpadbl::calls_of(QK_DHCPS_OP_UPDATE_BIND);
    ASSERT_EQ(calls.size(), 1u);
    // The record passed down is the count word and one entry: 4 + 29 = 33 bytes.
    EXPECT_EQ(calls[0].count, 33u);

    // Policy type 12 of the interface: refused, nothing sent down.
    dhcps_bind_list_t *sl = static_cast<dhcps_bind_list_t *>(calloc(1, sizeof(dhcps_bind_list_t) + sizeof(dhcps_be_t)));
    // The record came from calloc, so the fields not set here are zero. It has room for one entry
    // behind the header, which count must match.
    sl->f1 = 12;
    sl->if_index = IFX;
    sl->count = 1;
    sl->entries[0].vlan = 10;
    sl->entries[0].action = 1;
    void *buf = nullptr;
    uint32_t len = 0, enc = 0;
    ASSERT_EQ(dhcps_bind_list_to_tlv(sl, &buf, &len, 0, &enc, 0), 0);
    free(sl);
    EXPECT_EQ(qk_dhcps_export_bt_handler(buf, enc), -1);
    tlvu_free(buf);
    // The one call is still the delete from above; the refused policy added none.
    EXPECT_EQ(dpadbl::calls_of(QK_DHCPS_OP_UPDATE_BIND).size(), 1u);

    // A shut for it error-disables nothing (detection of every cause on).
    constexpr uint16_t OP_SET_ERR_DISABLE = 905;
    uint32_t saved = global_config.errdis_detect;
    // With every detection bit on, a disabled cause cannot be the reason that no port is shut. The
    // setting is global to the process, so it is saved and put back afterwards.
    global_config.errdis_detect = ~0u;
    for (uint32_t reason : {1u, 2u, 3u}) {
        qk_dhcps_port_shut_notify_t n{IFX, reason};
        qk_dhcps_port_shut_handler(&n);
    }
    global_config.errdis_detect = saved;
    EXPECT_TRUE(dpadbl::calls_of(OP_SET_ERR_DISABLE).empty());
}

// A change check's operation by the item's presence in the stored and the new
// record and, alike in presence, by its values (rate and interval both
// count); a same value leaves the change byte as it was.
TEST_F(Dhcps, ChangeChecksFollowPresenceAndValue)
{
    // This mark is written before each check. Finding it afterwards shows that the check did not
    // write the change byte.
    constexpr uint8_t UNTOUCHED = 9;
    // Presence is compared first: stored and gone gives a delete, newly there gives an add even
    // with equal values. With equal presence the values decide, so an interval going from 5 to 6
    // gives an add, also when the item is present in neither record.
    struct row {
        bool stored, old_present, new_present;
        uint32_t old_interval, new_interval;
        uint8_t want;
    } rows[] = {
        {false, false, true, 5, 5, QK_CFG_OPER_ADD},
        {true, true, false, 5, 5, QK_CFG_OPER_DEL},
        {true, false, true, 5, 5, QK_CFG_OPER_ADD},
        {true, true, true, 5, 6, QK_CFG_OPER_ADD},
        {true, false, false, 5, 6, QK_CFG_OPER_ADD},
        {true, true, true, 5, 5, UNTOUCHED},
    };
    for (const row &r : rows) {
        auto *stored = new qk_interface_cfg{};
        auto *next = new qk_interface_cfg{};
        stored->present[46] = r.old_present;
        next->present[46] = r.new_present;
        // The rate is equal on both sides, so in the rows with equal presence only the interval
        // can cause a change.
        stored->cfg.dai_rate = next->cfg.dai_rate = 15;
        stored->cfg.dai_interval = r.old_interval;
        next->cfg.dai_interval = r.new_interval;
        next->config_change[46] = UNTOUCHED;
        qk_cfg_holder holder{46, 0, next};
        // The first row passes null for the stored record, which has to count as the item not
        // having been there.
        EXPECT_EQ(qk_dhcps_dai_rate_cfg_change_check(CDM_OID_TYPE_INTF, r.stored ? stored : nullptr, &holder), 0);
        EXPECT_EQ(next->config_change[46], r.want) << r.stored << r.old_present << r.new_present << r.new_interval;
        delete stored;
        delete next;
    }
    qk_cfg_holder empty{46, 0, nullptr};
    // A holder without a record, no holder and an unknown object type are each refused with -1.
    EXPECT_EQ(qk_dhcps_dai_rate_cfg_change_check(CDM_OID_TYPE_INTF, nullptr, &empty), -1);
    EXPECT_EQ(qk_dhcps_dai_rate_cfg_change_check(CDM_OID_TYPE_INTF, nullptr, nullptr), -1);
    EXPECT_EQ(qk_dhcps_dai_rate_cfg_change_check(99, nullptr, &empty), -1);
}

TEST_F(Dhcps, RemovedPortItemsTakeTheirDefaults)
{
    // The member pointer selects the field that the item's copy function resets, so one loop
    // serves four items. want_b is looked at for item 46 alone, the only one here with a second
    // value, the interval.
    struct row {
        uint32_t item, dai_trust, want_a, want_b;
        int (*copy)(uint32_t, void *, void *);
        uint32_t qk_prof_intf_cfg::*a;
    } rows[] = {
        {44, 0, 10000, 0, qk_dhcps_dhcp_rate_copy_cfg_change, &qk_prof_intf_cfg::dhcp_rate},
        {46, 0, 15, 5, qk_dhcps_dai_rate_copy_cfg_change, &qk_prof_intf_cfg::dai_rate},
        {46, 1, 0, 0, qk_dhcps_dai_rate_copy_cfg_change, &qk_prof_intf_cfg::dai_rate},
        {43, 0, 0, 0, qk_dhcps_dhcp_trust_copy_cfg_change, &qk_prof_intf_cfg::dhcp_trust},
        {47, 0, 0, 0, qk_dhcps_ipsg_enable_copy_cfg_change, &qk_prof_intf_cfg::ipsg_enable},
    };
    for (const row &r : rows) {
        auto *stored = new qk_interface_cfg{};
        auto *scratch = new qk_interface_cfg{};
        // Starting from 77 makes a default of 0 distinguishable from a field that was left alone.
        stored->cfg.*r.a = 77;
        stored->cfg.dai_interval = 77;
        // The default of item 46 depends on the trust of the same stored record: 15 per interval
        // of 5 for an untrusted port, 0 and 0 for a trusted one.
        stored->cfg.dai_trust = r.dai_trust;
        // The delete mark in the scratch record is what tells the copy function to fall back to
        // the default.
        scratch->config_change[r.item] = QK_CFG_OPER_DEL;
        EXPECT_EQ(r.copy(CDM_OID_TYPE_INTF, stored, scratch), 0);
        EXPECT_EQ(stored->cfg.*r.a, r.want_a) << r.item;
        if (r.item == 46) {
            EXPECT_EQ(stored->cfg.dai_interval, r.want_b);
        }
        delete stored;
        delete scratch;
    }
}

// The per-port policy through the parse: an interface's DHCP rate with
// is_set 0 stores 0, a profile's stores its rate; the download record gets
// the values at their offsets.
TEST_F(Dhcps, ThePortPolicyParseAndTheDownloadRecord)
{
    // The same message, type 2 with rate 40, is sent for both kinds of object, so a difference in
    // the result comes from the object's kind and is_set.
    auto parse = [](uint8_t kind, uint8_t is_set, void *rec) {
        dhcps_parse_cmd_params_t m{};
        m.type = 2;
        m.is_set = is_set;
        m.rate = 40;
        void *buf = nullptr;
        uint32_t len = 0, enc = 0;
        EXPECT_EQ(dhcps_parse_cmd_params_to_tlv(&m, &buf, &len, 0, &enc, 0), 0);
        cdm_od_op_t op{};
        op.cmd = 1;
        op.oid.type = kind;
        op.oid.user_type = 2;
        qk_cfg_holder h{};
        // The parse writes into the caller's record through the holder and reports there, in
        // cfg_type, which item it touched: 44, the DHCP rate item of the defaults test.
        h.cfg = rec;
        int rc = qk_parse_dhcps_config(buf, enc, &op, &h);
        tlvu_free(buf);
        EXPECT_EQ(h.cfg_type, 44u);
        return rc;
    };
    auto *intf = new qk_interface_cfg{};
    auto *prof = new qk_profile_cfg{};
    EXPECT_EQ(parse(CDM_OID_TYPE_INTF, 0, intf), 0);
    EXPECT_EQ(intf->cfg.dhcp_rate, 0u);
    EXPECT_EQ(parse(CDM_OID_TYPE_PROFILE, 0, prof), 0);
    EXPECT_EQ(prof->cfg.dhcp_rate, 40u);
    // The parse above set only the DHCP rate, so the DAI values for the download record are filled
    // in directly.
    prof->cfg.dai_rate = 15;
    prof->cfg.dai_interval = 5;
    auto *dp = new qk_cfg_for_dp_t{};
    EXPECT_EQ(qk_dhcps_dhcp_rate_copy_cfg_for_dp(CDM_OID_TYPE_PROFILE, dp, prof), 0);
    EXPECT_EQ(qk_dhcps_dai_rate_copy_cfg_for_dp(CDM_OID_TYPE_PROFILE, dp, prof), 0);
    const auto *raw = reinterpret_cast<const uint8_t *>(dp);
    uint32_t v[3];
    // The three offsets are 2 beyond a multiple of 4, so the values are copied out rather than
    // read through a uint32_t pointer. Their positions are part of the record's layout; moving a
    // field ahead of them breaks this check.
    memcpy(&v[0], raw + 9998, 4);
    memcpy(&v[1], raw + 10006, 4);
    memcpy(&v[2], raw + 10010, 4);
    EXPECT_EQ(v[0], 40u);
    EXPECT_EQ(v[1], 15u);
    EXPECT_EQ(v[2], 5u);
    delete intf;
    delete prof;
    delete dp;
}

// In controller mode the agent answers the supervisor's opcodes but runs
// none of its timers.
TEST_F(Dhcps, InControllerModeNoTimerRuns)
{
    const uint32_t mode = qk_dpa_get_cp_type();
    // The agent started by SetUp is the counterexample: outside controller mode its ageing timer
    // has a handle.
    if (mode != QK_DPA_CP_TYPE_POLICY) {
        EXPECT_NE(dhcps_age_timer, 0u);
    }
    // The mode is looked at when the agent starts, so it is stopped, switched and started again.
    // TearDown then stops this second instance.
    qk_dhcps_agent_exit();
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_POLICY);
    // The handles are cleared by hand so that a value found after the start can only have been put
    // there by it.
    dhcps_age_timer = dhcps_export_timer = dhcps_stats_timer = 0;
    ASSERT_EQ(qk_dhcps_agent_init(), 0);
    // The mode is global, so it goes back before the checks and the later tests see the one they
    // expect.
    qk_dpa_set_cp_type(mode);
    EXPECT_EQ(dhcps_age_timer, 0u);
    EXPECT_EQ(dhcps_export_timer, 0u);
    EXPECT_EQ(dhcps_stats_timer, 0u);
    qk_agent_handler_t h = nullptr;
    // The opcode still has its handler: controller mode leaves out the timers, not the
    // registration.
    EXPECT_EQ(qk_agent_lookup_handler(HZQ_OPC_DHCPS_BINDING, &h), 0);
}

// The per-VLAN lists of DHCP snooping (type 9) and DAI (type 11) go down as
// received (VLAN v at 0x80 >> v % 8 of byte v / 8 after the 512 size word);
// one without payload is an overwrite with no VLAN. A refused list is kept
// and sent again at each VLAN creation until the data path takes it.
TEST_F(Dhcps, TheVlanListsGoDownAsReceivedAndARefusedOneAtTheNextVlan)
{
    struct row {
        uint8_t type;
        uint16_t op;
        uint32_t *failed;
    } rows[] = {{9, QK_DHCPS_OP_VLAN, &dhcp_vlan_cfg_failed}, {11, QK_DHCPS_OP_DAI_VLAN, &dai_vlan_cfg_failed}};
    // The record is 520 bytes: the size word, a bitmap of 512 bytes and the action word. VLAN 7
    // sets bit 0x01 of byte 4, and VLAN 4094 sets bit 0x02 of byte 515, since 4094 / 8 is 511 with
    // remainder 6.
    auto record = [](std::initializer_list<int> vlans, uint32_t action) {
        bytes r = le(512, 4);
        r.resize(516);
        for (int v : vlans)
            r[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
        bytes a = le(action, 4);
        r.insert(r.end(), a.begin(), a.end());
        return r;
    };
    for (const row &r : rows) {
        // Calls and injected failures are reset for each list type, because the call counts below
        // are totals.
        dpadbl::dp().calls.clear();
        dpadbl::dp().fail.clear();
        cdm_od_op_t op{};
        op.cmd = 1;
        op.oid.type = CDM_OID_TYPE_GLOBAL;
        op.oid.user_type = r.type;
        qk_cfg_holder h{};
        const bytes del = record({7, 4094}, QK_VLAN_DEL);
        bytes blob;
        // The message has two records. Unlike the binding list, their headers have a 16-bit type
        // and a 16-bit length. Record 1 is the size word with the bitmap, 516 bytes, so its length
        // reads 02 04; record 2 is the 4-byte action.
        put32be(blob, 2);
        for (uint16_t t : {1, 2}) {
            const size_t at = t == 1 ? 0 : 516, n = t == 1 ? 516 : 4;
            blob.push_back(0);
            blob.push_back((uint8_t)t);
            blob.push_back((uint8_t)(n >> 8));
            blob.push_back((uint8_t)n);
            blob.insert(blob.end(), del.begin() + at, del.begin() + at + n);
        }
        EXPECT_EQ(qk_parse_dhcps_config(blob.data(), (uint32_t)blob.size(), &op, &h), 0) << (int)r.type;
        EXPECT_EQ(qk_parse_dhcps_config(nullptr, 0, &op, &h), 0) << (int)r.type;
        auto c = dpadbl::calls_of(r.op);
        ASSERT_EQ(c.size(), 2u) << (int)r.type;
        EXPECT_EQ(c[0].in, del) << (int)r.type;
        EXPECT_EQ(c[1].in, record({}, QK_VLAN_OVERWRITE)) << "no payload: no VLAN stays on, type " << (int)r.type;

        // Refused: kept, sent again at a VLAN's creation, and no more once taken.
        dpadbl::dp().fail[r.op] = 5;
        // The data path's status, 5, is returned to the caller unchanged, and the flag notes that
        // a list is waiting.
        EXPECT_EQ(qk_parse_dhcps_config(blob.data(), (uint32_t)blob.size(), &op, &h), 5) << (int)r.type;
        EXPECT_EQ(*r.failed, 1u);
        // A retry that is refused again leaves the list waiting.
        qk_dhcps_set_vlan_cfg();
        EXPECT_EQ(*r.failed, 1u);
        dpadbl::dp().fail.clear();
        // The first retry that is accepted clears the flag, so the call after it sends nothing.
        qk_dhcps_set_vlan_cfg();
        EXPECT_EQ(*r.failed, 0u);
        qk_dhcps_set_vlan_cfg();
        c = dpadbl::calls_of(r.op);
        // Two calls were accepted at first, then came one refused, one refused retry and one
        // accepted retry: five. The sixth attempt would show if the flag were not honoured.
        ASSERT_EQ(c.size(), 5u) << (int)r.type;
        // Both retries carry the complete original list, so it was kept whole along with its
        // delete action.
        EXPECT_EQ(c[3].in, del) << (int)r.type;
        EXPECT_EQ(c[4].in, del) << (int)r.type;
    }
    // No record to set up: the bitmap's assertion, and nothing written.
    EXPECT_NE(qk_dhcp_snoop_cfg_vlan_new_init(nullptr, 520), 0);
}

TEST_F(Dhcps, TheParseRefusesRelayTypesAndIgnoresTheGatewayCard)
{
    cdm_od_op_t op{};
    op.cmd = 1;
    op.oid.type = CDM_OID_TYPE_GLOBAL;
    qk_cfg_holder h{};
    // Read with 16-bit record headers, this is an array of one record that claims nine bytes and
    // has none. Where it is accepted below, the payload was not decoded.
    const uint8_t junk[] = {0, 0, 0, 1, 0, 1, 0, 9};
    for (uint8_t t = 16; t <= 21; t++) {
        op.oid.user_type = t;
        EXPECT_EQ(qk_parse_dhcps_config(junk, sizeof junk, &op, &h), -1) << (int)t;
    }
    EXPECT_TRUE(dpadbl::dp().calls.empty() || dpadbl::calls_of(QK_DHCPS_OP_STATE).empty());
    op.oid.type = 1;  // a bridge domain: accepted, nothing done
    EXPECT_EQ(qk_parse_dhcps_config(junk, sizeof junk, &op, &h), 0);
    // A missing holder is refused even for an object type whose payload is ignored.
    EXPECT_EQ(qk_parse_dhcps_config(junk, sizeof junk, &op, nullptr), QK_CFG_PARSE_INVALID);
    card_type = QK_CARD_VXLAN_GW;
    op.oid.type = CDM_OID_TYPE_GLOBAL;
    op.oid.user_type = 17;
    // On the gateway card the same null holder and a relay type both pass, so the card is looked
    // at before either of them.
    EXPECT_EQ(qk_parse_dhcps_config(junk, sizeof junk, &op, nullptr), 0);
    // The card type is a global, and the tests that follow need it cleared.
    card_type = 0;
}

// The relay handlers decode their policy and call their operation: the
// switches with their low byte, the helper address and option-82 string
// with each interface index replaced by its LTL and the record's size; the
// DAI error-disable ports call nothing. A payload that is no TLV array is
// refused by the codec and sends nothing.
TEST_F(Dhcps, TheRelayHandlersSendTheirRecordsWithLtlsForInterfaceIndexes)
{
    // One helper encodes the five record types by taking the matching codec function as an
    // argument. It returns a copy, so the codec's buffer can be released here.
    auto enc = [](auto to_tlv, auto *rec) {
        void *buf = nullptr;
        uint32_t len = 0, n = 0;
        EXPECT_EQ(to_tlv(rec, &buf, &len, 0, &n, 0), 0);
        bytes out((uint8_t *)buf, (uint8_t *)buf + n);
        tlvu_free(buf);
        return out;
    };
    // The expected LTL comes from the agent's own conversion, so the test does not depend on how
    // an index is mapped.
    const uint32_t ltl = qk_ifindex_to_lltl(IFX);
    // The value has a bit set above its low byte, yet the record sent is the single byte 01.
    qk_dhcp_snoop_relay_cfg_t on{0x101};
    bytes b = enc(qk_dhcp_snoop_relay_cfg_to_tlv, &on);
    EXPECT_EQ(qk_dhcps_relay_handler(nullptr, b.data(), (uint32_t)b.size()), 0);
    qk_dhcp_snoop_relay_opt82_t opt{1};
    b = enc(qk_dhcp_snoop_relay_opt82_to_tlv, &opt);
    EXPECT_EQ(qk_dhcps_relay_opt82_handler(nullptr, b.data(), (uint32_t)b.size()), 0);
    for (uint16_t op : {514, 516}) {
        auto c = dpadbl::calls_of(op);
        ASSERT_EQ(c.size(), 1u) << op;
        EXPECT_EQ(c[0].in, bytes{1}) << op;
    }

    // The structure ends in a list of interface indexes; the extra 4 bytes are room for the one
    // used here.
    auto *h = static_cast<qk_dhcp_snoop_relay_helper_addr_t *>(calloc(1, sizeof(qk_dhcp_snoop_relay_helper_addr_t) + 4));
    h->state = 1;
    h->addr = 0x0500140a;
    h->count = 1;
    h->if_index[0] = IFX;
    b = enc(qk_dhcp_snoop_relay_helper_addr_to_tlv, h);
    free(h);
    EXPECT_EQ(qk_dhcps_relay_helper_addr_handler(nullptr, b.data(), (uint32_t)b.size()), 0);
    auto c = dpadbl::calls_of(517);
    ASSERT_EQ(c.size(), 1u);
    bytes want = le(1, 4), more = le(0x0500140a, 4);
    want.insert(want.end(), more.begin(), more.end());
    // After state and address come the number of interfaces, 1, and the LTL that takes the place
    // of the index.
    for (uint32_t w : {1u, ltl}) {
        more = le(w, 4);
        want.insert(want.end(), more.begin(), more.end());
    }
    EXPECT_EQ(c[0].in, want);
    // Four words make 16 bytes; each further interface would add 4.
    EXPECT_EQ(c[0].count, 16u);

    auto *o = static_cast<qk_dhcp_relay_opt82_str_t *>(calloc(1, sizeof(qk_dhcp_relay_opt82_str_t) + 4));
    o->state = 1;
    // The string is filled to its last byte without a terminator, so the zero expected at byte 80
    // has to be written by the handler.
    memset(o->string, 'c', 80);
    o->count = 1;
    o->if_index[0] = IFX;
    b = enc(qk_dhcp_relay_opt82_str_to_tlv, o);
    free(o);
    EXPECT_EQ(qk_dhcps_cfg_relay_opt82_str_handler(nullptr, b.data(), (uint32_t)b.size()), 0);
    c = dpadbl::calls_of(528);
    ASSERT_EQ(c.size(), 1u);
    // 4 bytes of state, 80 of string, 4 of count and 4 for one LTL make 92. The string therefore
    // lies at 4-83 and the LTL at 88-91.
    ASSERT_EQ(c[0].in.size(), 92u);
    EXPECT_EQ(c[0].count, 92u);
    EXPECT_EQ(bytes(c[0].in.begin() + 4, c[0].in.begin() + 84), [] {
        bytes t(80, 'c');
        t[79] = 0;
        return t;
    }()) << "the string ends at its 80th byte";
    EXPECT_EQ(bytes(c[0].in.begin() + 88, c[0].in.end()), le(ltl, 4));

    auto *d = static_cast<qk_dai_err_disable_port_t *>(calloc(1, sizeof(qk_dai_err_disable_port_t) + 4));
    d->setting = 1;
    d->count = 1;
    d->if_index[0] = IFX;
    b = enc(qk_dai_err_disable_port_to_tlv, d);
    free(d);
    // The four handlers above made one call each. The total must stay at 4 through the
    // error-disable request and the refused payloads.
    auto relay_calls = [] {
        size_t n = 0;
        for (uint16_t op : {514, 516, 517, 528})
            n += dpadbl::calls_of(op).size();
        return n;
    };
    EXPECT_EQ(qk_dai_err_dis_handler(nullptr, b.data(), (uint32_t)b.size()), 0);
    EXPECT_EQ(relay_calls(), 4u);

    // The array announces nine records, but a single byte follows.
    const bytes junk = {0, 0, 0, 9, 1};
    for (auto fn : {qk_dhcps_relay_handler, qk_dhcps_relay_opt82_handler, qk_dhcps_relay_helper_addr_handler,
                    qk_dhcps_cfg_relay_opt82_str_handler, qk_dai_err_dis_handler})
        EXPECT_NE(fn(nullptr, junk.data(), (uint32_t)junk.size()), 0);
    EXPECT_EQ(relay_calls(), 4u);
}

}  // namespace

// Notification 11 becomes one "dhcp_snoop" line to the supervisor's syslog
// service per type 1 to 6, with the type's severity, name and values in
// order; type 7 and the unknown types send nothing.
TEST_F(Dhcps, EachSyslogEventTypeSendsItsLine)
{
    qk_dhcps_syslog_notify_t n{};
    n.count = 3;
    n.if_index = IFX;
    const uint8_t ip[4] = {10, 0, 10, 5}, tip[4] = {10, 0, 10, 9};
    memcpy(&n.ip, ip, 4);
    const uint8_t mac[6] = {0x02, 0, 0, 0x19, 0, 5}, tmac[6] = {0x02, 0, 0, 0x19, 0, 9};
    memcpy(n.mac, mac, 6);
    memcpy(n.target_mac, tmac, 6);
    n.vlan = 10;
    // The interface name is produced by the daemon's own formatter, so the expected lines follow
    // its naming.
    char port[16];
    snprintf_if_index_short(port, sizeof port, IFX);
    const std::string p = port;
    const std::string arp = "on interface " + p +
                            " vlan 10 sender mac 02:00:00:19:00:05 sender ip 10.0.10.5target mac 02:00:00:19:00:09 "
                            "target ip 10.0.10.9.";
    time_t when = 1700000000;
    char ct[32];
    struct tm tmv;
    // The invalid ARP line shows local time. Converting here in the same way keeps the test
    // independent of the machine's time zone.
    localtime_r(&when, &tmv);
    strftime(ct, sizeof ct, "%a %b %e %H:%M:%S %Y", &tmv);
    struct row {
        uint32_t type;
        uint8_t is_request;
        int severity;  // -1: no line
        std::string name, body;
    } rows[] = {
        {1, 0, 3, "INVDHCPPKTS",
         "Validation errors while processing DHCP packet received on interface " + p +
             " vlan 10 Reason:. Dropping the packet"},
        {2, 0, 5, "DHCPHOSTADD",
         "A new Host is 02:00:00:19:00:05 connected to interface " + p +
             " in VLAN 10 and is allocated IP address 10.0.10.5 for 120 secs."},
        {3, 0, 5, "DHCPLEASEEXPIRE",
         "Lease expired for host 02:00:00:19:00:05 having IP address 10.0.10.5 connected to interface " + p +
             " in VLAN 10 for lease 120 secs."},
        {4, 0, 3, "DHCPDENIEDARP", "ARP frame denied due to DHCP snooping binding" + arp},
        {5, 0, 6, "DHCPPERMITTEDARP", "ARP frame permitted due to DHCP snooping binding" + arp},
        {6, 1, 4, "INVALID_ARP",
         "3 Invalid ARP messages (req) on " + p +
             ", vlan 10. ([02:00:00:19:00:05/10.0.10.5/02:00:00:19:00:09/10.0.10.9/" + ct + "])"},
        {6, 2, 4, "INVALID_ARP",
         "3 Invalid ARP messages (res) on " + p +
             ", vlan 10. ([02:00:00:19:00:05/10.0.10.5/02:00:00:19:00:09/10.0.10.9/" + ct + "])"},
        {7, 0, -1, "", ""},
        {0, 0, -1, "", ""},
        {8, 0, -1, "", ""},
    };
    const uint32_t cp = qk_dpa_get_cp_type();
    // The lines are expected while running under a supervisor. The previous mode is put back after
    // the last row, as it is shared by the whole process.
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
    for (const row &r : rows) {
        n.type = r.type;
        n.is_request = r.is_request;
        n.time = (uint32_t)when;
        // One field has two meanings: for types 2 and 3 it is the lease in seconds, for the others
        // the target IP address, copied in as bytes. It is set anew for each row because the row
        // before may have used the other meaning.
        if (r.type == 2 || r.type == 3)
            n.lease_or_target_ip = 120;
        else
            memcpy(&n.lease_or_target_ip, tip, 4);
        sends().clear();
        qk_dhcps_syslog_notify_handler(&n);
        std::vector<std::string> lines;
        // Lines are picked by the service number at byte 12 of the header, 52 for syslog, and
        // their text is everything after the 44-byte header.
        for (const auto &s : sends())
            if (s.msg.size() >= 44 && be32(s.msg, 12) == 52)
                lines.emplace_back(s.msg.begin() + 44, s.msg.end());
        if (r.severity < 0) {
            EXPECT_TRUE(lines.empty()) << r.type;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << r.type;
        const std::string &l = lines[0];
        // The low three bits of 2608 are zero, so the severity fits in by OR: severity 3 gives
        // <2611>.
        EXPECT_EQ(l.rfind("<" + std::to_string(2608 | r.severity) + ">", 0), 0u) << l;
        EXPECT_NE(l.find("<<%DHCP_SNOOP-"), std::string::npos) << l;
        // Only the start and the end of a line are compared, together with the facility name, so
        // what stands between them is left open.
        const std::string tail = "-" + std::to_string(r.severity) + "-" + r.name + ">> " + r.body;
        // Without this check a shorter line would make the subtraction below wrap around, and
        // substr would throw.
        ASSERT_GE(l.size(), tail.size()) << l;
        EXPECT_EQ(l.substr(l.size() - tail.size()), tail) << r.type;
    }
    qk_dpa_set_cp_type(cp);
}

// Each tick ages at most 512 bindings; a bulk export asked for at t runs
// at the first tick at or after t + 30 s, waits again when the clock is set
// back before t, and an empty table still ends the wait.
TEST_F(Dhcps, TheAgeingTickAgesAndRunsTheBulkExportThirtySecondsAfterItsRequest)
{
    auto exports = [] { return dpadbl::calls_of(QK_DHCPS_OP_BULK_EXPORT).size(); };
    qk_dhcps_aging_timer_handler(nullptr);
    auto ages = dpadbl::calls_of(QK_DHCPS_OP_AGE);
    ASSERT_EQ(ages.size(), 1u);
    // The limit of 512 travels in the call's key.
    EXPECT_EQ(ages[0].key, 512u);
    EXPECT_EQ(exports(), 0u);

    dpadbl::dp().answer = [](const dpadbl::call &c, void *buf, uint32_t, void *, uint32_t, uint32_t *status) {
        if (c.opcode != QK_DHCPS_OP_BULK_EXPORT)
            return false;
        // Zero bindings, next position 0 and nothing remaining: the three words at the start of
        // the reply.
        memset(buf, 0, 12);  // an empty table
        *status = 0;
        return true;
    };
    // The request itself exports nothing; it notes the time and starts the wait that the ageing
    // tick checks.
    qk_dhcp_bt_bulk_export_handler();
    ASSERT_EQ(bulk_send_wait, QK_DHCPS_BULK_WAIT);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The request's time is moved instead of sleeping. At 29 seconds the tick has to leave the
    // wait running.
    bulk_req_time.tv_sec = now.tv_sec - 29;
    qk_dhcps_aging_timer_handler(nullptr);
    EXPECT_EQ(exports(), 0u);
    EXPECT_EQ(bulk_send_wait, QK_DHCPS_BULK_WAIT);
    bulk_req_time.tv_sec = now.tv_sec + 3600;  // the clock went back
    qk_dhcps_aging_timer_handler(nullptr);
    EXPECT_EQ(exports(), 0u);
    // Exactly 30 seconds is enough; the limit is inclusive.
    bulk_req_time.tv_sec = now.tv_sec - 30;
    qk_dhcps_aging_timer_handler(nullptr);
    EXPECT_EQ(exports(), 1u);
    // The wait ends although the empty table produced no message. If it did not, every later tick
    // would export again, which the last tick here checks.
    EXPECT_EQ(bulk_send_wait, 0);
    EXPECT_TRUE(sent(HZQ_OPC_DHCPS_BINDING).empty());
    qk_dhcps_aging_timer_handler(nullptr);
    EXPECT_EQ(exports(), 1u);
}

// Opcode 26646 flushes every dynamic binding, or deletes the one given as a
// dynamic one; an interface's delete or its item 48 removed drops its
// static bindings (mark invalid, then delete), other objects' deletes not.
TEST_F(Dhcps, ClearRequestsAndStaticBindingDeletes)
{
    // The entry goes in with type 2 and action 1, while a delete of a dynamic binding is expected
    // to come out. The handler must therefore set both fields and not pass on what the request
    // says.
    auto clear = [](uint32_t all) {
        qk_dhcp_snoop_clear_dyn_entry_t rec{};
        rec.all = all;
        rec.entry = binding(4);
        rec.entry.type = 2;
        rec.entry.action = 1;
        void *buf = nullptr;
        uint32_t len = 0, enc = 0;
        EXPECT_EQ(qk_dhcp_snoop_clear_dyn_entry_to_tlv(&rec, &buf, &len, 0, &enc, 0), 0);
        int rc = qk_dhcps_clear_bt_handler(nullptr, 26646, buf, enc);
        tlvu_free(buf);
        return rc;
    };
    bytes update;
    // The buffer is copied while the call is being made, and false is returned so that the call is
    // still handled as usual.
    dpadbl::dp().answer = [&](const dpadbl::call &c, void *buf, uint32_t, void *, uint32_t, uint32_t *) {
        if (c.opcode == QK_DHCPS_OP_UPDATE_BIND)
            update.assign((uint8_t *)buf, (uint8_t *)buf + 33);
        return false;
    };
    EXPECT_EQ(clear(1), 0);
    EXPECT_EQ(dpadbl::calls_of(QK_DHCPS_OP_FLUSH_DYNAMIC).size(), 1u);
    EXPECT_TRUE(dpadbl::calls_of(QK_DHCPS_OP_UPDATE_BIND).empty());
    EXPECT_EQ(clear(0), 0);
    // The total is still the one flush from clear(1): deleting a single entry must not empty the
    // table.
    EXPECT_EQ(dpadbl::calls_of(QK_DHCPS_OP_FLUSH_DYNAMIC).size(), 1u);
    auto up = dpadbl::calls_of(QK_DHCPS_OP_UPDATE_BIND);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].count, 33u);
    ASSERT_EQ(update.size(), 33u);
    // This is the low byte of the count word in host order; the entry follows at byte 4.
    EXPECT_EQ(update[0], 1);  // count
    qk_dhcps_be_t e;
    memcpy(&e, update.data() + 4, 29);
    EXPECT_EQ(e.mac[5], 4);
    EXPECT_EQ(e.type, QK_DHCPS_TYPE_DYNAMIC);
    EXPECT_EQ(e.action, QK_DHCPS_DELETE);
    EXPECT_EQ(e.if_index, 0u);  // IFX is not a local port here
    EXPECT_TRUE(sent(HZQ_OPC_DHCPS_BINDING).empty());

    // The operations are returned in the order they were made, and the recording is emptied, so
    // each use reports what happened since the last one.
    auto static_ops = [] {
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (const auto &c : dpadbl::dp().calls)
            if (c.opcode == QK_DHCPS_OP_MARK_STATIC_INVALID || c.opcode == QK_DHCPS_OP_DELETE_STATIC_INVALID)
                out.emplace_back(c.opcode, c.key);
        dpadbl::dp().calls.clear();
        return out;
    };
    // The order is part of the check: static bindings are first marked invalid, and the second
    // call removes what is marked. Both must name the same port, 7 here.
    const std::vector<std::pair<uint16_t, uint32_t>> both = {{QK_DHCPS_OP_MARK_STATIC_INVALID, 7},
                                                             {QK_DHCPS_OP_DELETE_STATIC_INVALID, 7}};
    // The result is dropped; the call just clears what the dynamic part of the test recorded.
    static_ops();
    qk_dhcps_export_bt_port_detach(nullptr, nullptr, nullptr, 7);
    EXPECT_EQ(static_ops(), both);
    cdm_oid_t oid{};
    oid.type = CDM_OID_TYPE_INTF + 1;
    EXPECT_EQ(qk_dhcps_static_bt_delete(&oid), 0);
    EXPECT_TRUE(static_ops().empty());
    oid.type = CDM_OID_TYPE_INTF;
    oid.id.num = IFX;
    EXPECT_EQ(qk_dhcps_static_bt_delete(&oid), 0);
    EXPECT_EQ(static_ops().size(), 2u);
    // A missing object id is reported as an invalid parse, not ignored like a foreign type.
    EXPECT_EQ(qk_dhcps_static_bt_delete(nullptr), (int)QK_CFG_PARSE_INVALID);

    // Item 48: added deletes nothing, removed drops the port's statics.
    auto *prev = new qk_interface_cfg{};
    auto *cur = new qk_interface_cfg{};
    // With no stored record and the item present in the new one, the check reports an add and
    // leaves the static bindings alone.
    prev->present[48] = 1;
    qk_cfg_holder holder{48, 0, prev};
    EXPECT_EQ(qk_dhcps_export_bt_cfg_change_check(CDM_OID_TYPE_INTF, nullptr, &holder), 0);
    EXPECT_EQ(prev->config_change[48], QK_CFG_OPER_ADD);
    EXPECT_TRUE(static_ops().empty());
    // The record that had the item now plays the stored one, and an empty record the new one, so
    // the item counts as removed and its bindings are dropped by the check itself.
    holder.cfg = cur;
    EXPECT_EQ(qk_dhcps_export_bt_cfg_change_check(CDM_OID_TYPE_INTF, prev, &holder), 0);
    EXPECT_EQ(cur->config_change[48], QK_CFG_OPER_DEL);
    EXPECT_EQ(static_ops().size(), 2u);
    delete prev;
    delete cur;
}

// The DAI counters go out 10 VLANs a message in ascending order, each call
// going on from the next VLAN the data path returned; a run ends after a
// call that returns fewer than 10 (none: no message).
TEST_F(Dhcps, TheDaiCountersGoOutTenVlansAMessage)
{
    // Exactly ten VLANs take a second call: a full reply does not tell whether more follow, and
    // the empty one after it ends the run without a message. Thirteen end with the short reply of
    // three, also after two calls.
    struct row {
        int vlans;
        std::vector<uint32_t> counts;
        size_t calls;
    } rows[] = {{0, {}, 1}, {10, {10}, 2}, {13, {10, 3}, 2}};
    for (const row &r : rows) {
        std::vector<uint32_t> starts;
        dpadbl::dp().answer = [&](const dpadbl::call &c, void *buf, uint32_t, void *, uint32_t, uint32_t *status) {
            if (c.opcode != QK_DHCPS_OP_GET_DAI_STATS)
                return false;
            auto *p = static_cast<uint8_t *>(buf);
            uint32_t want, vlan;
            memcpy(&want, p, 4);
            memcpy(&vlan, p + 4, 4);
            starts.push_back(vlan);
            uint32_t n = 0;
            // With 13 VLANs, 20 to 32 have counters. The first call scans from 1, has its ten
            // after VLAN 29 and returns 30; the second finds 30 to 32 and runs on to 4096.
            for (; vlan < 4096 && n < want; vlan++)
                if (vlan >= 20 && vlan < 20 + (uint32_t)r.vlans) {
                    uint64_t first = vlan * 100;
                    // An entry is 124 bytes, 120 of counters and then the VLAN. VLAN 25 is the
                    // sixth of the first reply, so it starts at 8 + 5 * 124 = 628 with a first
                    // counter of 2500.
                    memcpy(p + 8 + n * 124, &first, 8);
                    memcpy(p + 8 + n * 124 + 120, &vlan, 4);
                    n++;
                }
            memcpy(p, &n, 4);
            memcpy(p + 4, &vlan, 4);
            *status = 0;
            return true;
        };
        sends().clear();
        EXPECT_EQ(qk_dai_stats_timer_hdl(), 0);
        std::vector<uint32_t> counts, vlans;
        for (const bytes &m : sent(HZQ_OPC_DAI_STATS)) {
            qk_dhcps_get_dai_stats_t *s = nullptr;
            ASSERT_EQ(qk_dhcps_get_dai_stats_to_struct(&s, m.data(), (int)m.size(), 0), 0);
            ASSERT_NE(s, nullptr);
            counts.push_back(s->count);
            for (uint32_t i = 0; i < s->count; i++) {
                vlans.push_back(s->entries[i].vlan);
                uint64_t first;
                memcpy(&first, s->entries[i].counters, 8);
                // A counter of a hundred times its VLAN shows that the counters stayed with their
                // own VLAN through the codec.
                EXPECT_EQ(first, s->entries[i].vlan * 100u);
            }
            tlvu_free(s);
        }
        EXPECT_EQ(counts, r.counts) << r.vlans;
        ASSERT_EQ(starts.size(), r.calls) << r.vlans;
        // The scan starts at VLAN 1, not 0.
        EXPECT_EQ(starts[0], 1u);
        if (r.calls > 1) {
            EXPECT_EQ(starts[1], 30u);
        }
        // Put together across the messages, the VLANs must run from 20 upwards without a gap or a
        // repeat, which covers the step from one message to the next.
        for (size_t i = 0; i < vlans.size(); i++)
            EXPECT_EQ(vlans[i], 20 + i);
    }
}
