// The port property store: a port's configuration and state texts
// ("len=%7d;" and the base64 of the image), built from the registered
// features (get), handed back to them (set), and the configuration poll.
// One store lock serialises every get and set: the decode area is shared and
// the host calls the property callbacks of different ports from several
// threads.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostprop/qk_hostprop.h"
#include "hostprop/qk_pod.h"
#include "dhcp/qk_ipdb.h"
#include "qk_assert.h"
#include "qk_base64.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostprop/qk_hostprop_log.h"

namespace {

// Turns the records of the registered features into one text per port and property, and such a
// text back into calls to the features. A get collects the records in the port's slot, frames them
// with a global header and end marker, validates the image and encodes it. A set decodes into the
// shared area, validates, and hands each record to the setter found in the table under the
// record's type. The public functions choose table, slot size and limit and take the store lock
// around these bodies, so feature getters and setters run with that lock held.
// qkpod_register_features has to fill the tables first.
constexpr uint32_t QKPOD_STORE_LOCK_RANK = 1;

// Indexed directly by feature type, hence the extra row: types start at 1 and row 0 stays empty.
qkpod_prop_reg qkpod_config_table[QKPOD_FEATURE_MAX + 1];
qkpod_prop_reg qkpod_state_table[QKPOD_FEATURE_MAX + 1];
qkpod_prop_reg qkpod_uplink_table[QKPOD_FEATURE_MAX + 1];
// Setters get pointers into this area. The next set, for whichever port, overwrites it, so a
// feature has to copy what it wants to keep.
alignas(4) uint8_t qkpod_decode_area[QKPOD_DECODE_AREA];
qk_spinlock_t qkpod_store_lock;

// The members are set, get and poll, in that order. A null poll means that the feature has nothing
// to report to qkpod_config_poll.
const qkpod_prop_reg qkpod_infra_config_prop = {qkpod_infra_config_set, qkpod_infra_config_get,
                                                qkpod_infra_config_poll};
const qkpod_prop_reg qkpod_infra_state_prop = {qkpod_infra_state_set, qkpod_infra_state_get, nullptr};
const qkpod_prop_reg qkpod_ipdb_state_prop = {qkpod_ipdb_state_set, qkpod_ipdb_state_get, nullptr};
const qkpod_prop_reg qkpod_iscsi_state_prop = {qkpod_iscsi_state_set, qkpod_iscsi_state_get, nullptr};
const qkpod_prop_reg qkpod_vxlan_state_prop = {qkpod_vxlan_state_set, qkpod_vxlan_state_get, nullptr};
const qkpod_prop_reg qkpod_dhcps_state_prop = {qkpod_dhcps_state_set, qkpod_dhcps_state_get, nullptr};
const qkpod_prop_reg qkpod_ipquery_state_prop = {qkpod_ipquery_state_set, qkpod_ipquery_state_get, nullptr};
const qkpod_prop_reg qkpod_intf_config_prop = {qkpod_intf_config_set, qkpod_intf_config_get,
                                               qkpod_intf_config_poll};

const char *const qkpod_debug_names[] = {"Global", "Infra", "IP-DB", "", "iSCSI", "VXLAN Mapping",
                                         "INTF-CFG", "DHCPS Dynamic BT", "EP IP Query", "POD-Version"};

bool qkpod_is_feature(uint32_t type)
{
    return type >= 1 && type <= QKPOD_FEATURE_MAX;
}

// Finds a port's slot in the buffer of its property kind, where slots lie side by side from the
// first port of the range. The port must have passed qkpod_ltl_ok, because a number below the
// range would wrap in the unsigned subtraction. Returns null when the kind has no buffer.
uint8_t *qkpod_slot(uint32_t ltl, uint32_t kind)
{
    uint8_t *base = qkpod_prop_buf(kind);
    if (!base)
        return nullptr;
    if (kind == QKPOD_PROP_UPLINK_CONFIG)
        return base + (size_t)(ltl - QKPOD_UPLINK_FIRST) * QKPOD_UPLINK_SLOT;
    return base + (size_t)(ltl - QKPOD_VETH_FIRST) * (kind == QKPOD_PROP_CONFIG ? QKPOD_CONFIG_SLOT : QKPOD_STATE_SLOT);
}

// Logs the decoded image's headers (debug level), reading only inside it.
void qkpod_dump_data(const uint8_t *image, uint32_t decoded, uint32_t total)
{
    if (!(QK_LOG_FLAGS(qk_debug_print_qkpod) & QKDEBUG_DEBUG) || decoded == 0)
        return;
    // The 16 covers the global header and the closing marker pair, so padding behind them is not
    // dumped.
    uint32_t budget = decoded < total + 16 ? decoded : total + 16;
    uint32_t pos = 0;
    for (int i = 0; i < 9 && budget >= 8 && pos + 8 <= decoded; i++) {
        uint32_t type = qk_get_host32(image + pos), len = qk_get_host32(image + pos + 4);
        // Steps over the header only, so that the records nested in the global and infra ones are
        // visited too. With just the infra record in the image the walk stops at 0, 8, 16, 28 and
        // 36: global, infra, version, infra end marker, global end marker.
        uint32_t step = 8;
        if (type <= 1) {
            POD_DBG("Type: %10s; Length: %d\n", qkpod_debug_names[type], (int)len);
        } else if (type == QKPOD_TYPE_POD_VERSION && pos + 12 <= decoded) {
            POD_DBG("Type: %10s; Length: %d, Value: %d\n", "POD-Version", (int)len, (int)qk_get_host32(image + pos + 8));
            step = 8 + len;
        } else if (type == QKPOD_TYPE_END_MARKER) {
            POD_DBG("Type:  EndMarker; Length: %d\n", (int)len);
        } else {
            POD_DBG("Type: Unknown\n");
        }
        // Stops before the subtraction, which would otherwise wrap the unsigned budget.
        if (step >= budget)
            break;
        budget -= step;
        pos += step;
    }
}

// Writes the record that carries the format version: a header with length 12, a version item
// (type, length 4, value 1) and an end marker with length 0. It then runs the same validation as
// for a whole image, with max as the bound on the length. The 12 leaves out the marker pair, so
// the walk in qkpod_set_locked meets that pair as a record of its own.
int32_t qkpod_infra_get(uint32_t ltl, uint8_t *w, uint32_t allowance, uint32_t max, const char *fn)
{
    if (!w || allowance < QKPOD_INFRA_CHUNK) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d: Validation failed.\n", fn, (int)ltl);
        return -1;
    }
    POD_DBG("%s: data=%p uint32_write_ptr=%p infra_len_ptr=%p\n", fn, (void *)w, (void *)(w + 8), (void *)(w + 4));
    const uint32_t words[7] = {QKPOD_TYPE_FEATURE_INFRA, 12, QKPOD_TYPE_POD_VERSION, 4, 1, QKPOD_TYPE_END_MARKER, 0};
    memcpy(w, words, sizeof words);
    POD_DBG("%s: ltl %d: infra_len=%d len=%d datalen=%d\n", fn, (int)ltl, 12, (int)QKPOD_INFRA_CHUNK,
            (int)allowance);
    if (qkpod_validate_data(ltl, 0, w, QKPOD_TYPE_FEATURE_INFRA, max) != 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d: Validation failed.\n", fn, (int)ltl);
        return -1;
    }
    return (int32_t)QKPOD_INFRA_CHUNK;
}

