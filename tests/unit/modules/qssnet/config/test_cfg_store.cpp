// The configuration store: entry creation and defaults, the download and
// delete operations of profiles, interfaces and networks, their faults (a
// bitmap that cannot be had, agent size words, unterminated GUIDs), the
// resync of an interface, the interface resolution and the heap left as it
// was found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/qk_cfg_apply.h"
#include "cfg_port_double.h"
#include "config/qk_cfg_store.h"
#include "platform/qk_kernel_log.h"
#include "platform/qk_platform_vmk.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "vmk/vmk_fault.h"
#include "leaf/qk_leaf.h"
#include "porttable/qk_port_features.h"

// ---------------------------------------------------------------------------
// Doubles: a few rows of the attribute table (copy functions as the rows
// store values and defaults), and the leaf-mode endpoint-group table.
// ---------------------------------------------------------------------------

namespace {

// The map's size is the number of different attributes copied, which a test uses to show that ids
// without a row reach no copy function.
std::map<uint32_t, int> g_copies;  // copy calls per attribute id
std::vector<uint32_t> g_epg_removed;
std::vector<std::pair<uint32_t, uint32_t>> g_pnic_vlans;
uint32_t g_epg_status = 0;

// An attribute's change byte says whether the record sets or deletes it. The tests pass 1 to set
// and 2 to delete.
bool deleted(const qk_cfg_for_dp_t *cfg, uint32_t id)
{
    return cfg->config_change[id] == QK_CFG_OPER_DEL;
}

// Deleting the MTU stores 1500, the same value a new entry starts with, so the field holds a
// usable number even when the attribute is not present.
int32_t copy_mtu(qk_intf_cfg_vals_t *v, const qk_cfg_for_dp_t *cfg)
{
    g_copies[20]++;
    v->mtu = deleted(cfg, 20) ? 1500 : cfg->mtu;
    return 0;
}

int32_t copy_admin(qk_intf_cfg_vals_t *v, const qk_cfg_for_dp_t *cfg)
{
    g_copies[12]++;
    v->admin_state = cfg->admin_state;
    return 0;
}

// The entry owns its bitmap. A set reuses the one it has or allocates the first, and a delete
// frees it and clears the pointer, so a repeated delete does nothing.
int32_t copy_allowed(qk_intf_cfg_vals_t *v, const qk_cfg_for_dp_t *cfg)
{
    g_copies[5]++;
    if (deleted(cfg, 5)) {
        if (v->allowed_vlans)
            qk_heap_free(qk_datapath_heap, v->allowed_vlans);
        v->allowed_vlans = nullptr;
        return 0;
    }
    if (!v->allowed_vlans)
        v->allowed_vlans = static_cast<bmp4096 *>(qk_heap_alloc(qk_datapath_heap, sizeof(bmp4096)));
    memcpy(v->allowed_vlans, cfg->allowed_vlans, sizeof(bmp4096));
    // The memcpy also brings over the record's size word, which comes from the agent and may be
    // any number. It is replaced by the real bitmap size, so a word of 0x10000 ends up as 512.
    v->allowed_vlans->size = bmp4096_bytes;
    return 0;
}

// The table is a plain block of 8190 bytes owned by the entry. It is allocated once and
// overwritten by later downloads.
int32_t copy_mapping(qk_intf_cfg_vals_t *v, const qk_cfg_for_dp_t *cfg)
{
    g_copies[7]++;
    if (!v->pvlan_promis_trunk_table)
        v->pvlan_promis_trunk_table = static_cast<uint16_t *>(qk_heap_alloc(qk_datapath_heap, 8190));
    memcpy(v->pvlan_promis_trunk_table, cfg->pvlan_promis_trunk_table, 8190);
    return 0;
}

int32_t copy_pvlan_bitmap(qk_intf_cfg_vals_t *v, const qk_cfg_for_dp_t *cfg)
{
    g_copies[8]++;
    if (!v->pvlan_bitmap)
        v->pvlan_bitmap = static_cast<bmp4096 *>(qk_heap_alloc(qk_datapath_heap, sizeof(bmp4096)));
    memcpy(v->pvlan_bitmap, cfg->pvlan_bitmap, sizeof(bmp4096));
    v->pvlan_bitmap->size = bmp4096_bytes;
    return 0;
}

// An id that is missing here has no copy function, and the store skips it. The ids have to match
// the indexes that the copy functions use for g_copies and config_change.
const qk_dp_cfg_util_t g_rows[] = {
    {20, copy_mtu, nullptr}, {12, copy_admin, nullptr}, {5, copy_allowed, nullptr},
    {7, copy_mapping, nullptr}, {8, copy_pvlan_bitmap, nullptr},
};

}  // namespace


