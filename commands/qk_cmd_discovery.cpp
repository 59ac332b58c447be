#include "qk_cmd_discovery.h"

#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_discovery_decode.h"

namespace {

enum : uint16_t {
    OP_GET_LLDP = 1040,
    OP_CLEAR_LLDP = 1041,
    OP_GET_KNP = 1093,
    OP_CLEAR_KNP = 1094,
};
constexpr uint32_t UPLINK_FIRST = 18, UPLINK_LAST = 49;

// The uplink LTL of the text: false (after its line) when it is not one.
bool uplink_of(const char *args, uint32_t *ltl)
{
    if (!qk_cmd_number(args, "uplink LTL", UPLINK_FIRST, UPLINK_LAST, ltl)) {
        hsw_rcli_printf("Please specify a physical ltl.\n");
        return false;
    }
    return true;
}

// A stored frame of up to size bytes: the status of the call.
uint32_t stored_frame(uint16_t op, uint32_t ltl, uint8_t *frame, uint32_t size)
{
    memset(frame, 0, size);
    uint32_t count = size;
    return qk_dpa_call_indirect1(op, ltl, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, frame, 0, &count);
}

int clear_frame(uint16_t op, char *args)
{
    if (!args)
        return -1;
    uint32_t ltl;
    if (!uplink_of(args, &ltl))
        return -1;
    if (qk_dpa_call_indirect1(op, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr) != 0) {
        hsw_rcli_printf("Clear failed - is the port attached?\n");
        return -1;
    }
    return 0;
}

}  // namespace

int qk_knp_dump(char *args)
{
    if (!args) {
        hsw_rcli_printf("%s: Usage: hswcmd show knp <ltl> \n", "qk_knp_dump");
        return -1;
    }
    uint32_t ltl;
    if (!uplink_of(args, &ltl))
        return -1;
    uint8_t frame[QK_KNP_FRAME_SIZE];
    if (stored_frame(OP_GET_KNP, ltl, frame, sizeof frame) != 0) {
        hsw_rcli_printf("Failed to get knp data for ltl %d\n", (int)ltl);
        return -1;
    }
    if (qk_knp_decode(frame, sizeof frame) != 0) {
        hsw_rcli_printf("ltl %d has not received a KNP packet\n", (int)ltl);
        return -1;
    }
    return 0;
}

int qk_lldp_dump(char *args)
{
    if (!args) {
        hsw_rcli_printf("%s: Usage: hswcmd show lldp <ltl> \n", "qk_lldp_dump");
        return -1;
    }
    uint32_t ltl;
    if (!uplink_of(args, &ltl))
        return -1;
    uint8_t frame[QK_LLDP_FRAME_SIZE];
    if (stored_frame(OP_GET_LLDP, ltl, frame, sizeof frame) != 0) {
        hsw_rcli_printf("Failed to get lldp data for ltl %d\n", (int)ltl);
        return -1;
    }
    if (qk_lldp_decode(frame, sizeof frame) != 0) {
        hsw_rcli_printf("ltl %d has not received an LLDP packet\n", (int)ltl);
        return -1;
    }
    return 0;
}

int qk_knp_clear(char *args) { return clear_frame(OP_CLEAR_KNP, args); }

int qk_lldp_clear(char *args) { return clear_frame(OP_CLEAR_LLDP, args); }
