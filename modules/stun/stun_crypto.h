// The ciphers of the tunnel's two security layers on OpenSSL's EVP
// interface: AES-128-CBC without padding with a fixed IV and SHA-1 for the
// packet security header, AES-128-GCM with additional authenticated data
// for the L3 security frames. Contexts are made once per key and reused per
// frame, so a frame allocates nothing; a context is used by one caller at a
// time.
#pragma once
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

inline constexpr uint32_t STUN_AES_BLOCK = 16;
inline constexpr uint32_t STUN_SHA1_LEN = 20;
inline constexpr uint32_t STUN_GCM_NONCE_LEN = 12;
inline constexpr uint32_t STUN_GCM_TAG_LEN = 16;

// One CBC key: an encryption and a decryption context and the IV.
struct stun_cbc_key {
    EVP_CIPHER_CTX *enc;
    EVP_CIPHER_CTX *dec;
    uint8_t iv[16];
};

// Sets up the contexts for a 16-byte key: 0, or -1 (nothing kept).
int stun_cbc_key_init(stun_cbc_key *k, const uint8_t key[16], const uint8_t iv[16]);
void stun_cbc_key_exit(stun_cbc_key *k);
// Encrypts len bytes (a multiple of 16) in place from the key's IV: 0 or -1.
int stun_cbc_encrypt(stun_cbc_key *k, uint8_t *buf, uint32_t len);
// Decrypts in place from the key's IV (start) and then continues the same
// chain (more): 0 or -1; len a multiple of 16.
int stun_cbc_decrypt_start(stun_cbc_key *k, uint8_t *buf, uint32_t len);
int stun_cbc_decrypt_more(stun_cbc_key *k, uint8_t *buf, uint32_t len);

// A reusable SHA-1 context.
struct stun_sha1_ctx {
    EVP_MD_CTX *ctx;
    EVP_MD *md;
};
int stun_sha1_init(stun_sha1_ctx *s);
void stun_sha1_exit(stun_sha1_ctx *s);
// The 20-byte digest of len bytes: 0 or -1.
int stun_sha1(stun_sha1_ctx *s, const uint8_t *data, uint32_t len, uint8_t out[STUN_SHA1_LEN]);

// One GCM key: a sealing and an opening context.
struct stun_gcm_key {
    EVP_CIPHER_CTX *enc;
    EVP_CIPHER_CTX *dec;
};

// Keys both contexts with a 16-byte key (made on first use, re-keyed
// after): 0, or -1 (the key is then unusable until keyed again).
int stun_gcm_key_set(stun_gcm_key *k, const uint8_t key[16]);
void stun_gcm_key_exit(stun_gcm_key *k);
// Authenticates aad and encrypts len bytes in place under the nonce, then
// writes the tag: 0 or -1.
int stun_gcm_seal(stun_gcm_key *k, const uint8_t nonce[STUN_GCM_NONCE_LEN], const uint8_t *aad, uint32_t aad_len,
                  uint8_t *buf, uint32_t len, uint8_t tag[STUN_GCM_TAG_LEN]);
// Opening in two steps, so the caller can look at the plaintext before the
// tag is checked: start authenticates aad and decrypts in place (0 or -1);
// finish checks the tag (0 equal, -1 otherwise).
int stun_gcm_open_start(stun_gcm_key *k, const uint8_t nonce[STUN_GCM_NONCE_LEN], const uint8_t *aad,
                        uint32_t aad_len, uint8_t *buf, uint32_t len);
int stun_gcm_open_finish(stun_gcm_key *k, const uint8_t tag[STUN_GCM_TAG_LEN]);
