// A growable array of plain values (bytes, offsets) whose growth leaves new entries
// unwritten and whose appends check their room once, so that filling a chunk's text
// costs a copy per cell and no per-cell bookkeeping beyond a comparison. One owner (the
// chunk's column), released with it.
#ifndef VORLIQ_ENGINE_GROWING_ARRAY_H
#define VORLIQ_ENGINE_GROWING_ARRAY_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

// Storage from the standard allocator without value construction; the deleter hands it
// back with the count it was taken with.
template <typename T>
struct GrowingArrayRelease {
    size_t count = 0;
    void operator()(T *values) const noexcept { std::allocator<T>().deallocate(values, count); }
};

template <typename T>
class GrowingArray {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    using Storage = std::unique_ptr<T[], GrowingArrayRelease<T>>;

public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray &other) { assign_from(other); }
    GrowingArray &operator=(const GrowingArray &other) {
        if (this != &other) {
            size_ = 0;
            assign_from(other);
        }
        return *this;
    }
    GrowingArray(GrowingArray &&other) noexcept
        : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
        other.size_ = 0;
        other.capacity_ = 0;
    }
    GrowingArray &operator=(GrowingArray &&other) noexcept {
        data_ = std::move(other.data_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = 0;
        other.capacity_ = 0;
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    T *data() { return data_.get(); }
    const T *data() const { return data_.get(); }
    T &operator[](size_t i) { return data_[i]; }
    const T &operator[](size_t i) const { return data_[i]; }
    const T &back() const { return data_[size_ - 1]; }
    const T *begin() const { return data_.get(); }
    const T *end() const { return data_.get() + size_; }

    void clear() { size_ = 0; }
    // Capacity for at least `n` values; keeps the values.
    void reserve(size_t n) {
        if (n > capacity_) {
            reallocate(n);
        }
    }
    // `n` values; the ones added are unwritten.
    void resize(size_t n) {
        reserve(n);
        size_ = n;
    }
    // `n` values; the ones added are `fill`.
    void resize(size_t n, T fill) {
        reserve(n);
        for (size_t i = size_; i < n; ++i) {
            data_[i] = fill;
        }
        size_ = n;
    }
    void assign(size_t n, T fill) {
        size_ = 0;
        resize(n, fill);
    }
    void push_back(T value) {
        if (size_ == capacity_) {
            grow(size_ + 1);
        }
        data_[size_++] = value;
    }
    // Adds `n` unwritten values at the end and returns where they start, for the caller
    // to fill.
    T *extend(size_t n) {
        if (n > capacity_ - size_) {
            grow(size_ + n);
        }
        T *room = data_.get() + size_;
        size_ += n;
        return room;
    }
    // Appends `n` values from `values` (null only when `n` is 0).
    void append(const T *values, size_t n) {
        if (n > capacity_ - size_) {
            grow(size_ + n);
        }
        if (n > 0) {
            std::memcpy(data_.get() + size_, values, n * sizeof(T));
        }
        size_ += n;
    }

private:
    void grow(size_t needed) { reallocate(std::max<size_t>({16, capacity_ * 2, needed})); }
    void reallocate(size_t n) {
        Storage grown(std::allocator<T>().allocate(n), GrowingArrayRelease<T>{n});
        if (size_ > 0) {
            std::memcpy(grown.get(), data_.get(), size_ * sizeof(T));
        }
        data_ = std::move(grown);
        capacity_ = n;
    }
    void assign_from(const GrowingArray &other) {
        reserve(other.size_);
        if (other.size_ > 0) {
            std::memcpy(data_.get(), other.data_.get(), other.size_ * sizeof(T));
        }
        size_ = other.size_;
    }

    Storage data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

#endif
