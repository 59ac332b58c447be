// The port agent's configuration items and parsers through the configuration
// agent's update handler, on the recording call channel: the download record
// (operation 819) byte by byte, the change bytes of an update, a removal and
// a repeat, and the objects refused as not taken.
#include <gtest/gtest.h>

#include <hsw/qk_dpa_indirect.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "cdm_env.h"
#include "agents/port/qk_errdis.h"
#include "agents/port/portagent_cfg.h"
#include "agents/port/qk_portagent.h"
#include "agents/port/qk_vim_cfg.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

using namespace cdmt;

namespace {

constexpr uint32_t SAP_ALIAS = 444, SAP_CDM = 423, SAP_HSW_MGR = 744, SAP_VIM = 403, SAP_ETHPM = 175;
constexpr uint32_t NOT_TAKEN = 0x419E0006;

bytes b8(uint8_t v) { return {v}; }
// The array claims one record more than it holds.
bytes one_short(bytes a)
{
    a[3]++;
    return a;
}
bytes h64(uint64_t v)
{
    bytes b(8);
    memcpy(b.data(), &v, 8);
    return b;
}
// SAP 423 items: TLV 1 the command key.
bytes cdm_item(uint8_t key, uint16_t type, const bytes &v) { return tlv16({{1, b8(key)}, {type, v}}); }
bytes storm(uint8_t key, uint8_t rate_type, uint64_t rate) { return tlv16({{1, b8(key)}, {6, b8(rate_type)}, {7, h64(rate)}}); }
bytes pinning(uint8_t sgid, const bytes &backups)
{
    std::vector<rec> r = {{1, b8(1)}, {3, b8(sgid)}, {4, b8((uint8_t)backups.size())}};
    for (uint8_t b : backups)
        r.push_back({5, b8(b)});
    return tlv16(r);
}

// Every item of the three components: mode trunk, admin no shut, MTU 9000,
// speed 10000, duplex 1, storm rates, trunk dynamic 1, control and packet
// pinning 3 and 4, pinning 2 with backups {5, 6}, capabilities iscsi-mp and
// uufb, an IP address, BPDU guard on.
std::vector<bytes> full_blobs()
{
    return {
        blob(SAP_ALIAS, alias_item(0, "web")),
        blob(SAP_CDM, cdm_item(1, 2, b8(1))),
        blob(SAP_CDM, cdm_item(2, 5, b8(1))),
        blob(SAP_CDM, cdm_item(4, 3, be32(9000))),
        blob(SAP_CDM, cdm_item(5, 4, be32(10000))),
        blob(SAP_CDM, cdm_item(6, 4, b8(1))),
        blob(SAP_CDM, storm(7, 1, 111)),
        blob(SAP_CDM, storm(8, 2, 222)),
        blob(SAP_CDM, storm(9, 0x13, 333)),
        blob(SAP_CDM, cdm_item(10, 5, b8(1))),
        blob(SAP_HSW_MGR, tlv16({{1, b8(1)}, {2, b8(3)}})),
        blob(SAP_HSW_MGR, tlv16({{1, b8(2)}, {2, b8(4)}})),
        blob(SAP_VIM, pinning(2, {5, 6})),
        blob(SAP_VIM, tlv16({{1, b8(2)}, {2, b8(2)}})),
        blob(SAP_VIM, tlv16({{1, b8(2)}, {2, b8(1)}})),
        blob(SAP_VIM, tlv16({{1, b8(4)}, {13, be32(1)}, {14, be32(0x0a000001)}, {15, be32(0xffffff00)}, {16, be32(0x0a0000fe)}})),
        blob(SAP_VIM, tlv16({{1, b8(5)}, {17, be32(1)}})),
    };
}

uint32_t rd32(const bytes &b, size_t off)
{
    uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}
uint64_t rd64(const bytes &b, size_t off)
{
    uint64_t v;
    memcpy(&v, b.data() + off, 8);
    return v;
}

}  // namespace

