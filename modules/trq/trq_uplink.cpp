// Uplink reset, MTU, headroom and host status: changes of host state that
// the data path asks for. Resets and MTU changes run on the helper world;
// headroom needs a mutable portset handle and is refused under an
// immutable one.
#include <cstdio>
#include <cstring>

#include "dvs/vmk_uplink.h"
#include "trq_prop.h"

namespace trq {

namespace {

struct qvs_mtu_req {
    uint32_t port_id;
    uint64_t mtu;
};
static_assert(sizeof(qvs_mtu_req) == 16);

struct qvs_reset_req {
    uint32_t port_id;
};

// The host's status on the distributed switch.
enum qvs_host_status : uint32_t {
    QVS_HOST_STATUS_OK = 0,
    QVS_HOST_STATUS_DEGRADED = 1,
    QVS_HOST_STATUS_DOWN = 2,
};

const char *qvs_host_status_text(uint32_t s)
{
    switch (s) {
    case QVS_HOST_STATUS_OK: return "ok";
    case QVS_HOST_STATUS_DEGRADED: return "degraded";
    case QVS_HOST_STATUS_DOWN: return "down";
    default: return "??";
    }
}

// Submits fn(arg) on the helper world; 0, or -1 after the message of the
// failing step (the request is freed).
int qvs_submit_owned(qvs_helper_fn fn, void *arg, const char *caller, const char *busy_msg, const char *fail_msg)
{
    if (vmk_HelperCurrentRequestCount(helper) >= TRQ_HELPER_MAX_REQUESTS) {
        TRQ_ERR(qk_debug_print_qvs_intf, busy_msg, caller);
        qvs_helper_arg_free(arg);
        return -1;
    }
    vmk_HelperRequestProps props;
    vmk_HelperRequestPropsInit(&props);
    props.key = 0;
    if (!helper || qvs_helper_submit_owned(fn, arg, &props) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, fail_msg, caller);
        qvs_helper_arg_free(arg);
        return -1;
    }
    return 0;
}

void help_vmw_uplink_reset(void *arg)
{
    const char *fn = "help_vmw_uplink_reset";
    qvs_reset_req *req = static_cast<qvs_reset_req *>(arg);
    if (!req) {
        TRQ_DBG(qk_debug_print_qvs_intf, "%s: Cannot reset link, no portID passed\n", fn);
        return;
    }
    vmk_Portset *ps = nullptr;
    vmk_Uplink uplink = nullptr;
    if (qvs_acquire_pslock(req->port_id, VMK_PORTSET_HANDLE_MUTABLE, &ps) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle\n", fn);
    } else {
        VMK_ReturnStatus st = vmk_PortGetUplink(req->port_id, &uplink);
        qvs_release_pslock(ps);
        if (st != VMK_OK)
            TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Uplink for PortID 0x%xnot found\n", fn,
                    req->port_id);
        else if (vmk_UplinkReset(uplink) != VMK_OK)
            TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Failed resetting port %d (0x%x)\n", fn,
                    (int)req->port_id, req->port_id);
    }
    qvs_helper_arg_free(req);
}

void qvs_vmw_uplink_mtu_set_helper(void *arg)
{
    const char *fn = "qvs_vmw_uplink_mtu_set_helper";
    qvs_mtu_req *req = static_cast<qvs_mtu_req *>(arg);
    if (!req || req->port_id == 0) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_INV_PARAMS %s: NULL argument passed in\n", fn);
        if (req)
            qvs_helper_arg_free(req);
        return;
    }
    char report[256] = "";
    VMK_ReturnStatus st = req->mtu > UINT32_MAX ? VMK_BAD_PARAM : vmk_PortSetMTU(req->port_id, (uint32_t)req->mtu);
    if (st != VMK_OK) {
        snprintf(report, sizeof(report), "Failed setting MTU to %ld for %d", (long)req->mtu, (int)req->port_id);
    } else {
        vmk_Portset *ps = nullptr;
        if (qvs_acquire_pslock(req->port_id, VMK_PORTSET_HANDLE_MUTABLE, &ps) != VMK_OK) {
            TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle\n", fn);
        } else {
            uint32_t now = 0;
            VMK_ReturnStatus rs = vmk_PortGetMTU(req->port_id, &now);
            qvs_release_pslock(ps);
            if (rs == VMK_OK && now != req->mtu)
                snprintf(report, sizeof(report), "Setting MTU to %ld for %d fialed", (long)req->mtu,
                         (int)req->port_id);
        }
    }
    if (report[0]) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: %s\n", fn, report);
        qvs_call_send_syslog_hook(1, "HSW", report);
    }
    qvs_helper_arg_free(req);
}

