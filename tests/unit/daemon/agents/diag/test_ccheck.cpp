// The consistency checker over the programmable call-channel double: a
// small data path (ports, bridge domains, flood lists, channels, MAC
// entries) that is consistent, and one change per case that must give one
// report with its code's text, as a local line and as a syslog event.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agents/qos/qk_qos_agent.h"
#include "syslog_double.h"
#include "agents/diag/dpa_ccheck.h"
#include "dpa_doubles.h"
#include "framework/qk_cpminfo_api.h"
#include "if_index.h"
#include "if_name.h"
#include "qk_log.h"

namespace {

// Filled by two hooks: capture_log appends to the first, the syslog double's print hook to the
// second. SetUp and run_all clear both, so an assertion after run_all sees the lines of that pass
// alone.
std::vector<std::string> local_lines, syslog_lines;

// Installed with qk_log_set_forward. It keeps the text as the log entry holds it, so a long report
// arrives already cut to the entry's size and the expected line has to be cut the same way.
uint32_t capture_log(uint32_t, qk_log_entry_t *e)
{
    local_lines.emplace_back(e->text);
    return 0;
}

// LTLs 60 and up to 1039 index qk_ccheck_port_table at LTL - 50, so VETH sits in slot 10. PC
// (1040) is a channel's LTL and gets no slot in these tests.
constexpr uint32_t VETH = 60, UPLINK = 18, UPLINK2 = 19, PC = 1040, VLAN = 100, HWBD = 5, PVLAN_SEC = 101;
// A flag that can be set in the key next to the LTL. The double masks it off before its lookups,
// and a test that compares keys has to do so too.
constexpr uint32_t RESOLVED = QK_CCHECK_KEY_RESOLVED;
const uint8_t VETH_MAC[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};

using info_t = std::array<uint8_t, QK_CCHECK_PORT_INFO_SIZE>;

// These helpers copy bytes in native order instead of casting, because several record fields, such
// as the table at offset 193 of op 428, are not aligned.
void put32(uint8_t *b, uint32_t v) { memcpy(b, &v, 4); }
void put16(uint8_t *b, uint16_t v) { memcpy(b, &v, 2); }
uint32_t get32(const void *b)
{
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}
// Bit 0 is the top bit of byte 0. VLAN 100 lands in byte 12 (100 / 8) with mask 0x80 >> 4 = 0x08.
void set_msb_bit(uint8_t *bits, uint32_t n) { bits[n / 8] |= (uint8_t)(0x80 >> (n % 8)); }

// The data path the checks read.
struct fake_dp {
    // An LTL missing here makes op 44 fail, which differs from a port whose record is all zeros.
    std::map<uint32_t, info_t> info;               // LTL -> port information
    std::map<uint32_t, uint32_t> hwbd;             // VLAN -> hardware bridge domain
    std::set<uint32_t> bd_unreadable;              // bridge domains whose record fails
    // A domain missing here still gets a successful record, with DR 0; the "no DR" case depends on
    // that.
    std::map<uint32_t, uint32_t> dr;               // bridge domain -> DR LTL
    std::set<std::pair<uint32_t, uint32_t>> flood; // (bridge domain, LTL)
    // A missing domain is answered 0, which the checker reports as a failed sanity check, so a
    // test that adds a domain must also think of this map.
    std::map<uint32_t, uint32_t> sane;             // bridge domain -> DR verdict
    // A missing LTL makes op 595 fail, while an LTL with an empty list succeeds with an all-zero
    // bitmap. The trunk case without a list and the iSCSI case with no VLAN use one each.
    std::map<uint32_t, std::vector<uint32_t>> vlans;  // LTL -> VLAN list (op 595)
    std::map<uint32_t, std::set<uint32_t>> nic_vlans; // uplink -> VLANs in the NIC (op 428)
    std::map<uint32_t, std::array<uint8_t, 6>> macs;
    struct fte {
        uint32_t ltl, svlan;
        uint8_t flags;
    };
    // One entry per domain is enough: the lookup goes by domain and does not compare the MAC that
    // the caller asks for.
    std::map<uint32_t, fte> ft;                    // bridge domain -> entry of the port's MAC
    // A missing LTL is answered with entry 8 and success, not with a failure. The "DR channel
    // entry unreadable" case uses this and expects the VLAN-table report instead of the one about
    // missing members.
    std::map<uint32_t, uint32_t> pc_entry;         // LTL -> channel entry
    std::map<uint32_t, uint32_t> pc_ltl;           // entry -> channel LTL
    std::map<uint32_t, std::map<uint32_t, std::vector<uint32_t>>> members;  // entry -> sgid -> LTLs
    std::map<uint32_t, uint32_t> static_pin;       // LTL -> uplink
    // The inactive sub-group cases expect "Log only" for 1 and "Repin" when the value cannot be
    // read.
    int beacon_recovery = 2;                       // -1: unreadable
    std::map<uint32_t, uint32_t> sgid_state;       // channel LTL -> state
    struct pvlan {
        uint16_t primary;
        uint32_t type;
    };
    std::map<uint32_t, pvlan> pvlans;              // secondary -> entry
    // Must be in ascending order, since the walk takes the first element above the key. UPLINK2
    // and PC are left out, so the walk does not return them even though they have port
    // information.
    std::vector<uint32_t> valid = {UPLINK};        // op 25 walk above LTL 17
    uint32_t dvs = 1, async = 0, heartbeat = 1, tunnel_mode = 0;
    // Opcodes listed here fail before their case is reached, whatever the maps hold.
    std::set<uint16_t> fail;
    int slow_ltl = -1;                             // op 44 of this LTL takes 3 s

