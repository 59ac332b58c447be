// The VDP store and its VSI records: creation of a VSI from a vEth, lookup,
// de-associate scheduling, termination and deletion, MAC/IP binding changes
// and the provisioning of the bridge's VLAN for a segment VSI.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_bd_info.h>

#include "aipc/dpa_platform_timer.h"
#include "dpa_call.h"
#include "qk_mactext.h"
#include "vdp.h"
#include "qk_byteorder.h"

namespace {

constexpr uint16_t OP_GET_PORT_INFO = 44;
constexpr uint16_t OP_GET_PORT_MAC = 68;
constexpr uint16_t OP_GET_BD_INFO = 48;
constexpr uint16_t OP_IPDB_GET_IP = 432;
constexpr uint16_t OP_VLAN_LOOKUP_HWBD = 621;
constexpr uint16_t OP_VDP_PROVISION = 981;
// Byte offsets into the record that vdp_read_port_info fills.
constexpr uint32_t PORT_NATIVE_VLAN = 32, PORT_BD = 748, PORT_SEG = 752;

// The bucket depends on the segment, so vsi_segment must not change while a VSI is in the table:
// lookup and removal would search the wrong chain.
uint32_t bucket_of(uint32_t segment) { return segment % VDP_BUCKETS; }

// A vlan of 0 withdraws the provisioning. The record takes urp_ltl as it is now, so callers must
// not clear it beforehand. The result of the call is not checked.
void provision_call(const vdp_vsi_t *vsi, uint32_t vlan)
{
    uint32_t rec[4] = {vsi->vsi_ltl, vsi->urp_ltl, vsi->vsi_segment, vlan};
    qk_dpa_call_indirect1(OP_VDP_PROVISION, 0, QK_DPA_FLAG_IN, rec, sizeof rec, nullptr);
}

// Prefers the command in force, unlike a reader that wants the pending one; null when the VSI has
// neither.
const qk_vdp_tlv *deassoc_source(const vdp_vsi_t *vsi) { return vsi->operCmd ? vsi->operCmd : vsi->sys_cmd; }

}  // namespace

// Copies exactly size bytes. The caller owns the result, which is null if the allocation fails.
qk_vdp_tlv *vdp_tlv_dup(const uint8_t *bytes, uint32_t size)
{
    auto *t = static_cast<qk_vdp_tlv *>(qk_heap_alloc(vdp_heap, size));
    if (t)
        memcpy(vdp_tlv_bytes(t), bytes, size);
    return t;
}

// Clears the caller's pointer as well, so a second call on the same field does nothing.
void vdp_tlv_free(qk_vdp_tlv **t)
{
    if (*t) {
        qk_heap_free(vdp_heap, *t);
        *t = nullptr;
    }
}

// A handle of 0 means that no timer is running, so this may be called at any time. Expiry handlers
// set their handle to 0 themselves to keep that true.
void vdp_cancel_timer(uint64_t *handle)
{
    if (*handle) {
        dpa_platform_timer_cancel(*handle);
        *handle = 0;
    }
}

// LTLs 1040 to 1047 have slots 32 to 39 to themselves; others wrap over slots 0 to 31, so 18 gives
// 0, 49 gives 31 and 50 gives 0 again. The result is an address inside the table and not null,
// whatever the LTL.
vdp_urp_entry_t *vdp_urp_entry(vdp_store_t *store, uint32_t ltl)
{
    if (ltl >= 1040 && ltl <= 1047)
        return &store->urp_table[32 + (ltl - 1040)];
    return &store->urp_table[(ltl - 18) % 32];
}

uint32_t vdp_read_port_info(uint32_t ltl, uint8_t *info)
{
    return qk_dpa_call_indirect1(OP_GET_PORT_INFO, ltl, QK_DPA_FLAG_OUT, info, VDP_PORT_INFO_SIZE, nullptr);
}

