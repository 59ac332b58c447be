// hswhost with ctldev, trq and the hook double in qssnet's place, with real
// Linux interfaces: a "VM" network namespace behind a tap, an uplink on a
// veth pair whose other end sits in a "fabric" namespace, a client of the
// control-packet device, and nfcapd receiving what the NetFlow device sends.
// Needs root; every namespace and interface carries the test's pid and is
// removed at the end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "hsw_dev.h"
#include "uw/host_root.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using hostproc::build_dir;
using hostproc::ctl;
using hostproc::sh;
using hostproc::sh_out;

// Starts a real hswhost with the hook double as its data path and checks from outside what passes
// through it. Commands go in through ctl, frames and actions through the double's device, and
// recorded hook calls come back as text lines. The fixture makes the namespaces and the veth pair;
// a test then starts the host and opens hook_dev after that. Events are handed out once and in
// order, so tests wait for them in the order they happen. Frames are compared as lower-case hex,
// the form the double prints. The NetFlow test reads its datagram back through nfcapd and nfdump
// instead.
std::string hex(const std::vector<uint8_t> &b)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Takes two digits at a time and drops a single one left at the end; a character that is not hex
// makes stoul throw. An empty string gives an empty vector, so a record that is missing shows up
// in the caller's size check before any byte is read.
std::vector<uint8_t> unhex(const std::string &s)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

using syshost::word_value;

