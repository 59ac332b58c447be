#include "hswhost_ctl.h"
#include "hswhost_prop.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "dvs/dvs.h"
#include "uw/hsw_dev_proto.h"
#include "uw/host_root.h"
#include "vmk/vmk_hostlog.h"

namespace {

constexpr const char *HSWHOST_DEFAULT_CLASS = "orvalis_tarrow_480q";
constexpr size_t HSWHOST_CTL_LINE_MAX = 4096;

std::mutex ctl_lock;   // one command at a time
std::vector<std::string> ctl_option_commands;
std::string ctl_path = HSWHOST_CTL_PATH;
int ctl_listen_fd = -1;
int ctl_stop_fd = -1;
std::thread ctl_thread;
// Connections that asked for the host's port events ("events"); each event
// is one line "event TYPE DVPORT UUIDHEX" (non-blocking writes; a subscriber
// that cannot take a line is dropped).
std::mutex ctl_event_lock;
std::vector<int> ctl_event_fds;

struct ctl_args {
    std::vector<std::string> words;          // positional
    std::map<std::string, std::string> kv;   // key=value
};

ctl_args ctl_split(const std::string &line)
{
    ctl_args a;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        size_t eq = w.find('=');
        if (eq != std::string::npos && eq > 0)
            a.kv[w.substr(0, eq)] = w.substr(eq + 1);
        else
            a.words.push_back(w);
    }
    return a;
}

bool ctl_parse_mac(const std::string &s, uint8_t mac[6])
{
    unsigned v[6];
    char tail;
    if (sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; i++) {
        if (v[i] > 0xff)
            return false;
        mac[i] = (uint8_t)v[i];
    }
    return true;
}

