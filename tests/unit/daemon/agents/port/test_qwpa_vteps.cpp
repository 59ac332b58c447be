// The OpFlex policy agent's control vmknic and further VTEPs on the real
// port agent and recording data path: a vmknic's address is the host
// interface its port info names ("lo" gives 127.0.0.1, an unknown name no
// address), the control VTEP (op 1022) and the VTEP table (op 1081) are read
// back from the calls. Also the domain definition's group refusal, its
// re-application to the profiles, the BPDU settings and a port's
// encapsulation.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/bd/qk_bd_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "agents/port/qk_port_policy_sm.h"
#include "agents/qwpa/qk_opflex_fw.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "hsw_rcli.h"
#include "opflex/sdk/opflex_model.h"
#include "pa_env.h"
#include "qkdebug_flags.h"
#include "qwpa_engine_chan.h"

namespace {

using bytes = dpadbl::bytes;

// The host device name in the port info record.
constexpr size_t PORT_INFO_HOST_NAME = 787;
constexpr uint16_t OP_GET_PORT_INFO = 44, OP_SET_VXLAN_VTEP_CONFIG = 1022, OP_UPDATE_VOVAD_VTEP = 1081;

uint32_t le32_at(const bytes &b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

bytes le32b(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

class QwpaVteps : public PaTest {
protected:
    bool cdm = false;
    uint8_t saved_flags = 0;
    void SetUp() override
    {
        PaTest::SetUp();
        saved_flags = qk_debug_print_qkopflex;
        qk_debug_print_qkopflex |= 0x1f;
        qk_dpa_set_cp_type(QK_DPA_CP_TYPE_POLICY);
        qk_dpa_set_cp_ver(2);
        dpadbl::dp().out_any[1033] = dpadbl::bytes{1, 0, 0, 0};
        qwpa_engine_chan::set_active(true);
        qk_qwpa_cleanup_pending_q();
        ASSERT_TRUE(start());
        cdm = qk_cdm_agent_init() == 0;
        ASSERT_TRUE(cdm);
        opflex::mosInit();
        qk_qwpa_ctrl_port_reset();
        qk_qwpa_forget_domain_def();
    }
    void TearDown() override
    {
        qk_qwpa_ctrl_port_reset();
        qk_qwpa_cleanup_pending_q();
        opflex::opflex_model_exit();
        if (started) {
            qk_pixm_agent_exit();
            qk_port_agent_exit();
            started = false;
        }
        if (cdm)
            qk_cdm_agent_exit();
        qk_debug_print_qkopflex = saved_flags;
        PaTest::TearDown();
    }
    // The host device behind an LTL ("lo": 127.0.0.1; any other name: no address).
    static void device(uint32_t ltl, const char *name)
    {
        bytes info(QK_PORT_INFO_SIZE, 0);
        memcpy(info.data() + PORT_INFO_HOST_NAME, name, strlen(name));
        dpadbl::dp().out[{OP_GET_PORT_INFO, ltl}] = info;
    }
    // A vmknic's attach record at an LTL (local vEth `port`), on the device.
    qk_attach_info *vmknic(uint32_t ltl, uint32_t port, const char *dev = "lo", const char *alias = "pg-vtep")
    {
        qk_attach_notify_t n = pat::vnic("vmk-uuid-" + std::to_string(port), alias);
        n.attach_op = QK_ATTACH_OP_ATTACH_VM;
        n.port_index = port;
        n.nic_num = (uint8_t)port;
        n.mac[5] = (uint8_t)port;
        qk_qwpa_port_process_attach_notify(&n);
        qk_attach_info *a = qk_port_get_attach(pat::lveth((uint16_t)port));
        if (a)
            dpadbl::dp().out[{QK_PA_OP_GET_PORT_IF_INDEX, ltl}] = le32b(a->if_index);
        device(ltl, dev);
        return a;
    }
    // The keys of the op-1081 calls since the mark, with their addresses.
    static std::vector<std::pair<uint32_t, uint32_t>> vtep_updates(size_t from = 0)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        auto all = dpadbl::calls_of(OP_UPDATE_VOVAD_VTEP);
        for (size_t i = from; i < all.size(); i++)
            out.emplace_back(all[i].key, all[i].in.size() == 4 ? le32_at(all[i].in, 0) : 0xdeadu);
        return out;
    }
    static std::string dump(int (*fn)(void))
    {
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        fn();
        std::string out(hsw_rcli_buffer, (size_t)(hsw_rcli_buffer_ptr - hsw_rcli_buffer));
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    }
};

const uint32_t LO = htonl(0x7f000001);

}  // namespace

// The control vmknic on its profile (VLAN 100): its address programs the
// control VTEP once (address, LTL, infra VLAN, the rest zero) and the
// record answers ready; an unchanged address programs nothing more; a
// vmknic without an address is not ready; forgetting it sends the
// all-zero record.
TEST_F(QwpaVteps, TheControlVmknicProgramsItsVtepOnceItHasAnAddress)
{
    qk_profile_cfg *p = qk_alloc_add_profile(30);
    ASSERT_NE(p, nullptr);
    snprintf(p->alias, sizeof p->alias, "pg-vtep");
    p->cfg.epp_encap_type = 1;
    p->cfg.epp_encap_val = 0x20064;
    qk_attach_info *a = vmknic(50, 3, "hswnosuch0");
    ASSERT_NE(a, nullptr);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_qwpa_ctrl_port_set_params(50, a->att_data), 0) << "no address yet";
    EXPECT_EQ(qk_qwpa_is_ctrl_port_ready(), 0);
    EXPECT_TRUE(dpadbl::calls_of(OP_SET_VXLAN_VTEP_CONFIG).empty());
    qk_qwpa_ctrl_vmk_info info = {};
    qk_qwpa_get_ctrl_vmk_info(&info);
    EXPECT_EQ(info.ltl, 50u);
    EXPECT_EQ(info.encap, 1);
    EXPECT_EQ(info.vnid, 100) << "the low 16 bits of the encapsulation value";
    EXPECT_EQ(info.valid_ip, 0);

