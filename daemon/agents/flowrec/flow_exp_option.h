// Export options: periodic records an exporter sends about itself, their
// registry and their instances on exporters, and the exporter statistics
// option "stats-opt" (byte, packet and record counts, template 1026). Main
// thread only; the option timers fire from the daemon's timer loop.
#pragma once
#include <cstdint>

#include "flow_exp.h"
#include "qk_glist.h"

inline constexpr uint16_t FLOW_EXP_STATS_TEMPLATE_ID = 1026;

struct flow_exp_option_st {
    char name[64];
    char description[64];
    qklist_header instances;  // "Flow Exporter Option Active list"
    int (*init)(flow_exp *exp, void **priv);
    int (*send)(void *priv);
    int (*stop)(void **priv);
    qklist_element link;
};

// Instance states.
enum : uint32_t {
    FLOW_EXP_OPT_STOPPED = 0,
    FLOW_EXP_OPT_WAITING = 1,
    FLOW_EXP_OPT_INIT = 2,
    FLOW_EXP_OPT_LISTED = 3,
    FLOW_EXP_OPT_TIMER = 4,
    FLOW_EXP_OPT_RUNNING = 5,
};

struct flow_exp_timer_st;
struct flow_exp_option_instance_st {
    qklist_element link;      // the exporter's active or inactive list
    qklist_element opt_link;  // the option's list
    uint32_t state;
    flow_exp *exp;
    char exp_name[64];
    uint32_t timeout;
    flow_exp_option_st *option;
    flow_exp_timer_st *timer;
    void *priv;
};

extern flow_exp_option_st *stats_option;

int flow_exp_option_register(flow_exp_option_st **out, int (*init)(flow_exp *, void **), int (*send)(void *),
                             int (*stop)(void **), const char *name, const char *description);
int flow_exp_option_unregister(flow_exp_option_st **option);
void flow_exp_options_list_init(void);
void flow_exp_options_init(void);
flow_exp_option_st *flow_exp_options_list_walk(const flow_exp_option_st *previous);
int flow_exp_option_enable(flow_exp_option_st *option, flow_exp *exp, uint32_t timeout);
int flow_exp_option_disable(flow_exp_option_st *option, flow_exp *exp);
int flow_exp_option_instance_disable(flow_exp_option_instance_st **instance);
int flow_exp_option_instance_lookup(flow_exp_option_instance_st **out, const flow_exp_option_st *option,
                                    const flow_exp *exp);
uint32_t flow_exp_option_get_timeout(const flow_exp_option_st *option, const flow_exp *exp);
uint32_t flow_exp_option_instance_get_timeout(const flow_exp_option_instance_st *instance);
int flow_exp_option_status(const flow_exp_option_st *option, const flow_exp *exp);
const char *flow_exp_option_get_config_string(const flow_exp_option_st *option);
const char *flow_exp_option_get_config_desc(const flow_exp_option_st *option);
int flow_exp_option_activate_all(flow_exp *exp);
void flow_exp_option_deactivate_all(flow_exp *exp);
void flow_exp_options_show(const flow_exp *exp);

int flow_exp_stats_option_feature_init(void);
void flow_exp_stats_option_feature_exit(void);
int flow_exp_stats_option_enable(flow_exp *exp, uint32_t timeout);
int flow_exp_stats_option_disable(flow_exp *exp);
uint16_t flow_exp_stats_get_template_id(void);
