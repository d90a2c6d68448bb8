/*
 * Implements the root object's defaults, a process-wide class registry keyed by class id, and
 * TStreamer, which reads and writes tagged little-endian values and whole objects. Each value is
 * written as a tag followed by its bytes. Readers check the tag and, for counted items, check the
 * length against the bytes left before allocating. Objects are written as a class id followed by
 * their SaveGuts output. Reading looks the id up in the registry, makes a bare instance and calls
 * LoadGuts, with a depth guard around each nested object. When the stream is exactly a
 * TMemoryStream, reads and writes go straight to its buffer instead of through virtual stream
 * calls.
 */
#include "foundation/objStream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <typeinfo>

#include "platform/LittleEndian.h"

// Doubles are written as their raw 64-bit pattern, so the layout must be the same on every
// platform that reads the stream.
static_assert(std::numeric_limits<double>::is_iec559, "doubles are stored as IEEE 754");

// ---- root object

const TClass& TObject::StaticClass() {
    // Created on first use, so classes registering during static initialisation can refer to the
    // root safely.
    static const TClass info{"TObject", NameHash("TObject"),
                             []() -> std::unique_ptr<TObject> { return std::make_unique<TObject>(); },
                             nullptr};
    return info;
}

void TObject::SaveGuts(TStreamer&) const {
    // These defaults throw, so a class that lacks an override fails at the first save, load,
    // compare or hash, not silently.
    throw EAbstractError("Class " + std::string(ClassName()) + " cannot be saved: it has no SaveGuts");
}

void TObject::LoadGuts(TStreamer&) {
    throw EAbstractError("Class " + std::string(ClassName()) + " cannot be loaded: it has no LoadGuts");
}

TCompareResult TObject::Compare(const TObject&) const {
    throw EAbstractError("Class " + std::string(ClassName()) + " cannot be compared: it has no Compare");
}

int32_t TObject::Hash() const {
    throw EAbstractError("Class " + std::string(ClassName()) + " cannot be hashed: it has no Hash");
}

// ---- class registry

namespace {

// Classes are entered at start-up and looked up for every object read, from any
// thread; so a look-up takes no lock. The current table is published through an
// atomic pointer and its slots only ever change from empty to a class; a table
// that has been outgrown is kept (a reader may still be probing it), and nothing
// of the registry is ever destroyed, so that threads still reading at exit are safe.
struct ClassTable {
    size_t mask;
    std::atomic<const TClass*>* slots;

    // A multiplicative mix of the id, shifted right by seven and masked to the table size; for the
    // initial empty table the mask is 0, so every id lands in slot 0.
    size_t Home(uint32_t id) const { return (id * size_t{0x9E3779B1}) >> 7 & mask; }
    const TClass* Find(uint32_t id) const {
        for (size_t i = Home(id);; i = (i + 1) & mask) {
            const TClass* c = slots[i].load(std::memory_order_acquire);
            // A probe stops at the first empty slot or the matching id. This ends only because the
            // writer keeps at least one slot empty; the initial table has its single slot empty.
            if (!c || c->Id == id) return c;
        }
    }
    void Put(const TClass& cls) {
        size_t i = Home(cls.Id);
        // Only the writer calls Put, under its mutex, so a relaxed load is enough to find a free
        // slot; the release store pairs with the acquire load in Find.
        while (slots[i].load(std::memory_order_relaxed))
            i = (i + 1) & mask;
        slots[i].store(&cls, std::memory_order_release);
    }
};

// The table before the first class: one empty slot.
constinit std::atomic<const TClass*> gNoClass{nullptr};
constinit const ClassTable gNoClasses{0, &gNoClass};
constinit std::atomic<const ClassTable*> gClasses{&gNoClasses};

struct RegistryWriter {
    std::mutex lock;
    ClassTable* table = nullptr;  // the one gClasses points to, once there is a class
    std::vector<ClassTable*> outgrown;
    std::vector<const TClass*> ordered;
};

RegistryWriter& Writer() {
    // Allocated and never deleted, so the registry still works while other statics are being
    // destroyed.
    static RegistryWriter* w = new RegistryWriter;
    return *w;
}

void AddClass(const TClass& cls) {
    RegistryWriter& w = Writer();
    std::lock_guard lk(w.lock);
    // Registering the same TClass object again is a no-op, while a different class with an equal
    // id is an error.
    if (const TClass* known = gClasses.load(std::memory_order_relaxed)->Find(cls.Id)) {
        if (known == &cls) return;
        throw EClassRegistryError("Class " + std::string(cls.Name) + " has the same class id (" +
                                  std::to_string(cls.Id) + ") as " + std::string(known->Name));
    }
    // At most half full, so that every probe meets an empty slot.
    if (!w.table || 2 * (w.ordered.size() + 1) > w.table->mask + 1) {
        // The first table has 256 slots and each growth doubles the size. Example: with 128
        // classes in 256 slots, adding the 129th gives 2 × 129 = 258 > 256, so a 512-slot table is
        // built.
        const size_t size = w.table ? 2 * (w.table->mask + 1) : 256;
        auto* bigger = new ClassTable{size - 1, new std::atomic<const TClass*>[size]()};
        for (const TClass* c : w.ordered)
            bigger->Put(*c);
        // The bigger table is filled completely before it is published with a release store, so a
        // reader never sees it half-filled. The old table stays allocated for readers still
        // probing it.
        gClasses.store(bigger, std::memory_order_release);
        if (w.table) w.outgrown.push_back(w.table);
        w.table = bigger;
    }
    w.table->Put(cls);
    w.ordered.push_back(&cls);
}

}  // namespace

