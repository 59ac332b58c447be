// The platform notification handlers: their registrations in both modes,
// the IGMP socket and the membership handler, the virtual-NIC address query
// and lookup.
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <hsw/qk_dpa_indirect.h>

#include "framework/dpa_allplatform.h"
#include "dpa_call.h"
#include "core/dpa_hostinfo.h"
#include "qk_log.h"
#include "qk_notify.h"
#include "qkdebug_flags.h"
#include "uw/dvs_event.h"
#include "core/dpa_log.h"

int igmpsocket = 0;

namespace {

const char INIT_FN[] = "qk_dpa_allplatform_init";
const char EXIT_FN[] = "qk_dpa_allplatform_exit";

int reg(uint32_t id, qk_dpa_notify_fn fn, uint32_t length)
{
    return qk_dpa_register_notification(qk_dpa_notify_reg_t{id, fn, length});
}

int unreg(uint32_t id, qk_dpa_notify_fn fn)
{
    return qk_dpa_unregister_notification(qk_dpa_notify_reg_t{id, fn, 0});
}

// Whether the notification table holds fn for id. The framework runs both
// modes' exits, and unwinds a start that failed half-way, so an exit skips
// what this platform never registered instead of reporting it as a failure.
bool held(uint32_t id, qk_dpa_notify_fn fn)
{
    const qk_notify_row_t &row = qk_notify_table[id];
    for (uint32_t i = 0; i < row.count; i++)
        if (row.handler[i] == fn)
            return true;
    return false;
}

int register_speed(void)
{
    if (reg(QK_NOTIFY_PORT_SPEED, process_qk_initialize_port_speed, 4) != 0) {
        PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: unable to register process_qk_initialize_port_speed \n",
                 INIT_FN);
        return -1;
    }
    PLAT_LOG(QKDEBUG_DEBUG, "%s: process_qk_initialize_port_speed registered \n", INIT_FN);
    return 0;
}

void open_igmp_socket(const char *failure)
{
    igmpsocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (igmpsocket < 0)
        PLAT_LOG(QKDEBUG_LOG, failure, INIT_FN, errno);
    else
        PLAT_LOG(QKDEBUG_DEBUG, "%s: IGMP Socket number %d\n", INIT_FN, igmpsocket);
}

int register_igmp(void)
{
    open_igmp_socket("PLFMESX_INTERNAL_ERR %s: Error initializing IGMP socket.errno %d\n");
    if (reg(QK_NOTIFY_IGMP, qk_notify_igmp_handler, sizeof(qk_igmp_notify_t)) != 0) {
        PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: unable to register qk_notify_igmp_handler\n", INIT_FN);
        return -1;
    }
    PLAT_LOG(QKDEBUG_DEBUG, "%s: qk_notify_igmp_handler registered \n", INIT_FN);
    return 0;
}

int platform_init(bool supervisor)
{
    PLAT_LOG(QKDEBUG_DEBUG, "%s: Entering...\n", INIT_FN);
    memset(port_timer_state, 0, sizeof port_timer_state);
    if (register_speed() != 0)
        return -1;
    if (supervisor) {
        if (reg(QK_NOTIFY_QUERY_IP, qk_query_ip_handler, 4) != 0) {
            PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: unable to register qk_query_ip_handler\n", INIT_FN);
            return -1;
        }
        PLAT_LOG(QKDEBUG_DEBUG, "%s: qk_query_ip_handler registered \n", INIT_FN);
    }
    return register_igmp();
}

int platform_exit(bool supervisor)
{
    if (held(QK_NOTIFY_IGMP, qk_notify_igmp_handler)) {
        if (unreg(QK_NOTIFY_IGMP, qk_notify_igmp_handler) != 0) {
            PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: unable to unregister qk_notify_igmp_handler \n",
                     EXIT_FN);
            return -1;
        }
        PLAT_LOG(QKDEBUG_DEBUG, "%s: qk_notify_igmp_handler unregistered \n", EXIT_FN);
    }
    if (igmpsocket > 0) {
        close(igmpsocket);
        PLAT_LOG(QKDEBUG_DEBUG, "%s: igmpsocket %d closed\n", EXIT_FN, igmpsocket);
        igmpsocket = 0;
    }
    if (held(QK_NOTIFY_PORT_SPEED, process_qk_initialize_port_speed)) {
        if (unreg(QK_NOTIFY_PORT_SPEED, process_qk_initialize_port_speed) != 0) {
            PLAT_LOG(QKDEBUG_LOG,
                     "PLFMESX_INTERNAL_ERR %s: unable to unregister process_qk_initialize_port_speed \n", EXIT_FN);
            return -1;
        }
        PLAT_LOG(QKDEBUG_DEBUG, "%s: process_qk_initialize_port_speed unregistered \n", EXIT_FN);
    }
    if (supervisor && held(QK_NOTIFY_QUERY_IP, qk_query_ip_handler)) {
        if (unreg(QK_NOTIFY_QUERY_IP, qk_query_ip_handler) != 0) {
            PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: unable to unregister qk_query_ip_handler\n", EXIT_FN);
            return -1;
        }
        PLAT_LOG(QKDEBUG_DEBUG, "%s: qk_query_ip_handler unregistered \n", EXIT_FN);
    }
    return 0;
}

