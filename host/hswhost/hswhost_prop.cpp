// The property commands of the host control socket (hswhost_prop.h).
#include "hswhost_prop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "uw/host_root.h"
#include "vmk/vmk_status.h"

namespace {

// Carries out one "prop" command: it checks the words and settings, finds the switch and, for port
// scope, the port, then calls the matching dvs_prop function. A value to set is first built as raw
// bytes from text, hex or a file; a value read back is printed as text or hex lines. Each step
// that fails puts its reason in the caller's error string and ends the command, so nothing is set
// unless the whole command has been understood. No state is kept here between commands.
int prop_fail(std::string *error, const std::string &why)
{
    // A caller may pass no string and get just the -1. Returning it from here lets a command fail
    // with its reason in one statement; the helpers that return bool or a string ignore it.
    if (error)
        *error = why;
    return -1;
}

// Turns a status into the 0 or -1 of a command. On failure the reason reads as the given words, a
// colon and the name of the status.
int prop_status(std::string *error, VMK_ReturnStatus st, const std::string &what)
{
    if (st == VMK_OK)
        return 0;
    return prop_fail(error, what + ": " + vmk_StatusToString(st));
}

// The switch a command names; empty (with the reason) when none.
std::string prop_switch(const std::map<std::string, std::string> &kv, std::string *error)
{
    // A name given with switch= is returned as it stands; whether such a switch exists shows only
    // in the calls that use it.
    auto it = kv.find("switch");
    if (it != kv.end())
        return it->second;
    std::vector<std::string> names = dvs_portset_names();
    // Without switch= the name may be left out only while exactly one switch exists. With none or
    // several the command fails rather than picking one.
    if (names.size() == 1)
        return names[0];
    prop_fail(error, names.empty() ? "no switch" : "several switches: name one with switch=");
    return std::string();
}

// Gives 0 to 15, or -1 for any other character. Callers have to test both digits for a negative
// result before they combine them.
int prop_hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX and copies other characters unchanged. When it returns false, out may hold the part
// decoded so far.
bool prop_unescape(const std::string &in, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '%') {
            *out += in[i];
            continue;
        }
        // Both digits must lie inside the string. "%4" has size 2, so 0 + 2 >= 2 refuses it; "%41"
        // has size 3, passes and gives 4 * 16 + 1 = 65, the letter A.
        if (i + 2 >= in.size())
            return false;
        int hi = prop_hexval(in[i + 1]), lo = prop_hexval(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        *out += (char)(hi * 16 + lo);
        // Steps over the two digits; the loop's own increment moves past the last of them.
        i += 2;
    }
    return true;
}

