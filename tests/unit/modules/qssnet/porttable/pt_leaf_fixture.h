// The port-table fixture with the leaf layer started on it and, when asked
// for, the BD table and the endpoint-group table. No host port map:
// announcements of re-pinned ports find no port.
#pragma once
#include <gtest/gtest.h>

#include "bridge/qk_bd.h"
#include "leaf/qk_leaf.h"
#include "leaf/qk_leaf_epg.h"
#include "platform/qk_platform_vmk.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_porttable.h"
#include "pt_fixture.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace pt {

class LeafTables : public PortTable {
  protected:
    explicit LeafTables(bool bd_and_epg_tables) : tables(bd_and_epg_tables) {}

    void SetUp() override
    {
        qk_platform_vmk_init();
        qk_mempool_init();
        ASSERT_EQ(qk_int32_list_init(), 0);
        PortTable::SetUp();
        saved_veth_limit = qk_veth_port_limit;
        qk_veth_port_limit = 0;
        if (tables) {
            ASSERT_EQ(qk_bd_table_alloc(), 0u);
        }
        qk_leaf_init();
        if (tables) {
            ASSERT_EQ(qk_qwpa_epg_table_init(), 0u);
        }
    }
    void TearDown() override
    {
        if (tables)
            qk_qwpa_epg_table_exit();
        qk_leaf_exit();
        if (tables)
            qk_bd_table_free();
        qk_veth_port_limit = saved_veth_limit;
        PortTable::TearDown();
        qk_int32_list_exit();
        qk_mempool_exit(1);
        qk_platform_vmk_exit();
    }

  private:
    bool tables;
    int32_t saved_veth_limit = 0;
};

}  // namespace pt
