// The configuration distribution agent in a running hswdpa: hswhost with
// the four real modules, its uplink on a veth pair whose other end sits in
// a network namespace where the test supervisor (hswsup) sends
// CDM_CONFIG_UPDATE and CDM_SYNC requests; the data path and the debug FIFO
// are read back. Needs root; every namespace and interface carries the
// test's pid.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using bytes = std::vector<uint8_t>;

using syshost::CTL_VLAN;
using syshost::DPA_LTL;
using syshost::hex;
using syshost::HOST_MAC;
using syshost::SUP_MAC;
using syshost::UPLINK;
constexpr uint32_t OPC_SYNC = 235521, OPC_UPDATE = 235522;
constexpr uint32_t OPC_SAMPLE = 9001;  // the sample agent's request
// The tests below expect this status for an object whose owner is not built, for an unknown SAP
// and for component data that does not decode.
constexpr uint32_t NOT_TAKEN = 0x419E0006;

// ---- messages, byte by byte

struct rec {
    // Written in two or four bytes, as tlv() is told. Type 0 with an empty value is what field()
    // returns when nothing matched.
    uint32_t type;
    bytes value;
};
// Appends the low n bytes of v, most significant first: put(b, 0x1234, 2) pushes 0x12, then 0x34.
// Higher bytes of v are dropped silently, so a value must fit its width.
void put(bytes &b, uint32_t v, int n)
{
    for (int s = (n - 1) * 8; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
// The record count takes four bytes in both forms; w sets only the width of each type and length.
// With w = 2, one record of type 3 and value 04 becomes 00 00 00 01 00 03 00 01 04.
bytes tlv(const std::vector<rec> &recs, int w)
{
    bytes b;
    put(b, (uint32_t)recs.size(), 4);
    for (const rec &r : recs) {
        put(b, r.type, w);
        put(b, (uint32_t)r.value.size(), w);
        b.insert(b.end(), r.value.begin(), r.value.end());
    }
    return b;
}
bytes t16(const std::vector<rec> &r) { return tlv(r, 2); }
bytes t32(const std::vector<rec> &r) { return tlv(r, 4); }
bytes be32(uint32_t v)
{
    bytes b;
    put(b, v, 4);
    return b;
}
// The terminating NUL is part of the value and so counts in the record's length.
bytes str0(const std::string &s)
{
    bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
// Names an object by type, owning SAP and id. The type is one byte but travels as a four-byte
// value with three leading zeros. sync() gets the id back from record 11.
bytes oid(uint8_t type, uint32_t sap, uint32_t id) { return t16({{27, {0, 0, 0, type}}, {28, be32(sap)}, {11, be32(id)}}); }
// The component's data is carried as an opaque value, so it may use either record width, or be
// malformed, without disturbing the encoding around it.
bytes blob(uint32_t sap, const bytes &d) { return t32({{2, be32(sap)}, {13, d}}); }
// The number of blobs goes first as a record of its own, in addition to the record count that
// tlv() writes.
bytes app_info(const std::vector<bytes> &blobs)
{
    std::vector<rec> r = {{20, be32((uint32_t)blobs.size())}};
    for (const bytes &b : blobs)
        r.push_back({21, b});
    return t32(r);
}
// Sixteen consecutive byte values starting at the seed, wrapping at 256: seed 0x20 gives 20 to 2f.
// Seeds 0x10 apart share no byte, which makes it clear which update a digest came from.
bytes md5_of(uint8_t seed)
{
    bytes b;
    for (int i = 0; i < 16; i++)
        b.push_back((uint8_t)(seed + i));
    return b;
}
// The tests send command 1 to set an object and command 2 to delete one. A delete still carries
// the data record, with an empty value.
bytes op(uint8_t cmd, const bytes &o, const bytes &md5, const bytes &data)
{
    return t32({{6, {cmd}}, {7, o}, {19, md5}, {24, data}});
}
// The id must agree in two places, the object id and record 3 of the data. The object belongs to
// SAP 444 whatever SAP the blob inside is for, so a profile can carry a component that is refused.
bytes profile_op(uint32_t pp_id, const std::string &name, const bytes &blob_, uint8_t seed)
{
    return op(1, oid(6, 444, pp_id), md5_of(seed),
              t32({{22, str0(name)}, {3, be32(pp_id)}, {23, app_info({blob_})}}));
}
bytes intf_op(uint32_t if_index, uint8_t seed)
{
    return op(1, oid(3, 423, if_index), md5_of(seed), t32({{3, be32(if_index)}, {23, app_info({blob(489, {})})}}));
}
bytes alias_item(uint8_t type, const std::string &alias) { return t16({{3, {type}}, {2, str0(alias)}}); }
// The operation count is a record too, so four operations make an outer count of five, with record
// 25 holding 4.
bytes update(const std::vector<bytes> &ops)
{
    std::vector<rec> r = {{25, be32((uint32_t)ops.size())}};
    for (const bytes &o : ops)
        r.push_back({26, o});
    return t32(r);
}
bytes sync_req(const bytes &o, uint32_t max) { return t16({{7, o}, {16, be32(max)}}); }

// Takes two digits at a time; an odd last digit is ignored. std::stoul throws when a pair does not
// start with a number.
bytes unhex(const std::string &s)
{
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}
// Fewer than four bytes read as 0, which lets callers pass the value of an absent record straight
// in.
uint32_t u32(const bytes &b) { return b.size() < 4 ? 0 : (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]; }
// Decodes what t16() encodes, starting behind the four-byte count. It stops at the first record
// that does not fit and returns the complete ones before it; empty input has a count of 0 and
// gives an empty list.
std::vector<rec> untlv16(const bytes &b)
{
    std::vector<rec> out;
    size_t at = 4;
    for (uint32_t i = 0, n = u32(b); i < n && at + 4 <= b.size(); i++) {
        uint32_t t = (uint32_t)b[at] << 8 | b[at + 1], l = (uint32_t)b[at + 2] << 8 | b[at + 3];
        at += 4;
        // Checked before the copy, as an iterator beyond the end of b would be undefined
        // behaviour.
        if (at + l > b.size())
            break;
        out.push_back({t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l))});
        at += l;
    }
    return out;
}
// Returns a copy of the first record of that type. Since an absent one comes back with an empty
// value, nested lookups can be chained without checking each level.
rec field(const bytes &b, uint32_t type)
{
    for (const rec &r : untlv16(b))
        if (r.type == type)
            return r;
    return {0, {}};
}

// A file that cannot be opened gives an empty string; the text is only used in failure messages.
std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

class cdm_host : public syshost::sup_host_test {
protected:
    // The order matters: the wire exists before the host that uses it as uplink, and the data path
    // is configured before hswdpa starts. ASSERT_NO_FATAL_FAILURE is needed around each helper
    // because a fatal assertion inside one returns only from that helper.
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("cd", "cw"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:54", "cdm.pcap"));
        ASSERT_NO_FATAL_FAILURE(configure());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        ASSERT_TRUE(answering()) << read_file(hsw_host_path("/tmp/hswdpa.out"));
    }

    void TearDown() override
    {
        // googletest calls TearDown after a skipped or failed SetUp as well, so hswdpa may not
        // have been started. The exit status is checked with EXPECT so that the base class still
        // cleans up.
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        sup_host_test::TearDown();
    }

    // Whether hswdpa's agents answer the supervisor (its start is over): the
    // sample agent's request, sent again while none is answered, within 120 s.
    bool answering()
    {
        // The deadline is looked at only between requests, so the last one may run about three
        // seconds past it.
        for (auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;)
            if (!ask(OPC_SAMPLE, {3, 0, 0, 0, 4, 0, 0, 0}, 3).empty())
                return true;
        return false;
    }

    // One request through the supervisor: the answer's payload; empty when
    // none came within the time-out.
    bytes ask(uint32_t opcode, const bytes &body, int timeout = 10)
    {
        // Static, so the count goes on across the tests of one process and each request has a
        // token of its own; the first is 0x41.
        static int token = 0x40;
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        // The supervisor runs inside the namespace at the far end of the wire. Its error output is
        // merged into the events so that a failure message shows both.
        std::string ev = hostproc::sh_out(
            "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
            SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC + " -D OPC=" +
            std::to_string(opcode) + " -D TOKEN=" + std::to_string(++token) + " -D BODY=" + hex(body) +
            " -D TIMEOUT=" + std::to_string(timeout) + " " + dir + "/scenarios/cdm.scn 2>&1");
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);) {
            // An answer must match in event, sender, opcode and rr. The space after the address
            // and the opcode keeps a longer number from matching, such as opcode=90010 when 9001
            // was asked.
            if (l.find("what=hzq") == std::string::npos || l.find("saddr=0x602 ") == std::string::npos ||
                l.find("opcode=" + std::to_string(opcode) + " ") == std::string::npos ||
                l.find("rr=0x8") == std::string::npos)
                continue;
            size_t at = l.find(" payload=");
            EXPECT_NE(at, std::string::npos) << l;
            // The marker " payload=" is nine characters long; the hex digits run from there to the
            // next space.
            std::string p = l.substr(at + 9);
            p = p.substr(0, p.find(' '));
            EXPECT_EQ(p.find("..."), std::string::npos) << "answer longer than the event shows";
            return unhex(p);
        }
        // An empty result is accepted only when the supervisor reported a time-out; a scenario
        // that broke for another reason fails here. The time-out itself is no failure, since
        // answering() retries on it and one test expects it.
        EXPECT_NE(ev.find("why=timeout"), std::string::npos) << ev;
        return {};
    }

    // The statuses of an update's answer, in order.
    std::vector<uint32_t> statuses(const bytes &answer)
    {
        // Each object answered is a record of type 15 with its status in a nested record 3. Other
        // records, such as the count in record 14, are passed over.
        std::vector<uint32_t> out;
        for (const rec &r : untlv16(answer))
            if (r.type == 15)
                out.push_back(u32(field(r.value, 3).value));
        return out;
    }

    // A CDM_SYNC answer: the ids answered and the more byte.
    std::vector<uint32_t> sync(const bytes &from, uint32_t max, int *more, std::vector<bytes> *md5s = nullptr)
    {
        // With no answer, or an answer without record 30, more becomes -1, which equals neither of
        // the values 0 and 1 the tests compare with.
        bytes a = ask(OPC_SYNC, sync_req(from, max));
        std::vector<uint32_t> ids;
        *more = a.empty() ? -1 : field(a, 30).value.empty() ? -1 : field(a, 30).value[0];
        for (const rec &r : untlv16(a))
            if (r.type == 18) {
                // A descriptor nests twice: record 18 holds the object in record 7, and that holds
                // the id in record 11.
                bytes o = field(r.value, 7).value;
                ids.push_back(u32(field(o, 11).value));
                // One digest is added per id, so both lists share their indexes as long as the
                // caller passes an empty vector.
                if (md5s)
                    md5s->push_back(field(r.value, 19).value);
            }
        return ids;
    }

    // A FIFO command's output; under load the exchange is repeated with
    // longer gaps until the output holds `head` (a line the command prints).
    std::string fifo(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
};

