// The configuration distribution messages against the Part's byte vectors
// and the engine's rules for counts, digests and ids.
#include <gtest/gtest.h>

#include <cstring>

#include "cdm_env.h"
#include "cdm_msgs.h"
#include "qk_heap.h"

using namespace cdmt;

namespace {

class CdmMsgs : public CdmTest {};

bytes encode_oid(const cdm_oid_t &o)
{
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    EXPECT_EQ(cdm_msg_oid_to_tlv(&o, &buf, &len, 0, &n, 0), 0);
    bytes b((uint8_t *)buf, (uint8_t *)buf + n);
    tlvu_free(buf);
    return b;
}

}  // namespace

TEST_F(CdmMsgs, ObjectIdsEncodeTypeFlagsWordThenSapThenId)
{
    cdm_oid_t o = {};
    o.type = CDM_OID_TYPE_PROFILE;
    o.sap = 423;
    o.id.num = 7;
    const bytes want = {0, 0, 0, 3, 0, 27, 0, 4, 0, 0, 0, 6, 0, 28, 0, 4, 0, 0, 1, 0xA7, 0, 11, 0, 4, 0, 0, 0, 7};
    EXPECT_EQ(encode_oid(o), want);

    // A byte-string id travels as its bytes and decodes to a pointer into the message.
    const char *guid = "ab-CD";
    cdm_oid_t s = {};
    s.type = CDM_OID_TYPE_NETWORK;
    s.flags = CDM_OID_FLAG_STR;
    s.user_type = 9;
    s.sap = 890;
    s.id.str = (const uint8_t *)guid;
    s.id_len = 5;
    bytes enc = encode_oid(s);
    EXPECT_EQ(untlv16(enc)[0].value, (bytes{0, 9, 1, 4}));
    EXPECT_EQ(untlv16(enc)[2].value, (bytes{'a', 'b', '-', 'C', 'D'}));
    cdm_oid_t *d = nullptr;
    ASSERT_EQ(cdm_msg_oid_to_struct(&d, enc.data(), (int)enc.size(), 0), 0);
    EXPECT_EQ(d->id_len, 5);
    EXPECT_EQ(d->user_type, 9);
    EXPECT_TRUE(d->id.str >= enc.data() && d->id.str < enc.data() + enc.size()) << "zero copy";
    tlvu_free(d);
}

TEST_F(CdmMsgs, NumericIdsOfAnyLengthButFourDecodeToNoId)
{
    for (auto [len, id, id_len] : {std::tuple{2u, 0u, 0}, {4u, 0x01020304u, 4}, {5u, 0u, 0}}) {
        bytes v = {1, 2, 3, 4, 5};
        v.resize(len);
        bytes enc = tlv16({{27, {0, 0, 0, 6}}, {28, be32(423)}, {11, v}});
        cdm_oid_t *d = nullptr;
        ASSERT_EQ(cdm_msg_oid_to_struct(&d, enc.data(), (int)enc.size(), 0), 0) << len;
        EXPECT_EQ(d->id.num, id) << len;
        EXPECT_EQ(d->id_len, id_len) << len;
        tlvu_free(d);
    }
}

TEST_F(CdmMsgs, ZeroDigestsTravelEmptyAndOnlySixteenByteDigestsDecode)
{
    cdm_od_desc_t desc = {};
    desc.oid.type = 6;
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    ASSERT_EQ(cdm_od_desc_to_tlv(&desc, &buf, &len, 0, &n, 0), 0);
    bytes enc((uint8_t *)buf, (uint8_t *)buf + n);
    tlvu_free(buf);
    ASSERT_EQ(untlv16(enc).size(), 2u);
    EXPECT_EQ(untlv16(enc)[1].type, 19u);
    EXPECT_TRUE(untlv16(enc)[1].value.empty());
    for (size_t dlen : {0u, 15u, 16u, 17u}) {
        bytes digest = dlen == 17 ? bytes(17, 0xEE) : md5_of(1);
        digest.resize(dlen);
        bytes e = tlv16({{7, oid(6, 423, 1)}, {19, digest}});
        cdm_od_desc_t *d = nullptr;
        ASSERT_EQ(cdm_od_desc_to_struct(&d, e.data(), (int)e.size(), 0), 0);
        EXPECT_EQ(bytes(d->md5, d->md5 + 16), dlen == 16 ? md5_of(1) : bytes(16, 0)) << dlen;
        tlvu_free(d);
    }
}

