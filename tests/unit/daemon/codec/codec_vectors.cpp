// Helper of the python3-construct cross-check (test_codec_construct.py):
//   codec_vectors encode DIR      writes each sample message, encoded by the
//                                 codec, to DIR/NAME.bin
//   codec_vectors decode NAME FILE  decodes FILE as message NAME and prints
//                                 every field as "path=hex of its memory"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hsw_agents_conv_msgs.h"
#include "hsw_mgr_msgs.h"
#include "qk_agent_heap.h"
#include "test_msgs.h"

namespace {

// One row per sample message, used by both modes: the name is the command-line NAME and the file
// stem, so two rows may not share one. tlv32 picks the tlvu32 calls instead of the tlvu ones, and
// has to match between encoding and decoding.
struct Sample {
    const char *name;
    tlvu_table_t *table;
    bool tlv32;
    void (*fill)(std::vector<uint8_t> &s);  // s sized struct_size (+ list room)
    uint32_t extra;                         // list room
};

void fill_hb_resp(std::vector<uint8_t> &m)
{
    auto *s = reinterpret_cast<hsw_mgr_dpa_heartbeat_resp_t *>(m.data());
    s->f8 = 0;
    s->reset_req = 1;
    s->max_pports = 32;
    s->mgmt_ip = 0x0A000001;
    // Kept byte-swapped in the structure, unlike max_pports above: 1024 is stored as 0x00040000.
    // The same goes for slot, so dropping a swap changes the value that is encoded.
    s->max_vports = __builtin_bswap32(1024);
    s->slot = __builtin_bswap32(5);
    // Copied by length because the address holds zero bytes; a string copy would end after the
    // first two.
    memcpy(s->mgmt_ipv6, "\xfe\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    s->hb_id = 0x0102030405060708ull;
    s->inband_mac_req = 1;
}

void fill_nodeid_req(std::vector<uint8_t> &m)
{
    auto *s = reinterpret_cast<hsw_mgr_dpa_nodeid_req_t *>(m.data());
    s->uuid_type = 2;
    strcpy(s->uuid, "4c4c4544-0042-3510-8052-b4c04f564d31");
    strcpy(s->card_name, "esx-host-7");
    s->card_num = 5;
    s->mgmt_ip = 0xC0A80102;
    s->max_vports = __builtin_bswap32(216);
    strcpy(s->version, "7.0.3 (5.2.1)");
    strcpy(s->sw_release, "5.2(1)SV3(4.1)");
    s->num_sockets = 2;
    s->card_type = 120;
    s->capability = 1;
    s->update_level = 3;
}

void fill_nodeid_resp(std::vector<uint8_t> &m)
{
    auto *s = reinterpret_cast<hsw_mgr_dpa_nodeid_resp_t *>(m.data());
    s->slot = __builtin_bswap32(3);
    strcpy(s->uuid, "4c4c4544-0042-3510-8052-b4c04f564d31");
    s->f2 = 9;
    memcpy(s->cpm_id.mac.octet, "\x00\x11\x22\x33\x44\x55", 6);
    s->cpm_id.role = 1;
    s->cpm_id.kind = 2;
    strcpy(s->dvs_uuid, "dvs-uuid");
    s->max_hb_loss = __builtin_bswap32(10);
}

void fill_beacon_resp(std::vector<uint8_t> &m)
{
    auto *s = reinterpret_cast<hsw_mgr_beacon_state_resp_t *>(m.data());
    // Tells how many entries follow; it has to agree with the loop below and with the two entries
    // of extra room in the sample row.
    s->num_entries = 2;
    for (uint32_t e = 0; e < 2; e++) {
        hsw_mgr_beacon_state_t &b = s->entries[e];
        b.if_index = 0x16000000 + e;
        b.tracking_vlan = 100 + e;
        b.split_mode = e;
        for (uint32_t g = 0; g < 32; g++) {
            b.first_member[g] = 0x1A000000 + g;
            b.tracking[g] = g * (e + 1);
            // Counts run from 0 to 8 and start over. member_counts is addressed as plain bytes,
            // four per group: group 10 puts the value 1 at bytes 40 to 43.
            uint32_t c = g % 9;
            memcpy(&b.member_counts[0][4 * g], &c, 4);
        }
        // The entry number is added in, so the lists differ: entry 0 holds 0, 3, 6 and entry 1
        // holds 1, 4, 7.
        for (uint32_t k = 0; k < 512; k++)
            b.members[k] = k * 3 + e;
    }
}

void fill_cli_rsp(std::vector<uint8_t> &m)
{
    auto *s = reinterpret_cast<hsw_mgr_hsw_remote_cli_rsp_t *>(m.data());
    s->more = 1;
    strcpy(s->data, "show module\n");
    // Counts the terminator too: 12 characters plus 1 give 13, and dump prints exactly out_len
    // bytes of data.
    s->out_len = (uint32_t)strlen(s->data) + 1;
}

void fill_inet4(std::vector<uint8_t> &m)
{
    auto *s = reinterpret_cast<inet_addr_t *>(m.data());
    s->family = 1;
    uint32_t v = 0x0A010203;
    memcpy(s->addr, &v, 4);
}

void fill_inet6(std::vector<uint8_t> &m)
{
    auto *s = reinterpret_cast<inet_addr_t *>(m.data());
    s->family = 2;
    for (int i = 0; i < 16; i++)
        s->addr[i] = (uint8_t)(0xF0 + i);
}

void fill_port_cmd7(std::vector<uint8_t> &m)
{
    auto *s = reinterpret_cast<hsw_agents_port_cmd_t *>(m.data());
    s->cmd = 7;
    s->status = 0;
    uint32_t v = 0x12345678;
    memcpy(s->param, &v, 4);
}

void fill_port_cmd32(std::vector<uint8_t> &m)
{
    auto *s = reinterpret_cast<hsw_agents_port_cmd_t *>(m.data());
    s->cmd = 32;
    s->status = 4;
    auto *c = reinterpret_cast<hsw_agents_vxlan_encap_cfg_t *>(s->param);
    c->f225 = 5000;
    c->f226 = 1;
    c->f227 = 0xC0A80001;
    c->f228 = 4789;
}

void fill_t32(std::vector<uint8_t> &m)
{
    auto *s = reinterpret_cast<t_scalars_t *>(m.data());
    // net32 and host32 get the same number, so a difference between their encoded bytes can come
    // only from their table rows.
    s->net32 = 0x11223344;
    s->host32 = 0x11223344;
    memcpy(s->six, "abcdef", 6);
    s->net16 = 0xBEEF;
    s->net64 = 0x0102030405060708ull;
    s->b = 0x7F;
}

const Sample samples[] = {
    {"hb_resp", &hsw_mgr_dpa_heartbeat_resp_tbl, false, fill_hb_resp, 0},
    {"nodeid_req", &hsw_mgr_dpa_nodeid_req_tbl, false, fill_nodeid_req, 0},
    {"nodeid_resp", &hsw_mgr_dpa_nodeid_resp_tbl, false, fill_nodeid_resp, 0},
    {"beacon_resp", &hsw_mgr_beacon_state_resp_tbl, false, fill_beacon_resp, 2 * sizeof(hsw_mgr_beacon_state_t)},
    {"cli_rsp", &hsw_mgr_hsw_remote_cli_rsp_tbl, false, fill_cli_rsp, 0},
    {"inet4", &hsw_agents_inet_addr_tbl, false, fill_inet4, 0},
    {"inet6", &hsw_agents_inet_addr_tbl, false, fill_inet6, 0},
    {"port_cmd7", &hsw_agents_port_cmd_tbl, false, fill_port_cmd7, 0},
    {"port_cmd32", &hsw_agents_port_cmd_tbl, false, fill_port_cmd32, 0},
    {"t32", &t_scalars_tbl, true, fill_t32, 0},
};

const Sample *find(const char *name)
{
    for (auto &s : samples)
        if (!strcmp(s.name, name))
            return &s;
    return nullptr;
}

std::string hexs(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        // Two digits and the terminator take three of the four bytes. Bytes come out in memory
        // order: the 32-bit number 0x0A000001 prints as 0100000a on a little-endian machine.
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// Prints the fields the rows describe; converter members by their table.
void dump(tlvu_table_t *t, const uint8_t *s, const std::string &path)
{
    // A size of -1 marks the end of the table, so each table passed in has to end with such a row.
    for (tlvu_table_entry_t *e = t->entries; e->size != -1; e++) {
        std::string p = path + std::to_string(e->type);
        // A converter row is printed from the known structure rather than from offset and size.
        // The table is recognised by its address; a converter row of a table not listed here
        // prints nothing.
        if (e->flags & TLVU_USER_CONV) {
            if (t == &hsw_mgr_hsw_remote_cli_rsp_tbl) {
                auto *r = reinterpret_cast<const hsw_mgr_hsw_remote_cli_rsp_t *>(s);
                printf("%s=%s\n", p.c_str(), hexs((const uint8_t *)r->data, r->out_len).c_str());
            } else if (t == &hsw_agents_inet_addr_tbl) {
                printf("%s=%s\n", p.c_str(), hexs(reinterpret_cast<const inet_addr_t *>(s)->addr, 16).c_str());
            } else if (t == &hsw_agents_port_cmd_tbl) {
                auto *c = reinterpret_cast<const hsw_agents_port_cmd_t *>(s);
                printf("%s=%s\n", p.c_str(), hexs(c->param, 16).c_str());
            }
            continue;
        }
        // One value for a plain row; a fixed array has total_size / size elements, for example 24
        // / 4 = 6; a list asks its accessor, and without one counts as empty.
        uint32_t n = 1;
        if (e->flags & TLVU_FIXED_ARRAY)
            n = e->total_size / e->size;
        else if (e->flags & TLVU_COUNTED_LIST)
            n = e->get_count ? (uint32_t)e->get_count(s) : 0;
        if (e->flags & TLVU_COUNTED_LIST)
            printf("\n");  // after what a count accessor may print
        bool many = e->flags & (TLVU_FIXED_ARRAY | TLVU_COUNTED_LIST);
        for (uint32_t k = 0; k < n; k++) {
            // Arrays and lists get an index even with a single element. Field 3 in element 1 of
            // list 5 is thus printed under the path 5[1].3.
            std::string q = many ? p + "[" + std::to_string(k) + "]" : p;
            const uint8_t *f = s + e->offset + (size_t)k * e->size;
            if (e->sub_table)
                dump(e->sub_table, f, q + ".");
            else
                printf("%s=%s\n", q.c_str(), hexs(f, (size_t)e->size).c_str());
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    qk_heap_init();
    qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    if (argc == 3 && !strcmp(argv[1], "encode")) {
        for (auto &smp : samples) {
            // The vector starts out zeroed, so a member that a fill function leaves alone is
            // encoded as zero.
            std::vector<uint8_t> s(smp.table->struct_size + smp.extra);
            smp.fill(s);
            void *buf = nullptr;
            uint32_t len = 0, n = 0;
            int rc = smp.tlv32 ? tlvu32_table_convert_struct_to_tlv(&buf, &len, smp.table, s.data(), 0, &n, 0)
                               : tlvu_table_convert_struct_to_tlv(&buf, &len, smp.table, s.data(), 0, &n, 0);
            if (rc)
                return fprintf(stderr, "%s: encode %d\n", smp.name, rc), 1;
            std::string path = std::string(argv[2]) + "/" + smp.name + ".bin";
            FILE *f = fopen(path.c_str(), "wb");
            // Evaluated left to right: a failed open skips the write, and closing counts as well
            // because buffered bytes may fail only when flushed.
            if (!f || fwrite(buf, 1, n, f) != n || fclose(f))
                return perror(path.c_str()), 1;
            tlvu_free(buf);
        }
        return 0;
    }
    if (argc == 4 && !strcmp(argv[1], "decode")) {
        const Sample *smp = find(argv[2]);
        FILE *f = fopen(argv[3], "rb");
        if (!smp || !f)
            return fprintf(stderr, "decode: bad message or file\n"), 1;
        std::vector<uint8_t> in;
        uint8_t b[4096];
        size_t got;
        // Reads in blocks of up to 4096 bytes until nothing more comes; an empty file leaves an
        // empty vector, and the decoder is still called.
        while ((got = fread(b, 1, sizeof b, f)) > 0)
            in.insert(in.end(), b, b + got);
        fclose(f);
        void *s = nullptr;
        int rc = smp->tlv32 ? tlvu32_table_convert_tlv_to_struct(&s, in.data(), (int)in.size(), smp->table, 0)
                            : tlvu_table_convert_tlv_to_struct(&s, in.data(), (int)in.size(), smp->table, 0);
        // The decoder's result is part of the output: the exit status stays 0 even when rc is not.
        // The leading newline starts a fresh line whatever was printed before.
        printf("\nrc=%d\n", rc);
        if (s) {
            dump(smp->table, static_cast<uint8_t *>(s), "");
            tlvu_free(s);
        }
        return 0;
    }
    fprintf(stderr, "usage: codec_vectors encode DIR | decode NAME FILE\n");
    return 2;
}
