// LACP in the host's configuration property: the channel number, mode and
// port priority of every uplink in a channel, kept as a fallback and given
// back to an uplink without a live configuration while the host is
// headless (the daemon told with notification 20). Builds and applies run
// under the host-data lock and take the LACP configuration lock inside it.
#include <cstring>

#include "hostprop/qk_pod.h"
#include "card/qk_card.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_uplink_lacp.h"
#include "hostprop/qk_hostprop_log.h"

namespace {

// Turns the channel settings of the uplinks into nested type, length and value records and back,
// in two framings. The host record lists every uplink that has a channel, and the port state holds
// a single uplink. Both setters check their own framing and then use
// qk_lacp_host_data_parse_notify_entry, which reads one port's group, fills in the LACP table
// where the live configuration is incomplete and notifies the daemon of a change. The LACP
// configuration lock is taken by the two getters and by that parser, so the setters call the
// parser without holding it.
enum : uint32_t {
    LACP_TLV_VERSION = 0,
    LACP_TLV_NUM = 1,
    LACP_TLV_NUM_PORT = 2,
    LACP_TLV_LTL = 3,
    LACP_TLV_PORTID = 4,
    LACP_TLV_CHANNEL = 5,
    LACP_TLV_MODE = 6,
    LACP_TLV_PRIORITY = 7,
};
constexpr uint32_t QK_LACP_HOST_DATA_VERSION = 0;
constexpr uint32_t QKPOD_TYPE_LACP_POD_VERSION = 0;
// Three header words, five TLVs of 12 bytes and one marker word: 12 + 60 + 4 = 76.
constexpr uint32_t QKPOD_LACP_STATE_LEN = 76;

// Writes one TLV with a single-word value and returns the place behind it, so that calls can be
// chained. The caller answers for the 12 bytes.
uint8_t *tlv(uint8_t *p, uint32_t type, uint32_t value)
{
    qk_put_host32(p, type);
    qk_put_host32(p + 4, 4);
    qk_put_host32(p + 8, value);
    return p + 12;
}

}  // namespace

const qkpod_prop_reg qkpod_lacp_state_prop = {qkpod_lacp_state_set, qkpod_lacp_state_get, nullptr};

