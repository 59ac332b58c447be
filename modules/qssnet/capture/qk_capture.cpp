// The packet-log and capture operations: the log's state and its entries
// for the tools, the log's controls, and the capture switches and filters
// the stages read (plain words: a change applies to the next frames).
#include <cstddef>
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_pktlog_entry.h>

#include "agent/qk_dpa_ops.h"
#include "capture/qk_hsw_filter.h"
#include "capture/qk_capture.h"
#include "platform/qk_pktlog.h"
#include "qk_byteorder.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"

namespace {

// Serves seven operations that read the packet log, steer it, and read or set the capture switches
// and filters. Once qk_capture_ops_init has registered the rows, the handlers work on packed
// records in the caller's buffer. The capture handlers turn a filter id into pointers to words of
// qk_fwd through words_of and access them with relaxed atomics, so a stage reads whole words but
// may see a new one beside an old one. The log handlers pass on to the qk_pktlog functions.
// qk_capture_ltl_match stands apart from the operations and compares a frame with one pair of
// filter words.
void st(uint32_t &w, uint32_t v)
{
    __atomic_store_n(&w, v, __ATOMIC_RELAXED);
}
uint32_t ld(const uint32_t &w)
{
    return __atomic_load_n(&w, __ATOMIC_RELAXED);
}

// The switch and filter words of a filter id; null members for filters the
// id does not have.
struct capture_words {
    // The switch is set for each id words_of accepts; the other three can be null and need a test
    // before use.
    uint32_t *on, *ltl, *vlan, *vnid;
};

bool words_of(uint32_t id, capture_words *w)
{
    qk_fwd_settings &f = qk_fwd;
    *w = {nullptr, nullptr, nullptr, nullptr};
    // Ids 1 to 11 are known; 0, 12 and above give false with all four pointers null. Ids 2 and 11
    // have all four words, 1 and 8 lack the VNID, 9 has the switch and an LTL, and the rest have
    // the switch alone.
    switch (id) {
    case 1: *w = {&f.print_ingress, &f.print_ingress_ltl, &f.print_ingress_vlan, nullptr}; break;
    case 2: *w = {&f.print_egress, &f.print_egress_ltl, &f.print_egress_vlan, &f.print_egress_vnid}; break;
    case 3: w->on = &f.print_flood; break;
    case 4: w->on = &f.print_span; break;
    case 5: w->on = &f.print_dbus; break;
    case 6: w->on = &f.print_cpu; break;
    case 7: w->on = &f.print_inband; break;
    case 8: *w = {&f.print_drop, &f.print_drop_ltl, &f.print_drop_vlan, nullptr}; break;
    case 9: *w = {&f.print_bad, &f.print_bad_ltl, nullptr, nullptr}; break;
    case 10: w->on = &f.print_aipc; break;
    case 11: *w = {&f.print_preingress, &f.print_preingress_ltl, &f.print_preingress_vlan, &f.print_preingress_vnid};
        break;
    default: return false;
    }
    return true;
}

uint32_t qk_get_packet_log_info(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    qk_pktlog_info_t i;
    qk_pktlog_get_info(&i);
    uint8_t *b = static_cast<uint8_t *>(buf);
    // Nothing below writes bytes 12 to 15, so clearing first sends them out as zero. The last
    // field starts at 48 and ends at 56, the full record size.
    memset(b, 0, QK_PKTLOG_STATE_SIZE);
    qk_put_host32(b, i.entries);
    qk_put_host32(b + 4, i.capture_size);
    qk_put_host32(b + 8, i.running ? 1 : 0);
    qk_put_host64(b + 16, i.written);
    qk_put_host64(b + 24, i.wrapped_at);
    qk_put_host64(b + 32, i.overflows);
    qk_put_host64(b + 40, i.dropped);
    qk_put_host64(b + 48, i.stop_at);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_packet_entry(uint32_t, void *buf, uint32_t *count)
{
    if (!buf || !count)
        return QK_DPA_STATUS_INVALID;
    // A running log is not read: the reader gets FAIL until it has paused the log, for which op
    // 264 has key 2.
    if (qk_pktlog_running())
        return QK_DPA_STATUS_FAIL;
    uint8_t *b = static_cast<uint8_t *>(buf);
    uint64_t pos;
    // The position comes in at offset 8 of the caller's buffer. qk_pktlog_read_next takes it by
    // pointer, and the value it leaves goes back in e.entry. The frame bytes are placed straight
    // behind the header.
    memcpy(&pos, b + 8, 8);
    qk_pktlog_record_t rec;
    if (qk_pktlog_read_next(&pos, &rec, b + QK_PKTLOG_ENTRY_HEADER_SIZE, *count) != 0)
        return QK_DPA_STATUS_NOPORT;
    uint32_t captured = rec.captured;

    // Offset 88 keeps what the caller passed in.
    qk_pktlog_entry e;
    // Clears the padding and the fields not set below too, so that no stack bytes reach the
    // caller.
    memset(&e, 0, sizeof e);
    memcpy(&e.ctx_field88, b + offsetof(qk_pktlog_entry, ctx_field88), sizeof e.ctx_field88);
    e.seconds = rec.seconds;
    e.microseconds = rec.microseconds;
    e.entry = pos;
    e.module = rec.module;
    e.level = rec.level;
    e.cpu = rec.cpu;
    e.pkt_len = rec.pkt_len;
    e.captured = captured;
    e.buf_len = rec.buf_len;
    e.mapped_len = rec.mapped_len;
    memcpy(e.caller, rec.caller, sizeof e.caller);
    e.orig_src_ltl = rec.src_ltl2;
    e.src_ltl = rec.src_ltl;
    e.dst_pc_ltl = rec.dst_port_word;
    e.dst_ltl = rec.dst_ltl;
    e.hwbd = rec.hwbd;
    e.vlan = rec.vlan;
    e.ctx_field96 = rec.ctx_field96;
    e.cos = rec.cos;
    memcpy(e.smac, rec.smac, sizeof e.smac);
    memcpy(e.dmac, rec.dmac, sizeof e.dmac);
    e.ctx_field112 = rec.ctx_field112;
    e.stage = rec.stage;
    e.pkt_flags = rec.pkt_flags;
    e.flags = rec.flags;
    e.ip_src = rec.ip_src;
    e.ip_dst = rec.ip_dst;
    // The top byte is the type and the low 24 bits the id: 0x01001388 gives type 1 and id 5000.
    // Zero leaves both fields 0.
    if (rec.encap != 0) {
        e.encap_type = rec.encap >> 24;
        e.encap_id = rec.encap & 0xFFFFFF;
    }
    e.ip_proto = rec.ip_proto;
    e.ipv4_valid = rec.ipv4_valid;
    e.jmd_tagged = rec.jmd_tagged;
    e.vxlan_jmd_tagged = rec.vxlan_jmd_tagged;
    e.in_sgt = rec.in_sgt;
    e.derived_sgt = rec.derived_sgt;
    memcpy(e.message, rec.message, sizeof e.message);
    // The header is written last because the position and ctx_field88 are first read from the same
    // bytes.
    memcpy(b, &e, sizeof e);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_packet_entries(uint32_t, void *, uint32_t *)
{
    return QK_DPA_STATUS_INVALID;
}

uint32_t qk_set_packet_log(uint32_t key, void *buf)
{
    uint64_t v = 0;
    // Without a buffer the value stays 0; with one, 8 bytes are read whatever the key.
    if (buf)
        memcpy(&v, buf, 8);
    switch (key) {
    case 1: qk_pktlog_start(buf ? (uint32_t)v : 0); break;
    // No buffer or a value of 0 suspends the log now; another value, such as 100, goes to
    // qk_pktlog_stop_after. The 64-bit result replaces the value in the buffer.
    case 2: {
        // Answers 1 when capturing was running, so that a reader that
        // paused the log knows to resume it.
        int64_t r = (!buf || v == 0) ? qk_pktlog_suspend() : qk_pktlog_stop_after((uint32_t)v);
        if (buf)
            memcpy(buf, &r, 8);
        break;
    }
    case 3: qk_pktlog_resume(); break;
    case 4: qk_pktlog_clear(); break;
    case 5:
        if (buf)
            qk_pktlog_set_capture_size((uint32_t)v);
        break;
    case 6: break;
    case 7:
        if (buf)
            qk_pktlog_set_buf_size((uint32_t)v);
        break;
    default: return QK_DPA_STATUS_INVALID;
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_packet_capture_fields(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint8_t *b = static_cast<uint8_t *>(buf);
    uint32_t id = qk_get_host16(b);
    capture_words w;
    if (!words_of(id, &w))
        return QK_DPA_STATUS_INVALID;
    // The answer goes into the request record, and a word the filter lacks leaves the caller's
    // bytes alone: for id 9 offsets 2 and 6 are written, while 4 and 8 stay as passed in.
    qk_put_host16(b + 6, ld(*w.on) ? QK_CAPTURE_STATE_ON : QK_CAPTURE_STATE_OFF);
    if (w.ltl)
        qk_put_host16(b + 2, (uint16_t)ld(*w.ltl));
    if (w.vlan)
        qk_put_host16(b + 4, (uint16_t)ld(*w.vlan));
    if (w.vnid)
        qk_put_host32(b + 8, ld(*w.vnid));
    return QK_DPA_STATUS_OK;
}

// For a single filter switched on, kind picks the words to store: 2 the LTL, 3 the VLAN, 4 both, 5
// the LTL and VNID where the filter has a VNID. Words not picked keep their value, so on id 1 an
// LTL set with kind 2 and then a VLAN set with kind 3 leave both stored.
uint32_t qk_set_packet_capture_fields(uint32_t kind, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    uint32_t id = qk_get_host16(b), ltl = qk_get_host16(b + 2), vlan = qk_get_host16(b + 4), state = qk_get_host16(b + 6), vnid = qk_get_host32(b + 8);
    if (id == 0 || id > 12)
        return QK_DPA_STATUS_INVALID;
    qk_fwd_settings &f = qk_fwd;
    // Id 12 stands for all filters. Whatever the state, the words of ids 1 to 11 are zeroed and
    // the byte-code filters reset first, so OFF is a full clear and ON starts without older
    // settings.
    if (id == 12) {
        for (uint32_t i = 1; i <= 11; i++) {
            capture_words w;
            words_of(i, &w);
            for (uint32_t *p : {w.on, w.ltl, w.vlan, w.vnid})
                if (p)
                    st(*p, 0);
        }
        qk_clear_all_filters();
        if (state == QK_CAPTURE_STATE_ON) {
            // Each of these four ids has an LTL and a VLAN word, so the pointers are used
            // untested; an id without them would be a null write here. kind plays no part.
            for (uint32_t i : {1u, 11u, 2u, 8u}) {
                capture_words w;
                words_of(i, &w);
                st(*w.ltl, ltl);
                st(*w.vlan, vlan);
                st(*w.on, 1);
            }
            st(f.print_aipc, 1);
        }
        return QK_DPA_STATUS_OK;
    }
    capture_words w;
    // The id is 1 to 11 here, so the lookup succeeds and w.on is set.
    words_of(id, &w);
    // Switching off zeroes the filter words too, so a later ON does not inherit them. The stage's
    // byte code is not touched on this path.
    if (state == QK_CAPTURE_STATE_OFF) {
        for (uint32_t *p : {w.on, w.ltl, w.vlan, w.vnid})
            if (p)
                st(*p, 0);
        return QK_DPA_STATUS_OK;
    }
    // Another state, such as 2, changes nothing and still answers OK.
    if (state != QK_CAPTURE_STATE_ON)
        return QK_DPA_STATUS_OK;
    st(*w.on, 1);
    // Ids 3 to 7 and 10 have a switch alone, so they are done here.
    if (!w.ltl)
        return QK_DPA_STATUS_OK;
    if (!w.vlan) {
        // Filter 9 takes only an LTL.
        if (kind == 2)
            st(*w.ltl, ltl);
        return QK_DPA_STATUS_OK;
    }
    if (kind == 2 || kind == 4 || (kind == 5 && w.vnid))
        st(*w.ltl, ltl);
    if (kind == 3 || kind == 4)
        st(*w.vlan, vlan);
    if (kind == 5 && w.vnid)
        st(*w.vnid, vnid);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_control_hswlog_packet_capture(uint32_t, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    uint64_t v;
    memcpy(&v, buf, 8);
    // Compares all 64 bits, so the cast below loses nothing.
    if (v > 1)
        return QK_DPA_STATUS_INVALID;
    qk_pktlog_set_text_enabled((uint32_t)v);
    return QK_DPA_STATUS_OK;
}

// A handler with a count parameter sits in another column than one without, so changing a
// signature means moving the pointer in its row.
const qk_dpa_op_impl qk_capture_rows[] = {
    {261, "qk_get_packet_log_info", nullptr, qk_get_packet_log_info, nullptr, nullptr, QK_PKTLOG_STATE_SIZE, 0},
    {262, "qk_get_packet_entry", nullptr, nullptr, qk_get_packet_entry, nullptr, QK_PKTLOG_ENTRY_HEADER_SIZE, 0},
    {263, "qk_get_packet_entries", nullptr, nullptr, qk_get_packet_entries, nullptr, 0, 0},
    {264, "qk_set_packet_log", nullptr, qk_set_packet_log, nullptr, nullptr, 0, 0},
    {265, "qk_get_packet_capture_fields", nullptr, qk_get_packet_capture_fields, nullptr, nullptr,
     QK_CAPTURE_FILTER_SIZE, 0},
    {266, "qk_set_packet_capture_fields", nullptr, qk_set_packet_capture_fields, nullptr, nullptr,
     QK_CAPTURE_FILTER_SIZE, 0},
    {267, "qk_control_hswlog_packet_capture", nullptr, qk_control_hswlog_packet_capture, nullptr, nullptr, 8, 0},
};

}  // namespace

uint32_t qk_capture_ops_init(void)
{
    return qk_dpa_op_register(qk_capture_rows, (uint32_t)std::size(qk_capture_rows)) == 0 ? 0 : 1;
}

void qk_capture_ops_exit(void)
{
    qk_dpa_op_unregister(qk_capture_rows, (uint32_t)std::size(qk_capture_rows));
}

uint32_t qk_capture_ltl_match(uint32_t filter_ltl, uint32_t filter_vlan, uint32_t vlan, uint32_t a, uint32_t b)
{
    // A zero filter LTL does not match even when a is 0, and a zero b is not compared. Filter LTL
    // 20 without a VLAN matches a frame with a 7 and b 20; filter VLAN 10 with LTL 0 takes any
    // frame of VLAN 10; no filter at all gives 0.
    bool ltl_ok = filter_ltl != 0 && (filter_ltl == a || (b != 0 && filter_ltl == b));
    if (filter_vlan)
        return filter_vlan == vlan && (filter_ltl == 0 || ltl_ok);
    return ltl_ok;
}
