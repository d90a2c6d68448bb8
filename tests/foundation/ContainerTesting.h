#pragma once
// Helpers shared by the container tests: building expected byte images, saving and
// loading objects, a countable item, and the class registration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/FoundationClasses.h"
#include "foundation/objStream.h"
#include "foundation/objWrap.h"

namespace ctest {

using Bytes = std::vector<uint8_t>;

// An expected stream image, written field by field as the object stream lays it out.
class Image {
public:
    Image& I32(int32_t v) {
        for (int i = 0; i < 4; ++i)
            b_.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    Image& Bool(bool v) {
        b_.push_back(v ? 1 : 0);
        return *this;
    }
    Image& Str(std::string_view s) {
        I32(static_cast<int32_t>(s.size()));
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    // The class id of a class name.
    Image& Id(std::string_view className) { return I32(static_cast<int32_t>(NameHash(className))); }
    Image& Nil() { return I32(-1); }
    // The two container fields: item class name and owner option.
    Image& Container(std::string_view itemClass, bool owner) { return Str(itemClass).Bool(owner); }
    Image& Int(int32_t v) { return Id("TWrapInteger").I32(v); }
    Image& Word(std::string_view s) { return Id("TWrapString").Str(s); }
    Image& Raw(const Bytes& more) {
        b_.insert(b_.end(), more.begin(), more.end());
        return *this;
    }
    const Bytes& bytes() const { return b_; }
    operator const Bytes&() const { return b_; }

private:
    Bytes b_;
};

inline Bytes Save(const TObject* obj) {
    auto s = TStreamer::CreateInMemory();
    s->WriteObject(obj);
    return s->Memory().Bytes();
}

// Reads one object of class T and checks that it took the whole image.
template <class T>
std::unique_ptr<T> Load(const Bytes& bytes) {
    auto s = TStreamer::CreateFromBuffer(bytes.data(), bytes.size());
    auto obj = s->ReadObjectAs<T>();
    EXPECT_EQ(s->Remaining(), 0);
    return obj;
}

// Every proper prefix of a valid image must raise, never yield a half object. Long
// images are cut at every byte near both ends and at a stride in between.
template <class T>
void ExpectEveryTruncationRaises(const Bytes& bytes) {
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        if (cut > 256 && cut + 512 < bytes.size() && cut % 61 != 0) continue;
        Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        auto s = TStreamer::CreateFromBuffer(part.data(), part.size());
        EXPECT_THROW(s->ReadObjectAs<T>(), EStreamError) << "cut at " << cut;
    }
}

// A boxed integer that counts the live instances, to see who frees what.
class TCounted : public TWrapInteger {
    TQ_CLASS(TCounted, TWrapInteger)
public:
    static inline std::atomic<int> Alive{0};
    TCounted() { ++Alive; }
    explicit TCounted(int32_t v) : TWrapInteger(v) { ++Alive; }
    ~TCounted() override { --Alive; }
};

class Registration : public ::testing::Environment {
public:
    void SetUp() override {
        RegisterFoundationClasses();
        RegisterClasses<TCounted>();
    }
};

inline std::vector<int32_t> Ints(TIterator& it) {
    std::vector<int32_t> v;
    it.Reset();
    while (it.Next(1))
        v.push_back(static_cast<TWrapInteger*>(it.Current())->Value);
    return v;
}

}  // namespace ctest
