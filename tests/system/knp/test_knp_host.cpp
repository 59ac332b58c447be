// The discovery announcer on a running hswhost and hswdpa: the switch text
// selects the policy controller (leaf mode); every 30 s on the daemon's
// clock (libfaketime moves it) each uplink that is up sends one
// announcement, read on the far end by tshark and by a raw-socket reader.
// Outside leaf mode nothing goes out. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

// For argv[2] seconds, the announcements on argv[1] (802.3, LLC/SNAP OUI
// 02:5a:3c, PID 0x2000): one line each, the payload in hex.
// Reads the wire (argv 1) for argv 2 seconds once bound, then creates the
// ready file argv 3: every frame received into the pcap file argv 4, the
// payloads of announcements (hex) to standard output.
const char *const READ_KNP =
    "import socket,struct,sys,time\n"
    "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW,socket.htons(3))\n"
    "s.bind((sys.argv[1],0))\n"
    "s.settimeout(0.2)\n"
    "pcap=open(sys.argv[4],'wb')\n"
    "pcap.write(struct.pack('<IHHiIII',0xa1b2c3d4,2,4,0,0,65535,1))\n"
    "open(sys.argv[3],'w').close()\n"
    "end=time.time()+float(sys.argv[2])\n"
    "while time.time()<end:\n"
    "    try:\n"
    "        f,a=s.recvfrom(4096)\n"
    "    except socket.timeout:\n"
    "        continue\n"
    "    if a[2]==socket.PACKET_OUTGOING: continue\n"
    "    t=time.time()\n"
    "    pcap.write(struct.pack('<IIII',int(t),int(t%1*1e6),len(f),len(f))+f)\n"
    "    if int.from_bytes(f[12:14],'big')<=1500 and f[14:22]==bytes.fromhex('aaaa03025a3c2000'):\n"
    "        print(f[22:].hex(),flush=True)\n"
    "pcap.close()\n";

struct knp_pdu {
    int version = -1, ttl = -1;
    std::string device_id, port_id;
    std::string address;  // dotted
    uint32_t capabilities = 0;
};

// An announcement from its version byte on (hex): its TLVs.
knp_pdu parse(const std::string &hex)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    knp_pdu k;
    if (b.size() < 4)
        return k;
    k.version = b[0];
    k.ttl = b[1];
    auto be16 = [&](size_t at) { return (uint32_t)(b[at] << 8 | b[at + 1]); };
    for (size_t at = 4; at + 4 <= b.size();) {
        uint32_t type = be16(at), len = be16(at + 2);
        if (len < 4 || at + len > b.size())
            break;
        const uint8_t *v = b.data() + at + 4;
        uint32_t n = len - 4;
        if (type == 1)
            k.device_id.assign((const char *)v, n);
        else if (type == 3)
            k.port_id.assign((const char *)v, n);
        else if (type == 4 && n == 4)
            k.capabilities = (uint32_t)v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3];
        else if (type == 2 && n == 13)
            k.address = std::to_string(v[9]) + "." + std::to_string(v[10]) + "." + std::to_string(v[11]) + "." +
                        std::to_string(v[12]);
        else if (type > 4)
            break;  // the trailer
        at += len;
    }
    return k;
}

