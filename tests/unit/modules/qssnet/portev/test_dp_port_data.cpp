// Port data in host properties through the host's property store: the
// port-data hook's polls, gets and sets, the change notification, and a
// port's configuration text across restarts of the host.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <hsw/qk_attach_notify.h>
#include <hsw/qk_dp_notify.h>
#include <hsw/qvs_trq_prop.h>

#include "dvs/dvs_prop.h"
#include "pe_host.h"
#include "trq_internal.h"

namespace {

const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0x21, 0x22, 0x23};

uint16_t get16(const uint8_t *b, size_t off)
{
    uint16_t v;
    memcpy(&v, b + off, 2);
    return v;
}

class dp_port_data : public pe_host {
protected:
    vmk_SwitchPortID port = 0;
    uint32_t ltl = 0;

    void SetUp() override
    {
        pe_host::SetUp();
        port = add_vnic("vm1.eth0", VM_MAC, "17");
        ltl = ltl_of(port);
        ASSERT_EQ(ltl, 50u);
    }

    int32_t hook(uint32_t event, void *data, uint32_t *len) { return qvs_port_data(event, port, data, len); }
};

TEST_F(dp_port_data, polls_report_their_lengths)
{
    uint32_t len = 7;
    EXPECT_EQ(hook(QK_PD_IFINDEX_POLL, nullptr, &len), 0);
    EXPECT_EQ(len, 100u);
    len = 0;
    pe::st().config_poll = 0;
    EXPECT_EQ(hook(QK_PD_CONFIG_POLL, nullptr, &len), 0);
    EXPECT_EQ(len, 4096u);
    EXPECT_EQ(hook(QK_PD_STATE_POLL, nullptr, &len), 0);
    EXPECT_EQ(len, 1024u);
    // The firewall poll with the firewall off: -1, the length left alone.
    len = 5;
    EXPECT_EQ(hook(QK_PD_DFW_POLL, nullptr, &len), -1);
    EXPECT_EQ(len, 5u);
    pe::st().dfw_enabled = true;
    pe::st().ports[ltl].dfw = std::string(300, 'f');
    EXPECT_EQ(hook(QK_PD_DFW_POLL, nullptr, &len), 0);
    EXPECT_EQ(len, 300u);
    // Unknown ports; a missing length pointer; events past 16.
    len = 3;
    EXPECT_EQ(qvs_port_data(QK_PD_IFINDEX_POLL, 0x7777, nullptr, &len), 0);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(qvs_port_data(QK_PD_STATE_POLL, 0x7777, nullptr, &len), -1);
    EXPECT_EQ(hook(QK_PD_STATE_POLL, nullptr, nullptr), -1);
    EXPECT_EQ(hook(17, nullptr, &len), 0);
}

TEST_F(dp_port_data, vlan_record_of_a_trunk_port)
{
    pe::port &p = pe::st().ports[ltl];
    p.mode = QK_PORT_MODE_TRUNK;
    p.native_vlan = 5;
    for (uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 20u, 30u})
        pe::st().vlan_bd[v] = 100 + v;
    for (uint32_t v = 1; v <= 10; v++)
        p.forwarding.insert(v);
    p.forwarding.insert(20);
    uint32_t len = 0;
    ASSERT_EQ(hook(QK_PD_VLAN_POLL, nullptr, &len), 0);
    EXPECT_EQ(len, 20u);
    uint8_t rec[20] = {};
    len = sizeof(rec);
    ASSERT_EQ(hook(QK_PD_VLAN_GET, rec, &len), 0);
    EXPECT_EQ(get16(rec, 0), 5);
    EXPECT_EQ(get16(rec, 2), 2);
    EXPECT_EQ(get16(rec, 4), 1);
    EXPECT_EQ(get16(rec, 6), 10);
    EXPECT_EQ(get16(rec, 8), 20);
    EXPECT_EQ(get16(rec, 10), 20);
    // Room for one range: the count is still 2.
    uint8_t small[8] = {};
    len = sizeof(small);
    ASSERT_EQ(hook(QK_PD_VLAN_GET, small, &len), 0);
    EXPECT_EQ(get16(small, 2), 2);
    EXPECT_EQ(get16(small, 6), 10);
    // Access port: native VLAN, no ranges.
    p.mode = QK_PORT_MODE_ACCESS;
    len = 0;
    ASSERT_EQ(hook(QK_PD_VLAN_POLL, nullptr, &len), 0);
    EXPECT_EQ(len, 12u);
    len = sizeof(rec);
    ASSERT_EQ(hook(QK_PD_VLAN_GET, rec, &len), 0);
    EXPECT_EQ(get16(rec, 0), 5);
    EXPECT_EQ(get16(rec, 2), 0);
    len = 3;
    EXPECT_EQ(hook(QK_PD_VLAN_GET, rec, &len), -1);
}

