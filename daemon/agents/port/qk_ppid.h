// The physical-port profile (ppid) table: one entry per profile name the
// policy controller's profiles are known by, numbered from 1 and never
// reused, with its request state and a 16-slot event history. In supervisor
// mode a profile name carries its number as its last dash-separated piece.
// Main thread only.
#pragma once
#include <cstdint>

#include "qk_hash.h"

inline constexpr uint32_t QK_PPID_NAME_SIZE = 512;  // 511 characters and a NUL
inline constexpr uint32_t QK_PPID_EPPDN_SIZE = 512;
inline constexpr uint32_t QK_PPID_HIST_SLOTS = 16;
inline constexpr uint32_t QK_PPID_SUP_NAME_MAX = 80;

// Download states of an entry's policy request.
enum qk_ppid_download_state : uint8_t {
    QK_PPID_DOWNLOAD_STATE_NONE = 0,
    QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q = 1,
    QK_PPID_DOWNLOAD_STATE_REQ_SENT = 2,
    QK_PPID_DOWNLOAD_STATE_COMPLETE = 3,
};

// Request kinds an entry is fetched with (its obj_class).
enum qk_qwpa_req_type : uint32_t {
    QK_QWPA_REQ_IMPLICIT = 0,
    QK_QWPA_REQ_VTEP_ATTACH = 1,
    QK_QWPA_REQ_VTEP_DETACH = 2,
    QK_QWPA_REQ_PORT_ATTACH = 3,
    QK_QWPA_REQ_PORT_DETACH = 4,
    QK_QWPA_REQ_EPCP = 5,
    QK_QWPA_REQ_RULESET_VERIFY = 6,
    QK_QWPA_REQ_EPP = 7,
    QK_QWPA_REQ_SOD = 8,
};

struct qk_ppid_hist_slot {
    uint32_t event;
    uint32_t value;
};

struct qk_ppid_entry {
    uint32_t ppid;
    uint64_t table_id;
    uint32_t obj_class;
    uint32_t resend_period;  // microseconds of the running resend_timer
    uint64_t resend_timer;
    uint64_t epcp_timestamp[2];
    uint32_t seqnum;
    uint8_t download_state;
    uint8_t resend_cnt;
    uint8_t req_outstanding;
    uint8_t ipmac_epp;
    char eppdn[QK_PPID_EPPDN_SIZE];
    char name[QK_PPID_NAME_SIZE];
    uint8_t hist_idx;
    qk_ppid_hist_slot hist[QK_PPID_HIST_SLOTS];
};

// The number of a profile name, 0 on failure. In leaf mode finds or creates
// its entry (stored in *out when out is given).
uint32_t qk_get_ppid(const char *name, qk_ppid_entry **out);
// The number of an existing entry, 0 when none.
uint32_t qk_lookup_ppid(const char *name, qk_ppid_entry **out);
qk_ppid_entry *qk_find_vovad_ppid_entry(const char *name);
qk_ppid_entry *qk_retrieve_ppid_entry(uint32_t ppid);
// 1 when some entry has the table id.
int qk_validate_table_id(uint64_t table_id);
void qk_set_ppid_class(uint32_t ppid, uint32_t obj_class);
// The pp_id of the port behind a veth interface index, 0 when unknown.
uint32_t qk_get_ppid_from_veth(uint32_t veth_if_index);

void qk_free_ppid_entry(qk_ppid_entry *entry);
void qk_free_ppid_entry_by_name(const char *name);
void qk_free_ppid_entry_by_ppid(uint32_t ppid);
void qk_free_all_ppid_entries(void);

void qk_ppid_rec_event(qk_ppid_entry *entry, uint32_t event, uint32_t value);
void qk_clear_ppid_hist(uint32_t ppid);
void qk_print_ppid_hist(uint32_t ppid);
void qk_portagent_dump_ppid_table(void);
