// LACP against Open vSwitch: a user-space bond with lacp=active (netdev
// datapath, in a network namespace of its own) on one end of a veth pair;
// the uplink's frames are read and written on the other end. The PDUs Open
// vSwitch sends fill the uplink's cache and, offloaded, reach the agent; the
// agent's PDU sent out of the uplink makes Open vSwitch see us as its
// partner; tshark's lacp dissector reads the frame we sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "ctl_pcap.h"
#include "netns.h"
#include "ovs_dummy.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched.h"
#include "pipeline_host.h"
#include "pt_fixture.h"
#include "raw_socket.h"
#include "uplink/qk_uplink_lacp.h"
#include "uplink/qk_uplink.h"

namespace {

constexpr uint32_t UPLINK = 18;
const uint8_t OUR_SYS[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x27};

// Filled by on_lacp and cleared in SetUp. It sits outside the fixture because the notification
// takes a plain function, which has no fixture object to write to.
std::vector<qk_lacp_pdu_notify> heard;
// The payload arrives untyped and is copied, so the test can read it after the call has returned.
void on_lacp(const void *p)
{
    qk_lacp_pdu_notify n;
    std::memcpy(&n, p, sizeof n);
    heard.push_back(n);
}

// Lower-case hex with colons, to compare as text with what ovs-appctl and tshark print: OUR_SYS
// becomes 02:00:00:00:00:27. The 17 characters and the terminator fill the buffer exactly.
std::string mac_text(const uint8_t *m)
{
    char b[18];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// The value of "key: " in the text after the first occurrence of `from`.
std::string field_after(const std::string &text, const std::string &from, const std::string &key)
{
    size_t at = text.find(from);
    if (at == std::string::npos)
        return "";
    // The first match after `from` wins, and the search does not stop at the end of that section.
    // A missing section or key gives an empty string.
    at = text.find(key, at);
    if (at == std::string::npos)
        return "";
    at += key.size();
    // Without a closing newline the length becomes huge and substr clips it to the end of the
    // text.
    return text.substr(at, text.find('\n', at) - at);
}

// Runs the LACP code in the test process against a real Open vSwitch. Frames cross between them
// only when the test reads or writes the raw socket, and contexts the code sends out collect on
// `run`.
class LacpOvs : public pt::PortTable {
  protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (!ovsd::installed())
            GTEST_SKIP() << "Open vSwitch (openvswitch-switch) is not installed";
        th::platform_up();
        ASSERT_EQ(qk_packet_init(), 0);
        pt::PortTable::SetUp();
        // TearDown runs even after a skip or a failed SetUp; this flag tells it whether there are
        // modules to take down.
        up = true;
        // The LACP code works on the fixture's own vector, so the pointer is set before the init
        // and cleared again in TearDown, before the vector goes away.
        qk_lacp_set_db_ptr(table.data());
        qk_lacp_db_init();
        create(UPLINK, QK_PORT_TYPE_PHYS);
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x12};
        std::memcpy(entry(UPLINK)->mac_addr, mac, 6);
        qk_ctx_list_init(&run);
        heard.clear();
        ASSERT_EQ(qk_notify_init(), 0u);
        ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_LACP_PDU, on_lacp, 0), 0);

        ns = scope.add_namespace("lacp");
        ASSERT_FALSE(ns.empty());
        veth = scope.add_veth("lacp", ns);
        ASSERT_FALSE(veth.here.empty());
        sock = std::make_unique<netns::raw_socket>(veth.here);
        ASSERT_GE(sock->fd(), 0);
        ASSERT_TRUE(start_ovs()) << why;
    }
    void TearDown() override
    {
        // The switch daemon is a client of the database server, so it is stopped first. Each flag
        // is set only once its daemon has started.
        if (ovs_up)
            ovsd::run("ovs-appctl -t " + dir + "/vsd.ctl exit");
        if (db_up)
            ovsd::run("ovs-appctl -t " + dir + "/db.ctl exit");
        if (!dir.empty()) {
            // The daemons may still be removing their own files as they exit.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
        sock.reset();
        if (!up)
            return;
        qk_dp_unregister_notification(QK_DP_NOTIFY_LACP_PDU, on_lacp);
        qk_notify_exit();
        // A test that stopped early may leave contexts queued here. The next pointer is read first
        // because release frees the context that holds it.
        for (qk_packet_context *c = run.head; c;) {
            qk_packet_context *next = c->next;
            release(c);
            c = next;
        }
        qk_lacp_set_db_ptr(nullptr);
        pt::PortTable::TearDown();
        qk_packet_exit();
        th::platform_down();
    }
    // On failure `why` keeps the start of the command and its output; start_ovs stops at the first
    // failing step, so that is the one SetUp reports.
    bool step(const std::string &cmd)
    {
        int st = 0;
        std::string out = ovsd::run(cmd, &st);
        if (st != 0)
            why = cmd.substr(0, 40) + ": " + out;
        return st == 0;
    }
    bool start_ovs()
    {
        char tmpl[] = "/tmp/hsw-ovsl-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        // Set only once the directory exists, since TearDown deletes whatever `dir` names.
        dir = tmpl;
        std::string env = "env OVS_RUNDIR=" + dir + " OVS_LOGDIR=" + dir + " OVS_DBDIR=" + dir + " ";
        if (!step(env + "ovsdb-tool create " + dir + "/conf.db /usr/share/openvswitch/vswitch.ovsschema") ||
            !step(env + "ovsdb-server --detach --no-chdir --pidfile=" + dir + "/db.pid --unixctl=" + dir +
                  "/db.ctl --remote=punix:" + dir + "/db.sock --log-file=" + dir + "/db.log " + dir + "/conf.db"))
            return false;
        // Set at once, so that the server is stopped even if a later step fails.
        db_up = true;
        // No switch daemon runs yet, so without --no-wait the init would wait for one until the
        // timeout. Only ovs-vswitchd enters the namespace; it still reaches the database, because
        // a Unix socket path is not tied to a network namespace.
        if (!step(vsctl() + " --no-wait init") ||
            !step("ip netns exec " + ns + " " + env +
                  "ovs-vswitchd --enable-dummy --disable-system --detach --no-chdir --pidfile=" + dir +
                  "/vsd.pid --unixctl=" + dir + "/vsd.ctl --log-file=" + dir + "/vsd.log unix:" + dir + "/db.sock"))
            return false;
        ovs_up = true;
        // A bond needs two interfaces, so the dummy d1 joins the veth end. Without --no-wait the
        // command returns after the daemon has applied the configuration.
        return step(vsctl() + " add-br br0 -- set bridge br0 datapath-type=netdev -- add-bond br0 bond0 " +
                    veth.there + " d1 lacp=active other_config:lacp-time=fast -- set interface d1 type=dummy");
    }
    std::string vsctl() const { return "ovs-vsctl --db=unix:" + dir + "/db.sock --timeout=20"; }
    std::string lacp_show() const { return ovsd::run("ovs-appctl -t " + dir + "/vsd.ctl lacp/show bond0"); }

    // The next LACP frame from Open vSwitch, within timeout_ms (1 s PDUs).
    std::vector<uint8_t> next_pdu(int timeout_ms = 4000)
    {
        // Bytes 12 and 13 follow the two MAC addresses and hold the EtherType; other traffic on
        // the pair is passed over.
        return sock->next(timeout_ms, [](const uint8_t *f, size_t) { return f[12] == 0x88 && f[13] == 0x09; });
    }
    // Wraps a frame as if it had entered at port `src`. The caller releases the context.
    qk_packet_context *ctx(const std::vector<uint8_t> &frame, uint32_t src)
    {
        qk_packet_context *c = qk_alloc_packet();
        qk_packet_setup_context(c, th::packet(frame), src);
        std::memcpy(c->da, frame.data(), 6);
        std::memcpy(c->sa, frame.data() + 6, 6);
        c->active_list = c->completion_list = &run;
        return c;
    }
    static void release(qk_packet_context *c)
    {
        if (c->platform_pkt)
            qk_platform_free_packet(c->platform_pkt);
        qk_free_packet(c);
    }

    // Declared before the socket and so destroyed after it.
    netns::scope scope;
    std::string ns, dir, why;
    netns::veth_pair veth;
    std::unique_ptr<netns::raw_socket> sock;
    bool up = false, db_up = false, ovs_up = false;
    std::vector<qk_lacp_port_t> table = std::vector<qk_lacp_port_t>(QK_LACP_NUM_PORTS);
    qk_ctx_list run{};
};

