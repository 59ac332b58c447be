// The switch's own ports: the ten control-packet device ports (one per
// character device of the control-packet device module) and the
// service-chaining device port, the name rules that tell them apart, and
// the map of the device ports.
#include <cctype>
#include <cstdio>
#include <cstring>

#include <hsw/ctldev.h>

#include "trq_internal.h"

// Creates and removes the switch's own ports and identifies them by port ID or client name.
// Creation records each control device twice: its ID in qk_l2_devices, read with atomic loads by
// qvs_get_l2_device_portID, and its ID and names in ctldev_map, which qvs_find_ctldev searches. On
// teardown qvs_remove_l2_port has to run before qvs_clear_l2_devices, since it finds the devices
// through the IDs that the latter sets to zero. An ID of 0 stands for no port throughout.
uint32_t qk_l2_devices[QK_NUM_L2_DEVICES];

namespace trq {

qvs_ctldev_map ctldev_map[QK_NUM_L2_DEVICES];
uint32_t qk_vns_l2dev_port;

namespace {

constexpr const char *QVS_CTLDEV_PREFIX = "_$none$l2";
constexpr const char *QVS_VNS_PORT_NAME = "_$none$L2VNS";
constexpr const char *QVS_MGMT_PORT_NAME = "Management";

VMK_ReturnStatus qvs_vns_output(void *, vmk_PktList)
{
    return VMK_OK;
}

}  // namespace

VMK_ReturnStatus qvs_add_l2_port(vmk_Portset *ps)
{
    char pg_name[64];
    snprintf(pg_name, sizeof(pg_name), "%s%d", "control", 0);
    for (int i = 0; i < QK_NUM_L2_DEVICES; i++) {
        char name[64];
        memset(name, 0, sizeof(name));
        uint32_t port = ctldev_add_device(ps, name, pg_name);
        // Stored before the check, so a failed slot reads 0. Devices created earlier stay in
        // place, and qvs_remove_l2_port can take down such a partial set because it skips zero
        // slots.
        __atomic_store_n(&qk_l2_devices[i], port, __ATOMIC_RELEASE);
        if (port == 0) {
            TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_ERR %s: Failed to create l2_port %d\n",
                    "qvs_add_l2_port", i);
            return TRQ_FAILURE;
        }
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Succesfully created l2_port (%s)\n", "qvs_add_l2_port", name);
        ctldev_map[i].port_id = port;
        snprintf(ctldev_map[i].client_name, sizeof(ctldev_map[i].client_name), "%s", name);
        snprintf(ctldev_map[i].pg_name, sizeof(ctldev_map[i].pg_name), "%s", pg_name);
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Added ctldev portID %d\n", "qvs_add_l2_port", port);
    }
    return VMK_OK;
}

void qvs_clear_l2_devices(void)
{
    for (uint32_t &id : qk_l2_devices)
        __atomic_store_n(&id, 0u, __ATOMIC_RELEASE);
}

VMK_ReturnStatus qvs_remove_l2_port(vmk_Portset *ps)
{
    const char *ps_name = vmk_PortsetName(ps);
    for (int i = 0; i < QK_NUM_L2_DEVICES; i++) {
        if (qk_l2_devices[i] == 0)
            continue;
        // The first failure ends the loop and leaves the later devices and their map entries as
        // they are.
        int r = ctldev_remove_device(ps_name ? ps_name : "", qk_l2_devices[i], 1);
        if (r != 0)
            return (VMK_ReturnStatus)r;
        memset(&ctldev_map[i], 0, sizeof(ctldev_map[i]));
    }
    return VMK_OK;
}

VMK_ReturnStatus qvs_add_vns_l2dev_port(vmk_Portset *ps)
{
    static const uint8_t zero_mac[6] = {};
    VMK_ReturnStatus st =
        vmk_PortsetConnectPort(ps, QVS_VNS_PORT_NAME, zero_mac, qvs_vns_output, nullptr, &qk_vns_l2dev_port);
    if (st != VMK_OK) {
        qk_vns_l2dev_port = 0;
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Could not connect vns l2dev port status: %s \n",
                "qvs_add_vns_l2dev_port", vmk_StatusToString(st));
    } else {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: vns l2dev port Connected, portID 0x%x\n",
                "qvs_add_vns_l2dev_port", qk_vns_l2dev_port);
    }
    // A failed connect shows as a zero ID, not in the result, so the caller can go on without this
    // port.
    return VMK_OK;
}

