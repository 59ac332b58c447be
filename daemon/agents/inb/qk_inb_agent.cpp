// The inband agent: start-up of the in-band ports LTL 1 and 5 and its
// unwinding, the supervisor's in-band MAC notification, and monitor begin
// and end.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_fte.h>

#include "qk_inb_agent.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

namespace {

const qk_agent_handler_entry_t handler[] = {
    {HZQ_OPC_INB_MAC_NOTIFY, qk_inb_handle_mac_notify},
    {HZQ_OPC_INB_MAC_NOTIFY32, qk_inb_handle_mac_notify},
    {HZQ_OPC_INB_BEGIN_MONITOR, qk_inb_handle_begin_monitor},
    {HZQ_OPC_INB_END_MONITOR, qk_inb_handle_end_monitor},
    {0, nullptr},
};

const char INIT_FN[] = "qk_inb_agent_init";

// The in-band domain's hardware number and the VLAN it was made for, 0
// until it is made.
uint32_t inb_hwbd = 0;
uint32_t inb_vlan = 0;

uint32_t get_word(uint16_t op, uint32_t key, uint32_t *value)
{
    *value = 0;
    return qk_dpa_call_indirect_simple(op, key, QK_DPA_FLAG_OUT, value, sizeof *value);
}

uint32_t set_word(uint16_t op, uint32_t key, uint32_t value)
{
    return qk_dpa_call_indirect_simple(op, key, QK_DPA_FLAG_IN, &value, sizeof value);
}

void bd_record(qk_inb_bd_rec_t *rec, uint32_t vlan, bool create)
{
    memset(rec, 0, sizeof *rec);
    rec->vlan = (uint16_t)vlan;
    rec->version = 1;
    if (create) {
        rec->swbd = vlan;
        rec->bd_type = 0;
    }
}

uint32_t add_static_entry(uint32_t hwbd, uint32_t ltl, const uint8_t *mac)
{
    qk_fte e;
    memset(&e, 0, sizeof e);
    e.ltl = ltl;
    memcpy(e.mac, mac, 6);
    e.flags = QK_FTE_F_STATIC;
    return qk_dpa_call_indirect_simple(QK_OP_INB_ADD_BD_FT_ENTRY, hwbd, QK_DPA_FLAG_IN, &e, sizeof e);
}

// The card MAC of a kind given to a port, and its static entry: 0, or the
// failure code.
int port_mac(uint32_t kind, uint32_t ltl, int mac_fail, const char *entry_warning)
{
    uint8_t mac[8];
    memset(mac, 0, sizeof mac);
    if (qk_dpa_call_indirect_simple(QK_OP_INB_GET_CARD_MAC_ADDRESS, kind, QK_DPA_FLAG_OUT, mac, sizeof mac) !=
        QK_DPA_STATUS_OK)
        return 3;
    uint32_t count = 6;
    if (qk_dpa_call_indirect1(QK_OP_INB_SET_PORT_MAC_ADDR, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, mac, 0, &count) !=
        QK_DPA_STATUS_OK)
        return mac_fail;
    if (add_static_entry(inb_hwbd, ltl, mac) != QK_DPA_STATUS_OK)
        INB_LOG(QKDEBUG_DEBUG, "%s", entry_warning);
    return 0;
}

int send_answer(qk_hzq_req_t *req, const void *buf, uint32_t length, const char *fn)
{
    if (qk_agent_send_response(req, buf, length) < 0)
        INB_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed\n", fn);
    return 0;
}

int monitor(qk_hzq_req_t *req, const void *payload, uint32_t length, uint32_t flag, const char *what,
            const char *fn)
{
    // The value is read only when the request reaches it.
    uint32_t value = 0;
    if (payload && length >= QK_INB_MONITOR_VALUE_AT + 4)
        memcpy(&value, (const uint8_t *)payload + QK_INB_MONITOR_VALUE_AT, 4);
    INB_LOG(QKDEBUG_DEBUG, what, (int)value);
    set_word(QK_OP_INB_SET_CAPTURE_FLAG_STATE, 0, flag);
    uint8_t answer[QK_INB_MONITOR_ANSWER_SIZE];
    memset(answer, 0, sizeof answer);
    return send_answer(req, answer, sizeof answer, fn);
}

}  // namespace