uint32_t vdp_read_port_mac(uint32_t ltl, uint8_t mac[6])
{
    // The length goes in through the count argument here, which is why the size argument is 0.
    uint32_t count = 6;
    return qk_dpa_call_indirect1(OP_GET_PORT_MAC, ltl, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, mac, 0, &count);
}

uint32_t vdp_read_bd_info(uint32_t bd, uint8_t *rec)
{
    return qk_dpa_call_indirect1(OP_GET_BD_INFO, bd, QK_DPA_FLAG_OUT, rec, BD_INFO_SIZE, nullptr);
}

// A segment takes precedence over the native VLAN, the same choice that creation makes for the
// key. 0 means that the port has neither.
uint32_t vdp_port_segment(const uint8_t *info)
{
    uint32_t seg = qk_get_host32(info + PORT_SEG);
    return seg ? seg : qk_get_host16(info + PORT_NATIVE_VLAN);
}

vdp_store_t *vdp_store_create(void)
{
    auto *s = static_cast<vdp_store_t *>(qk_heap_alloc(vdp_heap, sizeof(vdp_store_t)));
    if (!s)
        return nullptr;
    // Zeroing leaves empty buckets, no timer handle and initialised at 0, and it comes before the
    // store is published in evb_global.
    memset(s, 0, sizeof *s);
    evb_global.store = s;
    return s;
}

// Empties the buckets without freeing records, so it is meant for a store that holds no VSIs. The
// exponents are set before the timer start, which derives the period from rka_exp: 20 gives one
// tick.
int vdp_store_init(vdp_store_t *store)
{
    memset(store->vsi_table, 0, sizeof store->vsi_table);
    store->rka_exp = 20;
    store->rwd_exp = 20;
    store->deassoc_delay = 5;
    store->max_pdu_size = VDP_MAX_PDU;
    store->initialised = 1;
    vdp_store_start_rka_timer(store);
    return 0;
}

int vdp_store_set_evb_parameters(vdp_store_t *store, uint8_t rwd, uint8_t rka)
{
    if (rka != store->rka_exp) {
        store->rka_exp = rka;
        // With the count at 0 the running tick becomes the last: its expiry sweeps and then loads
        // the period of the new exponent. An unchanged rka leaves the countdown alone. A new rwd
        // applies from the next response-wait timer on.
        store->reInitKeepAliveTime = 0;
    }
    store->rwd_exp = rwd;
    return 0;
}

int vdp_store_cleanup(vdp_store_t *store)
{
    if (store->initialised && store->rka_timer)
        vdp_store_cancel_rka_timer(store);
    store->initialised = 0;
    return 1;
}

// The keep-alive timer carries the store as its argument, so vdp_store_cleanup has to cancel it
// before the store is freed here.
int vdp_store_destroy(vdp_store_t **store)
{
    if (*store)
        qk_heap_free(vdp_heap, *store);
    *store = nullptr;
    return 1;
}

