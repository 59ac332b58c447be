// The DPA commands with arguments, run as lines through the DPA command
// table against doubles of the owners they call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/pdl/qk_pdl_agent.h"
#include "aipc/aipc_send.h"
#include "agents/diag/dpa_ccheck.h"
#include "core/dpa_fifo.h"
#include "hsw_rcli.h"
#include "doubles/owner_doubles.h"
#include "if_index.h"

namespace {

// What one command line left behind: its return code, the text on its two output paths and the
// owner calls it made.
struct run_result {
    int rc;
    std::string out;     // through the command-output routine
    std::string std_out;  // printed on standard output
    std::string calls;   // owner calls, ";"-separated
};

// Clears the recorded calls and the output buffer, parses the line through the real command table,
// and gathers the results. Switches and tables that a command changes are not reset here; each
// test restores those itself.
run_result run(const std::string &line)
{
    dbl::owner_calls.clear();
    // Zeroing the whole buffer makes it read as an empty string when the command prints nothing,
    // and keeps the previous command's text out of the result.
    memset(hsw_rcli_buffer, 0, sizeof hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    // The parser is given a writable, null-terminated copy, while the length passed to it leaves
    // the terminator out.
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    // Capture covers the parse alone. It has to be ended before the next run starts one, since
    // GoogleTest allows a single capture of standard output at a time.
    testing::internal::CaptureStdout();
    int rc = qkcmd_parse_single(qssdpa_cmd_list, text.data(), (int)line.size(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // Just the write position is dropped; the text stays in hsw_rcli_buffer and is copied into the
    // result at the return.
    hsw_rcli_buffer_ptr = nullptr;
    std::string calls;
    for (const std::string &c : dbl::owner_calls)
        calls += (calls.empty() ? "" : ";") + c;
    return {rc, hsw_rcli_buffer, out, calls};
}

// One row of the table below. An empty calls string demands that no owner was called, which is how
// a refusal is shown to happen before anything is changed.
struct arg_case {
    const char *line;
    int rc;
    const char *out;    // exact command output
    const char *calls;  // exact owner calls
};

const char *const RESEND_USAGE = "Usage: set opflex attach-timeout min <sec> max <sec>\n";

TEST(DpaArgCmds, LimitsAndWordsOfEveryCommand)
{
    // A full refusal of the resend command is name, then the reason, then usage. The rows leave
    // that text empty, and it is compared after the loop.
    std::string usage = RESEND_USAGE;
    std::string name = "set opflex attach-timeout: ";
    // The rows run with owner_result at 0, so the doubles' time-out calls succeed. Some values
    // show a conversion: 65536 as a 16-bit bridge domain is 0, which is refused; vmnic2 gives 2 *
    // 0x40 = 0x80 in the low part of the interface index and eth3 gives 3 * 0x40 = 0xc0;
    // port-channel 5 is stored as 4, counting from zero.
    const arg_case cases[] = {
        // Port-attach retry time-outs: bounds, keyword prefixes, word counts.
        {"set opflex attach-timeout min 30 max 1800", 0, "OpFlex Port Attach Timeout: 30s min, 1800s max\n",
         "set_resend(30,1800)"},
        {"set opflex attach-timeout min 29 max 1800", -1, "", ""},
        {"set opflex attach-timeout min 100 max 50", -1, "", ""},
        {"set opflex attach-timeout min 30 max 1801", -1, "", ""},
        {"set opflex attach-timeout minimum 40 maximum 60", 0, "OpFlex Port Attach Timeout: 40s min, 60s max\n",
         "set_resend(40,60)"},
        {"set opflex attach-timeout min 40 max 60 more", -1, "", ""},
        {"set opflex attach-timeout min 40", -1, "", ""},
        {"set opflex attach-timeout", -1, "", ""},
        {"set opflex attach-timeout mix 40 max 60", -1, "", ""},
        {"dump opflex attach-timeout", 0, "OpFlex Port Attach Timeout: 45s min, 900s max\n", "get_resend()"},
        {"dump opflex attach-timeout now", -1,
         "dump opflex attach-timeout: Too many parameters\nUsage: dump opflex attach-timeout\n", ""},
        {"dump opflex pending-queue", 0, "", "pending_q()"},
        {"dump opflex pending-queue all", -1,
         "dump opflex pending-queue: Too many parameters\nUsage: dump opflex pending-queue\n", ""},
        {"show assert 1", -1, "show assert: Too many parameters\nUsage: show assert\n", ""},
        // Statistics time-out: the whole number counts, not its low 16 bits.
        {"set opflex stats-timeout 0", -1, "\nInvalid timeout 0 mins specified (valid 1-60 mins).\n", ""},
        {"set opflex stats-timeout 61", -1, "\nInvalid timeout 61 mins specified (valid 1-60 mins).\n", ""},
        {"set opflex stats-timeout 65537", -1, "\nInvalid timeout 65537 mins specified (valid 1-60 mins).\n", ""},
        {"set opflex stats-timeout 60", 0, "opflex stats timeout is changed to 60 mins\n", "stats_timeout(60)"},
        {"set opflex stats-timeout", -1, "\nTimeout is not given.\n", ""},
        // LISP map-cache timer: decimal only, at least 30, 600 by default.
        {"set lisp mapcache timer 0x40", -1, "", ""},
        {"set lisp mapcache timer 30", 0, "", "lisp_timer(30)"},
        {"set lisp mapcache timer", 0, "", "lisp_timer(600)"},
        // VXLAN retry interval: 15 to 300, else the range text and 1.
        {"vxlan retry-interval 14", 1,
         "Timer interval 14 is not in the range [15..300]\nUsage: hswset vxlan retry-interval <integer> ([15..300] sec)\n",
         ""},
        {"vxlan retry-interval 301", 1,
         "Timer interval 301 is not in the range [15..300]\nUsage: hswset vxlan retry-interval <integer> ([15..300] sec)\n",
         ""},
        {"vxlan retry-interval 15", 0, "", "vxlan_retry(15)"},
        {"vxlan retry-interval 300", 0, "", "vxlan_retry(300)"},
        {"vxlan retry-interval", 0, "", ""},
        // PDL instrumentation: exact words, later ones win, unknown ignored.
        {"set pdl commit error qos", 0, "", ""},
        {"set pdl commit", 0, "", ""},
        {"set pdl verify retry acl Commit abort", 0, "", ""},
        {"set pdl", -1, "", ""},
        // Consistency checker.
        {"ccheck trigger ltl 49", -1, "Invalid LTL 49 specified\n", ""},
        {"ccheck trigger ltl 50", 0, "", ""},
        {"ccheck trigger ltl 1039", 0, "", ""},
        {"ccheck trigger ltl 1040", -1, "Invalid LTL 1040 specified\n", ""},
        {"ccheck trigger ltl", -1, "No LTL specified\n", ""},
        {"ccheck trigger veth 0", -1, "Invalid Veth num 0 specified\n", ""},
        {"ccheck trigger veth 1048577", -1, "Invalid Veth num 1048577 specified\n", ""},
        {"ccheck trigger veth", -1, "No veth no specified\n", ""},
        {"ccheck syslog enable", 0, "", ""},
        {"ccheck syslog disabled", 0, "", ""},
        {"ccheck syslog on", -1, "Invalid arguments(on), should pass either enable or disable\n", ""},
        {"ccheck syslog", -1, "Invalid Argument\n", ""},
        // IGMP: the bridge domain is taken as 16 bits.
        {"clear igmp 65536", -1, "\nInvalid BD# specified: 0.\n", ""},
        {"clear igmp 0x10", 0, "\nGroups cleared in BD 16\n", ""},
        {"clear igmp", -1, "\nNo BD# specified.\n", ""},
        // Attach dump: vmnic needs its lower case; no text dumps all.
        {"dump attach vmnic2", 0, "", "attach_dump(0x25000080)"},
        {"dump attach eth3", 0, "", "attach_dump(0x250000c0)"},
        {"dump attach Vmnic2", 0, "dump attach: bad interface specified\n", ""},
        {"dump attach", 0, "", "attach_dump(0x0)"},
        // LACP enable: refused without words, else the agent's answer.
        {"enable lacp", -1, "", ""},
        {"enable lacp ltl 60 channel 2 mode passive", 0, "This operation is not supported at this time.", ""},
        // A port channel is the switch's own; a third number names nothing.
        {"dump attach port-channel 5", 0, "", "attach_dump(0x16000004)"},
        {"dump attach ethernet 1/2/3", 0, "dump attach: bad interface specified\n", ""},
        // VDP, rule-set verify, NetFlow.
        {"show vdp vsi 49", -1, "LTL 49 is not a virtual LTL\n", ""},
        {"show vdp vsi", -1, "", ""},
        {"send ruleset request ppid 7", 0, "Send Ruleset verify request for PPID: 7 \n", "ruleset_verify(7)"},
        {"send ruleset request ppid", 1, "No valid parameters specified.\nUsage: send ruleset request ppid <ppid>\n", ""},
        {"send ruleset request ppid 7 8", 1, "Too many parameters to the command.\nUsage: send ruleset request ppid <ppid>\n",
         ""},
        {"netflow show_mon mon1", -1, "", ""},
        {"netflow show_mon mon1 flows", -1, "", ""},
    };
    for (const arg_case &c : cases) {
        // Names the command line in the failure message, since all rows share the same checks.
        SCOPED_TRACE(c.line);
        run_result r = run(c.line);
        EXPECT_EQ(r.rc, c.rc);
        // Skips the output of refused resend rows, whose out field is a placeholder. rfind with
        // position 0 matches at the start of the line only, so the "dump opflex attach-timeout"
        // rows are still compared.
        if (std::string(c.line).rfind("set opflex attach-timeout", 0) != 0 || c.rc == 0) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.calls, c.calls);
    }

    // The attach-timeout refusals in full, each with its usage line.
    EXPECT_EQ(run("set opflex attach-timeout min 29 max 1800").out,
              name + "Invalid parameter: min must be >= 30\n" + usage);
    // 100 passes the lower bound of 30, so what is refused here is the order of the two numbers.
    EXPECT_EQ(run("set opflex attach-timeout min 100 max 50").out,
              name + "Invalid parameter: max must be >= min\n" + usage);
    EXPECT_EQ(run("set opflex attach-timeout min 30 max 1801").out,
              name + "Invalid parameter: max must be <= 1800\n" + usage);
    // The first four words are valid by themselves; the fifth is enough to refuse the line.
    EXPECT_EQ(run("set opflex attach-timeout min 40 max 60 more").out, name + "Too many parameters\n" + usage);
    EXPECT_EQ(run("set opflex attach-timeout min 40").out, name + "Too few parameters\n" + usage);
    EXPECT_EQ(run("set opflex attach-timeout").out, name + "Too few parameters\n" + usage);
    // "minimum" is accepted in the table but "mix" is not, as it differs from "min" in its third
    // letter.
    EXPECT_EQ(run("set opflex attach-timeout mix 40 max 60").out, name + "Invalid parameter\n" + usage);
    // From here the agent's time-out calls fail, so valid command lines reach the owner and must
    // report its code -1.
    dbl::owner_result = -1;
    EXPECT_EQ(run("set opflex attach-timeout min 40 max 60").out, name + "Internal error: -1\n" + usage);
    EXPECT_EQ(run("dump opflex attach-timeout").out,
              "dump opflex attach-timeout: Internal error: -1\nUsage: dump opflex attach-timeout\n");
    // A statistics time-out the agent could not start is not reported as changed.
    run_result st = run("set opflex stats-timeout 5");
    // The value 5 is in range, so the agent is asked once; its failure becomes the return code,
    // with no text claiming a change.
    EXPECT_EQ(st.rc, -1);
    EXPECT_EQ(st.out, "");
    EXPECT_EQ(st.calls, "stats_timeout(5)");
    // The global goes back to success for the tests that run later in this process. The checks
    // above are EXPECTs, which do not leave the function, so this line is reached even when one
    // fails.
    dbl::owner_result = 0;
}

TEST(DpaArgCmds, VethNumbersGoThroughThePortAgent)
{
    if_index_t veth12 = 0;
    // The index counts from zero, so Veth 12 of the command line is built from 11. ASSERT is used
    // because the texts below depend on the result.
    ASSERT_EQ(if_index_veth_init(&veth12, 11, 0), IF_INDEX_OK);
    char index[16];
    snprintf(index, sizeof index, "0x%x", veth12);
    // An LTL of 0 stands for an interface without a port, so the command fails after asking the
    // port agent.
    dbl::veth_ltl = 0;
    run_result r = run("ccheck trigger veth 12");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, "No valid port bound to Veth 12(" + std::string(index) + ")\n");
    EXPECT_EQ(r.calls, "ifindex_to_lltl(" + std::string(index) + ")");
    // 77 lies within the accepted LTLs 50 to 1039, so the same command now succeeds with the same
    // single lookup.
    dbl::veth_ltl = 77;
    r = run("ccheck trigger veth 12");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.calls, "ifindex_to_lltl(" + std::string(index) + ")");
    dbl::veth_ltl = 0;
}

// The checker's marks and switches, with the checker itself switched off
// so that no pass runs.
TEST(DpaArgCmds, CcheckRowsMarkPortsAndSetTheSyslogSwitch)
{
    // The records live in one vector and the table holds pointers to them, as the checker's global
    // expects. Neither vector may be resized while the global points at it.
    std::vector<qk_ccheck_record> records(QK_CCHECK_PORTS, qk_ccheck_record{0});
    std::vector<qk_ccheck_record *> table(QK_CCHECK_PORTS);
    for (uint32_t i = 0; i < QK_CCHECK_PORTS; i++)
        table[i] = &records[i];
    // The global now refers to local storage and has to be set back to null before this test
    // returns.
    qk_ccheck_port_table = table.data();
    for (const char *line : {"ccheck trigger ltl 49", "ccheck trigger ltl 50", "ccheck trigger ltl 1039",
                             "ccheck trigger ltl 1040"})
        run(line);
    // The record number is the LTL less 50: LTL 50 marks record 0 and LTL 1039 marks the last one.
    // 49 and 1040 are refused, so they have no record.
    EXPECT_EQ(records[0].check_pending, 1u);
    EXPECT_EQ(records[QK_CCHECK_PORTS - 1].check_pending, 1u);
    records[0].check_pending = 0;
    // A Veth number takes the same path once the port agent has answered: LTL 51 gives 51 - 50 =
    // record 1.
    dbl::veth_ltl = 51;
    EXPECT_EQ(run("ccheck trigger veth 12").rc, 0);
    EXPECT_EQ(records[1].check_pending, 1u);
    dbl::veth_ltl = 0;
    qk_ccheck_port_table = nullptr;

    run("ccheck syslog disable");
    // The switch is stored inverted: disabling syslog sets skip_syslog to 1, and enabling it
    // clears it to 0.
    EXPECT_EQ(skip_syslog, 1u);
    // The two flags are set by hand to different values, so the report would show it if they were
    // swapped.
    need_ccheck_global = 0;
    need_ccheck_ports = 1;
    EXPECT_EQ(run("ccheck show info").out,
              "Enabled              : No\nGlobal CCHECK Needed : No\nPorts CCHECK Needed  : Yes\nSyslog Enabled       : No\n");
    run("ccheck syslog enable");
    EXPECT_EQ(skip_syslog, 0u);
    need_ccheck_ports = 0;
}

TEST(DpaArgCmds, StandardOutputCommands)
{
    // The policy-download agent records the status for the operation and user.
    run_result r = run("set pdl commit error qos");
    // Searches instead of comparing whole, so other text on standard output does no harm. The
    // commit operation keeps its status in slot 1.
    EXPECT_NE(r.std_out.find("PDL instrumentation called with opcode: 19, status: -1, user: 4\n"), std::string::npos);
    EXPECT_EQ(qk_pdl_instr.instrumented_status[1], -1);
    EXPECT_EQ(qk_pdl_instr.instrumented_user, 4);
    // Without status or user words both fall back to 0, which also clears the error left by the
    // command before.
    r = run("set pdl commit");
    EXPECT_NE(r.std_out.find("PDL instrumentation called with opcode: 19, status: 0, user: 0\n"), std::string::npos);
    EXPECT_EQ(qk_pdl_instr.instrumented_status[1], 0);
    EXPECT_EQ(qk_pdl_instr.instrumented_user, 0);
    // Words are matched by case, so "Commit" is ignored, and "abort" comes after "verify" and
    // decides the operation. The result is opcode 22 with its status in slot 2.
    r = run("set pdl verify retry acl Commit abort");
    EXPECT_NE(r.std_out.find("opcode: 22, status: -2, user: 3\n"), std::string::npos);
    EXPECT_EQ(qk_pdl_instr.instrumented_status[2], -2);
    // Names abort again without an error or retry word, so the status -2 does not stay behind for
    // later tests.
    run("set pdl abort default");
    r = run("aipc error 1");
    EXPECT_NE(r.std_out.find("Set AIPC error to 1\n"), std::string::npos);
    EXPECT_EQ(aipc_error_inject, 1);
    // Cleared by hand so that no injected error reaches later code; the command without a number
    // must then succeed and leave it at 0.
    aipc_error_inject = 0;
    EXPECT_EQ(run("aipc error").rc, 0);
    EXPECT_EQ(aipc_error_inject, 0);
    // The slot number is read as signed, so -2 is taken and printed as it stands.
    r = run("slot -2");
    EXPECT_NE(r.std_out.find("Set slot to -2\n"), std::string::npos);
}

}  // namespace
