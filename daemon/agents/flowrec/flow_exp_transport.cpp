// Export transports: the layer registry, the set-up an exporter runs after
// every change of address, port, DSCP, TTL or layer, the HZQ layer and the
// UDP layer over ctldev's NetFlow export device; and the exporter's debug
// messages.
#include "flow_exp_transport.h"

#include <hsw/ctldev.h>
#include <hsw/qkdebug_level.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "aipc/qk_upacket.h"
#include "flow_exp.h"
#include "flow_exp_common.h"
#include "framework/qk_agent.h"
#include "hsw_dev.h"
#include "qk_log.h"
#include "qk_nf_heap.h"
#include "qkdebug_flags.h"

int32_t flow_exp_udp_shared_sock = -1;
uint32_t flow_exp_udp_shared_users;

namespace {

qklist_header transport_layers;
uint32_t transport_layers_made;
flow_exp_transport_layer_st *hzq_layer;
flow_exp_transport_layer_st *udp_layer;

#define EXP_DBG(...) qk_nf_exp_dbgs(0, __VA_ARGS__)
#define EXP_ERR(...) qk_nf_exp_dbgs(1, __VA_ARGS__)

uint32_t ipv4_of(const flow_exp_addr_st &a)
{
    uint32_t v;
    memcpy(&v, a.addr, 4);
    return v;
}

bool ipv4_valid(const flow_exp_addr_st &a)
{
    return a.type == FLOW_EXP_ADDR_IPV4 && ipv4_of(a) != 0;
}

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}

#define IP4(v) ((v) >> 24) & 0xFF, ((v) >> 16) & 0xFF, ((v) >> 8) & 0xFF, (v) & 0xFF

// HZQ layer --------------------------------------------------------------------------

int flow_exp_transport_hzq_aipc_initialise(flow_exp *, void **slot)
{
    auto *h = static_cast<flow_exp_hzq_handle_st *>(
        qk_nf_heap_alloc("flow_exp_transport_hzq_aipc_initialise", QK_NF_MEM_HZQ, sizeof(flow_exp_hzq_handle_st)));
    if (!h)
        return 1;
    h->opcode = FLOW_EXP_HZQ_OPCODE;
    h->sap = FLOW_EXP_HZQ_SAP;
    *slot = h;
    return 0;
}

int flow_exp_transport_hzq_aipc_update(flow_exp *, void **)
{
    EXP_DBG("Nothing to do");
    return 0;
}

void flow_exp_transport_hzq_aipc_cleanup(void *handle)
{
    qk_nf_heap_free("flow_exp_transport_hzq_aipc_cleanup", QK_NF_MEM_HZQ, handle);
}

uint32_t flow_exp_transport_hzq_aipc_get_encap_size(void) { return 0; }

int flow_exp_transport_hzq_aipc_send(qk_upacket_t *pak, flow_exp *, void *handle)
{
    auto *h = static_cast<flow_exp_hzq_handle_st *>(handle);
    if (!h) {
        QK_NF_ERR("DPANF_HZQ_ERR Missing HZQ handle");
        return 8;
    }
    EXP_DBG("Exporting packet, opcode:%d sap:%d length:%d", (int)h->opcode, (int)h->sap, (int)pak->length);
    qk_agent_send_notification(h->opcode, h->sap, pak->pkt, (uint32_t)pak->length, 0);
    return 0;
}

const flow_exp_transport_ft flow_exp_hzq_aipc_ft = {
    "HZQ",
    "hzq",
    "hzq transport protocol",
    flow_exp_transport_hzq_aipc_initialise,
    flow_exp_transport_hzq_aipc_update,
    flow_exp_transport_hzq_aipc_cleanup,
    flow_exp_transport_hzq_aipc_get_encap_size,
    flow_exp_transport_hzq_aipc_send,
};

// UDP layer ----------------------------------------------------------------------------

// Copies and checks the exporter's addresses and port into the handle: true
// when all are usable.
bool udp_take(flow_exp *exp, flow_exp_udp_handle_st *h)
{
    flow_exp_transport_st &t = exp->transport;
    h->dst = t.dest_addr;
    uint32_t d = ipv4_of(h->dst);
    EXP_DBG("Destination address: %u.%u.%u.%u", IP4(d));
    if (!ipv4_valid(h->dst)) {
        EXP_ERR("Invalid dst_addr; type: %d, ipv4_addr: %u.%u.%u.%u", h->dst.type, IP4(d));
        return false;
    }
    h->src = t.src_addr;
    uint32_t s = ipv4_of(h->src);
    EXP_DBG("Source address: %u.%u.%u.%u", IP4(s));
    if (!ipv4_valid(h->src)) {
        EXP_ERR("Invalid src_addr; type: %d, ipv4_addr: %u.%u.%u.%u", h->src.type, IP4(s));
        return false;
    }
    h->dst_port = t.dest_port;
    h->src_port = FLOW_EXP_UDP_SRC_PORT;
    EXP_DBG("Destination port: %u, source port: %u", h->dst_port, h->src_port);
    if (!h->dst_port) {
        EXP_ERR("Invalid ports; dst_port: %u, src_port: %u", h->dst_port, h->src_port);
        return false;
    }
    return true;
}