qkpod_prop_reg *qkpod_table_of(uint32_t kind)
{
    switch (kind) {
    case QKPOD_PROP_CONFIG:
        return qkpod_config_table;
    case QKPOD_PROP_STATE:
        return qkpod_state_table;
    case QKPOD_PROP_UPLINK_CONFIG:
        return qkpod_uplink_table;
    default:
        return nullptr;
    }
}

// Every kind other than the uplink one is held to the virtual port range; an unknown kind is
// refused by a separate check in the callers.
bool qkpod_ltl_ok(uint32_t ltl, uint32_t kind)
{
    return kind == QKPOD_PROP_UPLINK_CONFIG ? ltl >= QKPOD_UPLINK_FIRST && ltl <= QKPOD_UPLINK_LAST
                                            : ltl >= QKPOD_VETH_FIRST && ltl <= QKPOD_VETH_LAST;
}

// The shared body of every get, under the store lock.
uint32_t qkpod_get_locked(uint32_t ltl, char *text, uint32_t length, uint32_t kind, uint32_t slot_size,
                          uint32_t limit, const qkpod_prop_reg *table, const char *fn)
{
    POD_DBG("%s: ltl %d prop %d: data %p datalen %d\n", fn, (int)ltl, (int)kind, (void *)text, (int)length);
    if (!qkpod_ltl_ok(ltl, kind)) {
        POD_ERR("POD_INTERNAL_MSG %s: prop %d: ltl %d is not a virtual port.\n", fn, (int)kind, (int)ltl);
        return ~0u;
    }
    if (!text || length == 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Bad data %p or dlen %d\n", fn, (int)ltl, (int)kind,
                (void *)text, (int)length);
        return ~0u;
    }
    if (kind != QKPOD_PROP_UPLINK_CONFIG && kind != QKPOD_PROP_CONFIG && kind != QKPOD_PROP_STATE) {
        POD_ERR("POD_INTERNAL_ERR %s: ltl %d: Bad prop code %d\n", fn, (int)ltl, (int)kind);
        return ~0u;
    }
    uint8_t *slot = qkpod_slot(ltl, kind);
    if (!slot)
        return ~0u;
    // Clears what an earlier and perhaps longer image left in the slot. The padding bytes at the
    // end also get their zeros from here.
    memset(slot, 0, slot_size);
    qk_put_host32(slot, QKPOD_TYPE_GLOBAL);
    uint32_t total = 0;
    // Records land in the image in the order of their feature numbers, whatever the order of
    // registration.
    for (uint32_t f = 1; f <= QKPOD_FEATURE_MAX; f++) {
        if (!table[f].get)
            continue;
        // Sixteen bytes are kept back for the global header in front and the marker pair behind
        // the records.
        uint32_t room = slot_size - 16 - total;
        uint32_t allowance = limit < room ? limit : room;
        int32_t r = table[f].get(ltl, slot + 8 + total, allowance);
        POD_DBG("%s: ltl %d prop %d: Feature %d returned %d Maxlen(%d)\n", fn, (int)ltl, (int)kind, (int)f, (int)r,
                (int)allowance);
        // One failing feature fails the whole get, so the host never receives a text that lacks
        // its record. A feature with nothing to save returns 0 and leaves no trace in the image.
        if (r < 0) {
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Feature %d returned failure.\n", fn, (int)ltl, (int)kind,
                    (int)f);
            return ~0u;
        }
        // Headers are read as 32-bit words one after the other, so an odd size would shift all
        // later records, and the validation would refuse the total.
        if (r % 4 != 0 || (uint32_t)r > allowance) {
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Feature %d wrote %d bytes, not a multiple of 4.\n", fn,
                    (int)ltl, (int)kind, (int)f, (int)r);
            return ~0u;
        }
        POD_DBG("%s: ltl %d prop %d: Feature %d wrote %d bytes\n", fn, (int)ltl, (int)kind, (int)f, (int)r);
        total += (uint32_t)r;
    }
    qk_put_host32(slot + 4, total);
    qk_put_host32(slot + 8 + total, QKPOD_TYPE_END_MARKER);
    qk_put_host32(slot + 12 + total, 0);
    uint32_t image = 16 + total;
    // Base64 turns 3 bytes into 4 characters, so a multiple of 3 encodes without fill characters.
    // The marker's length word records the bytes added: 28 bytes of records give an image of 44,
    // one byte is added, and 45 bytes become 60 characters.
    if (image % 3 != 0) {
        uint32_t pad = 3 - image % 3;
        qk_put_host32(slot + 12 + total, pad);
        image += pad;
    }
    if (qkpod_validate_data(ltl, kind, slot, QKPOD_TYPE_GLOBAL, slot_size) != 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Validation failed.\n", fn, (int)ltl, (int)kind);
        return ~0u;
    }
    // The estimate is rounded up and length must exceed it, which leaves room for the terminator
    // that the memset below provides. For an image of 45 bytes it is (180 + 8) / 3 = 62 plus the
    // prefix.
    if ((int32_t)length <= (int32_t)((4 * image + 8) / 3 + QKPOD_TEXT_PREFIX)) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: len %d will exceed datalen %d after Base64 encoding.\n", fn,
                (int)ltl, (int)kind, (int)image, (int)length);
        return ~0u;
    }
    memset(text, 0, length);
    int encoded = qk_base64_encode(text + QKPOD_TEXT_PREFIX, slot, (int)image);
    char prefix[QKPOD_TEXT_PREFIX];
    // The number is padded to seven places, which keeps the prefix at a fixed width and the
    // encoded data at a fixed offset; 60 characters give "len=     60;". The semicolon is stored
    // separately, in the place where snprintf puts its terminator.
    snprintf(prefix, sizeof prefix, "len=%7d", encoded);
    memcpy(text, prefix, QKPOD_TEXT_PREFIX - 1);
    text[QKPOD_TEXT_PREFIX - 1] = ';';
    POD_DBG("%s: ltl %d prop %d: len=%d encoded-len=%d\n", fn, (int)ltl, (int)kind, (int)image, encoded);
    return 0;
}

