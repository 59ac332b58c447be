// The NetFlow objects through the daemon's codec.
#include "nfcfg.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "codec/nf_cfg_msgs.h"
#include "flow_def.h"
#include "nf_flow_def_msgs.h"
#include "qk_agent_heap.h"
#include "qk_glist.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "qk_nf_heap.h"

namespace nfcfg {

namespace {

template <class S>
bytes enc(int (*to_tlv)(const S *, void **, uint32_t *, uint32_t, uint32_t *, int), const S *s)
{
    void *buf = nullptr;
    uint32_t len = 0, n = 0;
    bytes out;
    if (to_tlv(s, &buf, &len, 0, &n, 0) == 0 && buf)
        out.assign((uint8_t *)buf, (uint8_t *)buf + n);
    if (buf)
        tlvu_free(buf);
    return out;
}

bytes tlv16(const std::vector<std::pair<uint16_t, bytes>> &items)
{
    bytes out = {0, 0, 0, (uint8_t)items.size()};
    for (const auto &[type, value] : items) {
        out.push_back((uint8_t)(type >> 8));
        out.push_back((uint8_t)type);
        out.push_back((uint8_t)(value.size() >> 8));
        out.push_back((uint8_t)value.size());
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

// The node wrapper: flags 0, the count and the data size in host order, the
// sizes as the codec sends them.
bytes wrapper(const std::vector<bytes> &nodes)
{
    qk_nf_flow_mon_nodes_t w = {};
    bytes data;
    for (size_t k = 0; k < nodes.size(); k++) {
        w.node_sz[k] = (uint16_t)nodes[k].size();
        data.insert(data.end(), nodes[k].begin(), nodes[k].end());
    }
    std::vector<std::pair<uint16_t, bytes>> recs = {{1, {0, 0}},
                                                    {2, {(uint8_t)nodes.size(), (uint8_t)(nodes.size() >> 8)}}};
    for (size_t k = 0; k < 7; k++)
        recs.push_back({3, {(uint8_t)(w.node_sz[k] >> 8), (uint8_t)w.node_sz[k]}});
    uint32_t n = (uint32_t)data.size();
    recs.push_back({4, {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)}});
    recs.push_back({5, data});
    return tlv16(recs);
}

struct fld {
    uint32_t id, kind, size, offset;
};
const fld KEY[] = {{74, 1, 4, 28}, {77, 1, 4, 32}, {111, 1, 2, 36}, {112, 1, 2, 38}, {28, 1, 1, 40}};
const fld NONKEY[] = {{158, 2, 8, 44}, {160, 2, 8, 52}, {174, 2, 4, 60}, {175, 2, 4, 64}};
constexpr uint32_t REC_SIZE = 68, KEY_OFFSET = 28, KEY_SIZE = 13, NONKEY_SIZE = 24;

flow_def_field_list_st *fields()
{
    flow_def_field_list_st *l = nullptr;
    flow_def_field_list_create(&l);
    for (const auto *set : {KEY, NONKEY})
        for (size_t i = 0; i < (set == KEY ? std::size(KEY) : std::size(NONKEY)); i++) {
            flow_def_field_st *f = nullptr;
            flow_def_field_create(&f);
            f->field_id = set[i].id;
            f->field_type = set[i].kind;
            f->size = set[i].size;
            f->offset = set[i].offset;
            flow_def_field_list_add(l, f, 1);
        }
    return l;
}

// The program of both directions: the key written, the flow looked up; a
// new flow's counters and stamps started, an existing one's added to.
std::vector<fnf_build_cmd_st> program()
{
    std::vector<fnf_build_cmd_st> key = {{33, 28, 4, 0}, {34, 32, 4, 0}, {14, 40, 1, 0}, {38, 0, 0, 0},
                                         {39, 36, 2, 0}, {40, 38, 2, 0}, {37, 0, 0, 0}};
    std::vector<fnf_build_cmd_st> fresh = {{100, 52, 8, 0}, {0, 44, 8, 0}, {120, 60, 4, 0}, {121, 64, 4, 0},
                                           {136, 0, 0, 0}};
    std::vector<fnf_build_cmd_st> old = {{125, 64, 4, 0}, {0, 52, 8, 0}, {0, 44, 8, 0}, {137, 0, 0, 0}};
    std::vector<fnf_build_cmd_st> code = key;
    code.push_back({133, 0, 0, (uint32_t)fresh.size()});
    code.insert(code.end(), fresh.begin(), fresh.end());
    code.insert(code.end(), old.begin(), old.end());
    return code;
}

void name_into(uint8_t *dst, const std::string &s) { memcpy(dst, s.data(), s.size() < 63 ? s.size() : 63); }

}  // namespace

void start()
{
    static bool made = [] {
        qk_heap_init();
        qk_mempool_init();
        qk_list_init();
        if (!qk_agent_heap)
            qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
        return qk_agent_heap && qk_nf_heap_init() == 0;
    }();
    (void)made;
}

bytes record(const std::string &name)
{
    qk_nf_fnf_policy_t p = {};
    name_into(p.name1, name);
    flow_def_master_st m = {};
    name_into(m.name, name);
    m.record_size = REC_SIZE;
    m.fields = fields();
    flow_def_template_st t = {};
    name_into(t.name, name);
    flow_def_st d = {};
    d.key_offset = KEY_OFFSET;
    d.num_key_fields = (uint32_t)std::size(KEY);
    d.num_nonkey_fields = (uint32_t)std::size(NONKEY);
    d.key_size = KEY_SIZE;
    d.nonkey_size = NONKEY_SIZE;
    d.record_size = REC_SIZE;
    d.fields = fields();
    std::vector<fnf_build_cmd_st> code = program();
    fnf_build_st b = {};
    b.inp[4] = {code.data(), (uint32_t)(16 * code.size()), 0};
    b.out[5] = {code.data(), (uint32_t)(16 * code.size()), 0};
    bytes out = wrapper({enc(qk_nf_fnf_policy_to_tlv, &p), enc(qk_nf_flow_def_master_to_tlv, &m),
                         enc(qk_nf_flow_def_template_to_tlv, &t), enc(qk_nf_flow_def_to_tlv, &d),
                         enc(qk_nf_fnf_build_to_tlv, &b)});
    flow_def_master_release(&m);
    flow_def_template_release(&t);
    flow_def_release(&d);
    return out;
}

bytes monitor(const std::string &name, uint32_t id, const std::string &rec, const std::string &e1,
              const std::string &e2, uint16_t template_id)
{
    qk_nf_flow_mon_t fm = {};
    name_into(fm.flow_mon_name, name);
    name_into(fm.flow_def_master_name, rec);
    fm.monitor_id = id;
    fm.template_id = template_id;
    fm.exporter_version = 9;
    qk_nf_fnf_policy_t p = {};
    name_into(p.name1, e1);
    name_into(p.name2, e2);
    return wrapper({enc(qk_nf_flow_mon_to_tlv, &fm), enc(qk_nf_fnf_policy_to_tlv, &p)});
}

bytes exporter(const std::string &name, uint32_t dst, uint32_t src, uint16_t port, uint8_t dscp,
               uint32_t data_timeout, uint32_t stats_timeout)
{
    std::vector<uint8_t> blk(sizeof(qk_nf_flow_export_table_t) + sizeof(qk_nf_flow_export_t));
    auto *t = reinterpret_cast<qk_nf_flow_export_table_t *>(blk.data());
    t->num_exporters = 1;
    qk_nf_flow_export_t &x = t->exporters[0];
    x.version = 9;
    name_into(x.name, name);
    x.data_timeout = data_timeout;
    x.stats_timeout = stats_timeout;
    x.daddr.family = 1;
    memcpy(x.daddr.addr, &dst, 4);
    x.saddr.family = 1;
    memcpy(x.saddr.addr, &src, 4);
    x.dport = port;
    x.dscp = dscp;
    return enc(qk_nf_flow_export_table_to_tlv, t);
}

bytes timers(uint32_t inactive, uint32_t active)
{
    qk_nf_flow_timers_t t = {};
    t.inactive_timeout = inactive;
    t.active_timeout = active;
    return enc(qk_nf_flow_timers_to_tlv, &t);
}

bytes item(uint32_t direction, const std::string &mon)
{
    qk_flow_mon_iface_params_t p = {};
    p.direction = direction;
    p.set = 1;
    name_into(p.name, mon);
    return enc(qk_flow_mon_iface_params_to_tlv, &p);
}

std::string hex(const bytes &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

}  // namespace nfcfg
