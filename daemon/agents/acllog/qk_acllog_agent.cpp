// The ACL-logging agent: the configuration of 148540 and of SAP 425 objects
// checked, kept under its mutex and pushed into the data path, the ACL-log
// commands, the supervisor address text the helper thread prints, and the
// start and stop of the syslog client and the helper thread.
#include "agents/acllog/qk_acllog_agent.h"

#include "agents/acllog/acllog_cfg.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "agents/syslog/qk_sl_client.h"
#include "codec/tlvu.h"
#include "dpa_call.h"
#include "core/dpa_helper.h"
#include "core/dpa_thread.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Turns supervisor requests into one static configuration record and mirrors the changes into the
// data path. The request handlers decode the payload into an agent-heap structure, act on it, free
// it and send back a status; a configuration must pass the range checks before it replaces the
// record. One mutex guards the record and the supervisor address text, and the helper thread reads
// both through getters that copy. Start prepares the mutexes, the queue and the syslog client
// before it launches the helper, and stop cleans up the helper before it takes them away.
#define ACLLOG_LOG(level, ...) QK_LOG(qk_debug_print_qkacllogagent, (level), __VA_ARGS__)

namespace {

// Guarded by the mutex below, except for the defaults written at start, when neither the mutex nor
// the helper thread exists yet.
qk_acllog_config_t acllog_conf;
qkdpa_mutex_t mutex_acllog_conf;
// Agent-heap text owned by this file: null until the first configuration, swapped under the mutex
// and freed at stop.
char *cpm_ip;
sl_obj *acllog_sl_hdl;

const sl_ops acllog_sl_ops = {sl_sock_open, sl_sock_close, sl_sock_send, sl_get_cpm_timestamp};

// The message decoded into a structure of the agent heap with its defaults:
// 0 and *out, or the answer status.
template <typename T>
int decode(const void *payload, uint32_t length, int (*size_fn)(const void *, int),
           int (*init_fn)(void *, uint32_t), int (*to_struct)(T **, const void *, int, int), T **out,
           const char *fn, const char *what)
{
    *out = nullptr;
    // A null or empty payload becomes -1 and so ends in the same size error as a payload the size
    // function rejects.
    int size = payload && length ? size_fn(payload, (int)length) : -1;
    // The cast keeps the comparison signed; against a plain sizeof, -1 would turn into a huge
    // unsigned value and pass the check.
    if (size < (int)sizeof(T)) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR %s: error in getting struct size-%d\n", fn, size);
        return QK_ACLLOG_SIZE_ERR;
    }
    // The allocation follows the decoder's size, which may be larger than the structure itself.
    auto *m = static_cast<T *>(qk_heap_alloc(qk_agent_heap, (uint32_t)size));
    if (!m) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_NO_MEMORY %s: error in allocating memory for %s\n", fn, what);
        return QK_ACLLOG_NO_MEMORY;
    }
    // Defaults go in before decoding, so a field the message leaves out holds its default instead
    // of old heap bytes.
    init_fn(m, (uint32_t)size);
    int rc = to_struct(&m, payload, (int)length, TLVU_DECODE_IN_PLACE);
    if (rc != 0) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR %s: error in unTLVizing %s - %d\n", fn, what, rc);
        // On this path *out is still null, so the caller's own "if (m)" release cannot free the
        // structure a second time.
        qk_heap_free(qk_agent_heap, m);
        return QK_ACLLOG_DECODE_ERR;
    }
    *out = m;
    // From here the caller owns the structure and must return it to the agent heap.
    return 0;
}

