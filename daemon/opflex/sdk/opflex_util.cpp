// The allocator, diagnostics, working directories and helpers.
#include "opflex/sdk/opflex_util.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "uw/host_root.h"
#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/event_counters.h"
#include "opflex/sdk/logging.h"

VLOG_DEFINE_THIS_MODULE(util);
COVERAGE_DEFINE(util_xalloc);

namespace opflex {

namespace {

struct xalloc_state {
    bool track;
    int alloc_count;
    int free_count;
};

xalloc_state xalloc_st;

struct program_info {
    char name[256];
    char version[512];
};

program_info program = {"opflex", ""};

struct opflex_dir {
    const char *env;
    const char *host_default;
    char *cached;
};

opflex_dir dirs[] = {
    {"opflex_SYSCONFDIR", "/tmp/opflex1.1/etc", nullptr},
    {"opflex_PKGDATADIR", "/tmp/opflex1.1/share/openflex", nullptr},
    {"opflex_RUNDIR", "/tmp/opflex1.1/var/run/openflex", nullptr},
    {"opflex_LOGDIR", "/tmp/opflex1.1/var/log/openflex", nullptr},
    {"opflex_BINDIR", "/tmp/opflex1.1/bin", nullptr},
};

uintptr_t xalloc_tag_of(const void *user)
{
    uintptr_t tag;
    memcpy(&tag, (const uint8_t *)user - OPFLEX_XALLOC_HDR, sizeof tag);
    return tag;
}

void *xalloc_finish(void *block, bool platform)
{
    uintptr_t addr = (uintptr_t)block;
    uintptr_t tag = platform ? addr : ~addr;
    memcpy(block, &tag, sizeof tag);
    return (uint8_t *)block + OPFLEX_XALLOC_HDR;
}

// The whole block for a size: the header and at least one byte.
size_t xalloc_block_size(size_t size)
{
    if (size > SIZE_MAX - OPFLEX_XALLOC_HDR - 1)
        out_of_memory();
    return size + OPFLEX_XALLOC_HDR + (size == 0 ? 1 : 0);
}

// A block for size bytes from the platform heap, else the system heap.
void *xalloc_raw(size_t size)
{
    size_t total = xalloc_block_size(size);
    void *block = opflexMalloc(total);
    if (block) {
        if (xalloc_st.track)
            xalloc_st.alloc_count++;
        return xalloc_finish(block, true);
    }
    block = malloc(total);
    if (!block)
        out_of_memory();
    COVERAGE_INC(util_xalloc);
    return xalloc_finish(block, false);
}

void opflex_error_valist(int error, const char *format, va_list args)
{
    int saved = errno;
    fprintf(stderr, "%s: ", program.name);
    vfprintf(stderr, format, args);
    if (error)
        fprintf(stderr, " (%s)", opflex_retval_to_string(error));
    fputc('\n', stderr);
    errno = saved;
}

template <typename T>
bool str_to_signed(const char *s, int base, T *out, long long lo, long long hi)
{
    int saved = errno;
    errno = 0;
    char *end = nullptr;
    long long v = *s ? strtoll(s, &end, base) : 0;
    bool ok = *s && errno == 0 && *end == 0 && v >= lo && v <= hi;
    errno = saved;
    *out = ok ? (T)v : 0;
    return ok;
}

template <typename T>
bool str_to_unsigned(const char *s, int base, T *out)
{
    int saved = errno;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = *s ? strtoull(s, &end, base) : 0;
    bool ok = *s && errno == 0 && *end == 0;
    errno = saved;
    *out = ok ? (T)v : 0;
    return ok;
}

const char *opflex_dir_get(opflex_dir *d)
{
    if (!d->cached) {
        const char *v = getenv(d->env);
        std::string path = hsw_host_path(v && *v ? v : d->host_default);
        d->cached = xstrdup(path.empty() ? d->host_default : path.c_str());
    }
    return d->cached;
}

// Bit n of a big-endian array counted from the least significant end.
bool bit_get(const uint8_t *p, unsigned int len, unsigned int n)
{
    return (p[len - 1 - n / 8] >> (n % 8)) & 1;
}

void bit_set(uint8_t *p, unsigned int len, unsigned int n, bool v)
{
    uint8_t mask = (uint8_t)(1u << (n % 8));
    if (v)
        p[len - 1 - n / 8] |= mask;
    else
        p[len - 1 - n / 8] &= (uint8_t)~mask;
}

}  // namespace

void *xmalloc(size_t size)
{
    void *p = xalloc_raw(size);
    memset(p, 0, size);
    return p;
}

void *xcalloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size)
        out_of_memory();
    size_t total = count * size;
    return xmalloc(total ? total : 1);
}

