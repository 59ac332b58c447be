// Encapsulation profiles and network segments on the recorded call channel:
// operation-870 requests byte for byte, the merge of service instances and
// the reconciliation, placeholders, the VLANs that follow the mappings, and
// the network-segment messages against fixed vectors (python3 struct).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agents/bd/bd_cfg.h"
#include "bd_env.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_download.h"
#include "core/dpa_api_server.h"
#include "dpa_doubles.h"
#include "nsmgr_msgs.h"
#include "qk_agent_heap.h"
#include "seg_bd_msgs.h"
#include <hsw/qk_dpa_indirect.h>

using namespace bdt;
using cdmt::tlv16;

namespace {

constexpr uint32_t SWBD_A = 5001, SWBD_B = 5002, PP = 7;
constexpr uint32_t SAP_NW = 890;

struct inst_def {
    uint32_t id;
    bool shut;
    std::vector<std::string> names;
};

struct rec_t {
    uint32_t vlan, swbd, op;
    bool operator==(const rec_t &) const = default;
};
struct req_t {
    uint32_t ltl;
    std::vector<rec_t> recs;
    uint32_t count_word;
};

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// The operation-870 requests since the last clear.
std::vector<req_t> requests()
{
    std::vector<req_t> out;
    for (const dpadbl::call &c : dpadbl::calls_of(QK_OP_CREATE_ENCAP_PROF_MAPPINGS)) {
        EXPECT_EQ(c.key, 0u);
        EXPECT_EQ(c.flags, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT);
        req_t r{le32(c.in, 0), {}, c.len};
        uint32_t n = le32(c.in, 4);
        EXPECT_EQ(c.in.size(), 8 + 12 * n) << "count word 12n + 8";
        for (uint32_t i = 0; i < n && 8 + 12 * (i + 1) <= c.in.size(); i++)
            r.recs.push_back({le32(c.in, 8 + 12 * i), le32(c.in, 12 + 12 * i), le32(c.in, 16 + 12 * i)});
        out.push_back(r);
    }
    return out;
}

std::vector<uint32_t> ltls_of(const std::vector<req_t> &rs)
{
    std::vector<uint32_t> l;
    for (const req_t &r : rs)
        l.push_back(r.ltl);
    return l;
}

qk_vxlan_cfg *configured_bd(const char *name, uint32_t swbd)
{
    qk_vxlan_cfg *x = qk_alloc_add_vxlan_cfg_entry(name);
    if (x)
        x->swbd = swbd;
    return x;
}

int set_profile(const char *name, uint32_t id, const std::vector<qk_encap_map_cfg> &maps)
{
    return qk_add_update_encap_profile_cfg(name, &id, maps.data(), (uint32_t)maps.size());
}

}  // namespace

class EncapTest : public BdTest {
protected:
    // A received port profile carrying the instances, merged into the stored one.
    void give(uint32_t pp_id, const std::vector<inst_def> &insts)
    {
        qk_profile_cfg *stored = qk_find_prof_by_ppid(pp_id);
        ASSERT_NE(stored, nullptr);
        auto *rx = static_cast<qk_profile_cfg *>(calloc(1, sizeof(qk_profile_cfg)));
        rx->pp_id = pp_id;
        if (!insts.empty()) {
            ASSERT_EQ(qk_int32_list_create_data(&rx->cfg.serv_inst_list, sizeof(void *), qk_serv_inst_mem_pool), 0);
        }
        for (const inst_def &d : insts) {
            auto *s = static_cast<qk_serv_inst *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_serv_inst)));
            memset(s, 0, sizeof *s);
            s->id = d.id;
            s->flags = d.shut ? (uint32_t)QK_SERV_INST_SHUT : 0u;
            if (!d.names.empty())
                qk_char_list_create_data(&s->encap_names, sizeof(void *), qk_encap_prof_name_mem_pool);
            for (const std::string &n : d.names) {
                auto *f = static_cast<uint32_t *>(qk_heap_alloc(qk_agent_heap, sizeof(uint32_t)));
                *f = 0;
                qk_char_list_add_data(&s->encap_names, n.c_str(), &f);
                s->num_encap_names++;
            }
            qk_int32_list_add_data(&rx->cfg.serv_inst_list, d.id, &s);
            rx->cfg.serv_inst_present++;
        }
        stored->present[QK_CFG_ENCAP_PROFILE] = rx->present[QK_CFG_ENCAP_PROFILE] = 1;
        EXPECT_EQ(qk_encap_prof_copy_cfg_change(CDM_OID_TYPE_PROFILE, stored, rx), 0);
        EXPECT_EQ(rx->cfg.serv_inst_present, 0u) << "every received instance moved or freed";
        free(rx);
    }
    // VLANs 10, 11, 20 and segments bdA, bdB configured; profile 7 whose
    // instance 1 names "ep1", on ports 60-62; then "ep1" {10, 11 to bdA, 20 to bdB}.
    void fabric()
    {
        ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), vlan_op(11, vlan_obj(1, 1), 2),
                            vlan_op(20, vlan_obj(1, 1), 3), prof_op(PP, {}, 4)}),
                  std::vector<uint32_t>({0, 0, 0, 0}));
        bd_a = configured_bd("bdA", SWBD_A);
        bd_b = configured_bd("bdB", SWBD_B);
        ASSERT_TRUE(bd_a && bd_b);
        give(PP, {{1, false, {"ep1"}}});
        for (uint32_t l : {60u, 61u, 62u})
            attach(PP, l);
        dpadbl::dp().calls.clear();
        ASSERT_EQ(set_profile("ep1", 1, ep1), 0);
    }
    std::vector<qk_encap_map_cfg> ep1 = {{"bdA", 10, SWBD_A}, {"bdA", 11, SWBD_A}, {"bdB", 20, SWBD_B}};
    qk_vxlan_cfg *bd_a = nullptr, *bd_b = nullptr;
};