TEST_F(LacpOvs, TheCacheAndOffloadFollowOpenVswitchAndItTakesUsAsPartner)
{
    // Open vSwitch's PDU on the uplink, offloaded: cached and handed to the
    // agent with Open vSwitch's own view of itself.
    std::vector<uint8_t> theirs = next_pdu();
    ASSERT_EQ(theirs.size(), QK_LACP_FRAME_LEN);
    lacp_offload_enabled = 1;
    qk_packet_context *c = ctx(theirs, UPLINK);
    EXPECT_EQ(qk_proc_lacp_pdu(c, 0, nullptr), 1u);
    release(c);
    std::string show = lacp_show();
    std::string sys_id = field_after(show, "---- bond0 ----", "sys_id: ");
    ASSERT_FALSE(sys_id.empty()) << show;
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].ltl, UPLINK);
    EXPECT_EQ(mac_text(heard[0].pdu.actor.sys_mac), sys_id);
    EXPECT_EQ(std::to_string(heard[0].pdu.actor.sys_priority), field_after(show, "---- bond0 ----", "sys_priority: "));
    qk_lacp_port_t *rec = qk_lacp_get_port(UPLINK);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(mac_text(rec->upstream_pdu.actor.sys_mac), sys_id);
    // The cached MAC is the Ethernet source, bytes 6 to 11 of the frame, not the system ID inside
    // the PDU.
    EXPECT_EQ(std::vector<uint8_t>(rec->upstream_mac, rec->upstream_mac + 6),
              std::vector<uint8_t>(theirs.begin() + 6, theirs.begin() + 12));
    uint8_t record[QK_LACP_PORT_RECORD_LEN];
    ASSERT_EQ(qk_get_lacp_port_info(UPLINK, record), 0u);
    // Two 28-byte blocks are skipped, then 4 bytes into the third: offset 60.
    EXPECT_EQ(mac_text(record + 2 * 28 + 4), sys_id);  // the upstream actor block

    // The agent's PDU for the uplink (actor port 1: LTL 18), answering Open
    // vSwitch's actor, sent out of the uplink until Open vSwitch shows us
    // as its partner.
    qk_lacp_pdu_info ours{};
    ours.actor.sys_priority = 0x8000;
    std::memcpy(ours.actor.sys_mac, OUR_SYS, 6);
    ours.actor.key = 0x21;
    ours.actor.port_priority = 0xff;
    ours.actor.port_number = 1;
    ours.actor.state = 0x3f;
    // Echoing its actor block back lets Open vSwitch recognise itself as our partner.
    ours.partner = rec->upstream_pdu.actor;
    // The source address stays zero here; the check on `sent` below shows that the uplink's MAC is
    // filled in on the way out.
    std::vector<uint8_t> frame(QK_LACP_FRAME_LEN, 0);
    std::memcpy(frame.data(), qk_lacp_dmac, 6);
    frame[12] = 0x88;
    frame[13] = 0x09;
    ASSERT_EQ(qk_lacp_encode_pdu(&ours, frame.data() + 14, QK_LACP_PDU_LEN), 0);
    std::vector<uint8_t> sent;
    std::string partner;
    for (int round = 0; round < 6 && partner != mac_text(OUR_SYS); round++) {
        // The source port marks this as the agent's frame, to be sent out rather than cached.
        qk_packet_context *a = ctx(frame, QK_LTL_LACP_INDEX);
        EXPECT_EQ(qk_lacp_input(a), 1u);
        release(a);
        ASSERT_NE(run.head, nullptr);
        qk_packet_context *out = run.head;
        // Empties the list, so the next round finds its own frame at the head and TearDown does
        // not release this one again.
        qk_ctx_list_init(&run);
        EXPECT_EQ(out->dest_ltl, UPLINK);
        sent = th::bytes(out->platform_pkt);
        release(out);
        ASSERT_EQ(send(sock->fd(), sent.data(), sent.size(), 0), (ssize_t)sent.size());
        next_pdu();  // Open vSwitch's next PDU: it has run its machines again
        partner = field_after(lacp_show(), "member: " + veth.there, "partner sys_id: ");
    }
    EXPECT_EQ(partner, mac_text(OUR_SYS)) << lacp_show();
    EXPECT_EQ(field_after(lacp_show(), "member: " + veth.there, "partner port_id: "), "1");
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 6, sent.begin() + 12),
              std::vector<uint8_t>(entry(UPLINK)->mac_addr, entry(UPLINK)->mac_addr + 6));

    // tshark reads the frame that left the uplink.
    if (!ctl_have_tshark())
        return;
    std::string path =
        (std::filesystem::temp_directory_path() / ("lacp-ovs-" + std::to_string(getpid()) + ".pcap")).string();
    ASSERT_TRUE(ctl_write_pcap(path, {sent}));
    auto lines = ctl_tshark_fields(path, {"lacp.actor.sysid", "lacp.actor.port", "lacp.partner.sysid"});
    std::string verbose = ctl_tshark_verbose(path);
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), 1u);
    // One line per frame with the fields joined by bars: our system ID, port 1, then Open
    // vSwitch's system ID.
    EXPECT_EQ(lines[0], mac_text(OUR_SYS) + "|1|" + sys_id);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos);
}

}  // namespace
