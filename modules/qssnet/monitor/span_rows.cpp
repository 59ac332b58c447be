// The SPAN rows of the operation table: sessions, SPAN VLAN and MAC,
// sources, destinations and filters.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "monitor/qk_erspan.h"
#include "monitor/qk_monitor.h"
#include "monitor/qk_span.h"

namespace {

// Hands the SPAN operations to the agent's operation table as one block. A row ties an operation
// number to its handler, and op_cleanup is there to give qk_span_cleanup, which takes no argument,
// the signature that its column needs. qk_span_init registers the block as its last step, when
// tables and port are ready, and the stop path withdraws it after the sessions are cleaned up and
// before the port and tables go.
uint32_t op_cleanup(uint32_t)
{
    return qk_span_cleanup();
}

// A row fills one of the handler columns, chosen by signature: a number alone, a number and a
// buffer, or a number, a buffer and a size pointer. The size after them is that of the request,
// such as 4 for the SPAN VLAN and 6 for the MAC; the list operations give their header's size, and
// the queries with 0 check the size themselves.
const qk_dpa_op_impl qk_span_ops[] = {
    {99, "qk_add_span_data", nullptr, qk_add_span_data, nullptr, nullptr, sizeof(qk_span_ssn_data), 0},
    {100, "qk_remove_span_data", qk_remove_span_data, nullptr, nullptr, nullptr, 0, 0},
    {105, "qk_get_span_vlan", nullptr, qk_get_span_vlan, nullptr, nullptr, 4, 0},
    {106, "qk_set_span_vlan", nullptr, qk_set_span_vlan, nullptr, nullptr, 4, 0},
    {107, "qk_get_span_mac", nullptr, qk_get_span_mac, nullptr, nullptr, 6, 0},
    {158, "qk_span_add_dest", nullptr, qk_span_add_dest, nullptr, nullptr, sizeof(qk_span_dest_req), 0},
    {159, "qk_span_remove_dest", nullptr, qk_span_remove_dest, nullptr, nullptr, sizeof(qk_span_dest_req), 0},
    {160, "qk_span_add_source", nullptr, qk_span_add_source, nullptr, nullptr, sizeof(qk_span_src_req), 0},
    {161, "qk_span_remove_source", nullptr, qk_span_remove_source, nullptr, nullptr, sizeof(qk_span_src_req), 0},
    {168, "qk_set_span_filter", nullptr, qk_set_span_filter, nullptr, nullptr, QK_SPAN_FILTER_REQ_SIZE, 0},
    {246, "qk_span_cleanup", op_cleanup, nullptr, nullptr, nullptr, 0, 0},
    {448, "qk_add_erspan_data", nullptr, qk_add_erspan_data, nullptr, nullptr, sizeof(qk_span_ssn_data), 0},
    {480, "qk_span_add_rem_dest_list", nullptr, nullptr, qk_span_add_rem_dest_list, nullptr, QK_SPAN_DEST_LIST_HDR, 0},
    {481, "qk_span_add_rem_src_list", nullptr, nullptr, qk_span_add_rem_src_list, nullptr, QK_SPAN_SRC_LIST_HDR, 0},
    {671, "qk_is_span_dest_remove", qk_is_span_dest_remove, nullptr, nullptr, nullptr, 0, 0},
    {698, "qk_span_add_rem_src_vlan_list", nullptr, nullptr, qk_span_add_rem_src_vlan_list, nullptr,
     QK_SPAN_SRC_LIST_HDR, 0},
    {305, "qk_span_get_all_sessions_info", nullptr, nullptr, qk_span_get_all_sessions_info, nullptr, 0, 0},
    {576, "qk_get_span_ssn_dests", nullptr, nullptr, qk_get_span_ssn_dests, nullptr, 0, 0},
    {631, "qk_get_span_ssn_filter", nullptr, nullptr, qk_get_span_ssn_filter, nullptr, 0, 0},
    {632, "qk_get_span_ssn_rx_sources", nullptr, nullptr, qk_get_span_ssn_rx_sources, nullptr, 0, 0},
    {633, "qk_get_span_ssn_tx_sources", nullptr, nullptr, qk_get_span_ssn_tx_sources, nullptr, 0, 0},
    {697, "qk_span_get_hsw_source_ip", nullptr, qk_span_get_hsw_source_ip, nullptr, nullptr, 4, 0},
    {890, "qk_get_span_ssn_rx_vlan_sources", nullptr, nullptr, qk_get_span_ssn_rx_vlan_sources, nullptr, 0, 0},
    {891, "qk_get_span_ssn_tx_vlan_sources", nullptr, nullptr, qk_get_span_ssn_tx_vlan_sources, nullptr, 0, 0},
    {1013, "qk_span_get_local_xface", nullptr, qk_span_get_local_xface, nullptr, nullptr, sizeof(qk_span_local_xface), 0},
    {888, "qk_span_add_vlan_source", nullptr, qk_span_add_vlan_source, nullptr, nullptr, sizeof(qk_span_src_req), 0},
    {889, "qk_span_remove_vlan_source", nullptr, qk_span_remove_vlan_source, nullptr, nullptr, sizeof(qk_span_src_req),
     0},
};

}  // namespace

uint32_t qk_span_rows_init(void)
{
    // The count comes from the array, so a new row needs no other change. A failure becomes 1, on
    // which qk_span_init undoes the start.
    return qk_dpa_op_register(qk_span_ops, std::size(qk_span_ops)) == 0 ? 0 : 1;
}

void qk_span_rows_exit(void)
{
    qk_dpa_op_unregister(qk_span_ops, std::size(qk_span_ops));
}
