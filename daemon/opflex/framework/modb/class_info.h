// One class of the model: id, kind, name, owner, its properties by id and
// by name, and the properties that name its objects.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/unordered_map.hpp>

#include "opflex/framework/modb/property_info.h"

namespace opflex {
namespace modb {

class ClassInfo {
public:
    enum class_type_t {
        POLICY = 0,
        REMOTE_ENDPOINT = 1,
        LOCAL_ENDPOINT = 2,
        OBSERVABLE = 3,
        LOCAL_ONLY = 4,
        RELATION_RES = 5,
        RELATION_SRC = 6,
        RELATION_TGT = 7,
    };
    typedef boost::unordered_map<uint64_t, PropertyInfo> property_map_t;

    ClassInfo(uint64_t id, class_type_t type, const std::string& name, const std::string& owner,
              const std::vector<PropertyInfo>& properties, const std::vector<uint64_t>& namingProps);
    ~ClassInfo();

    uint64_t getId() const { return id; }
    class_type_t getType() const { return type; }
    const std::string& getName() const { return name; }
    const std::string& getOwner() const { return owner; }
    const property_map_t& getProperties() const { return properties; }
    const std::vector<uint64_t>& getNamingProps() const { return namingProps; }

    // Throw std::out_of_range for an unknown id or name.
    const PropertyInfo& getProperty(uint64_t& prop_id) const;
    const PropertyInfo& getProperty(const std::string& prop_name) const;

private:
    uint64_t id;
    class_type_t type;
    std::string name;
    std::string owner;
    property_map_t properties;
    boost::unordered_map<std::string, uint64_t> propertiesByName;
    std::vector<uint64_t> namingProps;
};

}  // namespace modb
}  // namespace opflex
