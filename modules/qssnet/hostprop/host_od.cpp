// The host property store: the host's configuration property
// "com.orvalis.qvs.host.config", the base64 of an image of feature records
// (infra and LACP), built from the features (save) and handed back to them
// (apply). The host-data lock guards the work buffer and the decode area.
#include <cstring>

#include "hostprop/qk_hostprop.h"
#include "hostprop/qk_pod.h"
#include "leaf/qk_leaf.h"
#include "hostport/qk_hostport.h"
#include "card/qk_card.h"
#include "qk_base64.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_hostdata.h"
#include "hostprop/qk_hostprop_log.h"

namespace {

// Packs feature records into one image, carries it as base64 text and unpacks it again. A save
// runs from qk_update_host_data to qk_host_od_config_get, which calls the registered getters in
// index order, frames and validates the image and encodes it. A read runs through
// qk_process_host_data to qk_host_od_config_set, which decodes, validates and hands each feature
// record to the setter of its type. Features must be registered first: a save passes over an empty
// slot, and an apply refuses a record without a setter.
constexpr uint32_t QK_HOST_OD_FEATURES = 3;
constexpr uint32_t QK_HOST_OD_SWITCH_NAME = 256;
constexpr uint8_t QK_HOST_PROP_CONFIG_SELECTOR = 2;

// Indexed by record type. Slot 0 stays empty, because type 0 is the image's outer header and
// registration takes only 1 and 2.
qk_host_od_prop_reg qk_host_od_features[QK_HOST_OD_FEATURES];
// Shared by every apply and therefore touched only under qk_host_od_lock. The setters get pointers
// into it, which the next apply overwrites.
alignas(4) uint8_t qk_host_od_decode[QK_HOST_OD_BUF];

const qk_host_od_prop_reg qk_host_od_infra_config_prop = {qk_host_od_infra_config_set, qk_host_od_infra_config_get};
const qk_host_od_prop_reg qk_host_od_lacp_config_prop = {qk_host_od_lacp_config_set, qk_host_od_lacp_config_get};

const char *const qk_host_od_debug_names[6] = {"Global", "Infra", "LACP", "HOST-OD-Version", "HSW-Version",
                                               "ESX-Version"};

// '=' counts as part of the alphabet, so the strip of trailing bytes in the apply keeps base64
// padding.
bool is_b64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '=' ||
           c == '/';
}

// Prints up to three headers from the front of the image. A header of type 0 to 2 moves the walk
// by 8 bytes only, into the record and not over it: the global header at 0, the infra header at 8,
// then the version record at 16.
void qk_host_od_trace(const uint8_t *image, uint32_t decoded)
{
    if (!(QK_LOG_FLAGS(qk_debug_print_qkhostdata) & QKDEBUG_DEBUG))
        return;
    uint32_t pos = 0;
    for (int i = 0; i < 3 && pos + 8 <= decoded; i++) {
        uint32_t type = qk_get_host32(image + pos), len = qk_get_host32(image + pos + 4);
        uint32_t step = 8;
        if (type <= 2) {
            HOD_DBG("Type: %10s; Length: %d\n", qk_host_od_debug_names[type], (int)len);
        } else if (type == QK_HOST_OD_TYPE_VERSION && pos + 12 <= decoded) {
            HOD_DBG("Type: %10s; Length: %d, Value: %d\n", "Global", (int)len, (int)qk_get_host32(image + pos + 8));
            step = 8 + len;
        } else if (type == QKPOD_TYPE_END_MARKER) {
            HOD_DBG("Type:  EndMarker; Length: %d\n", (int)len);
        } else {
            HOD_DBG("Type: Unknown\n");
        }
        // The step is compared with the bytes left before pos moves, so a length that reaches the
        // end of the image stops the walk.
        if (step >= decoded - pos)
            break;
        pos += step;
    }
}

}  // namespace

int32_t qk_host_od_register_feature(uint32_t feature, const qk_host_od_prop_reg *reg)
{
    const char *fn = "qk_host_od_register_feature";
    if ((feature != 1 && feature != 2) || !reg) {
        HOD_FAIL("%s: Bad parameters: feature=%d prop=%d prop_reg=%p\n", fn, (int)feature, 0, (const void *)reg);
        return -1;
    }
    // A second registration is refused and the first one stays in force.
    if (qk_host_od_features[feature].set || qk_host_od_features[feature].get) {
        HOD_FAIL("%s: Feature %d is already registered.\n", fn, (int)feature);
        return -1;
    }
    qk_host_od_features[feature] = *reg;
    return 0;
}

