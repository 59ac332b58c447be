// The L2 agent on the recording call channel: its start and stop, the
// ageing ticks and reset clean-ups, and its handlers against a small MAC
// table that the double's answer hook keeps. Messages are built and read
// byte by byte here, not with the agent's codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_fte.h>

#include "aipc_qk.h"
#include "agents/l2/qk_l2_agent.h"
#include "agents/vxlan/qk_vxlan_agent.h"
#include "agents/l2/vff_cfg.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "core/dpa_agents.h"
#include "dpa_aipc_platform.h"
#include "fw_env.h"
#include "agents/l2/qk_l2agent.h"
#include "qk_agent_heap.h"
#include "qk_cpminfo_api.h"
#include "if_index.h"
#include "if_name.h"
#include "qk_log.h"
#include "qk_notify.h"
#include "qkdebug_flags.h"
#include "hsw_agents_dist_msgs.h"
#include "hsw_agents_msg_api.h"
#include "hsw_agents_vxlan_msgs.h"
#include "pc_msgs.h"
#include "qk_upacket.h"
#include "tlvu.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---- TLV16

struct rec {
    uint32_t type;
    bytes value;
};
// Appends the low n bytes of v, highest first: put(b, 0x1234, 2) shifts by 8 and then 0 and adds
// 12 34.
void put(bytes &b, uint32_t v, int n)
{
    for (int s = (n - 1) * 8; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
// Layout: a 4-byte count, then per record a 2-byte type, a 2-byte length and the value, all
// big-endian. Nested structures are made by passing the result of one call as the value of a
// record in another.
bytes t16(const std::vector<rec> &recs)
{
    bytes b;
    put(b, (uint32_t)recs.size(), 4);
    for (const rec &r : recs) {
        put(b, r.type, 2);
        put(b, (uint32_t)r.value.size(), 2);
        b.insert(b.end(), r.value.begin(), r.value.end());
    }
    return b;
}
bytes be(uint32_t v, int n = 4)
{
    bytes b;
    put(b, v, n);
    return b;
}
// Reads a big-endian number of whatever length the value has. An empty value gives 0, so
// num(field(...)) cannot tell a missing record from one that holds 0; of a value longer than four
// bytes the last four count.
uint32_t num(const bytes &b)
{
    uint32_t v = 0;
    for (uint8_t c : b)
        v = v << 8 | c;
    return v;
}
// Stops at the announced count or at the end of the bytes, whichever comes first. A record whose
// length runs past the end is dropped with all that follows, and fewer than 4 bytes give no
// records, so a damaged answer shows up as missing fields.
std::vector<rec> untlv16(const bytes &b)
{
    std::vector<rec> out;
    size_t at = 4;
    for (uint32_t i = 0, n = b.size() < 4 ? 0 : num(bytes(b.begin(), b.begin() + 4)); i < n && at + 4 <= b.size();
         i++) {
        uint32_t t = (uint32_t)b[at] << 8 | b[at + 1], l = (uint32_t)b[at + 2] << 8 | b[at + 3];
        at += 4;
        if (at + l > b.size())
            break;
        out.push_back({t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l))});
        at += l;
    }
    return out;
}
// The first record of the type wins, and a missing one gives an empty value. Nested values are
// reached by calls within calls, such as field(field(e, 406), 416).
bytes field(const bytes &b, uint32_t type)
{
    for (const rec &r : untlv16(b))
        if (r.type == type)
            return r.value;
    return {};
}
std::vector<bytes> fields(const bytes &b, uint32_t type)
{
    std::vector<bytes> v;
    for (const rec &r : untlv16(b))
        if (r.type == type)
            v.push_back(r.value);
    return v;
}
// Overwrites n bytes in place, low byte first, so b must already reach at + n. It is used for the
// data-path records and the raw blocks inside messages, where put would write the wrong byte
// order.
void le(bytes &b, size_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}
// Reads in host byte order, as the data-path records are laid out; message fields are read with
// num instead.
uint32_t rd32(const bytes &b, size_t at)
{
    uint32_t v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// The number sits in the last two bytes: mac_of(300) ends in 01 2c. For n below 256 the last byte
// alone identifies the entry, which the filter test uses.
bytes mac_of(uint32_t n) { return {0x02, 0x65, 0, 0, (uint8_t)(n >> 8), (uint8_t)n}; }

struct l2e {
    bytes mac;
    uint32_t vlan = 0, if_index = 0, flags = 0;
};
// The MAC travels as six records of type 47 with one byte each, not as one six-byte value, so the
// order of these records is the order of the MAC bytes.
bytes entry_tlv(const l2e &e)
{
    std::vector<rec> r;
    for (uint8_t c : e.mac)
        r.push_back({47, {c}});
    r.push_back({3, be(e.vlan, 2)});
    r.push_back({148, be(0)});
    r.push_back({157, be(0)});
    r.push_back({2, be(e.if_index)});
    r.push_back({45, be(0)});
    r.push_back({46, be(e.flags)});
    return t16(r);
}
struct got_entry {
    bytes mac;
    uint32_t vlan = 0, swbd = 0, remote = 0, if_index = 0, age = 0, flags = 0;
};
// Rebuilds the MAC by appending the one-byte records of type 47 in order. Types it does not know
// are passed over and absent ones leave 0.
got_entry entry_of(const bytes &v)
{
    got_entry e;
    for (const rec &r : untlv16(v)) {
        if (r.type == 47 && r.value.size() == 1)
            e.mac.push_back(r.value[0]);
        else if (r.type == 3)
            e.vlan = num(r.value);
        else if (r.type == 148)
            e.swbd = num(r.value);
        else if (r.type == 157)
            e.remote = num(r.value);
        else if (r.type == 2)
            e.if_index = num(r.value);
        else if (r.type == 45)
            e.age = num(r.value);
        else if (r.type == 46)
            e.flags = num(r.value);
    }
    return e;
}

struct get_mac {
    uint32_t cookie_valid = 0, swbd = 0;
    // The positions the tests set in cli: byte 0 static only, 1 dynamic only, 2 MAC given with the
    // MAC at 14, 3 interface given with its index at 8, 4 VLAN given with the VLAN at 6, 5 module
    // given with its number at 12, 20 secure only. The numbers are little-endian. A default
    // request selects nothing and so walks the whole host.
    bytes cookie = bytes(11), cli = bytes(40);
    uint8_t option = 0, count_only = 0, by_name = 0;
    std::string name;
    uint16_t sdb = 0;
    bytes body() const
    {
        // A six-byte block whose last two bytes hold the software BD, low byte first; the per-VLAN
        // read takes its domain from here.
        bytes f85(6);
        le(f85, 4, sdb, 2);
        std::vector<rec> r = {{9, be(0x99)}, {83, be(0)}, {80, be(cookie_valid)}, {67, cookie}, {84, cli},
                              {85, f85}, {154, be(swbd)}};
        // The name record is left out when there is no name, and otherwise carries its terminating
        // zero.
        if (!name.empty()) {
            bytes n(name.begin(), name.end());
            n.push_back(0);
            r.push_back({149, n});
        }
        r.push_back({155, {option}});
        r.push_back({156, {by_name}});
        r.push_back({166, {count_only}});
        return t16(r);
    }
};
struct page {
    bool answered = false;
    uint32_t token = 0, done = 0, count = 0, cookie_valid = 0, swbd = 0, vlan = 0, total = 0, capacity = 0;
    bytes cookie;
    std::vector<got_entry> entries;
};
// Exactly one answer is expected. With none or several, answered stays false and the rest keeps
// its zeros, so a test should look at answered before it reads a zero as a result.
page page_of(const std::vector<bytes> &answers)
{
    page p;
    if (answers.size() != 1)
        return p;
    p.answered = true;
    for (const rec &r : untlv16(answers[0])) {
        switch (r.type) {
        case 9: p.token = num(r.value); break;
        case 80: p.cookie_valid = num(r.value); break;
        case 67: p.cookie = r.value; break;
        case 82: p.done = num(r.value); break;
        case 52: p.count = num(r.value); break;
        case 154: p.swbd = num(r.value); break;
        case 3: p.vlan = num(r.value); break;
        case 167: p.total = num(r.value); break;
        case 168: p.capacity = num(r.value); break;
        case 44: p.entries.push_back(entry_of(r.value)); break;
        default: break;
        }
    }
    return p;
}

// ---- a data path: VLAN domains, segment domains and their MAC tables

struct fake_dp {
    std::map<uint32_t, uint32_t> swbd_hwbd;           // software BD -> HWBD
    std::set<uint32_t> vlans, segments;               // software BDs of VLANs, HWBDs of segments
    std::map<uint32_t, std::vector<qk_fte>> table;    // HWBD -> entries in walk order
    std::map<uint32_t, uint32_t> ltl_if;              // LTL -> interface index
    std::map<uint32_t, uint32_t> pvlan_primary;       // secondary VLAN -> primary
    std::set<uint32_t> valid_ports, idle_ports;
    // Tests change this to 244 to make the card the gateway card; 120 is an ordinary one.
    uint32_t card_type = 120;
    // card is the number that lveth puts into its interface indexes, and the two must agree or the
    // ports look like another card's. per_call bounds the entries one batch call visits; the
    // default is larger than any table here, so a batch normally ends for other reasons.
    uint32_t card = 5, bd_timeout = 300, per_call = 1000;
    uint32_t flush_calls = 0;

    // A linear reverse lookup. 0 stands for an unknown domain, so no software BD numbered 0 may be
    // put in the map.
    uint32_t hwbd_swbd(uint32_t hwbd) const
    {
        for (auto &[s, h] : swbd_hwbd)
            if (h == hwbd)
                return s;
        return 0;
    }
    // Plays the data path for one call. b1 is both request and reply, c.key selects the object and
    // st receives the status: 0 for success, 3 or 4 when nothing fits. The result tells whether
    // the opcode was handled here at all; for false, st is not touched.
    bool answer(const dpadbl::call &c, void *b1, uint32_t, void *b2, uint32_t, uint32_t *st)
    {
        uint8_t *p = static_cast<uint8_t *>(b1);
        auto w32 = [&](uint32_t v) { memcpy(p, &v, 4); };
        switch (c.opcode) {
        case L2_OP_GET_HWBD_FOR_SWBD: {
            // The software BD is read from byte 36 before the reply is written to byte 0 of the
            // same buffer.
            uint32_t s;
            memcpy(&s, p + 36, 4);
            auto it = swbd_hwbd.find(s);
            *st = it == swbd_hwbd.end() ? 3 : 0;
            w32(it == swbd_hwbd.end() ? 0 : it->second);
            return true;
        }
        case L2_OP_VLAN_GET_EXACT_HWBD: {
            uint16_t v;
            memcpy(&v, p + 4, 2);
            // The number must be known as a domain and be a VLAN; a segment's software BD such as
            // 5001 is refused here. The buffer keeps its content on refusal.
            auto it = swbd_hwbd.find(v);
            *st = it == swbd_hwbd.end() || !vlans.count(v) ? 3 : 0;
            if (*st == 0)
                w32(it->second);
            return true;
        }
        case L2_OP_GET_HWBD_FOR_BDNAME: {
            std::string n(reinterpret_cast<char *>(p + 44));
            // One name is known. Another still succeeds with status 0 but with HWBD 0 and software
            // BD 0, so a caller has to look at the HWBD to see that the name was not found.
            uint32_t h = n == "seg-a" ? swbd_hwbd[5001] : 0;
            w32(h);
            uint32_t s = h ? 5001 : 0;
            memcpy(p + 36, &s, 4);
            *st = 0;
            return true;
        }
        case L2_OP_GET_NEXT_VLAN: {
            // Both 0xffffffff and 0 start the walk at the lowest VLAN. With 10 and 20 present, the
            // keys 0, 10 and 20 give 10, 20 and then status 3.
            auto it = vlans.upper_bound(c.key == 0xffffffffu ? 0 : c.key);
            if (c.key == 0)
                it = vlans.begin();
            *st = it == vlans.end() ? 3 : 0;
            if (*st == 0)
                w32(*it);
            return true;
        }
        case L2_OP_GET_NEXT_SEG_HWBD: {
            // Returns the first segment above the key, so key 0 starts the walk and the last HWBD
            // ends it with status 3.
            auto it = segments.upper_bound(c.key);
            *st = it == segments.end() ? 3 : 0;
            if (*st == 0)
                w32(*it);
            return true;
        }
        case L2_OP_GET_BD_INFO: {
            // The 180-byte record is cleared first, so members that are not set read as 0. The
            // software BD goes to byte 36 and byte 40 marks a segment.
            memset(p, 0, 180);
            w32(c.key);
            uint32_t s = hwbd_swbd(c.key);
            memcpy(p + 36, &s, 4);
            p[40] = segments.count(c.key) ? 1 : 0;
            *st = s ? 0 : 4;
            return true;
        }
        case L2_OP_GET_PORT_IF_INDEX: {
            // An unknown LTL gives status 4 and writes nothing, so an agent that used the buffer
            // regardless would send stale bytes as the index.
            auto it = ltl_if.find(c.key);
            *st = it == ltl_if.end() ? 4 : 0;
            if (*st == 0)
                w32(it->second);
            return true;
        }
        case L2_OP_GET_CARD_NUMBER:
            w32(card);
            *st = 0;
            return true;
        case L2_OP_GET_BD_FT_TIMEOUT:
            w32(bd_timeout);
            *st = table.count(c.key) ? 0 : 4;
            return true;
        case L2_OP_GET_BD_FT_ENTRY_COUNT:
            w32((uint32_t)table[c.key].size());
            *st = 0;
            return true;
        case L2_OP_GET_NUM_FT_ENTRIES: {
            // The total over all domains is a 64-bit number, unlike the 32-bit count of one
            // domain.
            uint64_t n = 0;
            for (auto &[h, v] : table)
                n += v.size();
            memcpy(p, &n, 8);
            *st = 0;
            return true;
        }
        case L2_OP_LOOKUP_PVLAN_TABLE: {
            // The VLAN comes in at byte 2 and its primary goes out at byte 0. A VLAN outside the
            // map is reported as its own primary with status 0, so "not private" is seen by
            // comparing the two and not by the status.
            uint16_t v;
            memcpy(&v, p + 2, 2);
            uint16_t pri = pvlan_primary.count(v) ? (uint16_t)pvlan_primary[v] : v;
            memcpy(p, &pri, 2);
            *st = 0;
            return true;
        }
        case L2_OP_GET_PORT_INFO: {
            // The key may carry the bit 0x2000000 on top of the LTL; it is masked off before the
            // lookup. The index is the LTL plus 0x1000, so a test can get the port back from an
            // answer.
            uint32_t ltl = c.key & ~0x2000000u;
            *st = valid_ports.count(ltl) ? 0 : 4;
            uint32_t ifx = 0x1000 + ltl;
            memcpy(p + 4, &ifx, 4);
            return true;
        }
        case L2_OP_L2LISP_GET_PORT_STATS: {
            memset(p, 0, 52);
            // The counters equal the LTL, which shows whether an answer's record belongs to its
            // port. An idle port has 0 in both but still 7 in the member at 16, so a check for any
            // nonzero member would wrongly report it.
            uint32_t v = idle_ports.count(c.key) ? 0 : c.key;
            memcpy(p, &v, 4);          // unicast encapsulations
            memcpy(p + 44, &v, 4);     // drops
            uint32_t other = 7;
            memcpy(p + 16, &other, 4);  // a counter that does not count
            *st = 0;
            return true;
        }
        case L2_OP_CARD_GET_TYPE:
            w32(card_type);
            *st = 0;
            return true;
        case L2_OP_GET_NEXT_BD_FT_ENTRIES: return batch(c.key, p, st);
        case L2_OP_FT_FLUSH_LIST: return flush(c.key, static_cast<uint8_t *>(b2), st);
        case L2_OP_ADD_BD_FT_ENTRY: {
            if (!table.count(c.key)) {
                *st = 4;
                return true;
            }
            // The entry is taken from the recorded input. It is appended without a search for the
            // same MAC, so a table's order is the order of the installs, and the tests index it
            // that way.
            qk_fte f;
            memcpy(&f, c.in.data(), sizeof f);
            table[c.key].push_back(f);
            *st = 0;
            return true;
        }
        case L2_OP_REMOVE_BD_FT_ENTRY: {
            auto &v = table[c.key];
            qk_fte f;
            memcpy(&f, c.in.data(), sizeof f);
            // The MAC alone identifies the entry within its domain; the first match is removed,
            // and none gives status 3.
            auto it = std::find_if(v.begin(), v.end(), [&](const qk_fte &e) { return !memcmp(e.mac, f.mac, 6); });
            *st = it == v.end() ? 3 : 0;
            if (it != v.end())
                v.erase(it);
            return true;
        }
        case L2_OP_GET_NEXT_VALID_PORT: {
            // 0xffffffff asks for the lowest port. It needs its own case because nothing lies
            // above that key and the plain lookup would end the walk at once.
            auto it = valid_ports.upper_bound(c.key);
            if (c.key == 0xffffffffu)
                it = valid_ports.begin();
            *st = it == valid_ports.end() ? 3 : 0;
            if (*st == 0)
                w32(*it);
            return true;
        }
        default: return false;
        }
    }
    // Entries after the resume MAC, at most per_call of them visited.
    bool batch(uint32_t hwbd, uint8_t *p, uint32_t *st)
    {
        auto it = table.find(hwbd);
        if (it == table.end()) {
            *st = 4;
            return true;
        }
        const std::vector<qk_fte> &v = it->second;
        // The request buffer holds the resume MAC at 0, the done byte at 6, the HWBD at 8, the
        // count at 12 and entries of 44 bytes from 16. The count is the number wanted on entry and
        // the number delivered on return.
        uint32_t want;
        memcpy(&want, p + 12, 4);
        size_t from = 0;
        static const uint8_t zero[6] = {};
        // A zero MAC starts at the head of the table. Otherwise the walk resumes behind the entry
        // with that MAC; a MAC that is not in the table also starts from the head.
        if (memcmp(p, zero, 6) != 0) {
            for (size_t i = 0; i < v.size(); i++)
                if (!memcmp(v[i].mac, p, 6))
                    from = i + 1;
        }
        uint32_t n = 0;
        size_t i = from;
        for (; i < v.size() && n < want && i - from < per_call; i++) {
            qk_fte e = v[i];
            // The clock is fixed at 1000, so an entry's age is 1000 minus its start time.
            e.now = 1000;
            memcpy(p + 16 + n * 44, &e, 44);
            n++;
            // The MAC of the last delivered entry becomes the resume point of the next call; when
            // nothing is delivered the old one stays.
            memcpy(p, e.mac, 6);
            memcpy(p + 8, &hwbd, 4);
        }
        memcpy(p + 12, &n, 4);
        // Done needs the end of the table and room left over. If 32 entries exactly meet a request
        // for 32, done stays 0 and the caller learns the end from a further, empty call.
        p[6] = i >= v.size() && n < want ? 1 : 0;
        *st = 0;
        return true;
    }
    bool flush(uint32_t hwbd, uint8_t *out, uint32_t *st)
    {
        flush_calls++;
        for (auto &[h, v] : table) {
            // HWBD 0 means every domain.
            if (hwbd && h != hwbd)
                continue;
            // Static, secure and private-VLAN entries survive a flush; learned ones go.
            v.erase(std::remove_if(v.begin(), v.end(),
                                   [](const qk_fte &e) {
                                       return !(e.flags & (QK_FTE_F_STATIC | QK_FTE_F_SECURE | QK_FTE_F_PVLAN));
                                   }),
                    v.end());
        }
        // The entries are already gone after the first call, but done is reported on even calls,
        // which makes the agent show that it repeats the call until told to stop.
        out[6] = flush_calls % 2 == 0;  // done on every second call
        *st = 0;
        return true;
    }
};

// The start time varies with the number: entry 1 starts at 999 and so has age 1 at the double's
// time of 1000. The other members are 0 until a test sets them.
qk_fte learned(uint32_t n, uint32_t ltl, uint8_t flags = 0)
{
    qk_fte e;
    memset(&e, 0, sizeof e);
    e.ltl = ltl;
    bytes m = mac_of(n);
    memcpy(e.mac, m.data(), 6);
    e.flags = flags;
    e.start_time = 1000 - n % 100;
    return e;
}

// The card number 5 goes to bit 16 and the port to bit 4: lveth(1) is 0x1B050010. Adding 1 << 16
// makes it a port of card 6.
uint32_t lveth(uint32_t port) { return 0x1B000000u | 5u << 16 | port << 4; }

}  // namespace

