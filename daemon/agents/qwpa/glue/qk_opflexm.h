// The framework glue of the OpFlex policy agent: starts and stops the
// OpFlex framework inside the daemon, carries its object notifications to
// the main thread through a locked queue and turns them into endpoint
// policy updates or switch configuration; publishes the host's endpoints,
// their groups and counters into the store. Entry points on the daemon's
// main thread; the callbacks on the framework's threads.
#pragma once
#include <cstdint>

#include "agents/port/qk_portagent.h"
#include "opflex/framework/ofcore/ofcore_c.h"

struct qk_heap_t;
struct qk_opflexm_info;
struct qk_opflex_epp_spec;

// ---- start, events, stop ---------------------------------------------------------

// 0; the queue mutex's error code; -1. Nothing is undone on failure: the
// caller runs qk_opflexm_exit.
int qk_opflexm_init(qk_heap_t *heap);
// Handles at most 100 queued notifications: 0, or -1 when the queue's
// mutex failed.
int qk_opflexm_process_events(void);
// Stops and destroys whatever exists: 0, the mutex destruction's error or -1.
int qk_opflexm_exit(void);

// The peer table sent whole with data-path operation 1110.
inline constexpr uint32_t QK_OFPEER_NAME_SIZE = 68;
inline constexpr uint32_t QK_OFPEER_NAME_MAX = 64;
struct qk_ofpeer_slot {
    char host[QK_OFPEER_NAME_SIZE];
    int32_t port;  // 0: a free slot
    int32_t status;
};
static_assert(sizeof(qk_ofpeer_slot) == 76);
struct qk_ofpeer_status {
    qk_ofpeer_slot peer[2];
    int32_t health;
};
static_assert(sizeof(qk_ofpeer_status) == 156);

// One queued notification, on the glue's heap.
struct qk_opflexm_event_q_elem {
    void *user_data;
    uint64_t class_id;
    char *uri;
    qk_opflexm_event_q_elem *next;
};

// The framework's callbacks (framework threads).
void qk_opflexm_log_handler_cb(const char *file, int line, const char *function, int level, const char *message);
void qk_opflexm_object_listener_cb(void *user_data, uint64_t class_id, ofuri_p uri);
void peerconnstatus_cb(void *user_data, const char *peerhostname, int port, int status);
void connpoolhealth_cb(void *user_data, int health);

// The configuration handlers of the dispatch: 0 or -1.
int qk_opflexm_handle_stp_config_event(const qk_opflexm_event_q_elem *elem);
int qk_opflexm_handle_l2_config_event(const qk_opflexm_event_q_elem *elem);
int qk_opflexm_handle_lacp_config_event(const qk_opflexm_event_q_elem *elem);
int qk_opflexm_handle_platform_config_event(const qk_opflexm_event_q_elem *elem);
int qk_opflexm_handle_dfw_config_event(const qk_opflexm_event_q_elem *elem);

// The framework handle (null before the start and after the stop) and the
// peer table, as the glue keeps them.
offramework_p qk_opflexm_framework(void);
const qk_ofpeer_status *qk_opflexm_peer_status(void);

// ---- endpoints, groups, counters -----------------------------------------------

// The framework URIs of one attached port (qk_opflexm_info, with the
// attach record); output buffers hold QK_OPFLEXM_URI_SIZE bytes.
enum : int { QK_OPFLEXM_EP_L2 = 2, QK_OPFLEXM_EP_TUNNEL = 3 };
enum : int { QK_OPFLEXM_EPG_NOT_YET = 2, QK_OPFLEXM_EPG_LINKED = 3, QK_OPFLEXM_ERROR = 255 };

// 0 complete, 1 incomplete, 255 error.
int qk_opflexm_build_epp_spec(const char *eppdn, qk_opflex_epp_spec *spec);
int qk_opflexm_send_port_stats_report(const char *uuid, const void *port_stats);
// 0 or -1.
int qk_opflexm_remove_ep(int kind, qk_opflexm_info *info);
int qk_opflexm_update_tunnel_ep(const char *uuid, uint32_t ip, qk_opflexm_info *info);
int qk_opflexm_update_reported_ep(const char *uuid, const uint8_t *mac, qk_opflexm_info *info, const char *bd_uri);
// 2 not linkable yet, 3 linked and the EPP known, 255 error.
int qk_opflexm_update_ep_to_epg_ref(char *eppdn, qk_opflexm_info *info);
// qk_opflexm_update_ep_to_epg_ref's result, or -1.
int qk_opflexm_add_local_ep(const char *uuid, const uint8_t *mac, const char *mapping, char *eppdn,
                            qk_opflexm_info *info);

// The writers' argument records (output buffers of QK_OPFLEXM_URI_SIZE).
struct qk_opflexm_locall2ep_spec {
    const char *uuid;
    const uint8_t *mac;
    const char *epg_mapping;
    char *local_ep_uri;
    char *epg_mapping_uri;
};
struct qk_opflexm_l2ep_spec {
    const char *uuid;
    const uint8_t *mac;
    const char *bd_uri;
    char *l2_ep_uri;
};
struct qk_opflexm_tunnelep_spec {
    const char *uuid;
    const uint8_t *mac;  // may be null
    const char *ip;
    uint8_t encap_type;
    uint32_t encap_id;
    char *tunnel_ep_uri;
};
struct qk_opflexm_epg_ref_spec {
    const char *local_ep_uri;
    const char *epg_mapping_uri;
    char *ep_group_uri;
};

// Writers: 0, 1 failure, 12 bad argument.
int ofl2discovered_add_locall2ep(offramework_p framework, qk_opflexm_locall2ep_spec *spec);
int ofl2universe_add_l2ep(offramework_p framework, qk_opflexm_l2ep_spec *spec);
int oftunnelepuniverse_add_tunnelep(offramework_p framework, qk_opflexm_tunnelep_spec *spec);
int oflocall2ep_add_epgroup_ref(offramework_p framework, qk_opflexm_epg_ref_spec *spec);
int ofmo_remove(offramework_p framework, uint64_t class_id, const char *uri);
int ofstatsuniverse_report_port_stats(offramework_p framework, const char *uuid, const void *port_stats);