int32_t qk_host_od_register_features(void)
{
    // Empties the slots so that the function can run again; without this, a second run would find
    // both features already registered.
    memset(qk_host_od_features, 0, sizeof qk_host_od_features);
    qk_host_od_register_feature(QK_HOST_OD_TYPE_FEATURE_INFRA, &qk_host_od_infra_config_prop);
    return qk_host_od_register_feature(QK_HOST_OD_TYPE_FEATURE_LACP, &qk_host_od_lacp_config_prop);
}

// Checks a record's type, its length and the end marker behind its payload. The caller must make
// sure that 16 + len bytes from r can be read, since the marker's two words lie behind the payload
// and max bounds only the length. A record with len 12 has its marker at offset 20 and ends at 28.
int32_t qk_host_od_validate_data(const uint8_t *r, uint32_t expected, uint32_t max)
{
    const char *fn = "qk_host_od_validate_data";
    uint32_t type = qk_get_host32(r), len = qk_get_host32(r + 4);
    if (type != expected) {
        HOD_FAIL("%s: prop %d: Expected type %d but found %d\n", fn, 0, (int)expected, (int)type);
        return -1;
    }
    if (len > max) {
        HOD_FAIL("%s: prop %d: len %d exceeds max_len %d\n", fn, 0, (int)len, (int)max);
        return -1;
    }
    if (len % 4 != 0) {
        HOD_FAIL("%s: prop %d: len %u is not a multiple of %u\n", fn, 0, len, 4u);
        return -1;
    }
    const uint8_t *marker = r + 8 + len;
    HOD_DBG("%s: start=%p len=%d endMarkerPtr=%p endMkr=0x%08X\n", fn, (const void *)r, (int)len,
            (const void *)marker, qk_get_host32(marker));
    if (qk_get_host32(marker) != QKPOD_TYPE_END_MARKER) {
        HOD_FAIL("%s: prop %d: Did not find end marker for type %d\n", fn, 0, (int)expected);
        return -1;
    }
    uint32_t mlen = qk_get_host32(marker + 4);
    // For type 0, the whole image, the marker's length word holds the number of pad bytes behind
    // it, hence 0 to 2. Feature records aren't padded, so theirs must be 0.
    if (expected == 0 && mlen > 2) {
        HOD_FAIL("%s: prop %d: End marker length for type %d is not 0, 1 or 2.\n", fn, 0, (int)expected);
        return -1;
    }
    if (expected != 0 && mlen != 0) {
        HOD_FAIL("%s: prop %d: End marker length for type %d is not 0\n", fn, 0, (int)expected);
        return -1;
    }
    HOD_DBG("%s: Prop %d, type %d with end marker validated\n", fn, 0, (int)expected);
    return 0;
}

