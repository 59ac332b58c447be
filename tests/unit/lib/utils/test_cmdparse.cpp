// The command-table parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qk_cmdparse.h"
#include "qkdebug_flags.h"
#include "utils_support.h"

namespace {

// Exercises a parser that matches typed words against a table of keyword rows, runs the handler of
// the best match and formats the table as help text. The handlers append their tag and argument to
// the shared list calls, so a test can check which rows ran, in what order and with what text. The
// fixture empties that list and rebuilds a small table before each test, while tests of other
// rules replace or extend the table. Failures of a multi-command buffer travel a second way,
// through a report callback that is global to the parser and has to be removed again.
std::vector<std::string> calls;

// A command typed without an argument reaches its handler as a null pointer, from which a
// std::string must not be built.
std::string arg(const char *a) { return a ? a : "NULL"; }
int h_a(char *a) { calls.push_back("A:" + arg(a)); return 0; }
int h_b(char *a) { calls.push_back("B:" + arg(a)); return 0; }
// The unusual 7 shows that a handler's result is handed back unchanged.
int h_last(char *a) { calls.push_back("last:" + arg(a)); return 7; }
int h_stop(char *a) { calls.push_back("stop:" + arg(a)); return QKCMD_STOP; }
int h_x(char *a) { calls.push_back("x:" + arg(a)); return 0; }

// Builds one table row. Keyword slots not filled stay null, which ends the keyword list, and at
// most seven words may be given. The row keeps the pointers, so the strings must outlive it;
// string literals do.
qkcmd_entry_t row(qkcmd_handler_t h, std::initializer_list<const char *> words, uint32_t remote = 0,
                  const char *help = "", const char *args = nullptr)
{
    qkcmd_entry_t e = {};
    e.kind = QKCMD_COMMAND;
    e.handler = h;
    e.help = help;
    e.args = args;
    int i = 0;
    for (const char *w : words)
        e.keywords[i++] = w;
    e.remote_ok = remote;
    return e;
}

class Cmd : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        // The zeroed row at the end terminates the table. Tables go to the parser without a
        // length, so each one needs it.
        table = {row(h_a, {"show"}), row(h_b, {"show", "info"}),
                 row(h_last, {"show", "last", "<number>"}, 1), row(h_stop, {"stop"}),
                 row(h_x, {"x"}), qkcmd_entry_t{}};
    }
    int single(const char *line, int from_dpa = 0)
    {
        // The parser takes a writable buffer, so it works on a copy and not on the caller's
        // literal.
        std::string copy = line;
        return qkcmd_parse_single(table.data(), copy.data(), (int)copy.size(), from_dpa);
    }
    std::vector<qkcmd_entry_t> table;
    utils_capture cap;
};

TEST_F(Cmd, DeepestMatchWinsAndTheRestIsTheArgument)
{
    EXPECT_EQ(single("show info"), 0);
    EXPECT_EQ(single("show"), 0);
    EXPECT_EQ(single("show all"), 0);
    EXPECT_EQ(single("SHOW Info  extra words"), 0);
    EXPECT_EQ(single("show last 50"), 7);
    // "show all" falls back to the shorter row and passes on "all", while "show info" prefers the
    // longer one. Case is ignored, and the spaces before the argument are removed. A value typed
    // for a placeholder such as <number> is itself the argument.
    EXPECT_EQ(calls, (std::vector<std::string>{"B:NULL", "A:NULL", "A:all", "B:extra words",
                                               "last:50"}));

    // All seven keyword slots take part.
    calls.clear();
    table.insert(table.begin(), row(h_a, {"a", "b"}));
    table.insert(table.begin() + 1, row(h_b, {"a", "b", "c", "d", "e", "f", "g"}));
    // Both new rows fit the first two words. The one with seven keywords wins, and the eighth word
    // is left as its argument.
    EXPECT_EQ(single("a b c d e f g h"), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"B:h"}));
}

TEST_F(Cmd, EqualDepthTheEarlierRowRuns)
{
    table.insert(table.begin() + 2, row(h_x, {"show", "info"}));
    single("show info");
    EXPECT_EQ(calls, (std::vector<std::string>{"B:NULL"}));
    calls.clear();
    // Rows without a handler are passed over.
    table[0].handler = nullptr;
    // With the "show" row skipped, "show" alone runs the first remaining row that begins with that
    // word.
    single("show");
    EXPECT_EQ(calls, (std::vector<std::string>{"B:NULL"}));
}

