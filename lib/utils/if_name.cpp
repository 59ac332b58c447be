// Interface names and ranges.
#include "if_name.h"

#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Translates between interface indexes, their printed names and typed text, walks index ranges,
// and converts indexes to and from FSPF interface numbers. Printing asks the interface database
// first and falls back to a per-kind format; range names reuse that and append a number taken from
// the last index. Parsing matches this table for the word, collects the numbers and hands both to
// the coordinate encoders, storage types first. A parser can answer 1 yet leave the output
// untouched when a number is out of bounds, so callers should preset the output. The range
// functions check both ends for one valid kind before they read any field.
const char *const interface_type_names[IF_TYPE_NUM] = {
    "Unknown",
    "fc", "gigabitethernet", "vsan", "iscsi", "port-channel", "cpp", "fcip", "mgmt", "fv", "fa",
    "svc", "sup-fc", "fc-tunnel", "ipc", "loopback", "vlan", "null", IF_INDEX_ENCRYPT_WORD, "bay", "ext",
    "san-port-channel", "ethernet-port-channel", "tunnel", "ethernet", "sup-eth", IF_INDEX_APPIF_WORD,
    "vethernet", "vfc", "remote-ethernet", IF_INDEX_ACCEL_WORD,
    "overlay", "lveth", "veth", "hsw-ethernet", "tunnel-te", "mti", "control", "data", "vfc-veth",
    "vfc-port-channel",
    "plc", "serial", "cellular", "dialer", "pseudowire", "wimax", "efp-ethernet", "efp-ethernet-port-channel",
    "vfi", "shadow-pc",
    "shadow-fabpc", "wpan", "wifi", "glt", "vni", "vsi-ethernet", "vsi-ethernet-port-channel", "vtep", "bdi",
    "IPStorage",
    "nve", "ii", "Super", "10GigEther", "POS", "RP-to-RP", "Autotunnel", "eth-port-channel",
};

