// Attach records: port connect and notify-up, the detach and attach-update
// builders, the client-name classes and the port information services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <hsw/qk_dp_notify.h>

#include "qs_fixture.h"
#include "portev/qk_port_attach.h"
#include "hostport/qk_hostport_info.h"
#include "hostport/qk_hostport.h"
#include "portev/qk_port_events.h"
#include "portev/qk_port_bind.h"
#include "hostdata/qk_host_data.h"
#include "switch/qk_switch_hooks.h"

namespace {

// Two addresses that differ, so a test that puts one in the event and the other in the port table
// can tell which source a record's MAC was taken from.
const uint8_t MAC_VM[6] = {0x00, 0x50, 0x56, 0x9a, 0x00, 0x01};
const uint8_t MAC_UP[6] = {0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e};
const char *VM_UUID = "4210c1c6-7b9e-5a3f-8e2d-1f0e9d8c7b6a";

// Fixture for driving attaches in two stages: connect_vm leaves a port in the table without a MAC,
// and qvs_portset_notify_up, fed by machook, then supplies the MAC and DV port that let the attach
// go out. What was sent is read back through the mr double, whose dpa_status says whether the
// agent is up.
class QssnetAttach : public QssnetLoaded {
protected:
    // A virtual port connected in slot, linked up with its VM information
    // (the port-state hook's part), waiting for its MAC address.
    uint32_t connect_vm(uint32_t port_id, const char *client, const char *pg)
    {
        // Slots are handed out from 0 and a virtual port's LTL is 50 plus its slot, so the first
        // port a test connects is slot 0 with LTL 50 and the second is slot 1 with LTL 51.
        uint32_t slot = qk_get_unused_port_number(port_id, 2);
        uint32_t ltl = qk_veth_port_table_add(slot, port_id, nullptr);
        // The VM information is stored by port ID, so it has to follow the add that puts this ID
        // in the table.
        qk_veth_port_update_vm_info(port_id, client, pg, VM_UUID);
        return ltl;
    }

    qvs_machook_t machook(uint32_t port_id, const uint8_t *mac, int32_t dvport = 77, const char *client = "")
    {
        // Zeroed first, so a null mac means an all-zero address in the event. Virtual ports and
        // uplinks treat that case differently.
        qvs_machook_t r{};
        r.port_id = port_id;
        if (mac)
            memcpy(r.mac, mac, 6);
        r.dvport = dvport;
        snprintf(r.client_name, sizeof(r.client_name), "%s", client);
        return r;
    }

    // Reads the record by raw offset, which also reaches bytes that have no named field. A failing
    // ASSERT here leaves only this helper; the calling test goes on.
    static void expect_zero(const qk_attach_notify_t &r, size_t off, size_t len)
    {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&r) + off;
        for (size_t i = 0; i < len; i++)
            ASSERT_EQ(p[i], 0) << "byte " << off + i;
    }
};

TEST_F(QssnetAttach, VmAttachWaitsForTheAgentAndGoesOutOnce)
{
    uint32_t ltl = connect_vm(0x400, "web01.eth2", "vm-pg");
    ASSERT_EQ(ltl, 50u);
    qvs_machook_t rec = machook(0x400, MAC_VM);

    // Agent down: the MAC and the DV port are recorded, nothing is sent.
    qvs_portset_notify_up(&rec);
    EXPECT_TRUE(mr::sent().empty());
    EXPECT_EQ(qk_veth_entry(0)->attach_status, QK_ATTACH_STATUS_DPA_DOWN);
    EXPECT_EQ(memcmp(mr::st().ports[50].mac, MAC_VM, 6), 0);
    EXPECT_EQ(qk_veth_entry(0)->hdr.dv_port, 77);

    // The agent asks for every connected port.
    mr::st().dpa_status = 1;
    // This call gets no event, so the MAC and DV port 77 checked below can only come from what the
    // earlier call recorded while the agent was down.
    EXPECT_EQ(qssnet_notify_all_connected_ports(), 0);
    auto atts = mr::attaches();
    ASSERT_EQ(atts.size(), 1u);
    const qk_attach_notify_t &a = atts[0];
    EXPECT_EQ(a.attach_op, QK_ATTACH_OP_ATTACH_VM);
    EXPECT_EQ(a.uuid_type, QK_ATTACH_UUID_VM);
    EXPECT_STREQ(a.vm_uuid, VM_UUID);
    EXPECT_EQ(a.alias_type, 2u);
    EXPECT_EQ(a.attached, 1u);
    EXPECT_EQ(a.kind, 3u);
    EXPECT_EQ(a.conn_type, QK_ATTACH_CONN_VM);
    // Client name "web01.eth2" is split: the digits after ".eth" become adapter number 2 and the
    // part before it becomes the VM name.
    EXPECT_EQ(a.nic_num, 2u);
    EXPECT_STREQ(a.vm_name, "web01");
    EXPECT_STREQ(a.profile_alias, "vm-pg");
    EXPECT_EQ((uint32_t)a.port_index, 0u);
    EXPECT_EQ((uint32_t)a.ds_port, 77u);
    EXPECT_EQ(memcmp(a.mac, MAC_VM, 6), 0);
    EXPECT_STREQ(a.ds_uuid, trq_double().switch_uuid.c_str());
    // The ranges checked from here on are those this attach leaves empty. For example, 372 + 76 +
    // 81 + 81 = 610 is where the 400 bytes of statistics begin, and those end at 1010, leaving the
    // last 12 of the 1022 bytes.
    expect_zero(a, 6, 1);
    expect_zero(a, 8, 3);
    expect_zero(a, 35, 96);
    expect_zero(a, 372, 76 + 81 + 81);
    expect_zero(a, 1010, 12);
    EXPECT_EQ(qk_veth_entry(0)->attach_status, QK_ATTACH_STATUS_SENT);
    EXPECT_EQ(qvs_pod_seq_flag[0], 4u);

    // A later MAC update of the attached port only changes its address.
    qvs_machook_t again = machook(0x400, MAC_UP);
    // The port is already attached, so the count stays at one attach although the address in the
    // port table is replaced.
    qvs_portset_notify_up(&again);
    EXPECT_EQ(mr::attaches().size(), 1u);
    EXPECT_EQ(memcmp(mr::st().ports[50].mac, MAC_UP, 6), 0);
}

