// A write storm on the property stores of the in-process test host: 990
// virtual ports (the last two vmknics), agent threads storing and removing interface overrides (801,
// 802), changing the uplinks' LACP settings (535) and moving two vmknics'
// iSCSI pinning between the uplinks or turning it off (491, 385) while the
// host polls and reads every port's texts and the management plane writes
// texts. Then every port's last configuration text decodes and carries
// exactly the last object stored (or none after a remove), operation 803
// agrees, each vmknic's state text names the uplink of its last pinning
// (none when off) as operation 386 reports it, and the host text carries
// the last LACP settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_cfg_dp.h>

#include "config/qk_cfg_store.h"
#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "host_root.h"
#include "hostprop/qk_hostprop.h"
#include "hostprop/qk_pod.h"
#include "card/qk_card.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "hostport/qk_hostport.h"
#include "qk_base64.h"
#include "test_host.h"
#include "uplink/qk_uplink_lacp.h"
#include "vmk/vmk.h"

namespace {

const char *const SWITCH = "dvs1";
const char *const CONFIG_KEY = "com.orvalis.qvs.port.config-tlv";
const char *const HOST_KEY = "com.orvalis.qvs.host.config";
const char *const STATE_KEY = "com.orvalis.qvs.port.state-tlv";
constexpr uint32_t PORTS = 990;
constexpr uint32_t VMKS = 2;

uint32_t rd32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The image of a stored text: empty when the text or its framing is bad.
std::vector<uint8_t> image_of(const std::string &text, bool port)
{
    std::string t = text.substr(0, text.find('\0'));
    if (port) {
        if (t.size() < 12 || t.compare(0, 4, "len=") != 0 || t[11] != ';' ||
            (size_t)atoi(t.c_str() + 4) != t.size() - 12)
            return {};
        t = t.substr(12);
    }
    std::vector<uint8_t> img(t.size());
    int n = qk_base64_decode(img.data(), img.size(), t.data(), (int)t.size());
    if (n < 16)
        return {};
    img.resize((size_t)n);
    uint32_t total = rd32(img.data() + 4);
    if (rd32(img.data()) != 0 || total + 16 > img.size() || rd32(img.data() + 8 + total) != 0xffffffff)
        return {};
    return img;
}

// The value of the first record of a type in the image (absent: none).
bool record(const std::vector<uint8_t> &img, uint32_t type, std::vector<uint8_t> *value)
{
    uint32_t total = rd32(img.data() + 4);
    for (size_t p = 8; p + 8 <= 8 + total;) {
        uint32_t t = rd32(img.data() + p), n = rd32(img.data() + p + 4);
        if (p + 8 + n > 8 + total)
            return false;
        if (t == type) {
            value->assign(img.begin() + (long)p + 8, img.begin() + (long)(p + 8 + n));
            return true;
        }
        p += 8 + n;
    }
    return false;
}

// The object of a port: the signature names the thread and the round, the
// data is their bytes repeated over a length that varies with the round.
std::vector<uint8_t> object(uint32_t thread, uint32_t round)
{
    std::vector<uint8_t> o(16 + 4 + round % 200);
    for (size_t i = 0; i < o.size(); i++)
        o[i] = (uint8_t)(thread * 31 + round + i);
    return o;
}

class PodStorm : public ::testing::Test {
protected:
    hsw_test_host host;
    std::vector<vmk_SwitchPortID> vnics;
    vmk_SwitchPortID uplinks[2] = {};
    vmk_SwitchPortID vmknics[VMKS] = {};