// One update of two profiles (the alias component and 489), the switch's
// identity and an object whose owner is not built: answered in request
// order; the identity reaches the data path; the dumps print the tables.
TEST_F(cdm_host, AnUpdateIsAnsweredPerObjectAndTheTablesDumpThroughTheFifo)
{
    bytes sw = t16({{319, str0("6d1c7a3e-0001-4cde-9abc-112233445566")}, {320, str0("dvs-cdm")}, {321, str0("alias-cdm")}});
    bytes answer = ask(OPC_UPDATE, update({
                                       profile_op(5, "web", blob(444, alias_item(4, "web-alias")), 0x00),
                                       profile_op(6, "db", blob(489, {1, 2, 3}), 0x20),
                                       op(1, oid(2, 444, 1), md5_of(0x30), blob(444, sw)),
                                       op(1, oid(1, 167, 100), md5_of(0x40), blob(167, {0, 0, 0, 0})),
                                   }));
    ASSERT_FALSE(answer.empty()) << read_file(hsw_host_path("/tmp/hswdpa.out"));
    // Record 14 counts the objects answered, including the one that was not taken.
    EXPECT_EQ(u32(field(answer, 14).value), 4u);
    EXPECT_EQ(statuses(answer), (std::vector<uint32_t>{0, 0, 0, NOT_TAKEN}));

    dpcall::result uuid = call("qk_get_card_switch_uuid out=81");
    EXPECT_STREQ((const char *)uuid.buf1.data(), "6d1c7a3e-0001-4cde-9abc-112233445566");

    std::string prof = fifo("dump profile_cfg", "Profile: db");
    EXPECT_NE(prof.find("Profile: web\n\talias: web-alias\n\teppdn: \n\tpp_id 5 flags 11 \n"), std::string::npos)
        << prof;
    EXPECT_NE(prof.find("Profile: db\n\talias: \n\teppdn: \n\tpp_id 6 flags 11 \n\tPorts: cnt 0\n"),
              std::string::npos)
        << prof;
    std::string od = fifo("dump od", "type 2 ");
    // The digest is md5_of(0) as four big-endian words in hex without leading zeros: 10203,
    // 4050607, 8090a0b and c0d0e0f, run together.
    EXPECT_NE(od.find("type 6 flags 0 sap 444 len 4 id 5 sign(1020340506078090a0bc0d0e0f)\n"), std::string::npos)
        << od;
    EXPECT_NE(od.find("type 2 flags 0 sap 444 len 4 id 1 sign("), std::string::npos) << od;
    EXPECT_EQ(od.find("sap 167"), std::string::npos) << "not taken, not held";
    std::string glob = fifo("dump global_cfg", "ErrDis auto recovery");
    EXPECT_NE(glob.find("\tErrDis detect flags 0x1ffffff\n"), std::string::npos) << glob;
    // These two check only the line fifo() waits for, so they show that the commands answer, not
    // what they print.
    EXPECT_NE(fifo("dump intf_cfg", "#byeBye#").find("#byeBye#"), std::string::npos);
    EXPECT_NE(fifo("dump nw_cfg", "#byeBye#").find("#byeBye#"), std::string::npos);

    // The command-API queries walk the same table.
    std::string pp = hostproc::sh_out("python3 " + std::string(HSW_SOURCE_DIR) + "/tests/system/cdm/pp_client.py '" +
                                      hsw_host_path("/var/tmp/qkhswcmd_api_socket") + "' 1");
    EXPECT_EQ(pp, "profiles 2 names db,web ports 0\n");
}

