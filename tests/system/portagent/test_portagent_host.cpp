// The port agent on a running hswhost with the four real modules: hswdpa's
// start and stop of the agent as the data path's call counters see them and
// its attach dump through the debug FIFO; attach records built in this
// process from the attach notifications the host sends for a vNIC, a vmknic
// and an uplink (read from the first control-packet device); the
// port-index map on the running data path. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpa_call.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "if_index.h"
#include "agents/port/qk_portagent.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::notification;

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds within = 20s)
{
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

// The daemon's call channel in this process, to the running data path.
void open_channel()
{
    if (qk_dpa_call_fd < 0) {
        ASSERT_EQ(qk_dpa_api_init(), 0);
    }
}

void close_channel()
{
    if (qk_dpa_call_fd >= 0) {
        qk_dpa_api_exit();
        qk_dpa_call_fd = -1;
    }
}

// The data path's count of calls of an operation (844), cleared by 846.
uint32_t count_of(uint32_t opcode)
{
    uint32_t out = 0;
    EXPECT_EQ(qk_dpa_call_indirect2(844, 0, 0x0B, &opcode, 4, nullptr, &out, 4, nullptr), 0u);
    return out;
}

uint32_t lveth(uint16_t port, uint16_t slot = 5)
{
    uint32_t i = 0;
    if_index_lveth_init(&i, slot, port, 0);
    return i;
}

uint32_t eth(uint8_t port, uint16_t module = 5)
{
    uint32_t i = 0;
    if_index_hsw_eth_init(&i, module, port, 0);
    return i;
}

uint32_t veth(uint32_t number)
{
    uint32_t i = 0;
    if_index_veth_init(&i, number, 0);
    return i;
}

}  // namespace

