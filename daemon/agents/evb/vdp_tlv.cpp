// VDP TLVs and payloads: the manager ID, association and VM name TLVs the
// station builds, the payloads it sends through a VSI's URP, the parse of
// the bridge's payloads, the response match and VDP's binding to ECP.
#include <cstring>

#include <hsw/qk_orvalis.h>

#include "qk_mactext.h"
#include "vdp.h"
#include "qk_byteorder.h"

// vdp_ulp copies this address into the binding it builds, so a change reaches ECP only with the
// next register or update call.
uint8_t vdp_destination_mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

namespace {

// Bytes ahead of the name: 2 of header, 3 of OUI, 2 single bytes, the 16-byte VSI ID, 1 more byte
// and the 16-byte VM UUID.
constexpr uint32_t VM_NAME_FIXED = 40;
constexpr uint32_t IP_PART = 7;

void now(timespec *t) { clock_gettime(CLOCK_REALTIME, t); }

// The IP part: family 1, length 4, the IPv4 address.
void put_ip_part(uint8_t *p, uint32_t ip)
{
    p[0] = 0;
    p[1] = 1;
    p[2] = 4;
    qk_put_be32(p + 3, ip);
}

// Width of the leading group field, 0 for formats without one. The associate builder steps over
// the same widths by hand, so a change here or in mac_len must be made there too.
uint32_t group_len(uint8_t fif)
{
    return fif == VDP_FIF_GRPVID || fif == VDP_FIF_GRPMACVID || fif == VDP_FIF_GRPVIDIP || fif == VDP_FIF_GRPMACVIDIP
               ? 4
               : 0;
}

uint32_t mac_len(uint8_t fif)
{
    return fif == VDP_FIF_MACVID || fif == VDP_FIF_GRPMACVID || fif == VDP_FIF_MACVIDIP ||
                   fif == VDP_FIF_GRPMACVIDIP
               ? 6
               : 0;
}

// Range test: it depends on the IP formats having consecutive values with no other format between
// them.
bool has_ip(uint8_t fif) { return fif >= VDP_FIF_VIDIP && fif <= VDP_FIF_GRPMACVIDIP; }

qk_ecp_ulp vdp_ulp(void)
{
    qk_ecp_ulp u{};
    u.type = QK_ECP_ULP_VDP;
    memcpy(u.dest_mac, vdp_destination_mac, 6);
    u.active = 1;
    u.rx = qk_vdp_process_vdp_payload;
    return u;
}

// Files a response with the VSI it answers, then runs that VSI's state machine. Segment and MAC
// are read at fixed offsets 14 and 18, so the lookup does not depend on the filter format. A
// response that matches no VSI is logged and dropped.
void store_response(vdp_store_t *store, const uint8_t *t, uint32_t size)
{
    uint32_t seg = qk_get_be32(t + 14);
    const uint8_t *mac = t + 18;
    vdp_vsi_t *vsi = vdp_get_vsi_from_seg_mac(store, seg, mac);
    if (!vsi) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "Associate Response received on Interface LTL(%d)with no VSI",
                    (int)qk_get_be32(t + 10));
        return;
    }
    // The previous response goes first, so a VSI holds at most one. If the copy fails, rxResp is
    // left null and the state machine does not run.
    vdp_tlv_free(&vsi->rxResp);
    vsi->rxResp = vdp_tlv_dup(t, size);
    if (!vsi->rxResp) {
        VDP_STN_LOG(QKDEBUG_ERROR, "Error Allocating Buffer the storing the response to VSI %d", (int)vsi->vsi_ltl);
        VDP_STN_LOG(QKDEBUG_ERROR, "Associate Response received on Interface LTL(%d) could not be stored",
                    (int)qk_get_be32(t + 10));
        return;
    }
    now(&vsi->last_rsp_time);
    vdp_store_vsi_machine(store, vsi);
}

}  // namespace

