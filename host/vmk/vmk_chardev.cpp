#include "vmk_chardev.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "uw/host_root.h"
#include "uw/hsw_dev_proto.h"
#include "vmk_fault.h"
#include "vmk_hostlog.h"

struct hsw_chardev_client;

struct hsw_CharDevInternal {
    std::string name;
    std::string path;   // real path of the socket
    vmk_ModuleID module = VMK_INVALID_MODULE_ID;
    vmk_CharDevOps ops = {};
    void *data = nullptr;
    int listen_fd = -1;
    int stop_fd = -1;   // eventfd, readable once the device is going away
    int wake_fd = -1;   // eventfd: a connection is idle again (for the poller)
    std::thread acceptor;   // accepts and watches the idle connections

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::shared_ptr<hsw_chardev_client>> clients;
    int threads = 0;       // workers running (each serves one connection)
    int rings = 0;         // ring threads running (one a connection with a ring)
    int open_count = 0;    // opens that passed the exclusive check
    bool exclusive = false;
    bool stopping = false;
    bool refusing = false;  // at the connection cap (logged once)
    bool busy_logged = false;  // at the worker cap (logged once)

    ~hsw_CharDevInternal()
    {
        if (listen_fd >= 0)
            close(listen_fd);
        if (stop_fd >= 0)
            close(stop_fd);
        if (wake_fd >= 0)
            close(wake_fd);
    }
};

// One call of an open at a time. A taker waits while another holds it and
// gives up when stop() says so (a holder's callback may be unregistering
// the device, which waits for the taker's thread). A gate nobody holds is
// taken and left with one atomic each; the mutex and the condition serve
// the takers that wait.
struct hsw_chardev_call_gate {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<bool> held{false};
    std::atomic<unsigned> waiting{0};  // takers inside enter's wait loop

    bool try_take()
    {
        bool free_now = false;
        return held.compare_exchange_strong(free_now, true);
    }

    template <class Stop>
    bool enter(Stop stop)
    {
        if (try_take())
            return true;
        std::unique_lock<std::mutex> g(mu);
        waiting++;
        bool taken = true;
        while (!try_take()) {
            if (stop()) {
                taken = false;
                break;
            }
            cv.wait_for(g, std::chrono::milliseconds(10));
        }
        waiting--;
        return taken;
    }
    void leave()
    {
        held.store(false);
        // A taker that counted itself before this store either takes the
        // gate itself or is waiting on cv by the time mu is ours.
        if (waiting.load()) {
            { std::lock_guard<std::mutex> g(mu); }
            cv.notify_one();
        }
    }
};

// One connection: an open of the device, or a call channel of an open.
struct hsw_chardev_client {
    std::shared_ptr<hsw_CharDevInternal> dev;
    int fd = -1;
    pid_t pid = 0;                               // the peer process
    vmk_CharDevFdAttr attr = {};                 // an open's file
    std::shared_ptr<hsw_chardev_client> owner;   // a call channel: its open
    uint64_t key = 0;                            // an open: what its channels present
    std::atomic<bool> mark_pending{false};
    std::atomic<bool> close_asked{false};         // an open: the host asked it to close
    // Under dev->mu:
    bool idle = true;                            // watched by the poller, no worker
    bool started = false;                        // its first message (open or attach) is done
    bool opened = false;
    bool closing = false;
    int active_calls = 0;                        // calls of its channels running
    // An open: its calls on the connection and its ring's calls run one at
    // a time.
    hsw_chardev_call_gate calls;
    std::atomic<hsw_dev_ring *> ring{nullptr};   // the connection's ring, mapped
    std::atomic<bool> ring_stop{false};

    ~hsw_chardev_client()
    {
        if (hsw_dev_ring *rg = ring.load())
            munmap(rg, sizeof *rg);
    }
};

namespace {

struct registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<hsw_CharDevInternal>> devs;

    // Openers waiting for a wake-up: token -> clients.
    std::mutex poll_mu;
    std::vector<std::pair<vmk_PollToken, std::weak_ptr<hsw_chardev_client>>> waiters;
};

registry &reg()
{
    static registry *r = new registry;
    return *r;
}

// The device whose client this thread serves (a callback may unregister it).
thread_local hsw_CharDevInternal *serving_dev = nullptr;
thread_local hsw_chardev_client *serving_client = nullptr;
thread_local bool serving_ring = false;   // this thread serves an open's write ring

bool valid_name(const char *name)
{
    if (!name || !name[0])
        return false;
    size_t n = strlen(name);
    if (n >= HSW_CHARDEV_NAME_MAX || strchr(name, '/'))
        return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

void poll_forget(hsw_chardev_client *c)
{
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.poll_mu);
    r.waiters.erase(std::remove_if(r.waiters.begin(), r.waiters.end(),
                                   [c](const auto &w) {
                                       auto sp = w.second.lock();
                                       return !sp || sp.get() == c;
                                   }),
                    r.waiters.end());
}

// Sends a wake-up mark; one that finds the socket full goes out behind the
// next reply. The ring counts the marks sent, so that the opener's next
// call takes them also when it is a ring write.
void send_mark(hsw_chardev_client *c)
{
    if (hsw_dev_send_mark(c->fd) != 0) {
        if (errno == EAGAIN)
            c->mark_pending = true;
        return;
    }
    if (hsw_dev_ring *rg = c->ring.load())
        rg->marks.fetch_add(1);
}

int send_reply(hsw_chardev_client *c, uint8_t op, const hsw_dev_writer &w)
{
    int r = hsw_dev_send_msg(c->fd, HSW_DEV_REC_REPLY, op, w.b);
    if (c->mark_pending.exchange(false))
        send_mark(c);
    return r;
}

// What the driver wrote into each out-buffer during one call.
struct write_log {
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> ranges;  // per buffer: [off, end)
};

void note_write(void *ctx, unsigned region, uint32_t off, uint32_t len)
{
    auto *wl = static_cast<write_log *>(ctx);
    if (region < wl->ranges.size())
        wl->ranges[region].push_back({off, off + len});
}