// The number at offset 4 of the text, read within its length.
uint32_t qkpod_text_count(const char *text, uint32_t length)
{
    // The zeroed buffer ends the number even when the text breaks off early. strtoul skips the
    // leading blanks and stops at the semicolon, so "len=     60;" gives 60; a text of 4
    // characters or fewer gives 0.
    char number[QKPOD_TEXT_PREFIX] = {};
    uint32_t end = length < QKPOD_TEXT_PREFIX ? length : QKPOD_TEXT_PREFIX;
    if (end > 4)
        memcpy(number, text + 4, end - 4);
    return (uint32_t)strtoul(number, nullptr, 0);
}

// The shared body of every set, under the store lock.
uint32_t qkpod_set_locked(uint32_t ltl, const char *text, uint32_t length, uint32_t kind, uint32_t limit,
                          const qkpod_prop_reg *table, const char *fn, bool *intf_applied)
{
    bool uplink = kind == QKPOD_PROP_UPLINK_CONFIG;
    POD_DBG("%s: ltl %d prop %d: data %p datalen %d\n", fn, (int)ltl, (int)kind, (const void *)text, (int)length);
    if (!qkpod_ltl_ok(ltl, kind)) {
        POD_ERR(uplink ? "POD_INTERNAL_MSG %s: ltl %d is not a virtual port\n"
                       : "POD_INTERNAL_MSG %s: ltl %d is not a virtual port.\n",
                fn, (int)ltl);
        return ~0u;
    }
    if (!text || length == 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Bad data %p or dlen %d\n", fn, (int)ltl, (int)kind,
                (const void *)text, (int)length);
        return ~0u;
    }
    if (!uplink && kind != QKPOD_PROP_CONFIG && kind != QKPOD_PROP_STATE) {
        POD_ERR("POD_INTERNAL_ERR %s: ltl %d: Bad prop code %d\n", fn, (int)ltl, (int)kind);
        return ~0u;
    }
    // The comparison with the init string below reads 7 bytes, its terminator included.
    if (length < 7) {
        POD_ERR(uplink ? "POD_INTERNAL_MSG %s: ltl %d prop %d: Skipping set as dlen %d is too small.\n"
                       : "POD_INTERNAL_MSG %s: ltl %d prop %d: Skipping set as datalen %d is too small.\n",
                fn, (int)ltl, (int)kind, (int)length);
        return ~0u;
    }
    // The init text is accepted without calling a feature. As intf_applied stays false,
    // qkpod_prop_set then treats it as a configuration text that lacks the interface record.
    if (memcmp(text, "init=0", 7) == 0) {
        POD_DBG("%s: ltl %d prop %d: Matched init string\n", fn, (int)ltl, (int)kind);
        return 0;
    }
    if (memcmp(text, "len=", 4) != 0)
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Did not see len field\n", fn, (int)ltl, (int)kind);
    uint32_t count = qkpod_text_count(text, length);
    POD_DBG("%s: encoded_len=%d\n", fn, (int)count);
    // Removes what the previous set, possibly for another port, left behind.
    memset(qkpod_decode_area, 0, sizeof qkpod_decode_area);
    int decoded = -1;
    // The count must fit in the text behind the prefix, so the decoder does not read past the
    // given length. If a bound fails, decoded keeps its -1 and is reported like a decoding error.
    if (length > QKPOD_TEXT_PREFIX && count <= length - QKPOD_TEXT_PREFIX && count <= QKPOD_DECODE_AREA * 2)
        decoded = qk_base64_decode(qkpod_decode_area, sizeof qkpod_decode_area, text + QKPOD_TEXT_PREFIX,
                                   (int)count);
    if (decoded < 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Base64 decoding failed\n", fn, (int)ltl, (int)kind);
        return ~0u;
    }
    POD_DBG("%s: ltl %d prop %d: decoded-len=%d\n", fn, (int)ltl, (int)kind, decoded);
    const uint8_t *image = qkpod_decode_area;
    uint32_t dlen = (uint32_t)decoded;
    uint32_t total = dlen >= 16 ? qk_get_host32(image + 4) : 0;
    // The order matters: qkpod_validate_data reads the marker pair behind the claimed length, up
    // to offset 16 + total. Only the two tests in front of it ensure that these bytes lie within
    // the decoded data, and the first keeps dlen - 16 from wrapping.
    if (dlen < 16 || total > dlen - 16 || qkpod_validate_data(ltl, kind, image, QKPOD_TYPE_GLOBAL, dlen) != 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Validation failed.\n", fn, (int)ltl, (int)kind);
        return ~0u;
    }
    qkpod_dump_data(image, dlen, total);
    uint32_t pos = 8, left = total;
    // Walks the records by their length words; i serves the log messages only. For a total of 28
    // the infra record at 8 takes 20 bytes, the marker pair at 28 takes 8, and left reaches 0.
    for (uint32_t i = 1; left > 0; i++) {
        if (left < 8) {
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Bad length %d for feature %d\n", fn, (int)ltl, (int)kind,
                    (int)left, (int)i);
            return ~0u;
        }
        uint32_t type = qk_get_host32(image + pos), len = qk_get_host32(image + pos + 4);
        POD_DBG("%s: ltl %d prop %d: i=%d type=%x len=%d\n", fn, (int)ltl, (int)kind, (int)i, type, (int)len);
        // The test is repeated behind the assertion, so an unknown type is refused whatever
        // QK_ASSERT returns. It also keeps type within the table when it is used as an index
        // below.
        if (QK_ASSERT(qkpod_is_feature(type) || type == QKPOD_TYPE_END_MARKER) != 0 ||
            !(qkpod_is_feature(type) || type == QKPOD_TYPE_END_MARKER)) {
            POD_ERR("POD_INTERNAL_ERR %s: ltl %d prop %d: Type %d does not match expected feature %d\n", fn,
                    (int)ltl, (int)kind, (int)type, (int)i);
            return ~0u;
        }
        // left is at least 8 here, so the subtraction cannot wrap, and a record that passes ends
        // within the image.
        if (len > limit || len % 4 != 0 || len > left - 8) {
            POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Bad length %d for feature %d\n", fn, (int)ltl, (int)kind,
                    (int)len, (int)type);
            return ~0u;
        }
        // An end marker turns up here when a feature's length does not cover it, as with the infra
        // record. The IP database and iSCSI records count their marker in the length, so it is
        // stepped over together with them.
        if (type != QKPOD_TYPE_END_MARKER) {
            if (!table[type].set) {
                POD_ERR(uplink ? "POD_INTERNAL_MSG: %s: ltl %d prop %d: Type %d has no hdlr\n"
                               : "POD_INTERNAL_MSG %s: ltl %d prop %d: Type %d has no hdlr\n",
                        fn, (int)ltl, (int)kind, (int)type);
                return ~0u;
            }
            // The setter gets a pointer to the record's type word, but a length that leaves out
            // the 8 header bytes. The first failure ends the walk; records in front of it have
            // been applied by then.
            int32_t r = table[type].set(ltl, image + pos, len);
            if (type == QKPOD_TYPE_FEATURE_INTF_CFG && r == 0)
                *intf_applied = true;
            POD_DBG("%s: ltl %d prop %d: Feature %d returned %d\n", fn, (int)ltl, (int)kind, (int)type, (int)r);
            if (r != 0) {
                POD_ERR(uplink ? "POD_INTERNAL_MSG: %s: ltl %d prop %d: Feature %d returned failure\n"
                               : "POD_INTERNAL_MSG %s: ltl %d prop %d: Feature %d returned failure.\n",
                        fn, (int)ltl, (int)kind, (int)type);
                return ~0u;
            }
        } else {
            POD_DBG("%s: ltl %d prop %d: skip_len=%d\n", fn, (int)ltl, (int)kind, (int)(8 + len));
        }
        pos += 8 + len;
        left -= 8 + len;
    }
    return 0;
}

}  // namespace

