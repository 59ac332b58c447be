// The host control socket served in the test process, with clients that
// leave early, stay idle, send half lines, long lines or control bytes, and
// more of them than it serves; the commands' parsing; what the host log
// keeps of a command; the "hswhost ctl" client.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hswhost_ctl.h"
#include "unix_client.h"
#include "uw/host_root.h"
#include "vmk/vmk_hostlog.h"

namespace {

using namespace std::chrono_literals;

constexpr const char *SOCK = "/var/run/t-ctl.sock";

int connect_to(const char *host_path)
{
    return unixclient::connect_to(host_path);
}

// The assertion makes this a void function, and a failure leaves only this helper: the calling
// test goes on. MSG_NOSIGNAL turns a send to a closed peer into EPIPE, so a failed send shows up
// as a test failure and not as a SIGPIPE.
void send_text(int fd, const std::string &s)
{
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size());
}

using unixclient::read_all;

// The next n answers: lines up to "ok" or "error: ..." each (at most 10 s).
std::string answer(int fd, int n = 1)
{
    std::string got;
    // Counts the finished answers by scanning the whole buffer anew each time. Only lines with
    // their newline count, and a command's output lines are passed over: "ok\nerror: x\nsw" gives
    // 2, with "sw" left for a later read.
    auto answers = [&] {
        int k = 0;
        size_t start = 0;
        for (size_t nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string l = got.substr(start, nl - start);
            k += l == "ok" || l.rfind("error", 0) == 0;
        }
        return k;
    };
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        // Counted before polling, because one read may bring several answers and the host may then
        // send nothing more. The text returned can hold more than n answers.
        if (answers() >= n)
            return got;
        pollfd p = {fd, POLLIN, 0};
        // The short poll brings the loop back to its deadline check even when the host stays
        // silent.
        if (poll(&p, 1, 100) != 1)
            continue;
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof(buf));
        // A close or a read error ends the wait early. The marker makes a comparison with the
        // expected text fail and shows in the message what had arrived until then.
        if (r <= 0)
            return got + "<closed>";
        got.append(buf, (size_t)r);
    }
    return got + "<no answer>";
}

// Waits for a condition the host's threads make true (at most 10 s).
template <typename F>
bool eventually(F f)
{
    return unixclient::eventually(f, 2ms);
}

// Reads the whole log anew on each call. A file that can't be opened gives an empty string, in
// which a search for absent text succeeds, so the tests also look for lines that must be there.
std::string hostlog()
{
    std::ifstream f(hsw_hostlog_path());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test gets its own start and stop of the server. The idle time-out is process-wide state
// that a test may change, so it is set on both sides of the test.
class ctl_socket : public ::testing::Test {
protected:
    // Descriptors from client(), closed by TearDown. A test that closes one itself must take it
    // off this list, or its number would be closed a second time, perhaps when it already belongs
    // to something else. Descriptors from connect_to() are the test's own to close.
    std::vector<int> fds;

    void SetUp() override
    {
        hswhost_ctl_set_idle_timeout(HSWHOST_CTL_IDLE_MS);
        ASSERT_EQ(hswhost_ctl_start(SOCK), 0);
    }
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
        // Also runs after a test that has stopped the server itself, so stopping twice must do no
        // harm.
        hswhost_ctl_stop();
        hswhost_ctl_set_idle_timeout(HSWHOST_CTL_IDLE_MS);
    }
    int client()
    {
        int fd = connect_to(SOCK);
        // A fatal assertion can't be used in a function that returns a value, so after a failed
        // connect the test goes on with -1.
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }
};

