// The port and host property stores in the loaded data path of the
// in-process test host: the texts of a switch with an uplink "vmnic2", a VM
// port and a vmknic, checked against fixed vectors and decoded by an
// independent reader (pod_reader.py); the records of each feature; the
// interface override operations; bad texts refused with their message,
// applying only the records before the fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <hsw/qk_cfg_dp.h>
#include <hsw/qk_dp_notify.h>

#include "agent/qk_dpa_ops.h"
#include "config/qk_cfg_store.h"
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_ipdb.h"
#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "host_root.h"
#include "hostprop/qk_hostprop.h"
#include "hostprop/qk_pod.h"
#include "hostprop/qk_switch_data.h"
#include "card/qk_card.h"
#include "leaf/qk_leaf.h"
#include "platform/qk_platform_vmk.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "qk_base64.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "test_host.h"
#include "uplink/qk_uplink_lacp.h"
#include "vmk/vmk.h"
#include "vmk/vmk_fault.h"

#ifndef POD_READER
#error POD_READER names the reader script
#endif

namespace {

const char *const SWITCH = "dvs1";
const char *const UPLINK_TEXT = "len=     60;AAAAABwAAAABAAAADAAAAAkAAAAEAAAAAQAAAP////8AAAAA/////wEAAAAA";

std::vector<uint8_t> words(std::initializer_list<uint32_t> w)
{
    std::vector<uint8_t> b(w.size() * 4);
    size_t i = 0;
    for (uint32_t v : w)
        memcpy(b.data() + 4 * i++, &v, 4);
    return b;
}
void append(std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
}

// A port text of the given feature chunks ("len=%7d;" + base64).
std::string port_text(const std::vector<uint8_t> &chunks)
{
    std::vector<uint8_t> img = words({0, (uint32_t)chunks.size()});
    append(img, chunks);
    append(img, words({0xffffffff, 0}));
    uint32_t pad = (3 - img.size() % 3) % 3;
    memcpy(img.data() + 8 + chunks.size() + 4, &pad, 4);
    img.resize(img.size() + pad);
    std::string b64(qk_base64_encoded_length(img.size()) + 1, '\0');
    int n = qk_base64_encode(b64.data(), img.data(), (int)img.size());
    b64.resize((size_t)n);
    char prefix[16];
    snprintf(prefix, sizeof prefix, "len=%7d;", n);
    return prefix + b64;
}
const std::vector<uint8_t> INFRA = words({1, 12, 9, 4, 1, 0xffffffff, 0});

// The image inside a port text (empty when it is not one).
std::vector<uint8_t> decode_port(const char *text)
{
    if (strncmp(text, "len=", 4) != 0)
        return {};
    int n = atoi(text + 4);
    std::vector<uint8_t> img((size_t)n);
    int got = qk_base64_decode(img.data(), img.size(), text + 12, n);
    img.resize(got < 0 ? 0 : (size_t)got);
    return img;
}

// Runs the reader on the text: its output, "" when it failed.
std::string reader(const std::string &kind, const char *text, size_t size)
{
    std::string path = hsw_host_path("/tmp/pod_reader_in");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(text, (std::streamsize)size);
    std::string cmd = "python3 " POD_READER " " + kind + " " + path;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    return pclose(p) == 0 ? out : "";
}

bool logged(const std::string &what)
{
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    while (qk_get_log_entry(0, &r) == 0)
        if (std::string(r.text).find(what) != std::string::npos)
            return true;
    return false;
}

class PodStore : public ::testing::Test {
protected:
    static hsw_test_host host;
    static vmk_SwitchPortID uplink, vnic, vmknic;
    static uint32_t up_ltl, vm_ltl, vmk_ltl;
    hsw_module_scope *scope = nullptr;

    static vmk_SwitchPortID add_port(const char *name, const char *mac, bool is_uplink, const char *dvport)
    {
        dvs_port_config c;
        c.name = name;
        c.uplink = is_uplink;
        sscanf(mac, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &c.mac[0], &c.mac[1], &c.mac[2], &c.mac[3], &c.mac[4],
               &c.mac[5]);
        c.port_group = is_uplink ? "pg-up" : "pg-vm";
        if (dvport)
            c.dvport = dvport;
        vmk_SwitchPortID id = 0;
        std::string err;
        EXPECT_EQ(dvs_port_add(SWITCH, &c, &id, &err), VMK_OK) << err;
        return id;
    }