uint32_t qk_inb_if_index(uint32_t card) { return 0x15000010u | ((((card & 0x3FF) | 0xF000) << 8)); }
uint32_t qk_inb_ps_if_index(uint32_t card) { return 0x15000040u | ((((card & 0x3FF) | 0xF000) << 8)); }

int qk_inb_agent_do_exit(int code)
{
    uint32_t vlan = 0;
    get_word(QK_OP_INB_GET_INBAND_VLAN, 0, &vlan);
    if (code > 7 || code < 0) {
        INB_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Invalid failure code %d given to qk_inb_agent_do_exit()\n", code);
        return 1;
    }
    if (code == 0)
        for (const qk_agent_handler_entry_t *h = handler; h->opcode != 0; h++)
            qk_uninstall_agent_handler(h->opcode);
    if (code <= 4)
        get_word(QK_OP_INB_GET_INBAND_VLAN, 0, &vlan);
    if (code <= 5) {
        // The domain is looked up by the VLAN it was made for (the in-band
        // VLAN stays unset when that is VLAN 1).
        qk_inb_bd_rec_t rec;
        bd_record(&rec, inb_hwbd ? inb_vlan : vlan, false);
        if (qk_dpa_call_indirect_simple(QK_OP_INB_VLAN_LOOKUP_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &rec,
                                        sizeof rec) == QK_DPA_STATUS_OK)
            set_word(QK_OP_INB_DESTROY_HWBD, rec.hwbd & 0xFFFF, 0);
        inb_hwbd = 0;
        inb_vlan = 0;
    }
    return code == 0 ? 0 : 1;
}