// CDM_SYNC pages three profile descriptors as two and one, skips the
// interface's, starts over for an object no longer held and answers the
// largest maximum within the table; failed objects keep the old digest.
TEST_F(cdm_host, SyncPagesTheDescriptorsAndBadInputKeepsWhatWasHeld)
{
    bytes a = ask(OPC_UPDATE, update({profile_op(5, "a", blob(489, {}), 0x10), profile_op(6, "b", blob(489, {}), 0x20),
                                      profile_op(7, "c", blob(489, {}), 0x30), intf_op(0x1c000005, 0x40)}));
    ASSERT_EQ(statuses(a), (std::vector<uint32_t>{0, 0, 0, 0}));
    int more = -1;
    // The all-zero object asks for the start of the table. Three profiles with a maximum of two
    // leave one over, hence more is 1.
    std::vector<uint32_t> p1 = sync(oid(0, 0, 0), 2, &more);
    ASSERT_EQ(p1.size(), 2u);
    EXPECT_EQ(more, 1);
    // The next page starts behind the last id of the first one. The ids are sorted before the
    // comparison because the table's order is not part of the test.
    std::vector<uint32_t> p2 = sync(oid(6, 444, p1[1]), 2, &more);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(more, 0);
    std::vector<uint32_t> all = {p1[0], p1[1], p2[0]};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<uint32_t>{5, 6, 7}));
    // Four objects were sent but three come back, which also shows that the interface's descriptor
    // is left out.
    EXPECT_EQ(sync(oid(6, 444, 99), 10, &more).size(), 3u) << "from bucket 0";
    EXPECT_EQ(sync(oid(0, 0, 0), 0xFFFFFFFFu, &more).size(), 3u);
    EXPECT_EQ(more, 0);

    // An unknown SAP: not taken, the record marked dirty, the old digest kept.
    a = ask(OPC_UPDATE, update({profile_op(5, "a", blob(4242, {1}), 0x50)}));
    EXPECT_EQ(statuses(a), (std::vector<uint32_t>{NOT_TAKEN}));
    // The flags go from 11 to 15: the added 4 is the dirty mark.
    EXPECT_NE(fifo("dump profile_cfg", "\tpp_id 5 ").find("\tpp_id 5 flags 15 \n"), std::string::npos);
    std::vector<bytes> md5s;
    std::vector<uint32_t> ids = sync(oid(0, 0, 0), 10, &more, &md5s);
    for (size_t i = 0; i < ids.size(); i++)
        if (ids[i] == 5) {
            // Seed 0x10 came with the first update; the refused one sent 0x50.
            EXPECT_EQ(md5s[i], md5_of(0x10));
        }

    // An operation without data: the later one is not processed, the
    // answer still comes.
    a = ask(OPC_UPDATE, update({profile_op(8, "d", blob(489, {}), 0x60), op(1, oid(6, 444, 9), md5_of(0x70), {}),
                                profile_op(10, "e", blob(489, {}), 0x80)}));
    EXPECT_EQ(statuses(a), (std::vector<uint32_t>{0, 0, 0}));
    // All three statuses are 0, even for the operation that was not processed, so only the dump
    // tells profile 8 from profile 10.
    std::string prof = fifo("dump profile_cfg", "\tpp_id 8 ");
    EXPECT_NE(prof.find("\tpp_id 8 flags"), std::string::npos);
    EXPECT_EQ(prof.find("\tpp_id 10 flags"), std::string::npos) << prof;

    // An undecodable payload gets no answer; the next request is handled.
    bytes cut = update({profile_op(11, "f", blob(489, {}), 0x90)});
    // The outer record lengths still count the five removed bytes, so the message ends before its
    // records do.
    cut.resize(cut.size() - 5);
    // The full time-out passes here, since no answer is expected, so it is kept to two seconds.
    EXPECT_TRUE(ask(OPC_UPDATE, cut, 2).empty());
    EXPECT_EQ(statuses(ask(OPC_UPDATE, update({profile_op(12, "g", blob(489, {}), 0xA0)}))),
              (std::vector<uint32_t>{0}));
}

