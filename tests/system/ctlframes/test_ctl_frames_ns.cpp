// The control frames on a real interface: the senders queue their frames
// from a control-device port, the switch (trq's hook double standing in for
// the data path's forwarding) sends them out of a tap port whose other end
// is in a network namespace. tcpdump captures them there, they are compared
// byte for byte and decoded by tshark, and the namespace's own ARP stack
// answers our ARP request. Needs root.
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "ctl_env.h"
#include "ctl_pcap.h"
#include "ctlframes/qk_ctl_frames.h"
#include "netns.h"
#include "tcpdump.h"
#include "trq_test_host.h"

namespace {

const uint8_t CTL_MAC[6] = {0x02, 0x00, 0x0c, 0x00, 0x00, 0x10};
const uint8_t OUR_MAC[6] = {0x02, 0x00, 0x0c, 0x00, 0x00, 0x01};
const uint8_t MOVED_MAC[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc};
const uint8_t PEER_PORT_MAC[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x01};
const uint32_t OUR_IP = 0x0a4d0001;   // 10.77.0.1
const uint32_t PEER_IP = 0x0a4d0002;  // 10.77.0.2, the namespace's
const uint32_t CTL_LTL = 16;

int sh(const std::string &cmd)
{
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class ctl_frames_ns : public trq_host {
protected:
    std::string ns, tap, dir, pcap, errlog;
    netns::tcpdump dump;
    netns::scope net;
    bool ns_made = false;
    vmk_SwitchPortID ctl = 0, vm = 0;
    uint8_t peer_mac[6] = {};

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (network namespaces and tap devices)";
        for (const char *tool : {"ip", "tcpdump", "tshark"})
            if (sh(std::string("command -v ") + tool) != 0)
                GTEST_SKIP() << tool << " is not installed";
        pid_t pid = getpid();
        tap = net.name("ct");
        dir = (std::filesystem::temp_directory_path() / ("hswctl-" + std::to_string(pid))).string();
        std::filesystem::create_directories(dir);
        pcap = dir + "/tap.pcap";
        errlog = dir + "/tcpdump.err";
        ns = net.add_namespace("ctl");
        ASSERT_FALSE(ns.empty());
        ns_made = true;
        trq_host::SetUp();
        ctl_env_up();
        port_double::reset();
        up();
        ctl = add_vnic("_$none$l2", CTL_MAC);
        dvs_port_config c;
        c.name = "peer.eth0";
        c.backend = "tap:" + tap + "@" + ns;
        // The tap comes up with the port's address: one that is not the
        // moved MAC, so the frames sent for that MAC are told from the
        // namespace's own.
        memcpy(c.mac, PEER_PORT_MAC, 6);
        std::string err;
        ASSERT_EQ(dvs_port_add("dvs1", &c, &vm, &err), VMK_OK) << err;
        ASSERT_EQ(sh("ip -n " + ns + " link set lo up"), 0);
        ASSERT_EQ(sh("ip -n " + ns + " addr add 10.77.0.2/24 dev " + tap), 0);
        ASSERT_EQ(sh("ip -n " + ns + " link set " + tap + " up"), 0);
        std::string mac = ctl_run("ip -n " + ns + " -o link show " + tap + " | sed -n 's/.*link\\/ether \\([0-9a-f:]*\\).*/\\1/p'");
        ASSERT_EQ(sscanf(mac.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &peer_mac[0], &peer_mac[1], &peer_mac[2],
                         &peer_mac[3], &peer_mac[4], &peer_mac[5]),
                  6)
            << mac;
        port_double::set_ctldev(CTL_LTL, ctl);
        // Forwarding of the stand-in: what the control device sends goes out
        // of the tap.
        vmk_SwitchPortID out = vm, from = ctl;
        hook_double::set_on_list([out, from](uint32_t port, vmk_PktList list) {
            if (port != from)
                return;
            alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
            vmk_PktList copy = reinterpret_cast<vmk_PktList>(space);
            vmk_PktListInit(copy);
            for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p; p = vmk_PktListGetNextPkt(list, p)) {
                vmk_PktHandle *d = nullptr;
                if (vmk_PktDup(p, &d) == VMK_OK)
                    vmk_PktListAppendPkt(copy, d);
            }
            qvs_transmit_packet_list(out, copy);
        });
        start_capture();
    }

