#pragma once
// Object persistence: the root object class with its item protocol, class
// information and the process-wide class registry, and TStreamer, which writes
// and reads typed values and whole objects over a byte stream. Its byte format
// is both the data-file format and the wire format: raw little-endian values,
// no tags, no padding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/Exception.h"
#include "platform/GuidType.h"
#include "platform/Streams.h"

class TObject;
class TStreamer;

// An object lacks the protocol operation (SaveGuts, LoadGuts, Compare, Hash) that was asked of it.
TQ_EXCEPTION(EAbstractError, Exception);
// A class id or class name that no registered class carries.
TQ_EXCEPTION(EClassNotFound, EStreamError);
// An object read where the caller expects another class.
TQ_EXCEPTION(EClassMismatch, EStreamError);
// Objects nested deeper than the streamer allows.
TQ_EXCEPTION(ENestingTooDeep, EStreamError);
// An object used as a class it does not belong to.
TQ_EXCEPTION(EInvalidCast, Exception);
// Two different classes claim one class id.
TQ_EXCEPTION(EClassRegistryError, Exception);

enum class TCompareResult : uint8_t { Less = 0, Greater = 1, Equal = 2 };

// Container options: a set held in one byte.
using TContainerOptions = uint8_t;
inline constexpr TContainerOptions coOwner = 0x01;
inline constexpr TContainerOptions coThreadSafe = 0x02;

// Class id of a class name, also a hash of any text: the first 15 characters of
// the text repeated to at least 15, weighted by powers of 3. The empty text has
// no repetition to make; it hashes to 0.
constexpr uint32_t NameHash(std::string_view text) {
    if (text.empty()) return 0;
    // Character i of the repetition weighs 3^i (modulo 2^32); the terms do not
    // wait for one another, as a running h * 3 + c would.
    constexpr auto powers = [] {
        std::array<uint32_t, 15> p{};
        uint32_t v = 1;
        for (uint32_t& x : p) {
            x = v;
            v *= 3;
        }
        return p;
    }();
    uint32_t h = 0;
    size_t at = 0;
    for (size_t i = 0; i < powers.size(); ++i) {
        h += static_cast<uint8_t>(text[at]) * powers[i];
        if (++at == text.size()) at = 0;
    }
    return h;
}

using TBareFactory = std::unique_ptr<TObject> (*)();

// What the system knows about a class: its declared name, its id, how to create
// a bare instance (nullptr for abstract classes) and its parent, for is-a checks.
struct TClass {
    std::string_view Name;
    uint32_t Id;
    TBareFactory CreateBare;
    const TClass* Parent;

    bool InheritsFrom(const TClass& base) const {
        for (const TClass* c = this; c; c = c->Parent)
            if (c == &base) return true;
        return false;
    }
};

// Declares the class information of a class derived from TObject; put it first in
// the class body:
//     class TUser : public TObject {
//         TQ_CLASS(TUser, TObject)
//     public:
//         void SaveGuts(TStreamer& s) const override;
//         void LoadGuts(TStreamer& s) override;
//     };
// and register it at start-up with RegisterClasses<TUser, ...>(). A "bare" instance
// is the default-constructed one: default constructors of streamable classes only
// give fields their zero values, and LoadGuts sets up whatever else the object needs.
#define TQ_CLASS_INFO_(Name, ParentClass, Factory)                                              \
public:                                                                                         \
    using inherited = ParentClass;                                                              \
    static const TClass& StaticClass() {                                                        \
        static const TClass info{#Name, NameHash(#Name), Factory, &ParentClass::StaticClass()}; \
        return info;                                                                            \
    }                                                                                           \
    const TClass& ClassInfo() const override {                                                  \
        return StaticClass();                                                                   \
    }                                                                                           \
                                                                                                \
private:

#define TQ_CLASS(Name, ParentClass)                            \
    TQ_CLASS_INFO_(Name, ParentClass, &Name::NewBareInstance_) \
    static std::unique_ptr<TObject> NewBareInstance_() {       \
        return std::unique_ptr<Name>(new Name());              \
    }                                                          \
                                                               \
private:

// A class that is never created from a stream (abstract, or needing constructor arguments).
#define TQ_ABSTRACT_CLASS(Name, ParentClass) TQ_CLASS_INFO_(Name, ParentClass, nullptr)

// The root of every class. It has no fields; the item protocol operations raise
// EAbstractError unless a class provides them.
class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;

    static const TClass& StaticClass();
    virtual const TClass& ClassInfo() const { return StaticClass(); }
    std::string_view ClassName() const { return ClassInfo().Name; }
    bool InheritsFrom(const TClass& base) const { return ClassInfo().InheritsFrom(base); }

    virtual void SaveGuts(TStreamer& streamer) const;
    virtual void LoadGuts(TStreamer& streamer);
    // Self relative to other.
    virtual TCompareResult Compare(const TObject& other) const;
    virtual int32_t Hash() const;
};

