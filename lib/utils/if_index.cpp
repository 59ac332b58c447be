// Interface indexes: build, check and take apart the 32-bit interface index.
#include "if_index.h"

#include <arpa/inet.h>

namespace {

// Takes bits lo to hi of v, both included, and moves them down to bit 0. Bits 12-18 give a mask of
// 0xFFFFFFFF >> 25 = 0x7F, so for 0x02085003 the result is 0x2085 & 0x7F = 5. Both shifts stay
// defined only while lo <= hi <= 31; the callers here pass constants that meet this.
inline uint32_t fld(uint32_t v, unsigned lo, unsigned hi)
{
    return (v >> lo) & (0xFFFFFFFFu >> (31 - (hi - lo)));
}

// The kind is bits 24-30. Bit 31 is dropped, so an index from if_index_get_if_index_all_for_type,
// which has bit 31 set, still reads as its own kind: 0x82FFFFFF gives 2.
inline uint8_t kind_of(if_index_t i) { return (i >> 24) & 0x7F; }

// Kind 0 is invalid, so the value 0 can never be a usable index. That is why the functions
// returning an if_index_t can use 0 to mean failure.
inline bool kind_valid(uint8_t k) { return k >= 1 && k <= IF_INDEX_TYPE_MAX && k != 3; }

// 11 for an invalid kind, 12 for a valid kind other than k, else 0.
inline int check_kind(if_index_t i, uint8_t k)
{
    uint8_t t = kind_of(i);
    // Validity is tested before the comparison, so a caller can tell a malformed index from a
    // well-formed index of another kind.
    if (!kind_valid(t))
        return IF_INDEX_ERR_INVALID_TYPE;
    return t == k ? IF_INDEX_OK : IF_INDEX_ERR_WRONG_TYPE;
}

// The same test for layouts that two kinds share, with the same order of errors as check_kind.
inline int check_kind2(if_index_t i, uint8_t a, uint8_t b)
{
    uint8_t t = kind_of(i);
    if (!kind_valid(t))
        return IF_INDEX_ERR_INVALID_TYPE;
    return (t == a || t == b) ? IF_INDEX_OK : IF_INDEX_ERR_WRONG_TYPE;
}

// Last step of most getters and, through emit, of most encoders: it tests the output pointer in
// one place and narrows the value to the caller's type. The cast drops high bits silently, so the
// caller has to pick a field that fits T. A null output gives the same code as a number out of
// range.
template <typename T>
inline int put(T *out, uint32_t v)
{
    if (!out)
        return IF_INDEX_ERR_RANGE;
    *out = static_cast<T>(v);
    return IF_INDEX_OK;
}

// Encoders call this after their range checks, so a refused number leaves *out untouched.
inline int emit(if_index_t *out, uint32_t v) { return put(out, v); }

// The cast comes before the shift because a uint8_t would otherwise be promoted to a signed int.
// Kinds below 128 leave bit 31 clear.
inline uint32_t kind_bits(uint8_t k) { return static_cast<uint32_t>(k) << 24; }

// Slot 19-23, port 12-18: the layout shared by many kinds.
inline uint32_t slot_port(uint32_t slot, uint32_t port) { return slot << 19 | port << 12; }

// The ten-bit slot of this kind is split: its low eight bits are index bits 16-23 and its top two
// are index bits 0-1. Slot 513 (0x201) is stored as 0x01 in the upper part and 2 in the lower, and
// comes back as 1 | 2 << 8.
int get_lveth_slot(if_index_t i) { return static_cast<int>(fld(i, 16, 23) | fld(i, 0, 1) << 8); }

// Within kind 30, bits 20-23 say how the 20 bits below them are laid out. The kind has to be
// checked first, because other kinds use these bits for something else.
uint8_t vfc_subtype(if_index_t i) { return fld(i, 20, 23); }

// The vfc getters test their outputs first.
int check_vfc(if_index_t i, const void *out)
{
    // A null output wins over a wrong kind here, the reverse of the getters that call check_kind
    // and then put.
    if (!out)
        return IF_INDEX_ERR_RANGE;
    return check_kind(i, IF_INDEX_TYPE_VFC);
}

// A different subtype is reported with the same code as a different kind, so the caller can't tell
// the two apart from the result.
int check_vfc_subtype(if_index_t i, uint8_t subtype)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VFC);
    if (rc)
        return rc;
    return vfc_subtype(i) == subtype ? IF_INDEX_OK : IF_INDEX_ERR_WRONG_TYPE;
}

// Number of a vfc index by subtype; false for subtypes without one.
bool vfc_number(if_index_t i, uint32_t *n)
{
    switch (vfc_subtype(i)) {
    case IF_INDEX_VFC_SUBTYPE_NUM:
        *n = fld(i, 0, 15);
        return true;
    case IF_INDEX_VFC_SUBTYPE_PORT_CHANNEL:
        *n = fld(i, 0, 11);
        return true;
    // Slot (bits 15-19) and port (bits 8-14) are read together as one number, slot * 128 + port:
    // slot 2, port 5 gives 261.
    case IF_INDEX_VFC_SUBTYPE_SLOT_PORT:
        *n = fld(i, 8, 19);
        return true;
    // *n is left unset here, so callers must test the result before they read it.
    default:
        return false;
    }
}

int slot_port_fields(if_index_t i, uint8_t kind, uint16_t *slot, uint8_t *port)
{
    int rc = check_kind(i, kind);
    if (rc)
        return rc;
    // Both pointers are tested before the first store, so the call writes both values or neither.
    if (!slot || !port)
        return IF_INDEX_ERR_RANGE;
    *slot = fld(i, 19, 23);
    *port = fld(i, 12, 18);
    return IF_INDEX_OK;
}

// The kind is judged first; a null slot is reported only for an index of the right kind. port_of
// works the same way.
int slot_of(if_index_t i, uint8_t kind, uint16_t *slot)
{
    int rc = check_kind(i, kind);
    return rc ? rc : put(slot, fld(i, 19, 23));
}

int port_of(if_index_t i, uint8_t kind, uint8_t *port)
{
    int rc = check_kind(i, kind);
    return rc ? rc : put(port, fld(i, 12, 18));
}

// Raw slot/port encoder of the kinds with slot < 32, port < 128.
int slot_port_init(if_index_t *out, uint8_t kind, uint16_t slot, uint8_t port)
{
    // The limits are the widths of the fields, five and seven bits. A port of 128 would shift to
    // 0x80000, the lowest slot bit, and a slot of 32 would reach the kind.
    if (slot >= 32 || port >= 128)
        return IF_INDEX_ERR_RANGE;
    return emit(out, kind_bits(kind) | slot_port(slot, port));
}

// Command-line slot/port encoder: slot 1-32, port 1-128, stored minus 1.
int slot_port_cli_init(if_index_t *out, uint8_t kind, uint16_t slot, uint16_t port)
{
    // The test for 0 has to come before the subtraction, which would wrap to a huge unsigned
    // value. The highest pair, slot 32 and port 128, is stored as 31 and 127 and fills bits 12-23:
    // 0xFFF000.
    if (slot < 1 || slot > 32 || port < 1 || port > 128)
        return IF_INDEX_ERR_RANGE;
    return emit(out, kind_bits(kind) | slot_port(slot - 1u, port - 1u));
}

// Shared by the three physical kinds that carry a sub-interface in bits 0-11, where 0 stands for
// the main interface. Kind 2 with slot 1, port 5, sub 3 gives 0x02000000 | 0x80000 | 0x5000 | 3 =
// 0x02085003.
int phy_init(if_index_t *out, uint8_t kind, uint16_t slot, uint8_t port, uint16_t sub)
{
    if (slot >= 32 || port >= 128 || sub > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, kind_bits(kind) | slot_port(slot, port) | sub);
}

int platform_code;  // recorded by cli_set_platform_rz5, read by nothing here

}  // namespace

// All decoders here shift host-order values, so an index in network order has to go through
// ntoh_if_index before it is taken apart. In network order the kind byte comes first in memory.
if_index_t hton_if_index(if_index_t i) { return htonl(i); }
if_index_t ntoh_if_index(if_index_t i) { return ntohl(i); }

// ---- kind queries

int if_index_get_type(if_index_t i, uint8_t *type)
{
    if (!type)
        return IF_INDEX_ERR_RANGE;
    *type = kind_of(i);
    // The kind is stored before it is judged, so the caller gets the raw number along with the
    // error: 0x03000000 stores 3 and returns IF_INDEX_ERR_INVALID_TYPE.
    return kind_valid(*type) ? IF_INDEX_OK : IF_INDEX_ERR_INVALID_TYPE;
}

// Steps through the kinds: the caller passes the previous kind, starting from 0, and gets the next
// one in the same variable until IF_INDEX_ERR_NO_MORE_TYPE is returned.
int if_index_get_next_type(uint8_t *type)
{
    if (!type)
        return IF_INDEX_ERR_RANGE;
    if (*type > 73)
        return IF_INDEX_ERR_NO_MORE_TYPE;
    // Counted in an unsigned int rather than in the caller's byte, so the increment can't wrap
    // back to 0.
    unsigned k = *type + 1u;
    // Jumps over numbers that are not handed out: 2 leads to 4, 26 to 28, and a number from 38 to
    // 72 runs through the gap to 74, which ends the walk below.
    while (k == 3 || k == IF_INDEX_TYPE_LVETH || (k >= 39 && k <= 73))
        k++;
    if (k <= IF_INDEX_TYPE_MPLS_SUBLAYER) {
        *type = k;
        return IF_INDEX_OK;
    }
    *type = IF_INDEX_TYPE_MAX;
    return IF_INDEX_ERR_NO_MORE_TYPE;
}

// Refuses the kinds that if_index_get_next_type leaves out, 3 and IF_INDEX_TYPE_LVETH, and each
// number from 39 up. A kind can therefore pass kind_valid and still be refused here.
int if_index_is_type_valid_in_current_release(uint8_t type)
{
    return !(type == 3 || type == IF_INDEX_TYPE_LVETH || type >= 39);
}

// Builds the value that stands for all interfaces of a kind: bit 31 set, the kind, and 24 one
// bits, so kind 2 gives 0x82FFFFFF. The decoders ignore bit 31 and would read its fields as all
// ones, so compare against this value before decoding. Other kinds give 0.
if_index_t if_index_get_if_index_all_for_type(uint8_t type)
{
    if (type >= 1 && type <= IF_INDEX_TYPE_MPLS_SUBLAYER && type != 3)
        return 0x80000000u | kind_bits(type) | 0xFFFFFFu;
    // The same pattern for kind 126, the kind that loopback indexes read as: 0x80000000 | 126 <<
    // 24 | 0xFFFFFF.
    if (type == IF_INDEX_TYPE_ALL_LOOPBACK)
        return 0xFEFFFFFFu;
    return 0;
}

