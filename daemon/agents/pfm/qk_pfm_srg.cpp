// The resource-group image of the platform-manager agent: the image file
// whose path the data path knows, its header checks and helpers, and the
// answer that carries it back whole, one TLV per byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <hsw/qk_dpa_indirect.h>

#include "qk_pfm_agent.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "codec/qk_srg_msgs.h"
#include "qkdebug_flags.h"
#include "codec/tlvu.h"
#include "uw/host_root.h"
#include "framework/qk_framework_log.h"
#include "qk_byteorder.h"

// The default image: none.
const char srg_path[] = "";

namespace {

constexpr uint8_t SRG_MAGIC[4] = {0x37, 0x9C, 0xAF, 0x7B};
constexpr uint32_t SRG_VERSION = 2;
constexpr uint32_t SRG_HDR_LEN = 20;
constexpr uint32_t SRG_NAME_MAX = 256;
constexpr uint32_t SRG_PATH_ANSWER = 100;

// Reads the header of a file: 0, or -1 when it cannot be opened or is short.
int read_header(const char *path, uint8_t *hdr)
{
    if (!path || !*path)
        return -1;
    std::string real = hsw_host_path(path);
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, hdr, SRG_HDR_LEN);
    close(fd);
    return n == (ssize_t)SRG_HDR_LEN ? 0 : -1;
}

uint32_t header_check(const uint8_t *hdr)
{
    if (memcmp(hdr, SRG_MAGIC, 4) != 0) {
        SRG_LOG(QKDEBUG_DEBUG, "invalid magic number");
        return QK_SRG_ERR_MAGIC;
    }
    if (qk_get_be32(hdr + 4) != SRG_VERSION) {
        SRG_LOG(QKDEBUG_DEBUG, "invalid srg version");
        return QK_SRG_ERR_VERSION;
    }
    return 0;
}

// Reads n bytes of a file into dst: 0, 1 when it cannot be opened, or
// QK_SRG_ERR_FILE when it is shorter.
uint32_t read_file(const char *path, void *dst, uint32_t n)
{
    if (!path || !*path)
        return 1;
    std::string real = hsw_host_path(path);
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    uint32_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, (uint8_t *)dst + got, n - got);
        if (r <= 0)
            break;
        got += (uint32_t)r;
    }
    close(fd);
    return got == n ? 0 : QK_SRG_ERR_FILE;
}

}  // namespace

uint32_t srg_file_size(const char *path)
{
    uint8_t hdr[SRG_HDR_LEN];
    return read_header(path, hdr) == 0 ? qk_get_be32(hdr + 12) : 0;
}

uint32_t srg_size(const void *image)
{
    uint8_t hdr[SRG_HDR_LEN];
    if (!image) {
        if (read_header(srg_path, hdr) != 0)
            return 0;
        image = hdr;
    }
    const uint8_t *p = (const uint8_t *)image;
    if (memcmp(p, SRG_MAGIC, 4) != 0 || qk_get_be32(p + 4) != SRG_VERSION)
        return 0;
    return qk_get_be32(p + 12);
}

uint32_t srg_check(const void *image, uint32_t size)
{
    if (size == 0)
        return QK_SRG_ERR_EMPTY;
    if (!image)
        return QK_SRG_ERR_NO_IMAGE;
    if (size < SRG_HDR_LEN)
        return QK_SRG_ERR_FILE;
    return header_check((const uint8_t *)image);
}

uint32_t srg_filename_check(const char *name)
{
    // A name of 255 characters and its terminator fit.
    return name && strlen(name) + 1 <= SRG_NAME_MAX ? 0 : QK_SRG_ERR_FILE;
}

uint32_t srg_from_file(const char *path)
{
    if (uint32_t e = srg_filename_check(path))
        return e;
    uint8_t hdr[SRG_HDR_LEN];
    if (read_header(path, hdr) != 0)
        return 1;
    return header_check(hdr);
}

uint32_t srg_clone(void *dst, const void *src, uint32_t dst_size)
{
    if (src) {
        uint32_t n = qk_get_be32((const uint8_t *)src + 12);
        if (n > dst_size)
            return QK_SRG_ERR_ROOM;
        memcpy(dst, src, n);
    } else if (uint32_t e = read_file(srg_path, dst, dst_size)) {
        return e;
    }
    return srg_check(dst, dst_size);
}

