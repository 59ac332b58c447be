// The supervisor's port-security commands: show one interface, show the
// secure MACs of one interface or of the host, clear one MAC or the dynamic
// MACs of an interface (never answered).
#include <cstring>

#include "agents/port/qk_port_agent.h"
#include "agents/portsec/qk_port_sec.h"
#include "hsw_agents_composite.h"
#include "hsw_agents_msg_api.h"
#include "if_index.h"
#include "port_sec_msgs.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_mactext.h"
#include "tlvu.h"

namespace {

// Decodes a supervisor request, walks the secure MAC tables and either answers with a freshly
// built structure or deletes entries. The walks start at qk_port_sec_l2_hash_tbl, keyed by port,
// go on to each port's table of swbds and end in a list of MACs keyed by text. The show handlers
// count first, size the answer from the counts, fill it and pass it to send_answer for encoding.
// Requests, answers and encoded buffers have separate owners: tlvu_free, qk_port_sec_heap and
// qk_agent_heap.
enum : uint8_t { PORT_SEC_SHOW_MAC_ADDR_INTF = 3, PORT_SEC_SHOW_MAC_ADDR_MOD = 4 };
enum : uint8_t { PSEC_CLEAR_ONE_MAC = 1, PSEC_CLEAR_INTF = 2 };
constexpr uint8_t IF_TYPE_VETH = 28;

// The MACs of one type filed under a swbd of a port (0 when the port's BD
// table or the swbd's list has gone).
uint32_t qk_port_sec_count_mac_entries_per_bd(uint32_t ltl, uint32_t swbd, uint8_t mac_type)
{
    const char *fn = "qk_port_sec_count_mac_entries_per_bd";
    uint32_t if_index = qk_psec_veth_if_index(ltl);
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl fox 0x%x, ltl(%d)\n", fn, if_index, (int)ltl);
        return 0;
    }
    qk_char_list_t *list = qk_port_sec_bd_list(bd, swbd);
    if (!list) {
        PSEC_LOG(PSEC_ERR, "%s: For 0x%x, ltl(%d), swbd %d, no hash entry exists\n", fn, if_index, (int)ltl,
                 (int)swbd);
        return 0;
    }
    uint32_t n = 0;
    // The walk starts with a null key and continues from the key last returned, so the list must
    // not change while it runs. Entries without a node are skipped, not counted.
    for (const char *k = qk_char_list_find_next(list, nullptr); k; k = qk_char_list_find_next(list, k)) {
        qk_port_sec_mac_node_t *node = nullptr;
        if (qk_char_list_get_data(list, k, &node) && node && node->mac_type == mac_type)
            n++;
    }
    return n;
}

// The MACs of one type filed for a port, over every swbd.
uint32_t qk_port_sec_count_mac_entries_per_interface(uint32_t ltl, uint8_t mac_type)
{
    const char *fn = "qk_port_sec_count_mac_entries_per_interface";
    // Ports that are not virtual count as 0 without an error in the log.
    if (!qk_psec_is_vltl(ltl))
        return 0;
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl fox 0x%x, ltl(%d), NULL\n", fn, qk_psec_veth_if_index(ltl), (int)ltl);
        return 0;
    }
    uint32_t total = 0;
    // The callback returns 0 to keep the walk going, so a swbd whose list is gone adds 0 and does
    // not stop the total.
    qk_port_sec_each_swbd(bd, [&](uint32_t swbd) {
        PSEC_LOG(PSEC_DBG, "%s: Process swbd %d\n", fn, (int)swbd);
        total += qk_port_sec_count_mac_entries_per_bd(ltl, swbd, mac_type);
        return 0;
    });
    PSEC_LOG(PSEC_DBG, "%s: LTL(%d), mac_type(%d), mac_count(%d)\n", fn, (int)ltl, mac_type, (int)total);
    return total;
}

// Interface record i of a show-MAC answer.
port_sec_mac_addr_intf_info_t *intf_record(port_sec_mac_addr_mod_info_t *rsp, uint32_t i)
{
    // Records differ in length with the number of MACs they hold, so record i is reached by
    // stepping over the i records before it. They must therefore be filled in order from 0, each
    // with its mac_count set before the next one is asked for.
    auto *rec = reinterpret_cast<port_sec_mac_addr_intf_info_t *>(reinterpret_cast<uint8_t *>(rsp) + sizeof *rsp);
    for (uint32_t k = 0; k < i; k++)
        rec = GET_NEXT_INTF_INFO2(rec);
    return rec;
}

