// The port-table fixture with the multi-destination lists, the global-LTL
// map, the context pool and helpers that make frames and contexts for the
// Flood stages.
#pragma once
#include <algorithm>
#include <cstring>
#include <vector>

#include "flood/qk_flood.h"
#include "ltl/qk_pixmtable.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched_stats.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "pt_fixture.h"
#include "vmk/vmk_pkt.h"

namespace flood {

inline constexpr uint8_t BCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline constexpr uint8_t UCAST[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x99};
inline constexpr uint8_t SRC[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};

class Fixture : public pt::PortTable {
  protected:
    std::vector<qk_packet_context *> made;

    void SetUp() override
    {
        qk_platform_vmk_init();
        qk_mempool_init();
        qk_int32_list_init();
        pt::PortTable::SetUp();
        ASSERT_EQ(qk_pixm_ltl_map_init(), 0u);
        ASSERT_EQ(qk_md_lists_init(), 0u);
        ASSERT_EQ(qk_packet_init(), 0);
    }
    void TearDown() override
    {
        for (qk_packet_context *c : made) {
            qk_platform_pktlist_free(qk_packet_own_list(c));
            qk_free_packet(c);
        }
        made.clear();
        qk_packet_exit();
        qk_md_lists_exit();
        qk_pixm_ltl_map_exit();
        pt::PortTable::TearDown();
        qk_int32_list_exit();
        qk_mempool_exit(1);
        qk_platform_vmk_exit();
    }
    // A port that forwards (access mode, forwarding state), with `type`.
    static void port(uint32_t ltl, uint32_t type)
    {
        create(ltl, type);
        qk_port_entry_t *e = entry(ltl);
        e->mode = 0;
        e->cbl_state = 1;
        e->port_type = (uint8_t)type;
    }
    static void members(uint32_t md, std::initializer_list<uint32_t> ltls, uint32_t ctx_id = 0)
    {
        for (uint32_t m : ltls)
            ASSERT_EQ(qk_pixm_add_list_entry(md, m, ctx_id), 0);
    }
    static qk_platform_pkt_t frame(const uint8_t *da, uint32_t len = 64)
    {
        qk_platform_pkt_t p = qk_platform_packet_alloc(len);
        std::vector<uint8_t> b(len, 0);
        memcpy(b.data(), da, 6);
        memcpy(b.data() + 6, SRC, 6);
        b[12] = 0x08;
        b[13] = 0x06;
        vmk_PktCopyBytesIn(p, 0, b.data(), len);
        return p;
    }
    // A context from src to md LTL dest holding n frames to da.
    qk_packet_context *context(uint32_t src, uint32_t dest, const uint8_t *da, uint32_t n = 1)
    {
        qk_packet_context *c = qk_alloc_packet_context();
        EXPECT_NE(c, nullptr);
        made.push_back(c);
        c->src_ltl = src;
        c->dest_ltl = dest;
        c->bd = 5;
        c->vlan = 100;
        memcpy(c->da, da, 6);
        memcpy(c->sa, SRC, 6);
        c->ethertype = 0x0806;
        c->parsed_mask |= 0x2;
        c->pkt_list = qk_packet_own_list(c);
        for (uint32_t i = 0; i < n; i++) {
            qk_platform_pkt_t p = frame(da);
            qk_platform_pktlist_enqueue(c->pkt_list, p, nullptr);
            c->list_count++;
            c->list_bytes += 64;
            if (i == 0)
                qk_packet_set_platform_pkt(c, p);
        }
        return c;
    }
    // Takes the contexts of a list, so that teardown frees them.
    std::vector<qk_packet_context *> take(qk_ctx_list &l)
    {
        std::vector<qk_packet_context *> out;
        for (qk_packet_context *c = l.head; c; c = c->next) {
            out.push_back(c);
            if (std::find(made.begin(), made.end(), c) == made.end())
                made.push_back(c);
        }
        return out;
    }
};

}  // namespace flood
