// The five tools' exit status against hswhost with the real data path and
// hswdpa: a command that fails (a word no row has, a value refused, an
// export into a missing folder, a name that is not there) prints why, is
// named on standard error and makes the tool exit 1, as a line without a
// command does; without a host a tool says so on standard error and exits
// 255; a command that works exits 0 with nothing on standard error.
// hswdpa's debug table, through hswcmd's relay, says so of a command it has
// no row for. Needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

// Runs the five command-line tools as child processes against a live hswhost and hswdpa and
// compares exit status, standard output and standard error with tables of expected results. The
// fixture brings up the host, then the daemon, and waits until the daemon listens; each table row
// then goes through run_tool, which hands back one tool_run for the checks. Rows of one test share
// one host and one daemon, so what a row sets may still hold for later rows. A mismatch does not
// end the loop, so one run reports each row that differs.
struct tool_run {
    // Stays -1 when the tool could not be started or did not exit normally; no test expects that
    // value, so either case fails a check.
    int status = -1;
    std::string out, err;
};

// Copies the stream buffer whole, so spaces and newlines arrive unchanged for the exact
// comparisons. A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A tool with its arguments as written in a shell, env words before it.
tool_run run_tool(const std::string &tool, const std::string &args, const std::string &env = "")
{
    tool_run r;
    // One fixed file serves each run: the shell's 2> empties it before the tool starts, so it
    // holds just this run's errors. Runs must therefore follow one another and not overlap.
    std::string errf = hsw_host_path("/tmp/tool-status.err");
    // The line goes through the shell, which lets a row quote several words into one argument, as
    // in 'show version; show bogus; show vlan 1'; without the inner quotes the shell itself would
    // split at the semicolons. What env holds lands in front of the tool's path, so it can be an
    // env command that sets a variable.
    std::string cmd = env + " " + hostproc::build_dir() + "/bin/" + tool + " " + args + " 2>" + errf;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Reads up to end of file before pclose, since closing the pipe first would cut off a tool
    // that is still writing. The buffer is not terminated, hence the append by count.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    // pclose gives a wait status and not the exit code, so an exit with 1 reads as 1 only after
    // WEXITSTATUS. The code is eight bits wide: a tool that returns -1 shows up as 255.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // Read after pclose has waited for the command, when its error text is complete.
    r.err = slurp(errf);
    return r;
}

// Googletest builds a new fixture object for each test, so each one gets its own host and daemon.
// The daemon starts after the host and is stopped before it.
class ToolsStatus : public syshost::host_test {
protected:
    // Stays -1 until a daemon has been started. TearDown needs that to tell whether there is one
    // to stop, because googletest calls it after a skipped or failed SetUp too.
    pid_t dpa = -1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's device sockets are root-only";
        // run_tool's error file lies in the host root's /tmp, so that folder must exist before the
        // first tool runs: a redirection that fails keeps the shell from starting the tool at all.
        ASSERT_EQ(hsw_host_mkdirs("/tmp/x"), 0);
        // An ASSERT inside start_host returns from start_host alone; the wrapper turns its fatal
        // failure into one of SetUp, which then stops here instead of starting the daemon without
        // a host.
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));
        dpa = syshost::start_hswdpa("/tmp/tools-status-dpa.out");
        ASSERT_GT(dpa, 0);
        // The daemon reads its debug FIFO from its start on: ready once a
        // writer finds it open for reading (a FIFO an earlier test's daemon
        // left has no reader).
        auto end = std::chrono::steady_clock::now() + 20s;
        bool reading = false;
        while (!reading && std::chrono::steady_clock::now() < end) {
            // With O_NONBLOCK an open for writing fails at once while nobody reads the FIFO, or
            // while it does not exist yet. Without the flag it would block and the 20 s limit
            // would not be looked at. Nothing is written; the open itself is the answer, so the
            // descriptor is closed right away.
            int fd = open(hsw_host_path("/tmp/dpafifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            reading = fd >= 0;
            if (fd >= 0)
                close(fd);
            else
                std::this_thread::sleep_for(20ms);
        }
        // Still false only when the time ran out. The assertion then ends SetUp and the test body
        // is not run, but TearDown still stops the daemon.
        ASSERT_TRUE(reading) << "hswdpa never read its debug FIFO";
    }
    void TearDown() override
    {
        if (dpa > 0) {
            // EXPECT and not ASSERT: a daemon that ends badly is reported, yet the base's TearDown
            // below still runs.
            EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
        }
        host_test::TearDown();
    }
};

