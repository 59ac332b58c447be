#include "dpcall.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <thread>

#include "hsw_dev.h"

namespace dpcall {

namespace {

struct table_row {
    uint32_t opcode;
    const char *name;
    uint32_t mode;
};

constexpr table_row table[] = {
#define QK_DPA_OP(op, fn, m) {op, #fn, m},
#include "qk_dpa_op_table.def"
#undef QK_DPA_OP
};

enum field_kind { F_U8, F_U16, F_U32, F_U64, F_MAC, F_STR };

struct field {
    const char *name;
    uint32_t off;
    field_kind kind;
    uint32_t len;  // text fields
};

struct record {
    const char *name;
    uint32_t size;
    std::vector<field> fields;
};

const std::vector<record> &record_table()
{
    static const std::vector<record> r = {
        {"attach",
         272,
         {{"caller64", 0, F_U64, 8},
          {"ltl", 8, F_U32, 4},
          {"caller32", 12, F_U32, 4},
          {"ds_port", 16, F_U32, 4},
          {"mac", 20, F_MAC, 6},
          {"alias_type", 26, F_U8, 1},
          {"class", 27, F_U8, 1},
          {"port_uuid", 29, F_STR, 48},
          {"vm_uuid", 77, F_STR, 48},
          {"vm_name", 125, F_STR, 64},
          {"alias", 189, F_STR, 81}}},
        {"u32", 4, {{"value", 0, F_U32, 4}}},
        {"u64", 8, {{"value", 0, F_U64, 8}}},
    };
    return r;
}

const record *find_record(const std::string &name)
{
    for (const record &r : record_table())
        if (name == r.name)
            return &r;
    return nullptr;
}

bool parse_u64(const std::string &s, uint64_t *v)
{
    if (s.empty() || s[0] == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long x = strtoull(s.c_str(), &end, 0);
    if (errno || *end)
        return false;
    *v = x;
    return true;
}

bool parse_hex(const std::string &s, std::vector<uint8_t> *out)
{
    std::string digits;
    for (char c : s)
        if (c != ':' && c != '-')
            digits += c;
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!isxdigit((unsigned char)digits[i]) || !isxdigit((unsigned char)digits[i + 1]))
            return false;
        unsigned long v = strtoul(digits.substr(i, 2).c_str(), nullptr, 16);
        out->push_back((uint8_t)v);
    }
    return true;
}

// What the device takes: each buffer at most HSW_UW_MAX_BUF_LEN bytes, the
// request and its buffers at most HSW_UW_MAX_CALL_LEN.
std::string above_limit(const std::string &what, uint64_t n)
{
    return what + " is " + std::to_string(n) + " bytes, above the device's limit of " +
           std::to_string(HSW_UW_MAX_BUF_LEN) + " bytes per buffer";
}

// Reads at most HSW_UW_MAX_BUF_LEN bytes of a file: false (with *err) when it
// cannot be read or holds more.
bool read_bounded(const std::string &path, std::vector<uint8_t> *out, std::string *err)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *err = "cannot read " + path;
        return false;
    }
    out->assign((size_t)HSW_UW_MAX_BUF_LEN + 1, 0);
    f.read(reinterpret_cast<char *>(out->data()), (std::streamsize)out->size());
    size_t got = (size_t)f.gcount();
    if (f.bad()) {
        *err = "cannot read " + path;
        return false;
    }
    if (got > HSW_UW_MAX_BUF_LEN) {
        *err = path + " holds more than the device's limit of " + std::to_string(HSW_UW_MAX_BUF_LEN) +
               " bytes per buffer";
        return false;
    }
    out->resize(got);
    return true;
}

// False (with *err) when v needs more than n bytes.
bool fits(uint64_t v, uint32_t n, const std::string &text, std::string *err)
{
    if (n >= 8 || v <= (UINT64_MAX >> (64 - 8 * n)))
        return true;
    *err = "does not fit " + std::to_string(n) + (n == 1 ? " byte" : " bytes") + " (0.." +
           std::to_string(UINT64_MAX >> (64 - 8 * n)) + "): " + text;
    return false;
}

void grow(std::vector<uint8_t> *b, size_t n)
{
    if (b->size() < n)
        b->resize(n, 0);
}

