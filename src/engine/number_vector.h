// The numeric values of one column in a chunk: a growable array of doubles whose growth
// leaves the new entries unwritten, so that room the decoder is about to fill costs no
// pass over memory first. One owner (the chunk's column), released with it.
#ifndef VORLIQ_ENGINE_NUMBER_VECTOR_H
#define VORLIQ_ENGINE_NUMBER_VECTOR_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

// Storage comes from the standard allocator without constructing its values, so new
// room stays unwritten until the decoder writes it; the deleter hands it back with the
// count it was taken with.
struct NumberStorageRelease {
    size_t count = 0;
    void operator()(double *values) const noexcept { std::allocator<double>().deallocate(values, count); }
};

class NumberVector {
    using Storage = std::unique_ptr<double[], NumberStorageRelease>;

public:
    NumberVector() = default;
    NumberVector(const NumberVector &other) { assign_from(other); }
    NumberVector &operator=(const NumberVector &other) {
        if (this != &other) {
            size_ = 0;
            assign_from(other);
        }
        return *this;
    }
    NumberVector(NumberVector &&other) noexcept
        : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
        other.size_ = 0;
        other.capacity_ = 0;
    }
    NumberVector &operator=(NumberVector &&other) noexcept {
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
    double *data() { return data_.get(); }
    const double *data() const { return data_.get(); }
    double &operator[](size_t i) { return data_[i]; }
    const double &operator[](size_t i) const { return data_[i]; }
    const double *begin() const { return data_.get(); }
    const double *end() const { return data_.get() + size_; }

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
    void push_back(double value) {
        if (size_ == capacity_) {
            reallocate(std::max<size_t>(16, capacity_ * 2));
        }
        data_[size_++] = value;
    }

private:
    void reallocate(size_t n) {
        Storage grown(std::allocator<double>().allocate(n), NumberStorageRelease{n});
        if (size_ > 0) {
            std::memcpy(grown.get(), data_.get(), size_ * sizeof(double));
        }
        data_ = std::move(grown);
        capacity_ = n;
    }
    void assign_from(const NumberVector &other) {
        reserve(other.size_);
        if (other.size_ > 0) {
            std::memcpy(data_.get(), other.data_.get(), other.size_ * sizeof(double));
        }
        size_ = other.size_;
    }

    Storage data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

#endif
