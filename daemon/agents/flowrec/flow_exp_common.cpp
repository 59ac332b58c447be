// Export layouts and packets: the workspace of a data layout, its template,
// packet allocation, room checks, records, template sends, packet sends
// with their statistics, and the packet and template timers.
#include "flow_exp_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "aipc/qk_upacket.h"
#include "agents/port/qk_portagent.h"
#include "flow_exp_option.h"
#include "flow_field.h"
#include "if_index.h"
#include "qk_nf_heap.h"
#include "qk_byteorder.h"

// Turns client records into export packets, with one workspace per layout. Creating a layout
// builds the export definition, the transform into it and the template, then queues the first
// template. Each record passes a room check, which may send the open packet and start a fresh one,
// and is then transformed straight into the packet at the write pointer. A packet leaves when the
// next item does not fit, when its timer fires or when the layout is deleted. Sequence numbers and
// statistics live in the exporter, so layouts on one exporter share them.
uint32_t flow_common_types[178];

namespace {

#define EXP_DBG(...) qk_nf_exp_dbgs(0, __VA_ARGS__)
#define EXP_ERR(...) qk_nf_exp_dbgs(1, __VA_ARGS__)


bool is_v9(const flow_common_workspace_st *ws)
{
    return ws->exporter->protocol && ws->exporter->protocol->version == 9;
}

bool is_v5(const flow_common_workspace_st *ws)
{
    return ws->exporter->protocol && ws->exporter->protocol->version == 5;
}

bool is_nfm(const flow_common_workspace_st *ws)
{
    return is_v9(ws) && ws->exporter->export_mode == FLOW_EXP_MODE_HZQ;
}

const char *exp_name(const flow_common_workspace_st *ws)
{
    return ws->exporter->name;
}

// Counts a failed send by the system error it left.
void count_drop(flow_exp *e, int err)
{
    uint32_t slot = err == EHOSTUNREACH ? FLOW_EXP_STAT_DROP_HOST_UNREACH
                    : err == ENOBUFS    ? FLOW_EXP_STAT_DROP_NO_BUFFER
                    : err == ENETUNREACH ? FLOW_EXP_STAT_DROP_NET_UNREACH
                                         : FLOW_EXP_STAT_DROP_OTHER;
    e->stats.counter[slot]++;
}

// Undoes a layout being created (or deletes a whole one).
void release_workspace(flow_common_workspace_st *ws)
{
    // The timers go first, since their callbacks take ws as argument and must not fire once it is
    // freed.
    flow_exp_timer_delete(&ws->packet_timer);
    flow_exp_timer_delete(&ws->template_timer);
    // Transforms are deleted before the definitions they were built from, and definitions before
    // the template and master behind them. A failed delete is logged and the rest of the teardown
    // still runs.
    if (ws->data_transform && flow_transform_delete(&ws->data_transform))
        EXP_ERR("Failed to delete data Flow Transform (Exporter: %s)", exp_name(ws));
    if (ws->scope_transform && flow_transform_delete(&ws->scope_transform))
        EXP_ERR("Failed to delete scope Flow Transform (Exporter: %s)", exp_name(ws));
    if (ws->export_def && flow_def_delete(&ws->export_def))
        EXP_ERR("Failed to delete export definition (Exporter: %s)", exp_name(ws));
    if (ws->scope_def && flow_def_delete(&ws->scope_def))
        EXP_ERR("Failed to delete scope definition (Exporter: %s)", exp_name(ws));
    if (ws->scope_master) {
        // The last option layout takes the shared scope master with it.
        flow_def_master_unlock(ws->scope_master);
        if (!flow_def_master_get_refcount(ws->scope_master) && flow_def_master_delete(&ws->scope_master))
            EXP_ERR("Failed to delete scope master (Exporter: %s)", exp_name(ws));
        ws->scope_master = nullptr;
    }
    if (ws->def_template && flow_def_template_delete(&ws->def_template))
        EXP_ERR("Failed to delete definition template (Exporter: %s)", exp_name(ws));
    qk_nf_heap_free("flow_common_create_layout", QK_NF_MEM_CFG, ws->template_);
    qk_nf_heap_free("flow_common_create_layout", QK_NF_MEM_CFG, ws);
}

bool is_option(const flow_common_workspace_st *ws)
{
    return ws->config.option & 1;
}

// The scope definition of an option layout (field 153 alone, from the
// shared master "options Scope-Master") and its transform into the export
// definition.
int create_scope(flow_common_workspace_st *ws)
{
    flow_def_master_st *m = nullptr;
    int rc = flow_def_master_lookup(&m, "Flow-Exp-Options", "options Scope-Master");
    if (rc == 4)
        rc = flow_def_master_create(&m, "Flow-Exp-Options", "options Scope-Master");
    if (rc)
        return rc;
    // The lock and the assignment to ws belong together: release_workspace unlocks whatever
    // scope_master points to, so a workspace must hold exactly one lock.
    flow_def_master_lock(m);
    ws->scope_master = m;
    if ((rc = flow_def_create(&ws->scope_def, m, ws->def_template)))
        return rc;
    const flow_def_field_st *f = flow_def_get_field(ws->scope_def, FLOW_EXP_SCOPE_FIELD);
    // scope_value fills a bare 4-byte buffer that serves as the source record, so the field has to
    // start at 0 and be 4 bytes long. With another placement the transform would read the wrong
    // bytes.
    if (!f || f->size != FLOW_EXP_SCOPE_SIZE || f->offset != 0) {
        EXP_ERR("Scope field of the option layout is not 4 bytes at 0 (Exporter: %s)", exp_name(ws));
        return 8;
    }
    if ((rc = flow_transform_create(&ws->scope_transform, ws->scope_def, ws->export_def)))
        return rc;
    ws->scope_record = &ws->exporter->transport.src_addr;
    return 0;
}

// The line-card scope value: the exporter's IPv4 source address in network
// order, 0 for any other source.
void scope_value(const flow_common_workspace_st *ws, uint8_t *out)
{
    uint32_t a = 0;
    if (ws->scope_record->type == FLOW_EXP_ADDR_IPV4)
        memcpy(&a, ws->scope_record->addr, 4);
    // The stored address is loaded as a host-order integer and written big-endian: 0x0A000001
    // comes out as the bytes 0A 00 00 01.
    qk_put_be32(out, a);
}

}  // namespace

