// Event counters of the library's units, by name.
#pragma once
#include <cstdint>

namespace opflex {

struct coverage_counter {
    const char *name;
    uint64_t total;  // since start
    uint64_t count;  // since the last coverage_clear
    coverage_counter *next;
};

// Enters a counter in the list (at its definition).
void coverage_register(coverage_counter *counter);
void coverage_counter_inc(coverage_counter *counter);
// The total of the counter named, 0 for an unknown name.
uint64_t coverage_read(const char *name);
// Starts a new period: every counter's period count becomes 0.
void coverage_clear(void);
// Logs the counters that moved in the period at info level.
void coverage_log(void);

}  // namespace opflex

#define COVERAGE_DEFINE(NAME)                                                           \
    static opflex::coverage_counter counter_##NAME = {#NAME, 0, 0, nullptr};           \
    static const int counter_reg_##NAME = (opflex::coverage_register(&counter_##NAME), 0)
#define COVERAGE_INC(NAME) opflex::coverage_counter_inc(&counter_##NAME)
