// The data path's procfs command file "/proc/qssnet" on a running hswhost,
// reached from outside the host process as its users reach it: a client
// connects to the file's socket under the host root, writes its text and
// reads the answer. Needs root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"

namespace {

// Bit 24, ORed into the LTL in the key of the two port queries below; the LTL keeps the low bits,
// so port 21 is sent as 0x1000015.
constexpr uint32_t PRIV = 1u << 24;

class procfs_host : public syshost::host_test {
protected:
    netns::veth_pair wire;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        // The veth pair has to exist before the host starts, because the uplink argument names its
        // near end; the far end sits in the new namespace.
        std::string peer = net.add_namespace("ppn");
        ASSERT_FALSE(peer.empty());
        wire = net.add_veth("ppu", peer);
        ASSERT_FALSE(wire.here.empty());
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        std::vector<std::string> up = syshost::uplink("vmnic3", wire.here, "00:1b:21:aa:bb:73");
        args.insert(args.end(), up.begin(), up.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
    }

    // One client session: the text written, then the whole answer.
    std::string session(const std::string &text)
    {
        std::string req = hsw_host_path("/tmp/proc_request.txt");
        hsw_host_mkdirs("/tmp/proc_request.txt");
        std::ofstream(req, std::ios::binary) << text;
        // The request travels through a file, so its newlines need no shell quoting. Shutting down
        // the write side marks the end of the text, even an empty one, while the answer can still
        // be read until the host closes.
        return hostproc::sh_out(
            "python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
            "s.sendall(open(sys.argv[2],\"rb\").read()); s.shutdown(socket.SHUT_WR); "
            "sys.stdout.write(b\"\".join(iter(lambda: s.recv(65536), b\"\")).decode())' " +
            hsw_host_path("/proc/qssnet") + " " + req);
    }
    // The VLAN's bridge domain, 0 when it has none.
    uint32_t bd_of(uint32_t vlan)
    {
        dpcall::result r = call("qk_vlan_lookup_hwbd key=0 u16@4=" + std::to_string(vlan) + " u16@6=1 out=180");
        uint32_t bd = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&bd, r.buf1.data(), 4);
        return bd;
    }
    uint32_t at_mode(uint32_t ltl)
    {
        // The mode is byte 24 of the answer; 99 stands for a failed or short answer, so it can't
        // pass for the expected 1.
        dpcall::result r = call("qk_get_port_info key=" + std::to_string(ltl | PRIV) + " out=1148");
        return r.status == 0 && r.buf1.size() > 24 ? r.buf1[24] : 99;
    }
    bool forwarding(uint32_t ltl, uint32_t vlan)
    {
        dpcall::result r = call("qk_get_port_cbl_state key=" + std::to_string(ltl | PRIV) + " u16@0=" +
                                std::to_string(vlan) + " out=6");
        // Byte 2 follows the 16-bit VLAN and holds the state; a failed call counts as not
        // forwarding.
        return r.status == 0 && r.buf1.size() >= 3 && r.buf1[2] == 1;
    }
};

TEST_F(procfs_host, the_file_answers_its_help_and_runs_written_commands)
{
    struct stat st;
    ASSERT_EQ(stat(hsw_host_path("/proc/qssnet").c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string help = session("");
    EXPECT_NE(help.find("qssnet help - write the following commands to /proc/qssnet:"), std::string::npos) << help;
    EXPECT_NE(help.find("pvlan set"), std::string::npos);

    std::string cmd = "port vmnic3 trunk\n";
    // A command is answered with its length in bytes, newline included: 18 here.
    EXPECT_EQ(session(cmd), std::to_string(cmd.size()) + "\n");
    EXPECT_EQ(at_mode(21), 1u);
    for (uint32_t v : {1u, 2u, 100u, 4000u, 4095u})
        EXPECT_TRUE(forwarding(21, v)) << v;

    session("vlan 10 20\n");
    // Both domains must exist first, or the zero expected for VLAN 10 below would prove nothing.
    ASSERT_NE(hwbd_of(10), 0u);
    ASSERT_NE(hwbd_of(20), 0u);
    // Only the first VLAN of the list is removed: 10 loses its domain and 20 keeps it.
    session("no vlan 10 20\n");
    EXPECT_EQ(bd_of(10), 0u);
    EXPECT_NE(bd_of(20), 0u);

    cmd = "pvlan set 4095 1 4\n";
    EXPECT_EQ(session(cmd), std::to_string(cmd.size()) + "\n");
    // Same length as the command before, so the same count of 19.
    EXPECT_EQ(session("pvlan set 4094 1 4\n"), "19\n");
}

}  // namespace
