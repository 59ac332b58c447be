// The tracker agent.
#include "dpa_vtracker.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_bd_info.h>

#include "agents/port/qk_port_agent.h"
#include "bitset.h"
#include "dpa_call.h"
#include "core/dpa_hostcmd.h"
#include "core/dpa_hostinfo.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "codec/hsw_agents_composite.h"
#include "codec/hsw_agents_switch_msgs.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "codec/tlvu.h"
#include "core/dpa_log.h"
#include "qk_byteorder.h"

qk_vtracker_nic_desc_t *qk_vtracker_nic_desc;
uint8_t num_nics;

namespace {

constexpr uint16_t VT_OP_GET_NEXT_BD_PORT = 9, VT_OP_NUM_VALID_PORTS = 24, VT_OP_GET_NEXT_VALID_PORT = 25,
                   VT_OP_GET_PORT_INFO = 44, VT_OP_GET_PORT_MAC = 68, VT_OP_GET_PORT_VLAN_LIST = 595,
                   VT_OP_VLAN_LOOKUP_HWBD = 621, VT_OP_GET_PC_INFO = 628;
constexpr uint32_t KEY_RESOLVED = 0x2000000, PORT_TYPE_NIC = 1, PC_ENTRIES = 8, SGIDS = 32, SGID_SLOTS = 8;
constexpr uint32_t PC_INFO_SIZE = 1804, PC_COUNTS = 12, PC_PINNED = 140, PC_MEMBERS = 780, BD_REC_SIZE = 180,
                   VLAN_LIST_SIZE = 516, VLANS = 4096;
static_assert(PC_MEMBERS + SGIDS * SGID_SLOTS * 4 == PC_INFO_SIZE);
constexpr uint32_t PI_IF_INDEX = 4, PI_TYPE = 25, PI_NAME = QK_PORT_INFO_HOST_NAME_OFFSET;
constexpr uint32_t LINE_MAX = 120, DESC_MAX = 71, NAME_MAX = 31;

// The published ethtool driver information: command, driver, version,
// firmware version.
constexpr uint32_t DRV_INFO_SIZE = 196, DRV_DRIVER = 4, DRV_VERSION = 36, DRV_FIRMWARE = 68;

using pnic_t = hsw_agents_vtracker_modv_pnic_data_t;
using pnic_info_t = hsw_agents_vtracker_modv_pnic_info_t;
using intf_t = hsw_agents_vtracker_fabv_intf_info_t;
using sgid_t = hsw_agents_vtracker_fabv_sgidinfo_t;
using pc_hdr_t = hsw_agents_vtracker_fabv_pc_pinning_info_data_t;
using ans_hdr_t = hsw_agents_vtracker_fabv_pcinfo_data_t;
static_assert(sizeof(sgid_t) == 8 && sizeof(pc_hdr_t) == 8 && sizeof(ans_hdr_t) == 8 && sizeof(intf_t) == 36);

void copy_text(char *dst, size_t width, const char *src, size_t src_max)
{
    size_t n = strnlen(src, src_max);
    if (n > width - 1)
        n = width - 1;
    memset(dst, 0, width);
    memcpy(dst, src, n);
}

bool port_info(uint32_t ltl, uint8_t *info)
{
    memset(info, 0, QK_PORT_INFO_SIZE);
    return qk_dpa_call_indirect_simple(VT_OP_GET_PORT_INFO, ltl | KEY_RESOLVED, QK_DPA_FLAG_OUT, info,
                                       QK_PORT_INFO_SIZE) == QK_DPA_STATUS_OK;
}

// The next valid LTL after prev (0xFFFFFFFF to start): false at the end.
bool next_port(uint32_t prev, uint32_t *next)
{
    uint32_t v = 0;
    if (qk_dpa_call_indirect_simple(VT_OP_GET_NEXT_VALID_PORT, prev, QK_DPA_FLAG_OUT, &v, sizeof v) !=
            QK_DPA_STATUS_OK ||
        (prev != 0xFFFFFFFFu && v <= prev))
        return false;
    *next = v;
    return true;
}

bool nic_count(uint32_t *n)
{
    *n = 0;
    return qk_dpa_call_indirect_simple(VT_OP_NUM_VALID_PORTS, PORT_TYPE_NIC, QK_DPA_FLAG_OUT, n, sizeof *n) ==
           QK_DPA_STATUS_OK;
}

bool pc_info(uint32_t entry, uint8_t *rec)
{
    memset(rec, 0, PC_INFO_SIZE);
    return qk_dpa_call_indirect_simple(VT_OP_GET_PC_INFO, entry, QK_DPA_FLAG_OUT, rec, PC_INFO_SIZE) ==
               QK_DPA_STATUS_OK &&
           qk_get_host32(rec + 0) != 0;
}

uint32_t pc_count(const uint8_t *rec, uint32_t g) { return qk_get_host32(rec + (PC_COUNTS + 4 * g)); }
uint32_t pc_pinned(const uint8_t *rec, uint32_t g) { return qk_get_host32(rec + (PC_PINNED + 4 * g)); }
uint32_t pc_member(const uint8_t *rec, uint32_t g, uint32_t k) { return qk_get_host32(rec + (PC_MEMBERS + 4 * (g * 8 + k))); }
uint32_t members_of(const uint8_t *rec, uint32_t g)
{
    uint32_t n = pc_count(rec, g);
    return n < SGID_SLOTS ? n : SGID_SLOTS;
}

void fill_intf(intf_t *i, uint32_t ltl)
{
    uint8_t info[QK_PORT_INFO_SIZE];
    if (!i || !port_info(ltl, info))  // the block's end (the sizing keeps the filling short of it)
        return;
    i->if_index = qk_get_host32(info + PI_IF_INDEX);
    copy_text(i->name, sizeof i->name, (const char *)info + PI_NAME, QK_PORT_INFO_HOST_NAME_LEN);
}

// The virtual ports sharing a VLAN with an uplink, in LTL order; *count
// adds the interfaces the sizing counts for them.
std::set<uint32_t> uplink_veths(uint32_t uplink, uint32_t *count)
{
    std::set<uint32_t> veths;
    uint8_t list[VLAN_LIST_SIZE];
    memset(list, 0, sizeof list);
    uint32_t size = VLAN_LIST_SIZE - 4;
    memcpy(list, &size, 4);
    uint32_t list_len = sizeof list;
    if (qk_dpa_call_indirect1(VT_OP_GET_PORT_VLAN_LIST, uplink | KEY_RESOLVED,
                              QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, list, 0, &list_len) !=
        QK_DPA_STATUS_OK)
        return veths;
    memcpy(list, &size, 4);
    for (uint32_t v = 1; v < VLANS; v++) {
        if (!bitset_is_bit_set((const bitset *)list, (int)v))
            continue;
        uint8_t rec[QK_BD_INFO_SIZE];
        qk_bd_info_vlan_request(rec, (uint16_t)v);
        if (qk_dpa_call_indirect_simple(VT_OP_VLAN_LOOKUP_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec,
                                        sizeof rec) != QK_DPA_STATUS_OK) {
            VT_LOG(QKDEBUG_LOG, "DPA_BD_ERR Could not find bd for vlan -%d\n", (int)v);
            continue;
        }
        uint32_t bd = qk_bd_info_hwbd(rec), m = 0xFFFFFFFFu;
        for (int guard = 0; guard < 2048; guard++) {
            if (qk_dpa_call_indirect_simple(VT_OP_GET_NEXT_BD_PORT, bd, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &m,
                                            sizeof m) != QK_DPA_STATUS_OK)
                break;
            if (m >= 50 && m <= 1039) {
                if (veths.insert(m).second)
                    (*count)++;
            } else if (m == 6 || m == 16) {
                (*count)++;
            }
        }
    }
    return veths;
}

// The answer block under construction: never written beyond its size.
struct block {
    uint8_t *base;
    uint32_t size;
    uint32_t at;
    template <typename T> T *take()
    {
        if (at + sizeof(T) > size)
            return nullptr;
        T *p = (T *)(base + at);
        at += sizeof(T);
        return p;
    }
};

// Splits the listing's lines into names and descriptions.
struct nic_reader {
    std::vector<qk_vtracker_nic_desc_t> entries;
    bool header = true;
};

// One line of the NIC listing: the header first; then the name and, from
// the ninth column on (after PCI address, driver, link, speed, duplex, MAC
// and MTU), the description, read as one line of at most 119 characters.
bool nic_line(const char *raw, void *ctx)
{
    auto *r = (nic_reader *)ctx;
    if (r->header) {
        r->header = false;
        return true;
    }
    if (r->entries.size() >= QK_VTRACKER_MAX_NICS)
        return false;
    std::vector<std::string> cols;
    std::string w;
    for (const char *p = raw;; p++) {
        if (!*p || *p == ' ' || *p == '\t') {
            if (!w.empty())
                cols.push_back(w);
            w.clear();
            if (!*p)
                break;
        } else {
            w += *p;
        }
    }
    if (cols.empty())
        return true;
    std::string filtered = cols[0];
    for (size_t i = 8; i < cols.size(); i++)
        filtered += " " + cols[i];
    char line[LINE_MAX];
    snprintf(line, sizeof line, "%s", filtered.c_str());

    qk_vtracker_nic_desc_t e;
    memset(&e, 0, sizeof e);
    char *save = nullptr;
    char *name = strtok_r(line, " ", &save);
    if (!name)
        return true;
    snprintf(e.name, sizeof e.name, "%.*s", (int)NAME_MAX, name);
    std::string desc;
    // The first description word is split on blanks, the later ones on
    // blanks and commas.
    for (char *d = strtok_r(nullptr, " ", &save); d; d = strtok_r(nullptr, " ,", &save))
        desc += std::string(d) + " ";
    snprintf(e.desc, sizeof e.desc, "%.*s", (int)DESC_MAX, desc.c_str());
    r->entries.push_back(e);
    return true;
}

}  // namespace

