// The switch text, the host text, the profiles and the tunnel hooks in the
// loaded data path of the in-process test host: texts applied through the
// switch-state hook's call, results read back through the operations and
// the port table, the tunnel module played by a recording hook table.
#include "switch_data_fixture.h"

#include <hsw/qk_dp_notify.h>

#include "hostport/qk_hostport.h"
#include "hostprop/qk_hostprop.h"

namespace {

// The hook table records calls by slot number, so one text is checked from two sides: the values
// read back from the card, and the slots the values were passed to.
TEST_F(SwitchData, SupervisorTextSetsModeCardPortsAndReachesEveryTunnelSlot)
{
    // Registered before the text is applied, so that the calls made during the update land in the
    // recording table.
    switch_cmd_stun_register_hooks(&recording_hooks);
    ASSERT_EQ(apply(kSupervisor), 0u);

    EXPECT_EQ(qk_card_qwpa_params()->mode, 1);
    EXPECT_EQ(qk_card_get_cp_type(), 1u);
    uint32_t domain = 0;
    qk_get_card_domain(0, &domain);
    EXPECT_EQ(domain, 77u);
    uint8_t mac[6];
    ASSERT_EQ(op_buf(399, 0, mac), 0u);
    EXPECT_EQ(mac_text(mac), "00:02:3d:00:00:01");
    ASSERT_EQ(op_buf(549, 0, mac), 0u);
    EXPECT_EQ(mac_text(mac), "00:02:3d:00:00:04");
    char version[128] = {};
    uint32_t n = sizeof version;
    ASSERT_EQ(qk_get_card_version(1, version, &n), 0u);
    EXPECT_STREQ(version, "5.2(1)SV3(4.1)");
    uint32_t ip = 0;
    ASSERT_EQ(op_buf(728, 0, &ip), 0u);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&ip);
    // One comparison covers the first and last octets: 192 * 1000 + 10 = 192010 for 192.0.2.10.
    // The octets are read as bytes in memory order, so the result does not depend on the host's
    // byte order.
    EXPECT_EQ((int)b[0] * 1000 + b[3], 192010);
    EXPECT_EQ(qk_stun_l3control_ip, 0xC000020Au);
    EXPECT_EQ(qk_stun_l3control_ip_secondary, 0xC000020Bu);
    uint8_t mcast = 0;
    qk_get_card_mcast(0, &mcast);
    EXPECT_EQ(mcast, 1);

    uint32_t cvlan = 0;
    qk_get_card_control_vlan(0, &cvlan);
    EXPECT_EQ(cvlan, 100u);

    // Taken before the operations further down run, so these expectations can only be met by calls
    // the text itself caused.
    auto c = take_calls();
    EXPECT_TRUE(has_call(c, 0, "L3"));
    EXPECT_TRUE(has_call(c, 1, "192.0.2.10"));
    EXPECT_TRUE(has_call(c, 4, "192.0.2.11"));
    EXPECT_TRUE(has_call(c, 2, "00:02:3d:00:00:01"));
    // The slot gets one call per chunk, numbered from 1, with the chunk in clear; masking applies
    // to the stored copy that operation 1039 returns.
    EXPECT_TRUE(has_call(c, 11, "ABCDEFGHIJK", 1));
    EXPECT_TRUE(has_call(c, 11, "LMNOPQRSTU", 2));
    EXPECT_TRUE(has_call(c, 11, "VWXYZ012345", 3));
    EXPECT_TRUE(has_call(c, 14, "TRUE"));