    static void SetUpTestSuite()
    {
        std::filesystem::remove_all(hsw_host_path(DVS_PROP_DIR));
        ASSERT_TRUE(host.start());
        ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", SWITCH, 1024, "50 1a 2b 3c"), VMK_OK);
        uplink = add_port("vmnic2", "00:1b:21:73:00:02", true, nullptr);
        vnic = add_port("vm1.eth0", "02:00:00:73:00:01", false, "17");
        vmknic = add_port("vmk1", "02:00:00:73:00:0a", false, "18");
        dvs_prop_sync();
        up_ltl = qk_port_dev_to_ltl(uplink);
        vm_ltl = qk_port_dev_to_ltl(vnic);
        vmk_ltl = qk_port_dev_to_ltl(vmknic);
    }
    static void TearDownTestSuite()
    {
        dvs_prop_sync();
        dvs_switch_destroy(SWITCH);
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        ASSERT_NE(up_ltl, 0u);
        ASSERT_NE(vm_ltl, 0u);
        scope = new hsw_module_scope(host.qssnet_id());
        qk_log_clear();
        // The LACP feature's traces (info and debug level) are looked for.
        qk_debug_print_qklacp_hostdata = QKDEBUG_DEFAULT_FLAGS | QKDEBUG_INFO | QKDEBUG_DEBUG;
    }
    void TearDown() override
    {
        qk_debug_print_qklacp_hostdata = QKDEBUG_DEFAULT_FLAGS;
        delete scope;
    }

    static uint32_t op_count(uint32_t op, uint32_t key, void *buf, uint32_t count)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_TRUE(o && o->fn_count) << op;
        return o && o->fn_count ? o->fn_count(key, buf, &count) : 0xdead;
    }
    static uint32_t op_key(uint32_t op, uint32_t key)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_TRUE(o && o->fn_key) << op;
        return o && o->fn_key ? o->fn_key(key) : 0xdead;
    }
    // The port's interface configuration entry (as the agent's download makes it).
    static void download_intf(uint32_t ltl)
    {
        auto *cfg = new qk_cfg_for_dp_t;
        qk_set_prof_intf_cfg_defaults(cfg);
        cfg->cfg_type = QK_INTF_CFG;
        qk_download_config(ltl, cfg);
        delete cfg;
        ASSERT_NE(qk_get_intf_list(ltl), nullptr);
    }
};
hsw_test_host PodStore::host;
vmk_SwitchPortID PodStore::uplink, PodStore::vnic, PodStore::vmknic;
uint32_t PodStore::up_ltl, PodStore::vm_ltl, PodStore::vmk_ltl;

