#include "opflex/framework/modb/model_metadata.h"

namespace opflex {
namespace modb {

ModelMetadata::ModelMetadata(const std::string& name_, const std::vector<ClassInfo>& classes_)
    : name(name_), classes(classes_) {}

}  // namespace modb
}  // namespace opflex
