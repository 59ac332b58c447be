// hswhost: the stand-in host. Starts a host under its host root, loads the
// kernel modules and unloads them on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <pthread.h>

#include "hswhost_ctl.h"
#include "hswhost_loader.h"
#include "uw/host_root.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"

// Starts the host, keeps it up until a stop signal and then unloads the modules; with "ctl" as
// first argument it acts as a control client instead. Options are parsed first, then the stop
// signals are blocked, the log opened, faults armed, modules loaded, the control side started and
// the commands given as options applied. From then on the main thread only waits for signals. When
// the unload is refused, it starts the control socket again and waits for the next signal.
static void usage(FILE *f)
{
    fprintf(f,
            "usage: hswhost [-m DIR] [-v]\n"
            "  -m, --module-dir DIR  load the modules from DIR (default: %s)\n"
            "  -v, --verbose         copy the host log to stderr\n"
            "  --switch, --uplink, --vnic, --port-limit, --ctl: host control commands\n"
            "      run once the modules are loaded (see hswhost_ctl.h); \"hswhost ctl CMD\"\n"
            "      sends one to a running host\n"
            "The host root is $HSW_HOST_ROOT; $HSW_FAULTS arms fault injection.\n",
            hsw_loader_default_dir());
}

int main(int argc, char **argv)
{
    const char *module_dir = nullptr;
    // Tested before option parsing, so the client's own arguments are not read as host options and
    // nothing of a host is started.
    if (argc > 1 && strcmp(argv[1], "ctl") == 0)
        return hswhost_ctl_client(argc - 2, argv + 2);
    static const struct option opts[] = {
        {"switch", required_argument, nullptr, 'C'},
        {"uplink", required_argument, nullptr, 'C'},
        {"vnic", required_argument, nullptr, 'C'},
        {"port-limit", required_argument, nullptr, 'C'},
        {"ctl", required_argument, nullptr, 'C'},
        {"module-dir", required_argument, nullptr, 'm'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int li = 0;
    for (int c; (c = getopt_long(argc, argv, "m:vh", opts, &li)) != -1;) {
        switch (c) {
        case 'C':
            if (hswhost_ctl_option(opts[li].name, optarg) != 1) {
                usage(stderr);
                return 2;
            }
            break;
        case 'm': module_dir = optarg; break;
        case 'v': hsw_hostlog_set_stderr(1); break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    // getopt_long() moves words that are not options to the end, so any left over show up here
    // wherever they were typed.
    if (optind != argc) {
        usage(stderr);
        return 2;
    }
    if (!module_dir)
        module_dir = hsw_loader_default_dir();

    // Signals are taken by sigwait() below; every thread inherits the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    if (hsw_hostlog_open() != 0) {
        fprintf(stderr, "hswhost: cannot open the host log %s: %m\n", hsw_hostlog_path());
        return 1;
    }
    hsw_hostlog_printf("hswhost: starting, host root %s", hsw_host_root());
    // Has to come before the load for the settings to apply to the modules' init functions.
    if (hsw_fault_load_env() != 0) {
        fprintf(stderr, "hswhost: malformed HSW_FAULTS\n");
        hsw_hostlog_printf("hswhost: malformed HSW_FAULTS, not started");
        return 2;
    }
    if (hsw_loader_load(module_dir, HSW_HOST_MODULES, HSW_HOST_NUM_MODULES) != 0) {
        hsw_hostlog_printf("hswhost: start failed");
        fprintf(stderr, "hswhost: start failed, see %s\n", hsw_hostlog_path());
        return 1;
    }
    // The options are applied only if the control side has started. On either failure the control
    // side is taken down before the modules are unloaded, the same order as in a normal stop.
    if (hswhost_ctl_start(hswhost_ctl_path()) != 0 || hswhost_ctl_apply_options() != 0) {
        hsw_hostlog_printf("hswhost: start failed");
        fprintf(stderr, "hswhost: start failed, see %s\n", hsw_hostlog_path());
        hswhost_ctl_stop();
        hswhost_ctl_teardown();
        hsw_loader_unload();
        return 1;
    }
    hsw_hostlog_printf("hswhost: up");
    printf("hswhost: up, root %s, log %s\n", hsw_host_root(), hsw_hostlog_path());
    // Pushes the line out at once when stdout is a pipe or a file, where it would otherwise stay
    // buffered.
    fflush(stdout);

    for (;;) {
        int sig = 0;
        if (sigwait(&stop, &sig) != 0)
            continue;
        hsw_hostlog_printf("hswhost: signal %d, unloading the modules", sig);
        hswhost_ctl_stop();
        hswhost_ctl_teardown();
        // Success is the one way out of this loop; a module in use leaves the modules loaded, and
        // the next signal repeats the whole sequence.
        if (hsw_loader_unload() == 0)
            break;
        hsw_hostlog_printf("hswhost: a module is in use; the host stays up (signal again to retry)");
        hswhost_ctl_start(hswhost_ctl_path());
    }
    hsw_hostlog_printf("hswhost: stopped");
    return 0;
}
