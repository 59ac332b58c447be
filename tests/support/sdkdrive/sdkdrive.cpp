// Drives the OpFlex library's connection manager from standard input (or
// the FIFO of "-c PATH"), one command a line, and prints what happens as JSON lines on standard output
// (the library's log goes to standard error):
//
//   controllers TARGET...     set the manager's controllers (probe 5, max backoff 8)
//   set probe N | backoff N   the probe interval and max backoff of later controllers
//   failmode N                0 secure, 1 standalone
//   tick [N]                  advance the library clock by N ticks (default 1)
//   send CHANNEL N            an IFM data message of N payload bytes on a policy channel
//   sendraw CHANNEL N COUNT   COUNT such messages, then {"event":"sent"}
//   reconnect CHANNEL         the channel's reconnect request
//   state                     every connection's state and attempts, the fail-open state
//   quit
//
// Events: {"event":"status","status":S,"channel":C,"attempts":N,"tick":T} (N: the channel's
// connection attempts so far),
// {"event":"identity","channel":C}, {"event":"state","conn":NAME,"state":S,"tick":T},
// {"event":"discovered","controllers":["A.B.C.D:PORT",...],"if_id":N},
// {"event":"frame","conn":NAME,"channel":C,"hex":"..."}, {"event":"conn",...},
// {"event":"tick","tick":T} after each tick, {"event":"ready"} at start.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "opflex/sdk/connmgr.h"
#include "opflex/sdk/dconn.h"
#include "opflex/sdk/fail_open.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/qwp_util.h"
#include "opflex/sdk/rconn.h"
#include "opflex_api_double.h"

using namespace opflex;

