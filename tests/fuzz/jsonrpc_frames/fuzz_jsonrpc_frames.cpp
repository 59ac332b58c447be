// Any bytes a peer might send, cut at NULs into frames, parsed and classified;
// requests of a peer that is not connected are answered with a failure to
// its owner, so nothing reaches a socket. The input is fed in two blocks, the
// first not writable past its end, to reach both cutting paths.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <uv.h>

#include "opflex/framework/comms/active_peer.h"
#include "opflex/framework/logging/of_log_handler.h"

namespace {

class Quiet : public opflex::logging::OFLogHandler {
public:
    Quiet() : OFLogHandler(12) {}
    void handleMessage(const std::string&, const int, const std::string&, const Level,
                       const std::string&) override {}
};

uv_loop_t loop;
uv_loop_t* loopOf(void*) { return &loop; }
void onState(zuve::Peer*, void*, zuve::StateChange::To, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zuve::comms::internal::ActivePeer* peer = [] {
        static Quiet quiet;
        opflex::logging::OFLogHandler::registerHandler(quiet);
        uv_loop_init(&loop);
        zuve::initLoop(&loop);
        return new zuve::comms::internal::ActivePeer("127.0.0.1", "9", &onState, nullptr, &loopOf);
    }();
    size_t half = size / 2;
    std::vector<char> a(data, data + half), b(data + half, data + size);
    a.push_back(0);
    b.push_back(0);
    peer->readBuffer(a.data(), half, false);
    peer->readBuffer(b.data(), size - half, true);
    // Each run starts with an empty input buffer.
    char z[2] = {0, 0};
    peer->readBuffer(z, 1, true);
    return 0;
}