    // Plays the data path for one call. Every path returns true and the outcome travels in *st, so
    // a failed lookup is a failure status and not an unanswered call. Most answers go to the first
    // buffer; op 16 writes to the second.
    bool answer(const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t, uint32_t *st)
    {
        auto *b = (uint8_t *)b1;
        auto ok = [&](bool v) {
            *st = v ? QK_DPA_STATUS_OK : QK_DPA_STATUS_FAIL;
            return true;
        };
        if (fail.count(c.opcode))
            return ok(false);
        uint32_t key = c.key;
        switch (c.opcode) {
        case 44: {
            uint32_t ltl = key & ~RESOLVED;
            // The delay comes before the lookup and lasts 3.1 s, so it exceeds the checker's limit
            // of 2 whole seconds even after rounding down.
            if ((int)ltl == slow_ltl)
                std::this_thread::sleep_for(std::chrono::milliseconds(3100));
            auto i = info.find(ltl);
            if (i == info.end())
                return ok(false);
            // Copies the smaller of the caller's length and the record, so a caller asking for a
            // part of the port information is not overrun.
            memcpy(b, i->second.data(), l1 < i->second.size() ? l1 : i->second.size());
            return ok(true);
        }
        case 621: {
            // The buffer is both request and answer: the VLAN is read at offset 4, then the domain
            // is written at offset 0.
            uint16_t v;
            memcpy(&v, b + 4, 2);
            auto h = hwbd.find(v);
            if (h == hwbd.end())
                return ok(false);
            put32(b, h->second);
            return ok(true);
        }
        case 48:
            if (bd_unreadable.count(key))
                return ok(false);
            memset(b, 0, l1);
            put32(b + 8, dr.count(key) ? dr[key] : 0);
            return ok(true);
        case 589:
            // The status itself is the answer: success means the LTL passed in the buffer is in
            // the domain's flood list. Nothing is written back.
            return ok(flood.count({key, get32(b)}) > 0);
        case 590:
            put32(b, sane.count(key) ? sane[key] : 0);
            return ok(true);
        case 595: {
            uint32_t ltl = key & ~RESOLVED;
            if (!vlans.count(ltl))
                return ok(false);
            // The first 4 bytes are left as the caller set them and the bitmap follows, top bit
            // first. VLAN 100 sets 0x08 in byte 4 + 12 = 16.
            memset(b + 4, 0, l1 - 4);
            for (uint32_t v : vlans[ltl])
                set_msb_bit(b + 4, v);
            return ok(true);
        }
        case 428: {
            memset(b, 0, l1);
            // Unlike op 595, this table consists of 64-bit words with the lowest bit first. VLAN
            // 100 is bit 36 of word 1, at offset 193 + 8 = 201, hence the copy out, change and
            // copy back of an unaligned word.
            for (uint32_t v : nic_vlans[key]) {
                uint64_t w;
                memcpy(&w, b + 193 + 8 * (v / 64), 8);
                w |= 1ull << (v % 64);
                memcpy(b + 193 + 8 * (v / 64), &w, 8);
            }
            return ok(true);
        }
        case 68:
        case 75: {
            // Op 68 passes the LTL as its key. Op 75 passes another number, which is mapped to one
            // of the internal ports: 4 to LTL 10, other keys to LTL 12.
            uint32_t ltl = c.opcode == 75 ? (key == 4 ? 10 : 12) : key;
            if (!macs.count(ltl))
                return ok(false);
            memcpy(b, macs[ltl].data(), 6);
            return ok(true);
        }
        case 16: {
            auto f = ft.find(key);
            if (f == ft.end())
                return ok(false);
            auto *e = (uint8_t *)b2;
            put32(e, f->second.ltl);
            put32(e + 4, f->second.svlan);
            e[22] = f->second.flags;
            return ok(true);
        }
        case 122:
            // Success with 8 stands for "no channel entry"; see pc_entry.
            put32(b, pc_entry.count(key) ? pc_entry[key] : 8);
            return ok(true);
        case 124:
            if (!pc_ltl.count(key))
                return ok(false);
            put32(b, pc_ltl[key]);
            return ok(true);
        case 120: {
            memset(b, 0, l1);
            // The member counts come first, 4 bytes per sub-group, and the LTLs start at offset
            // 128 with 8 slots per sub-group. For sub-group 3 with one member, the count is at 12
            // and the LTL at 128 + 4 * 24 = 224.
            for (auto &[g, m] : members[key]) {
                put32(b + 4 * g, (uint32_t)m.size());
                for (size_t k = 0; k < m.size(); k++)
                    put32(b + 128 + 4 * (g * 8 + k), m[k]);
            }
            return ok(true);
        }
        case 386:
            if (!static_pin.count(key))
                return ok(false);
            put32(b, static_pin[key]);
            return ok(true);
        case 519:
            if (beacon_recovery < 0)
                return ok(false);
            b[3] = (uint8_t)beacon_recovery;
            return ok(true);
        case 596:
            // Only the word at offset 4 is written. A channel without a state answers 0, and the
            // tests use 1 for an inactive sub-group.
            put32(b + 4, sgid_state.count(key) ? sgid_state[key] : 0);
            return ok(true);
        case 148: {
            uint16_t s;
            // The secondary VLAN must be read from offset 2 before the answer is written, as the
            // primary goes to offset 0 and the type to offset 4 of the same buffer.
            memcpy(&s, b + 2, 2);
            if (!pvlans.count(s))
                return ok(false);
            put16(b, pvlans[s].primary);
            put32(b + 4, pvlans[s].type);
            return ok(true);
        }
        case 25: {
            // Returns the first LTL above the key, and the failure after the last one ends the
            // walk. With the default list, key 17 gives 18 and key 18 fails.
            for (uint32_t v : valid)
                if (v > key) {
                    put32(b, v);
                    return ok(true);
                }
            return ok(false);
        }
        case 397:
            put32(b, dvs);
            return ok(true);
        case 592:
            put32(b, async);
            return ok(true);
        case 193:
            put32(b, heartbeat);
            return ok(true);
        case 390:
            put32(b, tunnel_mode);
            return ok(true);
        default:
            // An opcode without a case succeeds and leaves the buffers untouched, so a call added
            // to the checker goes unnoticed here until it needs a real answer.
            return ok(true);
        }
    }
};

// The answer hook goes through this pointer to the fixture's member. Tests that start over assign
// a new fake_dp in place, so the address stays valid.
fake_dp *the_dp;

// Builds a port that is up and forwarding. The cases change single bytes of it: 24 is the mode (0
// access, 1 trunk, 2 promiscuous, 3 private-VLAN host, 7 invalid), 32 the access or native VLAN.
info_t port(uint32_t ltl, uint32_t if_index, uint8_t mode, uint16_t vlan)
{
    info_t i{};
    put32(i.data(), ltl);
    put32(i.data() + 4, if_index);
    i[24] = mode;
    // Two separate states: clearing byte 26 makes the port down, clearing byte 27 makes it
    // administratively down.
    i[26] = i[27] = 1;
    put16(i.data() + 32, vlan);
    put32(i.data() + 44, 512);
    // The forwarding state, compared with the flood list for an access port; 0 means blocking.
    i[592] = 1;
    return i;
}

// Expected names come from the interface-name library and not from literals, so the tests check
// the report's wording and which port it names, not the name format.
std::string short_name(uint32_t if_index)
{
    char b[IF_INDEX_NAME_SIZE] = {0};
    snprintf_if_index_short(b, sizeof b, if_index);
    return b;
}

if_index_t veth_index(uint32_t n)
{
    if_index_t i = 0;
    if_index_veth_init(&i, n, 0);
    return i;
}

}  // namespace

