// Operation 828 on the port table: the port's network GUID is replaced only
// by a copy already made, and read within the count word's bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "config/qk_cfg_store.h"
#include "pt_fixture.h"
#include "qk_heap.h"

namespace {

class NwGuid : public pt::PortTable {
protected:
    // The GUID strings live on the datapath heap and are reached through the port entries, so they
    // are freed before the base fixture tears the table down.
    void TearDown() override
    {
        for (uint32_t ltl : {60u, 61u})
            if (qk_port_entry_t *e = entry(ltl); e && e->network_guid) {
                qk_heap_free(qk_datapath_heap, e->network_guid);
                e->network_guid = nullptr;
            }
        pt::PortTable::TearDown();
    }
    static uint32_t set(uint32_t ltl, const char *guid)
    {
        // The count includes the terminator: "net-1" is passed as 6 bytes and the empty string as
        // 1, not 0.
        uint32_t len = (uint32_t)strlen(guid) + 1;
        return qk_set_port_nw_guid(ltl, (void *)guid, &len);
    }
};

TEST_F(NwGuid, SetKeepReplace)
{
    create(60, 2);
    // Baseline for the last check: after two stored GUIDs only one more object may be alive.
    uint32_t objects = qk_datapath_heap->objects;
    ASSERT_EQ(set(60, "net-1"), 0u);
    EXPECT_STREQ(entry(60)->network_guid, "net-1");
    char *first = entry(60)->network_guid;
    EXPECT_EQ(set(60, "net-1"), 0u);
    EXPECT_EQ(entry(60)->network_guid, first) << "the same GUID allocates nothing";
    EXPECT_EQ(set(60, ""), 0u);
    EXPECT_STREQ(entry(60)->network_guid, "net-1") << "an empty GUID keeps the stored one";
    EXPECT_EQ(set(60, "net-2"), 0u);
    EXPECT_STREQ(entry(60)->network_guid, "net-2");
    EXPECT_EQ(qk_datapath_heap->objects, objects + 1) << "the old string was freed";
}

TEST_F(NwGuid, RefusedPortsAndArguments)
{
    create(60, 2);
    uint32_t len = 4;
    EXPECT_EQ(qk_set_port_nw_guid(60, nullptr, &len), 2u);
    EXPECT_EQ(qk_set_port_nw_guid(60, (void *)"abc", nullptr), 2u);
    // Port 1048 and an unused port both give 4, while a null argument on a valid port gives 2.
    EXPECT_EQ(set(1048, "net-1"), 4u);
    EXPECT_EQ(set(61, "net-1"), 4u) << "no port in use";
    EXPECT_EQ(entry(60)->network_guid, nullptr);
}

TEST_F(NwGuid, CopyThatCannotBeMadeKeepsTheOldGuid)
{
    create(60, 2);
    ASSERT_EQ(set(60, "net-1"), 0u);
    uint32_t max = qk_datapath_heap->max_bytes;
    // Leaves room for two more bytes, too few for the 6 bytes of "net-2".
    qk_datapath_heap->max_bytes = qk_datapath_heap->bytes + 2;
    // EXPECT and not ASSERT, so that the heap limit is restored even if this check fails.
    EXPECT_NE(set(60, "net-2"), 0u) << "the failure is reported";
    qk_datapath_heap->max_bytes = max;
    EXPECT_STREQ(entry(60)->network_guid, "net-1");
}

TEST_F(NwGuid, GuidWithoutTerminatorIsReadWithinItsLength)
{
    create(60, 2);
    // Exactly five bytes with no terminator, so a read of a sixth would leave the allocation. The
    // stored copy gets its own terminator.
    auto *buf = static_cast<char *>(malloc(5));
    memcpy(buf, "abcde", 5);
    uint32_t len = 5;
    ASSERT_EQ(qk_set_port_nw_guid(60, buf, &len), 0u);
    EXPECT_STREQ(entry(60)->network_guid, "abcde");
    free(buf);
}

}  // namespace
