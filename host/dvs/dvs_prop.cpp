// The host's distributed-switch property store: registrations of the
// modules' handlers, the values kept per switch and per port (durable, one
// file per key), deliveries of kept values, polls after a port's change
// notification, and the management plane's calls.
#include "dvs/dvs_prop.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "dvs/dvs_internal.h"
#include "uw/host_root.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_pcpu.h"

// Keeps property values for switches and ports, and moves them between the management calls, the
// handlers that modules register, and the store. A management set takes the portset, runs the
// key's handler if there is one, and writes the value only when that returned VMK_OK. Registering
// a key queues the values already kept to one worker thread, which reads them and passes them to
// the set handler marked as restored; a port poll goes the other way and writes what the handlers
// report. prop_reg_lock guards registrations and their call counts, prop_file_lock the volatile
// values and file writers, prop_misc_lock the counters and status records. Handlers run with none
// of these three locks held.
struct vmk_VDSClientInt {
    std::string ps;
    std::string key;
    bool port_scope = false;
    // Copied from the caller's isVolatile and read only to decide whether volatileState may be
    // called. Where a value is stored depends on the text of the key, through
    // dvs_prop_key_volatile, and not on this flag.
    bool is_volatile = false;
    vmk_VDSPortsetPropOps psops = {};
    vmk_VDSPortPropOps portops = {};
    // The module that was current at registration. Its handlers run later under this ID, whichever
    // thread or caller triggers them.
    vmk_ModuleID module = 0;
    // Under prop_reg_lock.
    bool dead = false;
    // Calls begun by dvs_prop_call_begin and not yet ended. The record must not be deleted while
    // another thread's call is still counted here.
    uint32_t inflight = 0;
};

namespace {

// --- Names and files ------------------------------------------------------------

bool dvs_prop_key_ok(const char *key)
{
    if (!key || !key[0])
        return false;
    // strnlen stops at the limit, so a key with no terminator within VMK_VDS_PROP_KEY_MAX bytes is
    // refused without reading further. The longest accepted key has VMK_VDS_PROP_KEY_MAX - 1
    // characters.
    size_t n = strnlen(key, VMK_VDS_PROP_KEY_MAX);
    if (n >= VMK_VDS_PROP_KEY_MAX)
        return false;
    // Only bytes 0x21 to 0x7e pass, so spaces, control characters and non-ASCII bytes are refused.
    // A slash does pass, and dvs_prop_enc is what keeps it from acting as a path separator.
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)key[i] <= ' ' || (unsigned char)key[i] >= 0x7f)
            return false;
    return true;
}

// A key counts as volatile when ".volatile." stands anywhere in it, both dots included:
// "a.volatile.b" lives in memory, while "volatile.b" goes to a file. Write, read and remove must
// all decide by this same test, or a value would be stored in one place and looked up in the
// other.
bool dvs_prop_key_volatile(const std::string &key)
{
    return key.find(".volatile.") != std::string::npos;
}

// A file name for any text: letters, digits, '-', '_' and '.' stay, every
// other byte (and a leading dot) becomes %XX.
std::string dvs_prop_enc(const std::string &s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        // A leading dot is encoded, so ".x" becomes "%2Ex". This keeps "." and ".." from ever
        // being produced and leaves names that begin with a dot to the temporary files. '%' itself
        // is encoded as "%25", which is what makes decoding unambiguous.
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || (c == '.' && i != 0);
        if (keep) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out.empty() ? std::string("%00") : out;
}

