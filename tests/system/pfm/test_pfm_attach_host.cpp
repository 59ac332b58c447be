// A host becomes a module of the switch: hswhost with the four real modules,
// its uplink on a veth pair whose other end sits in a network namespace
// where the test supervisor (tests/support/supervisor/hswsup) runs the
// attach scenario, and hswdpa. The host is set up by its host text and
// switch text (syshost's configure). Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <hsw/qk_fte.h>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

extern char **environ;

namespace {

using syshost::CTL_VLAN;
using syshost::DPA_LTL;
using syshost::hex;
using syshost::HOST_MAC;
using syshost::SUP_MAC;
using syshost::UPLINK;
constexpr uint32_t MODULE = 5;

std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    return out;
}

size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The value of one TLV in an event's "tlv=" list ("type:hex,..."), "" when absent.
std::string tlv_of(const std::string &line, int type)
{
    std::string key = " tlv=";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    std::string list = line.substr(at + key.size());
    list = list.substr(0, list.find(' '));
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (item.rfind(std::to_string(type) + ":", 0) == 0)
            return item.substr(item.find(':') + 1);
    return "";
}

}  // namespace

class pfm_attach_host : public syshost::sup_host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("pa", "pw"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:51", "pfm_attach.pcap"));
    }

    std::string sup(const std::string &scenario, const std::string &defines)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                                ".ready " + defines + " " + dir + "/scenarios/" + scenario + ".scn 2>&1");
    }

    uint32_t word(const std::string &line)
    {
        dpcall::result r = call(line);
        uint32_t v = 0;
        if (r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return v;
    }
};