// Builds the image in the work buffer: type 0 and the total, the feature records, an end marker
// with the pad count, then the pad bytes. The text is written only once the image is valid and
// known to fit, so a failure leaves the caller's buffer as it was.
int32_t qk_host_od_config_get(char *text, uint32_t n)
{
    const char *fn = "qk_host_od_prop_get";
    HOD_DBG("%s: prop %d: data %p datalen %d\n", fn, 0, (void *)text, (int)n);
    if (!text || n == 0) {
        HOD_FAIL("%s: prop %d: Bad data %p or datalen %d\n", fn, 0, (void *)text, (int)n);
        return -1;
    }
    qk_spin_lock(&qk_host_od_lock);
    int32_t result = -1;
    uint8_t *w = qk_host_od_work_buffer();
    uint32_t total = 0;
    if (!w)
        goto out;
    // Also makes the pad bytes behind the end marker zero, as nothing writes them later.
    memset(w, 0, QK_HOST_OD_BUF);
    qk_put_host32(w, 0);
    for (uint32_t f = 0; f < QK_HOST_OD_FEATURES; f++) {
        if (!qk_host_od_features[f].get)
            continue;
        uint32_t left = n > total ? n - total : 0;
        uint32_t room = left < QK_HOST_OD_LIMIT ? left : QK_HOST_OD_LIMIT;
        // Keeps 16 bytes for the global header and the image's end marker. Since no getter may
        // return more than its room, total stays at or below QK_HOST_OD_BUF - 16 and this
        // subtraction can't wrap.
        if (room > QK_HOST_OD_BUF - 16 - total)
            room = QK_HOST_OD_BUF - 16 - total;
        int32_t r = qk_host_od_features[f].get(w + 8 + total, room);
        if (r < 0) {
            HOD_FAIL("%s: prop %d: Feature %d returned failure.\n", fn, 0, (int)f);
            goto out;
        }
        // The next record starts right behind this one, so a length that isn't whole words would
        // put every later header off its word boundary, and the validation below would refuse the
        // total.
        if (r % 4 != 0 || (uint32_t)r > room) {
            HOD_FAIL("%s: prop %d: Feature %d wrote %d bytes, not a multiple of 4.\n", fn, 0, (int)f, (int)r);
            goto out;
        }
        HOD_DBG("%s: prop %d: Feature %d returned %d\n", fn, 0, (int)f, (int)r);
        HOD_DBG("%s: prop %d: Feature %d wrote %d bytes\n", fn, 0, (int)f, (int)r);
        total += (uint32_t)r;
    }
    {
        qk_put_host32(w + 4, total);
        qk_put_host32(w + 8 + total, QKPOD_TYPE_END_MARKER);
        qk_put_host32(w + 12 + total, 0);
        // The image is padded to a multiple of three so that its base64 needs no '='. A total of
        // 28 gives L 44; 44 % 3 is 2, so the marker's length becomes 1 and L 45. A total of 68
        // gives 84 and needs no padding.
        uint32_t L = total + 16;
        if (L % 3 != 0) {
            qk_put_host32(w + 12 + total, 3 - L % 3);
            L += 3 - L % 3;
        }
        HOD_DBG("%s: prop %d: startPtr=%p globalLenPtr=%p writePtr=%p len=%d\n", fn, 0, (void *)w, (void *)(w + 4),
                (void *)(w + 8 + total), (int)L);
        // Has to come after the total, the marker and the pad count are in place, since it reads
        // all three.
        if (qk_host_od_validate_data(w, 0, QK_HOST_OD_BUF) != 0) {
            HOD_FAIL("%s: prop %d: Validation failed.\n", fn, 0);
            goto out;
        }
        // L is a multiple of three here, so the text takes 4 * L / 3 characters and a terminator.
        // For L 45 that is 61 bytes; the test computes 62 and asks for an n of at least 63.
        if ((4 * L + 8) / 3 >= n) {
            HOD_FAIL("%s: prop %d: len %d will exceed datalen %d after Base64 encoding.\n", fn, 0, (int)L, (int)n);
            goto out;
        }
        memset(text, 0, n);
        int encoded = qk_base64_encode(text, w, (int)L);
        HOD_DBG("%s: prop %d: len=%d encoded-len=%d\n", fn, 0, (int)L, encoded);
        result = 0;
    }
out:
    qk_spin_unlock(&qk_host_od_lock);
    return result;
}

