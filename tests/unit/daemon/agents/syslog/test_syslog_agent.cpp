// The syslog agent: the line-card line of each severity and tag, its
// module number, where it goes in supervisor and policy-controller mode,
// the data path's records through notification 8, and the restart
// announcement.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include <hsw/qk_dp_notify.h>

#include "agents/syslog/qk_syslog_agent.h"
#include "fw_env.h"
#include "qk_agent.h"
#include "qk_cpminfo_api.h"
#include "qk_log.h"
#include "qk_notify.h"
#include "qkdebug_flags.h"

namespace {

using bytes = std::vector<uint8_t>;

// Every test starts in supervisor mode with one supervisor connected, so that a line has somewhere
// to go, and with the data path answering the card-number read. A test stays in control of the
// result by changing the mode, that answer or its failure. Sent messages pile up in one recorded
// list, so a test that sends more than once clears it between steps.
class SyslogAgent : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        dpadbl::dp().out_any[54] = fwt::le32(2);  // card 2: module 3
        qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
        fwt::cpm(fwt::SUP_MAC, QK_CPM_CONN_HB, fwt::SUP_NODE);
        // Whatever the connection itself made the daemon send is dropped here, so lines() returns
        // what the test caused.
        fwt::sends().clear();
    }
    void TearDown() override
    {
        // The mode outlives the fixture object, and a test may stop at a failed ASSERT while it is
        // still switched, so it is put back here as well.
        qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
        FwTest::TearDown();
    }
    // The lines sent to the supervisor's syslog service (opcode 0, SAP 52).
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const fwt::sent &s : fwt::sends()) {
            EXPECT_EQ(fwt::be32(s.msg, 20), 0u);
            EXPECT_EQ(fwt::be32(s.msg, 12), 52u);
            // The text begins at byte 44, behind the header whose fields at 12 and 20 were just
            // checked. It has no terminator to look for: it runs to the end of the message.
            out.emplace_back(s.msg.begin() + 44, s.msg.end());
        }
        return out;
    }
    static bytes record(uint32_t severity, const std::string &tag, const std::string &text)
    {
        // The zero fill ends a tag or text shorter than its field. One that fills its field gets
        // no terminator, since the copies below stop at the field's length.
        bytes r(QK_SYSLOG_EVENT_SIZE, 0);
        memcpy(r.data(), &severity, 4);
        memcpy(r.data() + QK_SYSLOG_TAG_OFF, tag.data(), std::min<size_t>(tag.size(), QK_SYSLOG_TAG_LEN));
        memcpy(r.data() + QK_SYSLOG_MSG_OFF, text.data(), std::min<size_t>(text.size(), QK_SYSLOG_MSG_LEN));
        return r;
    }
};

// "<PRI><S><U> lc_msg: " and the rest.
std::string after_stamp(const std::string &line, const std::string &pri)
{
    // The whole line must match, and the dot does not match a line break, so a line with a
    // trailing newline is reported as no match. The two stamps may be any digits. On failure the
    // line itself is returned, which makes the failed comparison print it.
    std::smatch m;
    if (!std::regex_match(line, m, std::regex("<" + pri + "><[0-9]+><[0-9]+> lc_msg: (.*)")))
        return "(no match: " + line + ")";
    return m[1];
}

