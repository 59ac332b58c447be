// Leaf mode's endpoint-group table (one node per encapsulation, shared by
// the ports of the group) and the groups' multicast memberships with their
// IGMP join rounds. The only place their functions are declared; the node
// and a port's group are the port table's (porttable/qk_port_features.h).
#pragma once
#include <cstdint>

#include "porttable/qk_port_features.h"

// ---- The table ----
uint32_t qk_qwpa_epg_table_init(void);
void qk_qwpa_epg_table_exit(void);
// The table's operation rows and the port table's stage hook (a port
// feature step of the port table's start).
uint32_t qk_port_epg_init(void);
void qk_port_epg_exit(void);
uint32_t qk_cleanup_epg_table(void);
qk_qwpa_epgnode_t *qk_qwpa_epgnode_alloc(void);
uint32_t qk_set_port_qwpa_epp_config(qk_port_entry_t *entry, qk_qwpa_epgnode_t tmpl);
// The node of a record's encapsulation, made from the record or updated
// from it: a changed flood group moves the IGMP membership when the group's
// domain has members of the encapsulation. Null when no node can be made.
qk_qwpa_epgnode_t *qk_qwpa_epg_node_update(const qk_qwpa_epgnode_t *data);
uint32_t qk_set_port_qwpa_stages(uint32_t ltl);
// Removes the node of an encapsulation id and detaches its ports; 0, nonzero
// when there is none.
uint32_t qk_qwpa_epg_node_remove(uint32_t encap_id);
uint32_t qk_opflex_dump_epg_table(uint32_t key, void *unused);                        // 1030
// The table and its entries' pool.
struct qk_int32hash_tbl_t;
struct qk_mempool_t;
extern qk_int32hash_tbl_t *qk_port_epg_data_table;
extern qk_mempool_t *epgnode_mempool;
void qk_epg_table_each(void (*fn)(uint32_t encapid, qk_qwpa_epgnode_t *node, void *arg), void *arg);
// Removes every entry and retires its node.
void qk_epg_node_remove_all(void);
// The node of an encapid in the table, else null.
qk_qwpa_epgnode_t *qk_epg_table_lookup(uint32_t encapid);
uint32_t qk_epg_table_count(void);

// ---- EPG multicast groups and IGMP join rounds ----
inline constexpr uint32_t QK_EPP_GEN_QUERY_GROUP = 0xffffffff;
struct qk_vovad_igmp_info_t {
    uint32_t member_count;
    uint32_t joins_left;
    uint32_t joins_time_left;
};
struct qk_vovad_epp_mcast_meta_t {
    uint32_t joined;
    uint32_t left;
};
struct qk_vovad_mcast_entry_t {
    uint32_t group;
    uint32_t member_count;
};
extern qk_vovad_epp_mcast_meta_t qk_vovad_epp_mcast_meta_info;
// Join ticks handed to the helper world and not yet ended; the stop waits
// for 0.
extern uint32_t qk_vovad_epp_igmp_join_passes;
uint32_t qk_epp_mcast_addr_list_init(void);
uint32_t qk_epp_mcast_addr_list_exit(void);
int qk_vovad_epp_igmp_operation(uint32_t group, int32_t delta);
int qk_vovad_epp_igmp_join_start(uint32_t group);
uint32_t qk_vovad_epp_igmp_join_update(void);
uint32_t qk_vovad_epp_igmp_count(void);
void qk_vovad_epp_notify_igmp(uint32_t operation, uint32_t group, uint32_t if_addr);
uint32_t qk_vovad_get_opflex_pnic(void);
void qk_vovad_epp_igmp_join_timer_helper(void *arg);
uint32_t qk_vovad_epp_get_mcast_meta(uint32_t key, qk_vovad_epp_mcast_meta_t *meta);      // 1050
uint32_t qk_vovad_epp_get_next_mcast_entry(uint32_t key, qk_vovad_mcast_entry_t *entry);  // 1051
// The record of a group in the list, else null.
qk_vovad_igmp_info_t *qk_vovad_epp_igmp_info(uint32_t group);
