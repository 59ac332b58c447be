#include "core/dpa_hswcmd_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/dpa_debug.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uw/host_root.h"
#include "core/dpa_log.h"

int dpa_api_socket_fd = -1;

int qk_dpa_hswcmd_socket_init(void)
{
    SRV_LOG(QKDEBUG_INFO, "In %s\n", __func__);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SRV_LOG(QKDEBUG_ERROR, "%s: Error opening local socket\n", __func__);
        return -1;
    }
    std::string path = hsw_host_path(DPA_API_SOCKET_PATH);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof sa.sun_path) {
        SRV_LOG(QKDEBUG_ERROR, "%s: Failed binding local socket\n", __func__);
        close(fd);
        return -1;
    }
    hsw_host_mkdirs(DPA_API_SOCKET_PATH);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        SRV_LOG(QKDEBUG_ERROR, "%s: Failed unlinking existing local socket\n", __func__);
        close(fd);
        return -1;
    }
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + path.size() + 1);
    // Only root may call the data path through the socket, as through the
    // device itself: the socket is created owner-only.
    mode_t old = umask(0177);
    int rc = bind(fd, (struct sockaddr *)&sa, len);
    umask(old);
    if (rc != 0) {
        SRV_LOG(QKDEBUG_ERROR, "%s: Failed binding local socket\n", __func__);
        close(fd);
        return -1;
    }
    SRV_LOG(QKDEBUG_INFO, "%s: Bind success, going to listen\n", __func__);
    if (listen(fd, 5) != 0) {
        close(fd);
        return -1;
    }
    dpa_api_socket_fd = fd;
    return 1;
}
