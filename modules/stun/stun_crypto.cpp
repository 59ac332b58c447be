// The tunnel's cipher wrappers over OpenSSL's EVP interface.
#include "stun_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

// A context keyed for aes-128-cbc without padding, or null.
EVP_CIPHER_CTX *cbc_ctx(const uint8_t key[16], int encrypt)
{
    // The fetched cipher is a counted reference. The context takes its own at init, so this one is
    // released below on success and failure alike.
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER_CTX *ctx = c ? EVP_CIPHER_CTX_new() : nullptr;
    // The IV is left null because each frame sets it later. With padding off the output is as long
    // as the input, which lets the callers work in place.
    bool ok = ctx && EVP_CipherInit_ex(ctx, c, nullptr, key, nullptr, encrypt) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    EVP_CIPHER_free(c);
    if (!ok) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

int cbc_update(EVP_CIPHER_CTX *ctx, uint8_t *buf, uint32_t len)
{
    // A partial block would stay buffered in the context: 20 bytes in would give only 16 out and
    // spoil the next call.
    if (len % STUN_AES_BLOCK != 0)
        return -1;
    if (len == 0)
        return 0;
    int out = 0;
    // No final call follows, so the whole output has to appear here; a shorter count is treated as
    // a failure.
    if (EVP_CipherUpdate(ctx, buf, &out, buf, (int)len) != 1 || out != (int)len)
        return -1;
    return 0;
}

EVP_CIPHER_CTX *gcm_ctx(EVP_CIPHER_CTX *ctx, const uint8_t key[16], int encrypt)
{
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    if (!c)
        return nullptr;
    // Remembers who owns the context. One made here is freed on failure, while one passed in still
    // belongs to the caller's key and is released by stun_gcm_key_exit.
    bool fresh = !ctx;
    if (fresh)
        ctx = EVP_CIPHER_CTX_new();
    bool ok = ctx && EVP_CipherInit_ex(ctx, c, nullptr, key, nullptr, encrypt) == 1;
    EVP_CIPHER_free(c);
    if (!ok && fresh) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ok ? ctx : nullptr;
}

int gcm_start(EVP_CIPHER_CTX *ctx, int encrypt, const uint8_t *nonce, const uint8_t *aad, uint32_t aad_len,
              uint8_t *buf, uint32_t len)
{
    int out = 0;
    // Null cipher and key keep what gcm_ctx installed; only the nonce is new. This also resets the
    // state left by the previous frame.
    if (!ctx || EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, encrypt) != 1)
        return -1;
    // A null output pointer marks the bytes as additional authenticated data, which must go in
    // before the payload.
    if (aad_len && EVP_CipherUpdate(ctx, nullptr, &out, aad, (int)aad_len) != 1)
        return -1;
    if (len && (EVP_CipherUpdate(ctx, buf, &out, buf, (int)len) != 1 || out != (int)len))
        return -1;
    return 0;
}

}  // namespace

int stun_cbc_key_init(stun_cbc_key *k, const uint8_t key[16], const uint8_t iv[16])
{
    k->enc = cbc_ctx(key, 1);
    k->dec = cbc_ctx(key, 0);
    if (!k->enc || !k->dec) {
        // The exit copes with a half-built key, since the OpenSSL free functions accept null.
        stun_cbc_key_exit(k);
        return -1;
    }
    for (int i = 0; i < 16; i++)
        k->iv[i] = iv[i];
    return 0;
}

void stun_cbc_key_exit(stun_cbc_key *k)
{
    EVP_CIPHER_CTX_free(k->enc);
    EVP_CIPHER_CTX_free(k->dec);
    k->enc = k->dec = nullptr;
    // OPENSSL_cleanse is used because a plain memset could be optimised away.
    OPENSSL_cleanse(k->iv, sizeof k->iv);
}

int stun_cbc_encrypt(stun_cbc_key *k, uint8_t *buf, uint32_t len)
{
    // Setting the IV again starts a new chain, so equal buffers encrypt to equal results under one
    // key.
    if (!k->enc || EVP_CipherInit_ex(k->enc, nullptr, nullptr, nullptr, k->iv, 1) != 1)
        return -1;
    return cbc_update(k->enc, buf, len);
}

int stun_cbc_decrypt_start(stun_cbc_key *k, uint8_t *buf, uint32_t len)
{
    if (!k->dec || EVP_CipherInit_ex(k->dec, nullptr, nullptr, nullptr, k->iv, 0) != 1)
        return -1;
    return cbc_update(k->dec, buf, len);
}

