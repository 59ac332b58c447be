// The layout of one AIPC control frame, shared by the daemon's transport,
// the data path's notification frames and the control tunnel:
//   0  802.3 header (14)   14  LLC/SNAP (8)   22  AIPC header (40)   62  data
// The AIPC header is 36 bytes of fields and 4 reserved bytes; its length
// word counts those 40 bytes and the data that follows them.
#pragma once
#include <cstdint>

inline constexpr uint32_t AIPC_ETH_HDR_LEN = 14;
inline constexpr uint32_t AIPC_LLC_SNAP_LEN = 8;
inline constexpr uint32_t AIPC_HDR_LEN = 40;
inline constexpr uint32_t AIPC_FRAME_HDR_OFF = AIPC_ETH_HDR_LEN + AIPC_LLC_SNAP_LEN;  // 22
inline constexpr uint32_t AIPC_FRAME_DATA_OFF = AIPC_FRAME_HDR_OFF + AIPC_HDR_LEN;    // 62
static_assert(AIPC_FRAME_HDR_OFF == 22 && AIPC_FRAME_DATA_OFF == 62);