class PortCfg : public CdmTest {
protected:
    uint8_t seed = 0x10;
    std::vector<answer> send_profile(const std::vector<bytes> &blobs, uint32_t pp_id = 5)
    {
        seed += 0x10;
        return update({op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_PROFILE, SAP_ALIAS, pp_id), md5_of(seed),
                          profile("web", pp_id, blobs))});
    }
    // The profile held with one local port, so that updates are downloaded.
    qk_profile_cfg *with_port(uint32_t pp_id = 5)
    {
        qk_profile_cfg *p = qk_find_prof_by_ppid(pp_id);
        if (p)
            qk_int32_list_add(&p->port_list, 50);
        return p;
    }
    bytes last_819()
    {
        std::vector<dpadbl::call> d = dpadbl::calls_of(819);
        return d.empty() ? bytes() : d.back().in;
    }
};

// An update of a profile with a port downloads each item at its offset with
// change byte 1; removing the items sends change byte 2 with zero bytes and
// stores the delete values; repeating an update sends nothing.
TEST_F(PortCfg, ItemsReachTheDownloadRecordAtTheirOffsetsAndChangeBytes)
{
    ASSERT_EQ(send_profile({blob(SAP_ALIAS, alias_item(0, "web"))})[0].status, 0u);
    qk_profile_cfg *p = with_port();
    ASSERT_NE(p, nullptr);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(send_profile(full_blobs())[0].status, 0u);
    bytes d = last_819();
    ASSERT_EQ(d.size(), 10218u);
    EXPECT_EQ(d[4], 1) << "admin";
    EXPECT_EQ(d[5], 1) << "mode trunk";
    EXPECT_EQ(d[23], 0) << "pvlan mode";
    EXPECT_EQ(bytes(d.begin() + 8730, d.begin() + 8736), (bytes{0x02, 0, 1, 0, 0, 0})) << "capability iscsi-mp";
    EXPECT_EQ(rd32(d, 9254), 10000u);
    EXPECT_EQ(rd32(d, 9258), 9000u);
    EXPECT_EQ(d[9262], 1);
    EXPECT_EQ(bytes(d.begin() + 9825, d.begin() + 9828), (bytes{2, 5, 6}));
    EXPECT_EQ(d[9857], 2) << "backup count";
    EXPECT_EQ(d[9858], 1) << "uufb";
    EXPECT_EQ(rd32(d, 10112), 1u) << "bpdu guard enabled";
    EXPECT_EQ(rd32(d, 10116), 1u);
    EXPECT_EQ(rd32(d, 10120), 0x0a000001u);
    EXPECT_EQ(rd32(d, 10124), 0xffffff00u);
    EXPECT_EQ(rd32(d, 10128), 0x0a0000feu);
    EXPECT_EQ(rd32(d, 10132), 2u);
    EXPECT_EQ(rd32(d, 10136), 1u);
    EXPECT_EQ(rd32(d, 10140), 0x13u);
    EXPECT_EQ(rd64(d, 10148), 222u);
    EXPECT_EQ(rd64(d, 10156), 111u);
    EXPECT_EQ(rd64(d, 10164), 333u);
    EXPECT_EQ(d[10204], 3);
    EXPECT_EQ(d[10205], 4);
    for (uint32_t item : {1, 12, 13, 16, 17, 18, 20, 21, 22, 36, 54, 55, 56, 57, 58, 68})
        EXPECT_EQ(d[10018 + item], 1) << "change byte of item " << item;
    EXPECT_EQ(d[10018 + 37], 0);

    {
        std::vector<bytes> b = full_blobs();
        b[3] = blob(SAP_CDM, cdm_item(4, 3, be32(1600)));
        dpadbl::dp().calls.clear();
        ASSERT_EQ(send_profile(b)[0].status, 0u);
        EXPECT_EQ(p->cfg.mtu, 1600u);
        ASSERT_EQ(send_profile(full_blobs())[0].status, 0u);
    }
    // The same update again: no item changes, none is sent.
    dpadbl::dp().calls.clear();
    ASSERT_EQ(send_profile(full_blobs())[0].status, 0u);
    d = last_819();
    ASSERT_EQ(d.size(), 10218u);
    EXPECT_EQ(bytes(d.begin() + 10018, d.begin() + 10088), bytes(70, 0));
    EXPECT_EQ(rd32(d, 9258), 0u);

    // Every item removed.
    ASSERT_EQ(send_profile({blob(SAP_ALIAS, alias_item(0, "web"))})[0].status, 0u);
    d = last_819();
    ASSERT_EQ(d.size(), 10218u);
    for (uint32_t item : {1, 12, 13, 16, 17, 18, 20, 21, 22, 36, 54, 55, 56, 57, 58, 68})
        EXPECT_EQ(d[10018 + item], 2) << "change byte of item " << item;
    EXPECT_EQ(rd32(d, 9258), 0u) << "a removed item travels as zero bytes";
    EXPECT_EQ(d[4], 0);
    const qk_prof_intf_cfg &c = p->cfg;
    EXPECT_EQ(c.mtu, 1500u);
    EXPECT_EQ(c.speed, 1000u);
    EXPECT_EQ(c.duplex, 2);
    EXPECT_EQ(c.admin_state, 2);
    EXPECT_EQ(c.ctrl_pinning_id, 32);
    EXPECT_EQ(c.pkt_pinning_id, 32);
    EXPECT_EQ(c.bkup_cnt, 0);
    EXPECT_EQ(c.bpdu_config & 3u, 0u);
    EXPECT_EQ(c.mcast_rate, 0u);
}

