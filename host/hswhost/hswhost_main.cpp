// hswhost: the stand-in host. Starts a host under its host root, loads the
// kernel modules and unloads them on SIGTERM or SIGINT.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hswhost_ctl.h"
#include "dvs/dvs_prop.h"
#include "hswhost_loader.h"
#include "uw/host_root.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"

static void usage(FILE *f)
{
    fprintf(f,
            "usage: hswhost [-m DIR] [-v] [--switch ...] [--uplink ...] [--vnic ...] [--port-limit N] [--ctl PATH]\n"
            "       hswhost ctl [-r ROOT] [-t SECONDS] COMMAND...   (hswhost ctl help: the commands)\n"
            "  -m, --module-dir DIR  load the modules from DIR (default: %s)\n"
            "  -v, --verbose         copy the host log to stderr\n"
            "  --switch, --uplink, --vnic, --port-limit, --ctl: host control commands\n"
            "      run once the modules are loaded (see hswhost_ctl.h); \"hswhost ctl CMD\"\n"
            "      sends one to a running host\n"
            "The host root is $HSW_HOST_ROOT; $HSW_FAULTS arms fault injection.\n",
            hsw_loader_default_dir());
}

// The host root, owner-only: it holds the property store and the host log.
static int make_root(void)
{
    std::string root = hsw_host_root();
    for (size_t i = 1; i < root.size(); i++)
        if (root[i] == '/' && mkdir(root.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    struct stat st;
    if (stat(root.c_str(), &st) != 0)
        return -1;
    if (st.st_uid == geteuid() && (st.st_mode & 077) && chmod(root.c_str(), 0700) != 0)
        return -1;
    return 0;
}

// One host per root: a lock held while the host runs
// ("/var/run/hswhost.pid", the host's pid inside). The descriptor stays open.
static int take_root_lock(void)
{
    const char *lock = "/var/run/hswhost.pid";
    std::string path = hsw_host_path(lock);
    if (hsw_host_mkdirs(lock) != 0) {
        fprintf(stderr, "hswhost: cannot create %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fprintf(stderr, "hswhost: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = {};
        ssize_t n = pread(fd, pid, sizeof(pid) - 1, 0);
        while (n > 0 && (pid[n - 1] == '\n' || pid[n - 1] == ' '))
            pid[--n] = 0;
        fprintf(stderr, "hswhost: another host (pid %s) runs under the host root %s\n", n > 0 ? pid : "?",
                hsw_host_root());
        close(fd);
        return -1;
    }
    std::string me = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, me.data(), me.size(), 0) != (ssize_t)me.size())
        fprintf(stderr, "hswhost: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return fd;
}

// Every module file is there before anything loads.
static int check_modules(const char *dir)
{
    DIR *d = opendir(dir);
    if (!d) {
        fprintf(stderr, "hswhost: module folder %s: %s (build first, or give the folder with -m DIR)\n", dir,
                strerror(errno));
        return -1;
    }
    closedir(d);
    for (const char *m : HSW_HOST_MODULES) {
        std::string f = std::string(dir) + "/" + m + ".so";
        if (access(f.c_str(), R_OK) != 0) {
            fprintf(stderr, "hswhost: module %s: %s\n", f.c_str(), strerror(errno));
            return -1;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    const char *module_dir = nullptr;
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
        case 'C': {
            std::string why;
            if (hswhost_ctl_option(opts[li].name, optarg, &why) != 1) {
                fprintf(stderr, "hswhost: %s\n", why.c_str());
                return 2;
            }
            break;
        }
        case 'm': module_dir = optarg; break;
        case 'v': hsw_hostlog_set_stderr(1); break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    if (optind != argc) {
        fprintf(stderr, "hswhost: unexpected argument %s\n", argv[optind]);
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
    // A client that goes away before its answer is an error of that write,
    // not the end of the host.
    signal(SIGPIPE, SIG_IGN);

    if (make_root() != 0) {
        fprintf(stderr, "hswhost: cannot make the host root %s: %s\n", hsw_host_root(), strerror(errno));
        return 1;
    }
    if (take_root_lock() < 0)
        return 1;
    if (check_modules(module_dir) != 0)
        return 1;
    if (hsw_hostlog_open() != 0) {
        fprintf(stderr, "hswhost: cannot open the host log %s: %m\n", hsw_hostlog_path());
        return 1;
    }
    hsw_hostlog_printf("hswhost: starting, host root %s", hsw_host_root());
    dvs_prop_store_clean();
    if (hsw_fault_load_env() != 0) {
        fprintf(stderr, "hswhost: malformed HSW_FAULTS\n");
        hsw_hostlog_printf("hswhost: malformed HSW_FAULTS, not started");
        return 2;
    }
    if (hsw_loader_load(module_dir, HSW_HOST_MODULES, HSW_HOST_NUM_MODULES) != 0) {
        hsw_hostlog_printf("hswhost: start failed");
        fprintf(stderr, "hswhost: start failed: %s; see %s\n", hsw_loader_error(), hsw_hostlog_path());
        return 1;
    }
    bool served = hswhost_ctl_start(hswhost_ctl_path()) == 0;
    if (!served)
        fprintf(stderr, "hswhost: cannot serve the control socket %s: %s\n",
                hsw_host_path(hswhost_ctl_path()).c_str(), strerror(errno));
    if (!served || hswhost_ctl_apply_options() != 0) {
        hsw_hostlog_printf("hswhost: start failed");
        fprintf(stderr, "hswhost: start failed, see %s\n", hsw_hostlog_path());
        hswhost_ctl_stop();
        hswhost_ctl_teardown();
        hsw_loader_unload();
        return 1;
    }
    hsw_hostlog_printf("hswhost: up");
    printf("hswhost: up, root %s, log %s\n", hsw_host_root(), hsw_hostlog_path());
    fflush(stdout);

    for (;;) {
        int sig = 0;
        if (sigwait(&stop, &sig) != 0)
            continue;
        // A stop that cannot complete changes nothing: the openers that
        // hold a module are asked to close, and the host runs on.
        if (hsw_loader_ask_holders() > 0) {
            hsw_hostlog_printf("hswhost: signal %d: the modules are held; the host stays up and asks the "
                               "holders to close (signal again to retry)",
                               sig);
            continue;
        }
        hsw_hostlog_printf("hswhost: signal %d, unloading the modules", sig);
        hswhost_ctl_stop();
        hswhost_ctl_teardown();
        if (hsw_loader_unload() == 0)
            break;
        hsw_hostlog_printf("hswhost: a module is in use; the host stays up (signal again to retry)");
        hswhost_ctl_start(hswhost_ctl_path());
    }
    hsw_hostlog_printf("hswhost: stopped");
    return 0;
}
