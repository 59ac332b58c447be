// The supervisor-mode receive loop: one select() over the control-packet
// device, the debug FIFO and the host's switch events, one event handled per
// call, the DPA timers run between events (aipc_recv_run_timers); and the
// non-blocking poll of the policy-controller mode.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/select.h>

#include "aipc/aipc_main_lock.h"
#include "aipc/aipc_qk.h"
#include "aipc/aipc_recv.h"
#include "aipc/dpa_aipc_platform.h"
#include "core/dpa_fifo.h"
#include "core/dpa_helper.h"
#include "core/dpa_module.h"
#include "framework/aipc_recv_loop.h"
#include "framework/qk_agent.h"
#include "framework/qk_fw_calls.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

int aipc_channel_up;

namespace {

constexpr uint32_t AIPC_EVENTS_PER_TIMER_RUN = 50;

qk_upacket_t *aipc_poll_pak;

void check_switch(void)
{
    QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "%s: checking dvs status change", "aipc_process_recv_queue");
    if (!*qk_fw_calls.dvs_created && qk_fw_calls.verify_dvs_created() == 0)
        qk_fw_calls.handle_dvs_added();
}

// Opens the platform devices, announces the host and starts the agents (once).
bool bring_up(void)
{
    const char *fn = "aipc_process_recv_queue";
    QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "%s: aipc_socket -1, initializing", fn);
    if (qk_dpa_platform_aipc_init() != 0)
        return false;
    QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "%s: Platform init worked, calling module init", fn);
    aipc_qk_send_config_packet();
    if (aipc_channel_up)
        return true;
    aipc_channel_up = 1;
    if (dpa_module_do_init() != 0)
        return false;
    if (qk_fw_calls.verify_dvs_created() != 0) {
        QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_WARNING,
               "Domain ID and AIPC Socket are set, but DVS Status is not UP. Invalid Scenario. Asserting now !! ");
        QK_ASSERT(qk_fw_calls.verify_dvs_created() == 0);
    }
    qk_fw_calls.handle_dvs_added();
    return true;
}

bool control_channel(void)
{
    if (aipc_domain_id == 0) {
        if (aipc_verify_domain_id() != 0)
            return false;
        if (aipc_socket >= 0) {
            check_switch();
            return true;
        }
        return bring_up();
    }
    if (aipc_socket < 0)
        return bring_up();
    return true;
}

void watch(int fd, fd_set *set, int *maxfd)
{
    FD_SET(fd, set);
    if (fd > *maxfd)
        *maxfd = fd;
}

// Sets up a frame read into pak: AIPC frames go to aipc_rcv (1), others to
// the helper threads (0).
int dispatch_frame(qk_upacket_t *pak, int n, const char *fn)
{
    pak->length = n;
    pak->dev = aipc_physical_dev;
    pak->start = pak->cur = pak->pkt;
    if (n >= (int)AIPC_FRAME_HDR_OFF && memcmp(pak->pkt + AIPC_ETH_HDR_LEN, aipc_llc_snap_header, 8) == 0) {
        pak->mac = pak->pkt;
        pak->cur = pak->pkt + AIPC_FRAME_HDR_OFF;
        aipc_rcv(pak, aipc_physical_dev);
        return 1;
    }
    if (qk_chk_and_ntfy_helper(pak->pkt, (uint32_t)n)) {
        QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "%s: Feature NTFY message", fn);
        pak->pkt = nullptr;
    }
    qk_free_upacket_frame(pak);
    return 0;
}

}  // namespace