// Each port of the profile gets one request with all three additions
// (count word 44); an unchanged profile sends nothing; a later port gets
// them at its attach; a change sends its deletions only, and a mapping
// held back for a missing VLAN goes out (20 bytes) when the VLAN arrives.
TEST_F(EncapTest, ProfileMappingsReachEveryPortOfItsProfiles)
{
    fabric();
    const std::vector<rec_t> all = {{10, SWBD_A, 0}, {11, SWBD_A, 0}, {20, SWBD_B, 0}};
    std::vector<req_t> r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62}));
    for (const req_t &q : r) {
        EXPECT_EQ(q.recs, all);
        EXPECT_EQ(q.count_word, 44u);
    }
    EXPECT_EQ(created(), std::vector<uint32_t>({10, 11, 20})) << "the mapped VLANs now have users";

    dpadbl::dp().calls.clear();
    ASSERT_EQ(set_profile("ep1", 1, ep1), 0);
    EXPECT_TRUE(requests().empty()) << "a profile re-sent unchanged sends nothing";

    attach(PP, 63);
    r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({63}));
    EXPECT_EQ(r[0].recs, all);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(set_profile("ep1", 1, {{"bdA", 10, SWBD_A}, {"bdB", 20, SWBD_B}, {"bdA", 30, SWBD_A}}), 0);
    r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62, 63}));
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{11, SWBD_A, 1}})) << "VLAN 30 is not configured: held back";
    qk_encap_profile_cfg *p = qk_find_encap_profile_cfg("ep1");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qk_find_encap_profile_mapping(p, 30)->flags, QK_ENCAP_MAP_NO_VLAN);
    EXPECT_EQ(p->num_mappings, 3u);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({vlan_op(30, vlan_obj(1, 1), 9)}), std::vector<uint32_t>({0}));
    r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62, 63}));
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{30, SWBD_A, 0}}));
    EXPECT_EQ(r[0].count_word, 20u);
    EXPECT_EQ(qk_find_encap_profile_mapping(p, 30)->flags, 0u);
}

// A segment going away withdraws every mapping to it, not only the first
// one met; coming back re-sends them all.
TEST_F(EncapTest, ASegmentComingAndGoingMovesEveryMappingToIt)
{
    fabric();
    qk_encap_profile_cfg *p = qk_find_encap_profile_cfg("ep1");
    dpadbl::dp().calls.clear();
    qk_push_encap_prof_mappings_of_vxlan(bd_a, 1);
    std::vector<req_t> r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62}));
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{10, SWBD_A, 1}, {11, SWBD_A, 1}}));
    EXPECT_EQ(qk_find_encap_profile_mapping(p, 10)->flags, QK_ENCAP_MAP_NO_BD);
    EXPECT_EQ(qk_find_encap_profile_mapping(p, 11)->flags, QK_ENCAP_MAP_NO_BD);
    EXPECT_EQ(qk_find_encap_profile_mapping(p, 20)->flags, 0u);

    dpadbl::dp().calls.clear();
    qk_push_encap_prof_mappings_of_vxlan(bd_a, 0);
    r = requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{10, SWBD_A, 0}, {11, SWBD_A, 0}}));
    EXPECT_EQ(qk_find_encap_profile_mapping(p, 11)->flags, 0u);
}

// Profile names match whole (ignoring case): "web" is not "web-tier",
// neither in the table nor when a received instance is merged.
TEST_F(EncapTest, ProfileNamesMatchWholeNotByPrefix)
{
    ASSERT_EQ(statuses({prof_op(PP, {}, 1)}), std::vector<uint32_t>({0}));
    ASSERT_EQ(set_profile("web-tier", 3, {}), 0);
    EXPECT_EQ(qk_find_encap_profile_cfg("web"), nullptr);
    // Also within one bucket: a longer name hashed next to "web".
    const char *web_key = "web";
    int32_t b = qk_encap_profile_cfg_table->hash(qk_encap_profile_cfg_table, web_key, 3);
    std::string twin;
    for (int i = 0; twin.empty() && i < 10000; i++) {
        std::string c = "web-" + std::to_string(i) + "-tier";
        if (qk_encap_profile_cfg_table->hash(qk_encap_profile_cfg_table, c.c_str(), (uint32_t)c.size()) == b)
            twin = c;
    }
    ASSERT_FALSE(twin.empty());
    ASSERT_EQ(set_profile(twin.c_str(), 4, {}), 0);
    EXPECT_EQ(qk_find_encap_profile_cfg("web"), nullptr);
    qk_delete_encap_profile_cfg(twin.c_str());
    EXPECT_EQ(qk_find_encap_profile_cfg("web-tier-2"), nullptr);
    EXPECT_NE(qk_find_encap_profile_cfg("WEB-TIER"), nullptr);

    give(PP, {{1, false, {"web-tier"}}});
    qk_encap_profile_cfg *tier = qk_find_encap_profile_cfg("web-tier");
    EXPECT_EQ(qk_int32_list_find(&tier->assoc_list, PP), 1);
    give(PP, {{1, false, {"web"}}});
    EXPECT_EQ(qk_int32_list_find(&tier->assoc_list, PP), 0) << "web-tier was dropped";
    qk_encap_profile_cfg *web = qk_find_encap_profile_cfg("web");
    ASSERT_NE(web, nullptr) << "a placeholder for the new name";
    EXPECT_EQ(web->id, 0u);
    EXPECT_EQ(qk_int32_list_find(&web->assoc_list, PP), 1);
    qk_serv_inst *s = nullptr;
    ASSERT_TRUE(qk_int32_list_get_data(&qk_find_prof_by_ppid(PP)->cfg.serv_inst_list, 1, &s));
    EXPECT_EQ(s->num_encap_names, 1u);
    EXPECT_TRUE(qk_char_list_get_data(&s->encap_names, "web", nullptr));
    EXPECT_FALSE(qk_char_list_get_data(&s->encap_names, "web-tier", nullptr));

    give(PP, {{1, false, {"WEB"}}});
    EXPECT_EQ(s->flags, 0u) << "a name differing in case only is the same name";
    // The stored name is the shorter one now.
    give(PP, {{1, false, {"web-tier"}}});
    EXPECT_EQ(qk_int32_list_find(&tier->assoc_list, PP), 1);
    EXPECT_EQ(qk_int32_list_find(&web->assoc_list, PP), 0);
    EXPECT_EQ(s->num_encap_names, 1u);
    EXPECT_TRUE(qk_char_list_get_data(&s->encap_names, "web-tier", nullptr));
}

