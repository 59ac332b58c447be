// The supervisor-mode attach exchange on the recording call channel and the
// recorded HZQ sends: attach notifications, the retry batches, the
// supervisor's acknowledgements, the connection events, the get-info paging
// and attach updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <hsw/qk_cfg_dp.h>

#include "codec/vim_msgs.h"
#include "qk_agent.h"
#include "qk_hzq.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_upacket.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "tlvu.h"

#include "pa_env.h"

using namespace fwt;

namespace {

struct message {
    uint32_t opcode, daddr, dsap;
    bool response;
    bytes payload;
};

std::vector<message> sent_of(uint32_t opcode = 0)
{
    std::vector<message> out;
    for (const fwt::sent &s : sends()) {
        message m{be32(s.msg, 20), s.daddr, be32(s.msg, 12), (be32(s.msg, 28) & 0x80000000u) != 0,
                  bytes(s.msg.begin() + QK_HZQ_HDR_SIZE, s.msg.end())};
        if (!opcode || m.opcode == opcode)
            out.push_back(m);
    }
    return out;
}

// A decoded payload of the catalogue, freed with the engine.
template <typename T, int (*TO_STRUCT)(T **, const void *, int, int)>
struct decoded {
    T *p = nullptr;
    explicit decoded(const bytes &b) { EXPECT_EQ(TO_STRUCT(&p, b.data(), (int)b.size(), 0), 0); }
    ~decoded()
    {
        if (p)
            tlvu_free(p);
    }
    T *operator->() { return p; }
};

// The hand-written attach-pending decoder.
struct attach_notify {
    std::vector<uint8_t> room;
    vim_hsw_attach_pending_notify_pld_t *p = nullptr;
    explicit attach_notify(const bytes &b)
    {
        int sz = vim_hsw_attach_pending_notify_pld_get_struct_sz(b.data(), (uint32_t)b.size());
        EXPECT_GT(sz, 0);
        room.assign(sz > 0 ? sz : 8, 0);
        p = reinterpret_cast<vim_hsw_attach_pending_notify_pld_t *>(room.data());
        EXPECT_EQ(vim_hsw_attach_pending_notify_pld_to_struct(p, b.data(), (uint32_t)b.size()), 0);
    }
};

// A request body from a zeroed structure of the catalogue.
template <typename T, int (*TO_TLV)(const T *, void **, uint32_t *, uint32_t, uint32_t *, int)>
bytes encode(const T *s)
{
    void *out = nullptr;
    uint32_t room = 0, len = 0;
    EXPECT_EQ(TO_TLV(s, &out, &room, 0, &len, 0), 0);
    bytes b((uint8_t *)out, (uint8_t *)out + len);
    tlvu_free(out);
    return b;
}

struct ack_entry {
    uint32_t if_index, veth, cookie;
    uint16_t options = 0;
};

bytes att_ack(const std::vector<ack_entry> &es, uint32_t count_override = UINT32_MAX)
{
    std::vector<uint8_t> room(sizeof(vim_hsw_att_ack2_req_pld_t) + es.size() * sizeof(vim_hsw_att_ack2_req_info_t));
    auto *r = reinterpret_cast<vim_hsw_att_ack2_req_pld_t *>(room.data());
    r->count = count_override == UINT32_MAX ? (uint32_t)es.size() : count_override;
    for (size_t i = 0; i < es.size(); i++) {
        r->entries[i].if_index = es[i].if_index;
        r->entries[i].veth_if_index = es[i].veth;
        r->entries[i].cookie = es[i].cookie;
        r->entries[i].options = es[i].options;
    }
    uint32_t n = r->count;
    r->count = (uint32_t)es.size();
    bytes b = encode<vim_hsw_att_ack2_req_pld_t, vim_hsw_att_ack2_req_pld_to_tlv>(r);
    if (n != es.size()) {
        // TLV 18 is the first record: its 4-byte value follows the 4-byte header.
        b[4] = (uint8_t)(n >> 24), b[5] = (uint8_t)(n >> 16), b[6] = (uint8_t)(n >> 8), b[7] = (uint8_t)n;
    }
    return b;
}

bytes det_ack(uint32_t if_index, uint32_t veth, uint32_t cookie)
{
    std::vector<uint8_t> room(sizeof(vim_hsw_det_ack2_req_pld_t) + sizeof(vim_hsw_det_ack2_req_info_t));
    auto *r = reinterpret_cast<vim_hsw_det_ack2_req_pld_t *>(room.data());
    r->count = 1;
    r->entries[0] = {if_index, veth, cookie};
    return encode<vim_hsw_det_ack2_req_pld_t, vim_hsw_det_ack2_req_pld_to_tlv>(r);
}

bytes get_info(uint8_t max, uint16_t slot, uint32_t after)
{
    vim_hsw_attach_pending_get_info_req_pld_t r{};
    r.max_records = max;
    r.slot = slot;
    r.if_index = after;
    return encode<vim_hsw_attach_pending_get_info_req_pld_t, vim_hsw_attach_pending_get_info_req_pld_to_tlv>(&r);
}

using handler = int (*)(qk_hzq_req_t *, uint32_t, void *, uint32_t);

// A MAC's two words as the connection events take them.
uint32_t mac_first(const uint8_t *m) { return m[0] | m[1] << 8 | m[2] << 16 | (uint32_t)m[3] << 24; }
uint32_t mac_second(const uint8_t *m) { return m[4] | m[5] << 8; }

// Delivers a request to a handler as the framework does: its result.
int deliver(handler h, uint32_t opcode, const bytes &payload)
{
    qk_hzq_req_t req = req_of(rx_frame(hzq(opcode, 0x21, payload)));
    bytes copy = payload;
    int rc = h(&req, opcode, copy.data(), (uint32_t)copy.size());
    qk_dpa_hzq_drop(0, &req);
    return rc;
}

class PaAttach : public PaTest {
protected:
    void SetUp() override
    {
        PaTest::SetUp();
        ASSERT_TRUE(start());
        ASSERT_NE(cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE), nullptr);
        dpadbl::dp().calls.clear();
        sends().clear();
    }
    void TearDown() override
    {
        if (qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED)
            qk_portagent_cpm_disconnected(mac_first(SUP_MAC), mac_second(SUP_MAC));
        PaTest::TearDown();
    }
    // The supervisor online, its sync delay over.
    void connect(uint32_t slot = 5)
    {
        uint32_t hi = SUP_MAC[0] | SUP_MAC[1] << 8 | SUP_MAC[2] << 16 | (uint32_t)SUP_MAC[3] << 24;
        uint32_t lo = SUP_MAC[4] | SUP_MAC[5] << 8;
        qk_portagent_cpm_connected(hi, lo, SUP_NODE, slot);
        cpm_sync_state_cntr = 0;
    }
    // A vNIC's attach notification through the handler: its record.
    qk_attach_info *vnic_attach(uint16_t port, const std::string &uuid = "vm-uuid-1")
    {
        qk_attach_notify_t n = pat::vnic(uuid);
        n.port_index = port;
        n.mac[5] = (uint8_t)port;
        qk_port_process_attach_notify(&n);
        return qk_port_get_attach(pat::lveth(port));
    }
    void vnic_detach(uint16_t port, const std::string &uuid = "vm-uuid-1")
    {
        qk_attach_notify_t n = pat::vnic(uuid);
        n.attach_op = QK_ATTACH_OP_DETACH_VM;
        n.attached = 0;
        n.port_index = port;
        n.mac[5] = (uint8_t)port;
        qk_port_process_attach_notify(&n);
    }
};

}  // namespace