TEST_F(QssnetAttach, ClientNameClassesOnAttach)
{
    // A prefix alone does not decide the class: "vmk1a" has a letter after its digit and is taken
    // for a VM adapter with number 255, while a bare "vmk" is still a host kernel NIC with number
    // 0. In these rows flag 0x02 goes with port group "system-pg" and 0x08 with "vtep-pg"; the
    // plain "pg" rows expect 0.
    mr::st().dpa_status = 1;
    struct {
        const char *client;
        const char *pg;
        uint8_t conn, nic, uuid_type, flags;
        const char *vm_name;
    } cases[] = {
        {"vmk1", "system-pg", QK_ATTACH_CONN_VMK, 1, QK_ATTACH_UUID_HOST, 0x02, "vmk1"},
        {"vswif7", "pg", QK_ATTACH_CONN_VSWIF, 7, QK_ATTACH_UUID_HOST, 0, "vswif7"},
        {"vmk", "pg", QK_ATTACH_CONN_VMK, 0, QK_ATTACH_UUID_HOST, 0, "vmk"},
        {"vmk1a", "vtep-pg", QK_ATTACH_CONN_VM, 255, QK_ATTACH_UUID_VM, 0x08, "vmk1a"},
        {"Network adapter ethernet12", "pg", QK_ATTACH_CONN_VM, 12, QK_ATTACH_UUID_VM, 0, "Network adapter"},
        {"web-server7", "pg", QK_ATTACH_CONN_VM, 255, QK_ATTACH_UUID_VM, 0, "web-server7"},
    };
    uint32_t port = 0x500;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.client);
        // Ports of earlier rows stay connected, so each row takes a new port ID and slot, and the
        // sent list is emptied to make the count of one attach hold per row.
        mr::st().sent.clear();
        connect_vm(port, c.client, c.pg);
        qvs_machook_t rec = machook(port, MAC_VM);
        qvs_portset_notify_up(&rec);
        auto atts = mr::attaches();
        ASSERT_EQ(atts.size(), 1u);
        EXPECT_EQ(atts[0].conn_type, c.conn);
        EXPECT_EQ(atts[0].nic_num, c.nic);
        EXPECT_EQ(atts[0].uuid_type, c.uuid_type);
        EXPECT_EQ(atts[0].flags, c.flags);
        EXPECT_STREQ(atts[0].vm_name, c.vm_name);
        // connect_vm stored VM_UUID for these ports too, yet a host-type record must carry the
        // host's own UUID.
        if (c.uuid_type == QK_ATTACH_UUID_HOST) {
            EXPECT_STREQ(atts[0].vm_uuid, mr::st().host_uuid.c_str());
        }
        port++;
    }
}