int dvs_prop_hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Undoes dvs_prop_enc. A '%' without two hex digits after it is kept as it stands, so "%zz" and a
// trailing "%4" come back unchanged.
std::string dvs_prop_dec(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = dvs_prop_hexval(s[i + 1]), lo = dvs_prop_hexval(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += (char)(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Host paths of the folders.
std::string dvs_prop_portset_dir(const std::string &ps)
{
    return std::string(DVS_PROP_DIR) + "/" + dvs_prop_enc(ps) + "/portset";
}

std::string dvs_prop_port_dir(const std::string &ps, const std::string &port)
{
    return std::string(DVS_PROP_DIR) + "/" + dvs_prop_enc(ps) + "/port/" + dvs_prop_enc(port);
}

// Serialises writers; readers see a whole file either way.
std::mutex prop_file_lock;
// Values of volatile keys, by "<folder>/<key>".
std::map<std::string, std::string> prop_volatile;

VMK_ReturnStatus dvs_prop_errno_status(int e)
{
    switch (e) {
    case ENOENT: return VMK_NOT_FOUND;
    case ENOMEM: return VMK_NO_MEMORY;
    case ENOSPC: case EDQUOT: return VMK_NO_RESOURCES;
    default: return VMK_FAILURE;
    }
}

// Creates each missing folder along the path. The search starts one past the previous slash, so
// for "/a/b" the first round makes "/a", and the second finds no further slash and makes "/a/b". A
// folder that exists already is no error; on failure errno is left for the caller to translate.
int dvs_prop_mkdir_p(const std::string &real)
{
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = real.find('/', pos + 1);
        cur = real.substr(0, pos);
        if (cur.empty())
            continue;
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    return 0;
}

// fsync on a file does not cover its entry in the folder, so a rename or unlink needs the folder
// synced as well.
void dvs_prop_fsync_dir(const std::string &real_dir)
{
    int fd = open(real_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Replaces the value of one key as a whole. A durable value is written to a temporary file, synced
// and then renamed over the old one, so a failure before the rename leaves the earlier value in
// place. Volatile keys only update the map.
VMK_ReturnStatus dvs_prop_file_write(const std::string &dir, const std::string &key, const void *data,
                                     uint32_t length)
{
    if (dvs_prop_key_volatile(key)) {
        std::lock_guard<std::mutex> g(prop_file_lock);
        prop_volatile[dir + "/" + key].assign(static_cast<const char *>(data), length);
        return VMK_OK;
    }
    std::string real_dir = hsw_host_path(dir.c_str());
    std::string real = real_dir + "/" + dvs_prop_enc(key);
    std::lock_guard<std::mutex> g(prop_file_lock);
    if (dvs_prop_mkdir_p(real_dir) != 0)
        return dvs_prop_errno_status(errno);
    // Changed only under prop_file_lock, so it needs no atomic. Together with the pid it gives
    // each write its own name, and O_EXCL below refuses a name that is already there.
    static uint64_t seq;
    // The temporary file lies in the same folder as its target, because rename replaces atomically
    // only within one file system. dvs_prop_clean_dir parses the pid back out of this name, so the
    // two must change together.
    std::string tmp = real_dir + "/.tmp." + std::to_string(getpid()) + "." + std::to_string(++seq);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return dvs_prop_errno_status(errno);
    const char *p = static_cast<const char *>(data);
    uint32_t left = length;
    while (left) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take only part of the data, in which case the loop goes on with the rest. A
        // return of zero sets no errno, so it is turned into EIO; otherwise the loop could spin
        // forever.
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            close(fd);
            unlink(tmp.c_str());
            return dvs_prop_errno_status(e);
        }
        p += n;
        left -= (uint32_t)n;
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return dvs_prop_errno_status(e);
    }
    if (rename(tmp.c_str(), real.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return dvs_prop_errno_status(e);
    }
    dvs_prop_fsync_dir(real_dir);
    return VMK_OK;
}

// Durable reads take no lock: once the file is open, a rename by a writer does not disturb it, so
// the reader gets either the old value or the new one whole. Volatile values do need the lock, as
// the map entry is changed in place.
VMK_ReturnStatus dvs_prop_file_read(const std::string &dir, const std::string &key, std::string *out)
{
    if (dvs_prop_key_volatile(key)) {
        std::lock_guard<std::mutex> g(prop_file_lock);
        auto it = prop_volatile.find(dir + "/" + key);
        if (it == prop_volatile.end())
            return VMK_NOT_FOUND;
        *out = it->second;
        return VMK_OK;
    }
    std::string real = hsw_host_path(dir.c_str()) + "/" + dvs_prop_enc(key);
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return dvs_prop_errno_status(errno);
    out->clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            return dvs_prop_errno_status(e);
        }
        if (n == 0)
            break;
        out->append(buf, (size_t)n);
        // Checked after each chunk, so an oversized file is given up early instead of being read
        // to its end. A value of exactly VMK_VDS_PROP_VALUE_MAX bytes is still accepted.
        if (out->size() > VMK_VDS_PROP_VALUE_MAX) {
            close(fd);
            return VMK_FAILURE;
        }
    }
    close(fd);
    return VMK_OK;
}

// Removing a key that has no value succeeds, so a clear can be repeated.
VMK_ReturnStatus dvs_prop_file_remove(const std::string &dir, const std::string &key)
{
    std::lock_guard<std::mutex> g(prop_file_lock);
    if (dvs_prop_key_volatile(key)) {
        prop_volatile.erase(dir + "/" + key);
        return VMK_OK;
    }
    std::string real_dir = hsw_host_path(dir.c_str());
    if (unlink((real_dir + "/" + dvs_prop_enc(key)).c_str()) != 0 && errno != ENOENT)
        return dvs_prop_errno_status(errno);
    dvs_prop_fsync_dir(real_dir);
    return VMK_OK;
}

// Joins the volatile keys held in memory with the names of the files in the folder. The set gives
// a sorted list without duplicates, and a folder that cannot be opened simply adds nothing.
std::vector<std::string> dvs_prop_file_keys(const std::string &dir)
{
    std::set<std::string> keys;
    {
        std::lock_guard<std::mutex> g(prop_file_lock);
        std::string prefix = dir + "/";
        for (auto &kv : prop_volatile)
            if (kv.first.compare(0, prefix.size(), prefix) == 0)
                keys.insert(kv.first.substr(prefix.size()));
    }
    std::string real_dir = hsw_host_path(dir.c_str());
    if (DIR *d = opendir(real_dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // Encoded keys never begin with a dot, so this drops ".", ".." and temporary files
            // without hiding a real key.
            if (n.empty() || n[0] == '.')
                continue;
            keys.insert(dvs_prop_dec(n));
        }
        closedir(d);
    }
    return std::vector<std::string>(keys.begin(), keys.end());
}

// The temporary files of writes that never finished (a host killed
// between write and rename): ".tmp.<pid>.<n>" of a process that is gone,
// or of this one (none is in flight while the file lock is held).
unsigned dvs_prop_clean_dir(const std::string &real_dir, int depth)
{
    unsigned n = 0;
    DIR *d = opendir(real_dir.c_str());
    if (!d)
        return 0;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = real_dir + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so the walk neither descends through a link nor
        // removes one.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth > 0)
                n += dvs_prop_clean_dir(path, depth - 1);
            continue;
        }
        if (!S_ISREG(st.st_mode) || name.compare(0, 5, ".tmp.") != 0)
            continue;
        long pid = strtol(name.c_str() + 5, nullptr, 10);
        // Signal 0 only tests for the process. EPERM also means that it exists, so its file may
        // belong to a write in progress and is left alone. For ".tmp.123.4" the pid tested is 123;
        // a name that yields no positive pid is removed without the test.
        if (pid > 0 && pid != getpid() && (kill((pid_t)pid, 0) == 0 || errno == EPERM))
            continue;
        if (unlink(path.c_str()) == 0)
            n++;
    }
    closedir(d);
    return n;
}

// --- Ports -----------------------------------------------------------------------

struct dvs_prop_port_ref {
    // The shared pointer keeps the port object alive while the reference is in use, even if the
    // port is taken out of the registry meanwhile.
    std::shared_ptr<dvs_port> port;
    std::string ps;
    std::string dir;
};

bool dvs_prop_port_ref_get(vmk_SwitchPortID id, dvs_prop_port_ref *ref)
{
    std::shared_ptr<dvs_port> p = dvs_port_lookup(id);
    if (!p || !p->ps)
        return false;
    ref->port = p;
    ref->ps = p->ps->name;
    // Values are filed under the dvport, not the port ID, so a later port with another ID but the
    // same dvport finds them again. A port without one is filed by name: "p1" gives the folder
    // "name%3Ap1" once encoded.
    std::string who = p->dvport.empty() ? "name:" + p->name : p->dvport;
    ref->dir = dvs_prop_port_dir(ref->ps, who);
    return true;
}