namespace {

std::string log_text;
// Appends to log_text without clearing it, so a test empties the text before it installs this hook
// and takes the hook out afterwards.
uint32_t keep_log(uint32_t, qk_log_entry_t *e)
{
    log_text += e->text;
    return 0;
}

}  // namespace

class L2AgentTest : public FwTest {
protected:
    fake_dp fdp;

    void SetUp() override
    {
        FwTest::SetUp();
        // Two VLANs and one segment: software BDs 10 and 20 map to HWBDs 110 and 120, and 5001
        // maps to 300. Number 30 has no domain, and tests use it for that case.
        fdp.swbd_hwbd = {{10, 110}, {20, 120}, {5001, 300}};
        fdp.vlans = {10, 20};
        fdp.segments = {300};
        fdp.table = {{110, {}}, {120, {}}, {300, {}}};
        fdp.ltl_if = {{50, lveth(0)}, {51, lveth(1)}, {18, 0x1a000000}};
        // The hook refers to this fixture's tables, so TearDown has to remove it before the
        // fixture goes away. Changes a test makes to fdp take effect on the next call.
        dpadbl::dp().answer = [this](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2,
                                     uint32_t *st) { return fdp.answer(c, b1, l1, b2, l2, st); };
        global_config.mac_aging_timer = 300;
        ASSERT_EQ(qk_l2_agent_init(), 0);
        // Calls made during the start are dropped, so a test counts just its own.
        dpadbl::dp().calls.clear();
        // Taken after the start because the running agent keeps objects of its own; deliver
        // compares with this number after each message.
        heap_at_start = qk_agent_heap->objects;
    }
    void TearDown() override
    {
        // The agent stops while the double still answers, because stopping pushes a VDP set to the
        // data path.
        qk_l2_agent_exit();
        dpadbl::dp().answer = nullptr;
        FwTest::TearDown();
    }
    uint32_t heap_at_start = 0;

