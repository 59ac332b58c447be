// The NetFlow agent on the recording call channel: the byte form of a flow
// definition and a build, field values and records as text, the supervisor's NetFlow objects (SAP 306) as the
// distribution agent hands them over (flow record, monitor, timers, an
// interface's item 39) with the operation-814 record they make, refusals of
// bad objects, the end of a delayed delete and the table switch.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <regex>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "agents/netflow/qk_nf_agent.h"
#include "agents/netflow/qk_monitor_agents.h"
#include "agents/netflow/qk_nf_show.h"
#include "codec/cdm_msgs.h"
#include "flow_display.h"
#include "fw_env.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_list.h"
#include "qk_notify.h"
#include "qkdebug.h"

using namespace fwt;

namespace {

constexpr uint32_t SLOT = 5, MON_ID = 41, IFX = 0x1234;

struct tlv {
    uint16_t type;
    bytes value;
};
bytes tlv16(const std::vector<tlv> &items)
{
    bytes out = {0, 0, 0, (uint8_t)items.size()};
    for (const tlv &t : items) {
        out.push_back((uint8_t)(t.type >> 8));
        out.push_back((uint8_t)t.type);
        out.push_back((uint8_t)(t.value.size() >> 8));
        out.push_back((uint8_t)t.value.size());
        out.insert(out.end(), t.value.begin(), t.value.end());
    }
    return out;
}
uint32_t rd(const bytes &b, size_t at)
{
    uint32_t v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

template <class S>
bytes enc(int (*to_tlv)(const S *, void **, uint32_t *, uint32_t, uint32_t *, int), const S *s)
{
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    EXPECT_EQ(to_tlv(s, &buf, &len, 0, &n, 0), 0);
    bytes out;
    if (buf) {
        out.assign((uint8_t *)buf, (uint8_t *)buf + n);
        tlvu_free(buf);
    }
    return out;
}

// A node wrapper: flags 0, the count, the sizes and the nodes (sizes
// big-endian, the count and the data size in host order); size_fix adds to
// the last size sent.
bytes wrapper(const std::vector<bytes> &nodes, int size_fix = 0)
{
    bytes data;
    std::vector<tlv> recs = {{1, {0, 0}}, {2, {(uint8_t)nodes.size(), 0}}};
    for (size_t k = 0; k < 7; k++) {
        int sz = k < nodes.size() ? (int)nodes[k].size() : 0;
        if (k + 1 == nodes.size())
            sz += size_fix;
        recs.push_back({3, {(uint8_t)(sz >> 8), (uint8_t)sz}});
        if (k < nodes.size())
            data.insert(data.end(), nodes[k].begin(), nodes[k].end());
    }
    uint32_t dsz = (uint32_t)data.size();
    recs.push_back({4, {(uint8_t)dsz, (uint8_t)(dsz >> 8), 0, 0}});
    recs.push_back({5, data});
    return tlv16(recs);
}

flow_def_field_list_st *fields(std::initializer_list<std::array<uint32_t, 4>> fs)
{
    flow_def_field_list_st *l = nullptr;
    flow_def_field_list_create(&l);
    for (const auto &x : fs) {
        flow_def_field_st *f = nullptr;
        flow_def_field_create(&f);
        f->field_id = x[0];
        f->field_type = x[1];
        f->size = x[2];
        f->offset = x[3];
        flow_def_field_list_add(l, f, 1);
    }
    return l;
}

bytes policy(const char *a, const char *b = "")
{
    qk_nf_fnf_policy_t p = {};
    strncpy((char *)p.name1, a, 63);
    strncpy((char *)p.name2, b, 63);
    return enc(qk_nf_fnf_policy_to_tlv, &p);
}

// A flow record of five nodes: key fields 8 and 12 (4 bytes at 0 and 4),
// non-key 1 (8 bytes at 8); one input program of two commands.
bytes flow_record(const char *name, int size_fix = 0)
{
    flow_def_master_st m = {};
    strcpy((char *)m.name, name);
    m.record_size = 16;
    m.fields = fields({{8, 1, 4, 0}, {12, 1, 4, 4}, {1, 2, 8, 8}});
    flow_def_template_st t = {};
    strcpy((char *)t.name, name);
    flow_def_st d = {};
    d.num_key_fields = 2;
    d.num_nonkey_fields = 1;
    d.key_size = 8;
    d.nonkey_size = 8;
    d.record_size = 16;
    d.fields = fields({{8, 1, 4, 0}, {12, 1, 4, 4}, {1, 2, 8, 8}});
    fnf_build_st b = {};
    fnf_build_cmd_st cmds[2] = {{33, 0, 4, 0}, {136, 0, 0, 0}};
    b.inp[4] = {cmds, 32, 0};
    bytes out = wrapper({policy(name), enc(qk_nf_flow_def_master_to_tlv, &m), enc(qk_nf_flow_def_template_to_tlv, &t),
                         enc(qk_nf_flow_def_to_tlv, &d), enc(qk_nf_fnf_build_to_tlv, &b)},
                        size_fix);
    flow_def_master_release(&m);
    flow_def_template_release(&t);
    flow_def_release(&d);
    return out;
}

bytes monitor(const char *name, const char *record, const char *exporter = "c1", bool with_policy = true)
{
    qk_nf_flow_mon_t fm = {};
    strncpy((char *)fm.flow_mon_name, name, 63);
    strncpy((char *)fm.flow_def_master_name, record, 63);
    fm.monitor_id = MON_ID;
    fm.template_id = 300;
    std::vector<bytes> nodes = {enc(qk_nf_flow_mon_to_tlv, &fm)};
    if (with_policy)
        nodes.push_back(policy(exporter));
    return wrapper(nodes);
}

class NfAgent : public FwTest {
protected:
    bool own_pool = false, own_lists = false, started = false;
    qk_cfg_holder holder{};
    qk_interface_cfg intf{};

    void SetUp() override
    {
        FwTest::SetUp();
        if (!qk_int32_pool) {
            ASSERT_EQ(qk_int32_list_init(), 0);
            own_pool = true;
        }
        // The daemon makes the list element pool before its agents (the
        // exporter attachments of a monitor live on such a list).
        ASSERT_EQ(qk_list_init(), 0);
        own_lists = true;
        dpadbl::dp().out_any[54] = le32(SLOT);
        if (getenv("NF_TRACE"))
            qk_debug_print_qknfagent = 0xFF, qk_debug_log_file = 1;
        ASSERT_EQ(qk_nf_agent_init(), 0);
        started = true;
        dpadbl::dp().calls.clear();
    }
    void TearDown() override
    {
        if (started)
            qk_nf_agent_exit();
        if (own_lists) {
            EXPECT_EQ(qk_list_exit(), 0);
        }
        if (own_pool)
            qk_int32_list_exit();
        FwTest::TearDown();
    }
    int object(uint8_t kind, const bytes &body, uint8_t cmd = CDM_OID_OP_ADD)
    {
        cdm_od_op_t op{};
        op.cmd = cmd;
        op.oid.type = CDM_OID_TYPE_POLICY;
        op.oid.user_type = kind;
        holder = {};
        return qk_parse_nf_config(body.empty() ? nullptr : body.data(), (uint32_t)body.size(), &op, &holder);
    }
    // Interface IFX names the input monitor (item 39), as the distribution
    // agent runs the item: parse, change check against no stored record.
    void interface_names(const char *mon)
    {
        intf = {};
        intf.if_index = IFX;
        cdm_od_op_t op{};
        op.cmd = CDM_OID_OP_ADD;
        op.oid.type = CDM_OID_TYPE_INTF;
        op.oid.id.num = IFX;
        holder = {};
        holder.cfg = &intf;
        qk_flow_mon_iface_params_t p = {};
        p.direction = 2;
        p.set = 1;
        strncpy((char *)p.name, mon, 63);
        bytes body = enc(qk_flow_mon_iface_params_to_tlv, &p);
        ASSERT_EQ(qk_parse_nf_config(body.data(), (uint32_t)body.size(), &op, &holder), 0);
        ASSERT_EQ(holder.cfg_type, 39u);
        intf.present[39] = 1;
        ASSERT_EQ(qk_nf_mon_in_cfg_change_check(CDM_OID_TYPE_INTF, nullptr, &holder), 0);
    }
    static std::vector<dpadbl::call> calls(uint16_t op) { return dpadbl::calls_of(op); }
    static qk_nf_dpa_mon *mon(const char *name)
    {
        qk_nf_dpa_mon *m = nullptr;
        qk_nf_dpa_mon_lookup(&m, name, 0);
        return m;
    }
};

// The fixed forms: an empty definition is its 40-byte head and a 22-byte
// list; an empty build twelve 8-byte program heads; room one byte short is
// refused before anything is written.
TEST_F(NfAgent, SerialisedFormsAndTheirRoom)
{
    flow_def_st d = {};
    d.key_offset = 28;
    d.record_size = 68;
    d.fields = fields({});
    ASSERT_EQ(qk_nf_flow_def_serialized_len(&d), 62u);
    bytes buf(62, 0xEE);
    ASSERT_EQ(qk_nf_flow_def_serialize(&d, buf.data(), 62), 0);
    bytes head = {7, 0, 0, 0, 28, 0, 0, 0};
    head.resize(32, 0);
    for (uint8_t x : {68, 0, 0, 0, 0, 0, 0, 0})
        head.push_back(x);
    EXPECT_EQ(bytes(buf.begin(), buf.begin() + 40), head);
    EXPECT_EQ(rd(buf, 40), 2u) << "the field list";
    EXPECT_EQ(rd(buf, 58), 0u) << "no fields";
    bytes shortbuf(61, 0xEE);
    EXPECT_NE(qk_nf_flow_def_serialize(&d, shortbuf.data(), 61), 0);
    EXPECT_EQ(shortbuf, bytes(61, 0xEE)) << "nothing written when the room is short";
    flow_def_release(&d);

    flow_def_st two = {};
    two.fields = fields({{12, 1, 4, 4}, {8, 2, 8, 8}});
    bytes f(qk_nf_flow_def_serialized_len(&two));
    ASSERT_EQ(f.size(), 110u);
    ASSERT_EQ(qk_nf_flow_def_serialize(&two, f.data(), (uint32_t)f.size()), 0);
    EXPECT_EQ(rd(f, 40 + 18), 2u) << "field count";
    EXPECT_EQ(bytes(f.begin() + 62, f.begin() + 86), (bytes{1, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0,
                                                            0, 0, 0, 0, 0}));
    EXPECT_EQ(rd(f, 86 + 4), 8u) << "the list's order kept";
    flow_def_release(&two);

    fnf_build_st b = {};
    ASSERT_EQ(qk_nf_fnf_build_serialized_len(&b), 104u);
    bytes bb(104);
    ASSERT_EQ(qk_nf_fnf_build_serialize(&b, bb.data(), 104), 0);
    EXPECT_EQ(rd(bb, 0), 10u);
    EXPECT_EQ(rd(bb, 4), 104u);
    for (size_t k = 0; k < 12; k++) {
        EXPECT_EQ(rd(bb, 8 + 8 * k), 9u);
        EXPECT_EQ(rd(bb, 12 + 8 * k), 0u);
    }
    fnf_build_cmd_st c = {5, 6, 7, 8};
    b.out[1] = {&c, 16, 1};
    bytes one(qk_nf_fnf_build_serialized_len(&b));
    ASSERT_EQ(one.size(), 120u);
    ASSERT_EQ(qk_nf_fnf_build_serialize(&b, one.data(), (uint32_t)one.size()), 0);
    // Output, layer 2, last: the eighth program, after seven empty ones.
    EXPECT_EQ(rd(one, 8 + 7 * 8 + 4), 16u);
    EXPECT_EQ(rd(one, 8 + 8 * 8 + 12), 8u) << "the command's words follow its head";
    EXPECT_NE(qk_nf_fnf_build_serialize(&b, one.data(), 119), 0);
    fnf_build_program_st nocode = {nullptr, 16, 0};
    bytes p(24);
    EXPECT_NE(qk_nf_fnf_build_program_serialize(&nocode, p.data(), 24), 0) << "a length without code";
    fnf_build_program_st longer = {&c, 32, 1};
    EXPECT_NE(qk_nf_fnf_build_program_serialize(&longer, p.data(), 40), 0) << "a length beyond the commands held";
}

// The receiving side's objects on a heap of their own: sorted inserts give
// ascending field type ids whatever the order of arrival, appends keep it;
// the clear-and-destroy gives every byte back and clears the pointer; the
// refusals and the status texts.
TEST_F(NfAgent, ReceivingSideObjectsLiveOnTheHeapTheyAreGiven)
{
    qk_heap_t *heap = qk_heap_create("nf-recv-test", 65536, 65536);
    ASSERT_NE(heap, nullptr);
    uint32_t before = qk_heap_get_bytes_used_internal(heap);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        flow_def_field_list_st *l = nullptr;
        ASSERT_EQ(qk_nf_flow_def_field_list_create(&l, heap), 0);
        for (uint32_t id : {12u, 8u, 30u, 1u}) {
            flow_def_field_st *f = nullptr;
            ASSERT_EQ(qk_nf_flow_def_field_create(&f, heap), 0);
            EXPECT_EQ(f->field_id, 0u);
            EXPECT_EQ(f->field_type, 0u);
            f->field_id = id;
            ASSERT_EQ(qk_nf_flow_def_field_list_add(l, f, mode), 0);
        }
        EXPECT_EQ(l->num_fields, 4u);
        std::vector<uint32_t> ids;
        for (qklist_element *e = l->list.head; e; e = e->next)
            ids.push_back(static_cast<flow_def_field_st *>(e->data)->field_id);
        EXPECT_EQ(ids, mode == 2 ? (std::vector<uint32_t>{1, 8, 12, 30}) : (std::vector<uint32_t>{12, 8, 30, 1}));
        flow_def_field_st *extra = nullptr;
        ASSERT_EQ(qk_nf_flow_def_field_create(&extra, heap), 0);
        EXPECT_EQ(qk_nf_flow_def_field_list_add(l, extra, 3), 8) << "neither append nor sorted";
        EXPECT_EQ(qk_nf_flow_def_field_list_add(l, nullptr, 1), 2);
        EXPECT_EQ(l->num_fields, 4u);
        EXPECT_EQ(qk_nf_flow_def_field_delete(&extra, heap), 0);
        EXPECT_EQ(extra, nullptr);
        EXPECT_EQ(qk_nf_flow_def_field_list_clear_destroy(&l, heap), 0);
        EXPECT_EQ(l, nullptr);
        EXPECT_EQ(qk_heap_get_bytes_used_internal(heap), before);
    }
    EXPECT_EQ(qk_nf_flow_def_field_create(nullptr, heap), 2);
    EXPECT_EQ(qk_nf_flow_def_field_list_create(nullptr, heap), 2);
    flow_def_field_st *none = nullptr;
    EXPECT_EQ(qk_nf_flow_def_field_delete(&none, heap), 2);
    EXPECT_EQ(qk_nf_flow_def_field_sort(nullptr, nullptr), 0);
    EXPECT_STREQ(qk_nf_flow_status_to_string(0), "Success");
    EXPECT_STREQ(qk_nf_flow_status_to_string(17), "Could not open socket.");
    EXPECT_STREQ(qk_nf_flow_status_to_string(18), "Invalid failure code");
    qk_heap_destroy(heap, 1);
}

// Record, monitor and the interface's item in every order make one create
// of 493 + F + B bytes once all three are there; the timers go to 699.
TEST_F(NfAgent, ObjectsInAnyOrderInstallTheMonitorOnce)
{
    enum { REC, MON, INTF };
    for (std::vector<int> order : {std::vector<int>{REC, MON, INTF}, {INTF, MON, REC}, {MON, INTF, REC}}) {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        dpadbl::dp().calls.clear();
        for (int step : order) {
            if (step == REC) {
                ASSERT_EQ(object(2, flow_record("r1")), 0);
            } else if (step == MON) {
                ASSERT_EQ(object(1, monitor("m1", "r1")), 0);
            } else {
                ASSERT_NO_FATAL_FAILURE(interface_names("m1"));
            }
        }
        auto cs = calls(814);
        ASSERT_EQ(cs.size(), 1u);
        const bytes &r = cs[0].in;
        uint32_t F = rd(r, 8), B = rd(r, 12);
        EXPECT_EQ(cs[0].count, 493 + F + B);
        ASSERT_EQ(r.size(), 493 + F + B);
        EXPECT_EQ(rd(r, 4), 475u);
        EXPECT_EQ(F, 40u + 22 + 3 * 24);
        EXPECT_EQ(B, 8u + 12 * 8 + 32);
        EXPECT_EQ(r[16], 0) << "create";
        EXPECT_EQ(std::string((const char *)r.data() + 18), "m1");
        EXPECT_EQ(rd(r, 18 + 128), MON_ID);
        EXPECT_EQ(rd(r, 493), 7u) << "the definition follows the monitor record";
        EXPECT_EQ(rd(r, 493 + F), 10u) << "then the build";
        EXPECT_TRUE(qk_nf_agent_timer_running());
        qk_nf_dpa_mon *m = mon("m1");
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->flags & MON_SENT_TO_DP);
        EXPECT_EQ(m->mon_id, MON_ID);
        // Delete the monitor object: it goes from the data path (user delete)
        // and stays a placeholder while the interface references it.
        cdm_oid_t oid{};
        oid.type = CDM_OID_TYPE_POLICY;
        oid.flags = CDM_OID_FLAG_STR;
        oid.id.str = (const uint8_t *)"m1";
        oid.id_len = 2;
        ASSERT_EQ(qk_nf_mon_cfg_delete(&oid), 0);
        auto del = calls(814);
        ASSERT_EQ(del.size(), 2u);
        EXPECT_EQ(del[1].count, 493u);
        EXPECT_EQ(del[1].in[16], 1);
        EXPECT_EQ(del[1].in[17], 1) << "user delete";
        EXPECT_FALSE(qk_nf_agent_timer_running()) << "the last monitor deleted by configuration";
        ASSERT_NE(mon("m1"), nullptr);
        EXPECT_TRUE(mon("m1")->flags & MON_DELETE_PENDING);
        oid.type = CDM_OID_TYPE_INTF;
        oid.flags = 0;
        oid.id.num = IFX;
        ASSERT_EQ(qk_nf_mon_process_prof_intf_delete(&oid), 0);
        EXPECT_EQ(mon("m1"), nullptr) << "the placeholder goes with its last reference";
        oid.type = CDM_OID_TYPE_POLICY;
        oid.flags = CDM_OID_FLAG_STR;
        oid.id.str = (const uint8_t *)"r1";
        ASSERT_EQ(qk_nf_flow_rec_cfg_delete(&oid), 0);
    }
    qk_nf_flow_timers_t t = {};
    t.inactive_timeout = 15;
    t.active_timeout = 60;
    ASSERT_EQ(object(4, enc(qk_nf_flow_timers_to_tlv, &t)), 0);
    auto tc = calls(699);
    ASSERT_EQ(tc.size(), 1u);
    EXPECT_EQ(tc[0].in.size(), 19u);
    EXPECT_EQ(rd(tc[0].in, 4), 60u);
}