TEST_F(QssnetAttach, FailedAttachesStayWaiting)
{
    mr::st().dpa_status = 1;
    // No profile: status 5, still waiting, tried again on the next call.
    connect_vm(0x600, "vm1.eth0", "");
    qvs_machook_t rec = machook(0x600, MAC_VM);
    qvs_portset_notify_up(&rec);
    EXPECT_TRUE(mr::attaches().empty());
    EXPECT_EQ(qk_veth_entry(0)->attach_status, QK_ATTACH_STATUS_NO_PROFILE);
    EXPECT_EQ(qk_veth_entry(0)->hdr.attached, 0u);
    // With attached at 0 and mac_wait still 1, the port remains eligible, which is why the same
    // event succeeds once a profile name is present.
    EXPECT_EQ(qk_veth_entry(0)->hdr.mac_wait, 1u);
    // Writes the name straight into the entry, so nothing but the missing profile changes between
    // the two tries.
    snprintf(qk_veth_entry(0)->hdr.pg_name, 81, "%s", "pg");
    qvs_portset_notify_up(&rec);
    EXPECT_EQ(mr::attaches().size(), 1u);

    // A MAC that is zero everywhere: status 4 and POD sequence flag 3.
    connect_vm(0x601, "vm2.eth0", "pg");
    // A zero address is refused for a virtual port, whereas an uplink falls back on the port
    // table's MAC. Port 0x600 still holds slot 0, so this port's status and sequence flag are at
    // index 1.
    qvs_machook_t zero = machook(0x601, nullptr);
    qvs_portset_notify_up(&zero);
    EXPECT_EQ(qk_veth_entry(1)->attach_status, QK_ATTACH_STATUS_ZERO_MAC);
    EXPECT_EQ(qvs_pod_seq_flag[1], 3u);

    // A failed hand-over leaves the port attached with status 6.
    mr::st().attach_result = -1;
    connect_vm(0x602, "vm3.eth0", "pg");
    qvs_machook_t r3 = machook(0x602, MAC_VM);
    qvs_portset_notify_up(&r3);
    EXPECT_EQ(qk_veth_entry(2)->attach_status, QK_ATTACH_STATUS_SEND_FAILED);
    // Unlike the missing-profile case, the port counts as attached even though the hand-over
    // returned -1; only the status tells of the failure.
    EXPECT_EQ(qk_veth_entry(2)->hdr.attached, 1u);

    // A control device's port gets no notification.
    mr::st().sent.clear();
    // The slot is filled by hand, with the LTL that goes with it: control slot s has LTL 8 + s, so
    // slot 0 has 8.
    qk_veth_ctldev_t &c = qk_veth_ctldev_table[0];
    c.hdr.port_id = 0x777;
    c.hdr.in_use = 1;
    c.hdr.ltl = 8;
    qvs_machook_t cd = machook(0x777, MAC_VM);
    qvs_portset_notify_up(&cd);
    EXPECT_TRUE(mr::sent().empty());
}

TEST_F(QssnetAttach, UplinkAttachThenPortSpeed)
{
    // The uplink's slot comes from the number in its name and its LTL is 18 plus the slot, so
    // "vmnic3" is slot 3 and LTL 21.
    ASSERT_EQ(qk_phys_port_table_add(0x30, MAC_UP, "vmnic3"), 21u);
    qk_phys_port_update_vm_info(0x30, "vmnic3", "uplink-pg");
    qvs_machook_t rec = machook(0x30, nullptr, 12);  // the port table's MAC is used
    // Agent down: a zero MAC leaves the port's MAC alone, nothing is sent.
    qvs_portset_notify_up(&rec);
    EXPECT_TRUE(mr::sent().empty());
    EXPECT_EQ(qk_phys_port_table[3].attach_status, QK_ATTACH_STATUS_DPA_DOWN);
    EXPECT_EQ(memcmp(mr::st().ports[21].mac, MAC_UP, 6), 0);
    mr::st().dpa_status = 1;
    // The try made while the agent was down did not use up the uplink's one attempt, so the same
    // event now goes through.
    qvs_portset_notify_up(&rec);
    auto sent = mr::sent();
    ASSERT_EQ(sent.size(), 2u);
    // Order matters here: the 1022-byte attach comes first, then the port-speed notification,
    // whose whole payload is the 4-byte LTL.
    EXPECT_EQ(sent[0].type, 2u);
    ASSERT_EQ(sent[0].data.size(), 1022u);
    EXPECT_EQ(sent[1].type, 23u);
    ASSERT_EQ(sent[1].data.size(), 4u);
    uint32_t ltl;
    memcpy(&ltl, sent[1].data.data(), 4);
    EXPECT_EQ(ltl, 21u);
    qk_attach_notify_t a = mr::attaches()[0];
    EXPECT_EQ(a.conn_type, QK_ATTACH_CONN_UPLINK);
    // The number in "vmnic3" is not used as an adapter number: an uplink's attach carries 255, and
    // the 3 appears only as port_index, which is the slot and not the LTL.
    EXPECT_EQ(a.nic_num, 255u);
    EXPECT_EQ((uint32_t)a.port_index, 3u);
    EXPECT_EQ(a.uuid_type, QK_ATTACH_UUID_HOST);
    EXPECT_EQ((uint32_t)a.ds_port, 12u);
    EXPECT_STREQ(a.vm_name, "vmnic3");
    EXPECT_STREQ(a.profile_alias, "uplink-pg");
    EXPECT_EQ(memcmp(a.mac, MAC_UP, 6), 0);

    // Tried once per clearing of the mark.
    qvs_portset_notify_up(&rec);
    // The first successful try set the entry's attach_sent mark, so this repeat adds nothing. The
    // call below clears the mark and adds one attach and one speed notification, 2 + 2 = 4.
    EXPECT_EQ(mr::sent().size(), 2u);
    // The agent's call for every port clears the mark: attach and speed again.
    EXPECT_EQ(qssnet_notify_all_connected_ports(), 0);
    EXPECT_EQ(mr::sent().size(), 4u);
}

