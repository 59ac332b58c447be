// Supervisor liveness and time: the agent's heartbeat reports with the
// heartbeat LTL and the diagnosis written to its port log when the
// heartbeat is lost, the supervisor's uptime and wall-clock time, and the
// agent's restart counter. All on the agent's call path; the heartbeat LTL
// words are plain words (the bridge-domain table follows its elections).
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "tunnel/qk_stun_glue.h"
#include "card/qk_card.h"
#include "card/qk_card_log.h"
#include "liveness/qk_liveness.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"

namespace {

// The supervisor's uptime as last received and the local uptime then, its
// wall-clock time when the agent started, and the agent's restarts.
struct qk_cpm_time_t {
    uint64_t uptime_ms;
    uint64_t local_ms;
    uint64_t startup_ms;
    uint32_t restarts;
};
qk_cpm_time_t qk_cpm_time;

bool is_uplink(uint32_t ltl)
{
    return ltl >= 18 && ltl <= 49;
}

uint64_t local_uptime_ms(void)
{
    uint32_t s = 0, us = 0;
    qk_platform_uptime_detail(&s, &us);
    return (uint64_t)s * 1000 + us / 1000;
}

uint64_t cpm_uptime_now(void)
{
    return qk_cpm_time.uptime_ms - qk_cpm_time.local_ms + local_uptime_ms();
}

// The card record's heartbeat byte.
uint8_t stored_heartbeat(void)
{
    uint32_t v = 0;
    qk_get_dpa_heartbeat(0, &v);
    return (uint8_t)v;
}

uint32_t hb_ltl(void)
{
    uint32_t v = __atomic_load_n(&ltl_hb, __ATOMIC_RELAXED);
    return v == 0xFFFFFFFFu ? 0 : v;
}

void set_hb_ltl(uint32_t ltl)
{
    __atomic_store_n(&ltl_hb, ltl, __ATOMIC_RELAXED);
}

// Link state (1 up, 2 down) and admin state of a port, false without its
// resolved information.
bool port_states(uint32_t ltl, uint8_t *link, uint8_t *admin)
{
    uint8_t info[QK_PORT_INFO_SIZE] = {};
    if (qk_get_port_info(ltl | (1u << 25), info) != 0)
        return false;
    *link = info[26];
    *admin = info[27];
    return true;
}

// The uplink members of a domain with link and admin up.
bool domain_has_live_uplink(uint32_t hwbd)
{
    uint32_t cursor = 0xFFFFFFFFu;
    while (qk_get_next_bd_port(hwbd, &cursor) == 0 && cursor != 0) {
        uint8_t link = 0, admin = 0;
        if (is_uplink(cursor) && port_states(cursor, &link, &admin) && link == 1 && admin == 1)
            return true;
    }
    return false;
}

uint32_t op_get_heartbeat(uint32_t key, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    return qk_get_dpa_heartbeat(key, static_cast<uint32_t *>(buf));
}

uint32_t op_set_heartbeat(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint32_t v;
    memcpy(&v, buf, 4);
    QK_CARD_LOG(0x10, "%s: Got HB=%d", "qk_set_dpa_heartbeat", v);
    if (v == 1)
        l3sec_send_key_push_on_hb(1);
    uint8_t stored = stored_heartbeat();
    if (v != stored) {
        if (v == 1) {
            uint32_t ltl = qk_get_dpa_dr_port();
            set_hb_ltl(ltl);
            HB_LOG(0x08, 0, "%s DP heartbeat indicator on ltl:%d", "Setting", ltl);
            HB_LOG(0x08, ltl, "Heartbeat is sent through ltl:%d", ltl);
            QK_CARD_LOG(0x08, "Setting DP heartbeat indicator");
        } else if (v == 0) {
            uint32_t bd_side = update_hb_ltl_bd(0);
            if (bd_side != 0 && bd_side != hb_ltl())
                set_hb_ltl(bd_side);
            uint32_t ltl = hb_ltl();
            qk_get_reason_loss(ltl);
            HB_LOG(0x08, ltl, "Clearing DP heartbeat indicator");
            set_hb_ltl(0);
            QK_CARD_LOG(0x02, "%s: Clearing DP heartbeat indicator", "qk_set_dpa_heartbeat");
            l3sec_send_key_push_on_hb(0);
        }
    }
    qk_set_dpa_heartbeat((uint8_t)v);
    return QK_DPA_STATUS_OK;
}

uint32_t op_incr_dpa_init(uint32_t, void *buf)
{
    if (!buf)
        return 0xFFFFFFFFu;
    uint32_t n = qk_cpm_time.restarts;
    memcpy(buf, &n, 4);
    if (n > 0)
        QK_CARD_LOG(0x80, "CARD_INTERNAL_MSG %s: DPA Restart(%u) detected by DP.", "qk_incr_dpa_init", n);
    qk_cpm_time.restarts = n + 1;
    return QK_DPA_STATUS_OK;
}

uint32_t put_u64(void *buf, uint64_t v)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    memcpy(buf, &v, 8);
    return QK_DPA_STATUS_OK;
}

