// Conversions, transforms, merges, matches and filters on small definitions.
#include <cstring>
#include <string>

#include "flow_filter.h"
#include "flow_transform.h"
#include "flowrec_fixture.h"

namespace {

using FlowTransform = FlowRec;

// Two definitions of the same or different masters under one template each.
struct pair_env {
    flow_def_master_st *ms = nullptr, *md = nullptr;
    flow_def_template_st *ts = nullptr, *td = nullptr;
    flow_def_st *s = nullptr, *d = nullptr;
    flow_transform_st *x = nullptr;
    pair_env(std::vector<uint32_t> skeys, std::vector<uint32_t> snk, std::vector<uint32_t> dkeys,
             std::vector<uint32_t> dnk, flow_def_format_fn sfmt = flow_def_packed_formatter,
             flow_def_format_fn dfmt = flow_def_packed_formatter)
    {
        static int n;
        std::string sn = "src" + std::to_string(++n), dn = "dst" + std::to_string(n);
        ms = make_master(sn.c_str(), skeys, snk);
        md = make_master(dn.c_str(), dkeys, dnk);
        flow_def_template_create(&ts, nullptr);
        flow_def_template_create(&td, nullptr);
        flow_def_template_set_format_function(ts, sfmt);
        flow_def_template_set_format_function(td, dfmt);
        EXPECT_EQ(flow_def_create(&s, ms, ts), 0);
        EXPECT_EQ(flow_def_create(&d, md, td), 0);
    }
    ~pair_env()
    {
        if (x)
            flow_transform_delete(&x);
        flow_def_delete(&s);
        flow_def_delete(&d);
        flow_def_template_delete(&ts);
        flow_def_template_delete(&td);
        flow_def_master_delete(&ms);
        flow_def_master_delete(&md);
    }
};

TEST_F(FlowTransform, CopiesCoalesceWhenBackToBack)
{
    pair_env same({74, 77}, {158}, {74, 77}, {158});
    ASSERT_EQ(flow_transform_create(&same.x, same.s, same.d), 0);
    ASSERT_EQ(same.x->count, 1);
    EXPECT_EQ(same.x->instructions[0].opcode, (uint32_t)FLOW_TRANSFORM_COPY);
    EXPECT_EQ(same.x->instructions[0].length, 16u);

    // Different layouts: three copies.
    pair_env swapped({74, 77}, {158}, {77, 74}, {158});
    ASSERT_EQ(flow_transform_create(&swapped.x, swapped.s, swapped.d), 0);
    EXPECT_EQ(swapped.x->count, 3);
    uint8_t src[16], dst[16] = {};
    for (int i = 0; i < 16; i++)
        src[i] = (uint8_t)i;
    ASSERT_EQ(flow_transform(swapped.x, src, dst), 0);
    const uint8_t want[16] = {4, 5, 6, 7, 0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(memcmp(dst, want, 16), 0);
}

TEST_F(FlowTransform, DscpDerivedFromTosByRightShift)
{
    pair_env e({61}, {}, {63}, {});
    ASSERT_EQ(flow_transform_create(&e.x, e.s, e.d), 0);
    ASSERT_EQ(e.x->count, 1);
    EXPECT_EQ(e.x->instructions[0].opcode, 11u);
    uint8_t tos = 0xB8, dscp = 0;
    flow_transform(e.x, &tos, &dscp);
    EXPECT_EQ(dscp, 0x2E);

    // A record that has both copies 63 as it is.
    pair_env both({61, 63}, {}, {63}, {});
    ASSERT_EQ(flow_transform_create(&both.x, both.s, both.d), 0);
    EXPECT_EQ(both.x->instructions[0].opcode, (uint32_t)FLOW_TRANSFORM_COPY);
}

TEST_F(FlowTransform, ZeroFlagCoversUnfilledFields)
{
    pair_env e({74}, {}, {74}, {28, 29, 30});
    ASSERT_EQ(flow_transform_create(&e.x, e.s, e.d), 0);
    EXPECT_EQ(e.x->count, 1);  // the copy only
    EXPECT_EQ(flow_transform_set_to_zero(e.x, 1), 0);
    ASSERT_EQ(e.x->count, 2);
    EXPECT_EQ(e.x->instructions[1].opcode, (uint32_t)FLOW_TRANSFORM_ZERO);
    EXPECT_EQ(e.x->instructions[1].dst_offset, 4u);
    EXPECT_EQ(e.x->instructions[1].length, 3u);
    flow_transform_instr_st *kept = e.x->instructions;
    EXPECT_EQ(flow_transform_set_to_zero(e.x, 1), 0);
    EXPECT_EQ(e.x->instructions, kept);  // nothing compiled again
    uint8_t src[4] = {10, 0, 0, 1}, dst[7];
    memset(dst, 0xFF, sizeof dst);
    flow_transform(e.x, src, dst);
    const uint8_t want[7] = {10, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(memcmp(dst, want, 7), 0);
}

TEST_F(FlowTransform, NothingToDoFailsWithNotFound)
{
    flow_def_master_st *m = make_master("reserved", {}, {});
    flow_def_template_st *t = nullptr;
    flow_def_template_create(&t, nullptr);
    flow_def_template_add_internal(t, 1, 8);
    flow_def_st *d = nullptr;
    ASSERT_EQ(flow_def_create(&d, m, t), 0);
    flow_transform_st *x = nullptr;
    EXPECT_EQ(flow_transform_create(&x, d, d), 4);
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(d->users, 1u);  // both uses given back
    flow_def_delete(&d);
    flow_def_template_delete(&t);
    flow_def_master_delete(&m);
}

TEST_F(FlowTransform, ConversionRegistryAndActions)
{
    auto check = [](uint32_t, flow_convert_action_list_st *, const flow_def_st *, const flow_def_st *) { return 4; };
    EXPECT_EQ(flow_convert_unregister(63, check), 4);
    // An uptime widened into a 64-bit time with a zero upper word, and back.
    uint32_t up = 0x89ABCDEF, back = 0;
    uint64_t abs = ~0ull;
    flow_convert_uptime_to_abs(reinterpret_cast<const uint8_t *>(&up), reinterpret_cast<uint8_t *>(&abs));
    EXPECT_EQ(abs, 0x89ABCDEFull);
    abs |= 0x1234ull << 32;
    flow_convert_abs_to_uptime(reinterpret_cast<const uint8_t *>(&abs), reinterpret_cast<uint8_t *>(&back));
    EXPECT_EQ(back, up);
    flow_convert_action_list_st *list = nullptr;
    flow_convert_action_st *a = nullptr;
    ASSERT_EQ(flow_convert_action_list_create(&list), 0);
    ASSERT_EQ(flow_convert_action_create(&a), 0);
    ASSERT_EQ(flow_convert_action_set_copy(a, 0, 0, 16), 0);
    EXPECT_EQ(flow_convert_action_set_copy_mask(a, 0xFF), 2);
    EXPECT_EQ(flow_convert_action_set_copy_right_shift(a, 2), 2);
    ASSERT_EQ(flow_convert_action_list_add_action(list, a), 0);
    EXPECT_EQ(flow_convert_action_list_delete(&list), 3);
    EXPECT_EQ(flow_convert_action_delete(&a), 3);
    ASSERT_EQ(flow_convert_action_list_remove_action(list, a), 0);
    EXPECT_EQ(flow_convert_action_delete(&a), 0);
    EXPECT_EQ(flow_convert_action_list_delete(&list), 0);
    EXPECT_STREQ(flow_convert_action_type_en_get_string_short(9), "?9?");
}

TEST_F(FlowTransform, MergeRoutines)
{
    uint8_t d8 = 200, s8 = 100;
    flow_field_merge_fn count1 = flow_field_get_merge_func_from_type(FLOW_DISP_DEC_COUNT, 1);
    EXPECT_EQ(count1(2, 0, &d8, &s8), 7);
    EXPECT_EQ(d8, 200);
    EXPECT_EQ(count1(1, 0, &d8, &s8), 7);
    EXPECT_EQ(d8, 255);
    uint32_t d = 0xFFFFFFF0, s = 0x10;
    EXPECT_EQ(flow_field_merge(175, 0, 1, &d, &s), 0);
    EXPECT_EQ(d, 0x10u);
    d = 0xFFFFFFF0;
    EXPECT_EQ(flow_field_merge(174, 0, 1, &d, &s), 0);
    EXPECT_EQ(d, 0xFFFFFFF0u);
    // Half the clock apart: the source is not later, so it counts as earlier.
    d = 0, s = 0x80000000u;
    EXPECT_EQ(flow_field_merge(175, 0, 1, &d, &s), 0);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(flow_field_merge(174, 0, 1, &d, &s), 0);
    EXPECT_EQ(d, 0x80000000u);
    EXPECT_EQ(flow_field_merge(74, 0, 1, &d, &s), 8);  // addresses do not merge

    // flow_merge with operation 2 changes nothing when a counter would saturate.
    flow_def_master_st *m = make_master("merge", {74}, {157, 175});
    flow_def_template_st *t = nullptr;
    flow_def_template_create(&t, nullptr);
    flow_def_template_set_format_function(t, flow_def_packed_formatter);
    flow_def_st *def = nullptr;
    ASSERT_EQ(flow_def_create(&def, m, t), 0);
    flow_merge_st *mg = nullptr;
    ASSERT_EQ(flow_merge_create(&mg, def), 0);
    EXPECT_EQ(mg->count, 2);
    uint8_t r1[12] = {}, r2[12] = {};
    uint32_t big = 0xFFFFFFFF, one = 1, t1 = 5, t2 = 9;
    memcpy(r1 + 4, &big, 4);
    memcpy(r2 + 4, &one, 4);
    memcpy(r1 + 8, &t1, 4);
    memcpy(r2 + 8, &t2, 4);
    uint8_t before[12];
    memcpy(before, r1, 12);
    EXPECT_EQ(flow_merge(mg, r1, r2, 2), 7);
    EXPECT_EQ(memcmp(before, r1, 12), 0);
    EXPECT_EQ(flow_merge(mg, r1, r2, 1), 7);
    uint32_t last;
    memcpy(&last, r1 + 8, 4);
    EXPECT_EQ(last, 9u);
    flow_merge_delete(&mg);
    flow_def_delete(&def);
    flow_def_template_delete(&t);
    flow_def_master_delete(&m);
}

TEST_F(FlowTransform, FilterOnProtocol)
{
    flow_def_master_st *m = make_master("filter", {74, 28}, {125});
    flow_def_template_st *t = nullptr;
    flow_def_template_create(&t, nullptr);
    flow_def_template_set_format_function(t, flow_def_packed_formatter);
    flow_def_st *def = nullptr;
    ASSERT_EQ(flow_def_create(&def, m, t), 0);
    flow_filter_st *f = nullptr;
    ASSERT_EQ(flow_filter_create(&f, def, "tcp only"), 0);
    uint8_t six = 6;
    flow_field_match_st *match = nullptr, *second = nullptr, *flags = nullptr;
    ASSERT_EQ(flow_field_match_create(&match, 28, nullptr, &six, &six), 0);
    ASSERT_EQ(flow_filter_add_match(f, match), 0);
    ASSERT_EQ(flow_field_match_create(&second, 28, nullptr, &six, nullptr), 0);
    EXPECT_EQ(flow_filter_add_match(f, second), 8);
    uint8_t rec[6] = {10, 0, 0, 1, 6, 0};
    EXPECT_EQ(flow_filter_matches(f, rec), 1);
    rec[4] = 17;
    EXPECT_EQ(flow_filter_matches(f, rec), 0);
    uint8_t lo = 0, hi = 0xFF;
    ASSERT_EQ(flow_field_match_create(&flags, 125, nullptr, &lo, &hi), 0);
    EXPECT_EQ(flow_field_match(flags, &rec[5]), 0);  // a flags match without a mask never matches
    EXPECT_EQ(flow_field_match_create(&second, 28, nullptr, &hi, &lo), 2);  // low after high
    EXPECT_EQ(flow_filter_remove_match(f, match), 0);
    EXPECT_EQ(flow_filter_remove_match(f, match), 8);
    flow_field_match_delete(&match);
    flow_field_match_delete(&flags);
    flow_field_match_delete(&second);
    flow_filter_delete(&f);
    flow_def_delete(&def);
    flow_def_template_delete(&t);
    flow_def_master_delete(&m);
}

}  // namespace
