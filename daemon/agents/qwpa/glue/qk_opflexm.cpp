// The framework glue's start, stop and event queue: the framework made,
// given the host's identity, the model, the controller and TLS, started,
// its root objects made; peer status and pool health reported to the data
// path; object notifications queued by the store's thread and handled on
// the main thread (endpoint-policy updates and switch configuration).
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpa_call.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "core/dpa_thread.h"
#include "agents/qwpa/glue/of_redizavu.h"
#include "agents/qwpa/glue/qk_opflexm.h"
#include "agents/qwpa/glue/qk_opflexm_log.h"
#include "agents/qwpa/qk_opflex_fw.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "opflex/sdk/stream_ssl.h"
#include "agents/qwpa/switch_mode.h"
#include "qk_heap.h"
#include "uw/host_root.h"

namespace {

constexpr uint16_t QK_OP_GET_CARD_UUID = 49;
constexpr uint16_t QK_OP_SET_VOVAD_DFW_FEATURE = 1092;
constexpr uint16_t QK_OP_SET_PEERCONN_INFO = 1110;
constexpr uint16_t QK_OP_SET_CONNHEALTH_INFO = 1112;
constexpr uint32_t CARD_UUID_LEN = 48;
constexpr uint32_t VMM_NAME_BUF = 129;
constexpr uint32_t PARAMS_PORT_OFFSET = 64;
constexpr uint32_t MAX_EVENTS = 100;
constexpr const char *OBJECT_LISTENER_DATA = "port profile object listener";

offramework_p framework;
ofobjectlistener_p object_listener;
ofpeerstatuslistener_p peerconn_listener;
qk_heap_t *qk_opflex_heap;

struct event_q {
    qk_opflexm_event_q_elem *head;
    qk_opflexm_event_q_elem **tail;
};
event_q qk_opflexm_event_q = {nullptr, &qk_opflexm_event_q.head};
qkdpa_mutex_t qk_opflexm_event_q_mutex;
uint32_t qk_opflexm_exiting;

qk_ofpeer_status ofpeer_status;

void free_elem(qk_opflexm_event_q_elem *e)
{
    if (e->uri)
        qk_heap_free(qk_opflex_heap, e->uri);
    qk_heap_free(qk_opflex_heap, e);
}

bool domain_name(char *buf)
{
    memset(buf, 0, VMM_NAME_BUF);
    qk_get_vmm_domain_name(buf);
    return buf[0] != '\0';
}

int configure_connection(void)
{
    const char *fn = "qk_opflexm_configure_connection";
    uint8_t params[QK_QWPA_PARAMS_SIZE];
    memset(params, 0, sizeof params);
    uint32_t rc = qk_dpa_call_indirect_simple(QK_OP_CARD_QWPA_PARAMS_ACCESS, 0, QK_DPA_FLAG_OUT, params, sizeof params);
    if (rc != 0) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to get qwpa params; error: %d\n", fn, (int)rc);
        return -1;
    }
    char host[PARAMS_PORT_OFFSET + 1] = {};
    char port[33] = {};
    memcpy(host, params, PARAMS_PORT_OFFSET);
    memcpy(port, params + PARAMS_PORT_OFFSET, 32);
    int err = offramework_add_peer(framework, host, (int)strtol(port, nullptr, 10));
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to add peer; error: %d\n", fn, err);
        return -1;
    }
    return 0;
}

void cleanup_event_q(int *result)
{
    const char *fn = "qk_opflexm_cleanup_event_q";
    if (!qk_opflexm_event_q_mutex || qkdpa_mutex_lock(qk_opflexm_event_q_mutex) != 0) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to lock event_q_mutex\n", fn);
        *result = -1;
        return;
    }
    qk_opflexm_exiting = 1;
    while (qk_opflexm_event_q.head) {
        qk_opflexm_event_q_elem *e = qk_opflexm_event_q.head;
        qk_opflexm_event_q.head = e->next;
        free_elem(e);
    }
    qk_opflexm_event_q.tail = &qk_opflexm_event_q.head;
    if (qkdpa_mutex_unlock(qk_opflexm_event_q_mutex) != 0) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to unlock event_q_mutex\n", fn);
        *result = -1;
    }
}