// Writes a value of a kind at an offset of buffer 1.
bool put(std::vector<uint8_t> *b, field_kind kind, uint32_t off, uint32_t len, const std::string &value,
         std::string *err)
{
    uint64_t v = 0;
    switch (kind) {
    case F_U8:
    case F_U16:
    case F_U32:
    case F_U64: {
        if (!parse_u64(value, &v)) {
            *err = "not a number: " + value;
            return false;
        }
        uint32_t n = kind == F_U8 ? 1 : kind == F_U16 ? 2 : kind == F_U32 ? 4 : 8;
        if (!fits(v, n, value, err))
            return false;
        grow(b, off + n);
        memcpy(b->data() + off, &v, n);  // host order, little-endian here
        return true;
    }
    case F_MAC: {
        std::vector<uint8_t> m;
        if (!parse_hex(value, &m) || m.size() != 6) {
            *err = "not a MAC address: " + value;
            return false;
        }
        grow(b, off + 6);
        memcpy(b->data() + off, m.data(), 6);
        return true;
    }
    case F_STR: {
        uint32_t n = len ? len : (uint32_t)value.size() + 1;
        if (value.size() > n) {
            *err = "text longer than its field: " + value;
            return false;
        }
        grow(b, off + n);
        memset(b->data() + off, 0, n);
        memcpy(b->data() + off, value.data(), value.size());
        return true;
    }
    }
    return false;
}

std::string hex(const std::vector<uint8_t> &b)
{
    std::string s;
    char t[3];
    for (uint8_t c : b) {
        snprintf(t, sizeof(t), "%02x", c);
        s += t;
    }
    return s;
}

std::string describe_record(const record &rec, const std::vector<uint8_t> &b)
{
    std::ostringstream o;
    for (const field &f : rec.fields) {
        if (f.off + f.len > b.size())
            continue;
        o << " " << f.name << "=";
        const uint8_t *p = b.data() + f.off;
        uint64_t v = 0;
        switch (f.kind) {
        case F_U8:
        case F_U16:
        case F_U32:
        case F_U64:
            memcpy(&v, p, f.len);
            o << v;
            break;
        case F_MAC: {
            char m[18];
            snprintf(m, sizeof(m), "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
            o << m;
            break;
        }
        case F_STR:
            o << std::string((const char *)p, strnlen((const char *)p, f.len));
            break;
        }
    }
    return o.str();
}

}  // namespace

int opcode_of(const std::string &name)
{
    for (const table_row &r : table)
        if (name == r.name)
            return (int)r.opcode;
    return -1;
}

const char *name_of(uint32_t opcode)
{
    for (const table_row &r : table)
        if (r.opcode == opcode)
            return r.name;
    return nullptr;
}

uint32_t mode_of(uint32_t opcode)
{
    for (const table_row &r : table)
        if (r.opcode == opcode)
            return r.mode;
    return 0;
}

std::vector<std::pair<std::string, uint32_t>> records(void)
{
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const record &r : record_table())
        out.emplace_back(r.name, r.size);
    return out;
}

