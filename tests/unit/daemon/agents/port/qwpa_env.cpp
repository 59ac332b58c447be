/*
 * Turns the port agent's environment into policy mode and gives tests short ways to make
 * notifications, deliver state machine events and read back what the data path was told. Results
 * are taken from the recorded calls, so they reflect the agent's output and not its internal
 * state.
 */
#include "qwpa_env.h"

#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_ppid.h"

namespace qwt {

qk_attach_notify_t notify(kind k, uint32_t port, const std::string &alias, uint8_t op)
{
    qk_attach_notify_t n = pat::vnic("vm-uuid-1", alias);
    n.attach_op = op;
    n.port_index = port;
    n.nic_num = (uint8_t)port;  // the bring-up's LTL
    // VETH matches no branch and keeps the VM connection type set by vnic().
    if (k == UPLINK) {
        n.conn_type = QK_ATTACH_CONN_UPLINK;
        n.pc_type = 4;
        uint32_t mtu = 9000;
        memcpy(&n.uplink_mtu, &mtu, 4);
    } else if (k == SYSPORT) {
        n.conn_type = QK_ATTACH_CONN_VMK;
        n.flags = QK_ATTACH_FLAG_SYSTEM;
    } else if (k == CTRL) {
        n.conn_type = QK_ATTACH_CONN_VMK;
        n.flags = QK_ATTACH_FLAG_SYSTEM | QK_ATTACH_FLAG_CONTROL_PROFILE;
    }
    return n;
}

uint32_t if_index_of(kind k, uint32_t port) { return k == UPLINK ? pat::eth((uint8_t)port) : pat::lveth((uint16_t)port); }

uint32_t profile(const std::string &alias)
{
    uint32_t ppid = qk_get_ppid(alias.c_str(), nullptr);
    qk_profile_cfg *p = qk_alloc_add_profile(ppid);
    if (p)
        snprintf(p->alias, sizeof p->alias, "%s", alias.c_str());
    return ppid;
}

std::pair<int, int> attach_status(uint32_t ltl)
{
    // Later matching calls overwrite earlier ones. Both halves are little-endian 16-bit values:
    // bytes 2, 0, 1, 0 give (2, 1).
    std::pair<int, int> last{-1, -1};
    for (const dpadbl::call &c : dpadbl::calls_of(795))
        if (c.key == ltl && c.in.size() >= 4)
            last = {c.in[0] | c.in[1] << 8, c.in[2] | c.in[3] << 8};
    return last;
}

int deliver(qk_attach_info *info, uint32_t event, qk_qwpa_port_trans_resp_t *resp, void *data)
{
    qk_qwpa_port_event_rec_t rec = {info, data, resp, 0};
    qk_qwpa_port_fsm(event, &rec);
    return rec.result;
}

size_t dp_calls(uint16_t opcode) { return dpadbl::calls_of(opcode).size(); }

}  // namespace qwt

void QwpaTest::SetUp()
{
    PaTest::SetUp();
    // Must follow the base SetUp, which selects supervisor mode, and precede start().
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_POLICY);
    dpadbl::dp().out_any[1033] = dpadbl::bytes{1, 0, 0, 0};
    qwpafake::reset();
    opflex_ltl = 0;
    no_of_qwpa_vteps = 0;
    qk_port_dup_active_att_cnt = qk_port_dup_pend_att_cnt = qk_port_dup_inval_att_cnt = 0;
    memset(port_hist, 0, sizeof port_hist);
    ASSERT_TRUE(start());
    cdm = qk_cdm_agent_init() == 0;
    ASSERT_TRUE(cdm);
}

void QwpaTest::TearDown()
{
    if (started) {
        qk_pixm_agent_exit();
        qk_port_agent_exit();
        // Cleared so that the base TearDown does not stop the two agents a second time.
        started = false;
    }
    if (cdm)
        qk_cdm_agent_exit();
    opflex_ltl = 0;
    no_of_qwpa_vteps = 0;
    PaTest::TearDown();
}