int aipc_process_recv_queue(void)
{
    const char *fn = "aipc_process_recv_queue";
    for (;;) {
        // A SIGTERM handled outside select() (while timers ran, the channel
        // came up or a frame was read) interrupts no wait: the flag it left
        // ends the loop here instead.
        if (qk_dpa_shutdown_flag_is_set())
            break;
        fd_set rd;
        FD_ZERO(&rd);
        int maxfd = -1;
        bool dev = control_channel() && aipc_socket >= 0;
        bool dev_ready = false;
        if (dev) {
            watch(aipc_socket, &rd, &maxfd);
            dev_ready = qk_dpa_platform_aipc_ready();
        }
        if (qssdpa_fifo_poll_fd() >= 0)
            watch(dpa_fifo_fd, &rd, &maxfd);
        if (platform_fd >= 0)
            watch(platform_fd, &rd, &maxfd);
        else
            qk_dpa_init_notify_socket();
        timeval tv;
        aipc_recv_timeout(&tv);
        if (dev_ready)
            tv = {0, 0};
        qkdpa_main_unlock();
        int n = select(maxfd + 1, &rd, nullptr, nullptr, &tv);
        qkdpa_main_lock();
        if (n < 0) {
            int err = errno;
            dpa_read_clock();
            dpa_max_aipc_message_processed = 0;
            if (err == EINVAL)
                break;
            // A signal ended the wait. Its handler may not have run yet (it
            // can run on another thread, or later): the next pass checks
            // the shutdown flag first, and only a wait ended with the flag
            // set leaves the loop here.
            if (err == EINTR) {
                if (qk_dpa_shutdown_flag_is_set())
                    break;
                continue;
            }
            aipc_recv_run_timers();
            continue;
        }
        if (dev_ready && !FD_ISSET(aipc_socket, &rd)) {
            FD_SET(aipc_socket, &rd);
            n++;
        }
        dpa_read_clock();
        if (n == 0) {
            dpa_max_aipc_message_processed = 0;
            aipc_recv_run_timers();
            continue;
        }
        if (dpa_max_aipc_message_processed >= AIPC_EVENTS_PER_TIMER_RUN) {
            dpa_max_aipc_message_processed = 0;
            aipc_recv_run_timers();
            continue;
        }
        dpa_max_aipc_message_processed++;
        if (dpa_fifo_fd >= 0 && FD_ISSET(dpa_fifo_fd, &rd))
            return qssdpa_fifo_read();
        if (platform_fd >= 0 && FD_ISSET(platform_fd, &rd))
            return qk_dpa_platform_read();
        if (!dev || !FD_ISSET(aipc_socket, &rd))
            continue;
        qk_upacket_t *pak = qk_alloc_upacket();
        if (!pak)
            continue;
        pak->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
        pak->bufsize = (int32_t)DPA_AIPC_RX_BUF;
        int got = pak->pkt ? qk_dpa_platform_aipc_read(pak->pkt, DPA_AIPC_RX_BUF) : -1;
        if (got <= 0) {
            qk_free_upacket_frame(pak);
            continue;
        }
        if (dispatch_frame(pak, got, fn))
            return 0;
    }
    if (qk_dpa_shutdown_flag_is_set()) {
        QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_ERROR, "%s: DPA was interrupted", fn);
        printf("%s: DPA was interrupted\n", fn);
    }
    return 0;
}

void aipc_upak_setup(qk_upacket_t **pak)
{
    if (*pak)
        return;
    qk_upacket_t *p = qk_alloc_upacket();
    if (!p)
        return;
    p->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
    if (!p->pkt) {
        qk_free_upacket(p);
        return;
    }
    p->bufsize = (int32_t)DPA_AIPC_RX_BUF;
    *pak = p;
}

int aipc_poll(void)
{
    if (aipc_socket < 0) {
        QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_WARNING, "###%s socket is -1", "aipc_poll");
        return 0;
    }
    aipc_upak_setup(&aipc_poll_pak);
    if (!aipc_poll_pak)
        return 0;
    int n = qk_dpa_platform_aipc_read(aipc_poll_pak->pkt, DPA_AIPC_RX_BUF);
    if (n <= 0)
        return 0;
    QK_LOG(qk_debug_print_aipc_recv, QKDEBUG_DEBUG, "::: read a pkt");
    qk_upacket_t *pak = aipc_poll_pak;
    aipc_poll_pak = nullptr;
    return dispatch_frame(pak, n, "aipc_poll");
}

void aipc_poll_exit(void)
{
    if (!aipc_poll_pak)
        return;
    qk_free_upacket_frame(aipc_poll_pak);
    aipc_poll_pak = nullptr;
}

int aipc_poll_init(uint32_t domain_id)
{
    aipc_domain_id = domain_id;
    qk_dpa_platform_aipc_init();
    aipc_mcast_cfg_sent = 1;
    return 1;
}
