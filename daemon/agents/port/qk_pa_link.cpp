// Link changes of ports (notification 1): a virtual port whose link and
// status disagree is re-applied; an uplink going down is re-applied and
// its NIC settings reset; an uplink coming up while its status is down is
// re-applied only if it is still down after the data path's link-up
// interval ("port_timer").
#include <cstring>

#include "agents/cdm/qk_cdm_download.h"
#include "framework/dpa_allplatform.h"
#include "dpa_call.h"
#include "agents/diag/dpa_ccheck.h"
#include "aipc/dpa_platform_timer.h"
#include "agents/evb/qk_evb.h"
#include "qk_pa_log.h"
#include "qk_port_link.h"
#include "qk_portagent.h"
#include "qk_port_policy_sm.h"
#include "codec/qk_agent_heap.h"
#include "qk_byteorder.h"

// Reacts to link notifications by comparing the reported link state with the status in the data
// path's port information, and re-applies the port where they call for it.
// process_link_state_update handles virtual ports at once; for an uplink it may instead start a
// timer whose handle is kept in this array, indexed by LTL minus 18. The timer carries a heap copy
// of the port information, which port_timer_hdlr frees when it runs. qk_port_link_timers_stop
// cancels what is still pending and frees those copies.
uint64_t phy_ltl_db_timer[QK_PHY_LTL_COUNT];

namespace {

constexpr uint32_t ERRPATH = QKDEBUG_LOG;
constexpr uint16_t OP_GET_PORT_DUPLEX = 37, OP_SET_NIC_SETTINGS = 672, OP_GET_PORT_STATUS = 794,
                   OP_GET_LINK_UP_TIMER_INTERVAL = 453;
// The size of the port information buffer and the byte offset of the 16-bit status inside it. The
// buffer also starts with the LTL, where 0 is taken as no entry.
constexpr uint32_t QK_PORT_INFO_BYTES = 1148, QK_PORT_INFO_STATUS = 596;
constexpr uint32_t LINK_UP = 1, LINK_DOWN = 2;

// Copied straight from the head of the notification payload, so field order and widths must match
// the sender's.
struct link_update {
    uint32_t ltl, duplex, speed, state;
};

bool is_veth(uint32_t ltl) { return ltl >= 50 && ltl <= 1039; }
bool is_uplink(uint32_t ltl) { return ltl >= 18 && ltl < 18 + QK_PHY_LTL_COUNT; }

uint16_t status_of(const uint8_t *info)
{
    uint16_t s;
    memcpy(&s, info + QK_PORT_INFO_STATUS, 2);
    return s;
}

int port_timer_cb(void *arg) { return port_timer_hdlr(arg); }

}  // namespace

