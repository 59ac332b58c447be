// The ppid table: numbering by name in leaf mode (511 significant
// characters, case-insensitive, never reused), the supervisor-mode reading
// of a name's last piece, lookups by number and table id, the event history
// and the dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "aipc/dpa_platform_timer.h"
#include "hsw_rcli.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "pa_env.h"
#include "agents/port/qk_ppid.h"

namespace {

// Runs a printing function and returns what it wrote. The printers append at the global cursor
// hsw_rcli_buffer_ptr, so the text's length is how far the cursor moved from the buffer's start.
// The plain function pointer accepts a lambda only if it captures nothing.
std::string captured(void (*fn)(uint32_t), uint32_t arg)
{
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    fn(arg);
    std::string out(hsw_rcli_buffer, (size_t)(hsw_rcli_buffer_ptr - hsw_rcli_buffer));
    // Put back to null so that the cursor does not stay set after the capture.
    hsw_rcli_buffer_ptr = nullptr;
    return out;
}

// Starts the agent with a chosen mode for each test. leaf_mode() is called from SetUp, not from a
// constructor, so a derived fixture's override takes effect.
class Ppid : public PaTest {
protected:
    virtual uint8_t leaf_mode() const { return 1; }
    void SetUp() override
    {
        PaTest::SetUp();
        // The reply to operation 1033 carries the mode in its first byte and has to be in place
        // before start() runs.
        dpadbl::dp().out_any[1033] = dpadbl::bytes{leaf_mode(), 0, 0, 0};
        // A fatal failure here makes gtest skip the test body, so no test runs on an agent that
        // did not start.
        ASSERT_TRUE(start());
    }
};

class PpidSupervisor : public Ppid {
protected:
    uint8_t leaf_mode() const override { return 0; }
};

}  // namespace

TEST_F(Ppid, LeafModeNumbersNamesByTheirFirst511CharactersIgnoringCase)
{
    std::string longname(600, 'x');
    // Replaces four characters with four, so the name stays 600 long, well past the 511 that
    // count.
    longname.replace(0, 4, "epg-");
    qk_ppid_entry *e = nullptr;
    uint32_t a = qk_get_ppid(longname.c_str(), &e);
    ASSERT_NE(a, 0u);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(strlen(e->name), 511u);
    EXPECT_EQ(e->download_state, QK_PPID_DOWNLOAD_STATE_NONE);
    // Same first 511 characters: the same entry.
    std::string other = longname.substr(0, 511) + "DIFFERENT TAIL";
    // The two names differ only from index 511 on, which is past the stored part.
    EXPECT_EQ(qk_get_ppid(other.c_str(), nullptr), a);
    EXPECT_EQ(qk_get_ppid(longname.c_str(), nullptr), a);

    uint32_t web = qk_get_ppid("Tenant|App|Web", nullptr);
    EXPECT_EQ(qk_get_ppid("tenant|app|WEB", nullptr), web);
    EXPECT_EQ(qk_lookup_ppid("TENANT|APP|web", nullptr), web);
    // e still points to the long name's entry here, so the null check below proves that a failed
    // lookup clears the output pointer.
    EXPECT_EQ(qk_lookup_ppid("nobody", &e), 0u);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(qk_get_ppid("", nullptr), 0u);
    EXPECT_EQ(qk_get_ppid(nullptr, nullptr), 0u);

    // A freed name comes back under a higher number.
    qk_free_ppid_entry_by_name("TENANT|app|web");
    EXPECT_EQ(qk_lookup_ppid("Tenant|App|Web", nullptr), 0u);
    uint32_t again = qk_get_ppid("Tenant|App|Web", nullptr);
    // Higher than both numbers handed out before, so neither the freed number nor an older one is
    // reused.
    EXPECT_GT(again, web);
    EXPECT_GT(again, a);
}

TEST_F(PpidSupervisor, ReadsTheLastDashPieceAndMakesNoEntry)
{
    struct {
        const char *name;
        uint32_t ppid;
    } cases[] = {{"a-b-42", 42}, {"plain", 0}, {"---", 0}, {"web-7x", 7}, {"17", 17}};
    for (const auto &c : cases) {
        // A non-null marker that is never dereferenced; it shows that the call itself writes null.
        qk_ppid_entry *e = reinterpret_cast<qk_ppid_entry *>(1);
        EXPECT_EQ(qk_get_ppid(c.name, &e), c.ppid) << c.name;
        EXPECT_EQ(e, nullptr) << c.name;
    }
}