namespace {

// Extracts bits lo to hi, both included. The mask is made by shifting ones to the right, so a full
// 32-bit field needs no shift by 32, which would be undefined. fld(0x01084000, 12, 18) shifts to
// 0x1084, masks with 0x7F and gives 4.
inline uint32_t fld(uint32_t v, unsigned lo, unsigned hi)
{
    return (v >> lo) & (0xFFFFFFFFu >> (31 - (hi - lo)));
}

// Bit 31 is masked off, so a loopback index reads as kind 126 and not 254.
inline uint8_t kind_of(if_index_t i) { return (i >> 24) & 0x7F; }
// The gate in front of the per-kind switches. It refuses 0, 3 and everything above 74, loopback
// included, but accepts numbers that have no named constant.
inline bool kind_valid(uint8_t k) { return k >= 1 && k <= IF_INDEX_TYPE_MAX && k != 3; }

// Bounded formatted print: always terminated, returns the full length.
__attribute__((format(printf, 3, 4))) int fmt(char *buf, size_t size, const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    // vsnprintf returns the length the whole text needs, even when it was cut. Callers rely on
    // this: a result equal to or above size means truncation.
    int n = vsnprintf(buf, size, f, ap);
    va_end(ap);
    // A formatting error becomes 0, the same answer as for an index without a name, so callers
    // have one failure value to test.
    return n < 0 ? 0 : n;
}

// The common answer for an index without a name: an empty string and length 0. A null or
// zero-sized buffer is left alone.
int empty(char *buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    return 0;
}

// Slot and port fields plus one, for kinds with slot 19-23 and port 12-18.
inline int S(if_index_t i) { return static_cast<int>(fld(i, 19, 23)) + 1; }
inline int P(if_index_t i) { return static_cast<int>(fld(i, 12, 18)) + 1; }

// A subinterface of 0 stands for the main interface and is left out. With the word fc, 0x01084003
// gives fc2/5.3 and 0x01084000 gives fc2/5.
int name_slot_port_sub(char *buf, size_t size, const char *word, if_index_t i)
{
    unsigned sub = fld(i, 0, 11);
    if (sub)
        return fmt(buf, size, "%s%d/%d.%u", word, S(i), P(i), sub);
    return fmt(buf, size, "%s%d/%d", word, S(i), P(i));
}

// Formats by kind alone, without the database. It returns the untruncated length, or 0 with an
// empty string for an invalid kind or an unknown vfc or overlay subtype. shortf picks the
// abbreviated words and, for some kinds, another layout.
int name_native(char *buf, size_t size, if_index_t i, bool shortf)
{
    uint8_t t = kind_of(i);
    if (!kind_valid(t))
        return empty(buf, size);
    switch (t) {
    case IF_INDEX_TYPE_PHY_FC:
        return name_slot_port_sub(buf, size, "fc", i);
    case IF_INDEX_TYPE_PHY_ETH:
        return name_slot_port_sub(buf, size, shortf ? "GigE" : "GigabitEthernet", i);
    case IF_INDEX_TYPE_PORT_CHANNEL: {
        // The argument field means different things by subtype, so the subtype has to be tested
        // before it is used.
        unsigned subtype = fld(i, 20, 21), channel = fld(i, 0, 7) + 1, arg = fld(i, 8, 19);
        const char *word = shortf ? "San-po" : "san-port-channel";
        // Here the argument is the subinterface: 0x04000309 has channel field 9 and argument 3 and
        // prints as san-port-channel 10.3.
        if (subtype == 0) {
            if (arg)
                return fmt(buf, size, shortf ? "%s%u.%u" : "%s %u.%u", word, channel, arg);
            return fmt(buf, size, shortf ? "%s%u" : "%s %u", word, channel);
        }
        // This subtype reuses the upper argument bits as a slot (16-19) and a port (12-15), and
        // the name shows those instead of the channel.
        if (subtype == 1)
            return fmt(buf, size, "fc%u/%u", fld(i, 16, 19) + 1, fld(i, 12, 15) + 1);
        return fmt(buf, size, shortf ? "int %s%u" : "internal %s %u", word, channel);
    }
    case IF_INDEX_TYPE_MGMT_SUP:
        if (shortf)
            return fld(i, 19, 23) ? fmt(buf, size, "mgmt0/%d", S(i)) : fmt(buf, size, "mgmt%u", fld(i, 12, 18));
        // A non-zero slot field replaces the port in the text: slot field 1 prints as mgmt0 on
        // slot 2, whatever the port bits hold.
        return fld(i, 19, 23) ? fmt(buf, size, "mgmt0 on slot %d", S(i)) : fmt(buf, size, "mgmt%u", fld(i, 12, 18));
    case IF_INDEX_TYPE_INBAND:
        if (fld(i, 19, 23) == 4)
            return fmt(buf, size, "lc-eth0/%u", fld(i, 4, 11) + 1);
        return fmt(buf, size, "sup-fc0");
    case IF_INDEX_TYPE_EOBC:
        return fmt(buf, size, "control%u", fld(i, 19, 23));
    case IF_INDEX_TYPE_VSAN:
        // 31 is the marker that the parser writes for a typed VSAN interface, so the plain form
        // must be tested before the three-part one.
        if (fld(i, 19, 23) == 31)
            return fmt(buf, size, "vsan%u", fld(i, 0, 11));
        return fmt(buf, size, "cpp%d/%d/%u", S(i), P(i), fld(i, 0, 11));
    case IF_INDEX_TYPE_VLAN:
        return fmt(buf, size, "Vlan%u", fld(i, 0, 11));
    case IF_INDEX_TYPE_FCIP:
        return fmt(buf, size, "fcip%u", fld(i, 0, 11) + 1);
    case IF_INDEX_TYPE_ISCSI:
        return fmt(buf, size, "iscsi%d/%d", S(i), P(i));
    case IF_INDEX_TYPE_OMBREL:
        return fmt(buf, size, "%s%d/%d", "svc", S(i), P(i));
    case IF_INDEX_TYPE_FAPORT:
        return fmt(buf, size, "faport %d/%d", S(i), P(i));
    case IF_INDEX_TYPE_FV:
        return fmt(buf, size, "fv%d/%u/%u", S(i), fld(i, 14, 18) + 1, fld(i, 0, 13) + 1);
    case IF_INDEX_TYPE_FCMPLS_TNNL:
        return fmt(buf, size, "fc-tunnel %u", fld(i, 0, 11) + 1);
    case IF_INDEX_TYPE_IVR_VXE:
        return fmt(buf, size, "ivr %u:%u", fld(i, 8, 15), fld(i, 0, 7));
    case IF_INDEX_TYPE_XGFC_IFC:
        return fmt(buf, size, "ifc %u:%u:%u", fld(i, 11, 15) + 1, fld(i, 4, 10) + 1, fld(i, 0, 3) + 1);
    case IF_INDEX_TYPE_ENCRYPT:
        return fmt(buf, size, "%s%d/%d", IF_INDEX_ENCRYPT_WORD, S(i), P(i));
    case IF_INDEX_TYPE_ACCEL:
        return fmt(buf, size, "%s%d/%d", IF_INDEX_ACCEL_WORD, S(i), P(i));
    case IF_INDEX_TYPE_SDM_VXE:
        return fmt(buf, size, shortf ? "sdm %u:%u" : "sdv %u:%u", fld(i, 8, 15), fld(i, 0, 7));
    case IF_INDEX_TYPE_APPIF:
        return fmt(buf, size, "%s%d/%u/%u", IF_INDEX_APPIF_WORD, S(i), fld(i, 13, 18) + 1, fld(i, 0, 5) + 1);
    case IF_INDEX_TYPE_ETH_INBAND:
        return fmt(buf, size, "sup-eth%u", fld(i, 16, 23));
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL: {
        const char *word = shortf ? "Po" : "port-channel";
        unsigned sub = fld(i, 12, 23);
        if (sub)
            return fmt(buf, size, "%s%u.%u", word, fld(i, 0, 11) + 1, sub);
        return fmt(buf, size, "%s%u", word, fld(i, 0, 11) + 1);
    }
    case IF_INDEX_TYPE_NULL_INTERFACE:
        return fmt(buf, size, "Null0");
    case IF_INDEX_TYPE_TUNNEL:
        return fmt(buf, size, "Tunnel%u", fld(i, 0, 15));
    case IF_INDEX_TYPE_ETH_INBAND_DIAG:
        return fmt(buf, size, "sup-diag0");
    case IF_INDEX_TYPE_PHY_ETHERNET:
        return name_slot_port_sub(buf, size, shortf ? "Eth" : "Ethernet", i);
    case IF_INDEX_TYPE_LVETH: {
        // Shift binds tighter than OR here, so bits 0-1 land above the eight bits from 16-23 and
        // form a 10-bit slot. The subinterface keeps its place in the index and prints as 4, 8 or
        // 12.
        unsigned slot = fld(i, 16, 23) | fld(i, 0, 1) << 8, port = fld(i, 4, 15), sub = i & 0xC;
        if (sub)
            return fmt(buf, size, "lveth%u/%u.%u", slot + 1, port + 1, sub);
        return fmt(buf, size, "lveth%u/%u", slot + 1, port + 1);
    }
    case IF_INDEX_TYPE_VETH: {
        const char *word = shortf ? "Veth" : "Vethernet";
        unsigned sub = fld(i, 0, 3);
        if (sub)
            return fmt(buf, size, "%s%u.%u", word, fld(i, 4, 23) + 1, sub);
        return fmt(buf, size, "%s%u", word, fld(i, 4, 23) + 1);
    }
    case IF_INDEX_TYPE_VIF:
        return fmt(buf, size, "vif%u", fld(i, 0, 19));
    case IF_INDEX_TYPE_VFC:
        switch (fld(i, 20, 23)) {
        case IF_INDEX_VFC_SUBTYPE_NUM: return fmt(buf, size, "vfc%u", fld(i, 0, 15) + 1);
        case IF_INDEX_VFC_SUBTYPE_PORT_CHANNEL: return fmt(buf, size, "vfc-po%u", fld(i, 0, 11) + 1);
        case IF_INDEX_VFC_SUBTYPE_SLOT_PORT:
            return fmt(buf, size, "vfc%u/%u", fld(i, 15, 19) + 1, fld(i, 8, 14) + 1);
        case IF_INDEX_VFC_SUBTYPE_VETH: return fmt(buf, size, "vfc-veth%u", fld(i, 0, 15) + 1);
        case IF_INDEX_VFC_SUBTYPE_THREE_NUM:
            // The mask applies after one is added, so a stored 255 prints as 0 and not as 256.
            return fmt(buf, size, "vfc%u/%u/%u", (fld(i, 0, 7) + 1) & 0xFF, fld(i, 8, 11) + 1, fld(i, 12, 17) + 1);
        default: return empty(buf, size);
        }
    case IF_INDEX_TYPE_SAT:
        // The subinterface in bits 0-5 is not printed, so a satellite port and its subinterfaces
        // share one name.
        return fmt(buf, size, shortf ? "Eth%u/%u/%u" : "Ethernet%u/%u/%u", fld(i, 16, 23) + 1, fld(i, 12, 15) + 1,
                   fld(i, 6, 11) + 1);
    case IF_INDEX_TYPE_SAT_FIF:
        return fmt(buf, size, fld(i, 21, 23) ? "fif_int%u/%u" : "fif%u/%u", fld(i, 12, 15) + 1, fld(i, 6, 11) + 1);
    case IF_INDEX_TYPE_OVERLAY:
        switch (fld(i, 19, 23)) {
        case IF_INDEX_OVERLAY_TYPE_OVERLAY: return fmt(buf, size, "Overlay%u", fld(i, 0, 15));
        case IF_INDEX_OVERLAY_TYPE_TUNNEL_TE: return fmt(buf, size, "tunnel-te%u", fld(i, 0, 15));
        case IF_INDEX_OVERLAY_TYPE_MTI: return fmt(buf, size, "mti%u", fld(i, 0, 15));
        case IF_INDEX_OVERLAY_TYPE_PEER_ID: return fmt(buf, size, "peer-id%u", fld(i, 0, 15));
        default: return empty(buf, size);
        }
    case IF_INDEX_TYPE_VL3:
        // The printed order is slot, number, port, which is not the order of the bits. The middle
        // value is shown raw while the outer two have one added.
        if (fld(i, 22, 23))
            return fmt(buf, size, shortf ? "repl%u/%u/%u" : "Replicator%u/%u/%u", fld(i, 17, 21) + 1, fld(i, 0, 9),
                       fld(i, 10, 16) + 1);
        return fmt(buf, size, shortf ? "vl3" : "Virtual Layer-3");
    case IF_INDEX_TYPE_GPC:
        return fmt(buf, size, shortf ? "gpc%u:%u" : "Gateway Port-Channel%u:%u", fld(i, 12, 23), fld(i, 0, 11));
    case IF_INDEX_TYPE_HSW_ETH: {
        const char *word = shortf ? "Eth" : "Ethernet";
        unsigned sub = fld(i, 0, 5);
        if (sub)
            return fmt(buf, size, "%s%u/%u.%u", word, fld(i, 14, 23) + 1, fld(i, 6, 13) + 1, sub);
        return fmt(buf, size, "%s%u/%u", word, fld(i, 14, 23) + 1, fld(i, 6, 13) + 1);
    }
    default:
        // A valid kind without a format still gets a distinct, non-empty name, for example
        // 0x26000005 for kind 38.
        return fmt(buf, size, "0x%08x", i);
    }
}

// The number appended to a range name, from its last index; false when the
// kind (or form) has none.
bool range_suffix(if_index_t last, bool shortf, uint32_t *n)
{
    // Reads the last index alone; name_range has already made sure that both ends are of one kind.
    switch (kind_of(last)) {
    case 1: case 2: case 26: {
        // A non-zero subinterface takes precedence, because the range then runs over subinterfaces
        // of a port; otherwise the suffix is the port number as printed.
        uint32_t sub = fld(last, 0, 11);
        *n = sub ? sub : fld(last, 12, 18) + 1;
        return true;
    }
    case IF_INDEX_TYPE_PORT_CHANNEL: {
        uint32_t subtype = fld(last, 20, 21), arg = fld(last, 8, 19), channel = fld(last, 0, 7) + 1;
        if (subtype == 0)
            *n = arg ? arg : channel;
        else if (subtype == 1)
            *n = fld(last, 12, 15) + 1;
        else
            *n = channel;
        return true;
    }
    case IF_INDEX_TYPE_EOBC:
        if (!shortf)
            return false;
        *n = fld(last, 19, 23) + 1;
        return true;
    case IF_INDEX_TYPE_VSAN: case IF_INDEX_TYPE_VLAN:
        *n = fld(last, 0, 11);
        return true;
    case IF_INDEX_TYPE_FCIP: case IF_INDEX_TYPE_FCMPLS_TNNL:
        *n = fld(last, 0, 11) + 1;
        return true;
    case 11: case 12: case 13: case 18: case 33:
        *n = fld(last, 12, 18) + 1;
        return true;
    case IF_INDEX_TYPE_FV:
        *n = fld(last, 0, 13) + 1;
        return true;
    case IF_INDEX_TYPE_IVR_VXE: case IF_INDEX_TYPE_SDM_VXE:
        *n = fld(last, 0, 7);
        return true;
    case IF_INDEX_TYPE_XGFC_IFC:
        *n = fld(last, 0, 3) + 1;
        return true;
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL: {
        // The same choice as for ports: a subinterface range ends in its subinterface number, a
        // channel range in the channel number.
        uint32_t sub = fld(last, 12, 23);
        *n = sub ? sub : fld(last, 0, 11) + 1;
        return true;
    }
    case IF_INDEX_TYPE_TUNNEL:
        *n = fld(last, 0, 15);
        return true;
    case IF_INDEX_TYPE_LVETH:
        if (shortf)
            return false;
        *n = (last & 0xC) ? (last & 0xC) : fld(last, 4, 15) + 1;
        return true;
    case IF_INDEX_TYPE_VETH:
        if (shortf)
            return false;
        *n = fld(last, 0, 3) ? fld(last, 0, 3) : fld(last, 4, 23) + 1;
        return true;
    case IF_INDEX_TYPE_VIF:
        *n = fld(last, 0, 19) + 1;
        return true;
    case IF_INDEX_TYPE_VFC:
        if (shortf) {
            *n = fld(last, 0, 15) + 1;
            return true;
        }
        switch (fld(last, 20, 23)) {
        case IF_INDEX_VFC_SUBTYPE_NUM: *n = fld(last, 0, 15) + 1; break;
        case IF_INDEX_VFC_SUBTYPE_PORT_CHANNEL: *n = fld(last, 0, 11) + 1; break;
        case IF_INDEX_VFC_SUBTYPE_SLOT_PORT: *n = fld(last, 8, 14) + 1; break;
        default: *n = 0; break;
        }
        return true;
    case IF_INDEX_TYPE_SAT:
        *n = fld(last, 0, 5) ? fld(last, 0, 5) : fld(last, 6, 11) + 1;
        return true;
    case IF_INDEX_TYPE_OVERLAY: {
        uint32_t type = fld(last, 19, 23);
        // In short form, types 2 and 3 have no suffix, so such a range prints as the name of its
        // first index.
        bool has = shortf ? (type == 1 || type == 4) : (type >= 1 && type <= 4);
        if (!has)
            return false;
        *n = fld(last, 0, 15);
        return true;
    }
    case IF_INDEX_TYPE_HSW_ETH:
        *n = fld(last, 0, 5) ? fld(last, 0, 5) : fld(last, 6, 13) + 1;
        return true;
    default:
        return false;
    }
}

// Prints the first index in full and then a dash and the last one's final number: 0x01084000 to
// 0x01086000 gives fc2/5-7. The result is the text length, or 0 when no complete name can be
// given.
int name_range(char *buf, size_t size, const if_index_range_t *range, bool shortf)
{
    if (!buf || !size || !range)
        return 0;
    if_index_t first = range->first, last = range->last;
    // Comparing the kinds once here lets range_suffix decode the last index without caring about
    // the first.
    if (!kind_valid(kind_of(first)) || kind_of(first) != kind_of(last))
        return empty(buf, size);
    int n = shortf ? snprintf_if_index_short(buf, size, first) : snprintf_if_index(buf, size, first);
    // A first name that was cut short is wiped, so the caller does not mistake a fragment for a
    // real interface.
    if (n <= 0 || static_cast<size_t>(n) >= size)
        return empty(buf, size);
    // A range of one index prints like that index, without a suffix.
    if (last == first)
        return n;
    uint32_t suffix;
    // The kind has no number to append; the first name stands for the whole range and counts as
    // success.
    if (!range_suffix(last, shortf, &suffix))
        return n;
    // Writing starts on the terminator of the first name. The truncation test above guarantees n <
    // size, so size - n is at least 1.
    int m = fmt(buf + n, size - n, "-%u", suffix);
    // The suffix did not fit. The first name is terminated again, but the 0 tells the caller that
    // the range text is incomplete.
    if (static_cast<size_t>(m) >= size - n) {
        buf[n] = '\0';
        return 0;
    }
    return n + m;
}

// The virtual device context of typed VLAN and tunnel names: the decimal
// value of SYSMGR_VDC_ID, 1 when it is not set; -1 when it cannot be used.
int vdc_context()
{
    const char *s = getenv("SYSMGR_VDC_ID");
    // An unset variable selects context 1, so VLAN 100 then parses to 0x09010064.
    if (!s)
        return 1;
    long v = strtol(s, nullptr, 10);
    // The context goes into an index shifted by 16, just below the kind bits. 256 would carry into
    // bit 24 and change the kind, hence the limit of 255.
    if (v < 0 || v > 255)
        return -1;
    return static_cast<int>(v);
}

// Both bounds belong to the interval.
inline bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Coordinates handed to an encoder must fit its 16-bit parameters, or a
// large number would alias a small one.
inline bool fits16(int32_t v) { return in(v, 0, 0xFFFF); }

}  // namespace