// Returns 0 on every path, also for a null payload or a failed data-path call; problems show up
// only in the log.
int process_link_state_update(void *payload)
{
    const char *fn = __func__;
    if (!payload) {
        PA_LOG(ERRPATH, "DPA_INVALID_ARG %s: invalid args\n", fn);
        return 0;
    }
    link_update u;
    memcpy(&u, payload, sizeof u);
    uint8_t info[QK_PORT_INFO_BYTES];
    if (is_veth(u.ltl)) {
        // Zeroed first so that a read which fills nothing leaves LTL 0, which the check below
        // reports as a missing entry.
        memset(info, 0, sizeof info);
        dpa_qk_get_port_info(u.ltl, info);
        if (qk_get_host32(info + 0) == 0) {
            PA_LOG(ERRPATH, "DPA_INTERNAL_ERR %s: Could not get port_entry for ltl %u\n", fn, u.ltl);
            return 0;
        }
        uint16_t st = status_of(info);
        // Status 1 is up here. Link down with status 1 re-applies the port, as does link up with
        // status 2; link down with status 2 already agrees and does nothing.
        if ((u.state == LINK_DOWN && st == 1) || (u.state != LINK_DOWN && st != 1))
            qk_reinit_port(u.ltl);
        return 0;
    }
    if (!is_uplink(u.ltl)) {
        PA_LOG(QKDEBUG_INFO, "%s: Ignore link state update for ltl %d\n", fn, (int)u.ltl);
        return 0;
    }
    if (u.state == LINK_UP) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Setting the port speed of ltl %u \n", fn, u.ltl);
        qk_platform_initialize_port_speed(payload);
    } else {
        uint32_t duplex = 0, one = 1;
        if (qk_dpa_call_indirect1(OP_GET_PORT_DUPLEX, u.ltl, QK_DPA_FLAG_OUT, &duplex, sizeof duplex, &one) !=
            QK_DPA_STATUS_OK) {
            PA_LOG(ERRPATH, "DPA_INTERNAL_ERR %s: Could not get duplex settings for ltl %u \n", fn, u.ltl);
            duplex = 0;
        }
        // Five words in the layout that the NIC settings call expects: the duplex just read goes
        // in the second, and the others are zero. If the duplex read failed, zero is sent for it
        // too.
        uint32_t nic[5] = {0, duplex, 0, 0, 0};
        if (qk_dpa_call_indirect_simple(OP_SET_NIC_SETTINGS, u.ltl, QK_DPA_FLAG_IN, nic, sizeof nic) !=
            QK_DPA_STATUS_OK)
            PA_LOG(ERRPATH, "DPA_LTL_ERR %s: Could not set the default settings for ltl %u \n", fn, u.ltl);
        qk_stop_speed_timer(u.ltl, 0);
    }
    memset(info, 0, sizeof info);
    dpa_qk_get_port_info(u.ltl, info);
    PA_LOG(QKDEBUG_DEBUG, "%s: ltl %d duplex %d speed %d state %d\n", fn, (int)u.ltl, (int)u.duplex, (int)u.speed,
           (int)u.state);
    if (qk_get_host32(info + 0) == 0) {
        PA_LOG(ERRPATH, "DPA_PORT_ERR port entry not found for ltl %d \n", (int)u.ltl);
        return 0;
    }
    if (status_of(info) == 1) {
        // With the port already up, a link-up that carries a speed changes nothing. A link-down,
        // or an update with speed 0, falls through and re-applies the port.
        if (u.state != LINK_DOWN && u.speed != 0)
            return 0;
        qk_reinit_port(u.ltl);
        process_qwpa_pnic_state(u.ltl);
        qk_vdp_URP_state_update(qk_get_host32(info + 0));
        return 0;
    }
    if (u.state == LINK_DOWN)
        return 0;
    // LTL 18 uses slot 0. A nonzero slot means a timer is pending, so repeated link-up messages do
    // not start a second one.
    uint64_t &slot = phy_ltl_db_timer[u.ltl - 18];
    if (slot) {
        PA_LOG(QKDEBUG_DEBUG, "timer present for ltl %d \n", (int)u.ltl);
        return 0;
    }
    // The timer runs after this function has returned, so it needs a heap copy and not the stack
    // buffer.
    auto *copy = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, QK_PORT_INFO_BYTES));
    if (!copy)
        return 0;
    memset(copy, 0, QK_PORT_INFO_BYTES);
    dpa_qk_get_port_info(u.ltl, copy);
    uint32_t secs = 0, one = 1;
    if (qk_dpa_call_indirect1(OP_GET_LINK_UP_TIMER_INTERVAL, 0, QK_DPA_FLAG_OUT, &secs, sizeof secs, &one) !=
        QK_DPA_STATUS_OK) {
        PA_LOG(ERRPATH, "DPA_INTERNAL_ERR %s: Failed to get timeout val\n", fn);
        // If the interval cannot be read, 5 seconds are used, passed to the timer as 5000000.
        secs = 5;
    }
    slot = dpa_platform_timer_start(port_timer_cb, copy, secs * 1000000u, "port_timer");
    // Without a started timer the handler will never run, so the copy is freed here.
    if (!slot)
        qk_heap_free(qk_agent_heap, copy);
    return 0;
}

int port_timer_hdlr(void *arg)
{
    if (!arg)
        return 0;
    auto *copy = static_cast<uint8_t *>(arg);
    uint32_t ltl = qk_get_host32(copy + 0);
    if (ltl == 0) {
        qk_heap_free(qk_agent_heap, copy);
        return 0;
    }
    // The slot is released before the port is re-applied, so a later link-up can start a new
    // timer.
    if (is_uplink(ltl))
        phy_ltl_db_timer[ltl - 18] = 0;
    PA_LOG(QKDEBUG_DEBUG, "TIMER EXPIRED if_index %x\n", qk_get_host32(copy + 4));
    uint8_t st[6] = {};
    uint32_t one = 1;
    // Preset to down: if the status call fails, the port is treated as still down and is
    // re-applied.
    uint16_t status = 2;
    if (qk_dpa_call_indirect1(OP_GET_PORT_STATUS, ltl, QK_DPA_FLAG_OUT, st, sizeof st, &one) != QK_DPA_STATUS_OK)
        PA_LOG(ERRPATH, "DPA_INTERNAL_ERR %s: Could not get port_status for ltl %u\n", __func__, ltl);
    else
        memcpy(&status, st, 2);
    if (status == 2) {
        qk_reinit_port(ltl);
        process_qwpa_pnic_state(ltl);
        if ((ltl >= 18 && ltl <= 49) || (ltl >= 1040 && ltl <= 1047))
            qk_vdp_URP_state_update(ltl);
    }
    qk_heap_free(qk_agent_heap, copy);
    return 0;
}

// A pending timer owns its copy of the port record: cancelled and freed.
void qk_port_link_timers_stop(void)
{
    for (uint64_t &slot : phy_ltl_db_timer) {
        if (!slot)
            continue;
        void *copy = nullptr;
        // The argument has to be fetched while the timer still exists, before the cancel. If the
        // handle is no longer found, copy stays null and nothing is freed.
        if (dpa_timer_find_safe(reinterpret_cast<dpa_timer_t *>(slot)))
            copy = reinterpret_cast<dpa_timer_t *>(slot)->arg;
        dpa_platform_timer_cancel(slot);
        if (copy)
            qk_heap_free(qk_agent_heap, copy);
        slot = 0;
    }
}