// The syslog agent's events as the checker hands them to it (its double).
static const bool syslog_hook = [] {
    // Set once by a static initializer before any test runs, and not undone by the fixture. An
    // event becomes one string, for example "2 CONSISTENCY_CHECK " followed by the text, so one
    // comparison covers severity, module and text.
    hsw_syslog().print = [](int severity, const char *module, const char *text) {
        syslog_lines.push_back(std::to_string(severity) + " " + module + " " + text);
    };
    return true;
}();

// Holds the consistent data path and a running checker. A test changes dp, calls run_all and
// compares reports() and syslog_lines. Some tests call TearDown and SetUp themselves to start
// over, so both must work repeatedly, and a test that stops the checker must start it again before
// it ends.
class Ccheck : public ::testing::Test {
protected:
    fake_dp dp;
    uint32_t veth_if = veth_index(1), up_if = 0, up2_if = 0, pc_if = 0;

    // The double and the log forward are in place before the checker starts. qk_ccheck_init must
    // come before qk_ccheck_add_veth, as the port table exists only while the checker is started.
    void SetUp() override
    {
        dpadbl::reset();
        the_dp = &dp;
        dpadbl::dp().answer = [](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2, uint32_t *st) {
            return the_dp->answer(c, b1, l1, b2, l2, st);
        };
        qk_log_set_forward(capture_log);
        local_lines.clear();
        syslog_lines.clear();
        qk_hsw_rt_info.consistency_check = 1;
        ASSERT_EQ(qk_ccheck_init(), 0);
        if_index_phy_eth_port_init(&up_if, 1, 1, 0);
        if_index_phy_eth_port_init(&up2_if, 1, 2, 0);
        if_index_port_channel_init(&pc_if, 1);

        // A virtual port on access VLAN 100 forwarding, its MAC static in the
        // domain; the domain's DR is the trunk uplink 18 carrying VLAN 100.
        dp.info[VETH] = port(VETH, veth_if, 0, VLAN);
        dp.info[UPLINK] = port(UPLINK, up_if, 1, 1);
        dp.info[UPLINK2] = port(UPLINK2, up2_if, 1, 1);
        dp.info[PC] = port(PC, pc_if, 1, 1);
        dp.hwbd[VLAN] = HWBD;
        // The uplinks have native VLAN 1, and a native VLAN without a domain is itself reported,
        // so VLAN 1 needs one as well.
        dp.hwbd[1] = 1;
        dp.dr[HWBD] = UPLINK;
        dp.sane[HWBD] = 1;
        dp.flood.insert({HWBD, VETH});
        dp.nic_vlans[UPLINK] = {VLAN};
        dp.vlans[UPLINK] = {1, VLAN};
        dp.macs[VETH] = {VETH_MAC[0], VETH_MAC[1], VETH_MAC[2], VETH_MAC[3], VETH_MAC[4], VETH_MAC[5]};
        // Flag 0x01 marks the entry static. The tests also use 0x08 for secure and 0x04 for the
        // flag that a private-VLAN host's entry needs.
        dp.ft[HWBD] = {VETH, 0, 0x01};
        // The one registered port, which is why a full pass ends with "checked 1 ltls".
        ASSERT_EQ(qk_ccheck_add_veth(VETH), 0);
    }