// Takes what the headroom calls need: 0 with *taken set when acquired here,
// else 1 after the message.
int qvs_headroom_handle(uint32_t port, vmk_Portset **ps, const char *fn)
{
    *ps = nullptr;
    qvs_pshdl_type t = qvs_get_curr_hdl_type(port);
    if (t == QVS_PSHDL_MUTABLE)
        return 0;
    if (t == QVS_PSHDL_NONE) {
        VMK_ReturnStatus st = qvs_acquire_pslock(port, VMK_PORTSET_HANDLE_MUTABLE, ps);
        if (st == VMK_OK)
            return 0;
        *ps = nullptr;
        TRQ_L1(qk_debug_print_qvs_intf, "%s: Cannot acquire mutable portset handle. Error %d\n", fn, (int)st);
        return 1;
    }
    TRQ_L1(qk_debug_print_qvs_intf, "%s: Unexpected hdl type portID %d hdl type %d\n", fn, (int)port, (int)t);
    return 1;
}

}  // namespace

}  // namespace trq

using namespace trq;

int32_t qvs_vmw_uplink_reset(uint32_t port_id)
{
    const char *fn = "qvs_vmw_uplink_reset";
    qvs_reset_req *req = static_cast<qvs_reset_req *>(qvs_helper_arg_alloc(sizeof(qvs_reset_req), __builtin_return_address(0)));
    if (!req) {
        TRQ_DBG(qk_debug_print_qvs_intf, "%s: Failed allocing memory, port %d (0x%x) not reset\n", fn, (int)port_id,
                port_id);
        return -1;
    }
    req->port_id = port_id;
    return qvs_submit_owned(help_vmw_uplink_reset, req, fn, "PLFMESX_VMW_ERR %s: Too may helpers running\n",
                            "PLFMESX_VMW_ERR %s: Failed submitting input helper request\n");
}

uint32_t qvs_vmw_uplink_mtu(uint32_t port_id, uint64_t mtu, uint32_t read)
{
    const char *fn = "qvs_vmw_uplink_mtu";
    if (!read) {
        qvs_mtu_req *req = static_cast<qvs_mtu_req *>(qvs_helper_arg_alloc(sizeof(qvs_mtu_req), __builtin_return_address(0)));
        if (!req) {
            TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_NO_MEMORY %s: Could not malloc MTU structure\n", fn);
            return 0xFFFFFFFF;
        }
        req->port_id = port_id;
        req->mtu = mtu;
        return qvs_submit_owned(qvs_vmw_uplink_mtu_set_helper, req, fn,
                                "PLFMESX_VMW_ERR %s: Too many helpers registered\n",
                                "PLFMESX_VMW_ERR %s: Failed submitting MTU helper request\n") == 0
                   ? 0
                   : 0xFFFFFFFF;
    }
    qvs_pshdl_type t = qvs_get_curr_hdl_type(port_id);
    if (t == QVS_PSHDL_IMMUTABLE || t == QVS_PSHDL_MUTABLE)
        return 0;
    vmk_Portset *ps = nullptr;
    if (qvs_acquire_pslock(port_id, VMK_PORTSET_HANDLE_MUTABLE, &ps) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_intf, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle\n", fn);
        return 0xFFFFFFFF;
    }
    uint32_t now = 0;
    VMK_ReturnStatus st = vmk_PortGetMTU(port_id, &now);
    qvs_release_pslock(ps);
    return st == VMK_OK ? now : 0xFFFFFFFF;
}

