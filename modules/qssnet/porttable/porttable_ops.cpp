// The port table's rows of the operation table, each with the size of the
// record its handler reads or writes (the dispatcher refuses a shorter
// buffer before the handler runs).
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "porttable/qk_porttable.h"

namespace {

// The handler is a template argument, so each row gets a function of its own with the untyped
// signature the table needs, and a handler whose parameter is not T* fails to compile. The cast
// checks nothing: it relies on the size in the row.
template <typename T, uint32_t (*F)(uint32_t, T *)> uint32_t qk_pt_buf(uint32_t key, void *buf)
{
    return F(key, static_cast<T *>(buf));
}

// The handler goes into the second of four handler slots and the name is stored as text. The last
// 0 is the size of a second buffer, which these handlers do not have. OP_U32(24,
// qk_get_number_of_valid_ports) thus becomes a row with operation 24, that name, its qk_pt_buf
// instance and sizes 4 and 0.
#define OP_BUF(op, name, fn, size) {op, #name, nullptr, fn, nullptr, nullptr, size, 0}
// The parentheses around the qk_pt_buf instance are needed: without them the preprocessor would
// split it at the comma between its template arguments.
#define OP_U32(op, name) OP_BUF(op, name, (qk_pt_buf<uint32_t, name>), 4)
#define OP_CBL(op, name) OP_BUF(op, name, (qk_pt_buf<qk_cbl_req_t, name>), sizeof(qk_cbl_req_t))
// The size is passed in because void has none to take.
#define OP_VOID(op, name, size) OP_BUF(op, name, (qk_pt_buf<void, name>), size)

uint32_t qk_pt_create_port(uint32_t key, void *buf)
{
    return qk_create_port(key, buf);
}

uint32_t qk_pt_promis_table(uint32_t key, void *buf)
{
    return qk_get_port_pvlan_promiscuous_table(key, static_cast<qk_pvlan_promis_req_t *>(buf));
}

uint32_t qk_pt_sys_vlan(uint32_t key, void *buf)
{
    return qk_set_sys_vlan(key, static_cast<qk_sys_vlan_req_t *>(buf));
}

// The size must follow the handler's record, as it is the only length check made on this path:
// operation 556 takes 8 bytes, two words, though its pointer is to one. A size of 0 refuses no
// buffer. Rows written out in full use another handler slot, such as 26, whose second buffer
// receives a 4-byte LTL.
const qk_dpa_op_impl qk_porttable_op_rows[] = {
    OP_U32(24, qk_get_number_of_valid_ports),
    OP_U32(25, qk_get_next_valid_port),
    {26, "qk_match_next_valid_port", nullptr, nullptr, nullptr, qk_match_next_valid_port, sizeof(qk_port_match_t), 4},
    OP_U32(27, qk_get_port_if_index),
    OP_U32(856, qk_port_get_headroom),
    OP_U32(29, qk_get_port_admin_state),
    OP_U32(30, qk_set_port_admin_state),
    OP_U32(31, qk_get_port_mode),
    OP_U32(32, qk_set_port_mode),
    OP_U32(42, qk_get_port_native_vlan),
    OP_U32(43, qk_set_port_native_vlan),
    OP_CBL(74, qk_set_port_cbl_state),
    OP_BUF(94, qk_create_port, qk_pt_create_port, 4),
    OP_CBL(96, qk_get_port_cbl_state),
    OP_U32(97, qk_add_trunk_vlan),
    OP_U32(98, qk_remove_trunk_vlan),
    OP_U32(137, qk_set_only_port_admin_state),
    OP_BUF(165, qk_get_port_pvlan_promiscuous_table, qk_pt_promis_table, sizeof(qk_pvlan_promis_req_t)),
    OP_BUF(169, qk_pvlan_port_cleanup, (qk_pt_buf<uint32_t, qk_pvlan_port_cleanup>), 0),
    OP_U32(209, qk_is_priv_port),
    OP_VOID(232, qk_remove_all_trunk_vlans_except_native, 0),
    OP_U32(237, qk_get_l3_control_if),
    OP_VOID(364, qk_pc_remove_priv_config, 0),
    OP_BUF(426, qk_set_sys_vlan, qk_pt_sys_vlan, sizeof(qk_sys_vlan_req_t)),
    OP_U32(429, qk_set_tag_native),
    OP_VOID(483, qk_batch_set_port_cbl_states, QK_CBL_BATCH_SIZE),
    OP_U32(492, qk_get_feature_veth_if),
    {533, "qk_get_port_cp_pvlan_list", nullptr, nullptr, qk_get_port_cp_pvlan_list, nullptr, sizeof(qk_bmp4096_t), 0},
    OP_BUF(556, qk_set_port_mode_and_native_vlan, (qk_pt_buf<uint32_t, qk_set_port_mode_and_native_vlan>), 8),
    OP_U32(560, qk_portblock_set),
    OP_U32(561, qk_portblock_clear),
    OP_U32(562, qk_portblock_get),
    {595, "qk_get_port_vlan_list", nullptr, nullptr, qk_get_port_vlan_list, nullptr, sizeof(qk_bmp4096_t), 0},
    OP_U32(880, qk_get_tag_native),
    OP_CBL(918, qk_set_pvlan_config),
    OP_VOID(958, qk_get_pvlan_port_mode, QK_PVLAN_PORT_MODE_SIZE),
    OP_CBL(1016, qk_opflex_set_port_cbl_state),
    OP_U32(1120, qk_set_port_connect_request),
};

}  // namespace

// All or nothing: after a result of 1 this table's rows are not left registered, so the caller has
// no exit to run.
uint32_t qk_porttable_op_rows_init(void)
{
    if (qk_dpa_op_register(qk_porttable_op_rows, std::size(qk_porttable_op_rows)) != 0)
        return 1;
    if (qk_port_ident_op_rows_init() != 0) {
        // The first table is already registered here and has to be taken back with the same array
        // and count.
        qk_dpa_op_unregister(qk_porttable_op_rows, std::size(qk_porttable_op_rows));
        return 1;
    }
    return 0;
}

// Undoes the start in reverse order.
void qk_porttable_op_rows_exit(void)
{
    qk_port_ident_op_rows_exit();
    qk_dpa_op_unregister(qk_porttable_op_rows, std::size(qk_porttable_op_rows));
}
