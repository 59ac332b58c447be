// Values of the tunnel's security layers that the supervisor holds too: the
// 16-bit magic of both security headers, the runs of the decoded master-key
// chunks that form the master key, and where the packet security key parts
// are kept. The test supervisor's settings file carries the same values (a
// unit test compares them).
#pragma once
#include <cstdint>

// The magic word behind the digest (packet security header) and at the end
// of the L3 security header, in host (little-endian) byte order.
inline constexpr uint16_t ISEC_MAGIC = 0x5EC7;

// The master key: from each decoded 12-byte chunk, in chunk order, the run
// of len bytes at offset; each byte then exclusive-or the domain's low byte.
struct l3sec_mk_run_t {
    uint8_t offset;
    uint8_t len;
};
inline constexpr l3sec_mk_run_t L3SEC_MK_RUNS[3] = {{1, 6}, {4, 5}, {7, 5}};
static_assert(L3SEC_MK_RUNS[0].len + L3SEC_MK_RUNS[1].len + L3SEC_MK_RUNS[2].len == 16);
static_assert(L3SEC_MK_RUNS[0].offset + L3SEC_MK_RUNS[0].len <= 12 &&
              L3SEC_MK_RUNS[1].offset + L3SEC_MK_RUNS[1].len <= 12 &&
              L3SEC_MK_RUNS[2].offset + L3SEC_MK_RUNS[2].len <= 12);

// The packet security key parts of key version 1, a root-only (0600) file
// under the host root read at the tunnel's start. Lines "partN = KEY IV"
// (N 1 to 3) with KEY and IV in hexadecimal, 6, 5 and 5 bytes for parts 1,
// 2 and 3; "#" starts a comment.
inline constexpr const char *ISEC_KEY_FILE = "/etc/hsw/stun-isec-keys";
inline constexpr uint32_t ISEC_KEY_PART_LENS[3] = {6, 5, 5};
