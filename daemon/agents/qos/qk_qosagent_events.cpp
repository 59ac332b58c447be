// The QoS agent's events besides downloads: an uplink coming up
// (notification 24), fair queuing switched by the data path (notification
// 21) or by the QoS manager (56329) with its "DQ_Timer", the queue-rate
// sampling of the "QRATE Timer", the QoS manager's table maps (56322,
// 56323), and the port-channel hooks: a channel's members for a policy
// instance, a member's queues removed, a port's policers recomputed.
#include <cstring>

#include "agents/qos/qk_qos_agent.h"
#include "agents/qos/qk_qosagent.h"
#include "aipc/dpa_platform_timer.h"
#include "codec/tlv_array.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"

namespace {

// Turns port, timer and QoS manager events into calls to the data path, most of them carrying just
// an operation and a key. Fair queuing can be switched from two sides, and both work on
// dfq_status_flag and dq_timer through the same start and stop helpers; while on, the timer asks
// for one pass per period. Table maps arrive as a list of typed records that are checked,
// converted to host order and installed one at a time. The port-channel hooks translate between
// channel and member LTLs.
constexpr uint16_t OP_SET_TMAP = 243;
constexpr uint16_t OP_REMOVE_MEMBER_QUEUES = 569;
constexpr uint16_t OP_DFQ_PASS = 537;
constexpr uint16_t OP_UPLINK_QUEUES = 694;
constexpr uint16_t OP_QUEUE_RATES = 695;
constexpr uint16_t OP_UPDATE_POLICERS = 303;
constexpr uint16_t OP_GET_CHANNEL_MEMBERS = 959;
constexpr uint32_t DQ_PERIOD_US = 3000000;
constexpr uint32_t TMAP_LEN = 72;
constexpr uint32_t GLOBAL_INFO_HDR = 16;
constexpr uint32_t GLOBAL_INFO_ANSWER = 32;
// Made up of 32 counts of 4 bytes (128), then 32 rows of eight 4-byte LTLs (1024). The 128 bytes
// after that are not read here.
constexpr uint32_t CHANNEL_TABLE = 1280;
constexpr uint32_t TMAP_FAILED = 0x415e0002;

// Non-zero while fair queuing is on: 1 when switched by the data path, otherwise the value the QoS
// manager sent.
uint32_t dfq_status_flag;
// Handle of the running timer, with 0 meaning none.
uint64_t dq_timer;

uint32_t key_call(uint16_t op, uint32_t key)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
}

int qkqosagent_dq_timer_hdl(void *)
{
    QOSAGENT_TRACE("qosagent: dq timer handler start \n");
    key_call(OP_DFQ_PASS, 0);
    return 0;
}

// Does nothing while a timer runs, so either side may ask for it without starting a second one.
void dq_timer_start(void)
{
    if (!dq_timer)
        dq_timer = dpa_platform_timer_start_periodic(qkqosagent_dq_timer_hdl, nullptr, DQ_PERIOD_US, "DQ_Timer");
}

// The data path's table-map index of a TLV type: 11-22 to 1-12, 1 to 13, 2
// to 14; 0 for any other type.
uint32_t tmap_index(uint16_t type)
{
    if (type >= 11 && type <= 22)
        return type - 10u;
    return type == 1 ? 13 : type == 2 ? 14 : 0;
}

// Each byte is widened before the shift; as a plain int, a first byte of 128 or more would be
// shifted into the sign bit.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

}  // namespace

// May be called with no timer running. Zeroing the handle is what lets dq_timer_start create a new
// one.
void qk_qos_dq_timer_stop(void)
{
    if (dq_timer) {
        dpa_platform_timer_cancel(dq_timer);
        dq_timer = 0;
    }
    dfq_status_flag = 0;
}

int qkqosagent_port_event_hndl(void *data)
{
    if (!data) {
        QOSAGENT_INTERNAL("DPAQOS_NULL_ARG qosagent: port enable NULL data \n");
        return 0;
    }
    uint32_t ltl;
    memcpy(&ltl, data, 4);
    QOSAGENT_TRACE("qosagent: port enable LTL %d \n", (int)ltl);
    // Only LTLs 18 to 49 are Ethernet uplinks; others are logged and ignored.
    if (ltl >= 18 && ltl <= 49)
        key_call(OP_UPLINK_QUEUES, ltl);
    else
        QOSAGENT_TRACE("qosagent: port enable LTL is not Eth port \n");
    return 0;
}