// The sign gives the order and 0 means equal. The subtraction wraps in unsigned arithmetic, so the
// sign matches the numeric order only for values less than 2^31 apart, as two indexes with bit 31
// clear are.
int32_t if_index_compare(if_index_t a, if_index_t b) { return static_cast<int32_t>(a - b); }

// ---- kind 1

int if_index_phy_fc_get_slot(if_index_t i, uint16_t *slot) { return slot_of(i, IF_INDEX_TYPE_PHY_FC, slot); }
int if_index_phy_fc_get_port(if_index_t i, uint8_t *port) { return port_of(i, IF_INDEX_TYPE_PHY_FC, port); }
int if_index_phy_fc_get_sub_intf(if_index_t i, uint16_t *sub)
{
    int rc = check_kind(i, IF_INDEX_TYPE_PHY_FC);
    return rc ? rc : put(sub, fld(i, 0, 11));
}
int if_index_phy_fc_get_fields(if_index_t i, uint16_t *slot, uint8_t *port, uint16_t *sub)
{
    int rc = slot_port_fields(i, IF_INDEX_TYPE_PHY_FC, slot, port);
    // slot and port are already stored when sub is tested, so a null sub returns
    // IF_INDEX_ERR_RANGE with the other two written.
    return rc ? rc : put(sub, fld(i, 0, 11));
}

// ---- kinds 2 and 26

int if_index_phy_eth_get_slot(if_index_t i, uint16_t *slot)
{
    // Kinds 2 and 26 share one layout, slot, port and sub-interface, so one set of getters serves
    // both.
    int rc = check_kind2(i, IF_INDEX_TYPE_PHY_ETH, IF_INDEX_TYPE_PHY_ETHERNET);
    return rc ? rc : put(slot, fld(i, 19, 23));
}
int if_index_phy_eth_get_port(if_index_t i, uint8_t *port)
{
    int rc = check_kind2(i, IF_INDEX_TYPE_PHY_ETH, IF_INDEX_TYPE_PHY_ETHERNET);
    return rc ? rc : put(port, fld(i, 12, 18));
}
int if_index_phy_eth_get_sub_intf(if_index_t i, uint16_t *sub)
{
    int rc = check_kind2(i, IF_INDEX_TYPE_PHY_ETH, IF_INDEX_TYPE_PHY_ETHERNET);
    return rc ? rc : put(sub, fld(i, 0, 11));
}
int if_index_phy_eth_get_fields(if_index_t i, uint16_t *slot, uint8_t *port, uint16_t *sub)
{
    int rc = check_kind2(i, IF_INDEX_TYPE_PHY_ETH, IF_INDEX_TYPE_PHY_ETHERNET);
    if (rc)
        return rc;
    if (!slot || !port || !sub)
        return IF_INDEX_ERR_RANGE;
    *slot = fld(i, 19, 23);
    *port = fld(i, 12, 18);
    *sub = fld(i, 0, 11);
    return IF_INDEX_OK;
}
if_index_t if_index_phy_eth_get_mainintf_from_subintf(if_index_t i)
{
    if (check_kind2(i, IF_INDEX_TYPE_PHY_ETH, IF_INDEX_TYPE_PHY_ETHERNET))
        return 0;
    // Clears the sub-interface bits and keeps kind, slot and port: 0x02085003 becomes 0x02085000.
    // A main interface comes back unchanged.
    return i & ~0xFFFu;
}

// ---- kinds 4 and 22

int if_index_port_channel_get_channel_num(if_index_t i, uint16_t *channel)
{
    int rc = check_kind2(i, IF_INDEX_TYPE_PORT_CHANNEL, IF_INDEX_TYPE_ETH_PORT_CHANNEL);
    if (rc)
        return rc;
    // The channel field is eight bits wide in kind 4 and twelve in kind 22, so the kind has to be
    // looked at again after the shared check.
    return put(channel, kind_of(i) == IF_INDEX_TYPE_PORT_CHANNEL ? fld(i, 0, 7) : fld(i, 0, 11));
}
int if_index_port_channel_get_subtype(if_index_t i, uint8_t *subtype)
{
    int rc = check_kind2(i, IF_INDEX_TYPE_PORT_CHANNEL, IF_INDEX_TYPE_ETH_PORT_CHANNEL);
    return rc ? rc : put(subtype, fld(i, 20, 21));
}
int if_index_port_channel_get_subtype_arg(if_index_t i, uint16_t *arg)
{
    int rc = check_kind2(i, IF_INDEX_TYPE_PORT_CHANNEL, IF_INDEX_TYPE_ETH_PORT_CHANNEL);
    if (rc)
        return rc;
    // The argument follows the channel, so it starts at bit 8 in kind 4 and at bit 12 in kind 22.
    // In kind 22 it runs up to bit 23 and takes in bits 20-21, which the subtype getter reads.
    return put(arg, kind_of(i) == IF_INDEX_TYPE_PORT_CHANNEL ? fld(i, 8, 19) : fld(i, 12, 23));
}
int if_index_port_channel_get_fields(if_index_t i, uint16_t *channel, uint8_t *subtype, uint16_t *arg)
{
    // With a null output the kind is still checked, so a wrong kind is reported ahead of the null
    // pointer, as in the other getters of these kinds.
    if (!channel || !subtype || !arg) {
        int rc = check_kind2(i, IF_INDEX_TYPE_PORT_CHANNEL, IF_INDEX_TYPE_ETH_PORT_CHANNEL);
        return rc ? rc : IF_INDEX_ERR_RANGE;
    }
    int rc = if_index_port_channel_get_channel_num(i, channel);
    if (rc)
        return rc;
    // The result can be ignored: the call above has proved the kind and the pointer was tested at
    // the top.
    if_index_port_channel_get_subtype(i, subtype);
    return if_index_port_channel_get_subtype_arg(i, arg);
}

// ---- kind 22

int if_index_eth_port_channel_get_channel_num(if_index_t i, uint16_t *channel)
{
    // These getters differ from the if_index_port_channel ones in refusing kind 4, which lets the
    // field positions be fixed.
    int rc = check_kind(i, IF_INDEX_TYPE_ETH_PORT_CHANNEL);
    return rc ? rc : put(channel, fld(i, 0, 11));
}
int if_index_eth_port_channel_get_subtype(if_index_t i, uint8_t *subtype)
{
    int rc = check_kind(i, IF_INDEX_TYPE_ETH_PORT_CHANNEL);
    return rc ? rc : put(subtype, fld(i, 20, 21));
}
int if_index_eth_port_channel_get_subtype_arg(if_index_t i, uint16_t *arg)
{
    int rc = check_kind(i, IF_INDEX_TYPE_ETH_PORT_CHANNEL);
    return rc ? rc : put(arg, fld(i, 12, 23));
}
int if_index_eth_port_channel_get_fields(if_index_t i, uint16_t *channel, uint16_t *arg)
{
    int rc = check_kind(i, IF_INDEX_TYPE_ETH_PORT_CHANNEL);
    if (rc)
        return rc;
    if (!channel || !arg)
        return IF_INDEX_ERR_RANGE;
    *channel = fld(i, 0, 11);
    *arg = fld(i, 12, 23);
    return IF_INDEX_OK;
}

// ---- kind 5

int if_index_mgmt_sup_get_slot(if_index_t i, uint16_t *slot) { return slot_of(i, IF_INDEX_TYPE_MGMT_SUP, slot); }
int if_index_mgmt_sup_get_port(if_index_t i, uint8_t *port) { return port_of(i, IF_INDEX_TYPE_MGMT_SUP, port); }
int if_index_mgmt_sup_get_fields(if_index_t i, uint16_t *slot, uint8_t *port)
{
    return slot_port_fields(i, IF_INDEX_TYPE_MGMT_SUP, slot, port);
}

// ---- kind 6

int if_index_inband_get_sup(if_index_t i, uint8_t *sup)
{
    int rc = check_kind(i, IF_INDEX_TYPE_INBAND);
    return rc ? rc : put(sup, fld(i, 19, 23));
}
int if_index_inband_get_queue(if_index_t i, uint8_t *queue)
{
    int rc = check_kind(i, IF_INDEX_TYPE_INBAND);
    return rc ? rc : put(queue, fld(i, 12, 18));
}
int if_index_inband_get_fields(if_index_t i, uint8_t *sup, uint8_t *queue)
{
    int rc = check_kind(i, IF_INDEX_TYPE_INBAND);
    if (rc)
        return rc;
    if (!sup || !queue)
        return IF_INDEX_ERR_RANGE;
    *sup = fld(i, 19, 23);
    *queue = fld(i, 12, 18);
    return IF_INDEX_OK;
}
int if_index_inband_linecard_get_slot(if_index_t i, uint16_t *slot)
{
    int rc = check_kind(i, IF_INDEX_TYPE_INBAND);
    if (rc)
        return rc;
    // A value of 4 in the supervisor field marks a line card index, which carries the card's slot
    // in bits 4-11. For 0x06201030 the field is 4, the queue 1 and the slot 3. For other values
    // those bits have no slot meaning, so the index is refused.
    if (fld(i, 19, 23) != 4)
        return IF_INDEX_ERR_WRONG_TYPE;
    return put(slot, fld(i, 4, 11));
}
int if_index_inband_linecard_get_fields(if_index_t i, uint8_t *queue, uint16_t *slot)
{
    int rc = check_kind(i, IF_INDEX_TYPE_INBAND);
    if (rc)
        return rc;
    if (fld(i, 19, 23) != 4)
        return IF_INDEX_ERR_WRONG_TYPE;
    if (!queue || !slot)
        return IF_INDEX_ERR_RANGE;
    *queue = fld(i, 12, 18);
    *slot = fld(i, 4, 11);
    return IF_INDEX_OK;
}

// ---- kind 7

int if_index_eobc_get_slot(if_index_t i, uint16_t *slot) { return slot_of(i, IF_INDEX_TYPE_EOBC, slot); }
int if_index_eobc_get_fields(if_index_t i, uint16_t *slot, uint8_t *port)
{
    return slot_port_fields(i, IF_INDEX_TYPE_EOBC, slot, port);
}

// ---- kind 8

int if_index_vsan_get_slot(if_index_t i, uint16_t *slot) { return slot_of(i, IF_INDEX_TYPE_VSAN, slot); }
int if_index_vsan_get_port(if_index_t i, uint8_t *port) { return port_of(i, IF_INDEX_TYPE_VSAN, port); }
int if_index_vsan_get_vsan(if_index_t i, uint32_t *vsan)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VSAN);
    return rc ? rc : put(vsan, fld(i, 0, 11));
}
int if_index_vsan_get_fields(if_index_t i, uint16_t *slot, uint8_t *port, uint32_t *vsan)
{
    int rc = slot_port_fields(i, IF_INDEX_TYPE_VSAN, slot, port);
    // As for kind 1, slot and port have been written by the time a null vsan is noticed.
    return rc ? rc : put(vsan, fld(i, 0, 11));
}

// ---- kind 9