// Builds and links a VSI from what the port reports now, or returns null. The port reads come
// before the allocation, so their failures leave nothing to free. The VSI rests in INIT until a
// command is queued and the machine is run.
vdp_vsi_t *vdp_create_vsi_from_ltl(vdp_store_t *store, uint32_t ltl, const uint8_t *vm_uuid, const char *vm_name)
{
    const char *fn = "vdp_create_vsi_from_ltl";
    uint8_t info[VDP_PORT_INFO_SIZE];
    uint32_t st = vdp_read_port_info(ltl, info);
    if (st != 0) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "Error (%d) fetching port information for LTL(%d)", (int)st, (int)ltl);
        return nullptr;
    }
    uint8_t mac[6];
    st = vdp_read_port_mac(ltl, mac);
    if (st != 0) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "Error (%d) Getting Mac Address for LTL(%d) veth_ltl", (int)st, (int)ltl);
        return nullptr;
    }
    uint32_t seg = qk_get_host32(info + PORT_SEG), vlan = qk_get_host16(info + PORT_NATIVE_VLAN);
    uint32_t key;
    if (seg) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "Ltl %d is a Segmentation port, Segment %d\n", (int)ltl, (int)seg);
        key = seg;
    } else if (vlan) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "LTL %d is Vlan Based port vlan %d\n", (int)ltl, (int)vlan);
        key = vlan;
    } else {
        VDP_STN_LOG(QKDEBUG_DEBUG, "LTL %d is Neither Segment/Vlan based port\n", (int)ltl);
        return nullptr;
    }
    auto *vsi = static_cast<vdp_vsi_t *>(qk_heap_alloc(vdp_heap, sizeof(vdp_vsi_t)));
    if (!vsi) {
        VDP_STN_LOG(QKDEBUG_ERROR, "Memory Allocation for VSI failed, LTL (%d)", (int)ltl);
        return nullptr;
    }
    memset(vsi, 0, sizeof *vsi);
    vsi->store = store;
    vsi->vsi_segment = key;
    vsi->vsi_ltl = ltl;
    memcpy(vsi->vsi_mac, mac, 6);
    // A key above 4095 is a segment and uses the store's URP. A VLAN key is resolved to its bridge
    // domain, whose designated-receiver port becomes the URP. If either lookup fails, the VSI is
    // still created, with urp_ltl 0.
    if (key > 4095) {
        vsi->urp_ltl = store->urp_ltl;
    } else {
        uint8_t look[QK_BD_INFO_SIZE];
        qk_bd_info_vlan_request(look, (uint16_t)key);
        uint8_t bd[BD_INFO_SIZE];
        if (qk_dpa_call_indirect1(OP_VLAN_LOOKUP_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, look, sizeof look,
                                  nullptr) != 0) {
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s:Error Fetching BD ID for Vlan %d", fn, (int)key);
        } else if (vdp_read_bd_info(qk_bd_info_hwbd(look), bd) != 0) {
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s:Error Fetching BD Info for Vlan %d, BD %d", fn, (int)key,
                        (int)qk_bd_info_hwbd(look));
        } else {
            vsi->urp_ltl = qk_get_host32(bd + BD_DR_PORT);
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s: set URP to DR_PORT %d\n", fn, (int)vsi->urp_ltl);
        }
    }
    if (vm_name) {
        strncpy(vsi->vm_name, vm_name, VDP_VM_NAME_MAX);
        // strncpy adds no terminator when the name fills the whole length.
        vsi->vm_name[VDP_VM_NAME_MAX] = 0;
    }
    if (vm_uuid)
        memcpy(vsi->vm_uuid, vm_uuid, 16);
    vsi->vsi_state = VDP_TLV_DEASSOC;
    vsi->prev_vsi_state = VDP_TLV_DEASSOC;
    vsi->machine_state = VDP_STATION_INIT;
    vsi->prev_machine_state = VDP_STATION_BEGIN;
    // The 16-byte ID is six zero bytes, the key in big-endian order and the MAC; key 5000 is
    // stored as 00 00 13 88.
    qk_put_be32(vsi->vsi_id + 6, key);
    memcpy(vsi->vsi_id + 10, mac, 6);
    // The request carries the LTL at byte 4 and the bridge domain at byte 12, and the address
    // comes back at byte 0. A failure leaves vsi_ip at 0 and does not stop the creation.
    uint8_t ipq[22] = {};
    qk_put_host32(ipq + 4, ltl);
    qk_put_host32(ipq + 12, qk_get_host32(info + PORT_BD));
    if (qk_dpa_call_indirect1(OP_IPDB_GET_IP, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, ipq, sizeof ipq, nullptr) != 0)
        VDP_STN_LOG(QKDEBUG_ERROR, " %s : Error Getting IP Address for the LTL %d Bd %d", fn, (int)ltl,
                    (int)qk_get_host32(info + PORT_BD));
    else
        vsi->vsi_ip = qk_get_host32(ipq);
    // Linked once the key and MAC are filled in, since the bucket is computed from the key.
    vdp_add_vsi_to_table(store, vsi);
    VDP_STN_LOG(QKDEBUG_DEBUG, "Created a new VSI entry with LTL(%d) ", (int)ltl);
    VDP_STN_LOG(QKDEBUG_DEBUG, "VSI segment(%d) Vlan(%d) MAC(%s", (int)key, (int)vlan,
                qk_mac_str(mac, QK_MAC_DOTS).s);
    return vsi;
}