TEST_F(SyslogAgent, each_severity_and_tag_picks_its_message_and_the_slot_goes_before_the_first_hyphen)
{
    // The priority is 4544 with the severity in its low three bits: 3 gives 4547 and 7 gives 4551.
    // A tag with a message of its own gets it at the matching severity only: the split tag names
    // the message at 1, but at 3 it falls back to the general name and is kept in the text. The
    // tag ending in 1 shows that the whole tag is compared, not its beginning. The last row shows
    // that percent signs in a text are not taken as conversions.
    struct {
        uint32_t sev;
        const char *tag, *text, *pri, *want;
    } cases[] = {
        {3, "qkacl", "Cannot allocate ACL pinst", "4547", "<<%HSW_MGR-SLOT3-3-HSW_SYSLOG_ERR>> qkacl : Cannot allocate ACL pinst"},
        {0, "T", "x", "4544", "<<%HSW_MGR-SLOT3-0-HSW_SYSLOG_EMERG>> T : x"},
        {1, "NW_STATE_TRACKING_SPLIT_DETECTED", "split", "4545",
         "<<%HSW_MGR-SLOT3-1-NW_STATE_TRACKING_SPLIT_DETECTED>> split"},
        {3, "NW_STATE_TRACKING_SPLIT_DETECTED", "split", "4547",
         "<<%HSW_MGR-SLOT3-3-HSW_SYSLOG_ERR>> NW_STATE_TRACKING_SPLIT_DETECTED : split"},
        {5, "NW_STATE_TRACKING_VLAN_CHANGE", "v", "4549", "<<%HSW_MGR-SLOT3-5-NW_STATE_TRACKING_VLAN_CHANGE>> v"},
        {5, "NW_STATE_TRACKING_VLAN_CHANGE1", "v", "4549",
         "<<%HSW_MGR-SLOT3-5-HSW_SYSLOG_NOTICE>> NW_STATE_TRACKING_VLAN_CHANGE1 : v"},
        {7, "D", "100%s %n", "4551", "<<%HSW_MGR-SLOT3-7-HSW_SYSLOG_DEBUG>> D : 100%s %n"},
    };
    for (const auto &c : cases) {
        fwt::sends().clear();
        bytes r = record(c.sev, c.tag, c.text);
        EXPECT_GE(process_syslog_print(r.data()), 0);
        std::vector<std::string> l = lines();
        ASSERT_EQ(l.size(), 1u) << c.tag;
        EXPECT_EQ(after_stamp(l[0], c.pri), c.want);
    }
    // Severity 8: nothing goes out.
    fwt::sends().clear();
    // Severities run from 0 to 7, so 8 is the first value with no message to pick.
    bytes r = record(8, "T", "x");
    EXPECT_EQ(process_syslog_print(r.data()), -1);
    EXPECT_TRUE(fwt::sends().empty());
    // The daemon's own events take the same road; the module number is 1
    // when the card number cannot be read.
    dpadbl::dp().fail[54] = 2;
    // This entry takes a format and arguments instead of a finished record, so %u becomes 7 in the
    // line. Slot 1 after the earlier slot 3 also shows that the card number is read again for a
    // new line.
    dpa_syslog_print(4, "VETH_USAGE", "Number of virtual ports %u", 7u);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(after_stamp(lines()[0], "4548"), "<<%HSW_MGR-SLOT1-4-HSW_SYSLOG_WARNING>> VETH_USAGE : Number of virtual ports 7");
}

TEST_F(SyslogAgent, data_path_records_arrive_as_notification_8_and_other_modes_keep_them_local)
{
    // The init registers the handler for the notification; the end of this test shows the same
    // record ignored once the exit has removed it.
    ASSERT_EQ(qk_syslog_agent_init(), 0);
    bytes r = record(3, "qkacl", "Unable to add ACL policy id 4");
    qk_send_dpa_notify_sized(QK_DP_NOTIFY_SYSLOG, r.data(), QK_SYSLOG_EVENT_SIZE);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(after_stamp(lines()[0], "4547"), "<<%HSW_MGR-SLOT3-3-HSW_SYSLOG_ERR>> qkacl : Unable to add ACL policy id 4");
    // A tag and a text that fill their fields without terminators: read
    // within them, the tag and text cut at 849 characters.
    fwt::sends().clear();
    // Every byte is the same letter, so a read that ran past the tag's field would show up as a
    // longer tag in the line.
    bytes full(QK_SYSLOG_EVENT_SIZE, 'a');
    uint32_t sev = 6;
    memcpy(full.data(), &sev, 4);
    qk_send_dpa_notify_sized(QK_DP_NOTIFY_SYSLOG, full.data(), QK_SYSLOG_EVENT_SIZE);
    ASSERT_EQ(lines().size(), 1u);
    std::string body = after_stamp(lines()[0], "4550");
    const std::string head = "<<%HSW_MGR-SLOT3-6-HSW_SYSLOG_INFO>> ";
    ASSERT_EQ(body.substr(0, head.size()), head);
    // The 849 characters are 50 of the tag, 3 of the separator and 796 of the text.
    EXPECT_EQ(body.size() - head.size(), 849u);
    EXPECT_EQ(body.substr(head.size(), 53), std::string(50, 'a') + " : ");

    // Policy-controller mode: nothing is sent.
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR + 1);
    fwt::sends().clear();
    // Keeping the line local counts as success, so the result is 0 and not an error.
    EXPECT_EQ(process_syslog_print(r.data()), 0);
    EXPECT_TRUE(fwt::sends().empty());
    qk_syslog_agent_exit();
    // Supervisor mode is back before the last notification, so the silence that follows comes from
    // the missing handler and not from the mode.
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
    qk_send_dpa_notify_sized(QK_DP_NOTIFY_SYSLOG, r.data(), QK_SYSLOG_EVENT_SIZE);
    EXPECT_TRUE(fwt::sends().empty()) << "unregistered";
}