// A vNIC's attach writes its identity into the data path (interface index,
// VM UUID, name), makes one queued record and announces it to the
// supervisor's VIM component; the same notification again makes neither a
// second record nor a second message.
TEST_F(PaAttach, AnAttachIsWrittenToTheDataPathRecordedAndAnnouncedOnce)
{
    connect();
    qk_attach_info *r = vnic_attach(3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags & (QK_ATT_INFO_FLAG_DESIRED_ACTIVE | QK_ATT_INFO_FLAG_QUEUED | QK_ATT_INFO_FLAG_RETRY_QUEUED |
                          QK_ATT_INFO_FLAG_NOTIFY_SENT | QK_ATT_INFO_FLAG_LOCAL_UP),
              QK_ATT_INFO_FLAG_DESIRED_ACTIVE | QK_ATT_INFO_FLAG_QUEUED | QK_ATT_INFO_FLAG_RETRY_QUEUED |
                  QK_ATT_INFO_FLAG_NOTIFY_SENT | QK_ATT_INFO_FLAG_LOCAL_UP);
    EXPECT_NE(attach_retry_timer, 0u);

    std::vector<dpadbl::call> c28 = dpadbl::calls_of(28), c577 = dpadbl::calls_of(577), c527 = dpadbl::calls_of(527);
    ASSERT_EQ(c28.size(), 1u);
    EXPECT_EQ(c28[0].key, 53u);
    uint32_t idx = 0;
    memcpy(&idx, c28[0].in.data(), 4);
    EXPECT_EQ(idx, pat::lveth(3));
    ASSERT_EQ(c577.size(), 1u);
    EXPECT_EQ(c577[0].key, 53u);
    EXPECT_EQ(std::string((const char *)c577[0].in.data()), "vm-uuid-1");
    ASSERT_EQ(c527.size(), 1u);
    EXPECT_EQ(std::string((const char *)c527[0].in.data()), r->short_name);

    std::vector<message> m = sent_of(141332);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].daddr, SUP_NODE);
    EXPECT_EQ(m[0].dsap, 403u);
    attach_notify a(m[0].payload);
    ASSERT_EQ(a.p->count, 1u);
    const vim_hsw_attach_pending_info_t &e = a.p->entries[0];
    EXPECT_EQ(e.cookie, r->cookie);
    EXPECT_EQ(e.if_index, pat::lveth(3));
    EXPECT_STREQ(e.vm_uuid, "vm-uuid-1");
    EXPECT_STREQ(e.profile_alias, "pg-web");
    EXPECT_EQ(e.ds_port_num, 17u);
    EXPECT_EQ(e.mac[5], 3);
    EXPECT_EQ(e.flags & 0x1, 0x1) << "a new attach";

    sends().clear();
    EXPECT_EQ(vnic_attach(3), r);
    EXPECT_EQ(attach_list_num, 1u);
    EXPECT_TRUE(sent_of(141332).empty());
}

// A duplicate attach brings the port up again (here without a profile: down,
// waiting for it); without automatic set-up a new vEth waits down for its
// authorisation and its duplicate changes nothing.
TEST_F(PaAttach, ADuplicateAttachBringsThePortUpAgainAndWithoutAutoSetupANewPortWaitsDown)
{
    connect();
    qk_attach_info *r = vnic_attach(3);
    ASSERT_NE(r, nullptr);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(vnic_attach(3), r);
    std::vector<dpadbl::call> s = dpadbl::calls_of(795);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].key, 53u);
    EXPECT_EQ(s[0].in, (dpadbl::bytes{2, 0, 229, 0, 0, 0}));

    uint32_t glb = vim_glb_cfg;
    vim_glb_cfg &= ~QK_VIM_GLB_AUTO_SETUP;
    dpadbl::dp().calls.clear();
    qk_attach_info *q = vnic_attach(4, "vm-uuid-2");
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(q->flags & QK_ATT_INFO_FLAG_LOCAL_UP);
    s = dpadbl::calls_of(795);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].key, 54u);
    EXPECT_EQ(s[0].in, (dpadbl::bytes{2, 0, 147, 0, 0, 0}));
    dpadbl::dp().calls.clear();
    EXPECT_EQ(vnic_attach(4, "vm-uuid-2"), q);
    EXPECT_TRUE(dpadbl::calls_of(795).empty());
    vim_glb_cfg = glb;
}

// The attach data of a vmnic carries its number as port_num; an unknown port
// type carries 255.
TEST_F(PaAttach, AVmnicKeepsItsNumberAndAnUnknownPortTypeGets255)
{
    qk_attach_notify_t n = pat::vnic();
    n.conn_type = QK_ATT_PORT_VMNIC;
    n.port_index = 2;
    n.nic_num = 0;
    qk_port_process_attach_notify(&n);
    qk_attach_info *u = qk_port_get_attach(pat::eth(2));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->att_data->port_num, 2);
    n = pat::vnic("vm-uuid-9");
    n.conn_type = 9;
    n.port_index = 5;
    n.nic_num = 1;
    qk_port_process_attach_notify(&n);
    qk_attach_info *o = qk_port_get_attach(pat::lveth(5));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->att_data->port_num, 255);
}

// Before the supervisor is online nothing is sent and nothing waits on the
// retry list; during the sync delay the attach waits there.
TEST_F(PaAttach, NothingGoesOutWithoutASupervisorOrDuringTheSyncDelay)
{
    qk_attach_info *r = vnic_attach(1);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(sends().empty());
    EXPECT_FALSE(r->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED);

    connect();
    cpm_sync_state_cntr = QK_CPM_SYNC_TICKS_CONNECT;
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED) << "the connection queues what is owed";
    qk_attach_info *r2 = vnic_attach(2);
    EXPECT_TRUE(r2->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED);
    for (int i = 0; i < QK_CPM_SYNC_TICKS_CONNECT; i++)
        qk_port_attach_retry_timer_hdlr(nullptr);
    EXPECT_TRUE(sends().empty());
    qk_port_attach_retry_timer_hdlr(nullptr);
    std::vector<message> m = sent_of(141332);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(attach_notify(m[0].payload).p->count, 2u);
}

// 40 owed attaches leave as 32 + 8; the next tick sends none (the sent mark
// is cleared), the one after all 40 again.
TEST_F(PaAttach, OwedAttachesGoOutInBatchesEverySecondTick)
{
    for (uint16_t p = 0; p < 40; p++)
        ASSERT_NE(vnic_attach(p), nullptr);
    connect();
    auto tick = [] {
        sends().clear();
        qk_port_attach_retry_timer_hdlr(nullptr);
        std::vector<uint32_t> counts;
        for (const message &m : sent_of(141332))
            counts.push_back(attach_notify(m.payload).p->count);
        return counts;
    };
    EXPECT_EQ(tick(), (std::vector<uint32_t>{32, 8}));
    EXPECT_EQ(tick(), (std::vector<uint32_t>{}));
    EXPECT_EQ(tick(), (std::vector<uint32_t>{32, 8}));
    EXPECT_EQ(attach_retry_list_num, 40u);
}