// The command-API thread walks the profile table while updates change it.
TEST_F(cdm_host, ProfileQueriesAnswerWhileUpdatesArrive)
{
    // The lambda touches nothing of the fixture, so ask() and its token stay on the test's thread.
    // The future of std::async waits in its destructor, so the query thread cannot outlive the
    // test.
    auto queries = std::async(std::launch::async, [] {
        return hostproc::sh_out("python3 " + std::string(HSW_SOURCE_DIR) + "/tests/system/cdm/pp_client.py '" +
                                hsw_host_path("/var/tmp/qkhswcmd_api_socket") + "' 40");
    });
    for (uint32_t round = 0; round < 6; round++) {
        std::vector<bytes> ops;
        for (uint32_t i = 0; i < 5; i++) {
            // Six rounds of five give the ids 100 to 129, each used once; this is where the 30
            // profiles of the final check come from.
            uint32_t pp = 100 + round * 5 + i;
            ops.push_back(profile_op(pp, std::string("p").append(std::to_string(pp)), blob(489, {}), (uint8_t)pp));
        }
        EXPECT_EQ(statuses(ask(OPC_UPDATE, update(ops))), std::vector<uint32_t>(5, 0));
    }
    std::string out = queries.get();
    // rfind with position 0 tests for a prefix. The number of profiles is left open because the
    // queries ran while it was changing.
    EXPECT_EQ(out.rfind("profiles ", 0), 0u) << out;
    std::string last = hostproc::sh_out("python3 " + std::string(HSW_SOURCE_DIR) + "/tests/system/cdm/pp_client.py '" +
                                        hsw_host_path("/var/tmp/qkhswcmd_api_socket") + "' 1");
    EXPECT_EQ(last.rfind("profiles 30 names ", 0), 0u) << last;
}