TEST_F(PodStore, TextsAreTheFixedVectorsAndTheReaderDecodesThem)
{
    // An uplink's configuration and a new VM port's configuration: infra only.
    for (uint32_t ltl : {up_ltl, vm_ltl}) {
        std::vector<char> text(4096, 'x');
        ASSERT_EQ(qkpod_config_get(ltl, text.data(), 4096), 0u) << ltl;
        EXPECT_STREQ(text.data(), UPLINK_TEXT);
        EXPECT_EQ(std::count(text.begin() + 72, text.end(), '\0'), 4096 - 72);
        EXPECT_EQ(decode_port(text.data()).size(), 45u);
        std::string out = reader("port", text.data(), text.size());
        EXPECT_NE(out.find("image 45 total 28 pad 1\n1 1 12 090000000400000001000000\n1 4294967295 0 \n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(qkpod_config_set(ltl, text.data(), 4096), 0u);
    }
    // The state text: infra, the empty IP-database record {2, 12, 0, 0, end}
    // and the IP-query record of a port that saw no ARP reply {8, 20, 0...}.
    std::vector<char> state(1024);
    ASSERT_EQ(qkpod_state_get(vm_ltl, state.data(), 1024), 0u);
    std::string out = reader("port", state.data(), state.size());
    EXPECT_NE(out.find("image 93 total 76 pad 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("1 2 12 0000000000000000ffffffff\n"), std::string::npos) << out;
    EXPECT_NE(out.find("1 8 20 00000000000000000000000000000000ffffffff\n"), std::string::npos) << out;

    // The host text with no uplink in a channel: 84 bytes, 112 characters.
    std::vector<char> h(QK_HOST_OD_BUF, 'x');
    ASSERT_EQ(qk_host_od_config_get(h.data(), QK_HOST_OD_BUF), 0);
    EXPECT_EQ(strlen(h.data()), 112u);
    out = reader("host", h.data(), h.size());
    EXPECT_EQ(out, "image 84 total 68 pad 0\n1 1 12 000400000400000001000000\n"
                   "1 4294967295 0 \n"
                   "1 2 24 000000000400000000000000010000000400000000000000\n"
                   "1 4294967295 0 \n")
        << out;
    EXPECT_EQ(qk_process_host_data(0, h.data(), QK_HOST_OD_BUF), 0u);
    EXPECT_TRUE(logged("No LACP config in host data"));
    EXPECT_EQ(qk_process_host_data(0, h.data(), QK_HOST_OD_BUF + 1), ~0u);
}

TEST_F(PodStore, FeatureRecordsMatchTheirVectors)
{
    // VXLAN with two VTEPs: 60 bytes, V = 52.
    uint8_t vx[100] = {};
    const uint32_t vteps[2] = {0x0a000001, 0x0a000002};
    EXPECT_EQ(qk_vxlan_to_tlv(vx, 59, vteps, 2, 7), -1);
    ASSERT_EQ(qk_vxlan_to_tlv(vx, 60, vteps, 2, 7), 60);
    EXPECT_EQ(std::vector<uint8_t>(vx, vx + 60),
              words({5, 52, 0, 3, 0, 4, 2, 1, 8, 0x0a000001, 0x0a000002, 2, 4, 7, 0xffffffff}));

    // iSCSI: the vmknic pinned to "vmnic2" gives 32 bytes.
    qk_port_entry_t *ve = qk_get_ltl_port_entry_valid(vmk_ltl);
    ASSERT_NE(ve, nullptr);
    ve->priv_info.veth_pinning = 1;
    if (qk_iscsi_pin_specific_port(vmk_ltl, up_ltl) == 0) {
        uint8_t rec[64] = {};
        ASSERT_EQ(qkpod_iscsi_state_get(vmk_ltl, rec, 512), 32);
        std::vector<uint8_t> want = words({4, 24, 0, 0, 8});
        const char name[8] = {'v', 'm', 'n', 'i', 'c', '2', 0, 0};
        want.insert(want.end(), name, name + 8);
        append(want, words({0xffffffff}));
        EXPECT_EQ(std::vector<uint8_t>(rec, rec + 32), want);
        EXPECT_EQ(qkpod_iscsi_state_get(vmk_ltl, rec, 31), -1);
        // Restored, the name becomes the vmknic's stored pinning.
        ASSERT_EQ(qkpod_iscsi_state_set(vmk_ltl, rec, 24), 0);
        EXPECT_EQ(qk_iscsi_get_stored_pinning_source(vmk_ltl), 1);
        uint32_t stored = 0;
        EXPECT_EQ(qk_iscsi_get_stored_pinned_ltl(vmk_ltl, &stored), 0u);
        EXPECT_EQ(stored, up_ltl);
    } else {
        ADD_FAILURE() << "the vmknic could not be pinned";
    }
    ve->priv_info.veth_pinning = 0;
    // A name field of 0 or 68 bytes, another item type or version: refused.
    for (auto bad : {words({4, 16, 0, 0, 0, 0xffffffff}), words({4, 24, 0, 1, 8, 0, 0, 0xffffffff}),
                     words({4, 24, 1, 0, 8, 0, 0, 0xffffffff}), words({4, 24, 0, 0, 68, 0, 0, 0xffffffff})})
        EXPECT_EQ(qkpod_iscsi_state_set(vmk_ltl, bad.data(), (uint32_t)bad.size() - 8), -1);

    // A 5-byte override: 88 bytes with the pad item {6, 3, 1, 0, 0}.
    download_intf(vm_ltl);
    std::vector<uint8_t> obj(16, 0xab);
    const uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
    obj.insert(obj.end(), data, data + 5);
    ASSERT_EQ(op_count(801, vm_ltl, obj.data(), (uint32_t)obj.size()), 0u);
    EXPECT_EQ(qkpod_config_poll(vm_ltl), 0u);
    uint8_t rec[128] = {};
    ASSERT_EQ(qkpod_intf_config_get(vm_ltl, rec, 512), 88);
    uint32_t ifx = 0;
    qk_get_port_veth_if_index(vm_ltl, &ifx);
    std::vector<uint8_t> want = words({6, 80, 0, 1, 4, ifx, 2, 4, qk_get_ltl_port_entry_valid(vm_ltl)->pp_id, 4, 16});
    want.insert(want.end(), obj.begin(), obj.begin() + 16);
    append(want, words({5, 5}));
    want.insert(want.end(), data, data + 5);
    append(want, words({6, 3}));
    want.insert(want.end(), {1, 0, 0});
    append(want, words({0xffffffff}));
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + 88), want);
    EXPECT_EQ(qkpod_config_poll(vm_ltl), 1u);
    uint8_t back[8] = {};
    EXPECT_EQ(op_count(803, vm_ltl, back, 8), 0u);
    EXPECT_EQ(memcmp(back, "hello\0\0\0", 8), 0);
    EXPECT_EQ(op_key(802, vm_ltl), 0u);
    EXPECT_EQ(op_count(803, vm_ltl, back, 5), ~0u);

    // A signature alone: a 72-byte record without a pad item; an uplink
    // stores nothing and reads -1; a record of no items restores nothing.
    ASSERT_EQ(op_count(801, vm_ltl, obj.data(), 16), 0u);
    ASSERT_EQ(qkpod_intf_config_get(vm_ltl, rec, 512), 72);
    EXPECT_EQ(qk_get_host32(rec + 4), 64u);
    EXPECT_EQ(qk_get_host32(rec + 68), 0xffffffffu);
    EXPECT_EQ(op_count(801, up_ltl, obj.data(), 21), 0u);
    EXPECT_EQ(op_count(803, up_ltl, back, 5), ~0u);
    std::vector<uint8_t> none = words({6, 8, 0, 0xffffffff});
    static uint32_t pushes;
    pushes = 0;
    auto on_push = [](const void *) { pushes++; };
    ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_INTF_OVERRIDE_PUSH, on_push, 0), 0);
    EXPECT_EQ(qkpod_intf_set(vm_ltl, none.data(), 8), 0);
    qk_dp_unregister_notification(QK_DP_NOTIFY_INTF_OVERRIDE_PUSH, on_push);
    EXPECT_EQ(pushes, 0u);
    qk_intf_od r{};
    qk_intf_od_peek(vm_ltl, &r);
    EXPECT_EQ(r.state, QK_INTF_OD_WRITTEN);
    EXPECT_EQ(r.data_length, 0u);
    op_key(802, vm_ltl);
}

