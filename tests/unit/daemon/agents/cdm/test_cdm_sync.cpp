// Object descriptors and CDM_SYNC paging.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "agents/cdm/qk_cdm_od.h"
#include "cdm_env.h"
#include "qk_hzq.h"

using namespace cdmt;

namespace {

void hold(uint8_t type, uint32_t sap, uint32_t id, uint8_t seed, uint8_t user_type = 0)
{
    cdm_od_op_t op = {};
    op.oid.type = type;
    op.oid.sap = sap;
    op.oid.id.num = id;
    op.oid.id_len = 4;
    op.oid.user_type = user_type;
    memcpy(op.md5, md5_of(seed).data(), 16);
    ASSERT_EQ(qk_od_update(&op), 0);
}

uint32_t id_of(const sync_desc &d) { return u32(d.id); }

}  // namespace

TEST_F(CdmTest, DescriptorsHashOverSapTypeAndIdBytesAndDifferByUserType)
{
    const uint8_t id5[] = {5, 0, 0, 0};
    EXPECT_EQ(qk_od_entry_hash(6, 423, 4, id5), 420);
    hold(6, 423, 5, 1);
    hold(6, 423, 5, 2, 1);
    EXPECT_EQ(qk_od_cnt, 2u);
    qk_od_entry *a = qk_od_lookup(6, 0, 423, 4, id5), *b = qk_od_lookup(6, 1, 423, 4, id5);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->md5[0], 1);
    cdm_od_op_t op = {};
    op.oid = {6, 0, 4, 1, 423, {5}};
    EXPECT_EQ(qk_od_remove(&op), 0);
    EXPECT_EQ(qk_od_cnt, 1u);
    qk_od_cnt = 0;  // a count already at 0 stays there
    op.oid.user_type = 0;
    EXPECT_EQ(qk_od_remove(&op), 0);
    EXPECT_EQ(qk_od_cnt, 0u);
    EXPECT_EQ(qk_od_lookup(6, 0, 423, 4, id5), nullptr);
}

TEST_F(CdmTest, PortConfigurationDigestsAreReadAndDroppedByIfIndexOrPpId)
{
    hold(3, 423, 0x1c000001, 0x40);
    hold(6, 423, 5, 0x50);
    hold(6, 424, 6, 0x60);  // another component's object of the same kind
    uint8_t md5[16];
    memset(md5, 0xEE, sizeof md5);
    qk_get_sign_from_if_index(1, 0x1c000001, md5);
    EXPECT_EQ(bytes(md5, md5 + 16), md5_of(0x40));
    qk_get_sign_from_pp_id(5, md5);
    EXPECT_EQ(bytes(md5, md5 + 16), md5_of(0x50));
    memset(md5, 0xEE, sizeof md5);
    qk_get_sign_from_pp_id(6, md5);
    qk_get_sign_from_if_index(4, 0, md5);
    EXPECT_EQ(bytes(md5, md5 + 16), bytes(16, 0xEE)) << "nothing held: the buffer is untouched";
    qk_delete_sign_from_if_index(0x1c000001);
    EXPECT_EQ(qk_od_cnt, 2u);
    qk_get_sign_from_if_index(1, 0x1c000001, md5);
    EXPECT_EQ(bytes(md5, md5 + 16), bytes(16, 0xEE));
}

TEST_F(CdmTest, ASavedInterfaceObjectIsReplacedByTheNextAndRemovedWhole)
{
    cdm_od_op_t op = {};
    uint8_t first[] = {1, 2, 3, 4, 5, 6}, second[] = {9, 8, 7};
    memcpy(op.md5, md5_of(1).data(), 16);
    op.data = first;
    qk_alloc_save_interface_od(0x1c000002, &op, sizeof first);
    memcpy(op.md5, md5_of(2).data(), 16);
    op.data = second;
    qk_alloc_save_interface_od(0x1c000002, &op, sizeof second);
    qk_intf_od *od = qk_find_interface_od(0x1c000002);
    ASSERT_NE(od, nullptr);
    EXPECT_EQ(od->len, 3u);
    EXPECT_EQ(bytes(od->data, od->data + od->len), bytes(second, second + 3));
    EXPECT_EQ(bytes(od->md5, od->md5 + 16), md5_of(2));
    qk_remove_interface_od(0x1c000002);
    EXPECT_EQ(qk_find_interface_od(0x1c000002), nullptr);
    qk_remove_interface_od(0x1c000002);  // nothing left to remove
}