TEST_F(ctl_socket, ClientsThatLeaveBeforeTheirAnswerDoNotStopTheHost)
{
    // The default action of SIGPIPE ends the process: the host must not
    // raise it by answering a client that is gone.
    struct sigaction old, dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    // A client the host finds busy is answered and closed at once, so its
    // send may meet a closed peer: that client has left too.
    for (int i = 0; i < 100; i++) {
        // Not client(): the descriptor is closed within the same round and must not reach the
        // fixture's list.
        int fd = connect_to(SOCK);
        ASSERT_GE(fd, 0);
        static const char cmds[] = "help\nhelp\nhelp\n";
        ssize_t n = send(fd, cmds, sizeof(cmds) - 1, MSG_NOSIGNAL);
        ASSERT_TRUE(n == (ssize_t)sizeof(cmds) - 1 || (n < 0 && (errno == EPIPE || errno == ECONNRESET)))
            << strerror(errno);
        close(fd);
    }
    // Their threads end, and the host answers the next client. Connections
    // still waiting to be accepted may briefly fill the client slots, so a
    // "busy" answer is tried again.
    ASSERT_TRUE(eventually([] { return hswhost_ctl_clients() == 0; }));
    std::string got;
    // A failed connect, a short send or a busy answer means another try with a new connection. The
    // last answer stays in got, so the check after the loop sees the one that ended it.
    ASSERT_TRUE(eventually([&] {
        int fd = connect_to(SOCK);
        if (fd < 0)
            return false;
        static const char cmd[] = "switch list\n";
        bool sent = send(fd, cmd, sizeof(cmd) - 1, MSG_NOSIGNAL) == (ssize_t)sizeof(cmd) - 1;
        got = answer(fd);
        close(fd);
        return sent && got.rfind("error: busy", 0) != 0;
    }));
    EXPECT_EQ(got, "ok\n");
    ASSERT_TRUE(eventually([] { return hswhost_ctl_clients() == 0; }));
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(ctl_socket, IdleClientsBlockNobodyAndStoppingWaitsForNone)
{
    int idle[3] = {client(), client(), client()};
    int half = client();
    send_text(half, "switch li");
    int busy = client();
    send_text(busy, "switch list\nport-limit 0\n");
    EXPECT_EQ(answer(busy, 2), "ok\nok\n");
    // Three idle clients, the half line and the busy one. Counted only after the busy client has
    // its answers: the other four connected before it and were ahead of it in the listen queue.
    EXPECT_EQ(hswhost_ctl_clients(), 5u);

    // Called with all five still connected. The count is checked at once, without eventually(): no
    // client may be left when the stop returns.
    hswhost_ctl_stop();
    EXPECT_EQ(hswhost_ctl_clients(), 0u);
    for (int fd : idle)
        EXPECT_EQ(read_all(fd), "");
    // The unfinished "switch li" is neither run nor answered with an error when the host stops;
    // the client just sees the end of the stream.
    EXPECT_EQ(read_all(half), "");
}

TEST_F(ctl_socket, AClientWithoutACompleteLineIsClosedAfterTheIdleTimeOut)
{
    // Set while the server is already running but before the client connects; TearDown puts the
    // usual value back. The error text below repeats this number.
    hswhost_ctl_set_idle_timeout(200);
    int fd = client();
    // The first line is complete and gets its "ok". The second "switch" has no newline, so having
    // run a command earlier doesn't save the connection from the time-out.
    send_text(fd, "switch list\nswitch");
    EXPECT_EQ(read_all(fd), "ok\nerror: no complete command within 200 ms; closed\n");
    EXPECT_TRUE(eventually([] { return hswhost_ctl_clients() == 0; }));
}

TEST_F(ctl_socket, OnlyCompleteLinesWithoutControlBytesRun)
{
    int fd = client();
    // The length is given because a string built from the bare literal would end at the NUL: 13
    // bytes for the first line, 15 for the second with its NUL, 12 for the last without a newline,
    // 40 in all. The literal is split so that the 2 isn't read as part of the octal escape.
    send_text(fd, std::string("port-limit 7\nport-limit 1\0" "2\nport-limit 8", 40));
    // Ends the sending side only: the host sees the end of input at once, without the idle
    // time-out, and its answers can still be read.
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_all(fd), "ok\nerror: control character 0x00 in the command\n"
                            "error: command without a newline at the end; not run\n");
    std::string log = hostlog();
    EXPECT_NE(log.find("ctl \"port-limit 7\": ok"), std::string::npos);
    // The NUL is logged as the four characters \x00, and the 2 after it is the next byte of the
    // command.
    EXPECT_NE(log.find("ctl \"port-limit 1\\x002\": error: control character"), std::string::npos) << log;
    EXPECT_EQ(log.find("port-limit 8"), std::string::npos);
}