    // The checker stops while the double still answers; the hooks are removed afterwards, so that
    // nothing calls into this fixture's dp once it is gone.
    void TearDown() override
    {
        qk_ccheck_exit();
        qk_log_set_forward(nullptr);
        dpadbl::dp().answer = nullptr;
        dpadbl::reset();
    }

    // The report lines of the checker's log (tagged "DPA_").
    std::vector<std::string> reports()
    {
        std::vector<std::string> r;
        // rfind with position 0 is a prefix test. The message about a missing port record has a
        // DPA_ tag as well but is not an inconsistency, so it is filtered out.
        for (auto &l : local_lines)
            if (l.rfind("DPA_", 0) == 0 && l.find("Couldn't get C-Check") == std::string::npos)
                r.push_back(l);
        return r;
    }

    // Trigger 0 asks for all registered ports and the global checks; another value names a single
    // LTL.
    void run_all()
    {
        local_lines.clear();
        syslog_lines.clear();
        qk_ccheck_trigger(0);
    }
};

TEST_F(Ccheck, a_consistent_data_path_gives_no_report)
{
    run_all();
    // The streamed reports()[0] is evaluated only when the assertion fails, so an empty list is
    // not indexed.
    EXPECT_TRUE(reports().empty()) << reports()[0];
    EXPECT_TRUE(syslog_lines.empty());
    EXPECT_EQ(std::count(local_lines.begin(), local_lines.end(), "Consistency check starting\n"), 1);
    EXPECT_EQ(std::count(local_lines.begin(), local_lines.end(),
                         "Consistency check ended: started at ltl 60, ended at ltl 60, checked 1 ltls\n"),
              1);
    // Checked ports are unmarked: a pass with nothing pending does nothing.
    local_lines.clear();
    // The number of calls is compared as well as the log, since a pass could query the data path
    // without logging anything.
    size_t calls = dpadbl::dp().calls.size();
    qk_ccheck_run();
    EXPECT_TRUE(local_lines.empty());
    EXPECT_EQ(dpadbl::dp().calls.size(), calls) << "not even the heartbeat is read";
}

