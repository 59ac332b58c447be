/*
 * Joins the object store, the engine's processor and a thread-specific slot for the current
 * mutator behind one object. Most settings are passed straight to the processor, the model to the
 * store. Starting brings up the store and then the processor, and stopping goes the other way; the
 * mock leaves the processor out of both.
 */
#include "opflex/framework/ofcore/of_framework.h"

#include <cstdio>
#include <stdexcept>

#include <rapidjson/filewritestream.h>
#include <rapidjson/prettywriter.h>
#include <uv.h>

#include "opflex/framework/engine/processor.h"
#include "opflex/framework/logging/logger.h"

namespace opflex {
namespace ofcore {

// db is declared before processor, which receives its address: it is constructed first and
// destroyed last.
struct OFFramework::OFFrameworkImpl {
    OFFrameworkImpl() : processor(&db) {
        // A throw here skips the destructor, so uv_key_delete is not called on a key that was not
        // created.
        if (uv_key_create(&mutator_key) != 0) throw std::runtime_error("Could not create the mutator key");
    }
    ~OFFrameworkImpl() { uv_key_delete(&mutator_key); }
    modb::ObjectStore db;
    engine::Processor processor;
    uv_key_t mutator_key;
    bool started = false;
};

OFFramework::OFFramework() : pimpl(new OFFrameworkImpl()) {}

OFFramework::~OFFramework() {
    // Inside a destructor this resolves to OFFramework::stop, not to an override, and does nothing
    // unless started is set.
    stop();
    delete pimpl;
}

OFFramework& OFFramework::defaultInstance() {
    // Constructed on the first call, even with several threads calling, and destroyed at normal
    // process exit.
    static OFFramework instance;
    return instance;
}

void OFFramework::setModel(const modb::ModelMetadata& model) { pimpl->db.init(model); }

void OFFramework::setOpflexIdentity(const std::string& name, const std::string& domain) {
    pimpl->processor.setOpflexIdentity(name, domain);
}

void OFFramework::start() {
    OF_LOG(8) << "Starting OpFlex Framework";
    // Set before either start, so that if one of them throws, a later stop still stops both.
    pimpl->started = true;
    pimpl->db.start();
    pimpl->processor.start();
}

void OFFramework::stop() {
    if (pimpl->started) {
        OF_LOG(8) << "Stopping OpFlex Framework";
        // The processor works on the store, so it is stopped while the store is still running.
        pimpl->processor.stop();
        pimpl->db.stop();
    }
    pimpl->started = false;
}

void OFFramework::enableSSL(const std::string& caStorePath, bool verifyPeers) {
    pimpl->processor.enableSSL(caStorePath, verifyPeers);
}

void OFFramework::addPeer(const std::string& hostname, int port) { pimpl->processor.addPeer(hostname, port); }

void OFFramework::registerPeerStatusListener(PeerStatusListener* listener) {
    pimpl->processor.registerPeerStatusListener(listener);
}

modb::ObjectStore& OFFramework::getStore() { return pimpl->db; }

engine::Processor& OFFramework::getProcessor() { return pimpl->processor; }

// Each thread has its own slot holding a bare pointer. Registering again replaces the earlier
// mutator, with no nesting, and the slot must be cleared before the mutator is destroyed.
void OFFramework::registerTLMutator(modb::Mutator& mutator) { uv_key_set(&pimpl->mutator_key, &mutator); }

void OFFramework::clearTLMutator() { uv_key_set(&pimpl->mutator_key, nullptr); }

modb::Mutator& OFFramework::getTLMutator() {
    modb::Mutator* m = static_cast<modb::Mutator*>(uv_key_get(&pimpl->mutator_key));
    if (!m) throw std::logic_error("No mutator currently active");
    return *m;
}

const std::vector<int>& OFFramework::getVersion() {
    static const std::vector<int> version = {0, 1, 0};
    return version;
}

const std::string& OFFramework::getVersionStr() {
    // Written separately from the numbers in getVersion, so the two have to be changed together.
    static const std::string version = "0.1.0";
    return version;
}

namespace {
// Closes the file on every way out of dumpMODB, including an exception from the serializer.
struct FileCloser {
    FILE* f;
    ~FileCloser() { fclose(f); }
};
}  // namespace

void OFFramework::dumpMODB(uint64_t root_class_id, const std::string& file) {
    // Mode "w" empties an existing file before anything is serialized. A failed open is logged and
    // not reported to the caller.
    FILE* f = fopen(file.c_str(), "w");
    if (!f) {
        OF_LOG(11) << "Could not open MODB file " << file << " for writing";
        return;
    }
    FileCloser closer{f};
    char buffer[1024];
    rapidjson::FileWriteStream ws(f, buffer, sizeof buffer);
    rapidjson::PrettyWriter<rapidjson::FileWriteStream> writer(ws);
    writer.SetIndent(' ', 4);
    writer.StartArray();
    pimpl->processor.getSerializer().serialize(root_class_id, modb::URI::ROOT, pimpl->db.getReadOnlyStoreClient(),
                                               writer);
    writer.EndArray();
    // Hands what is left in the 1024-byte buffer to the FILE; the fclose in closer then writes out
    // stdio's own buffer.
    ws.Flush();
    OF_LOG(9) << "Wrote MODB to " << file;
}

// started stays false here, so the base destructor's stop does nothing for a mock.
void MockOFFramework::start() {
    OF_LOG(8) << "Starting OpFlex Framework";
    pimpl->db.start();
}

void MockOFFramework::stop() {
    OF_LOG(8) << "Stopping OpFlex Framework";
    pimpl->db.stop();
}

}  // namespace ofcore
}  // namespace opflex