    std::string shm_root;
    void SetUp() override
    {
        // Every property write is synced: a root in memory keeps the
        // thousands of writes fast.
        char root[] = "/dev/shm/hsw-pod-storm-XXXXXX";
        ASSERT_NE(mkdtemp(root), nullptr);
        shm_root = root;
        setenv("HSW_HOST_ROOT", root, 1);
        ASSERT_TRUE(host.start());
        ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", SWITCH, 1024, "50 1a 2b 3c"), VMK_OK);
        for (int u = 0; u < 2; u++)
            uplinks[u] = add_port(("vmnic" + std::to_string(u)).c_str(), 0x10 + u, true, "");
        // The last ports of the table are vmknics.
        for (uint32_t i = 0; i < PORTS; i++) {
            uint32_t k = i - (PORTS - VMKS);
            std::string name = i < PORTS - VMKS ? "vm" + std::to_string(i) + ".eth0" : "vmk" + std::to_string(k);
            vnics.push_back(add_port(name.c_str(), (int)i, false, std::to_string(1000 + i)));
            if (i >= PORTS - VMKS)
                vmknics[k] = vnics.back();
        }
        dvs_prop_sync();
        hsw_module_scope s(host.qssnet_id());
        char alias[] = "dvs1";
        uint32_t n = sizeof alias;
        qk_set_card_switch_alias(0, alias, &n);
        auto *cfg = new qk_cfg_for_dp_t;
        for (uint32_t i = 0; i < PORTS; i++) {
            qk_set_prof_intf_cfg_defaults(cfg);
            cfg->cfg_type = QK_INTF_CFG;
            qk_download_config(50 + i, cfg);
        }
        delete cfg;
    }
    void TearDown() override
    {
        dvs_prop_sync();
        dvs_switch_destroy(SWITCH);
        host.stop();
        if (!shm_root.empty())
            std::filesystem::remove_all(shm_root);
    }
    vmk_SwitchPortID add_port(const char *name, int last, bool uplink, const std::string &dvport)
    {
        dvs_port_config c;
        c.name = name;
        c.uplink = uplink;
        const uint8_t mac[6] = {0x02, 0x00, 0x73, (uint8_t)(last >> 8), (uint8_t)last, (uint8_t)uplink};
        memcpy(c.mac, mac, 6);
        c.port_group = uplink ? "pg-up" : "pg-vm";
        if (!dvport.empty())
            c.dvport = dvport;
        vmk_SwitchPortID id = 0;
        std::string err;
        EXPECT_EQ(dvs_port_add(SWITCH, &c, &id, &err), VMK_OK) << err;
        return id;
    }
};

TEST_F(PodStorm, EveryFinalTextMatchesTheLastChange)
{
    ASSERT_EQ(vnics.size(), PORTS);
    std::vector<uint32_t> ltl(PORTS);
    for (uint32_t i = 0; i < PORTS; i++)
        ltl[i] = qk_port_dev_to_ltl(vnics[i]);
    // The last change of each port: the object stored, empty after a remove.
    std::vector<std::mutex> port_lock(PORTS);
    std::vector<std::vector<uint8_t>> last(PORTS);
    std::mutex lacp_lock;
    uint32_t last_prio[2] = {0, 0};
    uint32_t up_ltl[2], vmk_ltl[VMKS];
    for (int u = 0; u < 2; u++)
        up_ltl[u] = qk_port_dev_to_ltl(uplinks[u]);
    for (uint32_t k = 0; k < VMKS; k++)
        vmk_ltl[k] = qk_port_dev_to_ltl(vmknics[k]);
    // The uplink each vmknic was last pinned to: 0 when turned off.
    uint32_t last_pin[VMKS] = {};
    std::atomic<bool> stop{false}, agents_done{false};
    constexpr uint32_t ROUNDS = 3000;

    auto agent = [&](uint32_t t) {
        hsw_module_scope s(host.qssnet_id());
        std::mt19937 rng(t);
        for (uint32_t r = 0; r < ROUNDS; r++) {
            uint32_t p = rng() % PORTS;
            std::lock_guard<std::mutex> g(port_lock[p]);
            if (rng() % 4 == 0) {
                qk_remove_interface_od_from_dp(ltl[p]);
                last[p].clear();
            } else {
                std::vector<uint8_t> o = object(t, r);
                uint32_t n = (uint32_t)o.size();
                ASSERT_EQ(qk_push_interface_od_to_dp(ltl[p], o.data(), &n), 0u);
                last[p] = o;
            }
        }
    };
    auto lacp = [&] {
        hsw_module_scope s(host.qssnet_id());
        for (uint32_t r = 1; r <= 400; r++) {
            std::lock_guard<std::mutex> g(lacp_lock);
            uint32_t u = r % 2;
            uint8_t cfg[12];
            const uint32_t v[3] = {4, 1, r};
            memcpy(cfg, v, 12);
            ASSERT_EQ(qk_lacp_set_host_config(18 + u, cfg), 0u);
            last_prio[u] = r;
        }
    };
    auto pinning = [&] {
        hsw_module_scope s(host.qssnet_id());
        std::mt19937 rng(5);
        // Until the agents are through, so the changes meet the whole storm.
        for (uint32_t r = 0; r < 600 || !agents_done.load(); r++) {
            uint32_t k = r % VMKS, c = rng() % 3;
            if (c == 2) {
                uint32_t zero = 0;
                ASSERT_EQ(qk_set_port_veth_to_phys_pinning(vmk_ltl[k], &zero), 0u) << r;
                last_pin[k] = 0;
            } else {
                ASSERT_EQ(qk_set_port_iscsi_pinning(vmk_ltl[k], &up_ltl[c]), 0u) << r;
                last_pin[k] = up_ltl[c];
            }
        }
        // The last changes, while the host still reads: one pinned to the
        // second uplink, one off.
        uint32_t zero = 0;
        ASSERT_EQ(qk_set_port_iscsi_pinning(vmk_ltl[0], &up_ltl[1]), 0u);
        last_pin[0] = up_ltl[1];
        ASSERT_EQ(qk_set_port_veth_to_phys_pinning(vmk_ltl[1], &zero), 0u);
        last_pin[1] = 0;
    };
    auto host_reader = [&] {
        std::mt19937 rng(99);
        while (!stop.load()) {
            vmk_SwitchPortID m = vmknics[rng() % VMKS];
            dvs_prop_port_poll(m);
            std::string st;
            dvs_prop_port_get(m, STATE_KEY, &st);
            uint32_t p = rng() % PORTS;
            dvs_prop_port_poll(vnics[p]);
            std::string v;
            dvs_prop_port_get(vnics[p], CONFIG_KEY, &v);
        }
    };
    auto writer = [&] {
        std::mt19937 rng(7);
        while (!stop.load()) {
            uint32_t p = rng() % PORTS;
            dvs_prop_port_set(vnics[p], CONFIG_KEY, "init=0", 7);
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 3; t++)
        threads.emplace_back(agent, t);
    threads.emplace_back(lacp);
    std::thread pin(pinning), r1(host_reader), r2(host_reader), w(writer);
    for (std::thread &t : threads)
        t.join();
    agents_done = true;
    pin.join();
    stop = true;
    r1.join();
    r2.join();
    w.join();

    // The host reads every port once more; then each text holds the last
    // object (record 6 with its data item) or none after a remove.
    hsw_module_scope s(host.qssnet_id());
    for (uint32_t p = 0; p < PORTS; p++) {
        ASSERT_EQ(dvs_prop_port_poll(vnics[p]), VMK_OK);
        std::string text;
        ASSERT_EQ(dvs_prop_port_get(vnics[p], CONFIG_KEY, &text), VMK_OK);
        std::vector<uint8_t> img = image_of(text, true);
        ASSERT_FALSE(img.empty()) << p << ": " << text.substr(0, 40);
        std::vector<uint8_t> rec;
        bool has = record(img, QKPOD_TYPE_FEATURE_INTF_CFG, &rec);
        std::vector<uint8_t> back(4096);
        uint32_t n = 4096;
        uint32_t st = qk_get_interface_od_from_dp(ltl[p], back.data(), &n);
        if (last[p].empty()) {
            EXPECT_FALSE(has) << p;
            EXPECT_EQ(st, ~0u) << p;
            continue;
        }
        ASSERT_TRUE(has) << p;
        // Items: ifindex (12), ppid (12), signature (24), data (8 + n).
        ASSERT_GE(rec.size(), 4u + 12 + 12 + 24 + 8);
        const uint8_t *sig = rec.data() + 4 + 24 + 8;
        const uint8_t *item = rec.data() + 4 + 24 + 24;
        uint32_t dlen = rd32(item + 4);
        ASSERT_EQ(rd32(item), 5u);
        EXPECT_EQ(std::vector<uint8_t>(sig, sig + 16), std::vector<uint8_t>(last[p].begin(), last[p].begin() + 16))
            << p;
        EXPECT_EQ(std::vector<uint8_t>(item + 8, item + 8 + dlen),
                  std::vector<uint8_t>(last[p].begin() + 16, last[p].end()))
            << p;
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + dlen),
                  std::vector<uint8_t>(last[p].begin() + 16, last[p].end()))
            << p;
    }
    // Each vmknic's state text: its iSCSI record names the uplink of the
    // last pinning, or there is none when pinning was last turned off.
    for (uint32_t k = 0; k < VMKS; k++) {
        ASSERT_EQ(dvs_prop_port_poll(vmknics[k]), VMK_OK);
        std::string text;
        ASSERT_EQ(dvs_prop_port_get(vmknics[k], STATE_KEY, &text), VMK_OK);
        std::vector<uint8_t> img = image_of(text, true);
        ASSERT_FALSE(img.empty()) << k << ": " << text.substr(0, 40);
        std::vector<uint8_t> rec;
        bool has = record(img, QKPOD_TYPE_FEATURE_ISCSI, &rec);
        uint32_t pinned = 0;
        uint32_t st = qk_get_port_veth_to_phys_pinning(vmk_ltl[k], &pinned);
        if (last_pin[k] == 0) {
            EXPECT_FALSE(has) << k;
            EXPECT_NE(st, 0u) << k;
            continue;
        }
        EXPECT_EQ(st, 0u) << k;
        EXPECT_EQ(pinned, last_pin[k]) << k;
        // Version, item type, name length, name, end.
        ASSERT_TRUE(has) << k;
        ASSERT_GE(rec.size(), 16u);
        uint32_t n = rd32(rec.data() + 8);
        ASSERT_EQ(rec.size(), 16u + n) << k;
        std::string name((const char *)rec.data() + 12, n);
        EXPECT_EQ(name.c_str(), "vmnic" + std::to_string(last_pin[k] == up_ltl[1])) << k;
    }

