// A port's established flows in the host's port property
// "com.orvalis.qvs.port.dfw-tlv" (a binary image of little-endian words):
// written from the table on the host's get, put back into a new table on
// its set after a reload.
#include <cstring>

#include "security/qk_dfw.h"

namespace {

// Turns a port's flow table into a flat image and back again. qkpod_dfw_state_get walks the table
// twice under the port's read lock, first for plain established flows and then for FTP control
// flows with their data flows, and writes the leading words last because they need both counts.
// qkpod_dfw_state_set checks the image from front to end marker, makes a new table and hands each
// section to its own loader. Both directions share one layout, so an offset or record size changed
// on one side must change on the other.
constexpr uint32_t POD_TYPE = 1;

// Copies through memcpy, so p may have any alignment; the word is taken in the host's byte order.
uint32_t rd(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void wr(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

bool physical(uint32_t ltl)
{
    return (ltl >= QK_UPLINK_LTL_FIRST && ltl <= QK_UPLINK_LTL_LAST) || (ltl >= QK_PC_LTL_FIRST && ltl <= QK_PC_LTL_LAST);
}

// Packs a flow into 12 bytes: two addresses and one word with the local port in the upper half.
// Local port 443 and remote port 50000 give 0x01BBC350. The protocol is not stored.
void put_record(uint8_t *pos, const qk_dfw_flow_key &k)
{
    qk_dfw_pod_flow r{k.local_ip, k.remote_ip, (uint32_t)k.local_port << 16 | k.remote_port};
    memcpy(pos, &r, sizeof r);
}

qk_dfw_flow_key key_of(const uint8_t *rec)
{
    qk_dfw_pod_flow r;
    memcpy(&r, rec, sizeof r);
    qk_dfw_flow_key k = {};
    k.local_ip = r.local_ip;
    k.remote_ip = r.remote_ip;
    k.local_port = (uint16_t)(r.ports >> 16);
    k.remote_port = (uint16_t)(r.ports & 0xffff);
    // The record has no protocol field, so each restored flow is TCP (6). The key starts zeroed
    // because lookups compare the protocol as well as addresses and ports.
    k.proto = 6;
    return k;
}

// A flow the table refuses is logged and dropped; the loaders carry on with the next record, so
// one refusal does not stop a restore.
void add_flow(qk_port_entry_t *e, qk_dfw_flow_info *info)
{
    if (qk_vovad_dfw_add_entry(e, info) == QK_DFW_OK) {
        qk_dfw_count(e, QK_DFW_CTR_CREATED);
        return;
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Failed to add the flow (%d, %d, %d, %d)\n", __func__, (int)info->key.local_ip,
               (int)info->key.remote_ip, info->key.local_port, info->key.remote_port);
}

// Compares the whole masked value, so a flow with any further bit set inside QK_DFW_LIVE_MASK does
// not count as established.
bool established(uint16_t flags)
{
    return (flags & QK_DFW_LIVE_MASK) == STATE_ESTABLISHED;
}

}  // namespace

// Writes plain flows and returns how many. The caller must hold the port's lock during the walk
// and give a pos with room for limit records. A port without a table gives 0.
uint32_t qk_dfw_update_to_buffer(qk_port_entry_t *entry, uint8_t *pos, uint32_t limit)
{
    qk_dfw_port_table *t = qk_dfw_table(entry);
    uint32_t n = 0;
    if (!t)
        return 0;
    for (uint32_t b = 0; b < QK_DFW_BUCKETS; b++) {
        for (qk_dfw_flow_entry *e = qk_dfw_first(&t->head[b]); e; e = qk_dfw_next(e)) {
            uint16_t f = qk_dfw_flags(e);
            // FTP flows are left to the second section, where a control flow and its data flow can
            // stand side by side; written here they would lose that link.
            if (!established(f) || (f & (QK_DFW_FTP_CTRL | QK_DFW_FTP_DATA)))
                continue;
            if (n >= limit || n >= QK_DFW_POD_MAX_RECORDS)
                return n;
            qk_dfw_flow_key k;
            qk_dfw_key_ld(&e->key, &k);
            put_record(pos + 12 * n++, k);
        }
    }
    return n;
}

// Writes each established control flow, followed directly by its data flow if that one is still in
// the table and established. A data flow is reached through its control flow's ftp_aux_key, not by
// its own place in the buckets. Returns the records written, not the pairs.
uint32_t qk_dfw_update_ftp_to_buffer(qk_port_entry_t *entry, uint8_t *pos, uint32_t written, uint32_t limit)
{
    qk_dfw_port_table *t = qk_dfw_table(entry);
    uint32_t m = 0;
    if (!t)
        return 0;
    // Both sections share one budget, so the plain records already written count too. With limit
    // 100 and written 98, two records still fit.
    auto full = [&]() { return written + m >= limit || written + m > QK_DFW_POD_MAX_RECORDS - 1; };
    for (uint32_t b = 0; b < QK_DFW_BUCKETS; b++) {
        for (qk_dfw_flow_entry *e = qk_dfw_first(&t->head[b]); e; e = qk_dfw_next(e)) {
            uint16_t f = qk_dfw_flags(e);
            if (!established(f) || !(f & QK_DFW_FTP_CTRL))
                continue;
            if (full())
                return m;
            qk_dfw_flow_key k;
            qk_dfw_key_ld(&e->key, &k);
            put_record(pos + 12 * m++, k);
            // Checked again between the two records of a pair: the control flow may have taken the
            // last place, and then it goes out without its data flow.
            if (full())
                return m;
            qk_dfw_flow_info data = {};
            qk_dfw_key_ld(&e->ftp_aux_key, &data.key);
            if (qk_vovad_dfw_get_entry(entry, &data) == QK_DFW_OK && (data.flags & QK_DFW_FTP_DATA) &&
                established(data.flags))
                put_record(pos + 12 * m++, data.key);
        }
    }
    return m;
}

uint32_t qk_dfw_update_from_buffer(const uint8_t *records, qk_port_entry_t *entry, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        qk_dfw_flow_info info = {};
        info.key = key_of(records + 12 * i);
        info.flags = STATE_ESTABLISHED;
        add_flow(entry, &info);
    }
    return 0;
}

// Rebuilds the pairs by position: a record with port 20 right after a control record is taken as
// its data flow. The order used by qk_dfw_update_ftp_to_buffer must therefore be kept.
uint32_t qk_dfw_update_ftp_from_buffer(const uint8_t *records, qk_port_entry_t *entry, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        qk_dfw_flow_info ctrl = {};
        ctrl.key = key_of(records + 12 * i);
        ctrl.flags = STATE_ESTABLISHED;
        // A record without port 21 is still restored, but as a plain established flow without the
        // control mark.
        if (ctrl.key.local_port == 21 || ctrl.key.remote_port == 21)
            ctrl.flags |= QK_DFW_FTP_CTRL;
        else
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Non-ftp entry found\n", __func__);
        if (i + 1 < count) {
            qk_dfw_flow_key d = key_of(records + 12 * (i + 1));
            if (d.local_port == 20 || d.remote_port == 20) {
                qk_dfw_flow_info data = {};
                // Addresses come from the control flow and just the ports from the data record, as
                // both flows join the same two hosts. Each then holds the other's key in
                // ftp_aux_key.
                data.key = ctrl.key;
                data.key.local_port = d.local_port;
                data.key.remote_port = d.remote_port;
                data.flags = STATE_ESTABLISHED | QK_DFW_FTP_DATA;
                data.ftp_aux_key = ctrl.key;
                ctrl.ftp_aux_key = data.key;
                add_flow(entry, &data);
                // Skips the data record just used. With a control record at 0 and its data at 1,
                // the next turn starts at 2.
                i++;
            }
        }
        add_flow(entry, &ctrl);
    }
    return 0;
}