// A non-zero answer means that the database has no entry; the callers then use the native name or
// leave the index unset.
int if_db_ifindex2str_wrapper(if_index_t, char *, size_t) { return 7; }
int if_db_str2ifindex_wrapper(const char *, if_index_t *) { return 7; }

// Fills buf from the database for Fibre Channel ports and returns the length, or 0 for no entry. 0
// is the signal for the callers to format the name themselves.
int snprintf_if_index_from_if_db(char *buf, size_t size, if_index_t i)
{
    // Cleared before the lookup, so that the later test of buf[0] cannot read text left over from
    // an earlier use.
    empty(buf, size);
    if (!buf || !size || kind_of(i) != IF_INDEX_TYPE_PHY_FC)
        return 0;
    if (if_db_ifindex2str_wrapper(i, buf, size) != 0 || !buf[0])
        return 0;
    size_t n = 0;
    // The count is bounded by size as well as by the terminator, so a name that fills the whole
    // buffer does not lead to a read past its end.
    while (n < size && buf[n])
        n++;
    return static_cast<int>(n);
}

int snprintf_if_index_native(char *buf, size_t size, if_index_t i) { return name_native(buf, size, i, false); }
int snprintf_if_index_short_native(char *buf, size_t size, if_index_t i) { return name_native(buf, size, i, true); }

// A database name wins over the generated one. Callers that need the generated form regardless of
// the database should use snprintf_if_index_native.
int snprintf_if_index(char *buf, size_t size, if_index_t i)
{
    int n = snprintf_if_index_from_if_db(buf, size, i);
    return n ? n : snprintf_if_index_native(buf, size, i);
}
// No size is passed, so the caller's buffer must have room for IF_INDEX_NAME_SIZE bytes.
int sprintf_if_index(char *buf, if_index_t i) { return snprintf_if_index(buf, IF_INDEX_NAME_SIZE, i); }

int snprintf_if_index_short(char *buf, size_t size, if_index_t i)
{
    int n = snprintf_if_index_from_if_db(buf, size, i);
    return n ? n : snprintf_if_index_short_native(buf, size, i);
}
int sprintf_if_index_short(char *buf, if_index_t i) { return snprintf_if_index_short(buf, IF_INDEX_NAME_SIZE, i); }

// Gives port-channel subtypes and inband indexes a more telling text than the ordinary name; all
// other indexes, plain port channels included, fall through to snprintf_if_index.
int snprintf_if_index_internal(char *buf, size_t size, if_index_t i)
{
    uint8_t t = kind_of(i);
    if (t == IF_INDEX_TYPE_PORT_CHANNEL) {
        unsigned subtype = fld(i, 20, 21), channel = fld(i, 0, 7) + 1;
        if (subtype == 1) {
            // Preset to 0 because the decoders' status is not looked at; if one of them fails, the
            // text still prints a defined number.
            uint16_t slot = 0;
            uint8_t port = 0;
            if_index_get_slot(i, &slot);
            if_index_get_port(i, &port);
            return fmt(buf, size, "xgfc %u/%u/%u", channel, slot + 1u, port + 1u);
        }
        // Prints channel, subtype and argument in the order in which a typed ipc name takes them.
        if (subtype == 2 || subtype == 3)
            return fmt(buf, size, "ipc %u/%u/%u", channel, subtype, fld(i, 8, 19));
    } else if (t == IF_INDEX_TYPE_INBAND) {
        static const char *const location[] = {"", "", "(L)", "(R)", "(LC)"};
        static const char *const priority[] = {"", "(high)", "(low)", "(drop)"};
        // Bits 19-23 pick the location text and 12-18 the queue text. 0x06081000 has 1 in both, an
        // empty location and the high queue, and prints as sup-fc (high).
        unsigned sup = fld(i, 19, 23), queue = fld(i, 12, 18);
        // The fields can hold up to 31 and 127, far more than the tables have entries, so both are
        // tested before indexing.
        const char *loc = sup < 5 ? location[sup] : "";
        const char *pri = queue < 4 ? priority[queue] : "";
        if (sup == 4)
            return fmt(buf, size, "lc-eth(%u) %s", fld(i, 4, 11) + 1, pri);
        return fmt(buf, size, "sup-fc%s %s", loc, pri);
    }
    return snprintf_if_index(buf, size, i);
}
int sprintf_if_index_internal(char *buf, if_index_t i)
{
    return snprintf_if_index_internal(buf, IF_INDEX_NAME_SIZE, i);
}

int snprintf_if_index_range(char *buf, size_t size, const if_index_range_t *range)
{
    return name_range(buf, size, range, false);
}
int snprintf_if_index_range_short(char *buf, size_t size, const if_index_range_t *range)
{
    return name_range(buf, size, range, true);
}

// ---- parsing

