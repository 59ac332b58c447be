// The tunnel's cipher wrappers against fixed vectors made by other programs
// (openssl enc -aes-128-cbc -nopad, openssl dgst -sha1, python3
// cryptography's AESGCM and the NIST GCM vectors), and the packet security
// header through the tunnel's pipeline: the frames the host sends against
// bytes that python3-cryptography and hashlib made, and every receive
// fault dropped and counted.
#include "stun_fixture.h"
#include "stun_security.h"

namespace {

using namespace stun_test;

// The three key parts spelled out in the key file test join to these 16 key bytes and 16 IV bytes,
// split 6 + 5 + 5. Frames built here with TEST_KEY can therefore be compared with what the tunnel
// sends.
const uint8_t TEST_KEY[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t TEST_IV[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                             0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};

TEST(StunCrypto, CbcAndSha1MatchTheOpensslCommandLine)
{
    // printf 'The tunnel protects control frames with AES-CBC!' |
    //   openssl enc -aes-128-cbc -nopad -K 000102..0f -iv f0e1..0f ; openssl dgst -sha1
    const char *text = "The tunnel protects control frames with AES-CBC!";
    // The text is 48 characters, exactly three AES blocks, so it needs no padding; the terminating
    // NUL stays out.
    bytes plain((const uint8_t *)text, (const uint8_t *)text + 48);
    bytes want = hex("8a2e73295ed570fd5135cb83e4e866e9177d8a52fdad0be2efa9cbd2b332a34853f6be9a1f7f6424734a75943c81e890");
    stun_cbc_key k = {};
    ASSERT_EQ(stun_cbc_key_init(&k, TEST_KEY, TEST_IV), 0);
    // The cipher works in place, so plain is kept aside for the second encryption, the decryption
    // check and the digest.
    bytes buf = plain;
    ASSERT_EQ(stun_cbc_encrypt(&k, buf.data(), 48), 0);
    EXPECT_EQ(buf, want);
    // Every encryption starts from the same IV.
    bytes again = plain;
    ASSERT_EQ(stun_cbc_encrypt(&k, again.data(), 48), 0);
    EXPECT_EQ(again, want);
    // Decryption of the first block, then the rest on the same chain.
    ASSERT_EQ(stun_cbc_decrypt_start(&k, buf.data(), 16), 0);
    ASSERT_EQ(stun_cbc_decrypt_more(&k, buf.data() + 16, 32), 0);
    EXPECT_EQ(buf, plain);
    // 47 bytes are not a whole number of 16-byte blocks, and the wrapper refuses them instead of
    // padding.
    EXPECT_EQ(stun_cbc_encrypt(&k, buf.data(), 47), -1);
    stun_cbc_key_exit(&k);

    stun_sha1_ctx s = {};
    ASSERT_EQ(stun_sha1_init(&s), 0);
    uint8_t md[STUN_SHA1_LEN];
    ASSERT_EQ(stun_sha1(&s, plain.data(), 48, md), 0);
    EXPECT_EQ(bytes(md, md + 20), hex("76ee8b066991d1b9a9fe9f20b651f858cb00c5a6"));
    stun_sha1_exit(&s);
}

TEST(StunCrypto, GcmMatchesTheNistVectorAndAesgcmWithFiftyBytesOfAad)
{
    // No length here falls on a block boundary: 20 and 50 bytes of AAD, 60 and 46 bytes of text.
    // Both cases thus go through the handling of a partial last block.
    struct {
        const char *what, *key, *nonce, *aad, *plain, *cipher, *tag;
    } cases[] = {
        {"NIST GCM test case 4", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
         "657ba637b39",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aa"
         "c973d58e091",
         "5bc94fbc3221a5db94fae95ae7121a47"},
        // AESGCM(bytes(range(0x40, 0x50))).encrypt(bytes(range(12)), p, bytes(range(50))),
        // p = bytes((i * 7 + 3) & 0xff for i in range(46))
        {"AESGCM, 50 bytes of AAD", "404142434445464748494a4b4c4d4e4f", "000102030405060708090a0b",
         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f3031",
         "030a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dce3eaf1f8ff060d141b222930373e",
         "72fe975bde7abf523264432f824b17944d72479c9e98b9d8fec2fa7c14e204bd7b8508b3b1823dadc613aedb9dc8",
         "bb1086680c70a9dc12a53cb581be8ce2"},
    };
    for (auto &c : cases) {
        bytes key = hex(c.key), nonce = hex(c.nonce), aad = hex(c.aad), plain = hex(c.plain);
        stun_gcm_key k = {};
        // A key set twice is the last one.
        ASSERT_EQ(stun_gcm_key_set(&k, TEST_KEY), 0) << c.what;
        ASSERT_EQ(stun_gcm_key_set(&k, key.data()), 0) << c.what;
        bytes buf = plain;
        uint8_t tag[16];
        ASSERT_EQ(stun_gcm_seal(&k, nonce.data(), aad.data(), (uint32_t)aad.size(), buf.data(), (uint32_t)buf.size(),
                                tag),
                  0);
        EXPECT_EQ(buf, hex(c.cipher)) << c.what;
        EXPECT_EQ(bytes(tag, tag + 16), hex(c.tag)) << c.what;
        bytes opened = buf;
        // Opening takes two steps: start already decrypts in place, finish compares the tag. The
        // plaintext is there before anything has vouched for it, so a caller must hold it back
        // until finish returns 0.
        ASSERT_EQ(stun_gcm_open_start(&k, nonce.data(), aad.data(), (uint32_t)aad.size(), opened.data(),
                                      (uint32_t)opened.size()),
                  0);
        EXPECT_EQ(opened, plain) << c.what;
        EXPECT_EQ(stun_gcm_open_finish(&k, tag), 0) << c.what;
        // One changed bit in the last byte shows that all 16 tag bytes are compared. Start still
        // succeeds with it; the refusal comes from finish.
        tag[15] ^= 1;
        // The first opening overwrote its buffer with plaintext, so the ciphertext has to be
        // copied again.
        opened = buf;
        ASSERT_EQ(stun_gcm_open_start(&k, nonce.data(), aad.data(), (uint32_t)aad.size(), opened.data(),
                                      (uint32_t)opened.size()),
                  0);
        EXPECT_EQ(stun_gcm_open_finish(&k, tag), -1) << c.what;
        stun_gcm_key_exit(&k);
    }
}

// What the supervisor sends: the packet security header and the frame,
// with the given faults.
struct isec_opts {
    uint8_t version = 0x11;
    // 3 is encryption with digest and 0 a bare four-byte header before a plaintext frame. Other
    // values change just this byte: the rest is still built as for 3.
    uint8_t policy = 3;
    int pad = -1;  // -1: the right one
    uint16_t magic = ISEC_MAGIC;
    // Only digest bytes 0 to 9 travel in the frame, so an index from 10 to 19 would leave the
    // frame as it was.
    int digest_flip = -1;  // index of a digest byte to change
    // Borrowed, not copied: the key must outlive the options.
    const uint8_t *key = TEST_KEY;
};

// Layout for a policy other than 0: version, policy, two zero bytes, pad length, a zero byte, then
// from byte 6 on the encrypted part: 10 digest bytes, the magic with its low byte first, the pad
// and the frame. The defaults give a frame the receiver accepts for AIPC.
bytes isec_protect(const bytes &frame, const isec_opts &o = {})
{
    bytes h = {o.version, o.policy, 0, 0};
    if (o.policy == 0) {
        h.reserve(h.size() + frame.size());
        h.insert(h.end(), frame.begin(), frame.end());
        return h;
    }
    // The 12 bytes are digest (10) and magic (2), which are encrypted along with the frame. A
    // frame of 100 gives 112, a multiple of 16, so pad 0; a frame of 101 gives 113, remainder 1,
    // so pad 15.
    uint32_t u = (uint32_t)(frame.size() + 12) % 16;
    uint32_t pad = o.pad >= 0 ? (uint32_t)o.pad : (u == 0 ? 0 : 16 - u);
    h.reserve(h.size() + 14 + pad + frame.size());
    h.push_back((uint8_t)pad);
    h.push_back(0);
    stun_sha1_ctx s = {};
    uint8_t md[20];
    EXPECT_EQ(stun_sha1_init(&s), 0);
    // The digest covers the frame alone, not the magic or the pad, and is taken before encryption.
    stun_sha1(&s, frame.data(), (uint32_t)frame.size(), md);
    stun_sha1_exit(&s);
    if (o.digest_flip >= 0)
        md[o.digest_flip] ^= 0x40;
    h.insert(h.end(), md, md + 10);
    h.push_back((uint8_t)o.magic);
    h.push_back((uint8_t)(o.magic >> 8));
    h.insert(h.end(), pad, 0);
    h.insert(h.end(), frame.begin(), frame.end());
    stun_cbc_key k = {};
    EXPECT_EQ(stun_cbc_key_init(&k, o.key, TEST_IV), 0);
    // The first 6 bytes stay readable because the receiver needs version, policy and pad length
    // before it decrypts. With the right pad the rest is whole blocks; rounding down keeps the
    // length valid for the cipher if a forced pad breaks that.
    uint32_t enc = (uint32_t)(h.size() - 6) / 16 * 16;
    stun_cbc_encrypt(&k, h.data() + 6, enc);
    stun_cbc_key_exit(&k);
    return h;
}

// A layer-2 tunnel frame from the supervisor: header, transport header
// (encrypted payload), the security header and frame.
bytes from_supervisor(uint8_t protocol, const bytes &secured)
{
    // Only the first 22 bytes of the generated frame are kept, as the outer header; the transport
    // header and the secured part are then appended.
    bytes t = inner_frame(22 + 4, 0x0132);
    t.resize(22);
    // The length field at bytes 12 and 13, high byte first, counts what follows it: 8 more header
    // bytes, the 4-byte transport header and the secured part. A 100-byte frame is 118 bytes when
    // secured, so the field holds 130.
    uint16_t len = (uint16_t)(8 + 4 + secured.size());
    t[12] = (uint8_t)(len >> 8);
    t[13] = (uint8_t)len;
    // In the second byte, bit 0 says that the payload is encrypted and bit 7 that the supervisor
    // sent it; the host's own frames carry 0x01 there. The last two bytes are domain 5, low byte
    // first.
    const uint8_t th[4] = {protocol, 0x81, 0x05, 0x00};
    t.reserve(t.size() + 4 + secured.size());
    t.insert(t.end(), th, th + 4);
    t.insert(t.end(), secured.begin(), secured.end());
    return t;
}

// An AIPC frame with an HZQ message of the given opcode (AIPC word 4: 40
// when pure is set, which means no HZQ message follows).
bytes hzq_frame(uint32_t opcode, bool pure = false)
{
    // The AIPC header starts at byte 22 and is 40 bytes long, which puts the HZQ message at byte
    // 62 and its opcode, high byte first, at bytes 82 to 85. The rest is zeroed so that no
    // generated filler can pass for a header field.
    bytes f = inner_frame(120);
    memset(f.data() + 22, 0, 98);
    f[22 + 7] = pure ? 40 : 84;
    f[62 + 20] = (uint8_t)(opcode >> 24);
    f[62 + 21] = (uint8_t)(opcode >> 16);
    f[62 + 22] = (uint8_t)(opcode >> 8);
    f[62 + 23] = (uint8_t)opcode;
    return f;
}

// The layer is on from the start: the operation 270 test reads 1 before it has set anything.
class StunIsec : public StunFixture {
protected:
    StunIsec() : StunFixture(true) {}
};

TEST_F(StunIsec, FramesLeaveProtectedAsTheReferenceProtectsThem)
{
    // python3: AES-CBC (cryptography) over digest (hashlib SHA-1, 10 bytes),
    // magic, zero pad and frame; pads 0 (L + 12 = 0 mod 16) and 15 (= 1).
    struct {
        uint32_t len, mode, port;
        const char *want;
    } cases[] = {
        {100, 2, STUN_PORT_AIPC_EXT,
         "110300000000f8975d4c2ed6708d1b8caaa71ad974efc951bf8975ff98892575027440320319ea8893b38aa2673ed2a5f72222a0529ad"
         "c48a9de45916cc8670241539aef0fc7bd92905bb83680915f16dac81c4c0c504ee264e3889000b691ad4f758d9b42809f546daebad00b"
         "ab15f279aa61f4ebce"},
        {101, 1, STUN_PORT_AIPC_EXT,
         "110300000f00dae2c68d45b64cd7e906016898de1a7c51d022c505bc51df2d3540cd128a242cada7fc5a234e85bd85bfbbc4b7636efad"
         "c9e02847d9b98ac31f7be412d3abed508afd97fb9059c22ec5c2da71a996759f9298f8e404db3a289f3271b81cee084bbd8a84efc7a75"
         "250fc3d8690446db8d85fe3a05523d866b3cd09ece2c355508"},
        {100, 3, STUN_PORT_SOCKET_EXT,
         "110300000000f8975d4c2ed6708d1b8caaa71ad974efc951bf8975ff98892575027440320319ea8893b38aa2673ed2a5f72222a0529ad"
         "c48a9de45916cc8670241539aef0fc7bd92905bb83680915f16dac81c4c0c504ee264e3889000b691ad4f758d9b42809f546daebad00b"
         "ab15f279aa61f4ebce"},
    };
    for (auto &c : cases) {
        bytes f = inner_frame(c.len);
        // Later tests use isec_protect for their expected bytes and their received frames, so it
        // is first held against the independent vectors.
        EXPECT_EQ(isec_protect(f), hex(c.want)) << c.len;  // the test's own encoder agrees
        ASSERT_EQ(run(STUN_PORT_AIPC_INT, f, c.mode), 0) << c.len;
        auto out = sent(c.port);
        ASSERT_EQ(out.size(), 1u) << c.len;
        // On the socket port the frame starts with IPv4 and UDP headers, 20 + 8 bytes; on the
        // layer-2 port it starts with the 22-byte tunnel header. What follows does not depend on
        // the mode, which is why the first and third vectors are equal.
        uint32_t outer = c.port == STUN_PORT_SOCKET_EXT ? 28 : 22;
        const bytes &t = out[0];
        ASSERT_GT(t.size(), outer + 4);
        EXPECT_EQ(bytes(t.begin() + outer, t.begin() + outer + 4), bytes({0x00, 0x01, 0x05, 0x00})) << c.len;
        EXPECT_EQ(bytes(t.begin() + outer + 4, t.end()), hex(c.want)) << c.len;
    }
}

// The policy is chosen by port and content: opcode 55299 is 0xD803, and it counts only when an HZQ
// message really follows. A frame of 105 bytes has 43 left from byte 62 on, too few for the
// header, and so gets the full protection.
TEST_F(StunIsec, NetflowExportsAndInbandFramesLeaveWithPolicyZero)
{
    struct {
        const char *what;
        uint32_t port;
        bytes frame;
        uint8_t policy;
    } cases[] = {
        {"opcode 55299", STUN_PORT_AIPC_INT, hzq_frame(0xD803), 0},
        {"opcode 55300", STUN_PORT_AIPC_INT, hzq_frame(0xD804), 3},
        {"pure configuration message", STUN_PORT_AIPC_INT, hzq_frame(0xD803, true), 3},
        {"too short for an HZQ header", STUN_PORT_AIPC_INT, inner_frame(105), 3},
        {"in-band", STUN_PORT_INBD_INT, inner_frame(90, 0x0120), 0},
    };
    for (auto &c : cases) {
        ASSERT_EQ(run(c.port, c.frame, 2), 0) << c.what;
        // Each external port is numbered one above its internal port.
        auto out = sent(c.port + 1);
        ASSERT_EQ(out.size(), 1u) << c.what;
        const bytes &t = out[0];
        EXPECT_EQ(t[23], 0x01) << c.what;  // payload encrypted: a security header follows
        EXPECT_EQ(t[26], 0x11) << c.what;
        EXPECT_EQ(t[27], c.policy) << c.what;
        if (c.policy == 0) {
            // Policy 0 adds 22 bytes of outer header, 4 of transport header and 4 of security
            // header, with no pad length, digest or magic.
            EXPECT_EQ(t.size(), 22 + 4 + 4 + c.frame.size()) << c.what;
            EXPECT_EQ(bytes(t.begin() + 30, t.end()), c.frame) << c.what;
        } else {
            bytes want = isec_protect(c.frame);
            // Version and policy were compared above, so the comparison starts at the pad length.
            EXPECT_EQ(bytes(t.begin() + 30, t.end()), bytes(want.begin() + 4, want.end())) << c.what;
        }
    }
}

TEST_F(StunIsec, TheSupervisorsProtectedFramesPassAndEveryFaultIsDroppedAndCounted)
{
    // Differs from TEST_KEY in the first byte alone.
    const uint8_t other_key[16] = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    bytes aipc = inner_frame(100), inb = inner_frame(80, 0x0120);
    auto opt = [](auto f) {
        isec_opts o;
        f(o);
        return o;
    };
    // The cut copy is made before the extra byte is added. Secured, the frame is 118 bytes, 6 + 7
    // blocks; 119 leaves a broken block, and 21 is one byte short of 6 + one block.
    bytes longer = isec_protect(aipc), cut = longer;
    longer.push_back(0);
    cut.resize(21);
    // Each failing entry carries a single fault. For pad 16 the frame is 84 bytes, so that 84 + 12
    // + 16 = 112 is still whole blocks and only the pad's range can refuse it. The policy must
    // also fit the protocol: 3 for AIPC, 0 for in-band.
    struct {
        const char *what;
        uint8_t protocol;
        bytes secured;
        bool passes;
    } cases[] = {
        {"AIPC, encrypted with digest", STUN_AIPC, isec_protect(aipc), true},
        {"in-band, plaintext header", STUN_INBAND, isec_protect(inb, opt([](isec_opts &o) { o.policy = 0; })), true},
        {"AIPC, pad 15", STUN_AIPC, isec_protect(inner_frame(101)), true},
        {"one digest byte changed", STUN_AIPC, isec_protect(aipc, opt([](isec_opts &o) { o.digest_flip = 9; })), false},
        {"wrong magic", STUN_AIPC, isec_protect(aipc, opt([](isec_opts &o) { o.magic = ISEC_MAGIC ^ 1; })), false},
        {"version 0x12", STUN_AIPC, isec_protect(aipc, opt([](isec_opts &o) { o.version = 0x12; })), false},
        {"pad 16", STUN_AIPC, isec_protect(inner_frame(84), opt([](isec_opts &o) { o.pad = 16; })), false},
        {"length minus 6 not a multiple of 16", STUN_AIPC, longer, false},
        {"policy 0 on AIPC", STUN_AIPC, isec_protect(aipc, opt([](isec_opts &o) { o.policy = 0; })), false},
        {"policy 3 on in-band", STUN_INBAND, isec_protect(inb), false},
        {"encrypt without digest", STUN_AIPC, isec_protect(aipc, opt([](isec_opts &o) { o.policy = 1; })), false},
        {"another key", STUN_AIPC, isec_protect(aipc, opt([&](isec_opts &o) { o.key = other_key; })), false},
        {"protected, 21 bytes", STUN_AIPC, cut, false},
    };
    for (auto &c : cases) {
        uint32_t rx = c.protocol == STUN_AIPC ? STUN_PORT_AIPC_EXT : STUN_PORT_INBD_EXT;
        // The counters run on from case to case, so each one is compared with its value just
        // before the frame.
        uint64_t authen = stun_protos[c.protocol][1][STUN_STAT_WRNG_AUTHEN];
        EXPECT_EQ(run(rx, from_supervisor(c.protocol, c.secured), 2), c.passes ? 0 : -1) << c.what;
        auto out = sent(rx - 1);
        ASSERT_EQ(out.size(), c.passes ? 1u : 0u) << c.what;
        if (c.passes) {
            // The size tells the two AIPC frames apart: secured, the 100-byte one takes 118 bytes
            // and the 101-byte one 134.
            const bytes &want = c.protocol == STUN_AIPC ? (c.secured.size() > 130 ? inner_frame(101) : aipc) : inb;
            EXPECT_EQ(out[0], want) << c.what;
        } else {
            EXPECT_EQ(stun_protos[c.protocol][1][STUN_STAT_WRNG_AUTHEN], authen + 1) << c.what;
        }
    }
}

TEST_F(StunIsec, Operation270TurnsTheLayerOffAndPlainFramesPassBothWays)
{
    hsw_module_scope s(id);
    // 7 is neither on nor off, so a show that wrote nothing would be noticed.
    uint32_t v = 7;
    EXPECT_EQ(isec_show(0, &v), 0u);
    EXPECT_EQ(v, 1u);
    v = 0;
    EXPECT_EQ(isec_set(0, &v), 0u);
    v = 7;
    isec_show(0, &v);
    EXPECT_EQ(v, 0u);

    bytes f = inner_frame(100);
    ASSERT_EQ(run(STUN_PORT_AIPC_INT, f, 2), 0);
    auto out = sent(STUN_PORT_AIPC_EXT);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][23], 0x00);  // raw payload
    EXPECT_EQ(bytes(out[0].begin() + 26, out[0].end()), f);

