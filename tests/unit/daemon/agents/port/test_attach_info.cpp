// Attach records and their attach data: the packed strings, the compare
// rules, the cookie, the free with a pending partner, the lookups and the
// attach queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "if_index.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#include "pa_env.h"

namespace {

// Starts both agents before each test, so a failed start ends the test in SetUp instead of in its
// first lookup.
class AttachInfo : public PaTest {
protected:
    void SetUp() override
    {
        PaTest::SetUp();
        ASSERT_TRUE(start());
    }
    // Without a notification the record has no attach data, which is enough for tests that look
    // only at queue order or index lookup.
    qk_attach_info *queued(uint32_t if_index, const qk_attach_notify_t *n = nullptr)
    {
        qk_attach_info *i = qk_create_attach_info(if_index, n, nullptr);
        qk_port_queue_attach(i);
        return i;
    }
};

// A null destination asks for the size alone, so the call succeeds although the size passed in is
// 0.
uint32_t size_of(const qk_attach_notify_t &n)
{
    uint32_t size = 0;
    EXPECT_EQ(qk_build_attach_data_from_notify(&n, nullptr, &size), 0);
    return size;
}

}  // namespace

TEST_F(AttachInfo, EmptyStringsGiveTheFixedSizeAndLongOnesAreCutAtTheirLimits)
{
    qk_attach_notify_t n;
    memset(&n, 0, sizeof n);
    n.conn_type = QK_ATTACH_CONN_VM;
    // Empty strings take no room at all, not even a terminator each: they share the one empty byte
    // inside the fixed part, as the pointer checks below confirm.
    EXPECT_EQ(size_of(n), sizeof(qk_attach_data_t));
    qk_attach_info *i = qk_create_attach_info(pat::lveth(1), &n, nullptr);
    ASSERT_NE(i, nullptr);
    qk_attach_data_t *d = i->att_data;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(qk_heap_object_get_size(qk_attach_info_heap, d), sizeof(qk_attach_data_t));
    for (char *p : {d->vm_uuid, d->vm_name, d->conn_dev_str, d->ds_uuid, d->profile_alias, d->port_key, d->pp_guid,
                    d->network_guid})
        EXPECT_EQ(p, &d->empty);
    qk_free_attach_info(i, 1);

    // A 48-character VM UUID keeps 47; the fields fill to their widths.
    memset(n.vm_uuid, 'u', sizeof n.vm_uuid);
    // These fills leave no terminator in the source fields, so the packing has to stop at the
    // field width by itself.
    memset(n.profile_alias, 'a', sizeof n.profile_alias);
    memset(n.text448, 'g', sizeof n.text448);
    memset(n.entity_name, 'c', sizeof n.entity_name);
    n.reserved1010 = 7;
    n.reserved1014 = 8;
    // Each packed string costs its kept characters plus a terminator: 47 + 1 for the UUID, 80 + 1
    // for the alias and 80 + 1 for the text that becomes pp_guid.
    EXPECT_EQ(size_of(n), sizeof(qk_attach_data_t) + 48 + 81 + 81) << "conn_dev_str ignored for a vEth";
    i = qk_create_attach_info(pat::lveth(1), &n, nullptr);
    d = i->att_data;
    EXPECT_EQ(std::string(d->vm_uuid), std::string(47, 'u'));
    EXPECT_EQ(std::string(d->profile_alias), std::string(80, 'a'));
    EXPECT_EQ(std::string(d->pp_guid), std::string(80, 'g'));
    EXPECT_EQ(d->conn_dev_str, &d->empty);
    EXPECT_EQ(d->value1, 7u);
    EXPECT_EQ(d->value2, 8u);
    char *block = reinterpret_cast<char *>(d);
    // The strings must lie behind the fixed part and within the same heap object, since a single
    // free releases them together with it.
    for (char *p : {d->vm_uuid, d->profile_alias, d->pp_guid}) {
        EXPECT_GE(p, block + sizeof(qk_attach_data_t));
        EXPECT_LT(p, block + qk_heap_object_get_size(qk_attach_info_heap, d));
    }

    // The copy re-packs into its own block; a named port keeps its device.
    qk_attach_data_t *c = qk_clone_attach_data(d);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->vm_uuid, d->vm_uuid);
    // Equal text at a different address shows that the copy does not point into its source, which
    // may be freed separately. Its empty strings must likewise use its own empty byte.
    EXPECT_NE(c->vm_uuid, d->vm_uuid);
    EXPECT_EQ(c->conn_dev_str, &c->empty);
    qk_free_attach_data(c);
    qk_free_attach_info(i, 1);
    n.conn_type = QK_ATT_PORT_NAMED;
    i = qk_create_attach_info(pat::lveth(1), &n, nullptr);
    EXPECT_EQ(std::string(i->att_data->conn_dev_str), std::string(95, 'c'));
    // Ten spare bytes pass the check for the fixed part but hold none of the packed strings, the
    // shortest of which needs 48, so the failure comes from the string packing.
    uint32_t small = sizeof(qk_attach_data_t) + 10;
    std::vector<uint8_t> room(small);
    EXPECT_EQ(qk_build_attach_data(i->att_data, reinterpret_cast<qk_attach_data_t *>(room.data()), &small), -1);
    EXPECT_EQ(pat::lines_with("ASSERT  pack_strings:  *att_data_sz >= used_sz"), 1u) << "the string that no longer fits";
    // Too small for the fixed part: the same check before anything is written.
    qk_attach_notify_t full = pat::vnic();
    // The vector is really larger than this; the builder goes by the size it is told. One byte
    // short of the fixed part is refused by the builder's own check, hence the different function
    // name in the log line.
    small = sizeof(qk_attach_data_t) - 1;
    EXPECT_EQ(qk_build_attach_data_from_notify(&full, reinterpret_cast<qk_attach_data_t *>(room.data()), &small), -1);
    EXPECT_EQ(pat::lines_with("ASSERT  qk_build_attach_data_from_notify:  *att_data_sz >= used_sz"), 1u);
    qk_free_attach_info(i, 1);
}

