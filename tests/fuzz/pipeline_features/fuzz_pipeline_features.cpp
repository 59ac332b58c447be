// Arbitrary frames through the pipeline of the in-process test host with
// the port features on, configured once through the module's operation
// rows: an uplink (a trunk of VLANs 1 and 100) and four ports of VLAN 100:
// vNIC 1 with an IPv4 access list in (10.26.0.0/16 permitted, the rest
// denied), a QoS policy in (UDP 16384-32767 marked DSCP 46, the rest
// policed), NetFlow monitor "fzmon" in, the source of a local SPAN session
// (both directions, to vNIC 3) and of an ERSPAN session (type II, to
// 10.26.0.9 through the vmknic 10.26.0.5), port security (one address) and
// the firewall's TCP state tracking; vNIC 2 with a MAC access list out
// (EtherTypes 0x0800-0x86dd permitted, the rest denied), port security
// (eight addresses) and the firewall; both vNICs' own addresses secured;
// vNIC 3 the SPAN destination; the vmknic the ERSPAN interface. DHCP snooping and ARP inspection are on VLAN 100 with
// the vNICs untrusted. An input is a list of records, as the plain
// pipeline target reads them:
//   port (1 byte: index mod 5; bit 7: a tci follows; bit 6: the frame
//   comes through the port's in-memory backend; bit 5: only a prefix of
//   the frame is mapped, its length the tci's low byte), length (2 bytes,
//   big-endian), [tci (2 bytes)], frame (length bytes, or what is left).
// Frames the switch sends out are taken off every port after each input;
// the clock moves a second an input, so policers refill and flows and
// addresses age out, and the access lists' flows are flushed every 256
// inputs.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"
#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "hicuts_tlv.h"
#include "monitor/qk_erspan.h"
#include "monitor/qk_monitor.h"
#include "monitor/qk_span.h"
#include "hostport/qk_hostport.h"
#include "netdev/netdev_mem.h"
#include "porttable/qk_porttable.h"
#include "test_host.h"
#include "uw/host_root.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"
#include "vmk/vmk_time.h"