// The other side of a Compare as the comparing class T: a Compare of two unrelated
// classes is a caller's mistake and raises EInvalidCast. The registry's parent
// chain decides, so T must be declared with its streamable parent.
template <class T>
const T& CompareOperand(const TObject& other) {
    if (!other.InheritsFrom(T::StaticClass()))
        throw EInvalidCast("Cannot compare a " + std::string(T::StaticClass().Name) + " with a " +
                           std::string(other.ClassName()));
    return static_cast<const T&>(other);
}

// obj as a T, or nullptr when it is none: a dynamic_cast whose common case, an
// object of exactly class T, costs one comparison.
template <class T, class O>
T* ObjectCast(O* obj) {
    if (obj && typeid(*obj) == typeid(T)) return static_cast<T*>(obj);
    return dynamic_cast<T*>(obj);
}

// ---- class registry (process-wide; filled at start-up, read from any thread)

// Enters a class under NameHash of its name. Entering the same class again changes
// nothing; a different class under an id already taken raises EClassRegistryError.
void RegisterClass(const TClass& cls);
template <class... T>
void RegisterClasses() {
    (RegisterClass(T::StaticClass()), ...);
}
// nullptr when the id is not registered.
const TClass* FindClass(uint32_t id) noexcept;
// Raise EClassNotFound when the id or name is not registered.
const TClass& GetClass(uint32_t id);
const TClass& GetClassByName(std::string_view name);
// Every registered class, in registration order.
std::vector<const TClass*> RegisteredClasses();

// ---- streamer

class TStreamer : public TObject {
    TQ_ABSTRACT_CLASS(TStreamer, TObject)
public:
    static constexpr uint32_t Marker = 0x1F0FCEF5;
    // Objects nest at most this deep, in writing and in reading.
    static constexpr int MaxNesting = 64;

    // Streamer over a stream that the caller keeps.
    explicit TStreamer(TStream& stream);
    // Streamer that owns its stream.
    explicit TStreamer(std::unique_ptr<TStream> stream);
    ~TStreamer() override;
    TStreamer(const TStreamer&) = delete;
    TStreamer& operator=(const TStreamer&) = delete;

    // The four ways of creating a streamer; S is TStreamer or a subclass that
    // inherits the owning constructor.
    template <class S = TStreamer>
    static std::unique_ptr<S> Create(std::unique_ptr<TStream> stream) {
        return std::make_unique<S>(std::move(stream));
    }
    template <class S = TStreamer>
    static std::unique_ptr<S> CreateInMemory() {
        return std::make_unique<S>(std::unique_ptr<TStream>(std::make_unique<TMemoryStream>()));
    }
    template <class S = TStreamer>
    static std::unique_ptr<S> CreateFile(const std::string& fileName, uint32_t mode,
                                         unsigned permissions = 0666) {
        return std::make_unique<S>(
            std::unique_ptr<TStream>(std::make_unique<TFileStream>(fileName, mode, permissions)));
    }
    // The caller keeps its buffer; the streamer reads a copy from position 0.
    template <class S = TStreamer>
    static std::unique_ptr<S> CreateFromBuffer(const void* buffer, size_t count) {
        auto s = CreateInMemory<S>();
        if (count) s->Stream().WriteBuffer(buffer, static_cast<int64_t>(count));
        s->Stream().SetPosition(0);
        return s;
    }

    TStream& Stream() { return *stream_; }
    bool OwnsStream() const { return owned_ != nullptr; }
    // The memory stream under an in-memory streamer; raises EStreamError otherwise.
    TMemoryStream& Memory();

    virtual void WriteVersion(int32_t value);
    virtual int32_t ReadVersion();
    virtual int32_t GetVersion();
    virtual void WriteInteger(int32_t value);
    virtual int32_t ReadInteger();
    virtual void WriteShortInt(int8_t value);
    virtual int8_t ReadShortInt();
    virtual void WriteSmallInt(int16_t value);
    virtual int16_t ReadSmallInt();
    virtual void WriteLongWord(uint32_t value);
    virtual uint32_t ReadLongWord();
    virtual void WriteString(std::string_view value);
    virtual std::string ReadString();
    virtual void WriteDouble(double value);
    virtual double ReadDouble();
    virtual void WriteChar(char value);
    virtual char ReadChar();
    virtual void WriteBoolean(bool value);
    virtual bool ReadBoolean();
    virtual void WriteData(const void* buffer, int32_t count);
    virtual std::vector<uint8_t> ReadData();
    virtual void WriteGUID(const TGUID& value);
    virtual TGUID ReadGUID();
    virtual void WriteClass(const TClass& cls);
    virtual const TClass& ReadClass();
    virtual void WriteContainerOptions(TContainerOptions options);
    virtual TContainerOptions ReadContainerOptions();
    // Reads one object, which must be of class expected or a descendant; checked
    // before anything is created. Returns nullptr for the nil object.
    virtual std::unique_ptr<TObject> ReadObjectOf(const TClass& expected);
    virtual void WriteObject(const TObject* obj);
    // Reads one object into target, a bare instance of the class the stream must
    // hold exactly (checked before anything is read into it), instead of making a
    // new one. False, and target untouched, for the nil object.
    bool ReadObjectInto(TObject& target);
    // Raw bytes; reading takes exactly count bytes or raises.
    virtual void WriteBuffer(const void* buffer, int64_t count);
    virtual void ReadBuffer(void* buffer, int64_t count);