// Stands in for the real function and records its arguments, so a test can check that deleting a
// profile takes its VLAN off the uplinks.
int qk_vovad_set_pnic_vlan(uint32_t enable, uint32_t vlan)
{
    g_pnic_vlans.push_back({enable, vlan});
    return 0;
}

void qk_qwpa_remove_vnid_config(qk_port_entry_t *, qk_qwpa_epgnode_t *, const uint8_t *) {}

// The port table keeps no ports here (the cfg-port double); the attribute
// table is the rows above, a removed endpoint-group node is recorded, and
// the switch lock is a counter.
namespace {
int g_lock_depth = 0;
int g_lock_taken = 0;

// The lambda is called at once, so the hooks are in place from static initialisation, before any
// test runs. The constant exists just to trigger that. The hooks capture nothing and work on the
// globals above.
const bool cfg_port_hooks = [] {
    hsw_cfg_port().util_find = [](uint32_t id) -> const qk_dp_cfg_util_t * {
        for (const auto &row : g_rows)
            if (row.id == id)
                return &row;
        return nullptr;
    };
    hsw_cfg_port().epg_node_remove = [](uint32_t encap_id) {
        g_epg_removed.push_back(encap_id);
        return g_epg_status;
    };
    // Only the outermost call reports the lock as acquired, while nested calls merely raise the
    // depth. g_lock_taken counts every call, and a depth of 0 afterwards shows that locks and
    // unlocks were balanced.
    hsw_cfg_port().lock_switch = [](void **ctx, uint32_t *acquired) {
        *ctx = nullptr;
        *acquired = g_lock_depth == 0;
        g_lock_depth++;
        g_lock_taken++;
        return 0;
    };
    hsw_cfg_port().unlock_switch = [](void *, uint32_t) { g_lock_depth--; };
    return true;
}();
}  // namespace

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