// A change of backup_cnt alone, or of the IP item's flag alone, is a change.
TEST_F(PortCfg, PinningCountAndIpFlagAloneAreChanges)
{
    bytes ip1 = tlv16({{1, b8(4)}, {13, be32(1)}, {14, be32(7)}, {15, be32(8)}, {16, be32(9)}});
    bytes ip2 = tlv16({{1, b8(4)}, {13, be32(2)}, {14, be32(7)}, {15, be32(8)}, {16, be32(9)}});
    // Backup ids {5, 0} with count 2, then {5} with count 1: the 32 bytes are equal.
    ASSERT_EQ(send_profile({blob(SAP_VIM, pinning(2, {5, 0})), blob(SAP_VIM, ip1)})[0].status, 0u);
    qk_profile_cfg *p = with_port();
    ASSERT_NE(p, nullptr);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(send_profile({blob(SAP_VIM, pinning(2, {5})), blob(SAP_VIM, ip2)})[0].status, 0u);
    bytes d = last_819();
    ASSERT_EQ(d.size(), 10218u);
    EXPECT_EQ(d[10018 + 18], 1);
    EXPECT_EQ(d[9857], 1);
    EXPECT_EQ(d[10018 + 55], 1);
    EXPECT_EQ(rd32(d, 10116), 2u);
    EXPECT_EQ(p->cfg.bkup_cnt, 1);
    EXPECT_EQ(p->cfg.ip_flag, 2u);
}

// A capability on an interface is stored, but its copy for the data path
// refuses interfaces: the item goes out with change byte 0, not as a
// cleared capability.
TEST_F(PortCfg, ARefusedCopyForTheDataPathSendsChangeByteZero)
{
    constexpr uint32_t IFX = 0x1c000005;
    auto intf_op = [&](const std::vector<bytes> &blobs, uint8_t s) {
        return update({op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_INTF, SAP_CDM, IFX), md5_of(s), intf(IFX, blobs))});
    };
    ASSERT_EQ(intf_op({blob(SAP_CDM, cdm_item(4, 3, be32(9000)))}, 0x40)[0].status, 0u);
    qk_interface_cfg *i = qk_find_intf_by_if_index(IFX);
    ASSERT_NE(i, nullptr);
    i->cfg.capability = 0x02;
    i->present[13] = 1;
    i->flags |= QK_CFG_FLAG_CHANGED;
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_download_intf_to_dp(51, i), 0);
    bytes d = last_819();
    ASSERT_EQ(d.size(), 10218u);
    EXPECT_EQ(d[10018 + 13], 0) << "refused copy";
    EXPECT_EQ(d[10018 + 20], 1);
    EXPECT_EQ(rd32(d, 9258), 9000u);
}