// Sizes, encodes and sends one answer. The function returns nothing: a failure at any step is
// logged, and the handler carries on as if the answer had gone out.
void send_answer(qk_hzq_req_t *req, const qk_acllog_resp_msg_t &r, const char *fn, const char *encode_err)
{
    uint32_t size = qk_acllog_resp_msg_get_tlv_sz(&r);
    if (size == 0) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR %s: error in getting resp tlv size\n", fn);
        return;
    }
    void *buf = qk_heap_alloc(qk_agent_heap, size);
    if (!buf) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_NO_MEMORY %s: allocating memory for tlv_res failed\n", fn);
        return;
    }
    // room tells the encoder how much space there is, and len comes back as the bytes written; the
    // send uses len, not the size estimated earlier.
    uint32_t room = size, len = 0;
    int rc = qk_acllog_resp_msg_to_tlv(&r, &buf, &room, 0, &len, TLVU_ENCODE_CALLER_BUFFER);
    if (rc != 0)
        ACLLOG_LOG(QKDEBUG_LOG, encode_err, fn, rc);
    else if (qk_agent_send_response(req, buf, len) < 0)
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_HZQ_ERR %s: send failed\n", fn);
    // Reached after an encoding error, a failed send and a success alike, so the buffer has a
    // single release point.
    qk_heap_free(qk_agent_heap, buf);
}

int lock(const char *fn)
{
    if (qkdpa_mutex_lock(mutex_acllog_conf) != 0) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR %s: failed to acquire the lock\n", fn);
        return QK_ACLLOG_LOCK_ERR;
    }
    return 0;
}

int unlock(const char *fn)
{
    if (qkdpa_mutex_unlock(mutex_acllog_conf) != 0) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR %s: failed to release the lock\n", fn);
        return QK_ACLLOG_LOCK_ERR;
    }
    return 0;
}

// For operations that take neither a key value nor data: the key is 0, and the result is not
// looked at.
void dp_key_call(uint16_t op)
{
    qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
}

}  // namespace

// Takes no lock, so it belongs before the mutex is created and the helper launched, as the agent's
// start does it.
void init_acllog_conf(void)
{
    qk_acllog_config_default_init(&acllog_conf, sizeof acllog_conf);
}

// Only reads the record, so a refused configuration leaves the kept one as it was. The order of
// the checks decides the status: a record with both a bad maximum deny and a bad interval answers
// 3, not 5.
int qk_acllog_verify_config(const qk_acllog_config_t *c)
{
    const char *fn = "qk_acllog_verify_config";
    if (c->max_deny > QK_ACLLOG_MAX_FLOWS) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INVALID_ARG %s: num_deny value invalid: %d\n", fn, (int)c->max_deny);
        return QK_ACLLOG_BAD_MAX_DENY;
    }
    if (c->max_permit > QK_ACLLOG_MAX_FLOWS) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INVALID_ARG %s: num_permit value invalid: %d\n", fn, (int)c->max_permit);
        return QK_ACLLOG_BAD_MAX_PERMIT;
    }
    // Both ends are allowed: 5 seconds and 86400 seconds (one day) pass, 4 and 86401 do not.
    if (c->interval < 5 || c->interval > 86400) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INVALID_ARG %s: timeout value invalid: %d\n", fn, (int)c->interval);
        return QK_ACLLOG_BAD_INTERVAL;
    }
    // Syslog numbers its facilities 0 to 23 and its severities 0 to 7, which gives the limits here
    // and in the next check.
    if (c->facility > 23) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INVALID_ARG %s: invalid facility value: %d\n", fn, (int)c->facility);
        return QK_ACLLOG_BAD_FACILITY;
    }
    if (c->severity > 7) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INVALID_ARG %s: invalid severity value: %d\n", fn, (int)c->severity);
        return QK_ACLLOG_BAD_SEVERITY;
    }
    return 0;
}

// Allocates and formats before taking the lock and frees after releasing it, so the mutex is held
// just for the pointer swap. If the allocation or the lock fails, the old text stays in place.
int qk_acllog_set_cpm_ip(const char *text)
{
    const char *fn = "qk_acllog_copy_config";
    auto *copy = static_cast<char *>(qk_heap_alloc(qk_agent_heap, 16));
    if (!copy) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_NO_MEMORY %s: allocating memory for cpmip failed\n", fn);
        return -1;
    }
    snprintf(copy, 16, "%s", text);
    if (lock(fn) != 0) {
        qk_heap_free(qk_agent_heap, copy);
        return -1;
    }
    char *old = cpm_ip;
    cpm_ip = copy;
    unlock(fn);
    // The helper thread only ever prints its own copy: the old text is free.
    if (old)
        qk_heap_free(qk_agent_heap, old);
    return 0;
}

