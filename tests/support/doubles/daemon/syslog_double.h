// The syslog agent (agents/syslog/qk_syslog_agent.h) for the tests of the
// agents that raise events: nothing sent; an event goes to the test's hook,
// or without one to standard error as "SYSLOG <severity> <tag>: <text>".
#pragma once
#include <cstdint>

#include "agents/syslog/qk_syslog_agent.h"

struct hsw_syslog_double {
    // An event of dpa_syslog_print, its text formatted.
    void (*print)(int severity, const char *tag, const char *text) = nullptr;
};
hsw_syslog_double &hsw_syslog();
