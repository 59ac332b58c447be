// The firewall and micro-segmentation as the data path answers without
// them (see the header), with the fixture's hooks.
#include "security_double.h"

#include <hsw/qk_dpa_indirect.h>

// Six calls look for a hook in one shared state and pass their arguments to it, falling back to a
// fixed answer when none is set. The rest are constant: setup and table calls report 0, and the
// packet stages return QK_STAGE_CONTINUE, so no packet is stopped here.
hsw_security_double &hsw_security()
{
    static hsw_security_double hooks;
    return hooks;
}

void hsw_security_reset()
{
    // Each hook is cleared by its own store, so a thread calling in meanwhile may find some hooks
    // gone and others still set.
    hsw_security_double &h = hsw_security();
    h.dfw_enabled = nullptr;
    h.pod_size = nullptr;
    h.state_get = nullptr;
    h.state_set = nullptr;
    h.thread_entry = nullptr;
}

uint32_t qk_useg_init(void)
{
    return 0;
}
void qk_useg_exit(void) {}
uint32_t qk_cleanup_useg_table(void)
{
    return 0;
}
uint32_t qk_vovad_dfw_init(void)
{
    return 0;
}
void qk_vovad_dfw_exit(void) {}
void qk_vovad_dfw_aging_halt(void) {}
uint32_t qk_vovad_dfw_rows_init(void)
{
    return 0;
}
void qk_vovad_dfw_rows_exit(void) {}

uint32_t qk_is_dfw_enabled(void)
{
    // Loaded once into a local, so a reset between the check and the call cannot turn this into a
    // call through null.
    auto fn = hsw_security().dfw_enabled.load();
    return fn ? fn() : 0;
}

uint32_t qk_dfw_requested_pod_size(uint32_t ltl)
{
    auto fn = hsw_security().pod_size.load();
    return fn ? fn(ltl) : 0;
}

uint32_t qkpod_dfw_state_get(uint32_t ltl, void *buf, uint32_t length)
{
    auto fn = hsw_security().state_get.load();
    // Without a hook buf is left unwritten, so a caller must look at the status before reading it.
    return fn ? fn(ltl, buf, length) : QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_dfw_state_set(uint32_t ltl, const void *buf, uint32_t length)
{
    auto fn = hsw_security().state_set.load();
    return fn ? fn(ltl, buf, length) : QK_DPA_STATUS_NOPORT;
}

int dfw_thread_entry_add(uint32_t ltl, uint32_t index)
{
    // Kind 1 marks an add, and the read below passes 2 to the same hook. The hook returns nothing,
    // so it can observe the call but not change the answer.
    if (auto fn = hsw_security().thread_entry.load())
        fn(1, ltl, index);
    return 0;
}

int dfw_thread_entry_read(uint32_t ltl, uint32_t index)
{
    if (auto fn = hsw_security().thread_entry.load())
        fn(2, ltl, index);
    return 0;
}

qk_stage_result qk_port_vovad_ingress_dfw_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_vovad_egress_dfw_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_egress_rbacl(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
void qk_ztg_rbacl_stage_register(void) {}

void qk_vovad_deinit_dfw_port_table(qk_port_entry_t *) {}
qk_qwpa_epgnode_t *qk_useg_get_port_epg(qk_port_entry_t *)
{
    return nullptr;
}
void qk_useg_stage_register(void) {}
uint32_t qk_qwpa_remove_vnid_config(qk_port_entry_t *, qk_qwpa_epgnode_t *, const uint8_t *)
{
    return 0;
}
uint32_t qk_useg_set_tbl_id_status(uint8_t, uint64_t, uint32_t)
{
    return 0;
}
uint32_t qk_vovad_init_dfw_port_table(qk_port_entry_t *)
{
    return 0;
}