// Appends the written bytes of every buffer, ranges merged.
void put_segments(hsw_dev_writer &w, write_log &wl, const std::vector<std::vector<uint8_t>> &bufs)
{
    std::vector<std::pair<unsigned, std::pair<uint32_t, uint32_t>>> segs;
    for (unsigned i = 0; i < wl.ranges.size(); i++) {
        auto &rs = wl.ranges[i];
        std::sort(rs.begin(), rs.end());
        for (size_t k = 0; k < rs.size();) {
            uint32_t lo = rs[k].first, hi = rs[k].second;
            size_t j = k + 1;
            while (j < rs.size() && rs[j].first <= hi) {
                hi = std::max(hi, rs[j].second);
                j++;
            }
            segs.push_back({i, {lo, hi}});
            k = j;
        }
    }
    w.u32((uint32_t)segs.size());
    for (auto &s : segs) {
        w.u32(s.first);
        w.u32(s.second.first);
        w.u32(s.second.second - s.second.first);
        w.bytes(bufs[s.first].data() + s.second.first, s.second.second - s.second.first);
    }
}

struct call_space {
    std::vector<std::vector<uint8_t>> bufs;
    std::vector<hsw_user_region> regions;
    write_log wl;
    hsw_user_space space = {};

    void enter()
    {
        regions.clear();
        for (size_t i = 0; i < bufs.size(); i++)
            regions.push_back({bufs[i].data(), (uint32_t)bufs[i].size(), dirs[i]});
        wl.ranges.assign(bufs.size(), {});
        space.regions = regions.data();
        space.count = (unsigned)regions.size();
        space.on_write = note_write;
        space.ctx = &wl;
        hsw_user_enter(&space);
    }
    void leave() { hsw_user_leave(&space); }
    std::vector<uint32_t> dirs;
};

// A call answered without the driver: status, result 0, no segments.
void reply_refused(hsw_chardev_client *c, uint8_t op, VMK_ReturnStatus st)
{
    hsw_dev_writer w;
    w.u32(st);
    w.u32(0);
    w.u32(0);
    send_reply(c, op, w);
}

// A call the driver ran: its status and result, and what it wrote.
void reply_call(hsw_chardev_client *c, uint8_t op, VMK_ReturnStatus st, int32_t result, call_space &cs)
{
    hsw_dev_writer w;
    w.u32(st);
    w.u32((uint32_t)result);
    put_segments(w, cs.wl, cs.bufs);
    send_reply(c, op, w);
}

VMK_ReturnStatus do_open(hsw_chardev_client *c, uint32_t flags)
{
    hsw_CharDevInternal *d = c->dev.get();
    bool excl = flags & VMK_CHARDEV_OFLAG_EXCLUSIVE;
    {
        std::lock_guard<std::mutex> g(d->mu);
        if (d->stopping)
            return VMK_NOT_FOUND;
        if (d->exclusive || (excl && d->open_count > 0))
            return VMK_BUSY;
        d->open_count++;
        if (excl)
            d->exclusive = true;
    }
    c->attr.deviceData = d->data;
    c->attr.clientInstanceData = nullptr;
    c->attr.openFlags = flags;
    VMK_ReturnStatus st = VMK_OK;
    if (d->ops.open) {
        hsw_module_scope scope(d->module);
        st = d->ops.open(&c->attr);
    }
    std::lock_guard<std::mutex> g(d->mu);
    if (st != VMK_OK) {
        d->open_count--;
        if (excl)
            d->exclusive = false;
    } else {
        c->opened = true;
    }
    return st;
}

uint64_t new_key(void)
{
    static std::mutex mu;
    static std::random_device rd;
    std::lock_guard<std::mutex> g(mu);
    return ((uint64_t)rd() << 32) ^ rd();
}

// ATTACH: binds a new call channel to its open (same device, same process).
bool attach(hsw_chardev_client *c, uint64_t key)
{
    hsw_CharDevInternal *d = c->dev.get();
    std::lock_guard<std::mutex> g(d->mu);
    for (auto &x : d->clients) {
        if (!x->owner && x->opened && !x->closing && x->key == key && x->pid == c->pid) {
            c->owner = x;
            return true;
        }
    }
    return false;
}

void do_ioctl(hsw_chardev_client *c, const std::vector<uint8_t> &req);

// The ring serves no more calls; its thread ends. Any thread.
void ring_stop(hsw_chardev_client *c)
{
    c->ring_stop = true;
    if (hsw_dev_ring *rg = c->ring.load()) {
        rg->bell.fetch_add(1);
        hsw_dev_futex_wake(&rg->bell);
    }
}

// Inside the open's call gate (no ring write runs).
VMK_ReturnStatus do_close(hsw_chardev_client *c)
{
    hsw_CharDevInternal *d = c->dev.get();
    poll_forget(c);
    ring_stop(c);
    {
        // The close runs once no call of the open's channels runs.
        std::unique_lock<std::mutex> g(d->mu);
        c->closing = true;
        for (auto &x : d->clients) {
            if (x->owner.get() != c)
                continue;
            if (x->fd >= 0)
                shutdown(x->fd, SHUT_RDWR);
            ring_stop(x.get());
        }
        d->cv.wait(g, [&] { return c->active_calls == 0; });
    }
    VMK_ReturnStatus st = VMK_OK;
    if (d->ops.close) {
        hsw_module_scope scope(d->module);
        st = d->ops.close(&c->attr);
    }
    std::lock_guard<std::mutex> g(d->mu);
    d->open_count--;
    if (c->attr.openFlags & VMK_CHARDEV_OFLAG_EXCLUSIVE)
        d->exclusive = false;
    return st;
}

// The payload of an answer without the driver: status, result 0, no
// segments.
void refused_payload(hsw_dev_writer &w, VMK_ReturnStatus st)
{
    w.b.clear();
    w.u32(st);
    w.u32(0);
    w.u32(0);
}