// From start the host is headless and broadcasts node-id requests; the
// supervisor's response is accepted (card mode 1, the module number and the
// internal ports' MACs written); heartbeats are answered at most every half
// second, a repeated id is ignored, the first answer asks for a reset;
// module insertion start and end take the connection online and store the
// supervisor's uptimes; a timed-out end asks for a reset again.
TEST_F(pfm_attach_host, a_headless_host_is_given_a_module_number_and_goes_online)
{
    uuid = "4c4c4544-0050-3610-8046-c4c04f4e3532";
    ASSERT_NO_FATAL_FAILURE(configure("qk_set_port_mac_addr key=1 mac@0=02:11:22:33:44:55\n"));
    const std::string defs = "-D MODULE=" + std::to_string(MODULE) + " -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" +
                             HOST_MAC;
    auto run = std::async(std::launch::async, [this, defs] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready()) << run.get();
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string ev = run.get();
    std::string out = read_file(hsw_host_path("/tmp/hswdpa.out"));
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev << out;

    // The node-id request: broadcast to the supervisor's platform manager.
    std::vector<std::string> req = lines_with(ev, "what=hzq version=4 flags=0 daddr=0xffffffff saddr=0x602 dsap=744 "
                                                  "ssap=747 opcode=148505 ");
    ASSERT_GE(req.size(), 1u) << ev;
    EXPECT_EQ(count_of(req[0], ",67:00000078"), 2u) << "card type twice";
    EXPECT_EQ(tlv_of(req[0], 85), "00000001");
    EXPECT_EQ(tlv_of(req[0], 1), "00000005") << "the card number";
    EXPECT_EQ(tlv_of(req[0], 16).substr(0, 28), "352e3228312953563328342e3129") << "the release string";
    EXPECT_EQ(tlv_of(req[0], 16).size(), 64u);
    EXPECT_EQ(tlv_of(req[0], 4), hex(uuid) + std::string(2 * (48 - uuid.size()), '0')) << "the host's UUID";
    EXPECT_EQ(word("qk_get_dpa_heartbeat out=4"), 1u) << "card mode 1";
    EXPECT_EQ(word("qk_get_card_number out=4"), MODULE);
    for (auto [type, ltl] : {std::pair{2, 1}, {6, 5}, {4, 8}, {8, 6}}) {
        std::string mac = hex(call("qk_get_card_mac_address key=" + std::to_string(type) + " out=6").buf1, 6);
        EXPECT_EQ(hex(call("qk_get_port_mac_addr key=" + std::to_string(ltl) + " out=6").buf1, 6), mac)
            << "card type " << type << ", LTL " << ltl;
    }
    EXPECT_EQ(hex(call("qk_get_card_mac_address key=4 out=6").buf1, 6), "025a3d400505");

    ev = sup("online", defs);
    SCOPED_TRACE(ev);
    ASSERT_EQ(lines_with(ev, "what=step name=online").size(), 1u) << read_file(hsw_host_path("/tmp/hswdpa.out"));

    // Heartbeat answers: 101 (reset asked), 103, 104 (no reset), 105 after
    // the timed-out insertion end (reset asked again); 102 came 0.3 s after
    // 101 and the repeated 103 was a duplicate.
    // The answers only: a long data-path call may send an unsolicited
    // heartbeat (no response bit) along the way.
    std::vector<std::string> hb;
    for (const std::string &l : lines_with(ev, "saddr=0x602 dsap=744 ssap=747 opcode=148504 "))
        if (l.find(" rr=0x8") != std::string::npos)
            hb.push_back(l);
    ASSERT_EQ(hb.size(), 4u);
    const char *ids[] = {"0000000000000065", "0000000000000067", "0000000000000068", "0000000000000069"};
    const char *reset[] = {"01", "00", "00", "01"};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(tlv_of(hb[i], 57), ids[i]) << hb[i];
        EXPECT_EQ(tlv_of(hb[i], 9), reset[i]) << hb[i];
        EXPECT_EQ(tlv_of(hb[i], 1), "05000000") << "module number, little-endian";
        EXPECT_NE(hb[i].find("rr=0x8"), std::string::npos) << "a response";
    }
    std::vector<std::string> start = lines_with(ev, "opcode=148506 ");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(tlv_of(start[0], 1), "05000000");
    EXPECT_EQ(tlv_of(start[0], 44).substr(0, 24), "000000050025000400000000");
    std::vector<std::string> end = lines_with(ev, "opcode=148507 ");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(tlv_of(end[0], 44).substr(0, 24), "000000050025000400000020") << "beacon flag word with 0x20";

    // The supervisor's uptime and start time (the data path counts the
    // uptime on from the value stored).
    dpcall::result up = call("qk_get_cpm_uptime out=8");
    uint64_t v = 0;
    ASSERT_GE(up.buf1.size(), 8u);
    memcpy(&v, up.buf1.data(), 8);
    EXPECT_GE(v, 123456789u);
    EXPECT_LT(v, 123456789u + 60000u);
    dpcall::result at = call("qk_get_cpm_time_at_startup out=8");
    ASSERT_GE(at.buf1.size(), 8u);
    memcpy(&v, at.buf1.data(), 8);
    EXPECT_EQ(v, 1700000000123u);

    // The heartbeat log through the debug FIFO: the accepted requests,
    // oldest first, with the supervisor's MAC. The exchange restarts the
    // daemon's log, so the log is read first.
    out = read_file(hsw_host_path("/scratch/log/hswdpa.log"));
    std::string hbl = hostproc::sh_out("timeout 20 bash " + std::string(HSW_SOURCE_DIR) +
                                       "/tests/support/system/dpafifo.sh '" + hsw_host_root() + "' 'show hb_log' 0.3");
    std::vector<std::string> rows = lines_with(hbl, SUP_MAC);
    ASSERT_GE(rows.size(), 3u) << hbl;
    uint64_t last = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        std::istringstream in(rows[i]);
        int no = 0;
        uint64_t id = 0;
        in >> no >> std::hex >> id;
        EXPECT_EQ(no, (int)i + 1) << rows[i];
        EXPECT_GT(id, last) << rows[i];
        last = id;
    }
    EXPECT_EQ(rows.front().find("65 "), 17u) << rows.front();
    EXPECT_EQ(rows.back().find("69 "), 17u) << rows.back();
    EXPECT_NE(hbl.find(" Only " + std::to_string(rows.size()) + " heartbeat logs found.n"), std::string::npos) << hbl;

    EXPECT_EQ(stop_hswdpa(), 0);
    EXPECT_EQ(word("qk_get_dpa_heartbeat out=4"), 0u) << "cleared at stop";
    EXPECT_EQ(lines_with(out, "HSW has gone headless at").size(), 1u) << out;
    EXPECT_EQ(lines_with(out, "Accepted NODEID response").size(), 1u) << out;
}

