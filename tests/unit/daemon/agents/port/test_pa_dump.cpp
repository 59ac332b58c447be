// The attach dump: header, rows and the agent's state line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hsw_rcli.h"
#include "pa_env.h"

namespace {

// A state handler that prints the record's state on the print-state event.
uint32_t printed_event;
// Runs inside the dump and prints through the same hsw_rcli_printf, so its text lands in the row
// being built. The format pads and cuts to 12 columns: "ATTACHED" goes out with four trailing
// spaces, as wide as the "n/a" of a record that has no handler.
int print_state(uint32_t event, qk_qwpa_port_event_rec_t *)
{
    printed_event = event;
    hsw_rcli_printf("%-12.12s", "ATTACHED");
    return 0;
}

std::string dump(uint32_t if_index, int *rc = nullptr)
{
    // The write pointer has to stand at the start of the buffer before the call, or the text of an
    // earlier dump would be included.
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    int r = qk_port_debug_attach_dump(if_index);
    if (rc)
        *rc = r;
    // The length is how far the pointer moved, so a dump that prints nothing gives an empty string
    // whatever the buffer still holds.
    std::string out(hsw_rcli_buffer, (size_t)(hsw_rcli_buffer_ptr - hsw_rcli_buffer));
    hsw_rcli_buffer_ptr = nullptr;
    return out;
}

const char *HEADER =
    "interface    ltl profile-alias        attachment  flags a-cookie u-cookie st rsn  p pt pnum state     \n";

class PaDump : public PaTest {
protected:
    void SetUp() override
    {
        PaTest::SetUp();
        ASSERT_TRUE(start());
    }
    void TearDown() override
    {
        // These are globals that outlive the fixture; a value left here would show up in the state
        // line of the next test's dump.
        cpm_sync_state_cntr = 0;
        qkpa_flags = 0;
        memset(cpm_mac_addr, 0, sizeof cpm_mac_addr);
        cpm_node_addr = 0;
        PaTest::TearDown();
    }
};

}  // namespace

TEST_F(PaDump, AllRecordsThenTheStateLineAndTheSyncCounterOnlyWhileItRuns)
{
    // With no records queued the header and the state line still come out, and a zero sync counter
    // leaves its line out altogether.
    EXPECT_EQ(dump(0), std::string(HEADER) + "\nFlags: 0x00000000 CPM-MAC: 00:00:00:00:00:00 CPM-Node-Addr: 0x00000000\n");

    // Fixes the a-cookie column: the three records created below take 1, 2 and 3 in order of
    // creation.
    attach_cookie_maker = 1;
    qk_attach_notify_t n = pat::vnic();
    qk_attach_info *v = qk_create_attach_info(pat::lveth(3), &n, nullptr);
    v->veth_if_index = pat::veth(7);
    qk_port_queue_attach(v);
    qk_attach_notify_t u = pat::vnic("", "uplink-pg");
    u.conn_type = QK_ATTACH_CONN_UPLINK;
    u.port_index = 2;
    // This value is printed as "n/a" in the row, where the first record shows its port 17.
    u.ds_port = 0xFFFFFFFF;
    qk_port_queue_attach(qk_create_attach_info(pat::eth(2), &u, nullptr));
    qk_attach_info *bare = qk_create_attach_info(pat::eth(9), nullptr, nullptr);
    qk_port_queue_attach(bare);
    // This link turns the N of the other rows into Y in the third row.
    bare->pending = v;  // a record waiting behind this one
    bare->port_state_fn = print_state;
    qkpa_flags = 1;
    const uint8_t sup[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};
    memcpy(cpm_mac_addr, sup, 6);
    cpm_node_addr = 0x501;
    cpm_sync_state_cntr = 6;
    std::string out = dump(0);
    // Interface names count from one while the helpers count from zero, so lveth(3) prints as
    // lveth6/4 and eth(9) as Eth6/10. The LTLs follow the zero-based index: 50 + 3 = 53 for the
    // vEth, 18 + 2 = 20 and 18 + 9 = 27 for the uplinks.
    EXPECT_EQ(out, std::string(HEADER) +
                       "lveth6/4      53 pg-web               Veth8        0181 00000001 00000000 00 0000  0 N  1   17\n"
                       "n/a         \n"
                       "Eth6/3        20 uplink-pg            vmnic2       0181 00000002 00000000 00 0000  0 N  1 n/a"
                       "n/a         \n"
                       "Eth6/10       27                                   0181 00000003 00000000 00 0000  0 Y  0 n/a"
                       "ATTACHED    \n"
                       "\nFlags: 0x00000001 CPM-MAC: 02:5a:3d:00:00:99 CPM-Node-Addr: 0x00000501\n"
                       "CPM-Sync-State-Cntr: 6\n")
        << out;
    EXPECT_EQ(printed_event, (uint32_t)QK_PORT_QWPA_EVENT_PRINT_STATE_REQ);
    // v is also queued in its own right, so the borrowed link is removed before teardown and v is
    // reachable only through the list again.
    bare->pending = nullptr;
    bare->port_state_fn = nullptr;

    int rc = 1;
    EXPECT_EQ(dump(pat::lveth(3), &rc).substr(0, strlen(HEADER)), HEADER);
    EXPECT_EQ(rc, 0);
    // A well-formed index without a record is no error: nothing is printed, not even the header,
    // and the result is 0. A vEth index is refused with -1 and a message instead.
    EXPECT_EQ(dump(pat::lveth(4), &rc), "") << "no record";
    EXPECT_EQ(rc, 0);
    char line[64];
    snprintf(line, sizeof line, "dump attach: invalid ifindex %08x\n", pat::veth(5));
    EXPECT_EQ(dump(pat::veth(5), &rc), line);
    EXPECT_EQ(rc, -1);
}