void RegisterClass(const TClass& cls) {
    AddClass(cls);
}

const TClass* FindClass(uint32_t id) noexcept {
    return gClasses.load(std::memory_order_acquire)->Find(id);
}

const TClass& GetClass(uint32_t id) {
    if (const TClass* c = FindClass(id)) return *c;
    // The id is printed signed, matching how ids appear as stream integers.
    throw EClassNotFound("Unknown class id " + std::to_string(static_cast<int32_t>(id)));
}

const TClass& GetClassByName(std::string_view name) {
    // A name is found through its NameHash id, so any name with the same id resolves to that
    // class.
    if (const TClass* c = FindClass(NameHash(name))) return *c;
    throw EClassNotFound("Unknown class " + std::string(name));
}

std::vector<const TClass*> RegisteredClasses() {
    RegistryWriter& w = Writer();
    std::lock_guard lk(w.lock);
    return w.ordered;
}

// ---- streamer

class TStreamer::NestingGuard {
public:
    explicit NestingGuard(int& depth) : depth_(depth) {
        // The check runs before the increment, so MaxNesting levels are allowed and the next one
        // throws. The destructor restores the depth also when a nested read throws.
        if (depth_ >= MaxNesting)
            throw ENestingTooDeep("Objects nested deeper than " + std::to_string(MaxNesting) + " levels");
        ++depth_;
    }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int& depth_;
};

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void ThrowReadError() {
    throw EReadError("Stream read error");
}

TMemoryStream* ExactMemoryStream(TStream* stream) {
    // An exact type match is required: a subclass of TMemoryStream may override its behaviour, so
    // it takes the general virtual path.
    return stream && typeid(*stream) == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(stream) : nullptr;
}

}  // namespace

TStreamer::TStreamer(TStream& stream) : stream_(&stream), memory_(ExactMemoryStream(stream_)) {}

TStreamer::TStreamer(std::unique_ptr<TStream> stream)
    : owned_(std::move(stream)), stream_(owned_.get()), memory_(ExactMemoryStream(stream_)) {
    if (!stream_) throw EStreamError("Streamer without a stream");
}

TStreamer::~TStreamer() = default;

TMemoryStream& TStreamer::Memory() {
    // Unlike the fast path, this accepts any TMemoryStream subclass.
    auto* m = dynamic_cast<TMemoryStream*>(stream_);
    if (!m) throw EStreamError("The streamer is not over a memory stream");
    return *m;
}

