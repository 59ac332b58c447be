// The OpFlex library's policy-controller channel in sdkdrive, against the
// test policy controller and openssl s_server in a namespace of the test:
// discovery on the default port, the two TLS policy channels with their
// hellos, the controller list changes, and the failures (root).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "netns.h"
#include "tcpdump.h"

namespace {

std::string sdkdrive_path()
{
    const char *b = getenv("HSW_BUILD_DIR");
    return std::string(b ? b : "build") + "/tests/sdkdrive";
}

// A file that can't be opened gives an empty list, not an error, which lets the waiting methods
// below poll for a file whose writer hasn't created it yet.
std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        out.push_back(line);
    return out;
}

// Mostly used to put a whole log into a failure message; a file that can't be opened gives an
// empty string.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs one test's processes and reads their results from files. Servers go into ns_ and onto
// helpers_; drive() starts sdkdrive there with a fifo as its command input and JSON lines as its
// output. cmd() writes to the fifo, and the wait methods poll out_, log_ or the controller's
// rec.jsonl for the effect, since commands have no direct reply. drive() must come before the
// first cmd(), and make_pki() before a controller that is given the certificate paths.
class OpflexChannelSys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // After a skip here gtest leaves out the test body but still calls TearDown, so TearDown
        // has to cope with members that still hold their initial values.
        if (!netns::have_root())
            GTEST_SKIP() << "needs root (a network namespace for the controller's fixed ports)";
        ns_ = sc_.add_namespace("ofx");
        ASSERT_FALSE(ns_.empty());
        // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds
        // the real name.
        char tmpl[] = "/tmp/hswofxXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        // Handed to the drive as HSW_HOST_ROOT. Its tmp directory must exist before make_pki
        // copies the host's key and certificates into it.
        root_ = dir_ + "/root";
        ASSERT_EQ(0, netns::shell("mkdir -p " + root_ + "/tmp"));
    }
    void TearDown() override
    {
        // The processes go first, the drive before its servers, and the directory last, as all of
        // them have files open in it.
        stop_drive();
        for (pid_t p : helpers_)
            stop(p);
        if (!dir_.empty())
            netns::shell("rm -rf " + dir_);
    }
    static void stop(pid_t p)
    {
        // kill with pid 0 would signal the test's own process group, and with -1 every process it
        // may signal, so a pid from a drive never started or a failed spawn must stop here.
        if (p <= 0)
            return;
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }

    // CA, controller and host certificates (EC P-256) by the openssl command
    // line, the controller's naming its three addresses; "other" makes a
    // second CA and signs the host's with it.
    void make_pki(bool other_ca = false)
    {
        // Both CAs are made on every call, and the controller's certificate and the host's ca.crt
        // always come from "ca". So other_ca changes one thing only: the host still accepts the
        // controller, while the controller can't verify the host. A later call in the same test
        // overwrites all files, which also puts back a ca.crt that was removed.
        std::string s = "set -e; cd " + dir_ + "; k() { openssl ecparam -name prime256v1 -genkey -noout -out $1.key; };"
                        "k ca; openssl req -x509 -new -key ca.key -subj /CN=test-ca -days 2 -out ca.crt;"
                        "k ca2; openssl req -x509 -new -key ca2.key -subj /CN=other-ca -days 2 -out ca2.crt;"
                        "k ctl; openssl req -new -key ctl.key -subj /CN=controller -out ctl.csr;"
                        "printf 'subjectAltName=IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3\\n' > ctl.ext;"
                        "openssl x509 -req -in ctl.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                        "-extfile ctl.ext -out ctl.crt;"
                        "k host; openssl req -new -key host.key -subj /CN=host -out host.csr;"
                        "openssl x509 -req -in host.csr -CA " + std::string(other_ca ? "ca2" : "ca") +
                        ".crt -CAkey " + (other_ca ? "ca2" : "ca") +
                        ".key -CAcreateserial -days 2 -out host.crt;"
                        "cp host.key " + root_ + "/tmp/server.key; cp host.crt " + root_ + "/tmp/server.crt;"
                        "cp ca.crt " + root_ + "/tmp/ca.crt; chmod 600 " + root_ + "/tmp/server.key";
        // The parentheses make the redirection cover the whole sequence, and set -e makes the
        // first failing command the result.
        ASSERT_EQ(0, netns::shell("(" + s + ") >/dev/null 2>&1"));
    }

    void policyctl(std::vector<std::string> args)
    {
        // The number of helpers so far keeps the ready files apart: a second controller must not
        // be taken as up because of the first one's file. rec.jsonl, in contrast, is the same path
        // for all controllers of a test.
        std::string ready = dir_ + "/ready" + std::to_string(helpers_.size());
        std::vector<std::string> argv = {"python3", POLICYCTL_PY, "--record", dir_ + "/rec.jsonl", "--ready", ready};
        argv.insert(argv.end(), args.begin(), args.end());
        // Opened for appending, so that several controllers in one test share the log without
        // cutting it.
        int err = open((dir_ + "/policyctl.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t p = netns::spawn(argv, ns_, {}, err, err);
        close(err);
        ASSERT_GT(p, 0);
        // Recorded before the wait for readiness, so TearDown also stops a controller that never
        // became ready.
        helpers_.push_back(p);
        // The callback tells whether the child has exited: with WNOHANG, waitpid returns 0 while
        // it runs and its pid once it has ended.
        ASSERT_TRUE(netns::wait_file(ready, [p] { return waitpid(p, nullptr, WNOHANG) == p; }));
    }

    void drive()
    {
        stop_drive();
        out_ = dir_ + "/drive" + std::to_string(++drives_) + ".jsonl";
        log_ = dir_ + "/drive" + std::to_string(drives_) + ".log";
        std::string fifo = dir_ + "/cmd" + std::to_string(drives_);
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        drive_pid_ = netns::spawn({sdkdrive_path(), "-c", fifo}, ns_, {"HSW_HOST_ROOT=" + root_}, out, err);
        close(out);
        close(err);
        ASSERT_GT(drive_pid_, 0);
        // Opening a fifo for writing blocks until some process has it open for reading. The drive
        // must therefore be spawned before this line; in the other order the test would hang here.
        cmd_fd_ = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(cmd_fd_, 0);
        ASSERT_GE(wait_line(out_, "\"event\":\"ready\""), 0);
    }
    void stop_drive()
    {
        // Resetting the descriptor to -1 and the pid to 0 makes a second call do nothing, which
        // matters because drive(), TearDown and some tests all call this. stop() waits for the
        // exit, so on return the drive's output files are final and its sockets closed.
        if (cmd_fd_ >= 0) {
            cmd("quit");
            close(cmd_fd_);
            cmd_fd_ = -1;
        }
        stop(drive_pid_);
        drive_pid_ = 0;
    }
    void cmd(const std::string &line)
    {
        std::string l = line + "\n";
        // Returns as soon as the line is in the fifo, not when the drive has acted on it; callers
        // must wait for an event in out_ before they check an effect.
        ASSERT_EQ((ssize_t)l.size(), write(cmd_fd_, l.data(), l.size()));
    }

    // The index of the first line at or after from that holds every text,
    // waiting for it (a bound far above any run); -1 when it never comes.
    int wait_all(const std::string &file, const std::vector<std::string> &texts, size_t from = 0)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The file is read anew on each round and at least once, so a line that is already there
        // is found without any delay.
        do {
            std::vector<std::string> lines = read_lines(file);
            for (size_t i = from; i < lines.size(); i++) {
                bool all = true;
                // The texts may stand in any order but must all be in one line; parts spread over
                // two events don't count.
                for (const std::string &t : texts)
                    all = all && lines[i].find(t) != std::string::npos;
                if (all)
                    return (int)i;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }
    // Without from the search starts at the top of the file, so an older equal line satisfies it
    // at once. Where the same event may have occurred before, pass the line count taken before the
    // command.
    int wait_line(const std::string &file, const std::string &text, size_t from = 0)
    {
        return wait_all(file, std::vector<std::string>{text}, from);
    }
    // The drive's reply to "state": its lines.
    std::vector<std::string> state()
    {
        size_t from = read_lines(out_).size();
        cmd("state");
        int end = wait_line(out_, "\"event\":\"services\"", from);
        std::vector<std::string> lines = read_lines(out_);
        if (end < 0)
            return {};
        return std::vector<std::string>(lines.begin() + (long)from, lines.begin() + end + 1);
    }
    // tshark's output on the capture once it is not empty (or after a bound).
    static std::string tshark_until(const std::string &pcap, const std::string &args)
    {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            out.clear();
            netns::shell("tshark -r " + pcap + " " + args + " 2>/dev/null", &out);
            // The first output that isn't empty ends the wait, so it may hold only the matching
            // packets captured up to then.
            if (!out.empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return out;
    }
    // Matches like wait_all but looks once at lines already read. To show that something did not
    // happen, first wait for an event that ends the step in question, then call this.
    static bool any_has(const std::vector<std::string> &lines, const std::vector<std::string> &texts)
    {
        for (const std::string &l : lines) {
            bool all = true;
            for (const std::string &t : texts)
                all = all && l.find(t) != std::string::npos;
            if (all)
                return true;
        }
        return false;
    }

    // Destroyed only after TearDown has stopped the processes that run in ns_.
    netns::scope sc_;
    std::string ns_, dir_, root_, out_, log_;
    std::vector<pid_t> helpers_;
    pid_t drive_pid_ = 0;
    int cmd_fd_ = -1;
    // Counts the calls of drive() in this test and numbers its files; it never goes back.
    int drives_ = 0;
};

// An 8-byte header and 112 zero bytes (224 hex digits), 120 bytes together. The header reads
// version 1, type 0, length 0x0078 = 120 and transaction id 1, the same values the tshark check
// below expects.
const std::string DISCOVER_REQUEST = "0100007800000001" + std::string(224, '0');

TEST_F(OpflexChannelSys, DiscoveryOnTheDefaultPort)
{
    netns::tcpdump cap;
    std::string pcap = dir_ + "/disc.pcap";
    // The capture starts before the controller and the drive, so that the very first request is in
    // it.
    ASSERT_TRUE(cap.start(ns_, "lo", "tcp port 6633", pcap, dir_ + "/tcpdump.log"));
    policyctl({"--discovery", "127.0.0.1:6633", "--controllers", "10.0.0.1:8002,10.0.0.2:8002", "--if-id", "0x1234"});
    drive();
    // No port is given here, while the controller listens on 6633 only: the target connects only
    // if the library fills in that port itself.
    cmd("controllers dtcp:127.0.0.1");
    int at = wait_line(out_, "\"event\":\"discovered\"");
    ASSERT_GE(at, 0) << slurp(log_);
    std::vector<std::string> lines = read_lines(out_);
    // The interface id is passed in hex and reported in decimal: 0x1234 = 4660.
    EXPECT_NE(std::string::npos, lines[at].find("\"controllers\":[\"10.0.0.1:8002\",\"10.0.0.2:8002\"],\"if_id\":4660"))
        << lines[at];
    // Receive discover (2) before the hand-over, discovered (3) after it.
    EXPECT_GE(wait_line(out_, "\"status\":3,\"channel\":0", at), 0);
    int two = -1;
    for (int i = 0; i < at; i++)
        if (lines[i].find("\"status\":2,\"channel\":0") != std::string::npos)
            two = i;
    EXPECT_GE(two, 0);
    // The quotes on both sides make this an exact match of the recorded bytes; a longer or shorter
    // request would fail.
    EXPECT_GE(wait_line(dir_ + "/rec.jsonl", "\"hex\": \"" + DISCOVER_REQUEST + "\""), 0) << slurp(dir_ + "/rec.jsonl");
    stop_drive();
    // tshark reads the capture while tcpdump writes it: the request's
    // header, and the reset of the drive's close.
    std::string decoded = tshark_until(pcap, "-d tcp.port==6633,openflow -Y 'tcp.dstport==6633 && tcp.len>0' -T fields "
                                             "-e openflow.version -e openflow_1_0.type -e openflow.length -e openflow.xid");
    // find must return 0, so the output has to begin with this line: version, type, length and
    // transaction id, separated by tabs.
    EXPECT_EQ(0u, decoded.find("0x01\t0\t120\t1\n")) << decoded;
    std::string resets = tshark_until(pcap, "-Y 'tcp.flags.reset == 1 && tcp.dstport == 6633' -T fields -e tcp.srcport");
    EXPECT_FALSE(resets.empty());
    cap.stop();
}

TEST_F(OpflexChannelSys, DiscoveryFailures)
{
    // Malformed replies must show as EPROTO (71), and the controller closing the connection as
    // ECONNRESET (104).
    struct {
        const char *fault;
        const char *error;  // the reliable connection's last error
    } cases[] = {{"short", "\"error\":71"}, {"version2", "\"error\":71"}, {"count14", "\"error\":71"},
                 {"close", "\"error\":104"}};
    // The controllers of earlier rounds keep running until TearDown, so each round needs a port of
    // its own: 6633 to 6636.
    int port = 6633;
    for (auto &c : cases) {
        std::string where = "127.0.0.1:" + std::to_string(port);
        policyctl({"--discovery", where, "--controllers", "10.0.0.1:8002", "--if-id", "0x1234", "--discovery-fault",
                   c.fault});
        drive();
        cmd("controllers dtcp:" + where);
        EXPECT_GE(wait_all(out_, {"\"state\":\"BACKOFF\"", c.error}), 0) << c.fault << "\n" << slurp(log_);
        EXPECT_GE(wait_line(out_, "\"status\":5,\"channel\":0"), 0) << c.fault;
        // Comes after both waits, when the attempt is known to have failed; checked earlier, it
        // would pass merely because nothing had happened yet.
        EXPECT_FALSE(any_has(read_lines(out_), {"\"event\":\"discovered\""})) << c.fault;
        port++;
    }
}

TEST_F(OpflexChannelSys, PolicyChannelsOverTls)
{
    make_pki();
    netns::tcpdump cap;
    std::string pcap = dir_ + "/tls.pcap";
    ASSERT_TRUE(cap.start(ns_, "lo", "tcp port 8002", pcap, dir_ + "/tcpdump.log"));
    // The discovery reply names two controllers, but a third TLS listener and a plain one on 8001
    // are started as well, for the list changes further down.
    policyctl({"--discovery", "127.0.0.1:6633", "--controllers", "127.0.0.1:8002,127.0.0.2:8002", "--tls",
               "127.0.0.1:8002", "--tls", "127.0.0.2:8002", "--tls", "127.0.0.3:8002", "--tcp", "127.0.0.1:8001",
               "--cert", dir_ + "/ctl.crt", "--key", dir_ + "/ctl.key", "--ca", dir_ + "/ca.crt"});
    drive();
    cmd("controllers dtcp:127.0.0.1 punix:/tmp/opflex1.1/var/run/openflex/_dummy.mgmt");
    ASSERT_GE(wait_line(out_, "\"event\":\"discovered\""), 0) << slurp(log_);
    std::vector<std::string> st = state();
    EXPECT_TRUE(any_has(st, {"\"target\":\"dtcp:127.0.0.1\""}));
    // The one service goes with the punix target: the next list leaves that target out and the
    // count is then 0.
    EXPECT_TRUE(any_has(st, {"\"services\",\"count\":1"}));

    cmd("controllers ssl:127.0.0.1:8002 ssl:127.0.0.2:8002 tcp:127.0.0.1:8001");
    ASSERT_GE(wait_line(out_, "\"status\":11,\"channel\":0"), 0) << slurp(log_);
    ASSERT_GE(wait_line(out_, "\"status\":11,\"channel\":1"), 0) << slurp(log_);
    st = state();
    EXPECT_TRUE(any_has(st, {"\"target\":\"ssl:127.0.0.1:8002\"", "\"channel\":0"})) << st.size();
    EXPECT_TRUE(any_has(st, {"\"target\":\"ssl:127.0.0.2:8002\"", "\"channel\":1"}));
    EXPECT_FALSE(any_has(st, {"dtcp"}));
    EXPECT_TRUE(any_has(st, {"\"services\",\"count\":0"}));
    // The plain TCP stream to 8001 runs its keep-alive timer (`ss -to`).
    std::string ss;
    // The timer column shows whatever timer is pending at that moment, so the output is polled
    // until it is the keep-alive one. The filter on destination port 8001 picks the drive's end of
    // the connection; the controller's end has 8001 as its source port.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        ss.clear();
        netns::shell("ip netns exec " + ns_ + " ss -tnoH state established '( dport = :8001 )'", &ss);
        if (ss.find("timer:(keepalive,") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(std::string::npos, ss.find("127.0.0.1:8001")) << ss;
    EXPECT_NE(std::string::npos, ss.find("timer:(keepalive,")) << ss;
    // The controller saw the host's certificate and each channel's hello.
    std::string rec = dir_ + "/rec.jsonl";
    EXPECT_GE(wait_all(rec, {"\"event\": \"tls\"", "127.0.0.1:8002", "commonName=host"}), 0) << slurp(rec);
    EXPECT_GE(wait_all(rec, {"\"event\": \"tls\"", "127.0.0.2:8002", "commonName=host"}), 0);
    // The first text opens the hex string and the second closes it, so the start and the end of
    // the hello are fixed while the bytes between them are not compared.
    for (const char *l : {"127.0.0.1:8002", "127.0.0.2:8002"})
        EXPECT_GE(wait_all(rec, {"\"kind\": \"ifm\"", l, "\"hex\": \"0204000000000000000000", "00000000e8031a800d00000400001b800d000001\""}), 0) << l;

    // A third policy target takes channel 0; the 8001 target is kept though
    // the list omits it.
    cmd("controllers ssl:127.0.0.1:8002 ssl:127.0.0.2:8002 ssl:127.0.0.3:8002");
    ASSERT_GE(wait_all(out_, {"\"event\":\"state\"", "ssl:127.0.0.3:8002", "ACTIVE"}), 0) << slurp(log_);
    st = state();
    // The first two targets held channels 0 and 1 until now; both must drop to -1 while their
    // connections stay in the list.
    EXPECT_TRUE(any_has(st, {"\"target\":\"ssl:127.0.0.3:8002\"", "\"channel\":0"}));
    EXPECT_TRUE(any_has(st, {"\"target\":\"ssl:127.0.0.1:8002\"", "\"channel\":-1"}));
    EXPECT_TRUE(any_has(st, {"\"target\":\"ssl:127.0.0.2:8002\"", "\"channel\":-1"}));
    EXPECT_TRUE(any_has(st, {"\"target\":\"tcp:127.0.0.1:8001\""}));

    // The logged fingerprint is the CA certificate's.
    std::string fp;
    // Brings openssl's output into the form of the log: sed drops the label up to the equals sign
    // and tr turns the hex digits to lower case.
    netns::shell("openssl x509 -fingerprint -sha1 -noout -in " + dir_ + "/ca.crt | sed 's/.*=//' | tr A-F a-f", &fp);
    while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r'))
        fp.pop_back();
    // A SHA-1 digest has 20 bytes: 40 hex digits and 19 colons make 59 characters. This also
    // catches an openssl call that failed, which would leave an empty string to search for.
    ASSERT_EQ(59u, fp.size()) << fp;
    EXPECT_NE(std::string::npos, slurp(log_).find("(/CN=test-ca) (fingerprint " + fp + ")")) << fp;

    stop_drive();
    std::string versions = tshark_until(pcap, "-Y 'tls.handshake.type == 2' -T fields -e tls.handshake.version "
                                              "-e tls.handshake.extensions.supported_version");
    cap.stop();
    // With no output the loop below would check nothing and pass. It takes the digit after each
    // "0x030": 0x0303 is TLS 1.2 and 0x0304 is TLS 1.3, so both pass, while 0x0301 would fail.
    ASSERT_FALSE(versions.empty());
    // Each server hello: TLS 1.2, or 1.2 on the record with 1.3 negotiated.
    for (size_t pos = 0; (pos = versions.find("0x030", pos)) != std::string::npos; pos += 6)
        EXPECT_GE(versions[pos + 5], '3') << versions;
}

TEST_F(OpflexChannelSys, OpensslServerTakesTheHostCertificate)
{
    make_pki();
    std::string fifo = dir_ + "/ss.in";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    int out = open((dir_ + "/s_server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // exec replaces the shell, so p is openssl itself and the SIGTERM of stop() reaches it. The
    // 0<> opens the fifo for reading and writing, which on Linux neither blocks nor gives end of
    // file, so the server's input stays open and silent. -Verify with a capital V makes the
    // client's certificate mandatory.
    pid_t p = netns::spawn({"sh", "-c",
                            "exec openssl s_server -accept 127.0.0.1:8002 -cert " + dir_ + "/ctl.crt -key " + dir_ +
                                "/ctl.key -CAfile " + dir_ + "/ca.crt -Verify 1 0<>" + fifo},
                           ns_, {}, out, out);
    close(out);
    helpers_.push_back(p);
    // s_server prints ACCEPT once it is listening; a drive started earlier could find the port
    // closed.
    ASSERT_GE(wait_line(dir_ + "/s_server.log", "ACCEPT"), 0);
    drive();
    cmd("controllers ssl:127.0.0.1:8002");
    ASSERT_GE(wait_line(out_, "\"status\":11,\"channel\":0"), 0) << slurp(log_);
    // Depth 0 is the peer's own certificate, as opposed to the CA above it.
    EXPECT_GE(wait_line(dir_ + "/s_server.log", "depth=0 CN = host"), 0) << slurp(dir_ + "/s_server.log");
}

TEST_F(OpflexChannelSys, TlsFailures)
{
    // The host's certificate from another CA: the controller refuses it.
    make_pki(true);
    policyctl({"--tls", "127.0.0.1:8002", "--cert", dir_ + "/ctl.crt", "--key", dir_ + "/ctl.key", "--ca",
               dir_ + "/ca.crt"});
    drive();
    cmd("controllers ssl:127.0.0.1:8002");
    EXPECT_GE(wait_line(dir_ + "/rec.jsonl", "\"event\": \"tls_error\""), 0);
    EXPECT_GE(wait_all(out_, {"\"state\":\"BACKOFF\"", "ssl:127.0.0.1:8002"}), 0) << slurp(log_);
    EXPECT_GE(wait_line(out_, "\"status\":5,\"channel\":0"), 0);

    // No CA certificate: no TLS stream is made.
    netns::shell("rm -f " + root_ + "/tmp/ca.crt");
    // A new drive, so that it starts without the CA file. The controller from the first part still
    // listens on 8002, so a refused connection can't be the cause of the BACKOFF below.
    drive();
    cmd("controllers ssl:127.0.0.1:8002");
    ASSERT_GE(wait_all(out_, {"\"state\":\"BACKOFF\"", "ssl:127.0.0.1:8002"}), 0);
    EXPECT_NE(std::string::npos, slurp(log_).find("CA certificate must be configured to use SSL")) << slurp(log_);
    // In the reset test at the end of the file each attempt that reaches its controller reports
    // 14; here there must be none.
    EXPECT_FALSE(any_has(read_lines(out_), {"\"status\":14"}));

    // Plain openflex bytes where a TLS controller should be.
    make_pki();
    // The same 120 bytes as DISCOVER_REQUEST, this time sent by the controller as soon as it has a
    // connection.
    std::string hello = "0100007800000001" + std::string(224, '0');
    // Port 9002, because the first controller of this test still holds 8002.
    policyctl({"--tcp", "127.0.0.1:9002", "--greet", "127.0.0.1:9002=" + hello});
    // make_pki has put ca.crt back under root_, so this drive gets as far as the handshake.
    drive();
    cmd("controllers ssl:127.0.0.1:9002");
    // EPROTO (71), or EAFNOSUPPORT (97) when the handshake failed within the
    // open and the discovery layer was tried next.
    int at = wait_all(out_, {"\"state\":\"BACKOFF\"", "ssl:127.0.0.1:9002"});
    ASSERT_GE(at, 0) << slurp(log_);
    std::string line = read_lines(out_)[at];
    EXPECT_TRUE(line.find("\"error\":71") != std::string::npos || line.find("\"error\":97") != std::string::npos)
        << line;
    EXPECT_GE(wait_line(log_, "received openflex data on SSL channel"), 0) << slurp(log_);
}

// The reliable connection on sdkdrive's tick. A refused controller (max
// backoff 8) is tried again 1, 2, 3, 4, 8 and 8 ticks after the attempts
// before. A controller that takes the connection and then says nothing: the
// channel goes IDLE 5 ticks (the probe interval) after it became active and
// stays so, never dropped for its silence.
TEST_F(OpflexChannelSys, BackoffAndSilenceOnTheTick)
{
    drive();
    cmd("set backoff 8");
    cmd("controllers tcp:127.0.0.1:8002");
    // Goes through all lines and keeps the last match, so the result is the target's newest
    // reported state, or an empty string if it has none. The offset 9 is the length of "state":"
    // and the text is cut at the next quote.
    auto last_state = [&](const std::string &target) {
        std::string st;
        for (const std::string &l : read_lines(out_))
            if (l.find("\"event\":\"state\"") != std::string::npos && l.find(target) != std::string::npos)
                st = l.substr(l.find("\"state\":\"") + 9);
        return st.substr(0, st.find('"'));
    };
    // The connection's attempts after each tick (the drive's "state").
    auto attempts_now = [&] {
        // 11 is the length of "attempts": with its quotes and colon, and stol stops at the first
        // character after the digits.
        for (const std::string &l : state())
            if (l.find("127.0.0.1:8002") != std::string::npos && l.find("\"attempts\":") != std::string::npos)
                return std::stol(l.substr(l.find("\"attempts\":") + 11));
        // Written as a long because both returns of the lambda must have the same type, and stol
        // gives a long.
        return -1L;
    };
    std::vector<long> attempts;  // the ticks of the attempts
    long seen = attempts_now();
    // The first attempt is made when the list is set, before any tick, and so is entered as tick
    // 0.
    ASSERT_EQ(1, seen) << slurp(out_);
    attempts.push_back(0);
    for (int t = 1; t <= 40; t++) {
        cmd("tick");
        // The closing brace is part of the text: without it tick 1 would also match tick 10.
        ASSERT_GE(wait_line(out_, "\"event\":\"tick\",\"tick\":" + std::to_string(t) + "}"), 0) << slurp(log_);
        long n = attempts_now();
        ASSERT_GE(n, seen) << slurp(out_);
        if (n > seen)
            attempts.push_back(t);
        seen = n;
    }
    ASSERT_GE(attempts.size(), 7u) << slurp(out_);
    std::vector<long> waits;
    // Six waits need seven attempts. With the expected waits they fall on ticks 0, 1, 3, 6, 10, 18
    // and 26, well inside the 40 ticks run above.
    for (size_t i = 1; i <= 6; i++)
        waits.push_back(attempts[i] - attempts[i - 1]);
    EXPECT_EQ((std::vector<long>{1, 2, 3, 4, 8, 8}), waits) << slurp(out_);

    // A listener that accepts and never writes.
    std::string ready = dir_ + "/silent.ready";
    // The ready file is created only after listen, so a connection made from then on is taken. The
    // accepted socket stays in c during the sleep, which keeps the connection open. The address
    // differs from the refused target's, so last_state can tell the two apart.
    pid_t silent = netns::spawn({"python3", "-c",
                                 "import socket, sys, time\n"
                                 "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                 "s.bind(('127.0.0.2', 8002)); s.listen(4); open(sys.argv[1], 'w').close()\n"
                                 "c = s.accept()[0]\ntime.sleep(600)\n",
                                 ready},
                                ns_, {}, -1, -1);
    ASSERT_GT(silent, 0);
    helpers_.push_back(silent);
    ASSERT_TRUE(netns::wait_file(ready, [silent] { return waitpid(silent, nullptr, WNOHANG) == silent; }));
    size_t from = read_lines(out_).size();
    cmd("controllers tcp:127.0.0.2:8002");
    int at = wait_all(out_, {"\"state\":\"ACTIVE\"", "127.0.0.2:8002"}, from);
    ASSERT_GE(at, 0) << slurp(out_) << slurp(log_);
    // The same drive goes on counting from 40. Ticks 41 to 44 are the first four after the
    // connection became active and must leave it ACTIVE; tick 45 is the fifth.
    for (int t = 41; t <= 44; t++) {
        cmd("tick");
        ASSERT_GE(wait_line(out_, "\"event\":\"tick\",\"tick\":" + std::to_string(t) + "}"), 0);
    }
    EXPECT_EQ("ACTIVE", last_state("127.0.0.2:8002")) << slurp(out_);
    cmd("tick");
    ASSERT_GE(wait_line(out_, "\"event\":\"tick\",\"tick\":45}"), 0);
    EXPECT_EQ("IDLE", last_state("127.0.0.2:8002")) << slurp(out_);
    // One command for 200 ticks, so the count to wait for is 45 + 200 = 245.
    cmd("tick 200");
    ASSERT_GE(wait_line(out_, "\"event\":\"tick\",\"tick\":245}"), 0);
    EXPECT_EQ("IDLE", last_state("127.0.0.2:8002")) << slurp(out_);
}

// IFM frames from the controller through the controller connection's
// adapter: a length word of 0 is one 32-byte message handed on; a length
// word of ff ff ff ff or above 16 MiB (16 MiB + 1, 1 GiB) ends the connection
// with EPROTO (71) before anything of that size is read or allocated (the
// drive's address space does not grow); a message of 100
// payload bytes arriving in 10-byte pieces is handed on once, whole.
TEST_F(OpflexChannelSys, IfmLengthWordsFromTheController)
{
    const std::string rest(48, '0');  // the header's last 24 bytes
    // The length word is bytes 4 to 7 of the header, least significant byte first: 01000001 is
    // 0x01000001 = 16 MiB + 1, and 00000040 is 0x40000000 = 1 GiB.
    struct {
        int port;
        std::string frame;
        bool handed_on;
    } cases[] = {{8002, "0201000000000000" + rest, true},
                 {18002, "02010000ffffffff" + rest, false},
                 {28002, "0201000001000001" + rest, false},
                 {48002, "0201000000000040" + rest, false}};
    std::vector<std::string> args;
    for (auto &c : cases) {
        std::string where = "127.0.0.1:" + std::to_string(c.port);
        args.insert(args.end(), {"--tcp", where, "--greet", where + "=" + c.frame});
    }
    // One controller process serves all four ports and greets each connection with that port's
    // frame.
    policyctl(args);
    // The drive's peak of address space (kB): a buffer of the refused
    // length (1 GiB for the last case) would show in it.
    auto vm_peak = [&] {
        // The kernel gives this line as a label, blanks and a number in kB; stol skips the blanks
        // and stops before the unit. The result is -1 when the line can't be read.
        for (const std::string &l : read_lines("/proc/" + std::to_string(drive_pid_) + "/status"))
            if (l.rfind("VmPeak:", 0) == 0)
                return std::stol(l.substr(7));
        return -1L;
    };
    for (auto &c : cases) {
        // VmPeak never falls during a process's life, so each case needs a fresh drive for its own
        // baseline. The new out_ also keeps the first case's frame event out of the check below.
        drive();
        long peak = vm_peak();
        ASSERT_GT(peak, 0);
        std::string target = "tcp:127.0.0.1:" + std::to_string(c.port);
        cmd("controllers " + target);
        if (c.handed_on) {
            EXPECT_GE(wait_line(out_, "\"hex\":\"" + c.frame + "\""), 0) << slurp(out_) << slurp(log_);
        } else {
            EXPECT_GE(wait_all(out_, {"\"state\":\"BACKOFF\"", target, "\"error\":71"}), 0)
                << c.frame << "\n" << slurp(out_) << slurp(log_);
            EXPECT_FALSE(any_has(read_lines(out_), {"\"event\":\"frame\""})) << slurp(out_);
            // The limit is 256 MiB in kB: it leaves room for ordinary growth and is a quarter of
            // the 1 GiB asked for by the last case.
            EXPECT_LT(vm_peak() - peak, 256L * 1024) << c.frame;
        }
    }
    std::string payload;
    // The payload counts from 00 to 63 in hex, so all 100 bytes differ and a lost, repeated or
    // swapped piece would change the result.
    for (int i = 0; i < 100; i++) {
        char b[3];
        snprintf(b, sizeof b, "%02x", i);
        payload += b;
    }
    // Length word 64000000 is 0x64 = 100. Header and payload make 132 bytes, which arrive as 13
    // pieces of 10 and one of 2.
    std::string whole = "0201000064000000" + rest + payload;
    policyctl({"--tcp", "127.0.0.1:38002", "--greet", "127.0.0.1:38002=" + whole, "--greet-pieces", "10"});
    drive();
    cmd("controllers tcp:127.0.0.1:38002");
    EXPECT_GE(wait_line(out_, "\"hex\":\"" + whole + "\""), 0) << slurp(out_) << slurp(log_);
    // The whole message has been seen by now; this count shows that no partial one was handed on
    // along with it.
    size_t frames = 0;
    for (const std::string &l : read_lines(out_))
        frames += l.find("\"event\":\"frame\"") != std::string::npos;
    EXPECT_EQ(1u, frames) << slurp(out_);
}

// A controller that takes every connection, reads its hello and resets it:
// each attempt reports 14, then 7 (6 from the eleventh attempt on), and
// asks for the identity. In standalone fail mode, with the only controller
// refusing, fail-open starts at tick 15, not before.
TEST_F(OpflexChannelSys, AttemptStatusesAndFailOpenOnTheTick)
{
    std::string ready = dir_ + "/reset.ready";
    // Waits for the first byte of the hello before closing. SO_LINGER switched on with a time of 0
    // makes close send a reset instead of an orderly end.
    pid_t reset = netns::spawn({"python3", "-c",
                                "import socket, struct, sys\n"
                                "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                "s.bind(('127.0.0.1', 8002)); s.listen(16); open(sys.argv[1], 'w').close()\n"
                                "while True:\n"
                                "    c = s.accept()[0]\n"
                                "    c.settimeout(60)\n"
                                "    try:\n"
                                "        c.recv(1)\n"
                                "    except OSError:\n"
                                "        pass\n"
                                "    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
                                "    c.close()\n",
                                ready},
                               ns_, {}, -1, -1);
    ASSERT_GT(reset, 0);
    helpers_.push_back(reset);
    ASSERT_TRUE(netns::wait_file(ready, [reset] { return waitpid(reset, nullptr, WNOHANG) == reset; }));
    drive();
    cmd("set backoff 4");
    cmd("controllers tcp:127.0.0.1:8002");
    // The connection's attempts and state, from the drive's "state".
    auto conn_now = [&](long *attempts) {
        // Gives the state as its result and the attempt count through the pointer. If the target
        // isn't in the reply they are an empty string and -1, which the loop below takes as not
        // yet in BACKOFF.
        for (const std::string &l : state())
            if (l.find("127.0.0.1:8002") != std::string::npos && l.find("\"attempts\":") != std::string::npos) {
                *attempts = std::stol(l.substr(l.find("\"attempts\":") + 11));
                std::string st = l.substr(l.find("\"state\":\"") + 9);
                return st.substr(0, st.find('"'));
            }
        *attempts = -1;
        return std::string();
    };
    // Tick on once the last attempt has been reset (state BACKOFF again).
    long attempts = 0;
    // Goes on until the twelfth attempt, since attempt 11 has surely ended once the twelfth has
    // begun and its following status can be read. The bound of 80 ticks ends the loop if the
    // attempts stop.
    for (int t = 1; t <= 80 && attempts < 12; t++) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The reset arrives in real time, not on the tick. Ticking before it has been noticed
        // would make the tick numbers depend on the speed of the machine.
        while (conn_now(&attempts) != "BACKOFF" && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ("BACKOFF", conn_now(&attempts)) << slurp(out_) << slurp(log_);
        cmd("tick");
        ASSERT_GE(wait_line(out_, "\"event\":\"tick\",\"tick\":" + std::to_string(t) + "}"), 0);
    }
    ASSERT_GE(attempts, 12) << slurp(out_);
    // Each attempt's 14 (numbered by the drive) and the status after it.
    std::map<long, std::vector<int>> after;
    std::vector<std::string> lines = read_lines(out_);
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find("\"status\":14,") == std::string::npos)
            continue;
        long n = std::stol(lines[i].substr(lines[i].find("\"attempts\":") + 11));
        int next = -1;
        // Takes the nearest status event after the 14 and stops there; next stays -1 if none has
        // been written yet.
        for (size_t j = i + 1; j < lines.size() && next < 0; j++)
            if (lines[j].find("\"event\":\"status\"") != std::string::npos)
                next = std::stoi(lines[j].substr(lines[j].find("\"status\":") + 9));
        after[n].push_back(next);
    }
    // Comparing whole vectors also requires exactly one 14 per attempt: a missing one leaves
    // after[n] empty, a repeated one gives two entries.
    for (long n = 1; n <= 11; n++)
        EXPECT_EQ(std::vector<int>{n >= 11 ? 6 : 7}, after[n]) << "attempt " << n << "\n" << slurp(out_);
    size_t identities = 0;
    for (const std::string &l : lines)
        identities += l.find("\"event\":\"identity\"") != std::string::npos;
    // A lower bound, as the twelfth attempt may already have asked for the identity too.
    EXPECT_GE(identities, 11u) << slurp(out_);

    drive();
    cmd("failmode 1");
    // No test process listens on 9999, so the connection is refused every time.
    cmd("controllers tcp:127.0.0.1:" + std::to_string(9999));
    // Takes just the first four characters of the value, so "idle" is compared whole and "acti" is
    // the start of a longer word; "?" means that no reply came.
    auto fail_open = [&] {
        for (const std::string &l : state())
            if (l.find("\"event\":\"services\"") != std::string::npos)
                return l.substr(l.find("\"fail_open\":\"") + 13, 4);
        return std::string("?");
    };
    // The state is asked for after every single tick, so a start too early fails at the tick where
    // it happens.
    for (int t = 1; t <= 14; t++) {
        cmd("tick");
        ASSERT_GE(wait_line(out_, "\"event\":\"tick\",\"tick\":" + std::to_string(t) + "}"), 0);
        ASSERT_EQ("idle", fail_open()) << t;
    }
    cmd("tick");
    ASSERT_GE(wait_line(out_, "\"event\":\"tick\",\"tick\":15}"), 0);
    EXPECT_EQ("acti", fail_open()) << slurp(out_);
}

}  // namespace