namespace {

// The log buffer is allocated by the first test and kept for the rest of the run, because the log
// is pointed at it and initialised once.
uint8_t *g_log_area;

// Fixture that builds the heap, pools and lists anew for each test and starts the store on top of
// them. Every test is also a leak check: TearDown compares the heap's object and byte counts with
// those taken before the store was started.
class CfgStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        hsw_fault_clear();
        qk_platform_vmk_init();
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_int32_list_init(), 0);
        ASSERT_EQ(qk_char_list_init(), 0);
        if (!g_log_area) {
            g_log_area = static_cast<uint8_t *>(calloc(1, (1u << 20) + 2 * QK_LOG_GUARD_SIZE));
            qk_log_set_buffer_ptr(g_log_area, 1u << 20);
            qk_log_init();
        }
        qk_datapath_heap = qk_heap_create("datapath", 204800, 7372800);
        ASSERT_NE(qk_datapath_heap, nullptr);
        // The baseline is taken before qk_port_orch_init(), so whatever that call allocates has to
        // be released by qk_port_orch_exit() as well.
        base_objects = qk_datapath_heap->objects;
        base_bytes = qk_datapath_heap->bytes;
        ASSERT_EQ(qk_port_orch_init(), 0u);
        // These records are globals and would otherwise carry counts over from the test before.
        g_copies.clear();
        g_epg_removed.clear();
        g_pnic_vlans.clear();
        g_epg_status = 0;
    }
    void TearDown() override
    {
        // The store has to exit first, since it is this call that frees the remaining entries. The
        // counts are compared afterwards, while the heap still exists.
        EXPECT_EQ(qk_port_orch_exit(), 0);
        EXPECT_EQ(qk_datapath_heap->objects, base_objects) << "every entry, bitmap and table freed";
        EXPECT_EQ(qk_datapath_heap->bytes, base_bytes);
        EXPECT_EQ(qk_mempool_find("PROFILE_CONFIG"), nullptr);
        EXPECT_EQ(qk_mempool_find("NETWORK_CONFIG"), nullptr);
        // A test that lowers the limit may leave early on a failed assertion, so the limit is put
        // back here too.
        qk_datapath_heap->max_bytes = 7372800;
        // From here the parts are taken down with users before providers: the datapath heap and
        // the lists go before the pool and heap modules, and the platform goes last.
        qk_heap_destroy(qk_datapath_heap, 1);
        qk_datapath_heap = nullptr;
        qk_char_list_exit();
        qk_int32_list_exit();
        qk_mempool_exit(1);
        qk_heap_exit(1);
        qk_platform_vmk_exit();
    }

    // A download record with the creation defaults, the kind and the changes.
    static qk_cfg_for_dp_t *record(uint32_t kind, std::initializer_list<std::pair<uint32_t, uint8_t>> changes)
    {
        // The record comes from new and belongs to the caller, and the tests hold it in a
        // unique_ptr. The defaults are written first, so the kind and the change bytes set after
        // them stand.
        auto *cfg = new qk_cfg_for_dp_t;
        qk_set_prof_intf_cfg_defaults(cfg);
        cfg->cfg_type = kind;
        for (auto [id, c] : changes)
            cfg->config_change[id] = c;
        return cfg;
    }
    static qk_nw_cfg_for_dp_t nw_record(const char *guid, std::initializer_list<std::pair<uint32_t, uint8_t>> changes)
    {
        qk_nw_cfg_for_dp_t cfg;
        // Zeroing the record leaves every attribute not listed in changes as "no change". The GUID
        // is cut to its field and terminated by snprintf; a test that needs an unterminated one
        // overwrites it.
        memset(&cfg, 0, sizeof cfg);
        snprintf(cfg.nw_guid, sizeof cfg.nw_guid, "%s", guid);
        for (auto [id, c] : changes)
            cfg.config_change[id] = c;
        return cfg;
    }
    static void set_vlan(uint8_t *bmp, uint32_t vlan)
    {
        // The first four bytes are the size word, and the bits after it run from the highest down.
        // VLAN 10 is in byte 4 + 1 = 5 with mask 0x80 >> 2 = 0x20; VLAN 30 is in byte 7 with mask
        // 0x02.
        bmp[4 + vlan / 8] |= (uint8_t)(0x80 >> (vlan % 8));
    }

    uint32_t base_objects = 0, base_bytes = 0;
};

TEST_F(CfgStore, DefaultsOfANewEntryAndOfTheDefaultsRecord)
{
    // No attribute is marked as changed, so the values below come from the creation of the entry
    // and no copy function has a part in them.
    std::unique_ptr<qk_cfg_for_dp_t> cfg(record(QK_PROFILE_CFG, {}));
    ASSERT_EQ(qk_download_config(7, cfg.get()), 0u);
    qk_intf_cfg_t *p = qk_get_prof_cfg(7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->key, 7u);
    EXPECT_EQ(p->vals.admin_state, 2);
    EXPECT_EQ(p->vals.mtu, 1500u);
    EXPECT_EQ(p->vals.speed, 1000u);
    EXPECT_EQ(p->vals.access_vlan, 1);
    EXPECT_EQ(p->vals.native_vlan, 1);
    EXPECT_EQ(p->vals.pvlan_native_vlan, 1);
    EXPECT_EQ(p->vals.duplex, 0);
    for (uint8_t b : p->present)
        ASSERT_EQ(b, 0);

    // The defaults record: the bytes at the record's offsets.
    const auto *raw = reinterpret_cast<const uint8_t *>(cfg.get());
    EXPECT_EQ(raw[4], 2);
    EXPECT_EQ(raw[8], 1);
    EXPECT_EQ(raw[10], 1);
    EXPECT_EQ(raw[20], 1);
    uint32_t w;
    // The offsets are fixed numbers, so a change in the record's layout fails here. 9254 and 9258
    // are not multiples of four, which is why the words are copied out and not read through a
    // uint32_t pointer.
    memcpy(&w, raw + 24, 4);
    EXPECT_EQ(w, 512u);
    memcpy(&w, raw + 9254, 4);
    EXPECT_EQ(w, 1000u);
    memcpy(&w, raw + 9258, 4);
    EXPECT_EQ(w, 1500u);
    EXPECT_EQ(raw[9262], 2);
}