    // A refused programming is tried again on the next pass.
    device(50, "lo");
    dpadbl::dp().fail[OP_SET_VXLAN_VTEP_CONFIG] = 5;
    qk_qwpa_validate_ctrl_port();
    EXPECT_EQ(qk_qwpa_set_ctrl_port_ipaddr(), 0) << "not ready while the data path refuses the VTEP";
    EXPECT_EQ(pat::lines_with("qk_qwpa_set_ctrl_port_ipaddr: Failed to program VTEP config for ltl 50; retval: 5"),
              2u);
    dpadbl::dp().fail.erase(OP_SET_VXLAN_VTEP_CONFIG);
    dpadbl::dp().calls.clear();
    qk_qwpa_validate_ctrl_port();
    auto sent = dpadbl::calls_of(OP_SET_VXLAN_VTEP_CONFIG);
    ASSERT_EQ(sent.size(), 1u);
    bytes want(20, 0);
    memcpy(want.data(), &LO, 4);
    want[4] = 50;
    want[8] = 100;
    EXPECT_EQ(sent[0].in, want);
    EXPECT_EQ(a->vtep_ip, LO);
    EXPECT_EQ(qk_qwpa_is_ctrl_port_ready(), 1);
    EXPECT_EQ(qk_qwpa_set_ctrl_port_ipaddr(), 1);
    EXPECT_EQ(qk_qwpa_ctrl_port_set_params(50, a->att_data), 1) << "recorded again: the address step's answer";
    qk_qwpa_validate_ctrl_port();
    EXPECT_EQ(dpadbl::calls_of(OP_SET_VXLAN_VTEP_CONFIG).size(), 1u) << "an unchanged address is not sent again";
    std::string d = dump(qk_dump_qwpa_ctrl_port_info);
    EXPECT_EQ(d, "\n Opflex ctrl port info:\n\t ltl  : 50\n\t valid ip : Yes\n\t mac  : 00:50:56:aa:bb:03\n"
                 "\t ip   : 127.0.0.1\n\t encap: 1\n\t vnid : 100\n")
        << d;

    // Another vmknic with the same address takes over: its VTEP is programmed.
    qk_attach_info *b = vmknic(51, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(qk_qwpa_ctrl_port_set_params(51, b->att_data), 1);
    sent = dpadbl::calls_of(OP_SET_VXLAN_VTEP_CONFIG);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(le32_at(sent[1].in, 4), 51u);
    EXPECT_EQ(b->vtep_ip, LO);

    qk_qwpa_clear_ctrl_port_params();
    sent = dpadbl::calls_of(OP_SET_VXLAN_VTEP_CONFIG);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].in, bytes(20, 0));
    EXPECT_EQ(qk_qwpa_is_ctrl_port_ready(), 0);
    qk_qwpa_get_ctrl_vmk_info(&info);
    EXPECT_EQ(info.ltl, 0u);
}

