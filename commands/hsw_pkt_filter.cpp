// Capture filter expressions: parsing, the byte stream and its handover.
#include "hsw_pkt_filter.h"

#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_pktlog_cmd.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmdparse.h"
#include "qk_log.h"
#include "qk_byteorder.h"

namespace {

// The word at w (up to white space) into buf.
const char *word_of(const char *w, char *buf, size_t size)
{
    strncpy_until_space(buf, size, w ? w : "");
    return buf;
}

const char *next_word(const char *w)
{
    return qk_find_next_arg(w);
}

// A number word of the filter within [min, max]; false after "Invalid
// parameter %s specified" (the word), with why for the command's failure.
template <typename T>
bool value_of(const char *w, const char *what, int64_t min, int64_t max, T *out)
{
    if (qk_cmd_number(w, what, min, max, out))
        return true;
    char b[64];
    qk_print("Invalid parameter %s specified \n", word_of(w, b, sizeof b));
    return false;
}

bool is_bcast_or_mcast(uint32_t net_order)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&net_order);
    return net_order == 0xffffffffu || (b[0] >= 224 && b[0] <= 239);
}

uint32_t host_order(uint32_t net_order)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&net_order);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

int parse_address(const char *w, uint32_t *out)
{
    char buf[20];
    word_of(w, buf, sizeof buf);
    return qk_parse_ip_address(out, buf);
}

// Element bytes of a code.
uint32_t element_size(uint16_t code)
{
    switch (code) {
    case 32: case 33: case 34: return 6;
    case 55: case 56: case 57: return 10;
    case 38: case 39: case 40: return 8;
    case 41: case 42: case 43: return 4;
    case 44: case 45: case 46: return 6;
    case 47: return 3;
    case 48: return 4;
    case 52: case 53: return 6;
    default: return 2;
    }
}

}  // namespace

int ip_address(const char **pos, qk_filter_prim *p, int direction)
{
    p->code = direction == 1 ? 32 : direction == 2 ? 33 : 34;
    const char *w = next_word(*pos);
    if (!w) {
        qk_print(" No argument after host \n");
        return -1;
    }
    *pos = w;
    if (parse_address(w, &p->ip) != 0) {
        qk_print("Wrong ip address format \n");
        return -1;
    }
    if (direction == 1 && is_bcast_or_mcast(p->ip))
        qk_print("Warning: Source address in filter is set as Broadcast/ Multicast address \n");
    return 0;
}

int ip_address_range(const char **pos, qk_filter_prim *p, int direction)
{
    p->code = direction == 1 ? 55 : direction == 2 ? 56 : 57;
    const char *w = next_word(*pos);
    if (!w) {
        qk_print(" Missing ip-address value after the keyword \n");
        return -1;
    }
    *pos = w;
    if (parse_address(w, &p->ip) != 0) {
        qk_print("Invalid ip-address format \n");
        return -1;
    }
    w = next_word(w);
    if (!w) {
        qk_print("Missing higher ip-address value \n");
        return -1;
    }
    *pos = w;
    if (parse_address(w, &p->ip_high) != 0) {
        qk_print(" Invalid ip-address format \n");
        return -1;
    }
    if (host_order(p->ip_high) < host_order(p->ip)) {
        qkcmd_refusal("address range: the first address is above the second");
        qk_print("Format: lower_ip_address higher_ip_address \n");
        return -1;
    }
    if (direction == 1 && is_bcast_or_mcast(p->ip))
        qk_print("Warning: Source address in filter is set as Broadcast/ Multicast address \n");
    return 0;
}

int port(const char **pos, qk_filter_prim *p, int direction)
{
    p->code = direction == 1 ? 41 : direction == 2 ? 42 : 43;
    const char *w = next_word(*pos);
    if (!w) {
        qk_print(" No argument after port \n");
        return -1;
    }
    *pos = w;
    return value_of(w, "port", 1, 65535, &p->port) ? 0 : -1;
}