std::string ctl_mac_text(const uint8_t mac[6])
{
    char b[18];
    snprintf(b, sizeof(b), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return b;
}

bool ctl_parse_u32(const std::string &s, uint32_t *out)
{
    if (s.empty())
        return false;
    char *end;
    errno = 0;
    unsigned long v = strtoul(s.c_str(), &end, 0);
    if (*end || errno || v > 0xffffffffUL)
        return false;
    *out = (uint32_t)v;
    return true;
}

bool ctl_parse_duplex(const std::string &s, int32_t *out)
{
    if (s == "full")
        *out = VMK_LINK_DUPLEX_FULL;
    else if (s == "half")
        *out = VMK_LINK_DUPLEX_HALF;
    else if (s == "auto")
        *out = VMK_LINK_DUPLEX_AUTO;
    else
        return false;
    return true;
}

int ctl_fail(std::string *error, const std::string &why)
{
    if (error)
        *error = why;
    return -1;
}

int ctl_status(std::string *error, VMK_ReturnStatus st, const std::string &what)
{
    if (st == VMK_OK)
        return 0;
    char b[16];
    snprintf(b, sizeof(b), "0x%x", st);
    return ctl_fail(error, what + ": " + vmk_StatusToString(st) + " (" + b + ")");
}

// The switch a command names: switch=, else the only one.
bool ctl_switch(const ctl_args &a, std::string *name, std::string *error)
{
    auto it = a.kv.find("switch");
    if (it != a.kv.end()) {
        *name = it->second;
        return true;
    }
    std::vector<std::string> names = dvs_portset_names();
    if (names.size() != 1) {
        ctl_fail(error, names.empty() ? "no switch" : "several switches: give switch=NAME");
        return false;
    }
    *name = names[0];
    return true;
}

bool ctl_port(const ctl_args &a, size_t word, vmk_SwitchPortID *id, std::string *error)
{
    if (a.words.size() <= word) {
        ctl_fail(error, "no port name");
        return false;
    }
    std::string sw;
    if (!ctl_switch(a, &sw, error))
        return false;
    if (dvs_port_find(sw.c_str(), a.words[word].c_str(), id) != VMK_OK) {
        ctl_fail(error, "no host port " + a.words[word] + " on " + sw);
        return false;
    }
    return true;
}

// The 16 bytes of a switch UUID text: its hex digits in pairs, zero-filled.
std::string ctl_uuid_hex(const std::string &uuid)
{
    std::string hex;
    for (char ch : uuid)
        if (isxdigit((unsigned char)ch) && hex.size() < 32)
            hex += (char)tolower((unsigned char)ch);
    hex.resize(32, '0');
    return hex;
}

void ctl_post_event(uint32_t type, const std::string &dvport, const std::string &sw)
{
    dvs_portset_info info;
    std::string uuid = dvs_portset_get_info(sw.c_str(), &info) == VMK_OK ? info.uuid : "";
    std::string line = "event " + std::to_string(type) + " " + (dvport.empty() ? "0" : dvport) + " " +
                       ctl_uuid_hex(uuid) + "\n";
    std::lock_guard<std::mutex> g(ctl_event_lock);
    for (size_t i = 0; i < ctl_event_fds.size();) {
        ssize_t w = send(ctl_event_fds[i], line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w != (ssize_t)line.size()) {
            close(ctl_event_fds[i]);
            ctl_event_fds.erase(ctl_event_fds.begin() + (long)i);
            continue;
        }
        i++;
    }
}

int ctl_switch_cmd(const ctl_args &a, std::vector<std::string> *out, std::string *error)
{
    if (a.words.size() < 2)
        return ctl_fail(error, "switch create|destroy|list");
    const std::string &op = a.words[1];
    if (op == "list") {
        for (const std::string &n : dvs_portset_names()) {
            dvs_portset_info info;
            if (dvs_portset_get_info(n.c_str(), &info) == VMK_OK)
                out->push_back(info.name + " class=" + info.class_name + " size=" + std::to_string(info.size) +
                               " max_ports=" + std::to_string(info.max_ports) + " uuid=" + info.uuid +
                               " ports=" + std::to_string(info.ports.size()));
        }
        return 0;
    }
    if (a.words.size() != 3)
        return ctl_fail(error, "switch " + op + " NAME");
    const std::string &name = a.words[2];
    if (op == "create") {
        uint32_t size = 1024;
        if (a.kv.count("size") && !ctl_parse_u32(a.kv.at("size"), &size))
            return ctl_fail(error, "bad size");
        std::string uuid = a.kv.count("uuid") ? a.kv.at("uuid") : "";
        std::string cls = a.kv.count("class") ? a.kv.at("class") : HSWHOST_DEFAULT_CLASS;
        return ctl_status(error, dvs_switch_create(cls.c_str(), name.c_str(), size, uuid.c_str()),
                          "switch " + name + " not created");
    }
    if (op == "destroy")
        return ctl_status(error, dvs_switch_destroy(name.c_str()), "switch " + name + " not destroyed");
    return ctl_fail(error, "switch create|destroy|list");
}

int ctl_port_add(const ctl_args &a, bool uplink, std::vector<std::string> *out, std::string *error)
{
    if (a.words.size() != 3 || a.words[1] != "add")
        return ctl_fail(error, std::string(uplink ? "uplink" : "vnic") + " add NAME backend=SPEC ...");
    dvs_port_config c;
    c.name = a.words[2];
    c.uplink = uplink;
    for (auto &[k, v] : a.kv) {
        if (k == "backend")
            c.backend = v;
        else if (k == "mac") {
            if (!ctl_parse_mac(v, c.mac))
                return ctl_fail(error, "bad mac " + v);
        } else if (k == "dvport")
            c.dvport = v;
        else if (k == "pg")
            c.port_group = v;
        else if (k == "uuid" && !uplink)
            c.vm_bios_uuid = v;
        else if (k == "instance" && !uplink)
            c.vm_instance_uuid = v;
        else if (k == "speed" && uplink) {
            if (!ctl_parse_u32(v, &c.speed))
                return ctl_fail(error, "bad speed " + v);
        } else if (k == "duplex" && uplink) {
            if (!ctl_parse_duplex(v, &c.duplex))
                return ctl_fail(error, "bad duplex " + v);
        } else if (k == "link" && uplink) {
            if (v != "up" && v != "down")
                return ctl_fail(error, "bad link " + v);
            c.link_up = v == "up";
        } else if (k != "switch")
            return ctl_fail(error, "unknown setting " + k);
    }
    if (!a.kv.count("backend"))
        return ctl_fail(error, "no backend=");
    std::string sw;
    if (!ctl_switch(a, &sw, error))
        return -1;
    vmk_SwitchPortID id = 0;
    std::string why;
    VMK_ReturnStatus st = dvs_port_add(sw.c_str(), &c, &id, &why);
    if (st != VMK_OK)
        return ctl_status(error, st, c.name + " not added: " + why);
    out->push_back("port=" + std::to_string(id));
    // A virtual NIC that arrives is a port about to move to this host.
    if (!uplink)
        ctl_post_event(1001, c.dvport, sw);
    return 0;
}

int ctl_port_cmd(const ctl_args &a, std::vector<std::string> *out, std::string *error)
{
    if (a.words.size() < 2)
        return ctl_fail(error, "port remove|show|list");
    const std::string &op = a.words[1];
    if (op == "list") {
        std::string sw;
        if (!ctl_switch(a, &sw, error))
            return -1;
        dvs_portset_info info;
        if (dvs_portset_get_info(sw.c_str(), &info) != VMK_OK)
            return ctl_fail(error, "no switch " + sw);
        for (vmk_SwitchPortID id : info.ports) {
            dvs_port_info p;
            if (dvs_port_get_info(id, &p) == VMK_OK)
                out->push_back(std::to_string(id) + " " + p.name + " " +
                               (id == info.mgmt_port ? "mgmt" : p.uplink ? "uplink" : p.internal ? "internal" : "vnic") +
                               (p.enabled ? " enabled" : " disabled"));
        }
        return 0;
    }
    vmk_SwitchPortID id;
    if (!ctl_port(a, 2, &id, error))
        return -1;
    if (op == "remove") {
        dvs_port_info before;
        bool vnic = dvs_port_get_info(id, &before) == VMK_OK && !before.uplink && !before.internal;
        if (ctl_status(error, dvs_port_remove(id), "port not removed") != 0)
            return -1;
        // A virtual NIC that leaves is a port about to move away.
        if (vnic)
            ctl_post_event(1002, before.dvport, before.portset);
        return 0;
    }
    if (op == "show") {
        dvs_port_info p;
        if (dvs_port_get_info(id, &p) != VMK_OK)
            return ctl_fail(error, "port gone");
        out->push_back("id=" + std::to_string(p.id));
        out->push_back("name=" + p.name);
        out->push_back(std::string("kind=") + (p.uplink ? "uplink" : "vnic"));
        out->push_back("backend=" + p.backend);
        out->push_back(std::string("enabled=") + (p.enabled ? "1" : "0"));
        out->push_back(std::string("blocked=") + (p.blocked ? "1" : "0"));
        out->push_back("link=" + std::to_string(p.link.state) + " speed=" + std::to_string(p.link.speed) +
                       " duplex=" + std::to_string(p.link.duplex));
        out->push_back("mac=" + ctl_mac_text(p.mac));
        out->push_back("dvport=" + p.dvport);
        out->push_back("pg=" + p.port_group);
        out->push_back("rx=" + std::to_string(p.rx_frames) + " rx_dropped=" + std::to_string(p.rx_dropped) +
                       " tx=" + std::to_string(p.tx_frames));
        return 0;
    }
    return ctl_fail(error, "port remove|show|list");
}

int ctl_run_locked(const std::string &line, std::vector<std::string> *out, std::string *error)
{
    ctl_args a = ctl_split(line);
    if (a.words.empty())
        return ctl_fail(error, "empty command");
    const std::string &cmd = a.words[0];
    if (cmd == "switch")
        return ctl_switch_cmd(a, out, error);
    if (cmd == "uplink")
        return ctl_port_add(a, true, out, error);
    if (cmd == "vnic")
        return ctl_port_add(a, false, out, error);
    if (cmd == "port")
        return ctl_port_cmd(a, out, error);
    if (cmd == "link") {
        vmk_SwitchPortID id;
        if (!ctl_port(a, 1, &id, error))
            return -1;
        if (a.words.size() != 3 || (a.words[2] != "up" && a.words[2] != "down"))
            return ctl_fail(error, "link NAME up|down");
        uint32_t speed = 0;
        int32_t duplex = 0;
        if (a.kv.count("speed") && !ctl_parse_u32(a.kv.at("speed"), &speed))
            return ctl_fail(error, "bad speed");
        if (a.kv.count("duplex") && !ctl_parse_duplex(a.kv.at("duplex"), &duplex))
            return ctl_fail(error, "bad duplex");
        return ctl_status(error, dvs_port_set_link(id, a.words[2] == "up", speed, duplex), "link not set");
    }
    if (cmd == "mac") {
        vmk_SwitchPortID id;
        uint8_t mac[6];
        if (!ctl_port(a, 1, &id, error))
            return -1;
        if (a.words.size() != 3 || !ctl_parse_mac(a.words[2], mac))
            return ctl_fail(error, "mac NAME aa:bb:cc:dd:ee:ff");
        return ctl_status(error, dvs_port_set_mac(id, mac), "mac not set");
    }
    if (cmd == "prop")
        return hswhost_prop_run(a.words, a.kv, out, error);
    if (cmd == "dvs-event") {
        uint32_t type;
        std::string sw;
        if (a.words.size() != 3 || !ctl_parse_u32(a.words[1], &type))
            return ctl_fail(error, "dvs-event TYPE DVPORT");
        if (!ctl_switch(a, &sw, error))
            return -1;
        ctl_post_event(type, a.words[2], sw);
        return 0;
    }
    if (cmd == "port-limit") {
        uint32_t n;
        if (a.words.size() != 2 || !ctl_parse_u32(a.words[1], &n))
            return ctl_fail(error, "port-limit N");
        dvs_set_max_ports_limit(n);
        return 0;
    }
    return ctl_fail(error, "unknown command " + cmd);
}

// Serves one connection; true when it became an event subscriber (kept open).
bool ctl_serve(int fd)
{
    std::string buf;
    char chunk[1024];
    for (;;) {
        size_t nl;
        while ((nl = buf.find('\n')) == std::string::npos) {
            if (buf.size() > HSWHOST_CTL_LINE_MAX) {
                static const char too_long[] = "error: command too long\n";
                ssize_t w = write(fd, too_long, sizeof(too_long) - 1);
                (void)w;
                return false;
            }
            ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n <= 0) {
                if (buf.empty())
                    return false;
                buf.push_back('\n');
                break;
            }
            buf.append(chunk, (size_t)n);
        }
        nl = buf.find('\n');
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (line == "events") {
            static const char ok[] = "ok\n";
            if (write(fd, ok, sizeof(ok) - 1) != (ssize_t)sizeof(ok) - 1)
                return false;
            std::lock_guard<std::mutex> g(ctl_event_lock);
            ctl_event_fds.push_back(fd);
            return true;
        }
        std::vector<std::string> out;
        std::string error;
        int rc = hswhost_ctl_run(line, &out, &error);
        std::string reply;
        for (auto &l : out)
            reply += l + "\n";
        reply += rc == 0 ? "ok\n" : "error: " + error + "\n";
        for (size_t off = 0; off < reply.size();) {
            ssize_t w = write(fd, reply.data() + off, reply.size() - off);
            if (w <= 0)
                return false;
            off += (size_t)w;
        }
    }
}