// One ioctl request of connection c on the open attr: builds the user space
// from the shipped buffers, calls the driver, and puts the reply payload
// (with what the driver wrote) into w. A request that came through a ring
// must have an answer that fits it.
void run_ioctl(hsw_chardev_client *c, vmk_CharDevFdAttr *attr, const std::vector<uint8_t> &req, bool ring,
               hsw_dev_writer &w)
{
    hsw_CharDevInternal *d = c->dev.get();
    hsw_dev_reader r(req);
    uint32_t cmd = r.u32();
    uint32_t arg = r.u32();
    uint32_t nbufs = r.u32();
    call_space cs;
    if (!r.ok || nbufs > HSW_UW_MAX_BUFS) {
        refused_payload(w, VMK_BAD_PARAM);
        return;
    }
    cs.bufs.resize(nbufs);
    cs.dirs.resize(nbufs);
    // The sizes are checked, all of them, before any buffer is made.
    std::vector<uint32_t> lens(nbufs);
    uint64_t all = 0;
    for (uint32_t i = 0; r.ok && i < nbufs; i++) {
        lens[i] = r.u32();
        cs.dirs[i] = r.u32();
        all += lens[i];
        if (lens[i] > HSW_UW_MAX_BUF_LEN || all > HSW_UW_MAX_CALL_LEN || (cs.dirs[i] & ~(uint32_t)HSW_UW_INOUT))
            r.ok = false;
    }
    for (uint32_t i = 0; r.ok && i < nbufs; i++)
        cs.bufs[i].assign(lens[i], 0);
    for (uint32_t i = 0; r.ok && i < nbufs; i++) {
        if (!(cs.dirs[i] & HSW_UW_IN))
            continue;
        const uint8_t *p = r.bytes(cs.bufs[i].size());
        if (p && !cs.bufs[i].empty())
            memcpy(cs.bufs[i].data(), p, cs.bufs[i].size());
    }
    if (r.ok && ring) {
        uint32_t out[HSW_UW_MAX_BUFS];
        for (uint32_t i = 0; i < nbufs; i++)
            out[i] = (cs.dirs[i] & HSW_UW_OUT) ? lens[i] : 0;
        r.ok = hsw_dev_ring_fits(req.size(), out, nbufs);
    }
    if (!r.ok || r.n != 0) {
        refused_payload(w, VMK_BAD_PARAM);
        return;
    }
    VMK_ReturnStatus st = VMK_OK;
    int32_t result = 0;
    if (d->ops.ioctl) {
        hsw_module_scope scope(d->module);
        cs.enter();
        st = d->ops.ioctl(attr, cmd, arg, VMK_IOCTL_CALLER_32, &result);
        cs.leave();
    }
    w.u32(st);
    w.u32((uint32_t)result);
    put_segments(w, cs.wl, cs.bufs);
}

// An ioctl request on the connection, answered there.
void do_ioctl(hsw_chardev_client *c, const std::vector<uint8_t> &req)
{
    hsw_dev_writer w;
    run_ioctl(c, c->owner ? &c->owner->attr : &c->attr, req, false, w);
    send_reply(c, HSW_DEV_OP_IOCTL, w);
}

void do_read(hsw_chardev_client *c, const std::vector<uint8_t> &req)
{
    hsw_CharDevInternal *d = c->dev.get();
    hsw_dev_reader r(req);
    uint32_t len = r.u32();
    if (!r.ok || len > HSW_UW_MAX_BUF_LEN) {
        reply_refused(c, HSW_DEV_OP_READ, VMK_BAD_PARAM);
        return;
    }
    call_space cs;
    cs.bufs.emplace_back(len, 0);
    cs.dirs.push_back(HSW_UW_OUT);
    VMK_ReturnStatus st = VMK_OK;
    int32_t count = 0;
    if (d->ops.read && !c->close_asked) {
        hsw_module_scope scope(d->module);
        cs.enter();
        st = d->ops.read(&c->attr, HSW_UW_TOKEN(0), len, &count);
        cs.leave();
    }
    reply_call(c, HSW_DEV_OP_READ, st, count, cs);
}

// The driver's write of len bytes at p, as the caller's user buffer (a
// copy in cs, which may be reused from call to call).
VMK_ReturnStatus run_write(hsw_chardev_client *c, call_space &cs, const uint8_t *p, uint32_t len, int32_t *count)
{
    hsw_CharDevInternal *d = c->dev.get();
    cs.bufs.resize(1);
    cs.bufs[0].assign(p, p + len);
    cs.dirs.assign(1, HSW_UW_IN);
    VMK_ReturnStatus st = VMK_OK;
    *count = 0;
    if (d->ops.write) {
        hsw_module_scope scope(d->module);
        cs.enter();
        st = d->ops.write(&c->attr, HSW_UW_TOKEN(0), len, count);
        cs.leave();
    }
    return st;
}

void do_write(hsw_chardev_client *c, const std::vector<uint8_t> &req)
{
    hsw_dev_reader r(req);
    uint32_t len = r.u32();
    const uint8_t *p = r.ok && len <= HSW_UW_MAX_BUF_LEN ? r.bytes(len) : nullptr;
    hsw_dev_writer w;
    if (!r.ok || !p || r.n != 0) {
        w.u32(VMK_BAD_PARAM);
        w.u32(0);
        send_reply(c, HSW_DEV_OP_WRITE, w);
        return;
    }
    int32_t count = 0;
    call_space cs;
    VMK_ReturnStatus st = run_write(c, cs, p, len, &count);
    w.u32(st);
    w.u32((uint32_t)count);
    send_reply(c, HSW_DEV_OP_WRITE, w);
}

void do_poll(hsw_chardev_client *c)
{
    hsw_CharDevInternal *d = c->dev.get();
    poll_forget(c);  // only the last poll's registration counts
    VMK_ReturnStatus st = VMK_OK;
    uint32_t mask = 0;
    if (c->close_asked) {
        mask = VMK_POLL_READ | HSW_CHARDEV_POLL_HUP;
    } else if (d->ops.poll) {
        hsw_module_scope scope(d->module);
        st = d->ops.poll(&c->attr, reinterpret_cast<vmk_PollContext>(c), &mask);
    }
    hsw_dev_writer w;
    w.u32(st);
    w.u32(mask);
    send_reply(c, HSW_DEV_OP_POLL, w);
}