// Adds up group, MAC, the 2-byte VID word and the IP part: MACVID gives 0 + 6 + 2 = 8, GRPMACVIDIP
// 4 + 6 + 2 + 7 = 19. An unknown format gives 0, which vdp_tlv_match_fields uses to recognise it.
uint32_t vdp_fif_entry_size(uint8_t fif)
{
    switch (fif) {
    case VDP_FIF_VID:
    case VDP_FIF_MACVID:
    case VDP_FIF_GRPVID:
    case VDP_FIF_GRPMACVID:
    case VDP_FIF_VIDIP:
    case VDP_FIF_MACVIDIP:
    case VDP_FIF_GRPVIDIP:
    case VDP_FIF_GRPMACVIDIP:
        return group_len(fif) + mac_len(fif) + 2 + (has_ip(fif) ? IP_PART : 0);
    default:
        return 0;
    }
}

// An unknown format also yields 0, the same answer as for plain VID, so only the entry size tells
// them apart.
uint32_t vdp_fif_vid_offset(uint8_t fif) { return group_len(fif) + mac_len(fif); }

uint32_t vdp_prepare_vsi_manager_id_tlv(const vdp_vsi_t *vsi, uint8_t *out)
{
    vdp_tlv_set_hdr(out, VDP_TLV_MGR_ID, 16);
    memcpy(out + 2, vsi->mgr_id, 16);
    return VDP_MGR_ID_TLV_LEN;
}

// Returns the bytes written, or 0 when the name is empty or does not fit in room. The caller adds
// the result to its length, so the TLV is then simply left out.
uint32_t vdp_prepare_vm_name_tlv(const vdp_vsi_t *vsi, uint8_t *out, uint32_t room)
{
    uint32_t n = (uint32_t)strnlen(vsi->vm_name, VDP_VM_NAME_MAX);
    if (n == 0 || VM_NAME_FIXED + n > room)
        return 0;
    // The length field excludes the 2 header bytes, hence 38 and not 40: a 5-character name gives
    // length 43 and 45 bytes in total.
    vdp_tlv_set_hdr(out, VDP_TLV_ORG, (uint16_t)(38 + n));
    out[2] = (uint8_t)(ORVALIS_OUI >> 16);
    out[3] = (uint8_t)(ORVALIS_OUI >> 8);
    out[4] = (uint8_t)ORVALIS_OUI;
    out[5] = 0xF1;
    out[6] = 4;
    memcpy(out + 7, vsi->vsi_id, 16);
    out[23] = 5;
    memcpy(out + 24, vsi->vm_uuid, 16);
    memcpy(out + 40, vsi->vm_name, n);
    return VM_NAME_FIXED + n;
}