// An object the 4,096-character text cannot hold is refused at the store
// (state 3, reported once) instead of being marked written and never saved;
// the store answers 0 either way.
TEST_F(PodStore, OverrideTooLargeForTheTextIsRefusedAtTheStore)
{
    download_intf(vm_ltl);
    // 2,944 data bytes make a 3,060-byte image: the largest the text holds.
    for (uint32_t n : {2944u, 2945u, 4096u, 4097u}) {
        std::vector<uint8_t> obj(16 + n, 0x5a);
        uint32_t status = op_count(801, vm_ltl, obj.data(), (uint32_t)obj.size());
        qk_intf_od rec{};
        ASSERT_EQ(qk_intf_od_peek(vm_ltl, &rec), 0);
        std::vector<char> text(4096);
        uint32_t got = qkpod_config_get(vm_ltl, text.data(), 4096);
        if (n == 2944) {
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(rec.state, QK_INTF_OD_STORED);
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(qkpod_config_poll(vm_ltl), 1u);
            EXPECT_EQ(decode_port(text.data()).size(), 3060u);
        } else {
            EXPECT_EQ(status, 0u) << n;
            EXPECT_EQ(rec.state, QK_INTF_OD_FAILED) << n;
            // The failure is reported once, then the port settles.
            EXPECT_EQ(qkpod_config_poll(vm_ltl), 0u) << n;
            EXPECT_EQ(got, 0u) << n;
            EXPECT_EQ(qkpod_config_poll(vm_ltl), 0u) << n;
            qk_intf_od_peek(vm_ltl, &rec);
            EXPECT_EQ(rec.state, QK_INTF_OD_NONE) << n;
            EXPECT_EQ(rec.data_length, 2944u) << n;  // the earlier object stays
        }
    }
    // Without memory the store answers 0 as well.
    op_key(802, vm_ltl);
    hsw_fault_arm("vmk_HeapAlloc", 1);
    std::vector<uint8_t> small(20, 1);
    uint32_t status = op_count(801, vm_ltl, small.data(), 20);
    hsw_fault_clear();
    qk_intf_od rec{};
    qk_intf_od_peek(vm_ltl, &rec);
    EXPECT_EQ(rec.data, nullptr);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(rec.state, QK_INTF_OD_FAILED);
    op_key(802, vm_ltl);
}

std::vector<std::string> syslog_sent;
void on_syslog(const void *rec)
{
    syslog_sent.emplace_back(static_cast<const char *>(rec) + QK_SYSLOG_MSG_OFF);
}

// A profile with L3 control applied to a VM's port changes nothing and tells
// the controller which host port and port group it refused; on the VMkernel
// port, port information that cannot be read ends the update with 1.
TEST_F(PodStore, L3ControlProfileIsRefusedOnAVmPortAndFailsWithoutPortInformation)
{
    for (const char *line : {"pgl3 capability l3control", "pgl3 trunk"}) {
        std::string l = line;
        cmd_profile(l.data());
    }
    syslog_sent.clear();
    ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_SYSLOG, on_syslog, 0), 0);
    EXPECT_EQ(qssnet_port_pg_data_update(vm_ltl, "pgl3"), 0u);
    qk_dp_unregister_notification(QK_DP_NOTIFY_SYSLOG, on_syslog);
    ASSERT_EQ(syslog_sent.size(), 1u);
    EXPECT_NE(syslog_sent[0].find("VMware Port[" + std::to_string(vnic) + "] DVPortGroup[pgl3]"), std::string::npos)
        << syslog_sent[0];

    // Every allocation of the update fails, the port information's among them.
    hsw_fault_arm("vmk_HeapAlloc", 1000);
    uint32_t r = qssnet_port_pg_data_update(vmk_ltl, "pgl3");
    hsw_fault_clear();
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(qssnet_port_pg_data_update(vmk_ltl, "pgl3"), 0u);
    // A profile without the capability gives the role back.
    std::string l = "pgl3x trunk";
    cmd_profile(l.data());
    EXPECT_EQ(qssnet_port_pg_data_update(vmk_ltl, "pgl3x"), 0u);
    qk_profile_delete_all();
}

struct bad_text {
    const char *name;
    uint32_t kind;  // 1 configuration, 2 state
    std::string text;
    const char *message;
};