// Objects refused whole: answered not taken, the stored record unchanged.
TEST_F(PortCfg, BadObjectsAreNotTakenAndChangeNothing)
{
    ASSERT_EQ(send_profile({blob(SAP_CDM, cdm_item(1, 2, b8(4))), blob(SAP_CDM, cdm_item(4, 3, be32(1600)))})[0].status,
              0u);
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cfg.mode, 1);
    EXPECT_EQ(p->cfg.pvlan_trunk, 1) << "switchport mode 4: trunk with private-VLAN mode 1";
    bytes backups40(40, 7);
    const struct {
        const char *what;
        bytes blob_;
    } cases[] = {
        {"switchport mode 0", blob(SAP_CDM, cdm_item(1, 2, b8(0)))},
        {"switchport mode 6", blob(SAP_CDM, cdm_item(1, 2, b8(6)))},
        {"admin state 3", blob(SAP_CDM, cdm_item(2, 5, b8(3)))},
        {"two-byte command key", blob(SAP_CDM, tlv16({{1, {4, 4}}, {3, be32(9000)}}))},
        {"no command key", blob(SAP_CDM, tlv16({{3, be32(9000)}}))},
        {"undecodable MTU", blob(SAP_CDM, one_short(cdm_item(4, 3, be32(1500))))},
        {"undecodable storm", blob(SAP_CDM, one_short(storm(7, 1, 5)))},
        {"undecodable pinned sub-group", blob(SAP_HSW_MGR, one_short(tlv16({{1, b8(1)}, {2, b8(3)}})))},
        {"hsw_mgr item on a second key length", blob(SAP_HSW_MGR, tlv16({{1, {1, 1}}, {2, b8(3)}}))},
        {"40 backup ids", blob(SAP_VIM, pinning(2, backups40))},
        {"VIM item without key", blob(SAP_VIM, tlv16({{2, b8(2)}}))},
    };
    for (const auto &c : cases) {
        std::vector<answer> a = send_profile({blob(SAP_CDM, cdm_item(4, 3, be32(9000))), c.blob_});
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].status, NOT_TAKEN) << c.what;
        EXPECT_EQ(p->cfg.mtu, 1600u) << c.what;
        EXPECT_EQ(p->cfg.mode, 1) << c.what;
    }
    // Command key 3 (link-state trap) and an unknown key yield no item.
    EXPECT_EQ(send_profile({blob(SAP_CDM, tlv16({{1, b8(3)}})), blob(SAP_CDM, tlv16({{1, b8(42)}}))})[0].status, 0u);
    EXPECT_FALSE(p->present[1]);
}

// The VIM global word: auto purge, auto set-up and the switch-wide BPDU
// guard (operation 887); any VIM delete puts bits 0-2 back.
TEST_F(PortCfg, TheVimGlobalObjectSetsTheWordAndTheDataPathsBpduGuard)
{
    auto glb = [&](uint32_t word, uint8_t s) {
        return update({op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_GLOBAL, SAP_VIM, 1), md5_of(s),
                          blob(SAP_VIM, tlv16({{12, be32(word)}})))});
    };
    const struct {
        uint32_t word;
        int purge, setup;
        uint8_t bpdu;
    } cases[] = {{0, 0, 0, 0}, {4, 0, 0, 1}, {7, 1, 1, 1}, {0x0d, 1, 0, 1}};
    for (const auto &c : cases) {
        dpadbl::dp().calls.clear();
        ASSERT_EQ(glb(c.word, (uint8_t)c.word)[0].status, 0u);
        EXPECT_EQ(vim_glb_cfg, c.word);
        EXPECT_EQ(is_auto_config_purge_enabled(), c.purge) << c.word;
        EXPECT_EQ(is_auto_setup_enabled(), c.setup) << c.word;
        std::vector<dpadbl::call> b = dpadbl::calls_of(887);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].in, bytes{c.bpdu}) << c.word;
        EXPECT_EQ(b[0].flags, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT) << "the data path takes 887 in and out only";
    }
    dpadbl::dp().calls.clear();
    ASSERT_EQ(update({op(CDM_OID_OP_DEL, oid(CDM_OID_TYPE_GLOBAL, SAP_VIM, 1), md5_of(0x70), {})})[0].status, 0u);
    EXPECT_EQ(vim_glb_cfg, 0x0bu) << "bits 3-31 kept";
    ASSERT_EQ(dpadbl::calls_of(887).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(887)[0].in, bytes{0});
}