// Shutting the instance withdraws the mappings from every port, a profile
// change meanwhile skips the profile's ports, activating sends them all.
TEST_F(EncapTest, ShuttingAndActivatingAnInstance)
{
    fabric();
    dpadbl::dp().calls.clear();
    give(PP, {{1, true, {"ep1"}}});
    std::vector<req_t> r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62}));
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{10, SWBD_A, 1}, {11, SWBD_A, 1}, {20, SWBD_B, 1}}));

    dpadbl::dp().calls.clear();
    ASSERT_EQ(set_profile("ep1", 1, {{"bdA", 10, SWBD_A}, {"bdA", 11, SWBD_A}}), 0);
    EXPECT_TRUE(requests().empty()) << "the shut profile's ports are left out";

    give(PP, {{1, false, {"ep1"}}});
    r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62}));
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{10, SWBD_A, 0}, {11, SWBD_A, 0}}));
    qk_serv_inst *s = nullptr;
    ASSERT_TRUE(qk_int32_list_get_data(&qk_find_prof_by_ppid(PP)->cfg.serv_inst_list, 1, &s));
    EXPECT_EQ(s->flags, 0u);
}

// A removed instance sends its deletions and is freed with its names; a
// removed shut instance sends nothing.
TEST_F(EncapTest, ARemovedInstanceIsWithdrawnAndFreed)
{
    fabric();
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    give(PP, {{1, false, {"ep1"}}, {2, false, {"ep1", "other"}}});
    dpadbl::dp().calls.clear();
    give(PP, {{1, false, {"ep1"}}});
    std::vector<req_t> r = requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{10, SWBD_A, 1}, {11, SWBD_A, 1}, {20, SWBD_B, 1}}));
    qk_profile_cfg *pp = qk_find_prof_by_ppid(PP);
    EXPECT_EQ(pp->cfg.serv_inst_present, 1u);
    EXPECT_EQ(qk_int32_list_find(&pp->cfg.serv_inst_list, 2), 0);
    // What stays: the placeholder "other" made for instance 2.
    qk_encap_profile_cfg *other = qk_find_encap_profile_cfg("other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(qk_int32_list_count(&other->assoc_list), 0u);
    qk_hash_tbl_remove(qk_encap_profile_cfg_table, "other", 5);
    qk_free_encap_profile_cfg_entry(other);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_agent_heap), before) << "the instance and its names are freed";

    give(PP, {{1, false, {"ep1"}}, {2, true, {"ep1"}}});
    dpadbl::dp().calls.clear();
    give(PP, {{1, false, {"ep1"}}});
    EXPECT_TRUE(requests().empty());
}

// A leaving port is sent its deletions; the last one leaving deletes the
// mapped VLANs nothing else uses (operation 620).
TEST_F(EncapTest, TheLastPortLeavingDeletesTheMappedVlans)
{
    fabric();
    dpadbl::dp().calls.clear();
    detach(PP, 60);
    detach(PP, 61);
    std::vector<req_t> r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61}));
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{10, SWBD_A, 1}, {11, SWBD_A, 1}, {20, SWBD_B, 1}}));
    EXPECT_TRUE(destroyed().empty());
    detach(PP, 62);
    EXPECT_EQ(destroyed(), std::vector<uint32_t>({10, 11, 20}));
}

// Mappings the agent cannot hold are left out (VLAN 0, 4095, 5000, no
// bridge-domain name); a VLAN named twice keeps its first mapping; a
// name that does not fit is refused; unknown VLAN and segment make
// placeholders and nothing is sent for them.
TEST_F(EncapTest, BadMappingsAreLeftOutAndPlaceholdersHoldTheRest)
{
    ASSERT_EQ(set_profile("ep2", 2,
                          {{"bdA", 0, SWBD_A}, {"bdA", 4095, SWBD_A}, {"bdA", 5000, SWBD_A}, {"", 12, SWBD_A},
                           {nullptr, 13, SWBD_A}, {"bdA", 14, SWBD_A}, {"bdB", 14, SWBD_B}}),
              0);
    qk_encap_profile_cfg *p = qk_find_encap_profile_cfg("ep2");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->num_mappings, 1u);
    EXPECT_EQ(bmp4096_bitcount(&p->vlan_bmp), 1);
    qk_encap_profile_mapping *m = qk_find_encap_profile_mapping(p, 14);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->swbd, SWBD_A) << "the first mapping of VLAN 14";
    EXPECT_EQ(m->flags, QK_ENCAP_MAP_NO_VLAN | QK_ENCAP_MAP_NO_BD);
    EXPECT_EQ(qk_find_vlan_cfg(14)->flags, QK_VLAN_NOT_ON_CPM);
    ASSERT_NE(m->vxlan_cfg, nullptr);
    EXPECT_EQ(m->vxlan_cfg->flags, QK_VXLAN_NOT_ON_CPM);
    EXPECT_EQ(m->vxlan_cfg->swbd, SWBD_A);
    EXPECT_EQ(qk_find_vlan_cfg(4095), nullptr);

    std::string long_name(128, 'n');
    EXPECT_EQ(set_profile(long_name.c_str(), 3, {}), -1);
    EXPECT_EQ(set_profile(long_name.substr(0, 127).c_str(), 3, {}), 0);

    // Deleting the unused profile frees it and its placeholder segment.
    qk_delete_encap_profile_cfg("ep2");
    EXPECT_EQ(qk_find_encap_profile_cfg("ep2"), nullptr);
    qk_vxlan_cfg *x = nullptr;
    EXPECT_NE(qk_hash_tbl_read(qk_vxlan_cfg_table, "bdA", 3, &x), 0);
    EXPECT_TRUE(qk_find_vlan_cfg(14) != nullptr) << "the VLAN entry stays";
}

