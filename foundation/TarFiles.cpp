/*
 * Writes and reads tar archives made of one header record per entry, followed by its data padded
 * to whole records. TTarWriter builds each header from its public fields, writes it and copies the
 * source stream. If an entry fails, it cuts the archive back to where that entry began; Finalize
 * appends the end record, and later additions raise. TTarArchive walks the headers with FindNext,
 * which checks each declared size against the archive and remembers where the next header starts.
 * ReadFile and ExtractFile therefore act on the entry that FindNext last returned, and extraction
 * refuses absolute paths, ".." elements, control characters and symbolic links on the way.
 */
#include "foundation/TarFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

using Record = std::array<uint8_t, plat::kTarRecordSize>;

// Header layout: offset and width of each field.
struct Field {
    size_t offset;
    size_t width;
};
// Each width counts every byte of the field, including its terminating space or zero byte.
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChksum{148, 8};
constexpr size_t kTypeFlag = 156;
constexpr Field kLinkName{157, 100};
constexpr Field kMagic{257, 8};
constexpr Field kUserName{265, 32};
constexpr Field kGroupName{297, 32};
constexpr Field kDevMajor{329, 8};
constexpr Field kDevMinor{337, 8};
// The checksum covers the header up to here (other tar programs sum all 512 bytes).
constexpr size_t kChecksummed = 345;

// With 512-byte records this is a whole number of records, which lets CopyData pad the last chunk
// inside the same buffer.
constexpr size_t kCopyChunk = 64 * 1024;
// The mtime field holds 11 octal digits; later dates are written as its largest value.
constexpr int64_t kMaxSeconds = 077777777777LL;

// Ceiling division: with 512-byte records a size of 1000 takes 2 records and a size of 0 takes
// none.
constexpr int64_t RecordsFor(int64_t size) {
    return (size + plat::kTarRecordSize - 1) / plat::kTarRecordSize;
}
// The bytes an entry's data occupies in the archive, e.g. 1000 becomes 1024.
constexpr int64_t PaddedSize(int64_t size) {
    return RecordsFor(size) * plat::kTarRecordSize;
}