int if_index_vlan_get_fields(if_index_t i, uint32_t *vdc, uint32_t *vlan)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VLAN);
    if (rc)
        return rc;
    if (!vdc || !vlan)
        return IF_INDEX_ERR_RANGE;
    *vdc = fld(i, 16, 23);
    *vlan = fld(i, 0, 11);
    return IF_INDEX_OK;
}
int if_index_vlan_get_vd(if_index_t i, uint32_t *vdc)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VLAN);
    return rc ? rc : put(vdc, fld(i, 16, 23));
}
int if_index_vlan_get_vlan(if_index_t i, uint32_t *vlan)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VLAN);
    return rc ? rc : put(vlan, fld(i, 0, 11));
}

// ---- kinds 10 and 15

int if_index_fcip_get_tunnel(if_index_t i, uint16_t *tunnel)
{
    int rc = check_kind(i, IF_INDEX_TYPE_FCIP);
    return rc ? rc : put(tunnel, fld(i, 0, 11));
}
int if_index_fcmpls_tnnl_get_tunnel(if_index_t i, uint16_t *tunnel)
{
    int rc = check_kind(i, IF_INDEX_TYPE_FCMPLS_TNNL);
    return rc ? rc : put(tunnel, fld(i, 0, 11));
}

// ---- kinds 11, 12, 13, 18, 33

int if_index_iscsi_get_fields(if_index_t i, uint16_t *slot, uint8_t *port)
{
    return slot_port_fields(i, IF_INDEX_TYPE_ISCSI, slot, port);
}

// Defines three public functions for each prefix by pasting names together, so a text search for
// if_index_ombrel_get_slot, for example, finds no definition. A change here changes the getters of
// all four kinds below.
#define IF_INDEX_SLOT_PORT_GETTERS(prefix, kind)                                              \
    int prefix##_get_fields(if_index_t i, uint16_t *slot, uint8_t *port)                       \
    {                                                                                          \
        return slot_port_fields(i, kind, slot, port);                                          \
    }                                                                                          \
    int prefix##_get_slot(if_index_t i, uint16_t *slot) { return slot_of(i, kind, slot); }     \
    int prefix##_get_port(if_index_t i, uint8_t *port) { return port_of(i, kind, port); }

IF_INDEX_SLOT_PORT_GETTERS(if_index_ombrel, IF_INDEX_TYPE_OMBREL)
IF_INDEX_SLOT_PORT_GETTERS(if_index_faport, IF_INDEX_TYPE_FAPORT)
IF_INDEX_SLOT_PORT_GETTERS(if_index_encrypt, IF_INDEX_TYPE_ENCRYPT)
IF_INDEX_SLOT_PORT_GETTERS(if_index_accel, IF_INDEX_TYPE_ACCEL)

// ---- kind 14

int if_index_fv_get_dpp_num(if_index_t i, uint8_t *dpp)
{
    int rc = check_kind(i, IF_INDEX_TYPE_FV);
    // This kind splits the low 19 bits differently from the slot/port kinds: bits 14-18 are the
    // dpp and bits 0-13 the port. The slot stays in bits 19-23.
    return rc ? rc : put(dpp, fld(i, 14, 18));
}
int if_index_fv_get_port(if_index_t i, uint16_t *port)
{
    int rc = check_kind(i, IF_INDEX_TYPE_FV);
    return rc ? rc : put(port, fld(i, 0, 13));
}

// ---- kind 20

int if_index_appif_get_fields(if_index_t i, uint16_t *slot, uint8_t *node, uint8_t *port)
{
    int rc = check_kind(i, IF_INDEX_TYPE_APPIF);
    if (rc)
        return rc;
    if (!slot || !node || !port)
        return IF_INDEX_ERR_RANGE;
    *slot = fld(i, 19, 23);
    *node = fld(i, 13, 18);
    *port = fld(i, 0, 5);
    return IF_INDEX_OK;
}
int if_index_appif_get_slot(if_index_t i, uint16_t *slot) { return slot_of(i, IF_INDEX_TYPE_APPIF, slot); }
int if_index_appif_get_node(if_index_t i, uint8_t *node)
{
    int rc = check_kind(i, IF_INDEX_TYPE_APPIF);
    return rc ? rc : put(node, fld(i, 13, 18));
}
int if_index_appif_get_port(if_index_t i, uint8_t *port)
{
    int rc = check_kind(i, IF_INDEX_TYPE_APPIF);
    return rc ? rc : put(port, fld(i, 0, 5));
}

// ---- kinds 21 and 25

int if_index_eth_inband_get_fields(if_index_t i, uint8_t *number)
{
    // Kind 25 is accepted because if_index_eth_inband_port_init turns number 32 into that kind.
    // Its index 0x19200000 gives 32 back here.
    int rc = check_kind2(i, IF_INDEX_TYPE_ETH_INBAND, IF_INDEX_TYPE_ETH_INBAND_DIAG);
    return rc ? rc : put(number, fld(i, 16, 23));
}

// ---- kind 24

int if_index_tunnel_get_tunnel_num(if_index_t i, uint32_t *number)
{
    int rc = check_kind(i, IF_INDEX_TYPE_TUNNEL);
    return rc ? rc : put(number, fld(i, 0, 15));
}
int if_index_tunnel_get_tunnel_type(if_index_t i, uint8_t *type)
{
    int rc = check_kind(i, IF_INDEX_TYPE_TUNNEL);
    // Bit 15 serves twice: it is the type, and also the top bit of the 16-bit number. An index
    // with number 0x8001 therefore has type 1, and its number is returned whole.
    return rc ? rc : put(type, fld(i, 15, 15));
}
int if_index_tunnel_get_tunnel_fields(if_index_t i, uint16_t *vdc, uint8_t *type, uint32_t *number)
{
    int rc = check_kind(i, IF_INDEX_TYPE_TUNNEL);
    if (rc)
        return rc;
    if (!vdc || !type || !number)
        return IF_INDEX_ERR_RANGE;
    *vdc = fld(i, 16, 23);
    *type = fld(i, 15, 15);
    *number = fld(i, 0, 15);
    return IF_INDEX_OK;
}

// ---- kind 27

int if_index_lveth_get_slot(if_index_t i, uint16_t *slot)
{
    int rc = check_kind(i, IF_INDEX_TYPE_LVETH);
    return rc ? rc : put(slot, get_lveth_slot(i));
}
int if_index_lveth_get_port(if_index_t i, uint16_t *port)
{
    int rc = check_kind(i, IF_INDEX_TYPE_LVETH);
    return rc ? rc : put(port, fld(i, 4, 15));
}
int if_index_lveth_get_sub_intf(if_index_t i, uint16_t *sub)
{
    int rc = check_kind(i, IF_INDEX_TYPE_LVETH);
    // The sub-interface stays in place, not shifted down, because bits 0-1 below it belong to the
    // slot. The possible results are 0, 4, 8 and 12, the same values that if_index_lveth_init
    // keeps.
    return rc ? rc : put(sub, i & 0xC);
}
int if_index_lveth_get_fields(if_index_t i, uint16_t *slot, uint16_t *port, uint16_t *sub)
{
    int rc = check_kind(i, IF_INDEX_TYPE_LVETH);
    if (rc)
        return rc;
    if (!slot || !port || !sub)
        return IF_INDEX_ERR_RANGE;
    *slot = get_lveth_slot(i);
    *port = fld(i, 4, 15);
    *sub = i & 0xC;
    return IF_INDEX_OK;
}

// ---- kind 28

int if_index_veth_get_vport(if_index_t i, uint32_t *number)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VETH);
    return rc ? rc : put(number, fld(i, 4, 23));
}
int if_index_veth_get_sub_intf(if_index_t i, uint16_t *sub)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VETH);
    return rc ? rc : put(sub, fld(i, 0, 3));
}
int if_index_veth_get_fields(if_index_t i, uint32_t *number, uint16_t *sub)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VETH);
    if (rc)
        return rc;
    if (!number || !sub)
        return IF_INDEX_ERR_RANGE;
    *number = fld(i, 4, 23);
    *sub = fld(i, 0, 3);
    return IF_INDEX_OK;
}

// ---- kinds 28, 29, 30

int if_index_server_interface_get_sif_num(if_index_t i, uint32_t *number)
{
    // Each accepted kind keeps its number in a different place, so the switch picks the field by
    // kind. The vfc case reads bits 0-15 whatever the subtype is.
    uint8_t t = kind_of(i);
    if (!kind_valid(t))
        return IF_INDEX_ERR_INVALID_TYPE;
    switch (t) {
    case IF_INDEX_TYPE_VETH: return put(number, fld(i, 4, 23));
    case IF_INDEX_TYPE_VIF: return put(number, fld(i, 0, 19));
    case IF_INDEX_TYPE_VFC: return put(number, fld(i, 0, 15));
    default: return IF_INDEX_ERR_WRONG_TYPE;
    }
}
int if_index_server_interface_get_fields(if_index_t i, uint32_t *number)
{
    // Narrower than the function it calls: a veth index is refused here, though
    // if_index_server_interface_get_sif_num would decode it.
    int rc = check_kind2(i, IF_INDEX_TYPE_VIF, IF_INDEX_TYPE_VFC);
    return rc ? rc : if_index_server_interface_get_sif_num(i, number);
}

// ---- kind 29

int if_index_vif_get_vifindex(if_index_t i, uint32_t *number)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VIF);
    return rc ? rc : put(number, fld(i, 0, 19));
}

// ---- kind 30

