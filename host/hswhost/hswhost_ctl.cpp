#include "hswhost_ctl.h"
#include "hswhost_prop.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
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
#include "dvs/dvs_prop.h"
#include "hswhost_attach.h"
#include "qk_fnv.h"
#include "qk_mactext.h"
#include "uw/hsw_dev_proto.h"
#include "uw/host_root.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_time.h"

namespace {

constexpr const char *HSWHOST_DEFAULT_CLASS = "orvalis_tarrow_480q";

std::mutex ctl_lock;   // one command at a time
std::vector<std::string> ctl_option_commands;
std::string ctl_path = HSWHOST_CTL_PATH;
int ctl_listen_fd = -1;
int ctl_stop_fd = -1;
std::thread ctl_thread;
std::atomic<unsigned> ctl_idle_ms{HSWHOST_CTL_IDLE_MS};

// The connections being served, each on its own thread; the accepting
// thread reaps the finished ones.
struct ctl_client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};
std::mutex ctl_clients_lock;
std::list<std::unique_ptr<ctl_client>> ctl_clients;

// Connections that asked for the host's port events ("events"); each event
// is one line "event TYPE DVPORT UUIDHEX" (non-blocking writes; a subscriber
// that cannot take a line, or hangs up, is dropped).
std::mutex ctl_event_lock;
std::vector<int> ctl_event_fds;
int ctl_event_wake_fd = -1;   // tells the accepting thread that the list changed

// --- Help --------------------------------------------------------------------------

struct ctl_help_entry {
    const char *cmd;
    const char *text;
};

const ctl_help_entry ctl_help[] = {
    {"switch", "switch create NAME [size=N] [uuid=U] [class=C]   creates the host's one switch\n"
               "  without uuid=, one made from NAME; its alias is NAME unless the host keeps one\n"
               "switch destroy NAME\n"
               "switch list"},
    {"uplink", "uplink add NAME backend=SPEC [mac=M] [dvport=D] [pg=G] [link=up|down] [speed=S]\n"
               "           [duplex=full|half|auto] [offload=vxlan|none] [switch=NAME]\n"
               "  offload=vxlan: the NIC segments and checksums behind a VXLAN header itself"},
    {"vnic", "vnic add NAME backend=SPEC mac=M [uuid=BIOS-UUID] [instance=UUID] [dvport=D]\n"
             "         [pg=G | port-uuid=U] [traffic=vmotion|iscsi|nfs|ft|management] [switch=NAME]\n"
             "  traffic=K: a host NIC whose frames carry that traffic kind's tag (3 to 7)\n"
             "  port-uuid=U: attached without a port group, as a KVM or Hyper-V host attaches\n"
             "  a port (the data path's attach table, alias type 0); prints its ltl="},
    {"port", "port remove NAME [switch=NAME]\n"
             "port show NAME [switch=NAME]\n"
             "port list [switch=NAME]"},
    {"link", "link NAME up|down [speed=S] [duplex=full|half|auto] [switch=NAME]"},
    {"mac", "mac NAME M [switch=NAME]   a virtual NIC's new address (an uplink's is given at add)"},
    {"port-limit", "port-limit N   the host refuses switch port counts above N"},
    {"clock", "clock virtual   the host's clock stops, from the current time on, until advanced\n"
              "clock advance SECONDS   moves the virtual clock on (a fraction of up to six digits); due timers run before the answer\n"
              "clock real"},
    {"dvs-event", "dvs-event TYPE DVPORT [switch=NAME]   posts a port event"},
    {"events", "events   this connection receives \"event TYPE DVPORT UUIDHEX\" lines"},
    {"prop", nullptr},
    {"help", "help [COMMAND]"},
};

void ctl_help_lines(const ctl_help_entry &e, std::vector<std::string> *out)
{
    std::istringstream in(e.text ? e.text : hswhost_prop_help());
    for (std::string l; std::getline(in, l);)
        out->push_back(l);
}

int ctl_fail(std::string *error, const std::string &why)
{
    if (error)
        *error = why;
    return -1;
}

int ctl_help_cmd(const std::vector<std::string> &words, std::vector<std::string> *out, std::string *error)
{
    if (words.size() > 2)
        return ctl_fail(error, "help [COMMAND]");
    if (words.size() == 2) {
        for (const ctl_help_entry &e : ctl_help)
            if (words[1] == e.cmd) {
                ctl_help_lines(e, out);
                return 0;
            }
        return ctl_fail(error, "no command " + words[1] + " (help lists them)");
    }
    out->push_back("commands (one a line, at most " + std::to_string(HSWHOST_CTL_LINE_MAX) + " bytes):");
    for (const ctl_help_entry &e : ctl_help)
        ctl_help_lines(e, out);
    out->push_back("SPEC: mem, tap:IFNAME[@NETNS][/N], afpacket:IFNAME[/N]; M: aa:bb:cc:dd:ee:ff (not multicast);");
    out->push_back("without switch=, a command names the host's only switch");
    return 0;
}

// --- Parsing -------------------------------------------------------------------------

struct ctl_args {
    std::vector<std::string> words;          // positional
    std::map<std::string, std::string> kv;   // key=value
};

