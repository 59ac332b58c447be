// Backend spec texts that name no backend are refused before anything is
// opened or created.
#include <gtest/gtest.h>

#include <string>

#include "netdev/netdev.h"
#include "vmk/vmk_status.h"

namespace {

TEST(NetdevOpen, MalformedSpecsAreRefusedWithTheirReason)
{
    // The name 0123456789abcdef has 16 characters, one more than Linux allows, because IFNAMSIZ is
    // 16 and counts the terminating null. For both kinds of count, 0 and 17 are refused.
    struct {
        const char *spec;
        const char *why;
    } cases[] = {
        {"tap:t0@", "no network namespace after @"},
        {"tap:@ns1", "bad interface name"},
        {"tap:", "bad interface name"},
        {"tap:a/b", "bad interface name"},
        {"tap:0123456789abcdef", "bad interface name"},
        {"tap:t0/0", "bad queue count"},
        {"tap:t0@ns1/17", "bad queue count"},
        {"tap:/4", "bad interface name"},
        {"afpacket:", "bad interface name"},
        {"afpacket:/4", "bad interface name"},
        {"afpacket:lo/0", "bad thread count"},
        {"afpacket:lo/17", "bad thread count"},
        {"afpacket:lo/", "bad thread count"},
        {"afpacket:lo/2x", "bad thread count"},
        {"mem:x", "unknown backend"},
        {"memx", "unknown backend"},
        {"", "unknown backend"},
    };
    for (auto &c : cases) {
        // Starts as a non-null dummy that is never dereferenced, so the nullptr check below passes
        // only if the failing open itself cleared the pointer.
        hsw_netdev *dev = reinterpret_cast<hsw_netdev *>(1);
        std::string err;
        EXPECT_EQ(hsw_netdev_open(c.spec, 1, &dev, &err), VMK_BAD_PARAM) << c.spec;
        EXPECT_EQ(dev, nullptr) << c.spec;
        // The expected reason is matched as a substring, so the message may carry more text around
        // it.
        EXPECT_NE(err.find(c.why), std::string::npos) << c.spec << ": " << err;
    }
}

}  // namespace