class knp_host : public syshost::host_test {
protected:
    std::string fab;
    netns::veth_pair wire;
    syshost::fake_clock clock;
    pid_t dpa = -1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (!clock.installed())
            GTEST_SKIP() << "libfaketime (faketime) is not installed";
        fab = net.add_namespace("kf");
        ASSERT_FALSE(fab.empty());
        wire = net.add_veth("kw", fab);
        ASSERT_FALSE(wire.here.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        std::vector<std::string> up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:22", " pg=opflex-up");
        args.insert(args.end(), up.begin(), up.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
    }
    void TearDown() override
    {
        if (dpa > 0)
            syshost::stop_hswdpa(dpa);
        host_test::TearDown();
    }
    void set_switch_text(const std::string &text)
    {
        std::string path = "/tmp/switch_text.txt";
        hsw_host_mkdirs(path.c_str());
        std::ofstream(hsw_host_path(path.c_str()), std::ios::binary)
            .write(text.c_str(), (std::streamsize)text.size() + 1);
        std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=" + path);
        ASSERT_EQ(out.find("error"), std::string::npos) << out;
    }
    // The uplink's native VLAN 1 in the data path with the uplink in it
    // (announcements leave on the native VLAN), and a management address.
    void native_vlan()
    {
        ASSERT_EQ(call("qk_create_bd key=0 u16@4=1 u16@6=1 u32@36=1 out=180").status, 0u);
        uint32_t bd = hwbd_of(1);
        ASSERT_NE(bd, 0u);
        calls("qk_add_bd_port key=" + std::to_string(bd) + " u32@0=18\n"
              "qk_set_card_management_ip u8@0=10 u8@1=0 u8@2=58 u8@3=7\n");
    }
    // The uplink's forwarding state on VLAN 1 (-1 when unreadable).
    int vlan1_state()
    {
        dpcall::result r = call("qk_get_port_cbl_state key=18 u16@0=1 u8@2=0 u8@3=0 u16@4=0 out=6");
        return r.status == 0 && r.buf1.size() >= 3 ? r.buf1[2] : -1;
    }
    // The uplink's port status (1 up), -1 when unreadable.
    int uplink_status()
    {
        dpcall::result r = call("qk_get_port_status key=18 out=6");
        return r.status == 0 && r.buf1.size() >= 2 ? r.buf1[0] | r.buf1[1] << 8 : -1;
    }
    // hswdpa with its clock under libfaketime, the uplink forwarding on
    // VLAN 1. In leaf mode the daemon brings the uplink up from the switch
    // text's profile (its attach applies the profile; the speed that follows
    // applies it again with the speed known), and the uplink forwards on
    // VLAN 1 once it is up.
    void start_dpa(bool leaf)
    {
        calls("qk_set_port_cbl_state key=18 u16@0=1 u8@2=1 u16@4=0\n");
        ASSERT_EQ(vlan1_state(), 1);
        dpa = syshost::start_hswdpa("/tmp/hswdpa.out", clock.env());
        ASSERT_GT(dpa, 0);
        if (!leaf)
            return;
        bool up = false;
        for (auto end = std::chrono::steady_clock::now() + 60s; !up && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms))
            up = uplink_status() == 1;
        ASSERT_TRUE(up) << "the daemon did not bring the uplink up";
        ASSERT_EQ(vlan1_state(), 1);
    }
    // The announcements the far end reads while the daemon's clock is moved
    // on by offset seconds: the raw reader's payloads and tshark's
    // "oui pid" lines.
    std::pair<std::vector<std::string>, std::string> read_while_moved(int offset, int secs = 6)
    {
        std::string script = hsw_host_path("/tmp/read_knp.py");
        hsw_host_mkdirs("/tmp/read_knp.py");
        std::ofstream(script) << READ_KNP;
        std::string cap = hsw_host_path("/tmp/knp.pcap"), ready = hsw_host_path("/tmp/knp.ready");
        unlink(ready.c_str());
        std::string raw;
        std::thread reader([&] {
            raw = netns::output("ip netns exec " + fab + " python3 " + script + " " + wire.there + " " +
                                std::to_string(secs) + " " + ready + " " + cap);
        });
        // The clock moves once the reader is bound to the wire.
        for (auto end = std::chrono::steady_clock::now() + 20s;
             access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(20ms);
        clock.set_offset(offset);
        reader.join();
        EXPECT_EQ(access(ready.c_str(), F_OK), 0) << "the wire reader did not start";
        std::string fields = netns::output("tshark -r " + cap +
                                           " -Y 'llc.pid == 0x2000' -T fields -e eth.dst -e llc.oui -e llc.pid "
                                           "2>/dev/null");
        std::vector<std::string> frames;
        for (size_t at = 0, nl; at < raw.size(); at = nl + 1) {
            nl = raw.find('\n', at);
            if (nl == std::string::npos)
                nl = raw.size();
            if (nl > at)
                frames.push_back(raw.substr(at, nl - at));
        }
        return {frames, fields};
    }
};

// Without the policy controller the host is not a leaf: nothing goes out.
TEST_F(knp_host, outside_leaf_mode_nothing_is_announced)
{
    ASSERT_NO_FATAL_FAILURE(native_vlan());
    ASSERT_NO_FATAL_FAILURE(start_dpa(false));
    auto [frames, fields] = read_while_moved(31);
    EXPECT_TRUE(frames.empty()) << fields;
    EXPECT_TRUE(fields.empty()) << fields;
}

// The switch text selects the policy controller: one announcement a period
// on the uplink, none before it.
TEST_F(knp_host, leaf_mode_announces_on_the_uplink_every_period)
{
    ASSERT_NO_FATAL_FAILURE(set_switch_text("data-version 1.0\n"
                                            "profile opflex-ctl access 100\n"
                                            "profile opflex-ctl capability open-flex\n"
                                            "control-protocol open-flex\n"
                                            "open-flex ipaddr 10.0.58.1\n"
                                            "open-flex port 8009\n"
                                            "dvs-name dvs1\n"
                                            "ftep ipaddr 10.0.58.2\n"
                                            "profile opflex-up trunk\n"
                                            "profile opflex-up encap vlan 4093\n"
                                            "end-version 1.0\n"));
    ASSERT_NO_FATAL_FAILURE(native_vlan());
    ASSERT_NO_FATAL_FAILURE(start_dpa(true));
    // Nothing before the period; one announcement once the clock is past it.
    auto [early, early_fields] = read_while_moved(0);
    EXPECT_TRUE(early.empty()) << early_fields;
    auto [frames, fields] = read_while_moved(31);
    ASSERT_EQ(frames.size(), 1u) << fields << netns::output(hostproc::build_dir() + "/bin/hswlog 'show last 60' 2>&1");
    // tshark: 802.3 to the discovery address, LLC/SNAP OUI 02:5a:3c, PID 0x2000.
    EXPECT_EQ(fields, "03:5a:3c:99:99:99\t" + std::to_string(0x025a3c) + "\t0x2000\n");
    knp_pdu k = parse(frames[0]);
    EXPECT_EQ(k.version, 2);
    EXPECT_EQ(k.ttl, 180);
    // The host's name as the resolver gives it, the management address, the
    // uplink's short interface name, the capabilities.
    std::string name = netns::output("getent hosts \"$(hostname)\" | awk '{print $2; exit}'");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    EXPECT_EQ(k.device_id, name);
    EXPECT_EQ(k.address, "10.0.58.7");
    EXPECT_EQ(k.port_id, "Eth1/1");
    EXPECT_EQ(k.capabilities, 0x228u);

    // The next period: one more.
    auto [next, next_fields] = read_while_moved(62);
    EXPECT_EQ(next.size(), 1u) << next_fields;
}

}  // namespace
