#include "dpa_aipc_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include <hsw/ctldev.h>
#include <hsw/qk_dpa_indirect.h>

#include "aipc.h"
#include "aipc/aipc_calls.h"
#include "dpa_call.h"
#include "dvs_event.h"
#include "hsw_dev.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "aipc/qk_aipc_log.h"

int aipc_socket = -1;
int platform_fd = -1;
int stunfd;
int l3_timer_started;
dpa_timer_t *l3_ip_timer;

namespace {

uint32_t get_card_mac(uint32_t key, uint8_t mac[6])
{
    uint8_t buf[8] = {};
    uint32_t count = 1;
    uint32_t st = qk_dpa_call_indirect1(QK_OP_GET_CARD_MAC_ADDRESS, key, QK_DPA_FLAG_OUT, buf, sizeof(buf), &count);
    memcpy(mac, buf, 6);
    return st;
}

int dev_set_mac(uint32_t cmd, const uint8_t mac[6])
{
    uint8_t m[6];
    memcpy(m, mac, 6);
    hsw_uw_buf b = {m, sizeof(m), HSW_UW_IN};
    return hsw_dev_ioctl(aipc_socket, cmd, HSW_UW_TOKEN(0), &b, 1);
}

void undo_init(void)
{
    if (aipc_socket >= 0)
        hsw_dev_close(aipc_socket);
    aipc_socket = -1;
    if (platform_fd >= 0)
        DVSEvent_Unregister(platform_fd);
    platform_fd = -1;
}

}  // namespace

uint32_t qk_dpa_node_addr_of_card(uint32_t card)
{
    uint32_t n = card ? card : 1022;
    return (((n + 1) << 8) & 0xFFFF) | (((n + 1) & 0x300) >> 2) | 2;
}

int qk_dpa_platform_aipc_init(void)
{
    const char *fn = "qk_dpa_platform_aipc_init";
    int st = DVSEvent_Register(&platform_fd);
    printf("%s: Return from DVSEvent_Register() is %d, platform_fd is %d\n", fn, st, platform_fd);
    aipc_socket = hsw_dev_open(DPA_AIPC_DEVICE, O_RDWR | O_EXCL | O_NONBLOCK);
    if (aipc_socket < 0) {
        DPA_DBG("fopen failed %d", aipc_socket);
        undo_init();
        return -1;
    }
    uint32_t up = 1;
    if (qk_dpa_call_indirect_simple(QK_OP_SET_PORT_ADMIN_STATE, 8, QK_DPA_FLAG_IN, &up, sizeof(up)) !=
        QK_DPA_STATUS_OK) {
        DPA_DBG("%s: Failed setting admin state to UP for CTLDEV LTL\n", fn);
        undo_init();
        return -1;
    }
    uint8_t mac[6];
    if (get_card_mac(4, mac) != QK_DPA_STATUS_OK) {
        DPA_DBG("%s: Failed getting MAC address\n", fn);
        undo_init();
        return -1;
    }
    if (dev_set_mac(L2_DEVICE_SET_MAC_ADDR, mac) == -1) {
        DPA_DBG("%s: Failed issuing ioctl() to set ctldev MAC: %d\n", fn, -1);
        undo_init();
        return -1;
    }
    if (qk_dpa_platform_aipc_set_mac() != 0) {
        DPA_DBG("%s: Failed setting user DPA mac\n", fn);
        undo_init();
        return -1;
    }
    if (stunfd <= 0) {
        int fd = hsw_dev_open(DPA_STUN_DEVICE, O_RDWR | O_EXCL | O_NONBLOCK);
        if (fd < 0) {
            DPA_DBG("Failed opening stun %d", aipc_socket);
            return 0;
        }
        stunfd = fd;
    }
    if (!l3_timer_started) {
        l3_timer_started = 1;
        l3_ip_timer = dpa_timer_add(qk_dpa_get_l3_ip_addr, nullptr, DPA_L3_IP_PERIOD_US, "qk_l3_ip_timer", 1);
        DPA_DBG("%s: Started timer for L3 IP\n", fn);
    }
    return 0;
}