// Sets up only the lock. qkpod_stores_init calls it first and qkpod_stores_exit destroys the lock
// last, so it exists for as long as the other parts of the store are up.
uint32_t qkpod_store_init(void)
{
    return qk_spin_lock_init(&qkpod_store_lock, QKPOD_STORE_LOCK_RANK) == 0 ? 0 : 1;
}

void qkpod_store_exit(void)
{
    qk_spin_lock_destroy(&qkpod_store_lock);
}

// Copies reg into the table row of the feature and returns 0, or -1 if it is refused. A row counts
// as taken once it has a set or a get, so a second registration does not replace the first.
int32_t qkpod_register_feature(uint32_t feature, uint32_t kind, const qkpod_prop_reg *reg)
{
    const char *fn = "qkpod_register_feature";
    if (!qkpod_is_feature(feature) || kind == 0 || kind >= 6 || !reg) {
        POD_ERR("POD_INTERNAL_MSG %s: Bad parameters: feature=%d prop=%d prop_reg=%p\n", fn, (int)feature,
                (int)kind, (const void *)reg);
        return -1;
    }
    qkpod_prop_reg *table = qkpod_table_of(kind);
    // The range test above lets through some kinds that have no table; they end here.
    if (!table) {
        POD_ERR("POD_INTERNAL_MSG %s: Bad property %d for feature %d\n", fn, (int)kind, (int)feature);
        return -1;
    }
    if (table[feature].set || table[feature].get) {
        POD_ERR("POD_INTERNAL_MSG %s: Feature %d is already registered.\n", fn, (int)feature);
        return -1;
    }
    table[feature] = *reg;
    return 0;
}