// The attach ack: status 0 binds the vEth (op 144) and sets op 283, marks
// the record attached and takes it off the retry list; a duplicate changes
// no flag; a wrong cookie answers 0x418f0028 and announces the port again;
// an unknown interface answers 0x418f000c; vEth index 0 sets no op 283.
TEST_F(PaAttach, TheAttachAckCompletesTheAttachAndAnswersEachEntry)
{
    connect();
    qk_attach_info *a = vnic_attach(4);
    qk_attach_info *b = vnic_attach(5);
    ASSERT_TRUE(a && b);
    uint32_t va = pat::veth(4100);
    sends().clear();
    dpadbl::dp().calls.clear();
    ASSERT_EQ(deliver(qk_port_att_ack_handler, 141347,
                      att_ack({{a->if_index, va, a->cookie}, {b->if_index, 0, b->cookie + 7}, {pat::lveth(9), 0, 1}})),
              0);
    std::vector<message> rsp = sent_of(141347);
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_TRUE(rsp[0].response);
    {
        decoded<vim_hsw_att_ack2_rsp_pld_t, vim_hsw_att_ack2_rsp_pld_to_struct> d(rsp[0].payload);
        ASSERT_EQ(d->count, 3u);
        EXPECT_EQ(d->entries[0].status, 0u);
        EXPECT_EQ(d->entries[0].cookie, a->cookie);
        EXPECT_EQ(d->entries[1].status, VIM_STATUS_WRONG_COOKIE);
        EXPECT_EQ(d->entries[2].status, VIM_STATUS_NO_RECORD);
    }
    EXPECT_EQ(a->flags & (QK_ATT_INFO_FLAG_CPM_ATTACHED | QK_ATT_INFO_FLAG_NEW | QK_ATT_INFO_FLAG_RETRY_QUEUED),
              QK_ATT_INFO_FLAG_CPM_ATTACHED);
    EXPECT_EQ(a->veth_if_index, va);
    std::vector<dpadbl::call> c144 = dpadbl::calls_of(144), c283 = dpadbl::calls_of(283);
    ASSERT_EQ(c144.size(), 1u);
    EXPECT_EQ(c144[0].key, va);
    ASSERT_EQ(c283.size(), 1u);
    EXPECT_EQ(c283[0].key, 54u);
    EXPECT_FALSE(b->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED);
    std::vector<message> again = sent_of(141332);
    ASSERT_EQ(again.size(), 1u) << "the wrong cookie's port is announced again";
    EXPECT_EQ(attach_notify(again[0].payload).p->entries[0].if_index, b->if_index);

    // A duplicate: answered with status 0, flags as they were.
    uint32_t flags = a->flags;
    sends().clear();
    deliver(qk_port_att_ack_handler, 141347, att_ack({{a->if_index, va, a->cookie}}));
    EXPECT_EQ(a->flags, flags);
    ASSERT_EQ(sent_of(141347).size(), 1u);

    // vEth index 0: attached without op 283; the signature is all zero.
    dpadbl::dp().calls.clear();
    sends().clear();
    deliver(qk_port_att_ack_handler, 141347, att_ack({{b->if_index, 0, b->cookie}}));
    EXPECT_TRUE(b->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED);
    EXPECT_TRUE(dpadbl::calls_of(283).empty());
    decoded<vim_hsw_att_ack2_rsp_pld_t, vim_hsw_att_ack2_rsp_pld_to_struct> d(sent_of(141347).at(0).payload);
    EXPECT_EQ(std::vector<uint8_t>(d->entries[0].md5, d->entries[0].md5 + 16), std::vector<uint8_t>(16, 0));
}

// The entry's options: 0x1 clears the counters (status "cleared" only when
// the clear is done), 0x2 hands rates back to a vEth's counters and is
// ignored on an Ethernet port, 0x4 is echoed even for an unknown port. Each
// logged line ends its line.
TEST_F(PaAttach, TheAckOptionsClearCountersHandBackRatesAndAreEchoed)
{
    connect();
    qk_attach_info *v = vnic_attach(4);
    qk_attach_info *e = qk_create_attach_info(pat::eth(2), nullptr, nullptr);
    ASSERT_TRUE(v && e);
    qk_port_queue_attach(e);
    e->cookie = 77;
    sends().clear();
    dpadbl::dp().calls.clear();
    auto acked = [&](std::vector<ack_entry> es, uint64_t rate = 0) {
        std::vector<uint8_t> room(sizeof(vim_hsw_att_ack2_req_pld_t) + es.size() * sizeof(vim_hsw_att_ack2_req_info_t));
        auto *r = reinterpret_cast<vim_hsw_att_ack2_req_pld_t *>(room.data());
        r->count = (uint32_t)es.size();
        for (size_t i = 0; i < es.size(); i++) {
            r->entries[i].if_index = es[i].if_index;
            r->entries[i].veth_if_index = es[i].veth;
            r->entries[i].cookie = es[i].cookie;
            r->entries[i].options = es[i].options;
            r->entries[i].rx_byte_rate = rate + 1;
            r->entries[i].rx_pkt_rate = rate + 2;
            r->entries[i].tx_byte_rate = rate + 3;
            r->entries[i].tx_pkt_rate = rate + 4;
        }
        sends().clear();
        EXPECT_EQ(deliver(qk_port_att_ack_handler, 141347,
                          encode<vim_hsw_att_ack2_req_pld_t, vim_hsw_att_ack2_req_pld_to_tlv>(r)),
                  0);
        std::vector<message> m = sent_of(141347);
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? bytes{} : m[0].payload;
    };
    uint32_t file = qk_debug_log_file, flags = qk_debug_print_qkportagent;
    qk_debug_log_file = 1;
    qk_debug_print_qkportagent = 0xFF;
    testing::internal::CaptureStdout();
    bytes first = acked({{v->if_index, pat::veth(4100), v->cookie, 0x1 | 0x2 | 0x4},
                         {e->if_index, 0, e->cookie, 0x2},
                         {pat::lveth(9), 0, 1, 0x4}},
                        50);
    std::string out = testing::internal::GetCapturedStdout();
    qk_debug_log_file = file;
    qk_debug_print_qkportagent = flags;
    {
        decoded<vim_hsw_att_ack2_rsp_pld_t, vim_hsw_att_ack2_rsp_pld_to_struct> d(first);
        ASSERT_EQ(d->count, 3u);
        EXPECT_EQ(d->entries[0].status, 0x418f000du) << "cleared";
        EXPECT_EQ(d->entries[0].flags & 0x4, 0x4u);
        EXPECT_EQ(d->entries[0].stats.rx_byte_rate, 51u) << "100 x the rate, divided again";
        EXPECT_EQ(d->entries[0].stats.rx_pkt_rate, 52u);
        EXPECT_EQ(d->entries[0].stats.tx_byte_rate, 53u);
        EXPECT_EQ(d->entries[0].stats.tx_pkt_rate, 54u);
        EXPECT_EQ(d->entries[1].stats.rx_byte_rate, 0u) << "no rates on an Ethernet port";
        EXPECT_EQ(d->entries[1].flags & 0x4, 0u);
        EXPECT_EQ(d->entries[2].status, VIM_STATUS_NO_RECORD);
        EXPECT_EQ(d->entries[2].flags & 0x4, 0x4u) << "echoed for an unknown port";
    }
    std::vector<dpadbl::call> c315 = dpadbl::calls_of(315);
    ASSERT_EQ(c315.size(), 1u) << "the rates go to the vEth only";
    EXPECT_EQ(c315[0].key, 54u);
    uint64_t put = 0;
    memcpy(&put, c315[0].in.data() + 96, 8);
    EXPECT_EQ(put, 5100u);
    EXPECT_EQ(dpadbl::calls_of(47).size(), 1u);
    for (const char *line : {"Rcvd attach ack for", "DPA_INTERNAL_ERR qk_port_attach_ack_handler: No attach info"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    size_t at = 0, lines = 0;
    while ((at = out.find("qk_port_attach_ack_handler: MD5 for if_index", at)) != std::string::npos)
        lines++, at = out.find('\n', at);
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_NE(out.find("No attach info for ifindex " + [] {
        char h[16];
        snprintf(h, sizeof h, "%x\n", pat::lveth(9));
        return std::string(h);
    }()), std::string::npos) << "each line ends: " << out;

    // A clear the data path refuses leaves the status at 0.
    dpadbl::dp().fail[47] = 1;
    decoded<vim_hsw_att_ack2_rsp_pld_t, vim_hsw_att_ack2_rsp_pld_to_struct> d(
        acked({{v->if_index, pat::veth(4100), v->cookie, 0x1}}));
    EXPECT_EQ(d->entries[0].status, 0u);
    dpadbl::dp().fail.erase(47);
}

// A vEth whose policy comes from the supervisor adopts the ack's GUIDs and is
// brought up again on them; the same GUIDs again change nothing and bring
// nothing up. The answer carries the data path's port state.
TEST_F(PaAttach, ASupervisorPolicyIsAdoptedOnceAndTheStateAnswered)
{
    connect();
    qk_attach_notify_t n = pat::vnic();
    n.port_index = 4;
    n.flags |= 0x1;
    qk_port_process_attach_notify(&n);
    qk_attach_info *r = qk_port_get_attach(pat::lveth(4));
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->flags & QK_ATT_INFO_FLAG_NO_ALIAS);
    r->flags |= QK_ATT_INFO_FLAG_LOCAL_UP;
    dpadbl::dp().out[{794, 54}] = dpadbl::bytes{1, 0, 3, 0, 9, 0};
    auto acked = [&](uint32_t veth) {
        std::vector<uint8_t> room(sizeof(vim_hsw_att_ack2_req_pld_t) + sizeof(vim_hsw_att_ack2_req_info_t));
        auto *q = reinterpret_cast<vim_hsw_att_ack2_req_pld_t *>(room.data());
        q->count = 1;
        q->entries[0].if_index = r->if_index;
        q->entries[0].veth_if_index = veth;
        q->entries[0].cookie = r->cookie;
        strncpy(q->entries[0].pp_guid, "pp-guid-sup", sizeof q->entries[0].pp_guid);
        strncpy(q->entries[0].network_guid, "nw-guid-sup", sizeof q->entries[0].network_guid);
        sends().clear();
        dpadbl::dp().calls.clear();
        EXPECT_EQ(deliver(qk_port_att_ack_handler, 141347,
                          encode<vim_hsw_att_ack2_req_pld_t, vim_hsw_att_ack2_req_pld_to_tlv>(q)),
                  0);
        std::vector<message> m = sent_of(141347);
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? bytes{} : m[0].payload;
    };
    auto bring_ups = [] {
        size_t k = 0;
        for (const dpadbl::call &c : dpadbl::calls_of(795))
            k += c.key == 54;
        return k;
    };
    {
        decoded<vim_hsw_att_ack2_rsp_pld_t, vim_hsw_att_ack2_rsp_pld_to_struct> d(acked(pat::veth(4100)));
        EXPECT_EQ(d->entries[0].port_state, 1u);
        EXPECT_EQ(d->entries[0].reason, 3u);
        EXPECT_EQ(d->entries[0].errdis_event, 9u);
    }
    EXPECT_STREQ(r->att_data->pp_guid, "pp-guid-sup");
    EXPECT_STREQ(r->att_data->network_guid, "nw-guid-sup");
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_LOCAL_UP);
    EXPECT_EQ(bring_ups(), 1u) << "brought up again on the adopted policy";
    const qk_attach_data_t *kept = r->att_data;
    acked(pat::veth(4100));
    EXPECT_EQ(r->att_data, kept);
    EXPECT_EQ(bring_ups(), 0u) << "the same policy: no new bring-up";
}