void dispatch(const qk_opflexm_event_q_elem *e)
{
    uint32_t type = ofmo_class_id_to_type(e->class_id);
    switch (type) {
    case OFMO_GBP_BRIDGE_DOMAIN: qk_opflex_update_all_epps(e->uri, QK_OPFLEX_URI_BRIDGE_DOMAIN); break;
    case OFMO_GBP_EP_GROUP: qk_opflex_update_affected_epps(e->uri, QK_OPFLEX_URI_EP_GROUP); break;
    case OFMO_GBPE_EPG_MAPPING: qk_opflex_update_affected_eps(e->uri, QK_OPFLEX_URI_EPG_MAPPING); break;
    case OFMO_GBP_FLOOD_DOMAIN: qk_opflex_update_all_epps(e->uri, QK_OPFLEX_URI_FLOOD_DOMAIN); break;
    case OFMO_GBP_ROUTING_DOMAIN: qk_opflex_update_all_epps(e->uri, QK_OPFLEX_URI_ROUTING_DOMAIN); break;
    case OFMO_STP_CONFIG: qk_opflexm_handle_stp_config_event(e); break;
    case OFMO_L2_CONFIG: qk_opflexm_handle_l2_config_event(e); break;
    case OFMO_LACP_CONFIG: qk_opflexm_handle_lacp_config_event(e); break;
    case OFMO_PLATFORM_CONFIG: qk_opflexm_handle_platform_config_event(e); break;
    case OFMO_DFW_CONFIG: qk_opflexm_handle_dfw_config_event(e); break;
    default:
        OPFLEXM_LOG(QKDEBUG_WARNING, "%s: Unsupported event type (%d); ignoring\n", "qk_opflexm_process_events",
                    (int)type);
        break;
    }
}

}  // namespace

int qk_opflexm_init(qk_heap_t *heap)
{
    const char *fn = "qk_opflexm_init";
    qk_opflex_heap = heap;
    if (!heap) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Invalid opflex heap\n", fn);
        return -1;
    }
    qk_opflexm_exiting = 0;
    qk_opflexm_event_q.head = nullptr;
    qk_opflexm_event_q.tail = &qk_opflexm_event_q.head;
    int err = qkdpa_mutex_create(&qk_opflexm_event_q_mutex);
    if (err != 0 || !qk_opflexm_event_q_mutex) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to create event queue mutex; error: %d, event_q_mutex: %p\n", fn, err,
                    (void *)qk_opflexm_event_q_mutex);
        return err;
    }
    const int levels[] = {50, 40, 30, 20};
    for (int level : levels) {
        err = ofloghandler_register(level, qk_opflexm_log_handler_cb);
        if (err != OF_ESUCCESS) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to init and register log handler; error: %d\n", fn, err);
            return -1;
        }
    }
    err = offramework_create(&framework);
    if (err != OF_ESUCCESS || !framework) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to create framework; error: %d, framework: %p\n", fn, err,
                    (void *)framework);
        return -1;
    }
    memset(&ofpeer_status, 0, sizeof ofpeer_status);
    err = ofpeerstatuslistener_create(nullptr, peerconnstatus_cb, connpoolhealth_cb, &peerconn_listener);
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to create peer connection listener; error: %d\n", fn, err);
        return -1;
    }
    err = offramework_register_peerstatuslistener(framework, peerconn_listener);
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to register peer connection listener; error: %d\n", fn, err);
        return -1;
    }
    ofmetadata_p metadata = nullptr;
    err = ofredizavu_get_metadata(&metadata);
    if (err != OF_ESUCCESS || !metadata) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to init model metadata; error: %d, metadata: %p\n", fn, err,
                    (const void *)metadata);
        return -1;
    }
    err = offramework_set_model(framework, metadata);
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to load model metadata; error: %d\n", fn, err);
        return -1;
    }
    err = ofobjectlistener_create(const_cast<char *>(OBJECT_LISTENER_DATA), qk_opflexm_object_listener_cb,
                                  &object_listener);
    if (err != OF_ESUCCESS || !object_listener) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to create object listener; error: %d, object_listener: %p\n", fn, err,
                    (void *)object_listener);
        return -1;
    }
    err = ofmo_register_listener_global_config(framework, object_listener);
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to register Global object listener; error: %d\n", fn, err);
        return -1;
    }
    err = ofmo_register_listener(framework, object_listener);
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to register object listener; error: %d\n", fn, err);
        return -1;
    }
    char name[CARD_UUID_LEN + 1] = {};
    uint32_t len = CARD_UUID_LEN;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_UUID, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, name, 0, &len) != 0 ||
        (name[len < CARD_UUID_LEN ? len : CARD_UUID_LEN] = '\0', !name[0])) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to get card uuid\n", fn);
        return -1;
    }
    char domain[VMM_NAME_BUF];
    if (!domain_name(domain)) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to get vmm domain name\n", fn);
        return -1;
    }
    OPFLEXM_LOG(QKDEBUG_INFO, "OpFlex Identity:\n");
    OPFLEXM_LOG(QKDEBUG_INFO, "\tname=%s\n", name);
    OPFLEXM_LOG(QKDEBUG_INFO, "\tdomain=%s\n", domain);
    err = offramework_set_opflex_identity(framework, name, domain);
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to set identity; error: %d\n", fn, err);
        return -1;
    }
    // The controller is reached over TLS only, checked against the CA file
    // the library's TLS stream uses.
    std::string ca = hsw_host_path(opflex::stream_ssl_ca_setting());
    err = offramework_enable_ssl(framework, ca.c_str());
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to enable ssl; error: %d\n", fn, err);
        return -1;
    }
    err = offramework_start(framework);
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to start framework; error: %d\n", fn, err);
        return -1;
    }
    err = ofredizavu_create_root_element(framework, domain);
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to create root element and add universes; error: %d\n", fn, err);
        return -1;
    }
    return configure_connection();
}

