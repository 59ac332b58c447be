// Logging of the library's units.
#include "opflex/sdk/logging.h"

#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace opflex {

namespace {

// Filters lines by module level and, for vlog_rl, by a token bucket, then writes them to a single
// stream. Both entry points pass through vlog_is_enabled, which enters a module in the shared list
// on first use, and end in vlog_valist. The one vlog_state holds the default level, that list and
// the destination, where a set stream takes precedence over standard error.
struct vlog_state {
    int default_level;
    FILE *file;
    std::vector<vlog_module *> modules;
    FILE *own_file;     // opened by vlog_set_log_file
    bool console_off;   // no lines on standard error (without a file)
};

vlog_state vlog_st = {VLL_INFO, nullptr, {}, nullptr, false};

long long vlog_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void vlog_module_seen(vlog_module *module)
{
    // VLOG_DEFINE_THIS_MODULE sets level -1, meaning not seen yet; replacing it here ensures that
    // a module is listed once.
    if (module->level < 0) {
        module->level = vlog_st.default_level;
        vlog_st.modules.push_back(module);
    }
}

void vlog_valist(vlog_module *module, int level, const char *format, va_list args)
{
    // Stdio may change errno, so it is restored for callers that log before they use it.
    int saved = errno;
    FILE *out = vlog_st.file ? vlog_st.file : vlog_st.console_off ? nullptr : stderr;
    if (!out) {
        errno = saved;
        return;
    }
    char line[2048];
    // Text beyond 2047 characters is cut.
    vsnprintf(line, sizeof line, format, args);
    size_t len = 0;
    while (line[len])
        len++;
    // Trailing newlines go, because the output format adds its own.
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
    // A fresh limit starts with a full bucket.
    if (rl->last_ms == 0) {
        rl->tokens = rl->burst;
    } else {
        // Fractions accumulate: at 60 a minute, 500 ms add half a token.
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

int vlog_set_log_file(const char *path)
{
    FILE *f = nullptr;
    if (path) {
        // Opened before the old file is closed, so a failed open leaves logging as it was.
        f = fopen(path, "ae");
        if (!f)
            return errno ? errno : EIO;
        setvbuf(f, nullptr, _IOLBF, 0);
    }
    if (vlog_st.own_file) {
        // A stream set through vlog_set_file since then is left in place.
        if (vlog_st.file == vlog_st.own_file)
            vlog_st.file = nullptr;
        fclose(vlog_st.own_file);
    }
    vlog_st.own_file = f;
    if (f)
        vlog_st.file = f;
    return 0;
}

char *vlog_set_levels_from_string(const char *text)
{
    // The positions matter: 1 and 3 are the ones that act on the console. SYSLOG and FILE are
    // accepted without effect.
    static const char *const dests[] = {"SYSLOG", "CONSOLE", "FILE", "ANY"};
    const char *colon = text ? strchr(text, ':') : nullptr;
    if (!colon)
        return strdup("missing destination:level");
    size_t n = (size_t)(colon - text);
    int dest = -1;
    for (int i = 0; i < 4; i++)
        if (strlen(dests[i]) == n && strncasecmp(text, dests[i], n) == 0)
            dest = i;
    int level = -1;
    for (int l = VLL_OFF; l <= VLL_DBG; l++)
        if (strcasecmp(colon + 1, vlog_level_name(l)) == 0)
            level = l;
    if (dest < 0 || level < 0) {
        char *err = nullptr;
        if (asprintf(&err, "unknown %s in \"%s\"", dest < 0 ? "destination" : "level", text) < 0)
            return strdup("bad setting");
        return err;
    }
    // Lines never go to the system log; the console is standard error.
    if (dest == 1 || dest == 3)
        vlog_st.console_off = level == VLL_OFF;
    return nullptr;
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
        // Goes through vlog, so the notice costs no token.
        vlog(module, level, "Dropped %u log messages in last period due to excessive rate", rl->dropped);
        rl->dropped = 0;
    }
    va_list args;
    va_start(args, format);
    vlog_valist(module, level, format, args);
    va_end(args);
}

}  // namespace opflex
