// The port table's call into the VXLAN worker: the queue port creation gives
// LTL 7 (its ops table's member of this folder).
#include "porttable/qk_porttable_ops.h"
#include "workers/qk_seg_worker.h"

void qk_seg_worker_join_porttable(qk_porttable_ops_t *o)
{
    o->vxlan_queue_list_fn = qk_platform_queue_packet_list;
}