TEST_F(CfgStore, ProfileDownloadSetsValuesPresenceAndChanged)
{
    // Only 20 of these four ids has a row in the table above. The others check that an unknown
    // attribute neither fails the download nor gets marked as present.
    std::unique_ptr<qk_cfg_for_dp_t> cfg(record(QK_PROFILE_CFG, {{20, 1}, {6, 1}, {15, 1}, {69, 1}}));
    cfg->mtu = 9000;
    cfg->flags = 0x04;
    ASSERT_EQ(qk_download_config(3, cfg.get()), 0u);
    qk_intf_cfg_t *p = qk_get_prof_cfg(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->vals.mtu, 9000u);
    EXPECT_EQ(p->present[20], 1);
    EXPECT_EQ(p->flags, 0x04u) << "a new entry takes the record's word without qk_cfg_changed";
    EXPECT_EQ(p->present[6] + p->present[15] + p->present[69], 0) << "ids without a row are ignored";
    EXPECT_EQ(g_copies.size(), 1u);

    // Again, deleting the MTU: the default is stored, the presence drops.
    std::unique_ptr<qk_cfg_for_dp_t> del(record(QK_PROFILE_CFG, {{20, 2}}));
    ASSERT_EQ(qk_download_config(3, del.get()), 0u);
    // The pointer from the first download is still used, so this also shows that a second download
    // updates the entry in place.
    EXPECT_EQ(p->vals.mtu, 1500u);
    EXPECT_EQ(p->present[20], 0);
    EXPECT_EQ(p->flags, qk_cfg_changed) << "the word is replaced, the dirty mark goes with it";
}

TEST_F(CfgStore, InterfaceDownloadKeepsDirtyOnlyWhenTheRecordCarriesIt)
{
    std::unique_ptr<qk_cfg_for_dp_t> cfg(record(QK_INTF_CFG, {{12, 1}}));
    cfg->admin_state = 1;
    ASSERT_EQ(qk_download_config(60, cfg.get()), 0u);
    qk_intf_cfg_t *i = qk_get_intf_list(60);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->vals.admin_state, 1);
    // The mark is set on the stored entry by hand. The next two downloads differ just in the
    // record's flags: with the dirty bit it stays, without it the mark is gone. Both add
    // qk_cfg_changed because the entry already existed.
    i->flags |= qk_cfg_dirty;
    cfg->flags = qk_cfg_dirty;
    ASSERT_EQ(qk_download_config(60, cfg.get()), 0u);
    EXPECT_EQ(i->flags, qk_cfg_dirty | qk_cfg_changed);
    cfg->flags = 0;
    ASSERT_EQ(qk_download_config(60, cfg.get()), 0u);
    EXPECT_EQ(i->flags, qk_cfg_changed);
}

TEST_F(CfgStore, RefusedDownloadsAndDeletes)
{
    // Kind 3 is neither a profile nor an interface. The download is refused with status 2, and
    // neither table gets an entry for key 5.
    std::unique_ptr<qk_cfg_for_dp_t> cfg(record(3, {{20, 1}}));
    EXPECT_EQ(qk_download_config(5, cfg.get()), 2u);
    EXPECT_EQ(qk_get_prof_cfg(5), nullptr);
    EXPECT_EQ(qk_get_intf_list(5), nullptr);
    EXPECT_EQ(qk_download_config(5, nullptr), 2u);
    EXPECT_EQ(qk_delete_dp_config(5, nullptr), 2u);
    uint32_t kind = 1;
    // Deleting something that is not stored succeeds, and so does an unknown kind. Only missing
    // arguments are answered with 2.
    EXPECT_EQ(qk_delete_dp_config(99, &kind), 0u) << "a profile never downloaded";
    kind = 7;
    EXPECT_EQ(qk_delete_dp_config(99, &kind), 0u);
    EXPECT_EQ(qk_download_nw_config(0, nullptr), 2u);
    // Four bytes cover "abc" and its terminator.
    uint32_t len = 4;
    EXPECT_EQ(qk_delete_nw_cfg_from_dp(0, nullptr, &len), 2u);
    EXPECT_EQ(qk_delete_nw_cfg_from_dp(0, (void *)"abc", nullptr), 2u);
    EXPECT_EQ(qk_delete_nw_cfg_from_dp(0, (void *)"abc", &len), 0u) << "not stored";
}