    // Sends one message the way a received frame arrives and returns the payloads of what was sent
    // during it. The sends are cleared first, so an empty result means that no answer was given to
    // this message.
    std::vector<bytes> deliver(uint32_t opcode, const bytes &payload)
    {
        fwt::sends().clear();
        bytes msg = fwt::hzq(opcode, 0x11, payload);
        // The buffer has at least the normal receive size and grows when the message with its
        // frame header is larger.
        uint32_t size = std::max<uint32_t>(DPA_AIPC_RX_BUF, (uint32_t)(AIPC_FRAME_DATA_OFF + msg.size()));
        qk_upacket_t *p = qk_alloc_upacket();
        p->pkt = qk_platform_alloc_packet(size);
        p->bufsize = size;
        memset(p->pkt, 0xAA, 6);
        // The source MAC is the supervisor's, as in a frame that came from it; the destination
        // bytes are filler.
        memcpy(p->pkt + 6, fwt::SUP_MAC, 6);
        memcpy(p->pkt + AIPC_FRAME_DATA_OFF, msg.data(), msg.size());
        p->start = p->mac = p->pkt;
        p->cur = p->pkt + AIPC_FRAME_DATA_OFF;
        p->length = (int32_t)(AIPC_FRAME_DATA_OFF + msg.size());
        p->dev = aipc_physical_dev;
        qk_hzq_req_t req = fwt::req_of(p);
        qk_agent_process_msg(&req);
        EXPECT_EQ(qk_agent_heap->objects, heap_at_start) << "agent heap back at its start, opcode " << opcode;
        std::vector<bytes> out;
        for (const fwt::sent &s : fwt::sends())
            out.emplace_back(s.msg.begin() + 44, s.msg.end());
        return out;
    }
    page read(const get_mac &g, uint32_t opcode = HZQ_OPC_HSW_MGR_GET_MAC) { return page_of(deliver(opcode, g.body())); }
    // Follows a paged read: each answer's cookie, its valid mark and the software BD go into the
    // next request, and the selectors stay the same. It ends on done or on a missing answer, and
    // after ten pages at the latest, so an agent that never says done fails a page count instead
    // of hanging the test.
    std::vector<page> walk(get_mac g, uint32_t opcode = HZQ_OPC_HSW_MGR_GET_MAC)
    {
        std::vector<page> pages;
        for (int i = 0; i < 10; i++) {
            page p = read(g, opcode);
            pages.push_back(p);
            if (!p.answered || p.done)
                break;
            g.cookie_valid = p.cookie_valid;
            g.cookie = p.cookie;
            g.swbd = p.swbd;
        }
        return pages;
    }
    size_t calls_of(uint16_t op) { return dpadbl::calls_of(op).size(); }
};

TEST_F(L2AgentTest, StartPushesAnEmptyVdpSetAndStopUnregistersAndPushesAgain)
{
    // Stops the agent that SetUp started; it is started again below, so TearDown finds a running
    // one.
    qk_l2_agent_exit();
    std::vector<dpadbl::call> push = dpadbl::calls_of(L2_OP_SET_ORLEN_VDP_VLANS);
    ASSERT_EQ(push.size(), 1u);
    // A 4-byte length of 512 and a bitmap of 512 bytes, one bit for each of 4096 VLANs.
    ASSERT_EQ(push[0].in.size(), 516u);
    EXPECT_EQ(push[0].flags, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT) << "a counted operation";
    EXPECT_EQ(rd32(push[0].in, 0), 512u);
    EXPECT_TRUE(std::all_of(push[0].in.begin() + 4, push[0].in.end(), [](uint8_t b) { return b == 0; }));
    qk_agent_handler_t h = nullptr;
    EXPECT_NE(qk_agent_lookup_handler(HZQ_OPC_HSW_MGR_GET_MAC, &h), 0) << "handlers removed";
    EXPECT_EQ(qk_notify_table[QK_DP_NOTIFY_SMAC_BATCH].count, 0u);
    EXPECT_EQ(l2_age_timer, 0u);
    EXPECT_EQ(arp_age_timer, 0u);
    EXPECT_EQ(qk_vdp_is_enabled_on_vlan(100), 0);
    ASSERT_EQ(qk_l2_agent_init(), 0);
    EXPECT_EQ(qk_notify_table[QK_DP_NOTIFY_SMAC_BATCH].count, 1u);
    // The registered length is that of a whole batch: a 4-byte count and ten records of 36 bytes.
    EXPECT_EQ(qk_notify_table[QK_DP_NOTIFY_SMAC_BATCH].length[0], 364u);
    EXPECT_NE(l2_age_timer, 0u);
    EXPECT_NE(arp_age_timer, 0u);
    for (uint32_t op : {HZQ_OPC_HSW_AGENTS_BD_CREATE, HZQ_OPC_HSW_MGR_GET_MAC, HZQ_OPC_HSW_MGR_SDB_GET_MAC,
                        HZQ_OPC_L2FMC_FLUSH_BD_MULTI_PORT, HZQ_OPC_HSW_MGR_STATIC_MAC_REQ,
                        HZQ_OPC_HSW_MGR_DNLD_SMLIST_CFG, HZQ_OPC_VFF_SET_CONFIG})
        EXPECT_EQ(qk_agent_lookup_handler(op, &h), 0) << op;
    // The empty handlers take their messages and answer nothing.
    EXPECT_TRUE(deliver(HZQ_OPC_UUFB_SET, t16({{9, be(1)}})).empty());
}

// The L2 tick ages every domain unless the ageing time is 0; the ARP tick
// fails when the data path does not age ARP.
TEST_F(L2AgentTest, AgeingTicks)
{
    EXPECT_EQ(qk_l2_aging_timer_handler(nullptr), 0);
    std::vector<dpadbl::call> age = dpadbl::calls_of(L2_OP_AGE_BD);
    ASSERT_EQ(age.size(), 1u);
    // One call with key 0xffff stands for all the domains; the handler does not walk them.
    EXPECT_EQ(age[0].key, 0xffffu);
    EXPECT_EQ(age[0].in, bytes(4));
    global_config.mac_aging_timer = 0;
    // Without this the call from the first tick would still be in the record and hide that ageing
    // time 0 makes none.
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_l2_aging_timer_handler(nullptr), 0);
    EXPECT_TRUE(dpadbl::dp().calls.empty());

    EXPECT_EQ(qk_arp_aging_timer_handler(nullptr), 0);
    ASSERT_EQ(calls_of(L2_OP_ARP_AGE), 1u);
    EXPECT_EQ(dpadbl::calls_of(L2_OP_ARP_AGE)[0].key, 0xffffu);
    // The data path's status 2 is not passed on; the handler reports 1.
    dpadbl::dp().fail[L2_OP_ARP_AGE] = 2;
    EXPECT_EQ(qk_arp_aging_timer_handler(nullptr), 1);

    // Restarting with 600 leaves l2_age at 60, a tenth of it, and a timer running.
    EXPECT_EQ(qk_restart_timer(600), 0);
    EXPECT_EQ(l2_age, 60);
    EXPECT_NE(l2_age_timer, 0u);
}

TEST_F(L2AgentTest, ResetCleanUps)
{
    fdp.valid_ports = {18, 50, 1040};
    // The port walk begins with 0xffffffff and ends when the step after 1040 finds nothing, and
    // that step's status 3 is what the function returns. A caller must not read it as a failure.
    EXPECT_EQ(qk_pvlan_cleanup(1), 3) << "the status of the step past the last valid port";
    qk_psec_cleanup(1);
    qk_drop_cleanup(1);
    std::vector<std::pair<uint16_t, uint32_t>> seen;
    for (const dpadbl::call &c : dpadbl::dp().calls)
        seen.emplace_back(c.opcode, c.key);
    // The expected order: one call 174, then a step (25) before each port's call (169), with the
    // step repeated from the port just handled. The other two clean-ups add one call each.
    std::vector<std::pair<uint16_t, uint32_t>> want = {
        {174, 0}, {25, 0xffffffffu}, {169, 18}, {25, 18}, {169, 50}, {25, 50}, {169, 1040}, {25, 1040}, {229, 0}, {677, 0}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(rd32(dpadbl::calls_of(169)[0].in, 0), 1u);
    dpadbl::dp().calls.clear();
    // With argument 0 the functions do nothing, which the empty call record below shows.
    EXPECT_EQ(qk_pvlan_cleanup(0), 0);
    qk_psec_cleanup(0);
    qk_drop_cleanup(0);
    EXPECT_TRUE(dpadbl::dp().calls.empty());
}

TEST_F(L2AgentTest, HelpersOfTheMacTables)
{
    // 18 bytes are just enough for the longest text, "SECURE PVLAN DROP" with 17 characters and
    // its terminator.
    char buf[18];
    struct {
        uint8_t flags;
        // Flags 0 and 1 read as None, whereas 2 names no owner and is not None either: it gives an
        // empty text. Several owners are joined with spaces.
        const char *text;
    } owners[] = {{0x1c, "SECURE PVLAN DROP"}, {0x01, "None"}, {0x00, "None"}, {0x02, ""}, {0x10, "DROP"}};
    for (auto &o : owners) {
        qk_get_mac_app_owner(o.flags, buf, sizeof buf);
        EXPECT_STREQ(buf, o.text) << (int)o.flags;
    }
    fdp.pvlan_primary = {{20, 10}};
    // The starting values show what gets written: for VLAN 20 both change, while for VLAN 30,
    // which has no primary of its own, the primary keeps 77 and the secondary mark is set to 0.
    uint32_t primary = 77, secondary = 9;
    qk_get_primary_vlan_info(20, &primary, &secondary);
    EXPECT_EQ(primary, 10u);
    EXPECT_EQ(secondary, 1u);
    primary = 77;
    qk_get_primary_vlan_info(30, &primary, &secondary);
    EXPECT_EQ(primary, 77u);
    EXPECT_EQ(secondary, 0u);
}

// 70 entries page 32, 32 and 6 with cookies; exactly 32 give 32 and then
// an empty page; the walk goes on from the VLANs into the segments.
TEST_F(L2AgentTest, GetMacPagesWithCookies)
{
    for (uint32_t i = 1; i <= 70; i++)
        fdp.table[110].push_back(learned(i, 50));
    get_mac g;
    // Option 1 together with the VLAN mark and VLAN 10 limits the read to that domain.
    g.option = 1;
    g.cli[4] = 1;
    le(g.cli, 6, 10, 2);
    std::vector<page> pages = walk(g);
    ASSERT_EQ(pages.size(), 3u);
    uint32_t sizes[] = {32, 32, 6};
    std::vector<bytes> macs;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pages[i].count, sizes[i]);
        ASSERT_EQ(pages[i].entries.size(), sizes[i]);
        EXPECT_EQ(pages[i].done, i == 2 ? 1u : 0u);
        EXPECT_EQ(pages[i].token, 0x99u);
        for (const got_entry &e : pages[i].entries) {
            macs.push_back(e.mac);
            EXPECT_EQ(e.vlan, 10u);
            EXPECT_EQ(e.swbd, 0u);
            EXPECT_EQ(e.if_index, lveth(0));
        }
    }
    // The cookie holds the VLAN in bytes 2 and 3, low byte first, and from byte 5 the last MAC
    // sent, here entry 32. The next page starts behind that entry.
    EXPECT_EQ(pages[0].cookie_valid, 1u);
    EXPECT_EQ(pages[0].cookie[2] | pages[0].cookie[3] << 8, 10);
    EXPECT_EQ(bytes(pages[0].cookie.begin() + 5, pages[0].cookie.end()), mac_of(32));
    // Entries 1 to 70 in order across the pages prove that no entry is lost or sent twice where
    // one page meets the next.
    for (uint32_t i = 0; i < 70; i++)
        EXPECT_EQ(macs[i], mac_of(i + 1));

    // With exactly 32 entries the first page is full before the end is seen, so it says done 0 and
    // the empty second page says done 1.
    fdp.table[110].resize(32);
    pages = walk(g);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].count, 32u);
    EXPECT_EQ(pages[0].done, 0u);
    EXPECT_EQ(pages[1].count, 0u);
    EXPECT_EQ(pages[1].done, 1u);

    // The whole host: VLAN 10's 32, VLAN 20's 1, then the segment's 2, each
    // segment entry with VLAN 0 and its software BD; a data path that visits
    // only 5 entries a call still fills the pages.
    fdp.per_call = 5;
    fdp.table[120].push_back(learned(200, 51, QK_FTE_F_STATIC));
    fdp.table[300].push_back(learned(300, 18));
    fdp.table[300].push_back(learned(301, 0, QK_FTE_F_STATIC | QK_FTE_F_DROP));
    // Stored in the table's byte order; the answer gives the address as 0x0a000001, with its bytes
    // turned round.
    fdp.table[300].back().ip = 0x0100000a;
    pages = walk(get_mac{});
    ASSERT_EQ(pages.size(), 2u);
    // A page is filled although the data path hands out at most five entries per call, so the
    // agent keeps asking until it has 32 or reaches the end.
    EXPECT_EQ(pages[0].count, 32u);
    EXPECT_EQ(pages[1].count, 3u);
    ASSERT_EQ(pages[1].entries.size(), 3u);
    EXPECT_EQ(pages[1].entries[0].vlan, 20u);
    // The table's static flag is reported as 0x10, and static with drop as 0x2010; the numbers in
    // answers are not the table's own flag bits.
    EXPECT_EQ(pages[1].entries[0].flags, 0x10u);
    EXPECT_EQ(pages[1].entries[0].age, 0u) << "static entries do not age";
    EXPECT_EQ(pages[1].entries[1].vlan, 0u);
    EXPECT_EQ(pages[1].entries[1].swbd, 5001u);
    EXPECT_EQ(pages[1].entries[1].if_index, 0x1a000000u);
    EXPECT_EQ(pages[1].entries[2].flags, 0x2010u);
    EXPECT_EQ(pages[1].entries[2].if_index, 0u);
    EXPECT_EQ(pages[1].entries[2].remote, 0x0a000001u);
}

