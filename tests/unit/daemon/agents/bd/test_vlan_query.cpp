// The command API's VLAN queries (operations 2, 3, 4, 9, 11) and the VLAN
// table's dump.
#include <gtest/gtest.h>

#include <cstring>

#include "bd_env.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/bd/qk_vlan_query.h"
#include "core/dpa_api_server.h"
#include "core/dpa_cmd_handlers.h"
#include "core/dpa_hswcmd_ops.h"

using namespace bdt;

namespace {

// A listing as the tools make it: operation 2 from bucket 0, operation 3
// for each bucket found, until a count of 0.
std::vector<uint32_t> list_all()
{
    std::vector<uint32_t> out;
    // The hash field goes in as the bucket to start from and comes back as the first occupied
    // bucket at or after it, with the number of its VLANs in count.
    qk_vlan_hash_count c = {0, 0};
    for (;;) {
        // Clearing the count first means that a query which writes nothing ends the loop instead
        // of repeating the last bucket's count.
        c.count = 0;
        EXPECT_EQ(qk_get_vlan_count_per_hash(0, &c), 0);
        if (c.count == 0)
            return out;
        std::vector<uint8_t> b(QK_VLAN_BULK_HEAD + c.count * sizeof(qk_vlan_bulk_entry));
        memcpy(b.data(), &c.hash, 4);
        uint32_t n = (uint32_t)b.size();
        EXPECT_EQ(qk_get_vlan_bulk(0, b.data(), &n), 0);
        for (uint32_t i = 0; i < c.count; i++) {
            qk_vlan_bulk_entry e;
            memcpy(&e, b.data() + QK_VLAN_BULK_HEAD + i * sizeof e, sizeof e);
            out.push_back(e.vlan_id);
        }
        // Without this step the same bucket would be found again. After bucket 1023 the search
        // starts at 1024, past the table, and gets the count of 0 that ends the listing.
        c.hash++;
    }
}

}  // namespace

TEST_F(BdTest, AListingShowsEveryVlanTheLastBucketIncluded)
{
    // With no VLANs the search from bucket 0 runs through the whole table and stops at 1024, one
    // past the last bucket, with a count of 0.
    qk_vlan_hash_count c = {0, 0};
    EXPECT_EQ(qk_get_vlan_count_per_hash(0, &c), 0);
    EXPECT_EQ(c.hash, 1024u);
    EXPECT_EQ(c.count, 0u);
    // The ids are picked for their buckets, the id modulo 1024: 5 and 1029 share bucket 5, 10 is
    // alone in bucket 10, and 1023, 2047 and 3071 share bucket 1023, the last one.
    for (uint32_t v : {5u, 1029u, 1023u, 2047u, 3071u, 10u})
        ASSERT_NE(qk_alloc_add_vlan_cfg_entry(v), nullptr);
    // Buckets come in ascending order and the VLANs within a bucket in the order they were added,
    // so 10, added last, is listed before 1023.
    EXPECT_EQ(list_all(), (std::vector<uint32_t>{5, 1029, 10, 1023, 2047, 3071}));
    // Starting just after bucket 10 skips the empty buckets up to 1023, which holds three VLANs.
    c = {11, 0};
    EXPECT_EQ(qk_get_vlan_count_per_hash(0, &c), 0);
    EXPECT_EQ(c.hash, 1023u);
    EXPECT_EQ(c.count, 3u);
    c = {2000, 7};
    EXPECT_EQ(qk_get_vlan_count_per_hash(0, &c), 0);
    EXPECT_EQ(c.hash, 2000u) << "past the table: unchanged";
    EXPECT_EQ(c.count, 0u);

    // A slot without an entry keeps the record the tool sent; the next VLAN
    // takes the next record.
    qk_vlan_cfg *none = nullptr;
    ASSERT_EQ(qk_int32hash_tbl_add(qk_vlan_cfg_table, 7, &none), 0);
    ASSERT_NE(qk_alloc_add_vlan_cfg_entry(1031), nullptr);
    // Four bytes of bucket number and two records of 12 bytes. The 0xEE fill shows which records
    // were written: the first, at offset 4, must keep it, and VLAN 1031 must be in the second, at
    // 4 + 12 = 16.
    std::vector<uint8_t> b(4 + 2 * 12, 0xEE);
    uint32_t bucket = 7, n = (uint32_t)b.size();
    memcpy(b.data(), &bucket, 4);
    EXPECT_EQ(qk_get_vlan_bulk(0, b.data(), &n), 0);
    EXPECT_EQ(b[4], 0xEE);
    qk_vlan_bulk_entry e;
    memcpy(&e, b.data() + 16, sizeof e);
    EXPECT_EQ(e.vlan_id, 1031u);
    qk_int32hash_tbl_remove(qk_vlan_cfg_table, 7);
}