void flow_common_init_configuration(flow_exp_config_st *c)
{
    if (!c)
        return;
    c->first = 256;
    c->record_def = nullptr;
    c->safe_send = nullptr;
    c->transport = nullptr;
    c->option = 0;
}

int flow_common_is_field_supported(uint32_t field)
{
    if (field < 1 || field > FLOW_FIELD_MAX)
        return 2;
    return flow_common_types[field] ? 0 : 11;
}

uint32_t flow_common_header_size(const flow_common_workspace_st *ws)
{
    if (is_v5(ws))
        return FLOW_EXP_V5_HEADER;
    // Has to precede the v9 test, which is also true for NFM and would give 20 bytes instead of
    // 23.
    if (is_nfm(ws))
        return FLOW_EXP_NFM_HEADER;
    return is_v9(ws) ? (uint32_t)FLOW_EXP_V9_HEADER : 0u;
}

int flow_common_build_template(flow_common_workspace_st *ws)
{
    // Lays out one template flowset, big-endian: flowset id, length, template id, the counts or
    // lengths, then a 4-byte type and size pair per field. On success ws owns the buffer; on
    // failure ws->template_ is not changed.
    const flow_def_st *d = ws->export_def;
    const bool option = is_option(ws);
    if (option && d->num_key_fields < 1)
        return 2;
    // An options template leads with the scope field, the first field of
    // the record.
    uint32_t head = option ? 10 : 8;
    // An upper bound for the allocation. An options layout with one key field and three others has
    // n = 1 + 3 + 1 = 5, the extra one being the scope, and needs 10 + 4 * 5 = 30 bytes.
    uint32_t n = d->num_key_fields + d->num_nonkey_fields + (option ? 1 : 0);
    uint32_t length = head + 4 * n;
    if (length > FLOW_EXP_RECORD_MAX)
        return 7;
    auto *t = static_cast<uint8_t *>(qk_nf_heap_alloc("flow_common_create_layout", QK_NF_MEM_CFG, length));
    if (!t)
        return 1;
    uint32_t count = 0, offset = 0;
    uint8_t *p = t + head;
    while (count < n) {
        // Fields are looked up by offset, so the template lists them in the order they lie in the
        // record, which a collector relies on to decode it. A gap or a zero-sized field ends the
        // walk before n.
        const flow_def_field_st *f = flow_def_get_field_from_offset(d, offset);
        if (!f || !f->size)
            break;
        uint32_t type = flow_common_types[f->field_id];
        if (!type) {
            QK_NF_ERR("DPANF_INTERNAL_ERR Flow field [%s] is not supported by NetFlow Version 9",
                      flow_field_get_cli_name(f->field_id));
            qk_nf_heap_free(__func__, QK_NF_MEM_CFG, t);
            return 11;
        }
        qk_put_be16(p, type);
        qk_put_be16(p + 2, f->size);
        p += 4;
        offset += f->size;
        count++;
    }
    length = head + 4 * count;
    qk_put_be16(t + 2, length);
    qk_put_be16(t + 4, ws->template_id);
    if (option) {
        // An options template carries the byte lengths of its scope and option parts where a data
        // template carries a field count. Five fields give a scope length of 4 and an option
        // length of 4 * (5 - 1) = 16.
        qk_put_be16(t, 1);
        qk_put_be16(t + 6, FLOW_EXP_SCOPE_SIZE);
        qk_put_be16(t + 8, count ? 4 * (count - 1) : 0);
    } else {
        qk_put_be16(t, 0);
        qk_put_be16(t + 6, count);
    }
    ws->template_ = t;
    ws->template_length = length;
    return 0;
}