TEST_F(PodStore, BadTextsFailWithTheirMessageAfterTheRecordsBeforeThem)
{
    std::vector<uint8_t> type10 = INFRA;
    append(type10, words({10, 0}));
    std::vector<uint8_t> type3 = INFRA;
    append(type3, words({3, 0}));
    std::vector<uint8_t> big = INFRA;
    append(big, words({7, 516}));
    big.resize(big.size() + 516);
    std::vector<uint8_t> past = INFRA;
    append(past, words({2, 40}));  // 40 bytes announced, none follow
    std::vector<uint8_t> v1 = INFRA;
    append(v1, words({4, 24, 1, 0, 8, 0, 0, 0xffffffff}));
    std::vector<uint8_t> long_item = INFRA;
    append(long_item, words({6, 36, 0, 1, 8, 1, 2, 2, 4, 0, 0xffffffff}));  // item 1 of 8 bytes
    std::string good = port_text(INFRA);
    std::string beyond = good;
    beyond.replace(4, 7, "     99");
    std::string broken = good;
    broken[20] = '*';
    std::vector<bad_text> cases = {
        {"six bytes", 2, std::string("len=5\0", 6), "is too small"},
        {"count beyond the text", 2, beyond, "Base64 decoding failed"},
        {"broken base64", 2, broken, "Base64 decoding failed"},
        {"unknown type", 2, port_text(type10), "does not match expected feature"},
        {"no handler", 2, port_text(type3), "Type 3 has no hdlr"},
        {"state record above 512", 2, port_text(big), "Bad length 516"},
        {"record past the total", 2, port_text(past), "Bad length 40"},
        {"iSCSI version 1", 2, port_text(v1), "Incorrect QKPOD_TYPE_ISCSI_POD_VERSION 1"},
        {"item longer than its destination", 1, port_text(long_item), "too long"},
    };
    for (const bad_text &c : cases) {
        qk_log_clear();
        uint32_t r = c.kind == 1 ? qkpod_config_set(vm_ltl, c.text.data(), (uint32_t)c.text.size())
                                 : qkpod_state_set(vm_ltl, c.text.data(), (uint32_t)c.text.size());
        EXPECT_EQ(r, ~0u) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name;
    }
    // The same length is accepted in a configuration text (limit 4096),
    // where only the missing handler of feature 7 stops it.
    qk_log_clear();
    EXPECT_EQ(qkpod_config_set(vm_ltl, port_text(big).data(), (uint32_t)port_text(big).size()), ~0u);
    EXPECT_TRUE(logged("Type 7 has no hdlr"));
    // "init=0" applies nothing and succeeds; an IP-database record before a
    // failing one stays applied.
    EXPECT_EQ(qkpod_state_set(vm_ltl, "init=0", 7), 0u);
    std::vector<uint8_t> then_fail = INFRA;
    append(then_fail, words({2, 60, 0, 1, 2, 40, 3, 3, 4, 0xc0000205, 4, 4, 0, 5, 4, 77, 0xffffffff}));
    append(then_fail, words({3, 0}));
    qk_ipdb_port_pod_table_cleanup(vm_ltl);
    std::string t = port_text(then_fail);
    uint32_t flags = qk_debug_print_qkipdb_pod;
    qk_debug_print_qkipdb_pod = flags | QKDEBUG_DEBUG;
    EXPECT_EQ(qkpod_state_set(vm_ltl, t.data(), (uint32_t)t.size()), ~0u);
    qk_read_lock(&qk_ipdb_port_pod_table[vm_ltl].lock);
    const qk_ipdb_port_entry *n = qk_ipdb_port_pod_table[vm_ltl].head;
    EXPECT_TRUE(n && n->ip_addr == 0xc0000205u && n->bd == 77u);
    qk_read_unlock(&qk_ipdb_port_pod_table[vm_ltl].lock);
    EXPECT_TRUE(logged("qkipdb: POD IPDB Entry IP Address 192.0.2.5"));
    qk_debug_print_qkipdb_pod = flags;
    qk_ipdb_port_pod_table_cleanup(vm_ltl);
}