// hswdpa with the real data path: its start registers the port agent's five
// notifications and clears the global-to-local tables once, its stop undoes
// every registration, and the attach heap is gone at the exit.
class portagent_daemon : public syshost::sup_host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        ASSERT_NO_FATAL_FAILURE(sup_wire("pa", "pw"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:61", "portagent.pcap"));
        ASSERT_NO_FATAL_FAILURE(configure());
        ASSERT_NO_FATAL_FAILURE(open_channel());
        ASSERT_EQ(qk_dpa_call_indirect_simple(846, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0), 0u);
    }
    void TearDown() override
    {
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        close_channel();
        sup_host_test::TearDown();
    }
    std::string fifo(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
};

TEST_F(portagent_daemon, StartRegistersAndStopUnregistersTheNotificationsAndTheHeapIsReleased)
{
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string out_path = hsw_host_path("/tmp/hswdpa.out");
    ASSERT_TRUE(wait_until([] { return count_of(170) >= 1; })) << read_file(out_path);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(count_of(170), 1u) << "the port-index map clears the data path's tables once";
    uint32_t registered = count_of(138);
    EXPECT_GE(registered, 5u);

    // The attach dump of no records: the header and the agent's state.
    std::string dump = fifo("dump attach", "Flags:");
    EXPECT_NE(dump.find("interface    ltl profile-alias        attachment  flags a-cookie u-cookie st rsn  p pt pnum "
                        "state"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("\nFlags: 0x00000000 CPM-MAC: 00:00:00:00:00:00 CPM-Node-Addr: 0x00000000\n"),
              std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("CPM-Sync-State-Cntr"), std::string::npos);
    std::string bad = fifo("dump attach Vethernet5", "dump attach");
    EXPECT_NE(bad.find("dump attach: invalid ifindex "), std::string::npos) << bad;

    ASSERT_EQ(count_of(139), 0u);
    ASSERT_EQ(stop_hswdpa(), 0);
    EXPECT_GE(count_of(139), 5u);
    // Agents may still register after the first count: none unregisters
    // more than all registered.
    EXPECT_LE(count_of(139), count_of(138));
    std::string log = read_file(hsw_host_path("/scratch/log/hswdpa.log"));
    EXPECT_NE(log.find(": Exit complete\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Heaps still exist!"), std::string::npos) << log;
    EXPECT_EQ(log.find("Att_info"), std::string::npos) << log;
}

// hswhost alone; this process holds the daemon's call channel, its heaps and
// the agent heap, and runs the port agent's records and port-index map.
class portagent_host : public syshost::host_test {
protected:
    int ctl = -1;
    std::vector<notification> seen;
    netns::veth_pair wire;
    std::string far;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        far = net.add_namespace("pan");
        ASSERT_FALSE(far.empty());
        wire = net.add_veth("pav", far);
        ASSERT_FALSE(wire.here.empty());
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024"}));
        calls("qk_set_card_number u32@0=5\n");
        ctl = hsw_dev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR);
        ASSERT_GE(ctl, 0);
        ASSERT_NO_FATAL_FAILURE(open_channel());
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_int32_list_init(), 0);
        ASSERT_EQ(qk_char_list_init(), 0);
        ASSERT_EQ(qk_agent_init(0), 0);
        qk_attach_info_heap = qk_heap_create("Att_info", QK_ATTACH_HEAP_INITIAL, QK_ATTACH_HEAP_MAX);
        ASSERT_NE(qk_attach_info_heap, nullptr);
    }
    void TearDown() override
    {
        if (qk_attach_info_heap)
            qk_heap_destroy(qk_attach_info_heap, 1);
        qk_attach_info_heap = nullptr;
        if (qk_agent_heap) {
            qk_agent_exit();
            qk_char_list_exit();
            qk_int32_list_exit();
            qk_mempool_exit(1);
            qk_heap_exit(1);
        }
        close_channel();
        if (ctl >= 0)
            hsw_dev_close(ctl);
        host_test::TearDown();
    }
    // The attach notifications (type 2) until n have come.
    std::vector<qk_attach_notify_t> attaches(size_t n)
    {
        std::vector<qk_attach_notify_t> out;
        syshost::wait_notification(ctl, seen, [&](const notification &f) {
            if (f.hdr.notify_id == 2 && f.frame.size() >= QK_DP_NOTIFY_HDR_LEN + sizeof(qk_attach_notify_t)) {
                qk_attach_notify_t a;
                memcpy(&a, f.frame.data() + QK_DP_NOTIFY_HDR_LEN, sizeof a);
                out.push_back(a);
            }
            return out.size() >= n;
        });
        return out;
    }
    // The first word of a call's answer, 0 when the call fails.
    uint32_t word(const std::string &line)
    {
        dpcall::result r = call(line);
        if (r.rc != 0 || r.status != 0)
            return 0;
        uint32_t v = 0;
        if (r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return v;
    }
    uint8_t cbl(uint32_t ltl, uint32_t vlan)
    {
        qk_cbl_setting_t s{};
        s.vlan = (uint16_t)vlan;
        EXPECT_EQ(qk_dpa_call_indirect1(96, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &s, sizeof s, nullptr), 0u);
        return s.state;
    }
};