// A changed record takes the monitor out of the data path (user delete)
// and puts it back with the new definition.
TEST_F(NfAgent, AChangedRecordIsDeletedAndDownloadedAgain)
{
    ASSERT_EQ(object(2, flow_record("r1")), 0);
    ASSERT_EQ(object(1, monitor("m1", "r1")), 0);
    ASSERT_NO_FATAL_FAILURE(interface_names("m1"));
    dpadbl::dp().calls.clear();
    ASSERT_EQ(object(2, flow_record("r1")), 0);
    auto cs = calls(814);
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].in[16], 1);
    EXPECT_EQ(cs[0].in[17], 1);
    EXPECT_EQ(cs[1].in[16], 0);
    EXPECT_EQ(cs[1].count, cs[1].in.size());
    EXPECT_TRUE(mon("m1")->flags & MON_SENT_TO_DP);
}

// A monitor without a policy node is stored and answered 0; node sizes
// beyond the data, a 65th record and an exporter address of type 3 are
// refused and store nothing.
TEST_F(NfAgent, BadObjectsAreRefused)
{
    EXPECT_EQ(object(1, monitor("m0", "r0", "", false)), 0);
    ASSERT_NE(mon("m0"), nullptr);
    EXPECT_EQ(object(2, flow_record("big", 40)), -1);
    qk_nf_dpa_flow_rec *r = nullptr;
    EXPECT_EQ(qk_nf_flow_rec_lookup(&r, "big"), 9);
    bytes grown = wrapper({bytes(10, 0)}, 30);
    EXPECT_EQ(object(1, grown), -1);
    EXPECT_EQ(mon("m2"), nullptr);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(object(2, flow_record(("r" + std::to_string(i)).c_str())), 0) << i;
    EXPECT_EQ(object(2, flow_record("r64")), -1);
    EXPECT_EQ(qk_nf_flow_rec_lookup(&r, "r64"), 9);
    flow_exp *e_ok = nullptr;
    // Exporter table: one entry whose destination's address type is made 3.
    std::vector<uint8_t> blk(sizeof(qk_nf_flow_export_table_t) + sizeof(qk_nf_flow_export_t));
    auto *t = reinterpret_cast<qk_nf_flow_export_table_t *>(blk.data());
    t->num_exporters = 1;
    t->exporters[0].name[0] = 'c';
    t->exporters[0].daddr.family = 1;
    memcpy(t->exporters[0].daddr.addr, "\x0a\x5a\x5b\x5c", 4);
    t->exporters[0].saddr.family = 1;
    bytes table = enc(qk_nf_flow_export_table_to_tlv, t);
    ASSERT_EQ(object(3, table), 0) << "the valid table";
    ASSERT_EQ(flow_exp_lookup(&e_ok, 0, "c", 0), 0);
    cdm_oid_t oid{};
    oid.type = CDM_OID_TYPE_POLICY;
    oid.flags = CDM_OID_FLAG_STR;
    oid.id.str = (const uint8_t *)"c";
    oid.id_len = 1;
    ASSERT_EQ(qk_nf_exp_cfg_delete(&oid), 0);
    bool patched = false;
    for (size_t i = 0; i + 5 <= table.size() && !patched; i++)
        if (table[i] == 1 && ((table[i + 1] == 0x0a && table[i + 2] == 0x5a && table[i + 3] == 0x5b) ||
                              (table[i + 1] == 0x5c && table[i + 2] == 0x5b && table[i + 3] == 0x5a)))
            table[i] = 3, patched = true;
    ASSERT_TRUE(patched);
    EXPECT_EQ(object(3, table), -1);
    flow_exp *e = nullptr;
    EXPECT_NE(flow_exp_lookup(&e, 0, "c", 0), 0) << "nothing made of the refused table";
    EXPECT_EQ(dpadbl::calls_of(814).size(), 0u);
}