// The device name of the port behind an LTL: 0, or the call's status.
uint32_t port_device(uint32_t ltl, char *name, size_t size)
{
    uint8_t info[QK_PORT_INFO_SIZE];
    memset(info, 0, sizeof info);
    uint32_t rc = qk_dpa_call_indirect_simple(QK_OP_GET_PORT_INFO, ltl, QK_DPA_FLAG_OUT, info, sizeof info);
    if (rc != QK_DPA_STATUS_OK)
        return rc;
    size_t n = QK_PORT_INFO_HOST_NAME_LEN < size ? QK_PORT_INFO_HOST_NAME_LEN : size;
    memcpy(name, info + QK_PORT_INFO_HOST_NAME_OFFSET, n);
    name[n - 1] = 0;
    return 0;
}

}  // namespace

int qk_dpa_allplatform_init(void) { return platform_init(true); }
int qk_dpa_qwpa_allplatform_init(void) { return platform_init(false); }
int qk_dpa_allplatform_exit(void) { return platform_exit(true); }
int qk_dpa_qwpa_allplatform_exit(void) { return platform_exit(false); }

int qk_notify_igmp_handler(void *payload)
{
    const char *fn = "qk_notify_igmp_handler";
    if (!payload)
        return 0;
    qk_igmp_notify_t req;
    memcpy(&req, payload, sizeof req);
    const char *op = req.operation == 0 ? "Join" : "Leave";
    PLAT_LOG(QKDEBUG_DEBUG, "%s: LISP IGMP Operation Request from DP:\n", fn);
    PLAT_LOG(QKDEBUG_DEBUG, "%s: Socket: %d Operation: <%s>\n", fn, igmpsocket, op);
    PLAT_LOG(QKDEBUG_DEBUG, "%s: Group IP: <0x%x>\n", fn, req.group);
    PLAT_LOG(QKDEBUG_DEBUG, "%s: Vmknic IP: <0x%x>\n", fn, req.local);
    if (igmpsocket <= 0) {
        PLAT_LOG(QKDEBUG_DEBUG, "%s: IGMP socket was not created. Try again!\n", fn);
        igmpsocket = socket(AF_INET, SOCK_DGRAM, 0);
        if (igmpsocket < 0) {
            PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Error initializing IGMP socket. errno %d\n", fn, errno);
            igmpsocket = 0;
            return 0;
        }
    }
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof mreq);
    mreq.imr_multiaddr.s_addr = htonl(req.group);
    mreq.imr_interface.s_addr = htonl(req.local);
    int opt = req.operation == 0 ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP;
    if (setsockopt(igmpsocket, IPPROTO_IP, opt, &mreq, sizeof mreq) != 0) {
        int err = errno;
        if (err == EINVAL)
            PLAT_LOG(QKDEBUG_DEBUG, "%s: Couldn't %s multicast group! errno %d\n", fn, op, err);
        else
            PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Couldn't %s multicast group! errno %d\n", fn, op, err);
    }
    return 0;
}

int qk_query_ip_handler(void *payload)
{
    const char *fn = "qk_query_ip_handler";
    if (!payload)
        return -1;
    uint32_t ltl;
    memcpy(&ltl, payload, sizeof ltl);
    char name[QK_PORT_INFO_HOST_NAME_LEN];
    uint32_t rc = port_device(ltl, name, sizeof name);
    if (rc != 0)
        return (int)rc;
    PLAT_LOG(QKDEBUG_DEBUG, "%s: Device name for LTL %d is %s\n", fn, (int)ltl, name);
    uint32_t ip = 0;
    if (DVSMisc_GetVmknicIpv4Addr(name, &ip) != 0) {
        PLAT_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Cannot get IP for vmknic %s\n", fn, name);
        return -1;
    }
    PLAT_LOG(QKDEBUG_DEBUG, "%s: Got IP 0x%x for vmknic %s\n", fn, ip, name);
    qk_xface_ip_t rec = {ntohl(ip), 0};
    qk_dpa_call_indirect_simple(QK_OP_L2LISP_SET_XFACE_IP, ltl, QK_DPA_FLAG_IN, &rec, sizeof rec);
    return (int)qk_dpa_call_indirect_simple(QK_OP_VNS_SDP_SET_L3_INTERFACE_IP, ltl, QK_DPA_FLAG_IN, &rec, sizeof rec);
}

uint32_t qk_platform_get_vmknic_ip_addr(uint32_t ltl, uint32_t *addr)
{
    const char *fn = "qk_platform_get_vmknic_ip_addr";
    if (!addr) {
        PLAT_LOG(QKDEBUG_NOTICE, "%s: null ip addr arg\n", fn);
        return 0;
    }
    *addr = 0;
    char name[QK_PORT_INFO_HOST_NAME_LEN];
    uint32_t rc = port_device(ltl, name, sizeof name);
    if (rc != 0) {
        PLAT_LOG(QKDEBUG_NOTICE, "%s: port info not found for ltl %d\n", fn, (int)ltl);
        return rc;
    }
    PLAT_LOG(QKDEBUG_DEBUG, "%s: Device name for LTL %d is %s\n", fn, (int)ltl, name);
    int r = DVSMisc_GetVmknicIpv4Addr(name, addr);
    if (r != 0) {
        PLAT_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Cannot get IP for vmknic (%d, %s), retval %d\n", fn, (int)ltl,
                 name, r);
        *addr = 0;
        return (uint32_t)r;
    }
    PLAT_LOG(QKDEBUG_DEBUG, "%s: Got IP 0x%x for vmknic (%d, %s)\n", fn, *addr, (int)ltl, name);
    return 0;
}
