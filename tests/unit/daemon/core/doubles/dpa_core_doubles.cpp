#include "doubles/dpa_core_doubles.h"

#include <sys/time.h>

#include "core/dpa_agents.h"
#include "core/dpa_helper.h"
#include "core/dpa_module.h"

namespace dbl {
std::vector<std::string> agent_log;
std::string agent_fail;
std::atomic<int> helper_wakeups[4];
std::vector<void *> helper_messages[4];
}  // namespace dbl

namespace {

int agent_start(const char *name)
{
    dbl::agent_log.push_back(std::string("start:") + name);
    return dbl::agent_fail == name ? 1 : 0;
}

void agent_stop(const char *name)
{
    dbl::agent_log.push_back(std::string("stop:") + name);
}

// Waits on its condition variable (a long timed wait, so each return is a
// signal) until cancelled, counting the wake-ups.
void *helper_thread(int id, void *arg)
{
    auto *info = (dpa_helper_thread_info_t *)arg;
    for (;;) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        struct timespec until = {now.tv_sec + 60, now.tv_usec * 1000};
        qkdpa_cond_timedwait(info->cond, info->mutex, &until);
        dbl::helper_wakeups[id]++;
    }
    return nullptr;
}

void *acllog_thread(void *arg) { return helper_thread(QK_HELPER_ACLLOG, arg); }
void acllog_ntfy(void *m) { dbl::helper_messages[QK_HELPER_ACLLOG].push_back(m); }
void *cga_thread(void *arg) { return helper_thread(QK_HELPER_CGA, arg); }
void cga_ntfy(void *m) { dbl::helper_messages[QK_HELPER_CGA].push_back(m); }
void *igmp_thread(void *arg) { return helper_thread(QK_HELPER_IGMP, arg); }

}  // namespace

// The agent table: each agent's start and stop recorded under its name.
#define DBL_AGENT(start, stop, code, desc) \
    {[] { return agent_start(desc); }, [] { agent_stop(desc); }, code, desc},
const dpa_module_t dpa_modules[DPA_NUM_AGENTS] = {DPA_AGENT_LIST(DBL_AGENT)};
#undef DBL_AGENT

namespace dbl {

void use_helper_doubles()
{
    for (dpa_helper_t &h : dpa_helper) {
        if (h.id == QK_HELPER_ACLLOG) {
            h.start = acllog_thread;
            h.notify = acllog_ntfy;
        } else if (h.id == QK_HELPER_CGA) {
            h.start = cga_thread;
            h.notify = cga_ntfy;
        } else if (h.id == QK_HELPER_IGMP) {
            h.start = igmp_thread;
        }
    }
}

}  // namespace dbl