// Each change gives its code: the local line (tag and text, as far as the
// log entry holds it) and the syslog text.
TEST_F(Ccheck, each_inconsistency_gives_its_report)
{
    // Reports name a port as its short name and "(0x<index>)" in unpadded hex. The iSCSI uplink is
    // the exception, with 8 padded digits, hence the pad argument of hex below.
    const std::string me = short_name(veth_if) + "(0x" + [&] {
        char b[16];
        snprintf(b, sizeof b, "%x", veth_if);
        return std::string(b);
    }() + ")";
    auto hex = [](uint32_t v, bool pad = false) {
        char b[16];
        snprintf(b, sizeof b, pad ? "%08x" : "%x", v);
        return std::string(b);
    };
    const std::string up = short_name(up_if) + "(0x" + hex(up_if) + ")";
    const std::string pc = short_name(pc_if) + "(0x" + hex(pc_if) + ")";
    // Pins the port to the channel with a complete chain: channel entry 0, its LTL back to PC, and
    // one member in the sub-group. With sub-group 2 nothing is wrong yet, so each case adds a
    // single break; sub-group 32 is reported by itself.
    auto pin_to_pc = [&](uint32_t sgid) {
        put32(dp.info[VETH].data() + 740, PC);
        put32(dp.info[VETH].data() + 604, sgid);
        dp.pc_entry[PC] = 0;
        dp.pc_ltl[0] = PC;
        dp.members[0][sgid] = {UPLINK};
    };
    // Turns the port into a consistent private-VLAN host: primary at offset 36, secondary at 34,
    // both with domains and associated. The MAC entry stays in the primary's domain but carries
    // the secondary and flags 0x05.
    auto pvlan_host = [&] {
        dp.info[VETH][24] = 3;
        put16(dp.info[VETH].data() + 36, VLAN);
        put16(dp.info[VETH].data() + 34, PVLAN_SEC);
        dp.hwbd[PVLAN_SEC] = 6;
        dp.pvlans[PVLAN_SEC] = {(uint16_t)VLAN, 4};
        dp.ft[HWBD] = {VETH, PVLAN_SEC, 0x01 | 0x04};
    };
    struct tc {
        const char *what;
        std::function<void()> change;
        std::string line;  // the local line
        std::string syslog = "";  // when it differs from the text
    };
    // The table is built once, but the changes run later, each on a fresh data path. The lambdas
    // refer to the fixture's dp, which is refilled in place, and the expected names stay right
    // because SetUp computes the same interface indexes each time.
    const std::vector<tc> cases = {
        {"VLAN without a domain", [&] { dp.hwbd.erase(VLAN); },
         "DPA_VLAN_ERR " + me + ": VLAN 100 not created on HSW\n"},
        {"domain record unreadable", [&] { dp.bd_unreadable.insert(HWBD); },
         "DPA_VLAN_ERR " + me + ": VLAN 100 not created on HSW\n"},
        {"blocking but flooded", [&] { dp.info[VETH][592] = 0; },
         "DPA_VLAN_ERR " + me + ": Blocking on VLAN (100), but still present in flood list of VLAN\n"},
        {"forwarding but not flooded", [&] { dp.flood.clear(); },
         "DPA_VLAN_ERR " + me + ": Forwarding on VLAN (100), but not present in flood list of VLAN\n"},
        {"no DR", [&] { dp.dr.erase(HWBD); }, "DPA_INTERNAL_ERR " + me + ": VLAN (100) has no DR\n"},
        {"DR not sane", [&] { dp.sane[HWBD] = 0; },
         "DPA_VLAN_ERR " + me + ": VLAN (100) has failed the sanity checks for DR Election\n"},
        {"DR uplink lacks the VLAN in the NIC", [&] { dp.nic_vlans[UPLINK].clear(); },
         "DPA_VLAN_ERR " + me + ": DR " + up + " for VLAN 100 does not have vlan setup in hardware VLAN table\n"},
        {"DR channel without members", [&] {
             // Entry 0 exists but has no members. This is the one case whose syslog text differs
             // from the local line: it lacks the word "any".
             dp.dr[HWBD] = PC;
             dp.pc_entry[PC] = 0;
         },
         "DPA_PORT_ERR " + me + ": DR " + pc + " for VLAN 100 does not have any member ports programmed\n",
         me + ": DR " + pc + " for VLAN 100 does not have member ports programmed\n"},
        {"DR channel entry unreadable", [&] { dp.dr[HWBD] = PC; },
         "DPA_VLAN_ERR " + me + ": DR " + pc + " for VLAN 100 does not have vlan setup in hardware VLAN table\n"},
        {"DR channel member lacks the VLAN", [&] {
             dp.dr[HWBD] = PC;
             dp.pc_entry[PC] = 0;
             // UPLINK2 has no VLANs in the NIC, so the channel has a member but the member does
             // not carry VLAN 100.
             dp.members[0][3] = {UPLINK2};
         },
         "DPA_VLAN_ERR " + me + ": DR " + pc + " for VLAN 100 does not have vlan setup in hardware VLAN table\n"},
        {"sub-group id 32", [&] { pin_to_pc(32); },
         "DPA_SGID_ERR " + me + ": Pinned to " + pc + ", but no SGID available\n"},
        {"sub-group without members", [&] {
             pin_to_pc(2);
             dp.members[0].clear();
         },
         "DPA_SGID_ERR " + me + ": Pinned to " + pc + " on SGID 2, but no ethernet port part of this SGID\n"},
        {"channel LTL differs", [&] {
             pin_to_pc(2);
             // The sub-group still has its member; the mismatch between entry 0's LTL and PC alone
             // must give the same report as an empty sub-group.
             dp.pc_ltl[0] = 1041;
         },
         "DPA_SGID_ERR " + me + ": Pinned to " + pc + " on SGID 2, but no ethernet port part of this SGID\n"},
        {"inactive sub-group, beacon unreadable", [&] {
             pin_to_pc(2);
             dp.sgid_state[PC] = 1;
             dp.beacon_recovery = -1;
         },
         "DPA_SGID_ERR " + me + ": Pinned to " + pc + " on Inactive SGID 2(Recovery Action configured:Repin)\n"},
        {"inactive sub-group, log only", [&] {
             pin_to_pc(2);
             dp.sgid_state[PC] = 1;
             dp.beacon_recovery = 1;
         },
         "DPA_SGID_ERR " + me + ": Pinned to " + pc + " on Inactive SGID 2(Recovery Action configured:Log only)\n"},
        {"MAC entry neither static nor secure", [&] { dp.ft[HWBD].flags = 0; },
         "DPA_MAC_ERR " + me + ": Burnt in MAC 00:50:56:00:00:01 incorrectly programmed on VLAN 100\n"},
        {"MAC entry of another port", [&] { dp.ft[HWBD].ltl = 61; },
         "DPA_MAC_ERR " + me + ": Burnt in MAC 00:50:56:00:00:01 incorrectly programmed on VLAN 100\n"},
        {"MAC not in the domain", [&] { dp.ft.clear(); },
         "DPA_MAC_ERR " + me + ": Burnt in MAC 00:50:56:00:00:01 incorrectly programmed on VLAN 100\n"},
        {"private-VLAN host without the secondary", [&] {
             pvlan_host();
             dp.hwbd.erase(PVLAN_SEC);
         },
         "DPA_VLAN_ERR " + me + ": Secondary VLAN 101 not created on HSW\n"},
        {"private-VLAN association to another primary", [&] {
             pvlan_host();
             dp.pvlans[PVLAN_SEC].primary = 7;
         },
         "DPA_VLAN_ERR " + me + ": Primary VLAN 100 - Secondary VLAN 101 association not setup correctly on HSW\n"},
        {"private-VLAN MAC entry without the flag", [&] {
             pvlan_host();
             dp.ft[HWBD].flags = 0x01;
         },
         "DPA_MAC_ERR " + me + ": Burnt in MAC 00:50:56:00:00:01 incorrectly programmed on VLAN 100\n"},
        {"invalid port mode", [&] { dp.info[VETH][24] = 7; }, "DPA_PORTMODE_ERR " + me + ": has an invalid port mode\n"},
        {"trunk port: each VLAN of its list expects forwarding", [&] {
             dp.info[VETH][24] = 1;
             dp.info[VETH][592] = 0;  // not read for a trunk
             // VLAN 100 is consistent, so the report must come from the second list element.
             // Domain 7 also has no sanity verdict and its VLAN is not in the NIC, yet one report
             // is expected: the flood-list mismatch takes precedence.
             dp.vlans[VETH] = {VLAN, 200};
             dp.hwbd[200] = 7;
             dp.dr[7] = UPLINK;
         },
         "DPA_VLAN_ERR " + me + ": Forwarding on VLAN (200), but not present in flood list of VLAN\n"},
        {"trunk port without a VLAN list still gets the pinning check", [&] {
             dp.info[VETH][24] = 1;
             pin_to_pc(32);
         },
         "DPA_SGID_ERR " + me + ": Pinned to " + pc + ", but no SGID available\n"},
        {"iSCSI uplink without the VLAN", [&] {
             dp.static_pin[VETH] = UPLINK;
             dp.vlans[UPLINK] = {1};
         },
         "DPA_UPLINK_ERR " + me + ": ISCSI Pinned Uplink " + short_name(up_if) + "(0x" + hex(up_if, true) +
             ") programmed incorrectly\n"},
        {"iSCSI uplink carrying no VLAN", [&] {
             dp.static_pin[VETH] = UPLINK;
             dp.vlans[UPLINK] = {};
         },
         "DPA_UPLINK_ERR " + me + ": ISCSI Pinned Uplink " + short_name(up_if) + "(0x" + hex(up_if, true) +
             ") programmed incorrectly\n"},
        {"uplink administratively down", [&] { dp.info[UPLINK][27] = 0; },
         "DPA_UPLINK_ERR " + up + ": is administratively down. If this is not an LACP link, upstream switch will "
                                  "continue to forward traffic on this link which will be dropped by HSW\n"},
        {"uplink native VLAN without a domain", [&] { put16(dp.info[UPLINK].data() + 32, 55); },
         "DPA_VLAN_ERR " + up + ": Native VLAN 55 not created. All LACP and KNP PDUs on this link will be dropped\n"},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters: dp is emptied after the stop and before SetUp fills it, and the
        // change comes last because SetUp would overwrite it.
        TearDown();
        dp = fake_dp();
        SetUp();
        c.change();
        run_all();
        std::vector<std::string> r = reports();
        // Exactly one report also proves that a change sets off no follow-up reports. The failure
        // message may use r[1], because a size that is neither 0 nor 1 is at least 2.
        ASSERT_EQ(r.size(), 1u) << (r.empty() ? "none" : r[0] + " / " + r[1]);
        // The local line is cut to what a log entry holds, with its terminator. The syslog text
        // below is compared in full, so a long report is cut in one place only.
        std::string want = c.line.substr(0, QK_LOG_TEXT_SIZE - 1);
        EXPECT_EQ(r[0], want);
        // Drops the tag up to the first space: "DPA_VLAN_ERR x: y" becomes "x: y", the form sent
        // to syslog.
        std::string text = c.line.substr(c.line.find(' ') + 1);
        ASSERT_EQ(syslog_lines.size(), 1u);
        EXPECT_EQ(syslog_lines[0], "2 CONSISTENCY_CHECK " + (c.syslog.empty() ? text : c.syslog));
    }
}