void *xzalloc(size_t size)
{
    return xcalloc(1, size);
}

void *xrealloc(void *block, size_t size)
{
    if (!block)
        return xmalloc(size);
    uint8_t *raw = (uint8_t *)block - OPFLEX_XALLOC_HDR;
    uintptr_t tag = xalloc_tag_of(block);
    size_t total = xalloc_block_size(size);
    if (tag == (uintptr_t)raw) {
        void *grown = opflexRealloc(raw, total);
        if (!grown)
            out_of_memory();
        return xalloc_finish(grown, true);
    }
    if (tag == ~(uintptr_t)raw) {
        void *grown = realloc(raw, total);
        if (!grown)
            out_of_memory();
        return xalloc_finish(grown, false);
    }
    out_of_memory();
}

void xfree(void *block)
{
    if (!block)
        return;
    uint8_t *raw = (uint8_t *)block - OPFLEX_XALLOC_HDR;
    uintptr_t tag = xalloc_tag_of(block);
    if (tag == (uintptr_t)raw) {
        if (xalloc_st.track)
            xalloc_st.free_count++;
        opflexFree(raw);
    } else if (tag == ~(uintptr_t)raw) {
        free(raw);
    }
}

int xalloc_origin(const void *block)
{
    const uint8_t *raw = (const uint8_t *)block - OPFLEX_XALLOC_HDR;
    uintptr_t tag = xalloc_tag_of(block);
    if (tag == (uintptr_t)raw)
        return 1;
    if (tag == ~(uintptr_t)raw)
        return 2;
    return 0;
}

void *xmemdup(const void *bytes, size_t length)
{
    void *p = xalloc_raw(length);
    if (length)
        memcpy(p, bytes, length);
    return p;
}

char *xmemdup0(const char *bytes, size_t length)
{
    if (length == SIZE_MAX)
        out_of_memory();
    char *p = (char *)xalloc_raw(length + 1);
    if (length)
        memcpy(p, bytes, length);
    p[length] = 0;
    return p;
}

char *xstrdup(const char *text)
{
    return xmemdup0(text, strlen(text));
}

char *xvasprintf(const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0)
        needed = 0;
    char *s = (char *)xalloc_raw((size_t)needed + 1);
    vsnprintf(s, (size_t)needed + 1, format, args);
    return s;
}

char *xasprintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *s = xvasprintf(format, args);
    va_end(args);
    return s;
}

void *x2nrealloc(void *block, size_t *count, size_t element_size)
{
    if (*count == 0) {
        *count = 1;
    } else {
        if (*count > SIZE_MAX / 2 / (element_size ? element_size : 1))
            out_of_memory();
        *count *= 2;
    }
    return xrealloc(block, *count * element_size);
}

void xalloc_track(bool flag)
{
    xalloc_st.track = flag;
    if (!flag) {
        VLOG_DBG("xalloc_track_cnt %d xfree_track_cnt %d\n", xalloc_st.alloc_count, xalloc_st.free_count);
        xalloc_st.alloc_count = 0;
        xalloc_st.free_count = 0;
    }
}

int xalloc_track_count(void) { return xalloc_st.alloc_count; }

int xfree_track_count(void) { return xalloc_st.free_count; }

void out_of_memory(void)
{
    opflex_abort(0, "virtual memory exhausted");
}

void opflex_error(int error, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    opflex_error_valist(error, format, args);
    va_end(args);
}

void opflex_fatal(int error, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    opflex_error_valist(error, format, args);
    va_end(args);
    exit(1);
}

void opflex_abort(int error, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    opflex_error_valist(error, format, args);
    va_end(args);
    abort();
}

const char *opflex_retval_to_string(int value)
{
    static char unknown[48];
    if (value == 0)
        return "";
    if (value > 0)
        return strerror(value);
    if (value == -1)
        return "End of file";
    snprintf(unknown, sizeof unknown, "***unknown return value: %d***", value);
    return unknown;
}

void set_program_name__(const char *argv0, const char *version, const char *date, const char *time)
{
    const char *slash = strrchr(argv0, '/');
    opflex_strlcpy(program.name, slash ? slash + 1 : argv0, sizeof program.name);
    snprintf(program.version, sizeof program.version, "%s (Open vSwitch) %s\nCompiled %s %s\n", program.name,
             version, date, time);
}

const char *get_program_name(void) { return program.name; }

const char *get_program_version(void) { return program.version; }

void opflex_print_version(uint8_t min_ofp, uint8_t max_ofp)
{
    printf("%s", program.version);
    if (min_ofp || max_ofp)
        printf("openflex versions %#x:%#x\n", min_ofp, max_ofp);
}