TEST_F(CfgStore, InterfaceDeleteFreesItsBitmapsAndMappingTable)
{
    // Attributes 5, 7 and 8 are the ones whose values live in separate heap blocks, so this entry
    // owns the most memory it can have with these rows.
    std::unique_ptr<qk_cfg_for_dp_t> cfg(record(QK_INTF_CFG, {{5, 1}, {7, 1}, {8, 1}}));
    set_vlan(cfg->allowed_vlans, 10);
    uint32_t big = 0x10000;
    memcpy(cfg->allowed_vlans, &big, 4);  // an agent's size word beyond the bitmap
    ASSERT_EQ(qk_download_config(70, cfg.get()), 0u);
    qk_intf_cfg_t *i = qk_get_intf_list(70);
    ASSERT_NE(i, nullptr);
    ASSERT_NE(i->vals.allowed_vlans, nullptr);
    EXPECT_EQ(i->vals.allowed_vlans->size, 512u);
    EXPECT_TRUE(bmp4096_is_bit_set(i->vals.allowed_vlans, 10));
    EXPECT_NE(i->vals.pvlan_promis_trunk_table, nullptr);
    // Counted after the download, so the difference of four is exactly what the delete gave back.
    uint32_t before = qk_datapath_heap->objects;
    uint32_t kind = QK_INTF_CFG;
    ASSERT_EQ(qk_delete_dp_config(70, &kind), 0u);
    EXPECT_EQ(qk_get_intf_list(70), nullptr);
    EXPECT_EQ(qk_datapath_heap->objects, before - 4) << "entry, two bitmaps, mapping table";
}

TEST_F(CfgStore, ProfileDeleteRemovesItsEndpointGroup)
{
    struct Case {
        uint8_t type;
        uint32_t value;
        uint32_t encap_id;
        bool leaf_vlan;
    } cases[] = {{1, 100, (1u << 24) + 100, true}, {2, 5000, (2u << 24) + 5000, false}};
    for (const auto &c : cases) {
        g_epg_removed.clear();
        g_pnic_vlans.clear();
        std::unique_ptr<qk_cfg_for_dp_t> cfg(record(QK_PROFILE_CFG, {}));
        ASSERT_EQ(qk_download_config(9, cfg.get()), 0u);
        // The attribute rows above have none for the endpoint group, so the values are written
        // straight into the stored entry.
        qk_get_prof_cfg(9)->vals.epp_encap_type = c.type;
        qk_get_prof_cfg(9)->vals.encap_val = c.value;
        uint32_t kind = QK_PROFILE_CFG;
        ASSERT_EQ(qk_delete_dp_config(9, &kind), 0u);
        EXPECT_EQ(qk_get_prof_cfg(9), nullptr);
        ASSERT_EQ(g_epg_removed.size(), 1u);
        EXPECT_EQ(g_epg_removed[0], c.encap_id);
        if (c.leaf_vlan) {
            ASSERT_EQ(g_pnic_vlans.size(), 1u);
            // Enable 0 with VLAN 100: the VLAN is removed, not added.
            EXPECT_EQ(g_pnic_vlans[0], std::make_pair(0u, 100u));
        } else {
            EXPECT_TRUE(g_pnic_vlans.empty());
        }
    }
    // A profile without an endpoint group is deleted all the same.
    std::unique_ptr<qk_cfg_for_dp_t> cfg(record(QK_PROFILE_CFG, {}));
    ASSERT_EQ(qk_download_config(9, cfg.get()), 0u);
    uint32_t kind = QK_PROFILE_CFG;
    EXPECT_EQ(qk_delete_dp_config(9, &kind), 0u);
    EXPECT_EQ(qk_get_prof_cfg(9), nullptr);
}