namespace {

// Slot and port (1-32, 1-128) of a kind; an index only for coordinates in range.
int slot_port(const int32_t *c, if_index_t *out, uint8_t kind)
{
    // Typed numbers start at 1 and the fields at 0. With kind 1, the pair 2 and 5 becomes
    // 0x01000000 | 1 << 19 | 4 << 12 = 0x01084000.
    if (in(c[0], 1, 32) && in(c[1], 1, 128))
        *out = uint32_t(kind) << 24 | uint32_t(c[0] - 1) << 19 | uint32_t(c[1] - 1) << 12;
    // 1 says that the type and its number count were right, not that an index was stored.
    return 1;
}

// Lies outside the answers 0 and 1, so the caller can tell a type that is not handled here from
// one with a wrong number count.
constexpr int NOT_FABRIC = -1;

// The storage and service interfaces (Fibre Channel, VSANs, iSCSI, FCIP,
// virtual FC, the service and accelerator ports): the answer, NOT_FABRIC
// for another type.
int fabric_coordinates(int type, int32_t *c, int count, if_index_t *out)
{
    if_index_t v;
    // Within each case, a wrong count of numbers answers 0, while numbers out of bounds answer 1
    // and leave *out as it was.
    switch (type) {
    case IF_TYPE_FC:
        return count == 2 ? slot_port(c, out, IF_INDEX_TYPE_PHY_FC) : 0;
    case IF_TYPE_VSAN:
        if (count != 1)
            return 0;
        // Slot 31 marks the plain VSAN form. fits16 runs first, so a negative number cannot turn
        // into a huge unsigned one at the call.
        if (fits16(c[0]) && if_index_vsan_port_cli_init(&v, 31, 0, c[0]) == IF_INDEX_OK)
            *out = v;
        return 1;
    case IF_TYPE_ISCSI:
        return count == 2 ? slot_port(c, out, IF_INDEX_TYPE_ISCSI) : 0;
    case IF_TYPE_CPP:
        if (count != 3)
            return 0;
        if (fits16(c[0]) && fits16(c[1]) && fits16(c[2]) &&
            if_index_vsan_port_cli_init(&v, c[0], c[1], c[2]) == IF_INDEX_OK)
            *out = v;
        return 1;
    case IF_TYPE_FCIP:
        if (count != 1)
            return 0;
        // The number is stored minus one: fcip5 becomes 0x0A000004.
        if (in(c[0], 1, 255))
            *out = 0x0A000000u | uint32_t(c[0] - 1);
        return 1;
    case IF_TYPE_FA:
        return count == 2 ? slot_port(c, out, IF_INDEX_TYPE_FAPORT) : 0;
    case IF_TYPE_SVC:
        return count == 2 ? slot_port(c, out, IF_INDEX_TYPE_OMBREL) : 0;
    case IF_TYPE_SUP_FC:
        // The interface exists once, so the type takes no number and maps to a fixed index.
        if (count != 0)
            return 0;
        *out = 0x06081000u;
        return 1;
    case IF_TYPE_FC_TUNNEL:
        if (count != 1)
            return 0;
        if (in(c[0], 1, 255))
            *out = 0x0F000000u | uint32_t(c[0] - 1);
        return 1;
    case IF_TYPE_ENCRYPT:
        return count == 2 ? slot_port(c, out, IF_INDEX_TYPE_ENCRYPT) : 0;
    case IF_TYPE_VFC:
        // The count of numbers chooses the subtype: one for a plain number, two for slot and port,
        // three for the three-number form.
        if (count == 1) {
            if (in(c[0], 1, 61441))
                *out = 0x1E000000u | uint32_t(c[0] - 1);
        } else if (count == 2) {
            if (fits16(c[0]) && fits16(c[1]) && if_index_vfc_slot_port_cli_init(&v, c[0], c[1]) == IF_INDEX_OK)
                *out = v;
        } else if (count == 3) {
            if (fits16(c[0]) && fits16(c[1]) && fits16(c[2]) &&
                if_index_vfc_three_num_cli_init(&v, c[0], c[1], c[2]) == IF_INDEX_OK)
                *out = v;
        } else {
            return 0;
        }
        return 1;
    case IF_TYPE_ACCEL:
        return count == 2 ? slot_port(c, out, IF_INDEX_TYPE_ACCEL) : 0;
    case IF_TYPE_VFC_VETH:
        if (count != 1)
            return 0;
        if (in(c[0], 1, 61441))
            *out = 0x1E300000u | uint32_t(c[0] - 1);
        return 1;
    case IF_TYPE_VFC_PORT_CHANNEL:
        if (count != 1)
            return 0;
        // The base joins kind 30 with subtype 1, and the upper bound matches the 12-bit channel
        // field: channel 4096 is stored as 0xFFF.
        if (in(c[0], 1, 4096))
            *out = 0x1E100000u | uint32_t(c[0] - 1);
        return 1;
    default:
        return NOT_FABRIC;
    }
}

// The Ethernet, port-channel, virtual Ethernet, tunnel, VLAN and other
// interfaces: the answer, 0 for another type.
int ethernet_coordinates(int type, int32_t *c, int count, if_index_t *out)
{
    if_index_t v;
    switch (type) {
    case IF_TYPE_GIGABITETHERNET:
        if (count < 2)
            return 0;
        // Writes into the caller's array, so it must be modifiable and have room for three
        // elements even when two numbers are passed.
        if (count != 3)
            c[2] = 0;
        if (fits16(c[0]) && fits16(c[1]) && fits16(c[2]) &&
            if_index_phy_eth_port_cli_init(&v, c[0], c[1], c[2], c[2]) == IF_INDEX_OK)
            *out = v;
        return 1;
    case IF_TYPE_PORT_CHANNEL:
    case IF_TYPE_SAN_PORT_CHANNEL:
        if (count != 1 && count != 2)
            return 0;
        // The array must have a second element here too, although one number was given; 0 stands
        // for no subinterface.
        if (count == 1)
            c[1] = 0;
        // 256 is the limit of the 8-bit channel field and 4095 that of the argument. 10.3 gives
        // 0x04000000 | 9 | 3 << 8 = 0x04000309.
        if (in(c[0], 1, 256) && in(c[1], 0, 4095))
            *out = 0x04000000u | uint32_t(c[0] - 1) | uint32_t(c[1]) << 8;
        return 1;
    case IF_TYPE_MGMT:
        // Management numbers are stored as typed, without taking one off, so mgmt 0 is 0x05000000.
        // A count other than one or two still answers 1, with no index stored.
        if (count == 1 && in(c[0], 0, 31))
            *out = 0x05000000u | uint32_t(c[0]) << 19;
        else if (count == 2 && in(c[0], 0, 31) && in(c[1], 0, 127))
            *out = 0x05000000u | uint32_t(c[0]) << 19 | uint32_t(c[1]) << 12;
        return 1;
    case IF_TYPE_FV:
        if (count != 3)
            return 0;
        // The highest port, 16383, is stored as 16382, the same bound that the range functions
        // apply to this field.
        if (in(c[0], 1, 32) && in(c[1], 1, 32) && in(c[2], 1, 16383))
            *out = 0x0E000000u | uint32_t(c[0] - 1) << 19 | uint32_t(c[1] - 1) << 14 | uint32_t(c[2] - 1);
        return 1;
    case IF_TYPE_IPC:
        if (count != 3)
            return 0;
        // The order is channel, subtype, argument, and just the channel is reduced by one: ipc
        // 3/2/7 becomes 0x04000000 | 2 << 20 | 7 << 8 | 2 = 0x04200702.
        if (in(c[0], 1, 256) && in(c[1], 0, 3) && in(c[2], 0, 4095))
            *out = 0x04000000u | uint32_t(c[1]) << 20 | uint32_t(c[2]) << 8 | uint32_t(c[0] - 1);
        return 1;
    case IF_TYPE_LOOPBACK:
        if (count != 1)
            return 0;
        if (in(c[0], 0, 1023))
            *out = IF_INDEX_LOOPBACK_BASE | uint32_t(c[0]);
        return 1;
    case IF_TYPE_VLAN: {
        if (count != 1)
            return 0;
        int vdc = vdc_context();
        // VLANs 0 and 4095 are refused, as IEEE 802.1Q reserves both. An unusable context has the
        // same effect as a bad number: the answer is 1 and no index is stored.
        if (vdc >= 0 && in(c[0], 1, 4094))
            *out = 0x09000000u | uint32_t(vdc) << 16 | uint32_t(c[0]);
        return 1;
    }
    case IF_TYPE_BAY:
    case IF_TYPE_EXT: {
        char text[32];
        snprintf(text, sizeof text, type == IF_TYPE_BAY ? "bay%d" : "ext%d", c[0]);
        if (if_db_str2ifindex_wrapper(text, &v) == 0)
            *out = v;
        return 1;
    }
    case IF_TYPE_ETHERNET_PORT_CHANNEL:
        if (count != 1 && count != 2)
            return 0;
        if (count == 1)
            c[1] = 0;
        // Wider than kind 4: 4096 channels fit the 12-bit field. 10.5 becomes 0x16005009.
        if (in(c[0], 1, 4096) && in(c[1], 0, 4095))
            *out = 0x16000000u | uint32_t(c[0] - 1) | uint32_t(c[1]) << 12;
        return 1;
    case IF_TYPE_TUNNEL: {
        if (count != 1)
            return 0;
        int vdc = vdc_context();
        // Tunnel numbers start at 0 and are stored unchanged; with context 1, tunnel 7 is
        // 0x18010007.
        if (vdc >= 0 && in(c[0], 0, 0xFFFF))
            *out = 0x18000000u | uint32_t(vdc) << 16 | uint32_t(c[0]);
        return 1;
    }
    case IF_TYPE_ETHERNET:
    case IF_TYPE_HSW_ETHERNET: {
        if (count < 2)
            return 0;
        // Taken into a local instead of being written back, so this case needs no spare element in
        // the caller's array.
        int32_t sub = count == 3 ? c[2] : 0;
        // Unlike most types, a bad number here answers 0, so for Ethernet a 1 does mean that *out
        // was set.
        if (!fits16(c[0]) || !fits16(c[1]) || !fits16(sub) ||
            if_index_hsw_eth_cli_init(&v, c[0], c[1], sub) != IF_INDEX_OK)
            return 0;
        *out = v;
        return 1;
    }
    case IF_TYPE_VETHERNET:
        if (count != 1)
            return 0;
        // Number 0x100000 is stored as 0xFFFFF and just fills the 20-bit field. The name parser
        // skips this type, so it is reached by callers that pass coordinates themselves.
        if (in(c[0], 1, 0x100000))
            *out = 0x1D000000u | uint32_t(c[0] - 1);
        return 1;
    case IF_TYPE_REMOTE_ETHERNET: {
        if (count < 3)
            return 0;
        int32_t sub = count == 4 ? c[3] : 0;
        if (fits16(c[0]) && fits16(c[1]) && fits16(c[2]) && fits16(sub) &&
            if_index_sat_phy_eth_port_cli_init(&v, c[0], c[1], c[2], sub) == IF_INDEX_OK)
            *out = v;
        return 1;
    }
    case IF_TYPE_OVERLAY:
    case IF_TYPE_TUNNEL_TE:
    case IF_TYPE_MTI: {
        if (count != 1)
            return 0;
        // Each base is kind 34 with the port type at bit 19: types 1, 2 and 3 add 0x080000,
        // 0x100000 and 0x180000.
        uint32_t base = type == IF_TYPE_OVERLAY ? 0x22080000u : type == IF_TYPE_TUNNEL_TE ? 0x22100000u : 0x22180000u;
        if (in(c[0], 0, 65503))
            *out = base | uint32_t(c[0]);
        return 1;
    }
    case IF_TYPE_LVETH: {
        if (count < 2)
            return 0;
        int32_t sub = count == 3 ? c[2] : 0;
        if (fits16(c[0]) && fits16(c[1]) && fits16(sub) &&
            if_index_lveth_cli_init(&v, c[0], c[1], sub) == IF_INDEX_OK)
            *out = v;
        return 1;
    }
    case IF_TYPE_VETH: {
        if (count < 1)
            return 0;
        int32_t sub = count == 2 ? c[1] : 0;
        // Also answers 0 for a bad number. The subinterface has four bits; 5.2 becomes 0x1C000000
        // | 4 << 4 | 2 = 0x1C000042.
        if (!in(c[0], 1, 0x100000) || !in(sub, 0, 15))
            return 0;
        *out = 0x1C000000u | uint32_t(c[0] - 1) << 4 | uint32_t(sub);
        return 1;
    }
    case IF_TYPE_CONTROL:
        if (count == 1 && in(c[0], 0, 31))
            *out = 0x07000000u | uint32_t(c[0]) << 19;
        else if (count == 2 && in(c[0], 0, 31) && in(c[1], 0, 127))
            *out = 0x07000000u | uint32_t(c[0]) << 19;
        return 1;
    default:
        return 0;
    }
}

}  // namespace