// Permission and mode bits, in the order of TTarPermission and TTarMode.
constexpr std::array<uint32_t, 9> kPermissionBits{0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
constexpr std::array<uint32_t, 3> kModeBits{04000, 02000, 01000};

// W-1 octal digits with the leading zeros as spaces (the last digit always stays),
// then a space.
void PutOctal(Record& rec, size_t offset, size_t width, int64_t value, const char* what) {
    // The width includes the trailing space, so a 12-byte field carries 11 digits and accepts
    // values below 8^11; the digits < 21 test keeps the shift under 63 bits.
    const size_t digits = width - 1;
    if (value < 0 || (digits < 21 && value >= (int64_t{1} << (3 * digits))))
        throw ETarError(std::string("The ") + what + " " + std::to_string(value) +
                        " does not fit into a tar header");
    char* out = reinterpret_cast<char*>(rec.data() + offset);
    std::memset(out, ' ', width);
    // Digits are written right to left, ending just before the trailing space: 1000 (octal 1750)
    // in a 12-byte field becomes seven spaces, 1750 and a space, and 0 still writes one '0'.
    size_t pos = digits;
    do {
        out[--pos] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    } while (value != 0);
}

// The octal field of width W-1 followed by one zero byte.
void PutOctalZ(Record& rec, Field f, int64_t value, const char* what) {
    // Passing width - 1 leaves room for the zero byte: an 8-byte field gets 6 digits, a space and
    // a zero, so mode 0644 becomes three spaces, 644, a space and a zero byte.
    PutOctal(rec, f.offset, f.width - 1, value, what);
    rec[f.offset + f.width - 1] = 0;
}

void PutText(Record& rec, Field f, const std::string& text) {
    // Copies at most the field width; shorter text leaves the rest of the zero-initialised record
    // as zero bytes, and longer text is cut with no terminator.
    std::memcpy(rec.data() + f.offset, text.data(), std::min(text.size(), f.width));
}

uint32_t SumBytes(const Record& rec, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += (i >= kChksum.offset && i < kChksum.offset + kChksum.width) ? uint32_t{' '} : rec[i];
    return sum;
}

std::string GetText(const Record& rec, Field f) {
    const char* p = reinterpret_cast<const char*>(rec.data() + f.offset);
    // strnlen stops at the first zero byte or at the field width, so a field filled to its end is
    // read in full.
    return std::string(p, strnlen(p, f.width));
}

// A number field: leading spaces skipped, then octal digits up to the first space, zero
// byte or other character, or the end of the field. The field width (at most 12
// digits) keeps the value below 2^36.
int64_t GetOctal(const Record& rec, Field f, const char* what) {
    const auto* p = rec.data() + f.offset;
    // A set top bit marks the base-256 number form that some tar programs use for large values; it
    // is refused rather than misread.
    if (p[0] & 0x80)
        throw ETarError(std::string("Damaged tar header: the ") + what +
                        " field holds a binary number, which is not supported");
    size_t i = 0;
    while (i < f.width && p[i] == ' ')
        ++i;
    int64_t value = 0;
    // Parsing stops at the first non-octal byte, so the trailing space or zero written by PutOctal
    // ends the number, and a field of only spaces reads as 0.
    for (; i < f.width && p[i] >= '0' && p[i] <= '7'; ++i)
        value = value * 8 + (p[i] - '0');
    return value;
}

// Unknown flags, including '0' and a zero byte, are read as ordinary files.
TTarFileType TypeFromFlag(uint8_t flag) {
    switch (flag) {
        case '1':
            return ftLink;
        case '2':
            return ftSymbolicLink;
        case '3':
            return ftCharacter;
        case '4':
            return ftBlock;
        case '5':
            return ftDirectory;
        case '6':
            return ftFifo;
        case '7':
            return ftContiguous;
        case 'D':
            return ftDumpDir;
        case 'M':
            return ftMultiVolume;
        case 'V':
            return ftVolumeHeader;
        default:
            return ftNormal;
    }
}

// For these types the size field is not taken to mean data follows, so FindNext skips no data
// records after their header.
bool HasData(TTarFileType type) {
    switch (type) {
        case ftLink:
        case ftSymbolicLink:
        case ftDirectory:
        case ftFifo:
        case ftVolumeHeader:
            return false;
        default:
            return true;
    }
}

bool IsControl(char c) {
    // Bytes 0x80 and above pass, so UTF-8 names are accepted.
    return static_cast<uint8_t>(c) < 0x20 || c == 0x7F;
}

// Cuts text to at most maxBytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character start;
    // text[maxBytes] exists because the text is longer than maxBytes.
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Whole seconds since 1970; earlier dates become 0, dates past the field's reach its maximum. The product is
// rounded to the millisecond first, so a date made from whole seconds does not lose one.
int64_t SecondsFromDateTime(TDateTime dateTime) {
    // TDateTime counts days: 1.5 days after the epoch gives 129600000 ms and so 129600 seconds.
    if (!std::isfinite(dateTime)) throw ETarError("The entry date is not a valid date");
    if (dateTime < plat::kUnixEpochDateTime) return 0;
    const double ms = std::round((dateTime - plat::kUnixEpochDateTime) * 86400000.0);
    // Compared as a double before the cast, so a far-future date cannot overflow int64.
    if (ms / 1000.0 >= static_cast<double>(kMaxSeconds)) return kMaxSeconds;
    return static_cast<int64_t>(ms) / 1000;
}

// The relative path an entry may be written to, one element per folder level.
std::vector<std::string> SafeComponents(const std::string& name) {
    if (name.empty()) throw ETarError("A tar entry without a name cannot be extracted");
    if (std::any_of(name.begin(), name.end(), IsControl))
        throw ETarError("The tar entry name \"" + name + "\" holds control characters");
    // A leading slash or backslash, or a letter followed by a colon such as "C:", makes the name
    // absolute on some system.
    if (name[0] == '/' || name[0] == '\\' ||
        (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<uint8_t>(name[0]))))
        throw ETarError("The tar entry \"" + name + "\" has an absolute path");
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits on both slash kinds, and the <= lets the element after the last separator be taken;
    // "a//./b/" yields a and b, while any ".." raises.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..")
            throw ETarError("The tar entry \"" + name + "\" would be written outside the target folder");
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    // A name such as "." or ".//" leaves nothing to write.
    if (parts.empty()) throw ETarError("The tar entry name \"" + name + "\" names no file");
    return parts;
}

