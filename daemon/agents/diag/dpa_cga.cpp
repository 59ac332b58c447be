// The cloud-gateway relay's main-thread side: start and unwind, card-type
// updates, the supervisor requests and local records queued towards the
// client with a wake-up on the daemon's own connection, and the 200 ms
// timer that sends the client's messages to the supervisors.
#include "dpa_cga.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <hsw/qk_dpa_indirect.h>

#include "aipc/dpa_platform_timer.h"
#include "dpa_call.h"
#include "core/dpa_helper.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_notify.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uw/host_root.h"
#include "core/dpa_log.h"

cga_hzq_queue qk_cga_hzq_req_q;
cga_hzq_queue qk_cga_hzq_ntfy_q;
qkdpa_mutex_t qk_cga_hzq_req_mutex;
qkdpa_mutex_t qk_cga_hzq_ntfy_mutex;
uint32_t qk_cga_agent_initialized;
uint64_t qk_cga_hzq_timer;
uint64_t qk_cga_socket_timer;
int qk_cga_sock_fd = -1;
uint32_t qk_cga_socket_created;

namespace {

constexpr uint16_t CGA_OP_CARD_GET_TYPE = 815;
const uint32_t cga_opcodes[] = {245775, 245781, 245783, 245779, 245788, 245790, 245786};
constexpr int CGA_OPCODES = sizeof cga_opcodes / sizeof cga_opcodes[0];
static_assert(CGA_OPCODES == 7);

bool card_type(uint32_t *type)
{
    *type = 0;
    if (qk_dpa_call_indirect_simple(CGA_OP_CARD_GET_TYPE, 0, QK_DPA_FLAG_OUT, type, sizeof *type) !=
        QK_DPA_STATUS_OK) {
        CGA_LOG(QKDEBUG_DEBUG, "%s: Couldn't get card type\n", __func__);
        return false;
    }
    return true;
}

bool is_gateway_type(uint32_t t) { return t == QK_CARD_TYPE_CLOUD_GATEWAY || t == QK_CARD_TYPE_CLOUD_SWITCH; }

int card_type_notify(void *data) { return qk_cgahzq_process_card_type_upd(data); }

const qk_dpa_notify_reg_t card_type_reg = {QK_DP_NOTIFY_CARD_TYPE, card_type_notify, 4};

void free_queue(cga_hzq_queue *q)
{
    for (cga_hzq_msg *m = q->head, *n; m; m = n) {
        n = m->next;
        qk_cga_hzq_free_msg(m);
    }
    q->head = q->tail = nullptr;
}

}  // namespace

void qk_cga_queue_append(cga_hzq_queue *q, cga_hzq_msg *m)
{
    m->next = nullptr;
    if (q->tail)
        q->tail->next = m;
    else
        q->head = m;
    q->tail = m;
}

void qk_cga_queue_take_back(cga_hzq_queue *q, cga_hzq_msg *m)
{
    cga_hzq_msg *prev = nullptr;
    for (cga_hzq_msg *at = q->head; at; prev = at, at = at->next) {
        if (at != m)
            continue;
        if (prev)
            prev->next = m->next;
        else
            q->head = m->next;
        if (q->tail == m)
            q->tail = prev;
        m->next = nullptr;
        return;
    }
}

void qk_cga_hzq_free_msg(cga_hzq_msg *m)
{
    if (!m)
        return;
    if (m->pyld)
        qk_heap_free(qk_agent_heap, m->pyld);
    qk_heap_free(qk_agent_heap, m);
}

bool qk_is_cloud_gateway_card(void)
{
    uint32_t t;
    return card_type(&t) && is_gateway_type(t);
}

int qk_is_cloud_switch_card(void)
{
    uint32_t t;
    return card_type(&t) && t == QK_CARD_TYPE_CLOUD_SWITCH ? 1 : 0;
}

int qk_cga_hzq_open_socket(void *)
{
    if (qk_cga_socket_created) {
        CGA_LOG(QKDEBUG_DEBUG, "Socket is already created \n");
        return 0;
    }
    std::string path = hsw_host_path(QK_CGA_SOCKET_PATH);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Error opening socket %s\n", __func__, path.c_str());
        return -1;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%.107s", path.c_str());
    uint32_t id = QK_CGA_DPA_ID;
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Error connecting\n", __func__);
    } else if (send(fd, &id, sizeof id, MSG_NOSIGNAL) != (ssize_t)sizeof id) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Error writing DPA FD\n", __func__);
    } else {
        // Wake-ups never wait for the helper thread.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        qk_cga_sock_fd = fd;
        qk_cga_socket_created = 1;
        CGA_LOG(QKDEBUG_DEBUG, "%s: DPA socket open succesful\n", __func__);
        return 0;
    }
    close(fd);
    qk_cga_sock_fd = -1;
    return -1;
}

