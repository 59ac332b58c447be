// Log rotation and the log file.
#include "core/dpa_logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/dpa_hostcmd.h"
#include "uw/host_root.h"

namespace {

bool dpa_log_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string dpa_log_name(unsigned k, bool gz)
{
    char name[64];
    if (k == 0)
        snprintf(name, sizeof name, "%s", DPA_LOG_FILE);
    else
        snprintf(name, sizeof name, gz ? "%s.%d.gz" : "%s.%d", DPA_LOG_FILE, (int)k);
    return hsw_host_path(name);
}

}  // namespace

void dpa_log_rotate(void)
{
    hsw_host_mkdirs(DPA_LOG_FILE);
    for (int k = DPA_LOG_KEEP; k >= 0; k--) {
        std::string name = dpa_log_name((unsigned)k, true);
        if (name.empty() || !dpa_log_exists(name))
            continue;
        if (k == (int)DPA_LOG_KEEP) {
            unlink(name.c_str());
        } else if (k > 0) {
            rename(name.c_str(), dpa_log_name((unsigned)k + 1, true).c_str());
        } else {
            std::string first = dpa_log_name(1, false);
            if (rename(name.c_str(), first.c_str()) == 0) {
                const char *const argv[] = {"gzip", first.c_str(), nullptr};
                dpa_hostcmd_run(argv);
            }
        }
    }
}

int dpa_log_open(void)
{
    std::string path = hsw_host_path(DPA_LOG_FILE);
    if (path.empty() || !freopen(path.c_str(), "w", stderr))
        return -1;
    // Standard output shares standard error's open file, so the two streams
    // append at one position instead of writing over each other.
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return -1;
    close(STDIN_FILENO);
    setvbuf(stderr, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);
    return 0;
}
