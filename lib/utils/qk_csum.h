// The Internet checksum: the ones'-complement sum of 16-bit big-endian
// words (a trailing odd byte as the high byte of a last word), folded with
// end-around carry, and its complement as the checksum stored in a header.
// One home for every header the tree writes or checks: IPv4, ICMP, IGMP,
// TCP and UDP over IPv4 and IPv6.
#pragma once
#include <cstdint>

// The sum of the n bytes at p added to sum, folded to 16 bits (0..0xffff).
uint32_t qk_csum_add(uint32_t sum, const void *p, uint32_t n);

// A wide sum folded to 16 bits until no carry is left.
inline uint16_t qk_csum_fold(uint64_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return (uint16_t)sum;
}

// The checksum of a sum: the complement of its fold.
inline uint16_t qk_csum_finish(uint64_t sum) { return (uint16_t)~qk_csum_fold(sum); }

// The checksum of the n bytes at p.
inline uint16_t qk_csum(const void *p, uint32_t n) { return qk_csum_finish(qk_csum_add(0, p, n)); }

// A checksum mended for one 16-bit word of its data changed from old_word to
// new_word: ~(~csum + ~old_word + new_word).
uint16_t qk_csum_update16(uint16_t csum, uint16_t old_word, uint16_t new_word);

// The IPv4 header at ip: its checksum (bytes 10-11) computed over IHL x 4
// bytes with the field taken as 0 and stored; IHL 0 stores 0xffff.
void qk_csum_ip4_set(uint8_t *ip);
// True when the IPv4 header's words (IHL x 2 of them) sum to 0xffff; a header
// length of 0 is never valid.
bool qk_csum_ip4_ok(const uint8_t *ip);

// The pseudo-header sum of a transport segment of l4_len bytes (protocol
// proto) behind the IPv4 header at ip (its addresses at 12-19) or the IPv6
// header at ip6 (its addresses at 8-39), folded to 16 bits.
uint32_t qk_csum_pseudo4(const uint8_t *ip, uint8_t proto, uint32_t l4_len);
uint32_t qk_csum_pseudo6(const uint8_t *ip6, uint8_t proto, uint32_t l4_len);

// A UDP checksum as sent: a computed 0 goes as 0xffff, since 0 in the field
// means the sender computed none.
inline uint16_t qk_csum_udp_wire(uint16_t c) { return c ? c : 0xffff; }
// True when a received UDP header at udp carries a checksum (its field is
// not 0).
inline bool qk_csum_udp_present(const uint8_t *udp) { return (udp[6] | udp[7]) != 0; }

// Completes a transport checksum that checksum offload left unfinished: the
// 16-bit field at l4 + field holds the pseudo-header sum; it is taken as the
// start value, the field set to 0, the n bytes from l4 summed and the
// checksum stored. zero_as_ffff: a computed 0 is stored as 0xffff (UDP).
void qk_csum_complete(uint8_t *l4, uint32_t n, uint32_t field, bool zero_as_ffff);
