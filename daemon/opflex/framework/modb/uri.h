// The name of one managed object: an immutable path text shared by every
// copy, with its hash computed once when made from a text.
#pragma once
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace opflex {
namespace modb {

class URI {
public:
    explicit URI(const std::string& uri);
    explicit URI(const boost::shared_ptr<const std::string>& uri);
    URI(const URI& uri);
    URI& operator=(const URI& uri);
    ~URI();

    const std::string& toString() const { return *text; }
    // Appends the decoded path elements (empty ones left out).
    void getElements(std::vector<std::string>& elements) const;

    static const URI ROOT;

private:
    boost::shared_ptr<const std::string> text;
    std::size_t hashCode;

    friend std::size_t hash_value(const URI& uri);
};

bool operator==(const URI& lhs, const URI& rhs);
bool operator!=(const URI& lhs, const URI& rhs);
bool operator<(const URI& lhs, const URI& rhs);
std::ostream& operator<<(std::ostream& os, const URI& uri);
std::size_t hash_value(const URI& uri);

}  // namespace modb
}  // namespace opflex