// The further VTEPs: seven slots, the eighth attach changes nothing; each
// is announced (op 1081 with its address) once its address is known; a
// detach sends the zero address and frees its slot for the next attach; a
// vmknic that leaves before its address was learnt never had one sent,
// and the counts meet again.
TEST_F(QwpaVteps, SevenVtepSlotsFilledAnnouncedAndFreed)
{
    std::vector<qk_attach_info *> v;
    for (uint32_t i = 0; i < 9; i++)
        v.push_back(vmknic(60 + i, 10 + i));
    for (uint32_t i = 0; i < 8; i++)
        opflex_vtep_setup(60 + i, 1);
    dpadbl::dp().calls.clear();
    qk_qwpa_validate_ctrl_port();
    auto u = vtep_updates();
    ASSERT_EQ(u.size(), 7u);
    for (uint32_t i = 0; i < 7; i++)
        EXPECT_EQ(u[i], std::make_pair(60 + i, LO)) << i;
    EXPECT_EQ(v[0]->vtep_ip, LO);
    EXPECT_EQ(v[7]->vtep_ip, 0u) << "no eighth slot";
    size_t mark = dpadbl::calls_of(OP_UPDATE_VOVAD_VTEP).size();
    qk_qwpa_validate_ctrl_port();
    EXPECT_EQ(vtep_updates(mark).size(), 0u) << "all created: nothing to do";

    opflex_vtep_setup(62, 0);
    u = vtep_updates(mark);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0], std::make_pair(62u, 0u));
    EXPECT_EQ(v[2]->vtep_ip, 0u);
    opflex_vtep_setup(62, 0);
    EXPECT_EQ(vtep_updates(mark).size(), 1u) << "an LTL not in the table";
    opflex_vtep_setup(64, 1);  // already in slot 5: the freed slot 3 stays free
    opflex_vtep_setup(67, 1);
    opflex_vtep_setup(61, 1);
    qk_qwpa_validate_ctrl_port();
    u = vtep_updates(mark);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[1], std::make_pair(67u, LO)) << "the freed slot";

    // A vmknic without an address waits; it goes before it had one.
    opflex_vtep_setup(67, 0);
    device(67, "hswnosuch0");
    opflex_vtep_setup(67, 1);
    mark = dpadbl::calls_of(OP_UPDATE_VOVAD_VTEP).size();
    qk_qwpa_validate_ctrl_port();
    EXPECT_EQ(vtep_updates(mark).size(), 0u);
    opflex_vtep_setup(67, 0);
    u = vtep_updates(mark);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0], std::make_pair(67u, 0u));
    device(67, "lo");
    size_t waits = pat::lines_with("Attach of all VTEPS not yet complete");
    qk_qwpa_validate_ctrl_port();
    EXPECT_EQ(vtep_updates(mark).size(), 1u) << "the slot is gone";
    EXPECT_EQ(pat::lines_with("Attach of all VTEPS not yet complete"), waits) << "counts equal: nothing to do";
    // The control vmknic's own detach matches no slot.
    opflex_vtep_setup(50, 0);
    EXPECT_EQ(vtep_updates(mark).size(), 1u);
}

// A failed VTEP announcement is retried on the next pass.
TEST_F(QwpaVteps, AFailedVtepAnnouncementIsRetried)
{
    qk_attach_info *a = vmknic(70, 20);
    ASSERT_NE(a, nullptr);
    opflex_vtep_setup(70, 1);
    // No attach record behind the LTL: logged, the slot waits.
    dpadbl::dp().out.erase({QK_PA_OP_GET_PORT_IF_INDEX, 70});
    dpadbl::dp().calls.clear();
    qk_qwpa_validate_ctrl_port();
    EXPECT_TRUE(vtep_updates().empty());
    EXPECT_EQ(pat::lines_with("qk_qwpa_validate_ctrl_port: Failed to get attach info for ltl 70"), 1u);
    dpadbl::dp().out[{QK_PA_OP_GET_PORT_IF_INDEX, 70}] = le32b(a->if_index);
    qk_qwpa_validate_ctrl_port();
    ASSERT_EQ(vtep_updates().size(), 1u);
    EXPECT_EQ(vtep_updates()[0], std::make_pair(70u, LO));
}

