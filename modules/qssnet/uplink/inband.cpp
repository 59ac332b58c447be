// The internal in-band (LTL 1, 5) and AIPC (LTL 2) ports' start and stop,
// the in-band operations, and the control protocols that start with the
// in-band port: the ECP relay and the discovery announcements.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "ctlframes/qk_ctl_frames.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_ecp.h"
#include "uplink/qk_inband.h"
#include "uplink/qk_knp.h"
#include "uplink/qk_uplink.h"

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>
#include "uplink/qk_uplink_log.h"

namespace {

#define ROW_BUF(op, fn, size) {op, #fn, nullptr, fn, nullptr, nullptr, size, 0}

const qk_dpa_op_impl qk_inband_ops[] = {
    ROW_BUF(65, qk_get_inb_mac, 6),
    ROW_BUF(66, qk_set_zorba_inb_mac, 6),
    ROW_BUF(76, qk_set_capture_flag_state, 4),
    ROW_BUF(79, qk_set_inband_vlan, 4),
    ROW_BUF(80, qk_get_inband_vlan, 4),
    ROW_BUF(81, qk_get_slot_mac, (uint32_t)sizeof(qk_slot_mac_t)),
    ROW_BUF(83, qk_add_slot_mac, (uint32_t)sizeof(qk_slot_mac_t)),
    ROW_BUF(84, qk_remove_slot_mac, 4),
    ROW_BUF(416, qk_set_inb_mux_mac, (uint32_t)sizeof(qk_inb_mux_mac_t)),
    ROW_BUF(419, qk_clear_inb_mux_mac, 6),
    ROW_BUF(709, qk_get_inb_mux_mac, (uint32_t)sizeof(qk_inb_mux_mac_t)),
    {772, "qk_forward_inband_packet", nullptr, nullptr, qk_forward_inband_packet, nullptr, 0, 0},
};

constexpr uint32_t QK_PORT_KEY_HOST_COPY = 1u << 24;

// An internal virtual port, up: 0, or 1 when it was not created, 2 when it
// was created but not set up.
uint32_t internal_port_up(uint32_t ltl)
{
    uint32_t type = QK_PORT_TYPE_VIRT;
    if (qk_create_port(ltl | QK_PORT_KEY_HOST_COPY, &type) != 0)
        return 1;
    uint32_t up = 1;
    return qk_set_port_admin_state(ltl, &up) == 0 ? 0 : 2;
}

void internal_port_destroy(uint32_t ltl)
{
    uint32_t status = 0;
    if (qk_destroy_port(ltl, &status) != 0)
        INB_DBG("qk_destroy_port() failed (%s/%d)\n", __FILE__, __LINE__);
}

// Unwinds the in-band start from the step that failed (0: all of it).
uint32_t qk_inband_do_exit(uint32_t code)
{
    if (code > 5) {
        INB_LOG(QKDEBUG_LOG, "INBAND_INTERNAL_MSG %s: Invalid failure code %d given to qk_inband_do_exit()\n",
                "qk_inband_do_exit", (int)code);
        return 1;
    }
    if (code <= 1)
        internal_port_destroy(QK_LTL_INBAND_PSEC);
    if (code <= 3)
        internal_port_destroy(QK_LTL_INBAND);
    if (code <= 4)
        qk_inband_slots_exit();
    return code != 0 ? 1 : 0;
}

}  // namespace

// The agent's frame enters the switch at the injection port, as the data
// path's own frames do; a frame that cannot be queued there is reported.
uint32_t qk_forward_inband_packet(uint32_t, void *frame, uint32_t *length)
{
    const char *fn = "qk_forward_inband_packet";
    uint32_t len = length ? *length : 0;
    INB_DBG("%s: inband pkt forwarded by DPA (len = %d)\n", fn, (int)len);
    if (!frame || len == 0) {
        INB_LOG(QKDEBUG_WARNING, "%s: pkt is empty\n", fn);
        return 1;
    }
    if (qk_ctl_port_ctldev_first(QK_LTL_INJECT) == 0) {
        INB_LOG(QKDEBUG_WARNING, "%s: scheduling inband pkt failed: no port for LTL %d\n", fn, (int)QK_LTL_INJECT);
        return 1;
    }
    qssnet_send_packet(static_cast<const uint8_t *>(frame), len, QK_LTL_INJECT, QK_SEND_PORT_VIRTUAL, 0);
    INB_DBG("%s: scheduling inband pkt succeeded\n", fn);
    return 0;
}

uint32_t qk_inband_init(void)
{
    if (qk_inband_slots_init() != 0) {
        INB_DBG("%s: failed (%s/%d)\n", "qk_inband_init", __FILE__, __LINE__);
        return qk_inband_do_exit(5);
    }
    uint32_t r = internal_port_up(QK_LTL_INBAND);
    if (r != 0) {
        INB_DBG("%s: failed (%s/%d)\n", "qk_inband_init", __FILE__, __LINE__);
        return qk_inband_do_exit(r == 1 ? 4 : 3);
    }
    r = internal_port_up(QK_LTL_INBAND_PSEC);
    if (r != 0) {
        INB_DBG("%s: failed (%s/%d)\n", "qk_inband_init", __FILE__, __LINE__);
        return qk_inband_do_exit(r == 1 ? 2 : 1);
    }
    qk_inband_mux_tbl_init();
    if (qk_dpa_op_register(qk_inband_ops, (uint32_t)std::size(qk_inband_ops)) != 0)
        return qk_inband_do_exit(1);
    if (qk_ecp_init() != 0 || qk_knp_init() != 0) {
        qk_ecp_exit();
        qk_dpa_op_unregister(qk_inband_ops, (uint32_t)std::size(qk_inband_ops));
        return qk_inband_do_exit(1);
    }
    return 0;
}

void qk_inband_exit(void)
{
    qk_knp_exit();
    qk_ecp_exit();
    qk_dpa_op_unregister(qk_inband_ops, (uint32_t)std::size(qk_inband_ops));
    qk_inband_do_exit(0);
}

uint32_t qk_aipc_do_exit(uint32_t code)
{
    if (code <= 1)
        internal_port_destroy(QK_LTL_AIPC);
    else if (code != 2)
        INB_LOG(QKDEBUG_LOG, "AIPC_INVAL_INIT_FAIL Invalid failure code %d given to %s\n", (int)code,
                "qk_aipc_do_exit");
    return code != 0 ? 1 : 0;
}

uint32_t qk_aipcinit_init(void)
{
    uint32_t r = internal_port_up(QK_LTL_AIPC);
    if (r == 1) {
        INB_LOG(QKDEBUG_DEBUG, "qk_create_port() failed (%s/%d)\n", __FILE__, __LINE__);
        return qk_aipc_do_exit(2);
    }
    if (r == 2) {
        INB_LOG(QKDEBUG_DEBUG, "qk_set_port_admin_state() failed (%s/%d)\n", __FILE__, __LINE__);
        return qk_aipc_do_exit(1);
    }
    return 0;
}

void qk_aipcinit_exit(void)
{
    qk_aipc_do_exit(0);
}
