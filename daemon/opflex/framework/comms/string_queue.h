// The send queue of a peer: bytes kept in 512-byte blocks, oldest first, that
// a RapidJSON writer appends to and a transport walks as contiguous runs.
#pragma once
#include <sys/uio.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include <rapidjson/encodings.h>

namespace zuve {
namespace internal {

template <typename Encoding>
class GenericStringQueue {
public:
    typedef typename Encoding::Ch Ch;
    static constexpr size_t kBlockSize = 512;

    GenericStringQueue() = default;
    GenericStringQueue(const GenericStringQueue&) = delete;
    GenericStringQueue& operator=(const GenericStringQueue&) = delete;

    // The output-stream face of a RapidJSON writer.
    void Put(Ch c) {
        if (tail_ == kBlockSize) {
            blocks_.push_back(std::make_unique<Block>());
            back_ = blocks_.back()->bytes;
            tail_ = 0;
        }
        back_[tail_++] = c;
        ++size_;
    }
    void Flush() {}

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // One piece per contiguous run, oldest first.
    void pieces(std::vector<iovec>& out) const {
        out.clear();
        for (size_t i = 0; i < blocks_.size(); ++i) {
            size_t from = i == 0 ? head_ : 0;
            size_t to = i + 1 == blocks_.size() ? tail_ : kBlockSize;
            if (to > from) out.push_back({blocks_[i]->bytes + from, to - from});
        }
    }

    // Drops the n oldest bytes (at most all of them).
    void consume(size_t n) {
        if (n >= size_) {
            clear();
            return;
        }
        size_ -= n;
        while (n) {
            size_t inFirst = (blocks_.size() == 1 ? tail_ : kBlockSize) - head_;
            if (n < inFirst) {
                head_ += n;
                return;
            }
            n -= inFirst;
            blocks_.pop_front();
            head_ = 0;
        }
    }

    void clear() {
        blocks_.clear();
        back_ = nullptr;
        head_ = 0;
        tail_ = kBlockSize;
        size_ = 0;
    }

private:
    struct Block {
        Ch bytes[kBlockSize];
    };
    std::deque<std::unique_ptr<Block>> blocks_;
    Ch* back_ = nullptr;        // the back block's bytes
    size_t head_ = 0;           // first unsent byte in the front block
    size_t tail_ = kBlockSize;  // bytes used in the back block (full: none yet)
    size_t size_ = 0;
};

typedef GenericStringQueue<rapidjson::UTF8<>> StringQueue;

}  // namespace internal
}  // namespace zuve