// The network-segment message: fixed vectors (python3 struct) decoded into
// the network record; the allowed set's wire bits are least significant
// first; names are cut to their fields.
TEST_F(EncapTest, NetworkSegmentsDecodeIntoTheNetworkRecord)
{
    const std::vector<uint8_t> access = {0, 0, 0, 3, 0, 1, 0, 4, 0, 0, 0, 1, 0, 2, 0, 2, 0x01, 0x2c, 0, 6, 0, 1, 1};
    const std::vector<uint8_t> bd = {0, 0, 0, 2, 0, 1, 0, 4, 0, 0, 0, 2, 0, 3, 0, 4, 'b', 'd', 'A', 0};
    qk_network_cfg nw{};
    qk_cfg_holder h{0, 0, &nw};
    cdm_od_op_t op{};
    op.cmd = 1;
    op.oid.type = CDM_OID_TYPE_NETWORK;
    ASSERT_EQ(qk_parse_network_config(access.data(), (uint32_t)access.size(), &op, &h), 0);
    EXPECT_EQ(h.cfg_type, QK_CFG_ACCESS_VLAN);
    EXPECT_EQ(nw.access_vlan, 300);
    EXPECT_EQ(nw.pp_override, 1);

    configured_bd("bdA", SWBD_A);
    h.cfg_type = 0;
    ASSERT_EQ(qk_parse_network_config(bd.data(), (uint32_t)bd.size(), &op, &h), 0);
    EXPECT_EQ(h.cfg_type, QK_CFG_ACCESS_VXLAN);
    EXPECT_EQ(nw.swbd, SWBD_A);
    ASSERT_NE(nw.bd_name, nullptr);
    EXPECT_STREQ(nw.bd_name, "bdA");
    // A second bridge-domain blob replaces the stored name (the old one freed).
    const std::vector<uint8_t> bd2 = {0, 0, 0, 2, 0, 1, 0, 4, 0, 0, 0, 2, 0, 3, 0, 4, 'b', 'd', 'C', 0};
    uint32_t used = qk_heap_get_bytes_used_internal(qk_agent_heap);
    ASSERT_EQ(qk_parse_network_config(bd2.data(), (uint32_t)bd2.size(), &op, &h), 0);
    EXPECT_STREQ(nw.bd_name, "bdC");
    EXPECT_EQ(nw.swbd, SWBD_A) << "a forward reference keeps the swbd";
    EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_agent_heap), used);

    // 16 bytes of set: byte 1 = 0x01 is VLAN 8; nothing above 127.
    std::vector<uint8_t> short_set(16);
    short_set[1] = 0x01;
    short_set[15] = 0x80;
    std::vector<uint8_t> allowed = tlv16({{1, cdmt::be32(3)}, {4, short_set}});
    h.cfg_type = 0;
    ASSERT_EQ(qk_parse_network_config(allowed.data(), (uint32_t)allowed.size(), &op, &h), 0);
    EXPECT_EQ(h.cfg_type, QK_CFG_ALLOWED_VLANS);
    ASSERT_NE(nw.allowed_vlans, nullptr);
    auto *set = reinterpret_cast<const bmp4096 *>(nw.allowed_vlans);
    EXPECT_EQ(bmp4096_bitcount(set), 2);
    EXPECT_TRUE(bmp4096_is_bit_set(set, 8));
    EXPECT_TRUE(bmp4096_is_bit_set(set, 127));
    // The converter clears the set first: a VLAN above the value's bytes goes.
    nsmgr_cdm_cfg_t direct;
    nsmgr_cdm_cfg_default_init(&direct, sizeof direct);
    bmp4096_set_bit(&direct.vlan_bitmap, 200);
    ASSERT_EQ(nsmgr_cdm_cfg_vlan_bitmap_to_struct(&direct, short_set.data(), (uint32_t)short_set.size(), 0), 0);
    EXPECT_EQ(bmp4096_bitcount(&direct.vlan_bitmap), 2);
    EXPECT_FALSE(bmp4096_is_bit_set(&direct.vlan_bitmap, 200));

    // Segment type 4: logged, accepted, only the override byte copied.
    std::vector<uint8_t> bad = tlv16({{1, cdmt::be32(4)}, {6, {0}}});
    h.cfg_type = 0;
    EXPECT_EQ(qk_parse_network_config(bad.data(), (uint32_t)bad.size(), &op, &h), 0);
    EXPECT_EQ(h.cfg_type, 0u);
    EXPECT_EQ(nw.pp_override, 0);
    EXPECT_EQ(nw.access_vlan, 300);

    op.oid.type = CDM_OID_TYPE_PROFILE;
    EXPECT_EQ(qk_parse_network_config(bd.data(), (uint32_t)bd.size(), &op, &h), 0x419E0001);
    op.cmd = CDM_OID_OP_DEL;
    EXPECT_EQ(qk_parse_network_config(nullptr, 0, &op, &h), 0);
    EXPECT_EQ(h.cfg_type, 8u);
    qk_heap_free(qk_agent_heap, nw.bd_name);
    qk_heap_free(qk_agent_heap, nw.allowed_vlans);
}

TEST_F(EncapTest, NetworkSegmentMessageEncodesAndCutsNames)
{
    nsmgr_cdm_cfg_t s;
    nsmgr_cdm_cfg_default_init(&s, sizeof s);
    s.segment_type = 3;
    bmp4096_set_bit(&s.vlan_bitmap, 10);
    void *buf = nullptr;
    uint32_t blen = 0, n = 0;
    ASSERT_EQ(nsmgr_cdm_cfg_to_tlv(&s, &buf, &blen, 0, &n, 0), 0);
    std::vector<uint8_t> out((uint8_t *)buf, (uint8_t *)buf + n);
    tlvu_free(buf);
    // python3: struct.pack('>I', 5) ... TLV 1 (4), TLV 2 (2), TLV 4 (512), TLV 3 (1), TLV 5 (1), TLV 6 (1).
    ASSERT_EQ(out.size(), 4u + 8 + 6 + 516 + 5 + 5 + 5);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 22),
              std::vector<uint8_t>({0, 0, 0, 6, 0, 1, 0, 4, 0, 0, 0, 3, 0, 2, 0, 2, 0, 0, 0, 4, 2, 0}));
    std::vector<uint8_t> bits(out.begin() + 22, out.begin() + 22 + 512);
    std::vector<uint8_t> want(512);
    want[1] = 0x04;  // VLAN 10
    EXPECT_EQ(bits, want);

    std::string bd(200, 'b'), ep(300, 'e');
    std::vector<uint8_t> names = tlv16({{1, cdmt::be32(2)}, {3, cdmt::str0(bd)}, {5, cdmt::str0(ep)}});
    nsmgr_cdm_cfg_t *d = nullptr;
    ASSERT_EQ(nsmgr_cdm_cfg_to_struct(&d, names.data(), (int)names.size(), 0), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->bridge_domain), bd.substr(0, 127));
    EXPECT_EQ(std::string(d->encap_profile), ep.substr(0, 255));
    qk_heap_free(qk_agent_heap, d);
}

