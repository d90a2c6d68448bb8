/*
 * Wraps std::filesystem and the platform file layer in name-based helpers that report failures as
 * the system's exceptions. Temporary and unique names come from calls that create the file while
 * they pick the name, and whole-file writes go through plat::WriteFileAtomic. The room check
 * groups folders by device and asks each file system once. TTempFiles holds names until it is
 * released or destroyed.
 */
#include "foundation/IOUtilities.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/SecureRandom.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

}  // namespace

std::string FolderWithSlash(std::string folder) {
    // An empty name stays empty, so a relative name is never turned into "/".
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string SysErrorMessage(int errorCode) {
    return plat::ErrorText(errorCode);
}

std::string GetLastErrorText() {
    return SysErrorMessage(errno);
}

std::string GetTempDir() {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    // Falls back to /tmp/ when the library reports an error or an empty path.
    if (ec || dir.empty()) return "/tmp/";
    return FolderWithSlash(dir.string());
}

std::string MakeTempFileName(const std::string& folder, const std::string& prefix) {
    return plat::CreateTempFile(folder.empty() ? GetTempDir() : FolderWithSlash(folder), prefix, ".tmp");
}

std::string MakeUniqueFileName(const std::string& folder, const std::string& prefix,
                               const std::string& extension) {
    // The first number is drawn from 0 to 0xFFFFF.
    return MakeUniqueFileName(folder, prefix, extension, plat::SecureRandomBelow(0x100000));
}

std::string MakeUniqueFileName(const std::string& folder, const std::string& prefix,
                               const std::string& extension, uint64_t firstNumber) {
    const std::string dir = folder.empty() ? GetTempDir() : folder;
    uint64_t number = firstNumber;
    // As many tries as there are five-digit numbers: a folder that full is a fault.
    for (uint32_t tries = 0; tries < 0x100000; ++tries, ++number) {
        char digits[24];
        // Pads to at least five lower-case hex digits: 42 gives "0002a".
        std::snprintf(digits, sizeof digits, "%.5llx", static_cast<unsigned long long>(number));
        std::string name = dir + prefix + digits + extension;
        // A false answer is taken to mean that the name is taken, and the loop moves on to the
        // next number.
        if (plat::CreateNewFile(name)) return name;
    }
    throw EOSError(EEXIST, "No free file name for " + Quoted(dir + prefix + "#####" + extension));
}

int64_t GetFileSize64(const std::string& fileName) {
    plat::TFileStatus status;
    try {
        // Opening the file, rather than only looking it up, also refuses a file that cannot be
        // read; a stream error becomes EFOpenError.
        status = TFileStream(fileName, fmOpenRead).Status();
    } catch (const EStreamError&) {
        throw EFOpenError("Cannot open " + fileName);
    }
    // A folder or a device may open, but it is not regular.
    if (!status.Regular) throw EFOpenError("Cannot open " + fileName);
    return status.Size;
}

void EmptyDirectory(const std::string& folder) {
    std::error_code ec;
    std::vector<fs::path> doomed;
    // Any listing error ends the loop quietly, so a missing folder yields nothing to delete.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        // symlink_status describes the link itself, so a link to a folder is deleted, not skipped.
        const fs::file_status status = it->symlink_status(statError);
        // Paths are collected first and removed after the listing, so the folder is not changed
        // while it is being iterated.
        if (!statError && !fs::is_directory(status)) doomed.push_back(it->path());
    }
    for (const auto& path : doomed) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

void ForceDirectories(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories reports nothing for a file of that name standing in the way.
    if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    // Both a creation failure and a failed check of what stands there end here, with the system's
    // error number.
    if (ec) throw EOSError(ec.value(), "Cannot create the folder " + Quoted(folder));
}

void ForcePrivateDirectory(const std::string& folder) {
    ForceDirectories(folder);
    std::error_code ec;
    // replace sets exactly rwx for the owner and clears the group and other bits, also on a folder
    // that already existed.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) throw EOSError(ec.value(), "Cannot make the folder " + Quoted(folder) + " private");
}

std::optional<TRoomShortage> FolderWithoutRoom(const std::vector<TRoomNeed>& needs) {
    struct TDevice {
        std::string folder;  // the first that lies on it
        uint64_t bytes = 0;
    };
    // A vector of pairs keeps devices in the order they first appear, so the first shortage is
    // reported in list order.
    std::vector<std::pair<uint64_t, TDevice>> devices;
    for (const TRoomNeed& need : needs) {
        const plat::TFileStatus status = plat::FileStatus(need.Folder);
        // A folder that does not exist yet is skipped, and its bytes are counted nowhere.
        if (!status.Exists) continue;
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const auto& d) { return d.first == status.Device; });
        // The first folder on a device names it; later folders on the same device only add their
        // bytes.
        if (it == devices.end()) it = devices.insert(devices.end(), {status.Device, TDevice{need.Folder, 0}});
        it->second.bytes += need.Bytes;
    }
    for (const auto& [device, d] : devices) {
        std::error_code ec;
        const fs::space_info space = fs::space(d.folder, ec);
        // Asks for one byte beyond the need: 100 bytes needed with 100 free is a shortage,
        // reported as Needed 101 and Available 100. A device whose space cannot be read is passed
        // over.
        if (!ec && space.available <= d.bytes) return TRoomShortage{d.folder, d.bytes + 1, space.available};
    }
    return std::nullopt;
}

void MoveFileChecked(const std::string& oldName, const std::string& newName) {
    plat::MoveFileNoReplace(oldName, newName);
}

std::vector<uint8_t> ReadFileToBuffer(const std::string& fileName) {
    TMemoryStream content;
    if (!plat::ReadWholeFile(fileName, content)) throw EFOpenError("Cannot open " + fileName);
    return content.TakeBytes();
}

void WriteBufferToFile(const std::string& fileName, const void* buffer, size_t size, unsigned permissions) {
    plat::WriteFileAtomic(fileName, buffer, size, permissions);
}

void WriteBufferToFile(const std::string& fileName, const std::vector<uint8_t>& buffer,
                       unsigned permissions) {
    plat::WriteFileAtomic(fileName, buffer.data(), buffer.size(), permissions);
}

// ---- TTempFiles

TTempFiles::~TTempFiles() {
    // Removes every name still held; the names are cleared only by Release.
    for (const auto& name : names_)
        Remove(name);
}

std::string TTempFiles::Add(std::string name) {
    // A name added twice is held twice; the second removal meets a missing file, which Remove
    // ignores.
    names_.push_back(name);
    return name;
}

void TTempFiles::Remove(const std::string& name) {
    plat::RemoveFile(name);
}
