/*
 * Offers the framework to C callers through opaque handles, which are C++ pointers cast to handle
 * types. The functions check their pointers, run the C++ call inside guarded where it may throw,
 * and answer with a status code. Create functions fill the caller's handle and destroy functions
 * set it back to null. Listeners stay the caller's property: the framework does not own them, so a
 * registered one must live as long as the framework may call it.
 */
#include "opflex/framework/ofcore/ofcore_c.h"

#include <new>

#include "opflex/framework/logging/c_of_log_handler.h"
#include "opflex/framework/modb/model_metadata.h"
#include "opflex/framework/modb/uri.h"
#include "opflex/framework/ofcore/c_object_listener.h"
#include "opflex/framework/ofcore/c_peer_status_listener.h"
#include "opflex/framework/ofcore/of_framework.h"

using opflex::ofcore::CObjectListener;
using opflex::ofcore::CPeerStatusListener;
using opflex::ofcore::OFFramework;

namespace {

// Valid because offramework_create stores exactly an OFFramework pointer in the handle.
OFFramework* fw(offramework_p f) { return reinterpret_cast<OFFramework*>(f); }

// Exceptions must not cross into C. Whatever is thrown becomes OF_EFAILED, and its type and
// message are lost.
template <typename F>
ofstatus guarded(F f) {
    try {
        f();
    } catch (...) {
        return OF_EFAILED;
    }
    return OF_ESUCCESS;
}

}  // namespace

