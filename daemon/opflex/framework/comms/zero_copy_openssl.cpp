/*
 * Runs a peer's TLS over a BIO pair whose external half faces the socket and whose internal half
 * faces the SSL object. Incoming ciphertext lands in the pair through tlsAlloc, is committed by
 * tlsOnRead and reaches the peer as plain text from tryToDecrypt. Outgoing data goes from the send
 * queue through tryToEncrypt into the pair, and tryToSend hands it to the socket from there;
 * tlsSent then frees the space. A nonzero pendingBytes_ means such a write is in flight, and no
 * further encryption or sending starts until it is zero. A Ctx must be made before attachTransport
 * can give a peer this transport.
 */
#include "opflex/framework/comms/zero_copy_openssl.h"

#include <arpa/inet.h>
#include <openssl/conf.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "opflex/framework/comms/active_peer.h"
#include "opflex/framework/comms/communication_peer.h"
#include "opflex/framework/logging/logger.h"

namespace zuve {
namespace transport {

using comms::internal::CommunicationPeer;

// Only a multi-threaded set-up makes this non-null, so initOpenSSL and finiOpenSSL also use it to
// tell whether that set-up is in force.
uv_rwlock_t* ZeroCopyOpenSSL::rwlock = nullptr;

namespace {

// The locks' count while they exist (OpenSSL 3 locks for itself and never
// calls the locking callback, so they only mark the set-up as done).
int lockCount = 0;

// The error queue is drained only when level 11 is emitted; otherwise the text is empty and the
// queue stays as it was.
std::string errorText() {
    return opflex::logging::OFLogHandler::getHandler().shouldEmit(11) ? ZeroCopyOpenSSL::dumpOpenSslErrorStackAsString()
                                                                      : std::string();
}

// A std::string must not be built from null, so null is shown as an empty pair of quotes.
std::string quoted(const char* s) { return std::string("\"") + (s ? s : "") + "\""; }

// The handle's void pointer is read back as a Peer first and only then cast down, so that the
// compiler can adjust the address between base and derived class.
CommunicationPeer* peerOf(uv_handle_t* h) {
    return static_cast<CommunicationPeer*>(static_cast<comms::internal::Peer*>(h->data));
}

// The cast is unchecked: it holds only while the peer's transport is this one, and the pointer
// must not be used after a disconnect, which releases the engine.
ZeroCopyOpenSSL* engineOf(CommunicationPeer* peer) { return peer->transport().as<ZeroCopyOpenSSL>(); }

// Matches the void pointer signature that TransportEngine wants; the peer runs it once, as
// TransportEngine clears its pointers afterwards.
void release(void* e) { delete static_cast<ZeroCopyOpenSSL*>(e); }

const char* flag(bool b) { return b ? "1" : "0"; }

}  // namespace

// ---- global set-up

int ZeroCopyOpenSSL::initOpenSSL(bool forMultipleThreads) {
    OF_LOG(9) << "";
    // A single-threaded set-up leaves rwlock null, so calling it again repeats the library calls
    // and returns 0 rather than UV_EEXIST.
    if (rwlock) {
        OF_LOG(11) << "OpenSSL was already initialized";
        return UV_EEXIST;
    }
    SSL_library_init();
    SSL_load_error_strings();
    // Kept for the older libraries, which need it; newer ones load the
    // strings on their own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ERR_load_SSL_strings();
#pragma GCC diagnostic pop
    // Registers the ciphers and digests without reading an OpenSSL configuration file.
    OPENSSL_add_all_algorithms_noconf();
    if (!forMultipleThreads) return 0;
    int n = CRYPTO_num_locks();
    rwlock = new (std::nothrow) uv_rwlock_t[n > 0 ? n : 1];
    if (!rwlock) {
        OF_LOG(11) << "Unable to allocate rwlock's for OpenSSL";
        return UV_ENOMEM;
    }
    // The count and the initialised locks must be in place before the callback is installed,
    // because lockingCallback ignores any index at or above lockCount.
    lockCount = n > 0 ? n : 1;
    for (int i = 0; i < lockCount; ++i) uv_rwlock_init(&rwlock[i]);
    CRYPTO_set_locking_callback(&lockingCallback);
    return 0;
}

void ZeroCopyOpenSSL::finiOpenSSL() {
    OF_LOG(9) << "";
    if (rwlock) {
        // The callback goes first, so that the library cannot ask for a lock while the array is
        // being destroyed.
        CRYPTO_set_locking_callback(nullptr);
        for (int i = 0; i < lockCount; ++i) uv_rwlock_destroy(&rwlock[i]);
        delete[] rwlock;
        rwlock = nullptr;
        lockCount = 0;
    }
    CONF_modules_free();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The 0 stands for the calling thread; the error queues of other threads are not touched.
    ERR_remove_state(0);
#pragma GCC diagnostic pop
    ENGINE_cleanup();
    CONF_modules_unload(1);
    ERR_free_strings();
    EVP_cleanup();
    CRYPTO_cleanup_all_ex_data();
}

void ZeroCopyOpenSSL::lockingCallback(int mode, int n, const char* file, int line) {
    // Bit 1 of mode chooses locking over unlocking and bit 8 the write side over the read side.
    // Mode 9 thus takes the write lock and mode 6 releases a read lock. The release must use the
    // same side as the acquisition, as libuv has separate calls for the two.
    if (!rwlock || n < 0 || n >= lockCount) return;
    if (mode & 1) {
        OF_LOG(0) << "Locking from " << file << ":" << line;
        if (mode & 8)
            uv_rwlock_wrlock(&rwlock[n]);
        else
            uv_rwlock_rdlock(&rwlock[n]);
    } else {
        OF_LOG(0) << "Unlocking from " << file << ":" << line;
        if (mode & 8)
            uv_rwlock_wrunlock(&rwlock[n]);
        else
            uv_rwlock_rdunlock(&rwlock[n]);
    }
}

void ZeroCopyOpenSSL::infoCallback(const SSL*, int where, int ret) {
    // The event is a bit mask, cast to a pointer only to have it printed in hex. The two handshake
    // events are compared as whole values, so other events are logged here and nothing more.
    OF_LOG(5) << " ret = " << ret << " where = " << reinterpret_cast<const void*>(static_cast<uintptr_t>(where));
    if (where == SSL_CB_HANDSHAKE_START) {
        OF_LOG(6) << " Handshake start!";
    } else if (where == SSL_CB_HANDSHAKE_DONE) {
        OF_LOG(6) << " Handshake done!";
    }
}

// Printing the errors also removes them from the thread's queue, so a second call returns an empty
// string. Code that needs the numeric codes has to peek at them first, as reportErrors does.
std::string ZeroCopyOpenSSL::dumpOpenSslErrorStackAsString() {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return "Failed to create error bio, hence unable to dump OpenSSL error stack";
    ERR_print_errors(bio);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The text belongs to the BIO, so it is copied before the BIO is freed.
    std::string s(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
    BIO_free(bio);
    return s;
}

// ---- contexts

ZeroCopyOpenSSL::Ctx::Ctx(SSL_CTX* ctx, const char* passphrase) : sslCtx_(ctx), passphrase_(passphrase ? passphrase : "") {}

// This drops one reference. SSL objects made from the context hold their own, so the SSL_CTX lives
// on until the last of them is freed.
ZeroCopyOpenSSL::Ctx::~Ctx() { SSL_CTX_free(sslCtx_); }

ZeroCopyOpenSSL::Ctx* ZeroCopyOpenSSL::Ctx::createCtx(const char* caFileOrDirectory, const char* keyAndCertificateFile,
                                                      const char* passphrase) {
    // This method negotiates the version and serves both roles; each SSL object picks client or
    // server later, in the ZeroCopyOpenSSL constructor.
    SSL_CTX* sslCtx = SSL_CTX_new(SSLv23_method());
    if (!sslCtx) {
        std::string e = errorText();
        if (!e.empty()) {
            OF_LOG(11) << "Failed to create sslCtx: " + e;
        }
        return nullptr;
    }
    // Nothing older than TLS 1.2 is spoken.
    SSL_CTX_set_min_proto_version(sslCtx, TLS1_2_VERSION);
    // Each step adds 0 or 1 and the later ones still run after a failure, so one call logs every
    // problem. A missing CA path together with a missing key file counts 3: the CA, the key and
    // the certificate.
    int failures = 0;
    // From here ctx owns sslCtx, and deleting ctx frees both. Only when this allocation fails must
    // sslCtx be freed by hand.
    Ctx* ctx = new (std::nothrow) Ctx(sslCtx, passphrase);
    if (!ctx) {
        OF_LOG(11) << "Failed to create ZeroCopyOpenSSL::Ctx";
        SSL_CTX_free(sslCtx);
        OF_LOG(11) << "Encountered " + std::to_string(1) + " failure(s)";
        return nullptr;
    }
    // Has to be installed before the key is loaded, since loading an encrypted key is what calls
    // pwdCb. The user data is how the static callback finds this context's passphrase.
    SSL_CTX_set_default_passwd_cb(sslCtx, &pwdCb);
    SSL_CTX_set_default_passwd_cb_userdata(sslCtx, ctx);
    if (caFileOrDirectory) {
        failures += ctx->addCaFileOrDirectory(caFileOrDirectory);
        // A client does not reject a chain that fails unless told to.
        SSL_CTX_set_verify(sslCtx, SSL_VERIFY_PEER, nullptr);
    }
    if (keyAndCertificateFile) {
        failures += ctx->addPrivateKeyFile(keyAndCertificateFile);
        failures += ctx->addCertificateFile(keyAndCertificateFile);
    }
    if (!failures) {
        SSL_CTX_set_info_callback(sslCtx, &infoCallback);
        return ctx;
    }
    OF_LOG(11) << "Encountered " + std::to_string(failures) + " failure(s)";
    delete ctx;
    return nullptr;
}

int ZeroCopyOpenSSL::Ctx::addCaFileOrDirectory(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        // Saved at once, because logging may overwrite errno.
        int e = errno;
        OF_LOG(11) << "Error [" << e << "] (" << quoted(strerror(e)) << ") on path " << quoted(path)
                   << " does not exist";
        return 1;
    }
    int ok;
    // The library takes a file and a directory as separate arguments, so the type of the path
    // decides which one is set. A file is loaded now, while certificates in a directory are looked
    // up by hashed name when a chain is verified, so success here does not show that the directory
    // holds any.
    if (S_ISDIR(st.st_mode)) {
        ok = SSL_CTX_load_verify_locations(sslCtx_, nullptr, path);
    } else if (S_ISREG(st.st_mode)) {
        ok = SSL_CTX_load_verify_locations(sslCtx_, path, nullptr);
    } else {
        OF_LOG(11) << "Path " << quoted(path) << " must be either a regular file or a directory";
        return 1;
    }
    if (ok != 1) {
        OF_LOG(11) << "SSL_CTX_load_verify_locations() failed to open CA(s) @ " << quoted(path) << ": " << errorText();
        return 1;
    }
    return 0;
}

int ZeroCopyOpenSSL::Ctx::addPrivateKeyFile(const char* file) {
    if (SSL_CTX_use_PrivateKey_file(sslCtx_, file, SSL_FILETYPE_PEM) != 1) {
        OF_LOG(11) << " SSL_CTX_use_PrivateKey_file() failed to open private key @ " << quoted(file) << ": "
                   << errorText();
        return 1;
    }
    return 0;
}

// The file is read as a chain: the agent's own certificate first, then the issuers that are to be
// sent along with it.
int ZeroCopyOpenSSL::Ctx::addCertificateFile(const char* file) {
    if (SSL_CTX_use_certificate_chain_file(sslCtx_, file) != 1) {
        OF_LOG(11) << "SSL_CTX_use_certificate_chain_file() failed to open certificate @ " << quoted(file) << ": "
                   << errorText();
        return 1;
    }
    return 0;
}

int ZeroCopyOpenSSL::Ctx::pwdCb(char* buf, int size, int, void* userdata) {
    if (!userdata) {
        OF_LOG(11) << "No zcCtx was provided";
        return 0;
    }
    const std::string& p = static_cast<Ctx*>(userdata)->passphrase_;
    // The callback returns a length and copies no terminator, so a passphrase of exactly size
    // bytes still fits: with size 1024, 1024 bytes are copied and 1025 give -1. An empty
    // passphrase returns 0.
    if (p.size() > static_cast<size_t>(size)) {
        OF_LOG(11) << "OpenSSL can't accept passphrases longer than " + std::to_string(size) + " bytes, and we have a " +
                          std::to_string(p.size()) + " bytes passphrase";
        return -1;
    }
    std::memcpy(buf, p.data(), p.size());
    return static_cast<int>(p.size());
}

// ---- one peer's engine

ZeroCopyOpenSSL::ZeroCopyOpenSSL(Ctx* ctx, bool inverted) {
    // The steps run in order and stop at the first failure, leaving the members not yet made null;
    // the destructor relies on that. With BIO_CLOSE, bioSSL_ becomes the owner of ssl_.
    bool ok = BIO_new_bio_pair(&bioInternal_, kBioPairBytes, &bioExternal_, kBioPairBytes) == 1 &&
              (bioSSL_ = BIO_new(BIO_f_ssl())) != nullptr && (ssl_ = SSL_new(ctx->getSslCtx())) != nullptr;
    if (ok) BIO_set_ssl(bioSSL_, ssl_, BIO_CLOSE);
    if (!ok) {
        OF_LOG(11) << "Fatal failure: " + errorText();
        if (ssl_) SSL_free(ssl_);
        ssl_ = nullptr;
        return;
    }
    ready_ = true;
    // The SSL object reads and writes its records through the internal half.
    SSL_set_bio(ssl_, bioInternal_, bioInternal_);
    // SSL_set_mode adds to the modes already set, so these calls accumulate. Partial writes let
    // BIO_write report fewer bytes than it was offered, which tryToEncrypt counts on when it
    // consumes the queue.
    SSL_set_mode(ssl_, SSL_MODE_AUTO_RETRY);
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE);
    // A blocked write is retried with pieces taken afresh from the send queue, whose address may
    // differ from the first attempt. Without this mode OpenSSL rejects such a retry.
    SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    if (inverted)
        SSL_set_accept_state(ssl_);
    else
        SSL_set_connect_state(ssl_);
}

// The result is not needed: a client cannot finish before the server answers, and later reads and
// writes through bioSSL_ carry the handshake on. The role and the expected host name must already
// be set.
void ZeroCopyOpenSSL::start() {
    // Puts the first handshake records into the pair.
    SSL_do_handshake(ssl_);
    // Codes left in the queue would make the next reportErrors call treat them as a failure of the
    // connection.
    ERR_clear_error();
}

// Ownership decides what is freed. In a ready engine bioSSL_ owns ssl_, which owns the internal
// half, so freeing either of them separately would free it twice. The external half belongs to
// this object alone.
ZeroCopyOpenSSL::~ZeroCopyOpenSSL() {
    if (bioSSL_) {
        BIO_free_all(bioSSL_);  // the SSL object, and with it the internal half
    } else if (ssl_) {
        SSL_free(ssl_);
    } else if (bioInternal_) {
        BIO_free(bioInternal_);
    }
    if (bioExternal_) BIO_free(bioExternal_);
}

bool ZeroCopyOpenSSL::attachTransport(zuve::Peer* p, Ctx* ctx, bool inverted) {
    if (!ctx) return false;
    // A null p also ends up here as null, so it too returns false.
    CommunicationPeer* peer = dynamic_cast<CommunicationPeer*>(p);
    if (!peer) return false;
    // The flag is an exclusive or that decides the accept role. An active peer connects and a
    // passive one accepts; inverted swaps both, so an inverted passive peer takes the client role.
    ZeroCopyOpenSSL* e = new (std::nothrow) ZeroCopyOpenSSL(ctx, inverted != peer->passive());
    if (!e) return false;
    if (!e->ready()) {
        delete e;
        return false;
    }
    // The certificate must name the host the peer connects to.
    if (const comms::internal::ActivePeer* ap = dynamic_cast<const comms::internal::ActivePeer*>(peer)) {
        const std::string& host = ap->hostname();
        unsigned char addr[16];
        // An address literal is matched against the IP entries of the certificate, and no server
        // name is sent for it, as that extension carries host names only. The buffer is scratch
        // space, large enough for IPv6; just the success of the parse matters.
        if (inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(e->ssl_), host.c_str());
        } else if (!host.empty()) {
            // The name travels in the first handshake message, so it has to be set before start().
            SSL_set_tlsext_host_name(e->ssl_, host.c_str());
            SSL_set1_host(e->ssl_, host.c_str());
        }
    }
    e->start();
    // The peer owns the engine from here on and frees it through release.
    peer->setTransport(TransportEngine(e, &release));
    // libuv keeps the read callbacks it was given when reading began, so a peer that is reading is
    // stopped and started again once the new table is in place. A choked peer stays choked.
    if (!peer->choked()) {
        peer->choke();
        peer->unchoke();
    }
    return true;
}

