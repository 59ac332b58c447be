// The loop side of the JSON-RPC peers: the internal base of every peer (its
// place on one of its loop's lists, its TCP handle and keep-alive timer, its
// reference count) and the loop data that keeps a loop's peers by state,
// retries waiting ones and takes the loop down.
#pragma once
#include <cstdint>
#include <ostream>

#include <boost/intrusive/list.hpp>
#include <uv.h>

namespace zuve {
namespace comms {
namespace internal {

class Peer : public boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
public:
    class LoopData;
    typedef uv_loop_t* (*LoopSelector)(void* data);

    Peer(bool passive, LoopSelector selector);
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    virtual void retry() = 0;
    virtual void onDelete() {}
    virtual void destroy(bool now = false) = 0;
    virtual ~Peer();

    // Appends the peer to the list of state (a LoopData::PeerState) of its
    // loop; the peer must be on no list.
    void insert(int state);
    // Takes the peer off its list, if it is on one.
    void unlink();
    void up();
    // Drops a reference; true when that deleted the peer.
    bool down();

    static Peer* get(uv_write_t* req);
    static Peer* get(uv_timer_t* timer);
    static Peer* get(uv_getaddrinfo_t* req);
    static Peer* get(uv_connect_t* req);
    bool __checkInvariants() const { return true; }
    static uv_loop_t* uvDefaultLoop(void*) { return uv_default_loop(); }

    uv_loop_t* getUvLoop() const { return handle_.loop; }
    LoopData* getLoopData() const { return static_cast<LoopData*>(handle_.loop->data); }
    // libuv's flag of a closed handle.
    static constexpr unsigned kUvClosedFlag = 0x2;
    // A TCP handle never initialised counts as closing, so no path closes it.
    bool tcpClosing() const { return uv_is_closing(reinterpret_cast<const uv_handle_t*>(&handle_)); }
    uint32_t refCount() const { return refCount_; }
    bool connected() const { return connected_; }
    bool destroying() const { return destroying_; }
    bool passive() const { return passive_; }
    bool choked() const { return choked_; }
    // The next retry step that reaches the peer on RETRY_TO_CONNECT before
    // loop time `at` (ms) leaves it waiting.
    void holdRetryUntil(uint64_t at) { retryAt_ = at; }
    bool retryHeld(uint64_t now) const { return now < retryAt_; }

    friend std::ostream& operator<<(std::ostream& os, const Peer* p);

protected:
    friend void on_close(uv_handle_t* h);
    friend const char* getUvHandleField(const uv_handle_t* h, const Peer* peer);

    uv_tcp_t handle_;
    uv_timer_t keepAliveTimer_;
    LoopSelector loopSelector_;
    uint32_t refCount_ = 1;
    bool connected_ = false;
    bool destroying_ = false;
    bool passive_;
    mutable bool choked_ = true;
    uint64_t retryAt_ = 0;
};

class Peer::LoopData {
public:
    enum PeerState {
        ESTABLISHED = 0,
        QUEUED_FOR_RESOLUTION = 2,
        RETRY_TO_CONNECT = 4,
        RETRY_TO_LISTEN = 5,
        RESOLVING_OR_CONNECTING = 6,
        TOTAL_STATES = 8,
    };
    typedef boost::intrusive::list<Peer, boost::intrusive::constant_time_size<false>> PeerList;
    static constexpr uint64_t kRetryStepMs = 750;
    static constexpr uint64_t kWakeUpMs = 1250;

    explicit LoopData(uv_loop_t* loop);
    ~LoopData();
    LoopData(const LoopData&) = delete;
    LoopData& operator=(const LoopData&) = delete;

    void up();
    void down();
    void destroy(bool now = false);
    static void fini(uv_handle_t* h);
    void onPrepareLoop();
    static void onPrepareLoop(uv_prepare_t* h);
    static void walkAndCountHandlesCb(uv_handle_t* h, void* arg);
    static void walkAndCloseHandlesCb(uv_handle_t* h, void* arg);
    template <int LEVEL>
    static void walkAndDumpHandlesCb(uv_handle_t* h, void* arg);
    static const char* getPSStr(PeerState) { return ""; }

    PeerList& list(int state) { return peers_[state]; }
    uint64_t refCount() const { return refCount_; }
    bool destroying() const { return destroying_; }
    uint64_t lastRetry() const { return lastRetry_; }
    const uv_timer_t* prepareAgain() const { return &prepareAgain_; }

    friend std::ostream& operator<<(std::ostream& os, const LoopData* d);

private:
    PeerList peers_[TOTAL_STATES];
    uv_prepare_t prepare_;
    uv_timer_t prepareAgain_;
    uint64_t lastRetry_;
    bool destroying_ = false;
    uint64_t refCount_ = 1;
    uv_loop_t* loop_;
};

const char* getUvHandleType(const uv_handle_t* h);
const char* getUvHandleField(const uv_handle_t* h, const Peer* peer);
void on_close(uv_handle_t* h);
void on_write(uv_write_t* req, int status);

}  // namespace internal
}  // namespace comms
}  // namespace zuve