// A module number the data path does not take (1024) is refused: the card
// number, the internal ports' MACs and the host's node address stay as
// they were, so the host still answers at its address.
TEST_F(pfm_attach_host, a_module_number_the_data_path_refuses_changes_nothing)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    const std::string defs = "-D MODULE=1024 -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" + std::string(HOST_MAC) +
                             " -D SECONDS=2";
    auto run = std::async(std::launch::async, [this, defs] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready()) << run.get();
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;
    EXPECT_EQ(word("qk_get_card_number out=4"), MODULE);
    // The inband agent gives LTL 1 module 5's card MAC at start; the refused
    // number does not rewrite it.
    EXPECT_EQ(hex(call("qk_get_card_mac_address key=2 out=6").buf1, 6), "025a3d200505");
    EXPECT_EQ(hex(call("qk_get_port_mac_addr key=1 out=6").buf1, 6), "025a3d200505") << "not rewritten";
    EXPECT_EQ(word("qk_get_dpa_heartbeat out=4"), 1u) << "the supervisor is still accepted";

    std::string hzq = sup("reach", defs);
    EXPECT_EQ(lines_with(hzq, "saddr=0x602 dsap=744 ssap=747 opcode=9001 rr=0x80000012 ").size(), 1u) << hzq;
}

// The platform manager's requests on a host not attached yet: the
// resource-group image comes back as 4 + 8 + 5n bytes (a wrong version or a
// missing file as an empty answer), the management address with TLV 71,
// the table switch 55302 with an empty answer and 148517 with none, and a
// switchover of 7 bytes is refused.
TEST_F(pfm_attach_host, requests_are_answered_as_the_platform_manager_answers_them)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    const std::string defs = "-D HOST=0x0602 -D HOST_MAC=" + std::string(HOST_MAC) + " -D SECONDS=2 -D TIMEOUT=20";
    // The daemon answers once its agent thread is bound.
    std::string reach;
    for (auto end = std::chrono::steady_clock::now() + 40s;
         lines_with(reach, "opcode=9001 rr=0x8000001").empty() && std::chrono::steady_clock::now() < end;)
        reach = sup("reach", defs);
    ASSERT_FALSE(lines_with(reach, "opcode=9001 rr=0x8000001").empty()) << reach;
    const std::string srg = "/opt/orvalis/5.2.1/tarrow/hsw-5.2.1/srg/srg-slc.sro";
    std::string file = hsw_host_path(srg.c_str());
    ASSERT_EQ(hsw_host_mkdirs(srg.c_str()), 0);
    struct variant {
        std::vector<uint8_t> image;
        const char *answer_head;  // hex of the answer's start; "" for an empty answer
    };
    std::vector<uint8_t> good = {0x37, 0x9C, 0xAF, 0x7B, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0, 0, 0xAB, 0xCD};
    std::vector<uint8_t> v3 = good;
    v3[7] = 3;
    std::vector<uint8_t> sized0 = good;
    sized0[15] = 0;
    std::vector<uint8_t> shortf(good.begin(), good.begin() + 18);
    const variant cases[] = {
        {good, "00000017000000040000001600010001370001000"},
        {v3, ""},
        {sized0, ""},
        {shortf, ""},
        {{}, ""},
    };
    for (const variant &c : cases) {
        ::unlink(file.c_str());
        if (!c.image.empty()) {
            std::ofstream o(file, std::ios::binary);
            o.write((const char *)c.image.data(), (std::streamsize)c.image.size());
        }
        std::string ev = sup("requests", defs);
        std::vector<std::string> a = lines_with(ev, "opcode=148518 rr=0x80000021 ");
        ASSERT_EQ(a.size(), 1u) << ev;
        std::string payload = syshost::word_value(a[0], "payload");
        if (*c.answer_head) {
            EXPECT_EQ(payload.size(), 2u * (4 + 8 + 5 * good.size())) << a[0];
            EXPECT_EQ(payload.substr(0, strlen(c.answer_head)), c.answer_head) << a[0];
            EXPECT_EQ(payload.substr(payload.size() - 10), "00010001cd") << a[0];
        } else {
            EXPECT_EQ(payload, "") << a[0];
        }
        if (&c != &cases[0])
            continue;
        std::vector<std::string> m = lines_with(ev, "opcode=148555 rr=0x80000022 ");
        ASSERT_EQ(m.size(), 1u) << ev;
        EXPECT_EQ(tlv_of(m[0], 71), "00000000") << m[0];
        EXPECT_EQ(lines_with(ev, "opcode=55302 rr=0x80000023 total=44 ").size(), 1u) << ev;
        EXPECT_EQ(lines_with(ev, "opcode=148517 ").size(), 0u) << ev;
        EXPECT_EQ(lines_with(ev, "opcode=148508 ").size(), 0u) << ev;
    }
}

