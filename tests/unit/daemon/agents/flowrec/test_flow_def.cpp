// Flow definitions and their layouts: sharing, template and master rules,
// names and ids, and the three formatters on the layout examples.
#include "flowrec_fixture.h"

namespace {

using FlowDef = FlowRec;

// Frees what a test built, the definition first because it counts as a user of its template. The
// deletes set the caller's pointer to null, so a test may delete a member itself and the
// destructor skips it. It runs when the test body ends, before TearDown compares the heap bytes.
struct def_env {
    flow_def_master_st *m = nullptr;
    flow_def_template_st *t = nullptr;
    flow_def_st *d = nullptr;
    ~def_env()
    {
        if (d)
            flow_def_delete(&d);
        if (t)
            flow_def_template_delete(&t);
        if (m)
            flow_def_master_delete(&m);
    }
};

TEST_F(FlowDef, DefinitionIsSharedAndHoldsTheTemplate)
{
    def_env e;
    e.m = make_master("shared", {74}, {158});
    ASSERT_EQ(flow_def_template_create(&e.t, nullptr), 0);
    flow_def_st *again = nullptr;
    // A second create with the same master and template returns the same object and counts a user,
    // so each create needs its own delete. The template counts definitions, not their users: two
    // creates leave d->users at 2 and t->users at 1.
    ASSERT_EQ(flow_def_create(&e.d, e.m, e.t), 0);
    ASSERT_EQ(flow_def_create(&again, e.m, e.t), 0);
    EXPECT_EQ(again, e.d);
    EXPECT_EQ(e.d->users, 2u);
    EXPECT_EQ(e.t->users, 1u);
    // While a definition uses the template its field list is frozen and the add returns 3. The
    // first delete only lowers the definition's users from 2 to 1, so the add is still refused.
    // After the second it succeeds, and adding 153 again returns 6 as a duplicate.
    EXPECT_EQ(flow_def_template_add_internal(e.t, 153, 0), 3);
    EXPECT_EQ(flow_def_delete(&again), 0);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(flow_def_template_add_internal(e.t, 153, 0), 3);
    EXPECT_EQ(flow_def_delete(&e.d), 0);
    EXPECT_EQ(e.t->users, 0u);
    EXPECT_EQ(flow_def_template_add_internal(e.t, 153, 0), 0);
    EXPECT_EQ(flow_def_template_add_internal(e.t, 153, 0), 6);
}

TEST_F(FlowDef, MasterFieldRules)
{
    def_env e;
    e.m = make_master("rules", {}, {157});
    ASSERT_EQ(flow_def_master_add_non_key(e.m, 158, 0), 0);  // replaces 157
    EXPECT_EQ(flow_def_field_list_lookup(e.m->fields, 157, 0), nullptr);
    EXPECT_NE(flow_def_field_list_lookup(e.m->fields, 158, 0), nullptr);
    // 157 and 158 exclude each other, and removing either id takes out whichever of the two is
    // held. Nothing is left for the next remove, which returns 4.
    EXPECT_EQ(flow_def_master_remove_non_key(e.m, 157), 0);  // removes its partner
    EXPECT_EQ(flow_def_field_list_get_size(e.m->fields), 0u);
    EXPECT_EQ(flow_def_master_remove_non_key(e.m, 157), 4);

    // Field 1 reserves as many bytes as its parameter says, so repeats are kept as separate
    // entries, while a repeated 28 is accepted but stored once: 2 + 1 = 3.
    ASSERT_EQ(flow_def_master_add_non_key(e.m, 1, 4), 0);
    ASSERT_EQ(flow_def_master_add_non_key(e.m, 1, 4), 0);
    ASSERT_EQ(flow_def_master_add_non_key(e.m, 28, 0), 0);
    ASSERT_EQ(flow_def_master_add_non_key(e.m, 28, 0), 0);
    EXPECT_EQ(flow_def_field_list_get_size(e.m->fields), 3u);  // two reserved fields, one 28
    // Adding a held non-key as a key turns it into a key. The reverse is refused with 6, so a key
    // can't be demoted by a later add.
    ASSERT_EQ(flow_def_master_add_key(e.m, 28, 0), 0);
    EXPECT_EQ(flow_def_field_list_lookup(e.m->fields, 28, 0)->field_type, (uint32_t)FLOW_DEF_FIELD_KEY);
    EXPECT_EQ(flow_def_master_add_non_key(e.m, 28, 0), 6);
    EXPECT_EQ(flow_def_master_add_key(e.m, 178, 0), 2);
    // A locked master refuses both changes and deletion with 3, and the refused delete leaves e.m
    // set. Without the unlock the destructor's delete would be refused too and the heap check
    // would fail.
    flow_def_master_lock(e.m);
    EXPECT_EQ(flow_def_master_add_key(e.m, 74, 0), 3);
    EXPECT_EQ(flow_def_master_delete(&e.m), 3);
    flow_def_master_unlock(e.m);
}

TEST_F(FlowDef, DeletedMasterLivesWhileADefinitionUsesIt)
{
    def_env e;
    e.m = make_master("alive", {74}, {});
    ASSERT_EQ(flow_def_template_create(&e.t, "alive-template"), 0);
    ASSERT_EQ(flow_def_create(&e.d, e.m, e.t), 0);
    // The delete nulls e.m, so this copy is the only way to compare the master afterwards. It must
    // not be used once the definition is gone.
    flow_def_master_st *m = e.m;
    ASSERT_EQ(flow_def_master_delete(&e.m), 0);
    EXPECT_EQ(e.m, nullptr);
    flow_def_master_st *found = nullptr;
    EXPECT_EQ(flow_def_master_lookup(&found, "test", "alive"), 4);
    EXPECT_EQ(flow_def_get_master(e.d), m);
    EXPECT_TRUE(m->deleted);
    EXPECT_STREQ(flow_def_master_get_name(m), "alive");  // still readable
    EXPECT_EQ(flow_def_delete(&e.d), 0);                  // frees the master (heap balance)
}

TEST_F(FlowDef, NamesAndIds)
{
    EXPECT_TRUE(flow_name_is_valid("a name (with) [brackets] {x}.y-z_@1"));
    EXPECT_FALSE(flow_name_is_valid(""));
    EXPECT_FALSE(flow_name_is_valid(std::string(64, 'n').c_str()));
    EXPECT_TRUE(flow_name_is_valid(std::string(63, 'n').c_str()));
    EXPECT_FALSE(flow_name_is_valid("a/b"));
    EXPECT_STREQ(flow_status_to_string(17), "Could not open socket.");
    EXPECT_STREQ(flow_status_to_string(18), "Invalid failure code");

    // Ids are compared relative to m1's because the counter runs on across the tests of the
    // process.
    flow_def_master_st *m1 = make_master("id1", {}, {});
    flow_def_master_st *m2 = make_master("id2", {}, {});
    flow_def_master_st *m3 = make_master("id3", {}, {});
    EXPECT_EQ(m2->master_id, m1->master_id + 1);
    EXPECT_EQ(m3->master_id, m1->master_id + 2);
    flow_def_master_st *dup = nullptr;
    EXPECT_EQ(flow_def_master_create(&dup, "test", "id1"), 2);
    ASSERT_EQ(flow_def_master_delete(&m2), 0);
    // The counter moves on rather than reusing m2's freed id at once, so id4 gets m1's id + 3.
    flow_def_master_st *m4 = make_master("id4", {}, {});
    EXPECT_EQ(m4->master_id, m1->master_id + 3);
    EXPECT_EQ(flow_def_master_lookup_id(m3->master_id), m3);
    // Issued ids wrap past 0 and skip those the masters hold.
    flow_def_master_current_id = m1->master_id - 1;
    flow_def_master_st *m5 = make_master("id5", {}, {});
    EXPECT_EQ(m5->master_id, m1->master_id + 1) << "m2's id is free, m1's is not";
    // The next id after this value would be 0, which is skipped.
    flow_def_master_current_id = 0xFFFFFFFFu;
    flow_def_master_st *m6 = make_master("id6", {}, {});
    EXPECT_NE(m6->master_id, 0u);
    // The delete nulls only the loop's copy; m1 and the others dangle after this.
    for (auto *m : {m1, m3, m4, m5, m6})
        flow_def_master_delete(&m);
}

// The layout examples: keys 74, 77, 28, 111, 112 and non-keys 158, 160,
// 174, 175 under each formatter.
TEST_F(FlowDef, FormattersLayTheExampleRecord)
{
    // Sizes in bytes are 1 for 28, 2 for 111 and 112, 8 for 158 and 160, and 4 for the rest. The
    // default layout puts larger keys first, ends them at 13 and aligns 174 to 16. The packed one
    // keeps that order without padding, so 174 starts at 13 and the record ends at 37. The
    // in-order one follows the order of adding with alignment: 28 ends at 9, so 111 starts at 10.
    struct {
        flow_def_format_fn fn;
        uint32_t size;
        std::map<uint32_t, uint32_t> at;
    } cases[] = {
        {flow_def_default_formatter,
         40,
         {{74, 0}, {77, 4}, {111, 8}, {112, 10}, {28, 12}, {174, 16}, {175, 20}, {158, 24}, {160, 32}}},
        {flow_def_packed_formatter,
         37,
         {{74, 0}, {77, 4}, {111, 8}, {112, 10}, {28, 12}, {174, 13}, {175, 17}, {158, 21}, {160, 29}}},
        {flow_def_in_order_formatter,
         40,
         {{74, 0}, {77, 4}, {28, 8}, {111, 10}, {112, 12}, {158, 16}, {160, 24}, {174, 32}, {175, 36}}},
    };
    for (auto &c : cases) {
        // Declared inside the loop so that each case frees its master before the next one creates
        // the same name, which would otherwise be refused as a duplicate.
        def_env e;
        e.m = make_master("layout", {74, 77, 28, 111, 112}, {158, 160, 174, 175});
        ASSERT_EQ(flow_def_template_create(&e.t, nullptr), 0);
        // Must come before the create, which lays out the record with the function set here.
        ASSERT_EQ(flow_def_template_set_format_function(e.t, c.fn), 0);
        ASSERT_EQ(flow_def_create(&e.d, e.m, e.t), 0);
        EXPECT_EQ(e.d->record_size, c.size);
        EXPECT_EQ(offsets(e.d), c.at);
        EXPECT_EQ(flow_def_set_record_size(e.d, 5), 3);  // in use
    }
}

TEST_F(FlowDef, DefaultFormatterFillsTheGap)
{
    struct {
        std::vector<uint32_t> keys, non_keys;
        std::vector<std::pair<uint32_t, uint32_t>> internal;  // id, parameter
        // The default layout rounds the record's end up to a multiple of 8: fields ending at 14
        // give 16, and those ending at 20 give 24. A record without fields has size 0.
        uint32_t size;
        std::map<uint32_t, uint32_t> at;
    } cases[] = {
        // key end 8, gap 0: the 2-byte internal field lands behind 157.
        {{74, 28}, {157}, {{2, 0}}, 16, {{74, 0}, {28, 4}, {157, 8}, {2, 12}}},
        // key end 4, gap 4: the 2-byte internal field fills it.
        {{28}, {158}, {{2, 0}}, 16, {{28, 0}, {158, 8}, {2, 4}}},
        // the same gap takes no field of its own size: 74 goes behind 158.
        {{28}, {158}, {{74, 0}}, 24, {{28, 0}, {158, 8}, {74, 16}}},
        // 16 reserved bytes first.
        {{74}, {157}, {{1, 16}}, 24, {{1, 0}, {74, 16}, {157, 20}}},
        {{}, {}, {}, 0, {}},
    };
    for (auto &c : cases) {
        def_env e;
        e.m = make_master("gap", c.keys, c.non_keys);
        ASSERT_EQ(flow_def_template_create(&e.t, nullptr), 0);
        // Internal fields go in before the create, since a template in use takes no more.
        for (auto &[id, param] : c.internal)
            ASSERT_EQ(flow_def_template_add_internal(e.t, id, param), 0);
        ASSERT_EQ(flow_def_create(&e.d, e.m, e.t), 0);
        EXPECT_EQ(e.d->record_size, c.size);
        EXPECT_EQ(offsets(e.d), c.at);
    }
}

// Field 133 is a key of the master, but the template's alternates swap it for 135 in the
// definition. The replacement takes over the key role, and the master itself is not edited.
TEST_F(FlowDef, AlternatesReplaceTheirSources)
{
    def_env e;
    e.m = make_master("alts", {133}, {158});
    ASSERT_EQ(flow_def_template_create(&e.t, nullptr), 0);
    flow_def_alternate_group_st *g = nullptr;
    flow_def_alternate_st *a = nullptr;
    ASSERT_EQ(flow_def_alternate_group_create(&g, "alts"), 0);
    ASSERT_EQ(flow_def_alternate_create(&a), 0);
    flow_def_alternate_add_src_field(a, 133);
    flow_def_alternate_add_dest_field(a, 135);
    EXPECT_EQ(flow_def_alternate_add_dest_field(a, 135), 6);
    // The alternate has no delete of its own in this test, so it has to go with the group for the
    // heap to balance.
    flow_def_alternate_group_add(g, a);
    ASSERT_EQ(flow_def_template_add_propagated_alts(e.t, g), 0);
    ASSERT_EQ(flow_def_template_add_propagated_alts(e.t, g), 0);  // merged once
    EXPECT_EQ(e.t->propagated_alts->list.count, 1u);
    ASSERT_EQ(flow_def_create(&e.d, e.m, e.t), 0);
    EXPECT_EQ(flow_def_get_field(e.d, 133), nullptr);
    ASSERT_NE(flow_def_get_field(e.d, 135), nullptr);
    EXPECT_EQ(flow_def_get_field(e.d, 135)->field_type, (uint32_t)FLOW_DEF_FIELD_KEY);
    // The definition points at the template's own group rather than a copy.
    EXPECT_EQ(e.d->alts, e.t->propagated_alts);
    flow_def_alternate_group_delete(&g);
}

}  // namespace