uint32_t op_set_uptime(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    memcpy(&qk_cpm_time.uptime_ms, buf, 8);
    qk_cpm_time.local_ms = local_uptime_ms();
    return QK_DPA_STATUS_OK;
}
uint32_t op_get_uptime(uint32_t, void *buf)
{
    return put_u64(buf, cpm_uptime_now());
}
uint32_t op_set_startup(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    memcpy(&qk_cpm_time.startup_ms, buf, 8);
    return QK_DPA_STATUS_OK;
}
uint32_t op_get_startup(uint32_t, void *buf)
{
    return put_u64(buf, qk_cpm_time.startup_ms);
}
uint32_t op_get_time(uint32_t, void *buf)
{
    return put_u64(buf, qk_cpm_time.startup_ms + cpm_uptime_now());
}
// {u64 seconds, u64 milliseconds}; the length must be 16.
uint32_t split(uint64_t ms, void *buf, const uint32_t *count)
{
    if (!buf || !count || *count != 16)
        return QK_DPA_STATUS_INVALID;
    const uint64_t v[2] = {ms / 1000, ms % 1000};
    memcpy(buf, v, 16);
    return QK_DPA_STATUS_OK;
}
uint32_t op_get_uptime_split(uint32_t, void *buf, uint32_t *count)
{
    return split(cpm_uptime_now(), buf, count);
}
uint32_t op_get_time_split(uint32_t, void *buf, uint32_t *count)
{
    return split(qk_cpm_time.startup_ms + cpm_uptime_now(), buf, count);
}

#define B(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
#define C(op, name, fn) {op, name, nullptr, nullptr, fn, nullptr, 0, 0}
const qk_dpa_op_impl qk_liveness_rows[] = {
    B(193, "qk_get_dpa_heartbeat", op_get_heartbeat, 4),
    B(194, "qk_set_dpa_heartbeat", op_set_heartbeat, 4),
    B(380, "qk_set_cpm_uptime", op_set_uptime, 8),
    B(381, "qk_get_cpm_uptime", op_get_uptime, 8),
    B(673, "qk_set_cpm_time_at_startup", op_set_startup, 8),
    B(674, "qk_get_cpm_time_at_startup", op_get_startup, 8),
    B(675, "qk_get_cpm_time", op_get_time, 8),
    B(687, "qk_incr_dpa_init", op_incr_dpa_init, 0),
    C(1011, "qk_get_cpm_time_sec_msec", op_get_time_split),
    C(1012, "qk_get_cpm_uptime_sec_msec", op_get_uptime_split),
};
#undef B
#undef C

}  // namespace

uint32_t qk_card_liveness_init(void)
{
    qk_card_liveness_exit();
    memset(&qk_cpm_time, 0, sizeof(qk_cpm_time));
    if (qk_dpa_op_register(qk_liveness_rows, (uint32_t)std::size(qk_liveness_rows)) == 0)
        return 0;
    QK_CARD_LOG(0x80, "CARD_INTERNAL_ERR %s: operation rows not registered", "qk_card_init");
    return 1;
}

void qk_card_liveness_exit(void)
{
    qk_dpa_op_unregister(qk_liveness_rows, (uint32_t)std::size(qk_liveness_rows));
}

uint32_t qk_get_dpa_dr_port(void)
{
    uint32_t vlan = qk_get_l2_or_l3_control_vlan();
    qk_bd_info info;
    memset(&info, 0, sizeof(info));
    info.vlan = (uint16_t)vlan;
    info.vdc = 1;
    if (qk_vlan_get_exact_hwbd(0, &info) != 0) {
        QK_CARD_LOG(0x10, "Cannot get exact bd for vlan:%d", vlan);
        return 0;
    }
    uint32_t hwbd = info.hwbd;
    memset(&info, 0, sizeof(info));
    if (qk_get_bd_info(hwbd, &info) != 0)
        QK_CARD_LOG(0x10, "Cannot get bdinfo for bd:%d", hwbd);
    if (info.dr_port != 0) {
        set_hb_ltl(info.dr_port);
        update_hb_ltl_bd(1);
        return info.dr_port;
    }
    uint32_t cursor = hb_ltl() ? hb_ltl() : 0xFFFFFFFFu;
    while (qk_get_next_bd_port(hwbd, &cursor) == 0 && cursor != 0) {
        if (is_uplink(cursor)) {
            set_hb_ltl(cursor);
            update_hb_ltl_bd(1);
            return cursor;
        }
    }
    return 0;
}

void qk_get_reason_loss(uint32_t ltl)
{
    if (stored_heartbeat())
        HB_LOG(0x08, ltl, "Heartbeat loss and HSW has entered the Headless mode");
    if (ltl < 1040) {
        uint8_t link = 0, admin = 0;
        if (!port_states(ltl, &link, &admin))
            HB_LOG(0x08, ltl, "Ethernet Port is removed from DVS");
        else if (link == 1 && admin == 1)
            HB_LOG(0x08, ltl, "Heartbeat loss due to the Control Vlan issue");
        else if (link == 2)
            HB_LOG(0x08, ltl, "Ethernet Port Link is down");
        else if (admin == 2)
            HB_LOG(0x08, ltl, "Ethernet Port is Administratively down");
        else
            HB_LOG(0x08, ltl, "Ethernet Port is removed from DVS");
        return;
    }
    uint32_t vlan = qk_get_l2_or_l3_control_vlan();
    bool live = false;
    uint32_t hwbd = 0;
    while (!live && qk_get_next_hwbd(hwbd, &hwbd) == 0 && hwbd != 0) {
        qk_bd_info info;
        memset(&info, 0, sizeof(info));
        if (qk_get_bd_info(hwbd, &info) == 0 && info.vlan == vlan)
            live = domain_has_live_uplink(hwbd);
    }
    if (live)
        HB_LOG(0x08, ltl, "Heartbeat loss due to the Control Vlan issue");
    else
        HB_LOG(0x08, ltl, "Port-Channel carrying interfaces is in Blocked state");
}

void qk_get_cpm_time_sec_msec(uint64_t *sec, uint64_t *msec)
{
    uint64_t ms = qk_cpm_time.startup_ms + cpm_uptime_now();
    *sec = ms / 1000;
    *msec = ms % 1000;
}
