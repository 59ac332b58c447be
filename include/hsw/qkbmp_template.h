// Fixed-size bitmaps: one template instantiated per bit count.
//
// An instance NAME of BITSIZE bits is a bitset (bitset.h) whose size word is
// always BITBYTES(BITSIZE) = BITSIZE / 8: a u32 size word, then the bits, bit n
// in byte n / 8 under the mask 0x80 >> (n % 8). Its operations are NAME_init,
// NAME_copy, NAME_clear, ... (bmp4096_set_bit): each checks the size word,
// reports a mismatch as an assertion under the operation's name and then
// forwards to the bitset operation of the same name.
//
// A size word that does not match is never followed past the instance: a
// smaller one (a bmp1024 handed to a bmp4096 operation) is worked on as it
// stands, a larger one is taken as the instance's own size (a writing
// operation stores that size back), so nothing is read or written beyond
// 4 + BITSIZE / 8 bytes.
//
// The template allocates nothing and takes no lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitset.h"
#include "qk_platform.h"

// Whole bytes only, the division dropping any remainder. The template also needs BITSIZE to be a
// multiple of 32: 40 bits give 5 bytes, the struct is then padded to 12 and its size assertion
// fails. 36 bits would compile with 4 bytes, yet the in-line bit test would accept bits 32 to 35,
// which lie past the array.
#define BITBYTES(BITSIZE) ((BITSIZE) / 8)

// Fixed text handed to the assertion report in place of __FILE__, so the path reported does not
// depend on where this header is installed or which source includes it.
inline constexpr const char *QKBMP_TEMPLATE_PATH = "../switch/include/qkbmp_template";

// A bitset view of an instance that never reaches past the instance's bits:
// the instance itself when its size word is at most `bytes`, else a copy in
// `scratch` (4 + bytes) cut to `bytes`.
inline const bitset *qkbmp_bounded_view(const bitset *b, uint32_t bytes, void *scratch)
{
    // The usual case costs no copy and leaves scratch untouched. A smaller size word passes too:
    // 128 in a bmp4096 stays 128, so the bitset operation works on the first 1024 bits only. The
    // result may therefore be the caller's own object, which is why it is returned const.
    if (b->size <= bytes)
        return b;
    // The scratch must be aligned for a u32 and hold 4 + bytes. The template meets both by passing
    // a local instance of the same type, 516 bytes for a bmp4096.
    auto *s = static_cast<bitset *>(scratch);
    // The cut goes into the copy because the source is const. Its oversized word stays as it was,
    // so the next reading operation on the same instance reports the mismatch again.
    s->size = bytes;
    // The length is the instance's own size, not b->size. With a size word of 600 in a bmp4096,
    // copying 600 bytes would read past the source's 512 bytes of bits and write past the scratch.
    memcpy(s->bits, b->bits, bytes);
    // From here the view lives in the caller's scratch and ends with it. The template uses it only
    // as an argument of the bitset call made in the same function, and must not keep or return it.
    return s;
}

// A writable instance: a size word above the instance's size is cut to it.
inline bitset *qkbmp_bounded(bitset *b, uint32_t bytes)
{
    // Unlike the read-only view, this repairs the instance itself: 40 in a bmp256 becomes 32 and
    // later checks pass, while 16 stays 16 and is reported each time. Callers must run qkbmp_check
    // before this, since after the cut an oversized word can no longer be seen.
    if (b->size > bytes)
        b->size = bytes;
    // The same pointer comes back, so that the call can stand directly as the destination argument
    // of a bitset operation.
    return b;
}

// Gives 0 when the condition holds, otherwise whatever the assertion report returns. Only the init
// operation acts on the result, leaving early on a null pointer. The others ignore it and go on
// with a bounded instance or view, so the check reports but does not stop the work.
inline int qkbmp_check(bool ok, const char *text, const char *function)
{
    // __LINE__ expands here, inside the shared helper, so the line number is the same for every
    // failed check. The function text, such as bmp256_union, is what tells the operations apart,
    // and it has to be passed in by each of them.
    return ok ? 0 : qk_assert_bad_final(text, QKBMP_TEMPLATE_PATH, __LINE__, function);
}

// NAME must be the bare instance name, because it is pasted into the constant, as in bmp64_bytes.
// The macro dereferences b while the argument of qkbmp_check is being evaluated, so a null pointer
// faults before anything is reported. Callers of the operations that use it must pass a real
// instance.
#define QKBMP_SIZE_OK(b, NAME) ((b)->size == NAME##_bytes)

