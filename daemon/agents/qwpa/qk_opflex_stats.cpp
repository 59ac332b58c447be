// The statistics report of one endpoint: its identity object and its
// receive and transmit counter objects, handed to the agent library.
// Main thread only.
#include <cstring>
#include <initializer_list>

#include "agents/port/qk_portagent.h"
#include "agents/qwpa/glue/qk_opflexm.h"
#include "agents/qwpa/qk_opflex_ep.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_trans.h"
#include "framework/qk_agent.h"
#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/opflex_lib.h"

namespace {

// The counter class's properties (global ids).
enum : uint32_t {
    CNTR_BYTES = 911,
    CNTR_DROPS = 912,
    CNTR_UCAST = 913,
    CNTR_MCAST = 914,
    CNTR_BCAST = 915,
    CNTR_PKTS = 916,
    // 0 on the receive object, 1 on the transmit object.
    CNTR_DIR = 917,
    // Set to all ones on both counter objects when the record's clear field is nonzero.
    CNTR_CLEAR_MASK = 15854,
    CNTR_FURTHER = 19117,  // five counters, then four sums (19122 - 19125)
};
// The identity object's report properties besides those of a transition.
enum : uint32_t {
    IDEP_OVERRIDE = 16463,
    IDEP_FLAG = 18687,
    IDEP_WORD = 18685,
};

// Copies eight bytes instead of casting, so the record needs no alignment. The highest offset read
// is 392, which ends exactly at the record's 400 bytes.
uint64_t at(const void *stats, uint32_t off)
{
    uint64_t v;
    memcpy(&v, static_cast<const uint8_t *>(stats) + off, 8);
    return v;
}

// Receive group at 0, transmit group at 120 (bytes 48 / 160, drops 88 /
// 192, unicast 8 / 128, multicast 40 / 152, broadcast 24 / 136).
void fill_group(void *mo, const void *s, bool tx)
{
    opflex::moSetU64(mo, CNTR_BYTES, at(s, tx ? 160 : 48));
    opflex::moSetU64(mo, CNTR_DROPS, at(s, tx ? 192 : 88));
    opflex::moSetU64(mo, CNTR_UCAST, at(s, tx ? 128 : 8));
    opflex::moSetU64(mo, CNTR_MCAST, at(s, tx ? 152 : 40));
    opflex::moSetU64(mo, CNTR_BCAST, at(s, tx ? 136 : 24));
    opflex::moSetU64(mo, CNTR_PKTS, at(s, tx ? 120 : 0));
    opflex::moSetU8(mo, CNTR_DIR, tx ? 1 : 0);
}

}  // namespace

