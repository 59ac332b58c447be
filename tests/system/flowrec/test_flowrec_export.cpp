// The exporter in this process, hswhost with the real modules beside it: its
// datagrams cross ctldev's NetFlow export device to a collector in a
// namespace, nfcapd (read back with nfdump) and tshark's cflow decoder.
// Needs root.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "flow_exp_option.h"
#include "dpa_call.h"
#include "hostproc.h"
#include "nfexport.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Every piece between separators, empty ones included.
std::vector<std::string> split(const std::string &s, char c)
{
    // Starting with one empty string means the result is never empty: "" gives one empty piece and
    // "a,,b" gives "a", "" and "b". Callers count columns, so a field that tshark leaves blank
    // must still take its place.
    std::vector<std::string> out(1);
    for (char ch : s) {
        if (ch == c)
            out.emplace_back();
        else
            out.back() += ch;
    }
    return out;
}

std::string dotted(uint32_t a)
{
    // The address is in host byte order, high byte first: 0xC0A80101 becomes 192.168.1.1.
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

// A test builds its objects with client(), exporter() and attach(), which also list them for
// TearDown, then feeds records through the attachment's send and its layout. A test that deletes
// one of these objects itself must take it off its list too, or TearDown would delete it a second
// time.
class FlowrecExport : public syshost::host_test {
protected:
    std::string ns;
    netns::veth_pair wire;
    // Both addresses are in host byte order; probe() converts with htonl and dotted() prints them
    // as they are.
    uint32_t here = 0, there = 0;
    uint16_t port = 0;
    std::vector<nfx::client *> clients;
    std::vector<fnf_mon_exporter_st *> atts;
    std::vector<flow_exp *> exps;
    std::vector<pid_t> helpers;
    pid_t tshark = -1, nfcapd = -1;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the host's device sockets are root-only";
        if (!syshost::missing_tool({"tshark", "nfcapd", "nfdump"}).empty())
            GTEST_SKIP() << "needs " << syshost::missing_tool({"tshark", "nfcapd", "nfdump"});
        // The host has to be running before this process opens the platform on the next line.
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));
        ASSERT_GE(qk_platform_open(), 0);
        ns = net.add_namespace("nfc");
        ASSERT_FALSE(ns.empty());
        wire = net.add_veth("nfv", ns);
        ASSERT_FALSE(wire.here.empty());
        uint32_t p = (uint32_t)getpid();
        here = 0x0A000001u | ((100 + p % 100) << 16) | ((p / 100 % 64) << 10);
        there = here + 1;
        // Stays within 20000 to 39999, so port + 1, which the probes use, fits in 16 bits as well.
        // Pid 12345 gives 32345.
        port = (uint16_t)(20000 + p % 20000);
        ASSERT_EQ(hostproc::sh("ip addr add " + dotted(here) + "/30 dev " + wire.here), 0);
        ASSERT_EQ(net.in(ns, "ip addr add " + dotted(there) + "/30 dev " + wire.there), 0);
        // The heap and the packet pool come up before the packet and exporter services started
        // below; TearDown stops those two in the reverse order.
        qk_heap_init();
        qk_mempool_init();
        ASSERT_EQ(nfx::start_packets(), 0);
        ASSERT_EQ(nfx::start(true), 0);
        // The tests expect this 5 again, as the source id of the v9 headers and as the exporter id
        // in the statistics option.
        flow_exp_set_source_id(5);
    }
    void TearDown() override
    {
        // After a skipped SetUp the namespace name is still empty, and there is nothing of the
        // exporter to take down.
        if (geteuid() == 0 && !ns.empty()) {
            // Attachments go first because each one ties a client's monitor to an exporter; only
            // then are the exporters and the clients deleted.
            for (auto *a : atts)
                fnf_mon_remove_exporter(a);
            for (auto *e : exps)
                flow_exp_delete(&e, 0);
            for (auto *c : clients) {
                c->release();
                delete c;
            }
            nfx::stop();
            nfx::stop_packets();
        }
        // Only helpers that stop_helper() has not already ended are still listed, such as those of
        // a test that failed halfway. waitpid reaps each one so that no zombie stays behind.
        for (pid_t h : helpers) {
            kill(h, SIGKILL);
            waitpid(h, nullptr, 0);
        }
        qk_platform_close();
        syshost::host_test::TearDown();
    }

    // The client is listed before make() runs, so TearDown frees it even when make() fails. Names
    // follow the list's length: mon1, mon2 and so on.
    nfx::client *client(const std::vector<uint32_t> &keys, const std::vector<uint32_t> &non_keys, uint16_t tid)
    {
        auto *c = new nfx::client;
        clients.push_back(c);
        EXPECT_TRUE(c->make("mon" + std::to_string(clients.size()), keys, non_keys, tid, 40 + tid));
        return c;
    }
    // The exporter sends from the near end of the veth pair to the collector's port; dst may be 0
    // for an exporter that starts without a usable destination.
    flow_exp *exporter(const std::string &name, uint32_t dst, uint8_t dscp = 0)
    {
        flow_exp *e = nfx::exporter(name, 3, dst, here, port, dscp);
        EXPECT_NE(e, nullptr);
        exps.push_back(e);
        return e;
    }
    // The attachment returned carries both the send function and the layout to pass to it, so
    // tests write a->send(a->layout, record).
    fnf_mon_exporter_st *attach(nfx::client *c, flow_exp *e)
    {
        fnf_mon_exporter_st *a = nullptr;
        EXPECT_EQ(fnf_mon_add_exporter(&c->mon, e, &a), 0);
        atts.push_back(a);
        return a;
    }
    // The exporter's pending packet sent by its packet timer (the daemon's
    // timer loop run until no layout holds one).
    bool flushed(flow_exp *e)
    {
        return nfx::run_timers(
            [e] {
                // A walk from nullptr yields the first layout, and nullptr again ends it. A layout
                // may have no workspace, so ws is tested before its packet.
                for (flow_exp_layout_st *l = flow_exp_layout_walk(e, nullptr); l; l = flow_exp_layout_walk(e, l))
                    if (l->ws && l->ws->packet)
                        return false;
                return true;
            },
            10s);
    }

    // The pid must be listed in helpers, since erasing end() is undefined. Taking it off the list
    // keeps TearDown from signalling a pid that has been reaped and may belong to another process
    // by then.
    void stop_helper(pid_t &pid, int sig)
    {
        kill(pid, sig);
        waitpid(pid, nullptr, 0);
        helpers.erase(std::find(helpers.begin(), helpers.end(), pid));
        pid = -1;
    }
    // tshark on the far end, decoding the collector's port as NetFlow and
    // printing the fields of every datagram as it comes (udp.dstport first);
    // ready once it has printed a probe sent to the port above.
    std::string capture_out;
    // captured() needs the number of these to tell a complete row from a partial one.
    std::vector<std::string> capture_fields;
    // The datagram goes out through an ordinary socket, not through the export device, and nothing
    // has to listen on port + 1: tshark sees it on the wire all the same.
    void probe(uint32_t n)
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(there);
        to.sin_port = htons((uint16_t)(port + 1));
        sendto(s, &n, sizeof n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        close(s);
    }
    bool probe_seen()
    {
        // Up to 600 rounds of 100 ms, about a minute. Each round sends a new probe because one
        // sent before tshark captures is lost.
        for (int i = 0; i < 600; i++) {
            probe((uint32_t)i);
            auto until = std::chrono::steady_clock::now() + 100ms;
            while (std::chrono::steady_clock::now() < until) {
                if (hostproc::sh("grep -q '^" + std::to_string(port + 1) + "#' " + capture_out) == 0)
                    return true;
                std::this_thread::sleep_for(10ms);
            }
        }
        return false;
    }
    void capture_start(const std::string &name, const std::vector<std::string> &fields)
    {
        capture_out = hsw_host_path(("/tmp/" + name + ".txt").c_str());
        capture_fields = fields;
        // Truncating matters: a probe line left from an earlier capture would make tshark look
        // ready at once. The descriptor becomes tshark's output, and the copy here is closed after
        // the spawn.
        int fd = open(capture_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // With -l every line is written out as its datagram comes, which the polling of the file
        // relies on. The filter lets both ports through, but only the collector's is decoded as
        // cflow. Columns are split by # because the comma already joins repeated fields: a packet
        // with a template and data shows its flowset ids as "0,261".
        std::vector<std::string> argv = {"tshark", "-l", "-n", "-i", wire.there, "-f",
                                         "udp dst portrange " + std::to_string(port) + "-" + std::to_string(port + 1),
                                         "-d", "udp.port==" + std::to_string(port) + ",cflow", "-T", "fields", "-E",
                                         "separator=#", "-E", "aggregator=,", "-e", "udp.dstport"};
        for (auto &f : fields) {
            argv.push_back("-e");
            argv.push_back(f);
        }
        pid_t t = netns::spawn(argv, ns, {"TMPDIR=" + hsw_host_path("/tmp")}, fd, -1);
        close(fd);
        ASSERT_GT(t, 0);
        // Listed before the wait below, so TearDown ends tshark even if the capture never gets
        // going.
        helpers.push_back(t);
        tshark = t;
        ASSERT_TRUE(probe_seen()) << "tshark did not start capturing";
    }
    std::vector<std::vector<std::string>> captured()
    {
        std::vector<std::vector<std::string>> rows;
        std::ifstream in(capture_out);
        for (std::string l; std::getline(in, l);) {
            auto cols = split(l, '#');
            // Drops the probes, whose first column is port + 1, and a last line still short of
            // columns. The one extra column is udp.dstport, which is cut off, so a row's indexes
            // match the list given to capture_start().
            if (cols.size() == capture_fields.size() + 1 && cols[0] == std::to_string(port))
                rows.emplace_back(cols.begin() + 1, cols.end());
        }
        return rows;
    }
    // Stops tshark once it has printed the NetFlow datagrams expected (the
    // device sends them after the write has returned): the fields of every
    // one, one row each.
    std::vector<std::vector<std::string>> capture_stop(size_t expected)
    {
        // When the time runs out the rows seen so far are still returned, and the caller's check
        // of their number fails.
        auto until = std::chrono::steady_clock::now() + 15s;
        while (captured().size() < expected && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(probe_seen());
        stop_helper(tshark, SIGINT);
        // Read again after tshark has exited, so that all it printed is in the file; more rows
        // than expected show up here too.
        return captured();
    }

    // nfcapd bound to the collector's address, its files under dir.
    std::string nfcapd_start()
    {
        std::string dir = hsw_host_path("/tmp/nfcapd");
        // nfdump later reads the whole directory, so files of an earlier run would add flows.
        fs::remove_all(dir);
        fs::create_directories(dir);
        pid_t n = netns::spawn({"nfcapd", "-b", dotted(there), "-p", std::to_string(port), "-w", dir, "-t", "60"}, ns);
        EXPECT_GT(n, 0);
        helpers.push_back(n);
        nfcapd = n;
        char hexport[8];
        // The kernel lists ports in /proc/net/udp as four upper-case hex digits, so 32345 is
        // looked for as ":7E59 ". Waiting for the socket matters because UDP sent before it is
        // bound is lost, and with it the first template.
        snprintf(hexport, sizeof hexport, "%04X", port);
        auto until = std::chrono::steady_clock::now() + 30s;
        while (net.in(ns, std::string("grep -q ':") + hexport + " ' /proc/net/udp") != 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        return dir;
    }
    // Stops nfcapd once its socket's queue is empty: the flows nfdump reads,
    // one map of column name to value each.
    std::vector<std::map<std::string, std::string>> nfcapd_flows(const std::string &dir, uint64_t datagrams)
    {
        // /proc/net/snmp has two Udp: lines, names and then values; the first value is the count
        // of datagrams received. Probes find no socket on port + 1 and do not add to it.
        std::string in_datagrams =
            "ip netns exec " + ns + " awk '/^Udp:/ {n++; if (n == 2) print $2}' /proc/net/snmp";
        auto until = std::chrono::steady_clock::now() + 15s;
        // The leading 0 keeps stoull from throwing when the command prints nothing, and does not
        // change a number: "012" is 12.
        while (std::stoull("0" + hostproc::sh_out(in_datagrams)) < datagrams && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        char hexport[8];
        snprintf(hexport, sizeof hexport, "%04X", port);
        // Field 2 is the local address with its port, field 5 the transmit and receive queues as
        // tx:rx. The second half is 00000000 once nfcapd has read all that arrived.
        std::string rxq = "ip netns exec " + ns + " awk '$2 ~ /:" + hexport +
                          "$/ {split($5, q, \":\"); print q[2]}' /proc/net/udp";
        until = std::chrono::steady_clock::now() + 10s;
        while (hostproc::sh_out(rxq).rfind("00000000", 0) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        // stop_helper() waits for the exit, so nfcapd's current file is finished before nfdump
        // reads it.
        stop_helper(nfcapd, SIGTERM);
        std::vector<std::map<std::string, std::string>> flows;
        std::vector<std::string> head;
        std::string out = hostproc::sh_out("nfdump -q -R " + dir + " -o csv");
        for (auto &l : split(out, '\n')) {
            // Blank and other short lines are no flows. A line starting with "ts" names the
            // columns; without one, the fixed list below stands in.
            auto cols = split(l, ',');
            if (cols.size() < 8)
                continue;
            if (cols[0] == "ts") {
                head = cols;
                continue;
            }
            if (head.empty())
                head = {"ts", "te", "td", "sa", "da", "sp", "dp", "pr", "flg", "fwd", "stos", "ipkt", "ibyt"};
            std::map<std::string, std::string> f;
            // Stops at the shorter of the two, so columns without a name are left out.
            for (size_t i = 0; i < cols.size() && i < head.size(); i++)
                f[head[i]] = cols[i];
            flows.push_back(f);
        }
        return flows;
    }
};

// N records of the five-key definition reach nfcapd as N flows.
TEST_F(FlowrecExport, NfcapdReadsTheV9Flows)
{
    // The collector has to listen before the first record is sent: the first packet brings
    // template 260, without which v9 data cannot be decoded.
    std::string dir = nfcapd_start();
    nfx::client *c = client(nfx::KEYS5, nfx::NON_KEYS4, 260);
    flow_exp *e = exporter("to-nfcapd", there);
    fnf_mon_exporter_st *a = attach(c, e);
    const int N = 60;
    for (int i = 0; i < N; i++) {
        nfx::flow f{0xC0A80000u + (uint32_t)i, 0xC0A80101u, 6, (uint16_t)(1000 + i), 80, 1500u + i, 3u + i};
        f.first = 1000;
        f.last = 2000;
        auto r = c->record(f);
        ASSERT_EQ(a->send(a->layout, r.data()), 0);
    }
    // 60 records of 37 bytes are 2220 bytes, more than one datagram holds, so the rest waits in a
    // pending packet for the timer.
    ASSERT_TRUE(flushed(e));
    // Checked before the collector is read, so a record dropped by the exporter is told apart from
    // one lost on the way.
    EXPECT_EQ(e->stats.counter[FLOW_EXP_STAT_RECORDS], (uint64_t)N)
        << "drops: host " << e->stats.counter[4] << " buffer " << e->stats.counter[5] << " net "
        << e->stats.counter[6] << " other " << e->stats.counter[7] << " handle " << e->transport.handle
        << " sock " << flow_exp_udp_shared_sock << "\n" << hostproc::hostlog().substr(hostproc::hostlog().size() > 3000 ? hostproc::hostlog().size() - 3000 : 0);
    auto flows = nfcapd_flows(dir, e->stats.counter[FLOW_EXP_STAT_PACKETS]);
    ASSERT_EQ(flows.size(), (size_t)N);
    std::map<std::string, std::map<std::string, std::string>> by_src;
    // nfdump's order is not relied on. A missing flow leaves an empty map below, whose fields then
    // fail to compare.
    for (auto &f : flows)
        by_src[f["sa"]] = f;
    for (int i = 0; i < N; i++) {
        auto &f = by_src[dotted(0xC0A80000u + (uint32_t)i)];
        EXPECT_EQ(f["da"], "192.168.1.1") << i;
        EXPECT_EQ(f["sp"], std::to_string(1000 + i));
        EXPECT_EQ(f["dp"], "80");
        EXPECT_EQ(f["pr"], "TCP");
        EXPECT_EQ(f["ipkt"], std::to_string(3 + i));
        EXPECT_EQ(f["ibyt"], std::to_string(1500 + i));
    }
}

// tshark decodes what crossed the device: template field types in
// packed-offset order, flowset lengths without padding, per-packet
// sequence numbers, the source id, count = templates + records, resends
// before packets 2, 3, 5 and 9 and after the resend time, the half-full
// packet sent after 1 s, datagrams of at most 1428 bytes from port 9960
// with TTL 255 and TOS = DSCP x 4.
TEST_F(FlowrecExport, TsharkDecodesTheV9Datagrams)
{
    ASSERT_NO_FATAL_FAILURE(capture_start("v9", {"frame.len", "ip.ttl", "ip.dsfield.dscp", "udp.srcport", "cflow.count",
                                                 "cflow.sequence", "cflow.source_id", "cflow.flowset_id",
                                                 "cflow.flowset_length", "cflow.template_field_type"}));
    nfx::client *c = client(nfx::KEYS5, nfx::NON_KEYS4, 261);
    flow_exp *e = exporter("to-tshark", there, 10);
    fnf_mon_exporter_st *a = attach(c, e);
    nfx::flow f{0xC0A80001u, 0xC0A80101u, 17, 53, 5353, 99, 1};
    auto r = c->record(f);
    int fed = 0;
    // send() puts out a packet only as the records fill it, so the same record is fed until nine
    // have gone.
    while (e->stats.counter[FLOW_EXP_STAT_PACKETS] < 9) {
        ASSERT_EQ(a->send(a->layout, r.data()), 0);
        // Nine datagrams of 1428 bytes hold at most 9 * 37 = 333 records, so 1000 is reached only
        // if packets are not being sent.
        ASSERT_LT(++fed, 1000) << "the packets are not sent";
    }
    ASSERT_EQ(a->send(a->layout, r.data()), 0);  // the tenth packet, half full
    fed++;
    ASSERT_TRUE(flushed(e));
    ASSERT_EQ(e->stats.counter[FLOW_EXP_STAT_PACKETS], 10u);
    // No record is pending now, so the eleventh packet can only come from the template timer.
    ASSERT_EQ(flow_exp_set_template_resend_time(e, 1), 0);
    ASSERT_TRUE(nfx::run_timers([e] { return e->stats.counter[FLOW_EXP_STAT_PACKETS] == 11; }, 10s));
    auto rows = capture_stop(11);
    ASSERT_EQ(rows.size(), 11u);
    uint32_t records = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        auto &row = rows[i];
        ASSERT_EQ(row.size(), 10u) << i;
        EXPECT_LE(std::stoul(row[0]), 1428u + 14);  // with the Ethernet header
        EXPECT_EQ(row[1], "255");
        EXPECT_EQ(row[2], "10");
        EXPECT_EQ(row[3], "9960");
        // The v9 sequence counts packets, from 0 for this exporter; the v5 test below sees it
        // count flows.
        EXPECT_EQ(row[5], std::to_string(i)) << "sequence";
        EXPECT_EQ(row[6], "5");
        auto ids = split(row[7], ','), lens = split(row[8], ',');
        ASSERT_EQ(ids.size(), lens.size());
        uint32_t tmpl = 0, data = 0;
        for (size_t k = 0; k < ids.size(); k++) {
            if (ids[k] == "0") {
                tmpl++;
                // Flowset 0 holds templates: 4 bytes of header, 4 of template id and field count,
                // and 9 fields of 4 bytes make 44.
                EXPECT_EQ(lens[k], "44");
            } else {
                EXPECT_EQ(ids[k], "261");
                // A data flowset is a 4-byte header and whole 37-byte records; with 36 records its
                // length is 4 + 1332 = 1336. Padding counted in the length would leave a
                // remainder.
                EXPECT_EQ((std::stoul(lens[k]) - 4) % 37, 0u) << lens[k];
                data += (uint32_t)(std::stoul(lens[k]) - 4) / 37;
            }
        }
        records += data;
        EXPECT_EQ(row[4], std::to_string(tmpl + data)) << "count of packet " << i + 1;
        // i counts from 0, so these are packets 1, 2, 3, 5 and 9, and packet 11 from the resend
        // time.
        bool want_template = i == 0 || i == 1 || i == 2 || i == 4 || i == 8 || i == 10;
        EXPECT_EQ(tmpl == 1, want_template) << "packet " << i + 1;
        if (tmpl) {
            // Addresses (4 + 4), ports (2 + 2), protocol (1), first and last time (4 + 4), octets
            // and packets (8 + 8): 37 bytes.
            EXPECT_EQ(row[9], "8,12,7,11,4,22,21,1,2") << "packet " << i + 1;
        }
        if (i == 10) {
            EXPECT_EQ(data, 0u);  // the resend after the resend time, alone
        }
    }
    // The sum over all packets equals the records fed, so none was lost or sent twice.
    EXPECT_EQ(records, (uint32_t)fed);
}

// The exporter statistics option as tshark decodes it: the options
// template 1026 (scope line card, then exporter, octets, packets and flows
// exported) opening its packet, and one record: the exporter's source
// address as the scope, the source id and the counts of the first packet.
TEST_F(FlowrecExport, TsharkDecodesTheStatisticsOption)
{
    ASSERT_NO_FATAL_FAILURE(capture_start("opt", {"cflow.flowset_id", "cflow.template_id", "cflow.scope_field_type",
                                                  "cflow.template_field_type", "cflow.scope_linecard",
                                                  "cflow.flow_exporter", "cflow.octetsexp", "cflow.packetsexp",
                                                  "cflow.flowsexp"}));
    ASSERT_EQ(flow_exp_stats_option_feature_init(), 0);
    nfx::client *c = client({74, 77}, {157}, 262);
    flow_exp *e = exporter("stats", there);
    fnf_mon_exporter_st *a = attach(c, e);
    auto r = c->record({0xC0A80001u, 0xC0A80101u});
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(a->send(a->layout, r.data()), 0);
    // The data packet has to leave before the option is enabled, so that the option's record
    // already counts it.
    ASSERT_TRUE(flushed(e));
    EXPECT_EQ(flow_exp_stats_option_enable(e, 3600), 0);
    EXPECT_TRUE(flushed(e));
    EXPECT_EQ(e->stats.counter[FLOW_EXP_STAT_PACKETS], 1u)  // the option's layout cleared the block
        << "drops: host " << e->stats.counter[4] << " buffer " << e->stats.counter[5] << " net "
        << e->stats.counter[6] << " other " << e->stats.counter[7];
    auto rows = capture_stop(2);
    // The option is turned off for this exporter before the feature itself goes, and before
    // TearDown deletes the exporter.
    EXPECT_EQ(flow_exp_stats_option_disable(e), 0);
    flow_exp_stats_option_feature_exit();
    ASSERT_EQ(rows.size(), 2u);
    // Row 0 is the data packet; row 1 holds the options template (flowset 1) and its record
    // (flowset 1026).
    const auto &o = rows[1];
    EXPECT_EQ(o[0], "1,1026");
    EXPECT_EQ(split(o[1], ',')[0], "1026");
    EXPECT_EQ(o[2], "3");
    EXPECT_EQ(o[3], "144,40,41,42");
    EXPECT_EQ(o[5], "5");
    EXPECT_EQ(o[6], "24");
    EXPECT_EQ(o[7], "1");
    EXPECT_EQ(o[8], "2");
    uint32_t scope = (uint32_t)std::stoul(o[4].rfind("0x", 0) == 0 ? o[4].substr(2) : o[4], nullptr,
                                          o[4].rfind("0x", 0) == 0 ? 16 : 10);
    EXPECT_EQ(scope, here) << o[4];
}

// v5 selected: at most 28 records a packet, the second with flow sequence
// 28, the input interface from field 133's low half.
TEST_F(FlowrecExport, V5ReachesNfcapdAndTshark)
{
    ASSERT_NO_FATAL_FAILURE(
        capture_start("v5", {"cflow.version", "cflow.count", "cflow.sequence", "cflow.inputint", "cflow.srcport"}));
    std::string dir = nfcapd_start();
    // Version 5 has a fixed record format and no templates, so the template id is 0.
    nfx::client *c = client({74, 77, 28, 111, 112, 133}, {157, 159}, 0);
    flow_exp *e = exporter("v5", there);
    flow_exp_protocol_st *v5 = nullptr;
    ASSERT_EQ(flow_exp_protocol_lookup("netflow-v5", &v5), 0);
    ASSERT_EQ(flow_exp_protocol_select(e, v5), 0);
    fnf_mon_exporter_st *a = attach(c, e);
    for (int i = 0; i < 30; i++) {
        nfx::flow f{0xAC100000u + (uint32_t)i, 0xAC100101u, 17, (uint16_t)(2000 + i), 53, 100u + i, 1u + i};
        // The high byte is there to be cut off: v5 has 16 bits for the interface, so 0x1B00000A
        // must arrive as 10.
        f.in_if = 0x1B000000u | (uint32_t)(10 + i);
        auto r = c->record(f);
        ASSERT_EQ(a->send(a->layout, r.data()), 0);
    }
    // 28 of the 30 records have gone in the first packet; the other two are still pending.
    ASSERT_EQ(e->stats.counter[FLOW_EXP_STAT_PACKETS], 1u);
    fnf_mon_remove_exporter(a);  // sends the pending packet
    // The attachment is gone, so TearDown must not remove it again.
    atts.clear();
    ASSERT_EQ(e->stats.counter[FLOW_EXP_STAT_PACKETS], 2u);
    auto flows = nfcapd_flows(dir, 2);
    EXPECT_EQ(flows.size(), 30u);
    for (auto &f : flows)
        EXPECT_EQ(f["pr"], "UDP");
    auto rows = capture_stop(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "5");
    EXPECT_EQ(rows[0][1], "28");
    EXPECT_EQ(rows[0][2], "0");
    EXPECT_EQ(rows[1][1], "2");
    EXPECT_EQ(rows[1][2], "28");
    EXPECT_EQ(split(rows[0][3], ',')[0], "10");
    // The second packet holds records 28 and 29, so its second interface is 10 + 29 = 39.
    EXPECT_EQ(split(rows[1][3], ',')[1], "39");
}

// Two exporters share one descriptor, closed when both are gone; 0.0.0.0
// counts network-unreachable drops until a valid address opens the handle;
// a changed DSCP runs only the update; an IPv6 destination after an IPv4
// one sends nothing more.
TEST_F(FlowrecExport, TransportsShareAndRevalidate)
{
    ASSERT_NO_FATAL_FAILURE(capture_start("udp", {"ip.dsfield.dscp", "ip.dst"}));
    flow_exp *one = exporter("one", there), *two = exporter("two", there);
    EXPECT_GE(flow_exp_udp_shared_sock, 0);
    EXPECT_EQ(flow_exp_udp_shared_users, 2u);
    // Kept to show that deleting the first exporter leaves the very same descriptor open for the
    // second.
    int fd = flow_exp_udp_shared_sock;
    ASSERT_EQ(flow_exp_delete(&one, 0), 0);
    // exporter() listed "one" first, so this takes off the entry just deleted.
    exps.erase(exps.begin());
    EXPECT_EQ(flow_exp_udp_shared_sock, fd);
    ASSERT_EQ(flow_exp_delete(&two, 0), 0);
    exps.clear();
    EXPECT_EQ(flow_exp_udp_shared_sock, -1);

    nfx::client *c = client({74, 77}, {157}, 270);
    flow_exp *e = exporter("zero", 0);
    EXPECT_EQ(e->transport.handle, nullptr);
    fnf_mon_exporter_st *a = attach(c, e);
    auto r = c->record({0x0A0A0A0A, 0x0B0B0B0B});
    // send() succeeds although there is nowhere to send to; the loss shows only in the drop
    // counter once the packet is flushed.
    ASSERT_EQ(a->send(a->layout, r.data()), 0);
    ASSERT_TRUE(flushed(e));
    EXPECT_EQ(e->stats.counter[FLOW_EXP_STAT_DROP_NET_UNREACH], 1u);
    EXPECT_EQ(e->stats.counter[FLOW_EXP_STAT_PACKETS], 0u);
    flow_exp_addr_st d = nfx::ipv4(there);
    ASSERT_EQ(flow_exp_set_dest_addr(e, &d), 0);
    void *handle = e->transport.handle;
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(a->send(a->layout, r.data()), 0);
    ASSERT_TRUE(flushed(e));
    ASSERT_EQ(e->stats.counter[FLOW_EXP_STAT_PACKETS], 1u);
    ASSERT_EQ(flow_exp_set_dscp(e, 46), 0);
    EXPECT_EQ(e->transport.handle, handle);  // updated, not opened again
    ASSERT_EQ(a->send(a->layout, r.data()), 0);
    ASSERT_TRUE(flushed(e));
    ASSERT_EQ(e->stats.counter[FLOW_EXP_STAT_PACKETS], 2u);
    flow_exp_addr_st v6 = {};
    v6.type = FLOW_EXP_ADDR_IPV6;
    memcpy(v6.addr, &there, 4);
    v6.addr[15] = 1;
    ASSERT_EQ(flow_exp_set_dest_addr(e, &v6), 0);
    EXPECT_EQ(e->transport.handle, nullptr);
    ASSERT_EQ(a->send(a->layout, r.data()), 0);
    ASSERT_TRUE(flushed(e));
    EXPECT_EQ(e->stats.counter[FLOW_EXP_STAT_PACKETS], 2u);
    EXPECT_EQ(e->stats.counter[FLOW_EXP_STAT_DROP_NET_UNREACH], 2u);
    // A marker through the same device after it: whatever the first sent
    // arrives before the marker.
    nfx::client *mc = client({74, 77}, {157}, 271);
    // DSCP 63 sets the marker apart from the earlier packets, which carry 0 and 46. Had the IPv6
    // packet gone out, it would take the third row in the marker's place.
    flow_exp *marker = exporter("marker", there, 63);
    fnf_mon_exporter_st *ma = attach(mc, marker);
    ASSERT_EQ(ma->send(ma->layout, r.data()), 0);
    ASSERT_TRUE(flushed(marker));
    auto rows = capture_stop(3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "0");
    EXPECT_EQ(rows[1][0], "46");
    EXPECT_EQ(rows[1][1], dotted(there));
    EXPECT_EQ(rows[2][0], "63");  // the marker: nothing after the IPv6 destination
}

}  // namespace