TEST_F(CfgStore, NetworkDownloadUpdateAndDelete)
{
    qk_nw_cfg_for_dp_t cfg = nw_record("Net-A", {{1, 1}, {5, 1}, {6, 1}});
    cfg.port_mode = 1;
    cfg.pp_override = 1;
    set_vlan(cfg.allowed_vlans, 30);
    // The record claims a bitmap size of 0xFFFFFFFF. The stored copy has to show 512, as with the
    // interface bitmap.
    uint32_t big = 0xFFFFFFFF;
    memcpy(cfg.allowed_vlans, &big, 4);
    cfg.flags = 0x12345;
    ASSERT_EQ(qk_download_nw_config(5, &cfg), 0u);
    qk_nw_cfg_t *nw = qk_get_nw_cfg("net-a");
    ASSERT_NE(nw, nullptr) << "GUIDs match without regard to case";
    EXPECT_EQ(nw->port_mode, 1);
    EXPECT_EQ(nw->pp_override, 1);
    EXPECT_EQ(nw->access_vlan, 1);
    // The entry keeps the low 16 bits of the record's flags: 0x12345 becomes 0x2345. A new entry
    // does not get qk_cfg_changed added.
    EXPECT_EQ(nw->flags, 0x2345);
    EXPECT_EQ(nw->present[1], 1);
    EXPECT_EQ(nw->present[5], 1);
    EXPECT_EQ(nw->present[6], 1);
    ASSERT_NE(nw->allowed_vlans, nullptr);
    EXPECT_EQ(nw->allowed_vlans->size, 512u);
    EXPECT_TRUE(bmp4096_is_bit_set(nw->allowed_vlans, 30));

    // The update sets the access VLAN and deletes the allowed VLANs. It does not mention attribute
    // 6, yet pp_override falls back to 0 because the record's zero is copied along.
    qk_nw_cfg_for_dp_t upd = nw_record("Net-A", {{2, 1}, {5, 2}});
    upd.access_vlan = 20;
    ASSERT_EQ(qk_download_nw_config(5, &upd), 0u);
    EXPECT_EQ(nw->access_vlan, 20);
    EXPECT_EQ(nw->allowed_vlans, nullptr);
    EXPECT_EQ(nw->present[5], 0);
    EXPECT_EQ(nw->pp_override, 0) << "follows every download that changes something";
    EXPECT_EQ(nw->flags, qk_cfg_changed);

    // The allowed-VLAN copy itself: another change byte leaves the entry
    // alone; a missing entry or record is refused.
    qk_nw_cfg_for_dp_t odd = nw_record("Net-A", {{5, 3}});
    set_vlan(odd.allowed_vlans, 40);
    EXPECT_EQ(qk_copy_nw_allowed_vlans(nw, &odd), 0);
    EXPECT_EQ(nw->allowed_vlans, nullptr);
    EXPECT_EQ(nw->present[5], 0);
    EXPECT_EQ(qk_copy_nw_allowed_vlans(nullptr, &odd), 2);
    EXPECT_EQ(qk_copy_nw_allowed_vlans(nw, nullptr), 2);

    char guid[] = "NET-A";
    // The length includes the terminator, so it is 6 for this GUID. The different case shows that
    // the delete matches as the lookup does.
    uint32_t len = sizeof guid;
    ASSERT_EQ(qk_delete_nw_cfg_from_dp(0, guid, &len), 0u);
    EXPECT_EQ(qk_get_nw_cfg("Net-A"), nullptr);
}

TEST_F(CfgStore, NetworkGuidsAreBoundedToTheirField)
{
    // A record GUID of 81 characters without a terminator is stored as 80.
    qk_nw_cfg_for_dp_t cfg = nw_record("", {{2, 1}});
    // This fills the whole field, so there is no terminator left inside it. The store has to cut
    // the name to 80 characters and end it itself.
    memset(cfg.nw_guid, 'g', sizeof cfg.nw_guid);
    cfg.access_vlan = 7;
    ASSERT_EQ(qk_download_nw_config(81, &cfg), 0u);
    std::string g80(80, 'g');
    qk_nw_cfg_t *nw = qk_get_nw_cfg(g80.c_str());
    ASSERT_NE(nw, nullptr);
    EXPECT_EQ(strlen(nw->nw_guid), 80u);
    // Op 827 reads no more than the count word's bytes (a heap block of just that size).
    auto *buf = static_cast<char *>(malloc(81));
    memset(buf, 'g', 81);
    uint32_t len = 81;
    EXPECT_EQ(qk_delete_nw_cfg_from_dp(0, buf, &len), 0u);
    EXPECT_EQ(qk_get_nw_cfg(g80.c_str()), nullptr);
    free(buf);
    // An empty GUID names no network.
    qk_nw_cfg_for_dp_t empty = nw_record("", {{2, 1}});
    EXPECT_EQ(qk_download_nw_config(0, &empty), 2u);
}