    // Operations that reach their slots.
    uint8_t m6[8] = {0, 2, 0x3d, 9, 9, 9, 1, 0};
    // The same MAC goes in four times and is expected in four different slots: 2, 5, 3 and 6. The
    // two bytes after the MAC do not show in the recorded text.
    op_buf(400, 0, m6);
    op_buf(402, 0, m6);
    op_buf(416, 0, m6);
    op_buf(416, 1, m6);
    uint32_t d = 42;
    op_buf(64, 0, &d);
    op_key(413, 0);
    op_key(414, 0);
    uint32_t hb = 1;
    op_buf(194, 0, &hb);
    // Starts at 7, so the 1 expected afterwards shows that the operation writes back into the
    // caller's buffer.
    uint32_t l3sec = 7;
    op_buf(987, 0, &l3sec);
    EXPECT_EQ(l3sec, 1u);
    c = take_calls();
    EXPECT_TRUE(has_call(c, 2, "00:02:3d:09:09:09"));
    EXPECT_TRUE(has_call(c, 5, "00:02:3d:09:09:09"));
    EXPECT_TRUE(has_call(c, 3, "00:02:3d:09:09:09"));
    EXPECT_TRUE(has_call(c, 6, "00:02:3d:09:09:09"));
    EXPECT_TRUE(has_call(c, 8, "", 42));
    EXPECT_TRUE(has_call(c, 9, ""));
    EXPECT_TRUE(has_call(c, 10, ""));
    EXPECT_TRUE(has_call(c, 15, "", 1));
    EXPECT_TRUE(has_call(c, 13, ""));
}

// The text needs its profile line, because a text without one returns 1. The address and MAC
// buffers start non-zero, so the zeros read back must have been written by the operations.
TEST_F(SwitchData, UpgradeStateTwoClearsTheSecondarySupervisorAndSendsZeroAddress)
{
    switch_cmd_stun_register_hooks(&recording_hooks);
    ASSERT_EQ(apply("data-version 1.0\nprofile p access 5\nupgrade state 2\nend-version 1.0\n"), 0u);
    uint32_t state = 0, ip = 1;
    qk_get_card_upgrade_state(0, &state);
    EXPECT_EQ(state, 2u);
    op_buf(409, 0, &ip);
    EXPECT_EQ(ip, 0u);
    uint8_t mac[6] = {1};
    op_buf(401, 0, mac);
    EXPECT_EQ(mac_text(mac), "00:00:00:00:00:00");
    auto c = take_calls();
    // Clearing is passed on to the tunnel module: slots 4 and 5 get a zero address and a zero MAC
    // instead of no call.
    EXPECT_TRUE(has_call(c, 4, "0.0.0.0"));
    EXPECT_TRUE(has_call(c, 5, "00:00:00:00:00:00"));
    uint32_t zero = 0;
    // The state is kept on the card, so the 2 set by the text is put back to 0 by hand.
    qk_set_card_upgrade_state(0, &zero);
}