int flow_common_create_layout(flow_exp_config_st *config, flow_exp *e, flow_exp_client_st *client,
                              flow_common_workspace_st **out)
{
    if (!config || !e || !client || !out)
        return 2;
    // The cleanup path and the first template send read fields that are not assigned in this
    // function, such as packet and the scope pointers, so the block has to come back zeroed.
    auto *ws = static_cast<flow_common_workspace_st *>(
        qk_nf_heap_alloc("flow_common_create_layout", QK_NF_MEM_CFG, sizeof(flow_common_workspace_st)));
    if (!ws)
        return 1;
    ws->config = *config;
    ws->exporter = e;
    ws->client = client;
    flow_common_clear_stats(ws);
    int rc = flow_exp_timer_create(&ws->packet_timer, flow_common_packet_send_timeout, ws, 1);
    if (rc) {
        EXP_ERR("Failed to create pak send timer (Exporter: %s Status: %d)", e->name, rc);
        release_workspace(ws);
        return rc;
    }
    const bool option = is_option(ws);
    // From here each step runs while rc is still 0, and a single release handles the first
    // failure. The order matters: the template needs its alternates, its scope field and its
    // formatter before flow_def_create lays out the record from it.
    rc = flow_def_template_create(&ws->def_template, nullptr);
    if (!rc && flow_exp_common_alts_group)
        rc = flow_def_template_add_alts(ws->def_template, flow_exp_common_alts_group);
    if (!rc && config->alts)
        rc = flow_def_template_add_propagated_alts(ws->def_template, config->alts);
    if (!rc && option)
        rc = flow_def_template_add_internal(ws->def_template, FLOW_EXP_SCOPE_FIELD, 0);
    if (!rc)
        rc = flow_def_template_set_format_function(ws->def_template,
                                                   option ? flow_def_v9_opts_formatter : flow_def_packed_formatter);
    if (!rc)
        rc = flow_def_create(&ws->export_def, flow_def_get_master(config->record_def), ws->def_template);
    if (!rc && ws->export_def->record_size > FLOW_EXP_RECORD_MAX)
        rc = 7;
    if (!rc)
        rc = flow_transform_create(&ws->data_transform, config->record_def, ws->export_def);
    if (!rc && option)
        rc = create_scope(ws);
    if (!rc) {
        ws->template_id = option ? flow_exp_stats_get_template_id() : flow_exp_nfm_get_template_id(client);
        rc = flow_common_build_template(ws);
    }
    if (rc) {
        release_workspace(ws);
        return rc;
    }
    ws->record_size = ws->export_def->record_size;
    ws->records_sent = 0;
    ws->resend_interval = 1;
    ws->packets_sent = 0;
    // An options template goes into every packet: no resend timer.
    rc = option ? 0
                : flow_exp_timer_create(&ws->template_timer, flow_common_template_send_timeout, ws,
                                        ws->config.template_resend_time);
    if (rc) {
        EXP_ERR("Failed to create resend timer for template (ID: %d, Exporter: %s)", ws->template_id, e->name);
        release_workspace(ws);
        return rc;
    }
    // This context makes the send start the resend timer of a data layout. A failed send is logged
    // and the layout is still returned, because later packets carry the template again.
    ws->send_context = FLOW_EXP_SEND_FIRST;
    rc = flow_common_send_template(ws);
    if (rc)
        EXP_ERR("flow_common_send_template failed, status: %d", rc);
    ws->send_context = FLOW_EXP_SEND_NONE;
    EXP_DBG("Workspace Created : %p", (void *)ws);
    *out = ws;
    return 0;
}

