#include "messaging/AttachmentArchive.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "crypto/CryptUtils.h"
#include "foundation/IOUtilities.h"
#include "foundation/LZRW1.h"
#include "foundation/TarFiles.h"
#include "platform/Files.h"
#include "platform/Streams.h"

EAttachmentWriteError::EAttachmentWriteError(const std::string& Target, int ErrorCode)
    : Exception("Cannot write \"" + Target + "\". " + SysErrorMessage(ErrorCode)) {}

namespace {

// In whole KB or MB, rounded towards the shortage: never less needed, never
// more free than there is.
std::string RoomText(uint64_t bytes, bool up) {
    constexpr uint64_t kKB = 1024, kMB = kKB * 1024;
    const uint64_t unit = bytes < kMB ? kKB : kMB;
    return std::to_string((bytes + (up ? unit - 1 : 0)) / unit) + (unit == kKB ? " KB" : " MB");
}

std::string ShortageText(const TRoomShortage& s) {
    const std::string head = "Cannot write \"" + s.Folder + "\". ";
    // A full disk says so as the system does; otherwise how far it falls short.
    if (s.Available < 1024) return head + SysErrorMessage(ENOSPC);
    return head + "Not enough room (needed: " + RoomText(s.Needed, true) +
           ", free: " + RoomText(s.Available, false) + ")";
}

}  // namespace

EAttachmentWriteError::EAttachmentWriteError(const TRoomShortage& Shortage)
    : Exception(ShortageText(Shortage)) {}

void WriteLocally(const std::string& Target, const std::function<void()>& Write) {
    try {
        Write();
    } catch (const EOSError& e) {
        throw EAttachmentWriteError(Target, e.ErrorCode());
    } catch (const EWriteError& e) {
        // These name their file and the system's reason already.
        throw EAttachmentWriteError(e.what());
    } catch (const EFCreateError& e) {
        throw EAttachmentWriteError(e.what());
    } catch (const EFOpenError& e) {
        throw EAttachmentWriteError(e.what());
    } catch (const TWriteFailure& e) {
        // An expander's or a decipherer's output.
        throw EAttachmentWriteError(e.Cause());
    }
}

namespace {

// An archive of size bytes received and unpacked takes as much in its own
// folder, twice as much among the working copies (deciphered, then expanded)
// and as much again as the attachments' copies.
void CheckRoom(const std::string& work, const std::string& attachments, const std::string& archive,
               uint64_t size) {
    std::vector<TRoomNeed> needs = {{work, 2 * size}, {attachments, size}};
    if (!archive.empty()) needs.push_back({archive, size});
    if (const auto shortage = FolderWithoutRoom(needs)) throw EAttachmentWriteError(*shortage);
}

}  // namespace

void CheckRoomToFetch(const std::string& WorkFolder, const std::string& AttachmentsFolder,
                      const std::string& ArchiveFolder, int64_t ArchiveSize) {
    for (const std::string* folder : {&WorkFolder, &AttachmentsFolder, &ArchiveFolder})
        WriteLocally(*folder, [&] { plat::ProbeWritableFolder(*folder); });
    CheckRoom(WorkFolder, AttachmentsFolder, ArchiveFolder,
              static_cast<uint64_t>(std::max<int64_t>(ArchiveSize, 0)));
}

std::string PackAttachments(const TLinkedList& Attachments, const std::string& Folder, const std::string& Key,
                            const std::string& WorkFolderGiven, const std::function<void()>& OnProgress) {
    const std::string WorkFolder = FolderWithSlash(WorkFolderGiven);
    TTempFiles temps;
    const std::string tarFile = temps.Add(MakeTempFileName(WorkFolder, "tmp"));
    {
        TTarWriter writer(tarFile);
        writer.OnProgress = OnProgress;
        for (const TObject* item : Attachments) {
            const auto* a = dynamic_cast<const TAttachment*>(item);
            if (!a) throw EDispatchError("The attachment list holds something that is not an attachment");
            // Under its file-name part only: no local folder leaves the machine.
            writer.AddFile(a->Path);
        }
        writer.Finalize();
    }
    const std::string lzhFile = temps.Add(MakeTempFileName(WorkFolder, "tmp"));
    CompressFile(tarFile, lzhFile, TCompressMode::Good, OnProgress);
    // Enciphered whole, as one buffer: the file form gives the same bytes.
    std::string archive = MakeTempFileName(FolderWithSlash(Folder), "tmp");
    try {
        EncryptFile(lzhFile, archive, Key, OnProgress);
    } catch (...) {
        TTempFiles::Remove(archive);
        throw;
    }
    return archive;
}

