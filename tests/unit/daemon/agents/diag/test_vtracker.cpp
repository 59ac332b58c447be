// The tracker agent's two views over the call-channel double, in the
// supervisor framework's test environment; the answers are read with a
// TLV16 reader of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agents/diag/dpa_vtracker.h"
#include "fw_env.h"

using namespace fwt;

namespace {

constexpr uint32_t RESOLVED = 0x2000000;

struct tlv {
    uint16_t type;
    bytes value;
};

std::vector<tlv> tlv16(const bytes &b)
{
    std::vector<tlv> out;
    if (b.size() < 4)
        return out;
    size_t at = 4;
    for (uint32_t i = 0, n = be32(b, 0); i < n && at + 4 <= b.size(); i++) {
        uint16_t t = (uint16_t)(b[at] << 8 | b[at + 1]), l = (uint16_t)(b[at + 2] << 8 | b[at + 3]);
        out.push_back({t, bytes(b.begin() + (long)at + 4, b.begin() + (long)at + 4 + l)});
        at += 4 + l;
    }
    return out;
}

std::string text(const bytes &v) { return std::string((const char *)v.data(), strnlen((const char *)v.data(), v.size())); }

struct port {
    uint32_t if_index;
    uint8_t type;
    std::string name;
    std::vector<uint32_t> vlans;
};

struct fake {
    std::map<uint32_t, port> ports;
    std::map<uint32_t, std::vector<uint32_t>> bd_members;  // VLAN (= domain) -> member LTLs
    std::map<uint32_t, std::map<uint32_t, std::vector<uint32_t>>> pcs;  // entry -> sgid -> members
    std::map<uint32_t, std::map<uint32_t, uint32_t>> pinned;            // entry -> sgid -> vEths pinned
    std::map<uint32_t, uint32_t> pc_ltl;                                // entry -> logical LTL

    bool answer(const dpadbl::call &c, void *b1, uint32_t l1, uint32_t *st)
    {
        auto *b = (uint8_t *)b1;
        auto ok = [&](bool v) {
            *st = v ? QK_DPA_STATUS_OK : QK_DPA_STATUS_NOENT;
            return true;
        };
        auto put = [&](uint32_t off, uint32_t v) { memcpy(b + off, &v, 4); };
        switch (c.opcode) {
        case 24: {
            uint32_t n = 0;
            for (auto &[l, p] : ports)
                n += p.type == 1;
            put(0, n);
            return ok(true);
        }
        case 25: {
            uint32_t prev = c.key;
            for (auto &[l, p] : ports)
                if (prev == 0xFFFFFFFFu || l > prev) {
                    put(0, l);
                    return ok(true);
                }
            return ok(false);
        }
        case 44: {
            auto p = ports.find(c.key & ~RESOLVED);
            if (p == ports.end())
                return ok(false);
            memset(b, 0, l1);
            put(4, p->second.if_index);
            b[25] = p->second.type;
            memcpy(b + 787, p->second.name.data(), p->second.name.size());
            return ok(true);
        }
        case 68: {
            uint8_t mac[6] = {0x00, 0x1b, 0x21, 0, 0, (uint8_t)c.key};
            memcpy(b, mac, 6);
            return ok(true);
        }
        case 595: {
            auto p = ports.find(c.key & ~RESOLVED);
            if (p == ports.end())
                return ok(false);
            memset(b + 4, 0, l1 - 4);
            for (uint32_t v : p->second.vlans)
                b[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
            return ok(true);
        }
        case 621: {
            uint16_t v;
            memcpy(&v, b + 4, 2);
            put(0, v);
            return ok(bd_members.count(v) > 0);
        }
        case 9: {
            uint32_t prev;
            memcpy(&prev, b, 4);
            for (uint32_t m : bd_members[c.key])
                if (prev == 0xFFFFFFFFu || m > prev) {
                    put(0, m);
                    return ok(true);
                }
            return ok(false);
        }
        case 628: {
            memset(b, 0, l1);
            if (!pc_ltl.count(c.key))
                return ok(true);
            put(0, pc_ltl[c.key]);
            for (auto &[g, m] : pcs[c.key]) {
                put(12 + 4 * g, (uint32_t)m.size());
                for (size_t k = 0; k < m.size(); k++)
                    put(780 + 4 * (g * 8 + (uint32_t)k), m[k]);
            }
            for (auto &[g, n] : pinned[c.key])
                put(140 + 4 * g, n);
            return ok(true);
        }
        default:
            return ok(false);
        }
    }
};

fake *the_fake;

bytes part_request(uint32_t part, bool fabric)
{
    bytes b = {0, 0, 0, (uint8_t)(fabric ? 2 : 1), 0, 1, 0, 4};
    bytes v = {(uint8_t)(part >> 24), (uint8_t)(part >> 16), (uint8_t)(part >> 8), (uint8_t)part};
    b.insert(b.end(), v.begin(), v.end());
    if (fabric) {
        bytes cookie = {0, 0, 0, 1, 0, 3, 0, 4, 0, 0, 0, 0};
        b.insert(b.end(), {0, 2, 0, (uint8_t)cookie.size()});
        b.insert(b.end(), cookie.begin(), cookie.end());
    }
    return b;
}

}  // namespace

class Vtracker : public FwTest {
protected:
    fake f;