// A portset being destroyed counts as not found, so no new work starts on it. This takes
// dvs_registry_lock, a plain mutex, so the caller must not already hold it.
vmk_Portset *dvs_prop_portset_find(const std::string &name)
{
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    vmk_Portset *ps = dvs_portset_lookup(name.c_str());
    return ps && !ps->destroying ? ps : nullptr;
}

// --- Registrations ---------------------------------------------------------------

std::mutex prop_reg_lock;
std::condition_variable prop_reg_cv;
// Holds one registration for each pair of switch and key. The scope is not part of the pair, so a
// key registered for the portset cannot also be registered for ports of the same switch.
std::map<std::pair<std::string, std::string>, vmk_VDSClientInt *> prop_regs;
// The calls this thread is inside, innermost last, with one entry for each nested call.
// dvs_prop_unregister uses it to tell its own calls from those of other threads.
thread_local std::vector<vmk_VDSClientInt *> prop_calls_here;

// Finds the registrant and counts a call against it in one locked step, so an unregistration
// either comes first and hides the record or waits for this call. A key registered in the other
// scope gives null, as if nobody had registered it. A non-null result must be handed to
// dvs_prop_call_end on the same thread, since the call is also noted in a thread-local list.
vmk_VDSClientInt *dvs_prop_call_begin(const std::string &ps, const std::string &key, bool port_scope)
{
    std::lock_guard<std::mutex> g(prop_reg_lock);
    auto it = prop_regs.find({ps, key});
    if (it == prop_regs.end() || it->second->dead || it->second->port_scope != port_scope)
        return nullptr;
    it->second->inflight++;
    prop_calls_here.push_back(it->second);
    return it->second;
}

// The record must not be used after this returns, because an unregistration waiting for the count
// may then delete it.
void dvs_prop_call_end(vmk_VDSClientInt *r)
{
    std::lock_guard<std::mutex> g(prop_reg_lock);
    r->inflight--;
    for (auto it = prop_calls_here.rbegin(); it != prop_calls_here.rend(); ++it)
        if (*it == r) {
            // Searches from the back and removes a single entry, as a nested call may have listed
            // the same record twice. std::next(it).base() is the forward iterator to the element
            // that the reverse iterator points at.
            prop_calls_here.erase(std::next(it).base());
            break;
        }
    prop_reg_cv.notify_all();
}

// Holds the portset mutably, then finds the registrant of the key (null
// when there is none) and runs call(r) on a CPU, as the registrant, and
// after(st) with the portset still held (the file work, so that the order
// of the values kept is the order the handlers saw them). The portset is
// taken before the registrant is counted busy: an unregistration made
// with the portset held waits for calls in flight, and a call that has
// been counted must never be waiting for the portset.
template <typename Call, typename After>
VMK_ReturnStatus dvs_prop_with_client(vmk_Portset *ps, const std::string &psName, const std::string &key,
                                      bool port_scope, Call call, After after)
{
    VMK_ReturnStatus st = dvs_portset_acquire(ps, VMK_PORTSET_HANDLE_MUTABLE);
    if (st != VMK_OK)
        return st;
    vmk_VDSClientInt *r = dvs_prop_call_begin(psName, key, port_scope);
    st = VMK_OK;
    if (r) {
        hsw_cpu_run_begin();
        {
            hsw_module_scope scope(r->module);
            st = call(r);
        }
        hsw_cpu_run_end();
        dvs_prop_call_end(r);
    }
    // With no registrant st is still VMK_OK, so the after step runs and a value can be kept for a
    // key nobody has registered yet. The call has already ended here, so after may test r for null
    // but must not read through it.
    st = after(r, st);
    dvs_portset_release(ps);
    return st;
}

VMK_ReturnStatus dvs_prop_register(vmk_VDSClientHandle *handle, const char *psName, const char *key,
                                   vmk_VDSClientInt *r);

// --- Deliveries --------------------------------------------------------------------

struct dvs_prop_job {
    bool port = false;
    std::string ps;
    std::string key;                 // portset job
    vmk_SwitchPortID port_id = 0;    // port job
    std::set<std::string> keys;      // port job
};

struct dvs_prop_worker {
    std::mutex lock;
    std::condition_variable cv;
    std::condition_variable idle_cv;
    std::deque<dvs_prop_job> jobs;
    // True while a job that has left the queue is still being delivered. An empty queue alone does
    // not mean that the deliveries are finished.
    bool running_job = false;
    bool stop = false;
    std::thread thread;

    // The lock is released before the join, as the worker needs it to see stop. A delivery in
    // progress is finished first, while jobs still queued are dropped.
    ~dvs_prop_worker()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
        }
        cv.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

dvs_prop_worker &dvs_prop_worker_get()
{
    static dvs_prop_worker w;
    return w;
}

void dvs_prop_deliver_portset(const dvs_prop_job &j)
{
    vmk_Portset *ps = dvs_prop_portset_find(j.ps);
    if (!ps)
        return;
    std::string value;
    if (dvs_prop_file_read(dvs_prop_portset_dir(j.ps), j.key, &value) != VMK_OK)
        return;
    VMK_ReturnStatus st = dvs_prop_with_client(
        ps, j.ps, j.key, false,
        [&](vmk_VDSClientInt *r) -> VMK_ReturnStatus {
            // A registrant without a set handler counts as having accepted the value.
            if (!r->psops.set)
                return VMK_OK;
            return r->psops.set(ps, j.key.c_str(), value.data(), (uint32_t)value.size(),
                                VMK_VDS_PROP_FLAG_RESTORED);
        },
        [](vmk_VDSClientInt *, VMK_ReturnStatus s) { return s; });
    if (st != VMK_OK)
        hsw_hostlog_printf("dvs: switch %s refused its kept %s: %s", j.ps.c_str(), j.key.c_str(),
                           vmk_StatusToString(st));
}

