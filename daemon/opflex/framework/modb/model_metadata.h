// A model: its name and its classes in the model's order.
#pragma once
#include <string>
#include <vector>

#include "opflex/framework/modb/class_info.h"

namespace opflex {
namespace modb {

class ModelMetadata {
public:
    ModelMetadata(const std::string& name, const std::vector<ClassInfo>& classes);

    const std::string& getName() const { return name; }
    const std::vector<ClassInfo>& getClasses() const { return classes; }

private:
    std::string name;
    std::vector<ClassInfo> classes;
};

}  // namespace modb
}  // namespace opflex