// Whenever out has room, it ends up with a terminated text, "unknown" if the lock cannot be taken
// or no address is set. Callers may therefore print the buffer without looking at the result.
int qk_acllog_get_cpm_ip(char *out, uint32_t size)
{
    if (!out || size == 0)
        return -1;
    // The mutex handle is null before the agent's start and again after its stop.
    if (!mutex_acllog_conf || qkdpa_mutex_lock(mutex_acllog_conf) != 0) {
        snprintf(out, size, "unknown");
        return -1;
    }
    snprintf(out, size, "%s", cpm_ip ? cpm_ip : "unknown");
    qkdpa_mutex_unlock(mutex_acllog_conf);
    return 0;
}

// Works in the order record, data path, address text. A failure in the address step is reported
// although the record and the data path already have the new settings, so an error status does not
// mean that nothing changed.
int qk_acllog_copy_config(qk_acllog_config_t *cfg, uint16_t apply_state)
{
    const char *fn = "qk_acllog_copy_config";
    if (lock(fn) != 0)
        return QK_ACLLOG_LOCK_ERR;
    // The kept flag is written into the caller's record, so the copy below and the data-path push
    // carry the same value. With a kept flag of 1, an incoming 0 and apply_state 0, logging stays
    // disabled.
    if (apply_state == 0)
        cfg->disabled = acllog_conf.disabled;
    memcpy(&acllog_conf, cfg, sizeof acllog_conf);
    if (unlock(fn) != 0)
        return QK_ACLLOG_LOCK_ERR;
    // Pushed from the caller's record after the unlock, so the helper thread is not kept waiting
    // on the mutex during the call.
    qk_dpa_call_indirect1(QK_ACLLOG_OP_SET_CONFIG, 0, QK_DPA_FLAG_IN, cfg, sizeof *cfg, nullptr);
    char text[16] = "unknown";
    // Type 1 is IPv4. For any other type the text stays "unknown", which then replaces the earlier
    // address.
    if (cfg->cpm.addr_type == 1) {
        uint32_t a;
        memcpy(&a, cfg->cpm.addr, 4);
        qk_acllog_ipv4_to_a(a, text, sizeof text);
    }
    if (qk_acllog_set_cpm_ip(text) != 0)
        return QK_ACLLOG_NO_MEMORY;
    ACLLOG_LOG(QKDEBUG_DEBUG, "%s: config update successful\n", fn);
    qk_acllogagent_print_config(cfg);
    return 0;
}

// Changes just the kept flag. The command handler follows it with the data-path operation, and
// only if this returned 0.
int qk_acllog_disable(uint8_t value)
{
    const char *fn = "qk_acllog_disable";
    if (lock(fn) != 0)
        return QK_ACLLOG_LOCK_ERR;
    acllog_conf.disabled = value;
    return unlock(fn);
}

uint32_t qk_acllog_get_curr_config_timeout(void)
{
    // Without the lock the caller still gets a usable interval, 300 seconds.
    if (!mutex_acllog_conf || qkdpa_mutex_lock(mutex_acllog_conf) != 0)
        return 300;
    uint32_t t = acllog_conf.interval;
    qkdpa_mutex_unlock(mutex_acllog_conf);
    return t;
}

