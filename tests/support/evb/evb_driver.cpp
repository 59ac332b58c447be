// The EVB agent against a running hswhost: the data path's device for calls,
// its notification frames read from the first control-packet device and
// dispatched through the daemon's notification registry, the daemon's timer
// queue run between them. Commands on standard input, one per line:
//   enable | disable                       the supervisor's EVB status word
//   params RWD RKA ACKEXP RETRIES          the EVB parameters
//   urp LTL | nourp LTL                    the uplink relay port role
//   up LTL [VMNAME] | detach LTL | terminate LTL
//   vsi LTL                                "DRIVER vsi LTL MACHINE VSISTATE RWDEXP"
//   sess                                   "DRIVER sess TXSEQ ERRORS RETRIES"
//   quit
// Output lines start with "DRIVER "; "DRIVER ready" once the device is open.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <hsw/qk_dp_notify.h>

#include "aipc/aipc.h"
#include "aipc/dpa_timer.h"
#include "codec/hsw_agents_switch_msgs.h"
#include "codec/qk_agent_heap.h"
#include "dpa_call.h"
#include "agents/evb/qk_evb.h"
#include "framework/qk_notify.h"
#include "hsw_dev.h"
#include "qk_glist.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"

namespace {

volatile sig_atomic_t stop;
void on_term(int) { stop = 1; }

void command(const std::string &line)
{
    char word[32] = {}, name[64] = {};
    unsigned a = 0, b = 0, c = 0, d = 0;
    int n = sscanf(line.c_str(), "%31s %u %u %u %u", word, &a, &b, &c, &d);
    std::string w = n >= 1 ? word : "";
    if (w == "enable" || w == "disable") {
        uint32_t on = w == "enable";
        printf("DRIVER status %d\n", qk_evb_handle_evb_status_notification(nullptr, HZQ_OPC_EVB_STATUS, &on, 4));
    } else if (w == "params" && n == 5) {
        ecp_set_oper_max_retries((uint8_t)d);
        ecp_set_oper_ack_timeout_val((uint8_t)c);
        qk_vdp_set_evb_parameter((uint8_t)a, (uint8_t)b);
        printf("DRIVER params\n");
    } else if (w == "urp" && n >= 2) {
        printf("DRIVER urp %d\n", qk_vdp_URP_enabled(a));
    } else if (w == "nourp" && n >= 2) {
        printf("DRIVER nourp %d\n", qk_vdp_URP_disabled(a));
    } else if (w == "up" && n >= 2) {
        bool named = sscanf(line.c_str(), "%*s %*u %63s", name) == 1;
        printf("DRIVER up %d\n", qk_vdp_veth_comingup(a, nullptr, named ? name : nullptr));
    } else if (w == "detach" && n >= 2) {
        printf("DRIVER detach %d\n", qk_vdp_veth_detaching(a, 0, nullptr));
    } else if (w == "terminate" && n >= 2) {
        printf("DRIVER terminate %d\n", qk_vdp_veth_terminate(a, 0, nullptr));
    } else if (w == "vsi" && n >= 2) {
        hsw_agents_evb_stn_vsi_info_data_t r{};
        int rc = qk_vdp_prepare_vsi_info(a, &r);
        printf("DRIVER vsi %u %u %u %u %d\n", (unsigned)r.f287, (unsigned)r.f291, (unsigned)r.f292,
               (unsigned)r.f293, rc);
    } else if (w == "sess") {
        hsw_agents_evb_stn_ecp_sess_data_t s{};
        qk_ecp_prepare_ecp_sess(&s);
        printf("DRIVER sess %u %u %u\n", (unsigned)s.f316, (unsigned)s.f304, (unsigned)s.f314);
    } else if (w == "quit") {
        stop = 1;
    } else if (!w.empty()) {
        printf("DRIVER unknown %s\n", w.c_str());
    }
}

void read_notifications(int fd)
{
    uint8_t buf[4096];
    for (;;) {
        ssize_t n = hsw_dev_read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        qk_dp_notify_frame_t f;
        if (qk_dp_notify_frame_decode(buf, (uint32_t)n, &f) != 0)
            continue;
        uint32_t len = (uint32_t)n - QK_DP_NOTIFY_HDR_LEN;
        if (f.payload_len < len)
            len = f.payload_len;
        qk_send_dpa_notify_sized(f.notify_id, buf + QK_DP_NOTIFY_HDR_LEN, len);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    if (argc > 1 && strcmp(argv[1], "-v") == 0) {
        qk_debug_log_file = 1;
        for (uint32_t *word : {&qk_debug_print_qkevb_agent, &qk_debug_print_qkvdp_station,
                               &qk_debug_print_qkvdp_stn_machine, &qk_debug_print_qkvdp_stn_api,
                               &qk_debug_print_qkecp_pkt, &qk_debug_print_qkecp, &qk_debug_print_qkecp_plugin,
                               &qk_debug_print_qkvdp_ecp})
            *word |= 0x18;
    }
    // What the daemon's start makes before its agents: the heaps, the pools,
    // the lists and the agent heap (the ECP agent's ULP table lives there).
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_list_init() != 0 || qk_aipc_heap_init() != 0 ||
        !(qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX))) {
        printf("DRIVER no heap\n");
        return 1;
    }
    o_init(&dpa_timer_q);
    qk_dpa_notify_init();
    if (qk_dpa_api_init() != 0) {
        printf("DRIVER no data-path device\n");
        return 1;
    }
    int nfd = hsw_dev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR | O_NONBLOCK);
    if (nfd < 0) {
        printf("DRIVER no control device: %s\n", strerror(errno));
        return 1;
    }
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    printf("DRIVER ready\n");
    std::string in;
    while (!stop) {
        read_notifications(nfd);
        check_dpa_timers();
        char b[256];
        ssize_t r = read(0, b, sizeof b);
        if (r == 0)
            break;
        if (r > 0) {
            in.append(b, (size_t)r);
            size_t nl;
            while ((nl = in.find('\n')) != std::string::npos) {
                command(in.substr(0, nl));
                in.erase(0, nl + 1);
            }
            continue;
        }
        usleep(2000);
    }
    if (qk_evb_status_is_enabled())
        command("disable");
    hsw_dev_close(nfd);
    qk_dpa_api_exit();
    printf("DRIVER done\n");
    return 0;
}
