#include "opflex/framework/modb/class_index.h"

namespace opflex {
namespace modb {

ClassIndex::ClassIndex() {}

ClassIndex::~ClassIndex() {}

void ClassIndex::addInstance(const URI& uri) { instances.insert(uri); }

void ClassIndex::delInstance(const URI& uri) { instances.erase(uri); }

const ClassIndex::parent_t& ClassIndex::getParent(const URI& child) const { return parentOfChild.at(child); }

const ClassIndex::parent_t* ClassIndex::findParent(const URI& child) const {
    auto it = parentOfChild.find(child);
    return it == parentOfChild.end() ? nullptr : &it->second;
}

bool ClassIndex::addChild(const URI& parent, uint64_t parent_prop, const URI& child) {
    auto rec = parentOfChild.find(child);
    if (rec != parentOfChild.end()) {
        if (rec->second.first == parent && rec->second.second == parent_prop) return false;
        parent_t old = rec->second;
        delChild(old.first, old.second, child);
    }
    childrenByParent[parent][parent_prop].insert(child);
    parentOfChild.emplace(child, parent_t(parent, parent_prop));
    return true;
}

bool ClassIndex::delChild(const URI& parent, uint64_t parent_prop, const URI& child) {
    auto pit = childrenByParent.find(parent);
    if (pit == childrenByParent.end()) return false;
    auto sit = pit->second.find(parent_prop);
    if (sit == pit->second.end()) return false;
    bool found = sit->second.erase(child) > 0;
    if (sit->second.empty()) {
        pit->second.erase(sit);
        if (pit->second.empty()) childrenByParent.erase(pit);
    }
    parentOfChild.erase(child);
    return found;
}

void ClassIndex::getChildren(const URI& parent, uint64_t parent_prop, std::vector<URI>& output) const {
    auto pit = childrenByParent.find(parent);
    if (pit == childrenByParent.end()) return;
    auto sit = pit->second.find(parent_prop);
    if (sit == pit->second.end()) return;
    for (const URI& c : sit->second) output.push_back(c);
}

void ClassIndex::clearChildren(const URI& parent, uint64_t parent_prop) {
    auto pit = childrenByParent.find(parent);
    if (pit == childrenByParent.end()) return;
    auto sit = pit->second.find(parent_prop);
    if (sit == pit->second.end()) return;
    for (const URI& c : sit->second) parentOfChild.erase(c);
    pit->second.erase(sit);
    if (pit->second.empty()) childrenByParent.erase(pit);
}

}  // namespace modb
}  // namespace opflex
