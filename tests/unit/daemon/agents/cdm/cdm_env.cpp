/*
 * Builds request messages as raw bytes, runs them through the agent's message processing and takes
 * the answers apart again for the tests. The builders nest: object ids, blobs and profile data are
 * each encoded to bytes and become the value of a record one level up. update and sync of the
 * fixture both go through deliver, which clears the recorded sends, processes one message and
 * returns what was sent meanwhile. The lists must be initialised before the agent starts, and are
 * shut down after it.
 */
#include "cdm_env.h"

#include <algorithm>
#include <cstring>

#include "aipc_qk.h"
#include "dpa_aipc_platform.h"
#include "qk_upacket.h"

#include "agents/cdm/qk_cdm_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "hsw_rcli.h"
#include "qk_list.h"

namespace cdmt {

namespace {
// Writes the low n bytes of v, highest first: 444 with n 2 gives 0x01, 0xBC. The shift limits n to
// 4.
void put(bytes &b, uint32_t v, int n)
{
    for (int s = (n - 1) * 8; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
// w is the width of both type and length, while the count has 4 bytes in either form. One record
// of type 11 holding be32(5) with w 2 becomes 00 00 00 01, 00 0B, 00 04, 00 00 00 05. With w 2 a
// value must be shorter than 65536 bytes, as the length keeps 16 bits.
bytes tlv(const std::vector<rec> &recs, int w)
{
    bytes b;
    put(b, (uint32_t)recs.size(), 4);
    for (const rec &r : recs) {
        put(b, r.type, w);
        put(b, (uint32_t)r.value.size(), w);
        b.insert(b.end(), r.value.begin(), r.value.end());
    }
    return b;
}
}  // namespace

bytes tlv16(const std::vector<rec> &recs) { return tlv(recs, 2); }
bytes tlv32(const std::vector<rec> &recs) { return tlv(recs, 4); }
bytes be32(uint32_t v)
{
    bytes b;
    put(b, v, 4);
    return b;
}
bytes str0(const std::string &s)
{
    bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

bytes oid(uint8_t type, uint32_t sap, uint32_t id, uint8_t user_type)
{
    return tlv16({{27, {0, user_type, 0, type}}, {28, be32(sap)}, {11, be32(id)}});
}
// Differs from the numeric form in the third byte of record 27, which is 1, and in an id written
// as bare characters without a NUL.
bytes oid_str(uint8_t type, uint32_t sap, const std::string &id, uint8_t user_type)
{
    return tlv16({{27, {0, user_type, 1, type}}, {28, be32(sap)}, {11, bytes(id.begin(), id.end())}});
}
bytes blob(uint32_t sap, const bytes &data) { return tlv32({{2, be32(sap)}, {13, data}}); }
// Record 20 announces the number of blobs and one record 21 follows for each; an empty list still
// gives the count record with 0.
bytes app_info(const std::vector<bytes> &blobs)
{
    std::vector<rec> r = {{20, be32((uint32_t)blobs.size())}};
    for (const bytes &b : blobs)
        r.push_back({21, b});
    return tlv32(r);
}
bytes profile(const std::string &name, uint32_t pp_id, const std::vector<bytes> &blobs)
{
    return tlv32({{22, str0(name)}, {3, be32(pp_id)}, {23, app_info(blobs)}});
}
bytes intf(uint32_t if_index, const std::vector<bytes> &blobs)
{
    return tlv32({{3, be32(if_index)}, {23, app_info(blobs)}});
}
bytes alias_item(uint8_t alias_type, const std::string &alias) { return tlv16({{3, {alias_type}}, {2, str0(alias)}}); }
bytes switch_info(const std::string &uuid, const std::string &name, const std::string &alias)
{
    return tlv16({{319, str0(uuid)}, {320, str0(name)}, {321, str0(alias)}});
}
// The outer records are 32-bit TLVs while the object id inside record 7 is a 16-bit one. Empty
// data still gives a record 24, of length 0.
bytes op(uint8_t cmd, const bytes &oid_tlv, const bytes &md5, const bytes &data)
{
    return tlv32({{6, {cmd}}, {7, oid_tlv}, {19, md5}, {24, data}});
}
// A negative count stands for the real number of operations; another value lets a test announce a
// number that differs from the records that follow.
bytes update(const std::vector<bytes> &ops, int count)
{
    std::vector<rec> r = {{25, be32(count < 0 ? (uint32_t)ops.size() : (uint32_t)count)}};
    for (const bytes &o : ops)
        r.push_back({26, o});
    return tlv32(r);
}
bytes sync_req(const bytes &oid_tlv, uint32_t max) { return tlv16({{7, oid_tlv}, {16, be32(max)}}); }
bytes md5_of(uint8_t seed)
{
    bytes b;
    for (int i = 0; i < 16; i++)
        b.push_back((uint8_t)(seed + i));
    return b;
}

std::vector<rec> untlv16(const bytes &b)
{
    std::vector<rec> out;
    if (b.size() < 4)
        return out;
    uint32_t n = u32(b);
    size_t at = 4;
    // The announced count is not relied on alone: reading also ends when no full 4-byte record
    // header is left, or when a value would run past the end. Records read before that point are
    // kept.
    for (uint32_t i = 0; i < n && at + 4 <= b.size(); i++) {
        uint32_t t = (uint32_t)b[at] << 8 | b[at + 1], l = (uint32_t)b[at + 2] << 8 | b[at + 3];
        at += 4;
        if (at + l > b.size())
            break;
        out.push_back({t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l))});
        at += l;
    }
    return out;
}
uint32_t u32(const bytes &b) { return b.size() < 4 ? 0 : (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]; }

}  // namespace cdmt

using namespace cdmt;

void CdmTest::SetUp()
{
    FwTest::SetUp();
    ASSERT_EQ(qk_int32_list_init(), 0);
    ASSERT_EQ(qk_char_list_init(), 0);
    ASSERT_EQ(qk_cdm_agent_init(), 0);
    // What the agent's start sent or called is dropped, so a test counts just its own traffic.
    dpadbl::dp().calls.clear();
    fwt::sends().clear();
}

void CdmTest::TearDown()
{
    qk_cdm_agent_exit();
    qk_char_list_exit();
    qk_int32_list_exit();
    FwTest::TearDown();
}

std::vector<bytes> CdmTest::deliver(uint32_t opcode, const bytes &payload)
{
    fwt::sends().clear();
    // A frame as reassembly hands it over, large enough for the message.
    bytes msg = fwt::hzq(opcode, 0x11, payload);
    // A message too large for the usual receive buffer gets a buffer of its own size, so the copy
    // below stays within it.
    uint32_t size = std::max<uint32_t>(DPA_AIPC_RX_BUF, (uint32_t)(AIPC_FRAME_DATA_OFF + msg.size()));
    qk_upacket_t *p = qk_alloc_upacket();
    p->pkt = qk_platform_alloc_packet(size);
    p->bufsize = size;
    memset(p->pkt, 0xAA, 6);
    memcpy(p->pkt + 6, fwt::SUP_MAC, 6);
    memcpy(p->pkt + AIPC_FRAME_DATA_OFF, msg.data(), msg.size());
    p->start = p->mac = p->pkt;
    // The current position is at the message, whereas start and mac stay at the frame's beginning
    // and length counts the frame from there.
    p->cur = p->pkt + AIPC_FRAME_DATA_OFF;
    p->length = (int32_t)(AIPC_FRAME_DATA_OFF + msg.size());
    p->dev = aipc_physical_dev;
    qk_hzq_req_t req = fwt::req_of(p);
    qk_agent_process_msg(&req);
    std::vector<bytes> out;
    // Drops the first 44 bytes of each recorded message, leaving the payload; a recorded message
    // must be at least that long.
    for (const fwt::sent &s : fwt::sends())
        out.emplace_back(s.msg.begin() + 44, s.msg.end());
    return out;
}

std::vector<answer> CdmTest::update(const std::vector<bytes> &ops)
{
    std::vector<answer> out;
    // The qualified name is needed because the member update hides the builder of the same name.
    // Anything but exactly one answer gives an empty result.
    std::vector<bytes> got = deliver(HZQ_OPC_CDM_CONFIG_UPDATE, cdmt::update(ops));
    if (got.size() != 1)
        return out;
    for (const rec &r : untlv16(got[0])) {
        if (r.type != 15)
            continue;
        // A field that the answer does not carry keeps its 0 or stays empty.
        answer a = {0, {}, 0};
        for (const rec &f : untlv16(r.value)) {
            if (f.type == 6 && f.value.size() == 1)
                a.cmd = f.value[0];
            else if (f.type == 7)
                a.oid = f.value;
            else if (f.type == 3)
                a.status = u32(f.value);
        }
        out.push_back(a);
    }
    return out;
}

std::vector<sync_desc> CdmTest::sync(const bytes &oid_tlv, uint32_t max, int *more)
{
    std::vector<sync_desc> out;
    *more = -1;
    std::vector<bytes> got = deliver(HZQ_OPC_CDM_SYNC, sync_req(oid_tlv, max));
    if (got.size() != 1)
        return out;
    *more = 0;
    for (const rec &r : untlv16(got[0])) {
        if (r.type == 30 && r.value.size() == 1)
            *more = r.value[0];
        if (r.type != 18)
            continue;
        sync_desc d = {};
        for (const rec &f : untlv16(r.value)) {
            if (f.type == 19)
                d.md5 = f.value;
            if (f.type != 7)
                continue;
            // The object id is a TLV array within the descriptor's record 7, so it takes a third
            // level of decoding. Its id is kept as bytes: a numeric 5 reads as 00 00 00 05.
            for (const rec &o : untlv16(f.value)) {
                if (o.type == 27 && o.value.size() == 4) {
                    d.user_type = o.value[1];
                    d.flags = o.value[2];
                    d.type = o.value[3];
                } else if (o.type == 28) {
                    d.sap = u32(o.value);
                } else if (o.type == 11) {
                    d.id = o.value;
                }
            }
        }
        out.push_back(d);
    }
    return out;
}

std::string CdmTest::fifo(int (*cmd)(char *))
{
    // The command prints at the shared pointer and moves it on; the distance from the buffer's
    // start is the length of the text. The pointer is set back to null afterwards.
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    cmd(nullptr);
    std::string out(hsw_rcli_buffer, (size_t)(hsw_rcli_buffer_ptr - hsw_rcli_buffer));
    hsw_rcli_buffer_ptr = nullptr;
    return out;
}
