// The data path as a running hswhost starts it: the four modules from the
// build's module folder, an uplink on a veth pair whose other end sits in a
// namespace of its own. The scheduler answers with its stage registry, the
// segment worker threads run, and the uplink's link changes leave as
// notification frames on the first control-packet device, which tshark
// decodes. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <hsw/qk_dp_notify.h>
#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_sched_records.h>

#include "host_root.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "netns.h"
#include "syshost.h"

using namespace std::chrono_literals;

namespace {

constexpr const char *QSSNET_DEV = "/vmfs/devices/char/vmkdriver/qssnet";
constexpr const char *CTLDEV0 = "/vmfs/devices/char/vmkdriver/_$none$l20";

using syshost::notification;

class datapath_host : public ::testing::Test {
protected:
    netns::scope net;
    netns::veth_pair wire;
    std::string fabric;
    hostproc::host_proc host;
    int dev = -1, ctl = -1;
    std::vector<notification> seen;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        for (const char *tool : {"ip", "tshark"})
            if (netns::run(std::string("command -v ") + tool) != 0)
                GTEST_SKIP() << tool << " is not installed";
        fabric = net.add_namespace("dpf");
        ASSERT_FALSE(fabric.empty());
        wire = net.add_veth("dpv", fabric);
        ASSERT_FALSE(wire.here.empty());
        ASSERT_TRUE(host.start(hostproc::build_dir() + "/modules",
                               {"--switch", "dvs1 size=1024", "--uplink",
                                "vmnic0 backend=afpacket:" + wire.here +
                                    " mac=00:1b:21:aa:bb:01 speed=10000 duplex=full"}))
            << host.seen;
        dev = hsw_dev_open(QSSNET_DEV, O_RDWR);
        ASSERT_GE(dev, 0);
        ctl = hsw_dev_open(CTLDEV0, O_RDWR);
        ASSERT_GE(ctl, 0);
    }

    void TearDown() override
    {
        if (ctl >= 0)
            hsw_dev_close(ctl);
        if (dev >= 0)
            hsw_dev_close(dev);
        if (host.pid > 0) {
            EXPECT_EQ(host.stop(), 0) << hostproc::hostlog();
        }
    }

    // One agent call with one buffer, flags1 the operation's mode: its status.
    uint32_t call(uint16_t opcode, uint8_t mode, uint32_t key, std::vector<uint8_t> &buf)
    {
        qk_dpa_indirect_req r{};
        r.opcode = opcode;
        r.version = QK_DPA_VERSION;
        r.flags1 = mode;
        r.ident = key;
        r.bsize1 = (uint32_t)buf.size();
        hsw_dev_call_req(dev, &r, buf.data(), (uint32_t)buf.size(), nullptr, 0);
        return r.status;
    }

    // Notification frames of the first control-packet device until one of
    // the type arrives (all kept in seen).
    bool wait_notification(uint32_t type, std::chrono::milliseconds t = 10s)
    {
        return syshost::wait_notification(ctl, seen, [type](const notification &n) { return n.hdr.notify_id == type; },
                                          t);
    }

    // The frames as a pcap file, decoded by tshark: one line per frame.
    static std::string tshark(const std::vector<notification> &frames)
    {
        return syshost::tshark_fields(frames, "-e eth.len -e llc.dsap -e llc.ssap -e llc.oui -e llc.pid"
                                              " -e frame.protocols -e _ws.malformed");
    }

    // A word of the payload (the link-state record is in host order).
    static uint32_t word(const notification &n, uint32_t at)
    {
        uint32_t v;
        memcpy(&v, n.frame.data() + QK_DP_NOTIFY_HDR_LEN + at, 4);
        return v;
    }
};

TEST_F(datapath_host, the_module_runs_its_scheduler_workers_and_sends_link_notifications)
{
    // Every module is loaded.
    std::string log = hostproc::hostlog();
    for (const char *m : {"ctldev", "trq", "qssnet", "stun"})
        EXPECT_NE(log.find(std::string("hswhost: module ") + m + " loaded"), std::string::npos) << m << "\n" << log;

    // The scheduler's start registered the core stages: Ingress (3) and
    // Egress (40) with their list stages.
    for (uint32_t stage : {3u, 40u}) {
        std::vector<uint8_t> rec(sizeof(qk_sched_stage_rec_t));
        ASSERT_EQ(call(275, QK_DPA_FLAG_OUT, stage, rec), 0u) << stage;
        qk_sched_stage_rec_t r;
        memcpy(&r, rec.data(), sizeof(r));
        EXPECT_EQ(r.func, 1u) << stage;
        EXPECT_EQ(r.listfunc, 1u) << stage;
    }

    // The segment worker threads run (one CPU gives none).
    std::vector<uint8_t> info(8 + 17 * 12);
    ASSERT_EQ(call(679, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, 0, info), 0u);
    uint32_t threads;
    memcpy(&threads, info.data(), 4);
    if (sysconf(_SC_NPROCESSORS_ONLN) >= 2) {
        EXPECT_GE(threads, 2u);
    }

    // The uplink's link comes up, goes down with its wire and comes back:
    // each change is a link-state notification for LTL 18.
    ASSERT_TRUE(wait_notification(QK_DP_NOTIFY_LINK_STATE)) << hostproc::hostlog();
    EXPECT_EQ(word(seen.back(), 0), 18u);
    EXPECT_EQ(word(seen.back(), 12), 1u);
    ASSERT_EQ(netns::run("ip -n " + fabric + " link set " + wire.there + " down"), 0);
    ASSERT_TRUE(wait_notification(QK_DP_NOTIFY_LINK_STATE)) << hostproc::hostlog();
    EXPECT_EQ(word(seen.back(), 0), 18u);
    EXPECT_NE(word(seen.back(), 12), 1u);

    // tshark reads every notification as 802.3 with LLC/SNAP framing.
    std::string dec = tshark(seen);
    std::istringstream lines(dec);
    size_t n = 0;
    for (std::string l; std::getline(lines, l); n++) {
        SCOPED_TRACE(l);
        EXPECT_NE(l.find(",0xaa,0xaa,"), std::string::npos);
        EXPECT_NE(l.find("eth:llc:data,"), std::string::npos);
        EXPECT_EQ(l.back(), ',') << "no malformed field";
    }
    EXPECT_EQ(n, seen.size()) << dec;
}

}  // namespace
