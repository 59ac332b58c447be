/* The flat function interface of the OpFlex framework, for C callers: a
 * framework made, given its model, identity and peers, started and stopped;
 * a log callback; object and peer-status listeners made from C callbacks;
 * a URI's text and hash. No function lets an exception out: each answers
 * OF_ESUCCESS, OF_EFAILED (the framework threw), OF_EMEMORY (an allocation
 * failed) or OF_EINVALID_ARG (a required argument missing or invalid).
 *
 * Callbacks run on the framework's threads:
 * - the log callback on the thread that logs;
 * - an object listener's callback on the store's notification thread, with
 *   the store's listener lock held: it must not register or unregister
 *   listeners (that would deadlock);
 * - the peer-status and health callbacks on the connection pool's client
 *   thread, possibly while that thread holds the pool's lock: they must not
 *   call back into the framework either.
 */
#ifndef OPFLEX_FRAMEWORK_OFCORE_OFCORE_C_H
#define OPFLEX_FRAMEWORK_OFCORE_OFCORE_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ofstatus;
#define OF_ESUCCESS 0
#define OF_EFAILED 1
#define OF_EMEMORY 2
#define OF_EINVALID_ARG 12

/* Opaque handles: a framework, model metadata, an object listener, a
 * peer-status listener, a URI. */
typedef struct offramework_s* offramework_p;
typedef const struct ofmetadata_s* ofmetadata_p;
typedef struct ofobjectlistener_s* ofobjectlistener_p;
typedef struct ofpeerstatuslistener_s* ofpeerstatuslistener_p;
typedef const struct ofuri_s* ofuri_p;

/* file, line, function, level (10 to 90), message; valid during the call. */
typedef void (*ofloghandler_p)(const char* file, int line, const char* function, int level, const char* message);
/* user data, class id, the object's URI (valid during the call). */
typedef void (*ofnotify_p)(void* user_data, uint64_t class_id, ofuri_p uri);
/* user data, host, port, status: 0 disconnected, 1 connecting, 2 connected,
 * 3 ready, 4 closing, -1 other. */
typedef void (*ofpeerconnection_p)(void* user_data, const char* peerhostname, int port, int status);
/* user data, health: 0 down, 1 degraded, 2 healthy, -1 other. */
typedef void (*ofconnectionpoolhealth_p)(void* user_data, int health);

/* A framework into *framework, which must be null on entry (else
 * OF_EINVALID_ARG and *framework is left alone). */
ofstatus offramework_create(offramework_p* framework);
/* Stops and destroys *framework, then clears it. */
ofstatus offramework_destroy(offramework_p* framework);
/* model: a pointer to the model's metadata (opflex::modb::ModelMetadata). */
ofstatus offramework_set_model(offramework_p framework, ofmetadata_p model);
ofstatus offramework_set_opflex_identity(offramework_p framework, const char* name, const char* domain);
/* After start; a peer added before start is only remembered. */
ofstatus offramework_add_peer(offramework_p framework, const char* hostname, int port);
/* Before start; the framework does not own the listener. */
ofstatus offramework_register_peerstatuslistener(offramework_p framework, ofpeerstatuslistener_p listener);
/* Before start: the framework reaches its peers over TLS, checking each
 * peer's chain against the CA file ca_file and its name against the
 * peer's host. */
ofstatus offramework_enable_ssl(offramework_p framework, const char* ca_file);
ofstatus offramework_start(offramework_p framework);
ofstatus offramework_stop(offramework_p framework);

/* Installs the log callback (threshold 7 on the framework's scale; level is
 * not read) or replaces the one installed. */
ofstatus ofloghandler_register(int level, ofloghandler_p callback);

/* An object listener into *listener, which must be null on entry. Register
 * it for a class through the managed-object base (MO::registerListener). */
ofstatus ofobjectlistener_create(void* user_data, ofnotify_p callback, ofobjectlistener_p* listener);
/* Unregister it from every class first. */
ofstatus ofobjectlistener_destroy(ofobjectlistener_p* listener);
/* Either callback may be null: that notification is ignored. */
ofstatus ofpeerstatuslistener_create(void* user_data, ofpeerconnection_p peer_callback,
                                     ofconnectionpoolhealth_p health_callback, ofpeerstatuslistener_p* listener);
ofstatus ofpeerstatuslistener_destroy(ofpeerstatuslistener_p* listener);

/* The URI's text, valid as long as the URI. */
ofstatus ofuri_get_str(ofuri_p uri, const char** str);
ofstatus ofuri_hash(ofuri_p uri, size_t* hash_value);

#ifdef __cplusplus
}
#endif

#endif
