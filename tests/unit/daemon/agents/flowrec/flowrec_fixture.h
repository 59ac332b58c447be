// The flow-record library started once on its own heap; every test leaves the
// heap as it found it.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "flow_convert.h"
#include "flow_def.h"
#include "flow_field.h"
#include "qk_nf_heap.h"

class FlowRec : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qk_nf_heap) {
            ASSERT_EQ(qk_nf_heap_init(), 0);
            flow_field_init();
            flow_def_init();
            flow_convert_default_init();
        }
    }
    void SetUp() override { used_ = qk_heap_get_bytes_used_internal(qk_nf_heap); }
    void TearDown() override
    {
        EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_nf_heap), used_) << "NetFlow heap bytes left behind";
    }
    uint32_t used_ = 0;
};

// A master of the given client and name with keys and non-keys in order.
inline flow_def_master_st *make_master(const char *name, std::vector<uint32_t> keys, std::vector<uint32_t> non_keys,
                                       const char *client = "test")
{
    flow_def_master_st *m = nullptr;
    EXPECT_EQ(flow_def_master_create(&m, client, name), 0);
    for (uint32_t id : keys)
        EXPECT_EQ(flow_def_master_add_key(m, id, 0), 0) << id;
    for (uint32_t id : non_keys)
        EXPECT_EQ(flow_def_master_add_non_key(m, id, 0), 0) << id;
    return m;
}

// Field id -> offset of a definition.
inline std::map<uint32_t, uint32_t> offsets(const flow_def_st *d)
{
    std::map<uint32_t, uint32_t> o;
    for (const qklist_element *e = d->fields->list.head; e; e = e->next) {
        auto *f = static_cast<const flow_def_field_st *>(e->data);
        o[f->field_id] = f->offset;
    }
    return o;
}