// Turns the VSI's addressing into an associate TLV with one filter entry, parks it in new_sys_cmd
// and runs the state machine. If the copy cannot be allocated it returns -1 and leaves an earlier
// pending command as it was.
int vdp_vsi_build_and_schedule_associate(vdp_vsi_t *vsi)
{
    // A VLAN ID has 12 bits, so a value above 4095 must be a segment and needs a group format.
    // Segment 5000 without an IP gives GRPMACVID and a 4 + 6 + 2 = 12 byte entry; 100 with an IP
    // gives MACVIDIP and 6 + 2 + 7 = 15.
    bool segment = vsi->vsi_segment > 4095, ip = vsi->vsi_ip != 0;
    uint8_t fif = segment ? (ip ? VDP_FIF_GRPMACVIDIP : VDP_FIF_GRPMACVID) : (ip ? VDP_FIF_MACVIDIP : VDP_FIF_MACVID);
    uint32_t size = VDP_ASSOC_FIXED + vdp_fif_entry_size(fif);
    // Zero-filled because fields not set below are sent as 0. The buffer must hold VDP_ASSOC_FIXED
    // plus the largest entry, 19 bytes.
    uint8_t t[64] = {};
    vdp_tlv_set_hdr(t, VDP_TLV_ASSOC, (uint16_t)(size - 2));
    t[VDP_OFF_VSIID_FMT] = 4;
    memcpy(t + VDP_OFF_VSIID, vsi->vsi_id, 16);
    t[VDP_OFF_FIF] = fif;
    qk_put_be16(t + VDP_OFF_COUNT, 1);
    uint8_t *e = t + VDP_OFF_ENTRY;
    // A segment travels on its transport VLAN; on a VLAN port the segment number is itself the
    // VID.
    uint16_t vid = segment ? vsi->vsi_xport_vlan : (uint16_t)vsi->vsi_segment;
    if (segment) {
        qk_put_be32(e, vsi->vsi_segment);
        e += 4;
    } else {
        VDP_STN_LOG(QKDEBUG_DEBUG, ip ? "This is a Vlan Port, Preparing MVIP Filter\n"
                                      : "This is a Vlan Port, Preparing MV Filter\n");
    }
    memcpy(e, vsi->vsi_mac, 6);
    e += 6;
    // The mask leaves the PS and PCP bits 0, which the lenient match accepts against whatever the
    // bridge fills in.
    qk_put_be16(e, (uint16_t)(vid & 0x0FFF));
    e += 2;
    if (ip)
        put_ip_part(e, vsi->vsi_ip);
    if (segment && ip)
        VDP_STN_LOG(QKDEBUG_DEBUG, "Contents of the prepared filter Segment 0x%x vlan 0x%x IP 0x%x\n",
                    vsi->vsi_segment, (unsigned)vid, vsi->vsi_ip);
    else if (segment)
        VDP_STN_LOG(QKDEBUG_DEBUG, "Contents of the prepared filter Segment 0x%x vlan 0x%x\n", vsi->vsi_segment,
                    (unsigned)vid);
    else if (ip)
        VDP_STN_LOG(QKDEBUG_DEBUG, "Contents of the prepared filter vlan 0x%x IP 0x%x\n", (unsigned)vid, vsi->vsi_ip);
    else
        VDP_STN_LOG(QKDEBUG_DEBUG, "Contents of the prepared filter vlan 0x%x\n", (unsigned)vid);
    qk_vdp_tlv *cmd = vdp_tlv_dup(t, size);
    if (!cmd) {
        VDP_STN_LOG(QKDEBUG_ERROR, "Error allocating the associate TLV of VSI %d\n", (int)vsi->vsi_ltl);
        return -1;
    }
    if (vsi->new_sys_cmd) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "There is a System Command that has not been sent out, Free it and over write "
                                   "with new system command\n");
        vdp_tlv_free(&vsi->new_sys_cmd);
    }
    // The state machine is handed only the store and the VSI, so the command must be in place
    // before it runs.
    vsi->new_sys_cmd = cmd;
    vdp_store_vsi_machine(vsi->store, vsi);
    return 0;
}

// Sends sys_cmd behind the manager ID TLV, with the VM name TLV last if it fits. Returns 1 when
// the PDU was handed over, and also when the VSI has no URP; 0 means nothing was sent because of a
// pending command, no command, its size or a send failure.
int vdp_vsi_xmit_new_sysCmd(vdp_vsi_t *vsi)
{
    if (vsi->new_sys_cmd) {
        VDP_STN_LOG(QKDEBUG_DEBUG,
                    "Invalid call to Transmit System Command There is a NEW system command currently pending\n");
        return 0;
    }
    if (!vsi->sys_cmd)
        return 0;
    uint8_t pdu[VDP_MAX_PDU];
    uint32_t d = vdp_prepare_vsi_manager_id_tlv(vsi, pdu);
    const uint8_t *c = vdp_tlv_bytes(vsi->sys_cmd);
    uint32_t size = vdp_tlv_size(c);
    VDP_STN_LOG(QKDEBUG_DEBUG, "System Command Type Length Value 0x%x and TLV Len is %d\n",
                (unsigned)(c[0] << 8 | c[1]), (int)size);
    d += size;
    // Tested before the copy, on manager ID plus command only. The name TLV is fitted into what
    // remains afterwards and cannot cause this refusal.
    if (d >= 1493) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "Too BIG TLV in the new System Command to send\n");
        return 0;
    }
    memcpy(pdu + VDP_MGR_ID_TLV_LEN, c, size);
    d += vdp_prepare_vm_name_tlv(vsi, pdu + d, VDP_MAX_PDU - d);
    if (vsi->urp_ltl == 0) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "%s: There is no Valid Uplink Relay Port for the VSI  Vlan/Seg %d LTL %d\n",
                    "vdp_vsi_xmit_new_sysCmd", (int)vsi->vsi_segment, (int)vsi->vsi_ltl);
        return 1;
    }
    if (vdp_transmit_pdu_to_bridge(vsi->store, vsi->urp_ltl, pdu, d) == 0) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "System Command for VSI %d, %d Bytes, Transmitted\n", (int)vsi->vsi_ltl, (int)d);
        return 1;
    }
    VDP_STN_LOG(QKDEBUG_DEBUG, "Transmission of the VDP KeepAlive TLV failed\n");
    return 0;
}