TEST_F(Cmd, NoMatchAndRemoteRefusal)
{
    EXPECT_EQ(single("nothing here"), -1);
    if (qk_build_datapath) {
        EXPECT_TRUE(cap.printed().empty());  // logged only with the debug bit
        EXPECT_FALSE(cap.logged("No match found"));
    } else {
        EXPECT_TRUE(cap.printed_line("No match found for nothing here"));
    }
    // The last parameter marks the command as coming from the DPA. Rows refuse that unless their
    // remote flag is set, which in this table is the case for "show last".
    EXPECT_EQ(single("show info", 1), -1);
    EXPECT_TRUE(cap.printed_line("Cmd not permitted from DPA"));
    EXPECT_EQ(single("show last 5", 1), 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"last:5"}));

    uint32_t saved = qk_debug_print_qkcmd;
    qk_debug_print_qkcmd |= 0x10;
    cap.clear();
    single("show info");
    // Index and depth count from zero: "show info" is the second row and matches on its second
    // keyword.
    EXPECT_TRUE(cap.logged("Match found for show info: index 1 depth 1, show info  "));
    EXPECT_TRUE(cap.logged("(NULL)"));
    single("zzz");
    EXPECT_TRUE(cap.logged("No match found for zzz"));
    qk_debug_print_qkcmd = saved;
}

// Without a row of the first word alone, a second word that differs from a
// row's literal second keyword matches nothing (the data path's texts keep
// the first row); a placeholder in that slot takes the typed value.
TEST_F(Cmd, ASecondWordThatContradictsTheRowMatchesNothing)
{
    table = {row(h_a, {"show", "info"}), row(h_b, {"show", "lacp", "[ltl]"}), row(h_x, {"debug", "<module>"}),
             row(h_last, {"set", "pdl", "verify/commit"}), row(h_stop, {"count", "cookie"}), qkcmd_entry_t{}};
    EXPECT_EQ(single("show"), 0);  // the first word alone runs the first row
    EXPECT_EQ(single("show lacp 20"), 0);
    EXPECT_EQ(single("debug all"), 0);
    // A keyword written with a slash lists alternatives. One of them is enough to match, and the
    // word typed becomes the argument.
    EXPECT_EQ(single("set pdl commit"), 7);
    // A number in second place is accepted although the row has the literal "cookie" there;
    // compare "show version" below, which is a word.
    EXPECT_EQ(single("count 5"), QKCMD_STOP);
    EXPECT_EQ(calls, (std::vector<std::string>{"A:NULL", "B:20", "x:all", "last:commit", "stop:5"}));
    calls.clear();
    cap.clear();
    if (qk_build_datapath) {
        EXPECT_EQ(single("show version"), 0);
        EXPECT_EQ(calls, (std::vector<std::string>{"A:version"}));
    } else {
        EXPECT_EQ(single("show version"), -1);
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(cap.printed_line("No match found for show version"));
    }
}

std::vector<std::string> failures;
// A null why means the command was found and ran but returned a failure, so the text becomes "ran"
// and the result.
void record_failure(const char *command, const char *why, int result)
{
    failures.push_back(std::string(command) + ": " + (why ? why : "ran") + " " + std::to_string(result));
}

TEST_F(Cmd, EachFailedCommandOfABufferIsReported)
{
    failures.clear();
    qkcmd_set_failure_report(record_failure);
    const char buf[] = "x; nothing here ;show last 5;show info;stop now;x";
    qkcmd_parse_multiple(table.data(), buf, (int)strlen(buf), 0);
    // Two of the six commands are reported. Results of 0 are not failures, and neither is
    // QKCMD_STOP, which ends the buffer before the last "x". The reported text keeps the space
    // typed before the semicolon.
    EXPECT_EQ(failures, (std::vector<std::string>{"nothing here : no such command -1", "show last 5: ran 7"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"x:NULL", "last:5", "B:NULL", "stop:now"}));
    // A command too long is one too, and ends the buffer.
    failures.clear();
    // The first "x" runs. The 300-character command is reported by its first 255 characters, and
    // the "x" after it is never reached.
    std::string over = "x;" + std::string(300, 'b') + ";x";
    qkcmd_parse_multiple(table.data(), over.data(), (int)over.size(), 0);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], std::string(255, 'b') + ": longer than 255 characters: discarded with the rest of the line -1");
    // Without a report the parse is silent about results.
    qkcmd_set_failure_report(nullptr);
    failures.clear();
    qkcmd_parse_multiple(table.data(), buf, (int)strlen(buf), 0);
    EXPECT_TRUE(failures.empty());
}