int qk_cga_hzq_close_socket(void)
{
    int rc = 0;
    if (qk_cga_sock_fd >= 0 && close(qk_cga_sock_fd) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Error closing socket: %s\n", __func__, hsw_host_path(QK_CGA_SOCKET_PATH).c_str());
        rc = -1;
    }
    qk_cga_socket_created = 0;
    qk_cga_sock_fd = -1;
    return rc;
}

int qk_cga_hzq_send_wakeup_req(void)
{
    if (!qk_cga_socket_created) {
        CGA_LOG(QKDEBUG_DEBUG, "%s: CGA HZQ socket is not initialized. Retrying\n", __func__);
        if (qk_cga_hzq_open_socket() != 0)
            return -1;
    }
    const uint32_t frame[5] = {QK_CGA_WAKEUP_OPCODE, 0, 0, QK_CGA_HDR_SIZE, 0};
    ssize_t n = send(qk_cga_sock_fd, frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == (ssize_t)sizeof frame || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        return 0;  // a full connection already holds a pending wake-up
    CGA_LOG(QKDEBUG_ERROR, "%s: Couldn't send socket ntfy to wakeup CGA\n", __func__);
    // The next wake-up opens a fresh connection.
    qk_cga_hzq_close_socket();
    return -1;
}

int qk_cga_hzq_enqueue_req_msg(uint32_t opcode, const void *payload, uint32_t length)
{
    if (!qk_cga_agent_initialized)
        return -1;
    auto *copy = (uint8_t *)qk_heap_alloc(qk_agent_heap, length ? length : 1);
    if (!copy) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to allocate cga_hzq_msg\n", __func__);
        return -1;
    }
    if (length)
        memcpy(copy, payload, length);
    auto *m = (cga_hzq_msg *)qk_heap_alloc(qk_agent_heap, sizeof(cga_hzq_msg));
    if (!m) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to allocate mem", __func__);
        qk_heap_free(qk_agent_heap, copy);
        return -1;
    }
    memset(m, 0, sizeof *m);
    m->hzq_opcode = opcode;
    m->size = length + QK_CGA_HDR_SIZE;
    m->pyld = copy;
    if (qkdpa_mutex_lock(qk_cga_hzq_req_mutex) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to acquire req lock\n", __func__);
        qk_cga_hzq_free_msg(m);
        return -1;
    }
    qk_cga_queue_append(&qk_cga_hzq_req_q, m);
    if (qkdpa_mutex_unlock(qk_cga_hzq_req_mutex) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to release req lock\n", __func__);
        qk_cga_queue_take_back(&qk_cga_hzq_req_q, m);
        qk_cga_hzq_free_msg(m);
        return -1;
    }
    return 0;
}

int qk_cga_hzq_req_msg_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    CGA_LOG(QKDEBUG_DEBUG, "%s: (opcode %d, reqlen %d)\n", __func__, (int)opcode, (int)length);
    if (!req || !payload || length == 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Invalid parameters\n", __func__);
        return -1;
    }
    if (qk_cga_hzq_enqueue_req_msg(opcode, payload, length) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Error enqueuing req msgs", __func__);
        return -1;
    }
    if (qk_cga_hzq_send_wakeup_req() != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Couldn't notify CGA Helper\n", __func__);
        return -1;
    }
    if (qk_agent_send_response(req, payload, length) < 0)
        CGA_LOG(QKDEBUG_DEBUG, "%s: Error sending rsp to CPM (size: %d)\n", __func__, (int)length);
    else
        CGA_LOG(QKDEBUG_DEBUG, "%s: Response send to CPM (size %d)\n", __func__, (int)length);
    return 0;
}

int qk_cga_notify_vsvc_info(const char *vm_uuid, const char *port_uuid, uint8_t is_vsvc_bound)
{
    uint8_t rec[QK_CGA_VSVC_RECORD_SIZE];
    memset(rec, 0, sizeof rec);
    uint32_t w = 64;
    memcpy(rec, &w, 4);
    if (vm_uuid)
        strncpy((char *)rec + 8, vm_uuid, 48);
    if (port_uuid)
        strncpy((char *)rec + 56, port_uuid, 48);
    rec[104] = is_vsvc_bound;
    const char *vm = vm_uuid ? vm_uuid : "", *port = port_uuid ? port_uuid : "";
    if (qk_cga_hzq_enqueue_req_msg(HZQ_OPC_CGA_VSVC_INFO, rec, sizeof rec) != 0)
        CGA_LOG(QKDEBUG_ERROR, "failed to send vsvc port info to cga helper, vm_uuid %s port_uuid %s\n", vm, port);
    else if (qk_cga_hzq_send_wakeup_req() != 0)
        CGA_LOG(QKDEBUG_ERROR, "failed to notify vsvc port info to cga helper, vm_uuid %s port_uuid %s\n", vm, port);
    else
        CGA_LOG(QKDEBUG_DEBUG, "notified vsvc port info to cga helper, vm_uuid %s port_uuid %s\n", vm, port);
    return 0;
}