// Clears and fills the tables without the store lock, so it has to be done before the first get or
// set. The result is that of the last registration; a refusal of an earlier one is only logged.
int32_t qkpod_register_features(void)
{
    POD_DBG("%s: Entered.\n", "qkpod_register_features");
    // Registrations are never removed; a second load of the module starts
    // from empty tables.
    memset(qkpod_config_table, 0, sizeof qkpod_config_table);
    memset(qkpod_state_table, 0, sizeof qkpod_state_table);
    memset(qkpod_uplink_table, 0, sizeof qkpod_uplink_table);
    qkpod_register_feature(QKPOD_TYPE_FEATURE_INFRA, QKPOD_PROP_CONFIG, &qkpod_infra_config_prop);
    qkpod_register_feature(QKPOD_TYPE_FEATURE_INFRA, QKPOD_PROP_STATE, &qkpod_infra_state_prop);
    qkpod_register_feature(QKPOD_TYPE_FEATURE_IP_DB, QKPOD_PROP_STATE, &qkpod_ipdb_state_prop);
    qkpod_register_feature(QKPOD_TYPE_FEATURE_ISCSI, QKPOD_PROP_STATE, &qkpod_iscsi_state_prop);
    qkpod_register_feature(QKPOD_TYPE_FEATURE_VXLAN, QKPOD_PROP_STATE, &qkpod_vxlan_state_prop);
    qkpod_register_feature(QKPOD_TYPE_FEATURE_DHCPS, QKPOD_PROP_STATE, &qkpod_dhcps_state_prop);
    qkpod_register_feature(QKPOD_TYPE_FEATURE_IP_QUERY, QKPOD_PROP_STATE, &qkpod_ipquery_state_prop);
    // Uplinks share the infra handlers of the port configuration and have no other feature, so
    // their image holds just the version record.
    qkpod_register_feature(QKPOD_TYPE_FEATURE_INFRA, QKPOD_PROP_UPLINK_CONFIG, &qkpod_infra_config_prop);
    return qkpod_register_feature(QKPOD_TYPE_FEATURE_INTF_CFG, QKPOD_PROP_CONFIG, &qkpod_intf_config_prop);
}