// Encodes into a buffer of the agent heap and answers: 0 when sent or when
// no buffer could be had, the codec's code when the encoding failed.
template <typename T, typename Size, typename Enc>
int send_answer(qk_hzq_req_t *req, const T *rsp, Size size, Enc enc, const char *fn)
{
    // The size function gives the room to allocate, while the encoder reports in filled how much
    // it used; only that part is sent.
    uint32_t sz = (uint32_t)size(rsp);
    void *buf = qk_heap_alloc(qk_agent_heap, sz);
    if (!buf) {
        PSEC_LOG(PSEC_ERR, "%s: Could not get mem for tlv_array\n", fn);
        return 0;
    }
    uint32_t blen = sz, filled = 0;
    int rc = enc(rsp, &buf, &blen, 0, &filled, 1);
    if (rc != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Conversion to tlv for rsp failed\n", fn);
        qk_heap_free(qk_agent_heap, buf);
        return rc;
    }
    PSEC_LOG(PSEC_DBG, "%s: tlv_sz = %d, num_filled = %d\n", fn, (int)sz, (int)filled);
    // The buffer stays owned by this function and is released right after the send, just as it is
    // when the encoding fails.
    qk_agent_send_response(req, buf, filled);
    qk_heap_free(qk_agent_heap, buf);
    return 0;
}

int populate_mac_info_per_intf_info(uint32_t i, uint32_t n, uint32_t if_index, uint32_t ltl,
                                    port_sec_mac_addr_mod_info_t *rsp)
{
    const char *fn = "populate_mac_info_per_intf_info";
    if (!rsp)
        return -1;
    port_sec_mac_addr_intf_info_t *rec = intf_record(rsp, i);
    // The count goes in before the MACs, and also for a port with none, because finding the next
    // record depends on it.
    rec->mac_count = n;
    rec->if_index = if_index;
    // A port without MACs is complete with its two header fields; returning here also spares it
    // the error for a missing BD table.
    if (n == 0)
        return 0;
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl fox 0x%x, ltl(%d), NULL\n", fn, if_index, (int)ltl);
        return -1;
    }
    // k runs on across all swbds of the port, so the MACs form one array. With n = 3 and two MACs
    // under each of two swbds, macs[0] to macs[2] are filled and the fourth is left out.
    uint32_t k = 0;
    int rc = qk_port_sec_each_swbd(bd, [&](uint32_t swbd) {
        PSEC_LOG(PSEC_DBG, "%s: Process swbd %d\n", fn, (int)swbd);
        qk_char_list_t *list = qk_port_sec_bd_list(bd, swbd);
        if (!list) {
            PSEC_LOG(PSEC_ERR, "%s: For 0x%x, ltl(%d), swbd %d, no hash entry\n", fn, if_index, (int)ltl, (int)swbd);
            return 1;
        }
        // The test k < n keeps the writes inside the space the caller sized from its earlier
        // count, even if the lists hold more entries by now.
        for (const char *key = qk_char_list_find_next(list, nullptr); key && k < n;
             key = qk_char_list_find_next(list, key)) {
            qk_port_sec_mac_node_t *node = nullptr;
            if (!qk_char_list_get_data(list, key, &node) || !node)
                continue;
            PSEC_LOG(PSEC_DBG, "%s: Populate mac address (%s)\n", fn, key);
            port_sec_mac_addr_info_t &m = rec->macs[k];
            // The node is not asked for the address: it is converted back from the text key of the
            // list.
            if (qk_port_sec_get_mac_addr_from_key(key, m.mac) != 0) {
                PSEC_LOG(PSEC_ERR, "%s: Failed to get mac address key\n", fn);
                return -1;
            }
            m.f6 = swbd;
            m.f25 = node->mac_type;
            k++;
            PSEC_LOG(PSEC_DBG, "%s: Populate next mac address\n", fn);
        }
        return 0;
    });
    // Only a negative code is a failure. The 1 returned for a missing list ends the walk early but
    // still lets the answer go out with what was filled so far.
    return rc < 0 ? -1 : 0;
}