int portrange(const char **pos, qk_filter_prim *p, int direction)
{
    p->code = direction == 1 ? 44 : direction == 2 ? 45 : 46;
    const char *w = next_word(*pos);
    if (!w) {
        qk_print(" No argument after portrange \n");
        return -1;
    }
    *pos = w;
    if (!value_of(w, "port", 0, 65535, &p->port))
        return -1;
    w = next_word(w);
    if (!w) {
        qk_print(" Missing second parameter of portrange \n");
        return -1;
    }
    *pos = w;
    if (!qk_cmd_number(w, "port", 1, 65535, &p->port_high)) {
        char b[64];
        qk_print("Invalid port %s mentioned \n", word_of(w, b, sizeof b));
        return -1;
    }
    if (p->port_high < p->port) {
        qkcmd_refusal("port range %u-%u: the first port is above the second", p->port, p->port_high);
        qk_print("Format: Lower-port  Higher-port \n");
        return -1;
    }
    return 0;
}

int packet_length(const char **pos, qk_filter_prim *p, int direction)
{
    p->code = direction == 1 ? 52 : 53;
    const char *w = next_word(*pos);
    if (!w) {
        qk_print("Missing parameter - packet-length after the keyword \n");
        return -1;
    }
    *pos = w;
    return value_of(w, "packet length", 1, UINT32_MAX, &p->length) ? 0 : -1;
}

int mac_address(const char **pos, qk_filter_prim *p, int direction)
{
    p->code = direction == 1 ? 38 : direction == 2 ? 39 : 40;
    const char *w = next_word(*pos);
    if (!w) {
        qk_print("Missing mac-address value \n");
        return -1;
    }
    *pos = w;
    char b[64];
    if (qk_parse_mac_address(p->mac, word_of(w, b, sizeof b)) != 0) {
        qk_print(" Invalid mac-address format\n");
        return -1;
    }
    return 0;
}

int infix_to_prefix(const qk_filter_prim *prims, uint32_t count, qk_filter_stream *out)
{
    memset(out->bytes, 0, sizeof out->bytes);
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        const qk_filter_prim &p = prims[i];
        if (n + element_size(p.code) > QK_FILTER_STREAM_MAX)
            return -1;
        uint8_t *b = out->bytes + n;
        switch (p.code) {
        case 32: case 33: case 34: memcpy(b, &p.ip, 4); b += 4; break;
        case 55: case 56: case 57: memcpy(b, &p.ip_high, 4); memcpy(b + 4, &p.ip, 4); b += 8; break;
        case 38: case 39: case 40: memcpy(b, p.mac, 6); b += 6; break;
        case 41: case 42: case 43: qk_put_le16(b, p.port); b += 2; break;
        case 44: case 45: case 46: qk_put_le16(b, p.port_high); qk_put_le16(b + 2, p.port); b += 4; break;
        case 47: *b++ = p.ip_proto; break;
        case 48: qk_put_le16(b, p.ether_type); b += 2; break;
        case 52: case 53: qk_put_le32(b, p.length); b += 4; break;
        default: break;
        }
        qk_put_le16(b, p.code);
        n += element_size(p.code);
    }
    out->length = n;
    return 0;
}

