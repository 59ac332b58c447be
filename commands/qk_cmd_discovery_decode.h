// Decoders of the stored discovery frames: the neighbour's identity printed
// from a KNP or an LLDP frame, never reading past its length.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_KNP_FRAME_SIZE = 1500;
inline constexpr uint32_t QK_LLDP_FRAME_SIZE = 128;

// The address kind of a KNP address's protocol bytes (at most 8 looked at):
// 1 "IP", 2 "IPv6", 3 other (""); the name into name (8 bytes).
int qk_knp_get_protocol_type(const uint8_t *proto, uint32_t len, char *name);
// The text of an address of a kind into out (40 bytes).
void qk_knp_format_address(const uint8_t *addr, uint32_t len, int kind, char *out);
// The capabilities line of a capability word.
void qk_knp_print_device_capabilities(uint32_t caps);
// The title line, then the printable rest of the bytes (at most 84, up to a
// zero byte) as one line.
void dump_extra_ascii(const char *title, const uint8_t *bytes, uint32_t count);

// Prints the TLVs of a KNP frame (len bytes): -1 when it is not sent to the
// KNP address, else 0.
int qk_knp_decode(const uint8_t *frame, size_t len);
// Prints the chassis and port of an LLDP frame and the bytes after them: -1
// when it is not sent to an LLDP group address, else 0.
int qk_lldp_decode(const uint8_t *frame, size_t len);