// Walks the uplinks twice under one lock: first to count those with a channel and check the room,
// then to write them. Returns the bytes written with the end marker included; with no channel at
// all that is still a valid record of 40 bytes and count 0.
int32_t qk_host_od_lacp_config_get(uint8_t *w, uint32_t room)
{
    LHD_DBG("qklacp: Received host data get call (datalen %d)\n", (int)room);
    if (!w || room == 0) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E2 qklacp: data is NULL or datalen is zero data %p datalen %u\n", (void *)w,
                room);
        return -1;
    }
    qk_spin_lock(&qk_lacp_config_table_lock);
    uint32_t n = 0;
    for (uint32_t ltl = QKPOD_UPLINK_FIRST; ltl <= QKPOD_UPLINK_LAST; ltl++) {
        const qk_lacp_port_t *p = qk_lacp_get_port(ltl);
        if (!p)
            LHD_DBG("Unable to get LACP Port config for LTL %d\n", (int)ltl);
        else if (p->channel_number == QK_LACP_NO_CHANNEL)
            LHD_DBG("Skipping LTL %d for LACP Host data sz :: ch invalid\n", (int)ltl);
        else
            n++;
    }
    // 40 is the feature header (8), the version and count TLVs (12 each) and the end marker (8).
    uint32_t need = 40 + QK_LACP_HOST_ENTRY_LEN * n;
    if (room < need) {
        qk_spin_unlock(&qk_lacp_config_table_lock);
        LHD_ERR("LACP Host data Size required(%d) > datalen (%d) \n", (int)need, (int)room);
        return -1;
    }
    qk_lacp_host_data head = {};
    head.feature = QK_HOST_OD_TYPE_FEATURE_LACP;
    head.version = {LACP_TLV_VERSION, 4, QK_LACP_HOST_DATA_VERSION};
    head.num_tlv = {LACP_TLV_NUM, 4, 0};
    memcpy(w, &head, offsetof(qk_lacp_host_data, entries));
    uint8_t *q = w + offsetof(qk_lacp_host_data, entries);
    uint32_t written = 0;
    // The bound on written keeps the second walk within the size that was checked against room.
    for (uint32_t ltl = QKPOD_UPLINK_FIRST; ltl <= QKPOD_UPLINK_LAST && written < n; ltl++) {
        const qk_lacp_port_t *p = qk_lacp_get_port(ltl);
        if (!p)
            continue;
        if (p->channel_number == QK_LACP_NO_CHANNEL) {
            LHD_DBG("Skipping ltl %d with no LACP channel config\n", (int)ltl);
            continue;
        }
        // The leading value 5 is the number of TLVs that follow in the group and must change with
        // them, because the parser takes exactly that many. The port id is written as 0, and the
        // parser reads it without using it.
        const qk_lacp_host_port_entry e = {{LACP_TLV_NUM_PORT, 4, 5},
                                           {LACP_TLV_LTL, 4, ltl},
                                           {LACP_TLV_PORTID, 4, 0},
                                           {LACP_TLV_CHANNEL, 4, p->channel_number},
                                           {LACP_TLV_MODE, 4, p->channel_mode},
                                           {LACP_TLV_PRIORITY, 4, p->port_priority}};
        // q moves by sizeof e while the lengths below use QK_LACP_HOST_ENTRY_LEN. The two must be
        // equal, or the end marker won't be where the length says.
        memcpy(q, &e, sizeof e);
        q += sizeof e;
        written++;
    }
    qk_spin_unlock(&qk_lacp_config_table_lock);
    // A table that changed between the two walks is written as it was seen
    // in the second.
    qk_put_host32(w + 28, written);
    // The payload length leaves out the 8-byte header and the 8-byte end marker, so it is 16 less
    // than the total. The 24 is the version and count TLVs.
    qk_put_host32(w + 4, 24 + QK_LACP_HOST_ENTRY_LEN * written);
    qk_put_host32(q, QKPOD_TYPE_END_MARKER);
    qk_put_host32(q + 4, 0);
    uint32_t total = 40 + QK_LACP_HOST_ENTRY_LEN * written;
    LHD_DBG("qklacp: Total Written len %d, Outermost TLV Len %d\n", (int)total, (int)(total - 16));
    return (int32_t)total;
}