int64_t TStreamer::Remaining() {
    if (memory_) return memory_->RemainingDirect();
    const int64_t left = stream_->Size() - stream_->Position();
    // Clamped at zero so that a stream positioned past its end reports nothing left rather than a
    // negative count.
    return left < 0 ? 0 : left;
}

void TStreamer::RequireBytes(int64_t count) {
    if (count < 0 || count > Remaining()) [[unlikely]]
        ThrowLengthError(count);
}

void TStreamer::ThrowLengthError(int64_t count) {
    if (count < 0) throw EReadError("Negative length " + std::to_string(count) + " in stream");
    throw EReadError("Length " + std::to_string(count) + " exceeds the " + std::to_string(Remaining()) +
                     " bytes left in the stream");
}

void TStreamer::WriteBuffer(const void* buffer, int64_t count) {
    // Only non-negative counts take the direct path, because they are cast to size_t; a negative
    // count goes to the stream's own WriteBuffer.
    if (memory_ && count >= 0) return memory_->WriteDirect(buffer, static_cast<size_t>(count));
    stream_->WriteBuffer(buffer, count);
}

void TStreamer::ReadBuffer(void* buffer, int64_t count) {
    if (memory_ && count >= 0) {
        if (!memory_->ReadDirect(buffer, static_cast<size_t>(count))) ThrowReadError();
        return;
    }
    stream_->ReadBuffer(buffer, count);
}

template <class T>
void TStreamer::WriteLE(T value) {
    uint8_t bytes[sizeof(T)];
    plat::PutLE(bytes, value);
    WriteBuffer(bytes, sizeof(T));
}

template <class T>
T TStreamer::ReadLE() {
    if (memory_) {
        // TakeDirect gives a pointer into the buffer past the taken bytes, or nil when fewer
        // remain, which becomes a read error.
        const uint8_t* p = memory_->TakeDirect(sizeof(T));
        if (!p) ThrowReadError();
        return plat::GetLE<T>(p);
    }
    uint8_t bytes[sizeof(T)];
    stream_->ReadBuffer(bytes, sizeof(T));
    return plat::GetLE<T>(bytes);
}

// The text is checked against the bytes left before anything is made of it. Over
// a memory stream the view points into the stream and no copy is made; else the
// text is read into scratch.
std::string_view TStreamer::ReadText(std::string& scratch) {
    // The caller has already checked the tag. The length prefix is a raw little-endian int32 with
    // no tag of its own.
    const int32_t n = ReadLE<int32_t>();
    RequireBytes(n);
    if (n == 0) return {};
    // The view is valid only as long as the memory stream's buffer is unchanged; the general
    // path's view is valid only as long as scratch is.
    if (memory_) return {reinterpret_cast<const char*>(memory_->TakeDirect(static_cast<size_t>(n))),
                         static_cast<size_t>(n)};
    scratch.resize(static_cast<size_t>(n));
    stream_->ReadBuffer(scratch.data(), n);
    return scratch;
}

void TStreamer::WriteVersion(int32_t value) {
    WriteTag('v');
    WriteLE(value);
}

int32_t TStreamer::ReadVersion() {
    CheckTag('v', "Version");
    return ReadLE<int32_t>();
}

int32_t TStreamer::GetVersion() {
    return ReadVersion();
}

void TStreamer::WriteInteger(int32_t value) {
    WriteTag('i');
    WriteLE(value);
}

int32_t TStreamer::ReadInteger() {
    CheckTag('i', "Integer");
    return ReadLE<int32_t>();
}

void TStreamer::WriteShortInt(int8_t value) {
    WriteTag('j');
    WriteLE(value);
}

int8_t TStreamer::ReadShortInt() {
    CheckTag('j', "Short Integer");
    return ReadLE<int8_t>();
}

void TStreamer::WriteSmallInt(int16_t value) {
    WriteTag('k');
    WriteLE(value);
}

int16_t TStreamer::ReadSmallInt() {
    CheckTag('k', "Small Integer");
    return ReadLE<int16_t>();
}

void TStreamer::WriteLongWord(uint32_t value) {
    WriteTag('l');
    WriteLE(value);
}