VMK_ReturnStatus qvs_remove_vns_l2_port(void)
{
    if (qk_vns_l2dev_port == 0)
        return VMK_OK;
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Destroying VNS-port 0x%x\n", "qvs_remove_vns_l2_port",
            qk_vns_l2dev_port);
    vmk_Portset *ps;
    VMK_ReturnStatus st = vmk_PortsetAcquireByPortID(qk_vns_l2dev_port, VMK_PORTSET_HANDLE_MUTABLE, &ps);
    if (st == VMK_OK) {
        st = vmk_PortsetDisconnectPort(ps, qk_vns_l2dev_port);
        vmk_PortsetRelease(ps);
    }
    if (st != VMK_OK)
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Could not dis-connect vns l2dev port status %s\n",
                "qvs_remove_vns_l2_port", vmk_StatusToString(st));
    // Cleared whatever the disconnect returned, so a second call finds nothing to do.
    qk_vns_l2dev_port = 0;
    return VMK_OK;
}

int qvs_is_old_ctldev(const char *client_name)
{
    if (!client_name) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INV_PARAMS %s: Client name is NULL \n", "qvs_is_old_ctldev");
        return 0;
    }
    if (strcmp(client_name, "L2VNS") == 0)
        return 1;
    // Accepts exactly one digit: l27 matches, l2 and l210 do not. The terminator fails its test
    // before a later character is read.
    return client_name[0] == 'l' && client_name[1] == '2' && isdigit((unsigned char)client_name[2]) &&
           client_name[3] == 0;
}

int qvs_is_internal_port(const char *client_name)
{
    if (!client_name) {
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INV_PARAMS %s: Client name is NULL\n", "qvs_is_internal_port");
        return 0;
    }
    // Looser than qvs_is_ctldev, as anything may follow the prefix. The prefix has a small l, so
    // the service-chaining name with its capital L needs a comparison of its own.
    return strncmp(client_name, QVS_CTLDEV_PREFIX, strlen(QVS_CTLDEV_PREFIX)) == 0 ||
           strcmp(client_name, QVS_MGMT_PORT_NAME) == 0 || strcmp(client_name, QVS_VNS_PORT_NAME) == 0;
}

const qvs_ctldev_map *qvs_find_ctldev(uint32_t port_id, const char *client_name)
{
    for (int i = 0; i < QK_NUM_L2_DEVICES; i++)
        if (ctldev_map[i].port_id && ctldev_map[i].port_id == port_id)
            return &ctldev_map[i];
    // A control device whose ID is not in the map gets entry 0. The port-group name is control0
    // for each device, but the client name found there is the first device's.
    if (client_name && qvs_is_ctldev(client_name))
        return &ctldev_map[0];
    return nullptr;
}

// pg_name needs room for 32 bytes, 31 characters and the terminator. It comes back empty if the
// port has no device entry.
void qvs_get_port_pgname(char *pg_name, uint32_t port_id)
{
    pg_name[0] = 0;
    char client_name[VMK_PORT_CLIENT_NAME_MAX];
    if (vmk_PortClientNameGet(port_id, client_name, sizeof(client_name)) != VMK_OK)
        return;
    if (const qvs_ctldev_map *m = qvs_find_ctldev(port_id, client_name)) {
        size_t n = strnlen(m->pg_name, 31);
        memcpy(pg_name, m->pg_name, n);
        pg_name[n] = 0;
    }
}

}  // namespace trq

using namespace trq;

uint32_t qvs_get_l2_device_portID(uint32_t ltl)
{
    if (ltl < 8 || ltl > 17) {
        TRQ_L1(qk_debug_print_qvs_portset, "%s: Invalid ltl %d passed to function.\n", "qvs_get_l2_device_portID",
               ltl);
        return 0;
    }
    // The range check above makes the index fit: ltl 8 to 17 become slots 0 to 9, so ltl 12 reads
    // slot 4.
    return __atomic_load_n(&qk_l2_devices[ltl - 8], __ATOMIC_ACQUIRE);
}

int qvs_is_ctldev(const char *client_name)
{
    if (!client_name)
        return 0;
    size_t plen = strlen(QVS_CTLDEV_PREFIX);
    size_t len = strnlen(client_name, 31);
    if (len > 30 || strncmp(client_name, QVS_CTLDEV_PREFIX, plen) != 0)
        return 0;
    uint32_t value = 0;
    for (const char *p = client_name + plen; *p; p++) {
        if (!isdigit((unsigned char)*p))
            return 0;
        value = value * 10 + (uint32_t)(*p - '0');
        // Tested after each digit, so value cannot overflow: suffix 7 passes, 10 is refused at its
        // second digit. The bare prefix passes too.
        if (value >= 10)
            return 0;
    }
    return 1;
}