bool parse(const std::string &line_in, op *o, std::string *err)
{
    err->clear();
    std::string line = line_in.substr(0, line_in.find('#'));
    std::istringstream words(line);
    std::string w;
    if (!(words >> w))
        return false;
    *o = op{};
    uint64_t v;
    if (parse_u64(w, &v)) {
        if (v > 0xFFFF) {
            *err = "opcode out of range: " + w;
            return false;
        }
        o->opcode = (uint16_t)v;
    } else {
        int c = opcode_of(w);
        if (c < 0) {
            *err = "no such operation: " + w;
            return false;
        }
        o->opcode = (uint16_t)c;
    }
    o->mode = (uint8_t)mode_of(o->opcode);
    const record *rec = nullptr;
    size_t out_len = 0;
    while (words >> w) {
        size_t eq = w.find('=');
        if (eq == std::string::npos) {
            *err = "expected NAME=VALUE: " + w;
            return false;
        }
        std::string name = w.substr(0, eq), value = w.substr(eq + 1);
        size_t at = name.find('@');
        if (at != std::string::npos) {
            std::string type = name.substr(0, at);
            uint64_t off;
            if (!parse_u64(name.substr(at + 1), &off) || off > QK_DPA_MAX_DATA_SIZE) {
                *err = "bad offset: " + w;
                return false;
            }
            static const std::pair<const char *, field_kind> kinds[] = {
                {"u8", F_U8}, {"u16", F_U16}, {"u32", F_U32}, {"u64", F_U64}, {"mac", F_MAC}, {"str", F_STR}};
            bool done = false;
            for (const auto &k : kinds)
                if (type == k.first) {
                    if (!put(&o->buf1, k.second, (uint32_t)off, 0, value, err))
                        return false;
                    done = true;
                }
            if (type == "hex") {
                std::vector<uint8_t> b;
                if (!parse_hex(value, &b)) {
                    *err = "bad hex: " + value;
                    return false;
                }
                grow(&o->buf1, off + b.size());
                memcpy(o->buf1.data() + off, b.data(), b.size());
                done = true;
            }
            if (!done) {
                *err = "unknown field type: " + type;
                return false;
            }
            continue;
        }
        if (name == "expect" && value == "any") {
            o->any_status = true;
            continue;
        }
        if (name == "key" || name == "mode" || name == "version" || name == "expect" || name == "out" ||
            name == "out2") {
            if (!parse_u64(value, &v)) {
                *err = "not a number: " + w;
                return false;
            }
            if ((name == "out" || name == "out2") && v > HSW_UW_MAX_BUF_LEN) {
                *err = above_limit(w, v);
                return false;
            }
            if (!fits(v, name == "mode" ? 1 : name == "version" ? 2 : 4, w, err))
                return false;
            if (name == "key")
                o->key = (uint32_t)v;
            else if (name == "mode")
                o->mode = (uint8_t)v;
            else if (name == "version")
                o->version = (uint16_t)v;
            else if (name == "expect") {
                o->has_expect = true;
                o->expect = (uint32_t)v;
            } else if (name == "out")
                out_len = v;
            else
                o->buf2_len = (uint32_t)v;
        } else if (name == "in") {
            if (!value.empty() && value[0] == '@') {
                if (!read_bounded(value.substr(1), &o->buf1, err))
                    return false;
            } else if (value.size() / 2 > HSW_UW_MAX_BUF_LEN) {
                *err = above_limit("in=", value.size() / 2);
                return false;
            } else if (!parse_hex(value, &o->buf1)) {
                *err = "bad hex: " + value;
                return false;
            }
        } else if (name == "rec") {
            rec = find_record(value);
            if (!rec) {
                *err = "no such record: " + value;
                return false;
            }
            o->record = value;
            grow(&o->buf1, rec->size);
        } else {
            const field *f = nullptr;
            if (rec)
                for (const field &x : rec->fields)
                    if (name == x.name)
                        f = &x;
            if (!f) {
                *err = "unknown word: " + w;
                return false;
            }
            if (!put(&o->buf1, f->kind, f->off, f->len, value, err))
                return false;
        }
    }
    grow(&o->buf1, out_len);
    if (o->buf1.size() > HSW_UW_MAX_BUF_LEN) {
        *err = above_limit("buffer 1", o->buf1.size());
        return false;
    }
    uint64_t all = sizeof(qk_dpa_indirect_req) + o->buf1.size() + o->buf2_len;
    if (all > HSW_UW_MAX_CALL_LEN) {
        *err = "the request and its buffers are " + std::to_string(all) + " bytes, above the device's limit of " +
               std::to_string(HSW_UW_MAX_CALL_LEN) + " bytes per call";
        return false;
    }
    return true;
}

qk_dpa_indirect_req request_of(const op &o)
{
    qk_dpa_indirect_req r{};
    r.opcode = o.opcode;
    r.version = o.version;
    r.flags1 = o.mode;
    r.ident = o.key;
    uint32_t len1 = (uint32_t)o.buf1.size();
    if (o.mode & QK_DPA_FLAG_COUNT) {
        r.elements1 = len1;
        r.esize1 = 1;
    } else {
        r.bsize1 = len1;
    }
    if (o.mode & QK_DPA_FLAG_BUF2)
        r.bsize2 = o.buf2_len;
    return r;
}

int open_device(const char *path)
{
    return hsw_dev_open(path, O_RDWR);
}