int port_sec_send_show_intf_rsp(qk_hzq_req_t *req, const port_sec_show_intf_rsp_t *rsp)
{
    const char *fn = "port_sec_send_show_intf_rsp";
    PSEC_LOG(PSEC_DBG, "%s: Send show intf response\n", fn);
    return send_answer(req, rsp, port_sec_show_intf_rsp_get_tlv_sz, port_sec_show_intf_rsp_to_tlv, fn);
}

int port_sec_send_show_mac_addr_rsp(qk_hzq_req_t *req, port_sec_mac_addr_mod_info_t *rsp)
{
    const char *fn = "port_sec_send_show_mac_addr_rsp";
    PSEC_LOG(PSEC_DBG, "%s: Send show mac addr response\n", fn);
    if (!rsp) {
        PSEC_LOG(PSEC_ERR, "%s: NULL rsp struct passed\n", fn);
        return -1;
    }
    return send_answer(req, rsp, port_sec_mac_addr_mod_info_get_tlv_sz, port_sec_mac_addr_mod_info_to_tlv, fn);
}

// The common opening of the three handlers: the decoded request, or null
// with the handler's result in *rc.
template <typename T, typename Dec>
T *open_request(uint32_t own, uint32_t opcode, void *payload, uint32_t length, Dec dec, int *rc, const char *fn)
{
    // A null result always comes with *rc set: -1 for a missing payload or a foreign opcode, 1 for
    // a payload that does not decode. On success *rc is untouched and the caller must release the
    // structure with tlvu_free.
    if (!payload || opcode != own) {
        PSEC_LOG(PSEC_ERR, "%s: reqlen = %d, null pointer in request data\n", fn, (int)length);
        *rc = -1;
        return nullptr;
    }
    T *s = nullptr;
    if (dec(&s, payload, (int)length, 0) != 0 || !s) {
        PSEC_LOG(PSEC_ERR, "%s: payload to struct failed\n", fn);
        tlvu_free(s);
        *rc = 1;
        return nullptr;
    }
    return s;
}

// One MAC on every port that holds it.
int del_mac_address_req(const uint8_t *mac, uint32_t swbd)
{
    const char *fn = "qk_port_sec_del_mac_address_req";
    PSEC_LOG(PSEC_DBG, "%s(%d): Del mac(%s), swbd(%d)\n", fn, __LINE__, qk_mac_str(mac).s, (int)swbd);
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return 0;
    }
    // The same walker serves the port table: here the key handed to the callback is a port, not a
    // swbd. Returning 0 moves on to the next port, and 1 ends the whole request.
    qk_port_sec_each_swbd(qk_port_sec_l2_hash_tbl, [&](uint32_t ltl) {
        PSEC_LOG(PSEC_DBG, "%s: ltl(%d)\n", fn, (int)ltl);
        qk_port_sec_mac_hash_info_t *info = nullptr;
        if (qk_int32hash_tbl_read(qk_port_sec_l2_hash_tbl, ltl, &info) != 0 || !info) {
            PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), no hash entry exists\n", fn, (int)ltl);
            return 0;
        }
        if (!info->bd_tbl) {
            PSEC_LOG(PSEC_ERR, "%s: No bd_tbl instance for ltl(%d)\n", fn, (int)ltl);
            return 0;
        }
        // A request for a given swbd handles two places on each port: the copy under swbd 0 and
        // the one under the requested swbd. Swbd 0 in the request means every swbd of the port and
        // is handled further down.
        if (swbd != 0) {
            // The copy filed under swbd 0 goes first, unless it is static.
            if (qk_port_sec_mac_node_t *any = qk_port_sec_get_mac_addr_node(ltl, 0, mac)) {
                if (any->mac_type == PSEC_MAC_STATIC) {
                    PSEC_LOG(PSEC_ERR, "Cannot delete Static/Burnt\n");
                    return 1;
                }
                PSEC_LOG(PSEC_DBG, "del mac on swbd(%d)\n", 0);
                qk_port_sec_del_mac_address(ltl, mac, 0);
            }
            // Only dynamic copies go: the copy under the requested swbd is
            // kept when it is static (or burnt in).
            qk_port_sec_mac_node_t *at = qk_port_sec_get_mac_addr_node(ltl, swbd, mac);
            // A missing copy passes this test, and the delete below then decides by its result
            // whether the walk goes on.
            if (at && del_mac_entry_from_dpa(PSEC_DEL_CLEAR, at) != 1) {
                PSEC_LOG(PSEC_ERR, "Cannot delete Static/Burnt\n");
                return 1;
            }
            // The first port on which this delete succeeds ends the walk; otherwise the next port
            // is tried.
            if (qk_port_sec_del_mac_address(ltl, mac, swbd) == 0) {
                PSEC_LOG(PSEC_DBG, "%s: Deleted mac address on ltl(%d)\n", fn, (int)ltl);
                return 1;
            }
            return 0;
        }
        // The inner result is handed to the outer walk, so a static copy found here stops the
        // search on the remaining ports too. Copies deleted before that point stay deleted.
        return qk_port_sec_each_swbd(info->bd_tbl, [&](uint32_t s) {
            qk_port_sec_mac_node_t *node = qk_port_sec_get_mac_addr_node(ltl, s, mac);
            if (!node)
                return 0;
            if (node->mac_type == PSEC_MAC_STATIC) {
                PSEC_LOG(PSEC_ERR, "Cannot delete Static/Burnt\n");
                return 1;
            }
            PSEC_LOG(PSEC_DBG, "del mac on swbd(%d)\n", (int)s);
            qk_port_sec_del_mac_address(ltl, mac, s);
            return 0;
        });
    });
    // Finding nothing and refusing a static MAC both end in 0; the difference shows only in the
    // log.
    return 0;
}

}  // namespace