// Notification 7 ends a delayed delete: the monitor leaves the data path's
// count and, with none left, the ageing timer stops; an unknown id changes
// nothing.
TEST_F(NfAgent, TheEndOfADelayedDeleteStopsTheTimer)
{
    ASSERT_EQ(object(2, flow_record("r1")), 0);
    ASSERT_EQ(object(1, monitor("m1", "r1")), 0);
    ASSERT_NO_FATAL_FAILURE(interface_names("m1"));
    ASSERT_TRUE(qk_nf_agent_timer_running());
    intf.present[39] = 1;
    strcpy(intf.cfg.mon_in_name, "m1");
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_nf_mon_in_cfg_port_detach(nullptr, &intf, nullptr, 50), 0);
    auto cs = calls(814);
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].in[17], 0) << "a delayed delete";
    auto pd = calls(813);
    ASSERT_EQ(pd.size(), 1u);
    EXPECT_EQ(pd[0].in, (bytes{0, 1, 50, 0, 0, 0}));
    EXPECT_TRUE(qk_nf_agent_timer_running()) << "the rest of the cache is still to come";
    uint32_t other[2] = {MON_ID + 1, 0};
    qk_send_dpa_notify_sized(QK_NF_NOTIFY_DELAYED_DELETE, other, sizeof other);
    EXPECT_TRUE(mon("m1")->flags & MON_SENT_TO_DP);
    uint32_t ours[2] = {MON_ID, 0};
    // The notification is the monitor id and its table: a shorter one is
    // not handed to the handler.
    qk_send_dpa_notify_sized(QK_NF_NOTIFY_DELAYED_DELETE, ours, 4);
    EXPECT_TRUE(mon("m1")->flags & MON_SENT_TO_DP);
    qk_send_dpa_notify_sized(QK_NF_NOTIFY_DELAYED_DELETE, ours, sizeof ours);
    EXPECT_FALSE(mon("m1")->flags & MON_SENT_TO_DP);
    EXPECT_FALSE(qk_nf_agent_timer_running());
}