int32_t qvs_set_headroom_on_veth(uint32_t port_id, uint32_t bytes)
{
    const char *fn = "qvs_set_headroom_on_veth";
    TRQ_DBG(qk_debug_print_qvs_intf, "%s: Entered \n", fn);
    vmk_Portset *ps;
    if (qvs_headroom_handle(port_id, &ps, fn))
        return 1;
    int32_t result;
    VMK_ReturnStatus st = vmk_PortSetHeadroomLen(port_id, bytes);
    if (st != VMK_OK) {
        TRQ_DBG(qk_debug_print_qvs_intf, "%s: Couldn't enable headroom: portID %d. Err code %d\n", fn, (int)port_id,
                (int)st);
        result = 1;
    } else {
        TRQ_DBG(qk_debug_print_qvs_intf, "%s: Set %d headroom on portid %d\n", fn, (int)bytes, (int)port_id);
        uint32_t back = 0;
        st = vmk_PortGetHeadroomLen(port_id, &back);
        if (st == VMK_OK)
            TRQ_DBG(qk_debug_print_qvs_intf, "%s: Got back headroom value %d\n", fn, (int)back);
        else
            TRQ_L1(qk_debug_print_qvs_intf, "%s: Couldn't retrieve headroom: portID %d. Err code %d\n", fn,
                   (int)port_id, (int)st);
        result = 0;
    }
    if (ps)
        qvs_release_pslock(ps);
    return result;
}

int32_t qk_platform_set_headroom_on_veth(const uint32_t *port_id, uint32_t bytes)
{
    if (!port_id) {
        TRQ_DBG(qk_debug_print_qvs_intf, "%s: PortId is NULL \n", "qk_platform_set_headroom_on_veth");
        return 1;
    }
    return qvs_set_headroom_on_veth(*port_id, bytes);
}

int32_t qk_platform_get_headroom_on_veth(const uint32_t *port_id, uint32_t *bytes)
{
    const char *fn = "qk_platform_get_headroom_on_veth";
    if (!port_id) {
        TRQ_L1(qk_debug_print_qvs_intf, "%s: PortId is NULL \n", fn);
        return 1;
    }
    if (!bytes)
        return 1;
    vmk_Portset *ps;
    if (qvs_headroom_handle(*port_id, &ps, fn))
        return 1;
    int32_t result;
    VMK_ReturnStatus st = vmk_PortGetHeadroomLen(*port_id, bytes);
    if (st == VMK_OK) {
        TRQ_DBG(qk_debug_print_qvs_intf, "%s:Got headroom value %d on portID %d\n", fn, (int)*bytes, (int)*port_id);
        result = 0;
    } else {
        TRQ_L1(qk_debug_print_qvs_intf, "%s: Couldn't retrieve headroom: portID %d. Err code %d\n", fn,
               (int)*port_id, (int)st);
        result = 1;
    }
    if (ps)
        qvs_release_pslock(ps);
    return result;
}

VMK_ReturnStatus qvs_set_dvs_host_status(uint32_t status, const char *reason)
{
    const char *fn = "qvs_set_dvs_host_status";
    if (!reason) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INV_PARAMS: %s: info is NULL\n", fn);
        return TRQ_FAILURE;
    }
    const char *ps_name = qvs_get_portset_id();
    if (!ps_name) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_ERR %s: cb. DVS not created\n", fn);
        return TRQ_FAILURE;
    }
    VMK_ReturnStatus st = vmk_VDSHostStatusSet(ps_name, status, reason);
    if (st != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: dvs_status[%d] Error: %s\n", fn, (int)status,
                vmk_StatusToString(st));
        return TRQ_FAILURE;
    }
    qk_log_print(2, 0x10, "%s: Set host to %s with VC msg: %s\n", fn, qvs_host_status_text(status), reason);
    return VMK_OK;
}

int32_t qk_platform_set_switch_status(uint32_t status)
{
    const char *fn = "qk_platform_set_switch_status";
    if (!qvs_get_portset_id()) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Cannot set switch status since {switch is not created\n", fn);
        return -1;
    }
    if (status <= QVS_HOST_STATUS_DOWN)
        return 0;
    TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_WARN %s: Unknown Switch status (%d)\n", fn, (int)status);
    return -1;
}

void qvs_add_priv_vlan_group(...) {}

void qvs_remove_priv_vlan_group(...) {}

void qvs_timer_add_helper(...) {}