// Checks the arguments, then the channel, and only then allocates. It builds the identity, receive
// and transmit objects and owns them until opflexReportStats takes them, so each earlier exit must
// destroy what exists so far.
int quill_moss_report_port_stats(uint32_t if_index, const qk_attach_data_t *d, const void *stats,
                                 const qk_epg_encap_t *encap)
{
    const char *fn = "quill_moss_report_port_stats";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Entering (0x%x)\n", fn, if_index);
    if (!d) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: port_data is null\n", fn);
        return 1;
    }
    if (!stats) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: stats is null\n", fn);
        return 1;
    }
    if (!encap) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: epg_data is null\n", fn);
        return 1;
    }
    char m[20];
    qk_util_print_mac(d->mac, m);
    // Type 0 is refused before the channel is looked at, so the caller gets 1 for it even when the
    // channel is down.
    if (encap->type == 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid encap_type; type: %u, value: %u, override: %u, mac: %s\n", fn,
                 encap->type, encap->value, encap->override_flag, m);
        return 1;
    }
    uint32_t st = qk_qwpa_get_opflex_status();
    if (st != opflex::OPFLEX_CHAN_CONNECTED && st != opflex::OPFLEX_CHAN_ACTIVE)
        return 3;
    QWPA_LOG(QKDEBUG_DEBUG, "%s: mac: %s\n", fn, m);
    QWPA_LOG(QKDEBUG_DEBUG, "%s: encap_type: %u, encap_value: %u, override_epg: %u\n", fn, encap->type, encap->value,
             encap->override_flag);
    void *ep = opflex::factoryMo(opflex::MO_CLASS_OPFLEX_ID_EP);
    if (!ep)
        return 2;
    opflex::moSetU32(ep, QK_IDEP_GID_SLOT, opflex::opflex_get_slot_id());
    // The word is zeroed first because the MAC fills only six of its eight bytes.
    // quill_moss_stale_ep_update unpacks the property with the matching copy.
    uint64_t mac = 0;
    memcpy(&mac, d->mac, 6);
    opflex::moSetU64(ep, QK_IDEP_GID_MAC, mac);
    opflex::moSetEncap(ep, QK_IDEP_GID_ENCAP, encap->type, encap->value);
    opflex::moSetU8(ep, QK_IDEP_GID_INST, 4);
    opflex::moSetU8(ep, IDEP_OVERRIDE, encap->override_flag ? 1 : 0);
    opflex::moSetU8(ep, IDEP_FLAG, 1);
    // A port without an alias sends empty text, not a null pointer.
    opflex::moSetText(ep, QK_IDEP_GID_ALIAS, d->profile_alias ? d->profile_alias : "");
    opflex::moSetU32(ep, IDEP_WORD, 0);
    // The interface index is the handle by which a stale-endpoint update names the port: the
    // update code reads it back from this same property.
    opflex::moSetU64(ep, QK_IDEP_GID_HANDLE, if_index);
    void *rx = opflex::factoryOpflexopflexIDEpCntr();
    if (!rx) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to allocate endpoint rx counter\n", fn);
        // The library has not seen the identity object yet, so it must be released here.
        opflex::destroyMo(ep);
        return 2;
    }
    fill_group(rx, stats, false);
    // Offsets 264, 272, 280, 288 and 296 go to properties 19117 to 19121. These and the sums below
    // are set on the receive object only.
    for (uint32_t i = 0; i < 5; i++)
        opflex::moSetU64(rx, CNTR_FURTHER + i, at(stats, 264 + 8 * i));
    // Each sum joins two counters 48 bytes apart: for i = 3, offsets 344 and 392 are added into
    // property 19125.
    for (uint32_t i = 0; i < 4; i++)
        opflex::moSetU64(rx, CNTR_FURTHER + 5 + i, at(stats, 320 + 8 * i) + at(stats, 368 + 8 * i));
    void *tx = opflex::factoryOpflexopflexIDEpCntr();
    if (!tx) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to allocate endpoint tx counter\n", fn);
        opflex::destroyMo(rx);
        opflex::destroyMo(ep);
        return 2;
    }
    fill_group(tx, stats, true);
    for (void *mo : {ep, rx, tx})
        opflex::setMoControlBits(mo, QK_IDEP_CTRL_ATTACH);
    uint32_t cleared;
    // A four-byte field, unlike the eight-byte counters, so it is copied separately.
    memcpy(&cleared, static_cast<const uint8_t *>(stats) + QK_PORT_STATS_CLEAR_IND, 4);
    if (cleared) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s - Sending clear mask to TORs\n", fn);
        opflex::moSetU32(rx, CNTR_CLEAR_MASK, 0xffffffffu);
        opflex::moSetU32(tx, CNTR_CLEAR_MASK, 0xffffffffu);
    }
    // Given a handle, the library sends and releases all three objects.
    auto hdl = static_cast<opflex::opflexHdl>(qk_opflex_handle());
    // With no handle the library is never called and would not release the objects, so they are
    // destroyed here and the result becomes OPFLEX_ENOHDL.
    if (!hdl) {
        for (void *mo : {ep, rx, tx})
            opflex::destroyMo(mo);
    }
    int rc = hdl ? opflex::opflexReportStats(hdl, ep, rx, tx) : opflex::OPFLEX_ENOHDL;
    if (rc != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: opflexReportStats failed with status %d\n", fn, rc);
        // The offset keeps library results apart from this function's own codes 1 to 3: a library
        // result of 5 is returned as 105.
        return 100 + rc;
    }
    return 0;
}

// Picks the path by control-plane version. The link path needs neither the index nor the
// encapsulation; the library path reduces the detailed codes to 0 or -1.
int qk_opflex_send_port_stats_report(uint32_t if_index, const qk_attach_data_t *d, const void *stats,
                                     const qk_epg_encap_t *encap)
{
    if (qk_dpa_get_cp_ver() > 2) {
        if (!d)
            return -1;
        // The link's outcome is not passed on: with attach data present this path returns 0.
        qk_opflexm_send_port_stats_report(d->vm_uuid, stats);
        return 0;
    }
    return quill_moss_report_port_stats(if_index, d, stats, encap) == 0 ? 0 : -1;
}