// Checks that must not run: a port down, a secure MAC entry, VLAN 0 and the
// primary of a promiscuous port, a port statically pinned for iSCSI (no
// sub-group check), an uplink DR that is not a trunk.
TEST_F(Ccheck, what_passes_without_a_report)
{
    struct tc {
        const char *what;
        std::function<void()> change;
    };
    const std::vector<tc> cases = {
        {"port down, flood list empty", [&] {
             // An empty flood list is reported for a forwarding port, so silence here shows that
             // the down state stops the check.
             dp.info[VETH][26] = 0;
             dp.flood.clear();
         }},
        {"secure MAC entry", [&] { dp.ft[HWBD].flags = 0x08; }},
        {"non-trunk DR uplink", [&] {
             // The NIC table is emptied as well, which would give a report if the uplink were
             // still a trunk.
             dp.info[UPLINK][24] = 0;
             dp.nic_vlans[UPLINK].clear();
         }},
        {"iSCSI pinning to a port that is no uplink is not checked", [&] { dp.static_pin[VETH] = PC; }},
        {"iSCSI pinning skips the sub-group check", [&] {
             put32(dp.info[VETH].data() + 740, PC);
             // Sub-group 40 would be reported like 32 in the table above if the static pin did not
             // suppress that check.
             put32(dp.info[VETH].data() + 604, 40);
             dp.static_pin[VETH] = UPLINK;
         }},
        {"promiscuous port: VLAN 0 and the primary not associated", [&] {
             dp.info[VETH][24] = 2;
             put16(dp.info[VETH].data() + 36, VLAN);
             // The promiscuous port's VLAN bitmap starts at offset 48, top bit first. No
             // association is set up for VLAN 0 or 100, so checking either as a secondary would
             // give a report.
             set_msb_bit(dp.info[VETH].data() + 48, 0);
             set_msb_bit(dp.info[VETH].data() + 48, VLAN);
         }},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        dp = fake_dp();
        SetUp();
        c.change();
        run_all();
        EXPECT_TRUE(reports().empty()) << reports()[0];
        EXPECT_TRUE(syslog_lines.empty());
    }
}

