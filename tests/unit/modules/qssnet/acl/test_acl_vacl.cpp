// VLAN ACLs staged in a session (operations 181-183, 191, 192): refusals of
// a bad or closed session, the member entries copied from the caller's
// buffer, deletions of an id the VLAN-ACL table does not hold, and the
// shared staging key of two policy instances.
#include <hsw/uw_token.h>

#include "acl_fixture.h"
#include "vmk/vmk_user.h"

namespace {

struct __attribute__((packed)) vacl_def {
    char name[65];
    uint32_t vacl_id;
    uint32_t unused;
    uint8_t stats;
    uint32_t count;
    uint64_t members;
};
static_assert(sizeof(vacl_def) == 86);

struct __attribute__((packed)) vacl_pinst {
    uint32_t ltl;
    uint16_t vlan;
    uint8_t unused;
    uint32_t vacl_id;
};
static_assert(sizeof(vacl_pinst) == 11);

std::vector<uint8_t> def(uint32_t id, uint32_t count, uint32_t members)
{
    vacl_def d = {};
    strcpy(d.name, "vlan-acl");
    d.vacl_id = id;
    d.count = count;
    d.members = members;
    std::vector<uint8_t> b(sizeof d);
    memcpy(b.data(), &d, sizeof d);
    return b;
}

uint32_t staged(qk_int32_list_t *l)
{
    return qk_int32_list_count(l);
}

TEST_F(AclOps, vlan_acls_are_staged_in_an_open_session_only)
{
    // No session 10, and session 3 is not open.
    for (uint32_t ses : {10u, 3u}) {
        std::vector<uint8_t> d = def(5, 0, 0);
        EXPECT_EQ(op_len(181, ses, d), QK_ACL_EINVAL) << ses;
        EXPECT_EQ(op_len(183, ses, d), QK_ACL_EINVAL) << ses;
        uint32_t id = 5;
        EXPECT_EQ(op_buf(182, ses, &id), QK_ACL_EINVAL) << ses;
        vacl_pinst p = {vm[0], 10, 0, 5};
        EXPECT_EQ(op_buf(191, ses, &p), QK_ACL_EINVAL) << ses;
        EXPECT_EQ(op_buf(192, ses, &p), QK_ACL_EINVAL) << ses;
    }
    uint32_t ses = open_session();
    qk_acl_session_t *s = qk_acl_sessions[ses];
    ASSERT_NE(s, nullptr);

    // Two member entries of 270 bytes come from the caller's buffer.
    uint8_t members[540];
    for (size_t i = 0; i < sizeof members; i++)
        members[i] = (uint8_t)i;
    hsw_user_region regions[] = {{members, sizeof members, HSW_UW_IN}};
    hsw_user_space us{regions, 1, nullptr, nullptr, nullptr};
    hsw_user_enter(&us);
    std::vector<uint8_t> d = def(7, 2, HSW_UW_TOKEN(0));
    EXPECT_EQ(op_len(181, ses, d), 0u);
    std::vector<uint8_t> r = def(8, 2, HSW_UW_TOKEN(0));
    EXPECT_EQ(op_len(183, ses, r), 0u);
    // A member address outside the caller's buffers stages nothing.
    std::vector<uint8_t> bad = def(9, 3, HSW_UW_TOKEN(0));
    EXPECT_EQ(op_len(181, ses, bad), QK_ACL_EINVAL);
    hsw_user_leave(&us);
    EXPECT_EQ(staged(&s->vacl_add_list), 1u);
    EXPECT_EQ(staged(&s->vacl_replace_list), 1u);
    void *rec = nullptr;
    ASSERT_EQ(qk_int32_list_get_data(&s->vacl_add_list, 7, &rec), 1);
    const uint32_t *v = static_cast<const uint32_t *>(rec);
    EXPECT_EQ(v[0], 2u);
    const uint8_t *copied = *reinterpret_cast<uint8_t *const *>(v + 2);
    EXPECT_EQ(memcmp(copied, members, sizeof members), 0);

    // Nothing fills the VLAN-ACL table, so every deletion is refused.
    uint32_t id = 7;
    EXPECT_EQ(op_buf(182, ses, &id), QK_ACL_EINVAL);

    // VLAN 10 + id 5 and VLAN 12 + id 3 share the key 15: one item.
    vacl_pinst a = {vm[0], 10, 0, 5}, b = {vm[1], 12, 0, 3};
    EXPECT_EQ(op_buf(191, ses, &a), 0u);
    EXPECT_EQ(op_buf(191, ses, &b), 0u);
    EXPECT_EQ(staged(&s->vacl_pinst_list), 1u);
    ASSERT_EQ(qk_int32_list_get_data(&s->vacl_pinst_list, 15, &rec), 1);
    EXPECT_EQ(static_cast<const vacl_pinst *>(rec)->ltl, vm[1]);
    // A removal goes into the deletions under the same key.
    EXPECT_EQ(op_buf(192, ses, &a), 0u);
    EXPECT_EQ(staged(&s->vacl_del_list), 1u);
    EXPECT_EQ(qk_int32_list_find(&s->vacl_del_list, 15), 1);
}

}  // namespace
