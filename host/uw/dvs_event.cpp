#include "dvs_event.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host_root.h"

struct DVSEvent_Msg {
    int type;
    char port[16];
    uint8_t uuid[16];
};

namespace {

constexpr const char *DVS_EVENT_SOCKET = "/var/run/hswhost.sock";
constexpr size_t DVS_EVENT_LINE_MAX = 256;

// One line, read a byte at a time so that the next line stays in the socket
// (and keeps the descriptor readable).
bool read_line(int fd, std::string *line)
{
    line->clear();
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n != 1)
            return false;
        if (c == '\n')
            return true;
        if (line->size() >= DVS_EVENT_LINE_MAX)
            return false;
        line->push_back(c);
    }
}

}  // namespace

int DVSEvent_Register(int *fd)
{
    *fd = -1;
    std::string path = hsw_host_path(DVS_EVENT_SOCKET);
    sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(sa.sun_path))
        return -1;
    memcpy(sa.sun_path, path.c_str(), path.size());
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    std::string ok;
    static const char req[] = "events\n";
    if (connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 ||
        write(s, req, sizeof(req) - 1) != (ssize_t)sizeof(req) - 1 || !read_line(s, &ok) || ok != "ok") {
        close(s);
        return -1;
    }
    *fd = s;
    return 0;
}

int DVSEvent_Unregister(int fd)
{
    return fd >= 0 && close(fd) == 0 ? 0 : -1;
}

int DVSEvent_GetMsg(int fd, DVSEvent_MsgHandle *msg)
{
    *msg = nullptr;
    std::string line;
    if (fd < 0 || !read_line(fd, &line))
        return -1;
    int type;
    char port[16], hex[40];
    if (sscanf(line.c_str(), "event %d %15s %39s", &type, port, hex) != 3 || strlen(hex) != 32)
        return -1;
    auto *m = static_cast<DVSEvent_Msg *>(calloc(1, sizeof(DVSEvent_Msg)));
    if (!m)
        return -1;
    m->type = type;
    snprintf(m->port, sizeof(m->port), "%s", port);
    for (int i = 0; i < 16; i++) {
        unsigned v;
        sscanf(hex + 2 * i, "%2x", &v);
        m->uuid[i] = (uint8_t)v;
    }
    *msg = m;
    return 0;
}

int DVSEvent_Type(DVSEvent_MsgHandle msg)
{
    return msg ? msg->type : 0;
}

const char *DVSEvent_PortId(DVSEvent_MsgHandle msg)
{
    return msg ? msg->port : "";
}

const uint8_t *DVSEvent_DvsUUID(DVSEvent_MsgHandle msg)
{
    static const uint8_t none[16] = {};
    return msg ? msg->uuid : none;
}

const void *DVSEvent_Data(DVSEvent_MsgHandle)
{
    return nullptr;
}

void DVSEvent_Free(DVSEvent_MsgHandle msg)
{
    free(msg);
}

int DVSMisc_GetVmknicIpv4Addr(const char *nic, uint32_t *addr)
{
    ifaddrs *list;
    if (!nic || getifaddrs(&list) != 0)
        return -1;
    int rc = -1;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && strcmp(i->ifa_name, nic) == 0) {
            *addr = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr;
            rc = 0;
            break;
        }
    }
    freeifaddrs(list);
    return rc;
}
