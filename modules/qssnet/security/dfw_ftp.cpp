// Active FTP: the PORT command of an established control connection names
// the data connection the server will open from port 20; its key is made
// here for the data flow the lookup then adds.
#include <cstdlib>
#include <cstring>

#include "security/qk_dfw.h"

namespace {

constexpr uint32_t MIN_PORT_PAYLOAD = 18;
constexpr uint32_t ARG_MAX = 50;
constexpr uint32_t FIELD_LIMIT = 4;  // at most three characters and the terminator

enum : uint32_t {
    FTP_OK = 0,
    FTP_MISMATCH = 1,
    FTP_MALFORMED = 5,
    FTP_UNMAPPED = 6,
    FTP_NULL = 11,
    FTP_NO_PORT = 12,
};

}  // namespace

uint32_t qk_dfw_parse_ftp(const qk_packet_context *ctx, const char *arg, uint32_t len, qk_dfw_flow_key *key,
                          uint32_t stage)
{
    uint32_t v[6];
    uint32_t pos = 0;
    for (int i = 0; i < 6; i++) {
        const char term = i < 5 ? ',' : '\r';
        uint32_t remaining = len - pos;
        if (remaining <= 1 && (remaining == 0 || arg[pos] != term))
            return FTP_MALFORMED;
        char field[FIELD_LIMIT] = {};
        uint32_t n = qk_memcpy_until_terminator(field, arg + pos, term, remaining < FIELD_LIMIT ? remaining : FIELD_LIMIT);
        if (n == 0)
            return FTP_MALFORMED;
        v[i] = (uint32_t)strtoul(field, nullptr, 0) & 0xff;
        pos += n;
    }
    uint32_t ip = ((v[0] * 256 + v[1]) * 256 + v[2]) * 256 + v[3];
    uint16_t port = (uint16_t)(v[4] * 256 + v[5]);
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: actual_ip = %d\n", __func__, (int)ip);
    if (ip != 0 && ip != ctx->ip_sa) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: actual_ip does not match the source_ip in PC!\n", __func__);
        return FTP_MISMATCH;
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: actual_ip matches the source_ip in PC\n", __func__);
    *key = {};
    key->proto = 6;
    if (stage == QK_DFW_STAGE_INGRESS) {
        key->local_ip = ctx->ip_sa;
        key->remote_ip = ctx->ip_da;
        key->local_port = port;
        key->remote_port = 20;
    } else {
        key->local_ip = ctx->ip_da;
        key->remote_ip = ctx->ip_sa;
        key->local_port = 20;
        key->remote_port = port;
    }
    return FTP_OK;
}

uint32_t qk_dfw_find_ftp_port(qk_packet_context *ctx, qk_dfw_action *action, uint32_t stage)
{
    if (!ctx || !action || !ctx->platform_pkt) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: NULL pointer\n", __func__);
        return FTP_NULL;
    }
    uint32_t frame_len = qk_platform_packet_length(ctx->platform_pkt);
    if (qk_platform_packet_mapped_length(ctx->platform_pkt) < frame_len) {
        // The payload is read from one contiguous copy of the frame, which
        // stays in the context for the rest of the pipeline.
        qk_packet_map_len(ctx, frame_len);
        if (!ctx->platform_pkt || qk_platform_packet_mapped_length(ctx->platform_pkt) < frame_len)
            return FTP_UNMAPPED;
        frame_len = qk_platform_packet_length(ctx->platform_pkt);
    }
    uint32_t thl = (uint32_t)(ctx->tcp_offset_flags & 0xf000) >> 10;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: tcp header length(including options) = %d\n", __func__, (int)thl);
    // The payload behind the TCP header, wherever the transport header lies
    // (VLAN tag, IP options), and never past the frame's end.
    uint32_t start = (uint32_t)ctx->l4_offset + thl;
    uint32_t payload = start < frame_len ? frame_len - start : 0;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: ftp length = %d\n", __func__, (int)payload);
    const uint8_t *frame = qk_platform_packet_mac_header(ctx->platform_pkt);
    if (!frame || payload < MIN_PORT_PAYLOAD || memcmp(frame + start, "PORT", 4) != 0) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: No PORT message found in FTP\n", __func__);
        return FTP_NO_PORT;
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Found the PORT message! Creating a new flow\n", __func__);
    char arg[ARG_MAX] = {};
    uint32_t n = payload - 5 < ARG_MAX ? payload - 5 : ARG_MAX;
    memcpy(arg, frame + start + 5, n);
    qk_dfw_flow_key key = {};
    uint32_t r = qk_dfw_parse_ftp(ctx, arg, n, &key, stage);
    if (r != FTP_OK)
        return r;
    action->ftp_aux_key = key;
    return FTP_OK;
}