void qk_vtracker_read_nic_descriptions(void)
{
    VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN VTRACKER_AGENT - Reading nic descriptions\n");
    num_nics = 0;
    nic_reader r;
    const char *argv[] = {"esxcfg-nics", "-l", nullptr};
    if (dpa_hostcmd_lines(argv, 5000, 1024, nic_line, &r) < 0) {
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Unable to execute esxcfg-nics command - errno = %s \n", strerror(errno));
        return;
    }
    if (r.entries.empty())
        return;
    uint32_t bytes = (uint32_t)(r.entries.size() * sizeof(qk_vtracker_nic_desc_t));
    qk_vtracker_nic_desc = (qk_vtracker_nic_desc_t *)qk_heap_alloc(qk_agent_heap, bytes);
    if (!qk_vtracker_nic_desc) {
        VT_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY Error in allocating memory for nic_description\n");
        return;
    }
    memcpy(qk_vtracker_nic_desc, r.entries.data(), bytes);
    num_nics = (uint8_t)r.entries.size();
    VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Done reading nic descriptions\n");
}

int qk_vtracker_handle_module_view_pnic_request(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (!payload || length == 0 || opcode != HZQ_OPC_VTRACKER_MODULE_VIEW) {
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR reqlen = %d\n", (int)length);
        return -1;
    }
    VT_LOG(QKDEBUG_DEBUG, "Processing Vtracker modv request\n");
    hsw_agents_vtracker_modv_req_t *r = nullptr;
    if (hsw_agents_vtracker_modv_req_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR payload to struct returned error \n");
        if (r)
            tlvu_free(r);
        return 0;
    }
    uint32_t part = r->f1;
    tlvu_free(r);
    if (part == 1) {
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Do not support response in parts for now\n");
        return 0;
    }
    uint32_t count = 0;
    if (!nic_count(&count)) {
        VT_LOG(QKDEBUG_LOG, "DPA_PNIC_ERR Unable to retrieve number of pnics in the module\n");
        return 0;
    }
    if (count > 255)
        count = 255;
    uint32_t bytes = (uint32_t)(sizeof(pnic_info_t) + count * sizeof(pnic_t));
    auto *ans = (pnic_info_t *)qk_heap_alloc(qk_agent_heap, bytes);
    if (!ans) {
        VT_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem\n");
        return 0;
    }
    memset(ans, 0, bytes);
    ans->cnt = (uint8_t)count;
    uint32_t filled = 0, ltl = 0xFFFFFFFFu;
    while (filled < count && next_port(ltl, &ltl)) {
        uint8_t info[QK_PORT_INFO_SIZE];
        if (!port_info(ltl, info) || info[PI_TYPE] != PORT_TYPE_NIC)
            continue;
        pnic_t *p = &ans->pnics[filled++];
        p->if_index = qk_get_host32(info + PI_IF_INDEX);
        copy_text(p->name, sizeof p->name, (const char *)info + PI_NAME, QK_PORT_INFO_HOST_NAME_LEN);
        VT_LOG(QKDEBUG_DEBUG, "If_index = 0x%x\n", p->if_index);
        VT_LOG(QKDEBUG_DEBUG, "Adapter name = %s\n", p->name);
        uint32_t mac_len = sizeof p->mac;
        if (qk_dpa_call_indirect1(VT_OP_GET_PORT_MAC, ltl, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, p->mac, 0, &mac_len) ==
            QK_DPA_STATUS_OK)
            VT_LOG(QKDEBUG_DEBUG, "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", p->mac[0], p->mac[1], p->mac[2], p->mac[3],
                   p->mac[4], p->mac[5]);
        uint8_t drv[DRV_INFO_SIZE];
        memset(drv, 0, sizeof drv);
        if (qk_port_get_drv_settings(ltl, drv) == 0) {
            copy_text(p->driver, sizeof p->driver, (const char *)drv + DRV_DRIVER, 32);
            copy_text(p->driver_version, sizeof p->driver_version, (const char *)drv + DRV_VERSION, 32);
            copy_text(p->firmware_version, sizeof p->firmware_version, (const char *)drv + DRV_FIRMWARE, 32);
            copy_text((char *)p->f9, sizeof p->f9, "Not available", 14);
        } else {
            VT_LOG(QKDEBUG_DEBUG, "Could not get driver settings\n");
        }
        for (uint32_t i = 0; i < num_nics; i++)
            if (strncmp(qk_vtracker_nic_desc[i].name, p->name, sizeof p->name) == 0)
                copy_text((char *)p->f9, sizeof p->f9, qk_vtracker_nic_desc[i].desc, sizeof qk_vtracker_nic_desc[i].desc);
    }
    void *out = nullptr;
    uint32_t out_len = 0, enc = 0;
    int rc = hsw_agents_vtracker_modv_pnic_info_to_tlv(ans, &out, &out_len, 0, &enc, 0);
    if (rc != 0) {
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR ERROR converting module-view rsp to TLV - %d\n", rc);
    } else {
        VT_LOG(QKDEBUG_DEBUG, "SUCCESS converting module-view rsp to TLV\n");
        qk_agent_send_response(req, out, enc);
    }
    if (out)
        tlvu_free(out);
    qk_heap_free(qk_agent_heap, ans);
    return 0;
}