TEST_F(QssnetAttach, UplinkWithoutMacIsNotRetried)
{
    mr::st().dpa_status = 1;
    ASSERT_EQ(qk_phys_port_table_add(0x31, MAC_UP, "vmnic4"), 22u);
    // With a zero MAC in the event and no valid entry in the port table, neither source can give
    // an address.
    mr::st().ports[22].valid = false;  // unknown to the port table
    qvs_machook_t rec = machook(0x31, nullptr);
    qvs_portset_notify_up(&rec);
    EXPECT_TRUE(mr::sent().empty());
    EXPECT_EQ(qk_phys_port_table[4].attach_status, QK_ATTACH_STATUS_NO_MAC);
    qvs_portset_notify_up(&rec);
    EXPECT_TRUE(mr::sent().empty());
    // A try that fails for want of a MAC still sets the mark, so the second call stops there. That
    // differs from a try with the agent down, which leaves the uplink free to be sent later.
    EXPECT_EQ(qk_phys_port_table[4].attach_sent, 1u);
}

TEST_F(QssnetAttach, Detaches)
{
    ASSERT_EQ(qk_phys_port_table_add(0x30, MAC_UP, "vmnic3"), 21u);
    qk_phys_port_update_vm_info(0x30, "vmnic3", "uplink-pg");
    // The uplink is made a member of a port channel, whose LTL the detach must report in pc_ltl.
    mr::st().ports[21].pc_known = true;
    mr::st().ports[21].pc_ltl = 1041;
    qvs_portstate_t ps{};
    ps.port_id = 0x30;
    memcpy(ps.mac, MAC_UP, 6);
    // The first argument is the slot, not the LTL; the event supplies the MAC address.
    qvs_send_physical_detach(3, &ps);
    qk_attach_notify_t a = mr::attaches().back();
    EXPECT_EQ(a.attach_op, QK_ATTACH_OP_DETACH_VM);
    EXPECT_EQ((uint32_t)a.port_index, 3u);
    EXPECT_EQ(a.conn_type, QK_ATTACH_CONN_UPLINK);
    // A detach carries adapter number 0, where the attach of an uplink has 255.
    EXPECT_EQ(a.nic_num, 0u);
    EXPECT_EQ(a.uuid_type, QK_ATTACH_UUID_HOST);
    EXPECT_EQ(a.attached, 0u);
    EXPECT_EQ((uint32_t)a.pc_ltl, 1041u);
    EXPECT_EQ((uint32_t)a.ds_port, 0u);
    EXPECT_STREQ(a.vm_name, "vmnic3");

    connect_vm(0x40, "vmk2", "pg");
    connect_vm(0x41, "web01.eth1", "pg");
    mr::st().ports[51].segment = 5001;
    // ps still describes uplink 0x30, yet the record names "vmk2": a virtual detach picks its port
    // by the slot argument.
    qvs_send_detach(0, &ps);
    a = mr::attaches().back();
    EXPECT_EQ(a.conn_type, QK_ATTACH_CONN_VMK);
    EXPECT_EQ(a.flags, 0u);
    EXPECT_EQ(a.nic_num, 0u);
    EXPECT_EQ(a.uuid_type, QK_ATTACH_UUID_HOST);
    EXPECT_STREQ(a.vm_name, "vmk2");
    qvs_send_detach(1, &ps);
    a = mr::attaches().back();
    EXPECT_EQ(a.conn_type, QK_ATTACH_CONN_VM);
    EXPECT_EQ(a.uuid_type, QK_ATTACH_UUID_VM);
    // The detach keeps the whole client name; only the attach cuts off the ".eth1" part.
    EXPECT_STREQ(a.vm_name, "web01.eth1");
    EXPECT_EQ((uint32_t)a.port_segment, 5001u);
    // This port never went through an attach, so the status seen here was set by the detach
    // itself.
    EXPECT_EQ(qk_veth_entry(1)->attach_status, QK_ATTACH_STATUS_SENT);
}

TEST_F(QssnetAttach, AttachUpdate)
{
    qk_attach_notify_t r;
    // An unknown port is reported by the all-ones return value, and the null buffer on the next
    // line gives the same answer for that port.
    EXPECT_EQ(qvs_populate_attach_data_veth(0x999, VM_UUID, &r), 0xFFFFFFFFu);
    EXPECT_EQ(qvs_populate_attach_data_veth(0x999, VM_UUID, nullptr), 0xFFFFFFFFu);
    connect_vm(0x40, "vm1.eth0", "pg");
    // The update takes the address from the port table. No notify-up has run for this port, so the
    // test puts one there.
    memcpy(mr::st().ports[50].mac, MAC_VM, 6);
    ASSERT_EQ(qvs_populate_attach_data_veth(0x40, nullptr, &r), 0u);
    EXPECT_EQ(r.attach_op, QK_ATTACH_OP_UPDATE_VM);
    EXPECT_EQ(r.uuid_type, QK_ATTACH_UUID_VM);
    // Without a UUID from the caller the host's is filled in, but the type still says VM.
    EXPECT_STREQ(r.vm_uuid, mr::st().host_uuid.c_str());
    EXPECT_EQ(r.conn_type, QK_ATTACH_CONN_VM);
    EXPECT_EQ(r.nic_num, 255u);
    EXPECT_STREQ(r.vm_name, "");
    EXPECT_EQ(memcmp(r.mac, MAC_VM, 6), 0);
    ASSERT_EQ(qvs_populate_attach_data_veth(0x40, VM_UUID, &r), 0u);
    EXPECT_STREQ(r.vm_uuid, VM_UUID);
}