// Requests that name nothing answer done 1 and no entries.
TEST_F(L2AgentTest, GetMacRequestsThatNameNothing)
{
    fdp.table[110].push_back(learned(1, 50));
    auto empty_done = [&](const get_mac &g, const char *what) {
        // Such a request is still answered. Done 1 with no entries tells the requester to stop,
        // which silence would not.
        page p = read(g);
        ASSERT_TRUE(p.answered) << what;
        EXPECT_EQ(p.done, 1u) << what;
        EXPECT_EQ(p.count, 0u) << what;
        EXPECT_TRUE(p.entries.empty()) << what;
    };
    get_mac g;
    g.option = 1;
    g.cli[4] = 1;
    le(g.cli, 6, 30, 2);
    empty_done(g, "a VLAN without a domain");
    get_mac m;
    // Modules are counted from 1 and cards from 0, so card 5 answers to module 6 and treats module
    // 5 as someone else.
    m.cli[5] = 1;
    le(m.cli, 12, 5, 2);
    empty_done(m, "module 5 on card 5");
    le(m.cli, 12, 6, 2);
    EXPECT_EQ(read(m).count, 1u) << "module 6 is card 5";
    get_mac both;
    both.cookie_valid = 1;
    // A cookie can continue in a VLAN or in a segment but not in both; this one names VLAN 10 and
    // software BD 5001.
    le(both.cookie, 2, 10, 2);
    both.swbd = 5001;
    empty_done(both, "a cookie with both a VLAN and a software BD");
    get_mac opt3;
    opt3.option = 3;
    empty_done(opt3, "option 3");
    // Another opcode and an undecodable payload: dropped.
    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_GET_MAC, bytes{0, 0, 0, 5, 1}).empty());
    // Called directly, because the dispatcher would pick the handler that belongs to the opcode.
    // The handler compares the opcode itself and returns -1.
    EXPECT_EQ(qk_l2_agent_get_mac(nullptr, HZQ_OPC_HSW_MGR_SDB_GET_MAC, nullptr, 0), -1);
}

// "VLAN given" selects only when it is 1: with 2 the whole host is walked,
// and option 1 names no VLAN.
TEST_F(L2AgentTest, GetMacVlanGivenSelectsOnlyOnOne)
{
    fdp.table[110] = {learned(1, 50)};
    fdp.table[120] = {learned(2, 50)};
    get_mac g;
    // Byte 4 is a mark with the value 2 here, and the VLAN number 10 beside it must then be
    // ignored.
    g.cli[4] = 2;
    le(g.cli, 6, 10, 2);
    page p = read(g);
    EXPECT_EQ(p.done, 1u);
    ASSERT_EQ(p.entries.size(), 2u) << "both VLANs";
    EXPECT_EQ(p.entries[1].vlan, 20u);
    g.option = 1;
    p = read(g);
    EXPECT_EQ(p.done, 1u);
    EXPECT_TRUE(p.entries.empty()) << "option 1 without a VLAN given";
    g.cli[4] = 1;
    EXPECT_EQ(read(g).entries.size(), 1u);
}

// An entry whose port has no interface index (operation 27 fails) is sent
// with interface index 0, not what the buffer held before.
TEST_F(L2AgentTest, GetMacEntryOfAPortWithoutIndexCarriesZero)
{
    // LTL 60 is missing from the double's port map, so its lookup fails without writing an index;
    // LTL 50 behind it shows that the walk goes on.
    fdp.table[110].push_back(learned(1, 60));
    fdp.table[110].push_back(learned(2, 50));
    get_mac g;
    page p = read(g);
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].if_index, 0u);
    EXPECT_EQ(p.entries[1].if_index, lveth(0));
}

TEST_F(L2AgentTest, GetMacFiltersAndCounts)
{
    // Numbers 1 and 3 are learned, 2 is static and 4 is secure. Numbers 1 and 2 are on the first
    // port, 3 and 4 on the second.
    fdp.table[110] = {learned(1, 50), learned(2, 50, QK_FTE_F_STATIC), learned(3, 51),
                      learned(4, 51, QK_FTE_F_SECURE)};
    struct row {
        int kind;  // 1 dynamic only, 2 static only, 3 secure only, 4 interface lveth(1), 5 MAC 3
        std::vector<uint32_t> macs;
    } rows[] = {{1, {1, 3, 4}}, {2, {2}}, {3, {4}}, {4, {3, 4}}, {5, {3}}};
    // Number 4 passes the dynamic filter as well as the secure one: secure entries count as
    // dynamic because they are not static.
    for (const row &r : rows) {
        get_mac g;
        g.option = 1;
        g.cli[4] = 1;
        le(g.cli, 6, 10, 2);
        if (r.kind == 1)
            g.cli[1] = 1;
        if (r.kind == 2)
            g.cli[0] = 1;
        if (r.kind == 3)
            g.cli[20] = 1;
        if (r.kind == 4) {
            g.cli[3] = 1;
            le(g.cli, 8, lveth(1), 4);
        }
        if (r.kind == 5) {
            g.cli[2] = 1;
            bytes m = mac_of(3);
            std::copy(m.begin(), m.end(), g.cli.begin() + 14);
        }
        page p = read(g);
        std::vector<uint32_t> got;
        // The last MAC byte is the entry's number, since the numbers here are below 256.
        for (const got_entry &e : p.entries)
            got.push_back(e.mac[5]);
        EXPECT_EQ(got, r.macs) << r.kind;
    }
    // The fourth entry is the secure one, and the answer reports that as 0x20.
    EXPECT_EQ(page_of(deliver(HZQ_OPC_HSW_MGR_GET_MAC, get_mac{}.body())).entries[3].flags, 0x20u);

    // Count-only asks by their selectors: 598 for none, 10 for a VLAN, 1046
    // for a VLAN with a filter, 1047 for a filter alone.
    fdp.table[120] = {learned(9, 50)};
    struct count_row {
        bool vlan, dynamic;
        uint16_t op;
    } counts[] = {{false, false, 598}, {true, false, 10}, {true, true, 1046}, {false, true, 1047}};
    for (const count_row &c : counts) {
        get_mac g;
        g.count_only = 1;
        if (c.vlan) {
            g.cli[4] = 1;
            le(g.cli, 6, 10, 2);
        }
        if (c.dynamic)
            g.cli[1] = 1;
        dpadbl::dp().calls.clear();
        // The filtered counts are not computed by the double. Both operations get a fixed 40-byte
        // record with byte 29 set and the count 3 at byte 36.
        dpadbl::dp().out_any[1046] = dpadbl::dp().out_any[1047] = [] {
            bytes f(40);
            f[29] = 1;
            le(f, 36, 3, 4);
            return f;
        }();
        page p = read(g);
        EXPECT_EQ(p.done, 1u);
        EXPECT_EQ(p.capacity, 32000u);
        EXPECT_EQ(calls_of(c.op), 1u) << c.op;
        // 5 is all entries of the host, 4 in VLAN 10 and 1 in VLAN 20; 4 is VLAN 10 alone; 3 is
        // the fixed reply to the filtered counts.
        EXPECT_EQ(p.total, c.op == 598 ? 5u : c.op == 10 ? 4u : 3u) << c.op;
    }
}

// The per-VLAN read takes the software BD from the request's type 85 and
// ages against the domain's timeout (300 s when it cannot be read).
TEST_F(L2AgentTest, PerVlanReadAgesAgainstTheDomain)
{
    fdp.table[110] = {learned(1, 50), learned(2, 50, QK_FTE_F_STATIC)};
    get_mac g;
    // The software BD goes into the type 85 block; the VLAN selectors of cli stay unset for this
    // opcode.
    g.sdb = 10;
    page p = read(g, HZQ_OPC_HSW_MGR_SDB_GET_MAC);
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.vlan, 10u);
    EXPECT_EQ(p.done, 1u);
    // Entry 1 starts at 999 and the double's clock stands at 1000, so its age is 1; the static
    // entry next to it reports 0.
    EXPECT_EQ(p.entries[0].age, 1000u - 999u);
    EXPECT_EQ(p.entries[0].vlan, 10u);
    EXPECT_EQ(p.entries[1].age, 0u);
    // 30 has no domain: the answer is empty and done, and still repeats the number that was asked
    // for.
    g.sdb = 30;
    p = read(g, HZQ_OPC_HSW_MGR_SDB_GET_MAC);
    EXPECT_EQ(p.done, 1u);
    EXPECT_EQ(p.count, 0u);
    EXPECT_EQ(p.vlan, 30u);
    g.count_only = 1;
    p = read(g, HZQ_OPC_HSW_MGR_SDB_GET_MAC);
    // A count request for a number without a domain still gives a total, here the two entries in
    // the tables.
    EXPECT_EQ(p.total, 2u);
    // Adds numbers 3 to 39 to the two already there, 39 in all, which takes a second page.
    for (uint32_t i = 3; i < 40; i++)
        fdp.table[110].push_back(learned(i, 50));
    g.count_only = 0;
    g.sdb = 10;
    std::vector<page> pages = walk(g, HZQ_OPC_HSW_MGR_SDB_GET_MAC);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].count + pages[1].count, 39u);
}