// Encodes already split numbers. 0 means an unknown type or a wrong count, 1 a recognised form,
// but for most types 1 does not prove that *out was written. The array c may be modified and must
// have at least three elements.
int vsh_interface_coordinates_to_ifindex(int type, int32_t *c, int count, if_index_t *out)
{
    if (!c || !out || count < 0)
        return 0;
    // The storage types are tried first, and the second encoder runs only on NOT_FABRIC. A 0 from
    // the first is final, since the type was known and the count was wrong.
    const int r = fabric_coordinates(type, c, count, out);
    return r != NOT_FABRIC ? r : ethernet_coordinates(type, c, count, out);
}

int vsh_interface_name_to_ifindex(const char *text, if_index_t *out)
{
    if (!text || !out)
        return 0;
    while (*text == ' ' || *text == '\t')
        text++;
    // Compared as a whole before the table is searched, because the null type has no case in the
    // coordinate encoders.
    if (strcasecmp(text, "null0") == 0) {
        *out = IF_INDEX_NULL_INTERFACE;
        return 1;
    }
    int type = -1;
    size_t wlen = 0;
    // The first entry that begins the text wins, without regard to case. Order therefore matters:
    // ethernet-port-channel has to stand before ethernet, or the shorter word would take its text.
    for (int t = 0; t < IF_TYPE_NUM; t++) {
        // Without this skip, vethernet5 would match the long word and become a kind 29 index.
        // Skipped, it matches veth and becomes kind 28, the kind that name_native prints as
        // Vethernet.
        if (t == IF_TYPE_VETHERNET)
            continue;
        size_t n = strlen(interface_type_names[t]);
        if (strncasecmp(text, interface_type_names[t], n) == 0) {
            type = t;
            wlen = n;
            break;
        }
    }
    if (type < 0)
        return 0;
    // Zeroed so that coordinates which were not typed have a defined value.
    int32_t coords[IF_INDEX_MAX_NUMBERS] = {};
    int count = 0;
    const char *p = text + wlen;
    // Passes over the rest of the word and any blanks, so an entry may be shorter than what is
    // typed: fa also accepts faport 1/2.
    while (*p && !isdigit(static_cast<unsigned char>(*p)))
        p++;
    while (*p) {
        // Stops at the first range or list sign after a number, so fc1/2-5 yields 1 and 2 and
        // names the first port. The count test leaves a dash before the first number, as in a
        // hyphenated word, without effect; it also means that p[-1] is inside the text.
        if (count > 0 && (p[-1] == ',' || p[-1] == '-'))
            break;
        if (count == IF_INDEX_MAX_NUMBERS)
            return 0;
        int64_t v = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            // v stops growing once it is above INT32_MAX, so any length of digits fits in 64 bits
            // while the loop still consumes them all.
            if (v <= INT32_MAX)
                v = v * 10 + (*p - '0');
            p++;
        }
        // Too large a number is clamped and not wrapped, so it stays above the limits checked by
        // the encoders instead of posing as a small valid one.
        coords[count++] = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
        // Any run of other characters separates numbers, so slash, dot and colon are alike and the
        // position of a number alone gives its meaning.
        while (*p && !isdigit(static_cast<unsigned char>(*p)))
            p++;
    }
    return vsh_interface_coordinates_to_ifindex(type, coords, count, out);
}

// ---- ranges

namespace {

// Both ends (and a current index) valid and of one kind.
int range_check(if_index_t first, if_index_t last)
{
    // Validity is tested before equality, so a bad kind at either end is reported as such and not
    // as a mismatched pair.
    if (!kind_valid(kind_of(first)) || !kind_valid(kind_of(last)))
        return IF_INDEX_ERR_INVALID_TYPE;
    return kind_of(first) == kind_of(last) ? IF_INDEX_OK : IF_INDEX_ERR_RANGE;
}

constexpr int ERR = IF_INDEX_ERR_RANGE;

// Counts both ends: ports 4 to 6 give 3. The reversed case has to be caught first, since the
// unsigned difference would wrap to a huge count.
inline int count_span(uint32_t lo, uint32_t hi, uint32_t *count)
{
    if (hi < lo)
        return ERR;
    *count = hi - lo + 1;
    return IF_INDEX_OK;
}

// Kinds whose ports are stepped within one slot: the slot bound of the kind.
int port_kind_max_slot(uint8_t t)
{
    // The bounds are for 0-based slots. -1 doubles as the answer that the kind is not stepped by
    // port, which sends the callers on to their own switch.
    switch (t) {
    case 1: case 2: case 11: case 26: return 31;
    case IF_INDEX_TYPE_HSW_ETH: return 514;
    default: return -1;
    }
}

// Port-channel helpers for kinds 4 and 22: channel and argument fields.
inline uint32_t pc_channel(if_index_t i)
{
    // Kind 4 has an 8-bit channel field and kind 22 a 12-bit one; these helpers hide that, so the
    // range code can treat both kinds alike.
    return kind_of(i) == IF_INDEX_TYPE_PORT_CHANNEL ? fld(i, 0, 7) : fld(i, 0, 11);
}
inline uint32_t pc_arg(if_index_t i)
{
    return kind_of(i) == IF_INDEX_TYPE_PORT_CHANNEL ? fld(i, 8, 19) : fld(i, 12, 23);
}
inline uint32_t pc_subtype(if_index_t i) { return fld(i, 20, 21); }
inline if_index_t pc_with_channel(if_index_t i, uint32_t channel)
{
    uint32_t mask = kind_of(i) == IF_INDEX_TYPE_PORT_CHANNEL ? 0xFFu : 0xFFFu;
    // Bits beyond the channel field are cut off, so a channel must be checked against the range
    // before it comes here.
    return (i & ~mask) | (channel & mask);
}
inline if_index_t pc_with_arg(if_index_t i, uint32_t arg)
{
    unsigned shift = kind_of(i) == IF_INDEX_TYPE_PORT_CHANNEL ? 8 : 12;
    return (i & ~(0xFFFu << shift)) | (arg & 0xFFFu) << shift;
}

// A satellite range covers ports of one satellite in module field 0; the satellite field value 255
// is refused. The caller still has to compare the ports.
int sat_range_ok(if_index_t a, if_index_t b)
{
    return fld(a, 16, 23) == fld(b, 16, 23) && fld(a, 16, 23) != 255 && fld(a, 12, 15) == 0 && fld(b, 12, 15) == 0;
}

}  // namespace

