/*
 * Builds the description of a property; the constructors differ in whether a class id or an
 * enumeration comes along, and what is not passed stays 0 or a default EnumInfo.
 */
#include "opflex/framework/modb/property_info.h"

namespace opflex {
namespace modb {

PropertyInfo::PropertyInfo(uint64_t prop_id_, const std::string& property_name_, property_type_t type_,
                           cardinality_t cardinality_)
    : id(prop_id_), name(property_name_), type(type_), classId(0), cardinality(cardinality_) {}

// The form for a child relation, which needs the class id of the child.
PropertyInfo::PropertyInfo(uint64_t prop_id_, const std::string& property_name_, property_type_t type_,
                           uint64_t class_id_, cardinality_t cardinality_)
    : id(prop_id_), name(property_name_), type(type_), classId(class_id_), cardinality(cardinality_) {}

PropertyInfo::PropertyInfo(uint64_t prop_id_, const std::string& property_name_, property_type_t type_,
                           cardinality_t cardinality_, const EnumInfo& enum_info_)
    : id(prop_id_), name(property_name_), type(type_), classId(0), cardinality(cardinality_),
      enumInfo(enum_info_) {}

}  // namespace modb
}  // namespace opflex