TEST_F(ctl_socket, OneLineLengthLimitStatedAndAnswered)
{
    std::string help;
    std::vector<std::string> out;
    ASSERT_EQ(hswhost_ctl_run("help", &out, nullptr), 0);
    EXPECT_NE(out[0].find("at most 4096 bytes"), std::string::npos);

    // At the limit: run (an unknown command); one byte more: refused, closed.
    int fd = client();
    // The newline doesn't count towards the limit: 4096 characters and a newline still run.
    send_text(fd, std::string(HSWHOST_CTL_LINE_MAX, 'x') + "\n");
    EXPECT_EQ(answer(fd).rfind("error: unknown command xxx", 0), 0u);
    // The "switch list" behind the long line must not run: the error is all that arrives before
    // the close.
    send_text(fd, std::string(HSWHOST_CTL_LINE_MAX + 1, 'x') + "\nswitch list\n");
    EXPECT_EQ(read_all(fd), "error: command longer than 4096 bytes\n");
    // A long line that never ends is cut off at the limit too.
    fd = client();
    // No newline is sent, so the host has to refuse on the length alone, without waiting for the
    // end of the line.
    send_text(fd, std::string(3 * HSWHOST_CTL_LINE_MAX, 'y'));
    EXPECT_EQ(read_all(fd), "error: command longer than 4096 bytes\n");
}

TEST_F(ctl_socket, ConnectionsAboveTheCapAreToldBusyAndServedOnceOneLeaves)
{
    std::vector<int> served;
    for (unsigned i = 0; i < HSWHOST_CTL_CLIENTS_MAX; i++) {
        served.push_back(client());
        send_text(served.back(), "switch list\n");
        // Waiting for each answer makes sure this client holds its slot before the next one
        // connects, so the extra client surely comes after the cap is reached.
        ASSERT_EQ(answer(served.back()), "ok\n") << i;
    }
    int extra = client();
    EXPECT_EQ(read_all(extra), "error: busy: 16 clients connected; try again\n");

    close(served[0]);
    fds.erase(std::find(fds.begin(), fds.end(), served[0]));
    // The slot is free only once the host has noticed the close; connecting sooner could get
    // another busy answer.
    ASSERT_TRUE(eventually([] { return hswhost_ctl_clients() == HSWHOST_CTL_CLIENTS_MAX - 1; }));
    int again = client();
    send_text(again, "switch list\n");
    EXPECT_EQ(answer(again), "ok\n");
}

TEST_F(ctl_socket, EventSubscribersAreCappedAndDroppedWhenTheyHangUp)
{
    std::vector<int> subs;
    for (unsigned i = 0; i < HSWHOST_CTL_SUBSCRIBERS_MAX; i++) {
        int fd = connect_to(SOCK);
        ASSERT_GE(fd, 0);
        send_text(fd, "events\n");
        ASSERT_EQ(answer(fd), "ok\n");
        subs.push_back(fd);
    }
    int extra = client();
    send_text(extra, "events\n");
    // The refusal names the subscribers and not the clients, although 16 connections are open and
    // the client cap is 16 too: subscribers take up no client slots.
    EXPECT_EQ(read_all(extra), "error: busy: 16 event subscribers\n");
    for (int fd : subs)
        close(fd);
    // The test raises no event, so the host must notice the hang-ups without having to write to
    // the subscribers.
    EXPECT_TRUE(eventually([] { return hswhost_ctl_subscribers() == 0; }));
}

