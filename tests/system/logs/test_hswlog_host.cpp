// hswlog and hswportlog on a running hswhost: entries with known texts enter
// the data path's event log and port log through the daemon's entry
// operation; the tools count, list, filter, stop, resume and clear them and
// change the modules' debug flags; show tail runs in a pseudo-terminal until
// the operator's control-C. Needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "dpa_call.h"
#include "hostproc.h"
#include "hsw_log_cmd.h"
#include "hsw_portlog_cmd.h"
#include "hsw_rcli.h"
#include "netns.h"
#include "syshost.h"

namespace {

// Standard output only: a command that fails is also named on standard error.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string hswlog(const std::string &args) { return run(hostproc::build_dir() + "/bin/hswlog " + args); }
// With its standard error.
std::string hswlog_err(const std::string &args)
{
    return run("sh -c '" + hostproc::build_dir() + "/bin/hswlog " + args + " 2>&1'");
}
std::string hswportlog(const std::string &args) { return run(hostproc::build_dir() + "/bin/hswportlog " + args); }

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The value printed after "NAME: " in a show info listing; -1 when absent.
long long info_value(const std::string &info, const std::string &name)
{
    size_t at = info.find(name + ": ");
    return at == std::string::npos ? -1 : strtoll(info.c_str() + at + name.size() + 2, nullptr, 10);
}

constexpr const char *HEADER = "Timestamp                  Entry CPU  Mod Lv         Message";
constexpr uint32_t EVENT = 0, PORT = 1;
constexpr uint32_t ENTRY_SEC = 1700000000, ENTRY_USEC = 42;

// The entry lines of a listing (the lines after the header).
std::vector<std::string> entries_of(const std::string &listing)
{
    std::vector<std::string> all = lines_of(listing), v;
    bool seen = false;
    for (const std::string &l : all) {
        if (seen)
            v.push_back(l);
        if (l == HEADER)
            seen = true;
    }
    return v;
}

// The line a daemon entry of level Error prints as, given its number.
std::string entry_line(uint64_t number, const std::string &text)
{
    time_t t = ENTRY_SEC;
    char full[32];
    ctime_r(&t, full);
    char line[256];
    snprintf(line, sizeof line, "%.15s.%06d %8llu %2d %3d %3d %7s %s", full + 4, (int)ENTRY_USEC,
             (unsigned long long)number, 0, 99, 1, "Error", text.c_str());
    return line;
}

class HswlogHost : public syshost::host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's device sockets are root-only";
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=64"}));
    }
    // A daemon entry of level Error for the event log (which 0) or the port
    // log (1).
    static std::string add_line(uint32_t which, const std::string &text)
    {
        return "qk_add_log_entry key=" + std::to_string(which) + " u32@0=" + std::to_string(ENTRY_SEC) +
               " u32@4=" + std::to_string(ENTRY_USEC) + " u16@10=1 hex@16=" + syshost::hex(text) + "00 out=144\n";
    }
    void add(uint32_t which, const std::string &text) { calls(add_line(which, text)); }
    long long total(const std::string &tool_out) { return info_value(tool_out, "    Total Entries"); }
};