int filter(int stage, const char *text, qk_filter_stream *out)
{
    memset(out, 0, sizeof *out);
    const char *w = text ? next_word(text) : nullptr;
    if (!w) {
        qkcmd_refusal("filter missing");
        qk_print("Invalid filter parameter specified \n");
        return -1;
    }
    if (stage == 12) {
        qk_print("Filter cannot be set on all-stages\n");
        return -1;
    }
    // The text as typed, from the first word after "filter".
    size_t tn = strnlen(w, QK_FILTER_TEXT_SIZE - 1);
    memcpy(out->text, w, tn);
    while (tn > 0 && (out->text[tn - 1] == ' ' || out->text[tn - 1] == '\t' || out->text[tn - 1] == '\n'))
        out->text[--tn] = '\0';

    qk_filter_prim prims[QK_FILTER_PRIM_MAX];
    uint32_t count = 0;
    for (; w; w = next_word(w)) {
        if (count == QK_FILTER_PRIM_MAX) {
            qk_print("Maximum limit of the filter-string exceeded \n");
            return -1;
        }
        qk_filter_prim &p = prims[count];
        memset(&p, 0, sizeof p);
        const char *pos = w;
        int r = 0;
        bool added = true;
        if (stris(w, "src") == 0 || stris(w, "dst") == 0) {
            int dir = stris(w, "src") == 0 ? 1 : 2;
            const char *k = next_word(w);
            if (!k) {
                qk_print(dir == 1 ? " Invalid filter: src NULL \n" : " Invalid filter: dst NULL \n");
                return -1;
            }
            pos = k;
            if (stris(k, "host") == 0)
                r = ip_address(&pos, &p, dir);
            else if (stris(k, "port") == 0)
                r = port(&pos, &p, dir);
            else if (stris(k, "portrange") == 0)
                r = portrange(&pos, &p, dir);
            else if (stris(k, "hostrange") == 0)
                r = ip_address_range(&pos, &p, dir);
            else
                added = false;
        } else if (stris(w, "host") == 0) {
            r = ip_address(&pos, &p, 3);
        } else if (stris(w, "port") == 0) {
            r = port(&pos, &p, 3);
        } else if (stris(w, "portrange") == 0) {
            r = portrange(&pos, &p, 3);
        } else if (stris(w, "hostrange") == 0) {
            r = ip_address_range(&pos, &p, 3);
        } else if (stris(w, "ether") == 0 || stris(w, "ip") == 0) {
            bool ether = stris(w, "ether") == 0;
            const char *k = next_word(w);
            if (!k) {
                qk_print(ether ? " Invalid filter: ether NULL \n" : " Invalid filter: ip NULL \n");
                return -1;
            }
            pos = k;
            if (ether && (stris(k, "src") == 0 || stris(k, "dst") == 0 || stris(k, "host") == 0)) {
                r = mac_address(&pos, &p, stris(k, "src") == 0 ? 1 : stris(k, "dst") == 0 ? 2 : 3);
            } else if (stris(k, "proto") == 0) {
                const char *v = next_word(k);
                if (!v) {
                    qk_print(ether ? "Ether protocol-type is not specified \n" : "IP protocol-type is not specified \n");
                    return -1;
                }
                pos = v;
                p.code = ether ? 48 : 47;
                if (ether ? !value_of(v, "Ethernet type", 1, 65535, &p.ether_type)
                          : !value_of(v, "IP protocol", 1, 255, &p.ip_proto))
                    return -1;
            } else if (stris(k, "broadcast") == 0) {
                p.code = ether ? 58 : 49;
            } else if (stris(k, "multicast") == 0) {
                p.code = ether ? 51 : 50;
            } else {
                added = false;
            }
        } else if (stris(w, "lesser") == 0) {
            r = packet_length(&pos, &p, 1);
        } else if (stris(w, "greater") == 0) {
            r = packet_length(&pos, &p, 0);
        } else {
            qk_cmd_refuse_word("filter word", w);
            qk_print("Invalid filter parameter specified \n");
            return -1;
        }
        if (r != 0)
            return -1;
        if (!added) {
            // A word that names no primitive: passed over after an
            // accepted primitive, else the filter is refused.
            if (count == 0)
                return -1;
            w = pos;
            continue;
        }
        count++;
        w = pos;
    }
    if (count == 0) {
        qk_print("No filter parameter specified \n");
        return -1;
    }
    if (infix_to_prefix(prims, count, out) != 0) {
        qk_print(" Infix-to-Prefix conversion of the filter failed \n");
        return -1;
    }
    return 0;
}

int qk_hswpkt_filter_handover(uint32_t stage, const qk_filter_stream *f)
{
    char text[QK_FILTER_TEXT_SIZE] = {};
    uint8_t code[QK_FILTER_STREAM_MAX] = {};
    uint32_t code_len = QK_FILTER_STREAM_MAX;
    if (f) {
        memcpy(text, f->text, sizeof text - 1);
        memcpy(code, f->bytes, f->length);
        code_len = f->length;
    } else {
        strcpy(text, QK_FILTER_UNSPECIFIED);
    }
    qk_dpa_call_indirect1(QK_OP_SET_PACKET_FILTER, stage, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, code, 0, &code_len);
    uint32_t text_len = QK_FILTER_TEXT_SIZE;
    if (qk_dpa_call_indirect1(QK_OP_SET_FILTER_STRING, stage, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, text, 0,
                              &text_len) != 0)
        return -1;
    return 0;
}
