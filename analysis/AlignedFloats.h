#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fwan
{

// Float storage whose first element sits on a kAlignment-byte boundary: the
// FFT engine runs its faster plans only on buffers aligned like this. The
// start is worked out from the storage on every access, so a copy or a move
// stays aligned.
class AlignedFloats
{
public:
    static constexpr std::size_t kAlignment = 64;

    void assign (std::size_t n, float value)
    {
        storage.assign (n + kPad, value);
        count = n;
    }

    void resize (std::size_t n)
    {
        storage.resize (n + kPad);
        count = n;
    }

    float* data() noexcept { return storage.empty() ? nullptr : storage.data() + offset(); }
    const float* data() const noexcept { return storage.empty() ? nullptr : storage.data() + offset(); }
    std::size_t size() const noexcept { return count; }
    float& operator[] (std::size_t i) noexcept { return data()[i]; }
    const float& operator[] (std::size_t i) const noexcept { return data()[i]; }

private:
    static constexpr std::size_t kPad = kAlignment / sizeof (float);

    std::size_t offset() const noexcept
    {
        const auto address = reinterpret_cast<std::uintptr_t> (storage.data());
        return ((kAlignment - address % kAlignment) % kAlignment) / sizeof (float);
    }

    std::vector<float> storage;
    std::size_t count = 0;
};

} // namespace fwan