int qk_inb_agent_init(void)
{
    static const uint8_t all_ones[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    uint8_t ones[8];
    memset(ones, 0, sizeof ones);
    memcpy(ones, all_ones, 6);
    if (qk_dpa_call_indirect_simple(QK_OP_INB_SET_ZORBA_INB_MAC, 0, QK_DPA_FLAG_IN, ones, 6) != QK_DPA_STATUS_OK)
        return qk_inb_agent_do_exit(7);

    uint32_t vlan = 0;
    if (get_word(QK_OP_INB_GET_PORT_NATIVE_VLAN, QK_INB_LTL, &vlan) != QK_DPA_STATUS_OK) {
        INB_LOG(QKDEBUG_LOG, "DPA_VLAN_ERR %s: Error getting Inband port native VLAN\n", INIT_FN);
    } else if (vlan == 1) {
        INB_LOG(QKDEBUG_LOG, "DPA_VLAN_ERR %s: Cannot set Inband VLAN to default VLAN %d\n", INIT_FN, 1);
    } else if (set_word(QK_OP_INB_SET_INBAND_VLAN, 0, vlan) != QK_DPA_STATUS_OK) {
        INB_LOG(QKDEBUG_LOG, "DPA_VLAN_ERR %s: Cannot set Inband VLAN to %d\n", INIT_FN, (int)vlan);
        return qk_inb_agent_do_exit(7);
    }

    qk_inb_bd_rec_t rec;
    bd_record(&rec, vlan, true);
    if (qk_dpa_call_indirect_simple(QK_OP_INB_CREATE_BD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &rec, sizeof rec) !=
        QK_DPA_STATUS_OK)
        return qk_inb_agent_do_exit(6);
    inb_hwbd = rec.hwbd & 0xFFFF;
    inb_vlan = vlan;

    if (qk_pixm_set_cbl_state(QK_INB_LTL, vlan, 1, 0) != 0) {
        INB_LOG(QKDEBUG_LOG, "DPA_CBL_ERR Cannot set CBL state for Inband LTL\n");
        return qk_inb_agent_do_exit(6);
    }
    if (qk_pixm_set_cbl_state(QK_INB_PS_LTL, vlan, 1, 0) != 0) {
        INB_LOG(QKDEBUG_LOG, "DPA_CBL_ERR %s: Cannot set CBL state for Inband PS LTL\n", INIT_FN);
        return qk_inb_agent_do_exit(6);
    }

    uint32_t card = 0;
    if (get_word(QK_OP_INB_GET_CARD_NUMBER, 0, &card) != QK_DPA_STATUS_OK) {
        INB_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Cannot get card number\n");
        return qk_inb_agent_do_exit(4);
    }
    if (set_word(QK_OP_INB_SET_PORT_IF_INDEX, QK_INB_LTL, qk_inb_if_index(card)) != QK_DPA_STATUS_OK ||
        set_word(QK_OP_INB_SET_PORT_IF_INDEX, QK_INB_PS_LTL, qk_inb_ps_if_index(card)) != QK_DPA_STATUS_OK)
        return qk_inb_agent_do_exit(4);

    int code = port_mac(QK_INB_CARD_MAC_KIND, QK_INB_LTL, 2, "WARNING: Can't set BD entry for Inband port\n");
    if (code == 0)
        code = port_mac(QK_INB_PS_CARD_MAC_KIND, QK_INB_PS_LTL, 3, "WARNING: Can't set BD entry for Inband PS port\n");
    if (code != 0)
        return qk_inb_agent_do_exit(code);

    for (const qk_agent_handler_entry_t *h = handler; h->opcode != 0; h++)
        if (qk_install_agent_handler(h->opcode, h->handler) != 0) {
            for (const qk_agent_handler_entry_t *u = handler; u != h; u++)
                qk_uninstall_agent_handler(u->opcode);
            return qk_inb_agent_do_exit(1);
        }
    return 0;
}

void qk_inb_agent_exit(void) { qk_inb_agent_do_exit(0); }

int qk_inb_handle_mac_notify(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_inb_handle_mac_notify";
    INB_LOG(QKDEBUG_DEBUG, "%s(opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    if (!payload || length < QK_INB_MAC_REQ_MIN ||
        (opcode != HZQ_OPC_INB_MAC_NOTIFY && opcode != HZQ_OPC_INB_MAC_NOTIFY32))
        return -1;
    const uint8_t *p = static_cast<const uint8_t *>(payload);
    INB_LOG(QKDEBUG_DEBUG, "Setting CPM[%d] inband mac to %x:%x:%x:%x:%x:%x\n", 0, p[0], p[1], p[2], p[3], p[4], p[5]);
    uint8_t answer[QK_INB_MAC_ANSWER_SIZE];
    memset(answer, 0, sizeof answer);
    int32_t status = 0;
    static const uint8_t zero[6] = {};
    do {
        if (memcmp(p, zero, 6) != 0 && qk_program_cpm_inband_mac(req, p) != 0) {
            status = -1;
            INB_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR Failed setting CPM Inband MAC\n");
            break;
        }
        uint8_t mac[8];
        memset(mac, 0, sizeof mac);
        if (qk_dpa_call_indirect_simple(QK_OP_INB_GET_INB_MAC, 0, QK_DPA_FLAG_OUT, mac, 6) != QK_DPA_STATUS_OK) {
            status = -1;
            INB_LOG(QKDEBUG_LOG, "DPA_MAC_ERR Failed getting local Inband MAC\n");
            break;
        }
        INB_LOG(QKDEBUG_DEBUG, "Sending HSW inband mac as %x:%x:%x:%x:%x:%x\n", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
        memcpy(answer + 4, mac, 6);
        char name[QK_INB_NAME_SIZE];
        memset(name, 0, sizeof name);
        uint32_t count = sizeof name;
        if (qk_dpa_call_indirect1(QK_OP_INB_GET_CARD_NAME, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, name, 0, &count) !=
            QK_DPA_STATUS_OK) {
            INB_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN No hostname available\n");
            memset(name, 0, sizeof name);
        }
        name[sizeof name - 1] = 0;
        memcpy(answer + QK_INB_MAC_ANSWER_NAME, name, sizeof name);
    } while (false);
    memcpy(answer, &status, 4);
    memcpy(answer + QK_INB_MAC_ANSWER_ECHO, p + 8, 4);
    return send_answer(req, answer, sizeof answer, fn);
}

int qk_inb_handle_begin_monitor(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    return monitor(req, payload, length, 1, "Received begin_monitor request: %d\n", "qk_inb_handle_begin_monitor");
}

int qk_inb_handle_end_monitor(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    return monitor(req, payload, length, 0, "Received end_monitor request: %d\n", "qk_inb_handle_end_monitor");
}