// Copies everything under one lock, so the values belong to the same configuration. If the lock
// cannot be taken, the outputs are not written and keep what the caller had in them.
int qk_acllog_get_curr_config(qk_acllog_srvr_t *servers, uint8_t *facility, uint8_t *severity, uint16_t *max_deny,
                              uint16_t *max_permit)
{
    if (!mutex_acllog_conf || qkdpa_mutex_lock(mutex_acllog_conf) != 0) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: getconfig - failed to acquire the lock\n");
        return -1;
    }
    if (facility)
        *facility = acllog_conf.facility;
    if (severity)
        *severity = acllog_conf.severity;
    if (max_deny)
        *max_deny = acllog_conf.max_deny;
    if (max_permit)
        *max_permit = acllog_conf.max_permit;
    if (servers)
        for (uint32_t i = 0; i < QK_ACLLOG_SERVERS; i++) {
            const qk_acllog_srvr_t &s = acllog_conf.servers[i];
            memset(&servers[i], 0, sizeof servers[i]);
            // A server takes messages only if its address is IPv4 or IPv6 and its level is at
            // least the configured severity. With severity 6, a server at level 5 is left zeroed,
            // and the sender skips it as type 0, while one at level 6 is kept.
            if ((s.addr.addr_type != 1 && s.addr.addr_type != 2) || s.log_level < acllog_conf.severity)
                continue;
            servers[i].addr = s.addr;
            servers[i].port = s.port;
        }
    if (qkdpa_mutex_unlock(mutex_acllog_conf) != 0) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR acllog: flowful - failed to release the lock\n");
        return -1;
    }
    return 0;
}

// Prints the record it is given and not the kept one, so it needs no lock.
void qk_acllogagent_print_config(const qk_acllog_config_t *c)
{
    uint32_t cpm;
    memcpy(&cpm, c->cpm.addr, 4);
    ACLLOG_LOG(QKDEBUG_DEBUG, "Current ACL Logging Configuration:\n");
    ACLLOG_LOG(QKDEBUG_DEBUG, "Acl Logging is %s\n", c->disabled ? "Disable" : "Enable");
    ACLLOG_LOG(QKDEBUG_DEBUG, "implicit deny: %s\n", c->implicit_deny ? "on" : "off");
    ACLLOG_LOG(QKDEBUG_DEBUG, "num deny: %u, num permit: %u\n", (unsigned)c->max_deny, (unsigned)c->max_permit);
    ACLLOG_LOG(QKDEBUG_DEBUG, "timeout value: %u seconds\n", (unsigned)c->interval);
    ACLLOG_LOG(QKDEBUG_DEBUG, "CPM: ip address 0x%08x\n", (unsigned)cpm);
    ACLLOG_LOG(QKDEBUG_DEBUG, "syslog facility: %d, syslog severity: %d\n", (int)c->facility, (int)c->severity);
    for (const qk_acllog_srvr_t &s : c->servers) {
        const uint8_t *a = s.addr.addr;
        if (s.addr.addr_type == 1) {
            uint32_t v;
            memcpy(&v, a, 4);
            ACLLOG_LOG(QKDEBUG_DEBUG, "syslog server: IPv4 address 0x%08X port %dlog-level %d\n", (unsigned)v,
                       (int)s.port, (int)s.log_level);
        } else if (s.addr.addr_type == 2) {
            ACLLOG_LOG(QKDEBUG_DEBUG,
                       "syslog server: IPv6 address%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:"
                       "%02x%02x port %d log-level %d\n",
                       a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14],
                       a[15], (int)s.port, (int)s.log_level);
        } else {
            ACLLOG_LOG(QKDEBUG_DEBUG, "Address Type %d not supported yet\n", (int)s.addr.addr_type);
        }
    }
}

// The return value is 0 even for a refused request; the outcome travels in the status of the
// answer.
int qk_acllog_hdl_config(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_acllog_hdl_config";
    qk_acllog_resp_msg_t r = {};
    qk_acllog_config_msg_t *m = nullptr;
    int st;
    if (opcode != HZQ_OPC_HSW_MGR_ACLLOG_CONFIG_HSW) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_HZQ_ERR %s: Not HZQ_OPC_HSW_MGR_ACLLOG_CONFIG_HSW (opcode 0x%d)\n", fn,
                   (int)opcode);
        st = QK_ACLLOG_BAD_OPCODE;
    } else {
        st = decode(payload, length, qk_acllog_config_msg_get_struct_sz, qk_acllog_config_msg_default_init,
                    qk_acllog_config_msg_to_struct, &m, fn, "cfg");
        if (st == 0)
            st = qk_acllog_verify_config(&m->config);
        if (st == 0)
            st = qk_acllog_copy_config(&m->config, m->apply_state);
        // The request id and flags are echoed on success only; otherwise they keep the zeros from
        // the initialiser.
        if (st == 0) {
            r.req_flags = m->apply_state;
            r.req_id = m->req_id;
        }
    }
    // m is still null after a wrong opcode or a failed decode.
    if (m)
        qk_heap_free(qk_agent_heap, m);
    r.status = (uint16_t)st;
    send_answer(req, r, fn, "DPAACL_INTERNAL_ERROR %s: error in convertingresp to tlv %d\n");
    return 0;
}