// Aged records: a section whose n x z runs past what arrived, or whose z is
// not the record size, ends the walk without reading beyond the buffer.
TEST_F(NfAgent, AgedSectionsBeyondTheirLengthEndTheWalk)
{
    ASSERT_EQ(object(2, flow_record("r1")), 0);
    ASSERT_EQ(object(1, monitor("m1", "r1")), 0);
    for (auto [n, z, have] : {std::tuple{4u, 16u, 20u + 16u}, {1u, 8u, 28u}, {0x10000000u, 16u, 20u}}) {
        bytes b(have, 0);
        uint32_t words[5] = {0, 2, MON_ID, n, z};
        memcpy(b.data(), words, 20);
        qk_nf_walk_aged_entries(b.data(), (uint32_t)b.size());
    }
}

// Aged records go to every exporter of their monitor, the first exporter
// and then the second before the next record; a section count of 0 sends
// nothing, and a section of an unknown monitor ends the walk, so the
// records of the sections after it are not exported.
std::vector<std::pair<const flow_exp_layout_st *, uint8_t>> nf_sent;
int record_send(flow_exp_layout_st *layout, const uint8_t *record)
{
    nf_sent.push_back({layout, record[0]});
    return 0;
}

TEST_F(NfAgent, AgedRecordsGoToEachExporterInTurnUntilAnUnknownMonitor)
{
    for (const char *name : {"c1", "c2"}) {
        std::vector<uint8_t> blk(sizeof(qk_nf_flow_export_table_t) + sizeof(qk_nf_flow_export_t));
        auto *t = reinterpret_cast<qk_nf_flow_export_table_t *>(blk.data());
        t->num_exporters = 1;
        strcpy((char *)t->exporters[0].name, name);
        t->exporters[0].daddr.family = 1;
        memcpy(t->exporters[0].daddr.addr, "\x0a\x5a\x5b\x5c", 4);
        t->exporters[0].saddr.family = 1;
        ASSERT_EQ(object(3, enc(qk_nf_flow_export_table_to_tlv, t)), 0) << name;
    }
    ASSERT_EQ(object(2, flow_record("r1")), 0);
    qk_nf_flow_mon_t fm = {};
    strcpy((char *)fm.flow_mon_name, "m1");
    strcpy((char *)fm.flow_def_master_name, "r1");
    fm.monitor_id = MON_ID;
    fm.template_id = 300;
    ASSERT_EQ(object(1, wrapper({enc(qk_nf_flow_mon_to_tlv, &fm), policy("c1", "c2")})), 0);
    ASSERT_NO_FATAL_FAILURE(interface_names("m1"));
    qk_nf_dpa_mon *m = mon("m1");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->fnf_exp_list.count, 2u);
    std::vector<const flow_exp_layout_st *> layouts;
    for (qklist_element *e = m->fnf_exp_list.head; e; e = e->next) {
        auto *a = static_cast<fnf_mon_exporter_st *>(e->data);
        ASSERT_NE(a->layout, nullptr);
        a->send = record_send;
        layouts.push_back(a->layout);
    }
    auto walk = [](std::vector<std::vector<uint32_t>> sections) {
        std::vector<uint8_t> b(8);
        uint32_t head[2] = {0, (uint32_t)sections.size()};
        memcpy(b.data(), head, 8);
        for (auto &sec : sections) {
            uint32_t words[3] = {sec[0], (uint32_t)sec.size() - 1, 16};
            b.insert(b.end(), (uint8_t *)words, (uint8_t *)words + 12);
            for (size_t i = 1; i < sec.size(); i++) {
                std::vector<uint8_t> rec(16, 0);
                rec[0] = (uint8_t)sec[i];
                b.insert(b.end(), rec.begin(), rec.end());
            }
        }
        nf_sent.clear();
        qk_nf_walk_aged_entries(b.data(), (uint32_t)b.size());
        return nf_sent;
    };
    using sent = std::vector<std::pair<const flow_exp_layout_st *, uint8_t>>;
    EXPECT_EQ(walk({{MON_ID, 0xA1, 0xA2}}),
              (sent{{layouts[0], 0xA1}, {layouts[1], 0xA1}, {layouts[0], 0xA2}, {layouts[1], 0xA2}}));
    EXPECT_EQ(walk({}), sent{});
    EXPECT_EQ(walk({{MON_ID, 0xB1}, {MON_ID + 9, 0xB2}, {MON_ID, 0xB3}}), (sent{{layouts[0], 0xB1}, {layouts[1], 0xB1}}))
        << "nothing after the unknown monitor's section";
}

