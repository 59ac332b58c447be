// The supervisor notification demultiplexer: one table of send operations
// per supervisor API version; each notification goes to the supervisors it
// concerns through the table of the API version each speaks. Main thread
// only.
#pragma once
#include <cstdint>

typedef int (*qk_demux_nodeid_req_fn)(void);
typedef void (*qk_demux_hb_fn)(uint32_t node);
typedef int (*qk_demux_att_fn)(void *record, uint32_t node);
typedef int (*qk_demux_vmotion_fn)(uint32_t kind, uint32_t port, uint8_t first, const char *text, uint8_t second,
                                   uint32_t node);
typedef void (*qk_demux_link_fn)(void);
typedef void (*qk_demux_smac_fn)(void *entry, uint32_t node);

struct qk_demux_api_info_t {
    int32_t api_version;
    qk_demux_nodeid_req_fn send_nodeid_req;
    qk_demux_hb_fn send_heartbeat;
    qk_demux_att_fn send_attach_pending;
    qk_demux_att_fn send_detach_pending;
    qk_demux_vmotion_fn send_vmotion_event;
    qk_demux_link_fn send_link_notif;
    qk_demux_smac_fn send_smac_new_learn;
    qk_demux_smac_fn send_smac_aged;
};

inline constexpr uint32_t QK_DEMUX_API_VERSIONS = 2;
inline constexpr uint32_t QK_DEMUX_API_FILTER_ALL = 2;
extern const qk_demux_api_info_t *api_info_tbl[QK_DEMUX_API_VERSIONS];
extern const qk_demux_api_info_t api_info;

int qk_demux_api_register(const qk_demux_api_info_t *table);
int qk_hsw_api_init(void);
void qk_hsw_api_exit(void);
void qk_demux_send_nodeid_req(const uint8_t *mac);
int qk_demux_send_attach_pending_notify(void *record, const uint8_t *mac);
int qk_demux_send_detach_pending_notify(void *record, const uint8_t *mac);
// At most one heartbeat a second per caller: last is the caller's own time
// stamp in seconds.
int qk_demux_check_n_send_cpm_heartbeat(uint32_t *last);
int qk_demux_send_smac_new_learn_notify(void *entry, uint32_t filter);
int qk_demux_send_vmotion_event_notify(uint32_t kind, uint32_t port, uint32_t first, const char *text,
                                       uint32_t second);
int qk_demux_send_link_notif(void);
int qk_demux_send_smac_aged_notify(void *entry);
// Empties the table of API tables (tests: a new start in the same process).
void qk_demux_api_clear(void);