    // The host text: saved by the helper after each change; the last one
    // carries the last priorities, as operation 536 reports them.
    std::vector<uint8_t> chunk;
    for (int i = 0; i < 500; i++) {
        std::string host_text;
        std::vector<uint8_t> img;
        if (dvs_prop_portset_get(SWITCH, HOST_KEY, &host_text) == VMK_OK)
            img = image_of(host_text, false);
        // Every saved text decodes; the helper may still be behind.
        if (!host_text.empty()) {
            ASSERT_FALSE(img.empty());
        }
        chunk.clear();
        if (!img.empty() && record(img, QK_HOST_OD_TYPE_FEATURE_LACP, &chunk) && chunk.size() == 24u + 2 * 72 &&
            rd32(chunk.data() + 24 + 68) == last_prio[0] && rd32(chunk.data() + 24 + 72 + 68) == last_prio[1])
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(chunk.size(), 24u + 2 * 72);
    for (uint32_t u = 0; u < 2; u++) {
        const uint8_t *e = chunk.data() + 24 + u * 72;
        EXPECT_EQ(rd32(e + 12 + 8), 18 + u);
        EXPECT_EQ(rd32(e + 60 + 8), last_prio[u]);
        uint8_t got[12] = {};
        ASSERT_EQ(qk_lacp_get_host_config(18 + u, got), 0u);
        EXPECT_EQ(rd32(got + 8), last_prio[u]);
    }
}

}  // namespace