TEST_F(AttachInfo, TheCompareFollowsItsRules)
{
    // Each rule changes one thing in a fresh copy of the base, so changes do not add up. An equal
    // value of true means the compare leaves that field out, and a difference there is not seen as
    // a new attach.
    struct rule {
        const char *what;
        void (*change)(qk_attach_notify_t &);
        bool equal;
    } rules[] = {
        {"vm_name", [](qk_attach_notify_t &n) { strcpy(n.vm_name, "other"); }, true},
        {"counters", [](qk_attach_notify_t &n) { n.port_stats[5] = 9; }, true},
        {"ls_port_num", [](qk_attach_notify_t &n) { n.port_index = 9; }, true},
        {"port_key with type 1", [](qk_attach_notify_t &n) { strcpy(n.text372, "key"); }, true},
        {"ds_port_num with type 1", [](qk_attach_notify_t &n) { n.ds_port = 99; }, false},
        {"ds_port_num with type 4",
         [](qk_attach_notify_t &n) {
             // Changing the type in the notification alone does not switch to comparing by key:
             // the number 99 is still held against the stored 17.
             n.attached = 4;
             n.ds_port = 99;
         },
         false},  // the stored type is 1
        {"MAC", [](qk_attach_notify_t &n) { n.mac[5] ^= 1; }, false},
        {"alias", [](qk_attach_notify_t &n) { strcpy(n.profile_alias, "pg-db"); }, false},
        {"pp_guid", [](qk_attach_notify_t &n) { strcpy(n.text448, "g"); }, false},
        {"port_num of a vEth", [](qk_attach_notify_t &n) { n.nic_num = 3; }, false},
        {"vm_uuid", [](qk_attach_notify_t &n) { strcpy(n.vm_uuid, "vm-uuid-2"); }, false},
    };
    qk_attach_notify_t base = pat::vnic();
    qk_attach_info *i = qk_create_attach_info(pat::lveth(1), &base, nullptr);
    for (const rule &r : rules) {
        qk_attach_notify_t n = base;
        r.change(n);
        EXPECT_EQ(qk_cmp_attach_data(i->att_data, &n) == 0, r.equal) << r.what;
    }
    qk_free_attach_info(i, 1);

    // With switch port type 4 the key decides and the number does not.
    base.attached = 4;
    strcpy(base.text372, "port-key-a");
    i = qk_create_attach_info(pat::lveth(1), &base, nullptr);
    qk_attach_notify_t n = base;
    // The stored number is 17, so equality here shows that it is ignored once the stored type is
    // 4.
    n.ds_port = 1234;
    EXPECT_EQ(qk_cmp_attach_data(i->att_data, &n), 0);
    strcpy(n.text372, "port-key-b");
    EXPECT_EQ(qk_cmp_attach_data(i->att_data, &n), -1);
    // Named ports ignore their number.
    EXPECT_EQ(qk_cmp_attach_data(nullptr, nullptr), 0);
    // Null arguments have a fixed order: two nulls are equal, a missing record sorts before a
    // notification (-1), and a record sorts after a missing notification (1).
    EXPECT_EQ(qk_cmp_attach_data(nullptr, &n), -1);
    EXPECT_EQ(qk_cmp_attach_data(i->att_data, nullptr), 1);
    qk_free_attach_info(i, 1);
}