// Creates: a drop entry goes in with LTL 0 and flags 0x11, a static MAC on a
// private-VLAN secondary goes into the primary's domain with 0x05, an entry
// without a port or of the management port is skipped; each answer record
// carries its entry's outcome.
TEST_F(L2AgentTest, StaticMacCreatesAndTheirStatuses)
{
    // VLAN 20 becomes a secondary of 10 and loses its own domain, so an install for it can succeed
    // only by way of the primary's domain 110.
    fdp.pvlan_primary = {{20, 10}};
    fdp.swbd_hwbd.erase(20);
    std::vector<l2e> in = {
        {mac_of(1), 10, lveth(1), 0x10},          // static on LTL 51
        {mac_of(2), 10, lveth(1), 0x2000},        // drop
        {mac_of(3), 20, lveth(0), 0x10},          // secondary 20 of 10
        {mac_of(4), 10, lveth(7) + (1u << 16), 0x10},  // another card's port: skipped
        {mac_of(5), 10, 0x05000000, 0x10},        // management port: skipped
        {mac_of(6), 5000, lveth(0), 0x30},        // software BD 5000 without a domain
    };
    // The header carries the operation in type 42 (1 creates, 2 deletes), the token in 9 and the
    // number of entries in 11. The entries follow as records of type 44.
    std::vector<rec> r = {{42, be(1)}, {9, be(0x77)}, {11, be((uint32_t)in.size())}};
    for (const l2e &e : in)
        r.push_back({44, entry_tlv(e)});
    std::vector<bytes> a = deliver(HZQ_OPC_HSW_MGR_STATIC_MAC_REQ, t16(r));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 51)), 0u);
    EXPECT_EQ(num(field(a[0], 9)), 0x77u);
    EXPECT_EQ(num(field(a[0], 52)), 6u);
    std::vector<uint32_t> statuses;
    for (const bytes &v : fields(a[0], 53)) {
        statuses.push_back(num(field(v, 14)));
        EXPECT_FALSE(field(v, 50).empty());
    }
    // In request order: 0 for the three installs, 1 for the two skipped entries and 3, the status
    // of the failed domain lookup, for the last. One entry's outcome does not stop the rest, and
    // the overall status in type 51 stays 0.
    EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 0, 0, 1, 1, 3}));
    const std::vector<qk_fte> &t = fdp.table[110];
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].ltl, 51u);
    EXPECT_EQ(t[0].flags, 0x01);
    EXPECT_EQ(t[0].reserved, 10u);
    // A drop entry has no port: LTL 0 is installed although the request named an interface.
    EXPECT_EQ(t[1].ltl, 0u);
    EXPECT_EQ(t[1].flags, 0x11);
    EXPECT_EQ(t[2].flags, 0x05);
    // The entry sits in the primary's table but keeps the secondary VLAN it was meant for in
    // svlan.
    EXPECT_EQ(t[2].svlan, 20u);
    EXPECT_EQ(t[2].ltl, 50u);
    EXPECT_EQ(fdp.pvlan_primary.size(), 1u);
    for (const dpadbl::call &c : dpadbl::calls_of(L2_OP_LOOKUP_PVLAN_TABLE))
        EXPECT_NE(c.key, 5000u) << "no private-VLAN lookup above 4095";

    // Delete: the record with delete mode 1, removed from the domain.
    r = {{42, be(2)}, {9, be(0x78)}, {11, be(1)}, {44, entry_tlv({mac_of(1), 10, lveth(1), 0x10})}};
    a = deliver(HZQ_OPC_HSW_MGR_STATIC_MAC_REQ, t16(r));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(fields(a[0], 53)[0], 14)), 0u);
    // The three installed entries less the deleted one; the match goes by the MAC within its
    // domain.
    EXPECT_EQ(fdp.table[110].size(), 2u);
    EXPECT_EQ(rd32(dpadbl::calls_of(L2_OP_REMOVE_BD_FT_ENTRY)[0].in, 24), 1u);
    // Another operation does nothing, each entry answered as skipped.
    r[0] = {42, be(9)};
    a = deliver(HZQ_OPC_HSW_MGR_STATIC_MAC_REQ, t16(r));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(fields(a[0], 53)[0], 14)), 1u);
    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_STATIC_MAC_REQ, bytes{0, 0, 0, 9}).empty());
}

// The list download installs only drop entries without a port and
// private-VLAN entries; a failed install gives 0x4238000e and the later
// entries still go in; version 2 and short payloads get no answer.
TEST_F(L2AgentTest, ListDownloadInstallsDropAndPrivateVlanEntries)
{
    // Builds and sends one download. The version comes first in type 54, and the count in 52 is
    // that of the entries passed.
    auto dnld = [&](uint32_t version, const std::vector<l2e> &in) {
        std::vector<rec> r = {{54, be(version)}, {9, be(0x33)}, {52, be((uint32_t)in.size())}};
        for (const l2e &e : in)
            r.push_back({44, entry_tlv(e)});
        return deliver(HZQ_OPC_HSW_MGR_DNLD_SMLIST_CFG, t16(r));
    };
    // Plain static entries with a port are passed over without counting as an error: the status is
    // 0 and the table stays empty.
    std::vector<bytes> a = dnld(1, {{mac_of(1), 10, lveth(1), 0x10}, {mac_of(2), 10, lveth(1), 0x10},
                                    {mac_of(3), 10, lveth(1), 0x10}});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 14)), 0u);
    EXPECT_TRUE(fdp.table[110].empty());
    // Of five entries two go in: number 4, a drop entry without a port, and number 6, a
    // private-VLAN entry. Number 5 fails since VLAN 30 has no domain, which sets the status, and
    // number 6 behind it is still installed. Number 7 is a drop entry with a port and number 8 has
    // VLAN 0; neither reaches the table.
    a = dnld(1, {{mac_of(4), 10, 0, 0x2000}, {mac_of(5), 30, 0, 0x2000}, {mac_of(6), 10, 0, 0x200},
                 {mac_of(7), 10, lveth(1), 0x2000}, {mac_of(8), 0, 0, 0x2000}});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 14)), 0x4238000eu);
    EXPECT_EQ(num(field(a[0], 9)), 0x33u);
    ASSERT_EQ(fdp.table[110].size(), 2u);
    EXPECT_EQ(fdp.table[110][0].flags, 0x11);
    EXPECT_EQ(fdp.table[110][1].flags, 0x05);
    EXPECT_EQ(fdp.table[110][1].svlan, 10u);
    EXPECT_TRUE(dnld(2, {{mac_of(9), 10, 0, 0x2000}}).empty());
    // 11 bytes are too short for the payload, and the message gets no answer.
    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_DNLD_SMLIST_CFG, bytes(11)).empty());
    EXPECT_EQ(qk_l2_agent_hsw_dnld_smlist_cfg(nullptr, HZQ_OPC_HSW_MGR_STATIC_MAC_REQ, nullptr, 20), -1);
}

// Flush: of every domain, of a VLAN's, of a named one; names and VLANs
// without a domain flush nothing; static entries stay; every answer is 0.
TEST_F(L2AgentTest, FlushChoosesItsDomain)
{
    // Refilled for each row, as a flush changes the tables. Each domain has one learned entry, and
    // 110 and 300 also have one that a flush must keep.
    auto fill = [&] {
        fdp.table[110] = {learned(1, 50), learned(2, 50, QK_FTE_F_STATIC)};
        fdp.table[120] = {learned(3, 50)};
        fdp.table[300] = {learned(4, 18), learned(5, 0, QK_FTE_F_PVLAN | QK_FTE_F_STATIC)};
    };
    auto flush = [&](uint32_t flags, uint32_t vlan, const std::string &name) {
        std::vector<rec> r = {{9, be(0x42)}, {46, be(flags)}, {77, be(0)}, {3, be(vlan)}, {47, bytes(6)}};
        if (!name.empty()) {
            bytes n(name.begin(), name.end());
            n.push_back(0);
            r.push_back({149, n});
        }
        dpadbl::dp().calls.clear();
        std::vector<bytes> a = deliver(HZQ_OPC_L2FMC_FLUSH_BD_MULTI_PORT, t16(r));
        EXPECT_EQ(a.size(), 1u);
        if (a.size() == 1) {
            EXPECT_EQ(num(field(a[0], 9)), 0x42u);
            EXPECT_EQ(num(field(a[0], 51)), 0u);
        }
    };
    struct row {
        // flags 0 flushes everything with key 0; flags 2 limits the flush to the VLAN or the name
        // given. The last three members are the entries expected to remain: where nothing is
        // flushed all stay, 2, 1 and 2.
        uint32_t flags, vlan;
        const char *name;
        int64_t key;  // -1: nothing flushed
        size_t left110, left120, left300;
    } rows[] = {{0, 0, "", 0, 1, 0, 1},       {2, 10, "", 110, 1, 1, 2}, {2, 0, "seg-a", 300, 2, 1, 1},
                {2, 0, "nobody", -1, 2, 1, 2}, {2, 0, "", -1, 2, 1, 2},   {2, 40, "", -1, 2, 1, 2}};
    for (const row &r : rows) {
        fill();
        // The double says done on even calls, so the counter must start from 0 in each row for the
        // two calls expected below.
        fdp.flush_calls = 0;
        flush(r.flags, r.vlan, r.name);
        std::vector<dpadbl::call> c = dpadbl::calls_of(L2_OP_FT_FLUSH_LIST);
        if (r.key < 0) {
            EXPECT_TRUE(c.empty()) << r.vlan << r.name;
        } else {
            // A domain that was found is flushed with a first call and, because done was not yet
            // set, a second one.
            ASSERT_EQ(c.size(), 2u) << "until the data path says done";
            EXPECT_EQ(c[0].key, (uint32_t)r.key);
            EXPECT_EQ(rd32(c[0].in, 0), 2u);
        }
        EXPECT_EQ(fdp.table[110].size(), r.left110) << r.vlan << r.name;
        EXPECT_EQ(fdp.table[120].size(), r.left120) << r.vlan << r.name;
        EXPECT_EQ(fdp.table[300].size(), r.left300) << r.vlan << r.name;
    }
    EXPECT_EQ(qk_l2_agent_flush_mac(nullptr, HZQ_OPC_HSW_MGR_GET_MAC, nullptr, 0), -1);
}

// A batch of notification 17 is walked by its count, at most ten records
// of the registered 364 bytes: a count past them sends ten, each to the
// connected supervisor of API version 0, in record order.
TEST_F(L2AgentTest, SecureMacBatchIsBoundedByItsRecords)
{
    // The reply is eight bytes with the MAC in the first six; it has to match the connected
    // supervisor for the learn messages to find a receiver.
    bytes pri(8, 0);
    std::copy(fwt::SUP_MAC, fwt::SUP_MAC + 6, pri.begin());
    dpadbl::dp().out_any[399] = pri;  // the primary supervisor's MAC
    fwt::cpm(fwt::SUP_MAC, QK_CPM_CONN_HB, fwt::SUP_NODE);
    bytes batch(364);
    for (int i = 0; i < 10; i++) {
        size_t at = 4 + 36 * i;
        // Each 36-byte record starts behind the 4-byte count and gets the LTL at 0, the interface
        // index at 8 and the value 10 at 16.
        le(batch, at, 50, 4);
        le(batch, at + 8, lveth(0), 4);
        le(batch, at + 16, 10, 4);
    }
    struct row {
        uint32_t count;
        size_t sent;
    } rows[] = {{0, 0}, {3, 3}, {10, 10}, {50, 10}, {0xffffffffu, 10}};
    for (const row &r : rows) {
        dpadbl::log().clear();
        le(batch, 0, r.count, 4);
        EXPECT_EQ(qk_process_batched_smac_new_learn_notif(batch.data()), 0);
        EXPECT_EQ(dpadbl::logged("smac_learn"), r.sent) << r.count;
    }
    // A null batch is accepted as success and is not read.
    EXPECT_EQ(qk_process_batched_smac_new_learn_notif(nullptr), 0);
}