int qk_vtracker_handle_fabric_view_request(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (!payload || length == 0 || opcode != HZQ_OPC_VTRACKER_FABRIC_VIEW) {
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR reqlen = %d\n", (int)length);
        return -1;
    }
    hsw_agents_vtracker_fabv_req_t *r = nullptr;
    if (hsw_agents_vtracker_fabv_req_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR payload to struct returned error \n");
        if (r)
            tlvu_free(r);
        return 0;
    }
    uint32_t part = r->f1;
    tlvu_free(r);
    if (part == 1) {
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Do not support response in parts for now\n");
        return 0;
    }

    // Sizing.
    uint32_t pcs = 0, sgids = 0, intfs = 0, members = 0;
    std::set<uint32_t> channel_members;
    uint8_t rec[PC_INFO_SIZE];
    for (uint32_t e = 0; e < PC_ENTRIES; e++) {
        if (!pc_info(e, rec))
            continue;
        pcs++;
        for (uint32_t g = 0; g < SGIDS; g++) {
            uint32_t n = members_of(rec, g);
            if (!pc_count(rec, g))
                continue;
            sgids++;
            intfs += n + pc_pinned(rec, g);
            members += n;
            for (uint32_t k = 0; k < n; k++)
                channel_members.insert(pc_member(rec, g, k));
        }
    }
    uint32_t nics = 0;
    nic_count(&nics);
    uint32_t standalone = nics > members ? nics - members : 0;
    std::map<uint32_t, std::set<uint32_t>> veths;  // stand-alone uplink -> its virtual ports
    uint32_t veth_intfs = 0;
    if (standalone) {
        pcs++;
        sgids += standalone;
        intfs += standalone;
        uint32_t ltl = 0xFFFFFFFFu;
        while (next_port(ltl, &ltl)) {
            uint8_t info[QK_PORT_INFO_SIZE];
            if (!port_info(ltl, info) || info[PI_TYPE] != PORT_TYPE_NIC || channel_members.count(ltl))
                continue;
            veths[ltl] = uplink_veths(ltl, &veth_intfs);
        }
        intfs += veth_intfs;
    }
    VT_LOG(QKDEBUG_DEBUG, "Total number of valid PCs - %d\n", (int)pcs);
    VT_LOG(QKDEBUG_DEBUG, "Total number of valid SGIDs - %d\n", (int)sgids);
    VT_LOG(QKDEBUG_DEBUG, "Total number of valid interfaces - %d\n", (int)intfs);
    VT_LOG(QKDEBUG_DEBUG, "Total number of standalone eths - %d\n", (int)standalone);
    VT_LOG(QKDEBUG_DEBUG, "Total number of standalone veths - %d\n", (int)veth_intfs);

    uint32_t bytes = intfs * (uint32_t)sizeof(intf_t) + (sgids + pcs + 1) * 8;
    auto *mem = (uint8_t *)qk_heap_alloc(qk_agent_heap, bytes);
    if (!mem) {
        VT_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem\n");
        return 0;
    }
    memset(mem, 0, bytes);

    // Filling, within what the sizing counted.
    block b = {mem, bytes, 0};
    auto *ans = b.take<ans_hdr_t>();
    ans->f1 = 0;
    uint32_t pcs_left = pcs, sgids_left = sgids, intfs_left = intfs;
    auto take_intfs = [&](uint32_t want) { return want < intfs_left ? want : intfs_left; };
    for (uint32_t e = 0; e < PC_ENTRIES && pcs_left > (standalone ? 1u : 0u); e++) {
        if (!pc_info(e, rec))
            continue;
        auto *pc = b.take<pc_hdr_t>();
        pcs_left--;
        ans->num_pc++;
        uint8_t info[QK_PORT_INFO_SIZE];
        pc->f4 = port_info(1040 + e, info) ? qk_get_host32(info + PI_IF_INDEX) : 0;
        for (uint32_t g = 0; g < SGIDS && sgids_left > standalone && pc->num_sgid < 255; g++) {
            if (!pc_count(rec, g))
                continue;
            auto *sg = b.take<sgid_t>();
            sgids_left--;
            pc->num_sgid++;
            sg->f8 = g;
            sg->cnt9 = (uint8_t)take_intfs(members_of(rec, g));
            intfs_left -= sg->cnt9;
            uint32_t slots = take_intfs(pc_pinned(rec, g));
            sg->cnt10 = (uint16_t)(slots < 0xFFFF ? slots : 0xFFFF);
            intfs_left -= sg->cnt10;
            for (uint32_t k = 0; k < sg->cnt9; k++)
                fill_intf(b.take<intf_t>(), pc_member(rec, g, k));
            for (uint32_t k = 0; k < sg->cnt10; k++)
                b.take<intf_t>();
        }
    }
    if (standalone && pcs_left) {
        auto *pc = b.take<pc_hdr_t>();
        ans->num_pc++;
        pc->f4 = 0;
        uint32_t ltl = 0xFFFFFFFFu, position = 0;
        while (position < standalone && sgids_left && intfs_left && next_port(ltl, &ltl)) {
            uint8_t info[QK_PORT_INFO_SIZE];
            if (!port_info(ltl, info) || info[PI_TYPE] != PORT_TYPE_NIC || channel_members.count(ltl))
                continue;
            auto *sg = b.take<sgid_t>();
            sgids_left--;
            pc->num_sgid++;
            sg->f8 = position++;
            sg->cnt9 = 1;
            intfs_left--;
            fill_intf(b.take<intf_t>(), ltl);
            for (uint32_t v : veths[ltl]) {
                if (!intfs_left)
                    break;
                if (!port_info(v, info))
                    continue;
                intf_t *i = b.take<intf_t>();
                intfs_left--;
                sg->cnt10++;
                i->if_index = qk_get_host32(info + PI_IF_INDEX);
                copy_text(i->name, sizeof i->name, (const char *)info + PI_NAME, QK_PORT_INFO_HOST_NAME_LEN);
            }
        }
    }
    qk_vtracker_fabric_view_veth_info_get(mem);

    void *out = nullptr;
    uint32_t out_len = 0, enc = 0;
    int rc = hsw_agents_vtracker_fabv_pcinfo_to_tlv((hsw_agents_vtracker_fabv_pcinfo_t *)mem, &out, &out_len, 0, &enc,
                                                    0);
    if (rc != 0) {
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR ERROR converting fabric-view rsp to TLV - %d\n", rc);
    } else {
        VT_LOG(QKDEBUG_DEBUG, "SUCCESS converting fabric-view rsp to TLV\n");
        qk_agent_send_response(req, out, enc);
    }
    if (out)
        tlvu_free(out);
    qk_heap_free(qk_agent_heap, mem);
    return 0;
}