// Checks the framing from the outside in, then parses as many groups as the count TLV names. Each
// group takes effect as it is parsed, so a bad one fails the call but leaves the groups before it
// applied.
int32_t qk_host_od_lacp_config_set(const uint8_t *r, uint32_t n)
{
    const char *fn = "qk_host_od_lacp_config_set";
    LHD_DBG("qklacp: Received host data set call :: datalen(%d)\n", (int)n);
    if (!r || n == 0) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 qklacp: data is NULL or datalen is zero data %p datalen %u\n",
                (const void *)r, n);
        return -1;
    }
    if (qk_get_host32(r) != QK_HOST_OD_TYPE_FEATURE_LACP) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 qklacp: host data validation failed. QK_HOST_OD_TYPE_FEATURE_LACP marker "
                "misssing\n");
        return -1;
    }
    if (qk_get_host32(r + 4) != n) {
        LHD_ERR("%s: datalen(%d) does not match LACP TLV Len(%d)\n", fn, (int)n, (int)qk_get_host32(r + 4));
        return -1;
    }
    // 24 bytes hold the version and count TLVs, so the fixed offsets read below, up to r + 31, lie
    // inside the payload.
    if (n < 24) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP TLV Len(%d) too small, should be atleast %d bytes\n", fn, (int)n,
                24);
        return -1;
    }
    // Read from behind the payload: the caller must have the marker's two words in the buffer, as
    // the walk in qk_host_od_config_set ensures.
    const uint8_t *sep = r + 8 + n;
    if (qk_get_host32(sep) != QKPOD_TYPE_END_MARKER) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP Host data End Marker missing %d\n ", fn, (int)qk_get_host32(sep));
        return -1;
    }
    if (qk_get_host32(sep + 4) != 0) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP Host Data End Marker TLV Len(%d) not zero\n", fn,
                (int)qk_get_host32(sep + 4));
        return -1;
    }
    const uint8_t *v = r + 8;
    if (qk_get_host32(v) != LACP_TLV_VERSION) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP Host data Version TLV missing (%d)\n", fn, (int)qk_get_host32(v));
        return -1;
    }
    if (qk_get_host32(v + 4) != 4) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: Version TLV Len (%d) not correct\n", fn, (int)qk_get_host32(v + 4));
        return -1;
    }
    if (qk_get_host32(v + 8) != QK_LACP_HOST_DATA_VERSION) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP Host Data version (%d) does not match %d \n ", fn,
                (int)qk_get_host32(v + 8), (int)QK_LACP_HOST_DATA_VERSION);
        return -1;
    }
    const uint8_t *num = r + 20;
    if (qk_get_host32(num) != LACP_TLV_NUM) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: LACP Host data num_tlv TLV missing (%d)\n", fn, (int)qk_get_host32(num));
        return -1;
    }
    if (qk_get_host32(num + 4) != 4) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: num_tlv TLV Len (%d) not correct\n", fn, (int)qk_get_host32(num + 4));
        return -1;
    }
    uint32_t count = qk_get_host32(num + 8);
    // An empty list is a valid record, the one the getter writes when no uplink has a channel. It
    // changes nothing in the table.
    if (count == 0) {
        LHD_INFO("%s: No LACP config in host data\n", fn);
        return 0;
    }
    const uint8_t *end = r + 8 + n;
    const uint8_t *e = r + 32;
    for (uint32_t i = 1; i <= count; i++) {
        // The count comes from the data, so the end of the payload is the real bound: a count
        // larger than the groups present fails here once e reaches end.
        int32_t used = e < end ? qk_lacp_host_data_parse_notify_entry(e, end) : -1;
        if (used < 1) {
            LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 %s: Failed to parse %d'th entry \n", fn, (int)i);
            return -1;
        }
        e += used;
    }
    return 0;
}