void ctl_loop(void)
{
    for (;;) {
        pollfd p[2] = {{ctl_listen_fd, POLLIN, 0}, {ctl_stop_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents)
            return;
        int fd = accept4(ctl_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (!ctl_serve(fd))
            close(fd);
    }
}

}  // namespace

int hswhost_ctl_run(const std::string &line, std::vector<std::string> *out, std::string *error)
{
    std::vector<std::string> sink;
    std::lock_guard<std::mutex> g(ctl_lock);
    int rc = ctl_run_locked(line, out ? out : &sink, error);
    hsw_hostlog_printf("hswhost: ctl \"%s\": %s%s", line.c_str(), rc == 0 ? "ok" : "error: ",
                       rc == 0 ? "" : (error ? error->c_str() : ""));
    return rc;
}

int hswhost_ctl_start(const char *host_path)
{
    std::string path = hsw_host_path(host_path);
    sockaddr_un sa;
    socklen_t salen;
    int dirfd;
    if (path.empty() || hsw_host_mkdirs(host_path) != 0 || hsw_dev_sockaddr(path, &sa, &salen, &dirfd) != 0)
        return -1;
    ctl_listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ctl_listen_fd < 0) {
        if (dirfd >= 0)
            close(dirfd);
        return -1;
    }
    unlink(path.c_str());
    mode_t old = umask(077);
    int rc = bind(ctl_listen_fd, reinterpret_cast<sockaddr *>(&sa), salen);
    umask(old);
    if (dirfd >= 0)
        close(dirfd);
    if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(ctl_listen_fd, 8) != 0) {
        close(ctl_listen_fd);
        ctl_listen_fd = -1;
        return -1;
    }
    ctl_stop_fd = eventfd(0, EFD_CLOEXEC);
    ctl_thread = std::thread(ctl_loop);
    hsw_hostlog_printf("hswhost: control socket %s", path.c_str());
    return 0;
}