// Makes (or checks) each folder level below root; an existing symbolic link or a
// non-folder on the way raises.
fs::path MakeFolders(const fs::path& root, const std::vector<std::string>& parts, size_t count,
                     const std::string& name) {
    // count lets a caller make only a file's parent folders, leaving the last element to be opened
    // as a file.
    fs::path path = root;
    for (size_t i = 0; i < count; ++i) {
        path /= parts[i];
        std::error_code ec;
        // symlink_status does not follow links, so a link planted in the target tree is caught
        // instead of written through; a missing path reports as not existing.
        const fs::file_status st = fs::symlink_status(path, ec);
        if (fs::is_symlink(st))
            throw ETarError("The tar entry \"" + name + "\" leads through a symbolic link");
        if (!fs::exists(st)) {
            // One level at a time, so each new folder is checked before the next one is made below
            // it.
            fs::create_directory(path, ec);
            if (ec) throw ETarError("Cannot create the folder \"" + path.string() + "\". " + ec.message());
        } else if (!fs::is_directory(st)) {
            throw ETarError("The tar entry \"" + name + "\" leads through a file that is not a folder");
        }
    }
    return path;
}

}  // namespace

namespace plat {

std::string TarFitName(const std::string& name) {
    // Names that fit are kept; longer ones are cut to kTarNameSize bytes, keeping the extension
    // when it is shorter than that limit.
    if (name.size() <= kTarNameSize) return name;
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // The dot must come after the last slash and not directly after it, so "dir/.profile" counts
    // as having no extension.
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!hasExt || name.size() - dot >= kTarNameSize) return CutUtf8(name, kTarNameSize);
    const std::string ext = name.substr(dot);
    // The stem is cut so that stem plus extension stays within the limit; a split UTF-8 character
    // is dropped whole, so the result may be shorter.
    return CutUtf8(name.substr(0, dot), kTarNameSize - ext.size()) + ext;
}

std::string TarFileNamePart(const std::string& name) {
    if (std::any_of(name.begin(), name.end(), IsControl))
        throw ETarError("The tar entry name \"" + name + "\" holds control characters");
    // Only the element after the last slash or backslash is kept, so "a/b\c.txt" gives "c.txt"; a
    // name ending in a separator raises.
    const size_t sep = name.find_last_of("/\\");
    const std::string part = sep == std::string::npos ? name : name.substr(sep + 1);
    if (part.empty() || part == "." || part == "..")
        throw ETarError("The tar entry name \"" + name + "\" names no file");
    return part;
}

}  // namespace plat

// ---- writer

TTarWriter::TTarWriter(const std::string& fileName, uint32_t fileMode)
    : owned_(std::make_unique<TFileStream>(fileName, fileMode, 0600)), stream_(owned_.get()) {}

// Borrows the stream, which must outlive the writer because the destructor still writes the end
// record to it.
TTarWriter::TTarWriter(TStream& target) : stream_(&target) {}

// A null stream is refused here, since every later write goes through stream_.
TTarWriter::TTarWriter(std::unique_ptr<TStream> target) : owned_(std::move(target)), stream_(owned_.get()) {
    if (!stream_) throw ETarError("A tar writer needs a stream");
}