// Returns the bytes the group takes up, or -1 when it is malformed. A group that is well formed
// but not applied also returns its size, so the caller can go on to the next one. end is the first
// byte behind the enclosing payload.
int32_t qk_lacp_host_data_parse_notify_entry(const uint8_t *e, const uint8_t *end)
{
    const char *fn = "qk_lacp_host_data_parse_notify_entry";
    if (!e || !end || end - e < 12) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E3 %s: Bad argument \n", fn);
        return -1;
    }
    if (qk_get_host32(e) != LACP_TLV_NUM_PORT) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E4 %s: NUM PORT TLVS missing(%d)\n", fn, (int)qk_get_host32(e));
        return -1;
    }
    if (qk_get_host32(e + 4) != 4) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E4 %s: Invalid len (%d) for NUM PORT TLVS \n", fn, (int)qk_get_host32(e + 4));
        return -1;
    }
    uint32_t count = qk_get_host32(e + 8);
    if (count == 0) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E4 %s: NUM PORT TLVs is 0\n", fn);
        return -1;
    }
    // These values stand for TLVs that are absent. An ltl of 0 means no port was named, and
    // have_priority tells a missing priority from one sent as 0.
    uint32_t ltl = 0, portid = 0, channel = QK_LACP_NO_CHANNEL, mode = 0, priority = 0;
    bool have_priority = false;
    const uint8_t *q = e + 12;
    for (uint32_t i = 0; i < count; i++) {
        // Every port TLV lies within the enclosing record.
        if (end - q < 8 || qk_get_host32(q + 4) > (uint32_t)(end - q - 8)) {
            LHD_ERR("LACP_HOST_DATA_INTERNAL_E4 %s: Port TLV %d past the LACP record\n", fn, (int)i);
            return -1;
        }
        uint32_t type = qk_get_host32(q), len = qk_get_host32(q + 4);
        // A known type whose length isn't 4 is passed over and its default stays. An unknown type
        // is logged and also passed over, so neither fails the group.
        if (type >= LACP_TLV_LTL && type <= LACP_TLV_PRIORITY) {
            if (len == 4) {
                uint32_t value = qk_get_host32(q + 8);
                switch (type) {
                case LACP_TLV_LTL:
                    ltl = value;
                    LHD_DBG("%s: Parsed LTL %d\n", fn, (int)value);
                    break;
                case LACP_TLV_PORTID:
                    portid = value;
                    LHD_DBG("%s: Parsed portid %d\n", fn, (int)value);
                    break;
                case LACP_TLV_CHANNEL:
                    channel = value;
                    LHD_DBG("%s: Parsed channel no %d\n", fn, (int)value);
                    break;
                case LACP_TLV_MODE:
                    mode = value;
                    LHD_DBG("%s: Parsed channel mode %d\n", fn, (int)value);
                    break;
                default:
                    priority = value;
                    have_priority = true;
                    LHD_DBG("%s: Parsed port priority %d\n", fn, (int)value);
                    break;
                }
            }
        } else {
            LHD_ERR("LACP_HOST_DATA_INTERNAL_E4 %s: Unknown LACP Port TLV type(%d)\n", fn, (int)type);
        }
        // Can't pass end, because the check at the top of the loop has bounded len by the bytes
        // left.
        q += 8 + len;
    }
    (void)portid;
    int32_t used = (int32_t)(q - e);
    if (ltl == 0) {
        LHD_DBG("Failed to parse LTL out of LACP Host data\n");
        return used;
    }
    // Starts at 0, so the host counts as headless unless the call reports 1.
    uint32_t heartbeat = 0;
    qk_get_dpa_heartbeat(0, &heartbeat);
    if (heartbeat == 1) {
        LHD_DBG("%s: Host is not headless. Skipping parse for LTL %d\n", fn, (int)ltl);
        return used;
    }
    qk_spin_lock(&qk_lacp_config_table_lock);
    qk_lacp_port_t *p = qk_lacp_get_port(ltl);
    if (!p) {
        LHD_DBG("%s: Failed to get LACP Port entry for LTL %d\n", fn, (int)ltl);
    } else if (p->channel_number != QK_LACP_NO_CHANNEL && p->channel_mode != 0 && p->port_priority != 0) {
        LHD_DBG("%s: Current config is valid. Skipping parse for LTL %d\n", fn, (int)ltl);
    } else {
        // From here all three fields are replaced together, even if only one was unset. A missing
        // priority TLV gives the default, while a priority sent as 0 is stored as 0.
        uint32_t prio = have_priority ? priority : QK_LACP_HOST_DEFAULT_PRIORITY;
        // Has to be worked out before the fields are overwritten. It keeps the daemon from being
        // told again when the same values are applied twice, for instance with a mode of 0, which
        // never counts as a valid configuration above.
        bool changed = p->channel_number != channel || p->channel_mode != mode || p->port_priority != prio;
        p->channel_number = channel;
        p->channel_mode = mode;
        p->port_priority = prio;
        if (changed) {
            LHD_INFO("Need to notify DPA about host data update for LTL %d\n", (int)ltl);
            qk_lacp_host_cfg_notify note = {};
            note.count = 1;
            note.entries[0] = {ltl, channel, mode, prio};
            // Sent with the LACP configuration lock still held, so this path must not take that
            // lock again.
            qk_datapath_lacp_host_data_update(&note, sizeof note);
        }
    }
    qk_spin_unlock(&qk_lacp_config_table_lock);
    return used;
}