TEST_F(PodStore, LacpChunkRestoresOnlyWhenHeadless)
{
    // Uplink in channel 3: the host text carries its 72-byte entry.
    uint8_t cfg[12];
    const uint32_t v[3] = {3, 1, 100};
    memcpy(cfg, v, 12);
    ASSERT_EQ(qk_lacp_set_host_config(up_ltl, cfg), 0u);
    std::vector<char> h(QK_HOST_OD_BUF);
    ASSERT_EQ(qk_host_od_config_get(h.data(), QK_HOST_OD_BUF), 0);
    std::string out = reader("host", h.data(), h.size());
    char entry[256];
    uint32_t e[18] = {2, 4, 5, 3, 4, up_ltl, 4, 4, 0, 5, 4, 3, 6, 4, 1, 7, 4, 100};
    std::string hexe;
    for (uint32_t w : e) {
        snprintf(entry, sizeof entry, "%02x%02x%02x%02x", w & 255, (w >> 8) & 255, (w >> 16) & 255, w >> 24);
        hexe += entry;
    }
    EXPECT_NE(out.find("1 2 96 000000000400000000000000010000000400000001000000" + hexe), std::string::npos) << out;

    // Cleared live configuration: restored while headless (no heartbeat),
    // the rest of the record unchanged.
    const uint32_t none[3] = {8, 0, 0};
    memcpy(cfg, none, 12);
    qk_lacp_set_host_config(up_ltl, cfg);
    EXPECT_EQ(qk_process_host_data(0, h.data(), QK_HOST_OD_BUF), 0u);
    uint8_t got[12] = {};
    ASSERT_EQ(qk_lacp_get_host_config(up_ltl, got), 0u);
    EXPECT_EQ(memcmp(got, v, 12), 0);
    EXPECT_TRUE(logged("Need to notify DPA about host data update for LTL"));

    // An entry without a priority gets 32768; a virtual port's LTL is skipped.
    memcpy(cfg, none, 12);
    qk_lacp_set_host_config(up_ltl, cfg);
    std::vector<uint8_t> rec = words({2, 24 + 24 + 24, 0, 4, 0, 1, 4, 2, 2, 4, 1, 3, 4, up_ltl, 2, 4, 1, 3, 4, 50,
                                      0xffffffff, 0, 0xffffffff, 0});
    const uint8_t *end = rec.data() + 8 + 72;
    EXPECT_EQ(qk_lacp_host_data_parse_notify_entry(rec.data() + 32, end), 24);
    ASSERT_EQ(qk_lacp_get_host_config(up_ltl, got), 0u);
    uint32_t prio = 0;
    memcpy(&prio, got + 8, 4);
    EXPECT_EQ(prio, 32768u);
    EXPECT_EQ(qk_lacp_host_data_parse_notify_entry(rec.data() + 56, end), 24);
    EXPECT_TRUE(logged("Failed to get LACP Port entry for LTL 50"));
    // A TLV running past the record fails the entry.
    std::vector<uint8_t> cut = words({2, 4, 1, 3, 40, 0});
    EXPECT_EQ(qk_lacp_host_data_parse_notify_entry(cut.data(), cut.data() + cut.size()), -1);
    memcpy(cfg, none, 12);
    qk_lacp_set_host_config(up_ltl, cfg);
}

// The per-port LACP state record through its unregistered callbacks: the
// 76-byte vector of an uplink in a channel, read back while headless, and
// the records its checks refuse.
TEST_F(PodStore, LacpStateRecordIsWrittenAndReadThroughItsCallbacks)
{
    uint8_t cfg[12];
    const uint32_t v[3] = {3, 1, 100};
    memcpy(cfg, v, 12);
    ASSERT_EQ(qk_lacp_set_host_config(up_ltl, cfg), 0u);
    uint8_t rec[80] = {};
    EXPECT_EQ(qkpod_lacp_state_prop.get(up_ltl, rec, 75), -1);
    ASSERT_EQ(qkpod_lacp_state_prop.get(up_ltl, rec, sizeof rec), 76);
    std::vector<uint8_t> want =
        words({0, 68, 0, 2, 4, 4, 3, 4, up_ltl, 5, 4, 3, 6, 4, 1, 7, 4, 100, 0xffffffff});
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + 76), want);
    EXPECT_EQ(qkpod_lacp_state_prop.get(50, rec, sizeof rec), 0);

    const uint32_t none[3] = {8, 0, 0};
    memcpy(cfg, none, 12);
    qk_lacp_set_host_config(up_ltl, cfg);
    uint8_t empty[80] = {};
    EXPECT_EQ(qkpod_lacp_state_prop.get(up_ltl, empty, sizeof empty), 0);
    EXPECT_EQ(qkpod_lacp_state_prop.set(up_ltl, want.data(), 76), 0);
    uint8_t got[12] = {};
    ASSERT_EQ(qk_lacp_get_host_config(up_ltl, got), 0u);
    EXPECT_EQ(memcmp(got, v, 12), 0);

    struct {
        const char *name;
        uint32_t ltl;
        uint32_t word, value;  // the word of the record changed
        const char *message;
    } bad[] = {
        {"virtual port", 50, 0, 0, "Not a physical LTL 50"},
        {"version 1", up_ltl, 2, 1, "Incorrect QKPOD_TYPE_LACP_POD_VERSION 1"},
        {"end marker", up_ltl, 18, 0, "Incorrect QKPOD_TYPE_END_MARKER 0"},
        {"shorter than its value", up_ltl, 1, 72, "POD length 70 less than written length 72"},
    };
    for (const auto &b : bad) {
        std::vector<uint8_t> r = want;
        memcpy(r.data() + 4 * b.word, &b.value, 4);
        uint32_t n = b.word == 1 ? 70 : 76;
        EXPECT_EQ(qkpod_lacp_state_prop.set(b.ltl, r.data(), n), -1) << b.name;
        EXPECT_TRUE(logged(b.message)) << b.name;
    }
    memcpy(cfg, none, 12);
    qk_lacp_set_host_config(up_ltl, cfg);
}

