// hswdpa's main: the numbered start-up steps, the mode wait and the exit
// sequence that both modes end in.
#include "dpa_main.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <hsw/hsw_version.h>

#include "aipc/dpa_aipc_platform.h"
#include "core/dpa_aipc_setup.h"
#include "core/dpa_api_server.h"
#include "dpa_call.h"
#include "core/dpa_debug.h"
#include "core/dpa_epoll.h"
#include "core/dpa_fifo.h"
#include "core/dpa_hostinfo.h"
#include "core/dpa_hswcmd_socket.h"
#include "aipc/aipc_main_lock.h"
#include "core/dpa_infra.h"
#include "core/dpa_logfile.h"
#include "core/dpa_module.h"
#include "core/dpa_platform_uw.h"
#include "dpa_signal.h"
#include "framework/qk_agent.h"
#include "core/dpa_tools.h"
#include "hsw_dev.h"
#include "agents/qwpa/switch_mode.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "core/dpa_log.h"
#include "uw/host_root.h"

char aipc_interface[DPA_AIPC_NAME_SIZE];
void *dpa_log_buffer;
void *dpa_portlog_buffer;

namespace {

// A start-up failure: the command-API thread (when started) ends before the
// buffers go.
void dpa_free_log_buffers(void)
{
    dpa_api_exit_thread();
    qk_dpa_call_watch_stop();
    qk_log_set_buffer_ptr(nullptr, 0);
    qk_portlog_set_buffer_ptr(nullptr, 0);
    free(dpa_log_buffer);
    dpa_log_buffer = nullptr;
    free(dpa_portlog_buffer);
    dpa_portlog_buffer = nullptr;
}

// The data path's version against ours: a mismatch is only reported.
void dpa_version_check(void)
{
    char version[HSW_RELEASE_VERSION_SIZE];
    memset(version, 0, sizeof version);
    uint32_t count = sizeof version;
    bool read = qk_dpa_call_indirect1(QK_OP_GET_CARD_VERSION, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, version, 0,
                                      &count) == 0;
    if (!read)
        dpa_log_report("Error getting DP version\n");
    size_t ours = strlen(HSW_RELEASE_VERSION) + 1;
    if (memcmp(version, HSW_RELEASE_VERSION, ours) != 0) {
        qk_print("HSW Kernel and Agent Version Mismatch\n");
        qk_print("Kernel version: %.*s\n", (int)sizeof version, version);
        qk_print(" Agent version: %s\n", HSW_RELEASE_VERSION);
        // Without a data path there is no kernel version to tell.
        if (read)
            dpa_log_term("HSW Kernel and Agent Version Mismatch: kernel %.*s, agent %s\n", (int)sizeof version,
                         version, HSW_RELEASE_VERSION);
    }
}

// Opens the data path. A host root without the device has no host yet: the
// start waits for one (or a stop signal) and goes on once its data path
// opens. 1 when open, 0 when stopped while waiting, -1 when the device
// cannot be opened (the reason is reported).
int dpa_open_data_path(void)
{
    if (qk_dpa_api_init() == 0)
        return 1;
    int e = errno;
    std::string dev = hsw_host_path(QK_DPA_DEVICE_PATH);
    dpa_log_report("Error initializing qk_dpa_api_init(): host root %s: %s cannot be opened (%s)\n",
                   hsw_host_root(), dev.c_str(), strerror(e));
    if (e != ENOENT)
        return -1;
    dpa_log_report("No host runs on %s yet: waiting for its data path (start hswhost there, or stop hswdpa)\n",
                   hsw_host_root());
    while (!qk_dpa_sigterm_seen()) {
        struct timespec tick = {0, 100 * 1000 * 1000};
        nanosleep(&tick, nullptr);
        if (qk_dpa_api_init() == 0) {
            dpa_log_report("Data path %s open: the host on %s is up\n", dev.c_str(), hsw_host_root());
            return 1;
        }
        if (errno != ENOENT) {
            e = errno;
            dpa_log_report("Error initializing qk_dpa_api_init(): host root %s: %s cannot be opened (%s)\n",
                           hsw_host_root(), dev.c_str(), strerror(e));
            return -1;
        }
    }
    return 0;
}

// The exit sequence of both modes.
int dpa_exit_sequence(void)
{
    if (qk_dpa_sigterm_seen())
        MAIN_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Exiting DPA for version (%s)\n", HSW_RELEASE_VERSION);
    // Stopping, the daemon has nothing left for the device's watch to tell.
    qk_dpa_call_watch_stop();
    // The command-API thread uses the heaps and the log buffers: it ends first.
    dpa_api_exit_thread();
    dpa_module_do_exit(0);
    dpa_tools.stop();
    qk_agent_exit();
    // What the infrastructure start brought up (AIPC, packet heaps, state
    // machines, lists, pools), then every heap: none is left at a clean stop.
    dpa_infra_module_exit();
    cbridge_aipc_free();
    qk_log_set_buffer_ptr(nullptr, 0);
    free(dpa_log_buffer);
    dpa_log_buffer = nullptr;
    if (aipc_socket != -1) {
        hsw_dev_close(aipc_socket);
        aipc_socket = -1;
    }
    qk_portlog_set_buffer_ptr(nullptr, 0);
    free(dpa_portlog_buffer);
    dpa_portlog_buffer = nullptr;
    if (qk_epoll_exit() != 0)
        qk_print("Error cleaning up epoll\n");
    qk_print("Exit complete\n");
    if (qk_dpa_call_host_ended()) {
        dpa_log_term("The host of %s ended: stopped with status 1\n", hsw_host_root());
        return 1;
    }
    return 0;
}

}  // namespace