int32_t qkpod_lacp_state_get(uint32_t ltl, uint8_t *w, uint32_t room)
{
    if (!w || room == 0) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E2 qklacp: data is NULL or datalen is zero data %p datalen %u\n", (void *)w,
                room);
        return -1;
    }
    // 0 means there is nothing to save for this port, here as well as for an uplink without a
    // channel; -1 is kept for failures.
    if (ltl < QKPOD_UPLINK_FIRST || ltl > QKPOD_UPLINK_LAST)
        return 0;
    qk_spin_lock(&qk_lacp_config_table_lock);
    const qk_lacp_port_t *p = qk_lacp_get_port(ltl);
    int32_t r;
    if (!p) {
        LHD_ERR("Failed to get LACP Port config for LTL %d\n", (int)ltl);
        r = -1;
    } else if (p->channel_number == QK_LACP_NO_CHANNEL) {
        LHD_DBG("%s:No LACP config for LTL %d\n", "qkpod_lacp_state_get", (int)ltl);
        r = 0;
    } else if (room < QKPOD_LACP_STATE_LEN) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E2 qklacp: datalen %d, podlen %d, not enough space\n", (int)room,
                (int)QKPOD_LACP_STATE_LEN);
        r = -1;
    } else {
        memset(w, 0, QKPOD_LACP_STATE_LEN);
        qk_put_host32(w, 0);
        // Counts from this word up to the end marker: the length and version words (8) and five
        // TLVs (60) make 68. The first word and the marker are left out.
        qk_put_host32(w + 4, 68);
        qk_put_host32(w + 8, QKPOD_TYPE_LACP_POD_VERSION);
        // Four TLVs follow this one. Unlike the host record's group there is no port id, which the
        // parser allows because it goes by the count.
        uint8_t *q = tlv(w + 12, LACP_TLV_NUM_PORT, 4);
        q = tlv(q, LACP_TLV_LTL, ltl);
        q = tlv(q, LACP_TLV_CHANNEL, p->channel_number);
        q = tlv(q, LACP_TLV_MODE, p->channel_mode);
        q = tlv(q, LACP_TLV_PRIORITY, p->port_priority);
        // A single word at offset 72, without the length word that ends a host record.
        qk_put_host32(q, QKPOD_TYPE_END_MARKER);
        r = (int32_t)QKPOD_LACP_STATE_LEN;
    }
    qk_spin_unlock(&qk_lacp_config_table_lock);
    return r;
}

// Accepts one port's state only if the parsed group ends exactly at the end marker. The table
// update and the notice to the daemon happen inside the parser.
int32_t qkpod_lacp_state_set(uint32_t ltl, const uint8_t *d, uint32_t n)
{
    if (!d || n == 0) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 qklacp: data is NULL or datalen is zero data %p datalen %u\n",
                (const void *)d, n);
        return -1;
    }
    if (ltl < QKPOD_UPLINK_FIRST || ltl > QKPOD_UPLINK_LAST) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 qklacp: Not a physical LTL %d\n", (int)ltl);
        return -1;
    }
    LHD_DBG("qklacp: ltl %d, datalen %d\n", (int)ltl, (int)n);
    uint32_t v = qk_get_host32(d + 4);
    if (n < v || v < 8) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 qklacp: POD length %d less than written length %d\n", (int)n, (int)v);
        return -1;
    }
    // The written length starts at offset 4, so the marker is at 4 + v: a length of 68 puts it at
    // 72.
    const uint8_t *last = d + 4 + v;
    if (qk_get_host32(last) != QKPOD_TYPE_END_MARKER) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 qklacp: POD validation failed. Incorrect QKPOD_TYPE_END_MARKER %d\n",
                (int)qk_get_host32(last));
        return -1;
    }
    if (qk_get_host32(d + 8) != QKPOD_TYPE_LACP_POD_VERSION) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 qklacp: POD validation failed. Incorrect QKPOD_TYPE_LACP_POD_VERSION %d\n",
                (int)qk_get_host32(d + 8));
        return -1;
    }
    // The group starts behind the three header words, and the marker serves as its end, so no TLV
    // can reach into it.
    int32_t used = qk_lacp_host_data_parse_notify_entry(d + 12, last);
    if (used < 1) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 qklacp: Failed to parse LACP POD for ltl %d\n", (int)ltl);
        return -1;
    }
    // Catches a TLV count that is too small for the length: with the marker at 72, the group has
    // to use 60 bytes. The parser has already acted on the group by then, so this failure doesn't
    // undo a table change.
    if (d + 12 + used != last) {
        LHD_ERR("LACP_HOST_DATA_INTERNAL_E5 qklacp: END MARKER PTR %p does not match with data parsed %p\n",
                (const void *)last, (const void *)(d + 12 + used));
        return -1;
    }
    return 0;
}