// Internal ports: named by their fixed names when their interface index is
// 0, skipped in layer-3 control mode.
TEST_F(Ccheck, internal_ports_are_named_and_skipped_in_layer3_mode)
{
    // LTL 10 needs no qk_ccheck_add_veth: it is checked as an internal port. VLAN 999 has no
    // domain, which provokes a report that shows the fixed name.
    dp.info[10] = port(10, 0, 0, 999);
    dp.hwbd.erase(999);
    run_all();
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0], "DPA_VLAN_ERR Internal Ctrl Port(0x1b000001): VLAN 999 not created on HSW\n");

    dp.tunnel_mode = 3;
    // Without this, the scan of op 44 calls below would also find those of the first pass, which
    // did read LTL 10.
    dpadbl::dp().calls.clear();
    run_all();
    EXPECT_TRUE(reports().empty());
    for (auto &c : dpadbl::calls_of(44))
        EXPECT_TRUE((c.key & ~RESOLVED) != 10 && (c.key & ~RESOLVED) != 12) << c.key;
}

// Reports stay local while headless or with syslog switched off; nothing
// runs while the checker is disabled, the switch is not created or an
// asynchronous event is in progress.
TEST_F(Ccheck, syslog_and_skip_conditions)
{
    // This uplink fault gives one report in every pass that runs, so the tests below can tell a
    // silent syslog from a pass that did not run.
    dp.info[UPLINK][27] = 0;
    dp.heartbeat = 0;
    run_all();
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_TRUE(syslog_lines.empty()) << "headless";

    dp.heartbeat = 1;
    qk_ccheck_syslog_control(0);
    uint8_t st[4];
    qk_ccheck_get_info(st);
    EXPECT_EQ(st[3], 0);
    run_all();
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_TRUE(syslog_lines.empty()) << "syslog disabled";
    // Any nonzero value is meant to switch syslog on; 5 shows that it need not be 1.
    qk_ccheck_syslog_control(5);
    run_all();
    EXPECT_EQ(syslog_lines.size(), 1u);

    // Each entry switches one skip condition on or off, so that the same steps run for all three.
    for (auto skip : std::vector<std::function<void(bool)>>{
             [&](bool on) { qk_hsw_rt_info.consistency_check = on ? 0 : 1; },
             [&](bool on) { dp.dvs = on ? 0 : 1; },
             [&](bool on) { dp.async = on ? 1 : 0; },
         }) {
        skip(true);
        run_all();
        EXPECT_TRUE(reports().empty());
        qk_ccheck_get_info(st);
        EXPECT_EQ(st[1], 1) << "the global checks stay due";
        skip(false);
        // A plain run and not a trigger: the work must come from the marks that the skipped pass
        // left, and st[1] is 0 once it is done.
        qk_ccheck_run();
        qk_ccheck_get_info(st);
        EXPECT_EQ(st[1], 0);
    }
    // An asynchronous event state that cannot be read does not stop checks.
    dp.fail.insert(592);
    run_all();
    EXPECT_EQ(reports().size(), 1u);
}