TEST_F(CfgStore, NetworkBitmapThatCannotBeHadFailsAndChangesNothing)
{
    qk_nw_cfg_for_dp_t cfg = nw_record("net-b", {{2, 1}});
    cfg.access_vlan = 11;
    ASSERT_EQ(qk_download_nw_config(5, &cfg), 0u);
    qk_nw_cfg_t *nw = qk_get_nw_cfg("net-b");
    ASSERT_NE(nw, nullptr);

    // The bitmap is the last of the three attributes by id. Port mode and access VLAN must stay as
    // they were, so the memory has to be obtained before any other value is written.
    qk_nw_cfg_for_dp_t upd = nw_record("net-b", {{1, 1}, {2, 1}, {5, 1}});
    upd.port_mode = 1;
    upd.access_vlan = 99;
    // This leaves 100 bytes of room, less than the 512 that the bitmap's bits need, so the
    // allocation fails while the existing entry stays usable.
    qk_datapath_heap->max_bytes = qk_datapath_heap->bytes + 100;
    EXPECT_NE(qk_download_nw_config(5, &upd), 0u) << "the failure is reported";
    EXPECT_EQ(nw->access_vlan, 11) << "nothing changed";
    EXPECT_EQ(nw->port_mode, 0);
    EXPECT_EQ(nw->present[5], 0);

    // For a network that is not stored yet, the same shortage must not leave a half-filled entry
    // behind.
    qk_nw_cfg_for_dp_t fresh = nw_record("net-c", {{5, 1}});
    EXPECT_NE(qk_download_nw_config(5, &fresh), 0u);
    EXPECT_EQ(qk_get_nw_cfg("net-c"), nullptr) << "no entry made";
    qk_datapath_heap->max_bytes = 7372800;
}

TEST_F(CfgStore, InterfaceResyncResetsWhatTheNewCopyLacks)
{
    // The entry starts with the MTU and the admin state present. The second record repeats just
    // the admin state, so the MTU is the one attribute the resync has to reset.
    std::unique_ptr<qk_cfg_for_dp_t> cfg(record(QK_INTF_CFG, {{20, 1}, {12, 1}}));
    cfg->mtu = 9000;
    cfg->admin_state = 1;
    cfg->resync = 1;
    ASSERT_EQ(qk_download_config(80, cfg.get()), 0u);
    qk_intf_cfg_t *i = qk_get_intf_list(80);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->flags & qk_cfg_changed, qk_cfg_changed) << "the first resync only marks the entry";
    EXPECT_EQ(i->vals.mtu, 9000u);

    // A new copy without the MTU: it returns to 1,500 and is no longer present.
    std::unique_ptr<qk_cfg_for_dp_t> again(record(QK_INTF_CFG, {{12, 1}}));
    again->admin_state = 1;
    again->resync = 1;
    // The byte is forced by hand with no bitmap behind it. Attribute 5 is missing from the new
    // copy too, so a resync that accepted any non-zero byte would reset it.
    i->present[5] = 2;  // only a presence byte of exactly 1 is compared
    // The first download may have taken the lock as well, so the counter starts again here.
    g_lock_taken = 0;
    ASSERT_EQ(qk_download_config(80, again.get()), 0u);
    EXPECT_EQ(g_lock_taken, 1) << "the resync runs under the switch lock";
    EXPECT_EQ(g_lock_depth, 0);
    EXPECT_EQ(i->vals.mtu, 1500u);
    EXPECT_EQ(i->present[20], 0);
    EXPECT_EQ(i->present[12], 1);
    EXPECT_EQ(i->present[5], 2);
    // The forced byte is cleared again, so the store exits with an entry that agrees with its
    // values.
    i->present[5] = 0;
}