TEST_F(dp_port_data, statistics_round_trip)
{
    pe::port &p = pe::st().ports[ltl];
    p.stats.rx_ucast_pkts = 101, p.stats.rx_mcast_pkts = 102, p.stats.rx_bcast_pkts = 103;
    p.stats.rx_ucast_bytes = 105, p.stats.rx_mcast_bytes = 106, p.stats.rx_bcast_bytes = 107;
    p.stats.rx_drops = 108;
    p.stats.tx_ucast_pkts = 201, p.stats.tx_mcast_pkts = 202, p.stats.tx_bcast_pkts = 203;
    p.stats.tx_ucast_bytes = 205, p.stats.tx_mcast_bytes = 206, p.stats.tx_bcast_bytes = 207;
    p.stats.tx_drops = 208;
    uint8_t rec[128];
    uint32_t len = sizeof(rec);
    ASSERT_EQ(hook(QK_PD_STATS_GET, rec, &len), 0);
    uint64_t slot0, slot12, slot15;
    memcpy(&slot0, rec, 8);
    memcpy(&slot12, rec + 96, 8);
    memcpy(&slot15, rec + 120, 8);
    EXPECT_EQ(slot0, p.stats.rx_ucast_pkts);
    EXPECT_EQ(slot12, p.stats.rx_drops);
    EXPECT_EQ(slot15, (uint64_t)port + QK_PD_STATS_MARKER);
    // Set back: the class counters and drops return, totals are their sums.
    p.stats = qk_port_stats_t();
    ASSERT_EQ(hook(QK_PD_STATS_SET, rec, &len), 0);
    EXPECT_EQ(p.stats.rx_ucast_pkts, 101u);
    EXPECT_EQ(p.stats.tx_bcast_bytes, 207u);
    EXPECT_EQ(p.stats.rx_pkts, 101u + 102u + 103u);
    EXPECT_EQ(p.stats.tx_bytes, 205u + 206u + 207u);
    EXPECT_EQ(p.stats.tx_drops, 208u);
    // A record of another port clears the counters.
    uint64_t other = port + 1 + QK_PD_STATS_MARKER;
    memcpy(rec + 120, &other, 8);
    ASSERT_EQ(hook(QK_PD_STATS_SET, rec, &len), 0);
    EXPECT_EQ(p.stats.rx_ucast_pkts, 0u);
    len = 127;
    EXPECT_EQ(hook(QK_PD_STATS_GET, rec, &len), -1);
}