int qkqosagent_dfq_timer_handler(void *data)
{
    QOSAGENT_TRACE("qosagent: dfq timer handler start \n");
    uint32_t v = 0;
    if (data)
        memcpy(&v, data, 4);
    // The value 10 switches fair queuing on. Any other value switches it off, as does a missing
    // one, since v stays 0.
    if (v == 10) {
        dfq_status_flag = 1;
        dq_timer_start();
    } else {
        qk_qos_dq_timer_stop();
    }
    return 0;
}

int qk_qos_process_dfq_flag(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    QOSAGENT_TRACE("qosagent: process dfq flag Start\n");
    if (!payload || length < 4) {
        QOSAGENT_INTERNAL("DPAQOS_NULL_ARG qosagent: process dfq flag - Got NULL flag\n");
        return 0;
    }
    uint32_t flag;
    memcpy(&flag, payload, 4);
    QOSAGENT_TRACE("%s dfq_flag %d, global_dfq_flag %d\n", __func__, (int)flag, (int)dfq_status_flag);
    // Compared as on or off, not by value: a flag of 5 while 1 is stored changes nothing.
    if ((flag != 0) == (dfq_status_flag != 0))
        return 0;
    if (flag) {
        dfq_status_flag = flag;
        dq_timer_start();
    } else {
        qk_qos_dq_timer_stop();
    }
    return 0;
}

int qkqosagent_qrate_timer_hdl(void *)
{
    QOSAGENT_TRACE("%s\n", __func__);
    key_call(OP_QUEUE_RATES, 0);
    return 0;
}

// Reads a 16-byte header, a big-endian record count, then records of 2-byte type, 2-byte length
// and value. Unknown types are skipped, and only the send opcode is answered.
int qk_qos_process_global_info(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (!payload || length < GLOBAL_INFO_HDR + 4) {
        QOSAGENT_TRACE("qosagent: process global info - NULL request received");
        return 0;
    }
    const auto *p = static_cast<const uint8_t *>(payload);
    const uint8_t *tlv = p + GLOBAL_INFO_HDR;
    uint32_t left = length - GLOBAL_INFO_HDR;
    uint32_t count = be32(tlv);
    QOSAGENT_TRACE("qosagent: process global info - (%d)- %d tlvs\n", (int)opcode, (int)count);
    uint32_t status = 0, last_type = 0, at = 4;
    for (uint32_t i = 0; i < count; i++) {
        // The count comes from the message, so each header is checked against the bytes left; too
        // high a count ends the loop with an error.
        if (at + 4 > left) {
            status = TLV_ARRAY_ERR;
            break;
        }
        uint16_t type = (uint16_t)(tlv[at] << 8 | tlv[at + 1]), len = (uint16_t)(tlv[at + 2] << 8 | tlv[at + 3]);
        // The test above ensures at + 4 <= left, so the subtraction cannot wrap. With left 80 and
        // at 4, a length of 72 just fits.
        if (len > left - at - 4) {
            status = TLV_ARRAY_ERR;
            break;
        }
        const uint8_t *v = tlv + at + 4;
        // Moved on before the type is looked at, so that a skipped record is still stepped over.
        at += 4u + len;
        status = 0;
        QOSAGENT_TRACE("qosagent: qk_qos_process_global_info - process map type %d len %d\n", type, len);
        last_type = type;
        uint32_t index = tmap_index(type);
        // A map shorter than its 72 bytes would be read past its end.
        if (!index || len < TMAP_LEN)
            continue;
        uint8_t rec[TMAP_LEN];
        // The first 64 bytes go through unchanged; only the two words behind them are converted to
        // host order.
        memcpy(rec, v, 64);
        uint32_t w1 = be32(v + 64), w2 = be32(v + 68);
        memcpy(rec + 64, &w1, 4);
        memcpy(rec + 68, &w2, 4);
        if (qk_dpa_call_indirect1(OP_SET_TMAP, index, QK_DPA_FLAG_IN, rec, sizeof rec, nullptr) != 0)
            status = TMAP_FAILED;
    }
    if (opcode == QK_OPC_QOSMGR_SEND_GLOBAL_INFO) {
        QOSAGENT_TRACE("qosagent: process global info - Response for HZQ_OPC_QOSMGR_SEND_GLOBAL_INFO %d\n",
                       (int)status);
        // Status goes at byte 0 and the last type at 12, both big-endian. Request bytes 4 to 7 and
        // 8 to 11 are echoed unconverted at 8 and 16, and the rest stays zero.
        uint8_t rsp[GLOBAL_INFO_ANSWER] = {};
        rsp[0] = (uint8_t)(status >> 24);
        rsp[1] = (uint8_t)(status >> 16);
        rsp[2] = (uint8_t)(status >> 8);
        rsp[3] = (uint8_t)status;
        memcpy(rsp + 8, p + 4, 4);
        rsp[12] = (uint8_t)(last_type >> 24);
        rsp[13] = (uint8_t)(last_type >> 16);
        rsp[14] = (uint8_t)(last_type >> 8);
        rsp[15] = (uint8_t)last_type;
        memcpy(rsp + 16, p + 8, 4);
        int rc = qk_agent_send_response(req, rsp, sizeof rsp);
        if (rc != 0)
            QOSAGENT_TRACE("qosagent: process global info - send response failed, status %d)\n", rc);
    }
    return (int)status;
}