// A deleted network's id leaves the VLAN entries its set names; VLANs
// without entries are passed over; nothing is created or deleted.
TEST_F(EncapTest, ADeletedNetworkDropsItsReferencesOnly)
{
    qk_vlan_cfg *v10 = qk_alloc_add_vlan_cfg_entry(10), *v30 = qk_alloc_add_vlan_cfg_entry(30);
    qk_vlan_cfg *v1 = qk_alloc_add_vlan_cfg_entry(1), *v40 = qk_alloc_add_vlan_cfg_entry(40);
    qk_vxlan_cfg *a = configured_bd("bdA", SWBD_A);
    qk_int32_list_add(&v1->nw_list, 4);
    qk_int32_list_add(&v40->nw_list, 4);
    qk_int32_list_add(&a->nw_list, 4);
    qk_int32_list_add(&v10->nw_list, 4);
    qk_int32_list_add(&v30->nw_list, 4);
    qk_int32_list_add(&v30->nw_list, 5);
    auto *set = static_cast<qk_cfg_vlan_bmp_t *>(calloc(1, sizeof(qk_cfg_vlan_bmp_t)));
    bmp4096_init(reinterpret_cast<bmp4096 *>(set));
    for (int v : {1, 10, 20, 30})
        bmp4096_set_bit(reinterpret_cast<bmp4096 *>(set), v);
    char name[] = "bdA";
    qk_network_cfg nw{};
    nw.nw_id = 4;
    nw.allowed_vlans = set;
    nw.present[QK_CFG_ALLOWED_VLANS] = 1;
    nw.access_vlan = 40;
    nw.present[QK_CFG_ACCESS_VLAN] = 1;
    nw.bd_name = name;
    nw.present[QK_CFG_ACCESS_VXLAN] = 1;
    dpadbl::dp().calls.clear();
    qk_bd_remove_nw_ref(&nw);
    EXPECT_EQ(qk_int32_list_count(&v1->nw_list), 0u) << "VLAN 1 included";
    EXPECT_EQ(qk_int32_list_count(&v40->nw_list), 0u) << "the access VLAN";
    EXPECT_EQ(qk_int32_list_count(&a->nw_list), 0u) << "the bridge domain";
    EXPECT_EQ(qk_int32_list_count(&v10->nw_list), 0u);
    EXPECT_EQ(qk_int32_list_count(&v30->nw_list), 1u);
    EXPECT_EQ(qk_find_vlan_cfg(20), nullptr);
    EXPECT_TRUE(dpadbl::dp().calls.empty());
    free(set);
}

// A network object through the configuration agent: its access VLAN takes
// the network's reference, its delete drops it and touches nothing else.
TEST_F(EncapTest, ANetworkObjectReferencesItsVlanUntilDeleted)
{
    auto nw_op = [](uint8_t cmd, uint8_t seed) {
        return cdmt::op(cmd, cdmt::oid_str(CDM_OID_TYPE_NETWORK, SAP_NW, "net-a"), cdmt::md5_of(seed),
                        cmd == CDM_OID_OP_DEL ? cdmt::bytes{}
                                              : cdmt::blob(SAP_NW, tlv16({{1, cdmt::be32(1)}, {2, {0, 10}}})));
    };
    ASSERT_EQ(statuses({vlan_op(10, vlan_obj(1, 1), 1), nw_op(CDM_OID_OP_ADD, 2)}), std::vector<uint32_t>({0, 0}));
    qk_network_cfg *nw = qk_find_nw_by_guid("net-a");
    ASSERT_NE(nw, nullptr);
    EXPECT_EQ(nw->access_vlan, 10);
    EXPECT_EQ(qk_int32_list_count(&qk_find_vlan_cfg(10)->nw_list), 1u);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({nw_op(CDM_OID_OP_DEL, 3)}), std::vector<uint32_t>({0}));
    EXPECT_EQ(qk_find_nw_by_guid("net-a"), nullptr);
    EXPECT_EQ(qk_int32_list_count(&qk_find_vlan_cfg(10)->nw_list), 0u);
    EXPECT_TRUE(created().empty() && destroyed().empty());
}

// A received profile carrying service instances is marked changed for the
// merge; one without them is left to the record copy.
TEST_F(EncapTest, AProfileWithServiceInstancesIsMergedWheneverItArrives)
{
    auto *rx = static_cast<qk_profile_cfg *>(calloc(1, sizeof(qk_profile_cfg)));
    qk_cfg_holder h{0, 0, rx};
    rx->present[QK_CFG_ENCAP_PROFILE] = 1;
    EXPECT_EQ(qk_is_encap_prof_changed(CDM_OID_TYPE_PROFILE, nullptr, &h), 0);
    EXPECT_EQ(rx->config_change[QK_CFG_ENCAP_PROFILE], 0);
    rx->cfg.serv_inst_present = 1;
    EXPECT_EQ(qk_is_encap_prof_changed(CDM_OID_TYPE_PROFILE, nullptr, &h), 0);
    EXPECT_EQ(rx->config_change[QK_CFG_ENCAP_PROFILE], QK_CFG_OPER_ADD);
    free(rx);
}

