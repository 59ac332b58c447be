// The destination memo of a scheduler run: the last (bridge domain, MAC)
// whose answer the Layer2 stage asked of `ft` on this thread, kept from one
// frame to the next of the same run while the table's write generation stays
// the same. A look-up answers nothing but the entry's LTL and flags and
// changes nothing, so the kept answer is the one a fresh look-up would give.
// The run's opening and end drop it, and outside a run nothing is kept.
#pragma once
#include <cstdint>
#include <cstring>

#include "bridge/qk_mac_hash.h"
#include "bridge/qk_mac_table.h"

struct bridge_rtmemo {
    uint64_t key;     // bd << 48 | the MAC's six bytes; BRIDGE_RTMEMO_NONE: none kept
    uint32_t gen;     // bridge_rtgen read before the look-up
    uint32_t answer;  // bridge_rtlookup's answer
    uint32_t runs;    // scheduler runs open on this thread
    uint32_t pad;
};
static_assert(sizeof(bridge_rtmemo) == 24);

// Past every domain number: the key of no look-up.
inline constexpr uint64_t BRIDGE_RTMEMO_NONE = ~0ull;

// Constant-initialised, so other files reach it without an initialisation
// call; in the module's static TLS block (24 bytes of the loader's reserve for
// loaded objects), so a frame reaches it with one load of the thread pointer.
extern constinit thread_local bridge_rtmemo bridge_rtmemo_self __attribute__((tls_model("initial-exec")));

inline void bridge_rtmemo_run_open(void)
{
    bridge_rtmemo &m = bridge_rtmemo_self;
    m.runs++;
    m.key = BRIDGE_RTMEMO_NONE;
}

inline void bridge_rtmemo_run_close(void)
{
    bridge_rtmemo &m = bridge_rtmemo_self;
    if (m.runs)
        m.runs--;
    m.key = BRIDGE_RTMEMO_NONE;
}

inline uint64_t bridge_rtmemo_key(uint32_t bd, const uint8_t *mac)
{
    uint32_t hi;
    uint16_t lo;
    memcpy(&hi, mac, 4);
    memcpy(&lo, mac + 4, 2);
    return (uint64_t)bd << 48 | (uint64_t)lo << 32 | hi;
}

// bridge_rtlookup (ft, mac, bd) for a table with slots, a present MAC and a
// bd below QK_MAX_HWBDS, through the run's memo.
[[gnu::always_inline]] inline uint32_t bridge_rtlookup_memo(const uint8_t *mac, uint32_t bd)
{
    bridge_rtmemo &m = bridge_rtmemo_self;
    uint64_t key = bridge_rtmemo_key(bd, mac);
    uint32_t gen = bridge_rtgen_read();
    if (m.key == key && m.gen == gen)
        return m.answer;
    uint32_t answer = bridge_rtlookup_valid(&ft, mac, bd);
    if (m.runs) {
        m.key = key;
        m.gen = gen;
        m.answer = answer;
    }
    return answer;
}