bool prop_unhex(const std::string &in, std::string *out)
{
    // Two digits make a byte, so an odd length is refused. An empty string passes and gives an
    // empty value, while "0aFF" gives the bytes 10 and 255.
    if (in.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < in.size(); i += 2) {
        int hi = prop_hexval(in[i]), lo = prop_hexval(in[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        *out += (char)(hi * 16 + lo);
    }
    return true;
}

// A file of the host: an absolute host path without "." or ".." elements.
bool prop_read_file(const std::string &host_path, std::string *out, std::string *error)
{
    if (host_path.empty() || host_path[0] != '/') {
        prop_fail(error, "file= needs an absolute host path");
        return false;
    }
    size_t start = 1;
    // Elements are compared whole, so "/a/../b" is refused but "/a/..b" is not. The <= lets a path
    // with a trailing slash, as in "/a/", run once more with an empty last element, which is
    // accepted here.
    while (start <= host_path.size()) {
        size_t end = host_path.find('/', start);
        std::string elem = host_path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (elem == "." || elem == "..") {
            prop_fail(error, "file= path may not hold . or ..");
            return false;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Resolved under the root: no symbolic link (nor "/proc" magic link) may
    // lead out of it; only a regular file is read.
    int root = open(hsw_host_root(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // openat2() rejects unknown or unsuitable non-zero fields, so the struct starts out all zero.
    struct open_how how = {};
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check further
    // down then refuses it. O_NOFOLLOW refuses a link as the last element, even one that points
    // inside the root.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename or mount elsewhere ran while ".." was resolved, so
    // the kernel could not check it stays beneath; the call is made again.
    int fd = -1, e = errno;
    // When the root could not be opened the loop does not run, and e still holds the error of that
    // open. The bound keeps constant renames elsewhere from holding the command here forever.
    for (int tries = 0; root >= 0 && tries < 1000; tries++) {
        // The + 1 drops the leading slash, since RESOLVE_BENEATH refuses absolute paths. "//x"
        // still starts with a slash after that and fails with EXDEV.
        fd = (int)syscall(SYS_openat2, root, host_path.c_str() + 1, &how, sizeof(how));
        // Saved at once, because the close() of the root below may change errno before the message
        // is made.
        e = errno;
        if (fd >= 0 || e != EAGAIN)
            break;
    }
    if (root >= 0)
        close(root);
    if (fd < 0) {
        prop_fail(error, "cannot open " + host_path + (e == EXDEV || e == ELOOP ? ": it leads out of the host root"
                                                                                  : std::string(": ") + strerror(e)));
        return false;
    }
    struct stat st;
    // The check is made on the open descriptor, so the file tested is the very one that is read,
    // even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        prop_fail(error, host_path + " is not a regular file");
        return false;
    }
    out->clear();
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        out->append(buf, (size_t)n);
        // The size is tested as the data arrives and not taken from fstat(), so a file that grows
        // during the read is caught too. A file of exactly the maximum passes, and memory use
        // stays within one buffer of the limit.
        if (out->size() > VMK_VDS_PROP_VALUE_MAX) {
            close(fd);
            prop_fail(error, "file too large");
            return false;
        }
    }
    close(fd);
    // The loop ends with 0 at the end of the file and with -1 on a read error, which must not pass
    // for a short file.
    if (n < 0) {
        prop_fail(error, "cannot read " + host_path);
        return false;
    }
    return true;
}

bool prop_value(const std::map<std::string, std::string> &kv, std::string *value, std::string *error)
{
    // The three sources exclude each other: none at all is refused just like two at once.
    int given = (int)kv.count("text") + (int)kv.count("hex") + (int)kv.count("file");
    if (given != 1) {
        prop_fail(error, "give one of text=, hex= or file=");
        return false;
    }
    if (kv.count("text")) {
        if (!prop_unescape(kv.at("text"), value)) {
            prop_fail(error, "bad %XX in text=");
            return false;
        }
        // The terminator counts as part of the value: text=abc is stored as 4 bytes, and an empty
        // text= as 1.
        value->push_back('\0');
        return true;
    }
    if (kv.count("hex")) {
        if (!prop_unhex(kv.at("hex"), value)) {
            prop_fail(error, "bad hex=");
            return false;
        }
        return true;
    }
    return prop_read_file(kv.at("file"), value, error);
}

void prop_print(const std::string &v, std::vector<std::string> *out)
{
    out->push_back("length " + std::to_string(v.size()));
    // The final NUL marks a text and the loop leaves it out. A NUL further in, a newline or a byte
    // from 0x7f up turns the output to hex, so a single output line cannot be broken by the value.
    bool text = !v.empty() && v.back() == '\0';
    for (size_t i = 0; text && i + 1 < v.size(); i++)
        if ((unsigned char)v[i] < 0x20 || (unsigned char)v[i] >= 0x7f)
            text = false;
    if (text) {
        out->push_back("text " + v.substr(0, v.size() - 1));
        return;
    }
    static const char hx[] = "0123456789abcdef";
    // A value of 130 bytes gives lines of 64, 64 and 2 bytes. An empty value gives no line beyond
    // "length 0".
    for (size_t i = 0; i < v.size(); i += 64) {
        std::string line = "hex ";
        for (size_t j = i; j < v.size() && j < i + 64; j++) {
            line += hx[(unsigned char)v[j] >> 4];
            line += hx[(unsigned char)v[j] & 15];
        }
        out->push_back(line);
    }
}

}  // namespace

int hswhost_prop_run(const std::vector<std::string> &w, const std::map<std::string, std::string> &kv,
                     std::vector<std::string> *out, std::string *error)
{
    const char *usage = "prop set|get|clear|list|poll|status ... (help prop)";
    if (w.size() < 2)
        return prop_fail(error, usage);
    // Settings are checked before anything is looked up, so a misspelt one is an error instead of
    // being ignored. The value settings are accepted with set only.
    for (auto &k : kv) {
        bool value_key = k.first == "text" || k.first == "hex" || k.first == "file";
        if (k.first != "switch" && !(value_key && w[1] == "set"))
            return prop_fail(error, "unknown setting " + k.first + "= for prop " + w[1]);
    }
    const std::string ps = prop_switch(kv, error);
    if (ps.empty())
        return -1;
    const std::string &op = w[1];
    // Handled before the scope is parsed, because status takes no scope word.
    if (op == "status") {
        if (w.size() != 2)
            return prop_fail(error, "prop status [switch=NAME]");
        uint32_t status = 0;
        std::string text;
        if (dvs_prop_host_status(ps.c_str(), &status, &text) != VMK_OK)
            return prop_fail(error, "no status published");
        out->push_back("status " + std::to_string(status) + " " + text);
        return 0;
    }
    if (w.size() < 3)
        return prop_fail(error, usage);
    bool port_scope = w[2] == "port";
    if (!port_scope && w[2] != "switch")
        return prop_fail(error, "scope is switch or port");
    vmk_SwitchPortID port = 0;
    // Index of the KEY word: 3 for a switch, 4 for a port because its name comes first. "prop get
    // port p1 k" has 5 words, which is key_at + 1.
    size_t key_at = 3;
    if (port_scope) {
        if (w.size() < 4)
            return prop_fail(error, "port NAME needed");
        // The name is looked up within the chosen switch; from here on the port id alone
        // identifies the port.
        if (dvs_port_find(ps.c_str(), w[3].c_str(), &port) != VMK_OK)
            return prop_fail(error, "no port " + w[3]);
        key_at = 4;
    }
    if (op == "list" || op == "poll") {
        if (w.size() != key_at)
            return prop_fail(error, std::string("prop ") + op + (port_scope ? " port NAME" : " switch"));
    }
    if (op == "list") {
        std::vector<std::string> keys;
        if (port_scope)
            keys = dvs_prop_port_keys(port);
        else
            keys = dvs_prop_portset_keys(ps.c_str());
        out->insert(out->end(), keys.begin(), keys.end());
        return 0;
    }
    if (op == "poll") {
        if (!port_scope)
            return prop_fail(error, "prop poll port NAME");
        return prop_status(error, dvs_prop_port_poll(port), "poll failed");
    }
    if (w.size() != key_at + 1)
        return prop_fail(error, "one KEY needed");
    const std::string &key = w[key_at];
    if (op == "get") {
        std::string v;
        VMK_ReturnStatus st =
            port_scope ? dvs_prop_port_get(port, key.c_str(), &v) : dvs_prop_portset_get(ps.c_str(), key.c_str(), &v);
        if (st != VMK_OK)
            return prop_status(error, st, "no value");
        prop_print(v, out);
        return 0;
    }
    if (op == "set") {
        std::string v;
        if (!prop_value(kv, &v, error))
            return -1;
        // The length goes along with the data because a value from hex or a file may hold NUL
        // bytes anywhere.
        VMK_ReturnStatus st = port_scope ? dvs_prop_port_set(port, key.c_str(), v.data(), (uint32_t)v.size())
                                         : dvs_prop_portset_set(ps.c_str(), key.c_str(), v.data(), (uint32_t)v.size());
        return prop_status(error, st, "refused");
    }
    if (op == "clear") {
        if (port_scope)
            return prop_fail(error, "prop clear switch KEY");
        return prop_status(error, dvs_prop_portset_clear(ps.c_str(), key.c_str()), "not cleared");
    }
    // Reached by an unknown command word that came with a valid scope and one key; with fewer or
    // more words it has failed on an earlier check.
    return prop_fail(error, usage);
}

const char *hswhost_prop_help(void)
{
    return "prop set switch KEY VALUE [switch=NAME]       VALUE: text=TEXT (%XX a byte), hex=HEX or\n"
           "prop set port NAME KEY VALUE [switch=NAME]        file=PATH (a file under the host root)\n"
           "prop get switch KEY [switch=NAME]\n"
           "prop get port NAME KEY [switch=NAME]\n"
           "prop clear switch KEY [switch=NAME]\n"
           "prop list switch [switch=NAME]\n"
           "prop list port NAME [switch=NAME]\n"
           "prop poll port NAME [switch=NAME]\n"
           "prop status [switch=NAME]";
}
