// Error-disable, port security, IP and loop-detection configuration, feature
// conflicts and the small port services.
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "card/card_record.h"
#include "card/qk_card.h"
#include "bridge/qk_bridge_port.h"
#include "ft_fixture.h"
#include "porttable/qk_porttable_ops.h"

using namespace ft;

namespace {

// Copies the four bytes instead of casting the pointer, since a byte buffer gives no promise of
// alignment. The value is read in host byte order.
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// ---- Error-disable ----

TEST_F(Features, ErrDisableNotifiesTheDisableAndTheRecovery)
{
    using bytes = std::vector<uint8_t>;
    // Notification 43 bytes of the disable and the recovery of LTL 60 with
    // if_index 0x1111 and veth_if_index 0x2222: the disable names the
    // policy controller's index in mode 2, the recovery always the
    // supervisor's.
    const bytes disable_veth = {60, 0, 0, 0, 0x22, 0x22, 0, 0, 1, 2, 0, 0};
    // The LTL takes bytes 0 to 3 and the interface index bytes 4 to 7, both low byte first; byte 8
    // is the disabled flag and byte 9 the event. The pair 1, 2 reports event 2 as active, the pair
    // 0, 255 in the recovery reports none.
    const bytes disable_pc = {60, 0, 0, 0, 0x11, 0x11, 0, 0, 1, 2, 0, 0};
    const bytes recover = {60, 0, 0, 0, 0x22, 0x22, 0, 0, 0, 255, 0, 0};
    for (uint32_t mode : {1u, 2u}) {
        // Both modes run on the same LTL and the fixture collects notifications across them, so
        // the list is emptied for the indexes 0 and 1 below to mean this round's disable and
        // recovery.
        h().errdis.clear();
        pt::w().card_mode = mode;
        qk_port_entry_t *e = port(60, QK_PORT_TYPE_VIRT);
        e->if_index = 0x1111;
        e->veth_if_index = 0x2222;
        ASSERT_EQ(qk_err_disable_port(e, QK_ERR_DISABLE_EVENT_BPDUGUARD), 0u);
        qk_err_disable_rec_t rec{};
        ASSERT_EQ(qk_get_err_disable(60, &rec), 0u);
        EXPECT_EQ(rec.disabled, 1);
        EXPECT_EQ(rec.event, 2);
        ASSERT_EQ(qk_err_disable_port_up(60), 0u);
        ASSERT_EQ(qk_get_err_disable(60, &rec), 0u);
        EXPECT_EQ(rec.disabled, 0);
        EXPECT_EQ(rec.event, 255);
        // Fatal on purpose: the next two checks index the list and would read past its end if a
        // notification were absent.
        ASSERT_EQ(h().errdis.size(), 2u) << "mode " << mode;
        EXPECT_EQ(bytes(h().errdis[0].begin(), h().errdis[0].end()), mode == 2 ? disable_pc : disable_veth)
            << "mode " << mode;
        EXPECT_EQ(bytes(h().errdis[1].begin(), h().errdis[1].end()), recover) << "mode " << mode;
        // Not disabled any more: nothing to recover, nothing sent.
        ASSERT_EQ(qk_err_disable_port_up(60), 0u);
        EXPECT_EQ(h().errdis.size(), 2u);
    }
    EXPECT_EQ(qk_err_disable_port(nullptr, 2), 2u);
}

TEST_F(Features, ErrDisableRecoverAllListAndCount)
{
    // Ports are created in one order and disabled in another, neither of them ascending. Results
    // in LTL order therefore come from walking the table, not from the order of the calls.
    for (uint32_t ltl : {20u, 70u, 60u, 1040u})
        port(ltl, ltl >= 1040 ? QK_PORT_TYPE_PC : ltl < 50 ? QK_PORT_TYPE_PHYS : QK_PORT_TYPE_VIRT);
    // Valid but not disabled: it must appear neither in the counts nor in the list, and recovering
    // all ports must send nothing for it.
    port(61, QK_PORT_TYPE_VIRT);
    qk_err_disable_rec_t on{1, 7};
    for (uint32_t ltl : {70u, 1040u, 20u, 60u})
        ASSERT_EQ(qk_set_err_disable(ltl, &on), 0u);
    EXPECT_TRUE(h().errdis.empty()) << "op 905 does not notify";

    uint32_t count = 0;
    ASSERT_EQ(qk_get_err_disable_port_count(0, &count), 0u);
    EXPECT_EQ(count, 4u);
    ASSERT_EQ(qk_get_err_disable_port_count(1, &count), 0u);
    EXPECT_EQ(count, 3u) << "a non-zero key leaves the channels out";

    // Room for two of four: the first two in LTL order, the length shrunk.
    uint8_t buf[64];
    memset(buf, 0xee, sizeof buf);
    // Room for 21 bytes holds two whole 8-byte records. The remaining 5 bytes are not filled with
    // part of a third, so the length comes back as 16 and the 0xee at offset 16 survives.
    uint32_t len = 2 * 8 + 5;
    ASSERT_EQ(qk_get_err_disable_data(0, buf, &len), 0u);
    EXPECT_EQ(len, 16u);
    // In a record the LTL fills the first four bytes and the event is the fifth, so the second
    // record starts at offset 8.
    EXPECT_EQ(get32(buf), 20u);
    EXPECT_EQ(buf[4], 7);
    EXPECT_EQ(get32(buf + 8), 60u);
    EXPECT_EQ(buf[16], 0xee);
    // Room for more: all of them, the length the count.
    len = sizeof buf;
    ASSERT_EQ(qk_get_err_disable_data(0, buf, &len), 0u);
    EXPECT_EQ(len, 32u);
    // The fourth record starts at 3 * 8 = 24 and is the channel, the highest LTL of the four.
    EXPECT_EQ(get32(buf + 24), 1040u);
    EXPECT_EQ(qk_get_err_disable_data(0, nullptr, &len), 2u);

    // Neither 17 nor 62 was created here. Single recovery answers 2 for them, while a valid port
    // that is not disabled answers 0, as the test above shows.
    EXPECT_EQ(qk_err_disable_port_up(17), 2u);
    EXPECT_EQ(qk_err_disable_port_up(62), 2u);
    // The special key recovers the ports one by one in LTL order and sends a notification for
    // each, the channel included.
    ASSERT_EQ(qk_err_disable_port_up(QK_ERR_DISABLE_ALL), 0u);
    ASSERT_EQ(h().errdis.size(), 4u);
    uint32_t order[] = {20, 60, 70, 1040};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(get32(h().errdis[i].data()), order[i]);
    ASSERT_EQ(qk_get_err_disable_port_count(0, &count), 0u);
    EXPECT_EQ(count, 0u);
}

// ---- Port security ----

TEST_F(Features, PortSecuritySettersNeedPortSecurity)
{
    qk_port_entry_t *e = port(60, QK_PORT_TYPE_VIRT, "vm-eth0");
    // Cleared by hand so that the setters start from a port without port security, whatever flags
    // creation gave it.
    e->psec_flags = 0;
    uint32_t zero = 0, one = 1, max = 0x12345;
    // With the first member 1 a request sets the ageing type from the last member; with 0 it sets
    // the ageing time from the third. So absolute and inactive change the type, timed sets 300,
    // and none sets a time of 0.
    qk_psec_aging_req_t none{0, {}, 0, 0}, absolute{1, {}, 0, 1}, inactive{1, {}, 0, 2}, timed{0, {}, 300, 0};
    // Off: every setter answers 0 and changes nothing.
    EXPECT_EQ(qk_set_clear_ps_dsm(60, &zero), 0u);
    EXPECT_EQ(qk_set_ps_max_sec_addr_port(60, &max), 0u);
    EXPECT_EQ(qk_set_ps_aging_time_type_dyn_sec_addr_port(60, &none), 0u);
    EXPECT_EQ(qk_ps_enable_disable_sticky_sec_addr_port(60, &one), 0u);
    EXPECT_EQ(e->psec_flags, 0);
    EXPECT_EQ(e->psec_max_addr, 1) << "as created";
    uint8_t info[QK_PSEC_INFO_SIZE];
    EXPECT_EQ(qk_get_port_sec_info(60, info), 4u);
    EXPECT_EQ(qk_is_port_secure(60), 0u);

    // Sets bit 0x01, the one that the setters above found missing. Each flag value expected from
    // here on includes it.
    ASSERT_EQ(qk_set_clear_ps_enable(60, &one), 0u);
    struct {
        uint32_t (*set)(uint32_t, uint32_t *);
        uint32_t value;
        uint8_t flags;
    } steps[] = {
        {qk_set_clear_ps_dsm, 0, 0x03},
        {qk_set_clear_ps_dsm, 5, 0x01},
        {qk_ps_enable_disable_sticky_sec_addr_port, 1, 0x21},
        {qk_ps_enable_disable_sticky_sec_addr_port, 3, 0x21},
        {qk_ps_enable_disable_sticky_sec_addr_port, 2, 0x01},
    };
    // The steps build on each other and must run in this order. For dsm, 0 sets bit 0x02 and
    // another value clears it: 0x01, 0x03, 0x01. For sticky, 1 sets 0x20, 2 clears it, and 3
    // leaves the flags at 0x21.
    for (auto &s : steps) {
        ASSERT_EQ(s.set(60, &s.value), 0u);
        EXPECT_EQ(e->psec_flags, s.flags) << "value " << s.value;
    }
    ASSERT_EQ(qk_set_ps_max_sec_addr_port(60, &max), 0u);
    // The field keeps the low 16 bits of the request: 0x12345 becomes 0x2345, without an error.
    EXPECT_EQ(e->psec_max_addr, 0x2345);
    ASSERT_EQ(qk_set_ps_aging_time_type_dyn_sec_addr_port(60, &absolute), 0u);
    EXPECT_EQ(e->psec_flags, 0x05);
    ASSERT_EQ(qk_set_ps_aging_time_type_dyn_sec_addr_port(60, &inactive), 0u);
    // The type bits replace each other: 0x04 for absolute is dropped when 0x08 for inactive is
    // set, giving 0x09 and not 0x0d.
    EXPECT_EQ(e->psec_flags, 0x09);
    ASSERT_EQ(qk_set_ps_aging_time_type_dyn_sec_addr_port(60, &timed), 0u);
    uint32_t t = 0;
    ASSERT_EQ(qk_get_secure_port_timeout(60, &t), 0u);
    EXPECT_EQ(t, 300u);
    // Aging time 0: no ageing, no timeout.
    ASSERT_EQ(qk_set_ps_aging_time_type_dyn_sec_addr_port(60, &none), 0u);
    // A time of 0 adds bit 0x10 and leaves the type alone: 0x09 | 0x10 = 0x19.
    EXPECT_EQ(e->psec_flags, 0x19);
    EXPECT_EQ(qk_get_secure_port_timeout(60, &t), 4u);

    // The MAC table reads them through its port facts.
    EXPECT_EQ(qk_br_port_is_secure(60), 1);
    EXPECT_EQ(qk_br_portsec_flags(60), 0x19);
    EXPECT_EQ(qk_br_secure_port_timeout(60, &t), 4u);
    EXPECT_EQ(qk_br_port_is_secure(61), 0);

    // Port 61 does not exist and the buffer is null as well, so either could be refused. Answer 4
    // and not 2 shows which check comes first.
    EXPECT_EQ(qk_set_ps_aging_time_type_dyn_sec_addr_port(61, nullptr), 4u) << "the port is checked first";
    EXPECT_EQ(qk_set_ps_aging_time_type_dyn_sec_addr_port(60, nullptr), 2u);
    EXPECT_EQ(qk_set_clear_ps_dsm(60, nullptr), 2u);
    EXPECT_EQ(qk_set_clear_ps_dsm(1048, &zero), 4u);
}

TEST_F(Features, PortSecuritySummaryRecord)
{
    qk_port_entry_t *v = port(60, QK_PORT_TYPE_VIRT, "vm-eth0");
    // Created without a name: LTL 2 is reported as "aipc" all the same.
    qk_port_entry_t *a = port(2, QK_PORT_TYPE_VIRT);
    for (qk_port_entry_t *e : {v, a}) {
        // The bytes of each number differ from one another, so a swapped byte order or a shifted
        // field cannot match by accident.
        e->psec_flags = 0x25;
        e->psec_max_addr = 0x0102;
        e->psec_aging_time = 0x03040506;
        e->if_index = 0xa0b0c0d0;
        // The record reports the native VLAN of this cp_info copy, so 77 must show up at offset 8.
        e->cp_info.native_vlan = 77;
    }
    struct {
        uint32_t ltl;
        const char *name;
    } cases[] = {{60, "vm-eth0"}, {2, "aipc"}};
    for (auto &c : cases) {
        uint8_t info[QK_PSEC_INFO_SIZE];
        // Filled with a pattern that the expected record does not share, so a field that the
        // function leaves unwritten is noticed, including the zeros behind the name.
        memset(info, 0xee, sizeof info);
        ASSERT_EQ(qk_get_port_sec_info(c.ltl, info), 0u);
        uint8_t want[QK_PSEC_INFO_SIZE] = {};
        // The last three bytes, 81 to 83, are left as the caller had them. Expecting zeros there
        // would fail.
        memset(want + 81, 0xee, 3);
        want[0] = (uint8_t)c.ltl;
        want[4] = 0xd0, want[5] = 0xc0, want[6] = 0xb0, want[7] = 0xa0;
        want[8] = 77;
        // The name starts at offset 10 and its field runs up to the maximum at 74, which gives it
        // 64 bytes; what the name doesn't use must be zero.
        memcpy(want + 10, c.name, strlen(c.name));
        want[74] = 0x02, want[75] = 0x01;
        want[76] = 0x06, want[77] = 0x05, want[78] = 0x04, want[79] = 0x03;
        want[80] = 0x25;
        EXPECT_EQ(0, memcmp(info, want, sizeof want)) << c.name;
    }
}

TEST_F(Features, PortSecurityResetAndAllPortsDsm)
{
    qk_port_entry_t *v = port(60, QK_PORT_TYPE_VIRT);
    qk_port_entry_t *u = port(20, QK_PORT_TYPE_PHYS);
    for (qk_port_entry_t *e : {v, u}) {
        e->psec_flags = 0x01;
        e->psec_aging_time = 9;
        e->psec_max_addr = 9;
    }
    uint32_t zero = 0;
    // Value 0 sets bit 0x02, as in the setter for one port, so the virtual port goes from 0x01 to
    // 0x03 and the uplink keeps 0x01.
    ASSERT_EQ(qk_set_clear_ps_dsm_all_ports(0, &zero), 0u);
    EXPECT_EQ(v->psec_flags, 0x03);
    EXPECT_EQ(u->psec_flags, 0x01) << "only the virtual ports";
    EXPECT_EQ(qk_set_clear_ps_dsm_all_ports(0, nullptr), 2u);

    ASSERT_EQ(qk_psec_init(1, nullptr), 0u);
    EXPECT_EQ(v->psec_flags, 0x03) << "a non-zero key clears the secure MACs only";
    // Key 0 resets the uplink as well as the virtual port. The result 0x14 is the absolute type
    // 0x04 with the no-ageing bit 0x10; the enable bit 0x01 is gone.
    ASSERT_EQ(qk_psec_init(0, nullptr), 0u);
    for (qk_port_entry_t *e : {v, u}) {
        EXPECT_EQ(e->psec_flags, 0x14);
        EXPECT_EQ(e->psec_aging_time, 0u);
        EXPECT_EQ(e->psec_max_addr, 1);
    }
}

// ---- IP configuration and loop-detection exemptions ----

struct ipcfg {
    uint32_t flag;
    uint8_t ip[4], mask[4], gw[4];
};

TEST_F(Features, IpConfigRangesAndTheVtepRecord)
{
    port(60, QK_PORT_TYPE_VIRT);
    port(20, QK_PORT_TYPE_PHYS);
    port(1040, QK_PORT_TYPE_PC);
    ipcfg vtep{2, {10, 1, 2, 3}, {255, 255, 255, 0}, {10, 1, 2, 254}};
    ipcfg full{1, {10, 0, 0, 1}, {255, 0, 0, 0}, {10, 0, 0, 254}};
    struct {
        uint32_t ltl;
        ipcfg *cfg;
        uint32_t result;
    } cases[] = {
        {60, &full, 2}, {20, &vtep, 2}, {1040, &vtep, 2}, {61, &vtep, 4}, {60, nullptr, 2}, {60, &vtep, 0},
    };
    // The accepted case comes last and the refused ones must not reach the VTEP, so exactly one
    // update is expected after the loop.
    for (auto &c : cases)
        EXPECT_EQ(qk_set_port_ip_addr_cfg(c.ltl, c.cfg), c.result) << "ltl " << c.ltl;
    ASSERT_EQ(h().vtep.size(), 1u);
    std::array<uint32_t, 4> want{60, 0x0a010203, 0xffffff00, 0x0a0102fe};
    EXPECT_EQ(h().vtep[0], want);
    ipcfg back{};
    ASSERT_EQ(qk_get_port_ip_addr_cfg(60, &back), 0u);
    EXPECT_EQ(0, memcmp(&back, &vtep, sizeof back));

    // A failing VTEP update still stores the (cleared) configuration.
    h().vtep_rc = -1;
    ipcfg clear{};
    ASSERT_EQ(qk_set_port_ip_addr_cfg(60, &clear), 0u);
    ASSERT_EQ(qk_get_port_ip_addr_cfg(60, &back), 0u);
    EXPECT_EQ(back.flag, 0u);
    EXPECT_EQ(h().vtep.size(), 2u);
}

TEST_F(Features, LoopExemptionsCountPortsOnceAndClearAfterInvalidation)
{
    port(60, QK_PORT_TYPE_VIRT);
    port(61, QK_PORT_TYPE_VIRT);
    port(20, QK_PORT_TYPE_PHYS);
    // The protocol is a bit in the first byte. An all-zero configuration withdraws the exemption.
    uint8_t vrrp[QK_DIS_LOOP_CFG_SIZE] = {0x02}, hsrp[QK_DIS_LOOP_CFG_SIZE] = {0x08}, none[QK_DIS_LOOP_CFG_SIZE] = {};
    ASSERT_EQ(qk_set_port_dis_loop_cfg(60, vrrp), 0u);
    // VRRP, then HSRP, then VRRP on one port must count as one. Adding 1 for each VRRP request
    // would give 2, so the count has to follow the change from the port's former setting.
    ASSERT_EQ(qk_set_port_dis_loop_cfg(60, hsrp), 0u);
    ASSERT_EQ(qk_set_port_dis_loop_cfg(60, vrrp), 0u);
    EXPECT_EQ(qk_card_get_vrrp_port_count(), 1u);
    ASSERT_EQ(qk_set_port_dis_loop_cfg(61, vrrp), 0u);
    EXPECT_EQ(qk_card_get_vrrp_port_count(), 2u);
    EXPECT_EQ(qk_set_port_dis_loop_cfg(20, vrrp), 2u);
    ASSERT_EQ(qk_set_port_dis_loop_cfg(61, none), 0u);
    EXPECT_EQ(qk_card_get_vrrp_port_count(), 1u);
    // Destruction invalidates the entry before it clears the features: the
    // clear still takes the port out of the count.
    qk_port_entry_set_valid(60, 0);
    qk_clear_port_dis_loop_cfg(60);
    EXPECT_EQ(qk_card_get_vrrp_port_count(), 0u);
    // Read from the entry itself, since the getter refuses the port once it is invalid, as the
    // last check shows.
    EXPECT_EQ(entry(60)->dis_loop_cfg[0], 0);
    uint8_t out[QK_DIS_LOOP_CFG_SIZE];
    EXPECT_EQ(qk_get_port_dis_loop_cfg(60, out), 4u);
}

// ---- Feature conflicts and small services ----

TEST_F(Features, ConflictsAreReportedForVirtualPortsOnly)
{
    const char *pvlan_learn = "qssnet|PVLAN/DIS_MAC_AUTO_LEARN: Veth3: PVLAN config is not supported when 'mac "
                              "auto-static-learn' is disabled.";
    const char *pvlan_loop = "qssnet|PVLAN/DIS_LOOP_DETECT: Veth3: PVLAN config is not supported when "
                             "'disable-loop-detect' is applied.";
    const char *uufb = "qssnet|UUFB/DIS_MAC_AUTO_LEARN: Veth3: UUFB config is not supported when 'mac "
                       "auto-static-learn' is disabled.";
    const char *psec = "qssnet|PSEC/DIS_LOOP_DETECT: Veth3: PSEC config is not supported when 'disable-loop-detect' "
                       "is applied.";
    // The first case sets the override and still expects the PVLAN message, while the fourth shows
    // that it does silence the UUFB one. The fifth has UUFB on but learning enabled, which leaves
    // the port-security conflict. The sixth sets several conflicts on an uplink and expects
    // silence.
    struct {
        uint32_t ltl;
        uint8_t mode, automac, override_, psec, loop;
        uint32_t uufb;
        std::vector<std::string> expect;
    } cases[] = {
        {60, QK_PORT_MODE_PVLAN_HOST, 1, 1, 0, 1, 0, {pvlan_learn, pvlan_loop}},
        {60, QK_PORT_MODE_PVLAN_PROMISCUOUS, 1, 0, 0, 0, 1, {pvlan_learn, uufb}},
        {60, QK_PORT_MODE_TRUNK, 1, 0, 0, 0, 1, {uufb}},
        {60, QK_PORT_MODE_ACCESS, 1, 1, 0, 0, 1, {}},
        {60, QK_PORT_MODE_ACCESS, 0, 0, 1, 1, 1, {psec}},
        {20, QK_PORT_MODE_PVLAN_HOST, 1, 0, 1, 1, 1, {}},
    };
    port(60, QK_PORT_TYPE_VIRT);
    port(20, QK_PORT_TYPE_PHYS);
    for (auto &c : cases) {
        h().syslogs.clear();
        qk_port_entry_t *e = entry(c.ltl);
        // The bits above the low four hold 2 and the messages say Veth3. The low four bits are all
        // set to show that they do not alter the number.
        e->veth_if_index = (2u << 4) | 0xf;
        e->mode = c.mode;
        e->automac_learning_disable = c.automac;
        e->uufb_override = c.override_;
        e->psec_flags = c.psec;
        e->dis_loop_cfg[0] = c.loop;
        // UUFB is a setting of the card, not of the port, so it outlasts the case and is written
        // in each round.
        qk_card.uufb = (uint8_t)c.uufb;
        check_n_syslog_feature_conflict(e);
        EXPECT_EQ(h().syslogs, c.expect) << "ltl " << c.ltl << " mode " << (int)c.mode;
    }
    // Switching port security on reports through the same check.
    h().syslogs.clear();
    uint32_t one = 1;
    // Port 60 still has the access mode and the loop exemption of the fifth case, and the card
    // still has UUFB on. With learning enabled, port security is the one conflict left to report.
    entry(60)->automac_learning_disable = 0;
    ASSERT_EQ(qk_set_clear_ps_enable(60, &one), 0u);
    EXPECT_EQ(h().syslogs, std::vector<std::string>{psec});
}

TEST_F(Features, ProfileIdsVdpVlanNotifyAllAndOffload)
{
    port(60, QK_PORT_TYPE_VIRT);
    ASSERT_EQ(qk_set_profile_id_in_port_entry(60, 42), 0u);
    uint32_t id = 0;
    ASSERT_EQ(qk_get_profile_id_in_port_entry(60, &id), 0u);
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(qk_set_profile_id_in_port_entry(61, 1), 4u);

    // 4096 is one above the largest 12-bit VLAN number; it is refused and the native VLAN stays 1.
    EXPECT_EQ(qk_set_vsi_port_vdp_vlan(60, 4096), 2u);
    EXPECT_EQ(entry(60)->native_vlan, 1);
    // A key with the private flag is accepted here and reaches the entry of port 60.
    ASSERT_EQ(qk_set_vsi_port_vdp_vlan(60 | QK_PORT_KEY_PRIV, 300), 0u);
    EXPECT_EQ(entry(60)->native_vlan, 300);
    EXPECT_EQ(qk_set_vsi_port_vdp_vlan(61, 300), 4u);

    // Key 1 answers 0 as well but notifies nobody, so the counter and not the result tells the two
    // keys apart.
    EXPECT_EQ(qk_notify_all_connected_ports(1, nullptr), 0u);
    EXPECT_EQ(h().notify_all, 0u);
    EXPECT_EQ(qk_notify_all_connected_ports(2, nullptr), 0u);
    EXPECT_EQ(h().notify_all, 1u);

    // Static because the hooks are plain function pointers and their lambdas cannot capture a
    // local. It is set to 0 separately, since a static initializer runs once even when the test is
    // repeated in one process.
    static uint32_t dports;
    dports = 0;
    qk_porttable_ops.set_vxlan_dport = [](uint16_t port) { dports += port == 8472; };
    // Two separate functions, so that the checks below can tell by address which one was
    // installed.
    qk_porttable_ops.vxlan_offload_hw = [](qk_packet_context *, qk_platform_pkt_t, qk_platform_iter_t) { return 1; };
    qk_porttable_ops.vxlan_offload_sw = [](qk_packet_context *, qk_platform_pkt_t, qk_platform_iter_t) { return 2; };
    qk_port_entry_t *u = port(20, QK_PORT_TYPE_PHYS);
    // Offload on selects the hardware function and off the software one, in both modes. Four
    // notifications are sent, yet the port is announced once, in mode 2.
    for (uint32_t mode : {1u, 2u}) {
        pt::w().card_mode = mode;
        u->offload_flags = 1;
        qk_notify_uplink_capability_change(20);
        EXPECT_EQ(u->offload_fn, qk_porttable_ops.vxlan_offload_hw);
        u->offload_flags = 0;
        qk_notify_uplink_capability_change(20);
        EXPECT_EQ(u->offload_fn, qk_porttable_ops.vxlan_offload_sw);
    }
    EXPECT_EQ(dports, 1u) << "the host hears of the port in policy-controller mode only";

    entry(60)->lisp_enabled = 1;
    EXPECT_EQ(qk_br_port_is_lisp(60), 1);
    EXPECT_EQ(qk_br_port_is_lisp(61), 0);
}

}  // namespace

namespace {

// Every operation of the features has its handler once the port table runs.
TEST_F(Features, EveryFeatureOperationHasItsHandler)
{
    const uint32_t ops[] = {45,  47,  136, 154, 217, 218, 219, 220,  221,  222,  229,  287,  300,  301,
                            314, 315, 316, 384, 385, 386, 490, 491,  567,  664,  665,  836,  837,  905,
                            969, 990, 1020, 1027, 1028, 1030, 1050, 1051, 1052, 1054, 1055, 1056, 1129, 1132};
    // An operation may be registered in any of four handler forms, and one of them is enough. The
    // lookup is checked with ASSERT because the next line reads through the pointer.
    for (uint32_t op : ops) {
        const qk_dpa_op_impl *impl = qk_dpa_op_table_lookup(op);
        ASSERT_NE(impl, nullptr) << "op " << op;
        EXPECT_TRUE(impl->fn_key || impl->fn_buf || impl->fn_count || impl->fn_buf2) << "op " << op;
    }
}

}  // namespace