// Segment and MAC together identify a VSI, because one bucket can hold several segments. A null
// store or MAC finds nothing.
vdp_vsi_t *vdp_get_vsi_from_seg_mac(vdp_store_t *store, uint32_t segment, const uint8_t *mac)
{
    if (!store || !mac)
        return nullptr;
    for (vdp_vsi_t *v = store->vsi_table[bucket_of(segment)]; v; v = v->next)
        if (v->vsi_segment == segment && memcmp(v->vsi_mac, mac, 6) == 0)
            return v;
    return nullptr;
}

// Searches by the segment and MAC the port has now, not by the stored vsi_ltl. A VSI is therefore
// not found once the port can no longer be read or its MAC or segment has changed.
vdp_vsi_t *vdp_get_vsi_from_veth_ltl(vdp_store_t *store, uint32_t ltl)
{
    const char *fn = "vdp_get_vsi_from_veth_ltl";
    uint8_t info[VDP_PORT_INFO_SIZE];
    if (vdp_read_port_info(ltl, info) != 0) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "Error fetching port information for LTL(%d)", (int)ltl);
        return nullptr;
    }
    uint8_t mac[6];
    if (vdp_read_port_mac(ltl, mac) != 0) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "Error Getting Mac Address for LTL(%d) veth_ltl", (int)ltl);
        return nullptr;
    }
    uint32_t key = vdp_port_segment(info);
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s : segment ID %d MAC Address %02X%02X.%02X%02X.%02X%02x\n", fn, (int)key, mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
    vdp_vsi_t *v = vdp_get_vsi_from_seg_mac(store, key, mac);
    if (v)
        VDP_STN_LOG(QKDEBUG_DEBUG, "VSI (0x%x) for veth %d exists\n", (unsigned)(uintptr_t)v, (int)ltl);
    else
        VDP_STN_LOG(QKDEBUG_DEBUG, "VSI not found for the veth %d\n", (int)ltl);
    return v;
}

// Inserts at the head without looking for an equal key, so callers must rule out duplicates:
// lookup would return just the newer one.
void vdp_add_vsi_to_table(vdp_store_t *store, vdp_vsi_t *vsi)
{
    uint32_t b = bucket_of(vsi->vsi_segment);
    vsi->next = store->vsi_table[b];
    store->vsi_table[b] = vsi;
}

int vdp_del_vsi_from_table(vdp_store_t *store, vdp_vsi_t *vsi)
{
    // pp points at the link that leads to the entry, so the bucket head and later entries are
    // unlinked the same way. The record itself is not freed.
    for (vdp_vsi_t **pp = &store->vsi_table[bucket_of(vsi->vsi_segment)]; *pp; pp = &(*pp)->next)
        if ((*pp)->vsi_segment == vsi->vsi_segment && memcmp((*pp)->vsi_mac, vsi->vsi_mac, 6) == 0) {
            *pp = (*pp)->next;
            return 1;
        }
    return 0;
}

