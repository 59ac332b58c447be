// msgcodec: the message codec's reading and building of supervisor message
// bodies (TLV16 records of the platform manager's catalogue), for the test
// supervisor and its checks. Fields are named by their TLV types, nested
// records joined by ".", array elements as [k]; values are the hex of the
// field's memory in the decoded record (host order for converted numbers).
//
//   msgcodec names                       the messages it knows
//   msgcodec decode NAME HEX             one "path=hex" line per field
//   msgcodec encode NAME [PATH=HEX ...]  the body, in hex, of a zeroed record
//                                        with those fields set
//
// Exit status: 0, 1 when the codec refuses the body or the record, 2 for a
// usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hsw_mgr_msgs.h"
#include "qk_agent_heap.h"

namespace {

struct message {
    const char *name;
    tlvu_table_t *table;
};

const message messages[] = {
    {"heartbeat_req", &hsw_mgr_dpa_heartbeat_req_tbl}, {"heartbeat_resp", &hsw_mgr_dpa_heartbeat_resp_tbl},
    {"nodeid_req", &hsw_mgr_dpa_nodeid_req_tbl},       {"nodeid_resp", &hsw_mgr_dpa_nodeid_resp_tbl},
    {"modins_start_req", &hsw_mgr_dpa_modins_start_req_tbl},
    {"modins_end_req", &hsw_mgr_dpa_modins_end_req_tbl}, {"modins_resp", &hsw_mgr_dpa_modins_resp_tbl},
    {"inter_sup_hb_req", &hsw_mgr_inter_sup_hb_req_tbl},
};

const message *find(const char *name)
{
    for (const message &m : messages)
        if (!strcmp(m.name, name))
            return &m;
    return nullptr;
}

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

bool unhex(const std::string &h, std::vector<uint8_t> *out)
{
    if (h.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        char *end = nullptr;
        std::string byte = h.substr(i, 2);
        unsigned long v = strtoul(byte.c_str(), &end, 16);
        if (*end)
            return false;
        out->push_back((uint8_t)v);
    }
    return true;
}

// The fields of a record with fixed places: each path with the place and
// size of its bytes.
struct place {
    std::string path;
    size_t offset;
    size_t size;
};

void places(tlvu_table_t *t, size_t base, const std::string &prefix, std::vector<place> *out)
{
    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++) {
        if (e->flags & (TLVU_USER_CONV | TLVU_COUNTED_LIST))
            continue;
        std::string p = prefix + std::to_string(e->type);
        uint32_t n = e->flags & TLVU_FIXED_ARRAY ? e->total_size / (uint32_t)e->size : 1;
        for (uint32_t k = 0; k < n; k++) {
            std::string q = n > 1 || (e->flags & TLVU_FIXED_ARRAY) ? p + "[" + std::to_string(k) + "]" : p;
            size_t at = base + e->offset + (size_t)k * (size_t)e->size;
            if (e->sub_table)
                places(e->sub_table, at, q + ".", out);
            else
                out->push_back({q, at, (size_t)e->size});
        }
    }
}

int usage()
{
    fprintf(stderr, "usage: msgcodec names | decode NAME HEX | encode NAME [PATH=HEX ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    qk_heap_init();
    qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    if (argc == 2 && !strcmp(argv[1], "names")) {
        for (const message &m : messages)
            printf("%s %u\n", m.name, m.table->struct_size);
        return 0;
    }
    if (argc < 3)
        return usage();
    const message *m = find(argv[2]);
    if (!m) {
        fprintf(stderr, "msgcodec: no message %s\n", argv[2]);
        return 2;
    }
    std::vector<place> fields;
    places(m->table, 0, "", &fields);
    if (!strcmp(argv[1], "decode") && argc == 4) {
        std::vector<uint8_t> in;
        if (!unhex(argv[3], &in))
            return usage();
        void *s = nullptr;
        int rc = tlvu_table_convert_tlv_to_struct(&s, in.data(), (int)in.size(), m->table, 0);
        if (rc || !s) {
            fprintf(stderr, "msgcodec: the codec refuses the body (%d)\n", rc);
            return 1;
        }
        for (const place &f : fields)
            printf("%s=%s\n", f.path.c_str(), hex(static_cast<uint8_t *>(s) + f.offset, f.size).c_str());
        tlvu_free(s);
        return 0;
    }
    if (!strcmp(argv[1], "encode")) {
        std::vector<uint8_t> rec(m->table->struct_size);
        for (int i = 3; i < argc; i++) {
            std::string a = argv[i];
            size_t eq = a.find('=');
            std::vector<uint8_t> v;
            const place *f = nullptr;
            for (const place &p : fields)
                if (eq != std::string::npos && p.path == a.substr(0, eq))
                    f = &p;
            if (!f || !unhex(a.substr(eq + 1), &v) || v.size() > f->size) {
                fprintf(stderr, "msgcodec: bad field %s\n", argv[i]);
                return 2;
            }
            memcpy(rec.data() + f->offset, v.data(), v.size());
        }
        void *buf = nullptr;
        uint32_t len = 0, n = 0;
        int rc = tlvu_table_convert_struct_to_tlv(&buf, &len, m->table, rec.data(), 0, &n, 0);
        if (rc) {
            fprintf(stderr, "msgcodec: the codec refuses the record (%d)\n", rc);
            return 1;
        }
        printf("%s\n", hex(static_cast<uint8_t *>(buf), n).c_str());
        tlvu_free(buf);
        return 0;
    }
    return usage();
}