void opflex_hex_dump(FILE *file, const void *bytes, size_t length, uintptr_t offset, bool ascii)
{
    const uint8_t *p = (const uint8_t *)bytes;
    while (length) {
        uintptr_t start = offset / 16 * 16;
        size_t line_ofs = offset - start;
        size_t n = 16 - line_ofs < length ? 16 - line_ofs : length;
        fprintf(file, "%08jx  ", (uintmax_t)start);
        for (size_t i = 0; i < line_ofs; i++)
            fputs("   ", file);
        for (size_t i = line_ofs; i < line_ofs + n; i++)
            fprintf(file, "%02hhx%c", p[i - line_ofs], i == 7 ? '-' : ' ');
        for (size_t i = line_ofs + n; i < 16; i++)
            fputs("   ", file);
        if (ascii) {
            fputc('|', file);
            for (size_t i = 0; i < line_ofs; i++)
                fputc(' ', file);
            for (size_t i = 0; i < n; i++)
                fputc(p[i] >= ' ' && p[i] <= '~' ? p[i] : '.', file);
            for (size_t i = line_ofs + n; i < 16; i++)
                fputc(' ', file);
            fputc('|', file);
        }
        fputc('\n', file);
        offset += n;
        p += n;
        length -= n;
    }
}

const char *opflex_sysconfdir(void) { return opflex_dir_get(&dirs[0]); }
const char *opflex_pkgdatadir(void) { return opflex_dir_get(&dirs[1]); }
const char *opflex_rundir(void) { return opflex_dir_get(&dirs[2]); }
const char *opflex_logdir(void) { return opflex_dir_get(&dirs[3]); }
const char *opflex_bindir(void) { return opflex_dir_get(&dirs[4]); }

void opflex_util_exit(void)
{
    for (opflex_dir &d : dirs) {
        xfree(d.cached);
        d.cached = nullptr;
    }
}

size_t opflex_strlcpy(char *dst, const char *src, size_t size)
{
    size_t len = strlen(src);
    if (size) {
        size_t n = len < size - 1 ? len : size - 1;
        memcpy(dst, src, n);
        dst[n] = 0;
    }
    return len;
}

void opflex_strzcpy(char *dst, const char *src, size_t size)
{
    if (!size)
        return;
    size_t len = strnlen(src, size - 1);
    memcpy(dst, src, len);
    memset(dst + len, 0, size - len);
}

bool str_to_int(const char *s, int base, int *out) { return str_to_signed(s, base, out, LLONG_MIN, LLONG_MAX); }
bool str_to_long(const char *s, int base, long *out) { return str_to_signed(s, base, out, LLONG_MIN, LLONG_MAX); }
bool str_to_llong(const char *s, int base, long long *out) { return str_to_signed(s, base, out, LLONG_MIN, LLONG_MAX); }
bool str_to_uint(const char *s, int base, unsigned int *out) { return str_to_unsigned(s, base, out); }
bool str_to_ulong(const char *s, int base, unsigned long *out) { return str_to_unsigned(s, base, out); }
bool str_to_ullong(const char *s, int base, unsigned long long *out) { return str_to_unsigned(s, base, out); }

bool str_to_double(const char *s, double *out)
{
    int saved = errno;
    errno = 0;
    char *end = nullptr;
    double v = *s ? strtod(s, &end) : 0.0;
    bool ok = *s && *end == 0 && (errno == 0 || (errno == ERANGE && v == 0.0));
    errno = saved;
    *out = ok ? v : 0.0;
    return ok;
}

int hexit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uintmax_t hexits_value(const char *s, size_t n, bool *ok)
{
    uintmax_t value = 0;
    for (size_t i = 0; i < n; i++) {
        int h = hexit_value(s[i]);
        if (h < 0) {
            *ok = false;
            return UINTMAX_MAX;
        }
        value = value * 16 + (uintmax_t)h;
    }
    *ok = true;
    return value;
}

char *get_cwd(void)
{
    long path_max = pathconf(".", _PC_PATH_MAX);
    size_t size = path_max < 0 ? 1024 : path_max > 10240 ? 10240 : (size_t)path_max;
    for (;;) {
        char *buf = (char *)xmalloc(size);
        if (getcwd(buf, size))
            return (char *)xrealloc(buf, strlen(buf) + 1);
        int error = errno;
        xfree(buf);
        if (error != ERANGE) {
            VLOG_WARN("getcwd failed (%s)", strerror(error));
            return nullptr;
        }
        size *= 2;
    }
}

