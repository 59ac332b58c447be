// tcpdump writing what one interface of a namespace carries to a pcap file,
// for system tests that read the file while it runs and once it stopped.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace netns {

class tcpdump {
public:
    // Starts "tcpdump -i dev -w pcap filter" inside ns, its errors going to
    // errlog, as a child of this process tied to its life: true once it says
    // it is listening, false when it exits first.
    // buffer_kib: a burst's capture, in a kernel buffer of that many KiB and
    // written in blocks (0: each frame written as it comes, in the default
    // 2 MiB); immediate: that buffer, each frame written as it comes. Frame
    // by frame, a frame on an interface with offloads (a veth) takes some
    // 64 KiB of the buffer: 2 MiB holds 32 frames tcpdump has not read yet.
    bool start(const std::string &ns, const std::string &dev, const std::string &filter, const std::string &pcap,
               const std::string &errlog, uint32_t buffer_kib = 0, bool immediate = false);
    // SIGINT, then up to 3 s for it to finish the file (SIGKILL after);
    // nothing when it does not run.
    void stop();
    ~tcpdump() { stop(); }

private:
    pid_t pid_ = 0;
};

}  // namespace netns