// The ethpm component: tag native stored even when the data path refuses;
// raising the recovery mask re-arms the ports already disabled for that
// cause (operations 1055 and 1056).
TEST_F(PortCfg, EthpmTagNativeAndErrorDisableSettings)
{
    auto ethpm = [&](uint8_t user_type, const bytes &data, uint8_t s) {
        return update({op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_GLOBAL, SAP_ETHPM, 1, user_type), md5_of(s),
                          blob(SAP_ETHPM, data))});
    };
    dpadbl::dp().fail[429] = 1;
    ASSERT_EQ(ethpm(1, tlv16({{1, be32(1)}}), 0x10)[0].status, 0u);
    EXPECT_EQ(global_config.tag_native_vlan, 1u);
    dpadbl::dp().fail.erase(429);

    // Ports 60 (cause 2) and 61 (cause 5) are error-disabled in the data path.
    uint32_t count = 2;
    dpadbl::dp().out_any[1055] = bytes((uint8_t *)&count, (uint8_t *)&count + 4);
    bytes recs(16, 0);
    recs[0] = 60;
    recs[4] = 2;
    recs[8] = 61;
    recs[12] = 5;
    dpadbl::dp().out_any[1056] = recs;
    ASSERT_EQ(ethpm(2, tlv16({{1, be32(0x1ffffff)}, {2, be32(1u << 2)}, {3, be32(10)}}), 0x20)[0].status, 0u);
    EXPECT_EQ(global_config.errdis_recover, 4u);
    EXPECT_EQ(global_config.errdis_interval, 10u);
    qk_errdis_rec_t *e = nullptr;
    ASSERT_EQ(qk_is_mem_errdis_recover_list(60, &e), 1);
    EXPECT_EQ(e->event, 2);
    EXPECT_EQ(e->counter, 10);
    EXPECT_EQ(e->max, 5);
    EXPECT_EQ(qk_is_mem_errdis_recover_list(61, nullptr), 0);
    qk_errdis_free_recover_list();
}

// Component data of length 0 is refused by each parse function before any
// decoder sees it: the decoders take a length of 0 as no bound and would
// read on into whatever follows (here a whole valid item).
TEST_F(PortCfg, ComponentDataOfLengthZeroIsRefused)
{
    uint32_t word = vim_glb_cfg, interval = global_config.errdis_interval;
    const struct {
        const char *what;
        qk_cfg_parse_fn parse;
        uint8_t oid_type, user_type;
        bytes data;
    } cases[] = {
        {"SAP 423", qk_parse_cdm_config, CDM_OID_TYPE_PROFILE, 0, cdm_item(4, 3, be32(9000))},
        {"SAP 175", qk_parse_ethpm_config, CDM_OID_TYPE_GLOBAL, 2,
         tlv16({{1, be32(0x1ffffff)}, {2, be32(4)}, {3, be32(interval + 7)}})},
        {"SAP 744", qk_parse_hsw_mgr_config, CDM_OID_TYPE_PROFILE, 0, tlv16({{1, b8(1)}, {2, b8(3)}})},
        {"SAP 403", qk_parse_vim_config, CDM_OID_TYPE_GLOBAL, 0, tlv16({{12, be32(word ^ 4)}})},
    };
    for (const auto &c : cases) {
        qk_profile_cfg prof{};
        cdm_od_op_t o{};
        o.cmd = CDM_OID_OP_ADD;
        o.oid.type = c.oid_type;
        o.oid.user_type = c.user_type;
        o.oid.id.num = 1;
        qk_cfg_holder h = {0, 0, &prof};
        EXPECT_NE(c.parse(c.data.data(), 0, &o, &h), 0) << c.what;
        EXPECT_EQ(prof.cfg.mtu, 0u) << c.what;
        EXPECT_EQ(prof.cfg.ctrl_pinning_id, 0u) << c.what;
    }
    EXPECT_EQ(vim_glb_cfg, word);
    EXPECT_EQ(global_config.errdis_interval, interval);
}