int qk_acllog_hdl_cmd(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_acllog_hdl_cmd";
    qk_acllog_resp_msg_t r = {};
    qk_acllog_cmd_msg_t *m = nullptr;
    int st;
    if (opcode != HZQ_OPC_HSW_MGR_ACLLOG_CMD_HSW && opcode != HZQ_OPC_HSW_MGR_ACLLOG_CMD2_HSW) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INVALID_ARG %s: Not HZQ_OPC_HSW_MGR_ACLLOG_CMD_HSW (opcode 0x%d)\n", fn,
                   (int)opcode);
        st = QK_ACLLOG_BAD_OPCODE;
    } else {
        st = decode(payload, length, qk_acllog_cmd_msg_get_struct_sz, qk_acllog_cmd_msg_default_init,
                    qk_acllog_cmd_msg_to_struct, &m, fn, "cmd");
    }
    if (st == 0) {
        switch (m->cmd) {
        case QK_ACLLOG_CMD_FLOWS_CLEAR: dp_key_call(QK_ACLFLOW_OP_FLUSH); break;
        case QK_ACLLOG_CMD_FLOWS_QUERY_SUMMARY: {
            // Zeroed first because the result of the call is not checked: if nothing is written,
            // the answer reports 0 flows.
            qk_aclflow_stats_t s = {};
            qk_dpa_call_indirect1(QK_ACLFLOW_OP_STATS, 0, QK_DPA_FLAG_OUT, &s, sizeof s, nullptr);
            r.deny_flows = s.deny_flows;
            r.permit_flows = s.allow_flows;
            break;
        }
        case QK_ACLLOG_CMD_ENABLE:
            // The kept flag changes first; if its lock fails, the data path is not touched and the
            // two do not drift apart.
            st = qk_acllog_disable(0);
            if (st == 0)
                dp_key_call(QK_ACLLOG_OP_ENABLE);
            break;
        case QK_ACLLOG_CMD_DISABLE:
            st = qk_acllog_disable(1);
            if (st == 0)
                dp_key_call(QK_ACLLOG_OP_DISABLE);
            break;
        default:
            ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR %s: unknown command %d\n", fn, (int)m->cmd);
            st = QK_ACLLOG_BAD_CMD;
        }
    }
    // m is valid whenever st is 0, because only a successful decode leads there.
    if (st == 0) {
        r.req_flags = m->req_flags;
        r.cmd = m->cmd;
        r.req_id = m->req_id;
    } else {
        r.deny_flows = r.permit_flows = 0;
    }
    if (m)
        qk_heap_free(qk_agent_heap, m);
    r.status = (uint16_t)st;
    send_answer(req, r, fn, "DPAACL_INTERNAL_ERROR %s: error in converting resp to tlv %d\n");
    return 0;
}

int qk_parse_acllog_config(const void *data, uint32_t len, cdm_od_op_t *, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_acllog_config";
    // Set before decoding, so the caller finds a type of 0 in the holder on failures too.
    if (holder)
        holder->cfg_type = 0;
    qk_acllog_config_msg_t *m = nullptr;
    int st = decode(data, len, qk_acllog_config_msg_get_struct_sz, qk_acllog_config_msg_default_init,
                    qk_acllog_config_msg_to_struct, &m, fn, "cfg");
    if (st == 0)
        st = qk_acllog_verify_config(&m->config);
    // Passing 0 for apply_state keeps the current on/off flag whatever the object says; switching
    // is left to the other two request paths.
    if (st == 0)
        st = qk_acllog_copy_config(&m->config, 0);
    if (m)
        qk_heap_free(qk_agent_heap, m);
    return st;
}

