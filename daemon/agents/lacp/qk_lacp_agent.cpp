// The LACP agent's start and stop, its opcodes and data-path notifications,
// the data path's LACP offload flag, the port-down query and the state-change
// notification.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "qk_fnv.h"
#include "qk_lacp_info.h"
#include "agents/lacp/lacp_ports.h"
#include "agents/lacp/qk_lacp.h"
#include "qk_lacp_agent.h"
#include "dpa_call.h"
#include "hsw_agents_msg_api.h"
#include "if_index.h"
#include "qk_agent.h"
#include "qk_assert.h"
#include "qk_notify.h"

namespace {

constexpr uint32_t LACP_HEAP_INITIAL = 102400, LACP_HEAP_MAX = 1024000;
constexpr uint32_t NOTIFY_LACP_PDU = 19, NOTIFY_HOST_CFG = 20;
constexpr uint32_t OPC_LACP_STATE_CHANGE = 148522, SAP_LACP = 347;
constexpr uint16_t OP_GET_CARD_UUID = 49;
constexpr uint32_t UUID_TEXT_LEN = 48;

struct opcode_row {
    uint32_t opcode;
    qk_agent_handler_t handler;
};
// The zero opcode ends the table and both loops over it stop there, so a new row goes above it.
const opcode_row lacp_opcodes[] = {
    {148527, qk_lacp_agent_get_eth_info},
    {148528, qk_lacp_agent_get_channel_info},
    {148530, qk_lacp_agent_clear_counters},
    {0, nullptr},
};

void uninstall_opcodes(void)
{
    for (const opcode_row *r = lacp_opcodes; r->opcode; r++)
        qk_uninstall_agent_handler(r->opcode);
}

}  // namespace

// The host's LACP system id, fixed for the daemon's life: a hash of the
// host's UUID (or, without one, its machine id and name) as a locally
// administered unicast address, so two hosts never share one.
void qk_lacp_sys_mac_init(void)
{
    // The hash state is carried from one input to the next, so in the fallback the machine id and
    // the host name both shape the result, and their order matters.
    uint64_t h = QK_FNV64_BASIS;
    char uuid[UUID_TEXT_LEN] = {};
    uint32_t count = sizeof uuid;
    if (qk_dpa_call_indirect1(OP_GET_CARD_UUID, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, uuid, 0, &count) == 0 &&
        uuid[0]) {
        // strnlen keeps the read inside the buffer even if the text fills all 48 bytes and has no
        // terminator.
        h = qk_fnv1a_64(uuid, strnlen(uuid, sizeof uuid), h);
    } else {
        char buf[256] = {};
        if (FILE *f = std::fopen("/etc/machine-id", "r")) {
            size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            h = qk_fnv1a_64(buf, n, h);
        }
        // Cleared so no machine-id bytes remain, and with the last byte held back the name is
        // terminated even if gethostname truncates it.
        std::memset(buf, 0, sizeof buf);
        if (gethostname(buf, sizeof buf - 1) == 0)
            h = qk_fnv1a_64(buf, std::strlen(buf), h);
    }
    // Takes the low 48 bits of the hash, lowest byte first; the top 16 bits are dropped.
    for (int i = 0; i < 6; i++)
        lacp_sys_mac_hsw[i] = (uint8_t)(h >> (8 * i));
    // Clears the two low bits of the first byte, then sets bit 1: bit 0 clear means unicast, bit 1
    // set means locally administered. For example 0xff becomes 0xfe and 0x01 becomes 0x02.
    lacp_sys_mac_hsw[0] = (uint8_t)((lacp_sys_mac_hsw[0] & 0xfc) | 0x02);
}