// --- The rings -------------------------------------------------------------------

// Takes the turn of a ring's call: an open's inside its call gate; a call
// channel's as one of its open's running calls (owner), which the open's
// close waits for. false when the ring is to stop.
bool ring_call_begin(hsw_chardev_client *c, hsw_chardev_client *owner)
{
    hsw_CharDevInternal *d = c->dev.get();
    if (owner) {
        std::lock_guard<std::mutex> g(d->mu);
        if (d->stopping || owner->closing || c->ring_stop)
            return false;
        owner->active_calls++;
        return true;
    }
    if (!c->calls.enter([&] { return c->ring_stop.load(); }))
        return false;
    if (c->ring_stop) {
        c->calls.leave();
        return false;
    }
    return true;
}

void ring_call_end(hsw_chardev_client *c, hsw_chardev_client *owner)
{
    hsw_CharDevInternal *d = c->dev.get();
    if (!owner) {
        c->calls.leave();
        return;
    }
    std::lock_guard<std::mutex> g(d->mu);
    owner->active_calls--;
    d->cv.notify_all();
}

// The thread of a connection's ring: runs each call the opener posts (an
// open's writes and ioctls, a call channel's ioctls) and posts its answer.
// owner: the open of a call channel, else null.
void ring_worker(std::shared_ptr<hsw_chardev_client> c, hsw_dev_ring *rg, std::shared_ptr<hsw_chardev_client> owner)
{
    hsw_CharDevInternal *d = c->dev.get();
    serving_dev = d;
    serving_client = c.get();
    serving_ring = true;
    uint32_t served = 0;
    call_space cs;
    for (;;) {
        uint32_t bell = rg->bell.load();
        if (c->ring_stop)
            break;
        uint32_t seq = rg->seq.load(std::memory_order_acquire);
        if (seq == served) {
            auto rung = [&] { return rg->bell.load() != bell || c->ring_stop.load(); };
            rg->host_cpu.store(hsw_dev_cpu_word(), std::memory_order_relaxed);
            if (!hsw_dev_spin_word(rung, rg->opener_cpu)) {
                rg->host_sleeping.store(1);
                if (!rung())
                    hsw_dev_futex_wait(&rg->bell, bell, 100);
                rg->host_sleeping.store(0);
            }
            continue;
        }
        if (!ring_call_begin(c.get(), owner.get()))
            break;
        served = seq;
        // The opener may change the slot at any time: the kind and length
        // are read once and the bytes copied before the driver sees them.
        uint32_t op = __atomic_load_n(&rg->op, __ATOMIC_RELAXED);
        uint32_t len = __atomic_load_n(&rg->len, __ATOMIC_RELAXED);
        VMK_ReturnStatus st = VMK_BAD_PARAM;
        int32_t count = 0;
        uint32_t rlen = 0;
        if (op == HSW_DEV_OP_WRITE && !owner && len <= HSW_DEV_RING_DATA) {
            st = run_write(c.get(), cs, rg->data, len, &count);
        } else if (op == HSW_DEV_OP_IOCTL && len <= HSW_DEV_RING_DATA) {
            std::vector<uint8_t> req(rg->data, rg->data + len);
            hsw_dev_writer w;
            run_ioctl(c.get(), owner ? &owner->attr : &c->attr, req, true, w);
            if (w.b.size() > HSW_DEV_RING_DATA)
                refused_payload(w, VMK_FAILURE);  // the fit check keeps it from here
            memcpy(rg->data, w.b.data(), w.b.size());
            rlen = (uint32_t)w.b.size();
            st = VMK_OK;
        }
        __atomic_store_n(&rg->status, (uint32_t)st, __ATOMIC_RELAXED);
        __atomic_store_n(&rg->count, count, __ATOMIC_RELAXED);
        __atomic_store_n(&rg->rlen, rlen, __ATOMIC_RELAXED);
        rg->done.store(seq);
        if (rg->opener_sleeping.load())
            hsw_dev_futex_wake(&rg->done);
        ring_call_end(c.get(), owner.get());
    }
    rg->gone.store(1);
    if (rg->opener_sleeping.load())
        hsw_dev_futex_wake(&rg->done);
    serving_dev = nullptr;
    serving_client = nullptr;
    serving_ring = false;
    std::lock_guard<std::mutex> g(d->mu);
    d->rings--;
    d->cv.notify_all();
}

// Sends a reply record with a descriptor attached. 0, or -1 with errno.
int send_reply_fd(hsw_chardev_client *c, uint8_t op, const hsw_dev_writer &w, int fd)
{
    uint8_t h[HSW_DEV_REC_HDR];
    hsw_dev_rec_hdr(h, HSW_DEV_REC_REPLY, op, (uint32_t)w.b.size());
    struct iovec iov[2] = {{h, sizeof h}, {(void *)w.b.data(), w.b.size()}};
    alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr mh = {};
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    struct cmsghdr *cm = CMSG_FIRSTHDR(&mh);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cm), &fd, sizeof fd);
    int r;
    do
        r = (int)sendmsg(c->fd, &mh, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    if (c->mark_pending.exchange(false))
        send_mark(c);
    return r < 0 ? -1 : 0;
}