// The domain definition: a group that is not IPv4 is refused, the
// switching mode still pushed with group 0; a changed definition re-applies
// item 67 with the new mode to the VM profiles first.
TEST_F(QwpaVteps, ADomainDefinitionWithoutAnIpv4GroupPushesItsModeWithGroupZero)
{
    void *dom = opflex::factoryMo(QK_QWPA_CLASS_FV_DOM_DEF);
    ASSERT_NE(dom, nullptr);
    ASSERT_TRUE(opflex::moSetU8(dom, QK_QWPA_GID_DOM_SW_MODE, 1));
    ASSERT_TRUE(opflex::moSetAddr(dom, QK_QWPA_GID_DOM_GIPO, 0xef010101, 32));
    uint8_t *kind = opflex::moSlot(dom, QK_QWPA_GID_DOM_GIPO);
    *kind = 1;
    qk_qwpa_domain_def_t def = {};
    qk_qwpa_build_dom_def(dom, &def);
    EXPECT_EQ(def.switching_mode, 1);
    EXPECT_EQ(uint32_t{def.ns_gipo}, 0u);  // a packed field: read by value
    EXPECT_EQ(pat::lines_with("qk_qwpa_build_dom_def: not supporting ipv6(1) type addr"), 1u);
    *kind = 0;
    qk_qwpa_build_dom_def(dom, &def);
    EXPECT_EQ(uint32_t{def.ns_gipo}, htonl(0xef010101));
    opflex::destroyMo(dom);
}

// A changed domain definition re-applies the switching mode to the VM
// profiles (not to the control vmknic's port group) before it is pushed.
TEST_F(QwpaVteps, AChangedDomainDefinitionReappliesItsModeToTheProfiles)
{
    qk_profile_cfg *vm = qk_alloc_add_profile(31), *ctl = qk_alloc_add_profile(32);
    ASSERT_NE(vm, nullptr);
    ASSERT_NE(ctl, nullptr);
    for (qk_profile_cfg *p : {vm, ctl}) {
        p->present[QK_CFG_EPP_SW_ENCAP] = 1;
        p->cfg.epp_sw_mode = 2;
        p->cfg.epp_encap_type = 1;
        p->cfg.epp_encap_val = 100;
    }
    ctl->flags |= QK_PROF_FLAG_CTRL_VMK;
    qk_qwpa_domain_def_t first = {2, 0, 0};
    qk_qwpa_process_dom_def(&first);
    EXPECT_EQ(vm->cfg.epp_sw_mode, 2) << "a first definition touches no profile";
    qk_qwpa_domain_def_t ls = {1, 0, 0};
    qk_qwpa_process_dom_def(&ls);
    EXPECT_EQ(vm->cfg.epp_sw_mode, 1);
    EXPECT_EQ(ctl->cfg.epp_sw_mode, 2) << "the control vmknic's port group is skipped";
    EXPECT_EQ(qk_qwpa_get_global_domain_def()->switching_mode, 1);
}

// The BPDU word: its low byte to op 887, its high byte to op 1024.
TEST_F(QwpaVteps, TheBpduWordGoesOutAsGuardThenFilter)
{
    struct {
        uint16_t word;
        uint8_t guard, filter;
    } cases[] = {{0x0101, 1, 1}, {0, 0, 0}, {0x0001, 1, 0}, {0x0100, 0, 1}};
    for (auto c : cases) {
        dpadbl::dp().calls.clear();
        EXPECT_EQ(qk_opflex_set_bpdu_config(c.word), 1);
        ASSERT_EQ(dpadbl::dp().calls.size(), 2u);
        EXPECT_EQ(dpadbl::dp().calls[0].opcode, 887);
        EXPECT_EQ(dpadbl::dp().calls[0].in, bytes{c.guard}) << c.word;
        EXPECT_EQ(dpadbl::dp().calls[1].opcode, 1024);
        EXPECT_EQ(dpadbl::dp().calls[1].in, bytes{c.filter}) << c.word;
    }
}