// Both stores' registrations: registering their features again answers the
// last registration's result; a port feature registers once per kind; the
// host store refuses a third feature or a second registration with a debug
// line.
TEST_F(PodStore, FeaturesRegisterOncePerKindAndHostRefusalsAreDebugLines)
{
    EXPECT_EQ(qkpod_register_features(), 0);
    EXPECT_EQ(qkpod_register_feature(QKPOD_TYPE_FEATURE_INTF_CFG, QKPOD_PROP_CONFIG, &qkpod_lacp_state_prop), -1);
    EXPECT_EQ(qkpod_register_feature(3, QKPOD_PROP_STATE, &qkpod_lacp_state_prop), 0);
    EXPECT_EQ(qkpod_register_features(), 0);

    uint32_t flags = qk_debug_print_qkhostdata;
    qk_debug_print_qkhostdata = QKDEBUG_DEBUG;
    const qk_host_od_prop_reg infra = {qk_host_od_infra_config_set, qk_host_od_infra_config_get};
    EXPECT_EQ(qk_host_od_register_features(), 0);
    EXPECT_EQ(qk_host_od_register_feature(3, &infra), -1);
    EXPECT_EQ(qk_host_od_register_feature(1, &infra), -1);
    qk_debug_print_qkhostdata = flags;
    EXPECT_TRUE(logged("qk_host_od_register_feature: Bad parameters: feature=3 prop=0"));
    EXPECT_TRUE(logged("qk_host_od_register_feature: Feature 1 is already registered."));
}

TEST_F(PodStore, VxlanRecordOfAnotherSlotGivesThePortItsOrigin)
{
    uint32_t card = 0;
    qk_get_card_number(0, &card);
    const uint32_t vteps[2] = {0xc0a80101, 0xc0a80102};
    uint8_t rec[100] = {};
    ASSERT_EQ(qk_vxlan_to_tlv(rec, 100, vteps, 2, card), 60);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(vm_ltl);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qkpod_vxlan_state_set(vm_ltl, rec, 52), 0);
    EXPECT_EQ(e->multi_mac_data, nullptr);
    ASSERT_EQ(qk_vxlan_to_tlv(rec, 100, vteps, 2, card + 1), 60);
    ASSERT_EQ(qkpod_vxlan_state_set(vm_ltl, rec, 52), 0);
    ASSERT_NE(e->multi_mac_data, nullptr);
    EXPECT_EQ(e->multi_mac_data->card, card + 1);
    EXPECT_EQ(e->multi_mac_data->count, 2);
    EXPECT_EQ(e->multi_mac_data->vtep[0], __builtin_bswap32(0xc0a80101));
    EXPECT_EQ(e->multi_mac_data->vtep[1], __builtin_bswap32(0xc0a80102));
    // A count or more addresses above 4 are refused.
    std::vector<uint8_t> five = words({5, 64, 0, 3, 0, 4, 4, 1, 20, 1, 2, 3, 4, 5, 2, 4, 9, 0xffffffff});
    EXPECT_EQ(qkpod_vxlan_state_set(vm_ltl, five.data(), 64), -1);
    std::vector<uint8_t> count5 = words({5, 48, 0, 3, 0, 4, 5, 1, 4, 1, 2, 4, 9, 0xffffffff});
    EXPECT_EQ(qkpod_vxlan_state_set(vm_ltl, count5.data(), 48), -1);
    // Version 1, a wrong last word, a value past the length given: refused.
    for (uint32_t word : {2u, 14u, 1u}) {
        uint8_t bad[100];
        memcpy(bad, rec, sizeof bad);
        qk_put_host32(bad + 4 * word, word == 1 ? 56 : 1);
        EXPECT_EQ(qkpod_vxlan_state_set(vm_ltl, bad, 52), -1) << word;
    }
    EXPECT_EQ(e->multi_mac_data->count, 2);
    qk_heap_free(qk_datapath_heap, e->multi_mac_data);
    e->multi_mac_data = nullptr;
}

}  // namespace

namespace {

// A configuration text the host takes without the port's override record
// ("init=0" or a text of infra alone) replaces the text that held it: the
// next poll asks for the property again, so the override is not lost.
TEST_F(PodStore, ATextWithoutTheOverrideHasItWrittenAgain)
{
    download_intf(vm_ltl);
    std::vector<uint8_t> obj(16 + 8, 0x42);
    ASSERT_EQ(op_count(801, vm_ltl, obj.data(), (uint32_t)obj.size()), 0u);
    std::vector<char> text(4096);
    for (const std::string &replacement : {std::string("init=0", 7), port_text(INFRA)}) {
        ASSERT_EQ(qkpod_config_get(vm_ltl, text.data(), 4096), 0u);
        ASSERT_EQ(qkpod_config_poll(vm_ltl), 1u);
        ASSERT_EQ(qkpod_config_set(vm_ltl, replacement.data(), (uint32_t)replacement.size()), 0u);
        EXPECT_EQ(qkpod_config_poll(vm_ltl), 0u);
    }
    // A text that carries the record restores it and stays quiet.
    ASSERT_EQ(qkpod_config_get(vm_ltl, text.data(), 4096), 0u);
    ASSERT_EQ(qkpod_config_set(vm_ltl, text.data(), 4096), 0u);
    EXPECT_EQ(qkpod_config_poll(vm_ltl), 1u);
    op_key(802, vm_ltl);
}

}  // namespace

