// The micro-segmentation port summary against a data path serving recorded
// tables in-process: golden text of both forms.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "agents/cdm/qk_cdm_cfg.h"
#include "dpa_call.h"
#include "core/dpa_fifo.h"
#include "dpfake.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "vmk/vmk_module.h"

namespace {

// One recorded port, keyed by its number in the map below. SetUp fills the rows by position, so a
// field added or moved here shifts every value after it.
struct port_rec {
    uint64_t table_id;
    // Returned as bytes 16 and 17 of a table entry. In the golden text port 62 with flags 1
    // carries the star, and port 51 with flags2 0x08 is left out.
    uint8_t flags, flags2;
    uint32_t ip;  // as the bytes a.b.c.d
    bool info;    // port information readable
    uint8_t mode, type, link, admin, block_reason, cbl, errdis;
    uint16_t attach;
    const char *host_port;
    uint32_t encap, segment;
    int vlans;  // members of its VLAN list
};

std::map<uint32_t, port_rec> ports;
uint8_t leaf_byte;
bool tunnel_read_fails;

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }

// Plays the data path for one call: the opcode picks the table, b1 carries the request in and the
// reply out, and the return value is the call's status, 0 for success. An opcode without a case
// clears handled.
uint32_t answer(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &, bool *handled)
{
    *handled = true;
    // Calls that name a port may carry bit 0x2000000, which is taken off before the map lookup:
    // 0x2000039 becomes 57. The walk of opcode 1106 uses the identifier as it comes.
    uint32_t key = c.ident & ~0x2000000u;
    switch (c.opcode) {
    case 617:
        // Ten VLANs less the reserve of five leaves five, the member count that makes port 60
        // print FWD while port 61 with four prints F/B*.
        put32(b1, 0, 10);
        return 0;
    case 390:
        put32(b1, 0, 1);
        return tunnel_read_fails ? 1 : 0;
    case 1033:
        b1[0] = leaf_byte;
        return 0;
    case 1106: {
        // upper_bound gives the first port above the one passed in, so 0 yields 50, 50 yields 51,
        // and 64 reaches the end and returns 3, which stops the walk.
        auto it = ports.upper_bound(c.ident);
        if (it == ports.end())
            return 3;
        const port_rec &p = it->second;
        memcpy(b1.data(), &p.table_id, 8);
        put32(b1, 8, it->first);
        memcpy(b1.data() + 12, &p.ip, 4);
        b1[16] = p.flags;
        b1[17] = p.flags2;
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, (uint8_t)it->first};
        memcpy(b1.data() + 18, mac, 6);
        return 0;
    }
    case 44: {
        auto it = ports.find(key);
        if (it == ports.end() || !it->second.info || b1.size() != 1148)
            return 1;
        const port_rec &p = it->second;
        b1[24] = p.mode;
        b1[25] = p.type;
        b1[26] = p.link;
        b1[27] = p.admin;
        b1[28] = p.block_reason;
        b1[592] = p.cbl;
        memcpy(b1.data() + 598, &p.attach, 2);
        b1[785] = p.errdis;
        strcpy((char *)b1.data() + 787, p.host_port);
        put32(b1, 1128, p.encap);
        put32(b1, 1132, p.segment);
        return 0;
    }
    case 595: {
        auto it = ports.find(key);
        if (it == ports.end())
            return 1;
        // Members are set from the top bit down starting at byte 5: five members give 0xF8, four
        // give 0xF0.
        for (int i = 0; i < it->second.vlans; i++)
            b1[4 + 1 + i / 8] |= (uint8_t)(0x80 >> (i % 8));
        return 0;
    }
    case 619:  // domains 5 and 6
        put32(b1, 0, c.ident == 0 ? 5 : c.ident == 5 ? 6 : 0);
        return c.ident < 6 ? 0 : 1;
    case 48:
        memset(b1.data(), 0, b1.size());
        if (c.ident == 5) {
            uint16_t one = 1;
            memcpy(b1.data() + 40, &one, 2);  // skipped: 1 at 40 with 0 at 24
        }
        // For domain 6 the low byte 44 and the high byte 1 make 1 * 256 + 44 = 300, the VLAN that
        // opcode 96 looks for.
        b1[4] = c.ident == 5 ? 200 : 44;  // VLAN 200 or 300
        b1[5] = 1;
        return 0;
    case 96: {
        uint16_t vlan;
        memcpy(&vlan, b1.data(), 2);
        // The VLAN comes in through the same buffer the answer goes out in. Only VLAN 300 on port
        // 64 gets a 1, which is what turns that port to F/B* although its own list is empty.
        b1[2] = vlan == 300 && c.ident == 64 ? 1 : 0;
        return 0;
    }
    default:
        *handled = false;
        return 0;
    }
}