int qk_port_sec_show_intf(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_port_sec_show_intf";
    PSEC_LOG(PSEC_DBG, "%s: Entering\n", fn);
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return -1;
    }
    int rc = 0;
    auto *r = open_request<port_sec_show_intf_req_pld_t>(HZQ_OPC_ETH_PORT_SEC_SHOW_INTF, opcode, payload, length,
                                                         port_sec_show_intf_req_pld_to_struct, &rc, fn);
    if (!r)
        return rc;
    port_sec_show_intf_rsp_t *rsp = nullptr;
    uint32_t ltl = qk_ifindex_to_lltl(r->if_index);
    // Port 0 means the interface index has no port, so the table is read only for a real one. The
    // chain below tests ltl first to log the right cause.
    qk_port_sec_mac_hash_info_t *info = ltl ? qk_port_sec_get_mac_hash_node(ltl) : nullptr;
    if (ltl == 0) {
        PSEC_LOG(PSEC_ERR, "%s: if(0x%x) to ltl failed\n", fn, r->if_index);
        rc = -1;
    } else if (!info) {
        PSEC_LOG(PSEC_ERR, "%s: for ltl(%d), no entry exists in l2 table\n", fn, (int)ltl);
        // The assignment inside the condition allocates only after both checks have passed. On the
        // earlier branches rsp stays null, which is what the release at the end relies on.
        rc = -1;
    } else if (!(rsp = static_cast<port_sec_show_intf_rsp_t *>(qk_heap_alloc(qk_port_sec_heap, sizeof *rsp)))) {
        PSEC_LOG(PSEC_ERR, "%s: rsp malloc failed\n", fn);
        // Without memory no answer is sent and the handler returns 0, as send_answer does when it
        // gets no buffer.
        rc = 0;
    } else {
        *rsp = {};
        rsp->if_index = r->if_index;
        rsp->f30 = qk_port_sec_mac_count_per_interface(ltl);
        rsp->num_violations = info->viol_count;
        rsp->num_static = qk_port_sec_count_mac_entries_per_interface(ltl, PSEC_MAC_STATIC);
        PSEC_LOG(PSEC_DBG, "%s:rsp(ltl:%d, viol_count:%d, static_mac_count:%d)\n", fn, (int)ltl,
                 (int)rsp->num_violations, (int)rsp->num_static);
        rc = port_sec_send_show_intf_rsp(req, rsp);
        if (rc != 0)
            PSEC_LOG(PSEC_ERR, "%s: rsp send failed\n", fn);
    }
    tlvu_free(r);
    if (rsp)
        qk_heap_free(qk_port_sec_heap, rsp);
    return rc;
}