namespace {

constexpr const char *SWITCH = "dvsff";
constexpr uint32_t PORTS = 5;
constexpr uint32_t FRAME_MAX = 10000;
constexpr uint16_t VLAN = 100;
constexpr uint32_t VMK_IP = 0x0a1a0005, COLLECTOR_IP = 0x0a1a0009;

enum : uint16_t {
    OP_CREATE_BD = 4,
    OP_ADD_BD_FT_ENTRY = 17,
    OP_SET_PORT_ADMIN_STATE = 30,
    OP_SET_PORT_MODE = 32,
    OP_SET_PORT_NATIVE_VLAN = 43,
    OP_SET_PORT_MAC_ADDR = 67,
    OP_SET_PORT_CBL_STATE = 74,
    OP_ACL_OPEN = 85,
    OP_ACL_ADD = 86,
    OP_ACL_NODE = 91,
    OP_ADD_TRUNK_VLAN = 97,
    OP_SPAN_SESSION = 99,
    OP_SES_VERIFY = 109,
    OP_SES_COMMIT = 110,
    OP_SES_ABORT = 111,
    OP_SPAN_DEST = 158,
    OP_SPAN_SOURCE = 160,
    OP_QOS_POLICY = 200,
    OP_QOS_NODE = 203,
    OP_QOS_INST = 205,
    OP_QOS_COMMIT = 207,
    OP_QOS_ABORT = 208,
    OP_PS_ENABLE = 217,
    OP_PS_MAX = 219,
    OP_QOS_OPEN = 230,
    OP_QOS_VERIFY = 231,
    OP_SET_L3_CONTROL_IF = 238,
    OP_SET_VETH_IF_INDEX = 283,
    OP_DHCPS_ENABLE_SNOOP = 319,
    OP_DHCPS_TRUST = 321,
    OP_DHCPS_ENABLE_VLAN = 424,
    OP_DHCPS_ENABLE_DAI_VLAN = 425,
    OP_ERSPAN_SESSION = 448,
    OP_FLUSH_ACLFLOWS = 651,
    OP_NF_MONITOR = 814,
    OP_DFW_PORT_ENABLE = 1091,
    OP_DFW_FEATURE_ENABLE = 1092,
};

hsw_test_host *host;
vmk_SwitchPortID ports[PORTS];
uint32_t ltl[PORTS];

void complain(const char *what, uint32_t rc)
{
    if (rc != 0)
        fprintf(stderr, "fuzz_pipeline_features: %s: %u\n", what, rc);
}

const qk_dpa_op_impl *row(uint16_t op)
{
    const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
    if (!o)
        fprintf(stderr, "fuzz_pipeline_features: no operation %u\n", op);
    return o;
}
uint32_t op_key(uint16_t op, uint32_t key)
{
    const qk_dpa_op_impl *o = row(op);
    return o && o->fn_key ? o->fn_key(key) : ~0u;
}
uint32_t op_buf(uint16_t op, uint32_t key, void *buf)
{
    const qk_dpa_op_impl *o = row(op);
    return o && o->fn_buf ? o->fn_buf(key, buf) : ~0u;
}
uint32_t op_len(uint16_t op, uint32_t key, std::vector<uint8_t> buf)
{
    const qk_dpa_op_impl *o = row(op);
    uint32_t len = (uint32_t)buf.size();
    buf.resize(buf.size() + 8);
    return o && o->fn_count ? o->fn_count(key, buf.data(), &len) : ~0u;
}
uint32_t op_two(uint16_t op, uint32_t key, void *a, void *b)
{
    const qk_dpa_op_impl *o = row(op);
    return o && o->fn_buf2 ? o->fn_buf2(key, a, b) : ~0u;
}
void set_u32(uint16_t op, uint32_t key, uint32_t v)
{
    uint8_t b[64] = {};
    memcpy(b, &v, 4);
    complain("set", op_buf(op, key, b));
}
void cbl(uint32_t port, uint16_t vlan)
{
    uint8_t b[64] = {};
    memcpy(b, &vlan, 2);
    b[2] = 1;   // forwarding
    complain("cbl", op_buf(OP_SET_PORT_CBL_STATE, port, b));
}

vmk_SwitchPortID add_port(const char *name, uint8_t last, bool uplink)
{
    dvs_port_config c;
    c.name = name;
    c.uplink = uplink;
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x47, 0x00, last};
    memcpy(c.mac, mac, 6);
    c.port_group = uplink ? "pg-up" : "pg-vm";
    if (!uplink) {
        c.dvport = std::to_string(200 + last);
        c.vm_bios_uuid = "4247-00-" + std::to_string(last);
    }
    vmk_SwitchPortID id = 0;
    std::string err;
    if (dvs_port_add(SWITCH, &c, &id, &err) != VMK_OK)
        fprintf(stderr, "fuzz_pipeline_features: port %s: %s\n", name, err.c_str());
    return id;
}

// ---- Access lists: a session of operations 85, 86, 91, 109 and 110 ----

// Rule 0 (action 1) over lo..hi of the dimension, rule 1 (action 2) the rest.
trie_spec split(uint16_t dim, uint32_t lo, uint32_t hi)
{
    trie_spec t;
    t.no_nodes = 1;
    t.dims = {dim};
    t.rules = {{100, 1, {{lo, hi}}}, {101, 2, {{0, 0xffffffff}}}};
    return t;
}

void install_acl(const char *name, uint32_t id, uint8_t proto, const trie_spec &t)
{
    uint8_t info[5] = {0, 0, 0, 0, 1};
    complain("acl session", op_buf(OP_ACL_OPEN, 0, info));
    uint32_t ses;
    memcpy(&ses, info, 4);
    qk_acl_payload_t p = {};
    strncpy(p.name, name, sizeof p.name - 1);
    p.acl_id = id;
    p.stats = 1;
    p.num_rules = (uint32_t)t.rules.size();
    p.root_node_id = 7000 + id;
    p.protocol = proto;
    std::vector<uint8_t> head(sizeof p);
    memcpy(head.data(), &p, sizeof p);
    const node_spec leaf = {1, true, {0, 1}, {}, {{0, 0xffffffff, 1}}, {}};
    uint32_t rc = op_len(OP_ACL_ADD, ses, head);
    if (rc == 0)
        rc = op_len(OP_ACL_NODE, ses, acl_record(id, 1, header_body(t)));
    if (rc == 0)
        rc = op_len(OP_ACL_NODE, ses, acl_record(id, 100, rules_body(t)));
    if (rc == 0)
        rc = op_len(OP_ACL_NODE, ses, acl_record(id, 101, node_body(leaf)));
    if (rc == 0)
        rc = op_key(OP_SES_VERIFY, ses);
    if (rc == 0)
        rc = op_key(OP_SES_COMMIT, ses);
    else
        op_key(OP_SES_ABORT, ses);
    complain(name, rc);
}