// Bad requests: another opcode, an undecodable payload and a count above the
// entries sent get no answer and change no record.
TEST_F(PaAttach, BadAcknowledgementsGetNoAnswerAndChangeNothing)
{
    connect();
    qk_attach_info *a = vnic_attach(4);
    uint32_t flags = a->flags;
    sends().clear();
    bytes good = att_ack({{a->if_index, pat::veth(4100), a->cookie}});
    uint32_t file = qk_debug_log_file;
    qk_debug_log_file = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(deliver(qk_port_att_ack_handler, 141348, good), -1);
    EXPECT_EQ(deliver(qk_port_att_ack_handler, 141347, bytes{0, 18, 0, 9, 1}), -1);
    std::string out = testing::internal::GetCapturedStdout();
    qk_debug_log_file = file;
    for (const char *line : {"DPA_OPCODE_ERR qk_port_att_ack_handler: Unexpected opcode[141348]\n",
                             "DPA_INTERNAL_ERR qk_port_att_ack_handler: Payload to struct returned error\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // Bodies too short for the count word: the decoder is not asked.
    const std::pair<handler, uint32_t> acks[] = {{qk_port_att_ack_handler, 141347},
                                                 {qk_port_det_ack_handler, 141348},
                                                 {qk_port_att_update_ack_handler, 141346},
                                                 {qk_port_status_update_ack_handler, 141351}};
    for (auto [h, op] : acks) {
        EXPECT_EQ(deliver(h, op, bytes{0, 0}), -1) << op;
        EXPECT_EQ(deliver(h, op, bytes{0, 0, 0}), -1) << op;
    }
    EXPECT_EQ(deliver(qk_port_att_ack_handler, 141347, att_ack({{a->if_index, pat::veth(4100), a->cookie}}, 3)), -1);
    EXPECT_EQ(deliver(qk_port_det_ack_handler, 141347, det_ack(a->if_index, 0, a->cookie)), -1);
    EXPECT_EQ(deliver(qk_port_att_update_ack_handler, 141347, good), -1);
    EXPECT_EQ(deliver(qk_port_status_update_ack_handler, 141347, good), -1);
    EXPECT_EQ(deliver(qk_port_attach_pending_get_info_req_handler, 141347, good), -1);
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(a->flags, flags);
}

// A detach of an acknowledged port sends 141334 to node 0 (every
// supervisor); its ack answers the saved counters, unbinds the vEth and
// frees the record. A detach and a new attach before the ack leave a
// waiting record that takes over when the ack comes; a second detach frees
// only the waiting one.
TEST_F(PaAttach, DetachAndItsAckFreeTheRecordOrHandItToTheWaitingOne)
{
    connect();
    qk_attach_info *a = vnic_attach(6);
    uint32_t va = pat::veth(4102);
    deliver(qk_port_att_ack_handler, 141347, att_ack({{a->if_index, va, a->cookie}}));
    ASSERT_TRUE(a->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED);
    sends().clear();
    vnic_detach(6);
    std::vector<message> d = sent_of(141334);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].daddr, SUP_NODE) << "node 0: every active supervisor";
    EXPECT_EQ(qk_port_get_attach(pat::lveth(6)), a);
    EXPECT_FALSE(a->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE);

    // Attached again before the ack: a waiting record.
    qk_attach_info *w = nullptr;
    qk_attach_notify_t n = pat::vnic("vm-uuid-2");
    n.port_index = 6;
    qk_port_process_attach_notify(&n);
    w = a->pending;
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->flags & QK_ATT_INFO_FLAG_PENDING_ATTACH);
    // A second detach frees the waiting record only.
    vnic_detach(6, "vm-uuid-2");
    EXPECT_EQ(a->pending, nullptr);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(6)), a);
    qk_port_process_attach_notify(&n);
    w = a->pending;
    ASSERT_NE(w, nullptr);
    uint32_t wcookie = w->cookie;

    uint32_t acookie = a->cookie;
    sends().clear();
    dpadbl::dp().calls.clear();
    deliver(qk_port_det_ack_handler, 141348, det_ack(pat::lveth(6), va, acookie));
    std::vector<message> rsp = sent_of(141348);
    ASSERT_EQ(rsp.size(), 1u);
    decoded<vim_hsw_det_ack2_rsp_pld_t, vim_hsw_det_ack2_rsp_pld_to_struct> r(rsp[0].payload);
    EXPECT_EQ(r->entries[0].status, 0u);
    std::vector<dpadbl::call> c144 = dpadbl::calls_of(144);
    ASSERT_EQ(c144.size(), 1u);
    EXPECT_EQ(c144[0].key, va);
    uint32_t bound = 1;
    memcpy(&bound, c144[0].in.data(), 4);
    EXPECT_EQ(bound, 0u) << "the vEth is unbound";
    qk_attach_info *now = qk_port_get_attach(pat::lveth(6));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->cookie, wcookie) << "the waiting record took over";
    EXPECT_FALSE(now->flags & QK_ATT_INFO_FLAG_PENDING_ATTACH);
    std::vector<message> ann = sent_of(141332);
    ASSERT_EQ(ann.size(), 1u);
    EXPECT_EQ(attach_notify(ann[0].payload).p->entries[0].cookie, wcookie);

    // The ack again: no record with that cookie any more.
    sends().clear();
    deliver(qk_port_det_ack_handler, 141348, det_ack(pat::lveth(6), 0, acookie));
    decoded<vim_hsw_det_ack2_rsp_pld_t, vim_hsw_det_ack2_rsp_pld_to_struct> r2(sent_of(141348).at(0).payload);
    EXPECT_EQ(r2->entries[0].status, VIM_STATUS_WRONG_COOKIE);
}