int if_index_vfc_get_vfc_subtype(if_index_t i, uint8_t *subtype)
{
    int rc = check_vfc(i, subtype);
    return rc ? rc : put(subtype, vfc_subtype(i));
}
int if_index_vfc_get_fields(if_index_t i, uint8_t *subtype, uint32_t *number)
{
    if (!subtype || !number)
        return IF_INDEX_ERR_RANGE;
    int rc = check_kind(i, IF_INDEX_TYPE_VFC);
    if (rc)
        return rc;
    uint32_t n;
    // Both outputs are stored after this test, so an index whose subtype has no plain number
    // leaves them untouched.
    if (!vfc_number(i, &n))
        return IF_INDEX_ERR_WRONG_TYPE;
    *subtype = vfc_subtype(i);
    *number = n;
    return IF_INDEX_OK;
}
int if_index_vfc_get_vfc_num(if_index_t i, uint32_t *number)
{
    int rc = check_vfc(i, number);
    if (rc)
        return rc;
    uint32_t n;
    if (!vfc_number(i, &n))
        return IF_INDEX_ERR_WRONG_TYPE;
    *number = n;
    return IF_INDEX_OK;
}
int if_index_vfc_port_channel_get_fields(if_index_t i, uint32_t *channel)
{
    if (!channel)
        return IF_INDEX_ERR_RANGE;
    int rc = check_vfc_subtype(i, IF_INDEX_VFC_SUBTYPE_PORT_CHANNEL);
    // Returns the number as stored, one less than the channel given to
    // if_index_vfc_port_channel_init: channel 5 makes 0x1E100004, which reads back as 4.
    return rc ? rc : put(channel, fld(i, 0, 11));
}
int if_index_vfc_veth_get_fields(if_index_t i, uint32_t *number)
{
    if (!number)
        return IF_INDEX_ERR_RANGE;
    int rc = check_vfc_subtype(i, IF_INDEX_VFC_SUBTYPE_VETH);
    // if_index_vfc_get_fields and if_index_vfc_get_vfc_num refuse this subtype, because vfc_number
    // has no case for it; its number is read here.
    return rc ? rc : put(number, fld(i, 0, 15));
}
int if_index_vfc_slot_port_get_fields(if_index_t i, uint16_t *slot, uint8_t *port)
{
    if (!slot || !port)
        return IF_INDEX_ERR_RANGE;
    int rc = check_vfc_subtype(i, IF_INDEX_VFC_SUBTYPE_SLOT_PORT);
    if (rc)
        return rc;
    *slot = fld(i, 15, 19);
    *port = fld(i, 8, 14);
    return IF_INDEX_OK;
}
int if_index_vfc_slot_port_get_slot(if_index_t i, uint16_t *slot)
{
    if (!slot)
        return IF_INDEX_ERR_RANGE;
    int rc = check_vfc_subtype(i, IF_INDEX_VFC_SUBTYPE_SLOT_PORT);
    return rc ? rc : put(slot, fld(i, 15, 19));
}
int if_index_vfc_slot_port_get_port(if_index_t i, uint8_t *port)
{
    if (!port)
        return IF_INDEX_ERR_RANGE;
    int rc = check_vfc_subtype(i, IF_INDEX_VFC_SUBTYPE_SLOT_PORT);
    return rc ? rc : put(port, fld(i, 8, 14));
}
int if_index_vfc_slot_port_get_sub_intf(if_index_t i, uint16_t *sub)
{
    if (!sub)
        return IF_INDEX_ERR_RANGE;
    int rc = check_vfc_subtype(i, IF_INDEX_VFC_SUBTYPE_SLOT_PORT);
    return rc ? rc : put(sub, fld(i, 0, 7));
}
int if_index_vfc_three_num_get_fields(if_index_t i, uint8_t *first, uint8_t *second, uint8_t *third)
{
    if (!first || !second || !third)
        return IF_INDEX_ERR_RANGE;
    int rc = check_vfc_subtype(i, IF_INDEX_VFC_SUBTYPE_THREE_NUM);
    if (rc)
        return rc;
    *first = fld(i, 0, 7);
    *second = fld(i, 8, 11);
    *third = fld(i, 12, 17);
    return IF_INDEX_OK;
}

// ---- kind 31

int if_index_sat_get_sat_num(if_index_t i, uint8_t *sat)
{
    int rc = check_kind(i, IF_INDEX_TYPE_SAT);
    return rc ? rc : put(sat, fld(i, 16, 23));
}
// Layout of kind 31: satellite in bits 16-23, module in 12-15, port in 6-11, sub-interface in 0-5.
// A null sub is allowed, unlike the other three outputs; if_index_sat_get_slot and
// if_index_sat_get_port rely on that.
int if_index_sat_get_fields(if_index_t i, uint8_t *sat, uint8_t *module, uint8_t *port, uint16_t *sub)
{
    int rc = check_kind(i, IF_INDEX_TYPE_SAT);
    if (rc)
        return rc;
    if (!sat || !module || !port)
        return IF_INDEX_ERR_RANGE;
    *sat = fld(i, 16, 23);
    *module = fld(i, 12, 15);
    *port = fld(i, 6, 11);
    if (sub)
        *sub = fld(i, 0, 5);
    return IF_INDEX_OK;
}
int if_index_sat_get_slot(if_index_t i, uint16_t *slot)
{
    uint8_t sat, module, port;
    // An index of another kind also ends as IF_INDEX_ERR_RANGE here; the code from
    // if_index_sat_get_fields is not passed on.
    if (!slot || if_index_sat_get_fields(i, &sat, &module, &port, nullptr))
        return IF_INDEX_ERR_RANGE;
    *slot = static_cast<uint16_t>(sat + module - 67);
    return IF_INDEX_OK;
}
int if_index_sat_get_port(if_index_t i, uint8_t *port)
{
    uint8_t sat, module, p;
    if (!port || if_index_sat_get_fields(i, &sat, &module, &p, nullptr))
        return IF_INDEX_ERR_RANGE;
    *port = p;
    return IF_INDEX_OK;
}
int if_index_sat_phy_eth_get_sub_intf(if_index_t i, uint16_t *sub)
{
    int rc = check_kind(i, IF_INDEX_TYPE_SAT);
    return rc ? rc : put(sub, fld(i, 0, 5));
}
if_index_t if_index_sat_phy_eth_get_mainintf_from_subintf(if_index_t i)
{
    return check_kind(i, IF_INDEX_TYPE_SAT) ? 0 : i & ~0x3Fu;
}
int if_index_sat_get_sat_from_slot(uint16_t slot, uint16_t *sat)
{
    // Slots from 32 up stand for satellites: slot 33 gives satellite 100, and with module 0 the
    // reverse formula 100 + 0 - 67 gives 33 again. Lower slots give satellite 0. A null output is
    // accepted and the result is IF_INDEX_OK either way, as in the next two functions.
    if (sat)
        *sat = slot >= 32 ? static_cast<uint16_t>(slot + 67) : 0;
    return IF_INDEX_OK;
}
int if_index_sat_get_sat_mod_from_slot(uint16_t slot, uint16_t *module)
{
    if (module)
        *module = slot >= 32 ? 0 : slot;
    return IF_INDEX_OK;
}
int if_index_sat_get_slot_from_sat_mod(uint16_t sat, uint16_t module, uint16_t *slot)
{
    if (slot)
        *slot = static_cast<uint16_t>(sat + module - 67);
    return IF_INDEX_OK;
}

// ---- kind 32

int if_index_sat_get_fif_fields(if_index_t i, uint8_t *module, uint8_t *port, uint8_t *flags)
{
    // Kind 32 keeps module and port where kind 31 has them, but uses the top three bits, 21-23,
    // for flags.
    int rc = check_kind(i, IF_INDEX_TYPE_SAT_FIF);
    if (rc)
        return rc;
    if (!module || !port || !flags)
        return IF_INDEX_ERR_RANGE;
    *module = fld(i, 12, 15);
    *port = fld(i, 6, 11);
    *flags = fld(i, 21, 23);
    return IF_INDEX_OK;
}

// ---- kind 34

int if_index_overlay_get_port(if_index_t i, uint32_t *number)
{
    int rc = check_kind(i, IF_INDEX_TYPE_OVERLAY);
    return rc ? rc : put(number, fld(i, 0, 15));
}
int if_index_overlay_get_port_type(if_index_t i, uint8_t *type)
{
    int rc = check_kind(i, IF_INDEX_TYPE_OVERLAY);
    return rc ? rc : put(type, fld(i, 19, 23));
}
int if_index_overlay_get_overlay_fields(if_index_t i, uint8_t *type, uint32_t *number)
{
    int rc = check_kind(i, IF_INDEX_TYPE_OVERLAY);
    if (rc)
        return rc;
    if (!type || !number)
        return IF_INDEX_ERR_RANGE;
    *type = fld(i, 19, 23);
    *number = fld(i, 0, 15);
    return IF_INDEX_OK;
}

// ---- kind 35

int if_index_vl3_get_fields(if_index_t i, uint8_t *subtype, uint16_t *slot, uint8_t *port, uint16_t *number)
{
    // The four fields fill the 24 bits below the kind exactly: 2 + 5 + 7 + 10. For example
    // 0x23440C04 is subtype 1, slot 2, port 3, number 4.
    int rc = check_kind(i, IF_INDEX_TYPE_VL3);
    if (rc)
        return rc;
    if (!subtype || !slot || !port || !number)
        return IF_INDEX_ERR_RANGE;
    *subtype = fld(i, 22, 23);
    *slot = fld(i, 17, 21);
    *port = fld(i, 10, 16);
    *number = fld(i, 0, 9);
    return IF_INDEX_OK;
}
int if_index_vl3_get_subtype(if_index_t i, uint8_t *subtype)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VL3);
    return rc ? rc : put(subtype, fld(i, 22, 23));
}
int if_index_vl3_get_slot(if_index_t i, uint16_t *slot)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VL3);
    return rc ? rc : put(slot, fld(i, 17, 21));
}
int if_index_vl3_get_port(if_index_t i, uint8_t *port)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VL3);
    return rc ? rc : put(port, fld(i, 10, 16));
}
int if_index_vl3_get_intf_num(if_index_t i, uint16_t *number)
{
    int rc = check_kind(i, IF_INDEX_TYPE_VL3);
    return rc ? rc : put(number, fld(i, 0, 9));
}

// ---- kind 36

int if_index_gpc_get_fields(if_index_t i, uint16_t *ftag, uint16_t *switch_id)
{
    int rc = check_kind(i, IF_INDEX_TYPE_GPC);
    if (rc)
        return rc;
    if (!ftag || !switch_id)
        return IF_INDEX_ERR_RANGE;
    *ftag = fld(i, 12, 23);
    *switch_id = fld(i, 0, 11);
    return IF_INDEX_OK;
}
int if_index_gpc_get_ftag(if_index_t i, uint16_t *ftag)
{
    int rc = check_kind(i, IF_INDEX_TYPE_GPC);
    return rc ? rc : put(ftag, fld(i, 12, 23));
}
int if_index_gpc_get_switch_id(if_index_t i, uint16_t *switch_id)
{
    int rc = check_kind(i, IF_INDEX_TYPE_GPC);
    return rc ? rc : put(switch_id, fld(i, 0, 11));
}

// ---- kind 37

int if_index_hsw_eth_get_slot(if_index_t i, uint16_t *module)
{
    int rc = check_kind(i, IF_INDEX_TYPE_HSW_ETH);
    // This is the stored module number. An index made by if_index_hsw_eth_init_from_slot holds
    // slot + 1, so this getter gives one more than the slot passed in there.
    return rc ? rc : put(module, fld(i, 14, 23));
}
int if_index_hsw_eth_get_port(if_index_t i, uint8_t *port)
{
    int rc = check_kind(i, IF_INDEX_TYPE_HSW_ETH);
    return rc ? rc : put(port, fld(i, 6, 13));
}
int if_index_hsw_eth_get_sub_intf(if_index_t i, uint16_t *sub)
{
    int rc = check_kind(i, IF_INDEX_TYPE_HSW_ETH);
    return rc ? rc : put(sub, fld(i, 0, 5));
}
int if_index_hsw_eth_get_fields(if_index_t i, uint16_t *module, uint8_t *port, uint16_t *sub)
{
    int rc = check_kind(i, IF_INDEX_TYPE_HSW_ETH);
    if (rc)
        return rc;
    if (!module || !port || !sub)
        return IF_INDEX_ERR_RANGE;
    *module = fld(i, 14, 23);
    *port = fld(i, 6, 13);
    *sub = fld(i, 0, 5);
    return IF_INDEX_OK;
}