// Runs one command line and returns what it printed. The parser takes a writable buffer, hence the
// copy; the terminator is added but not counted in the length passed.
std::string run(const std::string &line)
{
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    testing::internal::CaptureStdout();
    qkcmd_parse_single(qssdpa_cmd_list, text.data(), (int)line.size(), 0);
    return testing::internal::GetCapturedStdout();
}

// The first byte goes lowest, so on a little-endian machine memory holds a.b.c.d in that order.
// The cast keeps a last byte of 128 or more from shifting into the sign bit of an int.
constexpr uint32_t IP(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return a | b << 8 | c << 16 | (uint32_t)d << 24; }

class DpaUseg : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    void SetUp() override
    {
        ports = {
            {50, {0, 0, 0, IP(10, 0, 0, 50), true, 0, 0, 1, 1, 0, 1, 0, 0, "vm50.eth0", 0, 20, 0}},
            {51, {7, 0, 0x08, IP(10, 0, 0, 51), true, 0, 0, 1, 1, 0, 1, 0, 0, "vm51.eth0", 0, 20, 0}},
            {57, {100, 0, 0, IP(10, 0, 0, 57), true, 0, 0, 1, 1, 0, 1, 0, 0, "vm57.eth0", 2, 5000, 0}},
            {60, {101, 0, 0, IP(10, 0, 1, 60), true, 1, 0, 1, 1, 0, 1, 0, 0, "vm60.eth0", 0, 30, 5}},
            {61, {102, 0, 0, IP(10, 0, 1, 61), true, 1, 0, 1, 1, 0, 1, 0, 0, "vm61.eth0", 0, 31, 4}},
            {62, {103, 1, 0, IP(192, 168, 7, 62), true, 0, 0, 0, 1, 1, 0, 2, 0, "vm62.eth0", 0, 32, 0}},
            {63, {104, 0, 0, IP(10, 0, 2, 63), false, 0, 0, 0, 0, 0, 0, 0, 0, "", 0, 0, 0}},
            {64, {105, 0, 0, IP(10, 0, 2, 64), true, 1, 0, 1, 0, 0, 0, 0, 0, "vm64.eth0", 0, 34, 0}},
        };
        leaf_byte = 0;
        tunnel_read_fails = false;
        // The module must exist before the fake registers under it, and the fake is in place
        // before the daemon's side starts; TearDown undoes the steps in reverse.
        mod = hsw_module_create("dpfake_useg");
        ASSERT_NE(mod, VMK_INVALID_MODULE_ID);
        dpfake_config cfg;
        cfg.answer = answer;
        ASSERT_EQ(dpfake_register(mod, cfg), 0);
        ASSERT_EQ(qk_dpa_api_init(), 0);
    }
    void TearDown() override
    {
        qk_dpa_api_exit();
        qk_dpa_call_fd = -1;
        dpfake_unregister();
        hsw_module_destroy(mod);
    }
};

const std::string DASHES(92, '-');