TEST_F(portagent_host, RecordsFromTheHostsAttachNotificationsOfAVnicAVmknicAndAnUplink)
{
    calls("qk_set_dpa_status u32@0=1\n");
    EXPECT_NE(hostproc::ctl("vnic add vm1.eth0 backend=mem mac=00:50:56:00:00:21 dvport=17 pg=pg-web").find("ok\n"), std::string::npos);
    EXPECT_NE(hostproc::ctl("vnic add vmk1 backend=mem mac=00:50:56:00:00:22 pg=pg-mgmt").find("ok\n"), std::string::npos);
    EXPECT_NE(hostproc::ctl("uplink add vmnic0 backend=afpacket:" + wire.here + " mac=00:1b:21:aa:bb:62 pg=pg-up").find("ok\n"),
              std::string::npos);
    std::vector<qk_attach_notify_t> got = attaches(3);
    ASSERT_EQ(got.size(), 3u) << hostproc::hostlog();

    for (const qk_attach_notify_t &n : got) {
        SCOPED_TRACE(std::string("port type ") + std::to_string(n.conn_type) + " " + n.vm_name);
        EXPECT_EQ(n.attach_op, QK_ATTACH_OP_ATTACH_VM);
        qk_attach_info *i = qk_create_attach_info(lveth(1), &n, n.port_stats);
        ASSERT_NE(i, nullptr);
        const qk_attach_data_t *d = i->att_data;
        EXPECT_EQ(memcmp(d->mac, n.mac, 6), 0);
        EXPECT_EQ(d->port_type, n.conn_type);
        uint32_t port_index = n.port_index;  // a packed field, read by value
        EXPECT_EQ(d->ls_port_num, port_index);
        EXPECT_STRNE(d->profile_alias, "");
        EXPECT_EQ(strncmp(d->profile_alias, n.profile_alias, 80), 0);
        EXPECT_EQ(strncmp(d->vm_name, n.vm_name, 63), 0);
        EXPECT_EQ(qk_cmp_attach_data(d, &n), 0);
        qk_attach_notify_t renamed = n;
        strcpy(renamed.vm_name, "renamed");
        EXPECT_EQ(qk_cmp_attach_data(d, &renamed), 0) << "vm_name is not compared";
        qk_attach_notify_t moved = n;
        moved.mac[5] ^= 1;
        EXPECT_NE(qk_cmp_attach_data(d, &moved), 0);
        if (n.conn_type == QK_ATTACH_CONN_UPLINK) {
            EXPECT_EQ(qk_attach_data_ltl(d), 18u + port_index);
            EXPECT_STREQ(d->vm_name, "vmnic0");
        } else {
            EXPECT_EQ(qk_attach_data_ltl(d), 50u + port_index);
        }
        // The block holds the fixed part and the strings present.
        uint32_t size = 0;
        qk_build_attach_data_from_notify(&n, nullptr, &size);
        EXPECT_EQ(qk_heap_object_get_size(qk_attach_info_heap, i->att_data), size);
        EXPECT_LT(size, sizeof(qk_attach_notify_t));
        qk_free_attach_info(i, 1);
    }
    bool vm = false, vmk = false, up = false;
    for (const qk_attach_notify_t &n : got) {
        vm |= n.conn_type == QK_ATTACH_CONN_VM;
        vmk |= n.conn_type == QK_ATTACH_CONN_VMK;
        up |= n.conn_type == QK_ATTACH_CONN_UPLINK;
    }
    EXPECT_TRUE(vm && vmk && up);
}

