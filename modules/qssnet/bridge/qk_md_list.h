// Multi-destination lists: per multi-destination LTL (1048 + HWBD is a bridge
// domain's flood list), per l2 context id an ascending set of member LTLs
// (0-1048). Every operation takes the lists' own lock.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_MD_FIRST_LTL = 1048;
inline constexpr uint32_t QK_MD_LAST_LTL = 24063;
inline constexpr uint32_t QK_MD_MAX_MEMBER = 1048;
inline constexpr uint32_t QK_MD_FIRST_DYN_LTL = 10348;  // the dynamic pool: 10348-24063

uint32_t qk_md_list_init(void);
void qk_md_list_exit(void);
// 0, or 1 (bad LTL or member, no memory). A member already listed is success.
uint32_t qk_pixm_add_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id);
// 0, or 1 when the context or member is absent.
uint32_t qk_pixm_del_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id);
void qk_pixm_clear_list_entry(uint32_t ltl, uint32_t ctx_id);
void qk_pixm_clear_all_list_entry(uint32_t ltl);
// The next member after member (0 starts), 0 at the end or without the context.
uint32_t qk_pixm_next_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id);
// Members of the context, all ones when the context does not exist.
uint32_t qk_pixm_count_list_entry(uint32_t ltl, uint32_t ctx_id);
// The next context id present after ctx_id, 0 at the end.
uint32_t qk_md_get_next_l2_ctx_id(uint32_t ltl, uint32_t ctx_id);
// A free LTL of the dynamic pool: 0 with it, 1 when none is left.
uint32_t qk_pixm_list_ltl_alloc(uint32_t kind, uint32_t *ltl);
// Empties the LTL's lists and returns it to the dynamic pool.
void qk_pixm_list_ltl_free(uint32_t ltl, uint32_t kind);
uint32_t qk_pixm_dyn_ltls_in_use(void);
// Dirty marks of multi-destination LTLs (replay after a reconnection).
void qk_pixm_lltl_set_dirty_bit(uint32_t ltl);
void qk_pixm_lltl_clear_dirty_bit(uint32_t ltl);
uint32_t qk_pixm_lltl_is_dirty(uint32_t ltl);
