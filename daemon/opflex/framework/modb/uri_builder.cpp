/*
 * Writes path elements into one text stream and turns the text into a URI on request. The
 * addElement overloads return the builder, so calls can be chained, and build leaves the stream as
 * it is, so more elements may follow.
 */
#include "opflex/framework/modb/uri_builder.h"

#include <iomanip>

namespace opflex {
namespace modb {

namespace {

// "/" and "%" are outside this set, so they get escaped and decoding restores the element exactly.
bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

URIBuilder::URIBuilder() : stream(new std::stringstream()) {
    // The fill character persists, unlike setw, and pads small bytes in escapes: 0x0a becomes
    // "%0a".
    stream->fill('0');
    *stream << "/";
}

// If the text does not end in "/", the next element runs into the last one: "/a" plus "b" gives
// "/ab/".
URIBuilder::URIBuilder(const URI& uri) : stream(new std::stringstream()) {
    stream->fill('0');
    *stream << uri.toString();
}

URIBuilder::~URIBuilder() { delete stream; }

// "a/b" is written as "a%2fb/". Decimal mode is restored at the end because the integer overloads
// share the stream.
URIBuilder& URIBuilder::addElement(const std::string& element) {
    *stream << std::hex;
    for (char ch : element) {
        // Without this, a negative char would widen to eight hex digits.
        unsigned char c = static_cast<unsigned char>(ch);
        if (unreserved(c))
            *stream << ch;
        else
            *stream << "%" << std::setw(2) << static_cast<unsigned int>(c);
    }
    *stream << std::dec << "/";
    return *this;
}

URIBuilder& URIBuilder::addElement(int32_t element) {
    *stream << element << "/";
    return *this;
}

URIBuilder& URIBuilder::addElement(uint32_t element) {
    *stream << element << "/";
    return *this;
}

URIBuilder& URIBuilder::addElement(int64_t element) {
    *stream << element << "/";
    return *this;
}

URIBuilder& URIBuilder::addElement(uint64_t element) {
    *stream << element << "/";
    return *this;
}

// The whole text becomes one element, its slashes escaped: "/a/" gives "%2fa%2f/".
URIBuilder& URIBuilder::addElement(const URI& element) { return addElement(element.toString()); }

URIBuilder& URIBuilder::addElement(const MAC& element) { return addElement(element.toString()); }

URI URIBuilder::build() { return URI(stream->str()); }

}  // namespace modb
}  // namespace opflex