int flow_exp_transport_ipv4_udp_initialise(flow_exp *exp, void **slot)
{
    EXP_DBG("Initializing ipv4 udp transport layer");
    if (!exp || !slot)
        return 2;
    auto *h = static_cast<flow_exp_udp_handle_st *>(
        qk_nf_heap_alloc("flow_exp_transport_ipv4_udp_initialise", QK_NF_MEM_CFG, sizeof(flow_exp_udp_handle_st)));
    if (!h)
        return 1;
    h->fd = -1;
    if (!udp_take(exp, h)) {
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, h);
        return 0;
    }
    int rc = qk_nf_exp_ipv4_udp_socket_open(h);
    if (rc) {
        EXP_ERR("Couldn't open socket");
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, h);
        return rc;
    }
    *slot = h;
    EXP_DBG("Successfully initialized transport layer; handle: %p", (void *)h);
    return 0;
}

void flow_exp_transport_ipv4_udp_cleanup(void *handle)
{
    if (!handle)
        return;
    qk_nf_exp_ipv4_udp_socket_close();
    qk_nf_heap_free("flow_exp_transport_ipv4_udp_cleanup", QK_NF_MEM_CFG, handle);
}

// A changed address or port is checked as the initialise checks it: an
// unusable one leaves no handle (the exporter's packets are then dropped as
// network unreachable until a usable one is set).
int flow_exp_transport_ipv4_udp_update(flow_exp *exp, void **slot)
{
    auto *h = slot ? static_cast<flow_exp_udp_handle_st *>(*slot) : nullptr;
    EXP_DBG("Updating ipv4 udp transport layer; handle: %p", (void *)h);
    if (!exp || !h) {
        EXP_ERR("Invalid argument; handle: %p", (void *)h);
        return 2;
    }
    const flow_exp_transport_st &t = exp->transport;
    if (t.dest_addr.type == h->dst.type && ipv4_of(t.dest_addr) == ipv4_of(h->dst) &&
        t.src_addr.type == h->src.type && ipv4_of(t.src_addr) == ipv4_of(h->src) && t.dest_port == h->dst_port &&
        h->src_port == FLOW_EXP_UDP_SRC_PORT)
        return 0;
    uint32_t s = ipv4_of(t.src_addr), d = ipv4_of(t.dest_addr);
    EXP_DBG("Transport parameters changed; src_addr: %u.%u.%u.%u, dst_addr: %u.%u.%u.%u", IP4(s), IP4(d));
    EXP_DBG("Transport parameters changed; src_port: %u, dst_port: %u", FLOW_EXP_UDP_SRC_PORT, t.dest_port);
    if (!udp_take(exp, h)) {
        flow_exp_transport_ipv4_udp_cleanup(h);
        *slot = nullptr;
        return 0;
    }
    int rc = qk_nf_exp_ipv4_udp_socket_open(h);
    if (rc) {
        flow_exp_transport_ipv4_udp_cleanup(h);
        *slot = nullptr;
    }
    return rc;
}

uint32_t flow_exp_transport_ipv4_udp_get_encap_size(void) { return FLOW_EXP_UDP_ENCAP; }