    void SetUp() override
    {
        FwTest::SetUp();
        the_fake = &f;
        dpadbl::dp().answer = [](const dpadbl::call &c, void *b1, uint32_t l1, void *, uint32_t, uint32_t *st) {
            return the_fake->answer(c, b1, l1, st);
        };
        f.ports[18] = {0x1a000000, 1, "vmnic0", {1, 10, 20}};
        f.ports[19] = {0x1a001000, 1, "vmnic1", {1, 30}};
        f.ports[60] = {0x1c000000, 0, "vm1.eth0", {10}};
        f.ports[61] = {0x1c000010, 0, "vm2.eth0", {30}};
        f.bd_members[10] = {6, 18, 60};
        f.bd_members[20] = {18, 60};
        f.bd_members[30] = {19, 61};
        ASSERT_EQ(qk_vtracker_agent_init(), 0);
    }
    void TearDown() override
    {
        qk_vtracker_agent_exit();
        dpadbl::dp().answer = nullptr;
        FwTest::TearDown();
    }

    // The answer's payload, or empty when none was sent.
    bytes ask(uint32_t opcode, const bytes &payload)
    {
        sends().clear();
        qk_hzq_req_t req = req_of(rx_frame(hzq(opcode, 0x33, payload)));
        qk_agent_process_msg(&req);
        if (sends().empty())
            return {};
        return bytes(sends().back().msg.begin() + 44, sends().back().msg.end());
    }

    // The fabric view as {pc if-index: {sgid: [members and slots as names]}}.
    std::map<uint32_t, std::map<uint32_t, std::vector<std::string>>> fabric()
    {
        std::map<uint32_t, std::map<uint32_t, std::vector<std::string>>> out;
        bytes a = ask(HZQ_OPC_VTRACKER_FABRIC_VIEW, part_request(0, true));
        std::vector<tlv> top = tlv16(a);
        EXPECT_FALSE(top.empty());
        for (const tlv &pc : top) {
            if (pc.type != 3)
                continue;
            uint32_t ifx = 0;
            std::map<uint32_t, std::vector<std::string>> groups;
            for (const tlv &x : tlv16(pc.value)) {
                if (x.type == 12)
                    for (const tlv &h : tlv16(x.value))
                        if (h.type == 4)
                            ifx = be32(h.value, 0);
                if (x.type != 7)
                    continue;
                uint32_t id = 0;
                std::vector<std::string> names;
                for (const tlv &s : tlv16(x.value)) {
                    if (s.type == 8)
                        id = be32(s.value, 0);
                    if (s.type == 11)
                        for (const tlv &i : tlv16(s.value))
                            if (i.type == 5)
                                names.push_back(text(i.value));
                }
                groups[id] = names;
            }
            out[ifx] = groups;
        }
        return out;
    }
};

TEST_F(Vtracker, module_view_lists_the_physical_nics)
{
    bytes a = ask(HZQ_OPC_VTRACKER_MODULE_VIEW, part_request(0, false));
    std::vector<tlv> top = tlv16(a);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].type, 1);
    EXPECT_EQ(top[0].value, bytes{2});
    std::vector<std::string> names;
    for (int i = 1; i < 3; i++) {
        std::map<uint16_t, bytes> rec;
        for (const tlv &t : tlv16(top[(size_t)i].value))
            rec[t.type] = t.value;
        names.push_back(text(rec[4]));
        EXPECT_EQ(rec[4].size(), 32u);
        EXPECT_EQ(rec[5], (bytes{0x00, 0x1b, 0x21, 0, 0, (uint8_t)(17 + i)}));
        EXPECT_EQ(text(rec[6]), "") << "no driver information";
        EXPECT_EQ(rec[9].size(), 72u);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"vmnic0", "vmnic1"}));

    EXPECT_TRUE(ask(HZQ_OPC_VTRACKER_MODULE_VIEW, part_request(1, false)).empty()) << "no answers in parts";
    EXPECT_TRUE(ask(HZQ_OPC_VTRACKER_MODULE_VIEW, {0, 0}).empty());
    EXPECT_TRUE(ask(HZQ_OPC_VTRACKER_MODULE_VIEW, {}).empty());
    EXPECT_TRUE(ask(HZQ_OPC_VTRACKER_FABRIC_VIEW, {}).empty());
}

