// User-world address tokens.
//
// The host's user world is 32-bit: address fields in records that cross into
// a kernel module (the ioctl argument, ptr1/ptr2 of the call request) are 32
// bits wide. Our programs are 64-bit, so such fields carry tokens instead of
// pointers. For one device call the caller names up to HSW_UW_MAX_BUFS user
// buffers; buffer i starts at token HSW_UW_TOKEN(i) and an address inside it
// is that token plus the offset. The kernel side resolves tokens with
// bounds checks (vmk_CopyFromUser / vmk_CopyToUser); a token is valid only
// while its call runs. Token 0 is never valid.
#pragma once
#include <cstdint>

#define HSW_UW_TOKEN(i) ((uint32_t)(((uint32_t)(i) + 1u) << 24))

inline constexpr unsigned HSW_UW_MAX_BUFS = 16;
// Largest user buffer of one call: twice what the data path's handlers take
// in one buffer (its call interface's QK_DPA_MAX_DATA_SIZE, 0x40000), so a
// buffer one byte too long still gets the handler's own refusal; the token
// space of a buffer is 16 MiB.
inline constexpr uint32_t HSW_UW_MAX_BUF_LEN = 0x80000;
// Largest sum of the buffers of one call: the data path's call request and
// its two buffers at their largest, with room to spare.
inline constexpr uint32_t HSW_UW_MAX_CALL_LEN = 0xC0000;

// Direction of a user buffer, seen from the caller.
enum hsw_uw_dir : uint32_t {
    HSW_UW_IN = 1,      // shipped to the kernel: vmk_CopyFromUser may read it
    HSW_UW_OUT = 2,     // written back: vmk_CopyToUser may write it
    HSW_UW_INOUT = 3,
};

// Index of the buffer a token points into, or -1 for an address that is no
// buffer token.
inline constexpr int hsw_uw_token_index(uint32_t addr)
{
    uint32_t i = addr >> 24;
    return (i == 0 || i > HSW_UW_MAX_BUFS) ? -1 : (int)(i - 1);
}
inline constexpr uint32_t hsw_uw_token_offset(uint32_t addr) { return addr & 0xFFFFFFu; }