TEST_F(QssnetAttach, SwitchUuidIsReadOnceAndRetriedAfterAFailure)
{
    qk_attach_notify_t r{};
    trq_double().switch_uuid_result = -1;
    EXPECT_NE(qk_attach_fill_switch_uuid(&r), 0u);
    EXPECT_STREQ(r.ds_uuid, "");
    trq_double().switch_uuid_result = 0;
    EXPECT_EQ(qk_attach_fill_switch_uuid(&r), 0u);
    EXPECT_EQ(qk_attach_fill_switch_uuid(&r), 0u);
    EXPECT_STREQ(r.ds_uuid, trq_double().switch_uuid.c_str());
    // Three calls make two reads: the failed one, which is not remembered, and the first good one.
    // The third call is answered from the value kept since then.
    EXPECT_EQ(trq_double().switch_uuid_reads, 2u);
}

TEST_F(QssnetAttach, AdapterNameSplit)
{
    // A number counts only when it follows an "eth" or "ethernet" part with a name before it, so
    // "web-server7" and ".eth3" stay whole with 255. The number is stored in 8 bits: "big.eth300"
    // gives 300 - 256 = 44.
    struct {
        const char *in, *out;
        uint8_t nic;
    } cases[] = {
        {"vm1.eth0", "vm1", 0},
        {"Network adapter ethernet12", "Network adapter", 12},
        {"web-server7", "web-server7", 255},
        {"7", "7", 255},
        {".eth3", ".eth3", 255},
        {"big.eth300", "big", 44},
        {"", "", 255},
    };
    for (const auto &c : cases) {
        qk_attach_notify_t r{};
        snprintf(r.vm_name, sizeof(r.vm_name), "%s", c.in);
        qk_attach_split_adapter_name(&r);
        EXPECT_STREQ(r.vm_name, c.out) << c.in;
        EXPECT_EQ(r.nic_num, c.nic) << c.in;
        EXPECT_EQ(r.conn_type, QK_ATTACH_CONN_VM);
    }
}

TEST_F(QssnetAttach, PortInformationServices)
{
    ASSERT_EQ(qk_phys_port_table_add(0x30, MAC_UP, "vmnic3"), 21u);
    qk_phys_port_update_vm_info(0x30, "vmnic3", "pg");
    EXPECT_EQ(qvs_set_internal_port_speed(0x30, 10000), 0);
    EXPECT_EQ(qk_phys_port_table[3].speed, 10000u);
    EXPECT_EQ(qvs_set_internal_port_duplex(0x30, 1), 0);
    // No port has ID 0x31, so the call fails and must leave the speed of slot 3 as it was.
    EXPECT_EQ(qvs_set_internal_port_speed(0x31, 100), -1);
    EXPECT_EQ(qk_phys_port_table[3].speed, 10000u);

    EXPECT_EQ(qssnet_get_l2arp_ltl(), 0u);
    // An LTL alone is not enough: the service answers 0 until the slot is also marked in use.
    qk_veth_ctldev_table[8].hdr.ltl = 16;
    EXPECT_EQ(qssnet_get_l2arp_ltl(), 0u);  // not in use
    qk_veth_ctldev_table[8].hdr.in_use = 1;
    EXPECT_EQ(qssnet_get_l2arp_ltl(), 16u);

    // The port-query answer takes names up to its room, then refuses.
    qk_port_query_t q{};
    EXPECT_EQ(qvs_port_query_add_phys_port(21, &q, sizeof(q)), 0u);
    EXPECT_EQ(q.numUplinks, 1u);
    EXPECT_STREQ(q.uplinkNames[0], "vmnic3");
    // LTL 22 would be slot 4, which holds no uplink here, so the query is refused with the same
    // code as a full answer.
    EXPECT_EQ(qvs_port_query_add_phys_port(22, &q, sizeof(q)), 0xbad0001u);
    // The count is set by hand to reach both limits: 32 names fill the list, and with one name
    // counted a buffer of 12 + 32 = 44 bytes has no room for a second, although the structure
    // itself is larger.
    q.numUplinks = 32;
    EXPECT_EQ(qvs_port_query_add_phys_port(21, &q, sizeof(q)), 0xbad0001u);
    q.numUplinks = 1;
    EXPECT_EQ(qvs_port_query_add_phys_port(21, &q, 12 + 32), 0xbad0001u);

    char path[100];
    uint32_t len = 0;
    EXPECT_EQ(qk_platform_get_srg_path(path, &len), 0);
    // The length returned includes the terminating zero.
    EXPECT_EQ(len, strlen(path) + 1);
    // rfind starting at position 0 can match only at the front, so this is a prefix test.
    EXPECT_EQ(std::string(path).rfind("/opt/orvalis/", 0), 0u);
    EXPECT_EQ(qk_platform_get_srg_path(nullptr, &len), -1);

    mr::st().sent.clear();
    qk_platform_get_ip(60, "vxlan0", 1);
    auto sent = mr::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 27u);
    // The payload is LTL 60 alone, as 4 bytes with the low byte first; the interface name and the
    // last argument are not in it.
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>({60, 0, 0, 0}));
}

