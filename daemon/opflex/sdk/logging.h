// The library's logging: one module per unit, levels, token-bucket rate
// limits, lines written to the log stream (standard error by default) as
// "module|LEVEL|text".
#pragma once
#include <cstdio>

namespace opflex {

enum vlog_level { VLL_OFF = 0, VLL_EMER, VLL_ERR, VLL_WARN, VLL_INFO, VLL_DBG };

struct vlog_module {
    const char *name;
    int level;  // lines at or below this level are written
};

struct vlog_rate_limit {
    unsigned burst;        // tokens at most
    unsigned per_minute;   // tokens added a minute
    double tokens;
    long long last_ms;     // last refill, 0 before the first line
    unsigned dropped;
};

#define VLOG_RATE_LIMIT_INIT(PER_MINUTE, BURST) {(BURST), (PER_MINUTE), 0.0, 0, 0}

// The level every module starts with; set before the first line of a module.
void vlog_set_default_level(int level);
// Sets the level of every module seen so far and the default.
void vlog_set_levels_all(int level);
// The stream lines go to (null: standard error).
void vlog_set_file(FILE *file);
// Lines go to the file at path (opened for appending, line-buffered; null:
// back to the stream before); 0, or the errno of the failed open.
int vlog_set_log_file(const char *path);
// "DESTINATION:LEVEL" (SYSLOG, CONSOLE, FILE or ANY; OFF, EMER, ERR, WARN,
// INFO or DBG; any case): "CONSOLE:OFF" keeps lines off standard error.
// Null, or an error text the caller frees.
char *vlog_set_levels_from_string(const char *text);
bool vlog_is_enabled(vlog_module *module, int level);
void vlog(vlog_module *module, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Drops the line when the limit's tokens are spent; the first line after a
// drop tells how many were dropped.
void vlog_rl(vlog_module *module, int level, vlog_rate_limit *rl, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
const char *vlog_level_name(int level);

}  // namespace opflex

#define VLOG_DEFINE_THIS_MODULE(NAME) \
    static opflex::vlog_module this_module = {#NAME, -1}

#define VLOG_ERR(...) opflex::vlog(&this_module, opflex::VLL_ERR, __VA_ARGS__)
#define VLOG_WARN(...) opflex::vlog(&this_module, opflex::VLL_WARN, __VA_ARGS__)
#define VLOG_INFO(...) opflex::vlog(&this_module, opflex::VLL_INFO, __VA_ARGS__)
#define VLOG_DBG(...) opflex::vlog(&this_module, opflex::VLL_DBG, __VA_ARGS__)
#define VLOG_ERR_RL(RL, ...) opflex::vlog_rl(&this_module, opflex::VLL_ERR, RL, __VA_ARGS__)
#define VLOG_WARN_RL(RL, ...) opflex::vlog_rl(&this_module, opflex::VLL_WARN, RL, __VA_ARGS__)
#define VLOG_INFO_RL(RL, ...) opflex::vlog_rl(&this_module, opflex::VLL_INFO, RL, __VA_ARGS__)
#define VLOG_DBG_RL(RL, ...) opflex::vlog_rl(&this_module, opflex::VLL_DBG, RL, __VA_ARGS__)
#define VLOG_IS_DBG_ENABLED() opflex::vlog_is_enabled(&this_module, opflex::VLL_DBG)