// A detach ack naming another vEth is refused with the record unchanged; one
// for a port still wanted keeps its record, reports the live counters and
// queues it to owe a fresh attach; the same ack again is a duplicate
// (status 0). A port that went away reports the counters it left with.
TEST_F(PaAttach, DetachAcksOfWantedPortsAndWrongVethsKeepTheRecord)
{
    connect();
    qk_attach_info *a = vnic_attach(4), *b = vnic_attach(5);
    uint32_t va = pat::veth(4100), vb = pat::veth(4101);
    deliver(qk_port_att_ack_handler, 141347, att_ack({{a->if_index, va, a->cookie}, {b->if_index, vb, b->cookie}}));
    ASSERT_TRUE(a->flags & b->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED);
    std::vector<uint8_t> live(QK_ATTACH_PORT_STATS_SIZE, 0);
    uint64_t n = 1234;
    memcpy(live.data(), &n, 8);
    dpadbl::dp().out[{45, 54}] = live;
    dpadbl::dp().out[{45, 55}] = live;
    auto answer = [&](uint32_t if_index, uint32_t veth, uint32_t cookie) {
        sends().clear();
        EXPECT_EQ(deliver(qk_port_det_ack_handler, 141348, det_ack(if_index, veth, cookie)), 0);
        std::vector<message> m = sent_of(141348);
        EXPECT_EQ(m.size(), 1u);
        decoded<vim_hsw_det_ack2_rsp_pld_t, vim_hsw_det_ack2_rsp_pld_to_struct> d(m.at(0).payload);
        return std::make_pair(d->entries[0].status, d->entries[0].stats.rx_pkts);
    };
    uint32_t flags = a->flags;
    EXPECT_EQ(answer(a->if_index, va + 1, a->cookie).first, VIM_STATUS_UNEXPECTED);
    EXPECT_EQ(a->flags, flags);
    EXPECT_EQ(answer(a->if_index, 0, a->cookie + 1).first, VIM_STATUS_WRONG_COOKIE);
    EXPECT_EQ(a->flags, flags);

    qk_port_dequeue_attach_retry(a);
    EXPECT_EQ(answer(a->if_index, va, a->cookie), std::make_pair(0u, (uint64_t)1234));
    EXPECT_EQ(qk_port_get_attach(a->if_index), a);
    const uint32_t seen = QK_ATT_INFO_FLAG_CPM_ATTACHED | QK_ATT_INFO_FLAG_RETRY_QUEUED | QK_ATT_INFO_FLAG_DESIRED_ACTIVE;
    EXPECT_EQ(a->flags & seen, QK_ATT_INFO_FLAG_RETRY_QUEUED | QK_ATT_INFO_FLAG_DESIRED_ACTIVE);
    EXPECT_EQ(qk_port_check_notify_state(a), QK_NOTIFY_ATTACH) << "it owes an attach again";
    uint32_t file = qk_debug_log_file, was = qk_debug_print_qkportagent;
    qk_debug_log_file = 1;
    qk_debug_print_qkportagent = 0xFF;
    testing::internal::CaptureStdout();
    EXPECT_EQ(answer(a->if_index, 0, a->cookie).first, 0u);
    std::string out = testing::internal::GetCapturedStdout();
    qk_debug_log_file = file;
    qk_debug_print_qkportagent = was;
    char want[80];
    snprintf(want, sizeof want, "DPA_IFINDX_ERR Rcvd duplicate detach ack for ifidx %x\n", a->if_index);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_EQ(out.find("ifidx=0x"), std::string::npos) << "a duplicate ends the entry";

    vnic_detach(5);
    n = 99;
    memcpy(b->port_stats, &n, 8);
    uint32_t bi = b->if_index;
    EXPECT_EQ(answer(bi, vb, b->cookie), std::make_pair(0u, (uint64_t)99)) << "the saved counters";
    EXPECT_EQ(qk_port_get_attach(bi), nullptr);
    EXPECT_EQ(answer(bi, vb, 1).first, VIM_STATUS_NO_RECORD);
}

// The connection events keep the supervisor's MAC and node: a second
// "online" is refused by the assertion with the first supervisor kept, a
// switchover moves MAC and destination (the next attach goes to the new
// node), and going offline keeps both.
TEST_F(PaAttach, ConnectionEventsKeepTheSupervisorsMacAndNode)
{
    const uint8_t other[6] = {0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e};
    ASSERT_NE(cpm(other, QK_CPM_CONN_ONLINE, 0x0702), nullptr);
    uint32_t hi = SUP_MAC[0] | SUP_MAC[1] << 8 | SUP_MAC[2] << 16 | (uint32_t)SUP_MAC[3] << 24;
    qk_portagent_cpm_connected(hi, SUP_MAC[4] | SUP_MAC[5] << 8, SUP_NODE, 5);
    EXPECT_EQ(std::vector<uint8_t>(cpm_mac_addr, cpm_mac_addr + 6), std::vector<uint8_t>(SUP_MAC, SUP_MAC + 6));
    EXPECT_EQ(cpm_node_addr, SUP_NODE);
    EXPECT_EQ(cpm_sync_state_cntr, 24u);

    uint32_t before = 0, after = 0;
    qk_agent_get_assert_cnt(&before);
    uint32_t file = qk_debug_log_file, misc = qk_debug_print_misc;
    qk_debug_log_file = 1;
    qk_debug_print_misc |= QKDEBUG_ERROR;
    testing::internal::CaptureStdout();
    cpm_sync_state_cntr = 3;
    qk_portagent_cpm_connected(0x3c211b00, 0x5e4d, 0x0702, 5);
    std::string out = testing::internal::GetCapturedStdout();
    qk_debug_log_file = file;
    qk_debug_print_misc = misc;
    qk_agent_get_assert_cnt(&after);
    EXPECT_EQ(after, before + 1);
    EXPECT_NE(out.find("(qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED) == 0"), std::string::npos) << out;
    EXPECT_EQ(cpm_mac_addr[1], SUP_MAC[1]);
    EXPECT_EQ(cpm_node_addr, SUP_NODE);
    EXPECT_EQ(cpm_sync_state_cntr, 3u);

    cpm_sync_state_cntr = 0;
    qk_update_cpm_att_info_switchover(mac_first(SUP_MAC), mac_second(SUP_MAC), mac_first(other),
                                      mac_second(other));
    EXPECT_EQ(std::vector<uint8_t>(cpm_mac_addr, cpm_mac_addr + 6), std::vector<uint8_t>(other, other + 6));
    EXPECT_EQ(cpm_node_addr, 0x0702u);
    EXPECT_TRUE(qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED);
    sends().clear();
    ASSERT_NE(vnic_attach(4), nullptr);
    std::vector<message> m = sent_of(141332);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].daddr, 0x0702u);

    qk_attach_info *waiting = qk_port_get_attach(pat::lveth(4));
    ASSERT_TRUE(waiting->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED) << "it waits for its ack";
    qk_portagent_cpm_disconnected(mac_first(other), mac_second(other));
    EXPECT_FALSE(qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED);
    EXPECT_FALSE(waiting->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED);
    EXPECT_EQ(attach_retry_list_num, 0u);
    EXPECT_EQ(attach_retry_timer, 0u) << "the last record off the list stops the timer";
    EXPECT_EQ(cpm_mac_addr[5], 0x5e);
    EXPECT_EQ(cpm_node_addr, 0x0702u);
}