int qk_opflexm_process_events(void)
{
    const char *fn = "qk_opflexm_process_events";
    int result = 0;
    uint32_t count = 0;
    for (;;) {
        if (!qk_opflexm_event_q_mutex || qkdpa_mutex_lock(qk_opflexm_event_q_mutex) != 0) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to lock event_q_mutex\n", fn);
            return -1;
        }
        qk_opflexm_event_q_elem *e = qk_opflexm_event_q.head;
        if (e) {
            qk_opflexm_event_q.head = e->next;
            if (!qk_opflexm_event_q.head)
                qk_opflexm_event_q.tail = &qk_opflexm_event_q.head;
        }
        bool unlock_failed = qkdpa_mutex_unlock(qk_opflexm_event_q_mutex) != 0;
        if (unlock_failed) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to unlock event_q_mutex\n", fn);
            result = -1;
        }
        if (!e)
            return result;
        OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: Dequeued event\n", fn);
        dispatch(e);
        free_elem(e);
        if (++count == MAX_EVENTS) {
            OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: Processed max events (%u) this cycle; stopping\n", fn, MAX_EVENTS);
            return result;
        }
        if (unlock_failed)
            return -1;
    }
}

int qk_opflexm_exit(void)
{
    const char *fn = "qk_opflexm_exit";
    int result = 0;
    int err;
    if (framework && (err = offramework_stop(framework)) != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to stop framework; error: %d\n", fn, err);
        result = -1;
    }
    if (framework && object_listener) {
        if ((err = ofmo_unregister_listener(framework, object_listener)) != OF_ESUCCESS) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to unregister object listener; error: %d\n", fn, err);
            result = -1;
        }
        if ((err = ofmo_unregister_listener_global_config(framework, object_listener)) != OF_ESUCCESS) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to unregister global config object listener; error: %d\n", fn,
                        err);
            result = -1;
        }
    }
    if (object_listener && (err = ofobjectlistener_destroy(&object_listener)) != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to destroy object listener; error: %d\n", fn, err);
        result = -1;
    }
    if (framework) {
        if (peerconn_listener && (err = ofpeerstatuslistener_destroy(&peerconn_listener)) != OF_ESUCCESS) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to destroy peer connections listener object; error: %d\n", fn,
                        err);
            result = -1;
        }
        if ((err = offramework_destroy(&framework)) != OF_ESUCCESS) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to destroy framework; error: %d\n", fn, err);
            result = -1;
        }
    }
    cleanup_event_q(&result);
    if (qk_opflexm_event_q_mutex) {
        err = qkdpa_mutex_destroy(qk_opflexm_event_q_mutex);
        if (err != 0) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to destroy event queue mutex; error: %d\n", fn, err);
            result = err;
        }
        qk_opflexm_event_q_mutex = nullptr;
    }
    qk_opflex_heap = nullptr;
    return result;
}

void qk_opflexm_log_handler_cb(const char *, int, const char *function, int level, const char *message)
{
    uint32_t daemon_level;
    switch (level) {
    case 10: case 20: case 30: case 40: case 50: daemon_level = QKDEBUG_DEBUG; break;
    case 60: daemon_level = QKDEBUG_INFO; break;
    case 70: daemon_level = QKDEBUG_WARNING; break;
    default: daemon_level = QKDEBUG_ERROR; break;
    }
    OPFLEXM_LOG(daemon_level, "rororeroz: %s: %s\n", function ? function : "", message ? message : "");
}