// Fills 36 bytes: a count, then up to eight member LTLs in host order. They are zeroed first, so a
// caller that gets -1 sees a count of 0.
int qk_qos_get_channel_members(uint8_t *members, uint32_t pc_ltl)
{
    memset(members, 0, 36);
    if (pc_ltl < 1040 || pc_ltl > 1047) {
        QOSAGENT_TRACE("qosagent: get chan mem - %d is not a PC ltl \n", (int)pc_ltl);
        return -1;
    }
    // Static to keep 1280 bytes off the stack, so calls must not overlap.
    static uint8_t table[CHANNEL_TABLE];
    if (qk_dpa_call_indirect1(OP_GET_CHANNEL_MEMBERS, pc_ltl, QK_DPA_FLAG_OUT, table, sizeof table, nullptr) != 0) {
        QOSAGENT_TRACE("qosagent: PC member fetch failed\n");
        return -1;
    }
    QOSAGENT_TRACE("qosagent: Now get the member info\n");
    uint32_t n = 0;
    for (uint32_t sg = 0; sg < 32 && n < 8; sg++) {
        uint32_t cnt;
        memcpy(&cnt, table + 4 * sg, 4);
        // A row has eight slots, so a larger count is cut to that, and the total stops at the
        // eight that members can hold.
        for (uint32_t k = 0; k < cnt && k < 8 && n < 8; k++) {
            uint32_t ltl;
            // Row 2, slot 3 lies at 128 + 64 + 12 = 204.
            memcpy(&ltl, table + 128 + 32 * sg + 4 * k, 4);
            QOSAGENT_TRACE("qosagent: Member bitmap: %d, (idx)%d ltl: %d \n", (int)sg, (int)k, (int)ltl);
            memcpy(members + 4 + 4 * n, &ltl, 4);
            n++;
        }
    }
    memcpy(members, &n, 4);
    QOSAGENT_TRACE("qosagent: pinst_data->member_Count %u\n", n);
    return 0;
}

// The member is the key and the channel travels as the data. Returns 1 if the data path refuses.
int qk_qos_pc_member_delete_notify_handler(uint32_t, uint32_t pc_ltl, uint32_t member_ltl)
{
    QOSAGENT_TRACE("qosagent: start pc member delete notify handler pcid: %d, member ltl: %d \n", (int)pc_ltl,
                   (int)member_ltl);
    uint32_t pc = pc_ltl;
    if (qk_dpa_call_indirect1(OP_REMOVE_MEMBER_QUEUES, member_ltl, QK_DPA_FLAG_IN, &pc, sizeof pc, nullptr) != 0) {
        QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: Error while deleting queues for the member pc lltl %d \n",
                          (int)member_ltl);
        return 1;
    }
    return 0;
}

int qk_qos_pc_member_add_notify_handler(void) { return 0; }

// LTL 0 stands for no port and succeeds without a call; otherwise the data path's result is
// returned.
int qk_qos_interface_state_chg(uint32_t ltl)
{
    return ltl == 0 ? 0 : (int)key_call(OP_UPDATE_POLICERS, ltl);
}