char *dir_name(const char *file_name)
{
    size_t len = strlen(file_name);
    while (len > 0 && file_name[len - 1] == '/')
        len--;
    while (len > 0 && file_name[len - 1] != '/')
        len--;
    while (len > 0 && file_name[len - 1] == '/')
        len--;
    if (len)
        return xmemdup0(file_name, len);
    if (file_name[0] == '/') {
        if (file_name[1] == '/' && file_name[2] != '/')
            return xstrdup("//");
        return xstrdup("/");
    }
    return xstrdup(".");
}

char *base_name(const char *file_name)
{
    size_t end = strlen(file_name);
    while (end > 0 && file_name[end - 1] == '/')
        end--;
    if (!end)
        return xstrdup(file_name[0] == '/' ? "/" : ".");
    size_t start = end;
    while (start > 0 && file_name[start - 1] != '/')
        start--;
    return xmemdup0(file_name + start, end - start);
}

char *abs_file_name(const char *dir, const char *file_name)
{
    if (file_name[0] == '/')
        return xstrdup(file_name);
    if (dir && dir[0]) {
        const char *sep = dir[strlen(dir) - 1] == '/' ? "" : "/";
        return xasprintf("%s%s%s", dir, sep, file_name);
    }
    char *cwd = get_cwd();
    if (!cwd)
        return nullptr;
    char *abs = xasprintf("%s/%s", cwd, file_name);
    xfree(cwd);
    return abs;
}

const char *english_list_delimiter(size_t index, size_t total)
{
    return index == 0 ? "" : index < total - 1 ? ", " : total > 2 ? ", and " : " and ";
}

int log_2_floor(uint32_t n)
{
    return n ? 31 - __builtin_clz(n) : -1;
}

int log_2_ceil(uint32_t n)
{
    return n ? log_2_floor(n) + !(n && !(n & (n - 1))) : -1;
}

int ctz(uint32_t n)
{
    return n ? __builtin_ctz(n) : 32;
}

bool is_all_zeros(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

bool is_all_ones(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0xff)
            return false;
    return true;
}

void bitwise_copy(const void *src, unsigned int src_len, unsigned int src_ofs, void *dst, unsigned int dst_len,
                  unsigned int dst_ofs, unsigned int n_bits)
{
    for (unsigned int i = 0; i < n_bits; i++)
        bit_set((uint8_t *)dst, dst_len, dst_ofs + i, bit_get((const uint8_t *)src, src_len, src_ofs + i));
}

void bitwise_zero(void *dst, unsigned int dst_len, unsigned dst_ofs, unsigned int n_bits)
{
    for (unsigned int i = 0; i < n_bits; i++)
        bit_set((uint8_t *)dst, dst_len, dst_ofs + i, false);
}

void bitwise_one(void *dst, unsigned int dst_len, unsigned dst_ofs, unsigned int n_bits)
{
    for (unsigned int i = 0; i < n_bits; i++)
        bit_set((uint8_t *)dst, dst_len, dst_ofs + i, true);
}

bool bitwise_is_all_zeros(const void *p, unsigned int len, unsigned int ofs, unsigned int n_bits)
{
    for (unsigned int i = 0; i < n_bits; i++)
        if (bit_get((const uint8_t *)p, len, ofs + i))
            return false;
    return true;
}

void bitwise_put(uint64_t value, void *dst, unsigned int dst_len, unsigned int dst_ofs, unsigned int n_bits)
{
    for (unsigned int i = 0; i < n_bits && i < 64; i++)
        bit_set((uint8_t *)dst, dst_len, dst_ofs + i, (value >> i) & 1);
}

uint64_t bitwise_get(const void *src, unsigned int src_len, unsigned int src_ofs, unsigned int n_bits)
{
    uint64_t value = 0;
    for (unsigned int i = 0; i < n_bits && i < 64; i++)
        if (bit_get((const uint8_t *)src, src_len, src_ofs + i))
            value |= 1ull << i;
    return value;
}

uint64_t htonll(uint64_t n)
{
    uint8_t b[8];
    for (int i = 0; i < 8; i++)
        b[i] = (uint8_t)(n >> (56 - 8 * i));
    uint64_t out;
    memcpy(&out, b, sizeof out);
    return out;
}

uint64_t ntohll(uint64_t n)
{
    uint8_t b[8];
    memcpy(b, &n, sizeof b);
    uint64_t out = 0;
    for (int i = 0; i < 8; i++)
        out = out << 8 | b[i];
    return out;
}

int search_name_array(const char *target, const char *const *names, size_t n)
{
    size_t i;
    for (i = 0; i < n; i++)
        if (!strcasecmp(names[i], target))
            break;
    return (int)i;
}

bool ignore(bool x)
{
    return x;
}

void daemonize_complete(void)
{
    // Nothing to release: the process was never detached from a parent.
}

}  // namespace opflex
