// Helper of the python3-construct cross-check of the attach-pending
// payloads (test_vim_construct.py):
//   vim_vectors encode DIR          writes notify.bin and rsp.bin, encoded here
//   vim_vectors decode notify|rsp FILE   decodes FILE and prints its fields,
//                                   one "name=value" line each
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "vim_msgs.h"

namespace {

vim_hsw_attach_pending_info_t sample(uint32_t cookie, uint8_t ds_port_type)
{
    vim_hsw_attach_pending_info_t e;
    vim_hsw_attach_pending_info_default_init(&e, sizeof e);
    e.cookie = cookie;
    e.if_index = 0x1b001000 + cookie;
    strcpy(e.profile_alias, "pg-web");
    e.alias_type = 2;
    e.ds_port_num = ds_port_type == 1 ? 17 : 0xFFFFFFFFu;
    e.ds_port_type = ds_port_type;
    e.ds_id_type = 3;
    strcpy(e.ds_uuid, "6d1c7a3e-0001-4cde-9abc-112233445566");
    memcpy(e.mac, "\x00\x50\x56\xaa\xbb\x01", 6);
    e.veth_if_index = 0x1c000040;
    strcpy(e.vm_name, "vm-one");
    strcpy(e.vm_uuid, "4210a1b2-c3d4-e5f6-0718-293a4b5c6d7e");
    e.uuid_type = 1;
    e.port_type = ds_port_type == 1 ? 4 : 5;
    e.port_num = ds_port_type == 1 ? 255 : 2;
    if (ds_port_type != 1)
        strcpy(e.conn_dev_str, "tap-kvm0");
    e.flags = 0x1 | 0x8;
    e.port_state = 2;
    e.speed = 10000;
    e.reason = 147;
    e.value1 = 7;
    strcpy(e.hv.port_key, "kvm-port-key");
    strcpy(e.hv.pp_guid, ds_port_type == 5 ? "hv-pp-guid" : "kvm-pp-guid");
    return e;
}

bool write(const std::string &path, const void *p, uint32_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(p, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

void print_entry(const vim_hsw_attach_pending_info_t &e, uint32_t i)
{
    printf("e%u.cookie=%u\ne%u.if_index=%u\ne%u.profile_alias=%s\ne%u.ds_port_num=%u\ne%u.ds_port_type=%u\n", i,
           e.cookie, i, e.if_index, i, e.profile_alias, i, e.ds_port_num, i, (unsigned)e.ds_port_type);
    printf("e%u.ds_uuid=%s\ne%u.vm_name=%s\ne%u.vm_uuid=%s\ne%u.conn_dev_str=%s\ne%u.port_num=%u\n", i, e.ds_uuid, i,
           e.vm_name, i, e.vm_uuid, i, e.conn_dev_str, i, (unsigned)e.port_num);
    printf("e%u.mac=%02x%02x%02x%02x%02x%02x\ne%u.flags=%u\ne%u.duplex=%u\ne%u.value1=%u\ne%u.value2=%u\n", i,
           e.mac[0], e.mac[1], e.mac[2], e.mac[3], e.mac[4], e.mac[5], i, (unsigned)e.flags, i, (unsigned)e.duplex, i,
           e.value1, i, e.value2);
    printf("e%u.port_key=%s\ne%u.pp_guid=%s\ne%u.network_guid=%s\n", i, e.hv.port_key, i, e.hv.pp_guid, i,
           e.hv.network_guid);
}

std::vector<uint8_t> read(const char *path)
{
    std::vector<uint8_t> b;
    FILE *f = fopen(path, "rb");
    if (!f)
        return b;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        b.insert(b.end(), chunk, chunk + n);
    fclose(f);
    return b;
}

}  // namespace

int main(int argc, char **argv)
{
    qk_heap_init();
    qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    if (argc == 3 && std::string(argv[1]) == "encode") {
        std::vector<uint8_t> n(sizeof(vim_hsw_attach_pending_notify_pld_t) + 2 * sizeof(vim_hsw_attach_pending_info_t));
        auto *np = reinterpret_cast<vim_hsw_attach_pending_notify_pld_t *>(n.data());
        np->count = 2;
        np->entries[0] = sample(1, 1);
        np->entries[1] = sample(2, 4);
        uint32_t size = vim_hsw_attach_pending_notify_pld_get_tlv_sz(np), len = 0;
        std::vector<uint8_t> out(size);
        void *b = out.data();
        if (vim_hsw_attach_pending_notify_pld_to_tlv(np, &b, size, 0, &len, 1) ||
            !write(std::string(argv[2]) + "/notify.bin", out.data(), len))
            return 1;
        std::vector<uint8_t> r(sizeof(vim_hsw_attach_pending_get_info_rsp_pld_t) + sizeof(vim_hsw_attach_pending_info_t));
        auto *rp = reinterpret_cast<vim_hsw_attach_pending_get_info_rsp_pld_t *>(r.data());
        rp->more = 1;
        rp->slot = 5;
        rp->count = 1;
        rp->entries[0] = sample(3, 5);
        size = vim_hsw_attach_pending_get_info_rsp_pld_get_tlv_sz(rp);
        out.assign(size, 0);
        b = out.data();
        if (vim_hsw_attach_pending_get_info_rsp_pld_to_tlv(rp, &b, size, 0, &len, 1) ||
            !write(std::string(argv[2]) + "/rsp.bin", out.data(), len))
            return 1;
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "decode") {
        std::vector<uint8_t> in = read(argv[3]);
        bool notify = std::string(argv[2]) == "notify";
        int room = notify ? vim_hsw_attach_pending_notify_pld_get_struct_sz(in.data(), (uint32_t)in.size())
                          : vim_hsw_attach_pending_get_info_rsp_pld_get_struct_sz(in.data(), (uint32_t)in.size());
        if (room < 0)
            return 2;
        std::vector<uint8_t> s((size_t)room, 0);
        if (notify) {
            auto *p = reinterpret_cast<vim_hsw_attach_pending_notify_pld_t *>(s.data());
            int rc = vim_hsw_attach_pending_notify_pld_to_struct(p, in.data(), (uint32_t)in.size());
            printf("rc=%d\ncount=%u\n", rc, p->count);
            for (uint32_t i = 0; i < p->count; i++)
                print_entry(p->entries[i], i);
        } else {
            auto *p = reinterpret_cast<vim_hsw_attach_pending_get_info_rsp_pld_t *>(s.data());
            int rc = vim_hsw_attach_pending_get_info_rsp_pld_to_struct(p, in.data(), (uint32_t)in.size());
            printf("rc=%d\nmore=%u\nslot=%u\ncount=%u\n", rc, (unsigned)p->more, (unsigned)p->slot, p->count);
            for (uint32_t i = 0; i < p->count; i++)
                print_entry(p->entries[i], i);
        }
        return 0;
    }
    fprintf(stderr, "usage: vim_vectors encode DIR | decode notify|rsp FILE\n");
    return 2;
}