// The log hook is a plain function without a context argument, so what it captures has to live
// outside the test.
std::vector<std::string> local_lines;
uint32_t capture_local(uint32_t, qk_log_entry_t *e)
{
    // The text is copied, so the captured line does not depend on the log entry after the hook
    // returns.
    local_lines.emplace_back(e->text);
    return 0;
}

// Outside supervisor mode the line goes to the local log at warning level
// under the agent's own debug flags, whatever the other agents' flags say.
TEST_F(SyslogAgent, the_local_line_follows_the_agents_own_debug_flags)
{
    // Both flag words are globals shared with the agents, so they are saved here and written back
    // at the end.
    const uint32_t own = qk_debug_print_qksyslogagent, qos = qk_debug_print_qkqosagent;
    EXPECT_EQ(own, 0x87u);
    qk_log_set_forward(capture_local);
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR + 1);
    // The two rows are opposites. First the agent's own warning bit is set and the other agent's
    // flags are all off, which gives one line; then its own bit is off and the other's low eight
    // are on, which gives none. Code that looked at the wrong flags would fail both.
    struct row {
        uint32_t own, qos;
        size_t lines;
    } rows[] = {{0x87, 0, 1}, {0x87 & ~QKDEBUG_WARNING, 0xFF, 0}};
    for (const row &r : rows) {
        local_lines.clear();
        qk_debug_print_qksyslogagent = r.own;
        qk_debug_print_qkqosagent = r.qos;
        // The result is 0 whether or not the flags let the line through. The doubled percent sign
        // in the format prints one, and 4544 | 3 is the 4547 looked for below.
        EXPECT_EQ(syslog_send_lc_message_to_sup(0, 0, 52, 4544 | 3, "<<%%%s-%d-HSW_SYSLOG_ERR>> %s", "HSW_MGR", 3,
                                                "seen"),
                  0);
        // Counting by function name and priority keeps other log output out of the result.
        size_t n = 0;
        for (const std::string &l : local_lines)
            n += l.find("syslog_send_lc_message_to_sup:: <4547>") != std::string::npos;
        EXPECT_EQ(n, r.lines) << std::hex << r.own << " " << r.qos;
    }
    qk_debug_print_qksyslogagent = own;
    qk_debug_print_qkqosagent = qos;
    // Without this the hook would stay in place and go on collecting the log lines of later tests.
    qk_log_set_forward(nullptr);
    EXPECT_TRUE(fwt::sends().empty());
}

// Operation 687 supplies the number of restarts. 0 means a first start and sends nothing, 1 is
// announced at severity 5 (4544 + 5 = 4549) with the number in the text, and a failed read hands
// its own status, 2, to the caller.
TEST_F(SyslogAgent, the_restart_is_announced_after_the_first_start_only)
{
    dpadbl::dp().out_any[687] = fwt::le32(0);
    EXPECT_EQ(qk_syslog_restart(), 0);
    EXPECT_TRUE(fwt::sends().empty());
    dpadbl::dp().out_any[687] = fwt::le32(1);
    EXPECT_EQ(qk_syslog_restart(), 0);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(after_stamp(lines()[0], "4549"), "<<%HSW_MGR-SLOT3-5-HSW_AGENT_RESTART>> HSW DPAgent restarted(1)");
    dpadbl::dp().fail[687] = 2;
    EXPECT_EQ(qk_syslog_restart(), 2);
}

TEST_F(SyslogAgent, a_line_longer_than_its_buffer_is_cut)
{
    char out[64];
    std::string long_format(100, 'x');
    // The format has no conversions, so it asks for nothing from this empty argument list.
    va_list ap{};
    // 100 characters cannot fit in 64, so the result is -1, yet the buffer still holds a
    // terminated line that begins with the priority.
    EXPECT_EQ(syslog_format_message(out, sizeof out, 4547, 3, long_format.c_str(), ap), -1);
    EXPECT_LT(strlen(out), sizeof out);
    EXPECT_EQ(std::string(out).substr(0, 6), "<4547>");
    EXPECT_STREQ(syslog_convert_to_upper("hsw_mgr"), "HSW_MGR");
}

}  // namespace