// ---- the four entries and their helpers

namespace {

int tryToDecrypt(CommunicationPeer* peer);
int tryToEncrypt(CommunicationPeer* peer);
int tryToSend(CommunicationPeer* peer);

// Both error codes of the queue, when it holds any, to the owner.
bool reportErrors(CommunicationPeer* peer) {
    unsigned long first = ERR_peek_error();
    if (!first) return false;
    // Peeking leaves the queue intact for the text dump that follows. A single queued code is both
    // first and last and is reported once; of three codes, the middle one is not reported.
    unsigned long last = ERR_peek_last_error();
    peer->reportState(StateChange::TRANSPORT_FAILURE, static_cast<int>(first));
    if (last != first && last != 0) peer->reportState(StateChange::TRANSPORT_FAILURE, static_cast<int>(last));
    return true;
}

void tlsAlloc(uv_handle_t* h, size_t suggested, uv_buf_t* buf) {
    CommunicationPeer* peer = peerOf(h);
    OF_LOG(4) << static_cast<comms::internal::Peer*>(peer);
    char* at = nullptr;
    // Gives the write position and the contiguous room there without advancing, so the socket read
    // fills the pair directly. From an empty pair and a suggestion of 65536 the buffer is 24576
    // bytes; it can be less than the total free room when that wraps round the end.
    ssize_t space = BIO_nwrite0(engineOf(peer)->bioExternal_, &at);
    if (space <= 0) {
        OF_LOG(10) << static_cast<comms::internal::Peer*>(peer) << " BIO pair is full, have to choke sender";
        // An empty buffer makes libuv report UV_ENOBUFS to tlsOnRead, which ignores it only if the
        // peer is already choked.
        peer->choke();
        buf->base = nullptr;
        buf->len = 0;
        return;
    }
    buf->base = at;
    buf->len = static_cast<size_t>(space) < suggested ? static_cast<size_t>(space) : suggested;
}

void tlsOnRead(uv_stream_t* s, ssize_t nread, const uv_buf_t* buf) {
    CommunicationPeer* peer = peerOf(reinterpret_cast<uv_handle_t*>(s));
    comms::internal::Peer* p = peer;
    OF_LOG(4) << p;
    if (nread == UV_ENOBUFS && peer->choked()) return;  // the pair was full: reading stopped
    if (nread < 0) {
        OF_LOG(5) << "nread = " << nread << " [" << uv_err_name(static_cast<int>(nread)) << "] "
                  << uv_strerror(static_cast<int>(nread)) << " => closing";
        peer->onDisconnect(false);
        return;
    }
    // Zero means that nothing was available just now, not the end of the stream.
    if (nread == 0) return;
    ZeroCopyOpenSSL* e = engineOf(peer);
    OF_LOG(3) << p << " read " << nread << " into buffer of size " << buf->len;
    char* at = nullptr;
    // The bytes are already in the pair; this only moves its write position past them. The start
    // must equal the address tlsAlloc gave out and the advance must equal nread, otherwise the SSL
    // object would read the wrong bytes.
    int taken = BIO_nwrite(e->bioExternal_, &at, static_cast<int>(nread));
    if (at != buf->base) {
        OF_LOG(11) << p << "unexpected discrepancy: buf->base = " << static_cast<const void*>(buf->base)
                   << " whereTheWriteShouldHaveStarted = " << static_cast<const void*>(at) << " will disconnect";
        peer->onDisconnect(false);
        return;
    }
    if (taken != nread) {
        OF_LOG(11) << p << "unexpected discrepancy: nread = " << nread << " advancement = " << taken
                   << " will disconnect";
        peer->onDisconnect(false);
        return;
    }
    int decrypted = tryToDecrypt(peer);
    if (!peer->connected()) return;  // the connection went while its data was processed
    if (peer->choked()) peer->unchoke();
    if (decrypted > 0) return;
    OF_LOG(6) << p << " decrypted = " << decrypted << " RETRY=" << flag(BIO_should_retry(e->bioSSL_))
              << " R=" << flag(BIO_should_read(e->bioSSL_)) << " W=" << flag(BIO_should_write(e->bioSSL_))
              << " S=" << flag(BIO_should_io_special(e->bioSSL_));
    // No plain text came out, which is normal during a handshake or with part of a record. Reading
    // may have left handshake replies in the pair, so they are sent first, unless a write is in
    // flight.
    if (!BIO_should_retry(e->bioSSL_) || peer->pendingBytes_) return;
    tryToSend(peer);
    if (peer->pendingBytes_) {
        OF_LOG(4) << p << " Retried to send and emitted " << peer->pendingBytes_ << " bytes";
        return;
    }
    // The queue may have been waiting for the handshake, so it is tried now. A negative result
    // still goes on to the send, because the attempt may itself have put handshake records into
    // the pair.
    if (tryToEncrypt(peer) == 0) return;
    tryToSend(peer);
    OF_LOG(4) << p << " Found no handshake data, but found actual payload and sent " << peer->pendingBytes_
              << " bytes";
}

int tryToDecrypt(CommunicationPeer* peer) {
    comms::internal::Peer* p = peer;
    OF_LOG(3) << p;
    ZeroCopyOpenSSL* e = engineOf(peer);
    char buffer[ZeroCopyOpenSSL::kBioPairBytes + 1];
    int total = 0, n;
    // One read from the socket can hold several records, so the loop runs until the SSL object has
    // no more text to give.
    while ((n = BIO_read(e->bioSSL_, buffer, ZeroCopyOpenSSL::kBioPairBytes)) > 0) {
        OF_LOG(2) << p << " just decrypted " << n << " bytes into buffer starting @" << static_cast<const void*>(buffer)
                  << " (" << std::string(buffer, n) << ")";
        peer->readBuffer(buffer, static_cast<size_t>(n), true);
        total += n;
        // The peer's handling of the text may have closed the connection and released the engine,
        // so bioSSL_ must not be read again.
        if (!peer->connected()) return total;
    }
    // A final result of 0 or less is also how waiting for more input looks; only a code in the
    // error queue marks a real failure. Text decrypted before the failure has already been
    // delivered.
    if (reportErrors(peer)) {
        std::string t = ZeroCopyOpenSSL::dumpOpenSslErrorStackAsString();
        if (!t.empty()) {
            OF_LOG(11) << p << " Failed to decrypt input: " << t;
        }
        peer->onDisconnect(false);
    }
    int result = total > 0 ? total : n;
    if (total > 0) {
        OF_LOG(4) << p << " Returning: " << result;
    } else {
        OF_LOG(5) << p << " Returning: " << result;
    }
    return result;
}

int tryToEncrypt(CommunicationPeer* peer) {
    comms::internal::Peer* p = peer;
    OF_LOG(3) << p;
    if (peer->pendingBytes_) {
        OF_LOG(5) << p << " has already got pending bytes. Should have not tried!";
        return 0;
    }
    if (peer->sendQueue().empty()) {
        OF_LOG(4) << p << " has no data to send";
        return 0;
    }
    ZeroCopyOpenSSL* e = engineOf(peer);
    std::vector<iovec> iov;
    // The pieces only point into the queue, which keeps its data until consume is called below.
    peer->sendQueue().pieces(iov);
    int total = 0, last = 0;
    for (const iovec& v : iov) {
        int tryWrite = static_cast<int>(v.iov_len);
        last = BIO_write(e->bioSSL_, v.iov_base, tryWrite);
        if (last > 0) {
            total += last;
            OF_LOG(3) << p << " nwrite = " << last << " tryWrite = " << tryWrite << " totalWrite = " << total;
        } else {
            OF_LOG(5) << p << " nwrite = " << last << " tryWrite = " << tryWrite << " totalWrite = " << total
                      << " RETRY=" << flag(BIO_should_retry(e->bioSSL_)) << " R=" << flag(BIO_should_read(e->bioSSL_))
                      << " W=" << flag(BIO_should_write(e->bioSSL_)) << " S=" << flag(BIO_should_io_special(e->bioSSL_));
        }
        // A short or failed write ends the loop, since later pieces must not overtake the rest of
        // this one. A piece of 20000 bytes can be taken up to one record, 16384 bytes, which
        // leaves 3616 at the head of the queue.
        if (last != tryWrite) break;
    }
    if (reportErrors(peer)) {
        if (last <= 0) {
            std::string t = ZeroCopyOpenSSL::dumpOpenSslErrorStackAsString();
            if (!t.empty()) {
                OF_LOG(11) << p << " Failed to encrypt output: " << t;
            }
        }
        // The dump above runs only when the last write failed, so the queue is emptied here for
        // the other case.
        ERR_clear_error();
        peer->onDisconnect(false);
        return 0;
    }
    peer->sendQueue().consume(static_cast<size_t>(total));
    int result = total > 0 ? total : last;
    if (total > 0) {
        OF_LOG(4) << p << " Returning: " << result;
    } else {
        OF_LOG(5) << p << " Returning: " << result;
    }
    return result;
}

int tryToSend(CommunicationPeer* peer) {
    comms::internal::Peer* p = peer;
    OF_LOG(3) << p;
    if (peer->pendingBytes_) {
        OF_LOG(10) << p << " has already " << peer->pendingBytes_ << " pending";
        return 0;
    }
    ZeroCopyOpenSSL* e = engineOf(peer);
    char* at = nullptr;
    // Returns the readable bytes that lie in one stretch, without removing them. With 10000 bytes
    // starting at offset 20000 of the 24576, this send covers 4576 and the other 5424 wait for the
    // next.
    int n = static_cast<int>(BIO_nread0(e->bioExternal_, &at));
    OF_LOG(4) << p << ": " << n << " bytes to be sent";
    if (n > 0) {
        // The socket writes straight from the pair, so these bytes must stay there until tlsSent.
        // Both values are set before writeIOV, so that anything it triggers sees a write in
        // flight.
        peer->pendingBytes_ = static_cast<uint32_t>(n);
        e->lastOutBuf_ = at;
        std::vector<iovec> iov(1, iovec{at, static_cast<size_t>(n)});
        return peer->writeIOV(iov);
    }
    OF_LOG(6) << p << " nread = " << n << " RETRY=" << flag(BIO_should_retry(e->bioExternal_))
              << " R=" << flag(BIO_should_read(e->bioExternal_)) << " W=" << flag(BIO_should_write(e->bioExternal_))
              << " S=" << flag(BIO_should_io_special(e->bioExternal_));
    return 0;
}

int tlsSend(CommunicationPeer* peer) {
    OF_LOG(3) << static_cast<comms::internal::Peer*>(peer);
    // The result is ignored because the pair may hold handshake records even when the queue had
    // nothing to encrypt. A failed encryption disconnects the peer, hence the check before the
    // engine is used again.
    tryToEncrypt(peer);
    if (!peer->connected()) return 0;
    return tryToSend(peer);
}

void tlsSent(CommunicationPeer* peer) {
    comms::internal::Peer* p = peer;
    OF_LOG(4) << p;
    ZeroCopyOpenSSL* e = engineOf(peer);
    char* at = nullptr;
    // Removes the written bytes and so makes room for new records. It needs pendingBytes_ as
    // tryToSend set it, and does not reset it. A different start or count would mean that the pair
    // moved during the write, and the peer is disconnected.
    int taken = BIO_nread(e->bioExternal_, &at, static_cast<int>(peer->pendingBytes_));
    if (at != e->lastOutBuf_) {
        OF_LOG(11) << p << "unexpected discrepancy: e->lastOutBuf_ = " << static_cast<const void*>(e->lastOutBuf_)
                   << " whereTheReadShouldHaveStarted = " << static_cast<const void*>(at) << " will disconnect";
        peer->onDisconnect(false);
    } else if (taken != static_cast<int>(peer->pendingBytes_)) {
        OF_LOG(11) << p << "unexpected discrepancy: peer->pendingBytes_ = " << peer->pendingBytes_
                   << " advancement = " << taken << " will disconnect";
        peer->onDisconnect(false);
    }
}

}  // namespace

// The order follows the fields of Callbacks: allocate, read, send, sent. TransportEngine picks up
// this table from the type of the data pointer it is given.
template <>
const Callbacks Cb<ZeroCopyOpenSSL>::kCb = {&tlsAlloc, &tlsOnRead, &tlsSend, &tlsSent};

}  // namespace transport
}  // namespace zuve