// Frees the VSI with its four TLVs, but just after it was found in the table; an unknown one is
// left alone. Timers are not touched here, so the caller cancels both beforehand, as END's action
// and vdp_vsi_terminate do.
void vdp_store_delete_vsi(vdp_store_t *store, vdp_vsi_t *vsi)
{
    const char *fn = "vdp_store_delete_vsi";
    if (!vsi) {
        VDP_STN_LOG(QKDEBUG_ERROR, "%s : Null pVsi.\n", fn);
        return;
    }
    const uint8_t *m = vsi->vsi_mac;
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s: ltl %d vsi_segment %d vsi_xport_vlan vsi_mac %s\n",
                fn, (int)vsi->vsi_segment, (int)vsi->vsi_xport_vlan, qk_mac_str(m).s);
    if (!vdp_del_vsi_from_table(store, vsi)) {
        VDP_STN_LOG(QKDEBUG_ERROR, "Unknown VSI entry %d in the VSI table", (int)vsi->vsi_ltl);
        return;
    }
    vdp_tlv_free(&vsi->operCmd);
    vdp_tlv_free(&vsi->sys_cmd);
    vdp_tlv_free(&vsi->rxResp);
    vdp_tlv_free(&vsi->new_sys_cmd);
    qk_heap_free(vdp_heap, vsi);
}

void vdp_vsi_schedule_deassociate(vdp_vsi_t *vsi, int immediately)
{
    if (!deassoc_source(vsi)) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "There is no Operational command on the VSI to prepare Deassociate TLV\n");
        return;
    }
    // Ends a response wait in progress. With wait_flag at 0, a VSI in PROCESSING leaves for INIT
    // at the next run and takes up the de-associate there.
    if (vsi->rwd_timer) {
        vdp_cancel_timer(&vsi->rwd_timer);
        vsi->wait_flag = 0;
    }
    if (immediately) {
        // Runs the machine within this call, so an invalid VSI may already be freed when it
        // returns.
        vdp_vsi_deassoc_delay_tmr_exp_hdlr(vsi);
        return;
    }
    vdp_cancel_timer(&vsi->deassoc_delay_timer);
    // The delay is configured in seconds and the timer takes microseconds: the default of 5
    // becomes 5000000.
    vsi->deassoc_delay_timer = dpa_platform_timer_start(vdp_vsi_deassoc_delay_tmr_exp_hdlr, vsi,
                                                       vsi->store->deassoc_delay * 1000000u,
                                                       "VDP Deassoc Delay Timer");
}

int vdp_vsi_deassoc_delay_tmr_exp_hdlr(void *arg)
{
    vdp_vsi_t *vsi = static_cast<vdp_vsi_t *>(arg);
    if (!vsi) {
        VDP_STN_LOG(QKDEBUG_ERROR, "De Associate Delay Timer Expired, VSI not passed to handler");
        return 0;
    }
    VDP_STN_LOG(QKDEBUG_DEBUG, "De Associate Delay Timer Expired for VSI %d\n", (int)vsi->vsi_ltl);
    vsi->deassoc_delay_timer = 0;
    // Comes before the copy below, because deprovisioning zeroes the VLAN bytes of operCmd and the
    // de-associate then carries the zeros too.
    if (vsi->operCmd && vsi->vsi_xport_vlan)
        vdp_vsi_deprovision_resources(vsi);
    else
        VDP_STN_LOG(QKDEBUG_DEBUG, "%s:VSI LTL(%d) has NO valid vlan to deprovision operCmd %p Vlan %d\n",
                    "vdp_vsi_deassoc_delay_tmr_exp_hdlr", (int)vsi->vsi_ltl, (void *)vsi->operCmd,
                    (int)vsi->vsi_xport_vlan);
    const qk_vdp_tlv *src = deassoc_source(vsi);
    if (!src) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "There is no Operational command on the VSI to prepare Deassociate TLV\n");
        return 0;
    }
    uint32_t size = vdp_tlv_size(vdp_tlv_bytes(src));
    auto *d = static_cast<qk_vdp_tlv *>(qk_heap_alloc(vdp_heap, size));
    if (d)
        memcpy(vdp_tlv_bytes(d), vdp_tlv_bytes(src), size);
    if (!d) {
        VDP_STN_LOG(QKDEBUG_ERROR, "Error allocating memory for the VDP Deassoc TLV PDU");
        return 0;
    }
    // The de-associate is the source command with just its type changed; length and contents stay
    // the same.
    vdp_tlv_set_hdr(vdp_tlv_bytes(d), VDP_TLV_DEASSOC, vdp_tlv_len(vdp_tlv_bytes(d)));
    // A command still waiting is replaced, so the de-associate is the next one the machine takes
    // up.
    vdp_tlv_free(&vsi->new_sys_cmd);
    vsi->new_sys_cmd = d;
    // Must stay the last use of vsi, since the run can delete it.
    vdp_store_vsi_machine(vsi->store, vsi);
    return 0;
}