int qk_cga_notify_external_svr_ip_info(uint8_t kind, const char *name, uint32_t ipv4)
{
    if (!qk_is_cloud_switch_card())
        return 0;
    uint8_t rec[QK_CGA_EXT_SVR_RECORD_SIZE];
    memset(rec, 0, sizeof rec);
    rec[0] = kind;
    if (name)
        memcpy(rec + 1, name, strnlen(name, 127));
    memcpy(rec + 132, &ipv4, 4);
    struct in_addr a = {htonl(ipv4)};
    char dotted[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    if (qk_cga_hzq_enqueue_req_msg(HZQ_OPC_CGA_EXT_SVR_IP, rec, sizeof rec) != 0)
        CGA_LOG(QKDEBUG_ERROR, "failed to send ext svr ip to cga helper, ipaddr: %s\n", dotted);
    else if (qk_cga_hzq_send_wakeup_req() != 0)
        CGA_LOG(QKDEBUG_ERROR, "failed to notify ext svr ip to cga helper, ipaddr: %s\n", dotted);
    else
        CGA_LOG(QKDEBUG_DEBUG, "notified ext svr ip to cga helper, ipaddr: %s\n", dotted);
    return 0;
}

int qk_cga_hzq_timer_hdlr(void *)
{
    // The queue is taken whole under the lock and sent without it; the
    // messages kept for another attempt go back in front of newer ones.
    if (qkdpa_mutex_lock(qk_cga_hzq_ntfy_mutex) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to acquire ntfy lock\n", __func__);
        return -1;
    }
    cga_hzq_msg *list = qk_cga_hzq_ntfy_q.head;
    qk_cga_hzq_ntfy_q.head = qk_cga_hzq_ntfy_q.tail = nullptr;
    if (qkdpa_mutex_unlock(qk_cga_hzq_ntfy_mutex) != 0)
        CGA_LOG(QKDEBUG_DEBUG, "%s: Unable to release ntfy lock\n", __func__);
    cga_hzq_queue keep = {nullptr, nullptr};
    for (cga_hzq_msg *m = list, *next; m; m = next) {
        next = m->next;
        if (m->size == 0 || !m->pyld) {
            CGA_LOG(QKDEBUG_DEBUG, "%s: Error getting message from ntfy_q\n", __func__);
            qk_cga_hzq_free_msg(m);
            continue;
        }
        m->retries++;
        int rc = qk_agent_send_notification(m->hzq_opcode, m->dsap, m->pyld, m->size - QK_CGA_HDR_SIZE, 0);
        if (rc < 0 && m->retries < QK_CGA_MAX_RETRIES) {
            CGA_LOG(QKDEBUG_DEBUG, "%s: Error(%d) sending notif from CGA to CPM(%d)\n", __func__, rc, (int)m->nodeid);
            qk_cga_queue_append(&keep, m);
            continue;
        }
        CGA_LOG(QKDEBUG_DEBUG, "%s: Sending(%d) notif(%d) to CPM(%d)\n", __func__, (int)m->retries,
                (int)(m->size - QK_CGA_HDR_SIZE), (int)m->hzq_opcode);
        qk_cga_hzq_free_msg(m);
    }
    if (keep.head) {
        if (qkdpa_mutex_lock(qk_cga_hzq_ntfy_mutex) != 0) {
            free_queue(&keep);
            return -1;
        }
        keep.tail->next = qk_cga_hzq_ntfy_q.head;
        if (!qk_cga_hzq_ntfy_q.head)
            qk_cga_hzq_ntfy_q.tail = keep.tail;
        qk_cga_hzq_ntfy_q.head = keep.head;
        qkdpa_mutex_unlock(qk_cga_hzq_ntfy_mutex);
    }
    return 0;
}

int qk_cga_hzq_do_exit(int level)
{
    if (!qk_cga_agent_initialized) {
        CGA_LOG(QKDEBUG_DEBUG, "%s: Agent not running\n", __func__);
        return 0;
    }
    switch (level) {
    case 0:
        for (uint32_t op : cga_opcodes)
            qk_uninstall_agent_handler(op);
        [[fallthrough]];
    case 6:
        if (qk_cga_socket_created)
            qk_cga_hzq_close_socket();
        if (qk_cga_socket_timer) {
            dpa_platform_timer_cancel(qk_cga_socket_timer);
            qk_cga_socket_timer = 0;
        }
        [[fallthrough]];
    case 5:
        qk_cga_thread_stop(1);
        if (qk_cleanup_helper(QK_HELPER_CGA) != 0)
            CGA_LOG(QKDEBUG_ERROR, "%s: Error cleaning up the helper thread\n", __func__);
        [[fallthrough]];
    case 4:
        if (qk_cga_hzq_timer) {
            CGA_LOG(QKDEBUG_ERROR, "%s: Cancelling timer\n", __func__);
            dpa_platform_timer_cancel(qk_cga_hzq_timer);
            qk_cga_hzq_timer = 0;
        }
        [[fallthrough]];
    case 3:
        free_queue(&qk_cga_hzq_ntfy_q);
        if (qkdpa_mutex_destroy(qk_cga_hzq_ntfy_mutex) != 0)
            CGA_LOG(QKDEBUG_ERROR, "%s: Error destroying ntfy mutex", __func__);
        qk_cga_hzq_ntfy_mutex = nullptr;
        [[fallthrough]];
    case 2:
        free_queue(&qk_cga_hzq_req_q);
        if (qkdpa_mutex_destroy(qk_cga_hzq_req_mutex) != 0)
            CGA_LOG(QKDEBUG_ERROR, "%s: Error destroying req mutex", __func__);
        qk_cga_hzq_req_mutex = nullptr;
        [[fallthrough]];
    case 1:
        break;
    default:
        CGA_LOG(QKDEBUG_ERROR, "%s: Error(%d)\n", __func__, level);
        break;
    }
    qk_cga_agent_initialized = 0;
    return level == 0 ? 0 : 1;
}

int qk_cga_hzq_do_init(void)
{
    if (!qk_is_cloud_gateway_card()) {
        CGA_LOG(QKDEBUG_DEBUG, "%s: Not a cloud gateway\n", __func__);
        return 0;
    }
    if (qk_cga_agent_initialized) {
        CGA_LOG(QKDEBUG_DEBUG, "%s: Agent already started\n", __func__);
        return 0;
    }
    qk_cga_agent_initialized = 1;
    qk_cga_hzq_req_q = qk_cga_hzq_ntfy_q = cga_hzq_queue{nullptr, nullptr};
    if (qkdpa_mutex_create(&qk_cga_hzq_req_mutex) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Error creating req mutex\n", __func__);
        return qk_cga_hzq_do_exit(1);
    }
    if (qkdpa_mutex_create(&qk_cga_hzq_ntfy_mutex) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Error creating ntfy mutex\n", __func__);
        return qk_cga_hzq_do_exit(2);
    }
    qk_cga_hzq_timer = dpa_platform_timer_start_periodic(qk_cga_hzq_timer_hdlr, nullptr, QK_CGA_TIMER_US,
                                                        "qk_cga_hzq_timer");
    if (!qk_cga_hzq_timer) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to init timer\n", __func__);
        return qk_cga_hzq_do_exit(3);
    }
    qk_cga_thread_stop(0);
    if (qk_launch_helper(QK_HELPER_CGA) != 0) {
        CGA_LOG(QKDEBUG_ERROR, "%s: error in launching the helper thread\n", __func__);
        return qk_cga_hzq_do_exit(4);
    }
    qk_cga_socket_timer = dpa_platform_timer_start(
        [](void *) {
            qk_cga_socket_timer = 0;
            return qk_cga_hzq_open_socket();
        },
        nullptr, QK_CGA_TIMER_US, "qk_cga_socket_timer");
    if (!qk_cga_socket_timer) {
        CGA_LOG(QKDEBUG_ERROR, "%s: Unable to init socket timer\n", __func__);
        return qk_cga_hzq_do_exit(5);
    }
    for (uint32_t op : cga_opcodes)
        if (qk_install_agent_handler(op, qk_cga_hzq_req_msg_handler) != 0)
            return qk_cga_hzq_do_exit(6);
    return 0;
}

int qk_cgahzq_process_card_type_upd(void *data)
{
    if (!data)
        return -1;
    uint32_t type;
    memcpy(&type, data, 4);
    if (is_gateway_type(type)) {
        if (!qk_cga_agent_initialized && qk_cga_hzq_do_init() != 0) {
            CGA_LOG(QKDEBUG_ERROR, "%s: Error in qk_cga_hzq_do_init\n", __func__);
            return -1;
        }
    } else if (qk_cga_agent_initialized) {
        qk_cga_agent_exit();
    }
    return 0;
}

int qk_cga_agent_init(void)
{
    if (qk_dpa_register_notification(card_type_reg) != 0)
        CGA_LOG(QKDEBUG_ERROR, "%s: Error registering card type update\n", __func__);
    return qk_cga_hzq_do_init();
}

void qk_cga_agent_exit(void)
{
    if (qk_dpa_unregister_notification(card_type_reg) != 0)
        CGA_LOG(QKDEBUG_ERROR, "%s: Error un-registering card type update\n", __func__);
    qk_cga_hzq_do_exit(0);
}
