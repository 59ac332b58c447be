// The queries of the command-API server: the data path's handler form on a
// request's buffers, in place.
#pragma once
#include <cstdint>

// 1 in a query of an item that does not exist.
inline constexpr int32_t QK_HSWCMD_NO_ITEM = 1;

int32_t qk_get_encap_prof_in_vlan(uint32_t key, void *buf1);
int32_t qk_get_nw_in_vlan(uint32_t key, void *buf1);