// Counts the indexes from first to last, both included: 0x01084000 to 0x01086000, ports 5 to 7,
// gives 3. After the null test the count is set to 0, so it is defined on every error.
int if_index_get_num_ports_in_if_index_range(if_index_t first, if_index_t last, uint32_t *count)
{
    if (!count)
        return ERR;
    *count = 0;
    int rc = range_check(first, last);
    if (rc)
        return rc;
    // A single index counts as 1 for any valid kind, even one that the switch below would refuse.
    if (first == last) {
        *count = 1;
        return IF_INDEX_OK;
    }
    uint8_t t = kind_of(first);
    int max_slot = port_kind_max_slot(t);
    if (max_slot >= 0) {
        uint16_t s1 = 0, s2 = 0;
        uint8_t p1 = 0, p2 = 0;
        // A non-zero decoder status ends the count as well; ports can be subtracted only when both
        // ends lie in one slot.
        if (if_index_get_slot(first, &s1) || if_index_get_slot(last, &s2) || s1 != s2 || s1 > max_slot)
            return ERR;
        if_index_get_port(first, &p1);
        if_index_get_port(last, &p2);
        return count_span(p1, p2, count);
    }
    switch (t) {
    case IF_INDEX_TYPE_PORT_CHANNEL:
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL:
        if (pc_subtype(first) != pc_subtype(last) || pc_arg(last) < pc_arg(first) ||
            pc_channel(last) < pc_channel(first))
            return ERR;
        // Two forms are allowed: subinterfaces of one channel, or whole channels. Here both ends
        // must name the same channel, and the arguments are counted.
        if (pc_arg(first) && pc_subtype(first) == 0) {
            if (pc_channel(first) != pc_channel(last))
                return ERR;
            return count_span(pc_arg(first), pc_arg(last), count);
        }
        // The first index has no argument but the last one does, a mix of main interface and
        // subinterface that has no meaningful count.
        if (pc_arg(last))
            return ERR;
        return count_span(pc_channel(first), pc_channel(last), count);
    case IF_INDEX_TYPE_VLAN:
    case IF_INDEX_TYPE_FCIP:
    case IF_INDEX_TYPE_FCMPLS_TNNL:
        return count_span(fld(first, 0, 11), fld(last, 0, 11), count);
    case IF_INDEX_TYPE_FV:
        if (fld(first, 19, 23) != fld(last, 19, 23) || fld(first, 19, 23) > 30)
            return ERR;
        return count_span(fld(first, 0, 13), fld(last, 0, 13), count);
    case IF_INDEX_TYPE_VETH:
        return count_span(fld(first, 4, 23), fld(last, 4, 23), count);
    case IF_INDEX_TYPE_VIF:
    case IF_INDEX_TYPE_VFC: {
        // Exclusive limits on the stored number: the full 20 bits for vif, but 0xF000 for vfc,
        // below what its 16-bit field can hold.
        uint32_t a = 0, b = 0, limit = t == IF_INDEX_TYPE_VIF ? 0x100000 : 61440;
        if_index_server_interface_get_sif_num(first, &a);
        if_index_server_interface_get_sif_num(last, &b);
        if (a >= limit || b >= limit)
            return ERR;
        return count_span(a, b, count);
    }
    case IF_INDEX_TYPE_SAT:
        if (!sat_range_ok(first, last))
            return ERR;
        return count_span(fld(first, 6, 11), fld(last, 6, 11), count);
    case IF_INDEX_TYPE_OVERLAY:
        return count_span(fld(first, 0, 15), fld(last, 0, 15), count);
    default:
        return ERR;
    }
}

// Returns the index n places after the first, with n counted from 0. For ports 5 to 7, n = 1 gives
// port 6 and n = 3 is IF_INDEX_ERR_RANGE, with *out not written.
int if_index_get_if_index_in_range(if_index_t first, if_index_t last, if_index_t *out, uint32_t n)
{
    if (!out)
        return ERR;
    int rc = range_check(first, last);
    if (rc)
        return rc;
    // Lets a single index be fetched for any valid kind, matching the count of 1 given above for
    // such a range.
    if (n == 0 && first == last) {
        *out = first;
        return IF_INDEX_OK;
    }
    uint8_t t = kind_of(first);
    // 64 bits wide so that start plus n cannot wrap. In 32 bits, port 4 plus 0xFFFFFFFF would come
    // out as 3 and slip under the last port.
    uint64_t v;
    int max_slot = port_kind_max_slot(t);
    if (max_slot >= 0) {
        uint16_t s1 = 0, s2 = 0;
        uint8_t p1 = 0, p2 = 0;
        if (if_index_get_slot(first, &s1) || if_index_get_slot(last, &s2) || s1 != s2 || s1 > max_slot)
            return ERR;
        if_index_get_port(first, &p1);
        if_index_get_port(last, &p2);
        v = uint64_t(p1) + n;
        if (v > p2)
            return ERR;
        // This kind is rebuilt from slot and port, which drops the subinterface; the others
        // replace the port field in first and keep its low bits.
        if (t == IF_INDEX_TYPE_HSW_ETH)
            *out = 0x25000000u | uint32_t(s1) << 14 | uint32_t(v) << 6;
        else if (v < 128)
            *out = (first & ~(0x7Fu << 12)) | uint32_t(v) << 12;
        else
            return ERR;
        return IF_INDEX_OK;
    }
    switch (t) {
    case IF_INDEX_TYPE_PORT_CHANNEL:
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL:
        // Whole channels are stepped unless both the subtype is 0 and an end has a subinterface.
        if (pc_subtype(first) != 0 || (!pc_arg(first) && !pc_arg(last))) {
            v = uint64_t(pc_channel(first)) + n;
            if (v > pc_channel(last) || v > 4095)
                return ERR;
            *out = pc_with_channel(first, uint32_t(v));
            return IF_INDEX_OK;
        }
        // With a subinterface at one end, the first must have one too and both must belong to one
        // channel.
        if (!pc_arg(first) || pc_channel(first) != pc_channel(last))
            return ERR;
        v = uint64_t(pc_arg(first)) + n;
        if (v > pc_arg(last))
            return ERR;
        *out = pc_with_arg(first, uint32_t(v));
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_VLAN:
        v = uint64_t(fld(first, 0, 11)) + n;
        // The limit is the last VLAN's 12-bit number; the result takes its higher bits, and with
        // them the device context, from first.
        if (v > fld(last, 0, 11))
            return ERR;
        *out = (first & ~0xFFFu) | uint32_t(v);
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_FCIP:
    case IF_INDEX_TYPE_FCMPLS_TNNL:
        v = uint64_t(fld(first, 0, 11)) + n;
        if (v > fld(last, 0, 11) || v >= 256)
            return ERR;
        *out = (first & ~0xFFFu) | uint32_t(v);
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_FV:
        if (fld(first, 19, 23) != fld(last, 19, 23) || fld(first, 19, 23) > 30)
            return ERR;
        v = uint64_t(fld(first, 0, 13)) + n;
        if (v > fld(last, 0, 13) || v > 16382)
            return ERR;
        *out = (first & ~0x3FFFu) | uint32_t(v);
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_VETH:
        v = uint64_t(fld(first, 4, 23)) + n;
        if (v > 0xFFFFF)
            return ERR;
        *out = (first & ~0xFFFFF0u) | uint32_t(v) << 4;
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_VIF:
        if (fld(first, 0, 19) > 0xFFFFF || fld(last, 0, 19) > 0xFFFFF)
            return ERR;
        v = uint64_t(fld(first, 0, 19)) + n;
        if (v > fld(last, 0, 19))
            return ERR;
        *out = (first & ~0xFFFFFu) | uint32_t(v);
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_VFC:
        // The subtype of the first index decides which field is stepped, since each subtype keeps
        // its number in other bits.
        switch (fld(first, 20, 23)) {
        case IF_INDEX_VFC_SUBTYPE_PORT_CHANNEL:
            v = uint64_t(fld(first, 0, 11)) + n;
            if (v > fld(last, 0, 11) || v > 4095)
                return ERR;
            *out = (first & ~0xFFFu) | uint32_t(v);
            return IF_INDEX_OK;
        case IF_INDEX_VFC_SUBTYPE_NUM:
            if (fld(first, 0, 15) > 0xEFFF || fld(last, 0, 15) > 0xEFFF)
                return ERR;
            v = uint64_t(fld(first, 0, 15)) + n;
            if (v > fld(last, 0, 15))
                return ERR;
            *out = (first & ~0xFFFFu) | uint32_t(v);
            return IF_INDEX_OK;
        case IF_INDEX_VFC_SUBTYPE_SLOT_PORT:
            if (fld(first, 15, 19) != fld(last, 15, 19))
                return ERR;
            v = uint64_t(fld(first, 8, 14)) + n;
            if (v > fld(last, 8, 14) || v >= 128)
                return ERR;
            *out = (first & ~(0x7Fu << 8)) | uint32_t(v) << 8;
            return IF_INDEX_OK;
        default:
            return IF_INDEX_OK;
        }
    case IF_INDEX_TYPE_SAT:
        if (!sat_range_ok(first, last))
            return ERR;
        v = uint64_t(fld(first, 6, 11)) + n;
        if (v > fld(last, 6, 11))
            return ERR;
        *out = (first & ~(0x3Fu << 6)) | uint32_t(v) << 6;
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_OVERLAY:
        v = uint64_t(fld(first, 0, 15)) + n;
        if (v > fld(last, 0, 15))
            return ERR;
        *out = (first & ~0xFFFFu) | uint32_t(v);
        return IF_INDEX_OK;
    default:
        return ERR;
    }
}