namespace {

std::vector<std::string> cfg_lines;

// Every log line while it lives, the port agent's debug level on.
struct cfg_log_capture {
    uint32_t saved = qk_debug_print_qkportagent, saved_file = qk_debug_log_file;
    explicit cfg_log_capture(uint32_t levels = 0xff)
    {
        cfg_lines.clear();
        qk_debug_log_file = 0;  // log lines go to the ring, where the forward sees them
        qk_debug_print_qkportagent = levels;
        qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
            cfg_lines.push_back(e->text);
            return 0;
        });
    }
    ~cfg_log_capture()
    {
        qk_log_set_forward(nullptr);
        qk_debug_print_qkportagent = saved;
        qk_debug_log_file = saved_file;
    }
    static size_t count(const std::string &l) { return (size_t)std::count(cfg_lines.begin(), cfg_lines.end(), l); }
    // Lines "<head><number><tail>": the traces that carry a fixed number.
    static size_t numbered(const std::string &head, const std::string &tail)
    {
        size_t n = 0;
        for (const std::string &l : cfg_lines) {
            if (l.size() <= head.size() + tail.size() || l.compare(0, head.size(), head) != 0 ||
                l.compare(l.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            std::string mid = l.substr(head.size(), l.size() - head.size() - tail.size());
            n += mid.find_first_not_of("0123456789") == std::string::npos;
        }
        return n;
    }
};

}  // namespace

// The item handlers' debug traces: each handler's name on entry and on
// completion, the shared VIM check's and copy's BPDU lines, the multicast
// storm item's rate lines on a copy, a removal and an interface's download.
TEST_F(PortCfg, ItemHandlersWriteTheirDebugTraces)
{
    ASSERT_EQ(send_profile({blob(SAP_ALIAS, alias_item(0, "web"))})[0].status, 0u);
    ASSERT_NE(with_port(), nullptr);
    {
        cfg_log_capture cap;
        ASSERT_EQ(send_profile({blob(SAP_ALIAS, alias_item(0, "web")), blob(SAP_CDM, cdm_item(4, 3, be32(9000))),
                                blob(SAP_CDM, storm(7, 1, 111)), blob(SAP_VIM, tlv16({{1, b8(5)}, {17, be32(1)}}))})[0]
                      .status,
                  0u);
        for (const char *fn : {"qk_is_port_mtu_changed", "qk_copy_port_mtu_cfg_change", "qk_copy_port_mtu",
                               "qk_is_port_storm_mcast_changed", "qk_copy_port_storm_mcast_for_dp"}) {
            EXPECT_EQ(cap.count(std::string(fn) + ":\n"), 1u) << fn;
            EXPECT_EQ(cap.count(std::string(fn) + ": done\n"), 1u) << fn;
        }
        EXPECT_EQ(cap.count("qk_bpdu_cfg_change here\n"), 1u);
        EXPECT_EQ(cap.count("in qk_vim_cfg_change\n"), 1u);
        EXPECT_EQ(cap.count("qk_vim_cfg_change: cfg_type = 54\n"), 1u);
        EXPECT_EQ(cap.numbered("qk_vim_cfg_change(", "): here\n"), 1u);
        EXPECT_EQ(cap.numbered("qk_copy_vim_cfg_change(", ") here\n"), 1u);
        EXPECT_EQ(cap.numbered("qk_copy_vim_cfg_change(", "):bpdu_guard\n"), 1u);
        EXPECT_EQ(cap.count("qk_copy_port_storm_mcast_cfg_change dst_cfg->mcast_rate 111\n"), 1u);
        EXPECT_EQ(cap.count("qk_copy_port_storm_mcast_cfg_change src_cfg->mcast_rate 111\n"), 1u);
        EXPECT_EQ(cap.count("qk_copy_port_storm_mcast_for_dp intf->config.mcast_rate 111\n"), 0u) << "a profile";
    }
    {
        cfg_log_capture cap;
        ASSERT_EQ(send_profile({blob(SAP_ALIAS, alias_item(0, "web"))})[0].status, 0u);
        EXPECT_EQ(cap.numbered("qk_copy_vim_cfg_change(", "): bpdu_guard deleted\n"), 1u);
        EXPECT_EQ(cap.count("qk_copy_port_storm_mcast_cfg_change DEL OPERATION\n"), 1u);
        EXPECT_EQ(cap.count("qk_copy_port_storm_mcast_cfg_change dst_cfg->mcast_rate 0\n"), 0u);
    }

    {
        // The BPDU check's entry line is an error-level line; the traces are not.
        cfg_log_capture cap(QKDEBUG_ERROR);
        ASSERT_EQ(send_profile({blob(SAP_ALIAS, alias_item(0, "web")), blob(SAP_VIM, tlv16({{1, b8(5)}, {17, be32(0)}}))})[0]
                      .status,
                  0u);
        EXPECT_EQ(cap.count("qk_bpdu_cfg_change here\n"), 1u);
        EXPECT_EQ(cap.count("in qk_vim_cfg_change\n"), 0u);
        EXPECT_EQ(cap.count("qk_is_port_mtu_changed:\n"), 0u);
    }

    constexpr uint32_t IFX = 0x1c000006;
    ASSERT_EQ(update({op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_INTF, SAP_CDM, IFX), md5_of(0x70),
                         intf(IFX, {blob(SAP_CDM, storm(7, 1, 222))}))})[0]
                  .status,
              0u);
    qk_interface_cfg *i = qk_find_intf_by_if_index(IFX);
    ASSERT_NE(i, nullptr);
    i->flags |= QK_CFG_FLAG_CHANGED;
    cfg_log_capture cap;
    ASSERT_EQ(qk_download_intf_to_dp(52, i), 0);
    EXPECT_EQ(cap.count("qk_copy_port_storm_mcast_for_dp intf->config.mcast_rate 222\n"), 1u);
    EXPECT_EQ(cap.count("qk_copy_port_storm_mcast_for_dp  dst->mcast_rate 222\n"), 1u);
}