// Delivers each kept key of one port, taking and releasing the portset for each key. The worker
// runs this for queued jobs, and dvs_prop_first_look calls it directly on its caller's thread.
void dvs_prop_deliver_port(const dvs_prop_job &j)
{
    dvs_prop_port_ref ref;
    // The job may have waited in the queue, so the port is looked up again and must still belong
    // to the switch it was queued for.
    if (!dvs_prop_port_ref_get(j.port_id, &ref) || ref.ps != j.ps)
        return;
    vmk_Portset *ps = dvs_prop_portset_find(j.ps);
    if (!ps)
        return;
    for (const std::string &key : j.keys) {
        std::string value;
        if (dvs_prop_file_read(ref.dir, key, &value) != VMK_OK)
            continue;
        VMK_ReturnStatus st = dvs_prop_with_client(
            ps, j.ps, key, true,
            [&](vmk_VDSClientInt *r) -> VMK_ReturnStatus {
                // Looked up once more with the portset held, since the port can have gone while
                // this thread waited for it.
                if (!r->portops.set || !dvs_port_lookup(j.port_id))
                    return VMK_OK;
                return r->portops.set(nullptr, j.port_id, key.c_str(), value.data(), (uint32_t)value.size(),
                                      VMK_VDS_PROP_FLAG_RESTORED);
            },
            [](vmk_VDSClientInt *, VMK_ReturnStatus s) { return s; });
        // A refusal is only logged. The kept value stays in the store and the remaining keys are
        // still delivered.
        if (st != VMK_OK)
            hsw_hostlog_printf("dvs: port %u refused its kept %s: %s", j.port_id, key.c_str(),
                               vmk_StatusToString(st));
    }
}

void dvs_prop_worker_main()
{
    dvs_prop_worker &w = dvs_prop_worker_get();
    std::unique_lock<std::mutex> g(w.lock);
    for (;;) {
        w.cv.wait(g, [&] { return w.stop || !w.jobs.empty(); });
        // Tested before the queue, so a stop wins over waiting jobs.
        if (w.stop)
            return;
        dvs_prop_job j = std::move(w.jobs.front());
        w.jobs.pop_front();
        // Set before the lock is released; otherwise dvs_prop_sync could find an empty queue and
        // return while this job was still to be delivered. The lock is dropped for the delivery
        // itself, so a handler can queue more work.
        w.running_job = true;
        g.unlock();
        if (j.port)
            dvs_prop_deliver_port(j);
        else
            dvs_prop_deliver_portset(j);
        g.lock();
        w.running_job = false;
        if (w.jobs.empty())
            w.idle_cv.notify_all();
    }
}

void dvs_prop_queue(dvs_prop_job j)
{
    dvs_prop_worker &w = dvs_prop_worker_get();
    std::lock_guard<std::mutex> g(w.lock);
    if (w.stop)
        return;
    if (j.port) {
        // One queued delivery per port collects its keys.
        for (dvs_prop_job &q : w.jobs)
            if (q.port && q.port_id == j.port_id && q.ps == j.ps) {
                q.keys.insert(j.keys.begin(), j.keys.end());
                return;
            }
    }
    w.jobs.push_back(std::move(j));
    // The thread starts with the first job. It blocks on the lock held here until this function
    // returns, so it finds the job already queued.
    if (!w.thread.joinable())
        w.thread = std::thread(dvs_prop_worker_main);
    w.cv.notify_all();
}

// Takes ownership of r: every failure path deletes it, and on success the map holds it until
// dvs_prop_unregister. The handle is written only on success. Values already kept are queued for
// the worker, so this can return before the set handler has seen them.
VMK_ReturnStatus dvs_prop_register(vmk_VDSClientHandle *handle, const char *psName, const char *key,
                                   vmk_VDSClientInt *r)
{
    if (!handle || !psName || !dvs_prop_key_ok(key)) {
        delete r;
        return VMK_BAD_PARAM;
    }
    if (!dvs_prop_portset_find(psName)) {
        delete r;
        return VMK_NOT_FOUND;
    }
    r->ps = psName;
    r->key = key;
    r->module = vmk_ModuleCurrentID;
    {
        std::lock_guard<std::mutex> g(prop_reg_lock);
        auto k = std::make_pair(r->ps, r->key);
        if (prop_regs.count(k)) {
            delete r;
            return VMK_EXISTS;
        }
        prop_regs[k] = r;
    }
    *handle = r;
    // Deliver what the host keeps.
    if (!r->port_scope) {
        // Read only to learn whether there is something to deliver. The worker reads the value
        // afresh when the job runs.
        std::string v;
        if (dvs_prop_file_read(dvs_prop_portset_dir(r->ps), r->key, &v) == VMK_OK) {
            dvs_prop_job j;
            j.ps = r->ps;
            j.key = r->key;
            dvs_prop_queue(std::move(j));
        }
    } else {
        // The IDs are collected first, so that the file reads below do not run under
        // dvs_registry_lock. A port may disappear in between, in which case dvs_prop_port_ref_get
        // fails and it is skipped.
        std::vector<vmk_SwitchPortID> ports;
        {
            std::lock_guard<std::mutex> g(dvs_registry_lock);
            for (auto &kv : dvs_ports)
                if (kv.second->ps && kv.second->ps->name == r->ps && !kv.second->internal)
                    ports.push_back(kv.first);
        }
        for (vmk_SwitchPortID id : ports) {
            dvs_prop_port_ref ref;
            std::string v;
            if (!dvs_prop_port_ref_get(id, &ref) || dvs_prop_file_read(ref.dir, r->key, &v) != VMK_OK)
                continue;
            dvs_prop_job j;
            j.port = true;
            j.ps = r->ps;
            j.port_id = id;
            j.keys.insert(r->key);
            dvs_prop_queue(std::move(j));
        }
    }
    return VMK_OK;
}

