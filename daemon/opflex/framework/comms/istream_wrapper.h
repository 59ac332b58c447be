// A RapidJSON input stream over a standard input stream: the inbound text of
// a peer is parsed straight from the stream that collected it.
#pragma once
#include <cassert>
#include <cstddef>
#include <istream>

namespace zuve {
namespace comms {
namespace internal {
namespace wrapper {

class IStreamWrapper {
public:
    typedef char Ch;

    explicit IStreamWrapper(std::istream& is) : is_(is) {}

    // The next character, NUL at the end of the stream.
    Ch Peek() const {
        int c = is_.peek();
        return c == std::char_traits<char>::eof() ? '\0' : static_cast<Ch>(c);
    }
    Ch Take() {
        int c = is_.get();
        if (c == std::char_traits<char>::eof()) return '\0';
        ++taken_;
        return static_cast<Ch>(c);
    }
    // The read position (counted here: the stream's own is lost at its end).
    size_t Tell() const { return taken_; }

    // Input only.
    Ch* PutBegin() {
        assert(false);
        return nullptr;
    }
    void Put(Ch) { assert(false); }
    void Flush() { assert(false); }
    size_t PutEnd(Ch*) {
        assert(false);
        return 0;
    }

private:
    std::istream& is_;
    size_t taken_ = 0;
};

}  // namespace wrapper
}  // namespace internal
}  // namespace comms
}  // namespace zuve