// The capability bits print in their order, each name followed by a blank;
// bits outside the five print nothing.
TEST_F(PortCfg, CapabilityFlagsPrintTheirNames)
{
    const struct {
        uint32_t bits;
        const char *line;
    } cases[] = {
        {0x0a, "\tcapability: iscsi-mp l3-vservice \n"},
        {0x11f, "\tcapability: l3control iscsi-mp vxlan l3-vservice Multimac \n"},
        {0x100, "\tcapability: \n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        int rc = qk_print_capability_flags(c.bits);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(rc, 0);
    }
}

// The arrival of a profile or a network: a missing record, or a network
// that already has ports, is refused with -1 (the network's check reported
// as an assertion); an arrival that finds no waiting port answers 0.
TEST_F(PortCfg, ProfileAndNetworkArrivalsAnswerTheirResult)
{
    cfg_log_capture cap;
    EXPECT_EQ(qk_find_and_add_ports_to_prof(nullptr), -1);
    EXPECT_EQ(cap.count("DPA_INVALID_ARG qk_find_and_add_ports_to_prof: invalid args. \n"), 1u);
    ASSERT_EQ(send_profile({blob(SAP_ALIAS, alias_item(0, "web"))})[0].status, 0u);
    EXPECT_EQ(qk_find_and_add_ports_to_prof(qk_find_prof_by_ppid(5)), 0);

    qk_network_cfg *nw = qk_alloc_add_network("nw-guid-1", 7);
    ASSERT_NE(nw, nullptr);
    EXPECT_EQ(qk_find_and_add_ports_to_nw(nw), 0);
    qk_int32_list_add(&nw->port_list, 60);
    cfg_lines.clear();
    EXPECT_EQ(qk_find_and_add_ports_to_nw(nw), -1);
    EXPECT_EQ(cap.count("ASSERT  qk_find_and_add_ports_to_nw:  nw != NULL && nw->nw_guid != NULL && "
                        "qk_int32_list_count(&nw->port_list) == 0\n"),
              1u);
    EXPECT_EQ(cap.count("DPA_INVALID_ARG qk_find_and_add_ports_to_nw: invalid args. \n"), 1u);
    EXPECT_EQ(qk_find_and_add_ports_to_nw(nullptr), -1);
}

// Each VIM capability value sets its own byte and bit of the block and
// reports its item; a value outside 1..9 parses with no item.
TEST_F(PortCfg, VimCapabilityValuesSetTheirBitsAndItems)
{
    const struct {
        uint8_t value;
        uint32_t item;
        uint8_t capability;
        uint32_t loop_flags;
    } cases[] = {
        {1, 36, 0, 0},    {2, 13, 0x02, 0}, {3, 13, 0x04, 0}, {4, 13, 0x08, 0}, {5, 37, 0, 0},
        {6, 38, 0, 0x02}, {7, 38, 0, 0x04}, {8, 38, 0, 0x08}, {9, 13, 0x10, 0}, {10, 0, 0, 0},
    };
    for (const auto &c : cases) {
        qk_profile_cfg prof{};
        cdm_od_op_t o{};
        o.cmd = CDM_OID_OP_ADD;
        o.oid.type = CDM_OID_TYPE_PROFILE;
        o.oid.id.num = 1;
        qk_cfg_holder h = {0, 0, &prof};
        bytes data = tlv16({{1, b8(2)}, {2, b8(c.value)}});
        EXPECT_EQ(qk_parse_vim_config(data.data(), (uint32_t)data.size(), &o, &h), 0) << (int)c.value;
        EXPECT_EQ(h.cfg_type, c.item) << (int)c.value;
        const qk_prof_intf_cfg &b = prof.cfg;
        EXPECT_EQ(b.capability, c.capability) << (int)c.value;
        EXPECT_EQ(b.dis_loop_detect, c.loop_flags) << (int)c.value;
        EXPECT_EQ(b.uufb_disabled, c.value == 1) << (int)c.value;
        EXPECT_EQ(b.iscsi_mp, c.value == 2) << (int)c.value;
        EXPECT_EQ(b.vxlan, c.value == 3) << (int)c.value;
        EXPECT_EQ(b.l3_vservice, c.value == 4) << (int)c.value;
        EXPECT_EQ(b.auto_mac_learn_disabled, c.value == 5) << (int)c.value;
        EXPECT_EQ(b.multimac, c.value == 9) << (int)c.value;
    }
}

// A port leaving a profile: the last control (packet) uplink re-pins the
// internal port 10 (12) to no sub-group; another port, or a failed
// question, leaves it alone. A departing port of a profile with the
// l3-vservice capability leaves the data path's L3 service interfaces.
TEST_F(PortCfg, DetachHandlersRepinTheInternalPortsAndEndTheL3Service)
{
    qk_profile_cfg prof{};
    auto answer = [](uint16_t op, uint32_t key, uint32_t v) {
        dpadbl::dp().out[{op, key}] = bytes((uint8_t *)&v, (uint8_t *)&v + 4);
    };
    const struct {
        int (*detach)(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t);
        uint16_t op;
        uint32_t internal;
    } items[] = {{qk_port_ctrl_pinning_detach_hdlr, 1064, 10}, {qk_port_pkt_pinning_detach_hdlr, 1065, 12}};
    for (const auto &it : items) {
        for (uint32_t last : {0u, 2u, 1u}) {
            dpadbl::dp().calls.clear();
            answer(it.op, 21, last);
            EXPECT_EQ(it.detach(&prof, nullptr, nullptr, 21), 0);
            std::vector<dpadbl::call> c = dpadbl::calls_of(602);
            ASSERT_EQ(c.size(), last == 1 ? 1u : 0u) << it.op << " answered " << last;
            if (last == 1) {
                EXPECT_EQ(c[0].key, it.internal);
                ASSERT_EQ(c[0].in.size(), 128u);
                for (size_t i = 0; i < 128; i += 4)
                    EXPECT_EQ(rd32(c[0].in, i), 32u);
            }
        }
        dpadbl::dp().calls.clear();
        dpadbl::dp().fail[it.op] = 1;
        EXPECT_EQ(it.detach(&prof, nullptr, nullptr, 21), 0);
        EXPECT_TRUE(dpadbl::calls_of(602).empty());
        dpadbl::dp().fail.erase(it.op);
    }

    dpadbl::dp().calls.clear();
    prof.cfg.capability = 0x08;
    EXPECT_EQ(qk_capability_detach_hdlr(&prof, nullptr, nullptr, 60), 0);
    EXPECT_TRUE(dpadbl::calls_of(966).empty()) << "only the l3-vservice byte decides";
    prof.cfg.l3_vservice = 1;
    EXPECT_EQ(qk_capability_detach_hdlr(&prof, nullptr, nullptr, 60), 0);
    ASSERT_EQ(dpadbl::calls_of(966).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(966)[0].key, 60u);
    EXPECT_EQ(qk_capability_detach_hdlr(nullptr, nullptr, nullptr, 60), 1);
}