// Hides the registration, then waits until no other thread is in one of its handlers, so that
// after a successful return from outside a handler none of them is running or will be called
// through this registration.
VMK_ReturnStatus dvs_prop_unregister(vmk_VDSClientHandle handle, bool port_scope)
{
    if (!handle || handle->port_scope != port_scope)
        return VMK_BAD_PARAM;
    std::unique_lock<std::mutex> g(prop_reg_lock);
    auto it = prop_regs.find({handle->ps, handle->key});
    if (it == prop_regs.end() || it->second != handle)
        return VMK_NOT_FOUND;
    // Erased before the wait, so no new call can begin and the count can only fall.
    prop_regs.erase(it);
    handle->dead = true;
    uint32_t mine = 0;
    for (vmk_VDSClientInt *c : prop_calls_here)
        if (c == handle)
            mine++;
    // Calls made by this thread cannot end while it waits here, so they are left out of the wait.
    // With two calls in flight, one of them ours, mine is 1 and the wait ends when the count drops
    // from 2 to 1. The wait releases prop_reg_lock, which dvs_prop_call_end needs.
    prop_reg_cv.wait(g, [&] { return handle->inflight == mine; });
    if (mine == 0) {
        delete handle;
    }
    // A handler unregistering its own key: the record is left for the
    // call to finish with (a few bytes, once).
    return VMK_OK;
}

// Polls the port's registered keys and keeps what they report present. The
// caller holds the portset mutably.
VMK_ReturnStatus dvs_prop_poll_port(const dvs_prop_port_ref &ref)
{
    // The keys are copied out because handlers must not run under prop_reg_lock. One may be
    // unregistered before its turn, so dvs_prop_call_begin looks each up again. It is called
    // directly, as dvs_prop_with_client would take the portset a second time.
    std::vector<std::string> keys;
    {
        std::lock_guard<std::mutex> g(prop_reg_lock);
        for (auto &kv : prop_regs)
            if (kv.first.first == ref.ps && kv.second->port_scope && !kv.second->dead)
                keys.push_back(kv.first.second);
    }
    VMK_ReturnStatus result = VMK_OK;
    vmk_SwitchPortID port = ref.port->id;
    for (const std::string &key : keys) {
        vmk_VDSClientInt *r = dvs_prop_call_begin(ref.ps, key, true);
        if (!r)
            continue;
        if (r->portops.poll && r->portops.get) {
            hsw_cpu_run_begin();
            hsw_module_scope scope(r->module);
            uint32_t size = 0;
            // A size above the limit is skipped like a key that reports nothing. A size of 0 is
            // valid and keeps an empty value.
            if (r->portops.poll(nullptr, port, key.c_str(), &size) && size <= VMK_VDS_PROP_VALUE_MAX) {
                std::string buf(size, '\0');
                VMK_ReturnStatus st = r->portops.get(nullptr, port, key.c_str(), buf.data(), size, 0);
                if (st == VMK_OK) {
                    VMK_ReturnStatus ws = dvs_prop_file_write(ref.dir, key, buf.data(), size);
                    // A failed write does not stop the loop: the other keys are still polled, and
                    // the last write error is returned. A get that fails leaves the kept value as
                    // it was and does not affect the result.
                    if (ws != VMK_OK)
                        result = ws;
                }
            }
            hsw_cpu_run_end();
        }
        dvs_prop_call_end(r);
    }
    return result;
}

// Per-switch records of the host.
struct dvs_prop_switch_rec {
    uint32_t status = 0;
    std::string status_text;
    // Tells a reported status from a record that exists only because vmk_PortsetNotifyChange
    // counted a change in it. Without it, such a switch would seem to have reported status 0.
    bool status_set = false;
    uint32_t notify_count = 0;
};
std::mutex prop_misc_lock;
std::map<std::string, dvs_prop_switch_rec> prop_switch_recs;
std::map<vmk_SwitchPortID, uint32_t> prop_port_notify_counts;
// Ports whose local cache the switch has looked at (port IDs are not reused).
std::set<vmk_SwitchPortID> prop_first_looks;

}  // namespace

// --- The modules' calls ------------------------------------------------------------

VMK_ReturnStatus vmk_VDSClientPortsetRegister(vmk_VDSClientHandle *handle, const char *psName, const char *key,
                                              const vmk_VDSPortsetPropOps *ops, vmk_Bool isVolatile)
{
    // A nonzero status here ends the call before its arguments are even looked at. The other vmk_
    // calls that make this check do the same.
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VDSClientPortsetRegister"))
        return st;
    if (!ops)
        return VMK_BAD_PARAM;
    vmk_VDSClientInt *r = new vmk_VDSClientInt;
    // The table is copied, so the caller's ops need not outlive the call. The functions it points
    // to must stay callable until the key is unregistered.
    r->psops = *ops;
    r->is_volatile = isVolatile;
    return dvs_prop_register(handle, psName, key, r);
}

VMK_ReturnStatus vmk_VDSClientPortRegister(vmk_VDSClientHandle *handle, const char *psName, const char *key,
                                           const vmk_VDSPortPropOps *ops)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VDSClientPortRegister"))
        return st;
    if (!ops)
        return VMK_BAD_PARAM;
    vmk_VDSClientInt *r = new vmk_VDSClientInt;
    r->portops = *ops;
    r->port_scope = true;
    return dvs_prop_register(handle, psName, key, r);
}

VMK_ReturnStatus vmk_VDSClientPortsetUnregister(vmk_VDSClientHandle handle)
{
    return dvs_prop_unregister(handle, false);
}

VMK_ReturnStatus vmk_VDSClientPortUnregister(vmk_VDSClientHandle handle)
{
    return dvs_prop_unregister(handle, true);
}

// Copies the value only when it fits. A 10-byte value with *length 4 copies nothing, sets *length
// to 10 and still returns VMK_OK, so the caller has to compare lengths. With *length 16 the 10
// bytes are copied, the other 6 are zeroed and *length stays 16.
VMK_ReturnStatus vmk_VDSPortDataGet(vmk_SwitchPortID port, const char *key, void *buf, uint32_t *length)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VDSPortDataGet"))
        return st;
    if (!dvs_prop_key_ok(key) || !length || (!buf && *length))
        return VMK_BAD_PARAM;
    dvs_prop_port_ref ref;
    if (!dvs_prop_port_ref_get(port, &ref))
        return VMK_NOT_FOUND;
    std::string v;
    VMK_ReturnStatus st = dvs_prop_file_read(ref.dir, key, &v);
    if (st != VMK_OK)
        return st;
    if (v.size() > *length) {
        *length = (uint32_t)v.size();
        return VMK_OK;
    }
    if (*length == 0)
        return VMK_OK;   // an empty value into no room (buf may be null)
    memcpy(buf, v.data(), v.size());
    memset(static_cast<char *>(buf) + v.size(), 0, *length - v.size());
    return VMK_OK;
}

