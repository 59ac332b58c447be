// The heartbeat log until it is built: no ring of requests; the headless
// notice is printed once per headless period.
#include <cstdio>
#include <ctime>

#include "core/dpa_hblog.h"
#include "qk_log.h"

namespace {
int hblog_headless;
}

void qk_dpa_log_hb(const void *) { hblog_headless = 0; }

void qk_dpa_log_headless(void)
{
    if (hblog_headless)
        return;
    hblog_headless = 1;
    char at[32] = "";
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm))
        strftime(at, sizeof at, "%X", &tm);
    qk_print("HSW has gone headless at %s. Printing upto 15 last heartbeats.\n", at);
}