// ---- loopback: loopback indexes read as kind 126, so nothing succeeds

int if_index_loopback_get_port(if_index_t i, uint16_t *)
{
    return kind_valid(kind_of(i)) ? IF_INDEX_ERR_WRONG_TYPE : IF_INDEX_ERR_INVALID_TYPE;
}
int if_index_loopback_get_fields(if_index_t i, uint16_t *number) { return if_index_loopback_get_port(i, number); }

// ---- generic decoders

int if_index_get_slot(if_index_t i, uint16_t *slot)
{
    uint8_t t = kind_of(i);
    if (!kind_valid(t))
        return IF_INDEX_ERR_INVALID_TYPE;
    switch (t) {
    // These kinds have the slot in bits 19-23, whatever they keep below it. A new kind with that
    // layout has to be added to this list, or it ends as IF_INDEX_ERR_WRONG_TYPE.
    case 1: case 2: case 5: case 7: case 8: case 11: case 12: case 13: case 14: case 18: case 20: case 26:
    case 33:
        return put(slot, fld(i, 19, 23));
    case IF_INDEX_TYPE_INBAND:
        // A line card index (4 in the supervisor field) yields the card's own slot; otherwise the
        // supervisor field itself is returned as the slot.
        return put(slot, fld(i, 19, 23) == 4 ? fld(i, 4, 11) : fld(i, 19, 23));
    case IF_INDEX_TYPE_PORT_CHANNEL:
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL:
        // Subtype 1 is the form that carries a slot and a port, four bits each, as
        // if_index_xgfc_port_init builds it. 0x04123007 has subtype 1, slot 2, port 3 and channel
        // 7. For other subtypes these bits hold something else.
        if (fld(i, 20, 21) != 1)
            return IF_INDEX_ERR_WRONG_TYPE;
        return put(slot, fld(i, 16, 19));
    case IF_INDEX_TYPE_LVETH:
        return put(slot, get_lveth_slot(i));
    case IF_INDEX_TYPE_SAT:
        return if_index_sat_get_slot(i, slot);
    case IF_INDEX_TYPE_VL3:
        return put(slot, fld(i, 17, 21));
    case IF_INDEX_TYPE_HSW_ETH:
        return put(slot, fld(i, 14, 23));
    case IF_INDEX_TYPE_ETH_INBAND:
    case IF_INDEX_TYPE_ETH_INBAND_DIAG:
        // Succeeds without a store: *slot keeps what the caller had in it, so the caller needs a
        // starting value of its own.
        return IF_INDEX_OK;
    default:
        return IF_INDEX_ERR_WRONG_TYPE;
    }
}

int if_index_get_port(if_index_t i, uint8_t *port)
{
    uint8_t t = kind_of(i);
    if (!kind_valid(t))
        return IF_INDEX_ERR_INVALID_TYPE;
    switch (t) {
    // This is not the list used for the slot: kind 6 joins it because its queue lies in these
    // bits, while 14 and 20 have other port positions and are handled further down.
    case 1: case 2: case 5: case 6: case 8: case 11: case 12: case 13: case 18: case 26: case 33:
        return put(port, fld(i, 12, 18));
    case IF_INDEX_TYPE_PORT_CHANNEL:
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL:
        if (fld(i, 20, 21) != 1)
            return IF_INDEX_ERR_WRONG_TYPE;
        return put(port, fld(i, 12, 15));
    case IF_INDEX_TYPE_EOBC:
        // The encoders of this kind store no port, so the answer is fixed at 0.
        return put(port, 0);
    case IF_INDEX_TYPE_FV:
    case IF_INDEX_TYPE_TUNNEL:
    case IF_INDEX_TYPE_OVERLAY:
    case IF_INDEX_TYPE_MPLS_SUBLAYER:
        // The output is a byte, so the low eight bits of the wider number are returned: port 300
        // of kind 14 reads as 44. The getters of the single kinds give the full number.
        return put(port, fld(i, 0, 7));
    case IF_INDEX_TYPE_APPIF:
        return put(port, fld(i, 0, 5));
    case IF_INDEX_TYPE_ETH_INBAND:
    case IF_INDEX_TYPE_ETH_INBAND_DIAG:
        return put(port, fld(i, 16, 23));
    case IF_INDEX_TYPE_VFC:
        if (vfc_subtype(i) == IF_INDEX_VFC_SUBTYPE_SLOT_PORT)
            return put(port, fld(i, 8, 14));
        if (vfc_subtype(i) == IF_INDEX_VFC_SUBTYPE_THREE_NUM)
            return put(port, fld(i, 12, 17) + 1);
        return IF_INDEX_ERR_WRONG_TYPE;
    case IF_INDEX_TYPE_SAT:
        return put(port, fld(i, 6, 11));
    case IF_INDEX_TYPE_VL3:
        return put(port, fld(i, 10, 16));
    case IF_INDEX_TYPE_HSW_ETH:
        return put(port, fld(i, 6, 13));
    default:
        return IF_INDEX_ERR_WRONG_TYPE;
    }
}

int if_index_get_sub_intf(if_index_t i, uint16_t *sub)
{
    uint8_t t = kind_of(i);
    if (!kind_valid(t))
        return IF_INDEX_ERR_INVALID_TYPE;
    switch (t) {
    case 1: case 2: case 26:
        return put(sub, fld(i, 0, 11));
    case IF_INDEX_TYPE_PORT_CHANNEL:
        return put(sub, fld(i, 8, 19));
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL:
        return put(sub, fld(i, 12, 23));
    case IF_INDEX_TYPE_LVETH:
        return put(sub, i & 0xC);
    case IF_INDEX_TYPE_VETH:
        return put(sub, fld(i, 0, 3));
    case IF_INDEX_TYPE_SAT:
    case IF_INDEX_TYPE_HSW_ETH:
        return put(sub, fld(i, 0, 5));
    case IF_INDEX_TYPE_GPC:
        // Reported as success with 0, so if_index_is_sub_intf says no for this kind.
        return put(sub, 0);
    default:
        return IF_INDEX_ERR_WRONG_TYPE;
    }
}

int if_index_is_sub_intf(if_index_t i)
{
    uint16_t sub = 0;
    // A kind without a sub-interface field makes the decoder fail and counts as no sub-interface,
    // so the result is 0 for it and for an invalid index.
    return if_index_get_sub_intf(i, &sub) == IF_INDEX_OK && sub != 0;
}

if_index_t if_index_get_mainintf_from_subintf(if_index_t i)
{
    uint8_t t = kind_of(i);
    if (!kind_valid(t))
        return 0;
    // Each mask clears exactly the bits that if_index_get_sub_intf reads for that kind and leaves
    // the rest: 0x16005003 becomes 0x16000003. For kind 27 bits 0-1 have to survive, since they
    // are part of the slot. Keep the two switches in step when a kind is added.
    switch (t) {
    case 1: case 2: case 26: return i & ~0xFFFu;
    case IF_INDEX_TYPE_PORT_CHANNEL: return i & 0xFFF000FFu;
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL: return i & 0xFF000FFFu;
    case IF_INDEX_TYPE_LVETH: return i & ~0xCu;
    case IF_INDEX_TYPE_VETH: return i & ~0xFu;
    case IF_INDEX_TYPE_SAT: case IF_INDEX_TYPE_HSW_ETH: return i & ~0x3Fu;
    default: return 0;
    }
}

if_index_t if_index_get_subintf_from_mainintf(if_index_t i, uint32_t sub)
{
    uint8_t t = kind_of(i);
    if (!kind_valid(t))
        return 0;
    // The number is cut to the width of the field and then ORed in, so i has to be a main
    // interface: bits already there would mix with the new ones, and 1 with 2 would become 3. The
    // cut turns sub 4097 into 1 rather than refusing it.
    switch (t) {
    case 1: case 2: case 26: return i | (sub & 0xFFF);
    case IF_INDEX_TYPE_PORT_CHANNEL: return i | (sub & 0xFFF) << 8;
    case IF_INDEX_TYPE_ETH_PORT_CHANNEL: return i | (sub & 0xFFF) << 12;
    case IF_INDEX_TYPE_SAT: return i | (sub & 0x3F);
    default: return 0;
    }
}

if_index_t if_index_port_channel_subintf_from_mainintf(if_index_t i, uint32_t sub)
{
    if (!check_kind(i, IF_INDEX_TYPE_PORT_CHANNEL))
        return i | (sub & 0xFFFFFF) << 8;
    if (!check_kind(i, IF_INDEX_TYPE_ETH_PORT_CHANNEL))
        return i | (sub & 0xFFFFFF) << 12;
    return 0;
}

if_index_t if_index_port_channel_mainintf_from_subintf(if_index_t i)
{
    // check_kind returns 0 on a match, hence the negation. The masks are those of
    // if_index_get_mainintf_from_subintf, limited to the two port-channel kinds.
    if (!check_kind(i, IF_INDEX_TYPE_PORT_CHANNEL))
        return i & 0xFFF000FFu;
    if (!check_kind(i, IF_INDEX_TYPE_ETH_PORT_CHANNEL))
        return i & 0xFF000FFFu;
    return 0;
}

uint32_t if_index_port_channel_get_vlan_id(if_index_t i)
{
    // The kind is not checked: anything but kind 22 is read with the kind 4 layout, so the caller
    // has to know that the index is a port channel.
    return kind_of(i) == IF_INDEX_TYPE_ETH_PORT_CHANNEL ? fld(i, 12, 23) : fld(i, 8, 19);
}

int if_index_get_max_channel_id_for_ifindex(if_index_t i, uint16_t *max)
{
    int rc = check_kind2(i, IF_INDEX_TYPE_PORT_CHANNEL, IF_INDEX_TYPE_ETH_PORT_CHANNEL);
    return rc ? rc : put(max, 4095);
}

int if_index_is_physical_interface(if_index_t i)
{
    switch (kind_of(i)) {
    case 1: case 2: case 26: case IF_INDEX_TYPE_SAT: {
        uint16_t sub = 0;
        // A physical port counts when its sub-interface is 0: 0x02085000 gives 1 and 0x02085003
        // gives 0. The management port has no such field and is accepted outright below.
        return if_index_get_sub_intf(i, &sub) != IF_INDEX_OK || sub == 0;
    }
    case IF_INDEX_TYPE_MGMT_SUP:
        return 1;
    default:
        return 0;
    }
}

// ---- predicates