bool ctl_split(const std::string &line, ctl_args *a, std::string *error)
{
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        size_t eq = w.find('=');
        if (eq != std::string::npos && eq > 0) {
            std::string k = w.substr(0, eq);
            if (!a->kv.emplace(k, w.substr(eq + 1)).second) {
                ctl_fail(error, k + "= given twice");
                return false;
            }
        } else {
            a->words.push_back(w);
        }
    }
    return true;
}

// The first control byte of a line (NUL included), or -1.
int ctl_control_byte(const std::string &line)
{
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return c;
    return -1;
}

// Refuses keys a command does not take.
bool ctl_keys(const ctl_args &a, std::initializer_list<const char *> allowed, std::string *error)
{
    for (auto &kv : a.kv) {
        bool ok = false;
        for (const char *k : allowed)
            ok = ok || kv.first == k;
        if (!ok) {
            ctl_fail(error, "unknown setting " + kv.first + "= for " + a.words[0]);
            return false;
        }
    }
    return true;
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

// A port's address: six hex bytes, not a group address.
bool ctl_port_mac(const std::string &s, uint8_t mac[6], std::string *error)
{
    if (!ctl_parse_mac(s, mac)) {
        ctl_fail(error, "bad mac " + s + " (aa:bb:cc:dd:ee:ff)");
        return false;
    }
    if (mac[0] & 1) {
        ctl_fail(error, "mac " + s + " is a multicast address");
        return false;
    }
    return true;
}

std::string ctl_mac_text(const uint8_t mac[6])
{
    char b[18];
    qk_mac_format(b, sizeof(b), mac);
    return b;
}

bool ctl_parse_u32(const std::string &s, uint32_t *out)
{
    if (s.empty() || !isdigit((unsigned char)s[0]))
        return false;
    char *end;
    errno = 0;
    unsigned long v = strtoul(s.c_str(), &end, 0);
    if (*end || errno || v > 0xffffffffUL)
        return false;
    *out = (uint32_t)v;
    return true;
}

// Seconds with an optional fraction of up to six digits ("299.9"), in
// microseconds.
bool ctl_parse_seconds_us(const std::string &s, uint64_t *out)
{
    size_t dot = s.find('.');
    std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    uint32_t secs;
    if (!ctl_parse_u32(whole, &secs) || whole.find_first_not_of("0123456789") != std::string::npos)
        return false;
    bool bad_frac = frac.empty() || frac.size() > 6 || frac.find_first_not_of("0123456789") != std::string::npos;
    if (dot != std::string::npos && bad_frac)
        return false;
    frac.resize(6, '0');
    *out = (uint64_t)secs * 1000000u + std::stoul(frac);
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

bool ctl_parse_offload(const std::string &s, bool *vxlan)
{
    if (s != "vxlan" && s != "none")
        return false;
    *vxlan = s == "vxlan";
    return true;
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

void ctl_event_wake(void)
{
    uint64_t one = 1;
    if (ctl_event_wake_fd >= 0 && write(ctl_event_wake_fd, &one, sizeof(one)) < 0)
        return;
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

// --- Commands ------------------------------------------------------------------------

// The UUID of a switch created without one, in the hypervisor's form of a
// switch UUID ("xx xx xx xx xx xx xx xx-xx xx xx xx xx xx xx xx"), made from
// its name: a host's switch keeps it across restarts, and hosts that name
// their switch alike share it, as the members of one distributed switch do.
std::string ctl_default_uuid(const std::string &name)
{
    uint8_t b[16];
    for (int half = 0; half < 2; half++) {
        const uint64_t start = QK_FNV64_BASIS ^ (uint64_t)(half + 1) * 0x9e3779b97f4a7c15ull;
        uint64_t h = qk_fnv1a_64(name.data(), name.size(), start);
        h ^= h >> 29;
        for (int i = 0; i < 8; i++)
            b[half * 8 + i] = (uint8_t)(h >> (8 * i));
    }
    char text[48];
    size_t n = 0;
    for (int i = 0; i < 16; i++)
        n += (size_t)snprintf(text + n, sizeof text - n, i == 0 ? "%02x" : i == 8 ? "-%02x" : " %02x", b[i]);
    return std::string(text, n);
}

// A new switch's alias when the host keeps none for it: its name, set as the
// management plane sets it (the switch's module hears of it as of any other).
int ctl_default_alias(const std::string &name, std::string *error)
{
    std::string kept;
    if (dvs_prop_portset_get(name.c_str(), DVS_PROP_ALIAS_KEY, &kept) != VMK_NOT_FOUND)
        return 0;
    std::string alias = name + '\0';
    return ctl_status(error, dvs_prop_portset_set(name.c_str(), DVS_PROP_ALIAS_KEY, alias.data(), (uint32_t)alias.size()),
                      "switch " + name + " created, its alias not set");
}

int ctl_switch_cmd(const ctl_args &a, std::vector<std::string> *out, std::string *error)
{
    const std::string op = a.words.size() >= 2 ? a.words[1] : "";
    if (op == "list") {
        if (a.words.size() != 2 || !a.kv.empty())
            return ctl_fail(error, "switch list");
        for (const std::string &n : dvs_portset_names()) {
            dvs_portset_info info;
            if (dvs_portset_get_info(n.c_str(), &info) == VMK_OK)
                out->push_back(info.name + " class=" + info.class_name + " size=" + std::to_string(info.size) +
                               " max_ports=" + std::to_string(info.max_ports) + " uuid=" + info.uuid +
                               " ports=" + std::to_string(info.ports.size()));
        }
        return 0;
    }
    if (op != "create" && op != "destroy")
        return ctl_fail(error, "switch create|destroy|list");
    if (a.words.size() != 3)
        return ctl_fail(error, "switch " + op + " NAME");
    const std::string &name = a.words[2];
    if (op == "create") {
        if (!ctl_keys(a, {"size", "uuid", "class"}, error))
            return -1;
        uint32_t size = 1024;
        if (a.kv.count("size") && !ctl_parse_u32(a.kv.at("size"), &size))
            return ctl_fail(error, "bad size " + a.kv.at("size"));
        std::vector<std::string> have = dvs_portset_names();
        if (!have.empty())
            return ctl_fail(error, "the host holds one switch and has " + have[0] + " (switch destroy " + have[0] +
                                       " first)");
        std::string uuid = a.kv.count("uuid") ? a.kv.at("uuid") : ctl_default_uuid(name);
        std::string cls = a.kv.count("class") ? a.kv.at("class") : HSWHOST_DEFAULT_CLASS;
        if (ctl_status(error, dvs_switch_create(cls.c_str(), name.c_str(), size, uuid.c_str()),
                       "switch " + name + " not created") != 0)
            return -1;
        return ctl_default_alias(name, error);
    }
    if (!a.kv.empty())
        return ctl_fail(error, "switch destroy NAME");
    return ctl_status(error, dvs_switch_destroy(name.c_str()), "switch " + name + " not destroyed");
}

bool ctl_traffic_kind(const std::string &v, uint16_t *tag)
{
    static const std::pair<const char *, uint16_t> kinds[] = {{"vmotion", DVS_TRAFFIC_VMOTION},
                                                               {"iscsi", DVS_TRAFFIC_ISCSI},
                                                               {"nfs", DVS_TRAFFIC_NFS},
                                                               {"ft", DVS_TRAFFIC_FT},
                                                               {"management", DVS_TRAFFIC_MGMT}};
    for (const auto &[name, t] : kinds)
        if (v == name) {
            *tag = t;
            return true;
        }
    return false;
}

int ctl_port_add(const ctl_args &a, bool uplink, std::vector<std::string> *out, std::string *error)
{
    const char *usage = uplink ? "uplink add NAME backend=SPEC ... (help uplink)" : "vnic add NAME backend=SPEC mac=M ... (help vnic)";
    if (a.words.size() != 3 || a.words[1] != "add")
        return ctl_fail(error, usage);
    if (uplink ? !ctl_keys(a, {"backend", "mac", "dvport", "pg", "speed", "duplex", "link", "offload", "switch"}, error)
               : !ctl_keys(a, {"backend", "mac", "dvport", "pg", "uuid", "instance", "port-uuid", "traffic", "switch"}, error))
        return -1;
    if (a.kv.count("port-uuid") && a.kv.count("pg"))
        return ctl_fail(error, "pg= and port-uuid= exclude each other");
    if (!a.kv.count("backend"))
        return ctl_fail(error, std::string("no backend= (") + usage + ")");
    if (!uplink && !a.kv.count("mac"))
        return ctl_fail(error, std::string("no mac= (") + usage + ")");
    dvs_port_config c;
    c.name = a.words[2];
    c.uplink = uplink;
    for (auto &[k, v] : a.kv) {
        if (k == "backend")
            c.backend = v;
        else if (k == "mac") {
            if (!ctl_port_mac(v, c.mac, error))
                return -1;
        } else if (k == "dvport")
            c.dvport = v;
        else if (k == "pg")
            c.port_group = v;
        else if (k == "uuid")
            c.vm_bios_uuid = v;
        else if (k == "instance")
            c.vm_instance_uuid = v;
        else if (k == "speed") {
            if (!ctl_parse_u32(v, &c.speed))
                return ctl_fail(error, "bad speed " + v);
        } else if (k == "duplex") {
            if (!ctl_parse_duplex(v, &c.duplex))
                return ctl_fail(error, "bad duplex " + v);
        } else if (k == "traffic") {
            if (!ctl_traffic_kind(v, &c.traffic_tag))
                return ctl_fail(error, "bad traffic " + v + " (vmotion, iscsi, nfs, ft or management)");
        } else if (k == "link") {
            if (v != "up" && v != "down")
                return ctl_fail(error, "bad link " + v);
            c.link_up = v == "up";
        } else if (k == "offload") {
            if (!ctl_parse_offload(v, &c.vxlan_offload))
                return ctl_fail(error, "bad offload " + v + " (vxlan or none)");
        }
    }
    std::string sw;
    if (!ctl_switch(a, &sw, error))
        return -1;
    vmk_SwitchPortID id = 0;
    std::string why;
    VMK_ReturnStatus st = dvs_port_add(sw.c_str(), &c, &id, &why);
    if (st != VMK_OK)
        return ctl_status(error, st, c.name + " not added" + (why.empty() ? "" : ": " + why));
    out->push_back("port=" + std::to_string(id));
    if (a.kv.count("port-uuid")) {
        hswhost_attach_desc d;
        d.port_uuid = a.kv.at("port-uuid");
        d.vm_uuid = !c.vm_instance_uuid.empty() ? c.vm_instance_uuid : c.vm_bios_uuid;
        d.vm_name = c.name;
        memcpy(d.mac, c.mac, sizeof d.mac);
        uint32_t dv = 0;
        if (ctl_parse_u32(c.dvport, &dv))
            d.ds_port = dv;
        uint32_t ltl = 0;
        if (hswhost_attach_port(id, d, &ltl, &why) != 0) {
            dvs_port_remove(id);
            return ctl_fail(error, c.name + " not attached: " + why);
        }
        out->push_back("ltl=" + std::to_string(ltl));
    }
    // A virtual NIC that arrives is a port about to move to this host.
    if (!uplink)
        ctl_post_event(1001, c.dvport, sw);
    return 0;
}

int ctl_port_cmd(const ctl_args &a, std::vector<std::string> *out, std::string *error)
{
    const std::string op = a.words.size() >= 2 ? a.words[1] : "";
    if (op != "list" && op != "remove" && op != "show")
        return ctl_fail(error, "port remove|show|list");
    if (!ctl_keys(a, {"switch"}, error))
        return -1;
    if (op == "list") {
        if (a.words.size() != 2)
            return ctl_fail(error, "port list [switch=NAME]");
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
    if (a.words.size() != 3)
        return ctl_fail(error, "port " + op + " NAME [switch=NAME]");
    vmk_SwitchPortID id;
    if (!ctl_port(a, 2, &id, error))
        return -1;
    if (op == "remove") {
        dvs_port_info before;
        bool vnic = dvs_port_get_info(id, &before) == VMK_OK && !before.uplink && !before.internal;
        // A port attached by UUID leaves the attach table first.
        std::string why;
        if (hswhost_detach_port(id, &why) != 0)
            hsw_hostlog_printf("hswhost: %s", why.c_str());
        if (ctl_status(error, dvs_port_remove(id), "port not removed") != 0)
            return -1;
        // A virtual NIC that leaves is a port about to move away.
        if (vnic)
            ctl_post_event(1002, before.dvport, before.portset);
        return 0;
    }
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
    if (std::string uuid = hswhost_attached_uuid(id); !uuid.empty())
        out->push_back("port-uuid=" + uuid);
    out->push_back("rx=" + std::to_string(p.rx_frames) + " rx_dropped=" + std::to_string(p.rx_dropped) +
                   " tx=" + std::to_string(p.tx_frames) + " tx_dropped=" + std::to_string(p.tx_dropped) +
                   " backend_dropped=" + std::to_string(p.backend_dropped) +
                   " ring_dropped=" + std::to_string(p.ring_dropped) + " no_packet=" + std::to_string(p.no_packet));
    return 0;
}

int ctl_link_cmd(const ctl_args &a, std::string *error)
{
    if (a.words.size() != 3 || (a.words[2] != "up" && a.words[2] != "down"))
        return ctl_fail(error, "link NAME up|down [speed=S] [duplex=full|half|auto] [switch=NAME]");
    if (!ctl_keys(a, {"speed", "duplex", "switch"}, error))
        return -1;
    uint32_t speed = 0;
    int32_t duplex = 0;
    if (a.kv.count("speed") && !ctl_parse_u32(a.kv.at("speed"), &speed))
        return ctl_fail(error, "bad speed " + a.kv.at("speed"));
    if (a.kv.count("duplex") && !ctl_parse_duplex(a.kv.at("duplex"), &duplex))
        return ctl_fail(error, "bad duplex " + a.kv.at("duplex"));
    vmk_SwitchPortID id;
    if (!ctl_port(a, 1, &id, error))
        return -1;
    return ctl_status(error, dvs_port_set_link(id, a.words[2] == "up", speed, duplex), "link not set");
}

int ctl_mac_cmd(const ctl_args &a, std::string *error)
{
    uint8_t mac[6];
    if (a.words.size() != 3)
        return ctl_fail(error, "mac NAME aa:bb:cc:dd:ee:ff [switch=NAME]");
    if (!ctl_keys(a, {"switch"}, error) || !ctl_port_mac(a.words[2], mac, error))
        return -1;
    vmk_SwitchPortID id;
    if (!ctl_port(a, 1, &id, error))
        return -1;
    dvs_port_info p;
    if (dvs_port_get_info(id, &p) == VMK_OK && p.uplink)
        return ctl_fail(error, a.words[1] + " is an uplink: its address is the NIC's, given at uplink add");
    return ctl_status(error, dvs_port_set_mac(id, mac), "mac not set");
}

int ctl_run_locked(const std::string &line, std::vector<std::string> *out, std::string *error)
{
    int cb = ctl_control_byte(line);
    if (cb >= 0) {
        char b[64];
        snprintf(b, sizeof(b), "control character 0x%02x in the command", cb);
        return ctl_fail(error, b);
    }
    if (line.size() > HSWHOST_CTL_LINE_MAX)
        return ctl_fail(error, "command longer than " + std::to_string(HSWHOST_CTL_LINE_MAX) + " bytes");
    ctl_args a;
    if (!ctl_split(line, &a, error))
        return -1;
    if (a.words.empty())
        return ctl_fail(error, "empty command (help lists the commands)");
    const std::string &cmd = a.words[0];
    if (cmd == "help") {
        if (!a.kv.empty())
            return ctl_fail(error, "help [COMMAND]");
        return ctl_help_cmd(a.words, out, error);
    }
    if (cmd == "switch")
        return ctl_switch_cmd(a, out, error);
    if (cmd == "uplink")
        return ctl_port_add(a, true, out, error);
    if (cmd == "vnic")
        return ctl_port_add(a, false, out, error);
    if (cmd == "port")
        return ctl_port_cmd(a, out, error);
    if (cmd == "link")
        return ctl_link_cmd(a, error);
    if (cmd == "mac")
        return ctl_mac_cmd(a, error);
    if (cmd == "prop")
        return hswhost_prop_run(a.words, a.kv, out, error);
    if (cmd == "dvs-event") {
        uint32_t type;
        std::string sw;
        if (a.words.size() != 3 || !ctl_parse_u32(a.words[1], &type))
            return ctl_fail(error, "dvs-event TYPE DVPORT [switch=NAME]");
        if (!ctl_keys(a, {"switch"}, error) || !ctl_switch(a, &sw, error))
            return -1;
        ctl_post_event(type, a.words[2], sw);
        return 0;
    }
    if (cmd == "port-limit") {
        uint32_t n;
        if (a.words.size() != 2 || !a.kv.empty() || !ctl_parse_u32(a.words[1], &n))
            return ctl_fail(error, "port-limit N");
        dvs_set_max_ports_limit(n);
        return 0;
    }
    if (cmd == "clock") {
        uint64_t us;
        if (a.words.size() == 2 && a.kv.empty() && a.words[1] == "virtual") {
            if (!hsw_clock_is_virtual())
                hsw_clock_set_virtual(0);
            return 0;
        }
        if (a.words.size() == 2 && a.kv.empty() && a.words[1] == "real") {
            hsw_clock_set_real();
            return 0;
        }
        if (a.words.size() == 3 && a.kv.empty() && a.words[1] == "advance" && ctl_parse_seconds_us(a.words[2], &us)) {
            if (!hsw_clock_is_virtual())
                return ctl_fail(error, "the clock is not virtual (clock virtual)");
            hsw_clock_advance(us);
            return 0;
        }
        return ctl_fail(error, "clock virtual | clock advance SECONDS | clock real");
    }
    if (cmd == "events")
        return ctl_fail(error, "events is a command of the control socket");
    return ctl_fail(error, "unknown command " + cmd + " (help lists the commands)");
}

// A text as the host log keeps it: control bytes and backslashes escaped,
// at most 512 bytes.
std::string ctl_log_escape(const std::string &shown)
{
    std::string out;
    for (unsigned char c : shown) {
        if (out.size() >= 512) {
            out += "...";
            break;
        }
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char b[8];
            snprintf(b, sizeof(b), "\\x%02x", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// What the host log keeps of a command: the values of text= and hex= left
// out (they may be secrets), each shown as its length. A refused line keeps
// no value at all: a misspelt key may carry a secret, and so may a word
// after a property's key (prop set switch KEY VALUE, the text= forgotten).
std::string ctl_log_text(const std::string &line, bool refused)
{
    std::string shown;
    size_t i = 0, word = 0, extra_from = std::string::npos;
    while (i < line.size()) {
        size_t end = line.find_first_of(" \t", i);
        if (end == std::string::npos)
            end = line.size();
        std::string w = line.substr(i, end - i);
        size_t eq = w.find('=');
        auto hide = [&](size_t from) {
            w = w.substr(0, from) + "(" + std::to_string(w.size() - from) + " characters)";
        };
        if (eq != std::string::npos && eq > 0) {
            if (refused || w.compare(0, eq + 1, "text=") == 0 || w.compare(0, eq + 1, "hex=") == 0)
                hide(eq + 1);
        } else if (!w.empty()) {
            // prop OP switch KEY, prop OP port NAME KEY: what follows the key.
            if (word == 0 && w == "prop")
                extra_from = 4;
            else if (word == 2 && extra_from == 4 && w == "port")
                extra_from = 5;
            if (refused && word >= extra_from)
                hide(0);
            word++;
        }
        shown += w;
        if (end < line.size())
            shown += line[end];
        i = end + 1;
    }
    return ctl_log_escape(shown);
}

// --- Serving -------------------------------------------------------------------------

using ctl_clock = std::chrono::steady_clock;

// Waits until fd is ready for events, the socket stops or the deadline
// passes. 1 ready, 0 time-out, -1 stop or error.
int ctl_wait(int fd, short events, ctl_clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ctl_clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd p[2] = {{fd, events, 0}, {ctl_stop_fd, POLLIN, 0}};
        int r = poll(p, 2, (int)std::min<long long>(left, 1 << 30));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || p[1].revents)
            return -1;
        if (r > 0)
            return 1;
    }
}

// Writes all of text unless the client takes too long or goes away.
bool ctl_send(int fd, const std::string &text)
{
    auto deadline = ctl_clock::now() + std::chrono::milliseconds(ctl_idle_ms.load());
    for (size_t off = 0; off < text.size();) {
        ssize_t w = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            off += (size_t)w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (ctl_wait(fd, POLLOUT, deadline) != 1)
            return false;
    }
    return true;
}

// Serves one connection; true when it became an event subscriber (kept open).
bool ctl_serve(int fd)
{
    std::string buf;
    char chunk[4096];
    for (;;) {
        size_t nl;
        auto deadline = ctl_clock::now() + std::chrono::milliseconds(ctl_idle_ms.load());
        while ((nl = buf.find('\n')) == std::string::npos) {
            if (buf.size() > HSWHOST_CTL_LINE_MAX) {
                ctl_send(fd, "error: command longer than " + std::to_string(HSWHOST_CTL_LINE_MAX) + " bytes\n");
                return false;
            }
            int r = ctl_wait(fd, POLLIN, deadline);
            if (r < 0)
                return false;
            if (r == 0) {
                ctl_send(fd, "error: no complete command within " + std::to_string(ctl_idle_ms.load()) +
                                 " ms; closed\n");
                return false;
            }
            ssize_t n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                // The client closed: a line without its newline is not run.
                if (!buf.empty()) {
                    hsw_hostlog_printf("hswhost: ctl: %zu bytes without a newline at the end, not run", buf.size());
                    ctl_send(fd, "error: command without a newline at the end; not run\n");
                }
                return false;
            }
            buf.append(chunk, (size_t)n);
        }
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (line.size() > HSWHOST_CTL_LINE_MAX) {
            ctl_send(fd, "error: command longer than " + std::to_string(HSWHOST_CTL_LINE_MAX) + " bytes\n");
            return false;
        }
        if (line == "events") {
            std::lock_guard<std::mutex> g(ctl_event_lock);
            if (ctl_event_fds.size() >= HSWHOST_CTL_SUBSCRIBERS_MAX) {
                ctl_send(fd, "error: busy: " + std::to_string(ctl_event_fds.size()) + " event subscribers\n");
                return false;
            }
            if (!ctl_send(fd, "ok\n"))
                return false;
            ctl_event_fds.push_back(fd);
            ctl_event_wake();
            return true;
        }
        std::vector<std::string> out;
        std::string error;
        int rc = hswhost_ctl_run(line, &out, &error);
        std::string reply;
        for (auto &l : out)
            reply += l + "\n";
        reply += rc == 0 ? "ok\n" : "error: " + error + "\n";
        if (!ctl_send(fd, reply))
            return false;
    }
}

void ctl_client_main(ctl_client *c)
{
    if (!ctl_serve(c->fd))
        close(c->fd);
    c->done = true;
}

// Joins the finished client threads; all of them with everything.
void ctl_reap(bool everything)
{
    std::list<std::unique_ptr<ctl_client>> gone;
    {
        std::lock_guard<std::mutex> g(ctl_clients_lock);
        for (auto it = ctl_clients.begin(); it != ctl_clients.end();) {
            if (everything || (*it)->done) {
                gone.push_back(std::move(*it));
                it = ctl_clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : gone)
        c->thread.join();
}

// Drops subscribers that hung up (they send nothing).
void ctl_check_subscribers(void)
{
    std::lock_guard<std::mutex> g(ctl_event_lock);
    for (size_t i = 0; i < ctl_event_fds.size();) {
        pollfd p = {ctl_event_fds[i], POLLIN, 0};
        if (poll(&p, 1, 0) == 1) {
            close(ctl_event_fds[i]);
            ctl_event_fds.erase(ctl_event_fds.begin() + (long)i);
            continue;
        }
        i++;
    }
}

void ctl_accept_one(void)
{
    int fd = accept4(ctl_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) {
            hsw_hostlog_printf("hswhost: ctl: accept failed: %s", strerror(errno));
            usleep(10000);
        }
        return;
    }
    ctl_reap(false);
    std::lock_guard<std::mutex> g(ctl_clients_lock);
    if (ctl_clients.size() >= HSWHOST_CTL_CLIENTS_MAX) {
        std::string busy = "error: busy: " + std::to_string(ctl_clients.size()) + " clients connected; try again\n";
        ssize_t w = send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)w;
        close(fd);
        return;
    }
    auto c = std::make_unique<ctl_client>();
    c->fd = fd;
    try {
        c->thread = std::thread(ctl_client_main, c.get());
    } catch (...) {
        hsw_hostlog_printf("hswhost: ctl: no thread for a new client");
        close(fd);
        return;
    }
    ctl_clients.push_back(std::move(c));
}

void ctl_loop(void)
{
    for (;;) {
        std::vector<pollfd> p = {{ctl_listen_fd, POLLIN, 0}, {ctl_stop_fd, POLLIN, 0}, {ctl_event_wake_fd, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> g(ctl_event_lock);
            for (int fd : ctl_event_fds)
                p.push_back({fd, POLLIN, 0});
        }
        // Finished clients are reaped at the latest a second after they end.
        int r = poll(p.data(), (nfds_t)p.size(), 1000);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents)
            return;
        if (p[2].revents) {
            uint64_t v;
            ssize_t n = read(ctl_event_wake_fd, &v, sizeof(v));
            (void)n;
        }
        if (p.size() > 3)
            ctl_check_subscribers();
        if (p[0].revents)
            ctl_accept_one();
        else
            ctl_reap(false);
    }
}

void ctl_close_fd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

}  // namespace

int hswhost_ctl_run(const std::string &line, std::vector<std::string> *out, std::string *error)
{
    std::vector<std::string> sink;
    std::string why;
    int rc;
    {
        std::lock_guard<std::mutex> g(ctl_lock);
        rc = ctl_run_locked(line, out ? out : &sink, &why);
    }
    hsw_hostlog_printf("hswhost: ctl \"%s\": %s%s", ctl_log_text(line, rc != 0).c_str(),
                       rc == 0 ? "ok" : "error: ", rc == 0 ? "" : ctl_log_escape(why).c_str());
    if (error)
        *error = why;
    return rc;
}

int hswhost_ctl_start(const char *host_path)
{
    std::string path = hsw_host_path(host_path);
    sockaddr_un sa;
    socklen_t salen;
    int dirfd;
    if (path.empty()) {
        errno = EINVAL;
        return -1;
    }
    if (hsw_host_mkdirs(host_path) != 0 || hsw_dev_sockaddr(path, &sa, &salen, &dirfd) != 0)
        return -1;
    ctl_listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ctl_listen_fd < 0) {
        int e = errno;
        if (dirfd >= 0)
            close(dirfd);
        errno = e;
        return -1;
    }
    unlink(path.c_str());
    mode_t old = umask(077);
    int rc = bind(ctl_listen_fd, reinterpret_cast<sockaddr *>(&sa), salen);
    umask(old);
    int e = errno;
    if (dirfd >= 0)
        close(dirfd);
    if (rc == 0 && (chmod(path.c_str(), 0600) != 0 || listen(ctl_listen_fd, 64) != 0))
        rc = -1, e = errno;
    ctl_stop_fd = rc == 0 ? eventfd(0, EFD_CLOEXEC) : -1;
    ctl_event_wake_fd = rc == 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (rc != 0 || ctl_stop_fd < 0 || ctl_event_wake_fd < 0) {
        e = rc != 0 ? e : errno;
        ctl_close_fd(&ctl_listen_fd);
        ctl_close_fd(&ctl_stop_fd);
        ctl_close_fd(&ctl_event_wake_fd);
        errno = e;
        return -1;
    }
    ctl_thread = std::thread(ctl_loop);
    hsw_hostlog_printf("hswhost: control socket %s", path.c_str());
    return 0;
}

void hswhost_ctl_stop(void)
{
    if (ctl_thread.joinable()) {
        uint64_t one = 1;
        ssize_t w = write(ctl_stop_fd, &one, sizeof(one));
        (void)w;
        ctl_thread.join();
    }
    // Every client thread sees the stop and ends without waiting for its
    // client.
    ctl_reap(true);
    {
        std::lock_guard<std::mutex> g(ctl_event_lock);
        for (int fd : ctl_event_fds)
            close(fd);
        ctl_event_fds.clear();
    }
    if (ctl_listen_fd >= 0) {
        ctl_close_fd(&ctl_listen_fd);
        unlink(hsw_host_path(ctl_path.c_str()).c_str());
    }
    ctl_close_fd(&ctl_stop_fd);
    ctl_close_fd(&ctl_event_wake_fd);
}

void hswhost_ctl_set_idle_timeout(unsigned ms)
{
    ctl_idle_ms = ms ? ms : 1;
}

unsigned hswhost_ctl_clients(void)
{
    std::lock_guard<std::mutex> g(ctl_clients_lock);
    unsigned n = 0;
    for (auto &c : ctl_clients)
        n += c->done ? 0 : 1;
    return n;
}

unsigned hswhost_ctl_subscribers(void)
{
    std::lock_guard<std::mutex> g(ctl_event_lock);
    return (unsigned)ctl_event_fds.size();
}

int hswhost_ctl_option(const char *name, const char *value, std::string *error)
{
    std::string n = name, v = value ? value : "";
    if (n == "ctl") {
        if (v.empty() || v[0] != '/' || hsw_host_path(v.c_str()).empty()) {
            ctl_fail(error, "--ctl needs an absolute host path without \"..\", not \"" + ctl_log_escape(v) + "\"");
            return -1;
        }
        ctl_path = v;
        return 1;
    }
    const char *cmd = n == "switch" ? "switch create " : n == "uplink" ? "uplink add " : n == "vnic" ? "vnic add "
                      : n == "port-limit"                                                            ? "port-limit "
                                                                                                     : nullptr;
    if (!cmd)
        return 0;
    if (ctl_control_byte(v) >= 0) {
        ctl_fail(error, "--" + n + " holds a control character");
        return -1;
    }
    if (n == "port-limit")
        ctl_option_commands.insert(ctl_option_commands.begin(), cmd + v);
    else
        ctl_option_commands.push_back(cmd + v);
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
    hswhost_attach_forget();
    for (const std::string &n : dvs_portset_names())
        dvs_switch_destroy(n.c_str());
}

int hswhost_ctl_client(int argc, char **argv)
{
    const char *usage = "usage: hswhost ctl [-r ROOT] [-t SECONDS] COMMAND...   (\"hswhost ctl help\" lists them)\n";
    unsigned timeout_s = HSWHOST_CTL_CLIENT_TIMEOUT_S;
    int i = 0;
    for (; i < argc && argv[i][0] == '-'; i += 2) {
        std::string o = argv[i];
        if (o == "-h" || o == "--help") {
            fputs(usage, stdout);
            return 0;
        }
        if (i + 1 >= argc || (o != "-r" && o != "-t")) {
            fputs(usage, stderr);
            return 2;
        }
        if (o == "-r") {
            setenv("HSW_HOST_ROOT", argv[i + 1], 1);
        } else {
            char *end;
            unsigned long t = strtoul(argv[i + 1], &end, 10);
            if (*end || t == 0 || t > 3600) {
                fprintf(stderr, "hswhost ctl: -t takes 1 to 3600 seconds\n");
                return 2;
            }
            timeout_s = (unsigned)t;
        }
    }
    if (i >= argc) {
        fputs(usage, stderr);
        return 2;
    }
    std::string line;
    for (int k = i; k < argc; k++) {
        if (ctl_control_byte(argv[k]) >= 0) {
            fprintf(stderr, "hswhost ctl: argument %d holds a control character (one command is one line)\n",
                    k - i + 1);
            return 2;
        }
        if (k > i)
            line += ' ';
        line += argv[k];
    }
    if (line.size() > HSWHOST_CTL_LINE_MAX) {
        fprintf(stderr, "hswhost ctl: the command is longer than %zu bytes\n", HSWHOST_CTL_LINE_MAX);
        return 2;
    }
    if (std::string(argv[i]) == "help") {
        // Help is the client's own: it needs no running host.
        std::vector<std::string> words(argv + i, argv + argc), out;
        std::string error;
        if (ctl_help_cmd(words, &out, &error) != 0) {
            printf("error: %s\n", error.c_str());
            return 1;
        }
        for (const std::string &l : out)
            printf("%s\n", l.c_str());
        printf("ok\n");
        return 0;
    }
    const char *env = getenv("HSWHOST_CTL");
    std::string path = hsw_host_path(env && env[0] ? env : HSWHOST_CTL_PATH);
    sockaddr_un sa;
    socklen_t salen;
    int dirfd;
    if (path.empty() || hsw_dev_sockaddr(path, &sa, &salen, &dirfd) != 0) {
        fprintf(stderr, "hswhost ctl: %s: %s\n", path.c_str(), strerror(path.empty() ? EINVAL : errno));
        return 2;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = fd < 0 ? -1 : connect(fd, reinterpret_cast<sockaddr *>(&sa), salen);
    int err = errno;
    if (dirfd >= 0)
        close(dirfd);
    if (rc != 0) {
        fprintf(stderr, "hswhost ctl: %s: %s (is a host running under %s? -r ROOT or HSW_HOST_ROOT names it)\n",
                path.c_str(), strerror(err), hsw_host_root());
        if (fd >= 0)
            close(fd);
        return 2;
    }
    line += "\n";
    // A host that refuses the connection (busy) may close it before the
    // command is sent: its answer is still read.
    bool sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL) == (ssize_t)line.size();
    int send_err = errno;
    if (sent)
        shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool timed_out = false;
    int read_err = 0;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p = {fd, POLLIN, 0};
        int r = left.count() > 0 ? poll(&p, 1, (int)left.count()) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            timed_out = true;
            break;
        }
        ssize_t n = r < 0 ? -1 : read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            read_err = errno;
        if (n <= 0)
            break;
        reply.append(buf, (size_t)n);
    }
    close(fd);
    fputs(reply.c_str(), stdout);
    fflush(stdout);
    if (timed_out) {
        fprintf(stderr, "hswhost ctl: no answer within %u s\n", timeout_s);
        return 2;
    }
    bool whole = !reply.empty() && reply.back() == '\n';
    if (!whole) {
        if (!sent && reply.empty())
            fprintf(stderr, "hswhost ctl: cannot send the command to %s: %s\n", path.c_str(), strerror(send_err));
        else if (read_err)
            fprintf(stderr, "hswhost ctl: reading the answer from %s failed: %s\n", path.c_str(), strerror(read_err));
        else
            fprintf(stderr, "hswhost ctl: the host closed the connection %s\n",
                    reply.empty() ? "without an answer" : "in the middle of its answer");
        return 2;
    }
    size_t last = reply.rfind('\n', reply.size() >= 2 ? reply.size() - 2 : 0);
    std::string tail = reply.substr(last == std::string::npos ? 0 : last + 1);
    if (tail == "ok\n")
        return 0;
    return tail.rfind("error", 0) == 0 ? 1 : 2;
}