int flow_common_delete_layout(flow_common_workspace_st **wsp)
{
    if (!wsp || !*wsp)
        return 2;
    flow_common_workspace_st *ws = *wsp;
    // A pending packet is sent while its workspace and timer still exist, as release_workspace
    // does not free packets.
    if (ws->packet)
        flow_common_send_pak(ws);
    release_workspace(ws);
    *wsp = nullptr;
    return 0;
}

int flow_common_new_pak(flow_common_workspace_st *ws, uint32_t size)
{
    qk_upacket_t *pak = qk_alloc_upacket();
    if (!pak) {
        EXP_ERR("Failed to get new packet");
        return 1;
    }
    uint32_t total = size + ws->config.encap_size;
    uint8_t *buf = qk_platform_alloc_packet(total);
    if (!buf) {
        EXP_ERR("Failed to get new platform packet");
        qk_free_upacket(pak);
        return 1;
    }
    pak->pkt = buf;
    pak->start = buf;
    pak->bufsize = (int32_t)total;
    pak->length = 0;
    ws->packet = pak;
    ws->header = buf + ws->config.encap_size;
    uint32_t hs = flow_common_header_size(ws);
    ws->write_ptr = ws->header + hs;
    // Rounded down to a multiple of 4: a v9 packet has 1400 - 20 = 1380 data bytes, an NFM packet
    // 1400 - 23 = 1377, rounded to 1376.
    ws->free_bytes = (size - hs) & ~3u;
    ws->current_flowset = nullptr;
    ws->records_in_packet = 0;
    if (is_v5(ws))
        flow_exp_add_v5_header(ws->header, flow_common_source_id);
    else if (is_nfm(ws))
        flow_exp_nfm_add_header(ws->header);
    else if (is_v9(ws))
        flow_exp_add_v9_header(ws->header, ws->exporter->sequence++);
    else {
        EXP_ERR("Failed to add pak header");
        flow_common_cleanup_pkt(ws);
        return 8;
    }
    if (is_nfm(ws))
        ws->exporter->sequence++;
    ws->template_in_packet = 0;
    // Counted resends thin out: with 1 packet sent the template is repeated and the interval
    // becomes 2, with 2 sent it becomes 4, and so on up to 1024. The in_template_send test breaks
    // the recursion when a template send asked for this packet and will write the template itself.
    if (is_v9(ws) && !ws->in_template_send &&
        (is_option(ws) || (ws->resend_interval && ws->packets_sent % ws->resend_interval == 0))) {
        if (is_option(ws))
            EXP_DBG("Resending option template (ID: %d, Exporter: %s)", ws->template_id, exp_name(ws));
        else
            EXP_DBG("Resending template (ID: %d, Exporter: %s) after %llu paks", ws->template_id, exp_name(ws),
                    (unsigned long long)ws->packets_sent);
        uint32_t saved = ws->send_context;
        ws->send_context = FLOW_EXP_SEND_COUNT;
        if (flow_common_send_template(ws) == 0)
            ws->send_context = saved;
    }
    int rc = flow_exp_timer_start(ws->packet_timer);
    if (rc)
        EXP_ERR("Failed to start pak send timer (ID: %d, Exporter: %s)", ws->template_id, exp_name(ws));
    return rc;
}

