// A running hswhost for system tests: the four modules from the build's
// module folder under the test's host root, its VMs on taps in namespaces
// and its uplinks on veth pairs, its data path's device open for calls; the
// call scripts that set up bridge domains and ports; notification frames read
// from a control-packet device. Needs root.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/types.h>

#include <hsw/qk_dp_notify.h>

#include "dpcall.h"
#include "hostproc.h"
#include "netns.h"

namespace syshost {

// hswdpa -f, its output in OUT under the host root, the test's environment
// with env's NAME=VALUE words on top: its pid, -1 when it did not start.
// program: the daemon binary under the build's bin/ ("hswdpa", "hswdpa-fw").
pid_t start_hswdpa(const std::string &out = "/tmp/hswdpa.out", const std::vector<std::string> &env = {},
                   const std::string &program = "hswdpa");

// A time of day for hswdpa that a test moves on while the daemon runs
// (libfaketime, its offset in a file under the host root; every clock of
// the daemon follows the time of day).
class fake_clock {
public:
    // False when libfaketime is not installed.
    bool installed() const;
    // The environment to start hswdpa with: its clock runs rate times as
    // fast as the real one from its start (sleeps and waits shortened alike).
    std::vector<std::string> env(int rate = 1);
    // From now on the daemon's time of day is the real one plus seconds
    // (for a daemon started at rate 1).
    void set_offset(int seconds);
    // From now on the daemon's time of day stands still at t (whole
    // seconds since the epoch) until the next setting.
    void freeze(time_t t);

private:
    void write(const std::string &setting);
    std::string file_;
};
// SIGTERM, then at most 60 s: the exit status (-1 when it had to be killed,
// after printing its threads' stacks).
int stop_hswdpa(pid_t pid);

// Waits until hswdpa answers a tool (hswcmd through its command-API socket).
// Its API thread answers only while the main loop waits for messages, so
// the daemon's agents are up and it reads the supervisor's messages. False
// when the daemon ended first or not within limit.
bool wait_hswdpa_ready(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120));

// The first of the tools that is not installed, "" when all are.
std::string missing_tool(std::initializer_list<const char *> tools);

// The scheduler reuses a flow's last forwarding decision for the frames that
// follow within 1/32 s (its persistent contexts): a check that a change
// reaches a flow's frames, or that they pass the stages again, starts once
// that time is over.
void past_reused_decisions();

// hswhost options of a vNIC on a tap inside a namespace, and of an uplink on
// an interface of the test's namespace (extra: further " key=value" words).
std::vector<std::string> vnic(const std::string &name, const std::string &tap, const std::string &ns,
                              const std::string &mac);
std::vector<std::string> uplink(const std::string &name, const std::string &ifname, const std::string &mac,
                                const std::string &extra = "");

// Call scripts: a bridge domain for a VLAN; an access port of a VLAN, up;
// a trunk with native VLAN 1 untagged and the others tagged, up.
std::string bridge_domain_script(uint32_t vlan);
std::string access_script(uint32_t ltl, uint32_t vlan);
std::string trunk_script(uint32_t ltl, const std::vector<uint32_t> &vlans);

// The data path's two schedulers, by the value of scheduler knob 2: lists
// (1, the default) and frame by frame (0). For tests run under both: the
// call that selects one and a test-name suffix ("lists", "per_packet").
inline constexpr uint32_t SCHED_LISTS = 1;
inline constexpr uint32_t SCHED_PER_PACKET = 0;
std::string sched_mode_script(uint32_t mode);
std::string sched_mode_name(const ::testing::TestParamInfo<uint32_t> &info);

