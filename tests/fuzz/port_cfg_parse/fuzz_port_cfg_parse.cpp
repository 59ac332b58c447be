// The port agent's component parse functions on arbitrary data: the first
// byte chooses the function (bits 0-1: SAP 423, 175, 744, 403), the second
// the object (bits 0-1: profile, interface, global, network; bit 2: a
// delete), the rest is the component's data. Profile and interface objects
// are parsed into a fresh record that is freed afterwards. No crash, no
// sanitizer report, and the agent heap holds as many bytes afterwards as
// before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../hzq_request.h"
#include "agents/port/portagent_cfg.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_list.h"

namespace {

const qk_cfg_parse_fn parsers[] = {qk_parse_cdm_config, qk_parse_ethpm_config, qk_parse_hsw_mgr_config,
                                   qk_parse_vim_config};
const uint8_t oid_types[] = {CDM_OID_TYPE_PROFILE, CDM_OID_TYPE_INTF, CDM_OID_TYPE_GLOBAL, CDM_OID_TYPE_NETWORK};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    if (!hzqfuzz::pools() || qk_int32_list_init() != 0 || qk_char_list_init() != 0)
        abort();
    dpadbl::reset();
    hzqfuzz::aipc_up();
    if (!hzqfuzz::agents_up() || qk_cdm_agent_init() != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    qk_cfg_parse_fn parse = parsers[data[0] & 3];
    uint8_t type = oid_types[data[1] & 3];
    cdm_od_op_t op;
    memset(&op, 0, sizeof op);
    op.cmd = (data[1] & 4) ? CDM_OID_OP_DEL : CDM_OID_OP_ADD;
    op.oid.type = type;
    op.oid.id.num = type == CDM_OID_TYPE_GLOBAL ? 1 : 0x1b050000;
    size_t len = size - 2;
    // The parser gets a copy of exactly the data's length, so reads past it are caught.
    uint8_t *copy = (uint8_t *)malloc(len ? len : 1);
    memcpy(copy, data + 2, len);
    op.data = copy;
    op.data_len = (uint32_t)len;
    size_t rec_size = type == CDM_OID_TYPE_PROFILE ? sizeof(qk_profile_cfg)
                      : type == CDM_OID_TYPE_INTF  ? sizeof(qk_interface_cfg)
                                                   : 0;
    void *rec = rec_size ? qk_heap_alloc(qk_agent_heap, (uint32_t)rec_size) : nullptr;
    if (rec)
        memset(rec, 0, rec_size);
    qk_cfg_holder holder = {0, 0, rec};
    parse(op.cmd == CDM_OID_OP_DEL ? nullptr : copy, op.cmd == CDM_OID_OP_DEL ? 0 : (uint32_t)len, &op, &holder);
    if (rec)
        qk_free_prof_intf_cfg(type, rec);
    free(copy);
    dpadbl::dp().calls.clear();
    hzqfuzz::check_heaps(before);
    return 0;
}