TEST_F(AttachInfo, CookiesStartAtOneFlagsMirrorTheNotificationAndCountersAreCopied)
{
    // The counter is global and moves on with every record created, so it is set here to make the
    // expected cookies 1 and 2 independent of earlier tests.
    attach_cookie_maker = 1;
    qk_attach_notify_t n = pat::vnic();
    n.flags = 0x1 | 0x8;
    uint8_t stats[QK_ATTACH_PORT_STATS_SIZE];
    memset(stats, 0x5a, sizeof stats);
    qk_attach_info *a = qk_create_attach_info(pat::lveth(1), &n, stats);
    qk_attach_info *b = qk_create_attach_info(pat::lveth(2), nullptr, nullptr);
    EXPECT_EQ(a->cookie, 1u);
    EXPECT_EQ(b->cookie, 2u);
    // The last two flags come from the bits set in the notification. The record made without one
    // has just 0x81 and no attach data.
    EXPECT_EQ(a->flags, QK_ATT_INFO_FLAG_DESIRED_ACTIVE | QK_ATT_INFO_FLAG_NEW | QK_ATT_INFO_FLAG_NO_ALIAS |
                            QK_ATT_INFO_FLAG_VTEP_VM);
    EXPECT_EQ(b->flags, 0x81u);
    EXPECT_EQ(b->att_data, nullptr);
    EXPECT_EQ(a->port_stats[399], 0x5a);
    // The printed name counts from one: slot 5, port 1 reads as lveth6/2.
    EXPECT_STREQ(a->short_name, "lveth6/2");
    qk_free_attach_info(a, 1);
    qk_free_attach_info(b, 1);
}

TEST_F(AttachInfo, TheQueueKeepsIndexOrderAndAFreedActiveRecordHandsItsPlaceToItsPartner)
{
    // Queued as 30, 10, 20 and expected as 10, 20, 30, so the order comes from the interface index
    // and not from arrival.
    qk_attach_info *c = queued(pat::lveth(30));
    qk_attach_info *a = queued(pat::lveth(10));
    qk_attach_info *b = queued(pat::lveth(20));
    // Queueing a record twice must leave both the links and the counters alone; the counts below
    // stay at 3.
    qk_port_queue_attach(b);  // already queued
    EXPECT_EQ(attach_list.first, a);
    EXPECT_EQ(a->list.next, b);
    EXPECT_EQ(b->list.next, c);
    EXPECT_EQ(attach_list.last, c);
    EXPECT_EQ(attach_list_num, 3u);
    EXPECT_EQ(veth_attach_num, 3u);

    // b waits for its detach; a second attach of the same port waits behind it.
    b->flags |= QK_ATT_INFO_FLAG_CPM_ATTACHED;
    qk_attach_info *p = qk_create_attach_info(pat::lveth(20), nullptr, nullptr);
    p->flags |= QK_ATT_INFO_FLAG_PENDING_ATTACH;
    // The two records point at each other, and the flag on p marks which one is waiting. The free
    // uses this link to find the partner.
    b->pending = p;
    p->pending = b;
    qk_port_queue_attach(p);
    EXPECT_FALSE(p->flags & QK_ATT_INFO_FLAG_QUEUED) << "a pending record is refused";
    EXPECT_EQ(qk_free_attach_info(b, 0), nullptr);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(20)), b) << "kept: detach pending";

    // The forced free returns the promoted partner. It takes over b's position between a and c, so
    // one record leaves, one enters and the count stays at 3.
    EXPECT_EQ(qk_free_attach_info(b, 1), p);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(20)), p);
    EXPECT_EQ(a->list.next, p);
    EXPECT_EQ(p->list.next, c);
    // The mask checks two things at once: the pending flag is gone and the queued flag is set.
    EXPECT_EQ(p->flags & (QK_ATT_INFO_FLAG_PENDING_ATTACH | QK_ATT_INFO_FLAG_QUEUED), QK_ATT_INFO_FLAG_QUEUED);
    EXPECT_EQ(p->pending, nullptr);
    EXPECT_EQ(attach_list_num, 3u);

    // A freed pending record leaves its active partner alone.
    qk_attach_info *q = qk_create_attach_info(pat::lveth(10), nullptr, nullptr);
    q->flags |= QK_ATT_INFO_FLAG_PENDING_ATTACH;
    a->pending = q;
    q->pending = a;
    // Null here means that nothing was promoted. The link in a has to be cleared as well, or it
    // would point at freed memory.
    EXPECT_EQ(qk_free_attach_info(q, 1), nullptr);
    EXPECT_EQ(a->pending, nullptr);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(10)), a);
    EXPECT_EQ(qk_free_attach_info(nullptr, 1), nullptr);

    // Acknowledged by the supervisor: a free without force keeps the record.
    a->flags |= QK_ATT_INFO_FLAG_CPM_ATTACHED;
    // The message is written at info level, so the bit is switched on for this one call and off
    // again straight after.
    qk_debug_print_qkportagent |= QKDEBUG_INFO;
    EXPECT_EQ(qk_free_attach_info(a, 0), nullptr);
    qk_debug_print_qkportagent &= (uint8_t)~QKDEBUG_INFO;
    EXPECT_EQ(pat::lines_with("Not freeing attach record: detach pending"), 1u);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(10)), a);
}