// Texts that are refused or end early; each row starts from a clean state.
TEST_F(SwitchData, RefusalsAndEarlyEnds)
{
    // The keyword and its space take 12 characters, so this line is 262 long. Reading ends at it,
    // which keeps the switch-domain 15 after it from being applied.
    const std::string long_cmd = "switch-name " + std::string(250, 'x');
    // Each text carries its own domain number, 11 to 16, so the domain left on the card tells
    // whether that line took effect. The result does not: texts that end early also return 0.
    struct {
        const char *name;
        std::string text;
        uint32_t result;
        uint32_t domain;  // the card's domain afterwards
    } rows[] = {
        {"no profile line", "data-version 1.0\nswitch-domain 11\nend-version 1.0\n", 1, 0},
        {"lines after end-version", "data-version 1.0\nprofile p access 5\nend-version 1.0\nswitch-domain 12\n", 0, 0},
        {"bad data-version", "data-version 3.0\nswitch-domain 13\nprofile p access 5\n", 0, 0},
        {"repeated data-version", "data-version 1.0\ndata-version 1.0\nswitch-domain 14\nprofile p access 5\n", 0, 0},
        {"256-character command", "data-version 1.0\nprofile p access 5\n" + long_cmd + "\nswitch-domain 15\n", 0, 0},
        {"applied", "data-version 1.0\nprofile p access 5\nswitch-domain 16\nend-version 1.0\n", 0, 16},
    };
    for (const auto &r : rows) {
        // Clears what the row before left behind, and the domain is zeroed separately, so a 0 read
        // afterwards means that this row's switch-domain line was not applied.
        qk_switch_data_cleanup();
        uint32_t zero = 0;
        qk_set_card_domain(0, &zero);
        EXPECT_EQ(apply(r.text), r.result) << r.name;
        uint32_t domain = 99;
        qk_get_card_domain(0, &domain);
        EXPECT_EQ(domain, r.domain) << r.name;
    }
    // The same text again: nothing applied.
    uint32_t zero = 0;
    // Zeroed so that a second application would show as 16. This relies on the "applied" row being
    // the last one, since its text must still be the stored one for the result 3.
    qk_set_card_domain(0, &zero);
    EXPECT_EQ(apply(rows[5].text), 3u);
    uint32_t domain = 99;
    qk_get_card_domain(0, &domain);
    EXPECT_EQ(domain, 0u);
    // Refused before anything is compared or stored.
    EXPECT_EQ(qssnet_switch_data_update(1, "", 0), 1u);
    // The length passed counts the terminating NUL, so a buffer with no NUL within its length is
    // refused.
    const char no_nul[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(qssnet_switch_data_update(1, no_nul, sizeof no_nul), 1u);
    // A higher data-version goes on and deletes the profiles before it.
    qk_switch_data_cleanup();
    EXPECT_EQ(apply("data-version 1.0\nprofile a access 5\ndata-version 2.0\nprofile b access 6\n"), 0u);
    // With a null destination the copy is a plain existence check: 0 for the profile that was
    // deleted, 1 for the one that is there.
    EXPECT_EQ(qk_profile_copy("a", nullptr), 0);
    EXPECT_EQ(qk_profile_copy("b", nullptr), 1);
    // A text without profiles is stored: sent again it is unchanged.
    qk_switch_data_cleanup();
    // Refused texts return 1 as well, so that result alone does not tell a caller whether the text
    // was stored; the 3 on the second call does.
    EXPECT_EQ(apply(rows[0].text), 1u);
    EXPECT_EQ(apply(rows[0].text), 3u);
}

// The notification callback gets only a payload pointer, so what it records has to go through this
// global. The test clears it before the part it measures.
std::vector<uint32_t> domains_sent;
void on_domain(const void *payload)
{
    uint32_t d;
    memcpy(&d, payload, 4);
    domains_sent.push_back(d);
}

// A domain the card refuses is announced, then the old one again.
TEST_F(SwitchData, RefusedSwitchDomainIsAnnouncedBack)
{
    // Domain 40 is set before the callback is registered, so its own announcement is not recorded.
    ASSERT_EQ(apply("data-version 1.0\nprofile p access 5\nswitch-domain 40\n"), 0u);
    ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_CARD_DOMAIN, on_domain, 0), 0);
    domains_sent.clear();
    ASSERT_EQ(apply("data-version 1.0\nprofile p access 5\nswitch-domain 5000\n"), 0u);
    qk_dp_unregister_notification(QK_DP_NOTIFY_CARD_DOMAIN, on_domain);
    // The refused 5000 is announced first and the 40 still in force second, so a listener that
    // follows the last value ends up right. The refusal does not fail the text, which still
    // returns 0.
    EXPECT_EQ(domains_sent, (std::vector<uint32_t>{5000, 40}));
    uint32_t domain = 0;
    qk_get_card_domain(0, &domain);
    EXPECT_EQ(domain, 40u);
}