// Checks the frame common to the whole image and the infra record: type, length, that many bytes,
// then an end marker with its own length word. The caller has to make sure that 16 bytes plus the
// claimed length can be read, as max_length only bounds the length word. ltl and kind appear in
// the messages only.
int32_t qkpod_validate_data(uint32_t ltl, uint32_t kind, const uint8_t *image, uint32_t expected_type,
                            uint32_t max_length)
{
    const char *fn = "qkpod_validate_data";
    uint32_t type = qk_get_host32(image), len = qk_get_host32(image + 4);
    if (type != expected_type) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Expected type %d but found %d\n", fn, (int)ltl, (int)kind,
                (int)expected_type, (int)type);
        return -1;
    }
    if (len > max_length) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: len %d exceeds max %d\n", fn, (int)ltl, (int)kind, (int)len,
                (int)max_length);
        return -1;
    }
    if (len % 4 != 0) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: len %u is not a multiple of %u\n", fn, (int)ltl, (int)kind,
                len, 4u);
        return -1;
    }
    if (qk_get_host32(image + 8 + len) != QKPOD_TYPE_END_MARKER) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d prop %d: Did not find end marker for type %d\n", fn, (int)ltl,
                (int)kind, (int)expected_type);
        return -1;
    }
    uint32_t marker_len = qk_get_host32(image + 12 + len);
    // For the whole image this word is the number of bytes added to reach a multiple of 3, hence 0
    // to 2. Other records are not padded and must have 0.
    if (expected_type == QKPOD_TYPE_GLOBAL && marker_len > 2) {
        POD_ERR("POD_INTERNAL_MSG %s: ltl %d: prop %d: End marker length for type %d is not 0, 1 or 2.\n", fn,
                (int)ltl, (int)kind, 0);
        return -1;
    }
    if (expected_type != QKPOD_TYPE_GLOBAL && marker_len != 0) {
        POD_ERR("POD_INTERNAL_POD %s: ltl %d: prop %d: End marker len for type %d is not 0\n", fn, (int)ltl,
                (int)kind, (int)expected_type);
        return -1;
    }
    return 0;
}