sl_obj *qk_acllog_sl_handle(void)
{
    return acllog_sl_hdl;
}

int qk_acllog_agent_init(void)
{
    const char *fn = "qk_acllog_agent_init";
    const struct {
        uint32_t opcode;
        qk_agent_handler_t handler;
    } handlers[] = {{HZQ_OPC_HSW_MGR_ACLLOG_CONFIG_HSW, qk_acllog_hdl_config},
                    {HZQ_OPC_HSW_MGR_ACLLOG_CMD_HSW, qk_acllog_hdl_cmd},
                    {HZQ_OPC_HSW_MGR_ACLLOG_CMD2_HSW, qk_acllog_hdl_cmd}};
    for (const auto &h : handlers)
        if (qk_install_agent_handler(h.opcode, h.handler) != 0) {
            ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR %s: failed to register handler for opcode %d\n", fn,
                       (int)h.opcode);
            return -1;
        }
    // Comes before the mutex and the helper, while nothing else can be reading the record under
    // the lock.
    init_acllog_conf();
    int rc = qkdpa_mutex_create(&mutex_acllog_conf);
    // The notification queue has a mutex of its own; either failure ends in the same log line and
    // return.
    if (rc == 0)
        rc = qk_acllog_queue_init();
    if (rc != 0) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR %s: failed to create the mutex\n", fn);
        return rc;
    }
    // Opened before the helper starts, because the thread fetches this handle for every message it
    // sends.
    if (sl_open(nullptr, "tql-acllog", nullptr, &acllog_sl_ops, &acllog_sl_hdl) != 0) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_SYSLOG_ERR %s: error in opening syslog instance...\n", fn);
        return -1;
    }
    // Launched last, since its first steps already read the configuration through the mutex
    // created above.
    rc = qk_launch_helper(QK_HELPER_ACLLOG);
    if (rc != 0) {
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_HELPER_ERR %s: error in launching helper thread\n", fn);
        return rc;
    }
    return 0;
}

void qk_acllog_agent_exit(void)
{
    const char *fn = "qk_acllog_agent_exit";
    // The helper goes first: it uses the syslog client, the queue and the mutex that the following
    // steps take away.
    int rc = qk_cleanup_helper(QK_HELPER_ACLLOG);
    if (rc != 0)
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_HELPER_ERR %s: error in cleaning the helper thread ret %d \n", fn, rc);
    if (acllog_sl_hdl)
        sl_close(acllog_sl_hdl);
    acllog_sl_hdl = nullptr;
    rc = qk_acllog_queue_exit();
    if (rc != 0)
        ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR %s: failed to destroy the mutex ret %d \n", fn, rc);
    if (mutex_acllog_conf) {
        rc = qkdpa_mutex_destroy(mutex_acllog_conf);
        if (rc != 0)
            ACLLOG_LOG(QKDEBUG_LOG, "DPAACL_INTERNAL_ERROR %s: failed to destroy the mutex ret %d \n", fn, rc);
        // With a null handle, later reads return their fallbacks ("unknown", 300 seconds) instead
        // of locking a destroyed mutex.
        mutex_acllog_conf = nullptr;
    }
    // Freed without the lock, which no longer exists at this point.
    if (cpm_ip)
        qk_heap_free(qk_agent_heap, cpm_ip);
    cpm_ip = nullptr;
    for (uint32_t op : {HZQ_OPC_HSW_MGR_ACLLOG_CONFIG_HSW, HZQ_OPC_HSW_MGR_ACLLOG_CMD_HSW,
                        HZQ_OPC_HSW_MGR_ACLLOG_CMD2_HSW})
        qk_uninstall_agent_handler(op);
}