TTarWriter::~TTarWriter() {
    try {
        // Writes the end record if Finalize was not called; any failure, including a broken
        // archive, is swallowed.
        Finalize();
    } catch (...) {
        // A destructor cannot report; callers that need to know call Finalize.
    }
}

void TTarWriter::AddFile(const std::string& fileName, const std::string& tarName) {
    std::string name = tarName;
    // Without a tar name, the last element of the file path is used, with backslashes treated as
    // separators, so "C:\data\a.txt" is stored as "a.txt".
    if (name.empty()) {
        std::string generic = fileName;
        std::replace(generic.begin(), generic.end(), '\\', '/');
        const size_t slash = generic.find_last_of('/');
        name = slash == std::string::npos ? generic : generic.substr(slash + 1);
    }
    TFileStream source(fileName, fmOpenRead | fmShareDenyWrite);
    // The whole seconds of the file itself, without a round trip through a date.
    const plat::TFileStatus status = source.Status();
    // The seconds are clamped into the 11-digit mtime range; a file whose status reports it
    // missing gets 0.
    const int64_t mtime = status.Exists ? std::clamp<int64_t>(status.ModifiedSeconds, 0, kMaxSeconds) : 0;
    AddEntry(source, name, mtime);
}

void TTarWriter::AddStream(TStream& stream, const std::string& tarName, TDateTime dateTime) {
    // A non-finite date raises here, before anything is written.
    AddEntry(stream, tarName, SecondsFromDateTime(dateTime));
}

void TTarWriter::AddEntry(TStream& stream, const std::string& tarName, int64_t mtime) {
    // An entry after the end record would be invisible to every reader.
    if (finalized_) throw ETarError("Cannot add to a tar archive that has been finalized");
    if (broken_) throw ETarError("The tar archive was damaged by an earlier failure");
    // An empty name starts with a zero byte, which readers take for the end.
    if (tarName.empty()) throw ETarError("A tar entry needs a name");
    if (tarName.find('\0') != std::string::npos)
        throw ETarError("A tar entry name cannot hold a zero character");
    // Only the bytes from the source's current position to its end are archived.
    const int64_t size = stream.Size() - stream.Position();
    if (size < 0) throw ETarError("The source stream is positioned past its end");
    if (size > plat::kTarMaxEntrySize)
        throw ETarError("\"" + tarName + "\" is too large for a tar archive (" + std::to_string(size) +
                        " bytes)");

    // Owner read and write plus group and other read, for example, give 0644.
    uint32_t mode = 0;
    for (size_t i = 0; i < kPermissionBits.size(); ++i)
        if (Permissions[i]) mode |= kPermissionBits[i];
    for (size_t i = 0; i < kModeBits.size(); ++i)
        if (Mode[i]) mode |= kModeBits[i];

    // Zero-initialised, so unset fields and the bytes after short texts stay zero.
    Record rec{};
    PutText(rec, kName, plat::TarFitName(tarName));
    PutOctalZ(rec, kMode, mode, "mode");
    PutOctalZ(rec, kUid, UID, "user number");
    PutOctalZ(rec, kGid, GID, "group number");
    // Size and date use all 12 bytes: 11 digits and a space, with no zero byte.
    PutOctal(rec, kSize.offset, kSize.width, size, "size");
    PutOctal(rec, kMtime.offset, kMtime.width, mtime, "date");
    std::memset(rec.data() + kChksum.offset, ' ', kChksum.width);
    rec[kTypeFlag] = '0';
    // Cut or space-padded to exactly eight bytes; FindNext trims the spaces again.
    std::string magic = Magic.substr(0, kMagic.width);
    magic.resize(kMagic.width, ' ');
    PutText(rec, kMagic, magic);
    PutText(rec, kUserName, UserName);
    PutText(rec, kGroupName, GroupName);
    PutOctalZ(rec, kDevMajor, 0, "device number");
    PutOctalZ(rec, kDevMinor, 0, "device number");
    // Computed last, over the first kChecksummed bytes; 345 bytes of at most 255 sum to 87975,
    // which fits the field's six octal digits.
    PutOctalZ(rec, kChksum, SumBytes(rec, kChecksummed), "checksum");

    // A half-written entry would misalign every entry after it: on failure the
    // archive is cut back to where this entry began.
    const int64_t start = stream_->Position();
    try {
        stream_->WriteBuffer(rec.data(), plat::kTarRecordSize);
        CopyData(stream, tarName, size);
    } catch (...) {
        try {
            // Drops the partial header and data and moves back, so the next entry starts where
            // this one would have.
            stream_->SetSize(start);
            stream_->SetPosition(start);
        } catch (...) {
            // When even the cut fails, the archive stays misaligned, and every later AddEntry and
            // Finalize raises.
            broken_ = true;
        }
        // The original failure is rethrown in both cases.
        throw;
    }
}