// A deassociate is the stored command sent again under another type, so the bridge sees the same
// VSI ID and filter. The operational command is preferred, with sys_cmd as fallback. Having no URP
// still returns 0, as the transmit call reports it that way.
int vdp_vsi_build_and_xmit_deassoc(vdp_vsi_t *vsi)
{
    const qk_vdp_tlv *src = vsi->operCmd ? vsi->operCmd : vsi->sys_cmd;
    if (!src) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "There is no Operational command on the VSI to prepare Deassociate Message");
        return -1;
    }
    uint8_t pdu[VDP_MAX_PDU];
    uint32_t d = vdp_prepare_vsi_manager_id_tlv(vsi, pdu);
    uint32_t size = vdp_tlv_size(vdp_tlv_bytes(src));
    if (d + size > VDP_MAX_PDU)
        return -1;
    memcpy(pdu + d, vdp_tlv_bytes(src), size);
    // Must follow the copy, which brings the old type with it; the length stays the same.
    vdp_tlv_set_hdr(pdu + d, VDP_TLV_DEASSOC, vdp_tlv_len(vdp_tlv_bytes(src)));
    d += size;
    if (vdp_transmit_pdu_to_bridge(vsi->store, vsi->urp_ltl, pdu, d) != 0) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "Error Transporting VDP payload over ECP");
        return -1;
    }
    return 0;
}

// Returns -1 only when ECP refuses the payload. A zero URP gives 0 although nothing goes out, so a
// caller that must tell the two apart tests urp_ltl first, as vdp_vsi_xmit_new_sysCmd does.
int vdp_transmit_pdu_to_bridge(vdp_store_t *store, uint32_t urp_ltl, const uint8_t *payload, uint32_t length)
{
    VDP_ECP_LOG(QKDEBUG_DEBUG, "VDP Request ECP Transmit Payload of Size %d over UPlink %d\n", (int)length,
                (int)urp_ltl);
    if (urp_ltl == 0) {
        VDP_ECP_LOG(QKDEBUG_ERROR, "There is no valid URP for this Payload \n");
        return 0;
    }
    if (ecp_send_ulp_payload(QK_ECP_ULP_VDP, payload, (uint16_t)length, urp_ltl) < 0) {
        VDP_ECP_LOG(QKDEBUG_ERROR, "Error Transporting VDP payload size %d over LTL %d\n", (int)length, (int)urp_ltl);
        return -1;
    }
    if ((urp_ltl >= 18 && urp_ltl <= 49) || (urp_ltl >= 1040 && urp_ltl <= 1047))
        vdp_urp_entry(store, urp_ltl)->tx_count++;
    return 0;
}

// ECP's receive callback, bound in vdp_ulp. It is passed no store, so it takes the global one;
// null means VDP is off and the payload is dropped with 0.
int qk_vdp_process_vdp_payload(const qk_ecp_rx_info *info, const uint8_t *payload)
{
    vdp_store_t *store = evb_global.store;
    if (!store) {
        VDP_ECP_LOG(QKDEBUG_DEBUG, "Unexpected VDP packet Delivered, when VDP is not enabled\n");
        return 0;
    }
    // Counted before parsing, so payloads the demux rejects are included.
    if ((info->ltl >= 18 && info->ltl <= 49) || (info->ltl >= 1040 && info->ltl <= 1047))
        vdp_urp_entry(store, info->ltl)->rx_count++;
    return vdp_store_demux_vdpdu(store, info->length, payload);
}