// Operation 3 writes no more records than the request's buffer holds, as the
// server hands it over: a 4-byte buffer for a bucket of two gets none.
TEST_F(BdTest, TheBulkAnswerStaysWithinTheBufferSent)
{
    for (uint32_t v : {5u, 1029u})
        ASSERT_NE(qk_alloc_add_vlan_cfg_entry(v), nullptr);
    qk_find_vlan_cfg(5)->state = 1;
    for (uint32_t esize : {1u, 0u}) {
        // The vector has room for one more record behind the 4-byte buffer, filled with 0xEE, so
        // that a record written too far changes a byte the test can check.
        std::vector<uint8_t> req(sizeof(qk_dpa_indirect_req) + 4 + 12, 0xEE);
        qk_dpa_indirect_req r = {};
        r.opcode = QK_API_GET_VLAN_BULK;
        r.version = QK_DPA_API_VERSION;
        r.flags1 = QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT;
        r.elements1 = esize ? 4 : 4096;  // with esize 0 the buffer is bsize1 alone
        r.esize1 = esize;
        r.bsize1 = esize ? 0 : 4;
        memcpy(req.data(), &r, sizeof r);
        uint32_t bucket = 5;
        memcpy(req.data() + sizeof r, &bucket, 4);
        // The length passed covers the header and the 4-byte buffer, not the 12 guard bytes after
        // them.
        EXPECT_EQ(qk_handle_hswcmd_call_contiguous(req.data(), sizeof r + 4), 0);
        EXPECT_EQ(req[sizeof r + 4], 0xEE) << "nothing past the buffer, esize " << esize;
    }
    // Room for one record of a bucket of two: the first VLAN added, 5, is answered and 1029 is
    // left out.
    std::vector<uint8_t> one(4 + 12);
    uint32_t bucket = 5, n = (uint32_t)one.size();
    memcpy(one.data(), &bucket, 4);
    EXPECT_EQ(qk_get_vlan_bulk(0, one.data(), &n), 0);
    qk_vlan_bulk_entry e;
    memcpy(&e, one.data() + 4, sizeof e);
    EXPECT_EQ(e.vlan_id, 5u);
    EXPECT_EQ(e.state, 1u);
}

TEST_F(BdTest, OneVlansInfoAndItsUsersPageByTwenty)
{
    qk_vlan_info info = {};
    info.vlan_id = 10;
    qk_vlan_info sent = info;
    EXPECT_EQ(qk_get_vlan_info(0, &info), 1);
    EXPECT_EQ(memcmp(&info, &sent, sizeof info), 0) << "unchanged without an entry";

    qk_vlan_cfg *v = qk_alloc_add_vlan_cfg_entry(10);
    v->state = 1;
    v->type = 3;
    v->igmp_snp_cfg = {1, 0, 1, 0, 9};
    // The ids are 3, 6, up to 75: 25 members, which is one full page of 20 and a short one of 5.
    // As id and position differ, the test can tell which of them the offset holds.
    for (uint32_t id = 1; id <= 25; id++)
        qk_int32_list_add(&v->pp_list, id * 3);
    qk_int32_list_add(&v->if_list, 0x1c000011);
    qk_int32_list_add(&v->if_list, 0x1c000012);
    qk_int32_list_add(&v->nw_list, 4);
    EXPECT_EQ(qk_get_vlan_info(0, &info), 0);
    // In order: the VLAN id, state 1 and type 3 with two zero bytes, four snooping bytes, then
    // little-endian counts, with 25 for pp_list, 2 for if_list and 1 for nw_list. The snooping
    // value 9 is not among these 28 bytes.
    uint8_t want[28] = {10, 0, 0, 0, 1, 3, 0, 0, 1, 0, 1, 0, 25, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(memcmp(&info, want, sizeof want), 0);

    qk_vlan_member_page pg = {};
    pg.vlan_id = 10;
    EXPECT_EQ(qk_get_pp_in_vlan(0, &pg), 0);
    EXPECT_EQ(pg.ids[0], 3u);
    EXPECT_EQ(pg.ids[19], 60u);
    EXPECT_EQ(pg.offset, 60u);
    memset(pg.ids, 0, sizeof pg.ids);
    // The offset is the last id given, not a position. The next page therefore starts at 63 even
    // with 60 removed; resuming at position 20 would now start at 66 and lose 63.
    qk_int32_list_remove(&v->pp_list, 60);  // gone between the two calls
    EXPECT_EQ(qk_get_pp_in_vlan(0, &pg), 0);
    EXPECT_EQ(pg.ids[0], 63u);
    EXPECT_EQ(pg.ids[4], 75u);
    EXPECT_EQ(pg.ids[5], 0u);
    EXPECT_EQ(pg.offset, 60u) << "a short page leaves the offset";
    qk_vlan_member_page ip = {};
    ip.vlan_id = 10;
    EXPECT_EQ(qk_get_intf_in_vlan(0, &ip), 0);
    EXPECT_EQ(ip.ids[0], 0x1c000011u);
    ip.vlan_id = 11;
    EXPECT_EQ(qk_get_intf_in_vlan(0, &ip), 1);
}

TEST_F(BdTest, TheDumpPrintsEachVlanWithItsLists)
{
    qk_vlan_cfg *v = qk_alloc_add_vlan_cfg_entry(10);
    v->state = 1;
    v->type = 1;
    v->flags = QK_VLAN_ON_DP;
    qk_int32_list_add(&v->pp_list, 5);
    qk_int32_list_add(&v->nw_list, 77);
    // The state is left unset and type 7 has no name in the dump, so this VLAN prints as DOWN and
    // UNKNOWN.
    qk_alloc_add_vlan_cfg_entry(20)->type = 7;
    std::string out = fifo(qssdpa_cmd_dump_vlan_tbl);
    EXPECT_NE(out.find("VLAN: 10\n\tstate UP type USER_VLAN flags 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\tPP_ID list: cnt 1\n\t5 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("\tINTF list: cnt 0\n\t\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\tNW list: cnt 1\n\tnw_guid ???\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("VLAN: 20\n\tstate DOWN type UNKNOWN flags 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("IGMP SNOOP Config:"), std::string::npos) << out;
}
