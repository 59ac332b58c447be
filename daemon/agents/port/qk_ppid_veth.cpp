// The profile of the port behind a veth interface index.
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "qk_ppid.h"

// Resolves a veth interface index to a profile number in two steps: veth to lveth, then lveth to
// its attach record, whose pp_id is returned. A failed step logs and returns 0, which looks the
// same as a record whose pp_id is 0.
uint32_t qk_get_ppid_from_veth(uint32_t veth_if_index)
{
    const char *fn = "qk_get_ppid_from_veth";
    PA_LOG(QKDEBUG_DEBUG, "%s: veth %x ", fn, veth_if_index);
    uint32_t lveth = 0;
    if (qk_veth_to_lveth(veth_if_index, &lveth) != 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s: lveth not found for veth %x", fn, veth_if_index);
        return 0;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: lveth %x ", fn, lveth);
    qk_attach_info *info = nullptr;
    if (!attach_info_table || qk_int32hash_tbl_read(attach_info_table, lveth, &info) != 0 || !info) {
        PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s: attach info not found for lveth %x ", fn, lveth);
        return 0;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: pp_id %d ", fn, (int)info->pp_id);
    return info->pp_id;
}
