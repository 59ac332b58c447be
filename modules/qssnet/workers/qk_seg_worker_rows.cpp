// workers/'s row of the operation table: the segment workers' throttle.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "workers/qk_seg_worker.h"

namespace {

uint32_t qk_vxlan_thr_set_throttle_limit_op(uint32_t limit)
{
    // The table's handlers return 0 or 1, so a result other than 0 becomes 1 here.
    return qk_vxlan_thr_set_throttle_limit(limit) == 0 ? 0 : 1;
}

#define OP_KEY(op, name, fn) {op, name, fn, nullptr, nullptr, nullptr, 0, 0}

// The macro fills in just the operation number, the name and the handler; the other columns stay
// null or zero.
const qk_dpa_op_impl qk_seg_worker_rows[] = {
    OP_KEY(680, "qk_vxlan_thr_set", qk_vxlan_thr_set),
    OP_KEY(946, "qk_vxlan_thr_set_throttle_limit", qk_vxlan_thr_set_throttle_limit_op),
};

}  // namespace

uint32_t qk_seg_worker_rows_init(void)
{
    return qk_dpa_op_register(qk_seg_worker_rows, std::size(qk_seg_worker_rows)) == 0 ? 0 : 1;
}

void qk_seg_worker_rows_exit(void)
{
    // Takes the same table and count as the registration.
    qk_dpa_op_unregister(qk_seg_worker_rows, std::size(qk_seg_worker_rows));
}
