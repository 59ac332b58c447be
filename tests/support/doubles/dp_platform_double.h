// A test double of the data path's platform services (qk_platform.h): heaps and
// pages over malloc with counts, locks that record names, ranks, takes and
// releases, and the log routes and host-log lines as text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct dp_double_log_line {
    uint32_t route;
    uint32_t module;
    uint32_t level;
    uint32_t ltl;
    std::string text;
};

struct dp_double_lock_event {
    std::string lock;  // the lock's name
    uint32_t rank;
    int delta;         // +1 take, -1 release
    std::string function;
};

struct dp_double_state {
    std::vector<dp_double_log_line> log;
    std::vector<std::string> host_log;
    std::vector<std::string> asserts;  // "function: expression"
    std::vector<dp_double_lock_event> lock_events;
    std::vector<std::pair<std::string, uint32_t>> locks_created;
    std::vector<std::pair<uint32_t, uint32_t>> heap_sizes;  // initial, maximum per heap made
    int locks_live = 0;
    int heaps_live = 0;
    int pages_live = 0;
    int fail_page_allocs = 0;  // the next n page allocations fail
    int fail_lock_creates = 0; // the next n lock creations fail
    uint32_t now_sec = 1000, now_usec = 0;
    bool record_lock_events = false;
};

dp_double_state &dp_double();
void dp_double_reset();
