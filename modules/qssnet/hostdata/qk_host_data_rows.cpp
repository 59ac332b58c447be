// hostdata/'s rows of the operation table: the host-data settings (the
// hardware NIC of a port, the host profile's iSCSI pinning).
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "hostdata/qk_host_data.h"

namespace {

// Adapts the typed setter to the handler signature the table stores: the untyped argument is read
// as a C string, and both the length pointer and the result pass through unchanged.
uint32_t qk_set_port_kiva_hnic_op(uint32_t key, void *text, uint32_t *length)
{
    return qk_set_port_kiva_hnic(key, static_cast<const char *>(text), length);
}

uint32_t qk_clear_port_kiva_hnic_op(uint32_t key, void *text, uint32_t *length)
{
    return qk_clear_port_kiva_hnic(key, static_cast<const char *>(text), length);
}

uint32_t qk_set_hostprof_iscsipinning_op(uint32_t key, void *record)
{
    return qk_set_hostprof_iscsipinning(key, static_cast<qk_iscsi_pinn_info_t *>(record));
}

// The two macros differ in which slot takes the handler: the fourth for a record handler, with the
// record's size, the fifth for one that takes a length pointer, with size 0.
#define OP_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
#define OP_COUNT(op, name, fn) {op, name, nullptr, nullptr, fn, nullptr, 0, 0}

const qk_dpa_op_impl qk_host_data_rows[] = {
    OP_COUNT(583, "qk_set_port_kiva_hnic", qk_set_port_kiva_hnic_op),
    OP_COUNT(584, "qk_clear_port_kiva_hnic", qk_clear_port_kiva_hnic_op),
    OP_BUF(607, "qk_set_hostprof_iscsipinning", qk_set_hostprof_iscsipinning_op, sizeof(qk_iscsi_pinn_info_t)),
};

}  // namespace

uint32_t qk_host_data_rows_init(void)
{
    // Whatever non-zero code the registration gives is reduced to 1.
    return qk_dpa_op_register(qk_host_data_rows, std::size(qk_host_data_rows)) == 0 ? 0 : 1;
}

void qk_host_data_rows_exit(void)
{
    // Takes the same array and count as the registration.
    qk_dpa_op_unregister(qk_host_data_rows, std::size(qk_host_data_rows));
}