int flow_common_check_record_pak(flow_common_workspace_st *ws, uint32_t size)
{
    // Makes sure a packet is open and replaces one that is too full. Success does not promise size
    // bytes, since a template placed in the fresh packet may have used them, so room() checks
    // again.
    if (!ws->packet)
        return flow_common_new_pak(ws, FLOW_EXP_PACKET_SIZE);
    if (ws->free_bytes < size) {
        flow_common_send_pak(ws);
        int rc = flow_common_new_pak(ws, FLOW_EXP_PACKET_SIZE);
        if (rc)
            EXP_ERR("Failed to get new packet, status: %d", rc);
        return rc;
    }
    return 0;
}

void flow_exp_common_adjust_length(flow_common_workspace_st *ws, uint32_t bytes, int count_record)
{
    // The format functions run before write_ptr moves, so they see it at the start of the bytes
    // just written. For v5 the record count goes in when the packet is sent. Callers must have
    // checked the room, as free_bytes is unsigned and would wrap.
    if (is_nfm(ws))
        flow_exp_nfm_adjust_length(ws, bytes, count_record);
    else if (is_v9(ws))
        flow_exp_v9_adjust_length(ws, bytes, count_record);
    ws->write_ptr += bytes;
    ws->free_bytes -= bytes;
}

namespace {

// A record that does not fit a fresh packet behind its template is dropped:
// nothing is written past the data area.
bool room(flow_common_workspace_st *ws, uint32_t size)
{
    if (flow_common_check_record_pak(ws, size) || !ws->packet)
        return false;
    if (ws->free_bytes < size) {
        ws->exporter->stats.counter[FLOW_EXP_STAT_DROP_OTHER]++;
        EXP_ERR("Record of %u bytes does not fit a packet (Exporter: %s)", size, exp_name(ws));
        return false;
    }
    return true;
}

}  // namespace

int flow_common_send_data(flow_common_workspace_st *ws, const uint8_t *record)
{
    if (!ws || !record)
        return 2;
    // Comes before the flowset test because a change of packet clears current_flowset.
    if (!room(ws, ws->record_size))
        return 7;
    if (!ws->no_flowsets && (!ws->current_flowset || qk_get_be16(ws->current_flowset) != ws->template_id)) {
        // A new flowset needs 4 more bytes for its header. With a 40-byte record and 40 bytes free
        // the first check passes, and this one sends the packet and starts another.
        if (!room(ws, ws->record_size + 4))
            return 7;
        ws->current_flowset = ws->write_ptr;
        qk_put_be16(ws->write_ptr, ws->template_id);
        qk_put_be16(ws->write_ptr + 2, 0);
        flow_exp_common_adjust_length(ws, 4, 0);
    }
    // A failed transform returns before the length is adjusted, so write_ptr stays where it is and
    // the next record overwrites the partial one.
    int rc = flow_transform(ws->data_transform, record, ws->write_ptr);
    if (rc) {
        EXP_ERR("Flow transform failed: %d", rc);
        return rc;
    }
    // The scope value comes from the exporter and not from the client's record, so a second
    // transform writes it into the same output record.
    if (ws->scope_transform) {
        uint8_t scope[FLOW_EXP_SCOPE_SIZE];
        scope_value(ws, scope);
        if ((rc = flow_transform(ws->scope_transform, scope, ws->write_ptr))) {
            EXP_ERR("Flow scope transform failed: %d", rc);
            return rc;
        }
    }
    flow_exp_common_adjust_length(ws, ws->record_size, 1);
    ws->records_in_packet++;
    return 0;
}

