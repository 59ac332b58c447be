// One constant of an enumeration of the model: a name and its value.
#pragma once
#include <cstdint>
#include <string>

namespace opflex {
namespace modb {

class ConstInfo {
public:
    ConstInfo(const std::string& name_, uint64_t id_) : name(name_), id(id_) {}

    const std::string& getName() const { return name; }
    uint64_t getId() const { return id; }

private:
    std::string name;
    uint64_t id;
};

}  // namespace modb
}  // namespace opflex