void qk_opflexm_object_listener_cb(void *user_data, uint64_t class_id, ofuri_p uri)
{
    const char *fn = "qk_opflexm_object_listener_cb";
    if (!uri) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Invalid arg; uri: %p\n", fn, (const void *)uri);
        return;
    }
    auto *e = static_cast<qk_opflexm_event_q_elem *>(qk_heap_alloc(qk_opflex_heap, sizeof(qk_opflexm_event_q_elem)));
    if (!e) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to allocate event_q_elem\n", fn);
        return;
    }
    e->user_data = user_data;
    e->class_id = class_id;
    e->uri = nullptr;
    e->next = nullptr;
    const char *text = nullptr;
    int err = ofuri_get_str(uri, &text);
    if (err != OF_ESUCCESS) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to convert uri; error: %d\n", fn, err);
        free_elem(e);
        return;
    }
    size_t n = strlen(text);
    e->uri = static_cast<char *>(qk_heap_alloc(qk_opflex_heap, (uint32_t)n + 1));
    if (!e->uri) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to allocate uri\n", fn);
        free_elem(e);
        return;
    }
    memcpy(e->uri, text, n + 1);
    if (!qk_opflexm_event_q_mutex || qkdpa_mutex_lock(qk_opflexm_event_q_mutex) != 0) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to lock event_q_mutex\n", fn);
        free_elem(e);
        return;
    }
    bool queued = !qk_opflexm_exiting;
    if (queued) {
        *qk_opflexm_event_q.tail = e;
        qk_opflexm_event_q.tail = &e->next;
    }
    if (qkdpa_mutex_unlock(qk_opflexm_event_q_mutex) != 0)
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to unlock event_q_mutex\n", fn);
    if (queued) {
        OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: Enqueued object listener event\n", fn);
        return;
    }
    OPFLEXM_LOG(QKDEBUG_ERROR, "%s: OpFlex agent exiting; couldn't enqueue new object listener event\n", fn);
    free_elem(e);
}

void peerconnstatus_cb(void *, const char *peerhostname, int port, int status)
{
    const char *fn = "peerconnstatus_cb";
    if (!peerhostname) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: error: hostname is null\n", fn);
        return;
    }
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: hostname:%s , port:%d, peerstatus:%d\n", fn, peerhostname, port, status);
    // A slot matches on its port and its stored name, which holds at most
    // the first 64 characters of a reported name.
    char name[QK_OFPEER_NAME_MAX + 1] = {};
    strncpy(name, peerhostname, QK_OFPEER_NAME_MAX);
    qk_ofpeer_slot *slot = nullptr;
    for (qk_ofpeer_slot &s : ofpeer_status.peer)
        if (s.port == port && strncmp(s.host, name, QK_OFPEER_NAME_SIZE) == 0) {
            slot = &s;
            break;
        }
    if (slot) {
        slot->status = status;
    } else {
        qk_ofpeer_slot *s0 = &ofpeer_status.peer[0], *s1 = &ofpeer_status.peer[1];
        if (s0->port == 0)
            slot = s0;
        else if (s1->port == 0)
            slot = s1;
        else if (s0->status == 0 || s0->status == -1)
            slot = s0;
        else if (s1->status == 0 || s1->status == -1)
            slot = s1;
        if (!slot) {
            OPFLEXM_LOG(QKDEBUG_ERROR, "%s: error, no free replacement slot found for fresh peer host:%s port:%d code:%d\n",
                        fn, peerhostname, port, status);
            return;
        }
        memset(slot->host, 0, sizeof slot->host);
        memcpy(slot->host, name, strlen(name));
        slot->port = port;
        slot->status = status;
    }
    qk_dpa_call_indirect_simple(QK_OP_SET_PEERCONN_INFO, 0, QK_DPA_FLAG_IN, &ofpeer_status, sizeof ofpeer_status);
}

void connpoolhealth_cb(void *, int health)
{
    ofpeer_status.health = health;
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: connection pool health: %d\n", "connpoolhealth_cb", health);
    int32_t h = health;
    qk_dpa_call_indirect_simple(QK_OP_SET_CONNHEALTH_INFO, 0, QK_DPA_FLAG_IN, &h, sizeof h);
}

namespace {

// The handlers' common start: the domain name, or an error logged.
bool handler_domain(const char *fn, const char *kind, char *domain)
{
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    if (domain_name(domain))
        return true;
    OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to resolve domain name configuration in handle %s config event \n", fn, kind);
    return false;
}

int handler_exit(const char *fn, int rc)
{
    OPFLEXM_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
    return rc;
}

// The uplink's port-channel type of a controller's LACP mode: the uplink
// counts 1 a static channel (LACP off), 2 active, 3 passive, 4 MAC pinning,
// as the agent library's modes do; the model's modes count from 0 (off).
// Any other mode gives 0, which the uplink refuses.
uint8_t uplink_pc_type(uint32_t lacp_mode)
{
    return lacp_mode <= redizavu::LACP_MAC_PIN ? (uint8_t)(lacp_mode + 1) : 0;
}

}  // namespace