extern "C" {

// The handle is read before it is written, so the caller must set it to null beforehand.
ofstatus offramework_create(offramework_p* framework) {
    if (!framework) return OF_EINVALID_ARG;
    // A handle that holds a framework keeps it: dropping it would lose a
    // running framework.
    if (*framework) return OF_EINVALID_ARG;
    // Allocation is kept apart from construction to tell two failures apart: no memory for the
    // object gives OF_EMEMORY, while anything the constructor throws, bad_alloc included, gives
    // OF_EFAILED. Placement new does not release mem on a throw, so the handler does.
    void* mem = ::operator new(sizeof(OFFramework), std::nothrow);
    if (!mem) return OF_EMEMORY;
    try {
        *framework = reinterpret_cast<offramework_p>(new (mem) OFFramework());
    } catch (...) {
        ::operator delete(mem);
        *framework = nullptr;
        return OF_EFAILED;
    }
    return OF_ESUCCESS;
}

ofstatus offramework_destroy(offramework_p* framework) {
    if (!framework || !*framework) return OF_EINVALID_ARG;
    // The destructor stops a framework that is still running, so offramework_stop need not come
    // first.
    ofstatus rc = guarded([&] { delete fw(*framework); });
    // Once the handle is null, a second destroy gets OF_EINVALID_ARG instead of deleting twice.
    if (rc == OF_ESUCCESS) *framework = nullptr;
    return rc;
}

ofstatus offramework_set_model(offramework_p framework, ofmetadata_p model) {
    if (!framework || !model) return OF_EINVALID_ARG;
    return guarded([&] { fw(framework)->setModel(*reinterpret_cast<const opflex::modb::ModelMetadata*>(model)); });
}

ofstatus offramework_set_opflex_identity(offramework_p framework, const char* name, const char* domain) {
    // Building a std::string from a null pointer is undefined behaviour and not an exception
    // guarded could catch, hence the test up front.
    if (!framework || !name || !domain) return OF_EINVALID_ARG;
    return guarded([&] { fw(framework)->setOpflexIdentity(name, domain); });
}

ofstatus offramework_add_peer(offramework_p framework, const char* hostname, int port) {
    if (!framework || !hostname) return OF_EINVALID_ARG;
    return guarded([&] { fw(framework)->addPeer(hostname, port); });
}

ofstatus offramework_register_peerstatuslistener(offramework_p framework, ofpeerstatuslistener_p listener) {
    if (!framework || !listener) return OF_EINVALID_ARG;
    // The cast names the type that ofpeerstatuslistener_create stored; the compiler then converts
    // it to the base class.
    return guarded(
        [&] { fw(framework)->registerPeerStatusListener(reinterpret_cast<CPeerStatusListener*>(listener)); });
}

ofstatus offramework_enable_ssl(offramework_p framework, const char* ca_file) {
    if (!framework || !ca_file) return OF_EINVALID_ARG;
    // Peer verification is fixed on here; this function gives C callers no way to turn it off.
    return guarded([&] { fw(framework)->enableSSL(ca_file, true); });
}

ofstatus offramework_start(offramework_p framework) {
    if (!framework) return OF_EINVALID_ARG;
    return guarded([&] { fw(framework)->start(); });
}

ofstatus offramework_stop(offramework_p framework) {
    if (!framework) return OF_EINVALID_ARG;
    // Stopping a framework that was not started changes nothing and gives OF_ESUCCESS.
    return guarded([&] { fw(framework)->stop(); });
}

ofstatus ofloghandler_register(int level, ofloghandler_p callback) {
    (void)level;
    // The one handler of the process, threshold 7 whatever the level.
    static opflex::logging::COFLogHandler* handler = new (std::nothrow) opflex::logging::COFLogHandler(7, nullptr);
    // The static is initialised once, so if that allocation failed, later calls return OF_EMEMORY
    // too.
    if (!handler) return OF_EMEMORY;
    if (!callback) return OF_EINVALID_ARG;
    return guarded([&] {
        // Set before registering, so the handler does not go into use with its initial null
        // callback. A later call replaces the callback on the same handler.
        handler->setCallback(callback);
        opflex::logging::OFLogHandler::registerHandler(*handler);
    });
}

ofstatus ofobjectlistener_create(void* user_data, ofnotify_p callback, ofobjectlistener_p* listener) {
    if (!listener) return OF_EINVALID_ARG;
    // As with offramework_create, the handle must hold null on entry. user_data may be null, as it
    // is just passed back to the callback.
    if (*listener || !callback) return OF_EINVALID_ARG;
    // The handle keeps the pointer as its ObjectListener base, the type ofobjectlistener_destroy
    // casts back to. Both sides must name the same type, because reinterpret_cast adjusts no
    // addresses.
    CObjectListener* l = new (std::nothrow) CObjectListener(user_data, callback);
    if (!l) return OF_EMEMORY;
    *listener = reinterpret_cast<ofobjectlistener_p>(static_cast<opflex::modb::ObjectListener*>(l));
    return OF_ESUCCESS;
}

ofstatus ofobjectlistener_destroy(ofobjectlistener_p* listener) {
    if (!listener || !*listener) return OF_EINVALID_ARG;
    ofstatus rc = guarded([&] { delete reinterpret_cast<opflex::modb::ObjectListener*>(*listener); });
    if (rc == OF_ESUCCESS) *listener = nullptr;
    return rc;
}

ofstatus ofpeerstatuslistener_create(void* user_data, ofpeerconnection_p peer_callback,
                                     ofconnectionpoolhealth_p health_callback, ofpeerstatuslistener_p* listener) {
    if (!listener) return OF_EINVALID_ARG;
    // Here the handle keeps the derived pointer, unlike the object listener's, and registration
    // and destruction cast to that same type.
    CPeerStatusListener* l = new (std::nothrow) CPeerStatusListener(user_data, peer_callback, health_callback);
    if (!l) return OF_EMEMORY;
    *listener = reinterpret_cast<ofpeerstatuslistener_p>(l);
    return OF_ESUCCESS;
}

ofstatus ofpeerstatuslistener_destroy(ofpeerstatuslistener_p* listener) {
    if (!listener || !*listener) return OF_EINVALID_ARG;
    ofstatus rc = guarded([&] { delete reinterpret_cast<CPeerStatusListener*>(*listener); });
    if (rc == OF_ESUCCESS) *listener = nullptr;
    return rc;
}

// The string belongs to the URI: the caller must not free it, and must copy it to keep it beyond
// the URI's life, for instance after a notification callback returns.
ofstatus ofuri_get_str(ofuri_p uri, const char** str) {
    if (!uri || !str) return OF_EINVALID_ARG;
    *str = reinterpret_cast<const opflex::modb::URI*>(uri)->toString().c_str();
    return OF_ESUCCESS;
}

// Returns the hash stored in the URI, so equal texts give equal values and nothing is computed
// here.
ofstatus ofuri_hash(ofuri_p uri, size_t* hash_value) {
    if (!uri || !hash_value) return OF_EINVALID_ARG;
    *hash_value = opflex::modb::hash_value(*reinterpret_cast<const opflex::modb::URI*>(uri));
    return OF_ESUCCESS;
}

}  // extern "C"