int qk_dpa_platform_aipc_set_mac(void)
{
    const char *fn = "qk_dpa_platform_aipc_set_mac";
    uint8_t mac[6];
    if (get_card_mac(4, mac) != QK_DPA_STATUS_OK) {
        DPA_DBG("%s: Failed getting MAC address\n", fn);
        return -1;
    }
    if (aipc_physical_dev)
        memcpy(aipc_physical_dev->mac, mac, 6);
    QK_LOG(qk_debug_print_dpa_aipc, QKDEBUG_INFO, "Setting DPA MAC address %s\n", qk_mac_str(mac, QK_MAC_COLON4).s);
    if (qk_dpa_call_indirect_simple(QK_OP_SET_USER_DPA_MAC, 0, QK_DPA_FLAG_IN, mac, 6) != QK_DPA_STATUS_OK) {
        DPA_DBG("%s: Failed setting MAC\n", fn);
        return -1;
    }
    if (dev_set_mac(L2_DEVICE_UPDATE_ETH_FRP, mac) == -1) {
        DPA_DBG("%s: Failed setting ctldev FRP MAC\n", fn);
        return -1;
    }
    uint8_t aipc_mac[6];
    if (get_card_mac(1, aipc_mac) != QK_DPA_STATUS_OK) {
        DPA_DBG("%s: Acquiring AIPC mac failed\n", fn);
        return -1;
    }
    // The data path takes the MAC's length from the count word, not the buffer size.
    uint32_t mac_len = sizeof(aipc_mac);
    if (qk_dpa_call_indirect1(QK_OP_SET_PORT_MAC_ADDR, 2, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, aipc_mac, 0, &mac_len) !=
        QK_DPA_STATUS_OK) {
        DPA_DBG("%s: qk_set_port_mac_addr() failed for AIPC\n", fn);
        return -1;
    }
    uint32_t card = 0, count = 1;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &card, sizeof(card), &count) !=
        QK_DPA_STATUS_OK) {
        DPA_DBG("%s: Cannot get card number\n", fn);
        return -1;
    }
    uint32_t node = qk_dpa_node_addr_of_card(card);
    DPA_DBG("%s: HZQ Bind with node addr 0x%8.8x\n", fn, node);
    if (*aipc_calls.agent_hzq_queue >= 0)
        aipc_calls.agent_hzq_unbind();
    if (aipc_calls.agent_hzq_bind(node) == -1) {
        DPA_DBG("%s: DPA: Cannot bind to HZQ queue\n", fn);
        return -1;
    }
    return 0;
}

int qk_dpa_platform_clear_aipc_mac(void)
{
    uint32_t zero = 0;
    if (qk_dpa_call_indirect_simple(QK_OP_SET_CARD_NUMBER, 0, QK_DPA_FLAG_IN, &zero, sizeof(zero)) !=
        QK_DPA_STATUS_OK)
        return -1;
    uint8_t mac[6];
    if (get_card_mac(4, mac) != QK_DPA_STATUS_OK)
        return -1;
    if (qk_dpa_call_indirect_simple(QK_OP_SET_USER_DPA_MAC, 0, QK_DPA_FLAG_IN, mac, 6) != QK_DPA_STATUS_OK)
        return -1;
    return 0;
}

void qk_dpa_uuid_text(const uint8_t uuid[16], char out[48])
{
    char *p = out;
    for (int i = 0; i < 16; i++) {
        snprintf(p, 4, "%02x", uuid[i]);
        p += 2;
        if (i < 15)
            *p++ = i == 7 ? '-' : ' ';
    }
    *p = 0;
}

int qk_dpa_platform_read(void)
{
    const char *fn = "qk_dpa_platform_read";
    DVSEvent_MsgHandle msg = nullptr;
    if (DVSEvent_GetMsg(platform_fd, &msg) != 0) {
        printf("%s: DVSEvent_GetMsg() failed\n", fn);
        return 0;
    }
    char uuid[48];
    qk_dpa_uuid_text(DVSEvent_DvsUUID(msg), uuid);
    uint32_t port = (uint32_t)strtoul(DVSEvent_PortId(msg), nullptr, 10);
    int type = DVSEvent_Type(msg);
    if (type == DVS_EVENT_VMOTION_TO_HOST) {
        DPA_DBG("%s: DV Port # %d is about to vmotion to this module", fn, (int)port);
        aipc_calls.vmotion_event_notify(2, port, 1, uuid, 3);
    } else if (type == DVS_EVENT_VMOTION_AWAY) {
        DPA_DBG("%s: DV Port # %d is about to vmotion away from this module", fn, (int)port);
        aipc_calls.vmotion_event_notify(1, port, 1, uuid, 3);
    } else {
        DPA_DBG("%s: DV Port # %d has type DVSPORT_TYPE_SHADOW", fn, (int)port);
    }
    DVSEvent_Free(msg);
    return 0;
}