int qk_port_sec_show_mac_addr(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_port_sec_show_mac_addr";
    PSEC_LOG(PSEC_DBG, "%s: Entering\n", fn);
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return -1;
    }
    int rc = 0;
    auto *r = open_request<port_sec_show_mac_addr_req_pld_t>(HZQ_OPC_ETH_PORT_SEC_SHOW_MAC, opcode, payload, length,
                                                             port_sec_show_mac_addr_req_pld_to_struct, &rc, fn);
    if (!r)
        return rc;
    port_sec_mac_addr_mod_info_t *rsp = nullptr;
    auto alloc = [&](uint32_t size) {
        rsp = static_cast<port_sec_mac_addr_mod_info_t *>(qk_heap_alloc(qk_port_sec_heap, size));
        if (!rsp) {
            PSEC_LOG(PSEC_ERR, "%s: Malloc failed for rsp payload\n", fn);
            return false;
        }
        // Zeroing matters because the fill sets only some fields: MAC slots that are counted but
        // not filled then read as zero and not as old heap content.
        memset(rsp, 0, size);
        return true;
    };
    if (r->sub_cmd == PORT_SEC_SHOW_MAC_ADDR_INTF) {
        PSEC_LOG(PSEC_DBG, "%s: sub_cmd(PORT_SEC_SHOW_MAC_ADDR_INTF), ifdx(0x%x)\n", fn, r->if_index);
        uint32_t ltl = qk_ifindex_to_lltl(r->if_index);
        uint32_t n = qk_port_sec_mac_count_per_interface(ltl);
        if (ltl == 0) {
            PSEC_LOG(PSEC_ERR, "%s: if(0x%x) to ltl failed\n", fn, r->if_index);
            rc = -1;
        } else {
            PSEC_LOG(PSEC_DBG, "%s: secure_count = %d\n", fn, (int)n);
            // The 16 bytes are the 8-byte head of the answer plus 8 bytes for one interface
            // record, the same sum as in the all-ports branch with k = 1.
            uint32_t size = 16 + (uint32_t)sizeof(port_sec_mac_addr_info_t) * n;
            if (alloc(size)) {
                PSEC_LOG(PSEC_DBG, "%s: rsp_pld_sz(struct) = %d\n", fn, (int)size);
                rsp->intf_count = 1;
                // The answer goes out only when the record was filled; a failure here is logged
                // and leaves rc at 0.
                if (populate_mac_info_per_intf_info(0, n, r->if_index, ltl, rsp) != 0) {
                    PSEC_LOG(PSEC_ERR, "%s: Could not populate the rsp payload\n", fn);
                } else if ((rc = port_sec_send_show_mac_addr_rsp(req, rsp)) != 0) {
                    PSEC_LOG(PSEC_ERR, "%s: rsp send failed\n", fn);
                }
            }
        }
    } else if (r->sub_cmd == PORT_SEC_SHOW_MAC_ADDR_MOD) {
        PSEC_LOG(PSEC_DBG, "%s: sub_cmd(PORT_SEC_SHOW_MAC_ADDR_MOD), populate all intfs\n", fn);
        uint32_t k = 0, total = 0;
        // The first of two walks only adds up ports and MACs, since the answer is one block whose
        // size must be known before it is filled. A port without MACs still counts as an
        // interface.
        qk_port_sec_each_swbd(qk_port_sec_l2_hash_tbl, [&](uint32_t ltl) {
            uint32_t n = qk_port_sec_mac_count_per_interface(ltl);
            PSEC_LOG(PSEC_DBG, "%s: For ltl(%d), secure_count(%d)\n", fn, (int)ltl, (int)n);
            k++;
            total += n;
            return 0;
        });
        PSEC_LOG(PSEC_DBG, "%s: total_secure_cout(%d), intf_count(%d)\n", fn, (int)total, (int)k);
        // Eight bytes of head, eight for each port, and one entry for each MAC: 3 ports with 5
        // MACs in total need 8 + 24 = 32 bytes plus five entries.
        if (alloc(8 + 8 * k + (uint32_t)sizeof(port_sec_mac_addr_info_t) * total)) {
            rsp->intf_count = k;
            uint32_t i = 0;
            // The second walk must see the same table as the first, or the records would not fit
            // the block. i++ gives the ports consecutive records in walk order, as intf_record
            // needs, and the first port that fails ends the walk.
            int bad = qk_port_sec_each_swbd(qk_port_sec_l2_hash_tbl, [&](uint32_t ltl) {
                uint32_t n = qk_port_sec_mac_count_per_interface(ltl);
                return populate_mac_info_per_intf_info(i++, n, qk_psec_veth_if_index(ltl), ltl, rsp) != 0 ? 1 : 0;
            });
            if (bad)
                PSEC_LOG(PSEC_ERR, "%s: Could not populate the rsp payload\n", fn);
            else if ((rc = port_sec_send_show_mac_addr_rsp(req, rsp)) != 0)
                PSEC_LOG(PSEC_ERR, "%s: rsp send failed\n", fn);
        }
    } else {
        PSEC_LOG(PSEC_ERR, "%s: Invalid sub_command\n", fn);
        rc = -1;
    }
    tlvu_free(r);
    if (rsp)
        qk_heap_free(qk_port_sec_heap, rsp);
    return rc;
}

