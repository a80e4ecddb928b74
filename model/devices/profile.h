#pragma once

#include "core/checked.h"
#include "core/enums.h"
#include "core/memory_limit.h"
#include "model/devices/sparse_array.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace ondrix {

template <typename T>
struct IsControlMode : std::bool_constant<std::is_same_v<T, TapModuleControl> || std::is_same_v<T, TapPhaseControl> ||
                                          std::is_same_v<T, ConverterControlType>> {};

// The text of one control-mode value, as the profile printout writes it.
std::string controlModeText(TapModuleControl value);
std::string controlModeText(TapPhaseControl value);
std::string controlModeText(ConverterControlType value);

// One value of a device property per time step. A series that mostly repeats one value is kept as a sparse store
// (a default and the differing steps); any other as a plain contiguous array. The choice is made when a whole
// series is given (init_dense); fill always leaves a sparse profile.
template <typename T> class Profile {
public:
    using Map = typename SparseArray<T>::Map;

    Profile(std::uint64_t n, T default_value, bool is_sparse)
        : is_sparse_(is_sparse), default_value_(std::move(default_value)) {
        if (is_sparse_) {
            sparse_array_ = SparseArray<T>(n, default_value_);
        } else {
            requireFitsInMemory(n, std::is_same_v<T, bool> ? 1 : 8 * sizeof(T),
                                "A dense profile of this many time steps does not fit in memory: ");
            dense_array_.assign(n, default_value_);
        }
    }

    std::uint64_t size() const { return is_sparse_ ? sparse_array_.size() : dense_array_.size(); }

    // Hot read path of every time step: a vector index or a hash look-up, never an allocation.
    T get(std::uint64_t t) const {
        if (is_sparse_) {
            return sparse_array_.get(t);
        }
        return checkedAt(dense_array_, t);
    }

    T operator[](std::uint64_t t) const { return get(t); }

    void set(std::uint64_t t, const T& value) {
        if (is_sparse_) {
            sparse_array_.set(t, value);
            return;
        }
        if (t >= dense_array_.size()) {
            throw std::length_error("Index out of bounds");
        }
        dense_array_[t] = value;
    }

    void fill(const T& value) {
        default_value_ = value;
        const std::uint64_t n = size();
        sparse_array_ = SparseArray<T>(n, value);
        releaseDense();
        is_sparse_ = true;
    }

    void init_dense(const std::vector<T>& values) {
        dense_array_ = values;
        const std::uint64_t n = dense_array_.size();
        std::uint64_t k = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            // Written as "not equal" so that a NaN always counts as differing, the default included.
            if (!(dense_array_[i] == default_value_)) {
                ++k;
            }
        }
        // An empty series gives 0/0: the comparison fails and the profile stays dense.
        const double s = 1.0 - static_cast<double>(k) / static_cast<double>(n);
        if (sparsity_threshold_ < s) {
            store_sparse(dense_array_);
        } else {
            if (sparse_array_.is_initialized()) {
                sparse_array_.init(sparse_array_.size(), sparse_array_.default_value(), Map{});
            }
            is_sparse_ = false;
        }
    }

    // Installs the map unchanged; the number of time steps stays and the profile's own default is kept.
    void init_sparse(const T& default_value, const Map& data) {
        const std::uint64_t n = size();
        is_sparse_ = true;
        sparse_array_.init(n, default_value, data);
        releaseDense();
    }

    void store_sparse(const std::vector<T>& values) {
        SparseArray<T> sparse(values.size(), default_value_);
        for (std::uint64_t i = 0; i < values.size(); ++i) {
            sparse.set(i, values[i]);
        }
        sparse_array_ = std::move(sparse);
        is_sparse_ = true;
        releaseDense();
    }

    std::vector<T> to_list() const { return is_sparse_ ? sparse_array_.to_list() : dense_array_; }

    const std::vector<T>& dense_array() const { return dense_array_; }
    const SparseArray<T>& sparse_array() const { return sparse_array_; }
    // The store itself, for callers that edit the sparse form in place.
    SparseArray<T>& sparse_array() { return sparse_array_; }
    bool is_sparse() const { return is_sparse_; }
    const T& default_value() const { return default_value_; }
    double sparsity_threshold() const { return sparsity_threshold_; }
    void set_sparsity_threshold(double value) { sparsity_threshold_ = value; }

    // Debug printout of a control-mode profile on standard output.
    template <typename U = T, std::enable_if_t<IsControlMode<U>::value, int> = 0> void print() const;

private:
    void releaseDense() { std::vector<T>().swap(dense_array_); }

    std::vector<T> dense_array_;
    SparseArray<T> sparse_array_;
    bool is_sparse_ = false;
    T default_value_{};
    double sparsity_threshold_ = 0.85;
};

template <typename T>
template <typename U, std::enable_if_t<IsControlMode<U>::value, int>>
void Profile<T>::print() const {
    std::cout << (is_sparse_ ? "Is sparse:\n" : "Is dense:\n");
    const std::uint64_t n = size();
    for (std::uint64_t t = 0; t < n; ++t) {
        std::cout << t << '\t' << controlModeText(get(t)) << '\n';
    }
}

extern template class Profile<double>;
extern template class Profile<bool>;
extern template class Profile<int>;
extern template class Profile<long long>;
extern template class Profile<unsigned long long>;
extern template class Profile<TapModuleControl>;
extern template class Profile<TapPhaseControl>;
extern template class Profile<ConverterControlType>;
extern template class Profile<BusPtr>;
extern template class Profile<PhysicalDevicePtr>;

} // namespace ondrix
