// The KNP announcer: every 30 seconds, in OpFlex leaf mode, one announcement
// (switch name, management address, capabilities) to the data path for each
// uplink that is up, named by its short interface name.
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "agents/qwpa/qk_qwpa_agent.h"
#include "aipc/dpa_platform_timer.h"
#include "core/dpa_agents.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"
#include "if_name.h"
#include "qk_knp_agent.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agents/knp/qk_knp_log.h"

qk_knp_port_info knp_info;
uint64_t knp_send_timer;

namespace {

constexpr uint32_t KNP_PERIOD_US = 30000000;
constexpr uint32_t KNP_CAPABILITIES = 552;
constexpr uint32_t UPLINK_FIRST = 18, UPLINK_LAST = 49;
constexpr uint32_t PORT_INFO_SIZE = 1148;
constexpr uint32_t PORT_INFO_FLAG = 0x2000000;
enum : uint16_t {
    OP_GET_NEXT_VALID_PORT = 25,
    OP_GET_PORT_INFO = 44,
    OP_KNP_TX_PDU = 1114,
};

// Appends text to the name, keeping it terminated within the field.
void append(char *name, const char *text)
{
    size_t have = strlen(name);
    if (have + 1 < sizeof knp_info.dvs_name)
        snprintf(name + have, sizeof knp_info.dvs_name - have, "%s", text);
}

}  // namespace

int qk_knp_agent_get_dvs_name(char *out)
{
    char work[300] = {};
    qk_get_vmm_domain_name(work);
    if (work[0] != '\0') {
        append(out, work);
        append(out, ":");
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        KNP_LOG(QKDEBUG_DEBUG, "Function gethostname() failed\n");
        return 1;
    }
    if (struct hostent *h = gethostbyname(host); h && h->h_name) {
        KNP_LOG(QKDEBUG_DEBUG, "FQDN received from gethostbyname(): %s\n", h->h_name);
        append(out, h->h_name);
    } else {
        append(out, host);
    }
    return 0;
}

int qk_knp_agent_get_management_ip(uint32_t *ip)
{
    return (int)qk_dpa_call_indirect1(QK_OP_GET_CARD_MANAGEMENT_IP, 0, QK_DPA_FLAG_OUT, ip, 4, nullptr);
}

int qk_knp_agent_get_port_id(char *out, uint32_t *ltl)
{
    for (;;) {
        if (qk_dpa_call_indirect1(OP_GET_NEXT_VALID_PORT, *ltl, QK_DPA_FLAG_OUT, ltl, 4, nullptr) != QK_DPA_STATUS_OK)
            return 1;
        if (*ltl < UPLINK_FIRST || *ltl > UPLINK_LAST)
            return 1;
        uint8_t info[PORT_INFO_SIZE] = {};
        if (qk_dpa_call_indirect1(OP_GET_PORT_INFO, *ltl | PORT_INFO_FLAG, QK_DPA_FLAG_OUT, info, sizeof info,
                                  nullptr) != QK_DPA_STATUS_OK)
            continue;
        if (info[27] != 1 && info[26] != 1) {
            KNP_LOG(QKDEBUG_DEBUG, "Skipping LTL %d - admin/link state is down\n", (int)*ltl);
            continue;
        }
        uint32_t if_index;
        memcpy(&if_index, info + 4, 4);
        if (if_index == 0)
            continue;
        KNP_LOG(QKDEBUG_DEBUG, "%s:%d Processing port LTL %d\n", __func__, __LINE__, (int)*ltl);
        char name[16] = {};
        snprintf_if_index_short(name, sizeof name, if_index);
        name[15] = '\0';
        memcpy(out, name, sizeof name);
        return 0;
    }
}

int qk_knp_agent_send_timer_hdl(void *)
{
    const char *fn = __func__;
    KNP_LOG(QKDEBUG_DEBUG, "%s: %d KNP timer handle called \n", fn, __LINE__);
    if (qk_dpa_get_leaf_mode() == 0)
        return 0;
    memset(knp_info.dvs_name, 0, sizeof knp_info.dvs_name);
    if (qk_knp_agent_get_dvs_name(knp_info.dvs_name) == 1)
        KNP_LOG(QKDEBUG_ERROR, "%s: %d Unable to get DVS Name for KNP\n", fn, __LINE__);
    KNP_LOG(QKDEBUG_DEBUG, "%s: %d DVS name %s\n", fn, __LINE__, knp_info.dvs_name);
    knp_info.mgmt_ip = 0;
    if (qk_knp_agent_get_management_ip(&knp_info.mgmt_ip) == 1)
        KNP_LOG(QKDEBUG_ERROR, "%s: %d Unable to get Management IP address for KNP\n", fn, __LINE__);
    char ip[16];
    snprintf_ip_address(ip, sizeof ip, knp_info.mgmt_ip);
    KNP_LOG(QKDEBUG_DEBUG, "%s: %d Management IP address is %s\n", fn, __LINE__, ip);
    knp_info.capabilities = KNP_CAPABILITIES;
    memset(knp_info.port_id, 0, sizeof knp_info.port_id);
    for (uint32_t ltl = UPLINK_FIRST - 1; qk_knp_agent_get_port_id(knp_info.port_id, &ltl) == 0;) {
        KNP_LOG(QKDEBUG_DEBUG, "%s:%d Found interface %s ltl %d\n", fn, __LINE__, knp_info.port_id, (int)ltl);
        if (qk_dpa_call_indirect1(OP_KNP_TX_PDU, ltl, QK_DPA_FLAG_IN, &knp_info, sizeof knp_info, nullptr) !=
            QK_DPA_STATUS_OK)
            break;
    }
    return 0;
}

int qk_knp_agent_init(void)
{
    knp_send_timer =
        dpa_platform_timer_start_periodic(qk_knp_agent_send_timer_hdl, nullptr, KNP_PERIOD_US, "KNP_PACKET_SEND_TIMER");
    if (knp_send_timer == 0) {
        KNP_LOG(QKDEBUG_ERROR, "%s : %d Starting KNP packet send timer failed\n", __func__, __LINE__);
        return 1;
    }
    return 0;
}

void qk_knp_agent_exit(void)
{
    if (knp_send_timer != 0) {
        dpa_platform_timer_cancel(knp_send_timer);
        knp_send_timer = 0;
    }
    KNP_LOG(QKDEBUG_DEBUG, "%s: %d exit knp called ", __func__, __LINE__);
}