// The casts to bitset rest on both types starting with a u32 size word followed directly by the
// bits, so no member may be added or moved. Operations that write go through qkbmp_bounded; those
// that only read, and second operands, go through qkbmp_bounded_view with a local scratch. A new
// operation should keep that split and check first. Init stores the size word before clearing,
// because bitset_clear gets only the pointer and needs the word to know the extent. The closing
// static_assert(true) takes the semicolon written after each use.
#define QKBMP_TEMPLATE(NAME, BITSIZE)                                                                      \
    struct NAME {                                                                                          \
        uint32_t size;                                                                                     \
        uint8_t bits[BITBYTES(BITSIZE)];                                                                   \
    };                                                                                                     \
    static_assert(sizeof(NAME) == 4 + BITBYTES(BITSIZE));                                                  \
    inline constexpr uint32_t NAME##_bytes = BITBYTES(BITSIZE);                                            \
    inline bitset *NAME##_bs(NAME *b) { return reinterpret_cast<bitset *>(b); }                            \
    inline const bitset *NAME##_cbs(const NAME *b) { return reinterpret_cast<const bitset *>(b); }         \
    inline NAME *NAME##_init(NAME *t)                                                                      \
    {                                                                                                      \
        if (qkbmp_check(t != nullptr, "t", #NAME "_init"))                                                 \
            return t;                                                                                      \
        t->size = NAME##_bytes;                                                                            \
        bitset_clear(NAME##_bs(t));                                                                        \
        return t;                                                                                          \
    }                                                                                                      \
    inline void NAME##_copy(NAME *dst, const NAME *src)                                                    \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(dst, NAME) && QKBMP_SIZE_OK(src, NAME),                                  \
                    "(dst->size == BITBYTES(BITSIZE)) && (src->size == BITBYTES(BITSIZE))", #NAME "_copy");  \
        NAME s;                                                                                            \
        bitset_copy(qkbmp_bounded(NAME##_bs(dst), NAME##_bytes),                                           \
                    qkbmp_bounded_view(NAME##_cbs(src), NAME##_bytes, &s));                                \
    }                                                                                                      \
    inline void NAME##_clear(NAME *b)                                                                      \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES (BITSIZE)", #NAME "_clear");              \
        bitset_clear(qkbmp_bounded(NAME##_bs(b), NAME##_bytes));                                           \
    }                                                                                                      \
    inline void NAME##_fill(NAME *b)                                                                       \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_fill");                \
        bitset_fill(qkbmp_bounded(NAME##_bs(b), NAME##_bytes));                                            \
    }                                                                                                      \
    inline void NAME##_set_bit(NAME *b, int n)                                                             \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_set_bit");             \
        bitset_set_bit(qkbmp_bounded(NAME##_bs(b), NAME##_bytes), n);                                      \
    }                                                                                                      \
    inline void NAME##_clear_bit(NAME *b, int n)                                                           \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_clear_bit");           \
        bitset_clear_bit(qkbmp_bounded(NAME##_bs(b), NAME##_bytes), n);                                    \
    }                                                                                                      \
    [[gnu::noinline]] inline int NAME##_is_bit_set_checked(const NAME *b, int n)                           \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_is_bit_set");          \
        NAME s;                                                                                            \
        return bitset_is_bit_set(qkbmp_bounded_view(NAME##_cbs(b), NAME##_bytes, &s), n);                  \
    }                                                                                                      \
    /* A bit of a well-sized instance is read in line; anything else (a size */                           \
    /* word that does not match, a bit outside) is checked and reported. */                                \
    inline int NAME##_is_bit_set(const NAME *b, int n)                                                     \
    {                                                                                                      \
        if (__builtin_expect(QKBMP_SIZE_OK(b, NAME) && (unsigned)n < (unsigned)(BITSIZE), 1))              \
            return (b->bits[(unsigned)n / 8] & (0x80u >> ((unsigned)n % 8))) != 0;                         \
        return NAME##_is_bit_set_checked(b, n);                                                            \
    }                                                                                                      \
    inline uint32_t NAME##_first_bit(const NAME *b)                                                        \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_first_bit");           \
        NAME s;                                                                                            \
        return static_cast<uint32_t>(bitset_first_bit(qkbmp_bounded_view(NAME##_cbs(b), NAME##_bytes, &s))); \
    }                                                                                                      \
    inline uint32_t NAME##_next_bit(const NAME *b, int n)                                                  \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_next_bit");            \
        NAME s;                                                                                            \
        return static_cast<uint32_t>(                                                                      \
            bitset_next_bit(qkbmp_bounded_view(NAME##_cbs(b), NAME##_bytes, &s), n));                      \
    }                                                                                                      \
    inline uint32_t NAME##_first_free_bit(const NAME *b)                                                   \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_first_free_bit");      \
        NAME s;                                                                                            \
        return static_cast<uint32_t>(                                                                      \
            bitset_first_free_bit(qkbmp_bounded_view(NAME##_cbs(b), NAME##_bytes, &s)));                   \
    }                                                                                                      \
    inline uint32_t NAME##_next_free_bit(const NAME *b, int n)                                             \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_next_free_bit");       \
        NAME s;                                                                                            \
        return static_cast<uint32_t>(                                                                      \
            bitset_next_free_bit(qkbmp_bounded_view(NAME##_cbs(b), NAME##_bytes, &s), n));                 \
    }                                                                                                      \
    inline void NAME##_union(NAME *b, const NAME *b1)                                                      \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_union");               \
        NAME s;                                                                                            \
        bitset_union(qkbmp_bounded(NAME##_bs(b), NAME##_bytes),                                            \
                     qkbmp_bounded_view(NAME##_cbs(b1), NAME##_bytes, &s));                                \
    }                                                                                                      \
    inline void NAME##_intersection(NAME *b, const NAME *b1)                                               \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES (BITSIZE)", #NAME "_intersection");       \
        NAME s;                                                                                            \
        bitset_intersection(qkbmp_bounded(NAME##_bs(b), NAME##_bytes),                                     \
                            qkbmp_bounded_view(NAME##_cbs(b1), NAME##_bytes, &s));                         \
    }                                                                                                      \
    inline void NAME##_subtract(NAME *b, const NAME *b1)                                                   \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME) && QKBMP_SIZE_OK(b1, NAME),                                     \
                    "b->size == BITBYTES(BITSIZE) && b1->size == BITBYTES(BITSIZE)", #NAME "_subtract");     \
        NAME s;                                                                                            \
        bitset_subtract(qkbmp_bounded(NAME##_bs(b), NAME##_bytes),                                         \
                        qkbmp_bounded_view(NAME##_cbs(b1), NAME##_bytes, &s));                             \
    }                                                                                                      \
    inline int NAME##_bitcount(const NAME *b)                                                              \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_bitcount");            \
        NAME s;                                                                                            \
        return bitset_bitcount(qkbmp_bounded_view(NAME##_cbs(b), NAME##_bytes, &s));                       \
    }                                                                                                      \
    inline int NAME##_sprintf(const NAME *b, char *buffer)                                                 \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_sprintf");             \
        NAME s;                                                                                            \
        return bitset_sprintf(buffer, qkbmp_bounded_view(NAME##_cbs(b), NAME##_bytes, &s));                \
    }                                                                                                      \
    inline int NAME##_snprintf(const NAME *b, char *buffer, size_t length, int restart, int *done)         \
    {                                                                                                      \
        qkbmp_check(QKBMP_SIZE_OK(b, NAME), "b->size == BITBYTES(BITSIZE)", #NAME "_snprintf");            \
        NAME s;                                                                                            \
        return bitset_snprintf(buffer, length, qkbmp_bounded_view(NAME##_cbs(b), NAME##_bytes, &s),        \
                               restart, done);                                                             \
    }                                                                                                      \
    /* Whether length bytes at value are a whole instance as it travels (its                              \
       size word first); *size: that word, 0 when too short. */                                            \
    inline bool NAME##_wire_ok(const void *value, uint32_t length, uint32_t *size)                         \
    {                                                                                                      \
        uint32_t word = 0;                                                                                 \
        if (value && length >= 4)                                                                          \
            memcpy(&word, value, 4);                                                                       \
        *size = word;                                                                                      \
        return value && length == sizeof(NAME) && word == NAME##_bytes;                                    \
    }                                                                                                      \
    static_assert(true)

QKBMP_TEMPLATE(bmp32, 32);
// Bits count from the most significant end of each byte. Bit 13 of a bmp64 is in byte 13 / 8 = 1
// under the mask 0x80 >> 5 = 0x04, and bit 0 is 0x80 of byte 0. The in-line bit test computes this
// itself, so it has to stay in step with the bitset functions that set and clear bits.
QKBMP_TEMPLATE(bmp64, 64);
// The in-line bit test compares n as unsigned, so one comparison covers both ends. For a bmp128,
// 127 is read in line, while 128 and -1 (4294967295 as unsigned) both go to the checked function.
QKBMP_TEMPLATE(bmp128, 128);
// For a bmp256, bmp256_wire_ok accepts exactly 36 bytes that start with the word 32 in host order.
// 36 bytes starting with 16 are refused with *size set to 16; 3 bytes or a null pointer are
// refused with *size set to 0. The word is fetched by memcpy, so the value need not be aligned.
QKBMP_TEMPLATE(bmp256, 256);
// The one instance whose name does not give its bit count: 384 bits, thus 48 bytes and a size word
// of 48.
QKBMP_TEMPLATE(bmppol, 384);
// Each instance is a type of its own, so the compiler refuses a bmp1024 where a bmp4096 is
// expected. A mismatch of size words can therefore come only from a cast, an instance that was not
// initialised, or overwritten or received data.
QKBMP_TEMPLATE(bmp1024, 1024);
// Here the local scratch costs 516 bytes of stack in each operation that declares one. The
// noinline checked bit test keeps that frame out of the callers of bmp4096_is_bit_set, whose usual
// path needs no scratch.
QKBMP_TEMPLATE(bmp4096, 4096);

// Each size is 4 + bits / 8: 4 + 4, 4 + 8, 4 + 16 and 4 + 32. The _wire_ok test compares received
// lengths with these sizes, so a change here also changes which messages are accepted.
static_assert(sizeof(bmp32) == 8 && sizeof(bmp64) == 12 && sizeof(bmp128) == 20 && sizeof(bmp256) == 36);
// Likewise 4 + 48, 4 + 128 and 4 + 512.
static_assert(sizeof(bmppol) == 52 && sizeof(bmp1024) == 132 && sizeof(bmp4096) == 516);
