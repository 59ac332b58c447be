// A fabric of simulated hosts for system tests: a Linux bridge as the
// physical network, in a namespace of its own; the test supervisor (hswsup)
// in a namespace with a veth on the bridge; and N hosts, each in its own
// namespace with its own host root, running hswhost with the four real
// modules (its uplink on a veth whose far end is on the bridge) and then
// hswdpa. Each host is set up as its operator does before hswdpa starts:
// its slot in the host text, its UUID through the procfs command file, and
// the switch text with the domain, the supervisor's MAC and the system
// profile of the uplink's port group (the control and packet VLANs, or with
// a control tunnel its mode, control VLAN and layer-3 addresses), and with
// a tunnel the packet-security key file. Names carry the test's pid; every
// namespace, link, process and host root is removed at the end. Needs root.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "netns.h"

namespace fabric {

inline constexpr uint32_t CTL_VLAN = 3969;
inline constexpr uint32_t PKT_VLAN = 3968;
inline constexpr uint32_t UPLINK_LTL = 18;
inline constexpr uint32_t CTLDEV_LTL = 8;  // the daemon's control-packet device
inline constexpr const char *SYSTEM_PROFILE = "hsw-system-uplink";  // the uplink's port group
// The control VLAN of the switch text's "control-vlan" line with a control
// tunnel, and the port group of a host's layer-3 control interface.
inline constexpr uint32_t TUNNEL_VLAN = 3000;
inline constexpr const char *L3_PROFILE = "hsw-l3-control";

struct options {
    int hosts = 1;
    uint32_t domain = 5;
    uint32_t first_card = 2;                  // host i gets card first_card + i
    std::string sup_mac = "02:5a:3d:00:00:99";
    std::string tag = "f";                    // names: "hsw" + tag + ... + pid
    std::string module_dir;                   // hswhost's modules ("": the build's)
    std::vector<std::vector<std::string>> host_env;  // host i's further environment
    std::vector<std::vector<std::string>> dpa_env;   // host i's hswdpa's further environment
    std::vector<std::string> uplink_keys;            // host i's further uplink add keys ("offload=vxlan")
    // The control channel: "" plain control frames on the control VLAN;
    // "l2" or "l3" the control tunnel of that form with packet security
    // (the same key file on every host and at the supervisor). Layer 3:
    // each host's control interface "vmk1" (a tap in its namespace) has an
    // address of the fabric's subnet, the supervisor another.
    std::string tunnel;
    // Further VLANs the uplinks trunk (plain control frames): "10,20".
    std::string uplink_vlans;
    // A VLAN of the uplinks' trunk that leaves and arrives untagged ("": none).
    std::string uplink_native;
};

class process;

struct host {
    int index = 0;
    uint32_t card = 0;
    std::string uuid;
    std::string ns;
    std::string root;           // host root directory
    std::string uplink;         // the veth end in the host's namespace
    std::string uplink_mac;
    std::string l3_ip;          // layer-3 tunnel: the control interface's address
    std::shared_ptr<process> hswhost;
    std::shared_ptr<process> hswdpa;

    // The node address of the card: slot card + 1, host kind.
    uint32_t node() const;
    // The node address as the supervisor's events and defines write it ("0x1234").
    std::string node_text() const;
};

// A process started in a namespace with its standard output read line by
// line by a thread.
class process {
public:
    ~process();
    // argv run in the namespace ns ("" for the test's own) with the extra
    // environment entries.
    bool start(const std::string &ns, const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
    size_t count(const std::string &text);
    bool wait(const std::string &text, size_t n = 1, std::chrono::milliseconds t = std::chrono::seconds(10));
    // Waits until the output holds text (it may span lines); false after
    // the time-out or as soon as the output holds "EVENT what=error" (the
    // supervisor's scenario failed).
    bool until(const std::string &text, std::chrono::milliseconds within);
    std::string all();
    // Waits for the exit: its status, -1 on a signal or after the time-out
    // (then it is killed).
    int wait_exit(std::chrono::milliseconds t = std::chrono::seconds(30));
    void kill_now();
    pid_t pid = -1;
    int status = 0;             // the wait status of the exit

private:
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

class fabric {
public:
    explicit fabric(const options &o);
    ~fabric();

    // The bridge, the supervisor's namespace and the hosts, started in
    // parallel and configured; hswdpa too when with_dpa. False with why.
    bool start(std::string *why, bool with_dpa = true) { return start_network(why) && start_hosts(why, with_dpa); }
    // The two halves: the bridge with the supervisor's link and every
    // host's namespace and link; then the hosts.
    bool start_network(std::string *why);
    bool start_hosts(std::string *why, bool with_dpa = true);

    // The supervisor running a scenario file of tests/support/supervisor/
    // scenarios (name without ".scn") with defines NAME=VALUE; its events
    // are the process's lines. True once its socket is bound. Another
    // supervisor beside it: its own MAC and node address ("": the options'
    // MAC, hswsup's node).
    bool start_supervisor(process &sup, const std::string &scenario, const std::vector<std::string> &defines = {},
                          const std::string &pcap = "", const std::string &mac = "", const std::string &node = "");

    // hswdpa of a host: start (in the foreground, its output under its
    // root), SIGTERM with the exit status, SIGKILL.
    bool start_dpa(host &h);
    // The switch text a host is given.
    std::string switch_text(const host &h) const;
    // "hswhost ctl CMD" against a host: its output.
    static std::string ctl(const host &h, const std::string &cmd);
    // A text written to a host's procfs command file: the answer.
    static std::string proc_command(const host &h, const std::string &text);
    int stop_dpa(host &h);
    void kill_dpa(host &h);
    // hswdpa and hswhost of a host stopped (SIGTERM, both exit 0) and started
    // again on the same root as its operator restarts it: the host keeps its
    // properties (its slot, the switch text), so only what a host knows of
    // itself at every start is given again (its UUID, a layer-3 control
    // interface's address); then hswdpa when with_dpa. A host or hswdpa that
    // was killed is only started again. False with why.
    bool restart_host(host &h, std::string *why, bool with_dpa = true);
    // Resident memory of a process in KiB (0 when it is gone).
    static long rss_kib(pid_t pid);

    // A dpcall script against a host's data path: its exit status; the
    // output into *out when given.
    int dpcall(const host &h, const std::string &script, std::string *out = nullptr);
    std::string file(const host &h, const std::string &path);  // a file under its root
    std::string hostlog(const host &h) { return file(h, "/var/log/vmkernel.log"); }
    std::string dpa_log(const host &h) { return file(h, "/scratch/log/hswdpa.log"); }

    // Stops every hswdpa, then every hswhost (SIGTERM): true when all
    // exited 0; *why names the others.
    bool stop(std::string *why);
    // Namespaces, links, processes and host roots of this fabric still
    // present: "" when none.
    std::string leftovers();

    options opt;
    std::vector<host> hosts;
    std::string bridge_ns, bridge = "br0", sup_ns, sup_if;
    std::string sup_ip;       // layer-3 tunnel: the supervisor's address
    std::string isec_keys;    // with a tunnel: the supervisor's copy of the key file
    std::string dir;  // the fabric's own files (pcaps, scripts)

private:
    bool start_host(host &h);
    bool wait_host(host &h, std::string *why);
    bool configure(host &h, std::string *why);
    bool identify(host &h, std::string *why);
    void cleanup();

    netns::scope net_;
    std::vector<std::string> names_;
    bool cleaned_ = false;
};

// The source tree (for the supervisor and its scenarios).
std::string source_dir();

}  // namespace fabric