TEST(HostCtl, CommandsAreRefusedWithAClearReason)
{
    // The line is a std::string so that it can hold a NUL, and why is only a part of the expected
    // message. The multicast cases have the lowest bit of the first address byte set, as in 01 and
    // ff.
    struct {
        std::string line;
        const char *why;
    } cases[] = {
        {"vnic add vm1 backend=mem", "no mac="},
        {"vnic add vm1 backend=mem mac=01:00:5e:00:00:01", "mac 01:00:5e:00:00:01 is a multicast address"},
        {"vnic add vm1 backend=mem mac=ff:ff:ff:ff:ff:ff", "is a multicast address"},
        {"vnic add vm1 backend=mem mac=00:50:56:zz:00:01", "bad mac"},
        {"vnic add vm1 mac=00:50:56:00:00:01", "no backend="},
        {"vnic add vm1 backend=mem mac=00:50:56:00:00:01 speed=10", "unknown setting speed= for vnic"},
        {"vnic add vm1 backend=mem mac=00:50:56:00:00:01 pg=web port-uuid=p1", "pg= and port-uuid= exclude each other"},
        {"uplink add u1 backend=mem backend=tap:zz", "backend= given twice"},
        {"uplink add u1 extra backend=mem", "uplink add NAME"},
        {"uplink add u1 backend=mem uuid=x", "unknown setting uuid= for uplink"},
        {std::string("port show vm\0" "1", 13), "control character 0x00"},
        {"port show a\nvnic add injected backend=mem", "control character 0x0a"},
        {"switch list extra", "switch list"},
        {"switch destroy a b", "switch destroy NAME"},
        {"switch create a size=-1", "bad size"},
        {"switch create a colour=red", "unknown setting colour="},
        {"port list extra", "port list"},
        {"port show a b", "port show NAME"},
        {"link u1 up extra", "link NAME up|down"},
        {"link u1 sideways", "link NAME up|down"},
        {"mac vm1 01:00:00:00:00:01", "multicast"},
        {"mac vm1 00:50:56:00:00:01 extra", "mac NAME"},
        {"port-limit 5 6", "port-limit N"},
        {"port-limit", "port-limit N"},
        {"dvs-event x 17", "dvs-event TYPE DVPORT"},
        {"help nosuch", "no command nosuch"},
        {"help switch vnic", "help [COMMAND]"},
        {"prop get switch k colour=red", "unknown setting colour= for prop get"},
        {"bogus", "unknown command bogus (help lists the commands)"},
        {"", "empty command"},
    };
    for (auto &c : cases) {
        std::vector<std::string> out;
        std::string error;
        EXPECT_EQ(hswhost_ctl_run(c.line, &out, &error), -1) << c.line;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.line << ": " << error;
    }
}

TEST(HostCtl, HelpListsEveryCommandWithItsArguments)
{
    std::vector<std::string> out;
    ASSERT_EQ(hswhost_ctl_run("help", &out, nullptr), 0);
    std::string all;
    for (auto &l : out)
        all += l + "\n";
    for (const char *usage : {"switch create NAME [size=N]", "switch destroy NAME", "switch list",
                              "uplink add NAME backend=SPEC [mac=M]", "vnic add NAME backend=SPEC mac=M",
                              "port remove NAME", "port show NAME", "port list", "link NAME up|down", "mac NAME M",
                              "port-limit N", "dvs-event TYPE DVPORT", "events", "prop set switch KEY VALUE",
                              "prop set port NAME KEY VALUE", "prop get port NAME KEY", "prop clear switch KEY",
                              "prop list port NAME", "prop poll port NAME", "prop status", "help [COMMAND]",
                              "tap:IFNAME[@NETNS]"})
        EXPECT_NE(all.find(usage), std::string::npos) << usage;

    out.clear();
    ASSERT_EQ(hswhost_ctl_run("help prop", &out, nullptr), 0);
    // One line for each form of the command, so a new prop command changes this number.
    EXPECT_EQ(out.size(), 9u);
    for (auto &l : out)
        EXPECT_EQ(l.rfind("prop ", 0), 0u) << l;
    out.clear();
    ASSERT_EQ(hswhost_ctl_run("help vnic", &out, nullptr), 0);
    EXPECT_EQ(out[0].rfind("vnic add NAME backend=SPEC mac=M", 0), 0u);
}