void TTarWriter::CopyData(TStream& stream, const std::string& tarName, int64_t size) {
    // A small entry gets a buffer of its padded size, others 64 KiB; a 1000-byte entry uses 1024
    // bytes, so the last chunk's padding always fits in place.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(PaddedSize(size), kCopyChunk)));
    int64_t left = size;
    while (left > 0) {
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
        int64_t got = 0;
        // Read may return fewer bytes than asked; the loop fills the chunk, and a result of zero
        // or less means the source ended early.
        while (got < n) {
            const int64_t r = stream.Read(chunk.data() + got, n - got);
            // A file that shrank would reach the recipient silently corrupted.
            if (r <= 0) throw ETarError("\"" + tarName + "\" became shorter while it was archived");
            got += r;
        }
        left -= n;
        int64_t out = n;
        // Only the last chunk is padded: 70000 bytes go as chunks of 65536 and 4464, and the
        // second is written as 4608 bytes with 144 zeros.
        if (left == 0) {
            out = PaddedSize(n);
            std::fill(chunk.begin() + n, chunk.begin() + out, uint8_t{0});
        }
        stream_->WriteBuffer(chunk.data(), out);
        // Called once per chunk written, so an empty entry reports no progress.
        if (OnProgress) OnProgress();
    }
}

void TTarWriter::Finalize() {
    // Repeated calls write nothing more, which lets the destructor call it after the caller
    // already has.
    if (finalized_) return;
    if (broken_) throw ETarError("The tar archive was damaged by an earlier failure");
    const Record end{};
    // One zero record marks the end; FindNext stops at a record whose first byte is zero.
    stream_->WriteBuffer(end.data(), plat::kTarRecordSize);
    // Set only after the write succeeds, so a failed end record can be tried again.
    finalized_ = true;
}

// ---- reader

TTarArchive::TTarArchive(const std::string& fileName, uint32_t fileMode)
    : owned_(std::make_unique<TFileStream>(fileName, fileMode)), stream_(owned_.get()) {
    // Every constructor ends in Reset, so reading starts at the first header.
    Reset();
}

TTarArchive::TTarArchive(TStream& source) : stream_(&source) {
    Reset();
}

TTarArchive::TTarArchive(std::unique_ptr<TStream> source) : owned_(std::move(source)), stream_(owned_.get()) {
    if (!stream_) throw ETarError("A tar archive needs a stream");
    Reset();
}

void TTarArchive::Reset() {
    // nextHeader_ is where FindNext seeks, bytesToGo_ is the current entry's unread data, and
    // haveEntry_ says whether current_ may be extracted.
    stream_->SetPosition(0);
    nextHeader_ = 0;
    bytesToGo_ = 0;
    haveEntry_ = false;
}