int32_t qk_host_od_config_set(const char *s, uint32_t n)
{
    const char *fn = "qk_host_od_prop_set";
    HOD_DBG("%s: prop %d: data %p datalen %d\n", fn, 0, (const void *)s, (int)n);
    if (!s || n == 0) {
        HOD_FAIL("%s: prop %d: Bad data %p or datalen %d\n", fn, 0, (const void *)s, (int)n);
        return -1;
    }
    // In this mode the property is left unapplied and the caller still sees success.
    if (qk_card_get_mode() == 2) {
        HOD_WARN("%s Quillmoss - skip host OD\n", fn);
        return 0;
    }
    // Besides refusing short text, this guarantees the seven bytes that the comparison with the
    // init string reads.
    if (n <= 6) {
        HOD_FAIL("%s: prop %d: Skipping set as datalen %d is too small.\n", fn, 0, (int)n);
        return -1;
    }
    if (n > QK_HOST_OD_BUF) {
        HOD_FAIL("%s: prop %d : Datalen (%d) greater than %d\n", fn, 0, (int)n, (int)QK_HOST_OD_BUF);
        return -1;
    }
    // Seven bytes cover the six characters and the terminator, so longer text that merely begins
    // with init=0 doesn't match. A match means there is nothing to apply, and the features are
    // left alone.
    if (memcmp(s, "init=0", 7) == 0) {
        HOD_DBG("%s: prop %d: Matched init string\n", fn, 0);
        return 0;
    }
    qk_spin_lock(&qk_host_od_lock);
    int32_t result = -1;
    uint32_t len = n;
    // qk_read_and_process_host_data passes its whole buffer, so the text usually ends in zero
    // bytes. They are dropped here, before the decoder sees them.
    while (len > 0 && !is_b64(s[len - 1]))
        len--;
    HOD_DBG("%s: datalen after non-base64 strip: %d\n", fn, (int)len);
    memset(qk_host_od_decode, 0, sizeof qk_host_od_decode);
    int decoded = qk_base64_decode(qk_host_od_decode, sizeof qk_host_od_decode, s, (int)len);
    HOD_DBG("%s: prop %d: decoded-len=%d\n", fn, 0, decoded);
    const uint8_t *image = qk_host_od_decode;
    uint32_t total = 0, pos = 8;
    if (decoded < 0) {
        HOD_FAIL("%s: prop %d: Base64 decoding failed!\n", fn, 0);
        goto out;
    }
    total = decoded >= 16 ? qk_get_host32(image + 4) : 0;
    // The order matters. At least 16 decoded bytes make the header readable and keep decoded - 16
    // from wrapping; the bound on total then puts the end marker within the decoded bytes, and
    // only after that may the validation read it.
    if (decoded < 16 || total > (uint32_t)decoded - 16 ||
        qk_host_od_validate_data(image, 0, (uint32_t)decoded) != 0) {
        HOD_FAIL("%s: prop %d: Validation failed.\n", fn, 0);
        goto out;
    }
    qk_host_od_trace(image, (uint32_t)decoded);
    // Walks the records between the global header and the image's end marker. With a total of 68,
    // an infra record of length 12 at 8 is followed by its marker at 28, a LACP record of length
    // 24 at 36 and its marker at 68, after which left is 0.
    for (uint32_t left = total; left != 0;) {
        uint32_t type = left >= 8 ? qk_get_host32(image + pos) : 0, len2 = left >= 8 ? qk_get_host32(image + pos + 4) : left;
        HOD_DBG("%s: prop %d: type=%d len=%d\n", fn, 0, (int)type, (int)len2);
        // left < 8 is tested first because left - 8 would wrap. The last test keeps the record
        // inside the total, which the setters rely on when they read the marker behind it.
        if (left < 8 || len2 > QK_HOST_OD_LIMIT || len2 % 4 != 0 || len2 > left - 8) {
            HOD_FAIL("%s: prop %d: Bad length %d for feature %d\n", fn, 0, (int)len2, (int)type);
            goto out;
        }
        // The marker between two features is itself a type and a length, so it is stepped over
        // like a record.
        if (type == QKPOD_TYPE_END_MARKER) {
            HOD_DBG("%s: prop %d: skip_len=%d\n", fn, 0, (int)(8 + len2));
        } else {
            if (type >= QK_HOST_OD_FEATURES || !qk_host_od_features[type].set) {
                HOD_FAIL("%s: prop %d: Type %d has no handler!\n", fn, 0, (int)type);
                goto out;
            }
            // The setter gets the record from its header on, but a length that counts only the
            // payload. It runs under qk_host_od_lock, so it must not call back into the save or
            // the apply. A failure ends the walk, and records before it have already been applied.
            int32_t r = qk_host_od_features[type].set(image + pos, len2);
            HOD_DBG("%s: prop %d: Feature %d returned %d\n", fn, 0, (int)type, (int)r);
            if (r != 0) {
                HOD_FAIL("%s: prop %d: Feature %d returned failure.\n", fn, 0, (int)type);
                goto out;
            }
        }
        pos += 8 + len2;
        left -= 8 + len2;
    }
    result = 0;
out:
    qk_spin_unlock(&qk_host_od_lock);
    return result;
}