// Stores the value without running the key's set handler and without taking the portset, unlike
// dvs_prop_port_set.
VMK_ReturnStatus vmk_VDSPortDataSet(vmk_SwitchPortID port, const char *key, const void *data, uint32_t length)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VDSPortDataSet"))
        return st;
    if (!dvs_prop_key_ok(key) || (!data && length) || length > VMK_VDS_PROP_VALUE_MAX)
        return VMK_BAD_PARAM;
    dvs_prop_port_ref ref;
    if (!dvs_prop_port_ref_get(port, &ref))
        return VMK_NOT_FOUND;
    return dvs_prop_file_write(ref.dir, key, data, length);
}

// The first look of the switch at a port's local cache (its connect): the
// host delivers what it keeps for the port, and the port group the host has
// the port in, to the keys' set handlers, before the connect goes on.
static void dvs_prop_first_look(const dvs_prop_port_ref &ref)
{
    {
        std::lock_guard<std::mutex> g(prop_misc_lock);
        // The port is marked before anything is delivered and the lock is dropped at once, so a
        // set handler that reads the local cache of this port does not start a second first look.
        if (!prop_first_looks.insert(ref.port->id).second)
            return;
    }
    std::string pg;
    // Fills in the port group only when none is kept; a value already there is left as it is, as
    // it is on any other read error. The terminating zero is part of the value, so "pg1" is kept
    // as 4 bytes.
    if (!ref.port->port_group.empty() && dvs_prop_file_read(ref.dir, DVS_PROP_PORT_GROUP_KEY, &pg) == VMK_NOT_FOUND) {
        pg = ref.port->port_group;
        pg.push_back('\0');
        dvs_prop_file_write(ref.dir, DVS_PROP_PORT_GROUP_KEY, pg.data(), (uint32_t)pg.size());
    }
    dvs_prop_job j;
    j.port = true;
    j.ps = ref.ps;
    j.port_id = ref.port->id;
    for (const std::string &k : dvs_prop_file_keys(ref.dir))
        j.keys.insert(k);
    // Run here and not through the worker's queue, so the handlers have been called by the time
    // the caller goes on.
    dvs_prop_deliver_port(j);
}

VMK_ReturnStatus vmk_VDSLocalCachePortDataGet(vmk_SwitchPortID port, const char *key, void *buf, uint32_t *length)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VDSLocalCachePortDataGet"))
        return st;
    if (!dvs_prop_key_ok(key) || !length || (!buf && *length))
        return VMK_BAD_PARAM;
    dvs_prop_port_ref ref;
    if (!dvs_prop_port_ref_get(port, &ref))
        return VMK_NOT_FOUND;
    dvs_prop_first_look(ref);
    std::string v;
    VMK_ReturnStatus st = dvs_prop_file_read(ref.dir, key, &v);
    if (st != VMK_OK)
        return st;
    // Unlike vmk_VDSPortDataGet, this copies as much as fits and always reports the full size: a
    // 10-byte value with *length 4 copies the first 4 bytes and sets *length to 10. The unused end
    // of a larger buffer is not cleared.
    uint32_t n = v.size() < *length ? (uint32_t)v.size() : *length;
    if (n)
        memcpy(buf, v.data(), n);
    *length = (uint32_t)v.size();
    return VMK_OK;
}

VMK_ReturnStatus vmk_VDSLocalCachePortDataSet(vmk_SwitchPortID port, const char *key, const void *data,
                                              uint32_t length)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VDSLocalCachePortDataSet"))
        return st;
    if (!dvs_prop_key_ok(key) || (!data && length) || length > VMK_VDS_PROP_VALUE_MAX)
        return VMK_BAD_PARAM;
    dvs_prop_port_ref ref;
    if (!dvs_prop_port_ref_get(port, &ref))
        return VMK_NOT_FOUND;
    // Comes before the write, so the handlers are given what was kept earlier and not the value
    // now being set.
    dvs_prop_first_look(ref);
    return dvs_prop_file_write(ref.dir, key, data, length);
}

// Reports the full size in every case and copies only a value that fits, so a null buffer with
// length 0 asks for the size. The switch itself is not looked up: a kept value can be read while
// the switch does not exist.
VMK_ReturnStatus vmk_VDSHostPropLookup(const char *psName, const char *key, void *buf, uint32_t bufLength,
                                       uint32_t *valueLength)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VDSHostPropLookup"))
        return st;
    if (!psName || !dvs_prop_key_ok(key) || !valueLength || (!buf && bufLength))
        return VMK_BAD_PARAM;
    std::string v;
    VMK_ReturnStatus st = dvs_prop_file_read(dvs_prop_portset_dir(psName), key, &v);
    if (st != VMK_OK)
        return st;
    *valueLength = (uint32_t)v.size();
    if (v.size() <= bufLength && !v.empty())
        memcpy(buf, v.data(), v.size());
    return VMK_OK;
}

// Stores the value for an existing switch without running the key's set handler;
// dvs_prop_portset_set is the call that does run it.
VMK_ReturnStatus vmk_VDSHostPropSet(const char *psName, const char *key, const void *data, uint32_t length)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VDSHostPropSet"))
        return st;
    if (!psName || !dvs_prop_key_ok(key) || (!data && length) || length > VMK_VDS_PROP_VALUE_MAX)
        return VMK_BAD_PARAM;
    if (!dvs_prop_portset_find(psName))
        return VMK_NOT_FOUND;
    return dvs_prop_file_write(dvs_prop_portset_dir(psName), key, data, length);
}