namespace {

// Far outside the status codes, so it cannot be taken for a real result.
constexpr int NOT_PHYSICAL = 1 << 30;

// The slot field lo..hi is one in first, last and current, and at most max.
bool same_slots(if_index_t first, if_index_t last, if_index_t current, unsigned lo, unsigned hi, uint32_t max)
{
    // Comparing with current as well stops a walk that was handed a position from another slot.
    uint32_t s = fld(first, lo, hi);
    return s == fld(last, lo, hi) && s == fld(current, lo, hi) && s <= max;
}

// The next index of a slot-and-port kind, an Ethernet port, a port
// channel or a satellite port (t: the kind): IF_INDEX_OK or the error,
// NOT_PHYSICAL for another kind.
int next_physical(uint8_t t, if_index_t first, if_index_t last, if_index_t current, if_index_t *next)
{
    uint32_t v;
    switch (t) {
    case 1: case 2: case 11: case 12: case 18: case 33:
        // Stored slot 31 is refused for the ombrel kind and accepted for the others in this case.
        if (!same_slots(first, last, current, 19, 23, t == IF_INDEX_TYPE_OMBREL ? 30 : 31))
            return ERR;
        v = fld(current, 12, 18) + 1;
        // The second test guards the 7-bit field: 128 would carry into the slot bits when it is
        // shifted back in.
        if (v > fld(last, 12, 18) || v >= 128)
            return ERR;
        *next = (current & ~(0x7Fu << 12)) | v << 12;
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_PHY_ETHERNET:
        if (!same_slots(first, last, current, 19, 23, 31))
            return ERR;
        // A current index with a subinterface walks the subinterfaces of its port; without one,
        // the walk goes from port to port.
        if (fld(current, 0, 11)) {
            v = fld(current, 0, 11) + 1;
            if (v > fld(last, 0, 11) || v > 4095)
                return ERR;
            *next = (current & ~0xFFFu) | v;
            return IF_INDEX_OK;
        }
        v = fld(current, 12, 18) + 1;
        if (v > fld(last, 12, 18) || v >= 128)
            return ERR;
        *next = (current & ~0x7FFFFu) | v << 12;
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_HSW_ETH:
        if (!same_slots(first, last, current, 14, 23, 514))
            return ERR;
        v = fld(current, 6, 13) + 1;
        if (v > fld(last, 6, 13))
            return ERR;
        *next = (current & ~0x3FFFu) | v << 6;
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_FV:
        if (!same_slots(first, last, current, 19, 23, 30))
            return ERR;
        v = fld(current, 0, 13) + 1;
        if (v > fld(last, 0, 13) || v > 16382)
            return ERR;
        *next = (current & ~0x3FFFu) | v;
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_PORT_CHANNEL:
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL:
        // Without an argument, or with another subtype, the walk moves over whole channels, and
        // neither end may then carry an argument.
        if (!pc_arg(current) || pc_subtype(current) != 0) {
            if (pc_arg(first) || pc_arg(last))
                return ERR;
            v = pc_channel(current) + 1;
            if (v > pc_channel(last))
                return ERR;
            *next = pc_with_channel(current, v);
            return IF_INDEX_OK;
        }
        // Subinterfaces are walked inside one channel, so all three indexes have to agree on it.
        if (pc_channel(first) != pc_channel(current) || pc_channel(last) != pc_channel(current))
            return ERR;
        v = pc_arg(current) + 1;
        if (v > pc_arg(last))
            return ERR;
        *next = pc_with_arg(current, v);
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_SAT:
        // Two calls with first as the common partner tie last and current to the same satellite
        // and to module field 0.
        if (!sat_range_ok(first, last) || !sat_range_ok(first, current))
            return ERR;
        if (fld(current, 0, 5)) {
            v = fld(current, 0, 5) + 1;
            if (v > fld(last, 0, 5) || v > 63)
                return ERR;
            *next = (current & ~0x3Fu) | v;
            return IF_INDEX_OK;
        }
        v = fld(current, 6, 11) + 1;
        if (v > fld(last, 6, 11))
            return ERR;
        *next = (current & ~0xFFFu) | v << 6;
        return IF_INDEX_OK;
    default:
        return NOT_PHYSICAL;
    }
}

// The next index of a numbered logical kind: VLANs, tunnels, virtual
// Ethernet and FC, overlays (t: the kind): IF_INDEX_OK or the error.
int next_logical(uint8_t t, if_index_t first, if_index_t last, if_index_t current, if_index_t *next)
{
    uint32_t v;
    switch (t) {
    case IF_INDEX_TYPE_VLAN:
        // The number comes from current but the higher bits from first, so the device context of
        // the range is kept.
        v = fld(current, 0, 11) + 1;
        if (v > fld(last, 0, 11))
            return ERR;
        *next = (first & ~0xFFFu) | v;
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_FCIP:
    case IF_INDEX_TYPE_FCMPLS_TNNL:
        v = fld(current, 0, 11) + 1;
        // 256 is refused even when the 12-bit field of last is larger, the same bound that
        // if_index_get_if_index_in_range applies to these kinds. The base constants end in 1,
        // which supplies the step: field 4 gives 0x0A000005.
        if (v > fld(last, 0, 11) || v >= 256)
            return ERR;
        *next = (t == IF_INDEX_TYPE_FCIP ? 0x0A000001u : 0x0F000001u) + fld(current, 0, 11);
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_TUNNEL:
        v = fld(current, 0, 15) + 1;
        if (v > fld(last, 0, 15))
            return ERR;
        *next = (current & ~0xFFFFu) | v;
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_VETH: {
        uint32_t sub = fld(current, 0, 3);
        // Subinterfaces 1 to 14 have a successor in the 4-bit field, so the walk stays on the same
        // interface and is limited by the last one's subinterface.
        if (sub >= 1 && sub <= 14) {
            if (sub + 1 > fld(last, 0, 3))
                return ERR;
            *next = (current & ~0xFu) | (sub + 1);
            return IF_INDEX_OK;
        }
        v = fld(current, 4, 23) + 1;
        if (v > fld(last, 4, 23) || v > 0xFFFFF)
            return ERR;
        *next = (current & 0xFF000000u) | v << 4;
        return IF_INDEX_OK;
    }
    case IF_INDEX_TYPE_VIF:
        if (fld(first, 0, 19) > 0xFFFFF || fld(last, 0, 19) > 0xFFFFF)
            return ERR;
        v = fld(current, 0, 19) + 1;
        if (v > fld(last, 0, 19))
            return ERR;
        *next = (current & ~0xFFFFFu) | v;
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_VFC:
        switch (fld(current, 20, 23)) {
        case IF_INDEX_VFC_SUBTYPE_PORT_CHANNEL:
            v = fld(current, 0, 11) + 1;
            if (v > fld(last, 0, 11) || v > 4095)
                return ERR;
            *next = (current & ~0xFFFu) | v;
            return IF_INDEX_OK;
        case IF_INDEX_VFC_SUBTYPE_NUM:
        case IF_INDEX_VFC_SUBTYPE_SLOT_PORT:
            if (fld(first, 0, 15) > 0xEFFF || fld(last, 0, 15) > 0xEFFF)
                return ERR;
            v = fld(current, 0, 15) + 1;
            if (v > fld(last, 0, 15))
                return ERR;
            *next = (current & ~0xFFFFu) | v;
            return IF_INDEX_OK;
        default:
            return IF_INDEX_OK;
        }
    case IF_INDEX_TYPE_OVERLAY:
        v = fld(current, 0, 15) + 1;
        if (v > fld(last, 0, 15))
            return ERR;
        *next = (first & ~0xFFFFu) | v;
        return IF_INDEX_OK;
    case IF_INDEX_TYPE_APPIF:
        return IF_INDEX_OK;
    default:
        return ERR;
    }
}

}  // namespace