TEST_F(Vtracker, fabric_view_of_stand_alone_uplinks)
{
    // The domain's members from 50 to 1039 are virtual ports; 16 and the
    // channel LTL 1040 are not listed.
    f.ports[1039] = {0x1c000fff, 0, "vm9.eth0", {30}};
    f.ports[1040] = {0x16000000, 0, "Po1", {}};
    f.bd_members[30] = {16, 19, 61, 1039, 1040};
    auto v = fabric();
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v.count(0), 1u) << "the stand-alone group has index 0";
    auto &g = v[0];
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], (std::vector<std::string>{"vmnic0", "vm1.eth0"})) << "a vNIC on two VLANs listed once";
    EXPECT_EQ(g[1], (std::vector<std::string>{"vmnic1", "vm2.eth0", "vm9.eth0"}));
    EXPECT_TRUE(ask(HZQ_OPC_VTRACKER_FABRIC_VIEW, part_request(1, true)).empty());
}

TEST_F(Vtracker, fabric_view_of_a_channel)
{
    f.ports[1040] = {0x16000000, 0, "Po1", {}};
    f.pc_ltl[0] = 1040;
    f.pcs[0][0] = {18};
    f.pcs[0][3] = {19};
    f.pinned[0][3] = 1;
    auto v = fabric();
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v.count(0x16000000), 1u);
    auto &g = v[0x16000000];
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], (std::vector<std::string>{"vmnic0"}));
    EXPECT_EQ(g[3], (std::vector<std::string>{"vmnic1", ""})) << "the pinned vEth's slot stays empty";
}

// Ports that appear between the sizing and the filling are not written
// beyond what the sizing counted.
TEST_F(Vtracker, the_fill_stays_within_the_sizing)
{
    int calls = 0;
    dpadbl::dp().answer = [&calls](const dpadbl::call &c, void *b1, uint32_t l1, void *, uint32_t, uint32_t *st) {
        // A third uplink and more vEths appear once the sizing has walked the ports.
        if (c.opcode == 25 && c.key == 0xFFFFFFFFu && ++calls == 2) {
            the_fake->ports[20] = {0x1a002000, 1, "vmnic2", {10}};
            the_fake->ports[62] = {0x1c000020, 0, "vm3.eth0", {10}};
            the_fake->bd_members[10] = {6, 18, 20, 60, 62};
        }
        return the_fake->answer(c, b1, l1, st);
    };
    auto v = fabric();
    ASSERT_EQ(f.ports.count(20), 1u) << "the uplink came between the passes";
    ASSERT_EQ(v.count(0), 1u);
    EXPECT_EQ(v[0].size(), 2u);
    EXPECT_EQ(v[0][0], (std::vector<std::string>{"vmnic0", "vm1.eth0"}));
}

// The NIC descriptions come from the host's NIC listing (a stand-in on the
// PATH): name and the columns from the description on, commas dropped.
TEST_F(Vtracker, nic_descriptions_from_the_listing)
{
    std::string dir = std::string(testing::TempDir()) + "vtracker_path_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string script = dir + "/esxcfg-nics";
    {
        std::ofstream o(script);
        o << "#!/bin/sh\n"
             "echo 'Name    PCI          Driver Link Speed    Duplex MAC Address       MTU  Description'\n"
             "echo 'vmnic0  0000:02:00.0 e1000  Up   1000Mbps Full   00:1b:21:00:00:12 1500 Intel Corporation "
             "82545EM Gigabit,Ethernet Controller'\n"
             "echo ''\n"
             "echo 'vmnic1  0000:02:01.0 e1000  Up   1000Mbps Full   00:1b:21:00:00:13 1500'\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + old).c_str(), 1);
    qk_vtracker_agent_exit();
    ASSERT_EQ(qk_vtracker_agent_init(), 0);
    setenv("PATH", old.c_str(), 1);
    unlink(script.c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(num_nics, 2u);
    EXPECT_STREQ(qk_vtracker_nic_desc[0].name, "vmnic0");
    EXPECT_STREQ(qk_vtracker_nic_desc[0].desc, "Intel Corporation 82545EM Gigabit Ethernet Controller ");
    EXPECT_STREQ(qk_vtracker_nic_desc[1].name, "vmnic1");
    EXPECT_STREQ(qk_vtracker_nic_desc[1].desc, "");

    bytes a = ask(HZQ_OPC_VTRACKER_MODULE_VIEW, part_request(0, false));
    std::vector<tlv> top = tlv16(a);
    ASSERT_EQ(top.size(), 3u);
    std::map<uint16_t, bytes> rec;
    for (const tlv &t : tlv16(top[1].value))
        rec[t.type] = t.value;
    EXPECT_EQ(text(rec[9]), "Intel Corporation 82545EM Gigabit Ethernet Controller ");
}