TEST_F(QssnetAttach, HostProfileIscsiPinning)
{
    // One mapping pairs vmk number 1 with vmnic number 3, so a port whose client name is "vmk1" is
    // pinned to "vmnic3".
    qk_iscsi_pinn_info_t map{};
    map.count = 1;
    map.vmk[0] = 1;
    map.vmnic[0] = 3;
    ASSERT_EQ(qk_set_hostprof_iscsipinning(0, &map), 0u);
    connect_vm(0x50, "vmk1", "pg");
    qvs_portstate_t ps{};
    ps.port_id = 0x50;
    EXPECT_EQ(qvs_apply_hostprof_iscsipinning(&ps), 0);
    EXPECT_STREQ(mr::st().ports[50].pinned, "vmnic3");
    EXPECT_EQ(mr::st().ports[50].pin_source, 2u);
    // A pinning restored from the port's state property is kept.
    mr::st().ports[50].pin_source = 1;
    snprintf(mr::st().ports[50].pinned, 64, "%s", "vmnic9");
    EXPECT_EQ(qvs_apply_hostprof_iscsipinning(&ps), 0);
    EXPECT_STREQ(mr::st().ports[50].pinned, "vmnic9");
    // Nothing is connected under this ID, so there is no port to pin and the call fails.
    ps.port_id = 0x51;
    EXPECT_EQ(qvs_apply_hostprof_iscsipinning(&ps), -1);
}

TEST_F(QssnetAttach, TrunkCblState)
{
    // Bitmaps of these LTLs are found at the LTL less 1008: 1043 uses entry 35 and 1040 entry 32.
    mr::port_entry &pc = mr::st().ports[1043];
    pc.valid = true;
    qk_set_trunk_cbl_state(1043, 100, 1);
    const auto &b = mr::st().uplink_cbl[35];
    EXPECT_EQ(b.bits[12], 0x08);  // bit 100: byte 12, 0x80 >> 4
    qk_set_trunk_cbl_state(1043, 100, 0);
    EXPECT_EQ(b.bits[12], 0);
    qk_set_trunk_cbl_state(1040, 7, 1);  // not in use
    EXPECT_EQ(mr::st().uplink_cbl[32].bits[0], 0);
    qk_set_trunk_cbl_state(7, 7, 1);
    EXPECT_EQ(mr::st().port_cbl[7].bits[0], 0);
    qk_set_trunk_cbl_state(60, 9, 1);  // virtual port: under its lock
    // VLAN 9 is byte 9 / 8 = 1 and bit 9 % 8 = 1 from the top, 0x80 >> 1 = 0x40.
    EXPECT_EQ(mr::st().port_cbl[60].bits[1], 0x40);
    // The lock taken for the virtual port must have been given back.
    EXPECT_EQ(mr::st().port_locks, 0u);
}

// --- Whole records ------------------------------------------------------------------------

// A record as the agent reads it: 1022 bytes, all zero but for the fields
// put at their offsets (integers in host order, strings cut to the field).
struct record_bytes {
    // Starts at zero, so an offset that a test does not put is itself a check that the record has
    // nothing there.
    uint8_t b[1022] = {};
    record_bytes &u8(size_t off, uint8_t v)
    {
        b[off] = v;
        return *this;
    }
    record_bytes &u32(size_t off, uint32_t v)
    {
        // Copied bytewise because the record is packed: its integers lie at odd offsets such as
        // 15, 19 and 23.
        memcpy(b + off, &v, 4);
        return *this;
    }
    record_bytes &str(size_t off, size_t field, const char *s)
    {
        // At most field - 1 characters are copied, so the last byte stays zero as terminator: a
        // 100-character name in the 81-byte profile field leaves 80.
        memcpy(b + off, s, std::min(strlen(s), field - 1));
        return *this;
    }
    record_bytes &raw(size_t off, const uint8_t *p, size_t n)
    {
        memcpy(b + off, p, n);
        return *this;
    }
    // Bytes 0..4 and the fields every record of this layer carries.
    record_bytes &head(uint8_t op, uint8_t uuid_type, uint32_t index, const uint8_t *mac, uint8_t conn, uint8_t nic)
    {
        // Byte 3 is the attached mark, 0 for a detach and 1 for an attach or update.
        u8(0, op).u8(1, uuid_type).u8(2, 2).u8(3, op == QK_ATTACH_OP_DETACH_VM ? 0 : 1).u8(4, 3);
        u32(19, index).raw(27, mac, 6).u8(33, conn).u8(34, nic);
        return str(243, 48, trq_double().switch_uuid.c_str());
    }
};

void expect_record(const uint8_t *got, const record_bytes &want)
{
    // Compares all 1022 bytes, so got must point at that many. It stops at the first difference,
    // whose offset tells which field is wrong.
    for (size_t i = 0; i < sizeof(want.b); i++)
        ASSERT_EQ(got[i], want.b[i]) << "first difference at byte " << i;
}

// Leaves junk where the next call's locals will lie, so that a field copied
// from a partly set local buffer shows.
__attribute__((noinline)) void dirty_stack()
{
    // volatile keeps the writes from being dropped, and noinline gives the array a frame of its
    // own that is released on return. The call under test must follow at once, or another call
    // would overwrite the junk.
    volatile uint8_t junk[32768];
    for (size_t i = 0; i < sizeof(junk); i++)
        junk[i] = 0xA5;
}