// Fills all len bytes first and then writes the 14 header bytes over the start, so len must be at
// least 14. The type goes in high byte first: 0x88b5 becomes 88 b5. Both addresses must have six
// hex parts, as the result of sscanf is not looked at.
std::vector<uint8_t> frame(const char *dst, const char *src, uint16_t type, size_t len, uint8_t fill)
{
    std::vector<uint8_t> f(len, fill);
    unsigned m[6];
    sscanf(dst, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    for (int i = 0; i < 6; i++)
        f[i] = (uint8_t)m[i];
    sscanf(src, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    for (int i = 0; i < 6; i++)
        f[6 + i] = (uint8_t)m[i];
    f[12] = (uint8_t)(type >> 8);
    f[13] = (uint8_t)type;
    return f;
}

// hswhost with this test's modules.
struct host_proc : hostproc::host_proc {
    // Hides the base's start, so that a test passes hswhost's own arguments alone and the module
    // list in the build directory is the same for each of them.
    bool start(const std::vector<std::string> &args)
    {
        return hostproc::host_proc::start(build_dir() + "/tests/trqctl_modules", args, {}, 20s);
    }
};

// The key must stand at the start of a line with = right behind it, so asking for id does not pick
// up a uuid line. From a line port=7 the key port gives 7. Without such a line the result is
// empty, which callers check before they use the value.
std::string ctl_value(const std::string &answer, const std::string &key)
{
    std::istringstream in(answer);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(key + "=", 0) == 0)
            return l.substr(key.size() + 1);
    return "";
}

// The hook double's device.
struct hook_dev {
    // Stays negative when the open fails, so tests assert on it before the first command. The
    // double keeps its hook calls from the moment it is loaded, so opening the device after the
    // host has started loses none of them.
    int fd = -1;
    hook_dev() { fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/trqctl_double", O_RDWR); }
    ~hook_dev()
    {
        if (fd >= 0)
            hsw_dev_close(fd);
    }
    // The double hands out one line per read, so one read is one whole line. A line longer than
    // the buffer comes back cut to its size. Empty means that no line is waiting, or that the read
    // failed.
    std::string read_line()
    {
        char buf[16384];
        ssize_t n = hsw_dev_read(fd, buf, sizeof(buf));
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }
    // The double serves answers ahead of events, so the next read gives this command's answer even
    // while hook calls are waiting. That holds only while each answer is fetched before the next
    // command; one left behind would turn up in wait_event as if it were an event.
    std::string cmd(const std::string &c)
    {
        if (hsw_dev_write(fd, c.data(), c.size()) != (ssize_t)c.size())
            return "";
        return read_line();
    }
    // Events until pred holds for one (within the time given).
    bool wait_event(const std::function<bool(const std::string &)> &pred, std::chrono::milliseconds t = 10s)
    {
        // Each line is used up as it is read, those that do not match included. A later wait
        // therefore sees only what comes after the last match, and waiting for two events in the
        // wrong order misses the earlier one.
        auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until) {
            std::string l = read_line();
            if (l.empty()) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            // Stored before pred sees it, so the list also holds the lines that were passed over
            // and can be printed when a wait fails.
            events.push_back(l);
            // pred may keep state between calls: the ping test counts frames over several events
            // and returns true once it has enough.
            if (pred(l))
                return true;
        }
        return false;
    }
    std::vector<std::string> events;
};

class trqctl_system : public ::testing::Test {
protected:
    // Must stay ahead of tap, whose initial value calls net.name, as members are initialised in
    // the order they are declared. It is also destroyed last, after host.
    netns::scope net;
    std::string vm_ns, fab_ns, veth_a, veth_b;
    std::string tap = net.name("t");
    host_proc host;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, tap and veth interfaces";
        vm_ns = net.add_namespace("vm");
        fab_ns = net.add_namespace("fab");
        ASSERT_FALSE(vm_ns.empty() || fab_ns.empty());
        // The host's end comes up with the uplink's backend.
        netns::veth_pair p = net.add_veth("u", fab_ns, false);
        // An empty name stands for an interface that could not be made; the assertion ends SetUp
        // before a host is started on it.
        ASSERT_FALSE(p.here.empty());
        veth_a = p.here;
        veth_b = p.there;
    }

    // Runs after a skip, a failed assertion and an orderly stop alike, so no test has to stop the
    // host itself.
    void TearDown() override { host.kill_now(); }

    // The uplink takes the near end of the veth pair, so what leaves on vmnic0 can be seen at
    // veth_b in the fabric namespace. Extra arguments go behind the defaults.
    bool start_host(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--switch", "dvs1 size=1024 uuid=50-1a-2b-3c",
                                         "--uplink", "vmnic0 backend=afpacket:" + veth_a +
                                                         " mac=00:1b:21:aa:bb:01 speed=10000 duplex=full"};
        args.insert(args.end(), extra.begin(), extra.end());
        return host.start(args);
    }

    // The vnic command comes first because it brings the tap into the VM's namespace, where the ip
    // commands then set it up. The tap plays the guest's network card, so it gets the same MAC
    // address that the port was given. Returns the port ID as text, or an empty string when the
    // answer has none.
    std::string add_vm()
    {
        std::string a = ctl("vnic add vm1.eth0 backend=tap:" + tap + "@" + vm_ns +
                            " mac=00:50:56:aa:bb:01 uuid=4231-8f2c-0001 instance=5009-7a6b dvport=12 pg=web");
        std::string port = ctl_value(a, "port");
        std::string vm = "ip -n " + vm_ns + " ";
        sh(vm + "link set lo up");
        sh(vm + "link set " + tap + " address 00:50:56:aa:bb:01");
        sh(vm + "addr add 192.0.2.1/24 dev " + tap);
        sh(vm + "link set " + tap + " up");
        // No machine answers for 192.0.2.2. With a fixed neighbour entry the kernel sends the
        // pings at once instead of holding them back behind ARP requests that get no reply.
        sh(vm + "neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev " + tap + " nud permanent");
        return port;
    }
};