// Returns 0 with the buffer untouched for a physical port, and 0 with a zeroed buffer for a port
// without flows. Such a zeroed buffer has type 0, which qkpod_dfw_state_set accepts as an image
// without flows.
uint32_t qkpod_dfw_state_get(uint32_t ltl, void *buf, uint32_t length)
{
    if (physical(ltl)) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: %d is a physical/pc ltl. Returning\n", __func__, (int)ltl);
        return 0;
    }
    if (!buf) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: NULL data for ltl %d\n", __func__, (int)ltl);
        return (uint32_t)-1;
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: datalen = %d\n", __func__, (int)length);
    memset(buf, 0, length);
    // The header alone takes 32 bytes: a smaller buffer holds no image.
    if (length < QK_DFW_POD_HEADER)
        return (uint32_t)-1;
    qk_port_entry_t *e = qk_dfw_op_port(ltl);
    if (!e) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: NULL port entry for ltl %d\n", __func__, (int)ltl);
        return (uint32_t)-1;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    qk_read_lock(&e->dfw_lock);
    if (!qk_dfw_table(e) || e->dfw_flow_count == 0) {
        qk_read_unlock(&e->dfw_lock);
        return 0;
    }
    qk_dfw_pod_blob head = {POD_TYPE, 0, 1, QK_DFW_TLV_ENTRIES, 0};
    // Counts whole steps of the buffer; a remainder shorter than QK_DFW_POD_STEP adds no records.
    uint32_t limit = (length / QK_DFW_POD_STEP) * QK_DFW_POD_STEP_RECORDS;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Max pod entries = %d\n", __func__, (int)limit);
    uint32_t n = qk_dfw_update_to_buffer(e, p + sizeof head, limit);
    head.count = n;
    // The second section starts where the first ends, so n must be final here. With n = 2 and m =
    // 1 its word is at 44, its count at 48, its record at 52, the end marker at 64, and the total
    // is 68.
    wr(p + 20 + 12 * n, QK_DFW_FTP_TLV_ENTRIES);
    uint32_t m = qk_dfw_update_ftp_to_buffer(e, p + 28 + 12 * n, n, limit);
    qk_read_unlock(&e->dfw_lock);
    wr(p + 24 + 12 * n, m);
    uint32_t total = QK_DFW_POD_HEADER + 12 * (n + m);
    head.length = total;
    memcpy(p, &head, sizeof head);
    wr(p + total - 4, QKPOD_TYPE_END_MARKER);
    return 0;
}