std::string repeat(char c, size_t n, const char *suffix = "")
{
    // n is the whole length with the suffix, so it must not be smaller than the suffix, or the
    // unsigned subtraction wraps. For 63 and ".eth7" it gives 58 letters plus 5 characters.
    return std::string(n - strlen(suffix), c) + suffix;
}

class QssnetAttachRecord : public QssnetAttach {
protected:
    uint8_t stats[400];

    void SetUp() override
    {
        QssnetAttach::SetUp();
        for (size_t i = 0; i < sizeof(stats); i++)
            stats[i] = (uint8_t)(i * 7 + 1);
        mr::st().dpa_status = 1;
    }

    void give_stats(uint32_t ltl) { memcpy(mr::st().ports[ltl].stats, stats, sizeof(stats)); }

    const uint8_t *last_sent(uint32_t type)
    {
        // The copy is kept in the member because the returned pointer leads into it; the pointer
        // holds until the next call of this method.
        last = mr::sent();
        // Searches from the newest back, so an uplink's attach is found although a port-speed
        // notification follows it. Testing i before decrementing lets the unsigned index end at 0.
        for (size_t i = last.size(); i-- > 0;)
            if (last[i].type == type) {
                EXPECT_EQ(last[i].data.size(), 1022u);
                // A record of the wrong size yields null, which makes the caller skip a comparison
                // that would read past its end.
                return last[i].data.size() == 1022 ? last[i].data.data() : nullptr;
            }
        ADD_FAILURE() << "no notification " << type;
        return nullptr;
    }

private:
    std::vector<mr::notification> last;
};

// Attach and detach of virtual ports, a VM adapter and a host kernel NIC,
// with names that fill their fields and names that do not.
TEST_F(QssnetAttachRecord, VirtualPortAttachAndDetach)
{
    const std::string full_vm = repeat('v', 63, ".eth7");       // cut to 58 characters
    // 3 + 59 + 1 = 63 characters, the most a 64-byte name field holds. The number is read as 5
    // despite its leading zeros.
    const std::string full_vmk = "vmk" + std::string(59, '0') + "5";
    const std::string full_pg = repeat('p', 80);
    const std::string long_pg = repeat('q', 100);                 // longer than the field
    const std::string full_uuid = repeat('u', 47);
    struct {
        const char *what;
        std::string client, pg, uuid;
        uint8_t conn, nic, uuid_type;
        std::string attach_name;  // vm_name of the attach
        std::string detach_name;  // and of the detach
    } cases[] = {
        {"VM adapter, short names", "web01.eth2", "vm-pg", VM_UUID, QK_ATTACH_CONN_VM, 2, QK_ATTACH_UUID_VM, "web01",
         "web01.eth2"},
        {"VM adapter, full names", full_vm, full_pg, full_uuid, QK_ATTACH_CONN_VM, 7, QK_ATTACH_UUID_VM,
         full_vm.substr(0, 58), full_vm},
        {"VM adapter without suffix", "db", long_pg, VM_UUID, QK_ATTACH_CONN_VM, 255, QK_ATTACH_UUID_VM, "db", "db"},
        {"host kernel NIC", "vmk1", "vmk-pg", VM_UUID, QK_ATTACH_CONN_VMK, 1, QK_ATTACH_UUID_HOST, "vmk1", "vmk1"},
        {"host kernel NIC, full names", full_vmk, full_pg, VM_UUID, QK_ATTACH_CONN_VMK, 5, QK_ATTACH_UUID_HOST,
         full_vmk, full_vmk},
    };
    uint32_t port = 0x700;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t slot = qk_get_unused_port_number(port, 2);
        uint32_t ltl = qk_veth_port_table_add(slot, port, nullptr);
        ASSERT_EQ(ltl, 50 + slot);
        qk_veth_port_update_vm_info(port, c.client.c_str(), c.pg.c_str(), c.uuid.c_str());
        give_stats(ltl);
        // Set before the attach as well, yet only the detach is expected to carry it, at offset
        // 1018.
        mr::st().ports[ltl].segment = 6000 + slot;
        const char *uuid = c.uuid_type == QK_ATTACH_UUID_VM ? c.uuid.c_str() : mr::st().host_uuid.c_str();

        qvs_machook_t rec = machook(port, MAC_VM, 0x1234);
        dirty_stack();
        qvs_portset_notify_up(&rec);
        record_bytes want;
        want.head(QK_ATTACH_OP_ATTACH_VM, c.uuid_type, slot, MAC_VM, c.conn, c.nic)
            .u32(15, 0x1234)
            .str(131, 48, uuid)
            .str(179, 64, c.attach_name.c_str())
            .str(291, 81, c.pg.c_str())
            .raw(610, stats, 400);
        if (const uint8_t *got = last_sent(2))
            expect_record(got, want);

        qvs_portstate_t ps{};
        ps.port_id = port;
        // The attach used MAC_VM, so finding MAC_UP in the detach proves that its address comes
        // from the port-state event and not from the port table.
        memcpy(ps.mac, MAC_UP, 6);
        dirty_stack();
        qvs_send_detach(slot, &ps);
        record_bytes gone;
        // Against the attach, the detach has adapter number 0, the uncut client name, no DV port
        // at offset 15 and the segment at the end.
        gone.head(QK_ATTACH_OP_DETACH_VM, c.uuid_type, slot, MAC_UP, c.conn, 0)
            .str(131, 48, uuid)
            .str(179, 64, c.detach_name.c_str())
            .str(291, 81, c.pg.c_str())
            .raw(610, stats, 400)
            .u32(1018, 6000 + slot);
        if (const uint8_t *got = last_sent(2))
            expect_record(got, gone);
        port++;
    }
}