TEST_F(trqctl_system, switch_devices_and_the_service_path_port_exist)
{
    ASSERT_TRUE(start_host()) << host.seen;
    // Of the 1024 ports asked for, 990 are expected as the most; the next test expects 216 for the
    // same size under a port limit of 500.
    std::string sw = ctl("switch list");
    EXPECT_NE(sw.find("dvs1 class=orvalis_tarrow_480q size=1024 max_ports=990"), std::string::npos) << sw;
    std::string ports = ctl("port list");
    for (int i = 0; i < 10; i++)
        EXPECT_NE(ports.find(" _$none$l2" + std::to_string(i) + " internal enabled"), std::string::npos) << ports;
    EXPECT_NE(ports.find(" _$none$L2VNS internal enabled"), std::string::npos);
    EXPECT_NE(ports.find(" vmnic0 uplink enabled"), std::string::npos);
    // Goes one further than the loop over the ports: the device ending in l210 has a node as well,
    // and it is the one the NetFlow test writes to.
    for (int i = 0; i <= 10; i++) {
        std::string dev = hsw_host_path(("/vmfs/devices/char/vmkdriver/_$none$l2" + std::to_string(i)).c_str());
        struct stat st;
        ASSERT_EQ(stat(dev.c_str(), &st), 0) << dev;
        // Read and write for the owner and nothing for anyone else; the control socket below is
        // held to the same mode.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << dev;
    }
    struct stat st;
    ASSERT_EQ(stat(hsw_host_path("/var/run/hswhost.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An orderly stop: the switch goes, the modules unload in reverse.
    EXPECT_EQ(host.stop(), 0);
    std::ifstream log(hsw_host_path("/var/log/vmkernel.log"));
    std::stringstream ss;
    ss << log.rdbuf();
    EXPECT_NE(ss.str().find("dvs: switch dvs1 destroyed"), std::string::npos);
    EXPECT_NE(ss.str().find("hswhost: module ctldev unloaded"), std::string::npos);
    // The log is searched without the tree's own paths, as a folder name with the word in it would
    // otherwise fail the test.
    EXPECT_EQ(hostproc::without_tree_paths(ss.str()).find("leak"), std::string::npos);
}

TEST_F(trqctl_system, a_refused_port_count_is_retried)
{
    // Starts the host directly and not through start_host, since this test needs a port limit and
    // no uplink.
    ASSERT_TRUE(host.start({"--port-limit", "500", "--switch", "dvs1 size=1024"})) << host.seen;
    std::string sw = ctl("switch list");
    EXPECT_NE(sw.find("max_ports=216"), std::string::npos) << sw;
    hook_dev hd;
    ASSERT_GE(hd.fd, 0);
    // Slot 15 events with another count are passed over; the test is content once the hook has
    // been told 216, the number the switch list shows.
    EXPECT_TRUE(hd.wait_event([](const std::string &l) { return l.rfind("E slot=15", 0) == 0 && word_value(l, "max") == "216"; }));
}

TEST_F(trqctl_system, a_vm_on_a_tap_connects_and_its_pings_reach_the_list_hook)
{
    ASSERT_TRUE(start_host()) << host.seen;
    hook_dev hd;
    ASSERT_GE(hd.fd, 0);
    std::string port = add_vm();
    ASSERT_FALSE(port.empty());
    // Connect: the packed port-state record.
    std::string rec;
    // Copies the record out inside the predicate, because the matching line is not returned. The
    // space after ev=0 keeps a longer event number from matching.
    ASSERT_TRUE(hd.wait_event([&](const std::string &l) {
        if (l.rfind("E slot=3 ev=0 ", 0) == 0 && word_value(l, "port") == port) {
            rec = word_value(l, "rec");
            return true;
        }
        return false;
    }));
    std::vector<uint8_t> r = unhex(rec);
    ASSERT_EQ(r.size(), 416u);
    // The port ID is stored lowest byte first: bytes 04 03 02 01 make 0x01020304. The top byte is
    // widened to unsigned before the shift, as a value of 0x80 or more would not fit in a signed
    // int.
    uint32_t pid = r[0] | r[1] << 8 | r[2] << 16 | (uint32_t)r[3] << 24;
    EXPECT_EQ(std::to_string(pid), port);
    EXPECT_EQ(r[4], 1);   // virtual port
    EXPECT_EQ(r[8], 0);   // no client name at connect
    // Link up: client name at 8, VM BIOS UUID at 153.
    ASSERT_TRUE(hd.wait_event([&](const std::string &l) {
        if (l.rfind("E slot=3 ev=2 ", 0) == 0 && word_value(l, "port") == port) {
            rec = word_value(l, "rec");
            return true;
        }
        return false;
    }));
    r = unhex(rec);
    ASSERT_EQ(r.size(), 416u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[8])), "vm1.eth0");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[153])), "4231-8f2c-0001");
    // The last of the 416 bytes; a zero there ends any string that reaches the end of the record.
    EXPECT_EQ(r[415], 0);
    ASSERT_TRUE(hd.wait_event([&](const std::string &l) {
        return l.rfind("E slot=6 ", 0) == 0 && word_value(l, "port") == port && word_value(l, "mac") == "005056aabb01" &&
               word_value(l, "dvport") == "12";
    }));

    // Pings from the VM: ICMP echo requests to 02:00:00:00:00:02, in lists of its port.
    sh("ip netns exec " + vm_ns + " ping -c 3 -i 0.2 -W 1 192.0.2.2");
    int echoes = 0;
    // The return value is dropped on purpose, as the check on echoes behind it also tells how many
    // came.
    hd.wait_event(
        [&](const std::string &l) {
            if (l.rfind("E slot=8 ", 0) != 0 || word_value(l, "port") != port)
                return false;
            // Three pings can come as one list of three or as several shorter ones, so each frame
            // of each list is counted. The frames are named f0, f1 and so on, up to count.
            for (int i = 0; i < std::stoi(word_value(l, "count")); i++) {
                std::string f = word_value(l, std::string("f").append(std::to_string(i)));
                // A frame is printed as VLAN:HEX, so the bytes start behind the colon. Two digits
                // make a byte: digit 46 is byte 23, the IPv4 protocol, and digit 68 is byte 34,
                // the ICMP type, which follows 14 bytes of Ethernet and 20 bytes of IPv4 header.
                std::string bytes = f.substr(f.find(':') + 1);
                // dst 02:00:00:00:00:02, IPv4, ICMP, echo request
                if (bytes.rfind("020000000002005056aabb010800", 0) == 0 && bytes.substr(46, 2) == "01" &&
                    bytes.substr(68, 2) == "08")
                    echoes++;
            }
            return echoes >= 3;
        },
        10s);
    EXPECT_GE(echoes, 3);
    std::string show = ctl("port show vm1.eth0");
    EXPECT_NE(show.find("blocked=0"), std::string::npos) << show;
    // The VM powers off: link down, then disconnect.
    EXPECT_NE(ctl("port remove vm1.eth0").find("ok"), std::string::npos);
    EXPECT_TRUE(hd.wait_event([&](const std::string &l) { return l.rfind("E slot=3 ev=1 ", 0) == 0 && word_value(l, "port") == port; }));
    // ip fails for an interface that does not exist, so a result other than 0 shows that the tap
    // went away with the port.
    EXPECT_NE(sh("ip -n " + vm_ns + " link show " + tap), 0);
}