// A switch asked to wait runs at the end of module insertion (468 with the
// old table), once; a duplicate is ignored; a table clean-up calls 224.
TEST_F(NfAgent, TableSwitchWaitsForTheEndOfInsertion)
{
    EXPECT_EQ(qk_nfagent_get_tblswitch_status(), 0) << "no switch asked";
    ASSERT_EQ(qk_nfagent_switch_lookup_tbl(0, 1, 0, 0), 0);
    EXPECT_TRUE(calls(468).empty());
    ASSERT_EQ(qk_nfagent_get_tblswitch_status(), 0);
    auto sw = calls(468);
    ASSERT_EQ(sw.size(), 1u);
    EXPECT_EQ(sw[0].key, 1u);
    EXPECT_EQ(rd(sw[0].in, 0), 0u);
    ASSERT_EQ(qk_nfagent_get_tblswitch_status(), 0);
    EXPECT_EQ(calls(468).size(), 1u) << "a duplicate end of insertion";
    qk_nfagent_cleanup_table(2);
    auto cl = calls(224);
    ASSERT_EQ(cl.size(), 1u);
    EXPECT_EQ(cl[0].key, 2u);
    qk_nfagent_cleanup_table(4);
    EXPECT_EQ(calls(224).size(), 1u);
}

// Field values as text: the renderings by display type, a cut at the width,
// raw bytes in segments, and nothing for an unknown id or a missing value.
TEST_F(NfAgent, FieldValuesAsText)
{
    struct {
        uint32_t id;
        bytes value;
        uint32_t width;
        std::string text;
    } cases[] = {
        {125, {0x12}, 9, "0x12"},
        {69, {0x00, 0x04}, 6, "32"},
        {48, {0x42}, 30, "Forward: not fragmented"},
        {48, {0x8F}, 30, "Drop: Hardware"},
        {48, {0x00}, 30, "Unknown"},
        {48, {0xC5}, 30, "Consume: Unrecognised info"},
        {177, {0x03, 0, 0, 0, 0, 0, 0, 0xFF}, 20, "255"},
        {74, {10, 64, 0, 1}, 15, "10.64.0.1"},
        {74, {10, 64, 0, 1}, 4, "10.6"},
        {158, {0, 0, 0, 1, 0, 0, 0, 2}, 20, "4294967298"},
        {22, {0x00, 0x50, 0x56, 0x64, 0x00, 0x01}, 14, "0050.5664.0001"},
    };
    for (const auto &c : cases) {
        char out[64];
        memset(out, 'x', sizeof out);
        uint32_t n = flow_field_value_to_string(c.id, out, sizeof out, c.width, c.value.data(), (uint32_t)c.value.size());
        EXPECT_EQ(std::string(out), c.text) << c.id;
        EXPECT_GE(n, c.text.size() + 1) << c.id;
    }
    bytes raw(16);
    for (uint8_t i = 0; i < 16; i++)
        raw[i] = i;
    char out[64] = {};
    uint32_t n = flow_field_value_to_string(1, out, sizeof out, 40, raw.data(), 16);
    EXPECT_EQ(std::string(out), "0x00010203 0x04050607 0x08090A0B");
    EXPECT_EQ(std::string(out + strlen(out) + 1), "0x0C0D0E0F");
    EXPECT_EQ(n, 33u + 11u);
    EXPECT_EQ(flow_field_value_to_string(178, out, sizeof out, 10, raw.data(), 4), 0u);
    EXPECT_EQ(flow_field_value_to_string(74, out, sizeof out, 10, nullptr, 4), 0u);
    EXPECT_EQ(flow_field_value_to_string(74, out, 0, 10, raw.data(), 4), 0u);
}