// A handler's refusal is the why of its own failure only: one that says
// why and succeeds reports nothing, and a later failure without one is
// reported as having run.
int h_refuse(char *a)
{
    qkcmd_refusal("VLAN %s is out of range 1-4094", a ? a : "?");
    return -1;
}
int h_refuse_then_run(char *)
{
    // Leaves a reason behind but succeeds, to show that the reason does not leak into the next
    // failure.
    qkcmd_refusal("not said");
    return 0;
}

TEST_F(Cmd, AHandlersRefusalIsTheWhyOfItsFailure)
{
    table = {row(h_refuse, {"vlan"}), row(h_refuse_then_run, {"ok"}), row(h_last, {"last"}), qkcmd_entry_t{}};
    failures.clear();
    qkcmd_set_failure_report(record_failure);
    const char buf[] = "vlan 5000;ok;last;vlan 0";
    qkcmd_parse_multiple(table.data(), buf, (int)strlen(buf), 0);
    qkcmd_set_failure_report(nullptr);
    // "ok" sets the reason "not said" and returns 0. "last" then fails without giving one and must
    // appear as "ran 7", not with the stale text.
    EXPECT_EQ(failures, (std::vector<std::string>{"vlan 5000: VLAN 5000 is out of range 1-4094 -1", "last: ran 7",
                                                   "vlan 0: VLAN 0 is out of range 1-4094 -1"}));
}

TEST_F(Cmd, BufferSplitting)
{
    // Semicolons and newlines both separate commands, leading blanks and tabs are skipped, and the
    // empty command between two semicolons runs nothing. The return value is the length of the
    // whole buffer.
    const char buf[] = "show all;x\n\t show info ;; x 1";
    EXPECT_EQ(qkcmd_parse_multiple(table.data(), buf, (int)strlen(buf), 0), (int)strlen(buf));
    EXPECT_EQ(calls, (std::vector<std::string>{"A:all", "x:NULL", "B:NULL", "x:1"}));

    calls.clear();
    const char stop[] = "x;stop now;x";
    qkcmd_parse_multiple(table.data(), stop, (int)strlen(stop), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"x:NULL", "stop:now"}));

    calls.clear();
    // "x " and 253 more characters make 255, the longest command accepted.
    std::string ok = "x " + std::string(253, 'a');  // 255 characters
    qkcmd_parse_multiple(table.data(), ok.data(), (int)ok.size(), 0);
    EXPECT_EQ(calls.size(), 1u);
    calls.clear();
    std::string over = "x;" + std::string(300, 'b') + ";x";
    cap.clear();
    qkcmd_parse_multiple(table.data(), over.data(), (int)over.size(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"x:NULL"}));  // the rest is dropped
    EXPECT_TRUE(cap.logged("Max command length reached; discarding"));
}

TEST_F(Cmd, ValidateData)
{
    // Returns the length of the text when it ends within the limit; carriage return and newline
    // are valid characters.
    EXPECT_EQ(qkcmd_validate_data("show\r\n", 10), 6);
    EXPECT_EQ(qkcmd_validate_data("", 1), 0);
    cap.clear();
    // The literal is split because "\x01b" would be read as one hex escape. The control character
    // is logged, yet the text still counts as 3 characters long.
    EXPECT_EQ(qkcmd_validate_data("a\x01" "b", 10), 3);
    EXPECT_TRUE(cap.logged("qkcmd invalid character 01"));
    EXPECT_EQ(qkcmd_validate_data("abcdef", 3), -1);
    EXPECT_TRUE(cap.logged("Data length > 3"));
}

TEST_F(Cmd, HelpSortsEachPartAndAlignsTheHelpText)
{
    // A header row divides the table into parts that are sorted separately: alpha and zeta stay
    // above it, while beta, gamma and omega are sorted below it.
    qkcmd_entry_t head = {};
    head.kind = QKCMD_HELP;
    head.help = QKCMD_SET_COMMANDS_LINE;
    qkcmd_entry_t cont = {};
    cont.kind = QKCMD_CONTINUE;
    cont.help = "more about alpha";
    std::vector<qkcmd_entry_t> t = {
        row(h_x, {"zeta"}, 0, "z help"),
        row(h_x, {"alpha", "beta"}, 0, "a help", "<n>"),
        cont,
        head,
        row(h_x, {"omega-keyword-of-31-characters!"}, 0, "o help"),
        row(h_x, {"gamma"}, 0, "g help"),
        row(h_x, {"beta", "a", "very", "long", "keyword", "list", "here"}, 0, "b help", "<arg>"),
        qkcmd_entry_t{},
    };
    char buf[2048];
    // Help text starts after a 32-character column and a space. "alpha beta <n>" has 14 characters
    // and is padded with 19 to reach 33. A synopsis that fills or exceeds the column is printed on
    // its own line, with the help below.
    int n = qkcmd_snprintf_help(t.data(), buf, sizeof buf);
    // A continuation row moves with the row it follows.
    std::string expect = std::string("alpha beta <n>                   a help\n") +
                         "                                 more about alpha\n" +
                         "zeta                             z help\n" +
                         QKCMD_SET_COMMANDS_LINE "\n" +
                         "beta a very long keyword list here <arg> \n" +
                         "                                 b help\n" +
                         "gamma                            g help\n" +
                         // a synopsis of exactly 32 characters takes its own line
                         "omega-keyword-of-31-characters! \n" +
                         "                                 o help\n";
    EXPECT_EQ(std::string(buf), expect);
    EXPECT_EQ(n, (int)expect.size());

    cap.clear();
    // When the text does not fit, the return value is the buffer size and the cut is logged.
    EXPECT_EQ(qkcmd_snprintf_help(t.data(), buf, 50), 50);
    EXPECT_TRUE(cap.logged("Help text length exceeds maxlen"));
}

