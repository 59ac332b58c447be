// Unix-domain streams and listeners.
#include "opflex/sdk/stream_unix.h"

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/socket_util.h"
#include "opflex/sdk/stream_fd.h"
#include "uw/host_root.h"

namespace opflex {

const stream_class unix_stream_class = {"unix", false, unix_open, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr};
const pstream_class punix_pstream_class = {"punix", false, punix_open, nullptr, nullptr, nullptr};

namespace {

int punix_accept(int fd, const struct sockaddr_storage *, socklen_t, stream **streamp)
{
    return new_fd_stream("unix", fd, 0, streamp);
}

}  // namespace

int unix_open(const char *name, char *suffix, stream **streamp, uint8_t)
{
    int status = 0;
    int fd = unix_open_active(suffix, &status);
    if (fd < 0)
        return -fd;
    return new_fd_stream(name, fd, status, streamp);
}

int punix_open(const char *name, char *suffix, pstream **pstreamp, uint8_t)
{
    int fd = unix_open_passive(suffix);
    if (fd < 0)
        return -fd;
    std::string real = hsw_host_path(suffix);
    return new_fd_pstream(name, fd, punix_accept, real.c_str(), pstreamp);
}

}  // namespace opflex
