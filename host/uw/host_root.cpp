#include "host_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

const char *hsw_host_root()
{
    // Read once: the root of a process never changes while it runs.
    static std::string root;
    static std::once_flag once;
    std::call_once(once, [] {
        const char *env = getenv("HSW_HOST_ROOT");
        if (env && env[0]) {
            root = env;
        } else if (geteuid() == 0) {
            root = "/run/hsw";
        } else {
            root = "/tmp/hsw-" + std::to_string(getuid());
        }
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
    });
    return root.c_str();
}

namespace {

// A ".." element would lead out of the root.
bool has_parent_element(const char *p)
{
    for (const char *e = p; *e;) {
        while (*e == '/')
            e++;
        const char *end = strchrnul(e, '/');
        if (end - e == 2 && e[0] == '.' && e[1] == '.')
            return true;
        e = end;
    }
    return false;
}

}  // namespace

std::string hsw_host_path(const char *host_path)
{
    if (!host_path || host_path[0] != '/' || has_parent_element(host_path))
        return std::string();
    return std::string(hsw_host_root()) + host_path;
}

int hsw_host_path(const char *host_path, char *out, size_t outlen)
{
    std::string p = hsw_host_path(host_path);
    if (p.empty() || p.size() + 1 > outlen)
        return -1;
    memcpy(out, p.c_str(), p.size() + 1);
    return 0;
}

int hsw_host_mkdirs(const char *host_path)
{
    std::string p = hsw_host_path(host_path);
    if (p.empty()) {
        errno = EINVAL;
        return -1;
    }
    size_t end = p.rfind('/');
    for (size_t i = 1; i <= end && i < p.size(); i++) {
        if (p[i] != '/' && i != end)
            continue;
        std::string dir = p.substr(0, i == end ? end : i);
        if (dir.empty())
            continue;
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    return 0;
}