TEST_F(DpaUseg, AllPortsGolden)
{
    // Table id 0 and the hidden entry are left out; 60 holds every VLAN but
    // the five reserved, 61 one fewer; 62 is unresolved and blocked with its
    // error-disable text; 63's information cannot be read; 64 forwards in
    // the VLAN of domain 6 only (domain 5 is skipped).
    EXPECT_EQ(run("dump port useg summary"),
              " LTL  Table_id            portmac            hsw-port        state   Cause    vlan/vnid\n" + DASHES +
                  "\n"
                  "57  100  00:50:56:00:00:39   vm57.eth0   FWD     -    5000\n"
                  "60  101  00:50:56:00:00:3c   vm60.eth0   FWD     -      30\n"
                  "61  102  00:50:56:00:00:3d   vm61.eth0   F/B*    -      31\n"
                  "*62  103  00:50:56:00:00:3e   vm62.eth0   BLK  BpduEr     32\n"
                  "63  104  00:50:56:00:00:3f               BLK     -       0\n"
                  "64  105  00:50:56:00:00:40   vm64.eth0   F/B*    -      34\n" +
                  DASHES + "\n<useg_dump 1 0>\n\n * indicates unresolved");

    // With the tunnel-mode read failing the reserve is 4: 60 is one short.
    tunnel_read_fails = true;
    // Ten less four asks for six members, and port 60 has five.
    EXPECT_NE(run("dump port useg summary").find("60  101  00:50:56:00:00:3c   vm60.eth0   F/B*"), std::string::npos);
    // In leaf mode the blocked access port shows its block reason.
    tunnel_read_fails = false;
    leaf_byte = 1;
    EXPECT_NE(run("dump port useg summary").find("*62  103  00:50:56:00:00:3e   vm62.eth0   BLK  BPDU Viol     32\n"),
              std::string::npos);
}

TEST_F(DpaUseg, OnePortGolden)
{
    // The profile of VXLAN segment 5000 gives port 57's multicast group.
    ASSERT_EQ(qk_heap_init(), 0);
    ASSERT_EQ(qk_mempool_init(), 0);
    ASSERT_EQ(qk_int32_list_init(), 0);
    qk_heap_t *heap = qk_heap_create("ut-useg", 0, 1 << 16);
    ASSERT_NE(heap, nullptr);
    qk_mempool_t *pool = qk_int32hash_mempool_create("ut-useg-prof", sizeof(void *));
    qk_profile_cfg_table = qk_int32hash_tbl_create(heap, 8, nullptr, sizeof(void *), pool);
    ASSERT_NE(qk_profile_cfg_table, nullptr);
    static qk_profile_cfg prof;
    prof.cfg.epp_encap_type = 2;
    prof.cfg.epp_encap_val = 5000;
    prof.cfg.epp_encap_grp = IP(239, 1, 2, 3);
    qk_profile_cfg *pp = &prof;
    // The table holds pointers, so the address of the pointer is passed. Key 9 differs from the
    // segment, so the group can be found only through the encapsulation fields in the profile.
    ASSERT_EQ(qk_int32hash_tbl_add(qk_profile_cfg_table, 9, &pp), 0);
    std::string vxlan = run("dump port ltl 57 useg summary");
    // The table goes before the pool and heap it was built on, and its global is cleared so the
    // later commands for port 62 find no table.
    qk_int32hash_tbl_remove_entries(qk_profile_cfg_table);
    qk_int32hash_tbl_destroy(qk_profile_cfg_table);
    qk_profile_cfg_table = nullptr;
    qk_mempool_destroy(pool);
    qk_heap_destroy(heap, 1);
    qk_int32_list_exit();
    EXPECT_EQ(qk_mempool_exit(0), 0);
    qk_heap_exit(1);
    EXPECT_EQ(vxlan, " LTL : 57\n Table ID : 100\n Port MAC : 00:50:56:00:00:39\n HSW Port : vm57.eth0\n Admin : UP\n"
                     " Link : UP\n State : FWD\n Cause :  - \n VLAN/VNID : 5000\n Last IP : 10.0.0.57\n"
                     "<useg_dump 0 57>\n Multicast IP : 239.1.2.3\n");
    EXPECT_EQ(run("dump port ltl 62 useg summary"),
              " LTL : *62\n Table ID : 103\n Port MAC : 00:50:56:00:00:3e\n HSW Port : vm62.eth0\n Admin : UP\n"
              " Link : DOWN\n State : BLK\n Cause : BpduEr\n VLAN/VNID : 32\n Last IP : 192.168.7.62\n"
              "<useg_dump 0 62>\n\n * indicates unresolved");
    // No number, a port without a micro-segment and one whose information
    // cannot be read print nothing.
    EXPECT_EQ(run("dump port ltl"), "");
    EXPECT_EQ(run("dump port ltl 50 useg summary"), "");
    EXPECT_EQ(run("dump port ltl 63 useg summary"), "");
}

}  // namespace