TEST_F(trqctl_system, transmitted_frames_leave_on_the_uplink_with_their_tag)
{
    ASSERT_TRUE(start_host()) << host.seen;
    hook_dev hd;
    ASSERT_GE(hd.fd, 0);
    std::string up = ctl_value(ctl("port show vmnic0"), "id");
    ASSERT_FALSE(up.empty());
    // tshark on the far end of the uplink's veth.
    std::string cap = hsw_host_path("/tmp/tx.txt"), err = hsw_host_path("/tmp/tx.err");
    hsw_host_mkdirs("/tmp/tx.txt");
    // The filter looks at the source address, which lies ahead of any VLAN tag, so it catches the
    // plain and the tagged frame alike. tshark ends by itself after two frames or 20 s.
    std::string tshark = "TMPDIR=" + hsw_host_path("/tmp") + " ip netns exec " + fab_ns + " tshark -l -n -i " + veth_b +
                         " -c 2 -a duration:20 -f 'ether src 02:00:00:00:00:99' -T fields -e eth.src -e vlan.id"
                         " -e eth.type -e data >" + cap + " 2>" + err + " &";
    // The & makes the shell return at once, so 0 says only that the command line was launched. The
    // loop below waits for tshark's own message, since a frame sent before the capture runs would
    // be lost.
    ASSERT_EQ(system(tshark.c_str()), 0);
    auto until = std::chrono::steady_clock::now() + 20s;
    while (sh("grep -q \"Capture started\" " + err) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms);
    auto f = frame("ff:ff:ff:ff:ff:ff", "02:00:00:00:00:99", 0x88b5, 64, 0xab);
    // With VLAN 0 the double sets no tag. In the next command it sets 100 beside the frame and
    // leaves the bytes alone, so the tag seen on the wire must have been put in on the way out.
    EXPECT_EQ(hd.cmd("tx " + up + " 0 " + hex(f)), "R tx refused=0");
    EXPECT_EQ(hd.cmd("tx " + up + " 100 " + hex(f)), "R tx refused=0");
    until = std::chrono::steady_clock::now() + 20s;
    std::string got;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(cap);
        std::stringstream ss;
        ss << in.rdbuf();
        got = ss.str();
        if (std::count(got.begin(), got.end(), '\n') >= 2)
            break;
        std::this_thread::sleep_for(50ms);
    }
    std::string data = hex(std::vector<uint8_t>(f.begin() + 14, f.end()));
    // The fields are separated by tabs, so an empty vlan.id shows as two tabs in a row. The tagged
    // frame has 100 there and 0x8100 as its type, with the same 50 bytes of data: 64 less the 14
    // of the header.
    EXPECT_NE(got.find("02:00:00:00:00:99\t\t0x88b5\t" + data), std::string::npos) << got;
    EXPECT_NE(got.find("02:00:00:00:00:99\t100\t0x8100\t" + data), std::string::npos) << got;

    // A tagged frame from the fabric arrives untagged with its tag as metadata.
    std::string send = "ip netns exec " + fab_ns + " /usr/bin/python3 -c \"from scapy.all import *; "
                       "sendp(Ether(dst='ff:ff:ff:ff:ff:ff', src='02:00:00:00:00:aa')/Dot1Q(vlan=100)/"
                       "ARP(pdst='198.51.100.2'), iface='" + veth_b + "', verbose=0)\"";
    ASSERT_EQ(sh(send), 0);
    EXPECT_TRUE(hd.wait_event([&](const std::string &l) {
        if (l.rfind("E slot=8 ", 0) != 0 || word_value(l, "port") != up)
            return false;
        // Type 0806 follows directly on the two addresses; had the tag been left in the frame,
        // 8100 would stand in that place.
        std::string f0 = word_value(l, "f0");
        // ARP request, untagged in the frame, VLAN 100 in the metadata
        return f0.rfind("100:ffffffffffff0200000000aa0806", 0) == 0;
    })) << [&] {
        // Built only when the wait failed, as googletest evaluates the streamed message just for a
        // failure. Lines are cut to 200 characters because whole frames in hex would bury the
        // rest.
        std::string all;
        for (auto &e : hd.events)
            all += e.substr(0, 200) + "\n";
        return all;
    }();
}

