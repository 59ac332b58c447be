// The ACL-logging agent: the configuration request and its refusals, the
// on/off state a configuration object keeps, the commands; the helper
// thread's pass: new flows and the interval's walk as datagrams at a UDP
// server, the flow-full levels, the helper notification; the flow texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agents/acllog/acllog_cfg.h"
#include "agents/acllog/qk_acllog_agent.h"
#include "codec/tlvu.h"
#include "fw_env.h"
#include "qk_agent.h"

namespace {

using bytes = std::vector<uint8_t>;
using fwt::sends;

// Appends the low n bytes of v, most significant first, whatever the host's byte order: be(b,
// 0x1234, 2) adds 12 34. Bits above those n bytes are dropped without notice.
void be(bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
}
// A TLV16 array in network order: the count, then type, length, value.
bytes tlv16(const std::vector<std::pair<uint16_t, bytes>> &recs)
{
    bytes out;
    // The count takes four bytes, while the type and length before a value take two each, so a
    // record costs its value plus four bytes. The test that patches a byte inside a message relies
    // on these sizes.
    be(out, recs.size(), 4);
    for (const auto &[t, v] : recs) {
        be(out, t, 2);
        be(out, v.size(), 2);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}
bytes num(uint64_t v, int n)
{
    bytes b;
    be(b, v, n);
    return b;
}
// The configuration record in host order, as the supervisor puts it in
// TLV 17.
struct config {
    // The defaults form a record the agent accepts, so a test changes just the field it is about.
    // Both maximums already stand at the highest accepted value, 5000.
    uint8_t disabled = 0, facility = 4, severity = 6;
    uint16_t max_deny = 5000, max_permit = 5000;
    uint32_t interval = 300;
    uint32_t cpm = 0x0a000009;  // 10.0.0.9
    struct server {
        uint32_t type;
        uint8_t addr[16];
        uint16_t port, level;
    } servers[3] = {};
    bytes raw() const
    {
        // The record has a fixed size of 875 bytes, and bytes not set below stay zero. Values go
        // in with memcpy because some offsets are unaligned, such as the four-byte interval at 6,
        // and because the record is in host order, unlike the TLV headers around it.
        bytes r(875, 0);
        r[0] = disabled;
        memcpy(&r[2], &max_deny, 2);
        memcpy(&r[4], &max_permit, 2);
        memcpy(&r[6], &interval, 4);
        r[10] = facility;
        r[11] = severity;
        // Address type 1 goes with the IPv4 address at offset 16. The first test overwrites this
        // field with 2 to get an address that prints as "unknown".
        uint32_t one = 1;
        memcpy(&r[12], &one, 4);
        memcpy(&r[16], &cpm, 4);
        for (int i = 0; i < 3; i++) {
            // Server entries are 24 bytes apart from offset 32: type 4, address 16, port 2, level
            // 2. The three start at 32, 56 and 80. An entry left at zero has type 0 and port 0.
            memcpy(&r[32 + 24 * i], &servers[i].type, 4);
            memcpy(&r[36 + 24 * i], servers[i].addr, 16);
            memcpy(&r[52 + 24 * i], &servers[i].port, 2);
            memcpy(&r[54 + 24 * i], &servers[i].level, 2);
        }
        return r;
    }
};
bytes config_msg(const config &c, uint16_t apply, uint32_t req_id)
{
    // TLV 15 carries the apply flag, which the answer returns as its flags, and TLV 16 the request
    // id. Both are in network order, while the record in TLV 17 stays in host order.
    return tlv16({{15, num(apply, 2)}, {16, num(req_id, 4)}, {17, c.raw()}});
}
bytes cmd_msg(uint16_t cmd, uint16_t flags = 0x55, uint32_t req_id = 99)
{
    return tlv16({{24, num(flags, 2)}, {25, num(cmd, 2)}, {26, num(req_id, 4)}});
}

struct answer {
    // The status starts at 0xffff so that an answer that failed to decode can't pass for status 0,
    // success.
    uint16_t flags = 0, cmd = 0, status = 0xffff, deny = 0, permit = 0;
    uint32_t req_id = 0;
};
answer answer_of(const bytes &b)
{
    answer a;
    qk_acllog_resp_msg_t *r = nullptr;
    // EXPECT rather than ASSERT, since a fatal gtest assertion can't be used in a function that
    // returns a value. The null check below therefore has to stop the read when decoding gave no
    // struct.
    EXPECT_EQ(qk_acllog_resp_msg_to_struct(&r, b.data(), (int)b.size(), 0), 0);
    if (!r)
        return a;
    // The values are taken by position, so this order must match the field order of answer. They
    // are copied before the decoded struct is freed.
    a = {r->req_flags, r->cmd, r->status, r->deny_flows, r->permit_flows, r->req_id};
    tlvu_free(r);
    return a;
}

// A UDP server on the loopback.
struct server {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t port = 0;
    server()
    {
        // The port is left at 0, so the kernel picks a free one, and getsockname reads it back for
        // the configuration. Several servers can then live in one test without a clash.
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        // A receive gives up after 300 ms. This is what ends the loop in all(), so a check that
        // nothing arrived costs that long too.
        timeval tv = {0, 300000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~server() { close(fd); }
    std::vector<std::string> all()
    {
        std::vector<std::string> out;
        char buf[4096];
        // Takes one string per datagram until the timeout returns -1. The socket is drained, so a
        // later call sees just what was sent since, and tests use a bare call to throw away
        // earlier messages.
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            out.emplace_back(buf, (size_t)n);
        return out;
    }
};

// One 80-byte IPv4 flow record.
bytes v4_flow(uint32_t sa, uint32_t da, uint16_t sp, uint16_t dp, uint16_t proto, uint8_t action, uint64_t hits)
{
    // Fields are in host order at fixed offsets. Byte 43 is the action, where 0 gives the PERMIT
    // texts and 1 the DENY texts; byte 44 is the record type, 1 for IPv4; the hit count is at 48.
    bytes f(80, 0);
    memcpy(&f[0], &sa, 4);
    memcpy(&f[4], &da, 4);
    memcpy(&f[8], &sp, 2);
    memcpy(&f[10], &dp, 2);
    memcpy(&f[12], &proto, 2);
    f[40] = 50;
    f[43] = action;
    f[44] = 1;
    memcpy(&f[48], &hits, 8);
    // Seconds since the epoch and milliseconds: 1700000000 and 5 print as 2023-11-14T22:13:20.005
    // in UTC, the time the expected messages carry.
    uint64_t sec = 1700000000, ms = 5;
    memcpy(&f[56], &sec, 8);
    memcpy(&f[64], &ms, 8);
    return f;
}

class AclLog : public FwTest {
protected:
    // Set once the agent's init has succeeded. gtest runs TearDown even after a fatal failure in
    // SetUp, and the exit call must not run for an agent that never started.
    bool started = false;
    void SetUp() override
    {
        FwTest::SetUp();
        // The expected timestamps are written in UTC, so the zone is fixed before the agent starts
        // and the host's own setting can't change them.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(qk_acllog_agent_init(), 0);
        started = true;
        // The two-buffer reads answer buffer 2 from out_any.
        dpadbl::dp().answer = [](const dpadbl::call &c, void *, uint32_t, void *buf2, uint32_t len2, uint32_t *st) {
            // The lookup is by opcode, and a call without a second buffer or without a prepared
            // answer returns false, leaving it to the fake's other handling. The copy is capped at
            // the shorter of buffer and answer.
            auto a = dpadbl::dp().out_any.find(c.opcode);
            if (!buf2 || a == dpadbl::dp().out_any.end())
                return false;
            memcpy(buf2, a->second.data(), std::min<size_t>(len2, a->second.size()));
            *st = 0;
            return true;
        };
    }
    void TearDown() override
    {
        dpadbl::dp().answer = nullptr;
        if (started)
            qk_acllog_agent_exit();
        FwTest::TearDown();
    }
    bytes request(uint32_t opcode, const bytes &payload)
    {
        // Earlier sends are dropped so that the count below concerns this request alone: one
        // request, one answer. The first 44 bytes of the sent message are headers and are cut off,
        // leaving the TLV body for answer_of.
        sends().clear();
        qk_hzq_req_t req = fwt::req_of(fwt::rx_frame(fwt::hzq(opcode, 1, payload)));
        qk_agent_process_msg(&req);
        EXPECT_EQ(sends().size(), 1u);
        if (sends().empty())
            return {};
        const bytes &m = sends().back().msg;
        return bytes(m.begin() + 44, m.end());
    }
    static std::vector<dpadbl::call> calls(uint16_t op) { return dpadbl::calls_of(op); }
};

TEST_F(AclLog, a_configuration_is_checked_kept_and_pushed_and_its_refusals_change_nothing)
{
    config c;
    c.max_deny = 100;
    answer a = answer_of(request(148540, config_msg(c, 1, 4242)));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.flags, 1);
    EXPECT_EQ(a.req_id, 4242u);
    ASSERT_EQ(calls(666).size(), 1u);
    // The record reaches the data path byte for byte, in the host order in which it came.
    EXPECT_EQ(calls(666)[0].in, c.raw());
    char ip[16];
    qk_acllog_get_cpm_ip(ip, sizeof ip);
    EXPECT_STREQ(ip, "10.0.0.9");

    // One row per limit, each just past it: 5000 flows, 5 to 86400 seconds, facility 23, severity
    // 7. The row with both facility and severity out of range expects 7, so the facility is
    // checked first.
    struct {
        void (*set)(config &);
        uint16_t status;
    } bad[] = {
        {[](config &x) { x.max_deny = 5001; }, 3},
        {[](config &x) { x.max_permit = 5001; }, 4},
        {[](config &x) { x.interval = 4; }, 5},
        {[](config &x) { x.interval = 86401; }, 5},
        {[](config &x) { x.facility = 24, x.severity = 9; }, 7},
        {[](config &x) { x.severity = 8; }, 8},
    };
    for (const auto &b : bad) {
        config x;
        b.set(x);
        a = answer_of(request(148540, config_msg(x, 1, 7)));
        EXPECT_EQ(a.status, b.status);
        // A refusal doesn't echo the request id: 7 was sent and 0 comes back.
        EXPECT_EQ(a.req_id, 0u);
    }
    // Bodies that do not decode: a truncated array, a record past its end.
    bytes body = config_msg(c, 1, 7);
    // Thirty bytes end inside TLV 17: 4 for the count, 6 and 8 for the first two records and 4 for
    // its header leave 8 of the 875 value bytes. The second body claims nine records but ends
    // after one type.
    for (const bytes &t : {bytes(body.begin(), body.begin() + 30), bytes{0, 0, 0, 9, 0, 15}}) {
        a = answer_of(request(148540, t));
        EXPECT_TRUE(a.status == 12 || a.status == 13) << a.status;
    }
    EXPECT_EQ(calls(666).size(), 1u) << "nothing pushed after the refusals";
    uint16_t deny = 0;
    // Outputs that aren't wanted may be null. The value 100 comes from the accepted configuration;
    // the refused ones would have left 5000 or 5001.
    ASSERT_EQ(qk_acllog_get_curr_config(nullptr, nullptr, nullptr, &deny, nullptr), 0);
    EXPECT_EQ(deny, 100);
    // Extremes accepted: 0 flows, an interval of 5 and of 86400.
    for (uint32_t iv : {5u, 86400u}) {
        config x;
        x.max_deny = 0;
        x.interval = iv;
        EXPECT_EQ(answer_of(request(148540, config_msg(x, 1, 8))).status, 0);
    }
    // A supervisor address of type 2 prints as "unknown".
    bytes v6 = config_msg(c, 1, 9);
    // The sum is 34: count 4, TLV 15 with 6, TLV 16 with 4 + 4, TLV 17's header 4, then offset 12
    // in the record. Writing one byte changes the value 1 to 2 on a little-endian host.
    v6[4 + 6 + 4 + 4 + 4 + 12] = 2;  // the record's address type, in TLV 17's value
    EXPECT_EQ(answer_of(request(148540, v6)).status, 0);
    qk_acllog_get_cpm_ip(ip, sizeof ip);
    EXPECT_STREQ(ip, "unknown");
}

TEST_F(AclLog, commands_and_the_on_off_state_a_configuration_object_keeps)
{
    dpadbl::dp().out_any[650] = {0x10, 0x00, 0x03, 0x00, 0, 0, 0, 0};  // 16 permit, 3 deny
    answer a = answer_of(request(148542, cmd_msg(2)));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.deny, 3);
    EXPECT_EQ(a.permit, 16);
    EXPECT_EQ(a.flags, 0x55);
    EXPECT_EQ(a.cmd, 2);
    EXPECT_EQ(a.req_id, 99u);
    // The second opcode takes the same message form, and command 1 ends in one call of 651.
    a = answer_of(request(148581, cmd_msg(1)));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(calls(651).size(), 1u);
    // An unknown command gives status 2 with the command and request id zeroed, where an accepted
    // command has both echoed.
    a = answer_of(request(148542, cmd_msg(5)));
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(a.cmd, 0);
    EXPECT_EQ(a.req_id, 0u);

    // Disabled by command; an object of a configuration update keeps that,
    // a request with apply_state set turns it on again.
    EXPECT_EQ(answer_of(request(148542, cmd_msg(4))).status, 0);
    EXPECT_EQ(calls(908).size(), 1u);
    config c;
    bytes obj = config_msg(c, 1, 5);
    qk_cfg_holder holder{1, 0, nullptr};
    EXPECT_EQ(qk_parse_acllog_config(obj.data(), (uint32_t)obj.size(), nullptr, &holder), 0);
    EXPECT_EQ(holder.cfg_type, 0u);
    ASSERT_FALSE(calls(666).empty());
    // The object itself says disabled = 0, yet byte 0 is pushed as 1: the agent puts its kept
    // state over the record's byte. The same record sent as a request then pushes 0.
    EXPECT_EQ(calls(666).back().in[0], 1) << "still disabled";
    EXPECT_EQ(answer_of(request(148540, config_msg(c, 1, 6))).status, 0);
    EXPECT_EQ(calls(666).back().in[0], 0);
    config bad;
    bad.interval = 1;
    obj = config_msg(bad, 1, 5);
    // The object path applies the same checks as the request and returns the refusal status
    // directly, here 5 for an interval of 1.
    EXPECT_EQ(qk_parse_acllog_config(obj.data(), (uint32_t)obj.size(), nullptr, &holder), 5);
}

TEST_F(AclLog, a_pass_reports_new_flows_then_the_intervals_walk_to_the_servers_that_take_it)
{
    server srv, low;
    config c;
    c.servers[0] = {1, {127, 0, 0, 1}, srv.port, 6};
    c.servers[1] = {1, {127, 0, 0, 1}, low.port, 5};  // below the severity: nothing
    // With a maximum of 4, the three permit flows reported below are 75 %, the first level. The
    // one deny flow of 5000 stays below every level.
    c.max_permit = 4;
    ASSERT_EQ(answer_of(request(148540, config_msg(c, 1, 1))).status, 0);

    bytes f1 = v4_flow(0x0a000001, 0x0a000002, 5000, 80, 6, 0, 3);
    bytes f2 = v4_flow(0x0a000001, 0x0a000003, 0, 0, 1, 1, 1);
    // Two new flows waiting, three permit flows of four: 75 %.
    dpadbl::dp().out_any[650] = {3, 0, 1, 0, 2, 0, 0, 0};
    // The answer for new flows is an 8-byte header, with the count first, and room for 3000
    // records of 80 bytes: 8 + 240000.
    bytes fresh(240008, 0);
    fresh[0] = 2;
    std::copy(f1.begin(), f1.end(), fresh.begin() + 8);
    std::copy(f2.begin(), f2.end(), fresh.begin() + 88);
    dpadbl::dp().out_any[654] = fresh;
    // The walk's answer has a 56-byte header before its 3000 records: the count at 0, then the
    // cookie from 4. The cookie is all zero here, so the walk is complete after this answer.
    bytes active(240056, 0);
    active[0] = 1;
    std::copy(f1.begin(), f1.end(), active.begin() + 56);
    dpadbl::dp().out_any[653] = active;
    EXPECT_EQ(qk_acllog_pass(), 1000u) << "nothing left";
    std::vector<std::string> got = srv.all();
    // Two new flows, one walked flow and one flow-full message, sent in that order within the
    // pass.
    ASSERT_EQ(got.size(), 4u);
    const std::string text1 = "CPM ID: 10.0.0.9, HSW ID: \nSource IP: 10.0.0.1, Destination IP: 10.0.0.2\n"
                              "Source Port: 5000, Destination Port: 80\nSource Interface: , Protocol: \"TCP\"(6), "
                              "Hit-count = 3\n";
    // The priority 38 is facility 4 times 8 plus severity 6. The datagram includes the terminating
    // zero byte, so it is appended to the expected string.
    EXPECT_EQ(got[0], "<38>1 2023-11-14T22:13:20.005 10.0.0.9 tql-acllog - ACLLOG-PERMIT-FLOW-CREATE " + text1 + '\0');
    EXPECT_NE(got[1].find(" ACLLOG-DENY-FLOW-CREATE CPM ID: "), std::string::npos) << got[1];
    EXPECT_NE(got[1].find("Protocol: \"ICMP\"(1), Hit-count = 1\n"), std::string::npos) << got[1];
    EXPECT_EQ(got[2], "<38>1 2023-11-14T22:13:20.005 10.0.0.9 tql-acllog - ACLLOG-PERMIT-FLOW-INTERVAL " + text1 + '\0');
    EXPECT_NE(got[3].find(" ACLLOG-MAX-PERMIT-FLOW-REACHED The number of ACL log permit-flows has reached 75 percent "
                          "limit (3)"),
              std::string::npos)
        << got[3];
    EXPECT_TRUE(low.all().empty());
    const uint64_t *d = qk_acllog_dbgstats();
    EXPECT_EQ(d[0], 2u);
    EXPECT_EQ(d[1], 1u);
    EXPECT_EQ(d[4], 2u);
    EXPECT_EQ(d[7], 1u);
    EXPECT_EQ(d[10], 1u);
    ASSERT_FALSE(calls(683).empty()) << "counters pushed";

    // The next pass: no new flows, the walk done and the interval not over;
    // the same level is not reported again, 90 % is.
    dpadbl::dp().out_any[650] = {3, 0, 0, 0, 0, 0, 0, 0};
    // The count is taken before the pass, so an unchanged count shows that no walk was started.
    size_t walks = calls(653).size();
    qk_acllog_pass();
    EXPECT_EQ(calls(653).size(), walks);
    EXPECT_TRUE(srv.all().empty());
    // Lowering the maximum raises the level without touching the flow counts: 3 of 3. The single
    // datagram expected below also shows that a configuration with the same interval doesn't start
    // a walk, which would have sent the active flow again.
    c.max_permit = 3;  // 100 %
    ASSERT_EQ(answer_of(request(148540, config_msg(c, 1, 2))).status, 0);
    qk_acllog_pass();
    got = srv.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("has reached 100 percent limit (3)"), std::string::npos) << got[0];

    // A walk that stops at a full answer resumes 400 ms later with the
    // cookie it was given.
    active[0] = 1;
    active[4] = 0x77;
    uint32_t valid = 1;
    // The word at offset 52, the last of the header, marks the cookie as one to continue from.
    // With it set, the pass returns the short wait of 400 instead of 1000.
    memcpy(&active[4 + 48], &valid, 4);
    dpadbl::dp().out_any[653] = active;
    c.interval = 60;  // a new interval walks at once
    ASSERT_EQ(answer_of(request(148540, config_msg(c, 1, 3))).status, 0);
    EXPECT_EQ(qk_acllog_pass(), 400u);
    // Counted after the first partial walk, so the next pass must add exactly one call, and that
    // call must carry the cookie from the answer.
    walks = calls(653).size();
    EXPECT_EQ(qk_acllog_pass(), 400u);
    ASSERT_EQ(calls(653).size(), walks + 1);
    EXPECT_EQ(calls(653).back().in[4], 0x77) << "the cookie sent back";
}

// The flow-full check, permit flows then deny flows: each level above the
// last reported one is sent once; a maximum of 0 reports nothing.
TEST_F(AclLog, the_flow_full_check_reports_each_higher_level_once)
{
    server srv;
    config c;
    c.servers[0] = {1, {127, 0, 0, 1}, srv.port, 6};
    c.max_permit = 4000;
    // A maximum of 0 has no percentage. The rows below give 5000 deny flows, and a deny message
    // would break their datagram counts.
    c.max_deny = 0;
    ASSERT_EQ(answer_of(request(148540, config_msg(c, 1, 1))).status, 0);
    dpadbl::dp().out_any[650] = bytes(8, 0);
    qk_acllog_pass();  // takes the configuration
    // The pass above was needed to load the configuration. The reset and the drain after it make
    // the rows start with no level reported and an empty socket.
    qk_acllog_reset_flowfull_limits();
    srv.all();
    // Of 4000, 3000 is 75 %, 3100 is 77.5 % and so still the same level, and 3600 is 90 %. The
    // rows depend on their order, because the agent remembers the last level between them.
    struct row {
        uint16_t permit, deny;
        const char *want;
    } rows[] = {{3000, 5000, " ACLLOG-MAX-PERMIT-FLOW-REACHED The number of ACL log permit-flows has reached 75 "
                             "percent limit (3000)"},
                {3100, 5000, nullptr},
                {3600, 5000, "permit-flows has reached 90 percent limit (3600)"}};
    for (const row &r : rows) {
        qk_aclflow_stats_t st = {r.permit, r.deny, 0};
        EXPECT_EQ(qk_acllog_chk_send_flowfull(&st), 0);
        std::vector<std::string> got = srv.all();
        if (!r.want) {
            EXPECT_TRUE(got.empty()) << r.permit;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << r.permit;
        EXPECT_NE(got[0].find(r.want), std::string::npos) << got[0];
    }
}

// The walk takes what the new flows leave of the 1000 a pass reports; a
// completed walk makes the flow-full levels report again; a new interval
// walks at once with the cookie kept, an expired one starts from the top.
TEST_F(AclLog, the_walk_shares_the_pass_and_starts_again_at_the_top_when_the_interval_expires)
{
    server srv;
    config c;
    c.servers[0] = {1, {127, 0, 0, 1}, srv.port, 6};
    c.max_permit = 4;
    c.interval = 6;
    ASSERT_EQ(answer_of(request(148540, config_msg(c, 1, 1))).status, 0);
    qk_acllog_reset_flowfull_limits();
    bytes f1 = v4_flow(0x0a000001, 0x0a000002, 5000, 80, 6, 0, 3);
    dpadbl::dp().out_any[650] = {3, 0, 0, 0, 2, 0, 0, 0};  // 3 permit flows of 4, two new
    bytes fresh(240008, 0);
    fresh[0] = 2;
    std::copy(f1.begin(), f1.end(), fresh.begin() + 8);
    std::copy(f1.begin(), f1.end(), fresh.begin() + 88);
    dpadbl::dp().out_any[654] = fresh;
    bytes active(240056, 0);  // no flows, a cookie of a completed walk
    // The cookie is non-zero but the word at offset 52 stays 0, so the walk counts as complete.
    // The byte 0x55 lets the later checks tell a kept cookie from a zeroed one.
    active[4] = 0x55;
    dpadbl::dp().out_any[653] = active;
    // Drains the server and counts the 75 % permit messages, so the flow-create datagrams of the
    // same pass don't disturb the result.
    auto full_msgs = [&] {
        size_t n = 0;
        for (const std::string &m : srv.all())
            n += m.find("permit-flows has reached 75 percent limit (3)") != std::string::npos;
        return n;
    };

    EXPECT_EQ(qk_acllog_pass(), 1000u);
    ASSERT_FALSE(calls(653).empty());
    uint32_t batch = 0;
    // The walk's input starts with the number of flows wanted, followed by the cookie from byte 4.
    memcpy(&batch, calls(653).back().in.data(), 4);
    EXPECT_EQ(batch, 998u) << "1000 less the two new flows";
    EXPECT_EQ(full_msgs(), 1u);

    dpadbl::dp().out_any[650] = {3, 0, 0, 0, 0, 0, 0, 0};
    size_t walks = calls(653).size();
    qk_acllog_pass();
    EXPECT_EQ(calls(653).size(), walks) << "interval not over";
    EXPECT_EQ(full_msgs(), 0u) << "the level already reported";

    // Any changed interval will do to start a walk at once; 5 is also the shortest accepted, which
    // keeps the wait below short.
    c.interval = 5;
    ASSERT_EQ(answer_of(request(148540, config_msg(c, 1, 2))).status, 0);
    qk_acllog_pass();
    ASSERT_EQ(calls(653).size(), walks + 1);
    EXPECT_EQ(calls(653).back().in.at(4), 0x55) << "a new interval keeps the cookie";
    EXPECT_EQ(full_msgs(), 1u) << "the completed walk reset the levels";

    // The interval of 5 s runs out: the next walk starts from a zeroed cookie.
    walks = calls(653).size();
    // Polls every 100 ms, for at least 8 s at most, and stops at the first new walk. That leaves a
    // margin over the 5 s interval without depending on exact timing.
    for (int i = 0; i < 80 && calls(653).size() == walks; i++) {
        usleep(100000);
        qk_acllog_pass();
    }
    ASSERT_EQ(calls(653).size(), walks + 1) << "walked again within 8 s";
    EXPECT_EQ(calls(653).back().in.at(4), 0) << "from the top of the table";
}

TEST_F(AclLog, helper_notifications_and_the_flow_texts)
{
    // A frame whose length field is 80 is dropped; 88 with type 2 resets
    // the counters in the pass.
    uint8_t frame[272] = {};
    // The frame has its length at offset 2 and the notification type at offset 16, both written in
    // host order or as a single byte.
    frame[0] = 1;
    uint16_t len = 80;
    memcpy(frame + 2, &len, 2);
    EXPECT_EQ(qk_acllog_ntfy_queue(frame), -1);
    len = 88;
    memcpy(frame + 2, &len, 2);
    frame[16] = 2;
    EXPECT_EQ(qk_acllog_ntfy_queue(frame), 0);
    // Counted after queueing and before the pass, so the increase by one shows that the reset is
    // done in the pass and not by the queue call.
    size_t clears = calls(684).size();
    qk_acllog_pass();
    EXPECT_EQ(calls(684).size(), clears + 1);
    // The order matters: had the notification been counted before the reset, this counter would
    // read 0.
    EXPECT_EQ(qk_acllog_dbgstats()[3], 1u) << "reset, then the notification counted";

    char buf[2048];
    // An IPv6 record holds two 16-byte addresses, so ports and protocol move to 32, 34 and 36,
    // while the type stays at byte 44. Consecutive byte values make a swapped or shifted address
    // visible in the text.
    bytes v6(80, 0);
    for (int i = 0; i < 16; i++)
        v6[i] = (uint8_t)(0x20 + i), v6[16 + i] = (uint8_t)(0x40 + i);
    uint16_t sp = 1000, dp = 53, nh = 17, type = 2;
    memcpy(&v6[32], &sp, 2);
    memcpy(&v6[34], &dp, 2);
    memcpy(&v6[36], &nh, 2);
    v6[44] = (uint8_t)type;
    ASSERT_EQ(prepare_flow_message(v6.data(), buf), 0);
    EXPECT_NE(std::string(buf).find("Source IP: 2021:2223:2425:2627:2829:2a2b:2c2d:2e2f\nDestination IP: "
                                    "4041:4243:4445:4647:4849:4a4b:4c4d:4e4f\nSource Port: 1000, Destination Port: "
                                    "53\nSource Interface: , Protocol: \"UDP\"(17), Hit-count = 0\n"),
              std::string::npos)
        << buf;
    // Byte 44 stays 0, the record type printed with MAC addresses. Their octets print in
    // upper-case hex without a leading zero, 0x0a as A, and the EtherType prints in decimal,
    // 0x0806 as 2054.
    bytes mac(80, 0);
    const uint8_t sa[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x0a}, da[6] = {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa};
    memcpy(&mac[0], sa, 6);
    memcpy(&mac[6], da, 6);
    uint16_t et = 0x0806;
    memcpy(&mac[12], &et, 2);
    mac[40] = 51;
    ASSERT_EQ(prepare_flow_message(mac.data(), buf), 0);
    EXPECT_NE(std::string(buf).find("Source MAC: 1:2:3:4:5:A\nDestination MAC: FF:EE:DD:CC:BB:AA\nSource Interface: "
                                    "51, EtherType: 2054, Hit-count = 0\n"),
              std::string::npos)
        << buf;
    bytes odd = v4_flow(1, 2, 0, 0, 200, 0, 1);
    ASSERT_EQ(prepare_flow_message(odd.data(), buf), 0);
    EXPECT_NE(std::string(buf).find("Protocol: \"unknown\"(200)"), std::string::npos) << buf;
    // A record type with no text form makes the call return -1.
    odd[44] = 4;
    EXPECT_EQ(prepare_flow_message(odd.data(), buf), -1);

    // The value 9 is no real level, so finding it unchanged shows that a maximum of 0 fails
    // without writing the output.
    uint8_t level = 9;
    EXPECT_EQ(qk_acllog_calc_flow_level(5, 0, &level), -1);
    EXPECT_EQ(level, 9);
    // Both sides of the thresholds for a maximum of 4000: 75 % is 3000, 90 % is 3600, and level 3
    // begins at the maximum itself. A count equal to a threshold already belongs to the higher
    // level.
    for (auto [count, want] : {std::pair{2999, 0}, {3000, 1}, {3599, 1}, {3600, 2}, {4000, 3}}) {
        ASSERT_EQ(qk_acllog_calc_flow_level((uint16_t)count, 4000, &level), 0);
        EXPECT_EQ(level, want) << count;
    }
}

}  // namespace
