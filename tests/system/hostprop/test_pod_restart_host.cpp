// The port and host property stores on a running hswhost with the four real
// modules: a vmknic pinned to an uplink, a VM port with an interface
// override, two uplinks in an LACP channel, a VM port with IP-database
// addresses and one with DHCP snooping bindings. The host keeps their texts
// in its property files; after hswhost is killed (SIGKILL) and started again
// on the same host root the files are byte for byte as saved and the state
// comes back: notifications 20 and 33 reach the control-packet device, the
// override and the LACP configurations answer their operations, the vmknic
// is pinned again to the uplink that now carries the stored device name, the
// IP-database addresses are learnt again. Needs root.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

const char *const SUPERVISOR_TEXT =
    "data-version 1.0\n"
    "switch-domain 73\n"
    "system-primary-mac 00:02:3d:73:00:01\n"
    "control-vlan 100\n"
    "inband-vlan 101\n"
    "profile sys-up trunk 1,10\n"
    "profile vmk access 10\n"
    "profile vmk capability iscsi-multipath\n"
    "end-version 1.0\n";
const char *const PROP_DIR = "/etc/vmware/dvsdata.d/dvs1";
const char *const CONFIG_KEY = "com.orvalis.qvs.port.config-tlv";
const char *const STATE_KEY = "com.orvalis.qvs.port.state-tlv";
const char *const HOST_KEY = "com.orvalis.qvs.host.config";
constexpr uint32_t UP_A = 18, UP_B = 19, VM1 = 50, VMK = 51, VM2 = 52;

std::string hexs(const std::vector<uint8_t> &b)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}
std::vector<uint8_t> le32(std::initializer_list<uint32_t> w)
{
    std::vector<uint8_t> b;
    for (uint32_t v : w)
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
    return b;
}
uint32_t rd32(const std::vector<uint8_t> &b, size_t off)
{
    uint32_t v = 0;
    memcpy(&v, b.data() + off, 4);
    return v;
}