// The uplink's link follows the carrier of its interface.
TEST_F(trqctl_system, uplink_link_follows_the_wire)
{
    ASSERT_TRUE(start_host()) << host.seen;
    hook_dev hd;
    ASSERT_GE(hd.fd, 0);
    std::string up = ctl_value(ctl("port show vmnic0"), "id");
    // The hook reports 1 for a link that is up and 2 for one that is down, while port show prints
    // link=0 for down. Each call goes on from the last event read, so the four waits below follow
    // the changes one by one.
    auto link = [&](const char *state) {
        return hd.wait_event([&](const std::string &l) {
            return l.rfind("E slot=5 ", 0) == 0 && word_value(l, "port") == up && word_value(l, "link") == state;
        });
    };
    ASSERT_TRUE(link("1"));
    ASSERT_EQ(sh("ip -n " + fab_ns + " link set " + veth_b + " down"), 0);
    EXPECT_TRUE(link("2"));
    EXPECT_NE(ctl("port show vmnic0").find("link=0"), std::string::npos);
    ASSERT_EQ(sh("ip -n " + fab_ns + " link set " + veth_b + " up"), 0);
    EXPECT_TRUE(link("1"));
    // And the host's own command sets it too.
    EXPECT_NE(ctl("link vmnic0 down").find("ok"), std::string::npos);
    EXPECT_TRUE(link("2"));
}