// A definition of key 74 and non-key 158: the header line, its underline,
// one row, and a row with no room: 8, the position after the last cell that
// fit.
TEST_F(NfAgent, TheTableOfADefinition)
{
    flow_def_st d = {};
    d.fields = fields({{74, 1, 4, 0}, {158, 2, 8, 4}});
    d.num_key_fields = 1;
    d.num_nonkey_fields = 1;
    d.record_size = 12;
    char *h = nullptr;
    ASSERT_EQ(flow_def_get_header_string_table(&d, &h), 0);
    EXPECT_EQ(std::string(h), "  IPV4 SRC ADDR  bytes long          \n===============  ====================");
    qk_nf_heap_free("test", QK_NF_MEM_SHOW, h);
    EXPECT_EQ(flow_def_get_table_width(&d), 37);
    const uint8_t rec[12] = {10, 64, 0, 1, 0, 0, 0, 0, 0, 0, 0x01, 0x2c};
    char buf[128] = {};
    uint32_t pos = 0;
    ASSERT_EQ(flow_def_show_flow(&d, FLOW_DEF_SHOW_TABLE, rec, buf, sizeof buf, &pos), 0);
    EXPECT_EQ(std::string(buf), "      10.64.0.1  300                 \n");
    EXPECT_EQ(pos, 38u);
    pos = 0;
    ASSERT_EQ(flow_def_show_flow(&d, FLOW_DEF_SHOW_CSV, rec, buf, sizeof buf, &pos), 0);
    EXPECT_EQ(std::string(buf), "10.64.0.1,300\n");
    char small[30] = {};
    pos = 0;
    EXPECT_EQ(flow_def_show_flow(&d, FLOW_DEF_SHOW_TABLE, rec, small, sizeof small, &pos), 8);
    EXPECT_EQ(pos, 15u) << "after the first cell";
    pos = 0;
    ASSERT_EQ(flow_def_show_flow(&d, FLOW_DEF_SHOW_RECORD, rec, buf, sizeof buf, &pos), 0);
    EXPECT_EQ(std::string(buf), "  IPV4 SOURCE ADDRESS:10.64.0.1\n   counter bytes long:300\n\n") << "labels in a column of the longest long name + 3";
    flow_def_field_list_clear_destroy(d.fields);
}