// The supervisor away: nothing is sent, records that owed a detach are freed
// and the attached ones owe their attach again; after reconnection the
// get-info paging (TLV 30 = 2) lists each port still on the host once, in
// index order, and ends the sync delay.
TEST_F(PaAttach, AwayAndBackThePortsArePagedAndAnnouncedAgain)
{
    connect();
    qk_attach_info *r[4];
    for (uint16_t p = 0; p < 4; p++) {
        r[p] = vnic_attach(p);
        deliver(qk_port_att_ack_handler, 141347, att_ack({{r[p]->if_index, pat::veth(4200 + p), r[p]->cookie}}));
        ASSERT_TRUE(r[p]->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED);
    }
    vnic_detach(3);
    qk_portagent_cpm_disconnected(mac_first(SUP_MAC), mac_second(SUP_MAC));
    EXPECT_EQ(qk_port_get_attach(pat::lveth(3)), nullptr) << "a record owing a detach is freed";
    EXPECT_EQ(attach_retry_list_num, 0u);
    EXPECT_EQ(attach_retry_timer, 0u);
    sends().clear();
    ASSERT_NE(vnic_attach(7), nullptr);
    vnic_detach(0);
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(qk_port_get_attach(pat::lveth(0)), nullptr);

    uint32_t hi = SUP_MAC[0] | SUP_MAC[1] << 8 | SUP_MAC[2] << 16 | (uint32_t)SUP_MAC[3] << 24;
    qk_portagent_cpm_connected(hi, SUP_MAC[4] | SUP_MAC[5] << 8, SUP_NODE, 5);
    EXPECT_EQ(cpm_sync_state_cntr, 24u);
    EXPECT_EQ(attach_retry_list_num, 3u);

    std::vector<uint32_t> listed;
    uint32_t after = 0;
    for (int page = 0; page < 3; page++) {
        sends().clear();
        ASSERT_EQ(deliver(qk_port_attach_pending_get_info_req_handler, 141336, get_info(2, 5, after)), 0);
        std::vector<message> m = sent_of(141336);
        ASSERT_EQ(m.size(), 1u);
        int sz = vim_hsw_attach_pending_get_info_rsp_pld_get_struct_sz(m[0].payload.data(), (uint32_t)m[0].payload.size());
        ASSERT_GT(sz, 0);
        std::vector<uint8_t> room(sz);
        auto *p = reinterpret_cast<vim_hsw_attach_pending_get_info_rsp_pld_t *>(room.data());
        ASSERT_EQ(vim_hsw_attach_pending_get_info_rsp_pld_to_struct(p, m[0].payload.data(), (uint32_t)m[0].payload.size()), 0);
        EXPECT_EQ(p->slot, 5u);
        for (uint32_t i = 0; i < p->count; i++)
            listed.push_back(p->entries[i].if_index);
        if (!p->more) {
            EXPECT_EQ(cpm_sync_state_cntr, 0u) << "the last page ends the delay";
            break;
        }
        EXPECT_EQ(p->count, 2u);
        EXPECT_EQ(cpm_sync_state_cntr, 6u);
        after = listed.back();
    }
    EXPECT_EQ(listed, (std::vector<uint32_t>{pat::lveth(1), pat::lveth(2), pat::lveth(7)}));
    sends().clear();
    qk_port_attach_retry_timer_hdlr(nullptr);
    std::vector<message> m = sent_of(141332);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(attach_notify(m[0].payload).p->count, 3u);

    // Another slot: answered with this host's slot and no records.
    sends().clear();
    cpm_sync_state_cntr = 9;
    deliver(qk_port_attach_pending_get_info_req_handler, 141336, get_info(2, 6, 0));
    EXPECT_EQ(cpm_sync_state_cntr, 9u);
}

// A new slot at connection rewrites each record's index, its table key and
// the data path's entry.
TEST_F(PaAttach, ANewSlotRewritesTheRecordsIndex)
{
    qk_attach_info *r = vnic_attach(8);
    ASSERT_NE(r, nullptr);
    dpadbl::dp().calls.clear();
    connect(6);
    EXPECT_EQ(r->if_index, pat::lveth(8, 6));
    EXPECT_EQ(qk_port_get_attach(pat::lveth(8, 6)), r);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(8, 5)), nullptr);
    std::vector<dpadbl::call> c28 = dpadbl::calls_of(28);
    ASSERT_EQ(c28.size(), 1u);
    EXPECT_EQ(c28[0].key, 58u);
    uint32_t idx = 0;
    memcpy(&idx, c28[0].in.data(), 4);
    EXPECT_EQ(idx, pat::lveth(8, 6));
}

// An attach update with a new UUID after the attach ack sends 141345 with the
// next update cookie; two before its ack trigger one send, and the ack of the
// first then fails with 0x418f0028 and the update goes out again. Before the
// attach ack an update changes the attach cookie instead.
TEST_F(PaAttach, AttachUpdatesAndTheirAck)
{
    connect();
    qk_attach_info *r = vnic_attach(9);
    uint32_t cookie = r->cookie;
    qk_attach_notify_t u = pat::vnic("vm-uuid-new");
    u.attach_op = QK_ATTACH_OP_UPDATE_VM;
    u.port_index = 9;
    qk_process_attach_update(&u);
    EXPECT_NE(r->cookie, cookie) << "not yet acknowledged: a new attach cookie";
    EXPECT_STREQ(r->att_data->vm_uuid, "vm-uuid-new");
    EXPECT_EQ(r->upd_cookie, 0u);

    deliver(qk_port_att_ack_handler, 141347, att_ack({{r->if_index, pat::veth(4300), r->cookie}}));
    sends().clear();
    u = pat::vnic("vm-uuid-3");
    u.attach_op = QK_ATTACH_OP_UPDATE_VM;
    u.port_index = 9;
    qk_process_attach_update(&u);
    strcpy(u.vm_uuid, "vm-uuid-4");
    qk_process_attach_update(&u);
    EXPECT_EQ(r->upd_cookie, 2u);
    std::vector<message> m = sent_of(141345);
    ASSERT_EQ(m.size(), 1u);
    {
        decoded<vim_hsw_att_update_notify_pld_t, vim_hsw_att_update_notify_pld_to_struct> d(m[0].payload);
        ASSERT_EQ(d->count, 1u);
        EXPECT_EQ(d->entries[0].upd_cookie, 1u);
        EXPECT_STREQ(d->entries[0].vm_uuid, "vm-uuid-3");
    }
    std::vector<uint8_t> room(sizeof(vim_hsw_att_update_ack_req_pld_t) + sizeof(vim_hsw_att_update_ack_req_info_t));
    auto *ack = reinterpret_cast<vim_hsw_att_update_ack_req_pld_t *>(room.data());
    ack->count = 1;
    ack->entries[0] = {r->if_index, r->cookie, 1};
    sends().clear();
    deliver(qk_port_att_update_ack_handler, 141346,
            encode<vim_hsw_att_update_ack_req_pld_t, vim_hsw_att_update_ack_req_pld_to_tlv>(ack));
    {
        decoded<vim_hsw_att_update_ack_rsp_pld_t, vim_hsw_att_update_ack_rsp_pld_to_struct> d(sent_of(141346).at(0).payload);
        EXPECT_EQ(d->entries[0].status, VIM_STATUS_WRONG_COOKIE);
        EXPECT_EQ(d->entries[0].if_index, r->if_index) << "the entry echoes the request's";
        EXPECT_EQ(d->entries[0].cookie, r->cookie);
        EXPECT_EQ(d->entries[0].upd_cookie, 1u);
    }
    ASSERT_EQ(sent_of(141345).size(), 1u) << "sent again";
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_UPDATE_PENDING);
    ack->entries[0].upd_cookie = 2;
    deliver(qk_port_att_update_ack_handler, 141346,
            encode<vim_hsw_att_update_ack_req_pld_t, vim_hsw_att_update_ack_req_pld_to_tlv>(ack));
    EXPECT_FALSE(r->flags & QK_ATT_INFO_FLAG_UPDATE_PENDING);
    EXPECT_FALSE(r->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED);
}