// RING: makes the connection's ring and its thread, and hands the opener
// the ring's memfd. Sealed at its size: the opener cannot shrink it under
// the host.
void do_ring(hsw_chardev_client *c)
{
    hsw_CharDevInternal *d = c->dev.get();
    std::shared_ptr<hsw_chardev_client> sp, owner;
    {
        std::lock_guard<std::mutex> g(d->mu);
        owner = c->owner;
        if (!d->stopping && !c->closing && !c->ring.load() && !(owner && owner->closing))
            for (auto &x : d->clients)
                if (x.get() == c)
                    sp = x;
    }
    if (!sp) {
        reply_refused(c, HSW_DEV_OP_RING, VMK_BUSY);
        return;
    }
    int mfd = memfd_create("hsw-dev-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    void *m = MAP_FAILED;
    if (mfd >= 0 && ftruncate(mfd, sizeof(hsw_dev_ring)) == 0 &&
        fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        m = mmap(nullptr, sizeof(hsw_dev_ring), PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0);
    if (m == MAP_FAILED) {
        hsw_hostlog_printf("chardev %s: no ring for pid %d: %s", d->name.c_str(), (int)c->pid, strerror(errno));
        if (mfd >= 0)
            close(mfd);
        reply_refused(c, HSW_DEV_OP_RING, VMK_NO_RESOURCES);
        return;
    }
    madvise(m, sizeof(hsw_dev_ring), MADV_DONTFORK);
    auto *rg = static_cast<hsw_dev_ring *>(m);
    c->ring.store(rg);
    bool started = false;
    {
        std::lock_guard<std::mutex> g(d->mu);
        d->rings++;
        try {
            std::thread(ring_worker, sp, rg, owner).detach();
            started = true;
        } catch (...) {
            d->rings--;
        }
    }
    hsw_dev_writer w;
    if (!started) {
        c->ring.store(nullptr);
        munmap(rg, sizeof *rg);
        close(mfd);
        reply_refused(c, HSW_DEV_OP_RING, VMK_NO_RESOURCES);
        return;
    }
    w.u32(VMK_OK);
    send_reply_fd(c, HSW_DEV_OP_RING, w, mfd);
    close(mfd);
}

// --- Serving the connections -----------------------------------------------------
//
// An idle connection (no request on its way) has no thread: the device's
// poller watches it. When a request starts to arrive, a worker takes the
// connection, receives the request (within HSW_CHARDEV_REQUEST_MS, its bytes
// counted against HSW_CHARDEV_PARTIAL_MAX while they arrive), serves it and
// any others already waiting, and gives the connection back.

// Bytes that the partial requests of every device hold (a request's whole
// length from its first record until it is complete).
std::atomic<uint64_t> partial_bytes{0};
std::atomic<bool> partial_full_logged{false};

int64_t now_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool partial_take(hsw_CharDevInternal *d, uint32_t n)
{
    uint64_t cur = partial_bytes.load();
    do {
        if (cur + n > HSW_CHARDEV_PARTIAL_MAX) {
            if (!partial_full_logged.exchange(true))
                hsw_hostlog_printf("chardev %s: partial requests hold %llu bytes; a request of %u bytes is refused",
                                   d->name.c_str(), (unsigned long long)cur, n);
            return false;
        }
    } while (!partial_bytes.compare_exchange_weak(cur, cur + n));
    partial_full_logged = false;
    return true;
}

// One request of a connection: 1 a request, 0 the connection ended or the
// device stops, -1 a malformed, oversized, refused or late request.
int recv_request(hsw_chardev_client *c, uint8_t *op, std::vector<uint8_t> &payload)
{
    hsw_CharDevInternal *d = c->dev.get();
    constexpr size_t cap = HSW_DEV_REC_HDR + HSW_DEV_REC_MAX;
    std::unique_ptr<uint8_t[]> rec(new uint8_t[cap]);
    payload.clear();
    uint32_t total = 0, held = 0;
    int64_t deadline = -1;
    struct give_back {
        uint32_t &n;
        ~give_back() { partial_bytes -= n; }
    } gb{held};
    for (;;) {
        int wait = deadline < 0 ? -1 : (int)std::max<int64_t>(0, deadline - now_ms());
        struct pollfd p[2] = {{c->fd, POLLIN, 0}, {d->stop_fd, POLLIN, 0}};
        int r = poll(p, 2, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (p[1].revents)
            return 0;
        if (r == 0) {
            hsw_hostlog_printf("chardev %s: a request of pid %d not complete within %u ms; connection closed",
                               d->name.c_str(), (int)c->pid, HSW_CHARDEV_REQUEST_MS);
            return -1;
        }
        ssize_t n = recv(c->fd, rec.get(), cap, MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return n == 0 ? 0 : -1;
        if ((size_t)n > cap || (size_t)n < HSW_DEV_REC_HDR)
            return -1;
        uint32_t hn;
        memcpy(&hn, rec.get() + 4, 4);
        size_t len = (size_t)n - HSW_DEV_REC_HDR;
        if (deadline < 0) {
            if (rec[0] != HSW_DEV_REC_REQ || hn > HSW_CHARDEV_REQUEST_MAX || len > hn || !partial_take(d, hn))
                return -1;
            held = total = hn;
            *op = rec[1];
            payload.reserve(total);
            deadline = now_ms() + HSW_CHARDEV_REQUEST_MS;
        } else if (rec[0] != HSW_DEV_REC_CONT || hn != payload.size() || payload.size() + len > total) {
            return -1;
        }
        payload.insert(payload.end(), rec.get() + HSW_DEV_REC_HDR, rec.get() + n);
        if (payload.size() == total)
            return 1;
        if (len == 0)
            return -1;
    }
}

// Serves one request of a connection; false when the connection ends.
bool serve_request(hsw_chardev_client *c)
{
    hsw_CharDevInternal *d = c->dev.get();
    std::vector<uint8_t> msg;
    uint8_t op = 0;
    int r = recv_request(c, &op, msg);
    bool started, channel;
    {
        std::lock_guard<std::mutex> g(d->mu);
        if (d->stopping)
            return false;  // unregistered: no more callbacks
        started = c->started;
        channel = c->owner != nullptr;
    }
    if (!started) {
        // The first request opens, or attaches a call channel.
        if (r != 1)
            return false;
        if (op == HSW_DEV_OP_OPEN) {
            hsw_dev_reader rd(msg);
            uint32_t flags = rd.u32();
            c->key = new_key();
            VMK_ReturnStatus st = rd.ok ? do_open(c, flags) : VMK_BAD_PARAM;
            hsw_dev_writer w;
            w.u32(st);
            w.u32((uint32_t)c->key);
            w.u32((uint32_t)(c->key >> 32));
            if (send_reply(c, HSW_DEV_OP_OPEN, w) != 0 && st == VMK_OK) {
                do_close(c);
                return false;
            }
            std::lock_guard<std::mutex> g(d->mu);
            c->started = st == VMK_OK;
            return c->started;
        }
        if (op == HSW_DEV_OP_ATTACH) {
            hsw_dev_reader rd(msg);
            uint64_t key = rd.u32();
            key |= (uint64_t)rd.u32() << 32;
            bool ok = rd.ok && attach(c, key);
            hsw_dev_writer w;
            w.u32(ok ? VMK_OK : VMK_NOT_FOUND);
            if (send_reply(c, HSW_DEV_OP_ATTACH, w) != 0 || !ok)
                return false;
            std::lock_guard<std::mutex> g(d->mu);
            c->started = true;
            return true;
        }
        return false;
    }
    if (channel) {
        // A call channel carries the ioctls of its open, and may have a ring.
        if (r == 1 && op == HSW_DEV_OP_RING) {
            do_ring(c);
            return true;
        }
        if (r != 1 || op != HSW_DEV_OP_IOCTL)
            return false;
        {
            std::lock_guard<std::mutex> g(d->mu);
            if (d->stopping || c->owner->closing)
                return false;
            c->owner->active_calls++;
        }
        do_ioctl(c, msg);
        std::lock_guard<std::mutex> g(d->mu);
        c->owner->active_calls--;
        d->cv.notify_all();
        return true;
    }
    // One call of the open at a time, its ring's writes included; a
    // callback holding the lock may be unregistering the device.
    if (!c->calls.enter([&] {
            std::lock_guard<std::mutex> g(d->mu);
            return d->stopping;
        }))
        return false;
    struct leave_calls {
        hsw_chardev_call_gate &g;
        ~leave_calls() { g.leave(); }
    } held{c->calls};
    if (r != 1) {
        do_close(c);  // the opener went away, or its request was refused
        return false;
    }
    switch (op) {
    case HSW_DEV_OP_CLOSE: {
        hsw_dev_writer w;
        w.u32(do_close(c));
        send_reply(c, HSW_DEV_OP_CLOSE, w);
        return false;
    }
    case HSW_DEV_OP_IOCTL: do_ioctl(c, msg); break;
    case HSW_DEV_OP_READ: do_read(c, msg); break;
    case HSW_DEV_OP_WRITE: do_write(c, msg); break;
    case HSW_DEV_OP_POLL: do_poll(c); break;
    case HSW_DEV_OP_RING: do_ring(c); break;
    default: reply_refused(c, op, VMK_NOT_SUPPORTED); break;
    }
    return true;
}

// Ends a connection: it leaves the device, its socket closes and its ring
// stops. Under d->mu.
void drop_locked(hsw_CharDevInternal *d, const std::shared_ptr<hsw_chardev_client> &c)
{
    d->clients.erase(std::remove(d->clients.begin(), d->clients.end(), c), d->clients.end());
    ring_stop(c.get());
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
    c->owner.reset();
}

void wake_poller(hsw_CharDevInternal *d)
{
    uint64_t one = 1;
    if (write(d->wake_fd, &one, sizeof one) != (ssize_t)sizeof one && errno != EAGAIN)
        hsw_hostlog_printf("chardev %s: cannot wake its poller: %s", d->name.c_str(), strerror(errno));
}

// A worker: serves the requests of one connection while they come, then
// gives it back to the poller (or ends it).
void worker(std::shared_ptr<hsw_chardev_client> c)
{
    hsw_CharDevInternal *d = c->dev.get();
    serving_dev = d;
    serving_client = c.get();
    // The next request of a caller in a loop comes soon after the answer:
    // the worker waits a moment for it (yielding the CPU before it sleeps),
    // and serves a bounded run of them before the connection goes back (so
    // others get their turn).
    bool keep = serve_request(c.get());
    for (int n = 1; keep && n < 256; n++) {
        struct pollfd p[2] = {{c->fd, POLLIN, 0}, {d->stop_fd, POLLIN, 0}};
        if (!hsw_dev_spin([&] { return hsw_dev_readable(c->fd); }) && (poll(p, 2, 2) != 1 || !p[0].revents))
            break;
        keep = serve_request(c.get());
    }
    serving_dev = nullptr;
    serving_client = nullptr;
    if (!keep)
        poll_forget(c.get());
    {
        std::lock_guard<std::mutex> g(d->mu);
        if (keep && !d->stopping)
            c->idle = true;
        else
            drop_locked(d, c);
        d->threads--;
        d->cv.notify_all();
    }
    wake_poller(d);
}

void accept_one(const std::shared_ptr<hsw_CharDevInternal> &d)
{
    int fd = accept4(d->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
            return;
        hsw_hostlog_printf("chardev %s: accept failed: %s", d->name.c_str(), strerror(errno));
        if (errno == EMFILE || errno == ENFILE)
            usleep(10000);
        return;
    }
    auto c = std::make_shared<hsw_chardev_client>();
    c->dev = d;
    c->fd = fd;
    struct ucred cred = {};
    socklen_t clen = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) == 0)
        c->pid = cred.pid;
    std::lock_guard<std::mutex> g(d->mu);
    d->clients.push_back(c);
}

// The poller: accepts connections, up to HSW_CHARDEV_CLIENTS_MAX of them,
// and hands a connection whose request starts to a worker, up to
// HSW_CHARDEV_WORKERS_MAX at once (the others wait in their sockets).
void accept_loop(std::shared_ptr<hsw_CharDevInternal> d)
{
    std::vector<struct pollfd> p;
    std::vector<std::shared_ptr<hsw_chardev_client>> watched;
    for (;;) {
        p.assign({{d->stop_fd, POLLIN, 0}, {d->wake_fd, POLLIN, 0}});
        watched.clear();
        bool listening;
        {
            std::lock_guard<std::mutex> g(d->mu);
            listening = d->clients.size() < HSW_CHARDEV_CLIENTS_MAX;
            if (!listening && !d->refusing)
                hsw_hostlog_printf("chardev %s: %u connections open; new ones wait", d->name.c_str(),
                                   HSW_CHARDEV_CLIENTS_MAX);
            d->refusing = !listening;
            bool room = d->threads < (int)HSW_CHARDEV_WORKERS_MAX;
            if (!room && !d->busy_logged)
                hsw_hostlog_printf("chardev %s: %u requests served at once; others wait", d->name.c_str(),
                                   HSW_CHARDEV_WORKERS_MAX);
            d->busy_logged = !room;
            for (auto &c : d->clients)
                if (room && c->idle && c->fd >= 0) {
                    p.push_back({c->fd, POLLIN, 0});
                    watched.push_back(c);
                }
        }
        if (listening)
            p.push_back({d->listen_fd, POLLIN, 0});
        int r = poll(p.data(), p.size(), -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            hsw_hostlog_printf("chardev %s: poll failed: %s", d->name.c_str(), strerror(errno));
            return;
        }
        if (p[0].revents)
            return;
        if (p[1].revents) {
            uint64_t v;
            if (read(d->wake_fd, &v, sizeof v) < 0 && errno != EAGAIN)
                hsw_hostlog_printf("chardev %s: wake-up read failed: %s", d->name.c_str(), strerror(errno));
        }
        bool no_thread = false;
        for (size_t i = 0; i < watched.size(); i++) {
            if (!p[2 + i].revents)
                continue;
            auto &c = watched[i];
            std::lock_guard<std::mutex> g(d->mu);
            if (!c->idle || d->stopping || d->threads >= (int)HSW_CHARDEV_WORKERS_MAX)
                continue;
            c->idle = false;
            d->threads++;
            try {
                std::thread(worker, c).detach();
            } catch (...) {
                c->idle = true;
                d->threads--;
                hsw_hostlog_printf("chardev %s: no thread for a request", d->name.c_str());
                no_thread = true;
            }
        }
        if (no_thread)
            usleep(10000);   // the request stays ready: not a busy loop
        if (listening && p.back().revents)
            accept_one(d);
    }
}

// A socket at path that nobody serves is left over from an earlier host.
bool socket_in_use(const std::string &path)
{
    struct sockaddr_un sa;
    socklen_t len;
    int dirfd;
    if (hsw_dev_sockaddr(path, &sa, &len, &dirfd) != 0)
        return false;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    bool used = fd >= 0 && connect(fd, (struct sockaddr *)&sa, len) == 0;
    if (fd >= 0)
        close(fd);
    if (dirfd >= 0)
        close(dirfd);
    return used;
}

int make_listener(const std::string &path)
{
    struct sockaddr_un sa;
    socklen_t len;
    int dirfd;
    if (hsw_dev_sockaddr(path, &sa, &len, &dirfd) != 0)
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (dirfd >= 0)
            close(dirfd);
        return -1;
    }
    int ok = bind(fd, (struct sockaddr *)&sa, len) == 0 && chmod(path.c_str(), 0600) == 0 && listen(fd, 64) == 0;
    int err = errno;
    if (dirfd >= 0)
        close(dirfd);
    if (!ok) {
        close(fd);
        unlink(path.c_str());
        errno = err;
        return -1;
    }
    return fd;
}

uint32_t release_devices(vmk_ModuleID id, int release)
{
    std::vector<vmk_CharDev> mine;
    {
        registry &r = reg();
        std::lock_guard<std::mutex> g(r.mu);
        for (auto &kv : r.devs)
            if (kv.second->module == id)
                mine.push_back(kv.second.get());
    }
    if (release)
        for (vmk_CharDev d : mine)
            vmk_CharDevUnregister(d);
    return (uint32_t)mine.size();
}

[[maybe_unused]] const bool hook_added = [] {
    hsw_module_add_release_hook("char device", release_devices);
    return true;
}();

}  // namespace