namespace {

constexpr std::string_view kCopyPrefix = "att";
constexpr std::string_view kCopyExtension = ".dat";

}  // namespace

std::string NewAttachmentCopy(const std::string& Folder) {
    return MakeUniqueFileName(FolderWithSlash(Folder), std::string(kCopyPrefix), std::string(kCopyExtension));
}

bool IsAttachmentCopyName(std::string_view Name) {
    if (Name.size() < kCopyPrefix.size() + 5 + kCopyExtension.size() || !Name.starts_with(kCopyPrefix) ||
        !Name.ends_with(kCopyExtension))
        return false;
    const std::string_view digits =
        Name.substr(kCopyPrefix.size(), Name.size() - kCopyPrefix.size() - kCopyExtension.size());
    for (const char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::unique_ptr<TLinkedList> UnpackAttachments(const std::string& ArchiveFile, const std::string& Key,
                                               const std::string& WorkFolderGiven,
                                               const std::string& AttachmentsFolder,
                                               const TAttachmentLimits& Limits,
                                               const std::function<std::string()>& NewCopy) {
    const std::string work = WorkFolderGiven.empty() ? GetTempDir() : FolderWithSlash(WorkFolderGiven);
    const std::string attFolder = FolderWithSlash(AttachmentsFolder);
    TTempFiles temps;
    // The new enciphered copies; removed again unless everything succeeds.
    TTempFiles copies;
    auto result = NewAttachmentList();
    const auto newTemp = [&] {
        std::string name;
        WriteLocally(work, [&] { name = temps.Add(MakeTempFileName(work, "tmp")); });
        return name;
    };

    const std::string lzhFile = newTemp();
    WriteLocally(lzhFile, [&] { DecryptFile(ArchiveFile, lzhFile, Key); });

    // The announced size is the sender's word: held first to what the body can
    // expand to (more is a bad archive, never a shortage of room here), then to
    // the cap and the free space, before anything is written.
    {
        TFileStream in(lzhFile, fmOpenRead | fmShareDenyWrite);
        const TCompressedHeader header = ReadCompressedHeader(in);
        const uint32_t announced = header.OriginalSize;
        const auto body = static_cast<uint64_t>(in.Size() - in.Position());
        if (announced > MaxExpandedSize(header.Method, body))
            throw EDispatchError("The attachment archive announces " + std::to_string(announced) +
                                 " bytes, more than its " + std::to_string(body) + " bytes can expand to");
        if (static_cast<int64_t>(announced) > Limits.MaxArchiveSize)
            throw EDispatchError("The attachment archive is too large: " + std::to_string(announced) +
                                 " bytes");
        CheckRoom(work, attFolder, "", announced);
    }
    const std::string tarFile = newTemp();
    WriteLocally(tarFile, [&] { DecompressFile(lzhFile, tarFile, Limits.MaxArchiveSize); });

    TTarArchive archive(tarFile);
    archive.Reset();
    TTarDirRec rec;
    int32_t entries = 0;
    while (archive.FindNext(rec)) {
        if (++entries > Limits.MaxEntries)
            throw EDispatchError("The attachment archive holds too many entries");
        // Folders, links and devices carry no attachment.
        if (rec.FileType != ftNormal && rec.FileType != ftContiguous) continue;
        const std::string name = SafeFileName(rec.Name);
        const std::string plainFile = newTemp();
        WriteLocally(plainFile, [&] { archive.ReadFile(plainFile); });
        // The name of the copy is ours, never the entry's: it cannot leave the folder.
        std::string copy;
        WriteLocally(attFolder,
                     [&] { copy = copies.Add(NewCopy ? NewCopy() : NewAttachmentCopy(attFolder)); });
        WriteLocally(copy, [&] { EncryptFile(plainFile, copy, Key); });
        TTempFiles::Remove(plainFile);
        result->Add(std::unique_ptr<TObject>(std::make_unique<TAttachment>(copy, -1, name)));
    }
    copies.Release();
    return result;
}
