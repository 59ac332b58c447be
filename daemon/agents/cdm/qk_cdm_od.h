// Object descriptors (object id and digest of every object held), the
// CDM_SYNC handler, and the saved interface objects.
#pragma once
#include <cstdint>

#include "qk_cdm_cfg.h"
#include "framework/qk_hzq.h"

inline constexpr uint32_t QK_OD_TBL_BUCKETS = 2048;

struct qk_od_entry {
    qk_od_entry *next;
    qk_od_entry **back;   // the bucket head or the previous entry's next
    uint8_t md5[16];
    uint8_t type;
    uint8_t user_type;
    uint8_t flags;
    uint8_t id_len;
    uint32_t sap;
    uint8_t id[];         // id_len bytes; a numeric id as its 4 bytes in memory order
};

extern qk_od_entry **qk_od_table;
extern uint32_t qk_od_cnt;
extern uint32_t qk_last_sync_hash;

int qk_od_table_init(void);
void qk_remove_od_entries(void);
int32_t qk_od_entry_hash(uint8_t type, uint32_t sap, uint8_t id_len, const uint8_t *id);
qk_od_entry *qk_od_lookup(uint8_t type, uint8_t user_type, uint32_t sap, uint8_t id_len, const uint8_t *id);
int qk_od_update(const cdm_od_op_t *op);
int qk_od_remove(const cdm_od_op_t *op);
void qk_get_sign_from_if_index(uint32_t kind, uint32_t if_index, uint8_t *md5);
void qk_get_sign_from_pp_id(uint32_t pp_id, uint8_t *md5);
void qk_delete_sign_from_if_index(uint32_t if_index);

void qk_alloc_save_interface_od(uint32_t if_index, const cdm_od_op_t *op, uint32_t len);
void qk_remove_interface_od(uint32_t if_index);
// The saved object of an interface, or null.
qk_intf_od *qk_find_interface_od(uint32_t if_index);
void qk_free_all_interface_ods(void);

int qk_cdm_sync_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