int if_index_is_satellite_interface(if_index_t i) { return kind_of(i) == IF_INDEX_TYPE_SAT; }
int if_index_is_tunnel_intf(if_index_t i) { return kind_of(i) == IF_INDEX_TYPE_TUNNEL; }
int if_index_is_port_channel_intf(if_index_t i) { return kind_of(i) == IF_INDEX_TYPE_PORT_CHANNEL; }
int if_index_is_eth_port_channel_intf(if_index_t i)
{
    return kind_of(i) == IF_INDEX_TYPE_ETH_PORT_CHANNEL;
}
int if_index_is_overlay_intf(if_index_t i) { return kind_of(i) == IF_INDEX_TYPE_OVERLAY; }
// Tests kind and supervisor field in one comparison: bits 19-30 are the kind followed by that
// field, and 6 << 5 | 4 is 0xC4.
int if_index_is_linecard_inband(if_index_t i) { return fld(i, 19, 30) == 0xC4; }
int if_index_is_eth_sup_inband(if_index_t i) { return kind_of(i) == IF_INDEX_TYPE_ETH_INBAND; }
int if_index_is_eth_sup_inband_diag(if_index_t i)
{
    return kind_of(i) == IF_INDEX_TYPE_ETH_INBAND_DIAG;
}
int if_index_is_port_channel_sub_interface(if_index_t i)
{
    if (kind_of(i) == IF_INDEX_TYPE_ETH_PORT_CHANNEL)
        return fld(i, 12, 23) != 0;
    if (kind_of(i) == IF_INDEX_TYPE_PORT_CHANNEL) {
        // The field is read together with the two subtype bits above it, so the upper limit of
        // 4095 admits subtype 0 alone. 0x04123007 gives 0x1230 = 4656 and is refused here, whereas
        // if_index_is_sub_intf looks at bits 8-19 and accepts it.
        uint32_t v = fld(i, 8, 21);
        return v >= 1 && v <= 4095;
    }
    return 0;
}
// 0 and 4095 are left out because IEEE 802.1Q reserves them.
int if_index_is_valid_vlan_id(uint32_t vlan) { return vlan >= 1 && vlan <= 4094; }
int if_index_is_virtual_type(uint8_t type)
{
    return type == IF_INDEX_TYPE_IVR_VXE || type == IF_INDEX_TYPE_SDM_VXE;
}
int if_index_is_virtual_interface(if_index_t i, uint8_t *is_virtual)
{
    uint8_t t = kind_of(i);
    // For an invalid kind nothing is stored, yet the call still returns IF_INDEX_OK, so the caller
    // should preset *is_virtual.
    if (kind_valid(t) && is_virtual)
        *is_virtual = if_index_is_virtual_type(t);
    return IF_INDEX_OK;
}

// ---- encoders from raw values

int if_index_phy_fc_port_init(if_index_t *out, uint16_t slot, uint8_t port, uint16_t sub)
{
    return phy_init(out, IF_INDEX_TYPE_PHY_FC, slot, port, sub);
}
int if_index_phy_eth_port_init(if_index_t *out, uint16_t slot, uint8_t port, uint16_t sub)
{
    return phy_init(out, IF_INDEX_TYPE_PHY_ETH, slot, port, sub);
}
int if_index_phy_ethernet_init(if_index_t *out, uint16_t slot, uint8_t port, uint16_t sub)
{
    return phy_init(out, IF_INDEX_TYPE_PHY_ETHERNET, slot, port, sub);
}
int if_index_port_channel_init(if_index_t *out, uint16_t channel)
{
    if (channel > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x04000000u | (channel & 0xFFu));
}
int if_index_port_channel_init_internal(if_index_t *out, uint16_t channel, uint8_t subtype, uint16_t arg)
{
    if (channel > 4095 || subtype > 3 || arg > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x04000000u | (channel & 0xFFu) | uint32_t(subtype) << 20 | uint32_t(arg) << 8);
}
int if_index_eth_port_channel_init(if_index_t *out, uint16_t channel)
{
    if (channel > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x16000000u | channel);
}
int if_index_eth_port_channel_init_subintf(if_index_t *out, uint16_t channel, uint16_t sub)
{
    if (channel > 4095 || sub > 4095)
        return IF_INDEX_ERR_RANGE;
    // Channel 3 with sub 5 gives 0x16005003. Both numbers may use their full twelve bits, which
    // together fill everything below the kind.
    return emit(out, 0x16000000u | channel | uint32_t(sub) << 12);
}
int if_index_eth_port_channel_init_internal(if_index_t *out, uint16_t channel, uint8_t subtype, uint16_t arg)
{
    if (channel > 4095 || subtype > 3 || arg > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x16000000u | (channel & 0xFFu) | uint32_t(subtype) << 20 | uint32_t(arg) << 8);
}
int if_index_xgfc_port_init(if_index_t *out, uint16_t channel, uint16_t slot, uint16_t port)
{
    // The constant holds kind 4 and subtype 1, the form that if_index_get_slot and
    // if_index_get_port look for. Slot and port are cut to four bits by the masks instead of being
    // refused, so slot 17 is stored as 1 and no neighbouring field changes.
    uint32_t v = 0x04100000u | ((uint32_t(slot) << 16) & 0xFFFFFu) |
                 ((uint32_t(port) << 12 | (channel & 0xFFu)) & 0xFFFFu);
    return emit(out, v);
}
int if_index_mgmt_sup_port_init(if_index_t *out, uint16_t slot, uint8_t port)
{
    return slot_port_init(out, IF_INDEX_TYPE_MGMT_SUP, slot, port);
}
int if_index_inband_port_init(if_index_t *out, uint8_t sup, uint8_t queue)
{
    // Supervisor 4 is let through since it marks line card indexes; with it the slot bits 4-11
    // stay 0. if_index_inband_linecard_port_init is the encoder that fills them.
    if (sup > 4 || queue > 3)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x06000000u | slot_port(sup, queue));
}
int if_index_inband_linecard_port_init(if_index_t *out, uint8_t queue, uint16_t slot)
{
    if (queue > 3)
        return IF_INDEX_ERR_RANGE;
    return emit(out, (0x06200000u + (uint32_t(queue) << 12)) | uint32_t(slot) << 4);
}
int if_index_eobc_port_init(if_index_t *out, uint16_t slot)
{
    if (slot > 31)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x07000000u | uint32_t(slot) << 19);
}
int if_index_vsan_port_init(if_index_t *out, uint16_t slot, uint8_t port, uint32_t vsan)
{
    if (slot >= 32 || port >= 128 || vsan > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x08000000u | slot_port(slot, port) | vsan);
}
int if_index_vlan_port_init(if_index_t *out, uint32_t vdc, uint32_t vlan)
{
    if (vdc > 255 || !if_index_is_valid_vlan_id(vlan))
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x09000000u | vdc << 16 | vlan);
}
int if_index_fcip_port_init(if_index_t *out, uint16_t tunnel)
{
    if (tunnel > 255)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x0A000000u + tunnel);
}
int if_index_iscsi_port_init(if_index_t *out, uint16_t slot, uint8_t port)
{
    return slot_port_init(out, IF_INDEX_TYPE_ISCSI, slot, port);
}
int if_index_ombrel_port_init(if_index_t *out, uint16_t slot, uint8_t port)
{
    return slot_port_init(out, IF_INDEX_TYPE_OMBREL, slot, port);
}
int if_index_faport_init(if_index_t *out, uint16_t slot, uint8_t port)
{
    return slot_port_init(out, IF_INDEX_TYPE_FAPORT, slot, port);
}
int if_index_fv_port_init(if_index_t *out, uint16_t slot, uint8_t dpp, uint16_t port)
{
    // The highest raw port is 16382, the same stored value that the command-line form reaches with
    // port 16383.
    if (slot >= 32 || dpp >= 32 || port > 16382)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x0E000000u | uint32_t(slot) << 19 | uint32_t(dpp) << 14 | port);
}
int if_index_fcmpls_tnnl_init(if_index_t *out, uint16_t tunnel)
{
    if (tunnel > 255)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x0F000000u + tunnel);
}
int if_index_ivr_vxe_init(if_index_t *out, uint8_t first, uint8_t second)
{
    // No range check is needed: two bytes at bits 8-15 and 0-7 can't reach the kind. The same
    // holds for if_index_sdm_vxe_init.
    return emit(out, 0x10000000u | uint32_t(first) << 8 | second);
}
int if_index_xgfc_ifc_init(if_index_t *out, uint16_t slot, uint8_t port, uint8_t sub_port)
{
    if (slot > 31 || port > 127)
        return IF_INDEX_ERR_RANGE;
    // Packs all three numbers into the low 16 bits: slot in 11-15, port in 4-10, sub-port in 0-3.
    // Slot 1, port 2, sub-port 3 gives 0x11000823. A larger sub-port is cut to four bits.
    return emit(out, 0x11000000u | ((uint32_t(slot) << 11 | uint32_t(port) << 4 | (sub_port & 0xFu)) & 0xFFFFu));
}
int if_index_encrypt_port_init(if_index_t *out, uint16_t slot, uint8_t port)
{
    return slot_port_init(out, IF_INDEX_TYPE_ENCRYPT, slot, port);
}
int if_index_sdm_vxe_init(if_index_t *out, uint8_t first, uint8_t second)
{
    return emit(out, 0x13000000u | uint32_t(first) << 8 | second);
}
int if_index_appif_port_init(if_index_t *out, uint16_t slot, uint8_t node, uint8_t port)
{
    if (slot >= 32 || port > 16)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x14000000u | uint32_t(slot) << 19 | uint32_t(node) << 13 | port);
}
int if_index_eth_inband_port_init(if_index_t *out, uint8_t number)
{
    if (number > 32)
        return IF_INDEX_ERR_RANGE;
    // Number 32 is the diagnostic interface and has a kind of its own, 25, so it leaves this path
    // before the kind 21 value is built.
    if (number == 32)
        return if_index_eth_inband_diag_port_init(out);
    return emit(out, 0x15000000u + (uint32_t(number) << 16));
}
int if_index_eth_inband_diag_port_init(if_index_t *out) { return emit(out, 0x19200000u); }
int if_index_tunnel_init(if_index_t *out, uint8_t vdc, uint32_t tunnel)
{
    if (tunnel > 0xFFFF)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x18000000u | uint32_t(vdc) << 16 | tunnel);
}
if_index_t if_index_tunnel_create(if_index_t *out, uint8_t vdc, uint32_t tunnel)
{
    // Differs from if_index_tunnel_init in having no range check and in returning the index, which
    // is why out may be null. The caller has to keep tunnel at or below 0xFFFF, or it runs into
    // the VDC bits.
    if_index_t v = 0x18000000u | uint32_t(vdc) << 16 | tunnel;
    if (out)
        *out = v;
    return v;
}
int if_index_lveth_init(if_index_t *out, uint16_t slot, uint16_t port, uint16_t sub)
{
    if (port > 4095 || sub > 15)
        return IF_INDEX_ERR_RANGE;
    // Writes the split slot that get_lveth_slot puts together again: slot 513, port 7, sub 4 gives
    // 0x1B010076. Slot bits above the tenth are dropped, and of sub only bits 2-3 are kept,
    // because its low two places are taken by the slot.
    return emit(out, 0x1B000000u | (slot & 0xFFu) << 16 | uint32_t(port) << 4 | ((slot >> 8) & 3u) | (sub & 0xCu));
}
int if_index_veth_init(if_index_t *out, uint32_t number, uint16_t sub)
{
    if (number > 0xFFFFF || sub > 15)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1C000000u | number << 4 | sub);
}
int if_index_ether_server_interface_init(if_index_t *out, uint32_t number)
{
    // The number is cut to 20 bits, not refused, so 0x100001 is stored as 1. The command-line form
    // if_index_ether_sif_cli_init checks the range instead.
    return emit(out, 0x1D000000u | (number & 0xFFFFFu));
}
int if_index_vif_init(if_index_t *out, uint32_t number) { return if_index_ether_server_interface_init(out, number); }
int if_index_fc_server_interface_init(if_index_t *out, uint32_t number)
{
    return emit(out, 0x1E000000u + (number & 0xFFFFu));
}
int if_index_vfc_init(if_index_t *out, uint32_t number)
{
    // The limit and that of if_index_vfc_cli_init meet at the same highest index, 0x1E00F000:
    // 61440 is stored as it is here, and 61441 minus 1 there.
    if (number > 61440)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1E000000u | number);
}
int if_index_vfc_port_channel_init(if_index_t *out, uint32_t channel)
{
    if (channel < 1 || channel > 4096)
        return IF_INDEX_ERR_RANGE;
    // Channels count from 1 here as well, though this is not a command-line form, so 4096 still
    // fits in twelve bits.
    return emit(out, 0x1E100000u | (channel - 1));
}
int if_index_vfc_slot_port_init(if_index_t *out, uint16_t slot, uint8_t port)
{
    if (slot >= 32 || port >= 128)
        return IF_INDEX_ERR_RANGE;
    // Slot 2 and port 5 give 0x1E210500. Bits 0-7 stay 0, so if_index_vfc_slot_port_get_sub_intf
    // reads 0 for the result.
    return emit(out, 0x1E200000u | uint32_t(slot) << 15 | uint32_t(port) << 8);
}
int if_index_vfc_veth_init(if_index_t *out, uint32_t number)
{
    if (number > 61440)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1E300000u | number);
}
int if_index_vfc_three_num_init(if_index_t *out, uint8_t first, uint16_t slot, uint8_t third)
{
    if (slot >= 32 || third >= 128)
        return IF_INDEX_ERR_RANGE;
    return emit(out, (0x1E400000u + (uint32_t(first) << 10)) | uint32_t(slot) << 8 | uint32_t(third) << 2);
}
int if_index_sat_phy_eth_port_init(if_index_t *out, uint8_t sat, uint8_t module, uint8_t port, uint16_t sub)
{
    return emit(out, (0x1F000000u + (uint32_t(sat) << 16)) | uint32_t(module) << 12 | uint32_t(port) << 6 | sub);
}
int if_index_sat_phy_eth_port_init_from_slot_port_subintf(if_index_t *out, uint16_t slot, uint8_t port,
                                                          uint16_t sub)
{
    // The satellite number is the slot plus 67 and the module stays 0, which if_index_sat_get_slot
    // undoes: slot 33, port 2 gives 0x1F640080, satellite 100. The sum is cut to a byte, so slots
    // up to 188 come back unchanged.
    return emit(out, 0x1F000000u | ((slot + 67u) & 0xFFu) << 16 | uint32_t(port) << 6 | sub);
}
int if_index_sat_phy_eth_port_init_from_slot_port(if_index_t *out, uint16_t slot, uint8_t port)
{
    return if_index_sat_phy_eth_port_init_from_slot_port_subintf(out, slot, port, 0);
}
int if_index_sat_phy_eth_fif_port_init(if_index_t *out, uint8_t module, uint8_t port, uint8_t flags)
{
    return emit(out, (0x20000000u + (uint32_t(module) << 12)) | uint32_t(port) << 6 | uint32_t(flags) << 21);
}
int if_index_accel_port_init(if_index_t *out, uint16_t slot, uint8_t port)
{
    return slot_port_init(out, IF_INDEX_TYPE_ACCEL, slot, port);
}
int if_index_overlay_init(if_index_t *out, uint8_t type, uint32_t number)
{
    // 65503 is 0xFFDF, the same last number at which if_index_get_overlay_range ends; the two have
    // to change together.
    if (number > 65503)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x22000000u | uint32_t(type) << 19 | number);
}
int if_index_vl3_interface_init(if_index_t *out, uint8_t subtype, uint16_t slot, uint8_t port, uint16_t number)
{
    if (subtype > 3 || slot >= 32 || port >= 128 || number >= 1024)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x23000000u | uint32_t(subtype) << 22 | uint32_t(slot) << 17 | uint32_t(port) << 10 | number);
}
int if_index_gpc_interface_init(if_index_t *out, uint16_t ftag, uint16_t switch_id)
{
    if (ftag >= 1024 || switch_id > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x24000000u | uint32_t(ftag) << 12 | switch_id);
}
int if_index_hsw_eth_init(if_index_t *out, uint16_t module, uint8_t port, uint16_t sub)
{
    // The four encoders of this kind count modules differently. This one stores 0-514 as given,
    // if_index_hsw_eth_init_from_mod stores 3-515 as given, if_index_hsw_eth_init_from_slot adds 1
    // to a slot of 2-514, and the command-line form subtracts 1 from 1-515.
    if (module > 514 || sub >= 64)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x25000000u | uint32_t(module) << 14 | uint32_t(port) << 6 | sub);
}
int if_index_hsw_eth_init_from_mod(if_index_t *out, uint16_t module, uint8_t port, uint16_t sub)
{
    if (module < 3 || module > 515 || sub >= 64)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x25000000u | uint32_t(module) << 14 | uint32_t(port) << 6 | sub);
}
int if_index_hsw_eth_init_from_slot(if_index_t *out, uint16_t slot, uint8_t port, uint16_t sub)
{
    if (slot < 2 || slot > 514 || sub >= 64)
        return IF_INDEX_ERR_RANGE;
    // Slot 2 gives module 3 and 0x2500C000, the same index as if_index_hsw_eth_init_from_mod with
    // module 3.
    return emit(out, 0x25000000u | (slot + 1u) << 14 | uint32_t(port) << 6 | sub);
}
int if_index_mpls_sublayer_port_init(if_index_t *out, uint32_t value)
{
    if (value == 0)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x26000000u | (value & 0xFFFFFFu));
}
int if_index_null_interface_init(if_index_t *out) { return emit(out, IF_INDEX_NULL_INTERFACE); }
int if_index_loopback_port_init(if_index_t *out, uint16_t number)
{
    if (number > 1023)
        return IF_INDEX_ERR_RANGE;
    return emit(out, IF_INDEX_LOOPBACK_BASE + number);
}