    bytes plain = from_supervisor(STUN_AIPC, f);
    // Clears the encrypted bit and keeps the sender bit, since this payload has no security
    // header.
    plain[23] = 0x80;
    EXPECT_EQ(run(STUN_PORT_AIPC_EXT, plain, 2), 0);
    EXPECT_EQ(sent(STUN_PORT_AIPC_INT).size(), 1u);
    // Encrypted frames cannot be opened while the layer is off.
    EXPECT_EQ(run(STUN_PORT_AIPC_EXT, from_supervisor(STUN_AIPC, isec_protect(f)), 2), -1);

    // Switching back on reverses both results at once: the plain frame is now refused and the
    // protected one passes, with no new reading of the key file.
    v = 1;
    isec_set(0, &v);
    EXPECT_EQ(run(STUN_PORT_AIPC_EXT, plain, 2), -1);
    EXPECT_EQ(run(STUN_PORT_AIPC_EXT, from_supervisor(STUN_AIPC, isec_protect(f)), 2), 0);
}

// Each part gives key bytes and then IV bytes, 6 of each in part 1 and 5 of each in parts 2 and 3.
// The good file comes first, so a key left over from it would show in the cases after it.
TEST_F(StunIsec, OnlyAPrivateKeyFileOfThreeWholePartsGivesAKeyVersion)
{
    struct {
        const char *what;
        const char *text;
        mode_t mode;
        uint32_t keys;
    } cases[] = {
        {"good", TEST_KEY_FILE, 0600, 1},
        {"missing", nullptr, 0600, 0},
        {"readable by others", TEST_KEY_FILE, 0644, 0},
        {"part 2 one byte short", "part1 = 000102030405 f0e1d2c3b4a5\npart2 = 06070809 96877869\n"
                                  "part3 = 0b0c0d0e0f 4b3c2d1e0f\n", 0600, 0},
        {"a part twice", "part1 = 000102030405 f0e1d2c3b4a5\npart1 = 000102030405 f0e1d2c3b4a5\n"
                         "part3 = 0b0c0d0e0f 4b3c2d1e0f\n", 0600, 0},
        {"part 3 missing", "part1 = 000102030405 f0e1d2c3b4a5\npart2 = 060708090a 968778695a\n", 0600, 0},
        {"trailing text", "part1 = 000102030405 f0e1d2c3b4a5 x\npart2 = 060708090a 968778695a\n"
                          "part3 = 0b0c0d0e0f 4b3c2d1e0f\n", 0600, 0},
    };
    hsw_module_scope s(id);
    for (auto &c : cases) {
        write_key_file(c.text, c.mode);
        // The key file is read on init, so the layer is shut down and started again for each new
        // file.
        isec_exit();
        isec_init();
        EXPECT_EQ(isec_got_num_keys, c.keys) << c.what;
        // Without a key version every frame on a security port is dropped.
        EXPECT_EQ(run(STUN_PORT_AIPC_INT, inner_frame(100), 2), c.keys ? 0 : -1) << c.what;
        // Takes the sent frame off the port so that it does not pile up for later cases.
        sent(STUN_PORT_AIPC_EXT);
    }
}

}  // namespace