TEST_F(HswlogHost, EventLogCountsListsAndControls)
{
    long long t0 = total(hswlog("show info"));
    ASSERT_GE(t0, 0);
    for (int i = 1; i <= 5; i++)
        add(EVENT, "logtest entry " + std::to_string(i));
    std::string info = hswlog("show info");
    EXPECT_EQ(total(info), t0 + 5) << info;
    EXPECT_NE(info.find("          Enabled: Yes\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Available Entries: "), std::string::npos) << info;
    EXPECT_NE(info.find(" Stop After Entry: Not Specified\n"), std::string::npos) << info;

    // The last three: two of ours and the mark of the tool's own stop.
    std::vector<std::string> last = entries_of(hswlog("show last 3"));
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0], entry_line(t0 + 3, "logtest entry 4"));
    EXPECT_EQ(last[1], entry_line(t0 + 4, "logtest entry 5"));
    EXPECT_NE(last[2].find("Suspending log"), std::string::npos) << last[2];
    // Outside the help's 1-10000 the count is refused.
    EXPECT_EQ(entries_of(hswlog("show last 0")).size(), 0u);
    EXPECT_NE(hswlog_err("show last 0").find("count 0 is out of range 1-10000"), std::string::npos);

    // A ring holding fewer entries than asked lists all it holds.
    EXPECT_EQ(hswlog("clear"), "Cleared log\n");
    for (int i = 1; i <= 4; i++)
        add(EVENT, "after clear " + std::to_string(i));
    std::string listing = hswlog("show last 20");
    std::vector<std::string> held = entries_of(listing);
    ASSERT_GE(held.size(), 5u) << listing;
    for (int i = 1; i <= 4; i++)
        EXPECT_NE(listing.find(" Error after clear " + std::to_string(i) + "\n"), std::string::npos) << listing;
    EXPECT_NE(held[0].find("        0 "), std::string::npos) << held[0];

    // Stop after 100 entries, stop at once, and the stopped log's stop.
    EXPECT_EQ(hswlog("stop 100"), "Will suspend log after next 100 entries\n");
    EXPECT_EQ(hswlog("stop"), "Will suspend log after next 0 entries\n");
    EXPECT_EQ(hswlog("stop 100"), "Suspended log\n");
    info = hswlog("show info");
    EXPECT_NE(info.find("          Enabled: No\n"), std::string::npos) << info;
    long long stopped = total(info);
    long long lost = info_value(info, "     Lost Entries"), skipped = info_value(info, "  Skipped Entries");
    EXPECT_NE(call(add_line(EVENT, "while stopped")).status, 0u);
    info = hswlog("show info");
    EXPECT_EQ(total(info), stopped);
    // An entry refused while stopped is skipped, not lost.
    EXPECT_GT(info_value(info, "  Skipped Entries"), skipped) << info;
    EXPECT_EQ(info_value(info, "     Lost Entries"), lost) << info;

    EXPECT_EQ(hswlog("resume"), "Resumed log\n");
    EXPECT_NE(hswlog("show info").find("          Enabled: Yes\n"), std::string::npos);
    add(EVENT, "resumed");

    // start 3 stops the log a few entries on.
    EXPECT_EQ(hswlog("start 3"), "Started log\n");
    info = hswlog("show info");
    EXPECT_EQ(info.find(" Stop After Entry: Not Specified"), std::string::npos) << info;
    for (int i = 0; i < 6; i++)
        call(add_line(EVENT, "limited " + std::to_string(i)));
    info = hswlog("show info");
    EXPECT_NE(info.find("          Enabled: No\n"), std::string::npos) << info;
    listing = hswlog("show all");
    EXPECT_NE(listing.find("Started log - will stop after next 4 entries\n"), std::string::npos) << listing;
    // The entry it stopped after is the last one held.
    held = entries_of(listing);
    ASSERT_FALSE(held.empty());
    EXPECT_NE(info.find(" Stop After Entry: " + std::to_string(std::stoll(held.back().substr(22, 9))) + "\n"),
              std::string::npos)
        << info << listing;
    EXPECT_NE(listing.find(" limited 2\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(" limited 4\n"), std::string::npos) << listing;

    EXPECT_EQ(hswlog("clear"), "Cleared log\n");
    EXPECT_EQ(total(hswlog("show info")), 0);
}

TEST_F(HswlogHost, ShowLastKeepsToTenThousand)
{
    std::string script;
    for (int i = 0; i < 10050; i++)
        script += add_line(EVENT, "bulk " + std::to_string(i));
    calls(script);
    std::vector<std::string> last = entries_of(hswlog("show last 10000"));
    ASSERT_EQ(last.size(), 10000u);
    EXPECT_NE(hswlog_err("show last 20000").find("count 20000 is out of range 1-10000"), std::string::npos);
    // Ours up to the last, then the tool's stop mark.
    EXPECT_NE(last[9998].find(" Error bulk 10049"), std::string::npos) << last[9998];
    EXPECT_NE(last[0].find(" Error bulk 51"), std::string::npos) << last[0];
}

// Entries of text in the event log (show all).
size_t logged(const std::string &text) { return count_of(hswlog("show all"), text); }

TEST_F(HswlogHost, DebugFlagsOfEveryModule)
{
    std::string hswpkt = hostproc::build_dir() + "/bin/hswpkt ";
    auto modules = [] {
        std::vector<std::string> v = lines_of(hswlog("show debug"));
        EXPECT_EQ(v.at(0), "              Module           Available            Printing");
        v.erase(v.begin());
        return v;
    };
    std::vector<std::string> before = modules();
    ASSERT_GT(before.size(), 100u);
    EXPECT_EQ(before[0], "                 all      ENWID PL (223)      ENW    L (135)");
    // The host binding module's units add their rows at the data path's
    // start, one after another: portset, property, interface, resource pool.
    std::vector<std::string> trq_rows;
    for (const std::string &m : before) {
        std::string name = m.substr(0, 20);
        name.erase(0, name.find_first_not_of(' '));
        if (name == "qvs_portset" || name == "qkdvsprop" || name == "qvs_intf" || name == "qkrespool")
            trq_rows.push_back(name);
    }
    EXPECT_EQ(trq_rows, (std::vector<std::string>{"qvs_portset", "qkdvsprop", "qvs_intf", "qkrespool"}));

    EXPECT_EQ(hswlog("debug all d"), "");
    for (const std::string &m : modules())
        EXPECT_EQ(m.substr(m.size() - 18), "    ENW D  L (151)") << m;
    // The packet log's debug lines enter the event log only while set.
    run(hswpkt + "start");
    EXPECT_EQ(logged("Started packet log"), 1u);

    EXPECT_EQ(hswlog("debug all -d"), "");
    for (const std::string &m : modules())
        EXPECT_EQ(m.substr(m.size() - 18), "    ENW    L (135)") << m;
    run(hswpkt + "stop");
    run(hswpkt + "start");
    EXPECT_EQ(logged("Started packet log"), 1u);

    // One module: only the first letter of a level word counts, in either case.
    EXPECT_EQ(hswlog("debug qkheap none Warning info"), "");
    EXPECT_EQ(modules().at(2), "              qkheap      ENWID PL (223)        WI     ( 12)");
    EXPECT_EQ(hswlog("debug qkheap -none"), "");
    EXPECT_EQ(modules().at(2), "              qkheap      ENWID PL (223)      ENWIDTPL (255)");
    EXPECT_EQ(hswlog("debug qkheap -all default"), "");
    EXPECT_EQ(modules().at(2), "              qkheap      ENWID PL (223)      ENW    L (135)");
    EXPECT_EQ(hswlog("debug nosuch e"), "Module nosuch does not exist.\n");
}

// Reads from fd until text appears in what was read or the time is up.
bool read_until(int fd, std::string &seen, const std::string &text, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (seen.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)left.count()) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, (size_t)n);
    }
    return true;
}

