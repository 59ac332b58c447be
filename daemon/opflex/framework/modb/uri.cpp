/*
 * Implements a path name as a shared immutable string plus a stored hash, so copying a URI copies
 * neither text nor work. Comparison goes by the text and hash_value returns the stored number,
 * which keeps equal URIs in the same bucket. getElements splits the path and undoes the percent
 * escapes.
 */
#include "opflex/framework/modb/uri.h"

#include <boost/algorithm/string/finder.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/make_shared.hpp>

namespace opflex {
namespace modb {

namespace {

constexpr std::size_t kHashGolden = 0x9e3779b9;

// Each byte as a signed char, folded as a hash combine from a zero seed;
// then the text's hash combined into a zero seed.
std::size_t uri_hash(const std::string& text) {
    std::size_t seed = 0;
    for (char c : text) {
        // Going through signed char gives the same hash whether plain char is signed or not; byte
        // 0xff becomes -1, which is all ones as size_t.
        std::size_t v = static_cast<std::size_t>(static_cast<signed char>(c));
        seed ^= v + kHashGolden + (seed << 6) + (seed >> 2);
    }
    // With a zero seed the combine step shrinks to this sum, so an empty text hashes to
    // kHashGolden.
    return seed + kHashGolden;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes; a malformed escape is dropped whole. False when no
// byte was written.
bool decode_element(const std::string& in, std::string& out) {
    // "%2F" gives 2 * 16 + 15 = 47, the "/" byte, and "a%zzb" gives "ab". An escape cut off by the
    // end of the input writes nothing.
    enum { PLAIN, FIRST, SECOND } state = PLAIN;
    bool written = false;
    char first = 0;
    for (char c : in) {
        switch (state) {
        case PLAIN:
            if (c == '%') {
                state = FIRST;
            } else {
                out.push_back(c);
                written = true;
            }
            break;
        case FIRST:
            // Any character is taken here, even another "%", and judged with the second: "%%41"
            // drops "%%4" and leaves "1".
            first = c;
            state = SECOND;
            break;
        case SECOND: {
            int hi = hex_digit(first), lo = hex_digit(c);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                written = true;
            }
            state = PLAIN;
            break;
        }
        }
    }
    return written;
}

}  // namespace

const URI URI::ROOT("/");

URI::URI(const std::string& uri) : text(boost::make_shared<const std::string>(uri)), hashCode(uri_hash(uri)) {}

// Shares the caller's string, which must not be null because it is hashed at once.
URI::URI(const boost::shared_ptr<const std::string>& uri) : text(uri), hashCode(uri_hash(*uri)) {}

URI::URI(const URI& uri) : text(uri.text), hashCode(uri.hashCode) {}

URI& URI::operator=(const URI& uri) {
    text = uri.text;
    hashCode = uri.hashCode;
    return *this;
}

URI::~URI() {}

void URI::getElements(std::vector<std::string>& elements) const {
    typedef boost::algorithm::split_iterator<std::string::const_iterator> split_it;
    // Splitting comes before decoding, so an escaped "/" stays inside its element. "/a//b/" yields
    // "a" and "b".
    for (split_it it = boost::algorithm::make_split_iterator(*text, boost::algorithm::first_finder("/"));
         it != split_it(); ++it) {
        std::string token(it->begin(), it->end());
        std::string decoded;
        if (decode_element(token, decoded)) elements.push_back(decoded);
    }
}

// Texts are compared undecoded: "/a%62/" and "/ab/" are different URIs.
bool operator==(const URI& lhs, const URI& rhs) { return lhs.toString() == rhs.toString(); }

bool operator!=(const URI& lhs, const URI& rhs) { return !(lhs == rhs); }

bool operator<(const URI& lhs, const URI& rhs) { return lhs.toString() < rhs.toString(); }

std::ostream& operator<<(std::ostream& os, const URI& uri) { return os << uri.toString(); }

std::size_t hash_value(const URI& uri) { return uri.hashCode; }

}  // namespace modb
}  // namespace opflex