VMK_ReturnStatus vmk_VDSHostStatusSet(const char *psName, uint32_t status, const char *text)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_VDSHostStatusSet"))
        return st;
    if (!psName || !text || status > 2)
        return VMK_BAD_PARAM;
    if (!dvs_prop_portset_find(psName))
        return VMK_NOT_FOUND;
    std::lock_guard<std::mutex> g(prop_misc_lock);
    dvs_prop_switch_rec &rec = prop_switch_recs[psName];
    rec.status = status;
    // Takes at most 1024 bytes of the text, so a longer or unterminated string is cut there.
    rec.status_text = std::string(text, strnlen(text, 1024));
    rec.status_set = true;
    hsw_hostlog_printf("dvs: switch %s status %u: %s", psName, status, rec.status_text.c_str());
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetLookupVDSID(vmk_Portset *ps, char *buf, uint32_t len)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetLookupVDSID"))
        return st;
    if (!ps || !buf || !len)
        return VMK_BAD_PARAM;
    if (ps->uuid.empty())
        return VMK_NOT_FOUND;
    // The terminating zero needs room too: a 36-character uuid fits when len is 37 but not when it
    // is 36.
    if (ps->uuid.size() >= len)
        return VMK_LIMIT_EXCEEDED;
    memcpy(buf, ps->uuid.c_str(), ps->uuid.size() + 1);
    return VMK_OK;
}

// Counts the notification whatever its kind, but polls only for a property change. The portset is
// taken here because dvs_prop_poll_port expects its caller to hold it.
VMK_ReturnStatus vmk_PortNotifyChange(vmk_SwitchPortID port, uint32_t kind)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortNotifyChange"))
        return st;
    dvs_prop_port_ref ref;
    if (!dvs_prop_port_ref_get(port, &ref))
        return VMK_NOT_FOUND;
    {
        std::lock_guard<std::mutex> g(prop_misc_lock);
        prop_port_notify_counts[port]++;
    }
    if (kind != VMK_PORT_CHANGE_PROPERTY)
        return VMK_OK;
    vmk_Portset *ps = ref.port->ps;
    VMK_ReturnStatus st = dvs_portset_acquire(ps, VMK_PORTSET_HANDLE_MUTABLE);
    if (st != VMK_OK)
        return st;
    st = dvs_prop_poll_port(ref);
    dvs_portset_release(ps);
    return st;
}

VMK_ReturnStatus vmk_PortsetNotifyChange(vmk_Portset *ps, uint32_t kind, uint32_t arg)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetNotifyChange"))
        return st;
    if (!ps)
        return VMK_BAD_PARAM;
    // The caller must already hold the portset mutably. This call does not take it and only
    // checks.
    if (vmk_PortsetHeldKind(ps) != VMK_PORTSET_HANDLE_MUTABLE)
        return VMK_NOT_READY;
    std::lock_guard<std::mutex> g(prop_misc_lock);
    prop_switch_recs[ps->name].notify_count++;
    hsw_hostlog_printf("dvs: switch %s notified a change (%u, %u)", ps->name.c_str(), kind, arg);
    return VMK_OK;
}

// --- The management plane ----------------------------------------------------------

VMK_ReturnStatus dvs_prop_portset_set(const char *psName, const char *key, const void *data, uint32_t length)
{
    if (!psName || !dvs_prop_key_ok(key) || (!data && length) || length > VMK_VDS_PROP_VALUE_MAX)
        return VMK_BAD_PARAM;
    vmk_Portset *ps = dvs_prop_portset_find(psName);
    if (!ps)
        return VMK_NOT_FOUND;
    return dvs_prop_with_client(
        ps, psName, key, false,
        [&](vmk_VDSClientInt *r) -> VMK_ReturnStatus {
            if (!r->psops.set)
                return VMK_OK;
            // The handler gets its own copy, so that it cannot scribble on ours.
            std::string copy(static_cast<const char *>(data), length);
            return r->psops.set(ps, key, copy.data(), length, 0);
        },
        [&](vmk_VDSClientInt *, VMK_ReturnStatus st) {
            if (st != VMK_OK)
                return st;
            return dvs_prop_file_write(dvs_prop_portset_dir(psName), key, data, length);
        });
}

// Runs the clear handler first, and removes the kept value only if that returned VMK_OK. A key
// with no registrant or no clear handler is just removed.
VMK_ReturnStatus dvs_prop_portset_clear(const char *psName, const char *key)
{
    if (!psName || !dvs_prop_key_ok(key))
        return VMK_BAD_PARAM;
    vmk_Portset *ps = dvs_prop_portset_find(psName);
    if (!ps)
        return VMK_NOT_FOUND;
    return dvs_prop_with_client(
        ps, psName, key, false,
        [&](vmk_VDSClientInt *r) -> VMK_ReturnStatus {
            return r->psops.clear ? r->psops.clear(ps, key) : VMK_OK;
        },
        [&](vmk_VDSClientInt *, VMK_ReturnStatus st) {
            if (st != VMK_OK)
                return st;
            return dvs_prop_file_remove(dvs_prop_portset_dir(psName), key);
        });
}

VMK_ReturnStatus dvs_prop_portset_get(const char *psName, const char *key, std::string *value)
{
    if (!psName || !dvs_prop_key_ok(key) || !value)
        return VMK_BAD_PARAM;
    return dvs_prop_file_read(dvs_prop_portset_dir(psName), key, value);
}

// Passes a state to the handler of a volatile key and stores nothing. The handler gets a pointer
// to a local copy, so whatever it writes there is dropped.
VMK_ReturnStatus dvs_prop_portset_state(const char *psName, const char *key, int32_t state)
{
    if (!psName || !dvs_prop_key_ok(key))
        return VMK_BAD_PARAM;
    vmk_Portset *ps = dvs_prop_portset_find(psName);
    if (!ps)
        return VMK_NOT_FOUND;
    return dvs_prop_with_client(
        ps, psName, key, false,
        [&](vmk_VDSClientInt *r) -> VMK_ReturnStatus {
            if (!r->is_volatile || !r->psops.volatileState)
                return VMK_NOT_SUPPORTED;
            int32_t s = state;
            r->psops.volatileState(psName, nullptr, &s);
            return VMK_OK;
        },
        [](vmk_VDSClientInt *r, VMK_ReturnStatus st) { return r ? st : VMK_NOT_FOUND; });
}

