// The library's allocator (tagged blocks: platform heap first, system heap
// otherwise), its fatal and error reports, its working directories and its
// small string, number and bit-field helpers.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace opflex {

// The header in front of every block: a pointer-wide tag, padded to keep
// the caller's bytes 16-byte aligned.
constexpr size_t OPFLEX_XALLOC_HDR = 16;
static_assert(OPFLEX_XALLOC_HDR >= sizeof(uintptr_t), "the tag is pointer-wide");

// Results are never null: exhaustion ends the process.
void *xmalloc(size_t size);
void *xcalloc(size_t count, size_t size);
void *xzalloc(size_t size);
void *xrealloc(void *block, size_t size);
void xfree(void *block);
void *xmemdup(const void *bytes, size_t length);
char *xmemdup0(const char *bytes, size_t length);
char *xstrdup(const char *text);
char *xvasprintf(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
char *xasprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void *x2nrealloc(void *block, size_t *count, size_t element_size);
void xalloc_track(bool flag);
// The tracking counters (allocations and frees from the platform heap).
int xalloc_track_count(void);
int xfree_track_count(void);
// Which heap a block came from: 1 platform, 2 system, 0 not the library's.
int xalloc_origin(const void *block);

[[noreturn]] void out_of_memory(void);
void opflex_error(int error, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void opflex_fatal(int error, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void opflex_abort(int error, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *opflex_retval_to_string(int value);
void set_program_name__(const char *argv0, const char *version, const char *date, const char *time);
const char *get_program_name(void);
const char *get_program_version(void);
void opflex_print_version(uint8_t min_ofp, uint8_t max_ofp);
void opflex_hex_dump(FILE *file, const void *bytes, size_t length, uintptr_t offset, bool ascii);

// The working directories (environment variable, else the default under
// the host root), each read once.
const char *opflex_sysconfdir(void);
const char *opflex_pkgdatadir(void);
const char *opflex_rundir(void);
const char *opflex_logdir(void);
const char *opflex_bindir(void);
// Forgets the cached directories (the next call reads the environment again).
void opflex_util_exit(void);

size_t opflex_strlcpy(char *dst, const char *src, size_t size);
void opflex_strzcpy(char *dst, const char *src, size_t size);
bool str_to_int(const char *s, int base, int *out);
bool str_to_long(const char *s, int base, long *out);
bool str_to_llong(const char *s, int base, long long *out);
bool str_to_uint(const char *s, int base, unsigned int *out);
bool str_to_ulong(const char *s, int base, unsigned long *out);
bool str_to_ullong(const char *s, int base, unsigned long long *out);
bool str_to_double(const char *s, double *out);
int hexit_value(int c);
uintmax_t hexits_value(const char *s, size_t n, bool *ok);
char *get_cwd(void);
char *dir_name(const char *file_name);
char *base_name(const char *file_name);
char *abs_file_name(const char *dir, const char *file_name);
const char *english_list_delimiter(size_t index, size_t total);
int log_2_floor(uint32_t n);
int log_2_ceil(uint32_t n);
int ctz(uint32_t n);
bool is_all_zeros(const uint8_t *p, size_t n);
bool is_all_ones(const uint8_t *p, size_t n);
void bitwise_copy(const void *src, unsigned int src_len, unsigned int src_ofs, void *dst, unsigned int dst_len,
                  unsigned int dst_ofs, unsigned int n_bits);
void bitwise_zero(void *dst, unsigned int dst_len, unsigned dst_ofs, unsigned int n_bits);
void bitwise_one(void *dst, unsigned int dst_len, unsigned dst_ofs, unsigned int n_bits);
bool bitwise_is_all_zeros(const void *p, unsigned int len, unsigned int ofs, unsigned int n_bits);
void bitwise_put(uint64_t value, void *dst, unsigned int dst_len, unsigned int dst_ofs, unsigned int n_bits);
uint64_t bitwise_get(const void *src, unsigned int src_len, unsigned int src_ofs, unsigned int n_bits);
uint64_t htonll(uint64_t n);
uint64_t ntohll(uint64_t n);
int search_name_array(const char *target, const char *const *names, size_t n);
bool ignore(bool x);
// The daemon's start-up is complete (a detached daemon would release its
// parent here; this library never detaches).
void daemonize_complete(void);

}  // namespace opflex