// The configuration object of SAP 796: the same VDP set pushes nothing, the
// gateway MAC follows the flag; the message sets or clears it, unanswered.
TEST_F(L2AgentTest, FabricGateway)
{
    // The same layout as the pushed set: the length 512, then one bit per VLAN. All bits are
    // clear, as after the start.
    bytes set(516);
    le(set, 0, 512, 4);
    auto object = [&](uint32_t flags, const bytes &vlans) {
        return t16({{0, be(flags)}, {1, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, {2, vlans}});
    };
    bytes o = object(0x02, set);
    EXPECT_EQ(qk_parse_vff_config(o.data(), (uint32_t)o.size(), nullptr, nullptr), 0);
    // The object's set equals the one the agent holds, so it is not pushed again; the gateway MAC
    // is sent because flag 0x02 is set.
    EXPECT_EQ(calls_of(L2_OP_SET_ORLEN_VDP_VLANS), 0u);
    ASSERT_EQ(calls_of(L2_OP_SET_ORLEN_GW_MAC), 1u);
    EXPECT_EQ(dpadbl::calls_of(L2_OP_SET_ORLEN_GW_MAC)[0].in, (bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    // VLANs are numbered from the highest bit of each byte: VLAN 100 is 0x08 in byte 12, and VLAN
    // 4094 is 0x02 in byte 511.
    set[4 + 100 / 8] = 0x80 >> (100 % 8);
    set[4 + 4094 / 8] |= 0x80 >> (4094 % 8);
    o = object(0, set);
    // The first member starts as 7, so the 0 expected afterwards must have been written by the
    // call.
    qk_cfg_holder holder = {7, 0, nullptr};
    log_text.clear();
    qk_log_set_forward(keep_log);
    // The debug flags are saved, fully opened for one call and put back, as they are shared with
    // other tests in the process.
    uint8_t flags = qk_debug_print_qkl2agent;
    qk_debug_print_qkl2agent = 0xff;
    EXPECT_EQ(qk_parse_vff_config(o.data(), (uint32_t)o.size(), nullptr, &holder), 0);
    qk_debug_print_qkl2agent = flags;
    qk_log_set_forward(nullptr);
    EXPECT_EQ(holder.cfg_type, 0u) << "the result's status word";
    EXPECT_NE(log_text.find("qk_parse_vff_config: VDP Vlans ->100 4094 \n"), std::string::npos) << log_text;
    EXPECT_EQ(calls_of(L2_OP_SET_ORLEN_VDP_VLANS), 1u);
    EXPECT_EQ(calls_of(L2_OP_CLEAR_ORLEN_GW_MAC), 1u);
    EXPECT_EQ(qk_vdp_is_enabled_on_vlan(100), 1);
    EXPECT_EQ(qk_vdp_is_enabled_on_vlan(101), 0);
    // Four bytes that announce one record without containing it cannot be decoded, and the
    // function returns 1.
    EXPECT_EQ(qk_parse_vff_config(bytes{0, 0, 0, 1}.data(), 4, nullptr, nullptr), 1);

    dpadbl::dp().calls.clear();
    bytes m1 = t16({{277, {0, 1, 2, 3, 4, 5}}, {278, be(1)}});
    EXPECT_TRUE(deliver(HZQ_OPC_VFF_SET_CONFIG, m1).empty());
    EXPECT_EQ(calls_of(L2_OP_SET_ORLEN_GW_MAC), 1u);
    bytes m0 = t16({{277, {0, 1, 2, 3, 4, 5}}, {278, be(0)}});
    // The message carries the MAC with flag 0 too, but then it clears the gateway MAC instead of
    // setting it.
    EXPECT_TRUE(deliver(HZQ_OPC_VFF_SET_CONFIG, m0).empty());
    EXPECT_EQ(calls_of(L2_OP_CLEAR_ORLEN_GW_MAC), 1u);
}

// Segment domains come back with every status 0 and the rest unchanged;
// zero entries give the header alone.
TEST_F(L2AgentTest, SegmentDomainsAreEchoedWithStatusZero)
{
    auto seg = [](uint32_t n) {
        std::vector<rec> r = {{152, be(n)}, {153, be(7, 2)}, {9, be(0x31)}};
        // Each domain is sent with status 9 in type 14, so the 0 in the answer proves that the
        // handler sets it and does not merely echo it.
        for (uint32_t i = 0; i < n; i++)
            r.push_back({26, t16({{8, be(100 + i)}, {148, be(5001 + i)}, {150, be(7000 + i)},
                                  {151, be(0xe1000001)}, {275, be(1)}, {276, be(2)}, {14, be(9)}, {192, be(3)}})});
        return t16(r);
    };
    std::vector<bytes> a = deliver(HZQ_OPC_HSW_MGR_SEG_BD_CONFIG, seg(3));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 152)), 3u);
    EXPECT_EQ(num(field(a[0], 9)), 0x31u);
    std::vector<bytes> bds = fields(a[0], 26);
    ASSERT_EQ(bds.size(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(num(field(bds[i], 14)), 0u);
        EXPECT_EQ(num(field(bds[i], 8)), 100 + i);
        EXPECT_EQ(num(field(bds[i], 148)), 5001 + i);
        EXPECT_EQ(num(field(bds[i], 150)), 7000 + i);
        EXPECT_EQ(num(field(bds[i], 151)), 0xe1000001u);
        EXPECT_EQ(num(field(bds[i], 192)), 3u);
    }
    EXPECT_TRUE(dpadbl::dp().calls.empty()) << "no data-path call";
    a = deliver(HZQ_OPC_HSW_MGR_SEG_BD_CONFIG, seg(0));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(fields(a[0], 26).empty());
    // A wrong opcode gives 1 in this handler, whereas others here return -1.
    EXPECT_EQ(qk_l2_agent_seg_bd_config(nullptr, HZQ_OPC_HSW_MGR_SEG_BD_CONFIG + 1, nullptr, 0), 1);
}

// Two mappings of three interfaces: a 232-byte record with the LTLs and the
// {BD, VLAN} pairs at 216 and 224, echoed; a data path that refuses gets no
// echo; no interfaces still reach the data path.
TEST_F(L2AgentTest, VlanVxlanMappingsReachTheDataPathAndAreEchoed)
{
    auto mapping = [](const std::vector<uint32_t> &ifs) {
        std::vector<rec> r = {{201, {1}}, {202, be(2)}, {205, be((uint32_t)ifs.size())}, {203, be(0x44)}};
        for (uint32_t i : ifs)
            r.push_back({206, be(i)});
        // The first mapping has a name and the second an empty one, so the echo has to cope with
        // both.
        r.push_back({204, t16({{198, be(10)}, {207, be(5001)}, {199, be(0)}, {200, {'a', 0}}})});
        r.push_back({204, t16({{198, be(20)}, {207, be(5002)}, {199, be(0)}, {200, {}}})});
        return t16(r);
    };
    std::vector<bytes> a =
        deliver(HZQ_OPC_HSW_MGR_VLAN_VXLAN_MAPPING_CONFIG, mapping({lveth(0), lveth(1), lveth(2)}));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 203)), 0x44u);
    EXPECT_EQ(fields(a[0], 204).size(), 2u);
    std::vector<dpadbl::call> c = dpadbl::calls_of(L2_OP_SET_PORT_VLAN_VXLAN_MAPPING);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].in.size(), 232u);
    EXPECT_EQ(c[0].flags, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT) << "a counted operation";
    EXPECT_EQ(c[0].in[0], 1);
    // The record holds the mapping count 2 at byte 8 and the interface count 3 at 12, with the
    // LTLs from 16 on.
    EXPECT_EQ(rd32(c[0].in, 8), 2u);
    EXPECT_EQ(rd32(c[0].in, 12), 3u);
    EXPECT_EQ(rd32(c[0].in, 16), 50u);
    EXPECT_EQ(rd32(c[0].in, 20), 51u);
    EXPECT_EQ(rd32(c[0].in, 24), 52u);
    // The pairs start at 216 however few LTLs come before them; three end at byte 28. Within a
    // pair the software BD comes before the VLAN.
    EXPECT_EQ(rd32(c[0].in, 216), 5001u);
    EXPECT_EQ(rd32(c[0].in, 220), 10u);
    EXPECT_EQ(rd32(c[0].in, 224), 5002u);
    EXPECT_EQ(rd32(c[0].in, 228), 20u);

    // With no interfaces the call is still made and the mapping echoed, so an empty list is not
    // treated as an error.
    EXPECT_EQ(deliver(HZQ_OPC_HSW_MGR_VLAN_VXLAN_MAPPING_CONFIG, mapping({})).size(), 1u);
    dpadbl::dp().fail[L2_OP_SET_PORT_VLAN_VXLAN_MAPPING] = 2;
    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_VLAN_VXLAN_MAPPING_CONFIG, mapping({lveth(0)})).empty());
    EXPECT_EQ(qk_l2_agent_hsw_mgr_vlan_vxlan_mapping_config(nullptr, HZQ_OPC_HSW_MGR_SEG_BD_CONFIG, nullptr, 0), 1);
}

namespace {

// The types are 378 for the interface, 379 the token, 381 the magic, 382 the command and 383 the
// LTL after which the walk goes on. Command 0 walks the ports and command 1 asks for the one
// interface.
bytes storm_req(uint32_t magic, uint8_t cmd, uint32_t start, uint32_t veth = 0)
{
    return t16({{378, be(veth)}, {379, be(0x61)}, {380, be(5)}, {381, be(magic)}, {382, {cmd}}, {383, be(start)}});
}
// The same idea as the storm request but with its own type numbers and magic. Command 0 walks, 1
// asks for one interface and 2 for an interface within the domain named by the optional record
// 149.
bytes vxlan_req(uint32_t magic, uint8_t cmd, uint32_t start, uint32_t veth = 0, const std::string &name = "")
{
    std::vector<rec> r = {{324, be(veth)}, {325, be(0x62)}, {326, be(5)}, {345, be(magic)}, {347, {cmd}},
                          {348, be(start)}};
    if (!name.empty()) {
        bytes n(name.begin(), name.end());
        n.push_back(0);
        r.push_back({149, n});
    }
    return t16(r);
}

}  // namespace

// The debug lines name each status by its text and each port of a walk by
// its interface's short name.
TEST_F(L2AgentTest, StormStatisticsLogStatusTextsAndInterfaceNames)
{
    fdp.valid_ports = {18};
    if_index_t eth = 0;
    if_index_phy_eth_port_init(&eth, 1, 7, 0);
    // Replaces the fixture's hook for one operation: the port gets a real Ethernet index that has
    // a short name, and the other calls go on to the usual double.
    dpadbl::dp().answer = [this, eth](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2,
                                      uint32_t *st) {
        if (c.opcode != L2_OP_GET_PORT_INFO)
            return fdp.answer(c, b1, l1, b2, l2, st);
        memcpy(static_cast<uint8_t *>(b1) + 4, &eth, 4);
        *st = 0;
        return true;
    };
    // One status byte per traffic kind; 0 shows as Allowed and 1 as Dropped in the log line
    // checked below.
    dpadbl::dp().out_any[L2_OP_GET_STORM_CONTROL_LTL_STATUS] = {0, 1, 0};
    log_text.clear();
    qk_log_set_forward(keep_log);
    uint8_t flags = qk_debug_print_qkl2agent;
    qk_debug_print_qkl2agent = 0xff;
    std::vector<bytes> a = deliver(HZQ_OPC_HSW_MGR_GET_STORM_STATS, storm_req(HSW_AGENTS_STATS_MAGIC, 0, 0));
    qk_debug_print_qkl2agent = flags;
    qk_log_set_forward(nullptr);
    ASSERT_EQ(a.size(), 1u);
    char name[64] = "";
    snprintf_if_index_short(name, sizeof name, eth);
    // An empty name would be found in any text and make the check below worthless.
    ASSERT_NE(name[0], 0);
    EXPECT_NE(log_text.find("   18  Allowed   Dropped   Allowed   "), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("qk_l2_agent_get_storm_stats: ifd 18 " + std::string(name)), std::string::npos)
        << log_text;
}