TEST_F(AttachInfo, LookupsByIndexAndByLtlThroughTheDataPath)
{
    qk_attach_info *a = queued(pat::eth(4));
    EXPECT_EQ(qk_port_get_attach(pat::eth(4)), a);
    EXPECT_EQ(qk_port_get_attach(0), nullptr);
    EXPECT_EQ(qk_port_get_attach_by_ltl(0), nullptr);
    uint32_t idx = pat::eth(4);
    dpadbl::bytes b(4);
    memcpy(b.data(), &idx, 4);
    // The answer is tied to opcode 27 with key 22, so the later lookup of 23 gets no index.
    dpadbl::dp().out[{27, 22}] = b;
    // Drops the calls recorded during start and queueing, so the count of one below belongs to
    // this lookup.
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_port_get_attach_by_ltl(22), a);
    ASSERT_EQ(dpadbl::calls_of(27).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(27)[0].key, 22u);
    EXPECT_EQ(qk_port_get_attach_by_ltl(23), nullptr) << "no interface index";
    // The answer for 22 is still in place, so the null result shows that a failed call is not
    // overridden by the output prepared for it.
    dpadbl::dp().fail[27] = 4;
    EXPECT_EQ(qk_port_get_attach_by_ltl(22), nullptr);
    qk_attach_info *read = nullptr;
    qk_attach_table_read(pat::eth(4), &read);
    EXPECT_EQ(read, a);
}

TEST_F(AttachInfo, TheVethUsageWarningRepeatsEveryFifthPortFrom895)
{
    // Ports 0 to 893 make 894 records, one below the first warning. The second loop then takes the
    // count from 895 to 900.
    for (uint16_t p = 0; p < 894; p++)
        queued(pat::lveth(p));
    std::string warned;
    for (uint16_t p = 894; p < 900; p++) {
        // Captured separately for each port, so that a warning can be matched with the count that
        // caused it.
        testing::internal::CaptureStderr();
        queued(pat::lveth(p));
        std::string err = testing::internal::GetCapturedStderr();
        if (err.find("VETH_USAGE") != std::string::npos)
            warned += std::to_string(veth_attach_num) + " ";
        if (veth_attach_num == 895) {
            EXPECT_NE(err.find("Number of virtual ports connected on host has reached 895 (max supported is 990)"),
                      std::string::npos)
                << err;
        }
    }
    // Two warnings in six steps: 895 and 900, with nothing for 896 to 899.
    EXPECT_EQ(warned, "895 900 ");
}