// A change in a port state list sends 141350 for an attached port; an ack
// echoing it clears the pending status, a mismatching one re-queues, a
// rejecting one changes nothing.
TEST_F(PaAttach, PortStatusChangesAndTheirAck)
{
    connect();
    qk_attach_info *r = vnic_attach(10);
    deliver(qk_port_att_ack_handler, 141347, att_ack({{r->if_index, pat::veth(4310), r->cookie}}));
    ASSERT_FALSE(r->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED);
    std::vector<uint8_t> room(sizeof(qk_cfg_apply_rsp_t), 0);
    auto *list = reinterpret_cast<qk_cfg_apply_rsp_t *>(room.data());
    list->count = 1;
    list->status[0] = {60, r->if_index, 2, 7, 255, {}};
    sends().clear();
    qk_portagent_port_status_update(list);
    std::vector<message> m = sent_of(141350);
    ASSERT_EQ(m.size(), 1u);
    {
        decoded<vim_hsw_port_status_update_pld_t, vim_hsw_port_status_update_pld_to_struct> d(m[0].payload);
        ASSERT_EQ(d->count, 1u);
        EXPECT_EQ(d->entries[0].port_state, 2u);
        EXPECT_EQ(d->entries[0].reason, 7u);
    }
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_STATUS_PENDING);
    sends().clear();
    pat::lines().clear();
    qk_portagent_port_status_update(list);
    EXPECT_TRUE(sent_of(141350).empty()) << "no change, nothing sent";
    qk_debug_print_qkportagent |= QKDEBUG_DEBUG;
    qk_portagent_port_status_update(list);
    qk_debug_print_qkportagent &= (uint8_t)~QKDEBUG_DEBUG;
    EXPECT_EQ(pat::lines_with(": no change\n"), 1u);

    // The channel-member bit is no state: the entry reports 2 and the member flag.
    list->status[0].state = 0x82;
    sends().clear();
    qk_portagent_port_status_update(list);
    m = sent_of(141350);
    ASSERT_EQ(m.size(), 1u);
    {
        decoded<vim_hsw_port_status_update_pld_t, vim_hsw_port_status_update_pld_to_struct> d(m[0].payload);
        EXPECT_EQ(d->entries[0].port_state, 2u);
        EXPECT_EQ(d->entries[0].flags & 0x1, 0x1u);
    }
    EXPECT_EQ(r->port_state, 2u);
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_PC_MEMBER);
    list->status[0].state = 2;
    qk_portagent_port_status_update(list);
    EXPECT_FALSE(r->flags & QK_ATT_INFO_FLAG_PC_MEMBER);

    auto ack = [&](uint8_t state, uint32_t status, uint8_t event = 255) {
        std::vector<uint8_t> b(sizeof(vim_hsw_port_status_update_ack_pld_t) +
                               sizeof(vim_hsw_port_status_update_ack_info_t));
        auto *a = reinterpret_cast<vim_hsw_port_status_update_ack_pld_t *>(b.data());
        a->count = 1;
        a->entries[0].if_index = r->if_index;
        a->entries[0].cookie = r->cookie;
        a->entries[0].port_state = state;
        a->entries[0].reason = 7;
        a->entries[0].errdis_event = event;
        a->entries[0].status = status;
        return encode<vim_hsw_port_status_update_ack_pld_t, vim_hsw_port_status_update_ack_pld_to_tlv>(a);
    };
    sends().clear();
    r->flags &= ~QK_ATT_INFO_FLAG_STATUS_PENDING;
    EXPECT_EQ(deliver(qk_port_status_update_ack_handler, 141351, ack(1, 0x41)), 0);
    EXPECT_FALSE(r->flags & QK_ATT_INFO_FLAG_STATUS_PENDING) << "a rejection changes nothing";
    deliver(qk_port_status_update_ack_handler, 141351, ack(1, 0));
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_STATUS_PENDING) << "a mismatch re-queues";
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED);
    deliver(qk_port_status_update_ack_handler, 141351, ack(2, 0));
    EXPECT_FALSE(r->flags & QK_ATT_INFO_FLAG_STATUS_PENDING);
    EXPECT_FALSE(r->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED);
    EXPECT_TRUE(sends().empty()) << "the status ack is not answered";
    deliver(qk_port_status_update_ack_handler, 141351, ack(2, 0, 3));
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_STATUS_PENDING) << "the error-disable event alone differs";
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED);

    // A port the supervisor has not acknowledged is not reported and keeps its state.
    qk_attach_info *n = vnic_attach(11);
    list->status[0] = {61, n->if_index, 1, 0, 255, {}};
    uint8_t before = n->port_state;
    sends().clear();
    qk_portagent_port_status_update(list);
    EXPECT_TRUE(sent_of(141350).empty());
    EXPECT_EQ(n->port_state, before);
    EXPECT_FALSE(n->flags & QK_ATT_INFO_FLAG_STATUS_PENDING);
}

// An owed detach is re-sent by the retry timer every second tick; a record
// owing only a status update is never sent by the immediate check.
TEST_F(PaAttach, TheRetryTimerResendsAnOwedDetachAndTheImmediateCheckNeverSendsAStatus)
{
    connect();
    qk_attach_info *r = vnic_attach(10);
    deliver(qk_port_att_ack_handler, 141347, att_ack({{r->if_index, pat::veth(4310), r->cookie}}));
    r->flags |= QK_ATT_INFO_FLAG_STATUS_PENDING;
    sends().clear();
    qk_port_check_attach(r);
    EXPECT_TRUE(sends().empty()) << "a status update goes out from the list or the timer only";
    r->flags &= ~QK_ATT_INFO_FLAG_STATUS_PENDING;

    vnic_detach(10);
    EXPECT_EQ(sent_of(141334).size(), 1u) << "the detach goes out at once";
    sends().clear();
    qk_port_attach_retry_timer_hdlr(nullptr);
    EXPECT_TRUE(sent_of(141334).empty()) << "sent in the last round";
    qk_port_attach_retry_timer_hdlr(nullptr);
    std::vector<message> m = sent_of(141334);
    ASSERT_EQ(m.size(), 1u);
    decoded<vim_hsw_detach_pending_notify_pld_t, vim_hsw_detach_pending_notify_pld_to_struct> d(m[0].payload);
    ASSERT_EQ(d->count, 1u);
    EXPECT_EQ(d->entries[0].if_index, r->if_index);
    EXPECT_EQ(d->entries[0].cookie, r->cookie);
}

// The senders: nothing without a supervisor (-1, the record unmarked); a sent
// one-record notification marks its record; a detach goes to every active
// connection whatever node the caller names.
TEST_F(PaAttach, SendersNeedASupervisorMarkTheRecordAndAddressDetachesToEveryConnection)
{
    qk_attach_notify_t n = pat::vnic();
    qk_attach_info *r = qk_create_attach_info(pat::lveth(7), &n, nullptr);
    qk_port_queue_attach(r);
    sends().clear();
    EXPECT_EQ(qk_send_attach_pending_notify(r, SUP_NODE), -1);
    EXPECT_EQ(qk_send_attach_update_pending_notify(r, SUP_NODE), -1);
    EXPECT_EQ(qk_send_detach_pending_notify(r, SUP_NODE), -1);
    EXPECT_FALSE(r->flags & QK_ATT_INFO_FLAG_NOTIFY_SENT);
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(pat::lines_with("DPA_CPM_ERR Skipping send of att pending notify: cpm not connected"), 1u);
    EXPECT_EQ(pat::lines_with("DPA_CPM_ERR Skipping send of detach pending update notify: cpm not connected"), 1u);

    connect();
    EXPECT_EQ(qk_send_attach_update_pending_notify(r, SUP_NODE), 0);
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_NOTIFY_SENT);
    r->flags &= ~QK_ATT_INFO_FLAG_NOTIFY_SENT;
    sends().clear();
    EXPECT_EQ(qk_send_detach_pending_notify(r, 0x0777), 0);
    std::vector<message> m = sent_of(141334);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].daddr, SUP_NODE) << "node 0: the active connection, not the node given";
    EXPECT_EQ(m[0].dsap, 403u);
    EXPECT_TRUE(r->flags & QK_ATT_INFO_FLAG_NOTIFY_SENT);
}

