// Command lines from outside. The first input byte chooses the parser, the
// rest is the text:
//   0: lines (split at '\n') run by the host control socket's command
//      runner, on the in-process test host with the modules loaded; every
//      switch is destroyed after the input. Backends other than mem would
//      reach real interfaces: lines naming tap: or afpacket: are skipped,
//      and so are those of the test clock.
//   1: lines through the command-table parser, over a table of nested
//      commands whose handlers read their whole argument.
//   2: the text through the IPv4, IPv6 and MAC parsers, the word helpers,
//      and base64 decoding (a decoded result must encode back to the text).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dvs/dvs.h"
#include "hswhost_ctl.h"
#include "qk_addr.h"
#include "qk_base64.h"
#include "qk_cmdparse.h"
#include "test_host.h"
#include "vmk/vmk_time.h"

namespace {

hsw_test_host *host;
volatile size_t sink;

int h_read(char *args)
{
    size_t n = 0;
    if (args)
        n = strlen(args);
    sink = sink + n;
    return n % 3 == 0 ? 0 : (n % 3 == 1 ? 1 : QKCMD_STOP);
}

qkcmd_entry_t row(std::initializer_list<const char *> words, uint32_t remote)
{
    qkcmd_entry_t e = {};
    e.kind = QKCMD_COMMAND;
    e.handler = h_read;
    e.help = "help";
    e.args = "<args>";
    int i = 0;
    for (const char *w : words)
        e.keywords[i++] = w;
    e.remote_ok = remote;
    return e;
}

std::vector<qkcmd_entry_t> table;

void stop()
{
    for (const std::string &name : dvs_portset_names())
        dvs_switch_destroy(name.c_str());
    host->stop();
    delete host;
    std::filesystem::remove_all(getenv("HSW_HOST_ROOT"));
}

void ctl_lines(const std::string &text)
{
    size_t at = 0;
    std::vector<std::string> out;
    std::string error;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() + 1 : nl + 1;
        if (line.find("tap:") != std::string::npos || line.find("afpacket:") != std::string::npos)
            continue;
        // The test clock: an advance by days runs every periodic timer
        // that often, slow by design.
        if (line.find("clock") != std::string::npos)
            continue;
        out.clear();
        hswhost_ctl_run(line, &out, &error);
    }
    for (const std::string &name : dvs_portset_names())
        dvs_switch_destroy(name.c_str());
}

void table_lines(const std::string &text)
{
    // One call for the whole buffer, then each line on its own.
    qkcmd_parse_multiple(table.data(), text.data(), (int)text.size(), 1);
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (line.size() > QKCMD_MAX_LINE)
            line.resize(QKCMD_MAX_LINE);
        qkcmd_parse_single(table.data(), line.data(), (int)line.size(), 0);
    }
    qkcmd_validate_data(text.data(), (int)text.size());
}

void text_parsers(const std::string &text)
{
    const char *t = text.c_str();
    uint32_t ip4;
    uint8_t ip6[16], mac[6];
    char uuid[QK_INTF_UUID_SIZE];
    qk_parse_ip_address(&ip4, t);
    qk_parse_ipv6_address(ip6, t);
    qk_parse_mac_address(mac, t);
    if (text.size() < QK_INTF_UUID_SIZE)
        qk_parse_intf_uuid(uuid, t);
    for (const char *w = t; w; w = qk_find_next_arg(w)) {
        char word[32];
        strncpy_until_space(word, sizeof(word), w);
        stris(w, "show");
    }
    int len = (int)text.size();
    qk_base64_is_encode_valid(t, len);
    // The decoder's room: exactly three bytes a group, less the shortfall
    // the text's first byte names (0-3), so a result one byte too large
    // for its room is seen.
    size_t room = (size_t)len / 4 * 3, shortfall = len ? (uint8_t)t[0] % 4 : 0;
    std::vector<uint8_t> bin(room > shortfall ? room - shortfall : 0);
    int n = qk_base64_decode(bin.empty() ? nullptr : bin.data(), bin.size(), t, len);
    bool plain = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
                 std::string::npos;
    if (n > 0 && plain && len % 4 == 0) {
        std::string back(qk_base64_encoded_length((size_t)n) + 1, '\0');
        qk_base64_encode(back.data(), bin.data(), n);
        back.resize(strlen(back.c_str()));
        if (back != text)
            abort();   // decoded text that does not encode back
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char root[] = "/tmp/hsw-fuzz-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("HSW_HOST_ROOT", root, 1);
    hsw_clock_set_virtual(0);
    host = new hsw_test_host;
    if (!host->start()) {
        fprintf(stderr, "fuzz_ctl_lines: the test host did not start\n");
        abort();
    }
    table = {row({"show"}, 1), row({"show", "port"}, 1), row({"show", "port", "<ltl>"}, 0),
             row({"set", "debug", "<module>", "<level>"}, 0), row({"clear", "stats"}, 1),
             row({"show", "bd", "<hwbd>", "mac", "<mac>"}, 1), qkcmd_entry_t{}};
    atexit(stop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        ctl_lines(text);
        break;
    case 1:
        table_lines(text);
        break;
    default:
        text_parsers(text);
        break;
    }
    return 0;
}