VMK_ReturnStatus vmk_CharDevRegister(vmk_ModuleID module, const char *name, const vmk_CharDevOps *ops,
                                     void *deviceData, vmk_CharDev *handle)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_CharDevRegister"))
        return st;
    if (!valid_name(name) || !ops || !handle)
        return VMK_BAD_PARAM;
    std::string host_path = std::string(HSW_CHARDEV_DIR) + "/" + name;

    registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    if (r.devs.count(name))
        return VMK_EXISTS;
    if (hsw_host_mkdirs(host_path.c_str()) != 0) {
        hsw_hostlog_printf("chardev %s: cannot create %s: %s", name, HSW_CHARDEV_DIR, strerror(errno));
        return VMK_FAILURE;
    }
    auto d = std::make_shared<hsw_CharDevInternal>();
    d->name = name;
    d->path = hsw_host_path(host_path.c_str());
    d->module = module;
    d->ops = *ops;
    d->data = deviceData;
    struct stat st;
    if (lstat(d->path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || socket_in_use(d->path))
            return VMK_EXISTS;
        unlink(d->path.c_str());
    }
    d->listen_fd = make_listener(d->path);
    if (d->listen_fd < 0) {
        hsw_hostlog_printf("chardev %s: cannot serve %s: %s", name, d->path.c_str(), strerror(errno));
        return VMK_FAILURE;
    }
    d->stop_fd = eventfd(0, EFD_CLOEXEC);
    d->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->stop_fd < 0 || d->wake_fd < 0) {
        unlink(d->path.c_str());
        return VMK_NO_RESOURCES;
    }
    try {
        d->acceptor = std::thread(accept_loop, d);
    } catch (...) {
        unlink(d->path.c_str());
        return VMK_NO_RESOURCES;
    }
    r.devs[name] = d;
    *handle = d.get();
    return VMK_OK;
}