namespace {

std::string hexs(const std::string &s)
{
    return hex(std::vector<uint8_t>(s.begin(), s.end()), s.size());
}

// The request body: kind 1, the user and the key, texts with their NUL (an
// empty text as an empty value).
std::string ssh_body(const std::string &user, const std::string &key)
{
    auto rec = [](int type, const std::string &v) {
        char h[16];
        snprintf(h, sizeof h, "%04x%04x", type, (unsigned)v.size());
        return std::string(h) + hexs(v);
    };
    std::string u = user.empty() ? "" : user + std::string(1, '\0');
    std::string k = key.empty() ? "" : key + std::string(1, '\0');
    return "00000003" + rec(1, std::string("\0\0\0\1", 4)) + rec(2, u) + rec(3, k);
}

}  // namespace

// The SSH key exchange: refused from a supervisor without a connection;
// from the connected one the key lands in the module's key file (written
// root-only, the old file and any link there removed first), the update
// script runs once with "authorized_keys" and the user as separate
// arguments (as the daemon's only program start, traced), and the answer
// carries this host's key without its newline; a user name with a ";" and
// an empty key are refused without the script.
TEST_F(pfm_attach_host, the_connected_supervisor_relays_ssh_keys)
{
    if (std::string tool = syshost::missing_tool({"ssh-keygen", "strace"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    ASSERT_NO_FATAL_FAILURE(configure());
    std::string hostkey = hsw_host_path("/ulmo/etc/ssh_host_rsa_key");
    std::string script = hsw_host_path("/ulmo/bin/sm_ssh_update.sh");
    std::string args = hsw_host_path("/tmp/ssh_update_args");
    std::string userkey = hsw_host_path("/tmp/userkey");
    ASSERT_EQ(hsw_host_mkdirs("/ulmo/etc/ssh_host_rsa_key"), 0);
    ASSERT_EQ(hsw_host_mkdirs("/ulmo/bin/sm_ssh_update.sh"), 0);
    ASSERT_EQ(hostproc::sh("ssh-keygen -q -t rsa -b 1024 -N '' -f " + hostkey + " && ssh-keygen -q -t ed25519 -N '' -f " +
                           userkey),
              0);
    {
        std::ofstream o(script);
        o << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " << args << "; done\necho >> " << args << "\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::string key = read_file(userkey + ".pub");
    key.erase(key.find_last_not_of("\n") + 1);
    std::string host_pub = read_file(hostkey + ".pub");
    host_pub.erase(host_pub.find_last_not_of("\n") + 1);
    const std::string defs = "-D MODULE=5 -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" + std::string(HOST_MAC) +
                             " -D SECONDS=10";
    auto answer = [&](const std::string &user, const std::string &k) {
        std::string ev = sup("ssh", defs + " -D BODY=" + ssh_body(user, k));
        std::vector<std::string> a = lines_with(ev, "opcode=148551 rr=0x80000031 ");
        return a.size() == 1 ? a[0] : "no answer: " + ev;
    };
    std::string keyfile = hsw_host_path("/tmp/sm/remote_user_keys/mod4_id_rsa.pub");

    auto run = std::async(std::launch::async, [this, defs] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready()) << run.get();
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::this_thread::sleep_for(1s);
    // Before the supervisor is connected (its node-id answer is on its way).
    std::string a = answer("admin", key);
    EXPECT_EQ(tlv_of(a, 5), "42380003") << a;
    EXPECT_NE(access(keyfile.c_str(), F_OK), 0);
    std::string ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;

    // The daemon's program starts, traced: the script alone, its command
    // word and the user as separate arguments, no shell.
    std::string trace = hsw_host_path("/tmp/ssh_exec.trace"), said = trace + ".err";
    std::string dpa_pid = std::to_string(dpa);
    const char *sargv[] = {"strace", "-f", "-s", "256", "-e", "trace=execve", "-o", trace.c_str(), "-p",
                           dpa_pid.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t tracer = -1;
    ASSERT_EQ(posix_spawnp(&tracer, "strace", &fa, nullptr, const_cast<char **>(sargv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 100 && read_file(said).find("attached") == std::string::npos; i++)
        std::this_thread::sleep_for(50ms);
    a = answer("admin", key);
    kill(tracer, SIGINT);
    int tst = 0;
    waitpid(tracer, &tst, 0);
    std::vector<std::string> execs = lines_with(read_file(trace), "execve(");
    ASSERT_EQ(execs.size(), 1u) << read_file(trace) << read_file(said);
    EXPECT_NE(execs[0].find("execve(\"" + script + "\", [\"" + script + "\", \"authorized_keys\", \"admin\"]"),
              std::string::npos)
        << execs[0];
    EXPECT_EQ(tlv_of(a, 5), "00000000") << a;
    EXPECT_EQ(tlv_of(a, 4), hexs(host_pub) + "00") << a;
    EXPECT_EQ(read_file(keyfile), key + "\n");
    EXPECT_EQ(hostproc::sh("ssh-keygen -l -f " + keyfile + " >/dev/null"), 0);
    struct stat st;
    ASSERT_EQ(stat(hsw_host_path("/tmp/sm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(args), "[authorized_keys][admin]\n");

    EXPECT_EQ(tlv_of(answer("a;b", key), 5), "4238000f");
    EXPECT_EQ(tlv_of(answer("-x", key), 5), "4238000f");
    EXPECT_EQ(tlv_of(answer("admin", ""), 5), "82380016");
    EXPECT_EQ(read_file(args), "[authorized_keys][admin]\n") << "the script ran only once";

    // A link planted at the key path is removed with the old key, not
    // followed: its target stays as it was, the new key is a file of its own.
    std::string victim = hsw_host_path("/tmp/victim");
    {
        std::ofstream o(victim);
        o << "victim\n";
    }
    ::unlink(keyfile.c_str());
    ASSERT_EQ(symlink(victim.c_str(), keyfile.c_str()), 0);
    EXPECT_EQ(tlv_of(answer("admin", key), 5), "00000000");
    EXPECT_EQ(read_file(victim), "victim\n");
    struct stat kst;
    ASSERT_EQ(lstat(keyfile.c_str(), &kst), 0);
    EXPECT_TRUE(S_ISREG(kst.st_mode));
    EXPECT_EQ(read_file(keyfile), key + "\n");
    ::unlink(victim.c_str());
}

namespace {

// The switch text of a supervisor that gives the switch a domain (and one
// profile, which no port uses: a text without one is not applied).
void set_switch_domain(uint32_t domain)
{
    std::string path = "/tmp/switch_domain.txt";
    ASSERT_EQ(hsw_host_mkdirs(path.c_str()), 0);
    std::string text = "data-version 1.0\nswitch-domain " + std::to_string(domain) + "\nprofile pfm-unused access 3970\nend-version 1.0\n";
    // The property is a NUL-terminated text.
    std::ofstream(hsw_host_path(path.c_str()), std::ios::binary).write(text.c_str(), (std::streamsize)text.size() + 1);
    std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=" + path);
    ASSERT_EQ(out.find("error"), std::string::npos) << out;
}

std::string fifo(const std::string &command)
{
    return hostproc::sh_out("timeout 20 bash " + std::string(HSW_SOURCE_DIR) + "/tests/support/system/dpafifo.sh '" +
                            hsw_host_root() + "' '" + command + "' 0.3");
}

}  // namespace

// A new switch domain reaches the attached daemon as the data path's
// domain notification: the AIPC layer takes the domain, and the daemon's
// port (LTL 8) gets the user-DPA card MAC of the new domain, as its MAC, as
// the user-DPA MAC and as a static entry in its VLAN's bridge domain; it
// answers a supervisor of the new domain.
TEST_F(pfm_attach_host, a_domain_change_moves_the_aipc_domain_and_the_user_dpa_mac)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    const std::string defs = "-D MODULE=" + std::to_string(MODULE) + " -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" +
                             HOST_MAC;
    auto run = std::async(std::launch::async, [this, defs] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready()) << run.get();
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;
    const std::string old_mac = hex(call("qk_get_card_mac_address key=4 out=6").buf1, 6);
    ASSERT_EQ(hex(call("qk_get_port_mac_addr key=8 out=6").buf1, 6), old_mac);

    ASSERT_NO_FATAL_FAILURE(set_switch_domain(6));
    const std::string mac = hex(call("qk_get_card_mac_address key=4 out=6").buf1, 6);
    ASSERT_NE(mac, old_mac) << "the card MAC follows the domain ";
    // The daemon sets the port's MAC, then the user DPA's: both, 10 s at most.
    std::string port, user;
    for (int i = 0; i < 100 && (port != mac || user != mac); i++) {
        std::this_thread::sleep_for(100ms);
        port = hex(call("qk_get_port_mac_addr key=8 out=6").buf1, 6);
        user = hex(call("qk_get_user_dpa_mac out=8").buf1, 6);
    }
    EXPECT_EQ(port, mac) << read_file(hsw_host_path("/tmp/hswdpa.out"));
    EXPECT_EQ(user, mac);
    std::string colons;
    for (size_t i = 0; i < 12; i += 2)
        colons += (i ? ":" : "") + mac.substr(i, 2);
    dpcall::result e = call("qk_lookup_bd_ft_entry key=" + std::to_string(hwbd_of(CTL_VLAN)) + " mac@0=" + colons +
                            " out2=44");
    ASSERT_EQ(e.status, 0u) << "the entry in the control VLAN's domain";
    ASSERT_GE(e.buf2.size(), 44u);
    uint32_t ltl = 0;
    memcpy(&ltl, e.buf2.data(), 4);
    EXPECT_EQ(ltl, DPA_LTL);
    EXPECT_NE(e.buf2[22] & QK_FTE_F_STATIC, 0) << "static";
    // The daemon now speaks in domain 6, at the AIPC MAC of the new domain.
    std::string hzq = sup("reach", "--domain 6 -D HOST=0x0602 -D HOST_MAC=" + colons + " -D SECONDS=2");
    EXPECT_EQ(lines_with(hzq, "saddr=0x602 dsap=744 ssap=747 opcode=9001 rr=0x80000012 ").size(), 1u) << hzq;
}

// hswdpa killed while its supervisor connection is online leaves the data
// path's heartbeat indicator set; the new process is headless from its
// first liveness pass (the headless notice once) until the supervisor's
// answer to its node-id request is accepted, and runs the clean-up of the
// data path once.
TEST_F(pfm_attach_host, a_daemon_killed_while_online_is_headless_until_accepted_again)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    const std::string defs = "-D MODULE=" + std::to_string(MODULE) + " -D TIMEOUT=15 -D HOST=0x0602 -D HOST_MAC=" +
                             HOST_MAC;
    auto run = std::async(std::launch::async, [this, defs] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready()) << run.get();
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;
    ev = sup("online", defs);
    ASSERT_EQ(lines_with(ev, "what=step name=online").size(), 1u) << ev;

    ASSERT_EQ(kill(dpa, SIGKILL), 0);
    int st = 0;
    ASSERT_EQ(waitpid(dpa, &st, 0), dpa);
    dpa = -1;
    EXPECT_EQ(word("qk_get_dpa_heartbeat out=4"), 1u) << "nothing cleared it";
    std::string log = hsw_host_path("/scratch/log/hswdpa.log");
    ::unlink(log.c_str());
    ::unlink((pcap + ".ready").c_str());

    run = std::async(std::launch::async, [this, defs] { return sup("attach", defs); });
    ASSERT_TRUE(sup_ready()) << run.get();
    dpa = syshost::start_hswdpa("/tmp/hswdpa2.out");
    ASSERT_GE(dpa, 0);
    // The agent's info lines in the daemon's log, from before its first
    // pass (5 s after its start).
    fifo("debug qkpfmagent i;logfile enable");
    ev = run.get();
    ASSERT_EQ(lines_with(ev, "what=step name=answered").size(), 1u) << ev;
    // Its output goes to the daemon's log, the agent's lines (copies
    // without a line end) among it.
    std::string text = read_file(log);
    EXPECT_EQ(count_of(text, "HSW has gone headless at"), 1u) << text;
    EXPECT_EQ(count_of(text, "SETTING CARD NUMBER TO 5"), 1u) << text;
    EXPECT_EQ(count_of(text, "About to cleanup DP on hsw restart"), 1u) << text;
    EXPECT_EQ(word("qk_get_dpa_heartbeat out=4"), 1u) << "accepted";
    EXPECT_EQ(word("qk_get_card_number out=4"), MODULE);
    EXPECT_EQ(count_of(text, "Failed to cleanup DP"), 0u) << text;
}