TEST_F(SwitchData, ServerDataIsBoundedByTheTextAndMaskedInTheStoredCopy)
{
    ASSERT_EQ(apply(kSupervisor), 0u);
    qk_server_data_elem e;
    memset(&e, 0, sizeof e);
    strcpy(e.name, "cert1");
    EXPECT_EQ(op_buf(1038, 0, &e), 5u);
    EXPECT_EQ(std::string((const char *)e.data, e.length), "HELLO");
    // Element names are matched by exact case, unlike profile names, where "VM21" finds "vm21". A
    // miss returns 0xFFFFFFFF, a hit the element's length.
    strcpy(e.name, "CERT1");
    EXPECT_EQ(op_buf(1038, 0, &e), 0xFFFFFFFFu);

    // The stored copy: chunk arguments and blob bytes masked, same length.
    std::vector<char> buf(4096, 0);
    // Counts the NUL, as the operation's result does; the string read back is therefore one
    // shorter.
    uint32_t len = (uint32_t)strlen(kSupervisor) + 1;
    ASSERT_EQ(op_count(1039, 0, buf.data(), 4096), len);
    std::string sod(buf.data());
    EXPECT_EQ(sod.size(), len - 1);
    // One asterisk replaces each byte: 11 for ABCDEFGHIJK, 10 for the second chunk and 5 for
    // HELLO. This is what keeps the stored copy as long as the text.
    EXPECT_NE(sod.find("chunk1 ***********\n"), std::string::npos);
    EXPECT_NE(sod.find("chunk2 **********\n"), std::string::npos);
    EXPECT_EQ(sod.find("ABCDEFGHIJK"), std::string::npos);
    EXPECT_NE(sod.find("length 5 *****\n"), std::string::npos);
    EXPECT_NE(sod.find("switch-domain 77"), std::string::npos);
    // A buffer smaller than the text is filled to its size, and the result is that size, not the
    // full length.
    EXPECT_EQ(op_count(1039, 0, buf.data(), 10), 10u);

    // A block longer than the text keeps only the bytes before the NUL; the
    // heap copy has no byte after it, so an over-read shows under ASan.
    qk_switch_data_cleanup();
    // The element claims 900 bytes but only "abc" precedes the NUL, so the stored length is 3.
    std::string t = "data-version 1.0\nprofile p access 5\nserver-data type big length 900 abc";
    std::vector<char> exact(t.begin(), t.end());
    exact.push_back(0);
    EXPECT_EQ(qssnet_switch_data_update(1, exact.data(), (uint32_t)exact.size()), 0u);
    memset(&e, 0, sizeof e);
    strcpy(e.name, "big");
    EXPECT_EQ(op_buf(1038, 0, &e), 3u);
}

// Elements fill slots 0-2 in turn; a long one keeps 1,024 bytes and reading
// goes on at the word after them; an element that stops after its name has
// only the name written.
TEST_F(SwitchData, ServerDataElementsFillTheirSlotsInTurn)
{
    // There are four elements for three slots. The fourth, "d", is dropped and does not replace
    // "a", yet the text still returns 0. Of the 1030 bytes of "b" 1024 are kept, and the 6 left
    // over do not stop "c" from being read.
    std::string text = "data-version 1.0\nprofile p access 5\nserver-data type a length 3 xyz\n"
                       "server-data type b length 1030 " + std::string(1030, 'q') +
                       "\nserver-data type c length 2 cc\nserver-data type d length 1 d\n";
    ASSERT_EQ(apply(text), 0u);
    struct {
        const char *name;
        uint32_t length;
    } want[] = {{"a", 3}, {"b", 1024}, {"c", 2}, {"d", 0xFFFFFFFFu}};
    qk_server_data_elem e;
    for (const auto &w : want) {
        memset(&e, 0, sizeof e);
        strcpy(e.name, w.name);
        EXPECT_EQ(op_buf(1038, 0, &e), w.length) << w.name;
    }
    // Applied without a cleanup, so slot 0 still holds "a" when this text starts filling from slot
    // 0 again. Only the name is overwritten, so the lookup of "named" finds the old length and
    // data.
    ASSERT_EQ(apply("data-version 1.0\nprofile p access 5\nserver-data type named\n"), 0u);
    memset(&e, 0, sizeof e);
    strcpy(e.name, "named");
    EXPECT_EQ(op_buf(1038, 0, &e), 3u);  // slot 0 keeps the bytes of "a"
    EXPECT_EQ(std::string((const char *)e.data, e.length), "xyz");
    // An element that has only its name is not counted, although a lookup finds it.
    EXPECT_TRUE(logged("switch_cmd_qwpa_server only 0 server data elements"));
}

