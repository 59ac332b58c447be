// The VXLAN and LISP agents in a running hswdpa: hswhost with the four real
// modules and a segment bridge domain in MAC distribution, the uplink on a
// veth pair whose far end sits in a namespace where the test supervisor
// (hswsup) takes the host online and sends the agents' messages. The
// distributed MACs are built byte by byte here (TLV32) and read back with
// the data path's own operations. Needs root; every namespace and
// interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using bytes = std::vector<uint8_t>;
using syshost::hex;

constexpr uint32_t SWBD = 5001, SEG = 5001, CARD = 5;
constexpr uint32_t VTEP_B = 0x0a0b0002, VTEP_C = 0x0a0b0003;

void put(bytes &b, uint32_t v, int n)
{
    for (int s = (n - 1) * 8; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
struct rec {
    uint32_t type;
    bytes value;
};
// A TLV32 array: a count, then {u32 type, u32 length, value}.
bytes t32(const std::vector<rec> &recs)
{
    bytes b;
    put(b, (uint32_t)recs.size(), 4);
    for (const rec &r : recs) {
        put(b, r.type, 4);
        put(b, (uint32_t)r.value.size(), 4);
        b.insert(b.end(), r.value.begin(), r.value.end());
    }
    return b;
}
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

std::string mac_text(uint32_t n)
{
    char s[18];
    snprintf(s, sizeof s, "02:65:bb:%02x:%02x:%02x", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
    return s;
}
bytes mac_bytes(uint32_t n) { return {0x02, 0x65, 0xbb, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n}; }

// One distributed MAC: sub-operation, the supervisor's vEth index of its
// port (on another host), the VTEP, the owner's slot.
bytes mac_entry(uint32_t subop, uint32_t veth, uint32_t n, uint32_t vtep, uint32_t slot)
{
    bytes ip = t32({{197, be(1)}, {230, be(vtep)}});
    return t32({{42, be(subop)}, {2, be(veth)}, {229, mac_bytes(n)}, {171, ip}, {184, {}}, {186, be(slot)}});
}

// A MAC update (148557) of one domain with the given entries.
bytes mac_update(const std::vector<bytes> &entries, uint32_t flags = 0, uint32_t version = 0)
{
    std::vector<rec> list = {{182, be((uint32_t)entries.size())}};
    for (const bytes &e : entries)
        list.push_back({172, e});
    bytes swbd = t32({{265, be(flags)}, {148, be(SWBD)}, {266, be(version)}, {195, t32(list)}});
    return t32({{46, be(0)}, {9, be(0)}, {189, {0}}, {187, be(0, 2)}, {188, {}}, {182, be(1)}, {191, swbd}});
}

// The records of a TLV32 array.
std::vector<rec> untlv32(const bytes &b)
{
    std::vector<rec> out;
    auto num = [&](size_t at) {
        return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
    };
    if (b.size() < 4)
        return out;
    size_t at = 4;
    for (uint32_t i = 0, n = num(0); i < n && at + 8 <= b.size(); i++) {
        uint32_t t = num(at), l = num(at + 4);
        at += 8;
        if (at + l > b.size())
            break;
        out.push_back({t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l))});
        at += l;
    }
    return out;
}
uint32_t be_num(const bytes &b)
{
    uint32_t v = 0;
    for (uint8_t c : b)
        v = v << 8 | c;
    return v;
}
// The entries of a MAC report (148558): swbd, sub-operation, MAC, slot.
struct reported {
    uint32_t swbd, subop, slot;
    bytes mac;
};
std::vector<reported> entries_of_report(const bytes &payload)
{
    std::vector<reported> out;
    for (const rec &bd : untlv32(payload)) {
        if (bd.type != 191)
            continue;
        uint32_t swbd = 0;
        for (const rec &f : untlv32(bd.value)) {
            if (f.type == 148)
                swbd = be_num(f.value);
            if (f.type != 195)
                continue;
            for (const rec &e : untlv32(f.value)) {
                if (e.type != 172)
                    continue;
                reported r = {swbd, 0, 0, {}};
                for (const rec &x : untlv32(e.value)) {
                    if (x.type == 42)
                        r.subop = be_num(x.value);
                    else if (x.type == 186)
                        r.slot = be_num(x.value);
                    else if (x.type == 229)
                        r.mac = x.value;
                }
                out.push_back(r);
            }
        }
    }
    return out;
}
bytes unhex(const std::string &s)
{
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

class vxlan_host : public syshost::sup_host_test {
protected:
    std::string ev_path, next1, next2, next3;
    std::thread sup;
    uint32_t seg_bd = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("xa", "xw"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:66", "vxlan.pcap"));
        ASSERT_NO_FATAL_FAILURE(configure());
        // The segment domain: unicast, MAC distribution.
        dpcall::result r = call("qk_create_bd key=0 u16@6=1 u32@16=" + std::to_string(SEG) +
                                " u32@36=" + std::to_string(SWBD) + " u16@40=1 u8@42=1 u8@43=1 out=180");
        ASSERT_EQ(r.status, 0u);
        ASSERT_GE(r.buf1.size(), 4u);
        memcpy(&seg_bd, r.buf1.data(), 4);
        ASSERT_NE(seg_bd, 0u);
        calls("qk_set_vxlan_segment_mode key=" + std::to_string(seg_bd) + " u8@0=1\n" +
              "qk_set_vxlan_segment_feature key=" + std::to_string(seg_bd) + " u8@0=1\n");
        ev_path = pcap + ".events";
        next1 = pcap + ".next1";
        next2 = pcap + ".next2";
        next3 = pcap + ".next3";
    }
    void TearDown() override
    {
        for (const std::string &f : {next1, next2, next3})
            if (!f.empty())
                fclose(fopen(f.c_str(), "w"));
        if (sup.joinable())
            sup.join();
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        sup_host_test::TearDown();
    }

    void start_sup(const std::string &scenario, const std::string &defines)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string cmd = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                          " --mac " + syshost::SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                          ".ready -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC + " -D MODULE=5 -D TIMEOUT=40 " +
                          defines + " " + dir + "/scenarios/" + scenario + " > " + ev_path + " 2>&1";
        sup = std::thread([cmd] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready()) << read_file(ev_path);
    }
    std::string until_step(const std::string &name, std::chrono::seconds within = 60s)
    {
        auto end = std::chrono::steady_clock::now() + within;
        std::string ev;
        while (std::chrono::steady_clock::now() < end) {
            ev = read_file(ev_path);
            if (ev.find("EVENT what=step name=" + name + "\n") != std::string::npos ||
                ev.find("EVENT what=error") != std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        return ev;
    }
    std::string dpa_logs()
    {
        return read_file(hsw_host_path("/scratch/log/hswdpa.log")) + read_file(hsw_host_path("/tmp/hswdpa.out"));
    }
    // A DPA command through the daemon's debug FIFO; its output.
    std::string fifo(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
    // The daemon's latest messages, as the data path's log ring holds them.
    std::string event_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 400 2>&1"); }

    // The data path's entry of a MAC in the segment domain: found, its
    // remote VTEP and its flags byte.
    bool entry(uint32_t n, uint32_t *vtep = nullptr, uint8_t *flags = nullptr)
    {
        dpcall::result r =
            call("qk_lookup_bd_ft_entry key=" + std::to_string(seg_bd) + " mac@0=" + mac_text(n) + " out2=44");
        if (r.status != 0 || r.buf2.size() < 44)
            return false;
        if (vtep)
            memcpy(vtep, r.buf2.data() + 28, 4);
        if (flags)
            *flags = r.buf2[22];
        return true;
    }
    // Entries of the segment domain, walked with operation 877.
    size_t walk_count()
    {
        size_t n = 0;
        bytes hdr(16);
        for (int guard = 0; guard < 100; guard++) {
            dpcall::result r = call("qk_get_next_bd_ft_entries key=" + std::to_string(seg_bd) + " in=" + hex(hdr) +
                                    std::string(2 * 32 * 44, '0') + " u32@12=32");
            if (r.status != 0 || r.buf1.size() < 16)
                break;
            uint32_t got;
            memcpy(&got, r.buf1.data() + 12, 4);
            n += got;
            hdr.assign(r.buf1.begin(), r.buf1.begin() + 16);
            if (r.buf1[6])
                break;
        }
        return n;
    }
};

// Online, the host takes 120 distributed MACs of other hosts into its data
// path (the agent's installs of 50, 50 and 20), each behind its VTEP as a
// static software-installed entry; the supervisor's deletions remove them
// again; a LISP map-cache operation adds its remote mapping to the data
// path's map cache;
// a MAC of the host's own slot that it does not hold is reported deleted to
// the forwarding manager and leaves the agent's table at the confirmation.
TEST_F(vxlan_host, distributed_macs_reach_the_data_path_and_the_host_reports_back)
{
    std::vector<bytes> add, del;
    for (uint32_t i = 1; i <= 120; i++) {
        add.push_back(mac_entry(1, 0x1c010000 + i, i, i % 2 ? VTEP_B : VTEP_C, 9));
        if (i <= 40)
            del.push_back(mac_entry(2, 0x1c010000 + i, i, i % 2 ? VTEP_B : VTEP_C, 9));
    }
    // A MAC of this host's own slot that it does not have, and the
    // supervisor's confirmation of the host's delete.
    bytes own = mac_entry(1, 0x1c020001, 500, VTEP_B, CARD), confirm = mac_entry(2, 0x1c020001, 500, VTEP_B, CARD);
    bytes lisp = t16({{1, be(1)}, {2, be(0x0a010200)}, {3, be(24)}, {4, be(1)}, {5, be(0xc0a80102)}});
    // The node-id answer first; the host then takes the control VLAN's
    // ports on its configuration: the test's control path again.
    ASSERT_NO_FATAL_FAILURE(start_sup("portattach-nodeid.scn", ""));
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string ev = until_step("answered");
    sup.join();
    ASSERT_NE(ev.find("EVENT what=step name=answered"), std::string::npos) << ev << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(start_sup("vxlan.scn", "-D INSTALL=" + hex(mac_update(add)) + " -D DELETE=" + hex(mac_update(del)) +
                                      " -D LISP=" + hex(lisp) + " -D OWN=" + hex(mac_update({own})) +
                                      " -D CONFIRM=" + hex(mac_update({confirm})) + " -D NEXT1=" + next1 +
                                      " -D NEXT2=" + next2 + " -D NEXT3=" + next3));
    ev = until_step("installed");
    ASSERT_NE(ev.find("EVENT what=step name=installed"), std::string::npos) << ev << dpa_logs();
    bool all = false;
    for (int i = 0; i < 50 && !all; i++) {
        all = walk_count() == 120;
        if (!all)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(all) << walk_count() << " entries\n" << dpa_logs();
    uint32_t vtep = 0;
    uint8_t flags = 0;
    ASSERT_TRUE(entry(7, &vtep, &flags));
    EXPECT_EQ(vtep, VTEP_B);
    EXPECT_EQ(flags & 0x01, 0x01) << "static";
    ASSERT_TRUE(entry(8, &vtep));
    EXPECT_EQ(vtep, VTEP_C);

    fclose(fopen(next1.c_str(), "w"));
    ev = until_step("deleted");
    ASSERT_NE(ev.find("EVENT what=step name=deleted"), std::string::npos) << ev << dpa_logs();
    bool gone = false;
    for (int i = 0; i < 50 && !gone; i++) {
        gone = !entry(1) && !entry(40) && walk_count() == 80;
        if (!gone)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(gone) << walk_count() << " entries\n" << dpa_logs();
    EXPECT_TRUE(entry(41));

    fclose(fopen(next2.c_str(), "w"));
    ev = until_step("reported");
    ASSERT_NE(ev.find("EVENT what=step name=reported"), std::string::npos) << ev << dpa_logs();
    // The map-cache operation's remote mapping, as the show lists it.
    const std::string want = "Mapcache contains 1 entries\n"
                             "EID             Type   Locator/GW        State/VLAN LTL     \n"
                             "10.1.2.0        Remote 192.168.1.2       Complete  \n";
    std::string shown;
    for (int i = 0; i < 30 && shown != want; i++) {
        shown = hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show ip lisp map-cache' 2>&1");
        if (shown != want)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(shown, want) << event_log();
    EXPECT_EQ(event_log().find("LISP Cache Operation Failed"), std::string::npos);

    // The host's own MAC that it does not hold: reported deleted, kept in
    // the agent's table until the supervisor confirms, and not installed.
    std::vector<reported> rep;
    std::istringstream in(ev);
    for (std::string l; std::getline(in, l);)
        if (l.find("what=hzq") != std::string::npos && l.find("opcode=148558 ") != std::string::npos) {
            EXPECT_NE(l.find("dsap=602 "), std::string::npos) << l;
            for (const reported &r : entries_of_report(unhex(syshost::word_value(l, "payload"))))
                rep.push_back(r);
        }
    ASSERT_EQ(rep.size(), 1u) << ev;
    EXPECT_EQ(rep[0].swbd, SWBD);
    EXPECT_EQ(rep[0].subop, 2u) << "delete";
    EXPECT_EQ(rep[0].slot, CARD);
    EXPECT_EQ(rep[0].mac, mac_bytes(500));
    EXPECT_FALSE(entry(500));
    std::string table = fifo("show vxlan mac-table", "BD ");
    EXPECT_NE(table.find("02:65:bb:00:01:f4"), std::string::npos) << table;
    fclose(fopen(next3.c_str(), "w"));
    ev = until_step("done");
    ASSERT_NE(ev.find("EVENT what=step name=done"), std::string::npos) << ev;
    table = fifo("show vxlan mac-table", "BD ");
    EXPECT_NE(table.find("BD "), std::string::npos) << table;
    EXPECT_EQ(table.find("02:65:bb:00:01:f4"), std::string::npos) << "the confirmation removed it\n" << table;
}