uint32_t srg_file_clone(void *dst, const char *path, uint32_t dst_size)
{
    if (!path)
        return srg_clone(dst, nullptr, dst_size);
    if (srg_from_file(path) != 0)
        return QK_SRG_ERR_FILE;
    uint32_t size = srg_file_size(path);
    if (size < SRG_HDR_LEN)
        return QK_SRG_ERR_FILE;
    void *tmp = qk_heap_alloc_wait(qk_agent_heap, size);
    if (!tmp) {
        SRG_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY %s:dst_srg is NULL. Malloc failed.", __func__);
        return QK_SRG_ERR_FILE;
    }
    uint32_t e = read_file(path, tmp, size) == 0 ? srg_clone(dst, tmp, dst_size) : QK_SRG_ERR_FILE;
    qk_heap_free(qk_agent_heap, tmp);
    return e;
}

void *clone_local_srg(const char *path)
{
    int32_t size = (int32_t)srg_file_size(path);
    if (size < 1)
        return nullptr;
    SRG_LOG(QKDEBUG_DEBUG, "%s: SRG Size for %s is %d bytes", __func__, path, (int)size);
    void *image = qk_heap_alloc_wait(qk_agent_heap, (uint32_t)size);
    if (!image) {
        SRG_LOG(QKDEBUG_DEBUG, "%s: Memory failure for %s", __func__, path);
        return nullptr;
    }
    uint32_t e = srg_file_clone(image, path, (uint32_t)size);
    if (e != 0) {
        SRG_LOG(QKDEBUG_DEBUG, "%s: srg_file_clone failed for %s (0x%08X)", __func__, path, (unsigned)e);
        qk_heap_free(qk_agent_heap, image);
        return nullptr;
    }
    SRG_LOG(QKDEBUG_DEBUG, "%s: SRG Retrieval succeeded for %s ", __func__, path);
    return image;
}

void qk_get_srg(qk_hzq_req_t *req)
{
    SRG_LOG(QKDEBUG_DEBUG, "%s: entered ", __func__);
    char path[SRG_PATH_ANSWER + 1];
    memset(path, 0, sizeof path);
    uint32_t count = SRG_PATH_ANSWER;
    if (qk_dpa_call_indirect1(QK_OP_GET_SRG_PATH, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, path, 0, &count) !=
        QK_DPA_STATUS_OK) {
        SRG_LOG(QKDEBUG_DEBUG, "%s: Failed to get the SRG PATH from dpa_qk_get_srg_path", __func__);
        return;
    }
    path[SRG_PATH_ANSWER] = 0;
    SRG_LOG(QKDEBUG_DEBUG, "The SRG PATH is %s", path);
    void *image = clone_local_srg(path);
    if (!image) {
        qk_agent_send_response(req, nullptr, 0);
        return;
    }
    uint32_t size = srg_size(image);
    auto *msg = (qk_srg_t *)qk_heap_alloc_wait(qk_agent_heap, (uint32_t)sizeof(qk_srg_t) + size);
    uint32_t enc_size = 0;
    void *enc = nullptr;
    if (msg) {
        msg->size = size;
        memcpy(msg->data, image, size);
        enc_size = qk_srg_get_tlv_sz(msg);
        enc = tlvu_malloc(enc_size);
    }
    if (!msg || !enc) {
        SRG_LOG(QKDEBUG_DEBUG, "%s: Memory failure", __func__);
        qk_agent_send_response(req, nullptr, 0);
    } else {
        uint32_t len = enc_size, used = 0;
        if (qk_srg_to_tlv(msg, &enc, &len, 0, &used, 1) != 0)
            SRG_LOG(QKDEBUG_DEBUG, "%s: could not tlvize the sro", __func__);
        else if (qk_agent_send_response(req, enc, used) < 0)
            SRG_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR hzq send failed");
    }
    if (enc)
        tlvu_free(enc);
    if (msg)
        qk_heap_free(qk_agent_heap, msg);
    qk_heap_free(qk_agent_heap, image);
    SRG_LOG(QKDEBUG_DEBUG, "%s: exiting ", __func__);
}

int qk_pfm_install_issu_get_srg_handler(qk_hzq_req_t *req, uint32_t opcode, void *, uint32_t length)
{
    SRG_LOG(QKDEBUG_DEBUG, "qk_pfm_install_issu_get_srg_handler(hzq_opcode %d, reqlen %d)", (int)opcode, (int)length);
    if (opcode != HZQ_OPC_INSTALL_ISSU_LC_SRG_REQ) {
        SRG_LOG(QKDEBUG_LOG, "DPA_OPCODE_ERR opcode not HZQ_OPC_INSTALL_ISSU_LC_SRG_REQ %d", (int)opcode);
        return -1;
    }
    qk_get_srg(req);
    return 0;
}