// Each step that fails passes qk_lacp_agent_do_exit the code that undoes just the steps before it,
// so a new step needs its own code and a case at the matching place there. A failed start returns
// 1, whichever step failed.
int qk_lacp_agent_init(void)
{
    const char *fn = "qk_lacp_agent_init";
    qk_lacp_heap = qk_heap_create("LACP Agent", LACP_HEAP_INITIAL, LACP_HEAP_MAX);
    if (!qk_lacp_heap) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to create heap\n", fn);
        return qk_lacp_agent_do_exit(6);
    }
    if (qk_lacp_fsm_init() != 0) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: LACP Agent failed to register with FSM Library\n", fn);
        return qk_lacp_agent_do_exit(5);
    }
    if (qk_lacp_db_init() != 0) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to initialize LACP DB\n", fn);
        return qk_lacp_agent_do_exit(4);
    }
    qk_lacp_sys_mac_init();
    for (const opcode_row *r = lacp_opcodes; r->opcode; r++)
        if (qk_install_agent_handler(r->opcode, r->handler) != 0) {
            // The opcodes installed before this one go too: no handler of
            // the agent outlives its heap.
            for (const opcode_row *u = lacp_opcodes; u != r; u++)
                qk_uninstall_agent_handler(u->opcode);
            // Code 3 starts below the opcode removal in qk_lacp_agent_do_exit, since the loop
            // above has already taken back the installed ones. If the third row fails, 148527 and
            // 148528 are removed here.
            return qk_lacp_agent_do_exit(3);
        }
    // Notifications come last because PDUs can arrive as soon as the handler is registered, and by
    // then the heap, state machine, database and system id have to be ready.
    if (qk_dpa_register_notification({NOTIFY_LACP_PDU, qk_lacp_proto_rx_pdu, (uint32_t)sizeof(qk_lacp_pdu_notify_t)}) != 0) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "Error registering LACP PDU notif handler\n");
        return qk_lacp_agent_do_exit(2);
    }
    if (qk_dpa_register_notification({NOTIFY_HOST_CFG, qk_lacp_proc_host_data_update, (uint32_t)sizeof(qk_lacp_host_cfg_notify_t)}) !=
        0) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "Error registering Host data update handler\n");
        return qk_lacp_agent_do_exit(1);
    }
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "LACP Agent Init successfull\n");
    return 0;
}

void qk_lacp_agent_exit(void) { qk_lacp_agent_do_exit(0); }

// Undoes initialization in reverse order. The code picks the entry point and control falls through
// to the end: 0 undoes everything, 4 skips the database and starts at the state machine, 6 has
// nothing to undo. The cases must stay in this order, since handlers have to be gone before the
// database, and the database before the heap.
int qk_lacp_agent_do_exit(int code)
{
    if (code < 0 || code > 6) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_E1 Invalid failure code %d given to %s", code,
                       "qk_lacp_agent_do_exit");
        return 1;
    }
    switch (code) {
    case 0: qk_dpa_unregister_notification({NOTIFY_HOST_CFG, qk_lacp_proc_host_data_update, 0}); [[fallthrough]];
    case 1: qk_dpa_unregister_notification({NOTIFY_LACP_PDU, qk_lacp_proto_rx_pdu, 0}); [[fallthrough]];
    case 2: uninstall_opcodes(); [[fallthrough]];
    case 3: qk_lacp_db_exit(0); [[fallthrough]];
    case 4: qk_lacp_fsm_exit(); [[fallthrough]];
    case 5:
        if (!QK_ASSERT(qk_lacp_heap != QK_HEAP_NULL)) {
            qk_heap_destroy(qk_lacp_heap, 1);
            qk_lacp_heap = nullptr;
        }
        [[fallthrough]];
    default: break;
    }
    // Code 0 is the normal stop; the others come from a failed start and are reported as 1.
    return code == 0 ? 0 : 1;
}

int qk_lacp_handle_offload_enable(void)
{
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "Turning ON LACP offload knob\n");
    uint32_t rc = qk_lacp_dp_set_u32(QK_LACP_OP_SET_OFFLOAD_STATE, 0, 1);
    if (rc != 0)
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to enable LACP Offload knob\n",
                       "qk_lacp_handle_offload_enable");
    return (int)rc;
}