// Runs the whole build under the store lock. Locks taken by feature getters, such as the row lock
// of the IP database, therefore nest inside it.
uint32_t qkpod_prop_get(uint32_t ltl, char *text, uint32_t length, uint32_t kind, uint32_t slot_size,
                        uint32_t limit, const qkpod_prop_reg *table)
{
    qk_spin_lock(&qkpod_store_lock);
    uint32_t r = qkpod_get_locked(ltl, text, length, kind, slot_size, limit, table, "qkpod_prop_get");
    qk_spin_unlock(&qkpod_store_lock);
    return r;
}

uint32_t qkpod_prop_set(uint32_t ltl, const char *text, uint32_t length, uint32_t kind, uint32_t limit,
                        const qkpod_prop_reg *table)
{
    // Stays false unless the interface setter ran and returned 0, which also covers the init text
    // and texts written without that record.
    bool intf_applied = false;
    qk_spin_lock(&qkpod_store_lock);
    uint32_t r = qkpod_set_locked(ltl, text, length, kind, limit, table, "qkpod_prop_set", &intf_applied);
    // The host keeps a text it was given successfully: when that text does
    // not carry the port's interface record, the record must be written
    // into the property again, or a restart would lose it.
    if (r == 0 && kind == QKPOD_PROP_CONFIG && !intf_applied)
        qkpod_intf_config_text_replaced(ltl);
    qk_spin_unlock(&qkpod_store_lock);
    return r;
}

uint32_t qkpod_uplink_prop_get(uint32_t ltl, char *text, uint32_t length)
{
    qk_spin_lock(&qkpod_store_lock);
    uint32_t r = qkpod_get_locked(ltl, text, length, QKPOD_PROP_UPLINK_CONFIG, QKPOD_UPLINK_SLOT,
                                  QKPOD_UPLINK_LIMIT, qkpod_uplink_table, "qkpod_uplink_prop_get");
    qk_spin_unlock(&qkpod_store_lock);
    return r;
}