TEST_F(AttachInfo, InterfaceIndexHelpers)
{
    // A desired attach not yet acknowledged maps only through the active form.
    qk_attach_notify_t n = pat::vnic(std::string(48, 'u'));
    qk_attach_info *a = queued(pat::lveth(7), &n);
    // Filled in by hand, because queueing a record does not by itself give it the vEth index these
    // lookups return.
    a->veth_if_index = pat::veth(70);
    uint32_t v = 0;
    // Result 1 covers both a record not yet acknowledged and, further down, an index without a
    // record; a null output pointer gives 2.
    EXPECT_EQ(qk_lveth_to_veth(pat::lveth(7), &v), 1);
    EXPECT_EQ(qk_lveth_to_veth_active(pat::lveth(7), &v), 0);
    EXPECT_EQ(v, pat::veth(70));
    a->flags |= QK_ATT_INFO_FLAG_CPM_ATTACHED;
    EXPECT_EQ(qk_lveth_to_veth(pat::lveth(7), &v), 0);
    EXPECT_EQ(qk_lveth_to_veth(pat::lveth(8), &v), 1);
    EXPECT_EQ(qk_lveth_to_veth(pat::lveth(7), nullptr), 2);

    EXPECT_EQ(qk_match_ifindex_mac_addr(pat::lveth(7), n.mac), 0);
    uint8_t other[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0x02};
    EXPECT_EQ(qk_match_ifindex_mac_addr(pat::lveth(7), other), -1);
    EXPECT_EQ(qk_match_ifindex_mac_addr(0, n.mac), -1);

    // UUIDs that agree in their first 48 characters match.
    uint32_t found = 1;
    // The output starts at 1, so reading 0 afterwards proves that a miss writes the output and
    // does not leave the caller's value.
    qk_port_uuid_to_ifindex((std::string(47, 'u') + "zzz").c_str(), &found);
    EXPECT_EQ(found, 0u) << "the record keeps 47 characters";
    qk_port_uuid_to_ifindex(std::string(47, 'u').c_str(), &found);
    EXPECT_EQ(found, pat::lveth(7));

    qk_attach_data_t fixed;
    EXPECT_EQ(qk_portagent_get_vm_attach_info(pat::lveth(7), &fixed), 2) << "vEth indexes only";
    // The record is queued under its local index, so even its own vEth index, set above, does not
    // find it here.
    EXPECT_EQ(qk_portagent_get_vm_attach_info(pat::veth(70), &fixed), 2) << "no record under that index";

    // A flood target resolves to "not found"; a port's information is read by its LTL.
    qk_port_tbl_entry_t e;
    // Filled with 0xff so that a field the function fails to write cannot pass for a zero or a
    // valid LTL.
    memset(&e, 0xff, sizeof e);
    qk_get_tbl_entry_from_ifindex(pat::lveth(7), &e);
    // Local port 7 resolves to LTL 57, and the same number must be the key of the opcode 44 call
    // that reads the port's information.
    EXPECT_EQ(e.ltl, 57u);
    auto c = dpadbl::calls_of(44);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].key, 57u);
    uint32_t pc = 0, flood = 1048;  // the first flood target
    if_index_eth_port_channel_init(&pc, 5);
    dpadbl::bytes fl(4);
    memcpy(fl.data(), &flood, 4);
    dpadbl::dp().out[{145, pc}] = fl;
    // Filled again, because the zeros expected below must come from this call and not from the
    // previous one.
    memset(&e, 0xff, sizeof e);
    qk_get_tbl_entry_from_ifindex(pc, &e);
    EXPECT_EQ(e.info[0] | e.info[1] | e.info[2] | e.info[3], 0) << "not found";
    // Still the single call from the first lookup: a flood target is recognised before any port
    // information is requested for it.
    EXPECT_EQ(dpadbl::calls_of(44).size(), 1u);
    EXPECT_EQ(pat::lines_with("DPA_LTL_ERR"), 0u) << "a flood target is no error";

    // The data path's speed "unknown" keeps the caller's.
    qk_phy_port_oper_info_t o{0, 0, 1000};
    // The reply carries duplex 2 at byte 4, four 0xff bytes from byte 8 as the unknown speed, and
    // auto-negotiation 1 at byte 16. Only the speed keeps its earlier 1000; the other two are
    // overwritten.
    dpadbl::bytes nic(20, 0);
    nic[4] = 2;
    memset(nic.data() + 8, 0xff, 4);
    nic[16] = 1;
    dpadbl::dp().out_any[962] = nic;
    qk_get_phy_port_oper_info(&o, 18);
    EXPECT_EQ(o.speed, 1000u);
    EXPECT_EQ(o.duplex, 2);
    EXPECT_EQ(o.auto_neg, 1);
    EXPECT_FALSE(qk_is_vovad_macpin()) << "supervisor mode, no uplink profile";
}
