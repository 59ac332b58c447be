// portev/'s rows of the operation table: the port information, the port
// data's logging switch and packet counters, the segment worker threads'
// figures.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "portev/qk_port_events.h"

namespace {

uint32_t qk_clear_pd_pktstats_op(uint32_t key)
{
    (void)key;
    return qk_clear_pd_pktstats();
}

uint32_t qk_get_qssnet_port_info_op(uint32_t key, void *record)
{
    return qk_get_qssnet_port_info(key, static_cast<qk_qssnet_port_info_t *>(record));
}

uint32_t qk_set_pd_logging_op(uint32_t key, void *on)
{
    return qk_set_pd_logging(key, static_cast<uint32_t *>(on));
}

uint32_t qk_get_pd_logging_op(uint32_t key, void *on)
{
    return qk_get_pd_logging(key, static_cast<uint32_t *>(on));
}

uint32_t qk_get_pd_pktstats_op(uint32_t key, void *stats)
{
    return qk_get_pd_pktstats(key, static_cast<qk_pd_pktstats_t *>(stats));
}

// The segment worker threads' figures: the head and one entry per thread,
// at most the 17 threads the VXLAN start may run.
constexpr uint32_t QK_VXLAN_THREAD_INFO_MAX = QK_VXLAN_THREAD_INFO_HEAD + 17 * sizeof(qk_vxlan_thread_entry_t);

uint32_t qk_vxlan_thread_info_op(uint32_t clear, void *buf)
{
    return qk_vxlan_thread_info(clear, static_cast<qk_vxlan_thread_info_t *>(buf), QK_VXLAN_THREAD_INFO_MAX);
}

#define OP_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
#define OP_KEY(op, name, fn) {op, name, fn, nullptr, nullptr, nullptr, 0, 0}

const qk_dpa_op_impl qk_port_info_rows[] = {
    OP_BUF(428, "qk_get_qssnet_port_info", qk_get_qssnet_port_info_op, sizeof(qk_qssnet_port_info_t)),
    OP_BUF(585, "qk_set_pd_logging", qk_set_pd_logging_op, sizeof(uint32_t)),
    OP_BUF(587, "qk_get_pd_logging", qk_get_pd_logging_op, sizeof(uint32_t)),
    OP_BUF(646, "qk_get_pd_pktstats", qk_get_pd_pktstats_op, sizeof(qk_pd_pktstats_t)),
    OP_KEY(647, "qk_clear_pd_pktstats", qk_clear_pd_pktstats_op),
    OP_BUF(679, "qk_vxlan_thread_info", qk_vxlan_thread_info_op, QK_VXLAN_THREAD_INFO_MAX),
};

}  // namespace

uint32_t qk_port_info_rows_init(void)
{
    return qk_dpa_op_register(qk_port_info_rows, std::size(qk_port_info_rows)) == 0 ? 0 : 1;
}

void qk_port_info_rows_exit(void)
{
    qk_dpa_op_unregister(qk_port_info_rows, std::size(qk_port_info_rows));
}