TEST_F(QssnetAttachRecord, UplinkAttachAndDetach)
{
    const std::string full_pg = repeat('u', 80);
    struct {
        const char *name;
        std::string pg;
        uint32_t slot;
    } cases[] = {{"vmnic3", "uplink-pg", 3}, {"vmnic12", full_pg, 12}};
    uint32_t port = 0x30;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t ltl = 18 + c.slot;
        ASSERT_EQ(qk_phys_port_table_add(port, MAC_UP, c.name), ltl);
        qk_phys_port_update_vm_info(port, c.name, c.pg.c_str());
        give_stats(ltl);
        // The port channel is known before the attach, but the attach leaves offset 23 zero; only
        // the detach reports 1042 there.
        mr::st().ports[ltl].pc_known = true;
        mr::st().ports[ltl].pc_ltl = 1042;

        qvs_machook_t rec = machook(port, MAC_UP, 0x99);
        dirty_stack();
        qvs_portset_notify_up(&rec);
        record_bytes want;
        want.head(QK_ATTACH_OP_ATTACH_VM, QK_ATTACH_UUID_HOST, c.slot, MAC_UP, QK_ATTACH_CONN_UPLINK, 255)
            .u32(15, 0x99)
            .str(131, 48, mr::st().host_uuid.c_str())
            .str(179, 64, c.name)
            .str(291, 81, c.pg.c_str())
            .raw(610, stats, 400);
        if (const uint8_t *got = last_sent(2))
            expect_record(got, want);

        qvs_portstate_t ps{};
        ps.port_id = port;
        memcpy(ps.mac, MAC_VM, 6);
        dirty_stack();
        qvs_send_physical_detach(c.slot, &ps);
        record_bytes gone;
        gone.head(QK_ATTACH_OP_DETACH_VM, QK_ATTACH_UUID_HOST, c.slot, MAC_VM, QK_ATTACH_CONN_UPLINK, 0)
            .u32(23, 1042)
            .str(131, 48, mr::st().host_uuid.c_str())
            .str(179, 64, c.name)
            .str(291, 81, c.pg.c_str())
            .raw(610, stats, 400);
        if (const uint8_t *got = last_sent(2))
            expect_record(got, gone);
        port++;
    }
}

// The attach update of a VM adapter and of a host kernel NIC (an uplink has
// none): the record starts clean whatever the caller's buffer held.
TEST_F(QssnetAttachRecord, AttachUpdate)
{
    const std::string full_uuid = repeat('w', 60);  // cut to 47 characters
    struct {
        const char *client;
        const char *uuid;  // nullptr: none given
        std::string want_uuid;
    } cases[] = {
        {"web01.eth2", VM_UUID, VM_UUID},
        {"vmk3", nullptr, mr::st().host_uuid},
        {"web02.eth0", full_uuid.c_str(), full_uuid.substr(0, 47)},
    };
    uint32_t port = 0x800;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.client);
        uint32_t slot = qk_get_unused_port_number(port, 2);
        uint32_t ltl = qk_veth_port_table_add(slot, port, nullptr);
        qk_veth_port_update_vm_info(port, c.client, "pg", VM_UUID);
        // Set directly, since no notify-up has run that would have recorded a DV port.
        qk_veth_entry(slot)->hdr.dv_port = 4321;
        memcpy(mr::st().ports[ltl].mac, MAC_VM, 6);
        qk_attach_notify_t r;
        // Filled with junk so that a byte the builder neither clears nor sets fails the
        // comparison.
        memset(&r, 0xA5, sizeof(r));
        ASSERT_EQ(qvs_populate_attach_data_veth(port, c.uuid, &r), 0u);
        record_bytes want;
        // The update does not look at the client name: even "vmk3" is described as a VM adapter
        // with number 255, and the name and profile fields stay empty.
        want.head(QK_ATTACH_OP_UPDATE_VM, QK_ATTACH_UUID_VM, slot, MAC_VM, QK_ATTACH_CONN_VM, 255)
            .u32(15, 4321)
            .str(131, 48, c.want_uuid.c_str());
        expect_record(reinterpret_cast<const uint8_t *>(&r), want);
        port++;
    }
    ASSERT_EQ(qk_phys_port_table_add(0x31, MAC_UP, "vmnic4"), 22u);
    qk_attach_notify_t r;
    // This uplink is in the physical table, but the builder knows only virtual ports and refuses
    // it like an unknown ID.
    EXPECT_EQ(qvs_populate_attach_data_veth(0x31, VM_UUID, &r), 0xFFFFFFFFu);
}

}  // namespace