// Removes a VSI for good. With deassoc_first the machine gets one run to announce the departure;
// whatever remains afterwards is deleted without waiting for an answer.
void vdp_vsi_terminate(vdp_vsi_t *vsi, int deassoc_first)
{
    vdp_store_t *store = vsi->store;
    uint32_t seg = vsi->vsi_segment, ltl = vsi->vsi_ltl;
    uint8_t mac[6];
    // Key and MAC are saved because the machine may free the VSI, and they are what it can be
    // looked up by afterwards.
    memcpy(mac, vsi->vsi_mac, 6);
    if (deassoc_first) {
        if (vsi->invalid) {
            // The VSI was invalidated earlier and its de-associate is still delayed, so the delay
            // is cut short and the handler is run now.
            if (vsi->deassoc_delay_timer) {
                vdp_cancel_timer(&vsi->deassoc_delay_timer);
                vdp_vsi_deassoc_delay_tmr_exp_hdlr(vsi);
            } else {
                VDP_STN_LOG(QKDEBUG_ERROR, "VSI with Vnic Invalid, Detach Delay Not running\n");
            }
        } else {
            vsi->invalid = 1;
            vdp_vsi_schedule_deassociate(vsi, 1);
        }
        // The old pointer may be stale after the run; the table tells whether the VSI still
        // exists.
        vsi = vdp_get_vsi_from_seg_mac(store, seg, mac);
        if (!vsi) {
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s: VSI(%d) Was deleted within the statemachine\n", "vdp_vsi_terminate",
                        (int)ltl);
            return;
        }
    }
    // Cancelled before the delete, as either timer would otherwise fire with a freed VSI.
    vdp_cancel_timer(&vsi->deassoc_delay_timer);
    vdp_cancel_timer(&vsi->rwd_timer);
    if (vsi->vsi_xport_vlan)
        vdp_vsi_deprovision_resources(vsi);
    vdp_store_delete_vsi(store, vsi);
}

void vdp_vsi_new_mac_ip_binding(vdp_store_t *store, uint32_t segment, uint32_t ip, const uint8_t *m)
{
    VDP_STN_LOG(QKDEBUG_DEBUG, "Received NEW ARP entry resolution on VSI Segment %d MAC %s",
                (int)segment, qk_mac_str(m, QK_MAC_DOT4).s);
    vdp_vsi_t *vsi = vdp_get_vsi_from_seg_mac(store, segment, m);
    if (!vsi) {
        VDP_STN_LOG(QKDEBUG_ERROR,
                    "Received NEW ARP entry resolution on unknown VSI Segment %d MAC %s",
                    (int)segment, qk_mac_str(m, QK_MAC_DOT4).s);
        return;
    }
    // An unchanged address causes no traffic; a changed one is announced through a new associate.
    if (vsi->vsi_ip != ip) {
        vsi->vsi_ip = ip;
        vdp_vsi_build_and_schedule_associate(vsi);
    }
}