void hswhost_ctl_stop(void)
{
    {
        std::lock_guard<std::mutex> g(ctl_event_lock);
        for (int fd : ctl_event_fds)
            close(fd);
        ctl_event_fds.clear();
    }
    if (ctl_thread.joinable()) {
        uint64_t one = 1;
        ssize_t w = write(ctl_stop_fd, &one, sizeof(one));
        (void)w;
        ctl_thread.join();
    }
    if (ctl_listen_fd >= 0) {
        close(ctl_listen_fd);
        unlink(hsw_host_path(ctl_path.c_str()).c_str());
        ctl_listen_fd = -1;
    }
    if (ctl_stop_fd >= 0) {
        close(ctl_stop_fd);
        ctl_stop_fd = -1;
    }
}

int hswhost_ctl_option(const char *name, const char *value)
{
    std::string n = name, v = value ? value : "";
    if (n == "switch")
        ctl_option_commands.push_back("switch create " + v);
    else if (n == "uplink")
        ctl_option_commands.push_back("uplink add " + v);
    else if (n == "vnic")
        ctl_option_commands.push_back("vnic add " + v);
    else if (n == "port-limit")
        ctl_option_commands.insert(ctl_option_commands.begin(), "port-limit " + v);
    else if (n == "ctl") {
        if (v.empty() || v[0] != '/')
            return -1;
        ctl_path = v;
    } else
        return 0;
    return 1;
}