uint32_t TStreamer::ReadLongWord() {
    CheckTag('l', "Long Word");
    return ReadLE<uint32_t>();
}

void TStreamer::WriteInt64(int64_t value) {
    WriteTag('6');
    WriteLE(value);
}

int64_t TStreamer::ReadInt64() {
    CheckTag('6', "Int64");
    return ReadLE<int64_t>();
}

void TStreamer::WriteString(std::string_view value) {
    WriteTag('s');
    if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EWriteError("String too long for a stream");
    WriteLE(static_cast<int32_t>(value.size()));
    if (!value.empty()) WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

std::string TStreamer::ReadString() {
    CheckTag('s', "String");
    std::string scratch;
    const std::string_view text = ReadText(scratch);
    // When the text was read into scratch, scratch itself is returned and no second copy is made.
    if (text.data() == scratch.data()) return scratch;
    return std::string(text);
}

void TStreamer::WriteDouble(double value) {
    WriteTag('d');
    WriteLE(std::bit_cast<uint64_t>(value));
}

double TStreamer::ReadDouble() {
    CheckTag('d', "Double");
    return std::bit_cast<double>(ReadLE<uint64_t>());
}

void TStreamer::WriteChar(char value) {
    WriteTag('c');
    WriteBuffer(&value, 1);
}

char TStreamer::ReadChar() {
    CheckTag('c', "Char");
    char c;
    ReadBuffer(&c, 1);
    return c;
}

void TStreamer::WriteBoolean(bool value) {
    WriteTag('b');
    const uint8_t b = value ? 1 : 0;
    WriteBuffer(&b, 1);
}

bool TStreamer::ReadBoolean() {
    CheckTag('b', "Boolean");
    uint8_t b;
    ReadBuffer(&b, 1);
    // Any nonzero byte reads as true, though WriteBoolean only writes 0 or 1.
    return b != 0;
}

void TStreamer::WriteData(const void* buffer, int32_t count) {
    WriteTag('a');
    if (count < 0) throw EWriteError("Negative data block size");
    WriteLE(count);
    if (count) WriteBuffer(buffer, count);
}

void TStreamer::WriteData(std::span<const uint8_t> data) {
    if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EWriteError("Data block too long for a stream");
    WriteData(data.data(), static_cast<int32_t>(data.size()));
}

std::vector<uint8_t> TStreamer::ReadData() {
    CheckTag('a', "Data");
    const int32_t n = ReadLE<int32_t>();
    RequireBytes(n);
    if (memory_) {
        const uint8_t* p = memory_->TakeDirect(static_cast<size_t>(n));
        // RequireBytes has already checked that n bytes remain, so the direct pointer covers the
        // whole block.
        return std::vector<uint8_t>(p, p + n);
    }
    std::vector<uint8_t> data(static_cast<size_t>(n));
    if (n) stream_->ReadBuffer(data.data(), n);
    return data;
}

void TStreamer::WriteGUID(const TGUID& value) {
    WriteTag('g');
    WriteLE(value.Data1);
    WriteLE(value.Data2);
    WriteLE(value.Data3);
    WriteBuffer(value.Data4, 8);
}

TGUID TStreamer::ReadGUID() {
    CheckTag('g', "GUID");
    // 16 bytes: Data1 is 4, Data2 and Data3 are 2 each, and Data4 is 8, all checked at once before
    // any field is read.
    RequireBytes(16);
    TGUID g;
    g.Data1 = ReadLE<uint32_t>();
    g.Data2 = ReadLE<uint16_t>();
    g.Data3 = ReadLE<uint16_t>();
    ReadBuffer(g.Data4, 8);
    return g;
}

void TStreamer::WriteClass(const TClass& cls) {
    WriteTag('z');
    WriteString(cls.Name);
}

const TClass& TStreamer::ReadClass() {
    CheckTag('z', "Class");
    // The registry is keyed by id: a name that matches a registered one in its
    // first 15 characters reads back as that class.
    CheckTag('s', "String");
    std::string scratch;
    const std::string_view name = ReadText(scratch);
    // Only these characters make the id, so a name that repeats them reads as the
    // class found before. Streams repeat few names many times over.
    const size_t key = std::min<size_t>(name.size(), 15);
    for (const TClassMemo& m : classMemo_)
        if (m.Class && m.Length == key && std::memcmp(m.Text, name.data(), key) == 0) return *m.Class;
    const TClass& cls = GetClassByName(name);
    TClassMemo& m = classMemo_[nextMemo_];
    // The memo is a ring: each new name overwrites the oldest entry in turn, and a cached lookup
    // skips both hashing and the registry probe.
    nextMemo_ = (nextMemo_ + 1) % std::size(classMemo_);
    m.Length = static_cast<uint8_t>(key);
    std::memcpy(m.Text, name.data(), key);
    m.Class = &cls;
    return cls;
}

void TStreamer::WriteContainerOptions(TContainerOptions options) {
    WriteTag('o');
    // Only the owner flag is saved, so every other option, such as thread safety, reads back
    // cleared.
    WriteBoolean((options & coOwner) != 0);
}

TContainerOptions TStreamer::ReadContainerOptions() {
    CheckTag('o', "ContainerOptions");
    return ReadBoolean() ? coOwner : TContainerOptions{0};
}

void TStreamer::WriteObject(const TObject* obj) {
    if (!obj) {
        // A nil object is written as the integer -1; this is the same encoding ReadObjectOf and
        // ReadObjectInto test for.
        WriteInteger(-1);
        return;
    }
    NestingGuard nest(depth_);
    WriteInteger(static_cast<int32_t>(obj->ClassInfo().Id));
    obj->SaveGuts(*this);
}

const TClass& TStreamer::ObjectClass(int32_t id, const TClass& expected) {
    const TClass& cls = GetClass(static_cast<uint32_t>(id));
    if (!cls.InheritsFrom(expected)) [[unlikely]]
        throw EClassMismatch("Object of class " + std::string(cls.Name) + " read where a " +
                             std::string(expected.Name) + " is expected");
    return cls;
}

std::unique_ptr<TObject> TStreamer::ReadObjectOf(const TClass& expected) {
    // This reads the same tag and value that WriteInteger writes, without a separate call.
    CheckTag('i', "Integer");
    const auto id = ReadLE<int32_t>();
    if (id == -1) return nullptr;
    NestingGuard nest(depth_);
    const TClass& cls = ObjectClass(id, expected);
    // A registered class without a bare constructor cannot be read, even when its class id is
    // valid.
    if (!cls.CreateBare) throw EClassNotFound("Class " + std::string(cls.Name) + " cannot be created");
    std::unique_ptr<TObject> obj = cls.CreateBare();
    // A failure inside LoadGuts destroys the half-read object.
    obj->LoadGuts(*this);
    return obj;
}

bool TStreamer::ReadObjectInto(TObject& target) {
    CheckTag('i', "Integer");
    const auto id = ReadLE<int32_t>();
    if (id == -1) return false;
    NestingGuard nest(depth_);
    const TClass& expected = target.ClassInfo();
    // Unlike ReadObjectOf, a subclass of the target's class is refused here, because the object is
    // loaded into the existing target.
    if (&ObjectClass(id, expected) != &expected)
        throw EClassMismatch("Object of class " + std::string(GetClass(static_cast<uint32_t>(id)).Name) +
                             " read where exactly a " + std::string(expected.Name) + " is expected");
    target.LoadGuts(*this);
    return true;
}

void TStreamer::WriteMarker() {
    WriteTag('m');
    WriteLE(Marker);
}

bool TStreamer::CheckMarker() {
    CheckTag('m', "Marker");
    // Only the marker value is guarded: a wrong tag still throws from CheckTag, while too few
    // bytes or a failing read give false.
    try {
        if (Remaining() < 4) return false;
        return ReadLE<uint32_t>() == Marker;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<TFileStream> OpenSavedFile(const std::string& fileName) {
    // The file is opened read-only while other writers are refused for as long as the stream is
    // open.
    return std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
}