int flow_common_send_template(flow_common_workspace_st *ws)
{
    if (!ws || !ws->template_)
        return 2;
    if (!(ws->config.option & 1)) {
        if (ws->send_context == FLOW_EXP_SEND_FIRST) {
            if (flow_exp_template_timer_start(ws->template_timer))
                EXP_ERR("Failed to start resend timer for template (ID: %d, Exporter: %s)", ws->template_id,
                        exp_name(ws));
        } else if (ws->send_context == FLOW_EXP_SEND_NONE || ws->send_context > FLOW_EXP_SEND_COUNT) {
            EXP_ERR("Failed to start resend timer for template (ID: %d, Exporter: %s)", ws->template_id,
                    exp_name(ws));
        }
    }
    // Set while room() may start a packet. Otherwise flow_common_new_pak would add the template as
    // well and the packet would hold it twice.
    ws->in_template_send = 1;
    bool ok = room(ws, ws->template_length);
    ws->in_template_send = 0;
    if (!ok) {
        EXP_ERR("Check record pak failed: %d", 7);
        return 7;
    }
    ws->template_in_packet = 1;
    memcpy(ws->write_ptr, ws->template_, ws->template_length);
    // The template is a flowset of its own, so the next record has to open a new data flowset
    // behind it.
    ws->current_flowset = nullptr;
    flow_exp_common_adjust_length(ws, ws->template_length, 1);
    if (is_nfm(ws))
        flow_exp_nfm_adjust_template_count(ws);
    ws->exporter->stats.counter[FLOW_EXP_STAT_TEMPLATES]++;
    if (ws->resend_interval != FLOW_EXP_RESEND_MAX && ws->packets_sent)
        ws->resend_interval *= 2;
    return 0;
}

void flow_common_cleanup_pkt(flow_common_workspace_st *ws)
{
    if (ws->packet)
        qk_free_upacket_frame(ws->packet);
    ws->packet = nullptr;
    ws->header = ws->write_ptr = ws->current_flowset = nullptr;
    ws->template_in_packet = 0;
    ws->records_in_packet = 0;
    ws->free_bytes = 0;
}