int flow_exp_transport_ipv4_udp_send(qk_upacket_t *pak, flow_exp *exp, void *handle)
{
    auto *h = static_cast<flow_exp_udp_handle_st *>(handle);
    if (!pak || !exp || !h) {
        EXP_DBG("Packet dropped - no transport; pak: %p, exporter: %p, handle: %p", (void *)pak, (void *)exp,
                (void *)h);
        errno = ENETUNREACH;
        return 8;
    }
    if (pak->start != pak->pkt) {
        EXP_ERR("Packet dropped - invalid buffer; platform_pkt: %p, nh: %p", (void *)pak->pkt, (void *)pak->start);
        errno = ENOBUFS;
        return 8;
    }
    if (pak->bufsize < pak->length || pak->length < (int32_t)FLOW_EXP_UDP_ENCAP) {
        EXP_ERR("Packet dropped - invalid buffer length; platform_pkt_length: %u, length: %u",
                (unsigned)pak->bufsize, (unsigned)pak->length);
        errno = ENOBUFS;
        return 8;
    }
    uint8_t *ip = pak->pkt;
    uint32_t len = (uint32_t)pak->length;
    ip[0] = 0x45;
    ip[1] = (uint8_t)(exp->transport.dscp * 4);
    put16(ip + 2, len);
    put16(ip + 4, 0);
    put16(ip + 6, 0);
    ip[8] = exp->transport.ttl;
    ip[9] = 17;
    put16(ip + 10, 0);
    put32(ip + 12, ipv4_of(h->src));
    put32(ip + 16, ipv4_of(h->dst));
    uint8_t *udp = ip + 20;
    put16(udp, h->src_port);
    put16(udp + 2, h->dst_port);
    put16(udp + 4, len - 20);
    put16(udp + 6, 0);
    int rc = qk_nf_exp_ipv4_udp_socket_sendto(h, pak);
    if (rc)
        EXP_DBG("Failed to send packet; pkt: %p, length: %u", (void *)pak, len);
    else
        EXP_DBG("Successfully sent packet; pkt: %p, length: %u", (void *)pak, len);
    return rc;
}

const flow_exp_transport_ft flow_exp_ipv4_udp_ft = {
    "UDP",
    "udp",
    "UDP transport protocol",
    flow_exp_transport_ipv4_udp_initialise,
    flow_exp_transport_ipv4_udp_update,
    flow_exp_transport_ipv4_udp_cleanup,
    flow_exp_transport_ipv4_udp_get_encap_size,
    flow_exp_transport_ipv4_udp_send,
};

int flow_exp_transport_hzq_aipc_init(void)
{
    if (flow_exp_transport_get_layer(flow_exp_hzq_aipc_ft.name)) {
        EXP_DBG("Already Initialized");
        return 0;
    }
    int rc = flow_exp_transport_layer_create(&hzq_layer, &flow_exp_hzq_aipc_ft);
    if (rc)
        EXP_ERR("Could not register Ipv4 UDP transport");
    return rc;
}

int flow_exp_transport_ipv4_udp_init(void)
{
    if (flow_exp_transport_get_layer(flow_exp_ipv4_udp_ft.name)) {
        EXP_DBG("IPv4 UDP transport layer already created");
        return 0;
    }
    EXP_DBG("Creating IPv4 UDP transport layer");
    int rc = flow_exp_transport_layer_create(&udp_layer, &flow_exp_ipv4_udp_ft);
    if (rc)
        EXP_ERR("Couldn't create IPv4 UDP transport layer");
    return rc;
}

void flow_exp_transport_hzq_aipc_exit(void) { flow_exp_transport_layer_destroy(&hzq_layer); }

void flow_exp_transport_ipv4_udp_exit(void)
{
    EXP_DBG("Destroying IPv4 UDP transport layer");
    flow_exp_transport_layer_destroy(&udp_layer);
}

// A module-wide send hook kept for platforms that send export packets
// themselves; nothing on this host installs one.
int (*flow_exp_send_pak_hook)(void);

}  // namespace

void qk_nf_exp_dbgs(uint32_t level, const char *format, ...)
{
    if (!(QK_LOG_FLAGS(qk_debug_print_qknfexport) & 0xFFu & (level ? QKDEBUG_ERROR : QKDEBUG_DEBUG)))
        return;  // nothing formatted for a level that is off
    char text[128];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (level)
        QK_LOG(qk_debug_print_qknfexport, QKDEBUG_ERROR, "%s", text);
    else
        QK_LOG(qk_debug_print_qknfexport, QKDEBUG_DEBUG, "%s", text);
}

int flow_exp_transport_init(void)
{
    if (!transport_layers_made) {
        if (!qk_list_create(&transport_layers, 0, "Flow exp transport layer list", 0)) {
            EXP_ERR("Could not create transport layer list");
            return 1;
        }
        transport_layers_made = 1;
    }
    flow_exp_transport_hzq_aipc_init();
    flow_exp_transport_ipv4_udp_init();
    return 0;
}

void flow_exp_transport_exit(void)
{
    flow_exp_transport_hzq_aipc_exit();
    flow_exp_transport_ipv4_udp_exit();
    if (transport_layers_made) {
        while (void *l = transport_layers.action->dequeue(&transport_layers))
            qk_nf_heap_free(__func__, QK_NF_MEM_CFG, l);
        qk_list_destroy(&transport_layers);
        transport_layers_made = 0;
    }
}