bool TTarArchive::FindNext(TTarDirRec& dirRec) {
    // Absolute, so that a copy that failed half-way does not derail the next header.
    stream_->SetPosition(nextHeader_);
    bytesToGo_ = 0;
    haveEntry_ = false;
    const int64_t pos = stream_->Position();
    const int64_t left = stream_->Size() - pos;
    // Less than a record left ends the archive, as a zero record does.
    if (left < plat::kTarRecordSize) return false;
    Record rec;
    stream_->ReadBuffer(rec.data(), plat::kTarRecordSize);
    // A zero first byte is the end record; the position goes back to it so the stream rests at the
    // archive's end.
    if (rec[0] == 0) {
        stream_->SetPosition(pos);
        return false;
    }

    const std::string where = " at offset " + std::to_string(pos);
    const int64_t stored = GetOctal(rec, kChksum, "checksum");
    const uint32_t ours = SumBytes(rec, kChecksummed);
    TTarDirRec d;
    // A mismatch is only reported: reading goes on.
    d.ChecksumOK = (ours & 0xFFFF) == (stored & 0xFFFF);

    d.FilePos = pos;
    d.Name = GetText(rec, kName);
    d.Size = GetOctal(rec, kSize, "size");
    const int64_t mtime = GetOctal(rec, kMtime, "date");
    // Seconds become a TDateTime by dividing by 86400: 129600 seconds are 1.5 days after the
    // epoch.
    d.DateTime = plat::kUnixEpochDateTime + static_cast<double>(mtime) / 86400.0;
    const int64_t mode = GetOctal(rec, kMode, "mode");
    // Splits the mode back into the flag arrays that AddEntry reads: 04755 sets every permission
    // except group and other write, plus the first mode flag.
    for (size_t i = 0; i < kPermissionBits.size(); ++i)
        d.Permissions[i] = (mode & kPermissionBits[i]) != 0;
    for (size_t i = 0; i < kModeBits.size(); ++i)
        d.Mode[i] = (mode & kModeBits[i]) != 0;
    d.FileType = TypeFromFlag(rec[kTypeFlag]);
    d.LinkName = GetText(rec, kLinkName);
    // Eight-byte fields hold at most 8 octal digits, so these fit 32 bits.
    d.UID = static_cast<int32_t>(GetOctal(rec, kUid, "user number"));
    d.GID = static_cast<int32_t>(GetOctal(rec, kGid, "group number"));
    d.UserName = GetText(rec, kUserName);
    d.GroupName = GetText(rec, kGroupName);
    std::string magic = GetText(rec, kMagic);
    const size_t first = magic.find_first_not_of(' ');
    // Leading and trailing spaces are trimmed, so "ab" padded to eight bytes reads back as "ab",
    // and all spaces give "".
    magic = first == std::string::npos ? "" : magic.substr(first, magic.find_last_not_of(' ') - first + 1);
    d.Magic = magic;
    d.MajorDevNo = static_cast<int32_t>(GetOctal(rec, kDevMajor, "device number"));
    d.MinorDevNo = static_cast<int32_t>(GetOctal(rec, kDevMinor, "device number"));

    // Links, folders and similar types carry no data, whatever their size field says.
    const int64_t data = HasData(d.FileType) ? d.Size : 0;
    // The size comes from someone else: it must lie within the archive.
    if (PaddedSize(data) > left - plat::kTarRecordSize)
        throw ETarError("Truncated tar archive: \"" + d.Name + "\"" + where + " claims " +
                        std::to_string(data) + " bytes, but only " +
                        std::to_string(left - plat::kTarRecordSize) + " follow");
    // With 512-byte records, a header at 0 with 1000 bytes of data sets the next header to 1536,
    // provided at least 1536 bytes remain.
    bytesToGo_ = data;
    nextHeader_ = pos + plat::kTarRecordSize + PaddedSize(data);
    // A copy is kept so ExtractFile can use the entry after dirRec has been handed out.
    current_ = d;
    haveEntry_ = true;
    dirRec = std::move(d);
    return true;
}