int stun_cbc_decrypt_more(stun_cbc_key *k, uint8_t *buf, uint32_t len)
{
    // There is no new IV here: the chain goes on from the last ciphertext block of the previous
    // call, so 16 + 16 bytes decrypt like 32 in one go.
    return k->dec ? cbc_update(k->dec, buf, len) : -1;
}

int stun_sha1_init(stun_sha1_ctx *s)
{
    s->md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    s->ctx = s->md ? EVP_MD_CTX_new() : nullptr;
    if (!s->ctx) {
        stun_sha1_exit(s);
        return -1;
    }
    return 0;
}

void stun_sha1_exit(stun_sha1_ctx *s)
{
    EVP_MD_CTX_free(s->ctx);
    EVP_MD_free(s->md);
    s->ctx = nullptr;
    s->md = nullptr;
}

int stun_sha1(stun_sha1_ctx *s, const uint8_t *data, uint32_t len, uint8_t out[STUN_SHA1_LEN])
{
    unsigned int n = 0;
    // The init step resets the context, which makes it reusable even after a failed call.
    if (!s->ctx || EVP_DigestInit_ex(s->ctx, s->md, nullptr) != 1 ||
        EVP_DigestUpdate(s->ctx, data, len) != 1 || EVP_DigestFinal_ex(s->ctx, out, &n) != 1 ||
        n != STUN_SHA1_LEN)
        return -1;
    return 0;
}

int stun_gcm_key_set(stun_gcm_key *k, const uint8_t key[16])
{
    EVP_CIPHER_CTX *e = gcm_ctx(k->enc, key, 1);
    if (!e) {
        stun_gcm_key_exit(k);
        return -1;
    }
    // Stored before the second context is tried, so that a failure there releases this one too.
    k->enc = e;
    EVP_CIPHER_CTX *d = gcm_ctx(k->dec, key, 0);
    if (!d) {
        stun_gcm_key_exit(k);
        return -1;
    }
    k->dec = d;
    return 0;
}

void stun_gcm_key_exit(stun_gcm_key *k)
{
    EVP_CIPHER_CTX_free(k->enc);
    EVP_CIPHER_CTX_free(k->dec);
    k->enc = k->dec = nullptr;
}

int stun_gcm_seal(stun_gcm_key *k, const uint8_t nonce[STUN_GCM_NONCE_LEN], const uint8_t *aad, uint32_t aad_len,
                  uint8_t *buf, uint32_t len, uint8_t tag[STUN_GCM_TAG_LEN])
{
    if (gcm_start(k->enc, 1, nonce, aad, aad_len, buf, len) != 0)
        return -1;
    int out = 0;
    // GCM produces no bytes at the final step, but the tag can be read only after it.
    if (EVP_EncryptFinal_ex(k->enc, buf + len, &out) != 1 || out != 0)
        return -1;
    return EVP_CIPHER_CTX_ctrl(k->enc, EVP_CTRL_GCM_GET_TAG, (int)STUN_GCM_TAG_LEN, tag) == 1 ? 0 : -1;
}

int stun_gcm_open_start(stun_gcm_key *k, const uint8_t nonce[STUN_GCM_NONCE_LEN], const uint8_t *aad,
                        uint32_t aad_len, uint8_t *buf, uint32_t len)
{
    // The plaintext in buf stays unauthenticated until stun_gcm_open_finish returns 0. The same
    // context holds the state in between, so no other frame may be opened meanwhile.
    return gcm_start(k->dec, 0, nonce, aad, aad_len, buf, len);
}

int stun_gcm_open_finish(stun_gcm_key *k, const uint8_t tag[STUN_GCM_TAG_LEN])
{
    // The control call takes a non-const pointer, hence the local copy of the tag.
    uint8_t t[STUN_GCM_TAG_LEN];
    for (uint32_t i = 0; i < STUN_GCM_TAG_LEN; i++)
        t[i] = tag[i];
    int out = 0;
    uint8_t none[16];
    // The final step compares the tags in constant time.
    if (!k->dec || EVP_CIPHER_CTX_ctrl(k->dec, EVP_CTRL_GCM_SET_TAG, (int)STUN_GCM_TAG_LEN, t) != 1)
        return -1;
    return EVP_DecryptFinal_ex(k->dec, none, &out) == 1 ? 0 : -1;
}