TEST_F(dp_port_data, interface_index_and_blob_sets)
{
    // Through the host: a refused interface-index update is refused to the
    // host and not kept.
    ASSERT_EQ(dvs_prop_port_set(port, QVS_PROP_PORT_IFINDEX, "ifx=1", 6), VMK_OK);
    EXPECT_EQ(pe::st().ports[ltl].ifindex, "ifx=1");
    EXPECT_EQ(qk_port_prop_flags[0][QKPOD_KIND_IFINDEX], 1);
    pe::st().ports[ltl].ifindex_update_fails = true;
    EXPECT_EQ(dvs_prop_port_set(port, QVS_PROP_PORT_IFINDEX, "ifx=2", 6), 0xbad0007u);
    std::string kept;
    ASSERT_EQ(dvs_prop_port_get(port, QVS_PROP_PORT_IFINDEX, &kept), VMK_OK);
    EXPECT_EQ(kept, std::string("ifx=1", 6));

    ASSERT_EQ(dvs_prop_port_set(port, QVS_PROP_PORT_CONFIG, "TLVS", 5), VMK_OK);
    EXPECT_EQ(pe::st().ports[ltl].pod_config, std::string("TLVS", 5));
    EXPECT_EQ(qk_port_prop_flags[0][QKPOD_KIND_CONFIG], 1);
    ASSERT_EQ(dvs_prop_port_set(port, QVS_PROP_PORT_STATE, "ST", 3), VMK_OK);
    EXPECT_EQ(pe::st().ports[ltl].pod_state, std::string("ST", 3));
    // Link down clears the record of what the host wrote.
    ASSERT_EQ(dvs_port_set_link(port, VMK_FALSE, 0, 0), VMK_OK);
    EXPECT_EQ(qk_port_prop_flags[0][QKPOD_KIND_CONFIG], 0);
    EXPECT_EQ(qk_veth_entry(0)->enabled, QK_VETH_NOT_ENABLED);
}

TEST_F(dp_port_data, a_changed_state_is_read_once_and_announced_once)
{
    pe::st().ports[ltl].pod_state = "state=1";
    ASSERT_EQ(qk_platform_notify_pod_change(ltl, 0, QKPOD_KIND_STATE), 0);
    uint32_t before = dvs_prop_port_notify_count(port);
    // The host polls the port: the state is read, the flag consumed, one
    // notification scheduled; it reads again after the notification.
    ASSERT_EQ(dvs_prop_port_poll(port), VMK_OK);
    // The helper's poll may take the flag at the same time: read it as it is taken.
    EXPECT_EQ(__atomic_load_n(&qk_veth_entry(0)->prop_flags[QKPOD_KIND_STATE], __ATOMIC_ACQUIRE), 0u);
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(dvs_prop_port_notify_count(port), before + 1);
    std::string kept;
    ASSERT_EQ(dvs_prop_port_get(port, QVS_PROP_PORT_STATE, &kept), VMK_OK);
    ASSERT_EQ(kept.size(), 1024u);
    EXPECT_EQ(kept.substr(0, 8), std::string("state=1\0", 8));
    // A second read schedules nothing.
    ASSERT_EQ(dvs_prop_port_poll(port), VMK_OK);
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(dvs_prop_port_notify_count(port), before + 1);
}

// The same for an uplink's configuration, the flag of its uplink entry.
TEST_F(dp_port_data, a_changed_uplink_configuration_is_announced_once)
{
    const uint8_t nic_mac[6] = {0x00, 0x1b, 0x21, 0x0a, 0x0b, 0x0c};
    vmk_SwitchPortID u = add_uplink("vmnic2", nic_mac);
    uint32_t ultl = ltl_of(u);
    ASSERT_TRUE(qk_ltl_is_physical(ultl));
    pe::st().ports[ultl].pod_config = "up=1";
    pe::st().config_poll = 0;
    ASSERT_EQ(qk_platform_notify_pod_change(ultl, 0, QKPOD_KIND_UPLINK_CONFIG), 0);
    uint32_t before = dvs_prop_port_notify_count(u);
    ASSERT_EQ(dvs_prop_port_poll(u), VMK_OK);
    EXPECT_EQ(__atomic_load_n(&qk_phys_port_table[ultl - 18].prop_flags[QKPOD_KIND_UPLINK_CONFIG], __ATOMIC_ACQUIRE),
              0u);
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(dvs_prop_port_notify_count(u), before + 1);
    ASSERT_EQ(dvs_prop_port_poll(u), VMK_OK);
    hsw_helper_drain(trq::helper);
    EXPECT_EQ(dvs_prop_port_notify_count(u), before + 1);
}

