// The local-target index module: the multi-destination lists and the map of
// global to local LTLs. The only place their functions are declared.
#pragma once
#include <cstdint>

#include "qk_list.h"

uint32_t qk_pixmtable_init(void);
void qk_pixmtable_exit(void);

// ---- Multi-destination lists ----
// LTL 1048 + HWBD is a bridge domain's flood list; 10348..24063 the dynamic
// pool. Each list holds, per l2_ctx_id, an ascending set of member LTLs.
inline constexpr uint32_t QK_MD_FIRST_LTL = 1048;
inline constexpr uint32_t QK_MD_FIRST_DYN_LTL = 10348;
inline constexpr uint32_t QK_MD_LAST_LTL = 24063;
inline constexpr uint32_t QK_MD_LIST_COUNT = QK_MD_LAST_LTL - QK_MD_FIRST_LTL + 1;  // 23016

inline bool qk_ltl_is_md(uint32_t ltl)
{
    return ltl >= QK_MD_FIRST_LTL && ltl <= QK_MD_LAST_LTL;
}
inline bool qk_ltl_is_bd_flood(uint32_t ltl)
{
    return ltl >= QK_MD_FIRST_LTL && ltl < QK_MD_FIRST_DYN_LTL;
}

// A context of a list: reusable (1) once its member list is empty.
struct qk_epg_entry {
    uint32_t reusable;
    qk_int32_list_t members;
};
// The contexts list of a multi-destination LTL (null outside the lists or
// before its first context), and the context of l2_ctx_id in such a list:
// null, logged, for a missing list or context.
qk_int32_list_t *qk_pixm_md_ctx_list(uint32_t ltl);
qk_epg_entry *qk_get_epg_from_epg_list(qk_int32_list_t *list, uint32_t l2_ctx_id);

uint32_t qk_md_lists_init(void);
void qk_md_lists_exit(void);
// The module lock that the member-list writers hold for the _internal forms.
void qk_pixm_write_lock(const char *fn, int line);
void qk_pixm_write_unlock(const char *fn, int line);
// The member list of a context, null when none (the list's lookup counter
// counts each hit). Read on the frame path without the module lock.
qk_int32_list_t *qk_pixm_get_md_list(uint32_t ltl, uint32_t ctx_id);
// 0 (also for a member already present), -1 when no context could be made or
// the member not stored. The _internal forms expect the module lock held and
// answer 2 for a member already present.
int qk_pixm_add_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id);
int qk_pixm_add_list_entry_internal(uint32_t ltl, uint32_t member, uint32_t ctx_id);
// 0 (also for an absent member), -1 when the context has no entry.
int qk_pixm_del_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id);
int qk_pixm_del_list_entry_internal(uint32_t ltl, uint32_t member, uint32_t ctx_id);
// The next member above member (0 starts), 0 at the end or without the context.
uint32_t qk_pixm_next_list_entry(uint32_t ltl, uint32_t member, uint32_t ctx_id);
// Members of the context, -1 when the context has no list.
int32_t qk_pixm_count_list_entry(uint32_t ltl, uint32_t ctx_id);
// The next context id after ctx_id (all ones starts); all ones at the end.
uint32_t qk_md_get_next_l2_ctx_id(uint32_t ltl, uint32_t ctx_id);
// Empty one context, or every context of the list, marking them reusable.
void qk_pixm_clear_list_entry(uint32_t ltl, uint32_t ctx_id);
void qk_pixm_clear_all_list_entry(uint32_t ltl);
void qk_pixm_lltl_set_dirty_bit(uint32_t ltl);
void qk_pixm_lltl_clear_dirty_bit(uint32_t ltl);
uint32_t qk_pixm_lltl_is_dirty(uint32_t ltl);
// Dynamic lists allocated now.
uint32_t qk_pixm_dyn_ltls_in_use(void);
void qk_pixm_reset_rid_cnt(uint32_t ltl);
// The count, or after the change; -1 for an LTL outside the lists.
int32_t qk_pixm_get_rid_cnt(uint32_t ltl);
int32_t qk_pixm_incr_rid_cnt(uint32_t ltl);
int32_t qk_pixm_decr_rid_cnt(uint32_t ltl);
// Operations 143, 146 (writes the allocated LTL, 0 when the pool is full),
// 147, 155 and 245.
uint32_t qk_pixm_list_get_stats(uint32_t ltl, void *buf);
uint32_t qk_pixm_list_ltl_alloc(uint32_t gltl, void *buf);
uint32_t qk_pixm_list_add_lltl(uint32_t ltl, void *buf);
uint32_t qk_pixm_list_ltl_free(uint32_t ltl, void *buf);
uint32_t qk_md_get_next_ltl(uint32_t ltl, void *in, void *out);

// ---- Local-target index map ----
extern uint32_t pixm_flood_base;
extern uint32_t pixm_dyn_pool_base;
inline constexpr uint32_t QK_PIXM_DUMP_PAGE_SIZE = 408;

uint32_t qk_pixm_ltl_map_init(void);
void qk_pixm_ltl_map_exit(void);
void qk_pixm_ltl_map_add(uint32_t gltl, uint32_t lltl);
void qk_pixm_ltl_map_remove(uint32_t gltl);
// Top byte set: the bound local LTL (0 unbound); else 1048 + the low 16 bits.
uint32_t qk_gltl_to_lltl(uint32_t gltl);
uint32_t qk_gltl_to_lltl_upgrade_AV(uint32_t gltl);
// Operations 145, 170, 417, 418, 479 and 1042 (a port's own global LTL,
// operations 144 and 163, is the port table's: porttable/qk_port_addr.h).
uint32_t qk_pixm_gltl_get_lltl(uint32_t gltl, void *buf);
uint32_t qk_pixm_clear_tables(uint32_t key, void *buf);
uint32_t qk_pixm_gltl_set_flood_base(uint32_t key, void *buf);
uint32_t qk_pixm_gltl_set_dyn_pool_base(uint32_t key, void *buf);
uint32_t qk_pixm_gltl_get_lltl_av(uint32_t gltl, void *buf);
uint32_t qk_show_pixm_hash_table(uint32_t key, void *buf, uint32_t *count);