TEST_F(CfgStore, InterfaceResolutionOfChannelMembers)
{
    // Builds a stored interface entry whose MTU tells where a resolved value came from: LTL 1040
    // gives 2040 and LTL 20 gives 1020. Admin state 2 means shut and 1 means not shut.
    auto make = [](uint32_t ltl, bool shut, bool dirty) {
        std::unique_ptr<qk_cfg_for_dp_t> cfg(record(QK_INTF_CFG, {{12, 1}, {20, 1}}));
        cfg->admin_state = shut ? 2 : 1;
        cfg->mtu = 1000 + ltl;
        EXPECT_EQ(qk_download_config(ltl, cfg.get()), 0u);
        qk_intf_cfg_t *e = qk_get_intf_list(ltl);
        if (dirty)
            e->flags |= qk_cfg_dirty;
        return e;
    };
    qk_intf_cfg_t *chan = make(1040, false, false);
    qk_intf_cfg_t *own = make(20, false, false);
    // Own not shut, clean channel configuration: a copy of the channel's.
    qk_intf_cfg_t *r = qk_resolve_intf_config(own, chan);
    ASSERT_NE(r, nullptr);
    // The member's own MTU would be 1020, so 2040 shows that the channel's configuration wins when
    // the member is not shut.
    EXPECT_EQ(r->vals.mtu, 2040u);
    EXPECT_EQ(r->vals.admin_state, 1);

    // Own shut: the channel's with the shutdown forced in.
    own->vals.admin_state = 2;
    r = qk_resolve_intf_config(own, chan);
    // The forced shutdown must not reach the channel's stored entry, or the channel and its other
    // members would be shut with it. The result therefore has to be a different object.
    EXPECT_NE(r, chan);
    EXPECT_EQ(r->vals.mtu, 2040u);
    EXPECT_EQ(r->vals.admin_state, 2);
    EXPECT_EQ(r->present[12], 1);

    // Own shut, no channel configuration: the shutdown alone.
    r = qk_resolve_intf_config(own, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->vals.admin_state, 2);
    EXPECT_EQ(r->present[12], 1);
    // Although the member has an MTU of its own, it is not passed on. For a channel member just
    // the shutdown counts.
    EXPECT_EQ(r->present[20], 0);

    // Own absent: the channel's itself.
    EXPECT_EQ(qk_resolve_intf_config(nullptr, chan), chan);

    // Dirty configurations are removed: a dirty own falls to the channel, a
    // dirty channel leaves nothing.
    own->flags |= qk_cfg_dirty;
    EXPECT_EQ(qk_resolve_intf_config(own, chan), chan);
    EXPECT_EQ(qk_get_intf_list(20), nullptr);
    chan->flags |= qk_cfg_dirty;
    EXPECT_EQ(qk_resolve_intf_config(nullptr, chan), nullptr);
    EXPECT_EQ(qk_get_intf_list(1040), nullptr);
    EXPECT_EQ(qk_resolve_intf_config(nullptr, nullptr), nullptr);
}

TEST_F(CfgStore, ExitFreesEntriesOfEveryTable)
{
    // Key 0 checks that zero is not treated as "no key". The keys 1, 129 and 257 are 128 apart, so
    // they fall together in any table that picks a bucket by a remainder of 128 or a divisor of
    // it.
    for (uint32_t id : {0u, 1u, 129u, 257u}) {
        std::unique_ptr<qk_cfg_for_dp_t> cfg(record(QK_PROFILE_CFG, {{5, 1}, {7, 1}}));
        ASSERT_EQ(qk_download_config(id, cfg.get()), 0u);
        // The same record is sent again as an interface, so each id is in both tables and each
        // entry owns a bitmap and a mapping table of its own.
        cfg->cfg_type = QK_INTF_CFG;
        ASSERT_EQ(qk_download_config(id, cfg.get()), 0u);
    }
    // Each network also owns a bitmap. Nothing is deleted in this test, so all of it is left for
    // qk_port_orch_exit() to free.
    for (const char *g : {"a", "b", "c"}) {
        qk_nw_cfg_for_dp_t cfg = nw_record(g, {{5, 1}});
        ASSERT_EQ(qk_download_nw_config(1, &cfg), 0u);
    }
    EXPECT_NE(qk_get_prof_cfg(0), nullptr) << "key 0 is an ordinary key";
    // TearDown checks the heap is back at its baseline.
}

}  // namespace