// The port's counterpart of dvs_prop_portset_set: the handler first, then the write, both with the
// portset held. The portset is found by name so that a switch being destroyed is refused.
VMK_ReturnStatus dvs_prop_port_set(vmk_SwitchPortID port, const char *key, const void *data, uint32_t length)
{
    if (!dvs_prop_key_ok(key) || (!data && length) || length > VMK_VDS_PROP_VALUE_MAX)
        return VMK_BAD_PARAM;
    dvs_prop_port_ref ref;
    if (!dvs_prop_port_ref_get(port, &ref))
        return VMK_NOT_FOUND;
    vmk_Portset *ps = dvs_prop_portset_find(ref.ps);
    if (!ps)
        return VMK_NOT_FOUND;
    return dvs_prop_with_client(
        ps, ref.ps, key, true,
        [&](vmk_VDSClientInt *r) -> VMK_ReturnStatus {
            if (!r->portops.set)
                return VMK_OK;
            std::string copy(static_cast<const char *>(data), length);
            return r->portops.set(nullptr, port, key, copy.data(), length, 0);
        },
        [&](vmk_VDSClientInt *, VMK_ReturnStatus st) {
            if (st != VMK_OK)
                return st;
            return dvs_prop_file_write(ref.dir, key, data, length);
        });
}

VMK_ReturnStatus dvs_prop_port_get(vmk_SwitchPortID port, const char *key, std::string *value)
{
    if (!dvs_prop_key_ok(key) || !value)
        return VMK_BAD_PARAM;
    dvs_prop_port_ref ref;
    if (!dvs_prop_port_ref_get(port, &ref))
        return VMK_NOT_FOUND;
    return dvs_prop_file_read(ref.dir, key, value);
}

// Does the same poll as a property change notification, but without adding to the port's
// notification count.
VMK_ReturnStatus dvs_prop_port_poll(vmk_SwitchPortID port)
{
    dvs_prop_port_ref ref;
    if (!dvs_prop_port_ref_get(port, &ref))
        return VMK_NOT_FOUND;
    vmk_Portset *ps = dvs_prop_portset_find(ref.ps);
    if (!ps)
        return VMK_NOT_FOUND;
    VMK_ReturnStatus st = dvs_portset_acquire(ps, VMK_PORTSET_HANDLE_MUTABLE);
    if (st != VMK_OK)
        return st;
    st = dvs_prop_poll_port(ref);
    dvs_portset_release(ps);
    return st;
}

std::vector<std::string> dvs_prop_portset_keys(const char *psName)
{
    if (!psName)
        return {};
    return dvs_prop_file_keys(dvs_prop_portset_dir(psName));
}

std::vector<std::string> dvs_prop_port_keys(vmk_SwitchPortID port)
{
    dvs_prop_port_ref ref;
    if (!dvs_prop_port_ref_get(port, &ref))
        return {};
    return dvs_prop_file_keys(ref.dir);
}

// Either output may be null if the caller does not want it. A switch that has only been notified
// of changes still gives VMK_NOT_FOUND.
VMK_ReturnStatus dvs_prop_host_status(const char *psName, uint32_t *status, std::string *text)
{
    if (!psName)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(prop_misc_lock);
    auto it = prop_switch_recs.find(psName);
    if (it == prop_switch_recs.end() || !it->second.status_set)
        return VMK_NOT_FOUND;
    if (status)
        *status = it->second.status;
    if (text)
        *text = it->second.status_text;
    return VMK_OK;
}

uint32_t dvs_prop_portset_notify_count(const char *psName)
{
    std::lock_guard<std::mutex> g(prop_misc_lock);
    auto it = psName ? prop_switch_recs.find(psName) : prop_switch_recs.end();
    return it == prop_switch_recs.end() ? 0 : it->second.notify_count;
}

// Forgets what is tracked under the port ID. The kept values are not touched, so a later port with
// the same dvport gets them at its own first look.
void dvs_prop_port_gone(vmk_SwitchPortID port)
{
    std::lock_guard<std::mutex> g(prop_misc_lock);
    prop_first_looks.erase(port);
    prop_port_notify_counts.erase(port);
}

uint32_t dvs_prop_port_notify_count(vmk_SwitchPortID port)
{
    std::lock_guard<std::mutex> g(prop_misc_lock);
    auto it = prop_port_notify_counts.find(port);
    return it == prop_port_notify_counts.end() ? 0 : it->second;
}

// Blocks until the queue is empty and no job is running, and returns at once if nothing was ever
// queued. It must not be called from a handler that the worker is running, because that job cannot
// finish while the wait lasts.
void dvs_prop_sync(void)
{
    dvs_prop_worker &w = dvs_prop_worker_get();
    std::unique_lock<std::mutex> g(w.lock);
    w.idle_cv.wait(g, [&] { return w.stop || (w.jobs.empty() && !w.running_job); });
}

// True for a registration of either scope.
vmk_Bool dvs_prop_registered(const char *psName, const char *key)
{
    if (!psName || !key)
        return VMK_FALSE;
    std::lock_guard<std::mutex> g(prop_reg_lock);
    auto it = prop_regs.find({psName, key});
    return it != prop_regs.end() && !it->second->dead;
}

// Holds the file lock for the whole walk, so no write of this process is in progress;
// dvs_prop_clean_dir relies on that when it removes files with this pid.
unsigned dvs_prop_store_clean(void)
{
    std::lock_guard<std::mutex> g(prop_file_lock);
    // Port folders lie three levels below the root, as <switch>/port/<port>, so a depth of 4
    // reaches them.
    unsigned n = dvs_prop_clean_dir(hsw_host_path(DVS_PROP_DIR), 4);
    if (n)
        hsw_hostlog_printf("dvs: removed %u unfinished property writes", n);
    return n;
}