VMK_ReturnStatus vmk_CharDevUnregister(vmk_CharDev handle)
{
    std::shared_ptr<hsw_CharDevInternal> d;
    {
        registry &r = reg();
        std::lock_guard<std::mutex> g(r.mu);
        for (auto it = r.devs.begin(); it != r.devs.end(); ++it) {
            if (it->second.get() == handle) {
                d = it->second;
                r.devs.erase(it);
                break;
            }
        }
    }
    if (!d)
        return VMK_NOT_FOUND;

    {
        std::lock_guard<std::mutex> g(d->mu);
        d->stopping = true;
        for (auto &c : d->clients) {
            if (c->fd >= 0)
                shutdown(c->fd, SHUT_RDWR);
            ring_stop(c.get());
        }
    }
    uint64_t one = 1;
    if (write(d->stop_fd, &one, sizeof one) != (ssize_t)sizeof one)
        hsw_hostlog_printf("chardev %s: cannot stop its threads: %s", d->name.c_str(), strerror(errno));
    d->acceptor.join();
    unlink(d->path.c_str());

    // Wait for the client threads; a callback of this device may be the caller.
    int self = serving_dev == d.get() && !serving_ring ? 1 : 0;
    int self_ring = serving_dev == d.get() && serving_ring ? 1 : 0;
    {
        std::unique_lock<std::mutex> g(d->mu);
        d->cv.wait(g, [&] { return d->threads <= self && d->rings <= self_ring; });
        // The idle connections have no worker: they end here.
        std::vector<std::shared_ptr<hsw_chardev_client>> idle;
        for (auto &c : d->clients)
            if (c->idle)
                idle.push_back(c);
        for (auto &c : idle)
            drop_locked(d.get(), c);
        g.unlock();
        for (auto &c : idle)
            poll_forget(c.get());
    }
    // stop_fd closes with the last reference: a calling callback's thread
    // still polls it.
    return VMK_OK;
}

