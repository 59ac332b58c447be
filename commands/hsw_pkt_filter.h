// Capture filter expressions: the words after "filter" on a capture command
// become primitives, a byte stream for the data path's evaluator and the
// text shown back by "show capture info".
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_FILTER_STREAM_MAX = 256;
inline constexpr uint32_t QK_FILTER_TEXT_SIZE = 1024;
inline constexpr uint32_t QK_FILTER_PRIM_MAX = 255;
inline constexpr const char *QK_FILTER_UNSPECIFIED = "Unspecified";

// One parsed condition; addresses in network byte order.
struct qk_filter_prim {
    uint16_t code;
    uint32_t ip;      // address, or the low address of a range
    uint32_t ip_high;
    uint8_t mac[6];
    uint16_t ether_type;
    uint8_t ip_proto;
    uint16_t port;    // port, or the low port of a range
    uint16_t port_high;
    uint32_t length;
};

// A compiled filter, ready for the data path.
struct qk_filter_stream {
    uint32_t length;
    uint8_t bytes[QK_FILTER_STREAM_MAX];
    char text[QK_FILTER_TEXT_SIZE];
};

// Compiles the filter whose words start at text (the word "filter") for the
// stage into out: 0, or -1 when the words were refused (said on standard
// output). Nothing is sent.
int filter(int stage, const char *text, qk_filter_stream *out);

// The primitive parsers: *pos is the current word (advanced past the words
// read); direction 1 source, 2 destination, 3 either (packet_length: 1
// lesser, 0 greater). 0 or -1.
int ip_address(const char **pos, qk_filter_prim *p, int direction);
int ip_address_range(const char **pos, qk_filter_prim *p, int direction);
int port(const char **pos, qk_filter_prim *p, int direction);
int portrange(const char **pos, qk_filter_prim *p, int direction);
int packet_length(const char **pos, qk_filter_prim *p, int direction);
int mac_address(const char **pos, qk_filter_prim *p, int direction);

// The byte stream of the primitives into out: 0, or -1 when it would pass
// 256 bytes.
int infix_to_prefix(const qk_filter_prim *prims, uint32_t count, qk_filter_stream *out);

// Hands the stage's filter to the data path (operations 661 and 662); a
// null filter resets the stage to "Unspecified" with an empty stream.
// 0, or -1 when the text could not be stored.
int qk_hswpkt_filter_handover(uint32_t stage, const qk_filter_stream *f);