uint32_t qk_update_host_data(uint32_t kind)
{
    const char *fn = "qk_update_host_data";
    HOD_DBG("%s: called for Host prop %d\n", fn, (int)kind);
    char name[QK_HOST_OD_SWITCH_NAME] = {};
    if (qk_platform_get_switch_name(name, sizeof name) == -1) {
        HOD_FAIL("Failed to get card switchname\n");
        return ~0u;
    }
    if (kind != 0) {
        HOD_FAIL("%s:Invalid Host prop type %d\n", fn, (int)kind);
        return 0;
    }
    char *buffer = static_cast<char *>(qk_heap_alloc(qk_datapath_heap, QK_HOST_OD_BUF));
    if (!buffer) {
        HOD_FAIL("%s:Failed to allocate host data buffer\n", fn);
        return ~0u;
    }
    memset(buffer, 0, QK_HOST_OD_BUF);
    // Takes qk_host_od_lock itself. On success the bytes behind the text are zero, which matters
    // because the save below passes the full buffer size and not the length of the text.
    int32_t r = qk_host_od_config_get(buffer, QK_HOST_OD_BUF);
    if (r != 0) {
        HOD_FAIL("Failed to get host config \n");
    } else if (qkplatform_save_host_data(name, QK_HOST_PROP_CONFIG_SELECTOR, buffer, QK_HOST_OD_BUF) != 0) {
        HOD_FAIL("Platform call to save host data failed\n");
        r = -1;
    }
    // Success and both failures after the allocation meet here, so the buffer is freed once on
    // each of them.
    qk_heap_free(qk_datapath_heap, buffer);
    return (uint32_t)r;
}

uint32_t qk_read_and_process_host_data(uint32_t kind)
{
    const char *fn = "qk_read_and_process_host_data";
    HOD_DBG("%s: called for Host prop %d\n", fn, (int)kind);
    char name[QK_HOST_OD_SWITCH_NAME] = {};
    if (qk_platform_get_switch_name(name, sizeof name) == -1) {
        HOD_FAIL("Failed to get card switchname\n");
        return ~0u;
    }
    if (kind != 0) {
        HOD_FAIL("Invalid prop type %d\n", (int)kind);
        return ~0u;
    }
    char *buffer = static_cast<char *>(qk_heap_alloc(qk_datapath_heap, QK_HOST_OD_BUF));
    if (!buffer) {
        HOD_FAIL("%s:Failed to allocate host data buffer\n", fn);
        return ~0u;
    }
    // The apply is given the full size, not the count in got, so the bytes behind the text must be
    // zero for its strip to remove them.
    memset(buffer, 0, QK_HOST_OD_BUF);
    uint32_t result;
    int got = qkplatform_get_host_data(name, QK_HOST_PROP_CONFIG_SELECTOR, buffer, QK_HOST_OD_BUF);
    if (got < 0) {
        HOD_FAIL("%s:Failed to get host data\n", fn);
        result = ~0u;
    } else {
        HOD_DBG("Platform get host data returned %d bytes\n", got);
        result = qk_process_host_data(0, buffer, QK_HOST_OD_BUF);
        if (result != 0)
            HOD_FAIL("%s:Error in processing host data\n", fn);
    }
    qk_heap_free(qk_datapath_heap, buffer);
    return result;
}

// Entry for text that is already in memory. Only kind 0 is known, and a failed apply comes back as
// ~0u, its -1 made unsigned.
uint32_t qk_process_host_data(uint32_t kind, const char *text, uint32_t length)
{
    const char *fn = "qk_process_host_data";
    HOD_DBG("%s: called for Host prop %d, :: data(%p), datalen(%d)\n", fn, (int)kind, (const void *)text,
            (int)length);
    if (kind != 0) {
        HOD_FAIL("%s:Invalid Host prop type %d\n", fn, (int)kind);
        return ~0u;
    }
    return (uint32_t)qk_host_od_config_set(text, length);
}