// A profile updated without the instances it held loses them: the item is
// copied as removed and its mappings are withdrawn from the ports.
TEST_F(EncapTest, AnUpdateWithoutInstancesRemovesTheStoredOnes)
{
    fabric();
    dpadbl::dp().calls.clear();
    ASSERT_EQ(statuses({prof_op(PP, {}, 5)}), std::vector<uint32_t>({0}));
    qk_profile_cfg *pp = qk_find_prof_by_ppid(PP);
    ASSERT_NE(pp, nullptr);
    EXPECT_EQ(pp->cfg.serv_inst_present, 0u);
    EXPECT_EQ(qk_int32_list_find(&pp->cfg.serv_inst_list, 1), 0) << "gone";
    std::vector<req_t> r = requests();
    ASSERT_EQ(r.size(), 3u) << "each port of the profile";
    EXPECT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62}));
    std::vector<dpadbl::call> d = dpadbl::calls_of(819);
    ASSERT_EQ(d.size(), 1u);
    qk_cfg_for_dp_t rec;
    memcpy(&rec, d[0].in.data(), sizeof rec);
    EXPECT_EQ(rec.config_change[QK_CFG_ENCAP_PROFILE], 0) << "the removal is the daemon's copy, not a download flag";
}

// The port arrays of an encapsulation profile: every port of each profile
// naming it, a profile where it is shut left out, the uplink variant only
// the leading uplinks; the uplink profile is the first uplink's from LTL
// 18 on; port lists read and shrink by pp_id.
TEST_F(EncapTest, PortListsTheUplinkProfileAndAnEncapsulationsPortArrays)
{
    fabric();
    qk_profile_cfg *up = qk_alloc_add_profile(8);
    for (uint32_t l : {20u, 21u, 70u, 1040u})
        qk_int32_list_add(&up->port_list, l);
    give(8, {{1, false, {"ep1"}}});
    qk_int32_list_add(&qk_alloc_add_profile(9)->port_list, 80);
    give(9, {{1, true, {"ep1"}}});
    qk_encap_profile_cfg *ep = qk_find_encap_profile_cfg("ep1");
    ASSERT_NE(ep, nullptr);
    ASSERT_EQ(qk_int32_list_count(&ep->assoc_list), 3u);
    EXPECT_EQ(qk_get_encap_prof_state_in_pp(ep, &qk_find_prof_by_ppid(9)->cfg) & QK_SERV_INST_SHUT,
              (uint32_t)QK_SERV_INST_SHUT);
    uint32_t arr[16] = {15};
    qk_populate_dp_encap_port_list_per_ep(ep, arr);
    EXPECT_EQ(std::vector<uint32_t>(arr + 1, arr + 9), (std::vector<uint32_t>{60, 61, 62, 20, 21, 70, 1040, 0}));
    uint32_t eth[16] = {15};
    qk_populate_dp_eth_encap_port_list_per_ep(ep, eth);
    EXPECT_EQ(std::vector<uint32_t>(eth + 1, eth + 4), (std::vector<uint32_t>{20, 21, 0}));

    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_get_uplink_profile(), nullptr);
    std::vector<uint32_t> asked;
    for (const dpadbl::call &c : dpadbl::calls_of(797))
        asked.push_back(c.key);
    ASSERT_EQ(asked.size(), 32u);
    EXPECT_EQ(asked.front(), 18u);
    EXPECT_EQ(asked.back(), 49u);
    dpadbl::dp().out[{797, 19}] = fwt::le32(99);  // no such profile
    dpadbl::dp().out[{797, 20}] = fwt::le32(8);
    dpadbl::dp().out[{797, 21}] = fwt::le32(7);
    EXPECT_EQ(qk_get_uplink_profile(), up);

    EXPECT_EQ(qk_get_prof_portlist(8), &up->port_list);
    EXPECT_EQ(qk_get_prof_portlist(10), nullptr);
    EXPECT_EQ(qk_get_prof_portlist(qk_alloc_add_profile(10)->pp_id), nullptr) << "no ports";
    qk_remove_port_from_pp_id(8, 21);
    qk_remove_port_from_pp_id(11, 20);  // no such profile
    EXPECT_EQ(qk_int32_list_count(&up->port_list), 3u);
    EXPECT_EQ(qk_int32_list_find(&up->port_list, 21), 0);
}

// On the VXLAN gateway card (operation 815 answers 244): deletions leave the
// VLANs in the data path, and the bridge domains of the deleted records
// that nothing else uses leave it after the requests (once each); a shut
// instance holds its profile's mappings back, also from a segment coming
// back, until it is activated; a name removed from a shut instance sends
// nothing and frees the profile's unused segments.
TEST_F(EncapTest, OnTheGatewayDeletionsLeaveVlansAndFreeUnusedSegmentsAfterward)
{
    auto prev = dpadbl::dp().answer;
    dpadbl::dp().answer = [prev](const dpadbl::call &c, void *b1, uint32_t l1, void *b2, uint32_t l2, uint32_t *st) {
        if (c.opcode != QK_OP_CARD_GET_TYPE)
            return prev(c, b1, l1, b2, l2, st);
        uint32_t type = QK_CARD_TYPE_VXLAN_GW;
        if (b1 && l1 >= 4)
            memcpy(b1, &type, 4);
        *st = 0;
        return true;
    };
    fabric();
    ASSERT_EQ(qk_update_vsn_to_vxlan("bdB", 4, 1), 0) << "a service node keeps bdB";
    ASSERT_TRUE(bd_a->flags & QK_VXLAN_CREATED_ON_DP);
    auto destroys_of = [](uint32_t swbd) {
        std::vector<size_t> at;
        const std::vector<dpadbl::call> &all = dpadbl::dp().calls;
        for (size_t i = 0; i < all.size(); i++)
            if (all[i].opcode == QK_OP_DESTROY_HWBD_FOR_SWBD && all[i].key == swbd)
                at.push_back(i);
        return at;
    };
    auto last_870 = []() {
        size_t last = 0;
        const std::vector<dpadbl::call> &all = dpadbl::dp().calls;
        for (size_t i = 0; i < all.size(); i++)
            if (all[i].opcode == QK_OP_CREATE_ENCAP_PROF_MAPPINGS)
                last = i;
        return last;
    };

    dpadbl::dp().calls.clear();
    give(PP, {{1, false, {"other"}}});
    std::vector<req_t> r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62}));
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{10, SWBD_A, 1}, {11, SWBD_A, 1}, {20, SWBD_B, 1}}));
    EXPECT_TRUE(destroyed().empty()) << "the VLANs stay";
    std::vector<size_t> d = destroys_of(SWBD_A);
    ASSERT_EQ(d.size(), 1u) << "bdA, in two records, leaves once";
    EXPECT_GT(d[0], last_870()) << "after the requests";
    EXPECT_TRUE(destroys_of(SWBD_B).empty()) << "bdB is in use";

    give(PP, {{1, false, {"ep1"}}});
    qk_encap_profile_cfg *p = qk_find_encap_profile_cfg("ep1");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(bd_a->flags & QK_VXLAN_CREATED_ON_DP);
    give(PP, {{1, true, {"ep1"}}});
    EXPECT_EQ(p->mappings_held, 1);
    EXPECT_TRUE(bd_a->flags & QK_VXLAN_CREATED_ON_DP) << "the shut profile's ports still use it";
    dpadbl::dp().calls.clear();
    qk_push_encap_prof_mappings_of_vxlan(bd_a, 0);
    EXPECT_TRUE(requests().empty()) << "held back";
    give(PP, {{1, false, {"ep1"}}});
    EXPECT_EQ(p->mappings_held, 0);
    dpadbl::dp().calls.clear();
    qk_push_encap_prof_mappings_of_vxlan(bd_a, 0);
    EXPECT_EQ(requests().size(), 3u);

    give(PP, {{1, true, {"ep1"}}});
    dpadbl::dp().calls.clear();
    give(PP, {{1, true, {"other"}}});
    EXPECT_TRUE(requests().empty()) << "a shut instance sends nothing";
    EXPECT_EQ(destroys_of(SWBD_A).size(), 1u) << "bdA unused now";
    EXPECT_TRUE(destroys_of(SWBD_B).empty());
    EXPECT_EQ(p->mappings_held, 1);

    ASSERT_EQ(set_profile("ep2", 2, {{"bdA", 10, SWBD_A}}), 0);
    give(PP, {{1, true, {"other"}}, {2, true, {"ep2"}}});
    EXPECT_EQ(qk_find_encap_profile_cfg("ep2")->mappings_held, 1) << "a new shut instance holds its profile back";
}