    void TearDown() override
    {
        stop_capture();
        if (ns_made) {
            hook_double::set_on_list(nullptr);
            port_double::reset();
            trq_host::TearDown();
        }
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    void start_capture() { ASSERT_TRUE(dump.start(ns, tap, "not ip6", pcap, errlog)) << "tcpdump did not start"; }

    void stop_capture() { dump.stop(); }

    // Frames captured on the tap that are not the namespace's own, once n
    // of them are in the file (or after 5 s).
    std::vector<ctl_frame> captured(size_t n)
    {
        std::vector<ctl_frame> ours;
        for (int i = 0; i < 500; i++) {
            ours.clear();
            for (const ctl_frame &f : ctl_read_pcap(pcap))
                if (f.size() >= 12 && memcmp(f.data() + 6, peer_mac, 6) != 0)
                    ours.push_back(f);
            if (ours.size() >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop_capture();
        return ours;
    }

    // The namespace's ARP replies to us that reached the switch.
    std::vector<ctl_frame> replies_from_peer()
    {
        std::vector<ctl_frame> out;
        for (const hook_call &c : hook_double::calls_of(8))
            if (c.port == vm)
                for (const auto &f : c.frames)
                    if (f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 2)
                        out.push_back(f);
        return out;
    }
};

ctl_frame bytes(const uint8_t *f, uint32_t n)
{
    return ctl_frame(f, f + n);
}

TEST_F(ctl_frames_ns, frames_leave_the_tap_byte_exact_and_tshark_decodes_them)
{
    uint8_t arp_req[64], arp_rep[64], rarp[60], rarp_tag[60], clean[64];
    qk_ctl_build_arp_request(arp_req, OUR_IP, PEER_IP, OUR_MAC, nullptr);
    qk_ctl_build_arp_reply(arp_rep, OUR_IP, PEER_IP, OUR_MAC, peer_mac);
    qk_ctl_build_mac_move(rarp, MOVED_MAC, 0, false);
    qk_ctl_build_mac_move(rarp_tag, MOVED_MAC, 100, true);
    qk_mmac_move_t move = {3, {0x0a4d0063, 0x0a4d0064, 0, 0}, 2};
    qk_ctl_build_multi_mac_clean(clean, 60, &move);

    ASSERT_EQ(qssnet_send_arp_request(CTL_LTL, OUR_IP, PEER_IP, 0, OUR_MAC, 0, nullptr), 1);
    qssnet_send_arp_reply(CTL_LTL, OUR_IP, PEER_IP, 0, OUR_MAC, peer_mac, 0);
    port_double::set_ctldev(10, ctl);
    qssnet_send_mac_move_ltl(10, MOVED_MAC, 0, 0);
    qssnet_send_mac_move_ltl(10, MOVED_MAC, 100, 0);
    qssnet_send_packet(clean, 64, CTL_LTL, QK_SEND_PORT_VIRTUAL, 0);
    hsw_helper_drain(trq::helper);

    // The namespace answers our request.
    bool answered = false;
    for (int i = 0; i < 500 && !answered; i++) {
        answered = !replies_from_peer().empty();
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(answered) << "no ARP reply from the namespace";
    ctl_frame r = replies_from_peer()[0];
    EXPECT_EQ(ctl_to_hex(r).substr(0, 12), ctl_to_hex(bytes(OUR_MAC, 6))) << "to our MAC";
    EXPECT_EQ(ctl_to_hex(r).substr(44, 12), ctl_to_hex(bytes(peer_mac, 6))) << "sender MAC: the peer's";
    EXPECT_EQ(ctl_to_hex(r).substr(56, 8), "0a4d0002") << "sender IP: the peer's";
    EXPECT_EQ(ctl_to_hex(r).substr(64, 12), ctl_to_hex(bytes(OUR_MAC, 6)));
    EXPECT_EQ(ctl_to_hex(r).substr(76, 8), "0a4d0001");

    std::vector<ctl_frame> got = captured(5);
    std::vector<ctl_frame> want = {bytes(arp_req, 64), bytes(arp_rep, 64), bytes(rarp, 60), bytes(rarp_tag, 60),
                                   bytes(clean, 64)};
    ASSERT_EQ(got.size(), want.size()) << "capture of " << std::filesystem::file_size(pcap) << " bytes; tcpdump: "
                                       << ctl_run("cat " + errlog);
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(ctl_to_hex(got[i]), ctl_to_hex(want[i])) << "frame " << i;

    auto lines = ctl_tshark_fields(pcap, {"eth.src", "eth.dst", "vlan.id", "arp.opcode", "arp.src.proto_ipv4",
                                          "arp.dst.proto_ipv4", "arp.dst.hw_mac", "eth.type", "vlan.etype"});
    char pm[18];
    snprintf(pm, sizeof pm, "%02x:%02x:%02x:%02x:%02x:%02x", peer_mac[0], peer_mac[1], peer_mac[2], peer_mac[3],
             peer_mac[4], peer_mac[5]);
    std::vector<std::string> ours;  // the lines of frames not sent by the namespace
    for (const std::string &l : lines)
        if (l.rfind(std::string(pm) + "|", 0) != 0)
            ours.push_back(l);
    ASSERT_EQ(ours.size(), 5u) << testing::PrintToString(lines);
    EXPECT_EQ(ours[0], "02:00:0c:00:00:01|ff:ff:ff:ff:ff:ff||1|10.77.0.1|10.77.0.2|00:00:00:00:00:00|0x0806|");
    EXPECT_EQ(ours[1], std::string("02:00:0c:00:00:01|") + pm + "||2|10.77.0.1|10.77.0.2|" + pm + "|0x0806|");
    EXPECT_EQ(ours[2], "00:50:56:aa:bb:cc|ff:ff:ff:ff:ff:ff||3|0.0.0.0|0.0.0.0|00:50:56:aa:bb:cc|0x8035|");
    EXPECT_EQ(ours[3], "00:50:56:aa:bb:cc|ff:ff:ff:ff:ff:ff|100|3|0.0.0.0|0.0.0.0|00:50:56:aa:bb:cc|0x8100|0x8035");
    EXPECT_EQ(ours[4], "01:00:00:00:00:00|01:80:c2:00:00:0e||||||0x3200|");
    EXPECT_EQ(ctl_tshark_verbose(pcap).find("Malformed"), std::string::npos);
}

}  // namespace