TEST_F(SwitchData, ProfilesAreListedAndReadByTheOperations)
{
    ASSERT_EQ(apply(kSupervisor), 0u);
    uint32_t count = 0;
    ASSERT_EQ(op_buf(300, 0, &count), 0u);
    EXPECT_EQ(count, 2u);
    std::vector<qk_profile_sys_data> recs(2);
    // The buffer size is given in bytes and success is 0, whereas operations 1038 and 1039 return
    // a length.
    ASSERT_EQ(op_count(301, 0, recs.data(), (uint32_t)(recs.size() * sizeof(recs[0]))), 0u);
    EXPECT_STREQ(recs[0].name, "sys-up");
    EXPECT_EQ(recs[0].mode, 1u);
    EXPECT_EQ(recs[0].mtu, 9000u);
    // A profile reads 4097 until an access or native-vlan line gives it a VLAN. The value lies
    // above 4095, the highest number the VLAN list parser takes.
    EXPECT_EQ(recs[0].vlan, 4097u);
    EXPECT_STREQ(recs[0].vlans, "10,20-22,30");
    EXPECT_STREQ(recs[1].name, "vm21");
    EXPECT_EQ(recs[1].mode, 0u);
    EXPECT_EQ(recs[1].vlan, 21u);

    qk_sys_prof_cfg cfg;
    memset(&cfg, 0, sizeof cfg);
    strcpy(cfg.pg_name, "VM21");
    ASSERT_EQ(op_buf(1017, 0, &cfg), 0u);
    // This record codes the mode differently from the list above: the same access profile has mode
    // 0 there and switch_mode 2 here.
    EXPECT_EQ(cfg.switch_mode, 2u);
    EXPECT_EQ(cfg.type, 1u);
    EXPECT_EQ(cfg.value, 21u);
    // Four fields of 7 add up to 28. An unknown name still returns 0, so a caller can recognise a
    // miss only by the record staying as it was filled.
    cfg.port_mode = cfg.switch_mode = cfg.type = cfg.value = 7;
    strcpy(cfg.pg_name, "none");
    ASSERT_EQ(op_buf(1017, 0, &cfg), 0u);
    EXPECT_EQ(cfg.port_mode + cfg.switch_mode + cfg.type + cfg.value, 28u) << "an unknown profile leaves the record";

    uint8_t flags = 0;
    EXPECT_EQ(qk_is_system_port("sys-up", &flags), 1);
    EXPECT_EQ(flags, 2);
    uint32_t mtu = 0;
    EXPECT_EQ(qk_get_uplink_mtu_from_profile(&mtu, "SYS-UP"), 1);
    EXPECT_EQ(mtu, 9000u);
}

// Profile lines one by one: what a line leaves in the profile.
TEST_F(SwitchData, ProfileLines)
{
    ASSERT_EQ(apply("data-version 1.0\nprofile base access 5\n"), 0u);
    // Rows for the same profile build on each other, so their order matters: "t1 access" names no
    // VLAN and keeps the 20 from the row before. A refused first line, such as MTU 9217 or the
    // range 10-10, does not create the profile.
    struct {
        const char *line;
        const char *name;
        bool exists;
        uint32_t mode, vlan, mtu;
    } rows[] = {
        {"t1 trunk 10,20-22,30", "t1", true, 1, 4097, 1500},
        {"t1 native-vlan 20", "t1", true, 1, 20, 1500},
        {"t1 access", "t1", true, 0, 20, 1500},
        {"m1 mtu 9217", "m1", false, 0, 0, 0},
        {"m2 mtu 576", "m2", true, 0, 4097, 576},
        {"t2 trunk 10-10", "t2", false, 0, 0, 0},
        {"t3 trunk 10,,20", "t3", false, 0, 0, 0},
        {"t4 trunk 4095", "t4", true, 1, 4097, 1500},
        {"Data speed 100", "DATA", true, 0, 4097, 1500},
        {"x1 physical", "x1", false, 0, 0, 0},
    };
    for (const auto &r : rows) {
        std::string l = r.line;
        // The call takes a writable buffer, so each literal is first copied into a string.
        cmd_profile(l.data());
        qk_switch_profile p;
        ASSERT_EQ(qk_profile_copy(r.name, &p) == 1, r.exists) << r.line;
        if (!r.exists)
            continue;
        EXPECT_EQ(p.mode, r.mode) << r.line;
        EXPECT_EQ(p.vlan, r.vlan) << r.line;
        EXPECT_EQ(p.mtu, r.mtu) << r.line;
    }
    qk_switch_profile p;
    // Switching t1 to access leaves its trunk list in place. Ranges include both ends: 20-22 sets
    // 20, 21 and 22 but not 23.
    ASSERT_EQ(qk_profile_copy("t1", &p), 1);
    for (uint32_t v : {10u, 20u, 21u, 22u, 30u})
        EXPECT_TRUE(qk_bmp_test(&p.vlan_bitmap, v)) << v;
    EXPECT_FALSE(qk_bmp_test(&p.vlan_bitmap, 23));
    ASSERT_EQ(qk_profile_copy("data", &p), 1);
    EXPECT_EQ(p.speed, 100u);
}

