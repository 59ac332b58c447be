// The data path's assertion counter: every failed assertion of the data path
// counts once (qk_assert_bad_final, qk_assert_bad_gdb); agent operations 1125
// and 1126 read and count it.
#pragma once
#include <cstdint>

// 0; the get gives QK_DPA_STATUS_INVALID without a buffer.
uint32_t qk_datapath_inc_assert_cnt(uint32_t key, uint32_t *out);
uint32_t qk_datapath_get_assert_cnt(uint32_t key, uint32_t *out);