int hswhost_ctl_apply_options(void)
{
    for (const std::string &cmd : ctl_option_commands) {
        std::vector<std::string> out;
        std::string error;
        if (hswhost_ctl_run(cmd, &out, &error) != 0) {
            fprintf(stderr, "hswhost: %s: %s\n", cmd.c_str(), error.c_str());
            return -1;
        }
    }
    return 0;
}

const char *hswhost_ctl_path(void)
{
    return ctl_path.c_str();
}

void hswhost_ctl_teardown(void)
{
    std::lock_guard<std::mutex> g(ctl_lock);
    for (const std::string &n : dvs_portset_names())
        dvs_switch_destroy(n.c_str());
}

int hswhost_ctl_client(int argc, char **argv)
{
    std::string line;
    for (int i = 0; i < argc; i++)
        line += (i ? " " : "") + std::string(argv[i]);
    const char *env = getenv("HSWHOST_CTL");
    std::string path = hsw_host_path(env && env[0] ? env : HSWHOST_CTL_PATH);
    sockaddr_un sa;
    socklen_t salen;
    int dirfd;
    if (hsw_dev_sockaddr(path, &sa, &salen, &dirfd) != 0) {
        fprintf(stderr, "hswhost ctl: %s: %s\n", path.c_str(), strerror(errno));
        return 2;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = fd < 0 ? -1 : connect(fd, reinterpret_cast<sockaddr *>(&sa), salen);
    int err = errno;
    if (dirfd >= 0)
        close(dirfd);
    if (rc != 0) {
        fprintf(stderr, "hswhost ctl: %s: %s\n", path.c_str(), strerror(err));
        if (fd >= 0)
            close(fd);
        return 2;
    }
    line += "\n";
    if (write(fd, line.data(), line.size()) != (ssize_t)line.size()) {
        close(fd);
        return 2;
    }
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
        reply.append(buf, (size_t)n);
    close(fd);
    fputs(reply.c_str(), stdout);
    size_t last = reply.rfind('\n', reply.size() >= 2 ? reply.size() - 2 : 0);
    std::string tail = reply.substr(last == std::string::npos ? 0 : last + 1);
    return tail == "ok\n" ? 0 : 1;
}
