// The VIM component's configuration: the global word's bits and readers,
// and its dump.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_VIM_GLB_AUTO_PURGE = 0x1;
inline constexpr uint32_t QK_VIM_GLB_BPDU_GUARD = 0x4;
inline constexpr uint32_t QK_VIM_GLB_DEFAULT = 0x3;  // purge and set-up on, BPDU guard off

int is_auto_setup_enabled(void);
int qk_dump_vim_cfg(void);
// 1 when the 16-byte signature is all zero.
int qk_is_md5_clr(const uint8_t *md5);
// Characters before the first zero, at most bound (0 for bound <= 0).
int qkstrnlen(const char *s, int bound);