int qk_lacp_handle_offload_disable(void)
{
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "Turning OFF LACP offload knob\n");
    uint32_t rc = qk_lacp_dp_set_u32(QK_LACP_OP_SET_OFFLOAD_STATE, 0, 0);
    if (rc != 0)
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to disable LACP Offload knob\n",
                       "qk_lacp_handle_offload_disable");
    // Runs even if the data-path call failed, so the agent's database is torn down either way; the
    // return value reports only the data-path call.
    qk_lacp_db_exit(1);
    return (int)rc;
}

int qk_lacp_agent_is_port_down(uint32_t ltl)
{
    if (!qk_lacp_is_phy_ltl(ltl)) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s/%d: LTL %u is an invalid phy port on this HSW\n",
                       "qk_lacp_agent_is_port_down", __LINE__, ltl);
        // An LTL that is not an uplink is logged and answered with 0, so a caller can't tell it
        // from a port whose protocol is running.
        return 0;
    }
    qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
    // The condition covers the whole "or": a missing entry counts as down, and the state is read
    // only if there is an entry.
    return !p || qk_lacp_port_cur_state(p) == QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED ? 1 : 0;
}

// Best effort: each failure is logged as a warning and the function still returns 0, so a lost
// notification never holds up the caller.
int qk_lacp_agent_send_state_change_notif(qk_lacp_port_entry_t *p)
{
    const char *fn = "qk_lacp_agent_send_state_change_notif";
    uint32_t ltl = p->config.ltl, if_index = 0;
    if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_PORT_IF_INDEX, ltl, &if_index) != 0) {
        LACP_AGENT_LOG(QKDEBUG_WARNING, "%s: Failed to get IF INDEX for LTL %d\n", fn, (int)ltl);
        return 0;
    }
    // Also catches a port without a channel, index 8, for which no port-channel interface index
    // could be built. Past this point the index is 0 to 7 and the 16-bit cast below loses nothing.
    if (p->config.channel_no >= QK_LACP_MAX_CHANNELS) {
        LACP_AGENT_LOG(QKDEBUG_WARNING, "%s: LTL %d has an invalid channel no %d configured\n", fn, (int)ltl,
                       (int)p->config.channel_no);
        return 0;
    }
    hsw_agents_lacp_state_change_t msg{};
    msg.if_index = if_index;
    if_index_t pc = 0;
    if_index_eth_port_channel_init(&pc, (uint16_t)p->config.channel_no);
    msg.pc_if_index = pc;
    msg.proto_flags = qk_lacp_proto_set_flags(p, nullptr);
    void *payload = nullptr;
    int32_t len = 0;
    if (hsw_agents_build_lacp_state_change(&msg, &payload, &len) != 0) {
        LACP_AGENT_LOG(QKDEBUG_WARNING, "%s: Failed to build the LACP State Change notif for LTL %d\n", fn, (int)ltl);
        return 0;
    }
    if (qk_agent_send_notification(OPC_LACP_STATE_CHANGE, SAP_LACP, payload, (uint32_t)len, 0) < 0)
        LACP_AGENT_LOG(QKDEBUG_WARNING, "%s: Failed to send LACP State change notif for LTL %d\n", fn, (int)ltl);
    // The payload built above is still owned here after the send, so it is released whether or not
    // the send worked.
    hsw_agents_free_msg_data(payload, 0);
    return 0;
}

// Counts ports by configuration, not by protocol state: a port with a valid channel and mode 1 or
// 2 counts even while its link is down. Channel 8 or any other mode leaves it out.
int qk_lacp_get_num_offload(void)
{
    int n = 0;
    for (qk_lacp_port_entry_t *p : lacp_port_table)
        if (p && qk_lacp_is_phy_ltl(p->config.ltl) && p->config.channel_no < QK_LACP_MAX_CHANNELS &&
            (p->config.mode == 1 || p->config.mode == 2))
            n++;
    return n;
}