std::vector<qk_profile_chan_notify> chan_sent;
void on_chan(const void *payload)
{
    qk_profile_chan_notify n;
    memcpy(&n, payload, sizeof n);
    chan_sent.push_back(n);
}

TEST_F(SwitchData, ProfileLookupsAndTheChannelLine)
{
    ASSERT_EQ(apply("data-version 1.0\nprofile base access 5\n"), 0u);
    qk_switch_profile *p = nullptr;
    EXPECT_EQ(qk_profile_lookup(nullptr, "base"), 0);
    EXPECT_EQ(qk_profile_lookup(&p, nullptr), 0);
    EXPECT_TRUE(logged("SWD_INV_ARGS qk_profile_lookup: Invalid args."));
    // Any non-null address will do here, as it is never dereferenced; it proves that the lookup
    // itself resets the pointer.
    p = reinterpret_cast<qk_switch_profile *>(&chan_sent);
    // A lookup by name returns 1 even when nothing is found, so callers must test the pointer. The
    // lookup by id returns 0 for a miss; both set the pointer to null.
    EXPECT_EQ(qk_profile_lookup(&p, "none"), 1);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(qk_profile_lookup(&p, "BASE"), 1);
    ASSERT_NE(p, nullptr);
    qk_switch_profile *q = nullptr;
    EXPECT_EQ(qk_profile_lookup_by_id(&q, p->id), 1);
    EXPECT_EQ(q, p);
    EXPECT_EQ(qk_profile_lookup_by_id(&q, p->id + 1000), 0);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(qk_profile_lookup_by_id(nullptr, 1), 0);
    EXPECT_TRUE(logged("SWD_INV_ARGS qk_profile_lookup_by_id: Invalid args."));
    uint32_t mtu = 9000;
    EXPECT_EQ(qk_set_uplink_mtu_on_profile(&mtu, nullptr), 0);
    EXPECT_TRUE(logged("SWD_PROF_NOEXIST qk_set_uplink_mtu_on_profile: Error finding profile"));

    // Each channel line announces the profile's mode, an unknown word the
    // mode it keeps.
    ASSERT_EQ(qk_dp_register_notification(49, on_chan, 0), 0);
    // The "bogus" row expects the 2 that the "active" row before it left in the profile, so these
    // two must stay in this order.
    struct {
        const char *line;
        uint32_t mode;
    } rows[] = {{"pc1 port-channel active", 2}, {"pc1 port-channel bogus", 2},   {"pc1 port-channel passive", 3},
                {"pc1 port-channel static", 1}, {"pc1 port-channel mac-pinning", 4}};
    for (const auto &r : rows) {
        // Emptied for each row, so a size of 1 means exactly one notification per line.
        chan_sent.clear();
        std::string l = r.line;
        cmd_profile(l.data());
        ASSERT_EQ(chan_sent.size(), 1u) << r.line;
        EXPECT_EQ(chan_sent[0].zero, 0u) << r.line;
        EXPECT_EQ(chan_sent[0].chan_mode, r.mode) << r.line;
        EXPECT_EQ(chan_sent[0].one, 1u) << r.line;
        EXPECT_EQ(qk_qwpa_vtep_mp.pc_mode, r.mode) << r.line;
    }
    chan_sent.clear();
    // With no word after port-channel the line is dropped whole: nothing is announced and no
    // profile is created.
    std::string l = "pc2 port-channel";
    cmd_profile(l.data());
    EXPECT_TRUE(chan_sent.empty());
    EXPECT_EQ(qk_profile_copy("pc2", nullptr), 0);
    qk_dp_unregister_notification(49, on_chan);
    // The rows leave the card-wide mode at 4, from mac-pinning, so it is set back to 0.
    uint32_t none = 0;
    qk_qwpa_set_pc_mode(0, &none);
}