// A trigger of an LTL without a record says so and still runs the global
// checks; records come and go.
TEST_F(Ccheck, records_and_triggers)
{
    dp.info[UPLINK][27] = 0;
    qk_ccheck_trigger(0);  // global work done
    local_lines.clear();
    syslog_lines.clear();
    // Marked by hand, because the full trigger above has already done the global work. The trigger
    // for LTL 70 must then do it although that port has no record.
    need_ccheck_global = 1;
    qk_ccheck_trigger(70);
    EXPECT_EQ(std::count(local_lines.begin(), local_lines.end(),
                         "DPA_INVALID_ARG Couldn't get C-Check port info for ltl 70\n"),
              1);
    EXPECT_EQ(reports().size(), 1u) << "the pending global check ran";

    // LTLs 49 and 1040 lie just outside the table, which starts at LTL 50, and are accepted with 0
    // all the same. 1039 is the last one with a slot, at index 989.
    EXPECT_EQ(qk_ccheck_add_veth(49), 0);
    EXPECT_EQ(qk_ccheck_add_veth(1040), 0);
    EXPECT_EQ(qk_ccheck_add_veth(1039), 0);
    EXPECT_NE(qk_ccheck_port_table[1039 - 50], nullptr);
    EXPECT_EQ(qk_ccheck_delete_veth(1039), 0);
    EXPECT_EQ(qk_ccheck_port_table[1039 - 50], nullptr);

    qk_ccheck_trigger(0);
    // Marks are set at all three places, port record, ports flag and global flag, to show that the
    // reset clears each of them without running a check.
    qk_ccheck_port_table[VETH - 50]->check_pending = 1;
    need_ccheck_global = need_ccheck_ports = 1;
    qk_ccheck_reset_info(0);
    uint8_t st[4];
    qk_ccheck_get_info(st);
    EXPECT_EQ(st[0], 1);
    EXPECT_EQ(st[1], 0);
    EXPECT_EQ(st[2], 0);
    EXPECT_EQ(qk_ccheck_port_table[VETH - 50]->check_pending, 0u);
}

// A pass that spends more than 2 whole seconds on marked ports stops, says
// so and leaves the rest marked; the next pass continues with them.
TEST_F(Ccheck, a_pass_over_time_stops_and_the_next_continues)
{
    for (uint32_t ltl : {61u, 62u}) {
        dp.info[ltl] = port(ltl, veth_index(ltl), 0, VLAN);
        dp.flood.insert({HWBD, ltl});
        ASSERT_EQ(qk_ccheck_add_veth(ltl), 0);
    }
    // LTL 60 is quick and 61 takes 3.1 s. The limit is noticed after 61 is done, so the pass
    // counts 2 ports and leaves 62 for the next one.
    dp.slow_ltl = 61;
    run_all();
    EXPECT_EQ(std::count(local_lines.begin(), local_lines.end(),
                         "Consistency check ended(time_exceeded): started at ltl 60, ended at ltl 61, checked 2 "
                         "ltls\n"),
              1)
        << local_lines.back();
    uint8_t st[4];
    qk_ccheck_get_info(st);
    EXPECT_EQ(st[2], 1) << "ports still due";
    dp.slow_ltl = -1;
    local_lines.clear();
    // Runs without a new trigger, so that only the port still marked is checked: the pass starts
    // and ends at 62.
    qk_ccheck_run();
    EXPECT_EQ(std::count(local_lines.begin(), local_lines.end(),
                         "Consistency check ended: started at ltl 62, ended at ltl 62, checked 1 ltls\n"),
              1);
    qk_ccheck_get_info(st);
    EXPECT_EQ(st[2], 0);
}

// The stop unwinds whatever is left: a second stop finds no heap, which is
// an assertion report, and returns.
TEST_F(Ccheck, a_stop_without_a_heap_asserts)
{
    const std::string assertion = "ASSERT  qk_ccheck_do_exit:  qk_ccheck_heap != QK_HEAP_NULL\n";
    auto reports_of_it = [&] { return std::count(local_lines.begin(), local_lines.end(), assertion); };
    // The first stop is the regular one and frees the port table; the second, below, is the one
    // that must assert.
    qk_ccheck_exit();
    EXPECT_EQ(qk_ccheck_port_table, nullptr);
    local_lines.clear();
    qk_ccheck_exit();
    EXPECT_EQ(reports_of_it(), 1);
    // The argument is the level at which the unwind starts. Level 1 still includes the heap and
    // asserts again, level 2 lies past it, and both return 1.
    EXPECT_EQ(qk_ccheck_do_exit(1), 1);
    EXPECT_EQ(reports_of_it(), 2) << "level 1 destroys the heap too";
    EXPECT_EQ(qk_ccheck_do_exit(2), 1);
    EXPECT_EQ(reports_of_it(), 2) << "level 2 does nothing";
    ASSERT_EQ(qk_ccheck_init(), 0);  // for the fixture's stop
}