// ---- value-returning forms

if_index_t if_index_get_null_interface() { return IF_INDEX_NULL_INTERFACE; }
// Cuts the number to 16 bits and has no way to report an error, whereas
// if_index_loopback_port_init refuses anything above 1023.
if_index_t if_index_get_loopback_port(uint32_t number) { return IF_INDEX_LOOPBACK_BASE + (number & 0xFFFFu); }
if_index_t if_index_vlan_port_convert_to_vdc(if_index_t i, uint8_t vdc)
{
    // Replaces bits 16-23 without looking at the kind, so the caller has to pass a kind 9 index.
    // 0x0901000A moved to VDC 2 becomes 0x0902000A.
    return (i & ~0xFF0000u) | uint32_t(vdc) << 16;
}
int if_index_get_tunnel_range(uint8_t vdc, if_index_t *first, if_index_t *last)
{
    if (!first || !last)
        return IF_INDEX_ERR_RANGE;
    *first = 0x18000000u | uint32_t(vdc) << 16;
    *last = *first + 0xFFFF;
    return IF_INDEX_OK;
}
int if_index_get_overlay_range(uint8_t type, if_index_t *first, if_index_t *last)
{
    if (!first || !last)
        return IF_INDEX_ERR_RANGE;
    *first = 0x22000000u | uint32_t(type) << 19;
    *last = *first | 0xFFDF;
    return IF_INDEX_OK;
}

// ---- fixed indexes

if_index_t if_index_inband_get_active_sup_priority_hi() { return 0x06081000u; }
// The fixed values follow the kind 6 layout: this one is supervisor field 1 with queue 2. The
// local and remote supervisor indexes below use fields 2 and 3 with queue 0, which leaves 4 for
// line cards.
if_index_t if_index_inband_get_active_sup_priority_lo() { return 0x06082000u; }
if_index_t if_index_inband_get_active_sup_bit_bucket() { return 0x06083000u; }
if_index_t if_index_inband_get_local_sup() { return 0x06100000u; }
if_index_t if_index_inband_get_remote_sup() { return 0x06180000u; }
// The same index that if_index_inband_linecard_port_init builds for queue 1; slot 3 gives
// 0x06201030.
if_index_t if_index_inband_linecard_get_priority_hi(uint16_t slot) { return 0x06201000u | uint32_t(slot) << 4; }
// This and the following kind 21 values differ in the number in bits 16-23, so
// if_index_eth_inband_get_fields returns 1 for this one and 31 for the last of them. They match
// what if_index_eth_inband_port_init builds for those numbers.
if_index_t if_index_eth_inband_get_priority_hi() { return 0x15010000u; }
if_index_t if_index_eth_inband_get_priority_lo() { return 0x15020000u; }
if_index_t if_index_eth_inband_get_port_security() { return 0x15030000u; }
if_index_t if_index_eth_inband_get_mcast() { return 0x15050000u; }
if_index_t if_index_eth_inband_get_fabric_services() { return 0x15060000u; }
if_index_t if_index_eth_inband_get_latency_probe() { return 0x15070000u; }
if_index_t if_index_eth_inband_get_qinq() { return 0x15080000u; }
if_index_t if_index_eth_inband_get_fex() { return 0x15090000u; }
if_index_t if_index_eth_inband_get_peer_link_gateway() { return 0x150A0000u; }
if_index_t if_index_eth_inband_get_glean_fast_path() { return 0x150B0000u; }
if_index_t if_index_eth_inband_get_lisp_copy() { return 0x150C0000u; }
if_index_t if_index_eth_inband_get_sup_non_trusted() { return 0x151F0000u; }

// ---- encoders from command-line numbers