// The mapping count is an upper bound: every name of every instance, a
// profile named twice counted twice, a name without a profile as 0. An
// update giving a mapped VLAN another segment keeps the old mapping. A
// profile deleted while named withdraws its mappings from the ports and
// stays, empty, with its id. Operations 10 and 12 answer 0 and write
// nothing.
TEST_F(EncapTest, ADeletedProfileStillNamedStaysEmptyAndTheCountIsAnUpperBound)
{
    fabric();
    qk_profile_cfg *pp = qk_find_prof_by_ppid(PP);
    EXPECT_EQ(qk_get_encap_prof_mapping_count(&pp->cfg), 3u);
    give(PP, {{1, false, {"ep1"}}, {2, true, {"ep1", "none"}}});
    EXPECT_EQ(qk_get_encap_prof_mapping_count(&pp->cfg), 6u);
    EXPECT_EQ(qk_get_encap_prof_mapping_count(nullptr), 0u);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(set_profile("ep1", 1, {{"bdB", 10, SWBD_B}, {"bdA", 11, SWBD_A}, {"bdB", 20, SWBD_B}}), 0);
    qk_encap_profile_cfg *p = qk_find_encap_profile_cfg("ep1");
    EXPECT_EQ(qk_find_encap_profile_mapping(p, 10)->swbd, SWBD_A) << "the old mapping stays";
    EXPECT_TRUE(requests().empty());

    dpadbl::dp().calls.clear();
    qk_delete_encap_profile_cfg("ep1");
    std::vector<req_t> r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62}));
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{10, SWBD_A, 1}, {11, SWBD_A, 1}, {20, SWBD_B, 1}}));
    ASSERT_EQ(qk_find_encap_profile_cfg("ep1"), p) << "still named by profile 7";
    EXPECT_EQ(p->num_mappings, 0u);
    EXPECT_EQ(p->id, 1u);
    EXPECT_EQ(bmp4096_bitcount(&p->vlan_bmp), 0);
    EXPECT_EQ(qk_get_encap_prof_mapping_count(&pp->cfg), 0u);

    uint8_t buf[16];
    memset(buf, 0xa5, sizeof buf);
    for (uint16_t opcode : {10, 12}) {  // the network-segment one too
        const qk_hswcmd_op *op = qk_hswcmd_op_table_lookup(opcode);
        ASSERT_NE(op, nullptr);
        uint32_t count = sizeof buf;
        EXPECT_EQ(op->handler(0, buf, &count, nullptr), 0);
        for (uint8_t b : buf)
            EXPECT_EQ(b, 0xa5) << "operation " << opcode;
    }
}

