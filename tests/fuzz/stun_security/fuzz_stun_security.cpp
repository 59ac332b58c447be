// Arbitrary frames from the supervisor through the control tunnel's
// security layers, with a packet security key version, a master key and a
// session key installed. An input is one byte and a payload:
//   bit 0: 0 the packet security header (layer-2 tunnel on port 1 or 3),
//          1 an L3 security frame (IPv4/UDP on port 6);
//   bit 1: in-band (port 3) or, for L3 security, the master key;
//   bit 2: the harness protects the payload with the right key first (so
//          the checks after the decryption run), else it goes as it is;
//   bit 3: the harness breaks the digest or tag it made.
// For a protected payload its first bytes give the header fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <hsw/ctldev.h>
#include <hsw/qk_orvalis.h>

#include "stun_internal.h"
#include "stun_security.h"
#include "stun_security_values.h"
#include "test_host.h"
#include "uw/host_root.h"

namespace {

hsw_test_host *host;
vmk_ModuleID stun_id;
const uint8_t KEY[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t IV[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
const uint8_t SK[16] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60};
stun_cbc_key cbc;
stun_sha1_ctx sha;
stun_gcm_key mk_gcm, sk_gcm;
const uint32_t SELF = 0x0302010a, SUP = 0x0109090a;  // 10.1.2.3, 10.9.9.1 in memory order

typedef std::vector<uint8_t> bytes;

// The host root goes with the process.
void remove_root()
{
    std::error_code ec;
    if (const char *r = getenv("HSW_HOST_ROOT"))
        std::filesystem::remove_all(r, ec);
}

bytes isec_frame(const uint8_t *d, size_t n, bool protect, bool breaks)
{
    if (!protect)
        return bytes(d, d + n);
    bytes frame(d, d + n);
    uint32_t u = (uint32_t)(n + 12) % 16, pad = u == 0 ? 0 : 16 - u;
    bytes h = {0x11, 3, 0, 0, (uint8_t)pad, 0};
    uint8_t md[20];
    stun_sha1(&sha, frame.data(), (uint32_t)n, md);
    if (breaks)
        md[n % 10] ^= 1;
    h.insert(h.end(), md, md + 10);
    h.push_back((uint8_t)ISEC_MAGIC);
    h.push_back((uint8_t)(ISEC_MAGIC >> 8));
    h.insert(h.end(), pad, 0);
    h.insert(h.end(), frame.begin(), frame.end());
    stun_cbc_encrypt(&cbc, h.data() + 6, (uint32_t)(h.size() - 6));
    return h;
}

bytes gcm_frame(const uint8_t *d, size_t n, bool master, bool protect, bool breaks)
{
    if (!protect)
        return bytes(d, d + n);
    // Header fields from the first six bytes: protocol, source/payload,
    // domain and slot; then the frame.
    bytes f(52, 0);
    size_t k = n < 6 ? n : 6;
    memcpy(f.data(), d, k);
    f[0] = (uint8_t)((f[0] & 0x1F) | 0x20);
    if (master)
        f[3] |= 0x80;
    else
        f[3] &= 0x7F;
    uint32_t len = (uint32_t)(n - k), pad = 16 - (len + 2) % 16;
    f[16] = 0x11;
    f[17] = 3;
    f[20] = (uint8_t)pad;
    f[22] = (uint8_t)n;
    f[50] = (uint8_t)ISEC_MAGIC;
    f[51] = (uint8_t)(ISEC_MAGIC >> 8);
    f.insert(f.end(), pad, 0);
    f.insert(f.end(), d + k, d + n);
    uint8_t tag[16];
    stun_gcm_seal(master ? &mk_gcm : &sk_gcm, f.data() + 22, f.data(), 50, f.data() + 50, (uint32_t)f.size() - 50,
                  tag);
    if (breaks)
        tag[15] ^= 1;
    memcpy(f.data() + 34, tag, 16);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[] = "/tmp/hsw-fuzz-stun-security-XXXXXX";
    if (!mkdtemp(dir))
        __builtin_trap();
    setenv("HSW_HOST_ROOT", dir, 1);
    atexit(remove_root);
    hsw_host_mkdirs(ISEC_KEY_FILE);
    std::string path = hsw_host_path(ISEC_KEY_FILE);
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        __builtin_trap();
    fputs("part1 = 000102030405 f0e1d2c3b4a5\npart2 = 060708090a 968778695a\npart3 = 0b0c0d0e0f 4b3c2d1e0f\n", f);
    fclose(f);
    chmod(path.c_str(), 0600);
    host = new hsw_test_host();
    if (!host->start())
        __builtin_trap();
    stun_id = hsw_module_create("stun");
    hsw_module_scope s(stun_id);
    if (stun_init_module() != 0 || isec_got_num_keys != 1)
        __builtin_trap();
    // The thread stays asleep: nothing wakes it, and the inputs run the
    // pipeline on this thread.
    strcpy(stun_info.l3control_if, "vmk1");
    __atomic_store_n(&qk_stun_l3_ip, SELF, __ATOMIC_RELAXED);
    stun_set_self_ip_addr(SELF);
    stun_arp_table[0] = {1, SUP};
    stun_info.domain_id = 5;
    stun_set_enable_l3sec("TRUE");
    stun_set_master_k(1, "EBESExQVFhcYGRob");
    stun_set_master_k(2, "oKGio6Slpqeoqaqr");
    if (stun_set_master_k(3, "WltYWV5fXF1SU1BR") != 0)
        __builtin_trap();
    l3sec_key_install(&l3sec_sk_info, SK, 1);
    __atomic_store_n(&stun_info.l3sec_state, (uint32_t)L3SEC_ON, __ATOMIC_RELAXED);
    stun_cbc_key_init(&cbc, KEY, IV);
    stun_sha1_init(&sha);
    stun_gcm_key_set(&mk_gcm, stun_info.master_key);
    stun_gcm_key_set(&sk_gcm, SK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4000)
        return 0;
    uint8_t sel = data[0];
    const uint8_t *d = data + 1;
    size_t n = size - 1;
    bool l3 = sel & 1, second = sel & 2, protect = sel & 4, breaks = sel & 8;
    bytes wire;
    stun_port *port;
    uint32_t mode;
    if (!l3) {
        port = &stun_ports[second ? STUN_PORT_INBD_EXT : STUN_PORT_AIPC_EXT];
        mode = 2;
        bytes payload = isec_frame(d, n, protect, breaks);
        wire.assign(22, 0);
        uint16_t len = (uint16_t)(8 + 4 + payload.size());
        wire[12] = (uint8_t)(len >> 8);
        wire[13] = (uint8_t)len;
        const uint8_t snap[8] = {0xAA, 0xAA, 0x03, (uint8_t)(ORVALIS_OUI >> 16), (uint8_t)(ORVALIS_OUI >> 8),
                                 (uint8_t)ORVALIS_OUI, 0x01, 0x32};
        memcpy(wire.data() + 14, snap, 8);
        const uint8_t th[4] = {(uint8_t)(second ? STUN_INBAND : STUN_AIPC), 0x81, 5, 0};
        wire.insert(wire.end(), th, th + 4);
        wire.insert(wire.end(), payload.begin(), payload.end());
    } else {
        port = &stun_ports[STUN_PORT_SOCKET_EXT];
        mode = 3;
        bytes payload = gcm_frame(d, n, second, protect, breaks);
        wire.assign(14 + 28, 0);
        wire[12] = 0x08;
        uint8_t *ip = wire.data() + 14;
        uint16_t total = (uint16_t)(28 + payload.size());
        ip[0] = 0x45;
        ip[2] = (uint8_t)(total >> 8);
        ip[3] = (uint8_t)total;
        ip[9] = 17;
        memcpy(ip + 12, &SUP, 4);
        memcpy(ip + 16, &SELF, 4);
        ip[20] = ip[22] = 0x12;
        ip[21] = ip[23] = 0xB1;
        wire.insert(wire.end(), payload.begin(), payload.end());
    }
    __atomic_store_n(&stun_info.enable_l3sec, l3 ? 1u : 0u, __ATOMIC_RELAXED);
    // An answer in the input would end the mode's state: it stays on.
    __atomic_store_n(&stun_info.l3sec_state, (uint32_t)L3SEC_ON, __ATOMIC_RELAXED);
    hsw_module_scope s(stun_id);
    vmk_PktHandle *pkt = nullptr;
    if (vmk_PktAllocWithHeadroom((uint32_t)wire.size(), 96, &pkt) != VMK_OK)
        return 0;
    vmk_PktCopyBytesIn(pkt, 0, wire.data(), (uint32_t)wire.size());
    stun_pkt ctx;
    stun_pkt_init(&ctx, pkt);
    ctx.protocol = port->protocol;
    ctx.direction = port->side;
    ctx.transport = port->transport;
    ctx.tunnel_mode = mode;
    ctx.port = port;
    stun_process_pkt_rx(&ctx);
    for (auto &p : stun_ports)
        if (p.tx_queue)
            vmk_PktListReleaseAllPkts(p.tx_queue);
    return 0;
}