namespace {

using namespace stun_test;

class StunIsecRoom : public StunFixture {
protected:
    StunIsecRoom() : StunFixture(true) {}
};

// Calls isec directly on a hand-made context, because the room is set by the caller. The result is
// 1 when the frame goes on and 3 when it is dropped; 40 bytes are refused just as 30 are, so the
// room must match and not merely suffice.
TEST_F(StunIsecRoom, AFrameWithoutItsRoomIsDroppedRatherThanSentInPlaintext)
{
    hsw_module_scope s(id);
    for (uint32_t room : {34u, 30u, 40u}) {
        vmk_PktHandle *pkt = nullptr;
        // The room is part of the packet's length, so the frame behind it is 100 bytes in all
        // three runs.
        ASSERT_EQ(vmk_PktAllocWithHeadroom(room + 100, 0, &pkt), VMK_OK);
        stun_pkt ctx;
        stun_pkt_init(&ctx, pkt);
        ctx.direction = TO_PEER;
        ctx.protocol = STUN_AIPC;
        ctx.headRoomLen = room;
        EXPECT_EQ(isec(&ctx), room == 34 ? 1u : 3u) << room;
        // The packet still belongs to the test after isec returns, whether it was passed or
        // dropped.
        vmk_PktRelease(pkt);
    }
}

}  // namespace