// One change, one request per port: the additions first, then the
// deletions; a removed VLAN that another port still uses stays in the data
// path, one nothing uses leaves it, and so does a segment nothing uses. A
// VLAN coming back creates its mappings' segment and is sent; one whose
// segment is missing is not; a segment coming back creates its mapped
// VLANs. A profile without ports still drops its removed mappings.
TEST_F(EncapTest, AChangeSendsAdditionsFirstAndPushesCreateWhatTheyMap)
{
    fabric();
    ASSERT_EQ(statuses({vlan_op(30, vlan_obj(1, 1), 9), prof_op(9, {access_item(11)}, 10)}),
              std::vector<uint32_t>({0, 0}));
    attach(9, 70);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(set_profile("ep1", 1, {{"bdA", 10, SWBD_A}, {"bdA", 30, SWBD_A}}), 0);
    std::vector<req_t> r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62}));
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{30, SWBD_A, 0}, {11, SWBD_A, 1}, {20, SWBD_B, 1}}));
    EXPECT_EQ(destroyed(), std::vector<uint32_t>({20})) << "VLAN 11 is profile 9's access VLAN";
    size_t bd_b_gone = 0;
    for (const dpadbl::call &c : dpadbl::calls_of(QK_OP_DESTROY_HWBD_FOR_SWBD))
        bd_b_gone += c.key == SWBD_B;
    EXPECT_EQ(bd_b_gone, 1u);
    EXPECT_FALSE(bd_b->flags & QK_VXLAN_CREATED_ON_DP);
    EXPECT_TRUE(bd_a->flags & QK_VXLAN_CREATED_ON_DP);

    qk_encap_profile_cfg *p = qk_find_encap_profile_cfg("ep1");
    qk_delete_vxlan_on_dp(bd_a);
    ASSERT_FALSE(bd_a->flags & QK_VXLAN_CREATED_ON_DP);
    dpadbl::dp().calls.clear();
    qk_push_encap_prof_mappings_of_vlan(30, 0);
    EXPECT_TRUE(bd_a->flags & QK_VXLAN_CREATED_ON_DP) << "the mapping's segment created";
    r = requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{30, SWBD_A, 0}}));
    qk_find_encap_profile_mapping(p, 30)->flags |= QK_ENCAP_MAP_NO_BD;
    dpadbl::dp().calls.clear();
    qk_push_encap_prof_mappings_of_vlan(30, 0);
    EXPECT_TRUE(requests().empty()) << "its segment is missing";
    qk_find_encap_profile_mapping(p, 30)->flags = 0;

    qk_delete_vlan_on_dp(qk_find_vlan_cfg(30));
    dpadbl::dp().calls.clear();
    qk_push_encap_prof_mappings_of_vxlan(bd_a, 0);
    EXPECT_EQ(created(), std::vector<uint32_t>({30})) << "the mapped VLAN created";
    EXPECT_EQ(requests().size(), 3u);

    ASSERT_EQ(set_profile("ep9", 9, {{"bdA", 10, SWBD_A}}), 0);
    qk_encap_profile_cfg *lone = qk_find_encap_profile_cfg("ep9");
    ASSERT_EQ(lone->num_mappings, 1u);
    dpadbl::dp().calls.clear();
    ASSERT_EQ(set_profile("ep9", 9, {}), 0);
    EXPECT_EQ(lone->num_mappings, 0u) << "no ports, still dropped";
    EXPECT_TRUE(requests().empty());
}

// A name dropped from an instance, nothing added: the profile loses the
// association and the instance the name. The item's download copy writes
// nothing, and its validation takes anything.
TEST_F(EncapTest, ANameDroppedAloneLeavesItsProfileAndTheDownloadCopyWritesNothing)
{
    fabric();
    give(PP, {{1, false, {"ep1", "other"}}});
    qk_encap_profile_cfg *other = qk_find_encap_profile_cfg("other");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(qk_int32_list_find(&other->assoc_list, PP), 1);
    give(PP, {{1, false, {"ep1"}}});
    EXPECT_EQ(qk_int32_list_find(&other->assoc_list, PP), 0);
    qk_serv_inst *s = nullptr;
    ASSERT_TRUE(qk_int32_list_get_data(&qk_find_prof_by_ppid(PP)->cfg.serv_inst_list, 1, &s));
    EXPECT_EQ(s->num_encap_names, 1u);
    EXPECT_FALSE(qk_char_list_get_data(&s->encap_names, "other", nullptr));
    EXPECT_EQ(s->flags, 0u);

    qk_cfg_for_dp_t dp;
    memset(&dp, 0xa5, sizeof dp);
    qk_cfg_for_dp_t before = dp;
    EXPECT_EQ(qk_copy_encap_profile_cfg(CDM_OID_TYPE_PROFILE, &dp, qk_find_prof_by_ppid(PP)), 0);
    EXPECT_EQ(memcmp(&dp, &before, sizeof dp), 0);
    EXPECT_EQ(qk_is_encap_prof_valid(nullptr), 0);
}

// Shut instances: a port attaching to a profile whose instances are all
// shut is sent nothing; a new instance arriving shut associates its
// profile and sends nothing. A walk keeps to its list's capacity.
TEST_F(EncapTest, ShutInstancesSendNothingAndAWalkKeepsToItsList)
{
    fabric();
    give(PP, {{1, true, {"ep1"}}});
    dpadbl::dp().calls.clear();
    attach(PP, 63);
    EXPECT_TRUE(requests().empty());
    ASSERT_EQ(set_profile("ep2", 2, {{"bdA", 10, SWBD_A}}), 0);
    dpadbl::dp().calls.clear();
    give(PP, {{1, true, {"ep1"}}, {2, true, {"ep2"}}});
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(qk_int32_list_find(&qk_find_encap_profile_cfg("ep2")->assoc_list, PP), 1);

    qk_encap_profile_cfg *p = qk_find_encap_profile_cfg("ep1");
    auto *list = static_cast<qk_encap_map_list *>(calloc(1, qk_encap_map_list_bytes(3)));
    memset(list->rec, 0xa5, 3 * sizeof(qk_encap_map_rec));
    list->count = 1;
    EXPECT_EQ(qk_populate_encap_mappings_to_dp(p, list, QK_ENCAP_MAP_ADD, &p->vlan_bmp, 0), 1);
    EXPECT_EQ(list->rec[0].vlan, 10u);
    EXPECT_EQ(list->rec[1].vlan, 0xa5a5a5a5u) << "nothing past the capacity";
    free(list);
}

// Global flags equal to a following segment's own leave it alone, its
// mappings included; changed flags re-send them.
TEST_F(EncapTest, UnchangedGlobalFlagsSendNoMappings)
{
    fabric();
    bd_a->cfg_flags = QK_VXLAN_CFG_FLAGS_DEFAULT | QK_VXLAN_CFG_NO_OVERRIDE;
    dpadbl::dp().calls.clear();
    seg_bd_global_cfg_data_t g = {QK_VXLAN_CFG_FLAGS_DEFAULT, 0};
    ASSERT_EQ(qk_add_vxlan_global_cfg(&g, CDM_OID_OP_ADD), 0);
    EXPECT_TRUE(requests().empty()) << "no change in configuration";

    g.cfg_flags = QK_VXLAN_CFG_BGP;
    ASSERT_EQ(qk_add_vxlan_global_cfg(&g, CDM_OID_OP_ADD), 0);
    std::vector<req_t> r = requests();
    ASSERT_EQ(ltls_of(r), std::vector<uint32_t>({60, 61, 62}));
    EXPECT_EQ(r[0].recs, std::vector<rec_t>({{10, SWBD_A, 0}, {11, SWBD_A, 0}}));
}
