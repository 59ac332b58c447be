#include "opflex/framework/modb/enum_info.h"

namespace opflex {
namespace modb {

EnumInfo::EnumInfo(const std::string& name_, const std::vector<ConstInfo>& consts_) : name(name_), consts(consts_) {
    for (const ConstInfo& c : consts) {
        constsByName[c.getName()] = c.getId();
        constsById[c.getId()] = c.getName();
    }
}

uint64_t EnumInfo::getIdByName(const std::string& name_) const { return constsByName.at(name_); }

const std::string& EnumInfo::getNameById(uint64_t id) const { return constsById.at(id); }

}  // namespace modb
}  // namespace opflex
