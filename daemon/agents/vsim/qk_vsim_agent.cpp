// The vzone agent: the delete of a vzone the supervisor asks for, its add
// and modify opcodes (accepted, nothing done), the PDL callbacks of user 8
// (every step accepted) and the data path's vzone reset.
#include "agents/vsim/qk_vsim_agent.h"

#include <cstring>
#include <iterator>

#include <arpa/inet.h>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_vsim_vzone.h>

#include "agents/pdl/qk_pdl_agent.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "hsw_agents_vsim_msgs.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "tlvu.h"

#define VSIMAGENT_LOG(level, ...) QK_LOG(qk_debug_print_qkvsimagent, (level), __VA_ARGS__)
#define VSIMAGENT_DBG(...) VSIMAGENT_LOG(QKDEBUG_DEBUG, __VA_ARGS__)

namespace {

enum : uint16_t {
    OP_PIXM_LIST_ADD_LLTL = 147,
    OP_VSIM_DELETE = 340,
    OP_VSIM_CLEANUP = 341,
    OP_VSIM_GET_SVM_INFO = 375,
    OP_VSIM_REMOVE_PC = 395,
};
// Vzone ids 0..257; only 1..257 name a service VM's zone.
constexpr uint32_t VSIM_VZONE_IDS = 258;

uint32_t dp(uint16_t op, uint32_t key, uint8_t flags, void *buf, uint32_t len)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, flags, buf, len, &count);
}

int qk_vsimagent_open(int32_t, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, uint8_t **,
                      uint32_t *)
{
    VSIMAGENT_DBG("qkvsimagent: PDL Lite :Opening new session\n");
    return 0;
}
int qk_vsimagent_add_plcy(int32_t, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, uint8_t **,
                          uint32_t *)
{
    VSIMAGENT_DBG("qkvsimagent: PDL Lite :Add policy callback\n");
    return 0;
}
int qk_vsimagent_add_plcy_node(int32_t, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t,
                               uint8_t **, uint32_t *)
{
    VSIMAGENT_DBG("qkvsimagent: PDL Lite :Add policy node callback\n");
    return 0;
}
int qk_vsimagent_program(int32_t, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, uint8_t **,
                         uint32_t *)
{
    VSIMAGENT_DBG("qkvsimagent: PDL Lite :program callback\n");
    return 0;
}
int qk_vsimagent_add_pinst(int32_t, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, uint8_t **,
                           uint32_t *)
{
    VSIMAGENT_DBG("qkvsimagent: PDL Lite :Add pinst callback\n");
    return 0;
}

const qk_pdl_callback_table_t qk_vsim_pdl_callback_table_t[] = {
    {4, qk_vsimagent_open},     {10, qk_vsimagent_add_plcy},  {7, qk_vsimagent_add_plcy_node},
    {37, qk_vsimagent_program}, {13, qk_vsimagent_add_pinst},
};

}  // namespace

int qk_vsim_add_vzone(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    return 0;
}

int qk_vsim_modify_vzone(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    VSIMAGENT_DBG("qkvsimagent: %s: Entered \n", __func__);
    return 0;
}

int qk_vsim_delete_vzone(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (!req) {
        VSIMAGENT_DBG("qkvsimagent: NULL HZQ pointer recieved\n");
        return -1;
    }
    if (opcode != HZQ_OPC_VSIM_DEL) {
        VSIMAGENT_DBG("opcode not HZQ_OPC_VSIM_DEL %d\n", (int)opcode);
        return -1;
    }
    if (length <= 5) {
        VSIMAGENT_DBG("Error vsim DPA request, size %d\n", (int)length);
        return -1;
    }
    if (!payload) {
        VSIMAGENT_DBG("qkvsimagent: NULL HZQ reqdata recieved\n");
        return -1;
    }
    vsim_vzone_delete_t del;
    memset(&del, 0, sizeof del);
    vsim_vzone_delete_t *into = &del;
    if (vsim_vzone_delete_to_struct(&into, payload, (int)length, TLVU_DECODE_IN_PLACE) != 0) {
        VSIMAGENT_DBG("Failed to get struct from TLV\n");
        return -1;
    }
    VSIMAGENT_DBG("qkvsimagent: HZQ Opcode: %d\n", (int)opcode);
    VSIMAGENT_DBG("qkvsimagent: Reqlen: %d\n", (int)length);
    VSIMAGENT_DBG("qkvsimagent: vzone id  : %d\n", (int)del.vzone_id);
    uint16_t id = del.vzone_id;
    if (dp(OP_VSIM_DELETE, 0, QK_DPA_FLAG_IN, &id, sizeof id) != 0)
        VSIMAGENT_DBG("Vzone Delete failed\n");
    vsim_vzone_delete_t resp = del;
    resp.result = 0;
    void *buf = nullptr;
    uint32_t blen = 0, used = 0;
    if (vsim_vzone_delete_to_tlv(&resp, &buf, &blen, 0, &used, 0) != 0) {
        VSIMAGENT_DBG("Failed to convert response to struct\n");
        return -1;
    }
    VSIMAGENT_DBG("qk_vsim_agent send response %d\n", (int)used);
    if (qk_agent_send_response(req, buf, used) < 0)
        VSIMAGENT_DBG("qk_vsim_agent_handler: send failed\n");
    tlvu_free(buf);
    return 0;
}

int qk_vsim_cleanup(int all)
{
    if (!all) {
        VSIMAGENT_DBG("Skipping VSIM Cleanup\n");
        return 0;
    }
    VSIMAGENT_DBG("qk_vsim_cleanup()\n");
    uint32_t count = 1;
    return (int)qk_dpa_call_indirect1(OP_VSIM_CLEANUP, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, &count);
}