int32_t qk_host_od_infra_config_get(uint8_t *w, uint32_t room)
{
    const char *fn = "qk_host_od_infra_get";
    if (!w || room < QKPOD_INFRA_CHUNK)
        return -1;
    // One infra record of seven words, 28 bytes: the feature header with payload length 12, the
    // version record (type, length 4, value 1) and the end marker with length 0. The 12 covers the
    // version record only, not the marker.
    const uint32_t words[7] = {QK_HOST_OD_TYPE_FEATURE_INFRA, 12, QK_HOST_OD_TYPE_VERSION, 4, 1,
                               QKPOD_TYPE_END_MARKER, 0};
    memcpy(w, words, sizeof words);
    HOD_DBG("%s: data=%p uint32_write_ptr=%p infra_len_ptr=%p\n", fn, (void *)w, (void *)(w + 8), (void *)(w + 4));
    HOD_DBG("%s: infra_len=%d len=%d\n", fn, 12, (int)QKPOD_INFRA_CHUNK);
    if (qk_host_od_validate_data(w, QK_HOST_OD_TYPE_FEATURE_INFRA, QK_HOST_OD_LIMIT) != 0) {
        HOD_FAIL("%s: Validation failed for HOST_OD_TYPE_FEATURE_INFRA \n", fn);
        return -1;
    }
    return (int32_t)QKPOD_INFRA_CHUNK;
}

// Accepts a record whose payload is exactly one inner record and stores nothing from it. The
// result only decides whether the apply goes on to the records that follow.
int32_t qk_host_od_infra_config_set(const uint8_t *r, uint32_t n)
{
    const char *fn = "qk_host_od_infra_config_set";
    if (qk_get_host32(r) != QK_HOST_OD_TYPE_FEATURE_INFRA) {
        HOD_FAIL("%s:Invalid type %d, expecting %d\n", fn, (int)qk_get_host32(r), 1);
        return -1;
    }
    if (qk_get_host32(r + 4) != n) {
        HOD_FAIL("OUTERMOST tlv Len %d does not match datalen %d\n", (int)qk_get_host32(r + 4), (int)n);
        return -1;
    }
    // The inner header takes 8 bytes, so this has to precede the reads through in.
    if (n < 8) {
        HOD_INTERNAL_ERR("HOSTDATA_INTERNAL_ERR %s: Traversed %d bytes not equal to datalen %d\n", fn, 8, (int)n);
        return -1;
    }
    const uint8_t *in = r + 8;
    uint32_t itype = qk_get_host32(in), ilen = qk_get_host32(in + 4), traversed;
    if (itype == QK_HOST_OD_TYPE_VERSION) {
        if (ilen != 4) {
            HOD_FAIL("%s: Invalid len %d, expecting %lu bytes\n", fn, (int)ilen, 4ul);
            return -1;
        }
        // n is tested first, because the version word is part of the payload only from 12 bytes
        // on. The log line makes the same test and prints -1 when the word isn't there.
        if (n < 12 || qk_get_host32(in + 8) != 1) {
            HOD_FAIL("%s: Invalid Host OD version %d, expecting %d\n", fn, n < 12 ? -1 : (int)qk_get_host32(in + 8), 1);
            return -1;
        }
        HOD_DBG("Got Host OD Version : 1 from host data\n");
        traversed = 12;
    } else if (itype > QK_HOST_OD_TYPE_VERSION) {
        HOD_INTERNAL_ERR("HOSTDATA_INTERNAL_ERR %s: Invalid Host Infra Version type %d, expecting < %d\n", fn, (int)itype,
                (int)QK_HOST_OD_TYPE_VERSION);
        return -1;
    } else {
        HOD_DBG("%s: type %d < %d . Dont parse infra TLV\n", fn, (int)itype, (int)QK_HOST_OD_TYPE_VERSION);
        // An inner record of a lower type is accepted unread, but its length still has to fill the
        // payload: with n 20, ilen must be 12.
        traversed = ilen + 8;
    }
    if (traversed != n) {
        HOD_INTERNAL_ERR("HOSTDATA_INTERNAL_ERR %s: Traversed %d bytes not equal to datalen %d\n", fn, (int)traversed,
                (int)n);
        return -1;
    }
    // The separator lies behind the record within the image's chunks: the
    // apply checked that the record ends inside the total, and the image's
    // end marker follows the total, so the two words can be read.
    const uint8_t *sep = r + 8 + n;
    if (qk_get_host32(sep) != QKPOD_TYPE_END_MARKER) {
        HOD_FAIL("%s: INFRA Host CONFIG's END Marker %d != %d\n", fn, (int)qk_get_host32(sep), -1);
        return -1;
    }
    if (qk_get_host32(sep + 4) != 0) {
        HOD_FAIL("%s: INFRA Host CONFIG's END Marker len %d != 0\n", fn, (int)qk_get_host32(sep + 4));
        return -1;
    }
    return 0;
}