TEST_F(portagent_host, ThePortIndexMapOnTheRunningDataPath)
{
    EXPECT_NE(hostproc::ctl("vnic add vm1.eth0 backend=mem mac=00:50:56:00:00:31 dvport=18 pg=pg-web").find("ok\n"), std::string::npos);
    ASSERT_EQ(qk_dpa_call_indirect_simple(846, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0), 0u);
    ASSERT_EQ(qk_pixm_agent_init(), 0);
    EXPECT_EQ(count_of(170), 1u);

    EXPECT_EQ(qk_ifindex_to_lltl(lveth(989)), 1039u);
    EXPECT_EQ(qk_ifindex_to_lltl(lveth(990)), 0u);
    EXPECT_EQ(qk_ifindex_to_lltl(eth(31)), 49u);
    EXPECT_EQ(qk_ifindex_to_lltl(eth(32)), 0u);
    EXPECT_EQ(qk_ifindex_to_lltl(lveth(3, 6)), 0u) << "another slot";
    EXPECT_EQ(qk_ifindex_to_lltl(eth(3, 6)), 0u);

    // The vNIC's port (LTL 50): its vEth index is bound in the data path and
    // unbound on detach.
    uint32_t v = veth(4097);
    ASSERT_EQ(qk_attach_veth(lveth(0), v), 0);
    uint32_t lltl = 0;
    EXPECT_EQ(qk_dpa_call_indirect1(145, v, QK_DPA_FLAG_OUT, &lltl, 4, nullptr), 0u);
    EXPECT_EQ(lltl, 50u);
    EXPECT_EQ(qk_ifindex_to_lltl(v), 50u);
    EXPECT_EQ(qk_detach_veth(v), 0);
    lltl = 0;
    qk_dpa_call_indirect1(145, v, QK_DPA_FLAG_OUT, &lltl, 4, nullptr);
    EXPECT_EQ(lltl, 0u);
    EXPECT_EQ(qk_ifindex_to_lltl(v), 0u);

    // Local vEth port 990 has no LTL: its vEth is bound to none (not 1040,
    // the first port channel's), and the reset answers the data path's clear.
    uint32_t w = veth(4098);
    EXPECT_EQ(qk_attach_veth(lveth(990), w), 0);
    lltl = 0;
    qk_dpa_call_indirect1(145, w, QK_DPA_FLAG_OUT, &lltl, 4, nullptr);
    EXPECT_EQ(lltl, 0u);
    EXPECT_EQ(qk_ifindex_to_lltl(w), 0u);
    uint32_t x = veth(4099);
    ASSERT_EQ(qk_attach_veth(lveth(5), x), 0);
    lltl = 0;
    EXPECT_EQ(qk_dpa_call_indirect1(145, x, QK_DPA_FLAG_OUT, &lltl, 4, nullptr), 0u);
    EXPECT_EQ(lltl, 55u);
    EXPECT_EQ(qk_pixm_hsw_reset(), 0u);
    uint32_t lw = 0;
    EXPECT_EQ(qk_veth_to_lveth(x, &lw), 1);
    lltl = 0;
    qk_dpa_call_indirect1(145, x, QK_DPA_FLAG_OUT, &lltl, 4, nullptr);
    EXPECT_EQ(lltl, 0u) << "the data path's binding cleared too";

    // Forwarding on an access port joins the VLAN's domain; a trunk is left
    // alone; an internal port changes state and not membership.
    calls(syshost::bridge_domain_script(100));
    uint32_t bd = hwbd_of(100);
    ASSERT_NE(bd, 0u);
    std::string members = "qk_get_bd_port_count key=" + std::to_string(bd) + " out=4";
    calls("qk_set_port_mode key=50 u32@0=0\nqk_set_port_native_vlan key=50 u32@0=100\n"
          "qk_set_port_cbl_state key=50 u16@0=100 u8@2=0 u16@4=0\n");
    // An empty domain answers a count of -1.
    uint32_t before = word(members);
    if (before == 0xFFFFFFFFu)
        before = 0;
    EXPECT_EQ(qk_pixm_set_cbl_state(50, 100, 1, 0), 0);
    EXPECT_EQ(word(members), before + 1);
    EXPECT_EQ(cbl(50, 100), 1);
    EXPECT_EQ(qk_pixm_set_cbl_state(50, 100, 0, 0), 0);
    EXPECT_EQ(word(members), before);
    EXPECT_EQ(cbl(50, 100), 0);
    ASSERT_EQ(qk_pixm_set_cbl_state(50, 100, 1, 0), 0);
    before = word(members);

    calls(syshost::trunk_script(51, {100}) + "qk_set_port_cbl_state key=51 u16@0=100 u8@2=0 u16@4=0\n");
    before = word(members);
    EXPECT_EQ(qk_pixm_set_cbl_state(51, 100, 1, 0), 0);
    EXPECT_EQ(word(members), before);
    EXPECT_EQ(cbl(51, 100), 0) << "a trunk port is left alone";

    calls("qk_set_port_mode key=5 u32@0=0\nqk_set_port_cbl_state key=5 u16@0=100 u8@2=0 u16@4=0\n");
    EXPECT_EQ(qk_pixm_set_cbl_state(5, 100, 1, 0), 0);
    EXPECT_EQ(cbl(5, 100), 1);
    EXPECT_EQ(word(members), before);
    qk_pixm_agent_exit();
}