int flow_exp_transport_layer_create(flow_exp_transport_layer_st **out, const flow_exp_transport_ft *ft)
{
    if (!out || !ft || !ft->name || !ft->name[0] || !ft->get_encap_size || !ft->send)
        return 2;
    if (ft->get_encap_size() > FLOW_EXP_ENCAP_MAX)
        return 14;
    auto *l = static_cast<flow_exp_transport_layer_st *>(
        qk_nf_heap_alloc("flow_exp_transport_layer_create", QK_NF_MEM_CFG, sizeof(flow_exp_transport_layer_st)));
    if (!l)
        return 1;
    l->ft = *ft;
    if (!transport_layers_made || !transport_layers.action->enqueue(&transport_layers, &l->link, l)) {
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, l);
        return 1;
    }
    *out = l;
    return 0;
}

int flow_exp_transport_layer_destroy(flow_exp_transport_layer_st **layer)
{
    if (!layer || !*layer)
        return 2;
    if ((*layer)->link.list)
        transport_layers.action->remove(&transport_layers, &(*layer)->link, *layer);
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, *layer);
    *layer = nullptr;
    return 0;
}

flow_exp_transport_layer_st *flow_exp_transport_get_layer(const char *name)
{
    for (const qklist_element *e = transport_layers_made && name ? transport_layers.head : nullptr; e; e = e->next) {
        auto *l = static_cast<flow_exp_transport_layer_st *>(e->data);
        if (strncmp(l->ft.name, name, 3) == 0)
            return l;
    }
    return nullptr;
}

int flow_exp_transport_layer_lookup(const char *name, flow_exp_transport_layer_st **out)
{
    if (!out)
        return 2;
    *out = flow_exp_transport_get_layer(name);
    return *out ? 0 : 4;
}

flow_exp_transport_layer_st *flow_exp_transport_layer_walk(const flow_exp_transport_layer_st *previous)
{
    if (!transport_layers_made)
        return nullptr;
    const qklist_element *e = previous ? previous->link.next : transport_layers.head;
    return e ? static_cast<flow_exp_transport_layer_st *>(e->data) : nullptr;
}

const char *flow_exp_transport_layer_get_name(const flow_exp_transport_layer_st *l) { return l ? l->ft.name : ""; }
const char *flow_exp_transport_layer_get_cli_name(const flow_exp_transport_layer_st *l)
{
    return l ? l->ft.cli_name : "";
}
const char *flow_exp_transport_layer_get_cli_help(const flow_exp_transport_layer_st *l)
{
    return l ? l->ft.cli_help : "";
}

int flow_exp_transport_initialise(flow_exp_transport_st *t, const char *layer_name)
{
    if (!t)
        return 2;
    t->layer = flow_exp_transport_get_layer(layer_name);
    t->dscp = 0;
    t->ttl = 255;
    return 0;
}

int flow_exp_transport_none(qk_upacket_t *, flow_exp *exp, void *)
{
    if (exp)
        exp->stats.counter[FLOW_EXP_STAT_DROP_HOST_UNREACH]++;
    EXP_DBG("Packet dropped - no destination");
    return 0;
}

int flow_exp_transport_setup(flow_exp *exp)
{
    if (!exp)
        return 2;
    for (flow_exp_layout_st *l = flow_exp_layout_walk(exp, nullptr); l; l = flow_exp_layout_walk(exp, l))
        if (l->ws && l->ws->packet) {
            flow_exp_timer_stop(l->ws->packet_timer);
            flow_common_send_pak(l->ws);
        }
    flow_exp_transport_st &t = exp->transport;
    t.exp = exp;
    if (!t.layer) {
        t.send = flow_exp_transport_none;
        exp->config.encap_size = 0;
        return 0;
    }
    if (t.handle)
        return t.layer->ft.update ? t.layer->ft.update(exp, &t.handle) : 0;
    if (t.layer->ft.initialise) {
        int rc = t.layer->ft.initialise(exp, &t.handle);
        if (rc)
            return rc;
    }
    exp->config.encap_size = t.layer->ft.get_encap_size();
    t.send = t.layer->ft.send;
    return 0;
}

int flow_exp_transport_send_pak(qk_upacket_t *pak, flow_exp *exp)
{
    if (!exp)
        return 2;
    flow_exp_transport_st &t = exp->transport;
    return t.send ? t.send(pak, exp, t.handle) : flow_exp_transport_none(pak, exp, nullptr);
}

void flow_exp_transport_close(flow_exp_transport_st *t)
{
    if (t && t->layer && t->layer->ft.cleanup && t->handle)
        t->layer->ft.cleanup(t->handle);
    if (t)
        t->handle = nullptr;
}