// ---- QoS: packed policy, node and instance records ----

using bytes = std::vector<uint8_t>;
void put32(bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}
void put64(bytes &b, uint64_t v)
{
    put32(b, (uint32_t)v);
    put32(b, (uint32_t)(v >> 32));
}
bytes node_rec(uint32_t id, const bytes &node)
{
    bytes r;
    put32(r, id);
    put32(r, 0);
    r.insert(r.end(), node.begin(), node.end());
    return r;
}
// A class map: operator (0 and, 2 default) and UDP destination ports lo..hi
// (match kind 9), or none.
bytes classmap(uint8_t op, bool udp_range)
{
    bytes b = {0, 0, 0, 0, op, 0, (uint8_t)(udp_range ? 1 : 0)};
    if (udp_range) {
        bytes f;
        put32(f, 0);
        f.push_back(0);
        f.push_back(9);
        put32(f, 1);
        put32(f, 16384);
        put32(f, 32767);
        f.resize(34, 0);
        b.insert(b.end(), f.begin(), f.end());
    }
    if (b.size() < 73)
        b.resize(73, 0);
    return b;
}
bytes policer(uint64_t cir, uint64_t bc)
{
    bytes b = {1, 0, 0, 0};
    put64(b, cir);
    put64(b, cir);
    put64(b, bc);
    put64(b, bc);
    put32(b, 3);
    put32(b, 1);
    b.push_back(2);
    b.insert(b.end(), 3, 0);
    b.insert(b.end(), 25, 0);
    return b;
}
bytes set_dscp(uint32_t v)
{
    bytes b;
    put32(b, 0);
    put32(b, v);
    b.resize(25, 0);
    return b;
}

void install_qos(uint32_t port)
{
    const uint32_t ses = 1;
    uint32_t table = 0;
    uint32_t rc = op_buf(OP_QOS_OPEN, ses, &table);
    if (rc == 0)
        rc = op_len(OP_QOS_NODE, ses, node_rec(10, classmap(0, true)));
    if (rc == 0)
        rc = op_len(OP_QOS_NODE, ses, node_rec(11, classmap(2, false)));
    if (rc == 0)
        rc = op_len(OP_QOS_NODE, ses, node_rec(20, policer(8000000, 20000)));
    if (rc == 0) {
        bytes r;
        put32(r, 1);
        bytes n(41, 0);
        memcpy(n.data(), "fzvoice", 7);
        r.insert(r.end(), n.begin(), n.end());
        r.push_back(0);
        // Two classes: 10 marked DSCP 46, 11 policed by node 20.
        put32(r, 2);
        const struct {
            uint64_t cls, pol;
            bool mark;
        } classes[2] = {{10, 0xffffffff, true}, {11, 20, false}};
        for (const auto &c : classes) {
            put64(r, c.cls);
            put64(r, c.pol);
            put64(r, 0);
            put32(r, c.mark ? 1 : 0);
            put32(r, 0);
            bytes s0 = c.mark ? set_dscp(46) : bytes(25, 0);
            r.insert(r.end(), s0.begin(), s0.end());
            r.insert(r.end(), 25, 0);
        }
        rc = op_len(OP_QOS_POLICY, ses, r);
    }
    if (rc == 0) {
        bytes pinst;
        put64(pinst, 1);   // policy
        put32(pinst, 1);   // instance
        pinst.push_back(1);   // input
        pinst.push_back(0);
        pinst.push_back(0);
        put32(pinst, port);
        bytes r;
        put32(r, 1);
        put32(r, 0);
        r.resize(40, 0);
        r.insert(r.end(), pinst.begin(), pinst.end());
        uint8_t st[256] = {};
        rc = op_two(OP_QOS_INST, ses, r.data(), st);
    }
    if (rc == 0) {
        uint8_t st[256] = {};
        rc = op_buf(OP_QOS_VERIFY, ses, st);
        if (rc == 0)
            rc = op_buf(OP_QOS_COMMIT, ses, st);
    }
    if (rc != 0)
        op_key(OP_QOS_ABORT, ses);
    complain("qos", rc);
}