int dpa_main(int argc, char **argv)
{
    // The main thread is inside the agents except while its loops wait.
    qkdpa_main_lock();
    qk_platform_dpa_chdir();

    dpa_options_t opts;
    int parsed = dpa_parse_options(argc, argv, &opts);
    if (parsed < 0)
        exit(-1);
    if (parsed > 0)
        exit(0);

    dpa_log_rotate();

    struct rlimit core = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &core);

    dpa_log_open();

    qk_print("Orvalis QSS DPA Version %s\n", HSW_RELEASE_VERSION);
    if (dpa_module_check_joins() != 0) {
        dpa_log_report("The agent table has a row that is not set: stopping\n");
        return -1;
    }
    if (dpa_tools_check(&dpa_tools) != 0) {
        dpa_log_report("The tools' table has a member that is not set: stopping\n");
        return -1;
    }

    dpa_fifo_fd = -1;
    if (opts.aipc_name) {
        memset(aipc_interface, 0, sizeof aipc_interface);
        strncpy(aipc_interface, opts.aipc_name, DPA_AIPC_NAME_MAX);
        qk_print("AIPC interface %s\n", aipc_interface);
    } else {
        snprintf(aipc_interface, sizeof aipc_interface, "%s", "control0");
    }

    if (qk_dpa_sig_init() < 0) {
        dpa_log_report("Error initializing signal handler\n");
        return -1;
    }
    if (qk_epoll_init() != 0) {
        dpa_log_report("Error initializing epoll\n");
        return -1;
    }
    int opened = dpa_open_data_path();
    if (opened < 0)
        return -1;
    if (opened == 0) {
        if (qk_epoll_exit() != 0)
            qk_print("Error cleaning up epoll\n");
        qk_print("Exit complete\n");
        return 0;
    }
    qk_dpa_call_watch_start();

    dpa_version_check();

    dpa_log_buffer = malloc(DPA_LOG_BUFFER_SIZE);
    if (!dpa_log_buffer) {
        dpa_log_report("Failed to allocate HSW Agent log buffer\n");
        return -1;
    }
    qk_log_set_buffer_ptr(dpa_log_buffer, DPA_LOG_BUFFER_SIZE);
    dpa_portlog_buffer = malloc(DPA_LOG_BUFFER_SIZE);
    if (!dpa_portlog_buffer) {
        dpa_log_report("Failed to allocate HSW Agent portlog buffer\n");
        qk_log_set_buffer_ptr(nullptr, 0);
        free(dpa_log_buffer);
        dpa_log_buffer = nullptr;
        return -1;
    }
    qk_portlog_set_buffer_ptr(dpa_portlog_buffer, DPA_LOG_BUFFER_SIZE);

    dpa_infra_module_init();
    cbridge_aipc_setup(aipc_interface);

    if (qk_dpa_hswcmd_socket_init() != 1)
        dpa_log_report("HSWCMD-DPA socket listen failed\n");

    if (qssdpa_debug_init() != 0) {
        dpa_log_report("%s: Error initializing debug\n", "main");
        dpa_free_log_buffers();
        return -1;
    }
    dpa_tools.start();
    if (dpa_platform_init() != 0) {
        MAIN_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Error with platform init\n");
        dpa_log_term("Error with platform init, exiting\n");
        dpa_free_log_buffers();
        return -1;
    }
    MAIN_LOG(QKDEBUG_DEBUG, "Creating the DPA-HSWCMD server thread\n");
    if (dpa_api_create_thread(dpa_api_socket_fd) != 0) {
        MAIN_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Error with dpa API thread create\n");
        dpa_log_term("Error with dpa API thread create, exiting\n");
        dpa_free_log_buffers();
        return -1;
    }
    if (qk_agent_init(0) != 0) {
        dpa_log_report("Error with common DPA init, exiting\n");
        dpa_free_log_buffers();
        return -1;
    }

    if (quill_moss_init() == 0) {
        MAIN_LOG(QKDEBUG_DEBUG, "Shutdown openflex - will exit dpa now\n");
        return dpa_exit_sequence();
    }

    if (qk_agent_init(1) != 0) {
        dpa_log_report("Error with DPA init, exiting\n");
        dpa_free_log_buffers();
        return -1;
    }
    if (!opts.foreground) {
        // Only the calling thread survives the detach: the command-API thread
        // is stopped before it and started again in the detached process.
        dpa_api_exit_thread();
        qk_dpa_call_watch_stop();
        qkdpa_main_unlock();
        dpa_log_term_close();
        if (daemon(0, 1) != 0)
            return -1;
        qkdpa_main_lock();
        if (dpa_api_create_thread(dpa_api_socket_fd) != 0)
            MAIN_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Error with dpa API thread create\n");
        qk_dpa_call_watch_start();
    }
    qk_dpa_set_cp_type(1);
    qk_dpa_set_cp_ver(1);
    qk_agent_thread();
    return dpa_exit_sequence();
}
