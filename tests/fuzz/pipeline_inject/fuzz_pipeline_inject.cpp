// Arbitrary frames through the real pipeline of the in-process test host:
// the switch with two uplinks (a port channel, LACP on, trunks of VLANs 1,
// 10, 20 and 30) and three vNICs (VLAN 10, the isolated private VLAN 20 of
// primary 10, VLAN 30), DHCP snooping and ARP inspection on the three VLANs,
// option 82 (added to the vNICs' requests, stripped from the uplinks'
// replies) and IP source guard on the first vNIC, the third vNIC an active
// VTEP interface (10.70.0.5) that decapsulates VXLAN for segment 5000 in
// the receiving context, and a fourth vNIC a LISP port (gateway
// 10.1.1.1/24; LISP on, the vmknic its locator 10.70.0.9 on VLAN 30), so
// its frames run the L3 LISP stages, and service node 5 (10.0.10.5 on VLAN
// 10 behind the uplinks, a security gateway checking TCP, resolved, version
// 2) of path 7, to which the first vNIC is bound: its frames are redirected
// to the node, and the node's frames to the internal service port's MAC
// (the card's, as the daemon sets it) are decapsulated; configured once
// through the module's operation rows. An
// input is a list of records:
//   port (1 byte: index mod 6; bit 7: a tci follows; bit 6: the frame
//   comes through the port's in-memory backend; bit 5: only a prefix of
//   the frame is mapped, its length the tci's low byte), length (2 bytes,
//   big-endian), [tci (2 bytes)], frame (length bytes, or what is left).
// Other frames are received on the port as packets of exactly their length,
// every byte after the mapped ones poisoned, so a read past a length check
// is reported. Frames the switch sends out are taken off every port after
// each input.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_arp.h"
#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "netdev/netdev_mem.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "test_host.h"
#include "uw/host_root.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"
#include "vmk/vmk_time.h"

namespace {

constexpr const char *SWITCH = "dvsfz";
constexpr uint32_t PORTS = 6;
constexpr uint32_t FRAME_MAX = 10000;   // above every MTU

enum : uint16_t {
    OP_CREATE_BD = 4,
    OP_SET_PORT_ADMIN_STATE = 30,
    OP_SET_PORT_MODE = 32,
    OP_SET_PORT_NATIVE_VLAN = 43,
    OP_SET_PORT_CBL_STATE = 74,
    OP_ADD_TRUNK_VLAN = 97,
    OP_SET_CHANNEL_MEMBERS = 121,
    OP_INSERT_PVLAN_TABLE = 149,
    OP_LISP_SET_ENABLE = 434,
    OP_LISP_SET_PORT_CONFIG = 439,
    OP_LISP_SET_RLOC = 508,
    OP_SET_PVLAN_TYPE = 360,
    OP_SET_PORT_IS_LACP = 393,
    OP_DHCPS_ENABLE_SNOOP = 319,
    OP_DHCPS_TRUST = 321,
    OP_DHCPS_IPSG = 327,
    OP_DHCPS_GLOBAL_OPT82 = 515,
    OP_DHCPS_ENABLE_VLAN = 424,
    OP_DHCPS_ENABLE_DAI_VLAN = 425,
    OP_L2LISP_SET_XFACE_IP = 612,
    OP_L2LISP_SET_INTERFACE = 626,
    OP_VXLAN_THR_SET = 680,
    OP_VNS_SDP_PPCFG = 456,
    OP_VNS_SDP_VSN_CFG = 702,
    OP_VNS_SDP_SVCPATH_CFG = 703,
    OP_SET_PORT_MAC_ADDR = 67,
    OP_GET_CARD_MAC_ADDRESS = 75,
};
constexpr uint32_t SERVICE_LTL = 6, SERVICE_CARD_KIND = 8;
constexpr uint16_t NODE = 5, PATH = 7;
constexpr uint32_t NODE_IP = 0x0a000a05;  // 10.0.10.5

hsw_test_host *host;
vmk_SwitchPortID ports[PORTS];

uint32_t call(uint16_t op, uint32_t key, void *buf)
{
    const qk_dpa_op_impl *impl = qk_dpa_op_table_lookup(op);
    if (!impl || !impl->fn_buf)
        return ~0u;
    uint32_t rc = impl->fn_buf(key, buf);
    if (rc != 0)
        fprintf(stderr, "fuzz_pipeline_inject: op %u key %u: %u\n", op, key, rc);
    return rc;
}

void set_u32(uint16_t op, uint32_t key, uint32_t v)
{
    uint8_t b[64] = {};
    memcpy(b, &v, 4);
    call(op, key, b);
}

void cbl(uint32_t ltl, uint16_t vlan)
{
    uint8_t b[64] = {};
    memcpy(b, &vlan, 2);
    b[2] = 1;   // forwarding
    call(OP_SET_PORT_CBL_STATE, ltl, b);
}

vmk_SwitchPortID add_port(const char *name, uint8_t last, bool uplink)
{
    dvs_port_config c;
    c.name = name;
    c.uplink = uplink;
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x46, 0x00, last};
    memcpy(c.mac, mac, 6);
    c.port_group = uplink ? "pg-up" : "pg-vm";
    if (!uplink) {
        c.dvport = std::to_string(100 + last);
        c.vm_bios_uuid = "4246-00-" + std::to_string(last);
    }
    vmk_SwitchPortID id = 0;
    std::string err;
    if (dvs_port_add(SWITCH, &c, &id, &err) != VMK_OK)
        fprintf(stderr, "fuzz_pipeline_inject: port %s: %s\n", name, err.c_str());
    return id;
}