namespace {

uint32_t rd32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// DHCP snooping bindings in the state text: written with their remaining
// lease; restored from another slot with the saved lease (notification 9,
// action 4), from this slot only while their interface index is saved.
TEST_F(PodStore, BindingsComeBackFromAnotherSlotOrWhileTheirInterfaceIsSaved)
{
    uint32_t up = 1, ifx = 0x5151;
    qk_set_port_admin_state(vm_ltl, &up);
    qk_set_port_veth_if_index(vm_ltl, &ifx);
    uint32_t card = 0;
    qk_get_card_number(0, &card);
    auto binding = [&](uint8_t last, uint32_t lease) {
        qk_dhcps_be_t b = {};
        const uint8_t ip[4] = {10, 0, 0, last};
        memcpy(&b.ip, ip, 4);
        b.vlan = 10;
        const uint8_t mac[6] = {2, 0, 0, 0x73, 0, last};
        memcpy(b.mac, mac, 6);
        b.ltl = vm_ltl;
        b.lease = lease;
        b.type = QK_DHCPS_BE_DYNAMIC;
        return b;
    };
    qk_spin_lock(&dhcps_bt_lock);
    for (const qk_dhcps_be_t &b : {binding(5, 3600), binding(6, 0xffffffff), binding(7, 0)})
        ASSERT_EQ(qk_dhcps_binding_entry_insert(&qk_dhcp_bt, &b, 0, nullptr), 0);
    qk_spin_unlock(&dhcps_bt_lock);
    uint8_t rec[512] = {};
    ASSERT_EQ(qkpod_dhcps_state_get(vm_ltl, rec, 512), 3 * 108 + 20);
    EXPECT_EQ(rd32(rec + 12), 3u);
    // Entry 0: address, ifindex, slot, VLAN word, MAC, creation, lease.
    const uint8_t *e = rec + 16;
    EXPECT_EQ(std::vector<uint8_t>(e, e + 12), words({0, 100, 8}));
    EXPECT_EQ(rd32(e + 12 + 12 + 8), ifx);
    EXPECT_EQ(rd32(e + 36 + 8), card);
    // The table lists the most recent binding first: 7, 6, 5.
    uint32_t saved_lease = rd32(e + 2 * 108 + 96 + 8);  // the remaining lease: a second may have passed
    EXPECT_TRUE(saved_lease == 3600u || saved_lease == 3599u) << saved_lease;
    EXPECT_EQ(rd32(e + 108 + 96 + 8), 0xffffffffu);
    // The agent deletes the three bindings (operation 328), which also
    // takes the interface out of the saved table.
    auto request = [&](uint32_t action) {
        std::vector<uint8_t> r = words({3});
        for (qk_dhcps_be_t b : {binding(5, 3600), binding(6, 0xffffffff), binding(7, 0)}) {
            b.state = action;
            const uint8_t *p = reinterpret_cast<const uint8_t *>(&b);
            r.insert(r.end(), p, p + sizeof b);
        }
        return r;
    };
    std::vector<uint8_t> del = request(QK_DHCPS_ACTION_DELETE);
    ASSERT_EQ(op_count(328, 0, del.data(), (uint32_t)del.size()), 0u);
    EXPECT_EQ(qk_dhcp_bt.cur_cnt, 0u);
    // Same slot, interface no longer saved: nothing comes back.
    EXPECT_EQ(qkpod_dhcps_state_set(vm_ltl, rec, 3 * 108 + 12), 0);
    EXPECT_EQ(qk_dhcp_bt.cur_cnt, 0u);
    EXPECT_TRUE(logged("removed from CPM - exit"));
    // Another slot: the bindings with a lease come back with the saved one;
    // the expired one stays out.
    const uint32_t other = card + 1;
    for (uint32_t i = 0; i < 3; i++)
        memcpy(rec + 16 + i * 108 + 36 + 8, &other, 4);
    ASSERT_EQ(qkpod_dhcps_state_set(vm_ltl, rec, 3 * 108 + 12), 0);
    qk_spin_lock(&dhcps_bt_lock);
    ASSERT_EQ(qk_dhcp_bt.cur_cnt, 2u);
    EXPECT_EQ(qk_dhcp_bt.list->be.lease, saved_lease);
    EXPECT_EQ(qk_dhcp_bt.list->lnext->be.lease, 0xffffffffu);
    qk_spin_unlock(&dhcps_bt_lock);
    // A record past its value, and an all-zero MAC: refused or skipped.
    std::vector<uint8_t> cut = words({7, 24, 0, 1, 0, 100, 8, 0xffffffff});
    EXPECT_EQ(qkpod_dhcps_state_set(vm_ltl, cut.data(), 24), -1);
    del = request(QK_DHCPS_ACTION_DELETE);
    op_count(328, 0, del.data(), (uint32_t)del.size());
}

}  // namespace
