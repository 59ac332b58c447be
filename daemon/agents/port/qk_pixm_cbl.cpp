// The per-VLAN forwarding (CBL) state of a port and, for an access port, its
// membership of the VLAN's bridge domain.
#include <cstring>

#include "dpa_call.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"

namespace {

// Sets the forwarding state of one VLAN on a port and keeps the port's bridge-domain membership in
// step with it. The port mode and the old state are read first, because the old state decides
// whether the port joins or leaves the domain. Membership is changed before the new state is
// written. The constants give the size of the bridge-domain record and the offsets of its two
// lookup fields.
constexpr uint32_t HWBD_REC_SIZE = 180;
constexpr uint32_t HWBD_REC_SWBD_AT = 36;
constexpr uint32_t HWBD_REC_KIND_AT = 6;

uint32_t call_out_u32(uint16_t op, uint32_t key, uint32_t *out)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, out, sizeof *out, nullptr);
}

}  // namespace

int qk_pixm_set_cbl_state(uint32_t ltl, uint32_t vlan, uint8_t state, uint16_t flags)
{
    const char *fn = "qk_pixm_set_cbl_state";
    PIXM_LOG(QKDEBUG_DEBUG, "%s(ltl %d, vlan %d, state %d)\n", fn, (int)ltl, (int)vlan, (int)state);
    // Mode 0 is the access mode handled below. Another mode is logged and returns 0 before
    // membership or state is changed.
    uint32_t mode = 0;
    if (call_out_u32(QK_PA_OP_GET_PORT_MODE, ltl, &mode) != QK_DPA_STATUS_OK) {
        PIXM_LOG(QKDEBUG_WARNING, "%s(pixm failed to get port mode ltl %d\n", fn, (int)ltl);
        return 2;
    }
    qk_cbl_setting_t setting = {};
    // The call goes both ways: the VLAN goes in as the key and the state comes back in the same
    // structure.
    setting.vlan = (uint16_t)vlan;
    if (qk_dpa_call_indirect1(QK_PA_OP_GET_CBL_STATE, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &setting,
                              sizeof setting, nullptr) != QK_DPA_STATUS_OK) {
        PIXM_LOG(QKDEBUG_WARNING, "%s: get_cbl failed vlan %d ltl %d\n", fn, (int)vlan, (int)ltl);
        return 2;
    }
    uint8_t old = setting.state;
    PIXM_LOG(QKDEBUG_DEBUG, "[%s] ltl %u vlan %u old state %u new state %u\n", fn, ltl, vlan, (unsigned)old,
             (unsigned)state);
    if (mode != 0) {
        PIXM_LOG(QKDEBUG_ERROR, "invalid port_mode %d\n", (int)mode);
        return 0;
    }
    PIXM_LOG(QKDEBUG_DEBUG, "QK_PORT_MODE_ACCESS\n");
    // The record is also used both ways: the VLAN at byte 36 and the kind at byte 6 select the
    // entry, and the hardware domain number comes back in the first four bytes.
    uint8_t rec[HWBD_REC_SIZE] = {};
    uint32_t swbd = vlan;
    uint16_t kind = 1;
    memcpy(rec + HWBD_REC_SWBD_AT, &swbd, 4);
    memcpy(rec + HWBD_REC_KIND_AT, &kind, 2);
    if (qk_dpa_call_indirect1(QK_PA_OP_GET_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, sizeof rec, nullptr) !=
        QK_DPA_STATUS_OK) {
        // A failed lookup skips the membership change only; the state is still written further
        // down.
        PIXM_LOG(QKDEBUG_ERROR, "%s: HWBD lookup failed for swbd %d\n", fn, (int)vlan);
    } else if (ltl >= 18) {
        uint32_t hwbd = 0;
        memcpy(&hwbd, rec, 4);
        PIXM_LOG(QKDEBUG_DEBUG, "SWBD %d HWBD %d \n", (int)vlan, (int)hwbd);
        uint32_t member = ltl;
        // Only a change between zero and nonzero touches membership: 1 to 0 removes the port, 0 to
        // 1 adds it, and 1 to 2 leaves it alone.
        if (old && !state) {
            PIXM_LOG(QKDEBUG_DEBUG, "dpa_qk_remove_bd_port(%d, %d)\n", (int)hwbd, (int)ltl);
            qk_dpa_call_indirect1(QK_PA_OP_REMOVE_BD_PORT, hwbd, QK_DPA_FLAG_IN, &member, sizeof member, nullptr);
        } else if (!old && state) {
            PIXM_LOG(QKDEBUG_DEBUG, "dpa_qk_add_bd_port(%d, %d)\n", (int)hwbd, (int)ltl);
            qk_dpa_call_indirect1(QK_PA_OP_ADD_BD_PORT, hwbd, QK_DPA_FLAG_IN, &member, sizeof member, nullptr);
        }
    }
    PIXM_LOG(QKDEBUG_DEBUG, "%s(ltl %d, setting.vlan %d)\n", fn, (int)ltl, (int)vlan);
    // The setting is read again so that the write below changes only state and flags and hands
    // back the other fields as the data path reported them.
    setting = {};
    setting.vlan = (uint16_t)vlan;
    if (qk_dpa_call_indirect1(QK_PA_OP_GET_CBL_STATE, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &setting,
                              sizeof setting, nullptr) != QK_DPA_STATUS_OK) {
        PIXM_LOG(QKDEBUG_WARNING, "%s(pixm failed to get cbl state ltl %d \n", fn, (int)ltl);
        return 2;
    }
    setting.state = state;
    setting.flags = flags;
    if (qk_dpa_call_indirect1(QK_PA_OP_SET_CBL_STATE, ltl, QK_DPA_FLAG_IN, &setting, sizeof setting, nullptr) !=
        QK_DPA_STATUS_OK) {
        PIXM_LOG(QKDEBUG_WARNING, "%s(pixm failed to set cbl state ltl %d \n", fn, (int)ltl);
        return 2;
    }
    return 0;
}