// Table 0 holds 64 monitors: a 65th is refused with 17 and the store's
// error (its own word's error class; nothing with the class off), a name
// already there with 8 and the record left as it was; table 4 is refused.
TEST_F(NfAgent, TheMonitorTableHoldsSixtyFourAndNamesOnce)
{
    std::vector<qk_nf_dpa_mon *> made;
    for (int i = 0; i < 64; i++) {
        qk_nf_dpa_mon *m = nullptr;
        ASSERT_EQ(qk_nf_dpa_mon_create(&m, ("m" + std::to_string(i)).c_str(), 0), 0) << i;
        made.push_back(m);
    }
    made[3]->mon_id = 77;
    uint32_t word = qk_debug_print_qknf_internal, file = qk_debug_log_file;
    qk_debug_log_file = 1;
    auto create = [](const char *name, qk_nf_dpa_mon **out) {
        ::testing::internal::CaptureStdout();
        int rc = qk_nf_dpa_mon_create(out, name, 0);
        return std::pair{rc, ::testing::internal::GetCapturedStdout()};
    };
    qk_nf_dpa_mon *m = made[0];
    auto [rc, out] = create("m64", &m);
    EXPECT_EQ(rc, 17);
    EXPECT_NE(out.find("DPANF_INTERNAL_ERR qk_nf_dpa_mon_create: Error: local monitor list full for config table 0\n"),
              std::string::npos)
        << out;
    qk_debug_print_qknf_internal = word & ~0x80u;
    std::tie(rc, out) = create("m64", &m);
    EXPECT_EQ(rc, 17);
    EXPECT_EQ(out.find("local monitor list full"), std::string::npos) << out;
    qk_debug_print_qknf_internal = word;
    qk_debug_log_file = file;
    qk_nf_dpa_mon *again = made[0];
    EXPECT_EQ(qk_nf_dpa_mon_create(&again, "m3", 0), 8);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(mon("m3"), made[3]);
    EXPECT_EQ(made[3]->mon_id, 77u);
    EXPECT_EQ(qk_nf_dpa_mon_create(&again, "x", 4), 3);
    for (qk_nf_dpa_mon *d : made) {
        qk_nf_mon_cleanup(d, 0);
        ASSERT_EQ(qk_nf_dpa_mon_delete(&d, 0), 0);
        EXPECT_EQ(d, nullptr);
    }
    EXPECT_EQ(qk_nf_dpa_mon_list[0].count, 0u);
}