// Each command row keeps its continuation rows under it; rows of equal
// keywords keep their order; a header row keeps its place and bounds the rows
// sorted around it.
TEST_F(Cmd, HelpKeepsContinuationRowsWithTheirCommand)
{
    qkcmd_entry_t head = {};
    head.kind = QKCMD_HELP;
    head.help = "";
    auto cont = [](const char *text) {
        qkcmd_entry_t c = {};
        c.kind = QKCMD_CONTINUE;
        c.help = text;
        return c;
    };
    // "stop" stands alone above the header and so stays first, although it would sort after
    // "show". The two "clear" rows have different handlers, which makes their relative order
    // visible. The header's empty help prints as a blank line.
    std::vector<qkcmd_entry_t> t = {
        row(h_x, {"stop"}, 0, "s help"), head,
        row(h_x, {"show", "last"}, 0, "last help"), cont("last 1"), cont("last 2"),
        row(h_a, {"clear"}, 0, "first clear"), cont("clear 1"),
        row(h_x, {"show"}, 0, "show help"),
        row(h_b, {"clear"}, 0, "second clear"),
        row(h_x, {"logging", "disable"}, 0, "off help"), cont("off 1"),
        qkcmd_entry_t{},
    };
    char buf[2048];
    qkcmd_snprintf_help(t.data(), buf, sizeof buf);
    // The 32-character synopsis column and the space after it.
    const std::string pad(33, ' ');
    std::string expect = "stop                             s help\n\n"
                         "clear                            first clear\n" + pad + "clear 1\n" +
                         "clear                            second clear\n"
                         "logging disable                  off help\n" + pad + "off 1\n" +
                         "show                             show help\n"
                         "show last                        last help\n" + pad + "last 1\n" + pad + "last 2\n";
    EXPECT_EQ(std::string(buf), expect);
    // Sorted again it stays: the first "clear" row still wins a match.
    qkcmd_snprintf_help(t.data(), buf, sizeof buf);
    // The sort rearranges the caller's table itself, so the second call starts from sorted rows
    // and must not disturb them.
    EXPECT_EQ(std::string(buf), expect);
    calls.clear();
    char clear[] = "clear";
    // Of equally deep matches the earlier row runs, so an unstable sort would change which handler
    // "clear" reaches.
    EXPECT_EQ(qkcmd_parse_single(t.data(), clear, 5, 0), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"A:NULL"}));
}

TEST_F(Cmd, CompareAndSwap)
{
    // Rows are compared keyword by keyword: "show" ties, then "b" is greater than "a", so the two
    // rows change places and a ends up with h_b.
    qkcmd_entry_t a = row(h_a, {"show", "b"}), b = row(h_b, {"show", "a"});
    qkcmd_compare_and_swap(&a, &b);
    EXPECT_EQ(a.handler, h_b);
    qkcmd_entry_t c = row(h_a, {"show"}), d = row(h_b, {"show", "a"});
    qkcmd_compare_and_swap(&c, &d);  // c has no keyword in slot 1: kept
    EXPECT_EQ(c.handler, h_a);
    qkcmd_compare_and_swap(&d, &c);  // c has none where d has one: swapped
    EXPECT_EQ(d.handler, h_a);
    // A keyword that is a prefix of the other sorts first, so "ab" stays ahead of "abc".
    qkcmd_entry_t e = row(h_a, {"ab"}), f = row(h_b, {"abc"});
    qkcmd_compare_and_swap(&e, &f);
    EXPECT_EQ(e.handler, h_a);
}

}  // namespace
