/*
 * Builds the supervisor's VLAN and profile messages as raw bytes and runs each test against a
 * started agent whose data path is a recording double. Tests pass the built operations to
 * statuses(), while attach() and detach() move ports. created() and destroyed() filter the
 * double's shared call record, so a test interested in one step clears that record first.
 */
#include "bd_env.h"

#include <cstring>

#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_download.h"
#include "dpa_doubles.h"
#include "qk_agent.h"

namespace bdt {

using namespace cdmt;

bytes access_item(uint32_t vlan) { return tlv16({{1, {1}}, {2, be32(vlan)}}); }
bytes native_item(uint32_t vlan) { return tlv16({{1, {2}}, {3, be32(vlan)}}); }
bytes allowed_item(const std::vector<uint32_t> &vlans)
{
    bytes set = {0x00, 0x02, 0x00, 0x00};  // size word 512, host order
    set.resize(516);
    // Bits run most significant first after the 4-byte size word: VLAN 10 sets 0x20 in byte 5.
    // VLANs must stay below 4096, as 4095 already lands in the last byte, 515.
    for (uint32_t v : vlans)
        set[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
    return tlv16({{1, {3}}, {4, set}});
}
bytes vlan_obj(uint8_t type, uint8_t state) { return tlv16({{5, {type}}, {6, {state}}}); }
bytes vlan_op(uint32_t vlan, const bytes &data, uint8_t seed, uint8_t cmd)
{
    return op(cmd, oid(CDM_OID_TYPE_BD, SAP_VLAN, vlan), md5_of(seed), cmd == 2 ? bytes{} : blob(SAP_VLAN, data));
}
bytes prof_op(uint32_t pp_id, const std::vector<bytes> &items, uint8_t seed, uint8_t cmd)
{
    std::vector<bytes> blobs;
    for (const bytes &i : items)
        blobs.push_back(blob(SAP_VLAN, i));
    // A profile delete names one of its components.
    return op(cmd, oid(CDM_OID_TYPE_PROFILE, cmd == 2 ? SAP_PPM : SAP_ALIAS, pp_id), md5_of(seed),
              cmd == 2 ? bytes{} : profile("pp" + std::to_string(pp_id), pp_id, blobs));
}

std::vector<uint32_t> created()
{
    std::vector<uint32_t> v;
    // The size test comes first so that a short request is skipped, not read past its end.
    for (const dpadbl::call &c : dpadbl::calls_of(QK_OP_CREATE_BD))
        if (c.in.size() > 41 && c.in[40] == 0 && c.in[41] == 0)  // VLAN domains, not segments
            v.push_back((uint32_t)c.in[4] | (uint32_t)c.in[5] << 8);
    return v;
}
std::vector<uint32_t> destroyed()
{
    std::vector<uint32_t> v;
    for (const dpadbl::call &c : dpadbl::calls_of(QK_OP_DESTROY_HWBD_FOR_SWBD))
        if (c.key <= QK_VLAN_MAX)  // a VLAN's software number is its id; segments' are above
            v.push_back(c.key);
    return v;
}

}  // namespace bdt

void BdTest::SetUp()
{
    CdmTest::SetUp();
    // A fresh daemon's association array: the start writes only its states.
    memset(qk_pvlan_assoc_cfg_tbl, 0, sizeof qk_pvlan_assoc_cfg_tbl);
    ASSERT_EQ(qk_bd_agent_init(), 0);
    qk_dpa_set_cp_type(1);  // supervisor mode
    // Installed after the agent's start, so the start itself runs without these answers.
    dpadbl::dp().answer = [](const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t, uint32_t *status) {
        if (c.opcode == QK_OP_CREATE_BD && buf && len >= sizeof(qk_bd_agent_info)) {
            auto *bd = static_cast<qk_bd_agent_info *>(buf);
            bd->hwbd = bdt::HWBD_BASE + bd->vlan;
            *status = 0;
            return true;
        }
        if (c.opcode == QK_OP_REMOVE_BD_FT_ENTRIES && buf) {
            uint32_t cursor;
            memcpy(&cursor, buf, 4);
            // The first call turns cursor 0 into 4096 and the second turns it back to 0, which
            // ends the walk.
            cursor = cursor == 0 ? 4096 : 0;
            memcpy(buf, &cursor, 4);
            *status = 0;
            return true;
        }
        return false;
    };
}

void BdTest::TearDown()
{
    // The agent stops first, while the base environment it was started on still exists.
    qk_bd_agent_exit();
    CdmTest::TearDown();
}

std::vector<uint32_t> BdTest::statuses(const std::vector<cdmt::bytes> &ops)
{
    std::vector<uint32_t> s;
    for (const cdmt::answer &a : update(ops))
        s.push_back(a.status);
    return s;
}

void BdTest::attach(uint32_t pp_id, uint32_t ltl)
{
    qk_profile_cfg *p = qk_find_prof_by_ppid(pp_id);
    // A failure here returns from attach() only; the calling test carries on without the port.
    ASSERT_NE(p, nullptr);
    qk_bring_up_ltl_locally(ltl, p, nullptr);
}

void BdTest::detach(uint32_t pp_id, uint32_t ltl) { qk_bring_down_port_locally(pp_id, "", 0, ltl); }