namespace {

struct drive_state {
    connmgr *mgr = nullptr;
    int probe = 5;
    int backoff = 8;
    std::vector<std::string> targets;
    std::map<const ofconn *, std::string> states;
    bool quit = false;
};

drive_state drive;

void emit(const std::string &line)
{
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string quote(const std::string &s)
{
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The attempts so far of the channel's connection (-1: none has it).
long channel_attempts(int channel)
{
    if (!drive.mgr)
        return -1;
    for (ofconn *c : connmgr_connections(drive.mgr))
        if (rconn_channel(c->rc) == channel)
            return rconn_get_attempted_connections(c->rc);
    return -1;
}

void on_status(int status, int channel)
{
    emit("{\"event\":\"status\",\"status\":" + std::to_string(status) + ",\"channel\":" + std::to_string(channel) +
         ",\"attempts\":" + std::to_string(channel_attempts(channel)) +
         ",\"tick\":" + std::to_string(opflex_double::api().ticks) + "}");
}

void on_identity(int channel)
{
    emit("{\"event\":\"identity\",\"channel\":" + std::to_string(channel) + "}");
}

void on_discovered(const qwp_controller_list *list)
{
    std::string s = "{\"event\":\"discovered\",\"controllers\":[";
    for (uint32_t i = 0; i < list->num_controllers; i++) {
        uint32_t ip = list->ctlr[i].ip;
        char a[48];
        snprintf(a, sizeof a, "%u.%u.%u.%u:%u", ip >> 24, ip >> 16 & 0xff, ip >> 8 & 0xff, ip & 0xff,
                 list->ctlr[i].port);
        s += (i ? "," : "") + quote(a);
    }
    emit(s + "],\"if_id\":" + std::to_string(opflexGetDiscIfId()) + "}");
}

bool on_message(ofconn *c, ofpbuf *msg)
{
    emit("{\"event\":\"frame\",\"conn\":" + quote(rconn_get_name(c->rc)) +
         ",\"channel\":" + std::to_string(rconn_channel(c->rc)) + ",\"hex\":" + quote(hex(msg->data, msg->size)) +
         "}");
    return true;
}

void report_states(void)
{
    std::map<const ofconn *, std::string> now;
    for (ofconn *c : connmgr_connections(drive.mgr)) {
        std::string st = rconn_get_state(c->rc);
        now[c] = st;
        auto it = drive.states.find(c);
        if (it == drive.states.end() || it->second != st)
            emit("{\"event\":\"state\",\"conn\":" + quote(rconn_get_name(c->rc)) + ",\"state\":" + quote(st) +
                 ",\"tick\":" + std::to_string(opflex_double::api().ticks) +
                 ",\"error\":" + std::to_string(rconn_get_last_error(c->rc)) + "}");
    }
    drive.states = now;
}

void set_controllers(void)
{
    std::vector<qwproto_controller> v;
    for (const std::string &t : drive.targets) {
        qwproto_controller c{};
        c.target = t.c_str();
        c.max_backoff = drive.backoff;
        c.probe_interval = drive.probe;
        v.push_back(c);
    }
    connmgr_set_controllers(drive.mgr, v.data(), v.size());
}

ofconn *channel_conn(int channel)
{
    return channel == 1 ? ofconn_opflex_other : ofconn_opflex;
}

// One pass of the manager with a bounded wait (the sends' own loop).
void pump(void)
{
    connmgr_run(drive.mgr, on_message);
    connmgr_wait(drive.mgr, true);
    int nfds;
    const struct pollfd *fds = poll_fds(&nfds);
    std::vector<struct pollfd> v(fds, fds + nfds);
    poll(v.data(), v.size(), poll_has_immediate_wake() ? 0 : 100);
    poll_loop_clear();
}

// COUNT IFM data messages of n payload bytes on the channel; with drain,
// returns once the reliable connection's queue is empty again.
void send_data(int channel, size_t n, int count, bool drain)
{
    for (int i = 0; i < count; i++) {
        ofconn *c = channel_conn(channel);
        if (!c) {
            emit("{\"event\":\"error\",\"what\":\"no channel\"}");
            return;
        }
        ofpbuf *msg;
        make_ifm_xid(n + IFM_HEADER_LEN, IFMP_TYPE_DATA, 0, &msg);
        for (size_t k = 0; k < n; k++)
            msg->data[IFM_HEADER_LEN + k] = (uint8_t)k;
        int error = ofconn_send(c, msg, nullptr);
        if (error) {
            emit("{\"event\":\"error\",\"what\":\"send\",\"errno\":" + std::to_string(error) + "}");
            return;
        }
        // Keep the queue short: push what is queued before the next one.
        while ((c = channel_conn(channel)) && c->rc->txq.n > 64)
            pump();
    }
    ofconn *c;
    while (drain && (c = channel_conn(channel)) && c->rc->txq.n > 0)
        pump();
}

void command(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "controllers") {
        drive.targets.clear();
        std::string t;
        while (in >> t)
            drive.targets.push_back(t);
        set_controllers();
    } else if (cmd == "set") {
        std::string what;
        int v = 0;
        in >> what >> v;
        if (what == "probe")
            drive.probe = v;
        else if (what == "backoff")
            drive.backoff = v;
    } else if (cmd == "failmode") {
        int m = 0;
        in >> m;
        connmgr_set_fail_mode(drive.mgr, m);
    } else if (cmd == "tick") {
        int n = 1;
        in >> n;
        for (int i = 0; i < n; i++) {
            opflex_double::api().ticks++;
            connmgr_run(drive.mgr, on_message);
            report_states();
        }
        emit("{\"event\":\"tick\",\"tick\":" + std::to_string(opflex_double::api().ticks) + "}");
    } else if (cmd == "send" || cmd == "sendraw") {
        int channel = 0;
        size_t n = 0;
        int count = 1;
        in >> channel >> n;
        if (cmd == "sendraw")
            in >> count;
        send_data(channel, n, count, cmd == "sendraw");
        if (cmd == "sendraw")
            emit("{\"event\":\"sent\"}");
    } else if (cmd == "reconnect") {
        int channel = 0;
        in >> channel;
        opflexSetReconnect(1, channel);
    } else if (cmd == "state") {
        for (ofconn *c : connmgr_connections(drive.mgr))
            emit("{\"event\":\"conn\",\"conn\":" + quote(rconn_get_name(c->rc)) +
                 ",\"target\":" + quote(rconn_get_target(c->rc)) + ",\"state\":" + quote(rconn_get_state(c->rc)) +
                 ",\"channel\":" + std::to_string(c == ofconn_opflex ? 0 : c == ofconn_opflex_other ? 1 : -1) +
                 ",\"type\":" + std::to_string(c->type) +
                 ",\"attempts\":" + std::to_string(rconn_get_attempted_connections(c->rc)) + "}");
        const fail_open *fo = connmgr_fail_open(drive.mgr);
        emit("{\"event\":\"services\",\"count\":" + std::to_string(connmgr_n_services(drive.mgr)) +
             ",\"fail_open\":" + (fo ? (fail_open_is_active(fo) ? "\"active\"" : "\"idle\"") : "\"none\"") + "}");
    } else if (cmd == "quit") {
        drive.quit = true;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int in = 0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-v")) {
            vlog_set_levels_all(VLL_DBG);
        } else if (!strcmp(argv[i], "-c") && i + 1 < argc) {
            in = open(argv[++i], O_RDWR);
            if (in < 0) {
                perror(argv[i]);
                return 1;
            }
        }
    }
    opflex_double::api().on_status = on_status;
    opflex_double::api().on_identity = on_identity;
    dconn_register_add_controller_trigger(on_discovered);
    drive.mgr = connmgr_create(nullptr, "_dummy", "_dummy");
    emit("{\"event\":\"ready\"}");
    std::string pending;
    while (!drive.quit) {
        connmgr_run(drive.mgr, on_message);
        report_states();
        connmgr_wait(drive.mgr, true);
        int nfds;
        const struct pollfd *fds = poll_fds(&nfds);
        std::vector<struct pollfd> v(fds, fds + nfds);
        v.push_back({in, POLLIN, 0});
        // Timers run on the tick, which only commands advance: wait for a
        // socket, a command or an immediate wake-up.
        int r = poll(v.data(), v.size(), poll_has_immediate_wake() ? 0 : -1);
        poll_loop_clear();
        if (r < 0 && errno != EINTR)
            break;
        if (v.back().revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            ssize_t n = read(in, buf, sizeof buf);
            if (n <= 0)
                break;
            pending.append(buf, (size_t)n);
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                command(line);
                connmgr_run(drive.mgr, on_message);
                report_states();
            }
        }
    }
    connmgr_destroy(drive.mgr);
    return 0;
}
