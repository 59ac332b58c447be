/*
 * Picks a port's backend from the text before the first colon of its spec and hands the rest to
 * that backend's open function. Closing goes through the ops table the opened device carries. The
 * errno mapping gives backends a common status for failed system calls. The tag helpers keep no
 * state and work on the caller's buffers.
 */
#include "netdev/netdev.h"

#include <cerrno>
#include <cstring>

#include "netdev/netdev_internal.h"

VMK_ReturnStatus hsw_netdev_errno_status(int err)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return VMK_NOT_FOUND;
    case EEXIST:
        return VMK_EXISTS;
    case EBUSY:
        return VMK_BUSY;
    case EINVAL:
        return VMK_BAD_PARAM;
    case ENOMEM:
    case ENOBUFS:
        return VMK_NO_MEMORY;
    case EAGAIN:
        return VMK_WOULD_BLOCK;
    default:
        return VMK_FAILURE;
    }
}

VMK_ReturnStatus hsw_netdev_open(const char *spec, vmk_SwitchPortID port, hsw_netdev **out, std::string *err,
                                 const uint8_t *mac)
{
    if (!spec || !out)
        return VMK_BAD_PARAM;
    *out = nullptr;
    std::string s = spec;
    std::string kind = s.substr(0, s.find(':'));
    std::string arg = s.find(':') == std::string::npos ? "" : s.substr(s.find(':') + 1);
    VMK_ReturnStatus st;
    // "mem:" still opens this backend, but "mem:x" matches no branch and ends as an unknown
    // backend.
    if (kind == "mem" && arg.empty())
        st = hsw_netdev_mem_open(port, out);
    else if (s.find(':') == std::string::npos && kind != "mem") {
        if (err)
            *err = "unknown backend " + s + " (mem, tap:IF[@NETNS][/N], afpacket:IF[/N])";
        return VMK_BAD_PARAM;
    } else if (kind == "tap")
        st = hsw_netdev_tap_open(arg, port, out, err, mac);
    else if (kind == "afpacket")
        st = hsw_netdev_afpacket_open(arg, port, out, err);
    else {
        if (err)
            *err = "unknown backend (mem, tap:IF[@NETNS][/N], afpacket:IF[/N])";
        return VMK_BAD_PARAM;
    }
    if (st == VMK_OK)
        (*out)->spec = s;
    return st;
}

void hsw_netdev_close(hsw_netdev *dev)
{
    if (!dev)
        return;
    // Stop comes first: afpacket's receive threads use rings that destroy unmaps.
    dev->ops->stop(dev);
    dev->ops->destroy(dev);
}

uint16_t hsw_netdev_untag(uint8_t *frame, uint32_t *len, bool *tagged)
{
    if (tagged)
        *tagged = false;
    if (*len < 18 || frame[12] != 0x81 || frame[13] != 0x00)
        return 0;
    uint16_t tci = (uint16_t)(frame[14] << 8 | frame[15]);
    // The ranges overlap, hence memmove. A 64-byte tagged frame moves 48 bytes down by 4 and ends
    // at 60.
    memmove(frame + 12, frame + 16, *len - 16);
    *len -= 4;
    // Tells a tag with TCI 0 from no tag, as both return 0.
    if (tagged)
        *tagged = true;
    return tci;
}

uint32_t hsw_netdev_tag(const uint8_t *frame, uint32_t len, uint16_t tci, uint8_t *out)
{
    // Without both addresses a tag has no place, so the bytes go out unchanged.
    if (len < 12) {
        memcpy(out, frame, len);
        return len;
    }
    memcpy(out, frame, 12);
    out[12] = 0x81;
    out[13] = 0x00;
    out[14] = (uint8_t)(tci >> 8);
    out[15] = (uint8_t)tci;
    memcpy(out + 16, frame + 12, len - 12);
    return len + 4;
}
