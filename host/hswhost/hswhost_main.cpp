// hswhost: the stand-in host. Starts a host under its host root, loads the
// kernel modules and unloads them on SIGTERM or SIGINT.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Runs the host from start to stop, or acts as a control client when the first argument is "ctl".
// A start goes in a fixed order: options, blocked stop signals, host root, root lock, module
// files, host log, fault injection, modules, control socket, then the commands given as options.
// The main thread then sits in sigwait(). On a stop signal it asks the openers of module devices
// to close, waits for a bounded time, ends the opens that are left, stops the control side and
// unloads the modules. The host exits with 2 for bad arguments or fault settings, 1 for other
// failures.
static void usage(FILE *f)
{
    fprintf(f,
            "usage: hswhost [-m DIR] [-v] [--switch ...] [--uplink ...] [--vnic ...] [--port-limit N] [--ctl PATH]\n"
            "               [--stop-wait SECONDS]\n"
            "       hswhost ctl [-r ROOT] [-t SECONDS] COMMAND...   (hswhost ctl help: the commands)\n"
            "  -m, --module-dir DIR  load the modules from DIR (default: %s)\n"
            "  -v, --verbose         copy the host log to stderr\n"
            "  --stop-wait SECONDS   after a stop signal, wait at most SECONDS (default %u)\n"
            "                        for the openers of the modules' devices to close; then\n"
            "                        close them and unload anyway\n"
            "  -h, --help, help      this text\n"
            "  --switch, --uplink, --vnic, --port-limit, --ctl: host control commands\n"
            "      run once the modules are loaded (see hswhost_ctl.h); \"hswhost ctl CMD\"\n"
            "      sends one to a running host\n"
            "The host root is $HSW_HOST_ROOT; $HSW_FAULTS arms fault injection.\n",
            hsw_loader_default_dir(), HSW_HOST_STOP_WAIT_DEFAULT);
}

// After a stop signal, how long the host waits for the openers it asked to
// close before it ends their opens itself (--stop-wait).
static unsigned stop_wait_s = HSW_HOST_STOP_WAIT_DEFAULT;

// Waits until no opener holds a module, a further stop signal comes or the
// bound passes: the opens still held then.
static unsigned wait_for_holders(const sigset_t *stop, unsigned seconds)
{
    // The deadline is on the monotonic clock, so setting the system time neither shortens nor
    // stretches the wait.
    struct timespec now, until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    for (;;) {
        // The opens are counted before the deadline is tested, so a close that comes just in time
        // still gives 0. With a bound of 0 seconds the first pass already returns the count.
        unsigned held = hsw_loader_holders();
        if (held == 0)
            return 0;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec))
            return held;
        // A close is noticed within a tick; a second signal ends the wait.
        struct timespec tick = {0, 20 * 1000 * 1000};
        // Sleeps for up to 20 ms and picks up a stop signal in the same call. This relies on
        // main() having blocked the signals in the set; a timeout returns -1 and the loop goes
        // round again.
        int sig = sigtimedwait(stop, nullptr, &tick);
        if (sig > 0) {
            hsw_hostlog_printf("hswhost: signal %d during the stop: the opens are not waited for", sig);
            return hsw_loader_holders();
        }
    }
}