// Returns -1 without a store, -2 for a bad leading TLV and otherwise 0, even if the walk stops
// early at a truncated TLV. Responses ahead of that point have already been stored.
int vdp_store_demux_vdpdu(vdp_store_t *store, uint32_t length, const uint8_t *payload)
{
    if (!store) {
        VDP_STN_LOG(QKDEBUG_ERROR, "invalid input %s", "vdp_store_demux_vdpdu");
        return -1;
    }
    if (length <= 17 || vdp_tlv_type(payload) != VDP_TLV_MGR_ID || vdp_tlv_len(payload) != 16) {
        VDP_STN_LOG(QKDEBUG_ERROR, "Invalid manager_id tlv");
        return -2;
    }
    // With 18 or 19 bytes there is no room for another 2-byte header after the manager ID TLV.
    if (length < 20)
        return 0;
    uint32_t r = length - VDP_MGR_ID_TLV_LEN;
    while (r > 1) {
        const uint8_t *t = payload + (length - r);
        uint32_t len = vdp_tlv_len(t);
        // A TLV occupies len + 2 bytes and must not run past the end: with r = 10, a len of 8 fits
        // exactly and 9 ends the walk.
        if (len + 1 >= r)
            break;
        uint8_t type = vdp_tlv_type(t);
        VDP_STN_LOG(QKDEBUG_DEBUG, "Received VDP TLV type:%u len:%u\n", (unsigned)type, (unsigned)len);
        if (type >= VDP_TLV_PREASSOC && type <= VDP_TLV_DEASSOC) {
            // The response is read up to its first entry's VID word: a TLV
            // shorter than its format needs is skipped.
            uint32_t need = VDP_ASSOC_FIXED - 2 + vdp_fif_entry_size(len >= 23 ? t[VDP_OFF_FIF] : 0);
            if (len < need) {
                VDP_STN_LOG(QKDEBUG_ERROR, "Short VDP TLV type %u: length %u, its format needs %u\n",
                            (unsigned)type, (unsigned)len, (unsigned)need);
            } else if (t[VDP_OFF_STATUS] & VDP_STATUS_RESPONSE) {
                store_response(store, t, len + 2);
            } else {
                VDP_STN_LOG(QKDEBUG_DEBUG, "Associate Request received at the station\n");
            }
        } else if (type != VDP_TLV_MGR_ID && type != 33 && type != VDP_TLV_ORG) {
            VDP_STN_LOG(QKDEBUG_DEBUG, "UNKNOWN VDP tlv type %d\n", (int)type);
        }
        r -= len + 2;
    }
    return 0;
}

// Compares type, format and the first filter entry only. No length is checked here, so both TLVs
// must already be long enough for their format. Mode 0 is lenient on the VID word, mode 1 strict,
// and other modes ignore it.
int vdp_tlv_match_fields(const uint8_t *l, const uint8_t *r, int mode)
{
    if (vdp_tlv_type(l) != vdp_tlv_type(r) || l[VDP_OFF_FIF] != r[VDP_OFF_FIF])
        return 0;
    uint8_t fif = l[VDP_OFF_FIF];
    const uint8_t *le = l + VDP_OFF_ENTRY, *re = r + VDP_OFF_ENTRY;
    uint32_t g = group_len(fif), m = mac_len(fif);
    bool known = vdp_fif_entry_size(fif) != 0;
    // Indexed by format value, so the two messages must sit at the values of VDP_FIF_GRPVID and
    // VDP_FIF_GRPMACVID.
    static const char *const grp_msg[256] = {
        nullptr, nullptr, nullptr, "GRPVID Format : Group Does not Match\n", "GRPMACVID Format : Group Does not Match\n",
    };
    if (g && memcmp(le, re, 4) != 0) {
        if (fif == VDP_FIF_GRPVIDIP)
            VDP_STN_LOG(QKDEBUG_DEBUG, "GRPVIDIP Format : Group Does not Match\n");
        else if (fif == VDP_FIF_GRPMACVIDIP)
            VDP_STN_LOG(QKDEBUG_DEBUG, "GRPMACVIDIP Format : Group Does not Match\n");
        else
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s", grp_msg[fif]);
        return 0;
    }
    if (m && memcmp(le + g, re + g, 6) != 0) {
        const uint8_t *a = le + g, *b = re + g;
        switch (fif) {
        case VDP_FIF_MACVID:
            VDP_STN_LOG(QKDEBUG_DEBUG, "MACVID Format : Mac Address Does not Match\n");
            break;
        case VDP_FIF_GRPMACVID:
            VDP_STN_LOG(QKDEBUG_DEBUG, "GrpMACVID Format : Mac Address Does not Match\n");
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s -- %s\n", qk_mac_str(a, QK_MAC_DOT4).s, qk_mac_str(b, QK_MAC_DOT4).s);
            break;
        case VDP_FIF_MACVIDIP:
            VDP_STN_LOG(QKDEBUG_DEBUG, "MACVIDIP Format : Mac Address Does not Match\n");
            break;
        default:
            VDP_STN_LOG(QKDEBUG_DEBUG, "GRPMACVIDIP Format : Mac Address Does not Match\n");
            break;
        }
        return 0;
    }
    uint32_t vo = g + m;
    // The IP part comes after the VID word, hence the 2.
    if (has_ip(fif) && memcmp(le + vo + 2, re + vo + 2, IP_PART) != 0) {
        static const char *const ip_msg[] = {"VIDIP Format : IP Address Does not Match\n",
                                             "MACVIDIP Format : IP Address Does not Match\n",
                                             "GRPVIDIP Format : IP Address Does not Match\n",
                                             "GRPMACVIDIP Format : IP Address Does not Match\n"};
        VDP_STN_LOG(QKDEBUG_DEBUG, "%s", ip_msg[fif - VDP_FIF_VIDIP]);
        return 0;
    }
    // An unknown format has no known VID position, so both words become 0 and the match rests on
    // type and format alone.
    uint16_t lw = known ? qk_get_be16(le + vo) : 0, rw = known ? qk_get_be16(re + vo) : 0;
    uint32_t lps = lw >> 15, rps = rw >> 15, lpcp = (lw >> 12) & 7, rpcp = (rw >> 12) & 7;
    uint32_t lvid = lw & 0x0FFF, rvid = rw & 0x0FFF;
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s : PBIT %d:%d PCP %d:%d VID %d:%d\n", "vdp_tlv_match_fields", (int)lps, (int)rps,
                (int)lpcp, (int)rpcp, (int)lvid, (int)rvid);
    // A 0 PCP or VID on either side matches anything. Sent 0x0064 (VID 100) against 0x3064 (PCP 3,
    // VID 100) passes here but fails in mode 1; 0x3065 fails in both.
    if (mode == 0) {
        if (lps && rps && lps != rps)
            return 0;
        if (lpcp && rpcp && lpcp != rpcp)
            return 0;
        return lvid == 0 || rvid == 0 || lvid == rvid;
    }
    if (mode == 1)
        return lps == rps && lpcp == rpcp && lvid == rvid;
    return 1;
}