// ---- NetFlow: the monitor request the client writes ----

void install_netflow(uint32_t port)
{
    std::string path = std::string(getenv("HSW_HOST_ROOT")) + "/nf_req";
    std::string cmd = std::string("/usr/bin/python3 " NFMON_PY " fzmon 41 ") + path;
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "fuzz_pipeline_features: %s failed\n", cmd.c_str());
        return;
    }
    std::ifstream in(path, std::ios::binary);
    bytes req((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    complain("netflow monitor", op_len(OP_NF_MONITOR, 0, req));
    complain("netflow attach", qk_nf_monitor_install_on_intf(port, 0, 1, "fzmon"));
}

void configure()
{
    for (uint32_t i = 0; i < PORTS; i++)
        ltl[i] = qk_port_dev_to_ltl(ports[i]);
    const uint32_t up = ltl[0], vm1 = ltl[1], vm2 = ltl[2], vm3 = ltl[3], vmk = ltl[4];
    qk_bd_info bd = {};
    bd.vlan = VLAN;
    bd.vdc = 1;
    bd.swbd = VLAN;
    snprintf(bd.name, sizeof(bd.name), "vlan%u", VLAN);
    complain("bd", op_buf(OP_CREATE_BD, 0, &bd));
    set_u32(OP_SET_PORT_MODE, up, 1);   // trunk
    set_u32(OP_SET_PORT_NATIVE_VLAN, up, 1);
    for (uint16_t v : {1, (int)VLAN}) {
        set_u32(OP_ADD_TRUNK_VLAN, up, v);
        cbl(up, v);
    }
    set_u32(OP_SET_PORT_ADMIN_STATE, up, 1);
    for (uint32_t i = 1; i < PORTS; i++) {
        set_u32(OP_SET_PORT_MODE, ltl[i], 0);   // access
        set_u32(OP_SET_PORT_NATIVE_VLAN, ltl[i], VLAN);
        cbl(ltl[i], VLAN);
        set_u32(OP_SET_PORT_ADMIN_STATE, ltl[i], 1);
    }
    // The SPAN port forwards on the SPAN VLAN, as the agent sets it.
    set_u32(OP_SET_PORT_NATIVE_VLAN, QK_SPAN_LTL, 1);
    cbl(QK_SPAN_LTL, 1);

    // DHCP snooping and ARP inspection on VLAN 100, the vNICs untrusted.
    set_u32(OP_DHCPS_ENABLE_SNOOP, 0, 1);
    uint8_t vlan_rec[520] = {};
    const uint32_t vbytes = 512;
    memcpy(vlan_rec, &vbytes, 4);
    vlan_rec[4 + VLAN / 8] |= (uint8_t)(0x80 >> (VLAN % 8));
    complain("snooping", op_buf(OP_DHCPS_ENABLE_VLAN, 0, vlan_rec));
    complain("inspection", op_buf(OP_DHCPS_ENABLE_DAI_VLAN, 0, vlan_rec));
    if (const qk_dpa_op_impl *trust = row(OP_DHCPS_TRUST); trust && trust->fn_count) {
        uint32_t untrusted[5] = {0, 3, vm1, vm2, vm3};
        uint32_t len = sizeof untrusted;
        complain("trust", trust->fn_count(0, untrusted, &len));
    }

    // Access lists: IPv4 in on vNIC 1 (destination, code 1), MAC out on
    // vNIC 2 (EtherType, code 4).
    install_acl("fzin", 30, QK_ACL_PROTO_IPV4, split(1, 0x0a1a0000, 0x0a1affff));
    install_acl("fzout", 31, QK_ACL_PROTO_MAC, split(4, 0x0800, 0x86dd));
    complain("acl in", qk_dp_add_acl("fzin", 1, vm1, QK_ACL_PROTO_IPV4));
    complain("acl out", qk_dp_add_acl("fzout", 2, vm2, QK_ACL_PROTO_MAC));

    install_qos(vm1);
    install_netflow(vm1);

    // A local SPAN session 1 (vNIC 1 both ways to vNIC 3) and ERSPAN
    // session 2 (vNIC 1 received frames, type II) through the vmknic.
    qk_span_ssn_data s = {};
    s.ssn_id = 1;
    complain("span", op_buf(OP_SPAN_SESSION, 0, &s));
    qk_span_dest_req d = {};
    d.ssn_id = 1;
    d.dest_ltl = vm3;
    complain("span dest", op_buf(OP_SPAN_DEST, 1, &d));
    qk_span_src_req src = {1, vm1, QK_SPAN_DIR_BI};
    complain("span source", op_buf(OP_SPAN_SOURCE, 1, &src));
    const uint8_t vmk_mac[6] = {0x02, 0x00, 0x00, 0x47, 0x00, 5};
    uint8_t mac_buf[16] = {};
    memcpy(mac_buf, vmk_mac, 6);
    if (const qk_dpa_op_impl *m = row(OP_SET_PORT_MAC_ADDR); m && m->fn_count) {
        uint32_t len = 6;
        complain("vmknic mac", m->fn_count(vmk, mac_buf, &len));
    }
    set_u32(OP_SET_L3_CONTROL_IF, vmk, 1);
    set_u32(OP_SET_VETH_IF_INDEX, vm1, 0x1234);
    qk_span_xface_ip xip = {VMK_IP, 0};
    complain("vmknic address", qk_span_set_xface_ip(vmk, &xip));
    qk_span_set_dp_ip_addr(htonl(VMK_IP));
    qk_span_ssn_data e = {};
    e.ssn_id = 2;
    e.ssn_type = 2;
    e.dest_ip = COLLECTOR_IP;
    e.erspan_id = 1023;
    e.ttl = 64;
    e.ipp = 5;
    e.dscp = 46;
    e.mtu = 1500;
    e.hdrver = 2;
    complain("erspan", op_buf(OP_ERSPAN_SESSION, 0, &e));
    qk_span_src_req esrc = {2, vm1, QK_SPAN_DIR_RX};
    complain("erspan source", op_buf(OP_SPAN_SOURCE, 2, &esrc));

    // The firewall with TCP state tracking on both vNICs.
    uint8_t on = 1;
    complain("dfw", op_buf(OP_DFW_FEATURE_ENABLE, 0, &on));
    for (uint32_t p : {vm1, vm2}) {
        on = 1;
        complain("dfw port", op_buf(OP_DFW_PORT_ENABLE, p, &on));
    }

    // Port security: vNIC 1 one address, vNIC 2 eight.
    set_u32(OP_PS_ENABLE, vm1, 1);
    set_u32(OP_PS_ENABLE, vm2, 1);
    set_u32(OP_PS_MAX, vm2, 8);
    // The vNICs' own addresses secured, as the agent installs them.
    const uint32_t hwbd = qk_vlan_to_hwbd(VLAN);
    for (uint32_t i : {1u, 2u}) {
        qk_fte fte = {};
        const uint8_t m[6] = {0x02, 0x00, 0x00, 0x47, 0x00, (uint8_t)(i + 1)};
        memcpy(fte.mac, m, 6);
        fte.ltl = ltl[i];
        fte.flags = QK_FTE_F_SECURE;
        complain("secure address", op_buf(OP_ADD_BD_FT_ENTRY, hwbd, &fte));
    }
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

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char root[] = "/tmp/hsw-fuzzf-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("HSW_HOST_ROOT", root, 1);
    hsw_clock_set_virtual(0);
    host = new hsw_test_host;
    if (!host->start() || dvs_switch_create("orvalis_tarrow_480q", SWITCH, 1024, "47 47 47 47") != VMK_OK) {
        fprintf(stderr, "fuzz_pipeline_features: the test host did not start\n");
        abort();
    }
    ports[0] = add_port("vmnic0", 1, true);
    ports[1] = add_port("vm1.eth0", 2, false);
    ports[2] = add_port("vm2.eth0", 3, false);
    ports[3] = add_port("vm3.eth0", 4, false);
    ports[4] = add_port("vmk1", 5, false);
    dvs_prop_sync();
    configure();
    drain();
    atexit(stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static hsw_mem_frame f;
    static uint32_t runs;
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
    // Time moves a second an input: policers refill, flows and addresses age.
    hsw_clock_advance(1000);
    if (++runs % 256 == 0)
        op_key(OP_FLUSH_ACLFLOWS, 0);
    return 0;
}