flow_exp *flow_exp_transport_get_exporter(const flow_exp_transport_st *t) { return t ? t->exp : nullptr; }

void flow_exp_transport_debugs(flow_exp_transport_debug_st *record, uint32_t word1, uint32_t word2, uint32_t word3)
{
    if (!record)
        return;
    record->words[0] = word1;
    record->words[1] = word2;
    record->words[2] = word3;
}

int flow_exp_set_send_pak_function(int (*send)(void))
{
    if (!send)
        return 2;
    flow_exp_send_pak_hook = send;
    return 0;
}

int flow_exp_send_packet(void) { return flow_exp_send_pak_hook ? flow_exp_send_pak_hook() : 0; }

// Every exporter sends from the one source port: there is none to hand out.
uint16_t flow_exp_find_unused_src_port(void) { return 0; }
void flow_exp_free_src_port(void) {}

// The export device -------------------------------------------------------------------

int qk_nf_exp_ipv4_udp_socket_open(flow_exp_udp_handle_st *h)
{
    if (!h) {
        EXP_ERR("Invalid argument; handle: %p", (void *)h);
        return 2;
    }
    if (h->fd >= 0 && h->fd == flow_exp_udp_shared_sock) {
        EXP_DBG("Keeping existing socket; socket: %d", h->fd);
        return 0;
    }
    if (flow_exp_udp_shared_sock < 0) {
        int fd = hsw_dev_open(FLOW_EXP_NF_DEVICE, O_WRONLY | O_NONBLOCK);
        if (fd < 0) {
            EXP_ERR("Couldn't open shared socket; (%d) %s", errno, strerror(errno));
            flow_exp_udp_shared_sock = -1;
            return 17;
        }
        uint32_t word = CTLDEV_NF_ENABLE_CODE;
        hsw_uw_buf b = {&word, sizeof word, HSW_UW_IN};
        int st = hsw_dev_ioctl(fd, CTLDEV_NF_IOCTL_ENABLE, HSW_UW_TOKEN(0), &b, 1);
        if (st < 0) {
            EXP_ERR("Couldn't open shared socket; status: %d", st);
            hsw_dev_close(fd);
            flow_exp_udp_shared_sock = -1;
            return 17;
        }
        flow_exp_udp_shared_sock = fd;
        flow_exp_udp_shared_users = 0;
        EXP_DBG("Opened shared socket; shared_sock: %d", fd);
    }
    flow_exp_udp_shared_users++;
    h->fd = flow_exp_udp_shared_sock;
    EXP_DBG("Using shared socket; shared_sock: %d", h->fd);
    return 0;
}

int qk_nf_exp_ipv4_udp_socket_sendto(flow_exp_udp_handle_st *h, qk_upacket_t *pak)
{
    if (!h || !pak) {
        EXP_ERR("Packet dropped - invalid arguments; pak: %p, handle: %p", (void *)pak, (void *)h);
        return 2;
    }
    if (h->fd < 0) {
        EXP_ERR("Packet dropped - invalid socket");
        return 17;
    }
    if (h->fd != flow_exp_udp_shared_sock) {
        EXP_DBG("Repairing socket");
        h->fd = -1;
        if (qk_nf_exp_ipv4_udp_socket_open(h)) {
            EXP_ERR("Packet dropped - couldn't repair socket");
            return 17;
        }
    }
    // The device reads the total-length and fragment fields in host order.
    uint8_t *ip = pak->pkt;
    uint16_t total = (uint16_t)(ip[2] << 8 | ip[3]), frag = (uint16_t)(ip[6] << 8 | ip[7]);
    memcpy(ip + 2, &total, 2);
    memcpy(ip + 6, &frag, 2);
    uint32_t len = (uint32_t)pak->length;
    ssize_t n = hsw_dev_write(h->fd, ip, len);
    if (n < 0) {
        EXP_ERR("Failed to send packet; (%d) %s", errno, strerror(errno));
        return 8;
    }
    if ((uint32_t)n != len) {
        EXP_ERR("Failed to send entire packet; sent %d of %u bytes", (int)n, len);
        return 8;
    }
    return 0;
}

void qk_nf_exp_ipv4_udp_socket_close(void)
{
    if (flow_exp_udp_shared_users)
        flow_exp_udp_shared_users--;
    if (!flow_exp_udp_shared_users && flow_exp_udp_shared_sock >= 0) {
        hsw_dev_close(flow_exp_udp_shared_sock);
        flow_exp_udp_shared_sock = -1;
    }
}
