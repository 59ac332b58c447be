// Composes a URI from typed path elements, each followed by "/"; string
// elements are escaped so they never hold the separator.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>

#include "opflex/framework/modb/mac.h"
#include "opflex/framework/modb/uri.h"

namespace opflex {
namespace modb {

class URIBuilder {
public:
    // The text starts as "/".
    URIBuilder();
    // The text starts as uri's text, unchanged.
    explicit URIBuilder(const URI& uri);
    ~URIBuilder();
    URIBuilder(const URIBuilder&) = delete;
    URIBuilder& operator=(const URIBuilder&) = delete;

    URIBuilder& addElement(const std::string& element);
    URIBuilder& addElement(int32_t element);
    URIBuilder& addElement(uint32_t element);
    URIBuilder& addElement(int64_t element);
    URIBuilder& addElement(uint64_t element);
    URIBuilder& addElement(const URI& element);
    URIBuilder& addElement(const MAC& element);

    URI build();

private:
    std::stringstream* stream;
};

}  // namespace modb
}  // namespace opflex
