#include "ctl_pcap.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/wait.h>

ctl_frame ctl_hex(const std::string &hex)
{
    ctl_frame f;
    std::string digits;
    for (char c : hex)
        if (!isspace((unsigned char)c))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        f.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
    return f;
}

std::string ctl_to_hex(const ctl_frame &f)
{
    std::string s;
    char b[4];
    for (uint8_t v : f) {
        snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

static void put32le(std::ofstream &o, uint32_t v)
{
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    o.write(reinterpret_cast<const char *>(b), 4);
}

static void put16le(std::ofstream &o, uint16_t v)
{
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    o.write(reinterpret_cast<const char *>(b), 2);
}

bool ctl_write_pcap(const std::string &path, const std::vector<ctl_frame> &frames)
{
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o)
        return false;
    put32le(o, 0xa1b2c3d4);
    put16le(o, 2);
    put16le(o, 4);
    put32le(o, 0);
    put32le(o, 0);
    put32le(o, 65535);
    put32le(o, 1);  // Ethernet
    uint32_t t = 1700000000;
    for (const ctl_frame &f : frames) {
        put32le(o, t++);
        put32le(o, 0);
        put32le(o, (uint32_t)f.size());
        put32le(o, (uint32_t)f.size());
        o.write(reinterpret_cast<const char *>(f.data()), (std::streamsize)f.size());
    }
    return (bool)o;
}

static uint32_t get32(const uint8_t *p, bool swap)
{
    uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return swap ? __builtin_bswap32(v) : v;
}

std::vector<ctl_frame> ctl_read_pcap(const std::string &path)
{
    std::vector<ctl_frame> out;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() < 24)
        return out;
    uint32_t magic = get32(all.data(), false);
    bool swap = magic == 0xd4c3b2a1 || magic == 0x4d3cb2a1;
    size_t off = 24;
    while (off + 16 <= all.size()) {
        uint32_t incl = get32(&all[off + 8], swap);
        off += 16;
        if (off + incl > all.size())
            break;
        out.emplace_back(all.begin() + (long)off, all.begin() + (long)(off + incl));
        off += incl;
    }
    return out;
}

std::string ctl_run(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool ctl_have_tshark()
{
    int st = 0;
    ctl_run("command -v tshark >/dev/null 2>&1", &st);
    return st == 0;
}

std::vector<std::string> ctl_tshark_fields(const std::string &path, const std::vector<std::string> &fields)
{
    std::string cmd = "tshark -n -r '" + path + "' -T fields -E separator='|'";
    for (const std::string &f : fields)
        cmd += " -e " + f;
    cmd += " 2>/dev/null";
    int st = 0;
    std::string out = ctl_run(cmd, &st);
    std::vector<std::string> lines;
    if (st != 0)
        return lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t nl = out.find('\n', start);
        if (nl == std::string::npos)
            nl = out.size();
        lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string ctl_tshark_verbose(const std::string &path)
{
    return ctl_run("tshark -n -V -r '" + path + "' 2>&1");
}