// 25 ports after LTL 17 page 10, 10 and 5 when each answer's LTL is sent
// back; the header shows on the first page only; rates travel as their low
// bytes; a wrong magic gets no answer; one unreadable port answers empty.
TEST_F(L2AgentTest, StormStatisticsPageTenPorts)
{
    // LTLs 18 to 42 make 25 ports. Port 5, added next, lies below 18 and must not appear although
    // the request starts at 0.
    for (uint32_t l = 18; l < 43; l++)
        fdp.valid_ports.insert(l);
    fdp.valid_ports.insert(5);
    dpadbl::dp().out_any[L2_OP_GET_STORM_CONTROL_STATE] = {1, 0, 0, 0};
    dpadbl::dp().out_any[L2_OP_GET_STORM_CONTROL_INTERVAL] = {3, 0, 0, 0};
    bytes rate(36);
    // The rate 1000 goes out whole, while the value at byte 24 is cut to one byte: 0x1234 arrives
    // as 0x34.
    le(rate, 0, 1000, 4);
    le(rate, 24, 0x1234, 4);
    dpadbl::dp().out_any[L2_OP_GET_STORM_CONTROL_RATE] = rate;
    dpadbl::dp().out_any[L2_OP_GET_STORM_CONTROL_LTL_STATUS] = {1, 2, 3};
    uint32_t start = 0;
    std::vector<uint32_t> counts, dones, headers, ifs;
    for (int page = 0; page < 3; page++) {
        std::vector<bytes> a = deliver(HZQ_OPC_HSW_MGR_GET_STORM_STATS, storm_req(HSW_AGENTS_STATS_MAGIC, 0, start));
        ASSERT_EQ(a.size(), 1u);
        counts.push_back(num(field(a[0], 410)));
        dones.push_back(num(field(a[0], 415)));
        headers.push_back(num(field(a[0], 414)));
        EXPECT_EQ(num(field(a[0], 411)), HSW_AGENTS_STATS_MAGIC);
        EXPECT_EQ(num(field(a[0], 408)), 1u);
        EXPECT_EQ(num(field(a[0], 407)), 3u);
        EXPECT_EQ(num(field(a[0], 385)), 0u);
        EXPECT_EQ(num(field(a[0], 388)), 0u);
        for (const bytes &e : fields(a[0], 386)) {
            ifs.push_back(num(field(e, 409)));
            bytes rates = field(field(e, 406), 416);
            EXPECT_EQ(num(field(rates, 389)), 1000u);
            EXPECT_EQ(field(rates, 392), bytes{0x34}) << "the low byte";
            EXPECT_EQ(field(field(field(e, 406), 405), 403), bytes{3});
        }
        // The answer's LTL is the last port handled and becomes the start of the next request, as
        // a requester does it.
        start = num(field(a[0], 412));
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{10, 10, 5}));
    EXPECT_EQ(dones, (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(headers, (std::vector<uint32_t>{1, 0, 0}));
    ASSERT_EQ(ifs.size(), 25u);
    for (uint32_t i = 0; i < 25; i++)
        EXPECT_EQ(ifs[i], 0x1000 + 18 + i) << "neither skipped nor repeated";

    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_GET_STORM_STATS, storm_req(0x1234, 0, 0)).empty());
    // Command 2 exists for the VXLAN statistics but not here, and it gets no answer.
    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_GET_STORM_STATS, storm_req(HSW_AGENTS_STATS_MAGIC, 2, 0)).empty());
    dpadbl::dp().fail[L2_OP_GET_STORM_CONTROL_LTL_STATS] = 2;
    // A port whose counters cannot be read gives an answer with no entry but with done 1, so the
    // requester does not wait for more.
    std::vector<bytes> a = deliver(HZQ_OPC_HSW_MGR_GET_STORM_STATS, storm_req(HSW_AGENTS_STATS_MAGIC, 1, 0, lveth(1)));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 410)), 0u);
    EXPECT_EQ(num(field(a[0], 415)), 1u);
    EXPECT_EQ(num(field(a[0], 414)), 1u);
    a = deliver(HZQ_OPC_HSW_MGR_GET_STORM_STATS, storm_req(HSW_AGENTS_STATS_MAGIC, 0, 0));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 410)), 0u) << "the data path without storm control: an empty page";
    EXPECT_EQ(num(field(a[0], 415)), 1u);
}

// Ports with VXLAN traffic page 10, 10, 5; idle ports and, off the gateway
// card, port channels stay out; one interface and a named domain answer one
// entry or a status.
TEST_F(L2AgentTest, VxlanStatisticsPagesAndCommands)
{
    // 28 ports from 18 to 45, less the three idle ones, leave the 25 that are paged. LTL 1040 is a
    // port channel and is left out on this card type.
    for (uint32_t l = 18; l < 46; l++)
        fdp.valid_ports.insert(l);
    fdp.idle_ports = {20, 30, 40};
    fdp.valid_ports.insert(1040);
    uint32_t start = 0;
    std::vector<uint32_t> counts, dones, headers, ltls;
    for (int page = 0; page < 3; page++) {
        std::vector<bytes> a =
            deliver(HZQ_OPC_HSW_MGR_GET_VXLAN_STATS, vxlan_req(HSW_AGENTS_VXLAN_STATS_MAGIC, 0, start));
        ASSERT_EQ(a.size(), 1u);
        counts.push_back(num(field(a[0], 343)));
        dones.push_back(num(field(a[0], 342)));
        headers.push_back(num(field(a[0], 353)));
        EXPECT_EQ(num(field(a[0], 346)), HSW_AGENTS_VXLAN_STATS_MAGIC);
        for (const bytes &e : fields(a[0], 329)) {
            // The double makes the index from the LTL plus 0x1000, so subtracting it gives the
            // port back; its counters carry the same number.
            uint32_t ltl = num(field(e, 351)) - 0x1000;
            ltls.push_back(ltl);
            EXPECT_EQ(num(field(e, 352)), ltl) << "drops";
            EXPECT_EQ(num(field(field(e, 358), 359)), ltl);
        }
        start = num(field(a[0], 350));
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{10, 10, 5}));
    EXPECT_EQ(dones, (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(headers, (std::vector<uint32_t>{1, 0, 0}));
    for (uint32_t l : ltls)
        EXPECT_TRUE(l != 20 && l != 30 && l != 40 && l != 1040) << l;

    fdp.card_type = 244;
    // Starting after 45 leaves just the port channel 1040, so the one entry can come from nowhere
    // else.
    std::vector<bytes> a = deliver(HZQ_OPC_HSW_MGR_GET_VXLAN_STATS, vxlan_req(HSW_AGENTS_VXLAN_STATS_MAGIC, 0, 45));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 343)), 1u) << "the gateway card reports its port channel";

    fdp.ltl_if[51] = lveth(1);
    a = deliver(HZQ_OPC_HSW_MGR_GET_VXLAN_STATS, vxlan_req(HSW_AGENTS_VXLAN_STATS_MAGIC, 1, 0, lveth(1)));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 343)), 1u);
    // The interface index is turned into its LTL, 51, and the answer reports that as its position.
    EXPECT_EQ(num(field(a[0], 350)), 51u);
    EXPECT_EQ(num(field(fields(a[0], 329)[0], 351)), lveth(1));
    // The name lookup succeeds with HWBD 0, and the agent must turn that into status 1 with done
    // set.
    a = deliver(HZQ_OPC_HSW_MGR_GET_VXLAN_STATS, vxlan_req(HSW_AGENTS_VXLAN_STATS_MAGIC, 2, 0, lveth(1), "nobody"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 343)), 0u);
    EXPECT_EQ(num(field(a[0], 328)), 1u);
    EXPECT_EQ(num(field(a[0], 342)), 1u);
    // Here the domain is found, so the answer carries its HWBD 300, but the failing statistics
    // call makes the status 2 and leaves no entry.
    dpadbl::dp().fail[L2_OP_L2LISP_GET_PORT_BD_STATS] = 2;
    a = deliver(HZQ_OPC_HSW_MGR_GET_VXLAN_STATS, vxlan_req(HSW_AGENTS_VXLAN_STATS_MAGIC, 2, 0, lveth(1), "seg-a"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 344)), 300u);
    EXPECT_EQ(num(field(a[0], 328)), 2u);
    EXPECT_EQ(num(field(a[0], 343)), 0u);
    // An unknown command is answered too, with no entries and with done left at 0.
    a = deliver(HZQ_OPC_HSW_MGR_GET_VXLAN_STATS, vxlan_req(HSW_AGENTS_VXLAN_STATS_MAGIC, 3, 0));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 343)), 0u);
    EXPECT_EQ(num(field(a[0], 342)), 0u);
    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_GET_VXLAN_STATS, vxlan_req(HSW_AGENTS_STATS_MAGIC, 0, 0)).empty());
}

namespace {

bytes fwd_req(uint32_t if_index, uint32_t sg)
{
    // The flow's fields are nested inside record 41, next to the channel's index in 38 and the
    // subgroup in 40. MACs travel as plain bytes and numbers big-endian.
    bytes params = t16({{28, be(1, 2)}, {29, {0, 1, 2, 3, 4, 5}}, {30, {6, 7, 8, 9, 10, 11}}, {31, be(0x0a000001)},
                        {32, be(0x0a000002)}, {33, be(80, 2)}, {35, be(0x33)}, {36, be(6, 2)}});
    return t16({{38, be(if_index)}, {40, be(sg)}, {41, params}});
}

}  // namespace

// The flow's fields reach operation 678 with the channel's LTL and the
// subgroup; the answer carries the member and RBH, status 1 without a
// member, 2 when the data path refuses; a 39-byte payload gets no answer.
TEST_F(L2AgentTest, PortChannelForwardingQuery)
{
    const uint32_t chan = 0x16000000 | 7;
    // Operation 145 gives the channel's LTL, which the query needs because the data path does not
    // take the interface index.
    bytes pc_ltl(4);
    le(pc_ltl, 0, 1041, 4);
    dpadbl::dp().out_any[145] = pc_ltl;
    // The 52-byte record is input and output at once: 40 to 51 hold the results, with the member's
    // interface index at 44 and the RBH at 48.
    bytes out(52);
    le(out, 40, 19, 4);
    le(out, 44, 0x1a000001, 4);
    le(out, 48, 0xa5, 4);
    dpadbl::dp().out_any[L2_OP_PC_GET_RBH_FWD] = out;
    bytes body = fwd_req(chan, 3);
    std::vector<bytes> a = deliver(HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD, body);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 38)), chan);
    EXPECT_EQ(num(field(a[0], 42)), 0x1a000001u);
    EXPECT_EQ(num(field(a[0], 43)), 0xa5u);
    EXPECT_EQ(num(field(a[0], 44)), 0u);
    std::vector<dpadbl::call> c = dpadbl::calls_of(L2_OP_PC_GET_RBH_FWD);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].in.size(), 52u);
    // The first two members are 16 bits wide, from types 28 and 36; after them the record
    // continues in 32-bit steps.
    uint16_t w;
    memcpy(&w, c[0].in.data(), 2);
    EXPECT_EQ(w, 1u);
    memcpy(&w, c[0].in.data() + 2, 2);
    EXPECT_EQ(w, 6u);
    EXPECT_EQ(rd32(c[0].in, 4), 0x0a000001u);
    EXPECT_EQ(rd32(c[0].in, 16), 0x33u);
    EXPECT_EQ(bytes(c[0].in.begin() + 20, c[0].in.begin() + 32), (bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(rd32(c[0].in, 32), 3u);
    EXPECT_EQ(rd32(c[0].in, 36), 1041u);

    // A successful call with an all-zero record means that no member was chosen: status 1, and the
    // channel's index is not echoed either.
    dpadbl::dp().out_any[L2_OP_PC_GET_RBH_FWD] = bytes(52);
    a = deliver(HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD, body);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 44)), 1u);
    EXPECT_EQ(num(field(a[0], 38)), 0u);
    EXPECT_EQ(num(field(a[0], 42)), 0u);
    dpadbl::dp().fail[L2_OP_PC_GET_RBH_FWD] = 2;
    a = deliver(HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD, body);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 44)), 2u);
    EXPECT_TRUE(deliver(HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD, bytes(39)).empty());
    // The shortest accepted payload: 40 bytes, the flow with two fields.
    bytes shortest = t16({{38, be(chan)}, {40, be(3)}, {41, t16({{28, be(1, 2)}, {36, be(6, 2)}})}});
    // The flow takes 4 + 2 * 6 = 16 bytes; the message takes 4 for its count, 8 for each of the
    // two numbers and 4 + 16 for the flow, 40 in all.
    ASSERT_EQ(shortest.size(), 40u);
    EXPECT_EQ(deliver(HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD, shortest).size(), 1u);
    EXPECT_EQ(qk_l2_agent_show_pc_ldbal_fwd(nullptr, HZQ_OPC_PFMCFG_PORTCH_LDSHR_CFG, body.data(),
                                            (uint32_t)body.size()),
              -1);
}