int flow_common_send_pak(flow_common_workspace_st *ws)
{
    if (!ws || !ws->packet)
        return 2;
    flow_exp *e = ws->exporter;
    qk_upacket_t *pak = ws->packet;
    pak->length = (int32_t)(ws->write_ptr - pak->start);
    if (ws->from_timeout)
        flow_exp_timer_stop_from_timeout(ws->packet_timer);
    else
        flow_exp_timer_stop(ws->packet_timer);
    int rc = 0;
    if (is_v5(ws)) {
        // records_sent is raised after the send, so the header gets the number of records sent
        // before this packet: after packets of 30 and 20 records the third one carries 50.
        flow_exp_v5_header_flow_counts(ws->header, (uint16_t)ws->records_in_packet, ws->records_sent);
        rc = flow_exp_timestamp_v5_header(ws->header);
    } else if (is_nfm(ws)) {
        rc = flow_exp_nfm_set_header(ws->header, ws->client);
    } else if (is_v9(ws)) {
        rc = flow_exp_timestamp_v9_header(ws->header);
    } else {
        rc = 2;
    }
    if (rc) {
        EXP_ERR("Failed to timestamp pak header; status: %d", rc);
    } else {
        // The source id sits at bytes 16 to 19 in v9, 13 to 16 in NFM, and 20 and 21 in v5. A
        // packet with a source id of 0 is not sent and counts as an other drop.
        uint32_t source = is_v5(ws) ? (uint32_t)(ws->header[20] | ws->header[21])
                          : is_nfm(ws) ? qk_get_be32(ws->header + 13)
                                       : qk_get_be32(ws->header + 16);
        if (!source) {
            rc = 8;
            EXP_ERR("Failed checking pak header source id; status: %d", rc);
        }
    }
    if (rc) {
        e->stats.counter[FLOW_EXP_STAT_DROP_OTHER]++;
    } else {
        // Cleared so that a failure which sets no errno is not counted under an old value. It is
        // saved right after the call because logging may change it.
        errno = 0;
        rc = flow_exp_transport_send_pak(pak, e);
        if (rc) {
            int err = errno;
            EXP_ERR("Failed to send pak; status: %d, error: %s", rc, strerror(err));
            count_drop(e, err);
        } else {
            uint32_t n = ws->records_in_packet;
            // These advance after a successful send alone, so a dropped packet moves neither the
            // v5 sequence nor the count behind template resends.
            ws->records_sent += n;
            e->stats.counter[FLOW_EXP_STAT_PACKETS]++;
            e->stats.counter[FLOW_EXP_STAT_RECORDS] += n;
            e->stats.counter[FLOW_EXP_STAT_BYTES] += (uint64_t)ws->record_size * n;
            ws->packets_sent++;
            e->stats_packets++;
            e->stats_bytes += ws->record_size * n;
            e->stats_records += n;
        }
    }
    // The packet is released whether or not it went out, and the status is 0 either way. Callers
    // learn of losses from the counters, and there is no retry.
    flow_common_cleanup_pkt(ws);
    return 0;
}

int flow_common_packet_send_timeout(void *arg)
{
    auto *ws = static_cast<flow_common_workspace_st *>(arg);
    ws->packet_timer->handle = 0;  // a one-shot timer: the queue frees it after this call
    if (!ws->packet)
        return 0;
    // After a failed transform a packet can hold a flowset header but no record or template. Such
    // a packet is freed instead of sent.
    if (ws->records_in_packet || ws->template_in_packet) {
        EXP_DBG("Exporting packet (Exporter: %s)", exp_name(ws));
        ws->from_timeout = 1;
        flow_common_send_pak(ws);
        ws->from_timeout = 0;
    } else {
        EXP_DBG("Packet without Template or Record");
        flow_common_cleanup_pkt(ws);
    }
    return 0;
}

int flow_common_template_send_timeout(void *arg)
{
    auto *ws = static_cast<flow_common_workspace_st *>(arg);
    if (ws->template_in_packet)
        return 0;
    EXP_DBG("Resending template (ID: %d, Exporter: %s) after timeout", ws->template_id, exp_name(ws));
    ws->send_context = FLOW_EXP_SEND_TIMER;
    flow_common_send_template(ws);
    ws->send_context = FLOW_EXP_SEND_NONE;
    return 0;
}

int flow_common_set_template_resend_time(flow_common_workspace_st *ws, uint32_t seconds)
{
    if (!ws)
        return 2;
    int rc = flow_exp_timer_adjust_time(ws->template_timer, seconds);
    if (!rc)
        ws->config.template_resend_time = seconds;
    return rc;
}

void flow_common_clear_stats(flow_common_workspace_st *ws)
{
    // The exporter's separate stats_packets, stats_bytes and stats_records are not touched, so the
    // statistics option goes on reporting totals.
    if (ws && ws->exporter)
        memset(&ws->exporter->stats, 0, sizeof ws->exporter->stats);
}

int flow_common_get_stats(flow_common_workspace_st *ws, flow_exp_stats_st *out)
{
    if (!ws || !out)
        return 2;
    *out = ws->exporter->stats;
    return 0;
}

