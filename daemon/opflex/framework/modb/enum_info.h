// One enumeration of the model: its constants, found by name and by value.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/unordered_map.hpp>

#include "opflex/framework/modb/const_info.h"

namespace opflex {
namespace modb {

class EnumInfo {
public:
    EnumInfo() {}
    EnumInfo(const std::string& name, const std::vector<ConstInfo>& consts);

    const std::string& getName() const { return name; }
    const std::vector<ConstInfo>& getConsts() const { return consts; }
    // Throw std::out_of_range for an unknown name or value.
    uint64_t getIdByName(const std::string& name) const;
    const std::string& getNameById(uint64_t id) const;

private:
    std::string name;
    std::vector<ConstInfo> consts;
    boost::unordered_map<std::string, uint64_t> constsByName;
    boost::unordered_map<uint64_t, std::string> constsById;
};

}  // namespace modb
}  // namespace opflex
