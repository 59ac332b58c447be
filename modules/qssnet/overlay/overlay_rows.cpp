// The LISP module's rows of the operation table: the LISP settings, the
// VTEP interfaces, their addresses, lookups and the remote VTEP lists, the
// ports' LISP settings and the map cache's operations; the VXLAN gateway's
// rows beside them.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "overlay/qk_lisp_control.h"
#include "overlay/qk_lisp_mapcache.h"
#include "overlay/qk_lisp_mapcache_ops.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_qzgw.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"

namespace {

// Binds operation numbers to their handlers in one constant table and puts that table into service
// or withdraws it together with the gateway's rows. Each macro fills exactly one of the four
// handler slots of a row and leaves the others null, so choosing a macro chooses the handler's
// signature. Registration is undone if the gateway's rows fail, so the caller sees either both
// sets or an error.
#define OP_KEY(op, name, fn) {op, name, fn, nullptr, nullptr, nullptr, 0, 0}
// Fills the second handler slot, whose functions take a buffer; size is that buffer's length in
// bytes, as the row using sizeof shows.
#define OP_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
// Shares its handler slot with OP_HDR but leaves the size at 0, meaning that no header precedes
// the counted records.
#define OP_CNT(op, name, fn) {op, name, nullptr, nullptr, fn, nullptr, 0, 0}
// A counted record behind a header of size bytes.
#define OP_HDR(op, name, fn, size) {op, name, nullptr, nullptr, fn, nullptr, size, 0}

// Adapts the signature: the buffer slot wants a function taking void *, while the handler takes
// uint32_t *, and the two function pointer types do not convert implicitly. The row's size of 4 is
// one uint32_t.
uint32_t set_interface(uint32_t ltl, void *buf)
{
    return qk_l2lisp_set_interface(ltl, static_cast<uint32_t *>(buf));
}

// Row 636 is written out because it uses the fourth handler slot and both size fields, 4 and 52,
// which no macro fills. The rows are not strictly in numeric order (862 stands before 850), so
// search for a number before adding it. The count comes from std::size, so a new row needs no
// other change here.
const qk_dpa_op_impl qk_overlay_rows[] = {
    OP_KEY(434, "qk_lisp_set_enable", qk_lisp_set_enable),
    OP_CNT(435, "qk_lisp_set_rloc_ip_mac", qk_lisp_set_rloc_ip_mac),
    OP_KEY(436, "qk_lisp_set_rloc_vlan", qk_lisp_set_rloc_vlan),
    OP_KEY(437, "qk_lisp_set_rloc_defgw", qk_lisp_set_rloc_defgw),
    OP_BUF(438, "qk_lisp_get_config", qk_lisp_get_config, 48),
    OP_CNT(439, "qk_lisp_set_ipv4_port_config", qk_lisp_set_ipv4_port_config),
    OP_BUF(440, "qk_lisp_set_global_config", qk_lisp_set_global_config, 16),
    OP_BUF(441, "qk_lisp_process_cache_op", qk_lisp_process_cache_op, QK_LISP_CACHE_OP_LEN),
    OP_KEY(444, "qk_lisp_set_rloc_ltl", qk_lisp_set_rloc_ltl),
    OP_BUF(460, "qk_get_lisp_mapcache", qk_get_lisp_mapcache, sizeof(qk_lisp_mapcache_query)),
    OP_BUF(471, "qk_delete_lisp_mapcache", qk_delete_lisp_mapcache, 8),
    OP_KEY(472, "qk_lisp_set_rloc_netmask", qk_lisp_set_rloc_netmask),
    OP_BUF(473, "qk_lisp_get_stats", qk_lisp_get_stats, 288),
    OP_BUF(482, "qk_lisp_reg_local_eids", qk_lisp_reg_local_eids, 1),
    OP_BUF(485, "qk_age_lisp_mapcache", qk_age_lisp_mapcache, 1),
    OP_KEY(488, "qk_lisp_set_lisp_int_vlan", qk_lisp_set_lisp_int_vlan),
    OP_KEY(489, "qk_lisp_clear_stats", qk_lisp_clear_stats),
    OP_KEY(495, "qk_lisp_set_itr_etr_enabled", qk_lisp_set_itr_etr_enabled),
    OP_KEY(496, "qk_lisp_set_ipv4_petr", qk_lisp_set_ipv4_petr),
    OP_KEY(497, "qk_lisp_cleanup", qk_lisp_cleanup),
    OP_BUF(508, "qk_lisp_set_rloc_ip_pool_cfg", qk_lisp_set_rloc_ip_pool_cfg, 28),
    OP_BUF(509, "qk_lisp_del_rloc_ip_pool_cfg", qk_lisp_del_rloc_ip_pool_cfg, 0),
    OP_BUF(612, "qk_l2lisp_set_xface_ip", qk_l2lisp_set_xface_ip, 8),
    OP_BUF(613, "qk_get_next_l2lisp_xface", qk_get_next_l2lisp_xface, 4),
    OP_BUF(614, "qk_get_l2lisp_xface_info", qk_get_l2lisp_xface_info, 28),
    OP_BUF(615, "qk_l2lisp_get_port_stats", qk_l2lisp_get_port_stats, 52),
    OP_BUF(626, "qk_l2lisp_set_interface", set_interface, 4),
    {636, "qk_l2lisp_get_port_bd_stats", nullptr, nullptr, nullptr, qk_l2lisp_get_port_bd_stats, 4, 52},
    OP_BUF(637, "qk_l2lisp_get_encap_info", qk_l2lisp_get_encap_info, 24),
    OP_KEY(676, "qk_lisp_prefrag_set", qk_lisp_prefrag_set),
    OP_BUF(733, "qk_vtep_get_next", qk_vtep_get_next, 16),
    OP_BUF(734, "qk_vtep_list_add_entry", qk_vtep_list_add_entry, 12),
    OP_BUF(735, "qk_vtep_list_remove_entry", qk_vtep_list_remove_entry, 12),
    OP_BUF(742, "qk_vtep_list_set_dirty", qk_vtep_list_set_dirty, 4),
    OP_CNT(743, "qk_remove_dirty_vteps", qk_remove_dirty_vteps),
    OP_BUF(829, "qk_vxlan_set_vtep_ip_mask_gw", qk_vxlan_set_vtep_ip_mask_gw, 24),
    OP_BUF(830, "qk_vxlan_set_vtep_gwip", qk_vxlan_set_vtep_gwip, 4),
    OP_KEY(862, "qk_l2lisp_clear_port_stats_all", qk_l2lisp_clear_port_stats_all),
    OP_HDR(850, "qk_increment_vtep_bd_dsn_batched", qk_increment_vtep_bd_dsn_batched, 4),
    OP_KEY(851, "qk_increment_vtep_bd_dsn", qk_increment_vtep_bd_dsn),
    OP_BUF(859, "qk_vxlan_set_vtep_mask_gw", qk_vxlan_set_vtep_mask_gw, 24),
    OP_HDR(901, "qk_increment_vtep_bd_bgp_dsn_batched", qk_increment_vtep_bd_bgp_dsn_batched, 4),
    OP_KEY(902, "qk_increment_vtep_bd_bgp_dsn", qk_increment_vtep_bd_bgp_dsn),
    OP_HDR(938, "qk_vtep_list_update_batched_entries", qk_vtep_list_update_batched_entries, 8),
    OP_HDR(972, "qk_increment_vtep_dsns_batched", qk_increment_vtep_dsns_batched, 4),
    OP_HDR(1057, "qk_get_vxlan_offload_udp_port", qk_get_vxlan_offload_udp_port, 8),
};

}  // namespace

// Returns 0 on success and 1 on failure.
uint32_t qk_overlay_rows_init(void)
{
    if (qk_dpa_op_register(qk_overlay_rows, std::size(qk_overlay_rows)) != 0)
        return 1;
    if (qk_qzgw_rows_init() != 0) {
        // Takes back the rows registered just above, so that a failed start does not leave half of
        // the operations reachable.
        qk_dpa_op_unregister(qk_overlay_rows, std::size(qk_overlay_rows));
        return 1;
    }
    return 0;
}

void qk_overlay_rows_exit(void)
{
    // Undoes init in reverse order. The unregister call gets the same array and count as the
    // register call.
    qk_qzgw_rows_exit();
    qk_dpa_op_unregister(qk_overlay_rows, std::size(qk_overlay_rows));
}
