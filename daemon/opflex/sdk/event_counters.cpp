// Event counters.
#include "opflex/sdk/event_counters.h"

#include <cstring>

#include "opflex/sdk/logging.h"

// Keeps named counters in a singly linked list that COVERAGE_DEFINE fills during static
// initialisation, and finds, clears and logs them by walking it from the head.
VLOG_DEFINE_THIS_MODULE(coverage);

namespace opflex {

namespace {

// Zero-initialised before any dynamic initialiser runs, so units may register counters in whatever
// order their static objects are set up.
coverage_counter *coverage_head;

}  // namespace

void coverage_register(coverage_counter *counter)
{
    counter->next = coverage_head;
    coverage_head = counter;
}

void coverage_counter_inc(coverage_counter *counter)
{
    counter->total++;
    counter->count++;
}

uint64_t coverage_read(const char *name)
{
    for (coverage_counter *c = coverage_head; c; c = c->next)
        if (!strcmp(c->name, name))
            return c->total;
    return 0;
}

void coverage_clear(void)
{
    for (coverage_counter *c = coverage_head; c; c = c->next)
        c->count = 0;
}

void coverage_log(void)
{
    for (coverage_counter *c = coverage_head; c; c = c->next)
        if (c->count)
            VLOG_INFO("%s %llu in period, %llu total", c->name, (unsigned long long)c->count,
                      (unsigned long long)c->total);
}

}  // namespace opflex