// ---- static MACs of the forwarding-manager component in the running data path

namespace {

const char *const VM_MAC[2] = {"02:00:00:55:00:01", "02:00:00:55:00:02"};
constexpr uint32_t SAP_FWM = 602, VLAN = 100;

bytes mac_bytes(const std::string &m)
{
    bytes b;
    // Steps over two digits and the separator at a time.
    for (size_t i = 0; i < m.size(); i += 3)
        b.push_back((uint8_t)std::stoul(m.substr(i, 2), nullptr, 16));
    return b;
}
std::string mac_text(const bytes &m)
{
    char t[20];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}
// A static MAC set of the forwarding manager (TLV32).
bytes mac_set(const std::vector<bytes> &macs)
{
    // The set starts with its count, so an empty set is still a valid message with count 0. Each
    // MAC is a nested list: record 3 with 0, then six records of type 4 with one byte each, in
    // address order.
    std::vector<rec> r = {{6, be32((uint32_t)macs.size())}};
    for (const bytes &m : macs) {
        std::vector<rec> e = {{3, be32(0)}};
        for (uint8_t b : m)
            e.push_back({4, {b}});
        r.push_back({5, t32(e)});
    }
    return t32(r);
}
// Bob Jenkins' lookup2 of six bytes, initial value 0x2acb6d6d, made positive.
uint32_t lookup2_key(const bytes &k)
{
    // The first four bytes go into a and the other two into b, least significant first; c starts
    // as the initial value plus the length, 6. The cast on k[3] avoids shifting a one into the
    // sign bit of an int.
    uint32_t a = 0x9e3779b9u + (k[0] | k[1] << 8 | k[2] << 16 | (uint32_t)k[3] << 24);
    uint32_t b = 0x9e3779b9u + (k[4] | k[5] << 8), c = 0x2acb6d6du + 6;
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
    int32_t s = (int32_t)c;
    // A negative result is negated, so two hashes of opposite sign share a key: 0xffffffff and 1
    // both give 1.
    return s < 0 ? (uint32_t)-s : c;
}
// Tries MACs built from a counter until a key repeats. With about 2^31 possible keys a repeat is
// expected after some tens of thousands of tries, and the search gives the same pair on every run.
std::pair<bytes, bytes> colliding_pair()
{
    std::map<uint32_t, uint32_t> seen;
    auto mac = [](uint32_t i) { return bytes{0x02, 0xcc, (uint8_t)(i >> 24), (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i}; };
    for (uint32_t i = 1;; i++) {
        // emplace leaves an existing entry alone and returns it, so it->second is the earlier
        // counter with the same key. The MACs differ because the counters do.
        auto [it, fresh] = seen.emplace(lookup2_key(mac(i)), i);
        if (!fresh)
            return {mac(it->second), mac(i)};
    }
}

}  // namespace

class cdm_mac_host : public cdm_host {
protected:
    std::string vm[2], tap[2];
    // The data path's handle of VLAN 100's domain, the key for adding ports and looking up
    // entries.
    uint32_t bd = 0;