// "hswlog show tail" on a pseudo-terminal that is its controlling terminal.
struct tail_run {
    int master = -1;
    pid_t pid = -1;
    std::string seen;

    bool start()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        std::string slave = ptsname(master);
        std::string tool = hostproc::build_dir() + "/bin/hswlog";
        pid_t me = getpid();
        pid = fork();
        if (pid == 0) {
            if (!netns::tie_to(me))
                _exit(127);
            setsid();
            int fd = open(slave.c_str(), O_RDWR);
            if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
                _exit(127);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(tool.c_str(), "hswlog", "show", "tail", (char *)nullptr);
            _exit(127);
        }
        return pid > 0;
    }
    bool wait_for(const std::string &text, std::chrono::milliseconds limit)
    {
        return read_until(master, seen, text, limit);
    }
    // Control-C on the terminal: the exit status, -1 when it had to be killed.
    int interrupt()
    {
        int status = 0;
        if (write(master, "\x03", 1) == 1)
            for (int i = 0; i < 50; i++) {
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    close(master);
                    return status;
                }
                usleep(100000);
            }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(master);
        return -1;
    }
};

TEST_F(HswlogHost, ShowTailFollowsUntilControlC)
{
    // A ring holding fewer than 25 entries: all of them, then what follows.
    EXPECT_EQ(hswlog("clear"), "Cleared log\n");
    for (int i = 1; i <= 3; i++)
        add(EVENT, "few " + std::to_string(i));
    tail_run few;
    ASSERT_TRUE(few.start());
    EXPECT_TRUE(few.wait_for(" Error few 3", std::chrono::seconds(5))) << few.seen;
    EXPECT_NE(few.seen.find("Press control-C to interrupt this command."), std::string::npos) << few.seen;
    EXPECT_NE(few.seen.find(" Error few 1\r"), std::string::npos) << few.seen;
    // The tail stops the log for each read: an entry that meets that moment
    // is refused, and sent again.
    for (int i = 0; i < 5 && call(add_line(EVENT, "while tailing")).status != 0; i++)
        usleep(1000);
    EXPECT_TRUE(few.wait_for(" Error while tailing", std::chrono::milliseconds(3000))) << few.seen;
    int status = few.interrupt();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;

    // The interrupt never leaves the log stopped.
    std::string info = hswlog("show info");
    EXPECT_NE(info.find("          Enabled: Yes\n"), std::string::npos) << info;

    // More: the last 25 come first.
    for (int i = 1; i <= 30; i++)
        add(EVENT, "before tail " + std::to_string(i));
    tail_run many;
    ASSERT_TRUE(many.start());
    EXPECT_TRUE(many.wait_for(" Error before tail 30", std::chrono::seconds(5))) << many.seen;
    EXPECT_EQ(many.seen.find(" Error before tail 5\r"), std::string::npos) << many.seen;
    EXPECT_NE(many.seen.find(" Error before tail 6\r"), std::string::npos) << many.seen;
    status = many.interrupt();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

TEST_F(HswlogHost, PortLogByLtlAndHeartbeat)
{
    for (const char *t : {"[ltl:0] before any heartbeat", "[ltl:20] bringup a", "[ltl:200] bringup b", "[ltl:20] hb before", "[ltl:30] other",
                          "Setting DP heartbeat indicator on ltl:20", "[ltl:20] hb after", "[ltl:30] not yet",
                          "Setting DP heartbeat indicator on ltl:30", "[ltl:30] hb thirty"})
        add(PORT, t);

    std::string info = hswportlog("show info");
    EXPECT_GE(total(info), 10) << info;
    EXPECT_EQ(info.find("Enabled"), std::string::npos) << info;
    EXPECT_EQ(info.find("Stop After Entry"), std::string::npos) << info;

    // The last two: ours and the mark of the tool's own stop.
    std::vector<std::string> last = entries_of(hswportlog("show last 2"));
    ASSERT_EQ(last.size(), 2u);
    EXPECT_NE(last[0].find(" Error [ltl:30] hb thirty"), std::string::npos) << last[0];
    EXPECT_NE(last[1].find("Suspending log"), std::string::npos) << last[1];

    std::string ltl = hswportlog("show ltl 20");
    EXPECT_EQ(count_of(ltl, "[ltl:20]"), 3u) << ltl;
    EXPECT_EQ(ltl.find("[ltl:200]"), std::string::npos) << ltl;
    EXPECT_NE(ltl.find(" Error [ltl:20] bringup a\n"), std::string::npos) << ltl;

    std::vector<std::string> hb = entries_of(hswportlog("show heartbeat stats"));
    ASSERT_EQ(hb.size(), 2u);
    EXPECT_NE(hb[0].find(" Error [ltl:20] hb after"), std::string::npos) << hb[0];
    EXPECT_NE(hb[1].find(" Error [ltl:30] hb thirty"), std::string::npos) << hb[1];

    // Fewer held than asked: all of them, from the first.
    std::string all = hswportlog("show last 5000");
    std::vector<std::string> held = entries_of(all);
    ASSERT_FALSE(held.empty());
    EXPECT_NE(held[0].find("        0 "), std::string::npos) << held[0];
    EXPECT_EQ(count_of(all, " Error [ltl:"), 8u) << all;
}
// One page of a handler as the supervisor's remote command line runs it: the
// text, the more-output value and the result.
struct page {
    std::string text;
    uint32_t more;
    int result;
};
page remote(int (*fn)(char *), const char *args)
{
    std::string a = args ? args : "";
    hsw_rcli_fromdpa = 1;
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_rcli_buffer[0] = '\0';
    hsw_rcli_more_output = 0;
    int result = fn(args ? a.data() : nullptr);
    page p{std::string(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer), hsw_rcli_more_output, result};
    hsw_rcli_fromdpa = 0;
    hsw_rcli_buffer_ptr = nullptr;
    hsw_rcli_more_output = 0;
    return p;
}

class HswlogRemote : public HswlogHost {
protected:
    void SetUp() override
    {
        HswlogHost::SetUp();
        if (!IsSkipped()) {
            ASSERT_GE(qk_platform_open(), 0);
        }
    }
    void TearDown() override
    {
        qk_platform_close();
        HswlogHost::TearDown();
    }
};

TEST_F(HswlogRemote, PagesBySevenWithCookies)
{
    // Modules: seven a page, the cookie the index of the seventh.
    page p = remote(hsw_log_cmd_show_debug, nullptr);
    std::vector<std::string> mods = lines_of(p.text);
    ASSERT_EQ(mods.size(), 8u) << p.text;
    EXPECT_EQ(mods[1].substr(0, 20), "                 all");
    EXPECT_EQ(p.more, 6u);
    std::vector<std::string> tool = lines_of(hswlog("show debug"));
    p = remote(hsw_log_cmd_show_debug, "6");
    mods = lines_of(p.text);
    ASSERT_EQ(mods.size(), 7u) << p.text;
    EXPECT_EQ(mods[0], tool.at(8));
    EXPECT_EQ(p.more, 13u);

    EXPECT_EQ(hswlog("clear"), "Cleared log\n");
    for (int i = 0; i < 12; i++)
        add(EVENT, "paged " + std::to_string(i));
    p = remote(hsw_log_cmd_show_all, nullptr);
    EXPECT_EQ(p.text, "Need to stop hswlog before show all\n");
    EXPECT_EQ(remote(hsw_log_cmd_show_last, "3").text, "Need to stop hswlog before show all/show last n\n");
    EXPECT_EQ(remote(hsw_log_cmd_show_tail, nullptr).text, "Not supported in CPM\n");
    hswlog("stop");

    // All entries, seven a page, the cookie the number of the seventh.
    p = remote(hsw_log_cmd_show_all, nullptr);
    std::vector<std::string> e = entries_of(p.text);
    ASSERT_EQ(e.size(), 7u) << p.text;
    EXPECT_EQ(e[0], entry_line(0, "paged 0"));
    EXPECT_EQ(p.more, 6u);
    p = remote(hsw_log_cmd_show_all, "6");
    e = lines_of(p.text);
    ASSERT_EQ(e.size(), 6u) << p.text;  // paged 7..11 and the stop's mark
    EXPECT_EQ(e[0], entry_line(7, "paged 7"));
    EXPECT_EQ(p.more, 0u);

    // The last ten: seven, then three more by the count already sent.
    p = remote(hsw_log_cmd_show_last, "10");
    e = entries_of(p.text);
    ASSERT_EQ(e.size(), 7u) << p.text;
    EXPECT_EQ(e[0], entry_line(3, "paged 3"));
    EXPECT_EQ(p.more, 7u);
    p = remote(hsw_log_cmd_show_last, "10 cookie 7");
    e = lines_of(p.text);
    ASSERT_EQ(e.size(), 3u) << p.text;
    EXPECT_EQ(e[0], entry_line(10, "paged 10"));
    EXPECT_EQ(p.more, 0u);
    // Another second word: one response, no paging.
    p = remote(hsw_log_cmd_show_last, "10 cookiex 7");
    EXPECT_EQ(entries_of(p.text).size(), 10u) << p.text;
    EXPECT_EQ(p.more, 0u);
    p = remote(hsw_log_cmd_show_last, "10 cookie");
    EXPECT_EQ(p.text, "Error in command string processing, no <n> in cookie <n>\n");
    EXPECT_EQ(p.result, -1);
    // More asked than held: all of them.
    p = remote(hsw_log_cmd_show_last, "500 x");
    e = entries_of(p.text);
    ASSERT_EQ(e.size(), 13u) << p.text;
    EXPECT_EQ(e[0], entry_line(0, "paged 0"));

    // The port log takes any second word that begins with "cookie".
    for (int i = 0; i < 12; i++)
        add(PORT, "[ltl:9] port " + std::to_string(i));
    EXPECT_EQ(remote(hsw_portlog_cmd_show_last, "3").text,
              "Need to stop hswportlog before show all/show last n\n");
    int was = hsw_portlog_suspend_internal(1);
    EXPECT_EQ(was, 1);
    p = remote(hsw_portlog_cmd_show_last, "10 cookiex 7");
    e = lines_of(p.text);
    ASSERT_EQ(e.size(), 3u) << p.text;
    EXPECT_NE(e.back().find("Suspending"), std::string::npos) << p.text;
    EXPECT_EQ(p.more, 0u);
    // show ltl pages the whole port log after the cookie.
    p = remote(hsw_portlog_cmd_ltl, "5");
    e = lines_of(p.text);
    ASSERT_EQ(e.size(), 7u) << p.text;
    EXPECT_EQ(e[0].substr(22, 9), "        6") << p.text;
    EXPECT_EQ(p.more, 12u);
    hsw_portlog_resume_internal(was, 1);
}

}  // namespace
