// The TLS transport of a peer: an SSL object over a pair of memory BIOs. The
// loop reads ciphertext straight into the pair's buffer and writes it to the
// socket straight from there; plain text is copied once, into the SSL engine.
// The context holds the CA that peers' certificates must chain to, and the
// agent's own key and certificate when given.
#pragma once
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <string>

#include <uv.h>

#include "opflex/framework/comms/transport_engine.h"
#include "opflex/framework/comms/zuve_peer.h"

namespace zuve {
namespace transport {

class ZeroCopyOpenSSL {
public:
    static constexpr int kBioPairBytes = 24576;

    class Ctx {
    public:
        // Null, with every failure logged, when the context cannot be made.
        static Ctx* createCtx(const char* caFileOrDirectory, const char* keyAndCertificateFile = nullptr,
                              const char* passphrase = nullptr);
        Ctx(SSL_CTX* ctx, const char* passphrase);
        ~Ctx();
        Ctx(const Ctx&) = delete;
        Ctx& operator=(const Ctx&) = delete;

        int addCaFileOrDirectory(const char* path);
        int addPrivateKeyFile(const char* file);
        int addCertificateFile(const char* file);
        static int pwdCb(char* buf, int size, int rwflag, void* userdata);
        SSL_CTX* getSslCtx() const { return sslCtx_; }

    private:
        SSL_CTX* sslCtx_;
        std::string passphrase_;
    };

    // 0; -17 when already set up; -12 without memory for the locks.
    static int initOpenSSL(bool forMultipleThreads);
    static void finiOpenSSL();
    static void lockingCallback(int mode, int n, const char* file, int line);
    static void infoCallback(const SSL* ssl, int where, int ret);
    static std::string dumpOpenSslErrorStackAsString();

    ZeroCopyOpenSSL(Ctx* ctx, bool inverted);
    ~ZeroCopyOpenSSL();
    ZeroCopyOpenSSL(const ZeroCopyOpenSSL&) = delete;
    ZeroCopyOpenSSL& operator=(const ZeroCopyOpenSSL&) = delete;

    // Gives peer a TLS transport (client role unless inverted): false, the
    // peer's transport unchanged, when ctx is null or the transport cannot be
    // made. The peer's host name, when known, is what the certificate must name.
    static bool attachTransport(zuve::Peer* peer, Ctx* ctx, bool inverted = false);

    bool ready() const { return ready_; }
    // Puts the first handshake records into the pair.
    void start();

    BIO* bioInternal_ = nullptr;
    BIO* bioExternal_ = nullptr;
    BIO* bioSSL_ = nullptr;
    const char* lastOutBuf_ = nullptr;
    SSL* ssl_ = nullptr;
    bool ready_ = false;

    static uv_rwlock_t* rwlock;
};

template <>
const Callbacks Cb<ZeroCopyOpenSSL>::kCb;

}  // namespace transport
}  // namespace zuve
