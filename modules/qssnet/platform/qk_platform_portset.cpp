// The host portset's lock, held by the worker threads while they run the
// scheduler or transmit (in a file of its own, so that a test may stand in
// for it without the transmit calls).
#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq.h>

#include "platform/qk_platform_tx.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

int qk_platform_get_portset_lock(vmk_Portset **handle)
{
    const char *name = qvs_get_portset_id();
    if (!name) {
        QK_LOG(qk_debug_print_qk_dp_threads, QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR Can't acquire ps lock\n");
        return -1;
    }
    if (vmk_PortsetAcquireByName(name, 1, handle) != VMK_OK) {
        QK_LOG(qk_debug_print_qk_dp_threads, QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Unable to get the Portset handle\n",
               __func__);
        return -1;
    }
    return 0;
}

void qk_platform_release_portset_lock(vmk_Portset *handle)
{
    if (handle)
        vmk_PortsetRelease(handle);
}