void vmk_CharDevPollContextSet(vmk_PollContext pollCtx, vmk_PollToken token)
{
    auto *c = reinterpret_cast<hsw_chardev_client *>(pollCtx);
    if (!c || c != serving_client)
        return;  // only inside the poll callback of that opener
    std::shared_ptr<hsw_chardev_client> sp;
    {
        hsw_CharDevInternal *d = c->dev.get();
        std::lock_guard<std::mutex> g(d->mu);
        for (auto &x : d->clients)
            if (x.get() == c)
                sp = x;
    }
    if (!sp)
        return;
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.poll_mu);
    r.waiters.push_back({token, sp});
}

void vmk_CharDevWakePollers(vmk_PollToken token)
{
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.poll_mu);
    for (auto it = r.waiters.begin(); it != r.waiters.end();) {
        if (it->first != token) {
            ++it;
            continue;
        }
        if (auto c = it->second.lock()) {
            if (c->fd >= 0)
                send_mark(c.get());
        }
        it = r.waiters.erase(it);
    }
}

uint32_t hsw_chardev_count(vmk_ModuleID module)
{
    return release_devices(module, 0);
}

int hsw_chardev_open_count(const char *name)
{
    std::shared_ptr<hsw_CharDevInternal> d;
    {
        registry &r = reg();
        std::lock_guard<std::mutex> g(r.mu);
        auto it = r.devs.find(name ? name : "");
        if (it == r.devs.end())
            return -1;
        d = it->second;
    }
    std::lock_guard<std::mutex> g(d->mu);
    return d->open_count;
}

namespace {

// The registered devices of module.
std::vector<std::shared_ptr<hsw_CharDevInternal>> module_devices(vmk_ModuleID module)
{
    std::vector<std::shared_ptr<hsw_CharDevInternal>> mine;
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.mu);
    for (auto &kv : r.devs)
        if (kv.second->module == module)
            mine.push_back(kv.second);
    return mine;
}

}  // namespace

unsigned hsw_chardev_openers(vmk_ModuleID module, hsw_chardev_opener *out, unsigned max)
{
    unsigned n = 0;
    for (auto &d : module_devices(module)) {
        std::lock_guard<std::mutex> g(d->mu);
        for (auto &c : d->clients) {
            if (c->owner || !c->opened || c->closing)
                continue;
            if (out && n < max) {
                snprintf(out[n].device, sizeof out[n].device, "%s", d->name.c_str());
                out[n].pid = c->pid;
            }
            n++;
        }
    }
    return n;
}

// Runs fn on every open of the module's devices that a program still holds
// (under its device's lock): how many there were.
template <typename Fn> unsigned for_each_held_open(vmk_ModuleID module, Fn fn)
{
    unsigned n = 0;
    for (auto &d : module_devices(module)) {
        std::lock_guard<std::mutex> g(d->mu);
        for (auto &c : d->clients) {
            if (c->owner || !c->opened || c->closing || c->fd < 0)
                continue;
            fn(c.get());
            n++;
        }
    }
    return n;
}

unsigned hsw_chardev_ask_close(vmk_ModuleID module)
{
    return for_each_held_open(module, [](auto *c) {
        c->close_asked = true;
        send_mark(c);
    });
}

unsigned hsw_chardev_end_opens(vmk_ModuleID module)
{
    return for_each_held_open(module, [](auto *c) { shutdown(c->fd, SHUT_RDWR); });
}

void hsw_chardev_settle(unsigned ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::vector<std::shared_ptr<hsw_CharDevInternal>> devs;
        {
            registry &r = reg();
            std::lock_guard<std::mutex> g(r.mu);
            for (auto &kv : r.devs)
                devs.push_back(kv.second);
        }
        bool pending = false;
        for (auto &d : devs) {
            std::lock_guard<std::mutex> g(d->mu);
            for (auto &c : d->clients) {
                if (c->fd < 0)
                    continue;
                struct pollfd p = {c->fd, POLLRDHUP, 0};
                if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)))
                    pending = true;
            }
        }
        if (!pending || std::chrono::steady_clock::now() >= until)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