TEST_F(dp_port_data, vm_uuid_update_goes_to_the_agent)
{
    ASSERT_EQ(dvs_port_set_vm_uuid(port, "5009-new-uuid"), VMK_OK);
    auto upd = pe::sent(QK_DP_NOTIFY_ATTACH_UPDATE);
    ASSERT_EQ(upd.size(), 1u);
    EXPECT_EQ(upd[0].data.size(), sizeof(qk_attach_notify_t));
    qk_attach_notify_t rec;
    memcpy(&rec, upd[0].data.data(), sizeof(rec));
    EXPECT_EQ(std::string(rec.vm_uuid, strnlen(rec.vm_uuid, sizeof(rec.vm_uuid))), "5009-new-uuid");
    uint32_t len = 0;
    EXPECT_EQ(hook(QK_PD_VM_UUID, nullptr, &len), -1);
}

TEST_F(dp_port_data, property_written_record_and_seeding)
{
    qvs_set_port_prop_flag(60, 4, 1);
    EXPECT_EQ(qk_port_prop_flags[10][4], 1);
    qvs_set_port_prop_flag(60, 4, 2);   // not a truth value: nothing
    EXPECT_EQ(qk_port_prop_flags[10][4], 1);
    qvs_set_port_prop_flag(60, 5, 1);   // no such property
    EXPECT_EQ(qk_port_prop_flags[11][0], 0);
    qvs_set_port_prop_flag(18, 1, 1);   // not virtual
    // A firewall write is recorded like the others.
    char flows[] = "dfw";
    uint32_t len = sizeof(flows);
    ASSERT_EQ(hook(QK_PD_DFW_SET, flows, &len), 0);
    EXPECT_EQ(qk_port_prop_flags[0][QKPOD_KIND_DFW], 1);
    EXPECT_EQ(qvs_init_port_config(port, "", 0), -1);
    EXPECT_EQ(qvs_init_port_config(port, "init=0", 7), 0);
    EXPECT_EQ(qssnet_send_syslog(1, "HSW", "100%s of %n"), 0);
    ASSERT_FALSE(pe::st().syslogs.empty());
    EXPECT_EQ(pe::st().syslogs.back(), "100%s of %n");
}

// The configuration text the data path writes is read back identical after
// the host (every module and the switch) went away and came back, and the
// next connect hands it to the data path.
TEST_F(dp_port_data, configuration_text_survives_a_restart_of_the_host)
{
    std::string text = "qkpod:" + std::string(3000, 'x') + ":end";
    int ctx = 0;
    ASSERT_EQ(qvs_write_port_config(&ctx, port, text.c_str(), (int32_t)text.size()), 0);
    stop();
    pe::reset();
    start();
    port = add_vnic("vm1.eth0", VM_MAC, "17");
    std::vector<char> buf(4096, 'z');
    ASSERT_EQ(qvs_read_port_config(&ctx, port, buf.data(), 4096), 4096);
    EXPECT_EQ(std::string(buf.data(), text.size()), text);
    EXPECT_EQ(buf[text.size()], 0);
    EXPECT_EQ(pe::st().ports[ltl_of(port)].pod_config, text);
    // The data path restarts with the host kept: still there.
    {
        hsw_module_scope s(qssnet_id);
        cleanup_module();
    }
    {
        hsw_module_scope s(qssnet_id);
        ASSERT_EQ(init_module(), 0);
    }
    std::fill(buf.begin(), buf.end(), 'z');
    ASSERT_EQ(qvs_read_port_config(&ctx, port, buf.data(), 4096), 4096);
    EXPECT_EQ(std::string(buf.data(), text.size()), text);
}

// The same across a process: a host killed after the write, a new one
// reading.
TEST_F(dp_port_data, configuration_text_survives_a_killed_host_process)
{
    std::string text = "cfg-for-the-next-host";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int ctx = 0;
        char ok = qvs_write_port_config(&ctx, port, text.c_str(), (int32_t)text.size()) == 0 ? 1 : 0;
        if (write(fds[1], &ok, 1) != 1)
            _exit(3);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(fds[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    stop();
    start();
    port = add_vnic("vm1.eth0", VM_MAC, "17");
    int ctx = 0;
    std::vector<char> buf(4096);
    ASSERT_EQ(qvs_read_port_config(&ctx, port, buf.data(), 4096), 4096);
    EXPECT_STREQ(buf.data(), text.c_str());
}

}  // namespace
