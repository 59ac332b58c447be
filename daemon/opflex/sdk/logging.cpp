// Logging of the library's units.
#include "opflex/sdk/logging.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <vector>

namespace opflex {

namespace {

struct vlog_state {
    int default_level;
    FILE *file;
    std::vector<vlog_module *> modules;
};

vlog_state vlog_st = {VLL_INFO, nullptr, {}};

long long vlog_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void vlog_module_seen(vlog_module *module)
{
    if (module->level < 0) {
        module->level = vlog_st.default_level;
        vlog_st.modules.push_back(module);
    }
}

void vlog_valist(vlog_module *module, int level, const char *format, va_list args)
{
    int saved = errno;
    FILE *out = vlog_st.file ? vlog_st.file : stderr;
    char line[2048];
    vsnprintf(line, sizeof line, format, args);
    size_t len = 0;
    while (line[len])
        len++;
    while (len && line[len - 1] == '\n')
        line[--len] = 0;
    fprintf(out, "%s|%s|%s\n", module->name, vlog_level_name(level), line);
    fflush(out);
    errno = saved;
}

// Takes one token; false when none is left.
bool vlog_rl_take(vlog_rate_limit *rl)
{
    long long now = vlog_now_ms();
    if (rl->last_ms == 0) {
        rl->tokens = rl->burst;
    } else {
        rl->tokens += (double)(now - rl->last_ms) * rl->per_minute / 60000.0;
        if (rl->tokens > rl->burst)
            rl->tokens = rl->burst;
    }
    rl->last_ms = now;
    if (rl->tokens < 1.0) {
        rl->dropped++;
        return false;
    }
    rl->tokens -= 1.0;
    return true;
}

}  // namespace

void vlog_set_default_level(int level)
{
    vlog_st.default_level = level;
}

void vlog_set_levels_all(int level)
{
    vlog_st.default_level = level;
    for (vlog_module *m : vlog_st.modules)
        m->level = level;
}

void vlog_set_file(FILE *file)
{
    vlog_st.file = file;
}

const char *vlog_level_name(int level)
{
    static const char *const names[] = {"OFF", "EMER", "ERR", "WARN", "INFO", "DBG"};
    return level >= VLL_OFF && level <= VLL_DBG ? names[level] : "?";
}

bool vlog_is_enabled(vlog_module *module, int level)
{
    vlog_module_seen(module);
    return level <= module->level;
}

void vlog(vlog_module *module, int level, const char *format, ...)
{
    if (!vlog_is_enabled(module, level))
        return;
    va_list args;
    va_start(args, format);
    vlog_valist(module, level, format, args);
    va_end(args);
}

void vlog_rl(vlog_module *module, int level, vlog_rate_limit *rl, const char *format, ...)
{
    if (!vlog_is_enabled(module, level) || !vlog_rl_take(rl))
        return;
    if (rl->dropped) {
        vlog(module, level, "Dropped %u log messages in last period due to excessive rate", rl->dropped);
        rl->dropped = 0;
    }
    va_list args;
    va_start(args, format);
    vlog_valist(module, level, format, args);
    va_end(args);
}

}  // namespace opflex
