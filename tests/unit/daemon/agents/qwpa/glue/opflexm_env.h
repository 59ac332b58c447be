// The glue's tests: a framework of the policy model started without peers
// with its root objects, the controller's policy written into its store by
// a "policyreg" mutator, and the daemon's agents on the recording data path.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agents/qwpa/glue/of_redizavu.h"
#include "fw_env.h"
#include "opflex/framework/modb/mutator.h"
#include "opflex/framework/modb/object_instance.h"
#include "opflex/framework/modb/uri.h"

namespace ofm {

using opflex::modb::URI;
typedef boost::shared_ptr<opflex::modb::mointernal::ObjectInstance> oi_t;

// "/PolicyUniverse/<class>/<name>/"
URI policy_uri(const std::string &cls, const std::string &name);
// The object's URI with a child class name appended.
URI child_uri(const URI &parent, const std::string &cls);
// True when the store holds an object of the class at the URI.
bool stored(offramework_p fw, uint64_t cls, const URI &uri);
// The glue's log lines (every level), from any thread: captured from the
// fixture's start to its end (the flags and the forward are set while no
// framework thread runs).
void log_start();
void log_stop();
std::vector<std::string> log_lines();
size_t logged(const std::string &part);
void log_clear();

}  // namespace ofm

class OfmStore : public FwTest {
protected:
    offramework_p fw = nullptr;
    void SetUp() override;
    void TearDown() override;
    // Writes the controller's objects under one "policyreg" mutator: fn
    // adds them with the helpers below.
    void policy(const std::function<void()> &fn);
    // A policy object under PolicyUniverse (or a child of parent).
    ofm::oi_t add(uint64_t cls, const std::string &cls_name, const std::string &name);
    ofm::oi_t add_child(uint64_t parent_cls, const ofm::URI &parent, uint64_t cls, const std::string &cls_name);
    // A *RSrc child whose target is (target class, target URI).
    void link(uint64_t parent_cls, const ofm::URI &parent, uint64_t rsrc_cls, const std::string &rsrc_name,
              uint64_t target_cls, const ofm::URI &target);
    void remove(uint64_t cls, const ofm::URI &uri);

private:
    opflex::modb::Mutator *m = nullptr;
};