void configure()
{
    uint32_t ltl[PORTS];
    for (uint32_t i = 0; i < PORTS; i++)
        ltl[i] = qk_port_dev_to_ltl(ports[i]);
    for (uint16_t v : {10, 20, 30}) {
        qk_bd_info bd = {};
        bd.vlan = v;
        bd.vdc = 1;
        bd.swbd = v;
        snprintf(bd.name, sizeof(bd.name), "vlan%u", v);
        call(OP_CREATE_BD, 0, &bd);
    }
    qk_pvlan_req pv = {10, 20, 0};
    call(OP_INSERT_PVLAN_TABLE, 0, &pv);
    pv.type = 2;   // isolated
    call(OP_SET_PVLAN_TYPE, 0, &pv);
    qk_channel_members_t members = {};
    members.count[0] = 2;
    for (uint32_t i = 0; i < 2; i++) {
        set_u32(OP_SET_PORT_MODE, ltl[i], 1);   // trunk
        set_u32(OP_SET_PORT_NATIVE_VLAN, ltl[i], 1);
        for (uint16_t v : {1, 10, 20, 30}) {
            set_u32(OP_ADD_TRUNK_VLAN, ltl[i], v);
            cbl(ltl[i], v);
        }
        set_u32(OP_SET_PORT_IS_LACP, ltl[i], 1);
        members.member[0][i] = ltl[i];
        set_u32(OP_SET_PORT_ADMIN_STATE, ltl[i], 1);
    }
    call(OP_SET_CHANNEL_MEMBERS, 1, &members);
    const uint16_t vlans[3] = {10, 20, 30};
    for (uint32_t i = 2; i < 5; i++) {
        set_u32(OP_SET_PORT_MODE, ltl[i], 0);   // access
        set_u32(OP_SET_PORT_NATIVE_VLAN, ltl[i], vlans[i - 2]);
        cbl(ltl[i], vlans[i - 2]);
        set_u32(OP_SET_PORT_ADMIN_STATE, ltl[i], 1);
    }
    // DHCP snooping and ARP inspection on the three VLANs (stages 8 and 29),
    // IP source guard on the first vNIC, the vNICs untrusted.
    set_u32(OP_DHCPS_ENABLE_SNOOP, 0, 1);
    uint8_t vlan_rec[520] = {};
    const uint32_t bytes = 512;
    memcpy(vlan_rec, &bytes, 4);
    for (uint16_t v : {10, 20, 30})
        vlan_rec[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
    call(OP_DHCPS_ENABLE_VLAN, 0, vlan_rec);
    call(OP_DHCPS_ENABLE_DAI_VLAN, 0, vlan_rec);
    uint8_t opt82[64] = {1};
    call(OP_DHCPS_GLOBAL_OPT82, 0, opt82);
    const qk_dpa_op_impl *trust = qk_dpa_op_table_lookup(OP_DHCPS_TRUST);
    const qk_dpa_op_impl *ipsg = qk_dpa_op_table_lookup(OP_DHCPS_IPSG);
    uint32_t untrusted[5] = {0, 3, ltl[2], ltl[3], ltl[4]}, guarded[3] = {1, 1, ltl[2]};
    uint32_t len = sizeof untrusted;
    if (trust && trust->fn_count)
        trust->fn_count(0, untrusted, &len);
    len = sizeof guarded;
    if (ipsg && ipsg->fn_count)
        ipsg->fn_count(0, guarded, &len);
    // Segment 5000 (replication to a VTEP list) and the VTEP interface: VXLAN
    // from the uplinks to its MAC on VLAN 30 runs the decapsulation stage.
    qk_bd_info seg = {};
    seg.vdc = 1;
    seg.swbd = 5000;
    seg.seg_id = 5000;
    seg.bd_type = QK_BD_TYPE_SEGMENT;
    seg.vxlan_mode = 1;
    snprintf(seg.name, sizeof(seg.name), "bdA");
    call(OP_CREATE_BD, 0, &seg);
    set_u32(OP_L2LISP_SET_INTERFACE, ltl[4], 1);
    set_u32(OP_L2LISP_SET_XFACE_IP, ltl[4], 0x0a460005);
    // Decapsulated in the receiving context, not on a segment thread, so
    // every input's frames are through when it returns.
    if (const qk_dpa_op_impl *thr = qk_dpa_op_table_lookup(OP_VXLAN_THR_SET); thr && thr->fn_key)
        thr->fn_key(3);
    // LISP on; the vmknic the locator on VLAN 30 (addresses first octet
    // first); the fourth vNIC a LISP port of 10.1.1.0/24.
    if (const qk_dpa_op_impl *on = qk_dpa_op_table_lookup(OP_LISP_SET_ENABLE); on && on->fn_key)
        on->fn_key(1);
    uint8_t rloc[28] = {};
    const uint16_t rloc_vlan = 30;
    memcpy(rloc + 2, &rloc_vlan, 2);
    const uint8_t addrs[12] = {10, 70, 0, 9, 255, 255, 255, 0, 10, 70, 0, 1};
    memcpy(rloc + 4, addrs, 12);
    memcpy(rloc + 16, &ltl[4], 4);
    const uint8_t vmk_mac[6] = {0x02, 0x00, 0x00, 0x46, 0x00, 5};
    memcpy(rloc + 20, vmk_mac, 6);
    call(OP_LISP_SET_RLOC, 0, rloc);
    uint32_t lisp_ports[5] = {1, 0x0a010101, 0xffffff00, 1, ltl[5]};
    uint32_t lisp_len = sizeof lisp_ports;
    const qk_dpa_op_impl *lcfg = qk_dpa_op_table_lookup(OP_LISP_SET_PORT_CONFIG);
    if (lcfg && lcfg->fn_count && lcfg->fn_count(0, lisp_ports, &lisp_len) != 0)
        fprintf(stderr, "fuzz_pipeline_inject: the LISP port was refused\n");
    set_u32(OP_SET_PORT_ADMIN_STATE, ltl[5], 1);
    // The internal service port's MAC, as the daemon sets it once it knows
    // the card: node frames to it on VLAN 10 reach the decapsulation.
    uint8_t svc_mac[8] = {};
    call(OP_GET_CARD_MAC_ADDRESS, SERVICE_CARD_KIND, svc_mac);
    uint32_t mac_len = 6;
    const qk_dpa_op_impl *set_mac = qk_dpa_op_table_lookup(OP_SET_PORT_MAC_ADDR);
    if (!set_mac || !set_mac->fn_count || set_mac->fn_count(SERVICE_LTL, svc_mac, &mac_len) != 0)
        fprintf(stderr, "fuzz_pipeline_inject: the service port's MAC was refused\n");
    // Service node 5 on VLAN 10 behind the uplinks, a security gateway, and
    // path 7 {5} bound to the first vNIC. The node's ARP answer
    // (notification 26) and its probe reply (bitmap 0x06: version 2) are
    // given as if they came.
    const uint16_t bd10 = (uint16_t)qk_vlan_to_hwbd(10);
    qk_vns_sdp_vsn_rec node = {};
    node.index = NODE;
    node.valid = 1;
    node.ip = htonl(NODE_IP);
    node.mtu = 1500;
    node.type = 1;
    node.tcp_state_check = 7;
    node.bd = bd10;
    call(OP_VNS_SDP_VSN_CFG, 0, &node);
    vns_agent_dpa_sdp_svcpath_cfg_req_t path = {};
    path.index = PATH;
    path.valid = 1;
    path.update_ver = 1;
    path.is_vsn = 1;
    path.no_of_svc = 1;
    path.svc[0].node = NODE;
    path.svc[0].prof_id = 1;
    call(OP_VNS_SDP_SVCPATH_CFG, 0, &path);
    qk_vns_sdp_ppcfg_req_t bind = {};
    bind.svcpath_index = PATH;
    bind.ltl = ltl[2];
    call(OP_VNS_SDP_PPCFG, QK_VNS_SDP_PORT_BIND, &bind);
    qk_arp_entry_notify arp = {};
    arp.bd = bd10;
    arp.ip = NODE_IP;
    const uint8_t node_mac[6] = {0x02, 0x00, 0x00, 0x46, 0x05, 5};
    memcpy(arp.mac, node_mac, 6);
    arp.app = QK_VNS_SDP_ARP_APP;
    arp.app_ctxt = reinterpret_cast<uint64_t>(&qk_vns_sdp_vsn_table->vsn[NODE]);
    qk_dp_send_notify(QK_NOTIFY_ARP_RESOLVED, &arp, sizeof arp);
    vs_update_vsn_version(NODE, 0x06);
}

void stop()
{
    dvs_switch_destroy(SWITCH);
    host->stop();
    delete host;
    std::filesystem::remove_all(getenv("HSW_HOST_ROOT"));
}

void drain()
{
    for (vmk_SwitchPortID p : ports)
        while (hsw_netdev_mem_pop(p, nullptr)) {
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char root[] = "/tmp/hsw-fuzz-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("HSW_HOST_ROOT", root, 1);
    hsw_clock_set_virtual(0);
    host = new hsw_test_host;
    if (!host->start() || dvs_switch_create("orvalis_tarrow_480q", SWITCH, 1024, "46 46 46 46") != VMK_OK) {
        fprintf(stderr, "fuzz_pipeline_inject: the test host did not start\n");
        abort();
    }
    ports[0] = add_port("vmnic0", 1, true);
    ports[1] = add_port("vmnic1", 2, true);
    ports[2] = add_port("vm1.eth0", 3, false);
    ports[3] = add_port("vm2.eth0", 4, false);
    ports[4] = add_port("vmk1", 5, false);  // a vmknic: it may be a VTEP
    ports[5] = add_port("vm3.eth0", 6, false);
    dvs_prop_sync();
    configure();
    drain();
    atexit(stop);
    return 0;
}

namespace {

// One frame received on the port as a packet of exactly its bytes, the
// first mapped ones addressable.
void receive(vmk_SwitchPortID port, const uint8_t *frame, uint32_t len, uint32_t mapped, uint16_t tci)
{
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    vmk_PktList list = reinterpret_cast<vmk_PktList>(space);
    vmk_PktListInit(list);
    vmk_PktHandle *pkt;
    if (vmk_PktAlloc(len, &pkt) != VMK_OK)
        return;
    vmk_PktCopyBytesIn(pkt, 0, frame, len);
    hsw_pkt_set_mapped_len(pkt, mapped);
    vmk_PktVlanIDSet(pkt, tci & 0xFFF);
    vmk_PktPrioritySet(pkt, (uint8_t)(tci >> 13));
    vmk_PktListAppendPkt(list, pkt);
    dvs_port_receive(port, list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static hsw_mem_frame f;
    size_t at = 0;
    while (at + 3 <= size) {
        uint8_t sel = data[at];
        uint32_t len = (uint32_t)(data[at + 1] << 8 | data[at + 2]);
        at += 3;
        uint16_t tci = 0;
        if (sel & 0x80 && at + 2 <= size) {
            tci = (uint16_t)(data[at] << 8 | data[at + 1]);
            at += 2;
        }
        if (len > size - at)
            len = (uint32_t)(size - at);
        if (len > FRAME_MAX)
            len = FRAME_MAX;
        vmk_SwitchPortID port = ports[(sel & 0x1f) % PORTS];
        if (sel & 0x40) {
            f.tci = tci;
            f.data.assign(data + at, data + at + len);
            hsw_netdev_mem_inject(port, &f, 1);
        } else {
            uint32_t mapped = sel & 0x20 ? (tci & 0xFF) : len;
            receive(port, data + at, len, mapped < len ? mapped : len, sel & 0x20 ? 0 : tci);
        }
        at += len;
    }
    drain();
    return 0;
}