TEST_F(trqctl_system, a_client_of_the_first_control_device)
{
    ASSERT_TRUE(start_host()) << host.seen;
    hook_dev hd;
    ASSERT_GE(hd.fd, 0);
    std::string l2 = hd.cmd("l2devs");
    ASSERT_EQ(l2.rfind("R l2devs ", 0), 0u) << l2;
    // "R l2devs " is nine characters long, so the first port ID runs from position 9 to the next
    // space.
    std::string dev0 = l2.substr(9, l2.find(' ', 9) - 9);
    const char *path = "/vmfs/devices/char/vmkdriver/_$none$l20";
    // O_EXCL takes the device for this one client, which is why the second open must fail with
    // EBUSY. O_NONBLOCK matters for the last read below.
    int fd = hsw_dev_open(path, O_RDWR | O_EXCL | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_LT(hsw_dev_open(path, O_RDWR | O_NONBLOCK), 0);
    EXPECT_EQ(errno, EBUSY);
    uint8_t mac[6] = {0x02, 0xaa, 0x00, 0x00, 0x00, 0x01};
    hsw_uw_buf b = {mac, 6, HSW_UW_IN};
    // Gives the device the address that both frames below are sent to.
    EXPECT_EQ(hsw_dev_ioctl(fd, 1, HSW_UW_TOKEN(0), &b, 1), 0);
    // Frames queued by the data path side: a notification and a frame sent to the port.
    auto n = frame("02:aa:00:00:00:01", "02:00:00:00:00:10", 0x8888, 300, 0x11);
    auto c = frame("02:aa:00:00:00:01", "02:00:00:00:00:20", 0x8889, 1500, 0x22);
    EXPECT_EQ(hd.cmd("notify " + hex(n)), "R notify status=0");
    EXPECT_EQ(hd.cmd("tx " + dev0 + " 0 " + hex(c)), "R tx refused=0");
    std::vector<uint8_t> buf(2048);
    // One read returns one frame, in the order they were queued, even though the two came in by
    // different services. The buffer is larger than either, so nothing is cut.
    ASSERT_EQ(hsw_dev_read(fd, buf.data(), buf.size()), (ssize_t)n.size());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + (long)n.size()), n);
    ASSERT_EQ(hsw_dev_read(fd, buf.data(), buf.size()), (ssize_t)c.size());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + (long)c.size()), c);
    // The queue is empty now, and a non-blocking read fails instead of waiting for a third frame.
    EXPECT_EQ(hsw_dev_read(fd, buf.data(), buf.size()), -1);
    // A written frame enters the switch on the device's port.
    auto w = frame("02:00:00:00:00:30", "02:aa:00:00:00:01", 0x8890, 80, 0x33);
    EXPECT_EQ(hsw_dev_write(fd, w.data(), w.size()), (ssize_t)w.size());
    EXPECT_TRUE(hd.wait_event([&](const std::string &l) {
        return l.rfind("E slot=8 ", 0) == 0 && word_value(l, "port") == dev0 && word_value(l, "f0") == "0:" + hex(w);
    }));
    EXPECT_EQ(hsw_dev_close(fd), 0);
}

// A NetFlow v5 datagram to 127.0.0.1:port, IPv4 total length and flags in
// host byte order as the exporter hands them to the device.
std::vector<uint8_t> netflow_datagram(uint16_t port)
{
    // A 24-byte header and one 48-byte flow record; bytes that are not set below stay zero.
    std::vector<uint8_t> p(24 + 48, 0);
    // NetFlow fields go high byte first, whatever the machine's own order is; put32 builds on this
    // with the upper half in front.
    auto put16 = [&](size_t o, uint16_t v) {
        p[o] = (uint8_t)(v >> 8);
        p[o + 1] = (uint8_t)v;
    };
    auto put32 = [&](size_t o, uint32_t v) {
        put16(o, (uint16_t)(v >> 16));
        put16(o + 2, (uint16_t)v);
    };
    uint32_t now = (uint32_t)time(nullptr);
    put16(0, 5);
    put16(2, 1);
    put32(4, 100000);      // uptime, ms
    put32(8, now);
    put32(16, 1);          // flow sequence
    uint8_t *r = &p[24];
    (void)r;
    put32(24 + 0, 0x0a000001);    // 10.0.0.1
    put32(24 + 4, 0x0a000002);    // 10.0.0.2
    put16(24 + 12, 3);
    put16(24 + 14, 4);
    put32(24 + 16, 5);            // packets
    put32(24 + 20, 500);          // bytes
    // First and last packet in the same uptime milliseconds as the header: with an uptime of
    // 100000 the flow began 10 s ago and ended 1 s ago.
    put32(24 + 24, 90000);
    put32(24 + 28, 99000);
    put16(24 + 32, 1234);
    put16(24 + 34, 80);
    p[24 + 38] = 6;               // TCP
    // 20 bytes of IPv4 header, 8 of UDP and the 72 from above make a total of 100.
    std::vector<uint8_t> d(28 + p.size(), 0);
    uint16_t total = (uint16_t)d.size(), frag = 0x4000;
    d[0] = 0x45;
    memcpy(&d[2], &total, 2);
    memcpy(&d[6], &frag, 2);
    d[8] = 64;
    d[9] = 17;
    uint32_t lo = htonl(INADDR_LOOPBACK);
    memcpy(&d[12], &lo, 4);
    memcpy(&d[16], &lo, 4);
    d[20] = 0x9c;
    d[21] = 0x40;   // source port 40000
    d[22] = (uint8_t)(port >> 8);
    d[23] = (uint8_t)port;
    // Header and payload together, 80 bytes, in network order, unlike the IPv4 total length copied
    // in above.
    uint16_t ulen = (uint16_t)(8 + p.size());
    d[24] = (uint8_t)(ulen >> 8);
    d[25] = (uint8_t)ulen;
    memcpy(&d[28], p.data(), p.size());
    return d;
}