void close_device(int fd)
{
    if (fd >= 0)
        hsw_dev_close(fd);
}

result call(int fd, const op &o)
{
    result res;
    qk_dpa_indirect_req r = request_of(o);
    res.buf1 = o.buf1;
    res.buf2.assign(o.buf2_len, 0);
    res.rc = hsw_dev_call_req(fd, &r, res.buf1.empty() ? nullptr : res.buf1.data(), (uint32_t)res.buf1.size(),
                              res.buf2.empty() ? nullptr : res.buf2.data(), (uint32_t)res.buf2.size());
    res.status = r.status;
    res.elements1 = r.elements1;
    if (res.rc != 0 && r.status == 0)
        res.status = 0xFFFFFFFFu;  // the transport failed: no status came back
    return res;
}

std::string describe(const op &o, const result &r)
{
    std::ostringstream s;
    s << "op=" << o.opcode;
    if (const char *n = name_of(o.opcode))
        s << " (" << n << ")";
    s << " status=" << r.status << " elements1=" << r.elements1;
    if (!(o.mode & QK_DPA_FLAG_OUT))
        return s.str();
    const std::vector<uint8_t> &b = (o.mode & QK_DPA_FLAG_BUF2) ? r.buf2 : r.buf1;
    std::vector<uint8_t> shown = b;
    if ((o.mode & QK_DPA_FLAG_COUNT) && r.elements1 < shown.size())
        shown.resize(r.elements1);
    const record *rec = (o.mode & QK_DPA_FLAG_BUF2) ? nullptr : find_record(o.record);
    if (rec)
        s << describe_record(*rec, shown);
    else
        s << " data=" << hex(shown);
    return s.str();
}

int run_script(int fd, const std::string &text, std::string *out)
{
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        n++;
        op o;
        std::string err;
        if (!parse(line, &o, &err)) {
            if (err.empty())
                continue;
            *out += "line " + std::to_string(n) + ": " + err + "\n";
            return n;
        }
        result r = call(fd, o);
        *out += describe(o, r) + "\n";
        uint32_t want = o.has_expect ? o.expect : 0;
        if (!o.any_status && r.status != want) {
            *out += "line " + std::to_string(n) + ": status " + std::to_string(r.status) + ", expected " +
                    std::to_string(want) + "\n";
            return n;
        }
    }
    return 0;
}

bool write_pcap(const std::string &path, const std::vector<std::vector<uint8_t>> &frames)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const uint32_t global[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    bool ok = fwrite(global, sizeof(global), 1, f) == 1;
    uint32_t i = 0;
    for (const auto &fr : frames) {
        const uint32_t rec[4] = {i++, 0, (uint32_t)fr.size(), (uint32_t)fr.size()};
        ok = ok && fwrite(rec, sizeof(rec), 1, f) == 1 && (fr.empty() || fwrite(fr.data(), fr.size(), 1, f) == 1);
    }
    return fclose(f) == 0 && ok;
}

int capture(const char *device, const std::string &pcap_path, int count, int timeout_ms, const std::string &ready_path)
{
    int fd = hsw_dev_open(device, O_RDWR);
    if (fd < 0)
        return -1;
    if (!ready_path.empty())
        close(open(ready_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    std::vector<std::vector<uint8_t>> frames;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> buf(HSW_UW_MAX_BUF_LEN > 65536 ? 65536 : HSW_UW_MAX_BUF_LEN);
    while ((int)frames.size() < count && std::chrono::steady_clock::now() < until) {
        int ready = hsw_dev_poll(fd);
        if (ready < 0 || (ready & HSW_DEV_POLL_HUP))
            break;  // the host is gone, or asks its openers to close: it is stopping
        if (ready > 0 && (ready & HSW_DEV_POLL_READ)) {
            ssize_t n = hsw_dev_read(fd, buf.data(), buf.size());
            if (n > 0) {
                frames.emplace_back(buf.begin(), buf.begin() + n);
                continue;
            }
        }
        // Nothing waiting: the descriptor becomes readable on a wake-up.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, left.count() > 100 ? 100 : (int)(left.count() > 0 ? left.count() : 0));
    }
    hsw_dev_close(fd);
    return write_pcap(pcap_path, frames) ? (int)frames.size() : -1;
}

}  // namespace dpcall