int qk_port_sec_clear_mac_address(qk_hzq_req_t *, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_port_sec_clear_mac_address";
    PSEC_LOG(PSEC_DBG, "%s: Del dynamic mac address request\n", fn);
    int rc = 0;
    auto *r = open_request<port_sec_clear_dynamic_req_pld_t>(HZQ_OPC_ETH_PORT_SEC_MGR_CLEAR_MAC_ADDRESS, opcode,
                                                             payload, length, port_sec_clear_dynamic_req_pld_to_struct,
                                                             &rc, fn);
    if (!r)
        return rc;
    if (r->sub_cmd == PSEC_CLEAR_INTF) {
        PSEC_LOG(PSEC_DBG, "%s: Clear all addresses on if(0x%x), swbd(%d)\n", fn, r->if_index, (int)r->swbd);
        uint8_t type = 0;
        // The interface type is checked before the port lookup, so an index of any other kind is
        // refused with -1 and nothing is deleted.
        if (if_index_get_type(r->if_index, &type) != 0 || type != IF_TYPE_VETH) {
            PSEC_LOG(PSEC_ERR, "%s: Invalid if_type(0x%x)\n", fn, r->if_index);
            rc = -1;
        } else if (uint32_t ltl = qk_ifindex_to_lltl(r->if_index); ltl == 0) {
            PSEC_LOG(PSEC_ERR, "%s: if(0x%x) to ltl failed\n", fn, r->if_index);
        } else if (r->swbd != 0) {
            // The ltl declared in the condition above stays in scope for this branch and the next.
            // A non-zero swbd limits the clear to that bridge domain, and 0 clears the whole
            // interface; both pass PSEC_DEL_CLEAR as the reason.
            PSEC_LOG(PSEC_DBG, "%s: Clear all addresses on if(0x%x), ltl(%d), swbd(%d)\n", fn, r->if_index, (int)ltl,
                     (int)r->swbd);
            rc = qk_port_sec_del_mac_entries_per_bd(ltl, r->swbd, PSEC_DEL_CLEAR);
            if (rc != 0)
                PSEC_LOG(PSEC_ERR, "%s: Failed to del mac entries for ltl(%d) swbd(%d)\n", fn, (int)ltl, (int)r->swbd);
        } else {
            rc = qk_port_sec_del_mac_entries_per_interface(ltl, PSEC_DEL_CLEAR);
            if (rc != 0)
                PSEC_LOG(PSEC_ERR, "%s: Failed to del mac entries for ltl(%d)\n", fn, (int)ltl);
        }
    } else if (r->sub_cmd == PSEC_CLEAR_ONE_MAC) {
        // Clearing one MAC ignores the request's interface index: the search covers all ports, and
        // only the first address of the request is used.
        rc = del_mac_address_req(r->mac[0], r->swbd);
    } else {
        PSEC_LOG(PSEC_ERR, "%s: Invalid sub command(%d)\n", fn, r->sub_cmd);
    }
    tlvu_free(r);
    return rc;
}