// A notification frame of a control-packet device: its decoded header and
// the whole frame.
struct notification {
    qk_dp_notify_frame_t hdr;
    std::vector<uint8_t> frame;
};
// Reads notification frames from the open device fd into seen until one
// satisfies pred: false after timeout.
bool wait_notification(int fd, std::vector<notification> &seen, const std::function<bool(const notification &)> &pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The frames as a pcap file under the host root's "/tmp", decoded by
// "tshark -T fields -E separator=, " + fields: one line per frame.
std::string tshark_fields(const std::vector<notification> &frames, const std::string &fields);

// The value of " key=" in a line of key=value words ("" when absent).
std::string word_value(const std::string &line, const std::string &key);
// The number of lines of text that hold needle.
size_t count_lines(const std::string &text, const std::string &needle);

// Runs a Python program, written to a file under the host root's "/tmp",
// in a namespace with one argument (an interface): its exit status.
int python_in(const netns::scope &net, const std::string &ns, const std::string &text, const std::string &arg);

// A debug command's output through hswdpa's debug FIFO (script: the path of
// tests/support/system/dpafifo.sh), asked again with longer waits until head
// shows in it: the last output.
std::string dpa_fifo(const std::string &script, const std::string &cmd, const std::string &head);

// A fixture with hswhost: start_host starts it and opens the data path's
// device; TearDown closes the device and stops the host, which must exit 0.
class host_test : public ::testing::Test {
protected:
    netns::scope net;
    hostproc::host_proc host;
    int dev = -1;
    // The module folder start_host loads from ("": the build's) and the
    // host process's further environment entries.
    std::string module_dir;
    std::vector<std::string> host_env;

    // Fatal failures when the host does not start or the device does not open.
    void start_host(const std::vector<std::string> &args);
    // The tap of a VM namespace given its MAC and set up.
    void tap_up(const std::string &ns, const std::string &tap, const std::string &mac);
    void TearDown() override;

    // Runs dpcall lines; every one must answer its expected status.
    void calls(const std::string &text);
    // One call described by a dpcall line.
    dpcall::result call(const std::string &line);
    // The hardware bridge domain of a VLAN (0 when it has none).
    uint32_t hwbd_of(uint32_t vlan);
    // Contexts of the pool "packet" in use (total - available); -1 when the
    // pool is not found.
    int64_t packet_contexts_in_use();
    // A text written to the data path's procfs command file: its answer.
    std::string proc_command(const std::string &text);
};

// The test supervisor (tests/support/supervisor/hswsup) on the far end of a
// veth pair: its MAC, the host's control MAC (domain 5, card 5), the
// uplink's and the daemon's device port's LTLs and the control VLAN.
inline constexpr const char *SUP_MAC = "02:5a:3d:00:00:99";
inline constexpr const char *HOST_MAC = "02:5a:3d:40:05:05";
inline constexpr uint32_t UPLINK = 18, DPA_LTL = 8, CTL_VLAN = 3969;
// The port group of the uplink, whose system profile in the switch text
// makes the uplink an access port of the control VLAN.
inline constexpr const char *SYSTEM_PROFILE = "hsw-system-uplink";

// Lower-case hex of the first n bytes (all by default), of a string's bytes.
std::string hex(const std::vector<uint8_t> &b, size_t n = SIZE_MAX);
std::string hex(const std::string &s);

// A port property's text as the host stores it ("len=%7d;", base64, NUL)
// around an image of the given feature chunks (little-endian words, the
// outer record and its end marker and padding added here).
std::string pod_text(const std::vector<uint8_t> &chunks);
// Little-endian words, for property images.
std::vector<uint8_t> le32(std::initializer_list<uint32_t> words);

// A host_test whose uplink vmnic0 is a veth pair to a supervisor namespace,
// and hswdpa, which TearDown stops.
class sup_host_test : public host_test {
protected:
    std::string sup_ns;
    netns::veth_pair wire;
    std::string pcap;
    pid_t dpa = -1;

    // The namespace (ns_tag) and the veth pair (wire_tag) with SUP_MAC on
    // its far end, IPv6 off there.
    void sup_wire(const std::string &ns_tag, const std::string &wire_tag);
    // hswhost with switch dvs1, vmnic0 on the wire with uplink_mac, the
    // further uplink options more; pcap the host path "/tmp/" + pcap_name.
    void start_sup_host(const std::string &uplink_mac, const std::string &pcap_name,
                        const std::vector<std::string> &more = {});
    // The host's UUID configure gives through the procfs command file ("":
    // none).
    std::string uuid;
    // The host as its operator sets it up: slot 5 in the host text (card 5,
    // HZQ node 0x0602), the UUID and the switch text (domain 5, SUP_MAC the primary
    // supervisor unless with_primary is false, the uplink's system profile,
    // lines on top), then the test's own calls of more.
    void configure(const std::string &more = "",
                   const std::string &lines = "", bool with_primary = true);
    // The switch text configure gives (without its terminating NUL).
    std::string switch_text(const std::string &lines = "", bool with_primary = true) const;
    // A switch text applied as the host's switch property.
    void apply_switch_text(const std::string &text);

    void start_hswdpa(const std::vector<std::string> &env = {});
    // Waits until the daemon started answers a tool (see wait_hswdpa_ready).
    bool hswdpa_ready() const { return syshost::wait_hswdpa_ready(dpa); }
    // SIGTERM; the exit status (-1 when it had to be killed).
    int stop_hswdpa();
    // Waits until a supervisor run with "-D READY=" + pcap + ".ready" has
    // bound its socket; false when ended() (the run's end, when given) comes
    // first.
    bool sup_ready(const std::function<bool()> &ended = {});
    void TearDown() override;
};

}  // namespace syshost
