// The ping-test agent: opcodes 1808-1810 are answered with their payload,
// which, when longer than 30 bytes, carries "MSG " and the host's management
// address from offset 12.
#include "qk_mping_agent.h"

#include <cstdio>

#include <hsw/qk_dpa_indirect.h>

#include "qk_addr.h"
#include "framework/qk_agent.h"
#include "dpa_call.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

namespace {
// The text offsets sit below MPING_TEXT_MIN so that the unsigned subtractions in the handler
// cannot wrap: the shortest payload rewritten is 31 bytes, leaving 31 - 12 = 19 for the text and
// 31 - 16 = 15 for the address.
constexpr uint32_t MPING_TEXT_MIN = 30;
constexpr uint32_t MPING_TEXT_AT = 12;
constexpr uint32_t MPING_ADDR_AT = 16;
}  // namespace

int qk_mping_agent_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    MPING_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN qk_mping_agent_handler(opcode %d, reqlen %d)\n", (int)opcode,
              (int)length);
    // An opcode outside the range gets no response at all, only the -1 return.
    if (opcode < HZQ_OPC_PING_TEST_RR || opcode > HZQ_OPC_MPING_SERVER) {
        MPING_LOG(QKDEBUG_LOG, "DPA_OPCODE_ERR opcode not HZQ_OPC_MPING_SERVER/HZQ_OPC_PING_TEST_NOT %d\n",
                  (int)opcode);
        return -1;
    }
    // The length is capped before the 16-bit cast, since 65536 would otherwise become 0 and dump
    // nothing.
    if ((QK_LOG_FLAGS(qk_debug_print_qkmpingagent) & QKDEBUG_DEBUG) && payload)
        qkprint_hex((const uint8_t *)payload, (uint16_t)(length > 0xFFFF ? 0xFFFF : length), 0, 1);
    if (length > MPING_TEXT_MIN && payload) {
        uint32_t addr = 0;
        if (qk_dpa_call_indirect_simple(QK_OP_GET_CARD_MANAGEMENT_IP, 0, QK_DPA_FLAG_OUT, &addr, sizeof addr) ==
            QK_DPA_STATUS_OK) {
            char *text = (char *)payload;
            // This must come before the address: "MSG " fills offsets 12 to 15 and its terminating
            // NUL lands on 16, where the address text then overwrites it. In the reverse order the
            // NUL would cut the address off.
            snprintf(text + MPING_TEXT_AT, length - MPING_TEXT_AT, "MSG ");
            snprintf_ip_address(text + MPING_ADDR_AT, length - MPING_ADDR_AT, addr);
            MPING_LOG(QKDEBUG_DEBUG, "%s\n", text + MPING_TEXT_AT);
        }
    }
    // The payload goes back at its full received length, unaltered if the address could not be
    // had. A failed send is logged and the handler still returns 0.
    if (qk_agent_send_response(req, payload, length) < 0)
        MPING_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR qk_mping_agent_handler: send failed\n");
    return 0;
}

int qk_mping_agent_init(void)
{
    MPING_LOG(QKDEBUG_DEBUG, "mping agent init\n");
    // Each install stands alone: a failure is logged, the remaining opcodes are still installed,
    // and the result is 0 either way.
    if (qk_install_agent_handler(HZQ_OPC_MPING_SERVER, qk_mping_agent_handler) != 0)
        MPING_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Error qk_install_agent_handler HZQ_OPC_MPING_SERVER\n");
    if (qk_install_agent_handler(HZQ_OPC_PING_TEST_NOT, qk_mping_agent_handler) != 0)
        MPING_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Error qk_install_agent_handler HZQ_OPC_PING_TEST_NOT\n");
    if (qk_install_agent_handler(HZQ_OPC_PING_TEST_RR, qk_mping_agent_handler) != 0)
        MPING_LOG(QKDEBUG_ERROR, "Error qk_install_agent_handler HZQ_OPC_PING_TEST_RR\n");
    return 0;
}

void qk_mping_agent_exit(void)
{
    MPING_LOG(QKDEBUG_DEBUG, "mping agent exit\n");
    qk_uninstall_agent_handler(HZQ_OPC_MPING_SERVER);
    qk_uninstall_agent_handler(HZQ_OPC_PING_TEST_NOT);
    qk_uninstall_agent_handler(HZQ_OPC_PING_TEST_RR);
}
