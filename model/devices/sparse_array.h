#pragma once

#include "model/devices/device_ptrs.h"

#include "core/enums.h"

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace ondrix {

// A time series stored as one default value plus the few time steps whose value differs from it.
template <typename T> class SparseArray {
public:
    using Map = std::unordered_map<std::uint64_t, T>;

    SparseArray() = default;

    SparseArray(std::uint64_t n, T default_value)
        : size_(n), default_value_(std::move(default_value)), initialized_(true) {}

    std::uint64_t size() const { return size_; }

    // Hot read path of every time step: no allocation, no bounds check, no initialisation check.
    const T& get(std::uint64_t index) const {
        if (data_.empty()) {
            return default_value_;
        }
        const auto it = data_.find(index);
        return it == data_.end() ? default_value_ : it->second;
    }

    void set(std::uint64_t index, const T& value) {
        checkInitialized();
        if (index >= size_) {
            throw std::length_error("Index out of bounds");
        }
        if (value == default_value_) {
            data_.erase(index);
        } else {
            data_[index] = value;
        }
    }

    void fill(const T& value) {
        checkInitialized();
        default_value_ = value;
        data_.clear();
    }

    // Installs the map as given: entries equal to the default or beyond the size are kept.
    void init(std::uint64_t size, const T& default_value, const Map& data) {
        size_ = size;
        default_value_ = default_value;
        data_ = data;
        initialized_ = true;
    }

    void resize(std::uint64_t newSize) {
        checkInitialized();
        if (newSize < size_) {
            for (auto it = data_.begin(); it != data_.end();) {
                it = it->first >= newSize ? data_.erase(it) : std::next(it);
            }
        }
        size_ = newSize;
    }

    std::vector<T> to_list() const {
        std::vector<T> values(size_, default_value_);
        for (const auto& [index, value] : data_) {
            if (index < size_) {
                values[index] = value;
            }
        }
        return values;
    }

    // Share of time steps without an entry; not a number for an empty store.
    double sparsity() const { return 1.0 - static_cast<double>(data_.size()) / static_cast<double>(size_); }

    const Map& data() const { return data_; }
    const T& default_value() const { return default_value_; }
    bool is_initialized() const { return initialized_; }

private:
    void checkInitialized() const {
        if (!initialized_) {
            throw std::runtime_error("Uninitialized profile!");
        }
    }

    std::uint64_t size_ = 0;
    T default_value_{};
    Map data_;
    bool initialized_ = false;
};

} // namespace ondrix

namespace ondrix {

extern template class SparseArray<double>;
extern template class SparseArray<bool>;
extern template class SparseArray<int>;
extern template class SparseArray<long long>;
extern template class SparseArray<unsigned long long>;
extern template class SparseArray<TapModuleControl>;
extern template class SparseArray<TapPhaseControl>;
extern template class SparseArray<ConverterControlType>;
extern template class SparseArray<BusPtr>;
extern template class SparseArray<PhysicalDevicePtr>;

} // namespace ondrix