TEST_F(CdmMsgs, UpdateRequestsHoldTheOperationsThatArrivedAndRefuseCountsAboveThem)
{
    bytes o = op(CDM_OID_OP_ADD, oid(6, 489, 5), md5_of(1), profile("p", 5, {}));
    struct {
        int count;
        int ops;
        int rc;
        uint32_t held;  // operations the structure has room for
    } cases[] = {{2, 2, 0, 2}, {2, 3, 0, 3}, {3, 2, 74, 2}};
    for (auto &c : cases) {
        bytes req = cdmt::update(std::vector<bytes>((size_t)c.ops, o), c.count);
        int sz = cdm_config_update_req_payload_get_struct_sz(req.data(), (int)req.size());
        EXPECT_EQ(sz, (int)(sizeof(cdm_config_update_req_payload_t) + c.held * sizeof(cdm_od_op_t)));
        cdm_config_update_req_payload_t *d = nullptr;
        EXPECT_EQ(cdm_config_update_req_payload_to_struct(&d, req.data(), (int)req.size(), 0), c.rc);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->count, (uint32_t)std::min(c.count, c.ops)) << "the count never exceeds what arrived";
        EXPECT_EQ(d->op[0].oid.id.num, 5u);
        EXPECT_EQ(d->op[0].cmd, CDM_OID_OP_ADD);
        EXPECT_EQ(bytes(d->op[0].md5, d->op[0].md5 + 16), md5_of(1));
        ASSERT_NE(d->op[0].data, nullptr);
        EXPECT_TRUE(d->op[0].data > req.data() && d->op[0].data < req.data() + req.size()) << "zero copy";
        EXPECT_EQ(d->op[0].data_len, profile("p", 5, {}).size());
        tlvu_free(d);
    }
}

TEST_F(CdmMsgs, AnOperationWithAnEmptyOidRecordDecodesWithoutAnId)
{
    // The empty record sits right before other bytes that must not be read as its array.
    bytes o = tlv32({{6, {1}}, {7, {}}, {19, md5_of(1)}});
    cdm_od_op_t *d = nullptr;
    ASSERT_EQ(cdm_od_op_to_struct(&d, o.data(), (int)o.size(), 0), 0);
    EXPECT_EQ(d->oid.type, 0);
    EXPECT_EQ(d->oid.id_len, 0);
    EXPECT_EQ(d->md5[0], 1);
    tlvu_free(d);
}

TEST_F(CdmMsgs, ProfileDataPointsIntoTheMessageForNameAndBlobs)
{
    bytes p = profile("web", 77, {blob(444, alias_item(4, "gold")), blob(489, {1, 2, 3})});
    cdm_hsw_profile_t *d = nullptr;
    ASSERT_EQ(cdm_hsw_profile_to_struct(&d, p.data(), (int)p.size(), 0), 0);
    EXPECT_EQ(d->pp_id, 77u);
    EXPECT_EQ(d->name_len, 4u);
    EXPECT_STREQ(d->name, "web");
    ASSERT_EQ(d->app_info.count, 2u);
    EXPECT_EQ(d->app_info.entry[0].sap, 444u);
    EXPECT_EQ(d->app_info.entry[1].app_data_len, 3u);
    EXPECT_EQ(d->app_info.entry[1].app_data[2], 3);
    tlvu_free(d);

    msp_alias_cdm_cfg_t *a = nullptr;
    bytes al = alias_item(2, std::string(100, 'x'));
    ASSERT_EQ(msp_alias_cdm_cfg_to_struct(&a, al.data(), (int)al.size(), 0), 0);
    EXPECT_EQ(a->alias_type, 2);
    EXPECT_EQ(strlen(a->alias_name), 80u) << "at most 80 characters and the terminator";
    tlvu_free(a);
}

