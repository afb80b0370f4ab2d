// SPDX-License-Identifier: Apache-2.0
// A writer's output built a piece at a time: markup is many short pieces,
// and each is copied here without a call while the buffer has room (it
// grows, and is kept, only as its largest paragraph needs). The calls that
// std::string's appends make cost more than the copies themselves.
#ifndef MASS11_HOST_TEXT_BUFFER_H
#define MASS11_HOST_TEXT_BUFFER_H

#include <stddef.h>
#include <string.h>

#include <memory>
#include <string_view>

namespace mass11 {

class TextBuffer {
  public:
    TextBuffer &operator+=(std::string_view text) {
        append(text.data(), text.size());
        return *this;
    }
    TextBuffer &operator+=(char c) {
        if (size_ == capacity_) Grow(1);
        data_[size_++] = c;
        return *this;
    }
    void append(const char *text, size_t n) {
        if (n == 0) return;  // an empty piece may come with no address, and the buffer have none
        if (n > capacity_ - size_) Grow(n);
        char *const to = data_.get() + size_;
        size_ += n;
        // A piece of a known size (markup) is copied as such.
        if (__builtin_constant_p(n)) {
            memcpy(to, text, n);
            return;
        }
        // Most pieces are a few bytes: two moves of a fixed size that
        // overlap in the middle cost less than the call a copy of any length
        // makes.
        // (The empty asm hides where text points from the compiler, whose
        // bounds warnings would take the moves for more than n bytes.)
        __asm__("" : "+r"(text));
        if (n >= 8 && n <= 16) return CopyOverlapping<8>(to, text, n);
        if (n >= 4 && n < 8) return CopyOverlapping<4>(to, text, n);
        if (n < 4) {
            to[0] = text[0];
            to[n / 2] = text[n / 2];
            to[n - 1] = text[n - 1];
            return;
        }
        memcpy(to, text, n);
    }
    void append(std::string_view text, size_t from, size_t n) {
        text = text.substr(from, n);
        append(text.data(), text.size());
    }
    void append(size_t n, char c) {
        if (n == 0) return;
        if (n > capacity_ - size_) Grow(n);
        memset(data_.get() + size_, c, n);
        size_ += n;
    }
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char back() const { return data_[size_ - 1]; }
    // Cuts the text back to its first n bytes (n at most its size).
    void resize(size_t n) { size_ = n; }
    std::string_view view() const { return std::string_view(data_.get(), size_); }
    operator std::string_view() const { return view(); }

  private:
    // n bytes, from Size to 2 x Size, as the first Size and the last Size.
    template <size_t Size>
    static void CopyOverlapping(char *to, const char *from, size_t n) {
        char head[Size], tail[Size];
        memcpy(head, from, Size);
        memcpy(tail, from + n - Size, Size);
        memcpy(to, head, Size);
        memcpy(to + n - Size, tail, Size);
    }
    void Grow(size_t n) {
        size_t capacity = capacity_ > 0 ? capacity_ * 2 : 4096;
        while (capacity - size_ < n) capacity *= 2;
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (size_ > 0) memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

}  // namespace mass11

#endif