std::string read_file(const std::string &host_path)
{
    std::ifstream f(hsw_host_path(host_path.c_str()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Every property file of the switch, by its path under the switch folder,
// read once no write is in flight (the host writes a ".tmp." file and
// renames it over the property's; one left after 5 s stays in the map).
std::map<std::string, std::string> prop_files()
{
    std::map<std::string, std::string> out;
    std::string root = hsw_host_path(PROP_DIR);
    for (int i = 0; i < 100; i++) {
        out.clear();
        bool writing = false;
        std::error_code ec;
        for (const auto &e : std::filesystem::recursive_directory_iterator(root, ec))
            if (e.is_regular_file(ec)) {
                std::string rel = e.path().string().substr(root.size());
                writing = writing || e.path().filename().string().rfind(".tmp.", 0) == 0;
                out[rel] = read_file(std::string(PROP_DIR) + rel);
            }
        if (!writing)
            break;
        std::this_thread::sleep_for(50ms);
    }
    return out;
}

// The reader's lines for a text ("" when it refused it).
std::string decode(const std::string &kind, const std::string &host_path)
{
    return hostproc::sh_out("python3 " POD_READER " " + kind + " " + hsw_host_path(host_path.c_str()));
}

class pod_restart_host : public syshost::host_test {
protected:
    int notify = -1;
    std::vector<syshost::notification> seen;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's devices and its property files";
        if (std::string tool = syshost::missing_tool({"python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
    }
    void TearDown() override
    {
        if (notify >= 0)
            hsw_dev_close(notify);
        host_test::TearDown();
    }

    void up(const std::string &line) { ASSERT_EQ(hostproc::ctl(line).find("error"), std::string::npos) << line; }
    void start()
    {
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024 uuid=50-1a-2b-3c"}));
        notify = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
        ASSERT_GE(notify, 0);
        seen.clear();
    }
    // The payload of a notification.
    static std::vector<uint8_t> payload(const syshost::notification &n)
    {
        return std::vector<uint8_t>(n.frame.end() - n.hdr.payload_len, n.frame.end());
    }
    bool wait_for(uint32_t id, const std::function<bool(const std::vector<uint8_t> &)> &pred = nullptr)
    {
        for (const auto &n : seen)
            if (n.hdr.notify_id == id && (!pred || pred(payload(n))))
                return true;
        return syshost::wait_notification(notify, seen, [&](const syshost::notification &n) {
            return n.hdr.notify_id == id && (!pred || pred(payload(n)));
        });
    }
    void set_file_prop(const std::string &port, const std::string &key, const std::string &value)
    {
        std::string path = "/tmp/prop_" + key;
        hsw_host_mkdirs(path.c_str());
        std::ofstream(hsw_host_path(path.c_str()), std::ios::binary).write(value.data(), (std::streamsize)value.size());
        up("prop set " + port + " " + key + " file=" + path);
    }
    // The ports of the switch: vmnic0 (LTL 18) first, the VM ports and the
    // vmknic before vmnic1 (LTL 19) when early, else after it. The uplinks
    // forward VLAN 10, as the agent sets them.
    void add_ports(bool early)
    {
        auto vnics = [&] {
            up("vnic add vm1.eth0 backend=mem mac=02:00:00:73:00:01 dvport=17 pg=vm");
            up("vnic add vmk1 backend=mem mac=02:00:00:73:00:0a dvport=18 pg=vmk");
            up("vnic add vm2.eth0 backend=mem mac=02:00:00:73:00:02 dvport=19 pg=vm");
        };
        for (int u = 0; u < 2; u++) {
            std::string n = std::to_string(u);
            up("uplink add vmnic" + n + " backend=mem mac=00:1b:21:73:00:0" + n + " dvport=10" + n + " pg=sys-up");
            calls("qk_set_port_cbl_state key=" + std::to_string(UP_A + u) + " u16@0=10 u8@2=1 u16@4=0\n");
            if (u == 0 && early)
                vnics();
        }
        if (!early)
            vnics();
    }
    // The uplink the vmknic is pinned to (0: none after 2 s).
    uint32_t pinned()
    {
        for (int i = 0; i < 40; i++) {
            dpcall::result r = call("qk_get_port_veth_to_phys_pinning key=51 out=4");
            if (r.status == 0 && r.buf1.size() >= 4)
                return rd32(r.buf1, 0);
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }
    std::vector<uint8_t> lacp_of(uint32_t ltl)
    {
        dpcall::result r = call("qk_lacp_get_host_config key=" + std::to_string(ltl) + " out=12");
        return std::vector<uint8_t>(r.buf1.begin(), r.buf1.begin() + std::min<size_t>(12, r.buf1.size()));
    }
    // Waits until the file's reader lines contain what.
    bool file_shows(const std::string &kind, const std::string &path, const std::string &what)
    {
        for (int i = 0; i < 100; i++) {
            if (decode(kind, path).find(what) != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

std::string port_file(const char *dvport, const char *key)
{
    return std::string(PROP_DIR) + "/port/" + dvport + "/" + key;
}

std::string base64(const std::vector<uint8_t> &b)
{
    static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i + 2 < b.size(); i += 3) {
        uint32_t v = (uint32_t)b[i] << 16 | (uint32_t)b[i + 1] << 8 | b[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out += a[(v >> k) & 63];
    }
    return out;  // the images are a multiple of 3 long
}

// A state text with two IP-database addresses on VLAN 10's domain (BD 3).
std::string ipdb_text(uint32_t bd)
{
    std::vector<uint8_t> chunks = le32({1, 12, 9, 4, 1, 0xffffffff, 0, 2, 48 * 2 + 12, 0, 2});
    for (uint32_t ip : {0x0a00000bu, 0x0a00000cu}) {
        std::vector<uint8_t> e = le32({2, 40, 3, 3, 4, ip, 4, 4, 10, 5, 4, bd});
        chunks.insert(chunks.end(), e.begin(), e.end());
    }
    std::vector<uint8_t> end = le32({0xffffffff});
    chunks.insert(chunks.end(), end.begin(), end.end());
    std::vector<uint8_t> img = le32({0, (uint32_t)chunks.size()});
    img.insert(img.end(), chunks.begin(), chunks.end());
    uint32_t pad = (3 - (img.size() + 8) % 3) % 3;
    std::vector<uint8_t> tail = le32({0xffffffff, pad});
    img.insert(img.end(), tail.begin(), tail.end());
    img.resize(img.size() + pad);
    std::string b64 = base64(img);
    char prefix[16];
    snprintf(prefix, sizeof prefix, "len=%7d;", (int)b64.size());
    return prefix + b64 + std::string(1, '\0');
}

// Two dynamic bindings of VM2 (LTL 52) on VLAN 10, for operation 328.
std::string bindings(uint32_t action)
{
    std::vector<uint8_t> b = le32({2});
    const uint8_t macs[2][6] = {{2, 0, 0, 0x73, 0, 2}, {2, 0, 0, 0x73, 0, 3}};
    for (int i = 0; i < 2; i++) {
        std::vector<uint8_t> e = {10, 0, 0, (uint8_t)(5 + i), 10, 0};
        e.insert(e.end(), macs[i], macs[i] + 6);
        std::vector<uint8_t> w = le32({VM2, i == 0 ? 3600u : 0xffffffffu, 0});
        e.insert(e.end(), w.begin(), w.end());
        e.push_back(1);
        std::vector<uint8_t> a = le32({action});
        e.insert(e.end(), a.begin(), a.end());
        b.insert(b.end(), e.begin(), e.end());
    }
    return "qk_dhcps_update_bind_entry in=" + hexs(b);
}

TEST_F(pod_restart_host, the_stores_keep_their_state_across_a_killed_host)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string text = std::string(SUPERVISOR_TEXT) + std::string(1, '\0');
    set_file_prop("switch", "com.orvalis.qvs.switch.config", text);
    up("prop set switch com.vmware.common.alias text=dvs1");
    // The agent is up: ports are attached as they connect.
    calls("qk_set_dpa_status u32@0=1 out=64\n");
    // The system profiles put the uplinks on VLANs 1 and 10 and give the
    // vmknic VLAN 10 with static pinning: it is pinned to the only uplink
    // there is when it comes up, vmnic0.
    ASSERT_NO_FATAL_FAILURE(add_ports(true));
    ASSERT_EQ(pinned(), UP_A);

    // IP-database addresses restored into VM1's relearn list are learnt when
    // the port attaches again.
    uint32_t bd = 0;
    {
        dpcall::result r = call("qk_vlan_lookup_hwbd u16@4=10 u16@6=1 out=180");
        bd = rd32(r.buf1, 0);
    }
    ASSERT_NE(bd, 0u);
    set_file_prop("port vm1.eth0", STATE_KEY, ipdb_text(bd));
    up("port remove vm1.eth0");
    up("vnic add vm1.eth0 backend=mem mac=02:00:00:73:00:01 dvport=17 pg=vm");

    // The override object of VM1 (after its interface configuration), the
    // LACP configurations of both uplinks, VM2's bindings.
    std::vector<uint8_t> sig(16), data(300);
    for (size_t i = 0; i < sig.size(); i++)
        sig[i] = (uint8_t)(0xa0 + i);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7);
    std::vector<uint8_t> obj = sig;
    obj.insert(obj.end(), data.begin(), data.end());
    calls("qk_download_config key=50 out=10218 u32@9266=2\n"
          "qk_push_interface_od_to_dp key=50 in=" + hexs(obj) + "\n"
          "qk_lacp_set_host_config key=18 u32@0=5 u32@4=1 u32@8=100\n"
          "qk_lacp_set_host_config key=19 u32@0=5 u32@4=1 u32@8=200\n"
          "qk_set_port_veth_if_index key=52 u32@0=0x1234\n" +
          bindings(1) + "\n");
    for (const char *port : {"vm1.eth0", "vmk1", "vm2.eth0", "vmnic0", "vmnic1"})
        up(std::string("prop poll port ") + port);

    // What the files hold, read by the independent reader.
    std::string vm1_config = decode("port", port_file("17", CONFIG_KEY));
    EXPECT_NE(vm1_config.find("1 6 364 00000000"), std::string::npos) << vm1_config;  // 300 data bytes
    std::string vm1_state = decode("port", port_file("17", STATE_KEY));
    EXPECT_NE(vm1_state.find("1 2 108 "), std::string::npos) << vm1_state;
    std::string vmk_state = decode("port", port_file("18", STATE_KEY));
    EXPECT_NE(vmk_state.find("1 4 24 000000000000000008000000766d6e6963300000ffffffff"), std::string::npos)
        << vmk_state;
    std::string vm2_state = decode("port", port_file("19", STATE_KEY));
    EXPECT_NE(vm2_state.find("1 7 228 "), std::string::npos) << vm2_state;
    std::string host_path = std::string(PROP_DIR) + "/portset/" + HOST_KEY;
    EXPECT_TRUE(file_shows("host", host_path, "1 2 168 ")) << decode("host", host_path);

    // Restored on the same host while their interface is saved, the
    // bindings come back (notification 9, action 4); once the agent deleted
    // one of the interface's bindings, not any more. The agent's own changes
    // (operation 328) are not notified back: the table's export shows them.
    auto table_size = [&] {
        dpcall::result r = call("qk_dhcps_bulk_export_bind_table u32@0=3 u32@4=0 u8@12=1 u8@99=0");
        return r.buf1.size() >= 4 ? rd32(r.buf1, 0) : 0xffffffffu;
    };
    std::string vm2_saved = read_file(port_file("19", STATE_KEY));
    calls(bindings(2) + "\n");  // both deleted by the agent
    ASSERT_EQ(table_size(), 0u);
    seen.clear();
    set_file_prop("port vm2.eth0", STATE_KEY, vm2_saved);
    calls(bindings(1) + "\n");
    ASSERT_EQ(table_size(), 2u);
    for (const auto &n : seen)
        EXPECT_FALSE(n.hdr.notify_id == 9 && rd32(payload(n), 25) == 4) << "restored after the delete";
    up("prop poll port vm2.eth0");  // saves the interface again
    seen.clear();
    set_file_prop("port vm2.eth0", STATE_KEY, read_file(port_file("19", STATE_KEY)));
    EXPECT_TRUE(wait_for(9, [](const std::vector<uint8_t> &p) {
        return p.size() == 29 && rd32(p, 25) == 4 && rd32(p, 12) == 0x1234 && p[3] == 5 && rd32(p, 16) <= 3600 &&
               rd32(p, 16) > 3500;
    }));

    std::map<std::string, std::string> saved = prop_files();
    std::vector<uint8_t> lacp_a = lacp_of(UP_A), lacp_b = lacp_of(UP_B);
    EXPECT_EQ(lacp_a, le32({5, 1, 100}));

    // Killed and started again; both uplinks are there before the vmknic.
    if (dev >= 0)
        dpcall::close_device(dev);
    dev = -1;
    hsw_dev_close(notify);
    notify = -1;
    host.kill_now();
    EXPECT_EQ(prop_files(), saved);
    ASSERT_NO_FATAL_FAILURE(start());
    calls("qk_set_dpa_status u32@0=1 out=64\n");
    ASSERT_NO_FATAL_FAILURE(add_ports(false));
    EXPECT_EQ(prop_files(), saved);

    // Headless in supervisor mode: the stored channels come back on the
    // uplinks with notification 20 {count 1, LTL, channel, mode, priority}.
    for (uint32_t ltl : {UP_A, UP_B}) {
        uint32_t prio = ltl == UP_A ? 100 : 200;
        EXPECT_TRUE(wait_for(20, [&](const std::vector<uint8_t> &p) {
            return p.size() == 516 && rd32(p, 0) == 1 && rd32(p, 4) == ltl && rd32(p, 8) == 5 && rd32(p, 12) == 1 &&
                   rd32(p, 16) == prio;
        })) << ltl << " " << [&] {
            std::string t;
            for (const auto &n : seen)
                t += std::to_string(n.hdr.notify_id) + ":" + (n.hdr.notify_id == 20 ? hexs(payload(n)).substr(0, 40) : "") + " ";
            return t;
        }();
    }
    EXPECT_EQ(lacp_of(UP_A), lacp_a);
    EXPECT_EQ(lacp_of(UP_B), lacp_b);
    // The override: notification 33 {LTL, ifindex, ppid, signature, length},
    // and operation 803 answers its bytes.
    EXPECT_TRUE(wait_for(33, [&](const std::vector<uint8_t> &p) {
        return p.size() == 32 && rd32(p, 0) == VM1 && std::equal(sig.begin(), sig.end(), p.begin() + 12) &&
               rd32(p, 28) == 300;
    }));
    dpcall::result od = call("qk_get_interface_od_from_dp key=50 out=300");
    EXPECT_EQ(od.status, 0u);
    EXPECT_EQ(od.buf1, data);
    // The vmknic is pinned to the uplink of its stored device name, not to
    // the last uplink of its VLAN.
    EXPECT_EQ(pinned(), UP_A);
    // Same slot, interface not saved by this data path: the bindings stay out.
    for (const auto &n : seen)
        EXPECT_FALSE(n.hdr.notify_id == 9) << "a binding came back after the host's own restart";
    // The IP-database addresses were learnt again: the next state text of
    // VM1 is the saved one (the host's copy is first set to "init=0", so
    // that only a new text from the data path matches).
    for (const char *port : {"vm1.eth0", "vmk1"}) {
        up(std::string("prop set port ") + port + " " + STATE_KEY + " text=init=0");
        ASSERT_EQ(read_file(port_file(port[2] == 'k' ? "18" : "17", STATE_KEY)), std::string("init=0", 7));
        up(std::string("prop poll port ") + port);
    }
    EXPECT_EQ(read_file(port_file("17", STATE_KEY)), saved["/port/17/" + std::string(STATE_KEY)]);
    EXPECT_EQ(decode("port", port_file("18", STATE_KEY)), vmk_state);

    // hswdpa starts, is killed (SIGKILL) and starts again: the files stay
    // as they are and the data path still answers for the override and the
    // LACP configurations.
    std::map<std::string, std::string> before = prop_files();
    hsw_dev_close(notify);  // the agent's device
    notify = -1;
    for (int round = 0; round < 2; round++) {
        // Up once it has reported its status to the data path.
        calls("qk_set_dpa_status u32@0=0 out=64\n");
        pid_t dpa = syshost::start_hswdpa("/tmp/hswdpa" + std::to_string(round) + ".out");
        ASSERT_GT(dpa, 0);
        bool alive = false;
        for (int i = 0; i < 200 && !alive; i++) {
            dpcall::result st = call("qk_get_dpa_status out=4");
            alive = st.status == 0 && !st.buf1.empty() && st.buf1[0] == 1;
            if (!alive)
                std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(alive) << read_file("/tmp/hswdpa" + std::to_string(round) + ".out");
        kill(dpa, SIGKILL);
        waitpid(dpa, nullptr, 0);
        EXPECT_EQ(prop_files(), before);
        EXPECT_EQ(lacp_of(UP_A), lacp_a);
        EXPECT_EQ(lacp_of(UP_B), lacp_b);
        od = call("qk_get_interface_od_from_dp key=50 out=300");
        EXPECT_EQ(od.status, 0u);
        EXPECT_EQ(od.buf1, data);
    }
}

}  // namespace
