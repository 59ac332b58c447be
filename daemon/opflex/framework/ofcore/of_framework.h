// The one object through which an application uses the OpFlex framework: it
// owns the object store and the engine's processor, takes the model, the
// identity, the peers and the TLS settings, starts and stops both, keeps the
// current mutator of each thread and writes the store to a file.
// MockOFFramework runs the store without the engine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "opflex/framework/modb/model_metadata.h"
#include "opflex/framework/modb/object_store.h"
#include "opflex/framework/ofcore/peer_status_listener.h"

namespace opflex {
namespace modb {
class Mutator;
}  // namespace modb
namespace engine {
class Processor;
}  // namespace engine

namespace ofcore {

class OFFramework : private boost::noncopyable {
public:
    OFFramework();
    virtual ~OFFramework();

    // One framework for the process, made on first use.
    static OFFramework& defaultInstance();

    void setModel(const modb::ModelMetadata& model);
    void setOpflexIdentity(const std::string& name, const std::string& domain);
    virtual void start();
    virtual void stop();
    // Writes the store from the root, as one JSON array.
    virtual void dumpMODB(uint64_t root_class_id, const std::string& file);
    // Throws std::runtime_error "Could not enable SSL" when the CA path cannot be used.
    virtual void enableSSL(const std::string& caStorePath, bool verifyPeers = true);
    virtual void addPeer(const std::string& hostname, int port);
    // Before start; not owned.
    virtual void registerPeerStatusListener(PeerStatusListener* listener);

    modb::ObjectStore& getStore();
    engine::Processor& getProcessor();

    void registerTLMutator(modb::Mutator& mutator);
    void clearTLMutator();
    // Throws std::logic_error "No mutator currently active".
    modb::Mutator& getTLMutator();

    static const std::vector<int>& getVersion();
    static const std::string& getVersionStr();

protected:
    struct OFFrameworkImpl;
    OFFrameworkImpl* pimpl;
};

class MockOFFramework : public OFFramework {
public:
    MockOFFramework() {}
    ~MockOFFramework() override {}
    void start() override;
    void stop() override;
};

}  // namespace ofcore
}  // namespace opflex