TEST_F(ToolsStatus, AFailedCommandSaysWhyAndExitsOneAWorkingOneExitsZero)
{
    // The exporting row passes this name without an ending, and the file is looked for further
    // down with .pcap behind it. The refused export shows the same rule: /nonexist/dir/x is
    // reported as /nonexist/dir/x.pcap.
    const std::string ok_pcap = hsw_host_path("/tmp/status-ok");
    struct tool_case {
        const char *tool;
        // A std::string, unlike the plain pointers in the other tables, because one row puts its
        // arguments together from ok_pcap at run time.
        std::string args;
        // May stand anywhere in the output. An empty text is found at position 0 of any string, so
        // a row with "" makes no demand on standard output.
        const char *says;  // in the standard output
        // Compared in full, so one extra line fails the row. In the row with three commands only
        // show bogus may be named, though commands before and after it run as well.
        std::string err;   // the whole standard error
        // Covers the whole argument line: the row with three commands expects 1 although its last
        // command works. The text it expects, VLAN 1, vdc 1, comes from that last command, so the
        // row also shows that a failure in the middle does not stop the rest.
        int status;
    } cases[] = {
        // Words no row has.
        {"hswcmd", "show bogus", "No match found for show bogus", "hswcmd: show bogus: failed (-1)\n", 1},
        {"hswcmd", "clear bogus", "No match found for clear bogus", "hswcmd: clear bogus: no such command\n", 1},
        {"hswpkt", "bogus", "No match found for bogus", "hswpkt: bogus: no such command\n", 1},
        {"hswset", "bogus 1", "No match found for bogus 1", "hswset: bogus 1: no such command\n", 1},
        {"hswlog", "show bogus", "No match found for show bogus", "hswlog: show bogus: failed (-1)\n", 1},
        {"hswportlog", "show bogus", "No match found for show bogus", "hswportlog: show bogus: failed (-1)\n", 1},
        {"hswportlog", "bogus", "No match found for bogus", "hswportlog: bogus: no such command\n", 1},
        // Values refused.
        {"hswcmd", "set port-mode bridge ltl 20", "Invalid port mode bridge",
         "hswcmd: set port-mode bridge ltl 20: failed (1)\n", 1},
        {"hswcmd", "show igmp 5000", "Invalid VLAN ID", "hswcmd: show igmp 5000: VLAN 5000 is out of range 0-4094\n", 1},
        {"hswset", "mtu 100000 ltl 18", "MTU 100000 is not in the range",
         "hswset: mtu 100000 ltl 18: MTU 100000 is out of range 576-9216\n", 1},
        {"hswpkt", "size capture 1601", "Invalid capture size 1601",
         "hswpkt: size capture 1601: capture size 1601 is out of range 0-1600\n", 1},
        // An export into a folder that is not there.
        {"hswpkt", "pcap export /nonexist/dir/x", "Can't create /nonexist/dir/x.pcap: No such file or directory",
         "hswpkt: pcap export /nonexist/dir/x: failed (-1)\n", 1},
        // Names that are not there.
        {"hswcmd", "show bd bd-name nosuch", "No BD found with name nosuch",
         "hswcmd: show bd bd-name nosuch: failed (-1)\n", 1},
        {"hswcmd", "show vlan 4000", "Can't find BD for VLAN 4000", "hswcmd: show vlan 4000: failed (-1)\n", 1},
        {"hswlog", "debug nosuch all", "Module nosuch does not exist.", "hswlog: debug nosuch all: failed (-1)\n", 1},
        // Nothing to run.
        {"hswcmd", "''", "", "hswcmd: nothing to run\n", 1},
        {"hswset", "' ; ;'", "", "hswset: nothing to run\n", 1},
        // A show that names nothing to show, in each tool with the word.
        {"hswcmd", "show", "", "hswcmd: show: what to show missing\n", 1},
        {"hswpkt", "show", "", "hswpkt: show: what to show missing\n", 1},
        {"hswlog", "show", "", "hswlog: show: what to show missing\n", 1},
        {"hswportlog", "show", "", "hswportlog: show: what to show missing\n", 1},
        // One failure among commands that work.
        {"hswcmd", "'show version; show bogus; show vlan 1'", "VLAN 1, vdc 1", "hswcmd: show bogus: failed (-1)\n", 1},
        // Commands that work.
        {"hswcmd", "show version", "HSW Version: ", "", 0},
        {"hswcmd", "show vlan 1", "VLAN 1, vdc 1", "", 0},
        {"hswpkt", "show info", "Enabled  : ", "", 0},
        {"hswpkt", "pcap export " + ok_pcap, "Export Complete!", "", 0},
        {"hswset", "port link-up delay 5", "", "", 0},
        {"hswlog", "show info", "Enabled: ", "", 0},
        {"hswlog", "debug all default", "", "", 0},
        {"hswportlog", "show info", "Total Entries: ", "", 0},
    };
    for (const tool_case &c : cases) {
        tool_run r = run_tool(c.tool, c.args);
        std::string what = std::string(c.tool) + " " + c.args;
        EXPECT_EQ(r.status, c.status) << what << ": " << r.out << r.err;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << what << ": " << r.out;
    }
    struct stat st;
    // The row itself only looked at the tool's message; this makes sure that a file was really
    // written under the host root.
    EXPECT_EQ(stat((ok_pcap + ".pcap").c_str(), &st), 0);

    // Without a host: said on standard error, nothing run.
    std::string empty = std::string(hsw_host_root()) + "/nohost";
    mkdir(empty.c_str(), 0700);
    for (const char *tool : {"hswcmd", "hswpkt", "hswset", "hswportlog", "hswlog"}) {
        // The env command changes the variable for this one tool. The test's own environment stays
        // as it is, so TearDown still works with the right root.
        tool_run r = run_tool(tool, "show info", "env HSW_HOST_ROOT=" + empty);
        EXPECT_EQ(r.status, 255) << tool;
        // Empty standard output shows that the tool gave up before it ran its command.
        EXPECT_EQ(r.out, "") << tool;
        EXPECT_EQ(r.err, "Error initializing qk_dpa_api_init()\n") << tool;
    }
}

