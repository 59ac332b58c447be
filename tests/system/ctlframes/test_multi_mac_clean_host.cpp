// Multi-MAC clean frames in a running hswhost with the four real modules: a
// multi-MAC VM port of segment 5001 that maps VLAN 400 to segment 5000 is
// handed the state property of another host's card (its VXLAN record names
// that card and its VTEPs), as the host does for a VM that moved here. When
// the port starts forwarding the data path sends the clean frame from it,
// three rounds 3 s apart, on the mapped VLAN and untagged; each is flooded in
// its own segment's domain to a VM of that segment (a tap in a namespace),
// where tcpdump captures it and tshark decodes it. Needs root; every
// namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

// The moved VM, a VM of its own segment and a VM of the mapped segment.
constexpr uint32_t MOVED = 50, PEER_OWN = 51, PEER_MAPPED = 52;
constexpr uint32_t OWN_SEG = 5001, MAPPED_SEG = 5000, MAPPED_VLAN = 400;
constexpr uint32_t OUR_CARD = 5, OLD_CARD = 7;
const char *const MAC[3] = {"02:00:00:43:00:01", "02:00:00:43:00:02", "02:00:00:43:00:03"};
const char *const STATE_KEY = "com.orvalis.qvs.port.state-tlv";

// The VXLAN mapping record of a port's state property: {feature 5, length,
// version 0, 3 TLVs: VTEP count, VTEP addresses (numbers), slot}, end marker.
std::vector<uint8_t> vxlan_record(uint32_t slot, const std::vector<uint32_t> &vteps)
{
    uint32_t n = (uint32_t)vteps.size();
    std::vector<uint8_t> r = syshost::le32({5, 44 + 4 * n, 0, 3, 0, 4, n, 1, 4 * n});
    for (uint32_t a : vteps) {
        std::vector<uint8_t> w = syshost::le32({a});
        r.insert(r.end(), w.begin(), w.end());
    }
    std::vector<uint8_t> tail = syshost::le32({2, 4, slot, 0xffffffff});
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

class multi_mac_clean_host : public syshost::host_test {
protected:
    std::string ns[3], tap[3];

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        if (std::string tool = syshost::missing_tool({"tcpdump", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 3; i++) {
            ns[i] = net.add_namespace("mm" + std::to_string(i));
            ASSERT_FALSE(ns[i].empty());
            tap[i] = net.name("mt" + std::to_string(i));
            auto opts = syshost::vnic("vm" + std::to_string(i + 1), tap[i], ns[i], MAC[i]);
            args.insert(args.end(), opts.begin(), opts.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        for (int i = 0; i < 3; i++)
            ASSERT_NO_FATAL_FAILURE(tap_up(ns[i], tap[i], MAC[i]));

        calls("qk_set_card_number u32@0=" + std::to_string(OUR_CARD));
        uint32_t seg_bd[2] = {segment(OWN_SEG), segment(MAPPED_SEG)};
        ASSERT_NE(seg_bd[0], 0u);
        ASSERT_NE(seg_bd[1], 0u);
        const uint32_t ltl[3] = {MOVED, PEER_OWN, PEER_MAPPED}, seg[3] = {OWN_SEG, OWN_SEG, MAPPED_SEG};
        for (int i = 0; i < 3; i++) {
            std::string l = std::to_string(ltl[i]);
            calls("qk_set_port_mac_addr key=" + l + " mac@0=" + MAC[i] + "\nqk_set_port_mode key=" + l +
                  " u32@0=0\nqk_set_port_sw_bd key=" + l + " u32@0=" + std::to_string(seg[i]) +
                  "\nqk_set_port_admin_state key=" + l + " u32@0=1\nqk_add_bd_port key=" +
                  std::to_string(seg_bd[i == 2]) + " u32@0=" + l);
            if (ltl[i] != MOVED)
                forwarding(ltl[i], seg[i], 1);
        }
        // The moved VM: multi-MAC, one mapping {VLAN 400, software BD 5000, add}.
        std::string m = std::to_string(MOVED);
        calls("qk_multi_mac_set_interface key=" + m + " u32@0=1\nqk_create_encap_prof_mappings u32@0=" + m +
              " u32@4=1 u32@8=" + std::to_string(MAPPED_VLAN) + " u32@12=" + std::to_string(MAPPED_SEG) +
              " u32@16=0");
    }

    // A segment's domain {vdc 1, segment, software BD = segment, type 1}: its HWBD.
    uint32_t segment(uint32_t seg)
    {
        dpcall::result r = call("qk_create_bd key=0 u16@6=1 u32@16=" + std::to_string(seg) +
                                " u32@36=" + std::to_string(seg) + " u16@40=1 out=180");
        uint32_t bd = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&bd, r.buf1.data(), 4);
        return bd;
    }

    void forwarding(uint32_t ltl, uint32_t sw_bd, uint32_t state)
    {
        calls("qk_set_port_cbl_state key=" + std::to_string(ltl) + " u16@0=" + std::to_string(sw_bd) +
              " u8@2=" + std::to_string(state) + " u16@4=0");
    }

    // The host hands the moved port its state property.
    void hand_state(const std::vector<uint8_t> &record)
    {
        const char *path = "/tmp/mm_state";
        hsw_host_mkdirs(path);
        std::string text = syshost::pod_text(record);
        std::ofstream(hsw_host_path(path), std::ios::binary).write(text.data(), (std::streamsize)text.size());
        std::string out = hostproc::ctl(std::string("prop set port vm1 ") + STATE_KEY + " file=" + path);
        ASSERT_EQ(out.find("error"), std::string::npos) << out;
    }

    // Captures the clean frames on the two peers' taps while act runs and
    // for `after` more: tshark's lines "vlan.id,eth.src,eth.type,data".
    void capture(const std::function<void()> &act, std::chrono::milliseconds after, std::string out[2])
    {
        std::string tmp = hsw_host_path("/tmp");
        hsw_host_mkdirs("/tmp/x");
        netns::tcpdump dump[2];
        for (int i = 0; i < 2; i++) {
            std::string f = tmp + "/peer" + std::to_string(i);
            ASSERT_TRUE(dump[i].start(ns[i + 1], tap[i + 1], "ether dst 01:80:c2:00:00:0e", f + ".pcap", f + ".err"));
        }
        act();
        std::this_thread::sleep_for(after);
        for (int i = 0; i < 2; i++) {
            dump[i].stop();
            out[i] = netns::output("TMPDIR=" + tmp + " tshark -r " + tmp + "/peer" + std::to_string(i) +
                                   ".pcap -T fields -E separator=, -e vlan.id -e eth.src -e eth.type -e data");
        }
    }
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

TEST_F(multi_mac_clean_host, a_port_moved_from_another_card_cleans_both_its_domains_three_times)
{
    // VTEPs 192.0.2.10 and 192.0.2.11 of card 7.
    ASSERT_NO_FATAL_FAILURE(hand_state(vxlan_record(OLD_CARD, {0xc000020a, 0xc000020b})));
    std::string seen[2];
    ASSERT_NO_FATAL_FAILURE(capture([&] { forwarding(MOVED, OWN_SEG, 1); }, 7500ms, seen));

    // After the length word 0x3200: SNAP with the maker's OUI and protocol
    // 0x0020 (host order 0x2000), LTL 50 and card 7 in host order, the VTEP
    // count, two VTEPs in network order, zeros to 64 bytes.
    const std::string frame = ",01:00:00:00:00:00,0x3200,aaaa03025a3c0020"
                              "32000000"
                              "07000000"
                              "0200"
                              "0000"
                              "c000020ac000020b" +
                              std::string(2 * (64 - 42), '0');
    // Each round sends the frame on the mapped VLAN, into segment 5000's
    // domain, and untagged, into the port's own segment's: each VM of a
    // segment gets its domain's frame, untagged, once a round.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(lines_of(seen[i]), std::vector<std::string>(3, frame))
            << (i ? "the mapped segment" : "the port's own segment") << "\n"
            << seen[i] << hostproc::hostlog();
}

}  // namespace