TEST_F(SwitchData, VlanListParser)
{
    // Numbers are added while the text is being parsed: "10," fails but leaves 10 in the list. A
    // caller must not use the list after a -1.
    struct {
        const char *text;
        int result;
        std::vector<uint32_t> added;
    } rows[] = {
        {"5-5", -1, {}},
        {"4095", 0, {4095}},
        {"10,", -1, {10}},
        {"1-3,7", 0, {1, 2, 3, 7}},
        {"4096", -1, {}},
        {"2-3-4", -1, {}},
        {"9x", -1, {}},
    };
    for (const auto &r : rows) {
        qk_int32_list_t list;
        ASSERT_EQ(qk_int32_list_create_data(&list, 0, nullptr), 0);
        EXPECT_EQ(qk_parse_vlan_list(r.text, &list), r.result) << r.text;
        std::vector<uint32_t> got;
        // 0 both starts the walk and marks its end, so a key of 0 would not be seen here.
        for (uint32_t k = qk_int32_list_find_next(&list, 0); k != 0; k = qk_int32_list_find_next(&list, k))
            got.push_back(k);
        EXPECT_EQ(got, r.added) << r.text;
        qk_int32_list_destroy(&list);
    }
}

TEST_F(SwitchData, OpflexTextSelectsLeafModeWithItsParameters)
{
    ASSERT_EQ(apply("data-version 1.0\ncontrol-protocol open-flex\nopen-flex ipaddr 10.0.0.1\nopen-flex port 8009\n"
                    "dvs-name dvs1\nftep ipaddr 10.0.0.2\nprofile up trunk\nprofile up encap vlan 4093\n"
                    "end-version 1.0\n"),
              0u);
    const qk_qwpa_params *p = qk_card_qwpa_params();
    EXPECT_EQ(p->mode, 2);
    EXPECT_STREQ(p->ctrl_addr, "10.0.0.1");
    EXPECT_STREQ(p->ctrl_port, "8009");
    EXPECT_STREQ(p->dvs_name, "dvs1");
    // The infra VLAN comes from the "encap vlan 4093" line of the trunk profile, not from an
    // open-flex line.
    EXPECT_EQ(p->infra_vlan, 4093u);
    const uint8_t *f = reinterpret_cast<const uint8_t *>(&p->ftep_ip);
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[3], 2);
    uint32_t domain = 0;
    qk_get_card_domain(0, &domain);
    // The text has no switch-domain line, yet the card's domain is 1 after it.
    EXPECT_EQ(domain, 1u);
    uint32_t leaf = 0;
    op_buf(1033, 0, &leaf);
    EXPECT_NE(leaf & 0xff, 0u);
    EXPECT_EQ(qk_card_get_mode(), 2u);
    // Back to supervisor mode for the tests after.
    qk_switch_data_cleanup();
    // A text with no control-protocol line is enough to bring the mode back from 2 to 1.
    ASSERT_EQ(apply("data-version 1.0\nprofile p access 5\n"), 0u);
    EXPECT_EQ(qk_card_qwpa_params()->mode, 1);
}