// A vMotion event goes to service access point 0 of the given node with the
// event, the switch port, its numbering and the switch UUID, 48 zero bytes
// when none is given.
TEST_F(PaAttach, AVmotionEventIsSentToSapZero)
{
    ASSERT_GE(qk_send_vmotion_event_notify(1, 17, 1, nullptr, 3, SUP_NODE), 0);
    std::vector<message> m = sent_of(141337);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].daddr, SUP_NODE);
    EXPECT_EQ(m[0].dsap, 0u);
    decoded<vim_hsw_vmotion_event_notify_t, vim_hsw_vmotion_event_notify_to_struct> d(m[0].payload);
    EXPECT_EQ(d->event, 1u);
    EXPECT_EQ(d->ds_port_num, 17u);
    EXPECT_EQ(d->ds_port_type, 1u);
    EXPECT_EQ(d->ds_id_type, 3u);
    // TLV 45: 4 bytes of header and 48 zero bytes.
    bytes want = {0, 45, 0, 48};
    want.resize(52, 0);
    EXPECT_NE(std::search(m[0].payload.begin(), m[0].payload.end(), want.begin(), want.end()), m[0].payload.end());

    sends().clear();
    ASSERT_GE(qk_send_vmotion_event_notify(2, 18, 1, "dvs-uuid-1", 3, SUP_NODE), 0);
    m = sent_of(141337);
    ASSERT_EQ(m.size(), 1u);
    decoded<vim_hsw_vmotion_event_notify_t, vim_hsw_vmotion_event_notify_to_struct> d2(m[0].payload);
    EXPECT_EQ(d2->event, 2u);
    EXPECT_STREQ(d2->ds_uuid, "dvs-uuid-1");
}

namespace {

std::vector<std::string> pa_lines;

// The port agent's log lines at every level while it lives.
struct pa_log_capture {
    uint32_t saved = qk_debug_print_qkportagent, saved_file = qk_debug_log_file;
    pa_log_capture()
    {
        pa_lines.clear();
        qk_debug_log_file = 0;  // log lines go to the ring, where the forward sees them
        qk_debug_print_qkportagent = 0xff;
        qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
            pa_lines.push_back(e->text);
            return 0;
        });
    }
    ~pa_log_capture()
    {
        qk_log_set_forward(nullptr);
        qk_debug_print_qkportagent = saved;
        qk_debug_log_file = saved_file;
    }
    // The first line that starts with the text (empty when none).
    static std::string line(const std::string &start)
    {
        for (const std::string &l : pa_lines)
            if (l.compare(0, start.size(), start) == 0)
                return l;
        return std::string();
    }
};

}  // namespace

// The attach update's, the get-info request's and the vMotion sender's log
// lines are whole lines, each with its end of line.
TEST_F(PaAttach, UpdateGetInfoAndVmotionLogLinesEndTheirLines)
{
    connect();
    qk_attach_info *r = vnic_attach(11);
    ASSERT_NE(r, nullptr);
    deliver(qk_port_att_ack_handler, 141347, att_ack({{r->if_index, pat::veth(4311), r->cookie}}));
    std::string name = r->short_name;
    pa_log_capture cap;
    qk_attach_notify_t u = pat::vnic("vm-uuid-1");
    u.attach_op = QK_ATTACH_OP_UPDATE_VM;
    u.port_index = 11;
    qk_process_attach_update(&u);
    strcpy(u.vm_uuid, "vm-uuid-2");
    qk_process_attach_update(&u);
    u.port_index = 12;
    qk_process_attach_update(&u);

    std::vector<uint8_t> room(sizeof(vim_hsw_att_update_ack_req_pld_t) + 2 * sizeof(vim_hsw_att_update_ack_req_info_t));
    auto *ack = reinterpret_cast<vim_hsw_att_update_ack_req_pld_t *>(room.data());
    ack->count = 2;
    ack->entries[0] = {r->if_index, r->cookie, 7};
    ack->entries[1] = {pat::lveth(13), 1, 1};
    deliver(qk_port_att_update_ack_handler, 141346,
            encode<vim_hsw_att_update_ack_req_pld_t, vim_hsw_att_update_ack_req_pld_to_tlv>(ack));
    deliver(qk_port_att_update_ack_handler, 141340, {});
    deliver(qk_port_attach_pending_get_info_req_handler, 141336, get_info(2, 6, 0));
    qk_send_vmotion_event_notify(2, 17, 1, nullptr, 3, SUP_NODE);

    char buf[200];
    const std::string expected[] = {
        "qk_process_attach_update: Processing update notification\n",
        "qk_process_attach_update: No changes found in attach info for " + name + "\n",
        "qk_port_commit_attach_update: updating UUID[vm-uuid-2] on " + name + "\n",
        "\tUUID: vm-uuid-2\n",
        (snprintf(buf, sizeof buf, "qk_process_attach_update: Created update attach info for %s[0x%x] (cookie=%u)\n",
                  name.c_str(), r->if_index, r->cookie),
         std::string(buf)),
        (snprintf(buf, sizeof buf,
                  "DPA_INTERNAL_ERR qk_process_attach_update: Ignoring update because no attach found [5-13-0x%x]\n",
                  pat::lveth(12)),
         std::string(buf)),
        "qk_port_attach_update_ack_handler: Received update attach ack for " + name + "\n",
        (snprintf(buf, sizeof buf,
                  "DPA_IFINDX_ERR qk_port_attach_update_ack_handler: Wrong cookie rcvd in update att ack (ifdx:%x "
                  "att_cookie:%u-%u) upt_cookie:%u-%u\n",
                  r->if_index, r->cookie, r->cookie, r->upd_cookie, 7u),
         std::string(buf)),
        (snprintf(buf, sizeof buf, "DPA_INTERNAL_ERR qk_port_attach_update_ack_handler: No attach info for ifindex %x\n",
                  pat::lveth(13)),
         std::string(buf)),
        "DPA_OPCODE_ERR qk_port_att_update_ack_handler: Unexpected opcode[141340]\n",
        "Recvd attach_get_info for slot 5\n",
        "DPA_INTERNAL_ERR Bad slot in attach_pending_get_info req msg 6 \n",
        "qk_send_vmotion_event_notify:Rcvd vmotion event Arrival for dvport 17 \n",
    };
    for (const std::string &want : expected) {
        std::string start = want.substr(0, want.size() - 1);
        while (!start.empty() && start.back() == ' ')
            start.pop_back();
        // A log entry holds at most 127 characters of its text.
        EXPECT_EQ(pa_log_capture::line(start.substr(0, 100)), want.substr(0, 127));
    }
}

// A new UUID type alone is an update; an update for a port whose record
// waits behind one being detached changes the waiting record only, and
// owes the supervisor nothing.
TEST_F(PaAttach, AUuidTypeAloneUpdatesAndAWaitingRecordTakesTheUpdate)
{
    connect();
    qk_attach_info *a = vnic_attach(14);
    deliver(qk_port_att_ack_handler, 141347, att_ack({{a->if_index, pat::veth(4314), a->cookie}}));
    qk_attach_notify_t u = pat::vnic("vm-uuid-1");
    u.attach_op = QK_ATTACH_OP_UPDATE_VM;
    u.port_index = 14;
    u.uuid_type = (uint8_t)(a->att_data->uuid_type + 1);
    qk_process_attach_update(&u);
    EXPECT_EQ(a->att_data->uuid_type, u.uuid_type);
    EXPECT_EQ(a->upd_cookie, 1u);

    vnic_detach(14);
    qk_attach_notify_t n = pat::vnic("vm-uuid-2");
    n.port_index = 14;
    qk_port_process_attach_notify(&n);
    qk_attach_info *w = a->pending;
    ASSERT_NE(w, nullptr);
    uint32_t cookie = a->cookie, wcookie = w->cookie;
    sends().clear();
    strcpy(u.vm_uuid, "vm-uuid-3");
    qk_process_attach_update(&u);
    EXPECT_STREQ(w->att_data->vm_uuid, "vm-uuid-3");
    EXPECT_STREQ(a->att_data->vm_uuid, "vm-uuid-1");
    EXPECT_EQ(a->upd_cookie, 1u);
    EXPECT_EQ(a->cookie, cookie);
    EXPECT_EQ(w->cookie, wcookie);
    EXPECT_TRUE(sent_of(141345).empty());
}
