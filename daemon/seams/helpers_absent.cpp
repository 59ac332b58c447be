// The helper threads of agents not built yet: each waits on its condition
// variable until the shutdown or its cancellation. A helper frame handed to
// a notify function belongs to the helper (the receive loop lets go of it):
// these free it.
#include <sys/time.h>

#include "aipc/qk_upacket.h"

#include "agents/acl/qk_acl_agent.h"
#include "core/dpa_helper.h"
#include "framework/qk_agent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("ACL-logging helper thread");

namespace {

void *dpa_helper_idle(void *arg)
{
    auto *info = (dpa_helper_thread_info_t *)arg;
    while (!qk_dpa_shutdown_flag_is_set()) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        struct timespec until = {now.tv_sec + 1, now.tv_usec * 1000};
        qkdpa_cond_timedwait(info->cond, info->mutex, &until);
    }
    return nullptr;
}

}  // namespace

void *qk_acllog_thread(void *arg) { return dpa_helper_idle(arg); }
void qk_acllog_ntfy(void *frame) { dpa_platform_free_packet((uint8_t *)frame); }
