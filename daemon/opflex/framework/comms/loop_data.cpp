/*
 * Ties a set of peers to a libuv loop: a prepare callback, run on each loop iteration, retries the
 * peers queued for resolution at once and those waiting to reconnect in timed steps. Shutdown goes
 * by reference count: destroy() gives up one reference and disposes of the listed peers, the
 * down() that then reaches zero closes the loop's other handles, and the prepare callback closes
 * its own handle once those are gone, which deletes the loop data. The loop must keep running
 * until then.
 */
#include <new>

#include "opflex/framework/comms/peer.h"
#include "opflex/framework/comms/zuve_peer.h"
#include "opflex/framework/logging/logger.h"

namespace zuve {

typedef comms::internal::Peer::LoopData LoopData;

int initLoop(uv_loop_t* loop) {
    LoopData* d = new (std::nothrow) LoopData(loop);
    if (!d) {
        loop->data = nullptr;
        OF_LOG(10) << ": out of memory, cannot instantiate uv_loop LoopData";
        return UV_ENOMEM;
    }
    loop->data = d;
    return 0;
}

// Needs a successful initLoop() before it. This only starts the shutdown: the loop data is deleted
// in a later close callback, so the loop has to be run on after the return.
void finiLoop(uv_loop_t* loop) {
    OF_LOG(9) << "";
    static_cast<LoopData*>(loop->data)->destroy(false);
}

namespace comms {
namespace internal {

std::ostream& operator<<(std::ostream& os, const Peer::LoopData* d) {
    return os << "{" << static_cast<const void*>(d) << "}[" << d->refCount_ << "]";
}

// Starting lastRetry_ at the loop's present time puts the first reconnect step a full kRetryStepMs
// away. The timer is only initialised here; onPrepareLoop() starts it when a peer waits.
Peer::LoopData::LoopData(uv_loop_t* loop) : lastRetry_(uv_now(loop)), loop_(loop) {
    uv_prepare_init(loop, &prepare_);
    prepare_.data = this;
    uv_prepare_start(&prepare_, &LoopData::onPrepareLoop);
    uv_timer_init(loop, &prepareAgain_);
    prepareAgain_.data = this;
}

namespace {

struct CountHandles {
    Peer::LoopData* d;
    const uv_prepare_t* prepare;
    size_t count;
};

struct CloseHandles {
    Peer::LoopData* d;
    const uv_prepare_t* prepare;
    uv_close_cb closeCb;
};

struct DumpHandles {
    Peer::LoopData* d;
};

struct RetryPeer {
    void operator()(Peer* p) const {
        OF_LOG(7) << p << " retry";
        p->retry();
    }
};

// Takes a peer down with the loop: `now` as destroy() is given it.
struct PeerDisposer {
    bool now;
    void operator()(Peer* p) const {
        OF_LOG(9) << p << " destroy() because this communication thread is shutting down";
        p->destroy(now);
    }
};

// A peer still listed when the loop data goes: deleted without its shutdown.
struct PeerDeleter {
    void operator()(Peer* p) const {
        if (!p) return;
        OF_LOG(7) << p << " deleting abruptedly";
        delete p;
    }
};

// Does nothing but log: the expiry is there to end the loop's poll, so that the next iteration's
// prepare callback can do the work.
void prepareAgainCB(uv_timer_t*) { OF_LOG(2) << ""; }

}  // namespace

void Peer::LoopData::onPrepareLoop(uv_prepare_t* h) { static_cast<LoopData*>(h->data)->onPrepareLoop(); }

void Peer::LoopData::onPrepareLoop() {
    // Once the last reference is gone the queues are no longer served. uv_walk still visits a
    // handle whose close is pending, so this waits for the closes to finish, among them that of
    // prepareAgain_, whose memory is part of this object.
    if (destroying_ && refCount_ == 0) {
        CountHandles c = {this, &prepare_, 0};
        uv_walk(loop_, &walkAndCountHandlesCb, &c);
        if (c.count) {
            OF_LOG(9) << "Still waiting on " << c.count << " handles";
            return;
        }
        OF_LOG(9) << this << " Stopping and closing loop watcher";
        uv_prepare_stop(&prepare_);
        OF_LOG(6) << "uv_close(" << "(uv_handle_t*)&prepare_" << "=" << static_cast<const void*>(&prepare_) << ", "
                  << "&fini" << "=" << reinterpret_cast<const void*>(&fini) << ")";
        uv_close(reinterpret_cast<uv_handle_t*>(&prepare_), &fini);
        return;
    }

    uint64_t now = uv_now(loop_);
    PeerList& queued = peers_[QUEUED_FOR_RESOLUTION];
    while (!queued.empty()) {
        Peer& p = queued.front();
        queued.pop_front();
        RetryPeer()(&p);
    }
    PeerList& waiting = peers_[RETRY_TO_CONNECT];
    // lastRetry_ moves on even when nobody waits, so a peer queued in the middle of a step waits
    // only for the rest of it.
    if (now - lastRetry_ >= kRetryStepMs) {
        if (!waiting.empty()) {
            // Every peer that waited through a step is tried in this one:
            // one peer per step would hold the last of N waiting peers N
            // steps away, a controller behind a long list of unreachable
            // peers among them. A peer queued again by its retry, or held
            // by its owner's back-off, waits for a later step.
            PeerList step;
            step.swap(waiting);
            OF_LOG(9) << "retrying the RETRY_TO_CONNECT peers";
            while (!step.empty()) {
                Peer& p = step.front();
                step.pop_front();
                if (p.retryHeld(now)) {
                    waiting.push_back(p);
                    continue;
                }
                RetryPeer()(&p);
            }
            OF_LOG(4) << " Stopping prepareAgain_ @" << static_cast<const void*>(&prepareAgain_);
            uv_timer_stop(&prepareAgain_);
        }
        lastRetry_ = now;
    }
    if (opflex::logging::OFLogHandler::getHandler().shouldEmit(2)) {
        DumpHandles dh = {this};
        uv_walk(loop_, &walkAndDumpHandlesCb<2>, &dh);
    }
    // uv_timer_start on a running timer resets it, so each pass with waiting peers sets the
    // wake-up kWakeUpMs ahead. Without it an idle loop could sleep past the next step.
    if (waiting.empty()) return;
    if (!uv_is_active(reinterpret_cast<uv_handle_t*>(&prepareAgain_))) {
        OF_LOG(4) << " Starting prepareAgain_ @" << static_cast<const void*>(&prepareAgain_);
    }
    uv_timer_start(&prepareAgain_, &prepareAgainCB, kWakeUpMs, 0);
}

void Peer::LoopData::walkAndCountHandlesCb(uv_handle_t* h, void* arg) {
    CountHandles* c = static_cast<CountHandles*>(arg);
    if (h == reinterpret_cast<const uv_handle_t*>(c->prepare)) return;
    ++c->count;
    OF_LOG(9) << c->d << " still waiting on pending handle of type " << getUvHandleType(h) << " @"
              << static_cast<const void*>(h) << " which is " << (uv_is_closing(h) ? "" : "not ") << "closing";
}

// uv_close() must not be called twice on a handle, so closing ones are skipped. The prepare handle
// is spared because its callback finishes the shutdown.
void Peer::LoopData::walkAndCloseHandlesCb(uv_handle_t* h, void* arg) {
    CloseHandles* c = static_cast<CloseHandles*>(arg);
    if (uv_is_closing(h) || h == reinterpret_cast<const uv_handle_t*>(c->prepare)) return;
    OF_LOG(9) << c->d << " issuing uv_close() for handle of type " << getUvHandleType(h) << " @"
              << static_cast<const void*>(h);
    OF_LOG(6) << "uv_close(" << "h" << "=" << static_cast<const void*>(h) << ", " << "closeHandle->closeCb" << "="
              << reinterpret_cast<const void*>(c->closeCb) << ")";
    uv_close(h, c->closeCb);
}

template <int LEVEL>
void Peer::LoopData::walkAndDumpHandlesCb(uv_handle_t* h, void* arg) {
    if (!opflex::logging::OFLogHandler::getHandler().shouldEmit(LEVEL)) return;
    OF_LOG(LEVEL) << static_cast<DumpHandles*>(arg)->d << " pending handle of type " << getUvHandleType(h) << " @"
                  << static_cast<const void*>(h) << " which is " << (uv_is_closing(h) ? "" : "not ") << "closing";
}

template void Peer::LoopData::walkAndDumpHandlesCb<2>(uv_handle_t*, void*);
template void Peer::LoopData::walkAndDumpHandlesCb<11>(uv_handle_t*, void*);

void Peer::LoopData::up() {
    OF_LOG(6) << this << " LoopRefCnt: " << refCount_ << " -> " << refCount_ + 1;
    ++refCount_;
}

// Only a call that reaches zero after destroy() has begun closes the handles. If the count is 3
// when destroy() runs, its own down() leaves 2, and the second one after that does the walk.
void Peer::LoopData::down() {
    OF_LOG(5) << this << " Down() on Loop" << " LoopRefCnt: " << refCount_ << " -> " << refCount_ - 1;
    --refCount_;
    if (destroying_ && refCount_ == 0) {
        OF_LOG(9) << this << " walking uv_loop before stopping it";
        DumpHandles dh = {this};
        uv_walk(loop_, &walkAndDumpHandlesCb<11>, &dh);
        CloseHandles c = {this, &prepare_, nullptr};
        uv_walk(loop_, &walkAndCloseHandlesCb, &c);
    }
}

void Peer::LoopData::destroy(bool now) {
    OF_LOG(9) << "";
    if (destroying_) {
        OF_LOG(10) << this << " Double destroy() detected";
        return;
    }
    // Set before down(), which checks it: if this was the last reference, the handles start
    // closing right there.
    destroying_ = true;
    down();
    PeerDisposer dispose{now};
    for (PeerList& l : peers_) {
        while (!l.empty()) {
            Peer& p = l.front();
            l.pop_front();
            dispose(&p);
        }
    }
}

// libuv is done with a handle when its close callback runs, so the object that contains prepare_
// can be freed here and no sooner.
void Peer::LoopData::fini(uv_handle_t* h) {
    OF_LOG(9) << "";
    delete static_cast<LoopData*>(h->data);
}

Peer::LoopData::~LoopData() {
    OF_LOG(7) << "Delete on Loop";
    OF_LOG(7) << this << " is being deleted";
    PeerDeleter del;
    for (PeerList& l : peers_) {
        while (!l.empty()) {
            Peer& p = l.front();
            l.pop_front();
            del(&p);
        }
    }
    // Cleared last, so the loop still leads to this object while the destructors of the remaining
    // peers run.
    loop_->data = nullptr;
}

}  // namespace internal
}  // namespace comms
}  // namespace zuve
