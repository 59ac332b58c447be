// Host paths into a caller's buffer: the result is the root followed by the
// path, or -1 when the path is relative, has a ".." element or does not
// fit; never more than outlen bytes written.
#include "uw/host_root.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("HSW_HOST_ROOT", "/tmp/hsw-fuzz/", 1);
    return 0;
}

// First byte: the buffer size; the rest: the path (up to a NUL).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t outlen = data[0];
    std::string path(reinterpret_cast<const char *>(data + 1), size - 1);
    path.resize(strlen(path.c_str()));

    bool parent = false;
    for (size_t i = 0; i < path.size();) {
        size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        parent = parent || path.compare(i, end - i, "..") == 0;
        i = end + 1;
    }
    std::string want;
    if (!path.empty() && path[0] == '/' && !parent)
        want = "/tmp/hsw-fuzz" + path;
    if (hsw_host_path(path.c_str()) != want)
        abort();

    // Exactly outlen bytes, so that writing one more is caught.
    char *out = static_cast<char *>(malloc(outlen ? outlen : 1));
    int rc = hsw_host_path(path.c_str(), out, outlen);
    bool fits = !want.empty() && want.size() + 1 <= outlen;
    if (rc != (fits ? 0 : -1) || (fits && want != out))
        abort();
    free(out);
    return 0;
}