// Returns 0 both for a restored image and for data that holds no flows, and -1 for bad arguments,
// a damaged image or a port that cannot take a table.
uint32_t qkpod_dfw_state_set(uint32_t ltl, const void *data, uint32_t length)
{
    if (!data || length == 0) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: data is NULL or datalen is zero data %p datalen %u\n", __func__, data,
                   (unsigned)length);
        return (uint32_t)-1;
    }
    if (physical(ltl)) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: %d is a physical/pc ltl. Returning\n", __func__, (int)ltl);
        return (uint32_t)-1;
    }
    if (length <= 6) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: datalen is less than expected. Returning\n", __func__);
        return 0;
    }
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Seven bytes are compared, the string's closing zero included; the length check above
    // guarantees that they are there.
    if (memcmp(p, "init=0", 7) == 0) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: ltl %d: Matched init string\n", __func__, (int)ltl);
        return 0;
    }
    if (length < 4 || rd(p) != POD_TYPE) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Incorrect pod type (%d); No DFW flows in POD\n", __func__,
                   length < 4 ? -1 : (int)rd(p));
        return 0;
    }
    // The whole image is checked before any flow is added: its length, the
    // two counts, the section words and the end marker where the counts put
    // them.
    if (length < QK_DFW_POD_HEADER) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: POD length %d less than written length %d\n", __func__, (int)length,
                   (int)QK_DFW_POD_HEADER);
        return (uint32_t)-1;
    }
    qk_dfw_pod_blob head;
    memcpy(&head, p, sizeof head);
    uint32_t total = head.length;
    // The written length may be smaller than the buffer but not larger. This bound must come
    // before the end marker is read at total - 4.
    if (total > length || total < QK_DFW_POD_HEADER) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: POD length %d less than written length %d\n", __func__, (int)length,
                   (int)total);
        return (uint32_t)-1;
    }
    if (rd(p + total - 4) != QKPOD_TYPE_END_MARKER) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: POD validation failed. Incorrect QKPOD_TYPE_END_MARKER %d\n", __func__,
                   (int)rd(p + total - 4));
        return (uint32_t)-1;
    }
    // Messages from here on carry this name instead of the function's own, which matters when
    // searching a log.
    const char *fn = "qk_dfw_parse_data";
    auto fail = [&]() {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: Failed to parse DFW POD for ltl %d\n,", __func__, (int)ltl);
        return (uint32_t)-1;
    };
    uint32_t n = head.count;
    // The cap on the count is needed beside the size test, because 12 * n can wrap in 32 bits:
    // 357913942 * 12 gives 8. Passing both also puts the second count, at 24 + 12 * n, inside the
    // image.
    if (n > QK_DFW_POD_MAX_RECORDS || 28 + 12 * n > total - 4) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: END MARKER PTR %p does not match withdata parsed %p\n", fn,
                   (const void *)(p + total - 4), (const void *)(p + 28 + 12 * (uint64_t)n));
        return fail();
    }
    uint32_t m = rd(p + 24 + 12 * n);
    // n is already within the maximum, so the subtraction cannot wrap. The sections must end
    // exactly at the end marker; spare bytes between them are refused.
    if (m > QK_DFW_POD_MAX_RECORDS - n || 28 + 12 * (n + m) != total - 4) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: END MARKER PTR %p does not match withdata parsed %p\n", fn,
                   (const void *)(p + total - 4), (const void *)(p + 28 + 12 * (uint64_t)(n + m)));
        return fail();
    }
    if (head.section != QK_DFW_TLV_ENTRIES) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: POD validation failed. Incorrect QK_DFW_TLV_ENTRIES %d\n", fn,
                   (int)head.section);
        return fail();
    }
    if (rd(p + 20 + 12 * n) != QK_DFW_FTP_TLV_ENTRIES) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: POD validation failed. Incorrect QK_DFW_FTP_TLV_ENTRIES %d\n", fn,
                   (int)rd(p + 20 + 12 * n));
        return fail();
    }
    qk_port_entry_t *e = qk_dfw_op_port(ltl);
    if (!e) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: NULL port entry for ltl %d\n", fn, (int)ltl);
        return fail();
    }
    // Done after all checks on the image, so a damaged one leaves the port's present table as it
    // was.
    if (qk_vovad_init_dfw_port_table(e) != 0) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: Could not init the DFW hashtable for ltl %d\n", fn, (int)ltl);
        return fail();
    }
    qk_dfw_update_from_buffer(p + 20, e, n);
    qk_dfw_update_ftp_from_buffer(p + 28 + 12 * n, e, m);
    return 0;
}