// A port's encapsulation from its profile: VLAN the 16-bit id, VXLAN the
// 32-bit id; another type and a missing profile answer -1.
TEST_F(QwpaVteps, APortsEncapsulationComesFromItsProfile)
{
    qk_profile_cfg *p = qk_alloc_add_profile(33);
    ASSERT_NE(p, nullptr);
    snprintf(p->alias, sizeof p->alias, "pg-encap");
    qk_attach_data_t d = {};
    d.profile_alias = const_cast<char *>("pg-encap");
    struct {
        uint8_t type;
        uint32_t val;
        int rc;
        uint32_t want;
    } cases[] = {{1, 0x30064, 0, 100}, {2, 0x30064, 0, 0x30064}, {3, 7, -1, 0}};
    for (auto c : cases) {
        p->cfg.epp_encap_type = c.type;
        p->cfg.epp_encap_val = c.val;
        uint32_t type = 0, val = 0;
        EXPECT_EQ(qk_qwpa_get_encap_info(&d, &type, &val), c.rc) << (int)c.type;
        EXPECT_EQ(val, c.want) << (int)c.type;
        EXPECT_EQ(type, c.rc ? 0u : c.type);
    }
    d.profile_alias = const_cast<char *>("pg-none");
    uint32_t type = 0, val = 0;
    EXPECT_EQ(qk_qwpa_get_encap_info(&d, &type, &val), -1);
    EXPECT_EQ(qk_qwpa_get_encap_info(nullptr, &type, &val), -1);
}

// A segment's VLAN stays while the bridge-domain agent holds its VLAN
// configuration: a change of item 67 (ARP flooding alone) marks the item
// added and keeps the VLAN; a release without the in-use check frees it for
// the next segment.
TEST_F(QwpaVteps, ALocalVlanInUseOutlivesTheChangeOfItsProfile)
{
    ASSERT_EQ(qk_bd_agent_init(), 0);
    ASSERT_EQ(qk_qwpa_local_vlan_init(), 0);
    qk_profile_cfg *p = qk_alloc_add_profile(34);
    ASSERT_NE(p, nullptr);
    qk_cfg_item_ref ref = {QK_CFG_ACCESS_VLAN, 1, p};
    EXPECT_EQ(qk_qwpa_get_local_vlan(9000, &ref), 2);
    qk_profile_cfg prev = {}, cur = {};
    prev.present[QK_CFG_EPP_SW_ENCAP] = 1;
    prev.cfg.epp_encap_type = 1;
    prev.cfg.epp_encap_val = 100;
    prev.cfg.epp_seg_id = 9000;
    cur = prev;
    cur.cfg.epp_arp_flood = 1;
    qk_cfg_holder h = {QK_CFG_EPP_SW_ENCAP, 0, &cur};
    ASSERT_EQ(qk_is_epp_sw_encap_changed(CDM_OID_TYPE_PROFILE, &prev, &h), 0);
    EXPECT_EQ(cur.config_change[QK_CFG_EPP_SW_ENCAP], QK_CFG_OPER_ADD);
    EXPECT_EQ(qk_qwpa_get_local_vlan(9001, &ref), 3) << "VLAN 2 is still the segment's";
    EXPECT_EQ(qk_qwpa_get_local_vlan(9000, &ref), 2);
    qk_epp_sw_encap_detach_hdlr(&prev, nullptr, nullptr, 0);
    EXPECT_EQ(qk_qwpa_get_local_vlan(9000, &ref), 2) << "the detach keeps it too";
    qk_qwpa_free_local_vlan_info(9000, 0);
    EXPECT_EQ(qk_qwpa_get_local_vlan(9002, &ref), 2);
    qk_qwpa_local_vlan_exit();
    qk_bd_agent_exit();
}

// An EPG-mapping event of another URI type stops at the first virtual port
// with one warning; a mapping no port uses re-drives none.
TEST_F(QwpaVteps, AnEpgMappingEventOfAnotherTypeStopsAtTheFirstVirtualPort)
{
    ASSERT_NE(vmknic(80, 30), nullptr);
    ASSERT_NE(vmknic(81, 31), nullptr);
    qk_opflex_update_affected_eps("/PolicyUniverse/GbpeEpgMapping/web/", QK_OPFLEX_URI_FLOOD_DOMAIN);
    EXPECT_EQ(pat::lines_with("qk_opflex_update_affected_eps: Unsupported uri type (3); ignoring"), 1u);
    size_t calls = dpadbl::dp().calls.size();
    qk_opflex_update_affected_eps("/PolicyUniverse/GbpeEpgMapping/none/", QK_OPFLEX_URI_EPG_MAPPING);
    EXPECT_EQ(dpadbl::dp().calls.size(), calls) << "no port re-driven";
    qk_opflex_update_affected_eps(nullptr, QK_OPFLEX_URI_EPG_MAPPING);
    EXPECT_EQ(pat::lines_with("qk_opflex_update_affected_eps: Invalid arg; uri:"), 1u);
}