flow_exp_layout_st *flow_exp_common_layout_lookup_by_id(const flow_exp *e, uint16_t template_id)
{
    // Compares raw bytes with offset 4 of the template, where the id is stored big-endian, so
    // template_id has to be passed in network byte order. Layouts without a workspace or template
    // are skipped.
    for (flow_exp_layout_st *l = flow_exp_layout_walk(e, nullptr); l; l = flow_exp_layout_walk(e, l))
        if (l->ws && l->ws->template_ && memcmp(l->ws->template_ + 4, &template_id, 2) == 0)
            return l;
    return nullptr;
}

int flow_common_resend_template(fnf_mon_exporter_st *a)
{
    if (!a || !a->layout) {
        EXP_ERR("exporter sw layout not created");
        return -1;
    }
    flow_common_workspace_st *ws = a->layout->ws;
    if (!ws) {
        EXP_ERR("exporter protocol data not present");
        return -1;
    }
    // The count context leaves the resend timer alone. The interval is reset after the send
    // because the send may double it; at 1, the next new packet carries the template again.
    ws->send_context = FLOW_EXP_SEND_COUNT;
    int rc = flow_common_send_template(ws);
    ws->send_context = FLOW_EXP_SEND_NONE;
    ws->resend_interval = 1;
    if (rc)
        EXP_ERR("failed to resend template (id: %u, exporter: %s) after timeout", ws->template_id, exp_name(ws));
    else
        EXP_DBG("resending template (id: %u, exporter: %s); resend_count: %u", ws->template_id, exp_name(ws),
                ws->resend_interval);
    return rc;
}

void flow_common_if_index_to_snmp_index(const uint8_t *in, uint8_t *out)
{
    if (!in || !out) {
        QK_NF_ERR("DPANF_INVALID_ARG: invalid arg; if_index: %p, snmp_index: %p", (const void *)in, (void *)out);
        return;
    }
    uint32_t idx = qk_get_be32(in), result = 0;
    if (idx) {
        uint8_t kind = 0;
        // Interface type 27 is reported by the active index the lookup returns, other types by
        // their own index. An index of 0 or a failed lookup leaves result at 0, so out still gets
        // a defined value.
        if (if_index_get_type(idx, &kind) != 0) {
            EXP_ERR("failed to get type for ifindex 0x%x", idx);
        } else if (kind == 27) {
            uint32_t veth = 0;
            if (qk_lveth_to_veth_active(idx, &veth) == 0)
                result = veth;
            else
                EXP_ERR("failed to get veth for ifindex 0x%x", idx);
        } else {
            result = idx;
        }
    }
    qk_put_be32(out, result);
}

void flow_common_show_layout(const flow_common_workspace_st *ws)
{
    if (!ws)
        return;
    printf("  Exporter Format: %s\n  Record Size    : %d\n  Template layout\n", flow_exp_get_version_name(ws->exporter),
           (int)ws->record_size);
    printf("  |                 Field                   |  Type | Offset |  Size  |\n");
    // Walks by offset as the template builder does, so the rows appear in export order. The size
    // test is needed: a zero-sized field would not advance offset and the loop would not end.
    uint32_t offset = 0;
    for (const flow_def_field_st *f; (f = flow_def_get_field_from_offset(ws->export_def, offset)) && f->size;
         offset += f->size)
        printf("  | %40.39s| %-5d |  %-4d  |  %-4d  |\n", flow_field_get_cli_name(f->field_id),
               (int)flow_common_types[f->field_id], (int)f->offset, (int)f->size);
}

void flow_common_show_export_ids(void)
{
    for (uint32_t id = 1; id <= FLOW_FIELD_MAX; id++)
        if (flow_common_types[id] && flow_field_get_group(id) != 17)
            printf("  %45s: %-5d\n", flow_field_get_cli_name(id), (int)flow_common_types[id]);
}