int qk_vsimagent_remove_pc(uint32_t pc_ltl)
{
    int st = (int)dp(OP_VSIM_REMOVE_PC, 0, QK_DPA_FLAG_IN, &pc_ltl, sizeof pc_ltl);
    if (st != 0)
        VSIMAGENT_DBG("qkvsimagent: Removing PC from VSD failed %d\n", st);
    else
        VSIMAGENT_DBG("qkvsimagent: Removing PC from VSD succeeded %d\n", 0);
    return st;
}

void qk_vsimagent_add_ltl(uint32_t list_ltl, const uint32_t *if_indexes, uint16_t count)
{
    if (!if_indexes || list_ltl == 0 || count == 0)
        return;
    VSIMAGENT_DBG("qkvsimagent: list ltl %d num ifinx %d\n", (int)list_ltl, (int)count);
    // Each zone's two service-VM ports go to the list once.
    bool added[VSIM_VZONE_IDS] = {};
    for (uint16_t i = 0; i < count; i++) {
        const uint32_t ltl = qk_ifindex_to_lltl(ntohl(if_indexes[i]));
        if (ltl == 0)
            continue;
        VSIMAGENT_DBG("qkvsimagent: getting svm info for LTL %d\n", (int)ltl);
        uint32_t info[3] = {};
        const uint32_t st = dp(OP_VSIM_GET_SVM_INFO, ltl, QK_DPA_FLAG_OUT, info, sizeof info);
        VSIMAGENT_DBG("qkvsimagent: SVM info: vzone %d in ltl %d out ltl %d\n", (int)info[0], (int)info[1],
                      (int)info[2]);
        const uint32_t zone = info[0], in = info[1], out = info[2];
        if (st != 0 || zone == 0 || zone >= VSIM_VZONE_IDS || in == 0 || out == 0 || added[zone])
            continue;
        uint32_t l = in;
        if (dp(OP_PIXM_LIST_ADD_LLTL, list_ltl, QK_DPA_FLAG_IN, &l, sizeof l) != 0)
            continue;
        l = out;
        if (dp(OP_PIXM_LIST_ADD_LLTL, list_ltl, QK_DPA_FLAG_IN, &l, sizeof l) != 0)
            continue;
        added[zone] = true;
    }
}

int qk_vsim_dpa_vzone_init(qk_vsim_vzone *z)
{
    if (!z) {
        VSIMAGENT_DBG("qkvsimagent: NULL vzone pointer recieved\n");
        return -1;
    }
    memset(z, 0, sizeof *z);
    for (uint32_t &r : z->member_result)
        r = 1;
    z->inside_result = 1;
    z->outside_result = 1;
    return 0;
}

int qk_vsim_dpa_vzone_print(const qk_vsim_vzone *z)
{
    if (!z) {
        VSIMAGENT_DBG("qkvsimagent: NULL vzone pointer recieved\n");
        return -1;
    }
    VSIMAGENT_DBG("qkvsimagent: vzone id  : %d default action:\n", (int)z->vzone_id);
    VSIMAGENT_DBG("qkvsimagent: default action: %d\n", (int)z->default_action);
    VSIMAGENT_DBG("qkvsimagent: enabled/disabled: %d\n", (int)z->enabled);
    VSIMAGENT_DBG("qkvsimagent: Inside LTL  : %d\n", (int)z->inside_ltl);
    VSIMAGENT_DBG("qkvsimagent: Outside LTL: %d\n", (int)z->outside_ltl);
    VSIMAGENT_DBG("qkvsimagent: Num Member LTLs: %d\n", (int)z->num_member_ltls);
    for (uint32_t i = 0; i < z->num_member_ltls; i++)
        VSIMAGENT_DBG("qkvsimagent: Member LTL %d is: %d\n", (int)i, (int)z->member_ltls[i]);
    return 0;
}

int qk_vsim_agent_init(void)
{
    if (qk_install_agent_handler(HZQ_OPC_VSIM_ADD, qk_vsim_add_vzone) != 0)
        VSIMAGENT_DBG("Error qk_install_agent_handler HZQ_OPC_VSIM_ADD \n");
    if (qk_install_agent_handler(HZQ_OPC_VSIM_MOD, qk_vsim_modify_vzone) != 0)
        VSIMAGENT_DBG("Error qk_install_agent_handler HZQ_OPC_VSIM_MOD \n");
    if (qk_install_agent_handler(HZQ_OPC_VSIM_DEL, qk_vsim_delete_vzone) != 0)
        VSIMAGENT_DBG("Error qk_install_agent_handler HZQ_OPC_VSIM_DEL \n");
    int rc = qk_install_pdl_callback_table(QK_VSIM_PDL_USER, 0, (uint32_t)std::size(qk_vsim_pdl_callback_table_t),
                                           qk_vsim_pdl_callback_table_t);
    if (rc != 0)
        VSIMAGENT_LOG(QKDEBUG_LOG, "VSIM_DPA_INTERNAL_ERR qkvsimagent: VSIM Installing PDL callback table failed\n");
    return rc;
}

void qk_vsim_agent_exit(void)
{
    qk_uninstall_pdl_callback_table(QK_VSIM_PDL_USER);
    qk_uninstall_agent_handler(HZQ_OPC_VSIM_ADD);
    qk_uninstall_agent_handler(HZQ_OPC_VSIM_MOD);
    qk_uninstall_agent_handler(HZQ_OPC_VSIM_DEL);
}