    // Repeats the steps of cdm_host::SetUp instead of calling it, because the vnic options must be
    // collected before the host starts. TearDown is inherited.
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "ping"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("md", "mw"));
        std::vector<std::string> more;
        for (int i = 0; i < 2; i++) {
            vm[i] = net.add_namespace("mv" + std::to_string(i));
            tap[i] = net.name("mt" + std::to_string(i));
            std::vector<std::string> v = syshost::vnic("vm" + std::to_string(i), tap[i], vm[i], VM_MAC[i]);
            more.insert(more.end(), v.begin(), v.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:55", "mac.pcap", more));
        for (int i = 0; i < 2; i++) {
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add 10.55.0." + std::to_string(i + 1) + "/24 dev " + tap[i]), 0);
            ASSERT_EQ(net.in(vm[i], "ip neigh replace 10.55.0." + std::to_string(2 - i) + " lladdr " + VM_MAC[1 - i] +
                                        " dev " + tap[i]),
                      0);
        }
        ASSERT_NO_FATAL_FAILURE(configure());
        calls(syshost::bridge_domain_script(VLAN));
        bd = hwbd_of(VLAN);
        ASSERT_NE(bd, 0u);
        for (uint32_t ltl : {50u, 51u})
            calls(syshost::access_script(ltl, VLAN) + "qk_add_bd_port key=" + std::to_string(bd) + " u32@0=" +
                  std::to_string(ltl) + "\n");
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        ASSERT_TRUE(answering()) << read_file(hsw_host_path("/tmp/hswdpa.out"));
    }
    // The flags of the MAC's entry in the domain, -1 when it has none.
    int entry_flags(const bytes &mac)
    {
        // The flags are byte 22 of the second output buffer, hence the minimum of 23 bytes. As a
        // byte is 0 to 255, -1 cannot be mistaken for flags.
        dpcall::result r = call("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac_text(mac) + " out2=44");
        if (r.status != 0 || r.buf2.size() < 23)
            return -1;
        return r.buf2[22];
    }
    bool ping()
    {
        // One reply out of four tries is enough, so false means that four pings in a row went
        // unanswered.
        for (int i = 0; i < 4; i++)
            if (net.in(vm[0], "ping -c1 -W1 10.55.0.2") == 0)
                return true;
        return false;
    }
    // The object id is the VLAN, so each call addresses the same object and its set replaces the
    // one before. For a command other than 1 the MACs are ignored and the data is empty.
    uint32_t send_set(const std::vector<bytes> &macs, uint8_t seed, uint8_t cmd = 1)
    {
        bytes a = ask(OPC_UPDATE, update({op(cmd, oid(1, SAP_FWM, VLAN), md5_of(seed),
                                            cmd == 1 ? blob(SAP_FWM, mac_set(macs)) : bytes{})}));
        std::vector<uint32_t> st = statuses(a);
        // Anything but exactly one status gives a value that differs from 0, so a lost answer
        // fails the caller's check.
        return st.size() == 1 ? st[0] : 0xFFFFFFFFu;
    }
};

// A domain's set {A, B} drops frames to A; {B, C} lets them pass again and
// drops C; both MACs of a pair with equal keys are dropped; the object's
// delete removes them all.
TEST_F(cdm_mac_host, StaticDropMacsFollowTheDomainsSet)
{
    // A is the address of VM 1, the target of ping(); B and C belong to neither VM and are seen
    // only in the table.
    bytes A = mac_bytes(VM_MAC[1]), B = mac_bytes("02:00:00:55:00:0b"), C = mac_bytes("02:00:00:55:00:0c");
    ASSERT_TRUE(ping()) << "the VMs reach each other before any static MAC";
    ASSERT_EQ(send_set({A, B}, 1), 0u) << read_file(hsw_host_path("/tmp/hswdpa.out"));
    EXPECT_EQ(entry_flags(A), 0x11);
    EXPECT_EQ(entry_flags(B), 0x11);
    EXPECT_FALSE(ping()) << "frames to A are dropped";

    ASSERT_EQ(send_set({B, C}, 2), 0u);
    EXPECT_EQ(entry_flags(C), 0x11);
    EXPECT_EQ(entry_flags(B), 0x11);
    // Only the drop flags are ruled out: VM 1 uses this address, so the domain may hold an
    // ordinary entry for it. C, which no VM uses, must be gone entirely further down.
    EXPECT_NE(entry_flags(A), 0x11);
    EXPECT_TRUE(ping()) << "frames to A pass again";

    auto [x, y] = colliding_pair();
    // Guards the premise of the next step: the two MACs must really share a key.
    ASSERT_EQ(lookup2_key(x), lookup2_key(y));
    ASSERT_EQ(send_set({x, y}, 3), 0u);
    EXPECT_EQ(entry_flags(x), 0x11) << mac_text(x);
    EXPECT_EQ(entry_flags(y), 0x11) << mac_text(y);
    EXPECT_EQ(entry_flags(C), -1) << "C left with the new set";

    ASSERT_EQ(send_set({}, 4, 2), 0u);
    EXPECT_EQ(entry_flags(x), -1);
    EXPECT_EQ(entry_flags(y), -1);

    // The switch-wide object's delete: the defaults are taken.
    bytes a = ask(OPC_UPDATE, update({op(2, oid(2, SAP_FWM, 1), md5_of(5), {})}));
    EXPECT_EQ(statuses(a), (std::vector<uint32_t>{0}));
}

// The port-channel manager's and the platform's components from the test
// supervisor: a profile's channel group is kept, an undecodable command
// message is not taken, and the load-balancing algorithm reaches the data
// path only when this host's module (card 5) is in the object's set.
TEST_F(cdm_host, ChannelGroupsAndLoadBalancingFromTheSupervisor)
{
    bytes chan = t16({{1, {1}}, {2, {2}}, {3, {4}}});
    // The last record announces one byte that pop_back removes. blob() then stores the shortened
    // data with its true length, so the update itself decodes and only this component's data does
    // not.
    bytes cut = t16({{1, {1}}, {2, {5}}});
    cut.pop_back();
    // A four-byte size in host byte order, then 128 bytes of bits, the highest bit of each byte
    // first. Card 5 is 0x04 in the first set byte; card 9 is 0x40 in the second.
    auto modules = [](uint32_t card) {
        bytes set(132, 0);
        uint32_t size = 128;
        memcpy(set.data(), &size, 4);
        set[4 + card / 8] = (uint8_t)(0x80 >> (card % 8));
        return set;
    };
    auto algo = [&] {
        dpcall::result r = call("qk_get_port_pc_load_balance_algo out=4");
        uint32_t v = 0;
        memcpy(&v, r.buf1.data(), 4);
        return v;
    };
    uint32_t before = algo();
    bytes a = ask(OPC_UPDATE, update({profile_op(7, "up", blob(378, chan), 0x10), profile_op(8, "bad", blob(378, cut), 0x20),
                                      op(1, oid(2, 424, 1), md5_of(0x30), blob(424, t16({{18, be32(9)}, {19, modules(9)}})))}));
    // The third object is answered with 0 although its algorithm is not applied here, so the value
    // must be read back from the data path.
    EXPECT_EQ(statuses(a), (std::vector<uint32_t>{0, NOT_TAKEN, 0}));
    EXPECT_EQ(algo(), before) << "module 9 is not this host";
    a = ask(OPC_UPDATE, update({op(1, oid(2, 424, 1), md5_of(0x31), blob(424, t16({{18, be32(9)}, {19, modules(5)}})))}));
    EXPECT_EQ(statuses(a), (std::vector<uint32_t>{0}));
    // The same algorithm value as before, now with card 5 in the set; only the module set differs
    // between the two updates.
    EXPECT_EQ(algo(), 9u);
    std::string prof = fifo("dump profile_cfg", "Profile: up");
    EXPECT_NE(prof.find("\tchan: mode on sg_type mac-pinning-rel\n"), std::string::npos) << prof;
}

// hswcmd reads a downloaded profile back from hswdpa's command API.
TEST_F(cdm_host, TheProfileShowReadsTheDaemonsRecord)
{
    bytes answer = ask(OPC_UPDATE, update({profile_op(5, "web", blob(444, alias_item(4, "web-alias")), 0x00)}));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(statuses(answer), (std::vector<uint32_t>{0}));
    std::string hswcmd = hostproc::build_dir() + "/bin/hswcmd show dpa config port-profile pp_id ";
    std::string out = hostproc::sh_out(hswcmd + "5 2>&1");
    EXPECT_EQ(out.rfind("Profile web\n    Profile id - 5\n    Admin State - ", 0), 0u) << out;
    EXPECT_NE(out.find("\n    MTU - 1500\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n    NF mon out - \n"), std::string::npos) << out;
    // The compared tail is 20 characters long, line ends included, so this also checks that
    // nothing follows the port count.
    EXPECT_EQ(out.substr(out.size() - 20), "    Port Count - 0\n\n") << out;
    EXPECT_EQ(hostproc::sh_out(hswcmd + "99 2>&1"), "Profile not found\n");
}