// A rate-limit list of three encodes three nested records of type 25.
TEST_F(L2AgentTest, ARateLimitListEncodesEachRecord)
{
    // Room for the 4-byte list header and three records of 16 bytes, which follow it directly.
    uint8_t mem[4 + 3 * 16] = {};
    auto *l = reinterpret_cast<pc_rl_list_t *>(mem);
    l->count = 3;
    for (int i = 0; i < 3; i++)
        l->rl[i].f3 = 10 + i;
    void *buf = nullptr;
    uint32_t len = 0, enc = 0;
    ASSERT_EQ(pc_rl_list_to_tlv(l, &buf, &len, 0, &enc, 0), 0);
    bytes b((uint8_t *)buf, (uint8_t *)buf + enc);
    tlvu_free(buf);
    std::vector<bytes> recs = fields(b, 25);
    ASSERT_EQ(recs.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(num(field(recs[i], 3)), 10u + i);
    // The count goes out as its own record next to the nested ones, so the two must agree.
    EXPECT_EQ(num(field(b, 24)), 3u);
}

namespace {

// A remote VTEP update as the supervisor's codec builds it: domains of
// {type, VTEP count, notification type of each VTEP}.
struct vtep_bd {
    // notif is given to each VTEP of the domain; 1 adds them and 2 removes them, as the batches
    // show.
    uint32_t swbd, type, count, notif;
};
bytes vtep_update(const std::vector<vtep_bd> &bds)
{
    size_t head = sizeof(hsw_agents_swbd_vtep_update_req_t) + bds.size() * sizeof(hsw_agents_swbd_vtep_list_update_t);
    std::vector<uint8_t> mem(head);
    auto *r = reinterpret_cast<hsw_agents_swbd_vtep_update_req_t *>(mem.data());
    r->token = 0x51;
    r->swbd_count = (uint32_t)bds.size();
    // The request points into these blocks, so they must live until the payload is built. The
    // outer vector may move when it grows, but the blocks themselves stay where they are and the
    // pointers remain good.
    std::vector<std::vector<uint8_t>> lists;
    for (size_t i = 0; i < bds.size(); i++) {
        hsw_agents_swbd_vtep_list_update_t &u = r->swbds[i];
        u.swbd = bds[i].swbd;
        u.vtep_version = 7;
        u.type = bds[i].type;
        lists.emplace_back(sizeof(hsw_agents_vtep_list_t) + bds[i].count * sizeof(hsw_agents_vtep_t));
        auto *l = reinterpret_cast<hsw_agents_vtep_list_t *>(lists.back().data());
        l->vtep_count = bds[i].count;
        for (uint32_t k = 0; k < bds[i].count; k++) {
            l->vteps[k].f169 = bds[i].notif;
            l->vteps[k].f170 = 0;
            l->vteps[k].ip.family = 1;
            uint32_t a = 0x0a000000u + k + 1;
            memcpy(l->vteps[k].ip.addr, &a, 4);
        }
        u.vtep_list = l;
    }
    void *out = nullptr;
    int32_t len = 0;
    EXPECT_EQ(hsw_agents_build_swbd_vtep_update_req_payld(r, &out, &len), 0);
    bytes b((uint8_t *)out, (uint8_t *)out + len);
    // The builder allocated the payload, so it is copied and then freed here.
    tlvu_free(out);
    return b;
}

}  // namespace

// 65 added VTEPs of a domain reach the data path in batches of 30, 30 and
// 5; a domain without a data-path domain makes no call; an update of
// another type fails the request while the others are applied.
TEST_F(L2AgentTest, RemoteVtepsGoInBatchesOfThirty)
{
    // The VXLAN agent takes remote VTEPs while the module is connected.
    vxlan_cpm_online_notification(1);
    // Each batch as the data path receives it: the header and count bytes.
    std::vector<bytes> batches;
    // Records the contents of each batch and lets the fixture's double answer the rest. The count
    // at byte 4 gives the length to copy: 8 bytes of header and 16 per VTEP.
    dpadbl::dp().answer = [&](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2, uint32_t *st) {
        if (c.opcode != L2_OP_VTEP_LIST_UPDATE_BATCHED)
            return fdp.answer(c, b1, l1, b2, l2, st);
        const uint8_t *p = static_cast<const uint8_t *>(b1);
        uint32_t n;
        memcpy(&n, p + 4, 4);
        batches.emplace_back(p, p + 8 + 16 * n);
        *st = 0;
        return true;
    };
    bytes u = vtep_update({{10, 1, 65, 1}});
    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE, u).empty()) << "never answered";
    std::vector<dpadbl::call> c = dpadbl::calls_of(L2_OP_VTEP_LIST_UPDATE_BATCHED);
    ASSERT_EQ(c.size(), 3u);
    std::vector<uint32_t> counts;
    for (const dpadbl::call &k : c) {
        counts.push_back(rd32(k.in, 4));
        EXPECT_EQ(rd32(k.in, 0), 10u);
        EXPECT_EQ(k.key, 0u);
    }
    // 65 VTEPs are cut as 30 + 30 + 5, so the last batch is partly filled and its count says so.
    EXPECT_EQ(counts, (std::vector<uint32_t>{30, 30, 5}));
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(rd32(batches[0], 8), 0x0a000001u);
    EXPECT_EQ(rd32(batches[0], 20), 0u) << "add";
    // The fifth and last entry of the third batch, at 8 + 16 * 4 = 72, carries the 65th address,
    // so nothing was left out between the batches.
    EXPECT_EQ(rd32(batches[2], 8 + 16 * 4), 0x0a000000u + 65);
    batches.clear();

    dpadbl::dp().calls.clear();
    // Of the three domains 30 is unknown to the data path, 20 is an update of type 2 and 10
    // removes two VTEPs. The last is applied although the ones before it were not.
    deliver(HZQ_OPC_HSW_MGR_DNLD_SWBD_VTEP_INFO_UPDATE, vtep_update({{30, 1, 3, 1}, {20, 2, 1, 1}, {10, 1, 2, 2}}));
    c = dpadbl::calls_of(L2_OP_VTEP_LIST_UPDATE_BATCHED);
    ASSERT_EQ(c.size(), 1u) << "only VLAN 10 has a domain";
    EXPECT_EQ(rd32(c[0].in, 4), 2u);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(rd32(batches[0], 20), 1u) << "remove";
    EXPECT_EQ(qk_l2_agent_vtep_update(nullptr, HZQ_OPC_HSW_MGR_GET_MAC, nullptr, 0), 1);
    // Puts the module back to not connected, as that state belongs to the VXLAN agent and outlives
    // this test.
    vxlan_cpm_online_notification(0);
}

// An added VTEP that is one of the host's own goes to the data path but not
// into the cache: the request succeeds with the cache never asked (the
// bridge-domain agent is not started here, so a cache add would fail it).
TEST_F(L2AgentTest, OwnVtepsAreNotCached)
{
    vxlan_cpm_online_notification(1);
    // The address is the first one that vtep_update hands out, so a request with one VTEP names
    // the host's own address, and one with two adds a remote one.
    qk_l2_vtep_list_t own = {1, {{18, 0x0a000001u}}};
    vxlan_vtep_ip_update(&own);
    auto run = [](const bytes &payload) {
        // Calls the handler directly to see its return code, which deliver does not give back. The
        // frame is then released here, as no dispatcher does it.
        qk_hzq_req_t req = fwt::req_of(fwt::rx_frame(fwt::hzq(HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE, 0x11, payload)));
        int rc = qk_l2_agent_vtep_update(&req, HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE, nullptr, 0);
        qk_dpa_hzq_drop(0, &req);
        return rc;
    };
    EXPECT_EQ(run(vtep_update({{10, 1, 1, 1}})), 0) << "own address: not cached";
    EXPECT_EQ(rd32(dpadbl::calls_of(L2_OP_VTEP_LIST_UPDATE_BATCHED).at(0).in, 4), 1u) << "still sent";
    // The first VTEP is the own address and passes; the second goes to the cache, whose agent is
    // not running, and the request fails.
    EXPECT_EQ(run(vtep_update({{10, 1, 2, 1}})), 1) << "the remote one is offered to the cache";
    qk_l2_vtep_list_t none = {};
    // An empty list withdraws the own address, so that later tests do not inherit it.
    vxlan_vtep_ip_update(&none);
    vxlan_cpm_online_notification(0);
}

// The local VTEPs: at most four in walk order, an interface whose info read
// fails is skipped, one without a vEth index is left out; the first entry's
// flags are 3 on the gateway card; notification 38 goes to the supervisors.
TEST_F(L2AgentTest, LocalVtepsOnRequestAndNotification)
{
    std::set<uint32_t> xfaces = {60, 61, 62, 63, 64, 65};
    dpadbl::dp().answer = [&](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2, uint32_t *st) {
        uint8_t *p = static_cast<uint8_t *>(b1);
        // 0xffffffff starts the walk at the lowest interface, and the last one gives status 3.
        if (c.opcode == L2_OP_GET_NEXT_L2LISP_XFACE) {
            auto it = c.key == 0xffffffffu ? xfaces.begin() : xfaces.upper_bound(c.key);
            *st = it == xfaces.end() ? 3 : 0;
            if (*st == 0)
                memcpy(p, &*it, 4);
            return true;
        }
        if (c.opcode == L2_OP_GET_L2LISP_XFACE_INFO) {
            *st = c.key == 61 ? 2 : 0;
            uint32_t a = 0xc0a80000u + c.key;
            memcpy(p + 4, &a, 4);
            return true;
        }
        if (c.opcode == L2_OP_GET_PORT_VETH_IF_INDEX) {
            // Interface 62 has no vEth index: the lookup succeeds but returns 0, so the agent must
            // test the value. Interface 61, in contrast, fails its info read.
            uint32_t v = c.key == 62 ? 0 : 0x1c000000u + c.key;
            memcpy(p, &v, 4);
            *st = 0;
            return true;
        }
        return fdp.answer(c, b1, l1, b2, l2, st);
    };
    fdp.card_type = 244;
    std::vector<bytes> a = deliver(HZQ_OPC_HSW_MGR_GET_VTEP_INFO_UPDATE, bytes{});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(num(field(a[0], 174)), 3u) << "60, 63, 64 of the first four read";
    std::vector<bytes> v = fields(a[0], 175);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(num(field(v[0], 2)), 0x1c000000u + 60);
    // Just the first entry of the answer carries the gateway flags; the second has 0 on the same
    // card.
    EXPECT_EQ(num(field(field(v[0], 173), 170)), 3u);
    EXPECT_EQ(num(field(field(v[1], 173), 170)), 0u);
    // 64 is the last entry, so the limit of four had been reached with 60, 62, 63 and 64: the
    // failed 61 takes no place, while 62 takes one although it is not reported.
    EXPECT_EQ(num(field(v[2], 2)), 0x1c000000u + 64);

    // Notification 38 with every vEth lookup failing: sent, with no entry.
    bytes pri(8, 0);
    std::copy(fwt::SUP_MAC, fwt::SUP_MAC + 6, pri.begin());
    dpadbl::dp().out_any[399] = pri;
    fwt::cpm(fwt::SUP_MAC, QK_CPM_CONN_HB, fwt::SUP_NODE);
    fwt::sends().clear();
    // A 4-byte count and four entries of 8 bytes. The count says 9, but there is nothing behind
    // the fourth entry to read.
    bytes list(36);
    le(list, 0, 9, 4);  // more than four: bounded
    for (int i = 0; i < 4; i++)
        le(list, 4 + 8 * i, 62, 4);
    EXPECT_EQ(qk_process_vtep_list_notif(list.data()), 0);
    ASSERT_EQ(fwt::sends().size(), 1u);
    bytes msg = fwt::sends()[0].msg;
    EXPECT_EQ(fwt::be32(msg, 20), 148552u);
    bytes pl(msg.begin() + 44, msg.end());
    // The message is sent even though no entry is left, so the supervisor hears that there are no
    // VTEPs.
    EXPECT_EQ(num(field(pl, 174)), 0u);
}