int qk_dpa_get_l3_ip_addr(void *)
{
    const char *fn = "qk_dpa_get_l3_ip_addr";
    uint32_t started = (uint32_t)time(nullptr);
    DPA_DBG("%s: Timer fired, looking for L3 interface ltl \n", fn);
    qk_l3_cap_ctrl_t rec;
    memset(&rec, 0, sizeof(rec));
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(QK_OP_GET_L3_CAP_CONTROL_LTL, 0, QK_DPA_FLAG_OUT, &rec, sizeof(rec), &count) !=
        QK_DPA_STATUS_OK)
        return 0;
    aipc_calls.check_n_send_cpm_heartbeat(&started);
    DPA_DBG("%s: Attempt to get L3 for ltl (%d) l3cap (%d)\n", fn, (int)rec.ltl, (int)rec.l3cap);
    if (rec.ltl == 0)
        return 0;
    rec.nic[sizeof(rec.nic) - 1] = 0;
    uint32_t ip = 0;
    if (DVSMisc_GetVmknicIpv4Addr(rec.nic, &ip) != 0) {
        QK_LOG(qk_debug_print_dpa_aipc, QKDEBUG_ERROR, "PLFMESX_VMW_ERR %s: Cannot get IP for vmknic %s\n", fn,
               rec.nic);
        return 0;
    }
    char dotted[16];
    snprintf_ip_address(dotted, sizeof(dotted), ip);  // network order
    DPA_DBG("%s: LTL(%d) Device %s has IP inet: %s\n", fn, (int)rec.ltl, rec.nic, dotted);
    char record[DPA_L3IP_RECORD_LEN];
    memset(record, 0, sizeof(record));
    snprintf(record, sizeof(record), "L3IP %s", dotted);
    if (hsw_dev_write(stunfd, record, sizeof(record)) == -1)
        DPA_DBG("%s: Cannot write to stun\n", fn);
    else
        DPA_DBG("%s: Succesfully wrote (%s) to stun\n", fn, record);
    return 0;
}

int qk_dpa_platform_aipc_exit(void)
{
    const char *fn = "qk_dpa_platform_aipc_exit";
    if (l3_timer_started) {
        l3_timer_started = 0;
        dpa_timer_del(l3_ip_timer, 1);
        l3_ip_timer = nullptr;
        DPA_DBG("%s: Stopped timer for L3 IP\n", fn);
    }
    if (stunfd > 0) {
        if (hsw_dev_close(stunfd) != 0)
            QK_LOG(qk_debug_print_dpa_aipc, QKDEBUG_ERROR, "PLFMESX_INTERNAL_WARN %s: Failed closing stun FD\n", fn);
        stunfd = 0;
    }
    if (platform_fd >= 0) {
        int rc = DVSEvent_Unregister(platform_fd);
        platform_fd = -1;
        return rc;
    }
    return -1;
}

int qk_dpa_platform_aipc_send(qk_upacket_t *, const uint8_t *bytes, uint32_t length)
{
    return (int)hsw_dev_write(aipc_socket, bytes, length);
}

int qk_dpa_platform_aipc_read(uint8_t *buf, uint32_t size)
{
    return (int)hsw_dev_read(aipc_socket, buf, size);
}

int qk_dpa_platform_aipc_ready(void)
{
    int m = hsw_dev_poll(aipc_socket);
    return m > 0 && (m & HSW_DEV_POLL_READ) ? 1 : 0;
}

void qk_dpa_platform_aipc_close(void)
{
    if (aipc_socket >= 0)
        hsw_dev_close(aipc_socket);
    aipc_socket = -1;
}

int qk_dpa_aipc_recover_select_error(void)
{
    return 0;
}

int qk_dpa_init_notify_socket(void)
{
    return -1;
}