void TTarArchive::ReadFile(TStream& target) {
    // Nothing to do for an entry without data or one already read; the stream is then not moved.
    if (bytesToGo_ <= 0) return;
    const int64_t size = bytesToGo_;
    // The data starts PaddedSize(size) bytes before the next header, derived from nextHeader_, so
    // a caller who moved the stream does not matter.
    stream_->SetPosition(nextHeader_ - PaddedSize(size));
    if (nextHeader_ > stream_->Size()) throw ETarError("Truncated tar archive: entry data missing");
    // Only size bytes are copied; the padding is skipped by the final seek to the next header.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(size, kCopyChunk)));
    int64_t todo = size;
    while (todo > 0) {
        const int64_t n = std::min<int64_t>(todo, static_cast<int64_t>(chunk.size()));
        stream_->ReadBuffer(chunk.data(), n);
        target.WriteBuffer(chunk.data(), n);
        todo -= n;
    }
    stream_->SetPosition(nextHeader_);
    // Marks the data as read, so a second ReadFile for this entry copies nothing.
    bytesToGo_ = 0;
}

void TTarArchive::ReadFile(const std::string& fileName) {
    // The file is created with 0600 before any data is copied, so an entry without data still
    // yields an empty file.
    TFileStream target(fileName, fmCreate, 0600);
    ReadFile(target);
}

std::string TTarArchive::ExtractFile(const std::string& targetFolder) {
    // Needs a successful FindNext first; reaching the end or calling Reset clears haveEntry_.
    if (!haveEntry_) throw ETarError("No tar entry to extract");
    const TTarDirRec& d = current_;
    // Only ordinary and contiguous files and folders are written; links, devices and other types
    // raise.
    if (d.FileType != ftNormal && d.FileType != ftContiguous && d.FileType != ftDirectory)
        throw ETarError("The tar entry \"" + d.Name + "\" is not a file and is not extracted");
    const std::vector<std::string> parts = SafeComponents(d.Name);
    const fs::path root(targetFolder);
    // A folder entry makes every level of its path and returns the folder's path.
    if (d.FileType == ftDirectory) return MakeFolders(root, parts, parts.size(), d.Name).string();

    // Folders are made for all but the last element, which becomes the file name.
    const fs::path path = MakeFolders(root, parts, parts.size() - 1, d.Name) / parts.back();
    std::error_code ec;
    // The last element must be missing or a regular file: a link there could redirect the write,
    // and a folder or device cannot be written.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (fs::is_symlink(st))
        throw ETarError("The tar entry \"" + d.Name + "\" would overwrite a symbolic link");
    if (fs::exists(st) && !fs::is_regular_file(st))
        throw ETarError("The tar entry \"" + d.Name + "\" would overwrite something that is not a file");
    ReadFile(path.string());
    return path.string();
}

std::vector<std::string> TTarArchive::ExtractAll(const std::string& targetFolder) {
    // A damaged archive or a bad name anywhere is refused before anything is written.
    TTarDirRec d;
    // First pass: FindNext raises on truncated or damaged headers, and SafeComponents on bad names
    // of extractable entries, before anything is created.
    Reset();
    while (FindNext(d))
        if (d.FileType == ftNormal || d.FileType == ftContiguous || d.FileType == ftDirectory)
            SafeComponents(d.Name);
    std::error_code ec;
    // The target folder itself may be made at any depth; the names inside it were checked in the
    // first pass.
    fs::create_directories(targetFolder, ec);
    if (ec) throw ETarError("Cannot create the folder \"" + targetFolder + "\". " + ec.message());
    std::vector<std::string> written;
    // Second pass from the start: only file paths are returned, folders are made but not listed,
    // and other entry types are passed over.
    Reset();
    while (FindNext(d)) {
        if (d.FileType == ftNormal || d.FileType == ftContiguous)
            written.push_back(ExtractFile(targetFolder));
        else if (d.FileType == ftDirectory)
            ExtractFile(targetFolder);
    }
    return written;
}