TEST(HostCtl, TheLogKeepsNoValueOfARefusedCommandAndIsOwnerOnly)
{
    // No switch here: every set is refused, and no value is kept (a value
    // of text= or hex=, of a misspelt key, one without its key).
    struct {
        // The length logged is that of the value as typed: s3cr%65t counts 8 characters, with %65
        // not decoded. The key of a get is no value and is logged as it stands.
        const char *line, *logged;
    } cases[] = {
        {"prop set switch com.example.key text=s3cr%65t switch=dvs9",
         "ctl \"prop set switch com.example.key text=(8 characters) switch=(4 characters)\": error: "},
        {"prop set port p1 com.example.key hex=c0ffee", "ctl \"prop set port p1 com.example.key hex=(6 characters)\""},
        {"prop set switch k6 texT=s3cr", "ctl \"prop set switch k6 texT=(4 characters)\": error: unknown setting texT="},
        {"prop set switch k6 s3cr", "ctl \"prop set switch k6 (4 characters)\": error: "},
        {"prop set port p1 k6 s3cr text=s3cr", "ctl \"prop set port p1 k6 (4 characters) text=(4 characters)\""},
        {"prop get switch s3cr", "ctl \"prop get switch s3cr\": error: "},
    };
    for (auto &c : cases)
        EXPECT_NE(hswhost_ctl_run(c.line, nullptr, nullptr), 0) << c.line;
    // The backslash is escaped like a control byte, so a typed \x7f can't be mistaken in the log
    // for a real 0x7f.
    hswhost_ctl_run("port show a\\b\x7f", nullptr, nullptr);
    std::string log = hostlog();
    EXPECT_EQ(log.find("c0ffee"), std::string::npos) << log;
    for (auto &c : cases)
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.line << "\n" << log;
    // Once: the key of the get.
    EXPECT_EQ(log.find("s3cr"), log.rfind("s3cr")) << log;
    EXPECT_NE(log.find("ctl \"port show a\\x5cb\\x7f\": error"), std::string::npos) << log;
    struct stat st;
    ASSERT_EQ(stat(hsw_hostlog_path(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HostCtl, TheClientRefusesMultiLineArgumentsAndGivesUpOnASilentHost)
{
    char a0[] = "port", a1[] = "show", a2[] = "x\nvnic add injected";
    char *multi[] = {a0, a1, a2};
    // A newline inside an argument would reach the host as the end of one command and the start of
    // a second one.
    EXPECT_EQ(hswhost_ctl_client(3, multi), 2);

    // A socket that takes the connection and never answers.
    const char *path = "/var/run/t-silent.sock";
    ASSERT_EQ(hsw_host_mkdirs(path), 0);
    std::string real = hsw_host_path(path);
    // A socket file left by an earlier run would make the bind fail.
    unlink(real.c_str());
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    // Copies the closing NUL too; the real path must fit into sun_path together with it.
    memcpy(sa.sun_path, real.c_str(), real.size() + 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    // Nothing ever calls accept: the kernel completes the connection from the backlog, so the
    // client connects and then waits for an answer that doesn't come.
    ASSERT_EQ(listen(s, 4), 0);
    // The variable gets the host path and not the real one that was bound. It is unset after the
    // call, because it holds for the whole process and would redirect later clients.
    setenv("HSWHOST_CTL", path, 1);
    char t[] = "-t", one[] = "1", l[] = "list";
    char *silent[] = {t, one, a0, l};
    EXPECT_EQ(hswhost_ctl_client(4, silent), 2);
    unsetenv("HSWHOST_CTL");
    close(s);
    unlink(real.c_str());
}

}  // namespace