void vdp_vsi_del_mac_ip_binding(vdp_store_t *store, uint32_t segment, uint32_t ip, const uint8_t *m)
{
    vdp_vsi_t *vsi = vdp_get_vsi_from_seg_mac(store, segment, m);
    if (!vsi) {
        VDP_STN_LOG(QKDEBUG_ERROR,
                    "Received MAC-IP Binding delete on unknown VSI with Segment %d MAC %s",
                    (int)segment, qk_mac_str(m, QK_MAC_DOT4).s);
        return;
    }
    // Just the address currently held is removed, so a late delete for an older binding cannot
    // wipe a newer one.
    if (vsi->vsi_ip == ip) {
        vsi->vsi_ip = 0;
        vdp_vsi_build_and_schedule_associate(vsi);
    }
}

// Takes the VLAN that the bridge assigned from the response into operCmd and provisions it. Runs
// on ASSOC_COMPLETE and does nothing for an invalid VSI, a plain VLAN key or a missing TLV.
void vdp_vsi_provision_resources(vdp_vsi_t *vsi)
{
    if (vsi->invalid) {
        VDP_STN_LOG(QKDEBUG_DEBUG,
                    "VSI %d has been invalidated while response was pending Ignore provisioning resources",
                    (int)vsi->vsi_ltl);
        return;
    }
    if (vsi->vsi_segment <= 4095) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "Port Vlan case & nothing to be Handled");
        return;
    }
    if (!vsi->operCmd || !vsi->rxResp)
        return;
    uint8_t *op = vdp_tlv_bytes(vsi->operCmd);
    const uint8_t *rsp = vdp_tlv_bytes(vsi->rxResp);
    uint8_t fif = op[VDP_OFF_FIF];
    // The VID word of a group-and-MAC entry; both TLVs hold one entry.
    if ((fif != VDP_FIF_GRPMACVID && fif != VDP_FIF_GRPMACVIDIP) || rsp[VDP_OFF_FIF] != fif ||
        vdp_tlv_size(op) < 39 || vdp_tlv_size(rsp) < 39)
        return;
    // The whole word is stored, so later keep-alives, which send operCmd, carry the assigned VLAN.
    // Bytes 37 and 38 are why both TLVs must be at least 39 long.
    op[37] = rsp[37];
    op[38] = rsp[38];
    uint16_t word = (uint16_t)(op[37] << 8 | op[38]);
    // The low 12 bits are the VLAN ID: bytes 30 and 64 in hex give the word 0x3064 and VLAN 0x064,
    // which is 100.
    uint16_t vlan = word & 0x0FFF;
    VDP_STN_LOG(QKDEBUG_DEBUG, "Contents of the New Filter after Associate Complete Segment 0x%x vlan 0x%x vlan_id 0x%x\n",
                vsi->vsi_segment, (unsigned)word, (unsigned)vlan);
    vsi->vsi_xport_vlan = vlan;
    // For VLAN 0 no call is made, and vsi_xport_vlan at 0 tells the other methods that there is
    // nothing to withdraw.
    if (vlan)
        provision_call(vsi, vlan);
}

void vdp_vsi_deprovision_resources(vdp_vsi_t *vsi)
{
    if (vsi->vsi_segment <= 4095)
        return;
    if (vsi->operCmd && vdp_tlv_size(vdp_tlv_bytes(vsi->operCmd)) >= 39) {
        // Clears the assigned VLAN from the command, so a restart that sends operCmd again does
        // not ask for the old one.
        vdp_tlv_bytes(vsi->operCmd)[37] = 0;
        vdp_tlv_bytes(vsi->operCmd)[38] = 0;
    }
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s:VSI LTL(%d) DeProvisioning VLAN %d URP %d\n", "vdp_vsi_deprovision_resources",
                (int)vsi->vsi_ltl, (int)vsi->vsi_xport_vlan, (int)vsi->urp_ltl);
    vsi->vsi_xport_vlan = 0;
    provision_call(vsi, 0);
    // Cleared after the call, which still needs the URP. A restarted segment VSI gets the store's
    // URP again in PROCESSING.
    vsi->urp_ltl = 0;
}