TEST_F(CdmMsgs, StormItemsOfEveryTrafficClassShareOneStructure)
{
    for (uint8_t key : {7, 8, 9}) {
        bytes rate = {0x10, 0x27, 0, 0, 0, 0, 0, 0};  // 10000, little-endian
        bytes item = tlv16({{1, {key}}, {6, {3}}, {7, rate}});
        cdm_xlate_if_storm_t *s = nullptr;
        ASSERT_EQ(cdm_xlate_if_storm_to_struct(&s, item.data(), (int)item.size(), 0), 0);
        EXPECT_EQ(s->cmd_key, key);
        EXPECT_EQ(s->type, 3);
        EXPECT_EQ(s->rate, 10000u);
        tlvu_free(s);
    }
}

// Every field converter refuses (73) a missing structure, a missing value
// or, when encoding, a missing place for its answer, and writes nothing.
TEST_F(CdmMsgs, ConvertersRefuseAMissingStructureOrValue)
{
    using enc_fn = int (*)(const void *, int, void **, uint32_t *, int *);
    using dec_fn = int (*)(void *, const void *, uint32_t, int);
    struct {
        const char *name;
        enc_fn enc;
        dec_fn dec;
    } const convs[] = {
        {"tfp", cdm_msg_oid_tfp_to_tlv, cdm_msg_oid_tfp_to_struct},
        {"id", cdm_msg_oid_id_to_tlv, cdm_msg_oid_id_to_struct},
        {"desc md5", cdm_msg_od_desc_md5_to_tlv, cdm_msg_od_desc_md5_to_struct},
        {"op oid", cdm_od_op_oid_to_tlv, cdm_od_op_oid_to_struct},
        {"op md5", cdm_od_op_md5_to_tlv, cdm_od_op_md5_to_struct},
        {"op data", cdm_od_op_data_to_tlv, cdm_od_op_data_to_struct},
        {"profile name", cdm_hsw_profile_name_to_tlv, cdm_hsw_profile_name_to_struct},
        {"app data", cdm_hsw_app_od_info_entry_app_data_to_tlv, cdm_hsw_app_od_info_entry_app_data_to_struct},
        {"alias", msp_alias_cdm_cfg_alias_name_to_tlv, msp_alias_cdm_cfg_alias_name_to_struct},
    };
    alignas(8) static uint8_t s[1024];
    const uint8_t value[8] = {0, 0, 0, 0, 0, 0, 0, 7};
    for (const auto &c : convs) {
        memset(s, 0, sizeof s);
        void *v = nullptr;
        uint32_t len = 99;
        int mf = 5;
        EXPECT_EQ(c.enc(nullptr, 0, &v, &len, &mf), TLVU_ERR_BAD_ARG) << c.name;
        EXPECT_EQ(c.enc(s, 0, nullptr, &len, &mf), TLVU_ERR_BAD_ARG) << c.name;
        EXPECT_EQ(c.enc(s, 0, &v, nullptr, &mf), TLVU_ERR_BAD_ARG) << c.name;
        EXPECT_EQ(c.enc(s, 0, &v, &len, nullptr), TLVU_ERR_BAD_ARG) << c.name;
        EXPECT_EQ(v, nullptr) << c.name;
        EXPECT_EQ(len, 99u) << c.name;
        EXPECT_EQ(mf, 5) << c.name;
        EXPECT_EQ(c.dec(nullptr, value, sizeof value, 0), TLVU_ERR_BAD_ARG) << c.name;
        EXPECT_EQ(c.dec(s, nullptr, sizeof value, 0), TLVU_ERR_BAD_ARG) << c.name;
        bool zero = true;
        for (uint8_t b : s)
            zero = zero && b == 0;
        EXPECT_TRUE(zero) << c.name << ": nothing written";
    }
}