uint32_t qkpod_uplink_prop_set(uint32_t ltl, const char *text, uint32_t length)
{
    // Required by the shared body but not looked at afterwards: the interface feature is
    // registered for the port configuration only.
    bool intf_applied = false;
    qk_spin_lock(&qkpod_store_lock);
    uint32_t r = qkpod_set_locked(ltl, text, length, QKPOD_PROP_UPLINK_CONFIG, QKPOD_UPLINK_LIMIT,
                                  qkpod_uplink_table, "qkpod_uplink_prop_set", &intf_applied);
    qk_spin_unlock(&qkpod_store_lock);
    return r;
}

// Chooses the uplink table by port number alone. A port in neither range goes down the ordinary
// path and is refused there with ~0u.
uint32_t qkpod_config_get(uint32_t ltl, void *buf, uint32_t length)
{
    if (ltl >= QKPOD_UPLINK_FIRST && ltl <= QKPOD_UPLINK_LAST)
        return qkpod_uplink_prop_get(ltl, static_cast<char *>(buf), length);
    return qkpod_prop_get(ltl, static_cast<char *>(buf), length, QKPOD_PROP_CONFIG, QKPOD_CONFIG_SLOT,
                          QKPOD_CONFIG_LIMIT, qkpod_config_table);
}

uint32_t qkpod_config_set(uint32_t ltl, const void *data, uint32_t length)
{
    if (ltl >= QKPOD_UPLINK_FIRST && ltl <= QKPOD_UPLINK_LAST)
        return qkpod_uplink_prop_set(ltl, static_cast<const char *>(data), length);
    return qkpod_prop_set(ltl, static_cast<const char *>(data), length, QKPOD_PROP_CONFIG, QKPOD_CONFIG_LIMIT,
                          qkpod_config_table);
}

// Has no branch for uplinks, as state exists for virtual ports only; the range check in the shared
// body turns others away.
uint32_t qkpod_state_get(uint32_t ltl, void *buf, uint32_t length)
{
    return qkpod_prop_get(ltl, static_cast<char *>(buf), length, QKPOD_PROP_STATE, QKPOD_STATE_SLOT,
                          QKPOD_STATE_LIMIT, qkpod_state_table);
}

uint32_t qkpod_state_set(uint32_t ltl, const void *data, uint32_t length)
{
    return qkpod_prop_set(ltl, static_cast<const char *>(data), length, QKPOD_PROP_STATE, QKPOD_STATE_LIMIT,
                          qkpod_state_table);
}

// Polls the features in ascending order and returns the answer of the last one that has a poll;
// earlier answers are overwritten. Ports outside the virtual range get 0.
uint32_t qkpod_config_poll(uint32_t ltl)
{
    if (ltl < QKPOD_VETH_FIRST || ltl > QKPOD_VETH_LAST)
        return 0;
    uint32_t answer = 0;
    for (uint32_t f = 1; f <= QKPOD_FEATURE_MAX; f++)
        if (qkpod_config_table[f].poll)
            answer = qkpod_config_table[f].poll(ltl, 0, 0);
    return answer;
}

int32_t qkpod_infra_config_get(uint32_t ltl, uint8_t *write, uint32_t allowance)
{
    return qkpod_infra_get(ltl, write, allowance, QKPOD_CONFIG_LIMIT, "qkpod_infra_config_get");
}

int32_t qkpod_infra_state_get(uint32_t ltl, uint8_t *write, uint32_t allowance)
{
    return qkpod_infra_get(ltl, write, allowance, QKPOD_STATE_LIMIT, "qkpod_infra_state_get");
}

// There is nothing to restore from the version record, but the setter has to exist:
// qkpod_set_locked fails a text that contains a type without one, and every image built here
// carries the infra record.
int32_t qkpod_infra_config_set(uint32_t, const uint8_t *, uint32_t)
{
    return 0;
}

int32_t qkpod_infra_state_set(uint32_t, const uint8_t *, uint32_t)
{
    return 0;
}

uint32_t qkpod_infra_config_poll(uint32_t, uint32_t, uint32_t)
{
    return 0;
}
