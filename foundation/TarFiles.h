#pragma once
// Tar archives of attachments: a writer that produces the exact bytes every client
// reads, and a bounded reader for archives that arrive from other users.
//
// Layout: 512-byte records; per entry one header record, then the data padded with
// zeros to whole records; the writer ends the archive with one zero record.
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Streams.h"

// Any malformed or unsafe archive, and any entry the writer cannot represent.
TQ_EXCEPTION(ETarError, Exception);

// Days since 1899-12-30 with the time of day as fraction.
using TDateTime = double;

// The permission bits; a TTarPermissions is indexed by these.
enum TTarPermission {
    tpReadByOwner,
    tpWriteByOwner,
    tpExecuteByOwner,
    tpReadByGroup,
    tpWriteByGroup,
    tpExecuteByGroup,
    tpReadByOther,
    tpWriteByOther,
    tpExecuteByOther,
};
using TTarPermissions = std::bitset<9>;

enum TTarMode { tmSetUid, tmSetGid, tmSaveText };
using TTarModes = std::bitset<3>;

enum TTarFileType {
    ftNormal,
    ftLink,
    ftSymbolicLink,
    ftCharacter,
    ftBlock,
    ftDirectory,
    ftFifo,
    ftContiguous,
    ftDumpDir,
    ftMultiVolume,
    ftVolumeHeader,
};

struct TTarDirRec {
    std::string Name;
    int64_t Size = 0;
    TDateTime DateTime = 0;
    TTarPermissions Permissions;
    TTarFileType FileType = ftNormal;
    std::string LinkName;
    int32_t UID = 0;
    int32_t GID = 0;
    std::string UserName;
    std::string GroupName;
    bool ChecksumOK = false;
    TTarModes Mode;
    std::string Magic;
    int32_t MajorDevNo = 0;
    int32_t MinorDevNo = 0;
    int64_t FilePos = 0;
};

namespace plat {
constexpr int64_t kTarRecordSize = 512;
constexpr size_t kTarNameSize = 100;
// 1970-01-01 as a TDateTime.
constexpr TDateTime kUnixEpochDateTime = 25569.0;
// The largest size the 11 octal digits of the size field hold (8 GiB - 1).
constexpr int64_t kTarMaxEntrySize = 077777777777LL;

// The name an entry gets: names over 100 bytes are shortened, keeping the
// extension and whole UTF-8 characters.
std::string TarFitName(const std::string& name);

// The file-name part of an entry name (after the last "/" or "\"). Raises ETarError
// when nothing usable is left ("", ".", "..") or the name holds control characters.
std::string TarFileNamePart(const std::string& name);
}  // namespace plat

class TTarWriter {
public:
    // Owns a file stream on fileName; the archive is created readable by the user only.
    explicit TTarWriter(const std::string& fileName, uint32_t fileMode = fmCreate);
    // Writes to a stream the caller keeps.
    explicit TTarWriter(TStream& target);
    explicit TTarWriter(std::unique_ptr<TStream> target);
    // Writes the end record if Finalize has not run; errors are lost here, so
    // callers that care call Finalize themselves.
    ~TTarWriter();
    TTarWriter(const TTarWriter&) = delete;
    TTarWriter& operator=(const TTarWriter&) = delete;

    // An empty tarName stores the file under its file-name part only, so no local
    // folder leaves the machine.
    void AddFile(const std::string& fileName, const std::string& tarName = "");
    // One regular-file entry holding the stream's bytes from its position to its end.
    void AddStream(TStream& stream, const std::string& tarName, TDateTime dateTime);
    void Finalize();

    TTarPermissions Permissions = TTarPermissions().set();
    int32_t UID = 0;
    int32_t GID = 0;
    std::string UserName;
    std::string GroupName;
    TTarModes Mode;
    std::string Magic = "ustar";
    // Called after each block of an entry's data is written (at most 64 KiB).
    // What it raises abandons the entry: the archive is cut back to where the
    // entry began, and the exception goes on as it is.
    std::function<void()> OnProgress;

private:
    void AddEntry(TStream& stream, const std::string& tarName, int64_t mtime);
    void CopyData(TStream& stream, const std::string& tarName, int64_t size);

    std::unique_ptr<TStream> owned_;
    TStream* stream_;
    bool finalized_ = false;
    bool broken_ = false;
};

class TTarArchive {
public:
    explicit TTarArchive(const std::string& fileName, uint32_t fileMode = fmOpenRead | fmShareDenyWrite);
    explicit TTarArchive(TStream& source);
    explicit TTarArchive(std::unique_ptr<TStream> source);
    TTarArchive(const TTarArchive&) = delete;
    TTarArchive& operator=(const TTarArchive&) = delete;

    void Reset();
    // False at the end of the archive: a zero record, or less than a record left. A
    // wrong checksum is only reported in ChecksumOK. An entry whose data run past the
    // end of the archive, or a number field in binary form, raises.
    bool FindNext(TTarDirRec& dirRec);
    // Copies the current entry's data and moves past its padding.
    void ReadFile(TStream& target);
    void ReadFile(const std::string& fileName);

    // Writes the current entry below targetFolder under its own relative name and
    // returns the path written. Absolute names, ".." and control characters raise
    // before anything is created; existing symbolic links are never followed.
    std::string ExtractFile(const std::string& targetFolder);
    // From the start: folders are made, files written, links and devices skipped.
    // The whole archive is checked first, so a damaged one leaves nothing behind.
    std::vector<std::string> ExtractAll(const std::string& targetFolder);

private:
    std::unique_ptr<TStream> owned_;
    TStream* stream_;
    int64_t nextHeader_ = 0;
    int64_t bytesToGo_ = 0;
    TTarDirRec current_;
    bool haveEntry_ = false;
};