TEST_F(CdmTest, SyncPagesProfileDescriptorsAndSkipsInterfaces)
{
    int more = -1;
    EXPECT_TRUE(sync(oid(0, 0, 0), 5, &more).empty());
    EXPECT_EQ(more, 0) << "an empty table";
    for (uint32_t pp : {5u, 6u, 7u})
        hold(6, 423, pp, (uint8_t)(16 * pp));
    hold(3, 423, 0x1c000001, 0x33);
    std::vector<sync_desc> page1 = sync(oid(0, 0, 0), 2, &more);
    ASSERT_EQ(page1.size(), 2u);
    EXPECT_EQ(more, 1);
    const sync_desc &last = page1.back();
    std::vector<sync_desc> page2 = sync(oid(last.type, last.sap, id_of(last), last.user_type), 2, &more);
    ASSERT_EQ(page2.size(), 1u);
    EXPECT_EQ(more, 0);
    std::set<uint32_t> seen = {id_of(page1[0]), id_of(page1[1]), id_of(page2[0])};
    EXPECT_EQ(seen, (std::set<uint32_t>{5, 6, 7}));
    for (const sync_desc &d : {page1[0], page1[1], page2[0]}) {
        EXPECT_EQ(d.type, 6);
        EXPECT_EQ(d.sap, 423u);
        EXPECT_EQ(d.md5, md5_of((uint8_t)(16 * id_of(d))));
    }

    // An object no longer held starts over from bucket 0.
    EXPECT_EQ(sync(oid(6, 423, 99), 10, &more).size(), 3u);
    EXPECT_EQ(more, 0);
    // A maximum of 0 answers none, with more set and bucket 0 saved.
    EXPECT_TRUE(sync(oid(0, 0, 0), 0, &more).empty());
    EXPECT_EQ(more, 1);
    EXPECT_EQ(qk_last_sync_hash, 0u);
    // The largest maximum is answered within the table's size.
    EXPECT_EQ(sync(oid(0, 0, 0), 0xFFFFFFFFu, &more).size(), 3u);
    EXPECT_EQ(more, 0);
}

TEST_F(CdmTest, SyncOfOnlyInterfacesAnswersNoneAndStringIdsTravelWhole)
{
    int more = -1;
    hold(3, 423, 0x1c000001, 1);
    EXPECT_TRUE(sync(oid(0, 0, 0), 4, &more).empty());
    EXPECT_EQ(more, 0);
    cdm_od_op_t op = {};
    op.oid.type = 4;
    op.oid.flags = CDM_OID_FLAG_STR;
    op.oid.sap = 890;
    op.oid.id.str = (const uint8_t *)"guid-xyz";
    op.oid.id_len = 8;
    ASSERT_EQ(qk_od_update(&op), 0);
    std::vector<sync_desc> d = sync(oid(0, 0, 0), 4, &more);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].flags, 1);
    EXPECT_EQ(std::string(d[0].id.begin(), d[0].id.end()), "guid-xyz");
    EXPECT_TRUE(d[0].md5.empty()) << "a zero digest travels empty";
}

TEST_F(CdmTest, SyncMessagesAreTakenOnlyAsRequests)
{
    bytes body = sync_req(oid(0, 0, 0), 3);
    uint32_t size = 0;
    struct {
        uint32_t opcode, rr;
        uint32_t rc;
    } cases[] = {{HZQ_OPC_CDM_SYNC, 0x11, 0}, {HZQ_OPC_CDM_SYNC, 0x80000011, CDM_ERR_INVALID_ARG},
                 {HZQ_OPC_CDM_CONFIG_UPDATE, 0x11, CDM_ERR_INVALID_ARG}};
    for (auto &c : cases) {
        qk_hzq_req_t req = fwt::req_of(fwt::rx_frame(fwt::hzq(c.opcode, c.rr, body)));
        EXPECT_EQ(cdm_sync_req_msg_get_struct_sz(&req, &size), c.rc);
        alignas(8) uint8_t buf[256];
        EXPECT_EQ(cdm_sync_req_msg_parse(&req, sizeof buf, (cdm_sync_req_payload_t *)buf), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(((cdm_sync_req_payload_t *)buf)->max_od_cnt, 3u);
        }
        qk_dpa_hzq_drop(0, &req);
    }
}