TEST_F(Ppid, NumberAndTableIdLookupsClassAndFrees)
{
    qk_ppid_entry *a = nullptr, *b = nullptr;
    uint32_t pa = qk_get_ppid("epg-a", &a), pb = qk_get_ppid("epg-b", &b);
    EXPECT_EQ(qk_retrieve_ppid_entry(pb), b);
    EXPECT_EQ(qk_retrieve_ppid_entry(9999), nullptr);
    EXPECT_EQ(qk_validate_table_id(0), 1);  // every entry starts at 0
    // The value needs more than 32 bits, so cutting either side of the comparison short would lose
    // the match.
    a->table_id = 0x1122334455ull;
    b->table_id = 7;
    EXPECT_EQ(qk_validate_table_id(0x1122334455ull), 1);
    // Both entries have now left 0, so no entry carries that id any longer.
    EXPECT_EQ(qk_validate_table_id(0), 0);
    qk_set_ppid_class(pa, QK_QWPA_REQ_SOD);
    EXPECT_EQ(a->obj_class, QK_QWPA_REQ_SOD);
    // A freed entry's resend timer stops with it.
    auto idle = [](void *) { return 0; };
    // Separate names let find_timer_by_name tell which entry's timer has gone.
    a->resend_timer = dpa_platform_timer_start(idle, a, 30000000, "ppid_resend_a");
    b->resend_timer = dpa_platform_timer_start(idle, b, 30000000, "ppid_resend_b");
    qk_free_ppid_entry_by_ppid(pa);
    EXPECT_EQ(qk_retrieve_ppid_entry(pa), nullptr);
    EXPECT_EQ(find_timer_by_name("ppid_resend_a"), 0);
    // Freeing one entry leaves its neighbour and that one's number alone.
    EXPECT_EQ(qk_lookup_ppid("epg-b", nullptr), pb);
    qk_free_all_ppid_entries();
    EXPECT_EQ(qk_lookup_ppid("epg-b", nullptr), 0u);
    EXPECT_EQ(find_timer_by_name("ppid_resend_b"), 0);
}

TEST_F(Ppid, HistoryRingOverwritesItsOldestAndPrintsFromIt)
{
    qk_ppid_entry *e = nullptr;
    uint32_t p = qk_get_ppid("epg-h", &e);
    // Even steps record TIMER_EXPIRED and odd ones the bad sequence number, with values 100 to
    // 116. Step 16 takes the slot of step 0, so 101 is printed first and 116 last.
    for (uint32_t i = 0; i < 17; i++)
        qk_ppid_rec_event(e, i % 2 ? QK_QWPA_TE_EPP_UPDATE_RECV_BAD_SEQNUM : QK_QWPA_TE_TIMER_EXPIRED, 100 + i);
    // The 17th overwrote the first: the oldest is now the second (value 101).
    std::string out = captured(qk_print_ppid_hist, p);
    std::string head = "PPID " + std::to_string(p) + " Event History\n#######################\n";
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    std::string body = out.substr(head.size());
    // rfind with position 0 matches only at the start, so these must be the first two lines.
    EXPECT_EQ(body.rfind("  EPP_UPDATE_RECV_BAD_SEQNUM:  Received value 101\n"
                         "  TIMER_EXPIRED:  No response for 102 usec\n", 0), 0u) << body;
    // The blank line after 116 marks the end of the history, which makes this the newest event.
    EXPECT_NE(body.find("  TIMER_EXPIRED:  No response for 116 usec\n\n"), std::string::npos) << body;

    qk_clear_ppid_hist(p);
    out = captured(qk_print_ppid_hist, p);
    // A cleared ring still prints all 16 slots, under the same heading.
    std::string empty = head;
    for (int i = 0; i < 16; i++)
        empty += "  NO_EVENT\n";
    EXPECT_EQ(out, empty + "\n");
    EXPECT_EQ(captured(qk_print_ppid_hist, 4242), "No entry matching ppid 4242\n");
}

TEST_F(Ppid, TableDumpLinesByClass)
{
    qk_ppid_entry *e = nullptr, *c = nullptr;
    uint32_t pe = qk_get_ppid("uni/tn-a/ap-b/epg-c", &e);
    qk_get_ppid("epcp-x", &c);
    e->obj_class = QK_QWPA_REQ_EPP;
    e->download_state = QK_PPID_DOWNLOAD_STATE_REQ_SENT;
    e->seqnum = 9;
    // Only the second timestamp is set, which gives "0 | 5" in the dump.
    e->epcp_timestamp[1] = 5;
    c->obj_class = QK_QWPA_REQ_EPCP;
    c->table_id = 77;
    strcpy(c->eppdn, "uni/epp-ref");
    c->ipmac_epp = 1;
    c->resend_timer = 0;
    // The dump takes no argument, so a lambda adapts it to the signature captured() expects.
    std::string out = captured([](uint32_t) { qk_portagent_dump_ppid_table(); }, 0);
    EXPECT_EQ(out.rfind("qk_ppid_table: 1024 entries maximum\n-----------------------------------\n", 0), 0u);
    EXPECT_NE(out.find("PPID Entry:\n    ppid: " + std::to_string(pe) +
                       ", type: EPP tableId: 0\n    Name: uni/tn-a/ap-b/epg-c\n"
                       "    State REQ_SENT, seqnum 9, timestamp 0 | 5\n"
                       "    Timer: OFF, resend_cnt 0, ipmac_epp: NO,  obj_class: 7\n"),
              std::string::npos)
        << out;
    // Matching starts after the number because this entry's ppid was not kept. Unlike the EPP
    // entry, its name line also shows the eppdn as "ref:".
    EXPECT_NE(out.find(", type: EPCP tableId: 77\n    Name: epcp-x ref: uni/epp-ref\n"
                       "    State NONE, seqnum 0, timestamp 0 | 0\n"
                       "    Timer: OFF, resend_cnt 0, ipmac_epp: YES,  obj_class: 5\n"),
              std::string::npos)
        << out;
}