// The host root, owner-only: it holds the property store and the host log.
static int make_root(void)
{
    // Creates the parents one prefix at a time, starting at index 1 to pass over the leading
    // slash. For "/a/b/c" that makes "/a" and "/a/b" with mode 0755, then "/a/b/c" itself with
    // 0700. A folder that already exists is accepted.
    std::string root = hsw_host_root();
    for (size_t i = 1; i < root.size(); i++)
        if (root[i] == '/' && mkdir(root.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    struct stat st;
    if (stat(root.c_str(), &st) != 0)
        return -1;
    // mkdir() leaves the mode of an existing folder alone, so a root owned by this user that has
    // any group or other bits is narrowed here: 0755 becomes 0700.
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
    // The file is opened without O_TRUNC because another host may hold the lock, and its pid has
    // to stay readable for the message below.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fprintf(stderr, "hswhost: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    // LOCK_NB makes a second host fail at once instead of queueing behind the first.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = {};
        // One byte of the zeroed buffer is left unread, so the text stays terminated. The trailing
        // newline is cut off for the message, and an empty or unreadable file shows as "?".
        ssize_t n = pread(fd, pid, sizeof(pid) - 1, 0);
        while (n > 0 && (pid[n - 1] == '\n' || pid[n - 1] == ' '))
            pid[--n] = 0;
        fprintf(stderr, "hswhost: another host (pid %s) runs under the host root %s\n", n > 0 ? pid : "?",
                hsw_host_root());
        close(fd);
        return -1;
    }
    std::string me = std::to_string(getpid()) + "\n";
    // The old pid is cleared only now that the lock is held. A failed write is reported but does
    // not stop the host, since the lock and not the text keeps a second host out.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, me.data(), me.size(), 0) != (ssize_t)me.size())
        fprintf(stderr, "hswhost: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return fd;
}

// Every module file is there before anything loads.
static int check_modules(const char *dir)
{
    // Opening the folder first gives a missing folder its own message, instead of one about the
    // first module in it.
    DIR *d = opendir(dir);
    if (!d) {
        fprintf(stderr, "hswhost: module folder %s: %s (build first, or give the folder with -m DIR)\n", dir,
                strerror(errno));
        return -1;
    }
    closedir(d);
    for (const char *m : HSW_HOST_MODULES) {
        std::string f = std::string(dir) + "/" + m + ".so";
        // This tests only that the file can be read; the load can still fail later on its contents
        // or its init.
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
    // The client leaves before any host setup, so it takes no root lock and can run beside a host
    // that holds it. With "ctl" alone it is passed a count of 0.
    if (argc > 1 && strcmp(argv[1], "ctl") == 0)
        return hswhost_ctl_client(argc - 2, argv + 2);
    // The bare word counts as help only when it is the sole argument; with more words it ends up
    // as an unexpected argument below.
    if (argc == 2 && strcmp(argv[1], "help") == 0) {
        usage(stdout);
        return 0;
    }
    static const struct option opts[] = {
        {"switch", required_argument, nullptr, 'C'},
        {"uplink", required_argument, nullptr, 'C'},
        {"vnic", required_argument, nullptr, 'C'},
        {"port-limit", required_argument, nullptr, 'C'},
        {"ctl", required_argument, nullptr, 'C'},
        {"module-dir", required_argument, nullptr, 'm'},
        {"verbose", no_argument, nullptr, 'v'},
        {"stop-wait", required_argument, nullptr, 'W'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long() sets this index for long options only. That is enough for 'C', which has no
    // short form in "m:vh", and it tells the five options sharing that value apart.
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
        case 'W': {
            char *end = nullptr;
            errno = 0;
            unsigned long v = strtoul(optarg, &end, 10);
            // Each test covers a case strtoul() lets through: errno catches overflow, *end catches
            // trailing text as in "10s", !*optarg catches an empty argument, and the '-' test
            // catches negative numbers, which would wrap to large unsigned ones. 0 is valid and
            // means no waiting.
            if (errno || !end || *end || !*optarg || optarg[0] == '-' || v > HSW_HOST_STOP_WAIT_MAX) {
                fprintf(stderr, "hswhost: --stop-wait takes 0 to %u seconds, not %s\n", HSW_HOST_STOP_WAIT_MAX,
                        optarg);
                return 2;
            }
            stop_wait_s = (unsigned)v;
            break;
        }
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

    // The root comes before the lock because the lock file lies under it.
    if (make_root() != 0) {
        fprintf(stderr, "hswhost: cannot make the host root %s: %s\n", hsw_host_root(), strerror(errno));
        return 1;
    }
    // The returned descriptor is not kept: it stays open until the process exits, and the lock
    // goes with it. Taking the lock this early makes a second host leave before it opens the log
    // or reaches the property store.
    if (take_root_lock() < 0)
        return 1;
    // The host log is not open yet, so a failure up to this point is reported on stderr only.
    if (check_modules(module_dir) != 0)
        return 1;
    if (hsw_hostlog_open() != 0) {
        fprintf(stderr, "hswhost: cannot open the host log %s: %m\n", hsw_hostlog_path());
        return 1;
    }
    hsw_hostlog_printf("hswhost: starting, host root %s", hsw_host_root());
    dvs_prop_store_clean();
    // Read before the load, so that the settings are in place when the modules' init functions
    // run.
    if (hsw_fault_load_env() != 0) {
        fprintf(stderr, "hswhost: malformed HSW_FAULTS\n");
        hsw_hostlog_printf("hswhost: malformed HSW_FAULTS, not started");
        return 2;
    }
    // No unload follows a failure here, as the loader itself takes back the modules this call had
    // loaded.
    if (hsw_loader_load(module_dir, HSW_HOST_MODULES, HSW_HOST_NUM_MODULES) != 0) {
        hsw_hostlog_printf("hswhost: start failed");
        fprintf(stderr, "hswhost: start failed: %s; see %s\n", hsw_loader_error(), hsw_hostlog_path());
        return 1;
    }
    bool served = hswhost_ctl_start(hswhost_ctl_path()) == 0;
    if (!served)
        fprintf(stderr, "hswhost: cannot serve the control socket %s: %s\n",
                hsw_host_path(hswhost_ctl_path()).c_str(), strerror(errno));
    // The commands from the options are skipped when the socket could not be served. Either
    // failure undoes the start in the order a normal stop uses: control side first, modules last.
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
    // Without the flush the line would sit in the buffer when stdout is a pipe or a file, and a
    // process waiting for it would not see that the host is up.
    fflush(stdout);

    for (;;) {
        int sig = 0;
        if (sigwait(&stop, &sig) != 0)
            continue;
        // The openers that hold a module are asked to close; the stop goes
        // on once the last has closed, or after the wait with their opens
        // ended by the host.
        if (hsw_loader_ask_holders() > 0) {
            hsw_hostlog_printf("hswhost: signal %d: the modules are held; the holders are asked to close, the "
                               "host waits up to %u s for them",
                               sig, stop_wait_s);
            // The control side is still running during this wait; it is stopped only after the
            // holders have been dealt with.
            if (unsigned held = wait_for_holders(&stop, stop_wait_s); held > 0) {
                hsw_hostlog_printf("hswhost: %u opens still held: the host closes them", held);
                hsw_loader_end_holders();
            }
        }
        hsw_hostlog_printf("hswhost: signal %d, unloading the modules", sig);
        hswhost_ctl_stop();
        hswhost_ctl_teardown();
        // The result of ending the opens is not looked at above; this call decides. If a module
        // still has users the process exits with 1 and the modules loaded.
        if (hsw_loader_unload() == 0)
            break;
        hsw_hostlog_printf("hswhost: a module is still in use; the host stops without unloading it");
        return 1;
    }
    hsw_hostlog_printf("hswhost: stopped");
    return 0;
}
