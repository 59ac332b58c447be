// Starting and stopping the 39 agents in their fixed order.
#pragma once
#include <cstdint>

inline constexpr unsigned DPA_NUM_AGENTS = 39;

struct dpa_module_t {
    int (*start)(void);
    void (*stop)(void);
    uint32_t failure_code;  // names the agent to dpa_module_do_exit
    const char *name;
};

// The agents in start order: the agent table (dpa_agents.cpp, a library of
// its own, so that a test of the start and stop takes a table of its own).
extern const dpa_module_t dpa_modules[DPA_NUM_AGENTS];
// 1 once all agents started; cleared by the orderly stop.
extern uint32_t qk_dpa_mod_init_done;

// 0 when all agents run (or ran already), else dpa_module_do_exit's result
// for the failed agent's code (1).
int dpa_module_do_init(void);
// Code 0: the orderly stop of all agents (0). An agent's failure code: stops
// the agents started before it (1). Any other code: 1.
int dpa_module_do_exit(uint32_t code);
// Each row of rows has its name, start and stop: 0, else 1 with a line
// naming each row and member that is not set.
int dpa_module_check_rows(const dpa_module_t *rows, unsigned count);
// At the start, before anything runs: logs the providers the stand-ins of
// daemon/seams/ stand for, then checks the agent table's rows (0 or 1).
int dpa_module_check_joins(void);
