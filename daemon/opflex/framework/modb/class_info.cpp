#include "opflex/framework/modb/class_info.h"

namespace opflex {
namespace modb {

ClassInfo::ClassInfo(uint64_t class_id_, class_type_t class_type_, const std::string& class_name_,
                     const std::string& owner_, const std::vector<PropertyInfo>& properties_,
                     const std::vector<uint64_t>& naming_props_)
    : id(class_id_), type(class_type_), name(class_name_), owner(owner_),
      namingProps(naming_props_) {
    for (const PropertyInfo& p : properties_) {
        properties.erase(p.getId());
        properties.emplace(p.getId(), p);
        propertiesByName[p.getName()] = p.getId();
    }
}

ClassInfo::~ClassInfo() {}

const PropertyInfo& ClassInfo::getProperty(uint64_t& prop_id) const { return properties.at(prop_id); }

const PropertyInfo& ClassInfo::getProperty(const std::string& prop_name) const {
    return properties.at(propertiesByName.at(prop_name));
}

}  // namespace modb
}  // namespace opflex
