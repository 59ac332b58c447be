// The download record as the agent sends it: a 10,218-byte buffer written at
// raw offsets (host byte order), stored by operation 819 and applied by
// operation 790, interface over profile over default.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"
#include "feature_calls.h"
#include "channel/qk_pc_table.h"

namespace {

// The buffer starts as all zeros, so an attribute that is not set has change byte 0, meaning
// unchanged. Offsets are not checked, so a caller must keep each value within the 10,218 bytes.
struct raw_record {
    std::vector<uint8_t> b = std::vector<uint8_t>(10218, 0);
    template <typename T> raw_record &put(size_t off, T v)
    {
        // memcpy is needed because fields are not aligned: the 32-bit value at 9998, for example,
        // is not on a multiple of 4.
        memcpy(&b[off], &v, sizeof v);
        return *this;
    }
    raw_record &text(size_t off, const char *s)
    {
        // The terminator is not copied but comes from the zeroed buffer. Writing a shorter text
        // over a longer one would leave the old tail in place.
        memcpy(&b[off], s, strlen(s));
        return *this;
    }
    raw_record &change(uint32_t id, uint8_t oper)
    {
        // One operation byte per attribute, indexed by its number: attribute 44 is at 10062. The
        // values of attribute 38 start at 10088, so numbers up to 69 fit.
        b[10018 + id] = oper;
        return *this;
    }
    void *data() { return b.data(); }
};

// Every attribute of the rows 13, 16-18, 23-32, 36-40, 42-47, 50-59, 62, 63,
// 66 and 67 set at its offset.
raw_record full_profile()
{
    raw_record r;
    // The word at 9266 says whether the record is for a profile or for one interface.
    r.put<uint32_t>(9266, QK_PROFILE_CFG);
    const uint8_t caps[6] = {0x81, 1, 1, 0, 1, 0};
    memcpy(&r.b[8730], caps, 6);
    r.put<uint8_t>(8737, 7);                                                  // 42 organisation
    r.text(9270, "ip-in").text(9335, "ip-out").text(9400, "v6-in").text(9465, "v6-out");
    r.text(9530, "mac-in").text(9595, "mac-out");                             // 23..28
    r.put<uint8_t>(9660, 1);                                                  // 66
    r.text(9661, "qos-in").text(9702, "qos-out").text(9743, "queue-in").text(9784, "queue-out");
    r.put<uint8_t>(9825, 4);                                                  // 18
    // Three backup sub-groups, 7, 8 and 9. The list has 31 bytes, 9826 to 9856, and its count
    // follows at 9857.
    r.put<uint8_t>(9826, 7).put<uint8_t>(9827, 8).put<uint8_t>(9828, 9).put<uint8_t>(9857, 3);
    r.put<uint8_t>(9858, 1).put<uint8_t>(9859, 1);                            // 36, 37
    r.text(9860, "mon-in").put<uint8_t>(9925, 1).text(9926, "mon-out").put<uint8_t>(9991, 2);
    r.put<uint32_t>(9994, 1).put<uint32_t>(9998, 500).put<uint32_t>(10002, 1);
    r.put<uint32_t>(10006, 30).put<uint32_t>(10010, 4).put<uint32_t>(10014, 1);  // 43..47
    for (int i = 0; i < 24; i++)
        r.put<uint8_t>(10088 + i, (uint8_t)(i + 1));                         // 38
    r.put<uint32_t>(10112, 1);                                                // 54 enable
    r.put<uint32_t>(10116, 0).put<uint32_t>(10120, 0x0a000001).put<uint32_t>(10124, 0xffffff00);
    r.put<uint32_t>(10128, 0x0a0000fe);                                       // 55
    r.put<uint32_t>(10132, 2).put<uint32_t>(10136, 1).put<uint32_t>(10140, 3);
    // The three rates differ, so a value read from a neighbouring field would show.
    r.put<uint64_t>(10148, 1000).put<uint64_t>(10156, 2000).put<uint64_t>(10164, 3000);  // 57, 56, 58
    r.put<uint32_t>(10172, 0x1234).put<uint8_t>(10176, 1).put<uint8_t>(10177, 1);
    r.put<uint8_t>(10178, 1).put<uint8_t>(10179, 1);                          // 50..53
    r.put<uint8_t>(10180, 1).put<uint8_t>(10181, 2).put<uint32_t>(10182, 5000).put<uint32_t>(10186, 0x010000e0);
    r.put<uint32_t>(10190, 77).put<uint8_t>(10194, 1).put<uint8_t>(10195, 1);
    r.put<uint64_t>(10196, 0x1122334455667788ull);                            // 67
    r.put<uint8_t>(10204, 5).put<uint8_t>(10205, 6);                          // 16, 17
    r.put<uint8_t>(10207, 2).put<uint32_t>(10210, 5);                         // 62, 63 (minutes)
    return r;
}

// Has to stay in step with full_profile: an attribute listed here without a value there would be
// stored as zero.
const uint32_t kIds[] = {13, 16, 17, 18, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 36, 37, 38, 39, 40,
                         42, 43, 44, 45, 46, 47, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 62, 63, 66, 67};

// Replaces the platform's link query and reports 1 for every port.
uint32_t link_up(void *, uint32_t)
{
    return 1;
}

class Record : public ca::Apply {
protected:
    void SetUp() override
    {
        ca::Apply::SetUp();
        feature_double_reset();
        // Copies the platform table and swaps one function in the copy, so the other calls stay
        // real and the shared table is not modified.
        link = qk_pc_link_platform;
        link.get_link_state = link_up;
        qk_pc_ops.link_platform = &link;
    }
    void TearDown() override
    {
        // The copy is a member of this fixture, so the global pointer has to go back to the real
        // table before the fixture is destroyed.
        qk_pc_ops.link_platform = &qk_pc_link_platform;
        feature_double_reset();
        ca::Apply::TearDown();
    }
    qk_pc_link_platform_t link;
};

TEST_F(Record, RawOffsetsAreStoredAndDeletesStoreTheDefaults)
{
    raw_record add = full_profile();
    for (uint32_t id : kIds)
        add.change(id, QK_CFG_OPER_ADD);
    ASSERT_EQ(qk_download_config(7, add.data()), 0u);
    // The pointer, and the reference to its values below, are read again after the second
    // download, so that download has to update the same entry in place.
    const qk_intf_cfg_t *e = qk_get_prof_cfg(7);
    ASSERT_NE(e, nullptr);
    for (uint32_t id : kIds)
        EXPECT_EQ(e->present[id], 1) << id;
    const qk_intf_cfg_vals_t &v = e->vals;
    EXPECT_EQ(v.capability[0], 0x81);
    EXPECT_EQ(v.capability[4], 1);
    EXPECT_EQ(v.org_enabled, 7);
    EXPECT_STREQ(v.ipacl_in, "ip-in");
    EXPECT_STREQ(v.macacl_out, "mac-out");
    EXPECT_STREQ(v.qos_out, "qos-out");
    EXPECT_STREQ(v.queue_out, "queue-out");
    EXPECT_STREQ(v.queue_in, "") << "the in-bound queuing policy is not stored";
    EXPECT_EQ(v.acl_errdisable, 1);
    EXPECT_EQ(v.sub_grp_id, 4);
    EXPECT_EQ(v.bkup_cnt, 3);
    EXPECT_EQ(v.bkup_sgids[2], 9);
    // The record lists three sub-groups; the slots after them are filled with 32, the value for no
    // sub-group.
    EXPECT_EQ(v.bkup_sgids[3], 32);
    EXPECT_EQ(v.uufb, 1);
    EXPECT_EQ(v.auto_mac_learn, 1);
    EXPECT_STREQ(v.mon_in_name, "mon-in");
    EXPECT_EQ(v.mon_out_flag, 2);
    EXPECT_EQ(v.dhcp_rate, 500u);
    EXPECT_EQ(v.dai_rate, 30u);
    EXPECT_EQ(v.dai_interval, 4u);
    EXPECT_EQ(v.ipsg_enable, 1u);
    EXPECT_EQ(v.dis_loop_cfg[23], 24);
    EXPECT_EQ(v.bpdu_config, 1u);
    EXPECT_EQ(v.ip_addr[1], 0x0a000001u);
    EXPECT_EQ(v.ip_addr[3], 0x0a0000feu);
    EXPECT_EQ(v.bcast_rate_type, 2u);
    EXPECT_EQ(v.mcast_rate, 2000u);
    EXPECT_EQ(v.ucast_rate_type, 3u);
    EXPECT_EQ(v.sgt, 0x1234u);
    EXPECT_EQ(v.sgt_trust, 1);
    EXPECT_EQ(v.ztg_propagate, 1);
    EXPECT_EQ(v.sw_mode, 1);
    EXPECT_EQ(v.epp_encap_type, 2);
    EXPECT_EQ(v.encap_val, 5000u);
    EXPECT_EQ(v.encap_grp, 0x010000e0u);
    EXPECT_EQ(v.seg_id, 77u);
    EXPECT_EQ(v.useg_table_id, 0x1122334455667788ull);
    EXPECT_EQ(v.ctrl_pinning_sgid, 5);
    EXPECT_EQ(v.pkt_pinning_sgid, 6);
    EXPECT_EQ(v.ps_enable_disable, 1);
    EXPECT_EQ(v.ps_aging_type, 2);
    EXPECT_EQ(v.ps_aging_time, 300u) << "5 minutes are stored as 300 seconds";

    // The record still carries every value and only the operation is delete. The defaults checked
    // below therefore have to come from the store, not from zeros in the buffer.
    raw_record del = full_profile();
    for (uint32_t id : kIds)
        del.change(id, QK_CFG_OPER_DEL);
    ASSERT_EQ(qk_download_config(7, del.data()), 0u);
    for (uint32_t id : kIds)
        EXPECT_EQ(e->present[id], 0) << id;
    EXPECT_EQ(v.capability[4], 0);
    EXPECT_STREQ(v.ipacl_in, "");
    EXPECT_STREQ(v.qos_out, "");
    EXPECT_EQ(v.sub_grp_id, 32) << "no sub-group";
    EXPECT_EQ(v.bkup_cnt, 0);
    EXPECT_EQ(v.bkup_sgids[0], 32);
    // Several defaults are not zero, such as this rate, so a delete cannot simply clear the
    // fields.
    EXPECT_EQ(v.dhcp_rate, 10000u);
    EXPECT_EQ(v.dai_rate, 15u);
    EXPECT_EQ(v.dai_interval, 5u);
    EXPECT_EQ(v.dhcp_trust, 0u);
    EXPECT_EQ(v.bpdu_config, 0u);
    EXPECT_EQ(v.ucast_rate, 0u);
    EXPECT_EQ(v.sgt, 0u);
    EXPECT_EQ(v.ps_aging_type, 1) << "the aging type's default is 1";
    EXPECT_EQ(v.ps_aging_time, 0u);
    EXPECT_EQ(v.ps_enable_disable, 0);
    EXPECT_EQ(v.sw_mode, 2);
    EXPECT_EQ(v.epp_encap_type, 1);
    EXPECT_EQ(v.encap_val, 1u);
    EXPECT_EQ(v.seg_id, 1u);
    EXPECT_EQ(v.useg_table_id, 0u);
    EXPECT_EQ(v.ctrl_pinning_sgid, 5) << "the system VLAN pinnings are always copied";
    EXPECT_STREQ(v.mon_in_name, "mon-in") << "a deleted monitor takes the record's name";
}

TEST_F(Record, BackupCountIsCutToTheList)
{
    raw_record r = full_profile();
    // A count of 255 far exceeds the 31 entries of the list. The fill below ends at 9856 and so
    // leaves this byte alone.
    r.put<uint8_t>(9857, 255);
    memset(&r.b[9826], 3, 31);
    // Attribute 36 is not marked as changed, so a copy running past the list is the way this 0xaa
    // could reach the stored uufb.
    r.put<uint8_t>(9858, 0xaa);  // the record's next field
    r.change(18, QK_CFG_OPER_ADD);
    ASSERT_EQ(qk_download_config(7, r.data()), 0u);
    const qk_intf_cfg_vals_t &v = qk_get_prof_cfg(7)->vals;
    EXPECT_EQ(v.bkup_cnt, 31);
    EXPECT_EQ(v.bkup_sgids[30], 3);
    EXPECT_EQ(v.uufb, 0) << "the copy wrote nothing past its own fields";
}

TEST_F(Record, AppliedThroughOperation790InterfaceOverProfileOverDefault)
{
    raw_record prof;
    prof.put<uint32_t>(9266, QK_PROFILE_CFG).put<uint8_t>(4, 1).change(12, QK_CFG_OPER_ADD);
    prof.put<uint32_t>(9998, 500).change(44, QK_CFG_OPER_ADD);
    prof.put<uint32_t>(10136, 2).put<uint64_t>(10156, 64000).change(56, QK_CFG_OPER_ADD);
    prof.text(9530, "macA").change(27, QK_CFG_OPER_ADD);
    ASSERT_EQ(qk_download_config(7, prof.data()), 0u);
    raw_record intf;
    // The interface overrides only the DHCP rate, 700 against 500; everything else on port 60
    // still comes from the profile.
    intf.put<uint32_t>(9266, QK_INTF_CFG).put<uint32_t>(9998, 700).change(44, QK_CFG_OPER_ADD);
    // For an interface record the first argument is the port, where for a profile it is the
    // profile number. The record is stored here before the port itself is created.
    ASSERT_EQ(qk_download_config(60, intf.data()), 0u);
    port(60);
    port(61);

    auto req = std::make_unique<qk_cfg_apply_req_t>();
    auto rsp = std::make_unique<qk_cfg_apply_rsp_t>();
    memset(req.get(), 0, sizeof *req);
    req->cfg_type = QK_PROFILE_CFG;
    req->port_cnt = 2;
    req->ltl[0] = 60;
    req->ltl[1] = 61;
    // The return value covers the request as a whole; the outcome for each port is in its own
    // status entry.
    ASSERT_EQ(qk_apply_config_change(7, req.get(), rsp.get()), 0u);
    ASSERT_EQ(rsp->count, 2u);
    EXPECT_EQ(rsp->status[0].state, 1) << rsp->status[0].reason;
    EXPECT_EQ(rsp->status[1].state, 1) << rsp->status[1].reason;

    std::map<uint32_t, uint64_t> dhcp_rate;
    // Several calls go to this function for a port, and those with 2 in a carry the rate in c.
    for (const feature_call &c : feature_calls("qk_set_dhcps_config"))
        if (c.a == 2)
            dhcp_rate[c.ltl] = c.c;
    EXPECT_EQ(dhcp_rate[60], 700u) << "the interface's";
    EXPECT_EQ(dhcp_rate[61], 500u) << "the profile's";
    auto storm = feature_calls("qk_set_storm_control_allowed_rate");
    ASSERT_EQ(storm.size(), 2u);
    EXPECT_EQ(storm[0].b, 4u) << "multicast rate type 2 is kind 4";
    auto acl = feature_calls("qk_dp_add_acl");
    ASSERT_EQ(acl.size(), 2u);
    EXPECT_EQ(acl[1].name, "macA");
    // The names follow attributes 23 to 28 in order, so the inbound MAC list, attribute 27, is at
    // index 27 - 23 = 4.
    EXPECT_STREQ(entry(61)->acl_names[4], "macA");

    // The profile deletes its rate: the port without an override falls back to 10000.
    feature_double_reset();
    // Operation 0 leaves the stored values of 56 and 27 as they are, so this download changes only
    // the rate.
    prof.change(44, QK_CFG_OPER_DEL).change(56, 0).change(27, 0);
    ASSERT_EQ(qk_download_config(7, prof.data()), 0u);
    // The request names the deleted attribute as well, next to the record that removed it from the
    // store.
    req->change[44] = QK_CFG_OPER_DEL;
    req->port_cnt = 1;
    // Port 61 only, since port 60 has its own rate of 700 and would not fall back to the default.
    req->ltl[0] = 61;
    ASSERT_EQ(qk_apply_config_change(7, req.get(), rsp.get()), 0u);
    auto calls = feature_calls("qk_set_dhcps_config");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].c, 10000u);
    auto del = feature_calls("qk_dp_delete_acl"), add = feature_calls("qk_dp_add_acl");
    ASSERT_EQ(del.size(), 1u);
    ASSERT_EQ(add.size(), 1u);
    EXPECT_EQ(del[0].name, "macA") << "an unchanged list is detached and attached again";
    EXPECT_EQ(add[0].name, "macA");
}

}  // namespace