int qk_vtracker_agent_init(void)
{
    qk_vtracker_read_nic_descriptions();
    const uint32_t opcodes[] = {HZQ_OPC_VTRACKER_FABRIC_VIEW, HZQ_OPC_VTRACKER_MODULE_VIEW};
    const qk_agent_handler_t handlers[] = {qk_vtracker_handle_fabric_view_request,
                                           qk_vtracker_handle_module_view_pnic_request};
    for (int i = 0; i < 2; i++) {
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN About to install handler for opcode - %d\n", (int)opcodes[i]);
        if (qk_install_agent_handler(opcodes[i], handlers[i]) != 0) {
            VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Vtracker - Failed to install handler for opcode - %d\n",
                   (int)opcodes[i]);
            VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR Invalid failure code %d given to qk_vtracker_agent_do_exit()\n", 1);
            if (i == 1)
                qk_uninstall_agent_handler(opcodes[0]);
            return 1;
        }
        VT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Vtracker - Success installing handler for opcode - %d\n",
               (int)opcodes[i]);
    }
    return 0;
}

void qk_vtracker_agent_exit(void)
{
    if (qk_vtracker_nic_desc)
        qk_heap_free(qk_agent_heap, qk_vtracker_nic_desc);
    qk_vtracker_nic_desc = nullptr;
    num_nics = 0;
    qk_uninstall_agent_handler(HZQ_OPC_VTRACKER_FABRIC_VIEW);
    qk_uninstall_agent_handler(HZQ_OPC_VTRACKER_MODULE_VIEW);
}