    void WriteData(std::span<const uint8_t> data);
    void WriteObject(const TObject& obj) { WriteObject(&obj); }
    std::unique_ptr<TObject> ReadObject() { return ReadObjectOf(TObject::StaticClass()); }
    template <class T>
    std::unique_ptr<T> ReadObjectAs() {
        auto obj = ReadObjectOf(T::StaticClass());
        if (!obj) return nullptr;
        T* typed = ObjectCast<T>(obj.get());
        if (!typed)
            throw EClassMismatch("Object of class " + std::string(obj->ClassName()) + " is not a " +
                                 std::string(T::StaticClass().Name));
        obj.release();
        return std::unique_ptr<T>(typed);
    }

    void WriteMarker();
    // True when the next 4 bytes are the saved-file marker; never raises.
    bool CheckMarker();
    void WriteInt64(int64_t value);
    int64_t ReadInt64();

    // Bytes left between the position and the end; readers check lengths against it.
    int64_t Remaining();
    // Raises EReadError unless count bytes are left (count may be negative).
    void RequireBytes(int64_t count);

    static void RegisterClass(const TClass& cls) { ::RegisterClass(cls); }

protected:
    // Hooks where a checking streamer would write or verify a type tag; none reaches the stream.
    void WriteTag(char /*tag*/) {}
    void CheckTag(char /*tag*/, const char* /*typeName*/) {}

    template <class T>
    void WriteLE(T value);
    template <class T>
    T ReadLE();
    // A length-prefixed text, without the tag.
    std::string_view ReadText(std::string& scratch);

private:
    [[noreturn, gnu::cold]] void ThrowLengthError(int64_t count);
    // The class of an object read where expected or a descendant is expected.
    static const TClass& ObjectClass(int32_t id, const TClass& expected);
    class NestingGuard;
    std::unique_ptr<TStream> owned_;
    TStream* stream_;
    // Set when the stream is exactly a memory stream: values then move without
    // going through the stream's virtual operations.
    TMemoryStream* memory_ = nullptr;
    int depth_ = 0;
    // The latest classes read by name.
    struct TClassMemo {
        const TClass* Class = nullptr;
        uint8_t Length = 0;
        char Text[15];
    };
    TClassMemo classMemo_[2];
    size_t nextMemo_ = 0;
};

// A deep copy by writing the object to a new in-memory streamer of class S and
// reading it back, as a T (CloneObjectAs) or as an object (CloneObject). A nil
// object yields nil.
template <class T, class S = TStreamer>
std::unique_ptr<T> CloneObjectAs(const T* obj) {
    if (!obj) return nullptr;
    auto s = TStreamer::CreateInMemory<S>();
    s->WriteObject(obj);
    s->Stream().SetPosition(0);
    return s->template ReadObjectAs<T>();
}

template <class S = TStreamer>
std::unique_ptr<TObject> CloneObject(const TObject* obj) {
    return CloneObjectAs<TObject, S>(obj);
}

// Reads a saved file (the marker, then one object); raises "Not a saved file"
// when the marker is missing. The file is closed in every case.
std::unique_ptr<TFileStream> OpenSavedFile(const std::string& fileName);

template <class T = TObject, class S = TStreamer>
std::unique_ptr<T> LoadObjectFromFile(const std::string& fileName) {
    auto s = TStreamer::Create<S>(OpenSavedFile(fileName));
    if (!s->CheckMarker()) throw EStreamError("Not a saved file");
    return s->template ReadObjectAs<T>();
}

// The bytes of a saved file holding obj: the marker, then the object. Callers write
// it with the safe whole-file rewrite, so that a failed save leaves the old file.
template <class S = TStreamer>
std::vector<uint8_t> SavedFileImage(const TObject* obj) {
    auto s = TStreamer::CreateInMemory<S>();
    s->WriteMarker();
    s->WriteObject(obj);
    return s->Memory().TakeBytes();
}