TEST_F(trqctl_system, the_netflow_device_feeds_nfcapd)
{
    ASSERT_TRUE(start_host()) << host.seen;
    // A free port on loopback for nfcapd.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    socklen_t al = sizeof(a);
    // Binding to port 0 let the kernel choose a free port; this reads back which one. The socket
    // is then closed so that nfcapd can bind the same port.
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &al);
    uint16_t port = ntohs(a.sin_port);
    close(s);
    std::string dir = hsw_host_path("/tmp/nfcapd");
    fs::create_directories(dir);
    // Taken before the fork, because getpid in the child would return the child's own number.
    pid_t me = getpid();
    pid_t nf = fork();
    if (nf == 0) {
        if (!netns::tie_to(me))
            _exit(127);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("nfcapd", "nfcapd", "-b", "127.0.0.1", "-p", std::to_string(port).c_str(), "-w", dir.c_str(),
               "-t", "60", nullptr);
        // Reached only when nfcapd could not be started. _exit leaves out the exit handlers and
        // buffered output that the child has copied from the test program.
        _exit(127);
    }
    ASSERT_GT(nf, 0);
    char hexport[8];
    // /proc/net/udp lists ports as four upper-case hex digits, so port 40000 has to be looked for
    // as 9C40.
    snprintf(hexport, sizeof(hexport), "%04X", port);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (sh(std::string("grep -q ':") + hexport + " ' /proc/net/udp") != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);

    const char *path = "/vmfs/devices/char/vmkdriver/_$none$l210";
    int fd = hsw_dev_open(path, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto d = netflow_datagram(port);
    EXPECT_EQ(hsw_dev_write(fd, d.data(), d.size()), -1);   // not enabled
    uint32_t code = 0x4e464531;
    hsw_uw_buf b = {&code, 4, HSW_UW_IN};
    // Until this call is made the device refuses writes, as the write just before it shows with
    // the very datagram that is accepted later.
    ASSERT_EQ(hsw_dev_ioctl(fd, 0, HSW_UW_TOKEN(0), &b, 1), 0);
    auto bad = d;
    // Says TCP instead of UDP and changes nothing else, so the refusal can only come from the
    // protocol byte.
    bad[9] = 6;
    EXPECT_EQ(hsw_dev_write(fd, bad.data(), bad.size()), -1);
    bad = d;
    // The total length in network order this time. On a little-endian machine 100 then reads as
    // 25600, which does not match the bytes written.
    uint16_t be = htons((uint16_t)d.size());
    memcpy(&bad[2], &be, 2);
    EXPECT_EQ(hsw_dev_write(fd, bad.data(), bad.size()), -1);
    EXPECT_EQ(hsw_dev_write(fd, d.data(), d.size()), (ssize_t)d.size());
    EXPECT_EQ(hsw_dev_close(fd), 0);

    // nfcapd has read the datagram once its socket's receive queue is empty.
    std::string rxq = "awk '$2 ~ /:" + std::string(hexport) + "$/ {split($5, q, \":\"); print q[2]}' /proc/net/udp";
    until = std::chrono::steady_clock::now() + 10s;
    while (sh_out(rxq).rfind("00000000", 0) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // An empty queue says that nfcapd has fetched the datagram, not that it has dealt with it yet.
    std::this_thread::sleep_for(50ms);
    kill(nf, SIGTERM);
    int st;
    // nfcapd finishes its flow file when it is told to stop, so nfdump may look at the folder only
    // after the process has ended.
    waitpid(nf, &st, 0);
    std::string flows = sh_out("nfdump -R " + dir + " -o csv");
    EXPECT_NE(flows.find("10.0.0.1,10.0.0.2,1234,80,TCP"), std::string::npos) << flows;
}

}  // namespace
