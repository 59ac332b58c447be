// The port history: the 16-entry rings, the state ring written only on a
// change, DESTROYED after a freed record, the print from the oldest entry
// and the LTL range.
#include <gtest/gtest.h>

#include <string>

#include "hsw_rcli.h"
#include "qwpa_env.h"

using namespace qwt;

namespace {

std::string print(uint32_t ltl)
{
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    qk_print_port_hist(ltl);
    std::string out(hsw_rcli_buffer, (size_t)(hsw_rcli_buffer_ptr - hsw_rcli_buffer));
    hsw_rcli_buffer_ptr = nullptr;
    return out;
}

size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

}  // namespace

TEST_F(QwpaTest, PortHistoryRingsAndPrint)
{
    // Right after start: 16 lines per ring at the epoch, the zero names.
    std::string fresh = print(60);
    EXPECT_EQ(fresh.rfind("LTL 60 Event History\n#######################\n", 0), 0u);
    EXPECT_EQ(count(fresh, "  PRINT_STATE_REQ  -> [         INITIAL] ==> INITIAL\n"), 16u) << fresh;
    EXPECT_EQ(count(fresh, "  NO_EVENT\n"), 16u);
    EXPECT_NE(fresh.find("\nLTL 60 Opflex Transaction History\n"), std::string::npos);
    EXPECT_NE(fresh.find("\nLTL 60 State History\n#######################\n"), std::string::npos);
    EXPECT_EQ(count(fresh, "  INITIAL         "), 16u);

    qk_attach_notify_t n = notify(VETH, 10);
    qk_attach_info *info = qk_create_attach_info(pat::lveth(10), &n, nullptr);
    qk_port_queue_attach(info);
    // 17 events that leave the state alone: the 17th overwrites the first.
    for (int i = 0; i < 16; i++)
        deliver(info, QK_PORT_QWPA_EVENT_EPP_DOWNLOADED);
    deliver(info, QK_PORT_QWPA_EVENT_QWPA_RECONNECT);
    const qk_port_hist_entry &h = port_hist[60];
    EXPECT_EQ(h.event_idx, 1);
    EXPECT_EQ((uint32_t)h.events[0].event, (uint32_t)QK_PORT_QWPA_EVENT_QWPA_RECONNECT);
    EXPECT_EQ(h.state_idx, 0);  // no change, no state entry
    std::string out = print(60);
    size_t first = out.find("EPP_DOWNLOADED"), last = out.find("QWPA_RECONNECT");
    EXPECT_LT(first, last);
    EXPECT_EQ(count(out, "  EPP_DOWNLOADED  -> [    ATTACH_START] ==> ATTACH_START\n"), 15u) << out;

    // A change writes the state ring; a freed record shows DESTROYED.
    qk_port_state_qwpa_transition(info, QK_PORT_QWPA_STATE_DETACHED);
    info->flags &= ~QK_ATT_INFO_FLAG_DESIRED_ACTIVE;
    qk_qwpa_port_trans_resp_t r = qwpafake::detach_resp(info->if_index, MAC, "pg-web");
    deliver(info, QK_PORT_QWPA_EVENT_DETACH_NTFY_RESP, &r);
    EXPECT_EQ(h.events[1].state_before, QK_PORT_QWPA_STATE_DETACHED);
    EXPECT_EQ(h.events[1].state_after, QK_PORT_QWPA_STATE_DESTROYED);
    EXPECT_EQ(h.states[0], QK_PORT_QWPA_STATE_DESTROYED);

    qk_port_rec_opflex_event(60, QK_QWPA_TE_ATTACH_NOTIF_SENT);
    EXPECT_NE(print(60).find("  ATTACH_NOTIF_SENT\n"), std::string::npos);
    qk_clear_port_hist(60);
    EXPECT_EQ(print(60), fresh);

    // Outside 1-1039 nothing is recorded.
    EXPECT_EQ(print(0), "ltl 0 not recorded\n");
    EXPECT_EQ(print(1040), "ltl 1040 not recorded\n");
    qk_attach_data_t d{};
    d.port_type = QK_ATT_PORT_VETH;
    d.ls_port_num = 989;
    EXPECT_EQ(qk_get_ltl_from_attdata(&d), 1039u);
    d.ls_port_num = 990;
    EXPECT_EQ(qk_get_ltl_from_attdata(&d), 0u);
    d.port_type = QK_ATT_PORT_VMNIC;
    d.ls_port_num = 31;
    EXPECT_EQ(qk_get_ltl_from_attdata(&d), 49u);
    d.ls_port_num = 32;
    EXPECT_EQ(qk_get_ltl_from_attdata(&d), 0u);
}
