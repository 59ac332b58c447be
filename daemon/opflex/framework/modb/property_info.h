// One property of a class of the model: id, name, the kind of value it
// holds, its cardinality and, for an enumerated property, its enumeration.
#pragma once
#include <cstdint>
#include <string>

#include "opflex/framework/modb/enum_info.h"

namespace opflex {
namespace modb {

class PropertyInfo {
public:
    enum property_type_t {
        COMPOSITE = 0,  // a child relation; classId names the child class
        REFERENCE = 1,
        STRING = 2,
        INT64 = 3,
        UINT64 = 4,
        MAC = 5,
        ENUM8 = 6,
        ENUM16 = 7,
        ENUM32 = 8,
        ENUM64 = 9,
    };
    enum cardinality_t {
        SCALAR = 0,
        VECTOR = 1,
    };

    PropertyInfo(uint64_t id, const std::string& name, property_type_t type, cardinality_t cardinality);
    PropertyInfo(uint64_t id, const std::string& name, property_type_t type, uint64_t classId,
                 cardinality_t cardinality);
    PropertyInfo(uint64_t id, const std::string& name, property_type_t type, cardinality_t cardinality,
                 const EnumInfo& enumInfo);

    uint64_t getId() const { return id; }
    const std::string& getName() const { return name; }
    property_type_t getType() const { return type; }
    uint64_t getClassId() const { return classId; }
    cardinality_t getCardinality() const { return cardinality; }
    const EnumInfo& getEnumInfo() const { return enumInfo; }

private:
    uint64_t id;
    std::string name;
    property_type_t type;
    uint64_t classId;
    cardinality_t cardinality;
    EnumInfo enumInfo;
};

}  // namespace modb
}  // namespace opflex