// Every refused argument of the five tools: a word that is not a number, a
// number with junk behind it, one past what its field holds or outside its
// range, a choice that is none of the command's, a name or a number that
// finds nothing, and a daemon command that fails. Each prints why (on
// standard error, naming the command) and exits 1; the accepted forms
// around them exit 0 with nothing on standard error.
TEST_F(ToolsStatus, RefusedArgumentsSayWhyAndExitOneAcceptedOnesExitZero)
{
    // Many numbers sit just past an edge. LTL 65554 is 65536 + 18 and would pass as 18 if it were
    // cut to 16 bits before the check; VNID 16777216 is 2 to the 24th, one above the top of its
    // range. Words such as 20x begin like a number and must still be refused as a whole, and the
    // rate of twenty nines does not fit in 64 bits.
    struct refusal {
        const char *tool;
        const char *args;
        // May be just a part of the message, so a row can leave out its tail, as the one for
        // Ethernet type 0x10000 does with the range.
        const char *why;  // standard error after "<tool>: <args>: "
    } refused[] = {
        // hswpkt: capture and its filter.
        {"hswpkt", "capture ingress vlan 5000", "VLAN 5000 is out of range 1-4094"},
        {"hswpkt", "capture ingress vlan abc", "VLAN 'abc' is not a number"},
        {"hswpkt", "capture ingress ltl 20x", "LTL '20x' is not a number"},
        {"hswpkt", "capture ingress ltl 0", "LTL 0 is out of range 1-1047"},
        {"hswpkt", "capture ingress ltl 65554", "LTL 65554 is out of range 1-1047"},
        {"hswpkt", "capture egress vnid 16777216", "VNID 16777216 is out of range 1-16777215"},
        {"hswpkt", "capture ingress interface vmnic99", "uplink number 99 is out of range 0-31"},
        {"hswpkt", "capture bogus", "stage 'bogus' is not one of the choices"},
        {"hswpkt", "capture ingress ltl 18 filter src port 70000", "port 70000 is out of range 1-65535"},
        {"hswpkt", "capture ingress ltl 18 filter port 0", "port 0 is out of range 1-65535"},
        {"hswpkt", "capture ingress ltl 18 filter dst portrange 90 80", "port range 90-80"},
        {"hswpkt", "capture ingress ltl 18 filter ip proto 256", "IP protocol 256 is out of range 1-255"},
        {"hswpkt", "capture ingress ltl 18 filter ether proto 0x10000", "Ethernet type 0x10000 is out of range"},
        {"hswpkt", "capture ingress ltl 18 filter lesser 12k", "packet length '12k' is not a number"},
        {"hswpkt", "capture ingress ltl 18 filter bogus", "filter word 'bogus' is not one of the choices"},
        {"hswpkt", "cancel capture ingress ltl -1", "LTL -1 is out of range 1-1047"},
        // hswpkt: the log.
        {"hswpkt", "size capture abc", "capture size 'abc' is not a number"},
        {"hswpkt", "size capture 1601", "capture size 1601 is out of range 0-1600"},
        {"hswpkt", "size buffer 4M", "buffer size '4M' is not a number"},
        {"hswpkt", "stop -5", "count -5 is out of range 0-4294967295"},
        {"hswpkt", "start x", "value 'x' is not a number"},
        {"hswpkt", "display brief last abc", "count 'abc' is not a number"},
        {"hswpkt", "display detail entry -1", "entry -1 is below 0"},
        {"hswpkt", "display detail entry 7e", "entry '7e' is not a number"},
        // hswset.
        {"hswset", "card ip 999.1.1.1", "'999.1.1.1' is not an IPv4 address"},
        {"hswset", "card ipv6 1::2::3", "'1::2::3' is not an IPv6 address"},
        {"hswset", "arp age -1", "age -1 is out of range 0-4294967295"},
        {"hswset", "arp add 5000 10.0.0.1 00:11:22:33:44:55", "VLAN 5000 is out of range 1-4095"},
        {"hswset", "arp del 10 10.0.0.300", "IPv4 address '10.0.0.300' is not one of the choices"},
        {"hswset", "arp del table 0", "VLAN 0 is out of range 1-4095"},
        {"hswset", "arp resolve x 10.0.0.1", "bridge domain 'x' is not a number"},
        {"hswset", "arp filter maybe", "no port named maybe"},
        {"hswset", "mtu abc ltl 18", "MTU 'abc' is not a number"},
        {"hswset", "mtu 100000 ltl 18", "MTU 100000 is out of range 576-9216"},
        {"hswset", "mtu 1500 ltl 18x", "uplink LTL '18x' is not a number"},
        {"hswset", "system-vlan 10abc ltl 20", "VLAN '10abc' is not a number"},
        {"hswset", "system-vlan 10 ltl 1048", "LTL 1048 is out of range 18-1047"},
        {"hswset", "port link-up delay 11", "timer interval 11 is out of range 1-10"},
        {"hswset", "desig sub-group 32 ltl 1040", "sub-group ID 32 is out of range 0-31"},
        {"hswset", "tracking vlan 10 ltl abc", "port-channel LTL 'abc' is not a number"},
        {"hswset", "igmp 5000 enable", "VLAN 5000 is out of range 1-4095"},
        {"hswset", "stun rate 99999999999999999999", "rate 99999999999999999999 is out of range 1000-10000"},
        {"hswset", "vxlan thread-throttle-limit 1000x", "limit '1000x' is not a number"},
        {"hswset", "vxlan thread-lb maybe", "argument 'maybe' is not one of the choices"},
        {"hswset", "ltl 0x pinning 1", "LTL '0x' is not a number"},
        // hswcmd.
        {"hswcmd", "set qos statistics maybe", "option 'maybe' is not one of the choices"},
        {"hswcmd", "show port-drops ltl abc", "LTL 'abc' is not a number"},
        {"hswcmd", "show port-drops ltl 0", "LTL 0 is out of range 1-1047"},
        {"hswcmd", "show port-drops ltl -1", "LTL -1 is out of range 1-1047"},
        {"hswcmd", "show port-drops ltl 5000", "LTL 5000 is out of range 1-1047"},
        {"hswcmd", "show vxlan-stats ltl 4095", "LTL 4095 is out of range 1-1047"},
        {"hswcmd", "show vxlan-stats ltl 99999999999", "LTL 99999999999 is out of range 1-1047"},
        {"hswcmd", "show arp 4095", "no bridge domain for VLAN 4095"},
        {"hswcmd", "show arp -1", "VLAN -1 is out of range 1-4095"},
        {"hswcmd", "show arp bd-name nosuch", "failed (-1)"},
        {"hswcmd", "show l2 4094", "no MAC table for VLAN 4094"},
        {"hswcmd", "show l2 100abc", "VLAN '100abc' is not a number"},
        {"hswcmd", "show l2 segment 0", "segment ID 0 is out of range 1-4294967295"},
        {"hswcmd", "show get-mac bd-name nosuch", "no bridge domain named nosuch"},
        {"hswcmd", "show igmp 100abc", "VLAN '100abc' is not a number"},
        {"hswcmd", "show igmp 5000", "VLAN 5000 is out of range 0-4094"},
        {"hswcmd", "show vlan 0x", "VLAN '0x' is not a number"},
        {"hswcmd", "show bd 99999", "bridge domain 99999 is out of range 0-9299"},
        {"hswcmd", "show lacp 99999999999", "LTL 99999999999 is out of range 0-49"},
        {"hswcmd", "show tracking abc", "port-channel LTL 'abc' is not a number"},
        {"hswcmd", "show learnt ip port abc", "LTL 'abc' is not a number"},
        {"hswcmd", "show storm-rate ltl 5000", "LTL 5000 is out of range 1-1047"},
        {"hswcmd", "show qos queue-rate 17", "uplink LTL 17 is out of range 18-49"},
        {"hswcmd", "show qos pinst 2000", "LTL 2000 is out of range 0-1047"},
        {"hswcmd", "show qos policy 99999", "id 99999 is out of range 0-383"},
        {"hswcmd", "show qos node x", "id 'x' is not a number"},
        {"hswcmd", "show qos respool 4000", "node 4000 is out of range 0-3071"},
        {"hswcmd", "err_disable port bringup ltl 0x", "LTL '0x' is not a number"},
        {"hswcmd", "show pd-port-headroom ltl 9999", "LTL 9999 is out of range 1-1047"},
        {"hswcmd", "show storm status 5000", "LTL 5000 is out of range 0-1047"},
        {"hswcmd", "show pvlan 5000", "start VLAN 5000 is out of range 0-4095"},
        {"hswcmd", "show port disable-loop-detect 0", "LTL 0 is out of range 1-1047"},
        {"hswcmd", "clear dai stats 5000", "VLAN 5000 is out of range 0-4095"},
        {"hswcmd", "show vleaf bd 1x", "number '1x' is not a number"},
        {"hswcmd", "show portsec macs 5000", "VLAN 5000 is out of range 1-4095"},
        {"hswcmd", "set VNS mac-move-timer 0", "timer interval 0 is out of range 90-300"},
        {"hswcmd", "dump pacl entry x", "id 'x' is not a number"},
        {"hswcmd", "show dpa config vlan vlan_id 5000", "VLAN 5000 is out of range 1-4095"},
        {"hswcmd", "set ztg sgt abc ltl 50", "SGT 'abc' is not a number"},
        {"hswcmd", "set ztg sgt 65536 ltl 50", "SGT 65536 is out of range 0-65535"},
        {"hswcmd", "set ztg enable 2x ltl 50", "value '2x' is not a number"},
        {"hswcmd", "set ztg trust 1 ltl 0x", "LTL '0x' is not a number"},
        {"hswcmd", "set port-mode trunk ltl 20abc", "LTL '20abc' is not a number"},
        {"hswcmd", "set port-mode access native-vlan 4096 ltl 20", "VLAN 4096 is out of range 1-4095"},
        {"hswcmd", "card update_level 300", "update level 300 is out of range 0-255"},
        {"hswcmd", "card ip 1.2.3", "'1.2.3' is not an IPv4 address"},
        // hswcmd's relay: what the daemon's command did.
        {"hswcmd", "dpa nosuch", "the daemon's command failed"},
        {"hswcmd", "dpa upgrade cpm mac", "the daemon's command failed"},
        // hswlog and hswportlog.
        {"hswlog", "debug all bogus", "debug level 'bogus' is not one of the choices"},
        {"hswlog", "show last 0", "count 0 is out of range 1-10000"},
        {"hswlog", "show last 10001", "count 10001 is out of range 1-10000"},
        {"hswlog", "show last 5x", "count '5x' is not a number"},
        {"hswlog", "stop abc", "count 'abc' is not a number"},
        {"hswlog", "start -1", "value -1 is out of range"},
        {"hswportlog", "show last 0", "count 0 is out of range 1-10000"},
        {"hswportlog", "show ltl 2000", "LTL 2000 is out of range 0-1047"},
        {"hswportlog", "show ltl x", "LTL 'x' is not a number"},
    };
    for (const refusal &c : refused) {
        tool_run r = run_tool(c.tool, c.args);
        std::string what = std::string(c.tool) + " " + c.args;
        // Standard output is not checked for refused rows, only printed with a mismatch to help
        // find the cause.
        EXPECT_EQ(r.status, 1) << what << ": " << r.out << r.err;
        // what begins with the tool's name, so the cut gives that name back. For hswset with arp
        // age -1 the head becomes "hswset: arp age -1: ".
        std::string head = what.substr(0, strlen(c.tool)) + ": " + c.args + ": ";
        // rfind with start 0 can match at position 0 only, which makes this a test for a prefix:
        // any text ahead of the tool's name fails the row.
        EXPECT_EQ(r.err.rfind(head, 0), 0u) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << what << ": " << r.err;
    }

    // Forms close to the refused ones that must go through: a capture size of 0, hexadecimal
    // numbers, a port range from low to high, a count at its top of 10000. The size 0x40 is 4 * 16
    // and must be answered as 64 bytes. The delay 010 lies within 1-10 whether it is read as octal
    // 8 or as decimal 10, so that row shows acceptance and not which value was set.
    struct accepted {
        const char *tool;
        const char *args;
        // Can span lines: the row for dpa dump attach holds a line break, so the relay's echo of
        // the command must be followed directly by the start of the daemon's table.
        const char *says;  // in the standard output
    } ok[] = {
        {"hswpkt", "capture ingress vlan 10", "Successfully set packet capture specification"},
        {"hswpkt", "capture ingress ltl 18 filter src port 80 dst portrange 80 90", "Successfully"},
        {"hswpkt", "capture egress vnid 0x1388", "Successfully"},
        {"hswpkt", "cancel capture ingress", "Successfully disabled"},
        {"hswpkt", "size capture 0", "Set Packet Capture Size to 0 bytes"},
        {"hswpkt", "size capture 0x40", "Set Packet Capture Size to 64 bytes"},
        {"hswpkt", "stop 10", "Will suspend log after next 10 entries"},
        {"hswpkt", "display brief last 5", ""},
        {"hswset", "arp age 30", ""},
        {"hswset", "port link-up delay 010", ""},
        {"hswcmd", "show port-drops ltl 18", "Stage                        Drops"},
        {"hswcmd", "show l2 1", "Bridge domain    1"},
        {"hswcmd", "show arp 1", "VLAN"},
        {"hswcmd", "show igmp 1", "Global IGMP Snooping"},
        {"hswcmd", "show vlan 1", "VLAN 1, vdc 1"},
        {"hswcmd", "show pvlan 1 10", "svlan pvlan      type"},
        {"hswcmd", "set qos statistics enable", ""},
        {"hswcmd", "card update_level 7", ""},
        {"hswcmd", "dpa dump attach", "=>dpa command is: dump attach\ninterface    ltl"},
        {"hswcmd", "dpa show assert", "Assert Count: 0\n#byeBye#\n"},
        {"hswlog", "show last 1", "Timestamp"},
        {"hswlog", "show last 10000", "Timestamp"},
        {"hswlog", "debug all e", ""},
        {"hswportlog", "show last 3", "Timestamp"},
        {"hswportlog", "show ltl 18", "Timestamp"},
    };
    for (const accepted &c : ok) {
        tool_run r = run_tool(c.tool, c.args);
        std::string what = std::string(c.tool) + " " + c.args;
        EXPECT_EQ(r.status, 0) << what << ": " << r.out << r.err;
        // Even a warning fails the row, since an accepted command must leave standard error empty.
        EXPECT_EQ(r.err, "") << what;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << what << ": " << r.out;
    }
}

// The daemon's table has no row of the first word alone: a second word that
// no row has runs nothing and is said, where the first "show" row ran.
TEST_F(ToolsStatus, DpaSaysSoOfAShowItHasNoRowFor)
{
    // The daemon's text comes back on standard output while hswcmd's own verdict goes to standard
    // error, so this one run is checked on both.
    tool_run r = run_tool("hswcmd", "dpa show version");
    EXPECT_NE(r.out.find("No match found for show version\n"), std::string::npos) << r.out;
    // Text from some other show row would mean that a command ran which nobody asked for.
    EXPECT_EQ(r.out.find("aclagent"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hswcmd: dpa show version: the daemon's command failed\n");
    // The counterpart: a second word that does have a row runs, on the same daemon that has just
    // turned one down, so a refusal leaves it answering.
    r = run_tool("hswcmd", "dpa show assert");
    EXPECT_NE(r.out.find("Assert Count: "), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

}  // namespace