int vdp_tlv_match_exceptStatusVidPs(const qk_vdp_tlv *resp, const qk_vdp_tlv *sent)
{
    int m = vdp_tlv_match_fields(vdp_tlv_bytes(resp), vdp_tlv_bytes(sent), 0);
    VDP_STN_LOG(QKDEBUG_DEBUG, m ? "TLV Left and TLV Right match ExceptStatusVidPs \n"
                                 : "TLV Left and TLV Right Do Not match ExceptStatusVidPs\n");
    return m;
}

int vdp_tlv_match_exceptStatus(const qk_vdp_tlv *resp, const qk_vdp_tlv *sent)
{
    int m = vdp_tlv_match_fields(vdp_tlv_bytes(resp), vdp_tlv_bytes(sent), 1);
    VDP_STN_LOG(QKDEBUG_DEBUG, m ? "TLV Left and TLV Right match ExceptStatus\n"
                                 : "TLV Left and TLV Right Do Not match ExceptStatus\n");
    return m;
}

int qk_vdp_register_with_ecp(void)
{
    if (ecp_register_ulp(vdp_ulp(), QK_ECP_ULP_VDP) != 0) {
        VDP_ECP_LOG(QKDEBUG_ERROR, "Error Registering with ECP for received VDP Payloads");
        return 1;
    }
    return 0;
}

int qk_vdp_set_ecp_destmac(const uint8_t mac[6])
{
    // Stored before vdp_ulp runs, because that reads this array. It keeps the new address even if
    // the update fails.
    memcpy(vdp_destination_mac, mac, 6);
    if (ecp_update_ulp(vdp_ulp(), QK_ECP_ULP_VDP) != 0) {
        VDP_ECP_LOG(QKDEBUG_ERROR, "Error Registering with ECP for received VDP Payloads");
        return 1;
    }
    return 0;
}

int qk_vdp_deregister_with_ecp(void)
{
    if (ecp_unregister_ulp(QK_ECP_ULP_VDP) != 0) {
        VDP_ECP_LOG(QKDEBUG_ERROR, "Error un-Registering with ECP\n");
        return 1;
    }
    return 0;
}