TEST_F(SwitchData, HostTextSetsTheSlotOnly)
{
    std::string t = "slot 5\nport vmnic1 trunk 43 44 45\ndata-version 1.0\n";
    EXPECT_EQ(qssnet_host_data_update(1, t.c_str(), (uint32_t)t.size() + 1), 0u);
    uint32_t slot = 0;
    op_buf(54, 0, &slot);
    EXPECT_EQ(slot, 5u);
    // A slot out of range is ignored without an error: the update returns 0 and slot 5 stays.
    std::string big = "slot 2000";
    EXPECT_EQ(qssnet_host_data_update(1, big.c_str(), (uint32_t)big.size() + 1), 0u);
    op_buf(54, 0, &slot);
    EXPECT_EQ(slot, 5u);
    char save[16];
    // The result counts the NUL: "slot 5" and its newline are 7 characters, plus 1.
    EXPECT_EQ(qssnet_host_data_save(save, sizeof save), 8u);
    EXPECT_STREQ(save, "slot 5\n");
    const char no_nul[2] = {'s', 'l'};
    EXPECT_EQ(qssnet_host_data_update(1, no_nul, 2), 1u);
}

// A control device's port placed on its VLAN: the VLAN's domain made when
// missing, the port moved out of the old domain into the new one; a VLAN
// without a domain (0) is refused and leaves the port where it was. The port
// has its host device, and its host-given copy forwards its one VLAN, as a
// control device's does: the domain's system-VLAN keep must not hold it in
// the old domain.
TEST_F(SwitchData, SetPortToVlanMakesTheDomainAndMovesThePort)
{
    constexpr uint32_t ltl = 14;
    qk_port_create_t create = {QK_PORT_TYPE_VETH};
    ASSERT_EQ(qk_create_port(ltl | QK_PORT_KEY_HOST, &create), 0u);
    uint32_t up = 1;
    ASSERT_EQ(qk_set_port_admin_state(ltl | QK_PORT_KEY_HOST, &up), 0u);
    uint32_t device[4] = {0x5014};
    ASSERT_EQ(qk_set_port_platform_device(ltl, device), 0u);
    // A missing domain and an empty flood list both count as 0, so "before + 1" also holds for a
    // VLAN whose domain the move has yet to create.
    auto members = [](uint32_t vlan) {
        uint32_t n = 0, bd = switch_vlan_hwbd(vlan);
        // An empty flood list counts as ~0.
        return bd && qk_get_bd_port_count(bd, &n) == 0 && n != ~0u ? n : 0u;
    };
    // The steps run on one port, each starting where the last one left it. In the second, 3971
    // gains a member and 3968 loses one; the refused third must leave the native VLAN at 3971.
    struct step {
        uint32_t vlan, result, native;
    } steps[] = {{3968, 0, 3968}, {3971, 0, 3971}, {0, ~0u, 3971}};
    for (const step &s : steps) {
        // Read before the move, because afterwards the port's native VLAN no longer names the
        // domain it came from.
        uint32_t was = native_vlan(ltl), before = members(s.vlan), old_before = members(was);
        EXPECT_EQ(qk_set_port_to_vlan(ltl, s.vlan), s.result) << s.vlan;
        EXPECT_EQ(native_vlan(ltl), s.native) << s.vlan;
        if (s.result == 0) {
            EXPECT_NE(switch_vlan_hwbd(s.vlan), 0u) << s.vlan;
            EXPECT_EQ(members(s.vlan), before + 1) << s.vlan;
            if (was != 1) {
                EXPECT_EQ(members(was), old_before - 1) << was;
            }
        } else {
            EXPECT_EQ(members(was), old_before) << "a refused VLAN took the port from " << was;
        }
    }
    // The device is detached while the port still exists, then the port is destroyed under the
    // same host key it was created with.
    qk_set_port_platform_device(ltl, nullptr);
    uint32_t unused = 0;
    qk_destroy_port(ltl | QK_PORT_KEY_HOST, &unused);
}

}  // namespace