// The traces of decoded messages, with the agent's debug traces on: each
// member under its label; the definition print writes nothing.
TEST_F(NfAgent, DecodedMessagesAreTracedMemberByMember)
{
    uint32_t saved = qk_debug_print_qknfagent, file = qk_debug_log_file;
    qk_debug_print_qknfagent = 0xFF;
    qk_debug_log_file = 1;
    auto traced = [](const std::function<void()> &f) {
        ::testing::internal::CaptureStdout();
        f();
        return ::testing::internal::GetCapturedStdout();
    };
    qk_nf_flow_mon_t fm = {};
    strcpy((char *)fm.flow_mon_name, "m1");
    memset(fm.flow_def_master_name, 'r', sizeof fm.flow_def_master_name);  // no NUL: cut at 63
    fm.monitor_id = 41;
    fm.template_id = 300;
    fm.data_template_timeout = 7;
    std::string out = traced([&] { qk_nf_flow_mon_print(&fm); });
    for (const char *line : {"flow_mon_name m1", "monitor_id 41", "template_id 300", "data template timeout 7",
                             "flow_sampler_name "})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    size_t at = out.find("flow_def_master_name ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + 21, 64), std::string(63, 'r') + out[at + 21 + 63]) << out;
    EXPECT_NE(out[at + 21 + 63], 'r') << "cut at 63 characters";
    qk_flow_mon_attributes_t attr = {};
    attr.cache_inactive_timer = 15;
    out = traced([&] { qk_nf_flow_mon_attributes_print(&attr); });
    EXPECT_NE(out.find("cache_inactive_timer 15"), std::string::npos) << out;
    flow_def_master_st m = {};
    strcpy((char *)m.client_name, "cpm");
    out = traced([&] { qk_nf_flow_def_master_print(&m); });
    EXPECT_NE(out.find("FLOW_DEF_MASTER"), std::string::npos) << out;
    EXPECT_NE(out.find("Client: cpm"), std::string::npos) << out;
    flow_def_template_st t = {};
    out = traced([&] { qk_nf_flow_def_template_print(&t); });
    EXPECT_NE(out.find("propagated_alts = "), std::string::npos) << out;
    flow_def_st d = {};
    EXPECT_EQ(traced([&] { qk_nf_flow_def_print(&d); }), "");
    qk_debug_print_qknfagent = saved;
    qk_debug_log_file = file;
}

// The build dump: lost flows, the distribution (shares in thousandths over
// all 82 buckets, 26 printed) and the programs that have code under their
// labels, one command a line; the definition dump's block and field lines;
// 3 without an argument. Time stamps are cut out before the compare.
TEST_F(NfAgent, BuildAndDefinitionDumps)
{
    auto dumped = [](const std::function<int()> &f, int *rc) {
        ::testing::internal::CaptureStdout();
        *rc = f();
        std::string out = ::testing::internal::GetCapturedStdout();
        return std::regex_replace(out, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: "), "|");
    };
    qk_nf_pkt_size_distr_st d{};
    d.current[0] = 3;
    d.current[13] = 7;
    d.baseline[13] = 4;
    d.current[40] = 2;  // counted, not printed
    fnf_build_cmd_st l2[2] = {{5, 0, 6, 0}, {28, 12, 1, 3}}, l3[1] = {{74, 4, 4, 0}};
    fnf_build_st b{};
    b.inp[0].code = l2;
    b.inp[0].code_size = sizeof l2;
    b.out[5].code = l3;
    b.out[5].code_size = sizeof l3;
    b.lost_flows = 9;
    b.pkt_size_distr = &d;
    int rc = -1;
    std::string out = dumped([&] { return qk_nf_build_show(&b); }, &rc);
    EXPECT_EQ(rc, 0);
    const std::string row0 = "|\n   1-32   64   96  128  160  192  224  256  288  320  352  384  416\n  | .375" +
                             std::string("| .000") + "| .000| .000| .000| .000| .000| .000| .000| .000| .000| .000| .000|\n";
    const std::string row1 = "|\n    448  480  512  544  576 1024 1536 2048 2560 3072 3584 4096 4608\n  | .375" +
                             std::string("| .000") + "| .000| .000| .000| .000| .000| .000| .000| .000| .000| .000| .000|\n";
    EXPECT_EQ(out, "|Lost flows: 9\n|Log packet size distribution: ON\n|\nPacket size distribution (8 total packets):" +
                       row0 + row1 +
                       "|INPUT program for layer 2 in FIRST feature point: code_size[32]\n"
                       "|    5                                        offset:   0 size:   6 param:   0\n"
                       "|    28                                       offset:  12 size:   1 param:   3\n"
                       "|OUTPUT program for layer 3 in LAST feature point: code_size[16]\n"
                       "|    74                                       offset:   4 size:   4 param:   0\n");
    // All in one bucket: 1.00; no distribution: OFF and no table.
    qk_nf_pkt_size_distr_st one{};
    one.current[2] = 5;
    out = dumped([&] { return qk_nf_pkt_size_distr_show(&one); }, &rc);
    EXPECT_NE(out.find("| .000| .000| 1.00| .000"), std::string::npos) << out;
    b.pkt_size_distr = nullptr;
    b.lost_flows = 0;
    b.out[5].code = nullptr;
    out = dumped([&] { return qk_nf_build_show(&b); }, &rc);
    EXPECT_EQ(out.find("Lost flows"), std::string::npos) << out;
    EXPECT_EQ(out.find("OUTPUT"), std::string::npos) << out;
    EXPECT_NE(out.find("|Log packet size distribution: OFF\n|INPUT program"), std::string::npos) << out;

    flow_def_master_st *m = nullptr;
    flow_def_template_st *t = nullptr;
    flow_def_st *def = nullptr;
    ASSERT_EQ(flow_def_master_create(&m, "dump-client", "dump"), 0);
    ASSERT_EQ(flow_def_master_add_key(m, 74, 0), 0);
    ASSERT_EQ(flow_def_master_add_non_key(m, 158, 0), 0);
    ASSERT_EQ(flow_def_template_create(&t, nullptr), 0);
    ASSERT_EQ(flow_def_create(&def, m, t), 0);
    out = dumped([&] { return qk_nf_print_flow_def(def); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("|Flow Definition:\n  Users:           1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  #Keys:           1\n  #Non-Keys:       1\n  #Internal:       0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("|    Field: 74 Type: 1 size: 4 offset: "), std::string::npos) << out;
    EXPECT_NE(out.find("|    Field: 158 Type: 2 size: 8 offset: "), std::string::npos) << out;
    flow_def_delete(&def);
    flow_def_template_delete(&t);
    flow_def_master_delete(&m);

    for (int r : {qk_nf_build_show(nullptr), qk_nf_build_compiler_disassemble_program(nullptr, "x"),
                  qk_nf_build_compiler_disassemble_program(&b.inp[0], nullptr),
                  qk_nf_build_pkt_size_distr_show_state(nullptr), qk_nf_build_pkt_size_distr_show(nullptr),
                  qk_nf_pkt_size_distr_show(nullptr), qk_nf_print_flow_def(nullptr)})
        EXPECT_EQ(r, 3);
}

}  // namespace