// Walk a range by starting with current equal to first and passing the result back in until the
// status is non-zero. IF_INDEX_ERR_RANGE ends a normal walk but also reports an inconsistent
// range, so check the range beforehand if the difference matters.
int if_index_get_next_if_index_in_range(if_index_t first, if_index_t last, if_index_t current, if_index_t *next)
{
    if (!next)
        return ERR;
    int rc = range_check(first, last);
    if (rc)
        return rc;
    if (!kind_valid(kind_of(current)))
        return IF_INDEX_ERR_INVALID_TYPE;
    if (kind_of(current) != kind_of(first))
        return ERR;
    uint8_t t = kind_of(first);
    // The slot-and-port kinds are tried first; a status from there, an error included, is final,
    // and NOT_PHYSICAL alone passes the index on to the numbered kinds.
    rc = next_physical(t, first, last, current, next);
    return rc != NOT_PHYSICAL ? rc : next_logical(t, first, last, current, next);
}

// ---- FSPF interface numbers

int convert_if_index_to_fspf_if_index(if_index_t i, uint32_t *out)
{
    if (!out)
        return ERR;
    uint8_t t = kind_of(i);
    if (!kind_valid(t))
        return IF_INDEX_ERR_INVALID_TYPE;
    uint32_t v;
    int rc;
    // The FSPF number carries a kind code in bits 16-23 and the coordinates in bits 0-15, so it
    // fits in 24 bits. It is built in host order and swapped once at the end.
    switch (t) {
    case IF_INDEX_TYPE_PHY_FC: {
        uint16_t slot, sub;
        uint8_t port;
        if ((rc = if_index_phy_fc_get_fields(i, &slot, &port, &sub)))
            return rc;
        // Slot and port get a byte each and the subinterface is not carried over: fc2/5 has slot 1
        // and port 4 and gives 0x00010104.
        v = 0x10000u | uint32_t(slot) << 8 | port;
        break;
    }
    case IF_INDEX_TYPE_PORT_CHANNEL: {
        uint16_t channel;
        if ((rc = if_index_port_channel_get_channel_num(i, &channel)))
            return rc;
        v = 0x40000u + channel;
        break;
    }
    case IF_INDEX_TYPE_FCIP: {
        uint16_t tunnel;
        if ((rc = if_index_fcip_get_tunnel(i, &tunnel)))
            return rc;
        v = 0xA0000u | tunnel;
        break;
    }
    case IF_INDEX_TYPE_IVR_VXE:
        v = 0x100000u | fld(i, 0, 15);
        break;
    case IF_INDEX_TYPE_SDM_VXE:
        v = 0x130000u | fld(i, 0, 15);
        break;
    case IF_INDEX_TYPE_VFC: {
        uint8_t subtype;
        uint32_t number;
        if ((rc = if_index_vfc_get_fields(i, &subtype, &number)))
            return rc;
        if (subtype == IF_INDEX_VFC_SUBTYPE_NUM) {
            v = 0x1E0000u | number;
        } else if (subtype == IF_INDEX_VFC_SUBTYPE_PORT_CHANNEL) {
            // The code 0xFB, decimal 251, replaces the kind for vfc port channels because the
            // subtype bits have no place in the FSPF number.
            v = 0xFB0000u + number;
        } else {
            uint16_t slot;
            uint8_t port;
            if ((rc = if_index_vfc_slot_port_get_fields(i, &slot, &port)))
                return rc;
            // Slot-and-port interfaces use the code 0xFA, decimal 250, for the same reason: vfc2/3
            // gives 0x00FA0102.
            v = (0xFA0000u + port) | uint32_t(slot) << 8;
        }
        break;
    }
    default:
        *out = __builtin_bswap32(*out);
        return IF_INDEX_OK;
    }
    *out = htonl(v);
    return IF_INDEX_OK;
}

int convert_fspf_if_index_to_if_index(uint32_t fspf, if_index_t *out)
{
    if (!out)
        return ERR;
    // The input is in network order, so it is swapped before the kind code can be read; bits 24-31
    // are then ignored.
    uint32_t v = ntohl(fspf);
    uint32_t low = fld(v, 0, 15);
    switch (fld(v, 16, 23)) {
    case 1:
        // Slot and port have eight bits each here but five and seven in an index, so values that
        // would not fit are refused first.
        if (fld(v, 8, 15) > 31 || fld(v, 0, 7) > 127)
            return ERR;
        return if_index_phy_fc_port_init(out, fld(v, 8, 15), fld(v, 0, 7), 0);
    case 4:
        return if_index_port_channel_init(out, low);
    case 10:
        return if_index_fcip_port_init(out, low);
    // For these kinds the code is the kind itself and moves up by eight bits. For a vfc the
    // subtype bits become 0, the plain number form.
    case IF_INDEX_TYPE_IVR_VXE:
    case IF_INDEX_TYPE_SDM_VXE:
    case IF_INDEX_TYPE_VFC:
        *out = fld(v, 16, 23) << 24 | low;
        return IF_INDEX_OK;
    case 250:
        if (fld(v, 8, 15) > 31 || fld(v, 0, 7) > 127)
            return ERR;
        return if_index_vfc_slot_port_init(out, fld(v, 8, 15), fld(v, 0, 7));
    case 251:
        // The channel field of this subtype has 12 bits; a larger value would run into other bits
        // of the index.
        if (low == 0xFFFF || low > 4095)
            return ERR;
        *out = 0x1E100000u | low;
        return IF_INDEX_OK;
    default:
        return IF_INDEX_ERR_INVALID_TYPE;
    }
}

int convert_if_index_to_fspf16_if_index(if_index_t i, uint16_t *out)
{
    if (!out)
        return ERR;
    uint8_t t = kind_of(i);
    if (!kind_valid(t))
        return IF_INDEX_ERR_INVALID_TYPE;
    // The 16-bit form has a kind code in the top four bits and leaves twelve for the coordinates,
    // with the same 0-based values as the 32-bit form.
    uint32_t v;
    int rc;
    switch (t) {
    case IF_INDEX_TYPE_PHY_FC: {
        uint16_t slot, sub;
        uint8_t port;
        if ((rc = if_index_phy_fc_get_fields(i, &slot, &port, &sub)))
            return rc;
        // The slot is shifted by 7, directly above the port: fc2/5 gives 0x1000 + 4 | 1 << 7 =
        // 0x1084 before the swap to network order.
        v = (0x1000u + port) | uint32_t(slot) << 7;
        break;
    }
    case IF_INDEX_TYPE_PORT_CHANNEL: {
        uint16_t channel;
        if ((rc = if_index_port_channel_get_channel_num(i, &channel)))
            return rc;
        v = 0x4000u | channel;
        break;
    }
    case IF_INDEX_TYPE_FCIP: {
        uint16_t tunnel;
        if ((rc = if_index_fcip_get_tunnel(i, &tunnel)))
            return rc;
        v = 0xA000u | tunnel;
        break;
    }
    default:
        *out = __builtin_bswap16(*out);
        return IF_INDEX_OK;
    }
    *out = htons(static_cast<uint16_t>(v));
    return IF_INDEX_OK;
}

int convert_fspf16_if_index_to_if_index(uint16_t fspf, if_index_t *out)
{
    if (!out)
        return ERR;
    uint16_t v = ntohs(fspf);
    // Undoes the packing field by field. 0x1084 has code 1, slot 1 in bits 7-11 and port 4 in bits
    // 0-6, and becomes 0x01084000 again.
    switch (v >> 12) {
    case 1:
        *out = 0x01000000u | fld(v, 7, 11) << 19 | fld(v, 0, 6) << 12;
        return IF_INDEX_OK;
    // The low eight bits are taken, the full width of the channel field in kind 4.
    case 4:
        *out = 0x04000000u | fld(v, 0, 7);
        return IF_INDEX_OK;
    case 10:
        *out = 0x0A000000u | fld(v, 0, 7);
        return IF_INDEX_OK;
    default:
        return IF_INDEX_OK;
    }
}