int qk_opflexm_handle_stp_config_event(const qk_opflexm_event_q_elem *)
{
    const char *fn = "qk_opflexm_handle_stp_config_event";
    char domain[VMM_NAME_BUF];
    if (!handler_domain(fn, "stp", domain))
        return handler_exit(fn, -1);
    qk_opflexm_bpdu_cfg cfg = {};
    int err = ofstpconfig_resolve(framework, domain, &cfg);
    if (err != 0) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to stp configuration; error: %d\n", fn, err);
        return handler_exit(fn, -1);
    }
    if (cfg.present)
        qk_opflex_set_bpdu_config((uint16_t)(cfg.bpdu | cfg.bpdu_filter << 8));
    return handler_exit(fn, 0);
}

int qk_opflexm_handle_l2_config_event(const qk_opflexm_event_q_elem *)
{
    const char *fn = "qk_opflexm_handle_l2_config_event";
    char domain[VMM_NAME_BUF];
    if (!handler_domain(fn, "l2", domain))
        return handler_exit(fn, -1);
    qk_opflexm_uplink_cfg cfg = {};
    int err = ofl2config_resolve(framework, domain, &cfg);
    if (err != 0) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to l2 configuration; error: %d\n", fn, err);
        return handler_exit(fn, -1);
    }
    if (cfg.kind == 0 &&
        qk_qwpa_handle_uplink_config_change((int)cfg.mtu, (uint8_t)cfg.pc_mode, QK_QWPA_UPLINK_MTU) == -1) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "Could not apply the mtu Config\n");
        return handler_exit(fn, -1);
    }
    return handler_exit(fn, 0);
}

int qk_opflexm_handle_lacp_config_event(const qk_opflexm_event_q_elem *elem)
{
    const char *fn = "qk_opflexm_handle_lacp_config_event";
    if (!elem) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Invalid arg; lacp_event: %p\n", fn, (const void *)elem);
        return -1;
    }
    char domain[VMM_NAME_BUF];
    if (!handler_domain(fn, "lacp", domain))
        return handler_exit(fn, -1);
    qk_opflexm_uplink_cfg cfg = {};
    int err = oflacpconfig_resolve(framework, domain, &cfg);
    if (err != 0) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to LACP configuration; error: %d\n", fn, err);
        return handler_exit(fn, -1);
    }
    if (cfg.kind == 1 &&
        qk_qwpa_handle_uplink_config_change((int)cfg.mtu, uplink_pc_type(cfg.pc_mode), QK_QWPA_UPLINK_PC_TYPE) == -1) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "Could not apply the PC Config\n");
        return handler_exit(fn, -1);
    }
    return handler_exit(fn, 0);
}

int qk_opflexm_handle_platform_config_event(const qk_opflexm_event_q_elem *)
{
    const char *fn = "qk_opflexm_handle_platform_config_event";
    char domain[VMM_NAME_BUF];
    if (!handler_domain(fn, "platform", domain))
        return handler_exit(fn, -1);
    qk_qwpa_domain_def_t def = {};
    int err = ofplatformconfig_resolve(framework, domain, &def);
    if (err != 0) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to resolve platform configuration; error: %d\n", fn, err);
        return handler_exit(fn, -1);
    }
    qk_qwpa_process_dom_def(&def);
    return handler_exit(fn, 0);
}

int qk_opflexm_handle_dfw_config_event(const qk_opflexm_event_q_elem *)
{
    const char *fn = "qk_opflexm_handle_dfw_config_event";
    char domain[VMM_NAME_BUF];
    if (!handler_domain(fn, "dfw", domain))
        return handler_exit(fn, -1);
    uint8_t state = 0;
    int err = ofdfwconfig_resolve(framework, domain, &state);
    if (err != 0) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to resolve dfw configuration; error: %d\n", fn, err);
        return handler_exit(fn, -1);
    }
    uint32_t st = qk_dpa_call_indirect_simple(QK_OP_SET_VOVAD_DFW_FEATURE, 0, QK_DPA_FLAG_IN, &state, 1);
    if (st != 0) {
        OPFLEXM_LOG(QKDEBUG_ERROR, "%s: Failed to apply dfw configuration in dp; error: %d\n", fn, (int)st);
        return handler_exit(fn, -1);
    }
    return handler_exit(fn, 0);
}

offramework_p qk_opflexm_framework(void)
{
    return framework;
}

const qk_ofpeer_status *qk_opflexm_peer_status(void)
{
    return &ofpeer_status;
}