int if_index_phy_fc_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port)
{
    return slot_port_cli_init(out, IF_INDEX_TYPE_PHY_FC, slot, port);
}
int if_index_phy_eth_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port, uint16_t sat_port, uint16_t sub)
{
    if (slot < 1 || slot > 32 || port < 1 || port > 128 || sub > 4095)
        return IF_INDEX_ERR_RANGE;
    // Without a satellite port the pair is a local slot and port of kind 2, each stored minus 1:
    // slot 2, port 6 gives 0x02085000. Otherwise the slot number is stored as the satellite and
    // the port number as the module of a kind 31 index.
    if (sat_port == 0)
        return emit(out, 0x02000000u | slot_port(slot - 1u, port - 1u) | sub);
    return emit(out, 0x1F000000u | (slot - 1u) << 16 | (port - 1u) << 12 | uint32_t(sat_port) << 6 | sub);
}
int if_index_phy_ethernet_cli_init(if_index_t *out, uint16_t slot, uint16_t port, uint16_t sub, uint16_t sat_port)
{
    if (slot < 1 || port < 1)
        return IF_INDEX_ERR_RANGE;
    // The slot number decides the kind: up to 32 it is a local slot of kind 26 and sat_port is
    // ignored; above that it names a satellite and sub is ignored. Slot 101, port 1, sat_port 2
    // gives 0x1F640040.
    if (slot <= 32) {
        // port is at least 1 at this point, so the subtraction can't wrap.
        if (port - 1u > 127 || sub > 4095)
            return IF_INDEX_ERR_RANGE;
        return emit(out, 0x1A000000u | slot_port(slot - 1u, port - 1u) | sub);
    }
    // The satellite number is a byte and the module four bits of the index:
    // larger numbers would carry into the neighbouring fields and the kind.
    if (slot > 256 || port > 16 || sat_port < 1 || sat_port > 128)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1F000000u | (slot - 1u) << 16 | (port - 1u) << 12 | (sat_port - 1u) << 6);
}
int if_index_port_channel_cli_init(if_index_t *out, uint16_t channel, uint16_t arg)
{
    if (channel < 1 || channel > 256 || arg > 4095)
        return IF_INDEX_ERR_RANGE;
    // 256 channels stored minus 1 fill the eight-bit field: channel 10 with arg 5 gives
    // 0x04000509.
    return emit(out, 0x04000000u | uint32_t(arg) << 8 | (channel - 1u));
}
int if_index_port_channel_cli_init_internal(if_index_t *out, uint16_t channel, uint8_t subtype, uint16_t arg)
{
    if (channel < 1 || channel > 256 || subtype > 3 || arg > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x04000000u | uint32_t(subtype) << 20 | uint32_t(arg) << 8 | (channel - 1u));
}
int if_index_eth_port_channel_cli_init(if_index_t *out, uint16_t channel, uint16_t sub)
{
    if (channel < 1 || channel > 4096 || sub > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x16000000u | uint32_t(sub) << 12 | (channel - 1u));
}
int if_index_eth_port_channel_cli_init_internal(if_index_t *out, uint16_t channel, uint8_t subtype, uint16_t arg)
{
    if (channel < 1 || channel > 4096 || subtype > 3 || arg > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x16000000u | uint32_t(subtype) << 20 | uint32_t(arg) << 8 | ((channel - 1u) & 0xFFu));
}
int if_index_mgmt_sup_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port)
{
    // Slot and port are taken as stored values, from 0 and without subtracting 1, so the result
    // equals that of if_index_mgmt_sup_port_init.
    if (slot >= 32 || port >= 128)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x05000000u | slot_port(slot, port));
}
int if_index_eobc_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port)
{
    // The port is checked but not stored, so indexes made with different ports of one slot are
    // equal.
    if (slot >= 32 || port >= 128)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x07000000u | uint32_t(slot) << 19);
}
int if_index_loopback_port_cli_init(if_index_t *out, uint16_t number)
{
    if (number >= 1024)
        return IF_INDEX_ERR_RANGE;
    return emit(out, IF_INDEX_LOOPBACK_BASE | number);
}
int if_index_inband_port_cli_init(if_index_t *out, uint8_t sup, uint8_t queue)
{
    return if_index_inband_port_init(out, sup, queue);
}
int if_index_vsan_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port, uint32_t vsan)
{
    if (slot < 1 || slot > 32)
        return IF_INDEX_ERR_RANGE;
    // Slot 31 is taken as it stands, together with a port counted from 0; for the other slots both
    // numbers count from 1.
    if (slot != 31) {
        slot = slot - 1;
        port = port - 1;
    }
    // The port is tested after the subtraction on purpose of order: a port of 0 has wrapped to
    // 65535 by then and is refused, while with slot 31 port 0 is accepted.
    if (port >= 128 || vsan > 4095)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x08000000u | slot_port(slot, port) | vsan);
}
int if_index_vlan_port_cli_init(if_index_t *out, uint32_t vdc, uint32_t vlan)
{
    return if_index_vlan_port_init(out, vdc, vlan);
}
int if_index_fcip_port_cli_init(if_index_t *out, uint16_t tunnel)
{
    // Tunnels 1-255 are stored as 0-254, while if_index_fcip_port_init stores the number as given.
    // The same tunnel number therefore gives different indexes through the two forms.
    if (tunnel < 1 || tunnel > 255)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x0A000000u | (tunnel - 1u));
}
int if_index_fcmpls_tnnl_cli_init(if_index_t *out, uint16_t tunnel)
{
    if (tunnel < 1 || tunnel > 255)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x0F000000u | (tunnel - 1u));
}
int if_index_iscsi_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port)
{
    return slot_port_cli_init(out, IF_INDEX_TYPE_ISCSI, slot, port);
}
int if_index_ombrel_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port)
{
    return slot_port_cli_init(out, IF_INDEX_TYPE_OMBREL, slot, port);
}
int if_index_faport_cli_init(if_index_t *out, uint16_t slot, uint16_t port)
{
    return slot_port_cli_init(out, IF_INDEX_TYPE_FAPORT, slot, port);
}
int if_index_encrypt_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port)
{
    return slot_port_cli_init(out, IF_INDEX_TYPE_ENCRYPT, slot, port);
}
int if_index_accel_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port)
{
    return slot_port_cli_init(out, IF_INDEX_TYPE_ACCEL, slot, port);
}
int if_index_fv_port_cli_init(if_index_t *out, uint16_t slot, uint16_t dpp, uint16_t port)
{
    if (slot < 1 || slot > 32 || dpp < 1 || dpp > 32 || port < 1 || port > 16383)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x0E000000u | (slot - 1u) << 19 | (dpp - 1u) << 14 | (port - 1u));
}
int if_index_tunnel_cli_init(if_index_t *out, uint32_t vdc, uint32_t tunnel)
{
    if (vdc >= 256 || tunnel > 0xFFFF)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x18000000u | vdc << 16 | tunnel);
}
// A node of 0 or above 256 would carry into the slot and kind bits: refused.
int if_index_appif_port_cli_init(if_index_t *out, uint16_t slot, uint16_t node, uint16_t port)
{
    if (slot < 1 || slot > 32 || node < 1 || node > 256 || port < 1 || port > 128)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x14000000u | (slot - 1u) << 19 | (node - 1u) << 13 | ((port - 1u) & 0xFFu));
}
int if_index_lveth_cli_init(if_index_t *out, uint16_t slot, uint16_t port, uint16_t sub)
{
    if (slot < 1 || slot > 32 || port < 1 || port > 4096 || sub > 15)
        return IF_INDEX_ERR_RANGE;
    // Slots up to 32 fit in the low part of the split slot, so bits 0-1 stay 0 and need no code
    // here.
    return emit(out, 0x1B000000u | (slot - 1u) << 16 | (port - 1u) << 4 | (sub & 0xCu));
}
int if_index_veth_cli_init(if_index_t *out, uint32_t number, uint16_t sub)
{
    // 0x100000 minus 1 is the largest value the 20-bit field can hold, so the top number with sub
    // 0 gives 0x1CFFFFF0.
    if (number < 1 || number > 0x100000 || sub > 15)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1C000000u | (number - 1) << 4 | sub);
}
// The port is a byte of the index: a port of 0 or above 256 is refused
// rather than carried into the module and kind bits.
int if_index_hsw_eth_cli_init(if_index_t *out, uint16_t module, uint16_t port, uint16_t sub)
{
    if (module < 1 || module > 515 || port < 1 || port > 256 || sub >= 64)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x25000000u | (module - 1u) << 14 | (port - 1u) << 6 | sub);
}
int if_index_ether_sif_cli_init(if_index_t *out, uint32_t number)
{
    if (number < 1 || number > 0x100000)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1D000000u | (number - 1));
}
int if_index_fc_sif_cli_init(if_index_t *out, uint32_t number)
{
    // Stops at 0xF000, one number below if_index_vfc_cli_init, which otherwise builds the same
    // index from the same number.
    if (number < 1 || number > 0xF000)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1E000000u | (number - 1));
}
int if_index_vfc_cli_init(if_index_t *out, uint32_t number)
{
    if (number < 1 || number > 61441)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1E000000u | (number - 1));
}
int if_index_vfc_veth_cli_init(if_index_t *out, uint32_t number)
{
    if (number < 1 || number > 61441)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1E300000u | (number - 1));
}
int if_index_vfc_port_channel_cli_init(if_index_t *out, uint32_t channel)
{
    if (channel < 1 || channel > 4096)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1E100000u | (channel - 1));
}
int if_index_vfc_slot_port_cli_init(if_index_t *out, uint16_t slot, uint16_t port)
{
    if (slot < 1 || slot > 32 || port < 1 || port > 128)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1E200000u | (slot - 1u) << 15 | (port - 1u) << 8);
}
// The first number is a byte of the index: above 256 it is refused.
int if_index_vfc_three_num_cli_init(if_index_t *out, uint16_t first, uint16_t slot, uint16_t third)
{
    if (first < 1 || first > 256 || slot < 1 || slot > 32 || third < 1 || third > 128)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1E400000u | (first - 1u) << 10 | (slot - 1u) << 8 | (third - 1u) << 2);
}
int if_index_sat_phy_eth_port_cli_init(if_index_t *out, uint16_t sat, uint16_t module, uint16_t port, uint16_t sub)
{
    if (sat < 1 || sat > 256 || module < 1 || module > 2 || port < 1 || port > 64 || sub > 64)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x1F000000u | (sat - 1u) << 16 | (module - 1u) << 12 | (port - 1u) << 6 | sub);
}
int if_index_overlay_cli_init(if_index_t *out, uint8_t type, uint32_t number)
{
    // The type is limited to 4 here, unlike in if_index_overlay_init, which leaves it to the
    // caller.
    if (type > 4 || number > 65503)
        return IF_INDEX_ERR_RANGE;
    return emit(out, 0x22000000u | uint32_t(type) << 19 | number);
}

// ---- platform predicates of the command layer

int cli_validate_param() { return 1; }
int cli_is_platform_rz5() { return 0; }
int cli_is_platform_nalvo() { return 0; }
int cli_is_platform_vorta() { return 1; }
int cli_platform_uses_san_pc() { return 1; }
int cli_is_platform_varndium() { return 0; }
// A non-null ptr takes precedence over flag: it records 2 whatever flag is; without it a nonzero
// flag records 3 and zero records 1. The pointer is compared with null and not followed.
void cli_set_platform_rz5(const void *ptr, int flag) { platform_code = ptr ? 2 : flag ? 3 : 1; }
